/*
 * The external "live.button.kvo": a round button in "bgcolor" that a click
 * lights in "activebgcolor"; the click is told to attached objects as
 * "modified" and sent out as a bang. "hint" is stored for the pointer's
 * tooltip. No parameter mode: this is the least the help overlay's "i"
 * button needs.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cstddef>

#include "../box_external.h"
#include "kivo/kivo.h"

namespace {

using kivo::ext::as_method;

struct t_livebutton {
    t_jbox b;
    t_jrgba bgcolor;
    t_jrgba activebgcolor;
    t_symbol *hint;
    void *out;
    // Nonzero only between a mouse-down and the next mouse-up. Paint picks activebgcolor while it
    // is set and bgcolor otherwise.
    char lit;
};

t_class *s_class = nullptr;

// Lights the button and asks for a repaint. The bang and the "modified" notice wait for the
// mouse-up, so holding the button down sends nothing yet.
long livebutton_mousedown(t_livebutton *x, t_object *, t_pt, long) {
    x->lit = 1;
    jbox_redraw(&x->b);
    return 1;
}

// Clears lit before anything is sent, so the repaint already shows bgcolor when listeners run.
void livebutton_mouseup(t_livebutton *x, t_object *, t_pt, long) {
    x->lit = 0;
    jbox_redraw(&x->b);
    // Listeners may free the patcher holding this box: the outlet first.
    outlet_bang(static_cast<t_outlet *>(x->out));
    object_notify(x, gensym("modified"), nullptr);
}

// A "bang" message only sends a bang. It neither lights the button nor notifies attached objects.
void livebutton_bang(t_livebutton *x) { outlet_bang(static_cast<t_outlet *>(x->out)); }

void livebutton_paint(t_livebutton *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r;
    if (!g || jbox_get_rect_for_view(&x->b.b_ob, view, &r)) return;
    // The circle's diameter is the box's smaller side less one, centred on the box. A 15 by 15 box
    // gives d = 14, drawn at (0.5, 0.5).
    const double d = std::min(r.width, r.height) - 1;
    // A box one pixel or less on its smaller side draws nothing.
    if (d <= 0) return;
    jgraphics_ellipse(g, (r.width - d) / 2, (r.height - d) / 2, d, d);
    jgraphics_set_source_jrgba(g, x->lit ? &x->activebgcolor : &x->bgcolor);
    jgraphics_fill(g);
}

void *livebutton_new(t_symbol *, long argc, t_atom *argv) {
    return kivo::ext::new_box<t_livebutton>(
        s_class, argc, argv, JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH,
        [](t_livebutton *x) {
            // Defaults are a dark grey-blue at rest and a lighter one when lit, plus an empty
            // hint. out stays null until the second step makes the outlet.
            x->bgcolor = {0.35, 0.37, 0.42, 1};
            x->activebgcolor = {0.62, 0.66, 0.74, 1};
            x->hint = gensym("");
            x->out = nullptr;
        },
        [](t_livebutton *x) {
            x->b.b_firstin = &x->b.b_ob;
            x->out = outlet_new(x, nullptr);
        });
}

void livebutton_free(t_livebutton *x) { kivo::ext::free_box(&x->b); }

// Returns no dictionary, so nothing is taken from box arguments.
void *livebutton_stdargs(t_dictionary *, t_symbol *, long, t_atom *) { return nullptr; }

// Registers a colour as four float64 values at the given offset, set through
// jgraphics_attr_setrgba and styled as rgba. It gets paint and save flags of 1, which is why
// bgcolor and activebgcolor share it.
void colour_attr(t_class *c, const char *name, size_t offset) {
    class_addattr(c, attr_offset_array_new(name, gensym("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba),
                                           0, static_cast<long>(offset)));
    class_attr_addattr_parse(c, name, "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, name, "paint", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, name, "save", gensym("long"), 0, "1");
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *) {
    // Loading the external again leaves the class already registered as it is.
    if (s_class) return;
    t_class *c = kivo::ext::box_class_new("live.button", as_method(livebutton_new), as_method(livebutton_free),
                                          sizeof(t_livebutton), 0);
    if (!c) return;
    class_addmethod(c, as_method(livebutton_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(livebutton_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(livebutton_mouseup), "mouseup", AT_CANT, 0);
    class_addmethod(c, as_method(livebutton_bang), "bang", 0);
    colour_attr(c, "bgcolor", offsetof(t_livebutton, bgcolor));
    colour_attr(c, "activebgcolor", offsetof(t_livebutton, activebgcolor));
    class_addattr(c, attr_offset_new("hint", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_livebutton, hint)));
    class_attr_addattr_parse(c, "hint", "save", gensym("long"), 0, "1");
    // The default box is 15 by 15, so the circle's diameter starts at 14.
    kivo::ext::box_class_register(c, "0. 0. 15. 15.", as_method(livebutton_stdargs));
    s_class = c;
}
