// libFuzzer target for the box-colour preferences ("kivoboxcolors.txt"),
// read as the start-up reads it from the preferences folder: whatever the
// bytes, the 16 colours can be read, and the file written from them reads
// back to the same colours (to the byte the file keeps).
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/startup.h"
#include "kernel/kernel_init.h"
#include "kernel/legacyutil_internal.h"
#include "kivo/kivo.h"
#include "kivo/legacyutil.h"
#include "platform/fsys.h"
#include "console/post_internal.h"
#include "fuzz_folder.h"

namespace {

std::string g_file;

void broken(const char *what) {
    std::fprintf(stderr, "box colours: %s\n", what);
    __builtin_trap();
}

bool colours(t_rgbcolor (&out)[16]) {
    for (long i = 0; i < 16; ++i)
        if (boxcolor_get(i, &out[i]) != 0) return false;
    return true;
}

// The file keeps a colour's high bytes only.
bool same_high(const t_rgbcolor &a, const t_rgbcolor &b) {
    return (a.red >> 8) == (b.red >> 8) && (a.green >> 8) == (b.green >> 8) && (a.blue >> 8) == (b.blue >> 8);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    namespace fsys = kivo::platform::fsys;
    const std::string folder = fsys::folder(fsys::Folder::Config) + "/Morvane/Kivo 7";
    fsys::make_folders(folder);
    g_file = folder + "/kivoboxcolors.txt";
    kivo::post::early_take();
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!fuzz_write_file(g_file, data, size)) return 0;
    // Lines for other bound objects reach them; the application's own
    // ("kivo quit") would end the run, so it is not bound here.
    t_symbol *app = gensym("kivo");
    t_object *bound = app->thing;
    app->thing = nullptr;
    boxcolor_reset();
    boxcolor_init();
    app->thing = bound;
    t_rgbcolor read[16];
    if (!colours(read)) broken("a colour cannot be read");
    boxcolor_saveprefs();
    boxcolor_reset();
    app->thing = nullptr;
    boxcolor_init();
    app->thing = bound;
    t_rgbcolor again[16];
    if (!colours(again)) broken("a colour cannot be read again");
    for (long i = 1; i < 16; ++i)
        if (!same_high(read[i], again[i])) broken("the written file reads back to other colours");
    kivo::post::early_take();
    return 0;
}
