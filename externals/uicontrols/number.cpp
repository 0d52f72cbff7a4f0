/*
 * The externals "number.kvo" and "flonum.kvo" (this file built twice, with
 * KIVO_UI_FLONUM for the second): a box that shows a number and passes it
 * on.
 *
 * Inlet: "int" and "float" set the value (clamped to the optional
 * "minimum" and "maximum") and send it; "bang" sends it; "set" changes it
 * without sending. Outlet: the value, an int ("number") or a float
 * ("flonum").
 *
 * In a locked view: dragging up or down changes the value one step per
 * screen pixel ("flonum": one on the whole part, the fraction kept);
 * after a click, typed digits (and for "flonum" one point) build an
 * entry shown in the box, Return sets and sends it, Escape drops it,
 * Backspace takes back one character; leaving the box with an entry
 * sets it too. Up and Down arrows step by one. Each change is sent.
 *
 * States of the entry: none --digit after a click--> typing --Return or
 * focus lost--> none (value set, sent) / --Escape--> none.
 */
#include <string>

#include "uicontrols.h"

using namespace kivo_ui;

namespace {

#ifdef KIVO_UI_FLONUM
constexpr bool kFloat = true;
constexpr const char *kClassName = "flonum";
#else
constexpr bool kFloat = false;
constexpr const char *kClassName = "number";
#endif

struct t_numbox {
    t_jbox b;
    void *out; // outlet, owned by the object system
    double value;
    Bounds bounds;
    // The press that may become a drag: where it began and the value then.
    double drag_y;
    double drag_start;
    // The typed entry while the box has the keys; empty when none.
    std::string *entry;
    char focused;
};

t_class *s_class = nullptr;

void redraw(t_numbox *x) { jbox_redraw(&x->b); }

// What a value becomes in this box: clamped, and whole for "number".
double normalise(t_numbox *x, double v) {
    v = clamp(v, x->bounds);
    if (!kFloat) v = static_cast<double>(to_long(v));
    return v;
}

void send(t_numbox *x) {
    if (kFloat)
        outlet_float(static_cast<t_outlet *>(x->out), x->value);
    else
        outlet_int(static_cast<t_outlet *>(x->out), to_long(x->value));
}

// The one place a value from outside or from the user arrives.
void assign(t_numbox *x, double v, bool output) {
    if (std::isnan(v)) return;
    x->value = normalise(x, v);
    redraw(x);
    if (output) send(x);
}

void numbox_int(t_numbox *x, t_atom_long n) { assign(x, static_cast<double>(n), true); }
void numbox_float(t_numbox *x, double f) { assign(x, f, true); }
void numbox_bang(t_numbox *x) { send(x); }

void numbox_set(t_numbox *x, t_symbol *, long ac, t_atom *av) {
    double v = 0;
    if (set_number(&x->b.b_ob, ac, av, &v)) assign(x, v, false);
}

void numbox_list(t_numbox *x, t_symbol *, long ac, t_atom *av) {
    if (number_arg(ac, av))
        assign(x, atom_getfloat(av), true);
    else
        object_error(&x->b.b_ob, "doesn't understand the list");
}

// ---- the optional bounds: no atom means none

t_kivo_err bound_get(const t_numbox *x, bool max, long *ac, t_atom **av) {
    if (!ac || !av) return KIVO_ERR_GENERIC;
    const bool has = max ? x->bounds.has_max : x->bounds.has_min;
    if (!has) {
        *ac = 0;
        return KIVO_ERR_NONE;
    }
    if (t_kivo_err e = one_atom(ac, av)) return e;
    const double v = max ? x->bounds.max : x->bounds.min;
    if (kFloat)
        atom_setfloat(*av, v);
    else
        atom_setlong(*av, to_long(v));
    return KIVO_ERR_NONE;
}

void bound_set(t_numbox *x, bool max, long ac, t_atom *av) {
    const bool has = number_arg(ac, av);
    double v = has ? atom_getfloat(av) : 0;
    if (!kFloat) v = static_cast<double>(to_long(v));
    (max ? x->bounds.has_max : x->bounds.has_min) = has;
    (max ? x->bounds.max : x->bounds.min) = v;
    // The shown value obeys the new bounds at once, without sending.
    x->value = normalise(x, x->value);
    redraw(x);
}

t_kivo_err minimum_get(t_numbox *x, t_object *, long *ac, t_atom **av) { return bound_get(x, false, ac, av); }
t_kivo_err maximum_get(t_numbox *x, t_object *, long *ac, t_atom **av) { return bound_get(x, true, ac, av); }
t_kivo_err minimum_set(t_numbox *x, t_object *, long ac, t_atom *av) {
    bound_set(x, false, ac, av);
    return KIVO_ERR_NONE;
}
t_kivo_err maximum_set(t_numbox *x, t_object *, long ac, t_atom *av) {
    bound_set(x, true, ac, av);
    return KIVO_ERR_NONE;
}

// ---- typing

void commit_entry(t_numbox *x) {
    if (!x->entry || x->entry->empty()) return;
    double v = 0;
    const bool ok = parse_entry(*x->entry, &v);
    x->entry->clear();
    if (ok)
        assign(x, v, true);
    else
        redraw(x);
}

long numbox_key(t_numbox *x, t_object *view, long keycode, long modifiers, long character) {
    // Unlocked, the keys edit the patcher, not the number.
    if (!x->entry || (view && !patcherview_get_locked(view))) return 0;
    // Command shortcuts belong to the window.
    if (modifiers & 1) return 0;
    if (keycode == -4 || character == 13 || character == 3) { // Return, Enter
        commit_entry(x);
        return 1;
    }
    if (keycode == -3 || character == 27) { // Escape
        const bool had = !x->entry->empty();
        x->entry->clear();
        redraw(x);
        return had ? 1 : 0;
    }
    if (keycode == -7 || character == 8) { // Backspace
        if (!x->entry->empty()) x->entry->pop_back();
        redraw(x);
        return 1;
    }
    if (x->entry->empty() && (keycode == -9 || keycode == -10)) { // Up, Down
        assign(x, x->value + (keycode == -9 ? 1 : -1), true);
        return 1;
    }
    if (accepts_char(*x->entry, character, kFloat)) {
        x->entry->push_back(static_cast<char>(character));
        redraw(x);
        return 1;
    }
    return 0;
}

void numbox_focusgained(t_numbox *x, t_object *view) {
    x->focused = view && patcherview_get_locked(view) ? 1 : 0;
    redraw(x);
}

void numbox_focuslost(t_numbox *x, t_object *) {
    x->focused = 0;
    commit_entry(x);
    redraw(x);
}

// ---- the mouse, in a locked view

long numbox_mousedown(t_numbox *x, t_object *, t_pt pt, long) {
    commit_entry(x);
    x->drag_y = pt.y;
    x->drag_start = x->value;
    return 1;
}

long numbox_mousedrag(t_numbox *x, t_object *view, t_pt pt, long) {
    // Steps are screen pixels: the point is in box units, which the zoom
    // stretches.
    double zoom = view ? patcherview_get_zoomfactor(view) : 1.0;
    if (!(zoom > 0)) zoom = 1.0;
    const double steps = std::round((x->drag_y - pt.y) * zoom);
    const double v = normalise(x, x->drag_start + steps);
    if (v != x->value) assign(x, v, true);
    return 1;
}

long numbox_mouseup(t_numbox *, t_object *, t_pt, long) { return 1; }

// ---- drawing

void numbox_paint(t_numbox *x, t_object *view) {
    const t_jrgba fg = rgba(0.1, 0.1, 0.1), tri = rgba(0.35, 0.35, 0.35), active = rgba(0.95, 0.55, 0.1);
    t_rect r;
    t_jgraphics *g = paint_background(&x->b.b_ob, view, rgba(1, 1, 1), &r);
    if (!g) return;

    // The triangle at the left, lit while the box takes typing.
    const double th = std::min(r.height * 0.5, 12.0), tw = th * 0.6, tx = 3, ty = (r.height - th) / 2;
    jgraphics_move_to(g, tx, ty);
    jgraphics_line_to(g, tx + tw, ty + th / 2);
    jgraphics_line_to(g, tx, ty + th);
    jgraphics_close_path(g);
    jgraphics_set_source_jrgba(g, x->focused ? &active : &tri);
    jgraphics_fill(g);

    const bool typing = x->entry && !x->entry->empty();
    t_jfont *font = jfont_create(jbox_get_fontname(&x->b.b_ob)->name, JGRAPHICS_FONT_SLANT_NORMAL,
                                 JGRAPHICS_FONT_WEIGHT_NORMAL, jbox_get_fontsize(&x->b.b_ob));
    if (!font) return;
    const double left = tx + tw + 4;
    std::string text = typing ? *x->entry
                              : kFloat ? format_float(x->value) : std::to_string(to_long(x->value));
    // A float too wide for the box gives up decimals before it is cut.
    for (int decimals = 5; kFloat && !typing && decimals >= 0; --decimals) {
        double w = 0, h = 0;
        jfont_text_measure(font, text.c_str(), &w, &h);
        if (w <= r.width - left - 2) break;
        text = format_float(x->value, decimals);
    }
    if (t_jtextlayout *layout = jtextlayout_create()) {
        jtextlayout_set(layout, text.c_str(), font, left, 0, std::max(1.0, r.width - left - 2), r.height,
                        static_cast<t_jgraphics_text_justification>(JGRAPHICS_TEXT_JUSTIFICATION_LEFT |
                                                                    JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED),
                        JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
        jtextlayout_settextcolor(layout, typing ? &active : &fg);
        jtextlayout_draw(layout, g);
        jtextlayout_destroy(layout);
    }
    jfont_destroy(font);
}

// ---- life

void numbox_assist(t_numbox *, void *, long io, long, char *s) {
    if (!s) return;
    snprintf_zero(s, 256, io == 1 ? "int, float: set and send; set: set silently; bang: send"
                                  : (kFloat ? "the value (float)" : "the value (int)"));
}

t_kivo_err numbox_getvalueof(t_numbox *x, long *ac, t_atom **av) {
    if (t_kivo_err e = one_atom(ac, av)) return e;
    if (kFloat)
        atom_setfloat(*av, x->value);
    else
        atom_setlong(*av, to_long(x->value));
    return KIVO_ERR_NONE;
}

t_kivo_err numbox_setvalueof(t_numbox *x, long ac, t_atom *av) {
    if (!number_arg(ac, av)) return KIVO_ERR_GENERIC;
    assign(x, atom_getfloat(av), true);
    return KIVO_ERR_NONE;
}

void numbox_preset(t_numbox *x) {
    if (kFloat)
        preset_store("ossf", &x->b.b_ob, object_classname(&x->b.b_ob), gensym("float"), x->value);
    else
        preset_int(&x->b.b_ob, to_long(x->value));
}

void *numbox_new(t_symbol *, long argc, t_atom *argv) {
    return new_box<t_numbox>(
        s_class, argc, argv, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_CANHILITE,
        [](t_numbox *x) {
            x->value = 0;
            x->bounds = Bounds{};
            x->out = nullptr;
            x->drag_y = x->drag_start = 0;
            x->focused = 0;
            x->entry = nullptr;
        },
        [](t_numbox *x) {
            x->entry = new std::string;
            x->b.b_firstin = &x->b.b_ob;
            x->out = kFloat ? floatout(x) : intout(x);
        });
}

void numbox_free(t_numbox *x) {
    free_box(&x->b);
    delete x->entry;
    x->entry = nullptr;
}

void add_bound(t_class *c, const char *name, method get, method set, const char *label) {
    add_saved_attr(c, attribute_new(name, gensym("atom"), 0, get, set), name, label, "Value");
}

// "#P number left top ...": see legacy_stdargs.
void *numbox_stdargs(t_dictionary *d, t_symbol *, long argc, t_atom *argv) {
    legacy_stdargs(d, argc, argv, LegacyShape{50, 22, false, -1, true});
    return nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *) {
    if (s_class) return;
    t_class *c = box_class_new(kClassName, as_method(numbox_new), as_method(numbox_free), sizeof(t_numbox), JBOX_FLAG_FONTATTR);
    if (!c) return;
    class_addmethod(c, as_method(numbox_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(numbox_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(numbox_bang), "bang", 0);
    class_addmethod(c, as_method(numbox_set), "set", AT_GIMME, 0);
    class_addmethod(c, as_method(numbox_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(numbox_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(numbox_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(numbox_mousedrag), "mousedrag", AT_CANT, 0);
    class_addmethod(c, as_method(numbox_mouseup), "mouseup", AT_CANT, 0);
    class_addmethod(c, as_method(numbox_key), "key", AT_CANT, 0);
    class_addmethod(c, as_method(numbox_focusgained), "focusgained", AT_CANT, 0);
    class_addmethod(c, as_method(numbox_focuslost), "focuslost", AT_CANT, 0);
    class_addmethod(c, as_method(numbox_getvalueof), "getvalueof", AT_CANT, 0);
    class_addmethod(c, as_method(numbox_setvalueof), "setvalueof", AT_CANT, 0);
    class_addmethod(c, as_method(numbox_preset), "preset", 0);
    class_addmethod(c, as_method(numbox_assist), "assist", AT_CANT, 0);
    add_bound(c, "minimum", as_method(minimum_get), as_method(minimum_set), "Minimum");
    add_bound(c, "maximum", as_method(maximum_get), as_method(maximum_set), "Maximum");
    box_class_register(c, "0. 0. 50. 22.", as_method(numbox_stdargs));
    s_class = c;
}
