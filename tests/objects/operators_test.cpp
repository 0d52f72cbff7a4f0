// The operator objects: integer and float forms, the stored right operand,
// division and remainder guards, shifts, IEEE comparisons, the typed
// outlets, the "int only" refusal, and the box text behind "opname".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "boxes/jbox_internal.h"
#include "kernel/fileservices.h"
#include "kernel/inout_internal.h"
#include "kivo/newobject.h"
#include "number_tap.h"

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;
using kivo::test::objects::make;
using kivo::test::objects::NumTaps;
using kivo::test::objects::to;

// Bounds for the wrap cases: kMax + 1 wraps to kMin, and kMin - 3 wraps to kMax - 2.
constexpr t_atom_long kMin = std::numeric_limits<t_atom_long>::min();
constexpr t_atom_long kMax = std::numeric_limits<t_atom_long>::max();
// Used both as an input and as an expected result; num_text prints every NaN as "nan", so an
// expected f(kNaN) matches a NaN of either sign.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One message for `to`: inlet 0 means the object itself, and any other number means that inlet
// proxy.
struct Msg {
    long inlet;
    const char *selector;
    std::vector<t_atom> args;
};

// name is both the class to make and the operator under test, args are its creation arguments,
// messages are sent in order, and out lists every line its left outlet must produce, in order.
struct Case {
    const char *name;
    std::vector<t_atom> args;
    std::vector<Msg> messages;
    std::vector<std::string> out;
};

// Makes a fresh object for each case, so no stored operand leaks from one case into the next. The
// tap is untagged, so lines read "i:3" or "f:3.5" with no prefix. x is freed before `taps` goes
// out of scope.
void run(const Case &c) {
    // Many cases share one test, so the trace names the operator and its arguments, such as "+ 1",
    // in any failure.
    SCOPED_TRACE(std::string(c.name) + " " + kivo::test::objects::text_of(static_cast<long>(c.args.size()), c.args.data()));
    t_object *x = make(c.name, c.args);
    ASSERT_NE(x, nullptr);
    NumTaps taps;
    taps.on(x, 0);
    for (const Msg &m : c.messages) to(x, m.inlet, m.selector, m.args);
    EXPECT_EQ(taps.take(), c.out);
    object_free(x);
}

// i and f build expected lines in the tap's own format; f uses the same 17-digit num_text, so a
// result off by one bit still fails the comparison.
std::string i(t_atom_long n) { return "i:" + std::to_string(n); }
std::string f(double v) { return "f:" + kivo::test::objects::num_text(v); }

// Worked wraps: kMax * 3 = 3*2^63 - 3, which is 2^63 - 3 = kMax - 2 modulo 2^64. Division
// truncates toward zero (-7 / 2 = -3), and the remainder takes the dividend's sign (-7 % 3 = -1, 7
// % -3 = 1). A shift count of -1 is 63 modulo 64, so 1 << -1 gives kMin.
TEST(Operators, IntegerFormsComputeAndWrapIn64Bits) {
    const Case cases[] = {
        {"+", {L(1)}, {{0, "int", {L(2)}}}, {i(3)}},
        {"+", {L(1)}, {{0, "int", {L(kMax)}}}, {i(kMin)}},
        {"-", {L(3)}, {{0, "int", {L(kMin)}}}, {i(kMax - 2)}},
        {"*", {L(3)}, {{0, "int", {L(kMax)}}}, {i(kMax - 2)}},
        {"/", {L(2)}, {{0, "int", {L(-7)}}}, {i(-3)}},
        {"%", {L(3)}, {{0, "int", {L(-7)}}}, {i(-1)}},
        {"%", {L(-3)}, {{0, "int", {L(7)}}}, {i(1)}},
        {">", {L(2)}, {{0, "int", {L(3)}}, {0, "int", {L(2)}}}, {i(1), i(0)}},
        {">=", {L(3)}, {{0, "int", {L(3)}}, {0, "int", {L(2)}}}, {i(1), i(0)}},
        {"<", {L(3)}, {{0, "int", {L(3)}}, {0, "int", {L(2)}}}, {i(0), i(1)}},
        {"<=", {L(3)}, {{0, "int", {L(3)}}, {0, "int", {L(4)}}}, {i(1), i(0)}},
        {"==", {L(3)}, {{0, "int", {L(3)}}, {0, "int", {L(4)}}}, {i(1), i(0)}},
        {"!=", {L(3)}, {{0, "int", {L(3)}}, {0, "int", {L(4)}}}, {i(0), i(1)}},
        {"&&", {L(2)}, {{0, "int", {L(5)}}, {0, "int", {L(0)}}}, {i(1), i(0)}},
        {"&", {L(6)}, {{0, "int", {L(3)}}}, {i(2)}},
        {"||", {L(0)}, {{0, "int", {L(0)}}, {0, "int", {L(-4)}}}, {i(0), i(1)}},
        {"|", {L(4)}, {{0, "int", {L(3)}}}, {i(7)}},
        // Arithmetic shift; the count is taken modulo 64.
        {">>", {L(1)}, {{0, "int", {L(-8)}}}, {i(-4)}},
        {">>", {L(65)}, {{0, "int", {L(-8)}}}, {i(-4)}},
        {"<<", {L(64)}, {{0, "int", {L(5)}}}, {i(5)}},
        {"<<", {L(65)}, {{0, "int", {L(5)}}}, {i(10)}},
        {"<<", {L(-1)}, {{0, "int", {L(1)}}}, {i(kMin)}},
        // No argument and a symbol argument both give a right operand of 0.
        {"+", {}, {{0, "int", {L(5)}}}, {i(5)}},
        {"+", {Y("foo")}, {{0, "int", {L(5)}}}, {i(5)}},
    };
    // Each case runs on its own new object, so the order of the table does not matter.
    for (const Case &c : cases) run(c);
}

// Worked cases: 2.9 truncates to 2 and 2 + 1 = 3; the later bang reuses the stored 2 and gives 3
// again. -2.9 gives -2 + 1 = -1. "set 10" then bang gives 10 - 3 = 7. A right-inlet 5.7 is stored
// as 5, so 3 * 5 = 15.
TEST(Operators, LeftAndRightInletsOfTheIntegerForm) {
    const Case cases[] = {
        // A float on the left is truncated toward zero and kept so.
        {"+", {L(1)}, {{0, "float", {F(2.9)}}, {0, "bang", {}}}, {i(3), i(3)}},
        {"+", {L(1)}, {{0, "float", {F(-2.9)}}}, {i(-1)}},
        // "set" stores without output; bang then computes.
        {"-", {L(3)}, {{0, "set", {L(10)}}}, {}},
        {"-", {L(3)}, {{0, "set", {L(10)}}, {0, "bang", {}}}, {i(7)}},
        // The right inlet only stores.
        {"*", {L(2)}, {{1, "int", {L(5)}}, {0, "int", {L(3)}}}, {i(15)}},
        {"*", {L(2)}, {{1, "float", {F(5.7)}}, {0, "int", {L(3)}}}, {i(15)}},
        // A float beyond the 64-bit range saturates; NaN counts as 0.
        {"+", {}, {{0, "float", {F(1e300)}}}, {i(kMax)}},
        {"+", {}, {{0, "float", {F(-1e300)}}}, {i(kMin)}},
        {"+", {}, {{0, "float", {F(kNaN)}}}, {i(0)}},
    };
    for (const Case &c : cases) run(c);
}

// A two-element list arriving at the left inlet sets the right operand to 4 before 10 arrives on
// the left, giving 10 - 4 = 6. The later int 5 reuses the stored 4 and gives 1.
TEST(Operators, ListThroughACordSetsRightThenLeft) {
    NumTaps taps;
    t_object *x = make("-", {});
    ASSERT_NE(x, nullptr);
    taps.on(x, 0);
    // The feed outlet belongs to a loose tap, so it is freed with `taps`. The cord is removed
    // before x is freed.
    t_outlet *feed = c_outlet_new(taps.loose(), nullptr);
    ASSERT_EQ(outlet_add(feed, x), 0);
    t_atom list[] = {L(10), L(4)};
    outlet_list(feed, S("list"), 2, list);
    to(x, 0, "int", {L(5)});
    EXPECT_EQ(taps.take(), (std::vector<std::string>{i(6), i(1)}));
    outlet_rm(feed, x);
    object_free(x);
}

// A zero divisor, whether it comes from no argument, from an argument of 0 or from the right
// inlet, makes "/" pass the left operand through and makes "%" send 0. kMin / -1 is expected to
// wrap back to kMin, with remainder 0, by either route of setting the divisor.
TEST(Operators, DivisionAndRemainderNeverTrap) {
    const Case cases[] = {
        {"/", {}, {{0, "int", {L(7)}}}, {i(7)}},
        {"/", {L(0)}, {{0, "int", {L(7)}}}, {i(7)}},
        {"/", {L(5)}, {{1, "int", {L(0)}}, {0, "int", {L(7)}}}, {i(7)}},
        {"%", {L(0)}, {{0, "int", {L(7)}}}, {i(0)}},
        {"%", {L(5)}, {{1, "int", {L(0)}}, {0, "int", {L(7)}}}, {i(0)}},
        // The most negative integer by -1: the wrapped quotient, remainder 0.
        {"/", {L(-1)}, {{0, "int", {L(kMin)}}}, {i(kMin)}},
        {"/", {}, {{1, "int", {L(-1)}}, {0, "int", {L(kMin)}}}, {i(kMin)}},
        {"%", {L(-1)}, {{0, "int", {L(kMin)}}}, {i(0)}},
        {"%", {}, {{1, "int", {L(-1)}}, {0, "int", {L(kMin)}}}, {i(0)}},
        {"/", {L(-1)}, {{0, "int", {L(5)}}}, {i(-5)}},
    };
    for (const Case &c : cases) run(c);
}

// Because "/" multiplies by a stored reciprocal, 1 / 3 is expected bit-for-bit as 1.0 * (1.0 /
// 3.0). A divisor of 0 makes the reciprocal infinite: 1 * inf = inf, and 0 * inf = NaN. The float
// "%" keeps the dividend's sign (-7.5 % 3 = -1.5) and gives NaN for a zero divisor.
TEST(Operators, FloatFormsFollowIeee) {
    const Case cases[] = {
        {"+", {F(1.5)}, {{0, "int", {L(2)}}}, {f(3.5)}},
        {"-", {F(0.5)}, {{0, "float", {F(2.0)}}}, {f(1.5)}},
        {"*", {F(0.5)}, {{0, "float", {F(3.0)}}, {0, "bang", {}}}, {f(1.5), f(1.5)}},
        // Division multiplies by the stored reciprocal.
        {"/", {F(2.0)}, {{0, "int", {L(7)}}}, {f(3.5)}},
        {"/", {F(3.0)}, {{0, "float", {F(1.0)}}}, {f(1.0 * (1.0 / 3.0))}},
        {"/", {F(2.0)}, {{1, "float", {F(4.0)}}, {0, "float", {F(1.0)}}}, {f(0.25)}},
        {"/", {F(0.0)}, {{0, "float", {F(1.0)}}}, {f(INFINITY)}},
        {"/", {F(0.0)}, {{0, "float", {F(0.0)}}}, {f(kNaN)}},
        {"%", {F(3.0)}, {{0, "float", {F(-7.5)}}}, {f(-1.5)}},
        {"%", {F(3.0)}, {{1, "float", {F(0.0)}}, {0, "float", {F(1.0)}}}, {f(kNaN)}},
        // Made with 0., as its right inlet would store it.
        {"%", {F(0.0)}, {{0, "float", {F(1.0)}}}, {f(kNaN)}},
        // An int on the right inlet of a float form arrives as a float.
        {"+", {F(1.5)}, {{1, "int", {L(2)}}, {0, "int", {L(1)}}}, {f(3.0)}},
        {"+", {F(0.0)}, {{0, "set", {F(2.5)}}, {0, "bang", {}}}, {f(2.5)}},
        // Comparisons send ints; NaN is unordered.
        {">", {F(2.5)}, {{0, "int", {L(3)}}, {0, "int", {L(2)}}}, {i(1), i(0)}},
        {"==", {F(0.0)}, {{0, "float", {F(kNaN)}}}, {i(0)}},
        {"!=", {F(0.0)}, {{0, "float", {F(kNaN)}}}, {i(1)}},
        {"<=", {F(0.0)}, {{0, "float", {F(kNaN)}}}, {i(0)}},
        {">=", {F(1.0)}, {{0, "float", {F(1.0)}}}, {i(1)}},
        {"<", {F(1.0)}, {{0, "float", {F(0.5)}}}, {i(1)}},
    };
    // The comparison cases here send ints even though the float form computed them.
    for (const Case &c : cases) run(c);
}

// cases pairs each operator and creation argument with the type symbol its single outlet must
// carry. Comparisons are int-typed even when made with a float argument, and a float "%" is
// float-typed.
TEST(Operators, OutletsAreTypedByWhatTheySend) {
    struct Expect {
        const char *name;
        t_atom arg;
        const char *type;
    } cases[] = {
        {"+", L(1), "int"},   {"+", F(1), "float"}, {"/", F(1), "float"},
        {">", F(1), "int"},   {"==", F(1), "int"},  {"%", L(1), "int"},
        // The float remainder sends floats: its outlet says so.
        {"%", F(1), "float"},
    };
    // Each object must also have exactly one outlet and two inlets, whatever its type.
    for (Expect &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *x = make(c.name, {c.arg});
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(outlet_count(x), 1);
        EXPECT_EQ(outlet_nth(x, 0)->type, S(c.type));
        EXPECT_EQ(inlet_count(x), 2);
        object_free(x);
    }
    // A typed connection delivers the remainder whole.
    run({"%", {F(3.0)}, {{0, "float", {F(-7.5)}}}, {f(-1.5)}});
}

// Each of these operators must refuse a float argument: `make` returns null, and exactly one
// error, "int only", is posted per attempt.
TEST(Operators, IntOnlyOperatorsRefuseAFloatArgument) {
    for (const char *name : {"&&", "&", "||", "|", ">>", "<<"}) {
        SCOPED_TRACE(name);
        PostCapture posts;
        EXPECT_EQ(make(name, {F(1.5)}), nullptr);
        EXPECT_EQ(posts.texts(POST_KIND_ERROR), std::vector<std::string>{"int only"});
    }
    // In a box the refusal names the box and leaves a placeholder.
    t_object *patcher = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    // A patcher with no box of its own is the target for newobject_fromboxtext.
    ASSERT_NE(patcher, nullptr);
    PostCapture posts;
    // Unlike `make`, box creation still returns a box, marked b_bogus as a placeholder.
    t_object *box = newobject_fromboxtext(patcher, "&& 1.5");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(jbox_cast(box)->b_bogus);
    auto rows = posts.take();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "int only");
    // The post is attributed to the box, not to the refused object.
    EXPECT_EQ(rows[0].object, box);
    object_free(patcher);
}

// Each operator symbol must be found in the "box" namespace with its file name, and
// nametab_filename must return 1 and copy the same name.
TEST(Operators, RegisteredWithTheirFileNames) {
    struct Name {
        const char *op, *file;
    } names[] = {{"+", "plus"},         {"-", "minus"},          {"*", "times"},
                 {"/", "div"},          {">", "greaterthan"},    {">=", "greaterthaneq"},
                 {"<", "lessthan"},     {"<=", "lessthaneq"},    {"==", "equals"},
                 {"!=", "notequals"},   {"&&", "logand"},        {"&", "bitand"},
                 {"||", "logor"},       {"|", "bitor"},          {"%", "modulo"},
                 {">>", "shiftright"},  {"<<", "shiftleft"}};
    for (const Name &n : names) {
        SCOPED_TRACE(n.op);
        t_class *c = class_findbyname(S("box"), S(n.op));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->filename, S(n.file));
        // The buffer receives the file name that EXPECT_STREQ checks.
        char file[512];
        EXPECT_EQ(nametab_filename(file, S(n.op)), 1);
        EXPECT_STREQ(file, n.file);
    }
}

// Within a box, "opname" copies the operator from the box text and returns 0. In the "assist"
// calls here, 1 selects an inlet and 2 selects an outlet, with the following argument as the
// index.
TEST(Operators, OpnameAndAssistanceReadTheBoxText) {
    t_object *patcher = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(patcher, nullptr);
    char text[512];
    for (const char *boxtext : {"<< 3", ">= 2.5"}) {
        SCOPED_TRACE(boxtext);
        t_object *box = newobject_fromboxtext(patcher, boxtext);
        ASSERT_NE(box, nullptr);
        t_object *x = jbox_get_object(box);
        char name[256] = "";
        EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, S("opname"), name)), 0);
        // The operator is the box text up to the first space: "<< 3" gives "<<" and ">= 2.5" gives
        // ">=".
        const std::string op(boxtext, std::string(boxtext).find(' '));
        EXPECT_EQ(std::string(name), op);
        object_method(x, S("assist"), nullptr, reinterpret_cast<void *>(2), reinterpret_cast<void *>(0), text);
        EXPECT_EQ(std::string(text), "Result = Left " + op + " Right");
        object_method(x, S("assist"), nullptr, reinterpret_cast<void *>(1), reinterpret_cast<void *>(0), text);
        EXPECT_STREQ(text, "Set Left Operand, Trigger the Calculation");
        object_method(x, S("assist"), nullptr, reinterpret_cast<void *>(1), reinterpret_cast<void *>(1), text);
        EXPECT_STREQ(text, "Set Right Operand");
        // cold starts at 0, so the check fails unless "inletinfo" writes the 1 that marks inlet 1.
        char cold = 0;
        object_method(x, S("inletinfo"), nullptr, reinterpret_cast<void *>(1), &cold);
        EXPECT_EQ(cold, 1);
    }
    // Outside a box there is no name to show.
    t_object *loose = make("+", {L(1)});
    // The buffer stays empty here, because opname has no box text to read.
    char name[256] = "";
    // Outside a box "opname" returns -1.
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(loose, S("opname"), name)), -1);
    object_method(loose, S("assist"), nullptr, reinterpret_cast<void *>(2), reinterpret_cast<void *>(0), text);
    // Without an operator name the outlet's help is only "Result".
    EXPECT_STREQ(text, "Result");
    object_free(loose);
    object_free(patcher);
}

} // namespace
