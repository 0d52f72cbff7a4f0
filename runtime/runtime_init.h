/*
 * What the start-up sequence (app/startup.cpp) calls of runtime/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_RUNTIME_RUNTIME_INIT_H
#define KIVO_RUNTIME_RUNTIME_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills the lower layers' hook tables with this folder's functions. Runs
   before any initialiser, lowest layer first, so that no hook is read
   before it is set; where only lower layers are linked it is never called
   and their hooks stay null. */
KIVO_INTERNAL void runtime_register_hooks(void);

/* ---- start-up steps (app/startup.cpp runs them in its fixed order) */
/* sysinfo.cpp */
KIVO_INTERNAL void sysinfo_acquire(void);
KIVO_INTERNAL void sysinfo_getappname(void);
/* The application name that sysinfo_acquire read ("Kivo" before). */
KIVO_INTERNAL const char *sysinfo_appname(void);
/* regexp.cpp */
KIVO_INTERNAL void kivopcre_init(void);
/* hash.cpp */
KIVO_INTERNAL void syscrypto_init(void);
/* transport.cpp */
KIVO_INTERNAL void itm_initclass(void);
/* startup_hooks.cpp */
KIVO_INTERNAL void eventreporter_init(void);

KIVO_END_C

#endif
