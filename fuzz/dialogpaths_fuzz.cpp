// libFuzzer target for the dialog-folders file ("kivodialogpaths.txt"), read
// as the start-up reads it: whatever the bytes, every folder remembered
// names a folder, and writing the remembered folders out and reading that
// file back remembers the same ones.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "files/filedialog_internal.h"
#include "kivo/kivo.h"
#include "kivo/path.h"
#include "console/post_internal.h"
#include "fuzz_folder.h"

namespace {

// Run folder as a path id; it stays zero when initialisation fails, and then every input is
// skipped.
short g_folder = 0;
// Native path of the run's own folder, where each input is written as in.txt and the written copy
// as out.txt.
std::string g_native;

// Names the property that failed and traps, so the fuzzer keeps the input as a crash.
void broken(const char *what) {
    std::fprintf(stderr, "dialog folders: %s\n", what);
    __builtin_trap();
}

using Remembered = std::vector<std::pair<t_fourcc, short>>;

// Collects key and path of each entry reported with a zero mark, in enumeration order, so two
// collections compare element by element.
Remembered remembered() {
    Remembered out;
    fileutils_eachdialogpath(
        [](t_fourcc key, short path, long mark, void *arg) {
            if (!mark) static_cast<Remembered *>(arg)->emplace_back(key, path);
        },
        &out);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    g_native = fuzz_run_folder("dialogpaths_fuzz");
    // A nonzero return stops the run when the folder cannot be made or resolved.
    if (g_native.empty()) return 1;
    char rest[KIVO_PATH_MAX];
    if (path_frompathname(g_native.c_str(), &g_folder, rest) != 0) return 1;
    kivo::post::early_take();
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!g_folder || !fuzz_write_file(g_native + "/in.txt", data, size)) return 0;
    fileutils_readdialogpaths("in.txt", g_folder);
    const Remembered first = remembered();
    for (const auto &[key, path] : first) {
        char native[KIVO_PATH_MAX];
        // A zero path, or one with no system path, names no folder.
        if (!path || path_toabsolutesystempath(path, "", native) != 0) broken("a remembered folder has no name");
    }
    if (fileutils_writedialogpaths("out.txt", g_folder) != 0) broken("the folders could not be written");
    fileutils_readdialogpaths("out.txt", g_folder);
    // The vectors compare in order, so the reread must give the same entries in the same order.
    if (remembered() != first) broken("reading the written file changed what is remembered");
    kivo::post::early_take();
    return 0;
}
