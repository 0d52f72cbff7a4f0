// The side drawer: the controller every window view owns (tabs, widths and
// their bad values, the active view, tab clicks and the tools this build
// lacks), the drawer panel and the divider's drags with a listener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_internal.h"
#include "kivo/attr.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "patcherview/pv_fixture.h"
#include "patcherwindow/drawercomponent.h"
#include "patcherwindow/drawercontroller.h"
#include "patcherwindow/kivowindow.h"

namespace {

using kivo::test::as_method;
using kivo::test::L;
using kivo::test::S;
using kivo::test::Y;
using kivo::test::pv::patcher_json;

// ---- an associated object with "drawertabs" that may take tab clicks

struct Assoc {
    t_object ob;
    std::vector<t_atom> tabs;
    bool hasTabs;
    long takeClicks;
    std::vector<std::string> clicked;
};

t_kivo_err assoc_tabs_get(Assoc *x, t_object *, long *ac, t_atom **av) {
    char alloc = 0;
    *ac = 0;
    if (x->tabs.empty()) return KIVO_ERR_NONE;
    atom_alloc_array(static_cast<long>(x->tabs.size()), ac, av, &alloc);
    for (size_t i = 0; i < x->tabs.size(); ++i) (*av)[i] = x->tabs[i];
    *ac = static_cast<long>(x->tabs.size());
    return KIVO_ERR_NONE;
}

void assoc_tabclicked(Assoc *x, t_object *, t_symbol *tab, long *handled) {
    x->clicked.push_back(tab ? tab->name : "");
    if (handled) *handled = x->takeClicks;
}

t_class *assoc_class(const char *name, bool withTabs) {
    t_class *c = class_new(name, nullptr, nullptr, sizeof(Assoc), nullptr, 0);
    if (withTabs)
        class_addattr(c, attribute_new("drawertabs", S("atom"), 0, as_method(assoc_tabs_get), nullptr));
    class_addmethod(c, as_method(assoc_tabclicked), "drawertabclicked", AT_CANT, 0);
    class_register(S("nobox"), c);
    return c;
}

Assoc *new_assoc(bool withTabs) {
    static t_class *with = assoc_class("drawertest_assoc", true);
    static t_class *without = assoc_class("drawertest_assoc_plain", false);
    auto *x = static_cast<Assoc *>(object_alloc(withTabs ? with : without));
    new (&x->tabs) std::vector<t_atom>();
    new (&x->clicked) std::vector<std::string>();
    x->hasTabs = withTabs;
    x->takeClicks = 0;
    return x;
}

void free_assoc(Assoc *x) {
    x->tabs.~vector();
    x->clicked.~vector();
    object_free(x);
}

// ---- a registered object that can be the drawer's active view

struct Shown {
    t_object ob;
    t_symbol *viewname;
};

Shown *new_shown(const char *viewname) {
    static t_class *c = [] {
        t_class *k = class_new("drawertest_shown", nullptr, nullptr, sizeof(Shown), nullptr, 0);
        class_addattr(k, attr_offset_new("drawerviewname", S("symbol"), 0, nullptr, nullptr,
                                         static_cast<long>(offsetof(Shown, viewname))));
        class_register(S("nobox"), k);
        return k;
    }();
    auto *x = static_cast<Shown *>(object_alloc(c));
    x->viewname = viewname ? gensym(viewname) : nullptr;
    object_register(S("nobox"), symbol_unique(), x);
    return x;
}

std::vector<std::string> tabs_of(t_object *controller) {
    long n = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(controller, S("tabs"), &n, &av);
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i) out.push_back(atom_gettype(av + i) == AT_SYM ? atom_getsym(av + i)->name : "?");
    if (av) sysmem_freeptr(av);
    return out;
}

const std::vector<std::string> kDefaultTabs = {"Explorer", "Inspector", "Reference", "Kivo", "Lessons", "Snapshots"};

class DrawerTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        app = static_cast<t_object *>(kivo_getobject());
        savedWidth = object_attr_getlong(app, S("drawerwidth"));
        object_attr_setlong(app, S("drawerwidth"), DRAWERCONTROLLER_DEFAULTWIDTH);
    }
    void TearDown() override {
        if (app) object_attr_setlong(app, S("drawerwidth"), savedWidth);
        PatcherViewTest::TearDown();
    }

    // A window view and its controller.
    t_object *windowView(t_object **patcherOut = nullptr) {
        t_object *p = load(patcher_json({{"obj-1", "t b", 10, 20, 50, 20}}));
        if (patcherOut) *patcherOut = p;
        return make_view(p, "jwind");
    }
    static t_object *controllerOf(t_object *view) { return object_attr_getobj(view, S("drawercontroller")); }
    static std::string activeName(t_object *controller) {
        t_symbol *s = object_attr_getsym(controller, S("activeviewname"));
        return s ? s->name : "";
    }

    t_object *app = nullptr;
    t_atom_long savedWidth = DRAWERCONTROLLER_DEFAULTWIDTH;
};

TEST_F(DrawerTest, EveryWindowViewOwnsAControllerAndAViewWithoutAWindowNone) {
    t_object *p = load(patcher_json({}));
    EXPECT_EQ(controllerOf(make_view(p, "")), nullptr);
    t_object *view = make_view(p, "jwind");
    t_object *c = controllerOf(view);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(object_classname(c), S("drawercontroller"));
    EXPECT_EQ(object_attr_getobj(c, S("activeview")), nullptr);
}

TEST_F(DrawerTest, WidthIsTheApplicationsUnlessTheViewHasItsOwn) {
    t_object *view = windowView();
    t_object *c = controllerOf(view);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(object_attr_getlong(c, S("drawerwidth")), 400);

    // Setting it through the controller changes the application's width.
    object_attr_setlong(c, S("drawerwidth"), 320);
    EXPECT_EQ(object_attr_getlong(app, S("drawerwidth")), 320);
    EXPECT_EQ(object_attr_getlong(c, S("drawerwidth")), 320);

    // A view with its own width answers it and leaves the application's alone.
    object_attr_setlong(view, S("drawerwidth"), 250);
    EXPECT_EQ(object_attr_getlong(c, S("drawerwidth")), 250);
    object_attr_setlong(c, S("drawerwidth"), 500);
    EXPECT_EQ(object_attr_getlong(app, S("drawerwidth")), 320);
    EXPECT_EQ(object_attr_getlong(c, S("drawerwidth")), 250);

    // A negative width of its own counts as none.
    object_attr_setlong(view, S("drawerwidth"), -40);
    EXPECT_EQ(object_attr_getlong(c, S("drawerwidth")), 320);
}

TEST_F(DrawerTest, BadWidthsAreRefusedWithALineOrKeptOnTheScreen) {
    t_object *c = controllerOf(windowView());
    ASSERT_NE(c, nullptr);
    // The widest screen, whatever size the test's X server has.
    long screen = 0;
    for (const juce::Displays::Display &d : juce::Desktop::getInstance().getDisplays().displays)
        screen = std::max<long>(screen, d.userArea.getWidth());
    ASSERT_GT(screen, 700);
    struct Case {
        long value;
        long answered;
        bool line;
    } cases[] = {
        {0, 400, true}, {-5, 400, true}, {49, 400, true}, {50, 50, false}, {700, 700, false},
        // Wider than the screen: kept, but a drawer gets no more than the
        // screen.
        {100000, screen, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        object_attr_setlong(app, S("drawerwidth"), 400);
        kivo::test::PostCapture cap;
        object_attr_setlong(app, S("drawerwidth"), k.value);
        const auto errors = cap.texts(1);
        EXPECT_EQ(!errors.empty(), k.line);
        if (!errors.empty()) {
            EXPECT_NE(errors[0].find("drawer width"), std::string::npos) << errors[0];
        }
        EXPECT_EQ(object_attr_getlong(c, S("drawerwidth")), k.answered);
        EXPECT_EQ(drawercontroller_getappwidth(), k.answered);
    }
    // A value that is not a number.
    object_attr_setlong(app, S("drawerwidth"), 420);
    kivo::test::PostCapture cap;
    t_atom word = Y("wide");
    object_attr_setvalueof(app, S("drawerwidth"), 1, &word);
    EXPECT_EQ(cap.texts(1).size(), 1u);
    EXPECT_EQ(object_attr_getlong(app, S("drawerwidth")), 420);
}

TEST_F(DrawerTest, TabsAreTheDefaultsUnlessTheAssociatedObjectHasDrawertabs) {
    t_object *p = nullptr;
    t_object *c = controllerOf(windowView(&p));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(tabs_of(c), kDefaultTabs);

    Assoc *plain = new_assoc(false);
    object_method(p, S("setassoc"), plain);
    EXPECT_EQ(tabs_of(c), kDefaultTabs);

    Assoc *a = new_assoc(true);
    object_method(p, S("setassoc"), a);
    a->tabs = {Y("Lessons"), Y("Notes")};
    EXPECT_EQ(tabs_of(c), (std::vector<std::string>{"Lessons", "Notes"}));
    a->tabs = {};
    EXPECT_EQ(tabs_of(c), std::vector<std::string>{});

    // Values that are not names are left out, with one line.
    a->tabs = {Y("One"), L(7), Y(""), Y("Two")};
    kivo::test::PostCapture cap;
    EXPECT_EQ(tabs_of(c), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(cap.texts(1).size(), 1u);

    object_method(p, S("setassoc"), nullptr);
    free_assoc(a);
    free_assoc(plain);
}

TEST_F(DrawerTest, TheAssociatedObjectMayTakeTabClicks) {
    t_object *p = nullptr;
    t_object *view = windowView(&p);
    t_object *c = controllerOf(view);
    ASSERT_NE(c, nullptr);

    // Without an associated object, Lessons shows the lesson browser.
    drawercontroller_clicked(c, S("Lessons"));
    EXPECT_EQ(activeName(c), "Lessons");

    Assoc *a = new_assoc(true);
    object_method(p, S("setassoc"), a);
    a->takeClicks = 1;
    drawercontroller_clicked(c, S("Snapshots"));
    drawercontroller_clicked(c, S("Reference"));
    EXPECT_EQ(a->clicked, (std::vector<std::string>{"Snapshots", "Reference"}));
    EXPECT_EQ(activeName(c), "Reference");

    // A click it lets through reaches the tool (which this build lacks).
    a->takeClicks = 0;
    drawercontroller_clicked(c, S("Explorer"));
    EXPECT_EQ(activeName(c), "Explorer");
    object_method(p, S("setassoc"), nullptr);
    free_assoc(a);
}

TEST_F(DrawerTest, ToolsNameTheirTabAndShowTheirViews) {
    t_object *view = windowView();
    t_object *c = controllerOf(view);
    ASSERT_NE(c, nullptr);
    // The Object Explorer is built: its tab shows the explorer's view.
    drawercontroller_objectexplorer(c, 1, 10, 20);
    EXPECT_EQ(activeName(c), "Explorer");
    t_object *explorerview = object_attr_getobj(c, S("activeview"));
    ASSERT_NE(explorerview, nullptr);
    t_object *explorer = object_attr_getobj(explorerview, S("owner"));
    ASSERT_NE(explorer, nullptr);
    EXPECT_EQ(object_classname(explorer), S("explorer"));
    EXPECT_EQ(object_attr_getobj(explorer, S("ownerpatcherview")), view);
    // The reference sidebar is built: its tab shows the sidebar's view,
    // shown again when asked again without a selection.
    drawercontroller_reference(c, 1);
    EXPECT_EQ(activeName(c), "Reference");
    t_object *reference = object_attr_getobj(c, S("activeview"));
    ASSERT_NE(reference, nullptr);
    t_object *sidebar = object_attr_getobj(reference, S("owner"));
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(object_classname(sidebar), S("refbarwindow"));
    drawercontroller_reference(c, 1);
    EXPECT_EQ(object_attr_getobj(c, S("activeview")), reference);
    // The inspector is built: its tab shows the sidebar's inspector view.
    drawercontroller_inspector(c, 1, nullptr);
    EXPECT_EQ(activeName(c), "Inspector");
    t_object *inspector = object_attr_getobj(c, S("activeview"));
    ASSERT_NE(inspector, nullptr);
    t_object *owner = object_attr_getobj(inspector, S("owner"));
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(object_classname(owner), S("inspectorcontroller"));
    const std::string tab = drawercontroller_defaulttab(c)->name;
    EXPECT_TRUE(tab == "Inspector" || tab == "Kivo") << tab;

    // A null controller or another object is ignored.
    drawercontroller_clicked(nullptr, S("Explorer"));
    drawercontroller_reference(view, 1);
    EXPECT_EQ(drawercontroller_defaulttab(nullptr), S("Kivo"));

    // The console is built: its tab shows a console view of its own.
    drawercontroller_kivowindow(c, 1);
    EXPECT_EQ(activeName(c), "Kivo");
    t_object *console = object_attr_getobj(c, S("activeview"));
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(object_attr_getobj(console, S("owner")), jkivowindow_peek());
    // The controller closes its console view before the console goes.
    kivo::test::pv::free_patchers(patchers);
    jkivowindow_shutdown();
}

TEST_F(DrawerTest, TheActiveViewNamesItsTabAndIsForgottenWhenFreed) {
    t_object *c = controllerOf(windowView());
    ASSERT_NE(c, nullptr);
    Shown *a = new_shown("Lessons");
    object_attr_setobj(c, S("activeview"), &a->ob);
    EXPECT_EQ(object_attr_getobj(c, S("activeview")), &a->ob);
    EXPECT_EQ(activeName(c), "Lessons");
    // A view without a name leaves the tab's name as it was.
    Shown *b = new_shown(nullptr);
    object_attr_setobj(c, S("activeview"), &b->ob);
    EXPECT_EQ(activeName(c), "Lessons");

    object_free(b);
    EXPECT_EQ(object_attr_getobj(c, S("activeview")), nullptr);
    // The controller let go of the first view: freeing it tells nobody.
    object_free(a);
    object_attr_setobj(c, S("activeview"), nullptr);
}

// ---- stand-ins for the tools, as their own subsystems will register them

// A tool's view: answers "owner" (the tool that made it) and records the
// messages the controller sends it.
struct ToolView {
    t_object ob;
    t_object *owner;
    t_object *ownerpatcherview;
    long closed;
};

ToolView *new_toolview(t_object *owner) {
    static t_class *c = [] {
        t_class *k = class_new("drawertest_toolview", nullptr, nullptr, sizeof(ToolView), nullptr, 0);
        class_addattr(k, attr_offset_new("owner", S("object"), 0, nullptr, nullptr,
                                         static_cast<long>(offsetof(ToolView, owner))));
        class_addattr(k, attr_offset_new("ownerpatcherview", S("object"), 0, nullptr, nullptr,
                                         static_cast<long>(offsetof(ToolView, ownerpatcherview))));
        class_addmethod(k, as_method(+[](ToolView *x) { ++x->closed; }), "close", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    auto *x = static_cast<ToolView *>(object_alloc(c));
    x->owner = owner;
    return x;
}

// "refbarwindow": made with the name, the page, 0 and the owner view;
// "makepatcherview" answers a new view unless told to fail.
struct RefBar {
    t_object ob;
};
std::vector<std::string> s_refNames;
std::vector<ToolView *> s_refViews;
bool s_refFails = false;

void *refbar_new(t_symbol *, long argc, t_atom *argv) {
    static t_class *c = nullptr;
    if (!c) c = class_findbyname(S("nobox"), S("refbarwindow"));
    s_refNames.push_back(argc >= 1 && atom_gettype(argv) == AT_SYM ? atom_getsym(argv)->name : "?");
    return object_alloc(c);
}
t_object *refbar_makepatcherview(RefBar *x, long) {
    if (s_refFails) return nullptr;
    ToolView *v = new_toolview(&x->ob);
    s_refViews.push_back(v);
    return &v->ob;
}

// "explorer" (a box class): "show" 1 answers its view; "show" without
// arguments shows its window; "settarget" records the view and the point.
struct Explorer {
    t_object ob;
    ToolView *view;
    t_object *ownerpatcherview;
    long windowShown;
    t_object *target;
    double x, y;
};
std::vector<Explorer *> s_explorers;

void *explorer_new() {
    auto *x = static_cast<Explorer *>(object_alloc(class_findbyname(S("box"), S("explorer"))));
    x->view = new_toolview(&x->ob);
    s_explorers.push_back(x);
    return x;
}
t_object *explorer_show(Explorer *x, long inView) {
    if (inView) return &x->view->ob;
    ++x->windowShown;
    return nullptr;
}
void explorer_settarget(Explorer *x, t_symbol *, long argc, t_atom *argv) {
    if (argc < 3) return;
    x->target = static_cast<t_object *>(atom_getobj(argv));
    x->x = atom_getfloat(argv + 1);
    x->y = atom_getfloat(argv + 2);
}

// The real explorer is set aside while the stand-in takes its name, and
// comes back after each test: other tests of this binary use it.
t_class *s_realExplorer = nullptr;
t_class *s_fakeExplorer = nullptr;

void swap_explorer(t_class *in) {
    t_hashtab *ns = class_namespace_fromsym(S("box"));
    t_class *now = class_findbyname(S("box"), S("explorer"));
    if (!ns || now == in) return;
    if (now) hashtab_chuckkey(ns, S("explorer"));
    if (in) hashtab_storeflags(ns, S("explorer"), reinterpret_cast<t_object *>(in), HASHTAB_FLAG_DATA);
}

void register_tools() {
    if (!s_fakeExplorer) {
        s_realExplorer = class_findbyname(S("box"), S("explorer"));
        // The real sidebar has tests of its own; here a stand-in takes its
        // name and records what the drawer asks of it.
        if (class_findbyname(S("nobox"), S("refbarwindow")))
            hashtab_chuckkey(class_namespace_fromsym(S("nobox")), S("refbarwindow"));
        t_class *r = class_new("refbarwindow", as_method(refbar_new), nullptr, sizeof(RefBar), nullptr, AT_GIMME, 0);
        class_addmethod(r, as_method(refbar_makepatcherview), "makepatcherview", AT_CANT, 0);
        class_register(S("nobox"), r);
        if (s_realExplorer) hashtab_chuckkey(class_namespace_fromsym(S("box")), S("explorer"));
        t_class *e = class_new("explorer", as_method(explorer_new), nullptr, sizeof(Explorer), nullptr, 0);
        class_addmethod(e, as_method(explorer_show), "show", AT_CANT, 0);
        class_addmethod(e, as_method(explorer_settarget), "settarget", AT_GIMME, 0);
        class_addattr(e, attr_offset_new("ownerpatcherview", S("object"), 0, nullptr, nullptr,
                                         static_cast<long>(offsetof(Explorer, ownerpatcherview))));
        class_register(S("box"), e);
        s_fakeExplorer = e;
    }
    swap_explorer(s_fakeExplorer);
}

// The tool tests run last in this file: once registered, the stand-ins stay.
class DrawerToolTest : public DrawerTest {
protected:
    void SetUp() override {
        DrawerTest::SetUp();
        if (IsSkipped()) return;
        register_tools();
        s_refNames.clear();
        s_refViews.clear();
        s_explorers.clear();
        s_refFails = false;
    }
    void TearDown() override {
        swap_explorer(s_realExplorer);
        DrawerTest::TearDown();
    }
};

TEST_F(DrawerToolTest, ReferenceIsMadeAgainForEachAskAndClosesTheOldOne) {
    t_object *p = nullptr;
    t_object *view = windowView(&p);
    t_object *c = controllerOf(view);
    ASSERT_NE(c, nullptr);

    // No selection in a patcher without a file: the empty name. Asked
    // again, the view it made is shown again and no other is made.
    drawercontroller_reference(c, 0);
    ASSERT_EQ(s_refViews.size(), 1u);
    EXPECT_EQ(s_refNames, std::vector<std::string>{""});
    EXPECT_EQ(activeName(c), "Reference");
    drawercontroller_reference(c, 1);
    EXPECT_EQ(s_refViews.size(), 1u);
    EXPECT_EQ(s_refViews[0]->closed, 0);

    // With a selected box: its help name; asked twice with the same
    // selection, the first view is closed and a second made.
    t_atom sel;
    atom_setobj(&sel, box(p, "obj-1"));
    object_attr_setvalueof(view, S("selectedboxes"), 1, &sel);
    drawercontroller_reference(c, 1);
    drawercontroller_reference(c, 1);
    ASSERT_EQ(s_refViews.size(), 3u);
    EXPECT_EQ(s_refNames[1], s_refNames[2]);
    EXPECT_FALSE(s_refNames[1].empty());
    EXPECT_EQ(s_refViews[0]->closed, 1);
    EXPECT_EQ(s_refViews[1]->closed, 1);
    EXPECT_EQ(s_refViews[2]->closed, 0);

    // A view that cannot be made: the drawer is left (no crash), and the
    // old view stays closed.
    s_refFails = true;
    drawercontroller_reference(c, 1);
    EXPECT_EQ(s_refViews[2]->closed, 1);
    for (ToolView *v : s_refViews) {
        object_free(v->owner);
        object_free(v);
    }
}

TEST_F(DrawerToolTest, ExplorerIsMadeOnceInTheDrawerAndOnceForTheApplication) {
    t_object *view = windowView();
    t_object *c = controllerOf(view);
    ASSERT_NE(c, nullptr);
    drawercontroller_objectexplorer(c, 1, 12, 34);
    drawercontroller_objectexplorer(c, 1, 56, 78);
    ASSERT_EQ(s_explorers.size(), 1u);
    Explorer *e = s_explorers[0];
    EXPECT_EQ(e->ownerpatcherview, view) << "the explorer knows the view that embeds it";
    EXPECT_EQ(e->view->ownerpatcherview, nullptr);
    EXPECT_EQ(e->target, view);
    EXPECT_EQ(e->x, 56);
    EXPECT_EQ(e->y, 78);
    EXPECT_EQ(e->windowShown, 0);
    EXPECT_EQ(activeName(c), "Explorer");

    // Outside the drawer: one explorer for the whole application, bound by
    // name, showing its own window.
    drawercontroller_objectexplorer(c, 0, 1, 2);
    drawercontroller_objectexplorer(c, 0, 3, 4);
    ASSERT_EQ(s_explorers.size(), 2u);
    Explorer *global = s_explorers[1];
    EXPECT_EQ(object_findregistered(S("nobox"), S("##explorer##")), &global->ob);
    EXPECT_EQ(global->windowShown, 2);
    EXPECT_EQ(global->x, 3);

    // Freeing the controller closes the drawer's explorer view.
    ToolView *drawerView = e->view;
    long closedBefore = drawerView->closed;
    object_free(view);
    EXPECT_EQ(drawerView->closed, closedBefore + 1);
    object_free(drawerView);
    object_free(e);
}

// ---- the panel and the divider

struct RecordingListener : DividerComponentListener {
    // Closes the drawer as the window frame does: narrower than 50 pixels
    // at the end of a drag.
    explicit RecordingListener(DrawerComponent &d) : drawer(d) {}
    void dividerBarDragStart() override { calls.push_back("start"); }
    void dividerBarDragStop(juce::Rectangle<int> start) override {
        calls.push_back("stop");
        startBounds = start;
        if (drawer.getWidth() < DRAWERCONTROLLER_MINWIDTH) drawer.setVisible(false);
        else drawer.rememberWidth(drawer.getWidth());
    }
    DrawerComponent &drawer;
    std::vector<std::string> calls;
    juce::Rectangle<int> startBounds;
};

// A frame 800 pixels wide with the drawer at its right edge and the divider
// left of it, laid out again whenever the drawer's width changes.
struct Frame {
    explicit Frame(t_object *view) : drawer(view), divider(drawer) {
        frame.setSize(800, 600);
        frame.addAndMakeVisible(drawer);
        frame.addAndMakeVisible(divider);
        drawer.onResized = [this] { layout(); };
        layout();
    }
    void layout() {
        const int w = drawer.getWidth();
        divider.setBounds(800 - w - divider.getWidth(), 0, divider.getWidth(), 600);
        drawer.setBounds(800 - w, 0, w, 600);
        ++layouts;
    }
    juce::MouseEvent event(juce::Point<float> at, juce::Point<float> down) {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &divider, &divider, now, down, now, 1,
                                at != down);
    }
    // A drag of the divider by dx pixels: down, move, up.
    void drag(int dx) {
        const juce::Point<float> down(3.0f, 300.0f), at(3.0f + static_cast<float>(dx), 300.0f);
        divider.mouseDown(event(down, down));
        divider.mouseDrag(event(at, down));
        divider.mouseUp(event(at, down));
    }
    juce::Component frame;
    DrawerComponent drawer;
    DividerComponent divider;
    int layouts = 0;
};

TEST_F(DrawerTest, ADrawerOpensWithItsControllersWidthAndShowsOneBorrowedContent) {
    t_object *view = windowView();
    {
        DrawerComponent d(view);
        EXPECT_EQ(d.getDrawerController(), controllerOf(view));
        EXPECT_EQ(d.getWidth(), 400);
        EXPECT_EQ(d.getRememberedWidth(), 400);
        // A bar of the controller's tabs along the top, the named tab lit.
        DrawerBarComponent *bar = d.getTabBar();
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->getTabNames().size(), kDefaultTabs.size());
        d.updateDrawerButtonState(S("Explorer"));
        for (const std::string &tab : kDefaultTabs)
            EXPECT_EQ(bar->getButtonForTab(S(tab.c_str()))->getToggleState(), tab == "Explorer") << tab;
        d.updateDrawerButtonState(nullptr);
        EXPECT_FALSE(bar->getButtonForTab(S("Explorer"))->getToggleState());
        const int barH = DrawerBarComponent::barHeight;

        d.setSize(300, 500);
        EXPECT_EQ(bar->getBounds(), juce::Rectangle<int>(0, 0, 300, barH));
        juce::Component first, second;
        int resized = 0;
        d.onResized = [&] { ++resized; };
        d.setContentComponent(&first);
        EXPECT_EQ(first.getParentComponent(), &d);
        EXPECT_EQ(first.getBounds(), juce::Rectangle<int>(0, barH, 300, 500 - barH));
        EXPECT_TRUE(first.isVisible());
        EXPECT_EQ(resized, 1);
        d.setContentComponent(&first);
        EXPECT_EQ(resized, 1);
        d.setContentComponent(&second);
        EXPECT_EQ(first.getParentComponent(), nullptr);
        EXPECT_EQ(second.getBounds(), juce::Rectangle<int>(0, barH, 300, 500 - barH));
        d.setContentComponent(nullptr);
        EXPECT_EQ(d.getNumChildComponents(), 1) << "the tab bar alone";

        d.rememberWidth(280);
        EXPECT_EQ(d.getRememberedWidth(), 280);
        EXPECT_EQ(object_attr_getlong(app, S("drawerwidth")), 280);
    }
    // A view of its own width opens its drawer at it.
    object_attr_setlong(view, S("drawerwidth"), 222);
    EXPECT_EQ(DrawerComponent(view).getWidth(), 222);
    // Without a view: the application's width.
    EXPECT_EQ(DrawerComponent(nullptr).getWidth(), 280);
}

TEST_F(DrawerTest, ADrawerOutlivingItsControllerNeverUsesIt) {
    // A closing window frees the controller before the frame and its
    // drawer go; a drag's end or a resize meanwhile must not reach it.
    t_object *view = windowView();
    DrawerComponent d(view);
    t_object *c = controllerOf(view);
    ASSERT_NE(c, nullptr);
    object_free(c);
    object_attr_setobj(view, S("drawercontroller"), nullptr);
    d.rememberWidth(333);
    EXPECT_EQ(d.getRememberedWidth(), 333);
    EXPECT_EQ(d.getDrawerController(), nullptr);
    EXPECT_EQ(object_attr_getlong(app, S("drawerwidth")), 400);
}

TEST_F(DrawerTest, DividerDragsResizeTheDrawerWithinTheFrame) {
    t_object *view = windowView();
    Frame f(view);
    RecordingListener listener(f.drawer);
    f.divider.setListener(&listener);
    EXPECT_FALSE(f.divider.getWantsKeyboardFocus());
    EXPECT_FALSE(f.divider.getMouseClickGrabsKeyboardFocus());
    EXPECT_EQ(f.divider.getWidth(), 6);
    EXPECT_EQ(f.drawer.getBounds(), juce::Rectangle<int>(400, 0, 400, 600));

    struct Case {
        int dx;
        int width;
    } cases[] = {
        {-100, 500}, // left widens
        {150, 250},  // right narrows
        {-2000, 794}, // stops at the frame's width less the divider's
        {2000, 0},    // and at 0
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.dx);
        f.drawer.setVisible(true);
        f.drawer.setSize(400, 600);
        listener.calls.clear();
        f.drag(k.dx);
        EXPECT_EQ(f.drawer.getWidth(), k.width);
        EXPECT_EQ(f.drawer.getHeight(), 600);
        EXPECT_EQ(f.drawer.getRight(), 800);
        EXPECT_EQ(f.divider.getRight(), f.drawer.getX());
        EXPECT_EQ(listener.calls, (std::vector<std::string>{"start", "stop"}));
        EXPECT_EQ(listener.startBounds, juce::Rectangle<int>(400, 0, 400, 600));
    }
    // The last drag ended at 0: the listener closed the drawer and kept the
    // width the drawer had before.
    EXPECT_FALSE(f.drawer.isVisible());
    EXPECT_EQ(f.drawer.getRememberedWidth(), 794);

    // 49 pixels closes, 50 stays open.
    for (int width : {49, 50}) {
        f.drawer.setVisible(true);
        f.drawer.setSize(400, 600);
        f.drag(400 - width);
        EXPECT_EQ(f.drawer.isVisible(), width >= 50) << width;
    }
    f.divider.setListener(nullptr);
    f.drawer.setSize(400, 600);
    f.drag(-10); // no listener: still resizes
    EXPECT_EQ(f.drawer.getWidth(), 410);
}

TEST_F(DrawerTest, ADividerInANarrowFrameNeverGivesANegativeWidth) {
    Frame f(windowView());
    f.frame.setSize(4, 600); // narrower than the divider itself
    f.drag(-50);
    EXPECT_EQ(f.drawer.getWidth(), 0);
}

TEST_F(DrawerTest, TheDividerDrawsAGradientDarkeningToTheRightWithABallInTheMiddle) {
    juce::Component drawer;
    DividerComponent d(drawer);
    d.setSize(6, 200);
    const juce::Image img = d.createComponentSnapshot(d.getLocalBounds(), true, 1.0f);
    const int left = img.getPixelAt(0, 10).getRed(), right = img.getPixelAt(5, 10).getRed();
    EXPECT_NEAR(left, 202, 6); // sampled at the pixel's centre
    EXPECT_NEAR(right, 155, 4); // 202 darkened by 0.3
    // The ball's lit lower half stands out of the gradient around it.
    EXPECT_GT(img.getPixelAt(3, 101).getRed(), img.getPixelAt(3, 10).getRed() + 15);
}

} // namespace
