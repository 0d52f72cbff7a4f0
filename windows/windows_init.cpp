#include "windows/windows_init.h"

void windows_register_hooks(void) {}
