// The "patcherview" object: creation arguments, look-ups, title, zoom,
// selection attributes, geometry, hiding, closing, activation, mouse
// listeners, window rebuilding, and a patch opened in a real window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "boxes/jpatchline.h"
#include "kivo/jgraphics.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/path.h"
#include "kivo/linklist.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "pv_fixture.h"

namespace {

using kivo::test::as_method;
using kivo::test::S;
using kivo::test::pv::patcher_json;

// Reinterprets a view object as its struct, so tests can read fields such as wind, locked,
// presentation and mouselisteners directly.
t_patcherview *PV(t_object *v) { return reinterpret_cast<t_patcherview *>(v); }

// Sends a message whose only argument is an out-pointer and returns what the method wrote there.
t_object *ask_obj(t_object *v, const char *message) {
    // The non-null start lets a test that expects nullptr pass only if the method really wrote
    // null, not if it left the slot untouched.
    t_object *out = reinterpret_cast<t_object *>(0x1); // overwritten by the answer
    object_method(v, S(message), &out);
    return out;
}

// The array starts zeroed, so any value the getter does not fill reads as 0; returning a vector
// lets EXPECT_EQ compare whole rectangles.
std::vector<double> rect_attr(t_object *o, const char *name) {
    double r[4] = {};
    object_attr_getdouble_array(o, S(name), 4, r);
    return {r[0], r[1], r[2], r[3]};
}

// The vector must hold at least four values, because exactly four are read from its data.
void set_rect_attr(t_object *o, const char *name, std::vector<double> r) {
    object_attr_setdouble_array(o, S(name), 4, r.data());
}

// What one object posted since the capture was last read.
std::vector<std::string> posts_from(kivo::test::PostCapture &cap, t_object *speaker) {
    // cap.take() drains every entry, so posts by other speakers are dropped as well, and a second
    // call sees only newer posts.
    std::vector<std::string> out;
    for (const auto &e : cap.take())
        if (e.object == speaker) out.push_back(e.text);
    return out;
}

// An object that hears mouse messages (and stands in as an owner).
struct Listener {
    // The object header comes first, so the pointer from object_alloc is also the t_object pointer
    // the tests pass around.
    t_object ob;
};
// Created on the first new_listener call and then shared by every later test in the run.
t_class *s_listener_class = nullptr;

// An empty handler; it exists only so that the class answers "mousedown".
void listener_mousedown(Listener *, t_object *, t_pt, long) {}

t_object *new_listener() {
    // The class is built and registered in the "nobox" namespace once; later calls only allocate
    // instances.
    if (!s_listener_class) {
        s_listener_class = class_new("pvtest_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(s_listener_class, as_method(listener_mousedown), "mousedown", AT_CANT, 0);
        class_register(S("nobox"), s_listener_class);
    }
    return static_cast<t_object *>(object_alloc(s_listener_class));
}

class ViewTest : public kivo::test::pv::PatcherViewTest {
protected:
    // Takes a patcher out of the fixture's list when the test freed it.
    void forget(t_object *p) { patchers.erase(std::remove(patchers.begin(), patchers.end(), p), patchers.end()); }

    // A patcher with a single "t b" box whose id is obj-1, which box(p, "obj-1") finds.
    t_object *simple() { return load(patcher_json({{"obj-1", "t b", 10, 20, 50, 20}})); }

    // A patcher whose "active", "closebang" and "freebang" objects print
    // what they hear.
    // The object of a box ("print act" ...).
    t_object *held(t_object *p, const char *id) { return jbox_get_object(box(p, id)); }

    // Each source box is connected from outlet 0 to inlet 0 of the print box beneath it, so held()
    // on a print box identifies which posts came from that source.
    t_object *reporting() {
        return load(patcher_json(
            {{"obj-1", "active", 10, 10, 50, 20, 0, 1},
             {"obj-2", "print act", 10, 60, 60, 20, 1, 0},
             {"obj-3", "closebang", 100, 10, 60, 20, 0, 1},
             {"obj-4", "print cb", 100, 60, 60, 20, 1, 0},
             {"obj-5", "freebang", 200, 10, 60, 20, 0, 1},
             {"obj-6", "print gone", 200, 60, 60, 20, 1, 0}},
            {{"obj-1", 0, "obj-2", 0}, {"obj-3", 0, "obj-4", 0}, {"obj-5", 0, "obj-6", 0}}));
    }

    // Builds the view from raw atoms so a test can pass a third atom, such as an existing window,
    // that make_view does not take.
    t_object *view_with(std::initializer_list<t_atom> args) {
        // The atoms are copied because object_new_typed takes a non-const pointer.
        std::vector<t_atom> av(args);
        auto *v = static_cast<t_object *>(
            object_new_typed(S("nobox"), S("patcherview"), static_cast<long>(av.size()), av.data()));
        // Lets pending deferred work run before the test inspects the new view.
        settle(v);
        return v;
    }
};

// ---- creation

TEST_F(ViewTest, CreationArgumentsChooseOwnerAndWindow) {
    t_object *p = simple();
    ASSERT_NE(p, nullptr);
    t_object *owner = new_listener();
    struct Case {
        const char *what;
        std::vector<t_atom> args;
        bool window;
        bool owned;
        t_object *owner;
    };
    // The table expects an empty window class and an unknown window class to behave alike (no
    // window, not owned), and a second atom that is neither an object nor a symbol to be ignored.
    const Case cases[] = {
        {"patcher only: a window of its own", {kivo::test::O(p)}, true, true, nullptr},
        {"owner given: the owner, and a window", {kivo::test::O(p), kivo::test::O(owner)}, true, true, owner},
        {"empty window class: no window", {kivo::test::O(p), kivo::test::Y("")}, false, false, nullptr},
        {"\"jwind\" named: a window of its own", {kivo::test::O(p), kivo::test::Y("jwind")}, true, true, nullptr},
        {"unknown window class: usable, no window", {kivo::test::O(p), kivo::test::Y("nosuchwindow")}, false, false,
         nullptr},
        {"other second atom is ignored", {kivo::test::O(p), kivo::test::L(5)}, true, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<t_atom> args = c.args;
        auto *v = static_cast<t_object *>(
            object_new_typed(S("nobox"), S("patcherview"), static_cast<long>(args.size()), args.data()));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(PV(v)->wind != nullptr, c.window);
        EXPECT_EQ(object_attr_getlong(v, S("viewownswindow")), c.owned ? 1 : 0);
        EXPECT_EQ(object_attr_getobj(v, S("owner")), c.owner);
        EXPECT_EQ(object_attr_getobj(v, S("patcher")), p);
        // numviews goes from 1 to 0 around the free, so each case starts from a patcher with no
        // views.
        EXPECT_EQ(object_attr_getlong(p, S("numviews")), 1);
        object_free(v);
        EXPECT_EQ(object_attr_getlong(p, S("numviews")), 0);
    }
    // The owner is freed only after every view that referred to it has gone.
    object_free(owner);
}

TEST_F(ViewTest, CreationRefusesBadFirstArgument) {
    // No atoms, a long in place of the patcher, and a null object are all expected to yield no
    // view.
    t_atom none[] = {kivo::test::L(3)};
    EXPECT_EQ(object_new_typed(S("nobox"), S("patcherview"), 0, nullptr), nullptr);
    EXPECT_EQ(object_new_typed(S("nobox"), S("patcherview"), 1, none), nullptr);
    t_atom null_obj[] = {kivo::test::O(nullptr)};
    EXPECT_EQ(object_new_typed(S("nobox"), S("patcherview"), 1, null_obj), nullptr);
}

TEST_F(ViewTest, AdoptedWindowOutlivesTheView) {
    t_object *p = simple();
    t_object *a = make_view(p, "jwind");
    ASSERT_NE(PV(a)->wind, nullptr);
    // The third atom hands view a's window to b, so both views share one window that b does not
    // own.
    t_object *b = view_with({kivo::test::O(p), kivo::test::Y("jwind"), kivo::test::O(PV(a)->wind)});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(PV(b)->wind, PV(a)->wind);
    EXPECT_EQ(object_attr_getlong(b, S("viewownswindow")), 0);
    // The test expects the patcher to count one window view, even though b also uses the shared
    // window.
    EXPECT_EQ(object_attr_getlong(p, S("numwindowviews")), 1);
    // Freeing b must leave the window alive, because only a owns it.
    object_free(b);
    // The window is still a live window object.
    EXPECT_EQ(object_classname(PV(a)->wind), S("jwind"));
}

TEST_F(ViewTest, HelpPatcherOpensAt100) {
    struct Case {
        char help;
        std::vector<double> want;
    };
    // With defrect {300,200,500,400}, an ordinary patcher keeps it unchanged, while a help patcher
    // moves the first two values to 100,100 and keeps the last two at 500 and 400.
    for (const Case &c : {Case{0, {300, 200, 500, 400}}, Case{1, {100, 100, 500, 400}}}) {
        SCOPED_TRACE(c.help ? "help patcher" : "ordinary patcher");
        t_object *p = simple();
        set_rect_attr(p, "defrect", {300, 200, 500, 400});
        object_attr_setchar(p, S("ishelpfile"), c.help);
        // An empty window class gives a view with no window, so its rect comes from the patcher
        // alone.
        t_object *v = make_view(p, "");
        EXPECT_EQ(rect_attr(v, "rect"), c.want);
    }
}

// ---- look-ups

TEST_F(ViewTest, WindowLookupsWithAndWithoutWindow) {
    t_object *p = simple();
    t_object *bare = make_view(p, "");
    // A view with no window answers with itself for getwind, rootpatcherview and getassoc, and
    // with null for getholder.
    EXPECT_EQ(ask_obj(bare, "getwind"), bare);
    EXPECT_EQ(ask_obj(bare, "getholder"), nullptr);
    EXPECT_EQ(ask_obj(bare, "rootpatcherview"), bare);
    EXPECT_EQ(ask_obj(bare, "getassoc"), bare);

    t_object *windowed = make_view(p, "jwind");
    t_object *w = PV(windowed)->wind;
    ASSERT_NE(w, nullptr);
    // With a window, both getwind and getholder answer that window, while the root view is still
    // the view itself.
    EXPECT_EQ(ask_obj(windowed, "getwind"), w);
    EXPECT_EQ(ask_obj(windowed, "getholder"), w);
    EXPECT_EQ(ask_obj(windowed, "rootpatcherview"), windowed);
    // The window shows its frame, with the canvas inside; a view without a
    // window shows its canvas alone.
    void *canvas = nullptr, *component = nullptr, *frame = nullptr;
    object_method(windowed, S("patchercomponent"), &canvas);
    object_method(windowed, S("getcomponent"), &component);
    object_method(windowed, S("getframecomponent"), &frame);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(component, frame);
    EXPECT_NE(frame, nullptr);
    EXPECT_NE(frame, canvas);
    void *bareCanvas = nullptr, *bareComponent = nullptr;
    object_method(bare, S("patchercomponent"), &bareCanvas);
    object_method(bare, S("getcomponent"), &bareComponent);
    EXPECT_EQ(bareComponent, bareCanvas);
}

// Views follow one another in creation order; the last one's nextview is null, and topview of the
// first is itself.
TEST_F(ViewTest, NextviewWalksThePatchersViews) {
    t_object *p = simple();
    t_object *a = make_view(p, "");
    t_object *b = make_view(p, "");
    EXPECT_EQ(object_attr_getobj(a, S("nextview")), b);
    EXPECT_EQ(object_attr_getobj(b, S("nextview")), nullptr);
    EXPECT_EQ(object_attr_getobj(a, S("topview")), a);
}

TEST_F(ViewTest, CoordinateConversionsRoundTripThroughTheAccessors) {
    t_object *p = simple();
    t_object *v = make_view(p, "");
    // The -1 starting values make any output the conversion fails to write stand out.
    double sx = -1, sy = -1, cx = -1, cy = -1;
    patcherview_canvas_to_screen(v, 10, 20, &sx, &sy);
    patcherview_screen_to_canvas(v, sx, sy, &cx, &cy);
    // A round trip is expected to land within one unit of the starting point (10,20).
    EXPECT_NEAR(cx, 10, 1);
    EXPECT_NEAR(cy, 20, 1);
    // Zoomed in, one canvas unit spans two screen pixels.
    object_attr_setfloat(v, S("zoomfactor"), 2.0);
    settle(v);
    double sx2 = 0, sy2 = 0, sx3 = 0, sy3 = 0;
    patcherview_canvas_to_screen(v, 10, 20, &sx2, &sy2);
    patcherview_canvas_to_screen(v, 20, 40, &sx3, &sy3);
    // At zoom 2, the canvas step from (10,20) to (20,40) becomes a 20 by 40 pixel step on the
    // screen.
    EXPECT_NEAR(sx3 - sx2, 20, 1);
    EXPECT_NEAR(sy3 - sy2, 40, 1);
}

// ---- title

TEST_F(ViewTest, TitleRules) {
    t_object *p = simple();
    t_object *v = make_view(p, "");
    t_jpatcher *jp = jpatcher_cast(p);
    ASSERT_NE(jp, nullptr);
    t_object *somebox = box(p, "obj-1");
    // Each case sets the patcher's title and name, whether it sits in a box, and the view's locked
    // and presentation flags; want is the expected title and override the expected titleoverride.
    struct Case {
        const char *what;
        const char *title, *name;
        bool inBox, locked, presentation;
        const char *want;
        long override;
    };
    // An empty name gives "sub patch", except for a locked top level outside presentation, which
    // shows nothing; inside a box the name is shown in brackets, and titleoverride is 1 only when
    // a title was set.
    const Case cases[] = {
        {"own title wins", "Mine", "doc.kivopat", false, false, false, "Mine", 1},
        {"top level shows its name", "", "doc.kivopat", false, false, false, "doc.kivopat", 0},
        {"locked top level, empty name, shown empty", "", "", false, true, false, "", 0},
        {"unlocked top level, empty name", "", "", false, false, false, "sub patch", 0},
        {"locked in presentation, empty name", "", "", false, true, true, "sub patch", 0},
        {"subpatcher shows its name in brackets", "", "inner", true, false, false, "[inner]", 0},
        {"locked subpatcher too", "", "inner", true, true, false, "[inner]", 0},
        {"unnamed subpatcher", "", "", true, false, false, "[sub patch]", 0},
        {"subpatcher with its own title", "Named", "inner", true, false, false, "Named", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        jp->title = S(c.title);
        jp->name = S(c.name);
        // filename is cleared in every case so that only name decides the fallback title.
        jp->filename = S("");
        // Pointing box at one of the patcher's own boxes makes it read as a subpatcher.
        jp->box = c.inBox ? somebox : nullptr;
        PV(v)->locked = c.locked;
        PV(v)->presentation = c.presentation;
        EXPECT_STREQ(object_attr_getsym(v, S("title"))->name, c.want);
        EXPECT_EQ(object_attr_getlong(v, S("titleoverride")), c.override);
    }
    // Cleared so the checks below, and the rest of the test, see a top-level patcher again.
    jp->box = nullptr;
    // A title set on the view itself comes before the patcher's.
    object_attr_setsym(v, S("title"), S("Set Here"));
    EXPECT_STREQ(object_attr_getsym(v, S("title"))->name, "Set Here");
    EXPECT_EQ(object_attr_getlong(v, S("titleoverride")), 1);
}

// ---- zoom, selection, geometry

TEST_F(ViewTest, ZoomfactorRoundTrip) {
    t_object *v = make_view(simple(), "");
    // The loop ends at 1.0, so the check after the refused -3 expects 1.0 whether the bad value is
    // ignored or replaced.
    for (double z : {2.0, 0.5, 1.25, 1.0}) {
        SCOPED_TRACE(z);
        EXPECT_EQ(object_attr_setfloat(v, S("zoomfactor"), z), KIVO_ERR_NONE);
        EXPECT_DOUBLE_EQ(object_attr_getfloat(v, S("zoomfactor")), z);
    }
    kivo::test::PostCapture cap;
    object_attr_setfloat(v, S("zoomfactor"), -3.0);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(v, S("zoomfactor")), 1.0);
}

TEST_F(ViewTest, EmptySelectionAndFonttarget) {
    t_object *p = simple();
    t_object *v = make_view(p, "");
    // ac and av are reset before each read so a stale result cannot pass.
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(object_attr_getvalueof(v, S("selectedboxes"), &ac, &av), KIVO_ERR_NONE);
    EXPECT_EQ(ac, 0);
    // av is freed only if the getter allocated it, since an empty answer may leave it null.
    if (av) sysmem_freeptr(av);
    // With nothing selected, the font target falls back to the patcher; with one box selected, it
    // becomes that box.
    EXPECT_EQ(object_attr_getobj(v, S("fonttarget")), p);

    t_atom one = kivo::test::O(box(p, "obj-1"));
    object_attr_setvalueof(v, S("selectedboxes"), 1, &one);
    ac = 0;
    av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(v, S("selectedboxes"), &ac, &av), KIVO_ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getobj(av), box(p, "obj-1"));
    sysmem_freeptr(av);
    EXPECT_EQ(object_attr_getobj(v, S("fonttarget")), box(p, "obj-1"));
}

TEST_F(ViewTest, VisiblecanvasrectZoomRule) {
    t_object *v = make_view(simple(), "");
    // A fixed 640 by 480 canvas makes the expected zooms exact.
    pvprobe_set_canvas_size(v, 640, 480);
    settle(v);
    struct Case {
        const char *what;
        std::vector<double> r;
        double lo, hi;
    };
    // Expected zooms: 640/320 gives 2.0 and 640/1280 gives 0.5; a 630 by 470 rectangle may give
    // anything from 1.0 up to 640/630, about 1.016.
    const Case cases[] = {
        {"half the window: zooms in to fill it", {0, 0, 320, 240}, 2.0, 2.0},
        {"twice the window: zooms out", {0, 0, 1280, 960}, 0.5, 0.5},
        // Scroll bars alone never push the zoom below 1 when the
        // rectangle fits the whole canvas.
        {"nearly the window", {0, 0, 630, 470}, 1.0, 640.0 / 630.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Zoom is reset before every case so that no case depends on the one before it.
        object_attr_setfloat(v, S("zoomfactor"), 1.0);
        set_rect_attr(v, "visiblecanvasrect", c.r);
        settle(v);
        const double z = object_attr_getfloat(v, S("zoomfactor"));
        EXPECT_GE(z, c.lo - 1e-9);
        EXPECT_LE(z, c.hi + 1e-9);
    }
    // Too few values are refused.
    t_atom two[] = {kivo::test::F(1), kivo::test::F(2)};
    // Only two atoms are offered where a rectangle needs four.
    EXPECT_NE(object_attr_setvalueof(v, S("visiblecanvasrect"), 2, two), KIVO_ERR_NONE);
}

// ---- hiding and closing

TEST_F(ViewTest, HidingTheLastWindowViewKeepsItsRectangle) {
    t_object *p = simple();
    // A tiny defrect makes it plain when hiding copies the shown rectangle back into it.
    set_rect_attr(p, "defrect", {0, 0, 10, 10});
    t_object *v = make_view(p, "jwind");
    object_method(v, S("vis"));
    // Showing is asynchronous, so the test waits for visible to become 1 before it reads the
    // rectangle.
    pump_until([&] { return object_attr_getlong(v, S("visible")) == 1; });
    EXPECT_EQ(jpatcher_cast(p)->visibleviews, 1);
    const std::vector<double> shown = rect_attr(v, "rect");
    object_method(v, S("invis"));
    EXPECT_EQ(object_attr_getlong(v, S("visible")), 0);
    EXPECT_EQ(jpatcher_cast(p)->visibleviews, 0);
    EXPECT_EQ(rect_attr(p, "defrect"), shown);

    // A view without a window is no window view: nothing is copied.
    t_object *q = simple();
    set_rect_attr(q, "defrect", {1, 2, 300, 400});
    t_object *bare = make_view(q, "");
    object_method(bare, S("vis"));
    object_attr_setfloat(bare, S("zoomfactor"), 2.0);
    object_method(bare, S("invis"));
    // Even after a zoom change, hiding a view without a window leaves defrect exactly as it was
    // set.
    EXPECT_EQ(rect_attr(q, "defrect"), (std::vector<double>{1, 2, 300, 400}));
}

// The texts posted since the capture was last read.
std::vector<std::string> texts(kivo::test::PostCapture &cap) {
    // Unlike posts_from, this keeps the text of every speaker.
    std::vector<std::string> out;
    for (const auto &e : cap.take()) out.push_back(e.text);
    return out;
}

TEST_F(ViewTest, CloseFreesOnlyTheViewUnlessItIsTheLast) {
    kivo::test::PostCapture cap;
    // Only the patcher's free makes this patch post.
    t_object *p = load(patcher_json({{"obj-1", "freebang", 10, 10, 60, 20, 0, 1},
                                     {"obj-2", "print gone", 10, 60, 60, 20, 1, 0}},
                                    {{"obj-1", 0, "obj-2", 0}}));
    ASSERT_NE(p, nullptr);
    t_object *a = make_view(p, "jwind");
    t_object *b = make_view(p, "jwind");
    object_method(a, S("vis"));
    object_method(b, S("vis"));
    EXPECT_EQ(object_attr_getlong(p, S("numwindowviews")), 2);
    // -1 is not one of the answers expected below, so a method that leaves the answer untouched
    // fails the check.
    short answer = -1;
    object_method(a, S("okclose"), const_cast<char *>("closing"), &answer);
    EXPECT_EQ(answer, 3) << "with two window views the window closes without asking";
    EXPECT_EQ(reinterpret_cast<long>(object_method(a, S("forbidclose"))), 0);
    // Drains everything posted while loading and showing, so only posts caused by closing are
    // checked below.
    cap.take();

    object_method(a, S("close"));
    // Closing a while b remains leaves one view and posts nothing, so freebang has not fired and
    // the patcher is still alive.
    EXPECT_EQ(object_attr_getlong(p, S("numviews")), 1);
    EXPECT_TRUE(texts(cap).empty());

    answer = -1;
    object_method(b, S("okclose"), const_cast<char *>("closing"), &answer);
    // For the last window view, okclose is expected to answer 0 rather than 3.
    EXPECT_EQ(answer, 0);
    object_method(b, S("close"));
    // The patcher has gone, so it is removed from the fixture's list to keep teardown from freeing
    // it a second time.
    forget(p);
    EXPECT_EQ(texts(cap), (std::vector<std::string>{"bang"})) << "the patcher went with its last view";
}

TEST_F(ViewTest, CloseKeepsAPatcherThatABoxHolds) {
    t_object *p = simple();
    t_jpatcher *jp = jpatcher_cast(p);
    t_object *v = make_view(p, "");
    object_method(v, S("vis"));
    // As if p were the patcher of a subpatcher box: closing its last view
    // must not free what the box still points to.
    jp->box = box(p, "obj-1");
    object_method(v, S("close"));
    // The patcher struct is still reachable, and its views are down to zero.
    EXPECT_EQ(jpatcher_cast(p), jp);
    EXPECT_EQ(object_attr_getlong(p, S("numviews")), 0);
    // Cleared before the fixture frees the patcher at teardown.
    jp->box = nullptr;
}

// ---- activation

TEST_F(ViewTest, ActivationMovesTheWindowsCommandTarget) {
    kivo::test::PostCapture cap;
    t_object *p = reporting();
    t_object *a = make_view(p, "jwind");
    t_object *w = PV(a)->wind;
    ASSERT_NE(w, nullptr);
    // b adopts a's window, so the two views compete for that window's command target.
    t_object *b = view_with({kivo::test::O(p), kivo::test::Y("jwind"), kivo::test::O(w)});
    ASSERT_NE(b, nullptr);
    t_object *act = held(p, "obj-2");
    // Drains posts from loading and creation, so only activation posts are counted below.
    cap.take();

    object_method(a, S("activate"), reinterpret_cast<void *>(1L));
    EXPECT_EQ(object_attr_getobj(w, S("commandtarget")), a);
    EXPECT_EQ(object_attr_getlong(a, S("active")), 1);
    EXPECT_EQ(posts_from(cap, act), (std::vector<std::string>{"1"}));

    object_method(b, S("activate"), reinterpret_cast<void *>(1L));
    EXPECT_EQ(object_attr_getobj(w, S("commandtarget")), b);
    EXPECT_EQ(object_attr_getlong(a, S("active")), 0);
    EXPECT_EQ(object_attr_getlong(b, S("active")), 1);
    // Moving activation to b posts "0" for a first and then "1" for b, in that order.
    EXPECT_EQ(posts_from(cap, act), (std::vector<std::string>{"0", "1"}));

    // Activating again changes nothing and tells nobody.
    object_method(b, S("activate"), reinterpret_cast<void *>(1L));
    EXPECT_TRUE(posts_from(cap, act).empty());
    // Only b is freed here; a owns the window and is left to the fixture.
    object_free(b);
}

// ---- mouse listeners

TEST_F(ViewTest, MouseListenersAreAddedAndRemovedPerTarget) {
    t_object *v = make_view(simple(), "");
    t_object *first = new_listener();
    t_object *other = new_listener();
    // object_method returns a pointer, so the handler's long result is read back through a cast.
    auto add = [&](t_object *o) { return reinterpret_cast<long>(object_method(v, S("addmouselistener"), o)); };
    auto remove = [&](t_object *o) { return reinterpret_cast<long>(object_method(v, S("removemouselistener"), o)); };

    EXPECT_EQ(remove(first), -1) << "nothing registered yet";
    EXPECT_EQ(add(nullptr), -1);
    // Adding the same listener three times keeps all three entries, so with one other listener the
    // list holds 4.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(add(first), 0);
    EXPECT_EQ(add(other), 0);
    EXPECT_EQ(linklist_getsize(PV(v)->mouselisteners), 4);

    // A single remove takes out every entry for that target, which leaves 1 entry; a second remove
    // finds none and returns -1.
    EXPECT_EQ(remove(first), 0);
    EXPECT_EQ(linklist_getsize(PV(v)->mouselisteners), 1);
    EXPECT_EQ(remove(first), -1);
    EXPECT_EQ(remove(other), 0);
    EXPECT_EQ(linklist_getsize(PV(v)->mouselisteners), 0);

    // Listeners still registered go with the view.
    EXPECT_EQ(add(first), 0);
    // The view is freed while first is still registered, and the listeners are freed only after
    // the view.
    object_free(v);
    object_free(first);
    object_free(other);
}

// ---- window rebuilding

// A window that hides and shows its owner while it rebuilds, as a window
// taken off the desktop and put back would.
struct RebuildingWindow {
    // The header comes first; owner is taken from the creation atom, and commandtarget backs the
    // attribute added in rebuilding_initclass.
    t_object ob;
    t_object *owner;
    t_object *commandtarget;
};
t_class *s_rebuilding_class = nullptr;

// The first creation atom, if any, becomes the owner; with no atoms the owner is null.
void *rebuilding_new(t_symbol *, long argc, t_atom *argv) {
    auto *w = static_cast<RebuildingWindow *>(object_alloc(s_rebuilding_class));
    w->owner = argc > 0 ? static_cast<t_object *>(atom_getobj(argv)) : nullptr;
    w->commandtarget = nullptr;
    return w;
}
// The window itself does nothing on vis and invis, so only the owner's reaction to the rebuild is
// observed.
void rebuilding_nothing(RebuildingWindow *) {}
// Whatever its arguments, the handler hides, shows, deactivates and reactivates its owner, in that
// order.
void rebuilding_window(RebuildingWindow *w, t_symbol *, long, t_atom *) {
    object_method(w->owner, S("invis"));
    object_method(w->owner, S("vis"));
    object_method(w->owner, S("activate"), reinterpret_cast<void *>(0L));
    object_method(w->owner, S("activate"), reinterpret_cast<void *>(1L));
}

void rebuilding_initclass() {
    // The class is built once; the pointer is set only after registration, so a half-built class
    // is never reused.
    if (s_rebuilding_class) return;
    t_class *c = class_new("pvtest_rebuildingwind", as_method(rebuilding_new), nullptr, sizeof(RebuildingWindow),
                           nullptr, AT_GIMME, 0);
    class_addmethod(c, as_method(rebuilding_nothing), "vis", AT_CANT, 0);
    class_addmethod(c, as_method(rebuilding_nothing), "invis", AT_CANT, 0);
    class_addmethod(c, as_method(rebuilding_window), "window", AT_GIMME, 0);
    // The attribute is an object reference stored at commandtarget's offset, so the view can read
    // and write this window's command target.
    t_object *a = attr_offset_new("commandtarget", S("object"), 0, nullptr, nullptr,
                                  offsetof(RebuildingWindow, commandtarget));
    class_addattr(c, a);
    class_register(S("nobox"), c);
    s_rebuilding_class = c;
}

TEST_F(ViewTest, WindowExecRebuildsWithoutClosebangOrActivation) {
    rebuilding_initclass();
    kivo::test::PostCapture cap;
    t_object *p = reporting();
    t_object *v = make_view(p, "pvtest_rebuildingwind");
    ASSERT_NE(PV(v)->wind, nullptr);
    object_method(v, S("vis"));
    // The view starts visible and active, so the rebuild's deactivation is a real change of state.
    object_method(v, S("activate"), reinterpret_cast<void *>(1L));
    t_object *act = held(p, "obj-2"), *cb = held(p, "obj-4");
    cap.take();

    // The rebuild hides and shows the view and deactivates and activates
    // it: no "closebang", and the deactivation reaches no "active" object.
    t_atom exec = kivo::test::Y("exec");
    object_method_typed(v, S("window"), 1, &exec, nullptr);
    auto posts = cap.take();
    // Filters the one batch already drained, so several speakers can be checked against the same
    // posts.
    auto from = [&](t_object *o) {
        std::vector<std::string> out;
        for (const auto &e : posts)
            if (e.object == o) out.push_back(e.text);
        return out;
    };
    EXPECT_TRUE(from(cb).empty()) << "a rebuild is no close";
    // During an exec rebuild only the reactivation reaches the "active" object, and both flags
    // must be back at 0 afterwards.
    EXPECT_EQ(from(act), (std::vector<std::string>{"1"}));
    EXPECT_EQ(PV(v)->window_rebuilding, 0);
    EXPECT_EQ(PV(v)->skip_activate_notify, 0);
    EXPECT_EQ(object_attr_getlong(v, S("visible")), 1);

    // The same window message without "exec" is an ordinary hide and show.
    t_atom flags[] = {kivo::test::Y("flags"), kivo::test::Y("grow")};
    object_method_typed(v, S("window"), 2, flags, nullptr);
    posts = cap.take();
    // Without "exec", the same hide and show posts closebang's "bang" plus both "0" and "1" from
    // the "active" object.
    EXPECT_EQ(from(cb), (std::vector<std::string>{"bang"}));
    EXPECT_EQ(from(act), (std::vector<std::string>{"0", "1"}));
    object_free(v);
}

// Save from the window goes through the view's "saveto": it writes the
// patcher and answers 0 only when the file was written.
TEST_F(ViewTest, SavetoWritesThePatcher) {
    t_object *p = load(patcher_json({{"obj-1", "t b", 10, 20, 50, 20}}));
    ASSERT_NE(p, nullptr);
    t_object *v = make_view(p);
    const short folder = path_tempfolder();
    const std::string name = "pvtest_saveto.kivopat";
    char full[KIVO_PATH_MAX] = {};
    ASSERT_EQ(path_toabsolutesystempath(folder, name.c_str(), full), 0);
    // Any stale file is removed first, so the exists check proves that this save wrote it.
    std::filesystem::remove(full);
    auto saveto = [&](const char *n) {
        // The folder number is passed as a pointer-sized long, because object_method carries its
        // arguments as pointers.
        return reinterpret_cast<long>(object_method(v, S("saveto"), const_cast<char *>(n),
                                                    reinterpret_cast<void *>(static_cast<long>(folder))));
    };
    EXPECT_EQ(saveto(name.c_str()), 0);
    ASSERT_TRUE(std::filesystem::exists(full));
    EXPECT_GT(std::filesystem::file_size(full), 20u);
    // An empty name must answer non-zero; the file written earlier is still there but does not
    // count.
    EXPECT_NE(saveto(""), 0) << "a save that wrote nothing answered success";
    std::filesystem::remove(full);
    object_free(v);
}

TEST_F(ViewTest, NotificationsWithTooFewAtomsAreIgnored) {
    t_object *p = simple();
    t_object *v = make_view(p, "");
    // Each malformed notice below must leave the view's box count exactly as it was: one atom, a
    // null box, an unknown notice name, and no atoms at all.
    const long before = pvprobe_count(v, "boxes");
    t_atom name = kivo::test::Y("free");
    object_method_typed(v, S("boxnotify"), 1, &name, nullptr);
    object_method_typed(v, S("linenotify"), 1, &name, nullptr);
    t_atom nullbox[] = {kivo::test::Y("free"), kivo::test::O(nullptr)};
    object_method_typed(v, S("boxnotify"), 2, nullbox, nullptr);
    t_atom unknown[] = {kivo::test::Y("nosuchnotice"), kivo::test::O(box(p, "obj-1"))};
    object_method_typed(v, S("boxnotify"), 2, unknown, nullptr);
    object_method_typed(v, S("patchernotify"), 0, nullptr, nullptr);
    EXPECT_EQ(pvprobe_count(v, "boxes"), before);
}

// ---- end to end

TEST_F(ViewTest, PatchOpensInAWindow) {
    const std::filesystem::path file =
        std::filesystem::path(KIVO_TEST_DATA_DIR) / "twobox.kivopat";
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    short folder = 0;
    char name[KIVO_PATH_MAX] = {};
    ASSERT_EQ(path_frompathname(file.string().c_str(), &folder, name), 0);
    auto *p = static_cast<t_object *>(jpatcher_load(name, folder, 0, nullptr));
    ASSERT_NE(p, nullptr);
    patchers.push_back(p);
    // Loading may already have opened a view; "vis" is sent only when there is none.
    if (!jpatcher_get_firstview(p)) object_method(p, S("vis"));
    t_object *v = jpatcher_get_firstview(p);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(PV(v)->wind, nullptr);
    EXPECT_EQ(object_classname(PV(v)->wind), S("jwind"));
    // Waits until the view is visible and the system window exists, because both arrive
    // asynchronously.
    EXPECT_TRUE(pump_until([&] {
        void *sys = nullptr;
        object_method(v, S("getsyswind"), &sys);
        return object_attr_getlong(v, S("visible")) == 1 && sys != nullptr;
    }));
    settle(v);
    EXPECT_EQ(pvprobe_count(v, "boxes"), 2);
    EXPECT_EQ(pvprobe_count(v, "lines"), 1);
    // The box component spans the box's rectangle and its 7-unit margin.
    // The box may have grown to its font's height once the text was laid
    // out (which depends on the fonts found), so its own rectangle is the
    // reference; its place and width are the file's.
    double canvas[4] = {};
    ASSERT_EQ(pvprobe_box_bounds(v, box(p, "obj-1"), canvas, nullptr), 0);
    t_rect r{};
    jbox_get_patching_rect(box(p, "obj-1"), &r);
    EXPECT_EQ(std::vector<double>({r.x, r.y, r.width}), (std::vector<double>{10, 20, 50}));
    // The canvas bounds add the margin on every side; for a box at x 10 that is 50 wide, they
    // start at 3 and span 64.
    EXPECT_EQ(std::vector<double>(canvas, canvas + 4),
              (std::vector<double>{r.x - 7, r.y - 7, r.width + 14, r.height + 14}));
    EXPECT_EQ(pvprobe_box_visible(v, box(p, "obj-1")), 1);
    EXPECT_STREQ(object_attr_getsym(v, S("title"))->name, "twobox.kivopat");

    // What the window shows: the box's own colour beside its text, the cord
    // between the boxes, and no cord once a script has taken it away.
    auto pixel = [&](double x, double y) {
        t_jrgba c{};
        if (t_jsurface *s = pvprobe_snapshot(v, nullptr, 0, 1)) {
            int wx = 0, wy = 0;
            pvprobe_canvas_to_content(v, x, y, &wx, &wy);
            jgraphics_image_surface_get_pixel(s, wx, wy, &c);
            jgraphics_surface_destroy(s);
        }
        return c;
    };
    // Alpha is ignored, and each colour channel may differ by up to 2/255.
    auto near = [](const t_jrgba &a, const t_jrgba &b) {
        return std::fabs(a.red - b.red) <= 2.0 / 255 && std::fabs(a.green - b.green) <= 2.0 / 255 &&
               std::fabs(a.blue - b.blue) <= 2.0 / 255;
    };
    t_jrgba boxColour{};
    ASSERT_EQ(object_attr_getcolor(box(p, "obj-1"), S("bgcolor"), &boxColour), 0);
    // The canvas point (55,30) lies inside the box, whose left edge is at 10 and whose width is
    // 50, to the right of its text.
    EXPECT_TRUE(near(pixel(10 + 45, 20 + 10), boxColour)) << "inside the box, right of its text";

    t_pt start{}, end{};
    ASSERT_EQ(jpatchline_getstartpoint(reinterpret_cast<t_jpatchline *>(first_line(p)), &start), 0);
    ASSERT_EQ(jpatchline_getendpoint(reinterpret_cast<t_jpatchline *>(first_line(p)), &end), 0);
    // The background is sampled at the cord's mid height but far to the right, away from both
    // boxes.
    const t_jrgba background = pixel(300, (start.y + end.y) / 2);
    const t_pt mid{(start.x + end.x) / 2, (start.y + end.y) / 2};
    // Three pixels around the midpoint are checked, so a cord drawn half a pixel off still counts.
    auto cordShows = [&] {
        for (int dx = -1; dx <= 1; ++dx)
            if (!near(pixel(mid.x + dx, mid.y), background)) return true;
        return false;
    };
    EXPECT_TRUE(cordShows()) << "the cord's midpoint shows the background";
    t_atom av[5];
    atom_setsym(av, S("disconnect"));
    atom_setsym(av + 1, S("first"));
    atom_setlong(av + 2, 0);
    atom_setsym(av + 3, S("second"));
    atom_setlong(av + 4, 0);
    object_method_typed(p, S("script"), 5, av, nullptr);
    // The patcher drops the line at once, even though the drawing fades out afterwards.
    EXPECT_EQ(first_line(p), nullptr);
    // It fades out over 200 ms; the animator's last step may come a frame
    // later.
    pump(200);
    // After the fade's 200 ms, up to 50 ms more are allowed before the cord must be gone.
    EXPECT_TRUE(pump_until([&] { return !cordShows(); }, 50)) << "the cord still shows after its fade";
}

} // namespace
