/*
 * What the boxes ask of the application above them: the debugging
 * counters. The boxes build without it; each member
 * says what a null hook means, which is what a test that links only the
 * model layer and those below it sees.
 *
 * Filled at start-up by app/ (app_register_hooks), before any
 * initialiser runs.
 *
 * Used by: boxes/, app/ (registration).
 */
#ifndef KIVO_BOXES_BOXES_HOOKS_H
#define KIVO_BOXES_BOXES_HOOKS_H

#include "kivo/jtypes.h"
#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef struct _boxes_hooks {
    /* Publishes a debugging value (kivodebug_setatoms); the box count and
       byte count go through it. Null: they are not published. */
    t_kivo_err (*debug_setatoms)(t_symbol *name, long argc, t_atom *argv);
    /* Non-zero while the debugging values are watched (the byte count is
       only worked out then). Null: 0. */
    long (*debug_isenabled)(void);
} t_boxes_hooks;

KIVO_INTERNAL extern t_boxes_hooks g_boxes_hooks;

KIVO_END_C

#endif
