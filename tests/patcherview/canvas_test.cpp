// The canvas of a patcher view: coordinate conversions, sizing of the
// content and the world, zoom, scroll animation, the grid tile, the
// hidden-state and moving-box accessors, snapshots, and boxes far from
// the origin or with rectangles that are no rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "kivo/attr.h"
#include "kivo/jaccess.h"
#include "kivo/jgraphics.h"
#include "kivo/sysmem.h"
#include "pv_fixture.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::patcher_json;
using kivo::test::pv::PatcherViewTest;

// Box components reach this far past every side of their patching rectangle. The box at (10, 20)
// sized 50 x 20 below gets canvas bounds (3, 13, 64, 34): 7 less at the corner and 14 more in each
// size.
constexpr double kMargin = 7; // a box component's margin around its box

// Each test builds its views through view_of, which stores the loaded patcher in p. A second
// view_of call replaces p, so box(p, id) then finds boxes of the newest patcher only.
class CanvasTest : public PatcherViewTest {
protected:
    // A windowless view of the boxes on a 400 x 300 canvas.
    t_object *view_of(const std::vector<BoxSpec> &boxes, const std::string &extra = "") {
        // Loading or making the view can fail and then nullptr comes back, which is why every test
        // asserts the view before using it.
        p = load(patcher_json(boxes, {}, extra));
        if (!p) return nullptr;
        t_object *v = make_view(p);
        if (!v) return nullptr;
        // The canvas size is set before settling, so content, world and visible sizes are read
        // against 400 x 300 in every test.
        pvprobe_set_canvas_size(v, 400, 300);
        settle(v);
        return v;
    }

    // Returned in the order origin x, origin y, width, height. An unchanged world is {32768,
    // 32768, 65536, 65536}.
    std::vector<int> world_of(t_object *v) {
        int ox = 0, oy = 0, w = 0, h = 0;
        pvprobe_world(v, &ox, &oy, &w, &h);
        return {ox, oy, w, h};
    }

    std::vector<int> layer_bounds(t_object *v, const char *id) {
        // Starting at -1 makes a failed probe show in the compared vector. The canvas-space output
        // is not wanted and is passed as null.
        int r[4] = {-1, -1, -1, -1};
        EXPECT_EQ(pvprobe_box_bounds(v, box(p, id), nullptr, r), 0) << id;
        return {r[0], r[1], r[2], r[3]};
    }

    // Channels come back as red, green, blue, alpha, and the tests compare them with a tolerance
    // of 0.02.
    static std::vector<double> rgba(t_jsurface *s, long x, long y) {
        t_jrgba c{};
        jgraphics_image_surface_get_pixel(s, x, y, &c);
        return {c.red, c.green, c.blue, c.alpha};
    }

    // Keeps the atoms' order, so comparisons that should not depend on order must sort first.
    static std::vector<t_object *> objects(long n, t_atom *a) {
        std::vector<t_object *> v;
        for (long i = 0; i < n; ++i) v.push_back(static_cast<t_object *>(atom_getobj(a + i)));
        return v;
    }

    // Sorted: the order is the order the components were made in.
    std::vector<t_object *> hidden_boxes(t_object *v) {
        long n = 0;
        t_atom *a = nullptr;
        // The probe allocates the atom array, which is freed here only when one came back. Sorting
        // by address then lets results compare as sets.
        pvprobe_get_hidden(v, "boxes", &n, &a);
        std::vector<t_object *> out = objects(n, a);
        if (a) sysmem_freeptr(a);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Sorts by pointer value, so two lists holding the same boxes compare equal in whatever order
    // they were built.
    static std::vector<t_object *> sorted(std::vector<t_object *> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    t_object *p = nullptr;
};

// ---- conversions

TEST_F(CanvasTest, BoxIsPlacedInsideItsMarginAtEveryZoom) {
    t_object *v = view_of({{"obj-1", "a", 10, 20, 50, 20}, {"obj-2", "b", 8, 60, 1, 20}, {"obj-3", "c", 10.4, 100.6, 50, 20}});
    ASSERT_NE(v, nullptr);
    double canvas[4];
    int layer[4];
    ASSERT_EQ(pvprobe_box_bounds(v, box(p, "obj-1"), canvas, layer), 0);
    EXPECT_EQ(std::vector<double>(canvas, canvas + 4), (std::vector<double>{3, 13, 64, 34}));
    // Layer coordinates at zoom 1 are canvas coordinates plus the world origin 32768, so 3 and 13
    // become 32771 and 32781 with the size unchanged.
    EXPECT_EQ(std::vector<int>(layer, layer + 4), (std::vector<int>{32771, 32781, 64, 34}));

    // Both corners are converted (halves upward), never the size scaled:
    // at 1.5 the box at 8 with width 1 spans 1..16 -> 1.5..24 -> 2..24,
    // width 22 where scaling 15 x 1.5 would give 23.
    struct Case {
        const char *id;
        double zoom;
        std::vector<int> bounds;
    } cases[] = {
        {"obj-3", 1.0, {32768 + 3, 32768 + 94, 64, 34}}, // 3.4 -> 3, 93.6 -> 94, right 67.4 -> 67
        {"obj-1", 1.5, {32768 + 5, 32768 + 20, 96, 51}}, // 4.5 -> 5, 19.5 -> 20, 100.5 -> 101, 70.5 -> 71
        {"obj-2", 1.5, {32768 + 2, 32768 + 80, 22, 51}},
    };
    // Each case zooms absolutely from whatever zoom the case before left, and the returned zoom is
    // checked against the one asked for.
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(pvprobe_zoomto(v, c.zoom, 0, 0, 0), c.zoom);
        EXPECT_EQ(layer_bounds(v, c.id), c.bounds) << c.id << " at zoom " << c.zoom;
    }
}

TEST_F(CanvasTest, CanvasWorldConversionsRoundHalvesUpAndRoundTrip) {
    t_object *v = view_of({});
    ASSERT_NE(v, nullptr);
    struct Case {
        double zoom, x, y;
        int wx, wy;
    } cases[] = {
        {1.0, 10.4, 20.6, 32778, 32789}, {1.0, 0.5, -0.5, 32769, 32768}, {1.0, -1.5, -2.5, 32767, 32766},
        {1.5, 7, 1, 32779, 32770},       {2.0, -0.25, 0.25, 32768, 32769}, {0.5, 3, -3, 32770, 32767},
    };
    // World is canvas times zoom, rounded with halves toward positive infinity, plus 32768. So
    // -0.5 gives 0 and -1.5 gives -1, and 7 at zoom 1.5 is 10.5, rounded to 11, giving 32779.
    for (const Case &c : cases) {
        ASSERT_DOUBLE_EQ(pvprobe_zoomto(v, c.zoom, 0, 0, 0), c.zoom);
        int wx = 0, wy = 0;
        ASSERT_EQ(pvprobe_canvas_to_world(v, c.x, c.y, &wx, &wy), 0);
        EXPECT_EQ(wx, c.wx) << c.x << " at " << c.zoom;
        EXPECT_EQ(wy, c.wy) << c.y << " at " << c.zoom;
        double bx = 0, by = 0;
        ASSERT_EQ(pvprobe_world_to_canvas(v, wx, wy, &bx, &by), 0);
        // Rounding to a world pixel loses at most half a pixel, which is 0.5 / zoom in canvas
        // units: up to 1 at zoom 0.5 and 0.25 at zoom 2.
        EXPECT_LE(std::abs(bx - c.x), 0.5 / c.zoom + 1e-9);
        EXPECT_LE(std::abs(by - c.y), 0.5 / c.zoom + 1e-9);
    }
}

// ---- content sizing

TEST_F(CanvasTest, EmptyPatcherSpansFromOriginToCanvasSize) {
    t_object *v = view_of({});
    ASSERT_NE(v, nullptr);
    int w = 0, h = 0, vx = -1, vy = -1;
    // With no boxes the content is exactly the 400 x 300 canvas, and the viewport starts at its
    // origin.
    ASSERT_EQ(pvprobe_content(v, &w, &h, &vx, &vy), 0);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    EXPECT_EQ(vx, 0);
    EXPECT_EQ(vy, 0);
    int cx = -1, cy = -1;
    ASSERT_EQ(pvprobe_canvas_to_content(v, 0, 0, &cx, &cy), 0);
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cy, 0);
    // A content no wider than the viewport cannot scroll.
    pvprobe_set_view_position(v, 50, 40);
    // Null outputs are accepted for the values not read.
    pvprobe_content(v, nullptr, nullptr, &vx, &vy);
    EXPECT_EQ(vx, 0);
    EXPECT_EQ(vy, 0);
}

TEST_F(CanvasTest, NegativeBoxesMoveTheContentEdgeAndKeepTheVisiblePoint) {
    // A box at (-100, -50) pushes the content's top-left edge to the box's own corner, without the
    // margin. The content grows to 500 x 350, and canvas (-100, -50) becomes content (0, 0).
    t_object *v = view_of({{"obj-1", "a", -100, -50, 50, 20}});
    ASSERT_NE(v, nullptr);
    int w = 0, h = 0, cx = 0, cy = 0;
    ASSERT_EQ(pvprobe_content(v, &w, &h, nullptr, nullptr), 0);
    EXPECT_EQ(w, 500);
    EXPECT_EQ(h, 350);
    pvprobe_canvas_to_content(v, -100, -50, &cx, &cy);
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cy, 0);

    // Show canvas (0, 0) at the top-left; another update keeps it there.
    pvprobe_set_view_position(v, 100, 50);
    // The flush runs another update, and the position set in content coordinates must survive it
    // unchanged.
    pvprobe_flush(v);
    int vx = 0, vy = 0;
    pvprobe_content(v, nullptr, nullptr, &vx, &vy);
    EXPECT_EQ(vx, 100);
    EXPECT_EQ(vy, 50);
}

TEST_F(CanvasTest, MinimumViewSpanIsReachable) {
    t_object *v = view_of({});
    ASSERT_NE(v, nullptr);
    t_patcherview *pv = patcherview_cast(v);
    ASSERT_NE(pv, nullptr);
    // The span is written straight into the view's fields and applied by the flush below. The
    // checks then need canvas (-30, 0) through (2000, 1500) to be reachable by scrolling.
    pv->minimumviewspan[0] = -30;
    pv->minimumviewspan[1] = 0;
    pv->minimumviewspan[2] = 2030;
    pv->minimumviewspan[3] = 1500;
    pvprobe_flush(v);
    int vw = 0, vh = 0, vx = 0, vy = 0;
    pvprobe_visible_size(v, &vw, &vh);
    // An out-of-range position is clamped to the largest scroll position, which the far-corner
    // check relies on.
    pvprobe_set_view_position(v, 1000000, 1000000);
    pvprobe_content(v, nullptr, nullptr, &vx, &vy);
    int wx = 0, wy = 0;
    // The far corner is visible at the largest scroll position ...
    pvprobe_canvas_to_content(v, 2000, 1500, &wx, &wy);
    EXPECT_LE(wx, vx + vw);
    EXPECT_LE(wy, vy + vh);
    // ... and the near one at the smallest.
    pvprobe_set_view_position(v, 0, 0);
    pvprobe_canvas_to_content(v, -30, 0, &wx, &wy);
    EXPECT_GE(wx, 0);
}

// ---- zoom

TEST_F(CanvasTest, ZoomSnapsToOneAndIgnoresTinyChanges) {
    t_object *v = view_of({{"obj-1", "a", 10, 20, 50, 20}});
    ASSERT_NE(v, nullptr);
    // A change of 0.0005 from the current zoom is ignored, and 1.005 and 0.991 both snap to
    // exactly 1.
    EXPECT_DOUBLE_EQ(pvprobe_zoomto(v, 1.5, 0, 0, 0), 1.5);
    EXPECT_DOUBLE_EQ(pvprobe_zoomto(v, 1.5005, 0, 0, 0), 1.5);
    EXPECT_EQ(pvprobe_zoomto(v, 1.005, 0, 0, 0), 1.0);
    EXPECT_EQ(pvprobe_zoomto(v, 0.991, 0, 0, 0), 1.0);
    // Zooms that place nothing are refused.
    EXPECT_EQ(pvprobe_zoomto(v, 0, 0, 0, 0), 1.0);
    // The refused zooms return 1.0, the zoom already in place after the snap above.
    EXPECT_EQ(pvprobe_zoomto(v, -2, 0, 0, 0), 1.0);
    EXPECT_EQ(pvprobe_zoomto(v, NAN, 0, 0, 0), 1.0);
}

TEST_F(CanvasTest, ZoomKeepsTheCentreOrTheAnchor) {
    // The distant box makes the content big enough to scroll to (300, 200) and to keep scrolling
    // after zooming.
    t_object *v = view_of({{"obj-1", "a", 1500, 1200, 50, 20}});
    ASSERT_NE(v, nullptr);
    pvprobe_set_view_position(v, 300, 200);
    int vw = 0, vh = 0, vx = 0, vy = 0;
    pvprobe_visible_size(v, &vw, &vh);
    pvprobe_content(v, nullptr, nullptr, &vx, &vy);
    ASSERT_EQ(vx, 300);
    // Canvas point under the centre (content (0,0) is canvas (0,0) here).
    const double centreX = vx + vw / 2.0, centreY = vy + vh / 2.0;

    // Without an anchor the check allows 2 pixels for the rounding of the scroll position.
    ASSERT_DOUBLE_EQ(pvprobe_zoomto(v, 2.0, 0, 0, 0), 2.0);
    int cx = 0, cy = 0;
    pvprobe_canvas_to_content(v, std::round(centreX), std::round(centreY), &cx, &cy);
    pvprobe_content(v, nullptr, nullptr, &vx, &vy);
    EXPECT_NEAR(cx - vx, vw / 2.0, 2.0);
    EXPECT_NEAR(cy - vy, vh / 2.0, 2.0);

    // With an anchor, the anchor stays under the same pixel.
    int ax0 = 0, ay0 = 0, ax1 = 0, ay1 = 0, vx1 = 0, vy1 = 0;
    pvprobe_canvas_to_content(v, 700, 500, &ax0, &ay0);
    // Flag 1 selects the anchor at canvas (700, 500). Its offset from the viewport's left and top
    // edges must be equal, to the pixel, before and after going from zoom 2 to 1.5; vx and vy hold
    // the viewport after the first zoom.
    ASSERT_DOUBLE_EQ(pvprobe_zoomto(v, 1.5, 1, 700, 500), 1.5);
    pvprobe_canvas_to_content(v, 700, 500, &ax1, &ay1);
    pvprobe_content(v, nullptr, nullptr, &vx1, &vy1);
    EXPECT_EQ(ax1 - vx1, ax0 - vx);
    EXPECT_EQ(ay1 - vy1, ay0 - vy);
}

// ---- viewport

TEST_F(CanvasTest, ScrollAnimationStepsARoundedShareAndEndsOnTarget) {
    // The box at x 2000 widens the content so that x 300 is a valid scroll position.
    t_object *v = view_of({{"obj-1", "a", 2000, 0, 50, 20}});
    ASSERT_NE(v, nullptr);
    pvprobe_set_view_position(v, 0, 0);
    int xs[16] = {};
    // Writes the animation's positions into xs and returns their count. Each step moves a fifth of
    // the 300, so 60 pixels, and the last position repeats the target.
    const long steps = pvprobe_scroll_animation(v, 300, 0, 200, xs, 16);
    ASSERT_EQ(steps, 6);
    EXPECT_EQ(std::vector<int>(xs, xs + 6), (std::vector<int>{60, 120, 180, 240, 300, 300}));
    int vx = 0;
    pvprobe_content(v, nullptr, nullptr, &vx, nullptr);
    EXPECT_EQ(vx, 300);
}

TEST_F(CanvasTest, GridTileHoldsAWholeNumberOfSteps) {
    struct Case {
        double grid, zoom, cell;
        int tile;
        double phase;
    } cases[] = {
        {15, 1.0, 15, 510, 0},
        {7, 1.5, 10.5, 515, 0.5},
        {600, 1.0, 600, 600, 0},
    };
    // Tile sizes: 34 cells of 15 make 510. 49 cells of 10.5 span 514.5, and the tile is 515 with a
    // phase of 0.5. A step of 600 gives a tile of one cell.
    for (const Case &c : cases) {
        // std::to_string writes the grid size as a decimal such as 15.000000, which is still a
        // number in the patcher's JSON.
        const std::string extra = ",\"gridsize\":[" + std::to_string(c.grid) + "," + std::to_string(c.grid) + "]";
        t_object *v = view_of({}, extra);
        ASSERT_NE(v, nullptr);
        pvprobe_zoomto(v, c.zoom, 0, 0, 0);
        double cw = 0, ch = 0, px = -1, py = -1;
        int tw = 0, th = 0;
        ASSERT_EQ(pvprobe_grid(v, &cw, &ch, &tw, &th, &px, &py), 0);
        EXPECT_DOUBLE_EQ(cw, c.cell) << c.grid << " at " << c.zoom;
        EXPECT_EQ(tw, c.tile) << c.grid << " at " << c.zoom;
        EXPECT_EQ(th, c.tile);
        EXPECT_NEAR(px, c.phase, 1e-9);
        EXPECT_NEAR(py, c.phase, 1e-9);
    }
    // A zero step in either direction draws no grid.
    t_object *v = view_of({}, ",\"gridsize\":[15.0,0.0]");
    ASSERT_NE(v, nullptr);
    double cw = -1, ch = -1;
    ASSERT_EQ(pvprobe_grid(v, &cw, &ch, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(cw, 0);
    EXPECT_EQ(ch, 0);
}

// ---- accessors

TEST_F(CanvasTest, HiddenAccessorsShowEveryBoxNotListed) {
    t_object *v = view_of({{"obj-1", "a", 10, 10, 40, 20}, {"obj-2", "b", 10, 50, 40, 20}, {"obj-3", "c", 10, 90, 40, 20}});
    ASSERT_NE(v, nullptr);
    t_object *a = box(p, "obj-1"), *b = box(p, "obj-2"), *c = box(p, "obj-3");
    // n and atoms start non-empty and non-null; the pointer is a sentinel that is never
    // dereferenced. This shows that the failing call with no hidden boxes still clears both
    // outputs.
    long n = 5;
    t_atom *atoms = reinterpret_cast<t_atom *>(1);
    EXPECT_EQ(pvprobe_get_hidden(v, "boxes", &n, &atoms), -1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(atoms, nullptr);

    // Hiding the box itself shows up in the view's list.
    jbox_set_hidden(a, 1);
    EXPECT_EQ(hidden_boxes(v), (std::vector<t_object *>{a}));
    t_atom bc[2];
    atom_setobj(bc, c);
    atom_setobj(bc + 1, b);
    // Setting the list replaces it whole: a, hidden before, is not in the result.
    pvprobe_set_hidden(v, "boxes", 2, bc);
    EXPECT_EQ(hidden_boxes(v), sorted({b, c}));
    pvprobe_set_hidden(v, "boxes", 0, nullptr);
    EXPECT_TRUE(hidden_boxes(v).empty());
    // An unknown list name fails with -1.
    EXPECT_EQ(pvprobe_get_hidden(v, "nonsense", &n, &atoms), -1);
}

TEST_F(CanvasTest, CurrentBoxesAnswerTheMovingBoxes) {
    std::vector<BoxSpec> specs;
    for (int i = 1; i <= 5; ++i) specs.push_back({"obj-" + std::to_string(i), "x", 10.0 * i, 10, 20, 20});
    t_object *v = view_of(specs);
    ASSERT_NE(v, nullptr);
    t_atom all[5];
    std::vector<t_object *> boxes;
    for (int i = 0; i < 5; ++i) {
        boxes.push_back(box(p, ("obj-" + std::to_string(i + 1)).c_str()));
        atom_setobj(all + i, boxes.back());
    }

    long n = 0;
    t_atom *atoms = nullptr;
    // With nothing moving the call succeeds with count 0, while a null count pointer fails.
    EXPECT_EQ(pvprobe_current_boxes(v, &n, &atoms), 0); // none moving
    EXPECT_EQ(n, 0);
    EXPECT_EQ(pvprobe_current_boxes(v, nullptr, &atoms), -1);

    // Returns how many boxes were marked as moving.
    ASSERT_EQ(pvprobe_set_moving(v, 5, all), 5);
    t_atom three[3];
    atom_setobj(three, nullptr);
    // A non-null atom array on input makes the call fail, and the count and the array are left
    // untouched.
    n = 3;
    atoms = three;
    EXPECT_EQ(pvprobe_current_boxes(v, &n, &atoms), -1);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(atom_getobj(three), nullptr); // nothing written

    n = 0;
    atoms = nullptr;
    // The probe allocates the array, in the order the boxes were marked moving, and the caller
    // frees it with sysmem_freeptr.
    ASSERT_EQ(pvprobe_current_boxes(v, &n, &atoms), 0);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(objects(n, atoms), boxes);
    sysmem_freeptr(atoms);
    // An empty list clears the moving set.
    pvprobe_set_moving(v, 0, nullptr);
}

// ---- snapshots

TEST_F(CanvasTest, SnapshotShowsBoxColourAndRestoresHiddenStateAndSelection) {
    const std::string red = ",\"bgcolor\":[1.0,0.0,0.0,1.0]";
    // The red bgcolor is appended to obj-1's JSON, so the sampled pixel can only be red if the
    // box's background was drawn.
    t_object *v = view_of({{"obj-1", "t", 10, 20, 100, 20, 1, 1, red},
                           {"obj-2", "b", 10, 60, 40, 20},
                           {"obj-3", "c", 10, 100, 40, 20},
                           {"obj-4", "d", 10, 140, 40, 20}});
    ASSERT_NE(v, nullptr);
    t_object *b1 = box(p, "obj-2"), *b2 = box(p, "obj-3"), *sel = box(p, "obj-1");
    jbox_set_hidden(b1, 1);
    jbox_set_hidden(b2, 1);
    t_atom s;
    atom_setobj(&s, sel);
    pvprobe_select_boxes(v, 1, &s);
    settle(v);

    t_rect area{0, 0, 200, 100};
    // The image is 200 x 100 for a 200 x 100 area, so pixel (95, 30) is canvas (95, 30). That
    // point is inside obj-1, which spans x 10 to 110 and y 20 to 40.
    t_jsurface *img = pvprobe_snapshot(v, &area, 1, 1);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(img), 200);
    EXPECT_EQ(jgraphics_image_surface_get_height(img), 100);
    // Beside the text, inside the box: its background colour.
    std::vector<double> px = rgba(img, 95, 30);
    EXPECT_NEAR(px[0], 1.0, 0.02);
    EXPECT_NEAR(px[1], 0.0, 0.02);
    EXPECT_NEAR(px[2], 0.0, 0.02);
    jgraphics_surface_destroy(img);

    // After the snapshot the two hidden boxes are still hidden, obj-4 is still shown, and the
    // single selection is still in place.
    EXPECT_EQ(hidden_boxes(v), sorted({b1, b2}));
    EXPECT_EQ(jbox_get_hidden(box(p, "obj-4")), 0);
    EXPECT_EQ(pvprobe_count(v, "selectedboxes"), 1);
}

// ---- far away and bad rectangles

TEST_F(CanvasTest, FarBoxesGrowTheWorldAndAreDrawn) {
    const std::string red = ",\"bgcolor\":[1.0,0.0,0.0,1.0]";
    t_object *v = view_of({{"obj-1", "a", 10, 20, 50, 20}});
    ASSERT_NE(v, nullptr);
    // A box near the origin fits the default world, which stays at origin 32768 with size 65536.
    EXPECT_EQ(world_of(v), (std::vector<int>{32768, 32768, 65536, 65536})); // fits: unchanged

    // v2's patcher replaces p, so the ids below are looked up in it.
    t_object *v2 = view_of({{"far", "t", 50000, 20, 100, 20, 1, 1, red}, {"neg", "n", -50000, -40000, 50, 20}});
    ASSERT_NE(v2, nullptr);
    std::vector<int> w = world_of(v2);
    // Each far box must lie inside the grown world. Its world top-left must equal the converted
    // canvas corner of its patching rectangle less the margin.
    for (const char *id : {"far", "neg"}) {
        std::vector<int> r = layer_bounds(v2, id);
        EXPECT_GE(r[0], 0) << id;
        EXPECT_GE(r[1], 0) << id;
        EXPECT_LE(r[0] + r[2], w[2]) << id;
        EXPECT_LE(r[1] + r[3], w[3]) << id;
        t_rect pr{};
        jbox_get_patching_rect(box(p, id), &pr);
        int wx = 0, wy = 0;
        pvprobe_canvas_to_world(v2, pr.x - kMargin, pr.y - kMargin, &wx, &wy);
        EXPECT_EQ(r[0], wx) << id;
        EXPECT_EQ(r[1], wy) << id;
    }
    t_rect area{49990, 10, 200, 40};
    // The area starts at canvas (49990, 10), so the image's pixel (x, y) is canvas (49990 + x, 10
    // + y).
    t_jsurface *img = pvprobe_snapshot(v2, &area, 0, 1);
    ASSERT_NE(img, nullptr);
    std::vector<double> px = rgba(img, 95, 20); // canvas (50085, 30), inside the far box
    EXPECT_NEAR(px[0], 1.0, 0.02);
    EXPECT_NEAR(px[1], 0.0, 0.02);
    jgraphics_surface_destroy(img);
}

TEST_F(CanvasTest, HugeAndBrokenRectanglesNeitherCrashNorAllocateTheContent) {
    // A size of 1e12 and positions of 1e300 do not fit an int. The checks require each side of the
    // world to stay at or below 2^24 and the content to be no larger than the world.
    t_object *v = view_of({{"huge", "h", 0, 0, 1e12, 1e12}, {"far", "f", 1e300, -1e300, 10, 10}, {"ok", "o", 10, 10, 40, 20}});
    ASSERT_NE(v, nullptr);
    std::vector<int> w = world_of(v);
    EXPECT_LE(w[2], 1 << 24);
    EXPECT_LE(w[3], 1 << 24);
    int cw = 0, ch = 0;
    pvprobe_content(v, &cw, &ch, nullptr, nullptr);
    EXPECT_LE(cw, w[2]);
    EXPECT_LE(ch, w[3]);

    // A null area snapshots the whole content. The image must stay within 16384 pixels wide and
    // 2^24 pixels in area.
    t_jsurface *img = pvprobe_snapshot(v, nullptr, 0, 1);
    ASSERT_NE(img, nullptr);
    const long iw = jgraphics_image_surface_get_width(img), ih = jgraphics_image_surface_get_height(img);
    EXPECT_LE(iw, 16384);
    EXPECT_LE(static_cast<double>(iw) * ih, double(1 << 24));
    jgraphics_surface_destroy(img);

    double ms = 0;
    // A full paint with these boxes must still return a surface.
    t_jsurface *painted = pvprobe_paint(v, &ms);
    ASSERT_NE(painted, nullptr);
    jgraphics_surface_destroy(painted);
    t_rect nan_area{NAN, 0, 10, 10};
    img = pvprobe_snapshot(v, &nan_area, 0, 0); // falls back to the whole content, capped
    // The result may be null, so it is freed only when present.
    if (img) jgraphics_surface_destroy(img);
}

TEST_F(CanvasTest, BoxSnapMarginPreferenceStoresNoNegative) {
    t_object *app = kivo_getobject();
    // The test skips when the application object or the preference attribute is missing.
    if (!app || !object_attr_get(app, gensym("patcher_boxsnapmargin")))
        GTEST_SKIP() << "the preference is defined on the application object, which this run has not";
    object_attr_setlong(app, gensym("patcher_boxsnapmargin"), 5);
    EXPECT_EQ(object_attr_getlong(app, gensym("patcher_boxsnapmargin")), 5);
    object_attr_setlong(app, gensym("patcher_boxsnapmargin"), -3);
    // A negative margin is stored as 0.
    EXPECT_EQ(object_attr_getlong(app, gensym("patcher_boxsnapmargin")), 0);
    object_attr_setlong(app, gensym("patcher_boxsnapmargin"), 2);
}

} // namespace
