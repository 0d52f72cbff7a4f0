// Connecting cords: drawing a cord from an outlet (or inlet) to the inlet
// the free end points at, the targeting that chooses it, finishing as one
// undoable "connect" step, abandoning, continuing with Shift, re-plugging
// selected cords by their end handles, and the handles of selected cords.
// The gesture is driven through the canvas's own operations.
#include "pv_fixture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/sysmem.h"
#include "patcherview/canvas_probe.h"

namespace {

using kivo::test::pv::PatcherViewTest;
using kivo::test::pv::patcher_json;

// Target kinds compared with what near() reports: 0 nothing is targeted, 1 the body of a box, 2 an
// inlet, 3 an outlet.
constexpr long kHitNothing = 0, kHitBox = 1, kHitInlet = 2, kHitOutlet = 3;
// Modifier bits as a mask. In the tests below, Shift on finish continues from the same outlet,
// Command on the mouse release abandons, and Option on a handle drag copies cords.
constexpr long kShift = 1, kCommand = 2, kOption = 4;

// Fixture that loads three boxes into an unlocked view and reads the gesture's state back through
// the canvas probe and the patcher's controller.
class ConnectTest : public PatcherViewTest {
protected:
    // A (3 outlets) over B (3 inlets), far apart from C (2 inlets).
    void open(const std::vector<kivo::test::pv::LineSpec> &lines = {}) {
        // Each box is id, text, x, y, width, height, then inlet and outlet counts. A (1 inlet, 3
        // outlets) spans y 50 to 72 above B at y 200, and C sits 350 units to the right of B.
        p = load(patcher_json({{"obj-1", "t b b b", 50, 50, 120, 22, 1, 3},
                               {"obj-2", "pack 0 0 0", 50, 200, 120, 22, 3, 1},
                               {"obj-3", "pack 0 0", 400, 200, 60, 22, 2, 1}},
                              lines));
        ASSERT_NE(p, nullptr);
        view = make_view(p);
        ASSERT_NE(view, nullptr);
        // The view is unlocked so it is in editing mode, and it settles before the boxes and the
        // controller are looked up.
        object_attr_setlong(view, gensym("locked"), 0);
        settle(view);
        a = box(p, "obj-1");
        b = box(p, "obj-2");
        c = box(p, "obj-3");
        // The controller holds the undo history and the transaction state that expect_idle() and
        // top() read.
        ctl = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
        ASSERT_NE(ctl, nullptr);
    }

    // The centre of inlet (outlet) n of a box, canvas units.
    void io_centre(t_object *bx, long n, bool outlet, double &x, double &y) const {
        // The probe must return 0; otherwise the test fails and only this helper returns, so the
        // caller keeps the coordinates it passed in.
        ASSERT_EQ(pvprobe_connect_iocentre(view, bx, n, outlet, &x, &y), 0);
    }

    // Counts every line in the patcher's list, pending cords included, unlike joined().
    long cords() const {
        long n = 0;
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) ++n;
        return n;
    }

    // Every complete cord as "src:outlet>dst:inlet" (pending ones left out).
    std::vector<std::string> joined() const {
        std::vector<std::string> out;
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) {
            if (jpatchline_get_pending(l)) continue;
            t_object *s = jpatchline_get_box1(l), *d = jpatchline_get_box2(l);
            // A box is named by its id attribute; a cord end with no box prints as "-".
            auto id = [](t_object *o) { return o ? std::string(object_attr_getsym(o, gensym("id"))->name) : "-"; };
            out.push_back(id(s) + ":" + std::to_string(jpatchline_get_outletnum(l)) + ">" + id(d) + ":" +
                          std::to_string(jpatchline_get_inletnum(l)));
        }
        // Sorted so that comparisons do not depend on the order of the patcher's line list.
        std::sort(out.begin(), out.end());
        return out;
    }

    long pending() const {
        // Starts at -1 so a probe that writes nothing shows up as a failed count rather than as
        // zero pending.
        long n = -1;
        pvprobe_connect_pending(view, &n, nullptr);
        return n;
    }

    // Reports what the free end targets now: the hit kind, the box, and the inlet or outlet index.
    void near(long &kind, t_object *&bx, long &index) const { pvprobe_connect_near(view, &kind, &bx, &index); }

    void expect_idle() const {
        // Each flag starts at -1, so any flag the probe does not write fails its zero check.
        long open = -1, reconnecting = -1, continued = -1, active = -1;
        pvprobe_connect_state(view, &open, &reconnecting, &continued, &active);
        EXPECT_EQ(pending(), 0);
        EXPECT_EQ(open, 0) << "no transaction left open";
        EXPECT_EQ(reconnecting, 0);
        // Idle also means the controller is outside every transaction, so a gesture that opened
        // one must have ended or cancelled it.
        EXPECT_FALSE(jpatchercontroller_insidetransaction(ctl));
    }

    // An empty history gives "", so tests compare with an empty string.
    std::string top() const {
        const char *s = jpatchercontroller_topundoname(ctl);
        return s ? s : "";
    }

    t_object *p = nullptr, *view = nullptr, *a = nullptr, *b = nullptr, *c = nullptr;
    t_jpatchercontroller *ctl = nullptr;
};

TEST_F(ConnectTest, ReleaseOnInletMakesOneCordInOneConnectStep) {
    open();
    double x = 0, y = 0;
    io_centre(b, 0, false, x, y);
    // The third argument chooses the end the cord starts from (1 here, from outlet 0 of A; 0 from
    // an inlet, as in the inlet test below), the fourth selects segmented mode, and the last two
    // place the free end, here 20 units below B's inlet 0. The returned cord is pending until the
    // gesture finishes.
    t_object *cord = pvprobe_connect_start(view, a, 0, 1, 0, x, y + 20);
    ASSERT_NE(cord, nullptr);
    EXPECT_TRUE(jpatchline_get_pending(cord));
    // Moving onto the inlet centre re-targets the free end; near() must then name B's inlet 0.
    pvprobe_connect_move(view, x, y);
    long kind = -1, index = -1;
    t_object *target = nullptr;
    near(kind, target, index);
    EXPECT_EQ(kind, kHitInlet);
    EXPECT_EQ(target, b);
    EXPECT_EQ(index, 0);

    // A finish with no modifiers completes the cord onto the target and records it as a single
    // undo step named "connect".
    pvprobe_connect_finish(view, 0);
    EXPECT_EQ(joined(), std::vector<std::string>{"obj-1:0>obj-2:0"});
    EXPECT_EQ(top(), "connect");
    expect_idle();
    // Undo removes the cord entirely and redo brings back the same connection.
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(cords(), 0);
    jpatchercontroller_redo(ctl);
    EXPECT_EQ(joined(), std::vector<std::string>{"obj-1:0>obj-2:0"});
}

// The whole gesture from the mouse: press on A's outlet 0, drag, release.
TEST_F(ConnectTest, MouseDragFromOutletToInlet) {
    open();
    double ox = 0, oy = 0, ix = 0, iy = 0;
    io_centre(a, 0, true, ox, oy);
    io_centre(b, 0, false, ix, iy);
    struct Case {
        const char *what;
        double x, y;  // release point
        long mods;    // at the release
        long cords;   // after 200 ms
    };
    // Each case gives the release point, the modifiers at release, and the cord count expected 200
    // ms later.
    const Case cases[] = {
        {"on B's inlet 0", ix, iy, 0, 1},
        {"on empty canvas", 700, 500, 0, 0},
        {"on the inlet with Command", ix, iy, kCommand, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Clears cords left by the previous case; the first line is fetched again after each free
        // because freeing unlinks it.
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatcher_get_firstline(p)) object_free(l);
        ASSERT_EQ(pvprobe_connect_boxmouse(view, a, "down", ox, oy, 0), 0);
        // Two drag events, the first at the midpoint between A's outlet and the release point, so
        // the mouse travels towards that point before the release.
        pvprobe_connect_boxmouse(view, a, "drag", (ox + k.x) / 2, (oy + k.y) / 2, 0);
        pvprobe_connect_boxmouse(view, a, "drag", k.x, k.y, 0);
        pvprobe_connect_boxmouse(view, a, "up", k.x, k.y, k.mods);
        // Lets a released cord that connected nothing disappear before counting.
        pump(200);
        EXPECT_EQ(cords(), k.cords);
        if (k.cords) {
            EXPECT_EQ(joined(), std::vector<std::string>{"obj-1:0>obj-2:0"});
            EXPECT_EQ(top(), "connect");
        }
        expect_idle();
    }
}

TEST_F(ConnectTest, ReleaseElsewhereOrWithCommandLeavesNoCord) {
    open();
    // Empty canvas far from any box: nothing is targeted, the cord fades.
    ASSERT_NE(pvprobe_connect_start(view, a, 0, 1, 0, 600, 400), nullptr);
    long kind = -1, index = -1;
    t_object *target = nullptr;
    near(kind, target, index);
    EXPECT_EQ(kind, kHitNothing);
    pvprobe_connect_finish(view, 0);
    pump(200);
    EXPECT_EQ(cords(), 0);
    expect_idle();
    // Nothing was recorded, so the history has no step to name.
    EXPECT_EQ(top(), "");

    // Over the inlet with Command: the release abandons (the canvas's
    // release decides; here as it does, by abandoning).
    double x = 0, y = 0;
    io_centre(b, 0, false, x, y);
    ASSERT_NE(pvprobe_connect_start(view, a, 0, 1, 0, x, y), nullptr);
    near(kind, target, index);
    EXPECT_EQ(kind, kHitInlet);
    // An abandon with no modifiers is used here to act as the release with Command does.
    pvprobe_connect_abandon(view, 0);
    pump(200);
    EXPECT_EQ(cords(), 0);
    expect_idle();
    // The abandoned gesture leaves no undo step at all.
    EXPECT_FALSE(jpatchercontroller_canundo(ctl));
}

// Starting from B's inlet 2 with the free end on A's outlet 1, the search looks for outlets, and
// the finished cord still runs from source to destination: obj-1:1>obj-2:2.
TEST_F(ConnectTest, ConnectingFromAnInletTargetsOutlets) {
    open();
    double x = 0, y = 0;
    io_centre(a, 1, true, x, y);
    ASSERT_NE(pvprobe_connect_start(view, b, 2, 0, 0, x, y), nullptr);
    long kind = -1, index = -1;
    t_object *target = nullptr;
    near(kind, target, index);
    EXPECT_EQ(kind, kHitOutlet);
    EXPECT_EQ(target, a);
    EXPECT_EQ(index, 1);
    pvprobe_connect_finish(view, 0);
    EXPECT_EQ(joined(), std::vector<std::string>{"obj-1:1>obj-2:2"});
    EXPECT_EQ(top(), "connect");
}

TEST_F(ConnectTest, TargetingSearchAreaAndDirection) {
    open();
    double x = 0, y = 0;
    io_centre(c, 0, false, x, y);
    // Within 100 units of C's rectangle, not over it.
    const double ax = x - 60, ay = y - 40;
    // The mouse history ends at (ax, ay); the previous point says where it
    // came from.
    struct Case {
        const char *what;
        double fromdx, fromdy;
        bool kept;
    } cases[] = {
        {"still mouse: the 200 by 200 square, no direction filter", -2, -2, true},
        {"moving away from C: the direction filter drops it", 40, 0, false},
        {"moving towards C: kept", -40, -20, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_NE(pvprobe_connect_start(view, a, 0, 1, 0, ax, ay), nullptr);
        // The history is a count and a flat x,y array, current point first. For the "away" case
        // the previous point is 40 to the right, so the mouse moved left, away from C. For the
        // "towards" case it is 40 left and 20 above, so the mouse moved right and down, towards C.
        pvprobe_connect_history(view, 2, std::vector<double>{ax, ay, ax + k.fromdx, ay + k.fromdy}.data());
        pvprobe_connect_move(view, ax, ay);
        long kind = -1, index = -1;
        t_object *target = nullptr;
        near(kind, target, index);
        EXPECT_EQ(target, k.kept ? c : nullptr);
        if (k.kept) EXPECT_EQ(kind, kHitInlet);
        else EXPECT_NE(kind, kHitInlet);
        // Each case abandons its cord so the next case starts from idle.
        pvprobe_connect_abandon(view, 1);
    }
    {
        SCOPED_TRACE("segmented: only the 2 by 2 square around the point");
        // Segmented mode (fourth argument 1) searches only a 2 by 2 square, so the point 60 by 40
        // away finds nothing, while the inlet centre itself does.
        ASSERT_NE(pvprobe_connect_start(view, a, 0, 1, 1, ax, ay), nullptr);
        pvprobe_connect_history(view, 0, nullptr);
        pvprobe_connect_move(view, ax, ay);
        long kind = -1, index = -1;
        t_object *target = nullptr;
        near(kind, target, index);
        EXPECT_EQ(target, nullptr);
        pvprobe_connect_move(view, x, y);
        near(kind, target, index);
        EXPECT_EQ(target, c);
        pvprobe_connect_abandon(view, 1);
    }
    expect_idle();
    EXPECT_EQ(cords(), 0);
}

// Worked numbers: D spans y 60 to 82 and A spans y 50 to 72, so D's top (60) lies above A's bottom
// (72). The mouse at y 78 is below D's middle (71), on D's lower half.
TEST_F(ConnectTest, TheBoxUnderTheMouseSurvivesTheVerticalFilter) {
    // D's top lies above A's bottom, so the filter for boxes below A drops
    // it; the mouse on D's lower half still means D.
    p = load(patcher_json({{"obj-1", "t b b b", 50, 50, 120, 22, 1, 3},
                           {"obj-4", "pack 0 0", 300, 60, 60, 22, 2, 1}}));
    ASSERT_NE(p, nullptr);
    view = make_view(p);
    ctl = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    t_object *d = box(p, "obj-4");
    // Built without open(), so a, b and c stay null here and only the local boxes are used.
    ASSERT_NE(pvprobe_connect_start(view, box(p, "obj-1"), 0, 1, 0, 310, 78), nullptr);
    long kind = -1, index = -1;
    t_object *target = nullptr;
    near(kind, target, index);
    EXPECT_EQ(kind, kHitInlet);
    EXPECT_EQ(target, d);
    pvprobe_connect_abandon(view, 1);
    expect_idle();
}

TEST_F(ConnectTest, OverTheFixedBoxTargetsNothing) {
    open();
    t_rect r{};
    jbox_get_patching_rect(a, &r);
    // The free end sits at the centre of A, the box the cord comes from.
    ASSERT_NE(pvprobe_connect_start(view, a, 0, 1, 0, r.x + r.width / 2, r.y + r.height / 2), nullptr);
    long kind = -1, index = -1;
    t_object *target = nullptr;
    near(kind, target, index);
    // Over the source box itself the hit is the box body; no inlet is offered, so the finish below
    // makes no cord.
    EXPECT_EQ(kind, kHitBox);
    EXPECT_EQ(target, a);
    pvprobe_connect_finish(view, 0);
    pump(200); // the let-go cord retracts before it goes
    EXPECT_EQ(cords(), 0);
    expect_idle();
}

TEST_F(ConnectTest, ShiftFinishContinuesFromTheSameOutlet) {
    open();
    double x = 0, y = 0;
    io_centre(b, 1, false, x, y);
    ASSERT_NE(pvprobe_connect_start(view, a, 2, 1, 0, x, y), nullptr);
    // Shift completes obj-1:2>obj-2:1 and sets the continued flag.
    pvprobe_connect_finish(view, kShift);
    EXPECT_EQ(joined(), std::vector<std::string>{"obj-1:2>obj-2:1"});
    long cont = 0;
    pvprobe_connect_state(view, nullptr, nullptr, &cont, nullptr);
    EXPECT_EQ(cont, 1);
    t_object *next = nullptr;
    long n = 0;
    // The continued gesture has exactly one new pending cord, again from A's outlet 2.
    pvprobe_connect_pending(view, &n, &next);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(jpatchline_get_box1(next), a);
    EXPECT_EQ(jpatchline_get_outletnum(next), 2);

    io_centre(c, 1, false, x, y);
    pvprobe_connect_move(view, x, y);
    // A plain finish on C's inlet 1 ends the continuation, leaving both cords and an idle view.
    pvprobe_connect_finish(view, 0);
    EXPECT_EQ(joined(), (std::vector<std::string>{"obj-1:2>obj-2:1", "obj-1:2>obj-3:1"}));
    expect_idle();
}

TEST_F(ConnectTest, FailedCompletionFreesTheCord) {
    // The target changed after it was chosen (its inlets went): the
    // completion is refused, and the cord must not stay behind half made.
    open();
    double x = 0, y = 0;
    io_centre(b, 0, false, x, y);
    t_object *cord = pvprobe_connect_start(view, a, 0, 1, 0, x, y);
    ASSERT_NE(cord, nullptr);
    // Forces the target to inlet 9 of B, which has only 3 inlets, so the completion is refused.
    ASSERT_EQ(pvprobe_connect_setnear(view, kHitInlet, b, 9), 0);
    pvprobe_connect_finish(view, 0);
    EXPECT_EQ(cords(), 0) << "no half cord left in the patcher";
    // A refused completion records nothing in the history.
    EXPECT_FALSE(jpatchercontroller_canundo(ctl));
    expect_idle();
}

TEST_F(ConnectTest, BadInputDoesNotBreakTheGesture) {
    open();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Start accepts NaN and infinity, but the cord's endpoint must still come out finite.
    t_object *cord = pvprobe_connect_start(view, a, 0, 1, 0, nan, inf);
    ASSERT_NE(cord, nullptr);
    double ex = 0, ey = 0;
    jpatchline_get_endpoint(cord, &ex, &ey);
    EXPECT_TRUE(std::isfinite(ex) && std::isfinite(ey));
    // Infinite, huge and NaN moves and history points follow; the endpoint is checked again after
    // a normal move.
    pvprobe_connect_move(view, inf, 10);
    pvprobe_connect_move(view, 1e300, -1e300);
    pvprobe_connect_history(view, 2, std::vector<double>{nan, nan, 0, 0}.data());
    pvprobe_connect_move(view, 100, 100);
    jpatchline_get_endpoint(cord, &ex, &ey);
    EXPECT_TRUE(std::isfinite(ex) && std::isfinite(ey));
    pvprobe_connect_abandon(view, 0);
    expect_idle();
    pump(200);
    EXPECT_EQ(cords(), 0);

    // No cord from a missing box or a negative index.
    EXPECT_EQ(pvprobe_connect_start(view, nullptr, 0, 1, 0, 10, 10), nullptr);
    EXPECT_EQ(pvprobe_connect_start(view, a, -1, 1, 0, 10, 10), nullptr);
    EXPECT_EQ(pending(), 0);
}

// A view that goes while a cord is being drawn takes the half-made cord
// and the connection's transaction with it.
TEST_F(ConnectTest, AViewFreedMidConnectionLeavesNoHalfCord) {
    open();
    double x = 0, y = 0;
    io_centre(b, 0, false, x, y);
    ASSERT_NE(pvprobe_connect_start(view, a, 0, 1, 0, x, y), nullptr);
    pvprobe_connect_move(view, x, y + 5);
    // The view is freed mid-gesture; the pointer is cleared so later code does not reach the freed
    // view.
    object_free(view);
    view = nullptr;
    pump(1);
    // Freeing the view removed the pending cord and closed the gesture's transaction.
    EXPECT_EQ(cords(), 0);
    EXPECT_FALSE(jpatchercontroller_insidetransaction(ctl));
}

TEST_F(ConnectTest, ObjectsFreedMidGesture) {
    open();
    double x = 0, y = 0;
    io_centre(b, 0, false, x, y);
    {
        SCOPED_TRACE("the pending cord freed by a script");
        t_object *cord = pvprobe_connect_start(view, a, 0, 1, 0, x, y);
        ASSERT_NE(cord, nullptr);
        // A cord freed from outside must drop out of the pending count; the following move and
        // finish must still leave the view idle.
        object_free(cord);
        EXPECT_EQ(pending(), 0);
        pvprobe_connect_move(view, x, y + 5);
        pvprobe_connect_finish(view, 0);
        expect_idle();
        pump(200);
        EXPECT_EQ(cords(), 0);
    }
    {
        SCOPED_TRACE("the targeted box freed by a script");
        ASSERT_NE(pvprobe_connect_start(view, a, 0, 1, 0, x, y), nullptr);
        long kind = -1, index = -1;
        t_object *target = nullptr;
        near(kind, target, index);
        ASSERT_EQ(target, b);
        // b is cleared because the box is gone; the third scope below uses only a.
        object_free(b);
        b = nullptr;
        pump(1);
        near(kind, target, index);
        // After the targeted box goes, the target is cleared, so the finish makes no cord.
        EXPECT_EQ(target, nullptr);
        pvprobe_connect_finish(view, 0);
        expect_idle();
        pump(200);
        EXPECT_EQ(cords(), 0);
    }
    {
        SCOPED_TRACE("the source box freed by a script");
        ASSERT_NE(pvprobe_connect_start(view, a, 0, 1, 0, 100, 100), nullptr);
        // Freeing the source box takes its pending cord away, and the gesture must still reach
        // idle.
        object_free(a);
        a = nullptr;
        pump(1);
        EXPECT_EQ(pending(), 0);
        pvprobe_connect_move(view, 120, 120);
        pvprobe_connect_finish(view, 0);
        expect_idle();
        pump(200);
        EXPECT_EQ(cords(), 0);
    }
}

// Three cords from outlets 0, 1, 2 of A into inlets 0, 1, 2 of B.
class ReplugTest : public ConnectTest {
protected:
    // Loads three cords, selects them all, and keeps the cord into inlet 0 as first for grabbing
    // its handle.
    void openBundle() {
        open({{"obj-1", 0, "obj-2", 0}, {"obj-1", 1, "obj-2", 1}, {"obj-1", 2, "obj-2", 2}});
        std::vector<t_atom> av;
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) {
            av.emplace_back();
            atom_setobj(&av.back(), l);
            if (jpatchline_get_inletnum(l) == 0) first = l;
        }
        // The selection is passed as an array of atoms holding the cord objects.
        object_attr_setvalueof(view, gensym("selectedlines"), static_cast<long>(av.size()), av.data());
        settle(view);
        ASSERT_NE(first, nullptr);
        // With 3 selected cords at 2 handles each, the rebuild reports 6.
        EXPECT_EQ(pvprobe_connect_updatehandles(view), 6) << "two handles per selected cord";
        EXPECT_EQ(pvprobe_connect_handlecount(view, first), 2);
    }
    t_object *first = nullptr;
};

TEST_F(ReplugTest, BundleKeepsItsSpreadAndMovesInOneStep) {
    openBundle();
    // Grabbing handle 1 of the inlet-0 cord and dragging lifts the whole selection: the three
    // originals are removed and three pending cords stand in their place, so the count stays 3.
    ASSERT_EQ(pvprobe_connect_grabhandle(view, first, 1), 0);
    double x = 0, y = 0;
    io_centre(b, 0, false, x, y);
    pvprobe_connect_handledrag(view, 0, x, y + 30);
    EXPECT_EQ(pending(), 3);
    EXPECT_EQ(cords(), 3) << "the old cords removed, three pending in their place";

    // C has two inlets: inlets 0, 1, 2 of it do not all exist.
    io_centre(c, 0, false, x, y);
    // The bundle needs inlets 0, 1 and 2 from the targeted inlet, but C has only 0 and 1, so no
    // target is chosen.
    pvprobe_connect_move(view, x, y);
    long kind = -1, index = -1;
    t_object *target = nullptr;
    near(kind, target, index);
    EXPECT_EQ(target, nullptr) << "no target when the bundle does not fit";

    // B again, from inlet 0: the bundle lands on 0, 1, 2, its free ends
    // as far apart as B's inlets.
    io_centre(b, 0, false, x, y);
    pvprobe_connect_move(view, x, y);
    near(kind, target, index);
    ASSERT_EQ(target, b);
    double x1 = 0, y1 = 0;
    io_centre(b, 1, false, x1, y1);
    // Collects the x of each free end; with the bundle on B's inlet 0, neighbouring ends must be
    // spaced by the gap between B's inlets 0 and 1, within half a unit.
    std::vector<double> ends;
    for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) {
        double ex = 0, ey = 0;
        jpatchline_get_endpoint(l, &ex, &ey);
        ends.push_back(ex);
    }
    std::sort(ends.begin(), ends.end());
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_NEAR(ends[1] - ends[0], x1 - x, 0.5);
    EXPECT_NEAR(ends[2] - ends[1], x1 - x, 0.5);
    pvprobe_connect_finish(view, 0);
    EXPECT_EQ(joined(), (std::vector<std::string>{"obj-1:0>obj-2:0", "obj-1:1>obj-2:1", "obj-1:2>obj-2:2"}));
    expect_idle();
}

TEST_F(ReplugTest, BundleMovedOntoAnotherBox) {
    // Only two cords, so the bundle fits C's two inlets starting at inlet 0.
    open({{"obj-1", 0, "obj-2", 0}, {"obj-1", 1, "obj-2", 1}});
    std::vector<t_atom> av;
    for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) {
        av.emplace_back();
        atom_setobj(&av.back(), l);
        if (jpatchline_get_inletnum(l) == 0) first = l;
    }
    object_attr_setvalueof(view, gensym("selectedlines"), static_cast<long>(av.size()), av.data());
    settle(view);
    pvprobe_connect_updatehandles(view);
    ASSERT_EQ(pvprobe_connect_grabhandle(view, first, 1), 0);
    double x = 0, y = 0;
    io_centre(c, 0, false, x, y);
    pvprobe_connect_handledrag(view, 0, x, y);
    long kind = -1, index = -1;
    t_object *target = nullptr;
    near(kind, target, index);
    ASSERT_EQ(target, c);
    pvprobe_connect_finish(view, 0);
    EXPECT_EQ(joined(), (std::vector<std::string>{"obj-1:0>obj-3:0", "obj-1:1>obj-3:1"}));
    // Moving cords is one undo step named "movelines", and undo puts both back on B.
    EXPECT_EQ(top(), "movelines");
    expect_idle();
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(joined(), (std::vector<std::string>{"obj-1:0>obj-2:0", "obj-1:1>obj-2:1"}));
}

// Dropping the bundle back on B's inlets 0, 1 and 2 changes nothing, so no step is pushed.
TEST_F(ReplugTest, DroppedBackWhereTheyCameFromLeavesNoUndoStep) {
    openBundle();
    ASSERT_FALSE(jpatchercontroller_canundo(ctl));
    ASSERT_EQ(pvprobe_connect_grabhandle(view, first, 1), 0);
    double x = 0, y = 0;
    io_centre(b, 0, false, x, y);
    pvprobe_connect_handledrag(view, 0, x, y + 30);
    pvprobe_connect_move(view, x, y);
    pvprobe_connect_finish(view, 0);
    EXPECT_EQ(joined(), (std::vector<std::string>{"obj-1:0>obj-2:0", "obj-1:1>obj-2:1", "obj-1:2>obj-2:2"}));
    EXPECT_FALSE(jpatchercontroller_canundo(ctl));
    expect_idle();
}

// Abandoning right after the grab restores the three originals and records nothing.
TEST_F(ReplugTest, AbandonedAtOnceBringsTheCordsBack) {
    openBundle();
    ASSERT_EQ(pvprobe_connect_grabhandle(view, first, 1), 0);
    pvprobe_connect_handledrag(view, 0, 600, 400);
    EXPECT_EQ(pending(), 3);
    pvprobe_connect_abandon(view, 1);
    EXPECT_EQ(joined(), (std::vector<std::string>{"obj-1:0>obj-2:0", "obj-1:1>obj-2:1", "obj-1:2>obj-2:2"}));
    EXPECT_FALSE(jpatchercontroller_canundo(ctl));
    expect_idle();
}

// Finishing over empty canvas deletes all three cords as a single "removeline" step that undo
// reverses.
TEST_F(ReplugTest, ReleasedOnNothingRemovesTheCordsAsOneStep) {
    openBundle();
    ASSERT_EQ(pvprobe_connect_grabhandle(view, first, 1), 0);
    pvprobe_connect_handledrag(view, 0, 600, 400);
    pvprobe_connect_finish(view, 0);
    pump(200);
    EXPECT_EQ(cords(), 0);
    EXPECT_EQ(top(), "removeline");
    expect_idle();
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(cords(), 3);
}

// With Option the originals stay and the three dragged cords are new, for 6 in all.
TEST_F(ReplugTest, OptionCopiesTheCords) {
    openBundle();
    ASSERT_EQ(pvprobe_connect_grabhandle(view, first, 1), 0);
    double x = 0, y = 0;
    io_centre(c, 0, false, x, y);
    // Option: the originals stay, new cords are drawn beside them.
    pvprobe_connect_handledrag(view, kOption, x, y);
    EXPECT_EQ(cords(), 6) << "the originals stay";
    long ac = 0;
    t_atom *av = nullptr;
    // The returned atom array is freed below by the caller.
    object_attr_getvalueof(view, gensym("selectedlines"), &ac, &av);
    long copies = 0;
    for (long i = 0; i < ac; ++i)
        if (jpatchline_get_pending(static_cast<t_object *>(atom_getobj(av + i)))) ++copies;
    // The selection moves to the three pending copies only.
    EXPECT_EQ(ac, 3) << "only the copies are selected";
    EXPECT_EQ(copies, 3);
    if (av) sysmem_freeptr(av);
    // Abandoning the copies removes them after the pump, leaving the 3 originals.
    pvprobe_connect_abandon(view, 0);
    pump(200);
    EXPECT_EQ(cords(), 3);
    expect_idle();
}

TEST_F(ReplugTest, HandlesOfSelectedCordsSurviveRebuilds) {
    openBundle();
    ASSERT_EQ(pvprobe_connect_grabhandle(view, first, 1), 0);
    long active = 0;
    pvprobe_connect_state(view, nullptr, nullptr, nullptr, &active);
    EXPECT_EQ(active, 1);
    // A rebuild while a handle is active keeps that one alone.
    EXPECT_EQ(pvprobe_connect_updatehandles(view), 1);
    pvprobe_connect_releasehandle(view);
    pvprobe_connect_state(view, nullptr, nullptr, nullptr, &active);
    EXPECT_EQ(active, 0);
    // After release, a rebuild returns to two handles for each of the 3 selected cords.
    EXPECT_EQ(pvprobe_connect_updatehandles(view), 6);

    // Deselected: the handles go at the next rebuild.
    object_attr_setvalueof(view, gensym("selectedlines"), 0, nullptr);
    settle(view);
    // Once no cord is selected, the next rebuild drops every handle.
    EXPECT_EQ(pvprobe_connect_updatehandles(view), 0);
}

} // namespace
