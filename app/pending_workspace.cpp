// Weak stand-ins for the recent-items function that the window code calls.
#include "app/jwind_internal.h"

extern "C" {
__attribute__((weak)) long recent_add(const char *, short, t_fourcc, ...) { return 0; }
}
