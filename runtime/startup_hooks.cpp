/*
 * Start-up hooks of the runtime services whose subsystems come later
 * (the event reporter).
 */

#include "runtime/runtime_init.h"

extern "C" {

void eventreporter_init(void) {}

} // extern "C"
