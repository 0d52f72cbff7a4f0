#include "projects/projects_init.h"

void projects_register_hooks(void) {}
