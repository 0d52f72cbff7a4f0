#include "projects/projects_init.h"

#include "app/startup.h"
#include "prefs/prefs_hooks.h"

void projects_register_hooks(void) {
    g_prefs_hooks.package_subpaths = packages_createsubpathlist;
}
