// The data view model over 10^5 rows: its row store's appends and lookups,
// a textual sort, a type-ahead search once the cache is built, and redraw
// requests from eight threads (counted per main-loop pass).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "ui/jdataview_internal.h"

namespace {

// Every fixture and loop in this file is sized from this count; a change here also changes the ids
// the index-map benchmarks use and the modulus in the lookup stride.
constexpr long kRows = 100000;

// Casts any function, including a captureless lambda turned into a pointer with unary plus,
// through void(*)() into the kernel's method type, so handlers with different signatures can be
// registered as AT_CANT methods.
template <typename F>
method dv_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

struct BenchRow {
    std::string text;
};

struct BenchClient {
    t_object ob;
};

t_class *bench_client_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvb_dvclient", nullptr, nullptr, sizeof(BenchClient), nullptr, 0);
        // The row pointer is the BenchRow itself, so the text comes straight from it; snprintf
        // cuts it to size and terminates it whenever size is above zero.
        class_addmethod(k, dv_method(+[](BenchClient *, t_symbol *, void *row, char *text, long size) {
                            std::snprintf(text, size, "%s", static_cast<BenchRow *>(row)->text.c_str());
                        }),
                        "getcelltext", AT_CANT, 0);
        class_addmethod(k, dv_method(+[](BenchClient *, t_symbol *, void *) {}), "selected", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

std::vector<BenchRow> &bench_rows() {
    // Built once per process. Row i reads "Item " plus (i * 7919) % kRows; 7919 shares no factor
    // with 100000, so each number appears exactly once, in scrambled order: row 1 reads "Item
    // 7919" and row 13 reads "Item 2947".
    static std::vector<BenchRow> rows = [] {
        std::vector<BenchRow> r(kRows);
        for (long i = 0; i < kRows; ++i) r[i].text = "Item " + std::to_string((i * 7919) % kRows);
        return r;
    }();
    return rows;
}

// It counts only "cellschanged" notifications, ignores all others and reports no patcher view.
class CountingView : public kivo::ui::DataViewPeer {
public:
    void handleNotification(t_jdataview *, t_symbol *msg, void *) override {
        if (msg == gensym("cellschanged")) ++cellschanged;
    }
    t_object *patcherView() const override { return nullptr; }
    long cellschanged = 0;
};

// The fixture's one "name" column is over all kRows rows, and their ids are the addresses of the
// static BenchRow entries, which outlive every fixture.
struct BenchDataView {
    BenchDataView() {
        dv = jdataview_new();
        client = static_cast<BenchClient *>(object_alloc(bench_client_class()));
        jdataview_setclient(dv, &client->ob);
        col = jdataview_addcolumn(dv, gensym("name"), nullptr);
        std::vector<void *> ids;
        for (auto &r : bench_rows()) ids.push_back(&r);
        jdataview_addrows(dv, kRows, ids.data());
    }
    ~BenchDataView() {
        object_free(dv);
        object_free(client);
    }
    t_jdataview *dv;
    BenchClient *client;
    t_jcolumn *col;
};

// Only the appends are timed; freeing is paused, so each figure is a 100k-entry map built from
// empty.
void BM_IndexMapAppend100k(benchmark::State &state) {
    // Only the addresses of these longs are used, as distinct row ids.
    std::vector<long> ids(kRows);
    for (auto _ : state) {
        t_indexmap *m = indexmap_new();
        for (long i = 0; i < kRows; ++i) indexmap_append(m, &ids[i]);
        state.PauseTiming();
        indexmap_free(m);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IndexMapAppend100k)->Unit(benchmark::kMillisecond);

void BM_IndexMapLookup(benchmark::State &state) {
    std::vector<long> ids(kRows);
    t_indexmap *m = indexmap_new();
    for (long i = 0; i < kRows; ++i) indexmap_append(m, &ids[i]);
    long i = 0, sum = 0;
    for (auto _ : state) {
        // Steps 7919 positions at a time, so successive lookups jump across the map: 7919, 15838,
        // 23757, and so on.
        i = (i + 7919) % kRows;
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(indexmap_datafromindex(m, i));
        } else {
            long at = 0;
            indexmap_indexfromdata(m, &ids[i], &at);
            sum += at;
        }
    }
    benchmark::DoNotOptimize(sum);
    indexmap_free(m);
}
// 0: position -> row id; 1: row id -> position.
BENCHMARK(BM_IndexMapLookup)->Arg(0)->Arg(1);

void BM_DataViewSortText100k(benchmark::State &state) {
    BenchDataView b;
    long forward = 0;
    // The last argument flips between 1 and 0 on every pass, starting at 1, so consecutive sorts
    // ask for opposite directions.
    for (auto _ : state) jdataview_sort(b.dv, gensym("name"), forward ^= 1);
}
BENCHMARK(BM_DataViewSortText100k)->Unit(benchmark::kMillisecond);

void BM_DataViewTypeAhead100k(benchmark::State &state) {
    BenchDataView b;
    jdataview_setsearchcolumn(b.dv, b.col);
    jdataview_keynavigate(b.dv, "I");  // builds the cache
    const char *typed[] = {"ITEM 4", "ITEM 99", "ITEM 5123", "ITEM 0", "ITEM 77777"};
    long k = 0;
    // Cycles through the five prefixes, so consecutive searches never repeat the same text.
    for (auto _ : state) jdataview_keynavigate(b.dv, typed[k++ % 5]);
}
BENCHMARK(BM_DataViewTypeAhead100k)->Unit(benchmark::kMicrosecond);

// 8 threads x 10^5 redraws of named cells; the counter is the most
// "cellschanged" any one main-loop pass broadcast.
void BM_DataViewRedrawFromThreads(benchmark::State &state) {
    BenchDataView b;
    CountingView view;
    kivo::ui::jdataview_attachview(b.dv, &view);
    long most = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (long i = 0; i < kRows; ++i)
                    jdataview_redrawcell(b.dv, gensym("name"), &bench_rows()[(i + t) % kRows]);
            });
        std::thread pump_watch;
        for (auto &th : threads) th.join();
        // Pumping begins only after every thread has joined. The count is reset before each pass,
        // so most keeps the largest number broadcast in a single pass rather than a total.
        for (int pass = 0; pass < 4; ++pass) {
            view.cellschanged = 0;
            kivo::app::mainpump_service();
            most = std::max(most, view.cellschanged);
        }
    }
    state.counters["most_cellschanged_per_pass"] = static_cast<double>(most);
    // The view is destroyed before b, so it is detached here to leave the data view no pointer to
    // it.
    kivo::ui::jdataview_detachview(b.dv, &view);
}
BENCHMARK(BM_DataViewRedrawFromThreads)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

