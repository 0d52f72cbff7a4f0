/*
 * The inspector's windows: the routines that build an inspector window (a
 * locked window patcher holding an inspector box, a tab row and a
 * separator line, laid out together), and the inspector controller
 * ("inspectorcontroller"), which keeps an inspector pointed at what the
 * user works on: the selected boxes of the active patcher view, or its
 * patcher when nothing is selected.
 *
 * - One global controller shows the Inspector window; each patcher-window
 *   holder may have one sidebar controller, shown in its drawer.
 * - Objects reach the inspector box as handles (objectlist_handle_of),
 *   never as addresses.
 * - Every change of target frees the inspector, tab row and line and makes
 *   them again; the window patcher stays until its window is closed.
 *
 * Main thread only.
 */
#ifndef KIVO_EDITING_INSPECTOR_WINDOW_H
#define KIVO_EDITING_INSPECTOR_WINDOW_H

#include "editing/inspector.h"

KIVO_BEGIN_C

/* ---- building a window (shared with the single-object inspector) */

/* A locked window patcher titled with the translated "inspector" at rect
   (x, y, width, height), with the toolbar id; owner attaches to it. Null
   when it cannot be made. The window is not shown. */
KIVO_INTERNAL t_object *inspector_makepatcher(t_object *owner, const double rect[4], t_symbol *toolbarid);
/* An inspector box across the patcher under tabheight (once per bar flag)
   inspecting the objects; its "controller" is owner and its "varname"
   "insp". Posts "could not make inspector" and answers null on failure. */
KIVO_INTERNAL t_jinspector *inspector_makeinspector(t_object *owner, t_object *patcher, long count,
                                                    t_object **objects, const t_jrgba *background,
                                                    const t_jrgba *stripe, double tabheight, long boxtarget,
                                                    long attrvisible, long tabbar, long secondbar);
/* The tab row ("Basic", the owner's common tab, "Recent", "All") and, when
   line is given, the separator line under it (*line, null without the
   class). extra (may be null) is appended to the tab's box text. The tab
   box, or null without the "tab" class. */
KIVO_INTERNAL t_object *inspector_maketab(t_object *owner, t_object *patcher, t_jinspector *inspector,
                                          t_object **line, const char *extra, double tabheight);
/* Lays the tab (0, 0, W, tabheight), the line (0, tabheight - 1, W, 2) and
   the inspector (0, tabheight, W, H - tabheight) out in the patcher's
   first view. Any of the three may be null. */
KIVO_INTERNAL void inspector_resized(t_object *patcher, t_jinspector *inspector, t_object *tab, double tabheight,
                                     t_object *line);
/* The tab row's drag callback: touching "All" pops the category menu up
   (at most once a second); no name ends the touch. */
KIVO_INTERNAL void jinspector_tabdrag(void *inspector, t_object *tab, t_symbol *name, double offset);

/* ---- module state of the inspector windows (preferences) */

/* The last tab chosen, -1 before the first. */
KIVO_INTERNAL long jinspector_lasttabview(void);
/* Whether new inspectors show the Attribute column. */
KIVO_INTERNAL long jinspector_showattrs(void);
/* The tab names remembered per class (borrowed). */
KIVO_INTERNAL t_hashtab *jinspector_classtabs(void);

/* ---- the controller */

/* Registers "inspectorcontroller", the "tab" and "live.line" box classes,
   the four inspector preferences and makes the global controller.
   Repeated calls do nothing. */
KIVO_INTERNAL void inspectorcontroller_initclass(void);
/* The global controller (made on first use). */
KIVO_INTERNAL t_object *inspectorcontroller_global(void);
/* Points a controller at the view and the boxes (object atoms); with
   sidebar the holder's sidebar controller, else the global one. The
   controller (borrowed). */
KIVO_INTERNAL t_object *inspectorcontroller_setup(t_object *view, long count, t_atom *atoms, long sidebar);
/* Shows the controller's window (the global one) or hands its view to the
   drawer (a sidebar); with edit, the All view and the "varname" row are
   chosen. The view shown, or null. */
KIVO_INTERNAL t_object *inspectorcontroller_vis(t_object *controller, long edit);
/* Follows the view's selection again (force: rebuild even when unchanged,
   keeping the open sections and the scroll position). */
KIVO_INTERNAL void inspectorcontroller_checkselection(t_object *controller, long force);
/* The controller's inspector, window patcher, tab box (borrowed; tests). */
KIVO_INTERNAL t_jinspector *inspectorcontroller_inspector(t_object *controller);
KIVO_INTERNAL t_object *inspectorcontroller_patcher(t_object *controller);
KIVO_INTERNAL t_object *inspectorcontroller_tab(t_object *controller);
/* Opens the inspector on the boxes (object atoms) of a view: the view's
   "inspector" message. */
KIVO_INTERNAL void inspectorcontroller_inspect(t_object *view, long count, t_atom *boxes);

KIVO_END_C

#endif
