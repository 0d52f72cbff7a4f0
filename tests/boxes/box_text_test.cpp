// Fonts, text layout and the text of text boxes: measurement with pinned
// typefaces, the text field's layout information, and the fitting of a
// box's rectangle to its text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "boxgeom_support.h"
#include "prefs/styles.h"
#include "ui/textfield_internal.h"

namespace unit_boxes_box_text_test {

using namespace kivo::test::boxgeom;
using kivo::test::S;

namespace {

// Flags for every box text_box makes: a text field with its text and font attributes, plus the
// fixed-width and justification handling that the bfixwidth and justification tests below call on.
constexpr long kTextFlags = JBOX_FLAG_TEXTFIELD | JBOX_FLAG_TEXT | JBOX_FLAG_FONTATTR |
                            JBOX_FLAG_FIXWIDTH | JBOX_FLAG_TEXTJUSTIFICATION;

// Passed to jbox_setrect, jbox_reline and jbox_measuretext so that they work on b_patching_rect
// rather than the presentation rectangle.
t_symbol *PR() { return gensym("patching_rect"); }

// A plain DejaVu Sans font of the given size; the caller owns the returned font and must
// jfont_destroy it.
t_jfont *dejavu(double size) { return jfont_create("DejaVu Sans", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, size); }

// Single-line width of the text in DejaVu Sans, which the tests use as the expected measure; the
// height is not asked for, and the font is destroyed before returning.
double text_width(const char *text, double size = 12) {
    t_jfont *f = dejavu(size);
    double w = 0;
    jfont_text_measure(f, text, &w, nullptr);
    jfont_destroy(f);
    return w;
}

// A text box in DejaVu Sans 12 holding the text.
t_jbox *text_box(Scene &s, const char *text, t_rect r, long inlets = 1, long outlets = 1) {
    // The box is made 200 by 40 and the wanted rectangle is written only at the end, so any
    // fitting done while the text is set cannot alter the rectangle the test starts from.
    t_jbox *b = s.box(kTextFlags, {r.x, r.y, 200, 40}, inlets, outlets);
    // A text field is made here only when the box came back without one.
    if (!b->b_textfield) b->b_textfield = textfield_new_for(&b->b_ob);
    // The font is pinned to DejaVu Sans 12 so that box measurements agree with text_width and
    // dejavu.
    b->b_fontname = gensym("DejaVu Sans");
    b->b_fontsize = 12;
    b->b_fontface = 0;
    jbox_settext(b, text);
    // Starts at redraw level 0, so a later raise (as in SetTextRedrawsOnlyWithTheImageBuffer) can
    // be seen.
    b->b_redrawlevel = 0;
    b->b_patching_rect = r; // as stored, before any fitting
    return b;
}

// Lays out the box's text field at the given width and the box's current patching height; the
// struct is zeroed first so that fields the layout leaves unset read as 0.
t_textfield_layout layout(t_jbox *b, double width) {
    t_textfield_layout info = {};
    textfield_layout(b->b_textfield, width, b->b_patching_rect.height, &info);
    return info;
}

// An unknown family must measure exactly like DejaVu Sans in width and height, yet still report
// the family name it was asked for.
TEST(Fonts, MissingFamiliesMeasureAsTheStandInFamily) {
    t_jfont *missing = jfont_create("No Such Family Anywhere", JGRAPHICS_FONT_SLANT_NORMAL,
                                    JGRAPHICS_FONT_WEIGHT_NORMAL, 12);
    t_jfont *pinned = dejavu(12);
    ASSERT_NE(missing, nullptr);
    double wm = 0, wp = 0, hm = 0, hp = 0;
    jfont_text_measure(missing, "Patching boxes", &wm, &hm);
    jfont_text_measure(pinned, "Patching boxes", &wp, &hp);
    // Checks that the measure is real and not zero before the two widths are compared.
    EXPECT_GT(wp, 50);
    EXPECT_DOUBLE_EQ(wm, wp);
    EXPECT_DOUBLE_EQ(hm, hp);
    EXPECT_EQ(jfont_get_family(missing), S("No Such Family Anywhere"));
    // The full height is more than the character height.
    EXPECT_GT(jfont_get_heighttocharheightratio(pinned), 1.0);
    t_jgraphics_font_extents e = {};
    jfont_extents(pinned, &e);
    // One line measured by jfont_text_measure is as tall as the extents height, which is ascent
    // plus descent.
    EXPECT_NEAR(e.height, e.ascent + e.descent, 1e-4);
    EXPECT_DOUBLE_EQ(e.height, hp);
    // Twice the size, twice the width.
    EXPECT_NEAR(text_width("Patching boxes", 24), 2 * wp, 0.5);
    // A null font gives a ratio of 1.0 and does not fail.
    EXPECT_EQ(jfont_get_heighttocharheightratio(nullptr), 1.0);
    jfont_destroy(missing);
    jfont_destroy(pinned);
}

TEST(Fonts, ReferencesAndStyles) {
    t_jfont *f = jfont_create("DejaVu Sans", static_cast<t_jgraphics_font_slant>(2),
                              JGRAPHICS_FONT_WEIGHT_BOLD, 12);
    // A slant value of 2 reads back as 1, and bold reads back as weight 1.
    EXPECT_EQ(jfont_get_slant(f), 1);
    EXPECT_EQ(jfont_get_weight(f), 1);
    // jfont_reference returns the same font and adds a reference, so the destroy just below leaves
    // it usable and only the second destroy at the end releases it.
    EXPECT_EQ(jfont_reference(f), f);
    jfont_destroy(f);
    EXPECT_DOUBLE_EQ(jfont_get_font_size(f), 12); // still referenced once
    // Bold text is wider than regular text.
    double bold = 0;
    jfont_text_measure(f, "Patching boxes", &bold, nullptr);
    EXPECT_GT(bold, text_width("Patching boxes"));
    jfont_destroy(f);
}

TEST(TextLayout, WrapsCutsAndReadsCharacters) {
    t_jfont *f = dejavu(12);
    double widest = std::max({text_width("alpha"), text_width("beta"), text_width("gamma")});
    double w = 0, h = 0;
    long lines = 0;
    // A wrap width of one pixel more than the widest word leaves room for just one word per line,
    // giving 3 lines; the reported width never exceeds the wrap width.
    jfont_text_measuretext_wrapped(f, "alpha beta gamma", widest + 1, 0, &w, &h, &lines);
    EXPECT_EQ(lines, 3);
    EXPECT_LE(w, widest + 1);
    jfont_text_measuretext_wrapped(f, "alpha beta gamma", 1000, 0, &w, &h, &lines);
    EXPECT_EQ(lines, 1);
    EXPECT_NEAR(w, text_width("alpha beta gamma"), 1.0);

    t_jtextlayout *t = jtextlayout_create();
    const char *longtext = "a rather long line of text that cannot fit";
    // A 60 by 20 layout with ellipsis keeps fewer characters than the source, and its last kept
    // character must be one of the two ellipsis codes accepted below.
    jtextlayout_set(t, longtext, f, 0, 0, 60, 20, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                    JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
    long n = jtextlayout_getnumchars(t);
    ASSERT_GT(n, 0);
    EXPECT_LT(n, static_cast<long>(std::strlen(longtext)));
    long last = 0;
    ASSERT_EQ(jtextlayout_getchar(t, n - 1, &last), 0);
    EXPECT_TRUE(last == '.' || last == 0x2026) << last;
    // With NOWRAP in place of the ellipsis flag the text is cut with no mark, so the last
    // character is not a dot.
    jtextlayout_set(t, longtext, f, 0, 0, 60, 20, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                    JGRAPHICS_TEXTLAYOUT_NOWRAP);
    ASSERT_EQ(jtextlayout_getchar(t, jtextlayout_getnumchars(t) - 1, &last), 0);
    EXPECT_NE(last, '.');

    // A top-left layout puts its first baseline at the rounded y plus the
    // ascent; a character's box starts one ascent above it.
    jtextlayout_set(t, "\xC3\xA9", f, 0, 10, 100, 40, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                    static_cast<t_jgraphics_textlayout_flags>(0));
    ASSERT_EQ(jtextlayout_getchar(t, 0, &last), 0);
    EXPECT_EQ(last, 233);
    t_rect box = {};
    ASSERT_EQ(jtextlayout_getcharbox(t, 0, &box), 0);
    t_jgraphics_font_extents e = {};
    jfont_extents(f, &e);
    // Worked case: with y = 10 and an ascent of 11.1, the baseline is round(21.1) = 21 and the
    // character box starts at 21 - 11.1 = 9.9.
    EXPECT_NEAR(box.y, std::round(10 + e.ascent) - e.ascent, 1e-3);
    // The layout has no character at index 1, so asking for its box fails with -1.
    EXPECT_EQ(jtextlayout_getcharbox(t, 1, &box), -1);
    // A zero width leaves the layout empty.
    jtextlayout_set(t, "abc", f, 0, 0, 0, 20, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                    static_cast<t_jgraphics_textlayout_flags>(0));
    jtextlayout_measuretext(t, 0, -1, 1, &w, &h, &lines);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(w, 0);
    jtextlayout_destroy(t);
    jfont_destroy(f);
}

TEST(TextLayout, LegacyFontNumbers) {
    // Names are looked up without regard to case ("ARIAL", "geneva"), and an unknown name gives
    // -1.
    EXPECT_EQ(fontinfo_getnumber(S("ARIAL")), 139);
    EXPECT_EQ(fontinfo_getnumber(S("geneva")), 3);
    EXPECT_EQ(fontinfo_getnumber(S("no such font")), -1);
    EXPECT_EQ(fontinfo_getname(3), S("Geneva"));
    EXPECT_EQ(fontinfo_getname(400), S("Arial"));
    // fontinfo_add replaces the name stored for number 400, after which both directions of the
    // lookup use it; this test does not undo the change.
    fontinfo_add(nullptr, 400, S("Kivo Sans"));
    EXPECT_EQ(fontinfo_getname(400), S("Kivo Sans"));
    EXPECT_EQ(fontinfo_getnumber(S("kivo sans")), 400);
    EXPECT_DOUBLE_EQ(fontinfo_getsize(12), 12);
}

TEST(TextField, LayoutInformation) {
    Scene s;
    t_jbox *b = text_box(s, "", {0, 0, 100, 22});
    t_jfont *f = dejavu(12);
    t_jgraphics_font_extents e = {};
    jfont_extents(f, &e);
    double emw = 0, emh = 0;
    jfont_get_em_dimensions(f, &emw, &emh);
    jfont_destroy(f);
    // Em sizes are rounded up after taking 0.0001 off, so float noise just above a whole number
    // does not add a pixel; for example, 11.00003 gives ceil(10.99993) = 11.
    const double em_w = std::ceil(emw - 0.0001), em_h = std::ceil(emh - 0.0001);
    t_textfield_layout info = layout(b, 100);
    EXPECT_EQ(info.numlines, 0);
    // The smallest size is one em plus the margins, whatever the text.
    EXPECT_DOUBLE_EQ(info.minheight, em_h + 6);
    // The margins are 8 across and 6 down, as the two expectations show.
    EXPECT_DOUBLE_EQ(info.minwidth, em_w + 8);

    jbox_settext(b, "alpha beta gamma delta");
    info = layout(b, 1000);
    EXPECT_EQ(info.numlines, 1);
    EXPECT_NEAR(info.width, text_width("alpha beta gamma delta") + 8, 1.0);
    EXPECT_DOUBLE_EQ(info.minwidth, em_w + 8) << "not the widest word";
    // The width of "gamma" plus the 8 margin pixels plus 1 leaves room for one word per line, so
    // the four words give four lines of e.height each, plus 6.
    info = layout(b, text_width("gamma") + 9);
    EXPECT_EQ(info.numlines, 4);
    EXPECT_NEAR(info.height, 4 * e.height + 6, 1.0);
    EXPECT_DOUBLE_EQ(info.minheight, em_h + 6);

    // The same through the message, as a box class would ask.
    double w = 1000, h = 22, minw = 0, minh = 0;
    long lines = 0;
    // w and h pass the width and height in; lines, minw and minh come back filled.
    object_method(b->b_textfield, S("getlayoutinfo"), reinterpret_cast<void *>(1), &w, &h, &lines,
                  &minw, &minh);
    EXPECT_EQ(lines, 1);
    char *text = nullptr;
    long size = 0;
    object_method(b->b_textfield, S("gettextptr"), &text, &size);
    EXPECT_STREQ(text, "alpha beta gamma delta");
    EXPECT_EQ(size, 31) << "the size of the block, which starts at 31";
}

TEST(BoxText, SizeRuleFitsTheText) {
    Scene s;
    t_jbox *b = text_box(s, "extraordinarily", {0, 0, 100, 22});
    // Asking for 5 by 5 is raised to the layout's minimum size, which does not depend on the
    // longest word.
    jbox_setrect(b, PR(), 0, 0, 5, 5);
    // Raised to one em plus the margins both ways; a long word no longer
    // holds the box open.
    t_textfield_layout info = layout(b, b->b_patching_rect.width);
    EXPECT_DOUBLE_EQ(b->b_patching_rect.width, info.minwidth);
    EXPECT_DOUBLE_EQ(b->b_patching_rect.height, info.minheight);
    EXPECT_LT(b->b_patching_rect.width, text_width("extraordinarily"));
    // Nothing smaller is asked of a box that is large enough.
    jbox_setrect(b, PR(), 0, 0, 30, 40);
    EXPECT_DOUBLE_EQ(b->b_patching_rect.width, 30);
    EXPECT_DOUBLE_EQ(b->b_patching_rect.height, 40);
    // A box that grows both ways is left as asked (but not below the minimum).
    b->b_growboth = 1;
    jbox_setrect(b, PR(), 0, 0, 20, 12);
    EXPECT_DOUBLE_EQ(b->b_patching_rect.width, 20);
    EXPECT_DOUBLE_EQ(b->b_patching_rect.height, 12);
}

TEST(BoxText, RelineWidensUntilTheWantedLineCount) {
    Scene s;
    t_jbox *b = text_box(s, "alpha beta gamma delta epsilon zeta", {0, 0, 100, 22});
    ASSERT_EQ(layout(b, 100).numlines, 3);
    boxnotes().clear();
    // From a width of 100 and three lines, reline widens until the text takes two lines, then sets
    // the height to fit the layout and posts exactly one textchanged note.
    jbox_reline(b, PR(), 2);
    double w = b->b_patching_rect.width;
    EXPECT_EQ(layout(b, w).numlines, 2);
    EXPECT_EQ(layout(b, w - 2).numlines, 3) << "stopped at the first width that fits";
    // Widening goes in steps of 2 from 100; for example, a result of 130 gives (130 - 100) mod 2 =
    // 0.
    EXPECT_EQ(std::fmod(w - 100, 2.0), 0.0) << "steps of 2";
    EXPECT_NEAR(b->b_patching_rect.height, layout(b, w).height, 1e-6);
    EXPECT_EQ(count_notes("textchanged", &b->b_ob), 1);

    // Asking for more lines narrows it again.
    jbox_reline(b, PR(), 3);
    EXPECT_EQ(layout(b, b->b_patching_rect.width).numlines, 3);
    EXPECT_LT(b->b_patching_rect.width, w);
}

TEST(BoxText, RelineGivesUpAboveTheWidthLimit) {
    Scene s;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "word" + std::to_string(i) + " ";
    t_jbox *b = text_box(s, text.c_str(), {0, 0, 100, 22});
    // The one-line width is over 1200, so asking for one line gives up on widening: the width
    // stays 100, and the height still grows to hold the wrapped text.
    ASSERT_GT(text_width(text.c_str()), 1200);
    jbox_reline(b, PR(), 1);
    EXPECT_DOUBLE_EQ(b->b_patching_rect.width, 100);
    EXPECT_GT(b->b_patching_rect.height, 22);
}

TEST(BoxText, RelineLeavesAnEllipsisFieldAlone) {
    Scene s;
    t_jbox *b = text_box(s, "alpha beta gamma delta epsilon zeta", {0, 0, 100, 22});
    // With useellipsis set on the field, reline changes neither width nor height.
    object_attr_setchar(b->b_textfield, S("useellipsis"), 1);
    jbox_reline(b, PR(), 2);
    EXPECT_DOUBLE_EQ(b->b_patching_rect.width, 100);
    EXPECT_DOUBLE_EQ(b->b_patching_rect.height, 22);
}

TEST(BoxText, FixWidthFitsTheTextWithinLimits) {
    Scene s;
    std::string text;
    for (int i = 0; i < 60; ++i) text += "word ";
    t_jbox *wide = text_box(s, text.c_str(), {0, 0, 100, 22});
    // Sixty words give a width between 500 and 602, and the height is at least what the text needs
    // when laid out at 600.
    jbox_bfixwidth(wide, S("bfixwidth"), 0, nullptr);
    EXPECT_LE(wide->b_patching_rect.width, 602);
    EXPECT_GT(wide->b_patching_rect.width, 500);
    EXPECT_GE(wide->b_patching_rect.height, layout(wide, 600).height - 1e-6);

    // Never narrower than its inlets and outlets need.
    t_jbox *narrow = text_box(s, "a", {0, 100, 100, 22}, 4, 1);
    boxnotes().clear();
    // Sent as a message rather than called directly; the fitting still posts one textchanged note.
    object_method_typed(&narrow->b_ob, S("bfixwidth"), 0, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(narrow->b_patching_rect.width, jbox_iowidth(narrow));
    EXPECT_EQ(count_notes("textchanged", &narrow->b_ob), 1);

    // Not in the presentation and no presentation rectangle: nothing.
    t_atom which = kivo::test::Y("presentation_rect");
    // Fitting the presentation rectangle of a box that has none leaves its width at 0.
    jbox_bfixwidth(narrow, S("bfixwidth"), 1, &which);
    EXPECT_DOUBLE_EQ(narrow->b_presentation_rect.width, 0);

    // An empty text is left alone.
    t_jbox *empty = text_box(s, "", {0, 200, 100, 22});
    jbox_bfixwidth(empty, S("bfixwidth"), 0, nullptr);
    EXPECT_DOUBLE_EQ(empty->b_patching_rect.width, 100);

    // A one-line box of 20,000 atoms (an old patcher's message) would be
    // over half a million pixels wide, which the UI library cannot paint.
    std::string atoms;
    for (int i = 0; i < 20000; ++i) atoms += std::to_string(i) + " ";
    atoms.pop_back();
    t_jbox *line = text_box(s, atoms.c_str(), {0, 300, 120, 22});
    // With word wrap off, all 20,000 atoms sit on one line; the fitted width is held between 4000
    // and 8192, the height stays one line, and the field keeps the whole text.
    object_attr_setchar(line->b_textfield, S("wordwrap"), 0);
    jbox_bfixwidth(line, S("bfixwidth"), 0, nullptr);
    EXPECT_GT(line->b_patching_rect.width, 4000);
    EXPECT_LE(line->b_patching_rect.width, 8192);
    EXPECT_LT(line->b_patching_rect.height, 40);
    char *kept = nullptr;
    long keptsize = 0;
    object_method(line->b_textfield, S("gettextptr"), &kept, &keptsize);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::string(kept), atoms);

    // Relined to its one line as an opened patcher does, it stays as bounded.
    t_jbox *relined = text_box(s, atoms.c_str(), {0, 400, 120, 22});
    object_attr_setchar(relined->b_textfield, S("wordwrap"), 0);
    // Reline to one line is held to the same width bounds as bfixwidth.
    jbox_reline(relined, PR(), 1);
    EXPECT_GT(relined->b_patching_rect.width, 4000);
    EXPECT_LE(relined->b_patching_rect.width, 8192);
}

TEST(BoxText, FontSizes) {
    Scene s;
    t_jbox *b = text_box(s, "abc", {0, 0, 100, 22});
    // A size of 2 is raised to 4.
    jbox_setfontsize(b, 2);
    EXPECT_DOUBLE_EQ(b->b_fontsize, 4);
    // Old files state sizes in another unit.
    jpatcher_cast(s.patcher)->fileversion = 0;
    jbox_setfontsize(b, 9);
    t_jfont *f = dejavu(9);
    // With file version 0 the size is scaled by 1.333333333333 and divided by the font's height
    // ratio; for example, a ratio of 1.2 gives 9 × 1.3333 / 1.2 = 10, and any ratio above 1 keeps
    // the result under 12.
    double expected = 9 * 1.333333333333 / jfont_get_heighttocharheightratio(f);
    jfont_destroy(f);
    EXPECT_DOUBLE_EQ(b->b_fontsize, expected);
    EXPECT_LT(expected, 12);
}

TEST(BoxText, FontChangeKeepsTheTextsProportion) {
    Scene s;
    t_jbox *b = text_box(s, "hello", {0, 0, 100, 22});
    long lines = 0;
    double ratio = 0;
    // ratio is the text's laid-out width over the box width of 100.
    jbox_measuretext(b, PR(), &lines, &ratio);
    EXPECT_EQ(lines, 1);
    EXPECT_NEAR(ratio, layout(b, 100).width / 100, 1e-9);
    jbox_updatefont(b, S("fontsize"), b->b_fontname, 0, 0, 24);
    EXPECT_DOUBLE_EQ(b->b_fontsize, 24);
    double used = layout(b, b->b_patching_rect.width).width;
    // After the size change, the width becomes the new text width over the old ratio, rounded up;
    // for example, 88 / 0.4 gives 220.
    EXPECT_DOUBLE_EQ(b->b_patching_rect.width, std::ceil(used / ratio));
    EXPECT_GT(b->b_patching_rect.height, 22); // the larger font needs more height
}

TEST(BoxText, SettingTheFontMakesItTheBoxsOwn) {
    Scene s;
    t_jbox *b = text_box(s, "hello", {0, 0, 100, 22});
    object_style_init(&b->b_ob);
    ASSERT_TRUE(object_attr_getinherited(&b->b_ob, S("fontname")));
    // Setting the font name clears only the fontname inherited mark; fontsize stays inherited even
    // though a size of 12 is passed along with it.
    jbox_updatefont(b, S("fontname"), S("DejaVu Sans"), 0, 0, 12);
    EXPECT_FALSE(object_attr_getinherited(&b->b_ob, S("fontname")));
    EXPECT_TRUE(object_attr_getinherited(&b->b_ob, S("fontsize")));
}

TEST(BoxText, StyleMarksOfOneBoxLeaveItsNeighboursAlone) {
    Scene s;
    t_jbox *a = text_box(s, "one", {0, 0, 100, 22});
    t_jbox *b = text_box(s, "two", {0, 30, 100, 22});
    for (t_jbox *x : {a, b}) object_style_init(&x->b_ob);
    ASSERT_TRUE(object_attr_getinherited(&a->b_ob, S("fontname")));
    ASSERT_TRUE(object_attr_getinherited(&b->b_ob, S("fontname")));

    // setinherited returns 0 on success, and the marks belong to each object: clearing a's
    // fontname and b's fontsize leaves the other three marks set.
    EXPECT_EQ(object_attr_setinherited(&a->b_ob, S("fontname"), 0, 0), 0);
    EXPECT_EQ(object_attr_setinherited(&b->b_ob, S("fontsize"), 0, 0), 0);
    EXPECT_FALSE(object_attr_getinherited(&a->b_ob, S("fontname")));
    EXPECT_TRUE(object_attr_getinherited(&a->b_ob, S("fontsize")));
    EXPECT_TRUE(object_attr_getinherited(&b->b_ob, S("fontname")));
    EXPECT_FALSE(object_attr_getinherited(&b->b_ob, S("fontsize")));

    // A later box of the class starts with every mark again.
    t_jbox *c = text_box(s, "three", {0, 60, 100, 22});
    object_style_init(&c->b_ob);
    EXPECT_TRUE(object_attr_getinherited(&c->b_ob, S("fontname")));
    EXPECT_TRUE(object_attr_getinherited(&c->b_ob, S("fontsize")));
    // Marking an attribute again, and re-initialising, bring the mark back.
    EXPECT_EQ(object_attr_setinherited(&a->b_ob, S("fontname"), 1, 0), 0);
    EXPECT_TRUE(object_attr_getinherited(&a->b_ob, S("fontname")));
    object_style_init(&b->b_ob);
    EXPECT_TRUE(object_attr_getinherited(&b->b_ob, S("fontsize")));
}

// What a box writes of its font: nothing it takes from its style, its own
// value when it has one; the same inside a patcher write (its caches) and
// outside one.
TEST(BoxText, AFontFollowingTheStyleIsNotWrittenAndAnOwnFontIs) {
    Scene s;
    t_jbox *follows = text_box(s, "one", {0, 0, 100, 22});
    t_jbox *own = text_box(s, "two", {0, 30, 100, 22});
    for (t_jbox *x : {follows, own}) object_style_init(&x->b_ob);
    jbox_updatefont(own, S("fontname"), S("DejaVu Serif"), 0, 0, 12);
    ASSERT_TRUE(object_attr_getinherited(&follows->b_ob, S("fontname")));
    ASSERT_FALSE(object_attr_getinherited(&own->b_ob, S("fontname")));
    // Writes the box's attributes into a new dictionary, inside a dictcache begin/end pair when
    // cached is true; it returns "" when no fontname is written and "?" when the entry is not a
    // symbol.
    auto written = [](t_jbox *b, bool cached) {
        if (cached) jbox_dictcache_begin();
        t_dictionary *d = dictionary_new();
        jbox_appendattributes(b, d);
        t_symbol *name = nullptr;
        const bool has = dictionary_hasentry(d, S("fontname")) != 0;
        if (has) dictionary_getsym(d, S("fontname"), &name);
        object_free(d);
        if (cached) jbox_dictcache_end();
        return has ? std::string(name ? name->name : "?") : std::string();
    };
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "within a write" : "alone");
        EXPECT_EQ(written(follows, cached), "");
        EXPECT_EQ(written(own, cached), "DejaVu Serif");
    }
    // Taking the style again stops the box writing it.
    object_attr_setinherited(&own->b_ob, S("fontname"), 1, 0);
    EXPECT_EQ(written(own, true), "");
}

TEST(BoxText, SetTextRedrawsOnlyWithTheImageBuffer) {
    Scene s;
    t_jbox *b = text_box(s, "abc", {0, 0, 100, 22});
    // Without the image buffer, setting the text leaves the redraw level at 0; with it, the level
    // becomes JBOX_REDRAW_BOX, and the field shows the new text either way.
    b->b_useimagebuffer = 0;
    jbox_settext(b, "def");
    EXPECT_EQ(b->b_redrawlevel, 0);
    b->b_useimagebuffer = 1;
    jbox_settext(b, "ghi");
    EXPECT_EQ(b->b_redrawlevel, JBOX_REDRAW_BOX);
    EXPECT_STREQ(static_cast<char *>(object_method(b->b_textfield, S("getptr"))), "ghi");
}

TEST(BoxText, JustificationCodesGoToTheField) {
    Scene s;
    t_jbox *b = text_box(s, "abc", {0, 0, 100, 22});
    // Each pair maps a box justification code to the field's justification value; codes 3 and -1
    // map like 0, and after the last case (-1) the box's own field reads 0.
    const long cases[][2] = {{0, 1}, {1, 4}, {2, 2}, {3, 1}, {-1, 1}};
    for (const auto &c : cases) {
        jbox_settextjustification(b, c[0]);
        EXPECT_EQ(object_attr_getlong(b->b_textfield, S("justification")), c[1]) << c[0];
    }
    EXPECT_EQ(b->b_textjustification, 0);
}

TEST(BoxText, TextFieldFollowsTheBoxText) {
    Scene s;
    t_jbox *b = text_box(s, "", {0, 0, 100, 22});
    ASSERT_NE(b->b_text, nullptr);
    // The box's atom buffer is replaced directly (the old one is freed) with a symbol, a dollar
    // argument and a semicolon; after the field update, its text starts with "pack $1" and holds a
    // ';'.
    t_atom atoms[3] = {kivo::test::Y("pack"), kivo::test::T(AT_DOLLAR, 1), kivo::test::T(AT_SEMI)};
    t_atombuf *text = atombuf_new(3, atoms);
    atombuf_free(b->b_text);
    b->b_text = text;
    jbox_updatetextfield_safe(b, 1);
    std::string shown = static_cast<char *>(object_method(b->b_textfield, S("getptr")));
    EXPECT_EQ(shown.rfind("pack $1", 0), 0u) << shown;
    EXPECT_NE(shown.find(';'), std::string::npos) << shown;
}

} // namespace

}  // namespace unit_boxes_box_text_test
