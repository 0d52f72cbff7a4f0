/*
 * What the start-up sequence (app/startup.cpp) calls of editing/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_EDITING_EDITING_INIT_H
#define KIVO_EDITING_EDITING_INIT_H

#include "kivo/kivo.h"
#include "kivo/jtypes.h"

KIVO_BEGIN_C

/* Fills the lower layers' hook tables with this folder's functions. Runs
   before any initialiser, lowest layer first, so that no hook is read
   before it is set; where only lower layers are linked it is never called
   and their hooks stay null. */
KIVO_INTERNAL void editing_register_hooks(void);

/* The prototypes of the built-in classes (editing/prototypes.cpp). */
KIVO_INTERNAL void prototype_init5(void);

/* A colour from the colour panel set on a view's objects as one undoable
   "colorchange" (editing/colorchange.cpp). */
KIVO_INTERNAL void editing_colorchange(t_object *view, long count, t_object **objects, const t_jrgba *color);

KIVO_END_C

#endif
