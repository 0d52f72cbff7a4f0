/*
 * The box classes "tab" (a row of named tabs, one of them active) and
 * "live.line" (a horizontal line), which the inspector windows lay out
 * above their inspector (tabbox.cpp).
 */
#ifndef KIVO_OBJECTS_TABBOX_INTERNAL_H
#define KIVO_OBJECTS_TABBOX_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The function "setdragcallback" installs: called with its argument, the
   tab box, the touched tab's name and the tab's horizontal offset in the
   box; with a null name when the touch ends. */
typedef void (*t_tabbox_dragfn)(void *arg, t_object *tab, t_symbol *name, double offset);

/* Registers "tab" and "live.line" in the "box" name space (repeated calls
   do nothing). */
KIVO_INTERNAL void tabbox_initclass(void);

/* The tab at a horizontal position in a box of the given width (the tabs
   share it equally), or -1 (tests and the class). */
KIVO_INTERNAL long tabbox_tabat(t_object *tab, double x, double width);

KIVO_END_C

#endif
