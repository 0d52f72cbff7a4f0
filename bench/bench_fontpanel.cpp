// The font panel: a font chosen for 1,000 selected boxes, as the system font
// window reports it (the application object's "fontpanelfontname"), applied
// as one undoable "changefont"; each iteration alternates two fonts so that
// every box changes, without a view and with one whose redraws run each
// time. Counters: the undo steps one choice made (1).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "kivo/fontpanel.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"
#include "editing/controller_internal.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/patcherview_internal.h"
#include "view_bench.h"

namespace {

std::string boxes_text(int n) {
    std::ostringstream o;
    o << "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,1600,1000],\"boxes\":[";
    for (int i = 0; i < n; i++)
        o << (i ? "," : "") << "{\"box\":{\"id\":\"obj-" << i << "\",\"kivoclass\":\"newobj\",\"text\":\"t b\","
          << "\"patching_rect\":[" << 8 + (i % 25) * 64 << "," << 4 + (i / 25) * 25
          << ",58,20],\"numinlets\":1,\"numoutlets\":2}}";
    o << "],\"lines\":[]}}";
    return o.str();
}

// withview: a view shows the boxes and its queued redraws run each time
// (needs an X display).
void changefont(benchmark::State &state, bool withview) {
    t_object *app = kivo_getobject();
    t_object *p = kivo::bench::load_patcher_text(boxes_text(1000));
    if (!app || !p) {
        state.SkipWithError("no application object or patcher");
        return;
    }
    t_object *view = nullptr;
    if (withview) {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display) {
            state.SkipWithError("no X display");
            object_free(p);
            return;
        }
        XSetErrorHandler(kivo::bench::ignore_x_error);
        patcherview_initclass();
        t_atom av[2];
        atom_setobj(av, p);
        atom_setsym(av + 1, gensym(""));
        view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
        pvprobe_set_canvas_size(view, 1600, 1000);
        pvprobe_flush(view);
    }
    std::vector<t_object *> boxes;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) boxes.push_back(b);
    t_fontpanel *panel = fontpanel_getinstance();
    object_method(panel, gensym("set"), reinterpret_cast<void *>(static_cast<long>(boxes.size())), boxes.data(),
                  nullptr);
    t_jpatchercontroller *c = jpatcher_getcontroller(p);
    const long before = jpatchercontroller_topserialnumber(c);
    long n = 0;
    for (auto _ : state) {
        object_attr_setsym(app, gensym("fontpanelfontname"), gensym(n++ % 2 ? "Arial" : "Courier"));
        if (view) pvprobe_flush(view);
    }
    state.counters["steps_per_choice"] =
        static_cast<double>(jpatchercontroller_topserialnumber(c) - before) / static_cast<double>(n);
    object_method(panel, gensym("set"), nullptr, nullptr, nullptr);
    if (view) object_free(view);
    object_free(p);
}

void BM_ChangeFont1000Boxes(benchmark::State &state) { changefont(state, false); }
BENCHMARK(BM_ChangeFont1000Boxes)->Unit(benchmark::kMillisecond);
void BM_ChangeFont1000BoxesInAView(benchmark::State &state) { changefont(state, true); }
BENCHMARK(BM_ChangeFont1000BoxesInAView)->Unit(benchmark::kMillisecond);

// The panel taking a selection of 10,000 boxes and then none, as it does
// when the active view's selection changes (it listens to every target).
void BM_FontPanelTakes10000Targets(benchmark::State &state) {
    t_object *p = kivo::bench::load_patcher_text(boxes_text(10000));
    std::vector<t_object *> boxes;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) boxes.push_back(b);
    t_fontpanel *panel = fontpanel_getinstance();
    for (auto _ : state) {
        object_method(panel, gensym("set"), reinterpret_cast<void *>(static_cast<long>(boxes.size())), boxes.data(),
                      nullptr);
        object_method(panel, gensym("set"), nullptr, nullptr, nullptr);
    }
    object_free(p);
}
BENCHMARK(BM_FontPanelTakes10000Targets)->Unit(benchmark::kMillisecond);

} // namespace
