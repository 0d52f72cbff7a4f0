// The small boxes as a patcher holds them: the rectangle bar's rectangles,
// hovering, clicks and notifications (called as a view calls them, no
// window needed), its painting in a view, and the index tabs and close
// button that put their components into the views showing them.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/jaccess.h"
#include "kivo/jgraphics.h"
#include "pv_fixture.h"

namespace {

using kivo::test::as_method;
using kivo::test::pv::load_patcher;
using kivo::test::pv::patcher_json;

// Notifications heard by an attached listener: the message and, for
// "rectbar_modified", the rectangle's name.
struct Heard {
    // The object header comes first because object_alloc's result is used directly as a t_object
    // pointer, so a Heard must begin with one.
    t_object ob;
};
// Shared by every listener: the notify method appends one entry per notification, while
// new_listener and the tests clear it before each step they check.
std::vector<std::string> g_heard;

// Makes a fresh listener with an empty g_heard; the class is built and registered only on the
// first call, when the static is initialised.
t_object *new_listener() {
    static t_class *k = [] {
        t_class *c = class_new("kvt_smallboxlistener", nullptr, nullptr, sizeof(Heard), nullptr, 0);
        using Notify = t_kivo_err (*)(Heard *, t_symbol *, t_symbol *, void *, void *);
        // The lambda captures nothing, so it converts to the plain Notify function pointer that
        // as_method can take.
        Notify notify = [](Heard *, t_symbol *, t_symbol *msg, void *, void *data) -> t_kivo_err {
            std::string s = msg->name;
            // For rectbar_modified the data is the rectangle's name symbol, and for attr_modified
            // it is the attribute, so a click on "b" is recorded as "rectbar_modified b"; null
            // data adds nothing.
            if (msg == gensym("rectbar_modified") && data) s += std::string(" ") + static_cast<t_symbol *>(data)->name;
            if (msg == gensym("attr_modified") && data) s += std::string(" ") + attr_getname(static_cast<t_attr *>(data))->name;
            g_heard.push_back(s);
            return 0;
        };
        // AT_CANT registers notify as a method called with its C argument list rather than with
        // typed atoms.
        class_addmethod(c, as_method(notify), "notify", AT_CANT, 0);
        // Registered in the "nobox" namespace, the same one the fixtures pass to
        // object_attach_byptr_register.
        class_register(gensym("nobox"), c);
        return c;
    }();
    g_heard.clear();
    return static_cast<t_object *>(object_alloc(k));
}

using MouseFn = long (*)(t_object *, t_object *, t_pt, long);

// Calls a mouse method the way a view does, with the point passed by value and no modifiers; view
// may be null, and -1 means the box has no method of that name.
long mouse(t_object *box, const char *what, double x, double y, t_object *view = nullptr) {
    method m = zgetfn(box, gensym(what));
    return m ? reinterpret_cast<MouseFn>(m)(box, view, t_pt{x, y}, 0) : -1;
}

// Sends name, left, right and state as typed atoms; withState false sends only the first three.
void addrect(t_object *box, const char *name, double left, double right, long state = 0, bool withState = true) {
    t_atom av[4];
    atom_setsym(av, gensym(name));
    atom_setfloat(av + 1, left);
    atom_setfloat(av + 2, right);
    atom_setlong(av + 3, state);
    object_method_typed(box, gensym("addrect"), withState ? 4 : 3, av, nullptr);
}

// Starts at -99 so that a getvalue which never writes is visible; the tests expect unknown names
// to read 0, not -99.
long value_of(t_object *box, const char *name) {
    long v = -99;
    object_method(box, gensym("getvalue"), gensym(name), &v);
    return v;
}

t_object *first_box(t_object *p) { return jpatcher_get_firstobject(p); }

// One box, "obj-1", at canvas point 10,20 with the given class, size and extra JSON; the paint
// test relies on that origin.
std::string box_json(const char *cls, double w, double h, const std::string &extra = "") {
    return patcher_json({{"obj-1", "", 10, 20, w, h, 0, 0, extra, cls}});
}

// ---- the rectangle bar without a view

class RectBarTest : public ::testing::Test {
protected:
    // load_patcher records the patchers it makes in owned, so TearDown can free them even when an
    // ASSERT ends SetUp early.
    void SetUp() override {
        patcher = load_patcher("rectbar.kivopat", box_json("rectbar", 100, 6), owned);
        ASSERT_NE(patcher, nullptr);
        bar = first_box(patcher);
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(object_classname(bar), gensym("rectbar"));
        listener = new_listener();
        object_attach_byptr_register(listener, bar, gensym("nobox"));
    }
    // The listener is null if SetUp stopped before making it; otherwise it is detached from the
    // bar before it is freed.
    void TearDown() override {
        if (listener) {
            object_detach_byptr(listener, bar);
            object_free(listener);
        }
        kivo::test::pv::free_patchers(owned);
    }
    std::vector<t_object *> owned;
    t_object *patcher = nullptr, *bar = nullptr, *listener = nullptr;
};

TEST_F(RectBarTest, RectanglesAreNamedAndAtMostFortyNine) {
    addrect(bar, "a", 0, 10, 1);
    addrect(bar, "b", 10, 20);
    // The same name moves the rectangle and takes the new state.
    addrect(bar, "a", 30, 40, 0);
    // Re-adding a known name replaces its state as well as its span.
    EXPECT_EQ(value_of(bar, "a"), 0);
    addrect(bar, "a", 30, 40, -1); // -1 keeps the state
    // The state travels as a long cast to a pointer argument.
    object_method(bar, gensym("set"), gensym("a"), reinterpret_cast<void *>(3L));
    addrect(bar, "a", 30, 40, -1);
    // The -1 re-add after "set" left the 3 in place.
    EXPECT_EQ(value_of(bar, "a"), 3);
    EXPECT_EQ(value_of(bar, "nowhere"), 0);
    // "a" now spans 30 to 40: x 35 finds it, x 5 finds nothing.
    mouse(bar, "mousemove", 35, 2);
    // mouseover holds the rectangle's index; "a" was added first, so it is 0.
    EXPECT_EQ(object_attr_getlong(bar, gensym("mouseover")), 0);
    mouse(bar, "mousemove", 5, 2);
    EXPECT_EQ(object_attr_getlong(bar, gensym("mouseover")), -1);

    // Past 49 rectangles new names are dropped, known ones still move.
    for (int i = 0; i < 60; ++i) addrect(bar, ("r" + std::to_string(i)).c_str(), 100 + i, 101 + i, 1);
    EXPECT_EQ(value_of(bar, "r46"), 1);
    EXPECT_EQ(value_of(bar, "r47"), 0);
    EXPECT_EQ(value_of(bar, "r59"), 0);
    object_method(bar, gensym("set"), gensym("r50"), reinterpret_cast<void *>(2L));
    // "set" on a dropped name changes nothing, and it still reads 0.
    EXPECT_EQ(value_of(bar, "r50"), 0);
    addrect(bar, "b", 50, 60, 2);
    EXPECT_EQ(value_of(bar, "b"), 2);

    // Arguments of the wrong kind add nothing.
    t_atom bad[3];
    // A long where the name should be is rejected, and so is the one-atom call below.
    atom_setlong(bad, 5);
    atom_setfloat(bad + 1, 0);
    atom_setfloat(bad + 2, 1);
    object_method_typed(bar, gensym("addrect"), 3, bad, nullptr);
    object_method_typed(bar, gensym("addrect"), 1, bad, nullptr);

    object_method(bar, gensym("clear"));
    EXPECT_EQ(value_of(bar, "a"), 0);
}

TEST_F(RectBarTest, ClicksToggleAndTellTheAttachedObjects) {
    addrect(bar, "a", 0, 10);
    addrect(bar, "b", 10, 20);
    struct Step {
        long state;
        std::vector<std::string> heard;
    };
    // Toggle is on here, so the first pass turns "b" from 0 to 1 and the second back to 0; both
    // passes hear the same three notifications.
    for (const Step &s : {Step{1, {"rectbar_track", "rectbar_click", "rectbar_modified b"}},
                          Step{0, {"rectbar_track", "rectbar_click", "rectbar_modified b"}}}) {
        g_heard.clear();
        mouse(bar, "mousedown", 15, 2);
        mouse(bar, "mouseup", 15, 2);
        // The point 50,50 lies outside the 100 by 6 bar, which gives the trailing rectbar_track
        // appended below.
        mouse(bar, "mouseleave", 50, 50);
        EXPECT_EQ(value_of(bar, "b"), s.state);
        std::vector<std::string> expected = s.heard;
        expected.push_back("rectbar_track"); // the leave
        EXPECT_EQ(g_heard, expected);
    }

    // Without "toggle" a click only says so.
    object_attr_setlong(bar, gensym("toggle"), 0);
    g_heard.clear();
    mouse(bar, "mousedown", 5, 2);
    mouse(bar, "mouseup", 5, 2);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"rectbar_track", "rectbar_click"}));
    EXPECT_EQ(value_of(bar, "a"), 0);

    // A release away from every rectangle clicks nothing.
    g_heard.clear();
    mouse(bar, "mousedown", 5, 2);
    mouse(bar, "mouseup", 80, 2);
    // "a" was hovered already, and the release leaves it unnoted.
    EXPECT_EQ(g_heard, std::vector<std::string>{});
}

// The bar is 6 high, so y 20 lies below it, and expand is on unless it is set off.
TEST_F(RectBarTest, BelowTheNormalHeightOnlyTheHoveredRectangleStaysHovered) {
    addrect(bar, "a", 0, 10);
    addrect(bar, "b", 10, 20);
    struct Case {
        double x, y;
        long hovered;
    } moves[] = {
        {5, 20, -1}, // below the bar: nothing new is hovered
        {5, 4, 0},   // on the bar
        {5, 20, 0},  // below, but "a" is the hovered one
        {15, 20, -1},
        {15, 5, 1}, // on the normal height's edge still counts
        {10, 2, -1}, // the shared edge belongs to neither
    };
    for (const Case &c : moves) {
        mouse(bar, "mousemove", c.x, c.y);
        EXPECT_EQ(object_attr_getlong(bar, gensym("mouseover")), c.hovered) << c.x << "," << c.y;
    }
    // With expand off the normal-height limit no longer applies: y 20 over "a" hovers it, going
    // from -1 to 0.
    object_attr_setlong(bar, gensym("expand"), 0);
    mouse(bar, "mousemove", 5, 20);
    EXPECT_EQ(object_attr_getlong(bar, gensym("mouseover")), 0);
}

// ---- in a view

class SmallBoxViewTest : public kivo::test::pv::PatcherViewTest {
protected:
    // When the base fixture skips, no listener is made; TearDown checks for null.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        listener = new_listener();
    }
    void TearDown() override {
        // Only shown() attaches, and it records the box in attachedTo.
        if (listener && attachedTo) object_detach_byptr(listener, attachedTo);
        if (listener) object_free(listener);
        PatcherViewTest::TearDown();
    }
    // Loads a one-box patcher, makes a view for it and attaches the listener to the box; returns
    // null if loading fails.
    t_object *shown(const char *cls, double w, double h, const std::string &extra = "") {
        t_object *p = load(box_json(cls, w, h, extra));
        if (!p) return nullptr;
        t_object *b = first_box(p);
        view = make_view(p);
        attachedTo = b;
        object_attach_byptr_register(listener, b, gensym("nobox"));
        return b;
    }
    // Asks the view for the component it made for the box; c stays null if there is none.
    juce::Component *component_of(t_object *b) {
        juce::Component *c = nullptr;
        object_method(view, gensym("getcontainedcomponent"), b, &c);
        return c;
    }
    // A synthetic left-button press at x,y with pressure 1, no tilt or rotation, one click and no
    // drag, with c as both the event component and the originator.
    static juce::MouseEvent press_at(juce::Component &c, float x, float y) {
        const juce::Time now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y},
                                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0, &c, &c,
                                now, {x, y}, now, 1, false);
    }
    t_object *view = nullptr, *listener = nullptr, *attachedTo = nullptr;
};

TEST_F(SmallBoxViewTest, RolodexPublishesTheTabChosenAsItsAttribute) {
    t_object *b = shown("rolodex", 40, 280);
    ASSERT_NE(b, nullptr);
    juce::Component *c = component_of(b);
    ASSERT_NE(c, nullptr);
    // The component takes the box's height, 280 as given to box_json.
    EXPECT_EQ(c->getHeight(), 280);
    c->mouseDown(press_at(*c, 20, 15));
    // The press selects tab 1 and announces it with exactly one attr_modified naming selectedtab.
    EXPECT_EQ(object_attr_getlong(b, gensym("selectedtab")), 1);
    EXPECT_EQ(g_heard, std::vector<std::string>{"attr_modified selectedtab"});
    // "int" with the tab already selected changes nothing.
    object_method(b, gensym("int"), reinterpret_cast<void *>(1L));
    EXPECT_EQ(g_heard.size(), 1u);
    object_method(b, gensym("int"), reinterpret_cast<void *>(26L));
    EXPECT_EQ(object_attr_getlong(b, gensym("selectedtab")), 26);
    // A negative tab clamps to 0.
    object_method(b, gensym("int"), reinterpret_cast<void *>(-4L));
    EXPECT_EQ(object_attr_getlong(b, gensym("selectedtab")), 0);
}

TEST_F(SmallBoxViewTest, RolodexWithoutAViewKeepsTheSelectionForTheComponent) {
    std::vector<t_object *> mine;
    t_object *p = load_patcher("rolodex.kivopat", box_json("rolodex", 40, 280), mine);
    ASSERT_NE(p, nullptr);
    t_object *b = first_box(p);
    object_method(b, gensym("int"), reinterpret_cast<void *>(5L));
    EXPECT_EQ(object_attr_getlong(b, gensym("selectedtab")), 5);
    object_method(b, gensym("int"), reinterpret_cast<void *>(400L));
    // Without a view, 400 clamps to 27.
    EXPECT_EQ(object_attr_getlong(b, gensym("selectedtab")), 27);
    kivo::test::pv::free_patchers(mine);
}

TEST_F(SmallBoxViewTest, CloseButtonClickTellsTheAttachedObjects) {
    t_object *b = shown("closebutton", 13, 13);
    ASSERT_NE(b, nullptr);
    // dynamic_cast yields null if the box's component is not a juce::Button.
    auto *button = dynamic_cast<juce::Button *>(component_of(b));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getBounds().getWidth(), 13);
    // triggerClick acts asynchronously, so the message loop must run before anything is heard.
    button->triggerClick();
    pump(30);
    EXPECT_EQ(g_heard, std::vector<std::string>{"mousedown"});
    // The "click" message produces a second notification without any component involved.
    object_method(b, gensym("click"));
    EXPECT_EQ(g_heard.size(), 2u);
}

TEST_F(SmallBoxViewTest, RectBarPaintsStatesAndGrowsTheHoveredRectangle) {
    t_object *b = shown("rectbar", 100, 20);
    ASSERT_NE(b, nullptr);
    t_atom red[4], blue[4];
    atom_setfloat(red, 1), atom_setfloat(red + 1, 0), atom_setfloat(red + 2, 0), atom_setfloat(red + 3, 1);
    atom_setfloat(blue, 0), atom_setfloat(blue + 1, 0), atom_setfloat(blue + 2, 1), atom_setfloat(blue + 3, 1);
    object_attr_setvalueof(b, gensym("color"), 4, red);
    object_attr_setvalueof(b, gensym("bgcolor"), 4, blue);
    // "on" covers 0 to 30 with state 1 and "off" covers 40 to 70 with state 0; x 85 lies on
    // neither.
    addrect(b, "on", 0, 30, 1);
    addrect(b, "off", 40, 70, 0);
    // Hovered with "expand": the whole height, brightened.
    mouse(b, "mousemove", 55, 2, view);
    ASSERT_EQ(object_attr_getlong(b, gensym("mouseover")), 1);
    settle(view);
    int x0 = 0, y0 = 0, vx = 0, vy = 0, cw = 0, ch = 0;
    ASSERT_EQ(pvprobe_content(view, &cw, &ch, &vx, &vy), 0);
    // Converts the box's canvas origin, 10,20, to content coordinates and then subtracts the
    // scroll offset, so that at(x, y) reads box-relative pixels from the painted surface.
    ASSERT_EQ(pvprobe_canvas_to_content(view, 10, 20, &x0, &y0), 0);
    x0 -= vx, y0 -= vy;
    t_jsurface *s = pvprobe_paint(view, nullptr);
    ASSERT_NE(s, nullptr);
    auto at = [&](int x, int y) {
        t_jrgba c{};
        jgraphics_image_surface_get_pixel(s, x0 + x, y0 + y, &c);
        return c;
    };
    // Each colour channel must be within 0.05 of the target; alpha is not compared.
    auto is = [](t_jrgba c, double r, double g, double b) {
        return std::abs(c.red - r) < 0.05 && std::abs(c.green - g) < 0.05 && std::abs(c.blue - b) < 0.05;
    };
    EXPECT_TRUE(is(at(15, 2), 1, 0, 0)) << "state 1 in \"color\"";
    EXPECT_FALSE(is(at(15, 12), 1, 0, 0)) << "below the normal height a state is not drawn";
    EXPECT_TRUE(is(at(85, 2), 0, 0, 1)) << "the background";
    EXPECT_FALSE(is(at(85, 12), 0, 0, 1)) << "only the normal height";
    const t_jrgba grown = at(55, 15);
    EXPECT_TRUE(is(grown, 0.2, 0.2, 1)) << grown.red << " " << grown.green << " " << grown.blue;
    // The surface returned by pvprobe_paint is the test's to destroy.
    jgraphics_surface_destroy(s);
}

} // namespace
