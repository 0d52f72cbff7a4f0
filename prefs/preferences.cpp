/*
 * Start-up and shutdown steps of the preference windows and the object
 * defaults, which do not exist yet: until they do, these steps do nothing.
 */
#include "app/startup.h"
#include "kivo/kivo.h"

extern "C" {

void filepreferences_initclass(void) {}
void defaults_startup(void) {}
void defaults_shutdown(void) {}

} // extern "C"
