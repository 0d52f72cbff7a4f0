// An offscreen web page's frame on the main thread: the dirty rectangles
// copied from the helper's frame memory into the page image. A full
// 1920 x 1080 frame (the worst case; pages usually send small rectangles)
// must stay within 2 ms at 60 frames a second.
#include <benchmark/benchmark.h>

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#ifdef KeyPress
#undef KeyPress
#endif
#include "web/webclient.h"

namespace {

void WebFrameCopy(benchmark::State &state) {
    const int w = 1920, h = 1080;
    const int rw = static_cast<int>(state.range(0)), rh = static_cast<int>(state.range(1));
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4, 0x5a);
    auto *renderer = new kivo::web::CefJuceImageRenderer();
    renderer->OnPaint({{0, 0, w, h}}, frame.data(), w, h); // the image exists from here
    for (auto _ : state) renderer->OnPaint({{0, 0, rw, rh}}, frame.data(), w, h);
    renderer->Release();
}
BENCHMARK(WebFrameCopy)->Args({1920, 1080})->Args({200, 100})->Unit(benchmark::kMillisecond);

} // namespace
