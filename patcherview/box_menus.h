/*
 * The view's side of the box menu and the inlet menu of the circular box
 * menu: the lists of the interface file's enumerating commands there, and
 * what choosing their items does. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_BOX_MENUS_H
#define KIVO_PATCHERVIEW_BOX_MENUS_H

#include "kivo/export.h"
#include "kivo/object.h"

KIVO_BEGIN_C

/* Adds "listboxoptions", "boxoptions", "listinletmessages" and
   "inletmessages" to the view class. */
KIVO_INTERNAL void patcherview_boxmenus_addmethods(t_class *c);

KIVO_END_C

#endif
