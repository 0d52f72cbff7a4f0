// Fonts and text: typefaces and their metric stand-ins, font settings,
// text layouts and text on a context, the legacy font numbers and text
// conversions, and the font-name map.
#include <cmath>
#include <cstring>

#include "app/app_internal.h"
#include "app/startup.h"
#include "graphics/graphics_init.h"
#include "graphics/fontmap_internal.h"
#include "graphics_support.h"
#include "kivo_test.h"

using namespace kivo::test::graphics;
using kivo::test::S;

namespace {

// A deleter so that each test's fonts go through jfont_destroy when the test ends, even when an
// ASSERT leaves the test early.
struct FontFree {
    void operator()(t_jfont *f) const { jfont_destroy(f); }
};
using Font = std::unique_ptr<t_jfont, FontFree>;
// A deleter so that text layouts go through jtextlayout_destroy when the test ends, in the same
// way as fonts.
struct LayoutFree {
    void operator()(t_jtextlayout *t) const { jtextlayout_destroy(t); }
};
using Layout = std::unique_ptr<t_jtextlayout, LayoutFree>;

// Slant and weight come in as plain longs and are cast to the enums, so a test can pass a raw
// number such as slant 2 and see how an out-of-range value is treated.
Font font(const char *family, double size = 12, long slant = 0, long weight = 0) {
    return Font(jfont_create(family, static_cast<t_jgraphics_font_slant>(slant),
                             static_cast<t_jgraphics_font_weight>(weight), size));
}

// Looks through the entries that take() returns and answers true if any entry's text holds part
// anywhere in it.
bool posted(kivo::test::PostCapture &posts, const char *part) {
    for (const auto &e : posts.take())
        if (e.text.find(part) != std::string::npos) return true;
    return false;
}

// Only the width is asked for; height goes in as null. Since w starts at 0, a call that writes
// nothing reads as width 0.
double width_of(t_jfont *f, const char *text) {
    double w = 0;
    jfont_text_measure(f, text, &w, nullptr);
    return w;
}

// Each family must measure exactly as its Liberation face while still reporting the name it was
// asked for. The lower-case "arial" case checks that the family match ignores case.
TEST(Fonts, ProprietaryFamiliesMeasureAsTheirLiberationFaces) {
    const char *text = "Patching boxes 0123";
    struct Case {
        const char *family, *face;
    } cases[] = {{"Arial", "Liberation Sans"},
                 {"Times New Roman", "Liberation Serif"},
                 {"Courier New", "Liberation Mono"},
                 {"arial", "Liberation Sans"}};
    for (const auto &c : cases) {
        Font f = font(c.family), face = font(c.face);
        EXPECT_DOUBLE_EQ(width_of(f.get(), text), width_of(face.get(), text)) << c.family;
        EXPECT_EQ(jfont_get_family(f.get()), S(c.family));
    }
    // A different result from DejaVu Sans shows that Arial is matched to its own metric face and
    // does not fall back to a common default.
    Font arial = font("Arial"), dejavu = font("DejaVu Sans");
    EXPECT_NE(width_of(arial.get(), text), width_of(dejavu.get(), text));
    // Courier New measures as a monospaced face: four narrow letters and four wide ones give the
    // same width.
    Font courier = font("Courier New");
    EXPECT_DOUBLE_EQ(width_of(courier.get(), "iiii"), width_of(courier.get(), "MMMM"));
}

TEST(Fonts, SlantWeightUnderlineAndSize) {
    // Creation with slant 2 gives italic (1), but jfont_set_slant with the same 2 gives upright
    // (0).
    Font f = font("Arial", 12, 2, 0); // any non-zero slant at creation
    EXPECT_EQ(jfont_get_slant(f.get()), 1);
    jfont_set_slant(f.get(), static_cast<t_jgraphics_font_slant>(2)); // only 1 means italic
    EXPECT_EQ(jfont_get_slant(f.get()), 0);
    const double plain = width_of(f.get(), "Patching");
    jfont_set_weight(f.get(), JGRAPHICS_FONT_WEIGHT_BOLD);
    EXPECT_EQ(jfont_get_weight(f.get()), 1);
    EXPECT_GT(width_of(f.get(), "Patching"), plain);
    // 0x100 has a low byte of 0, and it reads back as off.
    jfont_set_underline(f.get(), 0x100); // low byte 0: off
    EXPECT_EQ(jfont_get_underline(f.get()), 0);
    jfont_set_underline(f.get(), 1);
    EXPECT_EQ(jfont_get_underline(f.get()), 1);
    EXPECT_DOUBLE_EQ(jfont_get_font_size(f.get()), 12); // kept through the face changes
    jfont_set_font_size(f.get(), 24);
    // f is bold at this point, so the 24-point width is compared with twice the width of a bold
    // 12-point Arial, within half a pixel.
    EXPECT_NEAR(width_of(f.get(), "Patching"), 2 * width_of(font("Arial", 12, 0, 1).get(), "Patching"), 0.5);
    // A change of family keeps the bold weight and the 24-point size.
    jfont_set_family(f.get(), S("Courier New"));
    EXPECT_EQ(jfont_get_family(f.get()), S("Courier New"));
    EXPECT_EQ(jfont_get_weight(f.get()), 1);

    // The em height must match the extents height, and that height must be the sum of ascent and
    // descent. The greatest x advance is left at 0.
    double w = 0, h = 0;
    jfont_get_em_dimensions(f.get(), &w, &h);
    t_jgraphics_font_extents e = {};
    jfont_extents(f.get(), &e);
    EXPECT_DOUBLE_EQ(h, e.height);
    EXPECT_NEAR(e.height, e.ascent + e.descent, 1e-4);
    EXPECT_GT(w, 0);
    EXPECT_EQ(e.greatest_x_advance, 0);

    // Null fonts answer the neutral values.
    EXPECT_EQ(jfont_get_underline(nullptr), 0);
    EXPECT_EQ(jfont_get_family(nullptr), S(""));
    jfont_set_slant(nullptr, JGRAPHICS_FONT_SLANT_ITALIC);
    EXPECT_EQ(jfont_isequalto(f.get(), nullptr), 0);
    // f is now Courier New, 24 points, bold, upright and underlined. A font built with those same
    // settings compares equal to it.
    Font same = font("Courier New", 24, 0, 1);
    jfont_set_underline(same.get(), 1);
    EXPECT_EQ(jfont_isequalto(f.get(), same.get()), 1);
}

TEST(Fonts, NamesAndSwitches) {
    char buf[128];
    // Both buffers get a terminated name. The 4-byte buffer keeps only 3 characters, and a null
    // buffer of size 0 is accepted.
    jfont_copy_juce_default_fontname(buf, sizeof buf);
    EXPECT_GT(std::strlen(buf), 0u);
    char small[4];
    jfont_copy_juce_default_fontname(small, sizeof small);
    EXPECT_EQ(std::strlen(small), 3u);
    jfont_copy_juce_platform_fontname(nullptr, 0);
    char platform[128];
    jfont_copy_juce_platform_fontname(platform, sizeof platform);
    EXPECT_STREQ(platform, buf);

    // Helvetica has no glyph for 'a' until native text rendering is switched on. Rendering is then
    // switched back off so that later tests see the usual setting.
    EXPECT_EQ(jgraphics_fontname_hasglyph("Helvetica", 'a'), 0);
    EXPECT_EQ(jgraphics_fontname_hasglyph("Arial", 'a'), 1);
    jgraphics_setnativetextrendering(1);
    EXPECT_EQ(jgraphics_fontname_hasglyph("Helvetica", 'a'), 1);
    jgraphics_setnativetextrendering(0);
    EXPECT_EQ(jgraphics_getfontscale(), 1.0);
    EXPECT_EQ(jgraphics_system_canantialiastexttotransparentbg(), 1);
    kivo::test::PostCapture posts;
    // 0x100 posts the secondary-thread warning. The value 1 is set back afterwards so that later
    // tests start from it.
    jgraphics_settriggerrepaintsfrommainthread(0x100);
    EXPECT_TRUE(posted(posts, "warning: triggering repaints from secondary thread!"));
    jgraphics_settriggerrepaintsfrommainthread(1);
}

TEST(TextLayout, PlacementJustificationAndCutting) {
    Font f = font("Arial", 12);
    t_jgraphics_font_extents e = {};
    jfont_extents(f.get(), &e);
    Layout t(jtextlayout_create());
    // The layout is placed at x 0.4 and y 10. The first character's box then starts at x 0, and
    // its baseline, box.y plus the ascent, lands on round(10 + ascent).
    jtextlayout_set(t.get(), "abc", f.get(), 0.4, 10, 100, 40, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                    static_cast<t_jgraphics_textlayout_flags>(0));
    t_rect box = {};
    ASSERT_EQ(jtextlayout_getcharbox(t.get(), 0, &box), 0);
    EXPECT_NEAR(box.y + e.ascent, std::round(10 + e.ascent), 1e-4); // the baseline
    EXPECT_NEAR(box.x, 0, 1e-4);
    EXPECT_NEAR(box.height, e.height, 1e-4);

    // With centred justification in a 100 by 40 box, the first character starts half the free
    // space in from the left and half the free space down from the top, within a pixel.
    jtextlayout_set(t.get(), "abc", f.get(), 0, 0, 100, 40, JGRAPHICS_TEXT_JUSTIFICATION_CENTERED,
                    static_cast<t_jgraphics_textlayout_flags>(0));
    double w = 0, h = 0;
    jtextlayout_measuretext(t.get(), 0, -1, 1, &w, &h, nullptr);
    ASSERT_EQ(jtextlayout_getcharbox(t.get(), 0, &box), 0);
    EXPECT_NEAR(box.x, (100 - w) / 2, 1.0);
    EXPECT_NEAR(box.y, (40 - h) / 2, 1.0);

    // In a 60 by 20 box the text cannot fit. With the ellipsis flag the kept characters end in
    // '.'; with no wrapping they are cut short without one.
    const char *longtext = "a rather long line of text that cannot fit";
    jtextlayout_set(t.get(), longtext, f.get(), 0, 0, 60, 20, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                    JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
    long last = 0;
    ASSERT_EQ(jtextlayout_getchar(t.get(), jtextlayout_getnumchars(t.get()) - 1, &last), 0);
    EXPECT_EQ(last, '.');
    jtextlayout_set(t.get(), longtext, f.get(), 0, 0, 60, 20, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                    JGRAPHICS_TEXTLAYOUT_NOWRAP);
    ASSERT_EQ(jtextlayout_getchar(t.get(), jtextlayout_getnumchars(t.get()) - 1, &last), 0);
    EXPECT_NE(last, '.');
    EXPECT_LT(jtextlayout_getnumchars(t.get()), static_cast<long>(std::strlen(longtext)));

    // The two UTF-8 bytes of é count as a single character, code 233. So index 1 is out of range
    // and returns -1, as a null layout does.
    jtextlayout_set(t.get(), "\xC3\xA9", f.get(), 0, 0, 100, 40, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                    static_cast<t_jgraphics_textlayout_flags>(0));
    ASSERT_EQ(jtextlayout_getchar(t.get(), 0, &last), 0);
    EXPECT_EQ(last, 233);
    EXPECT_EQ(jtextlayout_getchar(t.get(), 1, &last), -1);
    EXPECT_EQ(jtextlayout_getchar(nullptr, 0, &last), -1);

    long lines = -1;
    // A box of height 0 lays out no lines and has width 0. A NaN x leaves the layout with no
    // characters.
    jtextlayout_set(t.get(), "abc", f.get(), 0, 0, 100, 0, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                    static_cast<t_jgraphics_textlayout_flags>(0));
    jtextlayout_measuretext(t.get(), 0, -1, 1, &w, &h, &lines);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(w, 0);
    jtextlayout_set(t.get(), "abc", f.get(), NAN, 0, 100, 10, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                    static_cast<t_jgraphics_textlayout_flags>(0));
    EXPECT_EQ(jtextlayout_getnumchars(t.get()), 0);

    // The wrap width is only 2 more than the width of "gamma". This test expects one word per
    // line, so the three words give 3 lines.
    jfont_text_measuretext_wrapped(f.get(), "alpha beta gamma", width_of(f.get(), "gamma") + 2, 0,
                                   &w, &h, &lines);
    EXPECT_EQ(lines, 3);
}

TEST(TextLayout, DrawsInItsColourThroughTheMatrix) {
    Font f = font("Arial", 20, 0, 1);
    // Both arguments are null. settext gives no box, so the baseline sits at y 0, and the
    // translate by (2, 25) brings the glyphs onto the 60 by 30 surface.
    Layout t(jtextlayout_withbgcolor(nullptr, nullptr));
    jtextlayout_settext(t.get(), "MMM", f.get()); // baseline at y = 0
    // The layout's red must win over the context's blue source: every opaque pixel has to be pure
    // red.
    t_jrgba red = {1, 0, 0, 1};
    jtextlayout_settextcolor(t.get(), &red);
    Surface s = argb(60, 30);
    Context g(jgraphics_create(s.get()));
    jgraphics_set_source_rgb(g.get(), 0, 0, 1);
    jgraphics_translate(g.get(), 2, 25);
    jtextlayout_draw(t.get(), g.get());
    int red_px = 0, other = 0;
    for (long y = 0; y < 30; y++)
        for (long x = 0; x < 60; x++) {
            Px p = pixel(s.get(), x, y);
            if (p.a == 255) (p.r == 255 && p.b == 0 ? red_px : other)++;
        }
    EXPECT_GT(red_px, 50);
    EXPECT_EQ(other, 0);
    // The source set before the draw is back.
    jgraphics_rectangle(g.get(), -2, -25, 1, 1);
    jgraphics_fill(g.get());
    EXPECT_EQ(pixel(s.get(), 0, 0), (Px{0, 0, 255, 255}));

    t_jpath *outline = jtextlayout_createpath(t.get());
    EXPECT_GT(elems(outline).size(), 4u);
    jgraphics_path_destroy(outline);
    // A null layout still yields a path, with no elements, and it must still be destroyed.
    outline = jtextlayout_createpath(nullptr);
    EXPECT_TRUE(elems(outline).empty());
    jgraphics_path_destroy(outline);
}

TEST(TextOnContext, ShowTextAdvancesTheCurrentPoint) {
    Surface s = argb(80, 30);
    Context g(jgraphics_create(s.get()));
    jgraphics_select_font_face(g.get(), "Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL);
    jgraphics_set_font_size(g.get(), 14);
    double whole = 0, h = 0;
    // The context's text measure must agree with a jfont of the same face and size. Its height h
    // is reused below to check the context's extents.
    jgraphics_text_measure(g.get(), "abcd", &whole, &h);
    Font ref = font("Arial", 14);
    EXPECT_NEAR(whole, width_of(ref.get(), "abcd"), 1e-3);
    jgraphics_move_to(g.get(), 5, 20);
    jgraphics_show_text(g.get(), "ab");
    // Two calls to show_text must move the current point as far as one measure of "abcd" does,
    // within a pixel, while y stays on the baseline at 20. Row 17 lies just above the baseline,
    // inside the glyphs.
    jgraphics_show_text(g.get(), "cd");
    double x, y;
    jgraphics_get_current_point(g.get(), &x, &y);
    EXPECT_NEAR(x, 5 + whole, 1.0);
    EXPECT_DOUBLE_EQ(y, 20);
    int inked = 0;
    for (long px = 0; px < 80; px++) inked += pixel(s.get(), px, 17).a > 0;
    EXPECT_GT(inked, 4);

    jgraphics_new_path(g.get());
    // Under a scale of 2, a 14-point M moved to y 10 has its baseline at about y 20. Its outline
    // is more than 15 tall and ends above y 21, so the path was built in device space.
    jgraphics_scale(g.get(), 2, 2);
    jgraphics_move_to(g.get(), 0, 10);
    jgraphics_text_path(g.get(), "M");
    Bounds b = bounds(current_elems(g.get()));
    EXPECT_GT(b.y2 - b.y1, 15); // the outline took the matrix
    EXPECT_LT(b.y2, 21);

    t_jgraphics_font_extents e = {};
    jgraphics_font_extents(g.get(), &e);
    EXPECT_NEAR(e.height, h, 1e-4);
    Font bold = font("Arial", 14, 0, 1);
    // After select_jfont, measuring on the context follows the bold font that was given.
    jgraphics_select_jfont(g.get(), bold.get());
    jgraphics_text_measure(g.get(), "abcd", &x, nullptr);
    EXPECT_NEAR(x, width_of(bold.get(), "abcd"), 1e-3);
}

TEST(TextOnContext, TextTooLargeOrTooFarOutIsNotDrawn) {
    // Glyphs are rasterised whole before they are clipped: each of these
    // would take the library minutes or more memory than it can ask for.
    struct Case {
        const char *what;
        double scale, size, x, y;
    } cases[] = {
        {"16 pt under a scale of 1e5", 1e5, 16, 0, 0},
        {"a font 1e6 tall", 1, 1e6, 0, 0},
        {"far down and right", 1, 16, 0, 1e12},
        {"far up and left", 1, 16, -1e12, -1e12},
    };
    for (const auto &c : cases) {
        Surface s = argb(40, 40);
        Context g(jgraphics_create(s.get()));
        jgraphics_select_font_face(g.get(), "Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL);
        jgraphics_set_source_rgb(g.get(), 0, 0, 0);
        // The scale is set before the font size. The glyph's device size is therefore size times
        // scale: 16 × 1e5 in the first case.
        jgraphics_scale(g.get(), c.scale, c.scale);
        jgraphics_set_font_size(g.get(), c.size);
        jgraphics_move_to(g.get(), c.x, c.y);
        jgraphics_show_text(g.get(), "MW");
        double x = 0, y = 0;
        jgraphics_get_current_point(g.get(), &x, &y);
        // Even when the text is not drawn, show_text still moves the current point forward.
        EXPECT_GT(x, c.x) << c.what; // the current point still advances

        Font f = font("Arial", c.size);
        Layout t(jtextlayout_create());
        // The layout's box is four sizes wide and two sizes tall at the case's position. It must
        // still hold both characters, so it is only the drawing that is withheld.
        jtextlayout_set(t.get(), "MW", f.get(), c.x, c.y, 4 * c.size, 2 * c.size,
                        JGRAPHICS_TEXT_JUSTIFICATION_LEFT, static_cast<t_jgraphics_textlayout_flags>(0));
        ASSERT_EQ(jtextlayout_getnumchars(t.get()), 2) << c.what;
        jtextlayout_draw(t.get(), g.get());
        int inked = 0;
        // Every third pixel in each direction is checked for ink. No ink means that neither
        // show_text nor the layout drew anything.
        for (long py = 0; py < 40; py += 3)
            for (long px = 0; px < 40; px += 3) inked += pixel(s.get(), px, py).a > 0;
        EXPECT_EQ(inked, 0) << c.what;
    }
    // Large but drawable text still draws.
    Surface s = argb(40, 40);
    Context g(jgraphics_create(s.get()));
    jgraphics_select_font_face(g.get(), "Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL);
    jgraphics_scale(g.get(), 100, 100);
    jgraphics_set_font_size(g.get(), 16);
    // At a scale of 100, a 16-point M is about 1600 pixels tall. The move to (-1.7, 0.3) puts its
    // origin at (-170, 30) in device space.
    jgraphics_move_to(g.get(), -1.7, 0.3); // the left stem of the M covers the surface
    jgraphics_show_text(g.get(), "M");
    EXPECT_EQ(pixel(s.get(), 20, 20).a, 255);
}

TEST(LegacyFonts, NumbersAndNames) {
    struct Case {
        const char *name;
        long number;
    } numbers[] = {{"ARIAL", 139},           {"geneva", 3},           {"Times New Roman", 140},
                   {"courier new", 141},     {"Arial Black", 12077},  {"Baskerville Old Face", 152},
                   {"MS Sans Serif", 133},   {"Wingdings", 24},       {"WST_Span", 315},
                   {"no such font", -1}};
    // The name lookup ignores case, as "ARIAL" and "courier new" show, and an unknown name gives
    // -1.
    for (const auto &c : numbers) EXPECT_EQ(fontinfo_getnumber(S(c.name)), c.number) << c.name;
    struct Name {
        short number;
        const char *name;
    } names[] = {{3, "Geneva"},        {0, "Arial"},           {2, "Times New Roman"},
                 {128, "MS Serif"},    {129, "Baskerville Old Face"}, {148, "Arial Black"},
                 {142, "@Arial Unicode MS"}, {400, "Arial"}};
    // Number 400 gives "Arial" here. The altura variant below returns an empty name for the same
    // number.
    for (const auto &c : names) EXPECT_EQ(fontinfo_getname(c.number), S(c.name)) << c.number;
    EXPECT_EQ(fontinfo_getname_altura(400), S(""));
    EXPECT_EQ(fontinfo_lowersym(S("MiXeD")), S("mixed"));
    EXPECT_DOUBLE_EQ(fontinfo_getsize(12), 12);
    // 141 is the number that "courier new" maps to above, and it builds a Courier New font.
    Font f(jfont_create_from_kivofont(141, 10));
    EXPECT_EQ(jfont_get_family(f.get()), S("Courier New"));
}

TEST(LegacyFonts, TextConversion) {
    char *out = nullptr;
    // With encoding 0 the input is read as Mac Roman. Byte 0x8E comes out as the two UTF-8 bytes
    // of é.
    EXPECT_EQ(fontinfo_convert(nullptr, "caf\x8E", 4, 0, &out), 0); // Mac Roman
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "caf\xC3\xA9");
    sysmem_freeptr(out);
    EXPECT_EQ(fontinfo_convert(nullptr, "\x80", 1, 0x0500, &out), 0); // Windows Latin 1: euro
    EXPECT_STREQ(out, "\xE2\x82\xAC");
    sysmem_freeptr(out);
    {
        kivo::test::PostCapture posts;
        // An encoding number of 12345 fails. It returns non-zero, leaves out null and posts a
        // message that mentions converting text.
        EXPECT_NE(fontinfo_convert(nullptr, "abc", 3, 12345, &out), 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(posted(posts, "converting text"));
    }
    // UTF-8 to Mac Roman bytes, read back as Mac Roman.
    EXPECT_EQ(fontinfo_reconvert(nullptr, "caf\xC3\xA9", 5, 0, &out), 0);
    EXPECT_STREQ(out, "caf\xC3\xA9");
    sysmem_freeptr(out);
    // The handle has 6 bytes: the five bytes of the text and its terminator. reconverthandle works
    // in place and must leave the same text.
    t_handle h = sysmem_newhandle(6);
    std::memcpy(*h, "caf\xC3\xA9", 6);
    fontinfo_reconverthandle(nullptr, h, 0);
    EXPECT_STREQ(*h, "caf\xC3\xA9");
    sysmem_freehandle(h);
}

TEST(FontMap, SubstitutesAndSavedPairs) {
    fontmap_init();
    // found starts at 9, so the check that it reads 0 shows the lookup wrote it. A name that was
    // never mapped comes back unchanged.
    char found = 9;
    EXPECT_EQ(fontmap_getmapping(S("Never Mapped"), &found), S("Never Mapped"));
    EXPECT_EQ(found, 0);
    t_object *app = kivo_getobject();
    ASSERT_NE(app, nullptr);
    t_atom av[2] = {kivo::test::Y("Geneva"), kivo::test::Y("Arial")};
    typedmess(app, S("fontmap"), 2, av);
    av[1] = kivo::test::Y("Helvetica");
    typedmess(app, S("genericfontmap"), 2, av); // replaces; keeps the flag 0
    EXPECT_EQ(fontmap_getmapping(S("Geneva"), &found), S("Helvetica"));
    EXPECT_EQ(found, 1);
    // The genericfontmap message replaced the Geneva mapping, yet the generic flag stays 0 from
    // the first fontmap message. Chicago, added fresh by genericfontmap, gets flag 1.
    EXPECT_EQ(fontmap_getgeneric(S("Geneva")), 0);
    t_atom bv[2] = {kivo::test::Y("Chicago"), kivo::test::Y("Arial")};
    typedmess(app, S("genericfontmap"), 2, bv);
    EXPECT_EQ(fontmap_getgeneric(S("Chicago")), 1);
    const long saved = fontmap_savedcount();
    t_atom cv[2] = {kivo::test::Y("Monaco"), kivo::test::Y("Courier New")};
    // The same pair is saved twice and counted twice, so saving does not drop a repeated pair.
    // Saving also leaves the mappings used for lookups unchanged.
    typedmess(app, S("savefontmap"), 2, cv);
    typedmess(app, S("savefontmap"), 2, cv);
    EXPECT_EQ(fontmap_savedcount(), saved + 2);
    EXPECT_EQ(fontmap_getmapping(S("Monaco"), &found), S("Monaco")); // no lookup changed
    EXPECT_EQ(found, 0);
}


// The encoding check is the application's setting: on at start, and a
// message to the application turns it off and on.
TEST(LegacyFonts, EncodingCheckIsTheApplicationsSetting) {
    t_object *app = kivo_getobject();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(fontinfo_prefcheckencoding(), 1);
    t_atom off = kivo::test::L(0), on = kivo::test::L(1);
    // Turning the check off shows in both fontinfo_prefcheckencoding and the application's
    // attribute. The test then sets it back on, the state found at start.
    typedmess(app, S("checkencoding"), 1, &off);
    EXPECT_EQ(fontinfo_prefcheckencoding(), 0);
    EXPECT_EQ(object_attr_getlong(app, S("checkencoding")), 0);
    typedmess(app, S("checkencoding"), 1, &on);
    EXPECT_EQ(fontinfo_prefcheckencoding(), 1);
}

} // namespace
