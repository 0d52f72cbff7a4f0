/*
 * The single-object inspector ("singleinspector" in "nobox"): a window that
 * shows one object's attributes for as long as that object lives. The
 * Preferences window inspects the application object, the Object Defaults
 * window the global defaults object.
 *
 * - One per inspectee: making one for an inspectee that has one answers the
 *   existing one and brings its window to the front.
 * - It never changes its inspectee. It is freed with its window or with its
 *   inspectee, whichever goes first.
 * - The inspectee shapes the window through optional messages
 *   ("inspector_rect", "inspector_title", "inspector_toolbarid",
 *   "inspector_clueclass", "inspector_fontattr", ...); each answer comes
 *   back through out arguments, which keep their defaults when the
 *   inspectee does not answer.
 * - The inspectee hears "inspectorchange" (data: the attribute name) after
 *   every value the window sets; only a patcher inspectee records undo.
 * - The window rectangle is remembered per inspectee, the tab and the
 *   column widths per class name, for the run only.
 *
 * Main thread only.
 */
#ifndef KIVO_WINDOWS_INSPECTOR_SINGLE_H
#define KIVO_WINDOWS_INSPECTOR_SINGLE_H

#include "kivo/kivo.h"
#include "kivo/jpatcher.h"

KIVO_BEGIN_C

typedef struct _jinspector t_jinspector;

/* Other modules may read every field; only this module writes them. */
typedef struct _singleinspector {
    t_object ob;
    t_object *inspectee;          /* borrowed (attached both ways) */
    t_object *inspector_patcher;  /* owned: the window patcher, or null */
    t_object *view;               /* borrowed: its first view (attached), or null */
    t_jinspector *inspector;      /* borrowed: the inspector box in the patcher, or null */
    t_object *tab;                /* borrowed: the tab row (attached), or null */
    t_object *line;               /* borrowed: the separator line, or null */
    t_symbol *category;           /* the tab chosen last; never null */
    double tabheight;             /* 30 */
    char canshowattrs;            /* enables "showattrs" */
    char freeing;
    t_symbol *fontname;           /* the window font (font panel client) */
    double fontsize;
    long fontface;
} t_singleinspector;

/* Registers "singleinspector" (and the inspector classes); a second call
   does nothing. */
KIVO_INTERNAL void singleinspector_initclass(void);

/* The inspector of the inspectee: the existing one (its window shown and
   brought to the front) or a new one with its window open. Null when the
   inspectee is null or the class cannot be made. Borrowed: it frees itself
   with its window or its inspectee. */
KIVO_INTERNAL t_singleinspector *singleinspector_new(t_object *inspectee);

/* The inspectee's inspector, or null. */
KIVO_INTERNAL t_singleinspector *singleinspector_find(t_object *inspectee);

/* The window's font mirrors the inspectee's font attributes (named by its
   "inspector_fontattr"); attr null: all of them. */
KIVO_INTERNAL void singleinspector_fontupdate(t_singleinspector *x, t_symbol *attr);

/* Forgets the rectangles, tabs and column widths remembered in this run
   (tests). */
KIVO_INTERNAL void singleinspector_forget(void);

KIVO_END_C

#endif
