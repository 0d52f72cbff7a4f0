#include "prefs/prefs_init.h"
#include "prefs/prefs_hooks.h"

t_prefs_hooks g_prefs_hooks = {};

void prefs_register_hooks(void) {}
