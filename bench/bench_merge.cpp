// A collective compared with the disk: "initmerge" over 5,000 entries, half
// of which have a file of their name in a folder on the search path (a
// quarter of them unchanged, a quarter changed). Target: under 50 ms.
//
// Figures (RelWithDebInfo, a machine at load 20 on 8 cores): 30 ms of CPU
// (110-130 ms wall under that load). It was 66 ms of CPU while the search
// also looked in the default folder, a stat per entry; what is left is
// mostly the search path's cache confirming each found file and reading
// the dates of the 2,500 found.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "files/path_internal.h"
#include "kivo/kivo.h"
#include "projects/xpcoll.h"

namespace {

constexpr int kEntries = 5000;
constexpr uint64_t kDate = 3600000000ULL; // seconds since 1904

struct MergeFixture {
    MergeFixture() {
        char tmpl[] = "/tmp/kivo-bench-merge-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        std::filesystem::create_directories(root + "/disk");
        path = path_fromnativefolder(root.c_str());
        const short disk = path_fromnativefolder((root + "/disk").c_str());
        t_xpcoll *c = nullptr;
        if (xpcoll_beginwrite("merge.kvf", path, &c)) return;
        t_handle h = sysmem_newhandle(16);
        for (int i = 0; i < kEntries; ++i) {
            const std::string n = "Entry" + std::to_string(i) + ".txt";
            xpcoll_addhandle(c, h, n.c_str(), KIVO_FOURCC('T', 'E', 'X', 'T'), 0, 0, 0, kDate);
            if (i % 2) continue;
            if (FILE *f = std::fopen((root + "/disk/" + n).c_str(), "wb")) {
                std::fwrite("0123456789abcdef", 1, i % 4 ? 16 : 9, f);
                std::fclose(f);
            }
            path_setfilemoddate(n.c_str(), disk, i % 4 ? kDate : kDate + 60);
        }
        sysmem_freehandle(h);
        xpcoll_endwrite(c);
        xpcoll_free(c);
        path_addpath(disk, 0, 0);
        searched = disk;
    }
    ~MergeFixture() {
        if (searched) path_removepath(searched);
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    std::string root;
    short path = 0, searched = 0;
};

void BM_CollectiveInitMerge(benchmark::State &state) {
    static MergeFixture f;
    t_xpcoll *c = xpcoll_open("merge.kvf", f.path, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
    if (!c) {
        state.SkipWithError("no collective");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(object_method(reinterpret_cast<t_object *>(c), gensym("initmerge"), nullptr));
    state.counters["conflicts"] = static_cast<double>(
        reinterpret_cast<t_ptr_int>(object_method(reinterpret_cast<t_object *>(c), gensym("numconflicts"))));
    xpcoll_free(c);
}
BENCHMARK(BM_CollectiveInitMerge)->Unit(benchmark::kMillisecond);

} // namespace
