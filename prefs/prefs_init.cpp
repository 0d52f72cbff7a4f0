#include "prefs/prefs_init.h"
#include "prefs/prefs_hooks.h"

t_prefs_hooks g_prefs_hooks = {};

#include "files/files_hooks.h"
#include "prefs/defaults.h"
#include "prefs/preferences.h"
#include "runtime/runtime_hooks.h"

void prefs_register_hooks(void) {
    g_runtime_hooks.defaults_copyunique = defaults_copyunique;
    g_files_hooks.preferences_path = preferences_path;
    g_files_hooks.textpreferences_open = textpreferences_open;
    g_files_hooks.textpreferences_close = textpreferences_close;
}
