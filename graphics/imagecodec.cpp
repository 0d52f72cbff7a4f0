/*
 * Decoding PNG and JPEG file data with the system's libraries directly.
 *
 * The UI library's own loaders expect the copies of these libraries that
 * it normally bundles: with the system's, a corrupt or cut PNG makes its
 * error handler jump into a dead stack frame, and a corrupt JPEG makes its
 * handler return where the library requires it not to. Its GIF reader
 * indexes its palette with whatever a damaged code stream yields. Images
 * read from files, clipboards and base64 text are untrusted, so they are
 * decoded here: PNG and JPEG with the libraries' documented error
 * handling, GIF (its first image) by a reader of our own that checks every
 * code and index.
 *
 * Invariants: the announced size is checked against the surface bound
 * before any pixel memory is allocated; every failure returns an invalid
 * image.
 */
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "graphics/imagecodec_internal.h"
#include "graphics/jgraphics_internal.h"

namespace {

using kivo::graphics::surface_size_ok;

// Every decoder reads the size from the header and asks here before it
// allocates or decodes anything: a file of a few bytes can announce a
// picture of gigabytes, and decoding it takes as long as a real one.
bool size_ok(unsigned long width, unsigned long height, std::string *why) {
    if (width > 0 && height > 0 && width <= kivo::graphics::k_decode_max_pixels / height &&
        surface_size_ok(static_cast<long>(width), static_cast<long>(height)))
        return true;
    if (why)
        *why = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, more than the limit of " + std::to_string(kivo::graphics::k_decode_max_pixels) + " pixels";
    return false;
}

juce::Image decode_png(const void *data, size_t size, std::string *why) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) return {};
    if (!size_ok(png.width, png.height, why)) {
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

juce::Image decode_jpeg(const void *data, size_t size, std::string *why) {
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
    if (!size_ok(cinfo.image_width, cinfo.image_height, why)) {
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


// ---- GIF: the first image of the file, as the library's reader gives it
// (the image's own size, transparency from the graphic control block).

struct GifReader {
    const unsigned char *d;
    size_t n, at = 0;
    bool ok = true;
    unsigned byte() {
        if (at >= n) {
            ok = false;
            return 0;
        }
        return d[at++];
    }
    unsigned le16() {
        unsigned lo = byte();
        return lo | (byte() << 8);
    }
    void skip(size_t k) {
        if (k > n - std::min(at, n)) ok = false;
        at = std::min(n, at + k);
    }
    void skip_blocks() {
        for (unsigned len = byte(); ok && len; len = byte()) skip(len);
    }
};

juce::Image decode_gif(const void *data, size_t size, std::string *why) {
    GifReader in{static_cast<const unsigned char *>(data), size};
    in.skip(6);
    in.le16();
    in.le16();
    const unsigned flags = in.byte();
    in.skip(2);
    juce::uint32 global[256] = {};
    unsigned nglobal = 0;
    auto read_table = [&](juce::uint32 *table, unsigned count) {
        for (unsigned i = 0; i < count; i++) {
            unsigned r = in.byte(), g = in.byte(), b = in.byte();
            table[i] = 0xff000000u | (r << 16) | (g << 8) | b;
        }
    };
    if (flags & 0x80) {
        nglobal = 2u << (flags & 7);
        read_table(global, nglobal);
    }
    int transparent = -1;
    while (in.ok) {
        const unsigned kind = in.byte();
        if (!in.ok || kind == 0x3B) return {};
        if (kind == 0x21) {
            const unsigned label = in.byte();
            if (label == 0xF9) {
                const unsigned len = in.byte();
                if (len >= 4) {
                    const unsigned f = in.byte();
                    in.le16();
                    const unsigned index = in.byte();
                    transparent = (f & 1) ? static_cast<int>(index) : -1;
                    in.skip(len - 4);
                } else {
                    in.skip(len);
                }
            }
            in.skip_blocks();
            continue;
        }
        if (kind != 0x2C) return {};
        in.le16();
        in.le16();
        const unsigned w = in.le16(), h = in.le16();
        const unsigned iflags = in.byte();
        juce::uint32 local[256] = {};
        const juce::uint32 *palette = global;
        unsigned ncolours = nglobal;
        if (iflags & 0x80) {
            ncolours = 2u << (iflags & 7);
            read_table(local, ncolours);
            palette = local;
        }
        if (!in.ok || !size_ok(w, h, why)) return {};
        const unsigned min_code = in.byte();
        if (!in.ok || min_code < 1 || min_code > 8) return {};

        // The code stream, gathered from its sub-blocks.
        std::vector<unsigned char> codes;
        for (unsigned len = in.byte(); in.ok && len; len = in.byte()) {
            const size_t from = in.at;
            in.skip(len);
            codes.insert(codes.end(), in.d + from, in.d + in.at);
        }
        if (codes.empty()) return {};

        std::vector<unsigned char> indices;
        indices.reserve(static_cast<size_t>(w) * h);
        const unsigned clear = 1u << min_code, end = clear + 1;
        std::vector<unsigned short> prefix(4096);
        std::vector<unsigned char> suffix(4096), stack(4097);
        unsigned width = min_code + 1, next = clear + 2;
        int old = -1;
        unsigned char first = 0;
        size_t bitpos = 0;
        const size_t total = static_cast<size_t>(w) * h;
        for (unsigned i = 0; i < clear; i++) suffix[i] = static_cast<unsigned char>(i);
        while (indices.size() < total && bitpos + width <= codes.size() * 8) {
            unsigned code = 0;
            for (unsigned b = 0; b < width; b++, bitpos++)
                code |= ((codes[bitpos >> 3] >> (bitpos & 7)) & 1u) << b;
            if (code == clear) {
                width = min_code + 1;
                next = clear + 2;
                old = -1;
                continue;
            }
            if (code == end) break;
            if (old < 0) {
                if (code >= clear) break; // a damaged stream
                indices.push_back(static_cast<unsigned char>(code));
                first = static_cast<unsigned char>(code);
                old = static_cast<int>(code);
                continue;
            }
            if (code > next) break;
            size_t depth = 0;
            unsigned c = code;
            if (code == next) {
                stack[depth++] = first;
                c = static_cast<unsigned>(old);
            }
            while (c >= clear && depth < 4096) {
                stack[depth++] = suffix[c];
                c = prefix[c];
            }
            if (c >= clear) break;
            stack[depth++] = static_cast<unsigned char>(c);
            first = static_cast<unsigned char>(c);
            while (depth > 0 && indices.size() < total) indices.push_back(stack[--depth]);
            if (next < 4096) {
                prefix[next] = static_cast<unsigned short>(old);
                suffix[next] = first;
                next++;
                if (next == (1u << width) && width < 12) width++;
            }
            old = static_cast<int>(code);
        }
        indices.resize(total, static_cast<unsigned char>(transparent >= 0 ? transparent : 0));

        juce::Image image(juce::Image::ARGB, static_cast<int>(w), static_cast<int>(h), true,
                          juce::NativeImageType());
        juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
        // Interlaced rows come in four passes.
        std::vector<unsigned> rows;
        rows.reserve(h);
        if (iflags & 0x40) {
            const unsigned starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; pass++)
                for (unsigned y = starts[pass]; y < h; y += steps[pass]) rows.push_back(y);
        } else {
            for (unsigned y = 0; y < h; y++) rows.push_back(y);
        }
        for (unsigned r = 0; r < h; r++) {
            auto *p = reinterpret_cast<juce::uint32 *>(bits.getLinePointer(static_cast<int>(rows[r])));
            const unsigned char *src = indices.data() + static_cast<size_t>(r) * w;
            for (unsigned x = 0; x < w; x++) {
                const unsigned index = src[x];
                const bool clear_px = static_cast<int>(index) == transparent || index >= ncolours;
                p[x] = clear_px ? 0u : palette[index];
            }
        }
        return image;
    }
    return {};
}

} // namespace

namespace kivo::graphics {

juce::Image decode_image(const void *data, size_t size, std::string *why) {
    if (why) why->clear();
    if (!data || size < 4) return {};
    const auto *d = static_cast<const unsigned char *>(data);
    if (size >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return decode_png(data, size, why);
    if (d[0] == 0xFF && d[1] == 0xD8) return decode_jpeg(data, size, why);
    if (size >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0))
        return decode_gif(data, size, why);
    return {};
}

} // namespace kivo::graphics
