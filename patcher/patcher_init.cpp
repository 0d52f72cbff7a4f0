#include "patcher/patcher_init.h"

void patcher_register_hooks(void) {}
