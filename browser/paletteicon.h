/*
 * One icon of the icon palette: an image above a centred label, with its
 * category's badge, laid out as fractions of its cell. The seven
 * proportions are shared by every palette ("params").
 *
 * Used by: browser/iconpalette.cpp, tests. C++ only; not exported. Main
 * thread only.
 */
#ifndef KIVO_BROWSER_PALETTEICON_H
#define KIVO_BROWSER_PALETTEICON_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "browser/objectlists.h"

struct PaletteProportions {
    float iconSize = 0.61f;        // of the cell width
    float fontSize = 0.235f;       // of the cell height
    float horizontalMargin = 0.175f;
    float topMargin = 0.11f;       // of the cell height
    float labelMargin = 0.04f;     // of the cell height
    float textSelectionBorder = 0.06f;  // of the cell width
    float iconSelectionBorder = 0.09f;  // of the cell width
};
/* The class-wide proportions; "params" writes them in the order above. */
KIVO_INTERNAL PaletteProportions &palette_proportions();
KIVO_INTERNAL void palette_setproportions(long count, const float *values);

class KIVO_INTERNAL PaletteIcon {
public:
    /* A null pic becomes "newobj.svg" (in the row too). */
    explicit PaletteIcon(t_objectinfo *info);

    /* The icon and label rectangles of the cell; limit cuts the label to
       95 % of the cell width. The borders may be null. */
    void makeRects(float x, float y, float w, float h, bool limit, juce::Rectangle<float> &iconRect,
                   juce::Rectangle<float> &labelRect, float *iconBorder = nullptr, float *textBorder = nullptr);
    void drawWithinBounds(juce::Graphics &g, float x, float y, float w, float h, bool selected);
    /* True when the point lies in the icon or the label. */
    bool iconClicked(float x, float y, float w, float h, float px, float py);
    /* The cell drawn unselected into a new image. */
    juce::Image getImage(int w, int h);

    juce::String caption, action, digest;
    juce::Drawable *icon = nullptr; // the SVG cache's
    juce::Font font;

private:
    // The caption's width at the font height it was measured at: a paint
    // of a long palette would otherwise measure every caption each time.
    float captionWidth = -1, captionHeight = 0;
    void drawBadge(juce::Graphics &g, const juce::Rectangle<float> &iconRect, t_symbol *badge);
};

#endif
