#include "patcherview/patcherview_hooks.h"
#include "patcherview/patcherview_init.h"

t_patcherview_hooks g_patcherview_hooks = {};

#include "kivo/jpatchercontroller.h"
#include "kivo/jtemplates.h"
#include "prefs/prefs_hooks.h"
void patcherview_register_hooks(void) {
    // The Preferences window shows the edit model's settings.
    g_prefs_hooks.template_defaultname_get = templates_getdefaultname;
    g_prefs_hooks.template_defaultname_set = templates_setdefaultname;
    g_prefs_hooks.disablecrashrecovery = &g_kivoapp_disablecrashrecovery;
}
