// Lessons: a harvest of 200 lesson files in 20 folders (target 300 ms),
// and the lesson browser's refresh over them while it shows in a window's
// drawer with its list (target 20 ms). The refresh needs an X display (run
// it under xvfb-run); without one it reports an error and measures nothing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/mainthread_internal.h"
#include "docs/lessons.h"
#include "kivo/kivo.h"
#include "kivo/path.h"
#include "patcher/patcher_saving.h"
#include "view_bench.h"

namespace {

namespace fs = std::filesystem;

// 20 folders of 10 lessons each, of the three levels and four topics.
struct LessonFolders {
    fs::path root;
    short path = 0;
    // Writes the 200 files, lesson n in folder n / 10. For n = 14 the fields come out as level
    // "advanced" (14 % 3 = 2), topic2, estimated_time 19, and sequence -1 because 14 is a multiple
    // of 7.
    LessonFolders() {
        root = fs::temp_directory_path() / ("kivo-bench-lessons-" + std::to_string(::getpid()));
        static const char *const levels[] = {"intro", "intermediate", "advanced"};
        for (int f = 0; f < 20; ++f) {
            const fs::path dir = root / ("folder" + std::to_string(f));
            fs::create_directories(dir);
            for (int i = 0; i < 10; ++i) {
                const int n = f * 10 + i;
                std::ofstream(dir / ("lesson" + std::to_string(n) + ".kivolesson"))
                    << R"({"metadata":{"title":"Lesson )" << n << R"(","description":"What lesson )" << n
                    << R"( teaches","estimated_time":)" << 5 + n % 20 << R"(,"level":")" << levels[n % 3]
                    << R"(","sequence":)" << (n % 7 == 0 ? -1 : n) << R"(,"topics":["topic)" << n % 4
                    << R"("],"id":"bench.lesson)" << n << R"("},"files":{"start_patcher":"s.kivopat"},)"
                    << R"("steps":[{"start":0,"comment":"one"},{"start":"0:30:00","comment":"two"}]})";
            }
        }
        // path_frompathname is given a file inside root, so `path` receives root's path id; the
        // empty file x exists only to be that file, and `name` is not used afterwards.
        std::ofstream(root / "x") << "";
        char name[KIVO_PATH_MAX];
        path_frompathname((root / "x").string().c_str(), &path, name);
    }
    // Removes every generated folder and file, x included.
    ~LessonFolders() { fs::remove_all(root); }
    void harvest() const {
        lessonbrowser_harvestnow();
        lesson_checkfolder(path);
    }
};

void BM_LessonHarvest200(benchmark::State &state) {
    LessonFolders folders;
    for (auto _ : state) folders.harvest();
    // Read once after timing, from the last harvest of the loop.
    state.counters["lessons"] = static_cast<double>(lessonbrowser_lessoncount());
    lessonbrowser_harvestnow();
}
BENCHMARK(BM_LessonHarvest200)->Unit(benchmark::kMillisecond);

void BM_LessonBrowserRefresh200(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    LessonFolders folders;
    folders.harvest();
    // Every lookup below can fail, and each failure skips the benchmark instead of measuring
    // nothing.
    t_object *p = jpatcher_newdefault();
    t_object *view = p ? jpatcher_get_firstview(p) : nullptr;
    if (!view) {
        state.SkipWithError("no patcher window");
        return;
    }
    t_atom rv;
    object_method_typed(view, gensym("lessonbrowser"), 0, nullptr, &rv);
    kivo::app::mainpump_run_for(100);
    t_object *controller = object_attr_getobj(view, gensym("drawercontroller"));
    // The browser is reached through the drawer controller's active view, so it is the instance
    // actually showing in this window.
    t_object *browser = controller ? lessonbrowser_forview(object_attr_getobj(controller, gensym("activeview"))) : nullptr;
    if (!browser) {
        state.SkipWithError("no lesson browser in the drawer");
        // The patcher is freed here too, so a skipped run leaves no window open.
        object_free(p);
        return;
    }
    // Only the refresh is timed; opening the window and the drawer happen once, before the loop.
    for (auto _ : state) object_method(browser, gensym("refresh"));
    state.counters["lessons"] = static_cast<double>(lessonbrowser_filteredcount(browser));
    object_free(p);
    kivo::app::mainpump_run_for(50);
    lessonbrowser_harvestnow();
}
BENCHMARK(BM_LessonBrowserRefresh200)->Unit(benchmark::kMillisecond);

} // namespace
