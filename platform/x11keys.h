/*
 * The live keyboard and mouse-button state as the X server sees it, for
 * the shell's key queries (windows/shellutils.cpp). Everything reads as up
 * when there is no X server. Main thread.
 */
#ifndef KIVO_PLATFORM_X11KEYS_H
#define KIVO_PLATFORM_X11KEYS_H

#include "kivo/export.h"

namespace kivo::platform {

// Bits of x11_modifiers().
enum : unsigned {
    X11_SHIFT = 1,
    X11_CAPSLOCK = 2,
    X11_CONTROL = 4, // our command
    X11_ALT = 8,     // our option
    X11_SUPER = 16,  // our control
    X11_BUTTON1 = 32
};

KIVO_INTERNAL unsigned x11_modifiers();
// Whether the key of an X key symbol (XK_period, ...) is held.
KIVO_INTERNAL bool x11_keysym_down(unsigned long keysym);

} // namespace kivo::platform

#endif
