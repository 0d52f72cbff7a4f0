/*
 * What the start-up sequence (app/startup.cpp) calls of graphics/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_GRAPHICS_GRAPHICS_INIT_H
#define KIVO_GRAPHICS_GRAPHICS_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Start-up: the legacy font tables (jfont.cpp) and the font lists
   (fontmap.cpp), then the bitmap wrappers (bitwrap.cpp); bitwrap_quit
   releases them at shutdown. */
KIVO_INTERNAL void fontinfo_init(void);
KIVO_INTERNAL void fontmap_init(void);
KIVO_INTERNAL void bitwrap_init(void);
KIVO_INTERNAL void bitwrap_quit(void);

/* Fills the lower layers' hook tables with this folder's functions. Runs
   before any initialiser, lowest layer first, so that no hook is read
   before it is set; where only lower layers are linked it is never called
   and their hooks stay null. */
KIVO_INTERNAL void graphics_register_hooks(void);

KIVO_END_C

#endif
