// The magnifier following the mouse over a 1,000-box patcher window: one
// pointer move is the loupe finding the canvas under the pointer, scrolling
// its magnified view there and painting the lens on screen. Also the cost
// of entering a patcher, which makes the magnified view of its 1,000 boxes.
// The lens is painted into an image of its size, as its window would be.
// Needs an X display (run it under xvfb-run); without one it reports an
// error and measures nothing.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/mainthread_internal.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "patcherwindow/magnifier.h"
#include "view_bench.h"

namespace {

using kivo::bench::grid_patcher_text;
using kivo::bench::load_patcher_text;
using kivo::bench::view_bench_ready;

// A patcher of 1,000 boxes in a window at (x, 40), in front.
t_object *open_window(int x) {
    t_object *p = load_patcher_text(grid_patcher_text(1000, 500, 40));
    if (!p) return nullptr;
    object_method(p, gensym("vis"));
    juce::Component *c = nullptr;
    if (t_object *view = jpatcher_get_firstview(p)) object_method(view, gensym("patchercomponent"), &c);
    if (juce::Component *top = c ? c->getTopLevelComponent() : nullptr) {
        top->setBounds(x, 40, 600, 600);
        top->toFront(true);
    }
    kivo::app::mainpump_run_for(50);
    return p;
}

juce::Point<int> canvas_point(t_object *p, double cx, double cy) {
    juce::Component *c = nullptr;
    object_method(jpatcher_get_firstview(p), gensym("patchercomponent"), &c);
    return c ? c->localPointToGlobal(juce::Point<int>(static_cast<int>(cx), static_cast<int>(cy))) : juce::Point<int>();
}

PatcherMagnifierComponent *show_loupe() {
    if (!magnifier_get() || !magnifier_get()->component->isShown()) magnifier_dotoggle();
    return magnifier_get() ? magnifier_get()->component : nullptr;
}

// The lens painted as its window paints it. The window's own repaint
// cannot be forced here: with shared-memory images the toolkit waits for
// the server's word that the previous frame arrived before it paints
// again, which a loop without events never hears.
void paint_now(juce::Component *c) {
    static juce::Image image(juce::Image::ARGB, 200, 200, true);
    juce::Graphics g(image);
    c->paintEntireComponent(g, true);
}

void BM_MagnifierFollowsTheMouse(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    t_object *p = open_window(40);
    PatcherMagnifierComponent *loupe = p ? show_loupe() : nullptr;
    if (!loupe) {
        state.SkipWithError("no window or no loupe");
        if (p) object_free(p);
        return;
    }
    loupe->setTopLeftPosition(900, 300);
    loupe->updateWithScreenPosition(canvas_point(p, 100, 100));
    paint_now(loupe);
    int step = 0;
    for (auto _ : state) {
        // A path through the boxes, a few pixels per move as a hand goes.
        const double cx = 50 + (step * 7) % 500, cy = 50 + (step * 3) % 500;
        ++step;
        loupe->updateWithScreenPosition(canvas_point(p, cx, cy));
        paint_now(loupe);
    }
    if (!loupe->getFloatingView()) state.SkipWithError("nothing was magnified");
    if (!loupe->isShowing()) state.SkipWithError("the loupe was not on screen");
    magnifier_shutdown();
    object_free(p);
    kivo::app::mainpump_run_for(20);
}
BENCHMARK(BM_MagnifierFollowsTheMouse)->Unit(benchmark::kMillisecond);

void BM_MagnifierEntersAPatcher(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    t_object *a = open_window(40);
    t_object *b = open_window(660);
    PatcherMagnifierComponent *loupe = a && b ? show_loupe() : nullptr;
    if (!loupe) {
        state.SkipWithError("no window or no loupe");
    } else {
        loupe->setTopLeftPosition(1280, 300);
        int step = 0;
        for (auto _ : state) {
            loupe->updateWithScreenPosition(canvas_point((step++ % 2) ? a : b, 200, 200));
            paint_now(loupe);
        }
    }
    magnifier_shutdown();
    if (a) object_free(a);
    if (b) object_free(b);
    kivo::app::mainpump_run_for(20);
}
BENCHMARK(BM_MagnifierEntersAPatcher)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
