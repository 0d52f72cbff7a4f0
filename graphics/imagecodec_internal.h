/*
 * Decoding image file data (PNG, JPEG, GIF) into the UI library's images,
 * safely for untrusted bytes.
 *
 * Used by: graphics/jsurface.cpp.
 */
#ifndef KIVO_GRAPHICS_IMAGECODEC_INTERNAL_H
#define KIVO_GRAPHICS_IMAGECODEC_INTERNAL_H

#include <juce_graphics/juce_graphics.h>

namespace kivo::graphics {

// The decoded image, premultiplied ARGB; invalid for data that is not a
// whole image of a known format, or whose size passes the surface bound.
juce::Image decode_image(const void *data, size_t size);

} // namespace kivo::graphics

#endif
