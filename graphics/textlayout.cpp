/*
 * Text layouts: a block of text placed in a rectangle by the UI library's
 * glyph arrangement, wrapped at the width (or cut to one line), and
 * measured from the placed glyphs.
 *
 * A layout owns its glyphs; jtextlayout_set always starts from an empty
 * arrangement. Line breaking, ellipsis placement and block justification
 * are the library's, so that what is measured is what a view draws.
 *
 * Main thread only.
 */
#include <cmath>

#include "graphics/jfont_internal.h"
#include "graphics/jgraphics_internal.h"


extern "C" {

// A nothrow new gives null without memory; every function below accepts a null layout.
t_jtextlayout *jtextlayout_create(void) { return new (std::nothrow) _jtextlayout; }

// The graphics context and background colour are not used; the result is a plain layout.
t_jtextlayout *jtextlayout_withbgcolor(t_jgraphics *, const t_jrgba *) { return jtextlayout_create(); }

void jtextlayout_destroy(t_jtextlayout *layout) { delete layout; }

// Clearing first means a null font or text leaves an empty layout. The text is placed as one
// unwrapped line with its baseline at 0.
void jtextlayout_settext(t_jtextlayout *layout, const char *utf8, t_jfont *font) {
    if (!layout) return;
    layout->glyphs.clear();
    if (!font || !utf8) return;
    layout->glyphs.addLineOfText(font->font, juce::String::fromUTF8(utf8), 0, 0);
}

void jtextlayout_draw(t_jtextlayout *layout, t_jgraphics *g) {
    // Nothing is drawn without a surface graphics context, or when the glyphs are not drawable
    // under the user matrix followed by the base transform.
    if (!layout || !g || !g->state->surface->graphics) return;
    t_jgraphics_state *st = g->state;
    const juce::AffineTransform m = st->userMatrix.followedBy(st->baseTransform);
    if (!kivo::graphics::glyphs_drawable(layout->glyphs, m)) return;
    // The source and colour are put back afterwards by hand: a full save
    // and restore would copy the graphics context's clip for every label.
    t_jpattern *source = jgraphics_pattern_reference(st->source);
    const juce::Colour colour = st->colour;
    const juce::AffineTransform sourceMatrix = st->sourceMatrix;
    const t_jrgba &c = layout->textcolor;
    // The layout's text colour becomes the source for the draw; the values saved above are put
    // back afterwards.
    jgraphics_set_source_rgba(g, c.red, c.green, c.blue, c.alpha);
    juce::Graphics &gc = st->graphics();
    gc.setColour(st->colour);
    if (m.isIdentity()) layout->glyphs.draw(gc);
    else layout->glyphs.draw(gc, m);
    // Restores the saved source, then drops the extra reference taken when it was saved.
    jgraphics_set_source(g, source);
    jgraphics_pattern_destroy(source);
    st->colour = colour;
    st->sourceMatrix = sourceMatrix;
}

// The caller owns the path. A null layout gives an empty path, and only a lack of memory gives
// null.
t_jpath *jtextlayout_createpath(t_jtextlayout *layout) {
    auto *p = new (std::nothrow) _jpath;
    if (p && layout) layout->glyphs.createPath(p->path);
    return p;
}

void jtextlayout_set(t_jtextlayout *layout, const char *utf8, t_jfont *font, double x, double y,
                     double width, double height, t_jgraphics_text_justification justification,
                     t_jgraphics_textlayout_flags flags) {
    if (!layout) return;
    layout->glyphs.clear();
    // A zero or non-finite width, height or position leaves the layout empty.
    if (!font || !utf8 || width == 0 || height == 0) return;
    if (!kivo::graphics::finite_all({x, y, width, height})) return;
    const int just = static_cast<int>(justification) & 0x7f;
    // Vertical centring, bottom alignment and horizontal justification need the whole block's
    // extent. Their glyphs are first placed with baseline 0 and then moved into the box by
    // justifyGlyphs.
    bool deferred = (just & (JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED |
                             JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM |
                             JGRAPHICS_TEXT_JUSTIFICATION_HJUSTIFIED)) != 0;
    const juce::Font &f = font->font;
    // Otherwise the first baseline is the rounded y plus the font ascent: y = 10.4 with ascent
    // 12.3 gives 23.
    const float baseline = deferred ? 0.0f : static_cast<float>(std::round(y + f.getAscent()));
    const auto xi = static_cast<float>(std::round(x));
    const auto yi = static_cast<float>(std::round(y));
    const juce::String text = juce::String::fromUTF8(utf8);
    if (flags & JGRAPHICS_TEXTLAYOUT_NOWRAP) {
        // The ellipsis is used only when every bit of the ellipsis flag is set.
        const bool ellipsis = (flags & JGRAPHICS_TEXTLAYOUT_USEELLIPSIS) == JGRAPHICS_TEXTLAYOUT_USEELLIPSIS;
        layout->glyphs.addCurtailedLineOfText(f, text, xi, baseline, static_cast<float>(width),
                                              ellipsis);
        // A single cut line is laid out at x, so any justification other than 1, the library's
        // plain left, moves it within the box afterwards.
        if (just > 1) deferred = true;
    } else {
        layout->glyphs.addJustifiedText(f, text, xi, baseline, static_cast<float>(width),
                                        juce::Justification(just));
    }
    // justifyGlyphs runs only when there are glyphs to move.
    if (deferred && layout->glyphs.getNumGlyphs() > 0)
        layout->glyphs.justifyGlyphs(0, layout->glyphs.getNumGlyphs(), xi, yi,
                                     static_cast<float>(width), static_cast<float>(height),
                                     juce::Justification(just));
}

void jtextlayout_settextcolor(t_jtextlayout *layout, const t_jrgba *color) {
    if (layout && color) layout->textcolor = *color;
}

void jtextlayout_measuretext(t_jtextlayout *layout, long startindex, long numchars,
                             long includeblanks, double *width, double *height, long *numlines) {
    if (!layout) return;
    const int n = layout->glyphs.getNumGlyphs();
    // The line count covers the whole layout and does not depend on startindex: baselines 12, 12,
    // 26 give 2.
    if (numlines) {
        // Lines are runs of consecutive glyphs on one baseline.
        long lines = 0;
        float last = 0;
        for (int i = 0; i < n; i++) {
            float b = layout->glyphs.getGlyph(i).getBaselineY();
            if (i == 0 || b != last) lines++;
            last = b;
        }
        *numlines = lines;
    }
    double w = 0, h = 0;
    // Indices are glyph indices. A start outside the glyphs gives a width and height of 0.
    if (startindex >= 0 && startindex < n) {
        // A negative numchars means up to the last glyph; otherwise the count is cut at the end,
        // so start 3 with 10 requested from 8 glyphs measures 5.
        int count = numchars < 0 ? n - static_cast<int>(startindex)
                                 : std::min<int>(static_cast<int>(numchars), n - static_cast<int>(startindex));
        if (count > 0) {
            juce::Rectangle<float> box =
                layout->glyphs.getBoundingBox(static_cast<int>(startindex), count, includeblanks != 0);
            w = box.getWidth();
            h = box.getHeight();
        }
    }
    if (width) *width = w;
    if (height) *height = h;
}

long jtextlayout_getnumchars(t_jtextlayout *layout) {
    return layout ? layout->glyphs.getNumGlyphs() : 0;
}

// Returns -1 for a null layout or box or an index outside the glyphs, and 0 after filling the box
// with that glyph's bounds.
long jtextlayout_getcharbox(t_jtextlayout *layout, long index, t_rect *box) {
    if (!layout || !box || index < 0 || index >= layout->glyphs.getNumGlyphs()) return -1;
    const juce::PositionedGlyph &g = layout->glyphs.getGlyph(static_cast<int>(index));
    juce::Rectangle<float> b = g.getBounds();
    box->x = b.getX();
    box->y = b.getY();
    box->width = b.getWidth();
    box->height = b.getHeight();
    return 0;
}

// Returns -1 for a null layout or pointer or an index outside the glyphs; otherwise it stores the
// glyph's character code and returns 0.
long jtextlayout_getchar(t_jtextlayout *layout, long index, long *ch) {
    if (!layout || !ch || index < 0 || index >= layout->glyphs.getNumGlyphs()) return -1;
    *ch = static_cast<long>(layout->glyphs.getGlyph(static_cast<int>(index)).getCharacter());
    return 0;
}

} // extern "C"
