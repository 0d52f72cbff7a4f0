#include "params/params_init.h"

#include "kernel/kernel_hooks.h"
#include "params/param_object.h"
#include "params/params_internal.h"

void params_register_hooks(void) {
    // The kernel: parameter classes and objects, and their state at quit.
    g_kernel_hooks.class_parameter_init = &class_parameter_init;
    g_kernel_hooks.object_parameter_alloc = &object_parameter_alloc;
    g_kernel_hooks.parameters_shutdown = &parameter_free;
}
