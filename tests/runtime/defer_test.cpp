// Deferred calls, scheduled calls, schedule queues, spawns, and the
// alerts that other threads hand to the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/core_pump.h"
#include "kivo/kivo.h"
#include "runtime/qelem_internal.h"
#include "support/kivo_test.h"
#include "support/virtual_time.h"

namespace {

using kivo::test::mainpump_drain;
using kivo::test::mainpump_service;
using kivo::test::L;
using kivo::test::Y;

// One call as the deferred function saw it.
struct Call {
    // The object handed to defer or schedule as the call's target, copied as given, so it may be
    // null.
    void *target;
    t_symbol *s;
    std::vector<t_atom_long> longs;
    // Taken from systhread_ismainthread while the call runs; tests that queue from another thread
    // check this to prove the call arrived on the main thread.
    bool on_main;
    void *context_object; // the current event context's object, if any
};

// Every call that record saw, in the order they ran; both fixtures clear it at set-up and
// tear-down so each test starts from an empty list.
std::vector<Call> g_deferredCalls;

// The deferred function most tests pass: it copies each atom as a long at call time. Comparing
// these copies later shows whether the queue copied the caller's atoms or kept pointers to them.
void record(void *target, t_symbol *s, short argc, t_atom *argv) {
    Call c{target, s, {}, systhread_ismainthread() != 0, nullptr};
    for (short i = 0; i < argc; ++i) c.longs.push_back(atom_getlong(argv + i));
    // Only filled when an event context is current; its data2 is stored so a test can check which
    // object the queue named while running the call.
    if (t_eventcontext *ec = eventcontext_get()) c.context_object = ec->data2;
    g_deferredCalls.push_back(c);
}

// A target the tests can free: a registered nobox class of bare objects.
t_class *target_class() {
    // Built and registered in the nobox namespace on the first call only; every later call returns
    // the same class pointer.
    static t_class *c = [] {
        t_class *k = class_new("defer_test_target", nullptr, nullptr,
                               static_cast<long>(sizeof(t_object)), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Each test frees these with object_free, which also removes the calls still queued for them.
t_object *target_new() { return static_cast<t_object *>(object_alloc(target_class())); }

// Runs fn on another thread and waits for it.
template <typename F>
void on_thread(F fn) {
    // Joining before returning means whatever the thread queued is already waiting when on_thread
    // returns, and lambdas that capture locals by reference stay valid.
    std::thread t(fn);
    t.join();
}

// Drains the main pump before and after each test and compares the count of live defer records, so
// a test that leaves a record behind fails in tear-down.
class DeferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs anything left by an earlier test first, so its calls never land in this test's
        // list.
        ASSERT_TRUE(mainpump_drain(1000));
        g_deferredCalls.clear();
        live_ = kivo::queue::defer_liverecords();
    }
    void TearDown() override {
        EXPECT_TRUE(mainpump_drain(1000));
        EXPECT_EQ(kivo::queue::defer_liverecords(), live_) << "every record was freed";
        g_deferredCalls.clear();
    }
    long live_ = 0;
};

TEST_F(DeferTest, OnTheMainThreadRunsAtOnce) {
    t_atom av[2] = {L(1), L(2)};
    // On the main thread defer calls the function before returning and gives back null, since no
    // record is kept.
    EXPECT_EQ(defer(nullptr, &record, gensym("now"), 2, av), nullptr);
    ASSERT_EQ(g_deferredCalls.size(), 1u);
    EXPECT_EQ(g_deferredCalls[0].s, gensym("now"));
    EXPECT_EQ(g_deferredCalls[0].longs, (std::vector<t_atom_long>{1, 2}));
    EXPECT_EQ(defer_medium(nullptr, &record, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(g_deferredCalls.size(), 2u);
}

TEST_F(DeferTest, FromAnotherThreadRunsLaterOnTheMainThreadWithACopy) {
    t_object *x = target_new();
    void *rec = nullptr;
    on_thread([&] {
        t_atom av[3] = {L(7), L(8), L(9)};
        // From another thread defer queues a record and returns it instead of calling.
        rec = defer(x, &record, gensym("later"), 3, av);
        av[0] = L(-1); // the caller's atoms may change at once
    });
    EXPECT_NE(rec, nullptr);
    EXPECT_TRUE(g_deferredCalls.empty());
    // One pass of the main queue runs the call waiting from the other thread.
    mainpump_service();
    ASSERT_EQ(g_deferredCalls.size(), 1u);
    EXPECT_TRUE(g_deferredCalls[0].on_main);
    EXPECT_EQ(g_deferredCalls[0].target, x);
    EXPECT_EQ(g_deferredCalls[0].longs, (std::vector<t_atom_long>{7, 8, 9}));
    EXPECT_EQ(g_deferredCalls[0].context_object, x) << "the queue context names the target";
    object_free(x);
}

// defer_low queues even on the main thread, and defer_front puts its call at the head, so the pass
// runs 3, then 1, then 2.
TEST_F(DeferTest, LowAlwaysQueuesAndFrontGoesFirst) {
    t_atom a = L(1), b = L(2), c = L(3);
    EXPECT_NE(defer_low(nullptr, &record, nullptr, 1, &a), nullptr);
    EXPECT_NE(defer_low(nullptr, &record, nullptr, 1, &b), nullptr);
    EXPECT_NE(defer_front(nullptr, &record, nullptr, 1, &c), nullptr);
    EXPECT_TRUE(g_deferredCalls.empty());
    mainpump_service();
    ASSERT_EQ(g_deferredCalls.size(), 3u);
    EXPECT_EQ(g_deferredCalls[0].longs[0], 3);
    EXPECT_EQ(g_deferredCalls[1].longs[0], 1);
    EXPECT_EQ(g_deferredCalls[2].longs[0], 2);
}

TEST_F(DeferTest, TargetFreedBeforeThePassIsNeverCalled) {
    t_object *keep = target_new();
    t_object *gone = target_new();
    defer_low(gone, &record, nullptr, 0, nullptr);
    defer_front(gone, &record, gensym("front"), 0, nullptr);
    defer_low(keep, &record, nullptr, 0, nullptr);
    // Three records are live until gone is freed; its two are then removed, leaving only keep's.
    EXPECT_EQ(kivo::queue::defer_liverecords(), live_ + 3);
    object_free(gone); // purges its queued calls and frees their records
    EXPECT_EQ(kivo::queue::defer_liverecords(), live_ + 1);
    mainpump_service();
    ASSERT_EQ(g_deferredCalls.size(), 1u);
    EXPECT_EQ(g_deferredCalls[0].target, keep);
    object_free(keep);
}

// Calls whose symbol is idlepriority survive sched_purgeqelems on their target, while the call
// marked owned is removed, so the pass runs two calls and both carry idlepriority.
TEST_F(DeferTest, PurgeSparesIdlePriorityCalls) {
    t_object *x = target_new();
    t_symbol *idle = gensym("idlepriority");
    defer_low(x, &record, idle, 0, nullptr);
    defer_front(x, &record, idle, 0, nullptr);
    defer_low(x, &record, gensym("owned"), 0, nullptr);
    sched_purgeqelems(x);
    mainpump_service();
    ASSERT_EQ(g_deferredCalls.size(), 2u) << "idle-priority calls have no owner to purge them";
    EXPECT_EQ(g_deferredCalls[0].s, idle);
    EXPECT_EQ(g_deferredCalls[1].s, idle);
    object_free(x);
}

TEST_F(DeferTest, DeadTargetOrMissingFunctionIsDropped) {
    t_object dead{};  // magic 0: what a freed object looks like
    defer_low(&dead, &record, nullptr, 0, nullptr);
    // A null function is dropped as well; tear-down still checks that both records were freed.
    defer_low(nullptr, nullptr, nullptr, 0, nullptr);
    mainpump_service();
    EXPECT_TRUE(g_deferredCalls.empty());
}

// defer_sys_low uses the separate system queue: sched_dequeue leaves it waiting, and only
// sysqelem_dequeue runs it.
TEST_F(DeferTest, SysLowRunsInTheSystemQueue) {
    t_atom a = L(5);
    void *rec = defer_sys_low(nullptr, &record, gensym("sys"), 1, &a);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(kivo::queue::sysqelem_queuedcount(), 1);
    sched_dequeue();
    EXPECT_TRUE(g_deferredCalls.empty()) << "not in the qelem queue";
    sysqelem_dequeue();
    ASSERT_EQ(g_deferredCalls.size(), 1u);
    EXPECT_EQ(g_deferredCalls[0].longs, (std::vector<t_atom_long>{5}));
}

// ---- scheduled calls, on virtual time

class ScheduleTest : public DeferTest {
protected:
    // Adds baselines for schedule and spawn records on top of the defer check.
    void SetUp() override {
        DeferTest::SetUp();
        schedules_ = kivo::queue::schedule_liverecords();
        spawns_ = kivo::queue::spawn_liverecords();
    }
    void TearDown() override {
        DeferTest::TearDown();
        EXPECT_EQ(kivo::queue::schedule_liverecords(), schedules_);
        EXPECT_EQ(kivo::queue::spawn_liverecords(), spawns_);
    }
    // Virtual time: scheduled calls fire only when the test advances the clock and polls.
    kivo::test::VirtualTime vt;
    long schedules_ = 0, spawns_ = 0;
};

TEST_F(ScheduleTest, DelayRunsAfterTheDelayAndFreesItsRecord) {
    t_object *x = target_new();
    t_atom av[2] = {L(4), L(2)};
    void *rec = schedule_delay(x, &record, 100, gensym("tick"), 2, av);
    ASSERT_NE(rec, nullptr);
    av[0] = L(0);
    EXPECT_EQ(kivo::queue::schedule_liverecords(), schedules_ + 1);
    // At 99 the call is not due; at 100 it runs once and its record is freed, and a further 100
    // shows it does not repeat.
    vt.advance(99);
    vt.poll();
    EXPECT_TRUE(g_deferredCalls.empty());
    vt.advance(1);
    vt.poll();
    ASSERT_EQ(g_deferredCalls.size(), 1u);
    EXPECT_EQ(g_deferredCalls[0].target, x);
    EXPECT_EQ(g_deferredCalls[0].s, gensym("tick"));
    EXPECT_EQ(g_deferredCalls[0].longs, (std::vector<t_atom_long>{4, 2}));
    EXPECT_EQ(kivo::queue::schedule_liverecords(), schedules_);
    vt.advance(100);
    vt.poll();
    EXPECT_EQ(g_deferredCalls.size(), 1u);
    object_free(x);
}

TEST_F(ScheduleTest, FreeingTheTargetCancels) {
    t_object *x = target_new();
    t_object *y = target_new();
    schedule_delay(x, &record, 100, nullptr, 0, nullptr);
    schedule_fdefer(x, &record, nullptr, 0, nullptr, 50.0);
    schedule_delay(y, &record, 100, nullptr, 0, nullptr);
    // Freeing x removes both its delayed and its fractional deferred record; only y's call is left
    // to run.
    object_free(x);
    EXPECT_EQ(kivo::queue::schedule_liverecords(), schedules_ + 1) << "x's records went with it";
    vt.advance(200);
    vt.poll();
    ASSERT_EQ(g_deferredCalls.size(), 1u);
    EXPECT_EQ(g_deferredCalls[0].target, y);
    object_free(y);
}

// Due times relative to now are: a at -50, c at 2.5, b at 10.5, d at 20. Polling at 0 runs a; at 2
// nothing; at 2.5 c; at 10.5 b; at 20 d, so they run by due time, not in the order they were set.
TEST_F(ScheduleTest, AbsoluteAndFractionalTimes) {
    double now = 0;
    clock_getftime(&now);
    t_atom a = L(1), b = L(2), c = L(3), d = L(4);
    schedule(nullptr, &record, static_cast<long>(now) - 50, nullptr, 1, &a); // already past
    schedulef(nullptr, &record, nullptr, 1, &b, now + 10.5);
    schedule_fdelay(nullptr, &record, nullptr, 1, &c, 2.5);
    schedule(nullptr, &record, static_cast<long>(now) + 20, nullptr, 1, &d);
    vt.poll();
    ASSERT_EQ(g_deferredCalls.size(), 1u) << "a past time runs at the next poll";
    vt.advance(2);
    vt.poll();
    EXPECT_EQ(g_deferredCalls.size(), 1u);
    vt.advance(0.5);
    vt.poll();
    vt.advance(8);
    vt.poll();
    EXPECT_EQ(g_deferredCalls.size(), 3u);
    vt.advance(9.5);
    vt.poll();
    ASSERT_EQ(g_deferredCalls.size(), 4u);
    std::vector<t_atom_long> order;
    for (auto &call : g_deferredCalls) order.push_back(call.longs[0]);
    EXPECT_EQ(order, (std::vector<t_atom_long>{1, 3, 2, 4}));
}

// schedule_defer polled off the main thread hands its call to the main queue, so it runs only at
// the next pump pass.
TEST_F(ScheduleTest, DeferVariantRunsOnTheMainThread) {
    schedule_defer(nullptr, &record, 10, gensym("d"), 0, nullptr);
    vt.advance(10);
    // Polled on another thread, as the timer thread polls in overdrive.
    on_thread([] {
        double t = systimer_gettime();
        // Polls at the current virtual time, when the call is already due.
        sched_takepoll(0, &t);
    });
    EXPECT_TRUE(g_deferredCalls.empty()) << "handed to the main thread";
    mainpump_service();
    ASSERT_EQ(g_deferredCalls.size(), 1u);
    EXPECT_TRUE(g_deferredCalls[0].on_main);
    // Polled on the main thread it runs within the poll.
    schedule_defer(nullptr, &record, 10, gensym("d"), 0, nullptr);
    vt.advance(10);
    vt.poll();
    EXPECT_EQ(g_deferredCalls.size(), 2u);
}

// ---- schedule queues

std::vector<void *> g_delivered;
// Records each value in delivery order.
void deliver(t_object *, void *value) { g_delivered.push_back(value); }

// Gives distinct, non-null, 8-byte-aligned pointer values: ptr(0) is 8 and ptr(99) is 800.
void *ptr(int i) { return reinterpret_cast<void *>(static_cast<intptr_t>(i) * 8 + 8); }

// The queue holds 32 values: the 33rd push returns -1 and is lost, and a single poll delivers all
// 32 in push order.
TEST_F(ScheduleTest, QueueDeliversThirtyTwoInOrderAndRefusesMore) {
    g_delivered.clear();
    t_object *x = target_new();
    void *q = schedule_queue_new(x, &deliver);
    ASSERT_NE(q, nullptr);
    std::vector<void *> want;
    on_thread([&] { // one producer thread
        for (int i = 0; i < 32; ++i) {
            want.push_back(ptr(i));
            EXPECT_EQ(schedule_queue(q, ptr(i)), 0);
        }
        EXPECT_EQ(schedule_queue(q, ptr(99)), -1) << "the ring is full";
    });
    EXPECT_TRUE(g_delivered.empty());
    vt.poll();
    EXPECT_EQ(g_delivered, want) << "one run, in push order, without the refused one";
    // Pushing from the main thread also works; these two are still waiting when the queue is
    // freed.
    EXPECT_EQ(schedule_queue(q, ptr(40)), 0);
    EXPECT_EQ(schedule_queue(q, ptr(41)), 0);
    schedule_queue_free(q); // delivers what is still queued
    want.push_back(ptr(40));
    want.push_back(ptr(41));
    EXPECT_EQ(g_delivered, want);
    // After the free nothing more arrives at later polls.
    vt.poll();
    EXPECT_EQ(g_delivered.size(), want.size());
    object_free(x);
    g_delivered.clear();
}

// ---- spawns

struct SpawnScript {
    std::vector<long> results; // returned in turn
    size_t runs = 0;
    std::vector<double> run_times;
    std::vector<size_t> calls_before; // deferred calls already made at each run
    int done_calls = 0;
    void *done_spawn = nullptr;
    std::vector<t_atom_long> done_longs;
};
// Read by the spawn callbacks; each test points it at its own local script and sets it back to
// null at the end.
SpawnScript *g_script = nullptr;

// Logs the virtual time and how many deferred calls had already run, then returns the next
// scripted result; the script needs one result per run.
long spawn_step(void *, t_symbol *, short, t_atom *) {
    g_script->run_times.push_back(systimer_gettime());
    g_script->calls_before.push_back(g_deferredCalls.size());
    return g_script->results[g_script->runs++];
}

// Counts calls to the done function and keeps the spawn pointer and atoms it was given.
void spawn_done(void *spawn, t_symbol *, short argc, t_atom *argv) {
    ++g_script->done_calls;
    g_script->done_spawn = spawn;
    for (short i = 0; i < argc; ++i) g_script->done_longs.push_back(atom_getlong(argv + i));
}

// Results 0, 0, 5, -1: a 0 requeues the spawn at once, so each pump pass runs one step; 5 waits
// five units, so advancing 4 is not enough and one more is; -1 ends it and calls done once with
// the original atoms 6 and 7.
TEST_F(ScheduleTest, SpawnRepeatsUntilItAsksToStop) {
    SpawnScript script{{0, 0, 5, -1}};
    g_script = &script;
    t_atom av[2] = {L(6), L(7)};
    void *sp = spawn_new(nullptr, &spawn_step, &spawn_done, gensym("sp"), 2, av, 0);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(script.runs, 0u);
    mainpump_service();
    mainpump_service();
    mainpump_service();
    EXPECT_EQ(script.runs, 3u) << "results of 0 come back through the queue at once";
    mainpump_service();
    EXPECT_EQ(script.runs, 3u);
    vt.advance(4);
    vt.poll();
    mainpump_service();
    EXPECT_EQ(script.runs, 3u);
    vt.advance(1);
    vt.poll();
    mainpump_service();
    EXPECT_EQ(script.runs, 4u);
    EXPECT_DOUBLE_EQ(script.run_times[3] - script.run_times[2], 5.0);
    EXPECT_EQ(script.done_calls, 1);
    EXPECT_EQ(script.done_spawn, sp);
    EXPECT_EQ(script.done_longs, (std::vector<t_atom_long>{6, 7}));
    g_script = nullptr;
}

TEST_F(ScheduleTest, SpawnKilledOrWithDeadTargetEnds) {
    SpawnScript script{{0, 0, 0}};
    g_script = &script;
    void *sp = spawn_new(nullptr, &spawn_step, &spawn_done, nullptr, 0, nullptr, 0);
    mainpump_service();
    // Killed after its first run: it never runs again and done is still called once; killing null
    // does nothing.
    spawn_kill(sp);
    mainpump_service();
    EXPECT_EQ(script.runs, 1u);
    EXPECT_EQ(script.done_calls, 1);
    spawn_kill(nullptr);

    // A spawn with a dead target or a null function never runs a step, yet each still calls done,
    // taking the count from 1 to 3.
    t_object dead{};
    spawn_new(&dead, &spawn_step, &spawn_done, nullptr, 0, nullptr, 0);
    spawn_new(nullptr, nullptr, &spawn_done, nullptr, 0, nullptr, 0);
    mainpump_service();
    EXPECT_EQ(script.runs, 1u);
    EXPECT_EQ(script.done_calls, 3);
    g_script = nullptr;
}

TEST_F(ScheduleTest, FrontSpawnGoesToTheHead) {
    SpawnScript script{{-1}};
    g_script = &script;
    defer_low(nullptr, &record, nullptr, 0, nullptr);
    // A last argument of 1 puts the spawn at the queue head; its -1 ends it after one run, and it
    // has no done function.
    spawn_new(nullptr, &spawn_step, nullptr, nullptr, 0, nullptr, 1);
    mainpump_service();
    ASSERT_EQ(g_deferredCalls.size(), 1u);
    EXPECT_EQ(script.calls_before, (std::vector<size_t>{0})) << "ran before the waiting call";
    g_script = nullptr;
}

// The system queue has no owners, yet a call waiting there must not reach a
// freed target either: the target's purge takes it off.
TEST_F(DeferTest, SysLowCallOfAFreedTargetIsPurged) {
    t_object *gone = target_new();
    t_object *keep = target_new();
    defer_sys_low(gone, &record, nullptr, 0, nullptr);
    defer_sys_low(keep, &record, nullptr, 0, nullptr);
    // Both calls wait in the system queue; freeing gone takes its call and record off before any
    // dequeue.
    EXPECT_EQ(kivo::queue::sysqelem_queuedcount(), 2);
    object_free(gone);
    EXPECT_EQ(kivo::queue::sysqelem_queuedcount(), 1);
    EXPECT_EQ(kivo::queue::defer_liverecords(), live_ + 1);
    sysqelem_dequeue();
    ASSERT_EQ(g_deferredCalls.size(), 1u);
    EXPECT_EQ(g_deferredCalls[0].target, keep);
    object_free(keep);
}

// ---- alerts

TEST_F(DeferTest, OuchstringShowsOnTheMainThread) {
    // Captures what is posted so the test can read back each alert's text.
    kivo::test::PostCapture cap;
    ouchstring("Not enough memory to open %s", "song.kvp");
    EXPECT_EQ(cap.texts(1), (std::vector<std::string>{"Not enough memory to open song.kvp"}));

    std::string longtext(400, 'x');
    ouchstring("%s", longtext.c_str());
    auto shown = cap.texts(1);
    ASSERT_EQ(shown.size(), 1u);
    // A 400-character text comes out as 255 characters.
    EXPECT_EQ(shown[0].size(), 255u) << "formatted into 256 characters";

    // From another thread: kept, shown by the main thread; a second one
    // while the first waits is dropped.
    on_thread([] {
        ouchstring("Message stack overflow");
        ouchstring("dropped");
    });
    EXPECT_TRUE(cap.texts(1).empty());
    mainpump_service();
    EXPECT_EQ(cap.texts(1), (std::vector<std::string>{"Message stack overflow"}));
    // Once the waiting alert has been shown, a new one from another thread is kept and shown
    // again.
    on_thread([] { ouchstring("next"); });
    mainpump_service();
    EXPECT_EQ(cap.texts(1), (std::vector<std::string>{"next"}));
    // sysabout_post leaves the capture empty.
    sysabout_post("starting %d", 1);
    EXPECT_TRUE(cap.take().empty());
}

} // namespace
