/*
 * What the start-up sequence (app/startup.cpp) calls of app/ to fill the
 * hook tables of the layers below it.
 *
 * Used by: app/startup.cpp.
 */
#ifndef KIVO_APP_APP_INIT_H
#define KIVO_APP_APP_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills the lower layers' hook tables with the application's functions
   (the view's and the windows'). Runs before any initialiser, after the
   lower layers' own registrations. */
KIVO_INTERNAL void app_register_hooks(void);

KIVO_END_C

#endif
