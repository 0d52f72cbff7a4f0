#include "runtime/runtime_init.h"

void runtime_register_hooks(void) {}
