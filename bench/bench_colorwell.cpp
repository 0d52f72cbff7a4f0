// The colour popup: a click on a colour well opens a popover window holding
// a patcher of 40-odd boxes (cells, slider, texts, click screens); each
// iteration opens it and runs what the popup's view queued (bounds and
// repaints), then closes it outside the timing. With "isfillattr" the
// gradient toolbar and its boxes are made too. Target: 50 ms. Needs an X
// display.
#include <benchmark/benchmark.h>

#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kivo/newobject.h"
#include "objects/colorwell_internal.h"
#include "patcherview/canvas_probe.h"
#include "view_bench.h"

namespace {

void OpenColorPopup(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    short folder = 0;
    char file[KIVO_FILENAME_MAX];
    if (path_frompathname(KIVO_BENCH_EXTERNALS_DIR, &folder, file) == 0) path_addsearchpath(folder, 0);
    t_object *p = kivo::bench::load_patcher_text("{\"patcher\":{\"fileversion\":1,\"rect\":[100,100,400,300],"
                                                 "\"boxes\":[],\"lines\":[]}}");
    if (!p) {
        state.SkipWithError("no patcher");
        return;
    }
    t_atom av[2];
    atom_setobj(av, p);
    atom_setsym(av + 1, gensym(""));
    auto *view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
    t_object *well = newobject_sprintf(p, "@kivoclass colorwell @patching_rect 100 100 40 20 @isfillattr %d",
                                       static_cast<int>(state.range(0)));
    if (!view || !well) {
        state.SkipWithError("no view or well");
        if (view) object_free(view);
        object_free(p);
        return;
    }
    pvprobe_flush(view);
    for (auto _ : state) {
        object_method(well, gensym("showpopup"));
        if (t_object *pop = colorpopup_current()) pvprobe_flush(colorpopup_getview(pop));
        state.PauseTiming();
        object_method(well, gensym("showpopup")); // closes it
        state.ResumeTiming();
    }
    object_free(view);
    object_free(p);
}
BENCHMARK(OpenColorPopup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
