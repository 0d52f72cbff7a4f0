/*
 * Holds the toolbar hook table, zero-initialised so every hook stays null until app/ fills it.
 */
#include "patcherwindow/patcherwindow_hooks.h"

t_patcherwindow_hooks g_patcherwindow_hooks = {};
