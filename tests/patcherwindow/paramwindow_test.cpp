// The Parameters window on a virtual X server: a real window of a hub's
// parameters, its rows and cells as the user sees them, a click in a cell
// that changes the parameter (one undoable step), the rows following the
// hub, the place it reopens at, and its toolbar commands.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kivo/jaccess.h"
#include "kivo/jdataview.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "editing/controller_internal.h"
#include "params/param_access.h"
#include "params/param_hub.h"
#include "params/param_load.h"
#include "patcherview/dataviewcomponent.h"
#include "patcherwindow/paramwindow.h"
#include "tests/patcherview/pv_fixture.h"
#include "ui/jdataview_client.h"
#include "xtest_input.h"

namespace {

using kivo::test::pv::patcher_json;

t_symbol *S(const char *s) { return gensym(s); }

// A box object holding up to four atoms as its value: the parameter mode's
// plainest client.
struct PwBox {
    t_object ob;
    void *obex;
    t_atom value[4];
    long count;
};

t_kivo_err pwbox_getvalueof(PwBox *x, long *ac, t_atom **av) {
    const long n = x->count ? x->count : 1;
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * n));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = n;
    if (x->count)
        for (long i = 0; i < n; ++i) (*av)[i] = x->value[i];
    else
        atom_setfloat(*av, 0);
    return KIVO_ERR_NONE;
}

t_kivo_err pwbox_setvalueof(PwBox *x, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    x->count = ac < 4 ? ac : 4;
    for (long i = 0; i < x->count; ++i) x->value[i] = av[i];
    return KIVO_ERR_NONE;
}

void *pwbox_new(t_symbol *, long, t_atom *);

t_class *pwbox_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_pwbox", reinterpret_cast<method>(pwbox_new), nullptr, sizeof(PwBox), nullptr,
                               AT_GIMME, 0);
        class_obexoffset_set(k, offsetof(PwBox, obex));
        class_addmethod(k, reinterpret_cast<method>(pwbox_getvalueof), "getvalueof", AT_CANT, 0);
        class_addmethod(k, reinterpret_cast<method>(pwbox_setvalueof), "setvalueof", AT_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *pwbox_new(t_symbol *, long, t_atom *) { return object_alloc(pwbox_class()); }

t_param_object *param_of(t_object *box) { return box ? param_access_get_parameter(jbox_get_object(box)) : nullptr; }

class ParamWindow : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        pwbox_class();
        const double first[4] = {50, 100, 1050, 300};
        paramwindow_setrect(first);
        patcher = load(patcher_json({}));
        ASSERT_NE(patcher, nullptr);
    }
    void TearDown() override {
        if (patcher) {
            // The hub frees its window with the patcher; nothing is left open.
            object_free(patcher);
            patchers.erase(std::remove(patchers.begin(), patchers.end(), patcher), patchers.end());
            patcher = nullptr;
        }
        pump(20);
        PatcherViewTest::TearDown();
    }

    // A parameter box, loaded and gathered as a patcher file's would be.
    t_object *add(const char *name, long type, long order = 0) {
        char json[200];
        std::snprintf(json, sizeof json, R"({"kivoclass":"newobj","id":"obj-%d","text":"kvt_pwbox"})",
                      next_id++);
        t_dictionary *d = nullptr;
        char err[256] = {0};
        if (dictobj_dictionaryfromstring(&d, json, 1, err) || !d) return nullptr;
        t_object *box = newobject_fromdictionary(patcher, d);
        object_free(d);
        if (!box) return nullptr;
        object_attr_setlong(jbox_get_object(box), S("parameter_enable"), 1);
        t_param_object *p = param_of(box);
        if (!p) return box;
        object_attr_setlong(&p->ob, S("parameter_type"), type);
        object_attr_setsym(&p->ob, S("parameter_longname"), S(name));
        object_attr_setlong(&p->ob, S("parameter_order"), order);
        param_object_loadfn(p);
        return box;
    }

    t_param_hub *hub() { return reinterpret_cast<t_param_hub *>(parameter_get_hub_for_patcher(patcher, 1)); }

    // Opens the window as the patcher's menu does, and waits for its table.
    bool open() {
        t_param_hub *h = hub();
        if (!h) return false;
        param_hub_gather(h, 0);
        object_method(h, S("show_window"));
        window = h->window;
        if (!window) return false;
        object_method(window, S("getviewer"), &listbox);
        dv = paramwindow_dataview(listbox);
        view = static_cast<t_object *>(object_method(window, S("getpatcherview")));
        if (!dv || !view) return false;
        settle(view);
        juce::Component *c = nullptr;
        object_method(view, S("getcontainedcomponent"), listbox, &c);
        table = dynamic_cast<DataViewComponent *>(c);
        return table && pump_until([&] { return table->isShowing(); });
    }

    std::string text(const char *col, t_object *box) {
        char buf[256] = "unset";
        jdataview_getcelltext(dv, S(col), param_of(box), buf, sizeof buf);
        return buf;
    }

    std::vector<char> enables(const char *col, t_object *box, long *count) {
        t_atom items[512];
        char *bytes = nullptr;
        *count = 512;
        jdataview_getcellmenu(dv, S(col), param_of(box), count, items, &bytes, nullptr);
        std::vector<char> out;
        for (long i = 0; bytes && i < *count; ++i) out.push_back(bytes[i]);
        if (bytes) sysmem_freeptr(bytes);
        return out;
    }

    long rows() {
        void **all = jdataview_getallrows(dv);
        long n = 0;
        while (all && all[n]) ++n;
        std::free(all);
        return n;
    }

    t_object *patcher = nullptr;
    t_object *window = nullptr;
    t_object *listbox = nullptr;
    t_jdataview *dv = nullptr;
    t_object *view = nullptr;
    DataViewComponent *table = nullptr;
    int next_id = 1;
};

TEST_F(ParamWindow, OpensWithItsTitleAtItsPlaceAndReopensWhereItWasClosed) {
    ASSERT_NE(add("gain", PARAM_TYPE_FLOAT, 1), nullptr);
    ASSERT_NE(add("pan", PARAM_TYPE_INT, 2), nullptr);
    ASSERT_TRUE(open());
    t_object *wp = patcherview_get_patcher(view);
    ASSERT_NE(wp, nullptr);
    const std::string want = std::string("Parameter Objects in ") + jpatcher_get_name(patcher)->name;
    EXPECT_EQ(object_attr_getsym(wp, S("title"))->name, want);
    EXPECT_EQ(object_attr_getlong(wp, S("locked")), 1);
    t_rect r{};
    object_attr_get_rect(view, S("rect"), &r);
    EXPECT_EQ(r.x, 50);
    EXPECT_EQ(r.y, 100);
    EXPECT_EQ(r.width, 1050);
    EXPECT_EQ(r.height, 300);
    EXPECT_EQ(rows(), 2);
    // A second "show_window" brings back the same window.
    object_method(hub(), S("show_window"));
    EXPECT_EQ(hub()->window, window);

    // Moved and closed, the next window opens where this one was.
    t_rect moved{120, 140, 700, 260};
    object_attr_set_rect(view, S("rect"), &moved);
    settle(view);
    object_free(wp);
    pump(20);
    EXPECT_EQ(hub()->window, nullptr) << "the hub hears that its window went";
    ASSERT_TRUE(open());
    object_attr_get_rect(view, S("rect"), &r);
    EXPECT_EQ(r.x, 120);
    EXPECT_EQ(r.y, 140);
    EXPECT_EQ(r.width, 700);
}

TEST_F(ParamWindow, ALongPatcherNameKeepsTheWholeTitle) {
    const std::string name(300, 'n');
    object_attr_setsym(patcher, S("name"), S(name.c_str()));
    ASSERT_NE(add("gain", PARAM_TYPE_FLOAT), nullptr);
    ASSERT_TRUE(open());
    t_object *wp = patcherview_get_patcher(view);
    ASSERT_NE(wp, nullptr);
    EXPECT_EQ(std::string(object_attr_getsym(wp, S("title"))->name), "Parameter Objects in " + name);
}

// What each kind of row shows and offers in its menus.
TEST_F(ParamWindow, CellsAndMenusFollowTheParameterKind) {
    t_object *f = add("freq", PARAM_TYPE_FLOAT, 1);
    t_object *i = add("steps", PARAM_TYPE_INT, 2);
    t_object *b = add("blob", PARAM_TYPE_BLOB, 3);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(open());
    long n = 0;
    struct Case {
        t_object *box;
        const char *col;
        std::vector<char> want;
    } cases[] = {
        {i, "parameter_modmode", {1, 0, 0, 0, 1}},
        {f, "parameter_modmode", {1, 1, 1, 1, 1}},
        {b, "parameter_invisible", {0, 1, 1}},
        {f, "parameter_invisible", {1, 1, 1}},
        {f, "tool", {1, 0, 0, 1}},
    };
    for (const Case &c : cases) EXPECT_EQ(enables(c.col, c.box, &n), c.want) << c.col;
    // A cell that is not displayed enabled shows a disabled editor: the
    // Blob row's range, the numeric row's.
    void *section = jdataview_getnthsection(dv, 0);
    const int range = jcolumn_getid(jdataview_getnamedcolumn(dv, S("parameter_range")));
    for (t_object *bx : {f, b}) {
        t_symbol *lsym = param_of(bx)->parameter_longname;
        long row = jdataview_row2id(dv, param_of(bx), nullptr);
        juce::Component *cell = nullptr;
        pump_until([&] { return (cell = table->listBox->getSectionCellComponent(section, range, static_cast<int>(row))); });
        ASSERT_NE(cell, nullptr) << lsym->name;
        EXPECT_EQ(cell->isEnabled(), bx == f) << lsym->name;
    }
    // A parameter whose type is fixed offers no type menu.
    param_of(f)->parameter_type_enable = 0;
    EXPECT_TRUE(enables("parameter_type", f, &n).empty());
    EXPECT_EQ(n, 0);

    EXPECT_EQ(text("parameter_type", i), "Int (0-255)");
    EXPECT_EQ(text("parameter_modmode", i), "None");
    EXPECT_EQ(text("parameter_longname", f), "freq");
    // A value outside its table shows nothing.
    param_of(i)->parameter_unitstyle = 42;
    EXPECT_EQ(text("parameter_unitstyle", i), "");

    // A Blob row: its type, name, order and value; the rest empty.
    EXPECT_EQ(text("parameter_type", b), "Blob");
    EXPECT_EQ(text("parameter_longname", b), "blob");
    EXPECT_EQ(text("parameter_order", b), "3");
    EXPECT_EQ(text("parameter_range", b), "");
    EXPECT_EQ(text("parameter_exponent", b), "");
    auto *value = reinterpret_cast<PwBox *>(jbox_get_object(b));
    for (long entries : {1L, 3L}) {
        t_dictionary *d = dictionary_new();
        for (long k = 0; k < entries; ++k) dictionary_appendlong(d, S(("k" + std::to_string(k)).c_str()), k);
        atom_setobj(value->value, d);
        value->count = 1;
        EXPECT_EQ(text("parameter_kivoval", b), entries == 1 ? "1 entry" : "3 entries");
        value->count = 0;
        object_free(d);
    }
}

// The user clicks the "L" check box of a row: the parameter follows, the
// Name cell turns blue, and one undo takes it back.
TEST_F(ParamWindow, AClickInACellChangesTheParameterAsOneUndoableStep) {
    Display *dpy = kivo::test::xtest_open();
    if (!dpy) GTEST_SKIP() << "no X test extension";
    t_object *box = add("gain", PARAM_TYPE_FLOAT, 1);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(open());
    t_param_object *p = param_of(box);
    ASSERT_EQ(p->parameter_linknames, 0);
    t_jrgba c{};
    jdataview_getcelltextcolor(dv, S("parameter_longname"), p, &c);
    EXPECT_GT(std::abs(c.green - 190 / 255.0), 0.01) << "not blue before";
    void *section = jdataview_getnthsection(dv, 0);
    const int col = jcolumn_getid(jdataview_getnamedcolumn(dv, S("parameter_linknames")));
    juce::Component *cell = nullptr;
    pump_until([&] { return (cell = table->listBox->getSectionCellComponent(section, col, 0)) != nullptr; });
    ASSERT_NE(cell, nullptr);
    const juce::Point<int> at = cell->getScreenBounds().getCentre();
    kivo::test::xtest_move(dpy, at.x, at.y);
    pump_until([&] { return cell->isMouseOver(true); }, 2000);
    kivo::test::xtest_click(dpy);
    EXPECT_TRUE(pump_until([&] { return p->parameter_linknames == 1; }));
    jdataview_getcelltextcolor(dv, S("parameter_longname"), p, &c);
    EXPECT_NEAR(c.red, 73 / 255.0, 0.001);
    EXPECT_NEAR(c.green, 190 / 255.0, 0.001);
    EXPECT_NEAR(c.blue, 1.0, 0.001);
    t_jpatchercontroller *ctl = jpatcher_getcontroller(patcher);
    ASSERT_NE(ctl, nullptr);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "parameterattrchange");
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(p->parameter_linknames, 0);
    XCloseDisplay(dpy);
}

// Choices made in menu cells arrive as the menu's names; each is one
// undoable edit and the row is evaluated again.
TEST_F(ParamWindow, MenuChoicesAndTypedCellsSetTheParameter) {
    t_object *box = add("gain", PARAM_TYPE_FLOAT, 1);
    ASSERT_TRUE(open());
    t_param_object *p = param_of(box);
    t_jpatchercontroller *ctl = jpatcher_getcontroller(patcher);
    ASSERT_NE(ctl, nullptr);
    auto set = [&](const char *col, t_atom a) { jdataview_setcellvalue(dv, S(col), p, 1, &a); };
    t_atom a;
    const char before = p->parameter_invisible;
    ASSERT_NE(before, 2);
    atom_setsym(&a, S("Hidden"));
    set("parameter_invisible", a);
    EXPECT_EQ(p->parameter_invisible, 2);
    EXPECT_EQ(text("parameter_invisible", box), "Hidden");
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(p->parameter_invisible, before) << "one undo takes the choice back";

    atom_setsym(&a, S("Percent"));
    set("parameter_unitstyle", a);
    EXPECT_EQ(p->parameter_unitstyle, 5);
    atom_setsym(&a, S("no such style"));
    set("parameter_unitstyle", a);
    EXPECT_EQ(p->parameter_unitstyle, 10) << "an unknown name gives the native style";
    atom_setsym(&a, S("7"));
    set("parameter_steps", a);
    EXPECT_EQ(p->parameter_steps, 7) << "a typed number in a text cell";
    atom_setsym(&a, S("level"));
    set("parameter_shortname", a);
    EXPECT_EQ(p->parameter_shortname, S("level"));
    EXPECT_EQ(text("parameter_shortname", box), "level");
}

// Rows come and go with the hub's parameters; a parameter freed while an
// editor is open on its row takes the row (and the editor) first.
TEST_F(ParamWindow, RowsFollowTheHub) {
    t_object *a = add("a", PARAM_TYPE_FLOAT, 2);
    ASSERT_TRUE(open());
    EXPECT_EQ(rows(), 1);
    t_object *b = add("b", PARAM_TYPE_FLOAT, 1);
    ASSERT_NE(b, nullptr);
    auto first = [&] {
        void **all = jdataview_getallrows(dv);
        void *r = all ? all[0] : nullptr;
        std::free(all);
        return r;
    };
    // The table sorts once the header has taken the change.
    EXPECT_TRUE(pump_until([&] { return rows() == 2 && first() == param_of(b); })) << "a new row in order";

    jdataview_editcell(dv, S("parameter_longname"), param_of(a));
    pump(20);
    object_free(a);
    pump_until([&] { return rows() == 1; });
    EXPECT_EQ(rows(), 1);
    // The table repaints without the row.
    table->repaint();
    pump(20);
}

TEST_F(ParamWindow, ToolMenuAndToolbarCommandsReachTheParameterAndTheHolder) {
    t_object *box = add("gain", PARAM_TYPE_FLOAT, 1);
    ASSERT_TRUE(open());
    t_param_object *p = param_of(box);
    // No initial value: "Set to Initial Value" is off; "Update Initial
    // Value" with "I" off only switches "I" on.
    long n = 0;
    ASSERT_EQ(p->parameter_initial_enable, 0);
    const long had = p->initial_value ? atomarray_getsize(p->initial_value) : 0;
    EXPECT_EQ(enables("tool", box, &n)[2], had ? 1 : 0);
    t_atom a;
    atom_setlong(&a, 3);
    jdataview_setcellvalue(dv, S("tool"), p, 1, &a);
    EXPECT_EQ(p->parameter_initial_enable, 1) << "with \"I\" off the action switches it on";
    // With "I" on, the current value becomes the initial value, and "Set
    // to Initial Value" writes it back into the box.
    auto *x = reinterpret_cast<PwBox *>(jbox_get_object(box));
    atom_setfloat(x->value, 0.25);
    x->count = 1;
    jdataview_setcellvalue(dv, S("tool"), p, 1, &a);
    ASSERT_NE(p->initial_value, nullptr);
    EXPECT_EQ(enables("tool", box, &n)[2], 1);
    atom_setfloat(x->value, 0.75);
    atom_setlong(&a, 2);
    jdataview_setcellvalue(dv, S("tool"), p, 1, &a);
    EXPECT_DOUBLE_EQ(atom_getfloat(x->value), 0.25);

    // The top patcher holds its own hub: the toolbar commands are on.
    EXPECT_EQ(object_commandenabled(window, S("snapshotpatcher")), 1);
    EXPECT_EQ(object_commandenabled(window, S("backtodefault")), 1);
    EXPECT_EQ(object_commandenabled(window, S("autosavesnapshotenabler")), 1);
    long handled = 0;
    object_method(window, S("updatecommand"), S("snapshotpatcher"), &handled);
    EXPECT_EQ(handled, 1);
    object_method(window, S("setautosavesnapshotstate"), reinterpret_cast<void *>(1L));
    EXPECT_EQ(reinterpret_cast<long>(object_method(window, S("getautosavesnapshotstate"))),
              object_attr_getlong(patcher, S("autosavesnapshot")));
}

} // namespace
