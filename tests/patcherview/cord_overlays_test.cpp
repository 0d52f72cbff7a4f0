// Cord and canvas overlays: where the cord-end handles sit on cords of
// every length, what they hit and draw while the pointer works them, the
// cord deleter, the veil over a disabled patcher, the pulsing palette
// target and the tinge that fades out by itself.
#include "pv_fixture.h"

#include <cmath>

#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/jpatcher.h"
#include "patcherview/canvas_probe.h"

namespace {

using kivo::test::pv::PatcherViewTest;

// The alpha of one pixel of an overlay painted alone; -1 when nothing was
// painted.
struct Snapshot {
    explicit Snapshot(long id) : s(pvprobe_overlay_paint(id)) {}
    ~Snapshot() {
        if (s) jgraphics_surface_destroy(s);
    }
    t_jrgba at(long x, long y) const {
        t_jrgba c{-1, -1, -1, -1};
        if (s) jgraphics_image_surface_get_pixel(s, x, y, &c);
        return c;
    }
    t_jsurface *s;
};

class CordOverlayTest : public PatcherViewTest {
protected:
    // Two boxes, one above the other, joined by a straight vertical cord
    // `length` units long.
    void open(double length, const char *windowClass = "") {
        p = load(kivo::test::pv::patcher_json({{"obj-1", "t", 50, 50, 40, 22}, {"obj-2", "t", 50, 150, 40, 22}},
                                              {{"obj-1", 0, "obj-2", 0}}));
        ASSERT_NE(p, nullptr);
        view = make_view(p, windowClass);
        ASSERT_NE(view, nullptr);
        line = first_line(p);
        ASSERT_NE(line, nullptr);
        setLength(length);
    }
    // Runs the queued layout only: a full flush also rebuilds the cord
    // handles, which takes the hand-made handles of these tests away (the
    // canvas keeps handles for selected cords alone).
    void relayout() { pump(1); }
    void setLength(double length) {
        double sx = 0, sy = 0, ex = 0, ey = 0;
        jpatchline_get_startpoint(line, &sx, &sy);
        jpatchline_get_endpoint(line, &ex, &ey);
        t_rect r{};
        jbox_get_patching_rect(box(p, "obj-2"), &r);
        r.y += sy + length - ey;
        jbox_set_patching_rect(box(p, "obj-2"), &r);
        relayout();
        jpatchline_get_startpoint(line, &sx, &sy);
        jpatchline_get_endpoint(line, &ex, &ey);
        ASSERT_DOUBLE_EQ(ey - sy, length);
    }
    // The first point of the cord's drawing path.
    t_pt pathStart() {
        t_jpath *path = static_cast<t_jpath *>(object_method(line, gensym("getpath")));
        t_pt pt{};
        if (path) jgraphics_path_getpointalongpath(path, 0, &pt.x, &pt.y);
        return pt;
    }
    long handle(long index) {
        long id = pvprobe_overlay_handle(view, line, index);
        EXPECT_GT(id, 0);
        return id;
    }
    t_pt centre(long id) {
        double c[2] = {};
        pvprobe_overlay_handle_state(id, nullptr, c, nullptr, nullptr);
        return t_pt{c[0], c[1]};
    }
    t_object *p = nullptr, *view = nullptr, *line = nullptr;
};

// The handles sit 6.6 in from either end of a long cord, move towards the
// middle on shorter ones, and below 12 units stand on vertical stretches
// at the end points, never further out than 3 units.
TEST_F(CordOverlayTest, HandlesSitAlongTheCord) {
    struct Case {
        double length;
        double outlet, inlet; // centre's distance below the path's start
    };
    // e = 3.6 (20), 1 (14), -2 (8), -3 (4: the bound, not -4).
    for (const Case &k : {Case{20, 6.6, 13.4}, Case{14, 4, 10}, Case{8, 1, 7}, Case{4, 0, 4}}) {
        open(k.length);
        const t_pt s = pathStart();
        const long out = handle(0), in = handle(1);
        const t_pt co = centre(out), ci = centre(in);
        EXPECT_NEAR(co.x, s.x, 1e-4) << k.length;
        EXPECT_NEAR(co.y - s.y, k.outlet, 1e-3) << k.length;
        EXPECT_NEAR(ci.x, s.x, 1e-4) << k.length;
        EXPECT_NEAR(ci.y - s.y, k.inlet, 1e-3) << k.length;
        double seg[4] = {}, rect[4] = {};
        int local[4] = {};
        pvprobe_overlay_handle_state(out, seg, nullptr, nullptr, nullptr);
        EXPECT_NEAR(seg[3] - seg[1], 6, 1e-4) << "a 6-unit stretch, " << k.length;
        ASSERT_EQ(pvprobe_overlay_bounds(out, rect, local), 0);
        EXPECT_NEAR(rect[0], co.x - 6, 1e-4);
        EXPECT_NEAR(rect[1], co.y - 6, 1e-4);
        EXPECT_EQ(rect[2], 12);
        EXPECT_EQ(local[2], 12) << "placed at zoom 1";
        kivo::test::pv::free_patchers(patchers);
    }
}

TEST_F(CordOverlayTest, EndsHaveTheirColoursBoxesAndInlets) {
    open(20);
    const long out = handle(0), in = handle(1);
    t_jrgba fill{}, outline{};
    pvprobe_overlay_handle_state(in, nullptr, nullptr, &fill, &outline);
    EXPECT_NEAR(fill.alpha, 0.3, 0.01);
    EXPECT_GT(fill.red, 0.9);
    EXPECT_LT(fill.green, 0.1);
    EXPECT_GT(outline.red, outline.green);
    pvprobe_overlay_handle_state(out, nullptr, nullptr, &fill, &outline);
    EXPECT_NEAR(fill.alpha, 0.3, 0.01);
    EXPECT_GT(fill.green, fill.red);
    EXPECT_GT(outline.green, outline.red);

    t_object *b = nullptr;
    long index = -9;
    ASSERT_EQ(pvprobe_overlay_handle_end(in, &b, &index), 0);
    EXPECT_EQ(b, box(p, "obj-2"));
    EXPECT_EQ(index, 0);
    ASSERT_EQ(pvprobe_overlay_handle_end(out, &b, &index), 0);
    EXPECT_EQ(b, box(p, "obj-1"));
    EXPECT_EQ(index, 0);
    pvprobe_overlay_handle_move(out, view, nullptr);
    ASSERT_EQ(pvprobe_overlay_handle_end(out, &b, &index), 0);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(index, -1);
}

// No place without a point at the handle's index, and none once the cord
// is gone: the handle stays harmlessly until the canvas deletes it.
TEST_F(CordOverlayTest, HandlesWithoutPlaceAnswerNothing) {
    open(20);
    const long beyond = handle(2);
    double rect[4] = {1, 1, 1, 1};
    ASSERT_EQ(pvprobe_overlay_bounds(beyond, rect, nullptr), 0);
    EXPECT_EQ(rect[0] + rect[1] + rect[2] + rect[3], 0);

    const long h = handle(1);
    object_free(line);
    relayout();
    ASSERT_EQ(pvprobe_overlay_alive(h), 1);
    ASSERT_EQ(pvprobe_overlay_place(h), 0);
    ASSERT_EQ(pvprobe_overlay_bounds(h, rect, nullptr), 0);
    EXPECT_EQ(rect[2], 0);
    t_object *b = reinterpret_cast<t_object *>(1);
    pvprobe_overlay_handle_end(h, &b, nullptr);
    EXPECT_EQ(b, nullptr);
}

// A handle re-places itself whenever its cord moves; a moved handle
// follows its new cord only.
TEST_F(CordOverlayTest, HandlesFollowTheirCord) {
    open(20);
    const long in = handle(1);
    const double before = centre(in).y;
    setLength(40);
    EXPECT_NEAR(centre(in).y - before, 20, 1e-3);

    const long out = handle(0), moved = handle(0);
    pvprobe_overlay_handle_move(moved, view, nullptr);
    const double was = centre(out).y;
    t_rect r{};
    jbox_get_patching_rect(box(p, "obj-1"), &r);
    r.y -= 10;
    jbox_set_patching_rect(box(p, "obj-1"), &r);
    relayout();
    EXPECT_NEAR(centre(out).y, was - 10, 1e-3);
    EXPECT_EQ(centre(moved).y, was) << "no longer on that cord";
}

// Only the circle hits, at every zoom; the square's corners fall through.
// A zoom change re-places the handle.
TEST_F(CordOverlayTest, OnlyTheCircleHits) {
    open(20);
    const long h = handle(1);
    for (double zoom : {1.0, 2.0}) {
        patcherview_set_zoomfactor(view, zoom);
        relayout();
        int local[4] = {};
        pvprobe_overlay_bounds(h, nullptr, local);
        EXPECT_EQ(local[2], static_cast<int>(12 * zoom));
        const int mid = local[2] / 2;
        EXPECT_EQ(pvprobe_overlay_hittest(h, mid, mid), 1) << zoom;
        EXPECT_EQ(pvprobe_overlay_hittest(h, 0, 0), 0) << zoom;
        EXPECT_EQ(pvprobe_overlay_hittest(h, local[2] - 1, 0), 0) << zoom;
    }
}

// Pale while resting, not drawn while the button is held on it, opaque
// when released with the pointer still over it; the pointer's entry makes
// it the canvas's active handle and its exit drops (and, for a cord not
// selected, deletes) it.
TEST_F(CordOverlayTest, HandleDrawsAndActivatesWithThePointer) {
    open(20);
    const long h = handle(1);
    EXPECT_NEAR(Snapshot(h).at(6, 6).alpha, 0.3, 0.05);

    ASSERT_EQ(pvprobe_overlay_mouse(h, "enter", 6, 6, 0), 0);
    EXPECT_EQ(pvprobe_overlay_is_active(h), 1);
    pvprobe_overlay_mouse(h, "down", 6, 6, 0);
    EXPECT_LT(Snapshot(h).at(6, 6).alpha, 0.01) << "hidden under the pressed button";
    EXPECT_LT(Snapshot(h).at(6, 3).alpha, 0.01) << "outline too";
    pvprobe_overlay_mouse(h, "up", 6, 6, 0);
    ASSERT_EQ(pvprobe_overlay_alive(h), 1);
    EXPECT_GT(Snapshot(h).at(6, 6).alpha, 0.95);

    pvprobe_overlay_mouse(h, "exit", 20, 20, 0);
    EXPECT_EQ(pvprobe_overlay_alive(h), 0) << "its cord is not selected";
}

// Option shows the copying cursor, at the next move or entry only.
TEST_F(CordOverlayTest, OptionGivesTheCopyingCursor) {
    open(20);
    const long h = handle(0);
    pvprobe_overlay_mouse(h, "enter", 6, 6, 0);
    EXPECT_EQ(pvprobe_overlay_cursor(h), 0);
    pvprobe_overlay_mouse(h, "move", 6, 6, eAltKey);
    EXPECT_EQ(pvprobe_overlay_cursor(h), 1);
    pvprobe_overlay_mouse(h, "move", 6, 7, 0);
    EXPECT_EQ(pvprobe_overlay_cursor(h), 0);
}

// Leaving the button deletes it and leaves the cord; a click deletes the
// cord too, as an edit that can be undone and makes the patcher dirty.
TEST_F(CordOverlayTest, DeleterDeletesTheCordOnlyWhenClicked) {
    open(20);
    const long left = pvprobe_overlay_deleter(view, line, 100, 100);
    int local[4] = {};
    ASSERT_EQ(pvprobe_overlay_bounds(left, nullptr, local), 0);
    EXPECT_EQ(local[0], 92);
    EXPECT_EQ(local[2], 16);
    pvprobe_overlay_mouse(left, "enter", 8, 8, 0);
    pvprobe_overlay_mouse(left, "exit", 30, 30, 0);
    EXPECT_EQ(pvprobe_overlay_alive(left), 0);
    EXPECT_EQ(pvprobe_count(view, "lines"), 1);

    const long d = pvprobe_overlay_deleter(view, line, 100, 100);
    const t_jrgba rest = Snapshot(d).at(6, 2);
    pvprobe_overlay_mouse(d, "down", 8, 8, 0);
    const t_jrgba pressed = Snapshot(d).at(6, 2);
    EXPECT_GT(rest.red, 0.7);
    EXPECT_LT(pressed.red, rest.red - 0.1) << "darker while pressed";
    const t_jrgba cross = Snapshot(d).at(6, 6);
    EXPECT_GT(cross.green, 0.8) << "white cross";
    pvprobe_overlay_mouse(d, "up", 8, 8, 0);
    EXPECT_EQ(pvprobe_overlay_alive(d), 0);
    EXPECT_EQ(first_line(p), nullptr);
    EXPECT_EQ(pvprobe_count(view, "lines"), 0);
    EXPECT_TRUE(jpatcher_get_dirty(p));

    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    ASSERT_TRUE(jpatchercontroller_canundo(c));
    jpatchercontroller_undo(c);
    settle(view);
    EXPECT_NE(first_line(p), nullptr) << "the cord comes back";
}

// A cord deleted by something else while the button is up: the click then
// frees nothing.
TEST_F(CordOverlayTest, DeleterOutlivingItsCordFreesNothing) {
    open(20);
    const long d = pvprobe_overlay_deleter(view, line, 100, 100);
    object_free(line);
    settle(view);
    pvprobe_overlay_mouse(d, "down", 8, 8, 0);
    pvprobe_overlay_mouse(d, "up", 8, 8, 0);
    EXPECT_EQ(pvprobe_overlay_alive(d), 0);
}

// The veil covers the whole canvas, scroll bars included, takes every
// click there, and follows the canvas's size.
TEST_F(CordOverlayTest, DisableScreenCoversTheCanvas) {
    open(20, "jwind");
    object_method(view, gensym("vis"));
    pvprobe_set_canvas_size(view, 300, 200);
    settle(view);
    const long s = pvprobe_overlay_disablescreen(view);
    int local[4] = {};
    pvprobe_overlay_bounds(s, nullptr, local);
    EXPECT_EQ(local[2], 300);
    EXPECT_EQ(local[3], 200);
    EXPECT_EQ(pvprobe_overlay_at(view, s, 295, 195), 1) << "over the scroll bar corner";
    EXPECT_EQ(pvprobe_overlay_at(view, s, 10, 10), 1);

    pvprobe_set_canvas_size(view, 420, 260);
    settle(view);
    pvprobe_overlay_bounds(s, nullptr, local);
    EXPECT_EQ(local[0], 0);
    EXPECT_EQ(local[2], 420);
    EXPECT_EQ(local[3], 260);

    const t_jrgba c = Snapshot(s).at(5, 5);
    EXPECT_NEAR(c.alpha, 0.7, 0.01);
    EXPECT_NEAR(c.red, 245 / 255.0, 0.02);
}

// The marker pulses between 0.2 and 0.8 every 200 ms for as long as it
// lives.
TEST_F(CordOverlayTest, TargetPulsesWithinItsRange) {
    open(20);
    const long t = pvprobe_overlay_target(view, 30, 40);
    double rect[4] = {};
    pvprobe_overlay_bounds(t, rect, nullptr);
    EXPECT_EQ(rect[0], 30);
    EXPECT_EQ(rect[1], 40);
    EXPECT_EQ(rect[2], 20);
    long interval = 0;
    double opacity = 0;
    pvprobe_overlay_timer(t, &interval, &opacity, nullptr, nullptr);
    EXPECT_EQ(interval, 200);
    EXPECT_DOUBLE_EQ(opacity, 0.2);
    double lo = 1, hi = 0;
    for (int i = 0; i < 40; ++i) {
        pvprobe_overlay_tick(t);
        pvprobe_overlay_timer(t, nullptr, &opacity, nullptr, nullptr);
        lo = std::min(lo, opacity);
        hi = std::max(hi, opacity);
    }
    EXPECT_NEAR(lo, 0.2, 1e-9);
    EXPECT_NEAR(hi, 0.8, 1e-9);
    EXPECT_NEAR(Snapshot(t).at(10, 10).alpha, opacity, 0.02) << "the centre dot";

    // A new marker replaces the old one.
    const long again = pvprobe_overlay_target(view, 0, 0);
    EXPECT_EQ(pvprobe_overlay_alive(t), 0);
    EXPECT_EQ(pvprobe_overlay_alive(again), 1);
}

// A tinge grows its rectangle by 4, waits 2500 ms (hilite), 1000 ms or for
// ever (sticky), then loses 0.05 of alpha every 100 ms and deletes itself.
TEST_F(CordOverlayTest, TingeWaitsFadesAndGoes) {
    open(20);
    t_rect r{100, 100, 40, 20};
    struct Case {
        long hilite, sticky, wait;
    };
    for (const Case &k : {Case{1, 0, 2500}, Case{0, 0, 1000}, Case{1, 1, 0}}) {
        const long t = pvprobe_overlay_tinge(view, &r, k.hilite, k.sticky);
        double rect[4] = {};
        pvprobe_overlay_bounds(t, rect, nullptr);
        EXPECT_EQ(rect[0], 96);
        EXPECT_EQ(rect[3], 28);
        EXPECT_EQ(pvprobe_overlay_at(view, t, 0, 0), 0);
        long interval = -1, fading = -1;
        double opacity = 0;
        pvprobe_overlay_timer(t, &interval, &opacity, nullptr, &fading);
        EXPECT_EQ(interval, k.wait);
        EXPECT_EQ(opacity, 0.5);
        EXPECT_EQ(fading, 0);
        pvprobe_overlay_free(t);
    }

    const long t = pvprobe_overlay_tinge(view, &r, 1, 0);
    pvprobe_overlay_tick(t);
    long interval = 0, fading = 0;
    double opacity = 0;
    pvprobe_overlay_timer(t, &interval, &opacity, nullptr, &fading);
    EXPECT_EQ(interval, 100);
    EXPECT_EQ(fading, 1);
    EXPECT_NEAR(opacity, 0.45, 1e-9);
    int ticks = 1;
    while (pvprobe_overlay_alive(t) && ticks < 100) {
        pvprobe_overlay_tick(t);
        ++ticks;
    }
    EXPECT_GE(ticks, 10);
    EXPECT_LE(ticks, 11) << "about a second at 100 ms";

    // A kept tinge fades when told, on the real clock.
    const long kept = pvprobe_overlay_tinge(view, &r, 0, 1);
    ASSERT_EQ(pvprobe_overlay_fade(kept), 0);
    EXPECT_TRUE(pump_until([&] { return pvprobe_overlay_alive(kept) == 0; }, 3000));
}

} // namespace
