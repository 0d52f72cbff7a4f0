/*
 * Find in a patcher, the view's side (find.cpp): opening the window's find
 * bar, the search, and the menu of matching subpatchers. The find bar
 * itself is reached through findbar.h.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_FIND_H
#define KIVO_PATCHERVIEW_FIND_H

#include "kivo/jdesktop.h"
#include "kivo/object.h"
#include "patcherview/patcherview_internal.h"

KIVO_BEGIN_C

// Opens the find bar of the view's window for this view.
KIVO_INTERNAL void patcherview_find(t_patcherview *x);
// The search itself, run from the view's find queue element.
KIVO_INTERNAL void patcherview_findqfn(t_patcherview *x);
// Frees both result arrays and zeroes both counts.
KIVO_INTERNAL void patcherview_clearsearchresults(t_patcherview *x);
// The view became active: searches again when its window shows the bar.
KIVO_INTERNAL void patcherview_find_activated(t_patcherview *x);
// Adds the find messages to the view's class.
KIVO_INTERNAL void patcherview_find_addmethods(t_class *c);
// The menu of the subpatchers with matches (ids from 1, in result order),
// styled and filled; the caller destroys it. Null with fewer than two.
KIVO_INTERNAL t_jpopupmenu *patcherview_find_subpatchermenu(t_patcherview *x);

KIVO_END_C

#endif
