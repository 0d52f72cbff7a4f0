#include "graphics/graphics_init.h"

void graphics_register_hooks(void) {}
