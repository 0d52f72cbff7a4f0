// The Parameters window on screen: opened on a hub of 5,000 parameters
// until its table shows, and a "param_valuechanged" over the 5,000 rows
// until the visible rows are painted again. Needs an X display (run it
// under xvfb-run); without one it reports an error and measures nothing.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/mainthread_internal.h"
#include "kivo/jaccess.h"
#include "kivo/jdataview.h"
#include "kivo/kivo.h"
#include "params/param_access.h"
#include "params/param_hub.h"
#include "params/param_load.h"
#include "patcherview/dataviewcomponent.h"
#include "patcherwindow/paramwindow.h"
#include "view_bench.h"

namespace {

using kivo::bench::view_bench_ready;

struct PwBenchBox {
    t_object ob;
    void *obex;
    double value;
};

// Always reports exactly one float atom holding value; when the caller passes a zero count or no
// array, it first allocates room for one atom with sysmem_newptr.
t_kivo_err pwbench_get(PwBenchBox *x, long *ac, t_atom **av) {
    if (!*ac || !*av) *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
    *ac = 1;
    atom_setfloat(*av, x->value);
    return KIVO_ERR_NONE;
}
// Empty or null input leaves value unchanged; only the first atom is read, so a list of three sets
// value from the first.
t_kivo_err pwbench_set(PwBenchBox *x, long ac, t_atom *av) {
    if (ac > 0 && av) x->value = atom_getfloat(av);
    return KIVO_ERR_NONE;
}
void *pwbench_new(t_symbol *, long, t_atom *);
t_class *pwbench_class() {
    // The function-local static runs the lambda once, on the first call, so the class is created
    // and registered once and each later call returns the same pointer.
    static t_class *c = [] {
        t_class *k = class_new("kvb_pwbox", reinterpret_cast<method>(pwbench_new), nullptr, sizeof(PwBenchBox),
                               nullptr, AT_GIMME, 0);
        class_obexoffset_set(k, offsetof(PwBenchBox, obex));
        class_addmethod(k, reinterpret_cast<method>(pwbench_get), "getvalueof", AT_CANT, 0);
        class_addmethod(k, reinterpret_cast<method>(pwbench_set), "setvalueof", AT_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}
void *pwbench_new(t_symbol *, long, t_atom *) { return object_alloc(pwbench_class()); }

// KIVO_PW_BENCH_COUNT overrides the 5,000 parameters (to find where time goes).
int pw_count() {
    const char *e = std::getenv("KIVO_PW_BENCH_COUNT");
    // Any value that atoi reads as zero or less falls back to 5000: "200" gives 200, while "abc"
    // and "-3" give 5000.
    return e && std::atoi(e) > 0 ? std::atoi(e) : 5000;
}

// One turn of the main loop: run the pump for ms milliseconds, hand the scheduler the current
// time, then service the pump once more.
void pw_turn(double ms) {
    kivo::app::mainpump_run_for(ms);
    double now = systimer_gettime();
    sched_takepoll(1, &now);
    kivo::app::mainpump_service();
}

// A patcher of n parameter boxes, loaded and gathered.
t_object *pw_hub_patcher(int n, std::vector<t_object *> &boxes) {
    // Registers the class before any box text names kvb_pwbox.
    pwbench_class();
    t_object *p = kivo::bench::load_patcher_text("{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,640,480],\"boxes\":[]}}");
    if (!p) return nullptr;
    for (int i = 0; i < n; ++i) {
        char json[160];
        std::snprintf(json, sizeof json, R"({"kivoclass":"newobj","id":"obj-%d","text":"kvb_pwbox"})", i);
        t_dictionary *d = nullptr;
        char err[256] = {0};
        // A box whose JSON fails to parse or whose object is not created is skipped, so boxes can
        // end up with fewer than n entries.
        if (dictobj_dictionaryfromstring(&d, json, 1, err) || !d) continue;
        t_object *box = newobject_fromdictionary(p, d);
        object_free(d);
        if (!box) continue;
        // parameter_enable is set before the lookup below; a box with no parameter object is still
        // kept, only without a name or order.
        object_attr_setlong(jbox_get_object(box), gensym("parameter_enable"), 1);
        if (t_param_object *param = param_access_get_parameter(jbox_get_object(box))) {
            char name[32];
            std::snprintf(name, sizeof name, "param%d", i);
            object_attr_setsym(&param->ob, gensym("parameter_longname"), gensym(name));
            object_attr_setlong(&param->ob, gensym("parameter_order"), i);
            param_object_loadfn(param);
        }
        boxes.push_back(box);
    }
    // Gathering runs once, after every box exists, so it sees all of them.
    if (auto *hub = reinterpret_cast<t_param_hub *>(parameter_get_hub_for_patcher(p, 1))) param_hub_gather(hub, 0);
    return p;
}

// Returns null when the window gives no viewer or patcher view, or when the contained component is
// not a DataViewComponent.
DataViewComponent *pw_table(t_object *window) {
    t_object *listbox = nullptr;
    object_method(window, gensym("getviewer"), &listbox);
    auto *view = static_cast<t_object *>(object_method(window, gensym("getpatcherview")));
    if (!listbox || !view) return nullptr;
    juce::Component *c = nullptr;
    object_method(view, gensym("getcontainedcomponent"), listbox, &c);
    return dynamic_cast<DataViewComponent *>(c);
}

// Opening: "show_window" until the table is on screen and painted.
void BM_ParamWindowOpensOnFiveThousandParameters(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    std::vector<t_object *> boxes;
    t_object *p = pw_hub_patcher(pw_count(), boxes);
    // hub stays null when the patcher failed to load, and then nothing is measured.
    auto *hub = p ? reinterpret_cast<t_param_hub *>(parameter_get_hub_for_patcher(p, 0)) : nullptr;
    if (!hub) {
        state.SkipWithError("no hub");
        return;
    }
    for (auto _ : state) {
        const double t0 = systimer_gettime();
        object_method(hub, gensym("show_window"));
        DataViewComponent *table = hub->window ? pw_table(hub->window) : nullptr;
        while (table && !table->isShowing()) pw_turn(1);
        if (table)
            if (juce::ComponentPeer *peer = table->getPeer()) peer->performAnyPendingRepaintsNow();
        state.SetIterationTime((systimer_gettime() - t0) / 1000.0);
        if (!table) {
            state.SkipWithError("no window");
            break;
        }
        // Row count shown by the window's data view; it can be below pw_count() if boxes were
        // skipped.
        state.counters["rows"] = static_cast<double>(jdataview_getnumrows(paramwindow_dataview(
            [&] { t_object *l = nullptr; object_method(hub->window, gensym("getviewer"), &l); return l; }())));
        // Teardown happens after the time is taken, and the ten 2 ms turns let it finish before
        // the next show_window.
        object_free(patcherview_get_patcher(static_cast<t_object *>(object_method(hub->window, gensym("getpatcherview")))));
        for (int i = 0; i < 10; ++i) pw_turn(2);
    }
    object_free(p);
    for (int i = 0; i < 10; ++i) pw_turn(2);
}
BENCHMARK(BM_ParamWindowOpensOnFiveThousandParameters)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A value change over every row: the notification until the visible rows
// are painted again.
void BM_ParamWindowValueChangedRepaint(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    std::vector<t_object *> boxes;
    t_object *p = pw_hub_patcher(pw_count(), boxes);
    auto *hub = p ? reinterpret_cast<t_param_hub *>(parameter_get_hub_for_patcher(p, 0)) : nullptr;
    if (!hub) {
        state.SkipWithError("no hub");
        return;
    }
    // The window is opened once, outside the timed loop.
    object_method(hub, gensym("show_window"));
    DataViewComponent *table = hub->window ? pw_table(hub->window) : nullptr;
    while (table && !table->isShowing()) pw_turn(1);
    // Twenty 2 ms turns let the first layout and paints settle before measuring.
    for (int i = 0; i < 20; ++i) pw_turn(2);
    juce::ComponentPeer *peer = table ? table->getPeer() : nullptr;
    if (!peer) {
        state.SkipWithError("no window");
        object_free(p);
        return;
    }
    double v = 0;
    for (auto _ : state) {
        // A new value each iteration (0.001, 0.002, …) gives every row a value that differs from
        // its last paint.
        v += 0.001;
        for (t_object *b : boxes) reinterpret_cast<PwBenchBox *>(jbox_get_object(b))->value = v;
        const double t0 = systimer_gettime();
        object_notify(hub, gensym("param_valuechanged"), reinterpret_cast<void *>(1L));
        peer->performAnyPendingRepaintsNow();
        // The timed span holds just the notification and the forced repaint.
        state.SetIterationTime((systimer_gettime() - t0) / 1000.0);
    }
    object_free(p);
    for (int i = 0; i < 10; ++i) pw_turn(2);
}
BENCHMARK(BM_ParamWindowValueChangedRepaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
