// Boxes that show a patcher view inside themselves (bpatchers): the box-view
// attributes and their saving, the offset, hiding and showing with each
// mode's size, click-through and drag-scrolling as the canvas routes
// presses, zoom, contained views that go with their view or patcher, and
// the native child-view box object.
#include <algorithm>
#include <string>
#include <vector>

#include "boxes/jboxview.h"
#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/jdesktop.h"
#include "kivo/post.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/glbox.h"
#include "patcherview/viewholderboxcomponent.h"
#include "pv_fixture.h"
#include "support/kivo_test.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::patcher_json;

// The patcher shown in the bpatcher: one box at (20, 20, 80, 22).
const char *k_inner = "{\"fileversion\":1,\"rect\":[0.0,0.0,300.0,200.0],\"boxes\":[{\"box\":{\"id\":\"obj-1\","
                      "\"kivoclass\":\"newobj\",\"text\":\"+ 7\",\"patching_rect\":[20.0,20.0,80.0,22.0],"
                      "\"numinlets\":2,\"numoutlets\":1}}],\"lines\":[]}";

// Each test loads its own outer patcher through the base fixture, and looks up boxes and views
// from it.
class BoxViewTest : public kivo::test::pv::PatcherViewTest {
protected:
    // An outer patcher with a "+ 1" box at (60, 150) in the background and,
    // in front of it, a bpatcher at (40, 40, 240, 160) embedding k_inner,
    // with more box keys.
    t_object *outer(const std::string &bpatcherKeys = "") {
        // (60, 150, 60, 22) lies inside the bpatcher's area (40..280 by 40..200), so press tests
        // can hit it through the contents at spots such as (90, 161).
        BoxSpec below{"obj-1", "+ 1", 60, 150, 60, 22, 2, 1, ",\"background\":1"};
        BoxSpec bp{"obj-2", "", 40, 40, 240, 160, 0, 0};
        bp.kivoclass = "bpatcher";
        // The extra keys come after the embedded patcher and stay inside the bpatcher's own box
        // entry, so they set attributes of that box.
        bp.extra = std::string(",\"embed\":1,\"patcher\":") + k_inner + bpatcherKeys;
        return load(patcher_json({below, bp}));
    }

    static t_object *contained(t_object *box, t_object *view) { return jboxview_find_containedview(box, view); }

    // Returns every value of the offset attribute, or an empty vector if it cannot be read. The
    // array is freed whenever one came back.
    static std::vector<double> offset(t_object *box) {
        long ac = 0;
        t_atom *av = nullptr;
        std::vector<double> out;
        if (object_attr_getvalueof(box, gensym("offset"), &ac, &av) == KIVO_ERR_NONE)
            for (long i = 0; i < ac; ++i) out.push_back(atom_getfloat(av + i));
        if (av) sysmem_freeptr(av);
        return out;
    }

    // Passes exactly the values given, so a test can hand over zero, one or three of them.
    static void set_offset(t_object *box, std::vector<double> v) {
        std::vector<t_atom> av(v.size());
        for (size_t i = 0; i < v.size(); ++i) atom_setfloat(&av[i], v[i]);
        object_attr_setvalueof(box, gensym("offset"), static_cast<long>(av.size()), av.data());
    }

    // Works like offset() for any attribute name, such as patching_rect or visiblecanvasrect.
    static std::vector<double> rect(t_object *box, const char *which) {
        long ac = 0;
        t_atom *av = nullptr;
        std::vector<double> out;
        if (object_attr_getvalueof(box, gensym(which), &ac, &av) == KIVO_ERR_NONE)
            for (long i = 0; i < ac; ++i) out.push_back(atom_getfloat(av + i));
        if (av) sysmem_freeptr(av);
        return out;
    }

    // Reads the first four entries of r, so r must hold at least four values.
    static void set_rect(t_object *box, const char *which, std::vector<double> r) {
        t_atom av[4];
        for (int i = 0; i < 4; ++i) atom_setfloat(av + i, r[static_cast<size_t>(i)]);
        object_attr_setvalueof(box, gensym(which), 4, av);
    }

    // The box of the patcher the bpatcher holds.
    static t_object *inner_box(t_object *bp) {
        t_jbox *b = reinterpret_cast<t_jbox *>(bp);
        return b->b_firstin && b->b_firstin != bp ? jpatcher_get_firstobject(b->b_firstin) : nullptr;
    }
};

// ---- saving

TEST_F(BoxViewTest, RoundTripWritesTheEightKeysInTableOrderWithTheirValues) {
    // Four of the eight keys are given at load time; the other four are left at their defaults.
    t_object *p = outer(",\"border\":1,\"bgmode\":2,\"offset\":[12.0,34.0],\"clickthrough\":1");
    ASSERT_NE(p, nullptr);
    t_object *bp = box(p, "obj-2");
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(offset(bp), (std::vector<double>{12, 34})) << "values set aside at creation are applied when ready";

    t_dictionary *d = dictionary_new();
    object_method(bp, gensym("appendtodictionary"), d);
    std::vector<std::string> keys = kivo::test::dict_keys(d);
    // Other keys may appear in between. Filtering to these eight keeps the dictionary's order, so
    // the check covers only their relative order.
    const std::vector<std::string> order{"viewvisibility", "offset",        "lockeddragscroll", "clickthrough",
                                         "enablehscroll",  "enablevscroll", "bgmode",           "border"};
    std::vector<std::string> seen;
    for (const std::string &k : keys)
        if (std::find(order.begin(), order.end(), k) != order.end()) seen.push_back(k);
    EXPECT_EQ(seen, order);

    // Read back into a new box: the same values.
    t_object *copy = load(patcher_json({}));
    ASSERT_NE(copy, nullptr);
    // Lent: the patcher stays the test's.
    dictionary_appendobject_flags(d, gensym("#P"), copy, DICTIONARY_ENTRY_FLAG_NOFREE);
    t_atom a;
    atom_setobj(&a, d);
    // Builds the copy in the box namespace from the saved dictionary alone.
    auto *again = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("bpatcher"), 1, &a));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(offset(again), (std::vector<double>{12, 34}));
    EXPECT_EQ(object_attr_getlong(again, gensym("border")), 1);
    EXPECT_EQ(object_attr_getlong(again, gensym("bgmode")), 2);
    EXPECT_EQ(object_attr_getlong(again, gensym("clickthrough")), 1);
    // viewvisibility was never set in the keys, yet it round-trips as 1.
    EXPECT_EQ(object_attr_getlong(again, gensym("viewvisibility")), 1);
    // Freeing the dictionary leaves the lent patcher alone.
    object_free(d);
}

// A "+ 1" box must answer every box-view query with nothing: no box view, no offset attribute, no
// offset key when saved.
TEST_F(BoxViewTest, BoxesOfOtherClassesCarryNoBoxViewAttributes) {
    t_object *p = outer();
    ASSERT_NE(p, nullptr);
    t_object *plain = box(p, "obj-1");
    EXPECT_EQ(jboxview_can_display_containingview(plain), 0);
    EXPECT_EQ(jbox_get_jboxview(plain), nullptr);
    EXPECT_EQ(object_attr_get(plain, gensym("offset")), nullptr);
    t_dictionary *d = dictionary_new();
    object_method(plain, gensym("appendtodictionary"), d);
    EXPECT_FALSE(dictionary_hasentry(d, gensym("offset")));
    object_free(d);
}

// ---- the offset, as the contents show it

TEST_F(BoxViewTest, OffsetMovesTheContentsAndOnlyTwoValuesAreTaken) {
    t_object *p = outer();
    ASSERT_NE(p, nullptr);
    t_object *v = make_view(p);
    // Locked, so that presses inside the bpatcher go to its contents (when unlocked the bpatcher
    // is picked as a whole).
    object_attr_setlong(v, gensym("locked"), 1);
    settle(v);
    t_object *bp = box(p, "obj-2");
    ASSERT_EQ(bvprobe_is_holder(v, bp), 1);
    ASSERT_NE(contained(bp, v), nullptr);
    t_object *inner = inner_box(bp);
    ASSERT_NE(inner, nullptr);
    // The inner box's middle, at offset 0 0: bpatcher (40, 40) + (20, 20) + (40, 11).
    EXPECT_EQ(bvprobe_box_at(v, 100, 71, 0), inner);

    set_offset(bp, {100, 50});
    settle(v);
    // The spot is now an empty place in the contents; without click-through the press falls to the
    // bpatcher.
    EXPECT_EQ(bvprobe_box_at(v, 100, 71, 0), bp) << "the contents moved away from that spot";
    EXPECT_EQ(bvprobe_box_at(v, 200, 121, 0), inner) << "and show 100 right and 50 down";

    // Offsets of zero, one or three values are ignored. The offset stays at 100 50 and the
    // contents stay where they were.
    for (const std::vector<double> &bad : {std::vector<double>{}, {7}, {1, 2, 3}}) {
        SCOPED_TRACE(bad.size());
        set_offset(bp, bad);
        settle(v);
        EXPECT_EQ(offset(bp), (std::vector<double>{100, 50}));
        EXPECT_EQ(bvprobe_box_at(v, 200, 121, 0), inner);
    }
}

// ---- hiding and showing

TEST_F(BoxViewTest, HidingAndShowingRestoresEachModesSize) {
    // The bpatcher gets a presentation rectangle as well, so both patching and presentation sizes
    // can be checked.
    t_object *p = outer(",\"presentation\":1,\"presentation_rect\":[10.0,10.0,200.0,100.0]");
    ASSERT_NE(p, nullptr);
    t_object *v = make_view(p);
    t_object *bp = box(p, "obj-2");
    ASSERT_EQ(bvprobe_is_holder(v, bp), 1);

    object_attr_setlong(bp, gensym("viewvisibility"), 0);
    settle(v);
    EXPECT_EQ(bvprobe_is_holder(v, bp), 0) << "a hidden view leaves a plain box";
    EXPECT_EQ(contained(bp, v), nullptr);
    std::vector<double> hidden = rect(bp, "patching_rect");
    ASSERT_EQ(hidden.size(), 4u);
    EXPECT_EQ(hidden[0], 40);
    // The x stays at 40 and the width at 240, while the height drops below 160.
    EXPECT_EQ(hidden[2], 240) << "no hidden size known: the width stays";
    EXPECT_LT(hidden[3], 160) << "and the height is asked to be 0";
    // Attributes other than the visibility are greyed out while hidden.
    EXPECT_TRUE(object_attr_getdisabled(bp, gensym("offset")));
    EXPECT_FALSE(object_attr_getdisabled(bp, gensym("viewvisibility")));

    // Sizes set while hidden become the hidden sizes of each mode. Showing restores the visible
    // sizes 240 x 160 and 200 x 100, and hiding again brings back 120 x 30 and 90 x 25.
    set_rect(bp, "patching_rect", {40, 40, 120, 30});
    set_rect(bp, "presentation_rect", {10, 10, 90, 25});
    object_attr_setlong(bp, gensym("viewvisibility"), 1);
    settle(v);
    EXPECT_EQ(bvprobe_is_holder(v, bp), 1);
    EXPECT_NE(contained(bp, v), nullptr);
    EXPECT_EQ(rect(bp, "patching_rect"), (std::vector<double>{40, 40, 240, 160}));
    EXPECT_EQ(rect(bp, "presentation_rect"), (std::vector<double>{10, 10, 200, 100}));
    EXPECT_FALSE(object_attr_getdisabled(bp, gensym("offset")));

    object_attr_setlong(bp, gensym("viewvisibility"), 0);
    settle(v);
    EXPECT_EQ(rect(bp, "patching_rect"), (std::vector<double>{40, 40, 120, 30}));
    EXPECT_EQ(rect(bp, "presentation_rect"), (std::vector<double>{10, 10, 90, 25}));
}

// ---- where presses go

TEST_F(BoxViewTest, PressesGoToTheContentsTheBoxBelowOrTheBoxItself) {
    // The inner box covers canvas 60..140 by 60..82, so (100, 71) is on it. (90, 161) is an empty
    // spot of the contents over the background box.
    struct Case {
        const char *name;
        long locked;
        const char *keys;
        long mods;
        double x, y;        // canvas point
        const char *wants;  // "inner", "below", "bpatcher"
    };
    // Command and shift together are the drag-scroll keys.
    const long cs = eCommandKey | eShiftKey;
    const Case cases[] = {
        {"locked, click-through, empty spot over the box below", 1, ",\"clickthrough\":1", 0, 90, 161, "below"},
        {"locked, click-through, on a box of the contents", 1, ",\"clickthrough\":1", 0, 100, 71, "inner"},
        {"locked, no click-through, empty spot", 1, "", 0, 90, 161, "bpatcher"},
        {"locked, drag-scroll keys over a box of the contents", 1, ",\"lockeddragscroll\":1", cs, 100, 71,
         "bpatcher"},
        {"locked, drag-scroll keys without the attribute", 1, "", cs, 100, 71, "inner"},
        {"unlocked: the box is picked as a whole", 0, ",\"clickthrough\":1", 0, 90, 161, "bpatcher"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case loads a fresh outer patcher and view, so attributes and lock state do not
        // carry over.
        t_object *p = outer(c.keys);
        ASSERT_NE(p, nullptr);
        t_object *v = make_view(p);
        object_attr_setlong(v, gensym("locked"), c.locked);
        settle(v);
        t_object *bp = box(p, "obj-2");
        const std::string wants = c.wants;
        // Maps the case's label to the object the press should reach.
        t_object *expected = wants == "inner" ? inner_box(bp) : wants == "below" ? box(p, "obj-1") : bp;
        t_object *got = bvprobe_box_at(v, c.x, c.y, c.mods);
        // On failure, names the class and id of what the press reached instead.
        EXPECT_EQ(got, expected) << "got " << (got ? object_classname(got)->name : "nothing") << " "
                                 << (got ? object_attr_getsym(got, gensym("id"))->name : "");
    }
}

// The press goes down at (200, 150) and is released at (230, 170), so a scroll moves the offset by
// 30 and 20. With no scroll the offset stays at the default 0 0.
TEST_F(BoxViewTest, CommandShiftDragScrollsTheContents) {
    struct Case {
        const char *name;
        long locked, lockeddragscroll, mods;
        std::vector<double> after;
    };
    const long cs = eCommandKey | eShiftKey;
    const Case cases[] = {
        {"unlocked, without the attribute", 0, 0, cs, {30, 20}},
        {"locked, with the attribute", 1, 1, cs, {30, 20}},
        {"locked, without the attribute", 1, 0, cs, {0, 0}},
        {"shift alone", 0, 0, eShiftKey, {0, 0}},
    };
    // With the drag-scroll keys, unlocked always scrolls; locked scrolls only with
    // lockeddragscroll; shift alone never scrolls.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *p = outer(c.lockeddragscroll ? ",\"lockeddragscroll\":1" : "");
        ASSERT_NE(p, nullptr);
        t_object *v = make_view(p);
        object_attr_setlong(v, gensym("locked"), c.locked);
        settle(v);
        t_object *bp = box(p, "obj-2");
        pvprobe_box_mouse(v, bp, "down", 200, 150, c.mods);
        pvprobe_box_mouse(v, bp, "drag", 215, 160, c.mods);
        pvprobe_box_mouse(v, bp, "drag", 230, 170, c.mods);
        pvprobe_box_mouse(v, bp, "up", 230, 170, c.mods);
        settle(v);
        EXPECT_EQ(offset(bp), c.after);
        // After the release the box must no longer report a drag.
        EXPECT_EQ(jboxview_isdragging(bp), 0);
    }
}

// ---- the background

TEST_F(BoxViewTest, BackgroundModeChoosesWhatShowsBehindTheContents) {
    struct Case {
        long bgmode;
        t_jrgba want;
    };
    // Each colour differs from the others in every channel, so one pixel tells which one was
    // painted.
    const t_jrgba outerbg{0.2, 0.4, 0.9, 1}, innerbg{1, 0.9, 0.2, 1}, boxbg{0.1, 0.8, 0.3, 1};
    for (const Case &c : {Case{0, outerbg}, Case{1, innerbg}, Case{2, boxbg}}) {
        SCOPED_TRACE(c.bgmode);
        t_object *p = outer(",\"bgmode\":" + std::to_string(c.bgmode) + ",\"bgcolor\":[0.1,0.8,0.3,1.0]");
        ASSERT_NE(p, nullptr);
        t_object *bp = box(p, "obj-2");
        // The outer patcher and the inner patcher (the bpatcher's first inlet) get different
        // locked background colours.
        object_attr_setcolor(p, gensym("locked_bgcolor"), const_cast<t_jrgba *>(&outerbg));
        object_attr_setcolor(reinterpret_cast<t_jbox *>(bp)->b_firstin, gensym("locked_bgcolor"),
                             const_cast<t_jrgba *>(&innerbg));
        t_object *v = make_view(p);
        object_attr_setlong(v, gensym("locked"), 1);
        settle(v);
        double ms = 0;
        t_jsurface *s = pvprobe_paint(v, &ms);
        ASSERT_NE(s, nullptr);
        // An empty spot of the contents, and one of the canvas outside.
        t_jrgba inside{}, outside{};
        // (240, 170) is an empty spot inside the bpatcher (40..280 by 40..200); (400, 300) is
        // outside it, on the outer canvas.
        jgraphics_image_surface_get_pixel(s, 240, 170, &inside);
        jgraphics_image_surface_get_pixel(s, 400, 300, &outside);
        jgraphics_surface_destroy(s);
        EXPECT_NEAR(outside.blue, outerbg.blue, 0.02);
        EXPECT_NEAR(inside.red, c.want.red, 0.02);
        EXPECT_NEAR(inside.green, c.want.green, 0.02);
        EXPECT_NEAR(inside.blue, c.want.blue, 0.02);
    }
}

// ---- zoom, and contained views that go

TEST_F(BoxViewTest, TheContainedViewFollowsTheOuterZoomAndKeepsItsOffset) {
    // The offset of 10 5 is given at load time, and the contents are then checked at three zoom
    // factors.
    t_object *p = outer(",\"offset\":[10.0,5.0]");
    ASSERT_NE(p, nullptr);
    t_object *v = make_view(p);
    t_object *bp = box(p, "obj-2");
    t_object *c = contained(bp, v);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(object_attr_getlong(c, gensym("locked")), 1) << "the contents are always used, never edited";
    for (double zoom : {1.0, 2.0, 0.5}) {
        SCOPED_TRACE(zoom);
        object_attr_setfloat(v, gensym("zoomfactor"), zoom);
        settle(v);
        // The contained view is settled on its own after the outer view, so its zoom and visible
        // rectangle are current.
        settle(c);
        EXPECT_DOUBLE_EQ(object_attr_getfloat(c, gensym("zoomfactor")), zoom);
        // The contents still start 10 right and 5 down of the box's corner.
        std::vector<double> seen = rect(c, "visiblecanvasrect");
        ASSERT_EQ(seen.size(), 4u);
        // At every zoom the visible canvas starts at about (-10, -5), within one unit, so the
        // offset is kept in canvas units.
        EXPECT_NEAR(seen[0], -10, 1);
        EXPECT_NEAR(seen[1], -5, 1);
    }
}

TEST_F(BoxViewTest, ContainedViewsNeverOutliveTheirViewOrTheirPatcher) {
    t_object *p = outer();
    ASSERT_NE(p, nullptr);
    t_object *v1 = make_view(p), *v2 = make_view(p);
    t_object *bp = box(p, "obj-2");
    ASSERT_NE(contained(bp, v1), nullptr);
    ASSERT_NE(contained(bp, v2), nullptr);
    // Each outer view gets its own contained view.
    EXPECT_NE(contained(bp, v1), contained(bp, v2)) << "one contained view per outer view";

    // The outer view goes: its contained view goes with it.
    object_free(v1);
    settle(v2);
    EXPECT_EQ(contained(bp, v1), nullptr);
    ASSERT_NE(contained(bp, v2), nullptr);

    // The contained view freed from outside: the box forgets it and the
    // outer view still paints.
    object_free(contained(bp, v2));
    settle(v2);
    EXPECT_EQ(contained(bp, v2), nullptr);
    double ms = 0;
    t_jsurface *s = pvprobe_paint(v2, &ms);
    EXPECT_NE(s, nullptr);
    if (s) jgraphics_surface_destroy(s);

    // A new patcher in the box: the old one's view goes, a view of the new
    // one comes.
    t_object *old = reinterpret_cast<t_jbox *>(bp)->b_firstin;
    // Asks the box to make a contained view for v2 again, since the previous one was freed.
    object_method(bp, gensym("internalnewpatcherview"), v2);
    ASSERT_NE(contained(bp, v2), nullptr);
    auto *fresh = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    ASSERT_NE(fresh, nullptr);
    // Gives the box a new patcher made in "nobox"; the box's first inlet and the contained view's
    // patcher must both switch to it.
    object_method(bp, gensym("setpatcher"), fresh);
    settle(v2);
    EXPECT_NE(reinterpret_cast<t_jbox *>(bp)->b_firstin, old);
    t_object *c = contained(bp, v2);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(object_attr_getobj(c, gensym("patcher")), fresh);
    s = pvprobe_paint(v2, &ms);
    EXPECT_NE(s, nullptr);
    if (s) jgraphics_surface_destroy(s);
}

// ---- the native child-view box object

TEST_F(BoxViewTest, NativeChildViewBox) {
    // The child-view object is made in "nobox" around an ordinary "+ 1" box, and it gets its
    // component only when a patcher view is announced.
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 20, 20, 60, 22}}));
    ASSERT_NE(p, nullptr);
    t_object *v = make_view(p);
    t_object *b = box(p, "obj-1");
    t_atom a;
    atom_setobj(&a, b);
    auto *gl = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jglbox"), 1, &a));
    ASSERT_NE(gl, nullptr);

    // nativewindow writes through the pointer only when a component exists, so with none the value
    // set here must come back unchanged.
    void *native = reinterpret_cast<void *>(0x1);
    object_method(gl, gensym("nativewindow"), &native);
    EXPECT_EQ(native, reinterpret_cast<void *>(0x1)) << "no component yet: the pointer is left alone";

    // Captures posts from here on, so the message from the second view can be found.
    kivo::test::PostCapture posts;
    object_method(gl, gensym("newpatcherview"), v);
    auto *first = static_cast<juce::Component *>(jglbox_component(gl));
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isVisible()) << "hidden until the box shows it";
    object_method(gl, gensym("nativewindow"), &native);
    EXPECT_EQ(native, first);

    using SetRect = void (*)(t_object *, double, double, double, double);
    auto setrect = reinterpret_cast<SetRect>(object_getmethod(gl, gensym("setrect")));
    ASSERT_NE(setrect, nullptr);
    // The fractions are dropped: (10.9, 5.2, 30.99, 20.5) gives integer bounds (10, 5, 30, 20).
    setrect(gl, 10.9, 5.2, 30.99, 20.5);
    EXPECT_EQ(first->getBounds(), juce::Rectangle<int>(10, 5, 30, 20));
    object_method(gl, gensym("setvisible"), reinterpret_cast<void *>(1L));
    EXPECT_TRUE(first->isVisible());

    // A second view without the first freed: reported, and replaced.
    object_method(gl, gensym("newpatcherview"), v);
    bool reported = false;
    for (const auto &e : posts.take()) reported = reported || e.text.find("GLBoxComponent should be NULL") != std::string::npos;
    EXPECT_TRUE(reported);
    auto *second = static_cast<juce::Component *>(jglbox_component(gl));
    ASSERT_NE(second, nullptr);

    // The view goes, and the box component deletes the child: the object
    // keeps no pointer to it.
    object_free(v);
    settle(nullptr);
    EXPECT_EQ(jglbox_component(gl), nullptr);
    object_method(gl, gensym("setvisible"), reinterpret_cast<void *>(1L));
    object_free(gl);
}

} // namespace
