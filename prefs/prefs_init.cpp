#include "prefs/prefs_init.h"

void prefs_register_hooks(void) {}
