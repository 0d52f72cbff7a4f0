/*
 * The Parameters window of a parameter hub: the window object
 * ("param_hub_window", made by the hub's "show_window") and its list box
 * ("param_hub_windata"), a data-view client with one row per parameter.
 *
 * Used by: patcherwindow_init.cpp, tests. Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_PARAMWINDOW_H
#define KIVO_PATCHERWINDOW_PARAMWINDOW_H

#include "kivo/jdataview.h"
#include "kivo/kivo.h"

/* Registers both classes; a second call does nothing. */
KIVO_INTERNAL void paramwindow_initclasses(void);
/* The rectangle the next window opens at (x, y, width, height). */
KIVO_INTERNAL void paramwindow_getrect(double rect[4]);
KIVO_INTERNAL void paramwindow_setrect(const double rect[4]);
/* The data view of a "param_hub_windata" list box; null for anything else. */
KIVO_INTERNAL t_jdataview *paramwindow_dataview(t_object *listbox);

#endif
