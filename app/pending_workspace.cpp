/*
 * Stand-ins for the recent-items and Extras lists and the About window
 * until they are built in: empty lists, nothing to open or show.
 */
#include "app/menucmds_internal.h"

extern "C" {

__attribute__((weak)) long recent_add(const char *, short, t_fourcc, ...) { return 0; }
__attribute__((weak)) void recent_enumerate(t_jmenu *, t_jcommand *) {}
__attribute__((weak)) void recent_project_enumerate(t_jmenu *, t_jcommand *) {}
__attribute__((weak)) void recent_fromcmd(long) {}
__attribute__((weak)) void recent_project_fromcmd(long) {}
__attribute__((weak)) void recent_fromname(t_symbol *) {}
__attribute__((weak)) void recent_project_fromname(t_symbol *) {}
__attribute__((weak)) void extras_enumerate(t_jmenu *, t_jcommand *) {}
__attribute__((weak)) void extras_fromcmd(long) {}
__attribute__((weak)) void extras_fromname(t_symbol *) {}
__attribute__((weak)) void sysabout_show(void) {}

} // extern "C"
