#include "boxes/boxes_init.h"

#include "kernel/kernel_hooks.h"
#include "kivo/jbox.h"

void boxes_register_hooks(void) {
    // The kernel: walking a patcher's boxes.
    g_kernel_hooks.box_nextobject = &jbox_get_nextobject;
}
