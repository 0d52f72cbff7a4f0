// The magnifier on a virtual X server: where the loupe opens, what it
// magnifies (read back from the X server), which views it refuses, the
// lock and selection copied both ways, clicks through the lens, dragging
// by the handle, and the loupe letting go of views, canvases and patchers
// as they go.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/class.h"
#include "kivo/jpatcher.h"
#include "kivo/sysmem.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcherview_hooks.h"
#include "patcherview/pv_fixture.h"
#include "patcherwindow/clippedtopath.h"
#include "patcherwindow/magnifier.h"
#include "ui/ui_services.h"
#include "x11_pixels.h"
#include "xtest_input.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::patcher_json;

// Looks at what the X server shows when KIVO_SCREENSHOT_DIR names a folder.
void screenshot(const char *name) {
    const char *dir = std::getenv("KIVO_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    const std::string cmd = std::string("import -window root '") + dir + "/" + name + ".png'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "screenshot failed: " << cmd;
}

template <class F> method as_m(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

// An owner for a view: with or without "allowmagnifier", answering `allow`.
struct FakeOwner {
    t_object ob;
    long allow;
};
t_class *s_owner_with = nullptr, *s_owner_without = nullptr;
void fake_allow(FakeOwner *x, long *out) { *out = x->allow; }
// A box class that counts the closebangs it hears.
int s_closebangs = 0;
struct Closer {
    t_object ob;
};
void *closer_new(t_symbol *, long, t_atom *) { return object_alloc(class_findbyname(gensym("box"), gensym("magtest_closer"))); }
void closer_closebang(Closer *, t_symbol *) { ++s_closebangs; }
void closer_initclass() {
    if (class_findbyname(gensym("box"), gensym("magtest_closer"))) return;
    t_class *c = class_new("magtest_closer", as_m(closer_new), nullptr, sizeof(Closer), nullptr, AT_GIMME, 0);
    class_addmethod(c, as_m(closer_closebang), "closebang", AT_CANT, 0);
    class_register(gensym("box"), c);
}

t_class *owner_class(bool withMethod) {
    t_class *&c = withMethod ? s_owner_with : s_owner_without;
    if (!c) {
        c = class_new(withMethod ? "magtest_owner_with" : "magtest_owner_without", nullptr, nullptr,
                      sizeof(FakeOwner), nullptr, 0);
        if (withMethod) class_addmethod(c, as_m(fake_allow), "allowmagnifier", AT_CANT, 0);
        class_register(gensym("nobox"), c);
    }
    return c;
}

class MagnifierTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        dpy = kivo::test::xtest_open();
        ASSERT_NE(dpy, nullptr) << "the X test extension is needed";
    }
    void TearDown() override {
        magnifier_shutdown();
        pump(5);
        for (t_object *o : owners) object_free(o);
        PatcherViewTest::TearDown();
        if (dpy) XCloseDisplay(dpy);
    }

    // A patcher in its window at (100, 100) on the screen, with a print
    // box at (40, 40, 60, 22) and a comment far right, in front.
    t_object *open(const std::string &extra = "", std::vector<BoxSpec> boxes = {},
                   const std::vector<kivo::test::pv::LineSpec> &lines = {}) {
        boxes.insert(boxes.begin(), BoxSpec{"obj-1", "print", 40, 40, 60, 22});
        t_object *p = load(patcher_json(boxes, lines, extra));
        if (!p) return nullptr;
        object_method(p, gensym("vis"));
        t_object *v = jpatcher_get_firstview(p);
        if (juce::Component *top = canvasOf(v) ? canvasOf(v)->getTopLevelComponent() : nullptr) {
            top->setTopLeftPosition(100, 100);
            top->toFront(true);
        }
        pump(60);
        return p;
    }
    static PatcherComponent *canvasOf(t_object *v) {
        juce::Component *c = nullptr;
        if (v) object_method(v, gensym("patchercomponent"), &c);
        return static_cast<PatcherComponent *>(c);
    }
    // The screen point of a canvas point of view v (at zoom 1, unscrolled).
    static juce::Point<int> screenOf(t_object *v, double cx, double cy) {
        long sx = 0, sy = 0;
        if (method m = zgetfn(v, gensym("canvastoscreen")))
            reinterpret_cast<void (*)(t_object *, double, double, long *, long *)>(reinterpret_cast<void (*)()>(m))(
                v, cx, cy, &sx, &sy);
        return {static_cast<int>(sx), static_cast<int>(sy)};
    }
    void moveTo(juce::Point<int> p) {
        kivo::test::xtest_move(dpy, p.x, p.y);
        pump_until([&] {
            return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == p;
        }, 1000);
        pump(30);
    }
    // Shows the loupe through the menu command's service with the pointer at p.
    PatcherMagnifierComponent *showAt(juce::Point<int> p) {
        moveTo(p);
        EXPECT_EQ(magnifier_toggle(), 1);
        pump(30);
        return magnifier_get() ? magnifier_get()->component : nullptr;
    }
    static unsigned long windowOf(juce::Component *c) {
        auto *peer = c ? c->getPeer() : nullptr;
        return peer ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0;
    }
    // What the X server shows at screen point p of the window of c.
    static std::optional<uint32_t> pixel(juce::Component *c, juce::Point<int> screen) {
        juce::Component *top = c->getTopLevelComponent();
        const auto local = screen - top->getScreenPosition();
        return kivo::test::x11_window_pixel(windowOf(top), local.x, local.y);
    }
    t_object *owner(bool withMethod, long allow) {
        auto *o = static_cast<FakeOwner *>(object_alloc(owner_class(withMethod)));
        o->allow = allow;
        owners.push_back(&o->ob);
        return &o->ob;
    }
    static long selectedCount(t_object *v) {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(v, gensym("selectedboxes"), &ac, &av);
        if (av) sysmem_freeptr(av);
        return ac;
    }

    Display *dpy = nullptr;
    std::vector<t_object *> owners;
};

// ---- where the loupe opens

TEST(MagnifierGeometry, SettingsButtonSitsInTheCornerGap) {
    t_magnifier fake{};
    PatcherMagnifierComponent loupe(&fake);
    EXPECT_EQ(loupe.getBounds(), juce::Rectangle<int>(100, 100, 200, 200));
    EXPECT_EQ(loupe.getSettingsButton()->getBounds(), juce::Rectangle<int>(171, 171, 14, 14));
    // The handle is the lower-right corner piece, outside the lens.
    EXPECT_TRUE(loupe.getHandlePath().contains(185, 165));
    EXPECT_FALSE(loupe.getCirclePath().contains(185, 165));
    EXPECT_FALSE(loupe.getHandlePath().contains(15, 15));
    EXPECT_FALSE(loupe.getHandlePath().contains(100, 100));
}

TEST(MagnifierGeometry, PlacementBesideTheMouseOrAgainstTheEdge) {
    const juce::Rectangle<int> work(0, 0, 1440, 870);
    const int edge = work.getRight();
    struct Case {
        int mode, mouseX;
        int x;
    } cases[] = {
        {1, edge - 175, edge - 175 + 200}, // room enough: 200 px right of the mouse, even past the edge
        {1, edge - 174, edge - 600},       // one pixel less: against the edge, three loupes wide
        {2, edge - 174, edge - 600},
        {2, 300, 500},
        {1, edge + 50, edge - 600}, // beyond the edge
        {3, 300, 200},              // centred on the mouse
        {3, edge - 10, edge - 110},
    };
    for (const Case &c : cases) {
        const auto p = PatcherMagnifierComponent::positionFor(c.mode, {c.mouseX, 400}, work, 200, 200);
        EXPECT_EQ(p, juce::Point<int>(c.x, 300)) << "mode " << c.mode << ", mouse x " << c.mouseX;
    }
    // A work area that does not start at 0 counts from its own left.
    EXPECT_EQ(PatcherMagnifierComponent::positionFor(1, {900, 400}, {200, 0, 800, 870}, 200, 200).x, 400);
}

TEST_F(MagnifierTest, ToggleOpensBesideTheRealMouseAndAgainstTheEdge) {
    const auto work = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const int edge = work.getRight();
    PatcherMagnifierComponent *loupe = showAt({edge - 175, 400});
    ASSERT_NE(loupe, nullptr);
    EXPECT_TRUE(loupe->isOnDesktop());
    EXPECT_EQ(loupe->getScreenPosition(), juce::Point<int>(edge - 175 + 200, 300));
    EXPECT_EQ(magnifier_toggle(), 0);
    EXPECT_FALSE(loupe->isOnDesktop());

    moveTo({edge - 174, 400});
    EXPECT_EQ(magnifier_toggle(), 1);
    EXPECT_EQ(loupe, magnifier_get()->component) << "one magnifier for the application";
    EXPECT_EQ(loupe->getScreenPosition(), juce::Point<int>(edge - 600, 300));
}

TEST_F(MagnifierTest, ARunWithoutWindowsShowsNoLoupe) {
    const auto keep = g_patcherview_hooks.display_usable;
    g_patcherview_hooks.display_usable = [] { return 0L; };
    EXPECT_EQ(magnifier_toggle(), 0);
    EXPECT_EQ(magnifier_get(), nullptr);
    g_patcherview_hooks.display_usable = keep;
    EXPECT_EQ(magnifier_toggle(), 1);
}

// ---- what it magnifies

TEST_F(MagnifierTest, ShowsThePatcherUnderTheMouseAtTwiceItsSize) {
    t_object *p = open();
    ASSERT_NE(p, nullptr);
    t_object *view = jpatcher_get_firstview(p);
    PatcherComponent *canvas = canvasOf(view);
    ASSERT_NE(canvas, nullptr);
    const auto onBox = screenOf(view, 90, 45); // inside the print box, clear of its text
    PatcherMagnifierComponent *loupe = showAt(onBox);
    ASSERT_NE(loupe, nullptr);
    EXPECT_EQ(loupe->getSourceCanvas(), canvas);
    EXPECT_EQ(loupe->getSourceView(), view);
    t_object *floating = loupe->getFloatingView();
    ASSERT_NE(floating, nullptr);
    EXPECT_EQ(object_attr_getobj(floating, gensym("patcher")), p);
    EXPECT_EQ(magnifier_get()->patcherview, view);
    EXPECT_EQ(magnifier_get()->floatingpatcherview, floating);
    double r[4] = {};
    ASSERT_EQ(object_attr_getdouble_array(floating, gensym("visiblecanvasrect"), 4, r), 4);
    EXPECT_NEAR(r[0], 40, 1.01);
    EXPECT_NEAR(r[1], -5, 1.01);
    EXPECT_NEAR(r[2], 100, 1.01);
    EXPECT_NEAR(r[3], 100, 1.01);
    EXPECT_NEAR(object_attr_getfloat(floating, gensym("zoomfactor")), 2.0, 0.01);
    EXPECT_EQ(object_attr_getlong(floating, gensym("enablehscroll")), 0);

    // On screen: the lens centre shows what lies under the mouse, over the
    // box and then over the empty canvas.
    const juce::Point<int> centre = loupe->getScreenBounds().getCentre();
    const auto boxInWindow = pixel(canvas, onBox);
    ASSERT_TRUE(boxInWindow);
    pump_until([&] { return pixel(loupe, centre) == boxInWindow; }, 1500);
    const auto boxInLoupe = pixel(loupe, centre);
    screenshot("magnifier-box");
    const auto empty = screenOf(view, 300, 300);
    moveTo(empty);
    pump(60);
    const auto emptyInWindow = pixel(canvas, empty);
    ASSERT_TRUE(emptyInWindow);
    // The loupe's window repaints on the server's next frame.
    pump_until([&] { return pixel(loupe, centre) == emptyInWindow; }, 1500);
    const auto emptyInLoupe = pixel(loupe, centre);
    screenshot("magnifier-empty");
    ASSERT_TRUE(boxInLoupe && boxInWindow && emptyInLoupe && emptyInWindow);
    EXPECT_NE(*boxInWindow, *emptyInWindow) << "the two places look different";
    EXPECT_EQ(*boxInLoupe, *boxInWindow);
    EXPECT_EQ(*emptyInLoupe, *emptyInWindow);
    EXPECT_EQ(loupe->getFloatingView(), floating) << "the same patcher keeps its floating view";
    // Outside every window the loupe keeps showing the last place.
    moveTo({5, 890});
    EXPECT_EQ(loupe->getFloatingView(), floating);
}

TEST_F(MagnifierTest, RefusesViewsWhoseOwnerOrToolbarSaysNo) {
    t_object *p = open();
    ASSERT_NE(p, nullptr);
    t_object *view = jpatcher_get_firstview(p);
    const auto onBox = screenOf(view, 90, 45);
    struct Case {
        const char *what;
        int owner; // 0 none, 1 without "allowmagnifier", 2 answering 0, 3 answering 1
        const char *toolbar;
        bool magnified;
    } cases[] = {
        {"no owner", 0, "patchereditor", true},
        {"owner without allowmagnifier", 1, "patchereditor", false},
        {"owner answering 0", 2, "patchereditor", false},
        {"owner answering 1", 3, "patchereditor", true},
        {"no toolbar id", 0, "", false},
    };
    for (const Case &c : cases) {
        t_object *o = c.owner == 0 ? nullptr : owner(c.owner != 1, c.owner == 3 ? 1 : 0);
        object_attr_setobj(view, gensym("owner"), o);
        object_attr_setsym(view, gensym("toolbarid"), gensym(c.toolbar));
        PatcherMagnifierComponent *loupe = showAt(onBox);
        ASSERT_NE(loupe, nullptr);
        EXPECT_EQ(loupe->getSourceView() == view, c.magnified) << c.what;
        EXPECT_EQ(loupe->getFloatingView() != nullptr, c.magnified) << c.what;
        EXPECT_EQ(magnifier_toggle(), 0);
        EXPECT_EQ(loupe->getFloatingView(), nullptr) << c.what << ": hiding frees the floating view";
    }
    object_attr_setobj(view, gensym("owner"), nullptr);
}

// ---- in step with the view it magnifies

TEST_F(MagnifierTest, LockAndSelectionAreCopiedBothWays) {
    t_object *p = open("", {{"obj-2", "print two", 40, 100, 80, 22}});
    ASSERT_NE(p, nullptr);
    t_object *view = jpatcher_get_firstview(p);
    PatcherMagnifierComponent *loupe = showAt(screenOf(view, 90, 45));
    ASSERT_NE(loupe, nullptr);
    t_object *floating = loupe->getFloatingView();
    ASSERT_NE(floating, nullptr);

    t_atom a;
    atom_setobj(&a, box(p, "obj-1"));
    object_attr_setvalueof(view, gensym("selectedboxes"), 1, &a);
    pump(10);
    EXPECT_EQ(selectedCount(floating), 1) << "selected in the window, selected in the loupe";
    atom_setobj(&a, box(p, "obj-2"));
    object_attr_setvalueof(floating, gensym("selectedboxes"), 1, &a);
    pump(10);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(view, gensym("selectedboxes"), &ac, &av), KIVO_ERR_NONE);
    ASSERT_EQ(ac, 1) << "selected in the loupe, selected in the window";
    EXPECT_EQ(atom_getobj(av), box(p, "obj-2"));
    sysmem_freeptr(av);

    object_attr_setlong(view, gensym("locked"), 1);
    EXPECT_EQ(object_attr_getlong(floating, gensym("locked")), 1);
    object_attr_setlong(floating, gensym("locked"), 0);
    EXPECT_EQ(object_attr_getlong(view, gensym("locked")), 0);
    object_attr_setlong(view, gensym("presentation"), 1);
    EXPECT_EQ(object_attr_getlong(floating, gensym("presentation")), 1);
}

TEST_F(MagnifierTest, AClickInTheLensSelectsTheBoxInTheWindow) {
    t_object *p = open();
    ASSERT_NE(p, nullptr);
    t_object *view = jpatcher_get_firstview(p);
    object_attr_setlong(view, gensym("locked"), 0);
    PatcherMagnifierComponent *loupe = showAt(screenOf(view, 90, 45));
    ASSERT_NE(loupe, nullptr);
    EXPECT_EQ(object_attr_getlong(loupe->getFloatingView(), gensym("locked")), 0);
    // The loupe stays on the box while the pointer goes into it.
    loupe->chooseMode(PatcherMagnifierComponent::underCursorWithOption);
    ASSERT_NE(loupe->getFloatingView(), nullptr);
    ASSERT_EQ(selectedCount(view), 0);
    // The box's canvas point (90, 45) is at the lens centre; (70, 45) is 40 px left of it.
    const auto centre = loupe->getScreenBounds().getCentre();
    kivo::test::xtest_click_at(dpy, centre.x - 40, centre.y);
    pump_until([&] { return selectedCount(view) == 1; }, 1500);
    EXPECT_EQ(selectedCount(view), 1);
    EXPECT_EQ(selectedCount(loupe->getFloatingView()), 1);
}

// ---- moving the loupe


TEST_F(MagnifierTest, DraggedByTheHandleOnlyAndFollowingItInModeThree) {
    PatcherMagnifierComponent *loupe = showAt({300, 400});
    ASSERT_NE(loupe, nullptr);
    const auto start = loupe->getScreenPosition();
    // A press in the square's corner, outside the lens and the handle.
    const auto corner = start + juce::Point<int>(8, 8);
    kivo::test::xtest_move(dpy, corner.x, corner.y);
    pump(30);
    kivo::test::xtest_button(dpy, true);
    pump(20);
    kivo::test::xtest_move(dpy, corner.x + 40, corner.y + 30);
    pump(40);
    kivo::test::xtest_button(dpy, false);
    pump(30);
    EXPECT_EQ(loupe->getScreenPosition(), start) << "a press outside the lens and the handle does not drag";

    const auto handle = start + juce::Point<int>(185, 165);
    kivo::test::xtest_move(dpy, handle.x, handle.y);
    pump(30);
    kivo::test::xtest_button(dpy, true);
    pump(20);
    kivo::test::xtest_move(dpy, handle.x - 60, handle.y - 20);
    pump(40);
    kivo::test::xtest_button(dpy, false);
    pump(30);
    EXPECT_EQ(loupe->getScreenPosition(), start + juce::Point<int>(-60, -20));
}

TEST_F(MagnifierTest, ModeThreeMagnifiesWhatLiesUnderTheLoupe) {
    t_object *p = open();
    ASSERT_NE(p, nullptr);
    t_object *view = jpatcher_get_firstview(p);
    PatcherMagnifierComponent *loupe = showAt({5, 890});
    ASSERT_NE(loupe, nullptr);
    EXPECT_EQ(loupe->getFloatingView(), nullptr);
    loupe->setTopLeftPosition(screenOf(view, 90, 45) - juce::Point<int>(100, 100));
    loupe->chooseMode(PatcherMagnifierComponent::underMagnifier);
    EXPECT_EQ(loupe->getSourceView(), view);
    // Pointer moves do not change what it shows.
    t_object *floating = loupe->getFloatingView();
    moveTo(screenOf(view, 400, 300));
    EXPECT_EQ(loupe->getFloatingView(), floating);
    loupe->chooseMode(7);
    EXPECT_EQ(loupe->getMode(), PatcherMagnifierComponent::underMagnifier) << "no such mode";
}

TEST_F(MagnifierTest, SettingsButtonOpensTheModeMenu) {
    PatcherMagnifierComponent *loupe = showAt({300, 400});
    ASSERT_NE(loupe, nullptr);
    const int before = juce::Desktop::getInstance().getNumComponents();
    const auto button = loupe->getSettingsButton()->getScreenBounds().getCentre();
    kivo::test::xtest_click_at(dpy, button.x, button.y);
    EXPECT_TRUE(pump_until([&] { return juce::Desktop::getInstance().getNumComponents() > before; }, 1500))
        << "a menu window opened";
    juce::PopupMenu::dismissAllActiveMenus();
    pump(50);
    EXPECT_EQ(loupe->getMode(), PatcherMagnifierComponent::underCursor) << "a dismissed menu changes nothing";
}

// ---- letting go

TEST_F(MagnifierTest, HidingTheWindowStopsAndTheLensTurnsWhite) {
    t_object *p = open();
    ASSERT_NE(p, nullptr);
    t_object *view = jpatcher_get_firstview(p);
    PatcherMagnifierComponent *loupe = showAt(screenOf(view, 90, 45));
    ASSERT_NE(loupe, nullptr);
    ASSERT_NE(loupe->getFloatingView(), nullptr);
    object_attr_setlong(view, gensym("visible"), 0);
    pump(30);
    EXPECT_EQ(loupe->getFloatingView(), nullptr);
    EXPECT_EQ(loupe->getSourceCanvas(), nullptr);
    EXPECT_EQ(magnifier_get()->patcherview, nullptr);
    pump(60);
    const auto lens = pixel(loupe, loupe->getScreenBounds().getCentre());
    ASSERT_TRUE(lens);
    EXPECT_EQ(*lens, 0xffffffu);
    // This server has no compositor: the square's corners are the frame's
    // grey, not what the server left there.
    if (!juce::Desktop::canUseSemiTransparentWindows()) {
        const auto corner = pixel(loupe, loupe->getScreenPosition() + juce::Point<int>(3, 3));
        ASSERT_TRUE(corner);
        EXPECT_EQ(*corner, 0x808080u);
    }
}

// The loupe must never keep a view that has gone: a window closed (its
// view freed), a patcher freed with both of its views, the magnifier
// freed while magnifying. Under the address sanitizer a kept pointer is a
// failure.
TEST_F(MagnifierTest, LetsGoOfViewsAndPatchersAsTheyGo) {
    for (int way = 0; way < 3; ++way) {
        t_object *p = open();
        ASSERT_NE(p, nullptr);
        t_object *view = jpatcher_get_firstview(p);
        PatcherMagnifierComponent *loupe = showAt(screenOf(view, 90, 45));
        ASSERT_NE(loupe, nullptr);
        ASSERT_NE(loupe->getFloatingView(), nullptr) << "way " << way;
        if (way == 0) {
            object_free(view);
        } else if (way == 1) {
            object_free(p);
            patchers.erase(std::find(patchers.begin(), patchers.end(), p));
        } else {
            magnifier_shutdown();
            EXPECT_EQ(magnifier_get(), nullptr);
            EXPECT_EQ(jpatcher_get_firstview(p), view) << "only the floating view went";
            EXPECT_EQ(object_attr_getlong(p, gensym("numviews")), 1);
            kivo::test::pv::free_patchers(patchers);
            continue;
        }
        pump(30);
        EXPECT_EQ(loupe->getFloatingView(), nullptr) << "way " << way;
        EXPECT_EQ(loupe->getSourceCanvas(), nullptr) << "way " << way;
        EXPECT_EQ(magnifier_get()->floatingpatcherview, nullptr) << "way " << way;
        // The pointer moving on over where the window was finds nothing.
        moveTo({301, 301});
        moveTo({302, 302});
        EXPECT_EQ(magnifier_toggle(), 0);
        kivo::test::pv::free_patchers(patchers);
    }
}

// Leaving a patcher is not closing it: its closebang stays quiet and its
// saved window rectangle stays the window's.
TEST_F(MagnifierTest, LeavingAPatcherNeitherClosesItNorMovesItsWindowRect) {
    closer_initclass();
    t_object *p = open("", {{"obj-2", "magtest_closer", 300, 300, 100, 22, 0, 0}});
    ASSERT_NE(p, nullptr);
    ASSERT_NE(jbox_get_object(box(p, "obj-2")), nullptr);
    s_closebangs = 0;
    t_object *view = jpatcher_get_firstview(p);
    double before[4] = {};
    object_attr_getdouble_array(p, gensym("defrect"), 4, before);
    PatcherMagnifierComponent *loupe = showAt(screenOf(view, 90, 45));
    ASSERT_NE(loupe, nullptr);
    ASSERT_NE(loupe->getFloatingView(), nullptr);
    EXPECT_EQ(magnifier_toggle(), 0);
    pump(20);
    double after[4] = {};
    object_attr_getdouble_array(p, gensym("defrect"), 4, after);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i]) << "defrect " << i;
    EXPECT_EQ(s_closebangs, 0);
    // Closing the window itself still bangs.
    object_attr_setlong(view, gensym("visible"), 0);
    pump(20);
    EXPECT_EQ(s_closebangs, 1) << "the window's own closing bangs";
}

TEST_F(MagnifierTest, HidesWhileTheApplicationIsBehind) {
    PatcherMagnifierComponent *loupe = showAt({300, 400});
    ASSERT_NE(loupe, nullptr);
    loupe->foregroundChanged(false);
    EXPECT_FALSE(loupe->isVisible());
    EXPECT_TRUE(loupe->isOnDesktop()) << "still toggled on";
    loupe->foregroundChanged(true);
    EXPECT_TRUE(loupe->isVisible());
    EXPECT_EQ(magnifier_toggle(), 0);
    loupe->foregroundChanged(true);
    EXPECT_FALSE(loupe->isVisible()) << "a hidden loupe does not come back with the application";
}

} // namespace
