// libFuzzer target for the crash-recovery workspace files: the input is a
// "kivoworkspace-<pid>.txt" left in the preferences folder by a process
// that is gone, restored as the next start restores it. Whatever the
// bytes, the file is gone afterwards (not left claimed), every patcher
// reopened is a patcher, and closing them all leaves no edit log behind.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/app_internal.h"
#include "app/mainthread_internal.h"
#include "app/startup.h"
#include "app/workspace_internal.h"
#include "kivo/kivo.h"
#include "platform/fsys.h"
#include "prefs/preferences.h"
#include "console/post_internal.h"
#include "fuzz_fonts.h"
#include "fuzz_folder.h"

namespace {

std::string g_prefs;
std::string g_file;

void broken(const char *what) {
    std::fprintf(stderr, "workspace restore: %s\n", what);
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivoapplication_init();
    fuzz_warm_fonts();
    g_prefs = kivo::prefs::folder_native(true);
    // A process that has ended: its workspace file is one to restore.
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    g_file = g_prefs + "/kivoworkspace-" + std::to_string(pid) + ".txt";
    kivo::post::early_take();
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_prefs.empty()) return 0;
    if (!fuzz_write_file(g_file, data, size)) return 0;
    std::vector<t_object *> reopened;
    kivo::app::workspace_restoreabandoned(&reopened);
    std::vector<kivo::platform::fsys::Entry> entries;
    kivo::platform::fsys::list_folder(g_prefs, entries);
    for (const auto &e : entries)
        if (e.name.rfind("kivoworkspace-", 0) == 0 && e.name != kivo::app::workspace_filename())
            broken("a workspace file was left behind");
    for (t_object *p : reopened) {
        if (!p || !object_classname_compare(p, gensym("jpatcher"))) broken("a reopened object is no patcher");
        object_free(p);
    }
    kivo::app::mainpump_service();
    kivo::post::early_take();
    return 0;
}
