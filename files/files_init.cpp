#include "files/files_init.h"

#include "files/files_hooks.h"

t_files_hooks g_files_hooks = {};
