#include "projects/projects_init.h"

#include "kernel/kernel_hooks.h"
#include "projects/project_internal.h"

void projects_register_hooks(void) {
    // The kernel: open projects are freed at quit.
    g_kernel_hooks.projects_shutdown = &project_shutdown;
}
