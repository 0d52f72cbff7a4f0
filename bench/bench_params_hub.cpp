// The parameter hub under many boxes all named "gain": making them in
// parameter mode and running their load passes (each takes the next free
// "gain[n]" and joins the hub), then saving the patcher as data (the hub
// writes "parameters", gathers and swaps). A "pupdate" after every box is
// the worst a patcher can send; gathering on each must stay linear
// overall, so 10,000 boxes should cost about twice 5,000.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "boxes/jbox_internal.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"
#include "params/param_access.h"
#include "params/param_hub.h"
#include "params/param_load.h"
#include "params/param_object.h"
#include "patcher/patcher_writer.h"
#include "param_box.h"

namespace {

using kivo::bench::add_param_box;
using kivo::bench::ParamBox;

t_object *add_box(t_object *top, long id) {
    ParamBox *x = add_param_box(top, id, [](t_param_object *p) {
        object_attr_setlong(&p->ob, gensym("parameter_invisible"), 0); // indexed, as automated boxes are
        object_attr_setsym(&p->ob, gensym("parameter_longname"), gensym("gain"));
    });
    return x ? &x->ob : nullptr;
}

// range(0): boxes; range(1): 1 to send "pupdate" after every box.
void BM_HubLoadAndSave(benchmark::State &state) {
    const long n = static_cast<long>(state.range(0));
    const bool every = state.range(1) != 0;
    long counted = n;
    bool made = true;
    for (auto _ : state) {
        auto *top = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
        for (long i = 1; i <= n && made; ++i) {
            made = add_box(top, i) != nullptr;
            if (every) object_notify(top, gensym("pupdate"), nullptr);
        }
        t_dictionary *d = dictionary_new();
        jpatcher_appendtodictionary(top, d);
        state.PauseTiming();
        auto *hub = reinterpret_cast<t_param_hub *>(parameter_get_hub_for_patcher(top, 0));
        counted = hub && hub->current ? static_cast<long>(hub->current->count) : -1;
        object_free(d);
        object_free(top);
        state.ResumeTiming();
        if (!made || counted != n) break;
    }
    if (!made) state.SkipWithError("a box could not be made");
    else if (counted != n) state.SkipWithError(("indexed " + std::to_string(counted) + " parameters").c_str());
    state.counters["boxes"] = static_cast<double>(n);
}

BENCHMARK(BM_HubLoadAndSave)
    ->Args({1000, 0})
    ->Args({2000, 0})
    ->Args({5000, 0})
    ->Args({10000, 0})
    ->Args({5000, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Freeing a patcher of n indexed parameters (each leaves the tables and the
// hub on its own): 2n should cost about twice n. range(1): 1 all named
// "gain", 0 each its own name.
void BM_HubFree(benchmark::State &state) {
    const long n = static_cast<long>(state.range(0));
    const bool same = state.range(1) != 0;
    bool made = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto *top = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
        for (long i = 1; i <= n && made; ++i) {
            const std::string name = same ? std::string("gain") : "gain" + std::to_string(i);
            made = add_param_box(top, i, [&](t_param_object *p) {
                       object_attr_setlong(&p->ob, gensym("parameter_invisible"), 0);
                       object_attr_setsym(&p->ob, gensym("parameter_longname"), gensym(name.c_str()));
                   }) != nullptr;
        }
        auto *hub = reinterpret_cast<t_param_hub *>(parameter_get_hub_for_patcher(top, 0));
        if (hub) {
            param_hub_gather(hub, 0);
            param_hub_swap_data(hub);
        }
        made = made && hub && hub->current && hub->current->count == n;
        state.ResumeTiming();
        object_free(top);
        if (!made) break;
    }
    if (!made) state.SkipWithError("the parameters were not made and indexed");
    state.counters["boxes"] = static_cast<double>(n);
}

BENCHMARK(BM_HubFree)
    ->Args({5000, 0})
    ->Args({10000, 0})
    ->Args({5000, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace
