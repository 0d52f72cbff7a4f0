// The code editor stack with this test's own copy of the components on a
// virtual X server: an owner object that records what the editor sends it,
// keys and double-clicks delivered to the editor, indentation and undo,
// annotations from error dictionaries, the gutter, and highlight ranges
// read back from a snapshot.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <juce_gui_extra/juce_gui_extra.h>

#include "juce_ui.h"
#include "kivo/kivo.h"
#include "kivo/systemclip.h"
#include "kivo_test.h"
#include "ui/codeeditor.h"
#include "ui/codetokenisers.h"

namespace {

using kivo::test::ui::have_display;
using kivo::test::ui::pump;
using Position = juce::CodeDocument::Position;

::testing::Environment *const g_ui = ::testing::AddGlobalTestEnvironment(new kivo::test::ui::JuceEnvironment);

// ---- an owner that writes down what it is sent

struct Owner {
    // The object header comes first so that the pointer from object_alloc can be cast to Owner,
    // and &owner->ob can be handed to the editor as the same object.
    t_object ob;
    // Registered as a symbol attribute at this offset. Tests pass ".js", ".lua" or ".txt" here,
    // and the return-key cases show that indentation depends on it.
    t_symbol *syntax;
    // Registered as a char attribute. DirtyFollowsTheSavePoint reads it straight from the struct
    // and expects 0 or 1, so the editor changes it through the attribute.
    char dirty;
};
// Names of the messages the owner received, in arrival order. Cleared in SetUp so that each test
// sees only its own.
std::vector<std::string> g_sent;
// The object that came as the single argument of the last paste. It is null when paste arrived
// with any other argument count.
JedCodeEditorComponent *g_pasteFrom = nullptr;

// Registered with AT_GIMME, so it accepts any argument list. The sender is only read when exactly
// one atom arrived.
void owner_paste(Owner *, t_symbol *, long argc, t_atom *argv) {
    g_sent.push_back("paste");
    g_pasteFrom = argc == 1 ? static_cast<JedCodeEditorComponent *>(atom_getobj(argv)) : nullptr;
}
void owner_finddone(Owner *) { g_sent.push_back("finddoneclicked"); }

// The class is built and registered once, on the first call, through the static lambda; later
// calls only allocate. The class has no new method, so the fields are filled in here after
// allocation.
Owner *new_owner(const char *syntax) {
    static t_class *k = [] {
        t_class *c = class_new("kvt_codeowner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addattr(c, attr_offset_new("syntax", gensym("symbol"), 0, nullptr, nullptr, offsetof(Owner, syntax)));
        class_addattr(c, attr_offset_new("dirty", gensym("char"), 0, nullptr, nullptr, offsetof(Owner, dirty)));
        class_addmethod(c, kivo::test::as_method(owner_paste), "paste", AT_GIMME, 0);
        class_addmethod(c, kivo::test::as_method(owner_finddone), "finddoneclicked", 0);
        // Registered in the nobox namespace, since the owner is only ever made directly by
        // object_alloc and never appears as a box.
        class_register(gensym("nobox"), c);
        return c;
    }();
    auto *x = static_cast<Owner *>(object_alloc(k));
    x->syntax = gensym(syntax);
    x->dirty = 0;
    return x;
}

// Installed as the editor's controlKeyDown hook in SetUp. Every query then answers false, whatever
// the real keyboard holds.
bool no_super() { return false; }

// Builds a left-button event at p with pressure 1 and both times set to now. The mouse-down
// position equals p, c is both source and originator, and clicks gives the count the editor sees
// (2 for a double click, 3 for a triple).
juce::MouseEvent mouse_at(juce::Component &c, juce::Point<float> p, int clicks) {
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0, &c, &c, now,
                            p, now, clicks, false);
}

// With ch left at 0 the key carries no text character, so it acts as a command or navigation key
// rather than typing.
juce::KeyPress key(int code, int mods = 0, juce::juce_wchar ch = 0) { return juce::KeyPress(code, juce::ModifierKeys(mods), ch); }
// Key code and text character are both c, so the editor inserts c as if it were typed.
juce::KeyPress typed(char c) { return juce::KeyPress(c, juce::ModifierKeys(), static_cast<juce::juce_wchar>(c)); }
constexpr int kCmd = juce::ModifierKeys::commandModifier, kShift = juce::ModifierKeys::shiftModifier;

class CodeEditor : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
        // The hook is a static member shared by every editor, so it is set again before each test.
        JedCodeEditorComponent::controlKeyDown = &no_super;
        g_sent.clear();
        g_pasteFrom = nullptr;
    }
    // The editor is constructed with the owner's object header, so it is reset before the owner is
    // freed. Setting owner back to null lets this run twice: once called from inside a test and
    // once again by the framework.
    void TearDown() override {
        ed.reset();
        if (owner) object_free(owner);
        owner = nullptr;
    }

    // An editor of the syntax, 600 x 300, holding text.
    JedCodeEditorComponent &make(const char *syntax, const juce::String &text = {}) {
        owner = new_owner(syntax);
        ed = std::make_unique<JedTextEditor>(&owner->ob);
        // The size goes on the annotation component that hosts the editor. The gutter takes the
        // left part of it, as GutterWidthFollowsTheDigitsOnScreen checks through e.getX().
        ed->annotationComponent->setSize(600, 300);
        // A true third argument resets the save point and the undo history.
        // DirtyFollowsTheSavePoint shows this leaves dirty at 0 and nothing to undo.
        ed->setText(text, false, true);
        return ed->getEditor();
    }
    JedCodeEditorComponent &editor() { return ed->getEditor(); }
    juce::String text() { return ed->document.getAllContent(); }
    juce::String selected() {
        return editor().getTextInRange(editor().getHighlightedRegion());
    }
    // The middle of a character's cell, a little left of centre so that the
    // click lands on that character rather than after it.
    juce::Point<float> at(int line, int index) {
        const auto r = editor().getCharacterBounds(Position(ed->document, line, index));
        // Example: a cell at x 10, 8 wide, gives 10 + 2.4 = 12.4. That is left of the cell's
        // middle, so the click resolves to this character and not the next.
        return {static_cast<float>(r.getX()) + r.getWidth() * 0.3f, static_cast<float>(r.getCentreY())};
    }
    void double_click(int line, int index, int clicks = 2) {
        editor().mouseDoubleClick(mouse_at(editor(), at(line, index), clicks));
    }
    void select(int startLine, int startIndex, int endLine, int endIndex) {
        editor().selectRegion(Position(ed->document, startLine, startIndex), Position(ed->document, endLine, endIndex));
    }

    Owner *owner = nullptr;
    std::unique_ptr<JedTextEditor> ed;
};

TEST_F(CodeEditor, NormalizeTurnsEveryLineBreakIntoLineFeed) {
    // Each "\r\n" becomes one line feed, a lone "\r" becomes one, and "\n\r" counts as two breaks.
    // So "a\n\rb\r" turns into "a\n\nb\n".
    const struct {
        const char *in, *out;
    } cases[] = {
        {"a\r\nb", "a\nb"}, {"a", "a"}, {"a\r\rb", "a\n\nb"}, {"", ""}, {"\r\n\r\n", "\n\n"}, {"a\n\rb\r", "a\n\nb\n"},
    };
    make(".txt");
    for (const auto &c : cases) {
        ed->setText(c.in, false, true);
        ed->normalize();
        EXPECT_EQ(text(), c.out) << juce::String(c.in).replace("\r", "\\r").replace("\n", "\\n");
        // Normalizing also moves the caret back to the start, in every case.
        EXPECT_EQ(editor().getCaretPos().getPosition(), 0);
    }
    // One undo brings the whole text back.
    ed->setText("x\r\ny\rz", false, true);
    ed->normalize();
    ed->document.undo();
    EXPECT_EQ(text(), "x\r\ny\rz");
}

TEST_F(CodeEditor, DirtyFollowsTheSavePoint) {
    make(".js", "abc");
    EXPECT_EQ(owner->dirty, 0);
    editor().keyPressed(typed('x'));
    EXPECT_EQ(owner->dirty, 1);
    ed->document.undo();
    EXPECT_EQ(owner->dirty, 0);
    ed->setText("new", false, false); // a replacement without a reset stays dirty
    EXPECT_EQ(owner->dirty, 1);
    ed->setText("new", false, true);
    EXPECT_EQ(owner->dirty, 0);
    EXPECT_FALSE(ed->document.getUndoManager().canUndo());
}

TEST_F(CodeEditor, ReturnIndentsAfterABraceAtTheEndOfALine) {
    // The line break the editor inserts is "\r\n" even where the text uses "\n". Leading tabs are
    // kept and tabs are added: "\t\t{" gives three tabs, and "{{" gives two.
    const struct {
        const char *syntax, *text;
        int caret;
        const char *expected;
    } cases[] = {
        {".js", "\t\t{", 3, "\t\t{\r\n\t\t\t"},
        {".js", "\t\t{\nx", 3, "\t\t{\r\n\t\t\t\nx"},
        {".js", "\t\t{ab", 3, "\t\t{\r\nab"}, // the middle of a line: no indentation
        {".lua", "\t}", 2, "\t}\r\n\t"},       // a closing brace takes nothing away
        {".js", "{{", 2, "{{\r\n\t\t"},
        {".txt", "\t\t{", 3, "\t\t{\r\n"},     // plain text never indents
        {".js", "", 0, "\r\n"},
    };
    for (const auto &c : cases) {
        make(c.syntax, c.text);
        ed->setCaretPosition(c.caret);
        EXPECT_TRUE(editor().keyPressed(key(juce::KeyPress::returnKey)));
        EXPECT_EQ(text(), juce::String(c.expected)) << c.syntax << " " << juce::String(c.text).replace("\t", "\\t");
        // Each case needs its own syntax, so the editor and owner are rebuilt. The framework's
        // later TearDown finds nothing left to free.
        TearDown();
    }
}

TEST_F(CodeEditor, DoubleClickSelectsBracketsAndTokens) {
    // On a bracket the selection runs to its partner, with the caret on the opening one: a click
    // at index 7, the last ")", selects from index 1. An unmatched bracket selects nothing and
    // leaves the caret where it was clicked. Tokens keep underscores, stop at ".", but take in a
    // number's decimal point, with the caret at the token's start.
    const struct {
        const char *text;
        int index;
        const char *selection;
        int caret;
    } cases[] = {
        {"f(a(b)c)", 1, "(a(b)c)", 1},
        {"f(a(b)c)", 7, "(a(b)c)", 1},
        {"f(a(b)c)", 3, "(b)", 3},
        {"x = [1, {2}]", 4, "[1, {2}]", 4},
        {"a) b", 1, "", 1},               // a closing bracket without a partner
        {"(a", 0, "", 0},
        {"foo_bar.baz", 1, "foo_bar", 0},
        {"foo_bar.baz", 9, "baz", 8},
        {"x = 12.5;", 5, "12.5", 4},
        {"a.b", 0, "a", 0},
    };
    make(".js");
    for (const auto &c : cases) {
        ed->setText(c.text, false, true);
        double_click(0, c.index);
        EXPECT_EQ(selected(), juce::String(c.selection)) << c.text << " at " << c.index;
        EXPECT_EQ(editor().getCaretPos().getPosition(), c.caret) << c.text << " at " << c.index;
    }
    // A triple click takes the whole line with its break.
    ed->setText("one\ntwo\nthree", false, true);
    double_click(1, 1, 3);
    EXPECT_EQ(selected(), "two\n");
}

TEST_F(CodeEditor, IndentingIsOneUndoStep) {
    make(".js", "a\nb\nc\nd");
    select(0, 0, 2, 1);
    EXPECT_TRUE(editor().keyPressed(key(']', kCmd, ']')));
    EXPECT_EQ(text(), "\ta\n\tb\n\tc\nd");
    EXPECT_EQ(selected(), "a\n\tb\n\tc"); // the selection kept to its text
    // All three tab insertions go in one step, so a single Cmd+Z restores the text.
    EXPECT_TRUE(editor().keyPressed(key('z', kCmd, 'z')));
    EXPECT_EQ(text(), "a\nb\nc\nd");

    ed->setText("\t\tx\n  y\n\tz", false, true);
    select(0, 0, 2, 2);
    // Cmd+[ takes one leading tab from each selected line that starts with a tab.
    EXPECT_TRUE(editor().keyPressed(key('[', kCmd, '[')));
    EXPECT_EQ(text(), "\tx\n  y\nz"); // a line that starts with spaces is left alone
    editor().keyPressed(key('z', kCmd, 'z'));
    EXPECT_EQ(text(), "\t\tx\n  y\n\tz");
    // Cmd+Shift+Z redoes the whole outdent as one step.
    editor().keyPressed(key('z', kCmd | kShift, 'Z'));
    EXPECT_EQ(text(), "\tx\n  y\nz");
}

TEST_F(CodeEditor, UndoStepsSpanNoMoreThanAPauseInTyping) {
    // "ab" and "cd" are typed on either side of a 700 ms wait, so each pair is its own undo step
    // and two undos empty the text.
    auto &e = make(".js");
    e.keyPressed(typed('a'));
    e.keyPressed(typed('b'));
    pump(700); // the grouping timer starts a new step
    e.keyPressed(typed('c'));
    e.keyPressed(typed('d'));
    EXPECT_EQ(text(), "abcd");
    e.keyPressed(key('z', kCmd, 'z'));
    EXPECT_EQ(text(), "ab");
    e.keyPressed(key('z', kCmd, 'z'));
    EXPECT_EQ(text(), "");
}

TEST_F(CodeEditor, KeysThatTalkToTheOwnerAndListeners) {
    struct Eval : JedCodeEditorComponent::JedListener {
        int calls = 0;
        void evaluate() override { ++calls; }
    } eval;
    auto &e = make(".js", "x");
    ed->setCaretPosition(1);

    // Command-Return without a listener does nothing and inserts nothing.
    EXPECT_TRUE(e.keyPressed(key(juce::KeyPress::returnKey, kCmd)));
    EXPECT_EQ(text(), "x");
    e.addListener(&eval);
    // Added twice, yet the single Command-Return below counts one call, so a repeated registration
    // does not double the calls.
    e.addListener(&eval);
    EXPECT_TRUE(e.keyPressed(key(juce::KeyPress::returnKey, kCmd)));
    EXPECT_EQ(eval.calls, 1);
    EXPECT_EQ(text(), "x");
    e.removeListener(&eval);

    // Escape sends finddoneclicked. Cmd+V and Shift+Insert each send paste with the editor as
    // argument instead of inserting text, so the owner decides what to paste.
    EXPECT_TRUE(e.keyPressed(key(juce::KeyPress::escapeKey)));
    EXPECT_TRUE(e.keyPressed(key('v', kCmd, 'v')));
    EXPECT_TRUE(e.keyPressed(key(juce::KeyPress::insertKey, kShift)));
    EXPECT_EQ(g_sent, (std::vector<std::string>{"finddoneclicked", "paste", "paste"}));
    EXPECT_EQ(g_pasteFrom, &e);
    EXPECT_EQ(text(), "x");

    // A key that moves the caret tells the change listeners.
    struct Changes : juce::ChangeListener {
        int n = 0;
        void changeListenerCallback(juce::ChangeBroadcaster *) override { ++n; }
    } changes;
    e.addChangeListener(&changes);
    e.keyPressed(key(juce::KeyPress::leftKey));
    e.keyPressed(key(juce::KeyPress::leftKey)); // already at the start
    // Change messages arrive asynchronously, so the loop runs before counting. The second Left
    // does not move the caret, so the count stays at 1.
    pump(50);
    EXPECT_EQ(changes.n, 1);
    e.removeChangeListener(&changes);
}

TEST_F(CodeEditor, ReadOnlyRefusesEditsButNotNavigationOrUndo) {
    auto &e = make(".js", "ab\ncd");
    // An edit made before read-only mode is turned on; the undo below takes it back even while
    // read-only.
    ed->setCaretPosition(1);
    e.keyPressed(typed('x'));
    ASSERT_EQ(text(), "axb\ncd");
    e.setReadOnly(true);
    // Typing, return, tab, delete, cut and indent are all refused while read-only.
    for (const juce::KeyPress &k : {typed('y'), key(juce::KeyPress::returnKey), key(juce::KeyPress::tabKey, 0, '\t'),
                                    key(juce::KeyPress::backspaceKey), key(juce::KeyPress::deleteKey),
                                    key('x', kCmd, 'x'), key(']', kCmd, ']')})
        e.keyPressed(k);
    EXPECT_EQ(text(), "axb\ncd");
    e.keyPressed(key(juce::KeyPress::downKey));
    EXPECT_EQ(e.getCaretPos().getLineNumber(), 1);
    e.keyPressed(key('z', kCmd, 'z'));
    EXPECT_EQ(text(), "ab\ncd");
    e.setReadOnly(false);
    e.keyPressed(key(juce::KeyPress::tabKey, 0, '\t'));
    EXPECT_TRUE(text().contains("\t")) << "tabs are typed as tab characters";
}

TEST_F(CodeEditor, ArrowOverABracketFlashesItsPartner) {
    auto &e = make(".js", "f(a(b)c)");
    // The caret sits after the last ")" at index 7. Moving left passes it, so its partner at index
    // 1 flashes.
    ed->setCaretPosition(8);
    e.keyPressed(key(juce::KeyPress::leftKey)); // passes over the last ")"
    EXPECT_TRUE(e.isCharacterHighlighted());
    // Its partner, the first "(", shows on an orange cell.
    const auto cell = e.getCharacterBounds(Position(ed->document, 0, 1));
    const juce::Image flash = e.createComponentSnapshot(e.getLocalBounds());
    EXPECT_EQ(flash.getPixelAt(cell.getX() + 1, cell.getY() + 1), juce::Colour(244, 123, 41));
    // By 300 ms the flash has ended.
    pump(300);
    EXPECT_FALSE(e.isCharacterHighlighted());
    ed->setCaretPosition(2);
    // Moving right from index 2 passes "a", which is no bracket, so nothing flashes.
    e.keyPressed(key(juce::KeyPress::rightKey)); // over "a": nothing
    EXPECT_FALSE(e.isCharacterHighlighted());

    // Left with a selection goes to its start and clears it.
    select(0, 2, 0, 5);
    e.keyPressed(key(juce::KeyPress::leftKey));
    EXPECT_EQ(e.getCaretPos().getPosition(), 2);
    EXPECT_TRUE(e.getHighlightedRegion().isEmpty());
}

TEST_F(CodeEditor, ShiftArrowAfterAMouseSelectionGrowsIt) {
    // After the double click the caret sits at the selection's start.
    auto &e = make(".js", "foo_bar baz");
    double_click(0, 2); // "foo_bar", the caret at its start
    ASSERT_EQ(selected(), "foo_bar");
    // The library alone would shrink the selection from its start.
    e.keyPressed(key(juce::KeyPress::rightKey, kShift));
    EXPECT_EQ(selected(), "foo_bar ");
    e.keyPressed(key(juce::KeyPress::rightKey, kShift));
    EXPECT_EQ(selected(), "foo_bar b");

    double_click(0, 9); // "baz"
    // Here the caret is at the start of "baz", and Shift-Left grows the selection leftward over
    // the space.
    e.keyPressed(key(juce::KeyPress::leftKey, kShift));
    EXPECT_EQ(selected(), " baz");
}

TEST_F(CodeEditor, PasteTakesTheClipboardText) {
    auto &e = make(".js", "ab");
    // The length counts the three bytes of "x\ty", and 0 is the success return the test requires.
    // The tab is inserted as it stands.
    ASSERT_EQ(systemclip_puttext("x\ty", 3), 0);
    ed->setCaretPosition(1);
    e.handlePaste();
    EXPECT_EQ(text(), "ax\tyb");
    e.setReadOnly(true);
    // In read-only mode the paste leaves the text as it was.
    e.handlePaste();
    EXPECT_EQ(text(), "ax\tyb");
}

TEST_F(CodeEditor, BracketPartners) {
    juce::CodeDocument doc;
    // Offsets: 0 "(", 2 "(", 4 ")", 7 "(" in quotes, 10 ")", 11 "(", and 12 is the end of the
    // document. A bracket with no partner reports its own offset: neither 0 nor 11 is closed.
    doc.replaceAllContent("(a(b)\n\"(\"c)(");
    const struct {
        int at, partner;
    } cases[] = {{0, 0 /* unbalanced: no partner */}, {2, 4}, {4, 2}, {11, 11}, {12, 11}, {7, 10 /* quoted, counted alike */},
                 {10, 7}};
    for (const auto &c : cases) {
        const Position p(doc, c.at);
        const juce::juce_wchar ch = p.getCharacter();
        // The search forward takes the character sought, then the one that nests. At offset 12 the
        // character is not "(", so the backward search runs and finds the "(" at 11.
        const Position found = (ch == '(') ? codedocument_findnextmatchingcharacter(doc, p, ')', '(')
                                           : codedocument_findpreviousmatchingcharacter(doc, p, '(', ')');
        EXPECT_EQ(found.getPosition(), c.partner) << c.at;
    }
}

TEST_F(CodeEditor, AnnotationsFromErrorDictionaries) {
    auto &e = make(".js", "one\n\ttwo\nthree\nfour");
    JedCodeAnnotationComponent &ac = *ed->annotationComponent;
    // Each JSON text is parsed to a dictionary and freed right after adding. The checks below
    // still read message and description, so the annotation keeps its own copies of the values.
    auto add = [&](const char *json) {
        t_dictionary *d = nullptr;
        EXPECT_EQ(dictobj_dictionaryfromstring(&d, json, 1, nullptr), 0) << json;
        JedCodeAnnotation *a = annotation_component_add_annotation_to_editor(&ac, d);
        object_free(d);
        return a;
    };
    JedCodeAnnotation *zero = add(R"({"line": 0, "msg": "zero"})");
    JedCodeAnnotation *none = add(R"({"msg": "no line", "col": 4})");
    JedCodeAnnotation *two = add(R"({"line": 2, "type": "warning", "msg": "short", "description": "the long story"})");
    JedCodeAnnotation *huge = add(R"({"line": 99999999999, "msg": "far"})");
    JedCodeAnnotation *negative = add(R"({"line": -3, "col": -99999999999})");
    JedCodeAnnotation *words = add(R"({"line": "seven", "col": "x", "msg": 5})");
    ASSERT_EQ(ac.getNumAnnotations(), 6);

    EXPECT_FALSE(zero->button->isVisible());
    EXPECT_TRUE(none->button->isVisible());
    EXPECT_EQ(none->line, 1);
    EXPECT_EQ(none->column, 4);
    EXPECT_EQ(none->type, JedCodeAnnotation::error);
    EXPECT_EQ(two->type, JedCodeAnnotation::warning);
    EXPECT_TRUE(two->showDescription);
    EXPECT_EQ(two->description, "the long story");
    EXPECT_FALSE(huge->button->isVisible());
    EXPECT_FALSE(negative->button->isVisible());
    EXPECT_EQ(words->line, 1);
    EXPECT_EQ(words->column, -1);

    // Placed on their lines, beside the gutter.
    const int h = e.getLineHeight();
    EXPECT_EQ(two->button->getBounds(), juce::Rectangle<int>(4, h, h, h));
    EXPECT_EQ(two->lineComponent->getBounds(), juce::Rectangle<int>(e.getX(), h, e.getWidth(), h));

    // Scrolled past, the first line's annotation hides.
    e.scrollToLine(1);
    EXPECT_FALSE(none->button->isVisible());
    EXPECT_TRUE(two->button->isVisible());
    EXPECT_EQ(two->button->getY(), 0);

    // The marker's click folds the message away.
    auto snapshot_line = [&] { return two->lineComponent->createComponentSnapshot(two->lineComponent->getLocalBounds()); };
    const juce::Image open = snapshot_line();
    // A mouse-up inside the marker toggles expanded off. The loop then compares one row of pixels
    // at mid-height to show that the strip is drawn differently.
    two->button->mouseUp(mouse_at(*two->button, {3.0f, 3.0f}, 1));
    EXPECT_FALSE(two->button->expanded);
    const juce::Image folded = snapshot_line();
    bool differs = false;
    for (int x = 0; x < open.getWidth() && !differs; ++x)
        differs = open.getPixelAt(x, h / 2) != folded.getPixelAt(x, h / 2);
    EXPECT_TRUE(differs);

    ac.clearAnnotations();
    EXPECT_EQ(ac.getNumAnnotations(), 0);
}

TEST_F(CodeEditor, GutterWidthFollowsTheDigitsOnScreen) {
    juce::String lines;
    for (int i = 0; i < 12000; ++i) lines << "line " << i << "\n";
    auto &e = make(".txt", lines);
    JedCodeAnnotationComponent &ac = *ed->annotationComponent;
    // Called directly so that the gutter recomputes from the current first visible line.
    ac.resized();
    EXPECT_EQ(ac.getGutter().getDigits(), 4);
    // Width is digits times character width plus 8; a character 7 wide gives 4 * 7 + 8 = 36. The
    // editor starts right where the gutter ends.
    EXPECT_EQ(ac.getGutter().getWidth(), juce::roundToInt(4 * e.getCharWidth() + 8));
    EXPECT_EQ(e.getX(), ac.getGutter().getWidth());
    e.scrollToLine(10000);
    ac.resized();
    EXPECT_EQ(ac.getGutter().getDigits(), 5);
    EXPECT_EQ(ac.getGutter().getWidth(), juce::roundToInt(5 * e.getCharWidth() + 8));

    // A larger font widens it through the font listener.
    const int before = ac.getGutter().getWidth();
    e.setFont(e.getFont().withHeight(e.getFont().getHeight() * 2));
    EXPECT_GT(ac.getGutter().getWidth(), before);
}

TEST_F(CodeEditor, LineCountChangesReachTheListeners) {
    // First-line changes come with each change in the line count: typing "b" leaves it at 0,
    // return adds a line, and backspace removes it again.
    struct Count : JedCodeEditorComponent::Listener {
        int first = 0, font = 0;
        void codeEditorFirstLineChanged() override { ++first; }
        void codeEditorFontChanged() override { ++font; }
    } count;
    auto &e = make(".txt", "a");
    e.addListener(&count);
    // A null listener is accepted, and the calls below still reach count.
    e.addListener(static_cast<JedCodeEditorComponent::Listener *>(nullptr));
    ed->setCaretPosition(1);
    e.keyPressed(typed('b'));
    EXPECT_EQ(count.first, 0);
    e.keyPressed(key(juce::KeyPress::returnKey));
    EXPECT_EQ(count.first, 1);
    e.keyPressed(key(juce::KeyPress::backspaceKey));
    EXPECT_GE(count.first, 2);
    // Setting the same font still counts as one font change.
    e.setFont(e.getFont());
    EXPECT_EQ(count.font, 1);
    e.removeListener(&count);
}

// Highlight ranges as a user sees them: the editor in a window, read back.
TEST_F(CodeEditor, HighlightRangesFillTheirCharacters) {
    // Three lines of ten spaces each, so every cell shows only background until it is highlighted.
    auto &e = make(".txt", "          \n          \n          ");
    juce::Component window;
    window.setSize(600, 300);
    window.addAndMakeVisible(*ed->annotationComponent);
    // On the desktop the window gets a real peer on the X server, and the short pump lets it
    // appear before the snapshot.
    window.addToDesktop(0);
    window.setVisible(true);
    pump(50);

    auto row_colour = [&](const juce::Image &img, int line, int index) {
        const auto r = e.getCharacterBounds(Position(ed->document, line, index));
        return img.getPixelAt(r.getX() + r.getWidth() / 2, r.getCentreY());
    };
    const juce::Image plain = e.createComponentSnapshot(e.getLocalBounds());
    const juce::Colour background = row_colour(plain, 0, 3);

    e.addHighlightRange(0, 2, 0, 5);
    e.addHighlightRange(1, 8, 2, 1);
    e.repaint();
    const juce::Image lit = e.createComponentSnapshot(e.getLocalBounds());
    for (int index = 0; index < 8; ++index) {
        const bool inside = index >= 2 && index <= 4;
        EXPECT_EQ(row_colour(lit, 0, index) != background, inside) << "line 1, character " << index;
    }
    EXPECT_EQ(row_colour(lit, 1, 7), background);
    EXPECT_NE(row_colour(lit, 1, 9), background);
    EXPECT_NE(row_colour(lit, 2, 0), background);
    EXPECT_EQ(row_colour(lit, 2, 1), background);
    // The right edge of the first line of a multi-line range is filled too.
    EXPECT_NE(lit.getPixelAt(e.getWidth() - 30, e.getCharacterBounds(Position(ed->document, 1, 0)).getCentreY()),
              background);

    e.clearHighlightRanges();
    e.repaint();
    const juce::Image cleared = e.createComponentSnapshot(e.getLocalBounds());
    EXPECT_EQ(row_colour(cleared, 0, 3), background);
    // The window is local while the fixture owns the component, so it is detached before the
    // window is destroyed.
    window.removeChildComponent(ed->annotationComponent.get());
}

// The library's document reads past its lines' ends when they hold damaged
// UTF-8, so damage is replaced on the way in.
TEST_F(CodeEditor, DamagedUtf8IsReplacedOnTheWayIn) {
    make(".lua");
    // Each damaged run is expected to become the same replacement sequence. The "\n" and the lone
    // "\r" pass through unchanged, since setText does not normalize breaks.
    ed->setText(juce::String::fromUTF8("--\xed\x2d\x2d\x2d\n\xff]=]\r\x8e"), false, true);
    EXPECT_EQ(text(), juce::String::fromUTF8("--\xef\xbf\xbd---\n\xef\xbf\xbd]=]\r\xef\xbf\xbd"));
    // Two bytes, a damaged lead byte followed by "(", are pasted through the same replacement.
    ASSERT_EQ(systemclip_puttext("\xc3(", 2), 0);
    editor().handlePaste();
    EXPECT_TRUE(text().startsWith(juce::String::fromUTF8("\xef\xbf\xbd(")));
}

TEST(CodeEditorText, Utf8FromBytes) {
    // length counts bytes, not characters: 14 for the second case. A NUL inside the length ends
    // the text early, and a null pointer gives an empty string whatever the length.
    const struct {
        const char *in;
        size_t length;
        const char *out;
    } cases[] = {
        {"plain", 5, "plain"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9", 14, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9"},
        {"a\x8e", 2, "a\xef\xbf\xbd"},                        // a lone continuation byte
        {"\xe2\x82", 2, "\xef\xbf\xbd\xef\xbf\xbd"},            // cut short at the end
        {"\xc0\xaf", 2, "\xef\xbf\xbd\xef\xbf\xbd"},            // overlong
        {"\xed\xa0\x80", 3, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // a surrogate
        {"ab\0cd", 5, "ab"},                                   // a NUL ends the text
    };
    for (const auto &c : cases)
        EXPECT_EQ(codeeditor_string_fromutf8(c.in, c.length).toStdString(), std::string(c.out)) << c.in;
    EXPECT_EQ(codeeditor_string_fromutf8(nullptr, 4), juce::String());
}

TEST(CodeEditorText, ConvertTabs) {
    // Tabs pad to the next multiple of the width: in "ab\tc\t" the first tab adds two spaces to
    // reach column 4, and the second adds three to reach column 8. A width of 0 gives one space
    // per tab.
    EXPECT_EQ(convertTabs("\tx", 4), "    x");
    EXPECT_EQ(convertTabs("ab\tc\t", 4), "ab  c   ");
    EXPECT_EQ(convertTabs("", 4), "");
    EXPECT_EQ(convertTabs("a\t", 0), "a ");
}

} // namespace
