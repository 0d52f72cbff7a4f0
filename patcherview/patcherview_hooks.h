/*
 * What the patcher view needs of the layers above it (windows and the
 * application: the menus and colours of the interface file, the clue
 * window, the browser, the workspace, quit and the debug counters). The
 * higher folders fill this table in their <folder>_register_hooks() before
 * any initialiser runs; the view reads it only while it runs. Every member
 * may be null (a test that links only the view and the layers below it):
 * the view then behaves as said at the member.
 *
 * Used by: patcherview/, and app/ and docs/ that fill it. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_PATCHERVIEW_HOOKS_H
#define KIVO_PATCHERVIEW_PATCHERVIEW_HOOKS_H

#include "editing/editing_hooks.h"
#include "kivo/alerts.h"
#include "kivo/jdrag.h"
#include "kivo/jmenu.h"
#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef struct _patcherview_hooks {
    /* Filled by docs/ (docs_register_hooks): the clue window. Null: no
       clue is shown or cleared, and no clue message is found (non-zero). */
    void (*clue_writetext)(long kind, const char *headline, const char *text);
    void (*clue_clear)(void);
    long (*clue_getmessage)(const char *group, const char *name, const char **headline, const char **text);

    /* Filled by app/: whether a key command definition applies in a
       patcher of the class namespace. Null: no key command applies, and
       the key goes on as any other key. */
    long (*keycommand_enabled)(t_atom *definition, t_symbol *classnamespace);
    /* Filled by app/: shows the browser window with a message for it.
       Null: nothing is shown. */
    void (*show_browser)(t_symbol *kind, t_symbol *selector, long argc, t_atom *argv);
    /* Filled by browser/: snippets dragged over a patcher. Whether the
       dragged snippet file (item 0) or "snippet:" URL (item `index`) may
       be dropped; a drop pastes the snippet. Null: snippet files are
       pasted as patcher files, and URLs are refused. */
    long (*snippet_wantsdrag)(t_object *patcher, t_jdrag *drag, void *ignored);
    long (*snippet_wantsdrag_url)(t_object *patcher, t_jdrag *drag, long index, char *url);
    void (*snippet_drop)(t_object *patcher, t_jdrag *drag, long index, t_object *view, const char *name);
    void (*snippet_drag_url)(t_object *patcher, t_jdrag *drag, long index, t_object *view);

    /* Filled by app/: the workspace forgets a patcher whose last view
       closes. Null: there is no workspace to tell. */
    void (*workspace_forget)(t_object *patcher);

    /* Filled by app/: installs a task run at quit. Null: none is run. */
    void (*quittask_install)(t_quittaskfn fn, void *arg);
    /* Filled by app/: sets a debug counter ("patcherview_instances").
       Null: no counter is kept. */
    void (*debug_setlong)(t_symbol *name, t_atom_long value);
    /* Filled by app/: non-zero when a display can show windows (not a
       headless run). Null: none can, so no tooltip window is made. */
    long (*display_usable)(void);

    /* Filled by app/: the interface file's menus, for the circular box
       menu. Null: no menu is found (null), every command is enabled and
       no item is checked. */
    t_jmenu *(*menu_lookup)(t_symbol *id);
    long (*command_getenable)(t_jcommand *command, t_object *target);
    void (*menuitem_getcheck)(t_jmenuitem *item, long *checked);

    /* Filled by app/: what the view's menu commands do with the interface
       file's menus (a command's text and check mark, listed items, a
       popup, command groups). Null: nothing changes or pops up, no item
       is added, and no command is in a group. */
    long (*command_settext)(t_symbol *name, t_symbol *text);
    long (*command_setstate)(t_symbol *name, long state);
    long (*menu_addenum)(t_jmenu *menu, t_jcommand *command, t_symbol *text, t_jmenuitem **item);
    t_jmenuitem *(*menu_addseparator)(t_jmenu *menu);
    long (*menu_popup)(t_jmenu *menu, t_object *targetwindow, long x, long y, t_symbol *selectcommandname);
    long (*commandgroup_contains)(t_symbol *groupid, t_symbol *name);
    /* Filled by app/: a menu of texts popped up at (x, y) on the screen on
       behalf of an object ("-" a separator, "(" a disabled item); the
       chosen position, -1 for none. Null: nothing pops up (-1). */
    long (*menu_proxy_popup)(long count, t_symbol **texts, t_object *object, long x, long y);

    /* Filled by the application layer (patcherwindow/): makes the window
       frame of a view that shows its patcher in a "jwind" window, with
       the view's canvas inside it (a juce::Component deriving from
       kivo::pv::ViewFrame, patcherview/viewframe.h, which the view owns).
       Null: the canvas is the window's whole content. */
    void *(*frame_new)(t_object *view);
    /* Filled by the application layer (patcherwindow/): the view's
       "tabmenu", the tab action menu popped up at (x, y) on the screen.
       Null: no menu. */
    void (*tabmenu_popup)(t_object *view, const char *name, long x, long y);
    /* Filled by the browser's panel: the object-browser panel shown for a
       view (it answers "shrink" and is freed with object_free), or null.
       Null: no view shows one. */
    t_object *(*patcherbrowser_visiblefortarget)(t_object *view);
    /* Filled by the browser's panel: the view's "showbrowser CATEGORY"
       opens (or, for the open category, closes) its panel. Null: the
       message does nothing. */
    void (*patcherbrowser_show)(t_object *view, t_symbol *category);
} t_patcherview_hooks;

KIVO_INTERNAL extern t_patcherview_hooks g_patcherview_hooks;

KIVO_END_C

#ifdef __cplusplus
namespace kivo::view {
// The calls of the table with the null behaviour said above.
inline void clue_writetext(long kind, const char *headline, const char *text) {
    if (g_patcherview_hooks.clue_writetext) g_patcherview_hooks.clue_writetext(kind, headline, text);
}
inline void clue_clear() {
    if (g_patcherview_hooks.clue_clear) g_patcherview_hooks.clue_clear();
}
inline long clue_getmessage(const char *group, const char *name, const char **headline, const char **text) {
    return g_patcherview_hooks.clue_getmessage ? g_patcherview_hooks.clue_getmessage(group, name, headline, text) : 1;
}
inline long keycommand_enabled(t_atom *definition, t_symbol *classnamespace) {
    return g_patcherview_hooks.keycommand_enabled ? g_patcherview_hooks.keycommand_enabled(definition, classnamespace)
                                                  : 0;
}
inline void show_browser(t_symbol *kind, t_symbol *selector, long argc, t_atom *argv) {
    if (g_patcherview_hooks.show_browser) g_patcherview_hooks.show_browser(kind, selector, argc, argv);
}
// True while the workspace restores its windows (boxes then appear and go
// without fading), as the edit model's hook answers it; never without it.
inline bool workspace_restoring() {
    return g_editing_hooks.insiderestore && g_editing_hooks.insiderestore() != 0;
}
inline void workspace_forget(t_object *patcher) {
    if (g_patcherview_hooks.workspace_forget) g_patcherview_hooks.workspace_forget(patcher);
}
inline void quittask_install(t_quittaskfn fn, void *arg) {
    if (g_patcherview_hooks.quittask_install) g_patcherview_hooks.quittask_install(fn, arg);
}
inline void debug_setlong(t_symbol *name, t_atom_long value) {
    if (g_patcherview_hooks.debug_setlong) g_patcherview_hooks.debug_setlong(name, value);
}
inline bool display_usable() {
    return g_patcherview_hooks.display_usable && g_patcherview_hooks.display_usable() != 0;
}
inline t_jmenu *menu_lookup(t_symbol *id) {
    return g_patcherview_hooks.menu_lookup ? g_patcherview_hooks.menu_lookup(id) : nullptr;
}
inline long command_getenable(t_jcommand *command, t_object *target) {
    return g_patcherview_hooks.command_getenable ? g_patcherview_hooks.command_getenable(command, target) : 1;
}
inline void menuitem_getcheck(t_jmenuitem *item, long *checked) {
    if (g_patcherview_hooks.menuitem_getcheck) g_patcherview_hooks.menuitem_getcheck(item, checked);
    else if (checked) *checked = 0;
}
inline void command_settext(t_symbol *name, t_symbol *text) {
    if (g_patcherview_hooks.command_settext) g_patcherview_hooks.command_settext(name, text);
}
inline void command_setstate(t_symbol *name, long state) {
    if (g_patcherview_hooks.command_setstate) g_patcherview_hooks.command_setstate(name, state);
}
inline void menu_addenum(t_jmenu *menu, t_jcommand *command, t_symbol *text, t_jmenuitem **item) {
    if (g_patcherview_hooks.menu_addenum) g_patcherview_hooks.menu_addenum(menu, command, text, item);
}
inline void menu_addseparator(t_jmenu *menu) {
    if (g_patcherview_hooks.menu_addseparator) g_patcherview_hooks.menu_addseparator(menu);
}
inline void menu_popup(t_jmenu *menu, t_object *targetwindow, long x, long y, t_symbol *selectcommandname) {
    if (g_patcherview_hooks.menu_popup) g_patcherview_hooks.menu_popup(menu, targetwindow, x, y, selectcommandname);
}
inline void *frame_new(t_object *view) {
    return g_patcherview_hooks.frame_new ? g_patcherview_hooks.frame_new(view) : nullptr;
}
inline void tabmenu_popup(t_object *view, const char *name, long x, long y) {
    if (g_patcherview_hooks.tabmenu_popup) g_patcherview_hooks.tabmenu_popup(view, name, x, y);
}
inline t_object *patcherbrowser_visiblefortarget(t_object *view) {
    return g_patcherview_hooks.patcherbrowser_visiblefortarget ? g_patcherview_hooks.patcherbrowser_visiblefortarget(view)
                                                               : nullptr;
}
inline void patcherbrowser_show(t_object *view, t_symbol *category) {
    if (g_patcherview_hooks.patcherbrowser_show) g_patcherview_hooks.patcherbrowser_show(view, category);
}
inline long commandgroup_contains(t_symbol *groupid, t_symbol *name) {
    return g_patcherview_hooks.commandgroup_contains ? g_patcherview_hooks.commandgroup_contains(groupid, name) : 0;
}
} // namespace kivo::view
#endif

#endif
