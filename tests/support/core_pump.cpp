/*
 * Records, under one mutex, which kinds of main-thread work the core's hooks have asked for, and
 * runs those passes on the calling thread. core_pump_register points the hooks at mark, which sets
 * a flag and wakes any waiter. mainpump_service takes each flag in turn: qelem dequeue, then
 * system qelem dequeue, then scheduler poll. The qelem and poll passes are held back while the
 * message-debug trace loop is active, and their marks are kept. run_until and drain alternate a
 * pass with a wait for new marks.
 */
#include "core_pump.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kernel/msgdebug_internal.h"
#include "kivo/kivo.h"
#include "runtime/runtime_hooks.h"

namespace kivo::test {

namespace {

// Never destroyed: workers the core leaves running at exit may still mark
// work while static destructors run.
std::mutex &g_lock = *new std::mutex;
std::condition_variable &g_marked = *new std::condition_variable;
bool g_qelem = false;    // g_lock
bool g_sysqelem = false; // g_lock
bool g_poll = false;     // g_lock

// Waiters are woken after the lock is released, so they can take it at once.
void mark(bool &kind) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        kind = true;
    }
    g_marked.notify_all();
}

bool any_marks() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_qelem || g_sysqelem || g_poll;
}

bool intraceloop() { return g_msg_debug_intraceloop.load(std::memory_order_relaxed) != 0; }

// Takes a mark, unless the pass of that kind is held back.
bool take(bool &kind, bool held) {
    std::lock_guard<std::mutex> hold(g_lock);
    // A held-back mark stays set, so a later pass still runs it.
    if (!kind || held) return false;
    kind = false;
    return true;
}

using Clock = std::chrono::steady_clock;

Clock::time_point after_ms(double ms) {
    // 10000 ms becomes 10,000,000 µs from now.
    return Clock::now() + std::chrono::microseconds(static_cast<long long>(ms * 1000.0));
}

// Waits up to a millisecond for a mark.
void wait_slice() {
    std::unique_lock<std::mutex> hold(g_lock);
    g_marked.wait_for(hold, std::chrono::milliseconds(1),
                      [] { return g_qelem || g_sysqelem || g_poll; });
}

} // namespace

void core_pump_register() {
    t_runtime_hooks &r = g_runtime_hooks;
    r.trigger_scheddequeue = [] { mark(g_qelem); };
    r.trigger_sysqelemdequeue = [] { mark(g_sysqelem); };
    r.trigger_schedpoll = [] { mark(g_poll); };
}

bool mainpump_service() {
    // Marks are read before the passes, so the result reports what was wanted as the pass began.
    bool wanted = any_marks();
    if (take(g_qelem, intraceloop())) sched_dequeue();
    if (take(g_sysqelem, false)) sysqelem_dequeue();
    if (take(g_poll, intraceloop())) sched_poll(1);
    return wanted;
}

bool mainpump_wait(double ms) {
    std::unique_lock<std::mutex> hold(g_lock);
    return g_marked.wait_until(hold, after_ms(ms), [] { return g_qelem || g_sysqelem || g_poll; });
}

bool mainpump_run_until(const std::function<bool()> &done, double timeout_ms) {
    auto deadline = after_ms(timeout_ms);
    for (;;) {
        if (done()) return true;
        // One last check at the deadline, so work finished just in time still counts.
        if (Clock::now() >= deadline) return done();
        mainpump_service();
        wait_slice();
    }
}

bool mainpump_drain(double timeout_ms) {
    auto deadline = after_ms(timeout_ms);
    for (;;) {
        if (!any_marks()) return true;
        if (Clock::now() >= deadline) return false;
        mainpump_service();
        if (any_marks()) wait_slice();
    }
}

} // namespace kivo::test
