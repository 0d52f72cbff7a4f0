/*
 * Holds the single definition of the runtime's shared hook table.
 */
#include "runtime/runtime_init.h"

#include "runtime/runtime_hooks.h"

// Empty braces leave every hook pointer null.
t_runtime_hooks g_runtime_hooks = {};
