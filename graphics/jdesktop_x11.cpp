/*
 * The keyboard state that X keeps and the UI library does not: the Super
 * key and caps lock. Apart from the rest of the desktop code because
 * Xlib's macros (KeyPress, Bool, ...) clash with the UI library's names.
 */
#include "graphics/jdesktop_x11.h"

#include "platform/x11lib.h"

#include <cstdio>
#include <vector>

namespace {

using kivo::platform::X11Lib;
using kivo::platform::x11lib;

// Our own connection: the UI library's is not reachable from outside its
// module, and the few requests here need nothing of its state. Null without
// Xlib or a server; a connection means the library is loaded.
Display *connection() {
    static Display *display = x11lib() ? x11lib()->XOpenDisplay(nullptr) : nullptr;
    return display;
}

} // namespace

bool kivo_x11_reachable() { return connection() != nullptr; }

bool kivo_x11_has_compositor() {
    Display *display = connection();
    if (!display) return false;
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display));
    const X11Lib &X = *x11lib();
    const Atom selection = X.XInternAtom(display, name, False);
    return selection != None && X.XGetSelectionOwner(display, selection) != None;
}

bool kivo_x11_shape_window(unsigned long window, const int *rects, int count) {
    Display *display = connection();
    int event = 0, error = 0;
    if (!display || !window) return false;
    const X11Lib &X = *x11lib();
    if (!X.XShapeQueryExtension || !X.XShapeQueryExtension(display, &event, &error)) return false;
    std::vector<XRectangle> xr(static_cast<size_t>(count > 0 ? count : 0));
    for (size_t i = 0; i < xr.size(); ++i)
        xr[i] = {static_cast<short>(rects[4 * i]), static_cast<short>(rects[4 * i + 1]),
                 static_cast<unsigned short>(rects[4 * i + 2]), static_cast<unsigned short>(rects[4 * i + 3])};
    X.XShapeCombineRectangles(display, static_cast<Window>(window), ShapeBounding, 0, 0, xr.data(),
                            static_cast<int>(xr.size()), ShapeSet, Unsorted);
    X.XFlush(display);
    return true;
}

bool kivo_x11_query_keys(bool *super, bool *capsLock) {
    Display *display = connection();
    if (!display) return false;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!x11lib()->XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask)) return false;
    if (super) *super = (mask & Mod4Mask) != 0;
    if (capsLock) *capsLock = (mask & LockMask) != 0;
    return true;
}
