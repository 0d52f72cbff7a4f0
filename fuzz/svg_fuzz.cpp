// libFuzzer target for SVG text: the input as a zero-terminated SVG
// document. Hostile documents (entities, deep nesting, self-referring
// "use" links) must be refused without exhausting the stack; whatever
// loads has a finite size, draws into a small context and survives a
// colour remapping.
#include <cmath>
#include <cstdint>
#include <string>

#include "app/startup.h"
#include "kivo/kivo.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return static_cast<int>(kivo_startup());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    t_jsvg *svg = jsvg_create_from_xmlstring(text.c_str());
    if (!svg) return 0;
    double w = 0, h = 0;
    jsvg_get_size(svg, &w, &h);
    check(std::isfinite(w) && std::isfinite(h));
    t_jsurface *surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 24, 24);
    t_jgraphics *g = jgraphics_create(surface);
    t_rect r = {0, 0, 24, 24};
    jgraphics_draw_jsvg(g, svg, &r, 0, 0.75);
    jsvg_render(svg, g);

    t_jsvg_remap *remap = jsvg_remap_create(svg);
    t_jrgba from = {0, 0, 0, 1}, to = {1, 0, 0, 1};
    jsvg_remap_addcolor(remap, &from, &to);
    t_jsvg *copy = nullptr;
    jsvg_remap_perform(remap, &copy);
    jgraphics_draw_jsvg(g, copy, &r, 0, 1);
    jsvg_destroy(copy);
    jsvg_remap_destroy(remap);

    jgraphics_destroy(g);
    jgraphics_surface_destroy(surface);
    jsvg_destroy(svg);
    return 0;
}
