// The JSON reader: values, error messages with their positions, truncated
// text, \u escapes, and nesting far deeper than the C stack could recurse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "runtime/dictionary_internal.h"
#include "runtime/jsonreader_internal.h"
#include "tests/support/kivo_test.h"

namespace {

struct Reader {
    t_jsonreader *r = jsonreader_new();
    ~Reader() { object_free(r); }
    long parse(const std::string &text, t_atom *out) { return jsonreader_parse_len(r, text.data(), static_cast<long>(text.size()), out); }
    std::string error(const std::string &text) {
        char buf[JSONREADER_ERRORSTRING_SIZE];
        jsonreader_errorstring(r, text.c_str(), buf);
        return buf;
    }
};

// Parses text expecting success; the caller frees the returned object.
t_object *parse_ok(const std::string &text) {
    Reader rd;
    t_atom a;
    long err = rd.parse(text, &a);
    EXPECT_EQ(err, 0) << text << ": " << rd.error(text);
    if (err) return nullptr;
    EXPECT_EQ(a.type, AT_OBJ);
    return a.value.w_obj;
}

// The one element of a one-element array text.
struct Element {
    t_object *arr;
    t_atom atom{};
    explicit Element(const std::string &text) : arr(parse_ok(text)) {
        t_atomarray *x = reinterpret_cast<t_atomarray *>(arr);
        EXPECT_EQ(atomarray_getsize(x), 1) << text;
        atomarray_getindex(x, 0, &atom);
    }
    ~Element() { if (arr) object_free(arr); }
    std::string str() const {
        return atomisstring(&atom) ? string_getptr(reinterpret_cast<t_string *>(atom.value.w_obj)) : "<not a string>";
    }
};

TEST(JsonReader, ScalarValuesInsideArrays) {
    struct Case {
        const char *text;
        short type;
        t_atom_long l;
        double f;
    };
    const Case cases[] = {
        {"[-0]", AT_LONG, 0, 0},      {"[12]", AT_LONG, 12, 0},     {"[-12]", AT_LONG, -12, 0},
        {"[1.5]", AT_FLOAT, 0, 1.5},  {"[1e3]", AT_FLOAT, 0, 1000}, {"[1.]", AT_FLOAT, 0, 1},
        {"[1.e5]", AT_FLOAT, 0, 1e5}, {"[2E-2]", AT_FLOAT, 0, 0.02}, {"[true]", AT_LONG, 1, 0},
        {"[false]", AT_LONG, 0, 0},   {"[null]", AT_NOTHING, 0, 0}, {"[9223372036854775807]", AT_LONG, INT64_MAX, 0},
        {"[0.1234567890123]", AT_FLOAT, 0, 0.1234567890123},
    };
    for (const Case &c : cases) {
        Element e(c.text);
        EXPECT_EQ(e.atom.type, c.type) << c.text;
        if (c.type == AT_LONG) { EXPECT_EQ(e.atom.value.w_long, c.l) << c.text; }
        if (c.type == AT_FLOAT) { EXPECT_DOUBLE_EQ(e.atom.value.w_float, c.f) << c.text; }
    }
}

TEST(JsonReader, StringsAndMessageAtoms) {
    using kivo::test::T;
    struct Case {
        const char *text;
        short type;
        t_atom_long dollar;
        const char *sym; // AT_DOLLSYM symbol, or the string text for AT_OBJ
    };
    const Case cases[] = {
        {R"([";"])", AT_SEMI, 0, nullptr},
        {R"([","])", AT_COMMA, 0, nullptr},
        {R"(["$3"])", AT_DOLLAR, 3, nullptr},
        {R"(["$1-x"])", AT_DOLLSYM, 0, "1-x"},
        {R"(["$10"])", AT_DOLLSYM, 0, "10"},
        {R"(["$12"])", AT_OBJ, 0, "$12"},
        {R"(["$0"])", AT_OBJ, 0, "$0"},
        {R"(["\u003b"])", AT_OBJ, 0, ";"}, // an escaped semicolon stays text
        {R"(["a\"b\\c\/d\b\f\n\r\t"])", AT_OBJ, 0, "a\"b\\c/d\b\f\n\r\t"},
        {"[\"a\x01" "b\"]", AT_OBJ, 0, "ab"}, // ignored control byte
        {"[\"caf\xc3\xa0\"]", AT_OBJ, 0, "caf\xc3\xa0"}, // 0xA0 after a lead byte is text
        {R"(["\u00e9\u20AC"])", AT_OBJ, 0, "\xc3\xa9\xe2\x82\xac"},
        {R"([""])", AT_OBJ, 0, ""},
        // A C string cannot hold U+0000: it is kept as C0 80 rather than
        // cutting the string short.
        {R"(["a\u0000b"])", AT_OBJ, 0, "a\xc0\x80" "b"},
        // Ill-formed UTF-8 reads as the writer writes it: one U+FFFD for
        // each longest ill-formed start.
        {"[\"a\xff" "b\xe2\x82 \xc3\"]", AT_OBJ, 0, "a\xef\xbf\xbd" "b\xef\xbf\xbd \xef\xbf\xbd"},
        {"[\"\xed\xa0\x80\"]", AT_OBJ, 0, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // no surrogates
    };
    for (const Case &c : cases) {
        Element e(c.text);
        ASSERT_EQ(e.atom.type, c.type) << c.text;
        if (c.type == AT_DOLLAR) { EXPECT_EQ(e.atom.value.w_long, c.dollar); }
        if (c.type == AT_DOLLSYM) { EXPECT_STREQ(e.atom.value.w_sym->name, c.sym); }
        if (c.type == AT_OBJ) { EXPECT_EQ(e.str(), c.sym) << c.text; }
    }
}

// Keys too: two keys that differ only in ill-formed bytes are one key, as
// they would be once written.
TEST(JsonReader, IllFormedKeysReadAsWritten) {
    t_object *o = parse_ok("{\"\xf0h\": 1, \"\xe3h\": 2, \"ok\xc3\xa9\": 3}");
    ASSERT_TRUE(o);
    t_dictionary *d = reinterpret_cast<t_dictionary *>(o);
    long n = 0;
    t_symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys_ordered(d, &n, &keys), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(keys[0]->name, "\xef\xbf\xbdh");
    EXPECT_STREQ(keys[1]->name, "ok\xc3\xa9");
    dictionary_freekeys(d, n, keys);
    t_atom_long v = 0;
    EXPECT_EQ(dictionary_getlong(d, gensym("\xef\xbf\xbdh"), &v), 0);
    EXPECT_EQ(v, 2);
    object_free(o);
}

TEST(JsonReader, DictionariesKeepOrderAndLastDuplicateWins) {
    t_object *o = parse_ok(" {\"b\": {\"x\": [1, \"s\", {}]}, \"a\": 1, \"$1\": 3, \"a\": 2, \";\": []}\n");
    ASSERT_TRUE(o);
    t_dictionary *d = reinterpret_cast<t_dictionary *>(o);
    EXPECT_EQ(dictionary_getentrycount(d), 4);
    long n = 0;
    t_symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys_ordered(d, &n, &keys), 0);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(keys[0]->name, "b");
    EXPECT_STREQ(keys[1]->name, "a");
    EXPECT_STREQ(keys[2]->name, "$1"); // keys are plain symbols
    EXPECT_STREQ(keys[3]->name, ";");
    dictionary_freekeys(d, n, keys);
    t_atom_long v = 0;
    EXPECT_EQ(dictionary_getlong(d, gensym("a"), &v), 0);
    EXPECT_EQ(v, 2);
    t_dictionary *b = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("b"), reinterpret_cast<t_object **>(&b)), 0);
    t_atom x;
    ASSERT_EQ(dictionary_getatom(b, gensym("x"), &x), 0);
    ASSERT_TRUE(atomisatomarray(&x));
    EXPECT_EQ(atomarray_getsize(reinterpret_cast<t_atomarray *>(x.value.w_obj)), 3);
    object_free(o);

    t_object *empty = parse_ok("[]");
    ASSERT_TRUE(empty);
    EXPECT_EQ(atomarray_getsize(reinterpret_cast<t_atomarray *>(empty)), 0);
    object_free(empty);
    empty = parse_ok("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(dictionary_getentrycount(reinterpret_cast<t_dictionary *>(empty)), 0);
    object_free(empty);
}

// Failures: the message, line and char, the context, and the caller's atom
// left empty.
TEST(JsonReader, ErrorMessagesWithPositions) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"{\n  \"a\": 1,\n}", "key expected, possible extra comma or missing '}': line=3, char=2, text='...{ \"a\": 1, }'"},
        {"[1,]", "value expected in array, possible extra comma or missing ']': line=1, char=5, text='...[1,]'"},
        {"x", "parsing object, possible missing initial '{' character: line=1, char=2, text='...x'"},
        {"3", "parsing object, possible missing initial '{' character: line=1, char=2, text='...3'"},
        {"{}x", "',' or ']' or '}' character expected: line=1, char=4, text='...{}x'"},
        {"{\"k\": True}", "value expected for key 'k': line=1, char=8, text='...{\"k\": T'"},
        {"{\"k\": 1]", "']' character unexpected: line=1, char=9, text='...{\"k\": 1]'"},
        {"{\"k\": true]", "',' or '}' character expected after value for key 'k': line=1, char=12, text='...{\"k\": true]'"},
        {"[1x]", "syntax error in array: line=1, char=4, text='...[1x'"},
        {"{\"k\" 1}", "':' character expected after key: line=1, char=7, text='...{\"k\" 1'"},
        {"[\"a\tb\"]", "parsing string, possible missing quote: line=1, char=5, text='...[\"a '"},
        {"[\"a\xa0\"]", "parsing string, possible missing quote: line=1, char=5, text='...[\"a\xa0'"},
        {"{\"k\":\"\\x\"}", "parsing string, possible missing quote: line=1, char=9, text='...{\"k\":\"\\x'"},
        {"[01]", "syntax error in array: line=1, char=4, text='...[01'"},
        {"[.5]", "parsing array: line=1, char=3, text='...[.'"},
        {"[+1]", "parsing array: line=1, char=3, text='...[+'"},
        {"[1.2.3]", "syntax error in array: line=1, char=6, text='...[1.2.'"},
        {"[0e3]", "syntax error in array: line=1, char=4, text='...[0e'"},
        {"\r\n\r\n[tru]", "parsing boolean: line=3, char=6, text='... [tru]'"},
        // Truncated text is an error, never a silent success.
        {"", "parsing object, possible missing initial '{' character: line=1, char=1, text='...'"},
        {"{", "parsing object: line=1, char=2, text='...{'"},
        {"{\"a\": 12", "parsing number: line=1, char=9, text='...{\"a\": 12'"},
        {"{\"a\": \"xy", "parsing string, possible missing quote: line=1, char=10, text='...{\"a\": \"xy'"},
        {"{\"ab", "parsing key, possible missing quote: line=1, char=5, text='...{\"ab'"},
        {"[true", "',' or ']' character expected in array: line=1, char=6, text='...[true'"},
        {"[\"\\u12", "parsing unicode escape: line=1, char=7, text='...[\"\\u12'"},
    };
    for (const Case &c : cases) {
        Reader rd;
        t_atom a;
        atom_setlong(&a, 77);
        EXPECT_EQ(rd.parse(c.text, &a), -1) << c.text;
        EXPECT_EQ(a.type, AT_NOTHING) << c.text;
        EXPECT_EQ(rd.error(c.text), c.message) << c.text;
    }
}

TEST(JsonReader, ReaderIsReusableAndReportsNoneAfterSuccess) {
    Reader rd;
    t_atom a;
    EXPECT_EQ(rd.parse("[", &a), -1);
    EXPECT_EQ(rd.parse("[1]", &a), 0);
    object_free(a.value.w_obj);
    EXPECT_EQ(rd.error("[1]"), "error: none");
    // Through the messages, as other subsystems call it.
    t_object *r = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jsonreader")));
    ASSERT_TRUE(r);
    EXPECT_EQ(reinterpret_cast<long>(object_method(r, gensym("parse"), const_cast<char *>("{\"a\":[]}"), &a)), 0);
    EXPECT_TRUE(atomisdictionary(&a));
    object_free(a.value.w_obj);
    object_free(r);
    // Bad arguments fail like bad text: the caller's atom says "nothing"
    // rather than keeping whatever it held.
    for (auto call : {+[](t_jsonreader *r, t_atom *out) { return jsonreader_parse(nullptr, "{}", out); },
                      +[](t_jsonreader *r, t_atom *out) { return jsonreader_parse(r, nullptr, out); },
                      +[](t_jsonreader *r, t_atom *out) { return jsonreader_parse_len(r, nullptr, 0, out); },
                      +[](t_jsonreader *r, t_atom *out) { return jsonreader_parse_len(r, "[]", -1, out); }}) {
        atom_setlong(&a, 99);
        EXPECT_EQ(call(rd.r, &a), -1);
        EXPECT_EQ(a.type, AT_NOTHING);
    }
}

// A long key is shortened so the message fits the caller's buffer.
TEST(JsonReader, LongKeyInMessageIsBounded) {
    std::string text = "{\"" + std::string(5000, 'k') + "\": ]}";
    Reader rd;
    t_atom a;
    ASSERT_EQ(rd.parse(text, &a), -1);
    std::string msg = rd.error(text);
    EXPECT_LT(msg.size(), size_t(JSONREADER_ERRORSTRING_SIZE));
    EXPECT_EQ(msg.rfind("value expected for key 'kkkk", 0), 0u) << msg;
}

// Escaped UTF-16 must come out as valid UTF-8: pairs combine into one
// four-byte sequence, halves without partners become U+FFFD.
TEST(JsonReader, SurrogateEscapesGiveValidUtf8) {
    struct Case {
        const char *text;
        const char *expect;
    };
    const Case cases[] = {
        {R"(["\uD83D\uDE00"])", "\xf0\x9f\x98\x80"},
        {R"(["\ud834\udd1e!"])", "\xf0\x9d\x84\x9e!"},
        {R"(["\uD83D"])", "\xef\xbf\xbd"},
        {R"(["\uDE00x"])", "\xef\xbf\xbdx"},
        {R"(["\uD83Dx"])", "\xef\xbf\xbdx"},
        {R"(["\uD83D\n"])", "\xef\xbf\xbd\n"},
        {R"(["\uD83D\uD83D\uDE00"])", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        {R"(["a\u00"] )", nullptr},
    };
    for (const Case &c : cases) {
        if (!c.expect) {
            Reader rd;
            t_atom a;
            EXPECT_EQ(rd.parse(c.text, &a), -1);
            continue;
        }
        Element e(c.text);
        EXPECT_EQ(e.str(), c.expect) << c.text;
    }
}

// Nesting is refused past the shared limit, with its own message, and a
// refused parse frees every partial container. Up to the limit it is
// read, arrays and dictionaries alike.
TEST(JsonReader, NestingStopsAtTheLimit) {
    const int limit = DICTIONARY_MAX_DEPTH;
    Reader rd;
    t_atom a;
    std::string arrays = std::string(limit, '[') + std::string(limit, ']');
    ASSERT_EQ(rd.parse(arrays, &a), 0);
    t_atomarray *x = reinterpret_cast<t_atomarray *>(a.value.w_obj);
    int levels = 1;
    for (t_atomarray *level = x; level;) {
        t_atom inner;
        level = atomarray_getsize(level) == 1 && atomarray_getindex(level, 0, &inner) == 0 &&
                        atomisatomarray(&inner)
                    ? reinterpret_cast<t_atomarray *>(inner.value.w_obj)
                    : nullptr;
        levels += level ? 1 : 0;
    }
    EXPECT_EQ(levels, limit);
    object_free(x);

    struct Case {
        std::string text;
        std::string error_start;
    };
    std::string dicts, mixed;
    for (int i = 0; i < 100000; i++) dicts += "{\"k\":";
    for (int i = 0; i <= limit; i++) mixed += i % 2 ? "[" : "{\"k\":";
    const Case cases[] = {
        {std::string(limit + 1, '[') + std::string(limit + 1, ']'), "nesting too deep (more than 512 levels): line=1, char=514"},
        {std::string(100000, '['), "nesting too deep (more than 512 levels)"},
        {dicts, "nesting too deep (more than 512 levels)"},
        {mixed, "nesting too deep (more than 512 levels)"},
        {std::string(limit, '['), "parsing array: line=1, char=513"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rd.parse(c.text, &a), -1) << c.error_start;
        EXPECT_EQ(a.type, AT_NOTHING);
        EXPECT_EQ(rd.error(c.text).rfind(c.error_start, 0), 0u) << rd.error(c.text);
    }
    // The limit holds per parse: the next parse starts afresh.
    ASSERT_EQ(rd.parse("{\"a\":[1]}", &a), 0);
    object_free(a.value.w_obj);
}

TEST(JsonReader, SkipSection) {
    const char *t = R"({"a": "}", "b": {"c": [1]}} tail)";
    EXPECT_STREQ(json_skipobject(t), " tail");
    EXPECT_STREQ(json_skipsection("[[1],[2]]x", '[', ']'), "x");
    EXPECT_EQ(json_skipobject("{\"a\": {"), nullptr);
    EXPECT_EQ(json_skipobject(" {}"), nullptr);
    EXPECT_EQ(json_skipobject("{\"unterminated}"), nullptr);
    EXPECT_EQ(json_skipobject(nullptr), nullptr);
}

// The text of a value, every detail that a reader could get wrong shown:
// types, the bytes of strings and symbols, integers against floats (with
// the float's exact bits), key order.
std::string describe(const t_atom &a) {
    char buf[64];
    switch (a.type) {
    case AT_LONG: return "L" + std::to_string(a.value.w_long);
    case AT_FLOAT: std::snprintf(buf, sizeof buf, "F%a", a.value.w_float); return buf;
    case AT_SYM: return std::string("S<") + a.value.w_sym->name + ">";
    case AT_NOTHING: return "N";
    case AT_SEMI: return ";";
    case AT_COMMA: return ",";
    case AT_DOLLAR: return "$" + std::to_string(a.value.w_long);
    case AT_DOLLSYM: return std::string("$<") + a.value.w_sym->name + ">";
    case AT_OBJ: break;
    default: return "?" + std::to_string(a.type);
    }
    if (atomisstring(&a)) return std::string("T<") + string_getptr(reinterpret_cast<t_string *>(a.value.w_obj)) + ">";
    std::string out;
    if (atomisatomarray(&a)) {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(a.value.w_obj), &ac, &av);
        out = "[";
        for (long i = 0; i < ac; i++) out += describe(av[i]) + " ";
        return out + "]";
    }
    auto *d = reinterpret_cast<t_dictionary *>(a.value.w_obj);
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    out = "{";
    for (long i = 0; i < n; i++) {
        t_atom v;
        dictionary_getatom(d, keys[i], &v);
        out += std::string(keys[i]->name) + ":" + describe(v) + " ";
    }
    dictionary_freekeys(d, n, keys);
    return out + "}";
}

struct Outcome {
    long err;
    std::string value; // or the error message
};

Outcome read_with(long (*parse)(t_jsonreader *, const char *, long, t_atom *), const std::string &text) {
    t_jsonreader *r = jsonreader_new();
    t_atom a;
    Outcome o{parse(r, text.data(), static_cast<long>(text.size()), &a), ""};
    if (o.err) {
        char buf[JSONREADER_ERRORSTRING_SIZE];
        jsonreader_errorstring(r, text.c_str(), buf);
        o.value = buf;
    } else {
        o.value = describe(a);
        if (a.type == AT_OBJ) object_free(a.value.w_obj);
    }
    object_free(r);
    return o;
}

// The one-pass reader of well-formed text and the byte automaton give the
// same values and the same errors, on the texts where the first must give
// up or mimic a quirk of the second.
TEST(JsonReader, OnePassReaderAgreesWithTheAutomaton) {
    const std::string texts[] = {
        R"({"a" : 1, "b" : [ 1.5, -0, -0.0, 0.25e2, 1E+3, 2e-2, 1., 1.e5 ], "c" : { }, "d" : [ ]})",
        R"({"n" : 9223372036854775807, "m" : -9223372036854775808, "o" : 99999999999999999999, "p" : 1e400})",
        // Around the short ways of converting a number: 18 and 19 digits,
        // 15 and 16 significant digits, 22 and 23 after the point.
        R"([ 999999999999999999, -999999999999999999, 1000000000000000000, -1000000000000000001 ])",
        R"([ 0.1, 0.3, -0.5, 2.675, 123456789012345.6, 12345678901234.56, 0.30000000000001, 1.7976931348623157 ])",
        R"([ 9007199254740.993, 900719925474.0993, 0.0000000000000000000001, 0.00000000000000000000001 ])",
        // Plain strings and keys either side of sixteen bytes, and keys
        // that must not be cached.
        R"({"-" : 1, "--" : 2, "---" : 3, "abcdefghijklmno" : "abcdefghijklmnop", "abcdefghijklmnopq" : "é"})",
        R"({"lit" : [ true, false, null ], "s" : [ "", ";", ",", "$1", "$12", "$1-x", "\u0024\u0031", "x;" ]})",
        R"({"esc" : "\"\\\/\b\f\n\r\t\u00e9\u20ac\ud83d\ude00\ud800x\udc00\u0000end"})",
        "{\"utf8\" : \"caf\xc3\xa9 \xe2\x82\xac \xc3\xa0 \xc2\xa0 bad \xff\xfe \xc0\x80 \xed\xa0\x80\"}",
        "{\"k\xc3\xa9y\" : 1, \"\xff\" : 2, \"---x\" : 3, \"dup\" : 1, \"dup\" : [ 2 ]}",
        "{\"long\" : \"" + std::string(100, 'x') + "\\n" + std::string(37, 'y') + "\"}",
        "[ 1, 2 ]   \n\t\r ",
        "[ [ [ [ { \"deep\" : [ [ ] ] } ] ] ] ]",
        // White space and bytes only the automaton takes.
        "{\xa0\"a\" : 1}",
        "{\"a\x01\" : tr\x02ue, \"b\" : 1\x03" "2}",
        "{\"a\" : 1}\0trailing",
        std::string("{\"a\" : \"x\0y\"}", 13),
        "{\"a\" : \"tab\tin string\"}",
        // Errors, each with its own message.
        "{\"a\" : 01}", "{\"a\" : 0e5}", "{\"a\" : -}", "{\"a\" : 1e}", "{\"a\" : 1e+}", "{\"a\" : .5}",
        "{\"a\" : 1,}", "[ 1, ]", "[ 1 2 ]", "{\"a\" 1}", "{\"a\" : truex}", "{\"a\" : nul}", "{\"a\" : \"\\x\"}",
        "{\"a\" : \"\\u12g4\"}", "{\"a\" : \"open", "{\"a\" : [ 1, 2", "{} {}", "{} x", "\"top\"", "1", "", "   ",
        "{\"a\" : 1]", "[ 1 }", "{\"a\" : \"\\u12",
    };
    for (const std::string &t : texts) {
        const Outcome fast = read_with(jsonreader_parse_len, t);
        const Outcome slow = read_with(jsonreader_parse_automaton, t);
        EXPECT_EQ(fast.err, slow.err) << t;
        EXPECT_EQ(fast.value, slow.value) << t;
    }
}

} // namespace
