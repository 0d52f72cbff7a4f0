#include "windows/windows_hooks.h"
#include "windows/windows_init.h"

t_windows_hooks g_windows_hooks = {};
