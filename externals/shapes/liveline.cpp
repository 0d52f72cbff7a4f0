/*
 * The external "live.line.kvo": a line across the middle of its box in
 * "linecolor", "border" pixels thick; horizontal unless the box is taller
 * than wide.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cstddef>

#include "../box_external.h"
#include "kivo/kivo.h"

namespace {

using kivo::ext::as_method;

struct t_liveline {
    t_jbox b;
    t_jrgba linecolor;
    double border;
};

t_class *s_class = nullptr;

void liveline_paint(t_liveline *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r;
    if (!g || jbox_get_rect_for_view(&x->b.b_ob, view, &r)) return;
    // A negative border is clamped to 0, and a zero border draws nothing at all.
    const double t = std::max(0.0, x->border);
    if (t <= 0) return;
    jgraphics_set_source_jrgba(g, &x->linecolor);
    // The line is vertical only when the box is strictly taller than wide, so a square box gets a
    // horizontal line. A 10 by 100 box with border 1 fills x = 4.5 to 5.5 over the full height.
    if (r.height > r.width) jgraphics_rectangle(g, (r.width - t) / 2, 0, t, r.height);
    else jgraphics_rectangle(g, 0, (r.height - t) / 2, r.width, t);
    jgraphics_fill(g);
}

void *liveline_new(t_symbol *, long argc, t_atom *argv) {
    return kivo::ext::new_box<t_liveline>(
        s_class, argc, argv, JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH,
        [](t_liveline *x) {
            x->linecolor = {0.5, 0.5, 0.5, 1};
            x->border = 1;
        },
        [](t_liveline *x) { x->b.b_firstin = nullptr; });
}

void liveline_free(t_liveline *x) { kivo::ext::free_box(&x->b); }

void *liveline_stdargs(t_dictionary *, t_symbol *, long, t_atom *) { return nullptr; }

} // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *) {
    if (s_class) return;
    t_class *c = kivo::ext::box_class_new("live.line", as_method(liveline_new), as_method(liveline_free),
                                          sizeof(t_liveline), 0);
    if (!c) return;
    class_addmethod(c, as_method(liveline_paint), "paint", AT_CANT, 0);
    // A four-float64 rgba colour set through jgraphics_attr_setrgba, flagged for paint and save
    // like the border.
    class_addattr(c, attr_offset_array_new("linecolor", gensym("float64"), 4, 0, nullptr,
                                           as_method(jgraphics_attr_setrgba), 0, offsetof(t_liveline, linecolor)));
    class_attr_addattr_parse(c, "linecolor", "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "linecolor", "paint", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "linecolor", "save", gensym("long"), 0, "1");
    // The border is a plain float64 at its offset with no setter of its own, so any value is
    // stored and only paint clamps it.
    class_addattr(c, attr_offset_new("border", gensym("float64"), 0, nullptr, nullptr, offsetof(t_liveline, border)));
    class_attr_addattr_parse(c, "border", "paint", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "border", "save", gensym("long"), 0, "1");
    // The default 100 by 10 box is wider than tall, so a new line is horizontal, filling y = 4.5
    // to 5.5 with the default border.
    kivo::ext::box_class_register(c, "0. 0. 100. 10.", as_method(liveline_stdargs));
    s_class = c;
}
