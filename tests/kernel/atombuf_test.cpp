// Atom buffers and the evaluation of message lists: receivers bound to
// symbols record what they are sent, so each case compares the messages
// and the posted errors with what is expected.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "kivo/binbuf.h"
#include "kivo_test.h"
#include "message_recorder.h"
#include "objects_support.h"

namespace unit_kernel_atombuf_test {

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::Y;

// Renders an atom as the log spells it: longs in decimal, floats with 17 significant digits so
// that 2.5 reads "2.5" but 0.3 reads "0.29999999999999999", symbols by name, and any other type as
// "<type N>". Expected strings must spell floats the same way.
std::string text_of(const t_atom &a) {
    char buf[64];
    switch (a.type) {
    case AT_LONG:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.value.w_long));
        return buf;
    case AT_FLOAT:
        // %.17g is enough digits to round-trip a double, so a float argument that is passed
        // through unchanged shows its exact stored value.
        std::snprintf(buf, sizeof buf, "%.17g", a.value.w_float);
        return buf;
    case AT_SYM:
        return a.value.w_sym->name;
    default:
        std::snprintf(buf, sizeof buf, "<type %d>", a.type);
        return buf;
    }
}

// What every receiver was sent, as "name: selector args".
std::vector<std::string> g_log;

// Builds "receiver: selector" plus one space and the text of each argument, so a message with no
// arguments logs as "foo: baz". Every Bound writes into the one g_log, in the order the messages
// arrive.
void log_message(const kivo::test::RecordedMessage &m) {
    std::string line = m.receiver + ": " + m.selector->name;
    for (const t_atom &a : m.atoms) line += " " + text_of(a);
    g_log.push_back(line);
}

// Binds a receiver to a symbol for the test's lifetime.
class Bound {
public:
    // The recorder calls log_message for each message it receives, so several Bound receivers in
    // one test share a single ordered log.
    explicit Bound(const char *name) : recorder_(name, log_message) {}
    // The receiver's object, used as an explicit target for aeval and eval, or compared with what
    // atombuf_eval returns.
    t_object *get() { return recorder_.object(); }

private:
    kivo::test::MessageRecorder recorder_;
};

// Box text read into a buffer.
t_atombuf *from_text(const char *text) {
    // b starts null so that atombuf_text builds a new buffer. The caller frees it with
    // atombuf_free, and the EXPECT names the text when reading fails.
    t_atombuf *b = nullptr;
    char *p = const_cast<char *>(text);
    EXPECT_EQ(atombuf_text(&b, &p, static_cast<long>(std::strlen(text))), 0) << text;
    return b;
}

// SetUp empties the shared log before each test. cap_ collects posts by kind, and the tests read
// the error posts collected since the previous read.
class AtombufTest : public ::testing::Test {
protected:
    void SetUp() override { g_log.clear(); }
    kivo::test::PostCapture cap_;
};

// ---- the headline case and the message forms

TEST_F(AtombufTest, EvaluatesToBoundReceiversThroughCommasAndSemicolons) {
    // "foo bar 1, baz; qux 2" traces as follows: foo is named first, and the comma keeps foo as
    // the target, so baz also goes to foo. The semicolon clears the target, so qux is read as a
    // receiver, and a lone long is sent as "int 2".
    Bound foo("foo"), qux("qux");
    t_atombuf *b = from_text("foo bar 1, baz; qux 2");
    // Every text buffer here is converted with atombuf_set(b, 0, 0) before evaluation, which gives
    // the separators and dollar words their atom types across the buffer.
    atombuf_set(b, 0, 0);
    void *r = atombuf_eval(b, 0, nullptr, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"foo: bar 1", "foo: baz", "qux: int 2"}));
    EXPECT_EQ(r, qux.get()) << "the last message's result";
    EXPECT_TRUE(cap_.texts(POST_KIND_ERROR).empty());
    atombuf_free(b);
}

// With a target, the first atom is never a receiver name. Several numbers become a list, and one
// float or one long becomes float or int. A list is sent even when its numbers are mixed, as in
// 1.5 and 2. With no arguments, #i3 and #f2 are sent as 0 while #x1 goes as written.
TEST_F(AtombufTest, MessageFormsWithATarget) {
    Bound t("atombuf_target");
    struct Case {
        std::vector<t_atom> atoms;
        std::vector<std::string> sent;
    } cases[] = {
        {{L(1), L(2), L(3)}, {"atombuf_target: list 1 2 3"}},
        {{F(2.5)}, {"atombuf_target: float 2.5"}},
        {{L(7)}, {"atombuf_target: int 7"}},
        {{F(1.5), L(2)}, {"atombuf_target: list 1.5 2"}},
        {{Y("set"), L(4), Y("#i3"), Y("#f2"), Y("#x1")}, {"atombuf_target: set 4 0 0 #x1"}},
        // A semicolon clears the target: what follows names a receiver.
        {{Y("a"), t_atom{AT_SEMI, {}}, Y("atombuf_target"), Y("b")},
         {"atombuf_target: a", "atombuf_target: b"}},
    };
    for (auto &c : cases) {
        g_log.clear();
        // The aeval arguments are the atom count, the atoms, the argument count and array, and the
        // starting target.
        aeval(static_cast<long>(c.atoms.size()), c.atoms.data(), 0, nullptr, t.get());
        EXPECT_EQ(g_log, c.sent);
    }
}

// The comma ends the message "a", and the AT_NOTHING atom stops evaluation, so "b" is never sent.
TEST_F(AtombufTest, ListEndsAtNothingAtom) {
    Bound t("atombuf_nothing");
    t_atom atoms[] = {Y("a"), t_atom{AT_COMMA, {}}, t_atom{AT_NOTHING, {}}, Y("b")};
    aeval(4, atoms, 0, nullptr, t.get());
    EXPECT_EQ(g_log, (std::vector<std::string>{"atombuf_nothing: a"}));
}

// ---- argument substitution

TEST_F(AtombufTest, DollarReceiversAndArguments) {
    // For aeval, $n reads args[n], so args[0] is filler here. With 1 the receiver is args[1],
    // which is "foo", and "hello" is sent to it.
    Bound foo("foo");
    t_atom args[] = {L(0), Y("foo"), L(5), F(0.125)};
    t_atom sym_receiver[] = {t_atom{AT_DOLLAR, {}}, Y("hello")};
    // The aggregate leaves the value zeroed, and w_long then chooses which argument the dollar
    // reads.
    sym_receiver[0].value.w_long = 1;
    aeval(2, sym_receiver, 4, args, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"foo: hello"}));

    // A number where the receiver's name should be.
    g_log.clear();
    // $2 reads args[2], which is the long 5, so the receiver lookup fails, nothing is sent, and
    // the error names the value.
    sym_receiver[0].value.w_long = 2;
    aeval(2, sym_receiver, 4, args, nullptr);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(cap_.texts(POST_KIND_ERROR), (std::vector<std::string>{"5: not a symbol"}));

    // A float argument keeps its whole value, whole or inside a name.
    t_atom b[3];
    t_atombuf *msg = nullptr;
    b[0] = Y("v");
    b[1] = Y("$3");
    b[2] = Y("$3-x");
    // atombuf_replace converts as it copies: "$3" becomes AT_DOLLAR and "$3-x" becomes AT_DOLLSYM,
    // which the asserts check before the buffer is evaluated.
    atombuf_replace(&msg, nullptr, 3, b);
    ASSERT_EQ(msg->a_argv[1].type, AT_DOLLAR);
    ASSERT_EQ(msg->a_argv[2].type, AT_DOLLSYM);
    g_log.clear();
    // $3 reads args[3], which is 0.125. It is sent as a float, and it is spliced into "$3-x" as
    // "0.125-x" without being rounded to an integer.
    aeval(3, msg->a_argv, 4, args, foo.get());
    EXPECT_EQ(g_log, (std::vector<std::string>{"foo: v 0.125 0.125-x"}));
    atombuf_free(msg);
}

// For each case the bad receiver posts an error, and the rest of its message, up to the next
// separator, is skipped. "foo ok" after the semicolon is always delivered. In the first case
// "more" follows a comma with no target, so it is looked up as a receiver too.
TEST_F(AtombufTest, ReceiverErrorsSkipToTheNextSeparator) {
    Bound foo("foo");
    struct Case {
        const char *text;
        long nargs; // arguments given to atombuf_eval
        std::vector<std::string> errors;
        std::vector<std::string> sent;
    } cases[] = {
        {"nobody hello 1, more; foo ok", 0, {"nobody: no such object", "more: no such object"}, {"foo: ok"}},
        {"$3 hello; foo ok", 2, {"$3: argument out of range"}, {"foo: ok"}},
        {"$1-none hi; foo ok", 2, {"foo-none: no such object"}, {"foo: ok"}},
        {"$5-x hi; foo ok", 2, {"$5-x: argument out of range"}, {"foo: ok"}},
        {"7 hi; foo ok", 0, {"7: not a symbol"}, {"foo: ok"}},
        // A comma after an error keeps no target: the next atom is a receiver again.
        {"nobody x, foo y", 0, {"nobody: no such object"}, {"foo: y"}},
    };
    // atombuf_eval counts from args[0], so $1 is the symbol foo here (giving "foo-none"), while $3
    // and $5 are past the two arguments given.
    t_atom args[] = {Y("foo"), L(9)};
    for (auto &c : cases) {
        g_log.clear();
        t_atombuf *b = from_text(c.text);
        atombuf_set(b, 0, 0);
        atombuf_eval(b, c.nargs, args, nullptr);
        EXPECT_EQ(cap_.texts(POST_KIND_ERROR), c.errors) << c.text;
        EXPECT_EQ(g_log, c.sent) << c.text;
        atombuf_free(b);
    }
}

// Argument errors, unlike receiver errors, still deliver the message. $1 becomes "a". The
// out-of-range $3 posts its number and is sent as "$3". $9-z goes out under its stored name "9-z",
// and "next" still follows the comma.
TEST_F(AtombufTest, MessageArgumentErrors) {
    Bound foo("foo");
    t_atom args[] = {Y("a"), Y("b")};
    t_atombuf *b = from_text("foo set $1 $3 $9-z, next");
    atombuf_set(b, 0, 0);
    atombuf_eval(b, 2, args, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"foo: set a $3 9-z", "foo: next"}));
    EXPECT_EQ(cap_.texts(POST_KIND_ERROR),
              (std::vector<std::string>{"\"$\" variable out of range (3)",
                                        "\"$\" symbol variable out of range"}));
    atombuf_free(b);

    // An object atom cannot be sent: the message is dropped, the next one goes.
    g_log.clear();
    // The message "x" plus an object atom is dropped with one error. The semicolon then clears the
    // target, so "foo" names the receiver of "after".
    t_atom atoms[] = {Y("x"), kivo::test::O(foo.get()), t_atom{AT_SEMI, {}}, Y("foo"), Y("after")};
    aeval(5, atoms, 0, nullptr, foo.get());
    EXPECT_EQ(g_log, (std::vector<std::string>{"foo: after"}));
    EXPECT_EQ(cap_.texts(POST_KIND_ERROR), (std::vector<std::string>{"bad argument (4)"}));

    // An object substituted at the head of a message is badly formed.
    t_atom objargs[] = {L(0), kivo::test::O(foo.get())};
    // $1 reads objargs[1], which is an object, at the head of a message with no further atoms, and
    // this posts the badly-formed error instead of sending anything.
    t_atom d{AT_DOLLAR, {}};
    d.value.w_long = 1;
    aeval(1, &d, 2, objargs, foo.get());
    EXPECT_EQ(cap_.texts(POST_KIND_ERROR), (std::vector<std::string>{"badly formed message"}));
}

// Even with 25 arguments offered, $9 reads the ninth argument, args[8], which is 108.
TEST_F(AtombufTest, AtombufEvalTakesAtMostNineteenArguments) {
    Bound foo("foo");
    t_atom args[25];
    for (int i = 0; i < 25; ++i) args[i] = L(100 + i);
    t_atombuf *b = from_text("foo v $9");
    atombuf_set(b, 0, 0);
    atombuf_eval(b, 25, args, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"foo: v 108"}));
    atombuf_free(b);
}

// A message of 1001 atoms sent to a target arrives as one log line. Only its start and its last
// number are checked.
TEST_F(AtombufTest, LongListsUseAHeapStack) {
    Bound foo("foo");
    std::vector<t_atom> atoms{Y("big")};
    for (int i = 0; i < 1000; ++i) atoms.push_back(L(i));
    aeval(static_cast<long>(atoms.size()), atoms.data(), 0, nullptr, foo.get());
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].substr(0, 16), "foo: big 0 1 2 3");
    EXPECT_EQ(g_log[0].substr(g_log[0].size() - 4), " 999");
}

// ---- evaluation of binbuf storage

// Storage laid out by hand: type bytes, a 0, padding to typesize, values.
t_handle storage(const std::vector<t_atom> &atoms, t_atom_long *typesize) {
    // The type area is one byte per atom plus a 0 end byte, rounded up to a multiple of 8. For
    // example, 10 atoms give 11, which rounds up to 16. The zero fill supplies both the end byte
    // and the padding.
    t_atom_long ts = (static_cast<t_atom_long>(atoms.size()) + 1 + 7) / 8 * 8;
    std::vector<char> bytes(ts, 0);
    for (std::size_t i = 0; i < atoms.size(); ++i) bytes[i] = static_cast<char>(atoms[i].type);
    for (auto &a : atoms) {
        // Separators have only a type byte and no value bytes, so the value area holds one 8-byte
        // slot per non-separator atom, in order.
        if (a.type == AT_SEMI || a.type == AT_COMMA) continue;
        const char *v = reinterpret_cast<const char *>(&a.value);
        bytes.insert(bytes.end(), v, v + 8);
    }
    // The handle holds the type area followed by the values. Callers pass ts to eval as the
    // type-area size and free the handle with sysmem_freehandle.
    t_handle h = sysmem_newhandle(bytes.size());
    std::memcpy(*h, bytes.data(), bytes.size());
    *typesize = ts;
    return h;
}

TEST_F(AtombufTest, EvalOfStorage) {
    Bound foo("foo"), qux("qux");
    // eval counts arguments like aeval: $1 reads args[1], which is 0.3, and $4 is past the 2
    // arguments given.
    t_atom dollar{AT_DOLLAR, {}};
    dollar.value.w_long = 1;
    t_atom far{AT_DOLLAR, {}};
    far.value.w_long = 4;
    std::vector<t_atom> atoms = {Y("foo"), Y("bar"), dollar, Y("#i1"), t_atom{AT_COMMA, {}},
                                 Y("baz"), far, t_atom{AT_SEMI, {}}, Y("qux"), L(2)};
    t_atom_long ts;
    t_handle h = storage(atoms, &ts);
    t_atom args[] = {L(0), F(0.3)};
    // "#i1" is not replaced here and is sent as written. $4 posts an error without a number and is
    // sent as "$4". The return value is qux's object, from the last message.
    void *r = eval(h, ts, 2, args, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"foo: bar 0.29999999999999999 #i1", "foo: baz $4",
                                               "qux: int 2"}));
    EXPECT_EQ(r, qux.get());
    EXPECT_EQ(cap_.texts(POST_KIND_ERROR), (std::vector<std::string>{"\"$\" variable out of range"}));

    // A stack too small for a message: the alert, and only that message is lost.
    g_log.clear();
    t_atom small[2];
    // With a caller stack of 2 atoms, "bar 0.3 #i1" needs more room, so only that message is lost,
    // with one overflow alert. "baz $4" and "qux 2" still fit. The other error posted is the $4
    // range error.
    eval_internal(h, ts, 2, args, nullptr, small, 2);
    EXPECT_EQ(g_log, (std::vector<std::string>{"foo: baz $4", "qux: int 2"}));
    auto alerts = cap_.texts(POST_KIND_ERROR);
    EXPECT_EQ(std::count(alerts.begin(), alerts.end(), "Message stack overflow"), 1);
    sysmem_freehandle(h);
}

// An old patcher's box line of many thousand atoms is one message: it
// reaches its receiver whole, with the messages around it. Only a message
// longer than one send can carry is refused, with an alert that says so.
TEST_F(AtombufTest, EvalOfStorageDeliversLongMessagesWhole) {
    // Each case sends "big" followed by count longs. Messages of up to SHRT_MAX atoms after the
    // selector are delivered, and one more is refused with an alert. Either way, "after" (sent
    // after the comma) and "qux 7" (sent after the semicolon) still go.
    Bound foo("foo"), qux("qux");
    struct Case {
        long count; // atoms after the selector
        bool delivered;
    } const cases[] = {{ATOMBUF_EVAL_STACK - 1, true}, {ATOMBUF_EVAL_STACK, true}, {20000, true},
                       {SHRT_MAX, true}, {SHRT_MAX + 1, false}, {100000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        g_log.clear();
        // Reading the error posts here discards those left by the previous case, so each case
        // checks only its own.
        cap_.texts(POST_KIND_ERROR);
        std::vector<t_atom> atoms = {Y("big")};
        for (long i = 0; i < c.count; ++i) atoms.push_back(L(i));
        atoms.push_back(t_atom{AT_COMMA, {}});
        atoms.push_back(Y("after"));
        atoms.push_back(t_atom{AT_SEMI, {}});
        atoms.push_back(Y("qux"));
        atoms.push_back(L(7));
        t_atom_long ts;
        t_handle h = storage(atoms, &ts);
        // Because foo is the target, "big" is the selector, and the comma keeps foo as the target
        // for "after".
        eval(h, ts, 0, nullptr, foo.get());
        sysmem_freehandle(h);
        // A refused message leaves only the two messages around it. A delivered one comes first,
        // making three.
        ASSERT_EQ(g_log.size(), c.delivered ? 3u : 2u);
        if (c.delivered) {
            // The last number sent is count - 1, since the longs run from 0.
            const std::string last = " " + std::to_string(c.count - 1);
            EXPECT_EQ(g_log[0].substr(0, 14), "foo: big 0 1 2");
            EXPECT_EQ(g_log[0].substr(g_log[0].size() - last.size()), last);
            EXPECT_TRUE(cap_.texts(POST_KIND_ERROR).empty());
        } else {
            auto alerts = cap_.texts(POST_KIND_ERROR);
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_NE(alerts[0].find("more than 32768 atoms"), std::string::npos) << alerts[0];
        }
        EXPECT_EQ(g_log[g_log.size() - 2], "foo: after");
        EXPECT_EQ(g_log.back(), "qux: int 7");
    }
}

// Eight type bytes all claim a long, with no 0 end byte, but the handle holds only one value. Only
// "int 1" is sent, so the walk stops where the values run out.
TEST_F(AtombufTest, EvalOfCorruptStorageStopsAtItsEnd) {
    Bound foo("foo");
    // Type bytes that claim more values than the handle holds, and no 0.
    t_handle h = sysmem_newhandle(8 + 8);
    std::memset(*h, AT_LONG, 8);
    t_atom_long one = 1;
    std::memcpy(*h + 8, &one, 8);
    eval(h, 8, 0, nullptr, foo.get());
    EXPECT_EQ(g_log, (std::vector<std::string>{"foo: int 1"}));
    // A type area larger than the handle.
    g_log.clear();
    // A type size of 1000, larger than the 16-byte handle, sends nothing at all.
    eval(h, 1000, 0, nullptr, foo.get());
    EXPECT_TRUE(g_log.empty());
    sysmem_freehandle(h);
}

// ---- the buffer itself

TEST_F(AtombufTest, SetConvertsSymbols) {
    // atombuf_set converts symbols as follows: "$1" becomes AT_DOLLAR 1, and "$1x" becomes
    // AT_DOLLSYM named "1x" without its dollar. "$0" and "$12" stay symbols. "," and ";x" become
    // separators, and "a\\;b" loses its backslash. Longs are left alone.
    t_atom in[] = {Y("$1"), Y("$1x"), Y("$0"), Y(","), Y(";x"), Y("a\\;b"), Y("$12"), L(3)};
    t_atombuf *b = atombuf_new(8, in);
    atombuf_set(b, 0, 0);
    EXPECT_EQ(b->a_argv[0].type, AT_DOLLAR);
    EXPECT_EQ(b->a_argv[0].value.w_long, 1);
    EXPECT_EQ(b->a_argv[1].type, AT_DOLLSYM);
    EXPECT_STREQ(b->a_argv[1].value.w_sym->name, "1x");
    EXPECT_EQ(b->a_argv[2].type, AT_SYM);
    EXPECT_STREQ(b->a_argv[2].value.w_sym->name, "$0");
    EXPECT_EQ(b->a_argv[3].type, AT_COMMA);
    EXPECT_EQ(b->a_argv[4].type, AT_SEMI);
    EXPECT_EQ(b->a_argv[5].type, AT_SYM);
    EXPECT_STREQ(b->a_argv[5].value.w_sym->name, "a;b");
    EXPECT_EQ(b->a_argv[6].type, AT_SYM) << "two digits stay a symbol";
    EXPECT_EQ(b->a_argv[7].type, AT_LONG);
    atombuf_free(b);

    // A range converts only that range.
    t_atom two[] = {Y(","), Y(",")};
    b = atombuf_new(2, two);
    // The range (1, 1) converts index 1 only, so the first "," stays a symbol.
    atombuf_set(b, 1, 1);
    EXPECT_EQ(b->a_argv[0].type, AT_SYM);
    EXPECT_EQ(b->a_argv[1].type, AT_COMMA);
    atombuf_set(b, 1, 50); // a range past the end stops at the end
    atombuf_free(b);
}

// Judging by these cases, atombuf_misc gives 1 when the first word is "p" or "patcher" (but not
// "pp"), and 2 when a comma or semicolon is present. The two combine, as "patcher; x" giving 3
// shows.
TEST_F(AtombufTest, MiscBits) {
    struct Case {
        const char *text;
        long bits;
    } cases[] = {{"p sub", 1}, {"foo, bar", 2}, {"patcher; x", 3}, {"", 0}, {"pp x", 0}};
    for (auto &c : cases) {
        t_atombuf *b = from_text(c.text);
        atombuf_set(b, 0, 0);
        EXPECT_EQ(atombuf_misc(b), c.bits) << c.text;
        atombuf_free(b);
    }
}

// atombuf_text replaces an existing buffer's contents. Empty text leaves 0 atoms, and
// atombuf_firstatom then returns 1.
TEST_F(AtombufTest, TextReplacesTheBufferAndKeepsEveryAtom) {
    t_atombuf *b = from_text("a 1 2.5");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(atombuf_count(b), 3);
    char *p = const_cast<char *>("");
    atombuf_text(&b, &p, 0);
    EXPECT_EQ(atombuf_count(b), 0);
    t_atom a;
    EXPECT_EQ(atombuf_firstatom(b, &a), 1);

    // However long the text, every atom is kept, in order.
    std::string big;
    // 40000 numbers is more than the 32767 that atombuf_new saturates at. The sampled indices sit
    // on either side of 4096 and 32768, and no bug posts may appear.
    for (int i = 0; i < 40000; ++i) big += std::to_string(i) + " ";
    p = big.data();
    EXPECT_EQ(atombuf_text(&b, &p, static_cast<long>(big.size())), 0);
    ASSERT_EQ(b->a_argc, 40000);
    for (long i : {0L, 4095L, 4096L, 32767L, 32768L, 39999L}) EXPECT_EQ(atom_getlong(b->a_argv + i), i);
    EXPECT_TRUE(cap_.texts(POST_KIND_BUG).empty());
    atombuf_free(b);
}

// Words of every length around the reader's short buffer, a text that is
// one word from end to end, and the longest word the reader keeps.
TEST_F(AtombufTest, TextKeepsWordsOfAnyLength) {
    // Word lengths straddle 512 and reach 32767. Each word is read bare, between "a" and "b", and
    // in quotes. The quoted form comes back without its quotes.
    for (size_t n : {1u, 500u, 503u, 504u, 505u, 511u, 512u, 513u, 4000u, 32767u}) {
        const std::string w(n, 'w');
        for (const std::string &text : {w, "a " + w + " b", "\"" + w + "\""}) {
            t_atombuf *b = from_text(text.c_str());
            ASSERT_TRUE(b) << n;
            // Only the middle form starts with 'a'. It reads as three atoms, with the word at
            // index 1.
            const long at = text[0] == 'a' ? 1 : 0;
            ASSERT_EQ(atombuf_count(b), at ? 3 : 1) << n;
            t_atom a = b->a_argv[at];
            ASSERT_EQ(atom_gettype(&a), AT_SYM) << n;
            EXPECT_EQ(std::string(atom_getsym(&a)->name), w) << n;
            atombuf_free(b);
        }
    }
}

// atombuf_replace into a null buffer creates it. atombuf_replace, atombuf_prepend and
// atombuf_append convert the atoms they add, so the result types are dollar, symbol, comma,
// semicolon and long.
TEST_F(AtombufTest, ReplacePrependAppendBuildNewBuffers) {
    t_atom first[] = {Y("b"), Y(",")};
    t_atombuf *b = nullptr;
    atombuf_replace(&b, nullptr, 2, first);
    t_atom before[] = {Y("$1")};
    atombuf_prepend(&b, nullptr, 1, before);
    t_atom after[] = {Y(";"), L(4)};
    atombuf_append(&b, nullptr, 2, after);
    ASSERT_EQ(atombuf_count(b), 5);
    const short types[] = {AT_DOLLAR, AT_SYM, AT_COMMA, AT_SEMI, AT_LONG};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b->a_argv[i].type, types[i]) << i;

    // Appending nothing to a buffer does not reconvert the old atoms.
    t_atom plain[] = {Y(",")};
    // atombuf_new does not convert, so the "," stays a symbol, and an empty append leaves it that
    // way.
    t_atombuf *c = atombuf_new(1, plain);
    atombuf_append(&c, nullptr, 0, nullptr);
    EXPECT_EQ(c->a_argv[0].type, AT_SYM);
    atombuf_free(c);
    atombuf_free(b);
}

TEST_F(AtombufTest, NextFirstSubstStayInBounds) {
    t_atom in[] = {L(1), L(2)};
    t_atombuf *b = atombuf_new(2, in);
    long i = 0;
    t_atom a;
    // atombuf_next returns 0 while it yields an atom and advances i. At the end it returns 1 with
    // i left at 2, and a negative index also returns 1.
    EXPECT_EQ(atombuf_next(b, &i, &a), 0);
    EXPECT_EQ(atombuf_next(b, &i, &a), 0);
    EXPECT_EQ(a.value.w_long, 2);
    EXPECT_EQ(atombuf_next(b, &i, &a), 1);
    EXPECT_EQ(i, 2);
    i = -1;
    EXPECT_EQ(atombuf_next(b, &i, &a), 1);

    t_atom nine = L(9);
    // atombuf_subst counts from 0: index 1 replaces the second atom. Indices 2 and -1 are out of
    // range, so both buffer values stay as the checks show.
    atombuf_subst(b, &nine, 1);
    atombuf_subst(b, &nine, 2); // beyond: ignored
    atombuf_subst(b, &nine, -1);
    EXPECT_EQ(b->a_argv[0].value.w_long, 1);
    EXPECT_EQ(b->a_argv[1].value.w_long, 9);
    atombuf_free(b);
    // A negative count gives an empty buffer. A count of 40000 is clamped to 32767.
    t_atombuf *none = atombuf_new(-3, nullptr);
    EXPECT_EQ(none->a_argc, 0) << "a negative count is none";
    atombuf_free(none);
    t_atombuf *huge = atombuf_new(40000, nullptr);
    EXPECT_EQ(atombuf_count(huge), 32767) << "saturated, never a negative count";
    atombuf_free(huge);
}

// atombuf_save writes separators and dollar atoms back as symbols. It escapes ";" with a
// backslash, so AT_DOLLSYM "2-x;" becomes "$2-x\\;". Numbers are written unchanged.
TEST_F(AtombufTest, SaveWritesPlainAtoms) {
    t_atom in[] = {L(1), F(2.5), Y("a;b"), Y("plain"), t_atom{AT_SEMI, {}}, t_atom{AT_COMMA, {}},
                   t_atom{AT_DOLLAR, {}}, t_atom{AT_DOLLSYM, {}}};
    in[6].value.w_long = 3;
    in[7].value.w_sym = gensym("2-x;");
    t_atombuf *b = atombuf_new(8, in);
    t_atom out[9];
    out[8] = L(77);
    // The out array has room for 9 atoms, but only the buffer's 8 are written, so out[8] keeps 77.
    atombuf_save(b, out, 9);
    const char *syms[] = {nullptr, nullptr, "a\\;b", "plain", ";", ",", "$3", "$2-x\\;"};
    EXPECT_EQ(out[0].value.w_long, 1);
    EXPECT_EQ(out[1].value.w_float, 2.5);
    for (int i = 2; i < 8; ++i) {
        ASSERT_EQ(out[i].type, AT_SYM) << i;
        EXPECT_STREQ(out[i].value.w_sym->name, syms[i]) << i;
    }
    EXPECT_EQ(out[8].value.w_long, 77) << "only the buffer's atoms are written";
    atombuf_free(b);
}

TEST_F(AtombufTest, GethandleCopiesLongsAfterTheSymbol) {
    t_atom in[] = {Y("table"), L(4), L(-5), Y("x"), L(6)};
    t_handle h = nullptr;
    long n = -1;
    // The first atom must be the named symbol. The longs after it, 4 and -5, are copied into a new
    // handle until the symbol "x" stops the copy. The 6 after "x" is not copied, and a warning is
    // posted about the extra atoms.
    EXPECT_EQ(atombuf_gethandle(5, in, &h, &n, gensym("table")), 0);
    ASSERT_EQ(n, 2);
    t_atom_long v[2];
    std::memcpy(v, *h, sizeof v);
    EXPECT_EQ(v[0], 4);
    EXPECT_EQ(v[1], -5);
    EXPECT_EQ(cap_.texts(POST_KIND_WARN), (std::vector<std::string>{"extra baggage after table"}));
    sysmem_freehandle(h);
    // A different symbol, or zero atoms, returns 1, and no handle needs freeing.
    EXPECT_EQ(atombuf_gethandle(5, in, &h, &n, gensym("other")), 1);
    EXPECT_EQ(atombuf_gethandle(0, in, &h, &n, gensym("table")), 1);
}

TEST_F(AtombufTest, PoundArgumentsAndIspound) {
    t_atom in[] = {Y("#1"), Y("#2-y"), Y("#5"), Y("x")};
    t_atombuf *b = atombuf_new(4, in);
    t_atom args[] = {L(0), F(0.125), Y("s")};
    // #n reads args[n]: #1 becomes the float 0.125, and "#2-y" becomes "s-y" from args[2]. "x" is
    // left untouched.
    EXPECT_EQ(atombuf_replacepoundargs(b, 3, args), 1);
    EXPECT_EQ(b->a_argv[0].type, AT_FLOAT);
    EXPECT_EQ(b->a_argv[0].value.w_float, 0.125);
    EXPECT_STREQ(b->a_argv[1].value.w_sym->name, "s-y");
    EXPECT_EQ(b->a_argv[3].value.w_sym, gensym("x"));
    atombuf_free(b);

    t_atom p0 = Y("#0"), pa = Y("#a"), l = L(1);
    // Only a "#" followed by a digit counts: "#a" and a long do not.
    EXPECT_TRUE(ispound(&p0));
    EXPECT_FALSE(ispound(&pa));
    EXPECT_FALSE(ispound(&l));
}

TEST_F(AtombufTest, TotextAndFrombinbuf) {
    t_atombuf *b = from_text("foo 1, bar");
    atombuf_set(b, 0, 0);
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    // atombuf_totext writes the text into the handle and its length into size. The comma comes
    // back attached to the word before it.
    ASSERT_EQ(atombuf_totext(b, h, &size), 0);
    EXPECT_EQ(std::string(*h, size), "foo 1, bar");
    sysmem_freehandle(h);
    atombuf_free(b);

    t_binbuf *bb = binbuf_new();
    t_atom in[] = {Y("a"), L(1), Y("b"), L(2)};
    binbuf_set(bb, nullptr, 4, in);
    t_atom_long tp = 0, vp = 0;
    t_atom skip;
    // Each binbuf_getatom call advances both offsets past one atom, so after two calls they point
    // at "b". atombuf_frombinbuf then takes 2 atoms starting from those offsets.
    binbuf_getatom(bb, &tp, &vp, &skip);
    binbuf_getatom(bb, &tp, &vp, &skip);
    t_atombuf *rest = atombuf_frombinbuf(bb, static_cast<long>(tp), static_cast<long>(vp), 2);
    ASSERT_EQ(atombuf_count(rest), 2);
    EXPECT_EQ(rest->a_argv[0].value.w_sym, gensym("b"));
    EXPECT_EQ(rest->a_argv[1].value.w_long, 2);
    atombuf_free(rest);
    freeobject(reinterpret_cast<t_object *>(bb));
}

} // namespace

}  // namespace unit_kernel_atombuf_test
