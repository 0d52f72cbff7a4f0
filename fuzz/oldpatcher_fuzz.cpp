// libFuzzer target for old text-format patchers ("#N vpatcher ... #P ...;")
// opened as files, the way "kivo --nogui FILE" and "openfile" open them:
// the input is the file, read by the old reader and evaluated line by line
// (boxes, cords, subpatchers, and the preset collector's "#N vpreset",
// "#X append" and "#P preset" lines). A patcher that loads is then saved
// as a patcher file is, and freed. Whatever the bytes, nothing may crash,
// and no patcher may be left bound as the one being built.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/app_internal.h"
#include "app/mainthread_internal.h"
#include "app/startup.h"
#include "files/loading_internal.h"
#include "files/path_internal.h"
#include "kivo/kivo.h"
#include "patcher/patcher_writer.h"
#include "console/post_internal.h"
#include "fuzz_fonts.h"
#include "fuzz_folder.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::string g_folder;
short g_path = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivoapplication_init();
    fuzz_warm_fonts();
    kivo::post::early_take();
    // The patcher file lives in a folder of this run's own.
    g_folder = fuzz_run_folder("oldpatcher_fuzz");
    if (g_folder.empty()) return 1;
    g_path = path_fromnativefolder(g_folder.c_str());
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string file = g_folder + "/p.pat";
    if (!fuzz_write_file(file, data, size)) return 0;
    t_object *before = gensym("#P")->thing;
    if (auto *p = static_cast<t_object *>(fileload("p.pat", g_path))) {
        if (object_classname(p) == gensym("jpatcher")) {
            t_handle h = nullptr;
            jpatcher_totext(p, &h);
            if (h) sysmem_freehandle(h);
        }
        object_free(p);
    }
    check(gensym("#P")->thing == before);
    // What the load left for the main thread (loadbangs, deferred calls).
    kivo::app::mainpump_service();
    kivo::post::early_take();
    return 0;
}
