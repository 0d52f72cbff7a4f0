// Cord components: the hit square at each zoom, rubber bands that enclose
// a cord, the badge of watched and disabled cords and where it sits, and
// the travelling message dot, which never outlives its cord component.
#include "pv_fixture.h"

#include "boxes/jpatchline.h"
#include "kivo/jaccess.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::LineSpec;
using kivo::test::pv::PatcherViewTest;

class PatchlineTest : public PatcherViewTest {
protected:
    // Two boxes joined by one cord; the second box lies (dx, dy) away.
    void open(double dx, double dy) {
        p = load(kivo::test::pv::patcher_json(
            {{"obj-1", "t", 50, 50, 40, 22}, {"obj-2", "t", 50 + dx, 50 + dy, 40, 22}}, {{"obj-1", 0, "obj-2", 0}}));
        ASSERT_NE(p, nullptr);
        view = make_view(p);
        ASSERT_NE(view, nullptr);
        line = first_line(p);
        ASSERT_NE(line, nullptr);
        settle(view);
    }
    t_pt point(const char *which) {
        t_pt pt{};
        if (which[0] == 's') jpatchline_get_startpoint(line, &pt.x, &pt.y);
        else jpatchline_get_endpoint(line, &pt.x, &pt.y);
        return pt;
    }
    void pulsate(long on) {
        t_atom a;
        atom_setlong(&a, on);
        object_method_typed(line, gensym("pulsate"), 1, &a, nullptr);
        pvprobe_line_updatepulsation(view, line);
    }
    t_object *p = nullptr, *view = nullptr, *line = nullptr;
};

// A 4-pixel square at zoom 1; a 1-pixel one far out, which misses a pixel
// two away.
TEST_F(PatchlineTest, HitSquareFollowsTheZoom) {
    open(0, 200);
    t_pt s = point("start"), e = point("end");
    struct Case {
        double zoom;
        int near, far;
    };
    for (const Case &k : {Case{1.0, 1, 4}, Case{0.5, 0, 3}}) {
        patcherview_set_zoomfactor(view, k.zoom);
        settle(view);
        int wx = 0, wy = 0;
        // Canvas points round to the nearest pixel corner, so the cord lies
        // in the area of that pixel or the one before it.
        ASSERT_EQ(pvprobe_canvas_to_world(view, s.x, (s.y + e.y) / 2, &wx, &wy), 0);
        long seg = -1;
        const bool hit = pvprobe_line_hittest(view, line, wx + k.near, wy, &seg) == 1 ||
                         pvprobe_line_hittest(view, line, wx + k.near - 1, wy, &seg) == 1;
        EXPECT_TRUE(hit) << k.zoom;
        EXPECT_EQ(seg, 0) << k.zoom;
        EXPECT_EQ(pvprobe_line_hittest(view, line, wx + k.far, wy, &seg), 0) << k.zoom;
    }
}

// Far out, the pixel a cord is drawn on is the one its canvas x rounds to
// (halves up); the hit test must find it there, also when x × zoom ends in
// one half or more.
TEST_F(PatchlineTest, FarOutTheCordIsHitWhereItIsDrawn) {
    open(0, 400);
    t_object *b1 = jpatchline_get_box1(line), *b2 = jpatchline_get_box2(line);
    struct Case {
        double x, zoom;
    };
    for (const Case &k : {Case{1005, 0.1}, Case{1004, 0.1}, Case{1006, 0.1}, Case{1007.5, 0.1}, Case{1005, 0.5},
                          Case{1005.5, 1.0}}) {
        patcherview_set_zoomfactor(view, 1.0);
        settle(view);
        // Both boxes shifted so that the cord runs upright at x.
        const double shift = k.x - point("start").x;
        for (t_object *b : {b1, b2}) {
            t_rect r{};
            jbox_get_patching_rect(b, &r);
            r.x += shift;
            jbox_set_patching_rect(b, &r);
        }
        patcherview_set_zoomfactor(view, k.zoom);
        settle(view);
        const t_pt s = point("start"), e = point("end");
        ASSERT_DOUBLE_EQ(s.x, k.x);
        ASSERT_DOUBLE_EQ(e.x, k.x);
        int wx = 0, wy = 0;
        ASSERT_EQ(pvprobe_canvas_to_world(view, k.x, (s.y + e.y) / 2, &wx, &wy), 0);
        long seg = -1;
        EXPECT_EQ(pvprobe_line_hittest(view, line, wx, wy, &seg), 1) << k.x << " at " << k.zoom;
        EXPECT_EQ(seg, 0) << k.x << " at " << k.zoom;
        // Just beyond the hit square on either side.
        const int far = k.zoom < 1 ? 2 : 4;
        EXPECT_EQ(pvprobe_line_hittest(view, line, wx + far, wy, &seg), 0) << k.x << " at " << k.zoom;
        EXPECT_EQ(pvprobe_line_hittest(view, line, wx - far, wy, &seg), 0) << k.x << " at " << k.zoom;
    }
}

// A band around the whole cord selects it without asking the cord; one
// that only crosses it asks.
TEST_F(PatchlineTest, EnclosingBandNeedsNoQuestion) {
    open(100, 150);
    int b[4] = {};
    ASSERT_EQ(pvprobe_line_bounds(view, line, b), 0);
    long seg = 0;
    int around[4] = {b[0] - 1, b[1] - 1, b[2] + 2, b[3] + 2};
    EXPECT_EQ(pvprobe_line_intersects(view, line, around, &seg), 1);
    EXPECT_EQ(seg, -7) << "the cord was not asked";
    int corner[4] = {b[0] + b[2] - 3, b[1] + b[3] - 3, 20, 20};
    EXPECT_EQ(pvprobe_line_intersects(view, line, corner, &seg), 1);
    EXPECT_EQ(seg, 0);
    int outside[4] = {b[0] + b[2] + 5, b[1], 10, 10};
    EXPECT_EQ(pvprobe_line_intersects(view, line, outside, &seg), 0);
}

// The badge comes with a watchpoint or a disabled state and goes with the
// last of them; it sits on the first of two equally long segments.
TEST_F(PatchlineTest, BadgeFollowsWatchpointAndDisabledState) {
    open(200, 200);
    EXPECT_EQ(pvprobe_line_badge(view, line), 0);
    t_atom w[2];
    atom_setlong(w, 3);
    atom_setlong(w + 1, 3);
    object_attr_setvalueof(line, gensym("wiretap_info"), 2, w);
    settle(view);
    EXPECT_EQ(pvprobe_line_badge(view, line), 1);
    object_attr_setlong(line, gensym("disabled"), 1);
    atom_setlong(w, 0);
    atom_setlong(w + 1, 0);
    object_attr_setvalueof(line, gensym("wiretap_info"), 2, w);
    settle(view);
    EXPECT_EQ(pvprobe_line_badge(view, line), 1) << "still disabled";
    object_attr_setlong(line, gensym("disabled"), 0);
    settle(view);
    EXPECT_EQ(pvprobe_line_badge(view, line), 0);

    // Segments 200, 200 and 22 long: the first one wins.
    t_pt s = point("start"), e = point("end");
    const double a = e.x - s.x;
    t_atom m[4];
    atom_setfloat(m, s.x);
    atom_setfloat(m + 1, s.y + a);
    atom_setfloat(m + 2, e.x);
    atom_setfloat(m + 3, s.y + a);
    object_attr_setvalueof(line, gensym("midpoints"), 4, m);
    settle(view);
    double seg[4] = {};
    ASSERT_EQ(pvprobe_line_longest(view, line, seg), 0);
    EXPECT_DOUBLE_EQ(seg[0], s.x);
    EXPECT_DOUBLE_EQ(seg[1], s.y);
    EXPECT_DOUBLE_EQ(seg[2], s.x);
    EXPECT_DOUBLE_EQ(seg[3], s.y + a);
}

// Breakpoint: the dot travels to the badge and rests; continue: it travels
// on and ends. A dot still running goes with its cord.
TEST_F(PatchlineTest, MessageDotEndsAndNeverOutlivesItsCord) {
    open(0, 200);
    const long before = pvprobe_line_animations_alive();
    pulsate(1);
    double pos = -1;
    long holding = 0;
    ASSERT_EQ(pvprobe_line_animation(view, line, &pos, &holding), 1);
    EXPECT_TRUE(pump_until([&] {
        return pvprobe_line_animation(view, line, &pos, &holding) == 1 && holding == 1;
    }, 2000));
    EXPECT_GT(pos, 50) << "rests half-way without a badge";
    pulsate(0);
    EXPECT_TRUE(pump_until([&] { return pvprobe_line_animation(view, line, nullptr, nullptr) == 0; }, 2000));
    EXPECT_EQ(pvprobe_line_animations_alive(), before);

    pulsate(1);
    EXPECT_EQ(pvprobe_line_animations_alive(), before + 1);
    object_free(line);
    line = nullptr;
    EXPECT_EQ(pvprobe_line_animations_alive(), before);
    pump(60); // a timer left behind would fire on freed memory here
}

} // namespace
