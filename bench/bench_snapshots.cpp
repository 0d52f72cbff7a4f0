// A patcher's snapshot list over many parameters: taking a snapshot
// (the hub's value dictionary as payload, a writer, the file stored) and
// restoring it (the payload back through the hub to every box), at 1,000
// and 2,000 parameters. The target is 50 ms at 1,000 and linear growth;
// the figures are read from the report, not checked here.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "boxes/jbox_internal.h"
#include "kivo/kivo.h"
#include "params/param_access.h"
#include "params/param_load.h"
#include "params/param_object.h"
#include "params/snapshot_list.h"
#include "param_box.h"

namespace {

using kivo::bench::add_param_box;
using SnapshotsBox = kivo::bench::ParamBox;

// A box whose parameter "p<id>" holds the value id.
SnapshotsBox *snapshots_add_box(t_object *top, long id) {
    SnapshotsBox *x = add_param_box(top, id, [id](t_param_object *p) {
        object_attr_setfloat(&p->ob, gensym("parameter_mmax"), 1e6);
        object_attr_setsym(&p->ob, gensym("parameter_longname"), gensym(("p" + std::to_string(id)).c_str()));
    });
    if (!x) return nullptr;
    x->value = static_cast<double>(id);
    object_parameter_value_changed(&x->ob, 0);
    return x;
}

struct SnapshotsPatch {
    t_object *top = nullptr;
    t_snapshotlist *list = nullptr;
    SnapshotsBox *first = nullptr;
    explicit SnapshotsPatch(long n) {
        top = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
        list = snapshotlist_setup_patcher(top, nullptr);
        for (long i = 1; i <= n; ++i) {
            SnapshotsBox *b = snapshots_add_box(top, i);
            if (!first) first = b;
        }
        object_notify(top, gensym("pupdate"), nullptr);
    }
    ~SnapshotsPatch() {
        if (list) snapshotlist_deleteallsnapshots(list);
        if (top) object_free(top);
    }
};

void BM_SnapshotTake(benchmark::State &state) {
    const long n = static_cast<long>(state.range(0));
    SnapshotsPatch p(n);
    if (!p.list || !p.first) {
        state.SkipWithError("no patcher");
        return;
    }
    for (auto _ : state) snapshotlist_take(p.list, 0, nullptr, 1, nullptr);
    if (snapshotlist_count(p.list) != 1) state.SkipWithError("no snapshot was taken");
    state.counters["parameters"] = static_cast<double>(n);
}

void BM_SnapshotRestore(benchmark::State &state) {
    const long n = static_cast<long>(state.range(0));
    SnapshotsPatch p(n);
    if (!p.list || !p.first || snapshotlist_take(p.list, 0, nullptr, 1, nullptr) != 0) {
        state.SkipWithError("no snapshot");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        p.first->value = -1;
        state.ResumeTiming();
        snapshotlist_restore(p.list, 0, nullptr);
    }
    if (p.first->value != 1) state.SkipWithError("the restore did not reach the boxes");
    state.counters["parameters"] = static_cast<double>(n);
}

BENCHMARK(BM_SnapshotTake)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SnapshotRestore)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
