// The code box as a patcher holds it and its views show it: the code it
// saves, the editor's read-only state as views lock, zoom, highlight
// ranges and frame pixels read from snapshots of the component, the
// compile button and Command-Return, error annotations and bad messages.
#include <juce_gui_extra/juce_gui_extra.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// Before any X header: Xlib's macros break the editor's declarations.
#include "ui/codebox.h"

#include "kivo/dictionary.h"
#include "kivo/path.h"
#include "kivo/stringobj.h"
#include "pv_fixture.h"
#include "codebox_target.h"

// Xlib names an event type KeyPress.
#undef KeyPress

namespace {

using kivo::test::as_method;
using kivo::test::pv::patcher_json;

using kivo::test::CompileTarget;
using kivo::test::new_compile_target;

long compiles(t_object *t) { return reinterpret_cast<CompileTarget *>(t)->compiles; }

std::string codebox_json(const std::string &extra = "") {
    return patcher_json({{"obj-1", "", 10, 20, 214, 164, 0, 0, extra, "codebox"}});
}

// The "code" a save of the box writes, or "<none>".
std::string saved_code(t_object *box) {
    t_dictionary *d = dictionary_new();
    object_method(box, gensym("jsave"), d);
    const char *s = nullptr;
    std::string out = dictionary_getstring(d, gensym("code"), &s) == 0 && s ? s : "<none>";
    object_free(d);
    return out;
}

// As a host sends it, wanting no answer.
void send_typed(t_object *box, const char *sel, std::vector<t_atom> av) {
    object_method_typed(box, gensym(sel), static_cast<long>(av.size()), av.data(), nullptr);
}

t_atom along(t_atom_long v) {
    t_atom a;
    atom_setlong(&a, v);
    return a;
}

t_atom anobj(void *o) {
    t_atom a;
    atom_setobj(&a, o);
    return a;
}

bool near(juce::Colour c, juce::Colour want) {
    return std::abs(c.getRed() - want.getRed()) < 8 && std::abs(c.getGreen() - want.getGreen()) < 8 &&
           std::abs(c.getBlue() - want.getBlue()) < 8;
}

class CodeBoxTest : public kivo::test::pv::PatcherViewTest {
protected:
    void TearDown() override {
        for (t_object *t : targets) object_free(t);
        PatcherViewTest::TearDown();
    }
    t_object *codebox(const std::string &extra = "") {
        t_object *p = load(codebox_json(extra));
        if (!p) return nullptr;
        patcher = p;
        return jpatcher_get_firstobject(p);
    }
    CodeBoxComponent *component_of(t_object *view, t_object *b) {
        juce::Component *c = nullptr;
        object_method(view, gensym("getcontainedcomponent"), b, &c);
        return dynamic_cast<CodeBoxComponent *>(c);
    }
    t_object *target() {
        targets.push_back(new_compile_target());
        return targets.back();
    }
    // A mouse event at (x, y) of a press that began at down (or there).
    static juce::MouseEvent mouse_at(juce::Component &c, float x, float y, juce::Point<float> down = {-1, -1}) {
        const juce::Time now = juce::Time::getCurrentTime();
        if (down.x < 0) down = {x, y};
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y},
                                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0, &c, &c,
                                now, down, now, 1, x != down.x || y != down.y);
    }
    // The frame alone, as the component paints it under its editor.
    static juce::Image frame_of(CodeBoxComponent &c) {
        juce::Image img(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g(img);
        c.paint(g);
        return img;
    }
    t_object *patcher = nullptr;
    std::vector<t_object *> targets;
};

TEST_F(CodeBoxTest, SavesItsCodeFromTheFirstView) {
    // Without a box dictionary there is no box.
    EXPECT_EQ(object_new_typed(gensym("box"), gensym("codebox"), 0, nullptr), nullptr);
    // Without "code" and without a view nothing is saved; "code" from the
    // dictionary is saved as it came.
    t_object *bare = codebox();
    ASSERT_NE(bare, nullptr);
    ASSERT_EQ(object_classname(bare), gensym("codebox"));
    EXPECT_EQ(saved_code(bare), "<none>");
    t_object *b = codebox(",\"code\":\"var a = 1;\"");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(saved_code(b), "var a = 1;");
    EXPECT_EQ(object_attr_getchar(b, gensym("dirty")), 0);

    // A view shows the code (filling it marks the box dirty), and a save
    // writes the view's text, with the CR LF that Return inserts.
    t_object *view = make_view(patcher);
    object_attr_setchar(view, gensym("locked"), 0);
    CodeBoxComponent *c = component_of(view, b);
    ASSERT_NE(c, nullptr);
    juce::CodeDocument &doc = c->getTextEditor().document;
    EXPECT_EQ(doc.getAllContent(), "var a = 1;");
    EXPECT_EQ(object_attr_getchar(b, gensym("dirty")), 1);
    // Undo goes back no further than the code the view opened with.
    EXPECT_FALSE(doc.getUndoManager().canUndo());
    c->getEditor().moveCaretToEnd(false);
    c->getEditor().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    c->getEditor().keyPressed(juce::KeyPress('b', {}, 'b'));
    EXPECT_EQ(saved_code(b), "var a = 1;\r\nb");

    // Closing the only view keeps what the last save or "updatecode" took,
    // not the edits made after it.
    c->getEditor().keyPressed(juce::KeyPress('c', {}, 'c'));
    object_free(view);
    pump(1);
    EXPECT_EQ(saved_code(b), "var a = 1;\r\nb");
}

TEST_F(CodeBoxTest, ReadOnlyFollowsTheViewsLock) {
    struct Lock {
        char locked;
        bool readOnly;
    };
    struct Case {
        const char *extra;
        char lockedAtStart;
        bool readOnlyAtStart;
        std::vector<Lock> then;
    } cases[] = {
        {"", 1, true, {{0, false}, {1, true}}},
        {"", 0, false, {{1, true}, {0, false}}},
        // Drawer mode: a lock change leaves the editor editable.
        {",\"drawermode\":1", 1, true, {{0, false}, {1, false}}},
        // Inside the bar: read-only until the lock changes.
        {",\"insidebar\":1", 0, true, {{1, true}, {0, false}}},
    };
    for (const Case &k : cases) {
        t_object *b = codebox(k.extra);
        ASSERT_NE(b, nullptr);
        t_object *view = make_view(patcher);
        object_attr_setchar(view, gensym("locked"), k.lockedAtStart);
        // The component made again, now for a view in that state.
        object_method(b, gensym("newpatcherview"), view);
        CodeBoxComponent *c = component_of(view, b);
        ASSERT_NE(c, nullptr) << k.extra;
        EXPECT_EQ(c->getEditor().isReadOnly(), k.readOnlyAtStart) << k.extra;
        for (const Lock &l : k.then) {
            object_attr_setchar(view, gensym("locked"), l.locked);
            EXPECT_EQ(c->getEditor().isReadOnly(), l.readOnly) << k.extra << " locked " << int(l.locked);
        }
        object_free(view);
        pump(1);
    }
}

TEST_F(CodeBoxTest, ZoomScalesTheFrameAndTheEditor) {
    t_object *b = codebox();
    ASSERT_NE(b, nullptr);
    t_object *view = make_view(patcher);
    CodeBoxComponent *c = component_of(view, b);
    ASSERT_NE(c, nullptr);
    const float font1 = c->getEditor().getFont().getHeight();
    const juce::Colour bar(125, 127, 132);

    struct Case {
        double zoom;
        int barHeight;
        bool cornerFilled; // pixel (3, 3): inside a corner of radius 10, outside one of 20
    } cases[] = {{1.0, 17, true}, {2.0, 33, false}, {1.0, 17, true}};
    for (const Case &k : cases) {
        object_attr_setfloat(view, gensym("zoomfactor"), k.zoom);
        settle(view);
        EXPECT_FLOAT_EQ(c->zoom, static_cast<float>(k.zoom));
        EXPECT_NEAR(c->getEditor().getFont().getHeight(), font1 * k.zoom, 0.01);
        const int inset = static_cast<int>(16 * k.zoom), side = static_cast<int>(4 * k.zoom);
        const juce::Rectangle<int> editor = c->getTextEditor().annotationComponent->getBounds();
        EXPECT_EQ(editor, juce::Rectangle<int>(side, inset, c->getWidth() - 2 * side, c->getHeight() - 2 * inset))
            << "zoom " << k.zoom;
        const juce::Image img = frame_of(*c);
        EXPECT_TRUE(near(img.getPixelAt(40, k.barHeight - 1), bar)) << "zoom " << k.zoom;
        EXPECT_EQ(img.getPixelAt(40, k.barHeight).getAlpha(), 0) << "zoom " << k.zoom;
        EXPECT_EQ(near(img.getPixelAt(3, 3), bar), k.cornerFilled) << "zoom " << k.zoom;
        EXPECT_EQ(img.getPixelAt(3, 3).getAlpha() == 0, !k.cornerFilled) << "zoom " << k.zoom;
    }

    // The margin moves the editor at once; a negative one counts as none,
    // a huge one leaves the editor no room.
    struct Margin {
        t_atom_long margin;
        int x, width;
    } margins[] = {{-50, 0, c->getWidth()}, {INT32_MAX, 1000000, 0}, {10, 10, c->getWidth() - 20}};
    for (const Margin &m : margins) {
        object_attr_setlong(b, gensym("margin"), m.margin);
        EXPECT_EQ(c->getTextEditor().annotationComponent->getX(), m.x) << m.margin;
        EXPECT_EQ(c->getTextEditor().annotationComponent->getWidth(), m.width) << m.margin;
        (void)frame_of(*c);
    }
    // Inside the bar: no frame at all.
    object_attr_setlong(b, gensym("insidebar"), 1);
    c->resized();
    EXPECT_EQ(c->getTextEditor().annotationComponent->getBounds(),
              juce::Rectangle<int>(10, 0, c->getWidth() - 20, c->getHeight()));
    const juce::Image none = frame_of(*c);
    EXPECT_EQ(none.getPixelAt(40, 5).getAlpha(), 0);
}

TEST_F(CodeBoxTest, HighlightRangeFillsItsCharactersInTheFirstViewOnly) {
    t_object *b = codebox(",\"code\":\"          \\nsecond line\"");
    ASSERT_NE(b, nullptr);
    t_object *first = make_view(patcher);
    t_object *second = make_view(patcher);
    CodeBoxComponent *c1 = component_of(first, b), *c2 = component_of(second, b);
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c2, nullptr);
    send_typed(b, "highlight_range", {along(0), along(2), along(0), along(5)});
    object_method(b, gensym("repaint"));
    EXPECT_EQ(c1->getEditor().getNumHighlightRanges(), 1);
    EXPECT_EQ(c2->getEditor().getNumHighlightRanges(), 0);

    auto cell_colours = [](CodeBoxComponent &c) {
        const juce::Image img = c.createComponentSnapshot(c.getLocalBounds());
        JedCodeEditorComponent &e = c.getEditor();
        std::vector<juce::Colour> out;
        for (int i = 0; i < 7; ++i) {
            const juce::Rectangle<int> cell = e.getCharacterBounds({e.getDocument(), 0, i});
            const juce::Point<int> at = c.getLocalPoint(&e, cell.getCentre());
            out.push_back(img.getPixelAt(at.x, at.y));
        }
        return out;
    };
    const std::vector<juce::Colour> one = cell_colours(*c1), two = cell_colours(*c2);
    const juce::Colour background = one[0];
    for (int i = 0; i < 7; ++i) {
        const bool lit = i >= 2 && i <= 4;
        EXPECT_EQ(one[i] != background, lit) << "first view, character " << i;
        EXPECT_EQ(two[i], two[0]) << "second view, character " << i;
    }
    EXPECT_EQ(two[0], background);

    // Bad ranges change nothing; "clear_highlights" empties every view.
    t_atom s;
    atom_setsym(&s, gensym("x"));
    send_typed(b, "highlight_range", {along(0), along(2), along(0)});
    send_typed(b, "highlight_range", {along(0), along(2), along(0), s});
    EXPECT_EQ(c1->getEditor().getNumHighlightRanges(), 1);
    // Far past the text, or negative: kept inside it.
    send_typed(b, "highlight_range", {along(-5), along(1L << 40), along(1L << 40), along(-1)});
    object_method(b, gensym("repaint"));
    (void)c1->createComponentSnapshot(c1->getLocalBounds());
    object_method(b, gensym("clear_highlights"));
    EXPECT_EQ(c1->getEditor().getNumHighlightRanges(), 0);
}

TEST_F(CodeBoxTest, CommandReturnAndTheCompileButtonCompile) {
    t_object *b = codebox();
    ASSERT_NE(b, nullptr);
    // Without a target "compile" goes nowhere.
    object_method(b, gensym("compile"));
    t_object *t = target();
    object_attr_setobj(b, gensym("compiletarget"), t);
    t_object *view = make_view(patcher);
    CodeBoxComponent *c = component_of(view, b);
    ASSERT_NE(c, nullptr);

    c->getEditor().keyPressed(juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::commandModifier, 0));
    EXPECT_EQ(compiles(t), 1);
    EXPECT_EQ(c->getTextEditor().document.getAllContent(), "");

    const float h = static_cast<float>(c->getHeight());
    const juce::Point<float> button(15, h - 5), away(100, h - 5);
    struct Step {
        juce::Point<float> down, up;
        long compiles;
    } steps[] = {
        {button, button, 2}, // press and release inside
        {button, away, 2},   // released outside
        {away, button, 2},   // pressed outside: the box takes the press
    };
    for (const Step &s : steps) {
        c->mouseMove(mouse_at(*c, s.down.x, s.down.y));
        c->mouseDown(mouse_at(*c, s.down.x, s.down.y));
        c->mouseUp(mouse_at(*c, s.up.x, s.up.y));
        EXPECT_EQ(compiles(t), s.compiles);
        EXPECT_FALSE(c->compilePressed);
        EXPECT_FALSE(c->forwarding);
    }
    // Hovering the button shows the white plate; leaving clears it.
    c->mouseMove(mouse_at(*c, button.x, button.y));
    EXPECT_TRUE(c->compileHover);
    // The white plate at alpha 0.8 over the bottom bar.
    const juce::Colour plate = juce::Colour(125, 127, 132).interpolatedWith(juce::Colours::white, 0.8f);
    EXPECT_TRUE(near(frame_of(*c).getPixelAt(9, static_cast<int>(h - 0.5f * 17)), plate));
    c->mouseExit(mouse_at(*c, -5, -5));
    EXPECT_FALSE(c->compileHover);
    // Without "compile.svg" on the search path the button has no icon and
    // works all the same (above); once the shipped icon can be found, the
    // next component loads it and draws it in the button: its dark
    // triangle at the centre.
    const float s = 0.6f * 17;
    auto button_centre = [&](CodeBoxComponent &k) {
        return frame_of(k).getPixelAt(static_cast<int>(10 + s / 2), static_cast<int>(h - 0.8f * 17 + s / 2));
    };
    if (!CodeBoxComponent::hasCompileIcon()) {
        EXPECT_GT(button_centre(*c).getBrightness(), 0.4f);
    }
    ASSERT_EQ(path_addnamed(1, KIVO_ICON_DIR, 0, 0), 0);
    path_buildcache();
    t_object *later = make_view(patcher);
    CodeBoxComponent *d = component_of(later, b);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(CodeBoxComponent::hasCompileIcon());
    const juce::Colour mid = button_centre(*d);
    EXPECT_LT(mid.getBrightness(), 0.4f) << mid.toDisplayString(true);
    object_attr_setobj(b, gensym("compiletarget"), nullptr);
}

TEST_F(CodeBoxTest, PressOnTheBarSelectsTheBoxInAnUnlockedView) {
    t_object *b = codebox();
    ASSERT_NE(b, nullptr);
    t_object *view = make_view(patcher);
    object_attr_setchar(view, gensym("locked"), 0);
    settle(view);
    CodeBoxComponent *c = component_of(view, b);
    ASSERT_NE(c, nullptr);
    t_rect before{};
    jbox_get_patching_rect(b, &before);
    // Press on the bar, drag and release: the box is selected and moved.
    // The pointer moves on the screen; the component moves with the box.
    const juce::Point<float> press = c->localPointToGlobal(juce::Point<float>(60, 5));
    auto at = [&](juce::Point<float> screen) {
        const juce::Point<float> p = c->getLocalPoint(nullptr, screen);
        return mouse_at(*c, p.x, p.y, c->getLocalPoint(nullptr, press));
    };
    c->mouseDown(at(press));
    EXPECT_TRUE(c->forwarding);
    for (int step = 1; step <= 3; ++step) c->mouseDrag(at(press + juce::Point<float>(10.0f * step, 5.0f * step)));
    EXPECT_TRUE(c->forwarding);
    c->mouseUp(at(press + juce::Point<float>(30, 15)));
    EXPECT_FALSE(c->forwarding);
    long n = 0;
    t_atom *av = nullptr;
    pvprobe_selected_objects(view, 0, &n, &av, 0, 0);
    std::vector<t_object *> selected;
    for (long i = 0; i < n; ++i) selected.push_back(static_cast<t_object *>(atom_getobj(av + i)));
    if (av) sysmem_freeptr(av);
    EXPECT_EQ(selected, std::vector<t_object *>{b});
    t_rect after{};
    jbox_get_patching_rect(b, &after);
    EXPECT_EQ(after.x - before.x, 30);
    EXPECT_EQ(after.y - before.y, 15);
    // The editor's region belongs to the box: the frame's edges do not.
    using Wants = long (*)(t_object *, t_object *, t_pt, long);
    auto wants = reinterpret_cast<Wants>(reinterpret_cast<void (*)()>(zgetfn(b, gensym("wantsunlockedinteraction"))));
    ASSERT_NE(wants, nullptr);
    EXPECT_EQ(wants(b, view, {100, 50}, 0), 1);
    EXPECT_EQ(wants(b, view, {100, 10}, 0), 0);
    EXPECT_EQ(wants(b, view, {3, 50}, 0), 0);
    EXPECT_EQ(wants(b, view, {100, 160}, 0), 0);
}

TEST_F(CodeBoxTest, ErrorsAndCodeReachEveryView) {
    t_object *b = codebox();
    ASSERT_NE(b, nullptr);
    t_object *first = make_view(patcher);
    CodeBoxComponent *c1 = component_of(first, b);
    ASSERT_NE(c1, nullptr);

    t_string *code = string_new("line one\nline two");
    send_typed(b, "setcode", {anobj(code)});
    EXPECT_EQ(c1->getTextEditor().document.getAllContent(), "line one\nline two");
    EXPECT_EQ(saved_code(b), "line one\nline two");
    // "setcode" replaces the text as one undoable step.
    c1->getTextEditor().document.undo();
    EXPECT_EQ(c1->getTextEditor().document.getAllContent(), "");
    c1->getTextEditor().document.redo();

    // Reports with good and bad numbers; a non-dictionary is ignored.
    t_dictionary *bad = dictionary_new();
    dictionary_appendlong(bad, gensym("line"), 2);
    dictionary_appendstring(bad, gensym("msg"), "unexpected token");
    t_dictionary *odd = dictionary_new();
    dictionary_appendsym(odd, gensym("line"), gensym("two"));
    dictionary_appendlong(odd, gensym("col"), -1000000000000LL);
    send_typed(b, "seterror", {anobj(bad)});
    send_typed(b, "seterror", {anobj(odd)});
    send_typed(b, "seterror", {anobj(code)});
    send_typed(b, "seterror", {});
    object_free(bad); // the box keeps clones
    object_free(odd);
    EXPECT_EQ(c1->getTextEditor().annotationComponent->getNumAnnotations(), 2);

    // A new view shows the stored code and reports.
    t_object *second = make_view(patcher);
    CodeBoxComponent *c2 = component_of(second, b);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->getTextEditor().document.getAllContent(), "line one\nline two");
    ASSERT_EQ(c2->getTextEditor().annotationComponent->getNumAnnotations(), 2);
    EXPECT_EQ(c2->getTextEditor().annotationComponent->getAnnotation(0)->line, 2);
    EXPECT_EQ(c2->getTextEditor().annotationComponent->getAnnotation(0)->message, "unexpected token");

    send_typed(b, "clearerrors", {});
    EXPECT_EQ(c1->getTextEditor().annotationComponent->getNumAnnotations(), 0);
    EXPECT_EQ(c2->getTextEditor().annotationComponent->getNumAnnotations(), 0);
    t_object *third = make_view(patcher);
    ASSERT_NE(component_of(third, b), nullptr);
    EXPECT_EQ(component_of(third, b)->getTextEditor().annotationComponent->getNumAnnotations(), 0);

    // Copy, select all and paste address the view's own editor.
    long can = 1;
    object_method(b, gensym("cancopy_forview"), first, &can);
    EXPECT_EQ(can, 0);
    object_method(b, gensym("selectall_forview"), first);
    object_method(b, gensym("cancopy_forview"), first, &can);
    EXPECT_EQ(can, 1);
    object_method(b, gensym("cancopy_forview"), second, &can);
    EXPECT_EQ(can, 0);
    // A "paste" naming something that is not one of its editors still
    // pastes into the first view, never through the stray pointer.
    send_typed(b, "paste", {anobj(code)});
    send_typed(b, "setcode", {anobj(nullptr)});
    object_free(code);
    EXPECT_EQ(saved_code(b), c1->getTextEditor().document.getAllContent().toStdString());
}

TEST_F(CodeBoxTest, ColoursWheelAndDrawerMode) {
    t_object *b = codebox(",\"drawermode\":1");
    ASSERT_NE(b, nullptr);
    t_object *first = make_view(patcher);
    t_object *second = make_view(patcher);
    CodeBoxComponent *c1 = component_of(first, b), *c2 = component_of(second, b);
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c2, nullptr);

    // The colours reach the first view's component; a new one keeps its own.
    const juce::Colour start = c2->barColour;
    t_atom red[4];
    for (int i = 0; i < 4; ++i) atom_setfloat(red + i, i == 0 || i == 3 ? 1.0 : 0.0);
    object_attr_setvalueof(b, gensym("bgcolor"), 4, red);
    object_attr_setvalueof(b, gensym("textcolor"), 4, red);
    EXPECT_EQ(c1->barColour, juce::Colours::red);
    EXPECT_EQ(c2->barColour, start);
    EXPECT_EQ(c1->getEditor().findColour(juce::CodeEditorComponent::defaultTextColourId), juce::Colours::red);
    EXPECT_TRUE(near(frame_of(*c1).getPixelAt(40, 5), juce::Colours::red));

    // The wheel over the editor scrolls it; a wheel without movement does not.
    std::string many;
    for (int i = 0; i < 200; ++i) many += "line " + std::to_string(i) + "\n";
    t_string *text = string_new(many.c_str());
    send_typed(b, "setcode", {anobj(text)});
    object_free(text);
    pump(50); // the editor's scroll bars follow the text asynchronously
    using WheelFn = void (*)(t_object *, t_object *, const juce::MouseEvent *, double, double);
    auto wheel = reinterpret_cast<WheelFn>(reinterpret_cast<void (*)()>(zgetfn(b, gensym("mousewheeldirect"))));
    ASSERT_NE(wheel, nullptr);
    const juce::MouseEvent e = mouse_at(*c1, 50, 50);
    wheel(b, first, &e, 0, 0);
    EXPECT_EQ(c1->getEditor().getFirstLineOnScreen(), 0);
    wheel(b, first, &e, 0, -1.0);
    pump(50);
    EXPECT_GT(c1->getEditor().getFirstLineOnScreen(), 0);
    EXPECT_EQ(c2->getEditor().getFirstLineOnScreen(), 0);

    // In drawer mode the box fills a view whose rectangle changes.
    t_rect r{100, 50, 400, 300};
    object_attr_set_rect(first, gensym("rect"), &r);
    t_rect got{};
    jbox_get_rect_for_view(b, first, &got);
    EXPECT_EQ(got.x, 0);
    EXPECT_EQ(got.y, 0);
    object_attr_get_rect(first, gensym("rect"), &r);
    EXPECT_EQ(got.width, r.width);
    EXPECT_EQ(got.height, r.height);
}

TEST_F(CodeBoxTest, ClosingAViewTakesTheCodeOfTheFirstViewLeft) {
    t_object *b = codebox(",\"code\":\"\"");
    ASSERT_NE(b, nullptr);
    t_object *first = make_view(patcher);
    t_object *second = make_view(patcher);
    object_attr_setchar(first, gensym("locked"), 0);
    CodeBoxComponent *c = component_of(first, b);
    ASSERT_NE(c, nullptr);
    c->getEditor().keyPressed(juce::KeyPress('x', {}, 'x'));
    // The second view goes: the code is now the first view's text.
    object_free(second);
    pump(1);
    c->getEditor().keyPressed(juce::KeyPress('y', {}, 'y'));
    // The last view goes: nothing is left to take the code from.
    object_free(first);
    pump(1);
    EXPECT_EQ(saved_code(b), "x");
}

} // namespace
