/*
 * What the start-up sequence (app/startup.cpp) calls of ui/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_UI_UI_INIT_H
#define KIVO_UI_UI_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills the lower layers' hook tables with this folder's functions. Runs
   before any initialiser, lowest layer first, so that no hook is read
   before it is set; where only lower layers are linked it is never called
   and their hooks stay null. */
KIVO_INTERNAL void ui_register_hooks(void);
/* The kernel's key and pointer hooks (ui/keystate.cpp); called by
   ui_register_hooks. */
KIVO_INTERNAL void ui_keystate_register_hooks(void);

KIVO_END_C

#endif
