/*
 * Registers no hooks: apiglue_register_hooks has an empty body.
 */
#include "apiglue/apiglue_init.h"

void apiglue_register_hooks(void) {}
