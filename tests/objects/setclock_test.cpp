// The settable time base "setclock" (its modes, its scheduled clocks, names
// shared by several setclocks, following another setclock) and the named
// table interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "kivo_test.h"
#include "objects/objects_support.h"
#include "objects/setclock_internal.h"
#include "objects/tabledata_double.h"
#include "support/virtual_time.h"

namespace {

using kivo::test::objects::TableData;
using kivo::test::objects::tabledata_class;

using kivo::test::F;
using kivo::test::L;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;
using kivo::test::objects::make;

// One clock on a setclock: what it saw when it ran.
struct Hit {
    // Set up by clock_on with `this` Hit as its argument, so the callback can read the other
    // fields; the fixture frees it in TearDown.
    t_clock *clock = nullptr;
    t_object *base = nullptr; // the setclock whose time the callback reads
    int id = 0;
    // Points at the fixture's shared log, so every Hit appends to one list and tests can check the
    // order clocks ran across all of them.
    std::vector<std::pair<int, double>> *log = nullptr;
};

// Records which clock ran and the time `base` reports at that moment; with a null base that is the
// scheduler time, as the NullSetclock test shows.
void hit(Hit *h) { h->log->push_back({h->id, setclock_fgettime(h->base)}); }

// Listens to a setclock's outlet.
struct Floats {
    // The object header comes first, so a Floats pointer and its t_object pointer are the same
    // address; bang() and the bad-names test cast between them.
    t_object ob;
    std::vector<double> *seen;
};

// Builds and registers the class once, on the first call, through the static initialiser; its
// "float" method only appends the number to `seen`.
t_class *floats_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_setclockfloats", nullptr, nullptr, sizeof(Floats), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(+[](Floats *x, double f) { x->seen->push_back(f); }), "float",
                        AT_FLOAT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// Every setclock made through sc() and every clock made through clock_on() is released in
// TearDown, so tests only free what they create by hand.
class Setclock : public ::testing::Test {
protected:
    void TearDown() override {
        // Clocks go first, while the setclocks they may still be scheduled on exist; the external
        // time is reset to 0 so an ext-mode test cannot leak its time into the next test.
        for (Hit &h : hits) clock_free(h.clock);
        for (t_object *x : made) object_free(x);
        if (listener) object_free(listener);
        kivo::objects::setclock_exttime_set(0);
    }

    // make() returns null when the arguments are refused; only created objects are recorded, so
    // TearDown never frees a null.
    t_object *sc(std::vector<t_atom> args) {
        t_object *x = make("setclock", std::move(args));
        if (x) made.push_back(x);
        return x;
    }
    void drop(t_object *x) {
        // Taking it out of `made` first keeps TearDown from freeing it a second time.
        std::erase(made, x);
        object_free(x);
    }

    // Clocks that log their id and the time of `base` when they run.
    Hit &clock_on(t_object *base, int id) {
        // clock_new below keeps a pointer into `hits`, so the vector must not reallocate while
        // clocks exist; reserving 16 up front holds as long as a test makes no more than 16 Hits.
        hits.reserve(16);
        Hit &h = hits.emplace_back();
        h.base = base;
        h.id = id;
        h.log = &log;
        h.clock = clock_new(&h, kivo::test::as_method(hit));
        return h;
    }

    // What "bang" sends from x.
    std::vector<double> bang(t_object *x) {
        // One listener is made on first use and reused by every later bang.
        if (!listener) {
            listener = static_cast<t_object *>(object_alloc(floats_class()));
            reinterpret_cast<Floats *>(listener)->seen = &seen;
        }
        seen.clear();
        // The listener is connected only around the "bang", so it records just what that bang
        // sends and nothing the setclock outputs later.
        outlet_add(outlet_nth(x, 0), reinterpret_cast<t_inlet *>(listener));
        object_method(x, S("bang"));
        outlet_rm(outlet_nth(x, 0), reinterpret_cast<t_inlet *>(listener));
        return seen;
    }

    // Moves the scheduler on in 1 ms steps, running its clocks.
    void run_for(double ms) {
        // Each pass moves the fixture's `now`, the virtual time and the scheduler by 1 ms, so they
        // stay equal; a fractional count rounds up, e.g. 2.5 gives 3 steps.
        for (double t = 0; t < ms; ++t) {
            now += 1;
            vt.advance(1);
            scheduler_run(scheduler_getglobal(), now);
        }
    }

    // Starts at 1000 ms, and `now` mirrors it so tests can compare setclock times with the
    // scheduler time.
    kivo::test::VirtualTime vt{1000.0};
    double now = 1000.0;
    std::vector<t_object *> made;
    std::vector<Hit> hits;
    std::vector<std::pair<int, double>> log;
    t_object *listener = nullptr;
    std::vector<double> seen;
};

using Log = std::vector<std::pair<int, double>>;

// In pass mode a number sets the time and runs every clock due at or before it in time order: 10,
// 10, 20, 30 here, while the clock at 150 stays set.
TEST_F(Setclock, PassModeRunsDueClocksInOrderEachAtItsOwnTime) {
    t_object *x = sc({Y("kvt_sc_pass"), Y("pass")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(S("kvt_sc_pass")->thing, x);
    setclock_fdelay(x, clock_on(x, 1).clock, 30);
    setclock_fdelay(x, clock_on(x, 2).clock, 10);
    setclock_delay(x, clock_on(x, 3).clock, 20);
    setclock_fdelay(x, clock_on(x, 4).clock, 10); // same time as 2: runs after it
    setclock_fdelay(x, clock_on(x, 5).clock, 150);
    object_method_long(x, S("int"), 100, nullptr);
    EXPECT_EQ(log, (Log{{2, 10}, {4, 10}, {3, 20}, {1, 30}}));
    EXPECT_EQ(setclock_fgettime(x), 100);
    EXPECT_EQ(bang(x), std::vector<double>{100});
    // hits[4] is clock 5, due at 150, still waiting after the time moved to 100.
    EXPECT_TRUE(clock_isset_nolock(hits[4].clock));
    {
        PostCapture posts;
        // "dblclick" posts a header with the current time, then one line per waiting clock; only
        // clock 5 is left, hence two lines.
        object_method(x, S("dblclick"));
        std::vector<std::string> lines;
        for (const auto &e : posts.take()) lines.push_back(e.text);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "setclock kvt_sc_pass at 100.0000:");
        // rfind at position 0 checks that the line starts with the expected text; the rest of the
        // line is not checked.
        EXPECT_EQ(lines[1].rfind(" 0 time 150.0000 fun ", 0), 0u) << lines[1];
    }

    // Unsetting takes it off the setclock's list; so does rescheduling on
    // the scheduler.
    setclock_unset(x, hits[4].clock);
    EXPECT_FALSE(clock_isset_nolock(hits[4].clock));
    setclock_fdelay(x, hits[4].clock, 10);
    clock_fdelay(hits[4].clock, 1000);
    // Clock 5 now waits on the scheduler 1000 ms ahead, so moving this setclock to 200.5 does not
    // run it and the log keeps its four entries.
    object_method_float(x, S("float"), 200.5, nullptr);
    EXPECT_EQ(log.size(), 4u);
    // The integer getter drops the fraction of 200.5, while setclock_getftime both returns the
    // full value and writes it through its pointer.
    EXPECT_EQ(setclock_gettime(x), 200);
    double out = 0;
    EXPECT_EQ(setclock_getftime(x, &out), 200.5);
    EXPECT_EQ(out, 200.5);
    // Clock 5 is still on the scheduler, so it is unset before TearDown frees it.
    clock_unset(hits[4].clock);
}

TEST_F(Setclock, AddModeAndSetMoveTheTime) {
    t_object *a = sc({Y("kvt_sc_add"), Y("add")});
    // In add mode each number is added to the time: 10 leaves the clock due at 15 waiting, the
    // second 10 reaches 20 and runs it, logged at its own time of 15.
    setclock_fdelay(a, clock_on(a, 1).clock, 15);
    object_method_long(a, S("int"), 10, nullptr);
    EXPECT_TRUE(log.empty());
    object_method_long(a, S("int"), 10, nullptr);
    EXPECT_EQ(log, (Log{{1, 15}}));
    EXPECT_EQ(setclock_fgettime(a), 20);
    object_method_float(a, S("set"), 5, nullptr); // sets in add mode
    EXPECT_EQ(setclock_fgettime(a), 5);

    // Numbers and "set" in the ext mode: numbers are ignored, "set" adds.
    t_object *e = sc({Y("kvt_sc_ext0"), Y("ext")});
    // The number is ignored in ext mode, so the time still reads 0 when banged.
    object_method_long(e, S("int"), 10, nullptr);
    EXPECT_EQ(bang(e), std::vector<double>{0});
}

TEST_F(Setclock, MulModeAdvancesByIntervalOverFactor) {
    // Mul mode with factor 2 starts at the scheduler time and advances at half its rate: 5 ms of
    // scheduler time add 2.5, and 20 ms in all add 10.
    t_object *x = sc({Y("kvt_sc_mul"), Y("mul"), L(2)});
    const double start = setclock_fgettime(x);
    EXPECT_EQ(start, now);
    run_for(5);
    EXPECT_DOUBLE_EQ(setclock_fgettime(x), start + 2.5);
    run_for(15);
    EXPECT_DOUBLE_EQ(setclock_fgettime(x), start + 10);

    // A clock on it runs once its time passes the due time.
    setclock_fdelay(x, clock_on(x, 1).clock, 5);
    run_for(5);
    EXPECT_TRUE(log.empty());
    run_for(5);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_DOUBLE_EQ(log[0].second, start + 15);

    // A new factor and interval change the rate.
    object_method_long(x, S("int"), 1, nullptr); // factor 1, ticks at once
    const double t0 = setclock_fgettime(x);
    // With interval 10 the time may lag or lead by up to one interval, so 20 ms of running must
    // move it between about 10 and 30.
    object_method_float(x, S("ft1"), 10, nullptr);
    run_for(20);
    EXPECT_NEAR(setclock_fgettime(x) - t0, 20, 10.0001);
}

TEST_F(Setclock, ExtModeShiftsPendingClocksOnlyOnJumpsOver500Ms) {
    // The time follows setclock_exttime_set; the 1500 delay is taken from external time 0, so the
    // clock is first due at 1500.
    t_object *x = sc({Y("kvt_sc_ext"), Y("ext")});
    run_for(1);
    setclock_fdelay(x, clock_on(x, 1).clock, 1500);
    kivo::objects::setclock_exttime_set(1000); // a jump: the clock moves to 2500
    run_for(5);
    EXPECT_EQ(setclock_fgettime(x), 1000);
    EXPECT_EQ(bang(x), std::vector<double>{1000});
    // Each step is 400, under the 500 threshold, so the pending clock is not shifted again and
    // stays due at 2500; 2499 is still short of it.
    for (double t : {1400.0, 1800.0, 2200.0, 2499.0}) { // steps of 400 keep it at 2500
        kivo::objects::setclock_exttime_set(t);
        run_for(5);
        EXPECT_TRUE(log.empty()) << t;
    }
    kivo::objects::setclock_exttime_set(2500);
    run_for(5);
    EXPECT_EQ(log, (Log{{1, 2500}}));
}

TEST_F(Setclock, InterpModeMovesTowardsTheNextNumber) {
    t_object *x = sc({Y("kvt_sc_interp"), Y("interp")});
    // The test checks only that the time rises after a new number and never goes beyond it;
    // "reset" puts the time at the given value at once.
    run_for(10);
    object_method_long(x, S("int"), 1, nullptr);
    run_for(10);
    object_method_long(x, S("int"), 10, nullptr);
    const double t0 = bang(x).at(0);
    run_for(20);
    const double t1 = bang(x).at(0);
    EXPECT_GT(t1, t0);
    EXPECT_LE(t1, t0 + 10 - 1); // never past the next number
    object_method_float(x, S("reset"), 50, nullptr);
    EXPECT_EQ(bang(x), std::vector<double>{50});
}

TEST_F(Setclock, ShadowsForwardToTheMasterAndInheritTheName) {
    // A second setclock with a taken name forwards to the first: the name stays bound to the
    // first, and numbers and bangs sent to the second act on the first's time.
    t_object *first = sc({Y("kvt_sc_twin"), Y("pass")});
    t_object *second = sc({Y("kvt_sc_twin"), Y("add")});
    EXPECT_EQ(S("kvt_sc_twin")->thing, first);
    object_method_long(second, S("int"), 42, nullptr);
    EXPECT_EQ(setclock_fgettime(first), 42);
    EXPECT_EQ(bang(second), std::vector<double>{42});
    setclock_fdelay(first, clock_on(first, 1).clock, 10);

    // Freeing the first rebinds the name to the second and unsets the first's pending clock, so it
    // never runs.
    drop(first);
    EXPECT_EQ(S("kvt_sc_twin")->thing, second);
    EXPECT_FALSE(clock_isset_nolock(hits[0].clock)); // detached, never runs
    object_method_long(second, S("int"), 5, nullptr);  // now in its own add mode
    object_method_long(second, S("int"), 5, nullptr);
    // On its own again, the second runs its own add mode: two adds of 5 give 10.
    EXPECT_EQ(setclock_fgettime(second), 10);
    EXPECT_TRUE(log.empty());
    drop(second);
    EXPECT_EQ(S("kvt_sc_twin")->thing, nullptr);
}

TEST_F(Setclock, BadArgumentsAndNamesAreReported) {
    PostCapture posts;
    // With no arguments, or a number where the name goes, no object is made and "setclock: bad
    // arguments" is posted.
    EXPECT_EQ(make("setclock"), nullptr);
    EXPECT_EQ(make("setclock", {L(3)}), nullptr);

    t_object *other = sc({Y("kvt_sc_plain")});
    // The listener is reused as the non-setclock object bound to the name, so TearDown frees it
    // and bang() can still use it as the outlet's receiver.
    S("kvt_sc_taken")->thing = listener = static_cast<t_object *>(object_alloc(floats_class()));
    reinterpret_cast<Floats *>(listener)->seen = &seen;
    // An object is still made, but it only posts "kvt_sc_taken in use" and then ignores numbers
    // and outputs nothing on "bang".
    t_object *inert = sc({Y("kvt_sc_taken"), Y("pass")});
    ASSERT_NE(inert, nullptr);
    EXPECT_EQ(S("kvt_sc_taken")->thing, listener);
    object_method_long(inert, S("int"), 5, nullptr);
    EXPECT_TRUE(bang(inert).empty());
    // The name is unbound before TearDown frees the listener it points to.
    S("kvt_sc_taken")->thing = nullptr;

    // An unknown mode still makes an object, which posts "setclock: no mode sideways" and outputs
    // nothing on "bang".
    t_object *bad = sc({Y("kvt_sc_badmode"), Y("sideways")});
    EXPECT_TRUE(bang(bad).empty());
    // Asking to follow a name that is not bound to a setclock posts "kvt_sc_nothing not a
    // setclock".
    object_method(other, S("clock"), S("kvt_sc_nothing"));

    std::vector<std::string> texts;
    for (const auto &e : posts.take()) texts.push_back(e.text);
    for (const char *want : {"setclock: bad arguments", "kvt_sc_taken in use", "setclock: no mode sideways",
                             "kvt_sc_nothing not a setclock"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
}

TEST_F(Setclock, FollowsAnotherSetclockAndFallsBackToTheScheduler) {
    t_object *lead = sc({Y("kvt_sc_lead"), Y("pass")});
    t_object *x = sc({Y("kvt_sc_follow"), Y("mul"), L(1)});
    // After "clock" names the lead, the follower is driven by the lead's time changes instead of
    // the scheduler.
    object_method(x, S("clock"), S("kvt_sc_lead"));
    const double t0 = setclock_fgettime(x);
    run_for(20); // the scheduler no longer drives it
    EXPECT_EQ(setclock_fgettime(x), t0);
    object_method_long(lead, S("int"), 1, nullptr); // the tick due at once
    object_method_long(lead, S("int"), 6, nullptr); // and the next, after 5
    EXPECT_DOUBLE_EQ(setclock_fgettime(x), t0 + 10);

    // An empty name: back to the scheduler, still ticking.
    object_method(x, S("clock"), S(""));
    run_for(10);
    EXPECT_GT(setclock_fgettime(x), t0 + 10);

    // Freeing the followed setclock hands the follower back to the scheduler.
    object_method(x, S("clock"), S("kvt_sc_lead"));
    // Freeing the followed setclock must not leave the follower stopped: it is back on the
    // scheduler and its time grows again.
    drop(lead);
    const double t1 = setclock_fgettime(x);
    run_for(10);
    EXPECT_GT(setclock_fgettime(x), t1);
}

TEST_F(Setclock, NullSetclockMeansTheScheduler) {
    // With a null setclock, times and delays refer to the scheduler: the 3 ms delay runs on the
    // third 1 ms step, logged at the scheduler time.
    Hit &h = clock_on(nullptr, 1);
    EXPECT_EQ(setclock_fgettime(nullptr), now);
    setclock_fdelay(nullptr, h.clock, 3);
    run_for(2);
    EXPECT_TRUE(log.empty());
    run_for(1);
    EXPECT_EQ(log, (Log{{1, now}}));
    setclock_delay(nullptr, h.clock, 5);
    // Unsetting through a null setclock removes the clock from the scheduler.
    setclock_unset(nullptr, h.clock);
    EXPECT_FALSE(clock_isset_nolock(h.clock));
}

// A clock that sets itself again from its own callback, `delay` later,
// while it has runs left: a pass that never ended would use them all.
struct Again {
    // Made by the test itself, so it is not in `hits` and the test frees it.
    t_clock *clock = nullptr;
    t_object *base = nullptr;
    double delay = 0;
    // Runs still allowed; each callback uses one and sets the clock again only while some remain.
    int left = 0;
    std::vector<double> *times = nullptr;
};

// Logs the setclock's time, then sets the clock `delay` after that time on the same setclock,
// while runs remain.
void again(Again *a) {
    a->times->push_back(setclock_fgettime(a->base));
    if (--a->left > 0) setclock_fdelay(a->base, a->clock, a->delay);
}

TEST_F(Setclock, AClockSetAgainForNoLaterTimeRunsAtTheNextPass) {
    t_object *x = sc({Y("kvt_sc_again"), Y("pass")});
    ASSERT_NE(x, nullptr);
    std::vector<double> zero_times, chain_times;
    // Both start with 100 runs, so a pass that kept running a zero-delay clock would use them all
    // up in one number.
    Again zero{nullptr, x, 0, 100, &zero_times};
    Again chain{nullptr, x, 5, 100, &chain_times};
    zero.clock = clock_new(&zero, kivo::test::as_method(again));
    chain.clock = clock_new(&chain, kivo::test::as_method(again));
    setclock_fdelay(x, zero.clock, 10);
    setclock_fdelay(x, chain.clock, 5);
    Hit &other = clock_on(x, 1);
    setclock_fdelay(x, other.clock, 10);

    object_method_long(x, S("int"), 30, nullptr);
    // Set again for the same time during the pass, the zero clock waits for the next pass instead
    // of running again in this one.
    EXPECT_EQ(zero_times, std::vector<double>{10}) << "once a pass, not 100 times";
    EXPECT_EQ(log, (Log{{1, 10}})) << "clocks due with it still run";
    // A later time within the pass still runs in it, in order.
    EXPECT_EQ(chain_times, (std::vector<double>{5, 10, 15, 20, 25, 30}));
    object_method_long(x, S("int"), 30, nullptr);
    object_method_long(x, S("int"), 31, nullptr);
    // Each of the two later numbers runs the zero clock once more, and each run reads 10, the time
    // it was due.
    EXPECT_EQ(zero_times, (std::vector<double>{10, 10, 10}));
    // 97 runs remain, so the clock is still set and must be freed here.
    EXPECT_TRUE(clock_isset_nolock(zero.clock));
    clock_free(zero.clock);
    clock_free(chain.clock);
}

// A clock an object made and never freed, waiting on a setclock: freeing
// the object takes it off, also while a pass is running.
TEST_F(Setclock, AFreedObjectsClocksOnASetclockNeverRun) {
    t_object *x = sc({Y("kvt_sc_purge"), Y("pass")});
    ASSERT_NE(x, nullptr);
    // Static, because the callbacks are captureless lambdas turned into plain functions with `+`
    // and cannot capture locals; `to_free` is static for the same reason.
    static std::vector<std::string> ran;
    ran.clear();
    auto *waiting = static_cast<t_object *>(object_alloc(floats_class()));
    auto *in_pass = static_cast<t_object *>(object_alloc(floats_class()));
    auto note = kivo::test::as_method(+[](t_object *) { ran.push_back("freed owner's clock"); });
    t_clock *c1 = clock_new(waiting, note);
    t_clock *c2 = clock_new(in_pass, note);
    // c1's owner is freed before the pass, c2's owner by `killer` during it at time 11, before
    // c2's time of 12; neither callback may run.
    setclock_fdelay(x, c1, 20);
    setclock_fdelay(x, c2, 12);
    Hit &freer = clock_on(x, 1);
    static t_object *to_free;
    to_free = in_pass;
    t_clock *killer = clock_new(nullptr, kivo::test::as_method(+[](void *) {
                                    object_free(to_free);
                                    ran.push_back("freed");
                                }));
    setclock_fdelay(x, killer, 11);
    setclock_fdelay(x, freer.clock, 15);
    object_free(waiting);
    object_method_long(x, S("int"), 100, nullptr);
    EXPECT_EQ(ran, std::vector<std::string>{"freed"});
    // The unrelated clock at 15 still runs after the owner was freed mid-pass.
    EXPECT_EQ(log, (Log{{1, 15}}));
    EXPECT_FALSE(clock_isset_nolock(c1));
    // Both clocks were taken off the setclock when their owners were freed, but the clocks
    // themselves still need freeing.
    EXPECT_FALSE(clock_isset_nolock(c2));
    clock_free(c1);
    clock_free(c2);
    clock_free(killer);
}

// ---- named tables

struct Client {
    // The object header comes first, so an object made from client_class can be used as a Client
    // pointer.
    t_object ob;
    std::vector<std::string> *notes;
};


// Builds the class once; its "notify" method records only the message name, which is how the test
// sees that table_dirty notified attached objects.
t_class *client_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_tableclient", nullptr, nullptr, sizeof(Client), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(+[](Client *x, t_symbol *, t_symbol *msg, void *, void *) {
                            x->notes->push_back(msg->name);
                        }),
                        "notify", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

TEST(Tables, GetAndDirtyReachOnlyTableData) {
    long values[] = {5, 6, 7, 8};
    long *data = values;
    auto *t = static_cast<TableData *>(object_alloc(tabledata_class()));
    // The table data holds a pointer to the pointer to its values, the handle table_get hands
    // back.
    t->handle = &data;
    t->size = 4;
    std::vector<std::string> notes;
    auto *client = static_cast<Client *>(object_alloc(client_class()));
    client->notes = &notes;
    // Registering the client as attached to the table is what makes table_dirty reach it with
    // "modified".
    object_attach_byptr_register(client, t, S("nobox"));
    S("kvt_table")->thing = &t->ob;

    long **h = nullptr;
    long size = 0;
    // table_get returns 0 and writes the handle and size only when the name is bound to a table
    // data object.
    ASSERT_EQ(table_get(S("kvt_table"), &h, &size), 0);
    ASSERT_EQ(size, 4);
    EXPECT_EQ((std::vector<long>((*h), (*h) + size)), (std::vector<long>{5, 6, 7, 8}));
    EXPECT_EQ(table_dirty(S("kvt_table")), 0);
    EXPECT_EQ(notes, std::vector<std::string>{"modified"});

    // Anything else: -1, the out values untouched.
    auto *other = static_cast<t_object *>(object_alloc(client_class()));
    S("kvt_nottable")->thing = other;
    // An arbitrary non-null value, checked below to show the failing calls left it alone.
    long **h2 = reinterpret_cast<long **>(&values);
    long size2 = 99;
    // A non-table object, an unbound name and a null name all give -1 from both calls, and no
    // notification.
    for (t_symbol *name : {S("kvt_nottable"), S("kvt_unbound_table"), static_cast<t_symbol *>(nullptr)}) {
        EXPECT_EQ(table_get(name, &h2, &size2), -1);
        EXPECT_EQ(table_dirty(name), -1);
    }
    EXPECT_EQ(h2, reinterpret_cast<long **>(&values));
    EXPECT_EQ(size2, 99);
    EXPECT_EQ(notes.size(), 1u);

    // Names are unbound before the objects they point to are freed, and the client is detached
    // before the table goes.
    S("kvt_table")->thing = nullptr;
    S("kvt_nottable")->thing = nullptr;
    object_detach_byptr(client, t);
    object_free(other);
    object_free(client);
    object_free(t);
}

} // namespace
