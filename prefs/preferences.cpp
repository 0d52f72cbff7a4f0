/*
 * The start-up step of the File Preferences window, which does not exist
 * yet: until it does, the step does nothing.
 */
#include "app/startup.h"
#include "kivo/kivo.h"

extern "C" {

void filepreferences_initclass(void) {}

} // extern "C"
