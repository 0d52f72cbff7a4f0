/*
 * Start-up and shutdown steps of collectives and packages that have no
 * module of their own.
 */
#include "projects/projects_init.h"

extern "C" {

void unibrowser_communicator_shutdown(void) {}

} // extern "C"
