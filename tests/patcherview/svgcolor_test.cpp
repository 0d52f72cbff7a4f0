// The SVG colour button box: its remap lists and messages without a view,
// the colours its button paints in each state, how it places its drawing,
// the notifications its clients hear, and a real drag in a locked window.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/dictobj.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatcher.h"
#include "kivo/jwind.h"
#include "patcher/patcher_edit.h"
#include "patcherview/svgbuttoncomponent.h"
#include "pv_fixture.h"
#include "x11_pixels.h"
#include "xtest_input.h"

namespace svgcolor_test {

using kivo::test::as_method;
using kivo::test::pv::patcher_json;

// Each string the listener hears is appended here in arrival order; svglistener_new clears it, and
// tests clear it again just before the events they check.
std::vector<std::string> g_svgheard; // notifications and box-mouse messages, in order

// Holds only the object header, so class_new can size the instance; the class is registered under
// "nobox".
struct SvgListener {
    t_object ob;
};

// Drops "attr_modified" so that attribute changes made while a box is set up do not enter the
// recorded sequences; any other message name, such as "mousedown", is stored as it is.
t_kivo_err svglistener_notify(SvgListener *, t_symbol *, t_symbol *msg, void *, void *) {
    if (msg != gensym("attr_modified")) g_svgheard.push_back(msg->name);
    return 0;
}
// Records the message name with " box" or " null" after it, depending on whether a box pointer
// came with it; for example, an entry over a box is stored as "boxmouseenter box".
void svglistener_boxmouse(t_symbol *what, t_object *box) {
    g_svgheard.push_back(std::string(what->name) + (box ? " box" : " null"));
}
// These answer the box-listener messages that jpatcher_addboxlistener routes to the listener; both
// funnel into svglistener_boxmouse.
void svglistener_enter(SvgListener *, t_object *box, t_object *) { svglistener_boxmouse(gensym("boxmouseenter"), box); }
void svglistener_leave(SvgListener *, t_object *box, t_object *) { svglistener_boxmouse(gensym("boxmouseleave"), box); }

// Each call gives a fresh listener and empties g_svgheard, so every test starts with no record.
t_object *svglistener_new() {
    // The class is built and registered only on the first call; later calls reuse it.
    static t_class *k = [] {
        t_class *c = class_new("kvt_svglistener", nullptr, nullptr, sizeof(SvgListener), nullptr, 0);
        class_addmethod(c, as_method(svglistener_notify), "notify", AT_CANT, 0);
        class_addmethod(c, as_method(svglistener_enter), "boxmouseenter", AT_CANT, 0);
        class_addmethod(c, as_method(svglistener_leave), "boxmouseleave", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    g_svgheard.clear();
    return static_cast<t_object *>(object_alloc(k));
}

// Sends the numbers as a float list to the message named by `list`. The tests pass eight numbers:
// the "from" RGBA comes first, then the "to" RGBA. For example, {0,0,0,1, 1,0,0,1} maps opaque
// black to opaque red. An empty vector sends a message with no atoms.
void remap(t_object *b, const char *list, std::vector<double> values) {
    std::vector<t_atom> av(values.size());
    for (size_t i = 0; i < values.size(); ++i) atom_setfloat(&av[i], values[i]);
    object_method_typed(b, gensym(list), static_cast<long>(av.size()), av.data(), nullptr);
}

// A count of -1 shows that getremap never wrote one. Eight slots match the most entries a list
// keeps, as the next test checks.
struct List {
    long count = -1;
    t_jrgba from[8]{}, to[8]{};
};

// The list index travels as a pointer-sized integer. The box fills the count and copies that many
// "from" and "to" colours into the arrays.
List getremap(t_object *b, long index) {
    List l;
    object_method(b, gensym("getremap"), reinterpret_cast<void *>(index), &l.count, l.from, l.to);
    return l;
}

// A drawing of one red square filling its 100 x 100 view box, under a
// name of its own (the drawing cache keeps every name it has loaded).
std::string red_square_file() {
    // A counter and the process id make each path new. For example, the second call in process 42
    // gives /tmp/kvt_svgcolor_42_2.svg.
    static int n = 0;
    const std::string path = "/tmp/kvt_svgcolor_" + std::to_string(getpid()) + "_" + std::to_string(++n) + ".svg";
    std::ofstream(path) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\" "
                           "viewBox=\"0 0 100 100\"><rect x=\"0\" y=\"0\" width=\"100\" height=\"100\" "
                           "fill=\"#ff0000\"/></svg>";
    return path;
}

// Builds one svgcolor box at (10, 20) of size w by h. `extra` is spliced in as further JSON
// fields, so callers begin it with a comma.
std::string svg_box_json(double w, double h, const std::string &extra) {
    return patcher_json({{"obj-1", "", 10, 20, w, h, 1, 0, extra, "svgcolor"}});
}

// ---- the lists, without a view

class SvgColorBoxTest : public ::testing::Test {
protected:
    // Loads a 40 x 20 box with no extra settings. `owned` collects the loaded patchers so that
    // TearDown frees them.
    void SetUp() override {
        patcher = kivo::test::pv::load_patcher("svgcolor.kivopat", svg_box_json(40, 20, ""), owned);
        ASSERT_NE(patcher, nullptr);
        box = jpatcher_get_firstobject(patcher);
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(object_classname(box), gensym("svgcolor"));
    }
    void TearDown() override { kivo::test::pv::free_patchers(owned); }
    std::vector<t_object *> owned;
    t_object *patcher = nullptr, *box = nullptr;
};

// Indices 0..4 name the five lists. SVGREMAP_OFF, SVGREMAP_ON and SVGREMAP_MOUSEOVER are among
// them.
TEST_F(SvgColorBoxTest, AnEntryPerFromColourAtMostEightAndClearByName) {
    // The same "from" colour twice keeps one entry with the second "to".
    remap(box, "remap_off", {0, 0, 0, 1, 1, 0, 0, 1});
    // The "from" here is opaque black again, so it replaces the red "to" with green rather than
    // adding a second entry.
    remap(box, "remap_off", {0, 0, 0, 1, 0, 1, 0, 1});
    List off = getremap(box, SVGREMAP_OFF);
    ASSERT_EQ(off.count, 1);
    EXPECT_EQ(off.to[0].red, 0);
    EXPECT_EQ(off.to[0].green, 1);
    // A "from" differing only in alpha is another entry.
    remap(box, "remap_off", {0, 0, 0, 0.5, 1, 1, 1, 1});
    EXPECT_EQ(getremap(box, SVGREMAP_OFF).count, 2);

    // A ninth distinct entry is ignored; known colours still change.
    for (int i = 0; i < 9; ++i) remap(box, "remap_on", {i / 10.0, 0, 0, 1, 0, 0, 1, 1});
    List on = getremap(box, SVGREMAP_ON);
    ASSERT_EQ(on.count, 8);
    EXPECT_DOUBLE_EQ(on.from[7].red, 0.7);
    // A red of 0.3 was the fourth colour sent, so it sits at index 3; its "to" changes even though
    // the list is full.
    remap(box, "remap_on", {0.3, 0, 0, 1, 0.25, 0.25, 0.25, 1});
    EXPECT_DOUBLE_EQ(getremap(box, SVGREMAP_ON).to[3].red, 0.25);

    // Clearing one list leaves the others, and it takes eight again.
    object_method(box, gensym("clear"), gensym("remap_on"));
    EXPECT_EQ(getremap(box, SVGREMAP_ON).count, 0);
    EXPECT_EQ(getremap(box, SVGREMAP_OFF).count, 2);
    // Eight new greens fit because the cleared list counts from zero again.
    for (int i = 0; i < 8; ++i) remap(box, "remap_on", {0, i / 10.0, 0, 1, 0, 0, 1, 1});
    EXPECT_EQ(getremap(box, SVGREMAP_ON).count, 8);

    // An unknown name clears nothing; no name clears every list.
    object_method(box, gensym("clear"), gensym("remap_nothing"));
    EXPECT_EQ(getremap(box, SVGREMAP_ON).count, 8);
    remap(box, "remap_global", {1, 1, 1, 1, 0, 0, 0, 1});
    // With no argument at all, every list, global included, is emptied.
    object_method_typed(box, gensym("clear"), 0, nullptr, nullptr);
    for (long i = 0; i < 5; ++i) EXPECT_EQ(getremap(box, i).count, 0) << i;
    // A list index outside 0..4 answers no entries.
    EXPECT_EQ(getremap(box, 5).count, 0);
    EXPECT_EQ(getremap(box, -1).count, 0);
}

// Each bad message posts an error naming the message it came in, and stores nothing: seven
// numbers, no numbers, and a symbol in the fifth place.
TEST_F(SvgColorBoxTest, ShortOrNonNumericRemapsAreRefusedWithTheMessageName) {
    kivo::test::PostCapture posts;
    remap(box, "remap_on", {1, 0, 0, 1, 0, 1, 0}); // seven numbers
    remap(box, "remap_mousedown", {});
    t_atom av[8];
    for (int i = 0; i < 8; ++i) atom_setfloat(av + i, 0.5);
    atom_setsym(av + 4, gensym("red"));
    object_method_typed(box, gensym("remap_global"), 8, av, nullptr);
    std::vector<std::string> errors;
    // Keeps only the "requires" errors, so other posts made during the calls do not disturb the
    // comparison.
    for (const auto &e : posts.take())
        if (e.text.find("requires") != std::string::npos) errors.push_back(e.text);
    EXPECT_EQ(errors, (std::vector<std::string>{"remap_on requires 8 arguments",
                                                "remap_mousedown requires 8 arguments",
                                                "remap_global requires 8 arguments"}));
    for (long i = 0; i < 5; ++i) EXPECT_EQ(getremap(box, i).count, 0) << i;
    // More than eight numbers: the first eight count.
    remap(box, "remap_mouseover", {1, 0, 0, 1, 0, 1, 0, 1, 9, 9});
    // Extra numbers after the eighth are ignored, so exactly one entry is stored.
    EXPECT_EQ(getremap(box, SVGREMAP_MOUSEOVER).count, 1);
}

// Registering may rename the dictionary through `name`, so the box is told the name that came
// back.
TEST_F(SvgColorBoxTest, DictionaryIsHeldByNameAndAnUnknownNameKeepsIt) {
    t_dictionary *d = dictionary_new();
    t_symbol *name = gensym("kvt_svgcolor_dict");
    ASSERT_NE(dictobj_register(d, &name), nullptr);
    object_method(box, gensym("dictionary"), name);
    t_symbol *got = nullptr;
    object_method(box, gensym("getname"), &got);
    EXPECT_EQ(got, name);
    // Naming a dictionary also switches the box's drag role to "patcherdictionary".
    EXPECT_EQ(object_attr_getsym(box, gensym("dragrole")), gensym("patcherdictionary"));

    kivo::test::PostCapture posts;
    // An unknown name posts "no dictionary named ..." and leaves the held dictionary in place.
    object_method(box, gensym("dictionary"), gensym("kvt_svgcolor_nothere"));
    bool reported = false;
    for (const auto &e : posts.take()) reported |= e.text == "no dictionary named kvt_svgcolor_nothere";
    EXPECT_TRUE(reported);
    object_method(box, gensym("getname"), &got);
    EXPECT_EQ(got, name);
    // The box holds a reference: the dictionary outlives its own release.
    dictobj_release(d);
    EXPECT_NE(dictobj_findregistered_retain(name), nullptr);
    // Drops the reference that dictobj_findregistered_retain just added.
    dictobj_release(d);
}

// ---- in a view

class SvgColorViewTest : public kivo::test::pv::PatcherViewTest {
protected:
    // When the base fixture skips (for instance with no display), no listener is made, which is
    // why TearDown checks each pointer.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        listener = svglistener_new();
    }
    // The listener is detached from the box and removed as a box listener before it is freed; only
    // then does the base fixture free the patchers and views.
    void TearDown() override {
        if (listener && attachedTo) object_detach_byptr(listener, attachedTo);
        if (listener && patcher) jpatcher_removeboxlistener(patcher, listener);
        if (listener) object_free(listener);
        PatcherViewTest::TearDown();
    }
    // The button of a box in a view without a window; the listener hears
    // the box when `listen` is set (one box per test).
    SvgButtonComponent *shown(double w, double h, const std::string &extra, bool listen = true) {
        // Loads the patcher, takes its only box, opens a view on it, and asks the view for the
        // component that shows the box.
        t_object *p = load(svg_box_json(w, h, extra));
        if (!p) return nullptr;
        box = jpatcher_get_firstobject(p);
        view = make_view(p);
        juce::Component *c = nullptr;
        object_method(view, gensym("getcontainedcomponent"), box, &c);
        // Without listening, `patcher` and `attachedTo` stay unset, so TearDown detaches nothing.
        // This lets a test load several boxes in a loop.
        if (!listen) return dynamic_cast<SvgButtonComponent *>(c);
        patcher = p;
        attachedTo = box;
        // Attaching delivers the box's "notify" messages. Adding a box listener delivers
        // "boxmouseenter" and "boxmouseleave".
        object_attach_byptr_register(listener, box, gensym("nobox"));
        jpatcher_addboxlistener(patcher, listener);
        return dynamic_cast<SvgButtonComponent *>(c);
    }
    // Builds a mouse event at (x, y) on `c` with the left-button modifier when `down` is set. The
    // component serves as both event component and originator, so the position is already in its
    // own coordinates.
    static juce::MouseEvent event(juce::Component &c, float x, float y, bool down) {
        const juce::Time now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y},
                                juce::ModifierKeys(down ? juce::ModifierKeys::leftButtonModifier : 0), 1.0f, 0, 0, 0,
                                0, &c, &c, now, {x, y}, now, 1, false);
    }
    // The colour the button paints at (x, y), as 0xAARRGGBB.
    static juce::uint32 colour_at(SvgButtonComponent *c, int x, int y) {
        // A snapshot at scale 1 maps pixel coordinates straight to component coordinates. Pixels
        // the button does not paint stay transparent.
        const juce::Image img = c->createComponentSnapshot(c->getLocalBounds(), true, 1.0f);
        return img.getPixelAt(x, y).getARGB();
    }
    t_object *patcher = nullptr, *box = nullptr, *view = nullptr, *listener = nullptr, *attachedTo = nullptr;
};

// Opaque colours written as 0xAARRGGBB, to compare with colour_at.
constexpr juce::uint32 kRed = 0xffff0000, kGreen = 0xff00ff00, kBlue = 0xff0000ff, kYellow = 0xffffff00,
                       kWhite = 0xffffffff, kMagenta = 0xffff00ff;

// Every list maps the drawing's red to its own colour: global to white, off to magenta, mouse-over
// to green, mouse-down to blue, and on to yellow.
TEST_F(SvgColorViewTest, ThePressedToggleShowsTheListOfItsStateThroughoutTheGesture) {
    const std::string file = red_square_file();
    SvgButtonComponent *c = shown(20, 20, ",\"filename\":\"" + file + "\",\"togglemode\":1,\"draggable\":0");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->hasDrawing());
    EXPECT_TRUE(c->getToggleMode());
    EXPECT_EQ(colour_at(c, 10, 10), kRed) << "no lists: the drawing's own colour";
    remap(box, "remap_global", {1, 0, 0, 1, 1, 1, 1, 1});
    EXPECT_EQ(colour_at(c, 10, 10), kWhite) << "the global list alone";
    remap(box, "remap_off", {1, 0, 0, 1, 1, 0, 1, 1});
    remap(box, "remap_mouseover", {1, 0, 0, 1, 0, 1, 0, 1});
    remap(box, "remap_mousedown", {1, 0, 0, 1, 0, 0, 1, 1});
    remap(box, "remap_on", {1, 0, 0, 1, 1, 1, 0, 1});
    // The button starts off, and the off list wins over the global list, so the square shows
    // magenta, not white.
    EXPECT_EQ(colour_at(c, 10, 10), kMagenta) << "off, above the global list";

    // One step of a gesture: the event to send, then the colour and the on/off state expected
    // right after it.
    struct Step {
        const char *what;
        juce::uint32 colour;
        int onOff;
    };
    // Sends the events straight to the component. An exit lands at x 30, outside the 20-pixel-wide
    // button, and an exit reports the button still held.
    auto run = [&](const std::vector<Step> &steps, const char *name) {
        for (const Step &s : steps) {
            const std::string w = s.what;
            if (w == "enter") c->mouseEnter(event(*c, 10, 10, false));
            else if (w == "exit") c->mouseExit(event(*c, 30, 10, true));
            else if (w == "down") c->mouseDown(event(*c, 10, 10, true));
            else if (w == "up") c->mouseUp(event(*c, 10, 10, false));
            EXPECT_EQ(colour_at(c, 10, 10), s.colour) << name << ": after " << s.what;
            EXPECT_EQ(c->getOnOff(), s.onOff) << name << ": after " << s.what;
        }
    };
    // Pressed while off, the button stays blue after leaving and re-entering. The release toggles
    // it on and shows the mouse-over list, and leaving shows the on list.
    run({{"enter", kGreen, 0}, {"down", kBlue, 0}, {"exit", kBlue, 0}, {"enter", kBlue, 0}, {"up", kGreen, 1},
         {"exit", kYellow, 1}},
        "released inside");
    // Pressed while on and dragged away: the on list, not the pressed one.
    run({{"enter", kGreen, 1}, {"down", kBlue, 1}, {"exit", kYellow, 1}, {"up", kMagenta, 0}}, "from on");
    // A release after leaving still toggles the button on; here the pointer is outside, so the on
    // list (yellow) shows.
    run({{"enter", kGreen, 0}, {"down", kBlue, 0}, {"exit", kBlue, 0}, {"up", kYellow, 1}}, "released outside");
    // Without a mouse-over list a release inside shows the on list.
    object_method(box, gensym("clear"), gensym("remap_mouseover"));
    // Over the button with no mouse-over list, the state's own list shows: yellow while on and
    // magenta after the release turns it off.
    run({{"enter", kYellow, 1}, {"down", kBlue, 1}, {"up", kMagenta, 0}, {"down", kBlue, 0}, {"up", kYellow, 1}},
        "no mouse-over list");

    // "int" sets the button's state too; a toggle by the mouse does not
    // change the box's value.
    object_method(box, gensym("int"), reinterpret_cast<void *>(0L));
    EXPECT_EQ(c->getOnOff(), 0);
    // With toggle mode off, a full click leaves the state at 0.
    object_attr_setlong(box, gensym("togglemode"), 0);
    c->mouseDown(event(*c, 10, 10, true));
    c->mouseUp(event(*c, 10, 10, false));
    EXPECT_EQ(c->getOnOff(), 0) << "not toggling";
}

// The 100 x 100 red square is drawn into a 40 x 20 box. Samples along row 10 at x 5, 15, 25 and 35
// show where the drawing lands.
TEST_F(SvgColorViewTest, FreeSizePlacesTheDrawingInTheSquareOrTheWholeBox) {
    const std::string file = red_square_file();
    // Along the middle row of a 40 x 20 box, at x 5, 15, 25 and 35.
    struct Case {
        int freesize;
        bool red[4];
    } cases[] = {
        {0, {true, true, false, false}}, // the 20 x 20 square at the left edge
        {1, {false, true, true, false}}, // centred, keeping its proportions
    };
    for (const Case &k : cases) {
        // `listen` is false because this loop loads two boxes, and only one may have the listener
        // attached.
        SvgButtonComponent *c =
            shown(40, 20, ",\"filename\":\"" + file + "\",\"freesize\":" + std::to_string(k.freesize), false);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->getWidth(), 40);
        // The component keeps proportions exactly when freesize is 0.
        EXPECT_EQ(c->getKeepProportions(), k.freesize == 0);
        for (int i = 0; i < 4; ++i) {
            const juce::uint32 px = colour_at(c, 5 + 10 * i, 10);
            // With freesize 1, a 20 x 20 square centred in 40 pixels covers x 10 to 30, so only x
            // 15 and x 25 are red. With freesize 0, it covers x 0 to 20, so x 5 and x 15 are red.
            EXPECT_EQ(px == kRed, k.red[i]) << "freesize " << k.freesize << " x " << 5 + 10 * i << ": " << px;
            if (!k.red[i]) {
                // An unpainted pixel of the snapshot has alpha 0.
                EXPECT_EQ(px >> 24, 0u) << "nothing drawn there";
            }
        }
    }
}

// With no filename, the component has no drawing but still handles the mouse.
TEST_F(SvgColorViewTest, MouseNotificationsComeOncePerEntryAndTheBoxListenersHearTheEntry) {
    SvgButtonComponent *c = shown(20, 20, ",\"draggable\":0");
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->hasDrawing()) << "no file: nothing is drawn";
    g_svgheard.clear();
    c->mouseEnter(event(*c, 5, 5, false));
    for (int i = 0; i < 5; ++i) c->mouseMove(event(*c, 5 + i, 5, false));
    // A second entry without an exit in between gives no second "mouseenter", but the box
    // listeners hear it again.
    c->mouseEnter(event(*c, 9, 5, false));
    c->mouseDown(event(*c, 9, 5, true));
    c->mouseDrag(event(*c, 12, 5, true)); // not draggable: no drag
    c->mouseUp(event(*c, 12, 5, false));
    c->mouseExit(event(*c, 30, 5, false));
    c->mouseExit(event(*c, 31, 5, false));
    // Mouse moves add nothing, and the non-draggable drag adds nothing. Each exit reaches the box
    // listeners, while "mouseleave" comes only once.
    EXPECT_EQ(g_svgheard, (std::vector<std::string>{"mouseenter", "boxmouseenter box", "boxmouseenter box",
                                                    "mousedown", "mouseup", "mouseleave", "boxmouseleave box",
                                                    "boxmouseleave box"}));
    EXPECT_FALSE(c->isDragging());
}

TEST_F(SvgColorViewTest, PulsingSwingsTheOpacityBetweenOneAndAHalf) {
    SvgButtonComponent *c = shown(20, 20, "");
    ASSERT_NE(c, nullptr);
    // The flag travels as a pointer-sized integer.
    object_method(box, gensym("pulsate"), reinterpret_cast<void *>(1L));
    ASSERT_TRUE(c->isPulsing());
    float low = 1, high = 0;
    // The tick is called by hand, so the run does not wait on a real timer.
    for (int i = 0; i < 30; ++i) { // 1.5 s of 50-ms ticks, driven by hand
        c->timerCallback();
        low = std::min(low, c->getOpacity());
        high = std::max(high, c->getOpacity());
    }
    EXPECT_NEAR(low, 0.5f, 1e-3);
    EXPECT_NEAR(high, 1.0f, 1e-3);
    object_method(box, gensym("pulsate"), reinterpret_cast<void *>(0L));
    EXPECT_FALSE(c->isPulsing());
    // Stopping the pulse restores full opacity exactly, not just the last value of the swing.
    EXPECT_EQ(c->getOpacity(), 1.0f);
    // The attributes the component follows.
    object_attr_setlong(box, gensym("visible"), 0);
    EXPECT_FALSE(c->isVisible());
    const std::string file = red_square_file();
    object_attr_setsym(box, gensym("filename"), gensym(file.c_str()));
    EXPECT_TRUE(c->hasDrawing());
    object_attr_setsym(box, gensym("filename"), gensym("kvt_svgcolor_no_such.svg"));
    // The missing file leaves the square loaded just before it in place.
    EXPECT_TRUE(c->hasDrawing()) << "a name that finds nothing keeps the drawing";
}

// ---- a user's drag in a locked window

class SvgColorWindowTest : public SvgColorViewTest {
protected:
    // The X display is opened only when the view fixture did not skip, so TearDown checks `dpy`.
    void SetUp() override {
        SvgColorViewTest::SetUp();
        if (IsSkipped()) return;
        dpy = kivo::test::xtest_open();
        ASSERT_NE(dpy, nullptr);
    }
    // Releases the synthetic button before closing, so no press is left held for the next test.
    void TearDown() override {
        if (dpy) {
            kivo::test::xtest_button(dpy, false);
            XCloseDisplay(dpy);
        }
        SvgColorViewTest::TearDown();
    }
    // The button of a box in a locked window of its own, and the screen
    // point of its centre.
    SvgButtonComponent *in_window(const std::string &extra, int &sx, int &sy) {
        // Loads a 40 x 40 box and opens its window with "vis", then waits until the view reports
        // itself visible. It pumps events and settles the view before touching the component.
        patcher = load(svg_box_json(40, 40, extra));
        if (!patcher) return nullptr;
        box = jpatcher_get_firstobject(patcher);
        object_method(patcher, gensym("vis"));
        view = jpatcher_get_firstview(patcher);
        if (!view) return nullptr;
        pump_until([&] { return object_attr_getlong(view, gensym("visible")) == 1; });
        pump(300);
        settle(view);
        attachedTo = box;
        // Only the notify attachment is made here, so g_svgheard receives "mousedown" and the like
        // but no box-listener messages.
        object_attach_byptr_register(listener, box, gensym("nobox"));
        juce::Component *c = nullptr;
        object_method(view, gensym("getcontainedcomponent"), box, &c);
        auto *button = dynamic_cast<SvgButtonComponent *>(c);
        if (!button) return nullptr;
        // Raising the window makes the synthetic pointer events land on this button and not on
        // another window.
        if (auto *top = button->getTopLevelComponent()) top->toFront(true);
        pump(100);
        // The screen centre is where the XTest pointer is moved and where the screen pixel is
        // read.
        const juce::Point<int> centre = button->getScreenBounds().getCentre();
        sx = centre.x;
        sy = centre.y;
        return button;
    }
    // Moves the pointer to (sx, sy) and presses. It then moves in four steps to offsets dx*i/4
    // (integer division), each 2 pixels lower, and releases. For example, dx 6 gives offsets 1, 3,
    // 4 and 6. After each step it checks for an active drag; `activeSeen` stays true once set.
    void drag_from(int sx, int sy, int dx) {
        kivo::test::xtest_move(dpy, sx, sy);
        pump(100);
        kivo::test::xtest_button(dpy, true);
        pump(100);
        for (int i = 1; i <= 4; ++i) {
            kivo::test::xtest_move(dpy, sx + dx * i / 4, sy + 2);
            pump(60);
            if (SvgButtonComponent *c = button_now()) activeSeen |= isDragActive(c);
        }
        kivo::test::xtest_button(dpy, false);
        pump(200);
    }
    // Asks the view again for the box's component, in case it changed during the gesture.
    SvgButtonComponent *button_now() {
        juce::Component *c = nullptr;
        object_method(view, gensym("getcontainedcomponent"), box, &c);
        return dynamic_cast<SvgButtonComponent *>(c);
    }
    static bool isDragActive(SvgButtonComponent *c) {
        // A drag counts as active only when some enclosing drag-and-drop container reports one.
        auto *container = juce::DragAndDropContainer::findParentDragContainerFor(c);
        return container && container->isDragAndDropActive();
    }
    Display *dpy = nullptr;
    bool activeSeen = false;
};

TEST_F(SvgColorWindowTest, ADraggableButtonStartsADragAndItsReleaseIsNoClick) {
    int sx = 0, sy = 0;
    SvgButtonComponent *c = in_window(",\"draggable\":1,\"togglemode\":1", sx, sy);
    ASSERT_NE(c, nullptr);
    ASSERT_GT(sx, 0);
    g_svgheard.clear();
    // A drag of 4 pixels is enough to start it.
    drag_from(sx, sy, 4); // no least distance: a few pixels start it
    EXPECT_TRUE(activeSeen) << "the drag started";
    const auto pressed = std::count(g_svgheard.begin(), g_svgheard.end(), "mousedown");
    EXPECT_EQ(pressed, 1);
    // The release that ends the drag sends no "mouseup", yet the toggle state still flips to 1.
    EXPECT_EQ(std::count(g_svgheard.begin(), g_svgheard.end(), "mouseup"), 0);
    ASSERT_EQ(button_now(), c);
    EXPECT_FALSE(c->isDragging());
    EXPECT_EQ(c->getOnOff(), 1) << "a toggle flips even after a drag";
}

TEST_F(SvgColorWindowTest, TheScreenShowsTheColoursOfTheButtonsState) {
    int sx = 0, sy = 0;
    const std::string file = red_square_file();
    SvgButtonComponent *c = in_window(",\"draggable\":0,\"filename\":\"" + file + "\"", sx, sy);
    ASSERT_NE(c, nullptr);
    remap(box, "remap_mouseover", {1, 0, 0, 1, 0, 1, 0, 1});
    remap(box, "remap_mousedown", {1, 0, 0, 1, 0, 0, 1, 1});
    // Screen pixels come back as 0xRRGGBB without alpha.
    const Window root = DefaultRootWindow(dpy);
    // Waits up to 2000 ms for the wanted colour, then reads once more. If no pixel could be read,
    // it returns 0x123456, so a failed read fails the comparison with a value that stands out.
    auto screen = [&](uint32_t want) {
        pump_until([&] { return kivo::test::x11_window_pixel(root, sx, sy) == want; }, 2000);
        return kivo::test::x11_window_pixel(root, sx, sy).value_or(0x123456);
    };
    // Moves the pointer well off the 40 x 40 button, so neither the mouse-over nor the mouse-down
    // list applies.
    kivo::test::xtest_move(dpy, sx + 200, sy + 200);
    EXPECT_EQ(screen(0xff0000), 0xff0000u) << "away: the drawing's own red";
    kivo::test::xtest_move(dpy, sx, sy);
    EXPECT_EQ(screen(0x00ff00), 0x00ff00u) << "under the pointer";
    kivo::test::xtest_button(dpy, true);
    EXPECT_EQ(screen(0x0000ff), 0x0000ffu) << "pressed";
    kivo::test::xtest_button(dpy, false);
    EXPECT_EQ(screen(0x00ff00), 0x00ff00u) << "released";
}

TEST_F(SvgColorWindowTest, AButtonThatIsNotDraggableIsClickedWherever) {
    int sx = 0, sy = 0;
    SvgButtonComponent *c = in_window(",\"draggable\":0", sx, sy);
    ASSERT_NE(c, nullptr);
    g_svgheard.clear();
    // The same pointer path starts no drag, so the press and the release arrive as one ordinary
    // click.
    drag_from(sx, sy, 6);
    EXPECT_FALSE(activeSeen);
    EXPECT_EQ(std::count(g_svgheard.begin(), g_svgheard.end(), "mousedown"), 1);
    EXPECT_EQ(std::count(g_svgheard.begin(), g_svgheard.end(), "mouseup"), 1);
}

} // namespace svgcolor_test
