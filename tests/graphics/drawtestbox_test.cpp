// The "jgraphics_tester" box: each of its thirty demonstrations painted
// through the box's "paint" into an image surface and compared with a
// reviewed picture in tests/data/drawtest; the messages that select,
// transform and fill; and the image and SVG files it reads.
//
// The pictures are compared pixel by pixel with a small tolerance, except
// the three text demonstrations (24, 26, 28), whose glyphs depend on the
// installed fonts: for them only the pixels away from the text must match,
// and where the text lands is checked on its own below.
//
// KIVO_DRAWTEST_WRITE=1 rewrites the pictures (and the sample image the
// image demonstrations show) instead of comparing; look at every one of
// them before keeping them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../boxes/box_support.h"
#include "../boxes/boxgeom_support.h"
#include "app/mainthread_internal.h"
#include "objects/drawtestbox_internal.h"
#include "graphics_support.h"
#include "kivo/alerts.h"
#include "kivo/jaccess.h"
#include "kivo/jgraphics_juce.h"

namespace kb = kivo::test::boxes;
namespace kg = kivo::test::boxgeom;
using namespace kivo::test::graphics;
using kivo::test::F;
using kivo::test::L;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;

namespace {

constexpr long kSide = 128;

bool writing() {
    const char *w = std::getenv("KIVO_DRAWTEST_WRITE");
    return w && *w && std::string(w) != "0";
}

int grey_of(Px p) { return (p.r + p.g + p.b) / 3; }
bool inked(Px p) { return grey_of(p) < 235; }

// Where a picture differs from another by more than `tol` in a channel.
struct Diff {
    long count = 0;
    int worst = 0;
    long x = -1, y = -1; // the first such pixel
};

template <typename Skip>
Diff compare(t_jsurface *got, t_jsurface *want, int tol, Skip skip) {
    Diff d;
    const long w = jgraphics_image_surface_get_width(got), h = jgraphics_image_surface_get_height(got);
    for (long y = 0; y < h; ++y) {
        for (long x = 0; x < w; ++x) {
            if (skip(x, y)) continue;
            const Px a = pixel(got, x, y), b = pixel(want, x, y);
            const int e = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b),
                                    std::abs(a.a - b.a)});
            d.worst = std::max(d.worst, e);
            if (e > tol && d.count++ == 0) {
                d.x = x;
                d.y = y;
            }
        }
    }
    return d;
}

// The box of all inked pixels in [x0, x1) x [y0, y1); empty: x2 < x1.
struct Ink {
    long x1 = 1 << 30, y1 = 1 << 30, x2 = -1, y2 = -1;
    bool empty() const { return x2 < x1; }
    double cx() const { return (x1 + x2) / 2.0; }
    double cy() const { return (y1 + y2) / 2.0; }
};
Ink ink(t_jsurface *s, long x0, long y0, long x1, long y1) {
    Ink k;
    for (long y = y0; y < y1; ++y)
        for (long x = x0; x < x1; ++x)
            if (inked(pixel(s, x, y))) {
                k.x1 = std::min(k.x1, x);
                k.y1 = std::min(k.y1, y);
                k.x2 = std::max(k.x2, x);
                k.y2 = std::max(k.y2, y);
            }
    return k;
}

// The sample picture of the image demonstrations: four coloured quarters
// of a 40 by 30 image, wider than tall so that a lost aspect shows.
Surface sample_image() {
    Surface s = argb(40, 30);
    Context g(jgraphics_create(s.get()));
    const double colours[4][3] = {{1, 0, 0}, {0, 0.6, 0}, {0, 0, 1}, {1, 0.8, 0}};
    for (int i = 0; i < 4; ++i) {
        jgraphics_set_source_rgb(g.get(), colours[i][0], colours[i][1], colours[i][2]);
        jgraphics_rectangle(g.get(), (i % 2) * 20, (i / 2) * 15, 20, 15);
        jgraphics_fill(g.get());
    }
    return s;
}

class DrawTest : public kb::BoxTest {
protected:
    void SetUp() override {
        kb::BoxTest::SetUp();
        jgraphics_tester_initclass();
        view_obj_ = static_cast<kg::GView *>(object_alloc(kg::gview_class()));
        ASSERT_NE(view_obj_, nullptr);
        char leaf[KIVO_FILENAME_MAX] = "";
        ASSERT_EQ(path_frompathname(KIVO_DRAWTEST_DATA, &data_, leaf), 0) << KIVO_DRAWTEST_DATA;
        // The image demonstrations find their picture through the default
        // folder.
        path_setdefault(data_, 0);
    }
    void TearDown() override {
        path_restoredefault(data_);
        object_free(view_obj_);
        kb::BoxTest::TearDown();
    }
    t_object *view() { return &view_obj_->ob; }

    t_object *tester(long w = kSide, long h = kSide) {
        const std::string json = "{\"patching_rect\":[10,20," + std::to_string(w) + "," + std::to_string(h) + "]}";
        t_jbox *b = make(json.c_str(), nullptr, "jgraphics_tester");
        return b ? &b->b_ob : nullptr;
    }
    static void send(t_object *x, const char *msg, std::vector<t_atom> args = {}) {
        object_method_typed(x, S(msg), static_cast<long>(args.size()), args.empty() ? nullptr : args.data(),
                            nullptr);
    }
    // Paints the box as its view does, over white, into a surface of the
    // given size whose origin is the box's top left corner.
    // The context wraps a graphics context of the UI library, as in a
    // view, so that groups get the box's size.
    Surface paint(t_object *x, long w = kSide, long h = kSide) {
        Surface s = argb(w, h);
        juce::Image image = jgraphics_image_from_surface(s.get());
        juce::Graphics gc(image);
        Context g(jgraphics_create_internal(gc, juce::AffineTransform(), static_cast<double>(w),
                                            static_cast<double>(h)));
        jgraphics_set_source_rgb(g.get(), 1, 1, 1);
        jgraphics_paint(g.get());
        patcherview_set_jgraphics(view(), g.get());
        object_method(x, S("paint"), view());
        patcherview_set_jgraphics(view(), nullptr);
        return s;
    }
    Surface demo(long n, long w = kSide, long h = kSide) {
        t_object *x = tester(w, h);
        EXPECT_NE(x, nullptr);
        if (!x) return Surface(nullptr);
        send(x, "int", {L(n)});
        return paint(x, w, h);
    }
    Surface golden(const std::string &name) {
        return Surface(jgraphics_image_surface_create_from_file(name.c_str(), data_));
    }

    kg::GView *view_obj_ = nullptr;
    short data_ = 0;
};

// ---- the reviewed pictures

// Fonts differ between machines; for these only the pixels away from the
// text are compared.
bool in_text(long n, long x, long y) {
    switch (n) {
        case 24: return true; // the outlines run through the text; see TextLayoutGrid
        case 26: return x < 16 && y < 18;
        case 28: return y % 64 > 16 && y % 64 < 48;
        default: return false;
    }
}

TEST_F(DrawTest, DemonstrationsMatchTheirReviewedPictures) {
    if (writing()) {
        Surface s = sample_image();
        ASSERT_EQ(jgraphics_image_surface_writepng(s.get(), "prototypes1.png", data_, 72), 0);
    }
    for (long n = 0; n < 30; ++n) {
        SCOPED_TRACE("demonstration " + std::to_string(n));
        char name[32];
        std::snprintf(name, sizeof name, "demo_%02ld.png", n);
        Surface got(nullptr);
        if (n == 25) {
            // The scrolling strip starts with the first paint after a
            // release; three paints scroll it by three pixels.
            jgraphics_tester_scroll_release();
            t_object *x = tester();
            send(x, "int", {L(25)});
            paint(x);
            paint(x);
            got = paint(x);
        } else {
            got = demo(n);
        }
        ASSERT_NE(got, nullptr);
        if (writing()) {
            ASSERT_EQ(jgraphics_image_surface_writepng(got.get(), name, data_, 72), 0);
            continue;
        }
        Surface want = golden(name);
        ASSERT_NE(want, nullptr) << "no picture " << name << " (KIVO_DRAWTEST_WRITE=1 makes one)";
        ASSERT_EQ(jgraphics_image_surface_get_width(want.get()), kSide);
        ASSERT_EQ(jgraphics_image_surface_get_height(want.get()), kSide);
        const Diff d = compare(got.get(), want.get(), 8, [n](long x, long y) { return in_text(n, x, y); });
        EXPECT_EQ(d.count, 0) << "worst channel difference " << d.worst << ", first at (" << d.x << ", " << d.y
                              << "): got " << pixel(got.get(), d.x, d.y) << ", want "
                              << pixel(want.get(), d.x, d.y);
    }
    jgraphics_tester_scroll_release();
}

// A few pixels of the pictures that say what each demonstration is about,
// so that a rewritten picture that lost it does not pass unnoticed.
TEST_F(DrawTest, PicturesShowWhatEachDemonstrationIsAbout) {
    struct Case {
        long n;
        long x, y;
        Px want;
        int tol;
        const char *why;
    };
    const Px white{255, 255, 255, 255}, black{0, 0, 0, 255};
    const Case cases[] = {
        {0, 62, 30, black, 40, "the square's right side at half the box"},
        {0, 90, 90, white, 0, "the square ends at the box's middle"},
        {3, 64, 64, {128, 128, 255, 255}, 2, "light blue inside the curved rectangle"},
        {6, 100, 100, {0, 0, 255, 255}, 2, "the shape is filled blue"},
        {14, 26, 2, {255, 0, 0, 255}, 2, "the red line reaches the top edge"},
        {14, 102, 125, {0, 0, 255, 255}, 2, "the blue line reaches the bottom edge"},
        {18, 64, 64, {128, 128, 0, 255}, 3, "the green square at half alpha over red"},
        {18, 5, 5, {255, 0, 0, 255}, 0, "red around it"},
        {19, 64, 64, {128, 128, 0, 255}, 3, "the same square, drawn offscreen"},
        {20, 10, 10, {51, 204, 0, 255}, 1, "the top-left square"},
        {20, 64, 64, white, 0, "the overlap is left empty"},
        {20, 118, 118, {51, 204, 0, 255}, 1, "the bottom-right square"},
        {23, 64, 64, {26, 26, 255, 255}, 1, "the pixel-by-pixel surface fills the box"},
        {23, 127, 127, {26, 26, 255, 255}, 1, "to its far corner"},
        {27, 30, 64, black, 0, "the thick rounded outline"},
        {27, 10, 10, white, 0, "stays 25 pixels in from the edge"},
    };
    for (const Case &c : cases) {
        Surface s = demo(c.n);
        const Px got = pixel(s.get(), c.x, c.y);
        const bool ok = std::abs(got.r - c.want.r) <= c.tol && std::abs(got.g - c.want.g) <= c.tol &&
                        std::abs(got.b - c.want.b) <= c.tol;
        EXPECT_TRUE(ok) << "demonstration " << c.n << ", " << c.why << ": got " << got << ", want " << c.want;
    }
}

// The image demonstrations show prototypes1.png when the search path has
// it, and say so on the console when it has not.
TEST_F(DrawTest, ImageDemonstrationsNeedTheirPicture) {
    Surface turned = demo(8);
    // Rotated by 45 degrees about the middle: the corners stay empty and
    // the middle shows the picture's own colours.
    EXPECT_EQ(pixel(turned.get(), 2, 2), (Px{255, 255, 255, 255}));
    EXPECT_FALSE(inked(pixel(turned.get(), 125, 125)));
    EXPECT_TRUE(inked(pixel(turned.get(), 64, 30)));

    path_restoredefault(data_);
    short elsewhere = 0;
    char leaf[KIVO_FILENAME_MAX] = "";
    const std::string empty = testing::TempDir();
    ASSERT_EQ(path_frompathname(empty.c_str(), &elsewhere, leaf), 0);
    path_setdefault(elsewhere, 0);
    for (long n : {8L, 9L}) {
        PostCapture posts;
        Surface s = demo(n);
        EXPECT_TRUE(ink(s.get(), 0, 0, kSide, kSide).empty()) << "demonstration " << n << " paints nothing";
        const auto errors = posts.texts(1);
        EXPECT_NE(std::find(errors.begin(), errors.end(), "can't find prototypes1.png"), errors.end())
            << "demonstration " << n;
    }
    path_restoredefault(elsewhere);
    path_setdefault(data_, 0);
}

// Each paint of the scrolling demonstration moves the strip one pixel to
// the left and draws a fresh column (and the dot) at its right edge; the
// strip is one for all boxes, sized by the first.
TEST_F(DrawTest, ScrollMovesTheStripOnePixelEachPaint) {
    jgraphics_tester_scroll_release();
    t_object *x = tester();
    send(x, "int", {L(25)});
    for (int i = 0; i < 4; ++i) paint(x);
    Surface before = paint(x), after = paint(x);
    long moved = 0, kept = 0;
    for (long y = 0; y < kSide; ++y) {
        for (long px = 0; px + 4 < kSide; ++px) {
            moved += pixel(after.get(), px, y) == pixel(before.get(), px + 1, y);
            kept += pixel(after.get(), px, y) == pixel(before.get(), px, y);
        }
    }
    const long all = kSide * (kSide - 4);
    EXPECT_EQ(moved, all);
    EXPECT_LT(kept, all) << "the strip does move";
    const Px edge = pixel(after.get(), kSide - 1, 2);
    EXPECT_TRUE(edge.b == 255 && edge.r < 200) << "the new column at the right edge: " << edge;

    t_object *small = tester(40, 40);
    send(small, "int", {L(25)});
    Surface other = paint(small, kSide, kSide);
    EXPECT_EQ(pixel(other.get(), kSide - 1, 2), edge) << "the first box's strip, its size kept";
    jgraphics_tester_scroll_release();
}

// ---- text

// Each cell of the grid holds the text at its own corner, edge or middle.
TEST_F(DrawTest, TextLayoutGridPlacesTheTextInEachCell) {
    const long side = 240, cell = side / 3;
    t_object *x = tester(side, side);
    send(x, "settext", {Y("ab")});
    send(x, "int", {L(24)});
    Surface s = paint(x, side, side);
    double left[3], vmid[3];
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            SCOPED_TRACE("cell " + std::to_string(row) + ", " + std::to_string(col));
            // Inside the cell, clear of its one-pixel outline.
            const long x0 = col * cell + 3, y0 = row * cell + 3, x1 = (col + 1) * cell - 3, y1 = (row + 1) * cell - 3;
            const Ink k = ink(s.get(), x0, y0, x1, y1);
            ASSERT_FALSE(k.empty());
            EXPECT_LT(k.x2 - k.x1, cell / 2) << "one short line";
            if (col == 0) { EXPECT_LT(k.x1 - x0, 6); }
            if (col == 1) { EXPECT_NEAR(k.cx(), (x0 + x1) / 2.0, 3); }
            if (col == 2) { EXPECT_LT(x1 - k.x2, 6); }
            if (row == 0) { EXPECT_LT(k.y1 - y0, 8); }
            if (row == 1) { EXPECT_NEAR(k.cy(), (y0 + y1) / 2.0, 4); }
            if (row == 2) { EXPECT_LT(y1 - k.y2, 8); }
            if (row == 0) left[col] = static_cast<double>(k.x1 - col * cell);
            if (col == 0) vmid[row] = k.cy() - row * cell;
        }
    }
    EXPECT_LT(left[0], left[1]);
    EXPECT_LT(left[1], left[2]);
    EXPECT_LT(vmid[0], vmid[1]);
    EXPECT_LT(vmid[1], vmid[2]);
    // The outlines: black lines on the cells' borders.
    EXPECT_LT(grey_of(pixel(s.get(), cell, cell / 2)), 160);
    EXPECT_LT(grey_of(pixel(s.get(), cell / 2, 2 * cell)), 160);
}

TEST_F(DrawTest, ShowTextPutsAGreyBoldFAtItsPoint) {
    Surface s = demo(26);
    const Ink k = ink(s.get(), 0, 0, kSide, kSide);
    ASSERT_FALSE(k.empty());
    EXPECT_GE(k.x1, 4);
    EXPECT_LE(k.x2, 12);
    EXPECT_LE(k.y2, 13) << "the baseline is at 13";
    EXPECT_GE(k.y1, 4);
    int darkest = 255;
    for (long y = k.y1; y <= k.y2; ++y)
        for (long x = k.x1; x <= k.x2; ++x) darkest = std::min(darkest, grey_of(pixel(s.get(), x, y)));
    EXPECT_NEAR(darkest, 153, 12) << "grey 0.6, never darker";
}

// The same layout drawn twice, the second time translated by half the box.
TEST_F(DrawTest, TransformedTextLayoutRepeatsInTheLowerHalf) {
    Surface s = demo(28);
    const Ink top = ink(s.get(), 0, 0, kSide, kSide / 2), bottom = ink(s.get(), 0, kSide / 2, kSide, kSide);
    ASSERT_FALSE(top.empty());
    EXPECT_NEAR(top.cx(), kSide / 2.0, 3);
    EXPECT_NEAR(top.cy(), kSide / 4.0, 4);
    long differ = 0;
    for (long y = 0; y < kSide / 2; ++y)
        for (long x = 0; x < kSide; ++x) differ += !(pixel(s.get(), x, y) == pixel(s.get(), x, y + kSide / 2));
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(bottom.x1, top.x1);
}

// Tiny, empty and lopsided boxes, and transforms that squash everything
// to nothing: each demonstration paints without fault (the sanitizers
// watch) and within the box's own clip.
TEST_F(DrawTest, EveryDemonstrationCopesWithOddBoxesAndTransforms) {
    struct Case {
        const char *name;
        long w, h;
        std::vector<std::pair<const char *, std::vector<t_atom>>> msgs;
    };
    const std::vector<Case> cases = {
        {"one pixel", 1, 1, {}},
        {"empty", 0, 0, {}},
        {"tall and thin", 3, 300, {}},
        {"scaled to nothing", 40, 40, {{"scale", {F(0), F(0)}}}},
        {"autoscaled", 40, 40, {{"autoscale", {L(1)}}}},
        {"autoscaled far beyond range", 5000, 5000, {{"autoscale", {L(1)}}}},
        {"scaled twenty times", 40, 40, {{"scale", {F(20), F(20)}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *x = tester(c.w, c.h);
        ASSERT_NE(x, nullptr);
        for (const auto &m : c.msgs) send(x, m.first, m.second);
        for (long n = 0; n < 30; ++n) {
            send(x, "int", {L(n)});
            paint(x, std::clamp(c.w, 1L, 300L), std::clamp(c.h, 1L, 300L));
        }
        object_free(x);
    }
    jgraphics_tester_scroll_release();
}

// ---- selecting

TEST_F(DrawTest, IntSelectsOnlyZeroToTwentyNineAndAlwaysRedraws) {
    Surface curved = demo(3), rectangle = demo(0), blank = paint(tester());
    auto same = [](t_jsurface *a, t_jsurface *b) {
        return compare(a, b, 0, [](long, long) { return false; }).count == 0;
    };
    t_object *x = tester();
    t_jbox *b = jbox_cast(x);
    EXPECT_TRUE(same(paint(x).get(), blank.get())) << "nothing selected at first";
    struct Step {
        const char *msg;
        t_atom arg;
        t_jsurface *want;
    };
    const Step steps[] = {
        {"int", L(3), curved.get()},       {"int", L(30), curved.get()},
        {"int", L(-1), curved.get()},      {"paintmeth", Y("rectangle"), rectangle.get()},
        {"paintmeth", Y("arc"), blank.get()}, {"int", L(3), curved.get()},
        {"int", L(1000000), curved.get()},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(std::string(st.msg) + " " + (st.arg.type == AT_SYM ? atom_getsym(&st.arg)->name
                                                                          : std::to_string(atom_getlong(&st.arg))));
        b->b_redrawlevel = 0;
        send(x, st.msg, {st.arg});
        EXPECT_NE(b->b_redrawlevel, 0) << "redrawn";
        EXPECT_TRUE(same(paint(x).get(), st.want));
    }
}

// ---- transforms

TEST_F(DrawTest, AutoscaleDrawsTheUnitSquareAcrossTheBox) {
    Surface plain = demo(3);
    t_object *x = tester();
    send(x, "int", {L(3)});
    send(x, "autoscale", {L(1)});
    Surface scaled = paint(x);
    const Diff d = compare(scaled.get(), plain.get(), 8, [](long, long) { return false; });
    EXPECT_EQ(d.count, 0) << "worst " << d.worst;
}

// A black-to-white gradient across the box shows what the box transform
// and the pattern transform do to it.
TEST_F(DrawTest, TransformMessagesMoveWhatIsPainted) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, std::vector<t_atom>>> msgs;
        // greys expected at left, right, top, bottom middles and the centre; -1: not checked
        int left, right, top, bottom, centre;
    };
    const std::vector<Case> cases = {
        {"as is", {}, 0, 255, 128, 128, 128},
        {"rotated a quarter about the centre", {{"rotate", {F(90), F(64), F(64)}}}, 128, 128, -1, -1, 128},
        // (32, 64) stays where it is, and the gradient's x there (a quarter
        // of the way) now runs across the box.
        {"rotated a quarter about (32, 64)", {{"rotate", {F(90), F(32), F(64)}}}, 64, 64, -1, -1, 64},
        {"translate, then identity", {{"translate", {F(64), F(0)}}, {"identity", {}}}, 0, 255, 128, 128, 128},
        {"scaled by half", {{"scale", {F(0.5), F(0.5)}}}, 0, 255, -1, -1, 255},
        {"translated right by half", {{"translate", {F(64), F(0)}}}, 0, 124, 0, 0, 0},
        {"a bad number changes nothing", {{"translate", {F(NAN), F(3)}}}, 0, 255, 128, 128, 128},
        // Text at such scales would take the renderer minutes, or overflow it.
        {"a bad scale changes nothing", {{"scale", {F(1e5), F(1e5)}}}, 0, 255, 128, 128, 128},
        {"a bad shift changes nothing", {{"translate", {F(1e9), F(0)}}}, 0, 255, 128, 128, 128},
        {"pattern scaled twice as wide", {{"patternscale", {F(0.5), F(1)}}}, 0, 128, -1, -1, 64},
        {"pattern translated, then pattern identity",
         {{"patterntranslate", {F(-64), F(0)}}, {"patternidentity", {}}},
         0, 255, 128, 128, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *x = tester();
        send(x, "setpattern", {Y("linear"), F(0), F(0), F(kSide), F(0)});
        send(x, "addcolorstop", {F(0), F(0), F(0), F(0)});
        send(x, "addcolorstop", {F(1), F(1), F(1), F(1)});
        PostCapture posts;
        for (const auto &m : c.msgs) send(x, m.first, m.second);
        Surface s = paint(x);
        auto near = [&](long px, long py, int want) {
            if (want < 0) return;
            const int got = grey_of(pixel(s.get(), px, py));
            EXPECT_NEAR(got, want, 12) << "at (" << px << ", " << py << ")";
        };
        near(1, 64, c.left);
        near(126, 64, c.right);
        near(64, 1, c.top);
        near(64, 126, c.bottom);
        near(64, 64, c.centre);
        if (std::string(c.name).rfind("a bad", 0) == 0) { EXPECT_EQ(posts.texts(1).size(), 1u); }
    }
    // A quarter turn about the centre turns the gradient to run down or up.
    t_object *x = tester();
    send(x, "setpattern", {Y("linear"), F(0), F(0), F(kSide), F(0)});
    send(x, "addcolorstop", {F(0), F(0), F(0), F(0)});
    send(x, "addcolorstop", {F(1), F(1), F(1), F(1)});
    send(x, "rotate", {F(90), F(64), F(64)});
    Surface s = paint(x);
    EXPECT_GT(std::abs(grey_of(pixel(s.get(), 64, 1)) - grey_of(pixel(s.get(), 64, 126))), 200);
}

// ---- patterns

TEST_F(DrawTest, PatternsFollowTheirStopsAndColours) {
    auto centre = [&](t_object *x) { return pixel(paint(x).get(), 64, 64); };
    auto corner = [&](t_object *x) { return pixel(paint(x).get(), 2, 2); };
    const Px white{255, 255, 255, 255}, red{255, 0, 0, 255};

    // A gradient needs two stops.
    t_object *x = tester();
    send(x, "setpattern", {Y("linear"), F(0), F(0), F(1), F(1)});
    send(x, "addcolorstop", {F(0), F(1), F(0), F(0)});
    EXPECT_EQ(centre(x), white) << "one stop: no pattern";
    send(x, "addcolorstop", {F(1), F(0), F(0), F(1), F(1)});
    EXPECT_EQ(corner(x), (Px{0, 0, 255, 255})) << "two stops: the gradient, past its end";
    send(x, "clearcolorstops");
    EXPECT_EQ(centre(x), white) << "clearing the stops removes a gradient";
    send(x, "addcolorstop", {F(0), F(1), F(0), F(0)});
    EXPECT_EQ(centre(x), white) << "and they start again from none";

    // Stops sent from the far end back still make the whole gradient.
    t_object *back = tester();
    send(back, "setpattern", {Y("linear"), F(0), F(0), F(kSide), F(0)});
    send(back, "addcolorstop", {F(1), F(0), F(0), F(0)});
    send(back, "addcolorstop", {F(0), F(1), F(1), F(1)});
    Surface backwards = paint(back);
    EXPECT_GT(grey_of(pixel(backwards.get(), 1, 64)), 245);
    EXPECT_LT(grey_of(pixel(backwards.get(), 126, 64)), 10);

    // A solid colour does not depend on the stops.
    send(x, "setpattern", {F(1), F(0), F(0)});
    EXPECT_EQ(centre(x), red) << "alpha 1 with three numbers";
    send(x, "clearcolorstops");
    EXPECT_EQ(centre(x), red) << "clearing the stops keeps a solid colour";
    send(x, "setpattern");
    EXPECT_EQ(centre(x), red) << "an empty setpattern changes nothing";
    send(x, "setpattern", {F(0), F(0), F(1), F(0.5)});
    const Px half = centre(x);
    EXPECT_TRUE(std::abs(half.r - 127) <= 1 && std::abs(half.g - 127) <= 1 && half.b >= 254)
        << "half-transparent blue over white: " << half;
    send(x, "setpattern", {Y("image")});
    EXPECT_EQ(centre(x), white) << "\"image\" leaves no pattern";
    send(x, "setpattern", {F(1), F(0), F(0)});
    send(x, "setpattern", {Y("plaid")});
    EXPECT_EQ(centre(x), white) << "nor does any other name";

    // Radial, around its first point out to its second: red in the
    // middle, black from 30 pixels out. A stop sent before the geometry
    // counts with those sent after it.
    send(x, "addcolorstop", {F(0), F(1), F(0), F(0)});
    send(x, "setpattern", {Y("radial"), F(64), F(64), F(0), F(94), F(64), F(30)});
    EXPECT_EQ(centre(x), white) << "one stop: no pattern";
    send(x, "addcolorstop", {F(1), F(0), F(0), F(0)});
    const Px mid = centre(x);
    EXPECT_TRUE(mid.r > 240 && mid.g == 0 && mid.b == 0) << mid;
    EXPECT_EQ(corner(x), (Px{0, 0, 0, 255}));
}

// ---- files

class DrawTestFiles : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        dir_ = testing::TempDir() + "kivo_drawtest_" + std::to_string(::getpid());
        std::filesystem::create_directories(dir_);
        char leaf[KIVO_FILENAME_MAX] = "";
        ASSERT_EQ(path_frompathname(dir_.c_str(), &files_, leaf), 0);
        path_setdefault(files_, 0);
    }
    void TearDown() override {
        path_restoredefault(files_);
        std::filesystem::remove_all(dir_);
        DrawTest::TearDown();
    }
    void write(const char *name, const std::string &text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    // "read" waits for the low-priority queue.
    void read(t_object *x, std::vector<t_atom> args) {
        send(x, "read", std::move(args));
        kivo::app::mainpump_service();
    }
    std::string dir_;
    short files_ = 0;
};

const char *kSquareSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                         R"(<rect x="0" y="0" width="10" height="10" fill="#000"/></svg>)";

// A 10 by 10 square scaled to the box's height (64) and repeated every 15
// of its units: copies at 0, 96 and 192 in a box 200 wide.
TEST_F(DrawTestFiles, ReadsAnSvgWhateverTheCaseOfItsSuffix) {
    write("picture.SVG", kSquareSvg);
    t_object *x = tester(200, 64);
    send(x, "read", {Y("picture.SVG")});
    EXPECT_TRUE(ink(paint(x, 200, 64).get(), 0, 0, 200, 64).empty()) << "not before the queue runs";
    kivo::app::mainpump_service();
    Surface s = paint(x, 200, 64);
    const struct {
        long x;
        bool black;
    } probes[] = {{32, true}, {80, false}, {128, true}, {176, false}, {196, true}};
    for (const auto &p : probes)
        EXPECT_EQ(grey_of(pixel(s.get(), p.x, 32)) < 40, p.black) << "at x " << p.x;
}

TEST_F(DrawTestFiles, ReadsAnImageScaledToTheBox) {
    Surface picture = sample_image();
    ASSERT_EQ(jgraphics_image_surface_writepng(picture.get(), "quarters.png", files_, 72), 0);
    t_object *x = tester(80, 60);
    read(x, {Y("quarters.png")});
    Surface s = paint(x, 80, 60);
    EXPECT_EQ(pixel(s.get(), 20, 15), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(s.get(), 60, 15), (Px{0, 153, 0, 255}));
    EXPECT_EQ(pixel(s.get(), 20, 45), (Px{0, 0, 255, 255}));
    EXPECT_EQ(pixel(s.get(), 60, 45), (Px{255, 204, 0, 255}));

    // A file that is missing or holds no image leaves the picture alone.
    write("broken.png", "not an image");
    for (const char *name : {"missing.png", "broken.png", "missing.svg"}) {
        SCOPED_TRACE(name);
        PostCapture posts;
        read(x, {Y(name)});
        EXPECT_EQ(pixel(paint(x, 80, 60).get(), 20, 15), (Px{255, 0, 0, 255}));
        EXPECT_EQ(posts.texts(1).size(), 1u);
    }
    // Without a name the open dialog asks; cancelled, nothing changes.
    const long suppress = g_kivo_testing_dialogsuppress;
    g_kivo_testing_dialogsuppress = 1;
    read(x, {});
    g_kivo_testing_dialogsuppress = suppress;
    EXPECT_EQ(pixel(paint(x, 80, 60).get(), 20, 15), (Px{255, 0, 0, 255}));

    // The SVG then replaces the image drawer, and a number the image again.
    write("square.svg", kSquareSvg);
    read(x, {Y("square.svg")});
    EXPECT_LT(grey_of(pixel(paint(x, 80, 60).get(), 20, 15)), 40);
    send(x, "int", {L(23)});
    EXPECT_EQ(pixel(paint(x, 80, 60).get(), 20, 15), (Px{26, 26, 255, 255}));
}

// A box freed with everything it can own: the sanitizer finds what leaks.
TEST_F(DrawTestFiles, FreesWhatItOwns) {
    write("square.svg", kSquareSvg);
    Surface picture = sample_image();
    ASSERT_EQ(jgraphics_image_surface_writepng(picture.get(), "quarters.png", files_, 72), 0);
    t_object *x = tester();
    read(x, {Y("quarters.png")});
    read(x, {Y("square.svg")});
    read(x, {Y("quarters.png")});
    send(x, "setpattern", {Y("linear"), F(0), F(0), F(1), F(1)});
    for (int i = 0; i < 5; ++i) send(x, "addcolorstop", {F(i / 4.0), F(1), F(0), F(0)});
    send(x, "read", {Y("square.svg")}); // still queued when the box goes
    for (long type : {-2L, -1L, 5L, 99L}) {
        send(x, "setmouse", {L(type)});
        object_method(x, S("mouseenter"), view(), t_pt{1, 1}, 0L);
    }
    paint(x);
    object_free(x);
    kivo::app::mainpump_service();
}

// ---- the class

TEST_F(DrawTest, NewBoxesTakeTheClassRectangle) {
    t_jbox *b = make("{}", nullptr, "jgraphics_tester");
    ASSERT_NE(b, nullptr);
    t_rect r{};
    ASSERT_EQ(jbox_get_rect_for_view(&b->b_ob, view(), &r), 0);
    EXPECT_EQ(r.width, 128);
    EXPECT_EQ(r.height, 128);
    send(&b->b_ob, "size", {L(60), L(40)});
    ASSERT_EQ(jbox_get_rect_for_view(&b->b_ob, view(), &r), 0);
    EXPECT_EQ(r.width, 60);
    EXPECT_EQ(r.height, 40);
}

} // namespace
