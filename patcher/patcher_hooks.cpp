/*
 * The patcher model's hook table (patcher_hooks.h): every member starts
 * null and is filled at start-up by the layers above.
 */
#include "patcher/patcher_hooks.h"

#include "kivo/symbol.h"

t_patcher_hooks g_patcher_hooks = {};

t_object *jpatcher_parameterhub(t_object *patcher, long create) {
    return g_patcher_hooks.parameter_hub ? g_patcher_hooks.parameter_hub(patcher, create) : nullptr;
}

t_symbol *jpatcher_untitledprefix(void) {
    return g_patcher_hooks.untitled_prefix ? g_patcher_hooks.untitled_prefix() : gensym("Untitled");
}
