#include "ui/ui_init.h"

void ui_register_hooks(void) {}
