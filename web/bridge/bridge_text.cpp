/*
 * Transport values and their wire text (see bridge.h).
 *
 * The reader takes whatever a page managed to post: it never recurses
 * deeper than kDepthMax containers (deeper ones are skipped by a scan that
 * keeps no stack and read as null), rejects what is not the syntax, and
 * never reads past the text.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "web/bridge/bridge.h"

namespace kivo::web::bridge {

// Appends the JSON string body of the text (json_escape in place).
void escape_into(std::string &o, std::string_view text);

// Each factory starts from a default Value and sets the type tag plus only the field that type
// reads; the others keep their defaults.
Value Value::boolean(bool v) {
    Value x;
    x.t = Type::Boolean;
    x.b = v;
    return x;
}
Value Value::integer(int32_t v) {
    Value x;
    x.t = Type::Int;
    x.i = v;
    return x;
}
Value Value::real(double v) {
    Value x;
    x.t = Type::Double;
    x.d = v;
    return x;
}
Value Value::string(std::string v) {
    Value x;
    x.t = Type::String;
    x.s = std::move(v);
    return x;
}
Value Value::dict() {
    Value x;
    x.t = Type::Dict;
    return x;
}
// The list starts with `size` default Values, which is the same value the reader stores for null.
Value Value::list(size_t size) {
    Value x;
    x.t = Type::List;
    x.l.resize(size);
    return x;
}

// This is a linear scan, so a key already present keeps its position and only its value is
// replaced. A new key goes at the end. With n entries, each call costs up to n comparisons.
void Value::set(const std::string &key, Value v) {
    for (DictEntry &entry : e)
        if (entry.key == key) {
            entry.value = std::move(v);
            return;
        }
    e.push_back(DictEntry{key, std::move(v)});
}

// Adds the entry without looking for the key. The dict reader relies on this and tracks repeated
// keys in its own map instead.
void Value::append(std::string key, Value v) { e.push_back(DictEntry{std::move(key), std::move(v)}); }

// Returns the first entry with the key, or nullptr if none matches.
const Value *Value::find(const std::string &key) const {
    for (const DictEntry &entry : e)
        if (entry.key == key) return &entry.value;
    return nullptr;
}

namespace {

/* ---- reading */

// The most items a list takes room for before it has read them.
constexpr size_t kReserveMax = 1 << 16;

// A cursor p runs over [p, end), and each reading method moves p past what it accepted. After a
// false return, p is left wherever reading stopped, and every caller gives up on the whole text.
class Reader {
public:
    // Only pointers into the text are held, so the text must outlive the Reader.
    Reader(std::string_view text) : p(text.data()), end(text.data() + text.size()) {}

    // Skips only the four whitespace bytes JSON allows; any other byte stops the skip.
    void ws() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    }
    bool at_end() {
        ws();
        return p == end;
    }
    bool eat(char c) {
        ws();
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }

    // depth: how many containers enclose this value.
    bool value(Value &out, int depth) {
        ws();
        // Text that is empty or only whitespace at this point is not a value.
        if (p >= end) return false;
        switch (*p) {
        case '[':
        case '{':
            // The nesting limit is reached: the value becomes null, and the container is still
            // checked so that the text after it can be read.
            if (depth >= kDepthMax) {
                out = Value();
                return skip_container();
            }
            return *p == '[' ? list(out, depth) : dict(out, depth);
        case '"': {
            std::string s;
            if (!string(s)) return false;
            out = Value::string(std::move(s));
            return true;
        }
        // word checks the letters alone, so "truex" takes "true" here and then fails at the
        // caller's next step.
        case 't': return word("true") && (out = Value::boolean(true), true);
        case 'f': return word("false") && (out = Value::boolean(false), true);
        case 'n': return word("null") && (out = Value(), true);
        // Anything else goes to number, which fails on bytes that cannot start one.
        default: return number(out);
        }
    }

    // Appends to out rather than replacing it, and p must be on the opening quote. Bytes of 0x80
    // and above are copied as they are, with no UTF-8 check.
    bool string(std::string &out) {
        if (p >= end || *p != '"') return false;
        ++p;
        while (p < end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"') {
                ++p;
                return true;
            }
            // Raw control bytes are not allowed inside a string; they must be escaped.
            if (c < 0x20) return false;
            if (c != '\\') {
                // Copy the run up to the next quote, escape or control byte.
                const char *run = p;
                while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
                out.append(run, static_cast<size_t>(p - run));
                continue;
            }
            // A backslash as the last byte of the text fails.
            if (++p >= end) return false;
            switch (*p++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t u = 0;
                if (!hex4(u)) return false;
                if (u >= 0xd800 && u <= 0xdbff && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                    const char *save = p;
                    p += 2;
                    uint32_t lo = 0;
                    if (hex4(lo) && lo >= 0xdc00 && lo <= 0xdfff) u = 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00);
                    else p = save;
                }
                if (u >= 0xd800 && u <= 0xdfff) u = 0xfffd; // a lone surrogate
                put_utf8(out, u);
                break;
            }
            default: return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    // The parts of a value.
    bool word(const char *w) {
        const size_t n = std::strlen(w);
        // Fails without moving p when too few bytes remain or they differ.
        if (static_cast<size_t>(end - p) < n || std::memcmp(p, w, n) != 0) return false;
        p += n;
        return true;
    }

    bool hex4(uint32_t &u) {
        // On a bad digit p has already moved. string then fails, or the surrogate pairing puts p
        // back.
        if (end - p < 4) return false;
        u = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = *p++;
            u <<= 4;
            if (c >= '0' && c <= '9') u |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') u |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') u |= static_cast<uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // Writes the shortest UTF-8 form. For example, 0xe9 gives 0xc3 (0xc0 | 3) then 0xa9 (0x80 |
    // 0x29). Values here are at most 0x10FFFF.
    static void put_utf8(std::string &o, uint32_t u) {
        if (u < 0x80) {
            o += static_cast<char>(u);
        } else if (u < 0x800) {
            o += static_cast<char>(0xc0 | (u >> 6));
            o += static_cast<char>(0x80 | (u & 0x3f));
        } else if (u < 0x10000) {
            o += static_cast<char>(0xe0 | (u >> 12));
            o += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
            o += static_cast<char>(0x80 | (u & 0x3f));
        } else {
            o += static_cast<char>(0xf0 | (u >> 18));
            o += static_cast<char>(0x80 | ((u >> 12) & 0x3f));
            o += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
            o += static_cast<char>(0x80 | (u & 0x3f));
        }
    }

    // Follows the JSON number grammar, plus Infinity, -Infinity and NaN. Leading zeros ("007")
    // pass, but a leading '+' and "-NaN" do not.
    bool number(Value &out) {
        const char *start = p;
        bool negative = false;
        if (p < end && *p == '-') {
            negative = true;
            ++p;
        }
        if (word("Infinity")) {
            out = Value::real(negative ? -HUGE_VAL : HUGE_VAL);
            return true;
        }
        if (!negative && word("NaN")) {
            out = Value::real(std::nan(""));
            return true;
        }
        const char *digits = p;
        while (p < end && *p >= '0' && *p <= '9') ++p;
        // At least one digit is needed, so "-" alone and ".5" fail. A '.' also needs a digit after
        // it, and an exponent needs at least one digit.
        if (p == digits) return false;
        bool integral = true;
        if (p < end && *p == '.') {
            integral = false;
            const char *frac = ++p;
            while (p < end && *p >= '0' && *p <= '9') ++p;
            if (p == frac) return false;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            integral = false;
            ++p;
            if (p < end && (*p == '+' || *p == '-')) ++p;
            const char *exp = p;
            while (p < end && *p >= '0' && *p <= '9') ++p;
            if (p == exp) return false;
        }
        // Only text with no fraction and no exponent that fits int32 becomes Int. So 2147483648
        // and 1e2 both become Double.
        if (integral) {
            long long v = 0;
            const auto r = std::from_chars(start, p, v);
            if (r.ec == std::errc() && r.ptr == p && v >= INT32_MIN && v <= INT32_MAX) {
                out = Value::integer(static_cast<int32_t>(v));
                return true;
            }
        }
        double d = 0;
        // Parses the scanned span exactly. When the value is out of range, strtod supplies the
        // result instead: ±HUGE_VAL for 1e999, or a tiny or zero value on underflow.
        const auto r = std::from_chars(start, p, d);
        if (r.ptr != p) return false;
        if (r.ec == std::errc::result_out_of_range) d = std::strtod(std::string(start, p).c_str(), nullptr);
        out = Value::real(d);
        return true;
    }

    // How many items the list starting at p ('[') seems to hold: commas at
    // its own level, read without checking. Lets an outermost list take its
    // room at once instead of growing (each growth touches fresh pages).
    size_t count_items() const {
        // Starts at 1 even for "[]", so it can overcount by one. Bracket kinds are not matched,
        // only their level counted. For example, "[1,[2,3],4]" gives 3: the comma inside the inner
        // list is at level 2 and is not counted.
        size_t items = 1;
        int level = 0;
        for (const char *q = p; q < end; ++q) {
            const char c = *q;
            if (c == '"') {
                for (++q; q < end && *q != '"'; ++q)
                    if (*q == '\\') ++q;
            } else if (c == '[' || c == '{') {
                ++level;
            } else if (c == ']' || c == '}') {
                if (--level == 0) break;
            } else if (c == ',' && level == 1) {
                ++items;
            }
        }
        return items;
    }

    bool list(Value &out, int depth) {
        out = Value::list();
        // Only the outermost list reserves, and at most 65536 items, so a text of bare commas
        // cannot ask for more room than that.
        if (depth == 0) out.items().reserve(std::min<size_t>(count_items(), kReserveMax));
        ++p; // '['
        if (eat(']')) return true;
        for (;;) {
            // Each item is added first and read in place. On failure the half-built list is
            // dropped by the caller.
            out.items().emplace_back();
            if (!value(out.items().back(), depth + 1)) return false;
            if (eat(',')) continue;
            // After each item comes either a comma and another item or the closing bracket. "[1,]"
            // fails because ']' cannot start a value.
            return eat(']');
        }
    }

    bool dict(Value &out, int depth) {
        ++p; // '{'
        out = Value::dict();
        if (eat('}')) return true;
        // Lets a repeated key be found in one lookup instead of set's scan. For example,
        // {"a":1,"b":2,"a":3} gives a:3 then b:2.
        std::unordered_map<std::string, size_t> at; // key -> entry, for repeated keys
        for (;;) {
            ws();
            std::string key;
            // Keys must be strings, each followed by a colon.
            if (!string(key) || !eat(':')) return false;
            Value v;
            if (!value(v, depth + 1)) return false;
            // Records the index the entry will take if the key is new.
            auto [it, fresh] = at.try_emplace(key, out.entries().size());
            if (fresh) out.append(std::move(key), std::move(v));
            else out.entries()[it->second].value = std::move(v); // the last wins, in the first place
            if (eat(',')) continue;
            return eat('}');
        }
    }

    // Passes over a container too deep to keep: brackets are counted (each
    // closing one must match), strings read, scalars checked for their
    // characters only.
    bool skip_container() {
        // Strings are read in full into scratch, so their escapes are checked. Commas and colons
        // are not checked for position. It returns true just past the closer matching the first
        // opener, and false if the text ends first.
        std::vector<char> open; // the closers awaited; one byte a level
        std::string scratch;
        while (p < end) {
            const char c = *p;
            if (c == '[' || c == '{') {
                open.push_back(c == '[' ? ']' : '}');
                ++p;
            } else if (c == ']' || c == '}') {
                if (open.empty() || open.back() != c) return false;
                open.pop_back();
                ++p;
                if (open.empty()) return true;
            } else if (c == '"') {
                scratch.clear();
                if (!string(scratch)) return false;
            } else if (c != 0 && std::strchr(" \t\r\n,:-+.0123456789eEtruefalsnNaIiy", c)) {
                ++p;
            } else {
                return false;
            }
        }
        return false;
    }

    const char *p;
    const char *end;
};

/* ---- writing */

void put_string(std::string &o, std::string_view s) {
    o += '"';
    escape_into(o, s);
    o += '"';
}

// NaN and the infinities are written as the words number() accepts, so they read back, though they
// are outside strict JSON.
void put_double(std::string &o, double d) {
    if (std::isnan(d)) {
        o += "NaN";
        return;
    }
    if (std::isinf(d)) {
        o += d < 0 ? "-Infinity" : "Infinity";
        return;
    }
    char buf[40];
    // to_chars without a format gives the shortest text that reads back to the same double. For
    // example, 3.0 gives "3", which becomes "3.0", and 1e21 gives "1e+21", which is kept as it is.
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
    o += t;
    // Written with a fraction or exponent, it reads back as a double.
    if (t.find_first_of(".e") == std::string_view::npos) o += ".0";
}

// Recurses through lists and dicts. The script flag changes only how __proto__ keys are written.
void put(std::string &o, const Value &v, bool script) {
    switch (v.type()) {
    case Value::Type::Null: o += "null"; break;
    case Value::Type::Boolean: o += v.getBool() ? "true" : "false"; break;
    case Value::Type::Int: {
        // 16 bytes hold the longest int32 text, "-2147483648" (11 characters).
        char buf[16];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.getInt());
        o.append(buf, r.ptr);
        break;
    }
    case Value::Type::Double: put_double(o, v.getDouble()); break;
    case Value::Type::String: put_string(o, v.getString()); break;
    case Value::Type::List: {
        o += '[';
        bool first = true;
        for (const Value &item : v.items()) {
            if (!first) o += ',';
            first = false;
            put(o, item, script);
        }
        o += ']';
        break;
    }
    case Value::Type::Dict: {
        o += '{';
        bool first = true;
        for (const DictEntry &entry : v.entries()) {
            if (!first) o += ',';
            first = false;
            // In a script's object text a plain __proto__ key would set the
            // object's prototype instead of adding the key.
            if (script && entry.key == "__proto__") {
                // A computed key in brackets makes an ordinary own property.
                o += "[\"__proto__\"]";
            } else {
                put_string(o, entry.key);
            }
            o += ':';
            put(o, entry.value, script);
        }
        o += '}';
        break;
    }
    }
}

// The length of the UTF-8 sequence at s (at most n bytes), 0 when invalid.
size_t utf8_length(const unsigned char *s, size_t n) {
    // Rejects bad continuation bytes, overlong forms, surrogates and values above 0x10FFFF. For
    // example, E2 82 AC builds 0x20AC, which is at least 0x800, so it is length 3. C0 80 builds 0,
    // which is below 0x80, so it gives 0.
    const unsigned char c = s[0];
    size_t len;
    uint32_t u;
    if (c < 0x80) return 1;
    if ((c & 0xe0) == 0xc0) len = 2, u = c & 0x1f;
    else if ((c & 0xf0) == 0xe0) len = 3, u = c & 0x0f;
    else if ((c & 0xf8) == 0xf0) len = 4, u = c & 0x07;
    else return 0;
    // A sequence cut short by the end of the text is invalid.
    if (len > n) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((s[k] & 0xc0) != 0x80) return 0;
        u = (u << 6) | (s[k] & 0x3f);
    }
    if ((len == 2 && u < 0x80) || (len == 3 && u < 0x800) || (len == 4 && (u < 0x10000 || u > 0x10ffff)) ||
        (u >= 0xd800 && u <= 0xdfff))
        return 0;
    return len;
}

} // namespace

void escape_into(std::string &o, std::string_view text) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t k = 0; k < n;) {
        const unsigned char c = s[k];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            // Plain text goes over as one run.
            size_t end = k + 1;
            while (end < n && s[end] >= 0x20 && s[end] < 0x80 && s[end] != '"' && s[end] != '\\') ++end;
            o.append(text.data() + k, end - k);
            k = end;
            continue;
        }
        switch (c) {
        case '"': o += "\\\""; ++k; continue;
        case '\\': o += "\\\\"; ++k; continue;
        case '\n': o += "\\n"; ++k; continue;
        case '\r': o += "\\r"; ++k; continue;
        case '\t': o += "\\t"; ++k; continue;
        case '\b': o += "\\b"; ++k; continue;
        case '\f': o += "\\f"; ++k; continue;
        default: break;
        }
        if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            o += "\\u00";
            o += hex[c >> 4];
            o += hex[c & 15];
            ++k;
            continue;
        }
        const size_t len = utf8_length(s + k, n - k);
        if (len == 0) {
            o += "\\ufffd";
            ++k;
        } else if (len == 3 && c == 0xe2 && s[k + 1] == 0x80 && (s[k + 2] == 0xa8 || s[k + 2] == 0xa9)) {
            // Line and paragraph separators end lines in older script engines.
            o += s[k + 2] == 0xa8 ? "\\u2028" : "\\u2029";
            k += 3;
        } else {
            o.append(text.data() + k, len);
            k += len;
        }
    }
}

// The input size is a lower bound on the output, since escaping never shortens it.
std::string json_escape(std::string_view text) {
    std::string o;
    o.reserve(text.size());
    escape_into(o, text);
    return o;
}

// The text must hold one value with only whitespace after it. out is left untouched unless the
// whole text reads.
bool decode_value(std::string_view text, Value &out) {
    if (text.size() > kMessageMax) return false;
    Reader r(text);
    Value v;
    if (!r.value(v, 0) || !r.at_end()) return false;
    out = std::move(v);
    return true;
}

// Reads ["name",[args...]], where the name must be a string. name and args are only assigned once
// everything, including the end of the text, has been checked.
bool decode_message(std::string_view text, std::string &name, List &args) {
    if (text.size() > kMessageMax) return false;
    Reader r(text);
    std::string n;
    List a;
    if (!r.eat('[')) return false;
    r.ws();
    if (!r.string(n) || !r.eat(',')) return false;
    r.ws();
    // Reserves for the argument list before checking that it opens with '['. If it does not, the
    // next step fails.
    a.reserve(std::min<size_t>(r.count_items(), kReserveMax));
    if (!r.eat('[')) return false;
    if (!r.eat(']')) {
        for (;;) {
            a.emplace_back();
            // Each argument is read at depth 0, so the nesting limit counts from the argument, and
            // a list argument gets its own reservation.
            if (!r.value(a.back(), 0)) return false;
            if (r.eat(',')) continue;
            if (!r.eat(']')) return false;
            break;
        }
    }
    // The outer bracket must close, with nothing but whitespace after it.
    if (!r.eat(']') || !r.at_end()) return false;
    name = std::move(n);
    args = std::move(a);
    return true;
}

std::string encode_value(const Value &v, bool script) {
    std::string o;
    put(o, v, script);
    return o;
}

namespace {

// NAME,[ARGS...] after whatever opened o: the body both forms of a message
// share.
void put_message(std::string &o, const std::string &name, const List &args, bool script) {
    // The name goes through put_string, so quotes, controls and the line separators are escaped.
    put_string(o, name);
    o += ",[";
    bool first = true;
    for (const Value &v : args) {
        if (!first) o += ',';
        first = false;
        put(o, v, script);
    }
    o += ']';
}

} // namespace

std::string encode_message(const std::string &name, const List &args, bool script) {
    std::string o = "[";
    put_message(o, name, args, script);
    o += ']';
    return o;
}

// Calls the page's receiver only if it is defined on window. It passes script as true so __proto__
// keys stay plain properties.
std::string message_script(const std::string &name, const List &args) {
    std::string o = "window.__kivo_bridge_receive__&&__kivo_bridge_receive__(";
    put_message(o, name, args, true);
    o += ");";
    return o;
}

} // namespace kivo::web::bridge
