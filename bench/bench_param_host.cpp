// The hub's automation path as a host drives it: 1,000 parameters ramping
// at once, "tick" every millisecond on a host thread of its own (its
// scheduler is run by the host, as a plug-in's is). Reported: the cost of
// a tick per parameter (mean and worst), the cost of one
// "setautomationvalue", and the allocations either made on the host
// thread, which must be none outside a restore.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "kivo/kivo.h"
#include "params/param_load.h"
#include "param_box.h"
#include "params/param_hub.h"
#include "params/param_object.h"

namespace {

using kivo::bench::ParamBox;

// A minimal object whose obex field, located by class_obexoffset_set, carries the holder's
// attached data.
struct Holder {
    t_object ob;
    void *obex;
};

// Made once per process and registered in the "nobox" namespace.
t_class *holder_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvb_hostholder", nullptr, nullptr, sizeof(Holder), nullptr, AT_CANT, 0);
        class_obexoffset_set(k, offsetof(Holder, obex));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A holder, its name table, n Float parameters 0..1 and the hub.
struct ParamHostRig {
    Holder *holder;
    t_hashtab *table;
    t_scheduler *sched;
    t_param_hub *hub;
    std::vector<t_param_object *> params;
    std::vector<ParamBox *> boxes;

    // Order matters here. The name table is registered under the holder's name before the
    // parameters are stored in it, and the hub is made, gathered and swapped last, so that it
    // indexes all n parameters.
    explicit ParamHostRig(long n) {
        holder = static_cast<Holder *>(object_alloc(holder_class()));
        table = hashtab_new(0);
        // NOFREE keeps the table from freeing its parameters, because the destructor frees them
        // itself.
        hashtab_flags(table, HASHTAB_FLAG_NOFREE);
        object_register(gensym("\"parameter\""), param_object_patcher_to_hashtab_name(&holder->ob), table);
        sched = scheduler_new();
        // Marks the scheduler as run by the plug-in interface. Its time is set by hand here and on
        // each tick.
        scheduler_is_run_by_pluginterface(sched);
        scheduler_settime(sched, 1000);
        for (long i = 0; i < n; ++i) {
            auto *b = static_cast<ParamBox *>(object_alloc(kivo::bench::parambox_class()));
            b->value = 0;
            boxes.push_back(b);
            t_param_object *p = param_object_new(&b->ob);
            p->parameter_type = PARAM_TYPE_FLOAT;
            p->parameter_order = i;
            // Parameter i gets order i and a unique name, for example "hostparam7" for i = 7.
            p->parameter_longname = gensym(("hostparam" + std::to_string(i)).c_str());
            p->parameter_mmin = p->parameter_lmin = 0;
            p->parameter_mmax = p->parameter_lmax = 1;
            p->loaded = 1;
            // Each parameter's "#S" obex entry points at the rig's scheduler. NOFREE leaves that
            // scheduler to the destructor.
            object_obex_storeflags(&p->ob, gensym("#S"), reinterpret_cast<t_object *>(sched), HASHTAB_FLAG_NOFREE);
            hashtab_storeflags(table, p->parameter_longname, &p->ob, HASHTAB_FLAG_NOFREE);
            params.push_back(p);
        }
        hub = param_hub_new(&holder->ob);
        param_hub_gather(hub, 0);
        param_hub_swap_data(hub);
    }
    // The hub is freed first and the scheduler last, after the parameters that refer to it.
    ~ParamHostRig() {
        object_free(hub);
        object_unregister(table);
        object_free(table);
        for (t_param_object *p : params) object_free(p);
        for (ParamBox *b : boxes) object_free(b);
        object_free(holder);
        object_free(reinterpret_cast<t_object *>(sched));
    }
};

// range(0): parameters; range(1): ticks (one per millisecond).
void BM_HostRampTicks(benchmark::State &state) {
    const long n = static_cast<long>(state.range(0));
    const long ticks = static_cast<long>(state.range(1));
    ParamHostRig rig(n);
    // Stops early unless the hub's current index holds exactly n parameters.
    if (!rig.hub || !rig.hub->current || rig.hub->current->count != n) {
        state.SkipWithError("the parameters were not indexed");
        return;
    }
    double tick_total = 0, tick_worst = 0, set_total = 0;
    long tick_allocs = 0, set_allocs = 0;
    bool still_ramping = true;
    long round = 0;
    double now = 1000;
    for (auto _ : state) {
        const double before_round = tick_total;
        // The target alternates 1, 0, 1 per round, so each round ramps the opposite way from the
        // last.
        const double target = (round++ & 1) ? 0.0 : 1.0;
        // All setting and ticking run on a separate thread. alloc_count_thread counts only that
        // thread's allocations.
        std::thread host([&] {
            using clock = std::chrono::steady_clock;
            // Every parameter ramps from where it is towards one end of its
            // range, over longer than the run.
            scheduler_settime(rig.sched, now);
            auto s0 = clock::now();
            long a0 = kivo::bench::alloc_count_thread();
            for (long i = 0; i < n; ++i)
                param_hub_set_automation_value(rig.hub, i, target, now, 10.0 * static_cast<double>(ticks), 0);
            set_allocs += kivo::bench::alloc_count_thread() - a0;
            set_total += std::chrono::duration<double, std::nano>(clock::now() - s0).count();
            auto next = clock::now();
            for (long t = 0; t < ticks; ++t) {
                next += std::chrono::milliseconds(1);
                // Absolute deadlines keep sleep overshoot from accumulating, and the scheduler
                // time advances exactly 1 per tick.
                std::this_thread::sleep_until(next);
                now += 1;
                scheduler_settime(rig.sched, now);
                const long before = kivo::bench::alloc_count_thread();
                auto t0 = clock::now();
                param_hub_tick(rig.hub);
                const double ns = std::chrono::duration<double, std::nano>(clock::now() - t0).count();
                tick_allocs += kivo::bench::alloc_count_thread() - before;
                tick_total += ns;
                tick_worst = std::max(tick_worst, ns);
            }
        });
        host.join();
        // Read after join: the ramps count as still running only if all n parameters remain in the
        // touched set.
        still_ramping = rig.hub->touched_current && rig.hub->touched_current->count == n;
        // Manual time covers only this round's tick time, excluding the sleeps and the set calls.
        state.SetIterationTime((tick_total - before_round) * 1e-9);
    }
    // Averages over ticks × iterations, which is 3,000 ticks for 1,000 ticks and 3 iterations.
    const double per_tick = tick_total / static_cast<double>(ticks * state.iterations());
    state.counters["ns_per_param_tick"] = per_tick / static_cast<double>(n);
    state.counters["worst_ns_per_param_tick"] = tick_worst / static_cast<double>(n);
    state.counters["ns_per_setautomationvalue"] = set_total / static_cast<double>(n * state.iterations());
    state.counters["tick_allocs"] = static_cast<double>(tick_allocs);
    state.counters["set_allocs"] = static_cast<double>(set_allocs);
    if (!still_ramping) state.SkipWithError("the ramps ended early");
    else if (tick_allocs || set_allocs) state.SkipWithError("the automation path allocated");
    else if (per_tick / static_cast<double>(n) > 1000.0) state.SkipWithError("a tick took over 1 us per parameter");
}

// Three iterations of 1,000 one-millisecond ticks take about 3 s of wall time.
BENCHMARK(BM_HostRampTicks)->Args({1000, 1000})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
