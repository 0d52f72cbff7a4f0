/*
 * The application's functions handed to the layers below it: the patcher
 * view (interface colours and menus, key commands, the browser, the
 * workspace, quit, debug counters, whether windows can be shown) and the
 * windows (the application object, the menu bar, the save prompt, recent
 * files, the clipboard's change count).
 */
#include "app/app_init.h"

#include "app/app_internal.h"
#include "app/headless_internal.h"
#include "app/menucmds_internal.h"
#include "kivo/alerts.h"
#include "kivo/jmenu.h"
#include "kivo/systemclip.h"
#include "kivo/workspace.h"
#include "patcherview/patcherview_hooks.h"
#include "windows/windows_hooks.h"

namespace {

long view_workspace_restoring() {
    long flag = 0;
    return kivoworkspace_inside_restore(kivoworkspace_getglobal(), &flag);
}

void view_workspace_forget(t_object *patcher) {
    if (t_kivoworkspace *ws = kivoworkspace_getglobal()) {
        if (kivoworkspace_hasclient(ws, patcher)) kivoworkspace_removeclient(ws, patcher);
        kivoworkspace_removeclient_sync(ws);
    }
}

void view_quittask_install(t_quittaskfn fn, void *arg) { quittask_install(fn, arg); }

void view_debug_setlong(t_symbol *name, t_atom_long value) { kivodebug_setformat(name, "l", value); }

long view_display_usable() {
    return !kivo::app::headless_active() && kivo::app::display_available() ? 1 : 0;
}

short windows_advise(t_object *window, const char *prompt) { return wind_advise(window, "%s", prompt); }

void windows_recent_add(const char *name, short path, t_fourcc type) { recent_add(name, path, type, 0L); }

} // namespace

void app_register_hooks(void) {
    t_patcherview_hooks &v = g_patcherview_hooks;
    v.color_get = jcolor_getcolor;
    v.keycommand_enabled = interface_keycommand_enabled;
    v.show_browser = kivo_showbrowserwindow;
    v.workspace_restoring = view_workspace_restoring;
    v.workspace_forget = view_workspace_forget;
    v.quittask_install = view_quittask_install;
    v.debug_setlong = view_debug_setlong;
    v.display_usable = view_display_usable;
    v.menu_lookup = jmenu_lookup;
    v.command_getenable = jcommand_getenable;
    v.menuitem_getcheck = jmenuitem_getcheck;
    v.command_settext = jmenu_command_settext;
    v.command_setstate = jmenu_command_setstate;
    v.menu_addenum = jmenu_addenum2;
    v.menu_addseparator = jmenu_addseparator;
    v.menu_popup = jmenu_popup;
    v.commandgroup_contains = jcommandgroup_contains;

    t_windows_hooks &w = g_windows_hooks;
    w.app_object = kivo_getobject;
    w.menubar = jm_getbar;
    w.menu_keypress = jmenu_keypress;
    w.menu_cleartargetwind = jmenu_cleartargetwind;
    w.menubar_process = interface_menubar_process;
    w.advise = windows_advise;
    w.recent_add = windows_recent_add;
    w.clipboard_changenumber = systemclip_changenumber;
}
