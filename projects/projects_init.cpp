#include "projects/projects_init.h"

#include "files/files_hooks.h"
#include "patcher/patcher_hooks.h"
#include "prefs/prefs_hooks.h"
#include "kernel/kernel_hooks.h"
#include "projects/packages.h"
#include "projects/project_internal.h"
#include "projects/resolveconflicts.h"
#include "projects/xpcoll.h"

namespace {

long open_collective(const char *name, short path) {
    return xpcoll_open(name, path, KIVO_FOURCC('k', 'v', '@', 'c'), 1, 0, nullptr) ? 1 : 0;
}

// A workspace entry names the project by pointer; only a live one is used.
t_object *open_project_patcher(t_object *project, const char *name) {
    if (!project_islive(project)) return nullptr;
    return project_open_patcher(reinterpret_cast<t_project *>(project), name, 1);
}

} // namespace

void projects_register_hooks(void) {
    // The packages' sub-folders: styles and defaults, and the edit model's
    // templates and prototypes.
    g_prefs_hooks.package_subpaths = packages_createsubpathlist;
    g_prefs_hooks.package_subpathcontents = packages_getsubpathcontents;
    // The default folders' preferences choose where new projects go.
    g_prefs_hooks.project_defaultfolder_get = project_getdefaultpotentialpath;
    g_prefs_hooks.project_defaultfolder_set = project_setdefaultpotentialpath;
    // The kernel: open projects are freed at quit.
    g_kernel_hooks.projects_shutdown = &project_shutdown;
    // The file layer: collectives are virtual folders.
    g_files_hooks.collective_locate = xpcoll_locate_hook;
    g_files_hooks.collective_openfile = xpcoll_openfile;
    g_files_hooks.collective_loaddevice = xpcoll_loaddevice_hook;
    g_files_hooks.collective_open = open_collective;
    g_files_hooks.collective_extload = xpcoll_extload;
    // The patcher model: workspace entries of patchers in projects.
    g_patcher_hooks.project_load = project_load;
    g_patcher_hooks.project_open_patcher = open_project_patcher;
    // The file layer: a lookup made while a project is current goes to it.
    project_locate_registerhooks();
    // The patcher: top-level patchers join the current project; a device
    // makes its own.
    g_patcher_hooks.project_forpatcher = project_forpatcher;
    g_patcher_hooks.project_fordevice = project_fordevice;
    g_patcher_hooks.project_bind = project_bind;
    // The patcher's "resolveconflicts": the conflict window.
    g_patcher_hooks.resolveconflicts_show = resolveconflicts_show;
}
