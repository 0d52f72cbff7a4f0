/*
 * Keyboard and pointer-button state from the X server. Apart from the code
 * that uses it because Xlib's macros clash with the UI library's names.
 */
#include "platform/x11keys.h"

#include "platform/x11lib.h"

#include <cstdlib>

namespace kivo::platform {

namespace {

// Our own connection, opened on first use: the UI library's is not
// reachable from outside its module.
Display *display() {
    static Display *d = [] {
        const char *name = std::getenv("DISPLAY");
        const X11Lib *X = name && *name ? x11lib() : nullptr;
        return X ? X->XOpenDisplay(nullptr) : nullptr;
    }();
    return d;
}

} // namespace

unsigned x11_modifiers() {
    Display *d = display();
    if (!d) return 0;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // A connection means the library is loaded.
    if (!x11lib()->XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) return 0;
    unsigned out = 0;
    if (mask & ShiftMask) out |= X11_SHIFT;
    if (mask & LockMask) out |= X11_CAPSLOCK;
    if (mask & ControlMask) out |= X11_CONTROL;
    if (mask & Mod1Mask) out |= X11_ALT;
    if (mask & Mod4Mask) out |= X11_SUPER;
    if (mask & Button1Mask) out |= X11_BUTTON1;
    return out;
}

bool x11_keysym_down(unsigned long keysym) {
    Display *d = display();
    if (!d) return false;
    const X11Lib &X = *x11lib();
    const KeyCode code = X.XKeysymToKeycode(d, static_cast<KeySym>(keysym));
    if (!code) return false;
    char keys[32] = {};
    X.XQueryKeymap(d, keys);
    return (keys[code / 8] >> (code % 8)) & 1;
}

} // namespace kivo::platform
