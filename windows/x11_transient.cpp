// Child windows of a popover's owner: X11 has no child windows that stay
// above their parent as the desktop's own do, so the popover's native window
// is made a transient of the owner's (window managers keep a transient above
// its parent and move it to the parent's desktop), and a WindowFollower
// keeps it in place. Kept apart from the window code: the X headers' macros
// (None, Bool, Window, Status) would clash with it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <X11/Xatom.h>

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

} // namespace kivo::win
