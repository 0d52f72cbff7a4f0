// In-box text editing and completion.
//
// TypeIntoBox: one character typed into an object box being edited, until
// the canvas has repainted: the key, the change notice (the box's text,
// its new size), and a paint of the canvas over the box's area (what the
// keystroke makes dirty) in a 200-box patcher. Target: 2 ms or less per
// character. With argument 1 the whole canvas is painted instead, its
// cached images dropped: the worst case, for comparison. A typed character and a backspace alternate, so the
// text keeps its length.
//
// RankNames: the completion's ordering of 2,000 candidate names for the
// typed text, with 100 of them in the history of typed names, as it runs
// at every key. Target: 2 ms or less per key.
//
// Needs an X display (run under xvfb-run) for the first; without one it
// reports an error and measures nothing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/mainthread_internal.h"
#include "files/loading_internal.h"
#include "kivo/hashtab.h"
#include "kivo/jbox.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kivo/sysmem.h"
#include "patcherview/canvas_probe.h"
#include "view_bench.h"

namespace {

void BM_TypeIntoBox(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    const std::string text = kivo::bench::grid_patcher_text(200, 200, 20);
    auto *p = static_cast<t_object *>(
        jpatcher_load_frombuffer("bench.kivopat", 0, text.c_str(), static_cast<long>(text.size()), 0, nullptr));
    t_atom av[2];
    atom_setobj(av, p);
    atom_setsym(av + 1, gensym(""));
    auto *view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
    object_attr_setlong(view, gensym("locked"), 0);
    pvprobe_set_canvas_size(view, 1400, 800);
    pvprobe_flush(view);
    t_object *box = jpatcher_get_firstobject(p);
    if (teprobe_begin(view, box, nullptr) != 1) {
        state.SkipWithError("the box did not start editing");
        object_free(p);
        return;
    }
    kivo::app::mainpump_run_for(5);
    bool add = true;
    double paintMs = 0;
    for (auto _ : state) {
        if (add) teprobe_key(view, 'X', 0, 'x');
        else teprobe_key(view, 0x08, 0, 0);
        add = !add;
        teprobe_deliver(view);
        pvprobe_flush(view);
        double ms = 0;
        if (state.range(0) == 0) teprobe_paint_edit_box(view, &ms);
        else if (t_jsurface *s = pvprobe_paint(view, &ms)) jgraphics_surface_destroy(s);
        paintMs += ms;
    }
    state.counters["paint_ms"] = benchmark::Counter(paintMs / static_cast<double>(state.iterations()));
    // 1 when the box had heard of the last character within the loop (the
    // change notice ran inside the timed step).
    char *shown = nullptr;
    teprobe_text(view, &shown, nullptr, nullptr, nullptr);
    const char *field = static_cast<const char *>(object_method(jbox_get_textfield(box), gensym("getptr")));
    state.counters["synced"] = shown && field && std::strcmp(shown, field) == 0 ? 1 : 0;
    if (shown) sysmem_freeptr(shown);
    teprobe_end(view);
    object_free(p);
}
// Argument: 0 the box's area is painted, 1 the whole canvas.
BENCHMARK(BM_TypeIntoBox)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RankNames(benchmark::State &state) {
    std::vector<t_symbol *> names;
    for (int i = 0; i < 2000; ++i) {
        const char *stems[] = {"met", "metro", "gate", "pack", "unpack", "line", "trigger", "route"};
        names.push_back(gensym((std::string(stems[i % 8]) + "_" + std::to_string(i)).c_str()));
    }
    t_hashtab *history = hashtab_new(0);
    for (int i = 0; i < 2000; i += 20) hashtab_storelong(history, names[static_cast<size_t>(i)], i);
    std::vector<t_symbol *> work(names.size());
    for (auto _ : state) {
        work = names;
        benchmark::DoNotOptimize(acprobe_rank("met", work.data(), static_cast<long>(work.size()), history, nullptr));
    }
    object_free(history);
}
BENCHMARK(BM_RankNames)->Unit(benchmark::kMicrosecond);

} // namespace
