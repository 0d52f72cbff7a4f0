// The application look and feel, drawn into software images inside the
// library and read back as pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "prefs/preferences.h"
#include "ui/kivolookandfeel_internal.h"

namespace {

using kivo::ui::LookRender;

// Holds pixels packed as 32-bit values with red in bits 16–23, green in bits 8–15 and blue in the
// low byte, stored row by row. at() is bounds-checked through vector::at.
struct Image {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    uint32_t at(int x, int y) const { return px.at(static_cast<size_t>(y) * w + x); }
    int red(int x, int y) const { return (at(x, y) >> 16) & 0xff; }
    int green(int x, int y) const { return (at(x, y) >> 8) & 0xff; }
    int blue(int x, int y) const { return at(x, y) & 0xff; }
};

// Renders one request and checks that it returned exactly width × height pixels; r.what labels a
// failure.
Image render(LookRender r) {
    Image im;
    im.px = kivo::ui::lookandfeel_render(r);
    im.w = r.width;
    im.h = r.height;
    EXPECT_EQ(im.px.size(), static_cast<size_t>(r.width) * r.height) << r.what;
    return im;
}

// Builds a request with only the fields the size and flag queries read, and returns the queried
// number.
long query(const char *what, const char *text = "", int a = 0, bool flag1 = false) {
    LookRender r;
    r.what = what;
    r.text = text;
    r.a = a;
    r.flag1 = flag1;
    return kivo::ui::lookandfeel_query(r);
}

// A fixed table of named colours: "patcher_active_tab" red to blue,
// "patcher_inactive_tab" green without an off colour,
// "toolbar_background_active" grey; nothing else is defined.
bool fake_colours(const char *name, t_jrgba *on, t_jrgba *off, bool *hasoff) {
    // Returning true means the name is defined; off is written only when hasoff is set.
    if (!std::strcmp(name, "patcher_active_tab")) {
        *on = {1, 0, 0, 1};
        *off = {0, 0, 1, 1};
        *hasoff = true;
        return true;
    }
    if (!std::strcmp(name, "patcher_inactive_tab")) {
        *on = {0, 1, 0, 1};
        *hasoff = false;
        return true;
    }
    if (!std::strcmp(name, "toolbar_background_active")) {
        *on = {0.5, 0.5, 0.5, 1};
        *hasoff = false;
        return true;
    }
    return false;
}

// Each function is handed to lookandfeel_setscrollerpreference as the system's scroller setting: 1
// selects classic scroll bars and 0 selects overlay ones.
long classic_system() { return 1; }
long overlay_system() { return 0; }

class LookAndFeel : public ::testing::Test {
protected:
    // Each test may change the scroll bar preference and the colour and scroller sources, so SetUp
    // saves the preference and installs this file's sources, and TearDown puts them all back.
    void SetUp() override {
        saved_mode = preferences_getlong("setscrollbarmode");
        kivo::ui::lookandfeel_setcoloursource(fake_colours);
        kivo::ui::lookandfeel_setscrollerpreference(classic_system);
    }
    void TearDown() override {
        preferences_setlong("setscrollbarmode", saved_mode);
        kivo::ui::lookandfeel_setcoloursource(nullptr);
        kivo::ui::lookandfeel_setscrollerpreference(nullptr);
    }
    t_atom_long saved_mode = 2;
};

TEST_F(LookAndFeel, ScrollBarModeDecidesStyleAndWidth) {
    struct Case {
        long mode;
        long (*system)(void);
        long width, overlay;
    } cases[] = {{0, classic_system, 11, 1}, {1, overlay_system, 15, 0}, {2, classic_system, 15, 0},
                 {2, overlay_system, 11, 1}, {7, overlay_system, 15, 0}, {-1, overlay_system, 15, 0}};
    // Mode 0 always gives 11-wide overlay bars and mode 1 gives 15-wide classic ones. Mode 2
    // follows the system setting. Any other value, such as 7 or -1, falls back to classic.
    for (const Case &c : cases) {
        preferences_setlong("setscrollbarmode", c.mode);
        kivo::ui::lookandfeel_setscrollerpreference(c.system);
        EXPECT_EQ(query("scrollbarwidth"), c.width) << c.mode;
        EXPECT_EQ(query("overlay"), c.overlay) << c.mode;
    }
}

TEST_F(LookAndFeel, ClassicScrollBarHasTrackLineAndThumbOnlyWhenScrollable) {
    preferences_setlong("setscrollbarmode", 2);
    LookRender r;
    r.what = "scrollbar";
    r.width = 15;
    r.height = 100;
    r.a = 10;
    // flag3 marks the content as scrollable, and the thumb is drawn only then.
    r.b = 40; // the thumb path runs from 14 to 46
    r.flag1 = true;
    r.flag3 = true;
    Image im = render(r);
    EXPECT_EQ(im.red(0, 80), 228) << "the line along the left edge";
    EXPECT_EQ(im.red(7, 30), 195) << "the thumb, inset 4 and 8 wide";
    EXPECT_NEAR(im.red(10, 80), 253, 2) << "the track's stop at 0.7 across";
    EXPECT_NEAR(im.red(2, 80), 242, 2);
    r.flag3 = false;
    im = render(r);
    EXPECT_NEAR(im.red(7, 30), 251, 3) << "no thumb when everything is visible";
}

TEST_F(LookAndFeel, OverlayScrollBarHasNoTrackAndDarkensWhileHeld) {
    preferences_setlong("setscrollbarmode", 0);
    LookRender r;
    r.what = "scrollbar";
    r.width = 11;
    r.height = 100;
    r.a = 10;
    r.b = 40;
    r.flag1 = true;
    r.flag3 = true;
    Image im = render(r);
    EXPECT_EQ(im.red(1, 80), 255) << "no track";
    // The thumb is 140 darker than white at full strength, drawn at 0.6 opacity normally and at
    // 0.67 while held (flag2).
    EXPECT_NEAR(im.red(5, 30), 255 - 0.6 * 140, 2);
    r.flag2 = true;
    im = render(r);
    EXPECT_NEAR(im.red(5, 30), 255 - 0.67 * 140, 2);
}

TEST_F(LookAndFeel, ViewportCornerGradientsRunAcrossEachTriangle) {
    LookRender r;
    r.what = "corner";
    r.width = 40;
    r.height = 10;
    Image im = render(r);
    // The upper triangle runs left to right, the lower one top to bottom:
    // each pixel sits at 0.7 of its own triangle's gradient.
    EXPECT_NEAR(im.red(28, 1), 253, 2);
    EXPECT_NEAR(im.red(1, 7), 253, 2);
    EXPECT_NEAR(im.red(39, 0), 240, 2);
}

TEST_F(LookAndFeel, PopupItemSizes) {
    EXPECT_EQ(query("itemheight", "Open", 10), 10);
    // The font is reported in hundredths of a point: an item height of 10 gives 10 / 1.5 = 6.67
    // points, shown as 667. A height of 0 uses the 14-point font, giving 1400 and an item height
    // of 21. The padding added to the text width is 20 and 42 respectively.
    EXPECT_EQ(query("itemfont", "Open", 10), 667) << "the font shrinks to 10 / 1.5";
    EXPECT_EQ(query("itemwidth", "Open", 10), query("itemtextwidth", "Open", 10) + 20);
    EXPECT_EQ(query("itemheight", "Open", 0), 21) << "14-point font × 1.5";
    EXPECT_EQ(query("itemfont", "Open", 0), 1400);
    EXPECT_EQ(query("itemwidth", "Open", 0), query("itemtextwidth", "Open", 0) + 42);
    // With flag1 the height is half of a (30 gives 15) and falls back to 10 when a is 0.
    EXPECT_EQ(query("itemheight", "", 30, true), 15);
    EXPECT_EQ(query("itemwidth", "", 30, true), 50);
    EXPECT_EQ(query("itemheight", "", 0, true), 10);
    EXPECT_EQ(query("menuflags"), 0x80000100L);
}

TEST_F(LookAndFeel, PopupItemDrawing) {
    LookRender r;
    r.what = "popupitem";
    r.width = 100;
    r.height = 20;
    r.flag2 = true; // separator
    Image sep = render(r);
    EXPECT_NEAR(sep.red(50, 10), 204, 2) << "the dark line at half the height";
    EXPECT_EQ(sep.red(3, 10), 255) << "the line starts at 5.5";

    r.flag2 = false;
    r.flag1 = true; // highlighted
    Image hi = render(r);
    EXPECT_EQ(hi.red(50, 1), 0);
    EXPECT_GT(hi.blue(50, 1), 240);
    EXPECT_LT(hi.blue(50, 18), 200) << "darkened towards the bottom";
    EXPECT_EQ(hi.at(0, 10) & 0xffffff, 0xffffffu) << "inset by 1";

    r.flag1 = false;
    // The arrow starts at 100 − 0.6 × 20 = 88, so pixel 89 is dark while 86 stays white; without
    // flag3 pixel 89 is white.
    r.flag3 = true; // submenu arrow at width − 0.6 × height
    Image sub = render(r);
    EXPECT_LT(sub.red(89, 10), 100);
    EXPECT_EQ(sub.red(86, 10), 255);
    r.flag3 = false;
    EXPECT_EQ(render(r).red(89, 10), 255);

    // An inactive item's text is faint.
    r.text = "MMMMMMMM";
    Image active = render(r);
    // A non-zero b draws the item as inactive; a wide run of capital letters gives enough dark
    // pixels to compare the darkest values.
    r.b = 1;
    Image inactive = render(r);
    int darkest_active = 255, darkest_inactive = 255;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x) {
            darkest_active = std::min(darkest_active, active.red(x, y));
            darkest_inactive = std::min(darkest_inactive, inactive.red(x, y));
        }
    EXPECT_LT(darkest_active, 60);
    EXPECT_GT(darkest_inactive, 150);
}

TEST_F(LookAndFeel, SortedColumnShowsTriangleAndTextStopsBeforeIt) {
    LookRender r;
    r.what = "tablecolumn";
    r.width = 100;
    r.height = 20;
    r.background = 0xff000000;
    auto lit_in_row = [](const Image &im, int y, int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; ++x) n += im.red(x, y) > 60;
        return n;
    };
    auto rightmost_text = [](const Image &im) {
        int right = -1;
        if (im.px.empty()) return right;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 100; ++x)
                if (im.red(x, y) > 200) right = std::max(right, x); // the text, not the fainter triangle
        return right;
    };
    // The longest run of narrow letters that still fits the unsorted
    // column reaches into where the triangle goes.
    Image plain;
    // The loop grows a run of 'l' until the rightmost bright pixel moves left, which means the
    // text was cut short with an ellipsis. plain keeps the last image before that, so it holds the
    // longest run that still fits the unsorted column.
    for (int n = 1; n < 80; ++n) {
        r.text = std::string(static_cast<size_t>(n), 'l');
        Image im = render(r);
        if (rightmost_text(im) < rightmost_text(plain)) break; // cut short with an ellipsis
        plain = im;
    }
    // Sets the text back to the longest fitting run, so the sorted renders below draw exactly the
    // text of plain.
    r.text = std::string(r.text.size() - 1, 'l');
    EXPECT_GT(rightmost_text(plain), 87);
    EXPECT_LT(rightmost_text(plain), 94) << "the text area ends 6 pixels before the edge";

    r.a = 0x20; // forwards: points up
    Image up = render(r);
    // An upward triangle is wider at its base, so row 11 has more lit pixels than row 8; a
    // downward one is the reverse.
    EXPECT_GT(lit_in_row(up, 11, 86, 94), lit_in_row(up, 8, 86, 94));
    EXPECT_LT(rightmost_text(up), 87) << "the text stops before the triangle";
    r.a = 0x40; // backwards: points down
    Image down = render(r);
    EXPECT_GT(lit_in_row(down, 8, 86, 94), lit_in_row(down, 11, 86, 94));
}

TEST_F(LookAndFeel, TableHeaderBackgroundUsesTheToolbarColour) {
    LookRender r;
    r.what = "tableheader";
    r.width = 100;
    r.height = 20;
    r.a = 30;
    r.b = 40;
    Image im = render(r);
    // The 0.5 grey toolbar colour gives 127. a and b are the widths of the two columns, so their
    // right edges minus 1 fall at 29 and 30 + 40 − 1 = 69.
    EXPECT_NEAR(im.red(10, 5), 127, 1);
    EXPECT_GT(im.red(29, 5), 140) << "a light line at each column's right edge - 1";
    EXPECT_GT(im.red(69, 5), 140);
    EXPECT_GT(im.red(10, 19), 140) << "and along the bottom";
}

TEST_F(LookAndFeel, SectionHeaderShowsRightTextOnlyWhenOpen) {
    LookRender r;
    r.what = "sectionheader";
    r.width = 300;
    r.height = 20;
    r.text = "Title";
    r.text2 = "42 items";
    r.flag2 = true;
    r.flag3 = true;
    Image open = render(r);
    r.flag3 = false;
    Image closed = render(r);
    r.text2 = "";
    Image bare = render(r);
    int differs_open = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 200; x < 300; ++x) {
            // With flag3 off, the right text must leave the right part of the header exactly as an
            // empty text2 does; with it on, more than 10 pixels there must change.
            EXPECT_EQ(closed.at(x, y), bare.at(x, y));
            differs_open += open.at(x, y) != bare.at(x, y);
        }
    EXPECT_GT(differs_open, 10);
}

TEST_F(LookAndFeel, DisclosureTrianglePointsDownWhenOpen) {
    LookRender r;
    r.what = "disclosure";
    r.width = 24;
    r.height = 20;
    r.flag1 = true;
    Image open = render(r);
    EXPECT_LT(open.red(13, 7), 100);
    EXPECT_EQ(open.red(11, 13), 255);
    r.flag1 = false;
    Image closed = render(r);
    EXPECT_LT(closed.red(11, 10), 100);
    EXPECT_EQ(closed.red(16, 6), 255);
}

TEST_F(LookAndFeel, TabWidthAndColours) {
    // A title of two or more characters gets a tab at least 60 wide; a single character stays
    // narrower.
    EXPECT_LT(query("tabwidth", "A"), 60) << "one character is not widened";
    EXPECT_EQ(query("tabwidth", "AB"), 60);
    EXPECT_GT(query("tabwidth", "A much longer title"), 60);

    LookRender r;
    r.what = "tab";
    r.width = 80;
    r.height = 20;
    r.flag1 = true; // in front: red to blue
    Image front = render(r);
    EXPECT_GT(front.red(2, 3), 200);
    EXPECT_GT(front.blue(2, 17), 150);
    EXPECT_EQ(front.red(2, 1), 149);
    EXPECT_EQ(front.at(2, 19) & 0xffffff, 0x53585fu);
    r.flag1 = false; // behind: green to transparent, over white
    Image behind = render(r);
    EXPECT_GT(behind.green(2, 3), 200);
    EXPECT_LT(behind.red(2, 3), 60);
    // The behind colour has no off colour, so its gradient fades to transparent and the white
    // underneath shows near the bottom.
    EXPECT_GT(behind.red(2, 17), 200) << "the missing off colour fades to nothing";
}

TEST_F(LookAndFeel, BarBackgroundLines) {
    LookRender r;
    r.what = "bar";
    r.width = 50;
    r.height = 30;
    Image im = render(r);
    EXPECT_EQ(im.at(10, 1) & 0xffffff, 0x959595u);
    EXPECT_EQ(im.at(10, 29) & 0xffffff, 0x53585fu);
    EXPECT_GT(im.green(10, 5), 200);
    // Undefined colours leave the bar transparent.
    kivo::ui::lookandfeel_setcoloursource([](const char *, t_jrgba *, t_jrgba *, bool *) { return false; });
    Image none = render(r);
    EXPECT_EQ(none.at(10, 10) & 0xffffff, 0xffffffu);
}

} // namespace
