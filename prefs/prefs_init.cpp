#include "prefs/prefs_init.h"
#include "prefs/prefs_hooks.h"

t_prefs_hooks g_prefs_hooks = {};

#include "files/files_hooks.h"
#include "prefs/defaults.h"
#include "prefs/preferences.h"
#include "runtime/runtime_hooks.h"
#include "console/console_hooks.h"
#include "kernel/kernel_hooks.h"
#include "prefs/preferences_kivo.h"
#include "prefs/styles.h"
#include "prefs/translation.h"

void prefs_register_hooks(void) {
    g_runtime_hooks.defaults_copyunique = defaults_copyunique;
    g_files_hooks.preferences_path = preferences_path;
    g_files_hooks.textpreferences_open = textpreferences_open;
    g_files_hooks.textpreferences_close = textpreferences_close;
    // The kernel: translated attribute values, styles and object defaults
    // of registered classes.
    g_kernel_hooks.symbol_tr = &symbol_tr;
    g_kernel_hooks.style_class_register = &style_class_register;
    g_kernel_hooks.defaults_register = &defaults_register;
    // The console: whether its window opens at start-up.
    g_console_hooks.console_atstartup = &preferences_kivoatstartup_get;
}
