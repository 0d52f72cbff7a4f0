// Mirrors the core's steps of kivo_startup (app/startup.cpp) and must follow
// it when a core step is added, moved or removed there. It reaches nothing
// above the core: a test binary of the core links it without the rest.
#include "core_startup.h"

#include <atomic>
#include <clocale>
#include <cstdlib>

#include "console/console_init.h"
#include "files/files_init.h"
#include "files/path_internal.h"
#include "kernel/kernel_init.h"
#include "kernel/obex_internal.h"
#include "kivo/kivo.h"
#include "runtime/runtime_init.h"
#include "runtime/sched_internal.h"

// Core initialisers whose declarations still live with the application's
// start-up; each folder's init header takes them over.
KIVO_BEGIN_C
KIVO_INTERNAL void path_getappfileref(void);
KIVO_INTERNAL void sysinfo_acquire(void);
KIVO_INTERNAL void sysinfo_getappname(void);
KIVO_INTERNAL void kivopcre_init(void);
KIVO_INTERNAL void fileutils_init(void);
KIVO_INTERNAL void boxcolor_init(void);
KIVO_INTERNAL void syscrypto_init(void);
KIVO_INTERNAL void onecopy_init(void);
KIVO_END_C

namespace kivo::test {

long core_startup() {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return 0;
    // The application's locale: UTF-8 text, whichever UTF-8 locale exists.
    unsetenv("LANG");
    if (!std::setlocale(LC_ALL, "en_US.UTF-8") && !std::setlocale(LC_ALL, "C.UTF-8"))
        std::setlocale(LC_ALL, "C");
    path_getappfileref();
    sysinfo_acquire();
    systhread_init();
    mess_init();
    utils_init();
    defer_init();
    if (obex_init() != KIVO_ERR_NONE) return 1;
    charset_init();
    jsonreader_initclass();
    jsonwriter_initclass();
    sysinfo_getappname();
    fileformat_init();
    path_init();
    eventcontext_startup();
    eventcontext_begin(EVENTCONTEXT_CLASS_STARTUP, EVENTCONTEXT_VARIANT_NONE, nullptr, nullptr);
    path_initprefs();
    kivopcre_init();
    sched_init();
    // As the application: a fixed seed until the crypto step reseeds.
    rand_setseed(0);
    fileutils_init();
    boxcolor_init();
    syscrypto_init();
    onecopy_init();
    itm_initclass();
    proxy_initclass();
    sched_midiinit();
    path_buildcache();
    sched_start();
    post_init();
    globalsymbol_initclass();
    path_setdefault(path_getapppath(), 0);
    eventcontext_end();
    return 0;
}

} // namespace kivo::test
