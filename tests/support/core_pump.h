// The main thread's queues for test binaries of the core layer, which have
// no application and so no message loop to service them: the core's
// main-thread hooks mark a kind of work as wanted (a qelem pass, a system
// qelem pass, a scheduler poll), and these run the wanted passes on the
// calling thread, in the application's order. Passes are not spaced by an
// event interval and wait for nothing: the application's own handler and
// its timing are tested with it, in binaries that link the whole library.
#ifndef KIVO_TESTS_SUPPORT_CORE_PUMP_H
#define KIVO_TESTS_SUPPORT_CORE_PUMP_H

#include <functional>

namespace kivo::test {

// Fills the core's main-thread hooks; the core test main calls it before
// the core starts.
void core_pump_register();
// Main thread. One pass now of whatever is wanted; true when anything was
// wanted as it began.
bool mainpump_service();
// Any thread. Blocks until work is wanted or `ms` have passed; true when
// some is. Runs nothing.
bool mainpump_wait(double ms);
// Main thread. Runs passes until `done()` is true or `timeout_ms` of real
// time have passed; returns the last value of done().
bool mainpump_run_until(const std::function<bool()> &done, double timeout_ms);
// Main thread. Runs passes until nothing is wanted; false when work was
// still wanted after `timeout_ms`.
bool mainpump_drain(double timeout_ms);

} // namespace kivo::test

#endif
