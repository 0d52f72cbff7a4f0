/*
 * The exported accessors of cords, watchpoints, patcher views and box text
 * fields, the view-dependent box rectangles, and the conversions of
 * colours, rectangles and points to atoms and dictionary entries.
 *
 * Every read and write goes through the attribute of the same name, so
 * that setters and their notifications run; values become float atoms on
 * the way in and so pass through single precision. A failed read leaves
 * the caller's outputs as they were.
 */
#include <climits>
#include <cmath>
#include <unordered_map>

#include "kernel/interned.h"
#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/object.h"
#include "kivo/sysmem.h"
#include "patcher/patcher_internal.h"

namespace {

// A null object reads as 0 without touching any attribute, and the name is interned with gensym on
// each call.
char get_char(t_object *o, const char *name) { return o ? object_attr_getchar(o, gensym(name)) : 0; }
// Returns -1 for a null object, otherwise whatever the attribute setter returns.
t_kivo_err set_char(t_object *o, const char *name, char c) {
    return o ? object_attr_setchar(o, gensym(name), c) : -1;
}
// A null object yields nullptr.
t_object *get_obj(t_object *o, const char *name) { return o ? object_attr_getobj(o, gensym(name)) : nullptr; }

// Reads both values into a local array first, so a failed read writes neither output. A null a or
// b skips just that output, which lets a caller ask for only one coordinate.
t_kivo_err get_attr_pair(t_object *o, t_symbol *attr, double *a, double *b) {
    double v[2];
    t_kivo_err err = jpatcher_attr_getdoubles(o, attr, 2, v);
    if (err) return err;
    if (a) *a = v[0];
    if (b) *b = v[1];
    return 0;
}

// The rectangle a view shows a box in; a null view shows "patching_rect".
t_symbol *access_rectname_for_view(t_object *view) {
    // The choice is made on each call from the view's "presentation" flag, so switching a view's
    // mode changes which rectangle later calls read and write.
    return patcherview_get_presentation(view) ? KSYM("presentation_rect") : KSYM("patching_rect");
}

// The atoms of a dictionary entry (borrowed), or an error.
t_kivo_err entry(t_dictionary *d, t_symbol *key, long *ac, t_atom **av) {
    // On success ac and av are written only by dictionary_getatoms; on the early -1 they keep the
    // caller's values.
    if (!d || !key) return -1;
    return dictionary_getatoms(d, key, ac, av);
}

} // namespace

extern "C" {

// A process-wide switch that starts on; setting it to zero makes jbox_get_autocompletion return
// nullptr for any box.
long g_kivo_autocompletion = 1;

// ---- points, sizes and rectangles as attributes

t_kivo_err object_attr_set_xywh(t_object *o, t_symbol *attr, double x, double y, double w, double h) {
    // Only attr is checked here; o is passed on unchecked to object_attr_set_rect.
    if (!attr) return -1;
    t_rect r{x, y, w, h};
    return object_attr_set_rect(o, attr, &r);
}
// A null pt is -1; on a failed read pt keeps its old contents because get_attr_pair writes only
// after success.
t_kivo_err object_attr_getpt(t_object *o, t_symbol *attr, t_pt *pt) {
    return pt ? get_attr_pair(o, attr, &pt->x, &pt->y) : -1;
}
t_kivo_err object_attr_setpt(t_object *o, t_symbol *attr, t_pt *pt) {
    // Packs x then y, the order in which object_attr_getpt unpacks them.
    if (!o || !pt) return -1;
    double v[2] = {pt->x, pt->y};
    return jpatcher_attr_setdoubles(o, attr, 2, v);
}
// Width is the first value and height the second, the same order the setter below writes.
t_kivo_err object_attr_getsize(t_object *o, t_symbol *attr, t_size *size) {
    return size ? get_attr_pair(o, attr, &size->width, &size->height) : -1;
}
t_kivo_err object_attr_setsize(t_object *o, t_symbol *attr, t_size *size) {
    if (!o || !size) return -1;
    double v[2] = {size->width, size->height};
    return jpatcher_attr_setdoubles(o, attr, 2, v);
}

// ---- boxes seen by a view

t_kivo_err jbox_get_rect_for_view(t_object *box, t_object *view, t_rect *pr) {
    // A null view falls back to "patching_rect", so a box can still be read without a view.
    return jbox_get_rect_for_sym(box, access_rectname_for_view(view), pr);
}

t_kivo_err jbox_set_rect_for_view(t_object *box, t_object *view, t_rect *pr) {
    // Unlike the getter, a null view is refused with -1, so no write lands on "patching_rect" by
    // default.
    if (!view) return -1;
    return jbox_set_rect_for_sym(box, access_rectname_for_view(view), pr);
}

// Asks the box through its "understands" method with msg as the single symbol argument.
long jbox_get_understanding(t_object *box, t_symbol *msg) {
    if (!box || !msg) return 0;
    t_atom arg, rv;
    atom_setsym(&arg, msg);
    // rv starts at 0 so a method that leaves it unset counts as "does not understand".
    atom_setlong(&rv, 0);
    // A failed dispatch, such as a box with no "understands" method, reads as 0.
    if (object_method_typed(box, KSYM("understands"), 1, &arg, &rv) != 0) return 0;
    // Any nonzero answer is reduced to 1.
    return atom_getlong(&rv) != 0;
}

t_object *jbox_get_autocompletion(t_object *box) {
    // Returns before any method lookup when the global switch is off or the box is null.
    if (!box || !g_kivo_autocompletion) return nullptr;
    // A box whose class has no "autocompletion" method yields nullptr.
    method m = my_object_getmethod(box, KSYM("autocompletion"));
    if (!m) return nullptr;
    t_object *out = nullptr;
    // The method receives the box and the address of out; out starts as nullptr, so a method that
    // stores nothing yields nullptr. The cast through void(*)() converts between the two function
    // pointer types.
    reinterpret_cast<void (*)(t_object *, t_object **)>(reinterpret_cast<void (*)()>(m))(box, &out);
    return out;
}

long jclipboard_datatypes(void) {
    // A temporary clipboard object is made for each call and freed after the query; if it cannot
    // be made the result is 0.
    auto *clip = static_cast<t_object *>(object_new(KSYM("nobox"), KSYM("clipboard")));
    if (!clip) return 0;
    // The pointer-sized return value of "datatypes" is read as an integer.
    auto types = reinterpret_cast<t_atom_long>(object_method(clip, KSYM("datatypes")));
    object_free(clip);
    return static_cast<long>(types);
}

// ---- patch cords

t_kivo_err jpatchline_get_startpoint(t_object *l, double *x, double *y) {
    // Either output may be null; on failure both keep their old values.
    return get_attr_pair(l, KSYM("startpoint"), x, y);
}
t_kivo_err jpatchline_get_endpoint(t_object *l, double *x, double *y) {
    return get_attr_pair(l, KSYM("endpoint"), x, y);
}
// A null cord reads as 0.
long jpatchline_get_nummidpoints(t_object *l) { return l ? (long)object_attr_getlong(l, KSYM("nummidpoints")) : 0; }
char jpatchline_get_pending(t_object *l) { return get_char(l, "pending"); }
char jpatchline_get_hidden(t_object *l) { return get_char(l, "hidden"); }
t_kivo_err jpatchline_set_hidden(t_object *l, char c) { return set_char(l, "hidden", c); }
// A cord keeps its colour in "patchlinecolor" (it has no "color"
// attribute), so that is what the cord's colour accessors reach.
t_kivo_err jpatchline_get_color(t_object *l, t_jrgba *c) { return object_attr_getcolor(l, KSYM("patchlinecolor"), c); }
// Writes the same "patchlinecolor" attribute the getter reads.
t_kivo_err jpatchline_set_color(t_object *l, t_jrgba *c) { return object_attr_setcolor(l, KSYM("patchlinecolor"), c); }
t_object *jpatchline_get_box1(t_object *l) { return get_obj(l, "box1"); }
long jpatchline_get_outletnum(t_object *l) { return l ? (long)object_attr_getlong(l, KSYM("outletnum")) : 0; }
t_object *jpatchline_get_box2(t_object *l) { return get_obj(l, "box2"); }
long jpatchline_get_inletnum(t_object *l) { return l ? (long)object_attr_getlong(l, KSYM("inletnum")) : 0; }
// A null cord reads as 0.
double jpatchline_get_straightthresh(t_object *l) {
    return l ? object_attr_getfloat(l, KSYM("straightthresh")) : 0;
}
t_kivo_err jpatchline_set_straightthresh(t_object *l, double v) {
    // The value is narrowed to float before it is stored, so 0.1 reads back as about
    // 0.10000000149.
    return l ? object_attr_setfloat(l, KSYM("straightthresh"), static_cast<float>(v)) : -1;
}
char jpatchline_get_straightstart(t_object *l) { return get_char(l, "straightstart"); }
char jpatchline_get_straightend(t_object *l) { return get_char(l, "straightend"); }
t_kivo_err jpatchline_set_straightstart(t_object *l, char c) { return set_char(l, "straightstart", c); }
t_kivo_err jpatchline_set_straightend(t_object *l, char c) { return set_char(l, "straightend", c); }
t_object *jpatchline_get_nextline(t_object *l) { return get_obj(l, "nextline"); }
t_object *jpatchline_get_wiretap(t_object *l) { return get_obj(l, "wiretap"); }

// ---- watchpoints

long wiretap_get_id(t_object *w) { return w ? (long)object_attr_getlong(w, KSYM("id")) : 0; }
long wiretap_get_flags(t_object *w) { return w ? (long)object_attr_getlong(w, KSYM("flags")) : 0; }
// A null watchpoint is -1 and nothing is written.
t_kivo_err wiretap_set_flags(t_object *w, long flags) {
    return w ? object_attr_setlong(w, KSYM("flags"), flags) : -1;
}

// ---- patcher views

char patcherview_get_visible(t_object *pv) { return get_char(pv, "visible"); }
t_kivo_err patcherview_set_visible(t_object *pv, char c) { return set_char(pv, "visible", c); }
// The view's own rectangle, which is separate from the box rectangles chosen by
// access_rectname_for_view.
t_kivo_err patcherview_get_rect(t_object *pv, t_rect *r) { return object_attr_get_rect(pv, KSYM("rect"), r); }
t_kivo_err patcherview_set_rect(t_object *pv, t_rect *r) { return object_attr_set_rect(pv, KSYM("rect"), r); }

// The view's methods take screen coordinates as longs (whole pixels) and
// canvas coordinates as doubles; calling them with the wrong types would
// read registers the caller never set.
void patcherview_canvas_to_screen(t_object *pv, double x, double y, double *sx, double *sy) {
    // A null view, or a view class without the method, returns at once and leaves both outputs
    // untouched.
    method m = pv ? my_object_getmethod(pv, KSYM("canvastoscreen")) : nullptr;
    if (!m) return;
    // A view without canvas writes nothing; its outputs then stay as they were.
    constexpr long kUnset = LONG_MIN;
    long lx = kUnset, ly = kUnset;
    reinterpret_cast<void (*)(t_object *, double, double, long *, long *)>(reinterpret_cast<void (*)()>(m))(
        pv, x, y, &lx, &ly);
    // Each coordinate is checked separately, so a method that writes only one of them updates only
    // that output.
    if (sx && lx != kUnset) *sx = static_cast<double>(lx);
    if (sy && ly != kUnset) *sy = static_cast<double>(ly);
}

void patcherview_screen_to_canvas(t_object *pv, double sx, double sy, double *x, double *y) {
    method m = pv ? my_object_getmethod(pv, KSYM("screentocanvas")) : nullptr;
    if (!m) return;
    // Whole pixels, halves upward.
    const long lx = static_cast<long>(std::floor(sx + 0.5)), ly = static_cast<long>(std::floor(sy + 0.5));
    // The canvas outputs go straight to the view's method, so what ends up in x and y depends on
    // that method alone.
    reinterpret_cast<void (*)(t_object *, long, long, double *, double *)>(reinterpret_cast<void (*)()>(m))(
        pv, lx, ly, x, y);
}

char patcherview_get_locked(t_object *pv) { return get_char(pv, "locked"); }
t_kivo_err patcherview_set_locked(t_object *pv, char c) { return set_char(pv, "locked", c); }
char patcherview_get_presentation(t_object *pv) { return get_char(pv, "presentation"); }
t_kivo_err patcherview_set_presentation(t_object *pv, char c) { return set_char(pv, "presentation", c); }
// A null view reads as 0.
double patcherview_get_zoomfactor(t_object *pv) { return pv ? object_attr_getfloat(pv, KSYM("zoomfactor")) : 0; }
t_kivo_err patcherview_set_zoomfactor(t_object *pv, double z) {
    // Narrowed to float like every double written through a float attribute here.
    return pv ? object_attr_setfloat(pv, KSYM("zoomfactor"), static_cast<float>(z)) : -1;
}
t_object *patcherview_get_nextview(t_object *pv) { return get_obj(pv, "nextview"); }
t_object *patcherview_get_patcher(t_object *pv) { return get_obj(pv, "patcher"); }
t_object *patcherview_get_topview(t_object *pv) { return get_obj(pv, "topview"); }

// Only views in the middle of painting have an entry, so the table stays
// as small as the paint calls under way.
static std::unordered_map<t_object *, t_jgraphics *> &view_graphics() {
    // One table for the whole process, keyed by view pointer and built on the first call.
    static std::unordered_map<t_object *, t_jgraphics *> table;
    return table;
}
t_jgraphics *patcherview_get_jgraphics(t_object *pv) {
    // A null view, or a view with no stored graphics, yields nullptr.
    auto it = pv ? view_graphics().find(pv) : view_graphics().end();
    return it == view_graphics().end() ? nullptr : it->second;
}
void patcherview_set_jgraphics(t_object *pv, t_jgraphics *g) {
    if (!pv) return;
    // A non-null g replaces any earlier entry for the view; null removes the entry, and removing a
    // view that has none does nothing.
    if (g) view_graphics()[pv] = g;
    else view_graphics().erase(pv);
}

// ---- box text fields

t_object *textfield_get_owner(t_object *tf) { return get_obj(tf, "owner"); }
// Reads the "textcolor" attribute; textfield_set_textcolor below writes it.
t_kivo_err textfield_get_textcolor(t_object *tf, t_jrgba *c) { return object_attr_getcolor(tf, KSYM("textcolor"), c); }
t_kivo_err textfield_set_textcolor(t_object *tf, t_jrgba *c) { return object_attr_setcolor(tf, KSYM("textcolor"), c); }
t_kivo_err textfield_get_bgcolor(t_object *tf, t_jrgba *c) { return object_attr_getcolor(tf, KSYM("bgcolor"), c); }
t_kivo_err textfield_set_bgcolor(t_object *tf, t_jrgba *c) { return object_attr_setcolor(tf, KSYM("bgcolor"), c); }

// All four margins are read into a local array first; only the requested outputs are written, and
// none of them on failure.
t_kivo_err textfield_get_textmargins(t_object *tf, double *left, double *top, double *right, double *bottom) {
    double v[4];
    t_kivo_err err = jpatcher_attr_getdoubles(tf, KSYM("textmargins"), 4, v);
    if (err) return err;
    if (left) *left = v[0];
    if (top) *top = v[1];
    if (right) *right = v[2];
    if (bottom) *bottom = v[3];
    return 0;
}
t_kivo_err textfield_set_textmargins(t_object *tf, double left, double top, double right, double bottom) {
    // A null field is -1; the values are packed in the same left, top, right, bottom order the
    // getter reads.
    if (!tf) return -1;
    double v[4] = {left, top, right, bottom};
    return jpatcher_attr_setdoubles(tf, KSYM("textmargins"), 4, v);
}

// Defines a getter and setter pair per flag on the attribute named by the stringized argument,
// e.g. KIVO_TEXTFIELD_FLAG(readonly) gives textfield_get_readonly and textfield_set_readonly on
// "readonly".
#define KIVO_TEXTFIELD_FLAG(name)                                                              \
    char textfield_get_##name(t_object *tf) { return get_char(tf, #name); }                     \
    t_kivo_err textfield_set_##name(t_object *tf, char c) { return set_char(tf, #name, c); }
KIVO_TEXTFIELD_FLAG(editonclick)
KIVO_TEXTFIELD_FLAG(selectallonedit)
KIVO_TEXTFIELD_FLAG(noactivate)
KIVO_TEXTFIELD_FLAG(readonly)
KIVO_TEXTFIELD_FLAG(wordwrap)
KIVO_TEXTFIELD_FLAG(useellipsis)
KIVO_TEXTFIELD_FLAG(autoscroll)
KIVO_TEXTFIELD_FLAG(wantsreturn)
KIVO_TEXTFIELD_FLAG(wantstab)
KIVO_TEXTFIELD_FLAG(underline)
KIVO_TEXTFIELD_FLAG(justification)
KIVO_TEXTFIELD_FLAG(autofixwidth)
#undef KIVO_TEXTFIELD_FLAG

t_kivo_err textfield_set_emptytext(t_object *tf, t_symbol *s) {
    // A null symbol is stored as the empty symbol, and a null field is -1.
    return tf ? object_attr_setsym(tf, KSYM("emptytext"), s ? s : gensym("")) : -1;
}
// A null field yields nullptr.
t_symbol *textfield_get_emptytext(t_object *tf) { return tf ? object_attr_getsym(tf, KSYM("emptytext")) : nullptr; }

// ---- colours, rectangles and points in atoms and dictionaries

t_kivo_err jrgbatoatoms(t_jrgba *c, t_atom *atoms) {
    // Fills four atoms in red, green, blue, alpha order, each narrowed to float; atoms must have
    // room for four.
    if (!c || !atoms) return -1;
    atom_setfloat(atoms, static_cast<float>(c->red));
    atom_setfloat(atoms + 1, static_cast<float>(c->green));
    atom_setfloat(atoms + 2, static_cast<float>(c->blue));
    atom_setfloat(atoms + 3, static_cast<float>(c->alpha));
    return 0;
}

t_kivo_err atomstojrgba(long argc, t_atom *argv, t_jrgba *c) {
    if (!c) return -1;
    // A null argv counts as zero atoms, so every channel takes its default.
    if (!argv) argc = 0;
    // Missing channels read as 0 for red, green and blue and 1 for alpha, and atoms past the
    // fourth are ignored; e.g. the three atoms 1 0 0 give opaque red {1, 0, 0, 1}.
    c->red = argc > 0 ? atom_getfloat(argv) : 0;
    c->green = argc > 1 ? atom_getfloat(argv + 1) : 0;
    c->blue = argc > 2 ? atom_getfloat(argv + 2) : 0;
    c->alpha = argc > 3 ? atom_getfloat(argv + 3) : 1.0;
    return 0;
}

t_kivo_err dictionary_appendjrgba(t_dictionary *d, t_symbol *key, t_jrgba *c) {
    t_atom av[4];
    // Short-circuiting means jrgbatoatoms runs only when d and key are set, and it rejects a null
    // c, so any null input is -1 with nothing appended.
    if (!d || !key || jrgbatoatoms(c, av)) return -1;
    return dictionary_appendatoms(d, key, 4, av);
}

t_kivo_err dictionary_getdefjrgba(t_dictionary *d, t_symbol *key, t_jrgba *c, t_jrgba *defc) {
    // A null c is -1.
    if (!c) return -1;
    long ac = 0;
    t_atom *av = nullptr;
    // A missing entry, or a null d or key, copies defc into c when defc is given and leaves c
    // untouched otherwise. Both cases still return 0, so the caller cannot tell a default was
    // used.
    if (entry(d, key, &ac, &av)) {
        if (defc) *c = *defc;
        return 0;
    }
    // A short entry is padded by atomstojrgba; e.g. the single atom 0.5 gives {0.5, 0, 0, 1}.
    return atomstojrgba(ac, av, c);
}

t_kivo_err dictionary_gettrect(t_dictionary *d, t_symbol *key, t_rect *r) {
    if (!r) return -1;
    long ac = 0;
    t_atom *av = nullptr;
    t_kivo_err err = entry(d, key, &ac, &av);
    if (err) return err;
    // Fewer than four atoms is -1, and r keeps its old contents.
    if (ac < 4 || !av) return -1;
    *r = t_rect{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    return 0;
}

t_kivo_err dictionary_appendtrect(t_dictionary *d, t_symbol *key, t_rect *r) {
    // A null dictionary, key or rectangle is -1 and nothing is appended.
    if (!d || !key || !r) return -1;
    t_atom av[4];
    // Each field is narrowed to float, so dictionary_gettrect reads back the single-precision
    // values.
    atom_setfloat(av, static_cast<float>(r->x));
    atom_setfloat(av + 1, static_cast<float>(r->y));
    atom_setfloat(av + 2, static_cast<float>(r->width));
    atom_setfloat(av + 3, static_cast<float>(r->height));
    return dictionary_appendatoms(d, key, 4, av);
}

t_kivo_err dictionary_gettpt(t_dictionary *d, t_symbol *key, t_pt *pt) {
    if (!pt) return -1;
    long ac = 0;
    t_atom *av = nullptr;
    t_kivo_err err = entry(d, key, &ac, &av);
    if (err) return err;
    // Fewer than two atoms is -1, and pt keeps its old contents.
    if (ac < 2 || !av) return -1;
    *pt = t_pt{atom_getfloat(av), atom_getfloat(av + 1)};
    return 0;
}

t_kivo_err dictionary_appendtpt(t_dictionary *d, t_symbol *key, t_pt *pt) {
    if (!d || !key || !pt) return -1;
    t_atom av[2];
    // Narrowed to float like the rectangle fields above.
    atom_setfloat(av, static_cast<float>(pt->x));
    atom_setfloat(av + 1, static_cast<float>(pt->y));
    return dictionary_appendatoms(d, key, 2, av);
}

} // extern "C"
