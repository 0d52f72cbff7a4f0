// The Object Explorer over a catalogue of 1,500 objects: opening its
// floating window (its patcher of boxes built, the list filled, the canvas
// laid out and painted; target 300 ms), and one keystroke in its search
// field (the filter, the list's rebuild, the count label, then the paint of
// the window's canvas as the user sees it; target 30 ms), in the icon view
// (argument 1) and the category view (2). Needs an X display (run it under
// xvfb-run) and the box externals.
//
// Figures (RelWithDebInfo, a busy 8-core machine): opening 70-100 ms (icon
// view) and 40-75 ms (category view); a keystroke 13-22 ms in either view
// (it was 22 and 20 ms: the catalogue filter read each entry's name twice
// per comparison of a sorted insert, and every new icon measured its caption
// in a font whose typeface is not installed, at each paint). A keystroke may count two paints: the window's own, if it
// falls in the loop's millisecond, and the probe's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_internal.h"
#include "app/mainthread_internal.h"
#include "browser/browserboxes.h"
#include "browser/explorer.h"
#include "browser/objdata.h"
#include "files/path_internal.h"
#include "kivo/kivo.h"
#include "patcherview/canvas_probe.h"
#include "view_bench.h"

namespace {

namespace fs = std::filesystem;

const char *const kGroups[] = {"Basic", "MIDI", "Control", "Math", "Data", "UI", "Audio", "Timing"};

// 1,500 objects in eight categories, one in ten on the palette. Every name
// has "mix" right after its dot, so a one-letter "m" lists them all: the
// longest list a keystroke rebuilds.
struct ExplorerFixture {
    ExplorerFixture() {
        char tmpl[] = "/tmp/kivo-bench-explorer-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        std::ofstream f(root + "/obj-qlookup.json");
        f << "{\n";
        for (int i = 0; i < 1500; ++i) {
            f << (i ? ",\n" : "") << "\"obj" << i << ".mix" << i % 7 << "\": {\"digest\": \"Does thing " << i
              << " to a message\", \"category\": [\"" << kGroups[i % 8] << "\", \"" << kGroups[(i / 8) % 8] << "\"]";
            if (i % 10 == 0) f << ", \"palette\": {\"category\": [\"UI\"], \"pic\": \"toggle.svg\"}";
            f << "}";
        }
        f << "\n}\n";
    }
    ~ExplorerFixture() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    std::string root;
};

// The catalogue loaded, the box externals and the shipped palette icons
// found (as the application finds them); false (and the benchmark skipped)
// when either is missing.
bool explorer_ready(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return false;
    static ExplorerFixture f;
    static const bool ok = [] {
        short folder = 0;
        char file[KIVO_FILENAME_MAX];
        if (path_frompathname(KIVO_BENCH_EXTERNALS_DIR, &folder, file) == 0) path_addsearchpath(folder, 0);
        const std::string icons = fs::path(KIVO_INTERFACE_FILE).parent_path() / "palette-icons";
        if (const short id = path_fromnativefolder(icons.c_str())) path_addsearchpath(id, 0);
        return !f.root.empty() && objdata_loadfiles((f.root + "/obj-qlookup.json").c_str(), 0, nullptr) == 0;
    }();
    if (!ok) state.SkipWithError("no catalogue");
    return ok;
}

t_object *new_explorer(long tab) {
    object_attr_setlong(kivo_getobject(), gensym("explorer_tab"), tab);
    return static_cast<t_object *>(object_new(gensym("box"), gensym("explorer")));
}

// Runs what the window queued (bounds, and the list's tree placing its rows
// on the next pass of the message loop: a millisecond of the loop, counted
// in the figures) and paints its canvas as it would be shown; the paint's
// own time goes to *ms.
void show_frame(t_object *view, double *ms) {
    pvprobe_flush(view);
    kivo::app::mainpump_run_for(1);
    double paint = 0;
    if (t_jsurface *s = pvprobe_paint(view, &paint)) jgraphics_surface_destroy(s);
    if (ms) *ms += paint;
}

void BM_ExplorerOpenWindow(benchmark::State &state) {
    if (!explorer_ready(state)) return;
    double paint = 0;
    long items = 0;
    for (auto _ : state) {
        t_object *e = new_explorer(state.range(0));
        auto *view = static_cast<t_object *>(object_method(e, gensym("show"), nullptr));
        if (view) show_frame(view, &paint);
        state.PauseTiming();
        t_explorer_probe p{};
        explorer_probe(e, &p);
        items = p.list ? reinterpret_cast<long>(object_method(p.list, gensym("count"))) : 0;
        object_free(e);
        kivo::app::mainpump_run_for(5);
        state.ResumeTiming();
        if (!view) {
            state.SkipWithError("no window");
            break;
        }
    }
    state.counters["paint_ms"] = paint / static_cast<double>(state.iterations());
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_ExplorerOpenWindow)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ExplorerKeystroke1500(benchmark::State &state) {
    if (!explorer_ready(state)) return;
    t_object *e = new_explorer(state.range(0));
    auto *view = static_cast<t_object *>(object_method(e, gensym("show"), nullptr));
    t_explorer_probe p{};
    explorer_probe(e, &p);
    if (!view || !p.searchfield || !p.list) {
        state.SkipWithError("no window");
        object_free(e);
        return;
    }
    show_frame(view, nullptr);
    // Typed and taken back a letter at a time.
    const char *const texts[] = {"m", "mi", "mix", "mix3", "mix", "mi", "m", ""};
    size_t i = 0;
    double paint = 0;
    long most = 0;
    for (auto _ : state) {
        searchentry_type(p.searchfield, texts[i++ % std::size(texts)]);
        show_frame(view, &paint);
        most = std::max(most, reinterpret_cast<long>(object_method(p.list, gensym("count"))));
    }
    state.counters["paint_ms"] = paint / static_cast<double>(state.iterations());
    state.counters["most_items"] = static_cast<double>(most);
    object_free(e);
    kivo::app::mainpump_run_for(5);
}
BENCHMARK(BM_ExplorerKeystroke1500)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
