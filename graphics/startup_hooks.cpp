/*
 * Start-up and shutdown hooks of drawing that have nothing to build yet:
 * the resampling kernels are made by the code that uses them.
 */
#include "app/startup.h"

extern "C" {

void bitwrap_init(void) {}
void bitwrap_quit(void) {}

} // extern "C"
