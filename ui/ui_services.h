/*
 * The text-editor windows and the magnifier as far as the menu commands
 * reach them.
 *
 * Used by: app/ (menu commands), files/ (the File menu's open), tests.
 */
#ifndef KIVO_UI_UI_SERVICES_H
#define KIVO_UI_UI_SERVICES_H

#include "kivo/kivo.h"
#include "ui/jdialog.h" /* the dialogs, which the callers of these services show too */

KIVO_BEGIN_C

/* A new text window (nobox class "jed") for the owner (may be null),
   registered under a unique name and shown unless bit 0 of flags is set;
   it reports its text to the owner with "edclose" when it goes. Null when
   there is no text window. */
KIVO_INTERNAL t_object *jed_new(t_object *owner, long flags);
/* Runs the open dialog and opens the chosen file in a text window;
   nothing when cancelled. */
KIVO_INTERNAL void jed_open(void);
/* Opens the file in a new text window: 0, or -1 when it cannot be read
   (the error is posted). */
KIVO_INTERNAL long jed_openfile(const char *name, short path);
/* Shows a message buffer's text (a t_binbuf) in a new text window. */
KIVO_INTERNAL void jed_binbuf(void *binbuf);
/* Shows or hides the magnifier; answers whether it is now shown. */
KIVO_INTERNAL long magnifier_toggle(void);

KIVO_END_C

#endif
