// Patcher views: opening a view of a 10,000-box patcher through its first
// paint, selecting all of it, moving 1,000 selected boxes one step, a zoom
// step, repainting what a window shows of a 1,000-box patcher (and all of
// it, to compare with BM_DrawPatcher_Juce/1000 of bench_drawing.cpp, the
// same boxes and cords drawn straight through the UI library), and the
// processor time an unchanging window takes. Needs an X display (run it
// under xvfb-run); without one it reports an error and measures nothing.
#include <benchmark/benchmark.h>

#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>

#include <ctime>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/mainthread_internal.h"
#include "files/loading_internal.h"
#include "kivo/jbox.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kivo/sysmem.h"
#include "patcherview/patcherview_internal.h"
#include "patcherview/canvas_probe.h"
#include "view_bench.h"

namespace {

using kivo::bench::view_bench_ready;

using kivo::bench::grid_patcher_text;

using kivo::bench::load_patcher_text;

t_object *make_view(t_object *p) {
    t_atom av[2];
    atom_setobj(av, p);
    atom_setsym(av + 1, gensym(""));
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
}

std::vector<t_atom> all_boxes(t_object *p, size_t limit) {
    std::vector<t_atom> atoms;
    for (t_object *b = jpatcher_get_firstobject(p); b && atoms.size() < limit; b = jbox_get_nextobject(b)) {
        t_atom a;
        atom_setobj(&a, b);
        atoms.push_back(a);
    }
    return atoms;
}

// Arguments: boxes, cords, cords between any two boxes (1) or local (0).
void BM_ViewFirstPaint(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    t_object *p = load_patcher_text(grid_patcher_text(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 100,
                                    state.range(2) == 0));
    for (auto _ : state) {
        t_object *view = make_view(p);
        pvprobe_set_canvas_size(view, 1600, 1000);
        pvprobe_flush(view);
        double ms = 0;
        if (t_jsurface *s = pvprobe_paint(view, &ms)) jgraphics_surface_destroy(s);
        state.PauseTiming();
        object_free(view);
        state.ResumeTiming();
    }
    object_free(p);
}
BENCHMARK(BM_ViewFirstPaint)->Args({10000, 10000, 0})->Args({10000, 10000, 1})->Args({10000, 0, 0})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SelectAll(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    t_object *p = load_patcher_text(grid_patcher_text(10000, 10000, 100));
    t_object *view = make_view(p);
    pvprobe_flush(view);
    std::vector<t_atom> boxes = all_boxes(p, 10000);
    for (auto _ : state) {
        object_attr_setvalueof(view, gensym("selectedboxes"), static_cast<long>(boxes.size()), boxes.data());
        state.PauseTiming();
        object_attr_setvalueof(view, gensym("selectedboxes"), 0, nullptr);
        state.ResumeTiming();
    }
    object_free(view);
    object_free(p);
}
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MoveSelectedBoxes(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    t_object *p = load_patcher_text(grid_patcher_text(10000, 10000, 100));
    t_object *view = make_view(p);
    pvprobe_flush(view);
    std::vector<t_atom> boxes = all_boxes(p, 1000);
    object_attr_setvalueof(view, gensym("selectedboxes"), static_cast<long>(boxes.size()), boxes.data());
    std::vector<t_atom> msg(3);
    atom_setsym(&msg[0], gensym("patching_rect"));
    atom_setfloat(&msg[2], 0);
    msg.insert(msg.end(), boxes.begin(), boxes.end());
    double step = 1;
    for (auto _ : state) {
        atom_setfloat(&msg[1], step);
        object_method_typed(p, gensym("moveboxes"), static_cast<long>(msg.size()), msg.data(), nullptr);
        pvprobe_flush(view);
        step = -step;
    }
    object_free(view);
    object_free(p);
}
BENCHMARK(BM_MoveSelectedBoxes)->Unit(benchmark::kMillisecond);

void BM_ZoomStep(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    t_object *p = load_patcher_text(grid_patcher_text(10000, 10000, 100));
    t_object *view = make_view(p);
    pvprobe_set_canvas_size(view, 1600, 1000);
    pvprobe_flush(view);
    double zoom = 1.25;
    for (auto _ : state) {
        object_attr_setfloat(view, gensym("zoomfactor"), static_cast<float>(zoom));
        pvprobe_flush(view);
        zoom = zoom == 1.25 ? 1.0 : 1.25;
    }
    object_free(view);
    object_free(p);
}
BENCHMARK(BM_ZoomStep)->Unit(benchmark::kMillisecond);

// 1,000 boxes, 1,500 local cords; the canvas shows 10 of the 40 rows
// (about 250 boxes and 375 cords) or all of them.
void BM_RepaintWindow(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    t_object *p = load_patcher_text(grid_patcher_text(1000, 1500, 25));
    t_object *view = make_view(p);
    pvprobe_set_canvas_size(view, 1600, static_cast<int>(state.range(0)));
    pvprobe_flush(view);
    if (t_jsurface *s = pvprobe_paint(view, nullptr)) jgraphics_surface_destroy(s); // fills the caches
    double total = 0;
    for (auto _ : state) {
        double ms = 0;
        t_jsurface *s = pvprobe_paint(view, &ms);
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        if (s) jgraphics_surface_destroy(s);
    }
    object_free(view);
    object_free(p);
}
BENCHMARK(BM_RepaintWindow)->Arg(250)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same drawing as BM_RepaintWindow's, made straight through the UI
// library: each box clipped to itself, filled, its bands, text, border and
// inlet and outlet marks; each cord's own path stroked twice (its edge,
// then its body), from the geometry the view draws.
void BM_RepaintSameDrawingJuce(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    t_object *p = load_patcher_text(grid_patcher_text(1000, 1500, 25));
    t_object *view = make_view(p);
    pvprobe_flush(view);
    struct Box {
        juce::Rectangle<float> r;
        juce::Colour fill, band;
        juce::GlyphArrangement text;
    };
    std::vector<Box> boxes;
    const juce::Font font(12.0f);
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        t_jrgba fill{}, band{};
        object_attr_getcolor(b, gensym("bgcolor"), &fill);
        object_attr_getcolor(b, gensym("color"), &band);
        Box box{{float(r.x), float(r.y), float(r.width), float(r.height)},
                juce::Colour::fromFloatRGBA(float(fill.red), float(fill.green), float(fill.blue), float(fill.alpha)),
                juce::Colour::fromFloatRGBA(float(band.red), float(band.green), float(band.blue), float(band.alpha)),
                {}};
        box.text.addCurtailedLineOfText(font, "t b b", 4, 14, float(r.width) - 8, false);
        boxes.push_back(std::move(box));
    }
    std::vector<juce::Path> cords;
    for (t_object *c = jpatcher_get_firstline(p); c; c = jpatchline_get_nextline(c)) {
        auto *path = static_cast<t_jpath *>(object_method(c, gensym("getpath")));
        t_jgraphics_path_elem *elems = nullptr;
        const long n = path ? jgraphics_path_getpathelems(path, &elems) : 0;
        juce::Path jp;
        for (long i = 0; i < n; i++) {
            const t_jgraphics_path_elem &e = elems[i];
            switch (e.type) {
            case JGRAPHICS_PATH_MOVETO: jp.startNewSubPath(e.x1, e.y1); break;
            case JGRAPHICS_PATH_LINETO: jp.lineTo(e.x1, e.y1); break;
            case JGRAPHICS_PATH_QUADRATICTO: jp.quadraticTo(e.x1, e.y1, e.x2, e.y2); break;
            case JGRAPHICS_PATH_CUBICTO: jp.cubicTo(e.x1, e.y1, e.x2, e.y2, e.x3, e.y3); break;
            default: jp.closeSubPath(); break;
            }
        }
        if (elems) sysmem_freeptr(elems);
        cords.push_back(jp);
    }
    juce::Image image(juce::Image::ARGB, 1600, static_cast<int>(state.range(0)), true, juce::SoftwareImageType());
    const juce::PathStrokeType edge(2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded);
    const juce::PathStrokeType body(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded);
    const juce::Rectangle<float> visible = image.getBounds().toFloat();
    for (auto _ : state) {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::white);
        for (const Box &b : boxes) {
            if (!b.r.expanded(7).intersects(visible)) continue;
            g.saveState();
            g.reduceClipRegion(b.r.expanded(7).getSmallestIntegerContainer());
            g.setColour(b.fill);
            g.fillRect(b.r);
            g.setColour(b.band);
            g.fillRect(b.r.withHeight(1));
            g.fillRect(b.r.withTop(b.r.getBottom() - 1));
            g.setColour(juce::Colours::white);
            g.setOrigin(b.r.getPosition().toInt());
            b.text.draw(g);
            g.setOrigin(-b.r.getPosition().toInt());
            g.setColour(juce::Colours::grey);
            g.fillEllipse(b.r.getX() + 4, b.r.getY(), 7, 7);
            g.fillEllipse(b.r.getX() + 4, b.r.getBottom() - 7, 7, 7);
            g.fillEllipse(b.r.getRight() - 11, b.r.getBottom() - 7, 7, 7);
            g.restoreState();
        }
        for (const juce::Path &c : cords) {
            if (!c.getBounds().expanded(3).intersects(visible)) continue;
            g.setColour(juce::Colours::lightgrey);
            g.strokePath(c, edge);
            g.setColour(juce::Colours::darkgrey);
            g.strokePath(c, body);
        }
    }
    object_free(view);
    object_free(p);
}
BENCHMARK(BM_RepaintSameDrawingJuce)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

// Processor time of a shown, unchanging view over half a second of the
// main loop, in milliseconds per second; argument 0: the main loop alone,
// without any window, for comparison. The UI library's window keeps a
// repaint timer for 3 s after its last paint, so the measure starts after
// that.
void BM_IdleWindowCpu(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    t_object *p = load_patcher_text(grid_patcher_text(1000, 1500, 25));
    t_object *view = nullptr;
    if (state.range(0)) {
        t_atom av[2];
        atom_setobj(av, p);
        atom_setsym(av + 1, gensym("jwind"));
        view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
        object_method(view, gensym("vis"));
    }
    kivo::app::mainpump_run_for(3500);
    double used = 0;
    for (auto _ : state) {
        std::clock_t start = std::clock();
        kivo::app::mainpump_run_for(500);
        used = static_cast<double>(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC;
    }
    state.counters["cpu_ms_per_s"] = used * 2;
    if (view) object_free(view);
    object_free(p);
}
BENCHMARK(BM_IdleWindowCpu)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
