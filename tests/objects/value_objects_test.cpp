// int, float, accum, bag, change, random and abs: storing and sending,
// "send" to a bound name, accumulation and rounding, the bag's order and
// modes, change detection and its transition outlets, the shuffled
// generator's sequence, absolute values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "kernel/inout_internal.h"
#include "number_tap.h"

namespace unit_objects_value_objects_test {

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;
using kivo::test::objects::make;
using kivo::test::objects::NumTaps;
using kivo::test::objects::to;

using Lines = std::vector<std::string>;

constexpr t_atom_long kMin = std::numeric_limits<t_atom_long>::min();
constexpr t_atom_long kMax = std::numeric_limits<t_atom_long>::max();

// Binds a name to an object for the life of the scope.
struct Bound {
    // Saves whatever the name was bound to before taking it over, and the destructor puts that
    // back, so nested Bound objects must end in reverse order to restore the first binding.
    Bound(const char *name, t_object *x) : s(gensym(name)), was(s->thing) { s->thing = x; }
    ~Bound() { s->thing = was; }
    t_symbol *s;
    t_object *was;
};

// An object made through the creator, freed with the scope.
struct Made {
    // Creation goes through the same creator that a patch uses, so x is null when the arguments
    // are refused, and the destructor skips the free in that case.
    explicit Made(const char *name, std::vector<t_atom> args = {}) : x(make(name, std::move(args))) {}
    ~Made() {
        if (x) object_free(x);
    }
    t_object *x;
};

// ---- int and float

TEST(IntObject, StoresAndSends) {
    // Both spellings must build the same class: the class name is checked to be "int" for each.
    for (const char *name : {"int", "i"}) {
        SCOPED_TRACE(name);
        NumTaps taps;
        Made m(name, {L(4)});
        ASSERT_NE(m.x, nullptr);
        EXPECT_EQ(object_classname(m.x), S("int"));
        taps.on(m.x, 0);
        to(m.x, 0, "bang");
        // The right inlet changes the stored value without output, so the next bang is the first
        // to send 9.
        to(m.x, 1, "int", {L(9)}); // stores only
        to(m.x, 0, "bang");
        // A float into an int is truncated toward zero and then sent: -2.7 becomes -2.
        to(m.x, 0, "float", {F(-2.7)});
        to(m.x, 0, "set", {L(11)});
        to(m.x, 0, "bang");
        // The smallest t_atom_long goes through unchanged, with no clamping or overflow.
        to(m.x, 0, "int", {L(kMin)});
        EXPECT_EQ(taps.take(), (Lines{"i:4", "i:9", "i:-2", "i:11", "i:" + std::to_string(kMin)}));
        EXPECT_EQ(outlet_nth(m.x, 0)->type, S("int"));
    }
}

TEST(FloatObject, MadeByTheCreatorUnderBothNames) {
    for (const char *name : {"f", "float"}) {
        SCOPED_TRACE(name);
        NumTaps taps;
        Made m(name, {F(1.5)});
        ASSERT_NE(m.x, nullptr);
        EXPECT_EQ(object_classname(m.x), S("float"));
        EXPECT_EQ(outlet_nth(m.x, 0)->type, S("float"));
        taps.on(m.x, 0);
        to(m.x, 0, "bang");
        // Storage is a float even when an int arrives, so 3 comes out as "f:3".
        to(m.x, 0, "int", {L(3)});
        to(m.x, 1, "float", {F(0.25)});
        to(m.x, 0, "bang");
        to(m.x, 0, "set", {F(-7.5)});
        to(m.x, 0, "bang");
        to(m.x, 0, "float", {F(2.5)});
        EXPECT_EQ(taps.take(), (Lines{"f:1.5", "f:3", "f:0.25", "f:-7.5", "f:2.5"}));
    }
    NumTaps taps;
    // With no argument the stored value starts at zero.
    Made plain("f");
    ASSERT_NE(plain.x, nullptr);
    taps.on(plain.x, 0);
    to(plain.x, 0, "bang");
    EXPECT_EQ(taps.take(), Lines{"f:0"});
}

TEST(ValueObjects, SendReachesTheObjectBoundToTheName) {
    NumTaps taps;
    // The loose tap is not wired to any outlet; it records only what reaches it through its bound
    // name, with the prefix "t".
    t_object *target = taps.loose("t");
    Bound bound("kvt_send_target", target);

    Made n("int", {L(5)});
    to(n.x, 0, "send", {Y("kvt_send_target")});
    // A send carrying an int also stores it: the next send, whose float value is ignored, still
    // delivers 8.
    to(n.x, 0, "send", {Y("kvt_send_target"), L(8)});
    to(n.x, 0, "send", {Y("kvt_send_target"), F(2.5)}); // a float value is ignored
    // Nothing is bound to this name, so nothing arrives and no error is expected.
    to(n.x, 0, "send", {Y("kvt_nothing_bound"), L(99)});
    // The bang goes to n's own outlet, which has no tap, so it adds nothing to the expected lines.
    to(n.x, 0, "bang");

    Made f("f", {F(0.5)});
    // Integers pass through single precision: 2^24 + 1 has no float.
    to(f.x, 0, "send", {Y("kvt_send_target"), L(16777217)});
    to(f.x, 0, "send", {Y("kvt_send_target"), F(0.125)});

    // Inlet 1 set to 1 puts the bag in add mode; without that the ints that follow would be
    // removals.
    Made bag("bag");
    to(bag.x, 1, "int", {L(1)});
    for (t_atom_long v : {1, 2, 3}) to(bag.x, 0, "int", {L(v)});
    to(bag.x, 0, "send", {Y("kvt_send_target")});
    // "length" as the value sends the item count, 3; any other symbol, like "other" on the next
    // line, sends nothing.
    to(bag.x, 0, "send", {Y("kvt_send_target"), Y("length")});
    to(bag.x, 0, "send", {Y("kvt_send_target"), Y("other")});

    EXPECT_EQ(taps.take(), (Lines{"t:i:5", "t:i:8", "t:i:8", "t:f:16777216", "t:f:0.125", "t:i:3",
                                  "t:i:2", "t:i:1", "t:i:3"}));

    // Without a name: an error, nothing sent.
    for (t_object *x : {n.x, f.x, bag.x}) {
        PostCapture posts;
        to(x, 0, "send");
        to(x, 0, "send", {L(3)});
        EXPECT_EQ(posts.texts(POST_KIND_ERROR), (Lines{"missing or incorrect arguments to send",
                                                        "missing or incorrect arguments to send"}));
    }
    EXPECT_TRUE(taps.take().empty());
}

// ---- accum

TEST(Accum, AddsMultipliesAndRoundsHalvesAwayFromZero) {
    struct Step {
        long inlet;
        const char *selector;
        std::vector<t_atom> args;
    };
    struct Run {
        std::vector<t_atom> args;
        const char *type;
        std::vector<Step> steps;
        Lines out;
    } runs[] = {
        {{}, "int", {{0, "int", {L(2)}}, {2, "float", {F(1.25)}}, {0, "bang", {}}}, {"i:2", "i:3"}},
        {{}, "int", {{0, "int", {L(-2)}}, {2, "float", {F(1.25)}}, {0, "bang", {}}}, {"i:-2", "i:-3"}},
        {{L(10)}, "int", {{1, "int", {L(5)}}, {1, "int", {L(-1)}}, {0, "bang", {}}}, {"i:14"}},
        {{L(1)}, "int", {{0, "float", {F(2.4)}}, {0, "set", {F(7.9)}}, {0, "bang", {}}}, {"i:2", "i:7"}},
        {{F(0.5)}, "float", {{1, "float", {F(0.25)}}, {2, "float", {F(2.0)}}, {0, "bang", {}}}, {"f:1.5"}},
        {{F(0.0)}, "float", {{0, "int", {L(3)}}, {0, "set", {F(2.25)}}, {0, "bang", {}}}, {"f:3", "f:2.25"}},
    };
    // Each run is labelled by its last expected line, and every accum has three inlets: set and
    // output, add, and multiply.
    for (Run &r : runs) {
        // For example, 2 multiplied by 1.25 is 2.5, which rounds to 3, while -2.5 rounds to -3. In
        // int mode, the float 2.4 and the set value 7.9 are truncated to 2 and 7.
        SCOPED_TRACE(r.out.back());
        NumTaps taps;
        Made m("accum", r.args);
        ASSERT_NE(m.x, nullptr);
        // The outlet type follows the argument: int with no argument or an int, float when the
        // argument is a float.
        EXPECT_EQ(outlet_nth(m.x, 0)->type, S(r.type));
        EXPECT_EQ(inlet_count(m.x), 3);
        taps.on(m.x, 0);
        for (Step &s : r.steps) to(m.x, s.inlet, s.selector, s.args);
        EXPECT_EQ(taps.take(), r.out);
    }
}

TEST(Accum, NonNumericArgumentMakesNoObject) {
    PostCapture posts;
    // A symbol argument refuses creation instead of defaulting to zero.
    EXPECT_EQ(make("accum", {Y("foo")}), nullptr);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), Lines{"accum: bad input arg"});
}

// ---- bag

TEST(Bag, AddsRemovesAndDumpsNewestFirst) {
    NumTaps taps;
    Made m("bag");
    ASSERT_NE(m.x, nullptr);
    taps.on(m.x, 0);
    // Remove mode at first: nothing is added.
    to(m.x, 0, "int", {L(5)});
    to(m.x, 0, "length");
    EXPECT_EQ(taps.take(), Lines{"i:0"});

    to(m.x, 1, "int", {L(1)});
    for (t_atom_long v : {5, 6, 5, 7}) to(m.x, 0, "int", {L(v)}); // the second 5 is ignored
    // A float is truncated before it is added, so 8.9 is held as 8.
    to(m.x, 0, "float", {F(8.9)});
    to(m.x, 0, "bang");
    EXPECT_EQ(taps.take(), (Lines{"i:8", "i:7", "i:6", "i:5"}));

    // The removed item is also sent, which is why 5 comes first in the expected output, before the
    // dump of 8 and 6.
    to(m.x, 0, "cut"); // the oldest
    to(m.x, 1, "int", {L(0)});
    to(m.x, 0, "int", {L(7)});
    to(m.x, 0, "int", {L(42)}); // not held: nothing
    to(m.x, 0, "bang");
    EXPECT_EQ(taps.take(), (Lines{"i:5", "i:8", "i:6"}));

    to(m.x, 0, "clear");
    // On an empty bag, cut and bang send nothing; only length reports.
    to(m.x, 0, "cut");
    to(m.x, 0, "bang");
    to(m.x, 0, "length");
    EXPECT_EQ(taps.take(), Lines{"i:0"});
}

TEST(Bag, SymbolArgumentAllowsDuplicatesAndRemovalTakesTheNewest) {
    NumTaps taps;
    Made m("bag", {Y("x")});
    taps.on(m.x, 0);
    to(m.x, 1, "int", {L(1)});
    // The dump 5, 6, 5 reads the same newest first and oldest first. After the newest 5 is
    // removed, the dump is 6 and then 5.
    for (t_atom_long v : {5, 6, 5}) to(m.x, 0, "int", {L(v)});
    to(m.x, 0, "bang");
    to(m.x, 1, "int", {L(0)});
    to(m.x, 0, "int", {L(5)});
    to(m.x, 0, "bang");
    EXPECT_EQ(taps.take(), (Lines{"i:5", "i:6", "i:5", "i:6", "i:5"}));
}

// A receiver that empties the bag (or adds to it) while it is dumped.
struct Meddler {
    // The object header comes first so the pointer from object_alloc can be cast to Meddler and
    // its later fields reached.
    t_object ob;
    t_object *bag;
    std::vector<t_atom_long> *heard;
};

TEST(Bag, ReceiverChangingTheBagDuringADumpGetsTheWholeDump) {
    // The class is built and registered once per process. The static keeps a second run of the
    // test from registering it again.
    static t_class *c = [] {
        t_class *k = class_new("kvt_bagmeddler", nullptr, nullptr, sizeof(Meddler), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(+[](Meddler *x, t_atom_long n) {
                            x->heard->push_back(n);
                            // Enough new items that the old storage cannot be
                            // walked on by accident.
                            typedmess(x->bag, S("clear"), 0, nullptr);
                            // Each call adds n*10000+k for k from 0 to 999, so after the last
                            // delivery, 1, the bag holds 10000 to 10999.
                            for (t_atom_long k = 0; k < 1000; ++k) {
                                t_atom a = L(n * 10000 + k);
                                typedmess(x->bag, S("int"), 1, &a);
                            }
                        }),
                        "int", AT_LONG, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    NumTaps taps;
    Made m("bag");
    to(m.x, 1, "int", {L(1)});
    for (t_atom_long v : {1, 2, 3}) to(m.x, 0, "int", {L(v)});
    std::vector<t_atom_long> heard;
    auto *meddler = static_cast<Meddler *>(object_alloc(c));
    meddler->bag = m.x;
    meddler->heard = &heard;
    // The meddler is wired to the bag's outlet directly, and a zero return means the connection
    // was made.
    ASSERT_EQ(outlet_add(outlet_nth(m.x, 0), meddler), 0);
    to(m.x, 0, "bang");
    // Even though the first delivery clears the bag, all three original items arrive, newest
    // first.
    EXPECT_EQ(heard, (std::vector<t_atom_long>{3, 2, 1}));
    outlet_rm(outlet_nth(m.x, 0), meddler);
    // What the meddler left: only its last additions, oldest at the back.
    taps.on(m.x, 0);
    to(m.x, 0, "length");
    to(m.x, 0, "cut");
    // The bag holds 1000 items, and cut sends the oldest, 10000, the first one added after 1 was
    // heard.
    EXPECT_EQ(taps.take(), (Lines{"i:1000", "i:10000"}));
    object_free(meddler);
}

// ---- change

struct ChangeStep {
    const char *selector;
    std::vector<t_atom> args;
};

Lines change_run(std::vector<t_atom> args, const std::vector<ChangeStep> &steps) {
    NumTaps taps;
    Made m("change", std::move(args));
    EXPECT_NE(m.x, nullptr);
    // Creation failure has already been reported by EXPECT_NE, and returning no lines keeps the
    // steps from running on null.
    if (!m.x) return {};
    // Each outlet gets its own prefix so the order of value and transition lines can be checked.
    // In the expected lines, a transition comes before its value.
    taps.on(m.x, 0, "v");
    taps.on(m.x, 1, "up");
    taps.on(m.x, 2, "down");
    for (const ChangeStep &s : steps) to(m.x, 0, s.selector, s.args);
    return taps.take();
}

TEST(Change, ReportsChangesAndTransitions) {
    struct Case {
        const char *what;
        std::vector<t_atom> args;
        std::vector<ChangeStep> steps;
        Lines out;
    } cases[] = {
        {"value mode",
         {},
         {{"int", {L(0)}}, {"int", {L(0)}}, {"int", {L(3)}}, {"int", {L(3)}}, {"int", {L(0)}}},
         {"up:i:1", "v:i:3", "down:i:1", "v:i:0"}},
        {"rising from a float",
         {F(0.0), Y("+")},
         {{"float", {F(0.5)}}, {"float", {F(0.25)}}, {"float", {F(0.75)}}},
         {"up:i:1", "v:i:1", "v:i:1"}},
        {"falling",
         {L(5), Y("-")},
         {{"int", {L(7)}}, {"int", {L(0)}}, {"int", {L(0)}}},
         {"down:i:1", "v:i:-1"}},
        {"mode alone as first argument", {Y("-")}, {{"int", {L(-1)}}}, {"up:i:1", "v:i:-1"}},
        {"floats truncated without the float flag",
         {L(2)},
         {{"float", {F(2.7)}}, {"float", {F(-0.5)}}},
         {"down:i:1", "v:i:0"}},
        {"floats kept with the float flag", {F(2.0)}, {{"float", {F(2.5)}}}, {"v:f:2.5"}},
        {"set changes silently", {}, {{"set", {L(7)}}, {"int", {L(7)}}}, {}},
        {"set then a change", {}, {{"set", {L(7)}}, {"int", {L(0)}}}, {"down:i:1", "v:i:0"}},
        {"int against a float previous", {F(1.0)}, {{"int", {L(1)}}, {"int", {L(2)}}}, {"v:i:2"}},
        {"mode message", {}, {{"mode", {Y("+")}}, {"int", {L(4)}}, {"mode", {}}, {"int", {L(5)}}},
         {"up:i:1", "v:i:1", "v:i:5"}},
        {"NaN counts as no change", {F(1.0)}, {{"float", {F(NAN)}}}, {}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds a new change object, so the previous value starts from the case's own
        // first argument.
        EXPECT_EQ(change_run(c.args, c.steps), c.out);
    }
}

TEST(Change, OutletTypes) {
    Made m("change");
    ASSERT_EQ(outlet_count(m.x), 3);
    // The value outlet has no fixed type because it passes ints or floats. The two transition
    // outlets send only the int 1.
    EXPECT_EQ(outlet_nth(m.x, 0)->type, nullptr);
    EXPECT_EQ(outlet_nth(m.x, 1)->type, S("int"));
    EXPECT_EQ(outlet_nth(m.x, 2)->type, S("int"));
}

// ---- random

// What n bangs make x send; taps listen to its outlet.
Lines bangs(NumTaps &taps, t_object *x, int n) {
    // Only the lines captured during these bangs are returned. Taking them clears the taps for the
    // next call.
    for (int k = 0; k < n; ++k) to(x, 0, "bang");
    return taps.take();
}

TEST(Random, SeededSequencesRepeat) {
    // The first three raw outputs of seed 1 are 893351816, 530511967 and
    // 2110010672; ranges above 32766 take them modulo the range, smaller
    // ranges scale (y mod 32767) by range / 2^15.
    struct Case {
        t_atom_long range;
        Lines out;
    } cases[] = {
        {10, {"i:7", "i:4", "i:3"}},
        {100000, {"i:51816", "i:11967", "i:10672"}},
        {32767, {"i:25095", "i:14237", "i:12474"}},
        {32766, {"i:25093", "i:14236", "i:12473"}},
        {0, {"i:0", "i:0", "i:0"}},
    };
    // Worked example: 893351816 mod 32767 is 25095, which is the output for range 32767. For range
    // 32766 this scales to 25095*32766/32768, or 25093. For range 10 it scales to 25095*10/32768,
    // or 7. Range 0 always gives 0.
    for (Case &c : cases) {
        SCOPED_TRACE(c.range);
        NumTaps taps;
        Made m("random", {L(c.range), L(1)});
        ASSERT_NE(m.x, nullptr);
        taps.on(m.x, 0);
        EXPECT_EQ(bangs(taps, m.x, 3), c.out);
        // Reseeding with the same seed restarts the sequence, so the same three values follow.
        to(m.x, 0, "seed", {L(1)});
        EXPECT_EQ(bangs(taps, m.x, 3), c.out);
    }
}

TEST(Random, RangeInletAndClockSeed) {
    NumTaps taps;
    Made m("random", {L(10), L(1)});
    taps.on(m.x, 0);
    to(m.x, 1, "int", {L(100000)});
    // A new range from inlet 1 applies at once, and 893351816 mod 100000 is 51816.
    EXPECT_EQ(bangs(taps, m.x, 1), Lines{"i:51816"});
    to(m.x, 1, "int", {L(-5)});
    // A negative range gives 0 on every bang.
    EXPECT_EQ(bangs(taps, m.x, 2), (Lines{"i:0", "i:0"}));
    // A range beyond 32 bits keeps the largest one.
    to(m.x, 1, "int", {L(kMax)});
    to(m.x, 0, "seed", {L(1)});
    // The whole first raw value comes through, so the range kept is larger than 893351816.
    EXPECT_EQ(bangs(taps, m.x, 1), Lines{"i:893351816"});

    // Seeded from the clock: values stay in range and vary.
    Made clock("random", {L(1000)});
    taps.on(clock.x, 0);
    std::set<std::string> seen;
    for (const std::string &line : bangs(taps, clock.x, 50)) {
        // The first two characters, "i:", are skipped to read the number.
        const long v = std::stol(line.substr(2));
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 1000);
        seen.insert(line);
    }
    EXPECT_GT(seen.size(), 10u);
}

TEST(Random, SeedsAtTheEdgesOfTheRangeDoNotLockTheGenerator) {
    // These are the 32-bit and 64-bit extremes. More than three distinct values in six bangs shows
    // the generator did not settle on a fixed value.
    for (t_atom_long seed : {t_atom_long{2147483647}, t_atom_long{-2147483647} - 1, kMax, kMin}) {
        SCOPED_TRACE(seed);
        NumTaps taps;
        Made m("random", {L(1000000), L(seed)});
        taps.on(m.x, 0);
        const Lines out = bangs(taps, m.x, 6);
        EXPECT_GT(std::set<std::string>(out.begin(), out.end()).size(), 3u);
    }
}

// ---- abs

TEST(Abs, IntegerAndFloatModes) {
    struct Case {
        std::vector<t_atom> args;
        const char *selector;
        t_atom in;
        std::string out;
    } cases[] = {
        {{}, "int", L(-5), "i:5"},
        {{}, "float", F(-2.7), "i:2"},
        {{}, "int", L(kMin), "i:" + std::to_string(kMax)},
        {{L(3)}, "int", L(4), "i:4"},
        {{F(0.0)}, "int", L(-3), "f:3"},
        {{F(0.0)}, "int", L(-16777217), "f:16777216"},
        {{F(0.0)}, "float", F(-2.5), "f:2.5"},
        {{F(0.0)}, "float", F(-0.0), "f:0"},
    };
    // In int mode a float input is truncated before the absolute value, and kMin maps to kMax.
    // With a float argument, an int input comes out as a float, so -16777217 becomes 16777216.
    for (Case &c : cases) {
        SCOPED_TRACE(c.out);
        NumTaps taps;
        Made m("abs", c.args);
        ASSERT_NE(m.x, nullptr);
        taps.on(m.x, 0);
        to(m.x, 0, c.selector, {c.in});
        EXPECT_EQ(taps.take(), Lines{c.out});
    }
    // Negative zero comes out positive.
    Made m("abs", {F(0.0)});
    struct Sign {
        t_object ob;
        bool negative;
    };
    static t_class *k = [] {
        t_class *c = class_new("kvt_signprobe", nullptr, nullptr, sizeof(Sign), nullptr, 0);
        class_addmethod(c, kivo::test::as_method(+[](Sign *x, double f) { x->negative = std::signbit(f); }),
                        "float", AT_FLOAT, 0);
        class_register(S("nobox"), c);
        return c;
    }();
    auto *probe = static_cast<Sign *>(object_alloc(k));
    // Starting true means the check fails unless a float actually arrives and is positive zero,
    // since "f:0" above cannot show the sign.
    probe->negative = true;
    outlet_add(outlet_nth(m.x, 0), probe);
    to(m.x, 0, "float", {F(-0.0)});
    EXPECT_FALSE(probe->negative);
    outlet_rm(outlet_nth(m.x, 0), probe);
    object_free(probe);
}

// ---- assistance

TEST(ValueObjects, AssistanceTexts) {
    struct Case {
        const char *name;
        std::vector<t_atom> args;
        Lines inlets, outlets;
        bool cold_right;
    } cases[] = {
        {"int", {}, {" bang Outputs Value, int Sets and Outputs Value", " Set Value Without Output"}, {" Value"}, true},
        {"f", {}, {" bang Outputs Value, int Sets and Outputs Value", " Set Value Without Output"}, {" Value"}, true},
        {"accum",
         {},
         {" int Sets and Outputs Value, bang Outputs Value", " Add Input to Current Value",
          " Multiplies Current Value by Input"},
         {" Accumulator Output"},
         true},
        {"bag", {}, {" list Adds Items, bang Dumps Items", " Item Value in List"}, {" Output for Items When bang is Received"}, true},
        {"change",
         {},
         {" Repeated to Output if Number Changes"},
         {" Number if it Changes", " 1 for Logical Transition from 0 to Non-Zero",
          " 1 for Logical Transition from Non-Zero to 0"},
         false},
        {"random", {}, {" Causes Random Number Output", " Set the Random Number Range"}, {" Random Number Output"}, true},
        {"abs", {}, {" Input for Absolute Value"}, {" Absolute Value of Input"}, false},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        Made m(c.name, c.args);
        ASSERT_NE(m.x, nullptr);
        // Message 1 asks for inlet texts and message 2 for outlet texts. Each text begins with a
        // space.
        for (int msg : {1, 2}) {
            const Lines &want = msg == 1 ? c.inlets : c.outlets;
            for (size_t n = 0; n < want.size(); ++n) {
                char text[512] = "";
                object_method(m.x, S("assist"), nullptr, reinterpret_cast<void *>(static_cast<intptr_t>(msg)),
                              reinterpret_cast<void *>(n), text);
                EXPECT_EQ(std::string(text), want[n]);
            }
        }
        EXPECT_EQ(inlet_count(m.x), static_cast<long>(c.inlets.size()));
        EXPECT_EQ(outlet_count(m.x), static_cast<long>(c.outlets.size()));
        char cold = 0;
        // Asks whether inlet 1 is cold. Objects with a single inlet, change and abs, are expected
        // to leave the flag at zero.
        object_method(m.x, S("inletinfo"), nullptr, reinterpret_cast<void *>(1), &cold);
        EXPECT_EQ(cold != 0, c.cold_right);
    }
}

} // namespace

}  // namespace unit_objects_value_objects_test
