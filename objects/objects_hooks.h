/*
 * What the built-in objects ask of the application above them. The
 * objects build without it; each member says what a null hook means,
 * which is what a test that links only the objects layer and those below
 * it sees.
 *
 * Filled at start-up by app/ (app_register_hooks), before any
 * initialiser runs.
 *
 * Used by: objects/, app/ (registration).
 */
#ifndef KIVO_OBJECTS_OBJECTS_HOOKS_H
#define KIVO_OBJECTS_OBJECTS_HOOKS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef struct _objects_hooks {
    /* A start-up switch's value (kivo_switch_get; "noloadbangdisable"
       keeps Command-Shift from holding back loadbang). Any thread. Null:
       every switch is off (0). */
    long (*switch_get)(const char *name);
} t_objects_hooks;

KIVO_INTERNAL extern t_objects_hooks g_objects_hooks;

KIVO_END_C

#endif
