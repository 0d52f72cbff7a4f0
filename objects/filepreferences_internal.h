/*
 * The File Preferences window (filepreferences.cpp): a locked patcher built
 * at run time around one "fpviewer" box, a data-view client listing the
 * numbered search-path slots of an owner (an object answering the
 * "pathslot_*" messages) or, without one, the application's own slots
 * (files/pathslots.h). The controller ("filepreferences", nobox) answers
 * the window's toolbar commands "addpath", "removepath", "listpaths" and
 * "revealinfinder".
 *
 * Used by: app/ (the application's "filepreferences" command), projects,
 * tests. Main thread only.
 */
#ifndef KIVO_OBJECTS_FILEPREFERENCES_INTERNAL_H
#define KIVO_OBJECTS_FILEPREFERENCES_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Registers "fpviewer" and "filepreferences" and has the slot store tell
   filepreferences_update of its changes; once. */
KIVO_INTERNAL void filepreferences_initclass(void);
/* Builds the window of a "filepreferences" object on first use, brings it
   up and lists the slots. A null object is ignored. */
KIVO_INTERNAL void filepreferences_doshow(t_object *x);
/* Refreshes the list of the window without owner, when it is open. */
KIVO_INTERNAL void filepreferences_update(void);
/* Opens the window of the application's own slots (one per run), made on
   first use; it is the one filepreferences_update refreshes. */
KIVO_INTERNAL void filepreferences_showapp(void);

/* What tests read: the window's patcher and list box of an object (null
   without a window), and the application's object (null before it is
   made). */
KIVO_INTERNAL t_object *filepreferences_getwindow(t_object *x);
KIVO_INTERNAL t_object *filepreferences_getviewer(t_object *x);
KIVO_INTERNAL t_object *filepreferences_getapp(void);

KIVO_END_C

#endif
