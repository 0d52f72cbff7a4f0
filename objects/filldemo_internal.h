/*
 * The "filldemo" box: an interactive editor of the gradient fill held by
 * its "bgcolor" (see filldemo.cpp).
 */
#ifndef KIVO_OBJECTS_FILLDEMO_INTERNAL_H
#define KIVO_OBJECTS_FILLDEMO_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Registers the box class "filldemo"; once. */
KIVO_INTERNAL void filldemo_initclass(void);
/* Draws the box into the context the view hands over, its origin at the
   box's top left corner. */
KIVO_INTERNAL void filldemo_paint(t_object *box, t_jgraphics *g);
/* The mouse, in the box's own coordinates; only in edit mode. */
KIVO_INTERNAL void filldemo_mousedown(t_object *box, t_object *view, t_pt pt, long modifiers);
KIVO_INTERNAL void filldemo_mousedrag(t_object *box, t_object *view, t_pt pt, long modifiers);
KIVO_INTERNAL void filldemo_mouseup(t_object *box, t_object *view, t_pt pt, long modifiers);

KIVO_END_C

#endif
