/*
 * The X server's view of the Super key and caps lock.
 *
 * Used by: graphics/jdesktop.cpp.
 */
#ifndef KIVO_GRAPHICS_JDESKTOP_X11_H
#define KIVO_GRAPHICS_JDESKTOP_X11_H

#include "kivo/export.h"

// False when there is no X server to ask.
KIVO_INTERNAL bool kivo_x11_query_keys(bool *super, bool *capsLock);

#endif
