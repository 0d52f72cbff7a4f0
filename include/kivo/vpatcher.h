/*
 * The older object interface to patchers and boxes: what kind of object a
 * pointer is, whether an object box's object understands a message, and a
 * box's scripting name. The walk over every patcher of the open windows is
 * internal (patcher/patcher_eachdo.h).
 *
 * Main thread only.
 */
#ifndef KIVO_VPATCHER_H
#define KIVO_VPATCHER_H

#include "kivo/object.h"

KIVO_BEGIN_C

/* 1 when obj is not null and of the class "jpatcher", else 0. */
KIVO_EXPORT long ispatcher(void *obj);
/* 1 when obj is not null and of the class "bpatcher", else 0. */
KIVO_EXPORT long isbpatcher(void *obj);
/* -1 when box is an object box whose object answers "understands" the
   selector with a non-zero number; 0 otherwise (nothing is sent to any
   other kind of box). */
KIVO_EXPORT long newex_knows(void *box, t_symbol *selector);
/* 0 with the box's scripting name in *name (the empty symbol when it has
   none, null when the object is not a box); -1 with *name untouched when
   box or name is null. The patcher is not used. */
KIVO_EXPORT long patcher_boxname(t_object *patcher, t_object *box, t_symbol **name);

KIVO_END_C

#endif
