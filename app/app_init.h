/*
 * The hooks the application (app/) gives the layers below it.
 *
 * Used by: app/startup.cpp.
 */
#ifndef KIVO_APP_APP_INIT_H
#define KIVO_APP_APP_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills the lower layers' hook tables with this folder's functions; runs
   with the other folders' register functions, last. */
KIVO_INTERNAL void app_register_hooks(void);

KIVO_END_C

#endif
