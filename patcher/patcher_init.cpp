#include "patcher/patcher_init.h"

#include "console/console_hooks.h"
#include "kernel/kernel_hooks.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "patcher/patcher_internal.h"
#include "patcher/patcher_services.h"

void patcher_register_hooks(void) {
    // The kernel: boxes' objects, top patchers, overflow errors.
    g_kernel_hooks.isnewex = &isnewex;
    g_kernel_hooks.box_object = &jbox_get_object;
    g_kernel_hooks.patcher_firstobject = &jpatcher_get_firstobject;
    g_kernel_hooks.toppatcher = &jpatcher_get_toppatcher;
    g_kernel_hooks.outlets_disabled = &jpatcher_outlets_disabled;
    g_kernel_hooks.set_outlets_disabled = &jpatcher_set_outlets_disabled;
    g_kernel_hooks.error_obtrusive_owner = &jpatcher_error_obtrusive_owner;
    // Posting: errors shown in a patcher's window.
    g_console_hooks.error_obtrusive = &jpatcher_error_obtrusive;
}
