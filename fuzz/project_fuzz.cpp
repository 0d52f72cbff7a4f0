// libFuzzer target for project files and relative path texts. The first
// byte chooses: 0 reads the rest as a ".kivoproj" file, as opening a
// project reads it, and writes the project back (the written dictionary
// must read again without refusal); 1 resolves the rest as a relative path
// text against a project folder and makes it relative again; anything else
// asks whether it is relative. No read may leave an item without a
// category or a search-path entry without a folder.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "files/path_internal.h"
#include "files/relativepath.h"
#include "app/startup.h"
#include "console/post_internal.h"
#include "kivo/json.h"
#include "kivo/kivo.h"
#include "projects/project_internal.h"
#include "fuzz_folder.h"

namespace {

std::string g_root;
short g_song = 0;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "project: %s\n", what);
        __builtin_trap();
    }
}

void check_project(t_project *x) {
    for (long ci = 0; ci < PROJECT_NUMCATEGORIES; ++ci)
        for (t_atom_long i = 0, n = x->items[ci] ? linklist_getsize(x->items[ci]) : 0; i < n; ++i) {
            auto *spec = static_cast<t_project_dataspec *>(linklist_getindex(x->items[ci], i));
            check(project_category_forkind(spec->kind) == project_category_get(ci), "an item in a foreign category");
        }
    for (t_atom_long i = 0, n = linklist_getsize(x->searchpath); i < n; ++i) {
        auto *e = static_cast<t_project_searchpath_entry *>(linklist_getindex(x->searchpath, i));
        check(e->folder != 0, "a search-path entry without a folder");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    g_root = fuzz_run_folder("project_fuzz");
    if (g_root.empty()) return 1;
    for (const char *d : {"/Song/patchers", "/Song/media", "/shared"})
        std::filesystem::create_directories(g_root + d);
    g_song = path_fromnativefolder((g_root + "/Song").c_str());
    kivo::post::early_take();
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!g_song || size < 1) return 0;
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] == 0) {
        if (!fuzz_write_file(g_root + "/Song/Song.kivoproj", data + 1, size - 1)) return 0;
        t_project *x = project_create(gensym("Song"), g_song, PROJECT_FLAG_SUPPRESSOPEN);
        if (x) {
            check_project(x);
            t_dictionary *d = project_serialize(x);
            check(d != nullptr, "no dictionary written");
            if (d) {
                check(project_deserialize(x, d) == 0, "its own dictionary refused");
                check_project(x);
                object_free(d);
            }
            object_free(x);
        }
    } else if (data[0] == 1) {
        const std::string text = rest.substr(0, rest.find('\0'));
        char name[KIVO_PATH_MAX];
        short folder = 0;
        if (path_fromrelativepath(g_song, text.c_str(), name, &folder, 0) == 0) {
            check(folder != 0, "resolved without a folder");
            char full[KIVO_PATH_MAX], rel[KIVO_PATH_MAX];
            if (path_topathname(folder, name, full) == 0 && path_torelativepath(g_song, full, rel) == 0)
                check(std::strlen(rel) < KIVO_PATH_MAX && path_isrelativepath(rel), "made an absolute path");
        }
        char out[KIVO_PATH_MAX];
        path_torelativepath(g_song, text.c_str(), out);
        check(std::memchr(out, '\0', sizeof out) != nullptr, "unterminated output");
    } else {
        const std::string text = rest.substr(0, rest.find('\0'));
        path_isrelativepath(text.c_str());
    }
    kivo::post::early_take();
    return 0;
}
