// A code box in a patcher window, as a user sees and uses it: a highlight
// range its host sets shows in the first view's editor only (read back
// from the X server), and a click into the editor of an unlocked window,
// typing and Control-Return (the Command key here) edit the code and
// compile it.
#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/jpatcher.h"
#include "pv_fixture.h"
#include "codebox_target.h"
#include "x11_pixels.h"
#include "xtest_input.h"

#include <X11/keysym.h>

namespace {

using kivo::test::as_method;
using kivo::test::pv::patcher_json;

using kivo::test::CompileTarget;
using kivo::test::new_compile_target;

// Depth-first search that returns the component itself when it is a code editor, otherwise the
// first editor found among its children in child order; null input or no editor gives nullptr.
juce::CodeEditorComponent *find_editor(juce::Component *c) {
    if (!c) return nullptr;
    if (auto *e = dynamic_cast<juce::CodeEditorComponent *>(c)) return e;
    for (juce::Component *child : c->getChildren())
        if (auto *e = find_editor(child)) return e;
    return nullptr;
}

class CodeBoxWindowTest : public kivo::test::pv::PatcherViewTest {
protected:
    // When the base fixture skips, `dpy` stays null and `target` unset, and `TearDown` copes with
    // both; a missing X test extension fails the test here instead.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        dpy = kivo::test::xtest_open();
        ASSERT_NE(dpy, nullptr) << "no display with the X test extension";
        root = DefaultRootWindow(dpy);
        target = new_compile_target();
    }
    void TearDown() override {
        if (dpy) XCloseDisplay(dpy);
        PatcherViewTest::TearDown();
        // Freed only after the base teardown; the tests that point a box's "compiletarget" at it
        // clear that attribute before they end.
        if (target) object_free(target);
    }

    // The patcher's window, shown and settled where it will stay.
    t_object *open_window(t_object *p) {
        // Waits until the view reports itself visible, then pumps in 100 ms rounds until its
        // position reads the same twice, giving up after 40 rounds (about four seconds), so later
        // screen coordinates stay valid.
        object_method(p, gensym("vis"));
        t_object *v = jpatcher_get_firstview(p);
        if (!v) return nullptr;
        pump_until([&] { return object_attr_getlong(v, gensym("visible")) == 1; });
        // A position of (-1, -1) cannot match the first real read, so that read never ends the
        // loop.
        t_rect last{-1, -1, 0, 0};
        for (int i = 0; i < 40; ++i) {
            pump(100);
            t_rect r{};
            object_attr_get_rect(v, gensym("rect"), &r);
            // The first two rounds never end the loop: with reads at rounds 0, 1 and 2, the
            // earliest break is at round 2, when its position equals round 1's.
            if (i >= 2 && r.x == last.x && r.y == last.y) break;
            last = r;
        }
        settle(v);
        return v;
    }

    // Returns the bare component; callers look for the editor inside it with `find_editor`.
    static juce::Component *component_of(t_object *view, t_object *box) {
        juce::Component *c = nullptr;
        object_method(view, gensym("getcontainedcomponent"), box, &c);
        return c;
    }

    // The screen point at the centre of character i of line 0.
    static juce::Point<int> cell_on_screen(juce::CodeEditorComponent &e, int i) {
        // Character bounds are in the editor's own coordinates; converting them to global ones
        // gives the point to read from the root window.
        return e.localPointToGlobal(e.getCharacterBounds({e.getDocument(), 0, i}).getCentre());
    }

    Display *dpy = nullptr;
    Window root = 0;
    t_object *target = nullptr;
};

TEST_F(CodeBoxWindowTest, HighlightRangeShowsInTheFirstViewOnly) {
    t_object *p = load(patcher_json({{"obj-1", "", 30, 30, 320, 200, 0, 0,
                                      ",\"code\":\"          \\nsecond line\"", "codebox"}}));
    ASSERT_NE(p, nullptr);
    t_object *b = jpatcher_get_firstobject(p);
    t_object *first = open_window(p);
    ASSERT_NE(first, nullptr);
    t_object *second = make_view(p);
    juce::CodeEditorComponent *e1 = find_editor(component_of(first, b));
    juce::CodeEditorComponent *e2 = find_editor(component_of(second, b));
    ASSERT_NE(e1, nullptr);
    ASSERT_NE(e2, nullptr);

    t_atom av[4], rv;
    // Fills the atoms with 0, 2, 0, 5, the same range the snapshot test uses, where characters 2
    // to 4 come out lit.
    for (int i = 0; i < 4; ++i) atom_setlong(av + i, i == 1 ? 2 : i == 3 ? 5 : 0);
    object_method_typed(b, gensym("highlight_range"), 4, av, &rv);
    object_method(b, gensym("repaint"));
    // Gives the window time to repaint before its pixels are read back from the X server.
    pump(200);

    std::vector<uint32_t> shown;
    for (int i = 0; i < 7; ++i) {
        const juce::Point<int> at = cell_on_screen(*e1, i);
        const std::optional<uint32_t> px = kivo::test::x11_window_pixel(root, at.x, at.y);
        ASSERT_TRUE(px.has_value()) << "character " << i << " at " << at.x << "," << at.y;
        shown.push_back(*px);
    }
    for (int i = 0; i < 7; ++i) {
        const bool lit = i >= 2 && i <= 4;
        // Character 0 lies outside the range, so its pixel serves as the unlit background for the
        // comparison.
        EXPECT_EQ(shown[i] != shown[0], lit) << "first view, character " << i << ": " << std::hex << shown[i];
        if (lit) {
            EXPECT_EQ(shown[i], shown[2]) << "one colour over the range";
        }
    }
    // The second view's editor has no range and paints none.
    const juce::Image img = e2->createComponentSnapshot(e2->getLocalBounds());
    const juce::Colour background = img.getPixelAt(e2->getCharacterBounds({e2->getDocument(), 0, 0}).getCentreX(),
                                                   e2->getCharacterBounds({e2->getDocument(), 0, 0}).getCentreY());
    for (int i = 0; i < 7; ++i) {
        const juce::Point<int> at = e2->getCharacterBounds({e2->getDocument(), 0, i}).getCentre();
        EXPECT_EQ(img.getPixelAt(at.x, at.y), background) << "second view, character " << i;
    }
}

TEST_F(CodeBoxWindowTest, TypingAndControlReturnInAnUnlockedWindow) {
    t_object *p = load(patcher_json({{"obj-1", "", 30, 30, 320, 200, 0, 0, "", "codebox"}}));
    ASSERT_NE(p, nullptr);
    t_object *b = jpatcher_get_firstobject(p);
    object_attr_setobj(b, gensym("compiletarget"), target);
    t_object *view = open_window(p);
    ASSERT_NE(view, nullptr);
    // A locked view leaves the editor read-only, so it is unlocked before typing.
    object_attr_setlong(view, gensym("locked"), 0);
    settle(view);
    juce::CodeEditorComponent *e = find_editor(component_of(view, b));
    ASSERT_NE(e, nullptr);

    const juce::Point<int> at = e->localPointToGlobal(juce::Point<int>(40, 10));
    // The click gives the editor keyboard focus, so the keystrokes sent next reach it.
    kivo::test::xtest_click_at(dpy, at.x, at.y);
    pump(200);
    for (KeySym k : {XK_a, XK_b}) {
        kivo::test::xtest_key(dpy, k);
        pump(30);
    }
    // Synthetic keys arrive through the X server asynchronously, so this waits up to two seconds
    // for the text.
    pump_until([&] { return e->getDocument().getAllContent() == "ab"; }, 2000);
    EXPECT_EQ(e->getDocument().getAllContent(), "ab");
    EXPECT_EQ(object_attr_getchar(b, gensym("dirty")), 1);

    // Control stands in for the Command modifier on this platform, so this is the compile
    // shortcut.
    kivo::test::xtest_key(dpy, XK_Return, {XK_Control_L});
    pump_until([&] { return reinterpret_cast<CompileTarget *>(target)->compiles > 0; }, 2000);
    EXPECT_EQ(reinterpret_cast<CompileTarget *>(target)->compiles, 1);
    EXPECT_EQ(e->getDocument().getAllContent(), "ab") << "Control-Return compiles, it inserts nothing";

    // What the window shows is what the box saves.
    t_dictionary *d = dictionary_new();
    object_method(b, gensym("jsave"), d);
    const char *code = nullptr;
    // A zero return means "code" was found; `code` then points into the dictionary, so it is
    // checked before `d` is freed.
    EXPECT_EQ(dictionary_getstring(d, gensym("code"), &code), 0);
    EXPECT_STREQ(code ? code : "", "ab");
    object_free(d);
    // Cleared so the box no longer refers to the target that `TearDown` frees.
    object_attr_setobj(b, gensym("compiletarget"), nullptr);
}

TEST_F(CodeBoxWindowTest, UndoByKeyStopsAtTheCodeTheBoxOpenedWith) {
    t_object *p = load(patcher_json({{"obj-1", "", 30, 30, 320, 200, 0, 0, ",\"code\":\"x = 1;\"", "codebox"}}));
    ASSERT_NE(p, nullptr);
    t_object *b = jpatcher_get_firstobject(p);
    t_object *view = open_window(p);
    ASSERT_NE(view, nullptr);
    object_attr_setlong(view, gensym("locked"), 0);
    settle(view);
    juce::CodeEditorComponent *e = find_editor(component_of(view, b));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->getDocument().getAllContent(), "x = 1;");

    // The click lands well to the right of the short line, putting the caret in the text so the
    // typed key changes it.
    const juce::Point<int> at = e->localPointToGlobal(juce::Point<int>(200, 10));
    kivo::test::xtest_click_at(dpy, at.x, at.y);
    pump(200);
    kivo::test::xtest_key(dpy, XK_y);
    pump_until([&] { return e->getDocument().getAllContent() != "x = 1;"; }, 2000);
    ASSERT_NE(e->getDocument().getAllContent(), "x = 1;");
    // More Ctrl+Z than edits: the code the box opened with stays.
    for (int i = 0; i < 3; ++i) {
        kivo::test::xtest_key(dpy, XK_z, {XK_Control_L});
        pump(100);
    }
    EXPECT_EQ(e->getDocument().getAllContent(), "x = 1;");
}

} // namespace
