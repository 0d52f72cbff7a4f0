// Rebuilding the tree of a project view of 2,000 items (four categories of
// 500), in the model's order and sorted by name (target 30 ms; needs an X
// display). The model answers from arrays, so what is measured is the
// view's own work: its rows, the names fetched for sorting and the insertion.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "projects/projectview.h"
// After the UI library: Xlib names macros after words the UI library uses.
#include "bench/view_bench.h"

namespace {

constexpr long kPvCats = 4, kPvPerCat = 500;

struct PvbModel {
    t_object ob;
    long sortmode;
    std::vector<std::string> *names; // owned: kPvPerCat names, shared by the categories
};

t_class *s_pvb_class = nullptr;

template <typename F> method pvb_m(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

long pvb_numcats(PvbModel *) { return kPvCats; }
void *pvb_catref(PvbModel *, long pos) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(pos + 1)); }
long pvb_numitems(PvbModel *, void *) { return kPvPerCat; }
void pvb_item(PvbModel *x, void *, long index, const char **name, const char **kind, long *flags) {
    if (index < 0 || index >= kPvPerCat) return;
    *name = (*x->names)[static_cast<size_t>(index)].c_str();
    *kind = "javascript";
    *flags = 6;
}
void pvb_header(PvbModel *, void *, const char **out) { *out = "CODE"; }
void *pvb_new() {
    auto *x = static_cast<PvbModel *>(object_alloc(s_pvb_class));
    x->names = new std::vector<std::string>();
    // Names in no order, as a project's manual order leaves them.
    for (long i = 0; i < kPvPerCat; ++i) x->names->push_back("item" + std::to_string((i * 7919) % kPvPerCat) + ".js");
    return x;
}
void pvb_free(PvbModel *x) { delete x->names; }

t_object *pvb_model() {
    if (!s_pvb_class) {
        t_class *c = class_new("kvb_pvmodel", pvb_m(pvb_new), pvb_m(pvb_free), sizeof(PvbModel), nullptr, 0);
        class_addmethod(c, pvb_m(pvb_numcats), "getnumcategories", AT_CANT, 0);
        class_addmethod(c, pvb_m(pvb_catref), "getcategoryreference", AT_CANT, 0);
        class_addmethod(c, pvb_m(pvb_numitems), "getnumitemsforcategory", AT_CANT, 0);
        class_addmethod(c, pvb_m(pvb_item), "getitemincategory", AT_CANT, 0);
        class_addmethod(c, pvb_m(pvb_header), "getcategoryheadername", AT_CANT, 0);
        class_addattr(
            c, attr_offset_new("sortmode", gensym("long"), 0, nullptr, nullptr, offsetof(PvbModel, sortmode)));
        class_register(gensym("nobox"), c);
        s_pvb_class = c;
    }
    return static_cast<t_object *>(object_new(gensym("nobox"), gensym("kvb_pvmodel")));
}

void BM_ProjectViewRebuild(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    projectview_initclass();
    const std::string text = R"({"patcher":{"fileversion":1,"rect":[0,0,400,600],"boxes":[{"box":{"id":"obj-1",)"
                             R"("kivoclass":"projectview","patching_rect":[0,0,300,600]}}],"lines":[]}})";
    auto *p = static_cast<t_object *>(
        jpatcher_load_frombuffer("pvbench.kivopat", 0, text.c_str(), static_cast<long>(text.size()), 0, nullptr));
    t_object *model = pvb_model();
    t_object *box = p && jpatcher_get_firstobject(p) ? jbox_get_object(jpatcher_get_firstobject(p)) : nullptr;
    if (!box || !model) {
        state.SkipWithError("no view box");
        return;
    }
    t_atom a;
    atom_setobj(&a, model);
    object_attr_setvalueof(box, gensym("model"), 1, &a);
    reinterpret_cast<PvbModel *>(model)->sortmode = state.range(0);
    t_atom av[2];
    atom_setobj(av, p);
    atom_setsym(av + 1, gensym(""));
    auto *view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
    kivo::app::mainpump_run_for(5);
    if (!kivo::projectview::component(box)) {
        state.SkipWithError("the view made no component");
    } else {
        for (auto _ : state) kivo::projectview::rebuild(box);
    }
    if (view) object_free(view);
    object_free(p);
    object_free(model);
}
BENCHMARK(BM_ProjectViewRebuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
