/*
 * Decoding image file data (PNG, JPEG, GIF) into the UI library's images,
 * safely for untrusted bytes.
 *
 * Used by: graphics/jsurface.cpp.
 */
#ifndef KIVO_GRAPHICS_IMAGECODEC_INTERNAL_H
#define KIVO_GRAPHICS_IMAGECODEC_INTERNAL_H

#include <string>

#include <juce_graphics/juce_graphics.h>

namespace kivo::graphics {

// The most pixels a decoded file may have (8192 x 4096): the bound is
// checked against the size the header announces.
constexpr unsigned long k_decode_max_pixels = 1ul << 25;

// The decoded image, premultiplied ARGB; invalid for data that is not a
// whole image of a known format, or whose size passes k_decode_max_pixels
// (why, when given, then says so; it is empty for the other failures).
juce::Image decode_image(const void *data, size_t size, std::string *why = nullptr);

} // namespace kivo::graphics

#endif
