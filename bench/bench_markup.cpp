// Markup text laid out as the "markup" box lays it out: 2,000 words with
// 300 links parsed and laid out into a component, and the same text laid
// out again when the component's width changes (needs an X display for the
// UI library's fonts).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "docs/hypertext.h"
// After the component: Xlib names macros after words the UI library uses.
#include "bench/view_bench.h"

namespace {

std::string markup_bench_text() {
    std::string s;
    int links = 0;
    for (int w = 0; w < 2000; ++w) {
        if (w % 20 == 3 && links < 300) {
            s += "<a href=\"object w" + std::to_string(w) + "\" title=\"tip\">link" + std::to_string(w) + "</a> ";
            ++links;
        } else if ((w % 20 == 9 || w % 20 == 15) && links < 300) {
            s += "<o>metro</o> ";
            ++links;
        } else if (w % 7 == 0) {
            s += "<b>bold" + std::to_string(w) + "</b>, ";
        } else {
            s += "word" + std::to_string(w) + " ";
        }
    }
    return s;
}

t_hashtab *markup_bench_elements() {
    static t_hashtab *t = [] {
        t_hashtab *h = hashtab_new(0);
        hashtab_flags(h, HASHTAB_FLAG_MEMORY);
        hashtab_store(h, gensym("o"), reinterpret_cast<t_object *>(
                                          element_new(gensym("o"), gensym("object %s"), 1, 0, 0, 1, nullptr)));
        return h;
    }();
    return t;
}

void markup_bench_lay(MarkupComponent &c, const std::string &text) {
    t_layout *l = layout_new();
    t_jrgba black{0, 0, 0, 1}, blue{0, 0, 1, 1};
    layout_setcomponent(l, &c);
    layout_setjustification(l, 0);
    layout_setinitialfont(l, gensym("Arial"), 12, &black);
    layout_setlinkstyle(l, 0, 1, &blue);
    layout_initparsing(l, text.c_str(), markup_bench_elements());
    layout_parse(l);
    object_free(l);
}

void BM_MarkupParseAndLayout2000Words300Links(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    const std::string text = markup_bench_text();
    MarkupComponent c(nullptr, true);
    c.setSize(400, 300);
    for (auto _ : state) markup_bench_lay(c, text);
    state.counters["links"] = c.getLayout()->getNumLinks();
}
BENCHMARK(BM_MarkupParseAndLayout2000Words300Links)->Unit(benchmark::kMillisecond);

void BM_MarkupRelayoutOnWidthChange(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    MarkupComponent c(nullptr, true);
    c.setSize(400, 300);
    markup_bench_lay(c, markup_bench_text());
    int w = 400;
    for (auto _ : state) {
        w = w == 400 ? 380 : 400;
        c.setSize(w, 300);
    }
    state.counters["height"] = c.getLayout()->getHeight();
}
BENCHMARK(BM_MarkupRelayoutOnWidthChange)->Unit(benchmark::kMillisecond);

} // namespace
