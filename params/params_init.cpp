#include "params/params_init.h"

void params_register_hooks(void) {}
