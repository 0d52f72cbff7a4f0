// See x11_eventhold.h. Kept apart from the window code: the X headers'
// macros (None, Bool, Window, Status) would clash with it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <unordered_set>

#include "windows/x11_eventhold.h"

namespace kivo::app {

struct X11EventHold::Held {
    Display *display = nullptr;
    std::unordered_set<::Window> windows; // those the hold is for
    std::vector<XEvent> events;           // the whole queue, in order
};

X11EventHold::X11EventHold(const std::vector<void *> &windows) {
    if (windows.empty()) return;
    auto *xws = juce::XWindowSystem::getInstanceWithoutCreating();
    Display *d = xws ? xws->getDisplay() : nullptr;
    if (!d) return;
    held = std::make_unique<Held>();
    held->display = d;
    for (void *w : windows) held->windows.insert(reinterpret_cast<::Window>(w));
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // Everything the server sent so far comes into the queue now, once,
    // rather than at the first teardown's wait; then the whole queue is
    // held (the root window's notices about these windows too), in order.
    XSync(d, False);
    const int n = XEventsQueued(d, QueuedAlready);
    held->events.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        XEvent ev;
        XNextEvent(d, &ev); // queued already: reads nothing from the server
        held->events.push_back(ev);
    }
}

X11EventHold::~X11EventHold() { release(); }

void X11EventHold::release() {
    if (!held) return;
    std::unordered_set<::Window> alive;
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto *peer = juce::ComponentPeer::getPeer(i)) alive.insert(reinterpret_cast<::Window>(peer->getNativeHandle()));
    long back = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // Held events are older than anything queued since: they go first,
        // in their own order (XPutBackEvent puts at the head). Those of the
        // windows that went are dropped, as their teardown would have.
        for (auto it = held->events.rbegin(); it != held->events.rend(); ++it) {
            const ::Window w = it->xany.window;
            if (held->windows.count(w) && !alive.count(w)) continue;
            XPutBackEvent(held->display, &*it);
            ++back;
        }
    }
    // The loop hands out queued events only when the connection has more
    // to read; those put back are handed out on its next pass instead.
    if (back) {
        const int fd = XConnectionNumber(held->display);
        juce::MessageManager::callAsync([fd] { juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd); });
    }
    held.reset();
}

namespace {
Display *juce_display() {
    auto *xws = juce::XWindowSystem::getInstanceWithoutCreating();
    return xws ? xws->getDisplay() : nullptr;
}
} // namespace

namespace {
struct QueuedEventsWatch final : juce::Timer, juce::DeletedAtShutdown {
    QueuedEventsWatch() { startTimer(20); }
    ~QueuedEventsWatch() override { stopTimer(); }
    void timerCallback() override {
        Display *d = juce_display();
        if (!d) return;
        int queued = 0;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            queued = XEventsQueued(d, QueuedAlready); // reads nothing from the server
        }
        if (queued > 0) juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(XConnectionNumber(d));
    }
};
} // namespace

void x11_watch_queued_events() {
    static QueuedEventsWatch *watch = juce_display() ? new QueuedEventsWatch : nullptr;
    (void)watch;
}

long x11_testing_queued(void *window) {
    Display *d = juce_display();
    if (!d) return -1;
    struct Count {
        ::Window w;
        long n;
    } count{reinterpret_cast<::Window>(window), 0};
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XEvent ev;
    // A predicate that never matches walks the queue and takes nothing.
    XCheckIfEvent(
        d, &ev,
        [](Display *, XEvent *e, XPointer arg) -> Bool {
            auto *c = reinterpret_cast<Count *>(arg);
            if (e->xany.window == c->w) ++c->n;
            return False;
        },
        reinterpret_cast<XPointer>(&count));
    return count.n;
}

void x11_testing_expose(void *window) {
    if (Display *d = juce_display()) {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XClearArea(d, reinterpret_cast<::Window>(window), 0, 0, 10, 10, True);
        XSync(d, False);
    }
}

} // namespace kivo::app
