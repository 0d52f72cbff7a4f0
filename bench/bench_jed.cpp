// The text window: a text file of code (the argument: its size in MB)
// opened as the Open as Text command opens it, from the file to a window
// whose editor has painted its first screen (1 MB: target 200 ms; 50 MB:
// that a very large file still opens). Needs an X display.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "view_bench.h"
#include "windows/jed_internal.h"
#include "windows/windows_init.h"

namespace {

void JedOpen(benchmark::State &state) {
    const long bytes = static_cast<long>(state.range(0)) << 20;
    if (!kivo::bench::view_bench_ready(state)) return;
    const auto dir = std::filesystem::temp_directory_path() / ("kivo_jed_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream out(dir / "big.js", std::ios::binary);
        std::string line;
        for (int i = 0; out.tellp() < bytes; ++i) {
            line = "function f" + std::to_string(i) + "(a, b) { return a * " + std::to_string(i) + " + b; } // note\n";
            out << line;
        }
    }
    short folder = 0;
    char leaf[KIVO_PATH_MAX] = "";
    if (path_frompathname(dir.string().c_str(), &folder, leaf) != 0) {
        state.SkipWithError("no folder");
        return;
    }
    for (auto _ : state) {
        if (jed_openfile_window("big.js", folder) != 0) {
            state.SkipWithError("the file did not open");
            break;
        }
        // The window that just opened is the active one: its first screen
        // is painted before the time stops.
        if (juce::Component *shown = juce::TopLevelWindow::getActiveTopLevelWindow())
            if (auto *peer = shown->getPeer()) peer->performAnyPendingRepaintsNow();
        state.PauseTiming();
        long n = 0;
        t_symbol **names = nullptr;
        object_register_getnames(gensym("nobox"), &n, &names);
        for (long i = 0; i < n; ++i)
            if (auto *o = static_cast<t_object *>(object_findregistered(gensym("nobox"), names[i])))
                if (object_classname(o) == gensym("jed")) object_free(o);
        if (names) sysmem_freeptr(names);
        kivo::app::mainpump_run_for(1);
        state.ResumeTiming();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace

BENCHMARK(JedOpen)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(JedOpen)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);
