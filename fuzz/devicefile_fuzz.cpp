// libFuzzer target for device files (".akvd"): the input is the file. Its
// chunks are scanned from memory, any tag and then "ptch" alone, and every
// chunk handed out must lie inside the input; then the file is opened as
// kivo opens a device, through the document route. Whatever the bytes, no
// read may leave the input, no chunk may be allocated for more than it
// holds (libFuzzer's allocation limit catches a 4 GiB size taken at its
// word), and the load must leave no device-load context or load table
// behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/app_internal.h"
#include "app/startup.h"
#include "files/devicefile.h"
#include "files/loading_internal.h"
#include "files/path_internal.h"
#include "kivo/kivo.h"
#include "console/post_internal.h"
#include "fuzz_folder.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::string g_folder;
short g_path = 0;

// Scans the bytes for chunks of the tag (0: any) to the end.
void scan(const uint8_t *data, size_t size, t_fourcc wanted) {
    char *copy = static_cast<char *>(sysmem_newptr(size ? size : 1));
    check(copy != nullptr);
    if (size) std::memcpy(copy, data, size);
    t_filehandle fh = nullptr;
    check(sysfile_openptrsize(copy, size, 0, &fh) == 0);
    size_t used = 0;
    for (;;) {
        t_fourcc tag = wanted;
        uint32_t n = 0;
        t_handle h = nullptr;
        if (loader_loadakvd_nextblock_oftype(fh, &tag, &n, &h) != 0) {
            check(h == nullptr && n == 0 && tag == 0);
            break;
        }
        check(h != nullptr && sysmem_handlesize(h) == n);
        check(wanted == 0 || tag == wanted);
        used += 8 + static_cast<size_t>(n);
        check(used <= size);
        // The chunk is the input's own bytes.
        t_ptr_size pos = 0;
        check(sysfile_getpos(fh, &pos) == 0 && pos <= size && pos >= n);
        check(n == 0 || std::memcmp(*h, data + pos - n, n) == 0);
        sysmem_freehandle(h);
    }
    sysfile_close(fh);
    sysmem_freeptr(copy);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivoapplication_init();
    kivo::post::early_take();
    // The device file lives in a folder of this run's own.
    g_folder = fuzz_run_folder("devicefile_fuzz");
    if (g_folder.empty()) return 1;
    g_path = path_fromnativefolder(g_folder.c_str());
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    scan(data, size, 0);
    scan(data, size, AKVD_TAG_PTCH);

    const std::string file = g_folder + "/d.akvd";
    if (!fuzz_write_file(file, data, size)) return 0;
    if (auto *p = static_cast<t_object *>(fileload("d.akvd", g_path))) object_free(p);
    check(fileutils_get_akvd_info() == nullptr);
    check(gensym("##nextobexprototype##")->thing == nullptr);
    kivo::post::early_take();
    return 0;
}
