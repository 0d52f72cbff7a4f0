// The text field of text boxes: its block that only grows, the change
// notices to views and owner (none before "ready"), the text each view
// shows, measuring with its one-entry cache, painting into a view's
// context, and what it does with bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "boxgeom_support.h"
#include "kivo/jaccess.h"
#include "ui/textfield_internal.h"

using namespace kivo::test::boxgeom;
using kivo::test::S;
using kivo::test::as_method;

namespace {

// Both the owner class and the box get these flags, and with them the box gets a text field, which
// SetUp asserts through b_textfield.
constexpr long kTextFlags = JBOX_FLAG_TEXTFIELD | JBOX_FLAG_TEXT | JBOX_FLAG_FONTATTR;

// Counts calls to the owner's "textchanged" method. SetUp resets it, so each test counts only what
// it causes.
long g_owner_textchanged = 0;
void owner_textchanged(GBox *) { ++g_owner_textchanged; }

// The owner class carries a "textchanged" method, so a test can see the field's change notice
// reaching the owner as well as the notes sent to views.
t_class *owner_class() {
    return gbox_class("tf_owner", kTextFlags, [](t_class *c) {
        class_addmethod(c, as_method(owner_textchanged), "textchanged", AT_CANT, 0);
    });
}

// The fixture holds one owner box at 10,10, 120 by 22, with its text field, a set font name and a
// size of 12. Measurements in a test therefore compare against the same font.
struct Field : ::testing::Test {
    Scene s;
    t_jbox *b = nullptr;
    t_object *tf = nullptr;

    void SetUp() override {
        b = s.box_of(owner_class(), kTextFlags, {10, 10, 120, 22});
        ASSERT_NE(b->b_textfield, nullptr);
        tf = b->b_textfield;
        b->b_fontname = gensym("DejaVu Sans");
        b->b_fontsize = 12;
        // Creating the box leaves notes of its own. Clearing them lets count_notes see only what
        // the test does.
        boxnotes().clear();
        g_owner_textchanged = 0;
    }
    // This is the field's own block, not a copy. TheBlockOnlyGrows compares these pointers to tell
    // whether the block moved.
    const char *text() { return static_cast<const char *>(object_method(tf, S("getptr"))); }
    // The method's answer comes back in a pointer-sized value: 0 when done and -1 when refused, as
    // the tests expect.
    long settext(const char *t) { return static_cast<long>(reinterpret_cast<intptr_t>(object_method(tf, S("settext"), t))); }
    // Calls any method that takes one pointer argument. resizetextbuffer gets its size through
    // this same slot.
    long call(const char *m, const char *t) { return static_cast<long>(reinterpret_cast<intptr_t>(object_method(tf, S(m), t))); }
    // The size starts at -1, so a call that writes no size shows up as -1.
    long buffersize() {
        char *p = nullptr;
        long size = -1;
        object_method(tf, S("gettextptr"), &p, &size);
        return size;
    }
    // Width and height go in as the box's size and come back measured. The first argument is
    // passed as 1; MeasuringAndItsCache shows that a call with nullptr there is measured on its
    // own, not answered from the cache.
    t_textfield_layout measure(double width, double height = 22) {
        double w = width, h = height, minw = 0, minh = 0;
        long lines = -1;
        object_method(tf, S("getlayoutinfo"), reinterpret_cast<void *>(1), &w, &h, &lines, &minw, &minh);
        return {w, h, lines, minw, minh};
    }
};

TEST_F(Field, TheBlockOnlyGrows) {
    // A new field starts with a 31-byte block holding the empty text.
    EXPECT_EQ(buffersize(), 31);
    EXPECT_STREQ(text(), "");
    const char *first = text();
    const std::string t31(31, 'a'), t32(32, 'b');
    EXPECT_EQ(settext(t31.c_str()), 0);
    // The same pointer means the block was not reallocated for a 31-byte text.
    EXPECT_EQ(text(), first) << "31 bytes fit the first block";
    EXPECT_EQ(buffersize(), 31);
    EXPECT_EQ(settext(t32.c_str()), 0);
    // 32 bytes do not fit in 31, so the block grows to exactly the text's length.
    EXPECT_EQ(buffersize(), 32);
    EXPECT_EQ(text(), t32);
    EXPECT_EQ(settext("short"), 0);
    EXPECT_EQ(buffersize(), 32) << "a shorter text keeps the block";

    // Appending and prepending grow the block to the combined length.
    EXPECT_EQ(call("appendtext", " tail"), 0);
    // "short" plus " tail", with "head " put in front, gives "head short tail", 15 bytes.
    EXPECT_EQ(call("prependtext", "head "), 0);
    EXPECT_STREQ(text(), "head short tail");
    std::string longer(40, 'x');
    EXPECT_EQ(call("appendtext", longer.c_str()), 0);
    // 15 + 40 = 55. The block grows to exactly the combined length.
    EXPECT_EQ(buffersize(), static_cast<long>(15 + 40));
    EXPECT_EQ(text(), "head short tail" + longer);
    // A text taken from the field itself survives the block moving.
    const std::string before = text();
    // text() + 5 points into the very block that prependtext may move. The result must still be
    // the old text from its sixth byte on, followed by the whole old text.
    EXPECT_EQ(call("prependtext", text() + 5), 0);
    EXPECT_EQ(text(), before.substr(5) + before);

    // Resizing: exactly size + 1 bytes, a smaller block cuts the text; a
    // block that cannot be had leaves the text as it was.
    EXPECT_EQ(call("resizetextbuffer", reinterpret_cast<const char *>(4)), 0);
    EXPECT_EQ(buffersize(), 4);
    EXPECT_STREQ(text(), "shor");
    // A negative size is refused with -1.
    EXPECT_EQ(call("resizetextbuffer", reinterpret_cast<const char *>(-3)), -1);
    // 2^62 bytes cannot be had, so the call gives -1 and leaves the text and the size unchanged.
    EXPECT_EQ(call("resizetextbuffer", reinterpret_cast<const char *>(intptr_t{1} << 62)), -1);
    EXPECT_STREQ(text(), "shor");
    EXPECT_EQ(buffersize(), 4);
}

TEST_F(Field, ChangesReachViewsThenTheOwnerOnlyWhenReady) {
    // One real change gives one "textchanged" note on the owner box and one call to the owner's
    // method.
    EXPECT_EQ(settext("abc"), 0);
    EXPECT_EQ(count_notes("textchanged", &b->b_ob), 1);
    EXPECT_EQ(g_owner_textchanged, 1);
    // The text it already holds: nothing happens.
    EXPECT_EQ(settext("abc"), 0);
    EXPECT_EQ(count_notes("textchanged", &b->b_ob), 1);
    EXPECT_EQ(g_owner_textchanged, 1);

    // Before "ready" the text changes, but nobody hears of it.
    object_attr_setchar(tf, S("ready"), 0);
    boxnotes().clear();
    EXPECT_EQ(settext("while building"), 0);
    EXPECT_EQ(call("appendtext", "!"), 0);
    // An attribute change is also silent while the field is not ready.
    object_attr_setchar(tf, S("textmargins"), 1);
    EXPECT_STREQ(text(), "while building!");
    EXPECT_TRUE(boxnotes().empty());
    EXPECT_EQ(g_owner_textchanged, 1);
    object_attr_setchar(tf, S("ready"), 1);

    // Attributes: some re-lay the text out, some only redraw, the rest say nothing.
    struct Case {
        const char *attr;
        bool told;
    } cases[] = {{"wordwrap", true},  {"justification", true},   {"readonly", true}, {"underline", true},
                 {"wantstab", true},  {"selectallonedit", false}, {"dontsave", false}, {"visible", false}};
    for (const Case &c : cases) {
        boxnotes().clear();
        object_attr_setchar(tf, S(c.attr), 1);
        EXPECT_EQ(count_notes(c.attr, &b->b_ob), c.told ? 1 : 0) << c.attr;
    }
}

TEST_F(Field, ANewFieldNeedsAnOwnerAndCanTakeItsText) {
    kivo::test::PostCapture posts;
    // With no arguments there is no owner, so no field is made.
    EXPECT_EQ(object_new_typed(S("nobox"), S("textfield"), 0, nullptr), nullptr);
    t_atom notobj;
    // A long in the first slot is not an object, so this is refused too.
    atom_setlong(&notobj, 3);
    EXPECT_EQ(object_new_typed(S("nobox"), S("textfield"), 1, &notobj), nullptr);
    // Each of the two refusals posts the same error once, so exactly two posts match.
    long said = 0;
    for (const std::string &t : posts.texts(POST_KIND_ERROR))
        said += t == "textfield_new: first parameter needs to be the owner." ? 1 : 0;
    EXPECT_EQ(said, 2);

    // A dictionary given as the second argument supplies the field's first text.
    t_dictionary *d = dictionary_new();
    dictionary_appendstring(d, S("text"), "from the dictionary");
    t_atom av[2];
    atom_setobj(av, &b->b_ob);
    atom_setobj(av + 1, d);
    auto *made = static_cast<t_object *>(object_new_typed(S("nobox"), S("textfield"), 2, av));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(static_cast<const char *>(object_method(made, S("getptr"))), "from the dictionary");
    EXPECT_EQ(object_attr_getobj(made, S("owner")), &b->b_ob);
    // A field made this way starts not ready, unlike the fixture's field, which notifies.
    EXPECT_EQ(object_attr_getchar(made, S("ready")), 0);
    // Saving writes the text under "text".
    t_dictionary *out = dictionary_new();
    object_method(made, S("appendtodictionary"), out);
    const char *saved = nullptr;
    // dictionary_getstring answers 0 when the key was found.
    EXPECT_EQ(dictionary_getstring(out, S("text"), &saved), 0);
    EXPECT_STREQ(saved, "from the dictionary");
    object_free(out);
    object_free(made);
    object_free(d);

    // Null texts are refused; the box has no background colour to give.
    EXPECT_EQ(settext(nullptr), -1);
    EXPECT_EQ(call("appendtext", nullptr), -1);
    EXPECT_EQ(call("prependtext", nullptr), -1);
    // gettextptr with null out-pointers answers -1 in a pointer.
    EXPECT_EQ(object_method(tf, S("gettextptr"), nullptr, nullptr), reinterpret_cast<void *>(-1));
    t_jrgba c = {};
    // For this owner, both colour calls answer nonzero.
    EXPECT_NE(textfield_get_bgcolor(tf, &c), 0);
    EXPECT_NE(textfield_set_bgcolor(tf, &c), 0);
}

TEST_F(Field, MeasuringAndItsCache) {
    // The em size of the box's own font gives the expected minimum sizes below.
    t_jfont *font = jbox_createfont(&b->b_ob);
    double emw = 0, emh = 0;
    jfont_get_em_dimensions(font, &emw, &emh);
    jfont_destroy(font);
    settext("one two three");

    // textfield_measurecount counts real measurements. Differences from this starting value count
    // only this test's measurements.
    const unsigned long before = textfield_measurecount();
    t_textfield_layout a = measure(1000);
    t_textfield_layout again = measure(1000);
    EXPECT_EQ(textfield_measurecount() - before, 1u) << "the second question is answered from the cache";
    EXPECT_EQ(a.numlines, 1);
    EXPECT_DOUBLE_EQ(again.width, a.width);
    EXPECT_DOUBLE_EQ(again.height, a.height);
    // The em width is rounded up after taking off 0.0001, so a whole width is not pushed up, and
    // then 8 of margins are added. For example, 7.0 gives ceil(6.9999) = 7, so 15; 7.3 gives 8, so
    // 16.
    EXPECT_DOUBLE_EQ(a.minwidth, std::ceil(emw - 0.0001) + 8) << "one em plus the margins";
    // The height works the same way, with 6 of margins.
    EXPECT_DOUBLE_EQ(a.minheight, std::ceil(emh - 0.0001) + 6);
    EXPECT_EQ(a.width, std::floor(a.width)) << "whole units";
    // Another width, another white-space flag, other margins: measured afresh.
    measure(50);
    double w = 50, h = 22;
    long lines = 0;
    // nullptr as the first argument, with null minimum pointers, means measurement 3.
    object_method(tf, S("getlayoutinfo"), nullptr, &w, &h, &lines, nullptr, nullptr);
    EXPECT_EQ(textfield_measurecount() - before, 3u);
    // Back to width 50 with flag 1: measured again, as 4. The cache holds only the last question.
    measure(50);
    EXPECT_EQ(textfield_measurecount() - before, 4u);
    // The same question as the last one is answered from the cache, so the count stays at 4.
    measure(50);
    EXPECT_EQ(textfield_measurecount() - before, 4u);
    double margins[4] = {10, 3, 10, 3};
    // The margins are left 10 and right 10, so the minimum width grows by 20 - 8 = 12 over the
    // first measurement.
    object_attr_setdouble_array(tf, S("textmargins"), 4, margins);
    t_textfield_layout wide = measure(50);
    EXPECT_EQ(textfield_measurecount() - before, 5u);
    EXPECT_DOUBLE_EQ(wide.minwidth, a.minwidth + 12);
    // A width below one em measures at one em.
    double tiny = 1, th = 1;
    object_method(tf, S("getlayoutinfo"), reinterpret_cast<void *>(1), &tiny, &th, &lines, nullptr, nullptr);
    EXPECT_GE(lines, 3);
}

TEST_F(Field, LineCountsWithoutWrappingAndWhileEditing) {
    settext("first\nsecond\nthird");
    // Without word wrap only newlines break lines, so there are 3 lines even at width 10.
    object_attr_setchar(tf, S("wordwrap"), 0);
    EXPECT_EQ(measure(10).numlines, 3) << "however narrow the box";
    object_attr_setchar(tf, S("wordwrap"), 1);
    // With wrapping, width 10 breaks the words themselves, so there are more than 3 lines.
    EXPECT_GT(measure(10).numlines, 3);

    // When not editing, the empty line after a final newline is not counted.
    settext("abc\n");
    EXPECT_EQ(measure(200).numlines, 1);
    t_object *view = &s.view->ob;
    object_method(tf, S("seteditview"), view);
    EXPECT_EQ(object_attr_getchar(tf, S("isediting")), 1);
    EXPECT_EQ(object_attr_getobj(tf, S("editview")), view);
    EXPECT_EQ(measure(200).numlines, 2) << "the empty last line counts while editing";
    // Measuring while editing leaves the field's own text as it was.
    EXPECT_STREQ(text(), "abc\n") << "measured through a copy";
    // A null view ends editing and clears isediting.
    object_method(tf, S("seteditview"), nullptr);
    EXPECT_EQ(object_attr_getchar(tf, S("isediting")), 0);
}

TEST_F(Field, EachViewSeesItsText) {
    settext("pack 1 2");
    // A string with placeholders is set as the box's "frozen_text" attribute.
    t_object *frozen = static_cast<t_object *>(object_new(S("nobox"), S("string"), "pack $1 $2 and more"));
    ASSERT_NE(frozen, nullptr);
    t_atom a;
    atom_setobj(&a, frozen);
    object_addattr_atoms(&b->b_ob, "frozen_text", S("object"), 0, 1, &a);
    t_object *view = &s.view->ob;
    // A locked view and a null view get the field's own text.
    s.view->locked = 1;
    EXPECT_STREQ(static_cast<const char *>(object_method(tf, S("getptr_forview"), view)), "pack 1 2");
    EXPECT_STREQ(static_cast<const char *>(object_method(tf, S("getptr_forview"), nullptr)), "pack 1 2");
    s.view->locked = 0;
    // An unlocked view gets the frozen text.
    EXPECT_STREQ(static_cast<const char *>(object_method(tf, S("getptr_forview"), view)), "pack $1 $2 and more");
    // The box is measured to fit the longer of its two texts, never from the cache.
    const unsigned long before = textfield_measurecount();
    // With a frozen text present, two identical questions give two measurements.
    double fw = measure(1000).width;
    measure(1000);
    EXPECT_EQ(textfield_measurecount() - before, 2u);
    // A shorter frozen text leaves the field's own to be measured.
    t_object *shorter = static_cast<t_object *>(object_new(S("nobox"), S("string"), "p"));
    atom_setobj(&a, shorter);
    object_attr_setvalueof(&b->b_ob, S("frozen_text"), 1, &a);
    EXPECT_LT(measure(1000).width, fw);
    // Only the first string is freed here. The box holds "p".
    object_free(frozen); // the box frees the one it holds
}

// Painting into a view's context: the owner's text colour, a grey prompt
// for an empty text, nothing in the view that edits it.
TEST_F(Field, PaintsIntoTheViewsContext) {
    // The surface is the box's size, so the pixel loops below cover all of it.
    t_jsurface *surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 120, 22);
    t_jgraphics *g = jgraphics_create(surface);
    t_object *view = &s.view->ob;
    // Paints the surface white and gives the view the context only for the paint call. It then
    // counts every pixel with any channel below 0.9, keeps the darkest one in *ink and returns the
    // count.
    auto inked = [&](t_jrgba *ink) {
        jgraphics_set_source_rgba(g, 1, 1, 1, 1);
        jgraphics_paint(g);
        patcherview_set_jgraphics(view, g);
        object_method(tf, S("paint"), view);
        // Taking the context away again is what makes the last paint call in the test have nothing
        // to draw into.
        patcherview_set_jgraphics(view, nullptr);
        long n = 0;
        for (long y = 0; y < 22; ++y)
            for (long x = 0; x < 120; ++x) {
                t_jrgba c;
                jgraphics_image_surface_get_pixel(surface, x, y, &c);
                if (c.red < 0.9 || c.green < 0.9 || c.blue < 0.9) {
                    // The darkest pixel tells the colour of the ink.
                    if (n == 0 || c.red + c.green + c.blue < ink->red + ink->green + ink->blue) *ink = c;
                    ++n;
                }
            }
        return n;
    };
    t_jrgba ink = {};
    // An empty text with a prompt paints the prompt in grey of about 0.5 on each channel.
    object_attr_setsym(tf, S("emptytext"), S("type here"));
    EXPECT_GT(inked(&ink), 20);
    EXPECT_NEAR(ink.red, 0.5, 0.02);
    EXPECT_NEAR(ink.green, 0.5, 0.02);
    EXPECT_NEAR(ink.blue, 0.5, 0.02);

    t_atom red[4];
    // The atoms 1, 0, 0, 1 give opaque red as the owner box's text colour.
    for (int i = 0; i < 4; ++i) atom_setfloat(red + i, i == 0 || i == 3 ? 1.0 : 0.0);
    object_attr_setvalueof(&b->b_ob, S("textcolor"), 4, red);
    settext("WWWW");
    EXPECT_GT(inked(&ink), 20);
    EXPECT_GT(ink.red, 0.8);
    EXPECT_LT(ink.green, 0.3);

    // While this view edits the field, painting into it draws nothing.
    object_method(tf, S("seteditview"), view);
    EXPECT_EQ(inked(&ink), 0) << "the editor shows the text there";
    object_method(tf, S("seteditview"), nullptr);
    EXPECT_GT(inked(&ink), 20);
    // A view that is not painting has no context: nothing to draw into.
    object_method(tf, S("paint"), view);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(surface);
}

TEST_F(Field, HugeAndInvalidTextsAreKeptAndMeasured) {
    std::string huge;
    while (huge.size() < (1u << 20)) huge += "lorem ipsum dolor sit amet ";
    EXPECT_EQ(settext(huge.c_str()), 0);
    // strlen equal to the source length shows that the field kept the whole text, uncut.
    EXPECT_EQ(std::strlen(text()), huge.size());
    t_textfield_layout big = measure(300);
    // At width 300 this text wraps to more than 1000 lines and more than 1000 units of height.
    EXPECT_GT(big.numlines, 1000);
    EXPECT_GT(big.height, 1000);

    // A zero-ended byte sequence that the test treats as invalid text. It must be kept byte for
    // byte.
    const char invalid[] = {'a', static_cast<char>(0xff), static_cast<char>(0xc3), 'b', static_cast<char>(0xe2),
                            static_cast<char>(0x82), 0};
    EXPECT_EQ(settext(invalid), 0);
    EXPECT_STREQ(text(), invalid);
    t_textfield_layout odd = measure(300);
    EXPECT_EQ(odd.numlines, 1) << "measured as one line, whatever its bytes show";
    EXPECT_GT(odd.width, 8);
}

} // namespace
