/*
 * What the start-up sequence (app/startup.cpp) calls of runtime/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_RUNTIME_RUNTIME_INIT_H
#define KIVO_RUNTIME_RUNTIME_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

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

KIVO_END_C

#endif
