// Dependency graphs on a random acyclic graph of 10,000 nodes (each fed by
// up to three earlier ones):
//   - one scheduler run over 1, 2, 4 and 8 parallel workers, with a callback
//     that does nothing (the scheduler's own cost per node), one that does
//     about 2 microseconds of arithmetic per node and one that does some 15
//     to 20; with work, every added worker should pay;
//   - the dependency order of 1,000 to 100,000 nodes, which should grow in
//     proportion to the graph.
// Items are nodes, so the rate reads as time per node.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kivo/kivo.h"
#include "kivo/multigraph.h"

namespace {

t_multigraph *random_dag(long n, unsigned seed) {
    t_multigraph *g = multigraph_new(nullptr, 0);
    std::mt19937 rng(seed);
    std::vector<t_multinode *> v;
    v.reserve(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
        v.push_back(multinode_new(1, 1, nullptr, 0));
        multigraph_add(g, v.back());
        const long k = i ? static_cast<long>(rng() % 4) : 0;
        for (long j = 0; j < k; ++j) multigraph_connect_relaxed(g, v[rng() % i], 0, v[i], 0, nullptr, 1);
    }
    return g;
}

long nothing(t_sysparallel_worker *, t_multinode *, void *) { return 0; }

// Arithmetic that the compiler cannot drop, about 4 to 5 ns a step.
template <int Steps>
long some_work(t_sysparallel_worker *, t_multinode *n, void *) {
    volatile double acc = static_cast<double>(reinterpret_cast<uintptr_t>(n) & 0xff);
    for (int i = 0; i < Steps; ++i) acc = acc * 1.0000001 + 0.5;
    return 0;
}

void run(benchmark::State &state, t_multigraph_callback callback) {
    constexpr long kNodes = 10000;
    t_multigraph *g = random_dag(kNodes, 1);
    t_multigraph_scheduler *s = multigraph_scheduler_new(g);
    t_multigraph_parallel_iterator *it =
        multigraph_parallel_iterator_new(s, nullptr, callback, static_cast<long>(state.range(0)), 0);
    for (auto _ : state) {
        if (multigraph_parallel_iterator_execute(it) != 0) {
            state.SkipWithError("the run did not complete");
            break;
        }
        multigraph_scheduler_complete(s);
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
    multigraph_parallel_iterator_free(it);
    multigraph_scheduler_free(s);
    multigraph_free(g);
}

void BM_GraphSchedulerOverhead(benchmark::State &state) { run(state, nothing); }
BENCHMARK(BM_GraphSchedulerOverhead)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GraphSchedulerLightWork(benchmark::State &state) { run(state, some_work<450>); }
BENCHMARK(BM_GraphSchedulerLightWork)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GraphSchedulerWork(benchmark::State &state) { run(state, some_work<4000>); }
BENCHMARK(BM_GraphSchedulerWork)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GraphDependencyOrder(benchmark::State &state) {
    const long n = static_cast<long>(state.range(0));
    t_multigraph *g = random_dag(n, 2);
    for (auto _ : state) {
        t_linklist *order = multigraph_dependency_chain(g, nullptr);
        benchmark::DoNotOptimize(order);
        object_free(order);
    }
    state.SetItemsProcessed(state.iterations() * n);
    multigraph_free(g);
}
BENCHMARK(BM_GraphDependencyOrder)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
