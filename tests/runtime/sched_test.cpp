// Clocks, schedulers, the poll, scheduler control and the MIDI hand-over,
// on virtual time and polled from the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "app/mainthread_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/kivo.h"
#include "objects/objects_internal.h"
#include "objects/through.h"
#include "runtime/qelem_internal.h"
#include "runtime/sched_internal.h"
#include "support/kivo_test.h"
#include "support/virtual_time.h"

namespace unit_runtime_sched_test {

namespace {

using kivo::test::PostCapture;
using kivo::test::VirtualTime;

using kivo::test::as_method;

// What one clock's callbacks saw: the scheduler time at each run.
struct Runs {
    // Scheduler time seen by each run of the callback, in run order.
    std::vector<double> times;
    std::vector<int> order; // ids, for tests of several clocks
    t_clock *clock = nullptr;
    int id = 0;
    int again = 0;          // runs left in which the callback sets the clock with delay 0
    // When set, every run appends this clock's id, giving the order in which several clocks ran.
    std::vector<int> *shared = nullptr;
};

// Clock callback. Inside a poll, kivo_clock_gettime gives the clock's logical time. While again is
// positive, it sets its own clock with delay 0, which counts from that logical time, so the clock
// is due again in the same poll.
void record(Runs *r) {
    r->times.push_back(kivo_clock_gettime());
    if (r->shared) r->shared->push_back(r->id);
    if (r->again > 0) {
        --r->again;
        clock_delay(r->clock, 0);
    }
}

// Without a scheduler the clock belongs to the global one, whose list global_pending counts.
t_clock *new_clock(Runs *r, t_scheduler *s = nullptr) {
    r->clock = clock_new_withscheduler(r, as_method(record), s);
    return r->clock;
}

// Walks the next links from head; an empty list (null head) gives 0.
long list_length(t_clock *head) {
    long n = 0;
    for (t_clock *c = head; c; c = c->next) ++n;
    return n;
}

// Counts the global scheduler's set clocks under its clock mutex, so the count is taken while no
// one else holds that mutex to change the list.
long global_pending() {
    t_scheduler *g = scheduler_getglobal();
    systhread_mutex_lock(g->clockmutex);
    long n = list_length(g->clocks);
    systhread_mutex_unlock(g->clockmutex);
    return n;
}

// take() empties the capture, so a later call sees only posts made since this one.
bool posted(PostCapture &capture, const std::string &text) {
    for (const auto &e : capture.take())
        if (e.text == text) return true;
    return false;
}

// SetUp checks that no clocks are left set and that no private scheduler is unchained. TearDown
// clears overdrive, restarts a stopped scheduler and drops the global scheduler, so each test
// starts from the same state.
class SchedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(global_pending(), 0) << "an earlier test left clocks set";
        ASSERT_EQ(scheduler_any_threads_possible(), 0);
    }
    void TearDown() override {
        g_kivo_preempt = 0;
        sched_restart();
        kivo::sched::scheduler_dropglobal();
    }
    // Virtual time starts at 1000 ms, and the times expected below count from it.
    VirtualTime vt{1000.0};
};

// ---- the poll

TEST_F(SchedTest, PollRunsAtMostTheThrottleOfClocks) {
    // 25 clocks are due at 1005. The poll runs at most 20 clocks, the default throttle, so the
    // first poll runs 20 and the second runs the remaining 5.
    std::vector<Runs> runs(25);
    for (auto &r : runs) clock_fdelay(new_clock(&r), 5.0);
    vt.advance(10);
    auto ran = [&] {
        return std::count_if(runs.begin(), runs.end(), [](const Runs &r) { return !r.times.empty(); });
    };
    vt.poll();
    EXPECT_EQ(ran(), 20);
    vt.poll();
    EXPECT_EQ(ran(), 25);
    for (auto &r : runs) clock_free(r.clock);
}

// With again = 100 the clock is due again after every run, so only the throttle ends the poll: 20
// runs, the clock still set, then 20 more on the next poll.
TEST_F(SchedTest, ClockSetAgainInItsCallbackRunsUpToTheThrottleInOnePoll) {
    Runs r;
    r.again = 100;
    clock_delay(new_clock(&r), 0);
    vt.poll();
    ASSERT_EQ(r.times.size(), 20u);
    // Each run counts from the logical time of the one before: no drift.
    for (double t : r.times) EXPECT_EQ(t, 1000.0);
    EXPECT_TRUE(clock_isset_nolock(r.clock));
    vt.poll();
    EXPECT_EQ(r.times.size(), 40u);
    clock_free(r.clock);
}

TEST_F(SchedTest, LateClockRunsAtItsLogicalTimeWithinTheSlop) {
    // With the default slop of 25 ms, a clock that is less than 25 ms late runs at its logical
    // time. At 25 ms or later it runs at the poll time. For example, late 24.9 runs at poll −
    // 24.9, while late 25 runs at poll.
    struct Case {
        double late;
        double expected_offset; // from the poll time
    } const cases[] = {{0, 0}, {10, -10}, {24.9, -24.9}, {25, 0}, {30, 0}, {2000, 0}};
    for (const Case &k : cases) {
        Runs r;
        // The clock is due at poll − late, and time is then advanced by 100 ms to exactly the poll
        // time.
        const double poll = vt.now_ms() + 100;
        clock_fset(new_clock(&r), poll - k.late);
        vt.advance(100);
        vt.poll();
        ASSERT_EQ(r.times.size(), 1u) << "late " << k.late;
        EXPECT_DOUBLE_EQ(r.times[0], poll + k.expected_offset) << "late " << k.late;
        clock_free(r.clock);
    }
}

// sched_setpollthrottle returns the previous throttle and also stores it through its pointer; -1
// only reads. sched_setslop writes the previous slop into its pointer: -1 reads 25, setting 40
// gives back 25, and setting 25 again gives back 40.
TEST_F(SchedTest, SlopAndThrottleAreReadWithoutChangeByMinusOne) {
    long old = 0;
    EXPECT_EQ(sched_setpollthrottle(-1, &old), 20);
    EXPECT_EQ(old, 20);
    EXPECT_EQ(sched_setpollthrottle(5, &old), 20);
    EXPECT_EQ(sched_setpollthrottle(-1, nullptr), 5);
    // Both values are restored to their defaults, 20 and 25, which the other tests' counts and
    // lateness cases rely on.
    sched_setpollthrottle(20, nullptr);

    double slop = 0;
    sched_setslop(&slop, -1);
    EXPECT_EQ(slop, 25.0);
    sched_setslop(&slop, 40.0);
    EXPECT_EQ(slop, 25.0);
    sched_setslop(&slop, 25.0);
    EXPECT_EQ(slop, 40.0);
}

TEST_F(SchedTest, ClocksWithEqualTimesRunInTheOrderTheyWereSet) {
    std::vector<int> order;
    std::vector<Runs> runs(5);
    const int set_order[] = {3, 1, 4, 0, 2};
    for (int i = 0; i < 5; ++i) {
        runs[i].id = i;
        runs[i].shared = &order;
        new_clock(&runs[i]);
    }
    // All five clocks are due at 1010 and are set in the order 3, 1, 4, 0, 2; re-setting 3 gives
    // the run order 1, 4, 0, 2, 3.
    for (int i : set_order) clock_fset(runs[i].clock, 1010);
    // Setting a set clock moves it to the end of its equals.
    clock_fset(runs[3].clock, 1010);
    vt.advance(10);
    vt.poll();
    EXPECT_EQ(order, (std::vector<int>{1, 4, 0, 2, 3}));
    for (auto &r : runs) clock_free(r.clock);
}

TEST_F(SchedTest, DelaysCountFromTheSchedulerTimeAndNegativeCountsAsZero) {
    Runs r;
    new_clock(&r);
    // A negative delay counts as 0: the logical time is the current 1000.
    clock_delay(r.clock, -5);
    EXPECT_EQ(r.clock->logicaltime, 1000.0);
    // Logical time is 1000 + 10 and the fire time adds the offset of 3, giving 1013. At 1011 the
    // clock is not due; at 1013 it runs, and its callback sees 1010.
    clock_fdelay2(r.clock, 10, 3);
    EXPECT_EQ(r.clock->logicaltime, 1010.0);
    EXPECT_EQ(r.clock->firetime, 1013.0);
    vt.advance(11);
    vt.poll();
    EXPECT_TRUE(r.times.empty()) << "due by its fire time, not its logical time";
    vt.advance(2);
    vt.poll();
    ASSERT_EQ(r.times.size(), 1u);
    EXPECT_EQ(r.times[0], 1010.0);
    clock_free(r.clock);
}

TEST_F(SchedTest, UnsetTakesAClockOutAndUnsettingAnUnsetClockDoesNothing) {
    Runs a, b;
    clock_fset(new_clock(&a), 1005);
    clock_fset(new_clock(&b), 1005);
    // The second unset of the same clock changes nothing, so only b stays on the list.
    clock_unset(a.clock);
    EXPECT_FALSE(clock_isset_nolock(a.clock));
    clock_unset(a.clock);
    EXPECT_EQ(global_pending(), 1);
    vt.advance(5);
    vt.poll();
    EXPECT_TRUE(a.times.empty());
    EXPECT_EQ(b.times.size(), 1u);
    EXPECT_FALSE(clock_isset_nolock(b.clock));
    clock_free(a.clock);
    clock_free(b.clock);
}

TEST_F(SchedTest, FreeingASetClockTakesItOffTheList) {
    Runs r;
    clock_fset(new_clock(&r), 1005);
    clock_free(r.clock);
    EXPECT_EQ(global_pending(), 0);
}

// Outside a poll the time follows the timer only once it is more than 2 ms ahead: at 1001.5 it
// stays at 1000, and at 1002.5 it jumps to 1002.5. gettime and getschedtime give it as a whole
// number of ms (1002), while gettime_forobject gives 1002.5.
TEST_F(SchedTest, TimeOutsidePollsFollowsTheTimerInStepsOverTwoMs) {
    double t = 0;
    clock_getftime(&t);
    EXPECT_EQ(t, 1000.0);
    vt.advance(1.5);
    clock_getftime(&t);
    EXPECT_EQ(t, 1000.0);
    vt.advance(1.0);
    clock_getftime(&t);
    EXPECT_EQ(t, 1002.5);
    EXPECT_EQ(gettime(), 1002);
    EXPECT_EQ(getschedtime(), 1002);
    EXPECT_EQ(gettime_forobject(nullptr), 1002.5);
}

TEST_F(SchedTest, CallbackSeesAClockEventContextAndTheLogicalTime) {
    struct Seen {
        long eclass = -1;
        void *data2 = nullptr;
        long inpoll = -1;
    } seen;
    // Records the event context the poll opens for a clock: its class, data2 (the clock's owner,
    // here &seen) and whether a poll is in progress, which reads 0 again after the poll.
    auto fn = [](Seen *s) {
        t_eventcontext *ec = eventcontext_get();
        s->eclass = ec ? ec->eclass : -1;
        s->data2 = ec ? ec->data2 : nullptr;
        s->inpoll = sched_isinpoll();
    };
    t_clock *c = clock_new(&seen, as_method(+fn));
    clock_fset(c, 1003);
    vt.advance(7);
    vt.poll();
    EXPECT_EQ(seen.eclass, EVENTCONTEXT_CLASS_SCHEDULER);
    EXPECT_EQ(seen.data2, &seen);
    EXPECT_EQ(seen.inpoll, 1);
    EXPECT_EQ(sched_isinpoll(), 0);
    EXPECT_EQ(isr(), 0) << "the main thread is not marked as polling";
    clock_free(c);
}

TEST_F(SchedTest, OlderTimeFunctionsAreTheClockFunctions) {
    Runs r;
    new_clock(&r);
    // xdelay, xset and xunset give the same fire times as delay and set: 1000 + 4 = 1004, then
    // 1020, then unset.
    clock_xdelay(r.clock, 4);
    EXPECT_EQ(r.clock->firetime, 1004.0);
    clock_xset(r.clock, 1020);
    EXPECT_EQ(r.clock->firetime, 1020.0);
    clock_xunset(r.clock);
    EXPECT_FALSE(clock_isset_nolock(r.clock));
    clock_free(r.clock);
}

// A main-thread clock is not run by the poll: the poll sets its qelem, and the callback runs when
// the main pump services qelems.
TEST_F(SchedTest, MainThreadClockRunsThroughItsQelem) {
    Runs r;
    new_clock(&r);
    clock_set_mainthread(r.clock, 1);
    clock_fset(r.clock, 1001);
    vt.advance(1);
    vt.poll();
    EXPECT_TRUE(r.times.empty()) << "the poll only sets the qelem";
    kivo::app::mainpump_service();
    EXPECT_EQ(r.times.size(), 1u);

    // Unsetting an unset clock leaves a queued delivery alone; unsetting a
    // set clock cancels it.
    clock_fset(r.clock, 1002);
    vt.advance(1);
    vt.poll();
    // The clock already fired and is unset, so this unset leaves the queued delivery in place, and
    // the callback still runs (2 runs).
    clock_unset(r.clock);
    kivo::app::mainpump_service();
    EXPECT_EQ(r.times.size(), 2u);
    clock_fset(r.clock, 1003);
    vt.advance(1);
    vt.poll();
    // The clock is set again after the poll queued its delivery; unsetting this set clock also
    // cancels the queued delivery, so the count stays at 2.
    clock_fset(r.clock, 1100);
    clock_unset(r.clock);
    kivo::app::mainpump_service();
    EXPECT_EQ(r.times.size(), 2u);
    // The clock goes back to ordinary delivery before it is freed.
    clock_set_mainthread(r.clock, 0);
    clock_free(r.clock);
}

// ---- schedulers

TEST_F(SchedTest, ChainingMovesClocksBetweenTheListsAtTheirLogicalTimes) {
    // An unchained private scheduler makes scheduler_any_threads_possible return 1; chaining it to
    // the global scheduler brings it back to 0. While chained, its clocks sit on the global list
    // (two pending) and it shares the global clock mutex.
    t_scheduler *s = scheduler_new();
    ASSERT_TRUE(s);
    EXPECT_EQ(scheduler_any_threads_possible(), 1) << "an unchained private scheduler";
    scheduler_chaintoglobal(s, 1);
    EXPECT_EQ(scheduler_any_threads_possible(), 0);
    EXPECT_EQ(object_attr_getlong(&s->ob, gensym("chaintoglobal")), 1);

    Runs a, b;
    clock_fset(new_clock(&a, s), 1010);
    clock_fset2(new_clock(&b, s), 1020, 5);
    EXPECT_EQ(global_pending(), 2);
    EXPECT_EQ(scheduler_get_clock_mutex(s), scheduler_get_clock_mutex(scheduler_getglobal()));

    // Unchaining through the attribute moves both clocks to the scheduler's own list, with its own
    // mutex. b's fire time becomes its logical time of 1020, dropping the offset of 5.
    EXPECT_EQ(object_attr_setlong(&s->ob, gensym("chaintoglobal"), 0), KIVO_ERR_NONE);
    EXPECT_EQ(s->chained.load(), 0);
    EXPECT_EQ(global_pending(), 0);
    EXPECT_EQ(list_length(s->clocks), 2);
    EXPECT_EQ(b.clock->firetime, 1020.0) << "moving drops the offset";
    EXPECT_NE(scheduler_get_clock_mutex(s), scheduler_get_clock_mutex(scheduler_getglobal()));

    // Polls do not see an unchained scheduler's clocks; its own run does.
    vt.advance(30);
    vt.poll();
    EXPECT_TRUE(a.times.empty());
    scheduler_run(s, 1015);
    ASSERT_EQ(a.times.size(), 1u);
    EXPECT_EQ(a.times[0], 1010.0) << "the run makes its scheduler current";
    double t = 0;
    scheduler_gettime(s, &t);
    EXPECT_EQ(t, 1015.0);

    // Chaining again puts b back on the global list, where the next poll runs it.
    scheduler_chaintoglobal(s, 1);
    EXPECT_EQ(global_pending(), 1);
    vt.poll();
    EXPECT_EQ(b.times.size(), 1u);

    // Freeing the scheduler unsets its clocks, including a, which was just set on the global list.
    // The clocks still point at the freed scheduler.
    clock_fset(a.clock, 2000);
    object_free(s); // unsets its clocks in the global list
    EXPECT_EQ(global_pending(), 0);
    EXPECT_FALSE(clock_isset_nolock(a.clock));
    EXPECT_EQ(scheduler_any_threads_possible(), 0);
    // Their scheduler is gone: only the test can give them another.
    a.clock->scheduler = b.clock->scheduler = scheduler_getglobal();
    clock_free(a.clock);
    clock_free(b.clock);
}

// Setting chaintoglobal with no atoms fails and leaves the scheduler unchained. The owner
// attribute can be set from code, but attr_usercanset reports it as not settable by the user.
TEST_F(SchedTest, ChainToGlobalAttributeNeedsAValue) {
    t_scheduler *s = scheduler_new();
    t_object *attr = class_attr_get(object_class(s), gensym("chaintoglobal"));
    ASSERT_TRUE(attr);
    EXPECT_NE(object_attr_setvalueof(&s->ob, gensym("chaintoglobal"), 0, nullptr), KIVO_ERR_NONE);
    EXPECT_EQ(s->chained.load(), 0);
    t_object *owner = reinterpret_cast<t_object *>(scheduler_new());
    EXPECT_EQ(object_attr_setobj(&s->ob, gensym("owner"), owner), KIVO_ERR_NONE);
    EXPECT_EQ(object_attr_getobj(&s->ob, gensym("owner")), owner);
    EXPECT_FALSE(attr_usercanset(reinterpret_cast<t_attr *>(
        class_attr_get(object_class(s), gensym("owner")))));
    object_free(owner);
    object_free(s);
}

// A host runs a scheduler: due by fire time (the order of the list) and late
// measured from `until`, as in a poll.
TEST_F(SchedTest, SchedulerRunComparesFireTimesAndMeasuresLatenessFromUntil) {
    // A scheduler run by the plug-in interface is driven only by scheduler_run. At until = 12,
    // early (fire 10) runs. offset has logical time 5 but fire time 25, so it waits until the run
    // with until = 25, and its callback still sees its logical time of 5.
    t_scheduler *s = scheduler_new();
    scheduler_is_run_by_pluginterface(s);
    Runs early, offset, late;
    clock_fset(new_clock(&early, s), 10);
    clock_fset2(new_clock(&offset, s), 5, 20); // logical 5, fire 25
    scheduler_run(s, 12);
    EXPECT_EQ(early.times, std::vector<double>{10.0});
    EXPECT_TRUE(offset.times.empty()) << "its fire time has not come";
    scheduler_run(s, 25);
    EXPECT_EQ(offset.times, std::vector<double>{5.0});

    // 40 ms late at the run's end: runs at `until`, whatever time the
    // scheduler had before.
    scheduler_settime(s, 0);
    clock_fset(new_clock(&late, s), 60);
    scheduler_run(s, 100);
    EXPECT_EQ(late.times, std::vector<double>{100.0});

    double t = 0;
    scheduler_gettime(s, &t);
    EXPECT_EQ(t, 100.0) << "host-driven time is what the run left";
    // Shifting by 50 moves the host-driven time from 100 to 150.
    scheduler_shift(s, 50);
    scheduler_gettime(s, &t);
    EXPECT_EQ(t, 150.0);
    clock_free(early.clock);
    clock_free(offset.clock);
    clock_free(late.clock);
    object_free(s);
}

TEST_F(SchedTest, ShiftMovesAnUnchainedSchedulersClocks) {
    t_scheduler *s = scheduler_new();
    Runs r;
    clock_fset2(new_clock(&r, s), 100, 1);
    // Shifting an unchained scheduler by 10 moves both times of its clocks: logical 100 → 110 and
    // fire 101 → 111.
    scheduler_shift(s, 10);
    EXPECT_EQ(r.clock->logicaltime, 110.0);
    EXPECT_EQ(r.clock->firetime, 111.0);
    clock_free(r.clock);
    object_free(s);
}

// scheduler_set returns the previous current scheduler, and kivo_clock_gettime reads the time of
// the current one. Freeing the current scheduler makes the global one current again.
TEST_F(SchedTest, CurrentSchedulerIsPerThreadAndResets) {
    t_scheduler *g = scheduler_getglobal();
    t_scheduler *s = scheduler_new();
    EXPECT_EQ(scheduler_get(), g);
    EXPECT_EQ(scheduler_set(s), g);
    EXPECT_EQ(scheduler_get(), s);
    scheduler_is_run_by_pluginterface(s);
    scheduler_settime(s, 77);
    EXPECT_EQ(kivo_clock_gettime(), 77.0) << "the current scheduler's time";
    object_free(s); // the current one: reset
    EXPECT_EQ(scheduler_get(), g);
    scheduler_set(nullptr);
}

// An audio time of 0 counts as none, so the getter falls back to the scheduler time of 1000. With
// a null scheduler the getter leaves t untouched. On a thread marked as an audio thread,
// scheduler_gettime returns the audio time, 555. The audio time is cleared again at the end.
TEST_F(SchedTest, AudioTimeIsKeptApart) {
    t_scheduler *g = scheduler_getglobal();
    scheduler_setaudioschedulertime(g, 0);
    double t = -1;
    scheduler_getaudioschedulertime(g, &t);
    EXPECT_EQ(t, 1000.0) << "no audio time: the scheduler time";
    scheduler_setaudioschedulertime(g, 555);
    scheduler_getaudioschedulertime(g, &t);
    EXPECT_EQ(t, 555.0);
    t = -1;
    scheduler_getaudioschedulertime(nullptr, &t);
    EXPECT_EQ(t, -1.0);
    systhread_markasaudiothread_begin();
    scheduler_gettime(g, &t);
    systhread_markasaudiothread_end();
    EXPECT_EQ(t, 555.0);
    scheduler_setaudioschedulertime(g, 0);
}

// ---- objects and their schedulers

struct Holder {
    t_object ob;
    // The object's own clock, which the test frees itself because the class registers no free
    // method.
    t_clock *clock;
    // Incremented by holder_tick on every run of a clock owned by the holder.
    long runs;
};

// Registered once in the nobox namespace with no free method, so object_free does not touch the
// holder's clocks.
t_class *holder_class() {
    static t_class *c = [] {
        t_class *k = class_new("sched_test_holder", nullptr, nullptr, sizeof(Holder), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void holder_tick(Holder *x) {
    ++x->runs;
}

TEST_F(SchedTest, SchedulerOfAnObjectComesFromItsStoreOrItsPatcher) {
    auto *x = static_cast<t_object *>(object_alloc(holder_class()));
    auto *patcher = static_cast<t_object *>(object_alloc(holder_class()));
    t_scheduler *s = scheduler_new();
    // Without a stored scheduler, and for null or for memory that is not an object, the result
    // falls back to the global scheduler.
    EXPECT_EQ(scheduler_fromobject(x), scheduler_getglobal());
    EXPECT_EQ(scheduler_fromobject(nullptr), scheduler_getglobal());
    int not_an_object[8] = {};
    EXPECT_EQ(scheduler_fromobject(reinterpret_cast<t_object *>(not_an_object)),
              scheduler_getglobal());

    // The object reaches a scheduler through its "#P" entry and that entry's "#S" entry. Once
    // found, the scheduler is also stored under "#S" in the object's own store.
    object_obex_store(x, gensym("#P"), patcher);
    EXPECT_EQ(scheduler_fromobject(x), scheduler_getglobal()) << "a patcher without a scheduler";
    object_obex_store(patcher, gensym("#S"), &s->ob);
    EXPECT_EQ(scheduler_fromobject(x), s);
    t_object *stored = nullptr;
    object_obex_lookup(x, gensym("#S"), &stored);
    EXPECT_EQ(stored, &s->ob) << "kept in the object's own store";

    double t = -1;
    // s has time 0 and is host-driven, so object_getftime takes the time from the global scheduler
    // instead: 1000.
    scheduler_settime(s, 0);
    scheduler_is_run_by_pluginterface(s);
    object_getftime(x, &t);
    EXPECT_EQ(t, 1000.0) << "a zero time is first taken from the global scheduler";

    object_obex_chuck(x, gensym("#S"));
    object_obex_chuck(x, gensym("#P"));
    object_obex_chuck(patcher, gensym("#S"));
    object_free(x);
    object_free(patcher);
    object_free(s);
}

// clock_new marks the owner for a scheduler purge. Before the free, three entries are pending: the
// two clocks and the call added by schedule_delay.
TEST_F(SchedTest, FreeingAnObjectPurgesItsClocksAndAScheduleItOwns) {
    auto *x = static_cast<Holder *>(object_alloc(holder_class()));
    x->clock = clock_new(x, as_method(holder_tick));
    EXPECT_TRUE(object_obex_flags_get(x) & OBEX_FLAG_NEEDSSCHEDPURGE);
    // A second clock that the object's free function does not free: the
    // purge must take it off the list.
    t_clock *stray = clock_new(x, as_method(holder_tick));
    clock_fset(stray, 1010);
    clock_fset(x->clock, 1010);
    const long records = kivo::queue::schedule_liverecords();
    // If the purged call ever ran, the test would fail.
    schedule_delay(x, [](void *, t_symbol *, short, t_atom *) { ADD_FAILURE(); }, 5, nullptr, 0,
                   nullptr);
    EXPECT_EQ(kivo::queue::schedule_liverecords(), records + 1);
    EXPECT_EQ(global_pending(), 3);

    t_scheduler *own = scheduler_new();
    // The scheduler names x as its owner and sits in x's store, so freeing x also frees it; the
    // scheduler count drops by one.
    object_attr_setobj(&own->ob, gensym("owner"), &x->ob);
    object_obex_store(x, gensym("#S"), &own->ob);
    scheduler_chaintoglobal(own, 1);
    const long schedulers = kivo::sched::scheduler_count();

    clock_free(x->clock); // what its free function would do
    object_free(x);
    EXPECT_EQ(global_pending(), 0);
    EXPECT_FALSE(clock_isset_nolock(stray));
    EXPECT_EQ(kivo::queue::schedule_liverecords(), records) << "the scheduled call went with it";
    EXPECT_EQ(kivo::sched::scheduler_count(), schedulers - 1) << "the scheduler it owned";
    // Time is moved past every due time (1010 and the call at 1005), so anything that survived the
    // purge would run here.
    vt.advance(20);
    vt.poll();
    // The purge only unset the stray clock; freeing it is still up to the test.
    clock_free(stray);
}

// Whether another thread could enter the global timer region while a free
// function ran.
long g_region_free_while_freeing = -1;

// Free method that asks another thread whether it can enter the global scheduler's timer region.
// If entry fails, the region was held during the free (0); if it succeeds, the thread leaves it
// again and records 1. A separate thread is used so that the answer is about a different thread
// being shut out.
void region_probe_free(t_object *) {
    std::thread other([] {
        short busy = critical_tryenter(scheduler_get_timer_critical(scheduler_getglobal()));
        if (!busy) critical_exit(scheduler_get_timer_critical(scheduler_getglobal()));
        g_region_free_while_freeing = busy ? 0 : 1;
    });
    other.join();
}

TEST_F(SchedTest, BoxObjectsAreFreedInsideTheirSchedulersTimerRegion) {
    struct Case {
        const char *name_space;
        long region_free;
    } const cases[] = {{"box", 0}, {"nobox", 1}};
    for (const Case &k : cases) {
        const std::string name = std::string("sched_test_region_") + k.name_space;
        t_class *c = class_new(name.c_str(), nullptr, as_method(region_probe_free), sizeof(t_object),
                               nullptr, 0);
        class_register(gensym(k.name_space), c);
        auto *x = static_cast<t_object *>(object_alloc(c));
        g_region_free_while_freeing = -1;
        object_free(x);
        EXPECT_EQ(g_region_free_while_freeing, k.region_free) << k.name_space;
    }
}

TEST_F(SchedTest, FreeingTheObjectOfTheCurrentContextClearsTheReference) {
    auto *x = static_cast<t_object *>(object_alloc(holder_class()));
    // The context refers to x as both data1 and data2; freeing x clears both references.
    t_eventcontext *ec = eventcontext_begin(EVENTCONTEXT_CLASS_SCHEDULER, 0, x, x);
    object_free(x);
    EXPECT_EQ(ec->data1, nullptr);
    EXPECT_EQ(ec->data2, nullptr);
    eventcontext_end();
}

// ---- control

TEST_F(SchedTest, StopDropsClocksUntilRestartAndAlertsOnce) {
    PostCapture capture;
    Runs a, b;
    clock_fset(new_clock(&a), 1001);
    // Stopping drops every pending clock and posts the alert. A second stop while stopped posts
    // nothing more, but still raises the stop count to 2.
    sched_stop();
    EXPECT_EQ(global_pending(), 0);
    EXPECT_TRUE(posted(capture, "Choose Resume to restart the scheduler."));
    // A clock set while stopped still goes onto the list; the next poll drops it without running
    // it.
    clock_fset(a.clock, 1002);
    sched_stop();
    EXPECT_FALSE(posted(capture, "Choose Resume to restart the scheduler."));
    EXPECT_EQ(kivo::sched::sched_stopcount(), 2);
    vt.advance(5);
    vt.poll();
    EXPECT_TRUE(a.times.empty());
    EXPECT_FALSE(clock_isset_nolock(a.clock)) << "dropped by the poll";

    // A private run drops its own list too.
    t_scheduler *s = scheduler_new();
    clock_fset(new_clock(&b, s), 1);
    scheduler_run(s, 10);
    EXPECT_TRUE(b.times.empty());
    EXPECT_FALSE(clock_isset_nolock(b.clock));

    // After restart, clocks run again: a is set for 1006 and runs once time reaches it.
    sched_restart();
    clock_fset(a.clock, 1006);
    vt.advance(1);
    vt.poll();
    EXPECT_EQ(a.times.size(), 1u);
    clock_free(a.clock);
    clock_free(b.clock);
    object_free(s);
}

TEST_F(SchedTest, IgnoreCancelHoldsForASecondAfterItIsLifted) {
    // sched_ignorecancel returns the previous setting. Lifting it returns 1, but cancels stay
    // ignored until a poll more than a second later: at +999 ms still ignored, at +1001 ms no
    // longer.
    EXPECT_EQ(sched_ignorecancel(1), 0);
    EXPECT_EQ(kivo::sched::sched_cancelignored(), 1);
    EXPECT_EQ(sched_ignorecancel(0), 1);
    EXPECT_EQ(kivo::sched::sched_cancelignored(), 1);
    vt.advance(999);
    vt.poll();
    EXPECT_EQ(kivo::sched::sched_cancelignored(), 1);
    vt.advance(2);
    vt.poll();
    EXPECT_EQ(kivo::sched::sched_cancelignored(), 0);
    EXPECT_EQ(sched_ignorecancel(0), 0);
    vt.advance(1001);
    vt.poll();
}

TEST_F(SchedTest, SuspendAndResumePostUnderDebugAndKeepTheirFlag) {
    PostCapture capture;
    // With the debug flag set, suspend and resume each post their name, and the suspended flag
    // follows them.
    g_kivo_debug = 1;
    sched_suspend();
    EXPECT_EQ(kivo::sched::sched_issuspended(), 1);
    sched_resume();
    g_kivo_debug = 0;
    EXPECT_EQ(kivo::sched::sched_issuspended(), 0);
    auto texts = capture.take();
    std::vector<std::string> seen;
    for (auto &e : texts) seen.push_back(e.text);
    EXPECT_EQ(seen, (std::vector<std::string>{"sched_suspend", "sched_resume"}));
    kivo::app::mainpump_service(); // the deferred notices find no outlet
}

// Start-up stores each hook in the thing field of a symbol with its name, and fills the takeover
// record. Among the record's fields are the sample rate per ms (44.1) and its inverse, and
// overdrive points at g_kivo_preempt.
TEST_F(SchedTest, StartUpBindsTheHooksAndFillsTheTakeoverRecord) {
    auto thing = [](const char *name) { return static_cast<void *>(gensym(name)->thing); };
    t_sched_takeover *rec = kivo::sched::sched_takeover_get();
    EXPECT_EQ(thing("__takeover"), rec);
    EXPECT_EQ(thing("sched_start"), reinterpret_cast<void *>(systimer_start));
    EXPECT_EQ(thing("sched_midipacket_scheduler"), reinterpret_cast<void *>(sched_midipacket_scheduler));
    EXPECT_EQ(thing("sched_disablequeue"), reinterpret_cast<void *>(sched_disablequeue));
    EXPECT_EQ(thing("clock_setowner"), reinterpret_cast<void *>(clock_setowner));
    EXPECT_EQ(thing("##_initialenable_##"), reinterpret_cast<void *>(1));
    EXPECT_NE(thing("##suspend##"), nullptr);
    EXPECT_EQ(rec->takeaction, systimer_takeaction);
    EXPECT_EQ(rec->set_takeover, sched_set_takeover);
    EXPECT_EQ(rec->samples_per_ms, 44.1);
    EXPECT_EQ(rec->ms_per_sample, 1 / 44.1);
    EXPECT_EQ(rec->overdrive, &g_kivo_preempt);
    EXPECT_NE(rec->module_double, nullptr);
    EXPECT_EQ(rec->zero, 0);
}

TEST_F(SchedTest, TakedumpListsThePendingClocks) {
    Runs a, b;
    // fset2 at 1010 with offset 2 gives a fire time of 1012. The dump lists the current time and
    // then, for each pending clock, its index, a 't', its fire time and its logical time.
    clock_fset2(new_clock(&a), 1010, 2);
    clock_fset(new_clock(&b), 1020);
    PostCapture capture;
    sched_takedump();
    std::vector<std::string> seen;
    for (auto &e : capture.take()) seen.push_back(e.text);
    EXPECT_EQ(seen, (std::vector<std::string>{"time 1000.0000", "  1: t  1012.00  1010.00",
                                              "  2: t  1020.00  1020.00"}));
    clock_free(a.clock);
    clock_free(b.clock);
}

// ---- MIDI hand-over: packets from the ring reach the MIDI buses

struct Input {
    // Name of the bus that delivered the input.
    std::string bus;
    std::vector<unsigned char> bytes;
    // Time of the global scheduler when the input arrived, which is the time the poll gave the
    // packet.
    double time;
};
// Inputs from every bus in arrival order; emptied in each SetUp.
std::vector<Input> g_inputs;

struct MidiListener {
    t_object ob;
    // Symbol of the bus this listener hangs on, copied into each recorded input.
    t_symbol *bus;
};

t_class *midilistener_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_schedmidi_listener", nullptr, nullptr, sizeof(MidiListener), nullptr, 0);
        // The input message carries the bytes as an object pointer in argv[1] and their count in
        // argv[2]; messages with fewer than three atoms are ignored.
        class_addmethod(k, kivo::test::as_method(+[](MidiListener *x, t_symbol *, long argc, t_atom *argv) {
                            if (argc < 3) return;
                            auto *block = static_cast<unsigned char *>(atom_getobj(argv + 1));
                            const long n = static_cast<long>(atom_getlong(argv + 2));
                            g_inputs.push_back({x->bus->name, std::vector<unsigned char>(block, block + n),
                                                scheduler_getglobal()->time.load()});
                        }),
                        "input", AT_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

struct TestMidiDriver {
    t_sysmidi_driver d;
};

// A driver is what makes the poll read the ring; one is added for the
// whole process, as a loaded driver would be.
void add_test_driver() {
    // Done once per process by a static initializer; gives true only if a driver is present
    // afterwards.
    static bool added = [] {
        t_class *k = class_new("t_sysmidi_driver_sched", nullptr, nullptr, sizeof(TestMidiDriver), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(+[](TestMidiDriver *x) { x->d.available = 1; }),
                        "mididriverinfo", 0);
        class_register(gensym("nobox"), k);
        auto *x = static_cast<TestMidiDriver *>(object_alloc(k));
        x->d.name = gensym("t_sysmidi_driver_sched");
        object_method(sysmidi_getinstance(), gensym("adddriver"), x->d.name, x);
        return sysmidi_hasdriver() != 0;
    }();
    EXPECT_TRUE(added);
}

// Each test gets a listener on the "##midiin_midiin##" bus and one on the "##midiin_rtin##" bus,
// plus an enabled port to send from.
class SchedMidiTest : public SchedTest {
protected:
    void SetUp() override {
        SchedTest::SetUp();
        add_test_driver();
        for (const char *name : {"##midiin_midiin##", "##midiin_rtin##"}) {
            t_through *b = through_new(gensym(name));
            auto *r = static_cast<MidiListener *>(object_alloc(midilistener_class()));
            r->bus = gensym(name);
            through_add(b, nullptr, r);
            listeners.push_back({b, r});
        }
        g_inputs.clear();
        port = sysmidi_createport(sysmidi_uniqueid(), 0, gensym("sched port"), nullptr, 1, SYSMIDI_PORT_ENABLED);
    }
    void TearDown() override {
        // The ring is emptied until rcvpacket reports nothing left, so packets left over from one
        // test are not delivered in the next.
        while (sysmidi_rcvpacket(nullptr, nullptr, nullptr, nullptr) == 0) {
        }
        for (auto &[b, r] : listeners) {
            through_rm(b, nullptr, r);
            through_detach(b);
            object_free(r);
        }
        port->deleted = 1;
        sysmidi_deletemarked(1);
        SchedTest::TearDown();
    }
    // flag 1 with time 0 sends a packet without a time, which takes the scheduler's time when
    // polled.
    void send(std::vector<unsigned char> bytes, double time, long flag = 0) {
        sysmidi_enqbigpacket(port, bytes.data(), bytes.size(), flag, time);
    }
    t_sysmidi_port *port = nullptr;
    std::vector<std::pair<t_through *, MidiListener *>> listeners;
};

TEST_F(SchedMidiTest, StalePacketsTakeThePollTime) {
    // A packet 2000 ms old is given the poll time, while one 500 ms old keeps its own time. 0xF8,
    // a MIDI real-time message, is delivered on the rtin bus. After the poll the global
    // scheduler's time is now.
    vt.advance(5000); // now 6000
    const double now = vt.now_ms();
    send({0xF8}, now - 2000);
    send({0xF8}, now - 500);
    send({0xF8}, 0, 1);
    EXPECT_EQ(sysmidi_haspacket(), 1);
    vt.poll();
    ASSERT_EQ(g_inputs.size(), 3u);
    EXPECT_EQ(g_inputs[0].bus, "##midiin_rtin##");
    EXPECT_EQ(g_inputs[0].time, now);
    EXPECT_EQ(g_inputs[1].time, now - 500);
    EXPECT_EQ(g_inputs[2].time, now) << "a packet without a time takes the scheduler's";
    EXPECT_EQ(sysmidi_haspacket(), 0);
    EXPECT_EQ(scheduler_getglobal()->time.load(), now);
}

TEST_F(SchedMidiTest, PacketsAndClocksShareTheThrottle) {
    // 25 packets are due now. The poll's limit of 20 covers packets as well as clocks, so the
    // second poll delivers the last 5.
    for (int i = 0; i < 25; ++i) send({0xF8}, vt.now_ms());
    vt.poll();
    EXPECT_EQ(g_inputs.size(), 20u);
    vt.poll();
    EXPECT_EQ(g_inputs.size(), 25u);
}

TEST_F(SchedMidiTest, DisabledPortsDeliverNothing) {
    // Enqueueing from a disabled port drops the packet: the ring stays empty.
    port->enabled = 0;
    send({0x90, 1, 2}, vt.now_ms());
    EXPECT_EQ(sysmidi_haspacket(), 0);
    port->enabled = 1;
    send({0x90, 1, 2}, vt.now_ms());
    vt.poll();
    ASSERT_EQ(g_inputs.size(), 1u);
    EXPECT_EQ(g_inputs[0].bus, "##midiin_midiin##");
    EXPECT_EQ(g_inputs[0].bytes, (std::vector<unsigned char>{0x90, 1, 2}));
}

TEST_F(SchedMidiTest, RingKeepsTheLastPacketUntilTheNextReadAndWraps) {
    // Enough packets of uneven sizes to wrap the ring several times; one
    // that meets the end of the ring comes back in two records.
    std::vector<unsigned char> big(3000);
    for (int round = 0; round < 100; ++round) {
        // Each round's bytes start at a different value, so data left over from an earlier round
        // would not compare equal.
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(round + i);
        const long n = 1000 + (round * 37) % 2000;
        sysmidi_enqbigpacket(port, big.data(), n, 0, round);
        std::vector<unsigned char> got;
        while (static_cast<long>(got.size()) < n) {
            t_sysmidi_port *p = nullptr;
            unsigned char *data = nullptr;
            double t = 0;
            long length = 0;
            ASSERT_EQ(sysmidi_rcvpacket(&p, &data, &t, &length), 0);
            // Writing more does not disturb the record being read.
            sysmidi_enqbigpacket(port, big.data(), 500, 0, -1);
            EXPECT_EQ(p, port);
            EXPECT_EQ(t, round);
            got.insert(got.end(), data, data + length);
            // The rest of a split packet comes before the filler.
            t = -1;
            // Reads until a record that is not filler turns up or the ring is empty (non-zero
            // return); a record with this round's time is the rest of a split packet.
            while (sysmidi_rcvpacket(&p, &data, &t, &length) == 0 && t == -1) {
            }
            if (t == round) got.insert(got.end(), data, data + length);
        }
        ASSERT_EQ(got.size(), static_cast<size_t>(n));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));
        // The ring is drained so the next round starts from an empty ring.
        while (sysmidi_rcvpacket(nullptr, nullptr, nullptr, nullptr) == 0) {
        }
    }
    // An empty ring returns -1.
    EXPECT_EQ(sysmidi_rcvpacket(nullptr, nullptr, nullptr, nullptr), -1);
}

} // namespace

}  // namespace unit_runtime_sched_test
