// Mouse editing on the canvas, driven by synthesized events on the canvas,
// on box components and on sizing handles, and checked through the model:
// moving (Shift locks the axis), selecting by click, Shift-click and rubber
// band, Option-drag duplicating, sizing (minimum sizes, Shift proportions),
// auto-scroll, and that every release closes what its press opened.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/sysmem.h"
#include "patcherview/canvas_probe.h"
#include "gesture_fixture.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::patcher_json;

struct Rect {
    double x, y, w, h;
};

std::vector<t_object *> sorted(std::vector<t_object *> v) {
    std::sort(v.begin(), v.end());
    return v;
}

Rect rect_of(t_object *box) {
    t_rect r{};
    jbox_get_patching_rect(box, &r);
    return {r.x, r.y, r.width, r.height};
}

class CanvasGestureTest : public kivo::test::pv::GestureTest {
protected:
    long box_count() {
        long n = 0;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) ++n;
        return n;
    }

    // A press on box b at (x, y), drags to each point, a release at the last.
    void box_drag(t_object *b, double x, double y, const std::vector<std::pair<double, double>> &to, long mods) {
        ASSERT_EQ(pvprobe_box_mouse(view, b, "down", x, y, mods), 0);
        double lx = x, ly = y;
        for (auto [tx, ty] : to) {
            pvprobe_box_mouse(view, b, "drag", tx, ty, mods);
            lx = tx;
            ly = ty;
        }
        pvprobe_box_mouse(view, b, "up", lx, ly, mods);
        settle(view);
    }
};

TEST_F(CanvasGestureTest, DraggingSelectedBoxesMovesThemAsOneUndoStep) {
    struct Case {
        double dx, dy;
        long mods;
        double wantDx, wantDy;
    } cases[] = {
        {30, 0.5, eShiftKey, 30, 0}, // Shift locks to the main direction
        {30, 12, eShiftKey, 30, 12}, // unless the cross movement reaches 10
        {30, 4, 0, 30, 4},           // without Shift both axes move
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " mods " << c.mods);
        open({{"obj-1", "+ 1", 100, 100, 60, 20}, {"obj-2", "+ 2", 300, 240, 60, 20}});
        t_object *a = box(p, "obj-1"), *b = box(p, "obj-2");
        select({a, b});
        box_drag(a, 110, 110, {{110 + c.dx / 2, 110}, {110 + c.dx, 110 + c.dy}}, c.mods);
        EXPECT_NEAR(rect_of(a).x, 100 + c.wantDx, 1e-9);
        EXPECT_NEAR(rect_of(a).y, 100 + c.wantDy, 1e-9);
        EXPECT_NEAR(rect_of(b).x, 300 + c.wantDx, 1e-9);
        EXPECT_NEAR(rect_of(b).y, 240 + c.wantDy, 1e-9);
        EXPECT_EQ(top_undo(), "Move boxes");
        expect_idle();
        jpatchercontroller_undo(controller());
        settle(view);
        EXPECT_NEAR(rect_of(a).x, 100, 1e-9);
        EXPECT_NEAR(rect_of(a).y, 100, 1e-9);
        EXPECT_NEAR(rect_of(b).x, 300, 1e-9);
        EXPECT_NEAR(rect_of(b).y, 240, 1e-9);
        kivo::test::pv::free_patchers(patchers);
        pump(1);
    }
}

TEST_F(CanvasGestureTest, OneBoxMoveIsNamedForOneBox) {
    open({{"obj-1", "+ 1", 100, 100, 60, 20}, {"obj-2", "+ 2", 300, 240, 60, 20}});
    t_object *a = box(p, "obj-1");
    box_drag(a, 110, 110, {{150, 130}}, 0);
    EXPECT_EQ(top_undo(), "Move box");
    EXPECT_NEAR(rect_of(a).x, 140, 1e-9);
    EXPECT_NEAR(rect_of(a).y, 120, 1e-9);
    EXPECT_NEAR(rect_of(box(p, "obj-2")).x, 300, 1e-9);
}

TEST_F(CanvasGestureTest, ClicksSelectAndShiftClickTogglesAtTheRelease) {
    open({{"obj-1", "+ 1", 100, 100, 60, 20}, {"obj-2", "+ 2", 300, 240, 60, 20}});
    t_object *a = box(p, "obj-1"), *b = box(p, "obj-2");
    select({a, b});

    // A press on an unselected box selects it alone, at the press.
    select({a});
    pvprobe_box_mouse(view, b, "down", 310, 250, 0);
    EXPECT_EQ(selected(), std::vector<t_object *>{b});
    pvprobe_box_mouse(view, b, "up", 310, 250, 0);
    EXPECT_EQ(selected(), std::vector<t_object *>{b});
    expect_idle();

    // Shift-click on a selected box: still selected during the press (a
    // drag would move it), removed at the release.
    select({a, b});
    pvprobe_box_mouse(view, a, "down", 110, 110, eShiftKey);
    EXPECT_EQ(selected().size(), 2u);
    pvprobe_box_mouse(view, a, "up", 110, 110, eShiftKey);
    EXPECT_EQ(selected(), std::vector<t_object *>{b});

    // Shift-click on an unselected box adds it at the press and keeps it.
    pvprobe_box_mouse(view, a, "down", 110, 110, eShiftKey);
    pvprobe_box_mouse(view, a, "up", 110, 110, eShiftKey);
    EXPECT_EQ(selected().size(), 2u);
    expect_idle();
    EXPECT_EQ(top_undo(), ""); // clicks edit nothing
}

TEST_F(CanvasGestureTest, OptionDragDuplicatesFromFourPixels) {
    open({{"obj-1", "+ 1", 100, 100, 60, 20}});
    t_object *a = box(p, "obj-1");
    select({a});

    box_drag(a, 110, 110, {{113, 110}}, eAltKey);
    EXPECT_EQ(box_count(), 1);
    EXPECT_NEAR(rect_of(a).x, 100, 1e-9);
    EXPECT_EQ(top_undo(), "");
    expect_idle();

    box_drag(a, 110, 110, {{114, 110}, {150, 140}}, eAltKey);
    EXPECT_EQ(box_count(), 2);
    EXPECT_NEAR(rect_of(a).x, 100, 1e-9) << "the original stays";
    t_object *copy = nullptr;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        if (b != a) copy = b;
    ASSERT_NE(copy, nullptr);
    EXPECT_NEAR(rect_of(copy).x, 140, 1e-9);
    EXPECT_NEAR(rect_of(copy).y, 130, 1e-9);
    expect_idle();

    jpatchercontroller_undo(controller());
    settle(view);
    EXPECT_EQ(box_count(), 1);
    EXPECT_NEAR(rect_of(box(p, "obj-1")).x, 100, 1e-9);
}

TEST_F(CanvasGestureTest, ShiftSizingKeepsProportionsAndMinimumsHoldTheOppositeEdge) {
    struct Case {
        long mode;
        double toX, toY; // where the handle is dragged (from the box's corner)
        long mods;
        Rect want;
    } cases[] = {
        // bottom right, 100 x 50 at (100, 100): to 150 x 60 the width grew
        // by the larger factor; to 120 x 90 the height did.
        {4, 250, 160, eShiftKey, {100, 100, 150, 75}},
        {4, 220, 190, eShiftKey, {100, 100, 180, 90}},
        // minimum width 40: dragged to 20 wide the box stays 40 and the
        // edge opposite the handle stays where it was.
        {4, 120, 150, 0, {100, 100, 40, 50}},
        {6, 180, 150, 0, {160, 100, 40, 50}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " to " << c.toX << "," << c.toY);
        open({{"obj-1", "+ 1", 100, 100, 100, 50}});
        t_object *a = box(p, "obj-1");
        object_attr_setlong(a, gensym("growboth"), 1);
        ASSERT_EQ(object_attr_enforcelocal(a, gensym("patching_size")), 0);
        t_atom min[2];
        atom_setfloat(min, 40);
        atom_setfloat(min + 1, 10);
        ASSERT_EQ(object_attr_attr_setvalueof(a, gensym("patching_size"), gensym("min"), 2, min), 0);
        select({a});
        const double fromX = c.mode == 6 ? 100 : 200, fromY = 150;
        long modes[8] = {}, positions[8] = {};
        const long handles = pvprobe_handles(view, a, modes, positions, 8);
        std::string made;
        for (long i = 0; i < handles; ++i) made += std::to_string(modes[i]) + " ";
        ASSERT_EQ(cgprobe_handle_mouse(view, a, c.mode, "down", fromX, fromY, c.mods), 0) << "handles: " << made;
        cgprobe_handle_mouse(view, a, c.mode, "drag", c.toX, c.toY, c.mods);
        cgprobe_handle_mouse(view, a, c.mode, "up", c.toX, c.toY, c.mods);
        settle(view);
        const Rect r = rect_of(a);
        EXPECT_NEAR(r.x, c.want.x, 1e-9);
        EXPECT_NEAR(r.y, c.want.y, 1e-9);
        EXPECT_NEAR(r.w, c.want.w, 1e-9);
        EXPECT_NEAR(r.h, c.want.h, 1e-9);
        expect_idle();
        jpatchercontroller_undo(controller());
        EXPECT_NEAR(rect_of(a).w, 100, 1e-9);
        EXPECT_NEAR(rect_of(a).h, 50, 1e-9);
        kivo::test::pv::free_patchers(patchers);
        pump(1);
    }
}

// A subpatcher view sized with Shift keeps its proportions, whatever was
// done on the canvas before: also when a box was moved to where the view's
// new edge would snap to it.
TEST_F(CanvasGestureTest, ShiftSizingASubpatcherViewIsTheSameAfterAnyEarlierGesture) {
    const BoxSpec view_box{"obj-1", "", 100, 100, 100, 50, 1, 1,
                           R"(,"embed":1,"patcher":{"fileversion":1,"boxes":[],"lines":[]})", "bpatcher"};
    auto handle_drag = [&](t_object *b, long mode, double fx, double fy, double tx, double ty, long mods) {
        ASSERT_EQ(cgprobe_handle_mouse(view, b, mode, "down", fx, fy, mods), 0);
        cgprobe_handle_mouse(view, b, mode, "drag", tx, ty, mods);
        cgprobe_handle_mouse(view, b, mode, "up", tx, ty, mods);
        settle(view);
    };
    struct Earlier {
        const char *name;
        std::function<void(t_object *, t_object *)> run;
    };
    const std::vector<Earlier> earlier = {
        {"nothing", [](t_object *, t_object *) {}},
        {"Shift-sizing an object box",
         [&](t_object *, t_object *other) {
             select({other});
             long modes[8] = {}, positions[8] = {};
             ASSERT_GT(pvprobe_handles(view, other, modes, positions, 8), 0);
             handle_drag(other, modes[0], 360, 111, 400, 121, eShiftKey);
         }},
        {"sizing an object box", [&](t_object *, t_object *other) {
             select({other});
             long modes[8] = {}, positions[8] = {};
             ASSERT_GT(pvprobe_handles(view, other, modes, positions, 8), 0);
             handle_drag(other, modes[0], 360, 111, 380, 111, 0);
         }},
        {"moving an object box", [&](t_object *, t_object *other) { box_drag(other, 310, 110, {{330, 117}}, 0); }},
        // Edges 2 px above and 3 px below where the view's bottom edge goes.
        {"moving an object box to end at 173", [&](t_object *, t_object *other) {
             box_drag(other, 310, 110, {{310, 161}}, 0);
         }},
        {"moving an object box to end at 178", [&](t_object *, t_object *other) {
             box_drag(other, 310, 110, {{310, 166}}, 0);
         }},
        {"moving the view", [&](t_object *v, t_object *) {
             box_drag(v, 150, 125, {{157, 128}}, 0);
             jpatchercontroller_undo(controller());
             settle(view);
         }},
        {"sizing the view", [&](t_object *v, t_object *) {
             select({v});
             handle_drag(v, 4, 200, 150, 213, 147, 0);
             jpatchercontroller_undo(controller());
             settle(view);
         }},
        {"Shift-sizing the view", [&](t_object *v, t_object *) {
             select({v});
             handle_drag(v, 4, 200, 150, 230, 170, eShiftKey);
             jpatchercontroller_undo(controller());
             settle(view);
         }},
    };
    for (const Earlier &e : earlier) {
        SCOPED_TRACE(e.name);
        open({view_box, {"obj-2", "+ 1", 300, 100, 60, 22}, {"obj-3", "print", 100, 250, 60, 22}});
        t_object *v = box(p, "obj-1"), *other = box(p, "obj-2");
        ASSERT_TRUE(v && other);
        ASSERT_EQ(object_classname(v), gensym("bpatcher"));
        object_attr_setlong(view, gensym("snaptoobjects"), 1);
        e.run(v, other);
        ASSERT_NEAR(rect_of(v).w, 100, 1e-9);
        select({v});
        handle_drag(v, 4, 200, 150, 250, 160, eShiftKey);
        const Rect r = rect_of(v);
        EXPECT_NEAR(r.x, 100, 1e-9);
        EXPECT_NEAR(r.y, 100, 1e-9);
        EXPECT_NEAR(r.w, 150, 1e-9);
        EXPECT_NEAR(r.h, 75, 1e-9);
        expect_idle();
        kivo::test::pv::free_patchers(patchers);
        pump(1);
    }
}

TEST_F(CanvasGestureTest, UndoingAShiftSizeThatScaledTheFontRestoresTheBoxExactly) {
    open({{"obj-1", "+ 1", 100, 100, 60, 22}});
    t_object *a = box(p, "obj-1");
    const double font = jbox_get_fontsize(a);
    const Rect before = rect_of(a);
    select({a});
    long modes[8] = {}, positions[8] = {};
    ASSERT_GT(pvprobe_handles(view, a, modes, positions, 8), 0);
    const double fromX = before.x + before.w, fromY = before.y + before.h / 2;
    ASSERT_EQ(cgprobe_handle_mouse(view, a, modes[0], "down", fromX, fromY, eShiftKey), 0);
    cgprobe_handle_mouse(view, a, modes[0], "drag", fromX + 40, fromY + 10, eShiftKey);
    cgprobe_handle_mouse(view, a, modes[0], "up", fromX + 40, fromY + 10, eShiftKey);
    settle(view);
    expect_idle();
    ASSERT_NE(jbox_get_fontsize(a), font) << "Shift scaled the font";
    jpatchercontroller_undo(controller());
    settle(view);
    EXPECT_EQ(jbox_get_fontsize(a), font);
    const Rect after = rect_of(a);
    EXPECT_NEAR(after.x, before.x, 1e-9);
    EXPECT_NEAR(after.w, before.w, 1e-9) << "the font came back after the rectangle and re-sized it";
    EXPECT_NEAR(after.h, before.h, 1e-9);
}

TEST_F(CanvasGestureTest, RubberBandSelectsWhatItTouchesAndShiftToggles) {
    open({{"obj-1", "+ 1", 100, 100, 60, 20}, {"obj-2", "+ 2", 300, 100, 60, 20}, {"obj-3", "+ 3", 100, 300, 60, 20}});
    t_object *a = box(p, "obj-1"), *b = box(p, "obj-2"), *c = box(p, "obj-3");

    cgprobe_canvas_mouse(view, "down", 50, 50, 0, 1);
    cgprobe_canvas_mouse(view, "drag", 200, 80, 0, 1);
    EXPECT_TRUE(selected().empty()) << "the band does not reach the boxes yet";
    cgprobe_canvas_mouse(view, "drag", 320, 130, 0, 1);
    EXPECT_EQ(sorted(selected()), sorted({a, b}));
    cgprobe_canvas_mouse(view, "drag", 120, 130, 0, 1); // shrinking gives b back
    EXPECT_EQ(selected(), std::vector<t_object *>{a});
    cgprobe_canvas_mouse(view, "up", 120, 130, 0, 1);
    expect_idle();

    // With Shift, boxes inside the band flip; those outside keep their state.
    select({a, c});
    cgprobe_canvas_mouse(view, "down", 50, 50, eShiftKey, 1);
    cgprobe_canvas_mouse(view, "drag", 320, 130, eShiftKey, 1);
    EXPECT_EQ(sorted(selected()), sorted({b, c}));
    cgprobe_canvas_mouse(view, "up", 320, 130, eShiftKey, 1);
    expect_idle();

    // A band drawn with Command puts the scaling frame over what it chose.
    ASSERT_EQ(bovprobe_scale_frame(view, nullptr, nullptr, nullptr, nullptr), -1);
    cgprobe_canvas_mouse(view, "down", 50, 50, eCommandKey, 1);
    cgprobe_canvas_mouse(view, "drag", 320, 130, eCommandKey, 1);
    cgprobe_canvas_mouse(view, "up", 320, 130, eCommandKey, 1);
    long framed = 0;
    ASSERT_EQ(bovprobe_scale_frame(view, nullptr, nullptr, &framed, nullptr), 0);
    EXPECT_EQ(framed, 2);
    expect_idle();

    // A plain click on empty canvas deselects everything.
    cgprobe_canvas_mouse(view, "down", 500, 400, 0, 1);
    cgprobe_canvas_mouse(view, "up", 500, 400, 0, 1);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(top_undo(), "");
}

TEST_F(CanvasGestureTest, DraggingBeyondTheEdgesScrolls) {
    open({{"obj-1", "+ 1", 100, 100, 60, 20}, {"obj-2", "+ 2", 3000, 3000, 60, 20}});
    ASSERT_EQ(pvprobe_set_canvas_size(view, 400, 300), 0);
    settle(view);
    int vw = 0, vh = 0;
    ASSERT_EQ(pvprobe_visible_size(view, &vw, &vh), 0);
    ASSERT_EQ(pvprobe_set_view_position(view, 1000, 500), 0);
    settle(view);
    int cw = 0, ch = 0, x0 = 0, y0 = 0;
    pvprobe_content(view, &cw, &ch, &x0, &y0);
    ASSERT_EQ(x0, 1000);

    struct Case {
        int px, py;
        int wantDx, wantDy;
    } cases[] = {
        {vw + 1000, vh / 2, 100, 0}, // 1,000 beyond the right edge: capped at 100
        {-1000, vh / 2, -200, 0},    // to the left the step is not capped
        {vw + 40, vh / 2, 8, 0},     // a small overshoot scrolls a fifth of it
        {vw / 2, vh / 2, 0, 0},      // inside: nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.px << "," << c.py);
        int bx = 0, by = 0;
        pvprobe_content(view, &cw, &ch, &bx, &by);
        cgprobe_canvas_mouse_viewport(view, "down", vw / 2, vh / 2 + 1, 0);
        cgprobe_canvas_mouse_viewport(view, "drag", c.px, c.py, 0);
        int ax = 0, ay = 0;
        pvprobe_content(view, &cw, &ch, &ax, &ay);
        EXPECT_EQ(ax - bx, c.wantDx);
        EXPECT_EQ(ay - by, c.wantDy);
        cgprobe_canvas_mouse_viewport(view, "up", c.px, c.py, 0);
        expect_idle();
    }
}

TEST_F(CanvasGestureTest, ReleasesWithoutADragLeaveNothingOpen) {
    open({{"obj-1", "+ 1", 100, 100, 60, 20}});
    t_object *a = box(p, "obj-1");
    select({a});
    // Releases that no press or drag preceded, on the canvas, a box and a
    // handle, with every modifier combination.
    for (long mods : {0L, (long)eShiftKey, (long)eAltKey, (long)eCommandKey, (long)(eShiftKey | eAltKey)}) {
        SCOPED_TRACE(mods);
        cgprobe_canvas_mouse(view, "up", 400, 400, mods, 1);
        expect_idle();
        pvprobe_box_mouse(view, a, "up", 110, 110, mods);
        expect_idle();
        cgprobe_handle_mouse(view, a, 3, "up", 160, 110, mods);
        expect_idle();
        // A press and release with no drag in between.
        pvprobe_box_mouse(view, a, "down", 110, 110, mods);
        pvprobe_box_mouse(view, a, "up", 110, 110, mods);
        expect_idle();
        cgprobe_canvas_mouse(view, "down", 400, 400, mods, 1);
        cgprobe_canvas_mouse(view, "up", 400, 400, mods, 1);
        expect_idle();
    }
    EXPECT_NEAR(rect_of(a).x, 100, 1e-9);
    EXPECT_EQ(top_undo(), "");
}

} // namespace
