/*
 * The "jsonwriter" class and the dictionary files built on it.
 *
 *   - output is a handle holding length bytes of text and a NUL after them:
 *     output size > length always, so the text can be handed over as is.
 *   - Nested values are walked with an explicit stack, never by recursion,
 *     so nesting depth is bounded by memory, not by the thread's stack.
 *   - The output is always JSON in valid UTF-8 that reads back to the same
 *     values: a float reads back as the same double, control characters
 *     are escaped, ill-formed UTF-8 becomes U+FFFD (with one warning per
 *     write), and C0 80, the reader's form of "\u0000", becomes \u0000.
 *   - The layout (tabs, " : ", one-line arrays, the line breaks around
 *     nested objects) is that of every saved file: change no byte of it.
 *     Levels deeper than kMaxIndent are written without indentation: every
 *     level costs two indented lines, so indenting them let a small file
 *     grow a thousandfold on save.
 *   - Nothing deeper than DICTIONARY_MAX_DEPTH is written: such a value
 *     becomes null (with one error per write), so that whatever is
 *     written reads back.
 *   - One thread at a time; the writer takes no lock of its own.
 */
#include <array>
#include <cerrno>
#include <sys/stat.h>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "kernel/obex_internal.h"
#include "kivo/atomarray.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dictionary.h"
#include "kivo/dispatch.h"
#include "kivo/json.h"
#include "kivo/obex.h"
#include "kivo/path.h"
#include "kivo/post.h"
#include "kivo/stringobj.h"
#include "kivo/sysmem.h"
#include "runtime/dictionary_internal.h"
#include "runtime/utf8_internal.h"

using kivo::obex::as_method;

namespace {

t_class *s_jsonwriter_class = nullptr;

constexpr long kMaxIndent = 64;

const char s_tabs[kMaxIndent + 1] = {
#define T8 '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'
#define T64 T8, T8, T8, T8, T8, T8, T8, T8
    T64
#undef T64
#undef T8
};

// The object: the public record, then the size of the output handle as
// last seen, so that appends need not ask the memory layer every time. Only
// this file resizes the handle, and it updates the size when it does.
struct WriterImpl {
    t_jsonwriter pub;
    t_ptr_size capacity;
};

t_ptr_size &capacity_of(t_jsonwriter *x) { return reinterpret_cast<WriterImpl *>(x)->capacity; }

// The text of one write, appended straight into the output handle. The
// writer's length and the NUL after the text are brought up to date when
// the write ends (done), so every append is a bounds check and a copy.
// When the handle cannot grow, the text written so far is kept and the
// rest of the write is dropped: the old handle stays valid (the memory
// layer keeps it when it cannot resize).
class JsonOut {
public:
    explicit JsonOut(t_jsonwriter *x)
        : x_(x), base_(x->output ? *x->output : nullptr), len_(static_cast<size_t>(x->length)),
          cap_(x->output ? capacity_of(x) : 0) {}
    JsonOut(const JsonOut &) = delete;
    JsonOut &operator=(const JsonOut &) = delete;

    // Room for n more bytes and the NUL.
    bool room(size_t n) { return len_ + n < cap_ || grow(n); }
    void put(const char *s, size_t n) {
        if (room(n)) {
            std::memcpy(base_ + len_, s, n);
            len_ += n;
        }
    }
    template <size_t N> void lit(const char (&s)[N]) { put(s, N - 1); }
    void byte(char c) {
        if (room(1)) base_[len_++] = c;
    }
    // Up to n bytes written at the cursor directly; advance() says how many.
    char *reserve(size_t n) { return room(n) ? base_ + len_ : nullptr; }
    void advance(size_t n) { len_ += n; }
    void done() {
        if (!base_) return;
        base_[len_] = '\0';
        x_->length = static_cast<long>(len_);
        capacity_of(x_) = cap_;
    }

    // Text that had to be changed to be valid UTF-8 (see put_text).
    bool replaced = false;
    // A value nested too deep was written as null.
    bool toodeep = false;

private:
    bool grow(size_t n) {
        if (!base_ || full_) return false;
        const size_t need = len_ + n + 1;
        const bool grown = sysmem_resizehandle(x_->output, static_cast<t_ptr_size>(need * 2)) == 0;
        cap_ = sysmem_handlesize(x_->output);
        base_ = *x_->output;
        if (!grown || cap_ < need) {
            full_ = true;
            return false;
        }
        return true;
    }

    t_jsonwriter *x_;
    char *base_;
    size_t len_;
    size_t cap_;
    bool full_ = false;
};

void indent(JsonOut &o, long depth) {
    if (depth > 0 && depth <= kMaxIndent) o.put(s_tabs, static_cast<size_t>(depth));
}

// How each byte of a text is written: copied, the end of the text, escaped
// (JSON allows no raw control characters), or the lead of a multi-byte
// sequence that must be checked.
enum : unsigned char { B_COPY, B_END, B_ESCAPE, B_MULTI };

constexpr std::array<unsigned char, 256> make_byte_kinds() {
    std::array<unsigned char, 256> k{};
    for (int b = 1; b < 0x20; b++) k[b] = B_ESCAPE;
    k[0] = B_END;
    k['"'] = k['\\'] = B_ESCAPE;
    for (int b = 0x80; b < 0x100; b++) k[b] = B_MULTI;
    return k;
}
constexpr std::array<unsigned char, 256> kByteKind = make_byte_kinds();

// The first byte at or after p that is not plain ASCII needing nothing (a
// control byte, quote, backslash, a byte of 0x80 or above), looked at a
// word at a time; stops short of the last word, which the caller's byte
// loop finishes.
inline const unsigned char *skip_plain(const unsigned char *p, const unsigned char *end) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        const uint64_t quote = w ^ (ones * '"');
        const uint64_t slash = w ^ (ones * '\\');
        // A byte below 0x20, equal to a quote or backslash, or with its high
        // bit set marks its word (the usual zero-byte tests, exact here
        // because bytes with the high bit are caught by w itself).
        const uint64_t hit = ((w - ones * 0x20) | (quote - ones) | (slash - ones) | w) & highs;
        if (hit) break;
        p += 8;
    }
    return p;
}

// The text, escaped, without the quotes. Runs of bytes that need nothing go
// out in one piece. Control characters are escaped, ill-formed UTF-8
// becomes U+FFFD, and the pair C0 80 (how the reader keeps a "\u0000"
// inside a C string) is written back as \u0000.
void put_text(JsonOut &o, const char *s) {
    if (!s) return;
    static const char kHex[] = "0123456789abcdef";
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    // The length is known first so that plain bytes can be looked at eight
    // at a time without reading past the text's end.
    const unsigned char *const end = p + std::strlen(s);
    for (;;) {
        const unsigned char *run = p;
        size_t bad = 0;
        for (;;) {
            p = skip_plain(p, end);
            while (kByteKind[*p] == B_COPY) p++;
            if (kByteKind[*p] != B_MULTI) break;
            const size_t n = kivo::utf8::sequence(p, &bad);
            if (!n) break;
            p += n;
        }
        if (p > run) o.put(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
        const unsigned char c = *p;
        switch (kByteKind[c]) {
        case B_END: return;
        case B_ESCAPE:
            switch (c) {
            case '\b': o.lit("\\b"); break;
            case '\t': o.lit("\\t"); break;
            case '\n': o.lit("\\n"); break;
            case '\r': o.lit("\\r"); break;
            case '"': o.lit("\\\""); break;
            case '\\': o.lit("\\\\"); break;
            default: {
                const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                o.put(u, sizeof u);
                break;
            }
            }
            p++;
            break;
        default: // B_MULTI, ill-formed
            if (c == 0xC0 && p[1] == 0x80) {
                o.lit("\\u0000");
                p += 2;
            } else {
                o.lit("\xEF\xBF\xBD");
                o.replaced = true;
                p += bad;
            }
            break;
        }
    }
}

void put_string(JsonOut &o, const char *s) {
    o.byte('"');
    put_text(o, s);
    o.byte('"');
}

// Writes v in the six-decimal form (trailing zeros after the point removed,
// one digit kept) whenever that form reads back as v, so the files of
// earlier versions are reproduced byte for byte; otherwise the shortest
// text that reads back as v. Six decimals alone would save 1e-7 as 0.0.
//
// Most values of a patcher (coordinates, sizes, settings) have few decimals
// and a magnitude below 2^32: for them the six-decimal text is made from
// the integer m = v * 10^6. When m / 10^6 (one correctly rounded division)
// gives v back, the text of m reads back as v; and below 2^32 the spacing
// of doubles is under 10^-6, so v lies within 5 * 10^-7 of m / 10^6 and m
// is the rounding the six-decimal form would print. Anything else takes
// the general path.
bool put_float_simple(JsonOut &o, double v) {
    const double a = std::fabs(v);
    if (!(a < 4294967296.0)) return false;
    const long long m = std::llround(a * 1e6);
    if (static_cast<double>(m) / 1e6 != a) return false;
    char *at = o.reserve(24);
    if (!at) return true; // nothing more is written once the output is full
    char *p = at;
    if (std::signbit(v)) *p++ = '-';
    const long long whole = m / 1000000;
    long long frac = m % 1000000;
    auto [end, ec] = std::to_chars(p, p + 12, whole);
    (void)ec; // below 2^32: ten digits at most
    p = end;
    *p++ = '.';
    if (frac == 0) {
        *p++ = '0';
    } else {
        char d[6];
        for (int i = 5; i >= 0; --i) {
            d[i] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        int n = 6;
        while (d[n - 1] == '0') n--;
        std::memcpy(p, d, static_cast<size_t>(n));
        p += n;
    }
    o.advance(static_cast<size_t>(p - at));
    return true;
}

void put_float(JsonOut &o, double v) {
    if (put_float_simple(o, v)) return;
    char buf[400]; // holds "%f" of any finite double (at most 317 bytes)
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    size_t n = ec == std::errc{} ? static_cast<size_t>(end - buf) : sizeof buf;
    if (n <= 63) {
        while (n > 2 && buf[n - 1] == '0' && buf[n - 2] != '.') n--;
        double back = 0.0;
        auto r = std::from_chars(buf, buf + n, back);
        if (r.ec == std::errc{} && back == v) {
            o.put(buf, n);
            return;
        }
    }
    // Very large values (whose six-decimal text would not fit the 64-byte
    // area of earlier versions) and values that need more digits.
    auto [e2, ec2] = std::to_chars(buf, buf + sizeof buf, v);
    n = ec2 == std::errc{} ? static_cast<size_t>(e2 - buf) : 0;
    if (n == 0) {
        o.lit("0.0");
        return;
    }
    o.put(buf, n);
    // A text without point or exponent would read back as an integer.
    if (!std::memchr(buf, '.', n) && !std::memchr(buf, 'e', n)) o.lit(".0");
}

void put_long(JsonOut &o, long long v) {
    if (char *at = o.reserve(20)) {
        auto [end, ec] = std::to_chars(at, at + 20, v);
        (void)ec; // 20 bytes hold any long long
        o.advance(static_cast<size_t>(end - at));
    }
}

// A string is told apart here too, so that each value's class is looked up
// once: that lookup is a read of memory the walk has not touched before.
enum class JsonKind { scalar, dictionary, array, string };

JsonKind kind_of(const t_atom *a) {
    if (a->type != AT_OBJ || !a->value.w_obj) return JsonKind::scalar;
    const t_symbol *name = object_classname(a->value.w_obj);
    if (name == _sym(string)) return JsonKind::string;
    if (name == _sym(dictionary)) return JsonKind::dictionary;
    if (name == _sym(atomarray)) return JsonKind::array;
    return JsonKind::scalar;
}

// Writes any value that holds no nested dictionary or array.
long put_scalar(JsonOut &o, const t_atom *a) {
    switch (a->type) {
    case AT_NOTHING: o.lit("null"); return 0;
    case AT_LONG: put_long(o, a->value.w_long); return 0;
    case AT_FLOAT: {
        const double v = a->value.w_float;
        if (!std::isfinite(v)) {
            // "0." alone would not be a JSON number.
            o.lit("0.0");
            object_warn(nullptr, "detected out-of-range float value (inf or nan) when writing JSON file, replacing with 0");
            return 0;
        }
        put_float(o, v);
        return 0;
    }
    case AT_SYM: {
        const t_symbol *s = a->value.w_sym;
        if (!s) {
            o.lit("\"\"");
            return 0;
        }
        const char *name = s->name;
        if (name && name[0] && !name[1]) {
            // Read back as text, not as the message atoms these would be.
            switch (name[0]) {
            case '$': o.lit("\"\\u0024\""); return 0;
            case ',': o.lit("\"\\u002c\""); return 0;
            case ';': o.lit("\"\\u003b\""); return 0;
            default: break;
            }
        }
        if (name && name[0] == '$' && name[1] >= '1' && name[1] <= '9' && !(name[2] >= '1' && name[2] <= '9')) {
            // The reader takes an unescaped "$1" or "$1-x" for an argument;
            // an escaped character anywhere makes the string plain text.
            o.lit("\"\\u0024");
            put_text(o, name + 1);
            o.byte('"');
            return 0;
        }
        put_string(o, name);
        return 0;
    }
    case AT_OBJ: {
        t_object *obj = a->value.w_obj;
        if (atomisstring(a)) {
            put_string(o, string_getptr(reinterpret_cast<t_string *>(obj)));
            return 0;
        }
        t_symbol *cls = obj ? object_classname(obj) : nullptr;
        put_string(o, cls ? cls->name : nullptr);
        return -1;
    }
    case AT_SEMI: o.lit("\";\""); return -1;
    case AT_COMMA: o.lit("\",\""); return -1;
    case AT_DOLLAR: {
        o.lit("\"$");
        put_long(o, a->value.w_long);
        o.byte('"');
        return -1;
    }
    case AT_DOLLSYM: {
        const t_symbol *s = a->value.w_sym;
        if (!s) {
            o.lit("\"\"");
            return -1;
        }
        o.lit("\"$");
        put_text(o, s->name);
        o.byte('"');
        return -1;
    }
    default:
        o.lit("null");
        object_error(nullptr, "jsonwriter_writeatom: unsupported atom type: %d", static_cast<int>(a->type));
        return -1;
    }
}

// How nesting is walked: each open dictionary or array is a frame. A
// dictionary's entries are copied (key and value atom, objects borrowed)
// under the dictionary's own locking when its frame opens; an array's
// elements are copied the same way, an atom array's from its block and any
// other object's through "getsize"/"getindex", so any object answering
// those can be written. The frames live on the heap, so 100,000 levels
// cost memory, not stack.
struct JsonEntry {
    t_symbol *key; // null in an array
    t_atom value;
};

struct Frame {
    JsonKind kind;
    size_t first;          // where its entries start in Walk::entries
    size_t size;           // entries or elements
    size_t index = 0;      // the next one to write
    long saved_first = 0;  // dictionaries: the parent's first-entry flag
};

// The keys of a document are few and written many times: a key met again
// is written from what was learnt the first time (its length, and that
// it needs no escaping), straight into the output with its quotes and the
// " : " after it.
struct KeySlot {
    const t_symbol *sym = nullptr;
    size_t len = 0;
};

struct Walk {
    std::vector<Frame> frames;
    std::vector<JsonEntry> entries;
    KeySlot keys[256];
};

bool plain_ascii(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (kByteKind[static_cast<unsigned char>(s[i])] != B_COPY) return false;
    return true;
}

void put_key(JsonOut &o, Walk &w, const t_symbol *key) {
    const char *name = key ? key->name : nullptr;
    if (!name) {
        o.lit("\"\" : ");
        return;
    }
    KeySlot &slot = w.keys[(reinterpret_cast<uintptr_t>(key) >> 4) & 255];
    if (slot.sym != key) {
        const size_t n = std::strlen(name);
        if (!plain_ascii(name, n)) {
            put_string(o, name);
            o.lit(" : ");
            return;
        }
        slot.sym = key;
        slot.len = n;
    }
    if (char *at = o.reserve(slot.len + 5)) {
        at[0] = '"';
        std::memcpy(at + 1, name, slot.len);
        std::memcpy(at + 1 + slot.len, "\" : ", 4);
        o.advance(slot.len + 5);
    }
}

// Copies the dictionary's entries in key order, taking its lock once
// rather than once per entry.
void collect_entries(Walk &w, t_dictionary *d) {
    dictionary_snapshot(d, [](void *ctx, t_symbol *key, const t_atom *value) {
        // The values' objects are read soon after: ask for them now, so
        // that their loads overlap instead of waiting one after another.
        if (value->type == AT_OBJ && value->value.w_obj) {
            // A dictionary's first entries sit in the lines after its record.
            const char *o = reinterpret_cast<const char *>(value->value.w_obj);
            __builtin_prefetch(o);
            __builtin_prefetch(o + 128);
            __builtin_prefetch(o + 192);
        }
        static_cast<Walk *>(ctx)->entries.push_back(JsonEntry{key, *value});
    }, &w);
}

void collect_elements(Walk &w, t_object *obj) {
    if (object_classname_compare(obj, _sym(atomarray))) {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(obj), &ac, &av);
        for (long i = 0; i < ac; i++) {
            if (av[i].type == AT_OBJ && av[i].value.w_obj) __builtin_prefetch(av[i].value.w_obj);
            w.entries.push_back(JsonEntry{nullptr, av[i]});
        }
        return;
    }
    const auto size = static_cast<t_atom_long>(reinterpret_cast<intptr_t>(object_method(obj, gensym("getsize"))));
    t_symbol *getindex = gensym("getindex");
    for (t_atom_long i = 0; i < size; i++) {
        JsonEntry e{nullptr, {}};
        e.value.type = AT_NOTHING;
        e.value.value.w_long = 0;
        object_method(obj, getindex, reinterpret_cast<void *>(static_cast<intptr_t>(i)), &e.value);
        w.entries.push_back(e);
    }
}

void open_frame(JsonOut &o, t_jsonwriter *x, Walk &w, JsonKind kind, t_object *obj) {
    Frame f;
    f.kind = kind;
    f.first = w.entries.size();
    if (kind == JsonKind::dictionary) {
        indent(o, x->depth);
        o.lit("{\n");
        x->depth++;
        f.saved_first = x->firstentry;
        x->firstentry = 0;
        collect_entries(w, reinterpret_cast<t_dictionary *>(obj));
    } else {
        collect_elements(w, obj);
        o.lit("[ ");
        x->depth++;
    }
    f.size = w.entries.size() - f.first;
    w.frames.push_back(f);
}

void close_frame(JsonOut &o, t_jsonwriter *x, Walk &w) {
    const Frame &f = w.frames.back();
    if (f.kind == JsonKind::dictionary) {
        x->firstentry = f.saved_first;
        x->depth--;
        o.byte('\n');
        indent(o, x->depth);
        o.lit("}\n");
    } else {
        x->depth--;
        o.lit(" ]");
    }
    w.entries.resize(f.first);
    w.frames.pop_back();
}

// Writes a dictionary or array, nested values included.
void json_write_tree(JsonOut &o, t_jsonwriter *x, JsonKind k, t_object *obj) {
    Walk w;
    open_frame(o, x, w, k, obj);
    while (!w.frames.empty()) {
        Frame &f = w.frames.back();
        if (f.index >= f.size) {
            close_frame(o, x, w);
            continue;
        }
        const JsonEntry e = w.entries[f.first + f.index];
        if (f.kind == JsonKind::dictionary) {
            if (x->firstentry) o.lit(",\n");
            x->firstentry = 1;
            indent(o, x->depth);
            put_key(o, w, e.key);
        } else if (f.index > 0) {
            o.lit(", ");
        }
        f.index++;
        // f is not used after this point: opening a frame may move it.
        const JsonKind vk = kind_of(&e.value);
        if (vk == JsonKind::string) {
            put_string(o, string_getptr(reinterpret_cast<t_string *>(e.value.value.w_obj)));
        } else if (vk == JsonKind::scalar) {
            put_scalar(o, &e.value);
        } else if (x->depth >= DICTIONARY_MAX_DEPTH) {
            o.lit("null");
            o.toodeep = true;
        } else {
            open_frame(o, x, w, vk, e.value.value.w_obj);
        }
    }
}

// Ends a write: the text is brought up to date, and text that had to be
// changed is reported once for the whole write.
void finish(JsonOut &o) {
    o.done();
    if (o.replaced) object_warn(nullptr, "detected invalid UTF-8 when writing JSON file, replacing with U+FFFD");
    if (o.toodeep)
        object_error(nullptr, "dictionary nested more than %d levels deep: the deeper values are written as null",
                     DICTIONARY_MAX_DEPTH);
}

t_kivo_err read_dictionary_file(const char *filename, short path, t_dictionary **d, char *why, size_t size,
                                bool *parsed);

} // namespace

extern "C" {

void jsonwriter_initclass(void) {
    if (s_jsonwriter_class) return;
    t_class *c = class_new("jsonwriter", as_method(jsonwriter_new), as_method(jsonwriter_free),
                           sizeof(WriterImpl), nullptr, AT_CANT, 0);
    if (!c) return;
    kivo::obex::class_addmethods_cant(c, {
        {as_method(jsonwriter_writedictionary), "writedictionary"},
        {as_method(jsonwriter_writeatomarray), "writeatomarray"},
        {as_method(jsonwriter_writeatom), "writeatom"},
        {as_method(jsonwriter_getoutput), "getoutput"},
        {as_method(jsonwriter_detachoutput), "detachoutput"},
    });
    class_register(_sym(nobox), c);
    s_jsonwriter_class = c;
}

t_jsonwriter *jsonwriter_new(void) {
    if (!s_jsonwriter_class) jsonwriter_initclass();
    if (!s_jsonwriter_class) return nullptr;
    auto *x = static_cast<t_jsonwriter *>(object_alloc(s_jsonwriter_class));
    if (!x) return nullptr;
    x->depth = 0;
    x->length = 0;
    x->firstentry = 0;
    x->detached = 0;
    x->output = sysmem_newhandle(1);
    if (!x->output) {
        object_free(x);
        return nullptr;
    }
    **x->output = '\0';
    capacity_of(x) = 1;
    return x;
}

void jsonwriter_free(t_jsonwriter *x) {
    if (!x) return;
    if (x->output && !x->detached) sysmem_freehandle(x->output);
    x->output = nullptr;
}

t_kivo_err jsonwriter_writedictionary(t_jsonwriter *x, t_dictionary *d) {
    if (!x || !d) return KIVO_ERR_NONE;
    JsonOut o(x);
    json_write_tree(o, x, JsonKind::dictionary, reinterpret_cast<t_object *>(d));
    finish(o);
    return KIVO_ERR_NONE;
}

t_kivo_err jsonwriter_writeatomarray(t_jsonwriter *x, t_object *array) {
    if (!x || !array) return KIVO_ERR_NONE;
    JsonOut o(x);
    json_write_tree(o, x, JsonKind::array, array);
    finish(o);
    return KIVO_ERR_NONE;
}

long jsonwriter_writeatom(t_jsonwriter *x, const t_atom *a) {
    if (!x || !a) return -1;
    JsonOut o(x);
    long r = 0;
    const JsonKind k = kind_of(a);
    if (k == JsonKind::scalar || k == JsonKind::string)
        r = put_scalar(o, a);
    else
        json_write_tree(o, x, k, a->value.w_obj);
    finish(o);
    return r;
}

t_kivo_err jsonwriter_getoutput(t_jsonwriter *x, t_handle *out) {
    if (!x || !out) return KIVO_ERR_GENERIC;
    if (x->output) {
        sysmem_resizehandle(x->output, static_cast<t_ptr_size>(x->length) + 1);
        capacity_of(x) = sysmem_handlesize(x->output);
    }
    *out = x->output;
    return KIVO_ERR_NONE;
}

t_kivo_err jsonwriter_detachoutput(t_jsonwriter *x, long flag) {
    if (!x) return KIVO_ERR_GENERIC;
    x->detached = flag ? 1 : 0;
    return KIVO_ERR_NONE;
}

t_kivo_err dictionary_write(t_dictionary *d, const char *filename, short path) {
    t_object *w = static_cast<t_object *>(object_new(_sym(nobox), _sym(jsonwriter)));
    if (!w) return KIVO_ERR_GENERIC;
    object_method(w, gensym("writedictionary"), d);
    t_handle text = nullptr;
    object_method(w, gensym("getoutput"), &text);
    t_filehandle fh = nullptr;
    // path_createsysfile writes to a temporary file that sysfile_close
    // renames into place: a failed save leaves the old file whole.
    short err = path_createsysfile(filename, path, KIVO_FOURCC('J', 'S', 'O', 'N'), &fh);
    t_kivo_err result;
    if (err) {
        object_error(nullptr, "error %d writing %s", static_cast<int>(err), filename ? filename : "");
        result = err;
    } else {
        result = KIVO_ERR_GENERIC;
        if (text) result = sysfile_writetextfile(fh, text, TEXT_LB_UNIX);
        t_kivo_err cerr = sysfile_close(fh);
        if (result == KIVO_ERR_NONE) result = cerr;
    }
    object_free(w);
    return result;
}

t_kivo_err dictionary_read(const char *filename, short path, t_dictionary **d) {
    char why[JSONREADER_ERRORSTRING_SIZE];
    bool parsed = false;
    t_kivo_err err = read_dictionary_file(filename, path, d, why, sizeof why, &parsed);
    // Text that parses as something else than a dictionary is no failure
    // here, only no dictionary.
    if (parsed) err = KIVO_ERR_NONE;
    else if (err != KIVO_ERR_NONE && why[0]) cpost("dictionary_read error in %s:\n%s\n", filename ? filename : "", why);
    return err;
}

t_kivo_err dictionary_read_why(const char *filename, short path, t_dictionary **d, char *why, size_t size) {
    bool parsed = false;
    return read_dictionary_file(filename, path, d, why, size, &parsed);
}

} // extern "C"

namespace {

// *parsed: the text parsed, but not as a dictionary.
t_kivo_err read_dictionary_file(const char *filename, short path, t_dictionary **d, char *why, size_t size,
                                bool *parsed) {
    char scratch[8];
    if (!why || size == 0) {
        why = scratch;
        size = sizeof scratch;
    }
    why[0] = '\0';
    auto say = [&](const char *fmt, auto... args) { std::snprintf(why, size, fmt, args...); };
    if (!d) return KIVO_ERR_GENERIC;
    *d = nullptr;
    char native[KIVO_PATH_MAX] = "";
    struct stat st;
    if (filename && path_toabsolutesystempath(path, filename, native) == 0 && ::stat(native, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            say("it is a folder, not a file");
            return KIVO_ERR_GENERIC;
        }
        if (!S_ISREG(st.st_mode)) {
            say("it is not a regular file");
            return KIVO_ERR_GENERIC;
        }
    }
    t_filehandle fh = nullptr;
    errno = 0;
    short err = path_opensysfile(filename, path, &fh, PATH_READ_PERM);
    if (err) {
        say("%s", errno ? std::strerror(errno) : "the file cannot be opened");
        return err;
    }
    t_handle text = sysmem_newhandle(0);
    if (!text) {
        sysfile_close(fh);
        say("out of memory");
        return KIVO_ERR_GENERIC;
    }
    const t_kivo_err rerr = sysfile_readtextfile(fh, text, 0, TEXT_LB_UNIX | TEXT_NULL_TERMINATE);
    sysfile_close(fh);
    if (rerr != KIVO_ERR_NONE) {
        sysmem_freehandle(text);
        say("the file cannot be read (error %d)", static_cast<int>(rerr));
        return rerr;
    }
    t_object *reader = static_cast<t_object *>(object_new(_sym(nobox), _sym(jsonreader)));
    if (!reader) {
        sysmem_freehandle(text);
        say("out of memory");
        return KIVO_ERR_GENERIC;
    }
    sysmem_nullterminatehandle(text);
    t_atom result;
    atom_setobj(&result, nullptr);
    sysmem_hlock(text);
    auto perr = static_cast<t_kivo_err>(
        reinterpret_cast<intptr_t>(object_method(reader, gensym("parse"), *text, &result)));
    if (perr != KIVO_ERR_NONE) {
        char msg[JSONREADER_ERRORSTRING_SIZE] = "";
        object_method(reader, gensym("errorstring"), *text, msg);
        say("%s", msg);
    } else if (result.type == AT_OBJ && result.value.w_obj &&
               object_classname_compare(result.value.w_obj, _sym(dictionary))) {
        *d = reinterpret_cast<t_dictionary *>(result.value.w_obj);
    } else {
        if (result.type == AT_OBJ && result.value.w_obj) object_free(result.value.w_obj);
        say("the file holds no dictionary (its top level is not a '{ }' object)");
        *parsed = true;
        perr = KIVO_ERR_GENERIC;
    }
    sysmem_hunlock(text);
    sysmem_freehandle(text);
    object_free(reader);
    return perr;
}

} // namespace

