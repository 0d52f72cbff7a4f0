// The inspector's lists on 500 selected boxes of mixed classes: the list,
// its common attributes, one row per attribute with its cell kind, and the
// rows sorted (what the inspector does before it shows a view); and one
// colour set on all 500 as one undoable edit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "editing/attreditor.h"
#include "editing/inspector.h"
#include "editing/inspector_window.h"
#include "editing/objectlist.h"
#include "kivo/hashtab.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"
#include "view_bench.h"

namespace {

// Boxes of three box classes, holding objects of several classes.
std::string mixed_patcher_text(int nboxes) {
    // Box i takes kinds[i % 4], so 500 boxes give 125 each of "t b b", "+ 1", a message and a
    // comment.
    static const char *kinds[] = {
        R"("kivoclass":"newobj","text":"t b b")", R"("kivoclass":"newobj","text":"+ 1")",
        R"("kivoclass":"message","text":"hello")", R"("kivoclass":"comment","text":"note")"};
    std::ostringstream o;
    o << "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,1600,1000],\"boxes\":[";
    for (int i = 0; i < nboxes; i++)
        o << (i ? "," : "") << "{\"box\":{\"id\":\"obj-" << i << "\"," << kinds[i % 4] << ",\"patching_rect\":["
          << 8 + (i % 25) * 64 << "," << 4 + (i / 25) * 25 << ",58,20]}}";
    o << "],\"lines\":[]}}";
    return o.str();
}

// Follows the patcher's first-object and next-object links until null, keeping the patcher's own
// order.
std::vector<t_object *> boxes_of(t_object *p) {
    std::vector<t_object *> out;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) out.push_back(b);
    return out;
}

void BM_InspectorRows500MixedBoxes(benchmark::State &state) {
    t_object *p = kivo::bench::load_patcher_text(mixed_patcher_text(500));
    std::vector<t_object *> boxes = boxes_of(p);
    long rows = 0;
    for (auto _ : state) {
        // Everything is rebuilt each iteration: the list, the common attribute names, one editor
        // per name with its component and category queried, and then the sort.
        t_objectlist *list = objectlist_new(static_cast<long>(boxes.size()), boxes.data());
        long n = 0;
        t_symbol **names = nullptr;
        // n and names start as 0 and nullptr, so a call that fills nothing skips the loop and the
        // free.
        objectlist_getcommonboxattributes(list, &n, &names);
        t_hashtab *editors = hashtab_new(0);
        std::vector<t_attreditor *> eds;
        for (long i = 0; i < n; ++i) {
            t_attreditor *row = attreditor_new(nullptr, editors, list, names[i], 1, 0);
            long options = 0;
            attreditor_rowcomponent(row, &options);
            attreditor_category(row);
            eds.push_back(row);
        }
        // std::sort needs a bool "a before b", so attreditor_sort's non-zero result is taken as
        // true.
        std::sort(eds.begin(), eds.end(), [](t_attreditor *a, t_attreditor *b) { return attreditor_sort(a, b) != 0; });
        // Only the last iteration's row count is kept; it is reported as the "rows" counter.
        rows = static_cast<long>(eds.size());
        if (names) sysmem_freeptr(names);
        object_free(editors);
        object_free(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
    object_free(p);
}
BENCHMARK(BM_InspectorRows500MixedBoxes)->Unit(benchmark::kMillisecond);

void BM_ColourEdit500Boxes(benchmark::State &state) {
    t_object *p = kivo::bench::load_patcher_text(mixed_patcher_text(500));
    std::vector<t_object *> boxes = boxes_of(p);
    auto *ctl = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    // The list is built once, so only the attribute set is timed.
    t_objectlist *list = objectlist_new(static_cast<long>(boxes.size()), boxes.data());
    double shade = 0;
    for (auto _ : state) {
        t_atom rgba[4];
        // The shade steps by 0.01 and returns to 0 once it passes 0.9, so consecutive iterations
        // set different colours.
        shade = shade > 0.9 ? 0 : shade + 0.01;
        atom_setfloat(rgba, shade);
        atom_setfloat(rgba + 1, 0.5);
        atom_setfloat(rgba + 2, 0.5);
        atom_setfloat(rgba + 3, 1);
        // One call sets bgcolor on all 500 boxes, passing the patcher's controller.
        objectlist_setattr(list, gensym("bgcolor"), ctl, 4, rgba);
    }
    object_free(list);
    object_free(p);
}
BENCHMARK(BM_ColourEdit500Boxes)->Unit(benchmark::kMillisecond);

// The whole inspector box for 500 selected boxes: handles in, rows, the
// data view and the Basic view shown.
void BM_InspectorReady500MixedBoxes(benchmark::State &state) {
    t_object *p = kivo::bench::load_patcher_text(mixed_patcher_text(500));
    std::vector<t_object *> boxes = boxes_of(p);
    jinspector_initclass();
    // Builds one long atom per box from objectlist_handle_of. This happens once, outside the timed
    // loop.
    t_atom *handles = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(boxes.size() * sizeof(t_atom))));
    for (size_t i = 0; i < boxes.size(); ++i) atom_setlong(handles + i, objectlist_handle_of(boxes[i]));
    long rows = 0;
    for (auto _ : state) {
        t_dictionary *d = dictionary_new();
        dictionary_appendatoms(d, gensym("inspectees"), static_cast<long>(boxes.size()), handles);
        dictionary_appendlong(d, gensym("boxtarget"), 1);
        // The patcher is stored with NOFREE and chucked before the dictionary is freed, so freeing
        // the dictionary leaves the patcher alive.
        dictionary_appendobject_flags(d, gensym("#P"), p, DICTIONARY_ENTRY_FLAG_NOFREE);
        t_atom a;
        atom_setobj(&a, d);
        auto *x = static_cast<t_jinspector *>(object_new_typed(gensym("box"), gensym("inspector"), 1, &a));
        dictionary_chuckentry(d, gensym("#P"));
        object_free(d);
        if (!x) {
            state.SkipWithError("no inspector");
            // Breaking after the skip stops further iterations once construction has failed.
            break;
        }
        jinspector_selectview(x, JINSPECTOR_VIEW_BASIC);
        rows = jdataview_getnumrows(x->dv);
        // Freeing the inspector is excluded from the timing.
        state.PauseTiming();
        object_free(x);
        state.ResumeTiming();
    }
    state.counters["basic_rows"] = static_cast<double>(rows);
    sysmem_freeptr(handles);
    object_free(p);
}
BENCHMARK(BM_InspectorReady500MixedBoxes)->Unit(benchmark::kMillisecond);

// The Inspector window's controller given 500 selected boxes: the old
// inspector, tab row and line freed, new ones made in its window patcher,
// the first tab chosen (Basic rows shown) and the layout run. The window
// is not shown.
void BM_InspectorWindowSetup500MixedBoxes(benchmark::State &state) {
    t_object *p = kivo::bench::load_patcher_text(mixed_patcher_text(500));
    std::vector<t_object *> boxes = boxes_of(p);
    jinspector_initclass();
    // sel holds all 500 boxes as object atoms, and one holds only the first box.
    std::vector<t_atom> sel(boxes.size()), one(1);
    for (size_t i = 0; i < boxes.size(); ++i) atom_setobj(&sel[i], boxes[i]);
    atom_setobj(&one[0], boxes[0]);
    long rows = 0;
    for (auto _ : state) {
        t_object *c = inspectorcontroller_setup(nullptr, static_cast<long>(sel.size()), sel.data(), 0);
        t_jinspector *x = inspectorcontroller_inspector(c);
        if (!x) {
            state.SkipWithError("no inspector");
            break;
        }
        rows = jdataview_getnumrows(x->dv);
        state.PauseTiming();
        // Resets the controller to a one-box selection outside the timing. Each timed setup
        // therefore replaces a small inspector with the 500-box one.
        inspectorcontroller_setup(nullptr, 1, one.data(), 0);
        state.ResumeTiming();
    }
    state.counters["shown_rows"] = static_cast<double>(rows);
    // Frees the controller's window patcher after the loop, if there is one.
    if (t_object *w = inspectorcontroller_patcher(inspectorcontroller_global())) object_free(w);
    object_free(p);
}
BENCHMARK(BM_InspectorWindowSetup500MixedBoxes)->Unit(benchmark::kMillisecond);

} // namespace
