// The Inspector window on a virtual X server: what a first use opens, the
// selection it follows (and when it does not rebuild), the patcher shown
// when nothing is selected, the tab row's reports, the inspector
// preferences and their bad values, and a row's Setting text on screen.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <string>
#include <vector>

#include "editing/inspector_window.h"
#include "kivo/jdataview.h"
#include "kivo/jpatcher.h"
#include "kivo/newobject.h"
#include "kivo/registry.h"
#include "objects/tabbox_internal.h"
#include "prefs/preferences.h"
#include "tests/patcherview/pv_fixture.h"

#undef KeyPress

namespace {

using kivo::test::pv::patcher_json;

t_symbol *IWS(const char *s) { return gensym(s); }

// Short alias for gensym; the symbol checks below compare the pointers it returns with ==, so
// equal names give equal pointers.
std::vector<t_atom> iwt_atoms_of(std::initializer_list<t_object *> objects) {
    // Each object becomes one object atom, in the order given. Order matters here because the
    // inspector rebuilds when the same boxes arrive in another order. An empty list gives an empty
    // vector, and callers pass a count of 0 with its data().
    std::vector<t_atom> out;
    for (t_object *o : objects) {
        t_atom a;
        atom_setobj(&a, o);
        out.push_back(a);
    }
    return out;
}

// Counts the "activetab" reports a tab box sends.
struct IwtListener {
    // The object header comes first so that object_alloc and the notify dispatch can handle the
    // struct through a t_object pointer.
    t_object ob;
    // Running total that is never reset, so the expected counts in the cases table accumulate from
    // one case to the next.
    long reports;
};
// Created once, the first time the tab test runs, and reused by any later run of that test in the
// same process.
t_class *s_listener_class = nullptr;
// Counts only attr_modified notices whose data object answers getname with activetab. Other
// messages, and notices without data, are ignored, so changes to other tab attributes add nothing.
void iwt_listener_notify(IwtListener *x, t_symbol *, t_symbol *msg, void *, void *data) {
    if (msg != IWS("attr_modified") || !data) return;
    if (static_cast<t_symbol *>(object_method(static_cast<t_object *>(data), IWS("getname"))) == IWS("activetab")) ++x->reports;
}

class InspectorWindowTest : public kivo::test::pv::PatcherViewTest {
protected:
    // The base set-up runs first, and a skipped environment returns before the inspector class is
    // registered. controller is the process-wide instance, shared by every test.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        jinspector_initclass();
        controller = inspectorcontroller_global();
        ASSERT_NE(controller, nullptr);
    }
    void TearDown() override {
        // The window goes with the test; the controller stays for the run.
        if (t_object *p = inspectorcontroller_patcher(controller)) object_free(p);
        pump(5);
        PatcherViewTest::TearDown();
    }
    // The global controller following view, as a click on its window does.
    void follow(t_object *view) {
        std::vector<t_atom> none;
        // An inspect call with zero atoms points the controller at view without handing it any
        // boxes. The enddrag notice then lets later selection changes on that view reach the
        // controller.
        inspectorcontroller_inspect(view, 0, none.data());
        object_notify(view, IWS("enddrag"), nullptr);
    }
    void select(t_object *view, std::initializer_list<t_object *> boxes) {
        std::vector<t_atom> a = iwt_atoms_of(boxes);
        // Sets the view's selectedboxes attribute, then pumps twice so the controller has answered
        // the change before the caller checks. An empty list clears the selection.
        object_attr_setvalueof(view, IWS("selectedboxes"), static_cast<long>(a.size()), a.data());
        pump(2);
    }
    t_object *window() { return inspectorcontroller_patcher(controller); }
    std::string title() {
        t_symbol *t = window() ? jpatcher_get_title(window()) : nullptr;
        // Returns "" when there is no window or no title, so callers can compare without a null
        // check.
        return t ? t->name : "";
    }
    t_object *controller = nullptr;
};

TEST_F(InspectorWindowTest, OpensOnTheSelectionAndRebuildsOnlyForAnotherOrder) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 10, 10, 60, 22}, {"obj-2", "+ 2", 10, 60, 60, 22},
                                     {"obj-3", "t b", 10, 110, 60, 22}}));
    ASSERT_NE(p, nullptr);
    t_object *view = make_view(p);
    t_object *b1 = box(p, "obj-1"), *b2 = box(p, "obj-2"), *b3 = box(p, "obj-3");
    std::vector<t_atom> two = iwt_atoms_of({b1, b2});
    inspectorcontroller_inspect(view, 2, two.data());
    ASSERT_NE(window(), nullptr);

    // The first use with no saved place: 200, 200, 500 by 400.
    t_rect r{};
    // The rect is read from the window patcher itself, not from preferences.
    object_attr_get_rect(window(), IWS("rect"), &r);
    EXPECT_EQ(r.x, 200);
    EXPECT_EQ(r.y, 200);
    EXPECT_EQ(r.width, 500);
    EXPECT_EQ(r.height, 400);
    EXPECT_EQ(title(), "+ inspector");
    t_jinspector *first = inspectorcontroller_inspector(controller);
    ASSERT_NE(first, nullptr);
    // The tab row chose a view, so the inspector has rows.
    EXPECT_GT(jdataview_getnumrows(first->dv), 0);
    ASSERT_NE(inspectorcontroller_tab(controller), nullptr);

    // Laid out under the tab row across the window.
    t_rect ir{}, tr{};
    jbox_get_patching_rect(&first->b.b_ob, &ir);
    jbox_get_patching_rect(inspectorcontroller_tab(controller), &tr);
    // The tab row sits at the top and is 30 pixels tall. The inspector starts right under it, at y
    // 30, with the same width.
    EXPECT_EQ(tr.y, 0);
    EXPECT_EQ(tr.height, 30);
    EXPECT_EQ(ir.y, 30);
    EXPECT_EQ(ir.width, tr.width);

    // Selection changes are followed once the view has ended its drag.
    select(view, {b1, b2});
    object_notify(view, IWS("enddrag"), nullptr);
    EXPECT_EQ(inspectorcontroller_inspector(controller), first) << "the same boxes: no rebuild";
    // Setting the same two boxes again without another enddrag still keeps the same inspector.
    select(view, {b1, b2});
    EXPECT_EQ(inspectorcontroller_inspector(controller), first) << "the same boxes: no rebuild";
    // The view keeps its selection in the patcher's order: another order
    // arrives from a caller.
    inspectorcontroller_inspect(view, 2, two.data());
    EXPECT_EQ(inspectorcontroller_inspector(controller), first) << "the same boxes: no rebuild";
    // Same two boxes, but b2 first, unlike the selection the view holds.
    std::vector<t_atom> reversed = iwt_atoms_of({b2, b1});
    inspectorcontroller_inspect(view, 2, reversed.data());
    t_jinspector *second = inspectorcontroller_inspector(controller);
    EXPECT_NE(second, nullptr);
    EXPECT_NE(second, first) << "another order rebuilds";

    select(view, {b1, b3});
    // Only checks the suffix, since b1 and b3 are of different classes.
    EXPECT_NE(title().find("inspector"), std::string::npos);

    // During an edit transaction the change waits for its end.
    t_jinspector *before = inspectorcontroller_inspector(controller);
    object_notify(view, IWS("begintransaction"), nullptr);
    select(view, {b3});
    EXPECT_EQ(inspectorcontroller_inspector(controller), before);
    object_notify(view, IWS("endtransaction"), nullptr);
    EXPECT_NE(inspectorcontroller_inspector(controller), before);
    // With only the t b box selected, the title is "trigger inspector", not the box text followed
    // by "inspector".
    EXPECT_EQ(title(), "trigger inspector");

    // Nothing selected: the Inspector window shows the patcher.
    select(view, {});
    t_jinspector *shown = inspectorcontroller_inspector(controller);
    ASSERT_NE(shown, nullptr);
    // With nothing selected, the patcher object itself is the single inspectee.
    EXPECT_EQ(objectlist_getfirst(shown->inspectees), p);
}

TEST_F(InspectorWindowTest, AFreedInspectedBoxOrFollowedViewLeavesNothingBehind) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 10, 10, 60, 22}, {"obj-2", "+ 2", 10, 60, 60, 22}}));
    ASSERT_NE(p, nullptr);
    t_object *view = make_view(p);
    follow(view);
    select(view, {box(p, "obj-1"), box(p, "obj-2")});
    t_jinspector *x = inspectorcontroller_inspector(controller);
    ASSERT_NE(x, nullptr);
    // Freeing one of the two inspected boxes keeps the same inspector x; only that box leaves its
    // inspectee list, going from 2 to 1.
    object_free(box(p, "obj-2"));
    pump(2);
    EXPECT_EQ(objectlist_count(x->inspectees), 1);
    // The followed view goes: the controller clears itself, and its undo
    // answers -1 with no view to send it to.
    object_free(view);
    pump(2);
    EXPECT_EQ(inspectorcontroller_inspector(controller), nullptr);
    t_atom rv;
    // Preset to 0, so a -1 can only come from the handler.
    atom_setlong(&rv, 0);
    object_handlecommand(controller, IWS("undo"), 0, nullptr, &rv);
    EXPECT_EQ(atom_getlong(&rv), -1);
}

TEST_F(InspectorWindowTest, HeaderAndAttributeColumnCommandsToggleAndAreKept) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 10, 10, 60, 22}}));
    ASSERT_NE(p, nullptr);
    t_object *view = make_view(p);
    std::vector<t_atom> one = iwt_atoms_of({box(p, "obj-1")});
    inspectorcontroller_inspect(view, 1, one.data());
    t_jinspector *x = inspectorcontroller_inspector(controller);
    ASSERT_NE(x, nullptr);
    t_atom rv;
    // The starting height depends on the saved preference, so the loop expects the opposite of
    // start and then start again. If start is 24, the expected values are 0 then 24. If start is
    // 0, they are 24 then 0. The preference reads 1 whenever the height is nonzero.
    const double start = jdataview_getcolumnheaderheight(x->dv);
    for (double expected : {start != 0 ? 0.0 : 24.0, start != 0 ? 24.0 : 0.0}) {
        object_handlecommand(controller, IWS("showheader"), 0, nullptr, &rv);
        EXPECT_EQ(jdataview_getcolumnheaderheight(x->dv), expected);
        EXPECT_EQ(preferences_getlong("inspector_showcolumnheader"), expected != 0 ? 1 : 0);
    }
    t_jcolumn *attr = jdataview_getnamedcolumn(x->dv, IWS("attrname"));
    ASSERT_NE(attr, nullptr);
    const long shown = jcolumn_getvisible(attr);
    object_handlecommand(controller, IWS("showattrs"), 0, nullptr, &rv);
    EXPECT_NE(jcolumn_getvisible(attr), shown);
    // The preference stores the new visibility, which is the inverse of shown.
    EXPECT_EQ(preferences_getlong("inspector_showattrs"), shown ? 0 : 1);
    // A new inspector starts with the column as last chosen.
    std::vector<t_atom> none;
    inspectorcontroller_inspect(view, 0, none.data());
    inspectorcontroller_inspect(view, 1, one.data());
    t_jinspector *again = inspectorcontroller_inspector(controller);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->attrvisible, shown ? 0 : 1);
    // A second toggle puts the column and its preference back as they were before the test.
    object_handlecommand(controller, IWS("showattrs"), 0, nullptr, &rv);
    // removeattr is disabled here because no row is selected.
    EXPECT_EQ(object_commandenabled(controller, IWS("removeattr")), 0) << "no row selected";
}

TEST_F(InspectorWindowTest, ASidebarShowsThePatcherOnlyWhenAskedTo) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 10, 10, 60, 22}}));
    ASSERT_NE(p, nullptr);
    t_object *view = make_view(p);
    // The last argument 1 asks for a sidebar controller tied to view. It differs from the global
    // controller, and asking again for the same view returns the same one.
    t_object *side = inspectorcontroller_setup(view, 0, nullptr, 1);
    ASSERT_NE(side, nullptr);
    EXPECT_NE(side, controller);
    EXPECT_EQ(inspectorcontroller_setup(view, 0, nullptr, 1), side) << "one per holder";
    // With nothing selected and the patcher not requested, the sidebar builds no inspector.
    inspectorcontroller_checkselection(side, 0);
    EXPECT_EQ(inspectorcontroller_inspector(side), nullptr) << "nothing selected, patcher not asked for";
    t_atom rv;
    // The command flips the sidebar's show-patcher setting, so the patcher becomes the first
    // inspectee.
    object_handlecommand(side, IWS("sidebarpatcherinspector"), 0, nullptr, &rv);
    ASSERT_NE(inspectorcontroller_inspector(side), nullptr);
    EXPECT_EQ(objectlist_getfirst(inspectorcontroller_inspector(side)->inspectees), p);
    // Switched off again for the controllers made later in the run.
    object_handlecommand(side, IWS("sidebarpatcherinspector"), 0, nullptr, &rv);
    EXPECT_EQ(inspectorcontroller_inspector(side), nullptr);
    if (t_object *w = inspectorcontroller_patcher(side)) object_free(w);
}

TEST_F(InspectorWindowTest, ARowsSettingTextIsOnScreen) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 10, 10, 60, 22}}));
    ASSERT_NE(p, nullptr);
    t_object *view = make_view(p);
    std::vector<t_atom> one = iwt_atoms_of({box(p, "obj-1")});
    inspectorcontroller_inspect(view, 1, one.data());
    t_jinspector *x = inspectorcontroller_inspector(controller);
    ASSERT_NE(x, nullptr);
    // Sends int 3 to the window's tab row, selecting the tab at index 3, so the inspector fills
    // with that tab's rows.
    object_method(inspectorcontroller_tab(controller), IWS("int"), reinterpret_cast<void *>(3));
    ASSERT_GT(jdataview_getnumrows(x->dv), 0);
    t_object *wview = jpatcher_get_firstview(window());
    ASSERT_NE(wview, nullptr);
    juce::Component *c = nullptr;
    // Polls until the window's view hands back a component for the inspector box and that
    // component has been laid out with a nonzero width. c is reset before each try.
    ASSERT_TRUE(pump_until([&] {
        c = nullptr;
        object_method(wview, IWS("getcontainedcomponent"), &x->b.b_ob, &c);
        return c != nullptr && c->getWidth() > 0;
    }));
    // Extra pumping so the rows are painted before the snapshot is taken.
    pump(50);
    juce::Image img = c->createComponentSnapshot(c->getLocalBounds(), true, 1.0f);
    // The Setting text's light grey on the window's dark rows.
    int text = 0;
    // Scans only the left half of the component. A pixel counts as text when all three channels
    // exceed 0.75: 0.8, 0.8, 0.8 counts, but 0.8, 0.8, 0.7 does not. More than 30 such pixels
    // means text was drawn.
    for (int y = 0; y < img.getHeight(); ++y)
        for (int xx = 0; xx < img.getWidth() / 2; ++xx) {
            juce::Colour px = img.getPixelAt(xx, y);
            if (px.getFloatRed() > 0.75f && px.getFloatGreen() > 0.75f && px.getFloatBlue() > 0.75f) ++text;
        }
    EXPECT_GT(text, 30);
}

TEST_F(InspectorWindowTest, TheTabRowReportsEveryChoiceAndRefusesUnknownTabs) {
    t_object *p = load(patcher_json({}));
    ASSERT_NE(p, nullptr);
    tabbox_initclass();
    // A tab box with four named tabs at indexes 0 to 3, 400 pixels wide.
    t_object *tab = newobject_sprintf(p, "@kivoclass tab @patching_rect 0. 0. 400. 30. @tabs Basic Layout Recent All");
    ASSERT_NE(tab, nullptr);
    if (!s_listener_class) {
        s_listener_class = class_new("inspwin_listener", nullptr, nullptr, sizeof(IwtListener), nullptr, 0);
        class_addmethod(s_listener_class, reinterpret_cast<method>(iwt_listener_notify), "notify", AT_CANT, 0);
        class_register(IWS("nobox"), s_listener_class);
    }
    auto *l = static_cast<IwtListener *>(object_alloc(s_listener_class));
    // Registers the listener for the tab box's notifications, which arrive at iwt_listener_notify.
    object_attach_byptr_register(l, tab, IWS("box"));

    // how picks the message. index is used only for int and name only for symbol. active is the
    // expected activetab, and reports is the expected running total. Trace: int 2 gives tab 2 and
    // 1 report. The same index again gives 2 reports. Layout gives tab 1 and 3 reports. Index 9,
    // the name Colour and index -1 are all refused, leaving tab 1 and 3 reports.
    struct Case {
        const char *how;
        t_atom_long index;
        const char *name;
        long active;
        long reports;
    } cases[] = {
        {"int", 2, nullptr, 2, 1},
        {"int", 2, nullptr, 2, 2}, // unchanged, reported all the same
        {"symbol", 0, "Layout", 1, 3},
        {"int", 9, nullptr, 1, 3},          // no such tab
        {"symbol", 0, "Colour", 1, 3},      // no such name
        {"int", -1, nullptr, 1, 3},
    };
    for (const Case &k : cases) {
        if (std::string(k.how) == "int")
            object_method(tab, IWS("int"), reinterpret_cast<void *>(k.index));
        else
            object_method(tab, IWS("symbol"), IWS(k.name));
        EXPECT_EQ(object_attr_getlong(tab, IWS("activetab")), k.active) << k.how << " " << k.index;
        EXPECT_EQ(l->reports, k.reports) << k.how << " " << k.index;
    }
    // The name follows the last accepted choice, not the refused ones.
    EXPECT_EQ(object_attr_getsym(tab, IWS("activetabname")), IWS("Layout"));
    // Four tabs share 400 pixels.
    EXPECT_EQ(tabbox_tabat(tab, 0, 400), 0);
    EXPECT_EQ(tabbox_tabat(tab, 99, 400), 0);
    EXPECT_EQ(tabbox_tabat(tab, 100, 400), 1);
    EXPECT_EQ(tabbox_tabat(tab, 399, 400), 3);
    EXPECT_EQ(tabbox_tabat(tab, 400, 400), -1);
    // The listener is detached before it is freed.
    object_detach_byptr(l, tab);
    object_free(l);
}

TEST_F(InspectorWindowTest, BadInspectorPreferencesAreIgnored) {
    // The application object is reached through the bound object of the "kivo" symbol. Without it
    // the preference checks are skipped.
    t_object *app = IWS("kivo")->thing;
    if (!app) GTEST_SKIP() << "no application object";
    // Every value is written as a float atom, including the tab index.
    auto set = [&](const char *name, std::vector<double> values) {
        std::vector<t_atom> a(values.size());
        for (size_t i = 0; i < values.size(); ++i) atom_setfloat(&a[i], values[i]);
        preferences_setatoms(name, static_cast<long>(a.size()), a.data());
    };
    // Sets a known tab, 2, before the bad writes.
    preferences_setlong("inspector_tab", 2);
    set("inspectorwindow_rect", {50, 60, 300, 200});
    set("inspector_tab", {7});
    set("inspectorwindow_rect", {NAN, 0, 300, 200});
    set("inspectorwindow_rect", {0, 0, -5, 200});
    EXPECT_EQ(preferences_getlong("inspector_tab"), 2);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(preferences_getatoms("inspectorwindow_rect", &ac, &av), KIVO_ERR_NONE);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(atom_getfloat(av), 50);
    EXPECT_EQ(atom_getfloat(av + 2), 300);
    // preferences_getatoms hands back memory that the caller must free.
    sysmem_freeptr(av);
    set("inspectorwindow_rect", {0, 0, 0, 0});
    preferences_setlong("inspector_tab", -1);
}

} // namespace
