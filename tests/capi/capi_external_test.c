/* Loads a small external as the loader does, binding every symbol at once,
   and runs it: a call the library does not export fails the load. */
#include <dlfcn.h>
#include <stdio.h>

#include "kivo/kivo.h"

#include "capi_check.h"

int main(void) {
    void *module;
    long (*run)(void);

    systhread_init();
    mess_init();
    utils_init();

    module = dlopen(KIVO_SYSMENU_EXTERNAL, RTLD_NOW | RTLD_LOCAL);
    if (!module) fprintf(stderr, "%s\n", dlerror());
    CHECK(module != NULL);
    if (!module) return 1;
    *(void **)(&run) = dlsym(module, "sysmenu_external_run");
    CHECK(run != NULL);
    /* The calls do nothing; the check flag is reported clear. */
    if (run) CHECK(run() == 0);
    dlclose(module);
    return failures ? 1 : 0;
}
