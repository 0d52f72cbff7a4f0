// The patcher animator: task timing on the system timer, the final call,
// cancelling (also from inside an "animate" call) and the patcher's one
// animator. Time is virtual; ticks are run directly, as the clock would.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "kernel/obex_internal.h"
#include "kivo/class.h"
#include "kivo/kivo.h"
#include "patcher/animator.h"
#include "pv_fixture.h"
#include "virtual_time.h"

namespace {

struct Call {
    t_object *object;
    void *data;
    double progress;
    long done;
};

struct Animated {
    t_object ob;
};

std::vector<Call> g_calls;
// What an "animate" call does besides being recorded.
t_jpatcheranimator *g_animator = nullptr;
t_object *g_cancel_on_done = nullptr; // cancels this object's tasks at its own final call
t_object *g_add_on_done = nullptr;    // queues a task for this object at a final call

void animated_animate(t_object *x, void *data, double progress, long done) {
    g_calls.push_back({x, data, progress, done});
    if (done && g_cancel_on_done && g_animator) jpatcheranimator_canceltasks(g_animator, g_cancel_on_done);
    if (done && g_add_on_done && g_animator) {
        t_object *o = g_add_on_done;
        g_add_on_done = nullptr;
        jpatcheranimator_addtask(g_animator, o, nullptr, 0);
    }
}

t_class *animated_class(bool withAnimate) {
    static t_class *with = nullptr, *without = nullptr;
    t_class *&c = withAnimate ? with : without;
    if (!c) {
        c = class_new(withAnimate ? "animtest_animated" : "animtest_still", nullptr, nullptr, sizeof(Animated),
                      nullptr, 0, 0);
        if (withAnimate)
            class_addmethod(c, kivo::obex::as_method(animated_animate), "animate", AT_CANT, 0);
        class_register(gensym("nobox"), c);
    }
    return c;
}

class AnimatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_cancel_on_done = g_add_on_done = nullptr;
        x = jpatcheranimator_new(nullptr);
        ASSERT_TRUE(x);
        g_animator = x;
        a = static_cast<t_object *>(object_alloc(animated_class(true)));
        b = static_cast<t_object *>(object_alloc(animated_class(true)));
        ASSERT_TRUE(a && b);
    }
    void TearDown() override {
        g_animator = nullptr;
        object_free(x);
        object_free(a);
        object_free(b);
    }
    long queued() const { return static_cast<long>(linklist_getsize(x->tasks)); }
    bool clockSet() const { return clock_isset_nolock(x->clock) != 0; }

    kivo::test::VirtualTime vt{1000.0};
    t_jpatcheranimator *x = nullptr;
    t_object *a = nullptr, *b = nullptr;
};

TEST_F(AnimatorTest, ZeroDurationGetsOneFinalCallAtTheNextTick) {
    int tag = 0;
    EXPECT_EQ(jpatcheranimator_addtask(x, a, &tag, 0), 1);
    EXPECT_TRUE(clockSet()) << "the first task sets the clock at once";
    EXPECT_TRUE(g_calls.empty()) << "nothing is called before the tick";
    jpatcheranimator_tick(x);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].object, a);
    EXPECT_EQ(g_calls[0].data, &tag);
    EXPECT_EQ(g_calls[0].progress, 1.0);
    EXPECT_EQ(g_calls[0].done, 1);
    EXPECT_EQ(queued(), 0);
    EXPECT_FALSE(clockSet()) << "idle again";
    jpatcheranimator_tick(x);
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(AnimatorTest, TasksProgressOnTheTimerAndFinishAtTheirOwnTimes) {
    EXPECT_EQ(jpatcheranimator_addtask(x, a, nullptr, 100), 1);
    vt.advance(10);
    EXPECT_EQ(jpatcheranimator_addtask(x, b, nullptr, 100), 2);

    struct Step {
        double advance;
        std::vector<Call> expected;
        bool clockAfter;
    };
    const std::vector<Step> steps = {
        {40, {{a, nullptr, 0.5, 0}, {b, nullptr, 0.4, 0}}, true},
        {40, {{a, nullptr, 0.9, 0}, {b, nullptr, 0.8, 0}}, true},
        {10, {{a, nullptr, 1.0, 1}, {b, nullptr, 0.9, 0}}, true}, // a: elapsed = duration ends it
        {5, {{b, nullptr, 0.95, 0}}, true},
        {30, {{b, nullptr, 1.0, 1}}, false}, // past its end: progress is 1.0, not beyond
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        g_calls.clear();
        vt.advance(steps[i].advance);
        jpatcheranimator_tick(x);
        ASSERT_EQ(g_calls.size(), steps[i].expected.size());
        for (size_t k = 0; k < g_calls.size(); ++k) {
            EXPECT_EQ(g_calls[k].object, steps[i].expected[k].object);
            EXPECT_NEAR(g_calls[k].progress, steps[i].expected[k].progress, 1e-9);
            EXPECT_EQ(g_calls[k].done, steps[i].expected[k].done);
        }
        EXPECT_EQ(clockSet(), steps[i].clockAfter);
    }
    EXPECT_EQ(queued(), 0);
}

TEST_F(AnimatorTest, CancelStopsTheCallsAtOnceAndOnlyForThatObject) {
    jpatcheranimator_addtask(x, a, nullptr, 100);
    jpatcheranimator_addtask(x, a, nullptr, 200);
    jpatcheranimator_addtask(x, b, nullptr, 100);
    vt.advance(20);
    jpatcheranimator_tick(x);
    ASSERT_EQ(g_calls.size(), 3u);
    g_calls.clear();

    jpatcheranimator_canceltasks(x, a);
    EXPECT_EQ(queued(), 1);
    vt.advance(100);
    jpatcheranimator_tick(x);
    ASSERT_EQ(g_calls.size(), 1u) << "no final call for cancelled tasks";
    EXPECT_EQ(g_calls[0].object, b);

    // Cancelling the last task leaves the animator idle.
    jpatcheranimator_addtask(x, a, nullptr, 100);
    jpatcheranimator_canceltasks(x, a);
    EXPECT_FALSE(clockSet());
}

// A cord that frees itself at the end of its animation cancels its other
// tasks from inside the final call, in the middle of the walk.
TEST_F(AnimatorTest, CancellingFromInsideAnAnimateCallIsSafe) {
    jpatcheranimator_addtask(x, a, nullptr, 0);  // ends at the first tick ...
    jpatcheranimator_addtask(x, a, nullptr, 50); // ... and cancels this one
    jpatcheranimator_addtask(x, b, nullptr, 0);
    jpatcheranimator_addtask(x, a, nullptr, 0);
    g_cancel_on_done = a;
    jpatcheranimator_tick(x); // ASan catches a walk into freed tasks
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].object, a);
    EXPECT_EQ(g_calls[1].object, b);
    EXPECT_EQ(queued(), 0);
    EXPECT_FALSE(clockSet());
}

// A task added from inside a call (perhaps at the address of one just
// freed) waits for the next tick rather than being run with this one.
TEST_F(AnimatorTest, TaskAddedDuringATickRunsAtTheNextTick) {
    jpatcheranimator_addtask(x, a, nullptr, 0);
    jpatcheranimator_addtask(x, a, nullptr, 0);
    g_add_on_done = b;
    jpatcheranimator_tick(x);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].object, a);
    EXPECT_EQ(queued(), 1);
    EXPECT_TRUE(clockSet());
    jpatcheranimator_tick(x);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[2].object, b);
    EXPECT_EQ(g_calls[2].done, 1);
}

TEST_F(AnimatorTest, ObjectWithoutAnimateIsDroppedWithoutACall) {
    t_object *still = static_cast<t_object *>(object_alloc(animated_class(false)));
    ASSERT_TRUE(still);
    jpatcheranimator_addtask(x, still, nullptr, 100);
    jpatcheranimator_addtask(x, a, nullptr, 100);
    vt.advance(10);
    jpatcheranimator_tick(x);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].object, a);
    EXPECT_EQ(queued(), 1);
    object_free(still);
}

TEST_F(AnimatorTest, NanDurationEndsAtTheFirstTick) {
    jpatcheranimator_addtask(x, a, nullptr, std::numeric_limits<double>::quiet_NaN());
    jpatcheranimator_tick(x);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].progress, 1.0);
    EXPECT_EQ(g_calls[0].done, 1);
}

// The clock runs on the main thread: a queued task is animated by the
// main queue at 33 ms steps, and the patcher keeps one animator.
TEST(AnimatorPatcher, OnePerPatcherAndDrivenByItsClock) {
    std::vector<t_object *> owned;
    t_object *p = kivo::test::pv::load_patcher("animtest.kivopat", kivo::test::pv::patcher_json({}), owned);
    ASSERT_TRUE(p);
    t_jpatcheranimator *x = jpatcheranimator_get(p);
    ASSERT_TRUE(x);
    EXPECT_EQ(jpatcheranimator_get(p), x);
    EXPECT_EQ(x->patcher, p);
    t_object *stored = nullptr;
    EXPECT_EQ(object_obex_lookup(p, gensym("##patcheranimator##"), &stored), KIVO_ERR_NONE);
    EXPECT_EQ(stored, &x->ob);
    EXPECT_EQ(jpatcheranimator_get(nullptr), nullptr);

    g_calls.clear();
    g_cancel_on_done = g_add_on_done = nullptr;
    t_object *a = static_cast<t_object *>(object_alloc(animated_class(true)));
    {
        kivo::test::VirtualTime vt(5000.0);
        jpatcheranimator_addtask(x, a, nullptr, 60);
        std::vector<double> at;
        for (int i = 0; i < 100 && (g_calls.empty() || !g_calls.back().done); ++i) {
            vt.advance(1);
            vt.poll();
            const size_t before = g_calls.size();
            kivo::app::mainpump_service();
            if (g_calls.size() > before) at.push_back(vt.now_ms() - 5000.0);
        }
        ASSERT_FALSE(g_calls.empty());
        EXPECT_EQ(g_calls.back().done, 1);
        // Fired at once, then every 33 ms until the end at 60 ms.
        ASSERT_EQ(at.size(), 3u);
        EXPECT_NEAR(at[1] - at[0], 33, 1.01);
        EXPECT_NEAR(at[2] - at[1], 33, 1.01);
        EXPECT_FALSE(clock_isset_nolock(x->clock));
    }
    kivo::test::pv::free_patchers(owned); // frees the animator with it
    object_free(a);
}

} // namespace
