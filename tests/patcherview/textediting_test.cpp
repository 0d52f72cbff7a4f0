// Editing a box's text in place in an unlocked view: what reaches the box
// and the undo history when the edit ends, which keys end it, and what
// happens to text that is too long or not UTF-8.
#include <functional>
#include <string>

#include "gesture_fixture.h"
#include "kivo/jaccess.h"
#include "kivo/jtemplates.h"
#include "kivo/sysmem.h"
#include "patcherview/canvas_probe.h"
#include "prefs/history.h"

namespace kivo::test::pv {
namespace {

// UI-library key codes and modifier bits the probe takes.
constexpr long kReturn = 0x0d;  // juce::KeyPress::returnKey on Linux
constexpr long kTab = 0x09;
constexpr long kShift = 1;      // juce::ModifierKeys::shiftModifier
constexpr long kCommand = 2;    // juce::ModifierKeys::ctrlModifier (command on Linux)

class TextEditingTest : public GestureTest {
protected:
    void SetUp() override {
        GestureTest::SetUp();
        if (IsSkipped()) return;
        open({{"obj-1", "t b b", 40, 40, 60, 22, 1, 2}, {"obj-2", "t i", 40, 120, 60, 22, 1, 1}});
        a = box(p, "obj-1");
        b = box(p, "obj-2");
    }

    static std::string text_of(t_object *bx) {
        t_object *tf = jbox_get_textfield(bx);
        const char *s = tf ? static_cast<const char *>(object_method(tf, gensym("getptr"))) : nullptr;
        return s ? s : "";
    }

    std::string editor_text() {
        char *t = nullptr;
        if (teprobe_text(view, &t, nullptr, nullptr, nullptr) != 0 || !t) return "<no editor>";
        std::string s(t);
        sysmem_freeptr(t);
        return s;
    }

    // Replaces the whole edited text by typing it.
    void retype(const char *text) {
        ASSERT_EQ(teprobe_key(view, 'A', kCommand, 'a') >= 0, true);
        teprobe_type(view, text);
    }

    long undo_serial() { return jpatchercontroller_topserialnumber(controller()); }

    t_object *a = nullptr, *b = nullptr;
};

// Return and Tab both end the edit, and the new text lands as exactly one
// undo step named "typing" that undo takes back whole.
TEST_F(TextEditingTest, EndKeysEnterTheTextAsOneTypingStep) {
    struct Case {
        const char *name;
        long key;
    } cases[] = {{"return", kReturn}, {"tab", kTab}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *bx = box(p, "obj-1");
        ASSERT_EQ(teprobe_begin(view, bx, nullptr), 1);
        EXPECT_EQ(teprobe_edit_box(view), bx);
        const long before = undo_serial();
        retype("t b b i");
        pump(20);
        EXPECT_EQ(editor_text(), "t b b i");
        teprobe_key(view, c.key, 0, 0);
        pump(20);
        EXPECT_EQ(teprobe_edit_box(view), nullptr) << "the key did not end the edit";
        t_object *now = box(p, "obj-1");
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(text_of(now), "t b b i");
        EXPECT_EQ(top_undo(), "typing");
        EXPECT_NE(undo_serial(), before);
        jpatchercontroller_undo(controller());
        pump(20);
        EXPECT_EQ(text_of(box(p, "obj-1")), "t b b") << "undo did not restore the text in one step";
        EXPECT_EQ(undo_serial(), before) << "the edit left more than one undo step";
        expect_idle();
    }
}

// The box grows with its text while it is typed, and what was typed joins
// the box's recent texts and, by its class name, the typed-name history
// that ranks completions.
TEST_F(TextEditingTest, TypingGrowsTheBoxAndRecordsTheText) {
    t_rect before{};
    jbox_get_patching_rect(a, &before);
    ASSERT_EQ(teprobe_begin(view, a, nullptr), 1);
    retype("t b b b b b b b b b b b b b b b");
    pump(30);
    t_rect during{};
    jbox_get_patching_rect(a, &during);
    EXPECT_GT(during.width, before.width) << "the box did not grow with its text";
    teprobe_key(view, kReturn, 0, 0);
    pump(20);
    t_symbol **texts = nullptr;
    const long n = objectcollection_gettexts(gensym("box"), gensym("newobj"), gensym("recent"), &texts);
    bool recent = false;
    for (long i = 0; i < n; ++i) recent |= std::string(texts[i]->name) == "t b b b b b b b b b b b b b b b";
    if (texts) sysmem_freeptr(texts);
    EXPECT_TRUE(recent);
    long hn = 0;
    t_historyentry *entries = nullptr;
    userhistory_search(gensym("newobj"), "t", &hn, &entries);
    bool named = false;
    for (long i = 0; i < hn; ++i) named |= entries[i].text == gensym("t");
    if (entries) sysmem_freeptr(entries);
    EXPECT_TRUE(named);
}

// Ending without a change tells the box so and records nothing.
TEST_F(TextEditingTest, UnchangedEditRecordsNothing) {
    const long before = undo_serial();
    const std::string topBefore = top_undo();
    ASSERT_EQ(teprobe_begin(view, a, nullptr), 1);
    pump(20);
    teprobe_key(view, kReturn, 0, 0);
    pump(20);
    EXPECT_EQ(teprobe_edit_box(view), nullptr);
    EXPECT_EQ(text_of(box(p, "obj-1")), "t b b");
    EXPECT_EQ(undo_serial(), before);
    EXPECT_EQ(top_undo(), topBefore);
}

// The UI library reports a change from the message loop; Return pressed
// before that must still enter what was typed.
TEST_F(TextEditingTest, ReturnBeforeTheChangeNoticeKeepsTheTyping) {
    ASSERT_EQ(teprobe_begin(view, a, nullptr), 1);
    retype("t i i");
    teprobe_key(view, kReturn, 0, 0); // no pump in between
    pump(20);
    EXPECT_EQ(teprobe_edit_box(view), nullptr);
    EXPECT_EQ(text_of(box(p, "obj-1")), "t i i");
    EXPECT_EQ(top_undo(), "typing");
}

// In an object box shift-return ends the edit like return.
TEST_F(TextEditingTest, ShiftReturnEndsAnObjectBoxEdit) {
    ASSERT_EQ(teprobe_begin(view, a, nullptr), 1);
    retype("t b");
    pump(20);
    teprobe_key(view, kReturn, kShift, 0);
    pump(20);
    EXPECT_EQ(teprobe_edit_box(view), nullptr);
    EXPECT_EQ(text_of(box(p, "obj-1")), "t b");
}

// A canvas edits one box at a time: beginning another box's edit ends the
// first one with what was typed.
TEST_F(TextEditingTest, OneEditAtATime) {
    ASSERT_EQ(teprobe_begin(view, a, nullptr), 1);
    retype("t f");
    pump(20);
    ASSERT_EQ(teprobe_begin(view, b, nullptr), 1);
    pump(20);
    EXPECT_EQ(teprobe_edit_box(view), b);
    EXPECT_EQ(text_of(box(p, "obj-1")), "t f") << "the first edit was dropped";
    teprobe_end(view);
    pump(20);
    EXPECT_EQ(teprobe_edit_box(view), nullptr);
}

// A first key starts the edit and is typed into it; Return types nothing.
TEST_F(TextEditingTest, StartingKeyIsTyped) {
    ASSERT_EQ(teprobe_begin(view, a, "x"), 1);
    pump(20);
    EXPECT_NE(editor_text().find('x'), std::string::npos);
    teprobe_end(view);
    pump(20);
    ASSERT_EQ(teprobe_begin(view, b, "\n"), 1);
    pump(20);
    EXPECT_EQ(editor_text(), "t i");
}

// Text that is too long or not UTF-8, typed, pasted or inserted: an error
// naming the fault, the edited text as it was, the edit still open, and
// the box's text unchanged once the edit ends.
TEST_F(TextEditingTest, BadInputIsRefusedWholeAndNothingIsLost) {
    const std::string huge(1 << 20, 'a');
    const std::string invalid = std::string("t \xC3\x28 \xFF\xFE ") + "\xE2\x82";
    struct Case {
        const char *name;
        std::function<void(t_object *)> act;
        const char *error;
    } cases[] = {
        {"pasted 1 MB", [&](t_object *v) { teprobe_paste(v, huge.c_str()); }, "longer than"},
        {"inserted 1 MB", [&](t_object *v) { teprobe_insert(v, huge.c_str()); }, "longer than"},
        {"inserted invalid UTF-8", [&](t_object *v) { teprobe_insert(v, invalid.c_str()); },
         "not valid UTF-8"},
        {"typed past the limit",
         [&](t_object *v) {
             std::string full;
             while (full.size() < 32768) full += "b ";
             teprobe_insert(v, full.c_str());
             teprobe_type(v, "c");
         },
         "longer than"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(teprobe_begin(view, a, nullptr), 1);
        pump(10);
        const std::string before = editor_text();
        PostCapture posts;
        c.act(view);
        pump(20);
        bool reported = false;
        for (const auto &e : posts.take()) reported |= e.text.find(c.error) != std::string::npos;
        EXPECT_TRUE(reported) << "no error was posted";
        EXPECT_EQ(teprobe_edit_box(view), a);
        const std::string after = editor_text();
        if (std::string(c.name) == "typed past the limit") EXPECT_EQ(after.size(), 32768u);
        else EXPECT_EQ(after, before);
        teprobe_end(view);
        pump(20);
        a = box(p, "obj-1");
        ASSERT_NE(a, nullptr);
        if (std::string(c.name) != "typed past the limit") {
            EXPECT_EQ(text_of(a), "t b b");
        }
        // Put the box back for the next case.
        if (text_of(a) != "t b b") {
            jpatchercontroller_undo(controller());
            pump(20);
            a = box(p, "obj-1");
        }
    }
}

// The box component can go while its box is still being edited. Only the
// view closing leaves a box to take the text: it lands there as one
// "typing" step once the message loop runs. A box removed mid-edit takes
// its text with it, and the rest of the patcher is left alone.
TEST_F(TextEditingTest, ComponentGoneMidEditEntersTheTextOnlyWhenTheBoxStays) {
    ASSERT_EQ(teprobe_begin(view, a, nullptr), 1);
    retype("t b i");
    pump(20);
    const long before = undo_serial();
    object_free(view);
    view = nullptr;
    pump(50);
    t_object *now = box(p, "obj-1");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(text_of(now), "t b i");
    EXPECT_EQ(top_undo(), "typing");
    EXPECT_EQ(undo_serial(), before + 1);

    // An edit that changed nothing enters nothing when its view goes.
    view = make_view(p);
    object_attr_setlong(view, gensym("locked"), 0);
    settle(view);
    ASSERT_EQ(teprobe_begin(view, b, nullptr), 1);
    pump(20);
    object_free(view);
    view = nullptr;
    pump(50);
    EXPECT_EQ(undo_serial(), before + 1);
    EXPECT_EQ(text_of(b), "t i");

    // The edited box removed mid-edit.
    view = make_view(p);
    object_attr_setlong(view, gensym("locked"), 0);
    settle(view);
    a = box(p, "obj-1");
    ASSERT_EQ(teprobe_begin(view, a, nullptr), 1);
    retype("t f f f");
    t_atom av;
    atom_setobj(&av, a);
    jpatchercontroller_removeobjects(controller(), 1, &av);
    const long afterRemoval = undo_serial();
    pump(50);
    EXPECT_EQ(box(p, "obj-1"), nullptr);
    EXPECT_EQ(teprobe_edit_box(view), nullptr);
    EXPECT_EQ(text_of(b), "t i");
    EXPECT_EQ(undo_serial(), afterRemoval) << "nothing entered after the removal";
}

} // namespace
} // namespace kivo::test::pv
