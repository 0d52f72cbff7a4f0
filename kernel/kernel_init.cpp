#include "kernel/kernel_init.h"

void kernel_register_hooks(void) {}
