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

namespace {

// A box like the tests' paramtest: one float value, getvalueof/setvalueof.
struct Box {
    t_object ob;
    void *obex;
    double value;
};

t_kivo_err box_getvalueof(Box *x, long *ac, t_atom **av) {
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = 1;
    atom_setfloat(*av, x->value);
    return KIVO_ERR_NONE;
}

t_kivo_err box_setvalueof(Box *x, long ac, t_atom *av) {
    if (ac > 0 && av) x->value = atom_getfloat(av);
    return KIVO_ERR_NONE;
}

void *box_new(t_symbol *, long, t_atom *);

t_class *box_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvb_hubbox", reinterpret_cast<method>(box_new), nullptr, sizeof(Box), nullptr,
                               AT_GIMME, 0);
        class_obexoffset_set(k, offsetof(Box, obex));
        class_addmethod(k, reinterpret_cast<method>(box_getvalueof), "getvalueof", AT_CANT, 0);
        class_addmethod(k, reinterpret_cast<method>(box_setvalueof), "setvalueof", AT_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *box_new(t_symbol *, long, t_atom *) { return object_alloc(box_class()); }

t_object *add_box(t_object *top, long id) {
    char json[160];
    std::snprintf(json, sizeof json, R"({"kivoclass":"newobj","id":"obj-%ld","text":"kvb_hubbox"})", id);
    t_dictionary *d = nullptr;
    char err[256] = {0};
    if (dictobj_dictionaryfromstring(&d, json, 1, err) || !d) return nullptr;
    t_object *box = newobject_fromdictionary(top, d);
    object_free(d);
    if (!box) return nullptr;
    t_object *x = jbox_get_object(box);
    object_attr_setlong(x, gensym("parameter_enable"), 1);
    if (t_param_object *p = param_access_get_parameter(x)) {
        object_attr_setlong(&p->ob, gensym("parameter_type"), PARAM_TYPE_FLOAT);
        object_attr_setlong(&p->ob, gensym("parameter_invisible"), 0); // indexed, as automated boxes are
        object_attr_setsym(&p->ob, gensym("parameter_longname"), gensym("gain"));
        param_object_loadfn(p);
    }
    return box;
}

// range(0): boxes; range(1): 1 to send "pupdate" after every box.
void BM_HubLoadAndSave(benchmark::State &state) {
    box_class();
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

} // namespace
