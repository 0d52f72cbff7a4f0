#include "patcher/patcher_init.h"

#include "files/files_hooks.h"
#include "patcher/patcher_queries.h"

void patcher_register_hooks(void) {
    g_files_hooks.setobexprototype = jpatcher_setobexprototype;
}
