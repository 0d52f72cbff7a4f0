#include "objects/objects_init.h"

#include "console/console_hooks.h"
#include "objects/console_internal.h"

void objects_register_hooks(void) {
    // Posting: errors offered to the error listeners.
    g_console_hooks.error_dispatch = &error_dispatch;
}
