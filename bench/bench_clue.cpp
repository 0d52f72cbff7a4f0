// The clue window shown on screen: 1,000 writes of a headline and a text,
// as hovering over boxes and menu items makes them, alternating system and
// user colouring, then the one paint that follows. Needs an X display (run
// it under xvfb-run); without one it reports an error and measures nothing.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "app/app_internal.h"
#include "app/mainthread_internal.h"
#include "docs/docs_internal.h"
#include "kivo/kivo.h"
#include "view_bench.h"

namespace {

void BM_ClueThousandWritesShown(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    // The window's texts are comment boxes, an external.
    short folder = 0;
    char file[KIVO_FILENAME_MAX];
    if (path_frompathname(KIVO_BENCH_EXTERNALS_DIR, &folder, file) == 0) path_addsearchpath(folder, 0);
    jclue_show();
    for (int i = 0; i < 20 && !jclue_isshown(); ++i) kivo::app::mainpump_run_for(5);
    if (!jclue_isshown()) {
        state.SkipWithError("no clue window");
        return;
    }
    kivo::app::mainpump_run_for(50);
    long boxes = 0;
    for (t_object *b = jpatcher_get_firstobject(jclue_getpatcher()); b; b = jbox_get_nextobject(b)) ++boxes;
    if (boxes != 2) {
        state.SkipWithError("the clue window has no text boxes");
        return;
    }
    std::string text = "Drag to change the size of the box; the text wraps over a few lines ";
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            text.back() = static_cast<char>('a' + i % 26);
            jclue_writetext(i & 1, i & 2 ? "Resize" : "Inspector", text.c_str());
        }
        kivo::app::mainpump_run_for(1);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ClueThousandWritesShown)->Unit(benchmark::kMillisecond);

} // namespace
