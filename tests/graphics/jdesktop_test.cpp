// Desktop tables and popup-menu logic that need no display: modifier bits,
// key codes and characters, cursors, wheel deltas, menu placement, menu
// styling and the item-hover callback.
#include <cmath>
#include <string>

#include "graphics_support.h"
#include "kivo/jdesktop_juce.h"
#include "kivo_test.h"

namespace {

using M = juce::ModifierKeys;
using K = juce::KeyPress;

// Read by fake_x through the key-state hook; FakeX sets it.
KivoXKeyState g_x;
KivoXKeyState fake_x() { return g_x; }

// The X server's Super and caps-lock state, as a test sets it.
class FakeX {
public:
    // Installs fake_x as the X key-state source for as long as the object lives; the destructor
    // removes it, so each case sees only its own Super and caps state.
    FakeX(bool super, bool caps) {
        g_x = {super, caps};
        kivo_xkeystate_source_set(fake_x);
    }
    ~FakeX() { kivo_xkeystate_source_set(nullptr); }
};

TEST(DesktopModifiers, FromTheLibraryAndX) {
    // Worked bits from the cases: shift 2 plus left button 16 gives 18; Super counts as control,
    // 4, and a Super-click adds 128 as a right click does; Ctrl maps to command, 1; alt is 8 and
    // the middle button 64; caps lock is 256 and auto-repeat 512.
    const struct {
        int flags;
        bool super, caps;
        long autorepeat;
        long want;
    } cases[] = {
        {M::shiftModifier | M::leftButtonModifier, false, false, 0, 18},
        {M::leftButtonModifier, true, false, 0, 4 | 16 | 128},      // Super-click
        {M::ctrlModifier | M::leftButtonModifier, false, false, 0, 1 | 16}, // Ctrl is command
        {M::rightButtonModifier, false, false, 0, 32 | 128},
        {M::middleButtonModifier | M::altModifier, false, false, 0, 64 | 8},
        {0, false, true, 1, 256 | 512},
    };
    for (const auto &c : cases) {
        // Built per case inside the loop, so the X state is undone before the next case.
        FakeX x(c.super, c.caps);
        EXPECT_EQ(kivo_modifiers_from_juce_modifier_keys(M(c.flags), c.autorepeat), c.want) << c.want;
    }
}

TEST(DesktopModifiers, BackToTheLibrary) {
    // 128 alone turns into control plus the right button.
    EXPECT_EQ(juce_modifiers_from_kivo_modifiers(128).getRawFlags(), M::ctrlModifier | M::rightButtonModifier);
    EXPECT_EQ(juce_modifiers_from_kivo_modifiers(1 | 2 | 8 | 16).getRawFlags(),
              M::commandModifier | M::shiftModifier | M::altModifier | M::leftButtonModifier);
    // Caps lock and auto-repeat have no place there.
    EXPECT_EQ(juce_modifiers_from_kivo_modifiers(256 | 512).getRawFlags(), 0);
}

TEST(DesktopKeys, NamedKeysBecomeNegativeCodes) {
    // Named keys get negative codes: space -2, return -4, F1 -17, the number pad from -33, and
    // rewind -54.
    EXPECT_EQ(kivo_keycode_from_juce_keycode(K::spaceKey), -2);
    EXPECT_EQ(kivo_keycode_from_juce_keycode(K::returnKey), -4);
    EXPECT_EQ(kivo_keycode_from_juce_keycode(K::F1Key), -17);
    EXPECT_EQ(kivo_keycode_from_juce_keycode(K::numberPad0), -33);
    EXPECT_EQ(kivo_keycode_from_juce_keycode(K::numberPadDelete), -50);
    EXPECT_EQ(kivo_keycode_from_juce_keycode(K::rewindKey), -54);
    // Letters come out in lower case.
    EXPECT_EQ(kivo_keycode_from_juce_keycode('Q'), 'q');
    EXPECT_EQ(kivo_keycode_from_juce_keycode('q'), 'q');
    EXPECT_EQ(kivo_keycode_from_juce_keycode('%'), '%');
    // Every code from -54 to -2 survives the trip to the library and back.
    for (int code = -54; code <= -2; ++code)
        EXPECT_EQ(kivo_keycode_from_juce_keycode(juce_keycode_from_kivo_keycode(code)), code) << code;
    // Codes outside that range, such as -55 and -1, pass through unchanged, and 'Q' keeps its case
    // in this direction.
    EXPECT_EQ(juce_keycode_from_kivo_keycode(-55), -55);
    EXPECT_EQ(juce_keycode_from_kivo_keycode(-1), -1);
    EXPECT_EQ(juce_keycode_from_kivo_keycode('Q'), 'Q');
}

TEST(DesktopKeys, Characters) {
    FakeX none(false, false);
    // Navigation and function keys become control characters: left 28, end 4, delete 127, F12 16.
    EXPECT_EQ(kivo_character_from_juce_keypress(K(K::leftKey)), 28);
    EXPECT_EQ(kivo_character_from_juce_keypress(K(K::endKey)), 4);
    EXPECT_EQ(kivo_character_from_juce_keypress(K(K::deleteKey)), 127);
    EXPECT_EQ(kivo_character_from_juce_keypress(K(K::F12Key)), 16);
    EXPECT_EQ(kivo_character_from_juce_keypress(K('a', M(), 'a')), 'a');
    {
        FakeX super(true, false); // our control
        // With Super held, letters become control codes (a is 1) and [ becomes 27, while digits
        // are left as they are.
        EXPECT_EQ(kivo_character_from_juce_keypress(K('a', M(), 'a')), 1);
        EXPECT_EQ(kivo_character_from_juce_keypress(K('[', M(), '[')), 27);
        EXPECT_EQ(kivo_character_from_juce_keypress(K('1', M(), '1')), '1');
        // With option the key press keeps its own character.
        EXPECT_EQ(kivo_character_from_juce_keypress(K('a', M(M::altModifier), 0xe5)), 0xe5);
    }
    // Control codes have no text character and map to 0.
    for (long c : {1L, 4L, 11L, 12L, 16L, 28L, 29L, 30L, 31L, 127L})
        EXPECT_EQ(juce_textcharacter_from_kivo_character(c), 0u) << c;
    EXPECT_EQ(juce_textcharacter_from_kivo_character('x'), static_cast<juce::juce_wchar>('x'));
    // Carriage return 13 is kept.
    EXPECT_EQ(juce_textcharacter_from_kivo_character(13), 13u);
}

TEST(DesktopCursor, TypesMapOneAboveTheLibrarysNumbering) {
    using C = juce::MouseCursor;
    // Kivo's numbers are one above the library's, with 0 meaning no cursor; 19 and -1 fall outside
    // and give the normal cursor.
    EXPECT_EQ(juce_cursor_from_kivo_cursor(0), C::NoCursor);
    EXPECT_EQ(juce_cursor_from_kivo_cursor(1), C::NormalCursor);
    EXPECT_EQ(juce_cursor_from_kivo_cursor(3), C::IBeamCursor);
    EXPECT_EQ(juce_cursor_from_kivo_cursor(18), C::BottomRightCornerResizeCursor);
    EXPECT_EQ(juce_cursor_from_kivo_cursor(19), C::NormalCursor);
    EXPECT_EQ(juce_cursor_from_kivo_cursor(-1), C::NormalCursor);
}

TEST(DesktopSwitches, SettersReachTheSwitches) {
    // One instance is shared by the process, so values set here are seen by later tests until the
    // reset at the end.
    auto &sw = KivoDesktopSwitches::get();
    EXPECT_TRUE(sw.getNativeTextRendering());
    EXPECT_FLOAT_EQ(sw.getMaximumCharacterHeightForSubpixelAntialiasing(), 16.0f);
    EXPECT_TRUE(sw.getTriggerRepaintsFromMainThread());
    jgraphics_setscrollmultiplier(2.5);
    EXPECT_FLOAT_EQ(sw.getScrollMultiplier(), 2.5f);
    jgraphics_setwindowrefreshperiod(1000.0 / 60);
    EXPECT_DOUBLE_EQ(sw.getWindowRefreshPeriod(), 1000.0 / 60);

    // Wheel clicks: half a line each; precise deltas scaled by the multiplier.
    juce::MouseWheelDetails click{};
    // A click's deltaY of 50/256 gives half a line, dy 0.5, and clears dx from 1 to 0.
    click.deltaY = 50.0f / 256.0f;
    double dx = 1, dy = 0;
    kivo_wheel_deltas(click, &dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_NEAR(dy, 0.5, 1e-6);
    juce::MouseWheelDetails smooth{};
    smooth.isSmooth = true;
    // A smooth delta of 4/256 is four units times the multiplier 2.5 set above, so dx is 10.
    smooth.deltaX = 4.0f / 256.0f;
    kivo_wheel_deltas(smooth, &dx, &dy);
    EXPECT_NEAR(dx, 10.0, 1e-5);
    // Sets the switches to these values so later tests do not run with 2.5 and the 60 Hz period.
    jgraphics_setscrollmultiplier(6.0);
    jgraphics_setwindowrefreshperiod(33.0);
}

TEST(DesktopWindow, NullWindowsAndRectsAreIgnored) {
    // Each call takes a null window and returns without effect.
    jdesktopui_destroy(nullptr);
    jdesktopui_setvisible(nullptr, 1);
    jdesktopui_redraw(nullptr);
    t_rect r{1, 2, 3, 4};
    // A null window zeroes the rectangle it is given.
    jdesktopui_getrect(nullptr, &r);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.width, 0);
    // A null rectangle is accepted as well.
    jdesktopui_getrect(nullptr, nullptr);
    EXPECT_EQ(jdesktopui_get_jgraphics(nullptr), nullptr);
    jmouse_setposition_view(nullptr, 1, 2);
    jmouse_setcursor(nullptr, nullptr, 3);
}

// ---- popup menus

TEST(PopupPlace, FollowsTheAttachmentRule) {
    // A 1440x900 work area; each case gives the target, the menu size and the expected top-left.
    const juce::Rectangle<int> work(0, 0, 1440, 900);
    const struct {
        juce::Rectangle<int> target;
        int w, h;
        int x, y;
        const char *what;
    } cases[] = {
        // A point near the bottom: the menu slides up to the bottom (then
        // keeps 6 pixels off it).
        {{100, 800, 1, 1}, 150, 300, 100, 594, "point slides up"},
        // A rectangle there: the menu opens above it.
        {{100, 800, 40, 20}, 150, 300, 100, 500, "rectangle flips above"},
        {{100, 100, 1, 1}, 150, 300, 100, 101, "room below"},
        // Less room below than the menu but more than above: stays below
        // (then limited by the bottom).
        {{100, 300, 40, 20}, 150, 700, 100, 194, "more room below"},
        // Within 30 pixels of not fitting, a rectangle flips.
        {{100, 560, 40, 20}, 150, 300, 100, 260, "the 30-pixel buffer"},
        {{1400, 100, 1, 1}, 200, 100, 1234, 101, "kept off the right edge"},
        {{-50, 100, 1, 1}, 200, 100, 1, 101, "kept off the left edge"},
        // Taller than the area: the top limit wins.
        {{100, 100, 1, 1}, 200, 1000, 100, 1, "taller than the area"},
    };
    // Worked: the point case keeps the bottom 6 off the edge, so y = 900-6-300 = 594; the flip
    // puts the bottom at the target top, 800-300 = 500; "more room below" has 580 below against
    // 300 above, so it stays below and is pulled up to 900-6-700 = 194; the buffer case has 320
    // below for a 300 menu, within 30, so it flips to 560-300 = 260; the right edge gives
    // 1440-6-200 = 1234.
    for (const auto &c : cases) {
        const auto at = jpopupmenu_place(work, c.target, c.w, c.h);
        EXPECT_EQ(at.x, c.x) << c.what;
        EXPECT_EQ(at.y, c.y) << c.what;
    }
}

// Frees a menu through jpopupmenu_destroy when its Menu handle leaves scope.
struct MenuFree {
    void operator()(t_jpopupmenu *m) const { jpopupmenu_destroy(m); }
};
using Menu = std::unique_ptr<t_jpopupmenu, MenuFree>;

TEST(PopupStyle, TransparentColoursAreSkipped) {
    Menu m(jpopupmenu_create());
    // A new menu has no look and feel until a colour or style is set.
    EXPECT_EQ(m->lookAndFeel, nullptr);
    const t_jrgba red{1, 0, 0, 1}, blue{0, 0, 1, 1}, none{0, 1, 0, 0};
    // Argument order, as the checks show it: text, background, highlighted text, highlighted
    // background.
    jpopupmenu_setcolors(m.get(), red, red, red, red);
    ASSERT_NE(m->lookAndFeel, nullptr);
    // The fourth colour has alpha 0, so the highlighted background keeps the red from the first
    // call while the others turn blue.
    jpopupmenu_setcolors(m.get(), blue, blue, blue, none);
    auto &lf = *m->lookAndFeel;
    EXPECT_EQ(lf.findColour(juce::PopupMenu::textColourId), juce::Colours::blue);
    EXPECT_EQ(lf.findColour(juce::PopupMenu::backgroundColourId), juce::Colours::blue);
    EXPECT_EQ(lf.findColour(juce::PopupMenu::highlightedTextColourId), juce::Colours::blue);
    EXPECT_EQ(lf.findColour(juce::PopupMenu::highlightedBackgroundColourId), juce::Colours::red);
    // The header colour takes alpha 0 as it is.
    jpopupmenu_setheadercolor(m.get(), const_cast<t_jrgba *>(&none));
    EXPECT_EQ(lf.findColour(juce::PopupMenu::headerTextColourId).getAlpha(), 0);
}

TEST(PopupStyle, DarkStyleFontAndMargins) {
    Menu plain(jpopupmenu_create());
    // Style 1 with no margin: a bold font, items 1.5 times the font height, a 0.3 grey background
    // and 0.88 text.
    jpopupmenu_setstandardstyle(plain.get(), 1, 0, 0);
    auto &lf = *plain->lookAndFeel;
    EXPECT_TRUE(lf.menuFont.isBold());
    EXPECT_FALSE(lf.menuFont.isItalic());
    EXPECT_EQ(lf.popupItemHeightFactor, 1.5);
    EXPECT_EQ(lf.popupItemMargin, 0);
    EXPECT_EQ(lf.findColour(juce::PopupMenu::backgroundColourId), juce_color_from_doubles(0.3, 0.3, 0.3, 1));
    EXPECT_EQ(lf.findColour(juce::PopupMenu::textColourId), juce_color_from_doubles(0.88, 0.88, 0.88, 1));

    // The bold system font at 10.5 points is the one measured for the style.
    t_jfont *f = jfont_create(systemfontsym()->name, JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD, 10.5);
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(lf.menuFont.getHeight(), f->font.getHeight());
    double ew = 0, eh = 0;
    jfont_get_em_dimensions(f, &ew, &eh);
    jfont_destroy(f);
    // The style's font height is the em height, truncated.
    EXPECT_EQ(jpopupmenu_standardstyle_fontheight(0), std::trunc(eh));

    int w = 0, h = 0;
    lf.getIdealPopupMenuItemSize("Open", false, 0, w, h);
    // Item height is the font height times 1.5, rounded to nearest; with margin 0 the width adds
    // that height once on each side.
    const int plainHeight = static_cast<int>(std::floor(lf.menuFont.getHeight() * 1.5 + 0.5));
    EXPECT_EQ(h, plainHeight);
    EXPECT_EQ(w, lf.menuFont.getStringWidth("Open") + 2 * plainHeight); // the height is the margin

    Menu margin(jpopupmenu_create());
    // A margin of 6 lowers the factor to 1.4 and adds 12 pixels to the text width.
    jpopupmenu_setstandardstyle(margin.get(), 1, 6, 12);
    auto &lf6 = *margin->lookAndFeel;
    EXPECT_EQ(lf6.popupItemHeightFactor, 1.4);
    EXPECT_EQ(lf6.popupItemMargin, 6);
    lf6.getIdealPopupMenuItemSize("Open", false, 0, w, h);
    EXPECT_EQ(w, lf6.menuFont.getStringWidth("Open") + 12);
    EXPECT_EQ(h, static_cast<int>(std::floor(lf6.menuFont.getHeight() * 1.4 + 0.5)));
}

TEST(PopupStyle, UnknownStyleWarnsAndChangesNothing) {
    kivo::test::PostCapture cap;
    Menu m(jpopupmenu_create());
    // Style 2 is not defined, so a warning is posted and no look and feel is made.
    jpopupmenu_setstandardstyle(m.get(), 2, 6, 0);
    EXPECT_EQ(cap.texts(POST_KIND_WARN), (std::vector<std::string>{"no menu style 2 defined"}));
    EXPECT_EQ(m->lookAndFeel, nullptr);

    // The library menu's variant installs its look and feel all the same.
    juce::PopupMenu jm;
    // This variant returns a look and feel even for an unknown style, here with the library's
    // default font height of 17.
    auto *unstyled = jpopupmenu_setstandardstyle_forjucemenu(jm, 3, nullptr, 0);
    EXPECT_EQ(cap.texts(POST_KIND_WARN), (std::vector<std::string>{"no menu style 3 defined"}));
    ASSERT_NE(unstyled, nullptr);
    EXPECT_FLOAT_EQ(unstyled->menuFont.getHeight(), 17.0f); // the library's own menu font
    const t_jrgba header{0, 1, 0, 1};
    juce::PopupMenu dark;
    // Style 1 with a header colour: the green goes to the header text.
    auto *styled = jpopupmenu_setstandardstyle_forjucemenu(dark, 1, &header, 0);
    ASSERT_NE(styled, nullptr);
    EXPECT_EQ(styled->findColour(juce::PopupMenu::headerTextColourId), juce::Colour(0xff00ff00));
    EXPECT_TRUE(styled->menuFont.isBold());
    // The menus drop the look and feel before it is deleted, so neither keeps a pointer to freed
    // memory.
    jm.setLookAndFeel(nullptr);
    dark.setLookAndFeel(nullptr);
    delete unstyled;
    delete styled;
}

TEST(PopupItems, SizeGrowsWithItemsAndClearEmpties) {
    Menu m(jpopupmenu_create());
    jpopupmenu_setstandardstyle(m.get(), 1, 0, 0);
    // Size of the styled, empty menu, the base for the comparisons below.
    const auto empty = jpopupmenu_getsize(m.get());
    jpopupmenu_additem(m.get(), 1, "One", nullptr, 0, 0, nullptr);
    const t_jrgba red{1, 0, 0, 1};
    // Item 2 comes out disabled, ticked and red.
    jpopupmenu_additem(m.get(), 2, "Two, a longer item", const_cast<t_jrgba *>(&red), 1, 1, nullptr);
    jpopupmenu_addseperator(m.get());
    jpopupmenu_addheader(m.get(), "Header");
    const auto full = jpopupmenu_getsize(m.get());
    EXPECT_GT(full.getHeight(), empty.getHeight());
    EXPECT_GT(full.getWidth(), empty.getWidth());

    juce::PopupMenu::MenuItemIterator it(m->menu);
    ASSERT_TRUE(it.next());
    EXPECT_EQ(it.getItem().itemID, 1);
    EXPECT_TRUE(it.getItem().isEnabled);
    ASSERT_TRUE(it.next());
    EXPECT_TRUE(it.getItem().isTicked);
    EXPECT_FALSE(it.getItem().isEnabled);
    EXPECT_EQ(it.getItem().colour, juce::Colours::red);

    // Clear removes every item and returns the size to the empty one.
    jpopupmenu_clear(m.get());
    EXPECT_EQ(m->menu.getNumItems(), 0);
    EXPECT_EQ(jpopupmenu_getsize(m.get()), empty);
}

// The defaults -1 and 0 show whether the callback ran.
struct Hover {
    std::string text;
    int id = -1;
    int calls = 0;
};
// Copies the text at once and records the id of the last hovered item, counting calls; the
// remaining arguments are ignored.
void record_hover(void *ud, const char *text, int id, int, int, int, void *) {
    auto *h = static_cast<Hover *>(ud);
    h->text = text;
    h->id = id;
    ++h->calls;
}

TEST(PopupHover, OneProcessWideCallbackThroughTheListener) {
    Menu m(jpopupmenu_create());
    Menu n(jpopupmenu_create());
    // Every menu carries the one listener, once.
    ASSERT_EQ(m->listeners.size(), 1u);
    EXPECT_EQ(m->listeners[0], jpopupmenu_listener());
    // Adding the listener again, or adding null, still leaves one entry.
    m->addListener(jpopupmenu_listener());
    m->addListener(nullptr);
    EXPECT_EQ(m->listeners.size(), 1u);
    // Both menus hold the same listener.
    EXPECT_EQ(n->listeners[0], m->listeners[0]);

    Hover first, second;
    jpopupmenu_setitemcallback(record_hover, &first);
    jpopupmenu_setitemcallback(record_hover, &second); // the last caller wins
    // The hover reaches only the latest callback, and the UTF-8 text arrives byte for byte.
    jpopupmenu_listener()->mouseOverMenuItem(juce::String::fromUTF8("caf\xc3\xa9"), 7, true, false, false, nullptr);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.text, "caf\xc3\xa9");
    EXPECT_EQ(second.id, 7);
    // With the callback cleared, hovers reach no one and the count stays at 1.
    jpopupmenu_setitemcallback(nullptr, nullptr);
    jpopupmenu_listener()->mouseOverMenuItem("x", 1, true, false, false, nullptr);
    EXPECT_EQ(second.calls, 1);
}

TEST(PopupMenus, CommandIdsAndHeadlessCalls) {
    const struct {
        const char *name;
        long id;
    } cases[] = {{"cut", 0x1003}, {"copy", 0x1004}, {"paste", 0x1005}, {"selectall", 0x1006},
                 {"undo", 0x1008}, {"redo", 0x1009}, {"clear", 0},       {"Paste", 0}};
    // Names are matched exactly: 'Paste' and 'clear' give 0, as does null.
    for (const auto &c : cases) EXPECT_EQ(jmenu_jucecommandid(gensym(c.name)), c.id) << c.name;
    EXPECT_EQ(jmenu_jucecommandid(nullptr), 0);

    // Without a display nothing opens, and nothing is chosen.
    if (!std::getenv("DISPLAY")) {
        Menu m(jpopupmenu_create());
        jpopupmenu_additem(m.get(), 1, "One", nullptr, 0, 0, nullptr);
        // popup returns 0 when nothing is chosen.
        EXPECT_EQ(jpopupmenu_popup(m.get(), t_pt{10, 10}, 0), 0);
    }
    // A null menu and close-all with no menu open are both accepted.
    jpopupmenu_destroy(nullptr);
    jpopupmenu_closeall();
}

} // namespace
