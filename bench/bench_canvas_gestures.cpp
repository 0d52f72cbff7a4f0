// Canvas gestures driven as the UI library drives them, through
// synthesized mouse events: one drag step of 1,000 selected boxes (a press
// on one of them, then drags on its component, so each step goes through
// the canvas's box drag, the move, snapping, drag-over feedback and the
// repaint requests, the model's changes included) in a patcher of 10,000
// or 1,000 boxes, and one mouse move of a rubber band over a 10,000-box
// patcher. Each patcher has as many local cords as boxes. Needs an X
// display (run it under xvfb-run); without one it reports an error and
// measures nothing.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "files/loading_internal.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/patcherview_internal.h"
#include "view_bench.h"

namespace {

using kivo::bench::view_bench_ready;

using kivo::bench::grid_patcher_text;

// An unlocked view of a new patcher of n boxes (and as many cords) on a
// 1600 x 1000 canvas.
struct Scene {
    t_object *p = nullptr;
    t_object *view = nullptr;

    explicit Scene(int n) {
        const std::string text = grid_patcher_text(n, n, 100);
        p = static_cast<t_object *>(
            jpatcher_load_frombuffer("bench.kivopat", 0, text.c_str(), static_cast<long>(text.size()), 0, nullptr));
        t_atom av[2];
        atom_setobj(av, p);
        atom_setsym(av + 1, gensym(""));
        view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
        object_attr_setlong(view, gensym("locked"), 0);
        pvprobe_set_canvas_size(view, 1600, 1000);
        pvprobe_flush(view);
    }
    ~Scene() {
        if (view) object_free(view);
        if (p) object_free(p);
    }
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;
};

// The 1,000 boxes of the grid's first 10 rows selected and dragged by the
// one at the top left; each step moves the mouse 3 pixels right and 1 down
// and back, so that every step changes every rectangle. Arguments: the
// patcher's boxes (10,000, or 1,000: all of them dragged), snapping to
// objects on (1) or off (0).
void BM_DragSelectedBoxesStep(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    Scene s(static_cast<int>(state.range(0)));
    object_attr_setlong(s.view, gensym("snaptoobjects"), state.range(1));
    object_attr_setlong(s.view, gensym("gridsnap"), 0);
    // Rows 0 to 9, all on screen; the grip is the box at the top left.
    std::vector<t_atom> boxes;
    t_object *grip = nullptr;
    for (t_object *b = jpatcher_get_firstobject(s.p); b; b = jbox_get_nextobject(b)) {
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        if (r.y > 250) continue;
        if (r.x == 8 && r.y == 4) grip = b;
        t_atom a;
        atom_setobj(&a, b);
        boxes.push_back(a);
    }
    if (!grip || boxes.size() != 1000) {
        state.SkipWithError("unexpected patcher");
        return;
    }
    pvprobe_select_boxes(s.view, static_cast<long>(boxes.size()), boxes.data());
    pvprobe_flush(s.view);
    const double x0 = 30, y0 = 14;
    pvprobe_box_mouse(s.view, grip, "down", x0, y0, 0);
    // Past the drag threshold before measuring.
    pvprobe_box_mouse(s.view, grip, "drag", x0 + 10, y0 + 10, 0);
    long st[5] = {};
    cgprobe_state(s.view, st);
    if (!st[1]) {
        pvprobe_box_mouse(s.view, grip, "up", x0 + 10, y0 + 10, 0);
        state.SkipWithError("the drag moves no boxes");
        return;
    }
    long step = 0;
    for (auto _ : state) {
        const bool odd = (step++ & 1) != 0;
        pvprobe_box_mouse(s.view, grip, "drag", x0 + (odd ? 13 : 10), y0 + (odd ? 11 : 10), 0);
        pvprobe_flush(s.view);
    }
    pvprobe_box_mouse(s.view, grip, "up", x0 + 10, y0 + 10, 0);
    pvprobe_flush(s.view);
    cgprobe_state(s.view, st);
    if (st[0] || st[1]) state.SkipWithError("the drag did not end");
    t_rect r{};
    jbox_get_patching_rect(grip, &r);
    if (r.x == 8 && r.y == 4) state.SkipWithError("the boxes did not move");
}
BENCHMARK(BM_DragSelectedBoxesStep)
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Unit(benchmark::kMillisecond);

// A rubber band from empty canvas at the top left over the grid; each move
// goes a few pixels further out or back in along a cycle of 40 steps, so
// that some moves change which boxes it takes and most do not. The band
// stays inside the visible canvas (no auto-scroll) and takes about 850 of
// the boxes.
void BM_RubberBandMove(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    Scene s(10000);
    pvprobe_set_view_position(s.view, 0, 0);
    cgprobe_canvas_mouse(s.view, "down", 2, 2, 0, 1);
    cgprobe_canvas_mouse(s.view, "drag", 1400, 850, 0, 1);
    long step = 0;
    for (auto _ : state) {
        const long k = step++ % 40, t = k < 20 ? k : 40 - k;
        cgprobe_canvas_mouse(s.view, "drag", 1400 + static_cast<double>(t) * 7, 850 + static_cast<double>(t) * 3, 0,
                             1);
    }
    state.counters["selected"] = static_cast<double>(pvprobe_count(s.view, "selectedboxes"));
    cgprobe_canvas_mouse(s.view, "up", 1400, 850, 0, 1);
}
BENCHMARK(BM_RubberBandMove)->Unit(benchmark::kMillisecond);

} // namespace
