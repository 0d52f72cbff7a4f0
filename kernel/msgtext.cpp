/*
 * Message text: the reader (current and old) and the two writers.
 *
 * Invariants:
 * - The reader never stores more than KIVO_TEXT_WORDMAX characters in the
 *   caller's word buffer, whatever the text (quotes and backslashes
 *   included), and never reads outside [*n, e). A longer word moves to a
 *   growing buffer of its own and stays one word: no length splits it.
 * - The buffer writer writes a symbol of any length whole.
 * - Every symbol atom it produces holds a symbol from gensym, never null.
 * - The buffer writer's text of a symbol reads back, through the current
 *   reader, as the same symbol; floats are the exception the float
 *   correction makes on purpose.
 * - Nothing here keeps state except the old-reader switch.
 */
#include "kivo/msgtext.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kernel/msgtext_internal.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/object.h"
#include "kivo/strutil.h"
#include "kivo/sysmem.h"

unsigned char g_kivo_floatcorrect = 1;

namespace {

// Set and restored by legacy loaders on the main thread only.
long g_oldreader = 0;

constexpr long kWordMax = KIVO_TEXT_WORDMAX;

inline bool is_white(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

inline bool is_hex(char c) {
    return is_digit_char(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool separates(char c, long flags) {
    return (c == ';' && !(flags & KIVO_TEXT_SEMI_ORDINARY)) || (c == ',' && !(flags & KIVO_TEXT_COMMA_ORDINARY));
}

inline bool msgtext_valid_object(const t_object *x) {
    return x && x->magic == KIVO_OBJECT_MAGIC && x->messlist;
}

// "0x" followed by one or more hexadecimal digits, nothing else.
bool looks_hex(const char *w) {
    if (w[0] != '0' || w[1] != 'x' || !w[2]) return false;
    for (const char *p = w + 2; *p; ++p)
        if (!is_hex(*p)) return false;
    return true;
}

// Classifies a finished, unquoted word. dollar: its first raw character
// was '$'. A word is classified as the C text it becomes: a zero byte in
// the text ends it, so "$1<NUL>x" is the dollar atom its symbol would read
// back as.
void classify(const char *w, bool dollar, t_atom *ap) {
    const long len = static_cast<long>(std::strlen(w));
    if (dollar && len >= 2 && is_digit_char(w[1])) {
        if (len == 2) {
            ap->type = AT_DOLLAR;
            ap->value.w_long = w[1] - '0';
            return;
        }
        if (!(w[2] >= '1' && w[2] <= '9')) {
            ap->type = AT_DOLLSYM;
            ap->value.w_sym = gensym(w + 1);
            return;
        }
    }
    if (looks_hex(w)) {
        ap->type = AT_LONG;
        ap->value.w_long = static_cast<t_atom_long>(std::strtoull(w + 2, nullptr, 16));
        return;
    }
    const char *p = w[0] == '-' ? w + 1 : w;
    long dots = 0, digits = 0;
    bool numeric = *p != '\0';
    for (const char *q = p; numeric && *q; ++q) {
        if (*q == '.')
            ++dots;
        else if (is_digit_char(*q))
            ++digits;
        else
            numeric = false;
    }
    // A word of only a sign and dots ("." or "-.") has no value to read.
    if (numeric && digits > 0 && dots <= 1) {
        if (dots == 1) {
            ap->type = AT_FLOAT;
            ap->value.w_float = std::strtod(w, nullptr);
        } else {
            ap->type = AT_LONG;
            ap->value.w_long = static_cast<t_atom_long>(std::strtoll(w, nullptr, 10));
        }
        return;
    }
    ap->type = AT_SYM;
    ap->value.w_sym = gensym(w);
}

// Skips white space and reads a separator. Returns 1 with *ap set for a
// separator, 0 to go on reading a word at *i, -1 at the end of the text.
int start_atom(const char *text, t_atom_long *i, t_atom_long e, long flags, t_atom *ap) {
    while (*i < e && is_white(static_cast<unsigned char>(text[*i]))) ++*i;
    if (*i >= e) return -1;
    char c = text[*i];
    if (separates(c, flags)) {
        ap->type = c == ';' ? AT_SEMI : AT_COMMA;
        ap->value.w_long = 0;
        ++*i;
        return 1;
    }
    return 0;
}

// The word being read: the caller's buffer while it fits, then a string
// of its own, so that a word longer than the buffer is read whole.
class Word {
public:
    explicit Word(char *fixed) : fixed_(fixed) {}
    void put(char c) {
        if (!spilled_) {
            if (len_ < kWordMax) {
                fixed_[len_++] = c;
                return;
            }
            big_.assign(fixed_, static_cast<size_t>(len_));
            spilled_ = true;
        }
        big_ += c;
        ++len_;
    }
    long size() const { return len_; }
    char *data() { return spilled_ ? big_.data() : fixed_; }
    // Moves the characters from `at` on one place up and puts c at `at`.
    void insert(long at, char c) {
        put(c);
        char *d = data();
        std::memmove(d + at + 1, d + at, static_cast<size_t>(len_ - 1 - at));
        d[at] = c;
    }
    const char *finish() {
        if (spilled_) return big_.c_str();
        fixed_[len_] = '\0';
        return fixed_;
    }

private:
    char *fixed_;
    long len_ = 0;
    bool spilled_ = false;
    std::string big_;
};

bool args_ok(char *word, char **text, t_atom_long *n, t_atom *ap) {
    return word && text && *text && n && ap && *n >= 0;
}

long read_new(char *word, char **text, t_atom_long *n, t_atom_long e, t_atom *ap, long flags) {
    if (!args_ok(word, text, n, ap)) return 0;
    const char *t = *text;
    t_atom_long i = *n;
    int s = start_atom(t, &i, e, flags, ap);
    *n = i;
    if (s != 0) return s > 0 ? 1 : 0;
    bool dollar = t[i] == '$';
    Word w(word);
    bool inquote = false, quoted = false;
    while (i < e) {
        char c = t[i];
        if (c == '\\') {
            ++i;
            if (i < e) w.put(t[i++]);
            continue;
        }
        if (c == '"') {
            ++i;
            if (inquote) quoted = true;
            inquote = !inquote;
            continue;
        }
        if (!inquote && (separates(c, flags) || is_white(static_cast<unsigned char>(c)))) break;
        w.put(c);
        ++i;
    }
    const long len = w.size();
    const char *text_of_word = w.finish();
    *n = i;
    if (quoted) {
        ap->type = AT_SYM;
        ap->value.w_sym = gensym(text_of_word);
        return 1;
    }
    if (len == 0) return 0;
    classify(text_of_word, dollar, ap);
    return 1;
}

long read_old(char *word, char **text, t_atom_long *n, t_atom_long e, t_atom *ap) {
    if (!args_ok(word, text, n, ap)) return 0;
    const char *t = *text;
    t_atom_long i = *n;
    int s = start_atom(t, &i, e, 0, ap);
    *n = i;
    if (s != 0) return s > 0 ? 1 : 0;
    bool dollar = t[i] == '$';
    Word w(word);
    bool inquote = false, white = false, kept = false, stopped = false;
    long qstart = 0;
    t_atom_long qopen = -1;  // text index of the open stretch's quote
    while (i < e) {
        char c = t[i];
        if (separates(c, 0)) {
            stopped = true;
            break;
        }
        if (c == '\\') {
            ++i;
            if (i < e) w.put(t[i++]);
            continue;
        }
        if (c == '"') {
            ++i;
            if (!inquote) {
                inquote = true;
                white = false;
                qstart = w.size();
                qopen = i - 1;
            } else {
                inquote = false;
                // A stretch without white space keeps its quotes.
                if (!white) {
                    w.insert(qstart, '"');
                    w.put('"');
                    kept = true;
                }
            }
            continue;
        }
        bool blank = is_white(static_cast<unsigned char>(c));
        if (!inquote && blank) break;
        if (blank) white = true;
        w.put(c);
        ++i;
    }
    if (stopped && inquote && qopen == i - 1 && !kept) w.put(' ');
    const long len = w.size();
    const char *text_of_word = w.finish();
    *n = i;
    if (len == 0) return 0;
    classify(text_of_word, dollar, ap);
    return 1;
}

// Appends text with a backslash before each character that would
// otherwise end or change the word, stopping before the total passes
// limit (the exported helpers fill fixed buffers; the writer has none).
// Returns whether anything needed escaping.
bool escape_into(std::string &out, const char *in, long flags, bool white = false, long limit = kWordMax) {
    bool any = false;
    for (const char *p = in; *p; ++p) {
        char c = *p;
        bool special = c == '"' || c == '\\' || separates(c, flags) ||
                       (white && is_white(static_cast<unsigned char>(c)));
        long need = special ? 2 : 1;
        if (static_cast<long>(out.size()) + need > limit) break;
        if (special) {
            out += '\\';
            any = true;
        }
        out += c;
    }
    return any;
}

// White space that the reader would split a word at, or a text that would
// read back as a number ("0x..." included).
bool must_quote(const char *s) {
    for (const char *p = s; *p; ++p)
        if (is_white(static_cast<unsigned char>(*p))) return true;
    if (looks_hex(s)) return true;
    const char *p = s[0] == '-' ? s + 1 : s;
    long dots = 0, digits = 0;
    for (; *p; ++p) {
        if (*p == '.')
            ++dots;
        else if (is_digit_char(*p))
            ++digits;
        else
            return false;
    }
    return digits > 0 && dots <= 1;
}

const char *symbol_name(const t_symbol *s) { return s && s->name ? s->name : ""; }

constexpr long kNoLimit = LONG_MAX;

// The escaped text of in, within limit characters; false (and out empty)
// when it needs no escape.
bool slash_string(std::string &out, const char *in, long flags, long limit) {
    out.clear();
    if (!in) return false;
    if (in[0] == '$' && is_digit_char(in[1])) {
        // The backslash keeps the reader from taking a dollar argument
        // ("$0" included, which it reads as one too); the rest is escaped
        // too, so a ';' after it cannot split the word.
        out += '\\';
        out += '$';
        escape_into(out, in + 1, flags, false, limit);
        return true;
    }
    bool special = false;
    for (const char *p = in; *p && !special; ++p) special = *p == '"' || *p == '\\' || separates(*p, flags);
    if (!special) return false;
    escape_into(out, in, flags, false, limit);
    return true;
}

// Wraps s in double quotes when it would otherwise read back as a number
// or holds a blank, keeping at most limit characters; true when it quoted.
bool requote_string(std::string &s, long limit) {
    if (!must_quote(s.c_str())) return false;
    std::string q = "\"";
    const size_t inside = static_cast<size_t>(limit == kNoLimit ? kNoLimit : limit - 2);
    for (const char *p = s.c_str(); *p; ++p) {
        if (*p == '\\') {
            char next = p[1];
            if (next == '"' || next == '\\') {
                // An escape pair is kept whole or not at all: a lone
                // backslash before the closing quote would swallow it.
                if (q.size() - 1 + 2 > inside) break;
                q += '\\';
                q += next;
                ++p;
            }
            continue;
        }
        if (q.size() - 1 + 1 > inside) break;
        q += *p;
    }
    q += '"';
    s.swap(q);
    return true;
}

void append_float_buffer(std::string &out, double v) {
    // "%f" of the largest double is 316 characters.
    char num[400];
    std::snprintf(num, sizeof num, "%f", v);
    t_atom_long whole = 0;
    if (std::isfinite(v)) {
        double tr = std::trunc(v);
        whole = tr >= 9.2e18 ? INT64_MAX : tr <= -9.2e18 ? INT64_MIN : static_cast<t_atom_long>(tr);
    }
    eatzeros(num, whole);
    out += num;
}

void append_symbol_buffer(std::string &out, const t_symbol *sym, long flags) {
    const char *name = symbol_name(sym);
    if (!*name) {
        // An empty symbol must still be an item, or it vanishes on reading.
        out += "\"\"";
        return;
    }
    bool plain = name[0] != '$' && !must_quote(name);
    for (const char *p = name; *p && plain; ++p) plain = !(*p == '"' || *p == '\\' || separates(*p, flags));
    if (plain) {
        out += name;
        return;
    }
    std::string word;
    if (!slash_string(word, name, flags, kNoLimit)) word = name;
    requote_string(word, kNoLimit);
    out += word;
}

void append_item(std::string &out, const t_atom &a, long flags) {
    char num[64];
    switch (a.type) {
    case AT_LONG:
        std::snprintf(num, sizeof num, "%lld", static_cast<long long>(a.value.w_long));
        out += num;
        return;
    case AT_FLOAT:
        append_float_buffer(out, a.value.w_float);
        return;
    case AT_SYM:
        append_symbol_buffer(out, a.value.w_sym, flags);
        return;
    case AT_OBJ:
        out += '(';
        out += msgtext_valid_object(a.value.w_obj) ? symbol_name(object_classname(a.value.w_obj)) : "?";
        out += ')';
        return;
    case AT_SEMI:
        out += ";\r";
        return;
    case AT_COMMA:
        out += ',';
        return;
    case AT_DOLLAR:
        std::snprintf(num, sizeof num, "$%lld", static_cast<long long>(a.value.w_long));
        out += num;
        return;
    case AT_DOLLSYM: {
        // Never quoted, so its white space is escaped instead: the reader
        // would split the word there.
        out += '$';
        std::string esc;
        escape_into(esc, symbol_name(a.value.w_sym), flags, true, kNoLimit);
        out += esc;
        return;
    }
    default:
        out += "???";
        return;
    }
}

// ---- the atom-text writer

void append_symbol_display(std::string &out, const char *text, long flags, bool dollar) {
    bool quote = (flags & KIVO_GETTEXT_QUOTE) || (!(flags & KIVO_GETTEXT_PLAIN) && std::strchr(text, ' '));
    if (quote) {
        out += dollar ? "\"$" : "\"";
        for (const char *p = text; *p; ++p) {
            if (*p == '"' || *p == '\\') out += '\\';
            out += *p;
        }
        out += '"';
        return;
    }
    if (dollar) out += '$';
    if (flags & KIVO_GETTEXT_PLAIN) {
        out += text;
        return;
    }
    for (const char *p = text; *p; ++p) {
        if (std::strchr("\"\\,;$", *p)) out += '\\';
        out += *p;
    }
}

void append_object_display(std::string &out, t_object *x) {
    if (!msgtext_valid_object(x)) {
        out += "<nogood_object>";
        return;
    }
    static t_symbol *const getvaluetext = gensym("getvaluetext");
    if (my_object_getmethod(x, getvaluetext)) {
        long size = 0;
        char *text = nullptr;
        object_method(x, getvaluetext, &size, &text);
        if (size && text) {
            out += text;
            sysmem_freeptr(text);
            return;
        }
        if (text) sysmem_freeptr(text);
    }
    out += symbol_name(object_classname(x));
}

void append_display(std::string &out, const t_atom &a, long flags) {
    char buf[400];
    switch (a.type) {
    case AT_LONG:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.value.w_long));
        out += buf;
        return;
    case AT_DOLLAR:
        std::snprintf(buf, sizeof buf, "$%lld", static_cast<long long>(a.value.w_long));
        out += buf;
        return;
    case AT_FLOAT:
        // High resolution stays in fixed notation so the text reads back
        // as a float: "%g" could give "2" or "1e+20".
        if (flags & KIVO_GETTEXT_TWODIGITS)
            std::snprintf(buf, sizeof buf, "%.2f", a.value.w_float);
        else if (flags & KIVO_GETTEXT_HIRES)
            std::snprintf(buf, sizeof buf, "%.17f", a.value.w_float);
        else
            std::snprintf(buf, sizeof buf, "%f", a.value.w_float);
        if (!(flags & KIVO_GETTEXT_KEEPZEROS)) truncate_zeros(buf);
        out += buf;
        return;
    case AT_SYM:
    case AT_DOLLSYM:
        if (!a.value.w_sym || !a.value.w_sym->name) {
            out += "<unknown>";
            return;
        }
        append_symbol_display(out, a.value.w_sym->name, flags, a.type == AT_DOLLSYM);
        return;
    case AT_OBJ:
        append_object_display(out, a.value.w_obj);
        return;
    case AT_SEMI:
        out += ';';
        return;
    case AT_COMMA:
        out += ',';
        return;
    default:
        out += "<unknown>";
        return;
    }
}

} // namespace

// ---- the reader

long readatom_new_flags(char *word, char **text, t_atom_long *n, t_atom_long e, t_atom *ap, long flags) {
    return read_new(word, text, n, e, ap, flags);
}

long readatom_old(char *word, char **text, t_atom_long *n, t_atom_long e, t_atom *ap) {
    return read_old(word, text, n, e, ap);
}

long readatom_flags(char *word, char **text, t_atom_long *n, t_atom_long e, t_atom *ap, long flags) {
    return g_oldreader ? read_old(word, text, n, e, ap) : read_new(word, text, n, e, ap, flags);
}

long readatom(char *word, char **text, t_atom_long *n, t_atom_long e, t_atom *ap) {
    return readatom_flags(word, text, n, e, ap, 0);
}

long cmdlex_setoldreadatom(long on) {
    long was = g_oldreader;
    g_oldreader = on ? 1 : 0;
    return was;
}

// ---- escapes and quoting

long slash_flags(char *out, const char *in, long flags) {
    if (!out) return 0;
    out[0] = '\0';
    std::string s;
    if (!slash_string(s, in, flags, kWordMax)) return 0;
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return 1;
}

long slash(char *out, const char *in) { return slash_flags(out, in, 0); }

void unslash(t_symbol **s) {
    if (!s || !*s || !(*s)->name || !std::strchr((*s)->name, '\\')) return;
    std::string r;
    for (const char *p = (*s)->name; *p; ++p) {
        if (*p == '\\') {
            if (!*++p) break;
        }
        r += *p;
    }
    *s = gensym(r.c_str());
}

long requote(char *s) {
    if (!s) return 0;
    std::string q = s;
    if (!requote_string(q, kWordMax)) return 0;
    std::memcpy(s, q.data(), q.size());
    s[q.size()] = '\0';
    return 1;
}

// ---- float text

long correctfloat(char *f) {
    if (!f || std::strlen(f) < 4) return 0;
    if (f[1] == '9' && f[2] == '9') {
        if (f[0] == '9') return 1;
        f[0] = static_cast<char>(f[0] + 1);
        f[1] = '\0';
    } else if (f[2] == '9' && (f[3] == '8' || f[3] == '9')) {
        f[1] = static_cast<char>(f[1] + 1);
        f[2] = '\0';
    } else if (f[2] == '0' && f[3] == '0') {
        if (f[1] != '0')
            f[2] = '\0';
        else
            f[f[0] != '0' ? 1 : 0] = '\0';
    } else if (f[1] == '0' && f[2] == '0') {
        f[f[0] != '0' ? 1 : 0] = '\0';
    }
    return 0;
}

void incrementintegerpart(char *s, long dir) {
    if (!s) return;
    // Read as 64 bits: integer parts past 32 bits would otherwise wrap.
    long long v = std::strtoll(s, nullptr, 10);
    if (dir > 0 && v < INT64_MAX)
        ++v;
    else if (dir < 0 && v > INT64_MIN)
        --v;
    // The result is never longer than the text it replaces, which holds a
    // point and five fraction digits.
    std::snprintf(s, std::strlen(s) + 1, "%lld.", v);
}

void eatzeros(char *s, t_atom_long whole) {
    if (!s) return;
    char *point = std::strchr(s, '.');
    if (!point) return;
    char *end = s + std::strlen(s);
    while (end > point + 1 && end[-1] == '0') *--end = '\0';
    long fraction = static_cast<long>(end - point - 1);
    if (g_kivo_floatcorrect && (whole >= 2 || whole <= -2) && fraction >= 5 && point > s) {
        if (correctfloat(point + 1)) incrementintegerpart(s, whole > 0 ? 1 : -1);
    }
}

// ---- the writers

long msgtext_totext(long ac, const t_atom *av, t_handle h, t_ptr_size *size, long flags) {
    if (size) *size = 0;
    if (!h) return 1;
    std::string out;
    bool ok = ac >= 0 && (ac == 0 || av);
    try {
        for (long i = 0; ok && i < ac; ++i) {
            short type = av[i].type;
            if (i > 0 && type != AT_SEMI && type != AT_COMMA && av[i - 1].type != AT_SEMI) out += ' ';
            append_item(out, av[i], flags);
        }
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    unsigned char locked = sysmem_lockhandle(h, 0);
    if (ok && sysmem_resizehandle(h, out.size()) == 0) {
        if (!out.empty()) std::memcpy(*h, out.data(), out.size());
        if (size) *size = out.size();
    } else {
        sysmem_resizehandle(h, 1);
        ok = false;
    }
    if (locked) sysmem_lockhandle(h, 1);
    return ok ? 0 : 1;
}

t_kivo_err atom_gettext(long ac, const t_atom *av, long *textsize, char **text, long flags) {
    if (!textsize || !text) return KIVO_ERR_GENERIC;
    bool caller_buffer = *text && *textsize > 0;
    if (ac < 0 || (ac > 0 && !av)) return KIVO_ERR_GENERIC;
    std::string out;
    try {
        const char *sep = (flags & KIVO_GETTEXT_COMMAS) ? ", " : " ";
        for (long i = 0; i < ac; ++i) {
            append_display(out, av[i], flags);
            if (i + 1 < ac && av[i + 1].type != AT_COMMA) out += sep;
        }
    } catch (const std::bad_alloc &) {
        return KIVO_ERR_GENERIC;
    }
    if (caller_buffer) {
        strncpy_zero(*text, out.c_str(), *textsize);
        return KIVO_ERR_NONE;
    }
    if (ac == 0) {
        *text = sysmem_newptr(1);
        if (*text) (*text)[0] = '\0';
        *textsize = 0;
        return KIVO_ERR_NONE;
    }
    *text = sysmem_newptr(out.size() + 1);
    if (!*text) return KIVO_ERR_NONE;
    std::memcpy(*text, out.c_str(), out.size() + 1);
    *textsize = static_cast<long>(out.size() + 1);
    return KIVO_ERR_NONE;
}
