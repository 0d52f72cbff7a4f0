// The Kivo Console window shown on screen: 10,000 posts from 4 threads
// until every row is in the window's data view, with the longest turn of
// the main loop meanwhile; and the only-errors toggle over 10,000 rows.
// Needs an X display (run it under xvfb-run); without one it reports an
// error and measures nothing.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "app/mainthread_internal.h"
#include "console/console_internal.h"
#include "kivo/jdataview.h"
#include "kivo/kivo.h"
#include "kivo/sched.h"
#include "patcherwindow/kivowindow.h"
#include "view_bench.h"

namespace {

using kivo::bench::view_bench_ready;

// One turn of the main loop as the application's would go: events, then
// the scheduler's due clocks and qelems.
void console_turn(double ms) {
    kivo::app::mainpump_run_for(ms);
    double now = systimer_gettime();
    sched_takepoll(1, &now);
    kivo::app::mainpump_service();
}

// The console as a run with a display has it: rows into the window.
t_object *console_window() {
    if (!jkivowindow_windowview()) {
        kivo::console::jkivowindow_free();
        kivo::console::jkivowindow_new(jkivowindow_viewer_new());
        jkivowindow_show();
    }
    for (int i = 0; i < 20; ++i) console_turn(5);
    return jkivowindow_windowview();
}

void clear_console(t_object *view) {
    t_object *console = jkivowindow_getinstance();
    object_attr_setobj(console, gensym("activeview"), view);
    t_atom rv;
    object_method_typed(console, gensym("kivoclearall"), 0, nullptr, &rv);
    object_attr_setobj(console, gensym("activeview"), nullptr);
}

void BM_ConsoleTenThousandPostsFromFourThreads(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    t_object *view = console_window();
    if (!view) {
        state.SkipWithError("no console window");
        return;
    }
    constexpr int kThreads = 4, kEach = 2500;
    double worstLatency = 0, worstTurn = 0;
    long longTurns = 0;
    for (auto _ : state) {
        clear_console(view);
        for (int i = 0; i < 5; ++i) console_turn(2);
        const long before = jkivowindow_rowcount();
        std::atomic<int> finished{0};
        std::vector<std::thread> posters;
        for (int t = 0; t < kThreads; ++t)
            posters.emplace_back([t, &finished] {
                for (int i = 0; i < kEach; ++i) post("thread %d line %d", t, i);
                finished.fetch_add(1);
            });
        // The main loop turns while the threads post, as it would.
        double lastTurn = 0, lastPost = 0;
        for (;;) {
            const double t0 = systimer_gettime();
            console_turn(1);
            const double took = systimer_gettime() - t0 - 1;
            lastTurn = std::max(lastTurn, took);
            if (took > 16) ++longTurns;
            if (lastPost == 0 && finished.load() == kThreads) lastPost = systimer_gettime();
            if (lastPost > 0 && jkivowindow_rowcount() - before >= kThreads * kEach) break;
            if (lastPost > 0 && systimer_gettime() - lastPost > 5000) {
                state.SkipWithError("rows missing after 5 s");
                break;
            }
        }
        for (auto &p : posters) p.join();
        // Painted: one more turn hands the last batch to the screen.
        console_turn(0);
        const double latency = systimer_gettime() - lastPost;
        worstLatency = std::max(worstLatency, latency);
        worstTurn = std::max(worstTurn, lastTurn);
        state.SetIterationTime(latency / 1000.0);
    }
    state.counters["rows_after_last_post_ms"] = worstLatency;
    state.counters["longest_main_turn_ms"] = worstTurn;
    state.counters["turns_over_16ms"] = static_cast<double>(longTurns);
    clear_console(view);
}
BENCHMARK(BM_ConsoleTenThousandPostsFromFourThreads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ConsoleOnlyErrorsToggle(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    t_object *view = console_window();
    if (!view) {
        state.SkipWithError("no console window");
        return;
    }
    clear_console(view);
    for (int i = 0; i < 10000; ++i)
        kivoviewer_addrow(nullptr, nullptr, gensym("print"), "a line of the console", i % 10 == 0 ? 1 : 0);
    kivoviewer_flushrows(nullptr, 1);
    console_turn(5);
    t_object *console = jkivowindow_getinstance();
    for (auto _ : state) {
        object_attr_setobj(console, gensym("activeview"), view);
        t_atom rv;
        object_method_typed(console, gensym("showonlyerrors"), 0, nullptr, &rv);
        object_attr_setobj(console, gensym("activeview"), nullptr);
        // Until the view has taken the change and painted.
        console_turn(0);
    }
    clear_console(view);
}
BENCHMARK(BM_ConsoleOnlyErrorsToggle)->Unit(benchmark::kMillisecond);

} // namespace
