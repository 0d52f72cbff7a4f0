/*
 * The font record behind `t_jfont`, shared by the font and text-layout
 * code of graphics/. Only code inside the library includes this header (it
 * brings in the UI library).
 *
 * Used by: graphics/jfont.cpp, graphics/textlayout.cpp.
 */
#ifndef KIVO_GRAPHICS_JFONT_INTERNAL_H
#define KIVO_GRAPHICS_JFONT_INTERNAL_H

#include <string>

#include "kivo/export.h"
#include "kivo/jgraphics_juce.h"

namespace kivo::graphics {

// The typeface for a family and style: the family itself when the system
// has it, else the fixed stand-in family; never null.
juce::Typeface::Ptr typeface_for(const char *family, bool bold, bool italic);

// The typeface in a font file (its first face), or null when the file is
// not a font. It measures and draws as the UI library's own typeface made
// from the same bytes, without the library's scan of every system font.
KIVO_INTERNAL juce::Typeface::Ptr typeface_from_file(const std::string &file);

} // namespace kivo::graphics

#endif
