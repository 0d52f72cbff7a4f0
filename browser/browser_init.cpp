/*
 * Defines browser_register_hooks with an empty body, so calling it changes nothing.
 */
#include "browser/browser_init.h"

void browser_register_hooks(void) {}
