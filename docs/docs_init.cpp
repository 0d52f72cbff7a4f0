#include "docs/docs_init.h"

#include "docs/docs_internal.h"
#include "kernel/kernel_hooks.h"

void docs_register_hooks(void) {
    // The kernel: a class's reference page information.
    g_kernel_hooks.refpage_classinfo = &object_refpage_get_class_info_fromclassname;
}
