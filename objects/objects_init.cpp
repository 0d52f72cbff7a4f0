#include "objects/objects_init.h"

#include "files/files_hooks.h"
#include "files/loading_internal.h"
#include "objects/filldemo_internal.h"
#include "prefs/prefs_hooks.h"
#include "console/console_hooks.h"
#include "objects/console_internal.h"
#include "patcher/patcher_hooks.h"

void objects_register_hooks(void) {
    objects_register_midi_hooks();
    t_files_hooks &f = g_files_hooks;
    f.loadbang_suspended = loadbang_suspended;
    f.loadbang_pending = loadbang_pending;
    f.loadbang_clearqueue = loadbang_clearqueue;
    f.loadbang_dequeue = loadbang_dequeue;
    f.loadbang_patcher = loadbang_patcher;
    // The fill editor box builds on the style class.
    g_prefs_hooks.styles_classready = filldemo_initclass;
    // Posting: errors offered to the error listeners.
    g_console_hooks.error_dispatch = &error_dispatch;
    // The patcher model: the loadbang queue.
    t_patcher_hooks &p = g_patcher_hooks;
    p.loadbang_queue = loadbang_queueobject;
    p.loadbang_forget = loadbang_deleteobject;
}
