/*
 * What the windows layer needs of the application above it: the
 * application object, the menu bar and its key commands, the save prompt,
 * the recent-files list and the system clipboard's change count. app/
 * fills this table in app_register_hooks() before any initialiser runs.
 * Every member may be null (a test that links only the windows layer and
 * those below it): windows then behave as said at the member.
 *
 * Used by: windows/, and app/ that fills it. Main thread only.
 */
#ifndef KIVO_WINDOWS_WINDOWS_HOOKS_H
#define KIVO_WINDOWS_WINDOWS_HOOKS_H

#include "kivo/kivo.h"
#include "kivo/jtypes.h"

KIVO_BEGIN_C

typedef struct _windows_hooks {
    /* Filled by app/: the application object "kivo" (its "activewindow"
       attributes follow the windows). Null: there is none, and no active
       window is recorded. */
    t_object *(*app_object)(void);

    /* Filled by app/: the one menu-bar model (a KivoMenuModel,
       windows/kivomenumodel.h) that every window shows in its frame.
       Null: windows have no menu bar. */
    void *(*menubar)(void);
    /* Filled by app/: hands a key press to the menus' key commands;
       non-zero when one took it. Null: no key command takes a key. */
    long (*menu_keypress)(long key, long fkey, long modifiers, t_object *targetwindow);
    /* Filled by app/: the menus forget a window that goes. Null: nothing
       to forget. */
    void (*menu_cleartargetwind)(t_object *window);
    /* Filled by app/: runs the menu-bar item with the id, as a window's
       "menubar" message asks. Null: nothing runs. */
    void (*menubar_process)(long id);

    /* Filled by app/: asks whether to save before a window closes, with
       the prompt; 1 Save, 2 Don't Save, 3 Cancel. Null: Cancel, so that
       nothing is lost and the window stays. */
    short (*advise)(t_object *window, const char *prompt);
    /* Filled by app/: puts a file just saved in the recent-files list.
       Null: there is no list. */
    void (*recent_add)(const char *name, short path, t_fourcc type);
    /* Filled by app/: the system clipboard's change count. Null: 0. */
    long (*clipboard_changenumber)(void);
    /* Filled by app/: the system font window that the font panel
       (windows/fontpanel.cpp) drives: show (non-zero) or hide it, whether
       it shows, give it the targets' font (mixed non-zero: several fonts
       are selected), and free it at shutdown. Null: there is no such
       window; it never shows. */
    void (*fontwindow_show)(long flag);
    long (*fontwindow_isvisible)(void);
    void (*fontwindow_setselection)(const char *fontname, const t_jrgba *color, long fixedwidthonly, long mixed,
                                    double size);
    void (*fontwindow_free)(void);
} t_windows_hooks;

KIVO_INTERNAL extern t_windows_hooks g_windows_hooks;

KIVO_END_C

#endif
