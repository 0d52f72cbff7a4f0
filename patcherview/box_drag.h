/*
 * The box's side of drag and drop and quick control objects (see
 * patcherview/box_drag.cpp).
 *
 * Used by: patcherview/patcherview_init.cpp (through the boxes' hook
 * table), the inspector, the tests. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_BOX_DRAG_H
#define KIVO_PATCHERVIEW_BOX_DRAG_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Gives a box class the drag messages it does not answer already. */
KIVO_INTERNAL void jbox_drag_addmethods(t_class *c);
/* The subpatcher view box's drop of a patcher file ("Set Patcher"). */
KIVO_INTERNAL void bpatcher_drag_addmethods(t_class *c);
/* The object that receives drags for the box: the answer of its
   "dragtarget" method (with the flag) when it has one, else its object. */
KIVO_INTERNAL t_object *jbox_get_dragtarget(t_object *box, long locked);
/* Makes a button, number, flonum, attribute control or message box 30
   units above the box, wired to the inlet, in one undoable step; message
   and attribute texts open for editing with their "$" arguments selected.
   The new box, or null. */
KIVO_INTERNAL t_object *jbox_quickref_makeobject(t_object *box, t_object *view, long inlet, t_symbol *selector);

KIVO_END_C

#endif
