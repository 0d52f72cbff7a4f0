// The reference sidebar following a patcher's selection: a patcher window
// of 1,000 boxes with the sidebar in its drawer, and one box after another
// selected, each until the sidebar has shown it (argument 0), or until its
// view has run what it queued and painted its canvas as the user sees it
// (argument 1; target 10 ms). Needs an X display (run it under xvfb-run);
// without one it reports an error and measures nothing.
//
// Figures (RelWithDebInfo, a busy 8-core machine): 0.1 ms, and 0.2-0.9 ms
// with the page painted.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/mainthread_internal.h"
#include "docs/reference.h"
#include "kivo/kivo.h"
#include "patcherview/canvas_probe.h"
#include "patcherwindow/drawercontroller.h"
#include "view_bench.h"

namespace {

void BM_RefbarFollowsSelection(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    t_object *p = kivo::bench::load_patcher_text(kivo::bench::grid_patcher_text(1000, 0, 40));
    if (!p) {
        state.SkipWithError("no patcher");
        return;
    }
    t_atom av[2];
    atom_setobj(av, p);
    atom_setsym(av + 1, gensym("jwind"));
    auto *view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
    object_method(view, gensym("vis"));
    kivo::app::mainpump_run_for(100);
    t_object *controller = view ? object_attr_getobj(view, gensym("drawercontroller")) : nullptr;
    if (!controller) {
        state.SkipWithError("no drawer");
        object_free(p);
        return;
    }
    drawercontroller_reference(controller, 1);
    kivo::app::mainpump_run_for(100);
    std::vector<t_object *> boxes;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) boxes.push_back(b);
    // The sidebar's own view, which shows the page.
    t_object *shown = object_attr_getobj(controller, gensym("activeview"));
    const bool paint = state.range(0) != 0;
    size_t i = 0;
    for (auto _ : state) {
        t_atom sel;
        atom_setobj(&sel, boxes[i++ % boxes.size()]);
        object_attr_setvalueof(view, gensym("selectedboxes"), 1, &sel);
        if (paint && shown) {
            pvprobe_flush(shown);
            if (t_jsurface *s = pvprobe_paint(shown, nullptr)) jgraphics_surface_destroy(s);
        }
    }
    // Followed only when the sidebar observes the view, as in a window in
    // front: otherwise this measured only the notification.
    t_object *sidebar = shown ? object_attr_getobj(shown, gensym("owner")) : nullptr;
    t_refbarwindow_probe probe{};
    refbarwindow_probe(sidebar, &probe);
    if (!probe.observed) state.SkipWithError("the sidebar does not observe the patcher's view");
    else if (!probe.name) state.SkipWithError("the sidebar did not follow the selection");
    object_free(p);
}
BENCHMARK(BM_RefbarFollowsSelection)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
