// A watched connection recording while tracing is on: one outlet sends to
// one receiver through a watchpoint (watch flag), which keeps the last
// message, counts it and appends it to the history each time. Reports the
// time per recorded message ("per_message"): 10^6 messages take 10^6 times
// that.
#include <benchmark/benchmark.h>

#include "kivo/kivo.h"
#include "kernel/msgdebug_internal.h"
#include "kernel/wiretap_internal.h"

namespace {

struct Sink {
    t_object ob;
    t_atom_long last;
};

void *sink_int(Sink *x, t_atom_long n) {
    x->last = n;
    return nullptr;
}

void *sink_list(Sink *x, t_symbol *, long argc, t_atom *argv) {
    x->last = argc ? atom_getlong(argv) : 0;
    return nullptr;
}

t_class *sink_class() {
    static t_class *c = [] {
        t_class *k = class_new("bench_wiretap_sink", nullptr, nullptr, sizeof(Sink), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(sink_int)), "int", AT_LONG, 0);
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(sink_list)), "list", AT_GIMME, 0);
        return k;
    }();
    return c;
}

struct Sender {
    t_object ob;
};

t_class *sender_class() {
    static t_class *c = class_new("bench_wiretap_sender", nullptr, nullptr, sizeof(Sender), nullptr, 0);
    return c;
}

// Arg 0: one int per message; arg 1: a 3-atom list.
void BM_WatchedCordRecording(benchmark::State &state) {
    auto *src = static_cast<Sender *>(object_alloc(sender_class()));
    auto *dst = static_cast<Sink *>(object_alloc(sink_class()));
    auto *out = static_cast<t_outlet *>(outlet_new(src, nullptr));
    outlet_add(out, dst);
    t_wiretap *w = wiretap_new(out, &src->ob, &dst->ob, dst, nullptr, nullptr, 0, 1);
    trace_enable(1);
    t_atom list[3];
    for (int i = 0; i < 3; ++i) atom_setlong(list + i, i);
    t_atom_long n = 0;
    for (auto _ : state) {
        if (state.range(0) == 0)
            outlet_int(out, ++n);
        else
            outlet_list(out, nullptr, 3, list);
        benchmark::DoNotOptimize(dst->last);
    }
    if (w->count != static_cast<long>(state.iterations())) state.SkipWithError("a message was not recorded");
    state.counters["per_message"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                       benchmark::Counter::kInvert);
    trace_enable(0);
    object_method(&w->ob, gensym("remove"));
    object_free(&w->ob);
    outlet_rm(out, dst);
    object_free(src);
    object_free(dst);
}
BENCHMARK(BM_WatchedCordRecording)->Arg(0)->Arg(1);

} // namespace
