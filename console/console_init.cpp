/*
 * Defines the one shared console hook table, which console/ reads and the upper folders fill at
 * start-up.
 */
#include "console/console_init.h"
#include "console/console_hooks.h"

t_console_hooks g_console_hooks = {};
