#include "projects/projects_init.h"

#include "prefs/prefs_hooks.h"
#include "kernel/kernel_hooks.h"
#include "projects/project_internal.h"

void projects_register_hooks(void) {
    // The packages' sub-folders: styles and defaults, and the edit model's
    // templates and prototypes.
    g_prefs_hooks.package_subpaths = packages_createsubpathlist;
    // The kernel: open projects are freed at quit.
    g_kernel_hooks.projects_shutdown = &project_shutdown;
}
