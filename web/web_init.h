/*
 * What the start-up sequence (app/startup.cpp) calls of web/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_WEB_WEB_INIT_H
#define KIVO_WEB_WEB_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The embedded web engine (cef.cpp; the helper process and its
   entry, web/webhelper.h): whether there is one, starting it
   (negative: not started; a child process of the engine returns at once)
   and stopping it. */
KIVO_INTERNAL long kivo_cef_isavailable(void);
KIVO_INTERNAL long kivo_cef_startup(void);
KIVO_INTERNAL void kivo_cef_shutdown(void);
/* Registers the web box class under the name given ("jweb"). */
KIVO_INTERNAL void cweb_initclass(const char *name);

KIVO_END_C

#endif
