/*
 * Start-up hook of the documentation: no private fonts to register.
 */
#include "docs/docs_init.h"

extern "C" {

void kivoprivatefonts_init(void) {}

} // extern "C"
