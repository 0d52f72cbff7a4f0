// An SVG button of an "svgcolor" box painted in its pressed state, with
// eight global and eight pressed colour replacements chosen again at every
// paint, as the application's image buttons are painted while the pointer
// is over them (needs an X display for the UI library).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "patcherview/svgbuttoncomponent.h"
// After the component: Xlib names macros after words the UI library uses.
#include "bench/view_bench.h"

namespace {

// A drawing of eight coloured bars, each one of the colours replaced.
std::string svgbutton_bench_file() {
    const std::string path = "/tmp/kvb_svgbutton_" + std::to_string(getpid()) + ".svg";
    std::ofstream f(path);
    f << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">";
    for (int i = 0; i < 8; ++i)
        f << "<rect x=\"" << i * 3 << "\" y=\"0\" width=\"3\" height=\"24\" fill=\"#" << std::hex << (0x100000 * (i + 1))
          << std::dec << "\"/>";
    f << "</svg>";
    return path;
}

void svgbutton_bench_remap(t_object *box, const char *list, int i, double to) {
    t_atom av[8];
    const double from = (0x10 * (i + 1)) / 255.0;
    const double v[8] = {from, 0, 0, 1, to, to, 1 - to, 1};
    for (int k = 0; k < 8; ++k) atom_setfloat(av + k, v[k]);
    object_method_typed(box, gensym(list), 8, av, nullptr);
}

void BM_SvgButtonPaintPressed(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    const std::string file = svgbutton_bench_file();
    const std::string text = "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,200,200],\"boxes\":[{\"box\":{\"id\":"
                             "\"obj-1\",\"kivoclass\":\"svgcolor\",\"patching_rect\":[0,0,24,24],\"filename\":\"" +
                             file + "\"}}],\"lines\":[]}}";
    auto *p = static_cast<t_object *>(
        jpatcher_load_frombuffer("bench.kivopat", 0, text.c_str(), static_cast<long>(text.size()), 0, nullptr));
    t_object *box = p ? jpatcher_get_firstobject(p) : nullptr;
    if (!box) {
        state.SkipWithError("no svgcolor box");
        if (p) object_free(p);
        return;
    }
    for (int i = 0; i < 8; ++i) {
        svgbutton_bench_remap(box, "remap_global", i, 0.25);
        svgbutton_bench_remap(box, "remap_mousedown", i, 0.75);
    }
    {
        SvgButtonComponent button(box, nullptr, gensym(file.c_str()));
        button.setBounds(0, 0, 24, 24);
        const juce::Time now = juce::Time::getCurrentTime();
        button.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {5, 5},
                                          juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0,
                                          &button, &button, now, {5, 5}, now, 1, false));
        juce::Image image(juce::Image::ARGB, 24, 24, true, juce::SoftwareImageType());
        for (auto _ : state) {
            juce::Graphics g(image);
            button.paintEntireComponent(g, true);
        }
    }
    object_free(p);
    std::remove(file.c_str());
}
BENCHMARK(BM_SvgButtonPaintPressed)->Unit(benchmark::kMicrosecond);

} // namespace
