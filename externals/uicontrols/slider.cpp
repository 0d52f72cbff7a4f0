/*
 * The external "slider.kvo": a slider with a knob, vertical, or
 * horizontal when the box is wider than tall. Its value is a whole number
 * from "min" over "size" steps (by default 0 ... 127).
 *
 * Inlet: "int" and "float" set the value (clamped to the range) and send
 * it; "bang" sends it; "set" changes it without sending. In a locked view
 * a click or a drag puts the knob under the pointer and sends each new
 * value. Outlet: the value (int).
 *
 * Clients attached to the box hear "slider_mousedown" and "slider_mouseup"
 * around a gesture and "modified" after each value the user's gesture
 * makes, never for a value set by message or "setvalueof", so that a
 * client that shows a value on the slider does not hear it back.
 * "thickness" and "knobshape" are kept for boxes that name them and change
 * nothing here.
 */
#include "uicontrols.h"

using namespace kivo_ui;

namespace {

struct t_slider {
    t_jbox b;
    void *out; // int outlet, owned by the object system
    t_atom_long value;
    t_atom_long size;
    t_atom_long min;
    t_jrgba bgcolor;
    double thickness;
    t_atom_long knobshape;
};

t_class *s_class = nullptr;

constexpr double kKnob = 6;                  // the knob's thickness, box units
constexpr double kEnd = kKnob / 2 + 2;       // where the track starts and ends

void assign(t_slider *x, double v, bool output) {
    if (std::isnan(v)) return;
    x->value = slider_clamp(to_long(v), x->min, x->size);
    jbox_redraw(&x->b);
    if (output) outlet_int(static_cast<t_outlet *>(x->out), x->value);
}

void slider_int(t_slider *x, t_atom_long n) { assign(x, static_cast<double>(n), true); }
void slider_float(t_slider *x, double f) { assign(x, f, true); }
void slider_bang(t_slider *x) { outlet_int(static_cast<t_outlet *>(x->out), x->value); }

void slider_set(t_slider *x, t_symbol *, long ac, t_atom *av) {
    double v = 0;
    if (set_number(&x->b.b_ob, ac, av, &v)) assign(x, v, false);
}

bool horizontal(const t_rect &r) { return r.width > r.height; }

void track_to(t_slider *x, t_object *view, t_pt pt) {
    const t_rect r = view_rect(&x->b.b_ob, view);
    const bool h = horizontal(r);
    const double length = (h ? r.width : r.height) - 2 * kEnd;
    const double pos = h ? pt.x - kEnd : (r.height - kEnd) - pt.y;
    const t_atom_long v = slider_value_at(pos, length, x->min, x->size);
    if (v == x->value) return;
    assign(x, static_cast<double>(v), true);
    object_notify(x, gensym("modified"), nullptr);
}

long slider_mousedown(t_slider *x, t_object *view, t_pt pt, long) {
    object_notify(x, gensym("slider_mousedown"), nullptr);
    track_to(x, view, pt);
    return 1;
}
long slider_mousedrag(t_slider *x, t_object *view, t_pt pt, long) {
    track_to(x, view, pt);
    return 1;
}
long slider_mouseup(t_slider *x, t_object *, t_pt, long) {
    object_notify(x, gensym("slider_mouseup"), nullptr);
    return 1;
}

void slider_paint(t_slider *x, t_object *view) {
    const t_jrgba line = rgba(0.6, 0.6, 0.6), knob = rgba(0.2, 0.2, 0.2);
    t_rect r;
    t_jgraphics *g = paint_background(&x->b.b_ob, view, x->bgcolor, &r);
    if (!g) return;
    const bool h = horizontal(r);
    const double f = slider_fraction(x->value, x->min, x->size);
    jgraphics_set_source_jrgba(g, &line);
    jgraphics_set_line_width(g, 1);
    if (h) {
        jgraphics_move_to(g, kEnd, r.height / 2);
        jgraphics_line_to(g, r.width - kEnd, r.height / 2);
    } else {
        jgraphics_move_to(g, r.width / 2, kEnd);
        jgraphics_line_to(g, r.width / 2, r.height - kEnd);
    }
    jgraphics_stroke(g);
    jgraphics_set_source_jrgba(g, &knob);
    if (h) {
        const double c = kEnd + f * (r.width - 2 * kEnd);
        jgraphics_rectangle(g, c - kKnob / 2, 2, kKnob, std::max(1.0, r.height - 4));
    } else {
        const double c = (r.height - kEnd) - f * (r.height - 2 * kEnd);
        jgraphics_rectangle(g, 2, c - kKnob / 2, std::max(1.0, r.width - 4), kKnob);
    }
    jgraphics_fill(g);
}

// "size" and "min" keep the value inside the new range, without sending.
// Both are bounded so that min + size stays far inside the integers.
constexpr t_atom_long kMaxSize = t_atom_long(1) << 32, kMaxMin = t_atom_long(1) << 40;
t_kivo_err size_set(t_slider *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    const t_atom_long n = atom_getlong(av);
    x->size = n < 1 ? 1 : n > kMaxSize ? kMaxSize : n;
    assign(x, static_cast<double>(x->value), false);
    return KIVO_ERR_NONE;
}
t_kivo_err min_set(t_slider *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    const t_atom_long n = atom_getlong(av);
    x->min = n < -kMaxMin ? -kMaxMin : n > kMaxMin ? kMaxMin : n;
    assign(x, static_cast<double>(x->value), false);
    return KIVO_ERR_NONE;
}

void slider_assist(t_slider *, void *, long io, long, char *s) {
    if (!s) return;
    snprintf_zero(s, 256, io == 1 ? "int: set and send; set: set silently; bang: send" : "the value (int)");
}

t_kivo_err slider_getvalueof(t_slider *x, long *ac, t_atom **av) {
    return long_answer(ac, av, x->value);
}

t_kivo_err slider_setvalueof(t_slider *x, long ac, t_atom *av) {
    if (!number_arg(ac, av)) return KIVO_ERR_GENERIC;
    assign(x, atom_getfloat(av), true);
    return KIVO_ERR_NONE;
}

void slider_preset(t_slider *x) { preset_int(&x->b.b_ob, x->value); }

void *slider_new(t_symbol *, long argc, t_atom *argv) {
    return new_box<t_slider>(
        s_class, argc, argv, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_GROWBOTH | JBOX_FLAG_CANHILITE,
        [](t_slider *x) {
            x->value = 0;
            x->size = 128;
            x->min = 0;
            x->out = nullptr;
            x->bgcolor = rgba(0.92, 0.92, 0.92);
            x->thickness = 0;
            x->knobshape = 0;
        },
        [](t_slider *x) {
            x->b.b_firstin = &x->b.b_ob;
            x->out = intout(x);
        });
}

void slider_free(t_slider *x) { free_box(&x->b); }

void add_long(t_class *c, const char *name, size_t offset, method set, const char *label, const char *def) {
    t_object *a = attr_offset_new(name, gensym("long"), 0, nullptr, set, static_cast<long>(offset));
    if (!add_saved_attr(c, a, name, label, "Value")) return;
    class_attr_addattr_parse(c, name, "paint", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, name, "default", gensym("long"), 0, def);
}

// "#P slider left top ...": see legacy_stdargs.
void *slider_stdargs(t_dictionary *d, t_symbol *, long argc, t_atom *argv) {
    legacy_stdargs(d, argc, argv, LegacyShape{20, 140, false, 3, false});
    return nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *) {
    if (s_class) return;
    t_class *c = box_class_new("slider", as_method(slider_new), as_method(slider_free), sizeof(t_slider), 0);
    if (!c) return;
    class_addmethod(c, as_method(slider_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(slider_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(slider_bang), "bang", 0);
    class_addmethod(c, as_method(slider_set), "set", AT_GIMME, 0);
    class_addmethod(c, as_method(slider_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(slider_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(slider_mousedrag), "mousedrag", AT_CANT, 0);
    class_addmethod(c, as_method(slider_mouseup), "mouseup", AT_CANT, 0);
    class_addmethod(c, as_method(slider_getvalueof), "getvalueof", AT_CANT, 0);
    class_addmethod(c, as_method(slider_setvalueof), "setvalueof", AT_CANT, 0);
    class_addmethod(c, as_method(slider_preset), "preset", 0);
    class_addmethod(c, as_method(slider_assist), "assist", AT_CANT, 0);
    add_long(c, "size", offsetof(t_slider, size), as_method(size_set), "\"Range\"", "128");
    add_long(c, "min", offsetof(t_slider, min), as_method(min_set), "\"Output Minimum\"", "0");
    class_addattr(c, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr,
                                           as_method(jgraphics_attr_setrgba), 0, offsetof(t_slider, bgcolor)));
    class_attr_addattr_parse(c, "bgcolor", "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "bgcolor", "paint", gensym("long"), 0, "1");
    class_addattr(c, attr_offset_new("thickness", gensym("float64"), 0, nullptr, nullptr, offsetof(t_slider, thickness)));
    class_addattr(c, attr_offset_new("knobshape", gensym("long"), 0, nullptr, nullptr, offsetof(t_slider, knobshape)));
    box_class_register(c, "0. 0. 20. 140.", as_method(slider_stdargs));
    s_class = c;
}
