/*
 * The Watchpoints window: the "tapcontroller" (one at a time), its locked
 * patcher titled "Watchpoints" and the "tapviewer" box in it, a data view
 * with one "tapdisplay" row per watchpoint (kernel/wiretap_internal.h).
 *
 * Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_TAPVIEWER_H
#define KIVO_PATCHERWINDOW_TAPVIEWER_H

#include "kernel/wiretap_internal.h"
#include "kivo/jdataview.h"
#include "kivo/kivo.h"

/* Registers the classes, the preference "tapwindow_rect" and binds
   "tapcontroller_show". */
KIVO_INTERNAL void tapviewer_initclass(void);
/* Fills the kernel's watchpoint hooks (a row for each new watchpoint, the
   rows' repaint). */
KIVO_INTERNAL void tapviewer_register_hooks(void);

/* Opens the Watchpoints window, making it when there is none. */
KIVO_INTERNAL void tapcontroller_show(void);
/* The window's patcher, its viewer box and the viewer's data view; null
   when there is no window. */
KIVO_INTERNAL t_object *tapcontroller_getwindow(void);
KIVO_INTERNAL t_object *tapcontroller_getviewer(void);
KIVO_INTERNAL t_jdataview *tapviewer_getdataview(t_object *viewer);
/* The row of a watchpoint in the current viewer, or null. */
KIVO_INTERNAL void *tapviewer_rowof(t_wiretap *w);
/* Frees the window (tests, shutdown). */
KIVO_INTERNAL void tapcontroller_close(void);
/* The default rectangle: where the next window opens. */
KIVO_INTERNAL void tapcontroller_getrect(double rect[4]);

/* Opens the watchpoint's history in a text window titled "Wiretap History
   (<sender class>)"; nothing when it is empty. Answers the window object
   or null. */
KIVO_INTERNAL t_object *wiretap_history_open(t_wiretap *w);

#endif
