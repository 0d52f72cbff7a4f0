// An int through a chain of 10 objects, made as a box's text makes them and
// joined by their typed "int" outlets: ten [+ 1] (argument 0), or [+ 1] and
// [t i] taking turns (argument 1). Reports the time per hop ("per_hop") and
// fails when a hop allocates.
#include <benchmark/benchmark.h>

#include <vector>

#include "alloc_count.h"
#include "kivo/kivo.h"

namespace {

constexpr int kOperatorsChain = 10;

struct OperatorsSink {
    t_object ob;
    t_atom_long last;
};

t_class *operators_sink_class() {
    static t_class *c = [] {
        t_class *k = class_new("bench_operator_sink", nullptr, nullptr, sizeof(OperatorsSink), nullptr, 0);
        auto keep = +[](OperatorsSink *x, t_atom_long n) { x->last = n; };
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(keep)), "int", AT_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void BM_PlusOneChain(benchmark::State &state) {
    const bool alternate = state.range(0) != 0;
    std::vector<t_object *> chain;
    t_atom one, i_arg;
    atom_setlong(&one, 1);
    atom_setsym(&i_arg, gensym("i"));
    int adders = 0;
    for (int i = 0; i < kOperatorsChain; ++i) {
        const bool trigger = alternate && (i % 2);
        auto *x = static_cast<t_object *>(
            typedmess(gensym("#N")->thing, gensym(trigger ? "t" : "+"), 1, trigger ? &i_arg : &one));
        adders += !trigger;
        if (!x) {
            state.SkipWithError(trigger ? "no [t i] object" : "no [+ 1] object");
            for (t_object *o : chain) object_free(o);
            return;
        }
        if (!chain.empty()) outlet_add(outlet_nth(chain.back(), 0), x);
        chain.push_back(x);
    }
    auto *sink = static_cast<OperatorsSink *>(object_alloc(operators_sink_class()));
    outlet_add(outlet_nth(chain.back(), 0), sink);
    // The entry: an outlet of a sink, typed like the operators' own.
    auto *head = static_cast<OperatorsSink *>(object_alloc(operators_sink_class()));
    t_outlet *entry = c_outlet_new(head, gensym("int"));
    outlet_add(entry, chain.front());

    outlet_int(entry, 0); // the thread's guard record, made once
    kivo::bench::alloc_counting(true);
    t_atom_long n = 0;
    for (auto _ : state) {
        outlet_int(entry, ++n);
        benchmark::DoNotOptimize(sink->last);
    }
    kivo::bench::alloc_counting(false);
    const long allocs = kivo::bench::alloc_count();
    if (sink->last != n + adders) state.SkipWithError("the chain computed a wrong sum");
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    state.counters["per_hop"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kOperatorsChain,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (allocs) state.SkipWithError("a hop allocated");
    for (t_object *o : chain) object_free(o);
    object_free(head);
    object_free(sink);
}
BENCHMARK(BM_PlusOneChain)->Arg(0)->Arg(1);

} // namespace
