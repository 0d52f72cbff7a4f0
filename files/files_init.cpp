#include "files/files_init.h"

void files_register_hooks(void) {}
