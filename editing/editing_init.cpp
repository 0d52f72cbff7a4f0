#include "editing/editing_init.h"

void editing_register_hooks(void) {}
