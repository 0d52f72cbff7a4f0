// Patchers on tabs of one window and the favourite-save strip, on a virtual
// X server: tab buttons above the canvas and what a click on each does, the
// "?" tab's menu, pages kept and freed as the tab list changes, the
// overflow and tab bar menus; the strip's suggested names, its place
// beside its toolbar button, and Return, Escape and the pointer deciding
// when it goes.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "app/jmenu_internal.h"
#include "editing/controller_internal.h"
#include "interface_json.h"
#include "kivo/attr.h"
#include "kivo/class.h"
#include "kivo/datetime.h"
#include "kivo/dispatch.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/linklist.h"
#include "kivo/newobject.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_services.h"
#include "patcherview/patcherview_internal.h"
#include "patcherview/patcherview_hooks.h"
#include "patcherview/pv_fixture.h"
#include "patcherwindow/drawercomponent.h"
#include "patcherwindow/favoritesave.h"
#include "patcherwindow/kivowindow.h"
#include "patcherwindow/patcherframecomponent.h"
#include "patcherwindow/patchertabbedcomponent.h"
#include "patcherwindow/patchertoolbaritem.h"
#include "x11_pixels.h"
#include "xtest_input.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::patcher_json;

template <class F> method as_m(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

// What the view's "tabmenu" was asked, and what the tabs looked like then.
struct TabMenuCall {
    t_object *view = nullptr;
    std::string name;
    long x = 0, y = 0;
    int currentIndex = -1;
    bool previousPageShowing = false, busy = false, menuTabLit = false;
};
std::vector<TabMenuCall> &tabmenu_calls() {
    static std::vector<TabMenuCall> calls;
    return calls;
}
PatcherTabbedComponent *g_watched = nullptr;
int g_previousIndex = -1;

void fake_tabmenu(t_object *view, const char *name, long x, long y) {
    TabMenuCall c;
    c.view = view;
    c.name = name ? name : "";
    c.x = x;
    c.y = y;
    if (PatcherTabbedComponent *tc = g_watched) {
        c.currentIndex = tc->getCurrentTabIndex();
        if (auto *page = tc->getTabContentComponent(g_previousIndex)) c.previousPageShowing = page->isShowing();
        c.busy = tc->isMenuBusy();
        for (int i = 0; i < tc->getNumTabs(); ++i)
            if (tc->getTabbedButtonBar().getTabNames()[i] == "?")
                c.menuTabLit = tc->getTabbedButtonBar().getTabButton(i)->getToggleState();
    }
    tabmenu_calls().push_back(c);
}

// Looks at what the X server shows when KIVO_SCREENSHOT_DIR names a folder.
void screenshot(const char *name) {
    const char *dir = std::getenv("KIVO_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    const std::string cmd = std::string("import -window root '") + dir + "/" + name + ".png'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "screenshot failed: " << cmd;
}

class WindowTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        kivo::menus::model_reset();
        short path = 0;
        char name[KIVO_FILENAME_MAX];
        ASSERT_EQ(path_frompathname(KIVO_INTERFACE_FILE, &path, name), 0);
        ASSERT_EQ(jmenu_interface_fromfile(name, path), 0);
        favoritesave_initclass();
        savedTabmenu = g_patcherview_hooks.tabmenu_popup;
        g_patcherview_hooks.tabmenu_popup = fake_tabmenu;
        tabmenu_calls().clear();
        dpy = kivo::test::xtest_open();
        favoritesave_setlastfinished(0);
    }
    void TearDown() override {
        g_watched = nullptr;
        g_patcherview_hooks.tabmenu_popup = savedTabmenu;
        PatcherViewTest::TearDown();
        kivo::menus::model_reset();
        if (dpy) XCloseDisplay(dpy);
    }

    // A patcher in its window with a print box and two subpatchers
    // ("alpha" left of "beta"), more boxes in `more`.
    t_object *open(const std::string &extra = "", const std::vector<BoxSpec> &more = {}) {
        std::vector<BoxSpec> boxes = {{"obj-1", "print", 40, 40, 60, 22},
                                      subpatcherBox("obj-2", "p alpha", 200, 40),
                                      subpatcherBox("obj-3", "p beta", 300, 40)};
        boxes.insert(boxes.end(), more.begin(), more.end());
        t_object *p = load(patcher_json(boxes, {}, extra));
        if (!p) return nullptr;
        object_method(p, gensym("vis"));
        view = jpatcher_get_firstview(p);
        if (juce::Component *top = frame() ? frame()->getTopLevelComponent() : nullptr) top->toFront(true);
        pump(50);
        EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 1) << "the host's window alone";
        return p;
    }
    PatcherFrameComponent *frame() const {
        void *f = nullptr;
        if (view) object_method(view, gensym("getframecomponent_nosearch"), &f);
        return f ? dynamic_cast<PatcherFrameComponent *>(static_cast<juce::Component *>(f)) : nullptr;
    }
    void sizeFrame(int w, int h) {
        PatcherFrameComponent *f = frame();
        juce::Component *top = f->getTopLevelComponent();
        top->setSize(w + top->getWidth() - f->getWidth(), h + top->getHeight() - f->getHeight());
        pump(10);
    }
    // A "p" box with its saved (empty) patcher: it opens no window of its
    // own, as a new one would.
    static BoxSpec subpatcherBox(const std::string &id, const std::string &text, double x, double y) {
        BoxSpec b{id, text, x, y, 60, 22};
        b.inlets = b.outlets = 0;
        b.extra = R"(,"patcher":{"fileversion":1,"rect":[0.0,0.0,300.0,200.0],"boxes":[],"lines":[]})";
        return b;
    }
    static t_object *sub(t_object *p, const char *id) {
        auto *b = reinterpret_cast<t_jbox *>(box(p, id));
        return b ? b->b_firstin : nullptr;
    }
    // Shows a subpatcher on a tab of its host.
    static void showOnTab(t_object *host, t_object *patcher, const char *title) {
        object_attr_setsym(patcher, gensym("title"), gensym(title));
        t_object *tab = patchertabimpl_new(patcher, 1);
        patchertabimpl_addtab(tab, host);
    }
    static juce::Component *canvasOf(t_object *v) {
        juce::Component *c = nullptr;
        if (v) object_method(v, gensym("patchercomponent"), &c);
        return c;
    }
    void clickOn(juce::Component &c) {
        const auto centre = c.getScreenBounds().getCentre();
        kivo::test::xtest_click_at(dpy, centre.x, centre.y);
    }
    unsigned long windowOf() const {
        auto *peer = frame()->getPeer();
        return peer ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0;
    }

    t_object *view = nullptr;
    Display *dpy = nullptr;
    void (*savedTabmenu)(t_object *, const char *, long, long) = nullptr;
};

// ---- tabs

// A patcher with two tab entries (itself and a subpatcher) shows two tab
// buttons above its canvas; a click on the second shows the subpatcher's
// canvas in the same window, and the window works on that view.
TEST_F(WindowTest, TwoTabEntriesShowTwoTabsAndAClickShowsTheSecond) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(dpy, nullptr) << "the X test extension is needed";
    sizeFrame(640, 420);
    EXPECT_EQ(frame()->getTabbedComponent(), nullptr) << "no tab entries, no tabs";
    t_object *alpha = sub(p, "obj-2");
    ASSERT_NE(jpatcher_cast(alpha), nullptr);
    object_attr_setsym(p, gensym("title"), gensym("host"));
    showOnTab(p, alpha, "alpha");
    pump(50);

    PatcherFrameComponent *f = frame();
    PatcherTabbedComponent *tc = f->getTabbedComponent();
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(f->getContentComponent(), tc);
    ASSERT_EQ(tc->getNumTabs(), 2);
    EXPECT_EQ(tc->getTabbedButtonBar().getTabNames(), juce::StringArray({"host (root)", "alpha"}));
    EXPECT_EQ(tc->getTabbedButtonBar().getBounds(), juce::Rectangle<int>(0, 0, tc->getWidth(), 26));
    EXPECT_EQ(tc->getY(), 34) << "under the top toolbar";
    // The root's tab is the window's own view; the other has a view of its
    // own in the same window.
    EXPECT_EQ(tc->getPatcherviewForTab(0), view);
    t_object *alphaView = tc->getPatcherviewForTab(1);
    ASSERT_NE(alphaView, nullptr);
    EXPECT_NE(alphaView, view);
    EXPECT_EQ(object_attr_getobj(alphaView, gensym("patcher")), alpha);
    juce::Component *rootCanvas = canvasOf(view), *alphaCanvas = canvasOf(alphaView);
    EXPECT_TRUE(rootCanvas->isShowing());
    EXPECT_FALSE(alphaCanvas->isShowing());
    EXPECT_EQ(rootCanvas->getBounds(), tc->getLocalBounds().withTrimmedTop(26));

    // What the window shows where the print box is: the box on the root's
    // page, bare canvas on alpha's.
    pump(100);
    const auto boxAt =
        rootCanvas->getScreenPosition() + juce::Point<int>(41, 41) - f->getTopLevelComponent()->getScreenPosition();
    const auto onRoot = kivo::test::x11_window_pixel(windowOf(), boxAt.x, boxAt.y);
    screenshot("tabs-root");

    clickOn(*tc->getTabbedButtonBar().getTabButton(1));
    ASSERT_TRUE(pump_until([&] { return tc->getCurrentTabIndex() == 1; }, 2000)) << "the click selects the tab";
    pump(100);
    EXPECT_TRUE(alphaCanvas->isShowing());
    EXPECT_FALSE(rootCanvas->isShowing());
    EXPECT_EQ(f->getActivePatcherview(), alphaView);
    EXPECT_EQ(object_attr_getlong(alphaView, gensym("active")), 1);
    t_object *shown = nullptr;
    object_method(view, gensym("currenttabpatcherview"), &shown);
    EXPECT_EQ(shown, alphaView);
    const auto onAlpha = kivo::test::x11_window_pixel(windowOf(), boxAt.x, boxAt.y);
    ASSERT_TRUE(onRoot && onAlpha);
    EXPECT_NE(*onRoot, *onAlpha) << "the page changed on screen";
    screenshot("tabs-alpha");

    // The saved rectangle counts the tab bar as the patcher's room, and
    // setting it back changes nothing.
    t_rect saved{};
    ASSERT_EQ(patcherview_get_rect(view, &saved), 0);
    EXPECT_EQ(saved.y, rootCanvas->getScreenY() - 26);
    const auto before = f->getTopLevelComponent()->getBounds();
    t_atom av[4];
    atom_setfloat(av, saved.x), atom_setfloat(av + 1, saved.y), atom_setfloat(av + 2, saved.width),
        atom_setfloat(av + 3, saved.height);
    object_attr_setvalueof(view, gensym("rect"), 4, av);
    pump(300);
    EXPECT_EQ(f->getTopLevelComponent()->getBounds(), before);

    // The find bar's "show this view" reaches a tab too.
    EXPECT_TRUE(f->showTabForPatcherview(view));
    EXPECT_EQ(tc->getCurrentTabIndex(), 0);
    EXPECT_FALSE(f->showTabForPatcherview(p)) << "not a view of a tab";
}

// The "?" tab is a button: a click asks the root view for the tab menu
// just below it, and the page shown before stays shown and selected.
// Revealing an object of a patcher shown on a tab behind another brings
// that tab to the front; asking without opening changes nothing.
TEST_F(WindowTest, RevealingAnObjectBringsItsTabToTheFront) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    t_object *alpha = sub(p, "obj-2");
    ASSERT_NE(jpatcher_cast(alpha), nullptr);
    t_object *inside = newobject_sprintf(alpha, "@kivoclass newobj @text \"+ 1\" @patching_rect 20 20 40 22");
    ASSERT_NE(inside, nullptr);
    object_attr_setsym(p, gensym("title"), gensym("host"));
    showOnTab(p, alpha, "alpha");
    pump(50);
    PatcherTabbedComponent *tc = frame()->getTabbedComponent();
    ASSERT_NE(tc, nullptr);
    ASSERT_EQ(tc->getCurrentTabIndex(), 0);
    t_object *alphaView = tc->getPatcherviewForTab(1);
    EXPECT_EQ(object_reveal(inside, 0), alphaView);
    EXPECT_EQ(tc->getCurrentTabIndex(), 0);
    EXPECT_EQ(object_reveal(inside, 1), alphaView);
    EXPECT_EQ(tc->getCurrentTabIndex(), 1);
    EXPECT_EQ(object_reveal(inside, 1), alphaView) << "already in front";
    EXPECT_EQ(tc->getCurrentTabIndex(), 1);
    // The root's objects bring the root's tab back.
    EXPECT_EQ(object_reveal(box(p, "obj-1"), 1), view);
    EXPECT_EQ(tc->getCurrentTabIndex(), 0);
}

TEST_F(WindowTest, TheQuestionTabOpensTheMenuAndKeepsThePage) {
    t_object *p = open();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(dpy, nullptr);
    sizeFrame(640, 420);
    showOnTab(p, sub(p, "obj-2"), "alpha");
    showOnTab(p, sub(p, "obj-3"), "?");
    pump(50);
    PatcherTabbedComponent *tc = frame()->getTabbedComponent();
    ASSERT_NE(tc, nullptr);
    ASSERT_EQ(tc->getNumTabs(), 3);
    juce::TabBarButton *menuTab = tc->getTabbedButtonBar().getTabButton(2);
    ASSERT_EQ(menuTab->getButtonText(), "?");
    tc->setCurrentTabIndex(1, true);
    g_watched = tc;
    g_previousIndex = 1;

    clickOn(*menuTab);
    ASSERT_TRUE(pump_until([] { return !tabmenu_calls().empty(); }, 2000));
    pump(20);
    ASSERT_EQ(tabmenu_calls().size(), 1u) << "one menu for one click";
    const TabMenuCall &c = tabmenu_calls()[0];
    EXPECT_EQ(c.view, view);
    EXPECT_EQ(c.name, "?");
    EXPECT_EQ(c.x, menuTab->getScreenX());
    EXPECT_EQ(c.y, menuTab->getScreenBounds().getBottom());
    EXPECT_EQ(c.currentIndex, 1);
    EXPECT_TRUE(c.previousPageShowing) << "the page stays while the menu is open";
    EXPECT_TRUE(c.busy);
    EXPECT_TRUE(c.menuTabLit);
    // After the menu.
    EXPECT_EQ(tc->getCurrentTabIndex(), 1);
    EXPECT_TRUE(tc->getTabContentComponent(1)->isShowing());
    EXPECT_FALSE(menuTab->getToggleState());
    EXPECT_TRUE(tc->getTabbedButtonBar().getTabButton(1)->getToggleState());
    EXPECT_FALSE(tc->isMenuBusy());

    // A menu click on an ordinary tab opens no tab menu.
    tc->popupMenuClickOnTab(1, "alpha");
    EXPECT_EQ(tabmenu_calls().size(), 1u);

    // A right click on the bar beside the tabs opens the bar's own menu
    // (closed here without a choice: nothing changes).
    bool dismissed = false;
    juce::Timer::callAfterDelay(300, [&] { dismissed = juce::PopupMenu::dismissAllActiveMenus(); });
    const auto bar = tc->getTabbedButtonBar().getScreenBounds();
    kivo::test::xtest_move(dpy, bar.getRight() - 20, bar.getCentreY());
    XTestFakeButtonEvent(dpy, 3, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 3, False, CurrentTime);
    XFlush(dpy);
    EXPECT_TRUE(pump_until([&] { return dismissed; }, 2000)) << "the bar's menu was up";
    EXPECT_EQ(object_attr_getlong(p, gensym("showrootpatcherontab")), 1);
    EXPECT_EQ(tabmenu_calls().size(), 1u);
    EXPECT_EQ(tc->getCurrentTabIndex(), 1);
}

// Changes to the tab list: a renamed entry keeps its page and view, the
// current tab's entry leaving selects the first, a subpatcher freed takes
// its page, and the last tab gone gives the canvas back to the window.
TEST_F(WindowTest, PagesFollowTheTabList) {
    t_object *p = open();
    ASSERT_NE(p, nullptr);
    t_object *alpha = sub(p, "obj-2"), *beta = sub(p, "obj-3");
    auto viewsOf = [](t_object *patcher) {
        t_linklist *l = jpatcher_cast(patcher)->views;
        return l ? linklist_getsize(l) : 0;
    };
    const long betaViewsBefore = viewsOf(beta);
    showOnTab(p, alpha, "alpha");
    showOnTab(p, beta, "beta");
    pump(20);
    EXPECT_EQ(viewsOf(beta), betaViewsBefore + 1) << "the page's own view";
    PatcherTabbedComponent *tc = frame()->getTabbedComponent();
    ASSERT_NE(tc, nullptr);
    ASSERT_EQ(tc->getNumTabs(), 3);
    const TabData *betaData = tc->getTabData()[2].get();
    t_object *betaView = betaData->patcherview;
    ASSERT_NE(betaView, nullptr);

    object_attr_setsym(beta, gensym("title"), gensym("bee"));
    patchertabimpl_updatename(jpatcher_cast(beta)->tab);
    EXPECT_EQ(tc->getTabbedButtonBar().getTabNames()[2], "bee");
    EXPECT_EQ(tc->getTabData()[2].get(), betaData) << "renaming keeps the page";
    EXPECT_EQ(tc->getPatcherviewForTab(2), betaView);

    tc->setCurrentTabIndex(2, true);
    EXPECT_EQ(frame()->getActivePatcherview(), betaView);
    jpatcher_removetab(p, jpatcher_cast(beta)->tab);
    EXPECT_EQ(tc->getNumTabs(), 2);
    EXPECT_EQ(tc->getCurrentTabIndex(), 0) << "the current tab left: the first is shown";
    EXPECT_EQ(viewsOf(beta), betaViewsBefore) << "the page's view went with it";
    EXPECT_TRUE(canvasOf(view)->isShowing());

    // Deleting the box frees the subpatcher and its tab; the root's tab
    // then goes with the list, and the canvas is the content again.
    tc->setCurrentTabIndex(1, true);
    object_free(box(p, "obj-2"));
    pump(20);
    EXPECT_EQ(frame()->getTabbedComponent(), nullptr);
    juce::Component *canvas = canvasOf(view);
    EXPECT_EQ(frame()->getContentComponent(), canvas);
    EXPECT_EQ(canvas->getParentComponent(), frame()->getFocusContainer());
    EXPECT_TRUE(canvas->isShowing());
    EXPECT_EQ(frame()->getActivePatcherview(), view);
}

// A patcher that has tab entries when its window opens shows them.
TEST_F(WindowTest, TabsKeptBeforeTheWindowOpensShowWithIt) {
    t_object *p = load(patcher_json({subpatcherBox("obj-2", "p alpha", 200, 40)}));
    ASSERT_NE(p, nullptr);
    showOnTab(p, sub(p, "obj-2"), "alpha");
    object_method(p, gensym("vis"));
    view = jpatcher_get_firstview(p);
    pump(50);
    ASSERT_NE(frame()->getTabbedComponent(), nullptr);
    EXPECT_EQ(frame()->getTabbedComponent()->getNumTabs(), 2);
}

// The tabs that do not fit are listed by the extras button's menu, in tab
// order and never the "?" tab; the bar's own menu item is undoable.
TEST_F(WindowTest, OverflowMenuAndTheRootTabSwitch) {
    std::vector<BoxSpec> more;
    for (int i = 0; i < 10; ++i)
        more.push_back(subpatcherBox("more-" + std::to_string(i), "p more" + std::to_string(i), 400.0 + 20 * i, 100));
    t_object *p = open("", more);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; ++i)
        showOnTab(p, sub(p, ("more-" + std::to_string(i)).c_str()),
                  i == 9 ? "?" : ("a rather long tab name " + std::to_string(i)).c_str());
    sizeFrame(360, 300);
    PatcherTabbedComponent *tc = frame()->getTabbedComponent();
    ASSERT_NE(tc, nullptr);
    ASSERT_EQ(tc->getNumTabs(), 11);
    t_jpopupmenu *menu = tc->buildExtraItemsMenu();
    ASSERT_NE(menu, nullptr);
    std::vector<int> ids;
    for (juce::PopupMenu::MenuItemIterator it(*jpopupmenu_getjucemenu(menu)); it.next();) {
        const auto &item = it.getItem();
        EXPECT_NE(item.text, "?");
        ASSERT_GT(item.itemID, 0);
        EXPECT_FALSE(tc->getTabbedButtonBar().getTabButton(item.itemID - 1)->isVisible());
        EXPECT_EQ(item.text, tc->getTabbedButtonBar().getTabNames()[item.itemID - 1]);
        ids.push_back(item.itemID);
    }
    jpopupmenu_destroy(menu);
    EXPECT_FALSE(ids.empty()) << "some tabs do not fit";
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

    // "Show Root Patcher on Tab": off takes the root's tab away, one undo
    // brings it back.
    t_jpatchercontroller *controller = jpatcher_getcontroller(p);
    ASSERT_NE(controller, nullptr);
    tc->toggleShowRootPatcherOnTab();
    EXPECT_EQ(object_attr_getlong(p, gensym("showrootpatcherontab")), 0);
    EXPECT_EQ(tc->getNumTabs(), 10);
    EXPECT_EQ(tc->getIndexForPatcherview(view), -1);
    ASSERT_EQ(undomanager_canundo(controller->undomanager), 1);
    undomanager_undo(controller->undomanager);
    EXPECT_EQ(object_attr_getlong(p, gensym("showrootpatcherontab")), 1);
    EXPECT_EQ(tc->getNumTabs(), 11);
    EXPECT_EQ(tc->getIndexForPatcherview(view), 0);
}

// ---- the tab action menu, read from the interface

struct Entry {
    t_object ob;
    t_symbol *name, *displayname, *label, *kind;
};
struct FakeView {
    t_object ob;
};
int g_entriesAlive = 0;
std::vector<std::string> &view_heard() {
    static std::vector<std::string> heard;
    return heard;
}
t_class *entry_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_tabentry", nullptr, as_m(+[](Entry *) { --g_entriesAlive; }), sizeof(Entry),
                               nullptr, 0);
        for (auto [name, off] : {std::pair{"name", offsetof(Entry, name)}, {"displayname", offsetof(Entry, displayname)},
                                 {"label", offsetof(Entry, label)}, {"kind", offsetof(Entry, kind)}})
            class_addattr(k, attr_offset_new(name, gensym("symbol"), 0, nullptr, nullptr, static_cast<long>(off)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}
t_object *entry_new(const char *name, const char *display, const char *label, const char *kind) {
    auto *e = static_cast<Entry *>(object_alloc(entry_class()));
    e->name = gensym(name);
    e->displayname = gensym(display);
    e->label = gensym(label);
    e->kind = gensym(kind);
    ++g_entriesAlive;
    return &e->ob;
}
void fakeview_list(FakeView *, t_linklist **out, t_symbol **header) {
    t_linklist *l = linklist_new();
    linklist_append(l, entry_new("n1", "Disp", "", ""));
    linklist_append(l, entry_new("n2", "", "", ""));
    linklist_append(l, entry_new("n3", "", "L3", "object"));
    linklist_append(l, entry_new("n4", "", "L4", "patcher"));
    *out = l;
    *header = gensym("Recent");
}
void fakeview_command(FakeView *, t_symbol *s, long argc, t_atom *argv) {
    std::string said = s->name;
    for (long i = 0; i < argc; ++i)
        said += atom_gettype(argv + i) == AT_OBJ
                    ? " " + std::string(object_attr_getsym(static_cast<t_object *>(atom_getobj(argv + i)),
                                                            gensym("name"))->name)
                    : " ?";
    view_heard().push_back(said);
}
t_class *fakeview_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_tabmenuview", nullptr, nullptr, sizeof(FakeView), nullptr, 0);
        class_addmethod(k, as_m(fakeview_list), "kvt_list", AT_CANT, 0);
        class_addmethod(k, as_m(fakeview_command), "kvt_plain", AT_GIMME, 0);
        class_addmethod(k, as_m(fakeview_command), "kvt_listed", AT_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(WindowTest, TabActionMenuItemsAndChoices) {
    kivo::menus::model_reset();
    t_object *nothing = static_cast<t_object *>(object_alloc(fakeview_class()));
    {
        TabActionMenu none(nothing);
        EXPECT_FALSE(none.build()) << "no such menu in the interface";
    }
    t_dictionary *interface = interface_from_json(R"({"interface": {
      "commands": [{"message": "kvt_plain", "label": "Plain Thing"},
                   {"message": "kvt_listed", "label": "Listed", "enummsg": "kvt_list"}],
      "menus": [{"id": "tab_actionmenu", "label": "Tabs", "commands": ["kvt_plain", "-", "kvt_listed"]}]}})");
    ASSERT_NE(interface, nullptr);
    ASSERT_EQ(jmenu_interface_fromdictionary(interface), 0);

    view_heard().clear();
    {
        TabActionMenu menu(nothing);
        ASSERT_TRUE(menu.build());
        std::vector<std::string> shown;
        for (juce::PopupMenu::MenuItemIterator it(*jpopupmenu_getjucemenu(menu.getMenu())); it.next();) {
            const auto &item = it.getItem();
            shown.push_back(item.isSeparator       ? std::string("-")
                            : item.isSectionHeader ? "[" + item.text.toStdString() + "]"
                                                   : std::to_string(item.itemID) + ":" + item.text.toStdString());
        }
        EXPECT_EQ(shown, (std::vector<std::string>{"1:Plain Thing", "-", "[Recent]", "2:Disp", "3:n2", "4: n3 - L3",
                                                    "5:L4"}));
        for (int id : {1, 4, 0, 99}) menu.choose(id);
        EXPECT_EQ(view_heard(), (std::vector<std::string>{"kvt_plain", "kvt_listed n3"}));
        EXPECT_EQ(g_entriesAlive, 4) << "the entries live as long as the menu";
    }
    EXPECT_EQ(g_entriesAlive, 0) << "the list is freed with the menu";

    // The menu shown and closed without a choice sends nothing.
    view_heard().clear();
    bool dismissed = false;
    juce::Timer::callAfterDelay(300, [&] { dismissed = juce::PopupMenu::dismissAllActiveMenus(); });
    tabmenu_popup(nothing, "?", 200, 200);
    EXPECT_TRUE(dismissed) << "the menu was up";
    EXPECT_TRUE(view_heard().empty());
    EXPECT_EQ(g_entriesAlive, 0);
    object_free(nothing);
}

// ---- the favourite-save strip

struct Named {
    t_object ob;
};
t_class *named_class(const std::string &name) {
    t_class *k = class_new(name.c_str(), nullptr, nullptr, sizeof(Named), nullptr, 0);
    class_register(gensym("nobox"), k);
    return k;
}

// Names "snippet-" + the class + the serial; each save request moves the
// serial on. A class name of any length comes back whole.
TEST_F(WindowTest, SuggestedNames) {
    static t_class *abc = named_class("abc");
    static t_class *longName = named_class(std::string(600, 'x'));
    t_object *p = load(patcher_json({{"obj-1", "print", 40, 40, 60, 22}}));
    ASSERT_NE(p, nullptr);
    auto *o = static_cast<t_object *>(object_alloc(abc));
    auto *big = static_cast<t_object *>(object_alloc(longName));
    favoritesave_setserial(1);
    t_atom a;
    auto name_for = [&](t_object *what) {
        atom_setobj(&a, what);
        t_favoritesave *x = favoritesave_new(p, nullptr, gensym("kvt_savecmd"), 1, &a);
        char *text = nullptr;
        object_method(x, gensym("gettext"), &text);
        std::string out = text ? text : "(null)";
        sysmem_freeptr(text);
        object_free(x);
        return out;
    };
    EXPECT_EQ(name_for(o), "snippet-abc001");
    EXPECT_EQ(name_for(box(p, "obj-1")), "snippet-print001") << "a box is named after its object";
    EXPECT_EQ(name_for(big), "snippet-" + std::string(600, 'x') + "001");

    atom_setobj(&a, o);
    t_favoritesave *x = favoritesave_new(p, nullptr, gensym("kvt_savecmd"), 1, &a);
    object_method(x, gensym("favoritesavereturnkey"), const_cast<char *>("my snippet"));
    EXPECT_EQ(x->snippetid, -1) << "nothing here saves snippets yet";
    object_method(x, gensym("editclicked")); // without an identifier: nothing
    object_free(x);
    EXPECT_EQ(name_for(o), "snippet-abc002");
    favoritesave_setserial(1234);
    EXPECT_EQ(name_for(o), "snippet-abc1234");
    t_favoritesave *empty = favoritesave_new(p, nullptr, gensym("kvt_savecmd"), 0, nullptr);
    char *none = reinterpret_cast<char *>(1);
    object_method(empty, gensym("gettext"), &none);
    EXPECT_EQ(none, nullptr);
    object_free(empty);

    // A request within a second of a strip's finish is refused.
    favoritesave_setlastfinished(systime_ms());
    EXPECT_EQ(favoritesave_new(p, nullptr, gensym("kvt_savecmd"), 1, &a), nullptr);
    favoritesave_setlastfinished(systime_ms() - 1001);
    t_favoritesave *later = favoritesave_new(p, nullptr, gensym("kvt_savecmd"), 1, &a);
    EXPECT_NE(later, nullptr);
    object_free(later);
    object_free(o);
    object_free(big);
}

class StripTest : public WindowTest {
protected:
    // A request for the top toolbar's "save" button, with `count` items.
    FavoriteSaveComponent *request(long count) {
        atom_setobj(&boxAtom, box(patchers.back(), "obj-1"));
        jmenu_command_setstate(gensym("save"), 1);
        owner = favoritesave_new(view, frame(), gensym("save"), count, &boxAtom);
        pump(20);
        return frame()->getFavoriteSave();
    }
    void pointerAway() {
        kivo::test::xtest_move(dpy, 1590, 990);
        pump(20);
    }
    static long saveState() {
        long state = -1;
        jmenu_command_getstate(gensym("save"), &state);
        return state;
    }
    t_atom boxAtom;
    t_favoritesave *owner = nullptr;
};

// Beside its button, the strip asks for a name; Escape cancels it, and it
// fades a second later, clearing its button's state.
TEST_F(StripTest, EscapeCancelsAndTheStripGoesASecondLater) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(dpy, nullptr);
    sizeFrame(800, 500);
    favoritesave_setserial(7);
    FavoriteSaveComponent *strip = request(1);
    ASSERT_NE(owner, nullptr);
    PatcherToolbarItemComponent *item = frame()->getToolbarItemForCommand(gensym("save"));
    ASSERT_NE(item, nullptr);
    const auto itemBounds = frame()->getLocalArea(item, item->getLocalBounds());
    EXPECT_TRUE(strip->isShowing());
    EXPECT_EQ(strip->getBounds(), juce::Rectangle<int>(itemBounds.getRight(), itemBounds.getY(), 310, itemBounds.getHeight()));
    EXPECT_EQ(strip->getNameEditor().getText(), "snippet-print007");
    EXPECT_EQ(strip->getNameEditor().getHighlightedRegion().getLength(), 16) << "all selected";
    EXPECT_TRUE(strip->getNameEditor().hasKeyboardFocus(true));
    EXPECT_EQ(strip->getNameField().getBounds(), juce::Rectangle<int>(102, 6, 190, itemBounds.getHeight() - 12));
    EXPECT_EQ(strip->getPhaseText(), "Save Snippet");
    // What the strip paints: its colour behind a white label.
    juce::Colour bg;
    jcolor_getjucecolor(gensym("patcher_io_connected_outside"), &bg);
    const juce::Image shot = strip->createComponentSnapshot(strip->getLocalBounds());
    EXPECT_EQ(shot.getPixelAt(4, 2).getARGB(), bg.getARGB());
    screenshot("strip-editing");

    pointerAway();
    kivo::test::xtest_key(dpy, XK_Escape);
    ASSERT_TRUE(pump_until([&] { return strip->isFinished(); }, 2000));
    const double finishedAt = systimer_gettime();
    EXPECT_TRUE(strip->isCancelled());
    EXPECT_EQ(strip->getPhaseText(), "Save cancelled");
    EXPECT_FALSE(strip->getNameField().isVisible());
    EXPECT_FALSE(strip->getBrowserButton().isVisible());
    EXPECT_EQ(favoritesave_serial(), 7) << "no save asked for";
    ASSERT_TRUE(pump_until([&] { return strip->getParentComponent() == nullptr; }, 3000));
    const double gone = systimer_gettime() - finishedAt;
    EXPECT_GE(gone, 1300.0) << "a second, then 400 ms of fading";
    EXPECT_LE(gone, 2200.0);
    EXPECT_EQ(strip->getOwner(), nullptr);
    EXPECT_EQ(saveState(), 0) << "the owner cleaned up";

    // A request while one is still asking for a name ends the earlier one.
    strip = request(1);
    ASSERT_EQ(strip->getOwner(), &owner->ob);
    t_favoritesave *second = favoritesave_new(view, frame(), gensym("kvt_other"), 1, &boxAtom);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(strip->getOwner(), &second->ob);
    EXPECT_EQ(saveState(), 0) << "the first owner cleaned up";
    strip->fade();
    ASSERT_TRUE(pump_until([&] { return strip->getParentComponent() == nullptr; }, 2000));
    EXPECT_EQ(strip->getOwner(), nullptr);

    // A narrow window pulls the strip left so that it fits.
    sizeFrame(330, 300);
    ASSERT_GT(frame()->getLocalArea(item, item->getLocalBounds()).getRight() + 310, frame()->getWidth());
    favoritesave_setlastfinished(0);
    strip = request(1);
    EXPECT_EQ(strip->getX(), frame()->getWidth() - 310);
    EXPECT_EQ(strip->getWidth(), 310);
    // The window closes with the strip up (TearDown): its owner is cleaned
    // up, not leaked.
}

// Return saves: "Snippet saved!", with "View in Browser" after more than
// one item; the strip stays while the pointer rests on it and goes once it
// leaves.
TEST_F(StripTest, ReturnSavesAndThePointerHoldsTheStrip) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(dpy, nullptr);
    sizeFrame(800, 500);
    favoritesave_setserial(1);

    FavoriteSaveComponent *strip = request(1);
    pointerAway();
    kivo::test::xtest_key(dpy, XK_Return);
    ASSERT_TRUE(pump_until([&] { return strip->isFinished(); }, 2000));
    EXPECT_FALSE(strip->isCancelled());
    EXPECT_EQ(strip->getPhaseText(), "Snippet saved!");
    EXPECT_EQ(favoritesave_serial(), 2);
    EXPECT_FALSE(strip->getBrowserButton().isVisible()) << "one item: nothing to view";
    EXPECT_EQ(request(1), strip);
    EXPECT_EQ(owner, nullptr) << "refused within a second of the finish";
    ASSERT_TRUE(pump_until([&] { return strip->getParentComponent() == nullptr; }, 4500));

    favoritesave_setlastfinished(0);
    strip = request(3);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(strip->getNameEditor().getText(), "snippet-print002");
    kivo::test::xtest_key(dpy, XK_Return);
    ASSERT_TRUE(pump_until([&] { return strip->isFinished(); }, 2000));
    EXPECT_TRUE(strip->getBrowserButton().isVisible());
    EXPECT_EQ(strip->getBrowserButton().getX(), 152);
    pump(50);
    screenshot("strip-saved");
    const auto centre = strip->getScreenBounds().getCentre();
    kivo::test::xtest_move(dpy, centre.x - 120, centre.y);
    pump(3400);
    EXPECT_EQ(strip->getParentComponent(), frame()) << "the pointer rests on it";
    EXPECT_FALSE(strip->isFading());
    pointerAway();
    ASSERT_TRUE(pump_until([&] { return strip->getParentComponent() == nullptr; }, 1500));
    EXPECT_EQ(saveState(), 0);
}

// "View in Browser" tells the owner and fades the strip at once.
TEST_F(StripTest, ViewInBrowserFadesAtOnce) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(dpy, nullptr);
    sizeFrame(800, 500);
    FavoriteSaveComponent *strip = request(2);
    pointerAway();
    kivo::test::xtest_key(dpy, XK_Return);
    ASSERT_TRUE(pump_until([&] { return strip->getBrowserButton().isShowing(); }, 2000));
    clickOn(strip->getBrowserButton());
    ASSERT_TRUE(pump_until([&] { return strip->isFading(); }, 1000));
    ASSERT_TRUE(pump_until([&] { return strip->getParentComponent() == nullptr; }, 1000));
    EXPECT_EQ(saveState(), 0);
}


// ---- the frame's services: drawer and its tab bar, tabs, scrolling

// A tab button is lit when its colour is the bar's blue, not the grey of
// the others (a few points away from the label).
bool drawer_tab_lit(unsigned long window, juce::Component *frameComponent, juce::Button *b) {
    int lit = 0;
    for (const juce::Point<int> at : {juce::Point<int>(3, 3), juce::Point<int>(3, b->getHeight() - 4),
                                      juce::Point<int>(b->getWidth() - 4, 3)}) {
        const auto p = frameComponent->getTopLevelComponent()->getLocalPoint(b, at);
        const auto rgb = kivo::test::x11_window_pixel(window, p.x, p.y);
        if (!rgb) return false;
        const int r = static_cast<int>((*rgb >> 16) & 0xff), bl = static_cast<int>(*rgb & 0xff);
        if (bl > r + 60) ++lit;
    }
    return lit >= 2;
}

t_symbol *active_tab(t_object *view) {
    t_object *c = object_attr_getobj(view, gensym("drawercontroller"));
    return c ? object_attr_getsym(c, gensym("activeviewname")) : nullptr;
}

// Opened with no view named, the drawer shows its default tool with a row
// of tab buttons, the tool's lit; a click on "Snapshots" shows the snapshot
// list there and lights its button. "deactivatedrawerview" hides the view.
TEST_F(WindowTest, DrawerOpensItsDefaultToolAndATabClickShowsAnother) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(dpy, nullptr);
    sizeFrame(560, 400);
    PatcherFrameComponent *f = frame();
    long width = -1;
    object_method(view, gensym("getdrawerwidth"), &width);
    EXPECT_EQ(width, 0) << "closed";
    EXPECT_EQ(object_attr_getlong(view, gensym("patcherdraweropen")), 0);

    object_method(view, gensym("opendrawerwithpatcherview"), nullptr);
    ASSERT_TRUE(f->isDrawerOpen());
    pump(400);
    object_method(view, gensym("getdrawerwidth"), &width);
    EXPECT_EQ(width, 400);
    EXPECT_EQ(object_attr_getlong(view, gensym("patcherdraweropen")), 1);
    t_symbol *first = active_tab(view);
    ASSERT_TRUE(first == gensym("Kivo") || first == gensym("Inspector")) << (first ? first->name : "none");
    DrawerComponent *drawer = f->getDrawer();
    DrawerBarComponent *bar = drawer->getTabBar();
    ASSERT_NE(bar, nullptr) << "the drawer shows its tabs";
    EXPECT_EQ(bar->getTabNames().size(), 6u);
    EXPECT_EQ(bar->getBounds(), juce::Rectangle<int>(0, 0, 400, DrawerBarComponent::barHeight));
    juce::Component *firstContent = drawer->getContentComponent();
    ASSERT_NE(firstContent, nullptr);
    EXPECT_EQ(firstContent->getY(), DrawerBarComponent::barHeight);
    juce::Button *firstButton = bar->getButtonForTab(first), *snapshots = bar->getButtonForTab(gensym("Snapshots"));
    ASSERT_TRUE(firstButton && snapshots);
    EXPECT_TRUE(firstButton->getToggleState());
    pump(100);
    screenshot("drawer-default");
    EXPECT_TRUE(drawer_tab_lit(windowOf(), f, firstButton));
    EXPECT_FALSE(drawer_tab_lit(windowOf(), f, snapshots));

    clickOn(*snapshots);
    ASSERT_TRUE(pump_until([&] { return active_tab(view) == gensym("Snapshots"); }, 2000)) << "the click opens the tab";
    pump(100);
    screenshot("drawer-snapshots");
    EXPECT_NE(drawer->getContentComponent(), firstContent);
    EXPECT_TRUE(drawer->getContentComponent()->isShowing());
    EXPECT_TRUE(snapshots->getToggleState());
    EXPECT_FALSE(firstButton->getToggleState());
    EXPECT_TRUE(drawer_tab_lit(windowOf(), f, snapshots));
    EXPECT_FALSE(drawer_tab_lit(windowOf(), f, firstButton));

    t_object *shown = object_attr_getobj(object_attr_getobj(view, gensym("drawercontroller")), gensym("activeview"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(object_attr_getlong(shown, gensym("visible")), 1);
    object_method(view, gensym("deactivatedrawerview"));
    EXPECT_EQ(object_attr_getlong(shown, gensym("visible")), 0);
    kivo::test::pv::free_patchers(patchers);
    jkivowindow_shutdown();
}

// "kivowindow": the console window while the drawer is closed, the
// console in the drawer while it is open.
TEST_F(WindowTest, KivowindowShowsTheConsoleInAnOpenDrawerElseItsWindow) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    sizeFrame(560, 400);
    object_method(view, gensym("kivowindow"));
    pump(50);
    EXPECT_NE(jkivowindow_windowview(), nullptr) << "the console window opened";
    EXPECT_FALSE(frame()->isDrawerOpen());
    jkivowindow_shutdown();

    t_object *side = make_view(load(patcher_json({{"obj-1", "print side", 10, 10, 60, 22}})), "");
    object_method(view, gensym("opendrawerwithpatcherview"), side);
    ASSERT_TRUE(frame()->isDrawerOpen());
    object_method(view, gensym("kivowindow"));
    EXPECT_EQ(active_tab(view), gensym("Kivo"));
    EXPECT_EQ(jkivowindow_windowview(), nullptr) << "no window: the drawer shows it";
    EXPECT_EQ(object_attr_getlong(side, gensym("visible")), 0) << "the drawer's previous view is hidden";
    kivo::test::pv::free_patchers(patchers);
    jkivowindow_shutdown();
}

// A help patcher's drawer opens on the reference; a view without a frame
// ignores the drawer messages and answers no width.
TEST_F(WindowTest, HelpPatchersOpenTheReferenceAndFramelessViewsNothing) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    object_attr_setchar(p, gensym("ishelpfile"), 1);
    object_method(view, gensym("opendrawerwithpatcherview"), nullptr);
    EXPECT_EQ(active_tab(view), gensym("Reference"));

    t_object *bare = make_view(load(patcher_json({{"obj-1", "print", 10, 10, 60, 22}})), "");
    long width = -1;
    object_method(bare, gensym("getdrawerwidth"), &width);
    EXPECT_EQ(width, 0);
    for (const char *m : {"opendrawerwithpatcherview", "deactivatedrawerview", "removeclickscreen"})
        object_method(bare, gensym(m), nullptr);
    t_atom owner;
    atom_setobj(&owner, bare);
    object_method_typed(bare, gensym("addclickscreen"), 1, &owner, nullptr);
    object_method_typed(view, gensym("addclickscreen"), 0, nullptr, nullptr);
    atom_setlong(&owner, 7);
    object_method_typed(view, gensym("addclickscreen"), 1, &owner, nullptr);
    EXPECT_EQ(frame()->getClickScreen(), nullptr) << "no owner, no screen";
    EXPECT_EQ(patcherview_showtab(bare), -1) << "no window";
    patcherview_update_jpatcher_toolbars_unpinned_last_save_attr(bare);
    patcherview_hideslideouts(bare, 1);
}

// A click screen covers the content until it is removed: a click there
// reaches its owner, not the canvas.
struct ScreenOwner {
    t_object ob;
    long clicks;
};
TEST_F(WindowTest, ClickScreenTakesClicksUntilRemoved) {
    static t_class *c = [] {
        t_class *k = class_new("tabstest_screenowner", nullptr, nullptr, sizeof(ScreenOwner), nullptr, 0);
        class_addmethod(k, as_m(+[](ScreenOwner *x) { ++x->clicks; }), "clickinscreen", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(dpy, nullptr);
    sizeFrame(560, 400);
    auto *owner = static_cast<ScreenOwner *>(object_alloc(c));
    t_atom av[5];
    atom_setobj(av, owner);
    for (int i = 1; i < 5; ++i) atom_setlong(av + i, 0);
    object_method_typed(view, gensym("addclickscreen"), 5, av, nullptr);
    ASSERT_NE(frame()->getClickScreen(), nullptr);
    juce::Component *canvas = canvasOf(view);
    clickOn(*canvas);
    ASSERT_TRUE(pump_until([&] { return owner->clicks == 1; }, 2000));
    object_method(view, gensym("removeclickscreen"));
    EXPECT_EQ(frame()->getClickScreen(), nullptr);
    clickOn(*canvas);
    pump(200);
    EXPECT_EQ(owner->clicks, 1);
    object_free(owner);
}

// patcherview_showtab: a view on a background tab comes to the front and
// answers 0; a view shown without tabs answers -1.
TEST_F(WindowTest, ShowTabMakesTheViewsTabCurrent) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(patcherview_showtab(view), -1) << "no tabs";
    t_object *alpha = sub(p, "obj-2");
    showOnTab(p, alpha, "alpha");
    pump(50);
    PatcherTabbedComponent *tc = frame()->getTabbedComponent();
    ASSERT_NE(tc, nullptr);
    ASSERT_EQ(tc->getCurrentTabIndex(), 0);
    t_object *alphaView = tc->getPatcherviewForTab(1);
    EXPECT_EQ(patcherview_showtab(alphaView), 0);
    EXPECT_EQ(tc->getCurrentTabIndex(), 1);
    EXPECT_EQ(patcherview_showtab(alphaView), 0) << "already current";
    EXPECT_EQ(patcherview_showtab(view), 0);
    EXPECT_EQ(tc->getCurrentTabIndex(), 0);
}

// "scrollto x y" told to the window (or through "window scrollto") shows
// the canvas from there, as the direct call does; bad values change
// nothing and crash nothing.
TEST_F(WindowTest, WindowScrollToTwoValues) {
    t_object *p = open(R"(,"toolbarid":"patcher")", {{"obj-9", "print far", 1800, 1500, 60, 22}});
    ASSERT_NE(p, nullptr);
    sizeFrame(500, 360);
    t_object *wind = nullptr;
    object_method(view, gensym("getwind"), &wind);
    ASSERT_NE(wind, nullptr);
    auto visible = [&] {
        t_rect r{};
        object_attr_get_rect(view, gensym("visiblecanvasrect"), &r);
        return juce::Point<double>(r.x, r.y);
    };
    auto told = [&](t_object *to, const char *sel, std::vector<t_atom> args) {
        object_method_typed(to, gensym(sel), static_cast<long>(args.size()), args.data(), nullptr);
        pump(20);
    };
    auto num = [](double v) {
        t_atom a;
        atom_setfloat(&a, v);
        return a;
    };
    told(wind, "scrollto", {num(200), num(150)});
    EXPECT_EQ(visible(), juce::Point<double>(200, 150));
    t_pt direct{300, 250};
    object_method(view, gensym("scrollto"), &direct, reinterpret_cast<void *>(0L));
    pump(20);
    EXPECT_EQ(visible(), juce::Point<double>(300, 250));
    t_atom sub = kivo::test::Y("scrollto");
    told(p, "window", {sub, num(120), num(80)});
    EXPECT_EQ(visible(), juce::Point<double>(120, 80)) << "through the patcher's window message";

    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : {nan, 1e9, -1e9, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        told(wind, "scrollto", {num(200), num(150)});
        t_pt at{bad, bad};
        object_method(view, gensym("scrollto"), &at, reinterpret_cast<void *>(1L));
        told(view, "scrollto", {num(bad), num(20)});
        pump(20);
        if (std::isnan(bad) || std::isinf(bad)) EXPECT_EQ(visible(), juce::Point<double>(200, 150));
    }
    // Not two numbers: an error line, and the canvas stays.
    told(wind, "scrollto", {num(200), num(150)});
    told(view, "scrollto", {kivo::test::Y("far"), num(3)});
    told(view, "scrollto", {num(3)});
    told(p, "window", {sub});
    EXPECT_EQ(visible(), juce::Point<double>(200, 150));
}

// "tinge" resolves names and held objects; unknown names and boxes freed
// meanwhile are skipped without being read.
TEST_F(WindowTest, TingeSkipsUnknownAndFreedBoxes) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    t_object *gone = newobject_sprintf(p, "@kivoclass newobj @text \"+ 1\" @patching_rect 200 200 40 22");
    ASSERT_NE(gone, nullptr);
    t_object *goneBox = nullptr;
    object_obex_lookup(gone, gensym("#B"), &goneBox);
    ASSERT_NE(goneBox, nullptr);
    object_free(goneBox); // the box and its object go
    pump(20);
    auto tinge = [&](std::vector<t_atom> atoms) {
        return reinterpret_cast<long>(object_method(view, gensym("tinge"),
                                                     reinterpret_cast<void *>(static_cast<long>(atoms.size())),
                                                     atoms.data(), nullptr, reinterpret_cast<void *>(0L),
                                                     reinterpret_cast<void *>(0L), reinterpret_cast<void *>(1L)));
    };
    t_atom freedBox, freedObject, unknown, none, held;
    atom_setobj(&freedBox, goneBox);
    atom_setobj(&freedObject, gone);
    atom_setsym(&unknown, gensym("obj-404"));
    atom_setobj(&none, nullptr);
    EXPECT_EQ(tinge({freedBox, freedObject, unknown, none}), 0);
    atom_setobj(&held, jbox_get_object(box(p, "obj-1")));
    const long handle = tinge({freedBox, held, unknown});
    EXPECT_NE(handle, 0) << "the held object's box is tinged";
    if (handle) object_method(view, gensym("fadetinge"), reinterpret_cast<void *>(handle));
    t_atom id = kivo::test::Y("obj-1");
    const long again = tinge({id});
    EXPECT_NE(again, 0);
    if (again) object_method(view, gensym("fadetinge"), reinterpret_cast<void *>(again));
}

// A panel shown for the view: a drag over the canvas shrinks it, and
// hiding the slide-outs without bit 1 frees it.
struct Panel {
    t_object ob;
    long shrinks;
};
long s_panels_freed = 0;
Panel *s_panel = nullptr;
t_object *panel_for(t_object *) { return s_panel ? &s_panel->ob : nullptr; }
TEST_F(WindowTest, SlideOutsShrinkOnADragAndGoWhenHidden) {
    static t_class *c = [] {
        t_class *k = class_new("tabstest_panel", nullptr, as_m(+[](Panel *x) {
                                   ++s_panels_freed;
                                   if (x == s_panel) s_panel = nullptr;
                               }),
                               sizeof(Panel), nullptr, 0);
        class_addmethod(k, as_m(+[](Panel *x) { ++x->shrinks; }), "shrink", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    auto *saved = g_patcherview_hooks.patcherbrowser_visiblefortarget;
    g_patcherview_hooks.patcherbrowser_visiblefortarget = panel_for;
    s_panel = static_cast<Panel *>(object_alloc(c));
    s_panels_freed = 0;
    object_method(view, gensym("dragactive"), reinterpret_cast<void *>(1L));
    object_method(view, gensym("dragactive"), reinterpret_cast<void *>(0L));
    EXPECT_EQ(s_panel->shrinks, 2);
    patcherview_hideslideouts(view, 0);
    EXPECT_EQ(s_panels_freed, 1);
    EXPECT_EQ(s_panel, nullptr);
    patcherview_hideslideouts(view, 1); // none left: nothing
    g_patcherview_hooks.patcherbrowser_visiblefortarget = saved;
}

// An open edit stops the toolbars' refresh timers; its end starts them
// again in the active window.
TEST_F(WindowTest, TransactionsStopAndRestartToolbarTimers) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    PatcherToolbarComponent *top = frame()->getPatcherToolbarComponent(1);
    ASSERT_NE(top, nullptr);
    pump(50);
    top->updateTimer();
    if (!top->isRefreshTimerRunning()) GTEST_SKIP() << "the window is not active on this display";
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    ASSERT_NE(c, nullptr);
    jpatchercontroller_begintransaction(c, "Test");
    EXPECT_FALSE(top->isRefreshTimerRunning()) << "the begin notice reached the toolbars";
    jpatchercontroller_endtransaction(c);
    EXPECT_TRUE(top->isRefreshTimerRunning()) << "the end notice reached the toolbars";

    // A tab's view has no frame of its own: its window's root frame hears.
    t_object *alpha = sub(p, "obj-2");
    showOnTab(p, alpha, "alpha");
    pump(50);
    PatcherTabbedComponent *tc = frame()->getTabbedComponent();
    ASSERT_NE(tc, nullptr);
    ASSERT_EQ(patcherview_showtab(tc->getPatcherviewForTab(1)), 0);
    top->updateTimer();
    ASSERT_TRUE(top->isRefreshTimerRunning());
    auto *ac = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(alpha));
    ASSERT_NE(ac, nullptr);
    jpatchercontroller_begintransaction(ac, "Test");
    EXPECT_FALSE(top->isRefreshTimerRunning());
    jpatchercontroller_endtransaction(ac);
    EXPECT_TRUE(top->isRefreshTimerRunning());
}

// An error for the window shows the yellow message bar (read from the
// screen); hiding the last window view keeps its rectangle as "defrect".
TEST_F(WindowTest, ObtrusiveErrorShowsTheBarAndHidingKeepsTheRect) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    sizeFrame(560, 400);
    PatcherFrameComponent *f = frame();
    juce::Component *canvas = canvasOf(view);
    const auto probe = f->getTopLevelComponent()->getLocalPoint(canvas, juce::Point<int>(300, 10));
    pump(100);
    const auto before = kivo::test::x11_window_pixel(windowOf(), probe.x, probe.y);
    ASSERT_EQ(jpatcher_error_obtrusive(p, nullptr, "something went wrong", nullptr, nullptr, nullptr), 1);
    ASSERT_TRUE(pump_until([&] { return f->getMessageBarContainer()->isShownWithBar(); }, 2000));
    pump(400);
    screenshot("error-bar");
    const auto bar = f->getMessageBarContainer()->getScreenBounds();
    const auto at = f->getTopLevelComponent()->getLocalPoint(nullptr, juce::Point<int>(bar.getRight() - 30, bar.getCentreY()));
    const auto shown = kivo::test::x11_window_pixel(windowOf(), at.x, at.y);
    ASSERT_TRUE(before && shown);
    const int r = static_cast<int>((*shown >> 16) & 0xff), g = static_cast<int>((*shown >> 8) & 0xff),
              b = static_cast<int>(*shown & 0xff);
    EXPECT_TRUE(r > 200 && g > 180 && b < 190) << std::hex << *shown << " is not the bar's yellow";

    t_rect rect{};
    ASSERT_EQ(object_attr_get_rect(view, gensym("rect"), &rect), 0);
    object_attr_setvalueof(p, gensym("defrect"), 0, nullptr);
    object_method(view, gensym("invis"));
    t_rect def{};
    ASSERT_EQ(object_attr_get_rect(p, gensym("defrect"), &def), 0);
    EXPECT_EQ(def.x, rect.x);
    EXPECT_EQ(def.y, rect.y);
    EXPECT_EQ(def.width, rect.width);
    EXPECT_EQ(def.height, rect.height);
}

} // namespace
