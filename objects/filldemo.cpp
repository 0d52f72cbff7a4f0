/*
 * The "filldemo" box: shows the fill held by its "bgcolor" and, in edit
 * mode, lets the user drag the gradient's two end points and the handle of
 * its middle colour. Every drag step writes the fill back into "bgcolor"
 * and tells the box's clients, so a colour chooser around it follows.
 *
 * Points are in units of the box (0..1 spans it). A point may be dragged
 * outside the box; its handle then sits where the gradient's line leaves
 * the box, drawn with a light outline.
 *
 * Main thread only.
 */
#include "objects/filldemo_internal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "boxes/jbox_internal.h"
#include "graphics/jfill_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/kivo.h"
#include "kernel/classhelp.h"
#include "prefs/styles.h"
#include "prefs/translation.h"

namespace {

using kivo::obex::as_method;

constexpr long kFlags = JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH; // 67
constexpr double kHandle = 8;                                                           // side of a hit square
enum Target { kNone = -1, kPt1 = 0, kPt2 = 1, kProportion = 2 };

struct t_filldemo {
    t_jbox b;
    char editmode;
    int32_t target;
    t_fillspec spec;
    char outside[2];
    t_pt visible[2]; // in units of the box
    double width, height;
    double linelength;
};

t_class *g_class = nullptr;

using kivo::classhelp::sym;

t_filldemo *cast(t_object *x) { return reinterpret_cast<t_filldemo *>(x); }

bool inside_unit(double x, double y) { return x >= 0 && x <= 1 && y >= 0 && y <= 1; }

double angle_of(const t_fillspec &s) {
    const double a = std::atan2(s.pt2y - s.pt1y, s.pt2x - s.pt1x) * -180.0 / std::numbers::pi;
    return std::fmod(a + 360.0, 360.0);
}

void retest_points(t_filldemo *x) {
    x->outside[0] = !inside_unit(x->spec.pt1x, x->spec.pt1y);
    x->outside[1] = !inside_unit(x->spec.pt2x, x->spec.pt2y);
}

void read_size(t_filldemo *x) {
    t_rect r{};
    if (jbox_get_patching_rect(&x->b.b_ob, &r) == 0) {
        x->width = r.width;
        x->height = r.height;
    }
}

// The fill record from what "bgcolor" holds now; a box without a fill keeps
// the record it has.
void read_spec(t_filldemo *x) {
    object_attr_getfillspec(&x->b.b_ob, sym("bgcolor"), &x->spec);
    retest_points(x);
}

// Writes the fill record into "bgcolor" as a fill dictionary.
void write_spec(t_filldemo *x) {
    if (x->spec.haspoints) x->spec.angle = angle_of(x->spec);
    t_dictionary *d = dictionary_new();
    if (!d) return;
    fillspec_setdictionary(&x->spec, d);
    t_atom a;
    atom_setobj(&a, d);
    const t_fillspec keep = x->spec;
    const char out0 = x->outside[0], out1 = x->outside[1];
    object_attr_setvalueof(&x->b.b_ob, sym("bgcolor"), 1, &a); // stores a copy
    object_free(d);
    // The notification that follows re-reads the fill; what was written is
    // what is meant, including a point dragged out of the box.
    x->spec = keep;
    x->outside[0] = out0;
    x->outside[1] = out1;
}

void points_from_angle(t_fillspec &s, double angle) {
    const double theta = -angle * std::numbers::pi / 180.0;
    s.angle = angle;
    s.pt1x = 0.5 - 0.45 * std::cos(theta);
    s.pt1y = 0.5 - 0.45 * std::sin(theta);
    s.pt2x = 0.5 + 0.45 * std::cos(theta);
    s.pt2y = 0.5 + 0.45 * std::sin(theta);
}

t_pt point(const t_fillspec &s, int i) { return i == 0 ? t_pt{s.pt1x, s.pt1y} : t_pt{s.pt2x, s.pt2y}; }

// Where each point shows: itself inside the box, else where the line
// through both points crosses the box's border. With both outside, the
// other point's last visible place (pulled just inside) anchors the line.
void update_visible(t_filldemo *x) {
    t_pt next[2];
    for (int i = 0; i < 2; ++i) {
        const t_pt p = point(x->spec, i);
        if (!x->outside[i]) {
            next[i] = p;
            continue;
        }
        const int o = 1 - i;
        t_pt anchor = point(x->spec, o);
        if (x->outside[o])
            anchor = {std::clamp(x->visible[o].x, 0.01, 0.99), std::clamp(x->visible[o].y, 0.01, 0.99)};
        // The last place inside the square on the way from the anchor out
        // to the point: the crossing nearest the point, even when the
        // anchor itself lies on the border.
        const double dx = p.x - anchor.x, dy = p.y - anchor.y;
        double t = 1;
        if (dx > 0) t = std::min(t, (1 - anchor.x) / dx);
        if (dx < 0) t = std::min(t, -anchor.x / dx);
        if (dy > 0) t = std::min(t, (1 - anchor.y) / dy);
        if (dy < 0) t = std::min(t, -anchor.y / dy);
        t = std::max(t, 0.0);
        next[i] = {std::clamp(anchor.x + dx * t, 0.0, 1.0), std::clamp(anchor.y + dy * t, 0.0, 1.0)};
    }
    x->visible[0] = next[0];
    x->visible[1] = next[1];
}

t_pt pixels(const t_filldemo *x, t_pt p) { return {p.x * x->width, p.y * x->height}; }

// The proportion handle's place on the drawn line, kept clear of the two
// point handles.
t_pt handle_place(t_filldemo *x) {
    const t_pt a = pixels(x, x->visible[0]), b = pixels(x, x->visible[1]);
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    x->linelength = len;
    double p = x->spec.proportion;
    if (len > 16) p = std::clamp(p, 8 / len, 1 - 8 / len);
    else p = 0.5;
    return {a.x + (b.x - a.x) * p, a.y + (b.y - a.y) * p};
}

bool in_square(t_pt centre, t_pt m) {
    return std::fabs(m.x - centre.x) <= kHandle / 2 && std::fabs(m.y - centre.y) <= kHandle / 2;
}

void drag_step(t_filldemo *x, t_pt m) {
    if (x->target == kNone) return;
    if (x->target == kProportion) {
        const t_pt a = pixels(x, x->visible[0]), b = pixels(x, x->visible[1]);
        const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        x->spec.proportion = len2 > 0 ? std::clamp(((m.x - a.x) * dx + (m.y - a.y) * dy) / len2, 0.01, 0.99) : 0;
    } else {
        const double px = x->width > 0 ? m.x / x->width : 0, py = x->height > 0 ? m.y / x->height : 0;
        if (x->target == kPt1) {
            x->spec.pt1x = px;
            x->spec.pt1y = py;
        } else {
            x->spec.pt2x = px;
            x->spec.pt2y = py;
        }
        x->spec.haspoints = 1;
        x->outside[x->target] = m.x < 0 || m.y < 0 || m.x > x->width || m.y > x->height;
    }
    write_spec(x);
    object_notify(x, sym("fill_dictionary_changed"), nullptr);
    jbox_redraw(&x->b);
}

// ---- attributes

t_kivo_err points_set(t_filldemo *x, t_object *, long ac, t_atom *av) {
    if (ac != 4 || !av) return -1;
    x->spec.pt1x = atom_getfloat(av);
    x->spec.pt1y = atom_getfloat(av + 1);
    x->spec.pt2x = atom_getfloat(av + 2);
    x->spec.pt2y = atom_getfloat(av + 3);
    retest_points(x);
    write_spec(x);
    jbox_redraw(&x->b);
    return 0;
}

t_kivo_err angle_get(t_filldemo *x, t_object *, long *ac, t_atom **av) {
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc)) return -1;
    atom_setfloat(*av, angle_of(x->spec));
    *ac = 1;
    return 0;
}

t_kivo_err angle_set(t_filldemo *x, t_object *, long ac, t_atom *av) {
    if (ac != 1 || !av) return -1;
    points_from_angle(x->spec, atom_getfloat(av));
    x->outside[0] = x->outside[1] = 0;
    write_spec(x);
    jbox_redraw(&x->b);
    return 0;
}

t_kivo_err proportion_set(t_filldemo *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return -1;
    x->spec.proportion = atom_getfloat(av);
    write_spec(x);
    jbox_redraw(&x->b);
    return 0;
}

// ---- methods

void *filldemo_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_filldemo *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, kFlags, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->editmode = 0;
    x->target = kNone;
    x->spec.proportion = 0.5;
    x->spec.angle = 270;
    points_from_angle(x->spec, 270);
    attr_dictionary_process(x, d);
    read_size(x);
    read_spec(x);
    update_visible(x);
    jbox_ready(&x->b);
    return x;
}

void filldemo_free(t_filldemo *x) { jbox_free(&x->b); }

t_kivo_err filldemo_notify(t_filldemo *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    if (msg == gensym("attr_modified") && sender == x && data) {
        t_symbol *name = attr_getname(static_cast<t_attr *>(data));
        if (name == sym("bgcolor")) read_spec(x);
        else if (name == sym("patching_rect")) read_size(x);
    }
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

} // namespace

extern "C" {

void filldemo_paint(t_object *box, t_jgraphics *g) {
    t_filldemo *x = cast(box);
    if (!x || !g) return;
    t_rect all = {0, 0, x->width, x->height};
    jgraphics_attr_fillrect(box, g, sym("bgcolor"), &all);
    if (!x->editmode) return;
    update_visible(x);
    const t_pt a = pixels(x, x->visible[0]), b = pixels(x, x->visible[1]);
    jgraphics_set_source_rgba(g, 0.8, 0.8, 0.8, 1);
    jgraphics_set_line_width(g, 2);
    jgraphics_move_to(g, a.x, a.y);
    jgraphics_line_to(g, b.x, b.y);
    jgraphics_stroke(g);
    const t_pt h = handle_place(x);
    jgraphics_ellipse(g, h.x - 3, h.y - 3, 6, 6);
    jgraphics_fill(g);
    for (int i = 0; i < 2; ++i) {
        const t_pt p = i == 0 ? a : b;
        jgraphics_ellipse(g, p.x - 4, p.y - 4, 8, 8);
        jgraphics_set_source_rgba(g, 1, 1, 1, 1);
        jgraphics_fill_preserve(g);
        const double grey = x->outside[i] ? 0.85 : 0.25;
        jgraphics_set_source_rgba(g, grey, grey, grey, 1);
        jgraphics_set_line_width(g, 2);
        jgraphics_stroke(g);
    }
}

void filldemo_mousedown(t_object *box, t_object *, t_pt pt, long) {
    t_filldemo *x = cast(box);
    if (!x || !x->editmode) return;
    update_visible(x);
    x->target = kNone;
    for (int i = 0; i < 2 && x->target == kNone; ++i)
        if (in_square(pixels(x, x->visible[i]), pt)) x->target = i;
    if (x->target == kNone && in_square(handle_place(x), pt)) x->target = kProportion;
    object_notify(x, sym("fill_dictionary_drag_start"), nullptr);
}

void filldemo_mousedrag(t_object *box, t_object *, t_pt pt, long) {
    t_filldemo *x = cast(box);
    if (!x || !x->editmode) return;
    drag_step(x, pt);
}

void filldemo_mouseup(t_object *box, t_object *, t_pt pt, long) {
    t_filldemo *x = cast(box);
    if (!x || !x->editmode) return;
    drag_step(x, pt);
    x->target = kNone;
    object_notify(x, sym("fill_dictionary_drag_end"), nullptr);
}

void filldemo_initclass(void) {
    if (g_class) return;
    t_class *c = class_new("filldemo", as_method(filldemo_new), as_method(filldemo_free), sizeof(t_filldemo),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(filldemo_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(filldemo_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(filldemo_mousedrag), "mousedrag", AT_CANT, 0);
    class_addmethod(c, as_method(filldemo_mouseup), "mouseup", AT_CANT, 0);
    class_addmethod(c, as_method(filldemo_notify), "notify", AT_CANT, 0);

    class_addattr(c, attr_offset_array_new("bgcolor", sym("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba),
                                           0, offsetof(t_filldemo, spec) + offsetof(t_fillspec, color)));
    class_attr_addattr_parse(c, "bgcolor", "style", sym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "bgcolor", "paint", sym("long"), 0, "1");
    class_attr_addattr_format(c, "bgcolor", "label", sym("symbol"), 0, "s", gensym_tr("Fill"));
    class_attr_stylemap(c, "bgcolor", "bgfillcolor");
    class_attr_setfill(c, "bgcolor", 0);

    class_attr_addattr_parse(c, "patching_rect", "default", sym("float64"), 0, "0 0 200 200");
    class_addattr(c, attr_offset_new("editmode", sym("char"), 0, nullptr, nullptr, offsetof(t_filldemo, editmode)));
    class_addattr(c, attr_offset_array_new("points", sym("float64"), 4, 0, nullptr, as_method(points_set), 0,
                                           offsetof(t_filldemo, spec) + offsetof(t_fillspec, pt1x)));
    class_addattr(c, attribute_new("angle", sym("float64"), 0, as_method(angle_get), as_method(angle_set)));
    class_addattr(c, attr_offset_new("proportion", sym("float64"), 0, nullptr, as_method(proportion_set),
                                     offsetof(t_filldemo, spec) + offsetof(t_fillspec, proportion)));
    class_register(sym("box"), c);
    g_class = c;
}

} // extern "C"
