// The editing model: one drag step of 1,000 boxes moved by "setboxrect"
// inside one transaction with a view showing them (the transaction ends
// with exactly one undo and one do rectangle per box), the edit-log write
// after 5,000 edits since the save (it rewrites the whole history), and
// undoing and redoing the deletion of 1,000 boxes with their cords (also
// at 500, 2,000, 5,000 and 10,000, to show the cost is linear). The drag needs an X
// display for its view (run under xvfb-run); without one it reports an
// error and measures nothing.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/mainthread_internal.h"
#include "files/loading_internal.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"
#include "patcher/patcher_model.h"
#include "editing/controller_internal.h"
#include "patcherview/patcherview_internal.h"
#include "patcherview/canvas_probe.h"
#include "view_bench.h"

namespace {


// Boxes in rows of 25, each connected to the next in its row.
std::string row_patcher_text(int nboxes) {
    std::ostringstream o;
    o << "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,1600,1000],\"boxes\":[";
    for (int i = 0; i < nboxes; i++)
        o << (i ? "," : "") << "{\"box\":{\"id\":\"obj-" << i << "\",\"kivoclass\":\"newobj\",\"text\":\"t b b\","
          << "\"patching_rect\":[" << 8 + (i % 25) * 64 << "," << 4 + (i / 25) * 25
          << ",58,20],\"numinlets\":1,\"numoutlets\":2}}";
    o << "],\"lines\":[";
    bool first = true;
    for (int i = 0; i + 1 < nboxes; i++) {
        if ((i + 1) % 25 == 0) continue;
        o << (first ? "" : ",") << "{\"patchline\":{\"source\":[\"obj-" << i << "\",0],\"destination\":[\"obj-"
          << i + 1 << "\",0]}}";
        first = false;
    }
    o << "]}}";
    return o.str();
}

using kivo::bench::load_patcher_text;

std::vector<t_atom> box_ids(t_object *p) {
    std::vector<t_atom> atoms;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        t_atom a;
        atom_setsym(&a, object_attr_getsym(b, gensym("id")));
        atoms.push_back(a);
    }
    return atoms;
}

void BM_DragStep1000Boxes(benchmark::State &state) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no X display");
        return;
    }
    XSetErrorHandler(kivo::bench::ignore_x_error);
    patcherview_initclass();
    t_object *p = load_patcher_text(row_patcher_text(1000));
    t_atom av[2];
    atom_setobj(av, p);
    atom_setsym(av + 1, gensym(""));
    auto *view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
    pvprobe_set_canvas_size(view, 1600, 1000);
    pvprobe_flush(view);
    t_jpatchercontroller *x = jpatcher_getcontroller(p);
    std::vector<t_atom> boxes = box_ids(p);
    std::vector<t_rect> start;
    for (t_atom &a : boxes) {
        t_rect r{};
        jbox_get_patching_rect(jpatcher_boxfromatom(p, &a), &r);
        start.push_back(r);
    }
    jpatchercontroller_begintransaction(x, "drag");
    double dx = 0;
    for (auto _ : state) {
        dx += 1;
        for (size_t i = 0; i < boxes.size(); ++i) {
            t_rect r = start[i];
            r.x += dx;
            jpatchercontroller_setboxrect(x, 1, &boxes[i], gensym("patching_rect"), &r);
        }
        pvprobe_flush(view);
    }
    const long recorded = static_cast<long>(linklist_getsize(x->transaction->do_invocations) +
                                            linklist_getsize(x->transaction->undo_invocations));
    jpatchercontroller_endtransaction(x);
    state.counters["invocations"] = static_cast<double>(recorded);
    object_free(view);
    object_free(p);
}
BENCHMARK(BM_DragStep1000Boxes)->Unit(benchmark::kMillisecond)->Iterations(100);

// 5,000 single-box moves since the save, then one write of the log.
void BM_LogWriteAfter5000Edits(benchmark::State &state) {
    t_object *p = load_patcher_text(row_patcher_text(100));
    t_jpatchercontroller *x = jpatcher_getcontroller(p);
    std::vector<t_atom> boxes = box_ids(p);
    for (int i = 0; i < 5000; ++i) {
        t_rect r{static_cast<double>(i % 500), static_cast<double>(i / 500), 58, 20};
        jpatchercontroller_setboxrect(x, 1, &boxes[static_cast<size_t>(i) % boxes.size()], gensym("patching_rect"),
                                      &r);
    }
    for (auto _ : state) undomanager_doupdatelogfile(x->undomanager);
    object_free(p); // deletes the log
}
BENCHMARK(BM_LogWriteAfter5000Edits)->Unit(benchmark::kMillisecond);

// Deleting n boxes (and their cords) as one step, then undo and redo.
void BM_UndoRedoDelete(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    t_object *p = load_patcher_text(row_patcher_text(n));
    t_jpatchercontroller *x = jpatcher_getcontroller(p);
    std::vector<t_atom> boxes = box_ids(p);
    jpatchercontroller_removeobjects(x, static_cast<long>(boxes.size()), boxes.data());
    for (auto _ : state) {
        jpatchercontroller_undo(x);
        jpatchercontroller_redo(x);
    }
    state.SetComplexityN(n);
    object_free(p);
}
BENCHMARK(BM_UndoRedoDelete)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace
