/*
 * The X server's view of the Super key and caps lock, whether a
 * compositing manager runs, and window shapes.
 *
 * Used by: graphics/jdesktop.cpp, ui/bubbles.cpp, app/application.cpp.
 */
#ifndef KIVO_GRAPHICS_JDESKTOP_X11_H
#define KIVO_GRAPHICS_JDESKTOP_X11_H

#include "kivo/export.h"

// False when there is no X server to ask.
KIVO_INTERNAL bool kivo_x11_query_keys(bool *super, bool *capsLock);

// True when the X server that DISPLAY names answers: a display can be named
// where nothing listens.
KIVO_INTERNAL bool kivo_x11_reachable();

// True when a compositing manager owns the screen's selection: only then do
// the transparent pixels of a window show what lies below it. Without one
// they show black.
KIVO_INTERNAL bool kivo_x11_has_compositor();

// Sets the shape of a window (an X window id) to the union of `count`
// rectangles given as x, y, width, height in its own coordinates, so that
// the rest of it shows what lies below without a compositing manager.
// False without an X server or its shape extension.
KIVO_INTERNAL bool kivo_x11_shape_window(unsigned long window, const int *rects, int count);

#endif
