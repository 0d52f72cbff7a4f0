// Projects. Targets: a lookup through a project of 2,000 items and 500
// search folders under 5 us, found or not; opening that project under
// 300 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/path_internal.h"
#include "kivo/kivo.h"
#include "projects/project_internal.h"

namespace {

// Sizes of the project built by the fixture: 2,000 items in media and 500 search folders.
constexpr int kItems = 2000;
constexpr int kFolders = 500;

// Builds the project on disk under a fresh /tmp folder: Big/media holding the items, lib/dN
// holding one file each, and Big/Big.kivoproj listing both.
struct ProjectFixture {
    ProjectFixture() {
        char tmpl[] = "/tmp/kivo-bench-proj-XXXXXX";
        // If mkdtemp fails, root stays empty and folder stays 0, and nothing is created or later
        // removed.
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        namespace fs = std::filesystem;
        const fs::path proj = fs::path(root) / "Big";
        fs::create_directories(proj / "media");
        std::string items, search;
        for (int i = 0; i < kItems; ++i) {
            const std::string n = "item" + std::to_string(i) + ".txt";
            std::ofstream(proj / "media" / n) << "x";
            // Each item is keyed by its file name and points at ./media relative to the project.
            items += (i ? "," : "") + std::string("\"") + n +
                     R"(":{"kind":"textfile","local":1,"singleton":{"projectrelativepath":"./media"}})";
        }
        for (int i = 0; i < kFolders; ++i) {
            const std::string d = "d" + std::to_string(i);
            fs::create_directories(fs::path(root) / "lib" / d);
            std::ofstream(fs::path(root) / "lib" / d / ("lib" + std::to_string(i) + ".txt")) << "x";
            search += (i ? "," : "") + std::string("\"") + std::to_string(i) +
                      R"(":{"bootpath":"/gone/lib/)" + d + R"(","projectrelativepath":"../lib/)" + d +
                      R"(","recursive":0,"enabled":1})";
        }
        std::ofstream(proj / "Big.kivoproj") << R"({"name":"Big","autoorganize":0,"contents":{"data":{)" << items
                                             << R"(}},"searchpath":{)" << search << "}}";
        folder = path_fromnativefolder(proj.c_str());
    }
    // The error_code overload keeps a failed removal from throwing during static destruction.
    ~ProjectFixture() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    std::string root;
    short folder = 0;
};

// Built on first use and shared by every benchmark below, so the files are written only once per
// run.
ProjectFixture &project_fixture() {
    static ProjectFixture f;
    return f;
}

void lookup(benchmark::State &state, const char *wanted) {
    ProjectFixture &f = project_fixture();
    t_object *p = project_load("Big.kivoproj", f.folder, 0);
    if (!p) {
        state.SkipWithError("the project did not open");
        return;
    }
    eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, 0, nullptr, p);
    char name[KIVO_PATH_MAX];
    short found = 0;
    t_fourcc type = 0;
    for (auto _ : state) {
        // The lookup gets a writable buffer, so the name is copied in again each iteration so that
        // every call starts from the same text.
        strncpy_zero(name, wanted, sizeof name);
        benchmark::DoNotOptimize(locatefile_extended(name, &found, &type, nullptr, 0));
    }
    eventcontext_end();
    object_free(p);
}

// item1999.txt is the last item written, and lib499.txt (next line) sits in the last search
// folder.
void BM_ProjectLookupItem(benchmark::State &state) { lookup(state, "item1999.txt"); }
void BM_ProjectLookupSearchFolder(benchmark::State &state) { lookup(state, "lib499.txt"); }
void BM_ProjectLookupMiss(benchmark::State &state) { lookup(state, "nothing-of-that-name.txt"); }

void BM_ProjectOpen(benchmark::State &state) {
    ProjectFixture &f = project_fixture();
    for (auto _ : state) {
        t_object *p = project_load("Big.kivoproj", f.folder, 0);
        if (!p) {
            state.SkipWithError("the project did not open");
            return;
        }
        // Only project_load is timed; freeing the project runs with timing paused.
        state.PauseTiming();
        object_free(p);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_ProjectLookupItem);
BENCHMARK(BM_ProjectLookupSearchFolder);
BENCHMARK(BM_ProjectLookupMiss);
BENCHMARK(BM_ProjectOpen)->Unit(benchmark::kMillisecond)->Iterations(5);
