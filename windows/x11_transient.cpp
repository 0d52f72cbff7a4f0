// The window manager's side of top-level windows. Child windows of a
// popover's owner: X11 has no child windows that stay
// above their parent as the desktop's own do, so the popover's native window
// is made a transient of the owner's (window managers keep a transient above
// its parent and move it to the parent's desktop), and a WindowFollower
// keeps it in place. Kept apart from the window code: the X headers' macros
// (None, Bool, Window, Status) would clash with it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <X11/Xatom.h>

#include <cstring>

#include "windows/jpopupholder.h"

namespace kivo::win {

void associate_with_parent(void *child, void *parent) {
    auto *xws = juce::XWindowSystem::getInstanceWithoutCreating();
    Display *d = xws ? xws->getDisplay() : nullptr;
    if (!d || !child) return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto w = reinterpret_cast<::Window>(child);
    if (parent) {
        XSetTransientForHint(d, w, reinterpret_cast<::Window>(parent));
        XRaiseWindow(d, w);
    } else {
        XDeleteProperty(d, w, XA_WM_TRANSIENT_FOR);
    }
    XFlush(d);
}

int window_manager_state(void *window) {
    auto *xws = juce::XWindowSystem::getInstanceWithoutCreating();
    Display *d = xws ? xws->getDisplay() : nullptr;
    if (!d || !window) return 2;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto w = reinterpret_cast<::Window>(window);
    const Atom activeAtom = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
    const Atom stateAtom = XInternAtom(d, "WM_STATE", True);
    // A server where no manager ever named an active window has no such
    // atom: there is nothing to ask again.
    if (activeAtom == None) return 2;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), activeAtom, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) != Success ||
        type != XA_WINDOW || count < 1 || !data) {
        if (data) XFree(data);
        return 2;
    }
    ::Window active = 0;
    std::memcpy(&active, data, sizeof active);
    XFree(data);
    if (active == w) return 2;
    if (stateAtom == None) return 0;
    data = nullptr;
    const bool managed = XGetWindowProperty(d, w, stateAtom, 0, 2, False, stateAtom, &type, &format, &count,
                                            &after, &data) == Success &&
                         type == stateAtom && count >= 1;
    if (data) XFree(data);
    return managed ? 1 : 0;
}

} // namespace kivo::win
