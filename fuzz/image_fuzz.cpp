// libFuzzer target for the image loaders: the input as image file data
// (PNG, JPEG, GIF) and as base64 image text. The input sits in a block of
// exactly its size, so AddressSanitizer sees any read past the end. A
// decoded surface stays within the surface bound, draws into a small
// context, and survives a PNG round trip with its size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/startup.h"
#include "kivo/kivo.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void exercise(t_jsurface *s) {
    if (!s) return;
    const long w = jgraphics_image_surface_get_width(s), h = jgraphics_image_surface_get_height(s);
    check(w >= 1 && h >= 1 && w <= KIVO_JSURFACE_MAX_SIDE && h <= KIVO_JSURFACE_MAX_SIDE);
    t_jsurface *dst = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 16, 16);
    t_jgraphics *g = jgraphics_create(dst);
    jgraphics_image_surface_draw(g, s, {0, 0, static_cast<double>(w), static_cast<double>(h)}, {0, 0, 16, 16});
    jgraphics_set_source_surface(g, s, 1, 1);
    jgraphics_paint(g);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(dst);
    if (w * h <= 4096) {
        void *data = nullptr;
        long size = 0;
        jgraphics_write_image_surface_to_filedata(s, JGRAPHICS_FILEFORMAT_PNG, &data, &size);
        check(data && size > 0);
        t_jsurface *back = jgraphics_image_surface_create_from_filedata(data, static_cast<unsigned long>(size));
        check(back && jgraphics_image_surface_get_width(back) == w && jgraphics_image_surface_get_height(back) == h);
        jgraphics_surface_destroy(back);
        sysmem_freeptr(data);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return static_cast<int>(kivo_startup());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> exact(data, data + size);
    t_jsurface *s = jgraphics_image_surface_create_from_filedata(exact.data(), static_cast<unsigned long>(size));
    exercise(s);
    jgraphics_surface_destroy(s);
    // As base64 text: an image, or the Missing Image picture, or null when
    // there is no text at all.
    t_jsurface *b = jgraphics_image_surface_create_from_base64(exact.data(), static_cast<long>(size));
    check((b != nullptr) == (size > 0));
    exercise(b);
    jgraphics_surface_destroy(b);
    return 0;
}
