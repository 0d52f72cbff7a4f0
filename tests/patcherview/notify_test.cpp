// The canvas's answers to the model: components made and taken down in
// every view, placed in z-order across the two box layers, shown or hidden
// by the view's mode, and clicks taken or ignored.
#include <cstdlib>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/newobject.h"
#include "kivo/workspace.h"
#include "pv_fixture.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::LineSpec;
using kivo::test::pv::patcher_json;

// Adds two helpers to the patcher-view fixture. set_mode puts a view into a lock and presentation
// mode, then settles once. place reads where a box's component sits among the view's two box
// layers.
class NotifyTest : public kivo::test::pv::PatcherViewTest {
protected:
    static void set_mode(t_object *view, long locked, long presentation) {
        object_attr_setlong(view, gensym("locked"), locked);
        object_attr_setlong(view, gensym("presentation"), presentation);
        settle(view);
    }

    // (layer, index) of a box's component: layer 0 background, 1 boxes.
    static std::pair<long, long> place(t_object *view, t_object *b) {
        long index = -1;
        // The probe returns the layer and writes the index through its out-parameter. If the probe
        // leaves the index unwritten, it stays at -1.
        long layer = pvprobe_box_layer(view, b, &index);
        return {layer, index};
    }
};

TEST_F(NotifyTest, NewAndFreedBoxesReachEveryView) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 20, 20, 60, 22}}));
    ASSERT_NE(p, nullptr);
    // Two views of one patcher, so each notice from the model has to reach both views, not only
    // the first.
    t_object *v1 = make_view(p), *v2 = make_view(p);
    ASSERT_TRUE(v1 && v2);
    ASSERT_EQ(pvprobe_count(v1, "boxes"), 1);
    ASSERT_EQ(pvprobe_count(v2, "boxes"), 1);

    // The box is added after both views exist. Its components can therefore only come from the
    // model's notice, not from the views' first layout.
    t_object *added = newobject_sprintf(p, "@kivoclass newobj @text \"+ 5\" @patching_rect 100 100 60 22");
    ASSERT_NE(added, nullptr);
    settle(v1);
    settle(v2);
    for (t_object *v : {v1, v2}) {
        EXPECT_EQ(pvprobe_count(v, "boxes"), 2);
        EXPECT_EQ(pvprobe_box_visible(v, added), 1);
        EXPECT_EQ(pvprobe_count(v, "selectedboxes"), 0) << "a new box arrives unselected";
    }

    // After the free, added is used only as a key for the probes, which must answer -1 because no
    // component is left for it.
    object_free(added);
    settle(v1);
    settle(v2);
    for (t_object *v : {v1, v2}) {
        EXPECT_EQ(pvprobe_count(v, "boxes"), 1);
        EXPECT_EQ(pvprobe_box_visible(v, added), -1) << "no component is left for the freed box";
    }
}

TEST_F(NotifyTest, FreeingASelectedBoxTakesItsSelectionAndHandles) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 20, 20, 60, 22}, {"obj-2", "+ 2", 120, 20, 60, 22}},
                                    {{"obj-1", 0, "obj-2", 0}}));
    ASSERT_NE(p, nullptr);
    t_object *v = make_view(p);
    // Unlocked and out of presentation, so the selection below gets its handles drawn.
    set_mode(v, 0, 0);
    t_object *b1 = box(p, "obj-1");
    t_atom av[2];
    atom_setobj(av, b1);
    atom_setobj(av + 1, box(p, "obj-2"));
    object_attr_setvalueof(v, gensym("selectedboxes"), 2, av);
    t_atom l;
    atom_setobj(&l, first_line(p));
    object_attr_setvalueof(v, gensym("selectedlines"), 1, &l);
    // Two selected boxes and a selected cord give 8 handles. After one box goes the count is 4, so
    // each box accounts for four here.
    ASSERT_EQ(pvprobe_count(v, "handles"), 8);

    // Freeing the box frees its cord too.
    object_free(b1);
    settle(v);
    EXPECT_EQ(pvprobe_count(v, "selectedboxes"), 1);
    EXPECT_EQ(pvprobe_count(v, "selectedlines"), 0);
    EXPECT_EQ(pvprobe_count(v, "lines"), 0);
    EXPECT_EQ(pvprobe_count(v, "handles"), 4);
}

TEST_F(NotifyTest, ZOrderAcrossTheTwoBoxLayers) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 10, 10, 40, 22},
                                     {"obj-2", "+ 2", 60, 10, 40, 22},
                                     {"obj-3", "+ 3", 110, 10, 40, 22},
                                     {"obj-4", "+ 4", 160, 10, 40, 22},
                                     {"obj-5", "+ 5", 210, 10, 40, 22}}));
    ASSERT_NE(p, nullptr);
    t_object *v = make_view(p);
    // Each layer holds its boxes in the model's back-to-front order, so
    // the place of every component follows from the model alone.
    auto expectLayersFollowModel = [&](const char *step) {
        SCOPED_TRACE(step);
        // next counts the boxes met so far in each layer. Walking the model back to front, a box's
        // expected index is its layer's count, then the count goes up. For example, at set-up all
        // five boxes are in the foreground and expect (1,0) through (1,4).
        long next[2] = {0, 0};
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
            long layer = jbox_get_background(b) ? 0 : 1;
            EXPECT_EQ(place(v, b), (std::pair<long, long>(layer, next[layer]++)));
        }
    };
    expectLayersFollowModel("set-up");

    // Background boxes behind, between and in front of foreground ones;
    // each change re-places the box and the model may reorder.
    const char *steps[][2] = {{"obj-2", "1"}, {"obj-4", "1"}, {"obj-1", "1"}, {"obj-4", "0"},
                              {"obj-5", "1"}, {"obj-2", "0"}, {"obj-1", "0"}};
    // Each step flips one box's background flag, so boxes enter and leave the back layer at
    // different positions. After each step, every box's place is checked again against the model's
    // current order.
    for (auto &st : steps) {
        object_attr_setlong(box(p, st[0]), gensym("background"), std::atol(st[1]));
        settle(v);
        expectLayersFollowModel((std::string(st[0]) + " background " + st[1]).c_str());
    }

    // A "zorder" notice from the model re-places one box: bring the
    // backmost foreground box to the front.
    t_object *back = nullptr;
    // The first foreground box met in the back-to-front walk is the backmost one.
    for (t_object *b = jpatcher_get_firstobject(p); b && !back; b = jbox_get_nextobject(b))
        if (!jbox_get_background(b)) back = b;
    ASSERT_NE(back, nullptr);
    object_method(back, gensym("bringtofront"));
    settle(v);
    expectLayersFollowModel("bring to front");
}

TEST_F(NotifyTest, HiddenCordShowsOnlyWhenUnlockedAndNotInPresentation) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 20, 20, 60, 22}, {"obj-2", "+ 2", 20, 120, 60, 22}},
                                    {{"obj-1", 0, "obj-2", 0}}));
    ASSERT_NE(p, nullptr);
    t_object *v = make_view(p);
    t_object *line = first_line(p);
    ASSERT_NE(line, nullptr);
    // locked, presentation and the cord's hidden flag, with whether the cord should show. A hidden
    // cord shows only in an unlocked view outside presentation. A cord that is not hidden shows
    // when locked. In presentation, neither cord shows.
    struct Case {
        long locked, presentation, hidden, visible;
    } cases[] = {
        {0, 0, 1, 1}, {1, 0, 1, 0}, {1, 0, 0, 1}, {0, 1, 0, 0}, {0, 1, 1, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "locked " << k.locked << " presentation " << k.presentation
                                        << " hidden " << k.hidden);
        set_mode(v, k.locked, k.presentation);
        // Setting the opposite value first makes the second set a change from the value before it,
        // whatever the previous case left.
        object_attr_setlong(line, gensym("hidden"), !k.hidden);
        object_attr_setlong(line, gensym("hidden"), k.hidden);
        settle(v);
        EXPECT_EQ(pvprobe_line_visible(v, line), k.visible);
    }
}

TEST_F(NotifyTest, IgnoreClickCountsOnlyInALockedView) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 20, 20, 60, 22, 1, 1, ",\"ignoreclick\":1"},
                                     {"obj-2", "+ 2", 120, 20, 60, 22}}));
    ASSERT_NE(p, nullptr);
    t_object *v = make_view(p); // views open locked
    t_object *ignoring = box(p, "obj-1"), *other = box(p, "obj-2");
    // The ignoreclick stored in the file takes effect when the component is made, because views
    // open locked.
    EXPECT_EQ(pvprobe_box_takes_clicks(v, ignoring), 0) << "made in a locked view: ignores clicks at once";
    EXPECT_EQ(pvprobe_box_takes_clicks(v, other), 1);

    object_attr_setlong(ignoring, gensym("ignoreclick"), 0);
    object_attr_setlong(other, gensym("ignoreclick"), 1);
    EXPECT_EQ(pvprobe_box_takes_clicks(v, ignoring), 1);
    EXPECT_EQ(pvprobe_box_takes_clicks(v, other), 0);

    object_attr_setlong(v, gensym("locked"), 0);
    // Unlocked, changing ignoreclick must not change click handling. The value read just before
    // the change serves as the reference, not a fixed number.
    long before = pvprobe_box_takes_clicks(v, other);
    object_attr_setlong(other, gensym("ignoreclick"), 0);
    EXPECT_EQ(pvprobe_box_takes_clicks(v, other), before) << "an unlocked view leaves clicks alone";
}

TEST_F(NotifyTest, FreeingBoxesWhileRestoringAndWhileFading) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 20, 20, 60, 22},
                                     {"obj-2", "+ 2", 120, 20, 60, 22},
                                     {"obj-3", "+ 3", 220, 20, 60, 22}}));
    ASSERT_NE(p, nullptr);
    t_object *v = make_view(p, "jwind");
    ASSERT_NE(v, nullptr);
    pump(20);

    t_kivoworkspace *ws = kivoworkspace_getglobal();
    // The box is freed while the workspace reports a restore in progress. The view must still drop
    // its component, which leaves two.
    kivoworkspace_set_inside_restore(ws, 1);
    object_free(box(p, "obj-1"));
    kivoworkspace_set_inside_restore(ws, 0);
    settle(v);
    EXPECT_EQ(pvprobe_count(v, "boxes"), 2);

    // A fade still running when the view and its patcher go must not
    // reach back into them.
    object_free(box(p, "obj-2"));
    object_free(p);
    patchers.clear();
    pump(300);
}

} // namespace
