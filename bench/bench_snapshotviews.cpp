// The toolbar snapshot menu filled from an object of 10,000 snapshots
// (target 100 ms; needs an X display for the view that holds the menu).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "kivo/kivo.h"
#include "kivo/newobject.h"
#include "patcherwindow/snapshotviews.h"
// After the views: Xlib names macros after words the UI library uses.
#include "bench/view_bench.h"

namespace {

constexpr long kSnapBenchCount = 10000;

struct SvbObject {
    t_object ob;
};

void *svb_count(SvbObject *) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(kSnapBenchCount)); }
void *svb_current(SvbObject *) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(7)); }
t_symbol *svb_name(SvbObject *, long i) {
    static std::string text;
    text = "Snapshot " + std::to_string(i);
    return gensym(text.c_str());
}
void svb_nothing(SvbObject *) {}

t_class *svb_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvb_svbobject", nullptr, nullptr, sizeof(SvbObject), nullptr, 0);
        auto add = [k](auto f, const char *name) {
            class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)), name, AT_CANT, 0);
        };
        add(svb_count, "getnumsnapshots");
        add(svb_current, "getcurrentsnapshot");
        add(svb_name, "getsnapshotname");
        add(svb_nothing, "updatefilesnapshots");
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void BM_ToolbarSnapshotMenuFill(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    snapshotviews_initclasses();
    t_object *p = kivo::bench::load_patcher_text(
        R"({"patcher":{"fileversion":1,"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1",)"
        R"("kivoclass":"toolbarsnapshotmenu","patching_rect":[10,10,200,24]}}],"lines":[]}})");
    t_object *menu = p ? jpatcher_get_firstobject(p) : nullptr;
    if (menu) menu = jbox_get_object(menu);
    t_atom av[2];
    atom_setobj(av, p);
    atom_setsym(av + 1, gensym(""));
    auto *view = p ? static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av)) : nullptr;
    auto *o = static_cast<SvbObject *>(object_alloc(svb_class()));
    // When the menu box or the view is missing, SkipWithError is called before the loop, so the
    // loop runs no iterations and only the check and frees below still run.
    if (!menu || !view) state.SkipWithError("no menu box or view");
    // Each iteration clears the snapshot object and then sets it again, so every set fills the
    // menu anew; the clearing is timed along with the fill.
    for (auto _ : state) {
        object_attr_setobj(menu, gensym("snapshotobject"), nullptr);
        object_attr_setobj(menu, gensym("snapshotobject"), &o->ob);
    }
    // A full fill gives one item per name, 10,000 here, plus one more, so the expected size is
    // 10,001.
    long selected = -1;
    if (menu && kivo::snapview::toolbarmenu_items(menu, &selected).size() != kSnapBenchCount + 1)
        state.SkipWithError("the menu was not filled");
    if (p) object_free(p);
    object_free(o);
}
BENCHMARK(BM_ToolbarSnapshotMenuFill)->Unit(benchmark::kMillisecond);

} // namespace
