// The routing and selection objects: route/routepass, messfilt, sel, gate,
// switch, trigger, bangbang, pack, unpack, swap/fswap and stripnote. Each
// object is made as a box's text makes it (a message to "#N"), its outlets
// are tapped, and the taps' lines show which outlet sent what, in order.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/inout_internal.h"
#include "kivo/kivo.h"
#include "kivo_test.h"

namespace unit_objects_routing_objects_test {

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::O;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;
using Atoms = std::vector<t_atom>;
using Lines = std::vector<std::string>;

// Creates the object the way a box's text does: the class name goes as the selector of a message
// to the object bound to "#N", with the arguments as its atoms. The result of typedmess is taken
// as the new object, and callers treat null as a failed creation. With no arguments, the count is
// 0.
t_object *make(const char *name, Atoms args = {}) {
    return static_cast<t_object *>(
        typedmess(S("#N")->thing, S(name), static_cast<short>(args.size()), args.data()));
}

// Ints bare, floats always with a point, the empty symbol as "".
std::string atom_text(const t_atom &a) {
    // 64 bytes holds any %lld value and any %.6g float with room to spare.
    char buf[64];
    switch (a.type) {
    case AT_LONG: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.value.w_long)); return buf;
    case AT_FLOAT: {
        std::snprintf(buf, sizeof buf, "%.6g", a.value.w_float);
        std::string s = buf;
        // Whole floats gain ".0" so they read apart from ints: 3.0 prints "3" under %.6g and
        // becomes "3.0". Text with an exponent such as "1.67772e+07", or containing 'n' such as
        // "inf" or "nan", is left as printed.
        if (s.find_first_of(".en") == std::string::npos) s += ".0";
        return s;
    }
    // The empty symbol would vanish in a joined line, so it is shown as two quote marks, as in the
    // trigger cases' "0: \"\"".
    case AT_SYM: return a.value.w_sym->name[0] ? a.value.w_sym->name : "\"\"";
    case AT_OBJ: return "<obj>";
    default: return "?";
    }
}

// Builds the selector, then a space and each atom in turn: selector "list" with atoms 1 and 2
// gives "list 1 2", and selector "foo" alone gives "foo".
std::string message_text(t_symbol *s, long argc, const t_atom *argv) {
    std::string line = s->name[0] ? s->name : "\"\"";
    for (long i = 0; i < argc; ++i) line += " " + atom_text(argv[i]);
    return line;
}

// Records "<tag>: <message>" for every message, with its own kind.
struct Tap {
    // Comes first so a Tap pointer can be passed wherever a t_object pointer is expected, as Rig
    // and the pack send test do.
    t_object ob;
    // Not owned: it points at the vector of whichever Rig or test set it, and must outlive every
    // message the tap receives.
    Lines *lines;
    // Sixteen bytes with the terminator. An empty tag makes tap_line record the bare message, with
    // no "tag: " prefix.
    char tag[16];
};

void tap_line(Tap *x, const std::string &text) {
    // Each line is appended at once, so the vector holds outputs in the exact order the object
    // under test sent them across all its outlets.
    x->lines->push_back(x->tag[0] ? std::string(x->tag) + ": " + text : text);
}

t_class *tap_class() {
    // The class is built and registered only on the first call, because c is a function-local
    // static. Later calls and later tests reuse it, so the name "kvt_routetap" is registered once.
    static t_class *c = [] {
        t_class *k = class_new("kvt_routetap", nullptr, nullptr, sizeof(Tap), nullptr, 0);
        // The unary plus turns each captureless lambda into a plain function pointer for
        // as_method. There is no new or free routine, so taps are made with object_alloc and hold
        // raw fields.
        class_addmethod(k, kivo::test::as_method(+[](Tap *x) { tap_line(x, "bang"); }), "bang", 0);
        // Int and float are formatted through atom_text, so a lone number reads the same as it
        // would inside a list, for example "float 2.0" rather than "float 2".
        class_addmethod(k, kivo::test::as_method(+[](Tap *x, t_atom_long n) {
                            t_atom a = L(n);
                            tap_line(x, "int " + atom_text(a));
                        }),
                        "int", AT_LONG, 0);
        class_addmethod(k, kivo::test::as_method(+[](Tap *x, double f) {
                            t_atom a = F(f);
                            tap_line(x, "float " + atom_text(a));
                        }),
                        "float", AT_FLOAT, 0);
        // List and anything both record the selector and every atom. A list arrives as "list 1 2",
        // and any other selector arrives as itself, for example "foo 1".
        class_addmethod(k, kivo::test::as_method(+[](Tap *x, t_symbol *s, long argc, t_atom *argv) {
                            tap_line(x, message_text(s, argc, argv));
                        }),
                        "list", AT_GIMME, 0);
        class_addmethod(k, kivo::test::as_method(+[](Tap *x, t_symbol *s, long argc, t_atom *argv) {
                            tap_line(x, message_text(s, argc, argv));
                        }),
                        "anything", AT_GIMME, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// An object under test with a tap on each outlet; outlet i is tagged i,
// the rightmost "r" when `reject` is set.
class Rig {
public:
    // A null object is recorded as a failure and leaves the rig with no taps; x() then returns
    // null, and run_cases skips the case on that.
    explicit Rig(t_object *x, bool reject = false) : x_(x) {
        EXPECT_NE(x, nullptr);
        if (!x) return;
        // One tap per outlet. With reject set and three outlets, the tags are "0", "1" and "r".
        const long n = outlet_count(x);
        for (long i = 0; i < n; ++i) {
            auto *t = static_cast<Tap *>(object_alloc(tap_class()));
            t->lines = &lines_;
            const std::string tag = (reject && i == n - 1) ? "r" : std::to_string(i);
            // Fills the fixed field from the tag text, which here is at most a few digits or "r".
            strncpy_zero(t->tag, tag.c_str(), sizeof t->tag);
            // Zero from outlet_add is taken as a successful connection. A failure leaves that
            // outlet silent, which later shows as missing lines.
            EXPECT_EQ(outlet_add(outlet_nth(x, i), t), 0);
            // Kept only so the destructor can free each tap.
            taps_.push_back(&t->ob);
        }
    }
    ~Rig() {
        // The object under test is freed first, while the taps its outlets are connected to still
        // exist; the taps follow.
        if (x_) object_free(x_);
        for (t_object *t : taps_) object_free(t);
    }
    // Copies are forbidden because two rigs would free the same object and taps, and the taps
    // point at this rig's lines_.
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    t_object *x() const { return x_; }
    // Sends a message to inlet n and returns what came out.
    Lines send(long inlet, const char *selector, Atoms atoms = {}) {
        // Inlet n's target receives the message the way a patch cord would deliver it. Output is
        // collected while typedmess runs, so it is all in lines_ when the call returns.
        void *target = inlet_nth(x_, inlet);
        EXPECT_NE(target, nullptr) << "inlet " << inlet;
        if (target) typedmess(target, S(selector), static_cast<short>(atoms.size()), atoms.data());
        return take();
    }
    // Most sends go to the left inlet, which is inlet 0.
    Lines send(const char *selector, Atoms atoms = {}) { return send(0, selector, std::move(atoms)); }
    Lines take() {
        Lines out;
        // Swapping leaves lines_ empty, so each send reports only what that one message caused.
        // The chain test calls take directly after messaging other objects.
        out.swap(lines_);
        return out;
    }

private:
    t_object *x_;
    Lines lines_;
    std::vector<t_object *> taps_;
};

std::string assist(t_object *x, long msg, long arg) {
    // The buffer starts empty, so an object that writes no text yields "". In the tests, msg 1
    // asks about inlet arg and msg 2 asks about outlet arg.
    char text[512] = "";
    // The assist method takes its numbers as pointer-sized arguments, hence the casts.
    object_method(x, S("assist"), nullptr, reinterpret_cast<void *>(msg), reinterpret_cast<void *>(arg), text);
    return text;
}

// inletinfo's answers for inlets 0..n-1: 1 for a cold inlet.
std::vector<int> coldness(t_object *x, long n) {
    std::vector<int> out;
    for (long i = 0; i < n; ++i) {
        // Starts at 0, so an inlet the method leaves untouched reads as hot.
        char cold = 0;
        object_method(x, S("inletinfo"), nullptr, reinterpret_cast<void *>(i), &cold);
        out.push_back(cold);
    }
    return out;
}

// Null means an untyped outlet, as the trigger "l" and "s" items and unpack's "s" item expect.
t_symbol *outlet_type(t_object *x, long n) { return outlet_nth(x, n)->type; }

// One single-message check: the class name, which also labels the trace; the creation arguments;
// the selector and atoms sent to the left inlet; and the tap lines expected, in order.
struct Case {
    const char *name;
    Atoms args;
    const char *selector;
    Atoms message;
    Lines expected;
};

// Each case gets a fresh object and rig that are freed at the end of the iteration, so no state
// carries from one case to the next. A reject value of true tags the last outlet "r".
void run_cases(const std::vector<Case> &cases, bool reject) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(make(c.name, c.args), reject);
        if (!rig.x()) continue;
        EXPECT_EQ(rig.send(c.selector, c.message), c.expected);
    }
}

// ---- route

TEST(Route, MatchesAndOutputs) {
    // Route sends the rest of a matching message, or bang if nothing is left; routepass sends the
    // whole input. Lists compare items at single precision: 16777217 rounds to 16777216 as a
    // float, so list 16777216.0 1 matches item 16777217 and sends "int 1".
    run_cases(
        {
            // Every equal item fires, leftmost first.
            {"route", {L(1), L(1)}, "int", {L(1)}, {"0: bang", "1: bang"}},
            {"routepass", {L(1)}, "int", {L(1)}, {"0: int 1"}},
            {"route", {}, "int", {L(0)}, {"0: bang"}},
            {"route", {L(3)}, "list", {F(3.0), L(7)}, {"0: int 7"}},
            // Single numbers compare only with items of their own type.
            {"route", {L(3)}, "float", {F(3.0)}, {"r: float 3.0"}},
            {"route", {F(3.0)}, "int", {L(3)}, {"r: int 3"}},
            {"route", {Y("int"), Y("float")}, "int", {L(4)}, {"0: int 4"}},
            {"route", {Y("int"), Y("float")}, "float", {F(1.5)}, {"1: float 1.5"}},
            {"route", {F(2.5)}, "float", {F(2.5)}, {"0: bang"}},
            // Lists compare across int and float items at single precision.
            {"route", {L(16777217)}, "list", {F(16777216.0), L(1)}, {"0: int 1"}},
            {"route", {F(16777216.0)}, "list", {L(16777217), F(0.5)}, {"0: float 0.5"}},
            {"route", {F(0.1)}, "list", {F(0.1), Y("x")}, {"0: x"}},
            {"route", {L(1)}, "list", {F(1.5), L(2)}, {"r: list 1.5 2"}},
            {"route", {Y("list")}, "list", {L(1), L(2)}, {"0: list 1 2"}},
            {"route", {Y("list")}, "list", {Y("a"), L(2)}, {"r: list a 2"}},
            {"route", {L(1)}, "list", {L(1), L(2), L(3)}, {"0: list 2 3"}},
            {"route", {L(1)}, "list", {L(1), Y("bar"), L(3)}, {"0: bar 3"}},
            {"route", {L(1)}, "list", {L(1)}, {"0: bang"}},
            {"routepass", {L(3)}, "list", {L(3), L(4)}, {"0: list 3 4"}},
            // Selectors.
            {"route", {Y("foo")}, "foo", {}, {"0: bang"}},
            {"route", {Y("foo")}, "foo", {L(5)}, {"0: int 5"}},
            {"route", {Y("foo")}, "foo", {F(0.5)}, {"0: float 0.5"}},
            {"route", {Y("foo")}, "foo", {Y("bar"), L(5)}, {"0: bar 5"}},
            {"route", {Y("foo")}, "foo", {L(1), L(2)}, {"0: list 1 2"}},
            {"route", {Y("foo")}, "baz", {L(1)}, {"r: baz 1"}},
            {"routepass", {Y("foo")}, "foo", {L(1)}, {"0: foo 1"}},
            {"route", {Y("bang")}, "bang", {}, {"0: bang"}},
            {"route", {L(1)}, "bang", {}, {"r: bang"}},
        },
        true);
}

TEST(Route, RightInletsReplaceItemsWithoutOutput) {
    // Two items give three inlets: the left inlet routes, and inlets 1 and 2 replace items 1 and
    // 2.
    Rig rig(make("route", {L(1), L(2)}), true);
    ASSERT_EQ(inlet_count(rig.x()), 3);
    // These inlets store silently. Item 1 becomes 7, and item 2 becomes the selector foo, since
    // the atoms after it are ignored.
    EXPECT_EQ(rig.send(1, "int", {L(7)}), Lines{});
    EXPECT_EQ(rig.send(2, "foo", {L(1), L(2)}), Lines{});
    // The new items are in use at once: 7 matches outlet 0, and "foo 3" leaves outlet 1 as its
    // rest, int 3.
    EXPECT_EQ(rig.send("int", {L(7)}), Lines{"0: bang"});
    EXPECT_EQ(rig.send("foo", {L(3)}), Lines{"1: int 3"});
    // The old item 1 no longer matches and goes to the reject outlet.
    EXPECT_EQ(rig.send("int", {L(1)}), Lines{"r: int 1"});
    // Only the list's first atom is kept, so item 1 becomes 2.5. The assist text then prints it
    // with two decimals, as "2.50".
    EXPECT_EQ(rig.send(1, "list", {F(2.5), L(9)}), Lines{});
    EXPECT_EQ(rig.send("float", {F(2.5)}), Lines{"0: bang"});
    // A bang at inlet 2 makes the selector bang the item, so a plain bang at the left inlet now
    // leaves outlet 1.
    EXPECT_EQ(rig.send(2, "bang"), Lines{});
    EXPECT_EQ(rig.send("bang"), Lines{"1: bang"});
    // An empty list changes nothing, at any inlet.
    EXPECT_EQ(rig.send(1, "list"), Lines{});
    EXPECT_EQ(rig.send("list"), Lines{});
    // Assist for inlet 1 names item 1's current value, and assist for outlet 1 names item 2's.
    EXPECT_EQ(assist(rig.x(), 1, 1), "Change Selector for Match 2.50");
    EXPECT_EQ(assist(rig.x(), 2, 1), "Outputs if Input Matches bang");
}

TEST(Route, DescriptionsAndHelpName) {
    t_object *x = make("route", {L(4), Y("foo")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(assist(x, 1, 0), "Number or list to be Routed");
    EXPECT_EQ(assist(x, 1, 1), "Change Selector for Match 4");
    EXPECT_EQ(assist(x, 2, 1), "Outputs if Input Matches foo");
    // With two items, outlet 2 is the reject outlet.
    EXPECT_EQ(assist(x, 2, 2), "Input if Input Doesn't Match");
    char help[512] = "";
    // The class name is written into the buffer. The same buffer is reused for routepass, so that
    // answer overwrites it.
    object_method(x, S("helpname"), help);
    EXPECT_STREQ(help, "route");
    object_free(x);
    x = make("routepass");
    ASSERT_NE(x, nullptr);
    object_method(x, S("helpname"), help);
    EXPECT_STREQ(help, "routepass");
    object_free(x);
}

// ---- messfilt

TEST(Messfilt, MatchesSelectorsOnly) {
    // Messfilt compares only the message's selector, so every equal symbol item fires: duplicate
    // foo items fire outlets 0 and 2, left first. A matched int, float or list is sent on with its
    // own kind.
    run_cases(
        {
            {"messfilt", {Y("foo"), Y("int"), Y("foo")}, "foo", {}, {"0: bang", "2: bang"}},
            {"messfilt", {Y("foo")}, "foo", {L(3)}, {"0: int 3"}},
            {"messfilt", {Y("foo")}, "foo", {L(3), L(4)}, {"0: list 3 4"}},
            {"messfilt", {Y("foo")}, "foo", {Y("a"), L(4)}, {"0: a 4"}},
            {"messfilt", {Y("int")}, "int", {L(3)}, {"0: int 3"}},
            {"messfilt", {Y("float")}, "float", {F(0.5)}, {"0: float 0.5"}},
            {"messfilt", {Y("list")}, "list", {L(1), L(2)}, {"0: list 1 2"}},
            {"messfilt", {Y("bang")}, "bang", {}, {"0: bang"}},
            // Numbers as arguments never match.
            {"messfilt", {L(3)}, "int", {L(3)}, {"r: int 3"}},
            {"messfilt", {Y("foo")}, "bar", {L(1)}, {"r: bar 1"}},
        },
        true);
}

TEST(Messfilt, TenItemsAtMostAndUtf8Descriptions) {
    Atoms args;
    // Twelve symbols s0 through s11 are given, two more than the ten the object keeps.
    for (int i = 0; i < 12; ++i) args.push_back(Y(("s" + std::to_string(i)).c_str()));
    t_object *x = make("messfilt", args);
    ASSERT_NE(x, nullptr);
    // Ten item outlets plus the reject outlet; s10 and s11 make nothing.
    EXPECT_EQ(outlet_count(x), 11);
    EXPECT_EQ(assist(x, 1, 0), "Message to be Routed");
    EXPECT_EQ(assist(x, 2, 3), "Message Arguments if Message is s3");
    // The apostrophe is a real UTF-8 character, not a lone legacy byte.
    EXPECT_EQ(assist(x, 2, 10), "Input Message if Message Doesn\u2019t Match");
    object_free(x);
}

// ---- sel

TEST(Sel, TestsInOrderAndFiresTheFirstMatch) {
    // Sel tests items left to right and bangs only the first match, so "sel 1 1" with input 1
    // fires outlet 0 alone. A bang input fails against number items and is rejected as "symbol
    // bang". A list is judged by its first atom, and "sel" with no arguments holds the item 0.
    run_cases(
        {
            {"sel", {L(1), L(2)}, "int", {L(2)}, {"1: bang"}},
            {"sel", {L(1), L(1)}, "int", {L(1)}, {"0: bang"}},
            {"sel", {L(1), L(2)}, "int", {L(3)}, {"r: int 3"}},
            {"sel", {L(1), L(2)}, "bang", {}, {"r: symbol bang"}},
            {"sel", {Y("bang")}, "bang", {}, {"0: bang"}},
            {"select", {L(2)}, "float", {F(2.7)}, {"0: bang"}},
            {"sel", {F(2.5)}, "float", {F(2.5)}, {"0: bang"}},
            // Float items match ints only once comparison is loose.
            {"sel", {F(2.5)}, "int", {L(2)}, {"r: int 2"}},
            {"sel", {F(2.5)}, "float", {F(2.7)}, {"r: float 2.7"}},
            {"sel", {Y("foo")}, "symbol", {Y("foo")}, {"0: bang"}},
            {"sel", {Y("foo")}, "symbol", {Y("bar")}, {"r: symbol bar"}},
            {"sel", {Y("foo")}, "foo", {L(1)}, {"0: bang"}},
            {"sel", {Y("foo")}, "bar", {L(1)}, {"r: bar 1"}},
            // Without arguments: the item 0, loose, and a list sets it first.
            {"sel", {}, "int", {L(0)}, {"0: bang"}},
            {"sel", {}, "list", {L(5), L(5)}, {"0: bang"}},
            {"sel", {}, "list", {L(5), L(6)}, {"r: int 5"}},
            {"sel", {}, "list", {F(6.5), F(6.2)}, {"0: bang"}},
            {"sel", {Y("foo")}, "list", {Y("foo"), L(1)}, {"0: bang"}},
            {"sel", {L(1)}, "list", {L(5), L(1)}, {"r: int 5"}},
        },
        true);
}

TEST(Sel, RightInletsSetItemsAndLoosenComparison) {
    Rig rig(make("sel", {F(2.5), L(9)}), true);
    ASSERT_EQ(inlet_count(rig.x()), 3);
    // Only the left inlet is hot; inlets 1 and 2 set items.
    EXPECT_EQ(coldness(rig.x(), 3), (std::vector<int>{0, 1, 1}));
    // Item 2.5 is a float, and comparison starts strict, so int 2 is rejected.
    EXPECT_EQ(rig.send("int", {L(2)}), Lines{"r: int 2"});
    // A number at a right inlet turns loose comparison on for good.
    EXPECT_EQ(rig.send(1, "float", {F(3.7)}), Lines{});
    // After 3.7 arrives at inlet 1, both int 3 and float 3.2 match item 3.7.
    EXPECT_EQ(rig.send("int", {L(3)}), Lines{"0: bang"});
    EXPECT_EQ(rig.send("float", {F(3.2)}), Lines{"0: bang"});
    // Inlet 2 stores the symbol foo, then the selector bar from "bar 1".
    EXPECT_EQ(rig.send(2, "symbol", {Y("foo")}), Lines{});
    EXPECT_EQ(rig.send("symbol", {Y("foo")}), Lines{"1: bang"});
    EXPECT_EQ(rig.send(2, "bar", {L(1)}), Lines{});
    EXPECT_EQ(rig.send("bar"), Lines{"1: bang"});
    // This list leaves item 2 as bar: the next bar still fires outlet 1, and the assist text below
    // still names bar.
    EXPECT_EQ(rig.send(2, "list", {L(1), L(2)}), Lines{});
    EXPECT_EQ(rig.send("bar"), Lines{"1: bang"});
    // "in1" sent to the left inlet acts as a number at inlet 1, so item 1 becomes 4.
    EXPECT_EQ(rig.send("in1", {L(4)}), Lines{});
    EXPECT_EQ(rig.send("int", {L(4)}), Lines{"0: bang"});
    EXPECT_EQ(assist(rig.x(), 1, 0), "Value to be Tested");
    EXPECT_EQ(assist(rig.x(), 1, 2), "Set Value (bar) to Match");
    EXPECT_EQ(assist(rig.x(), 2, 0), "bang if Input Matches 4");
    EXPECT_EQ(assist(rig.x(), 2, 2), "Input if Input Doesn't Match");
    EXPECT_EQ(object_classname(rig.x()), S("sel"));
}

// ---- gate and switch

TEST(Gate, OpensOneOutletForTheRightInlet) {
    // Inlet 0 is the cold control inlet and inlet 1 carries data. The gate starts closed, so the
    // first int 5 is dropped.
    Rig rig(make("gate", {L(2)}));
    ASSERT_EQ(outlet_count(rig.x()), 2);
    EXPECT_EQ(coldness(rig.x(), 2), (std::vector<int>{1, 0}));
    EXPECT_EQ(rig.send(1, "int", {L(5)}), Lines{});  // closed at first
    // The negative number opens the first output: foo then leaves outlet 0.
    EXPECT_EQ(rig.send("int", {L(-3)}), Lines{});
    EXPECT_EQ(rig.send(1, "foo", {L(1), F(2.5)}), Lines{"0: foo 1 2.5"});
    // Nine is beyond two outputs and opens the last one; a bang then reports 2 from outlet 0, and
    // assist marks output 2 open.
    EXPECT_EQ(rig.send("int", {L(9)}), Lines{});
    EXPECT_EQ(rig.send(1, "list", {L(1), L(2)}), Lines{"1: list 1 2"});
    EXPECT_EQ(rig.send("bang"), Lines{"0: int 2"});
    EXPECT_EQ(assist(rig.x(), 2, 1), "Gate Output 2 (Currently Open)");
    EXPECT_EQ(assist(rig.x(), 2, 0), "Gate Output 1 (Currently Closed)");
    // 1.9 truncates to 1 and reopens the first output, so the data bang leaves outlet 0.
    EXPECT_EQ(rig.send("float", {F(1.9)}), Lines{});
    EXPECT_EQ(rig.send(1, "bang"), Lines{"0: bang"});
    // Zero closes the gate: the 0.5 at the data inlet is dropped, and bang reports 0.
    EXPECT_EQ(rig.send("int", {L(0)}), Lines{});
    EXPECT_EQ(rig.send(1, "float", {F(0.5)}), Lines{});
    EXPECT_EQ(rig.send("bang"), Lines{"0: int 0"});
}

TEST(Gate, ClampsCountAndInitialState) {
    // Each row holds the creation arguments, the outlet count they should give, and the state a
    // bang at the left inlet should report.
    struct C {
        Atoms args;
        long outlets;
        t_atom_long open;
    } cases[] = {
        {{}, 1, 0}, {{L(0)}, 1, 0}, {{L(500)}, 100, 0}, {{L(3), L(-1)}, 3, 0}, {{L(2), L(5)}, 2, 2}, {{L(3), L(1)}, 3, 1},
    };
    for (C &c : cases) {
        Rig rig(make("gate", c.args));
        EXPECT_EQ(outlet_count(rig.x()), c.outlets);
        EXPECT_EQ(rig.send("bang"), Lines{"0: int " + std::to_string(c.open)});
    }
}

TEST(Switch, ForwardsOnlyTheOpenInput) {
    // Three data inputs plus the control inlet at the left make four inlets. Switch starts closed,
    // so input 1's int is dropped.
    Rig rig(make("switch", {L(3)}));
    ASSERT_EQ(inlet_count(rig.x()), 4);
    EXPECT_EQ(coldness(rig.x(), 2), (std::vector<int>{1, 0}));
    EXPECT_EQ(rig.send(1, "int", {L(1)}), Lines{});
    // Minus 2 opens input 2, as foo 2 from there is passed and assist marks it open.
    EXPECT_EQ(rig.send("int", {L(-2)}), Lines{});
    EXPECT_EQ(rig.send(1, "int", {L(1)}), Lines{});
    EXPECT_EQ(rig.send(2, "foo", {L(2)}), Lines{"0: foo 2"});
    EXPECT_EQ(assist(rig.x(), 1, 2), "Switch Input 2 (Currently Open)");
    EXPECT_EQ(assist(rig.x(), 1, 3), "Switch Input 3 (Currently Closed)");
    // Nine opens the last input, 3: input 2 is now dropped and input 3 passes.
    EXPECT_EQ(rig.send("int", {L(9)}), Lines{});
    EXPECT_EQ(rig.send(2, "int", {L(2)}), Lines{});
    EXPECT_EQ(rig.send(3, "float", {F(3.5)}), Lines{"0: float 3.5"});
    EXPECT_EQ(rig.send("bang"), Lines{"0: int 3"});
    // The most negative number has no positive twin: it opens the last.
    EXPECT_EQ(rig.send("int", {L(LLONG_MIN)}), Lines{});
    EXPECT_EQ(rig.send("bang"), Lines{"0: int 3"});
    // Zero closes the switch, so even the open input's bang is dropped and bang reports 0.
    EXPECT_EQ(rig.send("int", {L(0)}), Lines{});
    EXPECT_EQ(rig.send(3, "bang"), Lines{});
    EXPECT_EQ(rig.send("bang"), Lines{"0: int 0"});

    // A count of 1 still gives two data inputs, since there are three inlets, and the initial 7 is
    // held to 2.
    Rig small(make("switch", {L(1), L(7)}));
    EXPECT_EQ(inlet_count(small.x()), 3);
    EXPECT_EQ(small.send("bang"), Lines{"0: int 2"});
}

// ---- trigger and bangbang

TEST(Trigger, FiresRightToLeftWithEachItemsConversion) {
    // Outlets fire right to left. "i" truncates toward zero, so 2.7 gives 2 and -2.7 gives -2, and
    // "f" turns an int into a float. A list gives its first atom to number items, and a symbol
    // first atom gives 0. Number arguments send themselves, and other symbols send themselves as
    // selectors. With no arguments there are two untyped pass-through outlets.
    run_cases(
        {
            {"t", {Y("b"), Y("i"), Y("f")}, "float", {F(2.7)}, {"2: float 2.7", "1: int 2", "0: bang"}},
            {"t", {Y("b"), Y("i"), Y("f")}, "float", {F(-2.7)}, {"2: float -2.7", "1: int -2", "0: bang"}},
            // Numbers carry no selector: "s" sends the empty symbol.
            {"t", {Y("s"), Y("l")}, "int", {L(4)}, {"1: int 4", "0: \"\""}},
            {"t", {Y("l"), Y("s")}, "list", {L(1), L(2)}, {"1: \"\" 1 2", "0: list 1 2"}},
            {"t", {Y("s"), Y("l")}, "bang", {}, {"1: bang", "0: bang"}},
            {"t", {Y("s"), Y("l")}, "foo", {}, {"1: foo", "0: foo"}},
            {"t", {Y("s"), Y("l")}, "foo", {L(1)}, {"1: foo 1", "0: foo 1"}},
            {"t", {Y("l")}, "float", {F(1.5)}, {"0: float 1.5"}},
            {"t", {Y("i"), Y("f")}, "list", {Y("foo"), L(2)}, {"1: float 0.0", "0: int 0"}},
            {"t", {Y("i"), Y("f")}, "list", {F(3.9), L(2)}, {"1: float 3.9", "0: int 3"}},
            {"trigger", {L(1), F(2.5), Y("foo")}, "int", {L(0)}, {"2: foo", "1: float 2.5", "0: int 1"}},
            {"t", {Y("foo"), Y("x")}, "bang", {}, {"1: x", "0: foo"}},
            {"t", {}, "int", {L(5)}, {"1: int 5", "0: int 5"}},
            {"t", {Y("i")}, "int", {L(-4)}, {"0: int -4"}},
            {"t", {Y("l")}, "int", {L(2)}, {"0: int 2"}},
            {"t", {Y("f")}, "int", {L(2)}, {"0: float 2.0"}},
            {"t", {Y("s")}, "float", {F(2.5)}, {"0: \"\""}},
            {"t", {}, "list", {L(7), L(8)}, {"1: int 7", "0: int 7"}},
            // Pass-through items keep the input's own kind.
            {"t", {Y("#1")}, "int", {L(3)}, {"0: int 3"}},
            {"t", {Y("#1")}, "float", {F(0.5)}, {"0: float 0.5"}},
            {"t", {Y("#1")}, "list", {F(2.5), L(3)}, {"0: float 2.5"}},
            {"t", {Y("#1")}, "list", {Y("foo"), L(3)}, {"0: \"\" foo 3"}},
            {"t", {Y("#1")}, "bar", {L(1)}, {"0: bar 1"}},
            {"t", {Y("#1")}, "bang", {}, {"0: bang"}},
            {"t", {Y("b")}, "baz", {L(1)}, {"0: bang"}},
            // The type names are the letters' long forms, not constants.
            {"t", {Y("int"), Y("float")}, "int", {L(3)}, {"1: float 3.0", "0: int 3"}},
            {"t", {Y("int"), Y("float")}, "float", {F(2.5)}, {"1: float 2.5", "0: int 2"}},
            {"t", {Y("int"), Y("float")}, "list", {L(7), L(8)}, {"1: float 7.0", "0: int 7"}},
            {"trigger", {Y("float"), Y("bang")}, "bang", {}, {"1: bang", "0: float 0.0"}},
            {"t", {Y("int")}, "int", {L(-9)}, {"0: int -9"}},
        },
        false);
}

TEST(Trigger, OutletsFollowTheArguments) {
    // Used only to put an object atom among the arguments; it is freed after the trigger.
    t_object *o = make("loadbang");
    t_object *x = make("t", {Y("i"), Y("f"), Y("b"), Y("l"), Y("s"), Y("#2"), L(1), F(1.5), Y("foo"),
                             Y("getfoo"), O(o), Y("bang")});
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(outlet_count(x), 11); // the object atom makes nothing
    // Expected type for each of the 11 outlets. "l", "s", "#2" and the symbol getfoo give untyped
    // outlets, and a number argument types its outlet by the number's own kind.
    const char *types[] = {"int", "float", "bang", nullptr, nullptr, nullptr, "int", "float", "foo", nullptr, "bang"};
    for (long i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outlet_type(x, i), types[i] ? S(types[i]) : nullptr);
    }
    EXPECT_EQ(assist(x, 1, 0), "Message to be Fanned to Multiple Outputs");
    // The firing order counts from the right: outlet i is fired n−i-th, so outlet 0 is order 11.
    // Pass-through outlets read "anything", and number arguments are printed as values, the float
    // with six decimals.
    EXPECT_EQ(assist(x, 2, 0), "Output Order 11 (int)");
    EXPECT_EQ(assist(x, 2, 5), "Output Order 6 (anything)");
    EXPECT_EQ(assist(x, 2, 6), "Output Order 5 (1)");
    EXPECT_EQ(assist(x, 2, 7), "Output Order 4 (1.500000)");
    EXPECT_EQ(assist(x, 2, 9), "Output Order 2 (getfoo)");
    EXPECT_EQ(assist(x, 2, 10), "Output Order 1 (bang)");
    object_free(x);
    object_free(o);

    x = make("t", {Y("int"), Y("float")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(outlet_type(x, 0), S("int"));
    EXPECT_EQ(outlet_type(x, 1), S("float"));
    EXPECT_EQ(assist(x, 2, 0), "Output Order 2 (int)");
    EXPECT_EQ(assist(x, 2, 1), "Output Order 1 (float)");
    object_free(x);

    // No arguments give two untyped outlets.
    x = make("t");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(outlet_count(x), 2);
    EXPECT_EQ(outlet_type(x, 0), nullptr);
    object_free(x);
}

TEST(Bangbang, CountsClampAndBangsRightToLeft) {
    struct C {
        Atoms args;
        long outlets;
    } cases[] = {{{}, 2}, {{L(0)}, 2}, {{L(-4)}, 2}, {{L(1)}, 1}, {{L(3)}, 3}, {{L(50)}, 40}};
    for (C &c : cases) {
        t_object *x = make("b", c.args);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(outlet_count(x), c.outlets);
        object_free(x);
    }
    Rig rig(make("bangbang", {L(3)}));
    const Lines three{"2: bang", "1: bang", "0: bang"};
    // Any message at all, whatever its kind, bangs each outlet once, right to left.
    EXPECT_EQ(rig.send("bang"), three);
    EXPECT_EQ(rig.send("int", {L(1)}), three);
    EXPECT_EQ(rig.send("float", {F(1.5)}), three);
    EXPECT_EQ(rig.send("foo", {L(1)}), three);
    EXPECT_EQ(rig.send("list", {L(1), L(2)}), three);
    // Outlet 2, the rightmost, fires first and is described that way.
    EXPECT_EQ(assist(rig.x(), 2, 2), "First bang Output");
    EXPECT_EQ(assist(rig.x(), 2, 1), "bang Output After Right Outlet");
    EXPECT_EQ(assist(rig.x(), 2, 0), "Last bang Output");
}

// ---- pack

TEST(Pack, StoresByTypeAndSendsFromTheLeftInlet) {
    // Each argument's kind fixes its slot: an int or "i" gives an int slot, "f" or a float gives a
    // float slot, and another symbol gives a symbol slot holding that symbol. The left inlet
    // stores by slot type and then sends. Truncation gives -2.7 as -2, a symbol in a number slot
    // gives 0, and a number in a symbol slot gives "". Extra atoms are dropped, and a list that
    // starts with a symbol leaves with that symbol as its selector.
    run_cases(
        {
            {"pack", {L(0), Y("f"), Y("sym")}, "float", {F(1.5)}, {"0: list 1 0.0 sym"}},
            {"pack", {Y("sym"), L(1)}, "bang", {}, {"0: sym 1"}},
            {"pack", {}, "int", {L(4)}, {"0: list 4 0"}},
            {"pack", {L(0), F(0.0), Y("s")}, "list", {Y("x"), F(2.7), L(9)}, {"0: list 0 2.7 \"\""}},
            {"pack", {L(0), F(0.0)}, "list", {F(-2.7), L(3), L(4)}, {"0: list -2 3.0"}},
            {"pack", {L(1), L(2)}, "list", {}, {"0: list 1 2"}},
            // The selector goes into slot 0 (an int slot takes 0), its atoms after.
            {"pack", {L(5), L(0), L(0)}, "foo", {L(7), L(8), L(9)}, {"0: list 0 7 8"}},
            {"pack", {Y("a"), L(0)}, "foo", {L(7)}, {"0: foo 7"}},
            {"list", {L(1), L(2)}, "set", {L(3), L(4)}, {}},
            {"pack", {Y("a"), L(0)}, "symbol", {Y("b")}, {"0: b 0"}},
        },
        false);
}

TEST(Pack, RightInletsAreColdAndFillFromTheirSlot) {
    Rig rig(make("pack", {L(0), L(0), L(0)}));
    // One inlet per slot; only the left inlet sends.
    ASSERT_EQ(inlet_count(rig.x()), 3);
    EXPECT_EQ(coldness(rig.x(), 3), (std::vector<int>{0, 1, 1}));
    // 2.9 is stored as 2 in int slot 1, and the list at inlet 2 fills slot 2 with 5, dropping 6
    // and 7 because no slot follows.
    EXPECT_EQ(rig.send(1, "float", {F(2.9)}), Lines{});
    EXPECT_EQ(rig.send(2, "list", {L(5), L(6), L(7)}), Lines{});
    // A bang at a cold inlet stores nothing and sends nothing.
    EXPECT_EQ(rig.send(1, "bang"), Lines{});
    EXPECT_EQ(rig.send("bang"), Lines{"0: list 0 2 5"});
    // The selector foo takes slot 1 as 0, and 8 fills slot 2; 9 is dropped.
    EXPECT_EQ(rig.send(1, "foo", {L(8), L(9)}), Lines{});
    EXPECT_EQ(rig.send("bang"), Lines{"0: list 0 0 8"});
    // "set" fills slots from its inlet without output: 3 and 4 go to slots 1 and 2, then 1 goes to
    // slot 0, and only the bang sends.
    EXPECT_EQ(rig.send(1, "set", {L(3), L(4)}), Lines{});
    EXPECT_EQ(rig.send("set", {L(1)}), Lines{});
    EXPECT_EQ(rig.send("bang"), Lines{"0: list 1 3 4"});
    EXPECT_EQ(assist(rig.x(), 1, 0), "int to be Element 1 In List, Causes Output");
    EXPECT_EQ(assist(rig.x(), 2, 0), "Combined list from Inputs");
}

TEST(Pack, NthSendsOneSlot) {
    Rig rig(make("pack", {L(1), F(2.5), Y("foo")}));
    // Slots are counted from 1, and each is sent as its own kind. The symbol slot leaves as a bare
    // selector, and 0 or 4 names no slot, so nothing is sent.
    EXPECT_EQ(rig.send("nth", {L(1)}), Lines{"0: int 1"});
    EXPECT_EQ(rig.send("nth", {L(2)}), Lines{"0: float 2.5"});
    EXPECT_EQ(rig.send("nth", {L(3)}), Lines{"0: foo"});
    EXPECT_EQ(rig.send("nth", {L(0)}), Lines{});
    EXPECT_EQ(rig.send("nth", {L(4)}), Lines{});
    EXPECT_EQ(assist(rig.x(), 1, 2), "symbol to be Element 3 In List");
}

TEST(Pack, SendReachesTheBoundObjectDirectly) {
    Lines got;
    // A raw tap with an empty tag records bare lines; binding it to the symbol lets pack's send
    // find it through the symbol's thing.
    auto *tap = static_cast<Tap *>(object_alloc(tap_class()));
    tap->lines = &got;
    tap->tag[0] = '\0';
    t_symbol *name = S("kvt_pack_receiver");
    name->thing = &tap->ob;
    {
        Rig rig(make("pack", {L(1), L(2)}));
        // The stored list goes straight to the bound object, not out of pack's own outlet, so the
        // rig sees nothing.
        EXPECT_EQ(rig.send("send", {Y("kvt_pack_receiver")}), Lines{});
        EXPECT_EQ(got, Lines{"list 1 2"});
        // Not from a right inlet, and not without a bound object.
        got.clear();
        EXPECT_EQ(rig.send(1, "send", {Y("kvt_pack_receiver")}), Lines{});
        EXPECT_EQ(rig.send("send", {Y("kvt_pack_nobody")}), Lines{});
        EXPECT_TRUE(got.empty());
        PostCapture posts;
        // Both a number argument and no argument post an error, and neither sends anything.
        rig.send("send", {L(3)});
        rig.send("send");
        const auto errors = posts.texts(POST_KIND_ERROR);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_NE(errors[0].find("missing or incorrect arguments to send"), std::string::npos) << errors[0];
    }
    {
        // A first slot holding a symbol makes the sent message use it as the selector.
        Rig rig(make("pack", {Y("sel"), F(1.5)}));
        rig.send("send", {Y("kvt_pack_receiver")});
        EXPECT_EQ(got, Lines{"sel 1.5"});
    }
    // Unbinding before the tap is freed keeps the symbol from pointing at freed memory for later
    // tests.
    name->thing = nullptr;
    object_free(&tap->ob);
}

TEST(Pack, PresetAppendsOneRecordOfAnySize) {
    t_binbuf *buffer = binbuf_new();
    ASSERT_NE(buffer, nullptr);
    t_symbol *preset = S("_preset");
    // Saved and restored, because the binbuf stands in as the preset target only while this test
    // runs.
    t_object *saved = preset->thing;
    preset->thing = reinterpret_cast<t_object *>(buffer);
    // A small pack and one with 200 slots are both checked, to show the record is not limited in
    // length.
    for (long n : {2L, 200L}) {
        SCOPED_TRACE(n);
        binbuf_clear(buffer);
        Atoms args;
        for (long i = 0; i < n; ++i) args.push_back(L(i + 10));
        t_object *x = make("pack", args);
        ASSERT_NE(x, nullptr);
        object_method(x, S("preset"));
        // The object, "pack", "list", every slot, then the record's end.
        t_atom_long type = 0, value = 0;
        t_atom a;
        std::vector<t_atom> got;
        while (binbuf_getatom(buffer, &type, &value, &a) == 0 && a.type != AT_SEMI) got.push_back(a);
        // For n = 200 this is 203 atoms, with the first slot, 10, at index 3 and the last, 209, at
        // index 202.
        ASSERT_EQ(static_cast<long>(got.size()), n + 3);
        EXPECT_EQ(got[0].type, AT_OBJ);
        EXPECT_EQ(got[0].value.w_obj, x);
        EXPECT_EQ(got[1].value.w_sym, S("pack"));
        EXPECT_EQ(got[2].value.w_sym, S("list"));
        EXPECT_EQ(got[3].value.w_long, 10);
        EXPECT_EQ(got[static_cast<size_t>(n + 2)].value.w_long, n + 9);
        object_free(x);
    }
    preset->thing = saved;
    object_free(buffer);
}

// ---- unpack

TEST(Unpack, DeliversRightToLeftByDeclaredType) {
    // Outputs go right to left, and each outlet converts to its declared type. A selector counts
    // as the first atom, so "foo 9" gives int 0 and float 9.0. An "s" outlet passes whatever atom
    // it gets, and atoms beyond the outlets are dropped. A bang before any input sends the
    // argument values.
    run_cases(
        {
            {"unpack", {Y("i"), Y("f")}, "list", {L(1), L(2), L(3)}, {"1: float 2.0", "0: int 1"}},
            {"unpack", {Y("i"), Y("f")}, "foo", {L(9)}, {"1: float 9.0", "0: int 0"}},
            {"unpack", {Y("i"), Y("f")}, "list", {F(-1.5)}, {"0: int -1"}},
            {"unpack", {Y("s")}, "int", {L(3)}, {"0: int 3"}},
            {"unpack", {Y("s"), Y("s")}, "list", {Y("a"), F(0.5)}, {"1: float 0.5", "0: a"}},
            {"unpack", {}, "list", {F(1.5), Y("x")}, {"1: int 0", "0: int 1"}},
            {"unpack", {L(0), L(0), L(0)}, "foo", {L(1), L(2), L(3)}, {"2: int 2", "1: int 1", "0: int 0"}},
            {"unpack", {L(0), L(0)}, "float", {F(7.9)}, {"0: int 7"}},
            {"unpack", {L(5), F(2.5), Y("foo")}, "bang", {}, {"2: foo", "1: float 2.5", "0: int 5"}},
        },
        false);
}

TEST(Unpack, BangRepeatsTheLastAtomsAndOutletsAreTyped) {
    Rig rig(make("unpack", {Y("f"), Y("s"), L(0)}));
    // "f" and int arguments type their outlets; "s" leaves its outlet untyped.
    EXPECT_EQ(outlet_type(rig.x(), 0), S("float"));
    EXPECT_EQ(outlet_type(rig.x(), 1), nullptr);
    EXPECT_EQ(outlet_type(rig.x(), 2), S("int"));
    EXPECT_EQ(rig.send("list", {L(4), Y("x"), F(6.7)}), (Lines{"2: int 6", "1: x", "0: float 4.0"}));
    // Bang resends the last atoms unchanged, including the truncated 6.
    EXPECT_EQ(rig.send("bang"), (Lines{"2: int 6", "1: x", "0: float 4.0"}));
    EXPECT_EQ(assist(rig.x(), 1, 0), "List to be Unpacked");
    EXPECT_EQ(assist(rig.x(), 2, 1), "Element 2 of List");
}

// ---- swap, fswap and stripnote

TEST(Swap, SendsTheLeftValueRightThenTheRightValueLeft) {
    // The new left value leaves the right outlet first, then the stored right value leaves the
    // left outlet. Swap's right outlet sends ints, so -2.7 leaves as -2, and fswap's sends floats.
    // The argument's kind types the left outlet, with int 0 as the default.
    run_cases(
        {
            {"swap", {L(5)}, "int", {L(9)}, {"1: int 9", "0: int 5"}},
            {"swap", {L(5)}, "float", {F(-2.7)}, {"1: int -2", "0: int 5"}},
            {"swap", {F(1.5)}, "int", {L(3)}, {"1: int 3", "0: float 1.5"}},
            {"fswap", {}, "float", {F(2.7)}, {"1: float 2.7", "0: int 0"}},
            {"fswap", {F(0.5)}, "int", {L(2)}, {"1: float 2.0", "0: float 0.5"}},
            {"swap", {}, "bang", {}, {"1: int 0", "0: int 0"}},
        },
        false);
}

TEST(Swap, RightInletStoresAndOutletsAreTypedByWhatTheySend) {
    Rig rig(make("swap", {L(5)}));
    // Only the left inlet sends; inlet 1 stores the value the left outlet will send.
    EXPECT_EQ(coldness(rig.x(), 2), (std::vector<int>{0, 1}));
    EXPECT_EQ(rig.send(1, "float", {F(3.9)}), Lines{});
    // The stored 3.9 left as int 3, and the bang resends the left value, still 0.
    EXPECT_EQ(rig.send("bang"), (Lines{"1: int 0", "0: int 3"}));
    // "ft1" and "in1" at the left inlet store as inlet 1 would; the last one wins, so 8 is sent.
    EXPECT_EQ(rig.send("ft1", {F(-4.5)}), Lines{});
    EXPECT_EQ(rig.send("in1", {L(8)}), Lines{});
    EXPECT_EQ(rig.send("int", {L(1)}), (Lines{"1: int 1", "0: int 8"}));
    // These assist texts begin with a space, and the test expects that exactly.
    EXPECT_EQ(assist(rig.x(), 1, 0), " Sets Value for Right Outlet, Causes Output");
    EXPECT_EQ(assist(rig.x(), 2, 1), " Value From Left Inlet");
    EXPECT_EQ(object_classname(rig.x()), S("swap"));

    Rig f(make("fswap", {F(0.5)}));
    EXPECT_EQ(f.send(1, "int", {L(4)}), Lines{});
    // The float argument makes the left outlet a float, so the stored 4 leaves as 4.0, and the
    // right outlet resends 0.0.
    EXPECT_EQ(f.send("bang"), (Lines{"1: float 0.0", "0: float 4.0"}));
    EXPECT_EQ(object_classname(f.x()), S("fswap"));

    struct C {
        const char *name;
        Atoms args;
        const char *left, *right;
    } cases[] = {
        {"swap", {}, "int", "int"},
        {"swap", {F(1.5)}, "float", "int"},
        // fswap's right outlet carries its float left value whatever the argument.
        {"fswap", {}, "int", "float"},
        {"fswap", {F(1.5)}, "float", "float"},
    };
    for (C &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *x = make(c.name, c.args);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(outlet_type(x, 0), S(c.left));
        EXPECT_EQ(outlet_type(x, 1), S(c.right));
        object_free(x);
    }
}

TEST(Swap, WarnsOfExtraArgumentsAndUsesTheFirst) {
    // Capture starts before creation, so the warning posted when the object is made is caught.
    PostCapture posts;
    Rig rig(make("swap", {L(2), L(3)}));
    const auto warnings = posts.texts(POST_KIND_WARN);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "swap: too many arguments");
    // Only the first argument, 2, becomes the stored right value.
    EXPECT_EQ(rig.send("int", {L(1)}), (Lines{"1: int 1", "0: int 2"}));
}

TEST(Stripnote, PassesPitchesOnlyWithAVelocity) {
    Rig rig(make("stripnote"));
    ASSERT_EQ(object_classname(rig.x()), S("stripnote"));
    // Pitch goes to the hot left inlet, and velocity to the cold right one.
    EXPECT_EQ(coldness(rig.x(), 2), (std::vector<int>{0, 1}));
    // The velocity starts at 0, so this pitch is dropped.
    EXPECT_EQ(rig.send("int", {L(60)}), Lines{});
    EXPECT_EQ(rig.send(1, "int", {L(64)}), Lines{});
    // Velocity then pitch leave right to left, and a float pitch of 61.9 truncates to 61.
    EXPECT_EQ(rig.send("int", {L(60)}), (Lines{"1: int 64", "0: int 60"}));
    EXPECT_EQ(rig.send("float", {F(61.9)}), (Lines{"1: int 64", "0: int 61"}));
    // A float velocity of 3.9 is stored as 3, and "ft1" 0.5 at the left inlet stores 0, which
    // drops the next note.
    EXPECT_EQ(rig.send(1, "float", {F(3.9)}), Lines{});
    EXPECT_EQ(rig.send("int", {L(62)}), (Lines{"1: int 3", "0: int 62"}));
    EXPECT_EQ(rig.send("ft1", {F(0.5)}), Lines{});
    EXPECT_EQ(rig.send("int", {L(62)}), Lines{});
    EXPECT_EQ(assist(rig.x(), 2, 1), " Velocity if Note-on Message");
}

// ---- chains

// The objects feed each other as in a patch: a list through [t l l] into
// [route 1 2], its first outlet into [pack 0 0] and that into [unpack].
TEST(RoutingChain, ListThroughTriggerRoutePackUnpack) {
    // Only the unpack sits in a rig; these three are freed by hand at the end.
    t_object *t = make("t", {Y("l"), Y("l")});
    t_object *route = make("route", {L(1), L(2)});
    t_object *pack = make("pack", {L(0), L(0)});
    ASSERT_TRUE(t && route && pack);
    Rig rig(make("unpack"));
    ASSERT_EQ(outlet_add(outlet_nth(t, 0), route), 0);
    ASSERT_EQ(outlet_add(outlet_nth(t, 1), route), 0);
    ASSERT_EQ(outlet_add(outlet_nth(route, 0), pack), 0);
    // Route's second outlet feeds pack's cold inlet, so a list that matches 2 only stores into
    // pack's slot 1.
    ASSERT_EQ(outlet_add(outlet_nth(route, 1), inlet_nth(pack, 1)), 0);
    ASSERT_EQ(outlet_add(outlet_nth(pack, 0), rig.x()), 0);
    // List 2 7 8 reaches route twice through t, and each time 7 is stored in slot 1, with 8
    // dropped. Nothing reaches unpack. The temporary vector lives until the call returns.
    typedmess(t, S("list"), 3, Atoms{L(2), L(7), L(8)}.data());
    EXPECT_EQ(rig.take(), Lines{});
    Atoms list{L(1), L(5)};
    typedmess(t, S("list"), 2, list.data());
    // List 1 5 matches 1 and sends int 5 into pack's left inlet. Pack sends list 5 7, and unpack
    // gives 7 then 5; t's two outlets repeat this.
    EXPECT_EQ(rig.take(), (Lines{"1: int 7", "0: int 5", "1: int 7", "0: int 5"}));
    object_free(t);
    object_free(route);
    object_free(pack);
}

} // namespace

}  // namespace unit_objects_routing_objects_test
