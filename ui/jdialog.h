/*
 * The toolkit's dialogs: the one place through which the rest of the
 * system asks the user for a text, a file, a folder, a box's text in a
 * larger editor, or a name and a password.
 *
 * Every function is modal and belongs to the main thread: it returns once
 * the dialog has been answered. Called on another thread it posts an error
 * and answers as if cancelled. While dialogs are suppressed
 * (g_kivo_testing_dialogsuppress) every one but jdialog_choosefilesandfolders
 * answers at once with its cancel result; where no dialog can be shown (no
 * display, no application) they answer "cancelled" too. jdialog_showtext
 * is exported (kivo/sysdialog.h).
 *
 * Used by: files/ (through its hooks), objects/, app/. Not exported.
 */
#ifndef KIVO_UI_JDIALOG_H
#define KIVO_UI_JDIALOG_H

#include "kivo/kivo.h"
#include "kivo/linklist.h"
#include "kivo/sysdialog.h"

KIVO_BEGIN_C

/* The open dialog for one file: 0 with the chosen file's name, folder and
   (when `type` is not null) type; non-zero when cancelled; -1 while dialogs
   are suppressed. count -1 shows every file. The message is not used. */
KIVO_INTERNAL short jdialog_getfile(char *name, short *path, t_fourcc *type, const t_fourcc *types,
                                    long count, short folder, const char *message,
                                    const char *prompt);

/* The save dialog, starting in `folder` with `initialname` (copied first,
   so it may be `name` itself); the extension of that name picks the type
   offered first. 0 with the chosen name, folder and type; non-zero when
   cancelled; -1 while suppressed. */
KIVO_INTERNAL short jdialog_savefile(char *name, short *path, t_fourcc *type, const t_fourcc *types,
                                     long count, short folder, const char *initialname);

/* The choose-folder dialog: 0 with the chosen folder; non-zero when
   cancelled; -1 while suppressed. */
KIVO_INTERNAL short jdialog_choosefolder(short *path, short folder);

/* The open dialog for several files and folders at once: 0 with *list a
   new list of t_sysdialog_filerecord (the caller frees it); non-zero and a
   null list when cancelled. Not affected by the test switch. */
KIVO_INTERNAL short jdialog_choosefilesandfolders(t_linklist **list, short folder);

/* The modal text editor window over the box's component in `view` (the
   first view of the box's patcher when null), with `title` as its prompt.
   Flags: bit 0, Return confirms. 0 when confirmed, with *text (when not
   null) a new block (sysmem_freeptr) holding the edited text in UTF-8; -1
   when cancelled, suppressed, or when there is no view, canvas or box
   component to show it over. */
KIVO_INTERNAL long jdialog_boxeditorwindow(t_object *box, t_object *view, const char *title,
                                           const char *text, long flags, char **result);

/* The name-and-password dialog. `name` and `password` are buffers of 512
   bytes holding the initial texts; confirmed, they receive what was typed
   (UTF-8, at most 511 bytes, terminated) and *remember (when not null) the
   toggle's state, and the answer is true. Cancelled, nothing is written
   and the answer is false. The toggle "Remember Me" shows only when
   `remember` is given, preset to its value. */
KIVO_INTERNAL bool jdialog_getnameandpassword(char *name, char *password);
KIVO_INTERNAL bool jdialog_getnameandpasswordandremember(char *name, char *password, long *remember);

KIVO_END_C

#endif
