#include "prefs/prefs_init.h"

#include "prefs/defaults.h"
#include "runtime/runtime_hooks.h"

void prefs_register_hooks(void) {
    g_runtime_hooks.defaults_copyunique = defaults_copyunique;
}
