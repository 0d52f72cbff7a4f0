#include "patcherview/patcherview_hooks.h"
#include "patcherview/patcherview_init.h"

t_patcherview_hooks g_patcherview_hooks = {};

void patcherview_register_hooks(void) {}
