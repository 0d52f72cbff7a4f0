// Box views: 50 bpatchers, each showing a 100-box patcher inside itself,
// scrolled together one step (each box's "offset" set, as a drag-scroll
// sets it) and the patcher view around them repainted: one frame, which
// should take at most 33 ms (30 frames a second). Needs an X display (run
// it under xvfb-run); without one it reports an error and measures nothing.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/jbox.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "patcherview/canvas_probe.h"
#include "view_bench.h"

namespace {

// The outer patcher: `count` bpatchers of 150 x 100 on a grid of 10
// columns, each embedding the same `inner`-box patcher.
std::string boxview_patcher_text(int count, int inner) {
    std::string contents = kivo::bench::grid_patcher_text(inner, inner, 10);
    // {"patcher":{...}} -> {...}
    contents = contents.substr(std::string("{\"patcher\":").size());
    contents.pop_back();
    std::ostringstream o;
    o << "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,1600,1000],\"boxes\":[";
    for (int i = 0; i < count; i++) {
        o << (i ? "," : "") << "{\"box\":{\"id\":\"obj-" << i << "\",\"kivoclass\":\"bpatcher\",\"embed\":1,"
          << "\"patching_rect\":[" << 5 + (i % 10) * 155 << "," << 5 + (i / 10) * 105 << ",150,100],"
          << "\"numinlets\":0,\"numoutlets\":0,\"patcher\":" << contents << "}}";
    }
    o << "],\"lines\":[]}}";
    return o.str();
}

void BM_ScrollBoxViewsTogether(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    t_object *p = kivo::bench::load_patcher_text(
        boxview_patcher_text(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    if (!p) {
        state.SkipWithError("the patcher did not load");
        return;
    }
    t_atom av[2];
    atom_setobj(av, p);
    atom_setsym(av + 1, gensym(""));
    auto *view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
    object_attr_setlong(view, gensym("locked"), 1);
    pvprobe_set_canvas_size(view, 1600, 1000);
    pvprobe_flush(view);
    std::vector<t_object *> boxes;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) boxes.push_back(b);
    if (t_jsurface *s = pvprobe_paint(view, nullptr)) jgraphics_surface_destroy(s); // fills the caches
    long step = 0;
    for (auto _ : state) {
        // Down and right, then back, 2 units a frame.
        const double d = static_cast<double>((step++ % 40) < 20 ? step % 20 : 20 - step % 20) * -2;
        t_atom off[2];
        atom_setfloat(off, d);
        atom_setfloat(off + 1, d);
        for (t_object *b : boxes) object_attr_setvalueof(b, gensym("offset"), 2, off);
        pvprobe_flush(view);
        if (t_jsurface *s = pvprobe_paint(view, nullptr)) jgraphics_surface_destroy(s);
    }
    state.counters["boxviews"] = static_cast<double>(boxes.size());
    object_free(view);
    object_free(p);
}
// Arguments: bpatchers, boxes in each; empty patchers show what the
// contents cost.
BENCHMARK(BM_ScrollBoxViewsTogether)->Args({50, 100})->Args({50, 0})->Unit(benchmark::kMillisecond);

} // namespace
