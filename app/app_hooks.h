/*
 * The application's part of the lower layers' hooks.
 *
 * Used by: app/startup.cpp. Not exported.
 */
#ifndef KIVO_APP_APP_HOOKS_H
#define KIVO_APP_APP_HOOKS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills the hook tables of runtime/, platform/ and files/ with the
   application's functions; called from kivo_startup after every lower
   folder's register function. */
KIVO_INTERNAL void app_register_hooks(void);

KIVO_END_C

#endif
