// Named buses: an int sent into [s] reaching 10 [r] of its name (time per
// send, failing when the send allocates, as a copy would); and two
// schedulers not chained to the global one, a sender a few ms ahead of its
// listener under steady load, reporting the most messages ever waiting
// (failing when that grows beyond a few ms of traffic).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "kivo/kivo.h"
#include "objects/through.h"

namespace {

constexpr int kReceives = 10;

template <typename F>
method M(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

struct BusSink {
    t_object ob;
    t_atom_long sum;
};

void *bus_sink_int(BusSink *x, t_atom_long n) {
    x->sum += n;
    return nullptr;
}

t_class *bus_sink_class() {
    static t_class *c = [] {
        t_class *k = class_new("bench_bus_sink", nullptr, nullptr, sizeof(BusSink), nullptr, 0);
        class_addmethod(k, M(bus_sink_int), "int", AT_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

t_object *make(const char *cls, const char *name) {
    t_atom a;
    atom_setsym(&a, gensym(name));
    return static_cast<t_object *>(typedmess(gensym("#N")->thing, gensym(cls), 1, &a));
}

void BM_BusSendToTenReceives(benchmark::State &state) {
    t_object *send = make("s", "bench_bus_ten");
    std::vector<t_object *> receives;
    auto *sink = static_cast<BusSink *>(object_alloc(bus_sink_class()));
    sink->sum = 0;
    for (int i = 0; i < kReceives; ++i) {
        receives.push_back(make("r", "bench_bus_ten"));
        outlet_add(outlet_nth(receives.back(), 0), sink);
    }
    // An untyped outlet feeds the send, as a box's outlet does.
    auto *head = static_cast<t_object *>(object_alloc(bus_sink_class()));
    t_outlet *entry = c_outlet_new(head, nullptr);
    outlet_add(entry, send);
    outlet_int(entry, 0);
    kivo::bench::alloc_counting(true);
    t_atom_long n = 0;
    for (auto _ : state) {
        outlet_int(entry, ++n);
        benchmark::DoNotOptimize(sink->sum);
    }
    kivo::bench::alloc_counting(false);
    const long allocs = kivo::bench::alloc_count();
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    state.counters["per_send"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (sink->sum != kReceives * n * (n + 1) / 2) state.SkipWithError("a receive missed a message");
    else if (allocs) state.SkipWithError("the send allocated");
    object_free(head);
    object_free(send);
    for (t_object *r : receives) object_free(r);
    object_free(sink);
}
BENCHMARK(BM_BusSendToTenReceives);

// Per iteration: the sender's scheduler moves on 1 ms and sends kBurst ints;
// the listener's scheduler is then run up to kLag ms behind it. Runs on a
// thread of its own: a send on the main thread delivers everything at once.
void BM_BusUnchainedSchedulersSteadyLoad(benchmark::State &state) {
    constexpr int kBurst = 4;
    constexpr double kLag = 5;
    t_through *bus = through_new(gensym("bench_bus_steady"));
    t_scheduler *a = scheduler_new(), *b = scheduler_new();
    scheduler_is_run_by_pluginterface(a);
    scheduler_is_run_by_pluginterface(b);
    scheduler_settime(a, 1000);
    scheduler_settime(b, 1000 - kLag);
    auto *sink = static_cast<BusSink *>(object_alloc(bus_sink_class()));
    sink->sum = 0;
    through_add(bus, b, sink);
    t_through *peer = through_findpeer(bus, b);
    long most = 0;
    long sent = 0;
    std::thread([&] {
        double now = 1000;
        for (auto _ : state) {
            now += 1;
            scheduler_settime(a, now);
            for (int i = 0; i < kBurst; ++i) through_scheduler_int(bus, a, nullptr, 0, 1);
            sent += kBurst;
            most = std::max(most, through_pendingcount(peer));
            scheduler_run(b, now - kLag);
        }
    }).join();
    scheduler_run(b, 1e12);
    state.counters["max_pending"] = static_cast<double>(most);
    state.counters["per_send"] =
        benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (most > kBurst * (kLag + 1)) state.SkipWithError("the pending list grew");
    else if (sink->sum != sent) state.SkipWithError("a message was lost");
    through_rm(bus, b, sink);
    through_detach(bus);
    object_free(sink);
    object_free(a);
    object_free(b);
}
BENCHMARK(BM_BusUnchainedSchedulersSteadyLoad)->UseRealTime();

} // namespace
