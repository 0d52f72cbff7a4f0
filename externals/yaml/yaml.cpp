/*
 * The external "yaml.kvo": the "yaml" class (nobox) through which
 * dictionary_read_yaml and dictionary_write_yaml read and write YAML files,
 * built on libyaml.
 *
 * Reading: the first document's top level must be a mapping; it becomes a
 * dictionary. Plain scalars are read as YAML's core schema reads them
 * (integers, floats, true/false as 1/0, null); every other scalar is text.
 * Sequences become atom arrays, nested mappings dictionaries, as the JSON
 * reader makes them. Aliases are followed, within limits of depth and of
 * nodes visited, so a crafted file cannot exhaust the stack or memory.
 *
 * Writing: text that would read back as another type is quoted; floats
 * always carry a decimal point, so they read back as floats elsewhere too.
 * The file is written to a temporary name beside it and renamed into place.
 */
#include <yaml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/kivo.h"

namespace {

// The class instance carries nothing beyond its object header: every call gets what it needs
// through its arguments, so one instance serves any number of reads and writes.
struct t_yaml {
    t_object ob;
};

// Set once by ext_main and then used as the marker that the class is already registered.
t_class *s_class = nullptr;

// Bounds three things at once: the recursion of the reader through value_of and mapping_of, the
// recursion of the writer through emit_atom, and the depth that nesting_depth lets reach libyaml.
constexpr int kMaxDepth = 256;
// Visits beyond the document's own nodes come from aliases: an honest
// file repeats a few anchors, a crafted one repeats them exponentially.
constexpr long kAliasVisits = 100000;

// ---- scalars: the core schema

bool all_digits(const char *s) {
    // An empty run of digits is not a number, so a lone sign ("-", "+") fails here.
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// "~" and the three spellings of null map to no value; value_of leaves such a scalar as an
// AT_NOTHING atom.
bool is_null(const std::string &v) { return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL"; }

// Returns 1 or 0 for the six accepted spellings and -1 for anything else, so callers test ">= 0"
// for "is a boolean".
int as_bool(const std::string &v) {
    if (v == "true" || v == "True" || v == "TRUE") return 1;
    if (v == "false" || v == "False" || v == "FALSE") return 0;
    return -1;
}

// Accepts decimal, "0x" hex and "0o" octal with an optional sign: "0x1F" gives 31, "-0o17" gives
// -15, "0x" alone or "0o8" give false.
bool as_int(const std::string &v, t_atom_long *out) {
    const char *s = v.c_str();
    const char *digits = (*s == '-' || *s == '+') ? s + 1 : s;
    int base = 10;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'o')) {
        base = digits[1] == 'x' ? 16 : 8;
        digits += 2;
        for (const char *p = digits; *p; ++p)
            if (!std::isxdigit(static_cast<unsigned char>(*p)) || (base == 8 && (*p < '0' || *p > '7')))
                return false;
        if (!*digits) return false;
    } else if (!all_digits(digits)) {
        return false;
    }
    errno = 0;
    // The sign is stripped before strtoll and applied after it, since strtoll only sees the digits
    // after any prefix.
    long long n = std::strtoll(digits, nullptr, base);
    // A value too large for a long long is refused rather than clamped, so it falls through to the
    // float test in value_of.
    if (errno == ERANGE) return false;
    *out = *s == '-' ? -n : n;
    return true;
}

bool as_float(const std::string &v, double *out) {
    // The YAML special floats are matched by exact spelling before the numeric pattern, which
    // would reject them.
    if (v == ".inf" || v == ".Inf" || v == ".INF" || v == "+.inf" || v == "+.Inf" || v == "+.INF") {
        *out = INFINITY;
        return true;
    }
    if (v == "-.inf" || v == "-.Inf" || v == "-.INF") {
        *out = -INFINITY;
        return true;
    }
    if (v == ".nan" || v == ".NaN" || v == ".NAN") {
        *out = NAN;
        return true;
    }
    // [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
    const char *p = v.c_str();
    if (*p == '-' || *p == '+') ++p;
    bool digits = false;
    while (*p >= '0' && *p <= '9') ++p, digits = true;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p, digits = true;
    }
    // At least one digit before or after the point is needed: "." and "-." are refused, ".5" and
    // "5." pass.
    if (!digits) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '-' || *p == '+') ++p;
        // An exponent needs digits, so "1e" and "1e+" are refused and end up as text.
        if (!(*p >= '0' && *p <= '9')) return false;
        while (*p >= '0' && *p <= '9') ++p;
    }
    // Any trailing character rejects the whole scalar, so "1.5x" stays text.
    if (*p) return false;
    *out = std::strtod(v.c_str(), nullptr);
    return true;
}

// ---- reading

struct Loader {
    // The loaded libyaml document, through which node ids in mappings and sequences are turned
    // into nodes.
    yaml_document_t *doc;
    // Counts every node visit, including repeat visits reached through aliases, compared against
    // budget.
    long nodes = 0;
    long budget = 0;
    // The reason a read failed, posted by yaml_read; left empty when the failure is a failed
    // allocation.
    std::string why;
};

// Declared ahead because value_of and mapping_of call each other for nested mappings.
t_atom value_of(Loader &l, yaml_node_t *n, int depth, bool *ok);

t_dictionary *mapping_of(Loader &l, yaml_node_t *n, int depth, bool *ok) {
    t_dictionary *d = dictionary_new();
    if (!d) {
        *ok = false;
        return nullptr;
    }
    // The loop also stops as soon as a nested value has cleared ok, so one failure anywhere ends
    // the whole walk.
    for (yaml_node_pair_t *p = n->data.mapping.pairs.start; *ok && p < n->data.mapping.pairs.top; ++p) {
        yaml_node_t *k = yaml_document_get_node(l.doc, p->key);
        yaml_node_t *v = yaml_document_get_node(l.doc, p->value);
        // Dictionary keys are symbols, so a sequence or mapping used as a key ends the read
        // instead of being flattened.
        if (!k || !v || k->type != YAML_SCALAR_NODE) {
            l.why = "a mapping key is not a scalar";
            *ok = false;
            break;
        }
        std::string key(reinterpret_cast<const char *>(k->data.scalar.value), k->data.scalar.length);
        t_atom a = value_of(l, v, depth + 1, ok);
        if (!*ok) break;
        // When the dictionary refuses the entry, an object made for it is freed here, as nothing
        // else holds it.
        if (dictionary_appendatom(d, gensym(key.c_str()), &a) != 0 && a.type == AT_OBJ && a.value.w_obj)
            object_free(a.value.w_obj);
    }
    if (!*ok) {
        object_free(d);
        return nullptr;
    }
    return d;
}

t_atom value_of(Loader &l, yaml_node_t *n, int depth, bool *ok) {
    t_atom a;
    a.type = AT_NOTHING;
    a.value.w_long = 0;
    // The visit is counted before the depth test, so a deep chain of aliases and a wide fan-out of
    // one anchor both end at the budget.
    if (++l.nodes > l.budget || depth > kMaxDepth) {
        l.why = l.nodes > l.budget ? "aliases expand too far" : "nesting too deep";
        *ok = false;
        return a;
    }
    switch (n->type) {
    case YAML_SCALAR_NODE: {
        std::string v(reinterpret_cast<const char *>(n->data.scalar.value), n->data.scalar.length);
        // Only plain scalars are typed; quoted or block scalars such as "12" in quotes always
        // become strings.
        if (n->data.scalar.style == YAML_PLAIN_SCALAR_STYLE) {
            t_atom_long i = 0;
            double f = 0;
            int b = as_bool(v);
            // The order decides ambiguous text: null before booleans, booleans before integers,
            // integers before floats, so "1" is an int and "1.0" a float.
            if (is_null(v)) return a;
            if (b >= 0) {
                atom_setlong(&a, b);
                return a;
            }
            if (as_int(v, &i)) {
                atom_setlong(&a, i);
                return a;
            }
            if (as_float(v, &f)) {
                atom_setfloat(&a, f);
                return a;
            }
        }
        atom_setobj(&a, string_new(v.c_str()));
        return a;
    }
    case YAML_MAPPING_NODE:
        atom_setobj(&a, mapping_of(l, n, depth, ok));
        return a;
    case YAML_SEQUENCE_NODE: {
        std::vector<t_atom> items;
        // Items whose node id resolves to nothing are skipped, so the array can be shorter than
        // the sequence.
        for (yaml_node_item_t *i = n->data.sequence.items.start; *ok && i < n->data.sequence.items.top; ++i) {
            yaml_node_t *item = yaml_document_get_node(l.doc, *i);
            if (!item) continue;
            items.push_back(value_of(l, item, depth + 1, ok));
        }
        if (!*ok) {
            // On failure the objects already built for this sequence are freed here, since no
            // array exists yet to hold them.
            for (t_atom &x : items)
                if (x.type == AT_OBJ && x.value.w_obj) object_free(x.value.w_obj);
            return a;
        }
        t_atomarray *arr = atomarray_new(static_cast<long>(items.size()), items.data());
        // The array is flagged ATOMARRAY_FLAG_FREECHILDREN so the child objects go with it.
        if (arr) atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
        atom_setobj(&a, arr);
        return a;
    }
    default:
        return a;
    }
}

// The deepest nesting in text, found before libyaml sees it: its scanner
// does work proportional to the flow depth for every token, so 100,000
// '[' take it minutes before its own depth limit would refuse them. Flow
// brackets count outside quoted scalars, comments and block scalars; block
// levels count as the indentation stack (with each "- " of a compact
// sequence one more). An unusual file may be counted deeper than it is,
// never shallower than libyaml would nest it.
int nesting_depth(const char *text, size_t size, int limit) {
    // Columns of the open block levels, innermost last; their count is the block depth at any
    // line.
    std::vector<size_t> indents; // open block levels, by column
    int flow = 0, deepest = 0;
    size_t i = 0;
    // While set, more-indented lines are the block scalar's text, where brackets and quotes mean
    // nothing.
    long block_scalar_parent = -1; // indent of the line that opened a '|' or '>', or -1
    while (i < size) {
        // One line: its indentation first.
        size_t col = 0;
        while (i + col < size && text[i + col] == ' ') ++col;
        const size_t line_start = i;
        size_t eol = i + col;
        while (eol < size && text[eol] != '\n') ++eol;
        // A line that is empty, ends at a carriage return or holds only a comment opens or closes
        // no level.
        const bool blank = i + col == eol || text[i + col] == '\r' || text[i + col] == '#';
        if (block_scalar_parent >= 0) {
            // Blank lines and lines indented past the line that opened the block scalar are
            // skipped whole; the first line at or left of it ends the scalar.
            if (blank || static_cast<long>(col) > block_scalar_parent) {
                i = eol + 1;
                continue;
            }
            block_scalar_parent = -1;
        }
        // Inside a flow collection indentation means nothing, so block levels only change on lines
        // that start outside one.
        if (flow == 0 && !blank) {
            while (!indents.empty() && indents.back() > col) indents.pop_back();
            if (indents.empty() || indents.back() < col) indents.push_back(col);
            // "- - x": each indicator opens a level of its own.
            for (size_t k = i + col; k + 1 < eol && (text[k] == '-' || text[k] == '?') && text[k + 1] == ' ';) {
                k += 2;
                while (k < eol && text[k] == ' ') ++k;
                // For "- - x" at column 0 the line gives levels at columns 0, 2 and 4: three
                // levels for one line.
                indents.push_back(k - line_start);
            }
        }
        char prev = ' '; // the last character that was not a space
        bool scalar_start = true;
        size_t k = i + col;
        char last_significant = 0;
        // Inside a flow collection the scan runs across newlines, so a bracket list spanning many
        // lines is read in one pass and the outer loop resumes after it.
        for (; k < size && (flow > 0 || text[k] != '\n'); ++k) {
            const char c = text[k];
            if (c == '\n' || c == ' ' || c == '\t' || c == '\r') {
                scalar_start = true;
                continue;
            }
            // A '#' only starts a comment at a line start or after whitespace, so "a#b" stays part
            // of a scalar.
            if (c == '#' && (k == line_start || text[k - 1] == ' ' || text[k - 1] == '\t' || text[k - 1] == '\n')) {
                while (k < size && text[k] != '\n') ++k;
                if (flow == 0) break;
                scalar_start = true;
                continue;
            }
            const bool opens_scalar = scalar_start && (prev == ' ' || prev == '[' || prev == '{' || prev == ',' ||
                                                       prev == ':' || prev == '-' || prev == '?');
            // A quote only opens a quoted scalar where a scalar may start, so the apostrophe in
            // "it's" is plain text.
            if ((c == '"' || c == '\'') && (opens_scalar || prev == '[' || prev == '{' || prev == ',')) {
                // A quoted scalar, to its closing quote (possibly lines on).
                for (++k; k < size; ++k) {
                    // In double quotes a backslash skips the next character; in single quotes a
                    // doubled quote is an escaped quote, not the end.
                    if (c == '"' && text[k] == '\\') {
                        ++k;
                    } else if (text[k] == c) {
                        if (c == '\'' && k + 1 < size && text[k + 1] == '\'') ++k;
                        else break;
                    }
                }
                prev = c;
                last_significant = c;
                scalar_start = false;
                continue;
            }
            if (c == '[' || c == '{') {
                ++flow;
                // The depth counted is flow brackets plus open block levels: for "a:" then "  b:
                // [1, [2]]" it reaches 1 + 1 + 2 = 4.
                if (flow + static_cast<int>(indents.size()) > deepest) deepest = flow + static_cast<int>(indents.size());
                // Returning as soon as the limit is passed keeps the scan itself short on a file
                // of many thousands of brackets.
                if (deepest > limit) return deepest;
            } else if ((c == ']' || c == '}') && flow > 0) {
                --flow;
            }
            const char before = k > 0 ? text[k - 1] : '\n';
            scalar_start = c == '[' || c == '{' || c == ',';
            prev = c;
            last_significant = c;
            // A '|' or '>' after whitespace outside flow opens a block scalar only when nothing
            // but its indicators and a comment follow it on the line.
            if (flow == 0 && (c == '|' || c == '>') && (before == ' ' || before == '\t' || before == '\n')) {
                // A block scalar: only its indicators ("|-", ">2") and a
                // comment may follow on the line.
                size_t m = k + 1;
                while (m < size && (text[m] == '-' || text[m] == '+' || (text[m] >= '1' && text[m] <= '9'))) ++m;
                while (m < size && (text[m] == ' ' || text[m] == '\t' || text[m] == '\r')) ++m;
                if (m == size || text[m] == '\n' || text[m] == '#') last_significant = '|';
            }
        }
        if (static_cast<int>(indents.size()) + flow > deepest) deepest = static_cast<int>(indents.size()) + flow;
        if (deepest > limit) return deepest;
        // The opening line's indentation becomes the parent column that the next lines are
        // compared with.
        if (flow == 0 && last_significant == '|') block_scalar_parent = static_cast<long>(col);
        // The next line starts after the newline where the scan stopped, which for a multi-line
        // flow collection is several lines on.
        i = (k < size ? k : size) + 1;
    }
    return deepest;
}

bool native_name(const char *filename, short path, char *out) {
    return filename && path_toabsolutesystempath(path, filename, out) == 0;
}

t_kivo_err yaml_read(t_yaml *, const char *filename, short path, t_dictionary **d) {
    if (!d) return KIVO_ERR_GENERIC;
    *d = nullptr;
    char native[KIVO_PATH_MAX];
    if (!native_name(filename, path, native)) return KIVO_ERR_GENERIC;
    std::string text;
    // Through the file layer's open, which refuses a FIFO or a device: one
    // named here would hold the reader for ever.
    t_filehandle fh = nullptr;
    if (path_opensysfile(filename, path, &fh, PATH_READ_PERM) != 0 || !fh) return KIVO_ERR_GENERIC;
    for (;;) {
        char buf[65536];
        t_ptr_size n = sizeof buf;
        const t_kivo_err err = sysfile_read(fh, &n, buf);
        text.append(buf, static_cast<size_t>(n));
        // The bytes of each read are kept before the end test, so the final partial buffer is not
        // lost.
        if (err == SYSFILE_EOF || (err == 0 && n == 0)) break;
        if (err != 0) {
            sysfile_close(fh);
            return KIVO_ERR_GENERIC;
        }
    }
    sysfile_close(fh);
    // The prescan runs before libyaml sees the text, so an over-deep file is refused in linear
    // time.
    if (nesting_depth(text.data(), text.size(), kMaxDepth) > kMaxDepth) {
        object_error(nullptr, "yaml: %s: nested deeper than %d levels", filename, kMaxDepth);
        return KIVO_ERR_GENERIC;
    }
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return KIVO_ERR_GENERIC;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    yaml_document_t doc;
    t_kivo_err result = KIVO_ERR_GENERIC;
    // Only the first document of the stream is loaded; later documents are never read.
    if (!yaml_parser_load(&parser, &doc)) {
        cpost("yaml: %s: %s at line %lu, column %lu\n", filename, parser.problem ? parser.problem : "parse error",
              static_cast<unsigned long>(parser.problem_mark.line + 1),
              static_cast<unsigned long>(parser.problem_mark.column + 1));
    } else {
        yaml_node_t *root = yaml_document_get_root_node(&doc);
        if (!root || root->type != YAML_MAPPING_NODE) {
            cpost("yaml: %s: the document is not a mapping\n", filename);
        } else {
            Loader l{&doc};
            // The budget is the document's own node count plus kAliasVisits: a file without
            // aliases visits each node once and never meets it.
            l.budget = static_cast<long>(doc.nodes.top - doc.nodes.start) + kAliasVisits;
            bool ok = true;
            // On failure mapping_of has already freed what it built, so only the message remains
            // to post.
            t_dictionary *made = mapping_of(l, root, 0, &ok);
            if (ok && made) {
                *d = made;
                result = KIVO_ERR_NONE;
            } else {
                cpost("yaml: %s: %s\n", filename, l.why.empty() ? "cannot be read" : l.why.c_str());
            }
        }
        // The libyaml document is deleted whether or not the dictionary was built, as the
        // dictionary holds copies of the scalars.
        yaml_document_delete(&doc);
    }
    yaml_parser_delete(&parser);
    return result;
}

// ---- writing

struct Emit {
    yaml_emitter_t em;
    std::string out;
    // Cleared by the first failed event; every later emit then returns at once, so the output is
    // either whole or discarded.
    bool ok = true;
};

int collect(void *data, unsigned char *buffer, size_t size) {
    static_cast<Emit *>(data)->out.append(reinterpret_cast<const char *>(buffer), size);
    // Returning 1 tells libyaml the write succeeded; collecting into memory cannot fail short of
    // allocation.
    return 1;
}

void scalar(Emit &e, const std::string &v, yaml_scalar_style_t style) {
    yaml_event_t ev;
    if (!e.ok) return;
    // Both implicit flags are set so libyaml writes no explicit tag; the style chosen by the
    // caller decides plain or quoted.
    if (!yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                      reinterpret_cast<yaml_char_t *>(const_cast<char *>(v.data())),
                                      static_cast<int>(v.size()), 1, 1, style) ||
        !yaml_emitter_emit(&e.em, &ev))
        e.ok = false;
}

void text(Emit &e, const char *s) {
    std::string v = s ? s : "";
    t_atom_long i;
    double f;
    // Text that a reader would take for another type keeps its quotes.
    const bool quote = is_null(v) || as_bool(v) >= 0 || as_int(v, &i) || as_float(v, &f);
    scalar(e, v, quote ? YAML_DOUBLE_QUOTED_SCALAR_STYLE : YAML_ANY_SCALAR_STYLE);
}

std::string float_text(double v) {
    if (std::isnan(v)) return ".nan";
    if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
    char buf[40];
    // Tries 15, 16 then 17 significant digits and keeps the first that reads back equal: 0.1 stops
    // at 15 digits as "0.1".
    for (int prec = 15; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    std::string s = buf;
    // Text without a point gets ".0" before any exponent: 3.0 gives "3.0" and 1e20 gives
    // "1.0e+20", which as_float reads back as a float.
    if (s.find_first_of(".") == std::string::npos) {
        size_t e = s.find_first_of("eE");
        if (e == std::string::npos) s += ".0";
        else s.insert(e, ".0");
    }
    return s;
}

void emit_dictionary(Emit &e, t_dictionary *d, int depth);

void emit_sequence(Emit &e, long ac, t_atom *av, int depth);

void emit_atom(Emit &e, const t_atom &a, int depth) {
    switch (a.type) {
    case AT_LONG: scalar(e, std::to_string(static_cast<long long>(a.value.w_long)), YAML_PLAIN_SCALAR_STYLE); return;
    case AT_FLOAT: scalar(e, float_text(a.value.w_float), YAML_PLAIN_SCALAR_STYLE); return;
    case AT_SYM: text(e, a.value.w_sym ? a.value.w_sym->name : ""); return;
    case AT_OBJ: {
        t_object *o = a.value.w_obj;
        // A null object leaves the switch and is written as null below.
        if (!o) break;
        if (atomisstring(const_cast<t_atom *>(&a))) {
            text(e, string_getptr(reinterpret_cast<t_string *>(o)));
        } else if (object_classname_compare(o, gensym("dictionary")) && depth < kMaxDepth) {
            emit_dictionary(e, reinterpret_cast<t_dictionary *>(o), depth + 1);
        } else if (object_classname_compare(o, gensym("atomarray")) && depth < kMaxDepth) {
            long n = 0;
            t_atom *items = nullptr;
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(o), &n, &items);
            emit_sequence(e, n, items, depth + 1);
        } else {
            // An object that is neither a string nor a container is written as its class name, as
            // text.
            text(e, object_classname(o)->name);
        }
        return;
    }
    default: break;
    }
    scalar(e, "null", YAML_PLAIN_SCALAR_STYLE);
}

void emit_sequence(Emit &e, long ac, t_atom *av, int depth) {
    yaml_event_t ev;
    if (!e.ok) return;
    if (!yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_ANY_SEQUENCE_STYLE) ||
        !yaml_emitter_emit(&e.em, &ev)) {
        e.ok = false;
        return;
    }
    for (long i = 0; i < ac; ++i) emit_atom(e, av[i], depth);
    if (!yaml_sequence_end_event_initialize(&ev) || !yaml_emitter_emit(&e.em, &ev)) e.ok = false;
}

void emit_dictionary(Emit &e, t_dictionary *d, int depth) {
    yaml_event_t ev;
    if (!e.ok) return;
    if (!yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_ANY_MAPPING_STYLE) ||
        !yaml_emitter_emit(&e.em, &ev)) {
        e.ok = false;
        return;
    }
    long n = 0;
    t_symbol **keys = nullptr;
    // Keys come in the dictionary's own order, so a file read and written again keeps its key
    // order.
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n && e.ok; ++i) {
        text(e, keys[i]->name);
        long ac = 0;
        t_atom *av = nullptr;
        // An entry that cannot be fetched or holds no atoms is written as null so every key keeps
        // a value.
        if (dictionary_getatoms(d, keys[i], &ac, &av) != 0 || !av || ac <= 0) {
            scalar(e, "null", YAML_PLAIN_SCALAR_STYLE);
        } else if (ac > 1 || dictionary_entryisatomarray(d, keys[i])) {
            emit_sequence(e, ac, av, depth);
        } else {
            emit_atom(e, av[0], depth);
        }
    }
    if (keys) dictionary_freekeys(d, n, keys);
    if (!yaml_mapping_end_event_initialize(&ev) || !yaml_emitter_emit(&e.em, &ev)) e.ok = false;
}

bool render(t_dictionary *d, std::string &out) {
    Emit e;
    if (!yaml_emitter_initialize(&e.em)) return false;
    yaml_emitter_set_output(&e.em, collect, &e);
    yaml_emitter_set_unicode(&e.em, 1);
    // A width of -1 asks libyaml not to fold long scalars across lines.
    yaml_emitter_set_width(&e.em, -1);
    yaml_event_t ev;
    if (!yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING) || !yaml_emitter_emit(&e.em, &ev) ||
        !yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1) ||
        !yaml_emitter_emit(&e.em, &ev))
        e.ok = false;
    emit_dictionary(e, d, 0);
    // The document end is implicit, so no "..." marker follows the mapping.
    if (e.ok && (!yaml_document_end_event_initialize(&ev, 1) || !yaml_emitter_emit(&e.em, &ev) ||
                 !yaml_stream_end_event_initialize(&ev) || !yaml_emitter_emit(&e.em, &ev) ||
                 !yaml_emitter_flush(&e.em)))
        e.ok = false;
    yaml_emitter_delete(&e.em);
    // The text is handed over only when every event succeeded, so a caller never sees a
    // half-emitted document.
    if (e.ok) out.swap(e.out);
    return e.ok;
}

// Writes beside the target and renames into place, so a failed write
// leaves any earlier file whole.
bool write_file(const char *native, const std::string &text) {
    // The temporary name sits in the target's directory so the final rename stays within one file
    // system.
    std::string tmpl = std::string(native) + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A write interrupted by a signal is retried; a zero or failed write ends the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // The data reaches the disk before the rename, so the name never points at a file whose bytes
    // are still in flight.
    if (ok && fsync(fd) != 0) ok = false;
    // mkstemp creates the file readable by its owner only; the mode is widened before it takes the
    // target's name.
    if (ok && fchmod(fd, 0644) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(name.data(), native) != 0) ok = false;
    // On any failure the temporary file is removed and the earlier file, if any, is left
    // untouched.
    if (!ok) unlink(name.data());
    return ok;
}

t_kivo_err yaml_write(t_yaml *, t_dictionary *d, const char *filename, short path) {
    char native[KIVO_PATH_MAX];
    std::string text;
    t_kivo_err err = KIVO_ERR_NONE;
    // The dictionary is rendered before the path is resolved, so a dictionary that cannot be
    // rendered touches no file.
    if (!d || !render(d, text)) err = KIVO_ERR_GENERIC;
    else if (!native_name(filename, path, native)) err = KIVO_ERR_GENERIC;
    else if (!write_file(native, text)) err = KIVO_ERR_GENERIC;
    if (err) object_error(nullptr, "error %d writing %s", static_cast<int>(err), filename ? filename : "");
    return err;
}

// The instance needs no setup beyond allocation, as it holds no state.
void *yaml_new() { return object_alloc(s_class); }

template <typename F>
method as_method(F f) {
    // The function pointer is passed through a plain function pointer type so it converts to the
    // class's method type.
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *) {
    // A second call leaves the class already registered as it is.
    if (s_class) return;
    t_class *c = class_new("yaml", as_method(yaml_new), nullptr, sizeof(t_yaml), nullptr, 0);
    // AT_CANT registers the reader and writer as typed calls for the dictionary functions, not as
    // messages a patch can send.
    class_addmethod(c, as_method(yaml_read), "dictionary_yamlread", AT_CANT, 0);
    class_addmethod(c, as_method(yaml_write), "dictionary_yamlwrite", AT_CANT, 0);
    // Registered in the "nobox" name space, so the class is found by name but never appears as a
    // box in a patch.
    class_register(gensym("nobox"), c);
    s_class = c;
}
