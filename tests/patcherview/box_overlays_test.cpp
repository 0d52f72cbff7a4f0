// Overlays on boxes while editing: where sizing handles, the inspector
// button, the drag-over badge and guides sit at different zooms, and the
// scaling frame's regions, hit test, scaling, moving, bubble and undo.
#include <cmath>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/linklist.h"
#include "patcherview/canvas_probe.h"
#include "pv_fixture.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::LineSpec;
using kivo::test::pv::patcher_json;

struct Rect {
    double x, y, w, h;
};

// Copies a box's patching rectangle into the short Rect the checks compare with.
Rect rect_of(t_object *box) {
    t_rect r{};
    jbox_get_patching_rect(box, &r);
    return {r.x, r.y, r.width, r.height};
}

class BoxOverlaysTest : public kivo::test::pv::PatcherViewTest {
protected:
    // Loads the JSON built from the specs and returns null if that fails. Otherwise it makes an
    // unlocked, settled view and returns it.
    t_object *open(const std::vector<BoxSpec> &boxes, const std::vector<LineSpec> &lines = {}) {
        p = load(patcher_json(boxes, lines));
        if (!p) return nullptr;
        view = make_view(p);
        object_attr_setlong(view, gensym("locked"), 0);
        settle(view);
        return view;
    }

    void select(std::initializer_list<t_object *> boxes) {
        std::vector<t_atom> av(boxes.size());
        size_t i = 0;
        for (t_object *b : boxes) atom_setobj(&av[i++], b);
        // Asserts that the probe accepted the boxes, and settles so the overlays see the new
        // selection.
        ASSERT_EQ(pvprobe_select_boxes(view, static_cast<long>(av.size()), av.data()), 0);
        settle(view);
    }

    std::string bubble() {
        char buf[512];
        // Empty unless the probe returns 1, so "" means no bubble is shown.
        return bovprobe_scale_bubble(view, buf, sizeof buf) == 1 ? std::string(buf) : std::string();
    }

    long undo_steps() {
        auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
        // The undo stack's length, or -1 when there is no controller or undo manager.
        return c && c->undomanager ? static_cast<long>(linklist_getsize(c->undomanager->undostack)) : -1;
    }

    // Two boxes side by side whose span is 100 x 20 at (100, 100).
    void open_pair(const std::string &extraA = "", const std::string &extraB = "") {
        // a spans 100 to 140 and b spans 160 to 200, so the frame starts at x 100 and is 100 wide.
        // The toggle must turn the frame on.
        ASSERT_NE(open({{"a", "+ 1", 100, 100, 40, 20, 1, 1, extraA}, {"b", "+ 2", 160, 100, 40, 20, 1, 1, extraB}}),
                  nullptr);
        a = box(p, "a");
        b = box(p, "b");
        ASSERT_TRUE(a && b);
        select({a, b});
        ASSERT_EQ(bovprobe_scale_toggle(view), 1);
        double f[4];
        ASSERT_EQ(bovprobe_scale_frame(view, f, nullptr, nullptr, nullptr), 0);
        ASSERT_DOUBLE_EQ(f[0], 100);
        ASSERT_DOUBLE_EQ(f[2], 100);
    }

    // Drags the right middle square of the frame by dx canvas units.
    void drag_right(double dx, long modifiers = 0) {
        double f[4];
        ASSERT_EQ(bovprobe_scale_frame(view, f, nullptr, nullptr, nullptr), 0);
        // The press point is the frame's right edge at its middle height, rounded to a whole unit.
        double x = f[0] + f[2], y = f[1] + std::nearbyint(f[3] / 2);
        // Region 3 is the right middle square, as the region table below confirms.
        ASSERT_EQ(bovprobe_scale_region_at(view, x, y), 3);
        bovprobe_scale_mouse(view, "down", x, y, modifiers);
        // A drag halfway and then the full distance. No release is sent, so callers read the state
        // mid-gesture and send "up" themselves.
        bovprobe_scale_mouse(view, "drag", x + dx / 2, y, modifiers);
        bovprobe_scale_mouse(view, "drag", x + dx, y, modifiers);
    }

    t_object *p = nullptr, *view = nullptr, *a = nullptr, *b = nullptr;
};

TEST_F(BoxOverlaysTest, SizingHandlesSitOnTheBorderInsetCorners) {
    ASSERT_NE(open({{"obj-1", "+ 1", 100, 100, 60, 20}}), nullptr);
    t_object *bx = box(p, "obj-1");
    // With a 1-unit border, each handle is centred half a unit inside the corner. For example, the
    // top left handle is 8 wide centred at 100.5, so it starts at 96.5.
    jbox_set_outline(bx, 1); // a border 1 unit thick
    settle(view);
    struct Case {
        long position;
        Rect want;
    } cases[] = {
        {4, {155.5, 115.5, 8, 8}}, // bottom right
        {1, {126, 96.5, 8, 8}},    // top
        {0, {96.5, 96.5, 8, 8}},   // top left
        {7, {96.5, 106, 8, 8}},    // left: the exact middle
        {5, {126, 115.5, 8, 8}},   // bottom
    };
    // Middle handles centre on the box's middle, so the top one starts at 130 minus 4, which is
    // 126, and the left one at 110 minus 4, which is 106.
    for (const Case &c : cases) {
        double r[4];
        ASSERT_EQ(bovprobe_handle_rect(view, bx, c.position, r), 0);
        EXPECT_NEAR(r[0], c.want.x, 1e-9) << "position " << c.position;
        EXPECT_NEAR(r[1], c.want.y, 1e-9) << "position " << c.position;
        EXPECT_DOUBLE_EQ(r[2], c.want.w);
        EXPECT_DOUBLE_EQ(r[3], c.want.h);
    }
    // Far out, a handle stays 2 pixels wide.
    pvprobe_zoomto(view, 0.2, 0, 0, 0);
    settle(view);
    double r[4];
    ASSERT_EQ(bovprobe_handle_rect(view, bx, 4, r), 0);
    // At zoom 0.2, 10 canvas units are 2 pixels.
    EXPECT_NEAR(r[2], 10.0, 1e-9);
}

TEST_F(BoxOverlaysTest, InspectorButtonAndBadgeFollowTheZoom) {
    ASSERT_NE(open({{"obj-1", "+ 1", 100, 100, 60, 20}}), nullptr);
    t_object *bx = box(p, "obj-1");
    for (double zoom : {1.0, 2.0}) {
        pvprobe_zoomto(view, zoom, 0, 0, 0);
        settle(view);
        double r[4];
        ASSERT_EQ(bovprobe_inspector_rect(view, bx, r), 0);
        // The width in canvas units is 16 pixels divided by the zoom: 16 at zoom 1 and 8 at zoom
        // 2.
        EXPECT_NEAR(r[2], 16 / zoom, 1e-9) << "16 pixels at zoom " << zoom;
        EXPECT_NEAR(r[0] + r[2], 103.5, 1e-9) << "ends 3.5 units inside the box";
        // The box is 20 tall from y 100, so its middle is 110.
        EXPECT_NEAR(r[1] + r[3] / 2, 110, 1e-9) << "centred on the box";

        ASSERT_EQ(bovprobe_badge_rect(view, bx, 16, r), 0);
        // The badge ends 7 units past the box's right edge at 160, so it starts at 151, and its
        // top is 7 units above the box. It stays 16 units wide at both zooms.
        EXPECT_NEAR(r[0], 100 + 60 + 7 - 16, 1e-9) << "top right of the box component";
        EXPECT_NEAR(r[1], 93, 1e-9);
        EXPECT_DOUBLE_EQ(r[2], 16);
    }
}

TEST_F(BoxOverlaysTest, GuidesAreOneUnitThickWhicheverWayRound) {
    ASSERT_NE(open({{"obj-1", "+ 1", 100, 100, 60, 20}}), nullptr);
    struct Case {
        double x1, y1, x2, y2;
        Rect want;
    } cases[] = {
        {50, 10, 50, 90, {50, 10, 1, 80}},
        {50, 90, 50, 10, {50, 10, 1, 80}},
        {90, 40, 10, 40, {10, 40, 80, 1}},
        {5, 5, 5, 5, {5, 5, 1, 1}},
    };
    // Endpoints given in either order produce the same rectangle, and a zero-length guide still
    // comes out 1 by 1.
    for (const Case &c : cases) {
        double r[4];
        ASSERT_EQ(bovprobe_guide_new(view, c.x1, c.y1, c.x2, c.y2, r), 0);
        EXPECT_DOUBLE_EQ(r[0], c.want.x);
        EXPECT_DOUBLE_EQ(r[1], c.want.y);
        EXPECT_DOUBLE_EQ(r[2], c.want.w);
        EXPECT_DOUBLE_EQ(r[3], c.want.h);
    }
}

// Pixels of two paints that differ, around a canvas point.
long differing(t_object *view, t_jsurface *a, t_jsurface *b, double x, double y, long w, long h) {
    // The canvas point is turned into content pixels and shifted by the content origin, giving an
    // index into the painted surfaces.
    int cw = 0, ch = 0, vx = 0, vy = 0, px = 0, py = 0;
    pvprobe_content(view, &cw, &ch, &vx, &vy);
    pvprobe_canvas_to_content(view, x, y, &px, &py);
    long n = 0;
    for (long j = py - vy; j < py - vy + h; ++j)
        for (long i = px - vx; i < px - vx + w; ++i) {
            t_jrgba p{}, q{};
            jgraphics_image_surface_get_pixel(a, i, j, &p);
            jgraphics_image_surface_get_pixel(b, i, j, &q);
            // Alpha is ignored. A pixel counts as differing when its red, green and blue
            // differences add up to more than 0.05.
            if (std::fabs(p.red - q.red) + std::fabs(p.green - q.green) + std::fabs(p.blue - q.blue) > 0.05) ++n;
        }
    return n;
}

TEST_F(BoxOverlaysTest, GuideAndScalingFrameShowInPixels) {
    open_pair();
    // open_pair turned the frame on, so this toggle turns it off for the plain paint.
    ASSERT_EQ(bovprobe_scale_toggle(view), 0) << "the scale command toggles";
    pvprobe_set_canvas_size(view, 400, 300);
    settle(view);
    double ms = 0;
    t_jsurface *plain = pvprobe_paint(view, &ms);
    ASSERT_NE(plain, nullptr);
    // A vertical guide from (50, 10) to (50, 90), drawn before the frame is toggled back on.
    ASSERT_EQ(bovprobe_guide_new(view, 50, 10, 50, 90, nullptr), 0);
    ASSERT_EQ(bovprobe_scale_toggle(view), 1);
    t_jsurface *over = pvprobe_paint(view, &ms);
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(differing(view, plain, over, 50, 40, 1, 10), 10) << "the guide, one pixel wide";
    EXPECT_EQ(differing(view, plain, over, 52, 40, 3, 10), 0) << "nothing beside it";
    // x 145 to 154 lies between a, which ends at 140, and b, which starts at 160, so only the
    // frame's edge can paint there.
    EXPECT_GT(differing(view, plain, over, 145, 99, 10, 2), 0) << "the frame's top edge between the boxes";
    EXPECT_EQ(differing(view, plain, over, 145, 104, 10, 10), 0) << "the body is not filled";
    // The test owns both painted surfaces and destroys them.
    jgraphics_surface_destroy(plain);
    jgraphics_surface_destroy(over);
}

TEST_F(BoxOverlaysTest, ScalingFrameRegionsSquaresWinOverTheBody) {
    open_pair();
    double f[4], place[4];
    long nboxes = 0;
    ASSERT_EQ(bovprobe_scale_frame(view, f, place, &nboxes, nullptr), 0);
    EXPECT_EQ(nboxes, 2);
    // The frame grown by 6 on each side: x 100 - 6 = 94, width 100 + 12 = 112.
    EXPECT_DOUBLE_EQ(place[0], 94) << "the frame grown by 6";
    EXPECT_DOUBLE_EQ(place[2], 112);
    struct Case {
        double x, y;
        long region;
    } cases[] = {
        {100, 100, 0}, {150, 100, 1}, {200, 100, 2}, {200, 110, 3}, {200, 120, 4},
        {150, 120, 5}, {100, 120, 6}, {100, 110, 7}, {150, 110, 8},
        {199, 101, 2},  // inside the body too: the square wins
        {120, 112, 8},  // inside the span between the two boxes
        {96, 112, -1},  // in the margin, on no square
        {203, 110, -1}, // a square's right edge is outside it
    };
    // Squares 0 to 7 run clockwise from the top left corner, and 8 is the body.
    for (const Case &c : cases)
        EXPECT_EQ(bovprobe_scale_region_at(view, c.x, c.y), c.region) << "at " << c.x << ", " << c.y;
}

TEST_F(BoxOverlaysTest, DraggingTheRightSquareScalesPositionsAndWidths) {
    open_pair();
    drag_right(30);
    // The gesture is still open, since drag_right sends no release.
    EXPECT_EQ(bovprobe_scale_gesture(view), 1);
    Rect ra = rect_of(a), rb = rect_of(b);
    // A 30-unit drag on a 100-wide frame scales by 1.3. Widths go from 40 to 52, and b's offset of
    // 60 becomes 78, so b lands at 178.
    EXPECT_NEAR(ra.x, 100, 1e-9) << "the left edge stays";
    EXPECT_NEAR(ra.w, 52, 1e-9);
    EXPECT_NEAR(rb.x, 178, 1e-9) << "offset 60 from the left edge becomes 78";
    EXPECT_NEAR(rb.w, 52, 1e-9);
    std::string text = bubble();
    EXPECT_EQ(text.rfind("scale: width=130.0%", 0), 0u) << text;

    bovprobe_scale_mouse(view, "up", 0, 0, 0);
    EXPECT_EQ(bovprobe_scale_gesture(view), 0);
    EXPECT_EQ(bubble(), "") << "the bubble goes with the release";
    EXPECT_EQ(undo_steps(), 1) << "the whole drag is one step";
    // One undo restores both boxes' sizes and positions.
    jpatchercontroller_undo(reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p)));
    EXPECT_NEAR(rect_of(a).w, 40, 1e-9);
    EXPECT_NEAR(rect_of(b).x, 160, 1e-9);
    EXPECT_NEAR(rect_of(b).w, 40, 1e-9);
}

TEST_F(BoxOverlaysTest, CommandScalesOnlyTheSpacing) {
    open_pair();
    drag_right(30, eCommandKey);
    // With Command, only the offsets scale: b still moves to 178, but both boxes keep 40 by 20.
    EXPECT_NEAR(rect_of(a).w, 40, 1e-9);
    EXPECT_NEAR(rect_of(b).x, 178, 1e-9);
    EXPECT_NEAR(rect_of(b).w, 40, 1e-9);
    EXPECT_NEAR(rect_of(b).h, 20, 1e-9);
    EXPECT_EQ(bubble().rfind("scale spacing: ", 0), 0u) << bubble();
    bovprobe_scale_mouse(view, "up", 0, 0, 0);
}

TEST_F(BoxOverlaysTest, ShiftKeepsTheFramesProportions) {
    open_pair();
    // The bottom right square dragged 30 to the right only: with Shift the
    // bottom follows, so the 100 x 20 frame becomes 130 x 26.
    bovprobe_scale_mouse(view, "down", 200, 120, eShiftKey);
    bovprobe_scale_mouse(view, "drag", 230, 120, eShiftKey);
    double f[4];
    ASSERT_EQ(bovprobe_scale_frame(view, f, nullptr, nullptr, nullptr), 0);
    EXPECT_NEAR(f[2], 130, 1e-9);
    EXPECT_NEAR(f[3], 26, 1e-9);
    bovprobe_scale_mouse(view, "up", 230, 120, eShiftKey);
}

TEST_F(BoxOverlaysTest, GrowthFlagsDecideTheHeight) {
    struct Case {
        const char *flag;
        double width, height;
    } cases[] = {
        {"nogrow", 40, 20},   // only moves
        {"growboth", 52, 20}, // each axis on its own: a horizontal drag keeps the height
        {nullptr, 52, 26},    // keeps its aspect ratio
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flag ? c.flag : "no flag");
        open_pair();
        if (c.flag) object_attr_setlong(b, gensym(c.flag), 1);
        // Confirms the flag was really set before dragging, so a case cannot pass on an ignored
        // attribute.
        ASSERT_EQ(c.flag ? object_attr_getlong(b, gensym(c.flag)) : 0, c.flag ? 1 : 0);
        drag_right(30);
        bovprobe_scale_mouse(view, "up", 0, 0, 0);
        Rect rb = rect_of(b);
        // The frame scales by 1.3 horizontally, so b lands at 178 under every flag. A height of 26
        // is 20 times 1.3.
        EXPECT_NEAR(rb.x, 178, 1e-9);
        EXPECT_NEAR(rb.w, c.width, 1e-9);
        EXPECT_NEAR(rb.h, c.height, 1e-9);
        // Each case frees its patchers so open_pair starts over.
        kivo::test::pv::free_patchers(patchers);
        pump(1);
    }
}

TEST_F(BoxOverlaysTest, ScaledRectangleByGrowthFlags) {
    // Start frame (100, 100, 100, 50) stretched to (100, 100, 130, 75); a
    // box (160, 110, 40, 20) in it.
    const double start[4] = {160, 110, 40, 20}, frame[4] = {100, 100, 100, 50}, edges[4] = {100, 100, 230, 175};
    struct Case {
        long sizeToo, growy, growboth;
        Rect want;
    } cases[] = {
        {0, 0, 0, {178, 115, 40, 20}}, // positions only
        {1, 1, 0, {178, 115, 52, 52}}, // height follows width
        {1, 0, 1, {178, 115, 52, 30}}, // both axes on their own
        {1, 1, 1, {178, 115, 52, 30}}, // growboth wins over growy
        {1, 0, 0, {178, 115, 52, 26}}, // keeps its aspect ratio
    };
    // Width scales by 130/100 = 1.3 and height by 75/50 = 1.5. The offset (60, 10) becomes (78,
    // 15), giving (178, 115), and the width becomes 52. The heights are 52 when following the
    // width, 20 times 1.5 = 30 on its own axis, and 20 times 1.3 = 26 keeping the aspect ratio.
    for (const Case &c : cases) {
        double r[4];
        ASSERT_EQ(bovprobe_scaled_rect(start, frame, edges, c.sizeToo, c.growy, c.growboth, r), 0);
        EXPECT_NEAR(r[0], c.want.x, 1e-9);
        EXPECT_NEAR(r[1], c.want.y, 1e-9);
        EXPECT_NEAR(r[2], c.want.w, 1e-9) << c.sizeToo << c.growy << c.growboth;
        EXPECT_NEAR(r[3], c.want.h, 1e-9) << c.sizeToo << c.growy << c.growboth;
    }
    // A frame without width leaves offsets alone instead of dividing by 0.
    const double flat[4] = {100, 100, 0, 50};
    double r[4];
    ASSERT_EQ(bovprobe_scaled_rect(start, flat, edges, 1, 0, 0, r), 0);
    EXPECT_TRUE(std::isfinite(r[0]) && std::isfinite(r[2]));
}

TEST_F(BoxOverlaysTest, AReleaseWithoutADragLeavesNoUndoStep) {
    open_pair();
    // (200, 110) is square 3. It is pressed and released without a drag.
    bovprobe_scale_mouse(view, "down", 200, 110, 0);
    bovprobe_scale_mouse(view, "up", 200, 110, 0);
    EXPECT_EQ(bovprobe_scale_gesture(view), 0);
    EXPECT_EQ(undo_steps(), 0);
    EXPECT_NEAR(rect_of(b).x, 160, 1e-9);
    // A press on no region does nothing when dragged either.
    bovprobe_scale_mouse(view, "down", 300, 300, 0);
    bovprobe_scale_mouse(view, "drag", 330, 300, 0);
    bovprobe_scale_mouse(view, "up", 330, 300, 0);
    EXPECT_EQ(undo_steps(), 0);
}

TEST_F(BoxOverlaysTest, DraggingTheBodyMovesByPixelsOverZoom) {
    open_pair();
    pvprobe_zoomto(view, 2.0, 0, 0, 0);
    settle(view);
    bovprobe_scale_mouse(view, "down", 150, 110, 0);
    // The point moves 6 canvas units, so both boxes shift by 6 and b keeps its width.
    bovprobe_scale_mouse(view, "drag", 156, 110, 0); // 12 pixels at zoom 2
    EXPECT_NEAR(rect_of(a).x, 106, 1e-9);
    EXPECT_NEAR(rect_of(b).x, 166, 1e-9);
    EXPECT_NEAR(rect_of(b).w, 40, 1e-9);
    // The bubble reports the move of 6 units across and 0 down.
    EXPECT_EQ(bubble(), "move: \xce\x94x=6 \xce\x94y=0");
    bovprobe_scale_mouse(view, "up", 156, 110, 0);
    EXPECT_EQ(undo_steps(), 1);
}

TEST_F(BoxOverlaysTest, CordCornersScaleWithTheBoxes) {
    // The cord has four corner points: (110, 130), (150, 130), (150, 140) and (170, 140).
    ASSERT_NE(open({{"a", "+ 1", 100, 100, 40, 20}, {"b", "+ 2", 160, 100, 40, 20}},
                   {{"a", 0, "b", 0, ",\"midpoints\":[110.0,130.0,150.0,130.0,150.0,140.0,170.0,140.0]"}}),
              nullptr);
    a = box(p, "a");
    b = box(p, "b");
    select({a, b});
    ASSERT_EQ(bovprobe_scale_toggle(view), 1);
    long nlines = 0;
    double f[4];
    ASSERT_EQ(bovprobe_scale_frame(view, f, nullptr, nullptr, &nlines), 0);
    EXPECT_EQ(nlines, 1);
    ASSERT_DOUBLE_EQ(f[2], 100);
    drag_right(30);
    bovprobe_scale_mouse(view, "up", 0, 0, 0);
    long ac = 0;
    t_atom *av = nullptr;
    // The returned array is allocated for the test and freed with sysmem_freeptr below.
    ASSERT_EQ(object_attr_getvalueof(first_line(p), gensym("midpoints"), &ac, &av), 0);
    // The corners next to the boxes follow the outlet and inlet; the two
    // free ones in the middle scale like box origins.
    ASSERT_EQ(ac, 8);
    // The middle corners at x 150 become 100 + 50 times 1.3 = 165. The drag is horizontal, so
    // their y values stay.
    EXPECT_NEAR(atom_getfloat(av + 2), 165, 1e-9);
    EXPECT_NEAR(atom_getfloat(av + 3), 130, 1e-9);
    EXPECT_NEAR(atom_getfloat(av + 4), 165, 1e-9);
    EXPECT_NEAR(atom_getfloat(av + 5), 140, 1e-9);
    sysmem_freeptr(av);
}

TEST_F(BoxOverlaysTest, ABoxDeletedUnderTheFrameIsSkipped) {
    open_pair();
    // The canvas would drop the frame with the selection; a frame that
    // outlives its box must still not touch it.
    object_free(b);
    settle(view);
    // If the frame did not survive the deletion, it is toggled on again over a.
    if (bovprobe_scale_frame(view, nullptr, nullptr, nullptr, nullptr) != 0) {
        ASSERT_EQ(bovprobe_scale_toggle(view), 1) << "remade over what is left";
    }
    double f[4];
    ASSERT_EQ(bovprobe_scale_frame(view, f, nullptr, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(f[2], 40) << "only the box that is left";
    // A 20-unit drag on the 40-wide frame scales by 1.5, so a becomes 60 wide.
    drag_right(20);
    bovprobe_scale_mouse(view, "up", 0, 0, 0);
    EXPECT_NEAR(rect_of(a).w, 60, 1e-9);
}

} // namespace
