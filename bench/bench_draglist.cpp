// A drag list of 10,000 rows opened: the list component made, its tree
// made on first show with a row per item the owner counts, and the first
// frame painted once the tree has placed its rows, each row asking its
// owner to paint it (needs an X display; target 100 ms).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "patcherview/draglist.h"
// After the list: Xlib names macros after words the UI library uses.
#include "bench/view_bench.h"

namespace {

constexpr long kDragListBenchRows = 10000;

struct DlbOwner {
    t_object ob;
    long painted;
};

void *dlb_getnumitems(DlbOwner *) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(kDragListBenchRows)); }
void dlb_paintitem(DlbOwner *x, t_object *, long, long, double, double) { ++x->painted; }

t_class *dlb_owner_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvb_dlbowner", nullptr, nullptr, sizeof(DlbOwner), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(dlb_getnumitems)), "getnumitems",
                        AT_CANT, 0);
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(dlb_paintitem)), "paintitem",
                        AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void BM_DragListOpen(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    auto *owner = static_cast<DlbOwner *>(object_alloc(dlb_owner_class()));
    juce::Image image(juce::Image::ARGB, 300, 600, true, juce::SoftwareImageType());
    for (auto _ : state) {
        PlaylistComponent list(nullptr, nullptr, &owner->ob);
        list.setBounds(0, 0, 300, 600);
        list.setVisible(true);
        // The tree places its rows on its next pass of the message loop.
        kivo::app::mainpump_run_until(
            [&] { return list.getTreeView()->getItemComponent(list.getRow(0)) != nullptr; }, 1000);
        juce::Graphics g(image);
        list.paintEntireComponent(g, true);
        if (list.getNumRows() != kDragListBenchRows) state.SkipWithError("the rows were not made");
    }
    state.counters["rows_painted"] = static_cast<double>(owner->painted) / static_cast<double>(state.iterations());
    object_free(owner);
}
BENCHMARK(BM_DragListOpen)->Unit(benchmark::kMillisecond);

} // namespace
