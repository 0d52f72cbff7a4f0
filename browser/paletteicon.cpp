/*
 * Geometry and drawing of one palette icon. All arithmetic is in floats so
 * that the layout of a cell is the same whatever its size.
 */
#include "browser/paletteicon.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "kivo/jsvg_juce.h"

namespace {
// The one set of proportions every icon reads at layout and draw time; palette_setproportions
// writes into it in place, so a change shows at the next layout of any icon.
PaletteProportions s_proportions;

// Every icon's label font: copies share it until one changes its height.
const juce::Font &label_font() {
    // Made once on first call; each icon copies it in its constructor and then sets its own height
    // in makeRects.
    static const juce::Font f("Arial", 12.0f, juce::Font::bold);
    return f;
}

// Caption widths by caption and font height, for the run: a filter
// keystroke makes the palette's icons anew, and measuring a caption in a
// font without its typeface installed is most of an icon's cost.
float caption_width(const juce::Font &font, const juce::String &caption) {
    // Lives for the process and is never pruned; one entry per distinct caption and font height.
    static std::unordered_map<std::string, float> widths;
    const float height = font.getHeight();
    // The key starts with the raw bytes of the float height, so two heights share entries only if
    // their bits match. The same caption at 12.0 and 12.5 gets two entries.
    std::string key(reinterpret_cast<const char *>(&height), sizeof height);
    key += caption.toStdString();
    auto it = widths.find(key);
    if (it == widths.end()) it = widths.emplace(key, static_cast<float>(font.getStringWidth(caption))).first;
    return it->second;
}
} // namespace

PaletteProportions &palette_proportions() { return s_proportions; }

// Writes values in slot order: iconSize, fontSize, horizontalMargin, topMargin, labelMargin,
// textSelectionBorder, iconSelectionBorder. A count below 7 leaves the later slots as they are, a
// count of 0 or less changes nothing, and values past the seventh are ignored. Example: count 2
// with {0.5, 0.2} sets only iconSize and fontSize.
void palette_setproportions(long count, const float *values) {
    float *slots[] = {&s_proportions.iconSize,         &s_proportions.fontSize,
                      &s_proportions.horizontalMargin, &s_proportions.topMargin,
                      &s_proportions.labelMargin,      &s_proportions.textSelectionBorder,
                      &s_proportions.iconSelectionBorder};
    for (long i = 0; i < count && i < 7; ++i) *slots[i] = values[i];
}

PaletteIcon::PaletteIcon(t_objectinfo *info) {
    if (!info->pic) info->pic = gensym("newobj.svg");
    jsvg_load_drawable(info->pic, &icon);
    // caption and action fall back to the object's name when the row has none; digest stays empty
    // instead.
    caption = juce::String::fromUTF8(info->caption ? info->caption->name : info->name->name);
    action = juce::String::fromUTF8(info->action ? info->action->name : info->name->name);
    digest = info->digest ? juce::String::fromUTF8(info->digest->name) : juce::String();
    font = label_font();
}

// The icon side scales with the cell width, and vertical positions scale with the height; both
// rects are built at the cell origin and then moved by (x, y). Example, a 100×80 cell with the
// defaults: s = 61, iconRect = (19.5, 8.8, 61, 61), font height 18.8, label top 8.8 + 61 + 3.2 =
// 73, label height 18.8.
void PaletteIcon::makeRects(float x, float y, float w, float h, bool limit, juce::Rectangle<float> &iconRect,
                            juce::Rectangle<float> &labelRect, float *iconBorder, float *textBorder) {
    const PaletteProportions &p = s_proportions;
    const float s = p.iconSize * w;
    iconRect = {w / 2 - s / 2, p.topMargin * h, s, s};
    font.setHeight(p.fontSize * h);
    // Re-measures only when never measured (width −1) or when the height changed since, as after a
    // resize of the cells.
    if (captionWidth < 0 || captionHeight != font.getHeight()) {
        captionWidth = caption_width(font, caption);
        captionHeight = font.getHeight();
    }
    float t = captionWidth;
    // At w = 100 a caption 120 wide gets a rect 95 wide, centred with its left edge at 2.5.
    if (limit && t > 0.95f * w) t = 0.95f * w;
    labelRect = {w / 2 - t / 2, p.topMargin * h + s + p.labelMargin * h, t, p.fontSize * h};
    iconRect.translate(x, y);
    labelRect.translate(x, y);
    // The borders come back as the raw fractions, not scaled; drawWithinBounds multiplies them by
    // the width itself.
    if (iconBorder) *iconBorder = p.iconSelectionBorder;
    if (textBorder) *textBorder = p.textSelectionBorder;
}

void PaletteIcon::drawWithinBounds(juce::Graphics &g, float x, float y, float w, float h, bool selected) {
    juce::Rectangle<float> ir, lr;
    // The label is cut to the cell only when unselected, so a selected icon shows its whole
    // caption even if it is wider than the cell.
    makeRects(x, y, w, h, !selected, ir, lr);
    juce::Colour ink(60, 60, 60);
    if (selected) {
        // Borders scale with the cell width. At w = 100 the icon highlight grows 9 on each side
        // and the label's grows 6, with corner radii of 18 and 12.
        const float b1 = s_proportions.iconSelectionBorder * w, b2 = s_proportions.textSelectionBorder * w;
        const juce::Rectangle<float> ih = ir.expanded(b1), lh = lr.expanded(b2);
        // One vertical gradient, from the top of the icon highlight to the bottom of the label
        // highlight, fills both rounded rectangles so they read as one shape.
        g.setGradientFill(juce::ColourGradient(juce::Colour(179, 189, 220), 0, ih.getY(), juce::Colour(70, 70, 88), 0,
                                               lh.getBottom(), false));
        g.fillRoundedRectangle(ih, 2 * b1);
        g.fillRoundedRectangle(lh, 2 * b2);
        ink = juce::Colour(169, 236, 0);
    }
    // A null drawable is skipped, leaving the label alone in the cell.
    if (icon)
        icon->drawWithin(g, ir, juce::RectanglePlacement::xMid | juce::RectanglePlacement::yTop, 1.0f);
    g.setColour(ink);
    g.setFont(font);
    g.drawText(caption, lr.toNearestInt(), juce::Justification::centred, false);
    // The badge is looked up by caption at each draw and drawn last, so it sits over the icon.
    if (t_symbol *badge = objdata_classcategorybadge(gensym(caption.toRawUTF8()))) drawBadge(g, ir, badge);
}

// The circle's diameter is 35 % of the icon width, and its left edge is at 65 %, so it ends flush
// with the icon's right edge. Example: an icon 61 wide at x 19.5 gives dia 21.35 and bx 59.15,
// ending at 80.5.
void PaletteIcon::drawBadge(juce::Graphics &g, const juce::Rectangle<float> &ir, t_symbol *badge) {
    juce::Drawable *d = nullptr;
    if (!jsvg_load_drawable(badge, &d) || !d) return;
    const float dia = 0.35f * ir.getWidth();
    const float bx = ir.getX() + 0.65f * ir.getWidth(), by = ir.getY();
    g.setColour(juce::Colours::black.withAlpha(0.3f));
    // Shadow offset 2 left and 2 down from the ring.
    g.fillEllipse(bx - 2, by + 2, dia, dia);
    g.setColour(juce::Colours::white);
    juce::Path ring;
    ring.addEllipse(bx, by, dia, dia);
    g.strokePath(ring, juce::PathStrokeType(3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    // The drawable is one unit smaller than the ring and inset by half a unit; max keeps a tiny
    // icon from a negative size.
    const float side = std::max(0.0f, dia - 1);
    d->drawWithin(g, {bx + 0.5f, by + 0.5f, side, side}, juce::RectanglePlacement::stretchToFit, 1.0f);
}

// Uses the clipped label rect, so a click on caption text beyond 95 % of the cell misses. Left and
// top edges count as inside, right and bottom edges do not.
bool PaletteIcon::iconClicked(float x, float y, float w, float h, float px, float py) {
    juce::Rectangle<float> ir, lr;
    makeRects(x, y, w, h, true, ir, lr);
    auto in = [&](const juce::Rectangle<float> &r) {
        return r.getX() <= px && px < r.getRight() && r.getY() <= py && py < r.getBottom();
    };
    return in(ir) || in(lr);
}

juce::Image PaletteIcon::getImage(int w, int h) {
    // Sizes below 1 become 1 for the image only, while drawing still uses the given w and h. The
    // image starts cleared to transparent.
    juce::Image image(juce::Image::ARGB, std::max(1, w), std::max(1, h), true);
    juce::Graphics g(image);
    drawWithinBounds(g, 0, 0, static_cast<float>(w), static_cast<float>(h), false);
    return image;
}
