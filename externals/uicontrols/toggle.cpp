/*
 * The external "toggle.kvo": a square box that is on (an X drawn in it)
 * or off, and sends 1 or 0.
 *
 * Inlet: "int" and "float" set it (non-zero is on) and send the new
 * state; "bang" flips it and sends; "set" changes it without sending.
 * A click in a locked view flips it and sends. Outlet: 0 or 1.
 */
#include "uicontrols.h"

using namespace kivo_ui;

namespace {

// Per-box state; value is written only through assign.
struct t_toggle {
    t_jbox b;
    void *out; // int outlet, owned by the object system
    t_atom_long value; // 0 or 1
};

t_class *s_class = nullptr;

// Each change of state goes through here: value becomes 1 or 0, the box is redrawn, and the outlet
// fires only when output is true.
void assign(t_toggle *x, bool on, bool output) {
    x->value = on ? 1 : 0;
    jbox_redraw(&x->b);
    if (output) outlet_int(static_cast<t_outlet *>(x->out), x->value);
}

void toggle_int(t_toggle *x, t_atom_long n) { assign(x, n != 0, true); }
// Any non-zero float turns it on, so 0.5 and -3.2 both give 1, and only 0 gives 0.
void toggle_float(t_toggle *x, double f) { assign(x, f != 0, true); }
// A bang flips the state, so 1 becomes 0 and 0 becomes 1, and the new state is sent.
void toggle_bang(t_toggle *x) { assign(x, !x->value, true); }

// The state changes only when set_number yields a number, and nothing is sent.
void toggle_set(t_toggle *x, t_symbol *, long ac, t_atom *av) {
    double v = 0;
    if (set_number(&x->b.b_ob, ac, av, &v)) assign(x, v != 0, false);
}

// A click flips and sends like a bang, and returning 1 claims the click.
long toggle_mousedown(t_toggle *x, t_object *, t_pt, long) {
    assign(x, !x->value, true);
    return 1;
}

void toggle_paint(t_toggle *x, t_object *view) {
    const t_jrgba check = rgba(0.15, 0.15, 0.15);
    t_rect r;
    t_jgraphics *g = paint_background(&x->b.b_ob, view, rgba(1, 1, 1), &r);
    if (!g) return;
    // When off, only the background is painted.
    if (!x->value) return;
    // The X sits in a centred square: a 40 by 24 box gives s = 24, an offset of 8 across, an inset
    // of max(2, 4.8) = 4.8 and lines max(1.5, 2.4) = 2.4 wide.
    const double s = std::min(r.width, r.height), inset = std::max(2.0, s * 0.2);
    const double ox = (r.width - s) / 2, oy = (r.height - s) / 2;
    jgraphics_set_source_jrgba(g, &check);
    jgraphics_set_line_width(g, std::max(1.5, s * 0.1));
    jgraphics_move_to(g, ox + inset, oy + inset);
    jgraphics_line_to(g, ox + s - inset, oy + s - inset);
    jgraphics_move_to(g, ox + s - inset, oy + inset);
    jgraphics_line_to(g, ox + inset, oy + s - inset);
    jgraphics_stroke(g);
}

void toggle_assist(t_toggle *, void *, long io, long, char *s) {
    if (!s) return;
    snprintf_zero(s, 256, io == 1 ? "int: set and send (non-zero is 1); bang: flip; set: set silently"
                                  : "0 or 1");
}

t_kivo_err toggle_getvalueof(t_toggle *x, long *ac, t_atom **av) {
    return long_answer(ac, av, x->value);
}

// The number is read as a float, so 0.2 turns the toggle on, and the new state is sent.
t_kivo_err toggle_setvalueof(t_toggle *x, long ac, t_atom *av) {
    if (!number_arg(ac, av)) return KIVO_ERR_GENERIC;
    assign(x, atom_getfloat(av) != 0, true);
    return KIVO_ERR_NONE;
}

// Stores the current 0 or 1 as the preset.
void toggle_preset(t_toggle *x) { preset_int(&x->b.b_ob, x->value); }

void *toggle_new(t_symbol *, long argc, t_atom *argv) {
    return new_box<t_toggle>(
        s_class, argc, argv, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_GROWY | JBOX_FLAG_CANHILITE,
        [](t_toggle *x) {
            x->value = 0;
            x->out = nullptr;
        },
        [](t_toggle *x) {
            x->b.b_firstin = &x->b.b_ob;
            x->out = intout(x);
        });
}

void toggle_free(t_toggle *x) { free_box(&x->b); }

// "#P toggle left top ...": see legacy_stdargs.
void *toggle_stdargs(t_dictionary *d, t_symbol *, long argc, t_atom *argv) {
    legacy_stdargs(d, argc, argv, LegacyShape{24, 24, true, -1, false});
    return nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *) {
    // A repeated load returns early; s_class is assigned only after the class is fully registered.
    if (s_class) return;
    t_class *c = box_class_new("toggle", as_method(toggle_new), as_method(toggle_free), sizeof(t_toggle), 0);
    if (!c) return;
    class_addmethod(c, as_method(toggle_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(toggle_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(toggle_bang), "bang", 0);
    class_addmethod(c, as_method(toggle_set), "set", AT_GIMME, 0);
    class_addmethod(c, as_method(toggle_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(toggle_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(toggle_getvalueof), "getvalueof", AT_CANT, 0);
    class_addmethod(c, as_method(toggle_setvalueof), "setvalueof", AT_CANT, 0);
    class_addmethod(c, as_method(toggle_preset), "preset", 0);
    class_addmethod(c, as_method(toggle_assist), "assist", AT_CANT, 0);
    box_class_register(c, "0. 0. 24. 24.", as_method(toggle_stdargs));
    s_class = c;
}
