// Window objects: closing 500 clean windows at once (the quit sequence's
// close-all). Each close walks every window for dirty dependants, so the
// work grows with the square of the count. Needs an X display (run it
// under xvfb-run); without one it reports an error and measures nothing.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <vector>

#include "app/mainthread_internal.h"
#include "kivo/jwind.h"
#include "kivo/kivo.h"

namespace {

struct Owner {
    t_object ob;
    t_jwind *w;
    long dirty;
};

void owner_close(Owner *o) {
    if (t_jwind *w = o->w) {
        o->w = nullptr;
        object_free(w);
    }
}

t_class *owner_class() {
    static t_class *c = [] {
        t_class *k = class_new("benchwindow_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addattr(k, attr_offset_new("dirty", gensym("long"), 0, nullptr, nullptr, offsetof(Owner, dirty)));
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(owner_close)), "close", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

void BM_CloseAllCleanWindows(benchmark::State &state) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no X display");
        return;
    }
    XSetErrorHandler(ignore_x_error);
    const int n = static_cast<int>(state.range(0));
    std::vector<Owner *> owners(static_cast<size_t>(n));
    for (auto _ : state) {
        state.PauseTiming();
        for (auto &o : owners) {
            o = static_cast<Owner *>(object_alloc(owner_class()));
            o->dirty = 0;
            t_atom a;
            atom_setobj(&a, o);
            o->w = static_cast<t_jwind *>(object_new_typed(gensym("nobox"), gensym("jwind"), 1, &a));
            object_method(o->w, gensym("vis"));
        }
        kivo::app::mainpump_run_for(50);
        state.ResumeTiming();
        benchmark::DoNotOptimize(jwind_closeall());
        state.PauseTiming();
        for (auto *o : owners) {
            if (o->w) object_free(o->w);
            object_free(o);
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CloseAllCleanWindows)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
