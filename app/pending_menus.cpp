// Weak stand-ins for the menu functions that the window code calls.
#include "app/jwind_internal.h"

extern "C" {
__attribute__((weak)) void *jm_getbar(void) { return nullptr; }
__attribute__((weak)) void jmenu_cleartargetwind(t_object *) {}
__attribute__((weak)) void interface_menubar_process(long) {}
__attribute__((weak)) long jmenu_keypress(long, long, long, t_object *) { return 0; }
}
