/*
 * The Kivo Console window: the rows the console's drain makes, shown in a
 * data view ("kivoviewer") inside a locked patcher ("Kivo Console") and in
 * the console views of patcher windows' drawers.
 *
 * The posting queue and its drain are the core's (console/): this module
 * plugs in as the drain's viewer (jkivowindow_viewer_new) and reaches the
 * core's show calls through console/console_hooks.h.
 *
 * Main thread only, except kivowindow_purge, which any thread may call.
 */
#ifndef KIVO_PATCHERWINDOW_KIVOWINDOW_H
#define KIVO_PATCHERWINDOW_KIVOWINDOW_H

#include <memory>

#include "console/console_internal.h"
#include "kivo/jdataview.h"
#include "kivo/kivo.h"

/* One console row ("postrow"). Fields read by tests. */
struct t_postrow {
    t_object ob;
    t_object *object;   // the speaker, or null once it was freed (guarded: see kivowindow.cpp)
    t_symbol *refname;  // "jpatcher" is stored as "patcher"
    char *text;         // owned
    signed char kind;   // 0 post, 1 error, 2 warning, 3 bug
    long namewidth;     // -1 until painted
    long order;         // arrival order, unique and rising for the run
};

/* Registers the classes and the preferences "kivowindow_rect",
   "kivowindow_fontname" and "kivowindow_fontsize". */
KIVO_INTERNAL void jkivowindow_initclass(void);
/* Fills the console hooks (show, purge). */
KIVO_INTERNAL void jkivowindow_register_hooks(void);

/* The drain's viewer for a run with a display: rows go to the console's
   viewer, made on first use. */
KIVO_INTERNAL std::unique_ptr<kivo::console::Viewer> jkivowindow_viewer_new(void);

/* The console window object ("jkivowindow"), made on first call. */
KIVO_INTERNAL t_object *jkivowindow_getinstance(void);
/* The object when it exists, else null. */
KIVO_INTERNAL t_object *jkivowindow_peek(void);
KIVO_INTERNAL void jkivowindow_show(void);
/* A new drawer console view (the lowered title, the "kivoconsole"
   toolbar); it shares the rows of every console view. */
KIVO_INTERNAL t_object *jkivowindow_makeview(t_symbol *name, long sidebar);
KIVO_INTERNAL t_object *jkivowindow_makeviewforpatcher(t_object *patcher, t_symbol *name);
/* Clears every row; deferred to the main thread when called elsewhere. */
KIVO_INTERNAL void jkivowindow_clearwindow(void);
/* At quit: writes "kivowindow.kivopref", frees the console window object. */
KIVO_INTERNAL void jkivowindow_shutdown(void);
KIVO_INTERNAL void jkivowindow_setfont(t_object *console, t_symbol *name, double size);

/* The row sink; a null viewer means the console's. */
KIVO_INTERNAL t_postrow *kivoviewer_addrow(t_object *viewer, t_object *object, t_symbol *refname,
                                           const char *text, long kind);
KIVO_INTERNAL void kivoviewer_appendtorow(t_object *viewer, t_postrow *row, const char *text);
KIVO_INTERNAL void kivoviewer_flushrows(t_object *viewer, long force);

/* Any thread: rows of a freed object let go of it. */
KIVO_INTERNAL void kivowindow_purge(t_object *x);

/* ---- what tests read */
KIVO_INTERNAL t_jdataview *jkivowindow_dataview(void);
KIVO_INTERNAL long jkivowindow_rowcount(void);
KIVO_INTERNAL t_postrow *jkivowindow_row(long index);
KIVO_INTERNAL t_object *jkivowindow_patcher(void);
/* The console window's view, or null while the window is closed. */
KIVO_INTERNAL t_object *jkivowindow_windowview(void);
KIVO_INTERNAL void jkivowindow_getrect(double rect[4]);
KIVO_INTERNAL t_symbol *jkivowindow_fontname(void);
KIVO_INTERNAL double jkivowindow_fontsize(void);
/* A named colour of the viewer ("errorbackground", "rowcolor1", ...). */
KIVO_INTERNAL t_jrgba jkivowindow_color(const char *which);

#endif
