/*
 * Shutdown hooks of the UI toolkit: there are no swatches to save until
 * the colour swatches exist. The panels close in app/sysdialog.cpp.
 */
#include "app/startup.h"

extern "C" {

void swatches_shutdown(void) {}

} // extern "C"
