// Drawing contexts: the user matrix and matrix records, the state stack,
// filling, stroking, clipping and sources, groups and the shared pattern,
// read back as pixels.
#include <juce_graphics/juce_graphics.h>

#include <cmath>

#include <unistd.h>

#include "graphics_support.h"
#include "kivo/jgraphics_juce.h"

using namespace kivo::test::graphics;

namespace {

// Pi to double precision, used for quarter turns.
constexpr double kPi = 3.14159265358979323846;

// Compares the six matrix fields in the order xx, yx, xy, yy, x0, y0, each within 1e-6.
void expect_matrix(const t_jmatrix &m, std::array<double, 6> want) {
    EXPECT_NEAR(m.xx, want[0], 1e-6);
    EXPECT_NEAR(m.yx, want[1], 1e-6);
    EXPECT_NEAR(m.xy, want[2], 1e-6);
    EXPECT_NEAR(m.yy, want[3], 1e-6);
    EXPECT_NEAR(m.x0, want[4], 1e-6);
    EXPECT_NEAR(m.y0, want[5], 1e-6);
}

// Context calls act before the existing matrix, in user space. So translate then scale on the
// context equals a matrix record made as a scale and then translated.
TEST(Matrix, ContextCallsActBeforeTheMatrixRecordCallsAfter) {
    Context g(jgraphics_create(nullptr));
    jgraphics_translate(g.get(), 10, 20);
    jgraphics_scale(g.get(), 2, 2);
    t_jmatrix m;
    jgraphics_get_matrix(g.get(), &m);
    expect_matrix(m, {2, 0, 0, 2, 10, 20});

    t_jmatrix r;
    jgraphics_matrix_init_scale(&r, 2, 2);
    jgraphics_matrix_translate(&r, 10, 20);
    expect_matrix(r, {2, 0, 0, 2, 10, 20});

    // A point goes through the scale first: (1, 1) -> (12, 22), and back.
    double x = 1, y = 1;
    // (1, 1) is scaled to (2, 2) first, then translated by (10, 20).
    jgraphics_user_to_device(g.get(), &x, &y);
    EXPECT_DOUBLE_EQ(x, 12);
    EXPECT_DOUBLE_EQ(y, 22);
    jgraphics_device_to_user(g.get(), &x, &y);
    EXPECT_NEAR(x, 1, 1e-6);
    EXPECT_NEAR(y, 1, 1e-6);

    // The rotation goes in before the scale: (1, 0) turns to (0, 1), scales to (0, 2) and
    // translates to (10, 22).
    jgraphics_rotate(g.get(), kPi / 2); // +x turns towards +y
    x = 1, y = 0;
    jgraphics_user_to_device(g.get(), &x, &y);
    EXPECT_NEAR(x, 10, 1e-5);
    EXPECT_NEAR(y, 22, 1e-5);
}

TEST(Matrix, RecordFunctions) {
    t_jmatrix m;
    // init_rotate keeps double precision: yx is exactly sin(pi/2) = 1, and xx is the tiny nonzero
    // cos(pi/2).
    jgraphics_matrix_init_rotate(&m, kPi / 2);
    EXPECT_EQ(m.yx, 1.0);
    EXPECT_NE(m.xx, 0.0); // cos(pi/2) in double precision
    EXPECT_LT(std::fabs(m.xx), 1e-15);
    // Even a zero translation rounds every field through float, so xx becomes cos(pi/2) in single
    // precision.
    jgraphics_matrix_translate(&m, 0, 0); // through single precision
    EXPECT_EQ(m.xx, static_cast<double>(static_cast<float>(std::cos(kPi / 2))));

    // multiply: a first, then b.
    t_jmatrix a, b, ab;
    jgraphics_matrix_init_translate(&a, 1, 0);
    jgraphics_matrix_init_scale(&b, 3, 3);
    // Point (0, 0) is translated to (1, 0), then scaled to (3, 0).
    jgraphics_matrix_multiply(&ab, &a, &b);
    double x = 0, y = 0;
    jgraphics_matrix_transform_point(&ab, &x, &y);
    EXPECT_DOUBLE_EQ(x, 3);
    // With the result also as first operand, the answer is still translate then scale, with
    // translation 3.
    jgraphics_matrix_multiply(&a, &a, &b); // result may be an operand
    expect_matrix(a, {3, 0, 0, 3, 3, 0});

    t_jmatrix singular;
    // The determinant is 1 * 4 - 2 * 2 = 0, so invert leaves the matrix as it was.
    jgraphics_matrix_init(&singular, 1, 2, 2, 4, 5, 6);
    jgraphics_matrix_invert(&singular);
    expect_matrix(singular, {1, 2, 2, 4, 5, 6});
    // A scale of 4 by 2 inverts to 0.25 by 0.5.
    jgraphics_matrix_init_scale(&m, 4, 2);
    jgraphics_matrix_invert(&m);
    expect_matrix(m, {0.25, 0, 0, 0.5, 0, 0});
}

// The expected values match the length of (1, 1) after the transform, divided by sqrt 2. Identity
// and rotation give 1 and translation is ignored. A scale of 2 by 0 maps (1, 1) to (2, 0), giving
// 2 / sqrt 2 = 1.41421.
TEST(Matrix, ScaleFactorIsTheDiagonalsLength) {
    struct Case {
        juce::AffineTransform t;
        double want;
    } cases[] = {
        {juce::AffineTransform(), 1.0},
        {juce::AffineTransform::scale(3.0f), 3.0},
        {juce::AffineTransform::rotation(0.7f), 1.0},
        {juce::AffineTransform::scale(2.0f, 0.0f), 1.41421},
        {juce::AffineTransform::translation(5.0f, 7.0f), 1.0},
    };
    for (const auto &c : cases) EXPECT_NEAR(jgraphics_scale_factor_from_transform(c.t), c.want, 1e-5);
}

TEST(StateStack, RestoreBringsBackTheStateButNotThePath) {
    Context g(jgraphics_create(nullptr));
    // Restore on an empty stack is a no-op and must not disturb the defaults set next.
    jgraphics_restore(g.get()); // nothing saved: nothing happens
    jgraphics_set_line_width(g.get(), 3);
    double dash[] = {2, 1};
    jgraphics_set_dash(g.get(), dash, 2, 0);
    // The saved state holds the identity matrix, line width 3 and the 2, 1 dash.
    jgraphics_save(g.get());
    jgraphics_translate(g.get(), 10, 0);
    jgraphics_set_line_width(g.get(), 7);
    jgraphics_set_dash(g.get(), nullptr, 0, 0);
    // The move under the translation puts device point (11, 1) in the path, which restore leaves
    // alone.
    jgraphics_move_to(g.get(), 1, 1);
    jgraphics_restore(g.get());
    t_jmatrix m;
    jgraphics_get_matrix(g.get(), &m);
    expect_matrix(m, {1, 0, 0, 1, 0, 0});
    EXPECT_EQ(jgraphics_get_line_width(g.get()), 3);
    // The point stays where the translated matrix put it.
    auto es = current_elems(g.get());
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].x1, 11);
    // Saves left on the stack go with the context (the sanitizer checks).
    jgraphics_save(g.get());
    jgraphics_save(g.get());
}

TEST(Fill, TenByTenRedSquare) {
    Surface s = argb(10, 10);
    Context g(jgraphics_create(s.get()));
    jgraphics_set_source_rgb(g.get(), 1, 0, 0);
    // A rectangle at (2, 2) of size 4 covers pixels 2 to 5 each way, so (1, 3) and (7, 7) stay
    // transparent.
    jgraphics_rectangle(g.get(), 2, 2, 4, 4);
    jgraphics_fill(g.get());
    EXPECT_EQ(pixel(s.get(), 3, 3), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(s.get(), 7, 7), (Px{0, 0, 0, 0}));
    EXPECT_EQ(pixel(s.get(), 1, 3), (Px{0, 0, 0, 0}));
    EXPECT_TRUE(current_elems(g.get()).empty()); // fill clears the path
}

TEST(Fill, ZoomedContextScalesThroughTheBaseTransform) {
    Surface s = argb(10, 10);
    // Zoom 2 goes into the base transform. The rectangle at 1 of size 2 covers device pixels 2 to
    // 5, leaving 6 empty.
    Context g(jgraphics_create_zoomed(s.get(), 2));
    jgraphics_set_source_rgb(g.get(), 0, 0, 1);
    jgraphics_rectangle(g.get(), 1, 1, 2, 2);
    jgraphics_fill(g.get());
    EXPECT_EQ(pixel(s.get(), 2, 2).b, 255);
    EXPECT_EQ(pixel(s.get(), 5, 5).b, 255);
    EXPECT_EQ(pixel(s.get(), 6, 6).a, 0);
    t_jmatrix m;
    jgraphics_get_matrix(g.get(), &m); // the zoom is not part of the user matrix
    expect_matrix(m, {1, 0, 0, 1, 0, 0});
}

TEST(Fill, AlphaAppliesToEachOperationAlone) {
    Surface s = argb(4, 4);
    Context g(jgraphics_create(s.get()));
    jgraphics_set_source_rgb(g.get(), 0, 1, 0);
    jgraphics_rectangle(g.get(), 0, 0, 2, 4);
    // Half alpha on a transparent surface gives alpha of about 128.
    jgraphics_fill_preserve_with_alpha(g.get(), 0.5);
    EXPECT_NEAR(pixel(s.get(), 0, 0).a, 128, 1);
    jgraphics_new_path(g.get());
    jgraphics_rectangle(g.get(), 2, 0, 2, 4);
    jgraphics_fill_preserve_with_alpha(g.get(), 0.5);
    // After the half-alpha fill, a full fill over the same path gives 0.5 + 1 * (1 - 0.5) = 1,
    // about 255. A half alpha still cached would leave it lower.
    jgraphics_fill(g.get()); // the cached fill must not keep the half alpha
    EXPECT_GE(pixel(s.get(), 3, 0).a, 250);
}

TEST(Source, ColourScaleAndOffsetApplyToLaterColours) {
    Surface s = argb(2, 2);
    Context g(jgraphics_create(s.get()));
    // Later colours are multiplied, then offset. White becomes red 1 * 0.5 + 0.5 = 1 and green
    // 0.5, which shows as 128.
    jgraphics_scale_source_rgba(g.get(), 0.5, 0.5, 0.5, 1);
    jgraphics_translate_source_rgba(g.get(), 0.5, 0, 0, 0);
    jgraphics_set_source_rgba(g.get(), 1, 1, 1, 1);
    jgraphics_paint(g.get());
    EXPECT_EQ(pixel(s.get(), 0, 0), (Px{255, 128, 128, 255}));
}

TEST(Source, FastCallsUseTheLastSolidColourWhateverTheSource) {
    Surface s = argb(10, 10);
    Context g(jgraphics_create(s.get()));
    jgraphics_set_source_rgb(g.get(), 0, 0, 1);
    t_jpattern *grad = jgraphics_pattern_create_linear(0, 0, 10, 0);
    jgraphics_pattern_add_color_stop_rgba(grad, 0, 1, 0, 0, 1);
    jgraphics_pattern_add_color_stop_rgba(grad, 1, 0, 1, 0, 1);
    jgraphics_set_source(g.get(), grad);
    jgraphics_pattern_destroy(grad); // the state holds its own reference
    // The fast call rounds the corner to (1, 1) and covers pixels 1 to 3. It paints with the last
    // solid colour, blue, not the gradient set afterwards.
    jgraphics_rectangle_fill_fast(g.get(), 1.4, 1.4, 3, 3); // (1, 1) to (4, 4)
    EXPECT_EQ(pixel(s.get(), 1, 1), (Px{0, 0, 255, 255}));
    EXPECT_EQ(pixel(s.get(), 4, 4).a, 0);
    // The gradient is still the source for path fills.
    jgraphics_rectangle(g.get(), 0, 6, 10, 4);
    jgraphics_fill(g.get());
    // Red at the left end and green at the right show the path fill used the gradient from x 0 to
    // 10.
    EXPECT_GT(pixel(s.get(), 0, 8).r, 200);
    EXPECT_GT(pixel(s.get(), 9, 8).g, 200);
}

TEST(Source, PatternStaysWhereItWasSet) {
    Surface s = argb(10, 2);
    Context g(jgraphics_create(s.get()));
    t_jpattern *grad = jgraphics_pattern_create_linear(0, 0, 10, 0);
    jgraphics_pattern_add_color_stop_rgba(grad, 0, 0, 0, 0, 1);
    jgraphics_pattern_add_color_stop_rgba(grad, 1, 1, 1, 1, 1);
    // The pattern is fixed to the matrix current when it is set, here the identity.
    jgraphics_set_source(g.get(), grad);
    jgraphics_translate(g.get(), 5, 0);
    jgraphics_set_source(g.get(), grad); // already the source: sourceMatrix kept
    // The rectangle spans user x 0 to 5, which after the translation is device x 5 to 9. The
    // gradient there is read at those device positions.
    jgraphics_rectangle(g.get(), 0, 0, 5, 2);
    jgraphics_fill(g.get());
    // Pixels 5..9 hold the right half of the gradient, not its left half.
    EXPECT_GT(pixel(s.get(), 9, 0).r, 200);
    EXPECT_GT(pixel(s.get(), 5, 0).r, 100);
    jgraphics_pattern_destroy(grad);
}

TEST(Clip, TruncatesAndFollowsTheStateStack) {
    Surface s = argb(20, 20);
    Context g(jgraphics_create(s.get()));
    jgraphics_save(g.get());
    // The fractional corner is truncated to 2, so pixels 2 to 11 are inside and 1 and 12 outside.
    jgraphics_clip(g.get(), 2.5, 2.5, 10, 10); // clips to (2, 2, 10, 10)
    jgraphics_set_source_rgb(g.get(), 1, 0, 0);
    jgraphics_paint(g.get());
    EXPECT_EQ(pixel(s.get(), 1, 1).a, 0);
    EXPECT_EQ(pixel(s.get(), 2, 2).a, 255);
    EXPECT_EQ(pixel(s.get(), 11, 11).a, 255);
    EXPECT_EQ(pixel(s.get(), 12, 12).a, 0);
    // Restore removes the clip, so the green paint reaches (15, 15).
    jgraphics_restore(g.get());
    jgraphics_set_source_rgb(g.get(), 0, 1, 0);
    jgraphics_paint(g.get());
    EXPECT_EQ(pixel(s.get(), 15, 15), (Px{0, 255, 0, 255}));
    // A clip of non-finite numbers clips everything away.
    jgraphics_clip(g.get(), NAN, 0, 5, 5);
    jgraphics_set_source_rgb(g.get(), 0, 0, 1);
    jgraphics_paint(g.get());
    EXPECT_EQ(pixel(s.get(), 15, 15).b, 0);
}

TEST(Stroke, WidthFollowsTheMatrixAtStrokeTime) {
    Surface s = argb(40, 40);
    Context g(jgraphics_create(s.get()));
    jgraphics_set_source_rgb(g.get(), 0, 0, 0);
    jgraphics_save(g.get());
    // The default width 1 is scaled by 4 at stroke time, and y 2.5 maps to device 10. Rows 8 to 11
    // are covered and row 7 is not.
    jgraphics_scale(g.get(), 4, 4);
    jgraphics_move_to(g.get(), 1, 2.5);
    jgraphics_line_to(g.get(), 9, 2.5);
    jgraphics_stroke_preserve(g.get()); // 4 pixels wide around y = 10
    EXPECT_EQ(pixel(s.get(), 20, 8).a, 255);
    EXPECT_EQ(pixel(s.get(), 20, 11).a, 255);
    EXPECT_EQ(pixel(s.get(), 20, 7).a, 0);
    // Restore brings back the identity. The new line at y 30.5 with width 1 covers row 30 only.
    jgraphics_restore(g.get());
    jgraphics_new_path(g.get());
    jgraphics_move_to(g.get(), 4, 30.5);
    jgraphics_line_to(g.get(), 36, 30.5);
    jgraphics_stroke(g.get());
    EXPECT_EQ(pixel(s.get(), 20, 30).a, 255);
    EXPECT_EQ(pixel(s.get(), 20, 29).a, 0);
    EXPECT_EQ(pixel(s.get(), 20, 31).a, 0);
}

TEST(Fill, PathsFarOutsideTheSurfaceDrawNothing) {
    // Each would ask the rasteriser for gigabytes or minutes; none is
    // drawn, and the path is consumed as a drawn one would be.
    struct Case {
        const char *what;
        // Builds the path on the fresh context; stroke chooses whether it is stroked or filled.
        void (*build)(t_jgraphics *);
        bool stroke;
    } cases[] = {
        {"rectangle under a scale of 1e9",
         [](t_jgraphics *g) {
             jgraphics_scale(g, 1e9, 1e9);
             jgraphics_rectangle(g, -1, -1, 2, 2);
         },
         false},
        {"curve through a control point at 1e30",
         [](t_jgraphics *g) {
             jgraphics_move_to(g, 0, 0);
             jgraphics_curve_to(g, 1e30, 1e30, -1e30, 1e30, 10, 10);
         },
         true},
        {"line 1e12 wide",
         [](t_jgraphics *g) {
             jgraphics_set_line_width(g, 1e12);
             jgraphics_set_line_join(g, JGRAPHICS_LINE_JOIN_ROUND);
             jgraphics_move_to(g, 0, 0);
             jgraphics_line_to(g, 10, 10);
             jgraphics_line_to(g, 0, 10);
         },
         true},
        {"ellipse 4e7 across",
         [](t_jgraphics *g) { jgraphics_ellipse(g, -2e7, -2e7, 4e7, 4e7); },
         false},
    };
    // Each case gets a fresh 10 by 10 surface and context, so earlier cases cannot leak into it.
    for (const auto &c : cases) {
        Surface s = argb(10, 10);
        Context g(jgraphics_create(s.get()));
        jgraphics_set_source_rgb(g.get(), 0, 0, 0);
        c.build(g.get());
        if (c.stroke) jgraphics_stroke(g.get());
        else jgraphics_fill(g.get());
        EXPECT_EQ(pixel(s.get(), 5, 5).a, 0) << c.what;
        EXPECT_TRUE(current_elems(g.get()).empty()) << c.what;
    }
    // Near the bound, drawing goes on as usual.
    Surface s = argb(10, 10);
    Context g(jgraphics_create(s.get()));
    // A rectangle 2e6 across stays inside the bound and covers the whole surface.
    jgraphics_rectangle(g.get(), -1e6, -1e6, 2e6, 2e6);
    jgraphics_fill(g.get());
    EXPECT_EQ(pixel(s.get(), 5, 5).a, 255);
}

TEST(Stroke, DashesThatCannotAdvanceDrawSolid) {
    // The library's dasher never returns on such lengths.
    std::vector<std::vector<double>> bad = {{-1, -1}, {0}, {0, 0}, {NAN, 2}, {INFINITY, 1}, {1e-30, 1e-30}};
    for (const auto &d : bad) {
        Surface s = argb(20, 4);
        Context g(jgraphics_create(s.get()));
        jgraphics_set_dash(g.get(), const_cast<double *>(d.data()), static_cast<int>(d.size()), 0);
        jgraphics_move_to(g.get(), 0, 2);
        jgraphics_line_to(g.get(), 20, 2);
        jgraphics_set_line_width(g.get(), 2);
        jgraphics_stroke(g.get());
        // A solid stroke covers row 1 of the 2-wide line at y 2 near both ends and in the middle.
        for (long x : {2, 9, 17}) EXPECT_EQ(pixel(s.get(), x, 1).a, 255) << d[0] << " at " << x;
    }
    // A zero-scale matrix reaches the same case from good lengths.
    Surface s = argb(20, 4);
    Context g(jgraphics_create(s.get()));
    double d[] = {2, 2};
    jgraphics_set_dash(g.get(), d, 2, 0);
    // Scaling to zero makes the 2-long dashes zero length in device space; here the stroke only
    // has to return.
    jgraphics_scale(g.get(), 0, 0);
    jgraphics_move_to(g.get(), 0, 2);
    jgraphics_line_to(g.get(), 20, 2);
    jgraphics_stroke(g.get());
}

// Patterns that would make too many dashes, or dashes crossing too many
// rows in all, are drawn solid at once: dashed, each took the dasher and
// the fill minutes and gigabytes (the alarm fails such a run).
TEST(Stroke, DashesBeyondTheWorkBoundDrawSolid) {
    // Line length, line width and dash pattern for each case. The first makes 9e5 / 9 = 1e5 dash
    // pairs; the third has dashes 1e5 wide.
    const struct {
        const char *what;
        double length, width;
        std::vector<double> d;
    } cases[] = {
        {"many short dashes", 9e5, 2, {4.5, 4.5}},
        {"a long pattern", 1e6, 2, std::vector<double>(2000, 5.0)},
        {"thick dashes", 1e6, 1e5, {5, 95}},
    };
    for (const auto &c : cases) {
        Surface s = argb(20, 20);
        Context g(jgraphics_create(s.get()));
        jgraphics_set_dash(g.get(), const_cast<double *>(c.d.data()), static_cast<int>(c.d.size()), 0);
        jgraphics_set_line_width(g.get(), c.width);
        jgraphics_move_to(g.get(), 0, 10);
        jgraphics_line_to(g.get(), c.length, 10);
        // SIGALRM fires if the stroke runs past 60 seconds; alarm(0) cancels it once the stroke
        // returns.
        alarm(60);
        jgraphics_stroke(g.get());
        alarm(0);
        // x 7 falls in the first gap of every one of these patterns.
        EXPECT_EQ(pixel(s.get(), 7, 10).a, 255) << c.what;
    }
}

TEST(Stroke, DashesAlternateOnAndOff) {
    // Two lengths, and a long pattern of forty whose first pair differs.
    std::vector<double> two = {4, 4}, forty(40, 4.0);
    forty[0] = 1;
    forty[1] = 7;
    struct Case {
        std::vector<double> *d;
        long on, off;
    } cases[] = {{&two, 2, 6}, {&forty, 0, 4}};
    for (const auto &c : cases) {
        Surface s = argb(20, 4);
        Context g(jgraphics_create(s.get()));
        jgraphics_set_dash(g.get(), c.d->data(), static_cast<int>(c.d->size()), 0);
        jgraphics_set_line_width(g.get(), 2);
        jgraphics_move_to(g.get(), 0, 2);
        jgraphics_line_to(g.get(), 20, 2);
        jgraphics_stroke(g.get());
        EXPECT_EQ(pixel(s.get(), c.on, 1).a, 255) << c.d->size();
        EXPECT_EQ(pixel(s.get(), c.off, 1).a, 0) << c.d->size();
        EXPECT_EQ(pixel(s.get(), 10, 1).a, 255) << c.d->size();
    }
}

TEST(Groups, DrawingComesBackAsAPatternInPlace) {
    Surface s = argb(10, 10);
    Context g(jgraphics_create(s.get()));
    s->width = 10; // an image context's group takes the logical size
    s->height = 10;
    // The translation puts the group's rectangle at (2, 2) of size 2 on device pixels 3 and 4.
    jgraphics_translate(g.get(), 1, 1);
    jgraphics_push_group(g.get());
    // While the group is pushed, drawing goes to a separate surface.
    EXPECT_NE(jgraphics_get_group_target(g.get()), s.get());
    jgraphics_set_source_rgb(g.get(), 1, 0, 0);
    jgraphics_rectangle(g.get(), 2, 2, 2, 2); // pixels 3..4
    jgraphics_fill(g.get());
    EXPECT_EQ(pixel(s.get(), 3, 3).a, 0); // not on the target yet
    // Popping returns the group as a surface pattern, which paint places back at the same
    // position.
    t_jpattern *p = jgraphics_pop_group(g.get());
    EXPECT_EQ(jgraphics_pattern_get_type(p), JGRAPHICS_PATTERN_TYPE_SURFACE);
    jgraphics_set_source(g.get(), p);
    jgraphics_pattern_destroy(p);
    jgraphics_paint(g.get());
    EXPECT_EQ(pixel(s.get(), 3, 3), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(s.get(), 5, 5).a, 0);
    EXPECT_EQ(jgraphics_get_group_target(g.get()), s.get());
}

TEST(Groups, SizeComesFromTheLogicalSizeThroughTheBaseTransform) {
    juce::Image image(juce::Image::ARGB, 4, 4, true, juce::SoftwareImageType());
    juce::Graphics gc(image);
    // A logical size of 100 by 50 under a scale of 2 gives a 200 by 100 group surface.
    Context g(jgraphics_create_internal(gc, juce::AffineTransform::scale(2.0f), 100, 50));
    EXPECT_EQ(jgraphics_get_target(g.get())->width, 100);
    jgraphics_push_group(g.get());
    // pop_group_surface hands the surface to the caller, who destroys it.
    t_jsurface *group = jgraphics_pop_group_surface(g.get());
    EXPECT_EQ(jgraphics_image_surface_get_width(group), 200);
    EXPECT_EQ(jgraphics_image_surface_get_height(group), 100);
    jgraphics_surface_destroy(group);

    // A logical size beyond the surface bound is not allocated.
    Context huge(jgraphics_create_internal(gc, juce::AffineTransform(), 1e9, 1e9));
    jgraphics_push_group(huge.get());
    EXPECT_EQ(jgraphics_image_surface_get_width(jgraphics_get_group_target(huge.get())), 1);
    // Ends the group by making it the context's source.
    jgraphics_pop_group_to_source(huge.get());
    // NaN and infinite sizes fall back to one pixel too.
    Context nan(jgraphics_create_internal(gc, juce::AffineTransform(), NAN, INFINITY));
    jgraphics_push_group(nan.get());
    EXPECT_EQ(jgraphics_image_surface_get_height(jgraphics_get_group_target(nan.get())), 1);
    jgraphics_destroy(jgraphics_reference(nan.get())); // one reference left
}

TEST(Groups, PaintCallContextDrawsThroughItsTransform) {
    // The Graphics object lives in the inner block, so drawing is finished before the image is
    // read.
    juce::Image image(juce::Image::ARGB, 20, 20, true, juce::SoftwareImageType());
    {
        juce::Graphics gc(image);
        // Drawing passes through a translation of 5: the rectangle 0 to 2 lands on pixels 5 and 6,
        // leaving (7, 7) clear.
        Context g(jgraphics_create_internal(gc, juce::AffineTransform::translation(5.0f, 5.0f), 10, 10));
        jgraphics_set_source_rgb(g.get(), 1, 0, 0);
        jgraphics_rectangle(g.get(), 0, 0, 2, 2);
        jgraphics_fill(g.get());
    }
    EXPECT_EQ(image.getPixelAt(5, 5), juce::Colour(0xffff0000));
    EXPECT_EQ(image.getPixelAt(7, 7).getAlpha(), 0);
}

TEST(SharedPattern, CheckerboardBuiltOnDemand) {
    Surface s = argb(8, 8);
    Context g(jgraphics_create(s.get()));
    // Shared pattern 0 is built when first used, a checkerboard of one-pixel cells as (0, 0), (1,
    // 0) and (1, 1) show.
    jgraphics_set_source_shared(g.get(), 0);
    jgraphics_paint(g.get());
    EXPECT_EQ(pixel(s.get(), 0, 0), (Px{0, 0, 0, 255}));
    EXPECT_EQ(pixel(s.get(), 1, 0), (Px{255, 255, 255, 255}));
    EXPECT_EQ(pixel(s.get(), 1, 1), (Px{0, 0, 0, 255}));
    jgraphics_init(); // a second build does nothing
}

TEST(Context, NullTargetMakesItsOwnPixel) {
    Context g(jgraphics_create(nullptr));
    ASSERT_NE(g, nullptr);
    // A null target gives the context a 1 by 1 surface of its own.
    EXPECT_EQ(jgraphics_image_surface_get_width(jgraphics_get_target(g.get())), 1);
    // reference returns the same context and adds a count. The destroy below removes that count,
    // and destroying null is ignored.
    EXPECT_EQ(jgraphics_reference(g.get()), g.get());
    jgraphics_destroy(g.get());
    jgraphics_destroy(nullptr);
}

TEST(Patterns, TypesExtendsAndGradientStops) {
    // Components outside 0 to 1 are stored as given.
    t_jpattern *solid = jgraphics_pattern_create_rgba(2, -1, 0, 1); // not clamped here
    t_jpattern *linear = jgraphics_pattern_create_linear(0, 0, 4, 0);
    t_jpattern *radial = jgraphics_pattern_create_radial(0, 0, 1, 0, 0, 2);
    Surface s = argb(2, 2);
    t_jpattern *image = jgraphics_pattern_create_for_surface(s.get());
    EXPECT_EQ(jgraphics_pattern_get_type(solid), JGRAPHICS_PATTERN_TYPE_SOLID);
    EXPECT_EQ(jgraphics_pattern_get_type(linear), JGRAPHICS_PATTERN_TYPE_LINEAR);
    EXPECT_EQ(jgraphics_pattern_get_type(radial), JGRAPHICS_PATTERN_TYPE_RADIAL);
    EXPECT_EQ(jgraphics_pattern_get_type(image), JGRAPHICS_PATTERN_TYPE_SURFACE);
    // Gradients default to pad extend; surface patterns default to none.
    EXPECT_EQ(jgraphics_pattern_get_extend(linear), JGRAPHICS_EXTEND_PAD);
    EXPECT_EQ(jgraphics_pattern_get_extend(image), JGRAPHICS_EXTEND_NONE);
    EXPECT_EQ(jgraphics_pattern_get_surface(image), s.get());
    EXPECT_EQ(jgraphics_pattern_get_surface(linear), nullptr);
    // A stop on a solid pattern changes nothing, and translating a null pattern is ignored.
    jgraphics_pattern_add_color_stop_rgba(solid, 0.5, 1, 1, 1, 1); // no effect
    jgraphics_pattern_translate(nullptr, 1, 1);
    jgraphics_pattern_scale(linear, 2, 3);
    // The translation of 1 is not multiplied by the earlier scale of 2, so x0 is 1.
    jgraphics_pattern_translate(linear, 1, 0); // after the scale
    t_jmatrix m;
    jgraphics_pattern_get_matrix(linear, &m);
    expect_matrix(m, {2, 0, 0, 3, 1, 0});

    // The midpoint colour moved to a quarter: black, grey at 0.25, white.
    t_jpattern *bw = jgraphics_pattern_create_linear(0, 0, 100, 0);
    jgraphics_pattern_add_color_stop_rgba(bw, 0, 0, 0, 0, 1);
    jgraphics_pattern_add_color_stop_rgba(bw, 1, 1, 1, 1, 1);
    // The grey midpoint colour is moved to offset 0.25.
    jgraphics_pattern_add_color_for_proportion(bw, 0.25);
    t_jrgba c;
    static_cast<t_jpattern_gradient *>(bw)->getColorAtDistance(0.25, &c);
    EXPECT_NEAR(c.red, 128 / 255.0, 1.5 / 255);
    // 0.625 is halfway from grey at 0.25 to white at 1, so red is about (0.5 + 1) / 2 = 0.75.
    static_cast<t_jpattern_gradient *>(bw)->getColorAtDistance(0.625, &c);
    EXPECT_NEAR(c.red, 0.75, 2.0 / 255);
    for (t_jpattern *p : {solid, linear, radial, image, bw}) jgraphics_pattern_destroy(p);
    jgraphics_pattern_destroy(nullptr);
}

TEST(Patterns, GradientWithoutStopsDrawsNothing) {
    // Every way a source reaches the pixels, from both gradient kinds.
    enum Op { Paint, Fill, Stroke, Text };
    // Two gradient kinds times four operations gives eight runs.
    for (bool radial : {false, true})
        for (Op op : {Paint, Fill, Stroke, Text}) {
            Surface s = argb(20, 20);
            Context g(jgraphics_create(s.get()));
            jgraphics_set_source_rgb(g.get(), 1, 0, 0);
            // The whole surface is painted red first, so red after the operation means the
            // stopless source added nothing.
            jgraphics_paint(g.get());
            t_jpattern *p = radial ? jgraphics_pattern_create_radial(10, 10, 0, 10, 20, 10)
                                   : jgraphics_pattern_create_linear(0, 0, 20, 0);
            jgraphics_set_source(g.get(), p);
            jgraphics_set_line_width(g.get(), 6);
            jgraphics_rectangle(g.get(), 2, 2, 16, 16);
            switch (op) {
            case Paint: jgraphics_paint(g.get()); break;
            case Fill: jgraphics_fill(g.get()); break;
            case Stroke: jgraphics_stroke(g.get()); break;
            case Text:
                jgraphics_set_font_size(g.get(), 20);
                jgraphics_move_to(g.get(), 0, 18);
                jgraphics_show_text(g.get(), "MM");
                break;
            }
            for (long x : {1, 2, 10})
                EXPECT_EQ(pixel(s.get(), x, x), (Px{255, 0, 0, 255})) << radial << " op " << op << " at " << x;
            // Stops added later take effect.
            jgraphics_pattern_add_color_stop_rgba(p, 0, 0, 0, 1, 1);
            jgraphics_pattern_destroy(p);
            jgraphics_paint(g.get());
            EXPECT_EQ(pixel(s.get(), 10, 10), (Px{0, 0, 255, 255})) << radial << " op " << op;
        }
}

TEST(Patterns, StopsStayInOffsetOrderTiesInTheOrderAdded) {
    struct Stop {
        double offset;
        int colour; // 0xRRGGBB
    };
    struct Case {
        std::vector<Stop> added;
        std::vector<int> order; // the colours from the start of the gradient
        int end;                // what is painted just before the end
    } cases[] = {
        {{{1, 0x000000}, {0, 0xffffff}}, {0xffffff, 0x000000}, 0x000000},
        {{{0, 0xffffff}, {1, 0x000000}}, {0xffffff, 0x000000}, 0x000000},
        {{{0.5, 0xff0000}, {1, 0x0000ff}, {-2, 0x00ff00}}, {0x00ff00, 0xff0000, 0x0000ff}, 0x0000ff},
        {{{0, 0xff0000}, {1, 0x0000ff}, {0, 0x00ff00}, {0, 0xffffff}},
         {0xff0000, 0x00ff00, 0xffffff, 0x0000ff},
         0x0000ff},
        {{{1, 0xff0000}, {0.5, 0x00ff00}, {1, 0x0000ff}, {0.5, 0xffffff}},
         {0x00ff00, 0xffffff, 0xff0000, 0x0000ff},
         0xff0000},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case &c = cases[k];
        t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 100, 0);
        for (const Stop &st : c.added)
            jgraphics_pattern_add_color_stop_rgba(p, st.offset, (st.colour >> 16 & 255) / 255.0,
                                                  (st.colour >> 8 & 255) / 255.0, (st.colour & 255) / 255.0, 1);
        // Reads the stored juce::ColourGradient directly.
        const juce::ColourGradient &gr = static_cast<t_jpattern_gradient *>(p)->gradient;
        ASSERT_EQ(gr.getNumColours(), static_cast<int>(c.order.size())) << k;
        double last = 0;
        // Colours must come out in the expected order, and positions must never decrease.
        for (int i = 0; i < gr.getNumColours(); ++i) {
            EXPECT_EQ(static_cast<int>(gr.getColour(i).getARGB() & 0xffffff), c.order[static_cast<size_t>(i)])
                << k << " stop " << i;
            EXPECT_GE(gr.getColourPosition(i), last) << k << " stop " << i;
            last = gr.getColourPosition(i);
        }
        // A stop at or below zero must put the first position at exactly 0; the third case's
        // offset -2 is clamped there.
        bool at_zero = false;
        for (const Stop &st : c.added) at_zero = at_zero || st.offset <= 0;
        if (at_zero) EXPECT_EQ(gr.getColourPosition(0), 0.0) << k;
        // What is painted runs the same way.
        Surface s = argb(100, 1);
        Context g(jgraphics_create(s.get()));
        jgraphics_set_source(g.get(), p);
        jgraphics_paint(g.get());
        // Pixel 99 lies just before offset 1, so it shows the last colour before the end. In the
        // last case that is red, the first of the two stops added at 1.
        const Px right = pixel(s.get(), 99, 0);
        EXPECT_NEAR(right.r, c.end >> 16 & 255, 8) << k;
        EXPECT_NEAR(right.g, c.end >> 8 & 255, 8) << k;
        EXPECT_NEAR(right.b, c.end & 255, 8) << k;
        jgraphics_pattern_destroy(p);
    }
}

TEST(Patterns, GradientSetupAngles) {
    struct Case {
        double angle;
        Px first, last; // pixel (0, 0) and pixel (9, 9) of a black-to-white fill
        bool vertical;
    } cases[] = {{270, {0, 0, 0, 255}, {255, 255, 255, 255}, true},
                 {0, {0, 0, 0, 255}, {255, 255, 255, 255}, false}};
    // Angle 270 runs top to bottom and 0 runs left to right; either way (0, 0) is black and (9, 9)
    // white.
    for (const auto &c : cases) {
        Surface s = argb(10, 10);
        Context g(jgraphics_create(s.get()));
        t_jrgba black = {0, 0, 0, 1}, white = {1, 1, 1, 1};
        t_rect r = {0, 0, 10, 10};
        t_jpattern *p = nullptr;
        // The pattern comes back through the out pointer; proportion 0.5 keeps the plain midpoint.
        jgraphics_gradient_setup(g.get(), &black, &white, &r, &p, 0.5, c.angle);
        ASSERT_NE(p, nullptr);
        jgraphics_set_source(g.get(), p);
        jgraphics_pattern_destroy(p);
        jgraphics_paint(g.get());
        EXPECT_LT(pixel(s.get(), 0, 0).r, 20) << c.angle;
        EXPECT_GT(pixel(s.get(), 9, 9).r, 235) << c.angle;
        // Along the gradient the colour changes; across it it does not.
        if (c.vertical) EXPECT_EQ(pixel(s.get(), 0, 5), pixel(s.get(), 9, 5));
        else EXPECT_EQ(pixel(s.get(), 5, 0), pixel(s.get(), 5, 9));
    }
}

TEST(FillSpecs, PlainColourOrGradientOverTheRectangle) {
    Surface s = argb(10, 1);
    Context g(jgraphics_create(s.get()));
    t_fillspec plain = {};
    plain.color = {0, 1, 0, 1};
    t_rect r = {0, 0, 10, 1};
    // A plain spec sets the solid colour and returns no pattern.
    EXPECT_EQ(jgraphics_setfill_fromfillspec(g.get(), &plain, &r), nullptr);
    jgraphics_paint(g.get());
    EXPECT_EQ(pixel(s.get(), 5, 0), (Px{0, 255, 0, 255}));

    // Left to right, the second colour made from the first by autogradient.
    t_fillspec spec = {};
    spec.gradient = 1;
    spec.haspoints = 1;
    spec.pt1x = 0;
    spec.pt2x = 1;
    spec.proportion = 0.5;
    spec.color1 = {1, 1, 1, 1};
    spec.color2 = {1, 0, 0, 1}; // not used: autogradient wins
    // Autogradient 0.5 derives the second colour from white: a grey near 134 with equal red and
    // green.
    spec.autogradient = 0.5;
    t_jpattern *p = jgraphics_setfill_fromfillspec(g.get(), &spec, &r);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(jgraphics_pattern_get_type(p), JGRAPHICS_PATTERN_TYPE_LINEAR);
    jgraphics_pattern_destroy(p); // the state keeps its own
    jgraphics_paint(g.get());
    // The left end is the first colour, white.
    EXPECT_GT(pixel(s.get(), 0, 0).g, 240);
    EXPECT_NEAR(pixel(s.get(), 9, 0).g, 134, 8);
    EXPECT_EQ(pixel(s.get(), 9, 0).g, pixel(s.get(), 9, 0).r);

    juce::FillType fill;
    spec.autogradient = 0;
    spec.proportion = 0.25;
    // Points are placed in the given area: x 100 plus pt times width 10 gives 100 and 110.
    // Proportion 0.25 adds a third colour between the two.
    jgraphics_filltype_from_fillspec(&spec, 100, 0, 10, 1, fill);
    ASSERT_TRUE(fill.isGradient());
    EXPECT_EQ(fill.gradient->point1.x, 100);
    EXPECT_EQ(fill.gradient->point2.x, 110);
    EXPECT_EQ(fill.gradient->getNumColours(), 3);
    // A plain spec gives a solid juce colour, opaque green.
    jgraphics_filltype_from_fillspec(&plain, 0, 0, 1, 1, fill);
    EXPECT_EQ(fill.colour, juce::Colour(0xff00ff00));
}

TEST(Colours, ArithmeticGoesThroughEightBits) {
    t_jrgba c = {1.5, -0.5, 0.25, 2};
    // Each component is clamped to 0..1.
    jgraphics_clip_rgba(&c);
    EXPECT_EQ(c.red, 1);
    EXPECT_EQ(c.green, 0);
    EXPECT_EQ(c.alpha, 1);
    t_jrgba black = {0, 0, 0, 1}, white = {1, 1, 1, 1}, out;
    // The result is a multiple of 1/255, as the rounding check shows.
    jgraphics_jrgba_interpolate(&out, &black, &white, 0.5);
    EXPECT_NEAR(out.red, 0.5, 1.0 / 255);
    EXPECT_DOUBLE_EQ(std::round(out.red * 255), out.red * 255);
    t_jrgba half = {1, 0, 0, 0.5};
    // Half-transparent red over white keeps red 1 and gives green 1 - 0.5 = 0.5.
    jgraphics_jrgba_overlay(&out, &white, &half);
    EXPECT_EQ(out.red, 1.0);
    EXPECT_NEAR(out.green, 0.5, 2.0 / 255);
    double h, sat, b;
    t_jrgba red = {1, 0, 0, 1};
    jgraphics_jrgba_gethsb(&red, &h, &sat, &b);
    EXPECT_NEAR(h, 0, 1e-6);
    EXPECT_NEAR(sat, 1, 1e-6);
    EXPECT_NEAR(b, 1, 1e-6);
    // Hue 1/3 is pure green.
    jgraphics_jrgba_fromhsb(&out, 1.0 / 3, 1, 1, 1);
    EXPECT_EQ(out.green, 1.0);
    EXPECT_EQ(out.red, 0.0);
    t_jrgba grey = {0.5, 0.5, 0.5, 1};
    // A positive amount raises brightness; a negative one lowers it.
    jgraphics_jrgba_set_brightness(&grey, 0.5);
    EXPECT_GT(grey.red, 0.5);
    jgraphics_jrgba_set_brightness(&grey, -0.9);
    EXPECT_LT(grey.red, 0.5);

    t_jrgba a = {0.5, 0.5, 0.5, 1}, q;
    // Brighter by 0 still quantises 0.5 to 128/255. So compare returns 0, meaning different; after
    // the copy it returns 1, meaning equal.
    jgraphics_jrgba_brighter(&q, &a, 0); // through 8 bits: 0.5 becomes 128/255
    EXPECT_EQ(jrgba_compare(&a, &q), 0);
    jrgba_copy(&q, &a);
    EXPECT_EQ(jrgba_compare(&a, &q), 1);
    // Comparing with null returns 0, and copying to null is ignored.
    EXPECT_EQ(jrgba_compare(&a, nullptr), 0);
    jrgba_copy(nullptr, &a);
}

} // namespace
