/*
 * What the start-up sequence (app/startup.cpp) calls of web/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_WEB_WEB_INIT_H
#define KIVO_WEB_WEB_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The embedded web engine (cef.cpp; the helper process, web/webhelper.h):
   whether its module is there; start-up, which in a helper process
   (`kivo --kivo-web-helper FD FD`) runs the page engine until Kivo closes
   the socket and returns the exit status (0 or more), and elsewhere
   returns -1 at once (the helper starts with the first page); and
   shutdown, which ends the helper. */
KIVO_INTERNAL long kivo_cef_isavailable(void);
KIVO_INTERNAL long kivo_cef_startup(void);
KIVO_INTERNAL void kivo_cef_shutdown(void);
/* Registers the web box class under the name given ("jweb"). */
KIVO_INTERNAL void cweb_initclass(const char *name);
/* The offscreen browser object ("kivocefbrowser", kivocefbrowser.cpp). */
KIVO_INTERNAL void kivocefbrowser_initclass(void);
/* The web-window shell ("unibrowser", unibrowser.cpp): the class, its
   styles and preferences, and the base URLs. */
KIVO_INTERNAL void unibrowser_initclass(void);

KIVO_END_C

#endif
