// Message text: the current and old readers, the buffer writer, the
// atom-text writer, and each held against the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/msgtext_internal.h"
#include "kivo/atombuf.h"
#include "kivo/class.h"
#include "kivo/msgtext.h"
#include "kivo/object.h"
#include "kivo/sysmem.h"
#include "support/kivo_test.h"
#include "tests/kernel/objects_support.h"

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::DS;
using kivo::test::T;
using kivo::test::Y;

// Selects which reader read_all calls: readatom_new_flags with the given flags, or readatom_old,
// which takes no flags.
enum class Reader { Current, Old };



// One atom as a short tag: L12 F1.5 S<name> ; , D1 Q<name>.
std::string tag(const t_atom &a) {
    // Room for one float printed with %g, which gives "F1" for 1.0 and "F0.5" for 0.5.
    char buf[64];
    switch (a.type) {
    case AT_LONG:
        return "L" + std::to_string(a.value.w_long);
    case AT_FLOAT:
        std::snprintf(buf, sizeof buf, "F%g", a.value.w_float);
        return buf;
    case AT_SYM:
        return a.value.w_sym ? "S" + std::string(a.value.w_sym->name) : "S<null>";
    case AT_SEMI:
        return ";";
    case AT_COMMA:
        return ",";
    case AT_DOLLAR:
        return "D" + std::to_string(a.value.w_long);
    case AT_DOLLSYM:
        return "Q" + std::string(a.value.w_sym->name);
    default:
        // Any other type shows as "?" followed by its type number.
        return "?" + std::to_string(a.type);
    }
}

// Reads the whole text from an exact-size copy (no terminating zero), so a
// read past the end shows under AddressSanitizer.
std::vector<t_atom> read_all(const std::string &text, long flags = 0, Reader r = Reader::Current) {
    // An empty text still gets one byte so the pointer is valid; the reader is given an end of 0
    // and never looks at it.
    std::unique_ptr<char[]> copy(new char[text.size() ? text.size() : 1]);
    std::memcpy(copy.get(), text.data(), text.size());
    // The reader's scratch buffer for one word, sized by the kernel's constant.
    auto word = std::make_unique<char[]>(KIVO_TEXT_WORDBUF);
    char *p = copy.get();
    // n is the read position, advanced by each call; text.size() is passed as the end index.
    t_atom_long n = 0;
    std::vector<t_atom> out;
    t_atom a;
    for (;;) {
        t_atom_long before = n;
        long got = r == Reader::Old ? readatom_old(word.get(), &p, &n, static_cast<t_atom_long>(text.size()), &a)
                                    : readatom_new_flags(word.get(), &p, &n,
                                                         static_cast<t_atom_long>(text.size()), &a, flags);
        // A zero return means no atom was read, which ends the text.
        if (!got) break;
        EXPECT_GT(n, before) << "the position must advance";
        if (a.type == AT_SYM || a.type == AT_DOLLSYM) {
            EXPECT_NE(a.value.w_sym, nullptr);
        }
        out.push_back(a);
        // Each atom takes at least one character, so more atoms than characters plus one means the
        // reader has stopped advancing.
        if (out.size() > text.size() + 1) {
            ADD_FAILURE() << "reader does not stop";
            break;
        }
    }
    return out;
}

// Joins the tags with single spaces: a, semicolon, b gives "Sa ; Sb".
std::string tags(const std::vector<t_atom> &atoms) {
    std::string s;
    for (size_t i = 0; i < atoms.size(); ++i) s += (i ? " " : "") + tag(atoms[i]);
    return s;
}

std::string lex(const std::string &text, long flags = 0, Reader r = Reader::Current) {
    return tags(read_all(text, flags, r));
}

std::string buffer_text(const std::vector<t_atom> &atoms, long flags = 0) {
    t_handle h = sysmem_newhandle(0);
    // Starts at 99 so the check below shows the writer sets the size itself.
    t_ptr_size size = 99;
    EXPECT_EQ(msgtext_totext(static_cast<long>(atoms.size()), atoms.data(), h, &size, flags), 0);
    // The handle must end exactly as long as the reported size; the text has no terminating zero,
    // hence the explicit length when copying.
    EXPECT_EQ(sysmem_handlesize(h), size);
    std::string s(*h, size);
    sysmem_freehandle(h);
    return s;
}

std::string display_text(const std::vector<t_atom> &atoms, long flags = 0) {
    long size = 0;
    char *text = nullptr;
    EXPECT_EQ(atom_gettext(static_cast<long>(atoms.size()), atoms.data(), &size, &text, flags), 0);
    EXPECT_NE(text, nullptr);
    std::string s = text ? text : "";
    // Unlike the buffer writer, the reported size counts the terminating zero: "1, 2" comes with
    // size 5.
    EXPECT_EQ(size, static_cast<long>(s.size() + 1));
    sysmem_freeptr(text);
    return s;
}

struct LexCase {
    const char *text;
    long flags;
    const char *want;
};

TEST(MsgTextReader, CurrentReaderTable) {
    // Flag 1 keeps commas inside words and flag 2 semicolons, 3 both; decimal and hex digits
    // become longs, a signed hex or exponent form stays a symbol, and an overflowing number is
    // held at the largest long.
    const LexCase cases[] = {
        {"foo 12 -3 1.5 .5 1. 0x1f -0x1f 1e5 . - 0x", 0,
         "Sfoo L12 L-3 F1.5 F0.5 F1 L31 S-0x1f S1e5 S. S- S0x"},
        {"1.2.3 -. -5. 0X1f 0x1g 0xABC 007", 0, "S1.2.3 S-. F-5 S0X1f S0x1g L2748 L7"},
        {"a;b", 0, "Sa ; Sb"},
        {"a;b", 2, "Sa;b"},
        {"a,b;c", 1, "Sa,b ; Sc"},
        {"a,b;c", 3, "Sa,b;c"},
        {"  \t\r\n\v\f ", 0, ""},
        {"", 0, ""},
        {"x ,; y", 0, "Sx , ; Sy"},
        {"\"12\"", 0, "S12"},
        {"\"\"", 0, "S"},
        {"a\\ b", 0, "Sa b"},
        {"x\"y z\"w", 0, "Sxy zw"},
        {"\"a;b, c\"", 0, "Sa;b, c"},
        {"a\\;b a\\,b", 0, "Sa;b Sa,b"},
        {"\\12 1\\2", 0, "L12 L12"},  // an escaped digit is still a digit
        {"abc\\", 0, "Sabc"},
        {"\"open to end; x", 0, "Sopen to end; x"},
        {"$1 $0 $1-x $10 $12 \\$1", 0, "D1 D0 Q1-x Q10 S$12 S$1"},
        {"\"$1\" $ $a a$1", 0, "S$1 S$ S$a Sa$1"},
        {"#1 #0", 0, "S#1 S#0"},
        {"caf\xc3\xa9 \xa0x", 0, "Scaf\xc3\xa9 S\xa0x"},  // high bytes are never blanks
        {"99999999999999999999", 0, "L9223372036854775807"},
    };
    // The text is echoed on failure so a broken row can be found in the table.
    for (const auto &c : cases) EXPECT_EQ(lex(c.text, c.flags), c.want) << "text: " << c.text;
    // A zero byte ends a word's C text but not the reading; the word is
    // classified as the text it becomes.
    static const char nul[] = "$1\0x 12\0y a \0 b";
    // sizeof nul - 1 drops only the array's own terminator, keeping the three embedded zero bytes
    // in the text read.
    EXPECT_EQ(lex(std::string(nul, sizeof nul - 1)), "D1 L12 Sa S Sb");
}

TEST(MsgTextReader, OldReaderTable) {
    // The old reader keeps the quotes of a quoted stretch without blanks or separators, turns a
    // semicolon inside quotes into a separator, and ignores flags.
    const LexCase cases[] = {
        {"\"abc\"", 0, "S\"abc\""},
        {"\"a;b\"", 0, "Sa ; Sb"},
        {"x\";", 0, "Sx  ;"},
        {"\"a b\"", 0, "Sa b"},
        {"\"12\"", 0, "S\"12\""},
        {"\"1 2\"x", 0, "S1 2x"},
        {"a;b", 2, "Sa ; Sb"},   // flags are ignored
        {"\";", 0, "S  ;"},
        {"\"ab;", 0, "Sab ;"},
        {"x\"", 0, "Sx"},        // a word that ends with the text is left alone
        {"\"a\\\";", 0, "Sa\" ;"},  // an escaped quote is no opening quote
        {"\"a\"\"b c\";", 0, "S\"a\"b c ;"},
        {"foo 12 1.5 $1 $1-x \\$1", 0, "Sfoo L12 F1.5 D1 Q1-x S$1"},
    };
    for (const auto &c : cases) EXPECT_EQ(lex(c.text, c.flags, Reader::Old), c.want) << "text: " << c.text;
}

// cmdlex_setoldreadatom returns the previous setting, so callers can nest and restore in reverse.
TEST(MsgTextReader, SwitchSelectsTheOldReader) {
    auto word = std::make_unique<char[]>(KIVO_TEXT_WORDBUF);
    char text[] = "\"abc\"";
    auto read_one = [&](long flags) {
        char *p = text;
        t_atom_long n = 0;
        t_atom a{};
        // End index 5 is the length of the quoted text, so the whole of it is read.
        EXPECT_EQ(readatom_flags(word.get(), &p, &n, 5, &a, flags), 1);
        return tag(a);
    };
    EXPECT_EQ(cmdlex_setoldreadatom(1), 0);
    EXPECT_EQ(read_one(0), "S\"abc\"");
    EXPECT_EQ(cmdlex_setoldreadatom(1), 1);  // nested callers restore in reverse
    EXPECT_EQ(cmdlex_setoldreadatom(0), 1);
    EXPECT_EQ(read_one(0), "Sabc");
    char *p = text;
    t_atom_long n = 0;
    t_atom a{};
    EXPECT_EQ(readatom(word.get(), &p, &n, 5, &a), 1);
    EXPECT_EQ(tag(a), "Sabc");
}

TEST(MsgTextReader, PositionAndBadArguments) {
    auto word = std::make_unique<char[]>(KIVO_TEXT_WORDBUF);
    char text[] = "ab cd  ";
    char *p = text;
    t_atom_long n = 0;
    t_atom a{};
    ASSERT_EQ(readatom(word.get(), &p, &n, 7, &a), 1);
    EXPECT_EQ(n, 2);
    // With the end at 4 only "c" of "cd" lies before the end, so that is all that is read.
    ASSERT_EQ(readatom(word.get(), &p, &n, 4, &a), 1);  // the end index cuts the word
    EXPECT_EQ(tag(a), "Sc");
    EXPECT_EQ(n, 4);
    n = 5;
    // From position 5 only blanks remain: no atom, and the position is moved to the end, 7.
    EXPECT_EQ(readatom(word.get(), &p, &n, 7, &a), 0);
    EXPECT_EQ(n, 7);
    n = -1;
    // A negative position, a null word buffer and a null text pointer each give 0.
    EXPECT_EQ(readatom(word.get(), &p, &n, 7, &a), 0);
    EXPECT_EQ(readatom(nullptr, &p, &n, 7, &a), 0);
    char *none = nullptr;
    n = 0;
    EXPECT_EQ(readatom(word.get(), &none, &n, 7, &a), 0);
}

TEST(MsgTextReader, WordsLongerThanTheWordBufferReadWhole) {
    // A thousand characters past the word limit, so any reader that stopped at its buffer would
    // leave the rest as extra atoms.
    const size_t big = KIVO_TEXT_WORDMAX + 1000;
    std::string esc;
    // Each pair is an escaped semicolon and reads as one character, so this text reads as big
    // characters of one word.
    for (size_t i = 0; i < big; ++i) esc += "\\;";
    struct Case {
        std::string text;
        Reader reader;
        size_t length; // of the first atom's text
        size_t atoms;
    } const cases[] = {
        {std::string(big, 'a'), Reader::Current, big, 1},
        {std::string(big, 'a') + " z", Reader::Old, big, 2},
        {"\"" + std::string(big, 'q') + "\" z", Reader::Current, big, 2},
        {"\"" + std::string(big, 'q') + " q\"", Reader::Current, big + 2, 1},
        {esc, Reader::Current, big, 1},
        // The old reader keeps the quotes of a stretch without blanks.
        {"\"" + std::string(big, 'q') + "\"", Reader::Old, big + 2, 1},
        // An opening quote just before a separator becomes a blank.
        {std::string(KIVO_TEXT_WORDMAX, 'q') + "\";", Reader::Old, KIVO_TEXT_WORDMAX + 1, 2},
    };
    for (const Case &c : cases) {
        auto atoms = read_all(c.text, 0, c.reader);
        ASSERT_EQ(atoms.size(), c.atoms) << c.text.substr(0, 20);
        // Every case's first atom is a symbol, even the all-digit text read later.
        ASSERT_EQ(atoms[0].type, AT_SYM);
        EXPECT_EQ(std::strlen(atoms[0].value.w_sym->name), c.length) << c.text.substr(0, 20);
    }
    // A long word that looks like a number or a dollar argument is still one.
    EXPECT_EQ(lex(std::string(big, '7')).substr(0, 1), "L");
    // A dollar followed by a long run of letters reads as a single atom.
    EXPECT_EQ(read_all("$1" + std::string(big, 'b')).size(), 1u);
}

TEST(MsgTextWriter, BufferWriterItems) {
    // A semicolon is written followed by a carriage return; numeric-looking symbols are quoted and
    // separators, quotes and backslashes inside symbols are escaped, with flags 1 and 3 sparing
    // commas and then semicolons too.
    EXPECT_EQ(buffer_text({Y("a"), Y("b"), T(AT_COMMA), Y("c"), T(AT_SEMI), Y("d")}), "a b, c;\rd");
    EXPECT_EQ(buffer_text({L(5), F(0.5), F(2.0), F(-1.25), T(AT_DOLLAR, 3), DS("1-a")}), "5 0.5 2. -1.25 $3 $1-a");
    EXPECT_EQ(buffer_text({Y("-3"), Y("1.5"), Y(".5"), Y("a b"), Y("1.2.3"), Y("-"), Y(".")}),
              "\"-3\" \"1.5\" \".5\" \"a b\" 1.2.3 - .");
    EXPECT_EQ(buffer_text({Y("a,b"), Y("a;b"), Y("a\"b"), Y("a\\b")}), "a\\,b a\\;b a\\\"b a\\\\b");
    EXPECT_EQ(buffer_text({Y("a,b"), Y("a;b")}, 1), "a,b a\\;b");
    EXPECT_EQ(buffer_text({Y("a,b"), Y("a;b")}, 3), "a,b a;b");
    EXPECT_EQ(buffer_text({Y("$1"), Y("$0x"), Y("a$1")}), "\\$1 \\$0x a$1");  // "$0" reads as a dollar argument too
    EXPECT_EQ(buffer_text({T(AT_SEMI), T(AT_SEMI), T(AT_COMMA), T(AT_NOTHING)}), ";\r;\r, ???");
    EXPECT_EQ(buffer_text({}), "");
    // A symbol that reads back as a hexadecimal number, or that is empty,
    // is quoted so it survives.
    EXPECT_EQ(buffer_text({Y("0x10"), Y("")}), "\"0x10\" \"\"");
}

TEST(MsgTextWriter, BufferWriterObjectsAndHandles) {
    // An object atom is written as its class name in parentheses.
    auto *probe = kivo::test::probe_new(1);
    t_atom o;
    atom_setobj(&o, probe);
    EXPECT_EQ(buffer_text({o}), "(kernel_probe)");
    object_free(probe);

    // A locked handle is grown and left locked.
    t_handle h = sysmem_newhandle(1);
    sysmem_hlock(h);
    t_atom atoms[] = {Y("hello"), Y("world")};
    t_ptr_size size = 0;
    EXPECT_EQ(msgtext_totext(2, atoms, h, &size, 0), 0);
    EXPECT_EQ(std::string(*h, size), "hello world");
    EXPECT_EQ(sysmem_lockhandle(h, 1), KIVO_HANDLE_LOCKED);
    sysmem_freehandle(h);
    // With no handle the writer returns 1 and reports size 0.
    EXPECT_EQ(msgtext_totext(1, atoms, nullptr, &size, 0), 1);
    EXPECT_EQ(size, 0u);
}

TEST(MsgTextWriter, FloatText) {
    // The writer corrects runs of repeated digits left by float printing, so 2.99999 becomes "3."
    // while 2.12345 keeps its digits, and a whole number ends in a bare point.
    struct Case {
        double v;
        const char *want;
    } const cases[] = {
        {2.99999, "3."},      {-2.99999, "-3."},   {2.19997, "2.2"},     {2.12985, "2.13"},
        {2.12001, "2.12"},    {2.10001, "2.1"},    {2.00001, "2."},      {2.10012, "2.1"},
        {2.100012, "2.1"},    {2.12345, "2.12345"}, {1.99999, "1.99999"}, {-1.99999, "-1.99999"},
        {1.0, "1."},          {0.25, "0.25"},      {0.0, "0."},          {-0.5, "-0.5"},
        {9.99999, "10."},     {-9.99999, "-10."},  {2.1234, "2.1234"},   {5.99989, "6."},
        // Integer parts past 32 bits move without wrapping.
        {3000000000.999999, "3000000001."},
    };
    for (const auto &c : cases) EXPECT_EQ(buffer_text({F(c.v)}), c.want) << c.v;
    // With the correction off the printed digits are kept; it is switched back on for the other
    // tests.
    g_kivo_floatcorrect = 0;
    EXPECT_EQ(buffer_text({F(2.99999)}), "2.99999");
    g_kivo_floatcorrect = 1;
    char text[32] = "7.129850";
    // Given "7.129850" and 7, the result is "7.13".
    eatzeros(text, 7);
    EXPECT_STREQ(text, "7.13");
    char frac[] = "12";
    EXPECT_EQ(correctfloat(frac), 0);  // too short to judge: unchanged
    EXPECT_STREQ(frac, "12");
    char up[] = "41.99999";
    // Traced here: adding -1 to the integer part of "41.99999" gives "40." with the fraction
    // dropped.
    incrementintegerpart(up, -1);
    EXPECT_STREQ(up, "40.");
}

TEST(MsgTextWriter, SlashRequoteUnslash) {
    char out[KIVO_TEXT_WORDBUF];
    // slash returns 0 and leaves the output empty when nothing needs escaping; with flags 3 commas
    // and semicolons need none.
    EXPECT_EQ(slash(out, "plain"), 0);
    EXPECT_STREQ(out, "");
    EXPECT_NE(slash(out, "a;b,c"), 0);
    EXPECT_STREQ(out, "a\\;b\\,c");
    EXPECT_EQ(slash_flags(out, "a;b,c", 3), 0);
    EXPECT_STREQ(out, "");
    EXPECT_NE(slash(out, "$1;"), 0);
    EXPECT_STREQ(out, "\\$1\\;");  // the rest of a "$N" text is escaped too

    struct Case {
        const char *in;
        long quoted;
        const char *want;
    } const cases[] = {
        {"abc", 0, "abc"},         {"12", 1, "\"12\""},         {"-1.5", 1, "\"-1.5\""},
        {"1.2.3", 0, "1.2.3"},     {"-", 0, "-"},               {"a b", 1, "\"a b\""},
        {"a\\;b c", 1, "\"a;b c\""}, {"a\\\\b c", 1, "\"a\\\\b c\""}, {"a\\\"b c", 1, "\"a\\\"b c\""},
        {"a b\\", 1, "\"a b\""},   {"0x1f", 1, "\"0x1f\""},     {"a\tb", 1, "\"a\tb\""},
    };
    for (const auto &c : cases) {
        strncpy_zero(out, c.in, sizeof out);
        EXPECT_EQ(requote(out), c.quoted) << c.in;
        EXPECT_STREQ(out, c.want) << c.in;
    }
    // A long quoted text is cut before the closing quote, never inside an
    // escape pair.
    std::string longtext = " " + std::string(KIVO_TEXT_WORDMAX - 3, 'x') + "\\\\";
    strncpy_zero(out, longtext.c_str(), sizeof out);
    EXPECT_EQ(requote(out), 1);
    size_t len = std::strlen(out);
    EXPECT_LE(len, static_cast<size_t>(KIVO_TEXT_WORDMAX));
    EXPECT_EQ(out[len - 1], '"');
    EXPECT_NE(out[len - 2], '\\');

    // unslash removes each escaping backslash, keeps an escaped backslash as one, and drops a
    // trailing lone one.
    t_symbol *s = gensym("a\\;b\\\\c\\");
    unslash(&s);
    EXPECT_STREQ(s->name, "a;b\\c");
    t_symbol *plain = gensym("plain");
    s = plain;
    unslash(&s);
    // A symbol with nothing to unescape is left as the same pointer.
    EXPECT_EQ(s, plain);
}

TEST(MsgTextWriter, BufferWriterReadsBack) {
    // Every symbol the buffer writer writes reads back unchanged through
    // the current reader, with the flags it was written with.
    const char *names[] = {"a",    "a b",  "-3",   "1.5",  "0x10", "a;b",     "a,b",   "$1",    "$1;x", "$9 y",
                           "a\"b", "a\\b", "\"",   "\\",   "",     "x\"y z\"", "tab\there", "1e5", ".", "-",
                           "#1",   " ",    "a\\ b", "\\$1", "\\\\"};
    // Each flag set is used both to write and to read back, since the flags change which
    // separators are escaped.
    for (long flags : {0L, 1L, 2L, 3L}) {
        std::vector<t_atom> atoms;
        for (const char *n : names) atoms.push_back(Y(n));
        atoms.push_back(L(-7));
        atoms.push_back(F(0.125));
        atoms.push_back(T(AT_DOLLAR, 4));
        atoms.push_back(DS("2-b"));
        atoms.push_back(DS("3 c;d"));  // never quoted: its blank is escaped
        std::string text = buffer_text(atoms, flags);
        // Comparing tag strings checks type and text of every atom together.
        EXPECT_EQ(lex(text, flags), tags(atoms)) << "flags " << flags << " text: " << text;
    }
    // Separators read back as separators.
    EXPECT_EQ(lex(buffer_text({Y("a"), T(AT_COMMA), Y("b"), T(AT_SEMI), Y("c")})), "Sa , Sb ; Sc");
}

TEST(MsgTextWriter, LongSymbolsReadBackWhole) {
    const size_t big = KIVO_TEXT_WORDMAX + 500;
    const std::string plain(big, 'w');
    // Every case is longer than the word buffer and mixes in separators, blanks, a dollar prefix
    // or all digits.
    const std::string names[] = {plain, plain + ";" + plain, "a " + plain, "\"" + plain + "\\",
                                 "$1" + plain, std::string(big, '5'), plain + ","};
    for (long flags : {0L, 3L}) {
        std::vector<t_atom> atoms;
        for (const std::string &n : names) atoms.push_back(Y(n.c_str()));
        atoms.push_back(DS(("1-" + plain + " x").c_str()));
        const std::string text = buffer_text(atoms, flags);
        EXPECT_EQ(lex(text, flags), tags(atoms)) << "flags " << flags;
    }
    // Through a box's atom buffer, as an object box saves and loads its text.
    t_atom two[] = {Y("print"), Y(plain.c_str())};
    t_atombuf *b = atombuf_new(2, two);
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    ASSERT_EQ(atombuf_totext_flags(b, h, &size, 3), 0);
    std::string saved(*h, size);
    char *p = saved.data();
    // Read back with the same flags 3 used to write.
    ASSERT_EQ(atombuf_text_flags(&b, &p, static_cast<long>(saved.size()), 3), KIVO_ERR_NONE);
    ASSERT_EQ(b->a_argc, 2);
    // Symbols are interned, so an equal pointer means the long text came back whole.
    EXPECT_EQ(b->a_argv[1].value.w_sym, two[1].value.w_sym);
    sysmem_freehandle(h);
    atombuf_free(b);
}

TEST(MsgTextDisplay, Table) {
    struct Case {
        std::vector<t_atom> atoms;
        long flags;
        const char *want;
    } const cases[] = {
        {{L(1), T(AT_COMMA), L(2)}, 0, "1, 2"},
        {{L(1), T(AT_COMMA), L(2)}, 8, "1,, 2"},
        {{L(1), L(2)}, 8, "1, 2"},
        {{F(2.99999), F(1.99999), F(2.0), F(0.5), F(2.100012)}, 0, "2.99999 1.99999 2. 0.5 2.100012"},
        {{F(2.5)}, 0x10, "2.500000"},
        {{F(2.5)}, 0x40, "2.5"},
        {{F(2.0)}, 0x40 | 0x10, "2.00"},
        {{Y("a b"), Y("a;b"), Y("$1"), Y("q\"x"), Y("1.5"), Y("0x10")}, 0,
         "\"a b\" a\\;b \\$1 q\\\"x 1.5 0x10"},
        {{Y("a b"), Y("a;b")}, 2, "a b a;b"},
        {{Y("a"), Y("b\"c"), DS("1-a")}, 4, "\"a\" \"b\\\"c\" \"$1-a\""},
        {{Y("a b")}, 2 | 4, "\"a b\""},
        {{DS("1-a"), DS("1;a"), T(AT_DOLLAR, 2)}, 0, "$1-a $1\\;a $2"},
        {{T(AT_SEMI), T(AT_COMMA), T(AT_NOTHING), Y(nullptr)}, 0, ";, <unknown> <unknown>"},
    };
    for (const auto &c : cases) EXPECT_EQ(display_text(c.atoms, c.flags), c.want) << c.want;
}

TEST(MsgTextDisplay, HighResolutionReadsBackAsAFloat) {
    for (double v : {2.0, 0.1, -123456.789012345, 1e20, 1e-9}) {
        std::string text = display_text({F(v)}, 0x20);
        auto atoms = read_all(text);
        ASSERT_EQ(atoms.size(), 1u) << text;
        EXPECT_EQ(atoms[0].type, AT_FLOAT) << text;
        // High-resolution text must read back as a float within a relative 1e-15 plus a tiny
        // absolute margin for small values.
        EXPECT_NEAR(atoms[0].value.w_float, v, std::abs(v) * 1e-15 + 1e-17) << text;
    }
}

// "getvaluetext": an object that answers with its own text, or with none.
struct Valued {
    // Must stay first so the class can be made with sizeof(Valued) and object_alloc's result used
    // as the object.
    t_object ob;
    long answer;
};

// With answer set it gives "val 7" and a size of 6 counting the terminator; otherwise it returns
// without setting anything, and display falls back to the class name.
void *valued_getvaluetext(Valued *x, long *size, char **text) {
    if (!x->answer) return nullptr;
    *text = sysmem_newptr(8);
    std::strcpy(*text, "val 7");
    *size = 6;
    return nullptr;
}

TEST(MsgTextDisplay, ObjectsGiveTheirValueText) {
    static t_class *c = [] {
        t_class *k = class_new("msgtext_valued", nullptr, nullptr, static_cast<long>(sizeof(Valued)), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(valued_getvaluetext), "getvaluetext", AT_CANT, 0);
        // Registered so object_alloc can make instances of it.
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *yes = static_cast<Valued *>(object_alloc(c));
    auto *no = static_cast<Valued *>(object_alloc(c));
    yes->answer = 1;
    no->answer = 0;
    t_atom a[2];
    atom_setobj(&a[0], yes);
    atom_setobj(&a[1], no);
    EXPECT_EQ(display_text({a[0], a[1]}), "val 7 msgtext_valued");
    object_free(yes);
    object_free(no);
}

TEST(MsgTextDisplay, BuffersObjectsAndErrors) {
    t_atom hello = Y("hello");
    char small[4] = "zzz";
    char *p = small;
    long size = 4;
    // With a caller's buffer the size given is its capacity: 4 bytes hold "hel" and a terminating
    // zero.
    EXPECT_EQ(atom_gettext(1, &hello, &size, &p, 0), 0);
    EXPECT_STREQ(small, "hel");

    char *none = nullptr;
    size = 0;
    // Zero atoms still get an allocated empty string, and here the reported size is 0.
    EXPECT_EQ(atom_gettext(0, nullptr, &size, &none, 0), 0);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "");
    EXPECT_EQ(size, 0);
    sysmem_freeptr(none);

    none = nullptr;
    // A negative count or null atoms fail with -1 and leave the text pointer untouched.
    EXPECT_EQ(atom_gettext(-1, &hello, &size, &none, 0), -1);
    EXPECT_EQ(atom_gettext(1, nullptr, &size, &none, 0), -1);
    EXPECT_EQ(none, nullptr);

    auto *probe = kivo::test::probe_new(2);
    t_atom objs[2];
    atom_setobj(&objs[0], probe);
    // Zeroed bytes shaped like an object but never made as one; display shows them as
    // "<nogood_object>".
    alignas(t_object) char junk[sizeof(t_object)] = {};
    atom_setobj(&objs[1], junk);
    EXPECT_EQ(display_text({objs[0], objs[1]}), "kernel_probe <nogood_object>");
    object_free(probe);
}

} // namespace
