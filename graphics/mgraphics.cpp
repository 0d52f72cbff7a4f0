/*
 * "mgraphics": the drawing interface as messages, and its three carrier
 * classes "mgraphics_pattern", "mgraphics_path" and "mgraphics_svg".
 *
 * Invariants:
 * - Every table message goes through mgraphics_call_jgraphics_method: one
 *   lookup in g_methods, then the count, the context and the numbers are
 *   checked before anything is drawn. A refused message posts one error
 *   and leaves the context untouched (but for an autofill shape that
 *   cannot be filled, which is dropped as a fill would have taken it).
 * - No non-finite number reaches the drawing layer: atoms are checked on
 *   entry and values again after the relative conversion, which can
 *   overflow. Finite input the UI library cannot rasterise (arc angles
 *   past kAngleLimit, paths, text and pictures far outside any surface,
 *   gradients without stops, dash lengths that are not positive) is
 *   refused or neutralised here, before it draws.
 * - A free-standing object owns its context and surface for its whole
 *   life; an owned one only borrows what the owner puts in "jgraphics".
 * - Table records live for the run (the table is never freed).
 * Main thread only.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "graphics/mgraphics_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/atomarray.h"
#include "kivo/attr.h"
#include "kivo/files.h"
#include "kivo/hashtab.h"
#include "kivo/jbox.h"
#include "kivo/jfill.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/kivo.h"
#include "kivo/registry.h"
#include "graphics/graphics_hooks.h"

using kivo::obex::as_method;

namespace {

// One message of the table.
struct t_mgraphics_method {
    // The interned message name. It is also the key this record is stored under in g_methods, and
    // the name passed to class_addmethod.
    t_symbol *name;
    // The drawing-layer function, called by call_drawfn with the context and nargs doubles. It is
    // null for rows that have a custom handler.
    t_mgraphics_drawfn fn;
    // Applied in place to the doubles only when relative_coords is on, before fn is called. It is
    // null when the numbers are not positions or lengths, as for scale, rotate and the colour
    // rows.
    t_mgraphics_convertfn conversion;
    // When set, this handler gets the raw atoms instead. For such a row fn, conversion and the
    // angle check are never used.
    t_mgraphics_customfn custom;
    long nargs; // numbers required, at most kMaxNumbers
    // Nonzero for rectangle, ellipse and rectangle_rounded. These shapes are filled right after
    // they are added, whenever the object's "autofill" attribute is also on.
    long autofill;
    bool draws;  // reads the source (fills, strokes, paints, text)
    // For arc and arc_negative the angles are the fourth and fifth numbers, so the index is 3. For
    // ovalarc they are the fifth and sixth, so the index is 4.
    long angles; // index of the first of two angles, or -1
};

// Arcs are laid out in single precision in small angular steps; from about
// a million radians on, a step is lost in the angle's rounding and the
// layout never ends (and far beyond, so is a whole turn).
constexpr double kAngleLimit = 1e5;

// The most numbers any table row takes: ovalarc, curve_to, rel_curve_to and rectangle_rounded take
// six. It is also the last case call_drawfn dispatches, and the size of the local buffer in
// mgraphics_call_jgraphics_method.
constexpr long kMaxNumbers = 6;
// A file name given to mgraphics_svg is copied into a stack buffer of this size. A longer name is
// cut by snprintf before it is looked up.
constexpr std::size_t kSvgNameSize = 2048;
// Caps the names getfontlist answers with. The atoms live in a stack array of this length, so
// fonts past the cap are dropped rather than allocated.
constexpr long kMaxFontNames = 512;

// Filled by mgraphics_add_jgraphics_method with records allocated by new and stored cast to
// t_object. Every table message reads it through mgraphics_call_jgraphics_method.
t_hashtab *g_methods = nullptr; // symbol -> t_mgraphics_method (records never freed)

// Words interned once by intern_symbols, so that handlers compare an incoming word with a pointer
// test instead of a string compare.
struct Syms {
    t_symbol *butt, *round, *square, *miter, *bevel, *normal, *bold, *italic, *none, *repeat,
        *reflect, *pad, *solid, *surface, *linear, *radial, *atomarray, *get_image_surface,
        *sketch_image, *voxim, *nobox, *vxm_matrix, *paint, *empty;
} g_s;

} // namespace

extern "C" {
// Set by the init functions below. mgraphics_initclass uses _mgraphics_class as its "already done"
// flag, and pattern_of, append_path and svg_render compare object_class against these to recognise
// carriers.
t_class *_mgraphics_class = nullptr;
t_class *_mgraphics_pattern_class = nullptr;
t_class *_mgraphics_path_class = nullptr;
t_class *_mgraphics_svg_class = nullptr;
}

namespace {

// ---- numbers

// A value the drawing layer can take: finite after any conversion.
bool all_finite(const double *v, long n) {
    // A single NaN or infinity fails the whole array. Only the first n values are looked at, so
    // any padding after them is not checked.
    for (long i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Refuses a message carrying a non-finite number anywhere in its atoms.
// The drawing layer would pass it on to the rasteriser as it is.
bool finite_atoms(const char *cls, t_symbol *s, long argc, const t_atom *argv) {
    // Only float atoms are tested, since a long or a symbol cannot hold a non-finite value. The
    // error names the first offender by its 1-based position, for example "argument 3".
    for (long i = 0; i < argc; ++i)
        if (argv[i].type == AT_FLOAT && !std::isfinite(argv[i].value.w_float)) {
            error("%s: %s: argument %ld is not a finite number", cls, s ? s->name : "?", i + 1);
            return false;
        }
    return true;
}

// Reads argument i through mgraphics_doubles_from_atoms, so huge, tiny and non-finite values come
// back as 0. An argument past argc gives the fallback instead; for example, number(2, argv, 4, 1)
// returns 1.
double number(long argc, const t_atom *argv, long i, double fallback) {
    if (i >= argc) return fallback;
    double v = 0;
    mgraphics_doubles_from_atoms(&v, 1, const_cast<t_atom *>(argv + i));
    return v;
}

// ---- relative coordinates
//
// With W x H the "size" and A = W / H, the relative space has its origin
// at the centre, y up, -1..1 vertically and -A..A horizontally. "size" is
// kept at 1 or more on both sides, so H / 2 is never 0.

double half(const t_mgraphics *x) {
    // One relative unit in pixels: half the height of "size". With a size of 200 x 100, half is
    // 50.
    return static_cast<double>(x->size[1]) / 2;
}
double aspect(const t_mgraphics *x) {
    // With a size of 200 x 100 this is 2, so relative x runs from -2 to 2 while y runs from -1 to
    // 1.
    return static_cast<double>(x->size[0]) / static_cast<double>(x->size[1]);
}
// Maps a relative point to pixels, shifting the origin and flipping y because pixel rows grow
// downward. With a size of 200 x 100, (0, 0) becomes (100, 50), the centre, and (-2, 1) becomes
// (0, 0), the top-left corner.
void to_point(const t_mgraphics *x, double *v) {
    v[0] = (v[0] + aspect(x)) * half(x);
    v[1] = (1 - v[1]) * half(x);
}
// Lengths and radii are only scaled, with no origin shift and no flip. With a size of 200 x 100, a
// length of 0.5 becomes 25 pixels.
void to_length(const t_mgraphics *x, double *v) {
    v[0] *= half(x);
}
// A relative step (dx, dy) is scaled like a length, but dy changes sign, because a step upward is
// a negative pixel step. Example with half = 50: (0.2, 0.2) becomes (10, -10).
void to_step(const t_mgraphics *x, double *v) {
    v[0] *= half(x);
    v[1] *= -half(x);
}
// The inverse of to_point. With a size of 200 x 100, pixel (100, 50) goes back to (0, 0), and
// pixel (0, 0) goes back to (-2, 1).
void from_point(const t_mgraphics *x, double *px, double *py) {
    *px = 2 * *px / static_cast<double>(x->size[1]) - aspect(x);
    *py = 1 - 2 * *py / static_cast<double>(x->size[1]);
}

// Read afresh by every message. Switching the attribute changes how later numbers are taken, but
// never converts anything already in the context.
bool relative(const t_mgraphics *x) {
    return x->relative_coords != 0;
}

// The conversions of the table, named after their messages.
void mgraphics_path_roundcorners(t_mgraphics *x, double *v) { to_length(x, v); }
// Arc numbers are (x, y, radius, angle1, angle2). The centre is converted as a point and the
// radius as a length; the angles stay in radians and are never touched.
void mgraphics_arc(t_mgraphics *x, double *v) {
    to_point(x, v);
    to_length(x, v + 2);
}
// ovalarc carries two radii at positions 2 and 3, both scaled as lengths. Its angles at positions
// 4 and 5 are left alone.
void mgraphics_ovalarc(t_mgraphics *x, double *v) {
    to_point(x, v);
    to_length(x, v + 2);
    to_length(x, v + 3);
}
// The three pairs are the two control points and the end point. Each pair is converted as an
// absolute point.
void mgraphics_curve_to(t_mgraphics *x, double *v) {
    for (int i = 0; i < 6; i += 2) to_point(x, v + i);
}
// All three pairs are offsets from the current point, so each one is converted as a step, with dy
// flipped.
void mgraphics_rel_curve_to(t_mgraphics *x, double *v) {
    for (int i = 0; i < 6; i += 2) to_step(x, v + i);
}
// The line_to row uses this conversion too, and rel_line_to uses the one just below, since each
// pair of messages shares its argument layout.
void mgraphics_move_to(t_mgraphics *x, double *v) { to_point(x, v); }
void mgraphics_rel_move_to(t_mgraphics *x, double *v) { to_step(x, v); }
// Numbers are (x, y, width, height). The corner is converted as a point, and the width and height
// as lengths, keeping their sign. The ellipse row uses the same conversion.
void mgraphics_rectangle(t_mgraphics *x, double *v) {
    to_point(x, v);
    to_length(x, v + 2);
    to_length(x, v + 3);
}
// The corner is converted as a point, and all four numbers after it are scaled as lengths.
void mgraphics_rectangle_rounded(t_mgraphics *x, double *v) {
    to_point(x, v);
    for (int i = 2; i < 6; ++i) to_length(x, v + i);
}
// Both offsets are multiplied by half the height. Unlike to_step, y keeps its sign here, and no
// origin shift is applied.
void mgraphics_translate(t_mgraphics *x, double *v) {
    v[0] *= half(x);
    v[1] *= half(x);
}
// The line width is scaled like any other length; with half = 50, a width of 0.04 becomes 2
// pixels.
void mgraphics_set_line_width(t_mgraphics *x, double *v) { to_length(x, v); }

// ---- answers

t_kivo_err answer_floats(t_atom *rv, const double *v, long n) {
    // With no return atom the answer is dropped and 0 is returned. n must be at most six, the size
    // of the local array; callers pass 2, 3, 4 or 6.
    if (!rv) return 0;
    t_atom a[6];
    for (long i = 0; i < n; ++i) atom_setfloat(a + i, v[i]);
    atom_setobj(rv, atomarray_new(n, a));
    return 0;
}

t_object *new_pattern_object(t_jpattern *p) {
    // Wraps a pattern in a new mgraphics_pattern object, which takes it over and destroys it when
    // freed. If the object cannot be made, the pattern is destroyed here, so the caller never
    // frees it on any path. A null pattern gives null, and nothing is allocated.
    if (!p) return nullptr;
    auto *o = static_cast<t_mgraphics_pattern *>(object_alloc(_mgraphics_pattern_class));
    if (!o) {
        jgraphics_pattern_destroy(p);
        return nullptr;
    }
    o->pattern = p;
    return &o->ob;
}

// Returns -1 when there was no pattern or no carrier could be made. With no return atom the new
// carrier is freed at once, and its pattern with it.
t_kivo_err answer_pattern(t_atom *rv, t_jpattern *p) {
    t_object *o = new_pattern_object(p);
    if (!o) return -1;
    if (rv)
        atom_setobj(rv, o);
    else
        object_free(o); // nobody to hand it to
    return 0;
}

// Only an mgraphics_pattern carrier yields a pattern. Any other atom or object gives null, which
// the callers treat as "ignore the message".
t_jpattern *pattern_of(const t_atom *a) {
    if (!a || a->type != AT_OBJ || !a->value.w_obj) return nullptr;
    if (object_class(a->value.w_obj) != _mgraphics_pattern_class) return nullptr;
    return reinterpret_cast<t_mgraphics_pattern *>(a->value.w_obj)->pattern;
}

// ---- custom handlers of table messages

// Text, images and SVG drawings are rasterised by the UI library in
// integer pixels: a position or a size far outside any surface overflows
// its arithmetic or asks it for gigabytes of edges. Paths are checked by
// the drawing layer when filled; these must be checked before they draw.
constexpr double kDeviceLimit = 1e6;
// Glyphs are outlined whole before they are clipped: a glyph some hundred
// thousand pixels tall takes the UI library minutes.
constexpr double kGlyphLimit = 8192;

// Whether the user-space box maps within kDeviceLimit pixels.
bool box_in_range(t_jgraphics *g, double x, double y, double w, double h) {
    // All four corners are tested, so a rotation or skew in the matrix is covered as well. Each
    // corner must land within kDeviceLimit pixels after the user-to-device transform.
    const double xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + h, y + h};
    for (int i = 0; i < 4; ++i) {
        double px = xs[i], py = ys[i];
        jgraphics_user_to_device(g, &px, &py);
        // Written as a negated <= so that a NaN coordinate also fails the test.
        if (!(std::fabs(px) <= kDeviceLimit && std::fabs(py) <= kDeviceLimit)) return false;
    }
    return true;
}

// Checks the current point, where the text will start, and the font height scaled by the larger
// row sum of the matrix, which bounds how far the matrix stretches. Example: a row sum of 3 and a
// height of 12 give 36, well under kGlyphLimit.
bool text_in_range(t_mgraphics *x, t_symbol *s) {
    t_jgraphics *g = x->jgraphics;
    double px = 0, py = 0;
    jgraphics_get_current_point(g, &px, &py);
    jgraphics_user_to_device(g, &px, &py);
    t_jmatrix m;
    jgraphics_get_matrix(g, &m);
    const double scale = std::fmax(std::fabs(m.xx) + std::fabs(m.xy), std::fabs(m.yx) + std::fabs(m.yy));
    const double size = g->state->font.getHeight() * scale;
    if (std::fabs(px) <= kDeviceLimit && std::fabs(py) <= kDeviceLimit && size <= kGlyphLimit) return true;
    error("mgraphics: %s: the text lies too far outside the surface", s->name);
    return false;
}

// The table row guarantees at least one atom. The text check runs before anything is drawn, so
// refused text leaves the context untouched.
void mgraphics_show_text(t_mgraphics *x, t_symbol *s, long, t_atom *argv) {
    if (text_in_range(x, s)) jgraphics_show_text(x->jgraphics, atom_getsym(argv)->name);
}
void mgraphics_text_path(t_mgraphics *x, t_symbol *s, long, t_atom *argv) {
    if (text_in_range(x, s)) jgraphics_text_path(x->jgraphics, atom_getsym(argv)->name);
}

// Reads (xx, yx, xy, yy, x0, y0) from up to six atoms; false when the
// relative offset overflows.
bool read_matrix(t_mgraphics *x, long argc, t_atom *argv, t_jmatrix *m) {
    // The defaults are the identity, so missing trailing numbers keep that part of it. For
    // example, "transform 2 0 0 2" reads as a uniform scale by two with zero offsets.
    const double d[6] = {1, 0, 0, 1, 0, 0};
    double v[6];
    for (long i = 0; i < 6; ++i) v[i] = number(argc, argv, i, d[i]);
    // Only the offsets are in user units. The four coefficients are ratios, so they need no
    // conversion.
    if (relative(x)) {
        v[4] *= half(x);
        v[5] *= half(x);
    }
    // Checked after the scaling, because a finite offset multiplied by half the height can
    // overflow to infinity.
    if (!all_finite(v, 6)) return false;
    jgraphics_matrix_init(m, v[0], v[1], v[2], v[3], v[4], v[5]);
    return true;
}
// Reads its numbers exactly as set_matrix does; the two differ only in the drawing-layer call made
// with the matrix.
void mgraphics_transform(t_mgraphics *x, t_symbol *s, long argc, t_atom *argv) {
    t_jmatrix m;
    if (!read_matrix(x, argc, argv, &m)) {
        error("mgraphics: %s: arguments out of range", s->name);
        return;
    }
    jgraphics_transform(x->jgraphics, &m);
}
void mgraphics_set_matrix(t_mgraphics *x, t_symbol *s, long argc, t_atom *argv) {
    t_jmatrix m;
    if (!read_matrix(x, argc, argv, &m)) {
        error("mgraphics: %s: arguments out of range", s->name);
        return;
    }
    jgraphics_set_matrix(x->jgraphics, &m);
}

// An argument that is not a pattern carrier is ignored without an error, and the source stays as
// it was.
void mgraphics_set_source(t_mgraphics *x, t_symbol *, long, t_atom *argv) {
    if (t_jpattern *p = pattern_of(argv)) jgraphics_set_source(x->jgraphics, p);
}

// The helper may move argc and argv past a leading vxm_matrix word. It may also make a temporary
// image object, which is freed only after the source was set from its surface.
void mgraphics_set_source_surface(t_mgraphics *x, t_symbol *, long argc, t_atom *argv) {
    t_object *temporary = nullptr;
    t_jsurface *surface = mgraphics_image_surface_from_args(&argc, &argv, &temporary);
    if (surface) {
        // The atoms after the surface: argv still points at it.
        const double px = number(argc, argv, 1, 0), py = number(argc, argv, 2, 0);
        jgraphics_set_source_surface(x->jgraphics, surface, px, py);
    }
    if (temporary) object_free(temporary);
}

// Any word other than round or square, including a word that is not a cap name at all, selects
// butt.
void mgraphics_set_line_cap(t_mgraphics *x, t_symbol *, long, t_atom *argv) {
    t_symbol *w = atom_getsym(argv);
    const t_jgraphics_line_cap cap = w == g_s.round    ? JGRAPHICS_LINE_CAP_ROUND
                                     : w == g_s.square ? JGRAPHICS_LINE_CAP_SQUARE
                                                       : JGRAPHICS_LINE_CAP_BUTT;
    jgraphics_set_line_cap(x->jgraphics, cap);
}
// Any word other than round or bevel selects miter.
void mgraphics_set_line_join(t_mgraphics *x, t_symbol *, long, t_atom *argv) {
    t_symbol *w = atom_getsym(argv);
    const t_jgraphics_line_join join = w == g_s.round   ? JGRAPHICS_LINE_JOIN_ROUND
                                       : w == g_s.bevel ? JGRAPHICS_LINE_JOIN_BEVEL
                                                        : JGRAPHICS_LINE_JOIN_MITER;
    jgraphics_set_line_join(x->jgraphics, join);
}

// Both 0 turns dashing off. A length that is not positive is refused: the
// UI library's dasher never finishes a pattern with a zero or negative step.
void mgraphics_set_dash(t_mgraphics *x, t_symbol *, long argc, t_atom *argv) {
    // The table row guarantees two atoms, and extra ones are ignored. Because the numbers pass
    // through mgraphics_doubles_from_atoms, a huge length arrives as 0 and is then refused below.
    double d[2];
    mgraphics_doubles_from_atoms(d, 2, argv);
    (void)argc;
    // Only exactly 0 0 turns dashing off. A pair such as 0 5 is refused by the next test.
    if (d[0] == 0 && d[1] == 0) {
        jgraphics_set_dash(x->jgraphics, nullptr, 0, 0);
        return;
    }
    // Uses the negated form so that NaN would also be refused, even though the conversion already
    // maps it to 0.
    if (!(d[0] > 0) || !(d[1] > 0)) {
        error("mgraphics: set_dash: dash lengths must be positive (0 0 turns dashing off)");
        return;
    }
    jgraphics_set_dash(x->jgraphics, d, 2, 0);
}

// ---- paths far outside the surface
//
// The UI library flattens curves into segments in proportion to their
// size before it clips them: a curve through a control point at 1e30 asks
// for gigabytes. Fills and strokes of a path reaching beyond kPathLimit
// pixels (or with such a line width) are refused.
constexpr double kPathLimit = 1e7;

// An empty path always passes. Otherwise every edge of the path's bounds under the base transform
// must lie within kPathLimit pixels. Example: a path reaching x = 2e7 is refused, while one
// reaching 5e6 passes.
bool path_in_range(t_jgraphics *g) {
    const t_jgraphics_state *st = g->state;
    if (g->path.isEmpty()) return true;
    const juce::Rectangle<float> b = g->path.getBoundsTransformed(st->baseTransform);
    const double edges[4] = {b.getX(), b.getY(), b.getRight(), b.getBottom()};
    for (double e : edges)
        if (!(std::fabs(e) <= kPathLimit)) return false;
    // The width is scaled by the user matrix followed by the base transform, so a thin line under
    // a huge scale is caught as well.
    const double width = st->lineWidth * jgraphics_scale_factor_from_transform(st->userMatrix.followedBy(st->baseTransform));
    return std::fabs(width) <= kPathLimit || !std::isfinite(width);
}

// ---- the table

// Calls fn with the context and n doubles.
void call_drawfn(t_mgraphics_drawfn fn, t_jgraphics *g, const double *v, long n) {
    using D = double;
    // Picks the function type by the count so that the doubles go as real arguments. Each row's
    // nargs must match the true signature of its function, because the pointer was stored with its
    // type erased.
    switch (n) {
    case 0: reinterpret_cast<void (*)(t_jgraphics *)>(fn)(g); break;
    case 1: reinterpret_cast<void (*)(t_jgraphics *, D)>(fn)(g, v[0]); break;
    case 2: reinterpret_cast<void (*)(t_jgraphics *, D, D)>(fn)(g, v[0], v[1]); break;
    case 3: reinterpret_cast<void (*)(t_jgraphics *, D, D, D)>(fn)(g, v[0], v[1], v[2]); break;
    case 4: reinterpret_cast<void (*)(t_jgraphics *, D, D, D, D)>(fn)(g, v[0], v[1], v[2], v[3]); break;
    case 5:
        reinterpret_cast<void (*)(t_jgraphics *, D, D, D, D, D)>(fn)(g, v[0], v[1], v[2], v[3], v[4]);
        break;
    case 6:
        reinterpret_cast<void (*)(t_jgraphics *, D, D, D, D, D, D)>(fn)(g, v[0], v[1], v[2], v[3], v[4],
                                                                        v[5]);
        break;
    // Counts above six never get here, since mgraphics_add_jgraphics_method refuses any row with
    // more than kMaxNumbers.
    default: break;
    }
}

// Erases the function's type so that every row fits one field; call_drawfn casts it back by the
// count of numbers.
template <typename F>
t_mgraphics_drawfn drawfn(F f) {
    return reinterpret_cast<t_mgraphics_drawfn>(f);
}

// Each row gives a name, a function, a conversion, a custom handler, a count of numbers and the
// autofill flag. Rows with a custom handler leave the function null.
void add_table(t_class *c) {
    struct Row {
        const char *name;
        t_mgraphics_drawfn fn;
        t_mgraphics_convertfn conv;
        t_mgraphics_customfn custom;
        long nargs;
        long autofill;
    };
    const Row rows[] = {
        {"new_path", drawfn(jgraphics_new_path), nullptr, nullptr, 0, 0},
        {"close_path", drawfn(jgraphics_close_path), nullptr, nullptr, 0, 0},
        {"path_roundcorners", drawfn(jgraphics_path_roundcorners), mgraphics_path_roundcorners, nullptr, 1, 0},
        {"arc", drawfn(jgraphics_arc), mgraphics_arc, nullptr, 5, 0},
        {"arc_negative", drawfn(jgraphics_arc_negative), mgraphics_arc, nullptr, 5, 0},
        {"ovalarc", drawfn(jgraphics_ovalarc), mgraphics_ovalarc, nullptr, 6, 0},
        {"curve_to", drawfn(jgraphics_curve_to), mgraphics_curve_to, nullptr, 6, 0},
        {"rel_curve_to", drawfn(jgraphics_rel_curve_to), mgraphics_rel_curve_to, nullptr, 6, 0},
        {"move_to", drawfn(jgraphics_move_to), mgraphics_move_to, nullptr, 2, 0},
        {"line_to", drawfn(jgraphics_line_to), mgraphics_move_to, nullptr, 2, 0},
        {"rel_move_to", drawfn(jgraphics_rel_move_to), mgraphics_rel_move_to, nullptr, 2, 0},
        {"rel_line_to", drawfn(jgraphics_rel_line_to), mgraphics_rel_move_to, nullptr, 2, 0},
        {"rectangle", drawfn(jgraphics_rectangle), mgraphics_rectangle, nullptr, 4, 1},
        {"ellipse", drawfn(jgraphics_ellipse), mgraphics_rectangle, nullptr, 4, 1},
        {"rectangle_rounded", drawfn(jgraphics_rectangle_rounded), mgraphics_rectangle_rounded, nullptr, 6, 1},
        {"set_font_size", drawfn(jgraphics_set_font_size), nullptr, nullptr, 1, 0},
        {"show_text", nullptr, nullptr, mgraphics_show_text, 1, 0},
        {"text_path", nullptr, nullptr, mgraphics_text_path, 1, 0},
        {"translate", drawfn(jgraphics_translate), mgraphics_translate, nullptr, 2, 0},
        {"scale", drawfn(jgraphics_scale), nullptr, nullptr, 2, 0},
        {"rotate", drawfn(jgraphics_rotate), nullptr, nullptr, 1, 0},
        {"transform", nullptr, nullptr, mgraphics_transform, 6, 0},
        {"set_matrix", nullptr, nullptr, mgraphics_set_matrix, 6, 0},
        {"identity_matrix", drawfn(jgraphics_identity_matrix), nullptr, nullptr, 0, 0},
        {"save", drawfn(jgraphics_save), nullptr, nullptr, 0, 0},
        {"restore", drawfn(jgraphics_restore), nullptr, nullptr, 0, 0},
        {"push_group", drawfn(jgraphics_push_group), nullptr, nullptr, 0, 0},
        {"pop_group_to_source", drawfn(jgraphics_pop_group_to_source), nullptr, nullptr, 0, 0},
        {"set_source_rgba", drawfn(jgraphics_set_source_rgba), nullptr, nullptr, 4, 0},
        {"set_source_rgb", drawfn(jgraphics_set_source_rgb), nullptr, nullptr, 3, 0},
        {"scale_source_rgba", drawfn(jgraphics_scale_source_rgba), nullptr, nullptr, 4, 0},
        {"translate_source_rgba", drawfn(jgraphics_translate_source_rgba), nullptr, nullptr, 4, 0},
        {"set_source", nullptr, nullptr, mgraphics_set_source, 1, 0},
        {"set_source_surface", nullptr, nullptr, mgraphics_set_source_surface, 1, 0},
        {"set_line_cap", nullptr, nullptr, mgraphics_set_line_cap, 1, 0},
        {"set_line_join", nullptr, nullptr, mgraphics_set_line_join, 1, 0},
        {"set_line_width", drawfn(jgraphics_set_line_width), mgraphics_set_line_width, nullptr, 1, 0},
        {"fill", drawfn(jgraphics_fill), nullptr, nullptr, 0, 0},
        {"fill_preserve", drawfn(jgraphics_fill_preserve), nullptr, nullptr, 0, 0},
        {"paint", drawfn(jgraphics_paint), nullptr, nullptr, 0, 0},
        {"stroke", drawfn(jgraphics_stroke), nullptr, nullptr, 0, 0},
        {"stroke_preserve", drawfn(jgraphics_stroke_preserve), nullptr, nullptr, 0, 0},
        {"fill_with_alpha", drawfn(jgraphics_fill_with_alpha), nullptr, nullptr, 1, 0},
        {"fill_preserve_with_alpha", drawfn(jgraphics_fill_preserve_with_alpha), nullptr, nullptr, 1, 0},
        {"paint_with_alpha", drawfn(jgraphics_paint_with_alpha), nullptr, nullptr, 1, 0},
        {"stroke_with_alpha", drawfn(jgraphics_stroke_with_alpha), nullptr, nullptr, 1, 0},
        {"stroke_preserve_with_alpha", drawfn(jgraphics_stroke_preserve_with_alpha), nullptr, nullptr, 1, 0},
        {"set_dash", nullptr, nullptr, mgraphics_set_dash, 2, 0},
    };
    // Each row becomes one record in g_methods and one message on the class. Every such message
    // goes to mgraphics_call_jgraphics_method.
    for (const Row &r : rows)
        mgraphics_add_jgraphics_method(c, r.fn, r.conv, r.custom, r.name, r.nargs, r.autofill);
}

// ---- messages registered directly

t_jgraphics *context(t_mgraphics *x) {
    // Null for a null object, and for an owned object whose owner has not yet set "jgraphics". The
    // directly registered messages below then do nothing quietly.
    return x ? x->jgraphics : nullptr;
}

// The copied path goes into a new mgraphics_path carrier, which destroys it when freed. With no
// return atom the carrier is made and freed at once.
t_kivo_err mgraphics_copy_path(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_jgraphics *g = context(x);
    if (!g) return 0;
    auto *o = static_cast<t_mgraphics_path *>(object_alloc(_mgraphics_path_class));
    if (!o) return -1;
    o->path = jgraphics_copy_path(g);
    if (rv)
        atom_setobj(rv, o);
    else
        object_free(o);
    return 0;
}

// Only an mgraphics_path carrier holding a path is appended. Any other argument is ignored without
// an error.
void mgraphics_append_path(t_mgraphics *x, t_symbol *, long argc, t_atom *argv) {
    t_jgraphics *g = context(x);
    if (!g || argc < 1 || argv->type != AT_OBJ || !argv->value.w_obj) return;
    if (object_class(argv->value.w_obj) != _mgraphics_path_class) return;
    if (t_jpath *p = reinterpret_cast<t_mgraphics_path *>(argv->value.w_obj)->path) jgraphics_append_path(g, p);
}

// The point is mapped back to relative space when that mode is on, so a current point set by
// "move_to 0 0" reads back as 0 0. Without a context the answer is 0 0.
t_kivo_err mgraphics_get_current_point(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv) {
    double v[2] = {0, 0};
    if (t_jgraphics *g = context(x)) {
        jgraphics_get_current_point(g, v, v + 1);
        if (relative(x)) from_point(x, v, v + 1);
    }
    return answer_floats(rv, v, 2);
}

// Up to two style words may follow the face name, in either order: "name bold italic" sets both,
// and other words are ignored.
void mgraphics_select_font_face(t_mgraphics *x, t_symbol *s, long argc, t_atom *argv) {
    t_jgraphics *g = context(x);
    if (!g || argc < 1 || !finite_atoms("mgraphics", s, argc, argv)) return;
    long italic = 0, bold = 0;
    for (long i = 1; i < argc && i < 3; ++i) {
        t_symbol *w = atom_getsym(argv + i);
        if (w == g_s.italic) italic = 1;
        if (w == g_s.bold) bold = 1;
    }
    jgraphics_select_font_face(g, atom_getsym(argv)->name,
                               italic ? JGRAPHICS_FONT_SLANT_ITALIC : JGRAPHICS_FONT_SLANT_NORMAL,
                               bold ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL);
}

// Answers ascent, descent and height. The struct is zeroed first, so any field the drawing layer
// leaves unset answers 0.
t_kivo_err mgraphics_font_extents(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_jgraphics *g = context(x);
    if (!g) return 0;
    t_jgraphics_font_extents e = {};
    jgraphics_font_extents(g, &e);
    const double v[3] = {e.ascent, e.descent, e.height};
    return answer_floats(rv, v, 3);
}

// Answers the width and height of the first argument, set in the current font. Nothing is drawn
// and no relative conversion applies.
t_kivo_err mgraphics_text_measure(t_mgraphics *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    t_jgraphics *g = context(x);
    if (!g || argc < 1) return 0;
    double v[2] = {0, 0};
    jgraphics_text_measure(g, atom_getsym(argv)->name, v, v + 1);
    return answer_floats(rv, v, 2);
}

// The list arrives allocated and is freed here on both branches. At most kMaxFontNames names are
// answered.
t_kivo_err mgraphics_getfontlist(t_mgraphics *, t_symbol *, long, t_atom *, t_atom *rv) {
    long count = 0;
    t_symbol **fonts = nullptr;
    if (jfont_getfontlist(&count, &fonts) != 0 || count <= 0) {
        if (fonts) sysmem_freeptr(fonts);
        error("no fonts available");
        return -1;
    }
    const long n = count < kMaxFontNames ? count : kMaxFontNames;
    t_atom names[kMaxFontNames];
    for (long i = 0; i < n; ++i) atom_setsym(names + i, fonts[i]);
    sysmem_freeptr(fonts);
    if (rv) atom_setobj(rv, atomarray_new(n, names));
    return 0;
}

// Shared by the three number-based creators. It reads count numbers, at most six because of the
// buffer, with missing ones taken from d. With no arguments nothing is made and 0 is returned.
t_kivo_err pattern_create(t_symbol *s, long argc, t_atom *argv, t_atom *rv, long count, const double *d,
                          t_jpattern *(*make)(const double *)) {
    if (argc < 1 || !finite_atoms("mgraphics", s, argc, argv)) return 0;
    double v[6];
    for (long i = 0; i < count; ++i) v[i] = number(argc, argv, i, d[i]);
    return answer_pattern(rv, make(v));
}

// The defaults give opaque black, so "pattern_create_rgba 1 0 0" makes opaque red.
t_kivo_err mgraphics_pattern_create_rgba(t_mgraphics *, t_symbol *s, long argc, t_atom *argv, t_atom *rv) {
    const double d[4] = {0, 0, 0, 1};
    return pattern_create(s, argc, argv, rv, 4, d, [](const double *v) {
        return jgraphics_pattern_create_rgba(v[0], v[1], v[2], v[3]);
    });
}
// The four numbers are taken as given. Relative mode never applies to pattern coordinates.
t_kivo_err mgraphics_pattern_create_linear(t_mgraphics *, t_symbol *s, long argc, t_atom *argv, t_atom *rv) {
    const double d[4] = {0, 0, 0, 0};
    return pattern_create(s, argc, argv, rv, 4, d, [](const double *v) {
        return jgraphics_pattern_create_linear(v[0], v[1], v[2], v[3]);
    });
}
// Six numbers, each defaulting to 0.
t_kivo_err mgraphics_pattern_create_radial(t_mgraphics *, t_symbol *s, long argc, t_atom *argv, t_atom *rv) {
    const double d[6] = {0, 0, 0, 0, 0, 0};
    return pattern_create(s, argc, argv, rv, 6, d, [](const double *v) {
        return jgraphics_pattern_create_radial(v[0], v[1], v[2], v[3], v[4], v[5]);
    });
}

// Only a surface is read here, so unlike the other creators the atoms are not checked for
// finiteness.
t_kivo_err mgraphics_pattern_create_for_surface(t_mgraphics *, t_symbol *, long argc, t_atom *argv,
                                                t_atom *rv) {
    t_object *temporary = nullptr;
    t_jsurface *surface = mgraphics_image_surface_from_args(&argc, &argv, &temporary);
    t_kivo_err err = 0;
    if (surface) err = answer_pattern(rv, jgraphics_pattern_create_for_surface(surface));
    if (temporary) object_free(temporary);
    return err;
}

// The popped group becomes a pattern carrier for the caller. With no return atom, answer_pattern
// frees it right away.
t_kivo_err mgraphics_pop_group(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_jgraphics *g = context(x);
    if (!g) return 0;
    return answer_pattern(rv, jgraphics_pop_group(g));
}

// The coefficients are answered as they are. Only the offsets are divided by half the height, the
// inverse of read_matrix; for example, with size 100 x 100 a 50-pixel offset answers 1.
t_kivo_err mgraphics_get_matrix(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_jgraphics *g = context(x);
    if (!g) return 0;
    t_jmatrix m;
    jgraphics_get_matrix(g, &m);
    double v[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    if (relative(x)) {
        v[4] /= half(x);
        v[5] /= half(x);
    }
    return answer_floats(rv, v, 6);
}

// The point converted is the two arguments (0 0 when missing), taken as a
// point in relative mode; the answer is converted back the same way.
t_kivo_err convert_point(t_mgraphics *x, t_symbol *s, long argc, t_atom *argv, t_atom *rv,
                         void (*fn)(t_jgraphics *, double *, double *)) {
    t_jgraphics *g = context(x);
    if (!g || !finite_atoms("mgraphics", s, argc, argv)) return 0;
    double v[2] = {number(argc, argv, 0, 0), number(argc, argv, 1, 0)};
    // to_point can overflow a finite input, so the finiteness check comes after it.
    if (relative(x)) to_point(x, v);
    if (!all_finite(v, 2)) {
        error("mgraphics: %s: arguments out of range", s->name);
        return -1;
    }
    fn(g, v, v + 1);
    // The answer is mapped back to relative space, so in that mode both directions take and give
    // relative numbers.
    if (relative(x)) from_point(x, v, v + 1);
    return answer_floats(rv, v, 2);
}
t_kivo_err mgraphics_user_to_device(t_mgraphics *x, t_symbol *s, long argc, t_atom *argv, t_atom *rv) {
    return convert_point(x, s, argc, argv, rv, jgraphics_user_to_device);
}
t_kivo_err mgraphics_device_to_user(t_mgraphics *x, t_symbol *s, long argc, t_atom *argv, t_atom *rv) {
    return convert_point(x, s, argc, argv, rv, jgraphics_device_to_user);
}

// Maps the numeric cap back to the words set_line_cap accepts. Any other value reads as butt.
t_kivo_err mgraphics_get_line_cap(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_jgraphics *g = context(x);
    if (!g) return 0;
    const long cap = jgraphics_get_line_cap(g);
    if (rv) atom_setsym(rv, cap == JGRAPHICS_LINE_CAP_ROUND    ? g_s.round
                            : cap == JGRAPHICS_LINE_CAP_SQUARE ? g_s.square
                                                               : g_s.butt);
    return 0;
}
t_kivo_err mgraphics_get_line_join(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_jgraphics *g = context(x);
    if (!g) return 0;
    const long join = jgraphics_get_line_join(g);
    if (rv) atom_setsym(rv, join == JGRAPHICS_LINE_JOIN_ROUND   ? g_s.round
                            : join == JGRAPHICS_LINE_JOIN_BEVEL ? g_s.bevel
                                                                : g_s.miter);
    return 0;
}
t_kivo_err mgraphics_get_line_width(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_jgraphics *g = context(x);
    if (!g) return 0;
    if (rv) atom_setfloat(rv, jgraphics_get_line_width(g));
    return 0;
}

// Arguments are a surface, then optionally four numbers used as both the source and destination
// box, then optionally four more that replace the destination. For example, "img 0 0 10 10 5 5 20
// 20" stretches the 10 x 10 corner into a 20 x 20 box at 5, 5.
void mgraphics_image_surface_draw(t_mgraphics *x, t_symbol *s, long argc, t_atom *argv) {
    t_jgraphics *g = context(x);
    if (!g || !finite_atoms("mgraphics", s, argc, argv)) return;
    // The count is taken before the helper may shift argc past a leading vxm_matrix word.
    const long total = argc;
    t_object *temporary = nullptr;
    t_jsurface *surface = mgraphics_image_surface_from_args(&argc, &argv, &temporary);
    if (surface) {
        const double w = static_cast<double>(jgraphics_image_surface_get_width(surface));
        const double h = static_cast<double>(jgraphics_image_surface_get_height(surface));
        double src[4] = {0, 0, w, h}, dst[4] = {0, 0, w, h};
        // The numbers follow the surface atom (argv still points at it).
        if (total >= 5) {
            for (long i = 0; i < 4; ++i) src[i] = dst[i] = number(argc, argv, 1 + i, 0);
            if (total >= 9)
                for (long i = 0; i < 4; ++i) dst[i] = number(argc, argv, 5 + i, 0);
        }
        // Only the destination is converted; the source box stays in image pixels.
        if (relative(x)) {
            to_point(x, dst);
            to_length(x, dst + 2);
            to_length(x, dst + 3);
        }
        // The destination must be finite and must map within kDeviceLimit pixels. Otherwise
        // nothing is drawn and one error is posted.
        if (all_finite(dst, 4) && box_in_range(g, dst[0], dst[1], dst[2], dst[3])) {
            jgraphics_image_surface_draw(g, surface, t_rect{src[0], src[1], src[2], src[3]},
                                         t_rect{dst[0], dst[1], dst[2], dst[3]});
        } else {
            error("mgraphics: %s: arguments out of range", s->name);
        }
    }
    if (temporary) object_free(temporary);
}

// No numbers are read and no range is checked. The whole surface goes to the drawing layer's fast
// draw.
void mgraphics_image_surface_draw_fast(t_mgraphics *x, t_symbol *, long argc, t_atom *argv) {
    t_jgraphics *g = context(x);
    if (!g) return;
    t_object *temporary = nullptr;
    if (t_jsurface *surface = mgraphics_image_surface_from_args(&argc, &argv, &temporary))
        jgraphics_image_surface_draw_fast(g, surface);
    if (temporary) object_free(temporary);
}

// Without a rectangle, the box tested is the drawing's own size at the origin. A colour remap is
// applied to a copy, which is destroyed afterwards, so the carrier's drawing keeps its colours.
void svg_draw(t_jgraphics *g, t_symbol *s, t_jsvg *svg, t_jsvg_remap *remap, const t_rect *rect, double opacity) {
    double w = 0, h = 0;
    if (!rect) jsvg_get_size(svg, &w, &h);
    const bool fits = rect ? box_in_range(g, rect->x, rect->y, rect->width, rect->height) : box_in_range(g, 0, 0, w, h);
    if (!fits) {
        error("mgraphics: %s: the drawing lies too far outside the surface", s->name);
        return;
    }
    t_jsvg *copy = nullptr;
    if (remap) {
        jsvg_remap_perform(remap, &copy);
        // A remap that yields no copy draws nothing.
        if (!copy) return;
        svg = copy;
    }
    if (rect) {
        t_rect r = *rect;
        jgraphics_draw_jsvg(g, svg, &r, 0, opacity);
    } else {
        jsvg_render(svg, g);
    }
    if (copy) jsvg_destroy(copy);
}

// Arguments are a carrier, or a name or markup, then optionally x, y, w and h, then an opacity.
// With fewer than five atoms the drawing is rendered at its natural size with opacity 1.
void mgraphics_svg_render(t_mgraphics *x, t_symbol *s, long argc, t_atom *argv) {
    t_jgraphics *g = context(x);
    if (!g || argc < 1 || !finite_atoms("mgraphics", s, argc, argv)) return;
    t_rect rect = {0, 0, 0, 0};
    double opacity = 1;
    const bool with_rect = argc >= 5;
    if (with_rect) {
        rect = t_rect{number(argc, argv, 1, 0), number(argc, argv, 2, 0), number(argc, argv, 3, 0),
                      number(argc, argv, 4, 0)};
        opacity = number(argc, argv, 5, 1);
    }
    t_object *o = argv->type == AT_OBJ ? static_cast<t_object *>(argv->value.w_obj) : nullptr;
    if (o && object_class(o) == _mgraphics_svg_class) {
        auto *sv = reinterpret_cast<t_mgraphics_svg *>(o);
        // A carrier's own remap is applied, while a carrier made below from a name has none.
        if (sv->svg) svg_draw(g, s, sv->svg, sv->remap, with_rect ? &rect : nullptr, opacity);
        return;
    }
    // Anything else names or holds the SVG: a carrier made for this call.
    auto *tmp = reinterpret_cast<t_mgraphics_svg *>(object_new_typed(g_s.nobox, gensym("mgraphics_svg"), 1, argv));
    // The temporary carrier is freed after one draw, so a named drawing is loaded again by every
    // such message.
    if (!tmp) return;
    if (tmp->svg) svg_draw(g, s, tmp->svg, nullptr, with_rect ? &rect : nullptr, opacity);
    object_free(tmp);
}

// The count is checked before the context, so a short message reports an error even without one. A
// point that overflows in conversion answers 0, outside, instead of an error.
t_kivo_err mgraphics_in_fill(t_mgraphics *x, t_symbol *s, long argc, t_atom *argv, t_atom *rv) {
    if (argc < 2) {
        error("mgraphics: in_fill needs x and y args");
        return -1;
    }
    t_jgraphics *g = context(x);
    if (!g || !finite_atoms("mgraphics", s, argc, argv)) return 0;
    double v[2];
    mgraphics_doubles_from_atoms(v, 2, argv);
    if (relative(x)) to_point(x, v);
    const long inside = all_finite(v, 2) ? jgraphics_in_fill(g, v[0], v[1]) : 0;
    if (rv) atom_setlong(rv, inside ? 1 : 0);
    return 0;
}

// Both corners are mapped back as points in relative mode. Because y flips, the first corner's y
// is the larger relative value.
t_kivo_err mgraphics_fill_extents(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv) {
    double v[4] = {0, 0, 0, 0};
    if (t_jgraphics *g = context(x)) {
        jgraphics_fill_extents(g, v, v + 1, v + 2, v + 3);
        if (relative(x)) {
            from_point(x, v, v + 1);
            from_point(x, v + 2, v + 3);
        }
    }
    return answer_floats(rv, v, 4);
}

// Only an owned object asks for a redraw, and only when the box hooks provide box_redraw.
void mgraphics_redraw(t_mgraphics *x) {
    if (x->owner && g_graphics_hooks.box_redraw) g_graphics_hooks.box_redraw(x->owner);
}

// Calls the owner's own paint method with its view, between save and restore, so any state that
// paint leaves behind is undone afterwards.
void mgraphics_parentpaint(t_mgraphics *x) {
    if (!x->owner || !x->jgraphics || !x->view) return;
    method paint = object_getmethod(x->owner, g_s.paint);
    if (!paint) return;
    jgraphics_save(x->jgraphics);
    reinterpret_cast<void (*)(t_object *, t_object *)>(reinterpret_cast<void (*)()>(paint))(x->owner, x->view);
    jgraphics_restore(x->jgraphics);
}

// The first word names the fill, and an empty word does nothing. The rectangle covers all of
// "size" unless four numbers follow the word.
void mgraphics_attr_setfill(t_mgraphics *x, t_symbol *s, long argc, t_atom *argv) {
    if (!x->owner || !x->jgraphics || argc < 1 || !finite_atoms("mgraphics", s, argc, argv)) return;
    t_symbol *name = atom_getsym(argv);
    if (name == g_s.empty) return;
    t_rect r = {0, 0, static_cast<double>(x->size[0]), static_cast<double>(x->size[1])};
    if (argc >= 5)
        r = t_rect{number(argc, argv, 1, 0), number(argc, argv, 2, 0), number(argc, argv, 3, 0),
                   number(argc, argv, 4, 0)};
    // The context keeps its own reference to a gradient it takes as source.
    if (t_jpattern *p = jgraphics_attr_setfill(x->owner, x->jgraphics, name, &r)) jgraphics_pattern_destroy(p);
}

// Clears the "size" area of the own surface. An owned object has no surface of its own, so nothing
// happens for it.
void mgraphics_clear_surface(t_mgraphics *x) {
    if (x->surface) jgraphics_image_surface_clear(x->surface, 0, 0, x->size[0], x->size[1]);
}

// "size": what relative coordinates refer to, and the area "clear_surface"
// clears. Both sides stay within 1 .. the largest surface side, so the
// conversions never divide by zero.
t_kivo_err mgraphics_size_set(t_mgraphics *x, t_object *, long ac, t_atom *av) {
    // The height defaults to the width. Both sides are checked as doubles before truncation, so
    // 0.5 is refused and 2.7 is stored as 2.
    if (ac < 1 || !av) return -1;
    if (!finite_atoms("mgraphics", gensym("size"), ac, av)) return -1;
    const double w = atom_getfloat(av), h = ac > 1 ? atom_getfloat(av + 1) : w;
    if (!(w >= 1 && h >= 1 && w <= KIVO_JSURFACE_MAX_SIDE && h <= KIVO_JSURFACE_MAX_SIDE)) {
        error("mgraphics: size: %g x %g is out of range (1 to %d per side)", w, h, KIVO_JSURFACE_MAX_SIDE);
        return -1;
    }
    x->size[0] = static_cast<t_atom_long>(w);
    x->size[1] = static_cast<t_atom_long>(h);
    return 0;
}

// ---- "mgraphics_pattern"

t_mgraphics_pattern *mgraphics_pattern_new(t_symbol *, long, t_atom *) {
    // The carrier starts empty; answer_pattern fills it after allocation.
    auto *x = static_cast<t_mgraphics_pattern *>(object_alloc(_mgraphics_pattern_class));
    if (x) x->pattern = nullptr;
    return x;
}
// The carrier owns its pattern, so it destroys the pattern when it is freed.
void mgraphics_pattern_free(t_mgraphics_pattern *x) {
    jgraphics_pattern_destroy(x->pattern);
    x->pattern = nullptr;
}

// Numbers are (offset, r, g, b, a): alpha defaults to 1 and the rest to 0.
void mgraphics_pattern_add_color_stop_rgba(t_mgraphics_pattern *x, t_symbol *s, long argc, t_atom *argv) {
    if (!x->pattern || argc < 1 || !finite_atoms("mgraphics_pattern", s, argc, argv)) return;
    const double d[5] = {0, 0, 0, 0, 1};
    double v[5];
    for (long i = 0; i < 5; ++i) v[i] = number(argc, argv, i, d[i]);
    jgraphics_pattern_add_color_stop_rgba(x->pattern, v[0], v[1], v[2], v[3], v[4]);
}
// Indexes the names by the numeric type. Any value outside 0..3 reads as solid.
t_kivo_err mgraphics_pattern_get_type(t_mgraphics_pattern *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (!x->pattern) return 0;
    t_symbol *names[4] = {g_s.solid, g_s.surface, g_s.linear, g_s.radial};
    const long t = jgraphics_pattern_get_type(x->pattern);
    if (rv) atom_setsym(rv, names[t >= 0 && t < 4 ? t : 0]);
    return 0;
}
// No argument, or a word that is not an extend name, selects none.
void mgraphics_pattern_set_extend(t_mgraphics_pattern *x, t_symbol *, long argc, t_atom *argv) {
    if (!x->pattern) return;
    t_symbol *w = argc > 0 ? atom_getsym(argv) : g_s.none;
    const t_jgraphics_extend e = w == g_s.repeat    ? JGRAPHICS_EXTEND_REPEAT
                                 : w == g_s.reflect ? JGRAPHICS_EXTEND_REFLECT
                                 : w == g_s.pad     ? JGRAPHICS_EXTEND_PAD
                                                    : JGRAPHICS_EXTEND_NONE;
    jgraphics_pattern_set_extend(x->pattern, e);
}
t_kivo_err mgraphics_pattern_get_extend(t_mgraphics_pattern *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (!x->pattern) return 0;
    t_symbol *names[4] = {g_s.none, g_s.repeat, g_s.reflect, g_s.pad};
    const long e = jgraphics_pattern_get_extend(x->pattern);
    if (rv) atom_setsym(rv, names[e >= 0 && e < 4 ? e : 0]);
    return 0;
}
// Sets an absolute matrix on the pattern, with the identity as the default. Unlike the context's
// set_matrix, no relative conversion applies here.
void mgraphics_pattern_set_matrix(t_mgraphics_pattern *x, t_symbol *s, long argc, t_atom *argv) {
    if (!x->pattern || !finite_atoms("mgraphics_pattern", s, argc, argv)) return;
    const double d[6] = {1, 0, 0, 1, 0, 0};
    double v[6];
    for (long i = 0; i < 6; ++i) v[i] = number(argc, argv, i, d[i]);
    t_jmatrix m;
    jgraphics_matrix_init(&m, v[0], v[1], v[2], v[3], v[4], v[5]);
    jgraphics_pattern_set_matrix(x->pattern, &m);
}
t_kivo_err mgraphics_pattern_get_matrix(t_mgraphics_pattern *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (!x->pattern) return 0;
    t_jmatrix m;
    jgraphics_pattern_get_matrix(x->pattern, &m);
    const double v[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    return answer_floats(rv, v, 6);
}
void mgraphics_pattern_translate(t_mgraphics_pattern *x, t_symbol *s, long argc, t_atom *argv) {
    if (!x->pattern || !finite_atoms("mgraphics_pattern", s, argc, argv)) return;
    jgraphics_pattern_translate(x->pattern, number(argc, argv, 0, 0), number(argc, argv, 1, 0));
}
void mgraphics_pattern_scale(t_mgraphics_pattern *x, t_symbol *s, long argc, t_atom *argv) {
    if (!x->pattern || !finite_atoms("mgraphics_pattern", s, argc, argv)) return;
    jgraphics_pattern_scale(x->pattern, number(argc, argv, 0, 1), number(argc, argv, 1, 1));
}
void mgraphics_pattern_rotate(t_mgraphics_pattern *x, t_symbol *s, long argc, t_atom *argv) {
    if (!x->pattern || !finite_atoms("mgraphics_pattern", s, argc, argv)) return;
    jgraphics_pattern_rotate(x->pattern, number(argc, argv, 0, 0));
}
// Does nothing on an empty carrier, like every other pattern message.
void mgraphics_pattern_identity_matrix(t_mgraphics_pattern *x) {
    if (x->pattern) jgraphics_pattern_identity_matrix(x->pattern);
}
// Answers the pattern's surface to other code through an AT_CANT message. An empty carrier answers
// null.
void *mgraphics_pattern_get_surface_private(t_mgraphics_pattern *x) {
    return x->pattern ? jgraphics_pattern_get_surface(x->pattern) : nullptr;
}

// ---- "mgraphics_path"

t_mgraphics_path *mgraphics_path_new(t_symbol *, long, t_atom *) {
    // The carrier starts empty; copy_path sets its path after allocation.
    auto *x = static_cast<t_mgraphics_path *>(object_alloc(_mgraphics_path_class));
    if (x) x->path = nullptr;
    return x;
}
// The carrier owns its path and destroys it when it is freed.
void mgraphics_path_free(t_mgraphics_path *x) {
    jgraphics_path_destroy(x->path);
    x->path = nullptr;
}

// ---- "mgraphics_svg"

bool looks_like_markup(const char *text) {
    return std::strstr(text, "<svg") || std::strstr(text, "<SVG") || std::strstr(text, "</");
}

// The single argument is markup or a file name. On any failure an error is posted, but the carrier
// is still returned without a drawing, so "loaded" reads 0.
t_mgraphics_svg *mgraphics_svg_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_mgraphics_svg *>(object_alloc(_mgraphics_svg_class));
    if (!x) return nullptr;
    x->svg = nullptr;
    x->loaded = 0;
    x->remap = nullptr;
    if (argc < 1 || !argv) return x;
    const char *text = atom_getsym(argv)->name;
    if (looks_like_markup(text)) {
        x->svg = jsvg_create_from_xmlstring(text);
        if (!x->svg) error("could not create svg object from XML string");
    } else {
        char name[kSvgNameSize];
        // Copies the name into a writable buffer of kSvgNameSize bytes; a longer name is cut to
        // fit.
        std::snprintf(name, sizeof name, "%s", text);
        short path = 0;
        t_fourcc type = 0;
        if (!name[0] || locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
            error("could not locate svg file: %s", text);
        } else {
            x->svg = jsvg_create_from_file(name, path);
            if (!x->svg) error("could not create svg object for file: %s", name);
        }
    }
    x->loaded = x->svg ? 1 : 0;
    return x;
}
void mgraphics_svg_free(t_mgraphics_svg *x) {
    // The remap refers to the drawing: it goes first.
    jsvg_remap_destroy(x->remap);
    x->remap = nullptr;
    jsvg_destroy(x->svg);
    x->svg = nullptr;
}

// Getter of the read-only "size" attribute. atom_alloc_array makes room for two atoms, and an
// empty carrier answers 0 0.
t_kivo_err mgraphics_svg_size_get(t_mgraphics_svg *x, t_object *, long *ac, t_atom **av) {
    if (!ac || !av) return -1;
    char alloc = 0;
    if (atom_alloc_array(2, ac, av, &alloc)) return -1;
    double w = 0, h = 0;
    if (x->svg) jsvg_get_size(x->svg, &w, &h);
    atom_setfloat(*av, w);
    atom_setfloat(*av + 1, h);
    *ac = 2;
    return 0;
}

// The eight numbers are the colour to find, then the colour to put in its place. The remap is made
// on first use and kept, so later calls add mappings until mapreset.
void mgraphics_svg_mapcolor(t_mgraphics_svg *x, t_symbol *s, long argc, t_atom *argv) {
    if (!x->svg || argc < 8 || !finite_atoms("mgraphics_svg", s, argc, argv)) return;
    double v[8];
    mgraphics_doubles_from_atoms(v, 8, argv);
    if (!x->remap) x->remap = jsvg_remap_create(x->svg);
    if (!x->remap) return;
    t_jrgba from = {v[0], v[1], v[2], v[3]}, to = {v[4], v[5], v[6], v[7]};
    jsvg_remap_addcolor(x->remap, &from, &to);
}
// Drops every mapping, so the next draw uses the drawing's own colours.
void mgraphics_svg_mapreset(t_mgraphics_svg *x) {
    jsvg_remap_destroy(x->remap);
    x->remap = nullptr;
}

// Members are initialised by position, so this order must match the member order of Syms.
void intern_symbols() {
    g_s = Syms{gensym("butt"),     gensym("round"),   gensym("square"),  gensym("miter"),
               gensym("bevel"),    gensym("normal"),  gensym("bold"),    gensym("italic"),
               gensym("none"),     gensym("repeat"),  gensym("reflect"), gensym("pad"),
               gensym("solid"),    gensym("surface"), gensym("linear"),  gensym("radial"),
               gensym("atomarray"), gensym("get_image_surface"), gensym("sketch_image"),
               gensym("voxim"),    gensym("nobox"),   gensym("vxm_matrix"), gensym("paint"),
               gensym("")};
}

// The pattern, path and SVG classes are registered under nobox, so they are made through
// object_alloc or object_new_typed, never as boxes.
void init_pattern_class() {
    t_class *c = class_new("mgraphics_pattern", as_method(mgraphics_pattern_new), as_method(mgraphics_pattern_free),
                           sizeof(t_mgraphics_pattern), nullptr, AT_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_pattern_add_color_stop_rgba), "add_color_stop_rgba", AT_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_pattern_get_type), "get_type", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_pattern_set_extend), "set_extend", AT_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_pattern_get_extend), "get_extend", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_pattern_set_matrix), "set_matrix", AT_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_pattern_get_matrix), "get_matrix", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_pattern_translate), "translate", AT_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_pattern_scale), "scale", AT_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_pattern_rotate), "rotate", AT_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_pattern_identity_matrix), "identity_matrix", 0);
    class_addmethod(c, as_method(mgraphics_pattern_get_surface_private), "get_surface_private", AT_CANT, 0);
    class_register(g_s.nobox, c);
    _mgraphics_pattern_class = c;
}

void init_path_class() {
    t_class *c = class_new("mgraphics_path", as_method(mgraphics_path_new), as_method(mgraphics_path_free),
                           sizeof(t_mgraphics_path), nullptr, AT_GIMME, 0);
    class_register(g_s.nobox, c);
    _mgraphics_path_class = c;
}

void init_svg_class() {
    t_class *c = class_new("mgraphics_svg", as_method(mgraphics_svg_new), as_method(mgraphics_svg_free),
                           sizeof(t_mgraphics_svg), nullptr, AT_GIMME, 0);
    class_obexoffset_set(c, offsetof(t_mgraphics_svg, obex));
    class_addattr(c, attr_offset_new("loaded", gensym("long"), 0, nullptr, nullptr, offsetof(t_mgraphics_svg, loaded)));
    class_addattr(c, attr_offset_array_new("size", gensym("float64"), 2, ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET,
                                           as_method(mgraphics_svg_size_get), nullptr, 0, 0));
    class_addmethod(c, as_method(mgraphics_svg_mapcolor), "mapcolor", AT_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_svg_mapreset), "mapreset", 0);
    class_register(g_s.nobox, c);
    _mgraphics_svg_class = c;
}

// Attributes are plain offsets into the object, except "size", whose setter keeps both sides in
// range. "jgraphics" and "view" are hidden from users, since an owner fills them.
void init_mgraphics_class() {
    t_class *c = class_new("mgraphics", as_method(mgraphics_new), as_method(mgraphics_free), sizeof(t_mgraphics),
                           nullptr, AT_GIMME, 0);
    class_obexoffset_set(c, offsetof(t_mgraphics, obex));
    t_symbol *lng = gensym("long"), *obj = gensym("object");
    const long hidden = ATTR_FLAG_NOUSERGET | ATTR_FLAG_NOUSERSET;
    class_addattr(c, attr_offset_new("autosketch", lng, 0, nullptr, nullptr, offsetof(t_mgraphics, autosketch)));
    class_addattr(c, attr_offset_new("autopaint", lng, 0, nullptr, nullptr, offsetof(t_mgraphics, autopaint)));
    class_addattr(c, attr_offset_new("autofill", lng, 0, nullptr, nullptr, offsetof(t_mgraphics, autofill)));
    class_addattr(c, attr_offset_new("relative_coords", lng, 0, nullptr, nullptr,
                                     offsetof(t_mgraphics, relative_coords)));
    class_addattr(c, attr_offset_new("jgraphics", obj, hidden, nullptr, nullptr, offsetof(t_mgraphics, jgraphics)));
    class_addattr(c, attr_offset_array_new("size", lng, 2, 0, nullptr, as_method(mgraphics_size_set), 0,
                                           offsetof(t_mgraphics, size)));
    class_addattr(c, attr_offset_new("view", obj, hidden, nullptr, nullptr, offsetof(t_mgraphics, view)));

    // The table must exist before add_table stores any record in it.
    g_methods = hashtab_new(29);
    add_table(c);

    class_addmethod(c, as_method(mgraphics_init), "init", 0);
    class_addmethod(c, as_method(mgraphics_copy_path), "copy_path", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_append_path), "append_path", AT_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_get_current_point), "get_current_point", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_select_font_face), "select_font_face", AT_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_font_extents), "font_extents", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_text_measure), "text_measure", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_getfontlist), "getfontlist", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_pattern_create_rgba), "pattern_create_rgba", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_pattern_create_linear), "pattern_create_linear", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_pattern_create_radial), "pattern_create_radial", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_pattern_create_for_surface), "pattern_create_for_surface", AT_GIMMEBACK,
                    0);
    class_addmethod(c, as_method(mgraphics_pop_group), "pop_group", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_get_matrix), "get_matrix", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_user_to_device), "user_to_device", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_device_to_user), "device_to_user", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_get_line_cap), "get_line_cap", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_get_line_join), "get_line_join", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_get_line_width), "get_line_width", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_image_surface_draw), "image_surface_draw", AT_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_image_surface_draw_fast), "image_surface_draw_fast", AT_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_svg_render), "svg_render", AT_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_in_fill), "in_fill", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_fill_extents), "fill_extents", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(mgraphics_redraw), "redraw", 0);
    class_addmethod(c, as_method(mgraphics_parentpaint), "parentpaint", 0);
    class_addmethod(c, as_method(mgraphics_attr_setfill), "attr_setfill", AT_GIMME, 0);
    class_addmethod(c, as_method(mgraphics_clear_surface), "clear_surface", 0);
    class_addmethod(c, as_method(mgraphics_get_surface_private), "get_surface_private", AT_CANT, 0);
    class_register(g_s.nobox, c);
    _mgraphics_class = c;
}

} // namespace

extern "C" {

// Repeated calls return early, because _mgraphics_class is set last. Symbols are interned first,
// since every init function uses them.
void mgraphics_initclass(void) {
    if (_mgraphics_class) return;
    intern_symbols();
    init_pattern_class();
    init_path_class();
    init_svg_class();
    init_mgraphics_class();
}

// With an object as the first argument, the instance is owned: it makes no surface or context,
// keeps size 64 x 64, and waits for the owner to fill "jgraphics". Otherwise it makes its own
// surface, 64 per side by default, with the height defaulting to the width.
t_mgraphics *mgraphics_new(t_symbol *, long argc, t_atom *argv) {
    if (!_mgraphics_class) mgraphics_initclass();
    auto *x = static_cast<t_mgraphics *>(object_alloc(_mgraphics_class));
    if (!x) return nullptr;
    x->autosketch = 1;
    x->autopaint = 0;
    x->autofill = 0;
    x->relative_coords = 0;
    x->jgraphics = nullptr;
    x->surface = nullptr;
    x->owner = nullptr;
    x->size[0] = x->size[1] = 64;
    x->view = nullptr;
    if (argc > 0 && argv && argv->type == AT_OBJ && argv->value.w_obj) {
        x->owner = static_cast<t_object *>(argv->value.w_obj);
        return x;
    }
    // Sides are read as doubles so that an absurd float cannot wrap
    // around on its way to an integer.
    double w = 64, h = 64;
    if (argc > 0 && argv) {
        w = atom_getfloat(argv);
        h = argc > 1 ? atom_getfloat(argv + 1) : w;
    }
    // NaN becomes 1, fractions are cut toward zero, and the next lines raise zero or negative
    // sides to 1. For example, 10.9 gives 10 and -3 gives 1.
    w = std::isnan(w) ? 1 : std::trunc(w);
    h = std::isnan(h) ? 1 : std::trunc(h);
    if (w <= 0) w = 1;
    if (h <= 0) h = 1;
    // Both the per-side and the total-pixel limits apply. A refused size frees the half-made
    // object and answers null.
    if (w > KIVO_JSURFACE_MAX_SIDE || h > KIVO_JSURFACE_MAX_SIDE || w * h > static_cast<double>(KIVO_JSURFACE_MAX_PIXELS)) {
        error("mgraphics: a %.0f x %.0f surface is too large (at most %d per side, %ld pixels)", w, h,
              KIVO_JSURFACE_MAX_SIDE, static_cast<long>(KIVO_JSURFACE_MAX_PIXELS));
        object_free(x);
        return nullptr;
    }
    x->size[0] = static_cast<t_atom_long>(w);
    x->size[1] = static_cast<t_atom_long>(h);
    // The context draws into this surface. If either one cannot be made, the object is freed and
    // null is returned.
    x->surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, x->size[0], x->size[1]);
    x->jgraphics = x->surface ? jgraphics_create(x->surface) : nullptr;
    if (!x->jgraphics) {
        error("mgraphics: could not make a %ld x %ld surface", static_cast<long>(x->size[0]),
              static_cast<long>(x->size[1]));
        object_free(x);
        return nullptr;
    }
    return x;
}

void mgraphics_free(t_mgraphics *x) {
    // An owned object frees nothing, since its context belongs to the owner. Otherwise the context
    // goes first, because it draws into the surface.
    if (!x || x->owner) return;
    jgraphics_destroy(x->jgraphics);
    x->jgraphics = nullptr;
    jgraphics_surface_destroy(x->surface);
    x->surface = nullptr;
}

// Switches to the defaults used when a box drives the object: autosketch off, autopaint on.
void mgraphics_init(t_mgraphics *x) {
    x->autosketch = 0;
    x->autopaint = 1;
}

void mgraphics_add_jgraphics_method(t_class *c, t_mgraphics_drawfn fn, t_mgraphics_convertfn conversion,
                                    t_mgraphics_customfn custom, const char *name, long nargs, long autofill) {
    // A row with neither a function nor a handler, a negative count or more than kMaxNumbers
    // numbers is dropped without an error.
    if (!c || !name || (!fn && !custom) || nargs < 0 || nargs > kMaxNumbers) return;
    if (!g_methods) {
        g_methods = hashtab_new(29);
    }
    // The functions that read the source; a row draws when its function is one of these, compared
    // by pointer.
    static const t_mgraphics_drawfn drawing[] = {
        drawfn(jgraphics_fill), drawfn(jgraphics_fill_preserve), drawfn(jgraphics_paint),
        drawfn(jgraphics_stroke), drawfn(jgraphics_stroke_preserve), drawfn(jgraphics_fill_with_alpha),
        drawfn(jgraphics_fill_preserve_with_alpha), drawfn(jgraphics_paint_with_alpha),
        drawfn(jgraphics_stroke_with_alpha), drawfn(jgraphics_stroke_preserve_with_alpha)};
    // show_text also draws, but the path check in the dispatcher requires fn, so text goes through
    // text_in_range instead.
    bool draws = custom == mgraphics_show_text;
    for (t_mgraphics_drawfn d : drawing) draws = draws || (fn && fn == d);
    const long angles = fn == drawfn(jgraphics_arc) || fn == drawfn(jgraphics_arc_negative) ? 3
                        : fn == drawfn(jgraphics_ovalarc)                                       ? 4
                                                                                                : -1;
    // The record is never freed. Adding the same name again stores a new record under the same
    // key.
    auto *r = new t_mgraphics_method{gensym(name), fn, conversion, custom, nargs, autofill, draws, angles};
    hashtab_store(g_methods, r->name, reinterpret_cast<t_object *>(r));
    class_addmethod(c, as_method(mgraphics_call_jgraphics_method), name, AT_GIMME, 0);
}

// The order is: find the record, check the count, the context and the atoms, refuse a fill or
// stroke of an out-of-range path, run the handler or convert and call, then autofill.
void mgraphics_call_jgraphics_method(t_mgraphics *x, t_symbol *s, long argc, t_atom *argv) {
    t_object *found = nullptr;
    if (!g_methods || !s || hashtab_lookup(g_methods, s, &found) != 0 || !found) {
        error("mgraphics: %s is an unrecognized method", s ? s->name : "");
        return;
    }
    const auto *r = reinterpret_cast<const t_mgraphics_method *>(found);
    if (argc < r->nargs) {
        error("mgraphics: not enough arguments for %s", s->name);
        return;
    }
    if (!x || !x->jgraphics) {
        error("mgraphics: no jgraphics context");
        return;
    }
    if (!finite_atoms("mgraphics", s, argc, argv)) return;
    // paint and paint_with_alpha do not use the path, so they skip the path check.
    if (r->draws && r->fn && r->fn != drawfn(jgraphics_paint) && r->fn != drawfn(jgraphics_paint_with_alpha) &&
        !path_in_range(x->jgraphics)) {
        error("mgraphics: %s: the path lies too far outside the surface", s->name);
        return;
    }
    if (r->custom) {
        r->custom(x, s, argc, argv);
    } else {
        // Only the first nargs values are filled and passed on.
        double v[kMaxNumbers] = {};
        mgraphics_doubles_from_atoms(v, r->nargs, argv);
        // Angles are checked before the relative conversion, which never touches them. The negated
        // form refuses NaN as well, although the conversion already maps it to 0.
        if (r->angles >= 0 && !(std::fabs(v[r->angles]) <= kAngleLimit && std::fabs(v[r->angles + 1]) <= kAngleLimit)) {
            error("mgraphics: %s: angles beyond %g radians are refused", s->name, kAngleLimit);
            return;
        }
        if (r->conversion && relative(x)) {
            r->conversion(x, v);
            // Only the first nargs values are checked, since no others are passed.
            if (!all_finite(v, r->nargs)) {
                error("mgraphics: %s: arguments out of range", s->name);
                return;
            }
        }
        call_drawfn(r->fn, x->jgraphics, v, r->nargs);
    }
    // The automatic fill is checked like any other fill. A shape that is out of range is cleared
    // with new_path, so it cannot linger into the next fill.
    if (r->autofill && x->autofill) {
        if (path_in_range(x->jgraphics)) {
            jgraphics_fill(x->jgraphics);
        } else {
            error("mgraphics: %s: the path lies too far outside the surface", s->name);
            jgraphics_new_path(x->jgraphics);
        }
    }
}

// Sorts each value by its IEEE 754 exponent field: 0x7fe or 0x7ff means at least 2^1023, infinity
// or NaN, while 0 or 1 below a non-zero value means under 2^-1021. Both become 0, and the rest
// pass with their sign. Example: 1e308 and 1e-310 give 0, while 1.5 stays.
void mgraphics_doubles_from_atoms(double *out, long count, t_atom *argv) {
    for (long i = 0; i < count; ++i) {
        const double d = atom_getfloat(argv + i);
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        const unsigned exponent = static_cast<unsigned>((bits >> 52) & 0x7ff);
        const bool top = exponent >= 0x7fe;               // infinities, NaN, >= 2^1023
        const bool bottom = exponent <= 1 && d != 0;      // below 2^-1021, subnormals
        out[i] = top || bottom ? 0 : d;
    }
}

// The surface comes from an object registered under a voxim name, from a sketch_image built from
// the atoms, or from an object atom. A built object goes to *temporary for the caller to free
// after drawing.
t_jsurface *mgraphics_image_surface_from_args(long *argc, t_atom **argv, t_object **temporary) {
    if (temporary) *temporary = nullptr;
    if (!argc || !argv || *argc < 1 || !*argv) return nullptr;
    // A leading vxm_matrix word is skipped, and the caller's argc and argv move with it.
    if ((*argv)->type == AT_SYM && (*argv)->value.w_sym == g_s.vxm_matrix) {
        --*argc;
        ++*argv;
        if (*argc < 1) return nullptr;
    }
    t_object *o = nullptr;
    if ((*argv)->type == AT_SYM) {
        o = static_cast<t_object *>(object_findregistered(g_s.voxim, (*argv)->value.w_sym));
        if (!o) {
            o = static_cast<t_object *>(object_new_typed(g_s.nobox, g_s.sketch_image, *argc, *argv));
            if (temporary) {
                *temporary = o;
            } else if (o) {
                // Nobody could free it after drawing.
                object_free(o);
                return nullptr;
            }
        }
    } else if ((*argv)->type == AT_OBJ) {
        o = static_cast<t_object *>((*argv)->value.w_obj);
    }
    if (!o) return nullptr;
    // Asks the object for its surface; the surface stays with that object, and nothing is freed
    // here.
    return static_cast<t_jsurface *>(object_method(o, g_s.get_image_surface));
}

// The context's target: the own surface for a free-standing object, or whatever the owner's
// context draws into.
t_jsurface *mgraphics_get_surface_private(t_mgraphics *x) {
    return x && x->jgraphics ? jgraphics_get_target(x->jgraphics) : nullptr;
}

} // extern "C"
