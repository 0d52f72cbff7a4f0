/*
 * The font record behind `t_jfont`, shared by the font and text-layout
 * code of graphics/. Only code inside the library includes this header (it
 * brings in the UI library).
 *
 * Used by: graphics/jfont.cpp, graphics/textlayout.cpp.
 */
#ifndef KIVO_GRAPHICS_JFONT_INTERNAL_H
#define KIVO_GRAPHICS_JFONT_INTERNAL_H

#include <atomic>

#include <juce_graphics/juce_graphics.h>

#include "kivo/jgraphics.h"
#include "runtime/utf8_internal.h"

struct _jfont {
    std::atomic<int> refcount{1};
    juce::Font font;          // the typeface at the font's height
    t_symbol *family;         // the family asked for, which may differ from the typeface's
    long slant;               // 0 or 1
    long weight;              // 0 or 1
    double size;              // character height in points
};

namespace kivo::graphics {

// The typeface for a family and style: the family itself when the system
// has it, else the fixed stand-in family; never null.
juce::Typeface::Ptr typeface_for(const char *family, bool bold, bool italic);

// Text to measure or draw. Ill-formed UTF-8 is read as a save writes it
// (U+FFFD), so that a box lays out the same before and after its patcher
// is saved and opened again.
inline juce::String text_of(const char *utf8) {
    if (kivo::utf8::well_formed(utf8)) return juce::String::fromUTF8(utf8);
    return juce::String::fromUTF8(kivo::utf8::repaired(utf8).c_str());
}

} // namespace kivo::graphics

#endif
