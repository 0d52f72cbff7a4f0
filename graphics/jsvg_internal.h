/*
 * SVG text to drawable, shared by the SVG images and their fuzz target.
 */
#ifndef KIVO_GRAPHICS_JSVG_INTERNAL_H
#define KIVO_GRAPHICS_JSVG_INTERNAL_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <memory>

#include "kivo/kivo.h"

namespace kivo::graphics {

// Whether SVG text may go to the XML reader: no entity declarations, no
// nesting deeper than a drawing needs, not larger than 64 MB.
KIVO_EXPORT bool svg_text_acceptable(const char *text, size_t size);
// The drawable of SVG text (not zero-terminated), or null when it is
// refused, is not XML, or links its elements in a cycle.
KIVO_EXPORT std::unique_ptr<juce::Drawable> svg_drawable_from_text(const char *text, size_t size);

} // namespace kivo::graphics

#endif
