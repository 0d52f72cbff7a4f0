// Paths and shapes: what each shape adds to the current path, arcs and the
// user matrix, path objects, geometric tests and the fast calls.
#include <cmath>

#include "graphics_support.h"

using namespace kivo::test::graphics;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Measures the current path through a copy, since the length call takes a path object rather than
// a context. The copy holds stored coordinates, so under a scale of (2, 2) the measured length
// doubles, as the matrix test below relies on.
double length_of(t_jgraphics *g) {
    Path p(jgraphics_copy_path(g));
    return jgraphics_path_getlength(p.get());
}

// A width and height of -5 from (10, 10) must describe the same box as (5, 5) with size 5. The
// move lands on the smaller corner, and the bounds still reach (10, 10).
TEST(Shapes, RectangleNormalisesNegativeSizes) {
    Context g(jgraphics_create(nullptr));
    jgraphics_rectangle(g.get(), 10, 10, -5, -5);
    auto es = current_elems(g.get());
    // At least a move, the edges and a close.
    ASSERT_GE(es.size(), 5u);
    EXPECT_EQ(es[0].type, JGRAPHICS_PATH_MOVETO);
    EXPECT_EQ(es[0].x1, 5);
    EXPECT_EQ(es[0].y1, 5);
    EXPECT_EQ(es[1].x1, 10); // then along the top
    EXPECT_EQ(es[1].y1, 5);
    EXPECT_EQ(es.back().type, JGRAPHICS_PATH_CLOSEPATH);
    Bounds b = bounds(es);
    EXPECT_EQ(b.x2, 10);
    EXPECT_EQ(b.y2, 10);
}

TEST(Shapes, ArcsSpanAtMostOneTurnAndJoinTheCurrentPoint) {
    Context g(jgraphics_create(nullptr));
    // A sweep of 3*pi is more than one turn, so the arc is cut to a single circle. Its length is
    // then 2*pi*10, about 62.83, and it starts at angle 0, the point (10, 0).
    jgraphics_arc(g.get(), 0, 0, 10, 0, 3 * kPi);
    auto es = current_elems(g.get());
    ASSERT_FALSE(es.empty());
    EXPECT_NEAR(es[0].x1, 10, 1e-4);
    EXPECT_NEAR(es[0].y1, 0, 1e-4);
    // The tolerance of 0.2 allows for curves that only approximate the circle.
    EXPECT_NEAR(length_of(g.get()), 2 * kPi * 10, 0.2);

    jgraphics_new_path(g.get());
    // With a current point already at the centre, the arc joins it with a line from (0, 0) to its
    // start (10, 0) instead of opening a new subpath.
    jgraphics_move_to(g.get(), 0, 0);
    jgraphics_arc(g.get(), 0, 0, 10, 0, kPi / 2);
    es = current_elems(g.get());
    ASSERT_GE(es.size(), 2u);
    EXPECT_EQ(es[0].type, JGRAPHICS_PATH_MOVETO);
    EXPECT_EQ(es[1].type, JGRAPHICS_PATH_LINETO);
    EXPECT_NEAR(es[1].x1, 10, 1e-4);
    double x, y;
    jgraphics_get_current_point(g.get(), &x, &y); // ends at +y (clockwise on screen)
    EXPECT_NEAR(x, 0, 1e-3);
    EXPECT_NEAR(y, 10, 1e-3);

    // Negative: from 0 backwards to -3pi/2, three quarters through -y.
    jgraphics_new_path(g.get());
    jgraphics_arc_negative(g.get(), 0, 0, 10, 0, kPi / 2);
    EXPECT_NEAR(length_of(g.get()), 0.75 * 2 * kPi * 10, 0.2);
    Path p(jgraphics_copy_path(g.get()));
    // A quarter circumference along (about 15.71) the path sits at angle -pi/2, the point (0,
    // -10). This shows the arc went through negative angles.
    jgraphics_path_getpointalongpath(p.get(), 2 * kPi * 10 / 4, &x, &y);
    EXPECT_NEAR(x, 0, 0.05);
    EXPECT_NEAR(y, -10, 0.05);
    // The arc still ends at its end angle pi/2, the point (0, 10).
    jgraphics_get_current_point(g.get(), &x, &y);
    EXPECT_NEAR(x, 0, 1e-3);
    EXPECT_NEAR(y, 10, 1e-3);
}

// Each case checks three things: the element count stays under 200, the length is the expected
// fraction of a circle, and, for moderate start angles, the first point lies at (r*cos(a1),
// r*sin(a1)).
TEST(Shapes, HugeAnglesDrawAtMostOneTurnQuickly) {
    // The library steps through an arc in single precision: past about a
    // million radians a step no longer advances the angle.
    enum Kind { Arc, Negative, Oval, Pie };
    struct Case {
        Kind kind;
        double a1, a2;
        // For example, 0.5 with r = 10 expects a length of about 31.42.
        double turns; // of the circle drawn, or -1 for any part of one
    } cases[] = {
        {Arc, 0, 4e189, 1},           {Arc, 4e189, 0, -1},          {Arc, 1.5e7, 1.5e7 + kPi, 0.5},
        {Arc, -1.5e7, -1.5e7 + 1e7, 1}, {Negative, 1.5e7, 1.5e7 - kPi / 2, 0.25}, {Negative, 0, 4e189, -1},
        {Negative, 4e189, 0, 1},      {Oval, -1e300, 1e300, 1},     {Pie, 1e15, 1e15 + kPi, 0.5},
        {Arc, -1.7e308, 1.7e308, 1},  {Arc, 1.7e308, -1.7e308, -1},
    };
    // Each case gets a fresh context so no path carries over from the previous case.
    for (const auto &c : cases) {
        Context g(jgraphics_create(nullptr));
        const double r = 10;
        switch (c.kind) {
        case Arc: jgraphics_arc(g.get(), 0, 0, r, c.a1, c.a2); break;
        case Negative: jgraphics_arc_negative(g.get(), 0, 0, r, c.a1, c.a2); break;
        case Oval: jgraphics_ovalarc(g.get(), 0, 0, r, r, c.a1, c.a2); break;
        case Pie: jgraphics_piesegment(g.get(), 0, 0, r, c.a1, c.a2, 0); break;
        }
        auto es = current_elems(g.get());
        // The streamed kind and start angle identify the failing case.
        ASSERT_FALSE(es.empty()) << c.kind << " " << c.a1;
        // The element cap checks that the sweep was reduced to at most one turn before being split
        // into curves. A sweep of 4e189 radians must not yield a matching flood of segments.
        EXPECT_LT(es.size(), 200u) << c.kind << " " << c.a1;
        double len = length_of(g.get());
        // A pie also draws two straight radii, 20 units for r = 10, which are removed before
        // comparing. For example, the half-turn pie measures about 31.42 + 20 = 51.42.
        if (c.kind == Pie) len -= 2 * r; // the two radii
        // A negative turns value only caps the length at one full circle plus the same 0.3
        // tolerance.
        if (c.turns >= 0) EXPECT_NEAR(len, c.turns * 2 * kPi * r, 0.3) << c.kind << " " << c.a1;
        else EXPECT_LE(len, 2 * kPi * r + 0.3) << c.kind << " " << c.a1;
        // The arc starts where its start angle points.
        if (std::fabs(c.a1) < 1e8) {
            // Only start angles under 1e8 in size have their first point compared with cos and sin
            // of a1. The larger cases are checked by length alone.
            EXPECT_NEAR(es[0].x1, r * std::cos(c.a1), 1e-3) << c.kind << " " << c.a1;
            EXPECT_NEAR(es[0].y1, r * std::sin(c.a1), 1e-3) << c.kind << " " << c.a1;
        }
    }
}

TEST(Shapes, PieSegmentIsAClosedSubpathOfItsOwn) {
    Context g(jgraphics_create(nullptr));
    // The move to (50, 50) shows the pie does not join that point: element 1 is a new move, not a
    // line from (50, 50).
    jgraphics_move_to(g.get(), 50, 50);
    jgraphics_piesegment(g.get(), 0, 0, 10, 0, kPi / 2, 0);
    auto es = current_elems(g.get());
    ASSERT_GE(es.size(), 3u);
    EXPECT_EQ(es[1].type, JGRAPHICS_PATH_MOVETO);
    EXPECT_EQ(es.back().type, JGRAPHICS_PATH_CLOSEPATH);
    // With y pointing down and the wedge running from 0 to pi/2, the wedge covers positive x and
    // y. So (4, 4) is inside and (-4, 4) is not.
    EXPECT_EQ(jgraphics_in_fill(g.get(), 4, 4), 1);
    EXPECT_EQ(jgraphics_in_fill(g.get(), -4, 4), 0);
}

TEST(Shapes, ArcUnderAMatrixLeavesTheRestOfThePathAlone) {
    Context g(jgraphics_create(nullptr));
    jgraphics_rotate(g.get(), 0.3);
    jgraphics_scale(g.get(), 1.7, 0.9);
    jgraphics_move_to(g.get(), 100, 37);
    // The stored coordinates of the first move, after rotating by 0.3 and scaling by (1.7, 0.9),
    // are kept for an exact comparison.
    auto first = current_elems(g.get())[0];
    // The test appends 200 small arcs, each joined to the previous current point by a line.
    for (int i = 0; i < 200; i++) jgraphics_arc(g.get(), i, i, 5, 0, 1);
    // Remapping the whole path for every arc would drift these bits.
    auto now = current_elems(g.get())[0];
    // The check is exact equality, not NEAR: the first element must be bit-identical after all the
    // arcs.
    EXPECT_EQ(now.x1, first.x1);
    EXPECT_EQ(now.y1, first.y1);
    // The arc itself takes the matrix: scale (2, 2) doubles its radius.
    Context h(jgraphics_create(nullptr));
    jgraphics_scale(h.get(), 2, 2);
    jgraphics_arc(h.get(), 0, 0, 10, 0, 2 * kPi);
    // Radius 10 becomes 20 in stored coordinates, so the full circle measures about 2*pi*20, or
    // 125.66. The tolerance of 0.4 covers the curve approximation.
    EXPECT_NEAR(length_of(h.get()), 2 * kPi * 20, 0.4);
}

TEST(Shapes, OvalIgnoresTheMatrixEllipseTakesIt) {
    Context g(jgraphics_create(nullptr));
    jgraphics_scale(g.get(), 2, 2);
    jgraphics_oval(g.get(), 0, 0, 10, 10);
    Bounds oval = bounds(current_elems(g.get()));
    // Under a scale of (2, 2), an oval of size 10 keeps a stored width of 10, while the ellipse
    // below grows to 20.
    EXPECT_NEAR(oval.x2 - oval.x1, 10, 0.01);
    jgraphics_new_path(g.get());
    jgraphics_ellipse(g.get(), 0, 0, 10, 10);
    Bounds ellipse = bounds(current_elems(g.get()));
    EXPECT_NEAR(ellipse.x2 - ellipse.x1, 20, 0.01);
    EXPECT_NEAR(ellipse.y2 - ellipse.y1, 20, 0.01);
}

TEST(Shapes, RoundedRectangleClipsTheCornerToTheHeight) {
    Context g(jgraphics_create(nullptr));
    // The last two arguments are a corner width of 10 and a corner height of 40. The height is
    // larger than the rectangle's 20.
    jgraphics_rectangle_rounded(g.get(), 0, 0, 100, 20, 10, 40);
    auto es = current_elems(g.get());
    EXPECT_EQ(es[0].x1, 0);
    EXPECT_EQ(es[0].y1, 10); // (x, y + oh/2) with oh cut to 20
    Bounds b = bounds(es);
    EXPECT_NEAR(b.x1, 0, 1e-4);
    EXPECT_NEAR(b.y2, 20, 1e-4);
    // The point (2, 10), at mid-height on the left edge, is inside because the corner's vertical
    // span was cut to the full height of 20.
    EXPECT_EQ(jgraphics_in_fill(g.get(), 2, 10), 1);
    EXPECT_EQ(jgraphics_in_fill(g.get(), 0.5, 0.5), 0); // the corner is cut
    // The point (50, 1), near the top middle, lies past the 10-wide corners, so it is inside.
    EXPECT_EQ(jgraphics_in_fill(g.get(), 50, 1), 1);

    jgraphics_new_path(g.get());
    // A corner width of 0 falls back to a plain rectangle even though the corner height is 4.
    jgraphics_rectangle_rounded(g.get(), 0, 0, 10, 10, 0, 4); // a plain rectangle
    es = current_elems(g.get());
    EXPECT_EQ(es[0].x1, 0);
    EXPECT_EQ(es[0].y1, 0);
    // The absence of any cubic shows the corners were not drawn as zero-size curves.
    for (const auto &e : es) EXPECT_NE(e.type, JGRAPHICS_PATH_CUBICTO);
}

TEST(Shapes, TriangleBubbleAndRoundCorners) {
    Context g(jgraphics_create(nullptr));
    jgraphics_triangle(g.get(), 0, 0, 10, 0, 0, 10);
    EXPECT_EQ(jgraphics_in_fill(g.get(), 2, 2), 1);
    // The point (8, 8) lies beyond the hypotenuse x + y = 10 (its sum is 16), so it is outside.
    // The point (2, 2) has a sum of 4 and is inside.
    EXPECT_EQ(jgraphics_in_fill(g.get(), 8, 8), 0);
    jgraphics_new_path(g.get());
    // This is a 40 x 20 body with corner 4 and an arrow on the bottom side whose tip is at (20,
    // 35), 15 below the body's bottom edge at 20.
    jgraphics_bubble(g.get(), 0, 0, 40, 20, 4, 20, 35, JGRAPHICS_BUBBLE_SIDE_BOTTOM, 0.5, 10);
    Bounds b = bounds(current_elems(g.get()));
    EXPECT_NEAR(b.y2, 35, 1e-4); // the arrow reaches the tip
    // The point (20, 27) is below the body but inside the arrow. The point (5, 27) is beside the
    // arrow and outside everything.
    EXPECT_EQ(jgraphics_in_fill(g.get(), 20, 27), 1);
    EXPECT_EQ(jgraphics_in_fill(g.get(), 5, 27), 0);
    jgraphics_new_path(g.get());
    jgraphics_rectangle(g.get(), 0, 0, 20, 20);
    EXPECT_EQ(jgraphics_in_fill(g.get(), 19.5, 0.5), 1);
    // Rounding with radius 5 trims the corners. The point (19.5, 0.5) in the top-right corner
    // drops out, while (10, 0.5) on the straight top edge stays in.
    jgraphics_path_roundcorners(g.get(), 5);
    EXPECT_EQ(jgraphics_in_fill(g.get(), 19.5, 0.5), 0);
    EXPECT_EQ(jgraphics_in_fill(g.get(), 10, 0.5), 1);
}

TEST(Path, SegmentAfterACloseStartsAtTheClosedSubpathsStart) {
    // Each segment call right after a closed rectangle from (2, 2).
    struct Case {
        const char *what;
        void (*segment)(t_jgraphics *);
        double x, y; // where the segment's first drawn point lies
    } cases[] = {
        {"line_to", [](t_jgraphics *g) { jgraphics_line_to(g, 0, 0); }, 0, 0},
        {"rel_line_to", [](t_jgraphics *g) { jgraphics_rel_line_to(g, -2, -2); }, 0, 0},
        {"curve_to", [](t_jgraphics *g) { jgraphics_curve_to(g, 1, 0, 0, 1, 0, 0); }, 1, 0},
        {"arc", [](t_jgraphics *g) { jgraphics_arc(g, 40, 2, 5, 0, kPi); }, 45, 2},
    };
    for (const auto &c : cases) {
        Context g(jgraphics_create(nullptr));
        jgraphics_rectangle(g.get(), 2, 2, 30, 30);
        c.segment(g.get());
        auto es = current_elems(g.get());
        // This finds the first close, which ends the rectangle; the segment's elements follow it.
        size_t close = 0;
        while (close < es.size() && es[close].type != JGRAPHICS_PATH_CLOSEPATH) ++close;
        // At least two elements must follow the close: the implied move and the segment's first
        // drawn point.
        ASSERT_LT(close + 2, es.size()) << c.what;
        // After a close, a segment begins with a move to (2, 2), the closed subpath's start. For
        // example, rel_line_to(-2, -2) from there ends at (0, 0).
        EXPECT_EQ(es[close + 1].type, JGRAPHICS_PATH_MOVETO) << c.what;
        EXPECT_EQ(es[close + 1].x1, 2) << c.what;
        EXPECT_EQ(es[close + 1].y1, 2) << c.what;
        // For curve_to, the first drawn point held in x1 is the first control point (1, 0). For
        // the arc with centre (40, 2) and radius 5, it is the start point at angle 0, (45, 2).
        EXPECT_NEAR(es[close + 2].x1, c.x, 1e-4) << c.what;
        EXPECT_NEAR(es[close + 2].y1, c.y, 1e-4) << c.what;

        // Rounded and stroked, the segment still starts at (2, 2).
        Surface s = argb(40, 40);
        Context d(jgraphics_create(s.get()));
        jgraphics_rectangle(d.get(), 2, 2, 30, 30);
        c.segment(d.get());
        jgraphics_path_roundcorners(d.get(), 6);
        auto rounded = current_elems(d.get());
        // Rounding must keep every element that follows a close as a move.
        for (size_t i = 1; i < rounded.size(); ++i) {
            if (rounded[i - 1].type == JGRAPHICS_PATH_CLOSEPATH) {
                EXPECT_EQ(rounded[i].type, JGRAPHICS_PATH_MOVETO) << c.what;
            }
        }
        jgraphics_set_source_rgb(d.get(), 0, 0, 0);
        jgraphics_set_line_width(d.get(), 2);
        jgraphics_stroke(d.get());
        // Pixel (17, 2) lies halfway along the top edge at y = 2, so the 2-wide black stroke makes
        // it fully opaque.
        EXPECT_EQ(pixel(s.get(), 17, 2).a, 255) << c.what; // the rectangle's top
    }

    // A path ending in moves keeps the current point through rounding.
    Context g(jgraphics_create(nullptr));
    jgraphics_rectangle(g.get(), 2, 2, 30, 30);
    // The path now ends in two moves, and rounding must leave the current point at the last one,
    // (5, 6).
    jgraphics_move_to(g.get(), 1, 1);
    jgraphics_move_to(g.get(), 5, 6);
    jgraphics_path_roundcorners(g.get(), 6);
    double x, y;
    jgraphics_get_current_point(g.get(), &x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    jgraphics_new_path(g.get());
    jgraphics_move_to(g.get(), 5, 6);
    // A path made of a single move comes back from rounding as that one MOVETO element.
    jgraphics_path_roundcorners(g.get(), 6);
    auto es = current_elems(g.get());
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].type, JGRAPHICS_PATH_MOVETO);
}

TEST(Path, RelativeCallsAndCurrentPoint) {
    Context g(jgraphics_create(nullptr));
    double x = -1, y = -1;
    jgraphics_get_current_point(g.get(), &x, &y); // empty: the origin
    EXPECT_EQ(x, 0);
    // The translation by (100, 0) separates user coordinates, which the current point reports,
    // from stored coordinates, which the elements hold.
    jgraphics_translate(g.get(), 100, 0);
    jgraphics_move_to(g.get(), 1, 2);
    jgraphics_rel_line_to(g.get(), 3, 4);
    jgraphics_get_current_point(g.get(), &x, &y); // user coordinates
    // The point (1, 2) plus (3, 4) gives (4, 6) in user space, though it is stored as (104, 6).
    EXPECT_DOUBLE_EQ(x, 4);
    EXPECT_DOUBLE_EQ(y, 6);
    // The relative curve's offsets are taken from (4, 6), so it ends at (7, 6).
    jgraphics_rel_curve_to(g.get(), 1, 0, 2, 0, 3, 0);
    jgraphics_close_path(g.get());
    jgraphics_get_current_point(g.get(), &x, &y); // back at the subpath's start
    EXPECT_DOUBLE_EQ(x, 1);
    EXPECT_DOUBLE_EQ(y, 2);
    // After the close, the current point is (1, 2), so this moves to (2, 3) in user space, stored
    // with x 102.
    jgraphics_rel_move_to(g.get(), 1, 1);
    auto es = current_elems(g.get());
    EXPECT_EQ(es.back().type, JGRAPHICS_PATH_MOVETO);
    EXPECT_EQ(es.back().x1, 102);
}

TEST(Path, NonFiniteCoordinatesAddNothing) {
    Surface s = argb(10, 10);
    Context g(jgraphics_create(s.get()));
    // Each call carries a NaN, an infinity or an overflowing value (1e308 * 10 is infinity), and
    // each must add nothing.
    jgraphics_move_to(g.get(), NAN, 0);
    jgraphics_line_to(g.get(), 0, INFINITY);
    jgraphics_rectangle(g.get(), 0, 0, NAN, 5);
    jgraphics_arc(g.get(), 0, 0, INFINITY, 0, 1);
    jgraphics_arc(g.get(), 0, 0, 5, 0, NAN);
    jgraphics_ellipse(g.get(), 0, 0, 1e308 * 10, 1);
    EXPECT_TRUE(current_elems(g.get()).empty());
    // A finite path under a matrix that overflows is not rasterised.
    jgraphics_scale(g.get(), 1e38, 1e38);
    jgraphics_rectangle(g.get(), 0, 0, 1e10, 1e10);
    // No expectation follows: these calls under a scale of 1e38 only have to return.
    jgraphics_fill(g.get());
    jgraphics_rectangle_fill_fast(g.get(), 0, 0, 1e10, 1e10);
    jgraphics_line_draw_fast(g.get(), 0, 0, 1e10, 1e10, 1);
    jgraphics_diagonal_line_fill(g.get(), 1e-300, 0, 0, 1e300, 1);
}

TEST(Path, FillExtentsAndEmptyPaths) {
    Context g(jgraphics_create(nullptr));
    double x1, y1, x2, y2;
    // With an empty path, the extents come back inverted, with minimum 1e9 and maximum -1e9.
    // Minimum greater than maximum marks the box as empty.
    jgraphics_fill_extents(g.get(), &x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 1e9);
    EXPECT_EQ(y1, 1e9);
    EXPECT_EQ(x2, -1e9);
    EXPECT_EQ(y2, -1e9);
    jgraphics_scale(g.get(), 2, 2);
    jgraphics_rectangle(g.get(), 1, 2, 3, 4);
    jgraphics_fill_extents(g.get(), &x1, &y1, &x2, &y2); // back in user coordinates
    // The rectangle from (1, 2) of size 3 x 4 is stored doubled as (2, 4)-(8, 12) and reported
    // back as (1, 2)-(4, 6).
    EXPECT_DOUBLE_EQ(x1, 1);
    EXPECT_DOUBLE_EQ(y1, 2);
    EXPECT_DOUBLE_EQ(x2, 4);
    EXPECT_DOUBLE_EQ(y2, 6);

    // Copying from a null context still gives a path object, an empty one.
    Path empty(jgraphics_copy_path(nullptr));
    t_jgraphics_path_elem *block = nullptr;
    // The path has zero elements, yet a block is still handed out and must be freed with
    // sysmem_freeptr.
    EXPECT_EQ(jgraphics_path_getpathelems(empty.get(), &block), 0);
    EXPECT_NE(block, nullptr);
    sysmem_freeptr(block);
    // Destroying a null path must simply return.
    jgraphics_path_destroy(nullptr);
}

TEST(Path, ObjectsCopyAppendAndMeasure) {
    Context g(jgraphics_create(nullptr));
    jgraphics_translate(g.get(), 10, 0);
    jgraphics_move_to(g.get(), 0, 0);
    jgraphics_line_to(g.get(), 10, 0);
    Path p(jgraphics_copy_path(g.get()));
    EXPECT_EQ(elems(p.get())[0].x1, 10); // stored coordinates
    jgraphics_new_path(g.get());
    jgraphics_append_path(g.get(), p.get()); // mapped a second time
    EXPECT_EQ(current_elems(g.get())[0].x1, 20);

    // The stored segment runs from (10, 0) to (20, 0), so its length is 10.
    EXPECT_DOUBLE_EQ(jgraphics_path_getlength(p.get()), 10);
    double x, y;
    // Four units along from (10, 0) is (14, 0).
    jgraphics_path_getpointalongpath(p.get(), 4, &x, &y);
    EXPECT_DOUBLE_EQ(x, 14);
    double px = 0, py = 0;
    // The nearest point to (13, 5) is (13, 0). The returned value is its distance along the path
    // from (10, 0), which is 3.
    EXPECT_NEAR(jgraphics_path_getnearestpoint(p.get(), 13, 5, &px, &py), 3, 1e-4);
    EXPECT_NEAR(px, 13, 1e-4);
    EXPECT_NEAR(py, 0, 1e-4);
    // A vertical line at x = 15 crosses the stored span 10..20; at x = 25 it misses.
    EXPECT_EQ(jgraphics_path_intersectsline(p.get(), 15, -5, 15, 5), 1);
    EXPECT_EQ(jgraphics_path_intersectsline(p.get(), 25, -5, 25, 5), 0);
    EXPECT_EQ(jgraphics_path_intersects_line(g.get(), 15, -5, 15, 5), 1); // mapped: x 25

    // A stroke of width 4 with butt caps gives a band from y = -2 to y = 2 that starts exactly at
    // x = 10.
    Path stroked(jgraphics_path_createstroked(p.get(), 4, JGRAPHICS_LINE_JOIN_MITER,
                                              JGRAPHICS_LINE_CAP_BUTT));
    Bounds b = bounds(elems(stroked.get()));
    EXPECT_NEAR(b.y1, -2, 1e-4);
    EXPECT_NEAR(b.y2, 2, 1e-4);
    EXPECT_NEAR(b.x1, 10, 1e-4);
    Path capped(jgraphics_path_createstroked(p.get(), 4, JGRAPHICS_LINE_JOIN_ROUND,
                                             JGRAPHICS_LINE_CAP_SQUARE));
    // Square caps extend each end by half the width, 2, so the band starts at x = 8.
    EXPECT_NEAR(bounds(elems(capped.get())).x1, 8, 1e-4);
}

TEST(Geometry, PointInRectangleIsHalfOpen) {
    // The rectangle at (10, 10) is 5 wide and 5 tall, covering x and y from 10 up to, but not
    // including, 15.
    const t_rect r = {10, 10, 5, 5};
    struct Case {
        t_pt pt;
        long in;
    } cases[] = {{{10, 10}, 1}, {{14.9, 14.9}, 1}, {{15, 12}, 0}, {{12, 15}, 0}, {{9.9, 12}, 0}};
    // The left and top edges count as inside, the right and bottom edges at 15 as outside, and 9.9
    // is left of the rectangle.
    for (const auto &c : cases) EXPECT_EQ(jgraphics_ptinrect(c.pt, r), c.in) << c.pt.x << "," << c.pt.y;
}

TEST(Geometry, PointInRoundedRectangleUsesBothRadii) {
    const t_rect r = {0, 0, 100, 100};
    // Radii 10 x 40: (2, 15) is outside the corner ellipse; the vertical band
    // is bounded by the corner height, not its width.
    EXPECT_EQ(jgraphics_ptinroundedrect({2, 15}, r, 10, 40), 0);
    EXPECT_EQ(jgraphics_ptinroundedrect({2, 50}, r, 10, 40), 1);
    EXPECT_EQ(jgraphics_ptinroundedrect({50, 1}, r, 10, 40), 1);
    // The point (100, 50) lies on the right edge, outside just as in the half-open plain test.
    EXPECT_EQ(jgraphics_ptinroundedrect({100, 50}, r, 10, 40), 0);
    // The point (0.5, 0.5) lies outside the curve of a 10 x 10 corner.
    EXPECT_EQ(jgraphics_ptinroundedrect({0.5, 0.5}, r, 10, 10), 0);
}

TEST(Geometry, LinesRectanglesAndSides) {
    const t_rect r = {0, 0, 10, 10};
    double ix = 0, iy = 0;
    // From (5, -5) to (5, 5), the segment first meets the rectangle at the top edge y = 0, and
    // that point is written back.
    EXPECT_EQ(jgraphics_line_intersects_rect(5, -5, 5, 5, r, &ix, &iy), 1); // top first
    EXPECT_DOUBLE_EQ(ix, 5);
    EXPECT_DOUBLE_EQ(iy, 0);
    // From (-5, 5), the segment enters through the left edge at x = 0.
    EXPECT_EQ(jgraphics_line_intersects_rect(-5, 5, 5, 5, r, &ix, &iy), 1); // left
    EXPECT_DOUBLE_EQ(ix, 0);
    // A segment wholly inside crosses no edge, so the result is 0.
    EXPECT_EQ(jgraphics_line_intersects_rect(2, 2, 8, 8, r, &ix, &iy), 0); // inside

    // The first two points are tested against the line (0, 0)-(10, 0). The points (1, 1) and (2,
    // 5) both have y > 0.
    EXPECT_EQ(jgraphics_points_on_same_side_of_line(1, 1, 2, 5, 0, 0, 10, 0), 1);
    EXPECT_EQ(jgraphics_points_on_same_side_of_line(1, 1, 2, -5, 0, 0, 10, 0), 0);
    // A point on the line itself, (1, 0), does not count as the same side.
    EXPECT_EQ(jgraphics_points_on_same_side_of_line(1, 0, 2, 5, 0, 0, 10, 0), 0);
}

TEST(FastDrawing, RoundsToWholePixelsThroughBothTransforms) {
    Surface s = argb(20, 20);
    // A zoom of 2 makes each user unit two device pixels.
    Context g(jgraphics_create_zoomed(s.get(), 2));
    jgraphics_set_source_rgb(g.get(), 1, 0, 0);
    jgraphics_rectangle_draw_fast(g.get(), 1, 1, 8, 8, 1); // pixels 2..17, 2 thick
    // The left edge covers columns 2 and 3 and leaves 4 clear; the right edge ends at column 17,
    // so 18 is clear.
    EXPECT_EQ(pixel(s.get(), 2, 10).r, 255);
    EXPECT_EQ(pixel(s.get(), 3, 10).r, 255);
    EXPECT_EQ(pixel(s.get(), 4, 10).a, 0);
    EXPECT_EQ(pixel(s.get(), 17, 10).r, 255);
    EXPECT_EQ(pixel(s.get(), 18, 10).a, 0);
    jgraphics_set_source_rgb(g.get(), 0, 1, 0);
    jgraphics_line_draw_fast(g.get(), 0, 5.25, 10, 5.25, 1); // y 10.5, 2 thick
    EXPECT_EQ(pixel(s.get(), 10, 10).g, 255);
    // Both painted rows are fully green, which shows whole-pixel coverage with no partially
    // blended edge.
    EXPECT_EQ(pixel(s.get(), 10, 9).g, 255);
    EXPECT_EQ(pixel(s.get(), 10, 12).a, 0);
}

TEST(FastDrawing, DiagonalHatchRunsDownToTheLeft) {
    Surface s = argb(20, 20);
    Context g(jgraphics_create(s.get()));
    jgraphics_set_source_rgb(g.get(), 0, 0, 0);
    jgraphics_diagonal_line_fill(g.get(), 2, 0, 0, 20, 20);
    // Stripes 5 pixels apart: along a stripe the pixels match.
    int painted = 0;
    // This counts opaque pixels along row 10. Between 5 and 15 out of 20 means stripes, neither
    // blank nor solid.
    for (long x = 0; x < 20; x++) painted += pixel(s.get(), x, 10).a > 128;
    EXPECT_GT(painted, 4);
    EXPECT_LT(painted, 16);
    // The points (10, 5) and (5, 10) lie on one down-left diagonal (x + y = 15), so they must
    // match.
    EXPECT_EQ(pixel(s.get(), 10, 5).a > 128, pixel(s.get(), 5, 10).a > 128);
    double w = jgraphics_get_line_width(g.get());
    // The default width of 1 must still be in place after the hatch call.
    EXPECT_EQ(w, 1); // the state came back
}

} // namespace
