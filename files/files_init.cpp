/*
 * Defines the shared hook table and two wrappers that let callers use the open panel and start-up
 * switches without checking whether a hook was registered.
 */
#include "files/files_init.h"

#include "files/files_hooks.h"

// Empty braces leave every hook null until a register function fills it.
t_files_hooks g_files_hooks = {};

long files_openfiledialog(const char *prompt, short initialpath, char *name, short *path, t_fourcc *type,
                          const t_fourcc *typelist, long numtypes, long folderonly) {
    if (!g_files_hooks.openfiledialog) return 1;
    return g_files_hooks.openfiledialog(prompt, initialpath, name, path, type, typelist, numtypes, folderonly);
}

long files_switch_get(const char *name) { return g_files_hooks.switch_get ? g_files_hooks.switch_get(name) : 0; }
