/*
 * What the start-up sequence (app/startup.cpp) calls of web/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_WEB_WEB_INIT_H
#define KIVO_WEB_WEB_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills the lower layers' hook tables with this folder's functions. Runs
   before any initialiser, lowest layer first, so that no hook is read
   before it is set; where only lower layers are linked it is never called
   and their hooks stay null. */
KIVO_INTERNAL void web_register_hooks(void);

/* The embedded web engine (cef.cpp): whether there is one, starting it
   (negative: not started; a child process of the engine returns at once)
   and stopping it. */
KIVO_INTERNAL long kivo_cef_isavailable(void);
KIVO_INTERNAL long kivo_cef_startup(void);
KIVO_INTERNAL void kivo_cef_shutdown(void);

KIVO_END_C

#endif
