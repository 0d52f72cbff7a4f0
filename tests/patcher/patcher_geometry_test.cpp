// The patcher's geometry: grid snapping, moving, sizing and scaling boxes,
// nearest-box and hit tests, keyboard navigation, bounding rectangles,
// neighbour and downstream queries, filters, sorts and cord queries, and
// the accessors of boxes, cords, views and dictionaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "boxes/box_support.h"
#include "boxes/boxgeom_support.h"
#include "kivo/jaccess.h"
#include "kivo/jpatcher_geometry.h"

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::O;
using kivo::test::PostCapture;
using kivo::test::Y;
using kivo::test::boxgeom::GBox;
using kivo::test::boxgeom::gbox_class;
using kivo::test::boxgeom::make_box;

// A stand-in editing view: mode flags, zoom and rectangles as attributes,
// and a log of the patcher notifications it receives.
struct TView {
    // The object header comes first, so the pointer that object_alloc returns serves both as a
    // TView and as the t_object linked to the patcher.
    t_object ob;
    // tview_class registers this slot as the class's obex offset.
    void *obex;
    // Exposed as the char attribute "locked". view() sets it from its second argument.
    char locked;
    // Exposed as the char attribute "presentation". A view made with view(1) makes box-span and
    // rectangle queries use presentation rectangles.
    char presentation;
    // view() starts this at 1.0. jpatcher_setzoomfactor writes it through the attribute when a
    // view is linked, leaving the patcher's own zoom alone.
    double zoomfactor;
    // Four doubles: x, y, width, height. With a view linked, jpatcher_setrect writes here instead
    // of the patcher's defrect.
    double rect[4];
    // The point-snapping test sets the width and height to 50, which leaves a box at x 100 outside
    // the visible canvas.
    double visiblecanvasrect[4];
    // getholder hands this out. Rectangle queries take the view's rect only when it is non-null.
    t_object *holder; // its window, or null
};

// A function-local static, so the log exists on first use whatever the order of static
// initialisation. Every view writes to it, so SetUp clears it before each test.
std::vector<std::string> &notes() {
    static std::vector<std::string> log;
    return log;
}

// Records only the first argument's symbol name, so each notification shows up as one entry such
// as "redraw" or "snaptogrid". Calls with no arguments leave no trace.
void tview_patchernotify(TView *, t_symbol *, long argc, t_atom *argv) {
    if (argc >= 1) notes().push_back(atom_getsym(argv)->name);
}
// A null out pointer is tolerated. Otherwise it receives the holder, which may be null.
void tview_getholder(TView *x, t_object **out) {
    if (out) *out = x->holder;
}
// Cord notifications get a "line " prefix, so they can be told apart from patcher notifications in
// the shared log.
void tview_linenotify(TView *, t_symbol *, long argc, t_atom *argv) {
    if (argc >= 1) notes().push_back(std::string("line ") + atom_getsym(argv)->name);
}

// The lambda-initialised static builds and registers the class once, even though every test that
// needs a view calls this.
t_class *tview_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_geomview", nullptr, nullptr, sizeof(TView), nullptr, 0);
        class_obexoffset_set(k, offsetof(TView, obex));
        class_addmethod(k, kivo::test::as_method(tview_patchernotify), "patchernotify", AT_GIMME, 0);
        class_addmethod(k, kivo::test::as_method(tview_linenotify), "linenotify", AT_GIMME, 0);
        // AT_CANT registers getholder as a method that is called directly with its C signature,
        // not sent as a message with atoms.
        class_addmethod(k, kivo::test::as_method(tview_getholder), "getholder", AT_CANT, 0);
        t_symbol *ch = gensym("char"), *f64 = gensym("float64");
        // Offset attributes let the patcher read and write these fields through the attribute
        // system, and tests check the fields directly afterwards.
        class_addattr(k, attr_offset_new("locked", ch, 0, nullptr, nullptr, offsetof(TView, locked)));
        class_addattr(k, attr_offset_new("presentation", ch, 0, nullptr, nullptr, offsetof(TView, presentation)));
        class_addattr(k, attr_offset_new("zoomfactor", f64, 0, nullptr, nullptr, offsetof(TView, zoomfactor)));
        class_addattr(k, attr_offset_array_new("rect", f64, 4, 0, nullptr, nullptr, 0, offsetof(TView, rect)));
        class_addattr(k, attr_offset_array_new("visiblecanvasrect", f64, 4, 0, nullptr, nullptr, 0,
                                               offsetof(TView, visiblecanvasrect)));
        // Registered in the "nobox" namespace, the same one the fixture uses to create patchers
        // and cords.
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class Geometry : public ::testing::Test {
protected:
    // Each test gets a fresh, empty patcher. ASSERT_NE leaves SetUp early if creation fails.
    void SetUp() override {
        p_ = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        // The log is static and outlives tests, so stale entries from an earlier test would break
        // note comparisons.
        notes().clear();
    }
    void TearDown() override {
        // Cords are freed first because each one refers to two boxes. Views are unlinked before
        // being freed, and the patcher goes last after everything it holds.
        for (t_object *c : cords_) object_free(c);
        for (t_object *b : boxes_) object_free(b);
        for (TView *v : views_) {
            jpatcher_unlinkview(p_, &v->ob);
            object_free(&v->ob);
        }
        object_free(p_);
    }
    // Gives direct access to the patcher's fields (gridsize, offset, tempmark, lines and so on) so
    // tests can set and check them.
    t_jpatcher *P() { return jpatcher_cast(p_); }
    // A box with one inlet and one outlet unless asked otherwise.
    t_object *box(t_rect r, long inlets = 1, long outlets = 1, long flags = 0, const char *tag = "") {
        // make_box places the box in this patcher with the given rectangle and inlet and outlet
        // counts. The flags choose a box class variant from gbox_class.
        GBox *x = make_box(p_, gbox_class(flags), flags, r, inlets, outlets, tag);
        // Recorded so TearDown frees it; the returned pointer is the box's object header.
        boxes_.push_back(&x->b.b_ob);
        return &x->b.b_ob;
    }
    t_object *cord(t_object *from, long outlet, t_object *to, long inlet) {
        // The jpatchline constructor takes five atoms: patcher, source box, outlet index,
        // destination box, inlet index.
        t_atom av[5] = {O(p_), O(from), L(outlet), O(to), L(inlet)};
        auto *c = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatchline"), 5, av));
        // Inserted at the front, so TearDown frees cords newest first. A failed creation returns
        // null, which callers check with ASSERT_TRUE.
        if (c) cords_.insert(cords_.begin(), c);
        return c;
    }
    TView *view(char presentation = 0, char locked = 0) {
        // object_alloc makes the TView; the fields set next are the ones tests rely on before
        // linking.
        auto *v = static_cast<TView *>(object_alloc(tview_class()));
        v->presentation = presentation;
        v->locked = locked;
        v->zoomfactor = 1.0;
        // Linked to the patcher so it receives notifications and supplies presentation mode, zoom
        // and rectangles.
        jpatcher_linkview(p_, &v->ob);
        views_.push_back(v);
        return v;
    }
    static t_rect rect_of(t_object *b, const char *which = "patching_rect") {
        // Starts at -1 everywhere, so a rectangle the call fails to fill is easy to tell from a
        // real empty 0,0,0,0.
        t_rect r{-1, -1, -1, -1};
        jbox_get_rect_for_sym(b, gensym(which), &r);
        return r;
    }
    static std::vector<t_atom> set(std::initializer_list<t_object *> boxes) {
        // Queries take a box set as an array of object atoms; the vector owns them and .data() is
        // passed on.
        std::vector<t_atom> v;
        for (t_object *b : boxes) v.push_back(O(b));
        return v;
    }
    static std::vector<t_object *> objs(long n, const t_atom *av) {
        std::vector<t_object *> v;
        // Reads back the first n atoms of a result, so a filtered set or returned array can be
        // compared with an expected vector in order.
        for (long i = 0; i < n; ++i) v.push_back(static_cast<t_object *>(atom_getobj(av + i)));
        return v;
    }
    long typed(const char *msg, std::vector<t_atom> args) {
        // Calls a typed patcher method directly: selector, argument count passed as a
        // pointer-sized word, then the atoms. The returned word is read as a long: 0 on success,
        // -1 when the tests expect a refusal.
        return reinterpret_cast<t_atom_long>(object_method(p_, gensym(msg), gensym(msg),
                                                           reinterpret_cast<void *>(static_cast<t_atom_long>(args.size())),
                                                           args.data()));
    }
    t_object *p_ = nullptr;
    std::vector<t_object *> boxes_, cords_;
    std::vector<TView *> views_;
};

// The do/while(0) wrapper makes the four checks behave as one statement, so the macro is safe
// inside an unbraced if or else.
#define EXPECT_RECT(r, X, Y_, W, H)  \
    do {                             \
        EXPECT_DOUBLE_EQ((r).x, X);  \
        EXPECT_DOUBLE_EQ((r).y, Y_); \
        EXPECT_DOUBLE_EQ((r).width, W); \
        EXPECT_DOUBLE_EQ((r).height, H); \
    } while (0)

// ---- grid

TEST_F(Geometry, SnapsPointsToTheNearestGridLineHalvesAwayFromZero) {
    // Each case snaps in/grid to the nearest integer and scales back, with halves away from zero.
    // Grid 10: 15 gives 1.5, rounds to 2, gives 20; -15 gives -20; 14.9 gives 1.49, rounds to 1,
    // gives 10. Grid 7.5: 11.25 gives 1.5, so 15. A step of 0 or below leaves the point as it was.
    struct Case {
        double grid, in, out;
    } cases[] = {
        {10, 15, 20}, {10, -15, -20}, {10, 4, 0},    {10, 0, 0},     {10, 20, 20},  {10, -20, -20},
        {10, 5, 10},  {10, -5, -10},  {10, -4, 0},   {10, 14.9, 10}, {7.5, 11, 7.5}, {7.5, 11.25, 15},
        {0, 13.3, 13.3}, {-5, 13.3, 13.3},
    };
    for (const Case &c : cases) {
        // Both axes get the same step, so one input value checks x and y together.
        P()->gridsize[0] = c.grid;
        P()->gridsize[1] = c.grid;
        double x = c.in, y = c.in;
        ASSERT_EQ(jpatcher_snappointtogrid(p_, &x, &y), 0);
        EXPECT_DOUBLE_EQ(x, c.out) << "grid " << c.grid << " x " << c.in;
        EXPECT_DOUBLE_EQ(y, c.out) << "grid " << c.grid << " y " << c.in;
    }
    // Each axis has its own step; either coordinate may be left out.
    P()->gridsize[0] = 10;
    P()->gridsize[1] = 4;
    double x = 13, y = 13;
    // A null coordinate pointer skips that axis and still returns 0.
    EXPECT_EQ(jpatcher_snappointtogrid(p_, &x, nullptr), 0);
    EXPECT_EQ(jpatcher_snappointtogrid(p_, nullptr, &y), 0);
    EXPECT_DOUBLE_EQ(x, 10);
    EXPECT_DOUBLE_EQ(y, 12);
    // A null patcher is refused with -1 and leaves both values alone.
    EXPECT_EQ(jpatcher_snappointtogrid(nullptr, &x, &y), -1);
}

TEST_F(Geometry, GridSizeTakesOnlyStepsAboveOneAndTellsTheViews) {
    // A linked view is needed to receive the "snaptogrid" notification.
    view();
    struct Case {
        double x, y, wantx, wanty;
        bool told;
    } cases[] = {
        {15, 15, 15, 15, false},  // unchanged: nothing to tell
        {0.5, 20, 15, 20, true},  // x refused, y taken
        {1.0, 1.0, 15, 20, true}, // both refused, still a change of request
        {8, 9, 8, 9, true},
    };
    // The cases run in order, and each one starts from what the one before it left. The second
    // case keeps x at 15 because 0.5 is not above one, but takes 20 for y.
    P()->gridsize[0] = P()->gridsize[1] = 15;
    for (const Case &c : cases) {
        // Cleared per case, so each check sees only that call's notification.
        notes().clear();
        ASSERT_EQ(jpatcher_setgridsize(p_, c.x, c.y), 0);
        EXPECT_DOUBLE_EQ(P()->gridsize[0], c.wantx);
        EXPECT_DOUBLE_EQ(P()->gridsize[1], c.wanty);
        // A call that differs from the stored steps sends exactly one "snaptogrid" note, even when
        // both values are refused. Repeating the current 15, 15 sends none.
        EXPECT_EQ(notes() == std::vector<std::string>{"snaptogrid"}, c.told) << c.x << " " << c.y;
    }
    EXPECT_EQ(jpatcher_setgridsize(nullptr, 5, 5), -1);
    // The accessor pair reads and writes the attribute.
    double gx = 0, gy = 0;
    // After the loop the last case left 8, 9 in place.
    EXPECT_EQ(jpatcher_get_gridsize(p_, &gx, &gy), 0);
    EXPECT_DOUBLE_EQ(gx, 8);
    // Either output pointer may be null.
    EXPECT_EQ(jpatcher_get_gridsize(p_, nullptr, &gy), 0);
    EXPECT_EQ(jpatcher_get_gridsize(nullptr, &gx, &gy), -1);
}

// ---- moving, sizing, scaling

TEST_F(Geometry, MoveboxesMovesNamedBoxesAndTheBendsOfCordsBetweenThem) {
    // Three boxes; cords join a to b and a to c, each with one bend.
    t_object *a = box({10, 10, 40, 20}), *b = box({10, 100, 40, 20}), *c = box({200, 100, 40, 20});
    t_object *ab = cord(a, 0, b, 0), *ac = cord(a, 0, c, 0);
    ASSERT_TRUE(ab && ac);
    // Index -1 with a point gives the cord one bend, which is then its first trail point.
    jpatchline_insertsegment(jpatchline_cast(ab), -1, 30, 60);
    jpatchline_insertsegment(jpatchline_cast(ac), -1, 100, 60);
    // Arguments: the rectangle attribute, dx 5, dy -3, then the boxes to move. a is named by its
    // id symbol and b by an object atom. The unknown id is skipped without failing the call. a
    // moves from 10,10 to 15,7 and b from 10,100 to 15,97.
    long r = typed("moveboxes", {Y("patching_rect"), F(5), F(-3), Y(jbox_get_id(a)->name), O(b), Y("obj-nosuch")});
    EXPECT_EQ(r, 0);
    EXPECT_RECT(rect_of(a), 15, 7, 40, 20);
    EXPECT_RECT(rect_of(b), 15, 97, 40, 20);
    EXPECT_RECT(rect_of(c), 200, 100, 40, 20);
    // The bend between a and b moved; the one towards the unmoved c did not.
    EXPECT_DOUBLE_EQ(jpatchline_cast(ab)->trail->pts[0].x, 35);
    EXPECT_DOUBLE_EQ(jpatchline_cast(ab)->trail->pts[0].y, 57);
    EXPECT_DOUBLE_EQ(jpatchline_cast(ac)->trail->pts[0].x, 100);
    EXPECT_DOUBLE_EQ(jpatchline_cast(ac)->trail->pts[0].y, 60);

    // With no boxes named the call returns -1 and moves nothing, so a stays at 15,7.
    EXPECT_EQ(typed("moveboxes", {Y("patching_rect"), F(5), F(5)}), -1);
    EXPECT_RECT(rect_of(a), 15, 7, 40, 20);
}

TEST_F(Geometry, SizeboxesGrowsNamedBoxesAndSkipsUnknownOnes) {
    t_object *a = box({10, 10, 40, 20}), *b = box({10, 100, 40, 20});
    // Adds 10 to the width and 6 to the height of each named box: 40x20 becomes 50x26 and the
    // origin stays at 10,10. The unknown id is skipped, and b is not named so it keeps its size.
    EXPECT_EQ(typed("sizeboxes", {Y("patching_rect"), F(10), F(6), Y("obj-nosuch"), O(a)}), 0);
    EXPECT_RECT(rect_of(a), 10, 10, 50, 26);
    EXPECT_RECT(rect_of(b), 10, 100, 40, 20);
    // A size change with no boxes is refused with -1.
    EXPECT_EQ(typed("sizeboxes", {Y("patching_rect"), F(1), F(1)}), -1);
}

TEST_F(Geometry, ScaleClampsItsFactorAndIsRelativeToTheLastScale) {
    t_object *a = box({10, 20, 30, 40});
    // Fetches the patcher's "scale" method and calls it with its C signature. The assertion makes
    // sure the method is registered, since getmethod gives nullfn otherwise.
    auto scale = reinterpret_cast<void (*)(t_object *, double)>(
        reinterpret_cast<void (*)()>(object_method_direct_getmethod(p_, gensym("scale"))));
    ASSERT_NE(reinterpret_cast<void *>(scale), reinterpret_cast<void *>(nullfn));
    // The factor is clamped to 1..10, and each call scales by the ratio of the new factor to the
    // last one. Trace: 0.5 becomes 1, ratio 1. Then 2, ratio 2, doubles 10,20,30,40. Then 2 again,
    // ratio 1. Then 20 becomes 10, ratio 5, giving 100,200,300,400. Then 1, ratio 0.1, back to the
    // start.
    struct Case {
        double factor;
        t_rect want;
    } cases[] = {
        {0.5, {10, 20, 30, 40}}, // as 1.0: nothing changes
        {2, {20, 40, 60, 80}},
        {2, {20, 40, 60, 80}},   // the same factor twice changes nothing
        {20, {100, 200, 300, 400}}, // as 10.0
        {1, {10, 20, 30, 40}},
    };
    for (const Case &c : cases) {
        scale(p_, c.factor);
        t_rect r = rect_of(a);
        EXPECT_RECT(r, c.want.x, c.want.y, c.want.width, c.want.height);
    }
    // A box outside the presentation keeps its empty presentation rectangle.
    EXPECT_RECT(rect_of(a, "presentation_rect"), 0, 0, 0, 0);
}

// ---- nearest box, hit test, navigation

TEST_F(Geometry, TheFrontBoxAnswersAPointInsideOverlappingBoxes) {
    // A new box goes behind the others: the first made is the front one.
    t_object *front = box({50, 50, 100, 100}), *back = box({0, 0, 100, 100});
    // front spans 50..150 and back spans 0..100, so 75,75 lies inside both.
    t_object *found = nullptr;
    // The front box wins whatever the order of the set.
    auto s = set({front, back});
    // Both orders of the set give front, because stacking decides and not the set's order.
    ASSERT_EQ(jpatcher_nearestbox(p_, nullptr, 2, s.data(), &found, 75, 75), 0);
    EXPECT_EQ(found, front);
    // Outside every box: the nearest by distance; the first of a tie.
    ASSERT_EQ(jpatcher_nearestbox(p_, nullptr, 2, s.data(), &found, 200, 75), 0);
    EXPECT_EQ(found, front);
    // At -10,10 back's left edge is 10 away with y inside it. front begins at 50,50, farther off
    // on both axes.
    ASSERT_EQ(jpatcher_nearestbox(p_, nullptr, 2, s.data(), &found, -10, 10), 0);
    EXPECT_EQ(found, back);
    // The right and bottom edges are outside a box.
    long n = 2;
    auto edge = set({back, front});
    // x 100 is back's right edge (0 + 100), so it counts as outside. y 20 is above front's top at
    // 50, so neither box is kept.
    EXPECT_EQ(jpatcher_ptintersectsboxrect(p_, t_pt{100, 20}, gensym("patching_rect"), &n, edge.data()), 0);
    EXPECT_EQ(n, 0);
    n = 2;
    // 99.5,99.5 lies inside both. The boxes kept stay in the order the set gave them.
    EXPECT_EQ(jpatcher_ptintersectsboxrect(p_, t_pt{99.5, 99.5}, gensym("patching_rect"), &n, edge.data()), 0);
    EXPECT_EQ(objs(n, edge.data()), (std::vector<t_object *>{back, front}));
    // No boxes: nothing.
    ASSERT_EQ(jpatcher_nearestbox(p_, nullptr, 0, nullptr, &found, 1, 1), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(jpatcher_nearestbox(nullptr, nullptr, 0, nullptr, &found, 1, 1), -1);
}

TEST_F(Geometry, HitTestSkipsBoxesThatIgnoreClicksOrAreHidden) {
    t_object *front = box({50, 50, 100, 100}), *back = box({0, 0, 100, 100});
    long part = -1, extra = -1;
    t_object *hit = nullptr;
    // 75,75 lies inside both boxes. The front box answers, and hitting its body reports
    // JBOX_HITTEST_BOX.
    ASSERT_EQ(jpatcher_hittest(p_, nullptr, &part, &hit, &extra, 75, 75), 0);
    EXPECT_EQ(hit, front);
    EXPECT_EQ(part, JBOX_HITTEST_BOX);

    // With ignoreclick set, the hit passes through front to back.
    object_attr_setchar(front, gensym("ignoreclick"), 1);
    ASSERT_EQ(jpatcher_hittest(p_, nullptr, &part, &hit, &extra, 75, 75), 0);
    EXPECT_EQ(hit, back);

    // Hidden boxes are skipped too, so nothing is hit and part is reset to 0.
    object_attr_setchar(back, gensym("hidden"), 1);
    ASSERT_EQ(jpatcher_hittest(p_, nullptr, &part, &hit, &extra, 75, 75), 0);
    EXPECT_EQ(hit, nullptr);
    EXPECT_EQ(part, 0);
    // No mark level is left open.
    EXPECT_EQ(P()->tempmark, 0);

    // Far from every box the nearest box is asked, and says no.
    object_attr_setchar(back, gensym("hidden"), 0);
    ASSERT_EQ(jpatcher_hittest(p_, nullptr, &part, &hit, &extra, 400, 400), 0);
    EXPECT_EQ(hit, nullptr);
}

TEST_F(Geometry, FindNextBoxPrefersOverlappingBoxesThenTheNearest) {
    // from spans x 100..150 and y 100..120.
    t_object *from = box({100, 100, 50, 20});
    t_object *near_off = box({170, 200, 20, 20});  // to the right, nearer, below the row
    t_object *far_row = box({400, 105, 20, 20});   // to the right, far, same row
    t_object *above = box({110, 20, 20, 20});
    t_object *above_far = box({300, 0, 20, 20});
    t_object *left = box({0, 90, 20, 20});
    // Overlap is checked on the axis across the direction of travel. Going right, near_off (y
    // 200..220) misses the row 100..120 while far_row (y 105..125) overlaps it, so far_row wins
    // despite lying farther away. Going up, above (x 110..130) overlaps the column 100..150 and
    // above_far (x 300..320) does not.
    struct Case {
        long dir;
        t_object *want;
    } cases[] = {
        {JPATCHER_DIR_RIGHT, far_row},
        {JPATCHER_DIR_UP, above},
        {JPATCHER_DIR_LEFT, left},
        // Neither overlaps: the nearer bottom edge wins.
        {JPATCHER_DIR_DOWN, far_row},
    };
    for (const Case &c : cases) {
        t_object *found = nullptr;
        // No view and a count of 0 with a null set: every box in the patcher is a candidate.
        ASSERT_EQ(jpatcher_findnextbox(p_, nullptr, from, c.dir, 0, nullptr, &found), 0);
        EXPECT_EQ(found, c.want) << "direction " << c.dir;
    }
    (void)above_far;
    // Nothing further that way.
    t_object *found = reinterpret_cast<t_object *>(1);
    // far_row at x 400 is the rightmost box, so nothing lies beyond it.
    ASSERT_EQ(jpatcher_findnextbox(p_, nullptr, far_row, JPATCHER_DIR_RIGHT, 0, nullptr, &found), 0);
    EXPECT_EQ(found, nullptr);
    // Only among the boxes given.
    auto s = set({near_off});
    // With a set of one, near_off is chosen even though it misses the row, because no overlapping
    // box is offered.
    ASSERT_EQ(jpatcher_findnextbox(p_, nullptr, from, JPATCHER_DIR_RIGHT, 1, s.data(), &found), 0);
    EXPECT_EQ(found, near_off);
}

TEST_F(Geometry, BoxspanCoversBoxesAndCordBendsOnlyOutsidePresentation) {
    t_rect r{1, 1, 1, 1};
    // With no boxes the span is all zeros, overwriting the 1s.
    ASSERT_EQ(jpatcher_boxspan(p_, nullptr, 0, nullptr, &r), 0);
    EXPECT_RECT(r, 0, 0, 0, 0);

    t_object *a = box({10, 10, 40, 20}), *b = box({100, 100, 40, 20});
    t_object *ab = cord(a, 0, b, 0);
    // A bend at x 300 reaches well past both boxes, whose right edges are at 50 and 140.
    jpatchline_insertsegment(jpatchline_cast(ab), -1, 300, 50);
    for (t_object *x : {a, b}) {
        object_attr_setchar(x, gensym("presentation"), 1);
        t_rect pr{5, 5, 10, 10};
        // Both boxes get the same presentation rectangle, 5,5,10,10.
        jbox_set_presentation_rect(x, &pr);
    }
    // With no view, patching rectangles and cord bends count. The left and top come from a at
    // 10,10, the bottom from b at 100 + 20 = 120, and the right from the bend.
    ASSERT_EQ(jpatcher_boxspan(p_, nullptr, 0, nullptr, &r), 0);
    EXPECT_DOUBLE_EQ(r.x, 10);
    EXPECT_DOUBLE_EQ(r.y, 10);
    EXPECT_GE(r.x + r.width, 300); // the bend reaches past the boxes
    EXPECT_DOUBLE_EQ(r.y + r.height, 120);

    TView *pv = view(1);
    // A presentation view uses presentation rectangles and ignores cords, so the span is the
    // shared 5,5,10,10.
    ASSERT_EQ(jpatcher_boxspan(p_, &pv->ob, 0, nullptr, &r), 0);
    EXPECT_RECT(r, 5, 5, 10, 10);
    // A box set without the cord's other end leaves the cord out.
    auto s = set({a});
    // The cord's other end b is not in the set, so its bend is left out and only a's rectangle
    // remains.
    ASSERT_EQ(jpatcher_boxspan(p_, nullptr, 1, s.data(), &r), 0);
    EXPECT_RECT(r, 10, 10, 40, 20);
}

// ---- neighbours and downstream boxes

TEST_F(Geometry, NeighboursKeepTheNearestInTheSlotsTheyTook) {
    // Made in reverse, so that the box list holds them at 30, 10, 20.
    t_object *d20 = box({100, 140, 40, 20});           // |140-120| + 0 = 20
    // Every candidate shares x 100 and width 40 with ref, so only the vertical gap counts toward
    // its distance.
    t_object *d10 = box({100, 130, 40, 20});           // 10
    t_object *d30 = box({100, 150, 40, 20});           // 30
    t_object *ref = box({100, 100, 40, 20});           // reference point (120, 120)
    long n = 0;
    t_atom *av = nullptr;
    // At most 2 results; ref itself is never counted. Scanning 30, 10, 20: 30 fills slot 0 and 10
    // slot 1, then 20 replaces the farthest, 30, in slot 0. The result is {d20, d10}.
    ASSERT_EQ(jpatcher_getneighbors(p_, ref, 0, 2, nullptr, &n, &av), 0);
    EXPECT_EQ(objs(n, av), (std::vector<t_object *>{d20, d10}));
    // The caller owns the returned array and frees it.
    sysmem_freeptr(av);
    (void)d30;

    // Boxes without inlets count only with the flag; excluded classes never.
    t_object *noin = box({100, 121, 40, 20}, 0, 1);
    jbox_cast(noin)->b_drawfirstin = 0; // its object takes no input: no inlets at all
    ASSERT_EQ(jbox_numinlets(jbox_cast(noin)), 0);
    // Without the flag the inlet-less box is skipped, and the single slot goes to d10 at 10.
    ASSERT_EQ(jpatcher_getneighbors(p_, ref, 0, 1, nullptr, &n, &av), 0);
    EXPECT_EQ(objs(n, av), (std::vector<t_object *>{d10}));
    sysmem_freeptr(av);
    // JPATCHER_NEIGHBORS_NOINLETS admits it, and at distance 1 it takes the slot.
    ASSERT_EQ(jpatcher_getneighbors(p_, ref, JPATCHER_NEIGHBORS_NOINLETS, 1, nullptr, &n, &av), 0);
    EXPECT_EQ(objs(n, av), (std::vector<t_object *>{noin}));
    sysmem_freeptr(av);
    // Every box made by box() with flags 0 has d10's class, noin included, so excluding that class
    // removes them all.
    t_symbol *excluded[] = {object_classname(d10), gensym("")};
    ASSERT_EQ(jpatcher_getneighbors(p_, ref, JPATCHER_NEIGHBORS_NOINLETS, 3, excluded, &n, &av), 0);
    EXPECT_EQ(n, 0); // every box here is of that class
    // An empty result allocates nothing and gives a null array.
    EXPECT_EQ(av, nullptr);
    // A null reference box is refused with -1.
    EXPECT_EQ(jpatcher_getneighbors(p_, nullptr, 0, 2, nullptr, &n, &av), -1);
}

TEST_F(Geometry, FindconnectedFollowsCordsDownstreamInBoxListOrder) {
    t_object *a = box({0, 0, 20, 20}), *b = box({0, 50, 20, 20}), *c = box({0, 100, 20, 20});
    t_object *d = box({100, 0, 20, 20}), *lone = box({200, 0, 20, 20});
    // The cords run a to b, b to c, and c back to a, closing a loop; d feeds a from outside.
    cord(a, 0, b, 0);
    cord(b, 0, c, 0);
    cord(c, 0, a, 0); // a cycle ends the walk, not the program
    cord(d, 0, a, 0); // upstream of a: not reached
    long n = 0;
    t_atom *av = nullptr;
    auto from = set({b});
    // From b the walk reaches c, then a, then returns to b and stops. The starting box is in the
    // result, and d is not because cords are only followed downstream. The result comes in
    // box-list order, c, b, a, not in walk order.
    ASSERT_EQ(jpatcher_findconnected(p_, 1, from.data(), &n, &av), 0);
    EXPECT_EQ(objs(n, av), (std::vector<t_object *>{c, b, a}));
    sysmem_freeptr(av);
    // A start box may be given by its id symbol. lone has no cords, so only itself comes back.
    std::vector<t_atom> byid = {Y(jbox_get_id(lone)->name)};
    ASSERT_EQ(jpatcher_findconnected(p_, 1, byid.data(), &n, &av), 0);
    EXPECT_EQ(objs(n, av), (std::vector<t_object *>{lone}));
    sysmem_freeptr(av);
}

TEST_F(Geometry, CordQueriesSelectByWhichEndsAreInTheSet) {
    t_object *a = box({0, 0, 20, 20}), *b = box({0, 50, 20, 20}), *c = box({0, 100, 20, 20});
    // The set below holds only b. ac has neither end in it, so no query returns ac.
    t_object *ab = cord(a, 0, b, 0), *bc = cord(b, 0, c, 0), *ac = cord(a, 0, c, 0);
    (void)ac;
    using Query = t_kivo_err (*)(t_object *, long, t_atom *, long *, t_atom **);
    struct Case {
        const char *name;
        Query q;
        std::vector<t_object *> want;
    } cases[] = {
        {"fully", jpatcher_getfullyconnectedlines, {}},
        {"semi", jpatcher_getsemiconnectedlines, {bc, ab}}, // cord-list order: newest first
        {"inlet", jpatcher_getinletlines, {ab}},
        {"outlet", jpatcher_getoutletlines, {bc}},
    };
    // fully: both ends in the set, so none with b alone. semi: cords with an end in the set, here
    // bc and ab. inlet: cords into the set, ab. outlet: cords out of it, bc.
    auto s = set({b});
    for (const Case &k : cases) {
        // Both outputs are preset to junk, so the checks prove the call writes them.
        long n = -1;
        t_atom *av = reinterpret_cast<t_atom *>(1);
        ASSERT_EQ(k.q(p_, 1, s.data(), &n, &av), 0) << k.name;
        EXPECT_EQ(objs(n, av), k.want) << k.name;
        // An empty answer gives a null array, not an empty allocation.
        if (k.want.empty()) {
            EXPECT_EQ(av, nullptr) << k.name;
        }
        if (av) sysmem_freeptr(av);
    }
    auto both = set({a, b});
    long n = 0;
    t_atom *av = nullptr;
    // With a and b both in the set, ab has both ends inside and is the one fully connected cord.
    ASSERT_EQ(jpatcher_getfullyconnectedlines(p_, 2, both.data(), &n, &av), 0);
    EXPECT_EQ(objs(n, av), (std::vector<t_object *>{ab}));
    sysmem_freeptr(av);
    // The queries mark boxes while they work; tempmark back at 0 shows no mark level stays open.
    EXPECT_EQ(P()->tempmark, 0);
    EXPECT_EQ(jpatcher_getinletlines(nullptr, 1, s.data(), &n, &av), -1);
}

TEST_F(Geometry, BaglinesAndRestorelinesRebuildTheCordsOfABox) {
    t_object *a = box({0, 0, 20, 20}), *b = box({0, 50, 20, 20});
    t_object *ab = cord(a, 0, b, 0);
    // baglines and restorelines are fetched and called with their C signatures, like scale.
    auto bag = reinterpret_cast<long (*)(t_object *, t_object *, long *, t_atom **)>(
        reinterpret_cast<void (*)()>(object_method_direct_getmethod(p_, gensym("baglines"))));
    auto restore = reinterpret_cast<long (*)(t_object *, long, t_atom *)>(
        reinterpret_cast<void (*)()>(object_method_direct_getmethod(p_, gensym("restorelines"))));
    long n = 0;
    t_atom *dicts = nullptr;
    // Bagging b yields one dictionary per cord touching it; here that is ab alone.
    ASSERT_EQ(bag(p_, b, &n, &dicts), 0);
    ASSERT_EQ(n, 1);
    // Removed from cords_ before freeing, so TearDown does not free it a second time.
    cords_.erase(std::find(cords_.begin(), cords_.end(), ab));
    object_free(ab);
    EXPECT_EQ(linklist_getsize(P()->lines), 0);
    // Restoring from the dictionaries rebuilds the cord in the patcher's line list with the same
    // two ends.
    ASSERT_EQ(restore(p_, n, dicts), 0);
    ASSERT_EQ(linklist_getsize(P()->lines), 1);
    auto *c = jpatchline_cast(static_cast<t_object *>(linklist_getindex(P()->lines, 0)));
    EXPECT_EQ(c->box1, a);
    EXPECT_EQ(c->box2, b);
    // The rebuilt cord joins cords_ so TearDown frees it.
    cords_.push_back(&c->ob);
    // The caller owns both the dictionaries and the array that holds them.
    for (long i = 0; i < n; ++i) object_free(atom_getobj(dicts + i));
    sysmem_freeptr(dicts);
}

// ---- filters and sorts

TEST_F(Geometry, AttributeQueriesCompareAndReportTheirErrorsOnce) {
    // JBOX_FLAG_FONTATTR gives the boxes a fontsize attribute. a is 10, b is 14 and hidden.
    t_object *a = box({0, 0, 20, 20}, 1, 1, JBOX_FLAG_FONTATTR);
    t_object *b = box({0, 50, 20, 20}, 1, 1, JBOX_FLAG_FONTATTR);
    jbox_set_fontsize(a, 10);
    jbox_set_fontsize(b, 14);
    object_attr_setchar(b, gensym("hidden"), 1);
    // op 0 keeps equal values; negate inverts the kept set. op -1 keeps fontsize 10 against 12. op
    // 1 keeps 14, and with hidden it keeps b's 1 against 1, so that comparison includes equality.
    // An error is posted once per call, even though two boxes are tested.
    struct Case {
        const char *attr;
        long op, negate;
        t_atom value;
        std::vector<t_object *> want;
        const char *posted;
    } cases[] = {
        {"hidden", 0, 0, L(1), {b}, nullptr},
        {"hidden", 0, 1, L(1), {a}, nullptr},
        {"hidden", 0, 0, F(1), {}, nullptr}, // another type is not equal
        {"fontsize", -1, 0, F(12), {a}, nullptr},
        {"fontsize", 1, 0, F(12), {b}, nullptr},
        {"hidden", 1, 0, L(1), {b}, nullptr},
        {"fontname", -1, 0, Y("x"), {}, "jpatcher_queryattr: not meaningful on this data type"},
        {"hidden", 7, 0, L(1), {}, "jpatcher_queryattr: unknown attr_op"},
        {"hidden", 7, 1, L(1), {a, b}, "jpatcher_queryattr: unknown attr_op"},
        {"nosuchattr", 0, 1, L(1), {}, nullptr}, // unreadable: dropped even under negate
    };
    for (const Case &c : cases) {
        // Collects posts made while it is in scope, so each case sees only its own errors.
        PostCapture posts;
        auto s = set({a, b});
        // In place again: n goes in as 2 and comes out as the number of boxes kept at the front of
        // s.
        long n = 2;
        t_atom v = c.value;
        ASSERT_EQ(jpatcher_queryattr(p_, gensym(c.attr), c.op, c.negate, 1, &v, &n, s.data()), 0);
        EXPECT_EQ(objs(n, s.data()), c.want) << c.attr << " op " << c.op;
        auto errors = posts.texts(POST_KIND_ERROR);
        if (c.posted) EXPECT_EQ(errors, std::vector<std::string>{c.posted}) << c.attr << " op " << c.op;
        else EXPECT_TRUE(errors.empty()) << c.attr << " op " << c.op;
    }
    // An array attribute cannot be ordered.
    PostCapture posts;
    auto s = set({a});
    long n = 1;
    t_atom four[4] = {F(0), F(0), F(20), F(20)};
    // An array attribute can still be compared for equality: a's rectangle 0,0,20,20 matches the
    // four values, so a is kept.
    ASSERT_EQ(jpatcher_queryattr(p_, gensym("patching_rect"), 0, 0, 4, four, &n, s.data()), 0);
    EXPECT_EQ(n, 1);
    n = 1;
    // An ordering op on an array attribute posts an error and drops the box.
    ASSERT_EQ(jpatcher_queryattr(p_, gensym("patching_rect"), -1, 0, 4, four, &n, s.data()), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR),
              std::vector<std::string>{"jpatcher_queryattr: can't test array attr in this way"});
    // A null count pointer is refused with -1.
    EXPECT_EQ(jpatcher_queryattr(p_, gensym("hidden"), 0, 0, 0, nullptr, nullptr, s.data()), -1);
}

TEST_F(Geometry, FiltersKeepASubsequenceInOrder) {
    t_object *a = box({0, 0, 20, 20}), *b = box({50, 50, 20, 20}), *c = box({100, 100, 20, 20});
    // The set is rebuilt as a, b, c on every run, so each filter starts from all three.
    auto run = [&](auto f) {
        std::vector<t_atom> s = {O(a), O(b), O(c)};
        long n = 3;
        EXPECT_EQ(f(&n, s.data()), 0);
        return objs(n, s.data());
    };
    using V = std::vector<t_object *>;
    // r spans 60..110 on both axes. a (0..20) misses. b (50..70) overlaps 60..70. c (100..120)
    // overlaps 100..110.
    t_rect r{60, 60, 50, 50};
    EXPECT_EQ(run([&](long *n, t_atom *s) { return jpatcher_rectintersectsboxrect(p_, &r, gensym("patching_rect"), n, s); }),
              (V{b, c}));
    // Top above 50, bottom at or below 70.
    EXPECT_EQ(run([&](long *n, t_atom *s) { return jpatcher_boxverticalposition(p_, 1, 1, n, s, 50); }), (V{a}));
    EXPECT_EQ(run([&](long *n, t_atom *s) { return jpatcher_boxverticalposition(p_, 0, 0, n, s, 70); }), (V{b, c}));
    // Removes every box found in the exclusion list, whatever order that list is in.
    auto ex = set({b, a});
    EXPECT_EQ(run([&](long *n, t_atom *s) { return jpatcher_excludeboxes(p_, 2, ex.data(), n, s); }), (V{c}));
    EXPECT_EQ(run([&](long *n, t_atom *s) { return jpatcher_understands(p_, gensym("bang"), n, s); }), (V{a, b, c}));
    EXPECT_EQ(run([&](long *n, t_atom *s) { return jpatcher_understands(p_, gensym("nosuchmessage"), n, s); }), V{});
    // c is the source of the connection, so it is dropped from its own candidates and a and b
    // remain. For inlets, a is dropped in the same way.
    EXPECT_EQ(run([&](long *n, t_atom *s) { return jpatcher_outletcanconnect(p_, c, 0, n, s); }), (V{a, b}));
    EXPECT_EQ(run([&](long *n, t_atom *s) { return jpatcher_inletcanconnect(p_, a, 0, n, s); }), (V{b, c}));
    // The generic filter hands its test a word that carries over.
    auto every_other = [](t_object *, void *, void **carry) -> long {
        long k = reinterpret_cast<long>(*carry);
        *carry = reinterpret_cast<void *>(k + 1);
        return k % 2 == 0;
    };
    // The generic filter runs with a null patcher; only the test function and the carry drive it.
    EXPECT_EQ(run([&](long *n, t_atom *s) { return jpatcher_apply_selector(nullptr, every_other, nullptr, n, s); }),
              (V{a, c}));
    EXPECT_EQ(P()->tempmark, 0);
    // An empty set stays empty; a missing count is an error.
    long zero = 0;
    // An empty set with a zero count succeeds.
    EXPECT_EQ(jpatcher_excludeboxes(p_, 0, nullptr, &zero, nullptr), 0);
    EXPECT_EQ(jpatcher_rectintersectsboxrect(p_, &r, gensym("patching_rect"), nullptr, ex.data()), -1);
}

TEST_F(Geometry, SortsByPositionZOrderAndText) {
    // Tops-left at x 30, 10, 20 and y 10, 30, 20. By x ascending the order is b, c, a; by y
    // ascending it is a, c, b.
    t_object *a = box({30, 10, 20, 20}), *b = box({10, 30, 20, 20}), *c = box({20, 20, 20, 20});
    using V = std::vector<t_object *>;
    struct Case {
        bool x, ascending;
        V want;
    } cases[] = {
        {true, true, {b, c, a}}, {true, false, {a, c, b}}, {false, true, {a, c, b}}, {false, false, {b, c, a}}};
    for (const Case &k : cases) {
        auto s = set({a, b, c});
        if (k.x) jpatcher_sortboxes_byxpos_sym(p_, gensym("patching_rect"), k.ascending, 3, s.data());
        else jpatcher_sortboxes_byypos_sym(p_, gensym("patching_rect"), k.ascending, 3, s.data());
        EXPECT_EQ(objs(3, s.data()), k.want) << k.x << k.ascending;
    }
    auto s = set({b, a, c});
    // With flag 1 the boxes come back in the order they were made, whatever the input order. With
    // flag 0 the order is reversed.
    jpatcher_sortboxes_byzorder(p_, 1, 3, s.data());
    EXPECT_EQ(objs(3, s.data()), (V{a, b, c}));
    jpatcher_sortboxes_byzorder(p_, 0, 3, s.data());
    EXPECT_EQ(objs(3, s.data()), (V{c, b, a}));

    struct Text {
        const char *a, *b;
        long before;
    } texts[] = {{"abc", "abd", 1}, {"abd", "abc", 0}, {"ab", "abc", 1}, {"abc", "ab", 0},
                 {"abc", "abc", 1}, {"", "a", 1},      {"\xC3", "a", 1}}; // signed: high bytes come first
    // The comparer returns 1 when a sorts before b or equals it, and 0 otherwise. A prefix sorts
    // before the longer string.
    for (const Text &t : texts)
        EXPECT_EQ(jpatcher_string_cmpfn(const_cast<char *>(t.a), const_cast<char *>(t.b)), t.before)
            << t.a << " / " << t.b;
}

TEST_F(Geometry, SortlinesOrdersCordsByTheirLeftmostEnd) {
    // a lies at x 300, b at 0 and c at 150.
    t_object *a = box({300, 0, 20, 20}), *b = box({0, 100, 20, 20}), *c = box({150, 100, 20, 20});
    t_object *ab = cord(a, 0, b, 0), *ac = cord(a, 0, c, 0), *cb = cord(c, 0, b, 0);
    std::vector<t_atom> s = {O(ac), O(ab), O(cb)};
    // Sorted in place by each cord's leftmost end. ab and cb both end at b near x 0, while ac's
    // ends lie near 300 and 150, so ac sorts last.
    ASSERT_EQ(jpatcher_sortlines(p_, 3, s.data()), 0);
    double prev = -1e9;
    for (t_object *cord : objs(3, s.data())) {
        double sx = 0, sy = 0, ex = 0, ey = 0;
        jpatchline_get_startpoint(cord, &sx, &sy);
        jpatchline_get_endpoint(cord, &ex, &ey);
        // Checks that each cord's leftmost x is no smaller than the one before it.
        EXPECT_LE(prev, std::min(sx, ex));
        prev = std::min(sx, ex);
    }
    EXPECT_EQ(objs(3, s.data()).back(), ac);
}

// ---- snapping to boxes and cords

TEST_F(Geometry, SnapsAPointToTheEdgeOrCentreOfANearbyBox) {
    // a's edges: left 100, right 140, top 100, bottom 120. Its centres are x 120 and y 110.
    t_object *a = box({100, 100, 40, 20});
    struct Case {
        long kind;
        double x, y, tolerance;
        bool snapped;
        double wantx, wanty;
    } cases[] = {
        {JPATCHER_SNAP_LEFT, 103, 50, 3, true, 100, 50}, // tolerance is inclusive
        {JPATCHER_SNAP_LEFT, 104, 50, 3, false, 104, 50},
        {JPATCHER_SNAP_TOP, 10, 98, 5, true, 10, 100},
        {JPATCHER_SNAP_RIGHT, 137, 300, 5, true, 140, 300},
        {JPATCHER_SNAP_BOTTOM, 0, 123, 5, true, 0, 120},
        {JPATCHER_SNAP_VCENTER, 0, 112, 5, true, 0, 110},
        {JPATCHER_SNAP_HCENTER, 118, 0, 5, true, 120, 0},
        {9, 100, 100, 50, false, 100, 100},
    };
    for (const Case &c : cases) {
        double x = c.x, y = c.y;
        // The return value is the box snapped to, or null when nothing was within tolerance.
        t_object *got = jpatcher_snappointtoobject(p_, nullptr, &x, &y, 0, nullptr, c.tolerance, 0, nullptr, c.kind);
        EXPECT_EQ(got, c.snapped ? a : nullptr) << "kind " << c.kind;
        EXPECT_DOUBLE_EQ(x, c.wantx) << "kind " << c.kind;
        EXPECT_DOUBLE_EQ(y, c.wanty) << "kind " << c.kind;
    }
    // An excluded box, or one outside the view's visible canvas, is not a target.
    double x = 101, y = 0;
    auto ex = set({a});
    EXPECT_EQ(jpatcher_snappointtoobject(p_, nullptr, &x, &y, 0, nullptr, 5, 1, ex.data(), JPATCHER_SNAP_LEFT), nullptr);
    TView *v = view();
    // A visible canvas 50 wide and 50 high leaves a at x 100 outside it, so x stays 101.
    v->visiblecanvasrect[2] = v->visiblecanvasrect[3] = 50;
    EXPECT_EQ(jpatcher_snappointtoobject(p_, &v->ob, &x, &y, 0, nullptr, 5, 0, nullptr, JPATCHER_SNAP_LEFT), nullptr);
    EXPECT_DOUBLE_EQ(x, 101);
}

TEST_F(Geometry, SnapsABoxOntoAStraightDownwardCord) {
    // top has two outlets and moving has two inlets. top's outlet 1 feeds moving's inlet 1, and
    // moving is offset only 3 to the right, so that cord runs almost straight down.
    t_object *top = box({100, 0, 40, 20}, 1, 2), *moving = box({103, 100, 40, 20}, 2, 1);
    t_object *bent_src = box({300, 0, 40, 20});
    t_object *straight = cord(top, 1, moving, 1);
    t_object *bent = cord(bent_src, 0, moving, 0);
    // The bend disqualifies this cord, leaving the straight one as the only match.
    jpatchline_insertsegment(jpatchline_cast(bent), -1, 320, 50);
    (void)straight;
    long index = 0, isinlet = -1;
    double bx = 0, by = 0, ox = 0, oy = 0;
    auto s = set({moving});
    // The match reports the inlet index and isinlet 1. bx, by receive the cord's end at moving's
    // inlet, and ox, oy its start at top's outlet.
    ASSERT_EQ(jpatcher_snapobjecttoconnection(p_, moving, 1, s.data(), 0, &index, 10, &bx, &by, &isinlet, &ox, &oy), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(isinlet, 1);
    double sx = 0, sy = 0, ex = 0, ey = 0;
    jpatchline_get_startpoint(straight, &sx, &sy);
    jpatchline_get_endpoint(straight, &ex, &ey);
    EXPECT_DOUBLE_EQ(bx, ex);
    EXPECT_DOUBLE_EQ(by, ey);
    EXPECT_DOUBLE_EQ(ox, sx);
    EXPECT_DOUBLE_EQ(oy, sy);
    // Too slanted for the tolerance, or the other end moves too: nothing.
    EXPECT_EQ(jpatcher_snapobjecttoconnection(p_, moving, 1, s.data(), 0, &index, std::fabs(sx - ex) - 0.5, &bx, &by,
                                              &isinlet, &ox, &oy),
              0);
    EXPECT_EQ(index, -1);
    auto together = set({moving, top});
    // With top in the moving set as well, both ends of the cord move together, so there is nothing
    // to snap to.
    jpatcher_snapobjecttoconnection(p_, moving, 2, together.data(), 0, &index, 10, &bx, &by, &isinlet, &ox, &oy);
    EXPECT_EQ(index, -1);
}

TEST_F(Geometry, NearestInletAndOutletAndConnectableIo) {
    // Both boxes are 60 wide with two inlets and two outlets. b's top is at y 100 and a's bottom
    // at y 20.
    t_object *a = box({0, 0, 60, 20}, 2, 2), *b = box({0, 100, 60, 20}, 2, 2);
    t_object *found = nullptr;
    long index = -2, isinlet = -1;
    // Near b's top right: its right inlet.
    ASSERT_EQ(jpatcher_nearestinlet(p_, nullptr, 0, nullptr, &found, &index, 58, 99), 0);
    EXPECT_EQ(found, b);
    EXPECT_EQ(index, 1);
    // 2,21 lies just below a's bottom-left corner, next to its outlet 0.
    ASSERT_EQ(jpatcher_nearestoutlet(p_, nullptr, 0, nullptr, &found, &index, 2, 21), 0);
    EXPECT_EQ(found, a);
    EXPECT_EQ(index, 0);
    // From a's outlet 0, the nearest inlet that can take it; a itself is skipped.
    ASSERT_EQ(jpatcher_nearestconnectableio(p_, nullptr, a, 0, 0, 1, 2, 21, 0, nullptr, &found, &index, &isinlet), 0);
    EXPECT_EQ(found, b);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(isinlet, 1);
    auto none = set({a});
    // With these arguments and a in the exclusion set, nothing qualifies: found is null and index
    // -1.
    ASSERT_EQ(jpatcher_nearestconnectableio(p_, nullptr, a, 0, 1, 1, 2, 21, 1, none.data(), &found, &index, &isinlet), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(index, -1);
}

// ---- the patcher's rectangles, zoom, offset, containment

TEST_F(Geometry, PatcherRectanglesZoomAndPlacementOffset) {
    // With no view linked, setrect stores the rectangle in the patcher itself, which getrect_imp
    // then returns.
    ASSERT_EQ(jpatcher_setrect(p_, 1, 2, 300, 200), 0);
    t_rect r{};
    ASSERT_EQ(jpatcher_getrect_imp(p_, &r, 0), 0);
    EXPECT_RECT(r, 1, 2, 300, 200);

    // A zero device size stays zero; a set one follows the open rectangle.
    P()->devicewidth = 0;
    P()->deviceheight = 480;
    TView *v = view();
    notes().clear();
    // Changing the open rectangle sends the view one "redraw".
    ASSERT_EQ(jpatcher_setopenrect(p_, 0, 0, 640, 400), 0);
    EXPECT_DOUBLE_EQ(P()->openrect[2], 640);
    EXPECT_DOUBLE_EQ(P()->devicewidth, 0);
    EXPECT_DOUBLE_EQ(P()->deviceheight, 400);
    EXPECT_EQ(notes(), std::vector<std::string>{"redraw"});

    // With a view the zoom is the view's; without one, the patcher's own.
    ASSERT_EQ(jpatcher_setzoomfactor(p_, 2), 0);
    EXPECT_DOUBLE_EQ(v->zoomfactor, 2);
    EXPECT_DOUBLE_EQ(jpatcher_getzoomfactor(p_), 2);
    EXPECT_DOUBLE_EQ(P()->zoomfactor, 1);
    // The view's rect takes the new values, and the patcher's defrect keeps 300 from the first
    // setrect.
    ASSERT_EQ(jpatcher_setrect(p_, 5, 6, 7, 8), 0);
    EXPECT_DOUBLE_EQ(v->rect[2], 7);
    EXPECT_DOUBLE_EQ(P()->defrect[2], 300);
    // Only a view with a holder (a window) gives the patcher's rectangle.
    ASSERT_EQ(jpatcher_getrect_imp(p_, &r, 0), 0);
    EXPECT_RECT(r, 1, 2, 300, 200);
    // Any non-null holder counts, so the view's own object is enough here.
    v->holder = &v->ob;
    ASSERT_EQ(jpatcher_getrect_imp(p_, &r, 1), 0);
    EXPECT_RECT(r, 5, 6, 7, 8);
    // A zoom of 0 is refused with -1.
    EXPECT_EQ(jpatcher_setzoomfactor(p_, 0), -1);

    t_object *a = box({10, 10, 20, 20});
    // An offset of 15,-5 moves a from 10,10 to 25,5, keeping its size.
    P()->offset[0] = 15;
    P()->offset[1] = -5;
    ASSERT_EQ(jpatcher_offsetobject(p_, a), 0);
    EXPECT_RECT(rect_of(a), 25, 5, 20, 20);
    EXPECT_RECT(rect_of(a, "presentation_rect"), 0, 0, 0, 0); // empty: not moved

    // This patcher sits inside no box, so no class contains it.
    EXPECT_EQ(jpatcher_containedwithin(p_, gensym("newobj"), 0), 0); // no box holds it
    cord(a, 0, box({10, 100, 20, 20}), 0);
    notes().clear();
    // Refreshing the lines sends the view one "linechanged" through linenotify, once for the
    // single cord.
    ASSERT_EQ(jpatcher_updatelines(p_), 0);
    EXPECT_EQ(notes(), std::vector<std::string>{"line linechanged"});
}

// ---- accessors

TEST_F(Geometry, ColourAndPaletteConversions) {
    struct Pal {
        long index;
        int r, g, b;
    } pals[] = {{0, 255, 255, 255}, {17, 255, 255, 255}, {1, 255, 255, 255}, {6, 255, 227, 23}, {16, 255, 138, 215}};
    // Each palette colour is given in 0..255 channels and compared after dividing by 255. Alpha is
    // always 1.
    for (const Pal &k : pals) {
        t_jrgba c{};
        set_jrgba_from_boxcolor_index(k.index, &c);
        EXPECT_DOUBLE_EQ(c.red, k.r / 255.0) << k.index;
        EXPECT_DOUBLE_EQ(c.green, k.g / 255.0) << k.index;
        EXPECT_DOUBLE_EQ(c.blue, k.b / 255.0) << k.index;
        EXPECT_DOUBLE_EQ(c.alpha, 1.0) << k.index;
    }
    // Missing values default to 0 for red, green and blue and to 1 for alpha. Long atoms are
    // accepted like floats, and the 9s show every channel is overwritten.
    struct Atoms {
        std::vector<t_atom> in;
        t_jrgba want;
    } atoms[] = {{{}, {0, 0, 0, 1}}, {{F(0.5), F(0.25)}, {0.5, 0.25, 0, 1}}, {{F(1), L(0), F(0.5), F(0.5)}, {1, 0, 0.5, 0.5}}};
    for (const Atoms &k : atoms) {
        t_jrgba c{9, 9, 9, 9};
        ASSERT_EQ(atomstojrgba(static_cast<long>(k.in.size()), const_cast<t_atom *>(k.in.data()), &c), 0);
        EXPECT_DOUBLE_EQ(c.red, k.want.red);
        EXPECT_DOUBLE_EQ(c.green, k.want.green);
        EXPECT_DOUBLE_EQ(c.blue, k.want.blue);
        EXPECT_DOUBLE_EQ(c.alpha, k.want.alpha);
    }
    t_atom three[3] = {F(1), F(1), F(1)};
    t_jrgba c{};
    // Three atoms are not enough for this setter, which refuses them with -1.
    EXPECT_EQ(jrgba_attr_set(&c, 3, three), -1);
    EXPECT_EQ(jpatcher_get_currentfileversion(), 1);
}

TEST_F(Geometry, AttributeColoursAndRectanglesPassThroughSinglePrecision) {
    t_object *a = box({0, 0, 20, 20}, 1, 1, JBOX_FLAG_COLOR);
    t_jrgba c{0.1, 0.2, 0.3, 1};
    ASSERT_EQ(object_attr_setcolor(a, gensym("color"), &c), 0);
    t_jrgba back{};
    ASSERT_EQ(object_attr_getcolor(a, gensym("color"), &back), 0);
    // Colour attributes pass through single precision: 0.1 reads back as the float nearest 0.1,
    // not the double 0.1.
    EXPECT_EQ(back.red, static_cast<double>(0.1f));
    EXPECT_NE(back.red, 0.1);
    // patching_rect is not a colour, so reading it as one returns -1.
    EXPECT_EQ(object_attr_getcolor(a, gensym("patching_rect"), nullptr), -1);
    t_jrgba untouched{7, 7, 7, 7};
    // A one-value attribute is not read as a four-value colour, and the output is left untouched.
    EXPECT_EQ(object_attr_getcolor(a, gensym("hidden"), &untouched), -1); // one value, not four
    EXPECT_EQ(untouched.red, 7);
    EXPECT_EQ(object_attr_setcolor(nullptr, gensym("color"), &c), -1);

    t_pt pt{};
    EXPECT_EQ(object_attr_getpt(a, gensym("patching_position"), &pt), 0);
    t_size size{33, 44};
    // Setting the size changes only width and height: the rectangle becomes 0,0,33,44.
    EXPECT_EQ(object_attr_setsize(a, gensym("patching_size"), &size), 0);
    EXPECT_RECT(rect_of(a), 0, 0, 33, 44);
    // A four-value rectangle is not read as a two-value size.
    EXPECT_EQ(object_attr_getsize(a, gensym("patching_rect"), &size), -1); // four values, not two
    EXPECT_EQ(object_attr_set_xywh(a, gensym("patching_rect"), 1, 2, 30, 40), 0);
    EXPECT_RECT(rect_of(a), 1, 2, 30, 40);
    EXPECT_EQ(object_attr_setpt(nullptr, gensym("patching_position"), &pt), -1);

    // The rectangle a view shows.
    TView *pv = view(1);
    t_rect pr{5, 6, 70, 80};
    // For a presentation view the rectangle read and written is the presentation rectangle.
    EXPECT_EQ(jbox_set_rect_for_view(a, &pv->ob, &pr), 0);
    t_rect r{};
    EXPECT_EQ(jbox_get_rect_for_view(a, &pv->ob, &r), 0);
    EXPECT_RECT(r, 5, 6, 70, 80);
    // A null view falls back to the patching rectangle set just above, 1,2,30,40.
    EXPECT_EQ(jbox_get_rect_for_view(a, nullptr, &r), 0);
    EXPECT_RECT(r, 1, 2, 30, 40);
    // Writing with a null view is refused with -1.
    EXPECT_EQ(jbox_set_rect_for_view(a, nullptr, &pr), -1);
    EXPECT_EQ(patcherview_get_presentation(&pv->ob), 1);
    EXPECT_EQ(patcherview_set_zoomfactor(&pv->ob, 1.5), 0);
    EXPECT_DOUBLE_EQ(patcherview_get_zoomfactor(&pv->ob), 1.5);
    // A null view reads as unlocked.
    EXPECT_EQ(patcherview_get_locked(nullptr), 0);
    EXPECT_EQ(jbox_get_understanding(a, gensym("bang")), 1);
    EXPECT_EQ(jbox_get_understanding(a, gensym("nosuchmessage")), 0);
    EXPECT_EQ(jbox_get_autocompletion(a), nullptr);
}

// An object with a patching rectangle but no presentation one.
struct Flat {
    t_object ob;
    double rect[4];
};

TEST_F(Geometry, SettingBothRectanglesStopsAtTheFirstFailure) {
    // The class is built once for the whole run. It has a patching_rect attribute and no
    // presentation_rect.
    static t_class *k = [] {
        t_class *c = class_new("kvt_flatrect", nullptr, nullptr, sizeof(Flat), nullptr, 0);
        class_addattr(c, attr_offset_array_new("patching_rect", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(Flat, rect)));
        class_register(gensym("nobox"), c);
        return c;
    }();
    auto *x = static_cast<Flat *>(object_alloc(k));
    // A marker width of 9, checked below to see whether any of r was stored.
    x->rect[2] = 9;
    t_rect r{1, 2, 3, 4};
    // jbox_set_rect fails, and the width is still 9 afterwards, so none of r was written.
    EXPECT_NE(jbox_set_rect(&x->ob, &r), 0);
    EXPECT_EQ(x->rect[2], 9);
    object_free(&x->ob);
}

TEST_F(Geometry, CordAccessors) {
    // a sits above b, so the cord runs downward and its start y is less than its end y.
    t_object *a = box({0, 0, 20, 20}), *b = box({0, 100, 20, 20});
    t_object *c = cord(a, 0, b, 0);
    EXPECT_EQ(jpatchline_get_box1(c), a);
    EXPECT_EQ(jpatchline_get_box2(c), b);
    EXPECT_EQ(jpatchline_get_outletnum(c), 0);
    EXPECT_EQ(jpatchline_get_pending(c), 0);
    // No bends were added, so there are no midpoints.
    EXPECT_EQ(jpatchline_get_nummidpoints(c), 0);
    double sx = -1, sy = -1, ex = -1, ey = -1;
    EXPECT_EQ(jpatchline_get_startpoint(c, &sx, &sy), 0);
    EXPECT_EQ(jpatchline_get_endpoint(c, &ex, &ey), 0);
    EXPECT_LT(sy, ey);
    t_jrgba red{1, 0, 0, 1}, back{};
    EXPECT_EQ(jpatchline_set_color(c, &red), 0);
    EXPECT_EQ(jpatchline_get_color(c, &back), 0);
    EXPECT_EQ(back.red, 1);
    EXPECT_EQ(back.green, 0);
    EXPECT_EQ(jpatchline_set_hidden(c, 1), 0);
    EXPECT_EQ(jpatchline_get_hidden(c), 1);
    EXPECT_EQ(jpatchline_set_straightthresh(c, 3), 0);
    EXPECT_DOUBLE_EQ(jpatchline_get_straightthresh(c), 3);
    // This is the patcher's only cord, so it has no next one.
    EXPECT_EQ(jpatchline_get_nextline(c), nullptr);
    // Null cords: the failure values, outputs untouched.
    EXPECT_EQ(jpatchline_get_startpoint(nullptr, &sx, &sy), -1);
    EXPECT_EQ(jpatchline_get_box1(nullptr), nullptr);
    EXPECT_EQ(jpatchline_set_color(nullptr, &red), -1);
    EXPECT_EQ(wiretap_get_id(nullptr), 0);
}

TEST_F(Geometry, DictionaryRectanglesPointsAndColours) {
    t_dictionary *d = dictionary_new();
    t_rect r{1.5, 2, 3, 4};
    t_pt pt{7, 8};
    t_jrgba c{0.1, 0.5, 1, 0.25};
    // Rectangles, points and colours are stored as lists of four, two and four values under their
    // keys.
    ASSERT_EQ(dictionary_appendtrect(d, gensym("r"), &r), 0);
    ASSERT_EQ(dictionary_appendtpt(d, gensym("p"), &pt), 0);
    ASSERT_EQ(dictionary_appendjrgba(d, gensym("c"), &c), 0);
    t_atom three[3] = {F(1), F(2), F(3)};
    // "short" holds three values and "one" a single long; they check how reads of the wrong length
    // behave.
    dictionary_appendatoms(d, gensym("short"), 3, three);
    dictionary_appendlong(d, gensym("one"), 1);

    t_rect rr{};
    EXPECT_EQ(dictionary_gettrect(d, gensym("r"), &rr), 0);
    EXPECT_RECT(rr, 1.5, 2, 3, 4);
    t_rect untouched{9, 9, 9, 9};
    // A three-value entry is not a rectangle, so the read returns -1 and leaves the output alone.
    EXPECT_EQ(dictionary_gettrect(d, gensym("short"), &untouched), -1);
    EXPECT_EQ(untouched.x, 9);
    // A missing key also fails, though the test checks only for a nonzero result.
    EXPECT_NE(dictionary_gettrect(d, gensym("missing"), &untouched), 0);
    t_pt pp{};
    EXPECT_EQ(dictionary_gettpt(d, gensym("p"), &pp), 0);
    EXPECT_EQ(pp.y, 8);
    EXPECT_EQ(dictionary_gettpt(d, gensym("one"), &pp), -1);
    t_jrgba cc{}, def{0.5, 0.5, 0.5, 1};
    // The colour comes back at single precision, like attribute colours.
    EXPECT_EQ(dictionary_getdefjrgba(d, gensym("c"), &cc, &def), 0);
    EXPECT_EQ(cc.red, static_cast<double>(0.1f));
    EXPECT_EQ(cc.alpha, 0.25);
    // A missing key succeeds and copies the default instead.
    EXPECT_EQ(dictionary_getdefjrgba(d, gensym("missing"), &cc, &def), 0);
    EXPECT_EQ(cc.red, 0.5);
    // Three values are read as red, green and blue, with alpha set to 1.
    EXPECT_EQ(dictionary_getdefjrgba(d, gensym("short"), &cc, &def), 0);
    EXPECT_EQ(cc.blue, 3);
    EXPECT_EQ(cc.alpha, 1);
    object_free(d);
}

} // namespace

namespace {

TEST_F(Geometry, TextFieldAccessorsReachTheFieldsAttributes) {
    // JBOX_FLAG_TEXTFIELD gives the box a text field whose owner is the box.
    t_object *a = box({0, 0, 80, 20}, 1, 1, JBOX_FLAG_TEXTFIELD);
    t_object *tf = jbox_get_textfield(a);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(textfield_get_owner(tf), a);
    using Get = char (*)(t_object *);
    using Set = t_kivo_err (*)(t_object *, char);
    // Each flag has its own getter, setter and starting value.
    struct Flag {
        const char *name;
        Get get;
        Set set;
        char initial;
    } flags[] = {
        {"editonclick", textfield_get_editonclick, textfield_set_editonclick, 1},
        {"selectallonedit", textfield_get_selectallonedit, textfield_set_selectallonedit, 1},
        {"noactivate", textfield_get_noactivate, textfield_set_noactivate, 0},
        {"readonly", textfield_get_readonly, textfield_set_readonly, 0},
        {"wordwrap", textfield_get_wordwrap, textfield_set_wordwrap, 1},
        {"useellipsis", textfield_get_useellipsis, textfield_set_useellipsis, 0},
        {"autoscroll", textfield_get_autoscroll, textfield_set_autoscroll, 0},
        {"wantsreturn", textfield_get_wantsreturn, textfield_set_wantsreturn, 1},
        {"wantstab", textfield_get_wantstab, textfield_set_wantstab, 0},
        {"underline", textfield_get_underline, textfield_set_underline, 0},
        {"autofixwidth", textfield_get_autofixwidth, textfield_set_autofixwidth, 0},
    };
    // Each flag is checked for its starting value, then flipped and read back. A null field reads
    // 0 and a null write is refused with -1.
    for (const Flag &f : flags) {
        EXPECT_EQ(f.get(tf), f.initial) << f.name;
        EXPECT_EQ(f.set(tf, !f.initial), 0) << f.name;
        EXPECT_EQ(f.get(tf), !f.initial) << f.name;
        EXPECT_EQ(f.get(nullptr), 0) << f.name;
        EXPECT_EQ(f.set(nullptr, 1), -1) << f.name;
    }
    EXPECT_EQ(textfield_set_justification(tf, 2), 0);
    EXPECT_EQ(textfield_get_justification(tf), 2);

    double l = 0, t = 0, r = 0, b = 0;
    ASSERT_EQ(textfield_set_textmargins(tf, 1, 2, 3, 4), 0);
    // The null top pointer is skipped, and the other three margins are still written.
    ASSERT_EQ(textfield_get_textmargins(tf, &l, nullptr, &r, &b), 0);
    EXPECT_EQ(l, 1);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(textfield_get_textmargins(nullptr, &l, &t, &r, &b), -1);
    EXPECT_EQ(textfield_set_textmargins(nullptr, 1, 2, 3, 4), -1);

    // A text field has no background colour: its accessors fail cleanly.
    t_jrgba bg{0.5, 0.25, 0, 1}, back{};
    // Both colour calls fail. back.green stays 0, showing the getter wrote nothing.
    EXPECT_NE(textfield_set_bgcolor(tf, &bg), 0);
    EXPECT_NE(textfield_get_bgcolor(tf, &back), 0);
    EXPECT_EQ(back.green, 0);
    EXPECT_EQ(textfield_get_emptytext(tf), gensym(""));
    EXPECT_EQ(textfield_set_emptytext(tf, gensym("type here")), 0);
    EXPECT_EQ(textfield_get_emptytext(tf), gensym("type here"));
    // A box without a text field has none to reach.
    EXPECT_EQ(jbox_get_textfield(box({0, 50, 20, 20})), nullptr);
}

} // namespace

namespace {

TEST_F(Geometry, BoxesMadeFromDictionariesArePlacedByTheOffset) {
    // Registers the kvt_uibox class that the dictionaries below name.
    kivo::test::boxes::uibox_class();
    auto make = [&](const char *text) {
        // json builds a dictionary from the text. newobject makes a box from it, and the
        // dictionary is freed right after the call.
        t_dictionary *d = kivo::test::boxes::json(text);
        t_atom a = O(d), rv;
        jpatcher_newobject(p_, 1, &a, &rv);
        object_free(d);
        auto *b = static_cast<t_object *>(atom_getobj(&rv));
        // A created box joins boxes_ so TearDown frees it.
        if (b) boxes_.push_back(b);
        return b;
    };
    const char *plain = R"({"box":{"kivoclass":"kvt_uibox","patching_rect":[10,10,40,20]}})";
    // With the offset still at 0, the box lands exactly where the dictionary says.
    t_object *before = make(plain);
    ASSERT_NE(before, nullptr);
    EXPECT_RECT(rect_of(before), 10, 10, 40, 20);
    // The patcher's offset of 20,5 applies to boxes made after this point.
    P()->offset[0] = 20;
    P()->offset[1] = 5;
    t_object *after = make(R"({"box":{"kivoclass":"kvt_uibox","patching_rect":[10,10,40,20],)"
                           R"("presentation":1,"presentation_rect":[1,2,30,40]}})");
    ASSERT_NE(after, nullptr);
    // The patching rectangle 10,10 shifts by 20,5 to 30,15.
    EXPECT_RECT(rect_of(after), 30, 15, 40, 20);
    // The presentation rectangle 1,2 shifts by the same offset, to 21,7.
    EXPECT_RECT(rect_of(after, "presentation_rect"), 21, 7, 30, 40);
}

} // namespace

namespace {

TEST_F(Geometry, ContainmentWalksUpThroughTheHoldingBoxes) {
    t_object *holder = box({0, 0, 40, 20});
    auto *inner = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    auto *innermost = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    // The NOGROW flag gives mid a different class from holder, which the assertion below relies
    // on.
    GBox *mid = make_box(inner, gbox_class(JBOX_FLAG_NOGROW), JBOX_FLAG_NOGROW, {0, 0, 20, 20}, 1, 1);
    // The chain of boxes runs innermost, then mid (a box in inner), then inner, then holder (a box
    // in this test's patcher).
    jpatcher_cast(inner)->box = holder;
    jpatcher_cast(innermost)->box = &mid->b.b_ob;
    t_symbol *outer_class = object_classname(holder), *mid_class = object_classname(&mid->b.b_ob);
    ASSERT_NE(outer_class, mid_class);
    // With the last argument 1, only the box directly holding innermost is checked: mid's class
    // matches, holder's does not.
    EXPECT_EQ(jpatcher_containedwithin(innermost, mid_class, 1), 1);
    EXPECT_EQ(jpatcher_containedwithin(innermost, outer_class, 1), 0);
    // With 0 the check walks up the whole chain, so holder's class is found two levels up.
    EXPECT_EQ(jpatcher_containedwithin(innermost, outer_class, 0), 1);
    EXPECT_EQ(jpatcher_containedwithin(innermost, gensym("nosuchclass"), 0), 0);
    // The box links are cleared before freeing, so no patcher points at a freed box. mid is freed
    // before inner, the patcher it was made in.
    jpatcher_cast(innermost)->box = nullptr;
    jpatcher_cast(inner)->box = nullptr;
    object_free(&mid->b.b_ob);
    object_free(innermost);
    object_free(inner);
}

TEST_F(Geometry, WedgeFilterKeepsBoxesWithAJoinableIoBetweenTheLines) {
    // A source above; candidates below it, left and right.
    t_object *src = box({100, 0, 40, 20});
    // below sits inside the downward wedge. left at x -200 and right at x 400 fall outside the
    // lines.
    t_object *below = box({100, 100, 40, 20}), *left = box({-200, 100, 40, 20}), *right = box({400, 100, 40, 20});
    t_object *noinlet = box({100, 150, 40, 20});
    // With its first inlet turned off, this box has no inlet to join, so it is dropped even though
    // it lies inside the wedge.
    jbox_cast(noinlet)->b_drawfirstin = 0;
    // Two lines from the source's outlet fanning downward; the point between them.
    t_pt origin{105, 20};
    t_pt la{50, 300}, lb{250, 300}, pt{120, 200};
    // src is the source itself and is dropped; only below survives the filter.
    std::vector<t_atom> s = {O(below), O(left), O(right), O(noinlet), O(src)};
    long n = static_cast<long>(s.size());
    ASSERT_EQ(jpatcher_hasconnectableinletbetweenlines(p_, nullptr, src, 0, &n, s.data(), pt, origin, la, origin, lb), 0);
    EXPECT_EQ(objs(n, s.data()), (std::vector<t_object *>{below}));
    // Outlets, fanning upward from the lower box's inlet: the source's
    // outlet lies between the lines, the left box's does not.
    std::vector<t_atom> up = {O(left), O(src)};
    n = 2;
    t_pt ua{50, -300}, ub{250, -300}, upt{120, -100};
    // This time both lines start at 105,100, at below's inlet, and fan upward. src's outlet near y
    // 20 lies between them; left's at x -200 does not.
    t_pt from{105, 100};
    ASSERT_EQ(jpatcher_hasconnectableoutletbetweenlines(p_, nullptr, below, 0, &n, up.data(), upt, from, ua, from, ub), 0);
    EXPECT_EQ(objs(n, up.data()), (std::vector<t_object *>{src}));
}

TEST_F(Geometry, ScalefontsAndGridNotificationMessages) {
    t_object *a = box({0, 0, 40, 20}, 1, 1, JBOX_FLAG_FONTATTR);
    jbox_set_fontsize(a, 12);
    t_atom two = F(2);
    // Font scaling follows the same clamp and ratio rule as box scaling: 2 doubles 12 to 24.
    object_method_typed(p_, gensym("scalefonts"), 1, &two, nullptr);
    EXPECT_DOUBLE_EQ(jbox_get_fontsize(a), 24);
    // The same factor again gives a ratio of 1, so 24 stays.
    object_method_typed(p_, gensym("scalefonts"), 1, &two, nullptr); // the same factor again
    EXPECT_DOUBLE_EQ(jbox_get_fontsize(a), 24);
    t_atom half = F(0.5);
    // 0.5 clamps to 1, giving a ratio of 1/2, so the size returns from 24 to 12.
    object_method_typed(p_, gensym("scalefonts"), 1, &half, nullptr); // as 1.0
    EXPECT_DOUBLE_EQ(jbox_get_fontsize(a), 12);
    view();
    notes().clear();
    // This message passes on to each linked view as a single "snaptogrid" note.
    object_method(p_, gensym("snaptogrid_notify"));
    EXPECT_EQ(notes(), std::vector<std::string>{"snaptogrid"});
}

} // namespace
