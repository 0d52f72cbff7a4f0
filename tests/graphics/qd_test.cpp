// The legacy pen-based layer: pen lines and caps, colour records, shapes on
// old rectangles, polygon and region recording, rectangle conversions.
#include <cmath>

#include "graphics_support.h"

using namespace kivo::test::graphics;

namespace {

// Lets the unique_ptr release a qd object through object_free instead of delete.
struct QdFree {
    void operator()(t_qd *q) const { object_free(q); }
};
using Qd = std::unique_ptr<t_qd, QdFree>;

// Pixels are red, green, blue, alpha, as the blue erase check below shows with Px{0, 0, 255, 255}.
const Px kClear{0, 0, 0, 0};
const Px kRed{255, 0, 0, 255};

// Members are built in declaration order, so the context exists before the qd object is bound to
// it, and the qd object is freed before the context and surface it draws into.
class QdDraw : public ::testing::Test {
protected:
    Surface s = argb(24, 24);
    Context g{jgraphics_create(s.get())};
    Qd qd{static_cast<t_qd *>(object_new(gensym("nobox"), gensym("qd"), g.get()))};
    void red() {
        // 65535 converts to exactly 1.0, so painted pixels compare equal to kRed.
        const RGBColor r{65535, 0, 0};
        qd_RGBForeColor(qd.get(), &r);
    }
};

TEST_F(QdDraw, StartsAsTheClassMakesIt) {
    ASSERT_NE(qd, nullptr);
    EXPECT_EQ(qd->jgraphics, g.get());
    EXPECT_EQ(qd->pen_width, 1);
    EXPECT_EQ(qd->pathmode, 0);
    EXPECT_EQ(qd->forecolor.alpha, 1);
    EXPECT_EQ(qd->opcolor.alpha, 0);
    // A reset keeps the operation colour's alpha and takes the new context.
    const t_jrgba op{0.2, 0.3, 0.4, 0.5};
    qd_SetOpJColor(qd.get(), &op);
    // Pen size and position are changed first so that the reset visibly restores width 1 and pen_x
    // 0.
    qd_PenSize(qd.get(), 4, 5);
    qd_MoveTo(qd.get(), 7, 8);
    qd_initialize(qd.get(), nullptr);
    EXPECT_EQ(qd->jgraphics, nullptr);
    EXPECT_EQ(qd->pen_width, 1);
    EXPECT_EQ(qd->pen_x, 0);
    EXPECT_EQ(qd->opcolor.red, 0);
    EXPECT_EQ(qd->opcolor.alpha, 0.5);
}

TEST_F(QdDraw, LinesAreOffsetByHalfThePenWithCapsByDirection) {
    red();
    qd_PenSize(qd.get(), 3, 3);
    qd_LineTo(qd.get(), 10, 0);
    // (1.5, 1.5) to (11.5, 1.5), square caps reaching 1.5 further each way.
    EXPECT_EQ(jgraphics_get_line_cap(g.get()), JGRAPHICS_LINE_CAP_SQUARE);
    EXPECT_EQ(jgraphics_get_line_width(g.get()), 3);
    // With the line centred at y 1.5 and 3 wide, rows 0 to 3 are covered; the square caps stretch
    // x from 0 to 13, so x 0 and 12 are red, x 14 is clear, and row 4 lies below the stroke.
    EXPECT_EQ(pixel(s.get(), 0, 1), kRed);
    EXPECT_EQ(pixel(s.get(), 12, 1), kRed);
    EXPECT_EQ(pixel(s.get(), 14, 1), kClear);
    EXPECT_EQ(pixel(s.get(), 5, 4), kClear);
    double x = 0, y = 0;
    // The pen reports the unshifted endpoint (10, 0), not the half-pen drawing coordinates.
    qd_GetPenLoc(qd.get(), &x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 0);
    // This diagonal move gets round caps, where the horizontal one got square.
    qd_LineTo(qd.get(), 20, 10);
    EXPECT_EQ(jgraphics_get_line_cap(g.get()), JGRAPHICS_LINE_CAP_ROUND);
    // A segment leaves the pen where it was.
    qd_LineSegment(qd.get(), 0, 20, 5, 20);
    qd_GetPenLoc(qd.get(), &x, &y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 10);
    // Still 3 wide, the segment is drawn along y 21.5 from x 1.5 to 6.5, so (3, 21) is inside it.
    EXPECT_EQ(pixel(s.get(), 3, 21), kRed);
}

TEST(QdColour, SixteenBitComponentsRoundTrip) {
    const struct {
        uint16_t v;
        double d;
    } cases[] = {{0, 0.0}, {65535, 1.0}, {32768, 0.500007629510948}, {1, 1.0 / 65535}};
    for (const auto &c : cases) {
        const RGBColor in{c.v, c.v, c.v};
        t_jrgba out{};
        qd_RGBColorToJRGBA(&in, &out);
        EXPECT_NEAR(out.red, c.d, 1e-12) << c.v;
        EXPECT_EQ(out.alpha, 1.0);
        RGBColor back{};
        qd_JRGBAToRGBColor(&out, &back);
        EXPECT_EQ(back.red, c.v);
        EXPECT_EQ(back.blue, c.v);
    }
    // Out-of-range colour components saturate instead of wrapping.
    const t_jrgba wild{1.5, -0.2, NAN, 1};
    RGBColor w{};
    qd_JRGBAToRGBColor(&wild, &w);
    EXPECT_EQ(w.red, 65535);
    EXPECT_EQ(w.green, 0);
    // NaN blue ends up as 0, like the negative green.
    EXPECT_EQ(w.blue, 0);
}

TEST_F(QdDraw, ForegroundFollowsEverySetterAndEraseRestoresIt) {
    const RGBColor rgb{65535, 32768, 0};
    qd_RGBForeColor(qd.get(), &rgb);
    // 32768 / 65535 is stored as a double yet reads back as exactly 32768.
    EXPECT_NEAR(qd->forecolor.green, 0.50000762951, 1e-10);
    RGBColor back{};
    qd_GetForeColor(qd.get(), &back);
    EXPECT_EQ(back.red, 65535);
    EXPECT_EQ(back.green, 32768);
    EXPECT_EQ(back.blue, 0);

    const t_jrgba blue{0, 0, 1, 1};
    // Erase paints with the background colour, blue here. The paint that follows shows the red
    // foreground is still in force afterwards.
    qd_SetBackJColor(qd.get(), &blue);
    red();
    Rect r;
    qd_SetRect(&r, 0, 0, 4, 4);
    qd_EraseRect(qd.get(), &r);
    EXPECT_EQ(pixel(s.get(), 1, 1), (Px{0, 0, 255, 255}));
    qd_SetRect(&r, 10, 10, 14, 14);
    qd_PaintRect(qd.get(), &r);
    EXPECT_EQ(pixel(s.get(), 11, 11), kRed);

    qd_White(qd.get());
    // t_rect is x, y, width, height, so this 2 by 2 square covers pixel (20, 0).
    const t_rect corner{20, 0, 2, 2};
    qd_PaintTRect(qd.get(), &corner);
    EXPECT_EQ(pixel(s.get(), 20, 0), (Px{255, 255, 255, 255}));
}

TEST_F(QdDraw, ArcAnglesRunClockwiseFromTwelve) {
    red();
    Rect r;
    qd_SetRect(&r, 0, 0, 20, 20);
    // Around the centre (10, 10), 0 to 90 degrees is the top-right quarter, which holds (15, 5)
    // but no other tested point.
    qd_PaintArc(qd.get(), &r, 0, 90);
    EXPECT_EQ(pixel(s.get(), 15, 5), kRed);   // between twelve and three
    EXPECT_EQ(pixel(s.get(), 5, 5), kClear);
    EXPECT_EQ(pixel(s.get(), 15, 15), kClear);
    EXPECT_EQ(pixel(s.get(), 5, 15), kClear);
}

TEST_F(QdDraw, FramesStayInsideTheirRectangle) {
    red();
    qd_PenSize(qd.get(), 2, 2);
    Rect r;
    qd_SetRect(&r, 2, 2, 22, 22);
    // A 2-wide pen keeps the ring inside the 2 to 22 box, so row 2 is painted, row 1 is not, and
    // the centre stays empty.
    qd_FrameOval(qd.get(), &r);
    EXPECT_GT(pixel(s.get(), 12, 2).a, 200); // top of the ring, inset by the pen
    EXPECT_EQ(pixel(s.get(), 12, 1), kClear);
    EXPECT_EQ(pixel(s.get(), 12, 12), kClear);
}

TEST_F(QdDraw, PolygonsAndRegionsRecordUntilTheirOwnClose) {
    red();
    qd_OpenRgn(qd.get());
    // pathmode 2 marks region recording. A polygon open or close inside it is ignored.
    qd_OpenPoly(qd.get()); // ignored: the region goes on
    EXPECT_EQ(qd->pathmode, 2);
    qd_MoveTo(qd.get(), 0, 0);
    qd_LineTo(qd.get(), 20, 0);
    EXPECT_EQ(qd_ClosePoly(qd.get()), nullptr);
    EXPECT_EQ(qd->pathmode, 2);
    // The recorded path closes into the triangle (0,0), (20,0), (20,20), which holds (15, 5) but
    // not (5, 15).
    qd_Line(qd.get(), 0, 20);
    EXPECT_EQ(pixel(s.get(), 10, 0), kClear); // recorded, not drawn
    t_jpath *rgn = qd_CloseRgn(qd.get());
    ASSERT_NE(rgn, nullptr);
    EXPECT_EQ(qd->pathmode, 0);
    // Nothing is open any more, so a second close yields null.
    EXPECT_EQ(qd_CloseRgn(qd.get()), nullptr);
    qd_PaintRgn(qd.get(), rgn);
    EXPECT_EQ(pixel(s.get(), 15, 5), kRed);
    EXPECT_EQ(pixel(s.get(), 5, 15), kClear);
    // The caller owns the returned path and must dispose of it.
    qd_DisposeRgn(qd.get(), rgn);

    qd_OpenPoly(qd.get());
    qd_MoveTo(qd.get(), 0, 10);
    qd_LineTo(qd.get(), 10, 10);
    qd_LineTo(qd.get(), 0, 20);
    t_jpath *poly = qd_ClosePoly(qd.get());
    ASSERT_NE(poly, nullptr);
    // The triangle (0,10), (10,10), (0,20) contains (2, 13).
    qd_PaintPoly(qd.get(), poly);
    EXPECT_EQ(pixel(s.get(), 2, 13), kRed);
    qd_KillPoly(qd.get(), poly);
}

TEST_F(QdDraw, PixelsOfASurface) {
    const RGBColor c{0, 65535, 0};
    qd_SetCPixel(s.get(), 3, 4, &c);
    EXPECT_EQ(pixel(s.get(), 3, 4), (Px{0, 255, 0, 255}));
    RGBColor out{1, 1, 1};
    // Fractional coordinates 3.9, 4.7 fall in pixel (3, 4).
    qd_GetCPixel(s.get(), 3.9, 4.7, &out);
    EXPECT_EQ(out.green, 65535);
    EXPECT_EQ(out.red, 0);
    // Far outside, NaN or infinite: nothing read, no crash.
    RGBColor untouched{7, 7, 7};
    qd_GetCPixel(s.get(), NAN, 1e300, &untouched);
    EXPECT_EQ(untouched.red, 7);
}

TEST(QdRect, ConversionsAndUtilities) {
    Rect r;
    t_rect t{-0.5, 0.5, 10.9, 0.2};
    // These results show each edge truncated toward zero: left -0.5 to 0, top 0.5 to 0, right -0.5
    // + 10.9 = 10.4 to 10, bottom 0.7 to 0.
    qd_TRectToRect(&t, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, 0);
    EXPECT_EQ(r.right, 10);

    t = {3.7, 4.2, 10.9, 5.5};
    // The origin is dropped and the size kept: width 10.9 gives right 10, height 5.5 gives bottom
    // 5.
    qd_TRectToRectZero(&t, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 10);
    EXPECT_EQ(r.bottom, 5);

    // Beyond 16 bits: saturated, not undefined.
    t = {1e10, -1e10, 1, 1};
    qd_TRectToRect(&t, &r);
    EXPECT_EQ(r.left, 32767);
    EXPECT_EQ(r.top, -32768);

    // Trace: (10,20,30,60) inset by 2,3 gives (12,23,28,57), offset by -10,1 gives (2,24,18,58),
    // which is x 2, y 24, width 16, height 34.
    qd_SetRect(&r, 10, 20, 30, 60);
    qd_InsetRect(&r, 2, 3);
    qd_OffsetRect(&r, -10, 1);
    qd_RectToTRect(&r, &t);
    EXPECT_EQ(t.x, 2);
    EXPECT_EQ(t.y, 24);
    EXPECT_EQ(t.width, 16);
    EXPECT_EQ(t.height, 34);

    // Inset gives x 3, y 26, w 14, h 30, and offset gives x 4, y 27. The right edge is then 18 and
    // the bottom 57.
    qd_InsetTRect(&t, 1, 2);
    qd_OffsetTRect(&t, 1, 1);
    const t_rect want{4, 27, 14, 30};
    EXPECT_TRUE(qd_EqualTRect(&t, &want));
    EXPECT_TRUE(qd_TPtInTRect(&want, 4, 57));   // edges included
    EXPECT_TRUE(qd_TPtInTRect(&want, 18, 27));
    EXPECT_FALSE(qd_TPtInTRect(&want, 18.01, 27));
}

} // namespace

namespace {

// What an external may pass by mistake: nothing drawn, nothing crashes,
// and the state stays usable.
TEST_F(QdDraw, NonFiniteAndNullArgumentsDrawNothing) {
    red();
    // 1e308 is finite, but sums and scalings built on it can overflow.
    const double bad[] = {NAN, INFINITY, -INFINITY, 1e308};
    for (double v : bad) {
        qd_PenSize(qd.get(), v, v);
        qd_LineTo(qd.get(), v, 3);
        qd_LineSegment(qd.get(), 0, v, v, 0);
        Rect r;
        qd_SetRect(&r, 0, 0, 10, 10);
        qd_FrameOval(qd.get(), &r);
        qd_FrameRoundRect(qd.get(), &r, v, v);
        qd_PaintArc(qd.get(), &r, v, 90);
        qd_FrameArc(qd.get(), &r, 0, v);
        const t_rect t{v, 0, v, 4};
        qd_PaintTRect(qd.get(), &t);
        // The pen goes back to the origin each round, before the next bad value.
        qd_MoveTo(qd.get(), 0, 0);
    }
    // Restores the normal pen after the bad PenSize calls, so the final check draws a 1-wide line.
    qd_PenNormal(qd.get());
    EXPECT_EQ(pixel(s.get(), 20, 20), kClear);
    qd_LineTo(qd.get(), 0, 0);
    qd_LineTo(qd.get(), 0, 10);
    // The 1-wide line at x 0.5 covers column 0.
    EXPECT_EQ(pixel(s.get(), 0, 5), kRed);

    // Null objects, records and paths are ignored.
    qd_PaintRect(qd.get(), nullptr);
    qd_PaintPoly(qd.get(), nullptr);
    qd_LineTo(nullptr, 1, 1);
    qd_RGBForeColor(nullptr, nullptr);
    qd_SetCPixel(nullptr, 0, 0, nullptr);
    qd_KillPoly(qd.get(), nullptr);
    qd_copystate(nullptr, qd.get());
    // A qd object with no context still records state, but drawing on it paints nothing and
    // polygon recording yields null.
    t_qd *detached = qd_new(nullptr);
    ASSERT_NE(detached, nullptr);
    Rect r;
    qd_SetRect(&r, 0, 0, 4, 4);
    qd_PaintOval(detached, &r);
    qd_OpenPoly(detached);
    EXPECT_EQ(qd_ClosePoly(detached), nullptr);
    // The copy takes the red foreground but leaves the detached object's null context.
    qd_copystate(detached, qd.get());
    EXPECT_EQ(detached->jgraphics, nullptr);
    EXPECT_EQ(detached->forecolor.red, 1);
    // Made by qd_new and not held by the fixture, so it is freed by hand.
    object_free(detached);
}

} // namespace
