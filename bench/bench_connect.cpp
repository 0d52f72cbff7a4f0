// Connecting cords: one targeting step (the free end moved, the inlet it
// would join chosen) while a cord is drawn over a 5,000-box patcher, with
// the mouse moving (direction filter on) and resting. Needs an X display
// (run it under xvfb-run); without one it reports an error and measures
// nothing.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "files/loading_internal.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/patcherview_internal.h"
#include "view_bench.h"

namespace {


// Boxes on a grid, 64 x 25 apart, without cords.
std::string grid(int nboxes, int columns) { return kivo::bench::grid_patcher_text(nboxes, 0, columns); }

// Argument: 1 the mouse moves (direction filter), 0 it rests.
void BM_ConnectionTargeting(benchmark::State &state) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no X display");
        return;
    }
    XSetErrorHandler(kivo::bench::ignore_x_error);
    patcherview_initclass();
    const std::string text = grid(5000, 50);
    auto *p = static_cast<t_object *>(
        jpatcher_load_frombuffer("bench.kivopat", 0, text.c_str(), static_cast<long>(text.size()), 0, nullptr));
    t_atom av[2];
    atom_setobj(av, p);
    atom_setsym(av + 1, gensym(""));
    auto *view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
    pvprobe_flush(view);
    // From a box in the middle of the grid, down into the boxes below it.
    t_object *from = jpatcher_get_firstobject(p);
    for (int i = 0; from && i < 2525; ++i) from = jbox_get_nextobject(from);
    double x = 1600, y = 1300;
    pvprobe_connect_start(view, from, 0, 1, 0, x, y);
    long step = 0;
    for (auto _ : state) {
        const double nx = 1600 + static_cast<double>(step % 40) * 3, ny = 1300 + static_cast<double>(step % 7) * 2;
        if (state.range(0)) {
            const double h[4] = {nx, ny, x, y - 10};
            pvprobe_connect_history(view, 2, h);
        }
        pvprobe_connect_move(view, nx, ny);
        x = nx;
        y = ny;
        ++step;
    }
    pvprobe_connect_abandon(view, 1);
    object_free(view);
    object_free(p);
}
BENCHMARK(BM_ConnectionTargeting)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
