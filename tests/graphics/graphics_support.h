// Helpers of the drawing tests: image surfaces that free themselves, and
// pixels read back as 8-bit channels.
#ifndef KIVO_TESTS_GRAPHICS_SUPPORT_H
#define KIVO_TESTS_GRAPHICS_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kivo/kivo.h"

namespace kivo::test::graphics {

// Deleters that hand each pointer to its own destroy call, so a Surface, Context or Path frees
// itself when it leaves scope.
struct SurfaceFree {
    void operator()(t_jsurface *s) const { jgraphics_surface_destroy(s); }
};
struct ContextFree {
    void operator()(t_jgraphics *g) const { jgraphics_destroy(g); }
};
struct PathFree {
    void operator()(t_jpath *p) const { jgraphics_path_destroy(p); }
};
using Surface = std::unique_ptr<t_jsurface, SurfaceFree>;
using Context = std::unique_ptr<t_jgraphics, ContextFree>;
using Path = std::unique_ptr<t_jpath, PathFree>;

// Width and height are in pixels; the returned Surface owns the image.
inline Surface argb(long w, long h) {
    return Surface(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h));
}

// A pixel as 0..255 channels (r, g, b, a).
struct Px {
    int r, g, b, a;
    bool operator==(const Px &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
inline std::ostream &operator<<(std::ostream &os, const Px &p) {
    return os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}
inline Px pixel(t_jsurface *s, long x, long y) {
    t_jrgba c = {};
    jgraphics_image_surface_get_pixel(s, x, y, &c);
    return {static_cast<int>(std::lround(c.red * 255)), static_cast<int>(std::lround(c.green * 255)),
            static_cast<int>(std::lround(c.blue * 255)), static_cast<int>(std::lround(c.alpha * 255))};
}

inline std::vector<t_jgraphics_path_elem> elems(t_jpath *p) {
    t_jgraphics_path_elem *block = nullptr;
    long n = jgraphics_path_getpathelems(p, &block);
    // The block holds n elements, which are copied out before the block is freed, so the returned
    // vector owns its data.
    std::vector<t_jgraphics_path_elem> out(block, block + n);
    sysmem_freeptr(block);
    return out;
}

inline std::vector<t_jgraphics_path_elem> current_elems(t_jgraphics *g) {
    // A copy of the context's current path, freed when p goes out of scope.
    Path p(jgraphics_copy_path(g));
    return elems(p.get());
}

// The bounds of a path's element points (curve controls included).
struct Bounds {
    // The edges start inverted so the first point sets every one of them; an empty element list
    // leaves x1 greater than x2.
    double x1 = 1e300, y1 = 1e300, x2 = -1e300, y2 = -1e300;
};
inline Bounds bounds(const std::vector<t_jgraphics_path_elem> &es) {
    Bounds b;
    auto add = [&](float x, float y) {
        b.x1 = std::min<double>(b.x1, x);
        b.y1 = std::min<double>(b.y1, y);
        b.x2 = std::max<double>(b.x2, x);
        b.y2 = std::max<double>(b.y2, y);
    };
    for (const auto &e : es) {
        // A close element carries no point.
        if (e.type == JGRAPHICS_PATH_CLOSEPATH) continue;
        add(e.x1, e.y1);
        // QUADRATICTO and the types above it add a second point, and only CUBICTO adds a third, so
        // curve controls widen the bounds.
        if (e.type >= JGRAPHICS_PATH_QUADRATICTO) add(e.x2, e.y2);
        if (e.type == JGRAPHICS_PATH_CUBICTO) add(e.x3, e.y3);
    }
    return b;
}

} // namespace kivo::test::graphics

#endif
