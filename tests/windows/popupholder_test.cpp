// Popovers on a virtual X server: a patcher view in a "jpopupholder"
// window, placed by a toolbar button of an owner view, kept on screen,
// following its owner window, closed by a click elsewhere, and drawn with
// its border and arrow.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <string>

#include "kernel/attr_answers.h"
#include "kernel/classhelp.h"
#include "kivo/jpatcher.h"
#include "patcherview/pv_fixture.h"
#include "app/jmenu_internal.h"
#include "kivo/jmenu.h"
#include "windows/jpopupholder.h"

namespace {

using kivo::classhelp::as_method;
using kivo::test::pv::free_patchers;
using kivo::test::pv::patcher_json;
using kivo::win::JPopupHolderComponent;

// Symbols are compared by pointer below, as in the check for "save", so every name used by these
// tests goes through gensym here.
t_symbol *S(const char *s) { return gensym(s); }

// ---- an owner view that only answers what a popover asks of it

struct OwnerState {
    // Screen bounds the owner reports for its "save" toolbar item; the placement cases overwrite
    // it before each popover is made.
    juce::Rectangle<int> button{500, 100, 40, 24};
    // Bar number handed back with the button; the placement cases use 1 for the top bar, 0 for the
    // bottom, 2 for the left and 3 for the right.
    long bar = 1;
    // Answered as the owner's "rect" attribute; wide popovers are centred on it, so its x centre
    // of 500 decides where they land.
    t_rect rect{100, 100, 800, 600};
    // Handed out by "getcomponent"; it stays null unless a test puts a window here, and must be
    // reset to null when that window is destroyed.
    juce::Component *window = nullptr;
};
// One shared state, read at call time by the owner's methods and reset in SetUp, so a test changes
// it before making the popover it should affect.
OwnerState s_owner;
// Set once per process; the class stays registered across tests, so make_owner_class returns early
// after the first run.
t_class *s_ownerclass = nullptr;

// The arguments are ignored; the object carries no fields, and everything it answers comes from
// s_owner.
void *owner_new(t_symbol *, long, t_atom *) { return object_alloc(s_ownerclass); }
// Nothing to free, since the object holds no state of its own.
void owner_free(t_object *) {}
// The rect is cleared first, so any command other than "save" answers an empty rect and leaves the
// bar untouched.
void owner_toolbaritem(t_object *, t_symbol *cmd, t_rect *r, long *bar) {
    *r = {};
    if (cmd != S("save")) return;
    *r = {double(s_owner.button.getX()), double(s_owner.button.getY()), double(s_owner.button.getWidth()),
          double(s_owner.button.getHeight())};
    *bar = s_owner.bar;
}
// Null until a test sets a window, which is how a popover sees an owner with no window.
void owner_getcomponent(t_object *, juce::Component **out) { *out = s_owner.window; }
t_kivo_err owner_rect(t_object *, t_object *, long *ac, t_atom **av) {
    // Packed as x, y, width, height, the order the attribute answer is read back in.
    const double v[4] = {s_owner.rect.x, s_owner.rect.y, s_owner.rect.width, s_owner.rect.height};
    return kivo::attr::answer_doubles(ac, av, v, 4);
}

void make_owner_class() {
    if (s_ownerclass) return;
    // The instance size is just the object header, since there are no fields.
    t_class *c = class_new("pptestowner", as_method(owner_new), as_method(owner_free), sizeof(t_object), nullptr,
                           AT_GIMME, 0);
    // AT_CANT methods are reached only through object_method with C arguments, as the popover
    // calls them.
    class_addmethod(c, as_method(owner_toolbaritem), "gettoolbaritemscreenboundsandbar", AT_CANT, 0);
    class_addmethod(c, as_method(owner_getcomponent), "getcomponent", AT_CANT, 0);
    // The getter is given and the setter is null, so the attribute can only be read.
    class_addattr(c, attribute_new("rect", S("float64"), 0, as_method(owner_rect), nullptr));
    // Registered under "nobox", which is where SetUp's object_new looks it up.
    class_register(S("nobox"), c);
    s_ownerclass = c;
}

class PopoverTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        // A skipped base setup, for example one without a display, must not go on to read the
        // interface file.
        if (IsSkipped()) return;
        // The application's toolbars, as start-up reads them.
        kivo::menus::model_reset();
        short path = 0;
        char name[KIVO_FILENAME_MAX];
        // path_frompathname splits the file's path into a path id and a name; both must succeed,
        // or no toolbar exists to anchor to.
        ASSERT_EQ(path_frompathname(KIVO_INTERFACE_FILE, &path, name), 0);
        ASSERT_EQ(jmenu_interface_fromfile(name, path), 0);
        make_owner_class();
        // The defaults are restored after the class exists, since earlier tests may have moved the
        // button or set a window.
        s_owner = {};
        owner = static_cast<t_object *>(object_new(S("nobox"), S("pptestowner")));
    }
    void TearDown() override {
        // Popovers and their patchers are freed before the owner they may name, and the menu model
        // is emptied again at the end for the next test.
        free_patchers(patchers);
        if (owner) object_free(owner);
        pump(1);
        PatcherViewTest::TearDown();
        kivo::menus::model_reset();
    }

    // A popover showing a w x h patcher, its settings applied at creation.
    t_object *popover(int w, int h, t_dictionary *settings = nullptr) {
        // The light yellow background, with red 0.9 and blue 0.6, is what the screen check later
        // tells apart from the grey border.
        std::string json = patcher_json({{"obj-1", "print", 10, 10, 60, 22}}, {}, ",\"bgcolor\":[0.9,0.9,0.6,1.0]");
        const std::string rect = "[100.0,100.0,640.0,480.0]";
        // patcher_json's default window rect is swapped for a w x h one at (300, 300); for example
        // 60 x 40 gives a holder of 66 x 46 at (297, 297) with the 3-px border.
        json.replace(json.find(rect), rect.size(), "[300.0,300.0," + std::to_string(w) + "," + std::to_string(h) + "]");
        t_object *p = load(json);
        if (!p) return nullptr;
        t_atom av[3];
        atom_setobj(av, p);
        atom_setsym(av + 1, S("jpopupholder"));
        atom_setobj(av + 2, settings);
        view = static_cast<t_object *>(
            object_new_typed(S("nobox"), S("patcherview"), settings ? 3 : 2, av));
        // The settings are applied at creation, so the dictionary is freed as soon as the view
        // exists.
        if (settings) object_free(settings);
        settle(view);
        t_object *holder = nullptr;
        // The holder comes back through the out pointer; it stays null if the view made none,
        // which callers assert against.
        object_method(view, S("getholder"), &holder);
        return holder;
    }

    // These settings anchor the popover to the owner's "save" button; inside chooses the side, so
    // a top bar with inside set puts it below.
    t_dictionary *anchored(long inside) {
        t_dictionary *d = dictionary_new();
        dictionary_appendobject_flags(d, S("ownerview"), owner, 1);
        dictionary_appendsym(d, S("toolbarcmd"), S("save"));
        dictionary_appendlong(d, S("positioninsidetoolbar"), inside);
        return d;
    }

    // "getrect" gives the content's rect, not the holder's, which is what stays fixed when the
    // border changes.
    static t_rect content_rect(t_object *holder) {
        t_rect r{};
        object_method(holder, S("getrect"), &r);
        return r;
    }

    t_object *owner = nullptr;
    t_object *view = nullptr;
};

TEST_F(PopoverTest, CreationNeedsAView) {
    // Neither no arguments nor a number in place of a patcher view yields a holder.
    EXPECT_EQ(object_new_typed(S("nobox"), S("jpopupholder"), 0, nullptr), nullptr);
    t_atom a;
    atom_setlong(&a, 3);
    EXPECT_EQ(object_new_typed(S("nobox"), S("jpopupholder"), 1, &a), nullptr);
    t_object *holder = popover(60, 40);
    ASSERT_NE(holder, nullptr);
    JPopupHolderComponent *c = kivo::win::jpopupholder_component(holder);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getBounds(), juce::Rectangle<int>(297, 297, 66, 46)) << "the content grown by the 3-px border";
    // Setting the attribute with no value fails and leaves it at its default of 3.
    EXPECT_NE(object_attr_setvalueof(holder, S("borderthickness"), 0, nullptr), KIVO_ERR_NONE);
    EXPECT_EQ(object_attr_getfloat(holder, S("borderthickness")), 3.0);
}

// Beside the owner's toolbar button: the side by the bar and
// "positioninsidetoolbar"; along the bar centred on the button when the
// popover is narrower than twice the button, else reaching 15 px past it.
TEST_F(PopoverTest, PlacedByTheToolbarButton) {
    // Traced for the 40-wide button at x 500: its centre is 520, so a 66-wide popover starts at
    // 487; "above" gives y 100 - 46 = 54 and "below" gives 124. The 306-wide ones are over twice
    // the button, so they centre on the owner rect (500 - 153 = 347) unless that leaves the button
    // uncovered: 900 + 15 - 306 = 609 and 110 - 15 = 95.
    struct Case {
        const char *what;
        long bar, inside;
        int w;
        juce::Rectangle<int> button;
        juce::Rectangle<int> want;
    } cases[] = {
        {"top bar: above", 1, 0, 60, {500, 100, 40, 24}, {487, 54, 66, 46}},
        {"top bar, inside: below", 1, 1, 60, {500, 100, 40, 24}, {487, 124, 66, 46}},
        {"bottom bar: below", 0, 0, 60, {500, 100, 40, 24}, {487, 124, 66, 46}},
        {"left bar: left", 2, 0, 60, {500, 100, 40, 24}, {434, 89, 66, 46}},
        {"right bar: right", 3, 0, 60, {500, 100, 40, 24}, {540, 89, 66, 46}},
        {"wide: centred on the window", 1, 1, 300, {500, 100, 40, 24}, {347, 124, 306, 46}},
        {"wide, button near the right: 15 px past it", 1, 1, 300, {860, 100, 40, 24}, {609, 124, 306, 46}},
        {"wide, button near the left: 15 px before it", 1, 1, 300, {110, 100, 40, 24}, {95, 124, 306, 46}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Placement happens when the popover is made, so the owner's answers must be set before
        // popover().
        s_owner.bar = k.bar;
        s_owner.button = k.button;
        t_object *holder = popover(k.w, 40, anchored(k.inside));
        ASSERT_NE(holder, nullptr);
        const auto b = kivo::win::jpopupholder_component(holder)->getBounds();
        EXPECT_EQ(b, k.want);
        if (k.w == 300) {
            EXPECT_LE(b.getX(), k.button.getX() - 15);
            EXPECT_GE(b.getRight(), k.button.getRight() + 15);
        }
        // Each case gets a new holder, so no earlier placement carries over.
        free_patchers(patchers);
    }
}

TEST_F(PopoverTest, ThinnerBorderShrinksTheHolderNotTheContent) {
    t_object *holder = popover(60, 40);
    JPopupHolderComponent *c = kivo::win::jpopupholder_component(holder);
    const t_rect before = content_rect(holder);
    const auto bounds = c->getBounds();
    object_attr_setfloat(holder, S("borderthickness"), 1.0);
    // Going from 3 px to 1 px takes 2 px off each side of the holder.
    EXPECT_EQ(c->getBounds(), bounds.reduced(2));
    const t_rect after = content_rect(holder);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
    // Restoring 3 px gives back the original bounds exactly.
    object_attr_setfloat(holder, S("borderthickness"), 3.0);
    EXPECT_EQ(c->getBounds(), bounds);
}

// The screen's width, whatever the virtual display's, with no reserved
// area.
TEST_F(PopoverTest, KeptOnScreenAndOffTheButton) {
    const juce::Displays::Display *d = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(d, nullptr);
    const int w = d->userArea.getWidth();
    // The button sits 150 px in from the right edge, so the last case can be pulled back onto it.
    s_owner.button = {w - 150, 0, 40, 24};
    t_object *holder = popover(60, 40, anchored(1));
    JPopupHolderComponent *c = kivo::win::jpopupholder_component(holder);
    struct Case {
        const char *what;
        juce::Rectangle<int> from, want;
    } cases[] = {
        {"on screen", {100, 100, 200, 100}, {100, 100, 200, 100}},
        {"mostly on screen", {w - 30, 100, 200, 100}, {w - 30, 100, 200, 100}},
        {"off the right", {w - 10, 300, 200, 100}, {w - 200, 300, 200, 100}},
        {"off the top left", {-500, -500, 200, 100}, {0, 0, 200, 100}},
        {"small, its inset edge on the border", {w - 20, 300, 30, 30}, {w - 30, 300, 30, 30}},
        {"pulled onto the button", {w + 100, -50, 200, 100}, {w - 355, 0, 200, 100}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        c->setBounds(k.from);
        // Called directly on set bounds, so only the on-screen rule is tested, not placement.
        c->adjustBoundsToKeepOnScreen();
        EXPECT_EQ(c->getBounds(), k.want);
    }
}

TEST_F(PopoverTest, GrowsFromTheChosenEdge) {
    for (long pos : {1L, 3L}) {
        SCOPED_TRACE(pos);
        t_dictionary *d = dictionary_new();
        dictionary_appendlong(d, S("animationtime"), 150);
        // Position 1 grows from the top edge and 3 from the bottom, as the start check below tells
        // them apart.
        dictionary_appendlong(d, S("animationgrowpos"), pos);
        t_object *holder = popover(120, 80, d);
        JPopupHolderComponent *c = kivo::win::jpopupholder_component(holder);
        const auto full = c->getBounds();
        object_method(view, S("vis"));
        const auto start = c->getBounds();
        // The first frame is a 1-px line at the chosen edge.
        EXPECT_EQ(start.getHeight(), 1);
        EXPECT_EQ(start.getY(), pos == 1 ? full.getY() : full.getBottom() - 1);
        // The animation is waited for for at most 2000 ms before the full bounds are checked.
        pump_until([&] { return c->getBounds() == full; }, 2000);
        EXPECT_EQ(c->getBounds(), full);
        EXPECT_TRUE(c->isOnDesktop());
        object_method(view, S("invis"));
        // The pump leaves time for the closing to finish before it is checked that the window has
        // left the desktop.
        pump(300);
        EXPECT_FALSE(c->isOnDesktop());
        free_patchers(patchers);
    }
}

// A click outside a modal popover closes it; a plain popover stays. The
// click reaches the window beside it through its native peer, as the X
// events do (XTest clicks here raced with the window's activation).
void click_peer(juce::Component &window, juce::Point<float> at) {
    auto *peer = window.getPeer();
    // A window without a peer gets no click.
    if (!peer) return;
    const auto t = juce::Time::currentTimeMillis();
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    peer->handleMouseEvent(mouse, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, t);
    // The release comes 10 ms after the press and carries no button modifier, making one whole
    // click.
    peer->handleMouseEvent(mouse, at, juce::ModifierKeys(), 0.0f, 0.0f, t + 10);
}

TEST_F(PopoverTest, ClickElsewhereClosesOnlyAnAutodismissPopover) {
    juce::Component backdrop;
    // The backdrop covers the far corner, so the click at (1500, 900) lands on a window of the
    // program beside the popover.
    backdrop.setBounds(0, 0, 1600, 1000);
    backdrop.addToDesktop(0);
    backdrop.setVisible(true);
    pump(100);
    for (long dismiss : {0L, 1L}) {
        SCOPED_TRACE(dismiss);
        t_dictionary *d = dictionary_new();
        dictionary_appendlong(d, S("autodismiss"), dismiss);
        t_object *holder = popover(120, 80, d);
        JPopupHolderComponent *c = kivo::win::jpopupholder_component(holder);
        object_method(view, S("vis"));
        pump(50);
        ASSERT_TRUE(c->isShowing());
        // Only an autodismiss popover runs modally, and the check after the click finds neither
        // kind left modal.
        EXPECT_EQ(c->isCurrentlyModal(false), dismiss == 1);
        click_peer(backdrop, {1500, 900});
        pump(50);
        EXPECT_EQ(c->isShowing(), dismiss == 0);
        // The view's "visible" attribute must agree with whether the holder still shows.
        EXPECT_EQ(object_attr_getlong(view, S("visible")) != 0, dismiss == 0);
        EXPECT_FALSE(c->isCurrentlyModal(false));
        object_method(view, S("invis"));
        free_patchers(patchers);
        pump(50);
    }
}

// Dragging the background moves the popover only with "candragbackground";
// the click screen lies over the content and takes its clicks.
TEST_F(PopoverTest, BackgroundDragAndClickScreen) {
    for (long drag : {0L, 1L}) {
        SCOPED_TRACE(drag);
        t_dictionary *d = dictionary_new();
        dictionary_appendlong(d, S("candragbackground"), drag);
        dictionary_appendlong(d, S("clickscreenshouldblockmouse"), 1);
        t_object *holder = popover(120, 80, d);
        JPopupHolderComponent *c = kivo::win::jpopupholder_component(holder);
        object_method(view, S("vis"));
        pump(50);
        juce::Component *screen = c->getClickScreen();
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->getBounds(), c->getContent()->getBounds());
        // The content sits inside the 3-px border, so (60, 40) falls on it and is therefore on the
        // click screen.
        EXPECT_EQ(c->getComponentAt(60, 40), screen) << "the click screen is over the content";
        const auto start = c->getPosition();
        auto *peer = c->getPeer();
        ASSERT_NE(peer, nullptr);
        const auto t = juce::Time::currentTimeMillis();
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        const juce::ModifierKeys down(juce::ModifierKeys::leftButtonModifier);
        // The pointer's screen path; each event is given where it falls in
        // the window as it is then, as the X server reports it.
        const auto origin = c->getScreenPosition().toFloat() + juce::Point<float>(60, 40);
        // The press point is fixed on screen and turned into window coordinates each time; after a
        // 15, 10 move, at(30, 20) is (75, 50) in the moved window.
        auto at = [&](float dx, float dy) { return origin + juce::Point<float>(dx, dy) - c->getScreenPosition().toFloat(); };
        peer->handleMouseEvent(mouse, at(0, 0), down, 0.0f, 0.0f, t);
        peer->handleMouseEvent(mouse, at(15, 10), down, 0.0f, 0.0f, t + 20);
        peer->handleMouseEvent(mouse, at(30, 20), down, 0.0f, 0.0f, t + 40);
        // The release carries no button, which ends the drag at 30, 20 past the start.
        peer->handleMouseEvent(mouse, at(30, 20), {}, 0.0f, 0.0f, t + 60);
        pump(20);
        EXPECT_EQ(c->getPosition(), drag ? start.translated(30, 20) : start);
        object_method(view, S("invis"));
        free_patchers(patchers);
        pump(20);
    }
}

// With "followedges" 5 the popover keeps its offset from the owner
// window's top-left corner; a window or owner that goes leaves it inert.
TEST_F(PopoverTest, FollowsTheOwnerWindowsTopLeftCorner) {
    auto window = std::make_unique<juce::Component>();
    window->setBounds(200, 200, 600, 400);
    window->addToDesktop(0);
    window->setVisible(true);
    // "getcomponent" now hands this window to the popover as the one to follow.
    s_owner.window = window.get();
    t_dictionary *d = dictionary_new();
    dictionary_appendobject_flags(d, S("ownerview"), owner, 1);
    dictionary_appendlong(d, S("followownerview"), 1);
    t_object *holder = popover(100, 60, d);
    JPopupHolderComponent *c = kivo::win::jpopupholder_component(holder);
    object_method(view, S("vis"));
    pump(50);
    ASSERT_NE(c->getFollower(), nullptr);
    const auto start = c->getPosition();
    // Moving the top-left corner by 30, 20 moves the popover by the same amount.
    window->setBounds(230, 220, 600, 400);
    EXPECT_EQ(c->getPosition(), start.translated(30, 20));
    // Growing from the right and bottom leaves the corner, and so the popover, where it was.
    window->setBounds(230, 220, 700, 500); // from the right and bottom edges
    EXPECT_EQ(c->getPosition(), start.translated(30, 20));
    // The popover hides and shows with the followed window.
    window->setVisible(false);
    EXPECT_FALSE(c->isVisible());
    window->setVisible(true);
    EXPECT_TRUE(c->isVisible());

    window.reset(); // the owner window goes while the popover shows
    s_owner.window = nullptr;
    // Destroying the window clears what the follower tracks, without freeing the popover.
    EXPECT_EQ(c->getFollower()->getFollowed(), nullptr);
    object_free(owner); // and its view
    owner = nullptr;
    // Freeing the owner clears the holder's pointer to it.
    EXPECT_EQ(c->ownerview, nullptr);
    object_method(view, S("invis"));
    EXPECT_FALSE(c->isOnDesktop());
}

// The screen's pixels in r, as the X server shows them.
juce::Image screen_grab(juce::Rectangle<int> r) {
    // The image starts cleared, so a failed display connection or grab returns it blank.
    juce::Image out(juce::Image::RGB, r.getWidth(), r.getHeight(), true);
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) return out;
    // Read from the root window, so the image holds what is on screen there, whichever window drew
    // it.
    XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), r.getX(), r.getY(), static_cast<unsigned>(r.getWidth()),
                            static_cast<unsigned>(r.getHeight()), AllPlanes, ZPixmap);
    if (img) {
        for (int y = 0; y < r.getHeight(); ++y)
            for (int x = 0; x < r.getWidth(); ++x) {
                const unsigned long px = XGetPixel(img, x, y);
                // The red, green and blue bytes are taken from bits 16, 8 and 0 of each pixel.
                out.setPixelAt(x, y, juce::Colour(juce::uint8((px >> 16) & 255), juce::uint8((px >> 8) & 255),
                                                  juce::uint8(px & 255)));
            }
        XDestroyImage(img);
    }
    XCloseDisplay(dpy);
    return out;
}

// What a user sees: a popover below the Save button of a real patcher
// window, its arrow pointing at the button.
TEST_F(PopoverTest, ArrowPointsAtTheButtonInARealWindow) {
    // "toolbarid" gives the patcher's window a toolbar that has a Save item.
    t_object *p = load(patcher_json({{"obj-1", "print", 40, 40, 60, 22}}, {}, R"(,"toolbarid":"patcher")"));
    ASSERT_NE(p, nullptr);
    object_method(p, S("vis"));
    t_object *ownerview = jpatcher_get_firstview(p);
    pump(100);
    t_rect item{};
    long bar = -1;
    object_method(ownerview, S("gettoolbaritemscreenboundsandbar"), S("save"), &item, &bar);
    // Without a toolbar there is no button to point at, so the test is skipped instead of failing.
    if (!(item.width > 0)) GTEST_SKIP() << "no toolbar (interface file not read)";

    t_dictionary *d = dictionary_new();
    dictionary_appendobject_flags(d, S("ownerview"), ownerview, 1);
    dictionary_appendsym(d, S("toolbarcmd"), S("save"));
    dictionary_appendlong(d, S("positioninsidetoolbar"), 1);
    dictionary_appendlong(d, S("drawarrow"), 1);
    dictionary_appendlong(d, S("followownerview"), 1);
    t_object *holder = popover(160, 100, d);
    JPopupHolderComponent *c = kivo::win::jpopupholder_component(holder);
    object_method(view, S("vis"));
    pump(200);
    ASSERT_TRUE(c->isShowing());
    const auto b = c->getBounds();
    // Side 0 is the one seen with the popover below the button; the tip is the middle of the
    // button's bottom edge.
    EXPECT_EQ(c->arrowSide, 0);
    EXPECT_EQ(c->arrowTip, juce::Point<int>(int(item.x + int(item.width) / 2), int(item.y + item.height)));
    EXPECT_GE(b.getY(), int(item.y + item.height));

    // The screen: the border's grey at the arrow, the patcher's colour
    // inside, the toolbar (not the popover) beside the arrow's tip.
    pump(100);
    // The grab covers the popover and the button with 20 px to spare around both.
    const auto area = b.getUnion(juce::Rectangle<int>(int(item.x), int(item.y), int(item.width), int(item.height)))
                          .expanded(20);
    juce::Image shot = screen_grab(area);
    // Screen points are turned into coordinates within the grabbed image.
    const auto at = [&](juce::Point<int> screen) { return shot.getPixelAt(screen.x - area.getX(), screen.y - area.getY()); };
    // 4 px below the tip lies within the arrow's border.
    const juce::Colour border = at(c->arrowTip.translated(0, 4));
    EXPECT_LT(std::abs(int(border.getRed()) - 0x55), 40) << border.toDisplayString(false);
    const juce::Colour inside = at(b.getCentre());
    // The patcher's 0.9 red is about 230 and its 0.6 blue about 153, hence the bounds of 200.
    EXPECT_GT(inside.getRed(), 200) << inside.toDisplayString(false);
    EXPECT_LT(inside.getBlue(), 200) << inside.toDisplayString(false);
    // When the environment variable names a file, a 1000 x 700 shot of the screen is written there
    // as a PNG.
    if (const char *out = std::getenv("KIVO_POPOVER_SHOT")) {
        juce::FileOutputStream f{juce::File(out)};
        // Rewinding and truncating lets an existing file be overwritten instead of appended to.
        f.setPosition(0);
        f.truncate();
        juce::PNGImageFormat().writeImageToStream(screen_grab({0, 0, 1000, 700}), f);
    }
    object_method(view, S("invis"));
}

} // namespace
