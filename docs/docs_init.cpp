#include "docs/docs_init.h"

void docs_register_hooks(void) {}
