/*
 * The keyboard state that X keeps and the UI library does not: the Super
 * key and caps lock. Apart from the rest of the desktop code because
 * Xlib's macros (KeyPress, Bool, ...) clash with the UI library's names.
 */
#include "graphics/jdesktop_x11.h"

#include <X11/Xlib.h>

bool kivo_x11_query_keys(bool *super, bool *capsLock) {
    // Our own connection: the UI library's is not reachable from outside
    // its module, and a pointer query is all we need of it.
    static Display *display = XOpenDisplay(nullptr);
    if (!display) return false;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask)) return false;
    if (super) *super = (mask & Mod4Mask) != 0;
    if (capsLock) *capsLock = (mask & LockMask) != 0;
    return true;
}
