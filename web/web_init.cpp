/*
 * Defines web_register_hooks with an empty body; calling it does nothing.
 */
#include "web/web_init.h"

void web_register_hooks(void) {}
