// Clocks set, unset and freed from several threads while the timer thread
// polls in overdrive, and chaining meanwhile (MIDI input meanwhile:
// sched_midi_threads_test.cpp). Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "kivo/kivo.h"
#include "runtime/sched_internal.h"
#include "support/kivo_test.h"

namespace unit_runtime_sched_threads_test {

namespace {

using kivo::test::as_method;

// Counts callbacks from plain clocks and tickers on every thread; SetUp resets it, and the first
// test only checks that at least one clock ran.
std::atomic<long> g_ticks{0};

// An object with a clock that sets itself again now and then.
struct Ticker {
    t_object ob;
    t_clock *clock;
    // How many more times the ticker re-arms its clock; ticker_new placement-constructs it to 3 in
    // the allocated object.
    std::atomic<int> again;
};

void ticker_tick(Ticker *x) {
    g_ticks.fetch_add(1);
    // fetch_sub returns the old value, so starting from 3 the clock re-arms on the runs that see
    // 3, 2 and 1, and the fourth run stops re-arming.
    if (x->again.fetch_sub(1) > 0) clock_fdelay(x->clock, 0.5);
}

// Registered below as the class's free method, so the ticker's clock is freed together with the
// ticker.
void ticker_free(Ticker *x) {
    clock_free(x->clock);
}

t_class *ticker_class() {
    // The static local is initialised once even when several tests call this, so the class is made
    // and registered only once.
    static t_class *c = [] {
        t_class *k = class_new("sched_threads_ticker", nullptr, as_method(ticker_free), sizeof(Ticker),
                               nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

Ticker *ticker_new() {
    auto *x = static_cast<Ticker *>(object_alloc(ticker_class()));
    new (&x->again) std::atomic<int>(3);
    x->clock = clock_new(x, as_method(ticker_tick));
    return x;
}

void plain_tick(void *) {
    g_ticks.fetch_add(1);
}

class SchedThreads : public ::testing::Test {
protected:
    void SetUp() override {
        g_ticks.store(0);
        // Overdrive is on, so the timer thread polls the clocks itself while the workers change
        // them; TearDown stops the timer before turning overdrive off.
        g_kivo_preempt = 1;
        systimer_start();
    }
    void TearDown() override {
        systimer_stop();
        g_kivo_preempt = 0;
        kivo::sched::scheduler_dropglobal();
    }
};

TEST_F(SchedThreads, SetUnsetAndFreeFromManyThreadsWhileTheTimerPolls) {
    constexpr int kThreads = 4;
    constexpr int kClocksPerThread = 16;
    constexpr int kRounds = 400;
    // Made on the main thread, used and freed by their worker.
    std::vector<std::vector<t_clock *>> clocks(kThreads);
    std::vector<std::vector<Ticker *>> tickers(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kClocksPerThread; ++i) {
            clocks[t].push_back(clock_new(nullptr, as_method(plain_tick)));
            tickers[t].push_back(ticker_new());
        }
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            // Each worker gets its own fixed seed (t + 1), so its sequence of operations is the
            // same on every run; only the interleaving with other threads varies.
            std::mt19937 rng(static_cast<unsigned>(t + 1));
            auto &mine = clocks[t];
            auto &objects = tickers[t];
            for (int round = 0; round < kRounds; ++round) {
                t_clock *c = mine[rng() % mine.size()];
                switch (rng() % 4) {
                case 0: clock_fdelay(c, (rng() % 20) * 0.1); break;
                case 1: clock_unset(c); break;
                case 2: clock_delay(c, 0); break;
                default: {
                    double now = 0;
                    clock_getftime(&now);
                    clock_fset2(c, now + 1, (rng() % 3) * 0.5);
                }
                }
                // Rounds 0, 25, …, 375 make 16 frees, one for each of the 16 tickers, so every
                // ticker is armed and then freed inside the loop, sometimes while its tick is due.
                if (round % 25 == 0 && !objects.empty()) {
                    Ticker *x = objects.back();
                    objects.pop_back();
                    clock_delay(x->clock, 0);
                    // The random pause lets the timer sometimes run the tick before the free and
                    // sometimes not.
                    if (rng() % 2) std::this_thread::sleep_for(std::chrono::microseconds(300));
                    object_free(x);
                }
                if (round % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            // Each worker frees all of its own clocks, so once every thread is joined no clock
            // made by this test is left.
            for (t_clock *c : mine) clock_free(c);
            for (Ticker *x : objects) object_free(x);
        });
    }
    for (auto &w : workers) w.join();
    EXPECT_GT(g_ticks.load(), 0);
    t_scheduler *g = scheduler_getglobal();
    // The timer thread is still running, so the list is read under the same mutex the scheduler
    // uses for it.
    systhread_mutex_lock(g->clockmutex);
    EXPECT_EQ(g->clocks, nullptr) << "every clock was freed, so none may stay in the list";
    systhread_mutex_unlock(g->clockmutex);
}

TEST_F(SchedThreads, ChainingWhileOtherThreadsSetTheSchedulersClocks) {
    t_scheduler *s = scheduler_new();
    scheduler_chaintoglobal(s, 1);
    std::vector<t_clock *> clocks;
    for (int i = 0; i < 8; ++i) clocks.push_back(clock_new_withscheduler(nullptr, as_method(plain_tick), s));
    std::atomic<bool> done{false};
    std::thread chainer([&] {
        for (int i = 0; i < 300; ++i) scheduler_chaintoglobal(s, i % 2);
        scheduler_chaintoglobal(s, 1);
        done.store(true);
    });
    std::thread setter([&] {
        std::mt19937 rng(7);
        // The setter keeps working until the chainer finishes, so sets and unsets overlap each
        // switch.
        while (!done.load()) {
            t_clock *c = clocks[rng() % clocks.size()];
            if (rng() % 3)
                clock_fdelay(c, (rng() % 10) * 0.2);
            else
                clock_unset(c);
        }
    });
    chainer.join();
    setter.join();
    // Chained again: what is still set runs from the global list.
    EXPECT_TRUE(kivo::test::eventually([&] {
        // The longest delay is 9 × 0.2 = 1.8 ms, so once the timer runs the chained clocks none
        // should stay set.
        for (t_clock *c : clocks)
            if (clock_isset_nolock(c)) return false;
        return true;
    }));
    for (t_clock *c : clocks) clock_free(c);
    // The scheduler is freed only after all of its clocks.
    object_free(s);
}

} // namespace

}  // namespace unit_runtime_sched_threads_test
