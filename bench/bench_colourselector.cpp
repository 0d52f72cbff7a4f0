// The colour selector's plane while the user drags across it: each step
// moves the saturation and brightness and paints the plane as its window
// would. With the hue unchanged the plane copies the picture it keeps for
// that hue; with a new hue each step (the second case, for comparison) it
// draws the picture afresh, as dragging along the hue strip does. The
// last case paints the plane as fills, without a picture.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

#include "ui/colourselector.h"

namespace {

juce::JUCEApplicationBase *csel_no_application() { return nullptr; }

// The UI library, set up once for the run; null without a display.
bool csel_ui() {
    static juce::ScopedJuceInitialiser_GUI *instance = nullptr;
    const char *display = std::getenv("DISPLAY");
    if (!instance && display && *display) {
        juce::JUCEApplicationBase::createInstance = &csel_no_application;
        instance = new juce::ScopedJuceInitialiser_GUI();
    }
    return instance != nullptr;
}

void BM_ColourSelectorPlaneDrag(benchmark::State &state) {
    if (!csel_ui()) {
        state.SkipWithError("no X display");
        return;
    }
    const bool newHue = state.range(0) != 0;
    ColourSelectorWithSwatches selector;
    juce::Component *plane = selector.getColourSpace();
    juce::Image frame(juce::Image::ARGB, plane->getWidth(), plane->getHeight(), true);
    int step = 0;
    for (auto _ : state) {
        ++step;
        if (newHue) selector.setHue(static_cast<float>(step % 360) / 360.0f);
        selector.setSV(static_cast<float>(step % 97) / 97.0f, static_cast<float>(step % 89) / 89.0f);
        juce::Graphics g(frame);
        plane->paintEntireComponent(g, false);
    }
    state.counters["renders"] = static_cast<double>(kivo::ui::colourspace_renders());
}
BENCHMARK(BM_ColourSelectorPlaneDrag)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// For comparison, the plane painted without its picture: one fill per
// 2 x 2 block (about 5,000 for the box's plane) on every paint.
void BM_ColourSelectorPlaneFills(benchmark::State &state) {
    if (!csel_ui()) {
        state.SkipWithError("no X display");
        return;
    }
    const int w = 247, h = 100, gap = 7;
    juce::Image frame(juce::Image::ARGB, w, h, true);
    for (auto _ : state) {
        juce::Graphics g(frame);
        for (int y = gap; y < h - gap; y += 2)
            for (int x = gap; x < w - gap; x += 2) {
                g.setColour(juce::Colour(0.3f, static_cast<float>(x - gap) / static_cast<float>(w - 2 * gap),
                                         1.0f - static_cast<float>(y - gap) / static_cast<float>(h - 2 * gap), 1.0f));
                g.fillRect(x, y, 2, 2);
            }
    }
}
BENCHMARK(BM_ColourSelectorPlaneFills)->Unit(benchmark::kMicrosecond);

} // namespace
