/*
 * The external "panel.kvo": a rectangle filled with "bgcolor", its corners
 * rounded by "rounded" pixels (0: square). A panel lies in the background
 * layer, behind every other box, those made before it included, so that
 * it can be put under boxes after they are placed.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cstddef>

#include "../box_external.h"
#include "kivo/kivo.h"

namespace {

using kivo::ext::as_method;

struct t_panel {
    t_jbox b;
    t_jrgba bgcolor;
    double rounded;
};

t_class *s_class = nullptr;

void panel_paint(t_panel *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r;
    if (!g || jbox_get_rect_for_view(&x->b.b_ob, view, &r)) return;
    jgraphics_set_source_jrgba(g, &x->bgcolor);
    const double radius = std::clamp(x->rounded, 0.0, std::min(r.width, r.height) / 2);
    if (radius > 0) jgraphics_rectangle_rounded(g, 0, 0, r.width, r.height, radius, radius);
    else jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
}

void *panel_new(t_symbol *, long argc, t_atom *argv) {
    return kivo::ext::new_box<t_panel>(
        s_class, argc, argv, JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH,
        [](t_panel *x) {
            x->bgcolor = {0.89, 0.89, 0.89, 1};
            x->rounded = 8;
        },
        [](t_panel *x) {
            x->b.b_firstin = nullptr;
            // Linked as a background box, it goes behind the others.
            object_attr_setchar(&x->b.b_ob, gensym("background"), 1);
        });
}

void panel_free(t_panel *x) { kivo::ext::free_box(&x->b); }

void *panel_stdargs(t_dictionary *, t_symbol *, long, t_atom *) { return nullptr; }

} // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *) {
    if (s_class) return;
    t_class *c = kivo::ext::box_class_new("panel", as_method(panel_new), as_method(panel_free), sizeof(t_panel), 0);
    if (!c) return;
    class_addmethod(c, as_method(panel_paint), "paint", AT_CANT, 0);
    class_addattr(c, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr,
                                           as_method(jgraphics_attr_setrgba), 0, offsetof(t_panel, bgcolor)));
    class_attr_addattr_parse(c, "bgcolor", "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "bgcolor", "paint", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "bgcolor", "save", gensym("long"), 0, "1");
    class_addattr(c, attr_offset_new("rounded", gensym("float64"), 0, nullptr, nullptr, offsetof(t_panel, rounded)));
    class_attr_addattr_parse(c, "rounded", "paint", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "rounded", "save", gensym("long"), 0, "1");
    kivo::ext::box_class_register(c, "0. 0. 128. 128.", as_method(panel_stdargs));
    s_class = c;
}
