// libFuzzer target for the files of the preferences folder: the bytes are
// the preferences file restored into an object, then the typed-text
// history and the calendar read from them. A file that cannot be read is
// set aside, never lost: afterwards the bytes are in the file or in a
// ".bad" file beside it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "prefs/calendar.h"
#include "prefs/history.h"
#include "prefs/preferences.h"
#include "console/post_internal.h"

namespace fs = std::filesystem;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

t_class *s_class = nullptr;
fs::path s_folder;

struct t_fuzzprefs {
    t_object ob;
    t_atom_long level;
};

void *fuzzprefs_new() { return object_alloc(s_class); }

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Puts the bytes in the folder as name, restores, and checks that they
// were kept one way or the other; the folder is emptied afterwards.
template <typename Fn>
void with_file(const char *name, const std::string &bytes, Fn fn) {
    fs::remove_all(s_folder);
    fs::create_directories(s_folder);
    std::ofstream(s_folder / name, std::ios::binary) << bytes;
    fn();
    const bool kept = (fs::exists(s_folder / name) && read_file(s_folder / name) == bytes) ||
                      (fs::exists(s_folder / (std::string(name) + ".bad")) &&
                       read_file(s_folder / (std::string(name) + ".bad")) == bytes);
    check(kept);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (kivo_startup()) return 1;
    const char *home = std::getenv("XDG_CONFIG_HOME");
    s_folder = fs::path(home && *home ? home : "/tmp") / "Morvane" / "Kivo 7";
    s_class = class_new("fuzzprefs", reinterpret_cast<method>(fuzzprefs_new), nullptr, sizeof(t_fuzzprefs),
                        nullptr, 0);
    class_addattr(s_class, attr_offset_new("level", gensym("long"), 0, nullptr, nullptr,
                                           offsetof(t_fuzzprefs, level)));
    class_attr_addattr_parse(s_class, "level", "save", gensym("long"), 0, "1");
    class_register(gensym("nobox"), s_class);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    with_file("fuzz.kivopref", bytes, [] {
        t_object *x = static_cast<t_object *>(object_new(gensym("nobox"), gensym("fuzzprefs")));
        short path = 0;
        check(preferences_path("", 0, &path) == 0);
        t_dictionary *file = nullptr, *sub = nullptr;
        if (preferences_restore(x, "fuzz.kivopref", gensym("preferences"), path, &file, &sub) == 0) {
            check(file != nullptr && sub != nullptr);
            t_handle h = nullptr;
            check(preferences_savetohandle(x, gensym("preferences"), &h, 0) == 0 && h != nullptr);
            sysmem_freehandle(h);
            object_free(file);
        }
        object_free(x);
    });
    with_file("userhistory.kivopref", bytes, [] {
        userhistory_reset();
        long count = 0;
        t_historyentry *entries = nullptr;
        userhistory_search(gensym("newobj"), "", &count, &entries);
        if (entries) sysmem_freeptr(entries);
        userhistory_reset();
    });
    with_file("kivocalendar.json", bytes, [] {
        calendar_reset();
        calendar_init();
        calendar_todayisspecial();
        calendar_reset();
    });
    kivo::post::early_take();
    return 0;
}
