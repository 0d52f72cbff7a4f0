/*
 * What the start-up sequence (app/startup.cpp) calls of prefs/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_PREFS_PREFS_INIT_H
#define KIVO_PREFS_PREFS_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Start-up, in this order among the other steps: the translation tables
   (translation.cpp), the preference file read before the search paths
   (prefstore.cpp), the translation folders, the simple preferences
   (prefcomponents.cpp), the restore of the application's preferences and
   the object defaults (defaults.cpp). */
KIVO_INTERNAL void translation_init(void);
KIVO_INTERNAL void preferences_preload(void);
KIVO_INTERNAL void translation_initpaths(void);
KIVO_INTERNAL void simpleprefs_init(void);
KIVO_INTERNAL void preferences_startup(void);
KIVO_INTERNAL void defaults_startup(void);
/* Shutdown: the preferences and defaults are written, then the typed-text
   history (history.cpp). */
KIVO_INTERNAL void preferences_shutdown(void);
KIVO_INTERNAL void defaults_shutdown(void);
KIVO_INTERNAL void userhistory_save(void);
/* Two new texts (freed by the caller with sysmem_freeptr). */
KIVO_INTERNAL void translation_getpreferredlanguage(char **code, char **name);

/* Fills the lower layers' hook tables with this folder's functions. Runs
   before any initialiser, lowest layer first, so that no hook is read
   before it is set; where only lower layers are linked it is never called
   and their hooks stay null. */
KIVO_INTERNAL void prefs_register_hooks(void);

/* Non-zero when the preference option is on (0 for unknown options). */
KIVO_INTERNAL long preferences_getoption(const char *name);

KIVO_END_C

#endif
