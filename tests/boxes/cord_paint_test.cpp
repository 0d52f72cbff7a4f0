// The drawing of patch cords: the shape of the cached path (curves, their
// height and stretch, straight cords, rounded corners), bounds, what
// painting leaves in an image, paint methods chosen by type, probe dashes
// and probe messages, and points no path can hold. No display is needed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "box_support.h"
#include "boxes/jpatchline.h"
#include "kivo/jaccess.h"

namespace {

using namespace kivo::test::boxes;
using kivo::test::as_method;
using kivo::test::S;

// Shared log of the probe calls that reach the test class, in call order. SetUp clears it, and
// ProbesOnSignalCords expects exactly "start" then "end" by the time its signal cord is freed.
std::vector<std::string> &probed() {
    static std::vector<std::string> log;
    return log;
}

// The box is the object's only member, so the object made for the class is the box itself, and
// pbox_new points b_firstin back at it.
struct PaintBox {
    t_jbox b;
};

void pbox_startprobe(PaintBox *) { probed().push_back("start"); }
void pbox_endprobe(PaintBox *) { probed().push_back("end"); }
// Reports one float, 0.25, with no error. It writes through *av, so the caller must pass a pointer
// to room for at least one atom, as the probe test does with its one-atom buffer.
void pbox_probevalue(PaintBox *, long, long, long *err, long *ac, t_atom **av) {
    *err = 0;
    *ac = 1;
    atom_setfloat(*av, 0.25);
}
// The body is empty, so only its registration under "signal" can matter.
void pbox_signal(PaintBox *) {}
void pbox_free(PaintBox *x) { jbox_free(&x->b); }
// Declared ahead because pbox_class needs it for class_new while pbox_new itself calls pbox_class.
void *pbox_new(t_symbol *, long argc, t_atom *argv);

// The class is built once per process by the static's initialiser, and later calls return the same
// pointer. SetUp calls this so that "kvt_paintbox" is registered in the box name space before the
// fixture's make creates boxes by that name.
t_class *pbox_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_paintbox", as_method(pbox_new), as_method(pbox_free), sizeof(PaintBox), nullptr,
                               AT_GIMME, 0);
        // With this flag the constructor gets its settings as a dictionary, which pbox_new reads
        // through object_dictionaryarg.
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, JBOX_FLAG_DRAWFIRSTIN);
        class_addmethod(k, as_method(pbox_signal), "signal", AT_CANT, 0);
        // The cord's probe messages reach these AT_CANT methods on the object that feeds it; each
        // one either logs or fills in the value, so the test can see that it was reached.
        class_addmethod(k, as_method(pbox_startprobe), "signal_startprobe", AT_CANT, 0);
        class_addmethod(k, as_method(pbox_endprobe), "signal_endprobe", AT_CANT, 0);
        class_addmethod(k, as_method(pbox_probevalue), "signal_probevalue", AT_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// Steps run in order: allocate, let jbox_new set up the box (on failure the object is freed and
// null returned), make the box its own first object, add one inlet and one outlet, apply the
// dictionary's attributes, and only then call jbox_ready.
void *pbox_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    auto *x = static_cast<PaintBox *>(object_alloc(pbox_class()));
    if (!x) return nullptr;
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    inlet_append(x, x, nullptr, nullptr);
    // When the dictionary has no "outtype", type stays null and the outlet is untyped; "signal"
    // makes the cords leaving it signal cords.
    t_symbol *type = nullptr;
    dictionary_getsym(d, gensym("outtype"), &type);
    outlet_append(x, nullptr, type);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// Copies the path's elements into a vector and frees the block the library returned. A count of
// zero or less gives an empty vector.
std::vector<t_jgraphics_path_elem> elems(t_jpath *p) {
    t_jgraphics_path_elem *e = nullptr;
    long n = jgraphics_path_getpathelems(p, &e);
    std::vector<t_jgraphics_path_elem> v(e, e + (n > 0 ? n : 0));
    if (e) sysmem_freeptr(e);
    return v;
}

// Each comparison adds 0 or 1, so the sum is the number of elements of that type.
long count_type(const std::vector<t_jgraphics_path_elem> &v, int type) {
    long n = 0;
    for (auto &e : v) n += e.type == type;
    return n;
}

// Every test starts and ends with curves on, because jpatchline_setcurved sets one shared value
// that CurveHeightFollowsTheCordsShape and MidpointCornersAreRounded turn off.
class CordPaint : public BoxTest {
protected:
    void SetUp() override {
        BoxTest::SetUp();
        pbox_class();
        probed().clear();
        jpatchline_setcurved(1);
    }
    void TearDown() override {
        jpatchline_setcurved(1);
        BoxTest::TearDown();
    }
    // Makes a 60 by 22 box at (x, y) from JSON; std::to_string writes six decimals, so x = 100
    // appears as "100.000000".
    t_jbox *box(double x, double y, const char *outtype = nullptr) {
        std::string j = "{\"patching_rect\":[" + std::to_string(x) + "," + std::to_string(y) + ",60,22]";
        if (outtype) j += std::string(",\"outtype\":\"") + outtype + "\"";
        j += "}";
        return make(j.c_str(), nullptr, "kvt_paintbox");
    }
    // Three atoms (patcher, source object, outlet 0) make a pending cord with a loose end; a
    // destination and inlet 0 make a complete one. The result is null when the cord cannot be
    // made.
    t_jpatchline *connect(t_jbox *a, t_jbox *b) {
        t_atom av[5];
        atom_setobj(av, patcher_);
        atom_setobj(av + 1, &a->b_ob);
        atom_setlong(av + 2, 0);
        int n = 3;
        if (b) {
            atom_setobj(av + 3, &b->b_ob);
            atom_setlong(av + 4, 0);
            n = 5;
        }
        return jpatchline_cast(static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatchline"), n, av)));
    }
    // Moves a box by setting its whole patching_rect and keeps the 60 by 22 size that box() gave
    // it.
    static void move(t_jbox *b, double x, double y) {
        t_atom r[4];
        atom_setfloat(r, x);
        atom_setfloat(r + 1, y);
        atom_setfloat(r + 2, 60);
        atom_setfloat(r + 3, 22);
        object_attr_setvalueof(&b->b_ob, S("patching_rect"), 4, r);
    }
    static t_pt start(t_jpatchline *c) {
        t_pt p{};
        jpatchline_getstartpoint(c, &p);
        return p;
    }
    static t_pt end(t_jpatchline *c) {
        t_pt p{};
        jpatchline_getendpoint(c, &p);
        return p;
    }
    // Places b so that the cord's end lies (dx, dy) from its start.
    static void place(t_jpatchline *c, t_jbox *a, t_jbox *b, double dx, double dy) {
        t_pt s = start(c), e = end(c);
        t_rect ra = a->b_patching_rect, rb = b->b_patching_rect;
        move(b, rb.x + (s.x + dx - e.x), rb.y + (s.y + dy - e.y));
        (void)ra;
    }
};

// A cord without midpoints is one cubic whose controls sit 100 x H below
// the start and above the end; H is halved for level cords, scaled down for
// short ones and stretched for ends far above the start.
TEST_F(CordPaint, CurveHeightFollowsTheCordsShape) {
    // offset is the vertical distance between each control and its end point, and k is how far
    // right of the start the first control sits.
    struct Case {
        const char *name;
        double dx, dy;
        double offset; // 100 x H
        double k;      // horizontal pull of the controls
    };
    // The "slanted down" offset works out as 30 × (1 + 0.8 × 100 / 140) ≈ 47.14, which the checks
    // truncate to 47.
    const Case cases[] = {
        {"level, 200 wide", 200, 0, 15, 0},
        {"level, 50 wide", 50, 0, 7, 0},
        {"300 above", 100, -300, 54, 30},
        {"slanted down", 120, 150, 30 * (1 + 0.8 * 100 / 140.0), 0},
    };
    // Both boxes start at the same height, so the first case needs b moved only sideways.
    t_jbox *a = box(100, 400), *b = box(300, 400);
    t_jpatchline *c = connect(a, b);
    ASSERT_NE(c, nullptr);
    // Every case moves b from wherever the last case left it, so place measures the current ends
    // again each time.
    for (const Case &k : cases) {
        place(c, a, b, k.dx, k.dy);
        t_pt s = start(c), e = end(c);
        ASSERT_NEAR(e.x - s.x, k.dx, 1e-9) << k.name;
        ASSERT_NEAR(e.y - s.y, k.dy, 1e-9) << k.name;
        auto v = elems(jpatchline_getpath(c));
        // Exactly a move-to and one cubic: a cord without midpoints is a single curve.
        ASSERT_EQ(v.size(), 2u) << k.name;
        ASSERT_EQ(v[1].type, JGRAPHICS_PATH_CUBICTO) << k.name;
        // Path points sit on pixel centres, truncated and then plus 0.5, so the expectations are
        // built the same way; a start y of 422.0 gives 422.5. The tolerance of 1.01 allows one
        // unit of rounding in each control.
        EXPECT_NEAR(v[1].y1 - (std::trunc(s.y) + 0.5), std::trunc(k.offset), 1.01) << k.name;
        EXPECT_NEAR((std::trunc(e.y) + 0.5) - v[1].y2, std::trunc(k.offset), 1.01) << k.name;
        // The first control pulls right only for the "300 above" case (k = 30); for the others it
        // is straight below the start.
        EXPECT_NEAR(v[1].x1 - (std::trunc(s.x) + 0.5), k.k, 1.01) << k.name;
        EXPECT_FLOAT_EQ(v[1].x3, std::trunc(e.x) + 0.5f) << k.name;
        EXPECT_FLOAT_EQ(v[1].y3, std::trunc(e.y) + 0.5f) << k.name;
    }
    // Straight down: a line, not a curve.
    place(c, a, b, 0, 200);
    auto v = elems(jpatchline_getpath(c));
    EXPECT_EQ(count_type(v, JGRAPHICS_PATH_CUBICTO), 0);
    EXPECT_EQ(count_type(v, JGRAPHICS_PATH_LINETO), 1);
    // Curves off: every cord is straight.
    place(c, a, b, 200, 0);
    jpatchline_setcurved(0);
    // With a null view there is no graphics context, so this call draws nothing.
    object_method(&c->ob, S("paint"), nullptr, nullptr, nullptr); // no context: nothing drawn
    // The cached path was built while curves were on; without dropping it, getpath would return
    // the old curve and ignore the new setting.
    jpatchline_droppath(c);
    EXPECT_EQ(count_type(elems(jpatchline_getpath(c)), JGRAPHICS_PATH_CUBICTO), 0);
}

// Midpoints make straight segments whose corners are rounded by 15 units
// with curves on and 3 with curves off.
TEST_F(CordPaint, MidpointCornersAreRounded) {
    // The boxes are offset diagonally, so a single midpoint at (start x, end y) turns the cord
    // into an L, straight down and then across, with exactly one corner.
    t_jbox *a = box(100, 100), *b = box(300, 300);
    t_jpatchline *c = connect(a, b);
    ASSERT_NE(c, nullptr);
    t_pt s = start(c), e = end(c);
    t_atom m[2];
    atom_setfloat(m, s.x);
    atom_setfloat(m + 1, e.y);
    object_attr_setvalueof(&c->ob, S("midpoints"), 2, m);
    // The radius depends on the shared curve setting, so the path is dropped and rebuilt for each
    // setting.
    for (long curved : {1L, 0L}) {
        jpatchline_setcurved(curved);
        jpatchline_droppath(c);
        auto v = elems(jpatchline_getpath(c));
        EXPECT_EQ(count_type(v, JGRAPHICS_PATH_CUBICTO), 0);
        ASSERT_EQ(count_type(v, JGRAPHICS_PATH_QUADRATICTO), 1) << "one corner";
        // The straight part stops the radius short of the corner.
        const double radius = curved ? 15 : 3;
        // The corner in pixel-centre terms. The down segment must end directly above it, one
        // radius short: with cy = 322.5 and curves on, it ends at y 307.5.
        const float cx = std::trunc(s.x) + 0.5f, cy = std::trunc(e.y) + 0.5f;
        bool found = false;
        for (auto &el : v)
            if (el.type == JGRAPHICS_PATH_LINETO && std::fabs(el.x1 - cx) < 0.01 &&
                std::fabs((cy - el.y1) - radius) < 0.01)
                found = true;
        EXPECT_TRUE(found) << "radius " << radius;
    }
}

// Bounds are the path grown by 2, by 3 for a pending cord; the path is
// kept between paints and rebuilt after the geometry changed.
TEST_F(CordPaint, BoundsAndCache) {
    // The cord is vertical, so its path has no width. Bounds grown by 2 on each side give a width
    // of 4 and a height of the path's length plus 4.
    t_jbox *a = box(100, 100), *b = box(100, 300);
    t_jpatchline *c = connect(a, b);
    ASSERT_NE(c, nullptr);
    t_rect r{};
    object_method(&c->ob, S("getbounds"), &r);
    t_pt s = start(c), e = end(c);
    EXPECT_NEAR(r.x, std::trunc(s.x) + 0.5 - 2, 1e-4);
    EXPECT_NEAR(r.width, 4, 1e-4);
    EXPECT_NEAR(r.y, std::trunc(s.y) + 0.5 - 2, 1e-4);
    EXPECT_NEAR(r.height, std::trunc(e.y) - std::trunc(s.y) + 4, 1e-4);

    t_jsurface *surf = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 400, 400);
    t_jgraphics *g = jgraphics_create(surf);
    watch();
    // Paint draws through the view's graphics, so g is attached first and detached before it is
    // destroyed.
    patcherview_set_jgraphics(view_, g);
    void *before = jpatchline_getpath(c);
    object_method(&c->ob, S("paint"), view_, nullptr, nullptr);
    EXPECT_EQ(jpatchline_getpath(c), before) << "painting reuses the path";
    // Moving b 100 units right moves the end, so the next paint rebuilds the path and the bounds
    // grow wider than 50.
    move(b, 200, 300);
    object_method(&c->ob, S("paint"), view_, nullptr, nullptr);
    object_method(&c->ob, S("getbounds"), &r);
    EXPECT_GT(r.width, 50) << "rebuilt for the new end";
    patcherview_set_jgraphics(view_, nullptr);

    // A pending cord whose loose end is a midpoint 40 right of and 80 below the start. Its start
    // is the leftmost point, so the bounds begin 3 units left of it.
    t_jpatchline *p = connect(a, nullptr);
    ASSERT_NE(p, nullptr);
    jpatchline_insertsegment(p, -1, s.x + 40, s.y + 80);
    jpatchline_droppath(p);
    object_method(&p->ob, S("getbounds"), &r);
    EXPECT_NEAR(r.x, std::trunc(s.x) + 0.5 - 3, 1e-4);
    // This cord is freed here; c stays in the patcher for the fixture to clean up.
    object_free(&p->ob);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(surf);
}

// What a paint leaves: the cord's colour along it, the selection's blue
// over it, and a grey dot at a loose end.
TEST_F(CordPaint, PaintingDrawsTheCordTheSelectionAndTheLooseEnd) {
    t_jbox *a = box(20, 20), *b = box(20, 150);
    t_jpatchline *c = connect(a, b);
    ASSERT_NE(c, nullptr);
    watch();
    t_jsurface *surf = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 200, 200);
    t_jgraphics *g = jgraphics_create(surf);
    // Each paint first fills the surface with opaque white, so a pixel shows only what that paint
    // drew. The selection flag goes in as the second pointer argument.
    auto paint = [&](t_jpatchline *x, long selected) {
        jgraphics_set_source_rgba(g, 1, 1, 1, 1);
        jgraphics_paint(g);
        patcherview_set_jgraphics(view_, g);
        object_method(&x->ob, S("paint"), view_, reinterpret_cast<void *>(selected), nullptr);
        patcherview_set_jgraphics(view_, nullptr);
    };
    // Pixel coordinates are truncated to whole numbers before they are read.
    auto pixel = [&](double x, double y) {
        t_jrgba p{};
        jgraphics_image_surface_get_pixel(surf, static_cast<long>(x), static_cast<long>(y), &p);
        return p;
    };
    t_pt s = start(c), e = end(c);
    // mx is the pixel column of the vertical cord and my is halfway down it; the pixel 20 to the
    // right must stay white.
    const double mx = std::trunc(s.x), my = (s.y + e.y) / 2;
    paint(c, 0);
    t_jrgba ink{};
    jpatchline_get_color(&c->ob, &ink);
    t_jrgba on = pixel(mx, my), off = pixel(mx + 20, my);
    EXPECT_NEAR(on.red, ink.red, 0.1) << "the cord is drawn in its colour";
    EXPECT_NEAR(on.green, ink.green, 0.1);
    EXPECT_GT(off.red, 0.99) << "nothing beside it";
    // When selected, the pixel 2 to the right of the cord must be clearly more blue than red.
    paint(c, 1);
    t_jrgba sel = pixel(mx + 2, my);
    EXPECT_GT(sel.blue, sel.red + 0.1) << "the selection shows blue beside the cord";

    t_jpatchline *p = connect(a, nullptr);
    ASSERT_NE(p, nullptr);
    // The loose end lies at (120, 120), where painting must leave a grey of about 0.7.
    jpatchline_insertsegment(p, -1, 120, 120);
    paint(p, 0);
    t_jrgba dot = pixel(120, 120);
    EXPECT_NEAR(dot.red, 0.7, 0.05);
    EXPECT_NEAR(dot.green, 0.7, 0.05);
    object_free(&p->ob);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(surf);
}

// Counts how often each paint method runs. They are never reset, so this is the only test that may
// paint with them.
int g_first = 0, g_second = 0;
void paint_first(t_object *, t_object *, long, long) { ++g_first; }
void paint_second(t_object *, t_object *, long, long) { ++g_second; }

// The type of the feeding outlet picks the paint method; registering a type
// again replaces its method for cords that choose after it.
TEST_F(CordPaint, PaintMethodsByTypeAndReplacement) {
    // Registering without a type is refused with a nonzero result.
    EXPECT_NE(jpatchline_addpaintmethod(nullptr, as_method(paint_first), 0, 0), 0);
    ASSERT_EQ(jpatchline_addpaintmethod(S("kvt_wire"), as_method(paint_first), 3, 3), 0);
    t_jbox *a = box(20, 20), *b = box(20, 150);
    t_jpatchline *c = connect(a, b);
    ASSERT_NE(c, nullptr);
    // Setting defpaintmethod makes the cord choose the method registered under that type at that
    // moment.
    object_attr_setsym(&c->ob, S("defpaintmethod"), S("kvt_wire"));
    watch();
    t_jsurface *surf = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 50, 50);
    t_jgraphics *g = jgraphics_create(surf);
    patcherview_set_jgraphics(view_, g);
    object_method(&c->ob, S("paint"), view_, nullptr, nullptr);
    EXPECT_EQ(g_first, 1);
    // Registering the same type again replaces its method, but c keeps the one it already chose
    // until defpaintmethod is set again.
    ASSERT_EQ(jpatchline_addpaintmethod(S("kvt_wire"), as_method(paint_second), 3, 3), 0);
    object_method(&c->ob, S("paint"), view_, nullptr, nullptr);
    EXPECT_EQ(g_first, 2) << "chosen before the change";
    object_attr_setsym(&c->ob, S("defpaintmethod"), S("kvt_wire"));
    object_method(&c->ob, S("paint"), view_, nullptr, nullptr);
    EXPECT_EQ(g_second, 1);
    EXPECT_EQ(g_first, 2);
    patcherview_set_jgraphics(view_, nullptr);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(surf);
}

// Probe dashes advance only on signal cords and wrap after 31; probe
// messages reach the object feeding the cord, and freeing a probed cord
// ends its probe.
TEST_F(CordPaint, ProbesOnSignalCords) {
    // a has a signal outlet and d an untyped one. Both feed the single inlet of b, giving one
    // signal cord and one plain cord.
    t_jbox *a = box(20, 20, "signal"), *b = box(20, 150), *d = box(200, 20);
    t_jpatchline *sig = connect(a, b), *plain = connect(d, b);
    ASSERT_NE(sig, nullptr);
    ASSERT_NE(plain, nullptr);
    long redraw = -1;
    // "showprobe" takes a double, so it is called through its function.
    double one = 1;
    // redraw is set to −1 before each call, so every expectation proves that the method wrote it.
    auto show = [&](t_jpatchline *x, double v) {
        redraw = -1;
        using Fn = void (*)(t_object *, double, long *);
        Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(zgetfn(&x->ob, S("showprobe"))));
        fn(&x->ob, v, &redraw);
    };
    // On a plain cord the phase stays at 0 and no redraw is asked for.
    show(plain, one);
    EXPECT_EQ(redraw, 0);
    EXPECT_EQ(plain->probephase, 0);

    ASSERT_NE(zgetfn(&sig->ob, S("showprobe")), nullptr);
    // 31 steps bring the phase to 31, each asking for a redraw; the 32nd step wraps it to 0.
    for (int i = 0; i < 31; ++i) show(sig, one);
    EXPECT_EQ(sig->probephase, 31);
    EXPECT_EQ(redraw, 1);
    show(sig, one);
    EXPECT_EQ(sig->probephase, 0) << "wraps after 31";
    show(sig, 0);
    EXPECT_EQ(redraw, 1) << "zero asks for a redraw at phase 0";
    // After one more step away from phase 0, a zero value leaves redraw at 0.
    show(sig, one);
    show(sig, 0);
    EXPECT_EQ(redraw, 0);

    // Painting a probed signal cord uses the probe dashes without trouble.
    watch();
    t_jsurface *surf = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 100, 200);
    t_jgraphics *g = jgraphics_create(surf);
    patcherview_set_jgraphics(view_, g);
    object_method(&sig->ob, S("paint"), view_, nullptr, nullptr);
    patcherview_set_jgraphics(view_, nullptr);
    // Leaving the probe resets the phase to 0 and asks for a redraw.
    object_method(&sig->ob, S("exitprobe"), &redraw);
    EXPECT_EQ(sig->probephase, 0);
    EXPECT_EQ(redraw, 1);

    long result = 99;
    // "startprobe" on the signal cord reaches pbox_startprobe, which logs "start", and reports 0.
    object_method(&sig->ob, S("startprobe"), &result);
    EXPECT_EQ(result, 0);
    long ac = -1;
    t_atom buf[1];
    t_atom *av = buf;
    // The value comes from pbox_probevalue, which writes its one atom into buf through av.
    object_method(&sig->ob, S("getprobevalue"), nullptr, &ac, &av);
    EXPECT_EQ(ac, 1);
    EXPECT_DOUBLE_EQ(atom_getfloat(buf), 0.25);
    // The plain cord's source has no probe method behind it, so the answer is −1 and nothing is
    // logged.
    object_method(&plain->ob, S("startprobe"), &result);
    EXPECT_EQ(result, -1) << "no probe method at an untyped source";
    // Freeing the probed cord sends the end of its probe, which completes the log as start, end.
    object_free(&sig->ob);
    EXPECT_EQ(probed(), (std::vector<std::string>{"start", "end"}));
    jgraphics_destroy(g);
    jgraphics_surface_destroy(surf);
}

// Points no path can hold: nothing crashes, bounds stay finite.
TEST_F(CordPaint, UnusablePointsAreSkippedOrPulledIn) {
    // Each bad pair goes in as the first of two midpoints, with (40, 60) as the second. getbounds
    // must stay finite, and a selected paint must get through, for infinities, NaN and values near
    // the limit of a double.
    t_jbox *a = box(20, 20), *b = box(20, 150);
    t_jpatchline *c = connect(a, b);
    ASSERT_NE(c, nullptr);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double bad[][2] = {{inf, 10}, {nan, nan}, {1e300, -1e300}, {5, -inf}};
    watch();
    t_jsurface *surf = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 100, 100);
    t_jgraphics *g = jgraphics_create(surf);
    for (auto &p : bad) {
        t_atom m[4];
        atom_setfloat(m, p[0]);
        atom_setfloat(m + 1, p[1]);
        atom_setfloat(m + 2, 40);
        atom_setfloat(m + 3, 60);
        object_attr_setvalueof(&c->ob, S("midpoints"), 4, m);
        t_rect r{};
        object_method(&c->ob, S("getbounds"), &r);
        EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height))
            << p[0] << " " << p[1];
        patcherview_set_jgraphics(view_, g);
        object_method(&c->ob, S("paint"), view_, reinterpret_cast<void *>(1), nullptr);
        patcherview_set_jgraphics(view_, nullptr);
    }
    jgraphics_destroy(g);
    jgraphics_surface_destroy(surf);
}

} // namespace
