/*
 * Stand-in for the platform dialogs until they are built in: every open
 * panel is cancelled.
 */
#include "app/menucmds_internal.h"

extern "C" {

__attribute__((weak)) long cocoa_utils_openfiledialog(const char *, short, char *, short *, t_fourcc *,
                                                      const t_fourcc *, long, long) {
    return 1;
}

} // extern "C"
