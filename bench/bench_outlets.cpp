// Sending through outlets: a typed "int" delivery through a chain of 10
// objects (each adds 1 and sends on); the same chain untyped, with an int,
// a float and a 3-atom list; and the chain with outlet_anything, which
// looks the selector up per delivery. All report the time per delivery
// ("per_delivery") and fail when the send path allocates.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "alloc_count.h"
#include "kivo/kivo.h"
#include "kernel/msgdebug_internal.h"

namespace {

constexpr int kOutletsChain = 10;

template <typename F>
method out_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

struct Link {
    t_object ob;
    t_outlet *out;
    t_atom_long last;
    double lastf;
};

void *link_int(Link *x, t_atom_long n) {
    x->last = n;
    outlet_int(x->out, n + 1);
    return nullptr;
}

void *link_float(Link *x, double f) {
    x->lastf = f;
    outlet_float(x->out, f + 1);
    return nullptr;
}

// Passes the list on as it came, as a list object that only routes does.
void *link_list(Link *x, t_symbol *s, long argc, t_atom *argv) {
    x->last = argv[0].value.w_long;
    outlet_list(x->out, s, static_cast<short>(argc), argv);
    return nullptr;
}

t_symbol *s_foo;

void *link_foo(Link *x, t_atom_long n) {
    x->last = n;
    t_atom a;
    atom_setlong(&a, n + 1);
    outlet_anything(x->out, s_foo, 1, &a);
    return nullptr;
}

// The usual receiver of a message: its arguments as they come.
void *link_bar(Link *x, t_symbol *s, long argc, t_atom *argv) {
    x->last = argv[0].value.w_long;
    t_atom a;
    atom_setlong(&a, x->last + 1);
    outlet_anything(x->out, s, 1, &a);
    return nullptr;
}

void *link_other(Link *x) { return nullptr; }

t_class *link_class() {
    static t_class *c = [] {
        s_foo = gensym("foo");
        t_class *k = class_new("bench_outlet_link", nullptr, nullptr, sizeof(Link), nullptr, 0);
        class_addmethod(k, out_method(link_int), "int", AT_LONG, 0);
        class_addmethod(k, out_method(link_float), "float", AT_FLOAT, 0);
        class_addmethod(k, out_method(link_list), "list", AT_GIMME, 0);
        class_addmethod(k, out_method(link_foo), "foo", AT_LONG, 0);
        class_addmethod(k, out_method(link_bar), "bar", AT_GIMME, 0);
        // Enough methods that lookups go through the class's hash.
        for (int i = 0; i < 24; ++i)
            class_addmethod(k, out_method(link_other), ("other" + std::to_string(i)).c_str(), 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// kChain objects, each outlet feeding the next; the first outlet is the
// chain's entry.
struct OutletsChain {
    t_object *head;
    t_outlet *entry;
    std::vector<Link *> links;

    explicit OutletsChain(t_symbol *type) {
        head = static_cast<t_object *>(object_alloc(link_class()));
        entry = c_outlet_new(head, type);
        t_outlet *previous = entry;
        for (int i = 0; i < kOutletsChain; ++i) {
            auto *x = static_cast<Link *>(object_alloc(link_class()));
            x->out = c_outlet_new(x, type);
            outlet_add(previous, x);
            previous = x->out;
            links.push_back(x);
        }
    }
    ~OutletsChain() {
        for (Link *x : links) object_free(x);
        object_free(head);
    }
};

void finish(benchmark::State &state) {
    kivo::bench::alloc_counting(false);
    long allocs = kivo::bench::alloc_count();
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs),
                                                  benchmark::Counter::kAvgIterations);
    state.counters["per_delivery"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kOutletsChain,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (allocs) state.SkipWithError("the send path allocated");
}

void BM_OutletTypedIntChain(benchmark::State &state) {
    OutletsChain chain(gensym("int"));
    outlet_int(chain.entry, 0); // the thread's guard record, made once
    kivo::bench::alloc_counting(true);
    for (auto _ : state) {
        outlet_int(chain.entry, 0);
        benchmark::DoNotOptimize(chain.links.back()->last);
    }
    finish(state);
}
BENCHMARK(BM_OutletTypedIntChain);

// The same chain with the message debugger tracing and no break: each hop
// pushes a node, records its receiver and pops. Compare per_delivery with
// the untraced chain's.
void BM_OutletTypedIntChainTraced(benchmark::State &state) {
    OutletsChain chain(gensym("int"));
    trace_enable(1);
    outlet_int(chain.entry, 0); // the stack and its spare nodes, made once
    kivo::bench::alloc_counting(true);
    for (auto _ : state) {
        outlet_int(chain.entry, 0);
        benchmark::DoNotOptimize(chain.links.back()->last);
    }
    finish(state);
    trace_enable(0);
}
BENCHMARK(BM_OutletTypedIntChainTraced);

// Untyped outlets: each hop looks the receiver's method up or finds it
// cached. Arg 0: outlet_int; arg 1: outlet_float.
void BM_OutletUntypedChain(benchmark::State &state) {
    OutletsChain chain(nullptr);
    const bool floats = state.range(0) != 0;
    auto send = [&] {
        if (floats)
            outlet_float(chain.entry, 0.5);
        else
            outlet_int(chain.entry, 0);
    };
    send();
    kivo::bench::alloc_counting(true);
    for (auto _ : state) {
        send();
        benchmark::DoNotOptimize(chain.links.back()->last);
        benchmark::DoNotOptimize(chain.links.back()->lastf);
    }
    finish(state);
}
BENCHMARK(BM_OutletUntypedChain)->Arg(0)->Arg(1);

// A 3-atom list (int, float, symbol) passed along an untyped chain.
void BM_OutletListChain(benchmark::State &state) {
    OutletsChain chain(nullptr);
    t_atom list[3];
    atom_setlong(&list[0], 1);
    atom_setfloat(&list[1], 2.5);
    atom_setsym(&list[2], gensym("foo"));
    t_symbol *s = gensym("list");
    outlet_list(chain.entry, s, 3, list);
    kivo::bench::alloc_counting(true);
    for (auto _ : state) {
        outlet_list(chain.entry, s, 3, list);
        benchmark::DoNotOptimize(chain.links.back()->last);
    }
    finish(state);
}
BENCHMARK(BM_OutletListChain);

// Arg 0: a method with a typed argument ("foo", AT_LONG, converted per
// delivery); arg 1: an AT_GIMME method ("bar").
void BM_OutletAnythingChain(benchmark::State &state) {
    OutletsChain chain(nullptr);
    t_symbol *s = gensym(state.range(0) ? "bar" : "foo");
    t_atom zero;
    atom_setlong(&zero, 0);
    outlet_anything(chain.entry, s, 1, &zero);
    kivo::bench::alloc_counting(true);
    for (auto _ : state) {
        outlet_anything(chain.entry, s, 1, &zero);
        benchmark::DoNotOptimize(chain.links.back()->last);
    }
    finish(state);
}
BENCHMARK(BM_OutletAnythingChain)->Arg(0)->Arg(1);

} // namespace
