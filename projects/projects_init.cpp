#include "projects/projects_init.h"

#include "app/startup.h"
#include "editing/editing_hooks.h"

void projects_register_hooks(void) {
    // The packages' sub-folders the edit model reads (templates, prototypes).
    g_editing_hooks.subpathlist = packages_createsubpathlist;
}
