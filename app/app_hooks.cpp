/*
 * The application's part of the lower layers' hooks: the main-thread
 * queue its message loop services, the stop keys, the debugging counters.
 */
#include "app/app_hooks.h"

#include "kivo/kivo.h"
#include "runtime/runtime_hooks.h"

namespace {

void debug_count(t_symbol *name, t_atom_long value) { kivodebug_setformat(name, "l", value); }

} // namespace

void app_register_hooks(void) {
    t_runtime_hooks &r = g_runtime_hooks;
    r.trigger_scheddequeue = kivoapplication_triggerscheddequeue;
    r.trigger_sysqelemdequeue = kivoapplication_triggersysqelemdequeue;
    r.trigger_schedpoll = kivoapplication_triggerschedpoll;
    r.cmdperioddown = cocoa_utils_cmdperioddown;
    r.debug_count = debug_count;
}
