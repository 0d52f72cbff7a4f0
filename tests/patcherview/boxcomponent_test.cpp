// Box components and box layers: the component's rectangle, the layer
// calls' life cycle, sizes at each zoom, invalidation across views, limits
// on huge boxes, mouse routing to the box class, and what painting shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "boxes/jbox_internal.h"
#include "kivo/jaccess.h"
#include "kivo/jboxlayer.h"
#include "kivo/jgraphics.h"
#include "patcher/patcher_edit.h"
#include "pv_fixture.h"
#include "tests/boxes/box_support.h"

namespace kivo::test::pv {
namespace {

// ---- a box class that paints red and counts its mouse messages

struct TestBox {
    // The jbox is the struct's first member, so a TestBox pointer can be handed to the box API as
    // the box itself, and testbox_free and testbox_paint reach it through x->b.
    t_jbox b;
};

// One set of counters for every TestBox. SetUp clears it before each test, and the mouse test
// clears it before each case, so each check reads only the messages of its own press.
struct Counts {
    int mousedown = 0, mouseup = 0, contextmenu = 0, paint = 0;
    // The value testbox_contextmenu returns. By the mouse test's table, an answer of 1 means the
    // box took the context menu, and then neither mousedown nor mouseup arrives.
    long contextAnswer = 0;
    // The point passed to the last mousedown, in the coordinates the view gives the class method.
    t_pt lastPoint{0, 0};
};

// A function-local static, so the counters exist before the first class method runs and are shared
// by the whole test binary.
Counts &counts() {
    static Counts c;
    return c;
}

// Counts the paint, then fills opaque red over the box's own rectangle in this view grown by 20 on
// each side. ClassPaintingIsClippedToTheBox checks that only the box's area ends up red.
void testbox_paint(TestBox *x, t_object *view) {
    counts().paint++;
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    // Reaches far outside the box: the clip must keep it inside.
    jgraphics_set_source_rgba(g, 1, 0, 0, 1);
    jgraphics_rectangle(g, -20, -20, r.width + 40, r.height + 40);
    jgraphics_fill(g);
}

// Records the point so the locked-press case can check it: a press at canvas (25, 30) on a box at
// (10, 20) should arrive as about (15, 10).
void testbox_mousedown(TestBox *, t_object *, t_pt pt, long) {
    counts().mousedown++;
    counts().lastPoint = pt;
}
void testbox_mouseup(TestBox *, t_object *, t_pt, long) { counts().mouseup++; }
// Counts the request and returns the answer the test prepared.
long testbox_contextmenu(TestBox *, t_object *, t_pt, long) {
    counts().contextmenu++;
    return counts().contextAnswer;
}

// Installed as the class's free method; it releases the jbox part of the object.
void testbox_free(TestBox *x) { jbox_free(&x->b); }

// The same flags go to jbox_initclass and to make_uibox, so the class and each of its boxes agree.
constexpr long kFlags = JBOX_FLAG_DRAWFIRSTIN; // one inlet: the box itself

// Declared ahead because testbox_class names it as the new method, while testbox_new in turn calls
// testbox_class.
void *testbox_new(t_symbol *, long argc, t_atom *argv);

// Builds the class only on the first call, through a static initialised by a lambda, and returns
// that same pointer afterwards. The class takes any arguments (AT_GIMME) and gets paint, mouse and
// context-menu handlers as AT_CANT methods. It is registered under "box" so that a patcher can
// load kvt_pvbox.
t_class *testbox_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_pvbox", as_method(testbox_new), as_method(testbox_free), sizeof(TestBox),
                               nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, kFlags);
        class_addmethod(k, as_method(testbox_paint), "paint", AT_CANT, 0);
        class_addmethod(k, as_method(testbox_mousedown), "mousedown", AT_CANT, 0);
        class_addmethod(k, as_method(testbox_mouseup), "mouseup", AT_CANT, 0);
        class_addmethod(k, as_method(testbox_contextmenu), "boxcontextmenu", AT_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *testbox_new(t_symbol *, long argc, t_atom *argv) {
    return kivo::test::boxes::make_uibox<TestBox>(testbox_class(), kFlags, argc, argv);
}

struct Pixel {
    double r, g, b, a;
};

// c starts at all zeros before the surface is read, and its four channels are copied into a Pixel.
Pixel pixel(t_jsurface *s, long x, long y) {
    t_jrgba c{0, 0, 0, 0};
    jgraphics_image_surface_get_pixel(s, x, y, &c);
    return {c.red, c.green, c.blue, c.alpha};
}

// Loose thresholds, so antialiasing or colour rounding still count as red while any other colour
// does not.
bool is_red(const Pixel &p) { return p.r > 0.9 && p.g < 0.1 && p.b < 0.1 && p.a > 0.9; }

class BoxComponentTest : public PatcherViewTest {
protected:
    // Returns early when the base fixture skipped the test. Otherwise it registers the class
    // before any patcher names kvt_pvbox and clears the shared counters.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        testbox_class();
        counts() = Counts{};
    }

    // One test box at (10, 20) sized w x h, shown in one view.
    void one_box(double w = 50, double h = 20) {
        patcher = load(patcher_json({{"obj-1", "", 10, 20, w, h, 0, 0, "", "kvt_pvbox"}}));
        ASSERT_NE(patcher, nullptr);
        b = box(patcher, "obj-1");
        ASSERT_NE(b, nullptr);
        view = make_view(patcher);
        ASSERT_NE(view, nullptr);
    }

    // The -1 and 0 defaults are what layer() returns when the probe fails, so a missing layer
    // reads as width, height and dirty all -1.
    struct Image {
        long w = -1, h = -1, dirty = -1;
        double scale = 0;
    };
    // Asks the probe for the named layer image of box b in view v, and returns the default Image
    // when the probe reports failure.
    Image layer(t_object *v, const char *name) {
        Image i;
        if (pvprobe_box_layer_image(v, b, name, &i.w, &i.h, &i.scale, &i.dirty) != 0) return {};
        return i;
    }

    t_object *patcher = nullptr, *b = nullptr, *view = nullptr;
};

// The box is at (10, 20) and sized 50 x 20; grown by 7 on every side it gives x 10 - 7 = 3, y 20 -
// 7 = 13, width 50 + 14 = 64 and height 20 + 14 = 34.
TEST_F(BoxComponentTest, ComponentRectIsTheBoxGrownBySevenUnits) {
    one_box();
    double r[4] = {0, 0, 0, 0};
    ASSERT_EQ(pvprobe_box_bounds(view, b, r, nullptr), 0);
    EXPECT_DOUBLE_EQ(r[0], 3);
    EXPECT_DOUBLE_EQ(r[1], 13);
    EXPECT_DOUBLE_EQ(r[2], 64);
    EXPECT_DOUBLE_EQ(r[3], 34);
}

// start_layer returns a context only when the named image is missing, dirty or of another size.
// end_layer succeeds only after a start that returned a context.
TEST_F(BoxComponentTest, LayerIsDrawnOnceUntilInvalidated) {
    one_box();
    t_symbol *name = gensym("content");
    EXPECT_EQ(jbox_end_layer(b, view, name), -1) << "end without start";

    t_jgraphics *g = jbox_start_layer(b, view, name, 30, 10);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(jbox_start_layer(b, view, name, 30, 10), nullptr) << "the image is still valid";
    EXPECT_EQ(jbox_end_layer(b, view, name), 0);
    EXPECT_EQ(jbox_end_layer(b, view, name), -1) << "nothing open any more";

    // Invalidating marks the image dirty (dirty 1) rather than dropping it, and so the next start
    // draws again.
    EXPECT_EQ(jbox_invalidate_layer(b, view, name), 0);
    EXPECT_EQ(layer(view, "content").dirty, 1);
    ASSERT_NE(jbox_start_layer(b, view, name, 30, 10), nullptr);
    EXPECT_EQ(jbox_end_layer(b, view, name), 0);

    // Another size makes another image.
    ASSERT_NE(jbox_start_layer(b, view, name, 31, 10), nullptr);
    EXPECT_EQ(jbox_end_layer(b, view, name), 0);
    EXPECT_EQ(layer(view, "content").w, 31);

    // Size 0 means the box's own size.
    ASSERT_NE(jbox_start_layer(b, view, gensym("whole"), 0, 0), nullptr);
    EXPECT_EQ(jbox_end_layer(b, view, gensym("whole")), 0);
    const Image whole = layer(view, "whole");
    EXPECT_EQ(whole.w, 50);
    EXPECT_EQ(whole.h, 20);

    // After removal the probe no longer finds the layer at all.
    EXPECT_EQ(jbox_remove_layer(b, view, name), 0);
    EXPECT_EQ(pvprobe_box_layer_image(view, b, "content", nullptr, nullptr, nullptr, nullptr), -1);
}

// Each null box, view or name is refused; start_layer returns null and the other calls return -1.
// Invalidating a name that was never drawn also fails.
TEST_F(BoxComponentTest, LayerCallsRefuseMissingArguments) {
    one_box();
    t_symbol *name = gensym("x");
    EXPECT_EQ(jbox_start_layer(nullptr, view, name, 10, 10), nullptr);
    EXPECT_EQ(jbox_start_layer(b, nullptr, name, 10, 10), nullptr);
    EXPECT_EQ(jbox_start_layer(b, view, nullptr, 10, 10), nullptr);
    EXPECT_EQ(jbox_end_layer(nullptr, view, name), -1);
    EXPECT_EQ(jbox_paint_layer(b, view, nullptr, 0, 0), -1);
    EXPECT_EQ(jbox_invalidate_layer(nullptr, view, name), -1);
    EXPECT_EQ(jbox_remove_layer(b, view, nullptr), -1);
    EXPECT_EQ(jbox_invalidate_layer(b, view, gensym("never-made")), -1);
}

// The layer is a 10 x 10 blue square, drawn into a 40 x 40 surface at (20, 5), so it covers x
// 20..29 and y 5..14.
TEST_F(BoxComponentTest, PaintLayerCopiesTheImageIntoTheCurrentContext) {
    one_box();
    t_symbol *name = gensym("blue");
    t_jgraphics *lg = jbox_start_layer(b, view, name, 10, 10);
    ASSERT_NE(lg, nullptr);
    jgraphics_set_source_rgba(lg, 0, 0, 1, 1);
    jgraphics_rectangle(lg, 0, 0, 10, 10);
    jgraphics_fill(lg);
    ASSERT_EQ(jbox_end_layer(b, view, name), 0);

    // Painting needs the view's current context, which is set only while the view paints.
    EXPECT_EQ(jbox_paint_layer(b, view, name, 0, 0), -1) << "no current context outside painting";

    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 40, 40);
    t_jgraphics *g = jgraphics_create(s);
    // The test installs its own context as the view's. It is cleared again before g is destroyed,
    // so the view keeps no pointer to the freed context.
    patcherview_set_jgraphics(view, g);
    EXPECT_EQ(jbox_paint_layer(b, view, name, 20, 5), 0);
    patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(g);
    // (25, 10) lies inside the square; (15, 10) is to its left; (25, 16) is just below its last
    // row.
    EXPECT_GT(pixel(s, 25, 10).b, 0.9);
    EXPECT_LT(pixel(s, 15, 10).a, 0.1) << "nothing left of the layer's place";
    EXPECT_LT(pixel(s, 25, 16).a, 0.1) << "nothing below it";
    jgraphics_surface_destroy(s);
}

// The image's pixel size is the logical size times the zoom, with the scale capped at 4. A 100 x
// 20 layer is 200 x 40 at zoom 2, and at zoom 5 it is 400 x 80 with scale 4.
TEST_F(BoxComponentTest, LayerResolutionFollowsZoomUpToFour) {
    one_box(100, 20);
    struct Case {
        double zoom;
        long w, h;
        double scale;
    };
    const Case cases[] = {{1, 100, 20, 1}, {2, 200, 40, 2}, {5, 400, 80, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zoom);
        ASSERT_EQ(patcherview_set_zoomfactor(view, c.zoom), 0);
        // Lets the zoom change reach the view before the layer is asked for.
        settle(view);
        ASSERT_DOUBLE_EQ(patcherview_get_zoomfactor(view), c.zoom);
        // The logical size stays 100 x 20 every time, yet start_layer must return a context,
        // because the pixel size changed.
        t_jgraphics *g = jbox_start_layer(b, view, gensym("z"), 100, 20);
        ASSERT_NE(g, nullptr) << "a new pixel size redraws";
        jbox_end_layer(b, view, gensym("z"));
        const Image i = layer(view, "z");
        EXPECT_EQ(i.w, c.w);
        EXPECT_EQ(i.h, c.h);
        EXPECT_DOUBLE_EQ(i.scale, c.scale);
    }
}

// Two views each get two layers of the same box. A null view then acts on every view, and a null
// name on every layer.
TEST_F(BoxComponentTest, InvalidateAndRemoveReachEveryView) {
    one_box();
    t_object *second = make_view(patcher);
    ASSERT_NE(second, nullptr);
    t_symbol *name = gensym("shared");
    for (t_object *v : {view, second}) {
        ASSERT_NE(jbox_start_layer(b, v, name, 10, 10), nullptr);
        jbox_end_layer(b, v, name);
        ASSERT_EQ(jbox_start_layer(b, v, gensym("other"), 10, 10) != nullptr, true);
        jbox_end_layer(b, v, gensym("other"));
        EXPECT_EQ(layer(v, "shared").dirty, 0);
    }
    // A null name means every layer of the box.
    EXPECT_EQ(jbox_invalidate_layer(b, nullptr, nullptr), 0);
    for (t_object *v : {view, second}) {
        EXPECT_EQ(layer(v, "shared").dirty, 1);
        EXPECT_EQ(layer(v, "other").dirty, 1);
    }
    // A null view with a name removes only that layer, in every view; "other" survives in both.
    EXPECT_EQ(jbox_remove_layer(b, nullptr, name), 0);
    for (t_object *v : {view, second}) {
        EXPECT_EQ(pvprobe_box_layer_image(v, b, "shared", nullptr, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(pvprobe_box_layer_image(v, b, "other", nullptr, nullptr, nullptr, nullptr), 0);
    }
}

// Finite sizes, even absurd ones, give an image no larger than 8192 on a side and 4 Mi pixels (4
// bytes each, 16 MB). NaN, infinite or negative sizes give no image.
TEST_F(BoxComponentTest, HugeAndBrokenLayerSizesStayBounded) {
    one_box();
    struct Case {
        double w, h;
        bool image;
    };
    const Case cases[] = {{1e6, 20, true},  {1e6, 1e6, true}, {20, 1e9, true},     {NAN, 10, false},
                          {10, INFINITY, false}, {-5, 10, false}, {1e300, 1e300, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        t_symbol *name = gensym("huge");
        // Makes every case draw again under the same name. In the first case no layer exists yet,
        // so the -1 result is not checked.
        jbox_invalidate_layer(b, view, name);
        t_jgraphics *g = jbox_start_layer(b, view, name, c.w, c.h);
        EXPECT_EQ(g != nullptr, c.image);
        if (g) {
            // Drawing across the whole layer must stay cheap and safe.
            jgraphics_set_source_rgba(g, 0, 1, 0, 1);
            // Fills the requested size, not the clamped one, so the drawing must cope with
            // coordinates far beyond the image.
            jgraphics_rectangle(g, 0, 0, c.w, c.h);
            jgraphics_fill(g);
            jbox_end_layer(b, view, name);
        }
        const Image i = layer(view, "huge");
        EXPECT_LE(i.w * i.h, 4L * 1024 * 1024) << "at most 16 MB of pixels";
        EXPECT_LE(i.w, 8192);
        EXPECT_LE(i.h, 8192);
        if (c.image) {
            EXPECT_GT(i.w, 0);
            EXPECT_GT(i.h, 0);
        }
        // -1 in every case, since no context is set outside painting, as in the paint-layer test.
        EXPECT_EQ(jbox_paint_layer(b, view, name, 0, 0), -1);
    }
}

// A million-unit-wide box must paint within two seconds of wall time, and the class's paint method
// must still be called; only what is visible should be drawn.
TEST_F(BoxComponentTest, HugeBoxPaintsWhatIsVisible) {
    one_box(1e6, 30);
    const auto start = std::chrono::steady_clock::now();
    double ms = 0;
    t_jsurface *s = pvprobe_paint(view, &ms);
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(s, nullptr);
    EXPECT_LT(wall, 2000);
    EXPECT_GT(counts().paint, 0);
    jgraphics_surface_destroy(s);
}

// Unlocked, no press reaches the class. Locked, the down and the up reach it. With the control key
// the context menu is asked for first: a 0 answer still lets down and up through, a 1 answer keeps
// them away.
TEST_F(BoxComponentTest, LockedViewPassesPressesToTheBoxClass) {
    one_box();
    struct Case {
        const char *label;
        bool locked;
        long modifiers;
        long contextAnswer;
        int mousedown, mouseup, contextmenu;
    };
    const Case cases[] = {
        {"unlocked", false, 0, 0, 0, 0, 0},
        {"locked", true, 0, 0, 1, 1, 0},
        {"locked, context menu declined", true, eControlKey, 0, 1, 1, 1},
        {"locked, context menu taken", true, eControlKey, 1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case sets its own lock state, and then settles before pressing.
        ASSERT_EQ(patcherview_set_locked(view, c.locked ? 1 : 0), 0);
        settle(view);
        counts() = Counts{};
        counts().contextAnswer = c.contextAnswer;
        // Canvas (25, 30) lies inside the box, which starts at (10, 20).
        ASSERT_EQ(pvprobe_box_mouse(view, b, "down", 25, 30, c.modifiers), 0);
        ASSERT_EQ(pvprobe_box_mouse(view, b, "up", 25, 30, c.modifiers), 0);
        EXPECT_EQ(counts().mousedown, c.mousedown);
        EXPECT_EQ(counts().mouseup, c.mouseup);
        EXPECT_EQ(counts().contextmenu, c.contextmenu);
        if (c.mousedown) {
            // Box-relative canvas units.
            EXPECT_NEAR(counts().lastPoint.x, 15, 1);
            EXPECT_NEAR(counts().lastPoint.y, 10, 1);
        }
        // Whatever the case, the release must close the user gesture that the press opened.
        EXPECT_EQ(usergesture_isopen(1), 0) << "the gesture ends with the release";
    }
}

// The patcher's box-mouse listeners hear where the pointer goes over a box,
// locked or not, with the box and the view.
TEST_F(BoxComponentTest, BoxMouseListenersHearEnterMoveAndLeave) {
    one_box();
    // Only an object header; the listener needs no state of its own, since what it hears goes into
    // statics.
    struct Heard {
        t_object ob;
    };
    // Statics, because the handlers are lambdas without captures, which is what lets them convert
    // to the plain function pointer type Fn.
    static std::vector<std::string> heard;
    static t_object *heardBox = nullptr, *heardView = nullptr;
    // The class is built once per process, but the record is cleared on each run of the test.
    heard.clear();
    // The listener class has no new or free method. It is registered under "nobox" and
    // instantiated with object_alloc; each handler appends its event name and keeps the box and
    // view it was given.
    static t_class *k = [] {
        t_class *c = class_new("kvt_pvboxlistener", nullptr, nullptr, sizeof(Heard), nullptr, 0);
        using Fn = void (*)(Heard *, t_object *, t_object *);
        Fn enter = [](Heard *, t_object *bx, t_object *v) { heard.push_back("enter"), heardBox = bx, heardView = v; };
        Fn move = [](Heard *, t_object *bx, t_object *v) { heard.push_back("move"), heardBox = bx, heardView = v; };
        Fn leave = [](Heard *, t_object *bx, t_object *v) { heard.push_back("leave"), heardBox = bx, heardView = v; };
        class_addmethod(c, kivo::test::as_method(enter), "boxmouseenter", AT_CANT, 0);
        class_addmethod(c, kivo::test::as_method(move), "boxmousemove", AT_CANT, 0);
        class_addmethod(c, kivo::test::as_method(leave), "boxmouseleave", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    auto *listener = static_cast<t_object *>(object_alloc(k));
    jpatcher_addboxlistener(patcher, listener);
    // The probe's "exit" event must be heard as "leave".
    for (const char *what : {"enter", "move", "exit"}) ASSERT_EQ(pvprobe_box_mouse(view, b, what, 25, 30, 0), 0);
    EXPECT_EQ(heard, (std::vector<std::string>{"enter", "move", "leave"}));
    EXPECT_EQ(heardBox, b);
    EXPECT_EQ(heardView, view);
    // The listener is removed before it is freed, so the patcher never holds a freed listener.
    jpatcher_removeboxlistener(patcher, listener);
    object_free(listener);
}

// The paint handler fills far beyond the box. Only the box's own rectangle may turn red, not even
// the 7-unit margin of its component.
TEST_F(BoxComponentTest, ClassPaintingIsClippedToTheBox) {
    one_box(50, 20);
    double ms = 0;
    t_jsurface *s = pvprobe_paint(view, &ms);
    ASSERT_NE(s, nullptr);
    int cx = 0, cy = 0, vx = 0, vy = 0, px = 0, py = 0;
    // Only the view position (vx, vy) is used. Subtracting it from the box corner's content
    // coordinates gives where that corner lies in the painted image.
    ASSERT_EQ(pvprobe_content(view, &cx, &cy, &vx, &vy), 0);
    ASSERT_EQ(pvprobe_canvas_to_content(view, 10, 20, &px, &py), 0);
    // The box's corner in the painted image: content minus the view position.
    const long x0 = px - vx, y0 = py - vy;
    EXPECT_TRUE(is_red(pixel(s, x0 + 25, y0 + 10))) << "inside the box";
    EXPECT_FALSE(is_red(pixel(s, x0 + 25, y0 - 5))) << "above the box, inside the margin";
    EXPECT_FALSE(is_red(pixel(s, x0 - 5, y0 + 10))) << "left of the box";
    jgraphics_surface_destroy(s);
}

// Pixels of the painted canvas that differ between two paints inside a
// rectangle of canvas units.
long differing(t_jsurface *a, t_jsurface *b, long x0, long y0, long w, long h) {
    long n = 0;
    for (long y = y0; y < y0 + h; ++y)
        for (long x = x0; x < x0 + w; ++x) {
            const Pixel p = pixel(a, x, y), q = pixel(b, x, y);
            if (std::fabs(p.r - q.r) + std::fabs(p.g - q.g) + std::fabs(p.b - q.b) > 0.05) ++n;
        }
    return n;
}

// Paints a box at (40, 40), sized 80 x 22, three times: plain, selected, and with an inlet
// hilited. Each state is compared with the plain paint in small strips around the box.
TEST_F(BoxComponentTest, SelectionOutlineAndHilitedInletShowInPixels) {
    patcher = load(patcher_json({{"obj-1", "", 40, 40, 80, 22, 1, 0, "", "kvt_pvbox"}}));
    ASSERT_NE(patcher, nullptr);
    b = box(patcher, "obj-1");
    ASSERT_NE(b, nullptr);
    view = make_view(patcher);
    ASSERT_NE(view, nullptr);
    int cw = 0, ch = 0, vx = 0, vy = 0, px = 0, py = 0;
    ASSERT_EQ(pvprobe_content(view, &cw, &ch, &vx, &vy), 0);
    ASSERT_EQ(pvprobe_canvas_to_content(view, 40, 40, &px, &py), 0);
    const long x0 = px - vx, y0 = py - vy;
    double ms = 0;
    t_jsurface *plain = pvprobe_paint(view, &ms);
    ASSERT_NE(plain, nullptr);

    t_atom a = O(b);
    ASSERT_EQ(pvprobe_select_boxes(view, 1, &a), 0);
    t_jsurface *selected = pvprobe_paint(view, &ms);
    ASSERT_NE(selected, nullptr);
    // The outline must change pixels in the two columns just left of the box, rows y0 + 8 to y0 +
    // 13, but nothing four to six pixels out.
    EXPECT_GT(differing(plain, selected, x0 - 2, y0 + 8, 2, 6), 0) << "outline just left of the box";
    EXPECT_EQ(differing(plain, selected, x0 - 6, y0 + 8, 2, 6), 0) << "nothing further out";
    // Deselects before the hilite checks, so the outline does not show in those comparisons.
    ASSERT_EQ(pvprobe_select_boxes(view, 0, nullptr), 0);

    ASSERT_EQ(pvprobe_box_hilite(view, b, 0, 0), 0);
    t_jsurface *hilited = pvprobe_paint(view, &ms);
    ASSERT_NE(hilited, nullptr);
    // Inlet 0 sits at the box's top-left, so a 14 x 12 patch starting 2 pixels up and left must
    // show more than 4 changed pixels.
    EXPECT_GT(differing(plain, hilited, x0 - 2, y0 - 2, 14, 12), 4) << "the hilited inlet's circle";
    // Index -1 takes the hilite away. After that the whole area 8 pixels around the box (96 x 38)
    // must match the plain paint exactly, so no stale cached frame remains.
    ASSERT_EQ(pvprobe_box_hilite(view, b, -1, 0), 0);
    t_jsurface *back = pvprobe_paint(view, &ms);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(differing(plain, back, x0 - 8, y0 - 8, 96, 38), 0) << "the cached frame follows the hilite back";

    for (t_jsurface *s : {plain, selected, hilited, back}) jgraphics_surface_destroy(s);
}

} // namespace
} // namespace kivo::test::pv
