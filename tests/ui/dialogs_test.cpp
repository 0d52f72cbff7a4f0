// The toolkit's dialogs on a virtual X server: the modal text editor window
// (its own copy, for its layout and placement) and the library's dialog
// functions, answered as a user answers them: a timer of the test finds
// the dialog on the screen while its modal loop runs, types into its fields
// and presses its keys and buttons.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/app_internal.h"
#include "files/loading_internal.h"
#include "juce_ui.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kivo/sysdialog.h"
#include "kivo_test.h"
#include "patcherview/pv_fixture.h"
#include "ui/canvas_services.h"
#include "ui/jdialog.h"
#include "ui/modaleditorwindow.h"
#include "x11_pixels.h"
#include "xtest_input.h"

namespace {

namespace fs = std::filesystem;
using kivo::test::ui::have_display;
using kivo::test::ui::pump;

::testing::Environment *const g_ui = ::testing::AddGlobalTestEnvironment(new kivo::test::ui::JuceEnvironment);

// ---- finding what a dialog shows

template <class T>
T *find_child(juce::Component *c, const std::function<bool(T &)> &match = nullptr) {
    // Depth-first search that checks `c` itself before its children, so the outermost match wins;
    // a null root gives null, and an empty `match` accepts the first `T` found.
    if (!c) return nullptr;
    if (auto *t = dynamic_cast<T *>(c); t && (!match || match(*t))) return t;
    for (juce::Component *child : c->getChildren())
        if (T *t = find_child<T>(child, match)) return t;
    return nullptr;
}

// The modal component on the screen: the dialog whose loop runs.
juce::Component *modal() { return juce::Component::getCurrentlyModalComponent(); }

// Looks only inside the running modal component, matching the button's text exactly; with no
// dialog up, `modal()` is null and so is the result.
juce::TextButton *button_named(const char *text) {
    return find_child<juce::TextButton>(modal(), [text](juce::TextButton &b) { return b.getButtonText() == text; });
}

// JUCE components start with an empty name, so `editor_named("")` finds the first editor the
// dialog never named, which is how the tests reach the main text field.
juce::TextEditor *editor_named(const char *name) {
    return find_child<juce::TextEditor>(modal(), [name](juce::TextEditor &e) { return e.getName() == name; });
}

// Takes the first toggle in the dialog, whatever its text; the name-and-password cases rely on the
// dialog having at most one toggle.
juce::ToggleButton *toggle() { return find_child<juce::ToggleButton>(modal()); }

// The user's acts on the dialog that runs; a missing part fails the test.
void click(const char *button) {
    if (juce::TextButton *b = button_named(button)) b->triggerClick();
    else ADD_FAILURE() << "no button " << button;
}
void press(const char *editor, int key) {
    // Calls the editor's key handler directly, so the key lands whether or not the editor holds
    // keyboard focus; the X-server test covers real focused key delivery instead.
    if (juce::TextEditor *e = editor_named(editor)) e->keyPressed(juce::KeyPress(key));
    else ADD_FAILURE() << "no editor '" << editor << "'";
}
void type(const char *editor, const std::string &text) {
    // Inserts at the caret, so a step that should append must move the caret first: "abc" with the
    // caret at the end plus " more" gives "abc more".
    if (juce::TextEditor *e = editor_named(editor)) e->insertTextAtCaret(juce::String::fromUTF8(text.c_str()));
    else ADD_FAILURE() << "no editor '" << editor << "'";
}
void replace(const char *editor, const std::string &text) {
    // Swaps the whole contents and sends the change notification, so the dialog sees the new text
    // as if the user had edited it.
    if (juce::TextEditor *e = editor_named(editor)) e->setText(juce::String::fromUTF8(text.c_str()), true);
    else ADD_FAILURE() << "no editor '" << editor << "'";
}
void caret_to_end(const char *editor) {
    if (juce::TextEditor *e = editor_named(editor)) e->moveCaretToEnd();
    else ADD_FAILURE() << "no editor '" << editor << "'";
}
void click_toggle() {
    if (juce::ToggleButton *t = toggle()) t->triggerClick();
    else ADD_FAILURE() << "no toggle";
}

// What a user does while a dialog runs, one step every 40 ms; a dialog
// still up after the last step is ended with -99, so that a dialog that
// ignores its user fails the test instead of hanging it.
class User final : public juce::Timer {
public:
    // The timer starts here, but its steps run only once a message loop turns, which in these
    // tests is the dialog's modal loop, so the User must exist before the dialog call.
    explicit User(std::vector<std::function<void()>> s) : steps(std::move(s)) { startTimer(40); }
    // Stops the timer before the steps vector is destroyed, so no tick can reach a step of a
    // finished case.
    ~User() override { stopTimer(); }
    // One step per tick, so four steps end the dialog on the fifth tick, about 200 ms in, if it is
    // still up.
    void timerCallback() override {
        if (next < steps.size()) {
            steps[next++]();
            return;
        }
        stopTimer();
        // Only a dialog still modal is ended; -99 is a result no case expects, so the test shows a
        // mismatch instead of passing.
        if (juce::Component *m = modal()) m->exitModalState(-99);
    }

private:
    std::vector<std::function<void()>> steps;
    // Index of the step the next tick runs; once it reaches the size of `steps`, the next tick
    // ends the dialog.
    size_t next = 0;
};

void shot(const char *name) {
    // Screenshots are taken only when `KIVO_VISUAL_SHOTS` is set; ImageMagick's `import` grabs the
    // X root window, and its exit status is ignored so a missing tool never fails a test.
    if (!std::getenv("KIVO_VISUAL_SHOTS")) return;
    const std::string cmd = std::string("import -window root /tmp/") + name + ".png";
    (void)std::system(cmd.c_str());
}

// Lets the library's dialogs show in a binary without an application: the
// hook stands in for the user's presence and leaves the answer to the
// dialog itself.
long let_dialog_show(t_sysdialog_query *) { return 0; }

class DialogTest : public ::testing::Test {
protected:
    // Dialogs must really open here, so the suppression switch is saved and cleared and the hook
    // that lets them show is installed; TearDown undoes both.
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
        savedSuppress = g_kivo_testing_dialogsuppress;
        g_kivo_testing_dialogsuppress = 0;
        sysdialog_settesthook(let_dialog_show);
    }
    // Undoes SetUp in reverse order, then gives the message loop one more run before the next
    // test.
    void TearDown() override {
        sysdialog_settesthook(nullptr);
        g_kivo_testing_dialogsuppress = savedSuppress;
        pump(20);
    }
    long savedSuppress = 0;
};

// ---- a patcher view that shows one box component on a window

class FakeCanvas : public juce::Component, public kivo::ui::CanvasServices {
public:
    // Answers only for the one box it holds; any other object, or any box when `box` is null,
    // gives null, which is the "box not on the canvas" case below.
    juce::Component *boxComponentFromBoxForToolkit(t_object *b) override { return b == box ? &boxComponent : nullptr; }
    t_object *box = nullptr;
    juce::Component boxComponent;
};

struct FakeView {
    // `ob` comes first, so the address `object_alloc` returns for this class doubles as the
    // `FakeView`, and `new_view` can hand out `&v->ob`.
    t_object ob;
    juce::Component *canvas;
};

void fakeview_patchercomponent(FakeView *x, juce::Component **out) {
    // Answers the "patchercomponent" message with the canvas, which may itself be null, as the
    // "view without a canvas" case uses; a null `out` is left alone.
    if (out) *out = x->canvas;
}

t_object *new_view(juce::Component *canvas) {
    // The class is made and registered once, on the first call, through a static initialised by
    // the lambda; every later call only allocates an instance.
    static t_class *k = [] {
        t_class *c = class_new("dialogtest_view", nullptr, nullptr, sizeof(FakeView), nullptr, 0);
        class_addmethod(c, kivo::test::as_method(fakeview_patchercomponent), "patchercomponent", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    auto *v = static_cast<FakeView *>(object_alloc(k));
    v->canvas = canvas;
    return &v->ob;
}

// An object with no methods: it serves as the box the fake canvas knows, and as an object that is
// not a view.
t_object *new_plain() {
    static t_class *k = [] {
        t_class *c = class_new("dialogtest_plain", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    return static_cast<t_object *>(object_alloc(k));
}

// A window at `at` holding a canvas with one box component at (40, 30).
struct PatcherWindow {
    // The box component sits at (40, 30) inside the canvas, so a window at (150, 150) has its box
    // corner at (190, 180) on the screen.
    explicit PatcherWindow(juce::Point<int> at) {
        box = new_plain();
        canvas.box = box;
        canvas.setBounds(juce::Rectangle<int>(300, 200).withPosition(at));
        canvas.boxComponent.setBounds(40, 30, 60, 20);
        canvas.addAndMakeVisible(canvas.boxComponent);
        // Flag 0 gives a desktop window without native decorations, so the canvas's position is
        // its screen position.
        canvas.addToDesktop(0);
        canvas.setVisible(true);
        view = new_view(&canvas);
    }
    // The view is freed before the box it was made beside, and the canvas leaves the desktop last.
    ~PatcherWindow() {
        object_free(view);
        object_free(box);
        canvas.removeFromDesktop();
    }
    // The screen corner the editor is placed against, 25 px right of and 25 px below it.
    juce::Point<int> boxCorner() const { return canvas.boxComponent.getScreenPosition(); }
    FakeCanvas canvas;
    t_object *box = nullptr;
    t_object *view = nullptr;
};

// ---- the modal text editor window

TEST_F(DialogTest, EditorLayoutKeepsButtonsAndFieldToTheBottomRight) {
    PatcherWindow pw({200, 200});
    ModalEditorWindow w(pw.canvas.boxComponent, "some text", "menubar script", false);
    ModalEditorComponent *c = w.getEditorComponent();
    ASSERT_NE(c, nullptr);
    // 418 x 260 is the editor window's default size, also used by the placement cases.
    EXPECT_EQ(w.getWidth(), 418);
    EXPECT_EQ(w.getHeight(), 260);
    EXPECT_EQ(w.getEditorText(), "some text");
    // The default size, a larger one and a smaller one; at 640 x 480, Cancel lands at (507, 444),
    // OK at (566, 444), and the field is 597 x 389 at (21, 44).
    for (juce::Point<int> size : {juce::Point<int>{418, 260}, {640, 480}, {300, 150}}) {
        w.setSize(size.x, size.y);
        const int W = c->getWidth(), H = c->getHeight();
        SCOPED_TRACE(juce::String(W) + "x" + juce::String(H));
        EXPECT_EQ(c->getCancelButton().getBounds(), juce::Rectangle<int>(W - 133, H - 36, 51, 18));
        EXPECT_EQ(c->getOkButton().getBounds(), juce::Rectangle<int>(W - 74, H - 36, 51, 18));
        EXPECT_EQ(c->getEditor().getBounds(), juce::Rectangle<int>(21, 44, W - 43, H - 91));
        // Follows from the field's bounds, 44 + (H - 91) = H - 47: the gap under the field stays
        // the same at every size.
        EXPECT_EQ(H - c->getEditor().getBottom(), 47);
        EXPECT_EQ(c->getPromptLabel().getPosition(), juce::Point<int>(21, 17));
        EXPECT_GT(c->getPromptLabel().getWidth(), 7);
    }
    // The buttons are told apart by their names, which are their texts.
    EXPECT_EQ(c->getOkButton().getName(), "OK");
    EXPECT_EQ(c->getCancelButton().getName(), "Cancel");
}

TEST(EditorPlacement, OpensBesideTheAnchorInsideTheWorkArea) {
    // `placeFor` puts the window 25 px right of and 25 px below the corner, then pushes it back
    // inside `area` on whichever side it spills over.
    const juce::Rectangle<int> area(0, 0, 1600, 1000);
    struct Case {
        const char *name;
        juce::Point<int> corner, want;
    } cases[] = {
        {"top left", {0, 0}, {25, 25}},
        {"middle", {500, 300}, {525, 325}},
        {"right edge", {1500, 300}, {1600 - 418, 325}},
        {"bottom edge", {500, 900}, {525, 1000 - 260}},
        {"bottom right", {1590, 990}, {1600 - 418, 1000 - 260}},
    };
    // "right edge": 1525 + 418 passes 1600, so x becomes 1182 while y stays 325; "bottom right" is
    // pushed on both axes to (1182, 740).
    for (const Case &c : cases)
        EXPECT_EQ(ModalEditorWindow::placeFor(c.corner, {418, 260}, area), c.want) << c.name;
    // A second monitor to the right: its own edges count.
    EXPECT_EQ(ModalEditorWindow::placeFor({3100, 100}, {418, 260}, {1600, 0, 1600, 1000}),
              juce::Point<int>(3200 - 418, 125));
}

TEST_F(DialogTest, EditorWindowOpensOnTheScreenAndFollowsItsAnchor) {
    // Near the screen's right edge: the window's right edge lies on it.
    {
        // The box corner is at x 1340, and the default width pushes the right edge past the
        // screen's user area, whatever size the virtual screen has.
        PatcherWindow pw({1300, 100});
        ModalEditorWindow w(pw.canvas.boxComponent, "", "", false);
        const juce::Rectangle<int> work =
            juce::Desktop::getInstance().getDisplays().getDisplayForPoint(pw.boxCorner())->userArea;
        EXPECT_EQ(w.getScreenBounds().getRight(), work.getRight());
        // Only the horizontal position is pushed; the vertical offset of 25 stays.
        EXPECT_EQ(w.getScreenY(), pw.boxCorner().y + 25);
    }
    PatcherWindow pw({100, 100});
    ModalEditorWindow w(pw.canvas.boxComponent, "", "", false);
    w.setVisible(true);
    EXPECT_EQ(w.getScreenPosition(), pw.boxCorner() + juce::Point<int>(25, 25));
    // The user drags the patcher window away: the editor goes with it,
    // unclamped.
    pw.canvas.setTopLeftPosition(1500, 850);
    pump(50);
    EXPECT_EQ(w.getScreenPosition(), pw.boxCorner() + juce::Point<int>(25, 25));
    // A drag on the editor's background moves the window with the pointer.
    {
        ModalEditorComponent *c = w.getEditorComponent();
        ASSERT_NE(c, nullptr);
        const juce::Point<int> before = w.getPosition();
        const juce::Time now = juce::Time::getCurrentTime();
        // Builds a left-button event relative to the editor component, with the press recorded at
        // (10, 10), so a drag to (60, 40) is a move of (50, 30).
        auto event = [&](juce::Point<float> at) {
            return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                    juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0, c,
                                    c, now, {10.0f, 10.0f}, now, 1, false);
        };
        c->mouseDown(event({10.0f, 10.0f}));
        c->mouseDrag(event({60.0f, 40.0f}));
        EXPECT_EQ(w.getPosition(), before + juce::Point<int>(50, 30));
    }
    // Painted with the interface's background colour (a dark grey where
    // the interface file has none), as the X server shows it: never the
    // black of a window painted with nothing.
    juce::Colour bg(0xff333333);
    jcolor_getjucecolor(gensym("projectwindow_background"), &bg);
    w.setTopLeftPosition(300, 300);
    w.toFront(false);
    auto *peer = w.getPeer();
    ASSERT_NE(peer, nullptr);
    // On X11 the peer's native handle is the X window id that the pixel reader takes.
    const auto window = reinterpret_cast<unsigned long>(peer->getNativeHandle());
    // Only the RGB part is compared, since the alpha byte is masked off the colour before it is
    // checked against the pixel.
    const uint32_t want = bg.getARGB() & 0xFFFFFFu;
    std::optional<uint32_t> px;
    // Polls up to 40 times at 50 ms; (8, 30) lies left of both the prompt at x 21 and the field,
    // so it shows the bare background.
    for (int i = 0; i < 40 && px != want; ++i) { // the X server shows it once the peer has painted
        pump(50);
        px = kivo::test::x11_window_pixel(window, 8, 30);
    }
    ASSERT_TRUE(px.has_value());
    EXPECT_EQ(*px, want);
}

// ---- the box editor

TEST_F(DialogTest, BoxEditorConfirmsOrCancelsAsTheUserChooses) {
    PatcherWindow pw({150, 150});
    struct Case {
        const char *name;
        long flags;
        std::vector<std::function<void()>> steps;
        long result;
        // Null when the case expects no text back; then `out` must stay untouched.
        const char *text; // what comes back when confirmed
    } cases[] = {
        {"OK button", 0,
         {[] { caret_to_end(""); }, [] { type("", " more"); }, [] { shot("box_editor"); }, [] { click("OK"); }}, 0,
         "abc more"},
        {"Return confirms", 1, {[] { caret_to_end(""); }, [] { press("", juce::KeyPress::returnKey); }}, 0, "abc"},
        {"Return types a line", 0,
         {[] { caret_to_end(""); }, [] { press("", juce::KeyPress::returnKey); }, [] { click("OK"); }}, 0, "abc\n"},
        {"Escape", 1, {[] { type("", "lost"); }, [] { press("", juce::KeyPress::escapeKey); }}, -1, nullptr},
        {"Cancel button", 0, {[] { click("Cancel"); }}, -1, nullptr},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        User user(c.steps);
        // `out` starts at a local char, so the check after the call shows whether the function
        // wrote it; on confirm it holds a fresh string freed with `sysmem_freeptr`.
        char sentinel = 0;
        char *out = &sentinel;
        EXPECT_EQ(jdialog_boxeditorwindow(pw.box, pw.view, "menubar script", "abc", c.flags, &out), c.result);
        if (c.text) {
            ASSERT_NE(out, &sentinel);
            EXPECT_STREQ(out, c.text);
            sysmem_freeptr(out);
        } else {
            EXPECT_EQ(out, &sentinel); // the caller's text is left alone
        }
        // Each case must leave no dialog up, or the next case's steps would act on it.
        EXPECT_EQ(modal(), nullptr);
    }
}

// The keys as the X server delivers them to the focused editor: typed text
// goes into the field, Return (when it confirms) ends with the text, and
// Escape drops it.
TEST_F(DialogTest, BoxEditorTakesTheUsersKeysFromTheXServer) {
    // Keys go through the X server's test extension to whichever window has focus, unlike `press`,
    // which calls an editor directly.
    Display *dpy = kivo::test::xtest_open();
    if (!dpy) GTEST_SKIP() << "no X test extension";
    PatcherWindow pw({150, 150});
    struct Case {
        const char *name;
        std::vector<KeySym> keys;
        long result;
        const char *text;
    } cases[] = {
        {"typed, then Return", {XK_End, XK_x, XK_y, XK_Return}, 0, "abcxy"},
        {"typed, then Escape", {XK_x, XK_Escape}, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::function<void()>> steps;
        // The first tick does nothing, giving the editor one 40 ms tick to map and take focus
        // before any key is sent.
        steps.push_back([] {}); // the window maps and takes the focus
        for (KeySym k : c.keys) steps.push_back([dpy, k] { kivo::test::xtest_key(dpy, k); });
        User user(steps);
        char *out = nullptr;
        // Flag 1 here: End puts the caret after "abc", then x and y give "abcxy", and Return
        // confirms it.
        EXPECT_EQ(jdialog_boxeditorwindow(pw.box, pw.view, "t", "abc", 1, &out), c.result);
        if (c.text) {
            ASSERT_NE(out, nullptr);
            EXPECT_STREQ(out, c.text);
            sysmem_freeptr(out);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    // Closed only after every case, once no User can still send keys on it.
    XCloseDisplay(dpy);
}

TEST_F(DialogTest, BoxEditorWithoutAPlaceToShowAnswersMinusOne) {
    PatcherWindow pw({150, 150});
    std::vector<t_object *> patchers;
    // A one-box patcher loaded without any view, so its box has nowhere to show an editor.
    const std::string json =
        R"({"patcher":{"fileversion":1,"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivoclass":"newobj",)"
        R"("text":"print","patching_rect":[10,10,50,22],"numinlets":1,"numoutlets":0}}],"lines":[]}})";
    auto *p = static_cast<t_object *>(
        jpatcher_load_frombuffer("boxeditor.kivopat", 0, json.c_str(), static_cast<long>(json.size()), 0, nullptr));
    ASSERT_NE(p, nullptr);
    t_object *box = jpatcher_get_firstobject(p);
    ASSERT_NE(box, nullptr);
    t_object *notAView = new_plain();
    FakeCanvas emptyCanvas;
    t_object *viewWithoutBox = new_view(&emptyCanvas);
    t_object *viewWithoutCanvas = new_view(nullptr);
    struct Case {
        const char *name;
        t_object *box, *view;
        long suppress;
    } cases[] = {
        {"patcher without a view", box, nullptr, 0},
        {"object that is no view", pw.box, notAView, 0},
        {"view without a canvas", pw.box, viewWithoutCanvas, 0},
        {"box not on the canvas", pw.box, viewWithoutBox, 0},
        {"no box", nullptr, pw.view, 0},
        {"suppressed", pw.box, pw.view, 1},
    };
    for (const Case &c : cases) {
        // The switch is set per case; only the last case turns it on, and it is cleared again
        // after the loop.
        g_kivo_testing_dialogsuppress = c.suppress;
        char *out = nullptr;
        EXPECT_EQ(jdialog_boxeditorwindow(c.box, c.view, "t", "x", 0, &out), -1) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
        EXPECT_EQ(modal(), nullptr) << c.name;
    }
    g_kivo_testing_dialogsuppress = 0;
    object_free(viewWithoutCanvas);
    object_free(viewWithoutBox);
    object_free(notAView);
    object_free(p);
}

// A real patcher in its window: the box editor finds the patcher's first
// view and the box's component there, opens beside it, and the window
// behind it refuses to close while it runs.
class BoxEditorOnAPatcher : public kivo::test::pv::PatcherViewTest {
protected:
    // When the base fixture skips, the hook is not installed; TearDown removes it before the base
    // tears down.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        sysdialog_settesthook(let_dialog_show);
    }
    void TearDown() override {
        sysdialog_settesthook(nullptr);
        PatcherViewTest::TearDown();
    }
};

TEST_F(BoxEditorOnAPatcher, OpensOverTheBoxAndHoldsItsWindowOpen) {
    using kivo::test::pv::patcher_json;
    t_object *p = load(patcher_json({{"obj-1", "print script", 120, 90, 80, 22, 1, 0}}));
    ASSERT_NE(p, nullptr);
    t_object *view = make_view(p, "jwind");
    object_method(view, gensym("vis"));
    settle(view);
    t_object *b = box(p, "obj-1");
    ASSERT_NE(b, nullptr);
    void *canvas = nullptr;
    // The view answers with its canvas component, from which `CanvasServices::of` finds the
    // services that map a box to its component.
    object_method(view, gensym("patchercomponent"), &canvas);
    kivo::ui::CanvasServices *services = kivo::ui::CanvasServices::of(canvas);
    ASSERT_NE(services, nullptr);
    juce::Component *boxComponent = services->boxComponentFromBoxForToolkit(b);
    ASSERT_NE(boxComponent, nullptr);
    // The box's corner is taken before the dialog opens, for the first step's placement check.
    const juce::Point<int> corner = boxComponent->getScreenPosition();

    User user({[corner] {
                   juce::Component *m = modal();
                   ASSERT_NE(m, nullptr);
                   EXPECT_EQ(m->getScreenPosition(), corner + juce::Point<int>(25, 25));
               },
               [view] { object_method(view, gensym("wclose")); }, // the user closes the patcher window
               [p] { EXPECT_EQ(object_attr_getlong(p, gensym("numviews")), 1) << "the window stayed"; },
               [] { caret_to_end(""); }, [] { type("", "\nprint more"); }, [] { click("OK"); }});
    char *out = nullptr;
    // No view is passed: the function finds the patcher's first view and the box's component there
    // by itself.
    ASSERT_EQ(jdialog_boxeditorwindow(b, nullptr, "menubar script", "print script", 0, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "print script\nprint more");
    sysmem_freeptr(out);
    EXPECT_EQ(object_attr_getlong(p, gensym("numviews")), 1);
}

// ---- name and password

struct NamePassword {
    const char *name;
    std::string initialName, initialPassword;
    bool withFlag;
    // The flag's value before the call; it is passed only when `withFlag` is set, otherwise the
    // call gets a null pointer.
    long flag;
    std::vector<std::function<void()>> steps;
    bool confirmed;
    std::string wantName, wantPassword;
    long wantFlag;
};

TEST_F(DialogTest, NameAndPasswordGiveBackWhatWasTypedWithinTheBuffers) {
    // 600 bytes cannot fit a 512-byte buffer, which keeps 511 bytes plus the terminator.
    const std::string six00(600, 'n');
    // 511 bytes would end halfway through a two-byte character, so the cut keeps 510 bytes, that
    // is 255 characters.
    std::string accents; // 300 two-byte characters: 600 bytes
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    // The text is copied into the step, which runs later inside the dialog, and `replace` swaps
    // the field's contents rather than appending to them.
    auto typed = [](const char *editor, std::string text) { return [editor, text] { replace(editor, text); }; };
    auto clicked = [](const char *b) { return [b] { click(b); }; };
    const std::vector<NamePassword> cases = {
        {"confirmed untouched", "ann", "secret", false, 0, {clicked("Connect")}, true, "ann", "secret", 0},
        {"typed, Return", "ann", "", false, 0,
         {typed("", "bob"), typed("password", "pw"), [] { press("password", juce::KeyPress::returnKey); }},
         true, "bob", "pw", 0},
        {"600-byte name cut to 511", "", "", false, 0, {typed("", six00), clicked("Connect")}, true,
         std::string(511, 'n'), "", 0},
        {"a cut never splits a character", "", "", false, 0, {typed("", accents), clicked("Connect")}, true,
         accents.substr(0, 510), "", 0},
        {"Cancel leaves the buffers", "ann", "secret", true, 1, {typed("", "bob"), clicked("Cancel")}, false, "ann",
         "secret", 1},
        {"Escape leaves the buffers", "ann", "secret", false, 0,
         {typed("", "bob"), [] { press("", juce::KeyPress::escapeKey); }}, false, "ann", "secret", 0},
        {"toggle preset and clicked", "ann", "pw", true, 1,
         {[] {
              ASSERT_NE(toggle(), nullptr);
              EXPECT_TRUE(toggle()->isVisible());
              // A flag of 1 shows the toggle on; clicking it turns it off, so the flag comes back
              // 0.
              EXPECT_TRUE(toggle()->getToggleState());
          },
          click_toggle, clicked("Connect")},
         true, "ann", "pw", 0},
        {"without a flag, no toggle", "ann", "pw", false, 0,
         {[] { EXPECT_TRUE(toggle() == nullptr || !toggle()->isVisible()); }, clicked("Connect")}, true, "ann", "pw",
         0},
    };
    for (const NamePassword &c : cases) {
        SCOPED_TRACE(c.name);
        // 512 bytes each, the buffer size the dialog is expected to stay within.
        char name[512], password[512];
        strncpy_zero(name, c.initialName.c_str(), sizeof name);
        strncpy_zero(password, c.initialPassword.c_str(), sizeof password);
        long flag = c.flag;
        User user(c.steps);
        // Without a flag pointer the dialog shows no toggle, as the last case checks.
        const bool got = c.withFlag ? jdialog_getnameandpasswordandremember(name, password, &flag)
                                    : jdialog_getnameandpasswordandremember(name, password, nullptr);
        EXPECT_EQ(got, c.confirmed);
        EXPECT_EQ(std::string(name), c.wantName);
        EXPECT_EQ(std::string(password), c.wantPassword);
        EXPECT_EQ(flag, c.wantFlag);
        EXPECT_EQ(modal(), nullptr);
    }
}

TEST_F(DialogTest, NameAndPasswordDialogAsTheUserSeesIt) {
    User user({[] {
                   juce::Component *m = modal();
                   ASSERT_NE(m, nullptr);
                   // 430 x 220 of content, centred on the screen.
                   auto *content = find_child<juce::Component>(
                       m, [](juce::Component &c) { return c.getWidth() == 430 && c.getHeight() == 220; });
                   ASSERT_NE(content, nullptr);
                   const juce::Point<int> centre =
                       juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();
                   // Only the horizontal centre is compared, with 2 px of slack.
                   EXPECT_LE(std::abs(m->getScreenBounds().getCentreX() - centre.x), 2);
                   juce::TextEditor *nameEditor = editor_named(""), *passwordEditor = editor_named("password");
                   juce::TextButton *connect = button_named("Connect"), *cancel = button_named("Cancel");
                   ASSERT_TRUE(nameEditor && passwordEditor && connect && cancel);
                   EXPECT_EQ(nameEditor->getBounds(), juce::Rectangle<int>(180, 75, 230, 25));
                   EXPECT_EQ(passwordEditor->getBounds(), juce::Rectangle<int>(180, 105, 230, 25));
                   EXPECT_EQ(connect->getBounds(), juce::Rectangle<int>(330, 180, 79, 23));
                   EXPECT_EQ(cancel->getBounds(), juce::Rectangle<int>(237, 180, 79, 23));
                   // U+2022, the bullet character, masks the password.
                   EXPECT_EQ(passwordEditor->getPasswordCharacter(), 0x2022);
                   // The labels end at x 175, right-aligned to the editors.
                   auto *label = find_child<juce::Label>(
                       m, [](juce::Label &l) { return l.getText() == "Password:"; });
                   ASSERT_NE(label, nullptr);
                   EXPECT_EQ(label->getRight(), 175);
               },
               [] { shot("name_and_password"); }, [] { click("Cancel"); }});
    char name[512] = "ann", password[512] = "pw";
    long flag = 1;
    // The dialog was ended with Cancel, so the call answers false.
    EXPECT_FALSE(jdialog_getnameandpasswordandremember(name, password, &flag));
}

// A buffer that holds no terminator within its 512 bytes is read no
// further (the sanitizer catches a read past it).
TEST_F(DialogTest, NameAndPasswordReadUnterminatedBuffersWithinThem) {
    // Heap buffers of exactly 512 bytes with no terminator, so a read past them lands outside the
    // allocation.
    auto *name = static_cast<char *>(std::malloc(512));
    auto *password = static_cast<char *>(std::malloc(512));
    std::memset(name, 'x', 512);
    std::memset(password, 'y', 512);
    User user({[] { click("Connect"); }});
    EXPECT_TRUE(jdialog_getnameandpassword(name, password));
    // Confirmed unchanged, each buffer comes back as its first 511 bytes plus a terminator.
    EXPECT_EQ(std::string(name), std::string(511, 'x'));
    EXPECT_EQ(std::string(password), std::string(511, 'y'));
    std::free(name);
    std::free(password);
}

// Code outside the application reaches the dialog through the application
// object's messages.
TEST_F(DialogTest, NameAndPasswordMessagesOfTheApplicationObject) {
    t_object *app = kivo_getobject();
    ASSERT_NE(app, nullptr);
    char name[512] = "ann", password[512] = "pw";
    long flag = 0;
    {
        // The User lives in this block, so its timer stops before the suppressed call below, which
        // shows no dialog.
        User user({[] { replace("", "eve"); }, click_toggle, [] { click("Connect"); }});
        // The flag starts at 0, and the toggle click turns it to 1; the method's result comes back
        // through the pointer `object_method` returns.
        EXPECT_EQ(reinterpret_cast<t_atom_long>(
                      object_method(app, gensym("name+password+remember"), name, password, &flag)),
                  1);
    }
    EXPECT_STREQ(name, "eve");
    EXPECT_EQ(flag, 1);
    g_kivo_testing_dialogsuppress = 1;
    // With the switch on, the message answers 0 at once and the name stays what the first dialog
    // left.
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(app, gensym("name+password"), name, password)), 0);
    EXPECT_STREQ(name, "eve");
}

// ---- the test switch, and calls from other threads

TEST_F(DialogTest, SuppressedDialogsAnswerAtOnceWithTheirCancelResult) {
    // With the switch on, each call returns at once with its own cancel value: -1 for the file,
    // folder and box-editor calls, 0 for the text dialog, and false for name and password.
    g_kivo_testing_dialogsuppress = 1;
    PatcherWindow pw({150, 150});
    char name[512] = "ann", password[512] = "pw";
    short path = 0;
    t_fourcc type = 0;
    char *text = nullptr;
    EXPECT_EQ(jdialog_getfile(name, &path, &type, nullptr, -1, 0, nullptr, "Open"), -1);
    EXPECT_EQ(jdialog_savefile(name, &path, &type, nullptr, 0, 0, "a.txt"), -1);
    EXPECT_EQ(jdialog_choosefolder(&path, 0), -1);
    EXPECT_EQ(jdialog_boxeditorwindow(pw.box, pw.view, "t", "x", 0, &text), -1);
    EXPECT_EQ(jdialog_showtext("Title", "x", 0, &text), 0);
    EXPECT_FALSE(jdialog_getnameandpassword(name, password));
    EXPECT_STREQ(name, "ann");
    // The cancelled box editor and text dialog both leave `text` unset.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(modal(), nullptr);
}

TEST_F(DialogTest, DialogsAskedForOnAnotherThreadAreRefusedWithAnError) {
    kivo::test::PostCapture posts;
    // Written on the other thread and read only after `join`, so no lock is needed.
    long results[6] = {};
    char name[512] = "ann", password[512] = "pw";
    std::thread other([&] {
        short path = 0;
        t_fourcc type = 0;
        char *text = nullptr;
        t_linklist *list = nullptr;
        results[0] = jdialog_getfile(name, &path, &type, nullptr, -1, 0, nullptr, "Open");
        results[1] = jdialog_savefile(name, &path, &type, nullptr, 0, 0, "a.txt");
        results[2] = jdialog_choosefolder(&path, 0);
        results[3] = jdialog_showtext("Title", "x", 0, &text);
        results[4] = jdialog_getnameandpassword(name, password) ? 1 : 0;
        results[5] = jdialog_choosefilesandfolders(&list, 0);
    });
    other.join();
    // The posts are taken only after the thread has joined and the message loop has run.
    pump(20);
    // The file and folder dialogs refuse with 1, the text dialog with 0, and name and password
    // with false, unlike the -1 the suppression switch gives.
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(results[2], 1);
    EXPECT_EQ(results[3], 0);
    EXPECT_EQ(results[4], 0);
    EXPECT_EQ(results[5], 1);
    EXPECT_STREQ(name, "ann");
    int refused = 0;
    for (const auto &e : posts.take())
        if (e.text.find("only be shown from the main thread") != std::string::npos) ++refused;
    // One refusal per call, six in all.
    EXPECT_EQ(refused, 6);
}

// ---- the shell's dialogs, answered through its test hook

struct Answer {
    // 1 confirms and 0 cancels, the value written into the query's `button`.
    long button = 1;
    std::string answer, chosentype;
    t_sysdialog_query seen{}; // its pointers are good only during the call
    std::string text, defaulttext, initialname;
    std::vector<std::string> offered;
};
// The hook is a plain function with no user data, so it reaches the running test's `Answer`
// through this pointer, set in SetUp and cleared in TearDown.
Answer *g_answer = nullptr;

// Copies every string out while the query's pointers are still good, writing null as an empty
// string, then writes the canned answer; returning 1, unlike `let_dialog_show`, answers the query
// itself.
long answer_hook(t_sysdialog_query *q) {
    g_answer->seen = *q;
    g_answer->text = q->text ? q->text : "";
    g_answer->defaulttext = q->defaulttext ? q->defaulttext : "";
    g_answer->initialname = q->initialname ? q->initialname : "";
    g_answer->offered.assign(q->offered, q->offered + q->numoffered);
    q->button = g_answer->button;
    // `snprintf` cuts the answer to the query's buffer and always terminates it.
    std::snprintf(q->answer, sizeof q->answer, "%s", g_answer->answer.c_str());
    std::snprintf(q->chosentype, sizeof q->chosentype, "%s", g_answer->chosentype.c_str());
    return 1;
}

class ShellDialogs : public ::testing::Test {
protected:
    // The hook answers every query, so no dialog is shown, and this fixture does not check for a
    // display.
    void SetUp() override {
        g_answer = &answer;
        sysdialog_settesthook(answer_hook);
        savedSuppress = g_kivo_testing_dialogsuppress;
        g_kivo_testing_dialogsuppress = 0;
        // A folder named after the test, with a "sub" folder inside, under TMPDIR or /tmp;
        // TearDown removes it whole.
        dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
              (std::string("dialogs-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "sub");
    }
    void TearDown() override {
        sysdialog_settesthook(nullptr);
        g_answer = nullptr;
        g_kivo_testing_dialogsuppress = savedSuppress;
        fs::remove_all(dir);
    }
    // Turns a path id and a file name into a full path, empty when the lookup writes nothing.
    std::string pathname(short id, const char *name = "") {
        char full[KIVO_PATH_MAX] = "";
        path_topathname(id, name, full);
        return full;
    }
    Answer answer;
    fs::path dir;
    long savedSuppress = 0;
};

TEST_F(ShellDialogs, TextOpenSaveAndFolderReachTheShell) {
    // text
    answer.answer = "typed";
    char *text = nullptr;
    // The text dialog answers 1 on confirm with a string freed by `sysmem_freeptr`, and 0 on
    // cancel, unlike the file dialogs, which answer 0 on success.
    EXPECT_EQ(jdialog_showtext("Skin name", "default", 0, &text), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "typed");
    sysmem_freeptr(text);
    EXPECT_EQ(answer.seen.kind, SYSDIALOG_KIND_TEXT);
    EXPECT_EQ(answer.defaulttext, "default");
    answer.button = 0;
    text = nullptr;
    EXPECT_EQ(jdialog_showtext("Skin name", "default", 0, &text), 0);
    EXPECT_EQ(text, nullptr);

    // open: a file of the folder
    std::ofstream(dir / "a.txt") << "x";
    answer.button = 1;
    // The shell answers with a full path, which `jdialog_getfile` splits into the name "a.txt" and
    // a path id for its folder.
    answer.answer = (dir / "a.txt").string();
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    t_fourcc type = 0;
    const t_fourcc textType = KIVO_FOURCC('T', 'E', 'X', 'T');
    EXPECT_EQ(jdialog_getfile(name, &path, &type, &textType, 1, 0, nullptr, "Open as Text"), 0);
    EXPECT_STREQ(name, "a.txt");
    EXPECT_EQ(fs::path(pathname(path, name)).filename(), "a.txt");
    EXPECT_EQ(answer.seen.kind, SYSDIALOG_KIND_OPEN);
    EXPECT_EQ(answer.text, "Open as Text");
    EXPECT_EQ(answer.seen.flags, SYSDIALOG_CHOOSE_FILES);

    // folder: the chosen folder itself comes back
    answer.answer = (dir / "sub").string();
    path = 0;
    EXPECT_EQ(jdialog_choosefolder(&path, 0), 0);
    char folderName[KIVO_PATH_MAX] = "";
    short parent = 0;
    ASSERT_EQ(path_getname(path, folderName, &parent), 0);
    EXPECT_STREQ(folderName, "sub");
    EXPECT_EQ(answer.seen.flags, SYSDIALOG_CHOOSE_FOLDERS);
    EXPECT_EQ(answer.text, "");

    // cancelled, each of them
    answer.button = 0;
    answer.answer.clear();
    EXPECT_NE(jdialog_getfile(name, &path, &type, nullptr, -1, 0, nullptr, "Open"), 0);
    EXPECT_NE(jdialog_choosefolder(&path, 0), 0);
    EXPECT_NE(jdialog_savefile(name, &path, &type, &textType, 1, 0, "b.txt"), 0);
}

// The name the user typed comes back whole, and the initial name's
// extension picks the type offered first, even when the caller passes one
// buffer for both.
TEST_F(ShellDialogs, SaveKeepsEveryCharacterOfTheTypedName) {
    // Over 200 characters, with spaces, parentheses and a two-byte character, so any cut or
    // escaping of the name shows.
    const std::string typed = std::string(200, 'k') + " (copy) é.txt";
    answer.answer = (dir / typed).string();
    answer.chosentype = "Text";
    const t_fourcc types[2] = {KIVO_FOURCC('J', 'S', 'O', 'N'), KIVO_FOURCC('T', 'E', 'X', 'T')};
    char name[KIVO_PATH_MAX] = "notes.txt";
    short path = 0;
    t_fourcc type = 0;
    // `name` is both the buffer and the initial name, so the initial name must be read before the
    // answer overwrites it, as `initialname` checks.
    EXPECT_EQ(jdialog_savefile(name, &path, &type, types, 2, 0, name), 0);
    EXPECT_EQ(std::string(name), typed);
    // The shell chose "Text", which maps back to the second type passed in.
    EXPECT_EQ(type, types[1]);
    EXPECT_EQ(answer.initialname, "notes.txt");
    ASSERT_FALSE(answer.offered.empty());
    // The ".txt" extension of the initial name puts "Text" first, ahead of the JSON type that came
    // first in the caller's list.
    EXPECT_EQ(answer.offered[0], "Text");
}

TEST_F(ShellDialogs, FilesAndFoldersComeBackAsAListAndIgnoreTheSwitch) {
    std::ofstream(dir / "a.txt") << "x";
    // Two chosen paths, one per line: a file, then a folder.
    answer.answer = (dir / "a.txt").string() + "\n" + (dir / "sub").string();
    g_kivo_testing_dialogsuppress = 1; // not this dialog's business
    t_linklist *list = nullptr;
    ASSERT_EQ(jdialog_choosefilesandfolders(&list, 0), 0);
    ASSERT_NE(list, nullptr);
    // The multiple files-and-folders chooser sets all three flags.
    EXPECT_EQ(answer.seen.flags, SYSDIALOG_CHOOSE_FILES | SYSDIALOG_CHOOSE_FOLDERS | SYSDIALOG_CHOOSE_MULTIPLE);
    ASSERT_EQ(linklist_getsize(list), 2);
    auto *file = static_cast<t_sysdialog_filerecord *>(linklist_getindex(list, 0));
    auto *folder = static_cast<t_sysdialog_filerecord *>(linklist_getindex(list, 1));
    EXPECT_STREQ(file->name, "a.txt");
    // A folder comes back as a record of type 'fold'.
    EXPECT_EQ(folder->type, KIVO_FOURCC('f', 'o', 'l', 'd'));
    object_free(list);

    answer.button = 0;
    // The list starts as a non-null pointer, so the check below shows the function writes null on
    // cancel rather than leaving it.
    list = reinterpret_cast<t_linklist *>(&answer); // anything: it is cleared
    EXPECT_NE(jdialog_choosefilesandfolders(&list, 0), 0);
    EXPECT_EQ(list, nullptr);
}

} // namespace
