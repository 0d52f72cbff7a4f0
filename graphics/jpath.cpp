/*
 * The current path of a context, path objects, shapes, geometric tests
 * and the fast solid drawing calls that bypass the path.
 *
 * Invariants:
 * - The current path holds base coordinates: every point is mapped by the
 *   user matrix current when it is added (jgraphics_oval excepted).
 * - Shapes that the library builds in its own coordinates (arcs, ellipses,
 *   pie segments) are built on their own, mapped, and then joined to the
 *   current path, so adding one costs the same however long the path is.
 * - Calls with non-finite coordinates add nothing: such points would reach
 *   the rasteriser's tables.
 * - Arcs reach the library with a start within a turn of zero and a sweep
 *   of at most one turn, whatever the angles asked for.
 * - A segment added right after a close has no move in front of it (the
 *   library records none); path_reopen_closed writes it out before the
 *   path is rounded, drawn or copied out.
 *
 * Main thread only.
 */
#include <cmath>

#include "graphics/bubblepath.h"
#include "graphics/jgraphics_internal.h"
#include "kivo/sysmem.h"

namespace {

using namespace kivo::graphics;

// Angles in this file start at three o'clock, while the library's arcs start at twelve o'clock, so
// k_half_pi is added to every angle passed to addArc and addPieSegment.
constexpr float k_half_pi = juce::MathConstants<float>::halfPi;
constexpr float k_pi = juce::MathConstants<float>::pi;

// The doubles are narrowed to float before the user matrix maps them into the path's base
// coordinates.
juce::Point<float> map(const t_jgraphics *g, double x, double y) {
    auto fx = static_cast<float>(x), fy = static_cast<float>(y);
    g->state->userMatrix.transformPoint(fx, fy);
    return {fx, fy};
}

// Whether the path holds any element at all (the library's isEmpty() calls
// a path of a lone move empty).
bool has_elements(const juce::Path &p) {
    // The first next() is true for any element at all, including a single move.
    juce::Path::Iterator it(p);
    return it.next();
}

// Appends piece to g's path. With join, its first subpath continues the
// current one by a line when the path is not empty.
void append_joined(t_jgraphics *g, const juce::Path &piece, bool join) {
    // The piece is rebuilt element by element so that its first move can be turned into a line
    // when joining.
    juce::Path::Iterator it(piece);
    bool first = true;
    // Joining only makes sense when the current path has a point to continue from; otherwise the
    // first move stays a move.
    join = join && has_elements(g->path);
    while (it.next()) {
        switch (it.elementType) {
        case juce::Path::Iterator::startNewSubPath:
            // Only the piece's first move becomes a line, so an arc continues from the current
            // point; any later moves in the piece open new subpaths as usual.
            if (first && join) g->path.lineTo(it.x1, it.y1);
            else g->path.startNewSubPath(it.x1, it.y1);
            break;
        case juce::Path::Iterator::lineTo: g->path.lineTo(it.x1, it.y1); break;
        case juce::Path::Iterator::quadraticTo: g->path.quadraticTo(it.x1, it.y1, it.x2, it.y2); break;
        case juce::Path::Iterator::cubicTo:
            g->path.cubicTo(it.x1, it.y1, it.x2, it.y2, it.x3, it.y3);
            break;
        case juce::Path::Iterator::closePath: g->path.closeSubPath(); break;
        }
        first = false;
    }
}

// Maps a piece built in user coordinates and adds it.
void add_mapped(t_jgraphics *g, juce::Path &piece, bool join) {
    // Without joining, addPath maps and appends in a single pass.
    if (!join) {
        g->path.addPath(piece, g->state->userMatrix);
        return;
    }
    // The caller's piece is mapped in place before it is walked; an identity matrix skips the
    // mapping.
    if (!g->state->userMatrix.isIdentity()) piece.applyTransform(g->state->userMatrix);
    append_joined(g, piece, join);
}

// The true flag starts the arc with a move, which append_joined turns into a line when the path
// already has elements. For example, after move_to(0, 0), an arc centred at (10, 0) with radius 5
// starting at angle 0 first draws a line to (15, 0).
void add_arc(t_jgraphics *g, double xc, double yc, double rx, double ry, double a1, double a2) {
    if (!g || !finite_all({xc, yc, rx, ry, a1, a2})) return;
    juce::Path piece;
    piece.addArc(static_cast<float>(xc - rx), static_cast<float>(yc - ry), static_cast<float>(2 * rx),
                 static_cast<float>(2 * ry), static_cast<float>(a1 + k_half_pi),
                 static_cast<float>(a2 + k_half_pi), true);
    add_mapped(g, piece, true);
}

// The angles of an arc as the library can draw them: direction 1 runs
// clockwise (the end after the start), -1 the other way, and the sweep is
// at most a turn, since more would only retrace the circle. The start is
// brought within a turn of zero: the library steps through the arc in
// single precision, and from about a million radians on a step no longer
// advances the angle.
void arc_angles(double &a1, double &a2, double direction) {
    const double turn = 2 * juce::MathConstants<double>::pi;
    double sweep = direction * (a2 - a1);
    if (!std::isfinite(sweep)) sweep = turn; // the two ends overflowed apart
    // A negative sweep wraps into [0, turn). Going forward from 1 to 0.5 gives -0.5, and adding 2π
    // makes about 5.78, so the arc runs almost all the way round.
    if (sweep < 0) {
        sweep = std::fmod(sweep, turn);
        if (sweep < 0) sweep += turn;
    }
    // A sweep above one turn, such as 0 to 10 radians, is cut to exactly one turn.
    if (sweep > turn) sweep = turn;
    // fmod keeps the sign, so a start of -7 becomes about -0.717. a2 is rebuilt from the reduced
    // start, so the sweep survives the reduction.
    if (std::fabs(a1) > turn) a1 = std::fmod(a1, turn);
    a2 = a1 + direction * sweep;
}

// Direction 1, used by jgraphics_arc, jgraphics_ovalarc and jgraphics_piesegment.
void forward_angles(double &a1, double &a2) { arc_angles(a1, a2, 1); }

// Appends the element it stands on to out.
void append_element(juce::Path &out, const juce::Path::Iterator &it) {
    // The iterator's points are already in the path's coordinates, so the copy involves no
    // mapping.
    switch (it.elementType) {
    case juce::Path::Iterator::startNewSubPath: out.startNewSubPath(it.x1, it.y1); break;
    case juce::Path::Iterator::lineTo: out.lineTo(it.x1, it.y1); break;
    case juce::Path::Iterator::quadraticTo: out.quadraticTo(it.x1, it.y1, it.x2, it.y2); break;
    case juce::Path::Iterator::cubicTo: out.cubicTo(it.x1, it.y1, it.x2, it.y2, it.x3, it.y3); break;
    case juce::Path::Iterator::closePath: out.closeSubPath(); break;
    }
}

// Whether the path has a segment right after a close.
bool has_reopened(const juce::Path &p) {
    juce::Path::Iterator it(p);
    bool closed = false;
    while (it.next()) {
        // A close followed by anything other than a move marks the path as needing repair; a close
        // at the end, or one followed by a move, does not.
        if (closed && it.elementType != juce::Path::Iterator::startNewSubPath) return true;
        closed = it.elementType == juce::Path::Iterator::closePath;
    }
    return false;
}

// Only two opposite corners are mapped, by the user and base transforms together, so a rotated
// matrix still yields an axis-aligned rectangle between those two points.
void fast_rect(t_jgraphics *g, double x, double y, double w, double h, juce::Rectangle<int> &r) {
    const juce::AffineTransform m = g->state->userMatrix.followedBy(g->state->baseTransform);
    float ax = static_cast<float>(x), ay = static_cast<float>(y);
    float bx = static_cast<float>(x + w), by = static_cast<float>(y + h);
    m.transformPoint(ax, ay);
    m.transformPoint(bx, by);
    // Width and height are the rounded differences, not differences of the rounded corners: at
    // identity, x 1.4 and w 2.2 give x 1 and width 2. Non-finite values become 0 through
    // to_int_trunc.
    r = {to_int_round(ax), to_int_round(ay), to_int_round(bx - ax), to_int_round(by - ay)};
}

} // namespace

namespace kivo::graphics {

// Each move remembers its point, and after a close any other element is first preceded by a move
// to that remembered start. For example, move(0,0) line(5,0) close line(5,5) becomes move(0,0)
// line(5,0) close move(0,0) line(5,5).
void path_reopen_closed(juce::Path &p) {
    if (!has_reopened(p)) return;
    using T = juce::Path::Iterator;
    juce::Path out;
    juce::Path::Iterator it(p);
    bool closed = false;
    juce::Point<float> start;
    while (it.next()) {
        if (closed && it.elementType != T::startNewSubPath) out.startNewSubPath(start);
        if (it.elementType == T::startNewSubPath) start = {it.x1, it.y1};
        closed = it.elementType == T::closePath;
        append_element(out, it);
    }
    // Appending elements does not carry the fill rule over, so it is copied before the swap
    // replaces p's contents.
    out.setUsingNonZeroWinding(p.isUsingNonZeroWinding());
    p.swapWithPath(out);
}

} // namespace kivo::graphics

// Returns a reference into p, valid while p lives; p is dereferenced unchecked.
juce::Path &jgraphics_juce_path_from_path(t_jpath *p) { return p->path; }

extern "C" {

void jgraphics_new_path(t_jgraphics *g) {
    if (g) g->path.clear();
}

void jgraphics_close_path(t_jgraphics *g) {
    if (g) g->path.closeSubPath();
}

void jgraphics_move_to(t_jgraphics *g, double x, double y) {
    if (!g || !finite_all({x, y})) return;
    g->path.startNewSubPath(map(g, x, y));
}

void jgraphics_line_to(t_jgraphics *g, double x, double y) {
    if (!g || !finite_all({x, y})) return;
    g->path.lineTo(map(g, x, y));
}

void jgraphics_curve_to(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3,
                        double y3) {
    if (!g || !finite_all({x1, y1, x2, y2, x3, y3})) return;
    g->path.cubicTo(map(g, x1, y1), map(g, x2, y2), map(g, x3, y3));
}

// The path's last point is in base coordinates, so the inverse user matrix takes it back to the
// user space the caller works in, up to float rounding.
void jgraphics_get_current_point(t_jgraphics *g, double *x, double *y) {
    if (!g || !x || !y) return;
    juce::Point<float> p = g->path.getCurrentPosition();
    g->state->inverseUserMatrix.transformPoint(p.x, p.y);
    *x = p.x;
    *y = p.y;
}

void jgraphics_rel_move_to(t_jgraphics *g, double x, double y) {
    // The offset is added in user coordinates, so it follows the current matrix: under a scale of
    // 2, rel_line_to(1, 0) extends the path by 2 base units.
    double cx = 0, cy = 0;
    jgraphics_get_current_point(g, &cx, &cy);
    jgraphics_move_to(g, cx + x, cy + y);
}

void jgraphics_rel_line_to(t_jgraphics *g, double x, double y) {
    double cx = 0, cy = 0;
    jgraphics_get_current_point(g, &cx, &cy);
    jgraphics_line_to(g, cx + x, cy + y);
}

void jgraphics_rel_curve_to(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3,
                            double y3) {
    double cx = 0, cy = 0;
    jgraphics_get_current_point(g, &cx, &cy);
    jgraphics_curve_to(g, cx + x1, cy + y1, cx + x2, cy + y2, cx + x3, cy + y3);
}

void jgraphics_arc(t_jgraphics *g, double xc, double yc, double r, double a1, double a2) {
    // The angles are checked here, before arc_angles would turn an infinite sweep into a full
    // turn; the centre and radius are checked later, in add_arc.
    if (!finite_all({a1, a2})) return;
    forward_angles(a1, a2);
    add_arc(g, xc, yc, r, r, a1, a2);
}

void jgraphics_arc_negative(t_jgraphics *g, double xc, double yc, double r, double a1, double a2) {
    if (!finite_all({a1, a2})) return;
    // Measured the other way: arc_negative from 0 to π/2 gives a sweep of 3π/2, and a2 becomes
    // -3π/2.
    arc_angles(a1, a2, -1);
    add_arc(g, xc, yc, r, r, a1, a2);
}

void jgraphics_ovalarc(t_jgraphics *g, double xc, double yc, double rx, double ry, double a1,
                       double a2) {
    if (!finite_all({a1, a2})) return;
    forward_angles(a1, a2);
    add_arc(g, xc, yc, rx, ry, a1, a2);
}

// inner goes to the library as its inner-circle proportion. The segment is not joined to the
// current path and opens its own subpaths.
void jgraphics_piesegment(t_jgraphics *g, double xc, double yc, double r, double a1, double a2,
                          double inner) {
    if (!g || !finite_all({xc, yc, r, a1, a2, inner})) return;
    forward_angles(a1, a2);
    juce::Path piece;
    piece.addPieSegment(static_cast<float>(xc - r), static_cast<float>(yc - r), static_cast<float>(2 * r),
                        static_cast<float>(2 * r), static_cast<float>(a1 + k_half_pi),
                        static_cast<float>(a2 + k_half_pi), static_cast<float>(inner));
    add_mapped(g, piece, false);
}

void jgraphics_rectangle(t_jgraphics *g, double x, double y, double w, double h) {
    if (!g || !finite_all({x, y, w, h})) return;
    // The corners are normalised so that a negative size draws the same rectangle: x 10 with w -4
    // covers 6 to 10.
    const double l = std::min(x, x + w), r = std::max(x, x + w);
    const double t = std::min(y, y + h), b = std::max(y, y + h);
    // Each corner is mapped on its own, so a rotated or skewed matrix gives the matching
    // quadrilateral. The start point is drawn again before the close.
    g->path.startNewSubPath(map(g, l, t));
    g->path.lineTo(map(g, r, t));
    g->path.lineTo(map(g, r, b));
    g->path.lineTo(map(g, l, b));
    g->path.lineTo(map(g, l, t));
    g->path.closeSubPath();
}

void jgraphics_rectangle_rounded(t_jgraphics *g, double x, double y, double w, double h,
                                 double ovalwidth, double ovalheight) {
    if (!g || !finite_all({x, y, w, h, ovalwidth, ovalheight})) return;
    // The oval sizes are full widths and heights, clamped to [0, w] and [0, h]; w 20 with
    // ovalwidth 30 gives ow 20, and the top edge then has no straight run.
    double oh = std::max(0.0, std::min(h, ovalheight));
    double ow = std::max(0.0, std::min(w, ovalwidth));
    // Both sizes must be positive for curved corners; if either is zero, the corners are square.
    const bool corners = ow > 0 && oh > 0;
    // Without corners the outline is the plain rectangle from its top-left.
    if (!corners) ow = oh = 0;
    auto f = [](double v) { return static_cast<float>(v); };
    // Quarter ovals as one cubic each: the library's arcs are runs of short
    // lines, dozens per corner, which every box would pay for at each paint.
    const double k = 0.5522847498 / 2; // of the full oval size
    // r and b are the right and bottom edges. Each corner's control points sit k times the full
    // oval size from their ends along the edges, so ow 10 gives an offset of about 2.76.
    const double r = x + w, b = y + h;
    juce::Path p;
    // The outline starts on the left edge just below the top-left corner and runs clockwise on
    // screen. A straight run is skipped when the corners take up the whole side.
    p.startNewSubPath(f(x), f(y + oh / 2));
    if (corners) p.cubicTo(f(x), f(y + oh / 2 - k * oh), f(x + ow / 2 - k * ow), f(y), f(x + ow / 2), f(y));
    if (w - ow > 0) p.lineTo(f(r - ow / 2), f(y));
    if (corners) p.cubicTo(f(r - ow / 2 + k * ow), f(y), f(r), f(y + oh / 2 - k * oh), f(r), f(y + oh / 2));
    if (h - oh > 0) p.lineTo(f(r), f(b - oh / 2));
    if (corners) p.cubicTo(f(r), f(b - oh / 2 + k * oh), f(r - ow / 2 + k * ow), f(b), f(r - ow / 2), f(b));
    if (w - ow > 0) p.lineTo(f(x + ow / 2), f(b));
    if (corners) p.cubicTo(f(x + ow / 2 - k * ow), f(b), f(x), f(b - oh / 2 + k * oh), f(x), f(b - oh / 2));
    // The close draws the last stretch of the left edge back to the start.
    p.closeSubPath();
    add_mapped(g, p, false);
}

void jgraphics_ellipse(t_jgraphics *g, double x, double y, double w, double h) {
    if (!g || !finite_all({x, y, w, h})) return;
    juce::Path p;
    p.addEllipse(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
    add_mapped(g, p, false);
}

void jgraphics_oval(t_jgraphics *g, double x, double y, double w, double h) {
    if (!g || !finite_all({x, y, w, h})) return;
    // The points go in without the user matrix, unlike jgraphics_ellipse. The arc from 0 to 2π,
    // with a leading move, traces the whole ellipse inside the box.
    g->path.addArc(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                   static_cast<float>(h), 0, 2 * k_pi, true);
    g->path.closeSubPath();
}

void jgraphics_triangle(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3,
                        double y3) {
    if (!g || !finite_all({x1, y1, x2, y2, x3, y3})) return;
    // The three mapped points are added as a closed subpath of their own.
    g->path.addTriangle(map(g, x1, y1), map(g, x2, y2), map(g, x3, y3));
}

void jgraphics_bubble(t_jgraphics *g, double bx, double by, double bw, double bh, double corner,
                      double tipx, double tipy, t_jgraphics_bubble_side side, double proportion,
                      double arrowwidth) {
    if (!g || !finite_all({bx, by, bw, bh, corner, tipx, tipy, proportion, arrowwidth})) return;
    juce::Path p;
    kivo::graphics::bubble_path(p, bx, by, bw, bh, corner, tipx, tipy, static_cast<int>(side), proportion,
                                arrowwidth);
    add_mapped(g, p, false);
}

void jgraphics_path_roundcorners(t_jgraphics *g, double radius) {
    if (!g || !std::isfinite(radius)) return;
    // This runs first because the rounding walks the path assuming every subpath begins with a
    // move.
    path_reopen_closed(g->path);
    // The library's rounding looks at the element after every move, so
    // moves that end the path would be read past: they are taken off, and
    // the last (the current point) is put back after.
    long count = 0, body = 0;
    juce::Point<float> at;
    // count ends as the number of elements, body as the position of the last element that is not a
    // move, and at as the last move's point. For example, move line line move gives count 4 and
    // body 3.
    for (juce::Path::Iterator it(g->path); it.next();) {
        count++;
        if (it.elementType == juce::Path::Iterator::startNewSubPath) at = {it.x1, it.y1};
        else body = count;
    }
    // No moves trail the path, so the whole path is rounded; an empty path also takes this branch.
    if (body == count) {
        g->path = g->path.createPathWithRoundedCorners(static_cast<float>(radius));
        return;
    }
    juce::Path front;
    juce::Path::Iterator it(g->path);
    // Copies the first body elements and leaves out the trailing moves.
    for (long i = 0; i < body && it.next(); i++) append_element(front, it);
    front.setUsingNonZeroWinding(g->path.isUsingNonZeroWinding());
    g->path = front.createPathWithRoundedCorners(static_cast<float>(radius));
    // Only the last trailing move is put back, so the current point is where it was; any earlier
    // trailing moves are dropped.
    g->path.startNewSubPath(at);
}

long jgraphics_in_fill(t_jgraphics *g, double x, double y) {
    if (!g || !finite_all({x, y})) return 0;
    // The user point is mapped into base coordinates and tested against the path's fill rule, with
    // curves flattened to a tolerance of one unit.
    return g->path.contains(map(g, x, y), 1.0f) ? 1 : 0;
}

long jgraphics_path_intersects_line(t_jgraphics *g, double x1, double y1, double x2, double y2) {
    if (!g || !finite_all({x1, y1, x2, y2})) return 0;
    return g->path.intersectsLine({map(g, x1, y1), map(g, x2, y2)}, 1.0f) ? 1 : 0;
}

void jgraphics_fill_extents(t_jgraphics *g, double *x1, double *y1, double *x2, double *y2) {
    if (!g || !x1 || !y1 || !x2 || !y2) return;
    // With no segments, these starting values come back unchanged as min 1e9 and max -1e9, mapped
    // like any other box.
    double minx = 1e9, miny = 1e9, maxx = -1e9, maxy = -1e9;
    // Curves are flattened to lines within 0.6 base units, and the box covers those lines' end
    // points.
    juce::PathFlatteningIterator it(g->path, juce::AffineTransform(), 0.6f);
    while (it.next()) {
        minx = std::min({minx, static_cast<double>(it.x1), static_cast<double>(it.x2)});
        maxx = std::max({maxx, static_cast<double>(it.x1), static_cast<double>(it.x2)});
        miny = std::min({miny, static_cast<double>(it.y1), static_cast<double>(it.y2)});
        maxy = std::max({maxy, static_cast<double>(it.y1), static_cast<double>(it.y2)});
    }
    auto ax = static_cast<float>(minx), ay = static_cast<float>(miny);
    auto bx = static_cast<float>(maxx), by = static_cast<float>(maxy);
    // Only these two corners are mapped back, so under a rotation the result is their images
    // rather than a box around the path in user space.
    g->state->inverseUserMatrix.transformPoint(ax, ay);
    g->state->inverseUserMatrix.transformPoint(bx, by);
    *x1 = ax;
    *y1 = ay;
    *x2 = bx;
    *y2 = by;
}

// ---- path objects

t_jpath *jgraphics_copy_path(t_jgraphics *g) {
    // Allocation failure returns null, while a null g still returns a new, empty path object.
    auto *p = new (std::nothrow) _jpath;
    if (!p || !g) return p;
    // The repair is written into g's own path, not only into the copy.
    path_reopen_closed(g->path);
    p->path = g->path;
    return p;
}

void jgraphics_append_path(t_jgraphics *g, t_jpath *p) {
    // Each point of p is mapped by the current user matrix as it is appended; p itself is left
    // unchanged.
    if (g && p) g->path.addPath(p->path, g->state->userMatrix);
}

void jgraphics_path_destroy(t_jpath *p) { delete p; }

t_jpath *jgraphics_path_createstroked(t_jpath *p, double thickness, t_jgraphics_line_join join,
                                      t_jgraphics_line_cap cap) {
    if (!p) return nullptr;
    auto *out = new (std::nothrow) _jpath;
    // A non-finite thickness gives an empty stroked path rather than null.
    if (!out || !std::isfinite(thickness)) return out;
    // The values are matched by number: join 0 is mitered, 1 curved, and anything else beveled;
    // cap 0 is butt, 1 rounded, and anything else square.
    auto joint = join == 0 ? juce::PathStrokeType::mitered
                 : join == 1 ? juce::PathStrokeType::curved
                             : juce::PathStrokeType::beveled;
    auto end = cap == 0 ? juce::PathStrokeType::butt
               : cap == 1 ? juce::PathStrokeType::rounded
                          : juce::PathStrokeType::square;
    // The stroke is built without a transform and with an accuracy factor of 1, replacing whatever
    // out->path held.
    juce::PathStrokeType(static_cast<float>(thickness), joint, end)
        .createStrokedPath(out->path, p->path, juce::AffineTransform(), 1.0f);
    return out;
}

long jgraphics_path_intersectsline(t_jpath *p, double x1, double y1, double x2, double y2) {
    // The coordinates are the path object's own; no user matrix is involved.
    if (!p || !finite_all({x1, y1, x2, y2})) return 0;
    juce::Line<float> line(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                           static_cast<float>(y2));
    return p->path.intersectsLine(line, 1.0f) ? 1 : 0;
}

double jgraphics_path_getlength(t_jpath *p) { return p ? p->path.getLength() : 0; }

void jgraphics_path_getpointalongpath(t_jpath *p, double distance, double *x, double *y) {
    if (!p || !x || !y) return;
    juce::Point<float> pt = p->path.getPointAlongPath(static_cast<float>(distance));
    *x = pt.x;
    *y = pt.y;
}

double jgraphics_path_getnearestpoint(t_jpath *p, double x, double y, double *px, double *py) {
    if (!p) return 0;
    juce::Point<float> on;
    // d is the distance from the given point to the nearest point on the path, and that point is
    // written through whichever of px and py is non-null.
    const float d = p->path.getNearestPoint({static_cast<float>(x), static_cast<float>(y)}, on);
    if (px) *px = on.x;
    if (py) *py = on.y;
    return d;
}

// Counts the elements first, then allocates a cleared array of at least one entry, handed out even
// for a null or empty path. The return value is the element count, or 0 for a null p or a failed
// allocation; on failure *elems stays null.
long jgraphics_path_getpathelems(t_jpath *p, t_jgraphics_path_elem **elems) {
    if (!elems) return 0;
    *elems = nullptr;
    long n = 0;
    if (p) {
        juce::Path::Iterator count(p->path);
        while (count.next()) n++;
    }
    auto *out = reinterpret_cast<t_jgraphics_path_elem *>(
        sysmem_newptrclear(static_cast<long>(std::max<long>(n, 1) * sizeof(t_jgraphics_path_elem))));
    if (!out) return 0;
    *elems = out;
    if (!p) return 0;
    juce::Path::Iterator it(p->path);
    long i = 0;
    // The i < n check keeps the second walk inside the counted array.
    while (it.next() && i < n) {
        t_jgraphics_path_elem &e = out[i++];
        switch (it.elementType) {
        case juce::Path::Iterator::startNewSubPath:
            e.type = JGRAPHICS_PATH_MOVETO;
            e.x1 = it.x1;
            e.y1 = it.y1;
            break;
        case juce::Path::Iterator::lineTo:
            e.type = JGRAPHICS_PATH_LINETO;
            e.x1 = it.x1;
            e.y1 = it.y1;
            break;
        case juce::Path::Iterator::quadraticTo:
            e.type = JGRAPHICS_PATH_QUADRATICTO;
            e.x1 = it.x1;
            e.y1 = it.y1;
            e.x2 = it.x2;
            e.y2 = it.y2;
            break;
        case juce::Path::Iterator::cubicTo:
            e.type = JGRAPHICS_PATH_CUBICTO;
            e.x1 = it.x1;
            e.y1 = it.y1;
            e.x2 = it.x2;
            e.y2 = it.y2;
            e.x3 = it.x3;
            e.y3 = it.y3;
            break;
        // A close carries no points, so its coordinates stay at the zeros of the cleared
        // allocation.
        case juce::Path::Iterator::closePath: e.type = JGRAPHICS_PATH_CLOSEPATH; break;
        }
    }
    return n;
}

// ---- geometry

long jgraphics_ptinrect(t_pt pt, t_rect r) {
    // Half-open: the left and top edges are inside, the right and bottom are not, so a rectangle
    // at 0 with width 10 holds x 0 but not x 10.
    return pt.x >= r.x && pt.x < r.x + r.width && pt.y >= r.y && pt.y < r.y + r.height ? 1 : 0;
}

long jgraphics_ptinroundedrect(t_pt pt, t_rect r, double ovalwidth, double ovalheight) {
    if (!jgraphics_ptinrect(pt, r)) return 0;
    // Points in the horizontal band between the corners are inside at once; that band exists only
    // when the width can hold both corners.
    if (r.width >= 2 * ovalwidth && pt.x >= r.x + ovalwidth && pt.x < r.x + r.width - ovalwidth)
        return 1;
    // The vertical band is bounded by the corners' height.
    if (r.height >= 2 * ovalheight && pt.y >= r.y + ovalheight && pt.y < r.y + r.height - ovalheight)
        return 1;
    // Only points in the corner areas reach the exact test, which builds a rounded rectangle path
    // and is skipped when any value is non-finite.
    if (!finite_all({r.x, r.y, r.width, r.height, ovalwidth, ovalheight})) return 0;
    juce::Path path;
    path.addRoundedRectangle(static_cast<float>(r.x), static_cast<float>(r.y),
                             static_cast<float>(r.width), static_cast<float>(r.height),
                             static_cast<float>(ovalwidth), static_cast<float>(ovalheight), true,
                             true, true, true);
    return path.contains(static_cast<float>(pt.x), static_cast<float>(pt.y), 1.0f) ? 1 : 0;
}

long jgraphics_line_intersects_rect(double x1, double y1, double x2, double y2, t_rect r,
                                    double *ix, double *iy) {
    if (!ix || !iy) return 0;
    auto f = [](double v) { return static_cast<float>(v); };
    // The edges are tried in order (top, left, right, bottom), and the first one hit decides the
    // result.
    const juce::Line<float> seg(f(x1), f(y1), f(x2), f(y2));
    const juce::Line<float> edges[4] = {
        {f(r.x), f(r.y), f(r.x + r.width), f(r.y)},
        {f(r.x), f(r.y), f(r.x), f(r.y + r.height)},
        {f(r.x + r.width), f(r.y), f(r.x + r.width), f(r.y + r.height)},
        {f(r.x), f(r.y + r.height), f(r.x + r.width), f(r.y + r.height)},
    };
    for (const auto &edge : edges) {
        juce::Point<float> at;
        // ix and iy are written for every edge tried, so after a hit they hold that edge's
        // crossing point.
        const bool hit = seg.intersects(edge, at);
        *ix = at.x;
        *iy = at.y;
        if (hit) return 1;
    }
    return 0;
}

long jgraphics_points_on_same_side_of_line(double ax, double ay, double bx, double by, double cx,
                                           double cy, double dx, double dy) {
    // sa and sb are cross products whose signs tell which side of the line through c and d each
    // point lies on. A point exactly on the line gives 0, so it does not count as being on the
    // same side.
    const double sa = (dx - cx) * (ay - cy) + (cy - dy) * (ax - cx);
    const double sb = (dx - cx) * (by - cy) + (cy - dy) * (bx - cx);
    return sa * sb > 0 ? 1 : 0;
}

long jgraphics_rectintersectsrect(t_rect *r1, t_rect *r2) {
    if (!r1 || !r2) return 0;
    // The comparisons are strict, so rectangles that only share an edge do not intersect. r1 must
    // have a positive size, but r2's size is not checked. A hit returns -1.
    bool hit = r1->x < r2->x + r2->width && r2->x < r1->x + r1->width &&
               r1->y < r2->y + r2->height && r2->y < r1->y + r1->height && r1->width > 0 &&
               r1->height > 0;
    return hit ? -1 : 0;
}

long jgraphics_rectcontainsrect(t_rect *outer, t_rect *inner) {
    if (!outer || !inner) return 0;
    // Edges may coincide, so a rectangle contains itself. Containment returns -1.
    bool in = inner->x >= outer->x && inner->x + inner->width <= outer->x + outer->width &&
              inner->y >= outer->y && inner->y + inner->height <= outer->y + outer->height;
    return in ? -1 : 0;
}

// ---- fast drawing

void jgraphics_rectangle_fill_fast(t_jgraphics *g, double x, double y, double w, double h) {
    // Draws only when the surface has a graphics context, using the state's plain colour and
    // bypassing the path and the source.
    if (!g || !g->state->surface->graphics) return;
    juce::Rectangle<int> r;
    fast_rect(g, x, y, w, h, r);
    juce::Graphics &gc = g->state->graphics();
    gc.setColour(g->state->colour);
    gc.fillRect(r);
}

void jgraphics_rectangle_draw_fast(t_jgraphics *g, double x, double y, double w, double h,
                                   double linewidth) {
    if (!g || !g->state->surface->graphics) return;
    juce::Rectangle<int> r;
    fast_rect(g, x, y, w, h, r);
    const juce::AffineTransform m = g->state->userMatrix.followedBy(g->state->baseTransform);
    float lx = static_cast<float>(x + linewidth), ly = static_cast<float>(y + linewidth);
    m.transformPoint(lx, ly);
    // The line width in device pixels is how far x + linewidth lands from the rounded left edge,
    // clamped to [0, 2^20]; with a scale of 2, x 0 and linewidth 1.5, it gives 3.
    const int thickness = to_int_round(lx - static_cast<float>(r.getX()));
    juce::Graphics &gc = g->state->graphics();
    gc.setColour(g->state->colour);
    gc.drawRect(r, std::max(0, std::min(thickness, 1 << 20)));
}

void jgraphics_line_draw_fast(t_jgraphics *g, double x1, double y1, double x2, double y2,
                              double linewidth) {
    if (!g || !g->state->surface->graphics || !finite_all({x1, y1, x2, y2, linewidth})) return;
    const juce::AffineTransform m = g->state->userMatrix.followedBy(g->state->baseTransform);
    float ax = static_cast<float>(x1), ay = static_cast<float>(y1);
    float bx = static_cast<float>(x2), by = static_cast<float>(y2);
    float lx = static_cast<float>(x1 + linewidth), ly = static_cast<float>(y1 + linewidth);
    m.transformPoint(ax, ay);
    m.transformPoint(bx, by);
    m.transformPoint(lx, ly);
    // The results are checked again because finite inputs can map to infinity in float.
    if (!finite_all({ax, ay, bx, by, lx})) return;
    juce::Graphics &gc = g->state->graphics();
    gc.setColour(g->state->colour);
    // The thickness is the mapped x distance of the width offset from the first end, so only the
    // matrix's x scale counts.
    gc.drawLine(ax, ay, bx, by, lx - ax);
}

void jgraphics_diagonal_line_fill(t_jgraphics *g, double pixels, double x, double y, double w,
                                  double h) {
    // Nothing is drawn when the sizes or pixels are zero or negative.
    if (!g || !finite_all({pixels, y, w, h}) || w <= 0 || h <= 0 || pixels <= 0) return;
    // The save and restore bracket the scale and line width set below.
    jgraphics_save(g);
    // After a uniform scale by w the box is one unit wide, so the line width and spacing are
    // divided by w to stay in pixels.
    jgraphics_scale(g, w, w);
    jgraphics_set_line_width(g, pixels / w);
    const double hh = h / w;
    // Each stroke runs from t down and to the left by hh on both axes, at 45 degrees. t steps by
    // 2.5 line widths in scaled units, so w 100 with pixels 2 gives a step of 0.05.
    const double limit = std::max(2 * w / h, 2 * hh);
    const double step = 2.5 * pixels / w;
    // A step too small to advance would never end the loop.
    if (limit / step < 1e6) {
        for (double t = 0; t < limit; t += step) {
            jgraphics_move_to(g, t, y);
            jgraphics_line_to(g, t - hh, y + hh);
            // Each line is stroked at full alpha and then cleared, so it never joins the next one.
            jgraphics_stroke_with_alpha(g, 1);
            jgraphics_new_path(g);
        }
    }
    // Undoes the scale and line width set after the save.
    jgraphics_restore(g);
}

} // extern "C"
