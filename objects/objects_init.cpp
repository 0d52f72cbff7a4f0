#include "objects/objects_init.h"

#include "files/loading_internal.h"
#include "objects/objects_hooks.h"
#include "patcher/patcher_hooks.h"

t_objects_hooks g_objects_hooks = {};

void objects_register_hooks(void) {
    t_patcher_hooks &p = g_patcher_hooks;
    p.loadbang_queue = loadbang_queueobject;
    p.loadbang_forget = loadbang_deleteobject;
}
