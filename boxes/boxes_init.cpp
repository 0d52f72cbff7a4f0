#include "boxes/boxes_init.h"

void boxes_register_hooks(void) {}
