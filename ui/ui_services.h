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

/* A new text-editor object (nobox class "jed", attribute "title"),
   registered under a unique name; its owner is not kept. Null when the
   class cannot be made. Freed with object_free. */
KIVO_INTERNAL t_object *jed_new(t_object *owner, long flags);
/* Runs the open dialog for text files and opens the chosen file in a text
   editor; nothing when cancelled. */
KIVO_INTERNAL void jed_open(void);
/* A text editor titled with the file's name; null when the file cannot be
   read. */
KIVO_INTERNAL t_object *jed_openfile(const char *name, short path);
/* Shows or hides the magnifier; answers whether it is now shown. */
KIVO_INTERNAL long magnifier_toggle(void);

KIVO_END_C

#endif
