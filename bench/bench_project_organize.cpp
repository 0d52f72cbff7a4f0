// Keeping a project folder in shape. Targets: organising 2,000 item files
// that lie at the top of the project folder in under 200 ms; consolidating
// a project of 500 items in under 1 s.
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

namespace fs = std::filesystem;

struct Fixture {
    Fixture(int items, long flags) : count(items) {
        char tmpl[] = "/tmp/kivo-bench-organize-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        song = root + "/Song";
        fs::create_directories(song);
        for (int i = 0; i < count; ++i) std::ofstream(song + "/" + name(i)) << "x";
        project = project_create(gensym("Song"), path_fromnativefolder(song.c_str()), PROJECT_FLAG_SUPPRESSOPEN | flags);
        if (!project) return;
        const short top = path_fromnativefolder(song.c_str());
        for (int i = 0; i < count; ++i) project_add_file(project, name(i).c_str(), top, -1, nullptr);
    }
    ~Fixture() {
        if (project) object_free(project);
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    static std::string name(int i) { return "item" + std::to_string(i) + ".txt"; }
    // Puts every file back at the top of the project folder, as files
    // copied there from outside: not watched yet.
    void scatter() {
        project_releaseresources(project);
        std::error_code ec;
        for (int i = 0; i < count; ++i) fs::rename(song + "/data/" + name(i), song + "/" + name(i), ec);
    }
    int count;
    std::string root, song;
    t_project *project = nullptr;
};

void organize(benchmark::State &state, Fixture &f) {
    if (!f.project) {
        state.SkipWithError("no project");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        f.scatter();
        state.ResumeTiming();
        if (!project_organize(f.project, 0)) state.SkipWithError("nothing moved");
    }
    state.counters["files"] = f.count;
}

// The project's folders are not offered to the file database, whose own
// cost (it reads every file of a folder it is given) is measured apart.
void BM_ProjectOrganize(benchmark::State &state) {
    static Fixture f(2000, PROJECT_FLAG_NODATABASE);
    organize(state, f);
}
BENCHMARK(BM_ProjectOrganize)->Unit(benchmark::kMillisecond);

// The same with the database told of the project's folders again.
void BM_ProjectOrganizeWithDatabase(benchmark::State &state) {
    static Fixture f(2000, 0);
    organize(state, f);
}
BENCHMARK(BM_ProjectOrganizeWithDatabase)->Unit(benchmark::kMillisecond);

// A folder already in shape: the walk alone.
void BM_ProjectOrganizeSettled(benchmark::State &state) {
    static Fixture f(2000, PROJECT_FLAG_NODATABASE);
    if (!f.project) {
        state.SkipWithError("no project");
        return;
    }
    project_organize(f.project, 0);
    for (auto _ : state) project_organize(f.project, 0);
    state.counters["files"] = f.count;
}
BENCHMARK(BM_ProjectOrganizeSettled)->Unit(benchmark::kMillisecond);

void consolidate(benchmark::State &state, Fixture &f) {
    if (!f.project) {
        state.SkipWithError("no project");
        return;
    }
    for (auto _ : state) project_consolidate(f.project, 1, 0);
    state.counters["items"] = f.count;
}

void BM_ProjectConsolidate(benchmark::State &state) {
    static Fixture f(500, PROJECT_FLAG_NODATABASE);
    consolidate(state, f);
}
BENCHMARK(BM_ProjectConsolidate)->Unit(benchmark::kMillisecond);

void BM_ProjectConsolidateWithDatabase(benchmark::State &state) {
    static Fixture f(500, 0);
    consolidate(state, f);
}
BENCHMARK(BM_ProjectConsolidateWithDatabase)->Unit(benchmark::kMillisecond);

} // namespace

