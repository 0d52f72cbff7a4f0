// Binbufs: storage layout, building, deleting, text, text files and
// evaluation to bound receivers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/fileservices.h"
#include "objects_support.h"
#include "binbuf_support.h"
#include "support/kivo_test.h"
#include "support/message_recorder.h"

namespace unit_kernel_binbuf_test {

namespace {

using kivo::test::atoms_of;
using kivo::test::Binbuf;
using kivo::test::DS;
using kivo::test::F;
using kivo::test::L;
using kivo::test::PostCapture;
using kivo::test::unique_name;
using kivo::test::T;
using kivo::test::Y;

// Atoms in a readable form, for comparisons that print well.
std::string show(const std::vector<t_atom> &atoms) {
    std::string out;
    for (const auto &a : atoms) {
        if (!out.empty()) out += ' ';
        switch (a.type) {
        case AT_LONG: out += "L" + std::to_string(a.value.w_long); break;
        case AT_FLOAT: out += "F" + std::to_string(a.value.w_float); break;
        case AT_SYM: out += std::string("S:") + (a.value.w_sym ? a.value.w_sym->name : "(null)"); break;
        case AT_SEMI: out += ";"; break;
        case AT_COMMA: out += ","; break;
        case AT_DOLLAR: out += "$" + std::to_string(a.value.w_long); break;
        case AT_DOLLSYM: out += std::string("D:") + a.value.w_sym->name; break;
        default: out += "?" + std::to_string(a.type); break;
        }
    }
    return out;
}

void check_invariants(t_binbuf *b) {
    // Each check is a layout rule that every binbuf keeps. The type area holds one type byte per
    // atom plus a zero end byte, padded to a multiple of 8 so the values after it stay 8-byte
    // aligned. usedsize counts that area plus the value bytes and is at least the 8-byte empty
    // area. The handle may be larger than usedsize but never smaller.
    EXPECT_EQ(b->typesize % 8, 0);
    EXPECT_GE(b->typesize, b->count + 1);
    EXPECT_GE(b->usedsize, 8);
    EXPECT_GE(static_cast<t_atom_long>(sysmem_handlesize(b->storage)), b->usedsize);
    // The byte just past the last type byte must be zero, even after deletes and resizes.
    EXPECT_EQ((*b->storage)[b->count], 0);
}

// binbuf_dotext reads from a handle, so the text is copied into one first and the handle is freed
// again whatever the result. With replace false the text is added as by addtext, where separators
// stay symbols (see TextAndAddtextTreatSeparatorsDifferently).
long text_into(t_binbuf *b, const std::string &text, bool replace = true) {
    // An empty text still gets a one-byte handle, while the length passed on stays 0.
    t_handle h = sysmem_newhandle(text.size() ? text.size() : 1);
    std::memcpy(*h, text.data(), text.size());
    long r = binbuf_dotext(b, h, text.size(), replace ? 1 : 0);
    sysmem_freehandle(h);
    return r;
}

// binbuf_totext resizes the handle and reports the text length through n. The text has no zero
// end, so only n bytes are taken.
std::string to_text(t_binbuf *b) {
    t_handle h = sysmem_newhandle(0);
    t_ptr_size n = 0;
    EXPECT_EQ(binbuf_totext(b, h, &n), 0);
    // An empty binbuf may leave the handle without storage, hence the fallback to an empty string.
    std::string s(*h ? *h : "", n);
    sysmem_freehandle(h);
    return s;
}

// A folder of its own under /tmp, removed with its files at the end.
struct TempDir {
    // mkdtemp replaces the six X characters and creates the folder. It needs a writable array,
    // which is why the template is a local char array.
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/kivo_binbuf_XXXXXX";
        path = mkdtemp(tmpl);
    }
    // The path is single-quoted for the shell, so that rm removes the folder with every file the
    // test wrote.
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

void write_bytes(const std::string &path, const std::string &bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the caller reads the file. Binary mode keeps \r and \r\n exactly as given.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // Copies the whole file in one go through its stream buffer.
    s << in.rdbuf();
    return s.str();
}

// A new binbuf and a cleared one look the same: no atoms, an 8-byte type area holding only the
// zero end byte, and an 8-byte handle.
TEST(Binbuf, FreshAndClearedStateIsEmpty) {
    Binbuf b;
    ASSERT_NE(b.b, nullptr);
    EXPECT_EQ(b->count, 0);
    EXPECT_EQ(b->typesize, 8);
    EXPECT_EQ(b->usedsize, 8);
    EXPECT_EQ(sysmem_handlesize(b->storage), 8u);
    EXPECT_EQ((*b->storage)[0], 0);
    t_atom_long tp = 0, vo = 0;
    t_atom a;
    // Reading at position 0 of an empty binbuf reports the end (1) and leaves the type position at
    // 0.
    EXPECT_EQ(binbuf_getatom(b, &tp, &vo, &a), 1);
    EXPECT_EQ(tp, 0);

    text_into(b, "a b c 1 2 3; d");
    // Clearing also shrinks the handle back to 8 bytes, not only the count.
    binbuf_clear(b);
    EXPECT_EQ(b->count, 0);
    EXPECT_EQ(b->typesize, 8);
    EXPECT_EQ(b->usedsize, 8);
    EXPECT_EQ(sysmem_handlesize(b->storage), 8u);
    EXPECT_EQ(binbuf_countatoms(b), 0);
}

// The binbuf is also an object. Its class answers "set" and "append" sent through typedmess, with
// the same conversions as binbuf_set: the ";" symbol becomes a separator and "$1" a dollar
// argument.
TEST(Binbuf, ClassAnswersSetAndAppend) {
    Binbuf b;
    t_atom av[] = {Y("a"), Y(";"), L(2)};
    typedmess(reinterpret_cast<t_object *>(b.b), gensym("set"), 3, av);
    t_atom more[] = {Y("$1")};
    typedmess(reinterpret_cast<t_object *>(b.b), gensym("append"), 1, more);
    EXPECT_EQ(show(atoms_of(b)), "S:a ; L2 $1");
}

// The table gives the type-area size after each append. It grows in 8-byte steps while count + 1
// fits: at 8 atoms, 9 bytes are needed, so 16. At 24 atoms it jumps to 40 rather than the 32 that
// 25 bytes need, and that room holds atoms 25 through 31 without another move.
TEST(Binbuf, HeadroomGrowsTheTypeAreaInSteps) {
    Binbuf b;
    // count after the append -> type-area size
    const std::vector<std::pair<long, long>> expected = {
        {1, 8}, {7, 8}, {8, 16}, {15, 16}, {16, 24}, {23, 24}, {24, 40}, {31, 40}};
    long count = 0;
    for (const auto &[n, size] : expected) {
        while (count < n) {
            t_atom a = L(count);
            // The fourth argument 1 is what differs from the plain inserts elsewhere in these
            // tests, which pass 0 and get no spare type bytes (see SeparatorsTakeNoValueSlot).
            ASSERT_EQ(binbuf_insq(b, 1, &a, 1, 0), 0);
            ++count;
        }
        EXPECT_EQ(b->typesize, size) << "after " << n << " atoms";
        check_invariants(b);
    }
    // The values moved with the type area and are still in order.
    auto got = atoms_of(b);
    // Each time the type area grows, the values behind it move; reading 0..30 back in order shows
    // none were lost or shifted.
    ASSERT_EQ(got.size(), 31u);
    for (long i = 0; i < 31; i++) EXPECT_EQ(got[i].value.w_long, i);
}

TEST(Binbuf, SeparatorsTakeNoValueSlot) {
    Binbuf b;
    t_atom av[] = {Y("a"), T(AT_SEMI), L(1), T(AT_COMMA), F(2.5)};
    ASSERT_EQ(binbuf_insq(b, 5, av, 0, 0), 0);
    EXPECT_EQ(b->typesize, 8);
    // Five atoms need 6 type bytes, which fit in 8. Only the symbol, the long and the float take a
    // value slot of 8 bytes each, so usedsize is 8 + 24 = 32.
    EXPECT_EQ(b->usedsize, 8 + 3 * 8);
    EXPECT_EQ(show(atoms_of(b)), "S:a ; L1 , F2.500000");
}

// binbuf_insert writes its conversion back into the caller's array: "#1" becomes the dollar
// argument 1 there too. It also closes the message with a semicolon.
TEST(Binbuf, InsertConvertsPoundArgumentsInTheCallersArray) {
    Binbuf b;
    t_atom av[] = {Y("foo"), Y("#1"), Y("bar")};
    binbuf_insert(b, nullptr, 3, av);
    EXPECT_EQ(show(atoms_of(b)), "S:foo $1 S:bar ;");
    EXPECT_EQ(av[1].type, AT_DOLLAR);
    EXPECT_EQ(av[1].value.w_long, 1);

    std::vector<t_atom> empty;
    // Inserting no atoms adds nothing, not even a semicolon, so the count stays at the earlier 4.
    binbuf_insert(b, nullptr, 0, empty.data());
    EXPECT_EQ(binbuf_countatoms(b), 4);
}

// Of 5000 atoms only the first 4096 are stored. A single warning is posted, and the closing
// semicolon brings the count to 4097.
TEST(Binbuf, InsertTakesAtMost4096Atoms) {
    Binbuf b;
    std::vector<t_atom> av(5000, L(7));
    PostCapture posts;
    binbuf_insert(b, nullptr, 5000, av.data());
    EXPECT_EQ(posts.texts(POST_KIND_WARN), std::vector<std::string>{"message too long"});
    EXPECT_EQ(binbuf_countatoms(b), 4097);
    auto got = atoms_of(b);
    EXPECT_EQ(got.back().type, AT_SEMI);
    check_invariants(b);
}

TEST(Binbuf, Dollarprocess2) {
    struct Case {
        const char *text;
        const char *expect;
    } cases[] = {
        {"#1", "$1"},       {"#0", "$0"},         {"#9", "$9"},     {"#12", "S:#12"},
        {"#1-a", "D:1-a"},  {"x3b", "D:3b"},      {"#a", "S:#a"},   {"#", "S:#"},
        {"", "S:"},         {"#1 ", "D:1 "},
    };
    // Each case pairs a symbol with the atom dollarprocess2 leaves. "#1" becomes the dollar
    // argument 1, while "#12" stays a symbol. "#1-a" and "#1 " become dollar symbols without their
    // first character. A non-digit second character, a lone "#" and the empty string stay plain
    // symbols.
    for (const auto &c : cases) {
        t_atom a = Y(c.text);
        dollarprocess2(c.text, &a);
        EXPECT_EQ(show({a}), c.expect) << c.text;
    }
}

TEST(Binbuf, SetConvertsSymbolsAndReplaces) {
    Binbuf b;
    text_into(b, "old stuff;");
    t_atom av[] = {Y("$1"), Y(";"), Y("x\\ y"), Y(","), Y("$1-a")};
    ASSERT_EQ(binbuf_set(b, nullptr, 5, av), 0);
    EXPECT_EQ(show(atoms_of(b)), "$1 ; S:x y , D:1-a");
    // Five atoms need 6 type bytes, which fit the 8 there already were, so set asks for no spare
    // room.
    EXPECT_EQ(b->typesize, 8); // set appends without headroom

    t_atom more[] = {Y("z")};
    // binbuf_append adds its atoms to the end of the last message without closing it with a
    // semicolon.
    ASSERT_EQ(binbuf_append(b, nullptr, 1, more), 0);
    EXPECT_EQ(show(atoms_of(b)), "$1 ; S:x y , D:1-a S:z");
}

TEST(Binbuf, VinsertBuildsOneMessage) {
    Binbuf b;
    t_symbol *s = gensym("sym");
    // Three values for four format letters: the result is three atoms and the closing semicolon,
    // with nothing taken for the fourth letter.
    binbuf_vinsert(b, "lfsx", 3, 0.1, s);
    auto got = atoms_of(b);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].type, AT_LONG);
    EXPECT_EQ(got[0].value.w_long, 3);
    EXPECT_EQ(got[1].type, AT_FLOAT);
    // The float travels as a double but is stored as a float. The stored value therefore equals
    // 0.1f widened, which differs from the double 0.1.
    EXPECT_EQ(got[1].value.w_float, static_cast<double>(0.1f));
    EXPECT_NE(got[1].value.w_float, 0.1);
    EXPECT_EQ(got[2].value.w_sym, s);
    EXPECT_EQ(got[3].type, AT_SEMI);
}

TEST(Binbuf, VinsertStopsAt32Atoms) {
    Binbuf b;
    std::string letters(40, 'l');
    // Forty "l" letters with forty values 0..39: only the first 32 are taken, so the last stored
    // long is 31 and the semicolon follows at index 32.
    binbuf_vinsert(b, letters.c_str(), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36,
                   37, 38, 39);
    auto got = atoms_of(b);
    ASSERT_EQ(got.size(), 33u);
    EXPECT_EQ(got[31].value.w_long, 31);
    EXPECT_EQ(got[32].type, AT_SEMI);
}

TEST(Binbuf, InshandleAppendsTheWordsAsLongs) {
    Binbuf b;
    const long n = 300; // more than two chunks
    // Each of the n 8-byte words in the handle becomes one long atom. Values run i * 1000 - 7, so
    // word 0 is -7 and word 299 is 298993.
    t_handle h = sysmem_newhandle(n * 8);
    for (long i = 0; i < n; i++) {
        t_atom_long v = i * 1000 - 7;
        std::memcpy(*h + i * 8, &v, 8);
    }
    binbuf_inshandle(b, h, n);
    // Asking for 350 words from a 300-word handle appends only 300. The binbuf ends with the same
    // run twice, 600 atoms, hence the i % n in the check.
    binbuf_inshandle(b, h, n + 50); // a count past the handle takes only what is there
    sysmem_freehandle(h);
    auto got = atoms_of(b);
    ASSERT_EQ(got.size(), 2u * n);
    for (long i = 0; i < 2 * n; i++) EXPECT_EQ(got[i].value.w_long, (i % n) * 1000 - 7);
}

TEST(Binbuf, GetInt32AndGetSemi) {
    Binbuf b;
    // The long has bits above the low 32. getint32 returns only the low 32 bits, so 0x100000005
    // reads as 5.
    t_atom av[] = {L(0x100000005LL), T(AT_SEMI), Y("x")};
    binbuf_insq(b, 3, av, 0, 0);
    t_atom_long tp = 0, vo = 0;
    int32_t v = 0;
    EXPECT_EQ(binbuf_getint32(b, &tp, &vo, &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(binbuf_getsemi(b, &tp, &vo), 0);
    // A symbol where an int32 is wanted gives 1. getsemi then also reports 1 when it reaches the
    // end.
    EXPECT_EQ(binbuf_getint32(b, &tp, &vo, &v), 1); // a symbol
    EXPECT_EQ(binbuf_getsemi(b, &tp, &vo), 1);      // the end
}

TEST(Binbuf, PositionsOutsideTheAtomsReadAsTheEnd) {
    Binbuf b;
    t_atom av[] = {L(1), L(2)};
    binbuf_insq(b, 2, av, 0, 0);
    t_atom a;
    // Pairs of type position and value offset that point outside the two stored atoms. These
    // include a negative index, an index at or past the count, a negative or past-the-end offset,
    // a far offset, and an offset near the top of the 64-bit range where adding a value size would
    // overflow. Each must read as the end.
    const std::pair<t_atom_long, t_atom_long> bad[] = {{-1, 0}, {2, 0}, {100, 0}, {0, -8},
                                                       {0, 16}, {1, 1 << 20},
                                                       {0, INT64_MAX - 4}};
    for (auto [tp, vo] : bad) {
        t_atom_long t = tp, v = vo;
        EXPECT_EQ(binbuf_getatom(b, &t, &v, &a), 1) << tp << "," << vo;
    }
}

// Deleting keeps the type area a multiple of 8 (the values stay aligned)
// and keeps every remaining atom readable; checked against a plain vector.
TEST(Binbuf, DeleteKeepsValuesAlignedAndAtomsIntact) {
    // Each case gives the atom count and the half-open range to delete. {30, 10, 10} deletes
    // nothing, and {9, 8, 9} removes only the last atom.
    struct Case {
        long size, from, to;
    } cases[] = {{20, 0, 2}, {20, 5, 6}, {20, 3, 14}, {20, 0, 20}, {40, 1, 36}, {9, 8, 9},
                 {30, 10, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " atoms, delete " << c.from << ".." << c.to);
        Binbuf b;
        std::vector<t_atom> model;
        for (long i = 0; i < c.size; i++) {
            // Every fifth atom is a semicolon, so the deleted ranges take away type bytes with and
            // without values.
            t_atom a = i % 5 == 4 ? T(AT_SEMI) : L(i);
            model.push_back(a);
            binbuf_insq(b, 1, &a, 1, 0);
        }
        // Read positions of the two ends.
        t_atom_long tp = 0, vo = 0, fromv = 0, tov = 0;
        t_atom a;
        // binbuf_delete needs the value offsets of both ends. The loop reads the atoms in turn and
        // notes the offset before atom from and atom to. It runs to c.size inclusive so that a
        // range ending at the count gets the end offset.
        for (long i = 0; i <= c.size; i++) {
            if (i == c.from) fromv = vo;
            if (i == c.to) tov = vo;
            if (i < c.size) {
                ASSERT_EQ(binbuf_getatom(b, &tp, &vo, &a), 0);
            }
        }
        binbuf_delete(b, c.from, c.to, fromv, tov);
        // The plain vector gets the same erase and serves as the expected result.
        model.erase(model.begin() + c.from, model.begin() + c.to);
        check_invariants(b);
        EXPECT_EQ(show(atoms_of(b)), show(model));
        // After the type area shrinks, the value area must still begin at an 8-aligned address.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(*b->storage + b->typesize) % 8, 0u);
        // Appending after a delete still works.
        t_atom more = L(99);
        binbuf_insq(b, 1, &more, 1, 0);
        model.push_back(more);
        EXPECT_EQ(show(atoms_of(b)), show(model));
        check_invariants(b);
    }
}

TEST(Binbuf, DeleteIgnoresPositionsOutsideTheBuffer) {
    Binbuf b;
    text_into(b, "a b c");
    // Rows are from, to, from offset and to offset for the three-atom binbuf "a b c". They cover a
    // negative start, a start past the end, an end past the count, offsets in the wrong order and
    // an offset past the values. None may change the contents.
    const t_atom_long bad[][4] = {{-1, 1, 0, 8}, {2, 1, 0, 0}, {0, 4, 0, 8}, {0, 1, 8, 0},
                                  {0, 1, 0, 32}};
    for (const auto &d : bad) binbuf_delete(b, d[0], d[1], d[2], d[3]);
    EXPECT_EQ(show(atoms_of(b)), "S:a S:b S:c");
}

TEST(Binbuf, TextAndAddtextTreatSeparatorsDifferently) {
    Binbuf b;
    ASSERT_EQ(text_into(b, "a, b; c"), 0);
    EXPECT_EQ(show(atoms_of(b)), "S:a , S:b ; S:c");
    // With replace false the text is appended as addtext. There, "," and ";" are kept as symbols
    // instead of becoming separators.
    ASSERT_EQ(text_into(b, "a, b; c", false), 0);
    EXPECT_EQ(show(atoms_of(b)), "S:a , S:b ; S:c S:a S:, S:b S:; S:c");
    check_invariants(b);
}

TEST(Binbuf, TextRoundTrip) {
    Binbuf b;
    text_into(b, "foo bar 1, baz; qux 2.5 \"a b\" $1 $2-x");
    // totext writes a comma followed by a space and a semicolon followed by \r. The symbol with a
    // space comes back quoted, and the dollar argument and the dollar symbol come back as written.
    EXPECT_EQ(to_text(b), "foo bar 1, baz;\rqux 2.5 \"a b\" $1 $2-x");
    Binbuf again;
    std::string t = to_text(b);
    // Reading the produced text again must give the same atoms, not only similar text.
    text_into(again, t);
    EXPECT_EQ(show(atoms_of(again)), show(atoms_of(b)));
}

TEST(Binbuf, LongTextIsReadInChunks) {
    Binbuf b;
    std::string text;
    // 10000 numbers with a semicolon after every tenth: 10000 + 1000 = 11000 atoms. The last
    // number, 9999, sits at index 10998, just before the final semicolon.
    for (int i = 0; i < 10000; i++) text += std::to_string(i) + (i % 10 == 9 ? ";" : " ");
    ASSERT_EQ(text_into(b, text), 0);
    auto got = atoms_of(b);
    ASSERT_EQ(got.size(), 11000u);
    EXPECT_EQ(got[10998].value.w_long, 9999);
    check_invariants(b);
}

TEST(Binbuf, SmartQuotes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\xE2\x80\x98hi\xE2\x80\x99", "\"hi\""},
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x80\x9C", "caf\xC3\xA9 \xE2\x80\x9C"}, // double curly quote stays
        {"\xF0\x9F\x8E\xB5x", "\xF0\x9F\x8E\xB5x"},
        {"ab\xE2\x80", "ab"}, // a missing continuation byte stops the walk
    };
    for (const auto &c : cases) {
        std::vector<char> buf(c.in.begin(), c.in.end());
        // The conversion works in place and returns the new length. When the text gets shorter, a
        // zero byte is written right after it.
        t_ptr_size n = binbuf_smartquotestoquotes(buf.data(), buf.size());
        EXPECT_EQ(std::string(buf.data(), n), c.out);
        if (n < buf.size()) {
            EXPECT_EQ(buf[n], 0);
        }
    }
}

TEST(Binbuf, MacRomanTextWithCurlyQuotesIsConverted) {
    Binbuf b;
    // Mac Roman: 0xD4 and 0xD5 are the single curly quotes, 0x8E is e-acute.
    ASSERT_EQ(text_into(b, "caf\x8E \xD4two words\xD5;"), 0);
    // The Mac Roman bytes are converted to UTF-8 on reading. The two curly quotes then act like
    // plain quotes, so "two words" becomes a single symbol.
    EXPECT_EQ(show(atoms_of(b)), "S:caf\xC3\xA9 S:two words ;");
}

// Receivers bound to symbols record the messages they get: "bar", "baz"
// and "int", anything else is not understood.
struct Bound {
    // One entry per message received, in arrival order, for all receivers together.
    std::vector<std::string> log;
    // The receivers are owned here, so each binding lasts as long as the Bound object.
    std::vector<std::unique_ptr<kivo::test::MessageRecorder>> receivers;
    // Each recorder logs into this object's log through the captured this pointer, so a Bound must
    // not be moved or copied while its receivers exist. An int message is logged as "int N" and
    // any other as its selector followed by the shown atoms.
    t_object *bind(const std::string &name) {
        receivers.push_back(std::make_unique<kivo::test::MessageRecorder>(
            name,
            [this](const kivo::test::RecordedMessage &m) {
                if (m.selector == gensym("int"))
                    log.push_back("int " + std::to_string(m.atoms[0].value.w_long));
                else
                    log.push_back(std::string(m.selector->name) + (m.atoms.empty() ? "" : " " + show(m.atoms)));
            },
            std::initializer_list<const char *>{"bar", "baz"}));
        return receivers.back()->object();
    }
};

TEST(Binbuf, EvaluationSendsToBoundReceivers) {
    Bound bound;
    const std::string foo = unique_name("foo"), qux = unique_name("qux");
    bound.bind(foo);
    t_object *q = bound.bind(qux);
    Binbuf b;
    text_into(b, foo + " bar 1, baz; " + qux + " 2");
    // binbuf_make sends each message to the receiver bound to its first symbol. "qux 2" arrives as
    // an int. The result is the receiver of the last message, q.
    void *result = binbuf_make(b, 0, nullptr, nullptr);
    EXPECT_EQ(bound.log, (std::vector<std::string>{"bar L1", "baz", "int 2"}));
    EXPECT_EQ(result, q);

    // binbuf_eval lays out the arguments: $1 is the first one given.
    bound.log.clear();
    text_into(b, foo + " bar $1 $2");
    t_atom args[] = {L(5)};
    // One argument is given, so $1 is 5. $2 has no argument and is sent as 0, as the log expects.
    binbuf_eval(b, 1, args, nullptr);
    binbuf_eval_dynamic(b, 1, args, nullptr, 0);
    binbuf_eval_dynamic(b, 1, args, nullptr, 1000);
    // binbuf_eval_dynamic gives the same messages whether its last argument is 0 or 1000.
    EXPECT_EQ(bound.log, (std::vector<std::string>{"bar L5 L0", "bar L5 L0", "bar L5 L0"}));
}

TEST(Binbuf, ChkloadAndGethandle) {
    struct Case {
        const char *text;
        long loadable;
    } cases[] = {{"kivo v2;", 1}, {"#N vpatcher 10 10;", 1}, {"new foo;", 1},
                 {"table 1 2 3", 1}, {"foo bar", 0},  {"1 2 3", 0},  {"", 0}};
    // Each case gives a text and whether binbuf_chkload calls it loadable. A leading "table"
    // counts, even without a closing semicolon; plain words, plain numbers and empty text do not.
    for (const auto &c : cases) {
        Binbuf b;
        text_into(b, c.text);
        EXPECT_EQ(binbuf_chkload(b), c.loadable) << c.text;
    }

    Binbuf b;
    // gethandle takes the longs after "table" up to the first non-number. Here it gets 4, -5 and
    // 6, and posts one warning for the rest.
    text_into(b, "table 4 -5 6 x 7");
    t_handle h = nullptr;
    long count = 0;
    PostCapture posts;
    ASSERT_EQ(binbuf_gethandle(b, &h, &count, gensym("table")), 0);
    EXPECT_EQ(posts.texts(POST_KIND_WARN), std::vector<std::string>{"extra baggage after table"});
    ASSERT_EQ(count, 3);
    auto *v = reinterpret_cast<t_atom_long *>(*h);
    EXPECT_EQ(v[0], 4);
    EXPECT_EQ(v[1], -5);
    EXPECT_EQ(v[2], 6);
    sysmem_freehandle(h);
    // A binbuf that starts with another symbol is not that kind of data; gethandle returns 1.
    EXPECT_EQ(binbuf_gethandle(b, &h, &count, gensym("other")), 1);

    t_handle table = static_cast<t_handle>(binbuf_loadeval(b, 0, nullptr, nullptr));
    ASSERT_NE(table, nullptr);
    // Evaluating the table binbuf yields a handle of its three longs, 3 * 8 = 24 bytes.
    EXPECT_EQ(sysmem_handlesize(table), 24u);
    sysmem_freehandle(table);
}

TEST(Binbuf, LoadevalCountsOnlyANewObject) {
    Bound bound;
    const std::string foo = unique_name("foo");
    bound.bind(foo);
    Binbuf b;
    text_into(b, foo + " bar");
    // A message that creates no new object leaves loadeval with nothing to return. The message is
    // still delivered to the bound receiver.
    EXPECT_EQ(binbuf_loadeval(b, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(bound.log, std::vector<std::string>{"bar"});
}

class BinbufFiles : public testing::Test {
protected:
    // Each test gets a fresh folder, removed when the fixture is destroyed.
    TempDir dir;
};

TEST_F(BinbufFiles, TextFileRoundTripWithEachLineEnd) {
    const std::string ends[] = {"\n", "\r", "\r\n"};
    for (const auto &end : ends) {
        const std::string path = dir.file("ends.txt");
        // Both lines end with the same ending, written in binary so the bytes reach the reader
        // unchanged.
        write_bytes(path, "foo bar 1, baz;" + end + "qux 2;" + end);
        Binbuf b;
        ASSERT_EQ(binbuf_read(b, path.c_str(), 0, 0), 0);
        // Reading a text file leaves g_binbuf_format at 0.
        EXPECT_EQ(g_binbuf_format, 0);
        EXPECT_EQ(show(atoms_of(b)), "S:foo S:bar L1 , S:baz ; S:qux L2 ;");

        const std::string out = dir.file("out.txt");
        ASSERT_EQ(binbuf_write(b, out.c_str(), 0, 0), 0);
        // Whatever ending was read, writing uses "\n" after each semicolon.
        EXPECT_EQ(read_bytes(out), "foo bar 1, baz;\nqux 2;\n");
        Binbuf again;
        ASSERT_EQ(binbuf_read(again, out.c_str(), 0, 0), 0);
        EXPECT_EQ(show(atoms_of(again)), show(atoms_of(b)));
    }
}

TEST_F(BinbufFiles, EmptyBinbufWritesAnEmptyFile) {
    Binbuf b;
    const std::string text = dir.file("empty.txt"), binary = dir.file("empty.kvob");
    write_bytes(text, "old contents");
    // Writing an empty binbuf as text truncates the old contents to an empty file.
    ASSERT_EQ(binbuf_write(b, text.c_str(), 0, 0), 0);
    EXPECT_EQ(read_bytes(text), "");
    // The last argument 1 selects the binary form. Even empty, it writes a 4-byte header, and
    // reading it back gives no atoms.
    ASSERT_EQ(binbuf_write(b, binary.c_str(), 0, 1), 0);
    EXPECT_EQ(read_bytes(binary), std::string("\x02\0\0\0", 4));
    Binbuf again;
    EXPECT_EQ(binbuf_read(again, binary.c_str(), 0, 1), 0);
    EXPECT_EQ(binbuf_countatoms(again), 0);
}

TEST_F(BinbufFiles, OldTextFileInMacRoman) {
    const std::string path = dir.file("old.txt");
    // An older patcher text with \r line ends and Mac Roman bytes, read as text.
    write_bytes(path, "#N vpatcher 10 10;\r#P comment \xD4" "caf\x8E au lait\xD5;\r");
    Binbuf b;
    ASSERT_EQ(binbuf_read(b, path.c_str(), 0, 0), 0);
    EXPECT_TRUE(binbuf_chkload(b));
    EXPECT_EQ(show(atoms_of(b)), "S:#N S:vpatcher L10 L10 ; S:#P S:comment S:caf\xC3\xA9 au lait ;");
}

TEST_F(BinbufFiles, ReadFailuresLeaveTheBinbufEmpty) {
    Binbuf b;
    text_into(b, "left over");
    const std::string missing = dir.file("missing.txt");
    PostCapture posts;
    // A missing file in text mode returns -1, posts one error that starts with the path, and
    // empties the binbuf anyway.
    EXPECT_EQ(binbuf_read(b, missing.c_str(), 0, 0), -1);
    auto errors = posts.texts(POST_KIND_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(missing + ": can't load, error ", 0), 0u) << errors[0];
    EXPECT_EQ(binbuf_countatoms(b), 0);

    text_into(b, "left over");
    // In binary mode the same missing file returns 1 and also empties the binbuf. The error list
    // stays at one entry, so no second error is posted.
    EXPECT_EQ(binbuf_read(b, missing.c_str(), 0, 1), 1);
    EXPECT_EQ(binbuf_countatoms(b), 0);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR).size(), 1u);
}

TEST_F(BinbufFiles, WriteIntoAMissingFolderFails) {
    Binbuf b;
    text_into(b, "a b");
    const std::string bad = dir.file("no/such/folder.txt");
    PostCapture posts;
    // A path whose folders do not exist makes the write return 1 and post an error containing ":
    // error ".
    EXPECT_EQ(binbuf_write(b, bad.c_str(), 0, 0), 1);
    auto errors = posts.texts(POST_KIND_ERROR);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find(": error "), std::string::npos);
}

TEST_F(BinbufFiles, ReadtohandleMakesLineFeeds) {
    const std::string path = dir.file("h.txt");
    // Mixed endings \r\n and \r, and no ending after the last line.
    write_bytes(path, "a;\r\nb;\rc");
    t_handle h = nullptr;
    long size = 0;
    ASSERT_EQ(readtohandle(path.c_str(), 0, &h, &size), 0);
    // readtohandle turns both \r\n and a lone \r into one \n; the size counts the converted bytes.
    EXPECT_EQ(std::string(*h, size), "a;\nb;\nc");
    sysmem_freehandle(h);

    PostCapture posts;
    // A missing file returns 1 and posts "can't open" after the path.
    EXPECT_EQ(readtohandle(dir.file("none").c_str(), 0, &h, &size), 1);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR),
              std::vector<std::string>{dir.file("none") + ": can't open"});
}

} // namespace

}  // namespace unit_kernel_binbuf_test
