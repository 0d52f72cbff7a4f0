/*
 * Start-up hooks of the snippets.
 */
#include "browser/browser_init.h"

extern "C" {

void snippet_init(void) {}

} // extern "C"
