/*
 * The conflict window: a locked patcher holding one "rcviewer" box whose
 * data view lists, one row per conflict, the entries of a patcher's
 * collective that differ from the files of their names on disk, and lets
 * the user choose which version wins (the entry's merge action).
 *
 * Used by: projects/ (the patcher's "resolveconflicts" through the patcher
 * hooks), tests.
 */
#ifndef KIVO_PROJECTS_RESOLVECONFLICTS_H
#define KIVO_PROJECTS_RESOLVECONFLICTS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Registers "resolveconflicts", "rcviewer" and "rcpreferences" (once). */
KIVO_INTERNAL void resolveconflicts_initclass(void);
/* The patcher's "resolveconflicts": opens (or brings forward) the window
   of its collective's conflicts and refreshes the rows. */
KIVO_INTERNAL void resolveconflicts_show(t_object *patcher);
/* The patcher's editor, or null (tests). */
KIVO_INTERNAL t_object *resolveconflicts_geteditor(t_object *patcher);
/* The editor's window patcher and list box, or null (tests). */
KIVO_INTERNAL t_object *resolveconflicts_getwindow(t_object *editor);
KIVO_INTERNAL t_object *resolveconflicts_getviewer(t_object *editor);

KIVO_END_C

#endif
