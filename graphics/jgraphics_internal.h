/*
 * What the drawing code of graphics/ shares between its files: surface
 * construction and the graphics context behind it, the size bound, safe
 * conversions of untrusted doubles, the bounds of what is drawn at all,
 * the context's state construction, and the repair of reopened subpaths.
 *
 * Used by: graphics/jsurface.cpp, jgraphics.cpp, jpath.cpp, jpattern.cpp,
 * jfont.cpp, textlayout.cpp, jsvg.cpp.
 */
#ifndef KIVO_GRAPHICS_JGRAPHICS_INTERNAL_H
#define KIVO_GRAPHICS_JGRAPHICS_INTERNAL_H

#include <cmath>
#include <cstdlib>

#include "kivo/jgraphics_juce.h"

namespace kivo::graphics {

// Whether a surface of this size may be made at all.
inline bool surface_size_ok(long width, long height) {
    return width > 0 && height > 0 && width <= KIVO_JSURFACE_MAX_SIDE &&
           height <= KIVO_JSURFACE_MAX_SIDE &&
           static_cast<long long>(width) * height <= KIVO_JSURFACE_MAX_PIXELS;
}

// A double that may be anything (NaN, 1e300) as an int the pixel code can
// take: non-finite gives 0 and the rest is held inside +/- 2^30.
inline int to_int_trunc(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > 1073741824.0) return 1073741824;
    if (v < -1073741824.0) return -1073741824;
    return static_cast<int>(v);
}
// Nearest integer, halves upward (the library's own rounding sends halves
// to even).
inline int to_int_round(double v) { return to_int_trunc(std::floor(v + 0.5)); }

// True when a display server is named in the environment.
inline bool display_named() {
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// Whether windows, menus and the pointer can be used: a display and the
// UI library's message loop.
inline bool display_usable() {
    return display_named() && juce::MessageManager::getInstanceWithoutCreating() != nullptr;
}

inline bool finite_all(std::initializer_list<double> vs) {
    for (double v : vs)
        if (!std::isfinite(v)) return false;
    return true;
}

// The library rasterises in integer pixels, and outlines and flattens a
// shape whole before it clips it: finite but huge coordinates overflow its
// edge tables or ask it for minutes and gigabytes. Paths, text and pictures
// reaching farther than k_device_limit pixels from the origin are not drawn
// at all, and neither is text whose glyphs would be taller than
// k_glyph_limit pixels.
constexpr double k_device_limit = 1e7;
constexpr double k_glyph_limit = 8192;

// Whether box, mapped by t, lies within k_device_limit pixels.
inline bool device_box_ok(const juce::Rectangle<float> &box, const juce::AffineTransform &t) {
    const float xs[2] = {box.getX(), box.getRight()}, ys[2] = {box.getY(), box.getBottom()};
    for (float x : xs)
        for (float y : ys) {
            float px = x, py = y;
            t.transformPoint(px, py);
            if (!(std::fabs(px) <= k_device_limit && std::fabs(py) <= k_device_limit)) return false;
        }
    return true;
}

// The most that t stretches any unit length (an upper bound: the larger
// row sum of the linear part).
inline double device_scale(const juce::AffineTransform &t) {
    return std::fmax(std::fabs(t.mat00) + std::fabs(t.mat01), std::fabs(t.mat10) + std::fabs(t.mat11));
}

// Whether the placed glyphs, mapped by t, may be drawn: none taller than
// k_glyph_limit pixels, all within k_device_limit.
inline bool glyphs_drawable(juce::GlyphArrangement &glyphs, const juce::AffineTransform &t) {
    const int n = glyphs.getNumGlyphs();
    if (n == 0) return true;
    const double scale = device_scale(t);
    for (int i = 0; i < n; i++) {
        const juce::PositionedGlyph &glyph = glyphs.getGlyph(i);
        if (!(static_cast<double>(glyph.getBounds().getHeight()) * scale <= k_glyph_limit)) return false;
    }
    return device_box_ok(glyphs.getBoundingBox(0, -1, true), t);
}

// A new surface record over an image (one reference); null for an invalid
// image.
t_jsurface *surface_from_image(const juce::Image &image);
// Gives an image surface its own graphics context when it has none.
void surface_ensure_graphics(t_jsurface *s);

// A fresh drawing state over surface (takes a reference on it), defaults
// throughout and a new solid black source.
t_jgraphics_state *state_new(t_jsurface *surface);

// The shared pattern table, built on first use.
t_jpattern *shared_pattern(long index);

// The source's fill set on the state's graphics context for one operation.
void apply_source(t_jgraphics_state *st, double alpha);

// Writes out, in p, the move that the library leaves implied when a segment
// follows a close: such a segment starts at the closed subpath's start. The
// library's own walks of a path (corner rounding among them) assume every
// subpath begins with a move. Leaves p alone when nothing is missing.
void path_reopen_closed(juce::Path &p);

} // namespace kivo::graphics

#endif
