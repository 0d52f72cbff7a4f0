/*
 * Image surfaces: reference-counted bitmaps to draw into and from, made
 * blank, over the caller's pixels, from image files, file data and base64
 * image text, shared through a cache keyed by file; their pixels, locks,
 * scrolling, drawing into a context and saving as PNG or JPEG.
 *
 * Invariants:
 * - No surface larger than the size bound is ever allocated: every creator
 *   checks the size first, decoders included (a file's header may announce
 *   any size).
 * - A surface holds at most one pixel lock; a new lock releases the old.
 * - A cached surface is listed under its key until its last reference
 *   goes.
 * - Files are written to a temporary name in the target's folder and
 *   renamed into place, so a failed save leaves the old file whole.
 *
 * Main thread only.
 */
#include <climits>
#include <cstdio>
#include <map>
#include <string>

#include <unistd.h>

#include "graphics/imagecodec_internal.h"
#include "graphics/jgraphics_internal.h"
#include "kivo/files.h"
#include "kivo/path.h"
#include "kivo/post.h"
#include "kivo/symbol.h"
#include "kivo/sysmem.h"
#include "platform/fileopen.h"
#include "runtime/hash_internal.h"

namespace {

using namespace kivo::graphics;

// The picture that base64 text stands for when it is not an image.
#include "graphics/missing_image.inc"

// Cache of surfaces made by jgraphics_image_surface_create_referenced, keyed by the symbol for
// "filename_path". jgraphics_surface_destroy removes an entry only when the last reference goes
// and the entry still points at that surface.
std::map<t_symbol *, t_jsurface *> s_jgraphics_surftab;

// Any format value other than ARGB32 or RGB24 gives a single-channel image.
juce::Image::PixelFormat pixel_format(long format) {
    if (format == JGRAPHICS_FORMAT_ARGB32) return juce::Image::ARGB;
    if (format == JGRAPHICS_FORMAT_RGB24) return juce::Image::RGB;
    return juce::Image::SingleChannel;
}

bool valid(t_jsurface *s) { return s && s->image.isValid(); }

// Deleting a null pointer does nothing, so this may run whether or not a lock is held; the pointer
// is reset so that a second release does not delete it again.
void release_lock(t_jsurface *s) {
    delete s->lockedPixels;
    s->lockedPixels = nullptr;
}

// An image refused for its size is named on the console: the caller sees
// only a null surface, as for any unreadable file.
juce::Image decode(const void *data, size_t size, const char *name = nullptr) {
    std::string why;
    juce::Image image = kivo::graphics::decode_image(data, size, &why);
    // The console line carries the file name as a prefix when one is given, so "a.png" with reason
    // R prints "a.png: R"; without a name it prints just R.
    if (!why.empty()) object_error(nullptr, "%s%s%s", name ? name : "", name ? ": " : "", why.c_str());
    // The size bound is checked again on the decoded image, so a decoder that reports no reason
    // still cannot hand back an oversized picture.
    if (!image.isValid() || !surface_size_ok(image.getWidth(), image.getHeight())) return {};
    return image;
}

// ---- PNG resolution: the library's writer stores none, so a pHYs chunk
// is spliced in after the header chunk.

uint32_t crc32_of(const unsigned char *p, size_t n) {
    // The CRC-32 table used by PNG chunks is built once, on the first call; the static flag is not
    // guarded, which holds only because the file is main-thread only.
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    // PNG's CRC starts from all ones and is inverted at the end; the table step consumes one byte
    // per iteration, low bits first.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Writes v big-endian as PNG requires: 9 becomes the bytes 00 00 00 09.
void put_be32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

bool encode(t_jsurface *s, long format, long dpi, juce::MemoryOutputStream &out) {
    if (format == JGRAPHICS_FILEFORMAT_PNG) {
        juce::MemoryOutputStream png;
        juce::PNGImageFormat writer;
        if (!writer.writeImageToStream(s->image, png)) return false;
        const auto *bytes = static_cast<const unsigned char *>(png.getData());
        const size_t n = png.getDataSize();
        // The 8-byte PNG signature plus the IHDR chunk (4 length, 4 type, 13 data and 4 CRC bytes,
        // 25 in all), so the pHYs chunk lands directly after IHDR.
        const size_t after_header = 8 + 25;
        // With no resolution asked for, or output too short to hold a header, the writer's bytes
        // go out unchanged.
        if (dpi <= 0 || n < after_header) return out.write(bytes, n);
        // 21 bytes: a 4-byte length, the 4-byte type, 9 data bytes (x and y pixels per unit and a
        // unit byte) and a 4-byte CRC.
        unsigned char chunk[21];
        put_be32(chunk, 9);
        std::memcpy(chunk + 4, "pHYs", 4);
        // Dots per inch become pixels per metre, capped at 1e6 dpi so the result fits 32 bits: 72
        // dpi gives 72 / 0.0254 = 2834.6, rounded to 2835.
        auto ppm = static_cast<uint32_t>(std::lround(std::min<double>(dpi, 1e6) / 0.0254));
        put_be32(chunk + 8, ppm);
        put_be32(chunk + 12, ppm);
        chunk[16] = 1; // the unit is the metre
        // The CRC covers the type and the data, 13 bytes, but not the length field.
        put_be32(chunk + 17, crc32_of(chunk + 4, 13));
        return out.write(bytes, after_header) && out.write(chunk, sizeof chunk) &&
               out.write(bytes + after_header, n - after_header);
    }
    if (format == JGRAPHICS_FILEFORMAT_JPEG) {
        juce::Image image = s->image;
        // ARGB and single-channel images are converted to RGB before the JPEG writer sees them; an
        // RGB image is passed as it is.
        if (image.getFormat() != juce::Image::RGB) image = image.convertedToFormat(juce::Image::RGB);
        juce::JPEGImageFormat writer;
        writer.setQuality(1.0f);
        return writer.writeImageToStream(image, out);
    }
    // Any other format fails, which makes save return -1.
    return false;
}

// The native name a surface is saved to; empty when the name cannot be made.
std::string target_name(const char *filename, short path) {
    if (!filename) return {};
    char native[KIVO_PATH_MAX];
    // A nonzero result from the path call is a failure, and it yields the empty name that save
    // treats as an error.
    if (path_toabsolutesystempath(path, filename, native)) return {};
    return native;
}

// Returns 0 on success and -1 on any failure: an invalid surface, an unusable name, an encoding
// error, or a failed write or rename.
long save(t_jsurface *s, const char *filename, short path, long format, long dpi) {
    if (!valid(s)) return -1;
    std::string name = target_name(filename, path);
    if (name.empty()) return -1;
    juce::MemoryOutputStream data;
    if (!encode(s, format, dpi, data)) return -1;
    juce::File file(juce::String::fromUTF8(name.c_str()));
    // The temporary file sits beside the target as "<name>.kivo-tmp", so the final rename stays
    // inside one folder.
    juce::File temp = file.getSiblingFile(file.getFileName() + ".kivo-tmp");
    {
        juce::FileOutputStream stream(temp, 32768);
        if (!stream.openedOk()) return -1;
        // An existing temporary file from an earlier run is opened for appending, so truncating it
        // keeps stale bytes out of the new file.
        stream.truncate();
        if (!stream.write(data.getData(), data.getDataSize())) {
            temp.deleteFile();
            return -1;
        }
        // The stream is buffered, so a write error may show only after the flush; the status is
        // checked then.
        stream.flush();
        if (stream.getStatus().failed()) {
            temp.deleteFile();
            return -1;
        }
    }
    // The rename replaces the target in one step; on failure the temporary file is removed and the
    // old file stays as it was.
    if (std::rename(temp.getFullPathName().toRawUTF8(), name.c_str()) != 0) {
        temp.deleteFile();
        return -1;
    }
    return 0;
}

} // namespace

// ---- pixels that belong to the caller

ExternalDataImage::ExternalDataImage(juce::Image::PixelFormat format, int w, int h,
                                     unsigned char *p, int stride, Release rel, void *user)
    : juce::ImagePixelData(format, w, h), pixels(p), release(rel), userData(user),
      lineStride(stride), pixelStride(format == juce::Image::RGB ? 3 : 4) {}

// The caller's release function gets its user pointer when this pixel data is destroyed, that is,
// when the last image sharing it goes.
ExternalDataImage::~ExternalDataImage() {
    if (release) release(userData);
}

// Drawing through a context counts as a change, so listeners are told before the software renderer
// is made over these same pixels.
std::unique_ptr<juce::LowLevelGraphicsContext> ExternalDataImage::createLowLevelContext() {
    sendDataChangeMessage();
    return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer>(juce::Image(*this));
}

// Copies the caller's pixels into a new native image, so the clone no longer depends on the
// caller's buffer.
juce::ImagePixelData::Ptr ExternalDataImage::clone() {
    juce::Image copy(pixelFormat, width, height, false, juce::NativeImageType());
    juce::Image::BitmapData dst(copy, juce::Image::BitmapData::writeOnly);
    // Bytes in one row of the copy: 3 for RGB, 4 for ARGB, 1 otherwise.
    const int row = width * (pixelFormat == juce::Image::RGB ? 3 : pixelFormat == juce::Image::ARGB ? 4 : 1);
    for (int y = 0; y < height; y++) {
        // When the pixel layouts match, each row is copied with one memcpy of at most a row's
        // bytes, stepping through the source by its own line stride.
        if (pixelStride == dst.pixelStride) {
            std::memcpy(dst.getLinePointer(y), pixels + static_cast<size_t>(y) * lineStride,
                        static_cast<size_t>(std::min(row, width * pixelStride)));
        } else {
            for (int x = 0; x < width; x++)
                dst.getPixelPointer(x, y)[0] = pixels[static_cast<size_t>(y) * lineStride + static_cast<size_t>(x) * pixelStride];
        }
    }
    return copy.getPixelData();
}

std::unique_ptr<juce::ImageType> ExternalDataImage::createType() const {
    return std::make_unique<juce::SoftwareImageType>();
}

void ExternalDataImage::initialiseBitmapData(juce::Image::BitmapData &bitmap, int x, int y,
                                             juce::Image::BitmapData::ReadWriteMode mode) {
    // Byte offset of the pixel at (x, y): with a pixel stride of 4 and a line stride of 400, (2,
    // 1) lies at 8 + 400 = 408.
    const auto offset = static_cast<size_t>(x) * pixelStride + static_cast<size_t>(y) * lineStride;
    bitmap.data = pixels + offset;
    // The size runs from that offset to the end of the caller's buffer, as reckoned from height
    // times line stride.
    bitmap.size = static_cast<size_t>(height) * lineStride - offset;
    bitmap.pixelFormat = pixelFormat;
    bitmap.lineStride = lineStride;
    bitmap.pixelStride = pixelStride;
    // Only writable access counts as a change.
    if (mode != juce::Image::BitmapData::readOnly) sendDataChangeMessage();
}

namespace kivo::graphics {

// Allocation failure gives null rather than an exception; the surface holds the image handle,
// which shares the pixel data with the caller's image.
t_jsurface *surface_from_image(const juce::Image &image) {
    if (!image.isValid()) return nullptr;
    auto *s = new (std::nothrow) t_jsurface;
    if (!s) return nullptr;
    s->image = image;
    return s;
}

// The drawing context is made once, on demand; ownsGraphics tells jgraphics_surface_destroy to
// delete it.
void surface_ensure_graphics(t_jsurface *s) {
    if (!s || s->graphics || !s->image.isValid()) return;
    s->graphics = new juce::Graphics(s->image);
    s->ownsGraphics = 1;
}

} // namespace kivo::graphics

// ---- colour helpers of the drawing code

juce::Colour juce_color_from_doubles(double r, double g, double b, double a) {
    // Doubles become bytes: 0 or less, and NaN, give 0; 1 or more gives 255; 0.5 gives floor(127.5
    // + 0.5) = 128.
    auto q = [](double v) -> juce::uint8 {
        if (!(v > 0)) return 0; // NaN too
        if (v >= 1) return 255;
        return static_cast<juce::uint8>(std::floor(v * 255 + 0.5));
    };
    return juce::Colour(q(r), q(g), q(b), q(a));
}

juce::Colour juce_color_from_jrgba(const t_jrgba &c) {
    return juce_color_from_doubles(c.red, c.green, c.blue, c.alpha);
}

// The inverse mapping, byte / 255: 128 becomes about 0.502.
t_jrgba jrgba_from_juce_color(const juce::Colour &c) {
    return {c.getRed() / 255.0, c.getGreen() / 255.0, c.getBlue() / 255.0, c.getAlpha() / 255.0};
}

juce::Image jgraphics_image_from_surface(t_jsurface *s) { return s ? s->image : juce::Image(); }

// Checks the size bound, as every creator must, before wrapping the image.
t_jsurface *jgraphics_image_surface_create_from_juce_image(const juce::Image &image) {
    if (!image.isValid() || !surface_size_ok(image.getWidth(), image.getHeight())) return nullptr;
    return surface_from_image(image);
}

extern "C" {

t_jsurface *jgraphics_image_surface_create(t_jgraphics_format format, long width, long height) {
    // A zero width or height becomes 1; negative sizes are left to the size check to refuse.
    if (width == 0) width = 1;
    if (height == 0) height = 1;
    if (!surface_size_ok(width, height)) return nullptr;
    return surface_from_image(juce::Image(pixel_format(format), static_cast<int>(width),
                                          static_cast<int>(height), true, juce::NativeImageType()));
}

t_jsurface *jgraphics_image_surface_create_for_data(unsigned char *data, t_jgraphics_format format,
                                                    long width, long height, long stride,
                                                    method freefun, void *freearg) {
    if (!data || !surface_size_ok(width, height)) return nullptr;
    // Bytes per pixel in the caller's layout: 3 for RGB24 and 4 for every other format.
    const long pixel = format == JGRAPHICS_FORMAT_RGB24 ? 3 : 4;
    // A row must fit in the stride, and the stride is capped at 2^30 so it fits the int the image
    // stores; for example, ARGB at width 100 needs a stride of at least 400.
    if (stride < width * pixel || stride > (1L << 30)) return nullptr;
    // The caller's free function becomes the pixel data's release callback and is called with
    // freearg when the pixels are destroyed.
    auto release = reinterpret_cast<ExternalDataImage::Release>(reinterpret_cast<void *>(freefun));
    auto *pixels = new ExternalDataImage(pixel_format(format), static_cast<int>(width),
                                         static_cast<int>(height), data, static_cast<int>(stride),
                                         release, freearg);
    // The pixels are not copied: the surface draws straight into the caller's buffer, which must
    // outlive every image that shares it.
    return surface_from_image(juce::Image(pixels));
}

t_jsurface *jgraphics_image_surface_create_for_data_premult(unsigned char *data,
                                                            t_jgraphics_format format, long width,
                                                            long height, long stride,
                                                            method freefun, void *freearg) {
    // A stride test made for 4 bytes per pixel: RGB24 at width 100 with a stride of 300 fails it
    // but is passed on, and the plain creator accepts it, while ARGB32 input that fails here gives
    // null.
    if (!data || !surface_size_ok(width, height) || stride < width * 4) {
        if (format != JGRAPHICS_FORMAT_ARGB32)
            return jgraphics_image_surface_create_for_data(data, format, width, height, stride,
                                                           freefun, freearg);
        return nullptr;
    }
    // Straight alpha becomes premultiplied, in place, in the caller's buffer, before the surface
    // is made over it.
    if (format == JGRAPHICS_FORMAT_ARGB32) {
        for (long y = 0; y < height; y++) {
            unsigned char *p = data + y * stride;
            for (long x = 0; x < width; x++, p += 4) {
                // Memory order of a native ARGB pixel: blue, green, red, alpha.
                const unsigned a = p[3];
                // Opaque pixels stay as they are, and transparent ones become all zero.
                if (a == 255) continue;
                if (a == 0) {
                    p[0] = p[1] = p[2] = 0;
                    continue;
                }
                // Each colour byte is scaled by alpha over 256 with rounding: 200 at alpha 128
                // gives (25600 + 127) >> 8 = 100.
                for (int k = 0; k < 3; k++) p[k] = static_cast<unsigned char>((p[k] * a + 127) >> 8);
            }
        }
    }
    return jgraphics_image_surface_create_for_data(data, format, width, height, stride, freefun,
                                                   freearg);
}

// Null when the data is not a decodable image or is over the size bound.
t_jsurface *jgraphics_image_surface_create_from_filedata(const void *data, unsigned long datalen) {
    return surface_from_image(decode(data, datalen));
}

t_jsurface *jgraphics_image_surface_create_from_file(const char *filename, short path) {
    // Path 0 is refused outright.
    if (!filename || path == 0) return nullptr;
    char tempname[KIVO_PATH_MAX] = "";
    short temppath = 0;
    const char *name = filename;
    short where = path;
    bool temp = false;
    // For positive paths the file is read through a temporary copy, and name and where point at
    // that copy from here on.
    if (path > 0) {
        // A folder that is not a disk folder: read through a copy.
        if (path_copytotempfile(path, filename, &temppath, tempname)) {
            post("jgraphics_image_surface_create_from_file: unable to write temp file");
            return nullptr;
        }
        name = tempname;
        where = temppath;
        temp = true;
    }
    t_jsurface *s = nullptr;
    char native[KIVO_PATH_MAX];
    if (!path_toabsolutesystempath(where, name, native)) {
        // Files beyond any picture this program would draw are not read.
        std::string bytes;
        // Reads at most 2^30 - 1 bytes; a zero result means the file was read, and the original
        // file name is used in any console message.
        if (kivo::platform::read_regular(native, bytes, (1ULL << 30) - 1) == 0)
            s = surface_from_image(decode(bytes.data(), bytes.size(), filename));
    }
    // When decoding fails, a loader registered through the symbols' thing fields is tried: the
    // first symbol holds a function that reports whether the loader is usable, and the second
    // holds the loader itself.
    if (!s) {
        // The external image loader, when one is installed.
        t_symbol *installed = gensym("qtimage_qt_installed");
        if (installed->thing) {
            auto ask = reinterpret_cast<long (*)()>(reinterpret_cast<void *>(installed->thing));
            t_symbol *loader = gensym("qtimage_image_surface_create_from_qtfile");
            if (ask() && loader->thing) {
                auto load = reinterpret_cast<t_jsurface *(*)(const char *, short)>(
                    reinterpret_cast<void *>(loader->thing));
                // The loader is given the temporary copy when one was made.
                s = load(name, where);
            }
        }
        // There is no movie library here to ask for a frame.
    }
    // The temporary copy is removed whichever way the surface was obtained, or not obtained.
    if (temp && !path_toabsolutesystempath(temppath, tempname, native)) ::unlink(native);
    return s;
}

t_jsurface *jgraphics_image_surface_create_referenced(const char *filename, short path) {
    if (!filename) return nullptr;
    char key[KIVO_PATH_MAX + 16];
    // Key is "<filename>_<path>": "logo.png" in path 3 gives "logo.png_3", so the same name in two
    // folders gives two entries.
    std::snprintf(key, sizeof key, "%s_%d", filename, static_cast<int>(path));
    t_symbol *sym = gensym(key);
    auto it = s_jgraphics_surftab.find(sym);
    // A hit returns the cached surface with one more reference; each caller must destroy its
    // reference once.
    if (it != s_jgraphics_surftab.end()) return jgraphics_surface_reference(it->second);
    t_jsurface *s = jgraphics_image_surface_create_from_file(filename, path);
    if (!s) return nullptr;
    // The key stays on the surface so that jgraphics_surface_destroy can take it out of the cache.
    s->cacheKey = sym;
    s_jgraphics_surftab[sym] = s;
    return s;
}

long jgraphics_get_resource_data(const void *, const char *resname, long extcount, t_atom *exts,
                                 void **data, unsigned long *datasize) {
    // The result is always 0; callers learn of success only through *data, which is left untouched
    // on failure and so must start out null.
    if (!resname || !data || !datasize) return 0;
    // Application resources live in share/kivo/resources beside the program.
    juce::File dir = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                         .getParentDirectory().getParentDirectory()
                         .getChildFile("share/kivo/resources");
    juce::File found;
    // Extensions are tried in order and the first existing file wins; atoms that are not symbols
    // are skipped.
    for (long i = 0; i < extcount && exts; i++) {
        if (atom_gettype(exts + i) != AT_SYM) continue;
        juce::File f = dir.getChildFile(juce::String::fromUTF8(resname) + "." +
                                        juce::String::fromUTF8(atom_getsym(exts + i)->name));
        if (f.existsAsFile()) {
            found = f;
            break;
        }
    }
    // When no extension matched, the bare resource name is tried.
    if (found == juce::File()) found = dir.getChildFile(juce::String::fromUTF8(resname));
    std::string bytes;
    if (!found.existsAsFile() ||
        kivo::platform::read_regular(found.getFullPathName().toStdString(), bytes, 1ULL << 30) != 0)
        return 0;
    // The block comes from sysmem_newptr and the caller frees it with sysmem_freeptr.
    void *block = sysmem_newptr(static_cast<long>(bytes.size()));
    if (!block) return 0;
    std::memcpy(block, bytes.data(), bytes.size());
    *data = block;
    *datasize = bytes.size();
    return 0;
}

t_jsurface *jgraphics_image_surface_create_from_resource(const void *moduleRef, const char *resname) {
    t_atom exts[2];
    // PNG is looked for before JPEG.
    atom_setsym(exts, gensym("png"));
    atom_setsym(exts + 1, gensym("jpg"));
    void *data = nullptr;
    unsigned long size = 0;
    jgraphics_get_resource_data(moduleRef, resname, 2, exts, &data, &size);
    if (!data) return nullptr;
    t_jsurface *s = jgraphics_image_surface_create_from_filedata(data, size);
    sysmem_freeptr(data);
    return s;
}

t_jsurface *jgraphics_image_surface_create_from_base64(const char *text, long length) {
    if (!text || length <= 0) return nullptr;
    char *bytes = nullptr;
    long count = 0;
    // Text that will not decode as base64 gives null, and no substitute picture is made.
    if (b64_unencode_nonl(text, length, &bytes, &count) != 0 || !bytes) return nullptr;
    // Base64 that decodes to nothing gives no surface here and falls through to the built-in
    // picture.
    t_jsurface *s = count > 0 ? jgraphics_image_surface_create_from_filedata(bytes, count) : nullptr;
    sysmem_freeptr(bytes);
    if (s) return s;
    bytes = nullptr;
    // The built-in text's length leaves out its terminating zero.
    if (b64_unencode_nonl(k_missing_image_b64, sizeof k_missing_image_b64 - 1, &bytes, &count) != 0 ||
        !bytes)
        return nullptr;
    s = jgraphics_image_surface_create_from_filedata(bytes, count);
    sysmem_freeptr(bytes);
    return s;
}

t_jsurface *jgraphics_surface_reference(t_jsurface *s) {
    if (s) s->refCount++;
    return s;
}

void jgraphics_surface_destroy(t_jsurface *s) {
    // Only the last reference frees the surface; earlier calls just count down.
    if (!s || --s->refCount > 0) return;
    if (s->cacheKey) {
        auto it = s_jgraphics_surftab.find(s->cacheKey);
        // The entry is erased only if it still names this surface, so a newer surface under the
        // same key keeps its place.
        if (it != s_jgraphics_surftab.end() && it->second == s) s_jgraphics_surftab.erase(it);
    }
    release_lock(s);
    if (s->ownsGraphics) delete s->graphics;
    delete s;
}

// Width and height read as 0 for null or invalid surfaces.
long jgraphics_image_surface_get_width(t_jsurface *s) { return valid(s) ? s->image.getWidth() : 0; }
long jgraphics_image_surface_get_height(t_jsurface *s) { return valid(s) ? s->image.getHeight() : 0; }

void jgraphics_image_surface_set_pixel(t_jsurface *s, long x, long y, t_jrgba c) {
    // Writes outside the image are ignored.
    if (!valid(s) || x < 0 || y < 0 || x >= s->image.getWidth() || y >= s->image.getHeight()) return;
    s->image.setPixelAt(static_cast<int>(x), static_cast<int>(y), juce_color_from_jrgba(c));
}

void jgraphics_image_surface_get_pixel(t_jsurface *s, long x, long y, t_jrgba *c) {
    if (!c) return;
    // Reads outside the image give transparent black.
    if (!valid(s) || x < 0 || y < 0 || x >= s->image.getWidth() || y >= s->image.getHeight()) {
        *c = {0, 0, 0, 0};
        return;
    }
    *c = jrgba_from_juce_color(s->image.getPixelAt(static_cast<int>(x), static_cast<int>(y)));
}

static unsigned char *lock(t_jsurface *s, long x, long y, long w, long h, long *linestride,
                           long *pixelstride, juce::Image::BitmapData::ReadWriteMode mode) {
    if (!valid(s)) return nullptr;
    // Any earlier lock is released first, even when the new request then fails, so a pointer from
    // an earlier lock must not be used after this call.
    release_lock(s);
    // Written as x > width - w so that x + w cannot overflow: on a width of 100, x = 90 with w =
    // 20 fails because 90 > 80.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x > s->image.getWidth() - w ||
        y > s->image.getHeight() - h)
        return nullptr;
    s->lockedPixels = new juce::Image::BitmapData(s->image, static_cast<int>(x), static_cast<int>(y),
                                                  static_cast<int>(w), static_cast<int>(h), mode);
    if (linestride) *linestride = s->lockedPixels->lineStride;
    if (pixelstride) *pixelstride = s->lockedPixels->pixelStride;
    // The pointer stays good until the next lock, an unlock or the surface's destruction.
    return s->lockedPixels->data;
}

unsigned char *jgraphics_image_surface_lockpixels(t_jsurface *s, long x, long y, long w, long h,
                                                  long *linestride, long *pixelstride) {
    return lock(s, x, y, w, h, linestride, pixelstride, juce::Image::BitmapData::readWrite);
}

const unsigned char *jgraphics_image_surface_lockpixels_readonly(t_jsurface *s, long x, long y,
                                                                 long w, long h, long *linestride,
                                                                 long *pixelstride) {
    return lock(s, x, y, w, h, linestride, pixelstride, juce::Image::BitmapData::readOnly);
}

// The pointer argument is not checked; whichever lock the surface holds is released.
void jgraphics_image_surface_unlockpixels(t_jsurface *s, unsigned char *) {
    if (s) release_lock(s);
}

void jgraphics_image_surface_unlockpixels_readonly(t_jsurface *s, const unsigned char *) {
    if (s) release_lock(s);
}

// The part of (x, y, w, h) inside the image, worked out in wide integers so
// that no sum of caller numbers overflows.
static juce::Rectangle<int> inside(t_jsurface *s, long x, long y, long w, long h) {
    // Example: x = -10 and w = 30 on a width of 100 give l = 0 and r = 20, an area 20 wide; a w of
    // zero or less sets r to x and so gives an empty area.
    const long l = std::max(0L, x), t = std::max(0L, y);
    const long r = std::min<long>(s->image.getWidth(), w > 0 && x < LONG_MAX - w ? x + w : x);
    const long b = std::min<long>(s->image.getHeight(), h > 0 && y < LONG_MAX - h ? y + h : y);
    if (r <= l || b <= t) return {};
    return {static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l), static_cast<int>(b - t)};
}

void jgraphics_image_surface_clear(t_jsurface *s, long x, long y, long w, long h) {
    if (!valid(s)) return;
    juce::Rectangle<int> area = inside(s, x, y, w, h);
    // The area inside the image is cleared to transparent; an area wholly outside changes nothing.
    if (!area.isEmpty()) s->image.clear(area);
}

void jgraphics_image_surface_scroll(t_jsurface *s, long x, long y, long w, long h, long dx, long dy,
                                    t_jpath **path) {
    if (!valid(s)) return;
    // Numbers beyond the image are held to twice its size, which moves
    // nothing into view and keeps every sum inside an int.
    const long lim = 2L * std::max(s->image.getWidth(), s->image.getHeight());
    auto hold = [lim](long v) { return static_cast<int>(std::clamp(v, -lim, lim)); };
    const int ix = hold(x), iy = hold(y), iw = hold(w), ih = hold(h);
    const int idx = hold(dx), idy = hold(dy);
    // Content moves from (x, y) to (x + dx, y + dy).
    s->image.moveImageSection(ix + idx, iy + idy, ix, iy, iw, ih);
    // The area that the move leaves behind, the source rectangle minus the moved one, is returned
    // as a new path that the caller owns: a 100-wide area moved by dx = 10 leaves a strip 10 wide
    // on the left.
    if (path) {
        juce::RectangleList<int> uncovered(juce::Rectangle<int>(ix, iy, iw, ih));
        uncovered.subtract(juce::Rectangle<int>(ix + idx, iy + idy, iw, ih));
        auto *p = new _jpath;
        for (const auto &r : uncovered) p->path.addRectangle(r.toFloat());
        *path = p;
    }
}

void jgraphics_surface_set_device_offset(t_jsurface *s, double x, double y) {
    if (!s) return;
    if (s->graphics) {
        // The context origin moves by the rounded difference from the stored offset: from 0 to 3.4
        // moves it by 3.
        const int mx = to_int_round(x - s->deviceOffsetX), my = to_int_round(y - s->deviceOffsetY);
        if (mx || my) s->graphics->setOrigin(mx, my);
    }
    s->deviceOffsetX = x;
    s->deviceOffsetY = y;
}

void jgraphics_surface_get_device_offset(t_jsurface *s, double *x, double *y) {
    if (!s) return;
    if (x) *x = s->deviceOffsetX;
    if (y) *y = s->deviceOffsetY;
}

long jgraphics_round(double d) {
    // Non-finite input gives 0.
    if (!std::isfinite(d)) return 0;
    // The small bias rounds values that fall a hair below .5 through floating-point error upwards:
    // 2.4999999999 gives 3.
    return static_cast<long>(std::floor(d + 1.5e-8 + 0.5));
}

long jgraphics_image_file_supported(const char *filename) {
    if (!filename) return 0;
    t_symbol *installed = gensym("qtimage_qt_installed");
    // With the external loader installed, every name counts as supported.
    if (installed->thing) return 1;
    juce::String name = juce::String::fromUTF8(filename);
    // The file is only probed for its extension and need not exist.
    juce::File probe = juce::File::getCurrentWorkingDirectory().getChildFile(name);
    return juce::ImageFileFormat::findImageFormatForFileExtension(probe) != nullptr ? 1 : 0;
}

void jgraphics_image_surface_draw(t_jgraphics *g, t_jsurface *s, t_rect src, t_rect dst) {
    if (!g || !valid(s) || !g->state->surface->graphics) return;
    // The two corners of dst go through the user matrix and then the base transform, and the image
    // is drawn into the box they span.
    const juce::AffineTransform m = g->state->userMatrix.followedBy(g->state->baseTransform);
    float ax = static_cast<float>(dst.x), ay = static_cast<float>(dst.y);
    float bx = static_cast<float>(dst.x + dst.width), by = static_cast<float>(dst.y + dst.height);
    m.transformPoint(ax, ay);
    m.transformPoint(bx, by);
    // Non-finite corners or source values draw nothing.
    if (!finite_all({ax, ay, bx, by, src.x, src.y, src.width, src.height})) return;
    juce::Graphics &gc = g->state->graphics();
    // The current colour's alpha sets the image's opacity.
    gc.setOpacity(g->state->colour.getFloatAlpha());
    gc.drawImage(s->image, to_int_round(ax), to_int_round(ay), to_int_round(bx - ax),
                 to_int_round(by - ay), to_int_round(src.x), to_int_round(src.y),
                 to_int_round(src.width), to_int_round(src.height));
}

void jgraphics_image_surface_draw_fast(t_jgraphics *g, t_jsurface *s) {
    if (!g || !valid(s) || !g->state->surface->graphics) return;
    float x = 0, y = 0;
    // Only the origin is transformed: the image is drawn at full opacity and its own size.
    g->state->userMatrix.followedBy(g->state->baseTransform).transformPoint(x, y);
    if (!finite_all({x, y})) return;
    juce::Graphics &gc = g->state->graphics();
    gc.setOpacity(1.0f);
    gc.drawImageAt(s->image, to_int_round(x), to_int_round(y));
}

long jgraphics_image_surface_writepng(t_jsurface *s, const char *filename, short path, long dpi) {
    // 0 on success and -1 on failure.
    return save(s, filename, path, JGRAPHICS_FILEFORMAT_PNG, dpi);
}

long jgraphics_image_surface_writejpeg(t_jsurface *s, const char *filename, short path) {
    // JPEG output carries no resolution, so dpi is passed as 0.
    return save(s, filename, path, JGRAPHICS_FILEFORMAT_JPEG, 0);
}

void jgraphics_write_image_surface_to_filedata(t_jsurface *s, t_jgraphics_fileformat fmt,
                                               void **data, long *size) {
    // Outputs are reset first, so any failure leaves them null and 0.
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (!valid(s) || !data || !size) return;
    juce::MemoryOutputStream out(1024);
    // No resolution is written into PNG data made here.
    if (!encode(s, fmt, 0, out)) return;
    // The caller frees the block with sysmem_freeptr.
    void *block = sysmem_newptr(static_cast<long>(out.getDataSize()));
    if (!block) return;
    std::memcpy(block, out.getData(), out.getDataSize());
    *data = block;
    *size = static_cast<long>(out.getDataSize());
}

void jgraphics_write_image_surface_to_base64(t_jsurface *s, t_jgraphics_fileformat fmt,
                                             char **base64, long *size) {
    // Both outputs must be given; otherwise nothing is written.
    if (!base64 || !size) return;
    *base64 = nullptr;
    *size = 0;
    void *data = nullptr;
    long n = 0;
    jgraphics_write_image_surface_to_filedata(s, fmt, &data, &n);
    if (!data) return;
    char *text = nullptr;
    long textsize = 0;
    // The text is kept only when encoding succeeds; the caller owns it, and the intermediate file
    // data is freed either way.
    if (b64_encode_nonl(static_cast<const char *>(data), n, &text, &textsize) == 0) {
        *base64 = text;
        *size = textsize;
    }
    sysmem_freeptr(data);
}

} // extern "C"
