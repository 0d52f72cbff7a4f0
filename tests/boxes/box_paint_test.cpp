// What the box classes paint into a view's context: the object box's
// background and margin bands (and a missing object's colours), the inlet
// and outlet boxes' triangle and number, the placeholder box's hatching and
// class name, and the fitting of one line of text into a rectangle.
// Painted into an image surface; no display is needed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "box_support.h"
#include "boxes/box_paint_internal.h"
#include "boxes/jbogus.h"
#include "boxgeom_support.h"
#include "kivo/jaccess.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"

extern "C" void jmenu_colors_fromdictionary(t_dictionary *interface);

namespace kb = kivo::test::boxes;
namespace kg = kivo::test::boxgeom;
using kivo::test::S;

namespace {

constexpr double kTol = 2.0 / 255.0;

::testing::AssertionResult same_colour(const t_jrgba &got, const t_jrgba &want) {
    if (std::fabs(got.red - want.red) <= kTol && std::fabs(got.green - want.green) <= kTol &&
        std::fabs(got.blue - want.blue) <= kTol && std::fabs(got.alpha - want.alpha) <= kTol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.red << " " << got.green << " " << got.blue << " "
                                         << got.alpha << ", want " << want.red << " " << want.green << " "
                                         << want.blue << " " << want.alpha;
}

double distance(const t_jrgba &a, const t_jrgba &b) {
    return std::fabs(a.red - b.red) + std::fabs(a.green - b.green) + std::fabs(a.blue - b.blue);
}

// An image surface cleared to white with a context over it, which stands
// in for the view's current context while a box paints.
struct Canvas {
    long w, h;
    t_jsurface *surface;
    t_jgraphics *g;
    Canvas(long width, long height)
        : w(width), h(height), surface(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, width, height)),
          g(jgraphics_create(surface)) {
        clear({1, 1, 1, 1});
    }
    ~Canvas() {
        jgraphics_destroy(g);
        jgraphics_surface_destroy(surface);
    }
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    void clear(const t_jrgba &c) {
        jgraphics_set_source_jrgba(g, &c);
        jgraphics_paint(g);
    }
    t_jrgba at(long x, long y) const {
        t_jrgba c = {};
        jgraphics_image_surface_get_pixel(surface, x, y, &c);
        return c;
    }
    // Calls the box's "paint" as the box component does: the context is
    // the view's current one, clipped to the box and one pixel more.
    void paint(t_object *box, t_object *view) {
        jgraphics_save(g);
        if (t_jbox *b = jbox_cast(box)) {
            t_rect r = {};
            if (box_paint_rect(b, view, &r) == 0) jgraphics_clip(g, 0, 0, r.width + 1, r.height + 1);
        }
        patcherview_set_jgraphics(view, g);
        object_method(box, S("paint"), view);
        patcherview_set_jgraphics(view, nullptr);
        jgraphics_restore(g);
    }
    // Pixels in [x0, x1) x [y0, y1) farther than 0.1 from `from`.
    long count_unlike(const t_jrgba &from, long x0 = 0, long y0 = 0, long x1 = -1, long y1 = -1) const {
        if (x1 < 0) x1 = w;
        if (y1 < 0) y1 = h;
        long n = 0;
        for (long y = y0; y < y1; ++y)
            for (long x = x0; x < x1; ++x) n += distance(at(x, y), from) > 0.1;
        return n;
    }
};

t_dictionary *interface_colours(const char *json) {
    t_dictionary *d = kb::json(json);
    EXPECT_NE(d, nullptr);
    return d;
}

// Sets the named colour "object_bogus_color" from the entry's JSON text.
void set_bogus_colour(const char *entry) {
    std::string text = std::string(R"({"colors":[{"id":"object_bogus_color",)") + entry + "}]}";
    t_dictionary *d = interface_colours(text.c_str());
    jmenu_colors_fromdictionary(d);
    object_free(d);
}

class BoxPaint : public kb::BoxTest {
protected:
    void SetUp() override {
        kb::BoxTest::SetUp();
        view_obj = static_cast<kg::GView *>(object_alloc(kg::gview_class()));
        ASSERT_NE(view_obj, nullptr);
    }
    void TearDown() override {
        object_free(view_obj);
        kb::BoxTest::TearDown();
    }
    t_object *view() { return &view_obj->ob; }
    t_jbox *objbox(const std::string &json) { return make(json.c_str(), nullptr, "newobj"); }
    kg::GView *view_obj = nullptr;
};

// ---- the object box

TEST_F(BoxPaint, ObjectBoxFillsWithItsBackgroundAndBandsTheMarginsWithItsColour) {
    const t_jrgba bg = {0.2, 0.4, 0.6, 1}, border = {0.9, 0.1, 0.1, 1};
    struct Case {
        const char *name;
        bool tall;        // the patcher's "tallnewobj"
        bool presenting;  // the box in the presentation, the view presenting
        long band;        // rows of border colour at top and bottom
        long width, height;
    };
    const Case cases[] = {
        {"margins of 4", false, false, 4, 100, 30},
        {"margins of 6 give bands of 5", true, false, 5, 100, 30},
        {"the presentation size in a presenting view", false, true, 4, 60, 20},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        object_attr_setlong(patcher_, S("tallnewobj"), k.tall);
        t_jbox *b = objbox(R"({"text":"","patching_rect":[10,10,100,30],"bgcolor":[0.2,0.4,0.6,1],)"
                           R"("color":[0.9,0.1,0.1,1],"presentation":1,"presentation_rect":[5,5,60,20]})");
        ASSERT_NE(b, nullptr);
        ASSERT_FALSE(b->b_bogus);
        object_method(&b->b_ob, S("updatetextmargins"), patcher_);
        view_obj->presentation = k.presenting;
        Canvas c(120, 40);
        c.paint(&b->b_ob, view());
        // Beside the text, in the middle of the box: the background.
        EXPECT_TRUE(same_colour(c.at(k.width / 2, k.height / 2), bg));
        EXPECT_TRUE(same_colour(c.at(2, k.height / 2), bg));
        for (long x : {1L, k.width / 2, k.width - 2}) {
            EXPECT_TRUE(same_colour(c.at(x, 0), border)) << x;
            EXPECT_TRUE(same_colour(c.at(x, k.band - 1), border)) << x;
            EXPECT_TRUE(same_colour(c.at(x, k.band), bg)) << x;
            EXPECT_TRUE(same_colour(c.at(x, k.height - k.band - 1), bg)) << x;
            EXPECT_TRUE(same_colour(c.at(x, k.height - k.band), border)) << x;
            EXPECT_TRUE(same_colour(c.at(x, k.height - 1), border)) << x;
        }
        object_free(&b->b_ob);
    }
    view_obj->presentation = 0;
}

TEST_F(BoxPaint, AMissingObjectPaintsInTheMissingObjectColours) {
    kivo::test::PostCapture quiet;
    const std::string json = R"({"text":"kvt_bp_nosuchobject 1","patching_rect":[0,0,100,30],)"
                             R"("bgcolor":[0.2,0.4,0.6,1],"color":[0.9,0.1,0.1,1]})";
    t_jbox *b = objbox(json);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->b_bogus);
    struct Case {
        const char *entry;
        t_jrgba fill, band;
    };
    const Case cases[] = {
        // Integer components are out of 255.
        {R"("oncolor":[0,0,255],"offcolor":[0,255,0],"flags":0)", {0, 0, 1, 1}, {0, 1, 0, 1}},
        {R"("oncolor":[255,128,0],"flags":1)", {1, 128 / 255.0, 0, 1}, {1, 128 / 255.0, 0, 1}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.entry);
        set_bogus_colour(k.entry);
        Canvas c(100, 30);
        c.paint(&b->b_ob, view());
        EXPECT_TRUE(same_colour(c.at(50, 15), k.fill));
        EXPECT_TRUE(same_colour(c.at(50, 1), k.band));
        EXPECT_TRUE(same_colour(c.at(50, 28), k.band));
    }
    object_free(&b->b_ob);
}

// Painting happens only into a view's current context, and a box of no
// usable size paints nothing.
TEST_F(BoxPaint, NoContextOrNoSizePaintsNothing) {
    t_jbox *b = objbox(R"({"text":"","patching_rect":[0,0,100,30],"bgcolor":[0.2,0.4,0.6,1]})");
    ASSERT_NE(b, nullptr);
    Canvas c(100, 30);
    object_method(&b->b_ob, S("paint"), view());
    object_method(&b->b_ob, S("paint"), nullptr);
    EXPECT_EQ(c.count_unlike({1, 1, 1, 1}), 0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const t_rect bad[] = {{0, 0, 0, 30}, {0, 0, 100, -5}, {0, 0, nan, 30}, {0, 0, 100, inf}};
    const t_rect kept = b->b_patching_rect;
    for (const t_rect &r : bad) {
        b->b_patching_rect = r;
        c.paint(&b->b_ob, view());
        EXPECT_EQ(c.count_unlike({1, 1, 1, 1}), 0) << r.width << " x " << r.height;
    }
    b->b_patching_rect = kept;
    c.paint(&b->b_ob, view());
    EXPECT_TRUE(same_colour(c.at(50, 15), {0.2, 0.4, 0.6, 1})) << "painted again once the size is back";
    object_free(&b->b_ob);
}

// ---- inlet and outlet boxes

std::string io_box(const char *cls, const char *id, double x, double size) {
    return std::string(R"({"box":{"kivoclass":")") + cls + R"(","id":")" + id + R"(","patching_rect":[)" +
           std::to_string(x) + ",10," + std::to_string(size) + "," + std::to_string(size) +
           R"(],"tricolor":[0.1,0.8,0.2,1]}})";
}

struct Ink {
    long count = 0;
    double cx = 0, cy = 0; // centre of the ink
    long top = 1 << 30;
    std::vector<bool> mask;
};

// The pixels unlike both the background and the triangle colour in the
// rows of the box the triangle leaves free: above it in an inlet box,
// below it in an outlet box.
Ink label_ink(const Canvas &c, long size, bool outlet, const t_jrgba &bg, const t_jrgba &tri) {
    Ink ink;
    ink.mask.assign(static_cast<size_t>(size * size), false);
    const long y0 = outlet ? static_cast<long>(0.4 * size) + 2 : 0;
    const long y1 = outlet ? size : static_cast<long>(0.6 * size) - 1;
    for (long y = y0; y < y1; ++y)
        for (long x = 0; x < size; ++x) {
            const t_jrgba p = c.at(x, y);
            if (distance(p, bg) <= 0.1 || distance(p, tri) <= 0.1) continue;
            ++ink.count;
            ink.cx += x;
            ink.cy += y;
            ink.top = std::min(ink.top, y);
            ink.mask[static_cast<size_t>(y * size + x)] = true;
        }
    if (ink.count) {
        ink.cx /= static_cast<double>(ink.count);
        ink.cy /= static_cast<double>(ink.count);
    }
    return ink;
}

class IoPaint : public BoxPaint {
protected:
    void SetUp() override {
        BoxPaint::SetUp();
        if (!class_findbyname(S("box"), S("inlet")) || !class_findbyname(S("box"), S("outlet")))
            GTEST_SKIP() << "no inlet and outlet box classes";
    }
    // A subpatcher box in the test patcher whose patcher holds the boxes.
    t_jbox *subpatcher(const std::vector<std::string> &boxes) {
        std::string json = R"({"text":"p sub","patching_rect":[10,10,80,22],"patcher":{"boxes":[)";
        for (size_t i = 0; i < boxes.size(); ++i) json += (i ? "," : "") + boxes[i];
        json += "]}}";
        return objbox(json);
    }
    // Paints the box over a dark patcher background and answers the ink
    // of its label.
    Ink painted(t_object *box, long size, bool outlet) {
        t_jbox *b = jbox_cast(box);
        t_object *p = b->b_patcher;
        t_jrgba dark = {0.1, 0.1, 0.3, 1};
        jpatcher_set_bgcolor(p, &dark);
        Canvas c(size + 4, size + 4);
        c.paint(box, view());
        const t_jrgba tri = {0.1, 0.8, 0.2, 1};
        // The patcher's background in a corner; the triangle where it points.
        EXPECT_TRUE(same_colour(c.at(1, 1), dark));
        const double base = outlet ? 0.1 : 0.6;
        EXPECT_TRUE(same_colour(c.at(size / 2, static_cast<long>((base + 0.1) * size)), tri));
        // Below the tip the background shows again.
        EXPECT_TRUE(same_colour(c.at(size / 2, static_cast<long>((base + 0.3) * size) + 1), dark));
        return label_ink(c, size, outlet, dark, tri);
    }
};

TEST_F(IoPaint, TriangleAndNumberOfEachBox) {
    t_jbox *sub = subpatcher({io_box("inlet", "in1", 10, 40), io_box("inlet", "in2", 60, 40),
                              io_box("outlet", "out1", 10, 40), io_box("inlet", "narrow", 110, 13)});
    ASSERT_NE(sub, nullptr);
    t_object *inner = sub->b_firstin;
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(object_classname(inner), S("jpatcher"));
    auto box = [&](const char *id) { return jpatcher_getboxfromid(inner, S(id)); };
    ASSERT_NE(box("in2"), nullptr);

    const Ink one = painted(box("in1"), 40, false);
    const Ink two = painted(box("in2"), 40, false);
    const Ink out = painted(box("out1"), 40, true);
    for (const Ink *k : {&one, &two, &out}) {
        EXPECT_GT(k->count, 5);
        EXPECT_NEAR(k->cx, 20, 3) << "centred across the box";
    }
    EXPECT_NE(one.mask, two.mask) << "inlets 1 and 2 are numbered apart";
    // Centred in its band: 0.05 to 0.55 of the width down an inlet box,
    // 0.45 to 0.95 down an outlet box.
    EXPECT_NEAR(one.cy, 12, 3);
    EXPECT_NEAR(two.cy, 12, 3);
    EXPECT_NEAR(out.cy, 28, 3);
    EXPECT_EQ(object_method(box("in2"), S("getindex")), reinterpret_cast<void *>(2));

    // A box 13 units wide shows only its triangle.
    EXPECT_EQ(painted(box("narrow"), 13, false).count, 0);
    object_free(&sub->b_ob);
}

TEST_F(IoPaint, WithoutAHolderTheBoxesShowIAndO) {
    t_jbox *in = make(R"({"patching_rect":[10,10,40,40],"tricolor":[0.1,0.8,0.2,1]})", nullptr, "inlet");
    t_jbox *out = make(R"({"patching_rect":[60,10,40,40],"tricolor":[0.1,0.8,0.2,1]})", nullptr, "outlet");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    const Ink i = painted(&in->b_ob, 40, false);
    const Ink o = painted(&out->b_ob, 40, true);
    EXPECT_GT(i.count, 5);
    EXPECT_GT(o.count, 5);
    // The letters differ in shape, also when moved to the same place.
    auto shape = [](const Ink &k) {
        std::vector<std::pair<long, long>> pts;
        long minx = 1 << 30;
        for (size_t n = 0; n < k.mask.size(); ++n)
            if (k.mask[n]) minx = std::min(minx, static_cast<long>(n % 40));
        for (size_t n = 0; n < k.mask.size(); ++n)
            if (k.mask[n]) pts.emplace_back(static_cast<long>(n % 40) - minx, static_cast<long>(n / 40) - k.top);
        return pts;
    };
    EXPECT_NE(shape(i), shape(o));
    object_free(&in->b_ob);
    object_free(&out->b_ob);
}

// ---- the placeholder box

TEST_F(BoxPaint, PlaceholderHatchesAndNamesTheMissingClassWhenThereIsRoom) {
    set_bogus_colour(R"("oncolor":[0,0,255],"flags":1)");
    const t_jrgba text_grey = {0.4, 0.4, 0.4, 1};
    const t_jrgba hatch = {0.4, 0.4, 1, 1}; // blue at 0.6 over white
    struct Case {
        const char *json;
        long w, h;
        bool named;
    };
    const Case cases[] = {
        {R"({"realclass":"kvt_nosuchext","patching_rect":[0,0,200,40]})", 200, 40, true},
        {R"({"patching_rect":[0,0,200,40]})", 200, 40, true},
        {R"({"realclass":"kvt_nosuchext","patching_rect":[0,0,30,8]})", 30, 8, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.json);
        t_jbox *b = make(k.json, nullptr, "juibogus");
        ASSERT_NE(b, nullptr);
        Canvas c(k.w + 10, k.h + 10);
        c.paint(&b->b_ob, view());
        long hatched = 0, texty = 0;
        for (long y = 1; y < k.h - 1; ++y)
            for (long x = 1; x < k.w - 1; ++x) {
                const t_jrgba p = c.at(x, y);
                hatched += distance(p, hatch) < 0.05;
                texty += distance(p, text_grey) < 0.08;
            }
        EXPECT_GT(hatched, k.w * k.h / 20);
        if (k.named) EXPECT_GT(texty, 10);
        else EXPECT_EQ(texty, 0);
        object_free(&b->b_ob);
    }
}

// ---- fitting a line of text

// The size the fitting must choose: each size from the largest down,
// measured in the same font, the first whose measure is strictly smaller
// than the room.
double naive_fit(const char *text, const t_rect &r, double inset, double smallest, double largest) {
    const double w = r.width - r.width * inset, h = r.height - r.height * inset;
    t_jfont *font = jfont_create(systemfontsym()->name, JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD, 12);
    double found = 0;
    for (double s = largest; s >= smallest && s > 0; s -= 1) {
        jfont_set_font_size(font, s);
        double tw = 0, th = 0;
        jfont_text_measure(font, text, &tw, &th);
        if (tw < w && th < h) {
            found = s;
            break;
        }
    }
    jfont_destroy(font);
    return found;
}

TEST(TextBox, ChoosesTheLargestSizeThatFits) {
    struct Case {
        const char *text;
        t_rect rect;
        double inset, smallest, largest;
    };
    const Case cases[] = {
        {"(nosuchext)", {0, 0, 600, 80}, 0.1, 10, 24},
        {"(nosuchext)", {0, 0, 120, 40}, 0.1, 10, 24},
        {"(nosuchext)", {0, 0, 30, 8}, 0.1, 10, 24},
        {"(a much longer class name)", {0, 0, 150, 60}, 0.1, 10, 24},
        {"wide range", {0, 0, 300, 300}, 0, 1, 400},
        {"fractional sizes", {5, 7, 140, 30}, 0.05, 3.5, 24.5},
        {"down to zero", {0, 0, 12, 6}, 0, -3, 24},
        {"", {0, 0, 100, 30}, 0.1, 10, 24},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        const double want = naive_fit(k.text, k.rect, k.inset, k.smallest, k.largest);
        t_jtextlayout *lay = nullptr;
        EXPECT_EQ(jgraphics_textbox(nullptr, k.text, &k.rect, nullptr, 9, nullptr, k.inset, k.smallest, k.largest,
                                    0, 1, &lay),
                  want);
        EXPECT_EQ(lay != nullptr, want > 0);
        if (lay) jtextlayout_destroy(lay);
    }
}

TEST(TextBox, DrawsInTheInsetRoomInItsColour) {
    Canvas c(200, 60);
    const t_rect r = {20, 10, 160, 40};
    const t_jrgba ink = {0.8, 0.1, 0.1, 1};
    const double size = jgraphics_textbox(c.g, "(kvt_missing)", &r, &ink, 9, systemfontsym(), 0.1, 10, 24, 0, 1,
                                          nullptr);
    ASSERT_GT(size, 0);
    const t_jrgba white = {1, 1, 1, 1};
    EXPECT_GT(c.count_unlike(white), 20);
    // Left and top justified from the inset corner (36, 14).
    EXPECT_EQ(c.count_unlike(white, 0, 0, 36, 60), 0);
    EXPECT_EQ(c.count_unlike(white, 0, 0, 200, 14), 0);
    EXPECT_EQ(c.count_unlike(white, 0, 50, 200, 60), 0);
    t_jrgba darkest = white;
    for (long y = 0; y < 60; ++y)
        for (long x = 0; x < 200; ++x)
            if (distance(c.at(x, y), white) > distance(darkest, white)) darkest = c.at(x, y);
    EXPECT_LT(distance(darkest, ink), 0.1);

    // Too small a rectangle, or unusable arguments: nothing drawn, size 0.
    Canvas d(60, 20);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const t_rect tiny = {0, 0, 30, 8}, fine = {0, 0, 60, 20}, broken = {0, 0, nan, 20};
    struct Bad {
        const char *why;
        const char *text;
        const t_rect *rect;
        double inset, smallest, largest;
    };
    const Bad bad[] = {
        {"no size fits", "(kvt_missing)", &tiny, 0.1, 10, 24},
        {"no text", nullptr, &fine, 0.1, 10, 24},
        {"no rectangle", "x", nullptr, 0.1, 10, 24},
        {"a rectangle of no number", "x", &broken, 0.1, 10, 24},
        {"an inset of all", "x", &fine, 1, 10, 24},
        {"largest below smallest", "x", &fine, 0.1, 24, 10},
        {"no sizes above 0", "x", &fine, 0.1, -10, 0},
        {"an infinite largest", "x", &fine, 0.1, 1, std::numeric_limits<double>::infinity()},
    };
    for (const Bad &k : bad) {
        t_jtextlayout *lay = nullptr;
        EXPECT_EQ(jgraphics_textbox(d.g, k.text, k.rect, &ink, 9, nullptr, k.inset, k.smallest, k.largest, 0, 0,
                                    &lay),
                  0)
            << k.why;
        EXPECT_EQ(lay, nullptr) << k.why;
        EXPECT_EQ(d.count_unlike(white), 0) << k.why;
    }
}

} // namespace
