// The qelem queue and its passes, the system qelem queue, and the headless
// main-thread pump that performs them. Deferred and scheduled calls:
// defer_test.cpp; many threads at once: qelem_threads_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "runtime/qelem_internal.h"
#include "runtime/sched_internal.h"
#include "support/kivo_test.h"
#include "support/virtual_time.h"
#include "kernel/msgdebug_internal.h"

namespace {

using kivo::app::mainpump_drain;
using kivo::app::mainpump_marks;
using kivo::app::mainpump_service;

using kivo::test::as_method;

// What the qelem functions of a test did, in order.
std::vector<std::string> g_log;

// The argument of a logging qelem: a name and, optionally, work to do.
struct Job {
    // Logged by job_run each time the qelem runs.
    std::string name;
    // Runs after the name is logged, so a job that frees its own qelem is still recorded.
    std::function<void()> also;
};

// The qelem function: it logs first and then does the extra work, so the log order matches the
// order the queue ran them.
void job_run(Job *j) {
    g_log.push_back(j->name);
    if (j->also) j->also();
}

// Owns qelems made for one test and frees them at its end.
class Jobs {
public:
    // Qelems are freed before their Jobs because each qelem holds a pointer to its Job as its
    // argument.
    ~Jobs() {
        for (t_qelem *q : qelems_) qelem_free(q);
        for (Job *j : jobs_) delete j;
    }
    // Each qelem gets its own Job as argument and job_run as its function.
    t_qelem *make(const std::string &name, std::function<void()> also = {}) {
        jobs_.push_back(new Job{name, std::move(also)});
        qelems_.push_back(qelem_new(jobs_.back(), as_method(&job_run)));
        return qelems_.back();
    }

    // The argument of the most recently made qelem, which the event context test compares against.
    Job *last() const { return jobs_.back(); }

private:
    std::vector<Job *> jobs_;
    std::vector<t_qelem *> qelems_;
};

class QelemTest : public ::testing::Test {
protected:
    // Every test starts with an empty queue and an empty log, even if an earlier test left work
    // behind.
    void SetUp() override {
        ASSERT_TRUE(mainpump_drain(1000));
        ASSERT_EQ(kivo::queue::qelem_queuedcount(), 0);
        g_log.clear();
    }
    // Draining here runs whatever a test left set while its Jobs are still alive.
    void TearDown() override {
        EXPECT_TRUE(mainpump_drain(1000));
        g_log.clear();
    }
    Jobs jobs;
};

// Turns string literals into the vector type g_log uses, so the two compare directly.
std::vector<std::string> names(std::initializer_list<const char *> l) {
    return {l.begin(), l.end()};
}

TEST_F(QelemTest, SettingFiveTimesRunsOnce) {
    t_qelem *q = jobs.make("a");
    for (int i = 0; i < 5; ++i) qelem_set(q);
    // Setting an already set qelem adds no second entry.
    EXPECT_EQ(kivo::queue::qelem_queuedcount(), 1);
    EXPECT_TRUE(mainpump_marks().qelem);
    EXPECT_TRUE(mainpump_service());
    EXPECT_EQ(g_log, names({"a"}));
    EXPECT_FALSE(kivo::queue::qelem_isset(q));
    EXPECT_FALSE(mainpump_service()) << "nothing is asked for after the pass";
    EXPECT_EQ(g_log.size(), 1u);
}

// The default throttle is 10 (see the throttle test), so the first pass runs q0 to q9 and leaves
// five.
TEST_F(QelemTest, PassRunsTenThenAsksForTheRest) {
    std::vector<std::string> want;
    for (int i = 0; i < 15; ++i) {
        want.push_back("q" + std::to_string(i));
        qelem_set(jobs.make(want.back()));
    }
    mainpump_service();
    EXPECT_EQ(g_log, std::vector<std::string>(want.begin(), want.begin() + 10));
    EXPECT_TRUE(mainpump_marks().qelem) << "the pass asks for another";
    mainpump_service();
    EXPECT_EQ(g_log, want);
    EXPECT_FALSE(mainpump_marks().qelem);
}

// After the three sets the order is a b c; fronting c gives c a b, and fronting d, which was not
// set, gives d c a b.
TEST_F(QelemTest, FrontMovesToTheHead) {
    t_qelem *a = jobs.make("a"), *b = jobs.make("b"), *c = jobs.make("c"), *d = jobs.make("d");
    qelem_set(a);
    qelem_set(b);
    qelem_set(c);
    qelem_front(c); // queued: moves
    qelem_front(d); // not queued: goes to the head
    EXPECT_EQ(kivo::queue::qelem_queuedcount(), 4);
    mainpump_service();
    EXPECT_EQ(g_log, names({"d", "c", "a", "b"}));
}

TEST_F(QelemTest, UnsetAndFreeTakeItOut) {
    t_qelem *a = jobs.make("a"), *b = jobs.make("b");
    // Made outside Jobs because it is freed here; Jobs would free it a second time.
    Job *cj = new Job{"c", {}};
    t_qelem *c = qelem_new(cj, as_method(&job_run));
    qelem_set(a);
    qelem_set(b);
    qelem_set(c);
    qelem_unset(b);
    qelem_unset(b); // unset twice: nothing
    // After b is unset, c is the tail; freeing it must leave a as the tail, or the next set would
    // append behind a freed element.
    qelem_free(c);  // the last one: the tail must move back
    delete cj;
    EXPECT_EQ(kivo::queue::qelem_queuedcount(), 1);
    qelem_set(b); // appended after a, behind the freed tail
    mainpump_service();
    EXPECT_EQ(g_log, names({"a", "b"}));
}

// A pass runs only what was queued when it began: a sets a and c while running, after b, so the
// second pass runs a then c.
TEST_F(QelemTest, WorkSetDuringAPassRunsAfterWhatWasWaiting) {
    t_qelem *c = jobs.make("c");
    t_qelem *a = nullptr;
    int again = 0;
    a = jobs.make("a", [&] {
        if (again++ == 0) qelem_set(a); // sets itself again: back to the tail
        qelem_set(c);
    });
    t_qelem *b = jobs.make("b");
    qelem_set(a);
    qelem_set(b);
    mainpump_service(); // two were queued as it began
    EXPECT_EQ(g_log, names({"a", "b"}));
    mainpump_service();
    EXPECT_EQ(g_log, names({"a", "b", "a", "c"}));
}

// Made outside Jobs because its own function frees it; b still runs after it in the same pass.
TEST_F(QelemTest, FunctionMayFreeItsOwnQelem) {
    Job *j = new Job{"self", {}};
    t_qelem *q = qelem_new(j, as_method(&job_run));
    j->also = [q] { qelem_free(q); };
    t_qelem *b = jobs.make("b");
    qelem_set(q);
    qelem_set(b);
    mainpump_service();
    EXPECT_EQ(g_log, names({"self", "b"}));
    delete j;
}

// sched_dequeue runs one pass directly; inside it the queue flag reads 1, the event context is of
// the queue class and names the argument, and after it the flag is 0, the context is gone and
// serialno has advanced by one.
TEST_F(QelemTest, PassContextAndFlags) {
    long inqueue = -1;
    t_eventcontext seen{};
    t_qelem *q = jobs.make("ctx", [&] {
        inqueue = sched_isinqueue();
        if (t_eventcontext *ec = eventcontext_get()) seen = *ec;
    });
    t_atom_long serial = serialno();
    qelem_set(q);
    EXPECT_EQ(sched_isinqueue(), 0);
    sched_dequeue();
    EXPECT_EQ(inqueue, 1);
    EXPECT_EQ(sched_isinqueue(), 0);
    EXPECT_EQ(seen.eclass, EVENTCONTEXT_CLASS_QUEUE);
    EXPECT_EQ(seen.data2, jobs.last()) << "the context names the qelem's argument";
    EXPECT_EQ(serialno(), serial + 1);
    EXPECT_EQ(eventcontext_get(), nullptr);
}

TEST_F(QelemTest, ThrottleIdleCountAndDisable) {
    long old = 0;
    // Passing -1 only reads the throttle into old; reading twice shows nothing changed.
    sched_setqueuethrottle(-1, &old);
    EXPECT_EQ(old, 10) << "-1 only reads";
    sched_setqueuethrottle(-1, &old);
    EXPECT_EQ(old, 10);

    // With the throttle at 10, nine waiting makes sched_idledequeue return 1 and ten makes it
    // return 0.
    for (int i = 0; i < 9; ++i) qelem_set(jobs.make("x"));
    EXPECT_EQ(sched_idledequeue(), 1);
    qelem_set(jobs.make("x"));
    EXPECT_EQ(sched_idledequeue(), 0);
    EXPECT_TRUE(g_log.empty()) << "sched_idledequeue runs nothing";

    // A throttle of 3 limits the next pass to 3 of the 10 waiting.
    sched_setqueuethrottle(3, &old);
    mainpump_service();
    EXPECT_EQ(g_log.size(), 3u);
    sched_setqueuethrottle(old, nullptr);

    int marker = 0;
    // Storing a marker disables passes and returns what was stored before, here null; passing null
    // afterwards hands back the marker.
    EXPECT_EQ(sched_disablequeue(&marker), nullptr);
    t_atom_long serial = serialno();
    sched_dequeue();
    EXPECT_EQ(g_log.size(), 3u) << "a disabled queue runs nothing";
    EXPECT_EQ(serialno(), serial);
    EXPECT_TRUE(mainpump_marks().qelem) << "and asks again while work waits";
    EXPECT_EQ(sched_disablequeue(nullptr), &marker);
    // Each of these functions is reachable as the thing of a symbol bearing its name.
    EXPECT_EQ(gensym("sched_disablequeue")->thing,
              reinterpret_cast<t_object *>(reinterpret_cast<void *>(&sched_disablequeue)));
    EXPECT_EQ(gensym("qelem_setowner")->thing,
              reinterpret_cast<t_object *>(reinterpret_cast<void *>(&qelem_setowner)));
}

// d was the tail; purging it and a leaves b c, and setting a again must append after c, which
// shows the tail moved back.
TEST_F(QelemTest, PurgeTakesOnlyTheOwnersQelems) {
    t_object owner{}, other{};
    t_qelem *a = jobs.make("a"), *b = jobs.make("b"), *c = jobs.make("c"), *d = jobs.make("d");
    qelem_setowner(a, &owner);
    qelem_setowner(b, &other);
    qelem_setowner(d, &owner);
    for (t_qelem *q : {a, b, c, d}) qelem_set(q);
    sched_purgeqelems(&owner);
    EXPECT_FALSE(kivo::queue::qelem_isset(a));
    EXPECT_FALSE(kivo::queue::qelem_isset(d));
    EXPECT_EQ(kivo::queue::qelem_queuedcount(), 2);
    qelem_set(a); // the tail pointer survived losing the last element
    mainpump_service();
    EXPECT_EQ(g_log, names({"b", "c", "a"}));
}

TEST_F(QelemTest, PrintQueuePostsPositionAndAddress) {
    t_qelem *a = jobs.make("a"), *b = jobs.make("b");
    qelem_set(a);
    qelem_set(b);
    kivo::test::PostCapture cap;
    sched_printqueue();
    char line0[64], line1[64];
    // Each queued qelem is posted as its index and its address in hex.
    std::snprintf(line0, sizeof line0, "0: %lx", reinterpret_cast<unsigned long>(a));
    std::snprintf(line1, sizeof line1, "1: %lx", reinterpret_cast<unsigned long>(b));
    EXPECT_EQ(cap.texts(0), (std::vector<std::string>{line0, line1}));
}

// Command-period held during a queue pass stops the scheduler, unless it
// is suspended, Command-period is ignored, or "disableschedstop" is on.
TEST_F(QelemTest, CommandPeriodStopsTheSchedulerUnlessHeldBack) {
    kivo::test::VirtualTime vt; // to let the ignore switch lapse
    EXPECT_EQ(cocoa_utils_cmdperioddown(), 0);
    EXPECT_FALSE(kivo::queue::setting_disableschedstop());
    // held, suspended, ignored and disabled set up one case; stops is whether the scheduler must
    // end up stopped.
    struct Case {
        const char *name;
        bool held, suspended, ignored, disabled;
        bool stops;
    } cases[] = {
        {"not held", false, false, false, false, false},
        {"held", true, false, false, false, true},
        {"held, suspended", true, true, false, false, false},
        {"held, ignored", true, false, true, false, false},
        {"held, disableschedstop", true, false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kivo::app::cmdperiod_simulate(c.held);
        if (c.suspended) sched_suspend();
        // sched_ignorecancel returns the previous setting, restored after the case.
        long was_ignoring = c.ignored ? sched_ignorecancel(1) : 0;
        kivo::queue::setting_disableschedstop_set(c.disabled);
        EXPECT_EQ(cocoa_utils_cmdperioddown(), c.held ? 1 : 0);
        qelem_set(jobs.make("q"));
        {
            kivo::test::PostCapture quiet; // the stop's alert
            mainpump_service();
        }
        // A stop shows as a nonzero stop count.
        EXPECT_EQ(kivo::sched::sched_stopcount() > 0, c.stops);
        EXPECT_EQ(g_log.size(), 1u) << "the pass still runs its qelems";
        g_log.clear();
        kivo::app::cmdperiod_simulate(false);
        kivo::queue::setting_disableschedstop_set(false);
        if (c.suspended) sched_resume();
        // Restarting leaves the scheduler running for the next case.
        sched_restart();
        if (c.ignored) {
            sched_ignorecancel(was_ignoring);
            vt.advance(1000); // the switch lapses a second later
            vt.poll();
            EXPECT_EQ(kivo::sched::sched_cancelignored(), 0);
        }
        // Each case ends with an empty queue so the next case's single qelem is all that runs.
        ASSERT_TRUE(mainpump_drain(1000));
    }
}

// ---- system qelems

struct SysLog {
    // The shared log the function appends to.
    std::vector<std::string> *log;
    std::string name;
    // Compared with the sysqelem passed in, so only that sysqelem sets itself again.
    void *again = nullptr; // set itself again from its function, once
};

// sq is the system qelem being run; it clears again before setting itself, so it repeats only
// once.
void sys_run(void *arg, void *sq) {
    auto *s = static_cast<SysLog *>(arg);
    s->log->push_back(s->name);
    if (s->again == sq) {
        s->again = nullptr;
        sysqelem_set(sq);
    }
}

// Set order is sb, sa; setting sb again does not move it, and the system pass runs after the qelem
// pass, each pass advancing serialno by one.
TEST_F(QelemTest, SysqelemsRunInTheirOwnPassInSetOrder) {
    SysLog a{&g_log, "sa"}, b{&g_log, "sb"};
    void *sa = sysqelem_new(&a, &sys_run);
    void *sb = sysqelem_new(&b, &sys_run);
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(object_classname(sa), gensym("sysqelem"));
    sysqelem_set(sb);
    sysqelem_set(sa);
    sysqelem_set(sb); // already set: stays in place
    qelem_set(jobs.make("q"));
    EXPECT_EQ(kivo::queue::sysqelem_queuedcount(), 2);
    auto marks = mainpump_marks();
    EXPECT_TRUE(marks.qelem && marks.sysqelem);
    t_atom_long serial = serialno();
    mainpump_service(); // one run: the qelem pass, then the sysqelem pass
    EXPECT_EQ(g_log, names({"q", "sb", "sa"}));
    EXPECT_EQ(serialno(), serial + 2);

    // The messages do what the functions do; freeing takes it off the list.
    object_method(sa, gensym("set"));
    object_method(sb, gensym("set"));
    object_method(sa, gensym("unset"));
    EXPECT_EQ(kivo::queue::sysqelem_queuedcount(), 1);
    object_free(sb);
    EXPECT_EQ(kivo::queue::sysqelem_queuedcount(), 0);
    // Nothing is set after sa was unset and sb freed, so the log stays at three.
    mainpump_service();
    EXPECT_EQ(g_log.size(), 3u);

    // Set again from its own function: the same pass takes it again, as it
    // takes whatever is first, up to the throttle.
    a.again = sa;
    sysqelem_set(sa);
    mainpump_service();
    // Three earlier entries plus sa twice: once as set, once after setting itself during the same
    // pass.
    EXPECT_EQ(g_log.size(), 5u);
    EXPECT_EQ(kivo::queue::sysqelem_queuedcount(), 0);
    object_free(sa);
}

TEST_F(QelemTest, SysqelemThrottle) {
    long old = 0;
    // The default throttle is 1000; a throttle of 2 lets one pass run two of the five.
    sysqelem_setthrottle(-1, &old);
    EXPECT_EQ(old, 1000);
    sysqelem_setthrottle(2, &old);
    // Five copies all log "s"; the vector is never resized, so the pointers handed to sysqelem_new
    // stay valid.
    std::vector<SysLog> logs(5, SysLog{&g_log, "s"});
    std::vector<void *> sqs;
    for (auto &l : logs) {
        sqs.push_back(sysqelem_new(&l, &sys_run));
        sysqelem_set(sqs.back());
    }
    sysqelem_dequeue();
    EXPECT_EQ(g_log.size(), 2u);
    EXPECT_TRUE(mainpump_marks().sysqelem);
    // The pass asked for another, and draining runs the remaining three.
    ASSERT_TRUE(mainpump_drain(1000));
    EXPECT_EQ(g_log.size(), 5u);
    sysqelem_setthrottle(old, nullptr);
    for (void *sq : sqs) object_free(sq);
}

// A negative refresh period spaces passes by its magnitude; a pass that
// comes too soon asks again, so what waits is not stranded until the next
// set.
TEST_F(QelemTest, NegativeRefreshPeriodSpacesSysqelemPasses) {
    kivo::test::VirtualTime vt;
    double old = kivo::queue::setting_refreshperiod();
    // The default refresh period, read before it is changed and restored at the end.
    EXPECT_DOUBLE_EQ(old, 33.333333);
    SysLog s{&g_log, "s"};
    void *sq = sysqelem_new(&s, &sys_run);
    sysqelem_set(sq);
    sysqelem_dequeue(); // notes the pass time
    ASSERT_EQ(g_log.size(), 1u);

    // With -20, a pass runs only when more than 20 ms have passed since the last one: at 10 and at
    // 20 ms it waits, at 21 ms it runs.
    kivo::queue::setting_refreshperiod_set(-20);
    sysqelem_set(sq);
    vt.advance(10);
    mainpump_service();
    EXPECT_EQ(g_log.size(), 1u) << "10 ms after the last pass: too soon";
    EXPECT_TRUE(mainpump_marks().sysqelem) << "and asks again";
    vt.advance(10);
    mainpump_service();
    EXPECT_EQ(g_log.size(), 1u) << "exactly 20 ms is not more than 20";
    vt.advance(1);
    mainpump_service();
    EXPECT_EQ(g_log.size(), 2u);
    kivo::queue::setting_refreshperiod_set(old);
    object_free(sq);
}

// ---- the pump

TEST_F(QelemTest, PumpWaitsForARequestFromAnotherThread) {
    // With nothing asked for, waiting 1 ms returns false.
    EXPECT_FALSE(kivo::app::mainpump_wait(1));
    t_qelem *q = jobs.make("from thread");
    std::thread t([q] { qelem_set(q); });
    // A qelem set from another thread wakes the wait, which returns true but runs nothing.
    EXPECT_TRUE(kivo::app::mainpump_wait(5000));
    t.join();
    EXPECT_TRUE(g_log.empty()) << "waiting runs nothing";
    mainpump_service();
    EXPECT_EQ(g_log, names({"from thread"}));
}

TEST_F(QelemTest, TraceLoopHoldsQelemsButNotTheSystemQueue) {
    SysLog s{&g_log, "sys"};
    void *sq = sysqelem_new(&s, &sys_run);
    qelem_set(jobs.make("q"));
    sysqelem_set(sq);
    // While this flag is set, the qelem pass is held back and the system pass still runs.
    g_msg_debug_intraceloop.store(1);
    mainpump_service();
    EXPECT_EQ(g_log, names({"sys"}));
    EXPECT_TRUE(mainpump_marks().qelem) << "the qelem pass stays wanted";
    // The pump keeps waiting without running the held qelem.
    kivo::app::mainpump_run_for(5); // keeps waiting, without running it
    EXPECT_EQ(g_log, names({"sys"}));
    g_msg_debug_intraceloop.store(0);
    mainpump_service();
    EXPECT_EQ(g_log, names({"sys", "q"}));
    object_free(sq);
}

TEST_F(QelemTest, OverdriveLeavesThePollPending) {
    // With the flag at 1 a service never polls, so a triggered poll stays pending until the flag
    // is cleared; the old value is restored at the end.
    unsigned char was = g_kivo_preempt;
    g_kivo_preempt = 1;
    kivoapplication_triggerschedpoll();
    mainpump_service();
    EXPECT_TRUE(mainpump_marks().poll) << "never polled here in overdrive";
    g_kivo_preempt = 0;
    mainpump_service();
    EXPECT_FALSE(mainpump_marks().poll);
    g_kivo_preempt = was;
}

TEST_F(QelemTest, RunUntilQuitFromAnotherThread) {
    t_qelem *q = jobs.make("before quit");
    std::thread t([q] {
        qelem_set(q);
        kivo::app::mainpump_quit();
    });
    // Returns once another thread quits, after running what was set before the quit, and clears
    // the quitting flag on the way out.
    kivo::app::mainpump_run();
    t.join();
    EXPECT_EQ(g_log, names({"before quit"})) << "what was asked before the quit still runs";
    EXPECT_FALSE(kivo::app::mainpump_quitting());
}

} // namespace
