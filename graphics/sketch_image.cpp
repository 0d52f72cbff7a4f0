/*
 * Sketch pixel buffers and the "sketch_image" class: straight-alpha BGRA
 * memory with 16-byte rows, the blit with doubled sources or destinations,
 * channel work, flips, transposition, files and image surfaces.
 *
 * Every size is checked before memory is asked for (no side above 8192),
 * and every float from a message goes through a clamp before it is
 * truncated to an integer. Main thread only.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "graphics/sketch_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/kivo.h"
#include "kivo/sketch.h"

namespace {

using kivo::obex::as_method;

// Largest side a buffer may have. At 8192 the row stride is 32768 bytes, so the rowstride int and
// the 256 MiB byte count both stay in range.
constexpr long kImageMaxSide = 8192;

// Truncation toward zero that cannot overflow: NaN counts as 0.
long long trunc_ll(double v) {
    // A NaN is the only value not equal to itself. Clamping to ±1e12 keeps the cast defined even
    // for infinities. Example: -2.7 becomes -2.
    if (!(v == v)) return 0;
    v = std::clamp(v, -1e12, 1e12);
    return static_cast<long long>(v);
}

// Maps 0..1 to a byte by truncation, with NaN taken as 0: 1.0 gives 255, and 0.5 gives 127 because
// 127.5 is cut down.
unsigned char byte_of(float v) {
    if (!(v == v)) v = 0;
    v = std::clamp(v, 0.0f, 1.0f);
    return static_cast<unsigned char>(static_cast<int>(v * 255));
}

// Saturates to a byte: -5 gives 0 and 300 gives 255.
unsigned char clamp_byte(long long v) {
    return static_cast<unsigned char>(std::clamp<long long>(v, 0, 255));
}

// Unchecked address of pixel (x, y), so callers must test the bounds first. Bytes run blue, green,
// red, alpha, as getpixelfloat reads them.
inline unsigned char *px(t_sketch_native_image *img, long x, long y) {
    return img->data + y * img->rowstride + x * 4;
}

} // namespace

extern "C" {

// Sizes outside 1..8192 give null before anything is allocated. The stride is width*4 rounded up
// to a multiple of 16; for example, width 5 gives 20+15=35, masked to 32.
t_sketch_native_image *sketch_native_image_new(long width, long height) {
    if (width < 1 || height < 1 || width > kImageMaxSide || height > kImageMaxSide) return nullptr;
    auto *img = new (std::nothrow) t_sketch_native_image{};
    if (!img) return nullptr;
    img->width = static_cast<int>(width);
    img->height = static_cast<int>(height);
    img->rowstride = static_cast<int>(static_cast<int32_t>(width * 4 + 15) & 0x7ffffff0);
    img->bytesperpixel = 4;
    img->bitspercomponent = 8;
    img->spare = 0;
    // The array is default-initialized, so its bytes are unspecified until a clear or a copy
    // writes them. The row padding is included in the size.
    img->data = new (std::nothrow) unsigned char[static_cast<size_t>(img->rowstride) * height];
    if (!img->data) {
        delete img;
        return nullptr;
    }
    // The platform image: an opaque surface over the same memory, for
    // clients that take the buffer as an image.
    img->platform_image = jgraphics_image_surface_create_for_data(
        img->data, JGRAPHICS_FORMAT_ARGB32, width, height, img->rowstride, nullptr, nullptr);
    // The platform image may be null if the surface could not be made. The buffer is still
    // returned, and sketch_native_image_free accepts a null surface.
    return img;
}

// Null is ignored. The surface that views the pixels is destroyed before the memory under it is
// released. It was created with no free callback, so the delete[] here is what frees the data.
void sketch_native_image_free(t_sketch_native_image *img) {
    if (!img) return;
    if (img->platform_image) jgraphics_surface_destroy(static_cast<t_jsurface *>(img->platform_image));
    delete[] img->data;
    delete img;
}

// The accessors below answer null, -1 or 0 for a null image instead of failing.
unsigned char *sketch_native_image_getdata(t_sketch_native_image *img) {
    return img ? img->data : nullptr;
}
long sketch_native_image_getwidth(t_sketch_native_image *img) {
    return img ? img->width : -1;
}
long sketch_native_image_getheight(t_sketch_native_image *img) {
    return img ? img->height : -1;
}
long sketch_native_image_getrowstride(t_sketch_native_image *img) {
    return img ? img->rowstride : 0;
}

// Returns -1 for a null image or a coordinate outside the buffer. Converts from BGRA bytes to RGBA
// floats, so 255 becomes 1.0 and 0 becomes 0.0.
long sketch_native_image_getpixelfloat(t_sketch_native_image *img, long x, long y, float *rgba) {
    if (!img || !img->data || !rgba || x < 0 || y < 0 || x >= img->width || y >= img->height) return -1;
    const unsigned char *p = px(img, x, y);
    rgba[0] = p[2] / 255.0f;
    rgba[1] = p[1] / 255.0f;
    rgba[2] = p[0] / 255.0f;
    rgba[3] = p[3] / 255.0f;
    return 0;
}

// The inverse of getpixelfloat. Because byte_of truncates, a read followed by a write can come
// back one step lower.
long sketch_native_image_setpixelfloat(t_sketch_native_image *img, long x, long y, const float *rgba) {
    if (!img || !img->data || !rgba || x < 0 || y < 0 || x >= img->width || y >= img->height) return -1;
    unsigned char *p = px(img, x, y);
    p[2] = byte_of(rgba[0]);
    p[1] = byte_of(rgba[1]);
    p[0] = byte_of(rgba[2]);
    p[3] = byte_of(rgba[3]);
    return 0;
}

// Only width pixels per row are written; the padding bytes at the end of each row stay as they
// were.
void sketch_native_image_clearchar(t_sketch_native_image *img, unsigned char red, unsigned char green,
                                   unsigned char blue, unsigned char alpha) {
    if (!img || !img->data) return;
    for (long y = 0; y < img->height; ++y) {
        unsigned char *p = px(img, 0, y);
        for (long x = 0; x < img->width; ++x, p += 4) {
            p[0] = blue;
            p[1] = green;
            p[2] = red;
            p[3] = alpha;
        }
    }
}

// A null colour pointer is ignored; a null image is handled inside clearchar.
void sketch_native_image_clearfloat(t_sketch_native_image *img, const float *rgba) {
    if (!rgba) return;
    sketch_native_image_clearchar(img, byte_of(rgba[0]), byte_of(rgba[1]), byte_of(rgba[2]), byte_of(rgba[3]));
}

// The channel is a byte position (0 blue, 1 green, 2 red, 3 alpha), as channel_sym2int returns.
// Any other value, including its -1 for an unknown name, is rejected.
long sketch_native_image_clearchannelchar(t_sketch_native_image *img, long channel, unsigned char value) {
    if (!img || !img->data || channel < 0 || channel > 3) return -1;
    for (long y = 0; y < img->height; ++y) {
        unsigned char *p = px(img, 0, y) + channel;
        for (long x = 0; x < img->width; ++x, p += 4) *p = value;
    }
    return 0;
}

long sketch_native_image_clearchannelfloat(t_sketch_native_image *img, long channel, float value) {
    return sketch_native_image_clearchannelchar(img, channel, byte_of(value));
}

// Copies a width by height block with no scaling: dstwidth and dstheight only supply defaults and
// feed the bounds test. Note that alpha sits between dstwidth and dstheight in the parameters.
// Returns -1 only for a missing buffer, and 0 whether or not any pixel was written.
long sketch_native_image_copypixels(t_sketch_native_image *dst, t_sketch_native_image *src, long flags, long dstx,
                                    long dsty, long dstwidth, double alpha, long dstheight, long srcx, long srcy,
                                    long width, long height) {
    if (!dst || !src || !dst->data || !src->data) return -1;
    // Far beyond any buffer, and far from overflowing when summed.
    auto bound = [](long &v) { v = std::clamp(v, -(1L << 40), 1L << 40); };
    // Every coordinate and size is clamped before any sums are formed.
    for (long *v : {&dstx, &dsty, &dstwidth, &dstheight, &srcx, &srcy, &width, &height}) bound(*v);
    // A doubled source is read as 2x2 blocks, each averaged into one pixel. A doubled destination
    // is ignored when the source is doubled too. In either case the logical size is halved, so 101
    // wide gives 50.
    const bool sd = flags & COPY_SRC_DOUBLED;
    const bool dd = (flags & COPY_DST_DOUBLED) && !sd;
    const long sw = sd ? src->width >> 1 : src->width, sh = sd ? src->height >> 1 : src->height;
    const long dw = dd ? dst->width >> 1 : dst->width, dh = dd ? dst->height >> 1 : dst->height;
    // A size of zero or less means the whole logical source. Note that the destination size also
    // defaults from the source, not from the destination.
    if (dstwidth < 1) dstwidth = sw;
    if (dstheight < 1) dstheight = sh;
    if (width < 1) width = sw;
    if (height < 1) height = sh;
    // A negative source origin is snapped to 0 without moving the destination.
    if (srcx < 0) srcx = 0;
    if (srcy < 0) srcy = 0;
    // Rejects blocks lying wholly outside either image. Because the tests use <=, an origin equal
    // to the width passes here and is caught once the width clips to zero.
    auto inside = [&] {
        return dstx <= dw && dsty <= dh && srcx <= sw && srcy <= sh && dstx + dstwidth > 0 &&
               dsty + dstheight > 0 && srcx + width > 0 && srcy + height > 0;
    };
    if (!inside()) return 0;
    // A negative destination origin moves the source the same way and shortens the block. Example:
    // dstx=-3, srcx=0, width=10 gives srcx=3, width=7, dstx=0.
    if (dstx < 0) {
        srcx -= dstx;
        width += dstx;
        dstx = 0;
    }
    if (dsty < 0) {
        srcy -= dsty;
        height += dsty;
        dsty = 0;
    }
    // Clips to the room left in both images. Example: dw=20, dstx=15, sw=100, srcx=0, width=10
    // gives width 5.
    width = std::min({width, dw - dstx, sw - srcx});
    height = std::min({height, dh - dsty, sh - srcy});
    // Checked again because the clipping can empty the block.
    if (!inside() || width <= 0 || height <= 0) return 0;

    if (!(alpha == alpha)) alpha = 0;
    alpha = std::clamp(alpha, 0.0, 1.0);
    const bool konst = flags & COPY_CONST_ALPHA;
    // A constant alpha becomes a byte on a 255 scale. Otherwise it scales source alpha on a 256
    // scale, so 1.0 leaves it as it is: s[3]=200 with A=256 gives k=200, and with alpha 0.5
    // (A=128) gives k=100.
    const int A = static_cast<int>(konst ? alpha * 255 : alpha * 256);
    const bool blend = flags & COPY_BLEND;

    for (long j = 0; j < height; ++j) {
        for (long i = 0; i < width; ++i) {
            unsigned s[4];
            if (sd) {
                const unsigned char *a = px(src, (srcx + i) * 2, (srcy + j) * 2);
                const unsigned char *b = a + src->rowstride;
                // The block average truncates: 10, 11, 12 and 13 sum to 46, and 46>>2 is 11.
                for (int c = 0; c < 4; ++c) s[c] = (a[c] + a[c + 4] + b[c] + b[c + 4]) >> 2;
            } else {
                const unsigned char *a = px(src, srcx + i, srcy + j);
                for (int c = 0; c < 4; ++c) s[c] = a[c];
            }
            int k = 0;
            if (blend) {
                k = konst ? A : static_cast<int>((s[3] * static_cast<unsigned>(A)) >> 8);
                // 255 becomes 256 so that an opaque source replaces the colour exactly. With
                // k=255, s=255 and d=0 the result would be (255*255)>>8 = 254; with 256 it is 255.
                if (k == 255) k = 256;
            }
            // A doubled destination gets each logical pixel written into all four bytes of its 2x2
            // block.
            const int blocks = dd ? 2 : 1;
            for (int by = 0; by < blocks; ++by)
                for (int bx = 0; bx < blocks; ++bx) {
                    unsigned char *d = dd ? px(dst, (dstx + i) * 2 + bx, (dsty + j) * 2 + by) : px(dst, dstx + i, dsty + j);
                    // A plain copy writes colour and alpha (the constant byte or the source
                    // alpha). A blend writes only the colour channels and keeps the destination
                    // alpha.
                    if (!blend) {
                        for (int c = 0; c < 3; ++c) d[c] = static_cast<unsigned char>(s[c]);
                        d[3] = konst ? static_cast<unsigned char>(A) : static_cast<unsigned char>(s[3]);
                    } else {
                        for (int c = 0; c < 3; ++c)
                            d[c] = static_cast<unsigned char>((d[c] * (256 - k) + s[c] * k) >> 8);
                    }
                }
        }
    }
    return 0;
}

// Works pixel by pixel on the overlap of the two sizes, at the same coordinates in both, with no
// offsets.
long sketch_native_image_copychannel(t_sketch_native_image *dst, t_sketch_native_image *src, long flags,
                                     long dstchannel, long srcchannel, double alpha) {
    if (!dst || !src || !dst->data || !src->data || dstchannel < 0 || dstchannel > 3 || srcchannel < 0 ||
        srcchannel > 3)
        return -1;
    const long w = std::min(dst->width, src->width), h = std::min(dst->height, src->height);
    // The alpha is not clamped, so values outside 0..1 extrapolate and clamp_byte saturates the
    // result. Example: alpha 0.5 gives l=128; then s=200, d=100 gives (25600+12800)>>8 = 150.
    const long long l = trunc_ll(alpha * 256);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            long long s = px(src, x, y)[srcchannel];
            // Inversion happens before the blend, so the blend mixes in 255-s.
            if (flags & COPY_INVERT) s = 255 - s;
            unsigned char *d = px(dst, x, y) + dstchannel;
            *d = (flags & COPY_BLEND) ? clamp_byte((l * s + (256 - l) * *d) >> 8) : static_cast<unsigned char>(s);
        }
    return 0;
}

long sketch_native_image_adjustchannel(t_sketch_native_image *img, long channel, double scale, double offset) {
    if (!img || !img->data || channel < 0 || channel > 3) return -1;
    // The new byte is offset*255 + scale*byte, with scale in 1/256 steps, saturated. Example:
    // scale 0.5 and offset 0.1 give sc=128 and o=25, so 200 becomes 125.
    const long long o = trunc_ll(offset * 255), sc = trunc_ll(scale * 256);
    for (long y = 0; y < img->height; ++y)
        for (long x = 0; x < img->width; ++x) {
            unsigned char *b = px(img, x, y) + channel;
            *b = clamp_byte(o + ((sc * *b) >> 8));
        }
    return 0;
}

long sketch_native_image_channel_sym2int(t_symbol *s) {
    // These static locals are interned on the first call, which sketch_image_init makes with null.
    // The values returned are byte positions in a BGRA pixel, not RGBA indices.
    static t_symbol *red = gensym("red"), *green = gensym("green"), *blue = gensym("blue"),
                    *alpha = gensym("alpha");
    if (s == red) return 2;
    if (s == green) return 1;
    if (s == blue) return 0;
    if (s == alpha) return 3;
    return -1;
}

long sketch_native_image_flip(t_sketch_native_image *img, long horizontal, long vertical) {
    if (!img || !img->data) return -1;
    if (horizontal)
        for (long y = 0; y < img->height; ++y) {
            // Reversing 32-bit words keeps each pixel's four bytes together while the order of the
            // pixels is mirrored.
            auto *row = reinterpret_cast<uint32_t *>(px(img, 0, y));
            std::reverse(row, row + img->width);
        }
    if (vertical)
        for (long y = 0; y < img->height / 2; ++y)
            std::swap_ranges(px(img, 0, y), px(img, 0, y) + img->width * 4, px(img, 0, img->height - 1 - y));
    return 0;
}

long sketch_native_image_swapxy(t_sketch_native_image *dst, t_sketch_native_image *src) {
    // Writes dst(c, r) from src(r, c). In-place use is refused because a transpose in one buffer
    // would overwrite pixels before they are read. Only the overlapping part is copied.
    if (!dst || !src || !dst->data || !src->data || dst == src) return -1;
    const long rows = std::min(dst->height, src->width), cols = std::min(dst->width, src->height);
    for (long r = 0; r < rows; ++r)
        for (long c = 0; c < cols; ++c) std::memcpy(px(dst, c, r), px(src, r, c), 4);
    return 0;
}

// The descriptor borrows img->data and its stride with no copy, so it is valid only while img
// lives.
long sketch_native_image_to_bitwrap(t_sketch_native_image *img, t_bitwrap_image *out) {
    if (!img || !img->data || !out) return -1;
    *out = {};
    out->data = img->data;
    out->width = img->width;
    out->height = img->height;
    out->rowbytes = img->rowstride;
    out->components = 4;
    out->bitspercomponent = 8;
    return 0;
}

// The first three bytes of each pixel are taken as they stand. Alpha comes from the fourth byte
// when a pixel is 4 bytes, and is 255 otherwise. Sizes that sketch_native_image_new rejects give
// null.
t_sketch_native_image *sketch_native_image_newfromjsurface(t_jsurface *surface) {
    if (!surface) return nullptr;
    const long w = jgraphics_image_surface_get_width(surface), h = jgraphics_image_surface_get_height(surface);
    t_sketch_native_image *img = sketch_native_image_new(w, h);
    if (!img) return nullptr;
    long stride = 0, pixel = 0;
    const unsigned char *data = jgraphics_image_surface_lockpixels_readonly(surface, 0, 0, w, h, &stride, &pixel);
    // When the pixels cannot be locked, the result is an opaque black image rather than null.
    if (!data) {
        sketch_native_image_clearchar(img, 0, 0, 0, 255);
        return img;
    }
    for (long y = 0; y < h; ++y) {
        const unsigned char *s = data + y * stride;
        unsigned char *d = px(img, 0, y);
        for (long x = 0; x < w; ++x, s += pixel, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = pixel == 4 ? s[3] : 255;
        }
    }
    jgraphics_image_surface_unlockpixels_readonly(surface, data);
    return img;
}

t_sketch_native_image *sketch_native_image_from_file(const char *name, short path) {
    if (!name) return nullptr;
    // path_copytotempfile returns nonzero on failure. The temporary file is deleted whether or not
    // it loaded, and the loaded surface is destroyed because the native image holds its own copy.
    if (path > 0) {
        // Inside a collective: load a temporary copy.
        char temp[512] = {};
        short temppath = 0;
        if (path_copytotempfile(path, name, &temppath, temp)) {
            error("jgraphics_image_surface_create_from_file: unable to write temp file");
            return nullptr;
        }
        t_jsurface *s = jgraphics_image_surface_create_from_file(temp, temppath);
        t_sketch_native_image *img = s ? sketch_native_image_newfromjsurface(s) : nullptr;
        if (s) jgraphics_surface_destroy(s);
        path_deletefile(temp, temppath);
        return img;
    }
    // Without a positive path, the name is loaded directly, and the surface is again destroyed
    // once its pixels are copied.
    t_jsurface *s = jgraphics_image_surface_create_from_file(name, path);
    if (!s) return nullptr;
    t_sketch_native_image *img = sketch_native_image_newfromjsurface(s);
    jgraphics_surface_destroy(s);
    return img;
}

} // extern "C"

// ---- the "sketch_image" class

namespace {

// The object state. width and height are the requested logical size and may differ from native's
// size when building failed. native is the owned pixel buffer or null. surface is a cached
// platform view built by surface_of. The size attribute addresses width and height as a 2-element
// array at the offset of width, so they must stay adjacent and in this order.
struct t_sketch_image {
    t_object ob;
    void *obex;
    t_atom_long width, height;
    t_sketch_native_image *native;
    t_jsurface *surface;
};

// Null until sketch_image_init succeeds; is_class compares against it.
t_class *s_image_class = nullptr;

// The argument helpers return the default when index i is past argc; args also returns it when the
// atom is not a symbol.
float argf(long argc, t_atom *argv, long i, float def) {
    return argc > i ? static_cast<float>(atom_getfloat(argv + i)) : def;
}
long argl(long argc, t_atom *argv, long i, long def) {
    return argc > i ? static_cast<long>(atom_getlong(argv + i)) : def;
}
t_symbol *args(long argc, t_atom *argv, long i, t_symbol *def) {
    return argc > i && atom_gettype(argv + i) == AT_SYM ? atom_getsym(argv + i) : def;
}

void drop_surface(t_sketch_image *x) {
    if (x->surface) jgraphics_surface_destroy(x->surface);
    x->surface = nullptr;
}

// Frees the current buffer before taking the new one. Passing null simply clears it.
void replace_native(t_sketch_image *x, t_sketch_native_image *img) {
    sketch_native_image_free(x->native);
    x->native = img;
}

// Builds a fresh opaque-black buffer at the stored size. A size below 1 or above 8192 leaves
// native null and posts an error, while the stored width and height keep the rejected values.
void image_rebuild(t_sketch_image *x) {
    drop_surface(x);
    replace_native(x, sketch_native_image_new(x->width, x->height));
    if (!x->native) {
        object_error(&x->ob, "sketch_image: could not create image");
        return;
    }
    sketch_native_image_clearchar(x->native, 0, 0, 0, 255);
}

// Asks the object itself through its getnative method, so any class answering that message can act
// as a source.
t_sketch_native_image *native_of(t_object *o) {
    return o ? static_cast<t_sketch_native_image *>(object_method(o, gensym("getnative"))) : nullptr;
}

bool is_class(t_object *o, t_class *c) {
    return o && c && object_class(o) == c;
}

// A nonzero fsaa attribute means the sketch's buffer is twice the logical size in each direction,
// which the doubled copy flags undo.
bool sketch_doubled(t_object *o) {
    return object_attr_getlong(o, gensym("fsaa")) != 0;
}

// On any failure the old pixels and size stay. On success the stored size follows the loaded file.
t_kivo_err image_fromfile(t_sketch_image *x, t_symbol *name) {
    if (!name || !*name->name) return -1;
    char buf[KIVO_PATH_MAX] = {};
    strncpy_zero(buf, name->name, sizeof buf);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(buf, &path, &type, nullptr, 0)) {
        object_error(&x->ob, "sketch_image: can't find file %s", name->name);
        return -1;
    }
    t_sketch_native_image *img = sketch_native_image_from_file(buf, path);
    if (!img) return -1;
    replace_native(x, img);
    x->width = img->width;
    x->height = img->height;
    return 0;
}

// Colour bytes of a premultiplied pixel back to straight alpha.
void unpremultiply(unsigned char *p) {
    // Fixed point: f=65536/a, then (f*c)>>8 gives c*255/a roughly. Example: a=128 gives f=512, so
    // c=64 becomes 128. Alpha 0 and 255 need no change, and results above 255 saturate.
    const unsigned a = p[3];
    if (a == 0 || a == 255) return;
    const unsigned f = 65536 / a;
    for (int c = 0; c < 3; ++c) {
        const unsigned v = f * p[c];
        p[c] = v > 65535 ? 255 : static_cast<unsigned char>(v >> 8);
    }
}

// Each branch first drops the current surface and pixels, so a failure afterwards leaves the
// object with no pixels.
t_kivo_err image_fromobject(t_sketch_image *x, t_object *o) {
    if (is_class(o, s_image_class)) {
        auto *other = reinterpret_cast<t_sketch_image *>(o);
        drop_surface(x);
        replace_native(x, nullptr);
        // An empty source image leaves this one empty too, keeping its own stored size, and still
        // returns 0.
        if (!other->native) return 0;
        x->width = other->width;
        x->height = other->height;
        t_sketch_native_image *img = sketch_native_image_new(other->native->width, other->native->height);
        if (!img) return -1;
        // Equal widths give equal strides, so copying the whole block, padding included, matches
        // byte for byte.
        std::memcpy(img->data, other->native->data, static_cast<size_t>(img->rowstride) * img->height);
        x->native = img;
        return 0;
    }
    if (is_class(o, sketch_class())) {
        t_sketch_native_image *src = native_of(o);
        drop_surface(x);
        replace_native(x, nullptr);
        if (!src || !src->data) return 0;
        const bool dbl = sketch_doubled(o);
        x->width = dbl ? src->width / 2 : src->width;
        x->height = dbl ? src->height / 2 : src->height;
        t_sketch_native_image *img = sketch_native_image_new(x->width, x->height);
        if (!img) return -1;
        // With a constant alpha of 1.0, A is 255, so every copied pixel becomes opaque. The zero
        // sizes mean the whole logical source.
        sketch_native_image_copypixels(img, src, COPY_CONST_ALPHA | (dbl ? COPY_SRC_DOUBLED : 0), 0, 0, 0, 1.0,
                                       0, 0, 0, 0, 0);
        x->native = img;
        return 0;
    }
    t_symbol *cls = o ? object_classname(o) : nullptr;
    // Surfaces that are not 4 bytes per pixel leave no pixels yet still return 0. The bytes are
    // unpremultiplied as they are copied.
    if (cls == gensym("mgraphics") || cls == gensym("mgraphics_pattern")) {
        auto *s = static_cast<t_jsurface *>(object_method(o, gensym("get_surface_private")));
        drop_surface(x);
        replace_native(x, nullptr);
        if (!s) return 0;
        const long w = jgraphics_image_surface_get_width(s), h = jgraphics_image_surface_get_height(s);
        long stride = 0, pixel = 0;
        const unsigned char *data = jgraphics_image_surface_lockpixels_readonly(s, 0, 0, w, h, &stride, &pixel);
        if (!data) return 0;
        t_sketch_native_image *img = pixel == 4 ? sketch_native_image_new(w, h) : nullptr;
        if (img) {
            for (long y = 0; y < h; ++y)
                for (long i = 0; i < w; ++i) {
                    unsigned char *d = px(img, i, y);
                    std::memcpy(d, data + y * stride + i * 4, 4);
                    unpremultiply(d);
                }
            x->native = img;
            x->width = w;
            x->height = h;
        }
        jgraphics_image_surface_unlockpixels_readonly(s, data);
        return 0;
    }
    // Any other object resets the pixels to black at the current size and reports -1.
    image_rebuild(x);
    return -1;
}

// Arguments are an optional object or file name, then an optional width and height (height
// defaults to width, minimum 1). An object or file sets the size when it loads. If a file fails to
// load, no buffer is built, so the pixel messages then return -1 or do nothing.
void *image_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_sketch_image *>(object_alloc(s_image_class));
    if (!x) return nullptr;
    x->width = x->height = 32;
    x->native = nullptr;
    x->surface = nullptr;
    t_object *source = nullptr;
    t_symbol *file = nullptr;
    long i = 0;
    if (argc > 0 && atom_gettype(argv) == AT_OBJ) source = static_cast<t_object *>(atom_getobj(argv)), i = 1;
    else if (argc > 0 && atom_gettype(argv) == AT_SYM) file = atom_getsym(argv), i = 1;
    if (argc > i && (atom_gettype(argv + i) == AT_LONG || atom_gettype(argv + i) == AT_FLOAT)) {
        x->width = std::max<t_atom_long>(1, atom_getlong(argv + i));
        x->height = argc > i + 1 ? std::max<t_atom_long>(1, atom_getlong(argv + i + 1)) : x->width;
    }
    if (source) image_fromobject(x, source);
    else if (file) image_fromfile(x, file);
    else image_rebuild(x);
    return x;
}

void image_free(t_sketch_image *x) {
    drop_surface(x);
    replace_native(x, nullptr);
}

// Always answers both values as longs, from the stored size rather than the buffer's.
t_kivo_err image_size_get(t_sketch_image *x, t_object *, long *ac, t_atom **av) {
    char alloc = 0;
    if (atom_alloc_array(2, ac, av, &alloc)) return -1;
    atom_setlong(*av, x->width);
    atom_setlong(*av + 1, x->height);
    *ac = 2;
    return 0;
}

// One value gives a square. The values are stored as given and checked only by image_rebuild.
t_kivo_err image_size_set(t_sketch_image *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return -1;
    x->width = atom_getlong(av);
    x->height = ac > 1 ? atom_getlong(av + 1) : x->width;
    image_rebuild(x);
    return 0;
}

t_kivo_err m_read(t_sketch_image *x, t_symbol *, long argc, t_atom *argv) {
    t_symbol *name = args(argc, argv, 0, nullptr);
    return name ? image_fromfile(x, name) : -1;
}

// The arguments are x, y, r, g, b and a, with alpha defaulting to 1. A coordinate outside the
// buffer is ignored silently.
void m_image_setpixel(t_sketch_image *x, t_symbol *, long argc, t_atom *argv) {
    const float c[4] = {argf(argc, argv, 2, 0), argf(argc, argv, 3, 0), argf(argc, argv, 4, 0),
                        argf(argc, argv, 5, 1)};
    sketch_native_image_setpixelfloat(x->native, argl(argc, argv, 0, 0), argl(argc, argv, 1, 0), c);
}

// n may be at most 4, the size of the local array. The floats are returned as one atomarray object
// in rv.
t_kivo_err back_floats(t_atom *rv, const float *v, long n) {
    t_atom a[4];
    for (long i = 0; i < n; ++i) atom_setfloat(a + i, v[i]);
    if (rv) atom_setobj(rv, atomarray_new(n, a));
    return 0;
}

// A pixel outside the buffer, or a missing buffer, reads as opaque black (0, 0, 0, 1).
t_kivo_err m_getpixel(t_sketch_image *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    float c[4];
    if (sketch_native_image_getpixelfloat(x->native, argl(argc, argv, 0, 0), argl(argc, argv, 1, 0), c)) {
        c[0] = c[1] = c[2] = 0;
        c[3] = 1;
    }
    return back_floats(rv, c, 4);
}

// The arguments are r, g, b and a, defaulting to opaque black.
void m_clear(t_sketch_image *x, t_symbol *, long argc, t_atom *argv) {
    const float c[4] = {argf(argc, argv, 0, 0), argf(argc, argv, 1, 0), argf(argc, argv, 2, 0),
                        argf(argc, argv, 3, 1)};
    sketch_native_image_clearfloat(x->native, c);
}

// The channel name defaults to red and the value to 1, which is byte 255.
t_kivo_err m_clearchannel(t_sketch_image *x, t_symbol *, long argc, t_atom *argv) {
    const long ch = sketch_native_image_channel_sym2int(args(argc, argv, 0, gensym("red")));
    return sketch_native_image_clearchannelfloat(x->native, ch, argf(argc, argv, 1, 1));
}

void m_alphachroma(t_sketch_image *x, t_symbol *, long argc, t_atom *argv) {
    if (!x->native || !x->native->data) return;
    auto unit = [&](long i, double def) {
        double v = argc > i ? atom_getfloat(argv + i) : def;
        if (!(v == v)) v = 0;
        return std::clamp(v, 0.0, 1.0);
    };
    auto absval = [&](long i) {
        double v = argc > i ? std::fabs(atom_getfloat(argv + i)) : 0.0;
        return !(v == v) ? 0.0 : std::min(v, 1e6);
    };
    // The arguments are the key colour r, g, b, then tolerance, fade, low alpha and high alpha.
    // Tolerance and fade are scaled by 256 and capped at 1e6 first, which keeps the products in
    // range.
    const long long R = trunc_ll(unit(0, 0) * 255), G = trunc_ll(unit(1, 0) * 255), B = trunc_ll(unit(2, 0) * 255);
    const long long T = trunc_ll(absval(3) * 256), F = trunc_ll(absval(4) * 256);
    const long long lo = trunc_ll(unit(5, 0) * 255), hi = trunc_ll(unit(6, 1) * 255);
    t_sketch_native_image *img = x->native;
    for (long y = 0; y < img->height; ++y)
        for (long i = 0; i < img->width; ++i) {
            unsigned char *p = px(img, i, y);
            // D is the sum of absolute byte differences from the key, from 0 to 765.
            const long long D = std::llabs(p[2] - R) + std::llabs(p[1] - G) + std::llabs(p[0] - B);
            long long a;
            // Pixels within tolerance get lo, pixels beyond tolerance plus fade get hi, and those
            // between get a linear ramp. With a fade of 0, any D above T already satisfies D >=
            // T+F, so F is never a divisor at 0. Example: T=51, F=102, D=102, lo=0, hi=255 gives
            // ((51*256/102)*255)>>8 = 127.
            if (D <= T) a = lo;
            else if (D >= T + F) a = hi;
            else a = lo + (((((D - T) * 256) / F) * (hi - lo)) >> 8);
            p[3] = clamp_byte(a);
        }
}

// The six numbers from index at are dstx, dsty, srcx, srcy, w and h. w and h serve both as the
// destination size and as the block size. A sketch source gives constant alpha with fsaa undone;
// an image source uses its own alpha; anything else gives -1.
t_kivo_err pixels_from(t_sketch_image *x, t_object *o, bool blend, double alpha, long argc, t_atom *argv, long at) {
    long flags = 0;
    if (is_class(o, sketch_class())) {
        flags = COPY_CONST_ALPHA | (sketch_doubled(o) ? COPY_SRC_DOUBLED : 0);
    } else if (!is_class(o, s_image_class)) {
        return -1;
    }
    if (blend) flags |= COPY_BLEND;
    const long w = argl(argc, argv, at + 4, 0), h = argl(argc, argv, at + 5, 0);
    return sketch_native_image_copypixels(x->native, native_of(o), flags, argl(argc, argv, at, 0),
                                          argl(argc, argv, at + 1, 0), w, alpha, h, argl(argc, argv, at + 2, 0),
                                          argl(argc, argv, at + 3, 0), w, h);
}

t_object *argo(long argc, t_atom *argv, long i) {
    return argc > i && atom_gettype(argv + i) == AT_OBJ ? static_cast<t_object *>(atom_getobj(argv + i)) : nullptr;
}

t_kivo_err m_image_copypixels(t_sketch_image *x, t_symbol *, long argc, t_atom *argv) {
    return pixels_from(x, argo(argc, argv, 0), false, 1.0, argc, argv, 1);
}

// The arguments are object, alpha, then the same six numbers as copypixels.
t_kivo_err m_blendpixels(t_sketch_image *x, t_symbol *, long argc, t_atom *argv) {
    return pixels_from(x, argo(argc, argv, 0), true, argc > 1 ? atom_getfloat(argv + 1) : 1.0, argc, argv, 2);
}

// Only sketch_image sources are accepted. The arguments are object, an alpha when blending, the
// source channel name, the destination channel name and an invert flag. Both names default to red.
t_kivo_err channel_from(t_sketch_image *x, long argc, t_atom *argv, bool blend) {
    t_object *o = argo(argc, argv, 0);
    if (!is_class(o, s_image_class)) return -1;
    long at = 1;
    double alpha = 1.0;
    if (blend) alpha = argc > 1 ? atom_getfloat(argv + 1) : 1.0, at = 2;
    const long src = sketch_native_image_channel_sym2int(args(argc, argv, at, gensym("red")));
    const long dst = sketch_native_image_channel_sym2int(args(argc, argv, at + 1, gensym("red")));
    const long flags = (argl(argc, argv, at + 2, 0) ? COPY_INVERT : 0) | (blend ? COPY_BLEND : 0);
    return sketch_native_image_copychannel(x->native, reinterpret_cast<t_sketch_image *>(o)->native, flags, dst,
                                           src, alpha);
}

t_kivo_err m_copychannel(t_sketch_image *x, t_symbol *, long argc, t_atom *argv) {
    return channel_from(x, argc, argv, false);
}
t_kivo_err m_blendchannel(t_sketch_image *x, t_symbol *, long argc, t_atom *argv) {
    return channel_from(x, argc, argv, true);
}

// Both flags default to 1, so "flip" alone mirrors both ways.
t_kivo_err m_flip(t_sketch_image *x, t_symbol *, long argc, t_atom *argv) {
    return sketch_native_image_flip(x->native, argl(argc, argv, 0, 1), argl(argc, argv, 1, 1));
}

t_kivo_err m_adjustchannel(t_sketch_image *x, t_symbol *, long argc, t_atom *argv) {
    const long ch = sketch_native_image_channel_sym2int(args(argc, argv, 0, gensym("red")));
    return sketch_native_image_adjustchannel(x->native, ch, argc > 1 ? atom_getfloat(argv + 1) : 1.0,
                                             argc > 2 ? atom_getfloat(argv + 2) : 0.0);
}

// The transposed buffer is height by width, and the stored size is swapped to match.
t_kivo_err m_swapxy(t_sketch_image *x, t_symbol *, long, t_atom *) {
    if (!x->native) return -1;
    t_sketch_native_image *img = sketch_native_image_new(x->native->height, x->native->width);
    if (!img) return -1;
    sketch_native_image_swapxy(img, x->native);
    replace_native(x, img);
    std::swap(x->width, x->height);
    return 0;
}

// Each side is at least 4 and height defaults to width. The stored size changes before the
// resample. When there are no current pixels to sample, the new buffer is cleared to opaque black
// instead.
t_kivo_err m_scale(t_sketch_image *x, t_symbol *, long argc, t_atom *argv) {
    const long w = std::max(4L, argl(argc, argv, 0, 0));
    const long h = std::max(4L, argc > 1 ? argl(argc, argv, 1, 0) : w);
    t_sketch_native_image *img = sketch_native_image_new(w, h);
    if (!img) {
        object_error(&x->ob, "sketch_image: could not create image");
        return -1;
    }
    x->width = w;
    x->height = h;
    t_bitwrap_image from{}, to{};
    if (sketch_native_image_to_bitwrap(x->native, &from) == 0 && sketch_native_image_to_bitwrap(img, &to) == 0)
        bitwrap_interp(&from, &to, bitwrap_filter_default(nullptr, nullptr), 0);
    else
        sketch_native_image_clearchar(img, 0, 0, 0, 255);
    replace_native(x, img);
    return 0;
}

// No video library is bound here: every named matrix is unknown.
t_kivo_err m_namedmatrix(t_sketch_image *, t_symbol *, long, t_atom *) {
    return -1;
}

// Lends the buffer pointer; the object keeps ownership.
void *m_getnative(t_sketch_image *x) {
    return x->native;
}

// Given to the surface as its free callback, so the copied pixels go back through sysmem when the
// surface is destroyed.
void free_surface_memory(void *mem) {
    sysmem_freeptr(mem);
}

// The first call builds and caches the surface. Later calls return the cached one whatever
// premultiply asks for, until drop_surface clears it. Premultiplying scales colour by alpha/256;
// for example, c=200 and a=128 give 100.
t_jsurface *surface_of(t_sketch_image *x, bool premultiply) {
    if (x->surface || !x->native || !x->native->data) return x->surface;
    t_sketch_native_image *img = x->native;
    const size_t bytes = static_cast<size_t>(std::abs(img->rowstride)) * img->height;
    auto *mem = reinterpret_cast<unsigned char *>(sysmem_newptr(static_cast<t_ptr_size>(bytes)));
    if (!mem) return nullptr;
    std::memcpy(mem, img->data, bytes);
    if (premultiply)
        for (long y = 0; y < img->height; ++y)
            for (long i = 0; i < img->width; ++i) {
                unsigned char *p = mem + y * img->rowstride + i * 4;
                for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>((p[c] * p[3]) >> 8);
            }
    x->surface = jgraphics_image_surface_create_for_data(mem, JGRAPHICS_FORMAT_ARGB32, img->width, img->height,
                                                         img->rowstride, as_method(free_surface_memory), mem);
    // When the surface cannot be made, the copy is freed here and null is returned.
    if (!x->surface) sysmem_freeptr(mem);
    return x->surface;
}

void *m_get_image_surface(t_sketch_image *x) {
    return surface_of(x, true);
}
void *m_get_image_surface_no_premultiply(t_sketch_image *x) {
    return surface_of(x, false);
}

} // namespace

extern "C" {

t_class *sketch_image_class(void) {
    return s_image_class;
}

void sketch_image_init(void) {
    // A repeat call returns at once. If class_new fails, the pointer stays null and a later call
    // tries again.
    if (s_image_class) return;
    sketch_native_image_channel_sym2int(nullptr); // interns the channel names
    t_class *c = class_new("sketch_image", as_method(image_new), as_method(image_free), sizeof(t_sketch_image),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    class_obexoffset_set(c, offsetof(t_sketch_image, obex));
    // The attribute reads and writes two longs starting at width, and its setter rebuilds the
    // pixels.
    class_addattr(c, attr_offset_array_new("size", _sym(long), 2, 0, as_method(image_size_get), as_method(image_size_set), 0,
                                           offsetof(t_sketch_image, width)));
    struct {
        method m;
        const char *name;
    } gimme[] = {
        {as_method(m_read), "read"},
        {as_method(m_image_setpixel), "setpixel"},
        {as_method(m_clear), "clear"},
        {as_method(m_clearchannel), "clearchannel"},
        {as_method(m_alphachroma), "alphachroma"},
        {as_method(m_image_copypixels), "copypixels"},
        {as_method(m_blendpixels), "blendpixels"},
        {as_method(m_copychannel), "copychannel"},
        {as_method(m_blendchannel), "blendchannel"},
        {as_method(m_flip), "flip"},
        {as_method(m_adjustchannel), "adjustchannel"},
        {as_method(m_swapxy), "swapxy"},
        {as_method(m_scale), "scale"},
        {as_method(m_namedmatrix), "fromnamedmatrix"},
        {as_method(m_namedmatrix), "tonamedmatrix"},
    };
    // Every message in the table takes its arguments as a list; fromnamedmatrix and tonamedmatrix
    // share the handler that returns -1.
    for (auto &g : gimme) class_addmethod(c, g.m, g.name, AT_GIMME, 0);
    // getpixel returns its floats through the extra result atom.
    class_addmethod(c, as_method(m_getpixel), "getpixel", AT_GIMMEBACK, 0);
    // These methods cannot be sent as messages and are reached only through object_method, as
    // native_of does.
    class_addmethod(c, as_method(m_getnative), "getnative", AT_CANT, 0);
    class_addmethod(c, as_method(m_get_image_surface), "get_image_surface", AT_CANT, 0);
    class_addmethod(c, as_method(m_get_image_surface_no_premultiply), "get_image_surface_no_premultiply", AT_CANT,
                    0);
    class_register(_sym(nobox), c);
    // The class pointer is published only after every method and attribute is in place.
    s_image_class = c;
}

} // extern "C"
