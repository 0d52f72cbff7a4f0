/*
 * Stand-ins for the window objects and the platform services until they are
 * built in: no windows, nothing to minimise, no relaunch.
 */
#include "app/menucmds_internal.h"

extern "C" {

__attribute__((weak)) long jwind_getcount(void) { return 0; }
__attribute__((weak)) t_jwind *jwind_getat(long) { return nullptr; }
__attribute__((weak)) t_symbol *jwind_nextuntitled(void) { return gensym("Untitled1"); }
__attribute__((weak)) void cocoa_utils_miniaturizeall(void) {}
__attribute__((weak)) long cocoa_utils_relaunchkivo(void) { return -1; }

} // extern "C"
