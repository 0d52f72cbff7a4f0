// The table a data view shows in a view: a frame of 50 rows x 6 text
// columns painted after each scroll step through 10^5 rows, with the texts
// asked of a client as a real one answers them (needs an X display).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "patcherview/dataviewcomponent.h"
// After the table: Xlib names macros after words the table uses.
#include "bench/view_bench.h"

namespace {

constexpr long kDvcRows = 100000;

struct DvcClient {
    t_object ob;
};

void dvc_getcelltext(DvcClient *, t_symbol *col, void *row, char *text, long size) {
    std::snprintf(text, static_cast<size_t>(size), "%s %ld", col->name, static_cast<long>(reinterpret_cast<intptr_t>(row)));
}

t_class *dvc_client_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvb_dvcclient", nullptr, nullptr, sizeof(DvcClient), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(dvc_getcelltext)), "getcelltext",
                        AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void BM_DataViewScrollAndPaint(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    t_jdataview *dv = jdataview_new();
    auto *client = static_cast<t_object *>(object_alloc(dvc_client_class()));
    jdataview_setclient(dv, client);
    for (int i = 0; i < 6; ++i) jcolumn_setwidth(jdataview_addcolumn(dv, gensym(("c" + std::to_string(i)).c_str()), nullptr), 100);
    std::vector<void *> ids(kDvcRows);
    for (long i = 0; i < kDvcRows; ++i) ids[i] = reinterpret_cast<void *>(i + 1);
    jdataview_addrows(dv, kDvcRows, ids.data());
    {
        DataViewComponent view(dv);
        view.patchervis(nullptr);
        kivo::ui::jdataview_attachview(dv, &view);
        const int rowHeight = static_cast<int>(view.rowHeight);
        view.setBounds(0, 0, 620, 22 + 50 * rowHeight);
        view.setVisible(true);
        view.updateContent();
        juce::Image image(juce::Image::ARGB, view.getWidth(), view.getHeight(), true, juce::SoftwareImageType());
        long top = 1000;
        for (auto _ : state) {
            top = top + 7 >= kDvcRows - 50 ? 0 : top + 7;
            view.listBox->getViewport()->setViewPosition(0, static_cast<int>(top) * rowHeight);
            juce::Graphics g(image);
            view.paintEntireComponent(g, true);
        }
        kivo::ui::jdataview_detachview(dv, &view);
    }
    object_free(dv);
    object_free(client);
}
BENCHMARK(BM_DataViewScrollAndPaint)->Unit(benchmark::kMillisecond);

} // namespace
