/*
 * The application's look and feel.
 *
 * Invariants:
 * - The scroll-bar style is read from the preference at every use, so a
 *   change of "setscrollbarmode" shows at the next repaint.
 * - Named interface colours that are not defined leave the colours here
 *   transparent black: nothing is painted in a colour the file never gave.
 */
#include "kivo/kivolookandfeel.h"

#include <algorithm>
#include <cmath>

#include "kivo/jpatcher.h"
#include "prefs/preferences.h"
#include "ui/kivolookandfeel_internal.h"

#include "kivo/shellutils.h"
#include "ui/ui_hooks.h"

namespace {

// Colours of the track gradient. kBarLine and kBarBottomLine are the top and bottom lines of tab
// and bar backgrounds.
const juce::Colour kTrackTop(242, 242, 242);
const juce::Colour kTrackBottom(239, 239, 239);
const juce::Colour kTrackShine(253, 253, 253);
const juce::Colour kBarLine(149, 149, 149);
const juce::Colour kBarBottomLine(83, 88, 95);

// The system interface font's name, or an empty name when there is none.
juce::String interface_font_name() {
    t_symbol *s = ui_systemfontsym();
    return juce::String::fromUTF8(s ? s->name : "");
}

juce::Font interface_font(float height, int style) { return juce::Font(interface_font_name(), height, style); }

// Set through lookandfeel_setcoloursource. While null, colours come from jcolor_getjucecolor(s).
kivo::ui::NamedColourSource g_colour_source = nullptr; // tests' fake, else the interface file
long (*g_scroller_source)(void) = nullptr;           // tests' fake, else the platform

// Each channel is limited to 0..1, then scaled by 255 and truncated (0.5 gives 127). Alpha is
// passed through as a float.
juce::Colour juce_colour(const t_jrgba &c) {
    auto byte = [](double v) { return static_cast<juce::uint8>(juce::jlimit(0.0, 1.0, v) * 255); };
    return juce::Colour(byte(c.red), byte(c.green), byte(c.blue), static_cast<float>(c.alpha));
}

// The on and off colours of a named interface colour, transparent black
// where the file gives none.
void named_colours(const char *name, juce::Colour &on, juce::Colour &off) {
    // With a source, a name it does not know leaves both colours transparent black. A name without
    // an off colour leaves only `off` transparent.
    on = off = juce::Colours::transparentBlack;
    if (!g_colour_source) {
        jcolor_getjucecolors(gensym(name), &on, &off);
        return;
    }
    t_jrgba a{}, b{};
    bool hasoff = false;
    if (!g_colour_source(name, &a, &b, &hasoff)) return;
    on = juce_colour(a);
    if (hasoff) off = juce_colour(b);
}

// Only the on colour of a named interface colour; transparent black stays when it is undefined.
juce::Colour named_colour(const char *name) {
    juce::Colour on = juce::Colours::transparentBlack;
    if (!g_colour_source) {
        jcolor_getjucecolor(gensym(name), &on);
        return on;
    }
    juce::Colour off;
    named_colours(name, on, off);
    return on;
}

// The popup item font for a standard item height (below 1: none).
juce::Font item_font(KivoLookAndFeel &lf, int standardMenuItemHeight) {
    juce::Font font = lf.getPopupMenuFont();
    if (standardMenuItemHeight >= 1) {
        const float most = static_cast<float>(standardMenuItemHeight / lf.popupItemHeightFactor);
        if (font.getHeight() > most) font.setHeight(most);
    }
    return font;
}

// The gradient runs from (x0,y0) to (x1,y1), with a lighter shine at 70% of the way. Passing a
// horizontal or a vertical pair chooses the direction.
void fill_track_gradient(juce::Graphics &g, float x0, float y0, float x1, float y1, const juce::Path &area) {
    juce::ColourGradient grad(kTrackTop, x0, y0, kTrackBottom, x1, y1, false);
    grad.addColour(0.7, kTrackShine);
    g.setGradientFill(grad);
    g.fillPath(area);
}

} // namespace

// Defaults before any caller sets colours: grey section headers and a light grey background that
// is 95% opaque.
KivoLookAndFeel::KivoLookAndFeel() {
    setColour(juce::PopupMenu::headerTextColourId, juce::Colours::grey);
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(198, 198, 198).withAlpha(0.95f));
}

KivoLookAndFeel::~KivoLookAndFeel() = default;

// Fonts named "Sans Serif" are resolved through the platform's default sans-serif name; all other
// fonts go to the base lookup unchanged.
juce::Typeface::Ptr KivoLookAndFeel::getTypefaceForFont(const juce::Font &font) {
    if (font.getTypefaceName() == "Sans Serif") {
        juce::Font f(font);
        f.setTypefaceName(juce::Font::getDefaultSansSerifFontName());
        return juce::LookAndFeel_V1::getTypefaceForFont(f);
    }
    return juce::LookAndFeel_V1::getTypefaceForFont(font);
}

// ---- buttons

void KivoLookAndFeel::drawButtonBackground(juce::Graphics &g, juce::Button &button, const juce::Colour &,
                                           bool, bool isButtonDown) {
    // Buttons in an inactive window are drawn 40% brighter. A side joined to a neighbour gets
    // square corners. The width loses a pixel unless the button is joined on its right, and the
    // shape is inset 2.5 px top and bottom.
    auto *window = button.findParentComponentOfClass<juce::TopLevelWindow>();
    const bool active = window && window->isActiveWindow();
    const bool left = button.isConnectedOnLeft(), right = button.isConnectedOnRight();
    const float w = static_cast<float>(right ? button.getWidth() : button.getWidth() - 1);
    const float h = static_cast<float>(button.getHeight() - 5);
    juce::Path outline;
    outline.addRoundedRectangle(0.5f, 2.5f, w, h, 3.0f, 3.0f, !left, !right, !left, !right);
    juce::Colour top = button.getToggleState() ? juce::Colour(250, 250, 250)
                                               : juce::Colour(202, 202, 202).brighter(0.5f);
    juce::Colour bottom = top.darker(0.3f);
    // While pressed, the gradient is reversed so the button looks pushed in.
    if (isButtonDown) std::swap(top, bottom);
    if (!active) {
        top = top.brighter(0.4f);
        bottom = bottom.brighter(0.4f);
    }
    g.setGradientFill(juce::ColourGradient(top, 0, 0, bottom, 0, static_cast<float>(button.getHeight() - 6), false));
    g.fillPath(outline);
    g.setColour(juce::Colour(0x4c000000));
    g.strokePath(outline, juce::PathStrokeType(1.0f));
}

// Text buttons keep the base library's font and text drawing; only their background is drawn here.
juce::Font KivoLookAndFeel::getTextButtonFont(juce::TextButton &button, int buttonHeight) {
    return juce::LookAndFeel_V2::getTextButtonFont(button, buttonHeight);
}

void KivoLookAndFeel::drawButtonText(juce::Graphics &g, juce::TextButton &button, bool isMouseOver,
                                     bool isButtonDown) {
    juce::LookAndFeel_V2::drawButtonText(g, button, isMouseOver, isButtonDown);
}

// ---- scroll bars

bool KivoLookAndFeel::scrollbarsClassic() {
    // Mode 0 gives overlay bars and mode 1 classic bars. Mode 2 follows the platform: the tests'
    // source first, then the hook, and classic when neither exists. Any other value gives classic.
    switch (preferences_getlong("setscrollbarmode")) {
    case 0: return false;
    case 1: return true;
    case 2: return (g_scroller_source ? g_scroller_source() : (g_ui_hooks.scrollbarpreference ? g_ui_hooks.scrollbarpreference() : 1)) != 0;
    default: return true;
    }
}

void KivoLookAndFeel::drawScrollbarButton(juce::Graphics &, juce::ScrollBar &, int, int, int, bool, bool, bool) {}

void KivoLookAndFeel::drawScrollbar(juce::Graphics &g, juce::ScrollBar &bar, int x, int y, int width, int height,
                                    bool vertical, int thumbStart, int thumbSize, bool, bool isMouseDown) {
    // A bar whose "classicstyle" property is set is drawn classic even in overlay mode.
    const bool classic = scrollbarsClassic() || static_cast<bool>(bar.getProperties()["classicstyle"]);
    juce::Path thumb;
    // A thumb of size 0 leaves the path empty. Otherwise the thumb is pulled in 4 px at each end;
    // start 10 and size 50 give 14..56. Classic thumbs are 8 px thick, 4 px from the edge. Overlay
    // thumbs are 7 px thick, 2 px from the edge.
    if (thumbSize > 0) {
        const float inset = classic ? 4.0f : 2.0f, thick = classic ? 8.0f : 7.0f;
        const float along = static_cast<float>(thumbStart + 4), length = static_cast<float>(thumbSize - 8);
        if (vertical)
            thumb.addRoundedRectangle(static_cast<float>(x) + inset, along, thick, length, 4.0f);
        else
            thumb.addRoundedRectangle(along, static_cast<float>(y) + inset, length, thick, 4.0f);
    }
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    if (classic) {
        juce::Path track;
        track.addRectangle(fx, fy, static_cast<float>(width), static_cast<float>(height));
        if (vertical)
            fill_track_gradient(g, fx, fy, fx + static_cast<float>(width), fy, track);
        else
            fill_track_gradient(g, fx, fy, fx, fy + static_cast<float>(height), track);
        // A 1-px line on the track's leading edge: the left side of a vertical bar, the top of a
        // horizontal one.
        g.setColour(juce::Colour(228, 228, 228));
        if (vertical)
            g.fillRect(x, y, 1, height);
        else
            g.fillRect(x, y, width, 1);
        // The classic thumb is drawn only when the full range is longer than the visible part,
        // that is, when there is something to scroll.
        if (bar.getRangeLimit().getLength() > bar.getCurrentRangeSize()) {
            g.setColour(juce::Colour(195, 195, 195));
            g.fillPath(thumb);
        }
        return;
    }
    // The overlay thumb is translucent grey, a little darker while dragged, with a thin white
    // outline and no track.
    g.setColour(juce::Colour(115, 115, 115).withAlpha(isMouseDown ? 0.67f : 0.6f));
    g.fillPath(thumb);
    g.setColour(juce::Colours::white.withAlpha(0.92f));
    g.strokePath(thumb, juce::PathStrokeType(0.4f));
}

// Classic bars are 15 px wide and overlay bars 11 px, read again at each call so a preference
// change takes effect.
int KivoLookAndFeel::getDefaultScrollbarWidth() { return scrollbarsClassic() ? 15 : 11; }

// Size 0 removes the arrow buttons, which is why drawScrollbarButton draws nothing.
int KivoLookAndFeel::getScrollbarButtonSize(juce::ScrollBar &) { return 0; }

// The viewport shows bars on mouse-over only in overlay mode.
bool KivoLookAndFeel::getViewportMouseoverScrollMode() { return !scrollbarsClassic(); }

// Splits the corner along its diagonal. The upper-right half gets the vertical bar's sideways
// gradient and the lower-left half the horizontal bar's downward one, so each half continues the
// track beside it.
void KivoLookAndFeel::drawViewportCorner(juce::Graphics &g, int x, int y, int width, int height) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    g.saveState();
    g.setOrigin(x, y);
    juce::Path upper;
    upper.addTriangle(0, 0, w, 0, w, h);
    fill_track_gradient(g, 0, 0, w, 0, upper);
    juce::Path lower;
    lower.addTriangle(0, 0, 0, h, w, h);
    fill_track_gradient(g, 0, 0, 0, h, lower);
    g.restoreState();
}

// ---- popup menus

void KivoLookAndFeel::drawPopupMenuBackground(juce::Graphics &g, int width, int height) {
    // In a toolbar, the whole clip area is filled with a grey gradient over the clip's height, and
    // width and height are ignored. Otherwise a rounded rectangle is filled in the background
    // colour.
    if (popupMenuBackgroundIsInToolbar) {
        const juce::Colour top(202, 202, 202);
        const float bottom = static_cast<float>(g.getClipBounds().getHeight() - 1);
        g.setGradientFill(juce::ColourGradient(top, 0, 0, top.darker(0.3f), 0, bottom, false));
        g.fillAll();
        return;
    }
    g.setColour(findColour(juce::PopupMenu::backgroundColourId));
    g.fillRoundedRectangle(0, 0, static_cast<float>(width), static_cast<float>(height), 3.0f);
}

// 14-point bold system font; item_font and drawPopupMenuItem shrink it to fit the item.
juce::Font KivoLookAndFeel::getPopupMenuFont() { return interface_font(14.0f, juce::Font::bold); }

// Separators are 50 wide and half the standard height tall, or 10 when there is no standard
// height. Other items are the standard height, or the font height times the factor, rounded. Each
// side then takes a margin of popupItemMargin, or the item's height when that is 0. Example: no
// standard height, 14-point font, factor 1.3 and text 60 wide give a height of 18 and a width of
// 60 + 36 = 96.
void KivoLookAndFeel::getIdealPopupMenuItemSize(const juce::String &text, bool isSeparator,
                                                int standardMenuItemHeight, int &idealWidth, int &idealHeight) {
    if (isSeparator) {
        idealWidth = 50;
        idealHeight = standardMenuItemHeight < 1 ? 10 : standardMenuItemHeight / 2;
        return;
    }
    const juce::Font font = item_font(*this, standardMenuItemHeight);
    idealHeight = standardMenuItemHeight < 1 ? static_cast<int>(std::lround(font.getHeight() * popupItemHeightFactor))
                                             : standardMenuItemHeight;
    const int margin = popupItemMargin != 0 ? popupItemMargin : idealHeight;
    idealWidth = font.getStringWidth(text) + margin * 2;
}

void KivoLookAndFeel::drawPopupMenuItem(juce::Graphics &g, const juce::Rectangle<int> &area, bool isSeparator,
                                        bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                        const juce::String &text, const juce::String &shortcutText,
                                        const juce::Drawable *icon, const juce::Colour *textColour) {
    // The origin moves to the item, so everything below draws in the item's own coordinates.
    const int width = area.getWidth(), height = area.getHeight();
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    juce::Graphics::ScopedSaveState saved(g);
    g.setOrigin(area.getPosition());
    // A separator is a dark line with a light line just below it, across the middle of the item,
    // inset 5.5 px at each side.
    if (isSeparator) {
        const float y = static_cast<float>(height / 2);
        g.setColour(juce::Colour(0x33000000));
        g.drawLine(5.5f, y + 0.5f, fw - 5.5f, y + 0.5f, 1.0f);
        g.setColour(juce::Colour(0x66ffffff));
        g.drawLine(5.5f, y + 1.5f, fw - 5.5f, y + 1.5f, 1.0f);
        return;
    }
    juce::Colour colour;
    // The highlight gradient is inset by 1 px and darkens toward the bottom.
    if (isHighlighted) {
        const juce::Colour bg = findColour(juce::PopupMenu::highlightedBackgroundColourId);
        g.setGradientFill(juce::ColourGradient(bg, 0, 0, bg.darker(0.3f), 0, fh - 2, false));
        g.fillRect(1, 1, width - 2, height - 2);
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    } else {
        colour = textColour ? *textColour : findColour(juce::PopupMenu::textColourId);
    }
    // Inactive items draw through a 30% opacity layer. Every path after this reaches
    // endTransparencyLayer at the end, because separators return before the layer is begun.
    if (!isActive) g.beginTransparencyLayer(0.3f);
    juce::Font font = getPopupMenuFont();
    // The font is capped at the item height divided by 1.3; an 18-px item allows about 13.8.
    if (font.getHeight() > fh / 1.3f) font.setHeight(fh / 1.3f);
    // The left margin holds either the icon or the tick, and an icon takes precedence over a tick.
    const int margin = popupItemMargin != 0 ? popupItemMargin : height;
    g.setColour(colour);
    if (icon) {
        icon->drawWithin(g, juce::Rectangle<float>(2, 2, static_cast<float>(margin - 4), fh - 4),
                         juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    } else if (isTicked) {
        const float ascent = font.getAscent();
        const juce::Path tick = getTickShape(1.0f);
        const juce::Rectangle<float> box(2, fh / 2 - ascent / 2, static_cast<float>(margin - 4), ascent);
        g.fillPath(tick, tick.getTransformToScaleToFit(box, true));
    }
    g.setFont(font);
    g.drawFittedText(text, margin, 0, width - 4 - margin, height, juce::Justification::centredLeft, 1, 0.7f);
    // The shortcut is drawn right-aligned at 75% of the text size, slightly narrowed, in the same
    // colour.
    if (shortcutText.isNotEmpty()) {
        juce::Font small = font;
        small.setHeight(font.getHeight() * 0.75f);
        small.setHorizontalScale(0.95f);
        g.setFont(small);
        g.drawText(shortcutText, margin, 0, width - 8 - margin, height, juce::Justification::centredRight, true);
    }
    // The sub-menu arrow sits 0.6 × height from the right. Its size follows the unshrunk popup
    // font's ascent.
    if (hasSubMenu) {
        const float a = 0.6f * getPopupMenuFont().getAscent();
        const float x = fw - 0.6f * fh;
        juce::Path arrow;
        arrow.addTriangle(x, fh / 2 - a / 2, x, fh / 2 + a / 2, x + 0.6f * a, fh / 2);
        g.fillPath(arrow);
    }
    if (!isActive) g.endTransparencyLayer();
}

int KivoLookAndFeel::getMenuWindowFlags() { return static_cast<int>(0x80000100u); }

// The slider's text box is centred, with a fixed 14-point Arial font.
juce::Label *KivoLookAndFeel::createSliderTextBox(juce::Slider &slider) {
    juce::Label *label = juce::LookAndFeel_V2::createSliderTextBox(slider);
    label->setJustificationType(juce::Justification::centred);
    label->setFont(juce::Font("Arial", 14.0f, juce::Font::plain));
    return label;
}

// ---- tooltips

namespace {

// 13-point system font, with line lengths balanced within 400 px.
juce::TextLayout tooltip_layout(const juce::String &text, juce::Colour colour) {
    juce::AttributedString s;
    s.setJustification(juce::Justification::left);
    s.append(text, interface_font(13.0f, juce::Font::plain), colour);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths(s, 400.0f);
    return layout;
}

} // namespace

// The measured layout is rounded up, with 8 px added across and 4 px added down.
juce::Point<int> KivoLookAndFeel::getTooltipSize(const juce::String &text) {
    const juce::TextLayout layout = tooltip_layout(text, juce::Colours::black);
    return {static_cast<int>(std::ceil(layout.getWidth())) + 8, static_cast<int>(std::ceil(layout.getHeight())) + 4};
}

// A pointer right of the parent's centre puts the tip to its left with a 12-px gap, and otherwise
// 24 px to its right. A pointer below the centre puts the tip above with a 6-px gap, and otherwise
// 6 px below. Example: parent 0..1000, pointer at (800,100), tip 200 wide gives x 588 and y 106.
// The result is then kept within the parent area.
juce::Rectangle<int> KivoLookAndFeel::getTooltipBounds(const juce::String &text, juce::Point<int> screenPos,
                                                       juce::Rectangle<int> parentArea) {
    const juce::Point<int> size = getTooltipSize(text);
    const int w = size.x, h = size.y;
    return juce::Rectangle<int>(screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24,
                                screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6, w, h)
        .constrainedWithin(parentArea);
}

void KivoLookAndFeel::drawTooltip(juce::Graphics &g, const juce::String &text, int width, int height) {
    g.fillAll(findColour(juce::TooltipWindow::backgroundColourId));
    const juce::TextLayout layout = tooltip_layout(text, findColour(juce::TooltipWindow::textColourId));
    const juce::Rectangle<float> box(static_cast<float>(width), static_cast<float>(height));
    layout.draw(g, box.withSizeKeepingCentre(layout.getWidth(), layout.getHeight()));
}

void KivoLookAndFeel::drawResizableWindowBorder(juce::Graphics &g, int w, int h, const juce::BorderSize<int> &border,
                                                juce::ResizableWindow &) {
    // Reduced by half the top border's thickness, so the stroke of that thickness stays inside the
    // window.
    const float t = static_cast<float>(border.getTop());
    g.setColour(juce::Colours::darkgrey);
    g.drawRoundedRectangle(juce::Rectangle<float>(static_cast<float>(w), static_cast<float>(h)).reduced(t / 2), 15.0f,
                           t);
}

// ---- tabs

void KivoLookAndFeel::createTabButtonShape(juce::TabBarButton &button, juce::Path &path, bool, bool) {
    // Every tab is a plain rectangle, whatever its hover or press state.
    path.addRectangle(0.0f, 0.0f, static_cast<float>(button.getWidth()), static_cast<float>(button.getHeight()));
}

// A gradient from the named on colour to the off colour, differing for the front tab. Each tab has
// a top and a bottom line. Back tabs also get a divider 3 px short at each end, at their right
// edge.
void KivoLookAndFeel::fillTabButtonShape(juce::TabBarButton &button, juce::Graphics &g, const juce::Path &path, bool,
                                         bool) {
    const juce::Rectangle<float> b = path.getBounds();
    const bool front = button.isFrontTab();
    juce::Colour on, off;
    named_colours(front ? "patcher_active_tab" : "patcher_inactive_tab", on, off);
    g.setGradientFill(juce::ColourGradient(on, b.getX(), b.getY(), off, b.getX(), b.getBottom(), false));
    g.fillPath(path);
    const int x = static_cast<int>(b.getX()), y = static_cast<int>(b.getY());
    const int w = static_cast<int>(b.getWidth()), h = static_cast<int>(b.getHeight());
    g.setColour(kBarLine);
    g.fillRect(x, y + 1, w, 1);
    if (!front) g.fillRect(x + w, y + 3, 1, h - 6);
    g.setColour(kBarBottomLine);
    g.fillRect(x, y + h - 1, w, 1);
}

// On side bars the text is rotated to run along the tab. It may wrap over depth/12 lines, with at
// least 1.
void KivoLookAndFeel::drawTabButtonText(juce::TabBarButton &button, juce::Graphics &g, bool, bool) {
    const juce::TabbedButtonBar::Orientation o = button.getTabbedButtonBar().getOrientation();
    const bool sideways = o == juce::TabbedButtonBar::TabsAtLeft || o == juce::TabbedButtonBar::TabsAtRight;
    const float length = static_cast<float>(sideways ? button.getHeight() : button.getWidth());
    const float depth = static_cast<float>(sideways ? button.getWidth() : button.getHeight());
    juce::Font font = interface_font(12.6f, juce::Font::bold);
    font.setUnderline(button.hasKeyboardFocus(false));
    juce::Graphics::ScopedSaveState saved(g);
    // The left bar rotates a quarter turn anticlockwise and shifts down by the length, so the text
    // reads upward. The right bar turns clockwise and shifts across by the depth.
    if (o == juce::TabbedButtonBar::TabsAtLeft)
        g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi).translated(0, length));
    else if (o == juce::TabbedButtonBar::TabsAtRight)
        g.addTransform(juce::AffineTransform::rotation(juce::MathConstants<float>::halfPi).translated(depth, 0));
    g.setColour(button.isFrontTab() ? juce::Colours::white : juce::Colour(212, 213, 216));
    g.setFont(font);
    g.drawFittedText(button.getButtonText().trim(), 0, 0, static_cast<int>(length), static_cast<int>(depth),
                     juce::Justification::centred, std::max(1, static_cast<int>(depth) / 12), 0.7f);
}

// Tabs neither overlap nor leave space around images.
int KivoLookAndFeel::getTabButtonOverlap(int) { return 0; }

int KivoLookAndFeel::getTabButtonSpaceAroundImage() { return 0; }

// Text width in a fixed 13.6-point bold font plus 30. Any text longer than one character gets at
// least 60, so a one-letter tab can be narrower.
int KivoLookAndFeel::getTabButtonBestWidth(juce::TabBarButton &button, int) {
    const juce::String text = button.getButtonText().trim();
    const int width = juce::Font("Lucida Grande", 13.6f, juce::Font::bold).getStringWidth(text) + 30;
    return text.length() > 1 ? std::max(60, width) : width;
}

// Shape, fill and text in that order: the fill needs the shape's bounds and the text must lie over
// the fill.
void KivoLookAndFeel::drawTabButton(juce::TabBarButton &button, juce::Graphics &g, bool isMouseOver,
                                    bool isMouseDown) {
    juce::Path shape;
    createTabButtonShape(button, shape, isMouseOver, isMouseDown);
    fillTabButtonShape(button, g, shape, isMouseOver, isMouseDown);
    drawTabButtonText(button, g, isMouseOver, isMouseDown);
}

void KivoLookAndFeel::drawTabAreaBehindFrontButton(juce::TabbedButtonBar &, juce::Graphics &, int, int) {}

juce::Button *KivoLookAndFeel::createTabBarExtrasButton() { return juce::LookAndFeel_V2::createTabBarExtrasButton(); }

// ---- table headers and toolbars

void KivoLookAndFeel::drawTableHeaderBackground(juce::Graphics &g, juce::TableHeaderComponent &header) {
    // The toolbar background colour, with a 20% white line along the bottom and one between
    // columns at each visible column's right edge.
    const juce::Colour bg = named_colour("toolbar_background_active");
    g.fillAll(bg);
    const int w = header.getWidth(), h = header.getHeight();
    g.setColour(juce::Colours::white.withAlpha(0.2f));
    g.fillRect(0, h - 1, w, 1);
    for (int i = 0; i < header.getNumColumns(true); ++i)
        g.fillRect(header.getColumnPosition(i).getRight() - 1, 0, 1, h - 1);
}

void KivoLookAndFeel::drawTableHeaderColumn(juce::Graphics &g, juce::TableHeaderComponent &,
                                            const juce::String &columnName, int, int width, int height, bool,
                                            bool isMouseDown, int columnFlags) {
    // A pressed column is tinted before anything else is drawn.
    if (isMouseDown) g.fillAll(juce::Colour(0x8899aadd));
    float end = static_cast<float>(width - 6);
    const float fh = static_cast<float>(height);
    // A sorted column gets a triangle 0.3 × height wide just left of the 6-px right padding, and
    // the title then ends where the triangle begins. Forwards points up, backwards down. Example:
    // height 20 puts a 6-px triangle from width − 13.5.
    if (columnFlags & (juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards)) {
        const float tw = 0.3f * fh;
        const float left = end - 1.25f * tw;
        const bool up = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
        const float apex = up ? 0.4f * fh : 0.6f * fh, base = up ? 0.6f * fh : 0.4f * fh;
        juce::Path arrow;
        arrow.addTriangle(left, base, left + tw, base, left + tw / 2, apex);
        g.setColour(juce::Colours::white.withAlpha(0.6f));
        g.fillPath(arrow);
        end = left;
    }
    g.setColour(juce::Colour(225, 225, 225));
    g.setFont(interface_font(14.0f, juce::Font::bold));
    g.drawFittedText(columnName, 8, 0, static_cast<int>(end) - 8, height, juce::Justification::centredLeft, 1, 0.7f);
}

// Toolbars share the tab-bar background.
void KivoLookAndFeel::paintToolbarBackground(juce::Graphics &g, int width, int height, juce::Toolbar &) {
    paintBarBackground(g, width, height, false, false);
}

// Toolbar buttons get no background of their own.
void KivoLookAndFeel::paintToolbarButtonBackground(juce::Graphics &, int, int, bool, bool,
                                                   juce::ToolbarItemComponent &) {}

// ---- painters

void KivoLookAndFeel::paintBarBackground(juce::Graphics &g, int width, int height, bool, bool) {
    juce::Colour on, off;
    named_colours("patcher_inactive_tab", on, off);
    g.setGradientFill(juce::ColourGradient(on, 0, 0, off, 0, static_cast<float>(height), false));
    g.fillRect(0, 0, width, height);
    g.setColour(kBarLine);
    g.fillRect(0, 1, width, 1);
    g.setColour(kBarBottomLine);
    g.fillRect(0, height - 1, width, 1);
}

// Four stops with a hard step between 50% and 51% of the height. A selected header darkens every
// colour, including the line, by 40%. The top line is always drawn; the bottom line only on
// request.
void KivoLookAndFeel::fillHeaderBackground(juce::Graphics &g, int width, int height, bool selected, bool bottomLine) {
    juce::Colour top(236, 237, 250), upper(225, 228, 243), lower(219, 221, 239), bottom(189, 192, 212),
        line(153, 153, 153);
    if (selected)
        for (juce::Colour *c : {&top, &upper, &lower, &bottom, &line}) *c = c->darker(0.4f);
    juce::ColourGradient grad(top, 0, 0, bottom, 0, static_cast<float>(height - 1), false);
    grad.addColour(0.5, upper);
    grad.addColour(0.51, lower);
    g.setGradientFill(grad);
    g.fillRect(0, 0, width, height);
    g.setColour(line);
    g.fillRect(0, 0, width, 1);
    if (bottomLine) g.fillRect(0, height - 1, width, 1);
}

// Open points down and closed points right, at a fixed x near 9..18 px and centred vertically.
void KivoLookAndFeel::drawDisclosureTriangle(juce::Graphics &g, juce::Colour colour, int height, bool open) {
    const float y = static_cast<float>(height) / 2;
    juce::Path p;
    if (open)
        p.addTriangle(9, y - 4, 13.5f, y + 4, 18, y - 4);
    else
        p.addTriangle(10, y - 4.5f, 17, y, 10, y + 4.5f);
    g.setColour(colour);
    g.fillPath(p);
}

void KivoLookAndFeel::paintSectionHeader(juce::Graphics &g, int width, int height, bool selected,
                                         const juce::String &title, bool hasDisclosure, bool open,
                                         const juce::Font &font, const juce::String &rightText, bool bottomLine) {
    fillHeaderBackground(g, width, height, selected, bottomLine);
    const juce::Colour ink = selected ? juce::Colours::white : juce::Colour(60, 60, 60);
    if (hasDisclosure) drawDisclosureTriangle(g, ink, height, open);
    // Titles start at 23 px after a disclosure triangle, and at 4 px otherwise.
    const int tx = hasDisclosure ? 23 : 4;
    g.setColour(ink);
    g.setFont(font);
    g.drawText(title, tx, 0, width - tx, height, juce::Justification::centredLeft, true);
    // The right-hand text appears only on an open header, and only if it would start after the
    // title ends; otherwise it is left out rather than overlapping.
    if (open && rightText.isNotEmpty()) {
        const int rw = font.getStringWidth(rightText);
        const int rx = width - 5 - rw;
        if (rx > tx + font.getStringWidth(title))
            g.drawText(rightText, rx, 0, rw + 5, height, juce::Justification::centredLeft, true);
    }
}

void KivoLookAndFeel::paintRowItem(juce::Graphics &g, int width, int height, bool, bool, const juce::Font &font,
                                   const juce::Image *icon, const juce::Image *secondIcon, const juce::String &text,
                                   const juce::String &secondaryText, bool dash) {
    // Filled in whatever colour the graphics context holds on entry, before the text colour is
    // set.
    g.fillRect(0, 0, width, height);
    g.setColour(juce::Colour(229, 229, 229));
    if (icon && icon->isValid()) g.drawImageAt(*icon, 18, 4);
    int tx = 36;
    // A second icon sits at 36 and pushes the text to 54.
    if (secondIcon && secondIcon->isValid()) {
        g.drawImageAt(*secondIcon, 36, 4);
        tx = 54;
    }
    const juce::Font bold = font.boldened();
    g.setFont(bold);
    g.drawText(text, tx, 0, width - tx, height, juce::Justification::centredLeft, true);
    if (secondaryText.isNotEmpty()) {
        // The secondary text follows the bold text in the plain font, joined by " - " when `dash`
        // is set and by a space otherwise.
        const int sx = tx + bold.getStringWidth(text);
        g.setFont(font);
        g.drawText((dash ? " - " : " ") + secondaryText, sx, 0, width - sx, height, juce::Justification::centredLeft,
                   true);
    }
}

void KivoLookAndFeel::setDrawPopupMenuBackgroundIsInToolbar(bool inToolbar) {
    popupMenuBackgroundIsInToolbar = inToolbar;
}

// One shared look and feel that is never freed, like the menus' plain one.
KivoLookAndFeel &kivo_lookandfeel() {
    static KivoLookAndFeel *lf = new KivoLookAndFeel();
    return *lf;
}

// ---- test seams

namespace kivo::ui {

// Passing null returns to the interface file's colours.
void lookandfeel_setcoloursource(NamedColourSource source) { g_colour_source = source; }

// Passing null returns to the platform hook for scroll-bar mode 2.
void lookandfeel_setscrollerpreference(long (*source)(void)) { g_scroller_source = source; }

namespace {

// Two tabs, "A"-like texts from the request; the first is in front when
// flag1 is set.
struct Tabs {
    juce::TabbedButtonBar bar{juce::TabbedButtonBar::TabsAtTop};
    explicit Tabs(const LookRender &r) {
        bar.addTab(juce::String::fromUTF8(r.text.c_str()), juce::Colours::grey, -1);
        bar.addTab("other", juce::Colours::grey, -1);
        bar.setCurrentTabIndex(r.flag1 ? 0 : 1, false);
        // The bar is twice the requested width and at least 1 px in each direction.
        bar.setBounds(0, 0, std::max(1, r.width * 2), std::max(1, r.height));
    }
};

} // namespace

// A fresh look and feel per call, so colours set for one render do not carry over. The image is at
// least 1×1 and filled with the background. The Graphics is closed before pixels are read out row
// by row as ARGB words. An unknown kind gives an empty vector.
std::vector<uint32_t> lookandfeel_render(const LookRender &r) {
    KivoLookAndFeel lf;
    const int w = std::max(1, r.width), h = std::max(1, r.height);
    juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colour(r.background));
        const juce::String text = juce::String::fromUTF8(r.text.c_str());
        const juce::String text2 = juce::String::fromUTF8(r.text2.c_str());
        if (r.what == "scrollbar") {
            // a thumb start, b thumb size; flag1 vertical, flag2 mouse
            // down, flag3 a range longer than what is visible.
            juce::ScrollBar bar(r.flag1);
            bar.setRangeLimits(0, 100);
            // With flag3, only half the range is visible, so the classic thumb is drawn; otherwise
            // it is hidden.
            bar.setCurrentRange(0, r.flag3 ? 50 : 100);
            lf.drawScrollbar(g, bar, 0, 0, w, h, r.flag1, r.a, r.b, false, r.flag2);
        } else if (r.what == "corner") {
            lf.drawViewportCorner(g, 0, 0, w, h);
        } else if (r.what == "popupbackground") {
            lf.setDrawPopupMenuBackgroundIsInToolbar(r.flag1);
            lf.drawPopupMenuBackground(g, w, h);
        } else if (r.what == "popupitem") {
            // flag1 highlighted, flag2 separator, flag3 a submenu; b non-zero
            // inactive; text2 the shortcut.
            lf.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0, 0, 255));
            lf.setColour(juce::PopupMenu::textColourId, juce::Colours::black);
            lf.drawPopupMenuItem(g, {0, 0, w, h}, r.flag2, r.b == 0, r.flag1, false, r.flag3, text, text2, nullptr,
                                 nullptr);
        } else if (r.what == "tablecolumn") {
            // a the column flags, flag1 mouse down.
            juce::TableHeaderComponent header;
            lf.drawTableHeaderColumn(g, header, text, 1, w, h, false, r.flag1, r.a);
        } else if (r.what == "tableheader") {
            // two columns, a and b wide.
            juce::TableHeaderComponent header;
            header.addColumn("one", 1, std::max(1, r.a));
            header.addColumn("two", 2, std::max(1, r.b));
            header.setSize(w, h);
            lf.drawTableHeaderBackground(g, header);
        } else if (r.what == "sectionheader") {
            // flag1 selected, flag2 a disclosure triangle, flag3 open.
            lf.paintSectionHeader(g, w, h, r.flag1, text, r.flag2, r.flag3, juce::Font(14.0f), text2, false);
        } else if (r.what == "headerbackground") {
            lf.fillHeaderBackground(g, w, h, r.flag1, r.flag2);
        } else if (r.what == "disclosure") {
            lf.drawDisclosureTriangle(g, juce::Colours::black, h, r.flag1);
        } else if (r.what == "bar") {
            lf.paintBarBackground(g, w, h, false, false);
        } else if (r.what == "tab") {
            Tabs tabs(r);
            juce::TabBarButton *button = tabs.bar.getTabButton(0);
            button->setBounds(0, 0, w, h);
            lf.drawTabButton(*button, g, false, false);
        } else if (r.what == "button") {
            // flag1 toggled on, flag2 held down.
            juce::TextButton button;
            button.setSize(w, h);
            button.setToggleState(r.flag1, juce::dontSendNotification);
            lf.drawButtonBackground(g, button, juce::Colours::red, false, r.flag2);
        } else {
            return {};
        }
    }
    std::vector<uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels.push_back(image.getPixelAt(x, y).getARGB());
    return pixels;
}

// Numeric answers from a fresh look and feel. The item font height is reported times 100, rounded
// (14.5 gives 1450). Unknown kinds answer −1.
long lookandfeel_query(const LookRender &r) {
    KivoLookAndFeel lf;
    const juce::String text = juce::String::fromUTF8(r.text.c_str());
    if (r.what == "scrollbarwidth") return lf.getDefaultScrollbarWidth();
    if (r.what == "overlay") return lf.getViewportMouseoverScrollMode() ? 1 : 0;
    // Converted through unsigned, so a flag word with its top bit set is not sign-extended into
    // the long.
    if (r.what == "menuflags") return static_cast<long>(static_cast<unsigned>(lf.getMenuWindowFlags()));
    if (r.what == "tabwidth") {
        Tabs tabs(r);
        return lf.getTabButtonBestWidth(*tabs.bar.getTabButton(0), 20);
    }
    if (r.what == "itemwidth" || r.what == "itemheight") {
        int iw = 0, ih = 0;
        lf.getIdealPopupMenuItemSize(text, r.flag1, r.a, iw, ih);
        return r.what == "itemwidth" ? iw : ih;
    }
    if (r.what == "itemfont") return std::lround(item_font(lf, r.a).getHeight() * 100);
    if (r.what == "itemtextwidth") return item_font(lf, r.a).getStringWidth(text);
    if (r.what == "tooltipwidth") return lf.getTooltipSize(text).x;
    if (r.what == "tooltipheight") return lf.getTooltipSize(text).y;
    return -1;
}

} // namespace kivo::ui
