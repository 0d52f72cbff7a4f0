/*
 * Seams of the look and feel for tests: where its named interface colours
 * and the system's scroller style come from, and a renderer that draws one
 * of its routines into a software image inside the library, so that a test
 * binary (with its own copy of the UI library) only sees plain pixels.
 *
 * Used by: ui/kivolookandfeel.cpp, tests. Not exported.
 */
#ifndef KIVO_UI_KIVOLOOKANDFEEL_INTERNAL_H
#define KIVO_UI_KIVOLOOKANDFEEL_INTERNAL_H

#include <cstdint>
#include <string>
#include <vector>

#include "kivo/export.h"
#include "kivo/jtypes.h"

namespace kivo::ui {

// A named colour's on and off colours; false when the name is not
// defined. `hasoff` is false for a colour without an off colour.
using NamedColourSource = bool (*)(const char *name, t_jrgba *on, t_jrgba *off, bool *hasoff);
// Null restores the interface file's colours.
KIVO_INTERNAL void lookandfeel_setcoloursource(NamedColourSource source);

// The system's scroller preference: 1 classic (or none), 0 overlay. Null
// restores the platform's answer.
KIVO_INTERNAL void lookandfeel_setscrollerpreference(long (*source)(void));

// What to draw: the routine and its arguments (the meaning of a, b and the
// flags is the routine's, listed in the renderer).
struct LookRender {
    std::string what;
    int width = 0, height = 0;
    int a = 0, b = 0;
    bool flag1 = false, flag2 = false, flag3 = false;
    std::string text, text2;
    uint32_t background = 0xffffffff; // ARGB under the drawing
};

// The image, ARGB (0xAARRGGBB), row by row, drawn over the background.
// Empty for an unknown routine.
KIVO_INTERNAL std::vector<uint32_t> lookandfeel_render(const LookRender &r);

// Plain answers: "scrollbarwidth", "overlay" (1 or 0), "tabwidth" (text),
// "itemwidth"/"itemheight" (text, a = standard height, flag1 separator),
// "itemfont" (the item font's height × 100, a = standard height),
// "tooltipwidth"/"tooltipheight" (text), "menuflags".
KIVO_INTERNAL long lookandfeel_query(const LookRender &r);

} // namespace kivo::ui

#endif
