// The editors of data view cells as a user meets them: the values they
// show and what a click, a drag, a typed text or a menu choice sends to the
// data view's client.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <string>
#include <vector>

#include "graphics/jfill_internal.h"
#include "kivo/dictionary.h"
#include "kivo/fontpanel.h"
#include "kivo/jaccess.h"
#include "kivo/jdataview.h"
#include "kivo/jdrag.h"
#include "kivo/jpatcher.h"
#include "kivo/sysmem.h"
#include "patcherview/datatablecomponent.h"
#include "patcherview/dataviewcomponent.h"
#include "patcherview/infobutton.h"
#include "prefs/styles.h"
#include "pv_fixture.h"
#include "windows/celleditors.h"
// After JUCE and Kivo: Xlib defines macros named after their words.
#include "xtest_input.h"

#undef KeyPress
#undef None
#undef Bool

namespace celltest {
namespace {

using kivo::test::as_method;
using kivo::test::pv::patcher_json;

// The box object the data view serves. The jbox comes first, so a pointer to the patcher's first
// object can be reinterpreted as a t_cellbox, as editor<> does. dv is made in cb_new and freed in
// cb_free.
struct t_cellbox {
    t_jbox b;
    t_jdataview *dv;
};

// Only its address is used, as the row handed to jdataview_addrow and jdataview_redrawcell; its
// value is never read.
int g_row = 0;                      // the one row id
std::vector<std::string> g_log;     // what the client was told
// This is read by getcellvalue and overwritten by setvalue, so after a sent change the editor
// reads back what the client kept.
std::vector<t_atom> g_values;       // the cell's value
std::vector<t_atom> g_menu;         // the cell's menu
// This is handed back as the menu's current index; -1 reports none, which is what makes a preset
// cell tick "Other...".
long g_menu_current = -1;
std::vector<t_symbol *> g_units;    // the unit menu
std::string g_text, g_clue;
// These are answered by rowcomp; they choose which editor class the data view builds for the cell
// and with which options. editor<> sets them before a patcher is loaded.
long g_kind = 0, g_flags = 0;
long g_max = 1000000;               // the client clamps integers to it

// Joins atoms with single spaces for the log. Longs print with %ld, floats with %g (so 1.0 prints
// as "1" and 0.25 as "0.25"), symbols by name, and anything else as "<obj>". No atoms give an
// empty string, so the log line reads "value ".
std::string atoms_text(long ac, const t_atom *av) {
    std::string s;
    for (long i = 0; i < ac; ++i) {
        if (!s.empty()) s += " ";
        // snprintf cuts any single atom's text to 63 characters.
        char buf[64];
        switch (atom_gettype(av + i)) {
        case AT_LONG: std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(atom_getlong(av + i))); break;
        case AT_FLOAT: std::snprintf(buf, sizeof buf, "%g", atom_getfloat(av + i)); break;
        case AT_SYM: std::snprintf(buf, sizeof buf, "%s", atom_getsym(av + i)->name); break;
        default: std::snprintf(buf, sizeof buf, "<obj>"); break;
        }
        s += buf;
    }
    return s;
}

// Answers the data view's question of what component a cell gets. The outputs come only from
// g_kind and g_flags; the symbol argument is left untouched.
void cb_rowcomp(t_cellbox *, t_symbol *, void *, long *kind, long *flags, t_symbol **) {
    *kind = g_kind;
    *flags = g_flags;
}
// On entry *count is the room the caller offers, and on exit it is the number of atoms written.
// For example, a room of 2 with four stored atoms copies the first two and answers 2.
void cb_getcellvalue(t_cellbox *, t_symbol *, void *, long *count, t_atom *values) {
    const long n = std::min<long>(*count, static_cast<long>(g_values.size()));
    for (long i = 0; i < n; ++i) values[i] = g_values[static_cast<size_t>(i)];
    *count = n;
}
long g_last_argc = 0;
// Logs every value the editor sends, then keeps it as the client's new value. A single object atom
// (a string or a fill dictionary) is logged but not kept, so g_values still holds the earlier
// value.
void cb_setvalue(t_cellbox *, t_symbol *, void *, long argc, t_atom *argv) {
    g_last_argc = argc;
    g_log.push_back("value " + atoms_text(argc, argv));
    if (argc == 1 && atom_gettype(argv) == AT_OBJ) return;
    g_values.assign(argv, argv + argc);
    // A single long above g_max is kept as g_max. With g_max 12, a sent 15 is answered as 12 on
    // the next getcellvalue, which the drag test relies on.
    if (argc == 1 && atom_gettype(argv) == AT_LONG && atom_getlong(argv) > g_max) atom_setlong(&g_values[0], g_max);
}
long g_textlength = -1; // -1: the client leaves the length unanswered
// With g_textlength negative, *length is not written, so whatever the editor put there before the
// call stands.
void cb_getcelltextlength(t_cellbox *, t_symbol *, void *, long *length) {
    if (g_textlength >= 0) *length = g_textlength;
}
// Only these characters survive the label's filter: typing "12ab3" leaves "123".
t_symbol *cb_getcellfilterval(t_cellbox *, t_symbol *, void *) { return gensym("0123456789"); }
// Writes into the caller's buffer assuming 2048 bytes of room; the text becomes the prompt of the
// modal edit window.
void cb_getcelldescription(t_cellbox *, t_symbol *, void *, char *text) { std::snprintf(text, 2048, "the notes"); }
void cb_begin(t_cellbox *, t_symbol *, void *) { g_log.push_back("begin"); }
void cb_end(t_cellbox *, t_symbol *, void *) { g_log.push_back("end"); }
void cb_selected(t_cellbox *, t_symbol *, void *) { g_log.push_back("selected"); }
// Reports every atom of g_menu and the current index as they stand. The items array is filled from
// the caller's storage and the third output is not written.
void cb_getcellmenu(t_cellbox *, t_symbol *, void *, long *count, t_atom *items, char **, long *current) {
    *count = static_cast<long>(g_menu.size());
    for (size_t i = 0; i < g_menu.size(); ++i) items[i] = g_menu[i];
    *current = g_menu_current;
}
// The unit list is allocated here with sysmem_newptr (one spare slot) and handed to the caller
// through *units.
void cb_getcellunitsyms(t_cellbox *, t_symbol *, void *, long *count, t_atom **units) {
    *count = static_cast<long>(g_units.size());
    *units = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom) * (g_units.size() + 1))));
    for (size_t i = 0; i < g_units.size(); ++i) atom_setsym(*units + i, g_units[i]);
}
// snprintf keeps the text within size bytes, so at most size - 1 characters of g_text reach the
// editor.
void cb_getcelltext(t_cellbox *, t_symbol *, void *, char *text, long size) {
    std::snprintf(text, static_cast<size_t>(size), "%s", g_text.c_str());
}
// The title points at a static array. The text points into g_clue itself and is null when g_clue
// is empty; the information button then shows no text.
void cb_clue(t_cellbox *, t_symbol *, void *, char **title, char **text, char *, char *) {
    static char t[] = "title";
    *title = t;
    *text = g_clue.empty() ? nullptr : g_clue.data();
}
// Passes each new patcher view showing this box on to the data view, with the box as owner, so the
// view gets a data view component for it.
void cb_newpatcherview(t_cellbox *x, t_object *view) { jdataview_patchervis(x->dv, view, &x->b.b_ob); }
void cb_freepatcherview(t_cellbox *x, t_object *view) { jdataview_patcherinvis(x->dv, view); }
// A do-nothing handler, registered for patcherview_vis and patcherview_invis so those messages
// find a method.
void cb_nothing(t_cellbox *, t_object *) {}

t_class *g_class = nullptr;

// Builds the box, its data view and the client link. On a jbox_new failure the half-made object is
// freed and null returned, so loading reports no object.
void *cb_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_cellbox *>(object_alloc(g_class));
    if (jbox_new(&x->b, JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    // The box's first inlet is the box object itself.
    x->b.b_firstin = &x->b.b_ob;
    x->dv = jdataview_new();
    // From here the data view sends its cell messages (rowcomp, getcellvalue, setvalue and the
    // rest) to this box.
    jdataview_setclient(x->dv, &x->b.b_ob);
    // Saved attributes are applied before jbox_ready, so the box starts with them.
    if (t_dictionary *d = object_dictionaryarg(argc, argv)) attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// The data view goes before the box that is its client.
void cb_free(t_cellbox *x) {
    if (x->dv) object_free(x->dv);
    jbox_free(&x->b);
}

// SetUp calls this before every test; the early return keeps the class from being made and
// registered a second time in the process.
void cb_initclass() {
    if (g_class) return;
    t_class *c = class_new("kvt_cellbox", as_method(cb_new), as_method(cb_free), sizeof(t_cellbox), nullptr,
                           AT_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(jbox_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(cb_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(cb_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(cb_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(cb_nothing), "patcherview_invis", AT_CANT, 0);
    // Every cell message is registered as AT_CANT, so the data view calls these functions with C
    // arguments directly rather than through atom lists.
    class_addmethod(c, as_method(cb_rowcomp), "rowcomp", AT_CANT, 0);
    class_addmethod(c, as_method(cb_getcellvalue), "getcellvalue", AT_CANT, 0);
    class_addmethod(c, as_method(cb_setvalue), "setvalue", AT_CANT, 0);
    class_addmethod(c, as_method(cb_begin), "begin", AT_CANT, 0);
    class_addmethod(c, as_method(cb_end), "end", AT_CANT, 0);
    class_addmethod(c, as_method(cb_selected), "selected", AT_CANT, 0);
    class_addmethod(c, as_method(cb_getcellmenu), "getcellmenu", AT_CANT, 0);
    class_addmethod(c, as_method(cb_getcellunitsyms), "getcellunitsyms", AT_CANT, 0);
    class_addmethod(c, as_method(cb_getcelltext), "getcelltext", AT_CANT, 0);
    class_addmethod(c, as_method(cb_clue), "clue", AT_CANT, 0);
    class_addmethod(c, as_method(cb_getcellfilterval), "getcellfilterval", AT_CANT, 0);
    class_addmethod(c, as_method(cb_getcelltextlength), "getcelltextlength", AT_CANT, 0);
    class_addmethod(c, as_method(cb_getcelldescription), "getcelldescription", AT_CANT, 0);
    // Registered in the "box" namespace so a patcher file naming "kvt_cellbox" can make it.
    class_register(gensym("box"), c);
    g_class = c;
}

// L, F and S each wrap one long, float or symbol in an atom, for filling g_values and g_menu.
t_atom L(long v) {
    t_atom a;
    atom_setlong(&a, v);
    return a;
}
t_atom F(double v) {
    t_atom a;
    atom_setfloat(&a, v);
    return a;
}
t_atom S(const char *s) {
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

// An event at (x, y) in c's own coordinates whose mouse-down position stays at (x, y) while its
// current position is moved by screenDy. A drag therefore sees a vertical travel of exactly
// screenDy: -5 reads as five pixels up from the press. The default modifiers hold the left button;
// pass {} for a release.
juce::MouseEvent mouse_at(juce::Component *c, float x, float y, int screenDy = 0,
                          juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier) {
    const juce::Point<float> p(x, y + static_cast<float>(screenDy));
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0, 0, 0, 0, c, c,
                            juce::Time::getCurrentTime(), {x, y}, juce::Time::getCurrentTime(), 1, false);
}

// The items of a menu as "id:text" ("-" for separators, "#text" for
// headers), ticked ones with a trailing "*".
std::vector<std::string> menu_items(juce::PopupMenu &menu) {
    std::vector<std::string> out;
    // The iterator walks only the top level, so items inside submenus are not listed.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item &i = it.getItem();
        if (i.isSeparator)
            out.push_back("-");
        else if (i.isSectionHeader)
            out.push_back("#" + i.text.toStdString());
        else
            out.push_back(std::to_string(i.itemID) + ":" + i.text.toStdString() + (i.isTicked ? "*" : "") +
                          (i.isEnabled ? "" : "(off)"));
    }
    return out;
}

// Runs each cell editor inside a real patcher view, with the t_cellbox box as the data view's
// client. Every check is made on the globals the callbacks read and the log they write.
class CellEditorTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        // A skipped base setup leaves nothing to prepare.
        if (IsSkipped()) return;
        cb_initclass();
        // From here on the data view builds its cells with celleditor_make, the maker under test.
        DataViewComponent::setCellEditorMaker(celleditor_make);
        // Each test starts with an empty log and a client that has no value, menu, units, text or
        // clue. g_kind and g_flags are set by editor<> instead.
        g_log.clear();
        g_values.clear();
        g_menu.clear();
        g_units.clear();
        g_menu_current = -1;
        g_text.clear();
        g_clue.clear();
        g_max = 1000000;
        g_textlength = -1;
    }
    void TearDown() override {
        // Drops the menu runner so a lambda that captured a finished test's locals is never called
        // again.
        celleditor_setmenurunner(nullptr);
        PatcherViewTest::TearDown();
    }

    // A view showing one cell of the given kind and flags; the editor.
    template <typename T>
    T *editor(long kind, long flags) {
        // Kind and flags must be in place before loading, because rowcomp is asked while the cell
        // is being built.
        g_kind = kind;
        g_flags = flags;
        // A single kvt_cellbox box at (10, 10), 240 wide and 120 high.
        patcher = load(patcher_json({{"obj-1", "", 10, 10, 240, 120, 0, 0, "", "kvt_cellbox"}}));
        if (!patcher) return nullptr;
        auto *x = reinterpret_cast<t_cellbox *>(jpatcher_get_firstobject(patcher));
        dv = x->dv;
        // One column "c", 200 wide, whose cells ask rowcomp for their kind and send values through
        // setvalue, bracketed by begin and end.
        col = jdataview_addcolumn(dv, gensym("c"), nullptr);
        jcolumn_setwidth(col, 200);
        jcolumn_setmaxwidth(col, 400);
        jcolumn_setrowcomponentmsg(col, gensym("rowcomp"));
        jcolumn_setvaluemsg(col, gensym("setvalue"), gensym("begin"), gensym("end"));
        jdataview_addrow(dv, &g_row);
        view = make_view(patcher);
        juce::Component *c = nullptr;
        // Asks the view for the component it shows for this box; that is the data view's table.
        object_method(view, gensym("getcontainedcomponent"), &x->b.b_ob, &c);
        table = dynamic_cast<DataViewComponent *>(c);
        if (!table) return nullptr;
        // Lets the view lay itself out so the cell component exists before it is looked up.
        settle(view);
        // Null when the cell's component is not a T, so a wrong kind or flag fails the test's
        // ASSERT_NE instead of crashing. Each call loads a new patcher and replaces the fixture's
        // fields, which lets tests call it once per case.
        return dynamic_cast<T *>(
            table->listBox->getSectionCellComponent(jdataview_getnthsection(dv, 0), jcolumn_getid(col), 0));
    }

    t_object *patcher = nullptr, *view = nullptr;
    t_jdataview *dv = nullptr;
    t_jcolumn *col = nullptr;
    DataViewComponent *table = nullptr;
};

// ---- check box

TEST_F(CellEditorTest, ACheckBoxClickSendsTheValueInsideABeginEndPairThenReportsTheClick) {
    g_values = {L(0)};
    auto *cb = editor<CheckBoxCustomComponent>(kDataTableCheckBox, 0);
    ASSERT_NE(cb, nullptr);
    EXPECT_FALSE(cb->toggle->getToggleState());
    juce::Component &button = *cb->toggle;
    // Clears whatever building and showing the cell logged, so only the click's messages are
    // compared.
    g_log.clear();
    button.mouseDown(mouse_at(&button, 4, 4));
    // A press with the left button and a release with no buttons held make one click.
    button.mouseUp(mouse_at(&button, 4, 4, 0, {}));
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "value 1", "end", "selected"}));
    // The client's value shown again sends nothing; a new value is shown.
    g_log.clear();
    // After the click the client holds 1, so re-reading shows 1 without sending. Setting 0 then
    // re-reading shows the box unticked, and still nothing is logged.
    cb->setState();
    g_values = {L(0)};
    cb->setState();
    EXPECT_FALSE(cb->toggle->getToggleState());
    EXPECT_TRUE(g_log.empty());
    // Return clicks it (on the next turn of the loop).
    EXPECT_TRUE(cb->returnKeyPressed());
    // The Return click is posted, so the messages arrive only once the loop has run.
    pump_until([] { return g_log.size() >= 4; });
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "value 1", "end", "selected"}));
}

// ---- label: drag steps and drags

TEST_F(CellEditorTest, TheDragStepFollowsTheDigitPressed) {
    g_text = "12.345";
    auto *le = editor<LabelCustomComponent>(kDataTableLabel, kLabelFloatDrag);
    ASSERT_NE(le, nullptr);
    // The text shown comes from getcelltext, here "12.345".
    BoxyLabel &label = *le->label;
    EXPECT_EQ(label.getText(), "12.345");
    const juce::Font f = label.getFont();
    const int inset = label.getBorderSize().getLeft();
    // The x of the middle of character j: the left border, plus the width of the text before j,
    // plus half of character j. For j = 0 that is the inset plus half the width of "1".
    auto centre_of = [&](int j) {
        const juce::String t = label.getText();
        return inset + static_cast<int>(f.getStringWidthFloat(t.substring(0, j)) +
                                        f.getStringWidthFloat(t.substring(j, j + 1)) / 2);
    };
    struct Case {
        int index;
        double step;
    } cases[] = {{0, 1}, {2, 0.1}, {3, 0.1}, {4, 0.05}, {5, 1.0 / 30}};
    // Each case presses on the middle of one character of "12.345" and expects the step the label
    // derives for that position.
    for (const Case &c : cases) EXPECT_DOUBLE_EQ(label.determineIncrement(centre_of(c.index)), c.step) << c.index;
    EXPECT_DOUBLE_EQ(label.determineIncrement(inset - 1), 1.0); // the margin
    EXPECT_DOUBLE_EQ(label.determineIncrement(label.getWidth() - 1), 0.01); // past the text
    // With "12", even the first digit gives 0.01, the same as a press past the text.
    label.setText("12", juce::dontSendNotification);
    EXPECT_DOUBLE_EQ(label.determineIncrement(centre_of(0)), 0.01);
}

TEST_F(CellEditorTest, DraggingANumberAddsThePixelsToTheClientsLastAnswer) {
    g_values = {L(10)};
    // The client keeps no integer above 12, so the drag is measured from a clamped answer.
    g_max = 12;
    auto *le = editor<LabelCustomComponent>(kDataTableLabel, kLabelIntDrag);
    ASSERT_NE(le, nullptr);
    BoxyLabel &label = *le->label;
    g_log.clear();
    label.mouseDown(mouse_at(&label, 5, 5));
    EXPECT_TRUE(label.dragging);
    label.mouseDrag(mouse_at(&label, 5, 5, -1));
    label.mouseDrag(mouse_at(&label, 5, 5, -5)); // 5 up in all
    label.mouseDrag(mouse_at(&label, 5, 5, -10));
    label.mouseDrag(mouse_at(&label, 5, 5, -9)); // 1 down from the clamp
    label.mouseUp(mouse_at(&label, 5, 5, -9, {}));
    // Each move adds only the pixels moved since the last one to the client's last answer. Trace:
    // 10 + 1 = 11; 11 + 4 = 15, kept as 12; 12 + 5 = 17, kept as 12; 12 - 1 = 11.
    EXPECT_EQ(g_log, (std::vector<std::string>{"selected", "begin", "value 11", "value 15", "value 17", "value 11",
                                               "end"}));
    EXPECT_FALSE(label.dragging);
    // A plain click: one begin and one end, no value.
    g_log.clear();
    label.mouseDown(mouse_at(&label, 5, 5));
    label.mouseUp(mouse_at(&label, 5, 5, 0, {}));
    // A press without movement still opens and closes a change but sends no value.
    EXPECT_EQ(g_log, (std::vector<std::string>{"selected", "begin", "end"}));
}

// ---- label: units and value menus

TEST_F(CellEditorTest, AUnitCellShowsTheNumberAndSendsTheUnitWithEveryChange) {
    g_values = {L(250), S("ms")};
    g_units = {gensym("ms"), gensym("s")};
    auto *le = editor<LabelCustomComponent>(kDataTableLabel, kLabelUnitDrag);
    ASSERT_NE(le, nullptr);
    // The label shows only the number, not the unit atom.
    EXPECT_EQ(le->label->getText(), "250");
    std::vector<std::string> shown;
    celleditor_setmenurunner([&](juce::PopupMenu &m, juce::Rectangle<int>) {
        shown = menu_items(m);
        // Menu item ids start at 1 in the order of g_units, so 2 picks "s"; the current unit is
        // ticked.
        return 2; // "s"
    });
    g_log.clear();
    le->doMouseDown(true);
    EXPECT_EQ(shown, (std::vector<std::string>{"1:ms*", "2:s"}));
    // Choosing a unit resends the current number with the new unit, "250 s", within one begin/end
    // pair.
    EXPECT_EQ(g_log, (std::vector<std::string>{"selected", "begin", "value 250 s", "end"}));
    EXPECT_FALSE(table->menuShowing);

    // A typed edit keeps the unit; a text with no atoms sends nothing.
    g_values = {L(250), S("ms")};
    le->setState();
    g_log.clear();
    le->label->setText("1 2", juce::dontSendNotification);
    le->labelTextChanged(le->label.get());
    le->label->setText("", juce::dontSendNotification);
    le->labelTextChanged(le->label.get());
    // "1 2" is sent with the unit appended. The empty text still opens and closes a change, but no
    // value is sent.
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "value 1 2 ms", "end", "begin", "end"}));
}

TEST_F(CellEditorTest, APresetCellWithoutACurrentPresetOffersOtherWhichStartsEditing) {
    g_values = {F(0.5)};
    g_menu = {F(0.25), F(0.5)};
    // No current preset, so the editor adds "Other..." as item 3 and ticks it.
    g_menu_current = -1;
    auto *le = editor<LabelCustomComponent>(kDataTableLabel, kLabelPresets);
    ASSERT_NE(le, nullptr);
    std::vector<std::string> shown;
    celleditor_setmenurunner([&](juce::PopupMenu &m, juce::Rectangle<int>) {
        shown = menu_items(m);
        return 3;
    });
    le->doMouseDown(true);
    EXPECT_EQ(shown, (std::vector<std::string>{"1:0.25", "2:0.5", "3:Other...*"}));
    EXPECT_TRUE(le->isEditing());
    // Choosing "Other..." opens the text editor and marks row 0 as the table's row being edited;
    // hiding the editor clears that back to -1.
    EXPECT_EQ(table->editRow, 0);
    le->label->hideEditor(true);
    EXPECT_EQ(table->editRow, -1);
    // Choosing a preset replaces the value.
    celleditor_setmenurunner([](juce::PopupMenu &, juce::Rectangle<int>) { return 1; });
    g_log.clear();
    le->doMouseDown(false);
    // Item 1 is the first preset atom, sent in place of 0.5.
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "value 0.25", "end"}));
}

TEST_F(CellEditorTest, ASetClearButtonClearsAFilledCell) {
    g_text = "";
    auto *le = editor<LabelCustomComponent>(kDataTableLabel, kLabelButton | kLabelSetClear);
    ASSERT_NE(le, nullptr);
    ASSERT_NE(le->button, nullptr);
    EXPECT_EQ(le->button->getButtonText(), "set");
    // The button takes 60 pixels and the label starts right after it, past a 2-pixel margin.
    EXPECT_EQ(le->button->getWidth(), 60);
    EXPECT_EQ(le->label->getX(), 2 + 60);
    g_text = "song.aif";
    // A text present turns the button into "clear".
    le->setState();
    EXPECT_EQ(le->button->getButtonText(), "clear");
    g_log.clear();
    le->buttonClicked(le->button.get());
    EXPECT_EQ(le->label->getText(), "");
    // Clearing empties the label and sends a value with nothing after "value" in the log.
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "value ", "end"}));
    // "set" on an empty cell asks for a file; a dialog that gives none
    // (dialogs answer at once in tests) leaves the cell as it was.
    g_log.clear();
    le->buttonClicked(le->button.get());
    EXPECT_EQ(le->label->getText(), "");
    EXPECT_TRUE(g_log.empty());
}

TEST_F(CellEditorTest, AnEditedTextGoesBackAsAtomsOneSymbolOrOneString) {
    // The same typed text "1 x" under each flag combination: plain flags send two atoms,
    // kLabelAsSymbol one symbol holding the whole text, and kLabelAsString one object atom. When
    // both flags are given, the string form is what is sent.
    struct Case {
        long flags;
        long argc;
        const char *sent;
    } cases[] = {
        {0, 2, "value 1 x"},
        {kLabelAsSymbol, 1, "value 1 x"},
        {kLabelAsString, 1, "value <obj>"},
        {kLabelAsSymbol | kLabelAsString, 1, "value <obj>"},
    };
    for (const Case &c : cases) {
        g_text = "";
        auto *le = editor<LabelCustomComponent>(kDataTableLabel, c.flags);
        ASSERT_NE(le, nullptr);
        g_log.clear();
        le->label->setText("1 x", juce::dontSendNotification);
        // Runs the label's edit-finished path as if the user had typed the text.
        le->label->textWasEdited();
        EXPECT_EQ(g_log, (std::vector<std::string>{"begin", c.sent, "end"})) << c.flags;
        // The atom count tells a two-atom "1 x" apart from one symbol with the same printed text.
        EXPECT_EQ(g_last_argc, c.argc) << c.flags;
    }
    // The filter keeps only the client's characters.
    auto *le = editor<LabelCustomComponent>(kDataTableLabel, kLabelFilter);
    ASSERT_NE(le, nullptr);
    le->edit();
    juce::TextEditor *ed = le->label->getCurrentTextEditor();
    ASSERT_NE(ed, nullptr);
    // The filter gets its characters from getcellfilterval, which allows digits only.
    ed->insertTextAtCaret("12ab3");
    EXPECT_EQ(ed->getText(), "123");
    le->label->hideEditor(true);
    // A disabled cell starts no editor.
    le->setEnabled(false);
    le->edit();
    EXPECT_FALSE(le->isEditing());
}

TEST_F(CellEditorTest, TheEditButtonEditsTheTextInAModalWindow) {
    g_text = "old";
    auto *le = editor<LabelCustomComponent>(kDataTableLabel, kLabelButton | kLabelEditButton);
    ASSERT_NE(le, nullptr);
    ASSERT_EQ(le->button->getButtonText(), "edit");
    // The first round cancels and must send nothing and keep "old"; the second confirms and sends
    // the new text.
    struct Round {
        bool ok;
        std::vector<std::string> sent;
    } rounds[] = {{false, {}}, {true, {"begin", "value new words", "end"}}};
    for (const Round &r : rounds) {
        std::string prompt, shown;
        // buttonClicked returns only once the window is closed, so the window is worked from a
        // timer that fires inside its modal loop.
        juce::Timer::callAfterDelay(200, [&] {
            juce::Component *w = juce::Component::getCurrentlyModalComponent();
            if (!w) return;
            // The window's field, prompt and buttons, found as a user sees them.
            std::vector<juce::Component *> all{w};
            // Index loop, not a range loop: push_back may reallocate the vector while its children
            // are being added.
            for (size_t i = 0; i < all.size(); ++i)
                for (juce::Component *child : all[i]->getChildren()) all.push_back(child);
            juce::Button *choice = nullptr;
            for (juce::Component *c : all) {
                if (auto *ed = dynamic_cast<juce::TextEditor *>(c)) {
                    shown = ed->getText().toStdString();
                    ed->setText("new words");
                } else if (auto *l = dynamic_cast<juce::Label *>(c)) {
                    prompt = l->getText().toStdString();
                } else if (auto *b = dynamic_cast<juce::TextButton *>(c)) {
                    // The button to press is found by its text, "OK" or "Cancel" for the round.
                    if (b->getButtonText() == (r.ok ? "OK" : "Cancel")) choice = b;
                }
            }
            if (choice) choice->triggerClick();
        });
        g_log.clear();
        le->buttonClicked(le->button.get());
        // The prompt comes from getcelldescription and the starting text from getcelltext.
        EXPECT_EQ(prompt, "the notes");
        EXPECT_EQ(shown, "old");
        EXPECT_EQ(g_log, r.sent) << r.ok;
        EXPECT_EQ(le->label->getText(), r.ok ? "new words" : "old");
    }
}

TEST_F(CellEditorTest, TheClientsTextLengthSizesTheTextShown) {
    g_text = "abcdef";
    struct Case {
        long length;
        const char *shown;
    } cases[] = {{-1, "abcdef"}, {0, ""}, {3, "abc"}, {2147483647L, "abcdef"}};
    for (const Case &c : cases) {
        g_textlength = c.length;
        auto *le = editor<LabelCustomComponent>(kDataTableLabel, 0);
        ASSERT_NE(le, nullptr);
        EXPECT_EQ(le->label->getText(), c.shown) << c.length;
    }
}

TEST_F(CellEditorTest, TheLabelMakesRoomForItsIconButtonOrUnitArrows) {
    struct Case {
        long flags;
        // Expected x and width of the label in a 200-wide cell, and the button text if any. A
        // plain label keeps 2 pixels on each side, so 2 + 196 + 2 = 200.
        int x, width; // of the label, in a cell 200 wide
        const char *button;
    } cases[] = {
        {0, 2, 196, ""},
        {kLabelIcon, 22, 176, ""},
        {kLabelButton, 37, 161, "edit"},
        {kLabelButton | kLabelView, 37, 161, "view"},
        {kLabelButton | kLabelChoose | kLabelSetClear, 62, 136, "choose"},
        {kLabelUnit, 2, 60, ""},
        {kLabelPresets, 12, 60, ""},
    };
    for (const Case &c : cases) {
        auto *le = editor<LabelCustomComponent>(kDataTableLabel, c.flags);
        ASSERT_NE(le, nullptr) << c.flags;
        // Every case is laid out in a cell of the column's 200-pixel width.
        ASSERT_EQ(le->getWidth(), 200);
        EXPECT_EQ(le->label->getX(), c.x) << c.flags;
        EXPECT_EQ(le->label->getWidth(), c.width) << c.flags;
        EXPECT_EQ(le->button ? le->button->getButtonText().toStdString() : std::string(), c.button) << c.flags;
    }
}

TEST_F(CellEditorTest, HoldingThePressOnAPresetCellOpensItsMenu) {
    g_values = {F(0.5)};
    g_menu = {F(0.25), F(0.5)};
    g_menu_current = 1;
    auto *le = editor<LabelCustomComponent>(kDataTableLabel, kLabelPresets);
    ASSERT_NE(le, nullptr);
    int shown = 0;
    celleditor_setmenurunner([&](juce::PopupMenu &, juce::Rectangle<int>) {
        ++shown;
        // Answering 0 picks nothing, so only the count of openings changes.
        return 0;
    });
    BoxyLabel &label = *le->label;
    // Released before 200 ms: no menu.
    label.mouseDown(mouse_at(&label, 5, 5));
    label.mouseUp(mouse_at(&label, 5, 5, 0, {}));
    // A predicate that never holds just runs the loop for 350 ms, well past the 200 ms hold.
    pump_until([] { return false; }, 350);
    EXPECT_EQ(shown, 0);
    label.mouseDown(mouse_at(&label, 5, 5));
    // Held down, the menu opens by itself within a second.
    EXPECT_TRUE(pump_until([&] { return shown == 1; }, 1000));
    label.mouseUp(mouse_at(&label, 5, 5, 0, {}));
    // A press beside the label opens it at once.
    le->mouseDown(mouse_at(le, 2, 5));
    EXPECT_EQ(shown, 2);
}

// ---- slider

TEST_F(CellEditorTest, ASliderSendsEachMoveAndShowsTheClientsValue) {
    g_values = {F(0.25)};
    auto *se = editor<SliderCustomComponent>(kDataTableSlider, kSliderNoTextBox | kSliderUnitRange);
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->slider->getTextBoxPosition(), juce::Slider::NoTextBox);
    // kSliderUnitRange gives the slider a range up to 1.0.
    EXPECT_DOUBLE_EQ(se->slider->getMaximum(), 1.0);
    EXPECT_DOUBLE_EQ(se->slider->getValue(), 0.25);
    // A value shown comes back to the client once, without a begin or end.
    pump_until([] { return !g_log.empty(); }, 500);
    g_log.clear();
    // A synchronous notification logs the move before the check. A move sends a bare value,
    // without begin or end.
    se->slider->setValue(0.75, juce::sendNotificationSync);
    EXPECT_EQ(g_log, std::vector<std::string>{"value 0.75"});
}

// ---- menus

TEST_F(CellEditorTest, APlainMenuShowsSeparatorsAndSendsTheChosenAtom) {
    g_values = {S("a")};
    // The "-" atom becomes a separator but keeps its id slot, so ids follow atom positions and "b"
    // is item 3.
    g_menu = {S("a"), S("-"), S("b")};
    g_menu_current = 0;
    auto *me = editor<MenuCustomComponent>(kDataTableMenu, 0);
    ASSERT_NE(me, nullptr);
    std::vector<std::string> shown;
    celleditor_setmenurunner([&](juce::PopupMenu &m, juce::Rectangle<int>) {
        shown = menu_items(m);
        return 3;
    });
    g_log.clear();
    me->popupMenu();
    EXPECT_EQ(shown, (std::vector<std::string>{"1:a*", "-", "3:b"}));
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "value b", "end"}));
    // Fewer than two atoms: no menu at all.
    g_menu = {S("a")};
    shown.clear();
    g_log.clear();
    me->popupMenu();
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(g_log.empty());
}

TEST_F(CellEditorTest, AnIndexMenuShowsTheItemAtItsValueAndSendsTheChosenIndex) {
    g_values = {L(1)};
    g_menu = {S("low"), S("high")};
    auto *me = editor<MenuCustomComponent>(kDataTableMenu, kMenuIndex);
    ASSERT_NE(me, nullptr);
    // The value 1 selects the second item, "high".
    EXPECT_EQ(me->currentIndex, 1);
    celleditor_setmenurunner([](juce::PopupMenu &, juce::Rectangle<int>) { return 1; });
    g_log.clear();
    me->popupMenu();
    // Menu ids are the index plus one, so choosing item 1 sends index 0, and the editor's current
    // index follows.
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "value 0", "end"}));
    EXPECT_EQ(me->currentIndex, 0);
    // A disabled menu opens nothing.
    me->setEnabled(false);
    g_log.clear();
    me->popupMenu();
    EXPECT_TRUE(g_log.empty());
}

TEST_F(CellEditorTest, AStyleMenuOffersNoStyleWhichSendsTheEmptySymbol) {
    // Registers a style so the menu has one to list and tick.
    style_addtotable(style_new(gensym("kvt_fancy")), 2);
    g_values = {S("kvt_fancy")};
    auto *me = editor<MenuCustomComponent>(kDataTableMenu, kMenuStyle);
    ASSERT_NE(me, nullptr);
    std::vector<std::string> shown;
    celleditor_setmenurunner([&](juce::PopupMenu &m, juce::Rectangle<int>) {
        shown = menu_items(m);
        return 1;
    });
    g_log.clear();
    me->popupMenu();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], "1:No Style");
    // The current style appears ticked somewhere after "No Style", whatever its id.
    EXPECT_NE(std::find_if(shown.begin(), shown.end(),
                           [](const std::string &t) { return t.size() > 11 && t.substr(t.size() - 11) == ":kvt_fancy*"; }),
              shown.end());
    // "No Style" sends a value with nothing after "value" in the log.
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "value ", "end"}));
}

TEST_F(CellEditorTest, AFontMenuListsRecentAndFavouriteFontsAndMapsIdsBack) {
    // The font panel is fetched before recent fonts are added to it.
    fontpanel_getinstance();
    for (const char *f : {"Zeta", "Alpha"}) fontpanel_addrecent(gensym(f));
    g_values = {S("Alpha")};
    auto *me = editor<MenuCustomComponent>(kDataTableMenu, kMenuFont | kMenuClear);
    ASSERT_NE(me, nullptr);
    std::vector<std::string> shown;
    int choose = 0;
    celleditor_setmenurunner([&](juce::PopupMenu &m, juce::Rectangle<int>) {
        shown = menu_items(m);
        return choose;
    });
    // Recent fonts are sorted and numbered from 3 with "Clear".
    choose = 4;
    g_log.clear();
    me->popupMenu();
    ASSERT_GE(shown.size(), 6u);
    EXPECT_EQ(shown[0], "1:Show Fonts");
    EXPECT_EQ(shown[1], "2:Clear");
    EXPECT_EQ(shown[3], "#Recently Used:");
    EXPECT_EQ(shown[4], "3:Alpha*");
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", std::string("value ") + me->recentFonts[1]->name, "end"}));
    // A current font not among the favourites gets an "Add ... to Favorites" item with id 2000.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "2000:Add Alpha to Favorites"), shown.end());
    // "Clear" sends the empty symbol.
    choose = 2;
    g_log.clear();
    me->popupMenu();
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "value ", "end"}));
    // No "Add" entry for a favourite, nor without a current font.
    fontpanel_addfavorite(gensym("Alpha"));
    g_values = {S("Alpha")};
    choose = 0;
    me->popupMenu();
    // The runner stored the menu shown by the last popupMenu call, so each check looks at that
    // menu.
    for (const std::string &s : shown) EXPECT_EQ(s.find("2000:"), std::string::npos) << s;
    g_values.clear();
    me->popupMenu();
    for (const std::string &s : shown) EXPECT_EQ(s.find("2000:"), std::string::npos) << s;
}

// ---- colour

TEST_F(CellEditorTest, AColourCellShowsOpaqueColoursPlainlyAndTranslucentOnesSplit) {
    g_values = {F(1), F(0), F(0)};
    auto *ce = editor<ColorCustomComponent>(kDataTableColor, 0);
    ASSERT_NE(ce, nullptr);
    EXPECT_TRUE(ce->colour.isOpaque());
    auto shot = [&] { return ce->createComponentSnapshot(ce->getLocalBounds(), true, 1.0f); };
    // The swatch's area: at most 100 wide, inset by 4 on the left and 3 on top. In a 200-wide
    // cell, w = 100 and cx = 54.
    const int w = std::min(ce->getWidth() - 8, 100), h = ce->getHeight() - 6;
    const int cx = w / 2 + 4, cy = h / 2 + 3;
    EXPECT_EQ(shot().getPixelAt(cx, cy).getRed(), 255);
    // An alpha of 0.5 gives the split swatch the next checks sample 3 pixels above and below its
    // middle.
    g_values = {F(1), F(0), F(0), F(0.5)};
    ce->setState();
    const juce::Image img = shot();
    // Above the split the colour lies over black, below it over white.
    const juce::Colour dark = img.getPixelAt(cx, cy - 3), light = img.getPixelAt(cx, cy + 3);
    EXPECT_LT(dark.getGreen(), 20);
    EXPECT_GT(light.getGreen(), 100);
    // Red still shows above the split, so the colour itself is drawn over the black half.
    EXPECT_GT(dark.getRed(), 100);

    // A fill dictionary switches to fill mode for good; such a cell starts
    // no colour drag.
    t_dictionary *d = dictionary_new();
    // Three blue colours fill the spec, so a fill drawn in whichever of them shows blue at the
    // sampled point.
    t_fillspec spec{};
    spec.color = {0, 0, 1, 1};
    spec.color1 = {0, 0, 1, 1};
    spec.color2 = {0, 0, 1, 1};
    fillspec_setdictionary(&spec, d);
    t_atom a;
    atom_setobj(&a, d);
    // The dictionary goes to the editor as a single object atom.
    g_values = {a};
    ce->setState();
    EXPECT_TRUE(ce->isFill);
    EXPECT_GT(shot().getPixelAt(cx, cy).getBlue(), 200);
    g_values = {F(1), F(0), F(0)};
    ce->setState();
    // An ordinary colour after a fill leaves the editor in fill mode.
    EXPECT_TRUE(ce->isFill);
    ce->mouseDrag(mouse_at(ce, 5, 5));
    EXPECT_FALSE(ce->dragStarted);
    // The dictionary was made here and is freed here.
    object_free(d);
}

TEST_F(CellEditorTest, AColourChangeFromThePopupIsOneChangeAndAFillIsSentAsADictionary) {
    g_values = {F(0), F(0), F(0), F(1)};
    auto *ce = editor<ColorCustomComponent>(kDataTableColor, 0);
    ASSERT_NE(ce, nullptr);
    t_fillspec spec{};
    spec.color = {0.5, 0.25, 1, 1};
    g_log.clear();
    // The editor's proxy receives the colour well's notifications. Between begin and end
    // transaction, both changes share one begin/end pair.
    object_method(ce->proxy, gensym("notify"), gensym(""), gensym("colorwell_begintransaction"), nullptr, nullptr);
    object_method(ce->proxy, gensym("notify"), gensym(""), gensym("colorchange"), nullptr, &spec);
    object_method(ce->proxy, gensym("notify"), gensym(""), gensym("colorchange"), nullptr, &spec);
    object_method(ce->proxy, gensym("notify"), gensym(""), gensym("colorwell_endtransaction"), nullptr, nullptr);
    // Outside a transaction each change is bracketed by itself.
    object_method(ce->proxy, gensym("notify"), gensym(""), gensym("colorchange"), nullptr, &spec);
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "value 0.5 0.25 1 1", "value 0.5 0.25 1 1", "end", "begin",
                                               "value 0.5 0.25 1 1", "end"}));
    // "popuphiding" ends a change left open.
    g_log.clear();
    object_method(ce->proxy, gensym("notify"), gensym(""), gensym("colorwell_begintransaction"), nullptr, nullptr);
    object_method(ce->proxy, gensym("notify"), gensym(""), gensym("popuphiding"), nullptr, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "end"}));
    // A click within 500 ms of the popup hiding does not reopen it.
    ce->popUpColourSelector();
    // The popup just hid, so this call opens neither the popup nor its hidden well.
    EXPECT_EQ(ce->popup, nullptr);
    EXPECT_EQ(ce->hiddenWell, nullptr);
}

TEST_F(CellEditorTest, ADroppedColourIsOneChangeAndAnAttributeDragOnlyHighlights) {
    g_values = {F(0), F(0), F(0), F(1)};
    auto *ce = editor<ColorCustomComponent>(kDataTableColor, 0);
    ASSERT_NE(ce, nullptr);
    // A colour drag in the text form the editor's drag-and-drop target receives.
    const juce::String colour = juce::String::fromUTF8(jdrag_color_tostring(gensym(""), 0.5, 0.25, 0.125, 1));
    juce::DragAndDropTarget::SourceDetails drop(colour, nullptr, {5, 5});
    EXPECT_TRUE(ce->isInterestedInDragSource(drop));
    ce->itemDragEnter(drop);
    EXPECT_TRUE(ce->dragHover);
    g_log.clear();
    ce->itemDropped(drop);
    EXPECT_FALSE(ce->dragHover);
    // A drop is one change: begin, the four components, end.
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "value 0.5 0.25 0.125 1", "end"}));
    // The same item as an attribute: highlighted, nothing sent.
    t_jdrag *drag = jdrag_fromstring(colour.toRawUTF8());
    ASSERT_NE(drag, nullptr);
    t_object *item = jdrag_getobject(drag, 0);
    object_attr_setsym(item, gensym("dragrole"), gensym("attribute"));
    // Still accepted, so the cell can highlight, but the drop then sends nothing.
    EXPECT_TRUE(ce->isInterestedInDragSource(drop));
    g_log.clear();
    ce->itemDropped(drop);
    EXPECT_TRUE(g_log.empty());
    // The role goes back to "color", as the drag was made.
    object_attr_setsym(item, gensym("dragrole"), gensym("color"));
    // Nothing that is not a drag of this process.
    EXPECT_FALSE(ce->isInterestedInDragSource(juce::DragAndDropTarget::SourceDetails("junk", nullptr, {5, 5})));
}

// ---- the colour popup and its hidden well
//
// The real "colorwell" and "colorpopup" classes are used when the library
// has them; otherwise stand-ins that keep to their messages: the popup is
// made with its well as owner, and freeing it makes the well tell its
// clients "popuphiding".

struct t_fakepopup {
    // The well that made the popup; its notify is told when the popup goes.
    t_object ob;
    t_object *owner;
};
t_class *g_fakepopup = nullptr;

// Made with AT_CANT arguments: the owner well and two longs that are not used.
void *fakepopup_new(t_object *owner, long, long) {
    auto *x = static_cast<t_fakepopup *>(object_alloc(g_fakepopup));
    if (x) x->owner = owner;
    return x;
}
void fakepopup_free(t_fakepopup *x) {
    if (x->owner) object_notify(x->owner, gensym("popuphiding"), nullptr);
}
// Showing needs no window here; the editor only needs a popup object to hold and free.
void fakepopup_show(t_fakepopup *, t_object *, t_object *, t_rect *) {}

struct t_fakewell {
    t_jbox b;
};
t_class *g_fakewell = nullptr;

// Built like cb_new but with no data view; a bare box is enough to sit in the patcher and be
// counted.
void *fakewell_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_fakewell *>(object_alloc(g_fakewell));
    if (jbox_new(&x->b, 0, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    jbox_ready(&x->b);
    return x;
}
void fakewell_free(t_fakewell *x) { jbox_free(&x->b); }
// Takes and drops any message the editor sends to the well.
void fakewell_ignore(t_fakewell *, t_symbol *, long, t_atom *) {}

void colour_classes() {
    // The well class is made only if no "colorwell" exists in the box namespace, and the popup
    // class only if no "colorpopup" exists in nobox.
    if (!class_findbyname(gensym("box"), gensym("colorwell"))) {
        t_class *c = class_new("colorwell", as_method(fakewell_new), as_method(fakewell_free), sizeof(t_fakewell),
                               nullptr, AT_GIMME, 0);
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, 0);
        class_addmethod(c, as_method(jbox_notify), "notify", AT_CANT, 0);
        class_addmethod(c, as_method(fakewell_ignore), "anything", AT_GIMME, 0);
        class_register(gensym("box"), c);
        g_fakewell = c;
    }
    if (!class_findbyname(gensym("nobox"), gensym("colorpopup"))) {
        t_class *c = class_new("colorpopup", as_method(fakepopup_new), as_method(fakepopup_free),
                               sizeof(t_fakepopup), nullptr, AT_CANT, 0);
        class_addmethod(c, as_method(fakepopup_show), "show", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        g_fakepopup = c;
    }
}

TEST_F(CellEditorTest, TheHiddenWellOfAColourPopupLeavesThePatcherWhenThePopupHides) {
    colour_classes();
    g_values = {F(0), F(1), F(0), F(1)};
    auto *ce = editor<ColorCustomComponent>(kDataTableColor, 0);
    ASSERT_NE(ce, nullptr);
    // Counts the patcher's boxes whose object is a "colorwell", which shows whether the hidden
    // well is in the patcher.
    auto wells = [&] {
        int n = 0;
        for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
            if (object_classname(jbox_get_object(b)) == gensym("colorwell")) ++n;
        return n;
    };
    jpatcher_set_dirty(patcher, 0);
    for (int round = 0; round < 2; ++round) {
        g_log.clear();
        // A release on the swatch opens the popup, reports the selection and adds one hidden well
        // to the patcher.
        ce->mouseUp(mouse_at(ce, 5, 5, 0, {}));
        ASSERT_NE(ce->popup, nullptr) << round;
        EXPECT_EQ(g_log, std::vector<std::string>{"selected"});
        EXPECT_EQ(wells(), 1);
        EXPECT_TRUE(ce->popupOpen);
        EXPECT_EQ(table->popupCell, ce);
        // The table keeps a click catcher for the screen while the popup is up.
        ASSERT_NE(table->clickScreen, nullptr);
        // A change begun in the popup and left open ends when it closes.
        object_method(ce->proxy, gensym("notify"), gensym(""), gensym("colorwell_begintransaction"), nullptr,
                      nullptr);
        // A click beside the popup closes it.
        object_method(table->clickScreen->owner, gensym("clickinscreen"));
        EXPECT_EQ(ce->popup, nullptr);
        EXPECT_FALSE(ce->popupOpen);
        EXPECT_EQ(table->clickScreen, nullptr);
        EXPECT_EQ(g_log, (std::vector<std::string>{"selected", "begin", "end"}));
        // The well leaves the patcher on a later turn of the loop, so the count is waited for.
        pump_until([&] { return wells() == 0; });
        EXPECT_EQ(wells(), 0) << round;
        EXPECT_EQ(jpatcher_get_dirty(patcher), 0) << "a look at a colour changes nothing of the patcher";
        // Within 500 ms of hiding a click does not reopen it.
        ce->popUpColourSelector();
        EXPECT_EQ(ce->popup, nullptr);
        // Moves the hide time 1000 ms back, so the next round's click is past the 500 ms guard.
        ce->proxy->hideTime -= 1000;
    }

    // An editor that goes while its popup shows takes the popup and the
    // well with it.
    ce->popUpColourSelector();
    ASSERT_NE(ce->popup, nullptr);
    EXPECT_EQ(wells(), 1);
    // Clearing the data view drops the row and its editor while the popup is still up.
    jdataview_clear(dv);
    settle(view);
    pump_until([&] { return wells() == 0; });
    EXPECT_EQ(wells(), 0);
    EXPECT_EQ(table->popupCell, nullptr);
    EXPECT_EQ(table->clickScreen, nullptr);
}

// ---- the information button

TEST_F(CellEditorTest, AnInformationButtonStandsOverTheHoveredCellOfItsColumnAndShowsTheClue) {
    g_text = "cell";
    g_clue = "what it does";
    auto *le = editor<LabelCustomComponent>(kDataTableLabel, 0);
    ASSERT_NE(le, nullptr);
    jcolumn_setcellcluemsg(col, gensym("clue"));
    object_attr_setlong(view, gensym("active"), 1);
    void *s = jdataview_getnthsection(dv, 0);
    const int id = jcolumn_getid(col);
    const juce::MouseEvent e = mouse_at(table, 5, 5);
    table->mouseEnteredSectionCell(s, 0, id, e);
    EXPECT_EQ(table->infoButton, nullptr);
    table->mouseExitedSectionCell(s, 0, id, e);
    jcolumn_setshowinfobutton(col, 1);
    table->mouseEnteredSectionCell(s, 0, id, e);
    auto *b = dynamic_cast<InfoButtonComponent *>(table->infoButton.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->row, 0);
    EXPECT_EQ(b->getHeight(), static_cast<int>(0.5 * table->rowHeight));
    // Entering the same cell again keeps the button.
    table->mouseEnteredSectionCell(s, 0, id, e);
    EXPECT_EQ(table->infoButton.get(), b);
    pump_until([&] { return b->isOnDesktop(); });
    EXPECT_TRUE(b->isOnDesktop());
    b->showBubble();
    EXPECT_EQ(b->getBubbleText(), "what it does");
    b->mouseExit(e);
    EXPECT_EQ(b->getBubbleText(), "");
    g_clue.clear();
    b->showBubble();
    EXPECT_EQ(b->getBubbleText(), "");
    table->mouseExitedSectionCell(s, 0, id, e);
    EXPECT_EQ(table->infoButton, nullptr);
}

// ---- in a window, with the pointer

TEST_F(CellEditorTest, AUserClicksACheckBoxDragsANumberAndOpensAMenuInAWindow) {
    Display *dpy = kivo::test::xtest_open();
    // The pointer tests need a display with the X test extension and are skipped without one.
    if (!dpy) GTEST_SKIP() << "no X test extension";
    // Opens the view's window and waits for the table to show on screen.
    auto show = [&]() -> juce::Component * {
        object_method(view, gensym("vis"));
        settle(view);
        pump_until([&] { return table->isShowing(); });
        return table;
    };
    g_values = {L(0)};
    g_kind = kDataTableCheckBox;
    auto *cb = editor<CheckBoxCustomComponent>(kDataTableCheckBox, 0);
    ASSERT_NE(cb, nullptr);
    // The window of the view made by editor<> has none: show this one in a
    // window of its own.
    view = make_view(patcher, "jwind");
    juce::Component *c = nullptr;
    object_method(view, gensym("getcontainedcomponent"), jpatcher_get_firstobject(patcher), &c);
    table = dynamic_cast<DataViewComponent *>(c);
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(show()->isShowing());
    void *s = jdataview_getnthsection(dv, 0);
    // The new view has its own table, so the cell editor is looked up again in it.
    cb = dynamic_cast<CheckBoxCustomComponent *>(table->listBox->getSectionCellComponent(s, jcolumn_getid(col), 0));
    ASSERT_NE(cb, nullptr);
    // The pointer first, until the window hears it: a window just mapped
    // may not take a click yet.
    auto click = [&](juce::Component *target) {
        const juce::Point<int> at = target->getScreenBounds().getCentre();
        kivo::test::xtest_move(dpy, at.x, at.y);
        pump_until([&] { return target->isMouseOver(true); }, 2000);
        kivo::test::xtest_click(dpy);
    };
    g_log.clear();
    click(cb->toggle.get());
    pump_until([] { return g_log.size() >= 4; });
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "value 1", "end", "selected"}));

    // An integer label: pressing and moving the pointer up 5 pixels raises
    // the value by 5; on release the pointer is back where it was pressed.
    g_values = {L(10)};
    g_kind = kDataTableLabel;
    g_flags = kLabelIntDrag;
    // Redrawing the cell after changing the kind and flags makes the table build a label for the
    // row.
    jdataview_redrawcell(dv, gensym("c"), &g_row);
    settle(view);
    LabelCustomComponent *le = nullptr;
    pump_until([&] {
        le = dynamic_cast<LabelCustomComponent *>(table->listBox->getSectionCellComponent(s, jcolumn_getid(col), 0));
        return le != nullptr;
    });
    ASSERT_NE(le, nullptr);
    const juce::Point<int> press = le->label->getScreenBounds().getCentre();
    g_log.clear();
    kivo::test::xtest_move(dpy, press.x, press.y);
    pump_until([&] { return le->label->isMouseOver(); }, 2000);
    kivo::test::xtest_button(dpy, true);
    pump_until([&] { return le->label->dragging; }, 1000);
    // One pixel up per step, each waited for, so every intermediate value 11 to 15 is sent.
    for (int dy = 1; dy <= 5; ++dy) {
        kivo::test::xtest_move(dpy, press.x, press.y - dy);
        pump_until([&] { return !g_log.empty() && g_log.back() == "value " + std::to_string(10 + dy); }, 1000);
    }
    kivo::test::xtest_button(dpy, false);
    pump_until([] { return !g_log.empty() && g_log.back() == "end"; }, 1000);
    ASSERT_GE(g_log.size(), 4u);
    EXPECT_EQ(g_log.front(), "selected");
    EXPECT_EQ(g_log[1], "begin");
    EXPECT_EQ(g_log[g_log.size() - 2], "value 15");
    EXPECT_EQ(g_log.back(), "end");
    // After release the editor puts the pointer back at the press point.
    pump_until([&] { return juce::Desktop::getMousePosition() == press; }, 1000);
    EXPECT_EQ(juce::Desktop::getMousePosition(), press);

    // At the screen's top edge the pointer is brought back inside and the
    // value keeps rising as it goes on up.
    auto last_value = [] {
        for (auto it = g_log.rbegin(); it != g_log.rend(); ++it)
            if (it->rfind("value ", 0) == 0) return std::stol(it->substr(6));
        return -1L;
    };
    g_values = {L(0)};
    le->setState();
    g_log.clear();
    kivo::test::xtest_button(dpy, true);
    pump_until([&] { return le->label->dragging; }, 1000);
    // Starting at 0 and moving up from press.y to y = 1 must raise the value by at least press.y -
    // 1.
    kivo::test::xtest_move(dpy, press.x, 1);
    pump_until([&] { return last_value() >= press.y - 1; }, 1000);
    const long atEdge = last_value();
    EXPECT_GE(atEdge, press.y - 1);
    // Where the pointer really is (the UI library reports where it would
    // be without the edge).
    auto pointer_y = [&] {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return ry;
    };
    // While dragging at the edge, the editor moves the pointer back down into the screen.
    pump_until([&] { return pointer_y() > 2; }, 1000);
    const int back = pointer_y();
    EXPECT_GT(back, 2) << "the pointer is brought back from the edge";
    kivo::test::xtest_move(dpy, press.x, back - 3);
    // Three more pixels up from where the pointer was brought back add exactly 3 to the value.
    pump_until([&] { return last_value() >= atEdge + 3; }, 1000);
    EXPECT_EQ(last_value(), atEdge + 3);
    kivo::test::xtest_button(dpy, false);
    pump_until([] { return !g_log.empty() && g_log.back() == "end"; }, 1000);
    pump_until([&] { return juce::Desktop::getMousePosition() == press; }, 1000);
    EXPECT_EQ(juce::Desktop::getMousePosition(), press);

    // A menu cell: a click shows its menu (other menu clicks are ignored
    // meanwhile); closed without a choice, nothing is sent.
    g_kind = kDataTableMenu;
    g_flags = 0;
    g_menu = {S("a"), S("b")};
    jdataview_redrawcell(dv, gensym("c"), &g_row);
    settle(view);
    MenuCustomComponent *me = nullptr;
    pump_until([&] {
        me = dynamic_cast<MenuCustomComponent *>(table->listBox->getSectionCellComponent(s, jcolumn_getid(col), 0));
        return me != nullptr;
    });
    ASSERT_NE(me, nullptr);
    bool wasShowing = false, dismissed = false;
    // Three hundred ms after the click, records whether the table saw its menu up, then closes
    // every open menu. The call returns true only if a menu was showing.
    juce::Timer::callAfterDelay(300, [&] {
        wasShowing = table->menuShowing;
        dismissed = juce::PopupMenu::dismissAllActiveMenus();
    });
    g_log.clear();
    click(me);
    EXPECT_TRUE(pump_until([&] { return dismissed; }, 3000)) << "the menu was up";
    EXPECT_TRUE(wasShowing);
    EXPECT_FALSE(table->menuShowing);
    // Closed without a choice, the menu leaves no value line in the log.
    for (const std::string &l : g_log) EXPECT_EQ(l.find("value"), std::string::npos) << l;
    XCloseDisplay(dpy);
}

} // namespace
} // namespace celltest
