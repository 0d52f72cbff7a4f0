/*
 * What the window frame's toolbars need of app/, which starts them: app/
 * fills this table in app_register_hooks() before any initialiser runs, so
 * that this folder never includes app/'s headers (app/ includes ours).
 * Every member may be null: the toolbars then behave as said at the member.
 *
 * Used by: patcherwindow/, and app/ that fills it. Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_PATCHERWINDOW_HOOKS_H
#define KIVO_PATCHERWINDOW_PATCHERWINDOW_HOOKS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef struct _patcherwindow_hooks {
    /* The key that places a box of the class (or command) `name` in an
       unlocked view ("definecommand KEY patcher insertobj NAME"), or null.
       Null member: no caption names a key. */
    t_symbol *(*insertobj_key)(t_symbol *name);
} t_patcherwindow_hooks;

KIVO_INTERNAL extern t_patcherwindow_hooks g_patcherwindow_hooks;

KIVO_END_C

#endif
