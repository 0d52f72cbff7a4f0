/*
 * What the parameters and snapshots ask of the editing layer: undoable
 * edits of a snapshot list made from a snapshot view.
 *
 * Filled by editing/ (editing_register_hooks) at start-up, before any
 * initialiser runs. Null where the editing layer is not linked: a snapshot
 * view's edits are then made directly, not undoably (as for any edit that
 * does not come from a snapshot view).
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PARAMS_PARAMS_EDIT_HOOKS_H
#define KIVO_PARAMS_PARAMS_EDIT_HOOKS_H

#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef struct _params_edit_hooks {
    /* The undoable snapshot edits of the controller (all five are filled
       together, or none). */
    long (*replacesnapshot)(t_jpatchercontroller *x, t_object *obj, long id, t_dictionary *d);
    long (*addsnapshot)(t_jpatchercontroller *x, t_object *obj, t_dictionary *d, long index);
    long (*deletesnapshot)(t_jpatchercontroller *x, t_object *obj, long id, long index);
    long (*movesnapshot)(t_jpatchercontroller *x, t_object *obj, long id, long position);
    long (*namesnapshot)(t_jpatchercontroller *x, t_object *obj, long id, t_symbol *oldname, t_symbol *newname);
} t_params_edit_hooks;

KIVO_INTERNAL extern t_params_edit_hooks g_params_edit_hooks;

KIVO_END_C

#endif
