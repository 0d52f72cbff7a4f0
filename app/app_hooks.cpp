/*
 * The application's part of the lower layers' hooks: the main-thread
 * queue its message loop services, the stop keys, the debugging counters.
 */
#include "app/app_hooks.h"

#include "kivo/alerts.h"
#include "kivo/kivo.h"
#include "kivo/qelem.h"
#include "kivo/sysdialog.h"
#include "app/kivo_internal.h"
#include "app/startup.h"
#include "files/files_hooks.h"
#include "runtime/runtime_hooks.h"

namespace {

void debug_count(t_symbol *name, t_atom_long value) { kivodebug_setformat(name, "l", value); }

// The standalone flag and the packed version depend on what is found
// beside the application.
long standalone_check() {
    const long standalone = single_check();
    kivo_standalone_set(standalone);
    get_kivoversion();
    return standalone;
}

} // namespace

void app_register_hooks(void) {
    t_runtime_hooks &r = g_runtime_hooks;
    r.trigger_scheddequeue = kivoapplication_triggerscheddequeue;
    r.trigger_sysqelemdequeue = kivoapplication_triggersysqelemdequeue;
    r.trigger_schedpoll = kivoapplication_triggerschedpoll;
    r.cmdperioddown = cocoa_utils_cmdperioddown;
    r.debug_count = debug_count;

    t_files_hooks &f = g_files_hooks;
    f.locate_document = kivo_locate_document;
    f.openfiledialog = cocoa_utils_openfiledialog;
    f.savedialog = cocoa_utils_savedialog;
    f.switch_get = kivo_switch_get;
    f.standalone_check = standalone_check;
}
