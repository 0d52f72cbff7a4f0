/*
 * The object palette ("palettepopup" in the "box" name space): an object
 * box that opens, on a double click, a small locked patcher of class icons
 * grouped in coloured categories; clicking an icon asks the owner view to
 * insert that class in its centre. The same registration adds "webtest", a
 * box class without behaviour.
 *
 * The palette description is a registered dictionary named by the box's
 * "palette" message; the owner view is the view the box was double-clicked
 * in unless "ownerview" set one.
 *
 * Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_PALETTEPOPUP_H
#define KIVO_PATCHERWINDOW_PALETTEPOPUP_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The palette's room: descriptions with more categories are cut. */
enum { PALETTEPOPUP_MAXCATEGORIES = 6, PALETTEPOPUP_MAXICONS = 500 };

typedef struct _palettepopup_layout {
    long rows, columns, width, height;
} t_palettepopup_layout;

/* The grid for n icons of the category shown, with categoryCount
   categories of which the largest holds maxIcons. */
KIVO_INTERNAL t_palettepopup_layout palettepopup_computelayout(long categoryCount, long n, long maxIcons);

/* Registers "palettepopup" and "webtest" in the "box" name space. */
KIVO_INTERNAL void palettepopup_initclass(void);

/* Makes the palette's patcher and view; with a toolbar command the view is
   a popover anchored to that command's toolbar item. */
KIVO_INTERNAL void palettepopup_createwindow(t_object *x, t_symbol *toolbarcmd);
KIVO_INTERNAL void palettepopup_switchtocategory(t_object *x, long category);

/* Records that the popup of a toolbar command was hidden now. */
KIVO_INTERNAL void popchecker_hide(t_symbol *command);
/* When it was last hidden (system milliseconds), 0 when never. */
KIVO_INTERNAL uint32_t popchecker_hidetime(t_symbol *command);

/* For tests: the palette's patcher and view (null while none), its layout,
   its category count and current category, and the icon boxes of a
   category (borrowed; count written). */
KIVO_INTERNAL t_object *palettepopup_getpatcher(t_object *x);
KIVO_INTERNAL t_object *palettepopup_getview(t_object *x);
KIVO_INTERNAL t_palettepopup_layout palettepopup_getlayout(t_object *x);
KIVO_INTERNAL long palettepopup_getcategories(t_object *x, long *current);
KIVO_INTERNAL t_object **palettepopup_geticons(t_object *x, long category, long *count);
/* The title and digest comments and the category title boxes (j < count). */
KIVO_INTERNAL t_object *palettepopup_getcomment(t_object *x, long which);
KIVO_INTERNAL t_object *palettepopup_getcategorytitle(t_object *x, long j);

KIVO_END_C

#endif
