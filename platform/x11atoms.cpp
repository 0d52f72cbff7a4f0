/*
 * Creates the window-manager atoms the UI library only looks up. The
 * connection stays open for the life of the process: a server whose last
 * client leaves resets itself and forgets every atom made since it started.
 */
#include "platform/x11atoms.h"

#include "platform/x11lib.h"

#include <cstdlib>

namespace kivo::platform {

bool x11_create_wm_atoms() {
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    const X11Lib *X = x11lib();
    if (!X) return false;
    static Display *d = X->XOpenDisplay(nullptr); // kept open, see above
    if (!d) return false;
    static const char *const kNames[] = {
        "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
        "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_XEMBED", "_XEMBED_INFO",
    };
    constexpr int n = static_cast<int>(sizeof kNames / sizeof kNames[0]);
    Atom atoms[n] = {};
    return X->XInternAtoms(d, const_cast<char **>(kNames), n, False, atoms) != 0;
}

} // namespace kivo::platform
