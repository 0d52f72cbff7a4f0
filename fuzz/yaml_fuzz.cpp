// libFuzzer target for the YAML reader (the "yaml" external, compiled in):
// the input is a file read by dictionary_read_yaml. A read either fails
// with an error code and no dictionary, or gives a dictionary that writes
// back to YAML and reads again.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "platform/platform.h"
#include "fuzz_folder.h"

extern "C" void ext_main(void *);

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::string g_dir;
short g_folder = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivo::platform::syslog_set_sink([](std::string_view) {});
    ext_main(nullptr);
    g_dir = fuzz_run_folder("yaml_fuzz");
    if (g_dir.empty()) return 1;
    char file[KIVO_FILENAME_MAX];
    if (path_frompathname(g_dir.c_str(), &g_folder, file) != 0) return 1;
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!fuzz_write_file(g_dir + "/in.yaml", data, size)) return 0;
    t_dictionary *d = nullptr;
    const t_kivo_err err = dictionary_read_yaml("in.yaml", g_folder, &d);
    if (err != KIVO_ERR_NONE) {
        check(d == nullptr);
        return 0;
    }
    check(d != nullptr);
    check(dictionary_write_yaml(d, "out.yaml", g_folder) == KIVO_ERR_NONE);
    t_dictionary *again = nullptr;
    check(dictionary_read_yaml("out.yaml", g_folder, &again) == KIVO_ERR_NONE && again);
    object_free(again);
    object_free(d);
    return 0;
}
