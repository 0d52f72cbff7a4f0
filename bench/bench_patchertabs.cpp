// Patcher tabs: one tab switch in a window with 20 tabs (the root and 19
// subpatchers of 20 boxes each), through the repaint that shows the new
// page. Target: 16 ms or less. Needs an X display (run it under xvfb-run).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <sstream>
#include <string>

#include "app/mainthread_internal.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "patcher/patcher_services.h"
#include "patcherwindow/patcherframecomponent.h"
#include "patcherwindow/patchertabbedcomponent.h"
#include "view_bench.h"

namespace {

using kivo::bench::load_patcher_text;
using kivo::bench::view_bench_ready;

// A root patcher holding `subs` subpatchers of `boxes` boxes each.
std::string tabs_patcher_text(int subs, int boxes) {
    std::ostringstream o;
    o << "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,900,700],\"boxes\":[";
    for (int s = 0; s < subs; ++s) {
        // Subpatcher boxes sit in rows of 10, 70 px apart, with rows 30 px apart: s = 13 lands at
        // x 220, y 40.
        o << (s ? "," : "") << "{\"box\":{\"id\":\"sub-" << s << "\",\"kivoclass\":\"newobj\",\"text\":\"p s" << s
          << "\",\"patching_rect\":[" << 10 + 70 * (s % 10) << "," << 10 + 30 * (s / 10)
          << ",60,22],\"numinlets\":0,\"numoutlets\":0,\"patcher\":{\"fileversion\":1,\"rect\":[0,0,900,700],"
          << "\"boxes\":[";
        // Inner boxes sit five per row, 64 px apart, with rows 25 px apart: b = 7 lands at x 136,
        // y 65.
        for (int b = 0; b < boxes; ++b)
            o << (b ? "," : "") << "{\"box\":{\"id\":\"obj-" << b
              << "\",\"kivoclass\":\"newobj\",\"text\":\"t b b\",\"patching_rect\":[" << 8 + (b % 5) * 64 << ","
              << 40 + (b / 5) * 25 << ",58,20],\"numinlets\":1,\"numoutlets\":2}}";
        // Closes the inner boxes array, the nested patcher, the box object and its wrapper.
        o << "],\"lines\":[]}}}";
    }
    o << "],\"lines\":[]}}";
    return o.str();
}

void BM_PatcherTabSwitch(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    static const bool loaded = kivo::bench::load_shipped_interface();
    if (!loaded) {
        state.SkipWithError("no interface file");
        return;
    }
    t_object *p = load_patcher_text(tabs_patcher_text(19, 20));
    if (!p) {
        state.SkipWithError("the patcher did not load");
        return;
    }
    object_method(p, gensym("vis"));
    t_object *view = jpatcher_get_firstview(p);
    // Every box of the root is a subpatcher here; any view it already has is closed before it is
    // added to p as a tab.
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        t_object *sub = jbox_get_object(b);
        if (t_object *v = jpatcher_get_firstview(sub)) object_method(v, gensym("wclose"));
        patchertabimpl_addtab(patchertabimpl_new(sub, 1), p);
    }
    // 50 ms of the main loop let the tabs be built and laid out before the frame is looked up.
    kivo::app::mainpump_run_for(50);
    void *f = nullptr;
    if (view) object_method(view, gensym("getframecomponent_nosearch"), &f);
    auto *frame = f ? dynamic_cast<PatcherFrameComponent *>(static_cast<juce::Component *>(f)) : nullptr;
    PatcherTabbedComponent *tabs = frame ? frame->getTabbedComponent() : nullptr;
    juce::ComponentPeer *peer = frame ? frame->getPeer() : nullptr;
    // Measures only when exactly 20 tabs and a native window are present; otherwise it frees the
    // patcher and skips.
    if (!tabs || tabs->getNumTabs() != 20 || !peer) {
        state.SkipWithError("no window with 20 tabs");
        object_free(p);
        return;
    }
    int next = 0;
    for (auto _ : state) {
        // Stepping by 7 modulo 20 visits all 20 tabs before repeating (7, 14, 1, 8, 15, 2, …) and
        // never picks the current tab again.
        next = (next + 7) % 20;
        tabs->setCurrentTabIndex(next, true);
        // The forced repaint puts the painting of the new page inside each iteration.
        peer->performAnyPendingRepaintsNow();
    }
    state.counters["tabs"] = tabs->getNumTabs();
    object_free(p);
    kivo::app::mainpump_run_for(5);
}
BENCHMARK(BM_PatcherTabSwitch)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
