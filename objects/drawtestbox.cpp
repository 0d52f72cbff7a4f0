/*
 * The "jgraphics_tester" box: a bench for checking the drawing code by
 * eye. Each paint sets the box's transform, fills the box with its pattern
 * when it has one, then runs the selected drawer: one of thirty numbered
 * demonstrations, or the drawer of an image or SVG file read with "read".
 *
 * Invariants:
 * - `pattern`, `image`, `svg` and `stops` are owned by the box and freed
 *   with it; `paint_method` points at a static function or is null.
 * - `pattern` is a gradient only while at least two stops exist; a solid
 *   pattern does not depend on the stops.
 * - s_current is set only while a drawer runs, so the image and SVG
 *   drawers (which get no box) read the box being painted.
 *
 * Main thread only.
 */
#include "objects/drawtestbox_internal.h"

#include <numbers>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "boxes/jbox_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/jaccess.h"
#include "kivo/jdesktop.h"
#include "kivo/jsvg.h"
#include "kivo/kivo.h"
#include "kernel/classhelp.h"
#include "ui/ui_services.h"

namespace {

using kivo::obex::as_method;

// The same flags go to jbox_new for each box and to jbox_initclass for the class, so the two stay
// in step.
constexpr long kDrawtestFlags = 0x100000;
// The length of kDemos and the range the "int" message accepts: 0 through 29.
constexpr long kDemoCount = 30;

using Drawer = void (*)(t_jgraphics *g, double width, double height);

// The box's state. b comes first, so the box, its object and x share one address; calls that pass
// x where an object is expected rely on this.
struct t_drawtest {
    t_jbox b;
    long cursor_type;        // -1: leave the cursor alone; -2: the drawn one
    Drawer paint_method;     // borrowed (a static function) or null
    double param[4];         // kept for the messages; nothing reads them
    // Changed by identity, translate, rotate and scale, and kept inside matrix_ok's ranges by
    // matrix_commit. It starts as the identity.
    t_jmatrix transform;
    t_jpattern *pattern;     // owned, or null
    // Applied to the pattern at each paint. It never changes the box transform, so a pattern can
    // be moved under a fixed drawing.
    t_jmatrix pattern_transform;
    t_jsurface *image;       // owned, or null
    t_jsvg *svg;             // owned, or null
    // The geometry gradient_rebuild reads. A linear gradient uses only the two points; r1 and r2
    // count only when gradient_radial is set.
    double gradient_x1, gradient_y1, gradient_r1, gradient_x2, gradient_y2, gradient_r2;
    long gradient_radial;    // 0 linear, 1 radial
    double *stops;           // owned; stop_count runs of offset, red, green, blue, alpha
    // The stops array holds exactly 5 * stop_count doubles. Both are zero/null together after
    // stops_clear, and the count stays the same when growing the array fails.
    long stop_count;
    // When set, the box size goes into the matrix at paint time, and drawers are told the box is 1
    // by 1.
    long autoscale;
    // Never null once the box exists: settext turns a null symbol into the empty one.
    t_symbol *text;          // the text of the text-layout demonstration
};

// Set only at the end of a successful jgraphics_tester_initclass. Once it is non-null, later init
// calls return at once.
t_class *g_drawtest_class = nullptr;
// m_paint saves and restores this around each drawer call, so a paint nested inside another gives
// the outer box back.
t_drawtest *s_current = nullptr; // the box whose drawer runs now

using kivo::classhelp::sym;

// Every message handler ends here, even when its input was rejected, so the box always repaints
// after a message.
void drawtest_redraw(t_drawtest *x) { jbox_redraw(&x->b); }

// The first n numbers of a message, 0 where missing. False (with the error
// posted) when one is not finite: such a number would poison a transform
// for every later paint.
bool read_numbers(t_drawtest *x, const char *what, long ac, const t_atom *av, long n, double *out) {
    // Example: "translate 5" gives ac = 1 and n = 2, so out = {5, 0}. With a null av, every value
    // is 0.
    for (long i = 0; i < n; ++i) {
        out[i] = i < ac && av ? atom_getfloat(av + i) : 0;
        // Stops at the first bad value. Values before it are already written to out, but callers
        // use out only when this returns true.
        if (!std::isfinite(out[i])) {
            object_error(&x->b.b_ob, "%s: bad number", what);
            return false;
        }
    }
    return true;
}

// Example: 180 degrees gives pi, and 45 gives pi/4.
double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Text drawn under a very large scale takes the UI library minutes to
// render and, far enough out, overflows its glyph rasteriser; a box
// transform is kept well inside that.
constexpr double kMaxScale = 1000, kMaxShift = 1e6;

// Limits the absolute value of each linear entry to 1000 and of each shift to 1e6. For example, an
// xx of 2000 after "scale" fails, as does any NaN.
bool matrix_ok(const t_jmatrix &m) {
    for (double v : {m.xx, m.yx, m.xy, m.yy})
        if (!std::isfinite(v) || std::fabs(v) > kMaxScale) return false;
    return std::isfinite(m.x0) && std::isfinite(m.y0) && std::fabs(m.x0) <= kMaxShift &&
           std::fabs(m.y0) <= kMaxShift;
}

// Makes `next` the transform at *m when it stays in range; otherwise the
// error is posted and *m kept.
void matrix_commit(t_drawtest *x, const char *what, t_jmatrix *m, const t_jmatrix &next) {
    // The caller builds `next` on a copy, so a rejected step leaves the stored transform exactly
    // as it was.
    if (matrix_ok(next)) *m = next;
    else object_error(&x->b.b_ob, "%s: transform out of range", what);
}

// ---- helpers of the demonstrations

// The unit square spans the box; lines 0.04 of it wide.
void unit(t_jgraphics *g, double w, double h) {
    // After this, (1, 1) is the box's far corner. Because the scale is unequal on a non-square
    // box, line thickness differs by direction: on a 200×100 box, vertical lines are 8 pixels wide
    // and horizontal ones 4.
    jgraphics_scale(g, w, h);
    jgraphics_set_line_width(g, 0.04);
}

// The shape shared by "fill and stroke", "path" and "dash": a triangle
// whose left side is a curve. Left open; the callers close it or not.
void open_shape(t_jgraphics *g) {
    // The path runs from the top middle (0.5, 0.1) down to (0.9, 0.9), left to (0.5, 0.9), then
    // curves back up to (0.5, 0.5). Closing it adds the straight edge back to the start.
    jgraphics_move_to(g, 0.5, 0.1);
    jgraphics_line_to(g, 0.9, 0.9);
    jgraphics_rel_line_to(g, -0.4, 0);
    jgraphics_curve_to(g, 0.2, 0.9, 0.2, 0.5, 0.5, 0.5);
}

void fill_blue_stroke_black(t_jgraphics *g) {
    jgraphics_set_source_rgb(g, 0, 0, 1);
    // fill_preserve keeps the path, so the following stroke outlines the same shape. The stroke
    // then consumes the path.
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_stroke(g);
}

// Strokes an arc of radius 0.4 between 45 and 180 degrees. arc_negative runs between the same two
// angles in the opposite direction, so demos 1 and 2 show the two sides of the circle.
void arc_demo(t_jgraphics *g, double w, double h, bool negative) {
    unit(g, w, h);
    const double xc = 0.5, yc = 0.5, r = 0.4, a1 = radians(45), a2 = radians(180);
    if (negative) jgraphics_arc_negative(g, xc, yc, r, a1, a2);
    else jgraphics_arc(g, xc, yc, r, a1, a2);
    jgraphics_stroke(g);
    jgraphics_set_source_rgba(g, 1, 0.2, 0.2, 0.6);
    jgraphics_set_line_width(g, 0.025);
    // A small filled dot marks the centre. The line width set just before applies to the next
    // stroke.
    jgraphics_arc(g, xc, yc, 0.05, 0, 2 * std::numbers::pi);
    jgraphics_fill(g);
    // An arc whose start and end angles are equal adds only the point at that angle. Each of
    // these, followed by a line to the centre, draws a radius to one end of the big arc.
    jgraphics_arc(g, xc, yc, r, a1, a1);
    jgraphics_line_to(g, xc, yc);
    jgraphics_arc(g, xc, yc, r, a2, a2);
    jgraphics_line_to(g, xc, yc);
    jgraphics_stroke(g);
}

// The image file the image demonstrations show, new each paint (the
// caller frees it); null, with the message posted, when it is missing.
t_jsurface *demo_image() {
    char name[KIVO_PATH_MAX] = "prototypes1.png";
    short path = 0;
    t_fourcc type = 0;
    t_jsurface *s = nullptr;
    // locatefile_extended returns 0 when the file is found. Only then is the image loaded.
    if (locatefile_extended(name, &path, &type, nullptr, 0) == 0)
        s = jgraphics_image_surface_create_from_file(name, path);
    // The file is looked up again on every paint, so the error is posted on each paint while the
    // file is missing.
    if (!s) error("can't find prototypes1.png");
    return s;
}

// The square of the group and offscreen demonstrations.
void bordered_square(t_jgraphics *g) {
    // A square from 0.25 to 0.75 of the unit square: green inside, blue outline.
    jgraphics_rectangle(g, 0.25, 0.25, 0.5, 0.5);
    jgraphics_set_source_rgb(g, 0, 1, 0);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgb(g, 0, 0, 1);
    jgraphics_stroke(g);
}

// A surface of the box's size, or null when the size is none or too big.
t_jsurface *box_surface(double w, double h) {
    // Sizes are rounded to whole pixels. For example, 127.6 gives 128, while 0.4 gives 0, which
    // returns null.
    const long sw = jgraphics_round(w), sh = jgraphics_round(h);
    if (!std::isfinite(w) || !std::isfinite(h) || sw < 1 || sh < 1) return nullptr;
    return jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, sw, sh);
}

// Lets a horizontal and a vertical justification be combined into one value, as the text-layout
// demonstration does for each cell.
t_jgraphics_text_justification operator|(t_jgraphics_text_justification a, t_jgraphics_text_justification b) {
    return static_cast<t_jgraphics_text_justification>(static_cast<int>(a) | static_cast<int>(b));
}

// ---- the demonstrations, in their numbered order

void demo_rectangle(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    jgraphics_rectangle(g, -0.5, -0.5, 1, 1);
    jgraphics_stroke(g);
}

void demo_arc(t_jgraphics *g, double w, double h) { arc_demo(g, w, h, false); }
void demo_arc_negative(t_jgraphics *g, double w, double h) { arc_demo(g, w, h, true); }

void demo_curved_rectangle(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    // With r = 0.4 and sides 0.8 long, x0 + r and x1 - r both equal 0.5. The straight segments
    // therefore have zero length, and the outline is made of its four corner curves only.
    const double x0 = 0.1, y0 = 0.1, x1 = 0.9, y1 = 0.9, r = 0.4;
    jgraphics_move_to(g, x0, y0 + r);
    jgraphics_curve_to(g, x0, y0, x0, y0, x0 + r, y0);
    jgraphics_line_to(g, x1 - r, y0);
    jgraphics_curve_to(g, x1, y0, x1, y0, x1, y0 + r);
    jgraphics_line_to(g, x1, y1 - r);
    jgraphics_curve_to(g, x1, y1, x1, y1, x1 - r, y1);
    jgraphics_line_to(g, x0 + r, y1);
    jgraphics_curve_to(g, x0, y1, x0, y1, x0, y1 - r);
    jgraphics_close_path(g);
    jgraphics_set_source_rgb(g, 0.5, 0.5, 1);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgba(g, 0.5, 0, 0, 0.5);
    jgraphics_stroke(g);
}

void demo_curve(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    // The curve runs from (0.1, 0.5) to (0.9, 0.5) with control points (0.4, 0.9) and (0.6, 0.1).
    // The thin red segments after it join each endpoint to its control point.
    const double x = 0.1, y = 0.5, x1 = 0.4, y1 = 0.9, x2 = 0.6, y2 = 0.1, x3 = 0.9, y3 = 0.5;
    jgraphics_move_to(g, x, y);
    jgraphics_curve_to(g, x1, y1, x2, y2, x3, y3);
    jgraphics_stroke(g);
    jgraphics_set_source_rgba(g, 1, 0.2, 0.2, 0.6);
    jgraphics_set_line_width(g, 0.025);
    jgraphics_move_to(g, x, y);
    jgraphics_line_to(g, x1, y1);
    jgraphics_move_to(g, x2, y2);
    jgraphics_line_to(g, x3, y3);
    jgraphics_stroke(g);
}

void demo_fill_and_stroke2(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    open_shape(g);
    jgraphics_close_path(g);
    // A second closed subpath, a diamond: (0.25, 0.1), (0.45, 0.3), (0.25, 0.5), (0.05, 0.3). It
    // is filled and stroked in the same pass as the triangle.
    jgraphics_move_to(g, 0.25, 0.1);
    jgraphics_rel_line_to(g, 0.2, 0.2);
    jgraphics_rel_line_to(g, -0.2, 0.2);
    jgraphics_rel_line_to(g, -0.2, -0.2);
    jgraphics_close_path(g);
    fill_blue_stroke_black(g);
}

void demo_fill_and_stroke(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    open_shape(g);
    jgraphics_close_path(g);
    fill_blue_stroke_black(g);
}

void demo_gradient(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    // Stops in rising order: a stop at 0 added after others takes the
    // place of the first one.
    if (t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 0, 1)) {
        jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 1);
        jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 1);
        // The linear gradient covers the whole unit square. fill consumes the path, so the ball
        // below fills only its own arc.
        jgraphics_rectangle(g, 0, 0, 1, 1);
        jgraphics_set_source(g, p);
        jgraphics_fill(g);
        jgraphics_pattern_destroy(p);
    }
    // A radial gradient is drawn around its first point out to its second
    // (the radii are kept, not drawn): a highlight up and left of the
    // ball's middle, dark at the far edge.
    if (t_jpattern *p = jgraphics_pattern_create_radial(0.45, 0.4, 0.1, 0.45, 0.78, 0.5)) {
        jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 1);
        jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 1);
        jgraphics_set_source(g, p);
        // The ball has radius 0.3 and is centred in the box. The radial pattern set just before
        // colours it.
        jgraphics_arc(g, 0.5, 0.5, 0.3, 0, 2 * std::numbers::pi);
        jgraphics_fill(g);
        jgraphics_pattern_destroy(p);
    }
}

void demo_image(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    t_jsurface *s = demo_image();
    if (!s) return;
    const double iw = static_cast<double>(jgraphics_image_surface_get_width(s));
    const double ih = static_cast<double>(jgraphics_image_surface_get_height(s));
    // The steps apply to later coordinates from last to first. The image is shifted so its middle
    // is at the origin, scaled so iw × ih pixels make one unit, turned 45 degrees, and moved to
    // the box centre.
    jgraphics_translate(g, 0.5, 0.5);
    jgraphics_rotate(g, std::numbers::pi / 4);
    jgraphics_scale(g, 1 / iw, 1 / ih);
    jgraphics_translate(g, -0.5 * iw, -0.5 * ih);
    // Image sources tile; filling the image's own rectangle shows it once.
    jgraphics_set_source_surface(g, s, 0, 0);
    jgraphics_rectangle(g, 0, 0, iw, ih);
    jgraphics_fill(g);
    jgraphics_surface_destroy(s);
}

void demo_image_pattern(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    t_jsurface *s = demo_image();
    if (!s) return;
    const double iw = static_cast<double>(jgraphics_image_surface_get_width(s));
    const double ih = static_cast<double>(jgraphics_image_surface_get_height(s));
    if (t_jpattern *p = jgraphics_pattern_create_for_surface(s)) {
        // With REPEAT extend, the pattern tiles past the image's edges, so the whole rotated
        // square is filled.
        jgraphics_pattern_set_extend(p, JGRAPHICS_EXTEND_REPEAT);
        jgraphics_translate(g, 0.5, 0.5);
        jgraphics_rotate(g, std::numbers::pi / 4);
        // A unit square turned 45 degrees is sqrt(2) ≈ 1.414 across. Scaling by 1/sqrt(2) brings
        // it back to the box width.
        jgraphics_scale(g, 1 / std::sqrt(2.0), 1 / std::sqrt(2.0));
        jgraphics_translate(g, -0.5, -0.5);
        // Five copies of the image across the unit square.
        t_jmatrix m;
        jgraphics_matrix_init_scale(&m, iw * 5, ih * 5);
        jgraphics_pattern_set_matrix(p, &m);
        jgraphics_set_source(g, p);
        jgraphics_rectangle(g, 0, 0, 1, 1);
        jgraphics_fill(g);
        jgraphics_pattern_destroy(p);
    }
    // The pattern made from s is destroyed before s itself.
    jgraphics_surface_destroy(s);
}

void demo_path(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    open_shape(g);
    jgraphics_stroke(g);
}

void demo_line_caps(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    const double xs[3] = {0.25, 0.5, 0.75};
    const t_jgraphics_line_cap caps[3] = {JGRAPHICS_LINE_CAP_BUTT, JGRAPHICS_LINE_CAP_ROUND,
                                          JGRAPHICS_LINE_CAP_SQUARE};
    // Width 0.12: round and square caps reach 0.06 past each end, while butt caps stop at the end.
    jgraphics_set_line_width(g, 0.12);
    for (int i = 0; i < 3; ++i) {
        // Caps take effect at stroke time, so each line is stroked right after its cap is set.
        jgraphics_set_line_cap(g, caps[i]);
        jgraphics_move_to(g, xs[i], 0.2);
        jgraphics_line_to(g, xs[i], 0.8);
        jgraphics_stroke(g);
    }
    // Where each line really ends.
    jgraphics_set_source_rgb(g, 1, 0.2, 0.2);
    jgraphics_set_line_width(g, 0.01);
    jgraphics_set_line_cap(g, JGRAPHICS_LINE_CAP_BUTT);
    for (double x : xs) {
        jgraphics_move_to(g, x, 0.2);
        jgraphics_line_to(g, x, 0.8);
    }
    jgraphics_stroke(g);
}

void demo_line_joins(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    const t_jgraphics_line_join joins[3] = {JGRAPHICS_LINE_JOIN_MITER, JGRAPHICS_LINE_JOIN_BEVEL,
                                            JGRAPHICS_LINE_JOIN_ROUND};
    // Each row is an upward V with its apex 0.2 above its ends. The rows start at y = 0.33, 0.63
    // and 0.93, and each gets its own join.
    jgraphics_set_line_width(g, 0.16);
    for (int i = 0; i < 3; ++i) {
        jgraphics_move_to(g, 0.3, 0.33 + 0.3 * i);
        jgraphics_rel_line_to(g, 0.2, -0.2);
        jgraphics_rel_line_to(g, 0.2, 0.2);
        jgraphics_set_line_join(g, joins[i]);
        jgraphics_stroke(g);
    }
}

void demo_dash(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    // The pattern is 0.2 on, 0.05 off, 0.05 on, 0.05 off, repeating every 0.35 units along the
    // path and starting at offset 0.
    double dashes[4] = {0.2, 0.05, 0.05, 0.05};
    jgraphics_set_dash(g, dashes, 4, 0);
    open_shape(g);
    jgraphics_stroke(g);
}

void demo_long_lines(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    const double colours[4][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        const double x = 0.2 * (i + 1);
        // Each line runs from -100 to 100 box heights, far outside the box, so only its middle
        // part is ever visible.
        jgraphics_move_to(g, x, -100);
        jgraphics_line_to(g, x, 100);
        // The colour is read at stroke time, so setting it after building the path still colours
        // that line.
        jgraphics_set_source_rgb(g, colours[i][0], colours[i][1], colours[i][2]);
        jgraphics_stroke(g);
    }
}

void demo_multi_segment_caps(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    // Three separate subpaths in one stroke. Each one gets its own pair of round caps.
    for (double y : {0.3, 0.5, 0.7}) {
        jgraphics_move_to(g, 0.2, y);
        jgraphics_line_to(g, 0.8, y);
    }
    jgraphics_set_line_width(g, 0.12);
    jgraphics_set_line_cap(g, JGRAPHICS_LINE_CAP_ROUND);
    jgraphics_stroke(g);
}

void demo_self_intersect(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    // The path doubles back on itself: right to 0.7, back to 0.5, then down. With a wide line, the
    // overlap shows how the stroke covers retraced parts.
    jgraphics_move_to(g, 0.3, 0.3);
    jgraphics_line_to(g, 0.7, 0.3);
    jgraphics_line_to(g, 0.5, 0.3);
    jgraphics_line_to(g, 0.5, 0.7);
    jgraphics_set_line_width(g, 0.22);
    jgraphics_set_line_cap(g, JGRAPHICS_LINE_CAP_ROUND);
    jgraphics_set_line_join(g, JGRAPHICS_LINE_JOIN_ROUND);
    jgraphics_stroke(g);
}

void demo_clock(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    jgraphics_set_source_rgb(g, 1, 1, 1);
    // paint covers the whole clip, giving the face a white background.
    jgraphics_paint(g);
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_set_line_width(g, 0.05);
    jgraphics_arc(g, 0.5, 0.5, 0.4, 0, 2 * std::numbers::pi);
    jgraphics_stroke(g);
    jgraphics_set_source_rgba(g, 1, 1, 1, 0.6);
    // A translucent white dot over the bottom of the ring, at (0.5, 0.9).
    jgraphics_arc(g, 0.5, 0.9, 0.05, 0, 2 * std::numbers::pi);
    jgraphics_fill(g);
    // Ten past ten, always: the face is a still picture.
    jgraphics_set_source_rgba(g, 0, 0, 1, 0.6);
    jgraphics_set_line_cap(g, JGRAPHICS_LINE_CAP_ROUND);
    jgraphics_set_line_width(g, 0.04);
    jgraphics_move_to(g, 0.5, 0.5);
    // The hour hand ends at about (0.327, 0.4), up and left. The minute hand at -30 degrees ends
    // at about (0.803, 0.325), up and right, because y grows downward.
    jgraphics_line_to(g, 0.5 + 0.2 * std::cos(radians(210)), 0.5 + 0.2 * std::sin(radians(210)));
    jgraphics_stroke(g);
    jgraphics_move_to(g, 0.5, 0.5);
    jgraphics_line_to(g, 0.5 + 0.35 * std::cos(radians(-30)), 0.5 + 0.35 * std::sin(radians(-30)));
    jgraphics_stroke(g);
}

void demo_group(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    jgraphics_set_source_rgb(g, 1, 0, 0);
    jgraphics_paint(g);
    // The square is drawn into a group and then painted at half alpha as one image over the red
    // background.
    jgraphics_push_group(g);
    bordered_square(g);
    jgraphics_pop_group_to_source(g);
    jgraphics_paint_with_alpha(g, 0.5);
}

void demo_offscreen(t_jgraphics *g, double w, double h) {
    unit(g, w, h);
    jgraphics_set_source_rgb(g, 1, 0, 0);
    jgraphics_paint(g);
    t_jsurface *s = box_surface(w, h);
    // With no usable surface, only the red background is shown.
    if (!s) return;
    if (t_jgraphics *sg = jgraphics_create(s)) {
        unit(sg, w, h);
        bordered_square(sg);
        jgraphics_destroy(sg);
    }
    // Undoes unit's scaling, so one surface pixel lands on one box pixel.
    jgraphics_scale(g, 1 / w, 1 / h);
    jgraphics_set_source_surface(g, s, 0, 0);
    jgraphics_paint_with_alpha(g, 0.5);
    jgraphics_surface_destroy(s);
}

void demo_doughnut(t_jgraphics *g, double w, double h) {
    // There is no unit scaling here, so these are two 100-pixel squares in opposite corners. On a
    // 150×150 box, the second spans 50 to 150, and the even-odd rule leaves their overlap from 50
    // to 100 unfilled.
    jgraphics_rectangle(g, 0, 0, 100, 100);
    jgraphics_rectangle(g, w - 100, h - 100, 100, 100);
    jgraphics_set_fill_rule(g, JGRAPHICS_FILL_RULE_EVEN_ODD);
    jgraphics_set_source_rgb(g, 0.2, 0.8, 0);
    jgraphics_fill(g);
}

void demo_fill_with_surface(t_jgraphics *g, double w, double h) {
    t_jsurface *s = box_surface(w, h);
    if (!s) return;
    if (t_jgraphics *sg = jgraphics_create(s)) {
        jgraphics_set_source_rgb(sg, 0, 0, 0);
        jgraphics_diagonal_line_fill(sg, 2, 0, 0, w, h);
        jgraphics_destroy(sg);
    }
    // The hatched surface becomes the source for a rounded rectangle with 20-pixel corners. The
    // black outline is then stroked over the same path.
    jgraphics_set_source_surface(g, s, 0, 0);
    jgraphics_rectangle_rounded(g, 0, 0, w, h, 20, 20);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_set_line_width(g, 2);
    jgraphics_stroke(g);
    jgraphics_surface_destroy(s);
}

void demo_antialiased_lines(t_jgraphics *g, double w, double h) {
    // Example: on a box 100 high, cy = 50. The first two lines sit at y = 38 and 43.5, and the
    // vertical line at x = cx + 0.5.
    const double cx = std::floor(w / 2), cy = std::floor(h / 2);
    jgraphics_set_line_width(g, 1);
    // On a whole pixel a line of width 1 covers two half-lit rows; on a
    // half pixel it covers one row fully.
    jgraphics_move_to(g, 10, cy - 12);
    jgraphics_line_to(g, w - 10, cy - 12);
    jgraphics_move_to(g, 10, cy - 6.5);
    jgraphics_line_to(g, w - 10, cy - 6.5);
    jgraphics_move_to(g, cx + 0.5, cy);
    jgraphics_line_to(g, cx + 0.5, h - 10);
    jgraphics_move_to(g, 10, cy + 2);
    jgraphics_line_to(g, cx - 10, h - 10);
    jgraphics_stroke(g);
}

void demo_image_surface_draw(t_jgraphics *g, double w, double h) {
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 256, 256);
    if (!s) return;
    const t_jrgba c = {0.1, 0.1, 1.0, 1.0};
    // Fills 256 × 256 = 65536 pixels one by one on each paint, then draws the surface stretched to
    // the box.
    for (long y = 0; y < 256; ++y)
        for (long x = 0; x < 256; ++x) jgraphics_image_surface_set_pixel(s, x, y, c);
    jgraphics_image_surface_draw(g, s, t_rect{0, 0, 256, 256}, t_rect{0, 0, w, h});
    jgraphics_surface_destroy(s);
}

void demo_text_layout(t_jgraphics *g, double w, double h) {
    t_jtextlayout *layout = jtextlayout_withbgcolor(g, nullptr);
    t_jfont *font = jfont_create("Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 16);
    // Drawers get no box, so the text comes from the box being painted. It falls back to an empty
    // string.
    const char *text = s_current && s_current->text ? s_current->text->name : "";
    const t_jgraphics_text_justification across[3] = {JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                                                      JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED,
                                                      JGRAPHICS_TEXT_JUSTIFICATION_RIGHT};
    const t_jgraphics_text_justification down[3] = {JGRAPHICS_TEXT_JUSTIFICATION_TOP,
                                                    JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED,
                                                    JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM};
    const double cw = w / 3, ch = h / 3;
    const t_jrgba black = {0, 0, 0, 1};
    jgraphics_set_line_width(g, 1);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // A 3×3 grid: the column picks the horizontal alignment and the row the vertical one.
            // For example, row 0, column 2 is right and top.
            const double x = col * cw, y = row * ch;
            jgraphics_set_source_rgb(g, 0, 0, 0);
            jgraphics_rectangle(g, x, y, cw, ch);
            jgraphics_stroke(g);
            // The cell borders are drawn even when the layout or font could not be made.
            if (!layout || !font) continue;
            jtextlayout_set(layout, text, font, x, y, cw, ch, across[col] | down[row],
                            static_cast<t_jgraphics_textlayout_flags>(0));
            jtextlayout_settextcolor(layout, &black);
            jtextlayout_draw(layout, g);
        }
    }
    if (font) jfont_destroy(font);
    if (layout) jtextlayout_destroy(layout);
}

// The scrolling strip outlives its boxes: it is one picture for the whole
// run, sized by the first box that shows it.
struct Scroll {
    t_jsurface *strip = nullptr;  // what is shown; scrolled left each paint
    t_jsurface *column = nullptr; // the fresh column drawn at the right edge
    bool started = false;
    // The number of scroll paints since start-up; it drives the dot's sine.
    long counter = 0;
    // Fixed at the first paint. Later boxes and later box sizes do not change them.
    long width = 0, height = 0;
};
Scroll s_scroll;

void demo_scroll(t_jgraphics *g, double w, double h) {
    Scroll &s = s_scroll;
    // If either surface fails, both are dropped and started stays false, so the next paint tries
    // again.
    if (!s.started) {
        s.strip = box_surface(w, h);
        s.column = s.strip ? jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 1,
                                                            jgraphics_image_surface_get_height(s.strip))
                           : nullptr;
        if (!s.strip || !s.column) {
            if (s.strip) jgraphics_surface_destroy(s.strip);
            if (s.column) jgraphics_surface_destroy(s.column);
            s.strip = s.column = nullptr;
            return;
        }
        s.width = jgraphics_image_surface_get_width(s.strip);
        s.height = jgraphics_image_surface_get_height(s.strip);
        for (long y = 0; y < s.height; ++y) {
            // The column shades from 0.75 at the top row toward 1 at the bottom. For example, with
            // a height of 128, the last row gets 0.75 + 0.25 × 127/128.
            const double v = 0.75 + 0.25 * y / static_cast<double>(s.height);
            jgraphics_image_surface_set_pixel(s.column, 0, y, t_jrgba{v, v, 1, 1});
        }
        if (t_jgraphics *sg = jgraphics_create(s.strip)) {
            jgraphics_set_source_rgb(sg, 1, 1, 1);
            jgraphics_paint(sg);
            jgraphics_destroy(sg);
        }
        s.started = true;
    }
    // Shifts the whole strip one pixel to the left, freeing the rightmost column for the new one.
    jgraphics_image_surface_scroll(s.strip, 0, 0, s.width, s.height, -1, 0, nullptr);
    if (t_jgraphics *sg = jgraphics_create(s.strip)) {
        const double right = static_cast<double>(s.width - 1);
        jgraphics_image_surface_draw(sg, s.column, t_rect{0, 0, 1, static_cast<double>(s.height)},
                                     t_rect{right, 0, 1, static_cast<double>(s.height)});
        // For a height of 128, the dot's centre swings between 3 and 125, so its 2×2 square stays
        // inside the strip. One full swing takes 2π/0.2 ≈ 31 paints.
        const double y = s.height / 2.0 + (s.height / 2.0 - 3) * std::sin(s.counter * 0.2);
        jgraphics_set_source_rgb(sg, 0.8, 0.1, 0.1);
        jgraphics_rectangle(sg, right - 1, y - 1, 2, 2);
        jgraphics_fill(sg);
        jgraphics_destroy(sg);
    }
    ++s.counter;
    // The strip is drawn at its own size from the box's corner, not stretched to the box.
    jgraphics_image_surface_draw(g, s.strip, t_rect{0, 0, static_cast<double>(s.width), static_cast<double>(s.height)},
                                 t_rect{0, 0, static_cast<double>(s.width), static_cast<double>(s.height)});
}

void demo_show_text(t_jgraphics *g, double, double) {
    jgraphics_select_font_face(g, "Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD);
    jgraphics_set_font_size(g, 8);
    jgraphics_set_source_rgb(g, 0.6, 0.6, 0.6);
    jgraphics_move_to(g, 5, 13);
    jgraphics_show_text(g, "f");
}

void demo_stroke_rounded_rectangle(t_jgraphics *g, double w, double h) {
    // The stroke is 50 wide around a rectangle inset 50, so it reaches from 25 pixels in to 75
    // pixels in on each side.
    jgraphics_rectangle_rounded(g, 50, 50, w - 100, h - 100, 20, 20);
    jgraphics_set_line_width(g, 50);
    jgraphics_stroke(g);
}

void demo_text_layout_transformed(t_jgraphics *g, double w, double h) {
    t_jtextlayout *layout = jtextlayout_withbgcolor(g, nullptr);
    t_jfont *font = jfont_create("Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 16);
    if (layout && font) {
        const t_jrgba black = {0, 0, 0, 1};
        jtextlayout_set(layout, "herding cats", font, 0, 0, w, h / 2, JGRAPHICS_TEXT_JUSTIFICATION_CENTERED,
                        static_cast<t_jgraphics_textlayout_flags>(0));
        jtextlayout_settextcolor(layout, &black);
        jtextlayout_draw(layout, g);
        // The same layout, set for the top half, is drawn again after moving down half the box, so
        // its second copy follows the current transform.
        jgraphics_translate(g, 0, h / 2);
        jtextlayout_draw(layout, g);
    }
    if (font) jfont_destroy(font);
    if (layout) jtextlayout_destroy(layout);
}

void demo_ellipse_versus_oval(t_jgraphics *g, double w, double h) {
    // At half scale, the oval (red) and the ellipse (green), given the same w and h, both fit in
    // the top-left quarter, so the two can be compared stroke on stroke.
    jgraphics_scale(g, 0.5, 0.5);
    jgraphics_oval(g, 0, 0, w, h);
    jgraphics_set_source_rgb(g, 1, 0, 0);
    jgraphics_stroke(g);
    jgraphics_ellipse(g, 0, 0, w, h);
    jgraphics_set_source_rgb(g, 0, 1, 0);
    jgraphics_stroke(g);
}

// The array index is the number the "int" message takes. "paintmeth rectangle" also selects entry
// 0.
constexpr Drawer kDemos[kDemoCount] = {
    demo_rectangle,          demo_arc,                      demo_arc_negative,
    demo_curved_rectangle,   demo_curve,                    demo_fill_and_stroke2,
    demo_fill_and_stroke,    demo_gradient,                 demo_image,
    demo_image_pattern,      demo_path,                     demo_line_caps,
    demo_line_joins,         demo_dash,                     demo_long_lines,
    demo_multi_segment_caps, demo_self_intersect,           demo_clock,
    demo_group,              demo_offscreen,                demo_doughnut,
    demo_fill_with_surface,  demo_antialiased_lines,        demo_image_surface_draw,
    demo_text_layout,        demo_scroll,                   demo_show_text,
    demo_stroke_rounded_rectangle, demo_text_layout_transformed, demo_ellipse_versus_oval,
};

// ---- the file drawers

void draw_image(t_jgraphics *g, double w, double h) {
    t_jsurface *s = s_current ? s_current->image : nullptr;
    if (!s) return;
    const double iw = static_cast<double>(jgraphics_image_surface_get_width(s));
    const double ih = static_cast<double>(jgraphics_image_surface_get_height(s));
    if (iw <= 0 || ih <= 0) return;
    // Stretches the image to fill the box. For example, a 64×32 image in a 128×128 box is scaled
    // by 2 across and 4 down.
    jgraphics_scale(g, w / iw, h / ih);
    jgraphics_set_source_surface(g, s, 0, 0);
    jgraphics_rectangle(g, 0, 0, iw, ih);
    jgraphics_fill(g);
}

void draw_svg(t_jgraphics *g, double w, double h) {
    t_jsvg *svg = s_current ? s_current->svg : nullptr;
    if (!svg) return;
    double sw = 0, sh = 0;
    jsvg_get_size(svg, &sw, &sh);
    if (sh <= 0) return;
    // The SVG is scaled so its height matches the box height. Each copy is then shifted by its
    // width plus 5 in SVG units.
    const double s = h / sh;
    // As many copies side by side as square ones 5 apart would need.
    const double n = std::trunc(w / (h + 5) + 1);
    jgraphics_scale(g, s, s);
    for (long i = 0; i < static_cast<long>(n); ++i) {
        jsvg_render(svg, g);
        jgraphics_translate(g, sw + 5, 0);
    }
}

// ---- gradient and stops

void pattern_clear(t_drawtest *x) {
    // Safe to call with no pattern. It leaves pattern null either way.
    if (x->pattern) jgraphics_pattern_destroy(x->pattern);
    x->pattern = nullptr;
}

void gradient_rebuild(t_drawtest *x) {
    // The old pattern, solid or gradient, is always dropped first. With fewer than two stops, the
    // box ends up with no pattern and this returns without redrawing.
    pattern_clear(x);
    if (x->stop_count < 2) return;
    x->pattern = x->gradient_radial
                     ? jgraphics_pattern_create_radial(x->gradient_x1, x->gradient_y1, x->gradient_r1,
                                                       x->gradient_x2, x->gradient_y2, x->gradient_r2)
                     : jgraphics_pattern_create_linear(x->gradient_x1, x->gradient_y1, x->gradient_x2,
                                                       x->gradient_y2);
    if (!x->pattern) return;
    // The pattern keeps its stops in offset order itself.
    for (long i = 0; i < x->stop_count; ++i) {
        // Stop i occupies stops[5i] to stops[5i+4]: offset, red, green, blue, alpha.
        const double *s = x->stops + 5 * i;
        jgraphics_pattern_add_color_stop_rgba(x->pattern, s[0], s[1], s[2], s[3], s[4]);
    }
    drawtest_redraw(x);
}

void stops_clear(t_drawtest *x) {
    // Frees the array and resets the count together, keeping the 5 * stop_count size rule.
    if (x->stops) sysmem_freeptr(x->stops);
    x->stops = nullptr;
    x->stop_count = 0;
}

// ---- messages

void m_setmouse(t_drawtest *x, t_atom_long type) {
    // The new type takes effect at the next mouseenter. Redrawing does not change a cursor already
    // shown.
    x->cursor_type = static_cast<long>(type);
    drawtest_redraw(x);
}

void m_mouseenter(t_drawtest *x, t_object *view, t_pt, long) {
    const long type = x->cursor_type;
    // Types 0 to 18 go straight to jmouse_setcursor. -2 uses the drawn cursor below, and any other
    // value leaves the cursor alone.
    if (type >= 0 && type <= 18) {
        jmouse_setcursor(view, &x->b.b_ob, type);
        return;
    }
    if (type != -2) return;
    // A 32×32 translucent red disc of radius 15 with a black rim. Its hot spot is its centre, (16,
    // 16).
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 32, 32);
    if (!s) return;
    if (t_jgraphics *g = jgraphics_create(s)) {
        jgraphics_arc(g, 16, 16, 15, 0, 2 * std::numbers::pi);
        jgraphics_set_source_rgba(g, 0.8, 0.1, 0.1, 0.5);
        jgraphics_fill_preserve(g);
        jgraphics_set_source_rgb(g, 0, 0, 0);
        jgraphics_set_line_width(g, 1);
        jgraphics_stroke(g);
        jgraphics_destroy(g);
        jmouse_setcursor_surface(view, &x->b.b_ob, s, 16, 16); // the cursor keeps a copy
    }
    jgraphics_surface_destroy(s);
}

bool ends_with_svg(const char *name) {
    const size_t n = std::strlen(name);
    // Case-insensitive, so "a.SVG" matches, and so does ".svg" on its own (n = 4). A name of three
    // characters or fewer never matches.
    return n >= 4 && strcasecmp(name + n - 4, ".svg") == 0;
}

void read_now(void *target, t_symbol *, short argc, t_atom *argv) {
    auto *x = static_cast<t_drawtest *>(target);
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    t_fourcc type = 0;
    // Only a symbol first atom counts as a name. A number there, or no atoms, opens the file
    // dialog instead.
    t_symbol *given = argc > 0 && argv && atom_gettype(argv) == AT_SYM ? atom_getsym(argv) : nullptr;
    if (given && given->name[0]) {
        strncpy_zero(name, given->name, KIVO_PATH_MAX);
        if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
            object_error(&x->b.b_ob, "read: can't find %s", given->name);
            return;
        }
    } else if (jdialog_getfile(name, &path, &type, nullptr, -1, 0, nullptr, "Open") != 0) {
        return; // cancelled
    }
    // The extension alone decides the drawer. Any name not ending in .svg is tried as an image.
    if (ends_with_svg(name)) {
        t_jsvg *svg = jsvg_create_from_file(name, path);
        if (!svg) {
            object_error(&x->b.b_ob, "read: can't read SVG file %s", name);
            return;
        }
        // The old SVG is freed only after the new one has loaded, so a failed read keeps the
        // previous file and drawer. A loaded image stays owned alongside it.
        if (x->svg) jsvg_destroy(x->svg);
        x->svg = svg;
        x->paint_method = draw_svg;
    } else {
        t_jsurface *image = jgraphics_image_surface_create_from_file(name, path);
        if (!image) {
            object_error(&x->b.b_ob, "read: can't read image file %s", name);
            return;
        }
        if (x->image) jgraphics_surface_destroy(x->image);
        x->image = image;
        x->paint_method = draw_image;
    }
    drawtest_redraw(x);
}

// read_now runs later through defer_low, with x as its target and at most the first atom passed
// on.
void m_read(t_drawtest *x, t_symbol *s, long argc, t_atom *argv) {
    // Only the name is read; the rest of a long message is not carried.
    defer_low(x, read_now, s, static_cast<short>(argc > 0 && argv ? 1 : 0), argv);
}

void m_identity(t_drawtest *x) {
    jgraphics_matrix_init_identity(&x->transform);
    drawtest_redraw(x);
}

// "translate dx dy": missing numbers are 0. The step goes to a copy and is committed only if the
// result stays in range.
void m_translate(t_drawtest *x, t_symbol *, long ac, t_atom *av) {
    double v[2];
    if (read_numbers(x, "translate", ac, av, 2, v)) {
        t_jmatrix m = x->transform;
        jgraphics_matrix_translate(&m, v[0], v[1]);
        matrix_commit(x, "translate", &x->transform, m);
    }
    drawtest_redraw(x);
}

// "rotate degrees [x y]": the two extra numbers, 0 when missing, are applied as a translation
// before the rotation and its inverse after. For example, "rotate 90" gives v = {90, 0, 0}, a
// plain quarter turn.
void m_rotate(t_drawtest *x, t_symbol *, long ac, t_atom *av) {
    double v[3];
    if (read_numbers(x, "rotate", ac, av, 3, v)) {
        t_jmatrix m = x->transform;
        jgraphics_matrix_translate(&m, -v[1], -v[2]);
        jgraphics_matrix_rotate(&m, radians(v[0]));
        jgraphics_matrix_translate(&m, v[1], v[2]);
        matrix_commit(x, "rotate", &x->transform, m);
    }
    drawtest_redraw(x);
}

// "scale sx sy": missing numbers are 0. A result outside matrix_ok's range is rejected and the old
// transform kept.
void m_scale(t_drawtest *x, t_symbol *, long ac, t_atom *av) {
    double v[2];
    if (read_numbers(x, "scale", ac, av, 2, v)) {
        t_jmatrix m = x->transform;
        jgraphics_matrix_scale(&m, v[0], v[1]);
        matrix_commit(x, "scale", &x->transform, m);
    }
    drawtest_redraw(x);
}

void m_patternidentity(t_drawtest *x) {
    jgraphics_matrix_init_identity(&x->pattern_transform);
    drawtest_redraw(x);
}

// The pattern messages change only pattern_transform, which m_paint applies to the pattern on each
// paint.
void m_patterntranslate(t_drawtest *x, t_symbol *, long ac, t_atom *av) {
    double v[2];
    if (read_numbers(x, "patterntranslate", ac, av, 2, v)) {
        t_jmatrix m = x->pattern_transform;
        jgraphics_matrix_translate(&m, v[0], v[1]);
        matrix_commit(x, "patterntranslate", &x->pattern_transform, m);
    }
    drawtest_redraw(x);
}

void m_patternrotate(t_drawtest *x, t_symbol *, long ac, t_atom *av) {
    double v[1];
    if (read_numbers(x, "patternrotate", ac, av, 1, v)) {
        t_jmatrix m = x->pattern_transform;
        jgraphics_matrix_rotate(&m, radians(v[0]));
        matrix_commit(x, "patternrotate", &x->pattern_transform, m);
    }
    drawtest_redraw(x);
}

void m_patternscale(t_drawtest *x, t_symbol *, long ac, t_atom *av) {
    double v[2];
    if (read_numbers(x, "patternscale", ac, av, 2, v)) {
        t_jmatrix m = x->pattern_transform;
        jgraphics_matrix_scale(&m, v[0], v[1]);
        matrix_commit(x, "patternscale", &x->pattern_transform, m);
    }
    drawtest_redraw(x);
}

// Three forms: with no atoms, just a redraw; a symbol picks a gradient kind or clears the pattern;
// numbers set a solid colour.
void m_setpattern(t_drawtest *x, t_symbol *, long ac, t_atom *av) {
    if (ac <= 0 || !av) {
        drawtest_redraw(x);
        return;
    }
    if (atom_gettype(av) == AT_SYM) {
        t_symbol *kind = atom_getsym(av);
        double v[6];
        if (kind == sym("linear") || kind == sym("radial")) {
            const bool radial = kind == sym("radial");
            // "linear x1 y1 x2 y2" or "radial x1 y1 r1 x2 y2 r2". A bad number leaves the stored
            // geometry and pattern unchanged.
            if (read_numbers(x, "setpattern", ac - 1, av + 1, radial ? 6 : 4, v)) {
                x->gradient_radial = radial;
                x->gradient_x1 = v[0];
                x->gradient_y1 = v[1];
                if (radial) {
                    x->gradient_r1 = v[2];
                    x->gradient_x2 = v[3];
                    x->gradient_y2 = v[4];
                    x->gradient_r2 = v[5];
                } else {
                    x->gradient_x2 = v[2];
                    x->gradient_y2 = v[3];
                }
                // Builds from the stops already stored. With fewer than two, this clears any
                // pattern, a solid one included.
                gradient_rebuild(x);
            }
        } else {
            pattern_clear(x); // "image" and any other name: no pattern
        }
        drawtest_redraw(x);
        return;
    }
    double c[4];
    if (read_numbers(x, "setpattern", ac, av, 4, c)) {
        // read_numbers filled a missing alpha with 0, so it is set to 1 here. For example,
        // "setpattern 1 0 0" gives opaque red.
        if (ac < 4) c[3] = 1;
        pattern_clear(x);
        // The stops are kept. Any later addcolorstop calls gradient_rebuild, which drops this
        // solid pattern first.
        x->pattern = jgraphics_pattern_create_rgba(c[0], c[1], c[2], c[3]);
    }
    drawtest_redraw(x);
}

// "addcolorstop offset r g b [a]": a missing alpha becomes 1. Stops are appended in arrival order,
// not sorted here.
void m_addcolorstop(t_drawtest *x, t_symbol *, long ac, t_atom *av) {
    double s[5];
    if (!read_numbers(x, "addcolorstop", ac, av, 5, s)) return;
    if (ac < 5) s[4] = 1;
    // With 8-byte doubles, the third stop grows the array to 8 × 5 × 3 = 120 bytes.
    const t_ptr_size bytes = sizeof(double) * 5 * (x->stop_count + 1);
    auto *grown = reinterpret_cast<double *>(x->stops ? sysmem_resizeptr(x->stops, bytes) : sysmem_newptr(bytes));
    if (!grown) {
        // The stops kept are still a whole, valid list.
        object_error(&x->b.b_ob, "addcolorstop: out of memory");
        return;
    }
    x->stops = grown;
    std::memcpy(x->stops + 5 * x->stop_count, s, sizeof s);
    ++x->stop_count;
    gradient_rebuild(x);
}

void m_clearcolorstops(t_drawtest *x) {
    stops_clear(x);
    // A solid pattern does not use the stops, so it survives; gradients are dropped along with
    // their stops.
    if (x->pattern) {
        const t_jgraphics_pattern_type t = jgraphics_pattern_get_type(x->pattern);
        if (t == JGRAPHICS_PATTERN_TYPE_LINEAR || t == JGRAPHICS_PATTERN_TYPE_RADIAL) pattern_clear(x);
    }
    drawtest_redraw(x);
}

void m_autoscale(t_drawtest *x, t_atom_long on) {
    x->autoscale = static_cast<long>(on);
    drawtest_redraw(x);
}

void m_size(t_drawtest *x, t_symbol *, long ac, t_atom *av) {
    // Missing width or height is 0.
    t_size size = {ac > 0 && av ? static_cast<double>(atom_getlong(av)) : 0,
                   ac > 1 && av ? static_cast<double>(atom_getlong(av + 1)) : 0};
    jbox_set_size(&x->b.b_ob, &size);
    drawtest_redraw(x);
}

void set_param(t_drawtest *x, int i, long ac, t_atom *av) {
    double v[1];
    // A bad number leaves the parameter as it was.
    if (read_numbers(x, "param", ac, av, 1, v)) x->param[i] = v[0];
    drawtest_redraw(x);
}
void m_param1(t_drawtest *x, t_symbol *, long ac, t_atom *av) { set_param(x, 0, ac, av); }
void m_param2(t_drawtest *x, t_symbol *, long ac, t_atom *av) { set_param(x, 1, ac, av); }
void m_param3(t_drawtest *x, t_symbol *, long ac, t_atom *av) { set_param(x, 2, ac, av); }
void m_param4(t_drawtest *x, t_symbol *, long ac, t_atom *av) { set_param(x, 3, ac, av); }

void m_settext(t_drawtest *x, t_symbol *s) {
    x->text = s ? s : sym("");
    drawtest_redraw(x);
}

void m_int(t_drawtest *x, t_atom_long n) {
    // An out-of-range number keeps the current drawer. Choosing a demo does not free a loaded
    // image or SVG.
    if (n >= 0 && n < kDemoCount) x->paint_method = kDemos[n];
    drawtest_redraw(x);
}

void m_paintmeth(t_drawtest *x, t_symbol *s) {
    // Only "rectangle" names a drawer here. Any other symbol leaves the box with no drawer, though
    // its pattern still paints.
    x->paint_method = s == sym("rectangle") ? kDemos[0] : nullptr;
    drawtest_redraw(x);
}

void m_paint(t_drawtest *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r = {};
    // Returns before jgraphics_save, so there is nothing to restore.
    if (!g || jbox_get_rect_for_view(&x->b.b_ob, view, &r) != 0) return;
    // Everything the pattern and drawers change (matrix, source, line settings) is undone by the
    // matching restore at the end.
    jgraphics_save(g);
    t_jmatrix m = x->transform;
    if (x->autoscale) {
        t_jmatrix box;
        jgraphics_matrix_init_scale(&box, r.width, r.height);
        // Example: a 128×128 box with transform "scale 10" gives a factor of 1280, above the 1000
        // limit, so that box draws nothing.
        jgraphics_matrix_multiply(&m, &box, &x->transform);
        // A box autoscaled beyond the transform's range would draw its text
        // far too large to render; it stays empty instead.
        if (!matrix_ok(m)) {
            jgraphics_restore(g);
            return;
        }
    }
    jgraphics_set_matrix(g, &m);
    // The pattern covers the whole clip under the box transform, before and beneath the drawer.
    if (x->pattern) {
        jgraphics_pattern_set_matrix(x->pattern, &x->pattern_transform);
        jgraphics_set_source(g, x->pattern);
        jgraphics_paint(g);
    }
    if (x->paint_method) {
        // Each drawer starts with an opaque black source and an empty path.
        jgraphics_set_source_rgba(g, 0, 0, 0, 1);
        jgraphics_new_path(g);
        t_drawtest *outer = s_current;
        s_current = x;
        // In autoscale mode, unit() scales by 1 and so changes nothing. Pixel-based drawers such
        // as the doughnut then draw in box-sized units.
        if (x->autoscale) x->paint_method(g, 1, 1);
        else x->paint_method(g, r.width, r.height);
        s_current = outer;
    }
    jgraphics_restore(g);
}

void *drawtest_new(t_symbol *, long argc, t_atom *argv) {
    // The box can only be made from a dictionary, which matches the NEWDICTIONARY flag set on the
    // class.
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_drawtest *>(object_alloc(g_drawtest_class));
    if (!x) return nullptr;
    // A nonzero result from jbox_new is a failure, and the half-made object is freed.
    if (jbox_new(&x->b, kDrawtestFlags, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->cursor_type = -1;
    x->paint_method = nullptr;
    for (double &p : x->param) p = 0;
    jgraphics_matrix_init_identity(&x->transform);
    x->pattern = nullptr;
    jgraphics_matrix_init_identity(&x->pattern_transform);
    x->image = nullptr;
    x->svg = nullptr;
    x->gradient_x1 = x->gradient_y1 = x->gradient_r1 = 0;
    x->gradient_x2 = x->gradient_y2 = x->gradient_r2 = 0;
    x->gradient_radial = 0;
    x->stops = nullptr;
    x->stop_count = 0;
    x->autoscale = 0;
    x->text = sym("testing the textlayout stuff");
    // Saved attributes are applied after the defaults above, so they override them. jbox_ready
    // comes last, once all fields are set.
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void drawtest_free(t_drawtest *x) {
    // The box is torn down first; then every owned resource is freed.
    jbox_free(&x->b);
    pattern_clear(x);
    stops_clear(x);
    if (x->image) jgraphics_surface_destroy(x->image);
    if (x->svg) jsvg_destroy(x->svg);
    x->image = nullptr;
    x->svg = nullptr;
}

} // namespace

extern "C" {

// Frees the strip shared by all scroll demos and resets it. The next scroll paint then starts
// over, sized by the box being painted.
void jgraphics_tester_scroll_release(void) {
    if (s_scroll.strip) jgraphics_surface_destroy(s_scroll.strip);
    if (s_scroll.column) jgraphics_surface_destroy(s_scroll.column);
    s_scroll = Scroll{};
}

void jgraphics_tester_initclass(void) {
    if (g_drawtest_class) return;
    t_class *c = class_new("jgraphics_tester", as_method(drawtest_new), as_method(drawtest_free),
                           sizeof(t_drawtest), nullptr, AT_GIMME, 0);
    if (!c) return;
    // Makes new boxes get their dictionary, which drawtest_new requires.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, kDrawtestFlags);
    class_addmethod(c, as_method(m_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(m_mouseenter), "mouseenter", AT_CANT, 0);
    class_addmethod(c, as_method(m_setmouse), "setmouse", AT_LONG, 0);
    class_addmethod(c, as_method(m_read), "read", AT_GIMME, 0);
    class_addmethod(c, as_method(m_identity), "identity", 0);
    class_addmethod(c, as_method(m_translate), "translate", AT_GIMME, 0);
    class_addmethod(c, as_method(m_rotate), "rotate", AT_GIMME, 0);
    class_addmethod(c, as_method(m_scale), "scale", AT_GIMME, 0);
    class_addmethod(c, as_method(m_patternidentity), "patternidentity", 0);
    class_addmethod(c, as_method(m_patterntranslate), "patterntranslate", AT_GIMME, 0);
    class_addmethod(c, as_method(m_patternrotate), "patternrotate", AT_GIMME, 0);
    class_addmethod(c, as_method(m_patternscale), "patternscale", AT_GIMME, 0);
    class_addmethod(c, as_method(m_setpattern), "setpattern", AT_GIMME, 0);
    class_addmethod(c, as_method(m_addcolorstop), "addcolorstop", AT_GIMME, 0);
    class_addmethod(c, as_method(m_clearcolorstops), "clearcolorstops", 0);
    class_addmethod(c, as_method(m_autoscale), "autoscale", AT_LONG, 0);
    class_addmethod(c, as_method(m_size), "size", AT_GIMME, 0);
    class_addmethod(c, as_method(m_param1), "param1", AT_GIMME, 0);
    class_addmethod(c, as_method(m_param2), "param2", AT_GIMME, 0);
    class_addmethod(c, as_method(m_param3), "param3", AT_GIMME, 0);
    class_addmethod(c, as_method(m_param4), "param4", AT_GIMME, 0);
    class_addmethod(c, as_method(m_settext), "settext", AT_SYM, 0);
    class_addmethod(c, as_method(m_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(m_paintmeth), "paintmeth", AT_SYM, 0);
    class_register(sym("box"), c);
    // Old files and new boxes without a rectangle of their own take this.
    if (t_dictionary *proto = dictionary_prototypefromclass(c)) {
        t_atom rect[4];
        atom_setlong(rect, 0);
        atom_setlong(rect + 1, 0);
        atom_setlong(rect + 2, 128);
        atom_setlong(rect + 3, 128);
        dictionary_appendatoms(proto, sym("rect"), 4, rect);
    }
    // Stored last, so a failed class_new leaves this null and a later call can try again.
    g_drawtest_class = c;
}

} // extern "C"
