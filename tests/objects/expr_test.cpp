// The expression language through the "expr" box: its numerics, grouping,
// functions, table reads and compile errors; the box's inlets; the
// exported expr_new/expr_eval; and the conditional object "if".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "boxes/jbox_internal.h"
#include "kivo/newobject.h"
#include "number_tap.h"
#include "tabledata_double.h"

namespace {

using kivo::test::objects::TableData;
using kivo::test::objects::tabledata_class;

using kivo::test::F;
using kivo::test::L;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;
using kivo::test::objects::make;
using kivo::test::objects::NumTaps;
using kivo::test::objects::to;

// The most negative t_atom_long, used by the division and remainder cases that must not trap.
constexpr t_atom_long kMin = std::numeric_limits<t_atom_long>::min();

// Outputs are compared as text: "i:" followed by an integer, or "f:" followed by the float text
// from num_text.
std::string i(t_atom_long n) { return "i:" + std::to_string(n); }
std::string f(double v) { return "f:" + kivo::test::objects::num_text(v); }

// Box text as the box would hand it over.
std::vector<t_atom> atoms(const char *text) {
    // Splits box text into atoms with atom_setparse, the way a box passes its arguments; the
    // parsed block is copied and then freed.
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(atom_setparse(&ac, &av, text), 0);
    std::vector<t_atom> out(av, av + ac);
    if (av) sysmem_freeptr(av);
    return out;
}

struct Msg {
    long inlet;
    const char *selector;
    std::vector<t_atom> args;
};

// Messages are sent in order. Only the left inlet makes output, so values meant for other inlets
// must be sent first.
struct Case {
    const char *text;
    std::vector<Msg> messages;     // a bang when empty
    std::vector<std::string> out;
    std::vector<std::string> errors = {};
};

// The PostCapture starts before make, so compile errors count among the expected errors as well as
// runtime ones.
void run(const Case &c) {
    SCOPED_TRACE(c.text);
    PostCapture posts;
    t_object *x = make("expr", atoms(c.text));
    ASSERT_NE(x, nullptr);
    NumTaps taps;
    taps.on(x, 0);
    if (c.messages.empty()) to(x, 0, "bang");
    for (const Msg &m : c.messages) to(x, m.inlet, m.selector, m.args);
    EXPECT_EQ(taps.take(), c.out);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), c.errors);
    object_free(x);
}

TEST(ExprNumerics, ResultTypesGroupingAndGuards) {
    const double sqrt2 = std::pow(2.0, 0.5);
    // The first case shows left grouping. Inlet 2 gets 2, inlet 1 gets 3, then 10 in the left
    // inlet triggers 10 - 3 - 2 = 5, where right grouping would give 9. "7.9 % 2.5" truncates both
    // to 7 % 2 = 1. "5 % 0.5" truncates the divisor to 0, which becomes 1, giving 0. "$i1 * 2" on
    // the largest integer wraps to -2.
    const Case cases[] = {
        // Left grouping; negation only where no operand precedes.
        {"$i1 - $i2 - $i3", {{2, "int", {L(2)}}, {1, "int", {L(3)}}, {0, "int", {L(10)}}}, {i(5)}},
        {"2 - -3", {}, {i(5)}},
        {"-2 * 3", {}, {i(-6)}},
        {"8 / 4 / 2", {}, {i(1)}},
        {"1 + 2 * 3", {}, {i(7)}},
        {"(1 + 2) * 3", {}, {i(9)}},
        {"-(1 + 2)", {}, {i(-3)}},
        // "/": integer or float by operand; a zero divisor becomes 1.
        {"7 / 2", {}, {i(3)}},
        {"7 / 2.", {}, {f(3.5)}},
        {"7 / 0", {}, {i(7)}, {"divide by zero detected"}},
        {"7. / 0", {}, {f(7.0)}},
        {"7 / 0.", {}, {f(7.0)}, {"divide by zero detected"}},
        // "%": always integer, sign of the left operand.
        {"-7 % 3", {}, {i(-1)}},
        {"7.9 % 2.5", {}, {i(1)}},
        {"5 % 0.5", {}, {i(0)}, {"divide by zero detected"}},
        {"7 % $f1", {{0, "float", {F(std::nan(""))}}}, {i(0)}, {"divide by zero detected"}},
        {"7 % $f1", {{0, "float", {F(-2.5)}}}, {i(1)}},
        // The most negative integer by -1 must not trap.
        {"$i1 / $i2", {{1, "int", {L(-1)}}, {0, "int", {L(kMin)}}}, {i(kMin)}},
        {"$i1 % $i2", {{1, "int", {L(-1)}}, {0, "int", {L(kMin)}}}, {i(0)}},
        {"$i1 / -1", {{0, "int", {L(kMin)}}}, {i(kMin)}},
        {"$i1 * 2", {{0, "int", {L(std::numeric_limits<t_atom_long>::max())}}}, {i(-2)}},
        // Comparisons: float 0/1 once a float takes part.
        {"1 < 2", {}, {i(1)}},
        {"1 < 2.", {}, {f(1.0)}},
        {"0.5 && 1", {}, {i(0)}},
        {"1 || 0", {}, {i(1)}},
        {"!0.", {}, {i(1)}},
        {"~5", {}, {i(-6)}},
        // Single-precision fractions; hexadecimal.
        {"0.1", {}, {f(static_cast<double>(0.1f))}},
        {"0.1 * 100000000", {}, {f(static_cast<double>(0.1f) * 100000000.0)}},
        {"0x1F", {}, {i(31)}},
        {"1 << 64", {}, {i(1)}},
        {"-8 >> 1", {}, {i(-4)}},
        // Functions.
        {"fact(0)", {}, {i(0)}},
        {"fact(5)", {}, {i(120)}},
        {"fact(1000000000000)", {}, {i(0)}},
        {"pow(2, 10)", {}, {i(1024)}},
        {"pow(2., 0.5)", {}, {f(sqrt2)}},
        {"min(2, 2.)", {}, {f(2.0)}},
        {"min(1, 2.5)", {}, {i(1)}},
        {"max(3, 2.5)", {}, {i(3)}},
        {"int(-2.7) + abs(-4)", {}, {i(2)}},
        {"atan2(0, -1)", {}, {f(std::atan2(0.0, -1.0))}},
        {"bitfill(3)", {}, {i(127)}},
        // $f1 given an int holds a float; $i1 given a float truncates.
        {"$f1 * 2", {{0, "int", {L(3)}}}, {f(6.0)}},
        {"$i1 * 2", {{0, "float", {F(2.9)}}}, {i(4)}},
        // Floats of the box text are compiled from "%f": 1.500000.
        {"$i1 + 1.5", {{0, "int", {L(1)}}}, {f(2.5)}},
    };
    // Each case builds its own box, so no inlet value carries over.
    for (const Case &c : cases) run(c);
}

// "checksum" asks the object bound to "__sxformat__" for a byte.
TEST(ExprNumerics, ChecksumAsksTheCurrentFormatObject) {
    // With nothing bound to "__sxformat__", checksum posts an error and yields 0.
    run({"checksum(1, 2, 3)", {}, {i(0)}, {"checksum: no current object"}});
    struct Format {
        t_object ob;
    };
    // The object's "checksum" method is called directly (AT_CANT) and writes a*100 + b*10 + c.
    // With 1, 2.9, 3 the 2.9 arrives as 2, giving 123.
    static t_class *fc = [] {
        t_class *k = class_new("kvt_exprformat", nullptr, nullptr, sizeof(Format), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(+[](Format *, long a, long b, long c, unsigned char *out) {
                            *out = static_cast<unsigned char>(a * 100 + b * 10 + c);
                        }),
                        "checksum", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    t_object *format = static_cast<t_object *>(object_alloc(fc));
    S("__sxformat__")->thing = format;
    run({"checksum(1, 2.9, 3)", {}, {i(123)}});
    // Unbound before the object is freed, so the symbol never points at freed memory.
    S("__sxformat__")->thing = nullptr;
    object_free(format);
}

TEST(ExprNumerics, RandomStaysInItsRange) {
    t_object *x = make("expr", atoms("random(-3, 5)"));
    ASSERT_NE(x, nullptr);
    NumTaps taps;
    taps.on(x, 0);
    for (int k = 0; k < 200; ++k) to(x, 0, "bang");
    for (const std::string &line : taps.take()) {
        // substr(2) drops the "i:" prefix; every value must lie in [-3, 5).
        const long v = std::stol(line.substr(2));
        EXPECT_TRUE(v >= -3 && v < 5) << line;
    }
    object_free(x);
}

// Each refused text makes no object and posts exactly the listed errors, in order.
TEST(ExprCompile, RefusedTextsMakeNoObjectAndSayWhy) {
    struct Bad {
        std::vector<t_atom> args;
        std::vector<std::string> errors;
    };
    const Bad cases[] = {
        {atoms("max(1, 2, 3)"), {"function \"max\" needs 2 arguments"}},
        {atoms("(1, 2)"), {"illegal comma"}},
        {atoms("min(1, )"), {"illegal comma"}},
        {atoms("1 2"), {"missing operation"}},
        {atoms("1 +"), {"missing operand"}},
        {atoms("* 2"), {"missing operand"}},
        {atoms("= 1"), {" ="}},
        {atoms("1 ; 2"), {"expr: ';' not implemented\n"}},
        {atoms("$i1 + $f1"), {"inlets can only have one type: $f1"}},
        {atoms("$i10"), {"inlet out of range: $i10"}},
        {atoms("$i0"), {"inlet out of range: $i0"}},
        {atoms("$x1"), {"syntax error $x1"}},
        {{Y("$i1.5")}, {"syntax error $i1.5"}},
        {atoms("1e3"), {"expr: syntax error 1e3"}},
        {{Y("1.2.3")}, {"expr: syntax error 1.2.3"}},
        {atoms("$s1"), {"tables need left bracket"}},
        {{Y("\"t\""), Y("+"), L(1)}, {"symbols allowed for functions only"}},
        {{Y("\"\"")}, {"empty symbol: \"\""}},
        {atoms("nosuch(1)"), {"function nosuch not found"}},
        {atoms("foo + 1"), {"bad string \"foo\""}},
        {atoms("(1 + 2"), {"open parenthesis not matched"}},
        {atoms("(1 + 2]"), {"parenthesis or brackets not matched"}},
        {atoms("()"), {"empty \"()\""}},
        {atoms("sin()"), {"missing argument"}},
        {atoms("3 ~ 4"), {"ex_parse: unary operator should be first"}},
        {{Y("a@b")}, {"syntax error @b"}},
        {{}, {"missing an expression"}},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(kivo::test::objects::text_of(static_cast<long>(c.args.size()), c.args.data()));
        PostCapture posts;
        EXPECT_EQ(make("expr", c.args), nullptr);
        EXPECT_EQ(posts.texts(POST_KIND_ERROR), c.errors);
    }
}

// After a parse error, the tokens from the failing point onwards are posted as plain text, "2 3 )
// ". The pairs check both the kind and the order of the posts.
TEST(ExprCompile, ParseErrorsPrintTheTokensFromTheFailingPoint) {
    PostCapture posts;
    EXPECT_EQ(make("expr", atoms("1 + (2 3)")), nullptr);
    std::vector<std::pair<long, std::string>> rows;
    for (const auto &e : posts.take()) rows.push_back({e.kind, e.text});
    EXPECT_EQ(rows, (std::vector<std::pair<long, std::string>>{{POST_KIND_ERROR, "missing operation"},
                                                               {POST_KIND_POST, "2 3 ) "}}));
}

// Compiles run side by side without sharing a cursor.
TEST(ExprCompile, CompilesOnTwoThreadsDoNotMix) {
    // Each thread compiles and runs (base + k) * 1000 two hundred times through expr_new and
    // expr_eval. The types array has 9 slots.
    auto work = [](t_atom_long base, std::vector<t_atom_long> *got) {
        for (t_atom_long k = 0; k < 200; ++k) {
            t_atom args[3] = {L(base + k), Y("*"), L(1000)};
            t_atom types[9];
            void *x = expr_new(3, args, types);
            t_atom r{};
            if (x && expr_eval(x, 0, nullptr, &r)) got->push_back(atom_getlong(&r));
            if (x) object_free(x);
        }
    };
    std::vector<t_atom_long> a, b;
    // The bases are 100000 apart, so a result taken from the other thread's text would stand out.
    std::thread ta(work, 1, &a), tb(work, 100001, &b);
    ta.join();
    tb.join();
    ASSERT_EQ(a.size(), 200u);
    ASSERT_EQ(b.size(), 200u);
    for (t_atom_long k = 0; k < 200; ++k) {
        EXPECT_EQ(a[k], (1 + k) * 1000);
        EXPECT_EQ(b[k], (100001 + k) * 1000);
    }
}

// ---- tables, through a stand-in for the external "tabledata"


// A named table for one test.
class Table {
public:
    // Binds a TableData object to the symbol. Its handle points at data_, which points at
    // values_'s buffer, so table reads and store writes reach values_ directly; values_ must never
    // grow after this.
    Table(const char *name, std::vector<long> values) : name_(S(name)), values_(std::move(values)) {
        data_ = values_.data();
        t_ = static_cast<TableData *>(object_alloc(tabledata_class()));
        t_->handle = &data_;
        t_->size = static_cast<long>(values_.size());
        name_->thing = &t_->ob;
    }
    // Unbinds the name before freeing the object.
    ~Table() {
        name_->thing = nullptr;
        object_free(t_);
    }
    const std::vector<long> &values() const { return values_; }

private:
    t_symbol *name_;
    std::vector<long> values_;
    long *data_;
    TableData *t_;
};

TEST(ExprTables, ReadsWrapAndInterpolate) {
    Table four("kvt_t4", {5, 6, 7, 8});
    Table two("kvt_t2", {10, 20});
    Table none("kvt_t0", {});
    // Indexes wrap: [6] in four elements is [2] = 7. A fraction interpolates: [0.5] of 10, 20 is
    // 15, and [2.25] wraps to 0.25, giving 12.5 truncated to 12. Sum over 1 to 3 gives 6 + 7 = 13.
    // Avg(2, 10) gives (7 + 8) / 8 = 1.
    const Case cases[] = {
        {"kvt_t4[2]", {}, {i(7)}},
        {"kvt_t4[6]", {}, {i(7)}},
        {"kvt_t4[$i1]", {{0, "int", {L(-2)}}}, {i(7)}}, // stays inside the table
        {"size(kvt_t4[-1])", {}, {i(4)}},
        {"kvt_t2[0.5]", {}, {i(15)}},
        {"kvt_t2[1.5]", {}, {i(20)}}, // the last element is not interpolated
        {"kvt_t2[2.25]", {}, {i(12)}},
        {"kvt_t0[3] + size(kvt_t0[-1])", {}, {i(0)}},
        {"sum(kvt_t4[-1]) + avg(kvt_t2[-1])", {}, {i(26 + 15)}},
        {"Sum(kvt_t4[-1], 1, 3)", {}, {i(13)}},
        {"Sum(kvt_t4[-1], -5, -1)", {}, {i(26)}},
        {"Avg(kvt_t4[-1], 2, 10)", {}, {i(15 / 8)}}, // divided by the span asked for
        {"Avg(kvt_t4[-1], 3, 3)", {}, {i(0)}},
        {"nosuch_table[0]", {}, {}, {"no such table \"nosuch_table\""}},
        {"size(nosuch_table[-1])", {}, {}, {"no such table \"nosuch_table\""}},
        {"size(3)", {}, {i(0)}, {"size: need a table name"}},
        {"Sum(kvt_t4[-1], 1., 2)", {}, {i(0)}, {"Sum: boundries have to be int values"}},
        {"$s1[1]", {{0, "symbol", {Y("kvt_t4")}}}, {i(6)}},
        {"$s1[1]", {}, {}, {"no string for inlet 0"}},
        {"$s1[1]", {{0, "int", {L(3)}}}, {}, {"no string for inlet 0"}},
        {"$s1[1]", {{0, "set", {L(3)}}}, {}, {"list: inlet 1 expects a symbol"}},
    };
    for (const Case &c : cases) run(c);

    // A quoted name is a table argument too.
    PostCapture posts;
    // The quoted name is one atom; null types means no inlet kinds are reported.
    void *x = expr_new(1, std::vector<t_atom>{Y("size(\"kvt_t4\")")}.data(), nullptr);
    ASSERT_NE(x, nullptr);
    t_atom r{};
    // expr_eval returns 1 on success and puts the result in r.
    ASSERT_EQ(expr_eval(x, 0, nullptr, &r), 1);
    EXPECT_EQ(atom_getlong(&r), 4);
    object_free(x);
    EXPECT_TRUE(posts.texts(POST_KIND_ERROR).empty());
}

TEST(ExprTables, StoreWritesAndMarksTheTable) {
    Table t("kvt_store", {1, 2, 3});
    struct Listener {
        t_object ob;
        long *count;
    };
    // Counts only the "modified" notifications that reach the attached object.
    static t_class *lc = [] {
        t_class *k = class_new("kvt_exprtablelistener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(+[](Listener *x, t_symbol *, t_symbol *msg, void *, void *) {
                            if (msg == S("modified")) ++*x->count;
                        }),
                        "notify", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    long modified = 0;
    auto *l = static_cast<Listener *>(object_alloc(lc));
    l->count = &modified;
    // Attaches to the table object under the "nobox" namespace, so the table's notifications reach
    // the listener.
    object_attach_byptr_register(l, S("kvt_store")->thing, S("nobox"));
    // Two stores each yield 42 and send one "modified" notification.
    run({"store(kvt_store[-1], $i1, 42)", {{0, "int", {L(4)}}, {0, "int", {L(-9)}}}, {i(42), i(42)}});
    EXPECT_EQ(t.values(), (std::vector<long>{42, 42, 3})); // 4 wraps to 1; negative is 0
    EXPECT_EQ(modified, 2);
    // A float index is refused with an error and 0; nothing is written and no notification is
    // sent.
    run({"store(kvt_store[-1], 1.5, 42)", {}, {i(0)}, {"store: arguments have to be integer"}});
    EXPECT_EQ(modified, 2);
    object_detach_byptr(l, S("kvt_store")->thing);
    object_free(l);
}

// ---- the box

TEST(ExprBox, InletsSitAtTheirNumbers) {
    // "$i1 + $i3" makes three inlets even though $2 is unused. Int 3 into inlet 2 and then 4 into
    // inlet 0 gives 7, and the bang repeats it.
    t_object *x = make("expr", atoms("$i1 + $i3"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(inlet_count(x), 3);
    NumTaps taps;
    taps.on(x, 0);
    to(x, 2, "int", {L(3)});
    to(x, 1, "int", {L(100)}); // unused: changes nothing
    to(x, 0, "int", {L(4)});
    to(x, 0, "bang");
    EXPECT_EQ(taps.take(), (std::vector<std::string>{i(7), i(7)}));
    object_free(x);

    // Kinds of inlets: a float inlet keeps the fraction, a symbol inlet a name.
    x = make("expr", atoms("$i1 + $f2 + size($s3[-1])"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(inlet_count(x), 3);
    taps.on(x, 0);
    Table t("kvt_box_t", {1, 2});
    // Inlet 2 (written 3 - 1) carries $s3. The result is 1 + 0.25 + size 2 = 3.25.
    to(x, 3 - 1, "symbol", {Y("kvt_box_t")});
    to(x, 1, "float", {F(0.25)});
    to(x, 0, "int", {L(1)});
    EXPECT_EQ(taps.take(), (std::vector<std::string>{f(3.25)}));
    object_free(x);
}

TEST(ExprBox, ListsSetAndErrorsOfTheInlets) {
    t_object *x = make("expr", atoms("$i1 - $i2"));
    ASSERT_NE(x, nullptr);
    NumTaps taps;
    taps.on(x, 0);
    // A list spreads over the inlets as the kernel's standard list does.
    t_atom list[2] = {L(1), L(2)};
    // The list sets the inlets to 1 and 2, giving 1 - 2 = -1. "set 5" stores 5 without output,
    // then a bang gives 5 - 2 = 3.
    stdlist(x, S("list"), 2, list);
    to(x, 0, "set", {L(5)});
    EXPECT_EQ(taps.take(), std::vector<std::string>{i(-1)});
    to(x, 0, "bang");
    EXPECT_EQ(taps.take(), std::vector<std::string>{i(3)});
    {
        PostCapture posts;
        // The numbered selectors report an inlet one above their suffix: "in9" and "ft9" are out
        // of range at 10, and "sm1" names inlet 2.
        to(x, 0, "set");
        to(x, 0, "in9", {L(1)});
        to(x, 0, "ft9", {F(1)});
        to(x, 0, "sm1", {Y("a")});
        to(x, 0, "sm9", {Y("a")});
        EXPECT_EQ(posts.texts(POST_KIND_ERROR),
                  (std::vector<std::string>{"set: bad type for inlet 1", "expr_integer: inlet out of range 10",
                                            "expr_flt: inlet out of range 10", "list: bad type for inlet 2",
                                            "list: inlet out of range 10"}));
    }
    // None of the refused messages made any output.
    EXPECT_TRUE(taps.take().empty());
    object_free(x);
}

TEST(ExprBox, MadeFromBoxTextTheInletWordsArrivePlain) {
    t_object *patcher = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(patcher, nullptr);
    // Built from box text inside a patcher; a text that compiles gives a box not flagged b_bogus.
    t_object *box = newobject_fromboxtext(patcher, "expr $i1 * 2 + $f2");
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(jbox_cast(box)->b_bogus);
    t_object *x = jbox_get_object(box);
    EXPECT_EQ(inlet_count(x), 2);
    NumTaps taps;
    taps.on(x, 0);
    to(x, 1, "float", {F(0.5)});
    // 0.5 into $f2 and then 3 into the left inlet gives 3 * 2 + 0.5 = 6.5.
    to(x, 0, "int", {L(3)});
    EXPECT_EQ(taps.take(), std::vector<std::string>{f(6.5)});
    char text[512];
    // Asks for the description of inlet 1, which lists the int, float and table kinds $2 can have.
    object_method(x, S("assist"), nullptr, reinterpret_cast<void *>(1), reinterpret_cast<void *>(1), text);
    EXPECT_STREQ(text, "int $i2, float $f2, table $s2");

    // A text that does not compile leaves a placeholder.
    PostCapture posts;
    // Text that fails to compile still gives a box, flagged b_bogus, and posts the compile error.
    box = newobject_fromboxtext(patcher, "expr $i1 + $f1");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(jbox_cast(box)->b_bogus);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), std::vector<std::string>{"inlets can only have one type: $f1"});
    object_free(patcher);
}

// ---- the interface for externals

TEST(ExprInterface, NewReportsInletTypesAndEvalFillsSlots) {
    t_atom types[9];
    std::vector<t_atom> args = atoms("$i1 + $f3 + size($s4[-1]) + $~6");
    void *x = expr_new(static_cast<long>(args.size()), args.data(), types);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_class(x), expr_getclass());
    // One slot per inlet $1..$9: $i1 gives 1, $f3 gives 2, $s4 gives 3, $~6 gives 4, and unused
    // slots 0.
    const short want[9] = {1, 0, 2, 3, 0, 4, 0, 0, 0};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(types[k].type, want[k]) << k;
    object_free(x);

    args = atoms("$i1 + $f3");
    x = expr_new(static_cast<long>(args.size()), args.data(), types);
    ASSERT_NE(x, nullptr);
    // 2 + 0.5 = 2.5 as a float; the 99 in slot 2 is not used by the expression.
    t_atom in[3] = {L(2), L(99), F(0.5)};
    t_atom r{};
    ASSERT_EQ(expr_eval(x, 3, in, &r), 1);
    EXPECT_EQ(r.type, AT_FLOAT);
    EXPECT_EQ(atom_getfloat(&r), 2.5);
    // From the count on, slots become integer slots holding 0 ...
    ASSERT_EQ(expr_eval(x, 2, in, &r), 1);
    EXPECT_EQ(atom_getfloat(&r), 2.0);
    // ... and a float no longer fits slot 3; nor does a float fit slot 1.
    t_atom floats[3] = {F(7.5), F(1), F(4.5)};
    // Both floats are refused, so the slots keep 2 and 0 and the result stays 2.0.
    ASSERT_EQ(expr_eval(x, 3, floats, &r), 1);
    EXPECT_EQ(atom_getfloat(&r), 2.0);
    object_free(x);

    PostCapture posts;
    t_atom bad[2] = {L(1), Y("+")};
    // A text that does not compile returns null and posts the parse error and then "bad
    // expression" with the text.
    EXPECT_EQ(expr_new(2, bad, types), nullptr);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), (std::vector<std::string>{"missing operand", "bad expression 1 +"}));
    // A null object or an object of another class makes expr_eval return 0 and post an error.
    EXPECT_EQ(expr_eval(nullptr, 0, nullptr, &r), 0);
    t_object *other = make("+", {L(1)});
    EXPECT_EQ(expr_eval(other, 0, nullptr, &r), 0);
    object_free(other);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR),
              (std::vector<std::string>{"invalid object for expr_eval", "invalid object for expr_eval"}));
}

// ---- "if"

struct IfCase {
    const char *text;
    std::vector<Msg> messages;
    std::vector<std::string> out; // "L:" or "R:" by outlet
    // Expected outlet and inlet counts, as worked out from the text.
    long outlets;
    long inlets;
};

TEST(If, ConditionsPickTheMessageAndItsOutlet) {
    // "out2" sends the message to a second outlet, which is why those boxes have two. Float 2.7
    // truncates to 2, so "== 2" holds. "7 / 0" gives 7, which is true. A $s2 that was never set
    // sends nothing, and an empty "then" makes no outlets.
    const IfCase cases[] = {
        {"$i1 > 3 then bang", {{0, "int", {L(4)}}, {0, "int", {L(3)}}}, {"L:bang"}, 1, 1},
        {"$i1 > 3 then out2 $i1 else $i1", {{0, "int", {L(5)}}, {0, "int", {L(2)}}}, {"R:i:5", "L:i:2"}, 2, 1},
        {"$f1 then 1 else 0", {{0, "float", {F(0.5)}}, {0, "float", {F(0.0)}}}, {"L:i:1", "L:i:0"}, 1, 1},
        {"$f1 then 1 else 0", {{0, "float", {F(-0.0)}}}, {"L:i:1"}, 1, 1}, // any bit set is true
        {"$i1 then $i2", {{1, "int", {L(9)}}, {0, "int", {L(1)}}}, {"L:i:9"}, 1, 2},
        {"$i1 == 2 then bang", {{0, "float", {F(2.7)}}}, {"L:bang"}, 1, 1},
        {"1 then $s2", {{1, "symbol", {Y("foo")}}, {0, "bang"}}, {"L:foo"}, 1, 2},
        {"1 then $s2", {{0, "bang"}}, {}, 1, 2}, // no value yet: nothing is sent
        {"$i1 < 0 then out2 neg $f3 $i1", {{2, "float", {F(1.5)}}, {0, "int", {L(-4)}}}, {"R:neg 1.5 -4"}, 2, 3},
        {"$i1 then", {{0, "int", {L(1)}}}, {}, 0, 1},
        {"7 / 0 then bang", {{0, "bang"}}, {"L:bang"}, 1, 1},
    };
    for (const IfCase &c : cases) {
        SCOPED_TRACE(c.text);
        t_object *x = make("if", atoms(c.text));
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(outlet_count(x), c.outlets);
        EXPECT_EQ(inlet_count(x), c.inlets);
        NumTaps taps;
        if (c.outlets > 0) taps.on(x, 0, "L");
        if (c.outlets > 1) taps.on(x, 1, "R");
        for (const Msg &m : c.messages) to(x, m.inlet, m.selector, m.args);
        EXPECT_EQ(taps.take(), c.out);
        object_free(x);
    }
}

TEST(If, SendGoesToTheNamedReceiver) {
    NumTaps taps;
    // A loose tap bound to the symbol receives what "send" directs there, which is why the box
    // needs no outlet.
    t_object *target = taps.loose("foo");
    S("kvt_if_foo")->thing = target;
    t_object *x = make("if", atoms("$i1 == 1 then send kvt_if_foo 7 else send kvt_if_foo $i1 8"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(outlet_count(x), 0);
    to(x, 0, "int", {L(1)});
    to(x, 0, "int", {L(3)});
    // "send" with one value sends an int; with two values it sends a list.
    EXPECT_EQ(taps.take(), (std::vector<std::string>{"foo:i:7", "foo:list 3 8"}));
    object_free(x);
    S("kvt_if_foo")->thing = nullptr;
}

TEST(If, RefusalsAndTypeConflicts) {
    PostCapture posts;
    // A text with no "then" is refused, and so is a condition that does not compile.
    EXPECT_EQ(make("if", atoms("$i1 > 0")), nullptr);
    EXPECT_EQ(make("if", atoms("$i1 + then bang")), nullptr);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR),
              (std::vector<std::string>{"if: missing then", "missing operand", "bad expression $i1 +"}));

    t_object *x = make("if", atoms("$i1 + $f2 > 2 then bang"));
    ASSERT_NE(x, nullptr);
    NumTaps taps;
    taps.on(x, 0);
    // The symbol is refused for $i1, which stays 0, and 3 fills $f2 as 3.0. The bang then finds 0
    // + 3.0 > 2 and sends "bang".
    to(x, 0, "set", {Y("a"), L(3)}); // the symbol is refused, the int becomes 3.0
    to(x, 0, "bang");
    EXPECT_EQ(taps.take(), std::vector<std::string>{"bang"});
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), std::vector<std::string>{"type conflict, 0, if 1, in 3"});
    char text[512];
    // Inlet 1's description shows the kinds it accepts, int and float.
    object_method(x, S("assist"), nullptr, reinterpret_cast<void *>(1), reinterpret_cast<void *>(1), text);
    EXPECT_STREQ(text, "int = $i2, float = $f2");
    object_free(x);
}

} // namespace
