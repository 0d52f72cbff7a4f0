/* Stand-ins for the window objects' calls until they are linked in. */
#include "app/workspace_internal.h"

extern "C" {

__attribute__((weak)) t_symbol *jwind_getuntitledprefix(void) { return gensym("Untitled"); }
__attribute__((weak)) void jwind_setuntitlednum_inuse(long) {}

} // extern "C"
