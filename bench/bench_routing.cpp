// Routing objects in chains, made as box text makes them and joined by
// connections as cords join them:
// - a list through [t l l] -> [route 1 2] -> [pack 0 0] -> [unpack]: both of
//   the trigger's outlets feed the route, so one list makes 7 deliveries
//   (into t, 2 into route, 2 into pack, 2 into unpack);
// - an int through 10 [t i] objects.
// Both report the time per delivery ("per_hop") and fail when a message
// allocates.
#include <benchmark/benchmark.h>

#include <vector>

#include "alloc_count.h"
#include "kivo/kivo.h"

namespace {

t_object *routing_make(const char *name, std::vector<t_atom> args) {
    return static_cast<t_object *>(
        typedmess(gensym("#N")->thing, gensym(name), static_cast<short>(args.size()), args.data()));
}

t_atom L(t_atom_long v) {
    t_atom a;
    atom_setlong(&a, v);
    return a;
}

t_atom Y(const char *s) {
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

// Stands for the object in front of the chain.
struct Head {
    t_object ob;
};

t_class *head_class() {
    static t_class *c = [] {
        t_class *k = class_new("bench_routing_head", nullptr, nullptr, sizeof(Head), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void routing_finish(benchmark::State &state, long hops) {
    kivo::bench::alloc_counting(false);
    const long allocs = kivo::bench::alloc_count();
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    state.counters["per_hop"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(hops),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (allocs) state.SkipWithError("a delivery allocated");
}

void BM_RoutingListChain(benchmark::State &state) {
    auto *head = static_cast<t_object *>(object_alloc(head_class()));
    t_outlet *entry = c_outlet_new(head, nullptr);
    t_object *t = routing_make("t", {Y("l"), Y("l")});
    t_object *route = routing_make("route", {L(1), L(2)});
    t_object *pack = routing_make("pack", {L(0), L(0)});
    t_object *unpack = routing_make("unpack", {});
    outlet_add(entry, t);
    outlet_add(outlet_nth(t, 0), route);
    outlet_add(outlet_nth(t, 1), route);
    outlet_add(outlet_nth(route, 0), pack);
    outlet_add(outlet_nth(pack, 0), unpack);
    t_atom list[2] = {L(1), L(5)};
    t_symbol *s = gensym("list");
    outlet_list(entry, s, 2, list); // the thread's send record, made once
    kivo::bench::alloc_counting(true);
    for (auto _ : state) {
        outlet_list(entry, s, 2, list);
        benchmark::ClobberMemory();
    }
    routing_finish(state, 7);
    for (t_object *x : {unpack, pack, route, t, head}) object_free(x);
}
BENCHMARK(BM_RoutingListChain);

void BM_RoutingTriggerIntChain(benchmark::State &state) {
    constexpr int kChain = 10;
    auto *head = static_cast<t_object *>(object_alloc(head_class()));
    t_outlet *entry = c_outlet_new(head, gensym("int"));
    std::vector<t_object *> chain;
    t_outlet *previous = entry;
    for (int i = 0; i < kChain; ++i) {
        t_object *x = routing_make("t", {Y("i")});
        outlet_add(previous, x);
        previous = outlet_nth(x, 0);
        chain.push_back(x);
    }
    outlet_int(entry, 0);
    kivo::bench::alloc_counting(true);
    t_atom_long n = 0;
    for (auto _ : state) {
        outlet_int(entry, ++n);
        benchmark::ClobberMemory();
    }
    routing_finish(state, kChain);
    for (t_object *x : chain) object_free(x);
    object_free(head);
}
BENCHMARK(BM_RoutingTriggerIntChain);

} // namespace
