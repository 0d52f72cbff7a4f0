// The table a data view shows in a view: a frame of 50 rows x 6 text
// columns painted after each scroll step through 10^5 rows, with the texts
// asked of a client as a real one answers them, and a label cell dragged as
// a number (both need an X display).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "patcherview/dataviewcomponent.h"
#include "windows/celleditors.h"
// After the table: Xlib names macros after words the table uses.
#include "bench/view_bench.h"

namespace {

constexpr long kDvcRows = 100000;

struct DvcClient {
    t_object ob;
};

// Row ids are integers carried in the pointer. The text is the column name and the id, so column
// c2 of id 1001 reads "c2 1001".
void dvc_getcelltext(DvcClient *, t_symbol *col, void *row, char *text, long size) {
    std::snprintf(text, static_cast<size_t>(size), "%s %ld", col->name, static_cast<long>(reinterpret_cast<intptr_t>(row)));
}

// The class is registered once, on first use, through a static initialised by a lambda.
t_class *dvc_client_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvb_dvcclient", nullptr, nullptr, sizeof(DvcClient), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(dvc_getcelltext)), "getcelltext",
                        AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void BM_DataViewScrollAndPaint(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    t_jdataview *dv = jdataview_new();
    auto *client = static_cast<t_object *>(object_alloc(dvc_client_class()));
    jdataview_setclient(dv, client);
    // Six columns, "c0" to "c5", each 100 wide, for 600 in all inside the view's 620.
    for (int i = 0; i < 6; ++i) jcolumn_setwidth(jdataview_addcolumn(dv, gensym(("c" + std::to_string(i)).c_str()), nullptr), 100);
    std::vector<void *> ids(kDvcRows);
    // Ids run from 1 to 100000, so no row's id is a null pointer.
    for (long i = 0; i < kDvcRows; ++i) ids[i] = reinterpret_cast<void *>(i + 1);
    jdataview_addrows(dv, kDvcRows, ids.data());
    {
        DataViewComponent view(dv);
        view.patchervis(nullptr);
        kivo::ui::jdataview_attachview(dv, &view);
        const int rowHeight = static_cast<int>(view.rowHeight);
        // The height holds a 22-pixel strip plus exactly 50 rows of the view's own row height.
        view.setBounds(0, 0, 620, 22 + 50 * rowHeight);
        view.setVisible(true);
        view.updateContent();
        // An off-screen software image the size of the view, reused by every iteration, so each
        // paint is measured without any window drawing.
        juce::Image image(juce::Image::ARGB, view.getWidth(), view.getHeight(), true, juce::SoftwareImageType());
        long top = 1000;
        for (auto _ : state) {
            // The top row starts at 1000 and moves 7 rows per step. Once top + 7 would reach
            // 99950, it wraps to 0, so a 50-row frame never passes the last row.
            top = top + 7 >= kDvcRows - 50 ? 0 : top + 7;
            view.listBox->getViewport()->setViewPosition(0, static_cast<int>(top) * rowHeight);
            juce::Graphics g(image);
            view.paintEntireComponent(g, true);
        }
        kivo::ui::jdataview_detachview(dv, &view);
    }
    object_free(dv);
    object_free(client);
}
BENCHMARK(BM_DataViewScrollAndPaint)->Unit(benchmark::kMillisecond);

} // namespace

// ---- a label cell dragged as a number: one drag event sent to the client,
// which stores the value and asks for the cell to be redrawn, the cell read
// back and the editor painted

namespace {

// dv lets setvalue ask for a redraw of the cell it changed; value is the single number the one
// cell shows and edits.
struct DragClient {
    t_object ob;
    t_jdataview *dv;
    double value;
};

t_class *s_drag_client_class = nullptr;

// Declares every cell a label that can be dragged as a float.
void drag_rowcomp(DragClient *, t_symbol *, void *, long *kind, long *flags, t_symbol **) {
    *kind = kDataTableLabel;
    *flags = kLabelFloatDrag;
}
void drag_getcellvalue(DragClient *x, t_symbol *, void *, long *count, t_atom *values) {
    atom_setfloat(values, x->value);
    *count = 1;
}
// Three decimals, so the starting 12.345 reads "12.345".
void drag_getcelltext(DragClient *x, t_symbol *, void *, char *text, long size) {
    std::snprintf(text, static_cast<size_t>(size), "%.3f", x->value);
}
// An empty argument list keeps the old value but still asks for a redraw. That redraw request is
// how each drag reaches the view.
void drag_setvalue(DragClient *x, t_symbol *col, void *row, long argc, t_atom *argv) {
    if (argc > 0) x->value = atom_getfloat(argv);
    jdataview_redrawcell(x->dv, col, row);
}
void drag_nothing(DragClient *, t_symbol *, void *) {}

template <typename F>
method drag_as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Registered on the first call; later calls return the stored class.
t_class *drag_client_class() {
    if (!s_drag_client_class) {
        t_class *k = class_new("kvb_dragclient", nullptr, nullptr, sizeof(DragClient), nullptr, 0);
        class_addmethod(k, drag_as_method(drag_rowcomp), "rowcomp", AT_CANT, 0);
        class_addmethod(k, drag_as_method(drag_getcellvalue), "getcellvalue", AT_CANT, 0);
        class_addmethod(k, drag_as_method(drag_getcelltext), "getcelltext", AT_CANT, 0);
        class_addmethod(k, drag_as_method(drag_setvalue), "setvalue", AT_CANT, 0);
        class_addmethod(k, drag_as_method(drag_nothing), "begin", AT_CANT, 0);
        class_addmethod(k, drag_as_method(drag_nothing), "end", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        s_drag_client_class = k;
    }
    return s_drag_client_class;
}

void BM_LabelCellDragEvent(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    // Set before the component is built, so its cells are made through celleditor_make.
    DataViewComponent::setCellEditorMaker(celleditor_make);
    t_jdataview *dv = jdataview_new();
    auto *client = static_cast<DragClient *>(object_alloc(drag_client_class()));
    client->dv = dv;
    client->value = 12.345;
    jdataview_setclient(dv, &client->ob);
    t_jcolumn *col = jdataview_addcolumn(dv, gensym("value"), nullptr);
    jcolumn_setwidth(col, 120);
    jcolumn_setrowcomponentmsg(col, gensym("rowcomp"));
    jcolumn_setvaluemsg(col, gensym("setvalue"), gensym("begin"), gensym("end"));
    // A static int, so its address stays a valid id for the row for the whole run.
    static int row = 0;
    jdataview_addrow(dv, &row);
    {
        DataViewComponent view(dv);
        view.patchervis(nullptr);
        kivo::ui::jdataview_attachview(dv, &view);
        view.setBounds(0, 0, 200, 100);
        view.setVisible(true);
        view.updateContent();
        auto *cell = dynamic_cast<LabelCustomComponent *>(
            view.listBox->getSectionCellComponent(jdataview_getnthsection(dv, 0), jcolumn_getid(col), 0));
        // The dynamic_cast yields null if the cell's component is not a LabelCustomComponent; the
        // benchmark then reports an error instead of dragging.
        if (!cell) {
            state.SkipWithError("no label editor in the cell");
        } else {
            BoxyLabel &label = *cell->label;
            juce::Image image(juce::Image::ARGB, cell->getWidth(), cell->getHeight(), true, juce::SoftwareImageType());
            // Builds a left-button event at (5, 5 + dy) whose press point stays at (5, 5), so dy
            // is the drag distance.
            auto event = [&](float dy) {
                return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f + dy},
                                        juce::ModifierKeys::leftButtonModifier, 1.0f, 0, 0, 0, 0, &label, &label,
                                        juce::Time::getCurrentTime(), {5.0f, 5.0f}, juce::Time::getCurrentTime(), 1,
                                        false);
            };
            // The press happens once, outside the timed loop, so every timed event is a drag from
            // that point.
            label.mouseDown(event(0));
            float dy = 0;
            for (auto _ : state) {
                // dy climbs from 1 to 201 and then resets to 0.
                dy = dy > 200 ? 0 : dy + 1; // up and down by turns
                // Odd iteration counts negate dy, so the pointer swings above and below the press
                // point on alternate events.
                label.mouseDrag(event(state.iterations() & 1 ? -dy : dy));
                // The cell component is looked up again after each drag instead of reusing cell,
                // and painting is skipped when none is found.
                auto *now = dynamic_cast<LabelCustomComponent *>(
                    view.listBox->getSectionCellComponent(jdataview_getnthsection(dv, 0), jcolumn_getid(col), 0));
                juce::Graphics g(image);
                if (now) now->paintEntireComponent(g, true);
            }
            // Releases the button so the drag ends before the view is detached.
            label.mouseUp(event(0));
        }
        kivo::ui::jdataview_detachview(dv, &view);
    }
    object_free(dv);
    object_free(client);
}
BENCHMARK(BM_LabelCellDragEvent)->Unit(benchmark::kMicrosecond);

} // namespace
