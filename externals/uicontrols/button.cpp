/*
 * The external "button.kvo": a round button that sends a bang and flashes
 * when clicked in a locked view or when anything reaches its inlet.
 *
 * The flash lasts "blinktime" milliseconds (default 150), timed by a
 * clock whose callback runs on the main thread, where drawing happens.
 */
#include "uicontrols.h"

using namespace kivo_ui;

namespace {

// Per-box state; the saved "blinktime" attribute writes its field directly by offset, so no setter
// checks it.
struct t_button {
    t_jbox b;
    void *out;      // bang outlet, owned by the object system
    t_clock *clock; // ends the flash; owned
    // Non-zero while a flash is on: flash sets it, button_tick clears it, and button_paint fills
    // the circle only while it is set.
    char lit;
    t_atom_long blinktime;
};

t_class *s_class = nullptr;

// Sets the flash on, asks for a redraw and schedules button_tick; a value of zero or below becomes
// 1 ms, so blinktime 150 gives a 150 ms flash and blinktime 0 gives 1 ms.
void flash(t_button *x) {
    x->lit = 1;
    jbox_redraw(&x->b);
    if (x->clock) clock_fdelay(x->clock, static_cast<double>(x->blinktime > 0 ? x->blinktime : 1));
}

void button_tick(t_button *x) {
    x->lit = 0;
    jbox_redraw(&x->b);
}

// The flash is started before the bang goes out, so anything the bang sets off runs with lit
// already set.
void button_bang(t_button *x) {
    flash(x);
    outlet_bang(static_cast<t_outlet *>(x->out));
}
// Every number, list or other message flashes and bangs the same way, and its arguments are
// ignored.
void button_int(t_button *x, t_atom_long) { button_bang(x); }
void button_float(t_button *x, double) { button_bang(x); }
void button_anything(t_button *x, t_symbol *, long, t_atom *) { button_bang(x); }

// Returning 1 tells the view the click was handled.
long button_mousedown(t_button *x, t_object *, t_pt, long) {
    button_bang(x);
    return 1;
}

void button_paint(t_button *x, t_object *view) {
    const t_jrgba ring = rgba(0.3, 0.3, 0.3), lit = rgba(0.95, 0.55, 0.1);
    t_rect r;
    t_jgraphics *g = paint_background(&x->b.b_ob, view, rgba(1, 1, 1), &r);
    if (!g) return;
    // For a 24 by 24 box, s is 24 and inset is max(2, 3.6) = 3.6, giving a circle 16.8 across at
    // (3.6, 3.6) with a ring 1.44 wide.
    const double s = std::min(r.width, r.height), inset = std::max(2.0, s * 0.15);
    const double d = s - 2 * inset;
    // A box 4 units or smaller leaves no room for the circle, so only the background is drawn.
    if (d <= 0) return;
    const double cx = (r.width - d) / 2, cy = (r.height - d) / 2;
    jgraphics_ellipse(g, cx, cy, d, d);
    if (x->lit) {
        jgraphics_set_source_jrgba(g, &lit);
        // The preserve variant keeps the ellipse path so the ring below is stroked around the same
        // circle.
        jgraphics_fill_preserve(g);
    }
    jgraphics_set_source_jrgba(g, &ring);
    jgraphics_set_line_width(g, std::max(1.0, s * 0.06));
    jgraphics_stroke(g);
}

// An io of 1 asks about the inlet; any other value gets the outlet text.
void button_assist(t_button *, void *, long io, long, char *s) {
    if (!s) return;
    snprintf_zero(s, 256, io == 1 ? "anything: flash and send a bang" : "bang");
}

void *button_new(t_symbol *, long argc, t_atom *argv) {
    return new_box<t_button>(
        s_class, argc, argv, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_GROWY | JBOX_FLAG_CANHILITE,
        [](t_button *x) {
            x->out = nullptr;
            x->lit = 0;
            x->blinktime = 150;
            x->clock = nullptr;
        },
        [](t_button *x) {
            x->b.b_firstin = &x->b.b_ob;
            x->out = bangout(x);
            // The clock calls button_tick; running it on the main thread keeps the redraw where
            // drawing happens.
            x->clock = clock_new(x, as_method(button_tick));
            if (x->clock) clock_set_mainthread(x->clock, 1);
        });
}

void button_free(t_button *x) {
    // The pending tick is cancelled before the clock is freed, so no tick can arrive for a freed
    // box.
    if (x->clock) {
        clock_unset(x->clock);
        object_free(x->clock);
        x->clock = nullptr;
    }
    free_box(&x->b);
}

// "#P button left top ...": see legacy_stdargs.
void *button_stdargs(t_dictionary *d, t_symbol *, long argc, t_atom *argv) {
    legacy_stdargs(d, argc, argv, LegacyShape{24, 24, true, -1, false});
    return nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *) {
    // A second load returns at once, so the class is built only once.
    if (s_class) return;
    t_class *c = box_class_new("button", as_method(button_new), as_method(button_free), sizeof(t_button), 0);
    if (!c) return;
    class_addmethod(c, as_method(button_bang), "bang", 0);
    class_addmethod(c, as_method(button_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(button_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(button_anything), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(button_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(button_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(button_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(button_assist), "assist", AT_CANT, 0);
    // The default of 150 is attached only if the attribute was added.
    if (add_saved_attr(c, attr_offset_new("blinktime", gensym("long"), 0, nullptr, nullptr, offsetof(t_button, blinktime)),
                       "blinktime", "\"Blink Time (ms)\"", nullptr))
        class_attr_addattr_parse(c, "blinktime", "default", gensym("long"), 0, "150");
    box_class_register(c, "0. 0. 24. 24.", as_method(button_stdargs));
    // s_class is set last, so a build that fails earlier leaves it null and a later call tries
    // again.
    s_class = c;
}
