#include "patcherview/patcherview_init.h"

void patcherview_register_hooks(void) {}
