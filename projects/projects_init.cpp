#include "projects/projects_init.h"

#include "app/startup.h"
#include "prefs/prefs_hooks.h"

void projects_register_hooks(void) {
    g_prefs_hooks.package_subpaths = packages_createsubpathlist;
}
#include "editing/editing_hooks.h"
    // The packages' sub-folders the edit model reads (templates, prototypes).
    g_editing_hooks.subpathlist = packages_createsubpathlist;
#include "kernel/kernel_hooks.h"
#include "projects/project_internal.h"
    // The kernel: open projects are freed at quit.
    g_kernel_hooks.projects_shutdown = &project_shutdown;
