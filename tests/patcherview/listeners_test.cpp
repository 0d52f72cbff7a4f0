// The canvas listeners: their order, inlet and outlet highlight, cord
// hover with its cursor and linger, probes, snapping with guides and the
// assistance delays. Notifications are sent as the gestures will send
// them, after recording what the pointer is over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "patcherview/canvas_probe.h"
#include "pv_fixture.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::patcher_json;

// HitTestResult of the canvas.
enum { HitNothing = 0, HitBox = 1, HitInlet = 2, HitOutlet = 3, HitLine = 5 };

// Shares one loaded patcher `p` and its view `view` across helpers; every helper talks to the view
// through the canvas probe, so `open` must run before any of them.
class ListenersTest : public kivo::test::pv::PatcherViewTest {
protected:
    void TearDown() override {
        // Sets the Command key and clock overrides back to -1 before the base teardown, so a value
        // faked by one test does not carry into the next.
        pvprobe_listeners_commandkey(-1);
        pvprobe_listeners_settime(-1);
        PatcherViewTest::TearDown();
    }
    // Builds the patcher from box and cord specs, makes its view, and settles it so the listeners
    // are attached before any notification is sent; the ASSERTs stop the test here if loading
    // fails.
    void open(const std::vector<BoxSpec> &boxes, const std::vector<kivo::test::pv::LineSpec> &lines = {}) {
        p = load(patcher_json(boxes, lines));
        ASSERT_NE(p, nullptr);
        view = make_view(p);
        ASSERT_NE(view, nullptr);
        settle(view);
    }
    // Sends a notification with the hit kind and the box, cord and index the pointer is recorded
    // as being over; returns the probe's result, which is -1 for an unknown name.
    long notify(const char *name, long kind, t_object *b, t_object *l = nullptr, long index = 0, long arg = 0) {
        return pvprobe_listeners_notify(view, name, kind, b, l, index, arg);
    }
    // Reads one listener field as a number; when `o` is given, the object the field refers to is
    // written there too.
    long get(const char *field, t_object *b = nullptr, t_object **o = nullptr) {
        return pvprobe_listeners_get(view, field, b, o, nullptr, 0);
    }
    // Reads a field as text into a zeroed 512-byte buffer, so an unwritten field comes back as an
    // empty string.
    std::string text(const char *field, t_object *b = nullptr) {
        char buf[512] = {0};
        pvprobe_listeners_get(view, field, b, nullptr, buf, sizeof buf);
        return buf;
    }
    long timer(const char *which) {
        char name[32];
        // The probe takes the timer name through its writable text buffer, so the name is copied
        // into one first; the result is that timer's delay, and the tests read 0 when it is not
        // running.
        std::snprintf(name, sizeof name, "%s", which);
        return pvprobe_listeners_get(view, "timer", nullptr, nullptr, name, sizeof name);
    }
    // Moves or sizes a box directly, then settles so the view has caught up before the next
    // notification.
    void setRect(t_object *b, double x, double y, double w, double h) {
        t_rect r{x, y, w, h};
        jbox_set_patching_rect(b, &r);
        settle(view);
    }
    t_rect rect(t_object *b) {
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        return r;
    }

    t_object *p = nullptr, *view = nullptr;
};

TEST_F(ListenersTest, FiveListenersToldLastAddedFirst) {
    open({{"a", "t", 50, 50, 40, 22}});
    char names[512];
    // The count and the comma-joined names give the order in which the listeners are told.
    ASSERT_EQ(pvprobe_listeners_names(view, names, sizeof names), 5);
    EXPECT_STREQ(names,
                 "BoxIOComponentListener,PatchlinePatcherComponentListener,SignalProbePatcherComponentListener,"
                 "SizingPatcherComponentListener,AssistancePatcherComponentListener");
    EXPECT_EQ(notify("noSuchNotification", HitNothing, nullptr), -1);
    // The view's free takes the listeners with it (ASan reports a leak).
}

TEST_F(ListenersTest, InletAndOutletHighlightFollowThePointer) {
    // The two trailing numbers give box "a" 2 inlets and 3 outlets, so inlet 1 and outlet 2 are
    // the highest valid indexes.
    open({{"a", "t", 50, 50, 60, 22, 2, 3}});
    t_object *a = box(p, "a");
    struct Case {
        const char *enter, *exit;
        long kind;
        const char *field;
        bool command;
        long expected;
    };
    // The Command rows still send index 1 but expect -1, because holding Command must suppress the
    // highlight altogether.
    const Case cases[] = {
        {"mouseEnterOutletArea", "mouseExitOutletArea", HitOutlet, "hilitedOutlet", false, 2},
        {"mouseEnterInletArea", "mouseExitInletArea", HitInlet, "hilitedInlet", false, 1},
        {"mouseEnterOutletArea", "mouseExitOutletArea", HitOutlet, "hilitedOutlet", true, -1},
        {"mouseEnterInletArea", "mouseExitInletArea", HitInlet, "hilitedInlet", true, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.enter) + (k.command ? " with Command" : ""));
        pvprobe_listeners_commandkey(k.command ? 1 : 0);
        notify(k.enter, k.kind, a, nullptr, k.expected < 0 ? 1 : k.expected);
        EXPECT_EQ(get(k.field, a), k.expected);
        notify(k.exit, k.kind, a);
        EXPECT_EQ(get(k.field, a), -1);
    }
    // Without a box under the pointer nothing happens and nothing breaks.
    pvprobe_listeners_commandkey(0);
    // A null box with the outlet hit kind must leave a's highlight unset and must not crash.
    notify("mouseEnterOutletArea", HitOutlet, nullptr, nullptr, 0);
    EXPECT_EQ(get("hilitedOutlet", a), -1);
}

TEST_F(ListenersTest, EnteredBoxShowsItsInletsUntilLeft) {
    open({{"a", "t", 50, 50, 40, 22}, {"b", "t", 150, 50, 40, 22}});
    t_object *a = box(p, "a"), *found = nullptr;
    pvprobe_listeners_commandkey(1);
    notify("mouseEnterBox", HitBox, a);
    // With Command held, entering the box neither marks its inlets nor records it as entered.
    EXPECT_EQ(get("ioHovered", a), 0) << "Command held";
    EXPECT_EQ(get("enteredBox"), 0);
    pvprobe_listeners_commandkey(0);
    notify("mouseEnterBox", HitBox, a);
    EXPECT_EQ(get("ioHovered", a), 1);
    EXPECT_EQ(get("enteredBox", nullptr, &found), 1);
    EXPECT_EQ(found, a);
    // The leave clears the entered box, whatever the pointer is over now.
    notify("mouseExitBox", HitBox, box(p, "b"));
    EXPECT_EQ(get("ioHovered", a), 0);
    EXPECT_EQ(get("enteredBox"), 0);

    // A box freed while entered is forgotten, not touched.
    notify("mouseEnterBox", HitBox, a);
    // Freeing the entered box must clear `enteredBox` through the view, so the later exit has no
    // stale pointer to touch.
    object_free(a);
    settle(view);
    EXPECT_EQ(get("enteredBox"), 0);
    notify("mouseExitBox", HitNothing, nullptr);
}

// A cord with corners (60,100) (60,150) (200,150) (200,200) (230,240): its
// inner segments are upright, level, upright and slanted.
TEST_F(ListenersTest, CordHoverSetsTheCursorOfItsSegment) {
    open({{"a", "t", 50, 50, 40, 22}, {"b", "t", 200, 300, 40, 22}},
         {{"a", 0, "b", 0, ",\"midpoints\":[60.0,100.0,60.0,150.0,200.0,150.0,200.0,200.0,230.0,240.0]"}});
    t_object *line = first_line(p), *found = nullptr;
    ASSERT_NE(line, nullptr);
    struct Case {
        long segment, cursor;
    };
    // Segments 0 and 5 are the end pieces from the outlet and into the inlet and read cursor 0;
    // the inner upright segments 1 and 3 read 1, the level segment 2 reads 2, and the slanted
    // segment 4 reads 3.
    for (const Case &k : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 1}, Case{4, 3}, Case{5, 0}}) {
        SCOPED_TRACE(k.segment);
        notify("mouseEnterLine", HitLine, nullptr, line, k.segment);
        EXPECT_EQ(get("cursor"), k.cursor);
        // Each entry also records the cord as hovered and marks it, so the cursor, the hovered
        // cord and the mark are checked together.
        EXPECT_EQ(get("hoveredLine", nullptr, &found), 1);
        EXPECT_EQ(found, line);
        EXPECT_EQ(get("mouseIsOver", line), 1);
    }
    // Entering a box resets at once: mark and cursor go.
    notify("mouseEnterBox", HitBox, box(p, "a"));
    EXPECT_EQ(get("hoveredLine"), 0);
    EXPECT_EQ(get("mouseIsOver", line), 0);
    EXPECT_EQ(get("cursor"), 0);
}

TEST_F(ListenersTest, CordHoverLingersAfterLeavingAndDropsAFreedCord) {
    open({{"a", "t", 50, 50, 40, 22}, {"b", "t", 50, 150, 40, 22}}, {{"a", 0, "b", 0}});
    t_object *line = first_line(p);
    notify("mouseEnterLine", HitLine, nullptr, line, 0);
    notify("mouseExitLine", HitNothing, nullptr);
    // Leaving a cord does not drop the hover at once; a 150 ms hover timer keeps it until it
    // fires.
    EXPECT_EQ(get("hoveredLine"), 1) << "lingers";
    EXPECT_EQ(timer("hover"), 150);
    pvprobe_listeners_firetimer(view, "hover");
    EXPECT_EQ(get("hoveredLine"), 0);
    EXPECT_EQ(get("mouseIsOver", line), 0);
    EXPECT_EQ(timer("hover"), 0);
    // A second exit with no cord hovered must not start the timer again.
    notify("mouseExitLine", HitNothing, nullptr);
    EXPECT_EQ(timer("hover"), 0) << "no cord hovered: no timer";

    // The canvas tells freeingLine before the cord component goes.
    notify("mouseEnterLine", HitLine, nullptr, line, 0);
    // Freeing the hovered cord must clear the hover and stop its timer, so no later tick touches
    // the freed cord.
    object_free(line);
    settle(view);
    EXPECT_EQ(get("hoveredLine"), 0);
    EXPECT_EQ(timer("hover"), 0);
}

// Plain cords carry no probe: nothing is shown and nothing is kept.
TEST_F(ListenersTest, UnprobeableCordShowsNothing) {
    open({{"a", "t", 50, 50, 40, 22}, {"b", "t", 50, 150, 40, 22}}, {{"a", 0, "b", 0}});
    t_object *line = first_line(p);
    // The locked entry is checked too, so neither way of entering makes a probe, a bubble or a
    // probe timer for a plain cord.
    for (const char *enter : {"mouseEnterLine", "mouseEnterLineLocked"}) {
        SCOPED_TRACE(enter);
        notify(enter, HitLine, nullptr, line, 0);
        EXPECT_EQ(get("probedLine"), 0);
        EXPECT_EQ(get("probeBubble"), 0);
        EXPECT_EQ(timer("probe"), 0);
        notify("mouseExitLine", HitNothing, nullptr);
    }
}

TEST(SignalMeter, LevelsLightThreeDecibelSegments) {
    struct Case {
        double level;
        long lit;
    };
    // With 12 segments of 3 dB and a floor at -37.5 dB, the lit count is (dB + 37.5) / 3: 0 dB
    // gives 12.5, which rounds to even 12; 0.5 is about -6 dB, giving about 10.5 and so 10; -4.5
    // dB gives 33 / 3 = 11.
    const Case cases[] = {
        {1.0, 12},                           // 12.5 rounds to even
        {4.0, 12},                           // capped
        {0.5, 10},                           // -6 dB
        {std::pow(10.0, -4.5 / 20.0), 11},   // -4.5 dB
        {std::pow(10.0, -37.5 / 20.0), 0},   // the floor
        {std::pow(10.0, -45.0 / 20.0), 0},   // below it: none, not negative
        {0.0, 0},
        {-1.0, 0},
    };
    // Levels of zero or below, and levels under the floor, must give 0 and never a negative count.
    for (const Case &k : cases) EXPECT_EQ(pvprobe_listeners_metersegments(k.level, 12), k.lit) << k.level;
}

TEST_F(ListenersTest, AssistanceDelayIsShortForTheSameBoxWithinItsWindow) {
    open({{"a", "t", 50, 50, 60, 22, 2, 2}, {"b", "t", 200, 50, 60, 22, 2, 2}});
    t_object *a = box(p, "a"), *b = box(p, "b");
    struct Step {
        int time;
        const char *enter;
        long kind;
        t_object *box;
        long delay;
    };
    // The short 200 ms delay is chosen when the same box was entered within 1 s for outlets or 2 s
    // for inlets, timed from the previous entry: 10900 is 900 ms after 10000, so 200; 11950 is
    // 1050 ms after 10900, so 750; 13900 is 1900 ms after b's entry at 12000, so 200; 16000 is
    // 2100 ms after that, so 750.
    const Step steps[] = {
        {10000, "mouseEnterOutletArea", HitOutlet, a, 750},
        {10900, "mouseEnterOutletArea", HitOutlet, a, 200}, // same box within 1 s
        {11950, "mouseEnterOutletArea", HitOutlet, a, 750}, // 1050 ms later
        {12000, "mouseEnterOutletArea", HitOutlet, b, 750}, // another box
        {13900, "mouseEnterInletArea", HitInlet, b, 200},   // inlets: 2 s
        {16000, "mouseEnterInletArea", HitInlet, b, 750},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.time);
        pvprobe_listeners_settime(s.time);
        notify(s.enter, s.kind, s.box, nullptr, 0);
        EXPECT_EQ(get("pendingDelay"), s.delay);
    }
    // With Command held, entering an outlet schedules no assistance at all, so the pending delay
    // reads 0.
    pvprobe_listeners_commandkey(1);
    notify("mouseExitInletArea", HitNothing, nullptr);
    notify("mouseEnterOutletArea", HitOutlet, a, nullptr, 0);
    EXPECT_EQ(get("pendingDelay"), 0) << "Command held: no assistance";
}

TEST_F(ListenersTest, AssistanceShowsWhatThePointerIsOverWhenTheDelayEnds) {
    open({{"a", "t", 50, 50, 60, 22, 2, 2}});
    t_object *a = box(p, "a");
    // Leaving an outlet lets the delay run: it shows the inlet now under
    // the pointer.
    notify("mouseEnterOutletArea", HitOutlet, a, nullptr, 1);
    notify("mouseExitOutletArea", HitNothing, nullptr);
    // When the delay ends, the assistance is built from what the pointer is over at that moment,
    // here an inlet, not from the outlet that started the delay.
    notify("mouseMoveOverBox", HitInlet, a, nullptr, 0);
    pvprobe_listeners_firetimer(view, "assistance");
    EXPECT_EQ(get("assistanceShown"), 1);
    EXPECT_EQ(timer("assistance"), 0);

    // Over nothing when the delay ends: nothing.
    notify("mouseEnterOutletArea", HitOutlet, a, nullptr, 1);
    notify("mouseExitOutletArea", HitNothing, nullptr);
    EXPECT_EQ(get("assistanceShown"), 0) << "leaving deletes the display";
    pvprobe_listeners_firetimer(view, "assistance");
    EXPECT_EQ(get("assistanceShown"), 0);

    // Leaving an inlet cancels.
    notify("mouseEnterInletArea", HitInlet, a, nullptr, 0);
    // Leaving an inlet cancels the pending delay, whereas leaving an outlet lets it run.
    notify("mouseExitInletArea", HitInlet, a, nullptr, 0);
    pvprobe_listeners_firetimer(view, "assistance");
    EXPECT_EQ(get("assistanceShown"), 0);

    // A connection gesture removes a shown assistance and is remembered.
    notify("mouseEnterInletArea", HitInlet, a, nullptr, 0);
    pvprobe_listeners_firetimer(view, "assistance");
    ASSERT_EQ(get("assistanceShown"), 1);
    // Starting a connection removes the shown assistance, and `connecting` stays set until the
    // connection ends.
    notify("mouseConnectBegin", HitInlet, a, nullptr, 0);
    EXPECT_EQ(get("assistanceShown"), 0);
    EXPECT_EQ(get("connecting"), 1);
    notify("mouseConnectEnd", HitNothing, nullptr);
    EXPECT_EQ(get("connecting"), 0);

    // In presentation mode the display is never made.
    object_attr_setlong(view, gensym("presentation"), 1);
    settle(view);
    notify("mouseEnterInletArea", HitInlet, a, nullptr, 0);
    pvprobe_listeners_firetimer(view, "assistance");
    EXPECT_EQ(get("assistanceShown"), 0);
}

// Box "ref" stands at x 100; "mover" is moved or sized near it.
class SnapTest : public ListenersTest {
protected:
    // Every snap test starts with object snapping on and grid snapping off, and with "mover" far
    // from "ref" in both directions.
    void SetUp() override {
        ListenersTest::SetUp();
        // When the base setup skips the test, nothing is opened and the boxes stay null.
        if (IsSkipped()) return;
        open({{"ref", "t", 100, 100, 40, 22}, {"mover", "t", 300, 200, 40, 22}, {"far", "t", 500, 400, 40, 22}});
        ref = box(p, "ref");
        mover = box(p, "mover");
        snap(false, true);
    }
    void snap(bool grid, bool objects) {
        object_attr_setlong(view, gensym("gridsnap"), grid ? 1 : 0);
        object_attr_setlong(view, gensym("snaptoobjects"), objects ? 1 : 0);
    }
    void TearDown() override {
        // A move step with no box is sent only while the view exists, before the base teardown
        // frees it.
        if (view) pvprobe_listeners_movestep(view, nullptr, 0, 0, 0);
        ListenersTest::TearDown();
    }
    // One move step of `mover` by the canvas, to (x, y) before snapping.
    void moveTo(double x, double y, bool byMouse) {
        pvprobe_listeners_movestep(view, mover, x, y, byMouse ? 1 : 0);
    }
    std::vector<double> guide(bool horizontal = false) {
        std::string s = text("guide", horizontal ? mover : nullptr);
        std::vector<double> v(4, 0);
        // Any guide text that does not hold four numbers yields an empty vector, so a missing
        // guide fails the comparison instead of matching zeros.
        if (std::sscanf(s.c_str(), "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) != 4) v.clear();
        return v;
    }
    t_object *ref = nullptr, *mover = nullptr;
};

TEST_F(SnapTest, DragAlignsLeftEdgesWithinThreeUnitsAndDrawsAGuide) {
    // An x of 102 is within three units of ref's left edge at 100, so the drag snaps to 100 and
    // leaves y at 200.
    moveTo(102, 200, true);
    EXPECT_EQ(rect(mover).x, 100);
    EXPECT_EQ(rect(mover).y, 200);
    EXPECT_EQ(get("guides"), 1);
    // The vertical guide runs at x 100 from ref's top at 100 down to mover's bottom, 200 + 22 =
    // 222.
    EXPECT_EQ(guide(), (std::vector<double>{100, 100, 100, 222})) << "spans both boxes";
    EXPECT_EQ(get("infoText"), 1);
    notify("moveBoxEnd", HitBox, mover);
    EXPECT_EQ(get("guides"), 0) << "by mouse the guides go at the end";
    EXPECT_EQ(get("infoText"), 0);
}

TEST_F(SnapTest, KeysDoNotSnapButShowExactAlignmentForAWhile) {
    // Moves by keys never snap, so 102 stays 102 and no guide is drawn.
    moveTo(102, 200, false);
    EXPECT_EQ(rect(mover).x, 102);
    EXPECT_EQ(get("guides"), 0);
    notify("moveBoxEnd", HitBox, mover);

    moveTo(100, 200, false);
    EXPECT_EQ(get("guides"), 1);
    notify("moveBoxEnd", HitBox, mover);
    EXPECT_EQ(get("guides"), 1) << "kept after a move by keys";
    // After a key move, the exact-alignment guide is kept and a 950 ms sizing timer removes it,
    // unless the next gesture stops that timer first.
    EXPECT_EQ(timer("sizing"), 950);
    pvprobe_listeners_firetimer(view, "sizing");
    EXPECT_EQ(get("guides"), 0);
    notify("moveBoxBegin", HitBox, mover, nullptr, 0, 0);
    EXPECT_EQ(timer("sizing"), 0) << "stopped at the next gesture";
    notify("moveBoxEnd", HitBox, mover);
}

TEST_F(SnapTest, TopAlignmentDrawsAHorizontalGuide) {
    // A y of 101 snaps to ref's top at 100; the horizontal guide runs at y 100 from ref's left
    // edge at 100 to mover's right edge, 300 + 40 = 340.
    moveTo(300, 101, true);
    EXPECT_EQ(rect(mover).y, 100);
    EXPECT_EQ(get("guides"), 2);
    EXPECT_EQ(guide(true), (std::vector<double>{100, 100, 340, 100}));
    notify("moveBoxEnd", HitBox, mover);
}

TEST_F(SnapTest, NoSnapSettingNoSnapNoGuideAndCommandInverts) {
    snap(false, false);
    moveTo(102, 200, true);
    EXPECT_EQ(rect(mover).x, 102);
    EXPECT_EQ(get("guides"), 0);
    notify("moveBoxEnd", HitBox, mover);

    snap(false, true);
    pvprobe_listeners_commandkey(1);
    // With snapping on, holding Command turns it off, so 101 is kept even though it is within
    // three units of 100.
    moveTo(101, 200, true);
    EXPECT_EQ(rect(mover).x, 101) << "Command turns snapping off";
    EXPECT_EQ(get("guides"), 0);
    notify("moveBoxEnd", HitBox, mover);
}

TEST_F(SnapTest, SizingTowardsANeighbourStopsAtTheMargin) {
    // mover left of ref on the same row; its right edge is dragged to 99.
    setRect(mover, 20, 100, 40, 22);
    t_object *boxes[] = {mover};
    // Records a sizing gesture on the mover alone, with 3 as the SizeRight handle, before the size
    // notifications arrive.
    pvprobe_listeners_setgesture(view, 1, boxes, 3); // SizeRight
    notify("sizeBoxBegin", HitBox, mover, nullptr, 0, 1);
    // The requested right edge is 20 + 79 = 99; with ref's left edge at 100 and a margin of 2,
    // sizing stops at 98, giving width 78 and leaving x and height as they were.
    setRect(mover, 20, 100, 79, 22);
    notify("sizedBox", HitBox, mover);
    EXPECT_EQ(rect(mover).x, 20);
    EXPECT_EQ(rect(mover).width, 78) << "right edge at 100 - margin 2";
    EXPECT_EQ(rect(mover).height, 22);
    EXPECT_EQ(get("infoText"), 1);
    notify("sizeBoxEnd", HitBox, mover);
}

} // namespace
