// The X side of a device view shown inside a host's window: the host hands
// over an X window id; the device's native window becomes a child of it.
// Kept apart from the window code: the X headers' macros (None, Bool,
// Window, Status) would clash with it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <X11/Xatom.h>

#include <atomic>
#include <cstring>

#include "windows/hostwind.h"

namespace {

// Set by the trap's handler; the trap runs on the main thread only.
std::atomic<bool> s_childwin_xerror{false};

int childwin_trap(Display *, XErrorEvent *) {
    s_childwin_xerror = true;
    return 0;
}

Display *childwin_display() {
    auto *xws = juce::XWindowSystem::getInstanceWithoutCreating();
    return xws ? xws->getDisplay() : nullptr;
}

} // namespace

namespace kivo::win {

bool x11_window_exists(unsigned long window) {
    Display *d = childwin_display();
    if (!d || !window) return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XSync(d, False);
    s_childwin_xerror = false;
    auto *previous = XSetErrorHandler(childwin_trap);
    XWindowAttributes attributes;
    const Status ok = XGetWindowAttributes(d, static_cast<::Window>(window), &attributes);
    XSync(d, False);
    XSetErrorHandler(previous);
    return ok != 0 && !s_childwin_xerror;
}

unsigned long x11_parent_window(unsigned long window) {
    Display *d = childwin_display();
    if (!d || !window) return 0;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, static_cast<::Window>(window), &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    return parent == root ? 0 : parent;
}

void x11_activate_window(unsigned long window) {
    Display *d = childwin_display();
    if (!d || !window) return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto w = static_cast<::Window>(window);
    // Asked of the window manager first (it raises and focuses), then set
    // directly for a server without one.
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = active;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2; // a pager's request: honoured without a timestamp
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable)
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XFlush(d);
}

bool x11_content_origin(unsigned long window, int *x, int *y) {
    Display *d = childwin_display();
    if (!d || !window) return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window child = 0;
    int rx = 0, ry = 0;
    if (!XTranslateCoordinates(d, static_cast<::Window>(window), DefaultRootWindow(d), 0, 0, &rx, &ry, &child))
        return false;
    if (x) *x = rx;
    if (y) *y = ry;
    return true;
}

} // namespace kivo::win
