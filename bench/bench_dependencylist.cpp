// Dependency lists: refreshing the list of a patcher that uses 200
// abstractions, none of them changed since the last walk. The patcher holds
// one box of each and names each file in its own list too, so both ways an
// abstraction reaches the list are walked: an instance (walked in memory)
// and a file (loaded, unless it is unchanged). Target: 20 ms, and no file
// opened; "opened" counts the opens of the abstractions' folder's files
// that the kernel saw during the timed refreshes (inotify).
//
// Figures (RelWithDebInfo, a busy 8-core machine): 10 ms (8.4 ms of CPU;
// up to 29 ms of wall time at a load average of 22), no file opened; it was
// 68 ms while each add walked the whole list, building a name for each of
// its entries and each suffix of the types. What is left is mostly the
// search path's look-up of each name (stat calls).
#include <benchmark/benchmark.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/loading_internal.h"
#include "files/path_internal.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "patcher/patcher_saving.h"
#include "projects/dependencylist.h"

namespace {

constexpr int kAbstractions = 200;

struct DlFixture {
    DlFixture() {
        char tmpl[] = "/tmp/kivo-bench-deplist-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        std::string top = R"({"patcher":{"fileversion":1,"rect":[0,0,1600,1000],"boxes":[)";
        for (int i = 0; i < kAbstractions; ++i) {
            const std::string name = "dlbabs" + std::to_string(i);
            std::ofstream(root + "/" + name + ".kivopat")
                << R"({"patcher":{"fileversion":1,"boxes":[)"
                << R"({"box":{"id":"obj-1","kivoclass":"newobj","text":"inlet","numinlets":0,"numoutlets":1,"patching_rect":[10,10,30,22]}},)"
                << R"({"box":{"id":"obj-2","kivoclass":"newobj","text":"print )" << name
                << R"(","numinlets":1,"numoutlets":0,"patching_rect":[10,50,80,22]}}],)"
                << R"("lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]}})";
            top += (i ? "," : "") + std::string(R"({"box":{"id":"obj-)") + std::to_string(i) +
                   R"(","kivoclass":"newobj","text":")" + name + R"(","numinlets":1,"numoutlets":0,"patching_rect":[)" +
                   std::to_string(10 + (i % 20) * 70) + "," + std::to_string(10 + (i / 20) * 30) + ",60,22]}}";
        }
        top += R"(],"lines":[]}})";
        std::ofstream(root + "/dlbtop.kivopat") << top;
        path = path_fromnativefolder(root.c_str());
        path_addsearchpath(path, 0);
    }
    ~DlFixture() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    std::string root;
    short path = 0;
};

// Opens of files in `dir` while it is watched.
struct OpenCounter {
    explicit OpenCounter(const std::string &dir) {
        fd = inotify_init1(IN_NONBLOCK);
        if (fd >= 0) inotify_add_watch(fd, dir.c_str(), IN_OPEN);
    }
    ~OpenCounter() {
        if (fd >= 0) close(fd);
    }
    long take() {
        long n = 0;
        alignas(inotify_event) char buf[8192];
        for (ssize_t got; fd >= 0 && (got = read(fd, buf, sizeof buf)) > 0;)
            for (char *p = buf; p < buf + got;) {
                auto *e = reinterpret_cast<inotify_event *>(p);
                if (!(e->mask & IN_ISDIR)) ++n;
                p += sizeof(inotify_event) + e->len;
            }
        return n;
    }
    int fd = -1;
};

void BM_DependencyListRefresh200Unchanged(benchmark::State &state) {
    static DlFixture f;
    if (!f.path) {
        state.SkipWithError("no fixture");
        return;
    }
    auto *p = static_cast<t_object *>(jpatcher_load("dlbtop.kivopat", f.path, 0, nullptr));
    if (!p) {
        state.SkipWithError("no patcher");
        return;
    }
    for (int i = 0; i < kAbstractions; ++i)
        jpatcher_adddependency(p, gensym(("dlbabs" + std::to_string(i) + ".kivopat").c_str()),
                               KIVO_FOURCC('J', 'S', 'O', 'N'));
    t_object *list = dependencylist_new(p);
    const long entries = dependencylist_getsize(list);
    OpenCounter opens(f.root);
    for (auto _ : state) dependencylist_refresh(list);
    state.counters["opened"] = static_cast<double>(opens.take());
    state.counters["entries"] = static_cast<double>(entries);
    if (dependencylist_getsize(list) != entries) state.SkipWithError("the refresh changed the list");
    object_free(list);
    object_free(p);
}
BENCHMARK(BM_DependencyListRefresh200Unchanged)->Unit(benchmark::kMillisecond);

} // namespace
