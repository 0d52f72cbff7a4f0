// The patcher holder ("jpatcherholder") on a virtual X server: a patcher
// view shown in an always-on-top window whose click screen asks a handler
// object what clicks, double clicks, hovers and keys on its boxes do.
// The handler and the target here log what they are told and answer what
// each test sets.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/classhelp.h"
#include "kivo/jdesktop_juce.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/pv_fixture.h"
#include "patcherwindow/patcherholder.h"
#include "xtest_input.h"

namespace {

using kivo::classhelp::as_method;
using kivo::test::pv::free_patchers;
using kivo::test::pv::patcher_json;

// Shorthand for gensym, used for every selector and class name below; probe_answer tells selectors
// apart by comparing the symbol it is sent with S(...) by pointer.
t_symbol *S(const char *s) { return gensym(s); }

// ---- a handler and a target that log and answer

struct Heard {
    // The selector prefixed with the probe's name, e.g. "handler:clickaction", so one log can tell
    // the handler's calls from the target's.
    std::string message;
    // A copy of the call's atoms, taken so tests can read the arguments after the call has
    // returned.
    std::vector<t_atom> args;
};

// State shared by both probes and the tests; SetUp resets all of it with s_script = {} before any
// probe exists, so nothing leaks from one test into the next.
struct Script {
    // Both probes append to this one vector, which keeps the order across objects, e.g. keyaction,
    // then invisaction, then target:showtarget.
    std::vector<Heard> heard;           // handler and target, in order
    // Keyed by bare selector name; a match is copied into the caller's return atom, and a selector
    // with no entry leaves that atom as the caller set it.
    std::map<std::string, t_atom> answers;
    // Written through the pointer carried in holderoptions' first atom; the bit values the tests
    // use are 1 (resize corner) and 4 (aspect constrainer).
    long options = 0;
    // Only a list of exactly four values is written (min width, min height, max width, max height,
    // going by ResizeOptionsAndLimits); any other size also leaves the limits alone.
    std::vector<double> limits;         // empty: "resizelimits" left alone
    // Called last in probe_answer with the selector name; a test can free the patchers from inside
    // a call with it, and TearDown clears it before freeing anything.
    std::function<void(const std::string &)> during; // run inside an answer
};
// A global, because the probe method is a plain callback with no closure and can reach test state
// no other way.
Script s_script;

// ob must stay the first member: new_probe returns &p->ob as the object, and probe_answer receives
// that same pointer as a t_probe.
struct t_probe {
    t_object ob;
    // Points at a string literal set by new_probe ("handler" or "target"); it is never freed.
    const char *who;
};
// Null until make_probe_class runs; it is kept for the whole process so the class is registered
// once, not once per test.
t_class *s_probeclass = nullptr;

// Leaves who unset; new_probe fills it in right after object_new returns.
void *probe_new(t_symbol *, long, t_atom *) { return object_alloc(s_probeclass); }
// Nothing to release, since who points at a literal.
void probe_free(t_probe *) {}

// One method serves every registered selector: it logs the call, fills in whatever the script has
// for it, runs the during hook and always reports no error.
t_kivo_err probe_answer(t_probe *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    Heard h{std::string(x->who) + ":" + s->name, std::vector<t_atom>(av, av + ac)};
    s_script.heard.push_back(h);
    // The holder passes a pointer to a long inside the first atom and reads its options back
    // through it; with no atom, nothing is written.
    if (s == S("holderoptions") && ac >= 1) *static_cast<long *>(atom_getobj(av)) = s_script.options;
    // The first atom points at four doubles; they are written only when the script holds exactly
    // four values, so an empty list keeps whatever the holder put there.
    if (s == S("resizelimits") && ac >= 1 && s_script.limits.size() == 4)
        for (int i = 0; i < 4; ++i) static_cast<double *>(atom_getobj(av))[i] = s_script.limits[i];
    // rv can be null, as for calls that expect no answer; then nothing is written even when an
    // answer is scripted.
    if (auto it = s_script.answers.find(s->name); it != s_script.answers.end() && rv) *rv = it->second;
    // Runs after the log entry and answer are in place, so a hook that frees the patchers still
    // leaves a complete record of the call.
    if (s_script.during) s_script.during(s->name);
    return KIVO_ERR_NONE;
}

// Safe to call from every SetUp: the first call registers the class, and later calls return at
// once.
void make_probe_class() {
    if (s_probeclass) return;
    t_class *c = class_new("phtestprobe", as_method(probe_new), as_method(probe_free), sizeof(t_probe), nullptr,
                           AT_GIMME, 0);
    // Each of these twelve selectors goes to probe_answer with AT_GIMMEBACK, so the holder
    // receives a return atom the script can fill in.
    for (const char *m : {"clickaction", "doubleclickaction", "trackaction", "keyaction", "caption", "specialcount",
                          "specialclick", "resizeaction", "invisaction", "holderoptions", "resizelimits",
                          "showtarget"})
        class_addmethod(c, as_method(probe_answer), m, AT_GIMMEBACK, 0);
    // Registered in the "nobox" namespace, which is where new_probe looks the class up by name.
    class_register(S("nobox"), c);
    s_probeclass = c;
}

// Helpers that build a t_atom by value, so the test tables can list atoms inline in their
// initialisers.
t_atom long_atom(long v) {
    t_atom a;
    atom_setlong(&a, v);
    return a;
}
t_atom sym_atom(const char *s) {
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}
t_atom obj_atom(void *o) {
    t_atom a;
    atom_setobj(&a, o);
    return a;
}

// A synthesised event at p in c's own pixels, with no modifiers and clicks as given, passed
// straight to mouseMove, mouseDown and so on without going through the window system.
juce::MouseEvent event_at(juce::Component *c, juce::Point<int> p, int clicks = 1) {
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), juce::ModifierKeys(),
                            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, c, c, now, p.toFloat(), now, clicks, false);
}

// Each test gets a fresh handler and target probe; patchers loaded through load() go into
// patchers, and TearDown frees them before the probes.
class HolderTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        // When the base fixture has skipped the test (no display), no class is registered and no
        // probe is made, so handler and target stay null for TearDown.
        if (IsSkipped()) return;
        jpatcherholder_initclass();
        make_probe_class();
        s_script = {};
        handler = new_probe("handler");
        target = new_probe("target");
    }
    // The hook is cleared first, so freeing the patchers below cannot run a test's callback; the
    // null checks cover a skipped SetUp and probes a test has already freed.
    void TearDown() override {
        s_script.during = nullptr;
        free_patchers(patchers);
        if (handler) object_free(handler);
        if (target) object_free(target);
        pump(1);
        PatcherViewTest::TearDown();
    }

    // Created by class name, then labelled; the returned pointer is the object header, which is
    // what the holder is given.
    t_object *new_probe(const char *who) {
        auto *p = static_cast<t_probe *>(object_new(S("nobox"), S("phtestprobe")));
        p->who = who;
        return &p->ob;
    }

    // A holder over a patcher with two boxes, its window's content at
    // (300, 200), 240 x 160.
    t_object *make_holder() {
        // Two boxes 60 pixels apart vertically, leaving the canvas empty below y 102; the
        // background colour is checked against the holder's in CreationNeedsViewTargetAndHandler.
        std::string json = patcher_json({{"obj-1", "route one", 20, 20, 60, 22}, {"obj-2", "route two", 20, 80, 60, 22}},
                                        {}, ",\"bgcolor\":[0.2,0.3,0.4,1.0]");
        const std::string rect = "[100.0,100.0,640.0,480.0]";
        // The window rectangle patcher_json writes is replaced with one at (300, 200), 240 x 160,
        // which getrect is expected to return as is.
        json.replace(json.find(rect), rect.size(), "[300.0,200.0,240.0,160.0]");
        patcher = load(json);
        if (!patcher) return nullptr;
        // The view's own constructor is given the holder class name, the target and the handler,
        // and builds the holder; the getholder call below fetches it.
        t_atom av[4] = {obj_atom(patcher), sym_atom("jpatcherholder"), obj_atom(target), obj_atom(handler)};
        view = static_cast<t_object *>(object_new_typed(S("nobox"), S("patcherview"), 4, av));
        settle(view);
        t_object *h = nullptr;
        if (view) object_method(view, S("getholder"), &h);
        return h;
    }

    // The holder shown through the view's vis, after settling; null if loading or making the view
    // failed.
    JPatcherHolderComponent *shown() {
        t_object *h = make_holder();
        if (!h) return nullptr;
        object_method(view, S("vis"));
        settle(view);
        return jpatcherholder_component(h);
    }

    // Null when there is no holder component or it has no click screen, so callers can test for a
    // box before using it.
    juce::Component *box_component(const char *id) {
        JPatcherHolderComponent *c = jpatcherholder_component(holder_of_view());
        return c && c->getClickScreen() ? c->getClickScreen()->getBoxComponentFor(box(patcher, id)) : nullptr;
    }
    t_object *holder_of_view() {
        t_object *h = nullptr;
        if (view) object_method(view, S("getholder"), &h);
        return h;
    }
    juce::Component *kivo_view_canvas() {
        juce::Component *c = nullptr;
        object_method(view, S("patchercomponent"), &c);
        return c;
    }
    // The centre of a box in the click screen's pixels.
    juce::Point<int> centre_of(PatcherClickScreen *screen, const char *id) {
        juce::Component *b = box_component(id);
        return screen->getLocalPoint(b, b->getLocalBounds().getCentre());
    }

    // Moves the real pointer to a point of the screen until the screen has
    // seen it there: the window may be mapped only after the first move.
    bool pointer_to(Display *dpy, PatcherClickScreen *screen, juce::Point<int> local) {
        // The target in screen coordinates, worked out once and fed to the X test extension.
        const auto p = screen->localPointToGlobal(local);
        return pump_until(
            [&] {
                // Leaves the loop at once if the screen already saw the pointer at this point from
                // an earlier try.
                if (screen->lastMousePosition == local) return true;
                // A one-pixel step aside before the real move ensures the server sends a motion
                // event even when the pointer already sits at p.
                kivo::test::xtest_move(dpy, p.x - 1, p.y);
                pump(10);
                kivo::test::xtest_move(dpy, p.x, p.y);
                pump(20);
                // Gives up after 3000 ms; the caller asserts on the result.
                return screen->lastMousePosition == local;
            },
            3000);
    }

    // Only the message names, in call order, for comparison with whole expected sequences.
    std::vector<std::string> heard() const {
        std::vector<std::string> out;
        for (const auto &h : s_script.heard) out.push_back(h.message);
        return out;
    }
    // True if m appears anywhere in the log, for checks that ignore order and other calls.
    bool heard(const std::string &m) const {
        for (const auto &h : s_script.heard)
            if (h.message == m) return true;
        return false;
    }

    t_object *handler = nullptr, *target = nullptr, *patcher = nullptr, *view = nullptr;
};

// Creating a jpatcherholder directly needs three object atoms; every malformed list here must make
// nothing rather than a half-made holder.
TEST_F(HolderTest, CreationNeedsViewTargetAndHandler) {
    // These are probes, well typed but not a view, so the cases below vary only the shape of the
    // list; none of them passes a real view.
    t_atom good[3] = {obj_atom(handler), obj_atom(target), obj_atom(handler)};
    struct Case {
        const char *what;
        long ac;
        t_atom av[3];
    } cases[] = {
        {"nothing", 0, {}},
        {"two objects", 2, {good[0], good[1]}},
        {"a null handler", 3, {good[0], good[1], obj_atom(nullptr)}},
        {"a number for a view", 3, {long_atom(4), good[1], good[2]}},
        {"a symbol for a target", 3, {good[0], sym_atom("x"), good[2]}},
    };
    for (auto &c : cases)
        EXPECT_EQ(object_new_typed(S("nobox"), S("jpatcherholder"), c.ac, c.av), nullptr) << c.what;

    // A holder built the usual way, through the patcherview constructor with the holder class
    // name.
    t_object *h = make_holder();
    ASSERT_NE(h, nullptr);
    JPatcherHolderComponent *c = jpatcherholder_component(h);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getName(), "PatcherHolder");
    EXPECT_TRUE(c->isAlwaysOnTop());
    // Put on the desktop while still hidden, so showing it later only has to make it visible.
    EXPECT_TRUE(c->isOnDesktop()) << "made hidden, already on the desktop";
    EXPECT_FALSE(c->isVisible());
    EXPECT_EQ(c->getContentComponent(), kivo_view_canvas());
    const int flags = c->getDesktopWindowStyleFlags();
    EXPECT_EQ(flags & juce::ComponentPeer::windowAppearsOnTaskbar, 0);
    EXPECT_EQ(flags & juce::ComponentPeer::windowHasDropShadow, 0);

    // The view's rectangle is the content's, inside the 1-px border.
    t_rect r{};
    // getrect reports the content rectangle as given, while the window is 1 pixel larger on each
    // side: 300 - 1 = 299, 240 + 2 = 242.
    object_method(h, S("getrect"), &r);
    EXPECT_EQ(r.x, 300);
    EXPECT_EQ(r.y, 200);
    EXPECT_EQ(r.width, 240);
    EXPECT_EQ(r.height, 160);
    EXPECT_EQ(c->getBounds(), juce::Rectangle<int>(299, 199, 242, 162));
    // Worked example: x 400.4 rounds to 400, minus the border gives 399; y 250.6 rounds to 251,
    // giving 250; 120 x 90 plus the border gives 122 x 92.
    t_rect moved{400.4, 250.6, 120, 90};
    object_method(h, S("setrect"), &moved);
    EXPECT_EQ(c->getBounds(), juce::Rectangle<int>(399, 250, 122, 92)) << "each rounded";
    // Null rectangles for setrect and getrect must be ignored without a crash.
    object_method(h, S("setrect"), nullptr);
    object_method(h, S("getrect"), nullptr);
    // A NaN position and a width of 1e300 are refused as a whole, so the bounds from the valid
    // setrect above stand.
    t_rect bad{NAN, 0, 1e300, 10};
    object_method(h, S("setrect"), &bad);
    EXPECT_EQ(c->getBounds(), juce::Rectangle<int>(399, 250, 122, 92)) << "not a rectangle: nothing changes";

    // The click screen covers the canvas, on top of it.
    PatcherClickScreen *screen = c->getClickScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->getParentComponent(), kivo_view_canvas());
    EXPECT_EQ(screen->getBounds(), kivo_view_canvas()->getLocalBounds());

    juce::Component *focus = nullptr;
    object_method(h, S("getdefaultfocuscomponent"), &focus);
    EXPECT_EQ(focus, c);
    // The method's result comes back as a pointer-sized value; 1 means the holder paints its own
    // background.
    EXPECT_EQ(reinterpret_cast<long>(object_method(h, S("paintsbackground"))), 1);
    EXPECT_EQ(c->getBackgroundColor(), juce::Colour::fromFloatRGBA(0.2f, 0.3f, 0.4f, 1.0f)) << "the patcher's";
    // The window itself paints a rounded rectangle in it, behind the canvas.
    const juce::Image img = c->createComponentSnapshot(c->getLocalBounds(), false);
    EXPECT_EQ(img.getPixelAt(c->getWidth() / 2, c->getHeight() / 2), c->getBackgroundColor());
    // Whether corners can be transparent depends on the display: an opaque window is filled to its
    // corners, otherwise the corner pixel at (1, 1) is left clear.
    if (c->isOpaque()) // no see-through windows on this display: square corners
        EXPECT_EQ(img.getPixelAt(1, 1), c->getBackgroundColor());
    else
        EXPECT_EQ(img.getPixelAt(1, 1).getAlpha(), 0) << "a rounded corner";
    // Both are asked while the holder is made, before it is shown.
    EXPECT_TRUE(heard("handler:holderoptions"));
    EXPECT_TRUE(heard("handler:resizelimits"));
}

TEST_F(HolderTest, VisShowsModallyAndInvisTakesItAway) {
    JPatcherHolderComponent *c = shown();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isVisible());
    EXPECT_TRUE(c->isOnDesktop());
    // Shown modally, which is what routes clicks outside it to inputAttemptWhenModal.
    EXPECT_TRUE(c->isCurrentlyModal(false));
    EXPECT_EQ(object_attr_getlong(view, S("visible")), 1);

    object_method(view, S("invis"));
    settle(view);
    EXPECT_FALSE(c->isVisible());
    EXPECT_FALSE(c->isOnDesktop());
    EXPECT_FALSE(c->isCurrentlyModal(false)) << "a hidden modal window would block every other one";
    EXPECT_EQ(object_attr_getlong(view, S("visible")), 0);

    // Shown again, with nothing left of the last tracking.
    c->getClickScreen()->trackingBox = box(patcher, "obj-1");
    object_method(view, S("vis"));
    settle(view);
    EXPECT_TRUE(c->isVisible());
    EXPECT_EQ(c->getClickScreen()->trackingBox, nullptr);
}

TEST_F(HolderTest, ResizeOptionsAndLimits) {
    // A default-constructed constrainer gives the limits expected when a case leaves a value at
    // -1.
    const juce::ComponentBoundsConstrainer d;
    struct Case {
        const char *what;
        long options;
        std::vector<double> limits;
        bool corner;
        int minW, minH, maxW, maxH; // -1: the window's own limits
    } cases[] = {
        {"nothing asked", 0, {}, false, -1, -1, -1, -1},
        {"-1 keeps the window's limits", 0, {-1, 5, 6, 7}, false, -1, -1, -1, -1},
        {"limits on the window", 0, {100.4, 80.6, 400, 300}, false, 100, 81, 400, 300},
        {"resizable with a corner", 1, {}, true, -1, -1, -1, -1},
        {"limits on the aspect constrainer", 5, {50, 40, 500, 400}, true, 50, 40, 500, 400},
        {"the aspect constrainer alone", 4, {}, false, -1, -1, -1, -1},
        {"not numbers: kept", 0, {NAN, 1, 2, 3}, false, -1, -1, -1, -1},
        {"max below min: raised to it", 0, {200, 100, 10, 10}, false, 200, 100, 200, 100},
    };
    // Options and limits are set before make_holder, since the holder asks for them only while it
    // is being made.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        s_script.options = k.options;
        s_script.limits = k.limits;
        // A fresh holder for each case; the frees at the end of the loop remove it with its view.
        JPatcherHolderComponent *c = jpatcherholder_component(make_holder());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getResizeCorner() != nullptr, k.corner);
        // An 18-pixel square whose right and bottom edges sit 6 pixels inside the 242 x 162 window
        // (218 + 18 + 6 = 242, 138 + 18 + 6 = 162).
        if (k.corner) EXPECT_EQ(c->getResizeCorner()->getBounds(), juce::Rectangle<int>(218, 138, 18, 18));
        EXPECT_EQ(c->getHolderConstrainer() != nullptr, (k.options & 4) != 0);
        // The window's own limits: none set (no constrainer), or those a
        // fresh constrainer has.
        const auto *con = c->getConstrainer();
        // With no limits and no aspect bit, no constrainer is installed at all; the -1 and NaN
        // cases land here too.
        if (k.minW < 0 && !(k.options & 4)) {
            EXPECT_EQ(con, nullptr);
        } else {
            ASSERT_NE(con, nullptr);
            EXPECT_EQ(con->getMinimumWidth(), k.minW < 0 ? d.getMinimumWidth() : k.minW);
            EXPECT_EQ(con->getMinimumHeight(), k.minH < 0 ? d.getMinimumHeight() : k.minH);
            EXPECT_EQ(con->getMaximumWidth(), k.maxW < 0 ? d.getMaximumWidth() : k.maxW);
            EXPECT_EQ(con->getMaximumHeight(), k.maxH < 0 ? d.getMaximumHeight() : k.maxH);
        }
        // Worked example: content 199 x 99 plus the 1-pixel border on each side is a 201 x 101
        // window, so the aspect ratio becomes 201 / 101.
        if (k.options & 4) {
            t_rect r{300, 200, 199, 99};
            c->setrect(r);
            EXPECT_DOUBLE_EQ(c->getHolderConstrainer()->getFixedAspectRatio(), 201.0 / 101.0)
                << "the window's new width over its new height";
        }
        free_patchers(patchers); // and the view with its holder
        settle(nullptr);
    }
}

// The trackaction answer decides the hover: a symbol gives the box and that caption, a number
// gives the box and an empty caption, and __track__ tracks nothing but marks the box hovered so
// moves go to it.
TEST_F(HolderTest, HoverAsksTheHandlerAndOutlines) {
    JPatcherHolderComponent *c = shown();
    ASSERT_NE(c, nullptr);
    PatcherClickScreen *screen = c->getClickScreen();
    t_object *one = box(patcher, "obj-1");
    struct Case {
        const char *what;
        t_atom answer;
        t_object *tracked;
        const char *caption; // null: none
        bool hovered;
    } cases[] = {
        {"a symbol: its caption", sym_atom("first"), one, "first", false},
        {"a number: an empty caption", long_atom(5), one, "", false},
        {"__track__: moves go to the box", sym_atom("__track__"), nullptr, nullptr, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        s_script.answers["trackaction"] = k.answer;
        s_script.heard.clear();
        // (5, 150) lies below both boxes, which end at y 102, so the first move over obj-1 is a
        // change of position and asks the handler.
        screen->mouseMove(event_at(screen, {5, 150}));
        EXPECT_EQ(screen->trackingBox, nullptr) << "nothing under the mouse";
        screen->mouseMove(event_at(screen, centre_of(screen, "obj-1")));
        ASSERT_FALSE(s_script.heard.empty());
        const Heard &h = s_script.heard.front();
        EXPECT_EQ(h.message, "handler:trackaction");
        // trackaction receives the target, the view and the box under the pointer, in that order.
        ASSERT_EQ(h.args.size(), 3u);
        EXPECT_EQ(atom_getobj(&h.args[0]), target);
        EXPECT_EQ(atom_getobj(&h.args[1]), view);
        EXPECT_EQ(atom_getobj(&h.args[2]), one);
        EXPECT_EQ(screen->trackingBox, k.tracked);
        EXPECT_EQ(screen->trackCaption, k.caption ? S(k.caption) : nullptr);
        EXPECT_EQ(screen->hoveredBox.getComponent() == box_component("obj-1"), k.hovered);
        // The same position again asks nothing.
        const size_t n = s_script.heard.size();
        screen->mouseMove(event_at(screen, centre_of(screen, "obj-1")));
        EXPECT_EQ(s_script.heard.size(), n);
    }
    // The hover ends once the pointer moves to an empty spot.
    screen->mouseMove(event_at(screen, {5, 150}));
    EXPECT_EQ(screen->hoveredBox.getComponent(), nullptr) << "left for an empty spot";
}

// Choosing a box by key must survive the hand resting on the mouse.
TEST_F(HolderTest, KeyChosenBoxStaysOutlinedWhenTheMouseMovesWithin100ms) {
    JPatcherHolderComponent *c = shown();
    ASSERT_NE(c, nullptr);
    PatcherClickScreen *screen = c->getClickScreen();
    t_object *one = box(patcher, "obj-1"), *two = box(patcher, "obj-2");
    // The hover caption "hover" differs from the key's "by key", so the last check shows which
    // path set the caption.
    s_script.answers["trackaction"] = sym_atom("hover");
    s_script.answers["keyaction"] = obj_atom(two);
    s_script.answers["caption"] = sym_atom("by key");
    s_script.heard.clear();
    EXPECT_TRUE(c->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(screen->trackingBox, two);
    EXPECT_EQ(screen->trackCaption, S("by key"));
    // A key asks keyaction first; a box answer then asks specialcount for its prototype button and
    // caption for its label.
    ASSERT_EQ(heard(), (std::vector<std::string>{"handler:keyaction", "handler:specialcount", "handler:caption"}));
    ASSERT_EQ(s_script.heard[0].args.size(), 4u);
    // The third argument is the box tracked before the key, null here; the fourth is the key
    // converted to a kivo key code.
    EXPECT_EQ(atom_getobj(&s_script.heard[0].args[2]), nullptr) << "no box was tracked yet";
    EXPECT_EQ(atom_getlong(&s_script.heard[0].args[3]), kivo_keycode_from_juce_keycode(juce::KeyPress::downKey));

    s_script.heard.clear();
    screen->mouseMove(event_at(screen, centre_of(screen, "obj-1")));
    EXPECT_EQ(screen->trackingBox, two) << "a move right after the key changes nothing";
    EXPECT_TRUE(s_script.heard.empty()) << "and asks nothing";

    // A wait longer than the 100 ms the test name gives; the one-pixel shift keeps the next move
    // from matching the last position, which would be skipped.
    pump(120);
    screen->mouseMove(event_at(screen, centre_of(screen, "obj-1").translated(1, 0)));
    EXPECT_EQ(screen->trackingBox, one) << "later moves track again";
    EXPECT_EQ(screen->trackCaption, S("hover"));
}

// A specialcount of 3 gives the tracked box a prototype button, so its removal on tab can be seen.
TEST_F(HolderTest, KeysCloseClearOrPassOn) {
    JPatcherHolderComponent *c = shown();
    ASSERT_NE(c, nullptr);
    PatcherClickScreen *screen = c->getClickScreen();
    t_object *one = box(patcher, "obj-1");
    s_script.answers["specialcount"] = long_atom(3);

    // Another integer: not handled; the outline stays, except for tab.
    screen->setTrackingBox(one);
    screen->trackCaption = S("x");
    // 0 is an integer other than 1, so keyPressed reports the key as not handled and the outline
    // stays.
    s_script.answers["keyaction"] = long_atom(0);
    EXPECT_FALSE(c->keyPressed(juce::KeyPress('a')));
    EXPECT_EQ(screen->trackingBox, one);
    EXPECT_NE(screen->prototypeButton, nullptr);
    EXPECT_FALSE(c->keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));
    EXPECT_EQ(screen->trackingBox, nullptr);
    EXPECT_EQ(screen->trackCaption, nullptr);
    EXPECT_EQ(screen->prototypeButton, nullptr) << "tab takes the prototype button away";

    // 1: the holder closes and the target is told.
    s_script.heard.clear();
    // An answer of 1 closes the holder: invisaction to the handler, then showtarget to the target.
    s_script.answers["keyaction"] = long_atom(1);
    EXPECT_TRUE(c->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    settle(view);
    EXPECT_EQ(heard(), (std::vector<std::string>{"handler:keyaction", "handler:invisaction", "target:showtarget"}));
    EXPECT_FALSE(c->isVisible());
    EXPECT_FALSE(c->isCurrentlyModal(false));
    EXPECT_EQ(object_attr_getlong(view, S("visible")), 0);
}

// After a single-click answer of 1 only invisaction follows; after a double click it also sends
// showtarget to the target.
TEST_F(HolderTest, ClicksAndDoubleClicksFollowTheAnswer) {
    struct Case {
        const char *what;
        bool dbl;
        t_atom answer;
        bool pressed, closed;
        std::vector<std::string> heard;
    } cases[] = {
        {"-1: the box takes the press", false, long_atom(-1), true, false, {"handler:clickaction"}},
        {"0: swallowed", false, long_atom(0), false, false, {"handler:clickaction"}},
        {"a symbol: swallowed", false, sym_atom("no"), false, false, {"handler:clickaction"}},
        {"1: closes, the view is told", false, long_atom(1), false, true,
         {"handler:clickaction", "handler:invisaction"}},
        {"double -1: the box takes it", true, long_atom(-1), true, false, {"handler:doubleclickaction"}},
        {"double 1: closes, the target is told", true, long_atom(1), false, true,
         {"handler:doubleclickaction", "handler:invisaction", "target:showtarget"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case needs a fresh, shown holder, since an answer of 1 closes it; the frees at the
        // end of the loop remove it.
        JPatcherHolderComponent *c = shown();
        ASSERT_NE(c, nullptr);
        PatcherClickScreen *screen = c->getClickScreen();
        s_script.answers[k.dbl ? "doubleclickaction" : "clickaction"] = k.answer;
        s_script.heard.clear();
        const auto e = event_at(screen, centre_of(screen, "obj-1"), k.dbl ? 2 : 1);
        if (k.dbl) screen->mouseDoubleClick(e);
        else screen->mouseDown(e);
        settle(view);
        EXPECT_EQ(heard(), k.heard);
        EXPECT_EQ(screen->pressedBox.getComponent() == box_component("obj-1"), k.pressed);
        EXPECT_EQ(c->isVisible(), !k.closed);
        EXPECT_EQ(object_attr_getlong(view, S("visible")), k.closed ? 0 : 1);
        // Whatever the answer was, the release must leave no box pressed.
        screen->mouseUp(e);
        EXPECT_EQ(screen->pressedBox.getComponent(), nullptr) << "the release ends the press";
        free_patchers(patchers);
        settle(nullptr);
        s_script.answers.clear();
    }
}

// The pointer's own drag through the X server: a press on an empty spot
// moves the whole window with the pointer and asks the handler nothing.
TEST_F(HolderTest, PressOnAnEmptySpotDragsTheWindow) {
    // Without the X test extension no real pointer can be moved, so the test is skipped instead of
    // failing.
    Display *dpy = kivo::test::xtest_open();
    if (!dpy) GTEST_SKIP() << "no X test extension";
    JPatcherHolderComponent *c = shown();
    ASSERT_NE(c, nullptr);
    PatcherClickScreen *screen = c->getClickScreen();
    s_script.answers["trackaction"] = sym_atom("hi");
    s_script.heard.clear();
    const auto before = c->getPosition();
    // The press point (200, 140) lies below both boxes, so it is an empty spot.
    const auto p = screen->localPointToGlobal(juce::Point<int>(200, 140));
    // Pressed only once the screen has seen the pointer arrive.
    ASSERT_TRUE(pointer_to(dpy, screen, {200, 140}));
    kivo::test::xtest_button(dpy, true);
    EXPECT_TRUE(pump_until([&] { return screen->draggingWindow; }, 2000))
        << "visible " << c->isVisible() << " heard " << ::testing::PrintToString(heard());
    // Three moves of (+10, -7) each, 30 ms apart, add up to the (30, -21) the window must have
    // moved.
    for (int i = 1; i <= 3; ++i) {
        kivo::test::xtest_move(dpy, p.x + 10 * i, p.y - 7 * i);
        pump(30);
    }
    kivo::test::xtest_button(dpy, false);
    // The release reaches the application before the window goes, or the
    // next test's moves would be taken for this drag's.
    EXPECT_TRUE(pump_until([] { return !juce::Desktop::getInstance().getMainMouseSource().isDragging(); }, 2000));
    EXPECT_EQ(c->getPosition(), before + juce::Point<int>(30, -21));
    // trackaction has an answer ready, yet the drag must ask the handler nothing at all.
    EXPECT_TRUE(heard().empty());
    XCloseDisplay(dpy);
}

TEST_F(HolderTest, PrototypeButtonSitsOnTheTopEdgeAndReportsItsClick) {
    JPatcherHolderComponent *c = shown();
    ASSERT_NE(c, nullptr);
    PatcherClickScreen *screen = c->getClickScreen();
    t_object *one = box(patcher, "obj-1");
    // A count of 12 becomes the button's label; specialclick answers 1 when the button is clicked.
    s_script.answers["specialcount"] = long_atom(12);
    s_script.answers["specialclick"] = long_atom(1);
    screen->setTrackingBox(one);
    PrototypeButtonComponent *b = screen->prototypeButton.get();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getParentComponent(), screen);
    const juce::Font f("Arial", 14.0f, juce::Font::bold);
    // The button's size, derived from its label: the bold 14-point width of "12" plus 14, and the
    // font height plus 6.
    const int w = f.getStringWidth("12") + 14, h = juce::roundToInt(f.getHeight()) + 6;
    // Centred on the middle of the box's top edge (20, 20, 60, 22).
    EXPECT_NEAR(b->getX(), 50 - w / 2.0, 1.0);
    EXPECT_NEAR(b->getY(), 20 - h / 2.0, 1.0);
    EXPECT_EQ(b->getWidth(), w);
    EXPECT_EQ(b->getHeight(), h);

    // It follows its box.
    object_attr_setvalueof(one, S("patching_rect"), 4,
                           std::vector<t_atom>{long_atom(60), long_atom(30), long_atom(60), long_atom(22)}.data());
    settle(view);
    ASSERT_EQ(screen->prototypeButton.get(), b);
    EXPECT_NEAR(b->getY(), 30 - h / 2.0, 1.0);

    s_script.heard.clear();
    // A full press and release on the button reports specialclick with the tracked box as its
    // third argument, then clears both the button and the tracking.
    b->mouseDown(event_at(b, {3, 3}));
    b->mouseUp(event_at(b, {3, 3}));
    EXPECT_EQ(screen->prototypeButton, nullptr);
    EXPECT_EQ(screen->trackingBox, nullptr);
    ASSERT_EQ(heard(), std::vector<std::string>{"handler:specialclick"});
    EXPECT_EQ(atom_getobj(&s_script.heard[0].args[2]), one);

    // The count is asked again on each setTrackingBox, so 0 now leaves the box without a button.
    s_script.answers["specialcount"] = long_atom(0);
    screen->setTrackingBox(one);
    EXPECT_EQ(screen->prototypeButton, nullptr) << "a count of 0 shows none";
}

TEST_F(HolderTest, OutlineAndCaptionArePainted) {
    JPatcherHolderComponent *c = shown();
    ASSERT_NE(c, nullptr);
    PatcherClickScreen *screen = c->getClickScreen();
    screen->setTrackingBox(box(patcher, "obj-1"));
    screen->trackCaption = S("Pick me");
    // Worked numbers: the box at (20, 20) grown by 4 starts at (16, 16); its height comes from the
    // view, as the text may change it.
    const auto r = screen->getTrackingOutline();
    t_rect b{};
    jbox_get_rect_for_view(box(patcher, "obj-1"), view, &b); // its height follows its text
    EXPECT_EQ(r, juce::Rectangle<double>(b.x - 4, b.y - 4, b.width + 8, b.height + 8).toNearestInt())
        << "the box grown by 4 on every side";
    EXPECT_EQ(r.getPosition(), juce::Point<int>(16, 16));
    juce::Image img = screen->createComponentSnapshot(screen->getLocalBounds(), false);
    auto px = [&](int x, int y) { return img.getPixelAt(x, y); };
    // The white line on the left edge, the black pill under the box, and
    // nothing painted inside the outline.
    EXPECT_GT(px(r.getX(), r.getCentreY()).getBrightness(), 0.9f);
    EXPECT_GT(px(r.getX(), r.getCentreY()).getFloatAlpha(), 0.5f);
    EXPECT_LT(px(r.getCentreX(), r.getCentreY()).getFloatAlpha(), 0.1f);
    const juce::Font f("Arial", 14.0f, juce::Font::bold);
    const float w = f.getStringWidthFloat("Pick me");
    // The pill's left edge is found from the bold caption width; the sample sits 2 pixels inside
    // it and 4 below the outline.
    const int pillLeft = juce::roundToInt(r.getCentreX() - w / 2 - 3);
    const auto pill = px(pillLeft + 2, r.getBottom() + 4);
    EXPECT_LT(pill.getBrightness(), 0.1f);
    EXPECT_NEAR(pill.getFloatAlpha(), 0.75f, 0.05f);
    EXPECT_EQ(px(pillLeft - 3, r.getBottom() + 4).getAlpha(), 0) << "the pill is w + 10 wide, centred";

    // An object that is not a box of this canvas is tracked but not drawn.
    screen->setTrackingBox(target);
    EXPECT_TRUE(screen->getTrackingOutline().isEmpty());
    img = screen->createComponentSnapshot(screen->getLocalBounds(), false);
    EXPECT_EQ(img.getPixelAt(r.getX(), r.getCentreY()).getAlpha(), 0);
}

// Two ways to close: a click outside the modal window, which only tells the target, and a loss of
// focus, which also sends invisaction to the handler.
TEST_F(HolderTest, ClickElsewhereAndFocusLossClose) {
    JPatcherHolderComponent *c = shown();
    ASSERT_NE(c, nullptr);
    s_script.heard.clear();
    c->inputAttemptWhenModal();
    settle(view);
    EXPECT_FALSE(c->isVisible());
    EXPECT_FALSE(c->isOnDesktop());
    EXPECT_EQ(heard(), std::vector<std::string>{"target:showtarget"}) << "no invisaction on this path";

    object_method(view, S("vis"));
    settle(view);
    ASSERT_TRUE(c->isVisible());
    // Focus must arrive before another window takes it, or the loss this test relies on would
    // never happen.
    ASSERT_TRUE(pump_until([&] { return c->hasKeyboardFocus(true); }, 1000));
    s_script.heard.clear();
    // A desktop window of its own that takes the focus away from the holder.
    juce::Component other;
    other.setWantsKeyboardFocus(true);
    other.setBounds(10, 10, 50, 50);
    other.addToDesktop(0);
    other.setVisible(true);
    other.grabKeyboardFocus();
    settle(view);
    EXPECT_FALSE(c->isVisible());
    EXPECT_EQ(heard(), (std::vector<std::string>{"handler:invisaction", "target:showtarget"}));
    EXPECT_EQ(object_attr_getlong(view, S("visible")), 0);
}

TEST_F(HolderTest, CanvasResizeIsReported) {
    JPatcherHolderComponent *c = shown();
    ASSERT_NE(c, nullptr);
    s_script.heard.clear();
    // Content 320 x 180: resizeaction must report the canvas size, not the 322 x 182 window.
    t_rect r{300, 200, 320, 180};
    c->setrect(r);
    settle(view);
    EXPECT_EQ(c->getClickScreen()->getBounds(), kivo_view_canvas()->getLocalBounds());
    ASSERT_FALSE(s_script.heard.empty());
    const Heard &h = s_script.heard.back();
    EXPECT_EQ(h.message, "handler:resizeaction");
    ASSERT_EQ(h.args.size(), 2u);
    EXPECT_EQ(atom_getfloat(&h.args[0]), 320);
    EXPECT_EQ(atom_getfloat(&h.args[1]), 180);
}

// Nothing the handler, the target or the view's owner frees leaves the
// holder pointing at it.
TEST_F(HolderTest, FreedInAnyOrder) {
    {
        SCOPED_TRACE("the view freed while the holder shows");
        JPatcherHolderComponent *c = shown();
        ASSERT_NE(c, nullptr);
        // Freeing the view under a shown holder must also end the modal state, or every later
        // window would be blocked.
        object_free(view);
        settle(nullptr);
        EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        free_patchers(patchers);
    }
    {
        SCOPED_TRACE("a holder made by hand loses its window with the view");
        // The three-atom form (view, target, handler), made directly instead of through the view's
        // constructor.
        patcher = load(patcher_json({{"obj-1", "print", 20, 20, 60, 22}}));
        view = make_view(patcher);
        t_atom av[3] = {obj_atom(view), obj_atom(target), obj_atom(handler)};
        auto *h = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcherholder"), 3, av));
        ASSERT_NE(h, nullptr);
        ASSERT_NE(jpatcherholder_component(h), nullptr);
        object_method(h, S("vis"));
        settle(nullptr);
        free_patchers(patchers); // the view goes with its patcher
        settle(nullptr);
        // The component goes with the view; the messages after this must do nothing rather than
        // reach a freed window.
        EXPECT_EQ(jpatcherholder_component(h), nullptr);
        object_method(h, S("vis"));
        object_method(h, S("invis"));
        t_rect r{};
        object_method(h, S("getrect"), &r);
        // Made directly by this test, so it is freed here too.
        object_free(h);
    }
    {
        SCOPED_TRACE("the handler and the target freed while it shows");
        JPatcherHolderComponent *c = shown();
        ASSERT_NE(c, nullptr);
        PatcherClickScreen *screen = c->getClickScreen();
        // Nulled so TearDown does not free them a second time.
        object_free(handler);
        handler = nullptr;
        object_free(target);
        target = nullptr;
        screen->mouseMove(event_at(screen, centre_of(screen, "obj-1")));
        EXPECT_EQ(screen->trackingBox, box(patcher, "obj-1")) << "no handler: the answer 0, an empty caption";
        EXPECT_EQ(screen->trackCaption, S(""));
        EXPECT_FALSE(c->keyPressed(juce::KeyPress('a')));
        screen->mouseDown(event_at(screen, centre_of(screen, "obj-1")));
        c->inputAttemptWhenModal();
        EXPECT_FALSE(c->isVisible());
        free_patchers(patchers);
    }
}

// For each message, the handler frees the patchers, and with them the view and holder, from inside
// its own answer; the screen must be gone afterwards and the caller must return without a crash.
TEST_F(HolderTest, HandlerThatFreesTheViewFromItsAnswer) {
    for (const char *message : {"clickaction", "keyaction", "trackaction", "doubleclickaction"}) {
        SCOPED_TRACE(message);
        JPatcherHolderComponent *c = shown();
        ASSERT_NE(c, nullptr);
        PatcherClickScreen *screen = c->getClickScreen();
        const auto at = centre_of(screen, "obj-1");
        // -1 would let the box take the event once the answer returns, so nothing may touch the
        // box after the free.
        s_script.answers[message] = long_atom(-1);
        s_script.during = [this, message](const std::string &m) {
            if (m == message) {
                // The hook removes itself first, so freeing the patchers cannot trigger it again.
                s_script.during = nullptr;
                free_patchers(patchers);
            }
        };
        // A SafePointer turns null when the screen is deleted, which shows the free really
        // happened during the call.
        juce::Component::SafePointer<PatcherClickScreen> alive(screen);
        if (std::string(message) == "keyaction") screen->keyPressed(juce::KeyPress('a'));
        else if (std::string(message) == "trackaction") screen->mouseMove(event_at(screen, at));
        else if (std::string(message) == "doubleclickaction") screen->mouseDoubleClick(event_at(screen, at, 2));
        else screen->mouseDown(event_at(screen, at));
        EXPECT_EQ(alive.getComponent(), nullptr);
        settle(nullptr);
        s_script.answers.clear();
    }
}

// A user's click through the X server: the pointer over a box, a press
// that the handler answers 1 closes the holder.
TEST_F(HolderTest, RealClickOnABoxCloses) {
    Display *dpy = kivo::test::xtest_open();
    if (!dpy) GTEST_SKIP() << "no X test extension";
    JPatcherHolderComponent *c = shown();
    ASSERT_NE(c, nullptr);
    // A hover answer is set so that tracking the box can be waited on before the click.
    s_script.answers["trackaction"] = sym_atom("hi");
    s_script.answers["clickaction"] = long_atom(1);
    PatcherClickScreen *screen = c->getClickScreen();
    ASSERT_TRUE(pointer_to(dpy, screen, centre_of(screen, "obj-1")));
    // The click is sent only once the real pointer's moves have made obj-1 the tracked box, so the
    // press lands on a box the holder knows.
    EXPECT_TRUE(pump_until([&] { return c->getClickScreen()->trackingBox == box(patcher, "obj-1"); }, 2000))
        << "moves reached the screen at " << c->getClickScreen()->lastMousePosition.toString();
    kivo::test::xtest_click(dpy);
    EXPECT_TRUE(pump_until([&] { return !c->isVisible(); }, 2000)) << ::testing::PrintToString(heard());
    EXPECT_TRUE(heard("handler:invisaction"));
    XCloseDisplay(dpy);
}

} // namespace
