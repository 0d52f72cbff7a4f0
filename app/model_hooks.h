/*
 * The application's part of the hooks of the model and objects layers
 * (patcher/, boxes/, objects/, params/).
 *
 * Used by: app/startup.cpp.
 */
#ifndef KIVO_APP_MODEL_HOOKS_H
#define KIVO_APP_MODEL_HOOKS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills those layers' hook tables with the application's functions; runs
   with the other registrations, before any initialiser. */
KIVO_INTERNAL void app_register_model_hooks(void);

KIVO_END_C

#endif
