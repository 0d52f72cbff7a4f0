/*
 * What posting and the console ask of the layers above them, through
 * functions they hand down at start-up.
 *
 * Every member is filled once, in the owning folder's <folder>_register_hooks
 * (app/startup.cpp calls them before any initialiser), and never changed
 * after; a process that links only the lower layers leaves them null, and
 * every caller behaves as described at the member.
 *
 * Used by: console/, and the folders that fill the members. Not exported.
 */
#ifndef KIVO_CONSOLE_CONSOLE_HOOKS_H
#define KIVO_CONSOLE_CONSOLE_HOOKS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef struct _console_hooks {
    /* Filled by objects/ (objects_register_hooks). Offers one posted error
       to the error listeners; `source` is the object it was posted against,
       or null. Called after the line is queued for the console and before
       the error count goes up. Null: no one listens. */
    void (*error_dispatch)(t_object *source, const char *text);
    /* Filled by patcher/ (patcher_register_hooks). Shows an error in the
       bar of the window showing the patcher (jpatcher_error_obtrusive).
       Null: object_error_obtrusive posts it as an error of the object. */
    long (*error_obtrusive)(t_object *patcher, t_object *object, const char *message, const char *linktext,
                            const char *hyperlink, t_symbol *dontshowid);
    /* Filled by prefs/ (prefs_register_hooks). Whether the console window
       opens at start-up. Null: it does not. */
    long (*console_atstartup)(void);
    /* Filled by patcherwindow/ (patcherwindow_register_hooks). Shows the
       console window. Null: showing makes the console object alone. */
    void (*console_show)(void);
    /* Filled by patcherwindow/. Any thread: rows of a freed object let go
       of it. Null: there are no rows to purge. */
    void (*console_purge)(t_object *x);
} t_console_hooks;

/* Zero (every hook null) until the layers above fill it. */
KIVO_INTERNAL extern t_console_hooks g_console_hooks;

KIVO_END_C

#endif
