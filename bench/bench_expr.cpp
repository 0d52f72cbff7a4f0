// Evaluating a compiled expression through expr_eval, as "if" and
// externals do: `$i1 * 2 + $f2 / 3` over two atoms that change every
// iteration. Reports the time per evaluation and fails when one
// allocates or computes a wrong value.
#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "kivo/kivo.h"

namespace {

void BM_ExprEval(benchmark::State &state) {
    long ac = 0;
    t_atom *av = nullptr;
    if (atom_setparse(&ac, &av, "$i1 * 2 + $f2 / 3") != 0) {
        state.SkipWithError("the expression text did not parse");
        return;
    }
    t_atom types[9];
    void *x = expr_new(ac, av, types);
    sysmem_freeptr(av);
    if (!x) {
        state.SkipWithError("the expression did not compile");
        return;
    }
    t_atom in[2], out;
    atom_setlong(&in[0], 0);
    atom_setfloat(&in[1], 3.0);
    expr_eval(x, 2, in, &out);

    kivo::bench::alloc_counting(true);
    t_atom_long n = 0;
    bool ok = true;
    for (auto _ : state) {
        in[0].value.w_long = ++n;
        ok &= expr_eval(x, 2, in, &out) == 1;
        benchmark::DoNotOptimize(out);
    }
    kivo::bench::alloc_counting(false);
    const long allocs = kivo::bench::alloc_count();
    if (!ok || out.type != AT_FLOAT || out.value.w_float != static_cast<double>(n) * 2 + 1.0)
        state.SkipWithError("the expression computed a wrong value");
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    if (allocs) state.SkipWithError("an evaluation allocated");
    object_free(x);
}
BENCHMARK(BM_ExprEval)->Iterations(10000000);

} // namespace
