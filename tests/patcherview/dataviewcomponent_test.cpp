// Data views shown in patcher views: a box that holds a data view puts a
// table into every view of its patcher; the tables paint what the client
// answers, follow the model's notifications, and turn keys, hovering and
// header changes into the client's messages.
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kivo/jaccess.h"
#include "kivo/jdataview.h"
#include "kivo/jdrag.h"
#include "kivo/jgraphics.h"
#include "patcherview/datatablecomponent.h"
#include "patcherview/dataviewcomponent.h"
#include "pv_fixture.h"
#include "ui/ui_hooks.h"

// Xlib names an event type KeyPress.
#undef KeyPress

namespace {

using kivo::test::as_method;
using kivo::test::pv::patcher_json;

// ---- a box whose data view's client is the box itself

struct Row {
    std::string text;
};

// The jbox is the first member, so the object pointer from the patcher can be cast straight to
// t_dvbox, as shown() does, and &x->b.b_ob is the box's own address.
struct t_dvbox {
    t_jbox b;
    // Owned by the box: made in dvbox_new and freed in dvbox_free, which skips it once a test has
    // freed it and set it to null.
    t_jdataview *dv;
};

// Cleared in SetUp and again before each step a test checks, because tests compare the exact order
// of entries.
std::vector<std::string> g_log; // what the client was asked or told
// Read by dvbox_rowcomponent for every cell and reset to 0 in SetUp, so a test changes every
// cell's editor at once by setting these.
long g_kind = 0, g_flags = 0;   // the editor kind every cell answers
// Matched by address in dvbox_getrowobject; every other row answers no object and so cannot be
// dragged.
void *g_dragrow = nullptr;       // the one row whose object can be dragged

// A null row id gives "(null)", so logging never dereferences it.
std::string rowname(void *rowid) { return rowid ? static_cast<Row *>(rowid)->text : "(null)"; }

// Logs the ask first, so a test can tell whether the text was asked for at all; snprintf then cuts
// the row text to the size the caller gives.
void dvbox_getcelltext(t_dvbox *, t_symbol *col, void *rowid, char *text, long size) {
    g_log.push_back(std::string("text ") + col->name + " " + rowname(rowid));
    std::snprintf(text, static_cast<size_t>(size), "%s", static_cast<Row *>(rowid)->text.c_str());
}
void dvbox_selected(t_dvbox *, t_symbol *col, void *rowid) {
    g_log.push_back(std::string("selected ") + col->name + " " + rowname(rowid));
}
// Answers the kind and flags from the globals for every column and row, and leaves the options
// untouched.
void dvbox_rowcomponent(t_dvbox *, t_symbol *, void *, long *kind, long *flags, t_symbol **) {
    *kind = g_kind;
    *flags = g_flags;
}
// Only logs; it draws nothing, so tests check that it was called, not what it painted.
void dvbox_paintcell(t_dvbox *, t_object *, t_symbol *col, void *rowid, long, long, double, double) {
    g_log.push_back(std::string("paint ") + col->name + " " + rowname(rowid));
}
void dvbox_enter(t_dvbox *, t_symbol *, void *rowid, double, double) { g_log.push_back("enter " + rowname(rowid)); }
void dvbox_move(t_dvbox *, t_symbol *, void *rowid, double, double) { g_log.push_back("move " + rowname(rowid)); }
void dvbox_exit(t_dvbox *, t_symbol *, void *rowid, double, double) { g_log.push_back("exit " + rowname(rowid)); }

// Answers the box's own object for the drag row and null for any other row, so only that row gives
// a drag item.
t_object *dvbox_getrowobject(t_dvbox *x, void *rowid) {
    return rowid == g_dragrow ? &x->b.b_ob : nullptr;
}
// Puts the cell's y into the text, so a test can check which rectangle the table passed; e.g. a
// cell at y 48 gives "name of Baker at 48".
void dvbox_getcelltooltip(t_dvbox *, t_symbol *col, void *rowid, t_rect *cell, char *text, long size) {
    std::snprintf(text, static_cast<size_t>(size), "%s of %s at %g", col->name, rowname(rowid).c_str(), cell->y);
}

// Hands each new view, with the box's object, to the data view, which puts a table into that view;
// freepatcherview takes it out again.
void dvbox_newpatcherview(t_dvbox *x, t_object *view) { jdataview_patchervis(x->dv, view, &x->b.b_ob); }
void dvbox_freepatcherview(t_dvbox *x, t_object *view) { jdataview_patcherinvis(x->dv, view); }
// Stands in for patcherview_vis and patcherview_invis, so those messages are answered but change
// nothing.
void nothing(t_dvbox *, t_object *) {}

// Made once; dvbox_initclass returns early once it is set, so SetUp can call it before every test.
t_class *g_dvbox_class = nullptr;

// Builds the box first and gives up, freeing the half-made object, if that fails; the data view's
// client is the box itself, so every question the data view asks comes back to the methods
// registered below.
void *dvbox_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_dvbox *>(object_alloc(g_dvbox_class));
    if (jbox_new(&x->b, JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    // The first inlet goes to the box's own object.
    x->b.b_firstin = &x->b.b_ob;
    x->dv = jdataview_new();
    jdataview_setclient(x->dv, &x->b.b_ob);
    // Attributes from the patcher dictionary are applied before jbox_ready.
    if (t_dictionary *d = object_dictionaryarg(argc, argv)) attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// The data view is freed before the box.
void dvbox_free(t_dvbox *x) {
    if (x->dv) object_free(x->dv);
    x->dv = nullptr;
    jbox_free(&x->b);
}

void dvbox_initclass() {
    if (g_dvbox_class) return;
    // AT_GIMME hands dvbox_new the argument list that jbox_new and object_dictionaryarg read; the
    // size is that of t_dvbox so the data view pointer fits after the box.
    t_class *c = class_new("kvt_dvbox", as_method(dvbox_new), as_method(dvbox_free), sizeof(t_dvbox), nullptr,
                           AT_GIMME, 0);
    // Boxes of this class are made from the patcher's dictionary, which dvbox_new then finds among
    // its arguments.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(jbox_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(dvbox_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(dvbox_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(nothing), "patcherview_invis", AT_CANT, 0);
    // The data view asks its client by these selectors. "rowcomp", "paintcell", "enter", "move"
    // and "exit" are the names the tests set on the column, so each pair must match.
    class_addmethod(c, as_method(dvbox_getcelltext), "getcelltext", AT_CANT, 0);
    class_addmethod(c, as_method(dvbox_selected), "selected", AT_CANT, 0);
    class_addmethod(c, as_method(dvbox_getrowobject), "getrowobject", AT_CANT, 0);
    class_addmethod(c, as_method(dvbox_getcelltooltip), "getcelltooltip", AT_CANT, 0);
    class_addmethod(c, as_method(dvbox_rowcomponent), "rowcomp", AT_CANT, 0);
    class_addmethod(c, as_method(dvbox_paintcell), "paintcell", AT_CANT, 0);
    class_addmethod(c, as_method(dvbox_enter), "enter", AT_CANT, 0);
    class_addmethod(c, as_method(dvbox_move), "move", AT_CANT, 0);
    class_addmethod(c, as_method(dvbox_exit), "exit", AT_CANT, 0);
    // Registered in the box namespace, so a patcher can make it from the class name "kvt_dvbox".
    class_register(gensym("box"), c);
    g_dvbox_class = c;
}

// ---- a cell editor that remembers what the view did with it

int g_editors_made = 0;

// Counts every editor made in g_editors_made and every edit() call in edits; a test sets editing
// to make the table see an edit in progress.
class TestEditor : public DataTableComponent {
public:
    TestEditor(DataViewComponent &o, long f, t_symbol *opts) : DataTableComponent(o, f, opts) { ++g_editors_made; }
    void setState() override {}
    void edit() override { ++edits; }
    bool isEditing() override { return editing; }
    int edits = 0;
    bool editing = false;
};

// Ignores the kind, so every kind the table turns into an editor yields a TestEditor.
DataTableComponent *make_test_editor(DataViewComponent &view, long, long flags, t_symbol *options) {
    return new TestEditor(view, flags, options);
}

// Alpha defaults to 1, opaque.
t_jrgba rgba(double r, double g, double b, double a = 1) { return t_jrgba{r, g, b, a}; }

// Compares red, green and blue only, ignoring alpha, each within tol; e.g. 0.50 and 0.51 match at
// the default 0.02.
bool near(const t_jrgba &a, const t_jrgba &b, double tol = 0.02) {
    return std::abs(a.red - b.red) < tol && std::abs(a.green - b.green) < tol && std::abs(a.blue - b.blue) < tol;
}

class DataViewComponentTest : public kivo::test::pv::PatcherViewTest {
protected:
    // The globals outlive each test, so all of them are reset here. The rows are rebuilt before
    // any is added: their addresses are the row ids, so the vector must not grow once shown() has
    // added them.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        dvbox_initclass();
        g_log.clear();
        g_kind = g_flags = 0;
        g_editors_made = 0;
        // Cleared so no test inherits another test's TestEditor maker.
        DataViewComponent::setCellEditorMaker(nullptr);
        rows.clear();
        for (const char *t : {"Abacus", "Abbey", "Baker", "Mango", "Nectar"}) rows.push_back(Row{t});
    }
    // The maker is cleared before the base fixture tears the views down.
    void TearDown() override {
        DataViewComponent::setCellEditorMaker(nullptr);
        PatcherViewTest::TearDown();
    }

    // A patcher with one data view box of w x h, its data view holding the
    // rows in one column "name".
    t_dvbox *shown(double w = 200, double h = 160) {
        // One box, obj-1, at 10,10 of size w x h, made from the class registered above.
        t_object *p = load(patcher_json({{"obj-1", "", 10, 10, w, h, 0, 0, "", "kvt_dvbox"}}));
        if (!p) return nullptr;
        patcher = p;
        // Valid because the box is the first member of t_dvbox.
        auto *x = reinterpret_cast<t_dvbox *>(jpatcher_get_firstobject(p));
        if (!x) return nullptr;
        dv = x->dv;
        jdataview_setdrawgrid(dv, 0);
        // One column, 150 wide with room to grow to 400, then every row by its address.
        name = jdataview_addcolumn(dv, gensym("name"), nullptr);
        jcolumn_setwidth(name, 150);
        jcolumn_setmaxwidth(name, 400);
        for (Row &r : rows) jdataview_addrow(dv, &r);
        return x;
    }
    // Asks the view for the component it keeps for the box; the dynamic_cast gives null when there
    // is none, which the tests assert against.
    DataViewComponent *table(t_object *view, t_dvbox *x) {
        juce::Component *c = nullptr;
        object_method(view, gensym("getcontainedcomponent"), &x->b.b_ob, &c);
        return dynamic_cast<DataViewComponent *>(c);
    }
    // What the table paints, alone, at its own size.
    juce::Image snapshot(DataViewComponent *t) {
        // Pending updates are settled first, so the snapshot shows the current state.
        settle(nullptr);
        return t->createComponentSnapshot(t->getLocalBounds(), true, 1.0f);
    }
    // The colour's float channels, alpha included, as a t_jrgba.
    static t_jrgba pixel(const juce::Image &img, int x, int y) {
        const juce::Colour c = img.getPixelAt(x, y);
        return rgba(c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha());
    }
    // The y of the middle of list row r (below the column header).
    int row_y(DataViewComponent *t, int r) {
        // List top plus header plus half a row past r rows; e.g. list at y 0, header 20 and rows
        // 16 high give row 2 at 0 + 20 + 2.5 * 16 = 60. It also works past the last row.
        return t->listBox->getY() + t->listBox->getHeaderHeight() + static_cast<int>((r + 0.5) * t->rowHeight);
    }

    // Row ids are the addresses of these elements.
    std::vector<Row> rows;
    t_object *patcher = nullptr;
    t_jdataview *dv = nullptr;
    t_jcolumn *name = nullptr;
};

// Each view gets its own table fed by the same data view, and a freed view drops its table from
// the count.
TEST_F(DataViewComponentTest, EveryViewOfTheBoxShowsTheTableAndLeavesWithIt) {
    t_dvbox *x = shown();
    ASSERT_NE(x, nullptr);
    t_object *v1 = make_view(patcher), *v2 = make_view(patcher);
    DataViewComponent *t1 = table(v1, x), *t2 = table(v2, x);
    ASSERT_NE(t1, nullptr);
    ASSERT_NE(t2, nullptr);
    // One table per view for the one data view.
    EXPECT_EQ(kivo::ui::jdataview_numviews(dv), 2);
    EXPECT_EQ(t1->listBox->getNumRows(), 5);
    EXPECT_EQ(t1->listBox->getHeader().getNumColumns(true), 1);
    EXPECT_EQ(t1->listBox->getHeader().getColumnWidth(jcolumn_getid(name)), 150);
    // A column added later reaches both.
    jdataview_addcolumn(dv, gensym("second"), nullptr);
    EXPECT_EQ(t2->listBox->getHeader().getNumColumns(true), 2);
    object_free(v2);
    EXPECT_EQ(kivo::ui::jdataview_numviews(dv), 1);
    // A box that is not in the view takes no table, and none is kept.
    EXPECT_EQ(jdataview_patchervis(dv, v1, patcher), -1);
    EXPECT_EQ(kivo::ui::jdataview_numviews(dv), 1);
    // Selection goes through the view the model asks.
    jdataview_selectcell(dv, gensym("name"), &rows[2]);
    void **sel = jdataview_getselectedrows(dv);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel[0], &rows[2]);
    // The selected rows come back as a null-terminated array that the caller frees.
    EXPECT_EQ(sel[1], nullptr);
    std::free(sel);
}

// Rows 0, 2, 4 take colour one and rows 1, 3 colour two; the empty space below the five rows goes
// on alternating.
TEST_F(DataViewComponentTest, RowsAlternateTheTwoRowColoursAndTheSelectionDimsInAnInactiveWindow) {
    t_dvbox *x = shown();
    ASSERT_NE(x, nullptr);
    t_jrgba one = rgba(1, 0, 0), two = rgba(0, 0.5, 0), sel = rgba(0, 0, 1);
    jdataview_setrowcolor1(dv, &one);
    jdataview_setrowcolor2(dv, &two);
    jdataview_setselectcolor(dv, &sel);
    t_object *v = make_view(patcher);
    DataViewComponent *t = table(v, x);
    ASSERT_NE(t, nullptr);
    // Far right in the row: no text there.
    const int px = t->getWidth() - 20;
    juce::Image img = snapshot(t);
    EXPECT_TRUE(near(pixel(img, px, row_y(t, 0)), one));
    EXPECT_TRUE(near(pixel(img, px, row_y(t, 1)), two));
    EXPECT_TRUE(near(pixel(img, px, row_y(t, 2)), one));
    // Below the last row the empty space keeps alternating.
    EXPECT_TRUE(near(pixel(img, px, row_y(t, 5)), two));
    EXPECT_TRUE(near(pixel(img, px, row_y(t, 6)), one));

    // The selected row: the selection colour in an active window, at 0.8
    // of its alpha over the list in an inactive one.
    jdataview_selectcell(dv, gensym("name"), &rows[0]);
    object_attr_setlong(v, gensym("active"), 1);
    EXPECT_TRUE(near(pixel(snapshot(t), px, row_y(t, 0)), sel));
    object_attr_setlong(v, gensym("active"), 0);
    const juce::Colour under = t->listBox->findColour(juce::ListBox::backgroundColourId);
    const juce::Colour mix = under.overlaidWith(juce::Colour::fromFloatRGBA(0, 0, 1, 0.8f));
    const t_jrgba dimmed = pixel(snapshot(t), px, row_y(t, 0));
    EXPECT_TRUE(near(dimmed, rgba(mix.getFloatRed(), mix.getFloatGreen(), mix.getFloatBlue())))
        << dimmed.red << " " << dimmed.green << " " << dimmed.blue;
    EXPECT_FALSE(near(dimmed, sel));
}

// Both row colours are red, so any white in a row can only be the inset.
TEST_F(DataViewComponentTest, RowInsetsLeaveWhiteLinesAboveAndBelowEachRow) {
    t_dvbox *x = shown();
    ASSERT_NE(x, nullptr);
    t_jrgba one = rgba(1, 0, 0), two = rgba(1, 0, 0);
    jdataview_setrowcolor1(dv, &one);
    jdataview_setrowcolor2(dv, &two);
    // The row inset is set to 2 and 3.
    jdataview_setrowinset(dv, 2, 3);
    t_object *v = make_view(patcher);
    DataViewComponent *t = table(v, x);
    ASSERT_NE(t, nullptr);
    juce::Image img = snapshot(t);
    const int px = t->getWidth() - 20;
    const int top = t->listBox->getY() + t->listBox->getHeaderHeight();
    const int h = static_cast<int>(t->rowHeight);
    // The first pixel line of row 0 and its last one, top + h - 1, are white; the middle of the
    // row is red.
    EXPECT_TRUE(near(pixel(img, px, top), rgba(1, 1, 1)));
    EXPECT_TRUE(near(pixel(img, px, top + h - 1), rgba(1, 1, 1)));
    EXPECT_TRUE(near(pixel(img, px, top + h / 2), one));
}

// Each table posts the unknown notification itself, so two views give two posts.
TEST_F(DataViewComponentTest, AnUnknownNotificationIsPostedOncePerView) {
    t_dvbox *x = shown();
    ASSERT_NE(x, nullptr);
    make_view(patcher);
    make_view(patcher);
    kivo::test::PostCapture capture;
    object_method(dv, gensym("notifycomponents"), gensym("foo"), nullptr);
    int seen = 0;
    for (const auto &e : capture.take())
        if (e.text == "DataViewComponent::handleNotification: unknown notification [foo]") ++seen;
    EXPECT_EQ(seen, 2);
}

// The sort asked for before any table exists goes to the first table only; the second keeps sort
// column 0. The 0 in jdataview_sortcolumn gives a header that is not sorted forwards.
TEST_F(DataViewComponentTest, ASortAskedBeforeAnyViewIsAppliedByTheFirstViewOnly) {
    t_dvbox *x = shown();
    ASSERT_NE(x, nullptr);
    jdataview_sortcolumn(dv, gensym("name"), 0);
    t_object *v1 = make_view(patcher);
    t_object *v2 = make_view(patcher);
    DataViewComponent *t1 = table(v1, x), *t2 = table(v2, x);
    ASSERT_NE(t1, nullptr);
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(t1->getSortColumn(), jcolumn_getid(name));
    EXPECT_FALSE(t1->listBox->getHeader().isSortedForwards());
    EXPECT_EQ(t2->getSortColumn(), 0);
    // The header sorts through the model once the loop runs: backwards.
    pump_until([&] { return jdataview_id2row(dv, jdataview_getnthsection(dv, 0), 0) == &rows[4]; });
    EXPECT_EQ(jdataview_id2row(dv, jdataview_getnthsection(dv, 0), 0), &rows[4]);
    EXPECT_EQ(jdataview_id2row(dv, jdataview_getnthsection(dv, 0), 4), &rows[0]);
}

// A column hidden from one header is hidden in the model and so in every other header.
TEST_F(DataViewComponentTest, HidingAColumnFromOneHeaderHidesItInEveryView) {
    t_dvbox *x = shown();
    ASSERT_NE(x, nullptr);
    t_jcolumn *extra = jdataview_addcolumn(dv, gensym("extra"), nullptr);
    jcolumn_sethideable(extra, 1);
    t_object *v1 = make_view(patcher), *v2 = make_view(patcher);
    DataViewComponent *t1 = table(v1, x), *t2 = table(v2, x);
    ASSERT_NE(t1, nullptr);
    ASSERT_NE(t2, nullptr);
    const int id = jcolumn_getid(extra);
    t1->listBox->getHeader().setColumnVisible(id, false);
    // The hiding reaches the model only once the loop runs.
    pump_until([&] { return !jcolumn_getvisible(extra); });
    EXPECT_EQ(jcolumn_getvisible(extra), 0);
    EXPECT_FALSE(t2->listBox->getHeader().isColumnVisible(id));
    // "showhidden" brings it back everywhere.
    object_method(dv, gensym("showhidden"));
    EXPECT_TRUE(t1->listBox->getHeader().isColumnVisible(id));
    EXPECT_TRUE(t2->listBox->getHeader().isColumnVisible(id));
    EXPECT_EQ(jcolumn_getvisible(extra), 1);
}

// Letters build up a search text that selects the first row it matches in the search column; the
// match ignores case, since "abb" finds "Abbey".
TEST_F(DataViewComponentTest, TypingSelectsByTheSearchColumnAndAPauseStartsAfresh) {
    t_dvbox *x = shown();
    ASSERT_NE(x, nullptr);
    jdataview_setsearchcolumn(dv, name);
    t_object *v = make_view(patcher);
    DataViewComponent *t = table(v, x);
    ASSERT_NE(t, nullptr);
    // Types into the table with no section and row -1.
    auto type = [&](char c) {
        t->otherKeyPressedInSection(juce::KeyPress(c, 0, static_cast<juce::juce_wchar>(c)), nullptr, -1);
    };
    // Frees the array and gives only its first row, or null when nothing is selected.
    auto selected = [&]() -> void * {
        void **s = jdataview_getselectedrows(dv);
        void *first = s ? s[0] : nullptr;
        std::free(s);
        return first;
    };
    type('a');
    type('b');
    type('b');
    EXPECT_EQ(selected(), &rows[1]); // "ABB": Abbey
    // "abbm" matches no row, so the selection stays on Abbey.
    type('m');
    EXPECT_EQ(t->searchText, "abbm");
    EXPECT_EQ(selected(), &rows[1]);
    // After a pause of more than a second the text starts again.
    t->lastKeyTime -= 1500;
    type('n');
    EXPECT_EQ(t->searchText, "n");
    EXPECT_EQ(selected(), &rows[4]);
    // Tab is taken and changes nothing.
    EXPECT_TRUE(t->otherKeyPressedInSection(juce::KeyPress(juce::KeyPress::tabKey), nullptr, -1));
    EXPECT_EQ(t->searchText, "n");
}

// A custom paint message replaces the text ask for that column entirely.
TEST_F(DataViewComponentTest, ACustomPaintedColumnNeverAsksForItsText) {
    t_dvbox *x = shown();
    ASSERT_NE(x, nullptr);
    jcolumn_setcustompaint(name, gensym("paintcell"));
    t_object *v = make_view(patcher);
    DataViewComponent *t = table(v, x);
    ASSERT_NE(t, nullptr);
    g_log.clear();
    snapshot(t);
    bool painted = false;
    for (const std::string &s : g_log) {
        // rfind from 0 checks for the prefix "text name".
        EXPECT_EQ(s.rfind("text name", 0), std::string::npos) << s;
        painted = painted || s == "paint name Abacus";
    }
    EXPECT_TRUE(painted);
}

// Each hover step reaches the client through the messages set on the column, with the row named.
TEST_F(DataViewComponentTest, HoveringFromCellToCellSendsExitEnterAndMove) {
    t_dvbox *x = shown();
    ASSERT_NE(x, nullptr);
    jcolumn_setcellentermsg(name, gensym("enter"));
    jcolumn_setcellmovedmsg(name, gensym("move"));
    jcolumn_setcellexitmsg(name, gensym("exit"));
    t_object *v = make_view(patcher);
    DataViewComponent *t = table(v, x);
    ASSERT_NE(t, nullptr);
    void *s = jdataview_getnthsection(dv, 0);
    const int id = jcolumn_getid(name);
    // The handlers are given the section, row and column directly, and the client's methods ignore
    // the coordinates, so one event at 5,5 serves every call.
    const juce::MouseEvent e = juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f},
                                                juce::ModifierKeys(), 1.0f, 0, 0, 0, 0, t, t, juce::Time::getCurrentTime(),
                                                {5.0f, 5.0f}, juce::Time::getCurrentTime(), 0, false);
    g_log.clear();
    t->mouseEnteredSectionCell(s, 0, id, e);
    t->mouseMovedInSectionCell(s, 0, id, e);
    t->mouseExitedSectionCell(s, 0, id, e);
    t->mouseEnteredSectionCell(s, 1, id, e);
    t->mouseMovedInSectionCell(s, 1, id, e);
    // A move into a cell not entered yet enters it first.
    t->mouseMovedInSectionCell(s, 2, id, e);
    EXPECT_EQ(g_log, (std::vector<std::string>{"enter Abacus", "move Abacus", "exit Abacus", "enter Abbey",
                                               "move Abbey", "enter Baker", "move Baker"}));
}

// The kind the client answers picks the editor; an editor that is editing keeps its edit through a
// refresh and hands it on when its row changes.
TEST_F(DataViewComponentTest, CellEditorsFollowTheClientsKindAndKeepAnEditGoing) {
    t_dvbox *x = shown();
    ASSERT_NE(x, nullptr);
    DataViewComponent::setCellEditorMaker(make_test_editor);
    jcolumn_setrowcomponentmsg(name, gensym("rowcomp"));
    g_kind = 2;
    t_object *v = make_view(patcher);
    DataViewComponent *t = table(v, x);
    ASSERT_NE(t, nullptr);
    // Editors exist only after the view has settled.
    settle(v);
    void *s = jdataview_getnthsection(dv, 0);
    const int id = jcolumn_getid(name);
    auto *ed = dynamic_cast<TestEditor *>(t->listBox->getSectionCellComponent(s, id, 0));
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->getRowRef(), &rows[0]);
    EXPECT_EQ(ed->row, 0);
    EXPECT_EQ(ed->column, id);
    EXPECT_TRUE(ed->isEnabled());

    // A refresh of a cell whose editor is editing edits again in the editor
    // that stays.
    ed->editing = true;
    const int made = g_editors_made;
    jdataview_redrawcell(dv, gensym("name"), &rows[0]);
    pump_until([&] { return ed->edits > 0; });
    // The same editor stays in the cell, it is asked to edit once, and no new editor is made.
    EXPECT_EQ(t->listBox->getSectionCellComponent(s, id, 0), ed);
    EXPECT_EQ(ed->edits, 1);
    EXPECT_EQ(g_editors_made, made);
    // When the row under an editing editor changes, the new editor of that
    // cell takes the edit over.
    jdataview_deleterow(dv, &rows[0]);
    settle(v);
    auto *next = dynamic_cast<TestEditor *>(t->listBox->getSectionCellComponent(s, id, 0));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->getRowRef(), &rows[1]);
    EXPECT_EQ(next->edits, 1);
    // Editing is stopped first; Abacus then goes back in at the end of the list.
    next->editing = false;
    jdataview_addrow(dv, &rows[0]);

    // The disabled flag makes new editors disabled; kind 0 and kinds
    // outside 1-5 take the editor away.
    g_flags = kDataTableDisabled;
    jdataview_clear(dv);
    for (Row &r : rows) jdataview_addrow(dv, &r);
    settle(v);
    auto *disabled = t->listBox->getSectionCellComponent(s, id, 1);
    ASSERT_NE(disabled, nullptr);
    EXPECT_FALSE(disabled->isEnabled());
    // Kind 0 and kind 9, which lies outside 1 to 5, each leave the cell with no editor.
    for (long k : {0L, 9L}) {
        g_kind = k;
        jdataview_redrawcolumn(dv, gensym("name"));
        settle(v);
        EXPECT_EQ(t->listBox->getSectionCellComponent(s, id, 1), nullptr) << "kind " << k;
    }
}

// A drag needs the data view's drag flag and a row object from the client; the tooltip text comes
// from the client with the cell's rectangle.
TEST_F(DataViewComponentTest, DragsAndTooltipsAskTheClient) {
    t_dvbox *x = shown();
    ASSERT_NE(x, nullptr);
    t_object *v = make_view(patcher);
    DataViewComponent *t = table(v, x);
    ASSERT_NE(t, nullptr);
    void *s = jdataview_getnthsection(dv, 0);
    const int id = jcolumn_getid(name);
    g_dragrow = &rows[1];
    juce::SparseSet<int> one;
    // The range is half-open, so {1, 2} holds only row 1, Abbey, which is g_dragrow.
    one.addRange({1, 2});
    // Nothing drags until the data view allows it, nor a row without an
    // object.
    EXPECT_TRUE(t->getSectionDragSourceDescription(s, one).toString().isEmpty());
    jdataview_setdragenabled(dv, 1);
    const juce::String description = t->getSectionDragSourceDescription(s, one).toString();
    // The drag description is a string that jdrag_fromstring turns back into items; its single
    // item is the box's own object.
    t_jdrag *drag = jdrag_fromstring(description.toRawUTF8());
    ASSERT_NE(drag, nullptr) << description;
    ASSERT_EQ(jdrag_itemcount(drag), 1);
    EXPECT_EQ(jdrag_getobject(drag, 0), &x->b.b_ob);
    juce::SparseSet<int> other;
    other.addRange({2, 3});
    // Row 2 answers no object, so it gives an empty description.
    EXPECT_TRUE(t->getSectionDragSourceDescription(s, other).toString().isEmpty());
    g_dragrow = nullptr;

    // The tooltip names the cell's rectangle within the list.
    const juce::String tip = t->getSectionCellTooltip(s, 2, id);
    // With true the position is taken within the list. An integer y printed by %g has no decimals,
    // so it matches juce::String(y).
    const int y = t->listBox->getSectionCellPosition(s, id, 2, true).getY();
    EXPECT_EQ(tip, "name of Baker at " + juce::String(y));
}

// Freeing the data view clears the table's pointer to it and marks the table as freeing.
TEST_F(DataViewComponentTest, AFreedDataViewLeavesItsViewsEmptyButWhole) {
    t_dvbox *x = shown();
    ASSERT_NE(x, nullptr);
    t_object *v = make_view(patcher);
    DataViewComponent *t = table(v, x);
    ASSERT_NE(t, nullptr);
    object_free(x->dv);
    // Nulled so dvbox_free does not free it a second time at teardown.
    x->dv = nullptr;
    EXPECT_EQ(t->dataview, nullptr);
    EXPECT_TRUE(t->freeing);
    // Painting and asking it afterwards reads nothing of the freed model.
    snapshot(t);
    EXPECT_EQ(t->getSelection(), nullptr);
    t->notifyEndChange(nullptr, 0, 1);
}

// With autosize on, the right column takes the free width, held to its maximum.
TEST_F(DataViewComponentTest, TheLastColumnWidensIntoTheFreeSpaceWithinItsLimits) {
    // A 300-wide box, so the 60-wide column leaves free width to take.
    t_dvbox *x = shown(300, 160);
    ASSERT_NE(x, nullptr);
    jdataview_setautosizerightcolumn(dv, 1);
    jcolumn_setminwidth(name, 40);
    jcolumn_setwidth(name, 60);
    t_object *v = make_view(patcher);
    DataViewComponent *t = table(v, x);
    ASSERT_NE(t, nullptr);
    const int id = jcolumn_getid(name);
    struct Case {
        long max;
        int expect; // -1: the free width itself
    } cases[] = {{400, -1}, {100, 100}};
    for (const Case &c : cases) {
        jcolumn_setmaxwidth(name, c.max);
        // The width is applied again after each change of the maximum.
        t->updateContent();
        // The free width is the list's visible content width less one pixel.
        const int free = t->listBox->getVisibleContentWidth() - 1;
        EXPECT_EQ(t->listBox->getHeader().getColumnWidth(id), c.expect < 0 ? free : c.expect) << "max " << c.max;
    }
}

} // namespace
