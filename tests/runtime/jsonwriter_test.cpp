// The JSON writer: the exact layout of saved files, values JSON cannot carry,
// floats that must read back unchanged, deep nesting, and dictionary files
// that are replaced whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "runtime/dictionary_internal.h"
#include "support/kivo_test.h"

namespace {

using kivo::test::DS;
using kivo::test::F;
using kivo::test::L;
using kivo::test::O;
using kivo::test::PostCapture;
using kivo::test::T;
using kivo::test::Y;

// The text one writer produces for one value, and the writer's result.
struct Written {
    // The writer's output read as a C string, so it ends at the first NUL byte; escaping keeps raw
    // NULs out of it.
    std::string text;
    // The writer's return value: 0 when the value is written as itself, -1 when it is written in a
    // substitute form, such as a separator written as a string or an object written as its class
    // name.
    long result;
};

// A new writer for each call, so the text holds this one atom and nothing left from an earlier
// write.
Written write_atom(const t_atom &a) {
    t_jsonwriter *w = jsonwriter_new();
    EXPECT_NE(w, nullptr);
    long r = jsonwriter_writeatom(w, &a);
    t_handle h = nullptr;
    EXPECT_EQ(jsonwriter_getoutput(w, &h), 0);
    // The text is copied before object_free, because only an output released with
    // jsonwriter_detachoutput is shown to outlive its writer.
    std::string text(*h);
    object_free(w);
    return {text, r};
}

// Only jsonwriter_writedictionary's result is checked; the getoutput result is not.
std::string write_dict(t_dictionary *d) {
    t_jsonwriter *w = jsonwriter_new();
    EXPECT_EQ(jsonwriter_writedictionary(w, d), 0);
    t_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    std::string text(*h);
    object_free(w);
    return text;
}

std::string slurp(const std::string &path) {
    // Opened in binary mode so the bytes compare exactly with the writer's text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string temp_name(const char *stem) {
    // The process id in the name keeps test processes running at the same time from sharing a
    // file.
    return std::string(::testing::TempDir()) + "kivo_jsonwriter_" + stem + "_" + std::to_string(getpid()) + ".json";
}

// Layout rules traced here: entries sit one tab deeper than their dictionary as `"key" : value`. A
// nested dictionary opens after a tab with "{\n" and closes with "}\n" at its own depth. The comma
// after it then goes on a line of its own. The last entry is followed by "\n", which leaves a
// blank line when that entry is a dictionary, as "d" shows. Arrays stay on one line.
TEST(JsonWriterLayout, WorkedExampleByteForByte) {
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("a"), 1);
    t_dictionary *b = dictionary_new();
    t_atom items[3] = {L(1), F(2.5), Y("x")};
    // Atom arrays and dictionaries are stored as t_object pointers, which is why they are cast.
    dictionary_appendatomarray(b, gensym("c"), reinterpret_cast<t_object *>(atomarray_new(3, items)));
    dictionary_appenddictionary(d, gensym("b"), reinterpret_cast<t_object *>(b));
    dictionary_appenddictionary(d, gensym("d"), reinterpret_cast<t_object *>(dictionary_new()));

    EXPECT_EQ(write_dict(d), "{\n"
                             "\t\"a\" : 1,\n"
                             "\t\"b\" : \t{\n"
                             "\t\t\"c\" : [ 1, 2.5, \"x\" ]\n"
                             "\t}\n"
                             ",\n"
                             "\t\"d\" : \t{\n"
                             "\n"
                             "\t}\n"
                             "\n"
                             "}\n");
    object_free(d);
}

TEST(JsonWriterLayout, EmptyContainersAndArraysHoldingDictionaries) {
    t_dictionary *empty = dictionary_new();
    // An empty dictionary still gets its blank body line, and an empty array is "[" and "]" with
    // two spaces between them.
    EXPECT_EQ(write_dict(empty), "{\n\n}\n");
    object_free(empty);

    t_atomarray *none = atomarray_new(0, nullptr);
    EXPECT_EQ(write_atom(O(none)).text, "[  ]");
    object_free(none);

    // A dictionary inside an array opens at the array's depth + 1 and ends
    // with its line feed; nothing follows the closing bracket.
    t_dictionary *inner = dictionary_new();
    dictionary_appendlong(inner, gensym("k"), 7);
    t_atom two[2] = {O(inner), L(3)};
    t_atomarray *arr = atomarray_new(2, two);
    atomarray_flags(arr, 1);
    Written w = write_atom(O(arr));
    // Traced: "[ ", then the dictionary at depth 1 ("\t{\n"), its entry at depth 2, "\t}\n", then
    // ", 3 ]". Mixing a dictionary and a long in one array still returns 0.
    EXPECT_EQ(w.text, "[ \t{\n\t\t\"k\" : 7\n\t}\n, 3 ]");
    EXPECT_EQ(w.result, 0);
    object_free(arr);
}

// Top-level values are concatenated with no separator ("5" then "\"s\""). Forcing the depth shows
// that 64 levels get 64 tabs, while 65 and 600 get none at all rather than being capped at 64.
TEST(JsonWriterLayout, ConcatenatesTopLevelValuesAndStopsIndentingDeepLevels) {
    for (long depth : {64L, 65L, 600L}) {
        t_jsonwriter *w = jsonwriter_new();
        t_atom a = L(5), b = Y("s");
        jsonwriter_writeatom(w, &a);
        jsonwriter_writeatom(w, &b);
        w->depth = depth; // 64 tabs at most; deeper levels are not indented
        t_dictionary *d = dictionary_new();
        jsonwriter_writedictionary(w, d);
        t_handle h = nullptr;
        jsonwriter_getoutput(w, &h);
        std::string text(*h);
        // The handle holds the written length plus one byte for the terminating NUL.
        EXPECT_EQ(static_cast<long>(sysmem_handlesize(h)), w->length + 1);
        const std::string tabs(depth <= 64 ? static_cast<size_t>(depth) : 0, '\t');
        EXPECT_EQ(text, "5\"s\"" + tabs + "{\n\n" + tabs + "}\n") << depth;
        object_free(d);
        object_free(w);
    }
}

TEST(JsonWriterValues, ScalarsTable) {
    struct Case {
        t_atom atom;
        const char *text;
        long result;
    };
    t_atom nullsym;
    // A symbol atom whose symbol pointer is null is written as an empty string.
    atom_setsym(&nullsym, nullptr);
    const Case cases[] = {
        {T(AT_NOTHING), "null", 0},
        {L(-9223372036854775807LL - 1), "-9223372036854775808", 0},
        {Y("$"), "\"\\u0024\"", 0},
        {Y(","), "\"\\u002c\"", 0},
        {Y(";"), "\"\\u003b\"", 0},
        {Y("$1"), "\"\\u00241\"", 0},
        {Y("$2-x"), "\"\\u00242-x\"", 0},
        {Y("$12"), "\"$12\"", 0},
        {nullsym, "\"\"", 0},
        {Y("a\"b\\c\nd\te\rf\bg\fh/\xc3\xa9"), "\"a\\\"b\\\\c\\nd\\te\\rf\\bg\\u000ch/\xc3\xa9\"", 0},
        {T(AT_SEMI), "\";\"", -1},
        {T(AT_COMMA), "\",\"", -1},
        {T(AT_DOLLAR, 3), "\"$3\"", -1},
        {DS("1-x"), "\"$1-x\"", -1},
        {DS("1\"q"), "\"$1\\\"q\"", -1},
    };
    for (const Case &c : cases) {
        Written w = write_atom(c.atom);
        EXPECT_EQ(w.text, c.text) << "type " << c.atom.type;
        EXPECT_EQ(w.result, c.result) << c.text;
    }
}

// A t_string is written as a JSON string. Any other object is written as its class name with
// result -1. An atom type the writer cannot handle becomes null, returns -1 and posts one error
// that names the type number.
TEST(JsonWriterValues, ObjectsAndUnsupportedTypes) {
    t_string *s = string_new("hi\n");
    EXPECT_EQ(write_atom(O(s)).text, "\"hi\\n\"");
    object_free(s);

    t_object *list = static_cast<t_object *>(object_new(gensym("nobox"), gensym("linklist")));
    ASSERT_NE(list, nullptr);
    Written w = write_atom(O(list));
    EXPECT_EQ(w.text, "\"linklist\"");
    EXPECT_EQ(w.result, -1);
    object_free(list);

    PostCapture posts;
    w = write_atom(T(AT_GIMME));
    EXPECT_EQ(w.text, "null");
    EXPECT_EQ(w.result, -1);
    auto errors = posts.texts(POST_KIND_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("jsonwriter_writeatom: unsupported atom type: 8"), std::string::npos);
}

// Floats use "%f" with trailing zeros cut down to one digit after the point. When that text would
// not read back as the value, the shortest "%g" text that does is used instead. For 1e-7, "%f"
// gives "0.000000", which is cut to "0.0" and reads as 0, so "1e-07" is used. For 3.14159265,
// "3.141593" fails the read-back and nine digits succeed.
TEST(JsonWriterFloats, TextTable) {
    struct Case {
        double v;
        const char *text;
    };
    const Case cases[] = {
        {1.0, "1.0"},
        {100.0, "100.0"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {0.000001, "0.000001"},
        {123456.75, "123456.75"},
        {1e20, "100000000000000000000.0"},
        // Six decimals are not enough: the shortest exact text instead.
        {1e-7, "1e-07"},
        {3.14159265, "3.14159265"},
        {-1e-7, "-1e-07"},
        {0.1 + 0.2, "0.30000000000000004"},
        // Beyond the 64-byte area of the six-decimal form.
        {1e56, "1e+56"},
        {-1e300, "-1e+300"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const Case &c : cases) {
        Written w = write_atom(F(c.v));
        EXPECT_EQ(w.text, c.text) << c.v;
        EXPECT_EQ(w.result, 0);
    }
}

// Random bit patterns cover subnormals and extreme exponents. Infinities and NaNs are skipped
// because they are written as 0.0, which is tested below.
TEST(JsonWriterFloats, RandomDoublesReadBackExactly) {
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 20000; i++) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        std::string text = write_atom(F(v)).text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
        // A '.' or 'e' in every text keeps a float from coming back as a long.
        EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text; // never read as an integer
    }
}

// The rule of the float text, written out plainly: the six-decimal form
// (trailing zeros cut, one digit kept) when it reads back as v, else the
// shortest exact text with ".0" when it would read as an integer.
std::string float_text_by_rule(double v) {
    // 400 bytes holds "%f" of the largest double: 309 integer digits, the point and six decimals.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%f", v);
    std::string t = buf;
    while (t.size() > 2 && t.back() == '0' && t[t.size() - 2] != '.') t.pop_back();
    // The 63-character limit, plus the NUL, matches the writer's 64-byte area for the six-decimal
    // form.
    if (t.size() <= 63 && std::strtod(t.c_str(), nullptr) == v) return t;
    // 17 significant digits always read back as the same double, so this loop always breaks by
    // then.
    for (int digits = 1; digits <= 17; digits++) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    t = buf;
    // ".0" is added only when the shortest text has neither a point nor an exponent, so the value
    // still reads as a float.
    if (t.find_first_of(".e") == std::string::npos) t += ".0";
    return t;
}

// Patcher values (few decimals, moderate size) around the edges where the
// six-decimal form stops reading back: halves of the last decimal, the
// neighbours of each value, and magnitudes around 2^32.
TEST(JsonWriterFloats, SixDecimalFormMatchesTheRule) {
    std::mt19937_64 rng(57);
    std::vector<double> values = {0.0,        -0.0,         5e-7,          -5e-7,          4.9999999e-7,
                                  1e-6,       0.0000015,    0.0000025,     4294967295.5,   4294967296.0,
                                  4294967296.000001,        4294967295.999999,             -4294967295.25,
                                  8589934592.5,             1234567.123456, 9007199254.740993, 0.1 + 0.2};
    for (int i = 0; i < 20000; i++) {
        const double scale[] = {1.0, 0.5, 0.25, 0.1, 0.01, 1e-6, 1e-7};
        // A whole number in [-1e10, 1e10) times a power-of-ten or halving scale gives values with
        // few decimals. Their nextafter neighbours then land exactly where "%f" starts or stops
        // reading back.
        const double whole = static_cast<double>(static_cast<int64_t>(rng() % 20000000000ull) - 10000000000ll);
        const double v = whole * scale[rng() % 7];
        values.push_back(v);
        values.push_back(std::nextafter(v, 1e300));
        values.push_back(std::nextafter(v, -1e300));
    }
    for (double v : values) EXPECT_EQ(write_atom(F(v)).text, float_text_by_rule(v)) << std::hexfloat << v;
}

// Infinity and NaN both become "0.0" with result 0, and each write posts exactly one warning.
TEST(JsonWriterFloats, NonFiniteWrittenAsZeroWithWarning) {
    for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        PostCapture posts;
        Written w = write_atom(F(v));
        EXPECT_EQ(w.text, "0.0");
        EXPECT_EQ(w.result, 0);
        auto warnings = posts.texts(POST_KIND_WARN);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("detected out-of-range float value (inf or nan) when writing JSON file, "
                                   "replacing with 0"),
                  std::string::npos);
    }
}

// Every byte below 0x20 is escaped: JSON allows none of them raw, and the
// reader would drop them.
TEST(JsonWriterText, ControlCharactersAreEscaped) {
    // Starts at 1 because byte 0 would end the C string.
    for (int c = 1; c < 0x20; c++) {
        const char text[] = {'a', static_cast<char>(c), 'b', '\0'};
        std::string expect;
        switch (c) {
        case '\b': expect = "\\b"; break;
        case '\t': expect = "\\t"; break;
        case '\n': expect = "\\n"; break;
        case '\r': expect = "\\r"; break;
        default: {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            expect = u;
        }
        }
        EXPECT_EQ(write_atom(Y(text)).text, "\"a" + expect + "b\"") << c;
    }
    // DEL and "/" are allowed raw.
    EXPECT_EQ(write_atom(Y("\x7f/")).text, "\"\x7f/\"");
}

// Ill-formed UTF-8 becomes U+FFFD, one for each longest ill-formed start,
// and the write says so once, however many strings it changed.
TEST(JsonWriterText, IllFormedUtf8BecomesReplacementCharacter) {
    const std::string R = "\xef\xbf\xbd";
    struct Case {
        const char *in;
        std::string out;
    };
    const Case cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"}, // well formed
        {"a\xff" "b", "a" + R + "b"},
        {"a\x80\x80" "b", "a" + R + R + "b"},           // stray continuation bytes
        {"a\xc3", "a" + R},                            // cut at the end
        {"a\xe2\x82" "b", "a" + R + "b"},                 // cut inside: one replacement
        {"\xc1\xbf", R + R},                           // overlong two-byte form
        {"\xe0\x80\x80", R + R + R},                   // overlong three-byte form
        {"\xed\xa0\x80", R + R + R},                   // a surrogate
        {"\xf4\x90\x80\x80", R + R + R + R},           // above U+10FFFF
        {"\xf0\x9f\x98", R},                           // four-byte form cut short
    };
    for (const Case &c : cases) {
        PostCapture posts;
        EXPECT_EQ(write_atom(Y(c.in)).text, "\"" + c.out + "\"") << c.in;
        // A case counts as ill formed when its output differs from its input, and then exactly one
        // warning is expected.
        const bool bad = c.out != c.in;
        EXPECT_EQ(posts.texts(POST_KIND_WARN).size(), bad ? 1u : 0u) << c.in;
    }

    // Bad bytes in a key and in two values, across two entries, still give a single warning for
    // the whole write.
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, gensym("a\xff"), gensym("\xfe"));
    dictionary_appendsym(d, gensym("b"), gensym("x\x80"));
    PostCapture posts;
    EXPECT_EQ(write_dict(d), "{\n\t\"a" + R + "\" : \"" + R + "\",\n\t\"b\" : \"x" + R + "\"\n}\n");
    auto warnings = posts.texts(POST_KIND_WARN);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("invalid UTF-8"), std::string::npos) << warnings[0];
    object_free(d);
}

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool valid_utf8(const std::string &s) {
    auto p = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0, n = s.size(); i < n;) {
        const unsigned c = p[i];
        size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (!len || i + len > n) return false;
        // 0x7F >> len keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For E0 80 80 this decodes to 0, below 0x800, which is rejected.
        unsigned cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Written text is valid JSON in valid UTF-8 that reads back to the same
// values, and writing what was read gives the same bytes again.
TEST(JsonRoundTrip, AwkwardStringsAndNumbers) {
    const std::string R = "\xef\xbf\xbd";
    struct Text {
        std::string json; // as it appears in a file
        std::string held; // the string the reader makes of it
    };
    const Text texts[] = {
        {R"("a\u0000b")", std::string("a\xc0\x80") + "b"},
        {R"("\u0000")", "\xc0\x80"},
        {R"("\f\u0001\u001f\b\t\n\r")", "\f\x01\x1f\b\t\n\r"},
        {R"("q\"b\\s\/")", "q\"b\\s/"},
        {R"("\ud83d\ude00 \u00e9 \u20ac")", "\xf0\x9f\x98\x80 \xc3\xa9 \xe2\x82\xac"},
        {R"("\ud83d")", R},
        {R"("\u003b")", ";"},
        {R"("\u002c")", ","},
        {R"("a\u007f")", "a\x7f"},
        {R"("")", ""},
    };
    const double doubles[] = {0.0, -0.0, 1.0, 0.1, -2.5, 1e-7, 5e-324, 2.2250738585072014e-308, 1e56, -1e55,
                              123456789.123456789, 0.1 + 0.2, std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::lowest()};
    const t_atom_long longs[] = {0, -1, INT64_MAX, INT64_MIN};

    // The strings go in as text, as values and as keys; the numbers through
    // a dictionary.
    std::string text = "{\n";
    int n = 0;
    for (const Text &t : texts) text += "\"s" + std::to_string(n++) + "\" : " + t.json + ",\n";
    // Each key is "k" plus the JSON string without its opening quote, so the escapes are decoded
    // inside keys too. n keeps counting, so the keys map to 10 through 19.
    for (const Text &t : texts) text += "\"k" + t.json.substr(1) + " : " + std::to_string(n++) + ",\n";
    text += "\"d\" : 0\n}\n";

    t_jsonreader *r = jsonreader_new();
    t_atom top;
    ASSERT_EQ(jsonreader_parse(r, text.c_str(), &top), 0) << text;
    t_dictionary *d = reinterpret_cast<t_dictionary *>(top.value.w_obj);
    std::vector<t_atom> numbers;
    for (double v : doubles) numbers.push_back(F(v));
    for (t_atom_long v : longs) numbers.push_back(L(v));
    // "d" already holds 0 from the text, and check expects only these numbers, so this call
    // replaces that value.
    dictionary_appendatoms(d, gensym("d"), static_cast<long>(numbers.size()), numbers.data());

    // n is reset so the keys and values are looked up with the same numbers used when building the
    // text. A string value may come back as a t_string or as a symbol.
    auto check = [&](t_dictionary *x) {
        n = 0;
        for (const Text &t : texts) {
            t_atom a;
            ASSERT_EQ(dictionary_getatom(x, gensym(("s" + std::to_string(n++)).c_str()), &a), 0) << t.json;
            const char *got = atomisstring(&a) ? string_getptr(reinterpret_cast<t_string *>(a.value.w_obj))
                                               : a.type == AT_SYM ? a.value.w_sym->name : "<other>";
            EXPECT_EQ(std::string(got), t.held) << t.json;
        }
        for (const Text &t : texts) {
            t_atom_long v = -1;
            EXPECT_EQ(dictionary_getlong(x, gensym(("k" + t.held).c_str()), &v), 0) << t.json;
            EXPECT_EQ(v, n++) << t.json;
        }
        long ac = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(dictionary_getatoms(x, gensym("d"), &ac, &av), 0);
        ASSERT_EQ(ac, static_cast<long>(numbers.size()));
        for (long i = 0; i < ac; i++) {
            ASSERT_EQ(av[i].type, numbers[i].type) << i;
            if (av[i].type == AT_FLOAT) {
                EXPECT_EQ(av[i].value.w_float, numbers[i].value.w_float) << i;
                // The signbit check is what catches a -0.0 read back as 0.0, because == treats the
                // two as equal.
                EXPECT_EQ(std::signbit(av[i].value.w_float), std::signbit(numbers[i].value.w_float)) << i;
            } else {
                EXPECT_EQ(av[i].value.w_long, numbers[i].value.w_long) << i;
            }
        }
    };
    check(d);

    // The written text must be strict UTF-8 with no raw control bytes other than the layout's line
    // feeds and tabs. It must read back to the same values, and writing it again must give
    // identical bytes.
    const std::string once = write_dict(d);
    EXPECT_TRUE(valid_utf8(once)) << once;
    for (unsigned char c : once) EXPECT_FALSE(c < 0x20 && c != '\n' && c != '\t') << int(c);
    // The same reader is reused for a second parse.
    ASSERT_EQ(jsonreader_parse(r, once.c_str(), &top), 0) << once;
    t_dictionary *back = reinterpret_cast<t_dictionary *>(top.value.w_obj);
    check(back);
    EXPECT_EQ(write_dict(back), once);
    object_free(back);
    object_free(d);
    object_free(r);
}

// Symbols whose text a reader takes for a separator or an argument come
// back as the same symbols; the separators and arguments themselves come
// back as what they are.
TEST(JsonRoundTrip, SymbolsThatLookLikeMessageAtoms) {
    // The list mixes symbols that need the escape ("$1", "$1-x") with ones that do not ("$10",
    // "$a", "a$1"), along with the real separator and argument atoms.
    const std::vector<t_atom> atoms = {Y(";"), Y(","), Y("$"), Y("$1"), Y("$9"), Y("$1-x"), Y("$10"),
                                       Y("$12"), Y("$a"), Y("a$1"), T(AT_SEMI), T(AT_COMMA),
                                       T(AT_DOLLAR, 2), DS("3-y")};
    t_dictionary *d = dictionary_new();
    dictionary_appendatoms(d, gensym("v"), static_cast<long>(atoms.size()), const_cast<t_atom *>(atoms.data()));
    const std::string text = write_dict(d);
    t_jsonreader *r = jsonreader_new();
    t_atom top;
    ASSERT_EQ(jsonreader_parse(r, text.c_str(), &top), 0) << text;
    t_dictionary *back = reinterpret_cast<t_dictionary *>(top.value.w_obj);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(back, gensym("v"), &ac, &av), 0);
    ASSERT_EQ(ac, static_cast<long>(atoms.size())) << text;
    for (long i = 0; i < ac; i++) {
        const t_atom &want = atoms[static_cast<size_t>(i)];
        const t_atom &got = av[i];
        EXPECT_EQ(got.type, want.type) << "atom " << i << " in " << text;
        // Symbols and dollar-symbols compare by name and AT_DOLLAR by its number. Other types are
        // checked only by type.
        if (got.type == want.type && (want.type == AT_SYM || want.type == AT_DOLLSYM)) {
            EXPECT_STREQ(got.value.w_sym->name, want.value.w_sym->name) << text;
        } else if (got.type == want.type && want.type == AT_DOLLAR) {
            EXPECT_EQ(got.value.w_long, want.value.w_long);
        }
    }
    // Files written before the escapes still read as they did.
    ASSERT_EQ(jsonreader_parse(r, "{ \"v\" : [ \"$1\", \";\", \"\\u003b\" ] }", &top), 0);
    t_dictionary *old = reinterpret_cast<t_dictionary *>(top.value.w_obj);
    ASSERT_EQ(dictionary_getatoms(old, gensym("v"), &ac, &av), 0);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(av[0].type, AT_DOLLAR);
    EXPECT_EQ(av[1].type, AT_SEMI);
    EXPECT_EQ(av[2].type, AT_SYM);
    object_free(old);
    object_free(back);
    object_free(d);
    object_free(r);
}

// A dictionary built deeper than any reader accepts is written down to
// the limit, null below it, with one error; what is written reads back,
// and its size grows with the depth, not with the square of it.
TEST(JsonWriterNesting, DeepChainsStopAtTheLimitAndStaySmall) {
    // One chain exactly at DICTIONARY_MAX_DEPTH and one far past it. Only the longer chain is cut,
    // posts an error and contains "null".
    for (int levels : {DICTIONARY_MAX_DEPTH, 100000}) {
        t_dictionary *top = dictionary_new();
        t_dictionary *d = top;
        for (int i = 1; i < levels; i++) {
            t_dictionary *sub = dictionary_new();
            dictionary_appenddictionary(d, gensym("k"), reinterpret_cast<t_object *>(sub));
            d = sub;
        }
        PostCapture posts;
        t_jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, top);
        t_handle h = nullptr;
        jsonwriter_getoutput(w, &h);
        // The text is built from the recorded length rather than read up to a NUL.
        const std::string text(*h, static_cast<size_t>(w->length));
        // The writer's depth must return to 0 after a cut write, just as after a complete one.
        EXPECT_EQ(w->depth, 0);
        const long written = std::count(text.begin(), text.end(), '{');
        EXPECT_EQ(written, DICTIONARY_MAX_DEPTH) << levels;
        EXPECT_EQ(std::count(text.begin(), text.end(), '}'), written);
        const bool cut = levels > DICTIONARY_MAX_DEPTH;
        EXPECT_EQ(text.find("null") != std::string::npos, cut);
        EXPECT_EQ(posts.texts(POST_KIND_ERROR).size(), cut ? 1u : 0u) << levels;
        // 512 levels used to take 270 KB, almost all of it tabs.
        EXPECT_LT(text.size(), 16u * 1024) << levels;
        t_jsonreader *r = jsonreader_new();
        t_atom back;
        EXPECT_EQ(jsonreader_parse(r, text.c_str(), &back), 0) << levels;
        // The parse result is freed only when it is an object.
        if (back.type == AT_OBJ) object_free(back.value.w_obj);
        object_free(r);
        object_free(w);
        object_free(top); // the whole chain at once, without recursing
    }
}

// Once the output is detached, the handle stays valid after the writer is freed, and the caller
// frees it with sysmem_freehandle.
TEST(JsonWriterOutput, DetachedOutputOutlivesTheWriter) {
    t_jsonwriter *w = jsonwriter_new();
    t_atom a = Y("kept");
    jsonwriter_writeatom(w, &a);
    t_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    jsonwriter_detachoutput(w, 1);
    object_free(w);
    EXPECT_STREQ(*h, "\"kept\"");
    sysmem_freehandle(h);
}

// Small values near zero are where six decimals lose precision. Random bit patterns add extreme
// exponents and subnormals. Every one must come back through a file as the identical double.
TEST(DictionaryFiles, FloatHeavyRoundTripReturnsIdenticalDoubles) {
    const std::string path = temp_name("floats");
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> small(-1e-3, 1e-3);
    std::vector<double> values = {1e-7, 3.14159265358979, 0.1, 1e56, -2.5e-300, 1.0, 123456789.123456789};
    for (int i = 0; i < 500; i++) values.push_back(small(rng));
    for (int i = 0; i < 500; i++) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
    }
    t_dictionary *d = dictionary_new();
    for (size_t i = 0; i < values.size(); i++)
        dictionary_appendfloat(d, gensym(("f" + std::to_string(i)).c_str()), values[i]);
    ASSERT_EQ(dictionary_write(d, path.c_str(), 0), 0);
    object_free(d);

    t_dictionary *back = nullptr;
    ASSERT_EQ(dictionary_read(path.c_str(), 0, &back), 0);
    ASSERT_NE(back, nullptr);
    for (size_t i = 0; i < values.size(); i++) {
        // NaN as the starting value makes the comparison fail if the lookup never sets v.
        double v = std::nan("");
        EXPECT_EQ(dictionary_getfloat(back, gensym(("f" + std::to_string(i)).c_str()), &v), 0) << i;
        EXPECT_EQ(v, values[i]) << i;
    }
    object_free(back);
    std::remove(path.c_str());
}

// After the save, the path holds exactly the writer's text while the hard link still reads the old
// contents. So the save put a new file under the name instead of rewriting the old one in place.
TEST(DictionaryFiles, FileHoldsTheWritersTextAndReplacesTheOldFileWhole) {
    const std::string path = temp_name("replace");
    const std::string link = path + ".link";
    {
        std::ofstream out(path);
        out << "old contents";
    }
    // A second name for the old file: a save that truncated in place would
    // change what it reads too.
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("a"), 1);
    ASSERT_EQ(dictionary_write(d, path.c_str(), 0), 0);
    EXPECT_EQ(slurp(path), write_dict(d));
    EXPECT_EQ(slurp(link), "old contents");
    object_free(d);
    std::remove(path.c_str());
    std::remove(link.c_str());
}

TEST(DictionaryFiles, Failures) {
    t_dictionary *d = dictionary_new();
    {
        PostCapture posts;
        // A path under a directory that does not exist cannot be created. The single error starts
        // with "error " and names the path after " writing ".
        const std::string bad = temp_name("nodir") + "/missing/x.json";
        EXPECT_NE(dictionary_write(d, bad.c_str(), 0), 0);
        auto errors = posts.texts(POST_KIND_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("error ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(" writing " + bad), std::string::npos) << errors[0];
    }
    object_free(d);

    // A null result pointer makes dictionary_read return -1.
    EXPECT_EQ(dictionary_read("x", 0, nullptr), -1);
    // The result pointer starts out non-null so the check proves that a failed read sets it to
    // nullptr.
    t_dictionary *out = reinterpret_cast<t_dictionary *>(1);
    EXPECT_NE(dictionary_read((temp_name("absent")).c_str(), 0, &out), 0);
    EXPECT_EQ(out, nullptr);

    // A top-level array reads as success without a dictionary.
    const std::string arr = temp_name("array");
    {
        std::ofstream o(arr);
        o << "[ 1, 2 ]";
    }
    out = reinterpret_cast<t_dictionary *>(1);
    // A file that parses to an array returns 0 but yields no dictionary, so the caller must test
    // the pointer as well as the result.
    EXPECT_EQ(dictionary_read(arr.c_str(), 0, &out), 0);
    EXPECT_EQ(out, nullptr);

    // A parse error returns the reader's result and creates nothing.
    {
        std::ofstream o(arr);
        o << "{ \"a\" : ";
    }
    out = reinterpret_cast<t_dictionary *>(1);
    // A truncated object fails the parse, and the result pointer is still cleared.
    EXPECT_NE(dictionary_read(arr.c_str(), 0, &out), 0);
    EXPECT_EQ(out, nullptr);
    std::remove(arr.c_str());
}

} // namespace
