/*
 * Window-manager atoms on the X server. The UI library looks these up
 * without creating them; on a server where no window manager or earlier
 * client made them (a bare virtual server), it then hands the server atom
 * 0 when it makes a window, which the server refuses and the library's
 * error handler answers by ending the process.
 */
#ifndef KIVO_PLATFORM_X11ATOMS_H
#define KIVO_PLATFORM_X11ATOMS_H

#include "kivo/export.h"

namespace kivo::platform {

// Makes sure the atoms exist; call before the UI library opens the display.
// Without an X server it does nothing. Answers whether they exist.
KIVO_INTERNAL bool x11_create_wm_atoms();

} // namespace kivo::platform

#endif
