#include "console/console_init.h"

void console_register_hooks(void) {}
