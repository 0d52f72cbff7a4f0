// The canvas's answers to events on boxes: Command-click and locked presses
// go to the box's object, clicks select, hover prefers cords over box
// bodies, the inspector button's conditions, boxes freed mid-gesture, and a
// long seeded run of random mouse events after which undoing everything
// gives back the first patcher.
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_writer.h"
#include "patcherview/canvas_probe.h"
#include "gesture_fixture.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::LineSpec;
using kivo::test::pv::patcher_json;

class BoxGestureTest : public kivo::test::pv::GestureTest {
protected:
    // Reads the view's "unlockedinteraction" attribute. The tests expect 1 while a Command press
    // on a box is held in an unlocked view, and 0 after the release or when a locked press goes
    // nowhere.
    long interacting() { return object_attr_getlong(view, gensym("unlockedinteraction")); }

    // Returns the hover kind the probe reports. It passes back the hovered object only when the
    // caller asks, and drops the index the probe also fills.
    long hover_kind(t_object **what = nullptr) {
        // The kind starts at -1, so a probe call that writes nothing shows up as -1 rather than as
        // a real kind.
        long kind = -1, index = 0;
        t_object *o = nullptr;
        bgprobe_hover(view, &kind, &o, &index);
        if (what) *what = o;
        return kind;
    }

};

TEST_F(BoxGestureTest, CommandClickAndLockedPressesGoToTheObject) {
    // The two boxes are far apart, so nothing done to a can land on b.
    open({{"obj-1", "+ 1", 100, 100, 60, 20}, {"obj-2", "+ 2", 300, 240, 60, 20}});
    t_object *a = box(p, "obj-1"), *b = box(p, "obj-2");
    // b is selected first, so the later check can show that a Command gesture on a leaves the
    // selection exactly as it was.
    select({b});

    // Command-click in an unlocked view: the object has the press, nothing is
    // selected or moved, and the view is in unlocked interaction until the
    // release.
    pvprobe_box_mouse(view, a, "down", 110, 110, eCommandKey);
    // The press alone puts the view in unlocked interaction. No drag is needed for that.
    EXPECT_EQ(interacting(), 1);
    pvprobe_box_mouse(view, a, "drag", 150, 150, eCommandKey);
    EXPECT_EQ(selected(), std::vector<t_object *>{b});
    pvprobe_box_mouse(view, a, "up", 150, 150, eCommandKey);
    EXPECT_EQ(interacting(), 0);
    // The drag went 40 units right and down, yet a's left edge stays at the 100 it was opened
    // with, so the box was not moved.
    t_rect r{};
    jbox_get_patching_rect(a, &r);
    EXPECT_EQ(r.x, 100);
    expect_idle();

    // Locked: a press on a box that ignores clicks selects nothing and
    // leaves nothing open.
    object_attr_setlong(view, gensym("locked"), 1);
    // With ignoreclick set on a, a locked press has no object to go to.
    object_attr_setlong(a, gensym("ignoreclick"), 1);
    // Settling lets the lock and ignoreclick take effect before the next press is sent.
    settle(view);
    pvprobe_box_mouse(view, a, "down", 110, 110, 0);
    EXPECT_EQ(interacting(), 0);
    pvprobe_box_mouse(view, a, "drag", 130, 110, 0);
    pvprobe_box_mouse(view, a, "up", 130, 110, 0);
    jbox_get_patching_rect(a, &r);
    EXPECT_EQ(r.x, 100);
    expect_idle();
    // An empty top of the undo stack shows that neither gesture in this test left an undo step.
    EXPECT_EQ(top_undo(), "");
}

TEST_F(BoxGestureTest, ClickOnASelectedBoxKeepsTheSelectionUntilTheRelease) {
    open({{"obj-1", "+ 1", 100, 100, 60, 20}, {"obj-2", "+ 2", 300, 240, 60, 20}});
    t_object *a = box(p, "obj-1"), *b = box(p, "obj-2");
    // Both boxes are selected before the press, so the press on a must not narrow the selection to
    // a.
    select({a, b});
    pvprobe_box_mouse(view, a, "down", 110, 110, 0);
    EXPECT_EQ(selected().size(), 2u) << "a drag from here moves both";
    pvprobe_box_mouse(view, a, "up", 110, 110, 0);
    // The release starts editing the box's text, which leaves it deselected.
    EXPECT_TRUE(selected().empty());
    expect_idle();
}

// Locking shows at once: hidden boxes go, an edit in a box and a cord being
// drawn end; unlocking brings the hidden boxes back.
TEST_F(BoxGestureTest, LockingTakesEffectAtOnce) {
    open({{"obj-1", "+ 1", 100, 100, 60, 20}, {"obj-2", "+ 2", 300, 240, 60, 20, 1, 1, ",\"hidden\":1"}});
    t_object *a = box(p, "obj-1"), *hidden = box(p, "obj-2");
    EXPECT_EQ(pvprobe_box_visible(view, hidden), 1);
    // Asserted so that the lock below is checked against a text edit that really began in a.
    ASSERT_EQ(teprobe_begin(view, a, nullptr), 1);
    ASSERT_EQ(teprobe_edit_box(view), a);
    object_attr_setlong(view, gensym("locked"), 1);
    // The lock ends the edit and hides the box marked hidden in its spec, as the next two checks
    // show.
    settle(view);
    EXPECT_EQ(teprobe_edit_box(view), nullptr) << "the edit ended";
    EXPECT_EQ(pvprobe_box_visible(view, hidden), 0);
    object_attr_setlong(view, gensym("locked"), 0);
    settle(view);
    EXPECT_EQ(pvprobe_box_visible(view, hidden), 1);

    double ox = 0, oy = 0;
    // The outlet's centre is found first so the cord can start from a real outlet point.
    ASSERT_EQ(pvprobe_connect_iocentre(view, a, 0, 1, &ox, &oy), 0);
    // The pointer sits 30 units below the outlet, so the cord is in progress and not yet
    // connected.
    ASSERT_NE(pvprobe_connect_start(view, a, 0, 1, 0, ox, oy + 30), nullptr);
    // No settle follows this lock, so the pending cord must be let go by the attribute change
    // itself.
    object_attr_setlong(view, gensym("locked"), 1);
    long pending = -1;
    pvprobe_connect_pending(view, &pending, nullptr);
    EXPECT_EQ(pending, 0) << "the cord being drawn was let go";
    expect_idle();
}

TEST_F(BoxGestureTest, DoubleClickAndWheelAnswers) {
    open({{"obj-1", "+ 1", 100, 100, 60, 20}});
    t_object *a = box(p, "obj-1");
    long dbl = -1, wheel = -1;
    // The probe fills in whether a double-click and a wheel event would go to a's object under the
    // given modifiers. Unlocked and with no modifiers, neither goes there.
    ASSERT_EQ(bgprobe_box_answers(view, a, 0, &dbl, &wheel), 0);
    EXPECT_EQ(dbl, 0);
    EXPECT_EQ(wheel, 0);
    bgprobe_box_answers(view, a, eCommandKey, &dbl, &wheel);
    EXPECT_EQ(dbl, 1) << "Command double click goes to the object";
    EXPECT_EQ(wheel, 0);
    // Once locked, both the double-click and the wheel go to the object without any modifier.
    object_attr_setlong(view, gensym("locked"), 1);
    settle(view);
    bgprobe_box_answers(view, a, 0, &dbl, &wheel);
    EXPECT_EQ(dbl, 1);
    EXPECT_EQ(wheel, 1);
}

TEST_F(BoxGestureTest, ACordOverABoxBodyTakesTheHover) {
    // A cord from a's outlet to b's inlet runs down through c's body.
    open({{"obj-1", "t b", 100, 100, 60, 20}, {"obj-2", "t b", 100, 400, 60, 20}, {"obj-3", "+ 3", 40, 240, 200, 20}},
         {{"obj-1", 0, "obj-2", 0}});
    // c spans x 40 to 240 and y 240 to 260, so the cord's vertical run at the outlet's x crosses
    // its body.
    t_object *c = box(p, "obj-3");
    double ox = 0, oy = 0;
    ASSERT_EQ(pvprobe_connect_iocentre(view, box(p, "obj-1"), 0, 1, &ox, &oy), 0);

    t_object *what = nullptr;
    // At (ox, 250) the pointer is over both the cord and c's body. The expected answer is the kind
    // reported with the cord itself as the object.
    pvprobe_box_mouse(view, c, "move", ox, 250, 0);
    EXPECT_EQ(hover_kind(&what), 5);
    EXPECT_EQ(what, jpatcher_get_firstline(p));
    // At x 200 the pointer is on c's body and off the cord, so c is reported instead.
    pvprobe_box_mouse(view, c, "move", 200, 250, 0);
    EXPECT_EQ(hover_kind(&what), 1);
    EXPECT_EQ(what, c);
    pvprobe_box_mouse(view, c, "exit", 300, 250, 0);
    EXPECT_EQ(hover_kind(), 0);

    // Locked: the box has the hover for its object; a locked cord's hover goes.
    object_attr_setlong(view, gensym("locked"), 1);
    settle(view);
    pvprobe_box_mouse(view, c, "move", 200, 250, 0);
    // The only check here is that the locked hover is not kind 6.
    EXPECT_NE(hover_kind(), 6);
}

TEST_F(BoxGestureTest, LockedCordEditingOffersADeleterOnTheCordUnderThePointer) {
    open({{"obj-1", "t b", 100, 100, 60, 20}, {"obj-2", "t b", 100, 300, 60, 20}}, {{"obj-1", 0, "obj-2", 0}});
    t_object *cord = jpatcher_get_firstline(p);
    double ox = 0, oy = 0;
    // The cord runs straight down from a's outlet at x ox, from y 120 to the inlet at y 300.
    ASSERT_EQ(pvprobe_connect_iocentre(view, box(p, "obj-1"), 0, 1, &ox, &oy), 0);
    object_attr_setlong(view, gensym("locked"), 1);
    settle(view);

    // (ox, 200) lies on the cord. Without "lockededit" on the patcher, no deleter is offered
    // there.
    cgprobe_canvas_mouse(view, "move", ox, 200, 0, 1);
    EXPECT_EQ(bgprobe_locked_deleter(view), nullptr) << "only with \"lockededit\"";
    object_attr_setlong(p, gensym("lockededit"), 1);
    cgprobe_canvas_mouse(view, "move", ox, 200, 0, 1);
    EXPECT_EQ(bgprobe_locked_deleter(view), cord);
    // A move 10 units along the same cord keeps the same deleter.
    cgprobe_canvas_mouse(view, "move", ox, 210, 0, 1);
    EXPECT_EQ(bgprobe_locked_deleter(view), cord) << "one deleter per cord";
    // 200 units to the right is off every cord, so the deleter goes.
    cgprobe_canvas_mouse(view, "move", ox + 200, 200, 0, 1);
    EXPECT_EQ(bgprobe_locked_deleter(view), nullptr) << "taken away off the cords";
}

TEST_F(BoxGestureTest, InspectorButtonOnlyForOneBoxWithoutModifiersWhilePatching) {
    // The boxes are 40 tall, so sy = 120 is a's vertical middle, well clear of 4-unit bands at the
    // top and bottom. sx = 102 is 2 units inside a's left edge at 100.
    open({{"obj-1", "+ 1", 100, 100, 60, 40}, {"obj-2", "+ 2", 300, 240, 60, 40}});
    t_object *a = box(p, "obj-1"), *b = box(p, "obj-2");
    // The strip is the first 6 units inside the box's left edge, away from
    // the top and bottom tenth.
    const double sx = 102, sy = 120;
    struct Case {
        const char *what;
        long mods;
        int selected; // 0, 1 (a) or 2 (a and b)
        double x;
        bool presentation, want;
    } cases[] = {
        {"plain", 0, 0, sx, false, true},
        {"one selected", 0, 1, sx, false, true},
        {"two selected", 0, 2, sx, false, false},
        {"Shift", eShiftKey, 0, sx, false, false},
        {"Option", eAltKey, 0, sx, false, false},
        {"Command", eCommandKey, 0, sx, false, false},
        {"inside the box", 0, 0, 130, false, false},
        {"presentation", 0, 0, sx, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        object_attr_setlong(view, gensym("presentation"), c.presentation);
        // In the presentation case, a is also put into presentation so it is shown there. The
        // button must still stay away.
        if (c.presentation) object_attr_setlong(a, gensym("presentation"), 1);
        settle(view);
        // The selection is reset in every case, so one case's selection never carries into the
        // next.
        if (c.selected == 2) select({a, b});
        else if (c.selected == 1) select({a});
        else select({});
        pvprobe_box_mouse(view, a, "move", c.x, sy, c.mods);
        EXPECT_EQ(bgprobe_inspector(view), c.want ? a : nullptr);
        // x 130 is 30 units inside a, well off the strip, and is sent with no modifiers.
        pvprobe_box_mouse(view, a, "move", 130, sy, 0);
        EXPECT_EQ(bgprobe_inspector(view), nullptr) << "moving off the strip takes it away";
        // a leaves presentation again, so the next case starts in patching mode.
        object_attr_setlong(a, gensym("presentation"), 0);
    }

    // Its press shows the box menu (none in this interface) with the box
    // selected alone, and takes the button away.
    object_attr_setlong(view, gensym("presentation"), 0);
    settle(view);
    // b is selected beforehand, so the press leaving a selected alone is a real change.
    select({b});
    pvprobe_box_mouse(view, a, "move", sx, sy, 0);
    ASSERT_EQ(bgprobe_inspector(view), a);
    // The probe returns 0 when the press went through.
    ASSERT_EQ(bgprobe_press_inspector(view), 0);
    EXPECT_EQ(bgprobe_inspector(view), nullptr);
    EXPECT_EQ(selected(), std::vector<t_object *>{a});
}

TEST_F(BoxGestureTest, BoxesFreedMidGestureAndWildEventsLeaveNothingOpen) {
    struct Case {
        const char *what;
        long mods;
        bool freeDuringDrag, byHandle;
    } cases[] = {{"move", 0, true, false},
                 {"duplicate", eAltKey, true, false},
                 {"press only", 0, false, false},
                 {"size by a handle", 0, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open({{"obj-1", "+ 1", 100, 100, 60, 20}, {"obj-2", "+ 2", 300, 240, 60, 20}});
        t_object *a = box(p, "obj-1");
        select({a});
        if (c.byHandle) {
            // Room for up to 8 handle modes. Only the first is used below.
            long modes[8] = {};
            ASSERT_GT(pvprobe_handles(view, a, modes, nullptr, 8), 0);
            // (160, 120) is a's bottom right corner, 100 + 60 by 100 + 20.
            ASSERT_EQ(cgprobe_handle_mouse(view, a, modes[0], "down", 160, 120, c.mods), 0);
            cgprobe_handle_mouse(view, a, modes[0], "drag", 190, 140, c.mods);
            long st[5];
            // st[2] is checked as the sizing flag after the handle drag.
            cgprobe_state(view, st);
            ASSERT_EQ(st[2], 1) << "sizing";
        } else {
            pvprobe_box_mouse(view, a, "down", 110, 110, c.mods);
            if (c.freeDuringDrag) pvprobe_box_mouse(view, a, "drag", 140, 130, c.mods);
        }
        t_atom av;
        atom_setobj(&av, a);
        // a is removed through the controller while the press, drag or sizing is still open.
        jpatchercontroller_removeobjects(controller(), 1, &av);
        settle(view);
        // Whatever events still come belong to no box any more.
        cgprobe_canvas_mouse(view, "drag", 200, 200, c.mods, 1);
        cgprobe_canvas_mouse(view, "up", 200, 200, c.mods, 1);
        expect_idle();
        // Each case frees its patchers before the next open makes a fresh pair.
        kivo::test::pv::free_patchers(patchers);
        pump(1);
    }

    // Far outside the world and non-finite: no crash, nothing left open.
    open({{"obj-1", "+ 1", 100, 100, 60, 20}, {"obj-2", "+ 2", 300, 240, 60, 20}});
    t_object *a = box(p, "obj-1"), *b = box(p, "obj-2");
    // Each value below is fed as both x and y to box drags, canvas drags and cord drags.
    const double far = 1e9, nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    for (double v : {far, -far, nan, inf}) {
        SCOPED_TRACE(v);
        select({a});
        pvprobe_box_mouse(view, a, "down", 110, 110, 0);
        pvprobe_box_mouse(view, a, "drag", v, v, 0);
        pvprobe_box_mouse(view, a, "up", v, v, 0);
        expect_idle();
        // (500, 400) is outside both boxes, so this press starts on the empty canvas.
        cgprobe_canvas_mouse(view, "down", 500, 400, 0, 1);
        cgprobe_canvas_mouse(view, "drag", v, v, 0, 1);
        cgprobe_canvas_mouse(view, "up", v, v, 0, 1);
        expect_idle();
        double ox = 0, oy = 0;
        // The return is not checked. The press at the outlet centre makes the following drag a
        // cord draw.
        pvprobe_connect_iocentre(view, a, 0, 1, &ox, &oy);
        pvprobe_box_mouse(view, a, "down", ox, oy, 0);
        pvprobe_box_mouse(view, a, "drag", v, v, 0);
        pvprobe_box_mouse(view, a, "up", v, v, 0);
        // Drops any cord still pending from the release at a non-finite point before the idle
        // check.
        pvprobe_connect_abandon(view, 1);
        expect_idle();
    }
    // After every drag to huge, NaN and infinite points, both boxes must still have finite
    // rectangles.
    for (t_object *x : {a, b}) {
        t_rect r{};
        jbox_get_patching_rect(x, &r);
        EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height));
    }
}

// A state of the patcher's boxes and cords, as text.
std::string state(t_object *p) {
    // Boxes and cords are written into one dictionary and turned into JSON text. The dictionary is
    // freed before returning, so each snapshot is a plain string that is compared by value.
    t_dictionary *d = dictionary_new();
    jpatcher_doappendboxestodictionary(p, d, 0);
    jpatcher_doappendlinestodictionary(p, d, 0);
    std::string out = kivo::test::pv::json_text(d);
    object_free(d);
    return out;
}

TEST_F(BoxGestureTest, TenThousandRandomMouseEventsUndoToTheFirstPatcher) {
    std::vector<BoxSpec> specs;
    std::vector<LineSpec> lines;
    // 50 boxes are laid out in rows of 8, 110 units apart across and 60 down. Every third box (i =
    // 0, 3, 6, ...) is "t b b" and the rest are "+ 1".
    for (int i = 0; i < 50; ++i) {
        specs.push_back({"obj-" + std::to_string(i + 1), i % 3 ? "+ 1" : "t b b", 20.0 + 110 * (i % 8),
                         20.0 + 60 * (i / 8), 60, 23, i % 3 ? 2 : 1, i % 3 ? 1 : 2});
        // For odd i from 9 to 49 (21 cords), outlet 0 of the box one row up in the same column
        // connects to inlet 0 of box i. For example, i = 9 connects obj-2 to obj-10.
        if (i >= 8 && i % 2) lines.push_back({"obj-" + std::to_string(i - 7), 0, "obj-" + std::to_string(i + 1), 0});
    }
    open(specs, lines);
    // Snapshot taken before any event, for the final comparison after undoing.
    const std::string first = state(p);

    // A fixed seed makes every run replay the same events, so a failure message's event count can
    // be found again.
    std::mt19937 rng(20261212);
    // pick gives 0 to n-1 and needs n > 0. coord gives lo plus (hi - lo) times k / 10000 for k
    // from 0 to 9999, so it never reaches hi. For example, coord(0, 900) moves in steps of 0.09.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto coord = [&](double lo, double hi) { return lo + (hi - lo) * (rng() % 10000) / 10000.0; };
    // Control brings modal menus, which a test cannot answer: left out.
    const long modsets[] = {0, 0, 0, eShiftKey, eAltKey, eCommandKey, eShiftKey | eAltKey};
    // The boxes are read again for each gesture, since earlier gestures may have added, duplicated
    // or deleted boxes.
    auto boxes = [&] {
        std::vector<t_object *> v;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) v.push_back(b);
        return v;
    };

    int events = 0;
    while (events < 10000) {
        const std::vector<t_object *> all = boxes();
        const long mods = modsets[pick(7)];
        const int target = pick(10); // 0-5 a box, 6-7 the canvas, 8 a handle, 9 a stray event
        // b is null once the patcher is empty, and the gesture then goes to the canvas.
        t_object *b = all.empty() ? nullptr : all[static_cast<size_t>(pick(static_cast<int>(all.size())))];
        t_rect r{};
        if (b) jbox_get_patching_rect(b, &r);
        // Points reach 4 units past each edge, so presses land on borders and just outside as well
        // as inside.
        double x = b ? coord(r.x - 4, r.x + r.width + 4) : coord(0, 900);
        double y = b ? coord(r.y - 4, r.y + r.height + 4) : coord(0, 500);
        const int drags = pick(6);
        // One handle index for the whole gesture keeps its down, drags and up on the same handle.
        const long handle = pick(8); // one handle for the whole gesture
        // Every sent event is counted. Box and handle targets fall back to the canvas when there
        // is no box.
        auto send = [&](const char *what, double px, double py) {
            ++events;
            if (target <= 5 && b) pvprobe_box_mouse(view, b, what, px, py, mods);
            else if (target == 8 && b) cgprobe_handle_mouse(view, b, handle, what, px, py, mods);
            else cgprobe_canvas_mouse(view, what, px, py, mods, 1);
        };
        // A stray event is a lone move, drag or release with no press before it.
        if (target == 9) {
            static const char *kinds[] = {"move", "drag", "up"};
            send(kinds[pick(3)], coord(-100, 1000), coord(-100, 600));
            continue;
        }
        // Canvas targets ignore b and use a point anywhere in a slightly enlarged area.
        if (target >= 6 && target <= 7) {
            x = coord(-50, 950);
            y = coord(-50, 550);
        }
        send("move", x, y);
        send("down", x, y);
        // Up to 5 drags, each moving up to 40 units on each axis from the last point.
        for (int i = 0; i < drags; ++i) {
            x += coord(-40, 40);
            y += coord(-40, 40);
            send("drag", x, y);
            // The drags stop early when there is no box or the patcher has been emptied.
            if (!b || jpatcher_get_firstobject(p) == nullptr) break;
        }
        // Every gesture ends with a release, so after it no state may stay open.
        send("up", x, y);
        long st[5];
        ASSERT_EQ(cgprobe_state(view, st), 0);
        // The first three state counters must be zero after every gesture.
        ASSERT_EQ(st[0] + st[1] + st[2], 0) << "after event " << events << " something is left open";
        ASSERT_EQ(jpatchercontroller_insidetransaction(controller()), 0) << "after event " << events;
        // Because gestures end at uneven counts, this pumps after a gesture that ends within 10
        // events past a multiple of 500.
        if (events % 500 < 10) pump(1);
    }
    // Drops any cord still pending, so the snapshot holds only finished edits.
    pvprobe_connect_abandon(view, 1);
    settle(view);
    EXPECT_NE(state(p), first) << "the random gestures edited the patcher";

    t_jpatchercontroller *x = controller();
    long undone = 0;
    // Undo runs until the controller reports nothing left, counting the steps.
    while (jpatchercontroller_canundo(x)) {
        jpatchercontroller_undo(x);
        ++undone;
    }
    settle(view);
    EXPECT_GT(undone, 100) << "most gestures are edits";
    EXPECT_EQ(state(p), first) << "after undoing " << undone << " steps";
}

} // namespace
