#include "boxes/boxes_init.h"

#include "boxes/boxes_hooks.h"

t_boxes_hooks g_boxes_hooks = {};

void boxes_register_hooks(void) {}
