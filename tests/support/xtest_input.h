// A user's mouse and keys, sent through the X test extension to whatever
// window is under the pointer (or has the focus). Each call flushes, so the
// events are on their way when it returns; the caller then lets the
// application take them (its pump).
#ifndef KIVO_TESTS_SUPPORT_XTEST_INPUT_H
#define KIVO_TESTS_SUPPORT_XTEST_INPUT_H

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <initializer_list>

namespace kivo::test {

// A connection of its own to the display; null when there is none or it
// lacks the X test extension.
inline Display *xtest_open() {
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    int ev = 0, er = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &ev, &er, &major, &minor)) {
        XCloseDisplay(dpy);
        return nullptr;
    }
    return dpy;
}

// The pointer to (x, y) on the screen.
inline void xtest_move(Display *dpy, int x, int y) {
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XFlush(dpy);
}

// The first button pressed or released.
inline void xtest_button(Display *dpy, bool down) {
    XTestFakeButtonEvent(dpy, 1, down ? True : False, CurrentTime);
    XFlush(dpy);
}

// `count` clicks of the first button where the pointer is (2: a double
// click).
inline void xtest_click(Display *dpy, int count = 1) {
    for (int i = 0; i < count; ++i) {
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    }
    XFlush(dpy);
}

// The pointer to (x, y) and a click there, sent together so that nothing
// comes between them.
inline void xtest_click_at(Display *dpy, int x, int y) {
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    xtest_click(dpy);
}

// A key pressed and released with the modifiers held, as a user types a
// shortcut.
inline void xtest_key(Display *dpy, KeySym key, std::initializer_list<KeySym> modifiers = {}) {
    for (KeySym m : modifiers) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, m), True, CurrentTime);
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, key), True, CurrentTime);
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, key), False, CurrentTime);
    for (KeySym m : modifiers) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, m), False, CurrentTime);
    XFlush(dpy);
}

} // namespace kivo::test

#endif
