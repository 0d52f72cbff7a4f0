#include "ui/ui_init.h"
#include "ui/ui_hooks.h"

t_ui_hooks g_ui_hooks = {};

void ui_register_hooks(void) {}
