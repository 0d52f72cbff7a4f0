/*
 * Holding back the queued X events of windows about to be torn down.
 *
 * The UI library, as it destroys a native window, waits for the server and
 * then sweeps the client's whole event queue for that window's events,
 * starting again from the head after each one it finds. The queue holds
 * whatever the loop has not handed out yet (for many windows, thousands of
 * property, configure and exposure notices), so that closing n windows in
 * a row sweeps it about n times, each time per event of the window. A
 * hold takes the whole queue out in one pass; releasing it puts the events
 * back in their order, except those of the given windows that no longer
 * have a native window, which their teardown would have dropped.
 *
 * Main thread only. Without an X display a hold holds nothing.
 */
#ifndef KIVO_WINDOWS_X11_EVENTHOLD_H
#define KIVO_WINDOWS_X11_EVENTHOLD_H

#include <memory>
#include "kivo/export.h"
#include <vector>

namespace kivo::app {

class KIVO_INTERNAL X11EventHold {
public:
    // The native window handles (peers' getNativeHandle()) whose events are held.
    explicit X11EventHold(const std::vector<void *> &windows);
    ~X11EventHold(); // release()
    // Puts back the held events of windows still shown by a peer; idempotent.
    void release();

    X11EventHold(const X11EventHold &) = delete;
    X11EventHold &operator=(const X11EventHold &) = delete;

private:
    struct Held;
    std::unique_ptr<Held> held;
};

// Calls on the UI library's connection that wait for a reply (ours, and
// the library's own: the pointer, the clipboard) read every event the
// server sent meanwhile into the connection's queue, and the event loop
// wakes only when the connection has more to read: those events would wait
// for the next one (a key typed after a copy stayed unhandled until another
// was pressed). From the first call on, a watch hands such events out
// within a few milliseconds. Main thread, once a message loop runs.
KIVO_INTERNAL void x11_watch_queued_events();

// For tests: the events queued for a native window in the UI library's
// connection, and an exposure of it asked of the server and queued.
KIVO_INTERNAL long x11_testing_queued(void *window);
KIVO_INTERNAL void x11_testing_expose(void *window);

} // namespace kivo::app

#endif
