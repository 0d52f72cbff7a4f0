/*
 * What the drawing code of graphics/ shares between its files: surface
 * construction and the graphics context behind it, the size bound, safe
 * conversions of untrusted doubles, and the context's state construction.
 *
 * Used by: graphics/jsurface.cpp, jgraphics.cpp, jpath.cpp, jpattern.cpp,
 * jfont.cpp, textlayout.cpp.
 */
#ifndef KIVO_GRAPHICS_JGRAPHICS_INTERNAL_H
#define KIVO_GRAPHICS_JGRAPHICS_INTERNAL_H

#include <cmath>

#include "app/headless_internal.h"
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

// Whether windows, menus and the pointer can be used: a display and the
// UI library's message loop.
inline bool display_usable() {
    return kivo::app::display_available() && juce::MessageManager::getInstanceWithoutCreating() != nullptr;
}

inline bool finite_all(std::initializer_list<double> vs) {
    for (double v : vs)
        if (!std::isfinite(v)) return false;
    return true;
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

} // namespace kivo::graphics

#endif
