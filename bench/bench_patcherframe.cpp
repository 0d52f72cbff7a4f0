// Opening a patcher window: a 20-box patcher shown in its window through
// its first paint, with the window's frame and its four toolbars (argument
// 1) and with the canvas alone as the window's content (0, the frame hook
// taken away). The difference is what the frame costs a user at every
// opened window. Needs an X display (run it under xvfb-run); without one it
// reports an error and measures nothing.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/mainthread_internal.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "patcherview/patcherview_hooks.h"
#include "view_bench.h"

namespace {

using kivo::bench::grid_patcher_text;
using kivo::bench::load_patcher_text;
using kivo::bench::view_bench_ready;

void BM_OpenPatcherWindow(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    static const bool loaded = kivo::bench::load_shipped_interface();
    if (!loaded) {
        state.SkipWithError("no interface file");
        return;
    }
    const auto keep = g_patcherview_hooks.frame_new;
    if (state.range(0) == 0) g_patcherview_hooks.frame_new = nullptr;
    const std::string text = grid_patcher_text(20, 10, 5);
    for (auto _ : state) {
        state.PauseTiming();
        t_object *p = load_patcher_text(text);
        state.ResumeTiming();
        object_method(p, gensym("vis"));
        juce::Component *c = nullptr;
        if (t_object *view = jpatcher_get_firstview(p)) object_method(view, gensym("getcomponent"), &c);
        if (juce::ComponentPeer *peer = c ? c->getPeer() : nullptr) peer->performAnyPendingRepaintsNow();
        state.PauseTiming();
        object_free(p);
        kivo::app::mainpump_run_for(5);
        state.ResumeTiming();
    }
    g_patcherview_hooks.frame_new = keep;
}
BENCHMARK(BM_OpenPatcherWindow)->Arg(0)->Arg(1)->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace
