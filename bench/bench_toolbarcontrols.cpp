// Toolbar controls of sound and time: one tick of the level meter (its 33 ms
// poll of the meter's peaks, which change every tick, and the repaint that
// follows) and one repaint of the running transport's ring. Each is drawn
// into an image by the software renderer, as the window's repaint draws
// it. Target: 0.5 ms or less per tick. Needs an X display (xvfb-run).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

#include "app/jmenu_internal.h"
#include "kivo/attr.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kivo/transport.h"
#include "patcherwindow/patchertoolbar.h"
#include "patcherwindow/patchertoolbaritem.h"
#include "patcherwindow/toolbaraudio.h"
#include "tests/support/interface_json.h"
#include "tests/support/toolbar_frame.h"
#include "view_bench.h"

namespace {

using kivo::bench::view_bench_ready;

const char *kControlsInterface = R"({"interface": {
  "controls": [
    {"id": "toolbartransport", "classname": "toolbartransport", "label": "Transport", "length": 34, "minlength": 34},
    {"id": "toolbarmeterslider", "classname": "toolbarmeterslider", "label": "Level", "length": 40, "minlength": 40}
  ],
  "toolbars": [{"id": "bench_controls", "commands": ["toolbartransport", "toolbarmeterslider"]}],
  "toolbargroups": [{"id": "bench_controls", "toolbar": "bench_controls"}]
}})";

class ControlsFrame : public kivo::test::ToolbarFrame {
public:
    explicit ControlsFrame(t_object *v) : ToolbarFrame(v, 600, 300) {}
};

// A patcher with a mixer owner, its view and a frame with the two controls;
// runs `body` and puts the shipped interface back.
template <class Body> void with_controls(benchmark::State &state, Body body) {
    if (!view_bench_ready(state)) return;
    kivo::menus::model_reset();
    if (t_dictionary *d = interface_from_json(kControlsInterface)) jmenu_interface_fromdictionary(d);
    const std::string text = "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,600,300],\"toolbarid\":\"bench_controls\","
                             "\"boxes\":[],\"lines\":[]}}";
    t_object *p = kivo::bench::load_patcher_text(text);
    if (!p || !object_new(gensym("nobox"), gensym("mixerpatcherowner"), nullptr, p)) {
        state.SkipWithError("no patcher or mixer");
        return;
    }
    t_atom av[2];
    atom_setobj(av, p);
    atom_setsym(av + 1, gensym(""));
    auto *view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
    {
        ControlsFrame frame(view);
        body(frame);
    }
    object_free(p);
    kivo::menus::model_reset();
    kivo::bench::load_shipped_interface();
}

void LevelMeterTick(benchmark::State &state) {
    with_controls(state, [&](ControlsFrame &frame) {
        auto *slider = frame.control<ToolbarMeterSliderComponent>("toolbarmeterslider");
        t_object *meter = slider ? toolbarmeterslider_audiometer(frame.controlObject("toolbarmeterslider")) : nullptr;
        if (!meter) {
            state.SkipWithError("no meter");
            return;
        }
        slider->setEnabled(true);
        juce::Image image(juce::Image::ARGB, slider->getWidth(), slider->getHeight(), true);
        t_atom peaks[2];
        long n = 0;
        for (auto _ : state) {
            // A peak that moves every tick, so that every tick repaints.
            const double db = -30.0 + static_cast<double>(n++ % 40);
            atom_setfloat(peaks, db);
            atom_setfloat(peaks + 1, db - 3.0);
            object_attr_setvalueof(meter, gensym("peakvalue"), 2, peaks);
            slider->pollMeter();
            juce::Graphics g(image);
            slider->paintEntireComponent(g, true);
        }
    });
}
BENCHMARK(LevelMeterTick)->Unit(benchmark::kMicrosecond);

void TransportRingRepaint(benchmark::State &state) {
    with_controls(state, [&](ControlsFrame &frame) {
        auto *ring = frame.control<ToolbarTransportComponent>("toolbartransport");
        t_itm *t = ring ? toolbartransport_getitm(frame.controlObject("toolbartransport")) : nullptr;
        if (!t) {
            state.SkipWithError("no transport");
            return;
        }
        const long wasRunning = itm_getstate(t);
        itm_resume(t);
        juce::Image image(juce::Image::ARGB, ring->getWidth(), ring->getHeight(), true);
        for (auto _ : state) {
            juce::Graphics g(image);
            ring->paintEntireComponent(g, true);
        }
        if (!wasRunning) itm_pause(t);
    });
}
BENCHMARK(TransportRingRepaint)->Unit(benchmark::kMicrosecond);

} // namespace
