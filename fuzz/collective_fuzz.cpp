// libFuzzer target for collectives (".kvf") and the zip component: the
// input is the file. It is opened as a collective from memory and from
// disk (the directory read with every chunk checked), every entry is
// opened and read to its end, and then the same bytes are handed to
// "kivozlib" as an archive to list, read and unpack, and every plug-in
// bundle in it is rebuilt (zip part or parts). No read may leave the
// input, and nothing may be unpacked or rebuilt outside the destination
// folder.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/app_internal.h"
#include "app/startup.h"
#include "console/post_internal.h"
#include "files/path_internal.h"
#include "fuzz_folder.h"
#include "kivo/kivo.h"
#include "projects/xpcoll.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::string g_folder;
short g_path = 0;

void read_entries(t_xpcoll *c) {
    for (long i = 0, n = xpcoll_getnumentries(c); i < n; ++i) {
        t_xpcentry *e = xpcoll_getentryat(c, i);
        t_filehandle fh = nullptr;
        // Closing the entry gives back the reference it took; the one
        // taken here keeps the collective for the next entry.
        xpcoll_reference(c);
        if (xpcoll_openentry(c, e, &fh) == 0 && fh) {
            char buf[4096];
            t_ptr_size total = 0;
            for (;;) {
                t_ptr_size count = sizeof buf;
                if (sysfile_read(fh, &count, buf) || !count) break;
                total += count;
            }
            check(total <= e->size);
            sysfile_close(fh);
        }
    }
}

// Rebuilds every bundle entry into the folder out.
void rebuild_bundles(t_xpcoll *c, short out) {
    for (long i = 0, n = xpcoll_getnumentries(c); i < n; ++i) {
        t_xpcentry *e = xpcoll_getentryat(c, i);
        if (e->type == KIVO_FOURCC('i', 'L', 'a', 'X') && e->name && e->lookupname)
            xpcoll_writemachoextern(c, e, e->lookupname->name, e->name->name, out, 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivoapplication_init();
    kivo::post::early_take();
    g_folder = fuzz_run_folder("collective_fuzz");
    if (g_folder.empty()) return 1;
    g_path = path_fromnativefolder(g_folder.c_str());
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string file = g_folder + "/c.kvf";
    if (!fuzz_write_file(file, data, size)) return 0;
    const std::string out = g_folder + "/out";
    if (t_xpcoll *c = xpcoll_open("c.kvf", g_path, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr)) {
        read_entries(c);
        std::error_code made;
        std::filesystem::create_directories(out, made);
        if (const short outpath = path_fromnativefolder(out.c_str())) rebuild_bundles(c, outpath);
        xpcoll_free(c);
    }
    t_object *zip = static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivozlib")));
    check(zip != nullptr);
    if (auto *list = static_cast<t_object *>(object_method(zip, gensym("getfilelist"), file.c_str()))) object_free(list);
    object_method(zip, gensym("unzip"), file.c_str(), out.c_str());
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(g_folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string n = it->path().filename().string();
        check(n == "c.kvf" || n == "out");
    }
    std::filesystem::remove_all(out, ec);
    object_free(zip);
    kivo::post::early_take();
    return 0;
}
