/*
 * What the edit model asks of the layers above it.
 *
 * Every member is filled at start-up by the folder named beside it, before
 * any initialiser runs; null where that folder is not linked (the editing
 * tests), and each member says what the edit model then does.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_EDITING_EDITING_HOOKS_H
#define KIVO_EDITING_EDITING_HOOKS_H

#include "kivo/kivo.h"
#include "kivo/jmenu.h"
#include "kivo/linklist.h"

KIVO_BEGIN_C

typedef struct _editing_hooks {
    /* app/ (start-up). The application's default patcher width and height
       ("defaultpatcherwidth", "defaultpatcherheight"; 0 or less: unset).
       Null: unset, and the clipboard's old-text header uses 640 x 480. */
    long (*defaultpatcherwidth)(void);
    long (*defaultpatcherheight)(void);
    /* app/ (workspace). 1 while the workspace restores the last session's
       patchers, else 0. Null: 0, and a patcher whose unsaved changes were
       restored is not shown with its warning. */
    long (*insiderestore)(void);
    /* app/ (menus). The label of the interface file's command or menu of
       that name; null when there is none. Null: no label, and a
       transaction named after a command is named "" (or after its menu). */
    t_symbol *(*commandlabel)(t_symbol *command);
    t_symbol *(*menulabel)(t_symbol *menu);
    /* app/ (menus). The templates' menu: adds the files of a folder as
       items (jmenu_enumerate_path's flags and table), removes the items a
       folder added, and watches a folder (once) so that the menu follows
       it. Null: the menu is left as it is and no folder is watched. */
    void (*enumeratepath)(t_jmenu *menu, t_jcommand *command, short path, long flags, t_hashtab *table);
    void (*clearenums)(t_jmenu *menu, t_jcommand *command);
    void (*watchpath)(t_jcommand *command, short path);
    /* windows/. The next untitled name ("Untitled1", ...) of a new window.
       Null: a patcher made from the clipboard keeps its own name and a
       text window its own title. */
    t_symbol *(*nextuntitled)(void);
    /* patcherview/. Reveals the objects in their patcher (object_show).
       Null: an object list's "show" does nothing. */
    void (*objectshow)(long count, t_object **objects, void *data);
    /* windows/ (via app/). Holds (1) or releases (0) the tracking of the
       active window while the inspector sets a value. Null: nothing is
       held. */
    void (*setlockactivewindow)(long locked);
    /* patcherview/. A quick-reference box for the selector at the box's
       inlet in the view (jbox_quickref_makeobject). Null: the inspector's
       "makeselectedattr" makes nothing. */
    t_object *(*quickref_makeobject)(t_object *box, t_object *view, long inlet, t_symbol *selector);
} t_editing_hooks;

/* The folders named foldername inside the base folder and the enabled
   packages (a new list the caller frees, path identifiers as items), as the
   settings layer's package_subpaths hook gives them; without that hook, a
   list holding only base (none when base is 0). */
KIVO_INTERNAL t_linklist *editing_subpathlist(const char *foldername, short base);

KIVO_INTERNAL extern t_editing_hooks g_editing_hooks;

KIVO_END_C

#endif
