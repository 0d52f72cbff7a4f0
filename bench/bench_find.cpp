// Find in a patcher: one search of a 10,000-box patcher as the view runs
// it from its queue (the patcher's search, the result arrays and the
// labels), the patcher's search alone, and a step to the next result
// (selection and scrolling). 1,000 of the boxes match. The view has the
// library's stand-in frame with a find bar. Needs an X display (run it
// under xvfb-run); without one it reports an error and measures nothing.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "files/loading_internal.h"
#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kivo/sysmem.h"
#include "patcher/patcher_queries.h"
#include "patcherview/find.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/patcherview_internal.h"
#include "view_bench.h"

namespace {

using kivo::bench::view_bench_ready;

// Boxes on a grid of 100 columns; every tenth one is a "metro".
std::string find_patcher_text(int nboxes) {
    std::ostringstream o;
    o << "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,1600,1000],\"boxes\":[";
    for (int i = 0; i < nboxes; i++) {
        o << (i ? "," : "") << "{\"box\":{\"id\":\"obj-" << i << "\",\"kivoclass\":\"newobj\",\"text\":\""
          << (i % 10 ? "t b b" : "metro 100") << "\",\"patching_rect\":[" << 8 + (i % 100) * 64 << ","
          << 4 + (i / 100) * 25 << ",58,20],\"numinlets\":1,\"numoutlets\":2}}";
    }
    o << "],\"lines\":[]}}";
    return o.str();
}

struct Fixture {
    t_object *patcher = nullptr, *view = nullptr;
    explicit Fixture(int nboxes) {
        const std::string text = find_patcher_text(nboxes);
        patcher = static_cast<t_object *>(
            jpatcher_load_frombuffer("bench.kivopat", 0, text.c_str(), static_cast<long>(text.size()), 0, nullptr));
        if (!patcher) return;
        t_atom av[2];
        atom_setobj(av, patcher);
        atom_setsym(av + 1, gensym(""));
        view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
        if (!view) return;
        pvprobe_flush(view);
        object_attr_setchar(view, gensym("locked"), 0);
        pvprobe_find_attachframe(view);
        object_method(view, gensym("setfindtext"), const_cast<char *>("metro"));
    }
    ~Fixture() {
        if (view) {
            pvprobe_find_detachframe(view);
            object_free(view);
        }
        if (patcher) object_free(patcher);
    }
};

void BM_FindInView(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    Fixture f(static_cast<int>(state.range(0)));
    if (!f.view) {
        state.SkipWithError("no view");
        return;
    }
    for (auto _ : state) patcherview_findqfn(patcherview_cast(f.view));
    state.counters["matches"] = static_cast<double>(patcherview_cast(f.view)->find_count);
}
BENCHMARK(BM_FindInView)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PatcherFind(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    Fixture f(static_cast<int>(state.range(0)));
    if (!f.patcher) {
        state.SkipWithError("no patcher");
        return;
    }
    for (auto _ : state) {
        long n = 0, pn = 0;
        t_atom *ids = nullptr, *pairs = nullptr;
        jpatcher_find(f.patcher, "metro", 0xffff, &n, &ids, &pn, &pairs);
        if (ids) sysmem_freeptr(ids);
        if (pairs) sysmem_freeptr(pairs);
    }
}
BENCHMARK(BM_PatcherFind)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FindNext(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    Fixture f(10000);
    if (!f.view) {
        state.SkipWithError("no view");
        return;
    }
    patcherview_findqfn(patcherview_cast(f.view));
    for (auto _ : state) {
        object_method(f.view, gensym("findnextclicked"));
        pvprobe_flush(f.view);
    }
}
BENCHMARK(BM_FindNext)->Unit(benchmark::kMicrosecond);

} // namespace
