/*
 * The text-editor windows, the open-file dialog and the magnifier as far as
 * the menu commands reach them.
 *
 * Used by: app/ (menu commands), files/ (the File menu's open), tests.
 */
#ifndef KIVO_UI_UI_SERVICES_H
#define KIVO_UI_UI_SERVICES_H

#include "kivo/kivo.h"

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
/* The open-file dialog: 0 with name, folder and type of the chosen file;
   non-zero when cancelled; -1 at once while dialogs are suppressed. The
   message is not used. count -1 shows every file. */
KIVO_INTERNAL short jdialog_getfile(char *name, short *path, t_fourcc *type, const t_fourcc *types,
                                    long count, short folder, const char *message,
                                    const char *prompt);
/* Shows or hides the magnifier; answers whether it is now shown. */
KIVO_INTERNAL long magnifier_toggle(void);

KIVO_END_C

#endif
