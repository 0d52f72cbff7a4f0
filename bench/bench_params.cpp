// Parameter values: value to text and text to value in each unit style
// (the parsers run a cached compiled pattern), and one ramp tick writing
// a box, which must not allocate on the calling thread.
#include <benchmark/benchmark.h>

#include <cstring>

#include "alloc_count.h"
#include "kivo/kivo.h"
#include "params/param_values.h"

namespace {

// A minimal owner object whose value is written through "setvalueof".
struct Box {
    t_object ob;
    double value;
};

// Keeps the first atom as a float and ignores an empty or null list. It always reports no error.
t_kivo_err box_setvalueof(Box *x, long ac, t_atom *av) {
    if (ac > 0 && av) x->value = atom_getfloat(av);
    return KIVO_ERR_NONE;
}

t_class *box_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvb_parambox", nullptr, nullptr, sizeof(Box), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(box_setvalueof)), "setvalueof",
                        AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Zeroes the whole struct, then sets the fields the conversions read: float type, the given unit
// style, exponent 1, limits of ±20,000 and a units format.
void init_param(t_param_object &p, int style) {
    std::memset(&p, 0, sizeof p);
    p.parameter_type = PARAM_TYPE_FLOAT;
    p.parameter_unitstyle = style;
    p.parameter_exponent = 1;
    p.parameter_mmin = p.parameter_lmin = -20000;
    p.parameter_mmax = p.parameter_lmax = 20000;
    p.parameter_units = gensym("%.1f units");
}

// The two tables are paired by index, and range(0) serves both as that index and as the unit
// style. The index must stay in 0..10, as with "1.5 s" paired with 1500 at index 2.
const char *const kTexts[11] = {"42", "3.25", "1.5 s", "2 khz", "-6 dB", "55 %", "13l", "+3 st", "A#4", "3 Hz", "7.5"};
const double kValues[11] = {42, 3.25, 1500, 2000, -6, 55, -13, 3, 82, 3, 7.5};

void BM_ValueToText(benchmark::State &state) {
    t_param_object p;
    init_param(p, static_cast<int>(state.range(0)));
    char buf[256];
    double v = kValues[state.range(0)];
    for (auto _ : state) {
        param_object_parameter_valuetostring(&p, buf, sizeof buf, v);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_ValueToText)->DenseRange(0, 10);

void BM_TextToValue(benchmark::State &state) {
    t_param_object p;
    init_param(p, static_cast<int>(state.range(0)));
    const char *text = kTexts[state.range(0)];
    double v = 0;
    for (auto _ : state) {
        param_object_parameter_stringtovalue(&p, &v, text);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_TextToValue)->DenseRange(0, 10);

void BM_RampTick(benchmark::State &state) {
    auto *box = static_cast<Box *>(object_alloc(box_class()));
    t_param_object p;
    init_param(p, PARAM_UNIT_NATIVE);
    p.owner = &box->ob;
    p.loaded = 1;
    critical_new(&p.lock);
    double now = 1000;
    long allocs = 0;
    for (auto _ : state) {
        // The step and the remaining time are reset each iteration, so every tick runs mid-ramp
        // instead of finishing.
        p.automation_step = 0.001;
        p.automation_remaining = 1e9;
        // Only allocations on this thread during the tick itself are counted.
        long before = kivo::bench::alloc_count_thread();
        param_object_tick(&p, 0, now);
        allocs += kivo::bench::alloc_count_thread() - before;
        now += 1;
    }
    state.counters["allocs"] = static_cast<double>(allocs);
    if (allocs != 0) state.SkipWithError("a ramp tick allocated");
    // The lock made with critical_new is freed before the box.
    critical_free(p.lock);
    object_free(box);
}
BENCHMARK(BM_RampTick);

} // namespace
