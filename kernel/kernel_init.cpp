/*
 * Defines the kernel hook table, value-initialised so each member starts zeroed or null.
 */
#include "kernel/kernel_init.h"
#include "kernel/kernel_hooks.h"

t_kernel_hooks g_kernel_hooks = {};
