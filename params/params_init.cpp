#include "params/params_init.h"

#include "kernel/kernel_hooks.h"
#include "params/param_object.h"
#include "params/params_internal.h"
#include "params/param_hub.h"
#include "params/param_load.h"
#include "params/preset_box.h"
#include "params/snapshot_list.h"
#include "patcher/patcher_hooks.h"

namespace {

// The patcher's snapshot list lives in its extension store: the patcher
// model names the patcher, params/ finds the list.
long snapshots_initial_restore(t_object *patcher) {
    return snapshotlist_initial_restore(snapshotlist_get(patcher));
}

void snapshots_rename(t_object *patcher, t_symbol *name) {
    snapshotlist_rewriteorigin(snapshotlist_get(patcher), name);
}

void snapshots_save(t_object *patcher, t_dictionary *d) {
    snapshotlist_appendtodictionary(snapshotlist_get(patcher), d);
}

void snapshots_attach(t_object *patcher, t_dictionary *saved) { snapshotlist_setup_patcher(patcher, saved); }

} // namespace

void params_register_hooks(void) {
    // The kernel: parameter classes and objects, and their state at quit.
    g_kernel_hooks.class_parameter_init = &class_parameter_init;
    g_kernel_hooks.object_parameter_alloc = &object_parameter_alloc;
    g_kernel_hooks.parameters_shutdown = &parameter_free;
    // The patcher model: hubs, restores, snapshot lists and the preset box.
    t_patcher_hooks &p = g_patcher_hooks;
    p.parameter_hub = parameter_get_hub_for_patcher;
    p.parameters_restore = param_hub_restore_patcher_parameters;
    p.snapshots_attach = snapshots_attach;
    p.snapshots_classinit = snapshotlist_addpatcherclassmethods;
    p.snapshots_freeing = snapshotlist_patcher_freeing;
    p.snapshots_initial_restore = snapshots_initial_restore;
    p.snapshots_rename = snapshots_rename;
    p.snapshots_save = snapshots_save;
    p.boxclasses_init = jpreset_initclass;
}
