/*
 * The application's functions handed to the layers below it: the patcher
 * view (menus, key commands, the browser, the
 * workspace, quit, debug counters, whether windows can be shown) and the
 * windows (the application object, the menu bar, the save prompt, recent
 * files, the clipboard's change count), the runtime (the main-thread queue
 * its message loop services, the stop keys, debugging counters) and files
 * (documents, dialogs, start-up switches).
 */
#include "projects/packages.h"
#include "browser/explorer.h"
#include "docs/docs_internal.h"
#include "app/app_init.h"

#include "app/app_internal.h"
#include "app/headless_internal.h"
#include "app/menucmds_internal.h"
#include "kivo/alerts.h"
#include "kivo/jmenu.h"
#include "kivo/systemclip.h"
#include "kivo/workspace.h"
#include "patcherview/patcherview_hooks.h"
#include "patcherwindow/patcherwindow_hooks.h"
#include "windows/windows_hooks.h"
#include "kivo/kivo.h"
#include "kivo/qelem.h"
#include "kivo/sysdialog.h"
#include "app/kivo_internal.h"
#include "app/startup.h"
#include "app/sysdialog_internal.h"
#include "files/files_hooks.h"
#include "runtime/runtime_hooks.h"
#include "kivo/sched.h"
#include "kivo/shellutils.h"
#include "prefs/prefs_hooks.h"
#include "ui/ui_hooks.h"
#include "editing/editing_hooks.h"
#include "boxes/boxes_hooks.h"
#include "kivo/jwind.h"
#include "patcher/patcher_hooks.h"
#include "kernel/kernel_hooks.h"
#include "app/mainthread_internal.h"

namespace {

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

// The standalone flag and the packed version depend on what is found
// beside the application.
long standalone_check() {
    const long standalone = single_check();
    kivo_standalone_set(standalone);
    get_kivoversion();
    return standalone;
}

long overdrive_get() { return g_kivo_preempt ? 1 : 0; }
void overdrive_set(long on) { kivo_overdrive(kivo_getrecord(), on); }

} // namespace

void app_register_hooks(void) {
    // Packages run their folders' start-up files and refill the Extras
    // menu through the application.
    g_packages_app_hooks.startup_doload = startup_doload;
    g_packages_app_hooks.extras_update = extras_update;
    g_packages_app_hooks.safemode = kivo_safemode_get;
    // The toolbars' captions name the key that places a box.
    g_patcherwindow_hooks.insertobj_key = interface_lookupinsertobj;
    // The Object Explorer's default details are the clue table's.
    explorer_setcluefn(jclue_getmessage);
    t_patcherview_hooks &v = g_patcherview_hooks;
    v.keycommand_enabled = interface_keycommand_enabled;
    v.show_browser = kivo_showbrowserwindow;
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
    v.menu_proxy_popup = jmenu_proxy_popup;

    t_windows_hooks &w = g_windows_hooks;
    w.app_object = kivo_getobject;
    w.menubar = jm_getbar;
    w.menu_keypress = jmenu_keypress;
    w.menu_cleartargetwind = jmenu_cleartargetwind;
    w.menubar_process = interface_menubar_process;
    w.advise = windows_advise;
    w.recent_add = windows_recent_add;
    w.clipboard_changenumber = systemclip_changenumber;
    w.fontwindow_show = cocoa_utils_fontpanel_show;
    w.fontwindow_isvisible = cocoa_utils_fontpanel_isvisible;
    w.fontwindow_setselection = cocoa_utils_fontpanel_setselection;
    w.fontwindow_free = [] { kivo::app::sysdialog_shutdown(); };

    // The message debugger stops a send inside the application's loop.
    t_kernel_hooks &k = g_kernel_hooks;
    k.application_object = kivo_getobject;
    k.trace_lockoverdrive = [](long lock) {
        if (t_object *app = kivo_getobject())
            object_method(app, gensym(lock ? "lockoverdrive" : "unlockoverdrive"), nullptr);
    };
    k.command_setstate = jmenu_command_setstate;
    k.app_quitting = [] { return kivo_quitflag() || kivo::app::kivoapplication_quitrequested() ? 1L : 0L; };

    t_runtime_hooks &r = g_runtime_hooks;
    r.trigger_scheddequeue = kivoapplication_triggerscheddequeue;
    r.trigger_sysqelemdequeue = kivoapplication_triggersysqelemdequeue;
    r.trigger_schedpoll = kivoapplication_triggerschedpoll;
    r.cmdperioddown = cocoa_utils_cmdperioddown;
    r.debug_count = view_debug_setlong;

    t_files_hooks &f = g_files_hooks;
    f.locate_document = kivo_locate_document;
    f.openfiledialog = cocoa_utils_openfiledialog;
    f.savedialog = cocoa_utils_savedialog;
    f.switch_get = kivo_switch_get;
    f.standalone_check = standalone_check;
    f.quittask_install = quittask_install;

    // Settings and toolkit: the application object, the shell's settings
    // and dialogs.
    g_prefs_hooks.application_object = kivo_getobject;
    g_prefs_hooks.application_class = kivo_getclass;
    g_prefs_hooks.safemode = kivo_safemode_get;
    g_prefs_hooks.overdrive_get = overdrive_get;
    g_prefs_hooks.overdrive_set = overdrive_set;
    g_prefs_hooks.refreshperiod_get = kivo_refreshperiod_get;
    g_prefs_hooks.refreshperiod_set = kivo_refreshperiod_set;
    g_ui_hooks.scrollbarpreference = cocoa_utils_getscrollbarpreference;
    g_ui_hooks.textdialog = cocoa_utils_textdialog;
    g_ui_hooks.openmultiplefiledialog = cocoa_utils_openmultiplefiledialog;
    g_ui_hooks.colorpanel_init = cocoa_utils_colorpanel_init;
    g_ui_hooks.colorpanel_show = cocoa_utils_colorpanel_show;
    g_ui_hooks.colorpanel_setcolor = cocoa_utils_colorpanel_setcolor;

    // What the edit model reads of the application's settings.
    g_editing_hooks.defaultpatcherwidth = kivo_defaultpatcherwidth_get;
    g_editing_hooks.defaultpatcherheight = kivo_defaultpatcherheight_get;
    // The edit model's workspace question, command and menu labels, the
    // templates' menu and untitled names.
    t_editing_hooks &e = g_editing_hooks;
    e.insiderestore = [] {
        long flag = 0;
        return kivoworkspace_inside_restore(kivoworkspace_getglobal(), &flag) ? flag : 0L;
    };
    e.commandlabel = [](t_symbol *command) -> t_symbol * {
        t_jcommand *c = jcommand_lookup(command);
        return c ? c->label : nullptr;
    };
    e.menulabel = [](t_symbol *menu) -> t_symbol * {
        t_jmenu *m = jmenu_lookup(menu);
        return m ? m->label : nullptr;
    };
    e.enumeratepath = [](t_jmenu *menu, t_jcommand *command, short path, long flags, t_hashtab *table) {
        jmenu_enumerate_path(menu, command, path, flags, nullptr, 1, table, nullptr);
    };
    e.clearenums = jmenu_clearenums;
    e.watchpath = [](t_jcommand *command, short path) {
        if (!jcommand_iswatchingpath(command, path)) jcommand_watchpath(command, path, 0);
    };
    e.nextuntitled = jwind_nextuntitled;
    e.setlockactivewindow = jwind_setlockactivewindow;

    // The model and objects layers: quit tasks, recent items, the
    // workspace, untitled names, debugging counters, switches and
    // the open panel.
    t_patcher_hooks &p = g_patcher_hooks;
    p.quittask_install = quittask_install;
    p.recent_add = recent_add;
    p.application = kivo_getobject;
    p.workspace = kivoworkspace_getglobal;
    p.workspace_addclient = kivoworkspace_addclient;
    p.workspace_removeclient = kivoworkspace_removeclient;
    p.workspace_hasclient = kivoworkspace_hasclient;
    p.workspace_notifychange = kivoworkspace_notifychange;
    p.workspace_adddata = kivoworkspace_adddata;
    p.untitled_prefix = jwind_getuntitledprefix;
    p.untitled_inuse = jwind_setuntitlednum_inuse;

    t_boxes_hooks &b = g_boxes_hooks;
    b.debug_setatoms = kivodebug_setatoms;
    b.debug_isenabled = kivodebug_isenabled;
}
