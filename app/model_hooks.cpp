/*
 * The application's functions that the model and objects layers reach
 * through their hook tables: quit tasks, recent items, the workspace,
 * untitled names, debugging counters, colours, switches and the open
 * panel.
 */
#include "app/model_hooks.h"

#include "app/app_internal.h"
#include "app/kivo_internal.h"
#include "boxes/boxes_hooks.h"
#include "kivo/alerts.h"
#include "kivo/jmenu.h"
#include "kivo/jwind.h"
#include "kivo/sysdialog.h"
#include "kivo/workspace.h"
#include "objects/objects_hooks.h"
#include "params/params_hooks.h"
#include "patcher/patcher_hooks.h"

void app_register_model_hooks(void) {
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
    b.getcolor = jcolor_getcolor;

    g_objects_hooks.switch_get = kivo_switch_get;
    g_params_hooks.openfiledialog = cocoa_utils_openfiledialog;
}
