// Image resampling: the kernels and their tables, the separable filter's
// arithmetic, its refusals, and sizes of 1.
#include <cmath>
#include <vector>

#include "graphics/bitwrap_internal.h"
#include "graphics/graphics_init.h"
#include "kivo_test.h"

namespace {

// Owns an 8-bit RGBA pixel buffer and the image description pointing into it. Each row holds width
// × 4 bytes plus pad unused bytes.
struct Image {
    std::vector<unsigned char> px;
    t_bitwrap_image d{};
    Image(int w, int h, unsigned char fill = 0, int pad = 0) : px(static_cast<size_t>((w * 4 + pad) * h), fill) {
        d.data = px.data();
        d.width = w;
        d.height = h;
        d.rowbytes = w * 4 + pad;
        d.components = 4;
        d.bitspercomponent = 8;
    }
    // Addresses channel c of pixel (x, y) through the row stride, so padding is skipped.
    unsigned char &at(int x, int y, int c) { return px[static_cast<size_t>(y * d.rowbytes + x * 4 + c)]; }
};

} // namespace

TEST(BitwrapKernels, ValuesAndSupports) {
    struct Case { t_bitwrap_kernel k; double support; double at0, atHalf, atSupport; };
    const Case cases[] = {
        {bitwrap_filter_filter, 1, 1, 0.5, 0},
        {bitwrap_box_filter, 0.5, 1, 1, 1}, // 1 for -0.5 < x <= 0.5
        {bitwrap_triangle_filter, 1, 1, 0.5, 0},
        {bitwrap_bell_filter, 1.5, 0.75, 0.5, 0},
        {bitwrap_bspline_filter, 2, 2.0 / 3, 0.5 * 0.125 - 0.25 + 2.0 / 3, 0},
        {bitwrap_mitchell_filter, 2, 8.0 / 9, (7 * 0.125 - 3 + 16.0 / 3) / 6, 0},
        {bitwrap_lanczos3_filter, 3, 1, std::sin(M_PI / 2) / (M_PI / 2) * std::sin(M_PI / 6) / (M_PI / 6), 0},
    };
    for (const Case &c : cases) {
        EXPECT_NEAR(c.k(0), c.at0, 1e-12);
        EXPECT_NEAR(c.k(0.5), c.atHalf, 1e-12);
        EXPECT_NEAR(c.k(-0.25), c.k(0.25), 1e-12) << "symmetric";
        EXPECT_NEAR(c.k(c.support), c.atSupport, 1e-12);
        EXPECT_EQ(c.k(c.support + 0.01), 0);

        double support = 99;
        t_bitwrap_table *t = nullptr;
        ASSERT_EQ(bitwrap_filter_support(c.k, &support, &t), 0);
        EXPECT_EQ(support, c.support);
        // Tables sample 16384 steps per unit of support plus one end point: Mitchell's support of
        // 2 gives 32769 entries.
        EXPECT_EQ(t->count, static_cast<long>(16384 * c.support) + 1);
        // Entry 8192 is x = 8192 / 16384 = 0.5.
        EXPECT_DOUBLE_EQ(t->values[8192], c.k(0.5));
    }
    EXPECT_EQ(bitwrap_box_filter(-0.5), 0);
    EXPECT_NEAR(bitwrap_mitchell_filter(1), 1.0 / 18, 1e-12);
    // With nothing given, the default kernel is Mitchell.
    EXPECT_EQ(bitwrap_filter_default(nullptr, nullptr), bitwrap_mitchell_filter);
}

// Seven tables of up to 49,153 samples each would cost every start; each
// is made when its kernel is first used, and then kept.
TEST(BitwrapKernels, TablesAreMadeOnFirstUseNotAtStartUp) {
    // Restarting the module empties the kept tables, so the count begins at 0.
    bitwrap_quit();
    bitwrap_init();
    EXPECT_EQ(bitwrap_tables_made(), 0);
    Image src(4, 4, 100), dst(8, 8);
    // Doubling a 4×4 image with Mitchell builds the first table.
    ASSERT_EQ(bitwrap_interp(&src.d, &dst.d, bitwrap_mitchell_filter, 0), 0);
    EXPECT_EQ(bitwrap_tables_made(), 1);
    EXPECT_EQ(dst.at(3, 3, 0), 100); // a flat image stays flat
    ASSERT_EQ(bitwrap_interp(&src.d, &dst.d, bitwrap_mitchell_filter, 0), 0);
    EXPECT_EQ(bitwrap_tables_made(), 1);
    double support = 0;
    t_bitwrap_table *t = nullptr;
    // Asking for Lanczos's support makes its table too, even without resampling.
    ASSERT_EQ(bitwrap_filter_support(bitwrap_lanczos3_filter, &support, &t), 0);
    EXPECT_EQ(bitwrap_tables_made(), 2);
}

TEST(BitwrapKernels, UnknownKernelGetsItsOwnTable) {
    auto k = [](double x) { return std::fabs(x) < 0.75 ? 1.0 : 0.0; };
    double support = 0.75;
    t_bitwrap_table *t = nullptr;
    // support passes in the kernel's reach for an unlisted kernel; the table is the caller's to
    // free.
    ASSERT_EQ(bitwrap_filter_support(+k, &support, &t), 0);
    EXPECT_EQ(support, 0.75);
    // 16384 × 0.75 + 1 = 12289.
    EXPECT_EQ(t->count, 12289);
    bitwrap_table_free(t);
    support = 0;
    // An unlisted kernel with a support of 0 cannot be tabled and is refused.
    EXPECT_EQ(bitwrap_filter_support(+k, &support, &t), -1);
}

TEST(BitwrapInterp, MitchellAtSameSizeBlursByEighthsAndEighteenths) {
    Image src(4, 4), dst(4, 4);
    // One bright pixel away from the edges.
    src.at(1, 1, 0) = 180;
    src.at(1, 1, 3) = 255;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) src.at(x, y, 2) = 90; // flat channel
    ASSERT_EQ(bitwrap_interp(&src.d, &dst.d, bitwrap_filter_default(nullptr, nullptr), 123), 0);
    // At the same size Mitchell weighs a pixel 8/9 and each neighbour 1/18. Filtering rows and
    // then columns multiplies these, so the centre keeps 180 × 64/81 ≈ 142.2, rounding to 142.
    const double c = 8.0 / 9, n = 1.0 / 18;
    EXPECT_EQ(dst.at(1, 1, 0), static_cast<int>(180 * c * c + 0.5));
    EXPECT_EQ(dst.at(2, 1, 0), static_cast<int>(180 * n * c + 0.5));
    EXPECT_EQ(dst.at(1, 2, 0), static_cast<int>(180 * c * n + 0.5));
    EXPECT_EQ(dst.at(2, 2, 0), static_cast<int>(180 * n * n + 0.5));
    // (3, 3) lies two pixels from the bright one along each axis, where Mitchell is 0.
    EXPECT_EQ(dst.at(3, 3, 0), 0);
    EXPECT_EQ(dst.at(1, 1, 3), static_cast<int>(255 * c * c + 0.5)); // alpha is just a channel
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.at(x, y, 2), 90) << x << "," << y;
}

TEST(BitwrapInterp, BoxDoublingAndRowPadding) {
    // Source rows carry 8 pad bytes and destination rows carry 12, so each image's stride differs
    // from its width × 4.
    Image src(3, 2, 255, 8), dst(6, 4, 0, 12);
    ASSERT_EQ(bitwrap_interp(&src.d, &dst.d, bitwrap_box_filter, 0), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(dst.at(x, y, c), 255);
    // Row padding is not written.
    EXPECT_EQ(dst.px[static_cast<size_t>(6 * 4)], 0);
}

TEST(BitwrapInterp, RefusalsLeaveTheDestination) {
    Image src(4, 4, 10), dst(4, 4, 77);
    struct Case { const char *name; void (*spoil)(t_bitwrap_image &, t_bitwrap_image &); bool nullKernel; };
    const Case cases[] = {
        {"3 components", [](t_bitwrap_image &s, t_bitwrap_image &) { s.components = 3; }, false},
        {"bits differ", [](t_bitwrap_image &, t_bitwrap_image &d) { d.bitspercomponent = 16; }, false},
        {"null kernel", [](t_bitwrap_image &, t_bitwrap_image &) {}, true},
        {"no pixels", [](t_bitwrap_image &s, t_bitwrap_image &) { s.data = nullptr; }, false},
        {"zero width", [](t_bitwrap_image &, t_bitwrap_image &d) { d.width = 0; }, false},
        {"short rows", [](t_bitwrap_image &s, t_bitwrap_image &) { s.rowbytes = 8; }, false},
    };
    for (const Case &c : cases) {
        // Each case spoils copies of the descriptions, so the images themselves stay valid for the
        // next case.
        t_bitwrap_image s = src.d, d = dst.d;
        c.spoil(s, d);
        EXPECT_EQ(bitwrap_interp(&s, &d, c.nullKernel ? nullptr : bitwrap_mitchell_filter, 0), -1) << c.name;
        // A refused call leaves the destination's bytes as they were.
        EXPECT_EQ(dst.at(0, 0, 0), 77) << c.name;
    }
}

TEST(BitwrapInterp, SizeOneStaysInBoundsAndKeepsFlatImagesFlat) {
    // Every pairing of small sizes: reads stay inside the source (the
    // sanitizer build catches a stray one) and a flat image stays flat.
    for (t_bitwrap_kernel k : {bitwrap_mitchell_filter, bitwrap_lanczos3_filter, bitwrap_box_filter}) {
        for (int sw = 1; sw <= 5; ++sw)
            for (int dw = 1; dw <= 5; ++dw) {
                // A source wider than 1 pixel gets 2 rows, and the destination is always 1 row.
                Image src(sw, sw == 1 ? 1 : 2, 200), dst(dw, 1, 0);
                ASSERT_EQ(bitwrap_interp(&src.d, &dst.d, k, 0), 0);
                // Box resampling between two sizes both larger than 1 is only checked for staying
                // in bounds.
                if (sw == 1 || dw == 1 || k != bitwrap_box_filter)
                    for (int x = 0; x < dw; ++x) EXPECT_NEAR(dst.at(x, 0, 1), 200, 12) << sw << "->" << dw;
            }
    }
    // A one-pixel source is copied everywhere.
    Image one(1, 1), big(3, 2);
    one.at(0, 0, 0) = 17;
    one.at(0, 0, 3) = 250;
    ASSERT_EQ(bitwrap_interp(&one.d, &big.d, bitwrap_mitchell_filter, 0), 0);
    EXPECT_EQ(big.at(2, 1, 0), 17);
    EXPECT_EQ(big.at(2, 1, 3), 250);
}

TEST(BitwrapInterp, WrapGworldIsUnsupported) {
    // With every argument null, wrapping is refused with -1.
    EXPECT_EQ(bitwrap_wrap_gworld(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}
