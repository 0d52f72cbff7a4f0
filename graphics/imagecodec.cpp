/*
 * Decoding PNG and JPEG file data with the system's libraries directly.
 *
 * The UI library's own loaders expect the copies of these libraries that
 * it normally bundles: with the system's, a corrupt or cut PNG makes its
 * error handler jump into a dead stack frame, and a corrupt JPEG makes its
 * handler return where the library requires it not to. Images read from
 * files, clipboards and base64 text are untrusted, so they are decoded
 * here, with the libraries' documented error handling.
 *
 * Invariants: the announced size is checked against the surface bound
 * before any pixel memory is allocated; every failure returns an invalid
 * image.
 */
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "graphics/imagecodec_internal.h"
#include "graphics/jgraphics_internal.h"

namespace {

using kivo::graphics::surface_size_ok;

juce::Image decode_png(const void *data, size_t size) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) return {};
    if (!surface_size_ok(png.width, png.height)) {
        png_image_free(&png);
        return {};
    }
    png.format = PNG_FORMAT_BGRA; // the memory order of a native ARGB pixel
    juce::Image image(juce::Image::ARGB, static_cast<int>(png.width), static_cast<int>(png.height),
                      false, juce::NativeImageType());
    juce::Image::BitmapData bits(image, juce::Image::BitmapData::readWrite);
    if (bits.pixelStride != 4 ||
        !png_image_finish_read(&png, nullptr, bits.data, bits.lineStride, nullptr)) {
        png_image_free(&png);
        return {};
    }
    // The library's images hold premultiplied colour.
    for (int y = 0; y < image.getHeight(); y++) {
        auto *p = reinterpret_cast<juce::PixelARGB *>(bits.getLinePointer(y));
        for (int x = 0; x < image.getWidth(); x++) p[x].premultiply();
    }
    return image;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr) {}

juce::Image decode_jpeg(const void *data, size_t size) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.output_message = jpeg_quiet;
    // Declared before the jump point, and nothing with a destructor is
    // made after it: a longjmp must not skip one.
    std::vector<unsigned char> pixels;
    unsigned width = 0, height = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, static_cast<const unsigned char *>(data), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (!surface_size_ok(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    width = cinfo.output_width;
    height = cinfo.output_height;
    if (cinfo.output_components != 3 || !surface_size_ok(width, height)) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    pixels.resize(static_cast<size_t>(width) * height * 3);
    while (cinfo.output_scanline < height) {
        JSAMPROW rows[1] = {pixels.data() + static_cast<size_t>(cinfo.output_scanline) * width * 3};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    juce::Image image(juce::Image::ARGB, static_cast<int>(width), static_cast<int>(height), false,
                      juce::NativeImageType());
    juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
    for (unsigned y = 0; y < height; y++) {
        auto *p = reinterpret_cast<juce::PixelARGB *>(bits.getLinePointer(static_cast<int>(y)));
        const unsigned char *q = pixels.data() + static_cast<size_t>(y) * width * 3;
        for (unsigned x = 0; x < width; x++) p[x].setARGB(255, q[x * 3], q[x * 3 + 1], q[x * 3 + 2]);
    }
    return image;
}

} // namespace

namespace kivo::graphics {

juce::Image decode_image(const void *data, size_t size) {
    if (!data || size < 4) return {};
    const auto *d = static_cast<const unsigned char *>(data);
    if (size >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return decode_png(data, size);
    if (d[0] == 0xFF && d[1] == 0xD8) return decode_jpeg(data, size);
    if (size >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) {
        if (size < 10 || !surface_size_ok(d[6] | (d[7] << 8), d[8] | (d[9] << 8))) return {};
        juce::GIFImageFormat gif;
        juce::MemoryInputStream in(data, size, false);
        return gif.decodeImage(in);
    }
    return {};
}

} // namespace kivo::graphics
