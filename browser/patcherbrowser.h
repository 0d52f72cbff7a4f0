/*
 * The browser panel ("patcherbrowser", patcherbrowser.cpp) and the ways in:
 * a patcher view's "showbrowser CATEGORY" reaches patcherbrowser_show
 * through the view's hook table.
 *
 * Main thread only.
 */
#ifndef KIVO_BROWSER_PATCHERBROWSER_H
#define KIVO_BROWSER_PATCHERBROWSER_H

#include "kivo/kivo.h"

// Opens the panel of a category ("browser_images" when null or empty) for
// a patcher view and answers it (the panel's until it closes itself); a
// second show of the open category closes it and answers null. An unknown
// category is an error in the console and answers null.
KIVO_INTERNAL t_object *patcherbrowser_show(t_object *target, t_symbol *category);
// The open panel of a view, or null.
KIVO_INTERNAL t_object *patcherbrowser_visiblefortarget(t_object *view);
// A part of a panel: "results", "tabs", "search", "details", "title",
// "divider", "patcher" or "view"; null when it has none.
KIVO_INTERNAL t_object *patcherbrowser_getbox(t_object *panel, const char *part);
// The latest results the panel holds (its own), or null.
KIVO_INTERNAL t_dictionary *patcherbrowser_getresults(t_object *panel);
// Fills the view's hooks (browser_register_hooks calls it).
KIVO_INTERNAL void patcherbrowser_register_hooks(void);

extern "C" {
KIVO_INTERNAL void patcherbrowser_initclass(void);
}

#endif
