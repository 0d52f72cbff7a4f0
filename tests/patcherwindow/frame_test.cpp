// The frame of a patcher window on a virtual X server: where the content,
// toolbars and bars lie (read through bounds), how the bars and pins move
// them, the saved rectangle, the click screen and auto-hide's lock.
#include <gtest/gtest.h>

#include <string>

#include "app/jmenu_internal.h"
#include "kivo/jdesktop.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "patcher/patcher_services.h"
#include "patcherview/pv_fixture.h"
#include "patcherwindow/patcherframecomponent.h"
#include "patcherwindow/toolbar_autohide.h"

namespace {

using kivo::test::pv::patcher_json;

class FrameTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        // The application's toolbars and groups, as start-up reads them.
        kivo::menus::model_reset();
        short path = 0;
        char name[KIVO_FILENAME_MAX];
        ASSERT_EQ(path_frompathname(KIVO_INTERFACE_FILE, &path, name), 0);
        ASSERT_EQ(jmenu_interface_fromfile(name, path), 0);
    }
    void TearDown() override {
        PatcherViewTest::TearDown();
        kivo::menus::model_reset();
    }

    // A patcher in its window; `extra` are more patcher keys, with a
    // leading comma.
    t_object *open(const std::string &extra) {
        t_object *p = load(patcher_json({{"obj-1", "print", 40, 40, 60, 22}}, {}, extra));
        if (!p) return nullptr;
        object_method(p, gensym("vis"));
        view = jpatcher_get_firstview(p);
        pump(50);
        return p;
    }
    PatcherFrameComponent *frame() const {
        void *f = nullptr;
        if (view) object_method(view, gensym("getframecomponent_nosearch"), &f);
        return f ? dynamic_cast<PatcherFrameComponent *>(static_cast<juce::Component *>(f)) : nullptr;
    }
    // The frame made w x h by sizing its window.
    void sizeFrame(int w, int h) {
        PatcherFrameComponent *f = frame();
        juce::Component *top = f->getTopLevelComponent();
        top->setSize(w + top->getWidth() - f->getWidth(), h + top->getHeight() - f->getHeight());
        pump(10);
    }
    juce::Rectangle<int> content() const { return frame()->getContentComponent()->getBounds(); }
    PatcherToolbarComponent *toolbar(int position) const { return frame()->getPatcherToolbarComponent(position); }

    t_object *view = nullptr;
};

// The bars under the top toolbar push the content down; each slides in over
// its own time and the content follows at once.
TEST_F(FrameTest, FixedToolbarsFindBarAndErrorsShareTheRoom) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    PatcherFrameComponent *f = frame();
    ASSERT_NE(f, nullptr) << "a patcher window shows its canvas inside a frame";
    EXPECT_EQ(f->getFrameToolbarMode(), PatcherToolbarComponent::toolbarModeFixed);
    EXPECT_TRUE(toolbar(0)->isVisible());
    EXPECT_TRUE(toolbar(1)->isVisible());
    EXPECT_FALSE(toolbar(2)->isVisible());
    EXPECT_FALSE(toolbar(3)->isVisible());
    sizeFrame(800, 600);
    EXPECT_EQ(content(), juce::Rectangle<int>(0, 34, 800, 532));
    EXPECT_EQ(toolbar(1)->getBounds(), juce::Rectangle<int>(0, 0, 800, 34));
    EXPECT_EQ(toolbar(0)->getBounds(), juce::Rectangle<int>(0, 566, 800, 34));

    // The view finds a command's toolbar item: on screen, or over its
    // canvas (the top toolbar lies above it), and with the toolbar's edge.
    t_rect item{}, over{};
    long bar = -1;
    object_method(view, gensym("gettoolbaritemscreenboundsandbar"), gensym("save"), &item, &bar);
    EXPECT_EQ(bar, 1);
    EXPECT_GT(item.width, 0);
    EXPECT_EQ(item.y, f->getScreenY());
    object_method(view, gensym("gettoolbaritemcanvasboundsandbar"), gensym("save"), &over, &bar);
    EXPECT_EQ(over.width, item.width);
    EXPECT_LT(over.y, 0);
    object_method(view, gensym("gettoolbaritemscreenboundsandbar"), gensym("nosuchcommand"), &item, &bar);
    EXPECT_EQ(item.width, 0);

    f->setFindVisible(true, false);
    pump(200);
    EXPECT_TRUE(f->isFindVisible());
    EXPECT_EQ(content().getY(), 60);
    EXPECT_EQ(content().getHeight(), 506);
    EXPECT_EQ(f->getFindBarContainer()->getBounds(), juce::Rectangle<int>(0, 34, 800, 26));

    ASSERT_EQ(jpatcher_error_obtrusive(p, nullptr, "something went wrong", nullptr, nullptr, nullptr), 1);
    pump(300);
    EXPECT_EQ(content().getY(), 86);
    EXPECT_EQ(f->getMessageBarContainer()->getBounds(), juce::Rectangle<int>(0, 60, 800, 26));

    // The saved rectangle counts the bars as the patcher's room, and
    // setting it back changes nothing.
    t_rect saved{}, again{};
    ASSERT_EQ(patcherview_get_rect(view, &saved), 0);
    const auto screen = f->getContentComponent()->getScreenBounds();
    EXPECT_EQ(saved.y, screen.getY() - 52);
    EXPECT_EQ(saved.height, screen.getHeight() + 52);
    const auto before = f->getTopLevelComponent()->getBounds();
    t_atom av[4];
    atom_setfloat(av, saved.x), atom_setfloat(av + 1, saved.y), atom_setfloat(av + 2, saved.width),
        atom_setfloat(av + 3, saved.height);
    object_attr_setvalueof(view, gensym("rect"), 4, av);
    pump(20);
    EXPECT_EQ(f->getTopLevelComponent()->getBounds(), before);
    ASSERT_EQ(patcherview_get_rect(view, &again), 0);
    EXPECT_EQ(again.y, saved.y);

    // Clearing the error and hiding the find bar give the room back.
    jpatcher_clear_obtrusiveerror(p, 0);
    f->setFindVisible(false, false);
    pump(300);
    EXPECT_EQ(content(), juce::Rectangle<int>(0, 34, 800, 532));
}

// With the toolbar hidden ("toolbarvisible" 0) no toolbar takes room, but
// the find bar still pushes the content down; turning the toolbar on again
// gives the toolbars their room.
TEST_F(FrameTest, HiddenToolbarsTakeNoRoom) {
    t_object *p = open(R"(,"toolbarvisible":0)");
    ASSERT_NE(p, nullptr);
    PatcherFrameComponent *f = frame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getFrameToolbarMode(), PatcherToolbarComponent::toolbarModeHidden);
    sizeFrame(800, 600);
    EXPECT_EQ(content(), juce::Rectangle<int>(0, 0, 800, 600));
    f->setFindVisible(true, false);
    pump(200);
    EXPECT_EQ(content(), juce::Rectangle<int>(0, 26, 800, 574));
    f->setFindVisible(false, false);
    pump(200);
    object_attr_setlong(view, gensym("toolbarvisible"), 1);
    EXPECT_EQ(f->getFrameToolbarMode(), PatcherToolbarComponent::toolbarModeDynamic);
    pump(400); // the window grows by the toolbars' room
    EXPECT_EQ(content().getPosition(), juce::Point<int>(34, 34));
    EXPECT_EQ(content().getWidth(), 800);
}

// "…toolbarpinned": 1 pins, 2 unpins, 0 takes the last save's bit, any
// other value pins; never a crash.
TEST_F(FrameTest, PinnedAttributesAndLastSave) {
    struct Case {
        const char *name;
        std::string extra;
        bool topPinned;
    } cases[] = {
        {"last saved unpinned", R"(,"toptoolbarpinned":0,"toolbars_unpinned_last_save":2)", false},
        {"last saved, other bits", R"(,"toptoolbarpinned":0,"toolbars_unpinned_last_save":13)", true},
        {"pin", R"(,"toptoolbarpinned":1,"toolbars_unpinned_last_save":2)", true},
        {"unpin", R"(,"toptoolbarpinned":2)", false},
        {"out of range", R"(,"toptoolbarpinned":77,"toolbars_unpinned_last_save":255)", true},
        {"negative", R"(,"toptoolbarpinned":-3,"toolbars_unpinned_last_save":-1)", true},
        {"not a number", R"(,"toptoolbarpinned":"x","toolbars_unpinned_last_save":[1,2])", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *p = open(R"(,"toolbarid":"patchereditor")" + c.extra);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(frame(), nullptr);
        EXPECT_EQ(frame()->getFrameToolbarMode(), PatcherToolbarComponent::toolbarModeDynamic);
        EXPECT_EQ(toolbar(1)->isPinned(), c.topPinned);
        sizeFrame(800, 600);
        // An unpinned top toolbar takes no room and waits above the content.
        EXPECT_EQ(content().getY(), c.topPinned ? 34 : 0);
        if (!c.topPinned) {
            EXPECT_FALSE(toolbar(1)->isShowing());
            EXPECT_EQ(toolbar(1)->getBottom(), 0);
        }
        // Saving stores the unpinned set.
        object_method(view, gensym("update_jpatcher_toolbars_unpinned_last_save_attr"));
        EXPECT_EQ(object_attr_getlong(p, gensym("toolbars_unpinned_last_save")) & 2, c.topPinned ? 0 : 2);
        kivo::test::pv::free_patchers(patchers);
        view = nullptr;
        pump(10);
    }
}

// A click on a pin with Alt pins every toolbar that has items; a plain click
// only its own. The frame takes the room back for it.
TEST_F(FrameTest, AltClickOnAPinPinsAllToolbars) {
    t_object *p = open(R"(,"toolbarid":"patchereditor","toptoolbarpinned":2,"bottomtoolbarpinned":2)");
    ASSERT_NE(p, nullptr);
    sizeFrame(800, 600);
    ASSERT_FALSE(toolbar(0)->isPinned());
    ASSERT_FALSE(toolbar(1)->isPinned());
    auto *pin = dynamic_cast<PatcherToolbarPinComponent *>(toolbar(1)->getPinComponent());
    ASSERT_NE(pin, nullptr);
    auto click = [&](juce::ModifierKeys mods) {
        juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), {3.0f, 3.0f}, mods, 0.0f, 0.0f, 0.0f,
                           0.0f, 0.0f, pin, pin, juce::Time::getCurrentTime(), {3.0f, 3.0f},
                           juce::Time::getCurrentTime(), 1, false);
        pin->mouseDown(e);
    };
    click(juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE(toolbar(0)->isPinned());
    EXPECT_TRUE(toolbar(1)->isPinned());
    // Side toolbars without items ignore it.
    EXPECT_TRUE(toolbar(2)->getNumItems() == 0 ? toolbar(2)->isPinned() : true);
    pump(400); // the window grows by the two toolbars
    EXPECT_EQ(content().getY(), 34);
    EXPECT_EQ(frame()->getHeight(), 600 + 68);

    click(juce::ModifierKeys::leftButtonModifier);
    EXPECT_FALSE(toolbar(1)->isPinned());
    EXPECT_TRUE(toolbar(0)->isPinned());
    pump(400);
    EXPECT_EQ(content().getY(), 0);
}

// The auto-hide lock: a release that no lock matches is ignored, so the
// toolbar still hides.
TEST_F(FrameTest, UnmatchedLockReleaseIsIgnored) {
    t_object *p = open(R"(,"toolbarid":"patchereditor","toptoolbarpinned":2)");
    ASSERT_NE(p, nullptr);
    sizeFrame(800, 600);
    PatcherToolbarComponent *top = toolbar(1);
    patcherview_unlockunpinnedtoolbar(view, 2);
    patcherview_unlockunpinnedtoolbar(view, 99); // no such side: nothing
    EXPECT_EQ(top->getLockCount(), 0);
    top->lockDynamicToolbar(true);
    EXPECT_EQ(top->getLockCount(), 1);
    // Shown by hand, it stays while locked and hides once released.
    top->showDynamicToolbar(false);
    if (!top->isShowing()) GTEST_SKIP() << "the window is not active on this display";
    top->hideDynamicToolbar(false);
    EXPECT_TRUE(top->isShowing());
    patcherview_unlockunpinnedtoolbar(view, 2);
    top->hideDynamicToolbar(false);
    EXPECT_FALSE(top->isShowing());
    EXPECT_EQ(top->getBottom(), 0);
}

// A view opened in the drawer shows at the window's right, 400 pixels
// wide by default; the window grows for it when the screen has room. A
// divider drag that leaves it under 50 pixels closes it.
TEST_F(FrameTest, DrawerOpensBesideTheContentAndClosesWhenDraggedNarrow) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    sizeFrame(600, 400);
    PatcherFrameComponent *f = frame();
    const auto contentBefore = f->getContentComponent()->getScreenBounds();
    t_object *side = make_view(load(patcher_json({{"obj-1", "print side", 10, 10, 60, 22}})), "");
    object_method(view, gensym("opendrawerwithpatcherview"), side);
    ASSERT_TRUE(f->isDrawerOpen());
    ASSERT_NE(f->getDrawer(), nullptr);
    pump(400);
    const int dividerW = f->getDivider()->getWidth();
    EXPECT_EQ(f->getDrawerWidth(), 400);
    EXPECT_EQ(f->getWidth(), 600 + dividerW + 400) << "the window grows to the right";
    EXPECT_EQ(f->getContentComponent()->getScreenBounds(), contentBefore) << "the content stays";
    EXPECT_EQ(f->getDrawer()->getX(), f->getDivider()->getRight());
    EXPECT_EQ(object_attr_getobj(object_attr_getobj(view, gensym("drawercontroller")), gensym("activeview")), side);
    long width = 0;
    object_method(view, gensym("getdrawerwidth"), &width);
    EXPECT_EQ(width, 400);

    // Dragged narrower than 50 pixels: closed, and the content takes the
    // room instead of the window shrinking.
    const auto start = f->getDrawer()->getBounds();
    f->getDrawer()->setSize(30, f->getDrawer()->getHeight());
    f->dividerBarDragStop(start);
    EXPECT_FALSE(f->isDrawerOpen());
    pump(400);
    EXPECT_EQ(f->getWidth(), 600 + dividerW + 400);
    EXPECT_FALSE(f->getDrawer()->isVisible());
    EXPECT_EQ(f->getContentComponent()->getWidth(), f->getWidth() - toolbar(2)->getWidth() * toolbar(2)->isVisible() -
                                                        toolbar(3)->getWidth() * toolbar(3)->isVisible());
    object_free(side);
}

// An unpinned top toolbar hidden above the content wakes from a band of
// 8 pixels centred on the content's top edge, never with the left button
// held; shown, it stays while the pointer is over it or the bars below it.
TEST_F(FrameTest, ActivationAreaOfAHiddenToolbar) {
    t_object *p = open(R"(,"toolbarid":"patchereditor","toptoolbarpinned":2)");
    ASSERT_NE(p, nullptr);
    sizeFrame(800, 600);
    PatcherFrameComponent *f = frame();
    PatcherToolbarComponent *top = toolbar(1);
    ASSERT_FALSE(top->isShowing());
    PatcherToolbarPatcherComponentMouseListener l(*top, *f);
    const auto c = content();
    EXPECT_EQ(l.getActivationArea(), juce::Rectangle<int>(c.getX() - 4 - toolbar(2)->getWidth(), c.getY() - 4,
                                                           c.getWidth() + 8 + toolbar(2)->getWidth() + toolbar(3)->getWidth(), 8));
    auto screen = [&](int x, int y) { return f->localPointToGlobal(juce::Point<int>(x, y)); };
    EXPECT_TRUE(l.isScreenPositionInActivationArea(screen(c.getCentreX(), c.getY() + 3)));
    EXPECT_FALSE(l.isScreenPositionInActivationArea(screen(c.getCentreX(), c.getY() + 5)));
    l.activateIfPointIsInRange(screen(c.getCentreX(), c.getY() + 2), true);
    EXPECT_FALSE(l.isPending()) << "the left button held wakes nothing";
    l.activateIfPointIsInRange(screen(c.getCentreX(), c.getY() + 2), false);
    EXPECT_TRUE(l.isPending());
    EXPECT_TRUE(l.isPendingShow());

    // Shown: the area is the toolbar grown by 4, down to the find bar's
    // bottom when it shows; the content outside it starts the hide timer.
    top->showDynamicToolbar(false);
    if (!top->isShowing()) GTEST_SKIP() << "the window is not active on this display";
    f->setFindVisible(true, false);
    pump(200);
    EXPECT_EQ(l.getActivationArea().getBottom(), c.getY() + 34 + 26 + 4);
    f->setFindVisible(false, false);
    pump(200);
    l.activateIfPointIsInRange(screen(c.getCentreX(), c.getCentreY()), false);
    EXPECT_TRUE(l.isPending());
    EXPECT_FALSE(l.isPendingShow());
    l.fireTimer();
    EXPECT_FALSE(top->isShowing());
}

// A click screen leaves the asked sides' toolbars and the top bars
// uncovered; on the left it takes 7 pixels, not the toolbar's width.
TEST_F(FrameTest, ClickScreenSize) {
    t_object *p = open(R"(,"toolbarid":"patcher")");
    ASSERT_NE(p, nullptr);
    sizeFrame(800, 600);
    PatcherFrameComponent *f = frame();
    t_atom av[5];
    atom_setobj(av, view);
    for (int i = 1; i < 5; ++i) atom_setlong(av + i, 1);
    object_method_typed(view, gensym("addclickscreen"), 5, av, nullptr);
    ASSERT_NE(f->getClickScreen(), nullptr);
    const int lw = toolbar(2)->getWidth(), rw = toolbar(3)->getWidth();
    EXPECT_EQ(f->getClickScreen()->getBounds(), juce::Rectangle<int>(lw, 34, 800 - 7 - rw, 600 - 34 - 34));
    f->setFindVisible(true, false);
    pump(200);
    f->resized();
    EXPECT_EQ(f->getClickScreen()->getY(), 60);
    object_method(view, gensym("removeclickscreen"));
    EXPECT_EQ(f->getClickScreen(), nullptr);
}

// Where a positioner puts its target against each edge of its reference.
TEST(ComponentPositionerTest, EdgesAndModes) {
    using P = ComponentPositioner;
    const juce::Rectangle<int> R(100, 50, 200, 40), T(120, 10, 30, 20);
    struct Case {
        P::ReferenceEdge edge;
        P::PositioningMode mode;
        int offset;
        juce::Rectangle<int> want;
    } cases[] = {
        {P::left, P::move, 0, {70, 10, 30, 20}},    {P::right, P::move, 5, {305, 10, 30, 20}},
        {P::top, P::move, 0, {120, 30, 30, 20}},    {P::bottom, P::move, -26, {120, 64, 30, 20}},
        {P::left, P::resize, 0, {120, 10, 0, 20}},  // its left edge would pass the new right edge
        {P::right, P::resize, 0, {300, 10, 0, 20}}, // the width never goes below 0
        {P::top, P::resize, 0, {120, 10, 30, 40}},  {P::bottom, P::resize, -80, {120, 10, 30, 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.edge << "/" << c.mode);
        EXPECT_EQ(P::place(R, T, c.edge, c.mode, c.offset), c.want);
    }
    EXPECT_EQ(P::place(R, {0, 0, 500, 20}, P::right, P::resize, 0), juce::Rectangle<int>(300, 0, 200, 20));
}

} // namespace
