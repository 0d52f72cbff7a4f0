// Stand-ins for the window layer until it is merged.
#include "kivo/kivo.h"

extern "C" {
__attribute__((weak)) long jwind_getcount(void) { return 0; }
__attribute__((weak)) t_object *jwind_getat(long) { return nullptr; }
__attribute__((weak)) t_object *jwind_gettopwindow(void) { return nullptr; }
__attribute__((weak)) void cocoa_utils_updatewindowsmenu(void) {}
}
