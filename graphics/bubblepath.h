/*
 * The speech-bubble outline: a rounded body with a three-point arrow on one
 * named side, shared by the drawing interface's bubble and the toolkit's
 * bubble components.
 *
 * The arrow's side is given, never inferred from the tip (the UI library's
 * own bubble guesses it, and guesses wrong for tips close to a corner).
 * Sides: 0 top, 1 left, 2 bottom, 3 right. The arrow's base is centred at
 * `proportion` of that side's length and kept clear of the corners.
 *
 * Header-only, so that a binary with its own copy of the UI library builds
 * the same outline. Includes only the UI library's graphics module.
 */
#ifndef KIVO_GRAPHICS_BUBBLEPATH_H
#define KIVO_GRAPHICS_BUBBLEPATH_H

#include <algorithm>

#include <juce_graphics/juce_graphics.h>

namespace kivo::graphics {

// Appends the closed outline to `path`. Corners are quadratic; the corner
// size is cut to half the body's smaller side.
inline void bubble_path(juce::Path &p, double bx, double by, double bw, double bh, double corner, double tipx,
                        double tipy, int side, double proportion, double arrowwidth) {
    auto f = [](double v) { return static_cast<float>(v); };
    const double cs = std::max(0.0, std::min({corner, bw / 2, bh / 2}));
    const double half = std::max(0.0, arrowwidth / 2);
    // The arrow's base centre along its side, kept clear of the corners.
    auto base = [&](double from, double length) {
        double lo = from + cs + half, hi = from + length - cs - half;
        double c = from + proportion * length;
        return hi < lo ? from + length / 2 : std::clamp(c, lo, hi);
    };
    const double r = bx + bw, b = by + bh;
    p.startNewSubPath(f(bx + cs), f(by));
    if (side == 0) {
        double c = base(bx, bw);
        p.lineTo(f(c - half), f(by));
        p.lineTo(f(tipx), f(tipy));
        p.lineTo(f(c + half), f(by));
    }
    p.lineTo(f(r - cs), f(by));
    p.quadraticTo(f(r), f(by), f(r), f(by + cs));
    if (side == 3) {
        double c = base(by, bh);
        p.lineTo(f(r), f(c - half));
        p.lineTo(f(tipx), f(tipy));
        p.lineTo(f(r), f(c + half));
    }
    p.lineTo(f(r), f(b - cs));
    p.quadraticTo(f(r), f(b), f(r - cs), f(b));
    if (side == 2) {
        double c = base(bx, bw);
        p.lineTo(f(c + half), f(b));
        p.lineTo(f(tipx), f(tipy));
        p.lineTo(f(c - half), f(b));
    }
    p.lineTo(f(bx + cs), f(b));
    p.quadraticTo(f(bx), f(b), f(bx), f(b - cs));
    if (side == 1) {
        double c = base(by, bh);
        p.lineTo(f(bx), f(c + half));
        p.lineTo(f(tipx), f(tipy));
        p.lineTo(f(bx), f(c - half));
    }
    p.lineTo(f(bx), f(by + cs));
    p.quadraticTo(f(bx), f(by), f(bx + cs), f(by));
    p.closeSubPath();
}

} // namespace kivo::graphics

#endif
