/*
 * What the start-up sequence (app/startup.cpp) calls of prefs/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_PREFS_PREFS_INIT_H
#define KIVO_PREFS_PREFS_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills the lower layers' hook tables with this folder's functions. Runs
   before any initialiser, lowest layer first, so that no hook is read
   before it is set; where only lower layers are linked it is never called
   and their hooks stay null. */
KIVO_INTERNAL void prefs_register_hooks(void);

/* Non-zero when the preference option is on (0 for unknown options). */
KIVO_INTERNAL long preferences_getoption(const char *name);

KIVO_END_C

#endif
