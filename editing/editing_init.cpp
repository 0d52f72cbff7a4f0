/*
 * Installs this folder's functions into the hook tables of lower layers, so those layers can reach
 * the patcher controller, undo history, edit log, templates, object-box texts, the colour panel
 * and snapshot edits without linking to this folder. It also owns g_editing_hooks and a fallback
 * for the package subpath lookup. Registration only assigns pointers and calls nothing; table
 * entries not named here keep their current values.
 */
#include "editing/editing_init.h"

#include "editing/controller_internal.h"
#include "editing/editing_hooks.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/jtemplates.h"
#include "boxes/boxes_edit_hooks.h"
#include "params/params_edit_hooks.h"
#include "prefs/prefs_hooks.h"
#include "ui/ui_hooks.h"
#include "patcher/patcher_edit_hooks.h"

// Zero-initialised, so every hook in it reads as null until something assigns it.
t_editing_hooks g_editing_hooks = {};

// When the preferences hook is set, its result is returned as is. Otherwise a new list holds just
// base, stored as a pointer-sized integer rather than an address; base 0 gives an empty list.
t_linklist *editing_subpathlist(const char *foldername, short base) {
    if (g_prefs_hooks.package_subpaths) return g_prefs_hooks.package_subpaths(foldername, base);
    t_linklist *list = linklist_new();
    if (list && base) linklist_append(list, reinterpret_cast<void *>(static_cast<t_ptr_int>(base)));
    return list;
}

namespace {

// Adapts the hook's controller argument to the undo manager the log update works on; a null
// controller does nothing.
void updatelogfile(t_jpatchercontroller *c) {
    if (c) undomanager_updatelogfile(c->undomanager);
}

} // namespace

void editing_register_hooks(void) {
    // The patcher's controller, undo history, edit log and templates.
    t_patcher_edit_hooks &p = g_patcher_edit_hooks;
    p.initclasses = editing_initclasses;
    p.newcontroller = jpatchercontroller_new;
    p.topserialnumber = jpatchercontroller_topserialnumber;
    p.undo_or_redo_to_position = jpatchercontroller_undo_or_redo_to_position;
    p.updatelogfile = updatelogfile;
    p.getlogfilename = jpatchercontroller_getlogfilename;
    p.setlogfilename = jpatchercontroller_setlogfilename;
    p.setpatcherview = jpatchercontroller_setpatcherview;
    p.restorependingchanges = jpatchercontroller_restorependingchanges;
    p.notifyloadfinished = jpatchercontroller_notifyloadfinished;
    p.adddependency = jpatchercontroller_adddependency;
    p.removedependencyat = jpatchercontroller_removedependencyat;
    p.cleardependencies = jpatchercontroller_cleardependencies;
    p.newinvocation = invocation_new;
    p.applytemplate = templates_applyattributes;
    p.loadtemplate = templates_load;

    // The typed texts of object boxes.
    g_boxes_edit_hooks.addtext = objectcollection_addtext;

    // A colour picked in the colour panel with no editor owning it.
    g_ui_hooks.colorchange = editing_colorchange;

    // Undoable edits from a snapshot view.
    t_params_edit_hooks &s = g_params_edit_hooks;
    s.replacesnapshot = jpatchercontroller_replacesnapshot;
    s.addsnapshot = jpatchercontroller_addsnapshot;
    s.deletesnapshot = jpatchercontroller_deletesnapshot;
    s.movesnapshot = jpatchercontroller_movesnapshot;
    s.namesnapshot = jpatchercontroller_namesnapshot;
}
