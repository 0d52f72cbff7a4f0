#include "app/app_init.h"

#include "app/app_internal.h"
#include "app/kivo_internal.h"
#include "app/menucmds_internal.h"
#include "app/startup.h"
#include "kivo/alerts.h"
#include "kivo/sched.h"
#include "kivo/shellutils.h"
#include "kivo/sysdialog.h"
#include "prefs/prefs_hooks.h"
#include "ui/ui_hooks.h"

namespace {

long overdrive_get() { return g_kivo_preempt ? 1 : 0; }
void overdrive_set(long on) { kivo_overdrive(kivo_getrecord(), on); }
long dialogs_suppressed() { return g_kivo_testing_dialogsuppress; }

} // namespace

void app_register_hooks(void) {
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
    g_ui_hooks.openfiledialog = cocoa_utils_openfiledialog;
    g_ui_hooks.dialogs_suppressed = dialogs_suppressed;
}
