// Loading patches whose shape once made loading worse than linear, at
// growing sizes so that the growth shows: many cords leaving one outlet
// (one "thispatcher" box feeding that many "print" boxes scattered over
// the canvas), and one subpatcher holding many inlet boxes in no
// particular order from left to right. One iteration reads the file and
// makes every box and cord; nothing is sent, and freeing the patch is not
// timed. Counter: time per cord or per inlet box.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "files/loading_internal.h"
#include "kivo/kivo.h"

namespace {

std::string load_shapes_box(const std::string &id, const char *cls, const std::string &text, double x, double y,
                const std::string &extra = "") {
    char rect[96];
    std::snprintf(rect, sizeof rect, "[%g, %g, 60.0, 22.0]", x, y);
    std::string s = "{\"box\":{\"id\":\"" + id + "\",\"kivoclass\":\"" + cls + "\",\"patching_rect\":" + rect;
    if (!text.empty()) s += ",\"text\":\"" + text + "\"";
    return s + extra + "}}";
}

std::string load_shapes_cord(const std::string &from, const std::string &to) {
    return "{\"patchline\":{\"source\":[\"" + from + "\",0],\"destination\":[\"" + to + "\",0]}}";
}

std::string load_shapes_patch(const std::string &boxes, const std::string &lines) {
    return "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,800,600],\"boxes\":[" + boxes + "],\"lines\":[" +
           lines + "]}}\n";
}

// Receivers in scattered places, some sharing a column.
std::string fan_out(long cords) {
    std::string boxes = load_shapes_box("src", "newobj", "thispatcher", 0, 0), lines;
    for (long i = 0; i < cords; ++i) {
        const std::string id = "obj-" + std::to_string(i);
        boxes += "," + load_shapes_box(id, "newobj", "print r" + std::to_string(i), static_cast<double>((i * 37) % 1000),
                           static_cast<double>(100 + (i * 13) % 500));
        lines += (i ? "," : "") + load_shapes_cord("src", id);
    }
    return load_shapes_patch(boxes, lines);
}

// Inlet boxes made in an order unrelated to their places.
std::string many_inlets(long inlets) {
    std::string inner;
    for (long i = 0; i < inlets; ++i)
        inner += (i ? "," : "") + load_shapes_box("in-" + std::to_string(i), "inlet", "",
                                      static_cast<double>((i * 7919) % (inlets * 3)), 20);
    const std::string sub = ",\"patcher\":{\"fileversion\":1,\"boxes\":[" + inner + "],\"lines\":[]}";
    return load_shapes_patch(load_shapes_box("sub", "newobj", "p many", 0, 0, sub), "");
}

struct LoadShapesPatchFile {
    std::string dir, name;
};

// One file per shape and size, written once per run and removed at exit.
struct LoadShapesFiles {
    std::map<std::pair<int, long>, LoadShapesPatchFile> made;
    ~LoadShapesFiles() {
        for (auto &[k, f] : made) std::filesystem::remove_all(f.dir);
    }
} g_files;

const LoadShapesPatchFile &load_shapes_patch_file(int shape, long n) {
    auto it = g_files.made.find({shape, n});
    if (it != g_files.made.end()) return it->second;
    LoadShapesPatchFile f;
    char tmpl[] = "/tmp/kivo-bench-shapes-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    f.dir = tmpl;
    f.name = "shape" + std::to_string(shape) + "-" + std::to_string(n) + ".kivopat";
    std::ofstream(f.dir + "/" + f.name) << (shape == 0 ? fan_out(n) : many_inlets(n));
    return g_files.made.emplace(std::make_pair(shape, n), f).first->second;
}

void shapes_load_loop(benchmark::State &state, int shape, const char *per) {
    const long n = state.range(0);
    const LoadShapesPatchFile &f = load_shapes_patch_file(shape, n);
    short path = 0;
    char filename[KIVO_PATH_MAX] = "";
    if (path_frompathname((f.dir + "/" + f.name).c_str(), &path, filename)) {
        state.SkipWithError("cannot find the generated patch");
        return;
    }
    for (auto _ : state) {
        void *p = fileload(filename, path);
        state.PauseTiming();
        if (!p) {
            state.SkipWithError("the patch did not load");
            break;
        }
        object_free(p);
        malloc_trim(0);
        state.ResumeTiming();
    }
    state.counters[per] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LoadCordsFromOneOutlet(benchmark::State &state) { shapes_load_loop(state, 0, "time_per_cord"); }
void BM_LoadInletBoxesOfOneSubpatcher(benchmark::State &state) { shapes_load_loop(state, 1, "time_per_inlet"); }

BENCHMARK(BM_LoadCordsFromOneOutlet)->Arg(1000)->Arg(4000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadInletBoxesOfOneSubpatcher)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
