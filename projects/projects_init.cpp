#include "projects/projects_init.h"

#include "prefs/prefs_hooks.h"
#include "editing/editing_hooks.h"
#include "kernel/kernel_hooks.h"
#include "projects/project_internal.h"

void projects_register_hooks(void) {
    g_prefs_hooks.package_subpaths = packages_createsubpathlist;
    // The packages' sub-folders the edit model reads (templates, prototypes).
    g_editing_hooks.subpathlist = packages_createsubpathlist;
    // The kernel: open projects are freed at quit.
    g_kernel_hooks.projects_shutdown = &project_shutdown;
}
