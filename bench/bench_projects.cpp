// Projects. Target: a changed item handled in under 10 ms after its watcher
// fires: a patcher item of a 2,000-item project whose dependency cache names
// 100 files, read again, its dependencies filed again and "modified" told.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/path_internal.h"
#include "kivo/kivo.h"
#include "projects/project_internal.h"

namespace {

// Each of the 2,000 item files and the 100 dependency files holds one byte, so file contents add
// almost nothing to what is measured.
constexpr int kItems = 2000;
constexpr int kDependencies = 100;

struct Fixture {
    Fixture() {
        char tmpl[] = "/tmp/kivo-bench-project-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        const std::string song = root + "/Song";
        std::filesystem::create_directories(song + "/patchers");
        std::filesystem::create_directories(song + "/data");
        std::string deps;
        for (int i = 0; i < kDependencies; ++i) {
            const std::string n = "dep" + std::to_string(i) + ".txt";
            std::ofstream(song + "/data/" + n) << "x";
            // A comma goes before every entry but the first, so the joined text is a valid JSON
            // list, e.g. {"name":"dep0.txt","type":"TEXT"},{"name":"dep1.txt","type":"TEXT"}.
            deps += (i ? "," : "") + std::string(R"({"name":")") + n + R"(","type":"TEXT"})";
        }
        for (int i = 0; i < kItems; ++i) std::ofstream(song + "/data/item" + std::to_string(i) + ".txt") << "x";
        std::ofstream(song + "/patchers/A.kivopat")
            << R"({"patcher":{"boxes":[],"lines":[],"dependency_cache":[)" << deps << "]}}";
        // If mkdtemp or project_create fails, project stays null and the benchmark skips with "no
        // project".
        project = project_create(gensym("Song"), path_fromnativefolder(song.c_str()), PROJECT_FLAG_SUPPRESSOPEN);
        if (!project) return;
        const short data = path_fromnativefolder((song + "/data").c_str());
        for (int i = 0; i < kItems; ++i)
            project_add_file(project, ("item" + std::to_string(i) + ".txt").c_str(), data, -1, nullptr);
        project_add_file(project, "A.kivopat", path_fromnativefolder((song + "/patchers").c_str()), -1, nullptr);
    }
    ~Fixture() {
        if (project) object_free(project);
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    std::string root;
    t_project *project = nullptr;
};

void BM_ProjectItemChanged(benchmark::State &state) {
    // Static, so the 2,101-file project is built once per process and shared by every run; its
    // destructor at exit frees the project and deletes the temporary tree.
    static Fixture f;
    if (!f.project) {
        state.SkipWithError("no project");
        return;
    }
    // The patcher file never changes on disk, so each iteration repeats the same full reread of it
    // and its 100-entry dependency cache.
    for (auto _ : state) project_filechanged(f.project, "A.kivopat");
    // 2,000 items + 100 dependencies + the patcher = 2,101.
    state.counters["items"] = static_cast<double>(kItems + kDependencies + 1);
}
BENCHMARK(BM_ProjectItemChanged)->Unit(benchmark::kMillisecond);

} // namespace
