// Named dictionaries and their text forms: the registry pair used by every
// object that hands dictionaries around by name, and the converters between
// dictionaries, atoms, JSON and the compact "key : value" text.
#include "kivo/dictobj.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/kivo.h"

// Holds a process-wide flag that, when nonzero, silences the "no dictionary named" console error
// in dictobj_key_parse. The rest of the code moves dictionaries between four forms: registered
// names, JSON, compact "key : value" text and flat atom lists. Compact text is split into tokens,
// rewritten as JSON text, and parsed by a jsonreader object into a dictionary. Dictionaries come
// back out as atoms in the same compact layout. The send functions replace object atoms with
// registered names or placeholder symbols, and hold a reference to each named dictionary until the
// send returns.
unsigned char dictobj_key_parse_quiet = 0;

namespace {

// The namespace for every register, lookup and name query here, so names registered in other
// namespaces are never found.
t_symbol *dictionary_space() { return gensym("dictionary"); }

bool is_dictionary(t_object *o) { return o && object_classname_compare(o, gensym("dictionary")); }

// ---- compact text to JSON

struct Token {
    std::string text;
    bool quoted = false; // a quoted token is always literal, never ":", "{" or "}"
};

// Because only unquoted tokens match, a quoted ":" or "{" stays an ordinary value.
bool is_mark(const Token &t, char c) { return !t.quoted && t.text.size() == 1 && t.text[0] == c; }

// Splits on spaces and on the characters '"', ':', '{' and '}', and each of the last three becomes
// its own token. For example, a:{b "x y"} gives a, :, {, b, "x y" (quoted), }. Quotes have no
// escape: the next '"' always ends the string, and "" yields a quoted empty token.
std::vector<Token> tokenize(const char *s) {
    std::vector<Token> out;
    bool quoted = false;
    const char *start = s;
    const char *p = s;
    for (; *p; ++p) {
        char c = *p;
        if (quoted) {
            if (c == '"') {
                out.push_back({std::string(start, p), true});
                quoted = false;
                start = p + 1;
            }
            continue;
        }
        if (c == ' ' || c == '"' || c == ':' || c == '{' || c == '}') {
            if (p > start) out.push_back({std::string(start, p), false});
            if (c == '"') quoted = true;
            else if (c != ' ') out.push_back({std::string(1, c), false});
            start = p + 1;
        }
    }
    // An unterminated quote still keeps its text, as a quoted token.
    if (p > start) out.push_back({std::string(start, p), quoted});
    return out;
}

// JSON strings carry the token's bytes; backslashes, quotes and control
// characters must be escaped or the reader sees a different (or broken) text.
void append_json_string(std::string &out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Needs an optional '-' followed by at least one digit. So "-" alone and any quoted token are
// rejected.
bool is_integer(const Token &t) {
    const std::string &s = t.text;
    if (t.quoted || s.empty()) return false;
    size_t i = (s[0] == '-') ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (!is_digit(s[i])) return false;
    return true;
}

// Digits with at most one "." and an optional leading "-"; the JSON text is
// given the zeros JSON needs around a bare dot ("1." → "1.0", "-.5" → "-0.5").
bool decimal_number(const Token &t, bool need_dot, std::string &json) {
    const std::string &s = t.text;
    if (t.quoted || s.empty()) return false;
    size_t i = (s[0] == '-') ? 1 : 0;
    if (i == s.size()) return false;
    size_t dot = std::string::npos;
    bool digits = false;
    for (size_t k = i; k < s.size(); ++k) {
        if (s[k] == '.') {
            if (dot != std::string::npos) return false;
            dot = k;
        } else if (is_digit(s[k])) {
            digits = true;
        } else {
            return false;
        }
    }
    // A token with no digit, such as "." or "-.", fails. With need_dot set, a token without a '.'
    // also fails.
    if (!digits || (need_dot && dot == std::string::npos)) return false;
    json.assign(s, 0, i);
    // Tracing "-.5": i is 1 and dot is 1, so json is "-" plus "0". The loop below stops at once
    // because s[1] is '.', so ".5" is appended, giving "-0.5".
    if (dot == i) json += '0';
    // Leading zeros are not JSON; a number written "007" is read as 7.
    size_t k = i;
    while (k + 1 < s.size() && s[k] == '0' && is_digit(s[k + 1])) ++k;
    // Tracing "-007.5": k skips the zeros that are followed by a digit and stops at '7', giving
    // "-7.5". "0.5" keeps its 0 because a '.' follows it.
    json.append(s, k, std::string::npos);
    // A trailing dot gets a zero: "1." becomes "1.0".
    if (dot == s.size() - 1) json += '0';
    return true;
}

// A single value becomes a JSON number when it reads as one, and a string otherwise. A quoted "12"
// stays the string "12".
void append_scalar(std::string &out, const Token &t) {
    std::string num;
    if (decimal_number(t, false, num)) out += num;
    else append_json_string(out, t.text);
}

// Nesting deeper than this is written as plain values: it bounds the stack
// and the rescans of inner tokens that each level costs.
constexpr int kMaxNesting = 256;

void convert(std::string &out, const Token *toks, size_t n, int nesting);

// One key's value tokens [v, v + n).
void append_value(std::string &out, const Token *v, size_t n, int nesting) {
    // An empty value is written as "*", the wildcard that dictobj_validate accepts for any
    // candidate value.
    if (n == 0) {
        out += "\"*\",\n";
        return;
    }
    if (n == 1) {
        append_scalar(out, v[0]);
        out += ",\n";
        return;
    }
    // A braced value becomes a nested object only when its braces form a single top-level group.
    // "{ a : 1 } { b : 2 }" has opens equal to 2 and falls through to the list path below.
    if (nesting < kMaxNesting && is_mark(v[0], '{') && is_mark(v[n - 1], '}')) {
        int depth = 0, opens = 0;
        for (size_t i = 0; i < n; ++i) {
            if (is_mark(v[i], '{')) {
                if (depth == 0) ++opens;
                ++depth;
            } else if (is_mark(v[i], '}')) {
                --depth;
            }
        }
        if (opens == 1) {
            convert(out, v, n, nesting + 1);
            out += ", ";
            return;
        }
    }
    while (n > 0 && is_mark(v[n - 1], '}')) --n;
    // Trailing "}" tokens are dropped before listing, so a value made only of "}" becomes "*".
    if (n == 0) {
        out += "\"*\",\n";
        return;
    }
    // Several tokens become a JSON array, while a single token stays bare. Each element gets a
    // leading tab and a trailing ", ", and the last ", " is cut just below.
    if (n > 1) out += "[ ";
    for (size_t i = 0; i < n; ++i) {
        out += '\t';
        std::string num;
        if (decimal_number(v[i], true, num)) out += num;
        else if (is_integer(v[i]) && decimal_number(v[i], false, num)) out += num;
        else append_json_string(out, v[i].text);
        out += ", ";
    }
    out.resize(out.size() - 2);
    out += (n > 1) ? " ],\n" : " ,\n";
}

void convert(std::string &out, const Token *toks, size_t n, int nesting) {
    // Trace for "a : 1 b : x y": the colons at indexes 1 and 4 make keys 0 and 3. Key "a" gets
    // tokens [2, 3), giving 1, and "b" gets [5, 7), giving [ "x", "y" ]. The trailing separator is
    // then trimmed and "}" closes the object.
    out += "{\n";
    // Keys: a ":" at depth 0 marks the token before it. The first token is
    // not counted, so an outer pair of braces gives the keys of the inside.
    std::vector<size_t> keys;
    int depth = 0;
    for (size_t i = 1; i < n; ++i) {
        if (is_mark(toks[i], '{')) ++depth;
        else if (is_mark(toks[i], '}')) --depth;
        else if (depth == 0 && is_mark(toks[i], ':')) keys.push_back(i - 1);
    }
    for (size_t k = 0; k < keys.size(); ++k) {
        // Value tokens start two places after the key name, just past its colon, and run up to the
        // next key name or the end.
        size_t first = keys[k] + 2;
        size_t end = (k + 1 < keys.size()) ? keys[k + 1] : n;
        if (first > end) first = end; // "a : : b" — the next key's name is this colon
        out += '\t';
        append_json_string(out, toks[keys[k]].text);
        out += " : ";
        append_value(out, toks + first, end - first, nesting);
    }
    // Drops the separator written after the last value, which is either ",\n" or ", ".
    if (out.size() >= 2) out.resize(out.size() - 2);
    out += "\n}\n";
}

// Sets *code to 0 when a dictionary results. It sets the reader's error code when parsing fails,
// and -1 when no reader exists, when no object is produced, or when the object is not a dictionary
// (that object is freed). On failure the message goes into errorstring when one is given, and
// otherwise to the console if report is set.
t_dictionary *parse_json(const char *text, long *code, char *errorstring, bool report) {
    t_object *reader = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jsonreader")));
    if (!reader) {
        *code = -1;
        return nullptr;
    }
    t_atom result;
    atom_setobj(&result, nullptr);
    // The result starts as "nothing", so a parse that stores no value is seen as producing no
    // object.
    result.type = AT_NOTHING;
    long err = jsonreader_parse(reinterpret_cast<t_jsonreader *>(reader), text, &result);
    t_dictionary *d = nullptr;
    if (err) {
        *code = err;
        if (errorstring) jsonreader_errorstring(reinterpret_cast<t_jsonreader *>(reader), text, errorstring);
        else if (report) cpost("dict_dictionaryfromstring(): json parsing failed to produce dictionary \n");
    } else if (result.type == AT_OBJ && result.value.w_obj) {
        if (is_dictionary(result.value.w_obj)) {
            d = reinterpret_cast<t_dictionary *>(result.value.w_obj);
            *code = 0;
        } else {
            object_free(result.value.w_obj);
            *code = -1;
        }
    } else {
        *code = -1;
    }
    // The reader is freed on every path once created. The returned dictionary belongs to the
    // caller.
    object_free(reader);
    return d;
}

// An index as C's "%i" reads it ("0x10" is 16, "010" is 8), kept in range.
bool read_index(const char *s, long *out) {
    // Text after the number is ignored, so "3]" reads as 3. A value out of range is clamped, so
    // "99999999999" becomes INT32_MAX.
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 0);
    // No digits at all (for example "abc") returns false, and the caller then leaves its index
    // unchanged.
    if (end == s) return false;
    if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN) v = v < 0 ? INT32_MIN : INT32_MAX;
    *out = static_cast<long>(v);
    return true;
}

// ---- atoms

void push(std::vector<t_atom> &v, t_symbol *s) {
    t_atom a;
    atom_setsym(&a, s);
    v.push_back(a);
}

// Appends key, ":" and the key's atoms for each key in order. When the first atom is a dictionary
// it is written recursively between "{" and "}". For example, {a: 1, b: {c: x}} gives a : 1 b : {
// c : x }. Keys whose atoms can't be read, or that have none, are skipped.
void to_atoms(t_dictionary *d, std::vector<t_atom> &out) {
    long nkeys = 0;
    t_symbol **keys = nullptr;
    // Nothing is appended and nothing is freed when the key list can't be fetched.
    if (dictionary_getkeys_ordered(d, &nkeys, &keys) != 0 || !keys) return;
    t_symbol *colon = gensym(":");
    for (long i = 0; i < nkeys; ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, keys[i], &ac, &av) != 0 || ac <= 0 || !av) continue;
        push(out, keys[i]);
        push(out, colon);
        if (av[0].type == AT_OBJ && is_dictionary(av[0].value.w_obj)) {
            push(out, gensym("{"));
            to_atoms(reinterpret_cast<t_dictionary *>(av[0].value.w_obj), out);
            push(out, gensym("}"));
            // The atoms after a nested dictionary go out as they are.
            for (long k = 1; k < ac; ++k) out.push_back(av[k]);
        } else {
            for (long k = 0; k < ac; ++k) out.push_back(av[k]);
        }
    }
    dictionary_freekeys(d, nkeys, keys);
}

} // namespace

// ---- registration and references

t_dictionary *dictobj_register(t_dictionary *d, t_symbol **name) {
    if (!d) return nullptr;
    // A non-empty given name is used; otherwise a fresh unique symbol is used and written back
    // through name. The registry's return value is passed on, and callers compare it with d to see
    // whether d now holds the name.
    t_symbol *s = (name && *name && (*name)->name[0]) ? *name : symbol_unique();
    if (name) *name = s;
    return static_cast<t_dictionary *>(object_register(dictionary_space(), s, d));
}

t_kivo_err dictobj_unregister(t_dictionary *d) {
    if (!d) return KIVO_ERR_INVALID_PTR;
    return object_unregister(d);
}

// Returns a dictionary carrying one extra reference, or null. Each non-null result must be
// balanced with dictobj_release.
t_dictionary *dictobj_findregistered_retain(t_symbol *name) {
    if (!name) return nullptr;
    t_kivo_err locked = 0;
    // The lookup and the retain sit inside one critical region instead of being two separate
    // steps.
    critical_enter(nullptr);
    auto *o = static_cast<t_object *>(object_findregistered(dictionary_space(), name));
    if (o && is_dictionary(o)) locked = object_retain(o);
    else o = nullptr;
    critical_exit(nullptr);
    // A nonzero result from object_retain means no reference was taken, so nothing is returned.
    if (locked) return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

t_dictionary *dictobj_findregistered_clone(t_symbol *name) {
    t_dictionary *d = dictobj_findregistered_retain(name);
    if (!d) return nullptr;
    // The clone is made while the reference is held, and that reference is dropped afterwards. The
    // copy belongs to the caller.
    auto *copy = static_cast<t_dictionary *>(object_clone(reinterpret_cast<t_object *>(d)));
    dictobj_release(d);
    return copy;
}

t_kivo_err dictobj_release(t_dictionary *d) {
    if (!d) return KIVO_ERR_INVALID_PTR;
    return object_release(reinterpret_cast<t_object *>(d));
}

t_symbol *dictobj_namefromptr(t_dictionary *d) {
    if (!d) return nullptr;
    t_symbol *space = nullptr;
    t_symbol *name = nullptr;
    // A registration in any other namespace counts as no name.
    if (object_findregisteredbyptr(&space, &name, d) != 0 || space != dictionary_space()) return nullptr;
    return name;
}

// ---- text

t_kivo_err dictobj_jsonfromstring(long *jsonsize, char **json, const char *str) {
    // A null string is treated as empty, which yields zero tokens.
    std::vector<Token> toks = tokenize(str ? str : "");
    std::string out;
    out.reserve(toks.size() * 8 + 16);
    convert(out, toks.data(), toks.size(), 0);
    if (json) {
        *json = (sysmem_newptr(static_cast<t_ptr_size>(out.size() + 1)));
        if (*json) std::memcpy(*json, out.c_str(), out.size() + 1);
    }
    if (jsonsize) *jsonsize = (json && *json) ? static_cast<long>(out.size()) : 0;
    return 0;
}

t_kivo_err dictobj_dictionaryfromstring(t_dictionary **d, const char *str, int str_is_json,
                                        char *errorstring) {
    if (!d) return KIVO_ERR_INVALID_PTR;
    // Any dictionary already in *d is freed first, so every failure leaves *d null.
    if (*d) {
        object_free(*d);
        *d = nullptr;
    }
    if (!str) return KIVO_ERR_GENERIC;
    char *converted = nullptr;
    // Compact text is converted to JSON first, and that temporary buffer is freed after parsing.
    if (!str_is_json) {
        long size = 0;
        dictobj_jsonfromstring(&size, &converted, str);
        if (!converted) return KIVO_ERR_GENERIC;
        str = converted;
    }
    long code = 0;
    *d = parse_json(str, &code, errorstring, true);
    if (converted) sysmem_freeptr(converted);
    return static_cast<t_kivo_err>(code);
}

t_kivo_err dictobj_dictionaryfromatoms(t_dictionary **d, long argc, const t_atom *argv) {
    if (!d) return KIVO_ERR_INVALID_PTR;
    char *text = nullptr;
    long size = 0;
    // Empty or unconvertible atoms are parsed as empty text, and *d is still replaced.
    if (argc <= 0 || !argv || atom_gettext(argc, argv, &size, &text, 0) != 0 || !text) {
        if (text) sysmem_freeptr(text);
        return dictobj_dictionaryfromstring(d, "", 0, nullptr);
    }
    t_kivo_err err = dictobj_dictionaryfromstring(d, text, 0, nullptr);
    sysmem_freeptr(text);
    return err;
}

t_kivo_err dictobj_dictionaryfromatoms_extended(t_dictionary **d, t_symbol *, long argc,
                                                const t_atom *argv) {
    // The first atom must supply text, either a symbol name or a string object's contents.
    if (!d || argc <= 0 || !argv) return KIVO_ERR_GENERIC;
    const char *own = nullptr;
    if (argv[0].type == AT_SYM && argv[0].value.w_sym) own = argv[0].value.w_sym->name;
    else if (atomisstring(&argv[0])) own = string_getptr(reinterpret_cast<t_string *>(argv[0].value.w_obj));
    if (!own) return KIVO_ERR_GENERIC;

    const char *text = own;
    t_handle inflated = nullptr;
    // Text beginning with a digit is tried as headless compressed JSON. It is replaced only when
    // decompression succeeds and yields non-empty text; otherwise the original text is used.
    if (is_digit(own[0])) {
        inflated = sysmem_newhandle(0);
        if (inflated && compression_decompressjson_headless(own, static_cast<long>(std::strlen(own)), inflated) == 0 &&
            sysmem_handlesize(inflated) > 0 && *inflated && (*inflated)[0])
            text = *inflated;
    }
    // Text starting with "{" is parsed directly as JSON, with no error report.
    if (text[0] == '{') {
        if (*d) {
            object_free(*d);
            *d = nullptr;
        }
        long code = 0;
        *d = parse_json(text, &code, nullptr, false);
    } else if (argc == 1) {
        // The error buffer catches the parse message so nothing is posted. The result code is
        // ignored, and this function returns 0 on every path past the first checks.
        char errors[4096] = "";
        dictobj_dictionaryfromstring(d, text, 0, errors);
    } else {
        // The first atom is rewritten as a symbol of its text, so a string object becomes plain
        // text before the atoms are joined.
        std::vector<t_atom> atoms(argv, argv + argc);
        atom_setsym(&atoms[0], gensym(own));
        dictobj_dictionaryfromatoms(d, argc, atoms.data());
    }
    if (inflated) sysmem_freehandle(inflated);
    return 0;
}

t_kivo_err dictobj_dictionarytoatoms(t_dictionary *d, long *argc, t_atom **argv) {
    if (!d || !argc || !argv) return KIVO_ERR_GENERIC;
    std::vector<t_atom> atoms;
    to_atoms(d, atoms);
    // An empty or unreadable dictionary is an error, and *argc and *argv are left untouched.
    if (atoms.empty()) return KIVO_ERR_GENERIC;
    auto need = static_cast<t_ptr_size>(atoms.size() * sizeof(t_atom));
    t_atom *buf = nullptr;
    // The caller's buffer is reused when *argc > 0 and *argv is set, grown if it is smaller than
    // needed; otherwise a new block is allocated. Either way it is the caller's to free.
    if (*argc > 0 && *argv) {
        buf = *argv;
        if (sysmem_ptrsize(buf) < need) buf = reinterpret_cast<t_atom *>(sysmem_resizeptr(buf, need));
    } else {
        buf = reinterpret_cast<t_atom *>(sysmem_newptr(need));
    }
    if (!buf) return KIVO_ERR_GENERIC;
    std::memcpy(buf, atoms.data(), need);
    *argv = buf;
    *argc = static_cast<long>(atoms.size());
    return 0;
}

// ---- key paths

t_kivo_err dictobj_key_parse(t_object *x, t_dictionary *d, t_atom *akey, long create,
                             t_dictionary **targetdict, t_symbol **targetkey, long *index) {
    if (!d || !akey || !targetdict || !targetkey) return KIVO_ERR_GENERIC;
    constexpr size_t kMax = 2047;
    std::string key;
    if (akey->type == AT_SYM && akey->value.w_sym) {
        key = akey->value.w_sym->name;
    } else if (akey->type == AT_LONG) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(akey->value.w_long));
        key = buf;
    } else if (atomisstring(akey)) {
        const char *s = string_getptr(reinterpret_cast<t_string *>(akey->value.w_obj));
        key = s ? s : "";
    } else {
        return KIVO_ERR_GENERIC;
    }
    // Keys longer than 2047 bytes are cut to that length.
    if (key.size() > kMax) key.resize(kMax);

    t_dictionary *cur = d;
    // "a::b::c" walks into a and then b, and the final part c becomes the target key.
    if (key.find("::") != std::string::npos) {
        std::vector<std::string> parts;
        size_t from = 0, at;
        while ((at = key.find("::", from)) != std::string::npos) {
            parts.push_back(key.substr(from, at - from));
            from = at + 2;
        }
        parts.push_back(key.substr(from));
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            t_symbol *comp = gensym(parts[i].c_str());
            t_object *sub = nullptr;
            if (dictionary_getdictionary(cur, comp, &sub) == 0 && is_dictionary(sub)) {
                cur = reinterpret_cast<t_dictionary *>(sub);
                continue;
            }
            const std::string &c = parts[i];
            size_t open = c.rfind('[');
            // When a part ends in "[n]" with n ≥ 0, the walk goes on. It steps into the entry
            // named by the whole part only if that entry holds exactly one dictionary atom;
            // otherwise it stays in the current dictionary.
            if (!c.empty() && c.back() == ']' && open != std::string::npos) {
                long n = -1;
                if (read_index(c.c_str() + open + 1, &n) && n >= 0) {
                    long ac = 0;
                    t_atom *av = nullptr;
                    if (dictionary_get_ex(cur, comp, &ac, &av, nullptr) == 0 && ac == 1 && av &&
                        av[0].type == AT_OBJ && is_dictionary(av[0].value.w_obj))
                        cur = reinterpret_cast<t_dictionary *>(av[0].value.w_obj);
                    continue;
                }
            }
            // In create mode, any entry under this name that isn't a dictionary is deleted and
            // replaced by a new empty dictionary, and the walk continues inside it.
            if (create) {
                t_dictionary *fresh = dictionary_new();
                if (dictionary_hasentry(cur, comp)) dictionary_deleteentry(cur, comp);
                dictionary_appenddictionary(cur, comp, reinterpret_cast<t_object *>(fresh));
                cur = fresh;
                continue;
            }
            // The quiet flag hides only the message; the lookup still fails.
            if (!dictobj_key_parse_quiet)
                object_error(x, "no dictionary named %s, cannot access values", comp->name);
            return KIVO_ERR_GENERIC;
        }
        key = parts.back();
    }
    // With an index pointer, "c[3]" yields key c and *index 3. An unreadable index leaves *index
    // as it was, but the bracket is still cut off. Without an index pointer, the brackets stay in
    // the key.
    if (index && !key.empty() && key.back() == ']') {
        size_t open = key.find('[');
        if (open != std::string::npos) {
            long n = 0;
            if (read_index(key.c_str() + open + 1, &n)) *index = n;
            key.resize(open);
        }
    }
    *targetdict = cur;
    *targetkey = gensym(key.c_str());
    return 0;
}

// ---- validation

long dictobj_validate(t_dictionary *templatedict, t_dictionary *candidate) {
    // Returns 1 when the candidate satisfies every key of the template, and 0 otherwise, including
    // when either dictionary is null.
    if (!templatedict || !candidate) return 0;
    long nkeys = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(templatedict, &nkeys, &keys) != 0) return 0;
    long ok = 1;
    for (long i = 0; ok && i < nkeys; ++i) {
        long cc = 0, tc = 0;
        t_atom *cv = nullptr, *tv = nullptr;
        // A template key that is missing from the candidate, or that has no atoms there, fails the
        // whole check.
        if (dictionary_getatoms(candidate, keys[i], &cc, &cv) != 0 || cc < 1 || !cv) {
            ok = 0;
            break;
        }
        // A template key whose atoms can't be read places no condition on the candidate.
        if (dictionary_getatoms(templatedict, keys[i], &tc, &tv) != 0 || tc < 1 || !tv) continue;
        if (tv[0].type == AT_SYM && tv[0].value.w_sym == gensym("*")) continue;
        // Only the first atoms are compared, by type and by raw t_word bytes. Symbols therefore
        // match by pointer, and 1 (long) never matches 1.0 (float).
        if (tv[0].type != cv[0].type || std::memcmp(&tv[0].value, &cv[0].value, sizeof(t_word)) != 0) ok = 0;
    }
    if (keys) dictionary_freekeys(templatedict, nkeys, keys);
    return ok;
}

// ---- sending

long dictobj_atom_safety_flags(t_atom *a, long flags) {
    // Returns 0 only for atoms that aren't objects. Every object atom is rewritten as a symbol and
    // returns 1.
    if (!a || a->type != AT_OBJ) return 0;
    t_object *o = a->value.w_obj;
    if (is_dictionary(o)) {
        auto *d = reinterpret_cast<t_dictionary *>(o);
        t_symbol *name = dictobj_namefromptr(d);
        if (name) {
            // With flags 1, a dictionary that already has a name gains an extra reference through
            // the lookup. The caller has to release that reference, as the multi-atom send does.
            if (flags == 1) {
                t_dictionary *held = dictobj_findregistered_retain(name);
                (void)held;
            }
        } else if (flags == 1) {
            // With flags 1, an unnamed dictionary is registered under a unique name and retained.
            name = symbol_unique();
            t_dictionary *now = dictobj_register(d, &name);
            if (now != d) { // the name could not be taken by this dictionary
                atom_setsym(a, gensym("<dictionary-object>"));
                return 1;
            }
            object_retain(o);
        } else {
            atom_setsym(a, gensym("<dictionary-object>"));
            return 1;
        }
        // Uses the registry's single-symbol form of the name. The fallback text is cut to 255
        // bytes when the name is long.
        t_symbol *single = reg_object_singlesym(dictionary_space(), name);
        if (!single) {
            object_error(nullptr, "could not create registered object single symbol for %s", name->name);
            char buf[256];
            std::snprintf(buf, sizeof buf, "obj:dictionary:%s", name->name);
            single = gensym(buf);
        }
        atom_setsym(a, single);
        return 1;
    }
    // Any other object is replaced by a placeholder that names only its kind.
    if (atomisatomarray(a)) atom_setsym(a, gensym("<atomarray-object>"));
    else if (atomisstring(a)) atom_setsym(a, gensym("<string-object>"));
    else atom_setsym(a, gensym("<other-object>"));
    return 1;
}

long dictobj_atom_safety(t_atom *a) { return dictobj_atom_safety_flags(a, 0); }

void dictobj_atom_release(t_atom *a) {
    if (a && a->type == AT_OBJ && is_dictionary(a->value.w_obj))
        dictobj_release(reinterpret_cast<t_dictionary *>(a->value.w_obj));
}

void outlet_atoms_prefix(t_outlet *out, t_symbol *prefix, long argc, t_atom *argv) {
    if (!out) return;
    // The count is clamped to 0..32767, because the outlet calls take a short.
    short n = static_cast<short>(argc < 0 ? 0 : (argc > 32767 ? 32767 : argc));
    // A non-empty prefix becomes the message selector; otherwise the atoms go out as a plain atom
    // list.
    if (prefix && prefix->name[0]) outlet_anything(out, prefix, n, argv);
    else outlet_atoms(out, n, argv);
}

void dictobj_outlet_atoms(t_outlet *out, long argc, t_atom *argv) {
    dictobj_outlet_atoms_prefix(out, nullptr, argc, argv);
}

void dictobj_outlet_atoms_prefix(t_outlet *out, t_symbol *prefix, long argc, t_atom *argv) {
    if (!out) return;
    // A lone dictionary is sent as "dictionary <name>" and is retained for the duration of the
    // send. An unnamed one is registered under a unique name and stays registered afterwards. If
    // registration fails, nothing is sent.
    if (argc == 1 && argv && argv[0].type == AT_OBJ) {
        t_object *o = argv[0].value.w_obj;
        if (is_dictionary(o)) {
            auto *d = reinterpret_cast<t_dictionary *>(o);
            const bool held = object_retain(o) == 0;
            t_symbol *name = dictobj_namefromptr(d);
            if (!name) {
                name = symbol_unique();
                if (dictobj_register(d, &name) != d) name = nullptr;
            }
            if (name) {
                t_atom two[2];
                atom_setsym(&two[0], gensym("dictionary"));
                atom_setsym(&two[1], name);
                outlet_atoms_prefix(out, prefix, 2, two);
            }
            if (held) object_release(o);
            return;
        }
        // A lone null object atom sends nothing.
        if (!o) return;
        // Conversion works on a copy, so the caller's atom keeps its object.
        t_atom copy = argv[0];
        dictobj_atom_safety_flags(&copy, 0);
        outlet_atoms_prefix(out, prefix, 1, &copy);
        return;
    }
    bool objects = false;
    for (long i = 0; argv && i < argc; ++i)
        if (argv[i].type == AT_OBJ) objects = true;
    // Without any object atoms, the caller's atoms are sent unchanged.
    if (!objects) {
        outlet_atoms_prefix(out, prefix, argc, argv);
        return;
    }
    std::vector<t_atom> copy(argv, argv + argc);
    std::vector<t_atom> held;
    for (t_atom &a : copy) {
        t_atom before = a;
        bool dict = a.type == AT_OBJ && is_dictionary(a.value.w_obj);
        // held keeps only dictionaries that were turned into names under flags 1, since each of
        // those took a reference.
        if (dictobj_atom_safety_flags(&a, 1) && dict && a.value.w_sym != gensym("<dictionary-object>"))
            held.push_back(before);
    }
    outlet_atoms_prefix(out, prefix, argc, copy.data());
    // The references only had to outlive the send: kept, every several-atom
    // send would pin its dictionaries in memory for good.
    for (t_atom &a : held) dictobj_atom_release(&a);
}

void outlet_atomarray(t_outlet *out, t_atomarray *array) {
    if (!out || !array) return;
    long ac = 0;
    t_atom *av = nullptr;
    if (atomarray_copyatoms(array, &ac, &av) != 0) return;
    // No atoms sends an empty list. A leading symbol becomes the selector, and anything else goes
    // out as a list. The copied atoms are freed afterwards.
    if (ac <= 0) outlet_list(out, nullptr, 0, nullptr);
    else if (av[0].type == AT_SYM) outlet_anything(out, av[0].value.w_sym, static_cast<short>(ac - 1), av + 1);
    else outlet_list(out, nullptr, static_cast<short>(ac), av);
    if (av) sysmem_freeptr(av);
}
