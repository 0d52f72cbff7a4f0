// Cord animations: the wiggle of a cord that was just connected, the loose
// end that travels back before a let-go cord is freed, cords and patchers
// freed in the middle of either, and the program-wide animation run when
// curved cords are switched on or off. Time is virtual and the animators'
// clocks are stepped by hand, as they would fire. No display is needed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "box_support.h"
#include "boxes/jpatchline.h"
#include "kivo/eventcontext.h"
#include "patcher/animator.h"
#include "prefs/preferences.h"
#include "virtual_time.h"

namespace {

using namespace kivo::test::boxes;
using kivo::test::as_method;
using kivo::test::S;

struct AnimBox {
    t_jbox b;
};

void abox_free(AnimBox *x) { jbox_free(&x->b); }
void *abox_new(t_symbol *, long argc, t_atom *argv);

t_class *abox_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_animbox", as_method(abox_new), as_method(abox_free), sizeof(AnimBox), nullptr,
                               AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, JBOX_FLAG_DRAWFIRSTIN);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *abox_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    auto *x = static_cast<AnimBox *>(object_alloc(abox_class()));
    if (!x) return nullptr;
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    inlet_append(x, x, nullptr, nullptr);
    outlet_append(x, nullptr, nullptr);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

std::vector<t_jgraphics_path_elem> elems(t_jpath *p) {
    t_jgraphics_path_elem *e = nullptr;
    long n = p ? jgraphics_path_getpathelems(p, &e) : 0;
    std::vector<t_jgraphics_path_elem> v(e, e + (n > 0 ? n : 0));
    if (e) sysmem_freeptr(e);
    return v;
}

long count_type(const std::vector<t_jgraphics_path_elem> &v, int type) {
    long n = 0;
    for (auto &e : v) n += e.type == type;
    return n;
}

// The last point the path reaches.
t_pt path_end(t_jpath *p) {
    auto v = elems(p);
    if (v.empty()) return t_pt{NAN, NAN};
    const auto &e = v.back();
    if (e.type == JGRAPHICS_PATH_CUBICTO) return t_pt{e.x3, e.y3};
    if (e.type == JGRAPHICS_PATH_QUADRATICTO) return t_pt{e.x2, e.y2};
    return t_pt{e.x1, e.y1};
}

t_pt path_start(t_jpath *p) {
    auto v = elems(p);
    return v.empty() ? t_pt{NAN, NAN} : t_pt{v[0].x1, v[0].y1};
}

// Where the path puts a point: truncated, then half a unit in.
double drawn(double v) { return std::trunc(v) + 0.5; }

// "jwind"'s class-level "iterate" walking these patchers as windows, so
// that walking every patcher reaches the test's.
std::vector<t_object *> g_windows;
long fake_iterate(long (*fn)(t_object *, void *, void *), void *arg) {
    for (t_object *w : g_windows)
        if (long r = fn(w, arg, nullptr)) return r;
    return 0;
}
void install_windows() {
    static bool done = [] {
        t_class *k = class_findbyname(S("nobox"), S("jwind"));
        if (!k) {
            k = class_new("jwind", nullptr, nullptr, sizeof(t_object), nullptr, 0);
            class_register(S("nobox"), k);
        }
        class_addmethod(k, as_method(fake_iterate), "iterate", AT_CANT, 0);
        return true;
    }();
    (void)done;
}

class CordAnimation : public BoxTest {
protected:
    void SetUp() override {
        BoxTest::SetUp();
        abox_class();
        jpatchline_setcurved(1);
        animator = jpatcheranimator_get(patcher_);
        ASSERT_NE(animator, nullptr);
    }
    void TearDown() override {
        jpatchline_setcurved(1);
        BoxTest::TearDown();
    }
    t_jbox *box(double x, double y) {
        std::string j = "{\"patching_rect\":[" + std::to_string(x) + "," + std::to_string(y) + ",60,22]}";
        return make(j.c_str(), nullptr, "kvt_animbox");
    }
    t_jpatchline *connect(t_jbox *a, t_jbox *b) {
        t_atom av[5];
        atom_setobj(av, patcher_);
        atom_setobj(av + 1, &a->b_ob);
        atom_setlong(av + 2, 0);
        int n = 3;
        if (b) {
            atom_setobj(av + 3, &b->b_ob);
            atom_setlong(av + 4, 0);
            n = 5;
        }
        return jpatchline_cast(static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatchline"), n, av)));
    }
    // A cord drawn from a's outlet whose loose end is at (x, y).
    t_jpatchline *pending(t_jbox *a, double x, double y) {
        t_jpatchline *c = connect(a, nullptr);
        if (c) jpatchline_insertsegment(c, -1, x, y);
        return c;
    }
    // Moves time on and runs the patcher animator's tick.
    void step(double ms) {
        vt.advance(ms);
        jpatcheranimator_tick(animator);
    }
    long queued() const { return static_cast<long>(linklist_getsize(animator->tasks)); }
    bool linked(t_jpatchline *c) const {
        return linklist_objptr2index(jpatcher_cast(patcher_)->lines, &c->ob) >= 0;
    }
    // Moves b so that the cord's end lies dx right of its start, level.
    static void level(t_jpatchline *c, t_jbox *b, double dx) {
        const t_pt s = start(c), e = end(c);
        t_atom r[4];
        atom_setfloat(r, b->b_patching_rect.x + (s.x + dx - e.x));
        atom_setfloat(r + 1, b->b_patching_rect.y + (s.y - e.y));
        atom_setfloat(r + 2, 60);
        atom_setfloat(r + 3, 22);
        object_attr_setvalueof(&b->b_ob, S("patching_rect"), 4, r);
    }
    static t_pt start(t_jpatchline *c) {
        t_pt p{};
        jpatchline_getstartpoint(c, &p);
        return p;
    }
    static t_pt end(t_jpatchline *c) {
        t_pt p{};
        jpatchline_getendpoint(c, &p);
        return p;
    }

    kivo::test::VirtualTime vt{1000.0};
    t_jpatcheranimator *animator = nullptr;
};

// A level cord 200 wide curves 15 below its start; the wiggle pushes the
// first control along the normal by 25 e^(-1.5 w) sin(4 pi w), forces a
// curve even with curved cords off, and leaves the cord straight again at
// the end.
TEST_F(CordAnimation, WiggleMovesTheCurveAndEndsAtRest) {
    jpatchline_setcurved(0);
    t_jbox *a = box(100, 100), *b = box(300, 100);
    t_jpatchline *c = connect(a, b);
    ASSERT_NE(c, nullptr);
    level(c, b, 200);
    const t_pt s = start(c);
    ASSERT_EQ(count_type(elems(jpatchline_getpath(c)), JGRAPHICS_PATH_CUBICTO), 0) << "straight at rest";

    t_jpatchline_animation *rec = jpatchline_wiggle(c, 1000);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(c->animation, rec);
    EXPECT_EQ(queued(), 1);

    const struct {
        double at; // ms since the start
        double amplitude;
    } cases[] = {
        {125, 25 * std::exp(-1.5 * 0.125)},  // sin = 1
        {375, -25 * std::exp(-1.5 * 0.375)}, // sin = -1
        {500, 0},                            // sin = 0
    };
    double now = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.at);
        step(k.at - now);
        now = k.at;
        EXPECT_EQ(c->path, nullptr) << "each step tells the views the cord changed";
        EXPECT_DOUBLE_EQ(rec->progress, k.at / 1000);
        auto v = elems(jpatchline_getpath(c));
        ASSERT_EQ(v.size(), 2u);
        ASSERT_EQ(v[1].type, JGRAPHICS_PATH_CUBICTO) << "curved while wiggling, whatever the preference";
        EXPECT_NEAR(v[1].y1 - drawn(s.y), std::trunc(15 + k.amplitude), 1.01);
        EXPECT_NEAR((drawn(s.y)) - v[1].y2, std::trunc(15 + k.amplitude), 1.01);
    }
    step(600);
    EXPECT_EQ(c->animation, nullptr) << "the record is freed at the end";
    EXPECT_EQ(queued(), 0);
    EXPECT_TRUE(linked(c)) << "a connect animation keeps its cord";
    EXPECT_EQ(count_type(elems(jpatchline_getpath(c)), JGRAPHICS_PATH_CUBICTO), 0) << "straight again";
    jpatchline_setcurved(1);
    jpatchline_droppath(c);
    auto v = elems(jpatchline_getpath(c));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NEAR(v[1].y1 - drawn(s.y), 15, 1.01) << "the curve at rest";
}

// A vertical cord is a straight line at rest, but curves while it wiggles.
TEST_F(CordAnimation, VerticalCordIsStraightOnlyWithoutWiggle) {
    t_jbox *a = box(100, 100), *b = box(100, 300);
    t_jpatchline *c = connect(a, b);
    ASSERT_NE(c, nullptr);
    auto v = elems(jpatchline_getpath(c));
    EXPECT_EQ(count_type(v, JGRAPHICS_PATH_CUBICTO), 0);
    EXPECT_EQ(count_type(v, JGRAPHICS_PATH_LINETO), 1);
    ASSERT_NE(jpatchline_wiggle(c, 1000), nullptr);
    step(125);
    EXPECT_EQ(count_type(elems(jpatchline_getpath(c)), JGRAPHICS_PATH_CUBICTO), 1);
    step(1000);
    v = elems(jpatchline_getpath(c));
    EXPECT_EQ(count_type(v, JGRAPHICS_PATH_CUBICTO), 0);
    EXPECT_EQ(count_type(v, JGRAPHICS_PATH_LINETO), 1);
}

// Completing a connection with a wiggle first carries the attached end
// over from where the loose end was (a quarter of the time when it was
// more than 10 units away), then wiggles; without a wiggle any running
// animation stops.
TEST_F(CordAnimation, CompletingCarriesTheEndOverThenWiggles) {
    const struct {
        const char *name;
        bool fromOutlet;
        double dx, dy; // loose end relative to the end it becomes
        double split;
    } cases[] = {
        {"from an outlet, far", true, 120, -80, 0.25},
        {"from an outlet, near", true, 6, 6, 0},
        {"from an inlet, far", false, -90, 150, 0.25},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        t_jbox *a = box(100, 100), *b = box(300, 300);
        t_jpatchline *ref = connect(a, b);
        ASSERT_NE(ref, nullptr);
        const t_pt target = k.fromOutlet ? end(ref) : start(ref);
        object_free(&ref->ob);
        const t_pt loose{target.x + k.dx, target.y + k.dy};

        t_jpatchline *c = nullptr;
        if (k.fromOutlet) {
            c = pending(a, loose.x, loose.y);
        } else {
            t_atom av[5];
            atom_setobj(av, patcher_);
            atom_setsym(av + 1, S(""));
            atom_setlong(av + 2, 0);
            atom_setobj(av + 3, &b->b_ob);
            atom_setlong(av + 4, 0);
            c = jpatchline_cast(static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatchline"), 5, av)));
            if (c) jpatchline_insertsegment(c, 0, loose.x, loose.y);
        }
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(jpatchline_completeconnection_animated(c, k.fromOutlet ? &b->b_ob : &a->b_ob, 0, 400), 0);
        ASSERT_NE(c->animation, nullptr);
        const t_jpatchline_animation &r = *c->animation;
        EXPECT_EQ(r.from.x, loose.x);
        EXPECT_EQ(r.from.y, loose.y);
        EXPECT_EQ(r.endmoving, k.fromOutlet ? 1 : 0);
        EXPECT_EQ(r.startmoving, k.fromOutlet ? 0 : 1);
        EXPECT_EQ(r.split, k.split);
        EXPECT_EQ(r.removing, 0);

        // Half way through the carrying part the end is half way there.
        if (k.split > 0) {
            step(50);
            t_pt mid{(loose.x + target.x) / 2, (loose.y + target.y) / 2};
            t_pt got = k.fromOutlet ? path_end(jpatchline_getpath(c)) : path_start(jpatchline_getpath(c));
            EXPECT_NEAR(got.x, drawn(mid.x), 1.01);
            EXPECT_NEAR(got.y, drawn(mid.y), 1.01);
        }
        step(400);
        EXPECT_EQ(c->animation, nullptr);
        t_pt got = k.fromOutlet ? path_end(jpatchline_getpath(c)) : path_start(jpatchline_getpath(c));
        EXPECT_NEAR(got.x, drawn(target.x), 1e-4) << "arrived";
        EXPECT_NEAR(got.y, drawn(target.y), 1e-4);
        object_free(&c->ob);
        object_free(&a->b_ob);
        object_free(&b->b_ob);
    }

    // A completion without a wiggle stops a running one at once.
    t_jbox *a = box(100, 100), *b = box(300, 300);
    t_jpatchline *c = pending(a, 400, 400);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(jpatchline_wiggle(c, 1000), nullptr);
    step(100);
    ASSERT_EQ(jpatchline_completeconnection_animated(c, &b->b_ob, 0, 0), 0);
    EXPECT_EQ(c->animation, nullptr);
    EXPECT_EQ(queued(), 0) << "its task is cancelled with it";
    step(2000);
    EXPECT_TRUE(linked(c));
}

// Only a connection the user makes wiggles, for the "wiggletime"
// preference; loading and scripting connect without one.
TEST_F(CordAnimation, UserConnectionsWiggleForThePreferredTime) {
    const t_atom_long was = preferences_getlong("wiggletime");
    preferences_setlong("wiggletime", 300);
    for (bool ui : {true, false}) {
        SCOPED_TRACE(ui ? "user" : "script");
        t_jbox *a = box(100, 100), *b = box(300, 300);
        t_jpatchline *c = pending(a, 500, 500);
        ASSERT_NE(c, nullptr);
        if (ui) eventcontext_begin(EVENTCONTEXT_CLASS_UI, 0, nullptr, nullptr);
        const long r = jpatchline_completeconnection(c, &b->b_ob, 0);
        if (ui) eventcontext_end();
        ASSERT_EQ(r, 0);
        EXPECT_EQ(c->animation != nullptr, ui);
        step(299);
        EXPECT_EQ(c->animation != nullptr, ui) << "still running just before its end";
        step(1);
        EXPECT_EQ(c->animation, nullptr);
        object_free(&a->b_ob);
        object_free(&b->b_ob);
    }
    preferences_setlong("wiggletime", was);
}

// A let-go cord keeps drawing while its loose end travels back, then is
// freed; with no time, or when it is not a pending cord, it goes at once.
TEST_F(CordAnimation, LetGoCordRetractsAndIsFreedAtTheEnd) {
    t_jbox *a = box(100, 100);
    watch();
    t_jpatchline *c = pending(a, 300, 260);
    ASSERT_NE(c, nullptr);
    const t_pt s = start(c);
    jpatchline_free_animated(c, 200);
    ASSERT_TRUE(linked(c));
    ASSERT_NE(c->animation, nullptr);
    EXPECT_EQ(c->animation->removing, 1);
    EXPECT_EQ(c->animation->split, 1.0);
    EXPECT_EQ(c->animation->endmoving, 1);
    EXPECT_EQ(c->trail->count, 0) << "the loose end left the midpoints";

    step(100);
    t_pt e = path_end(jpatchline_getpath(c));
    EXPECT_NEAR(e.x, drawn((300 + s.x) / 2), 1.01) << "half way back";
    EXPECT_NEAR(e.y, drawn((260 + s.y) / 2), 1.01);

    step(100);
    EXPECT_FALSE(linked(c)) << "freed at the end";
    EXPECT_EQ(queued(), 0);
    step(100); // nothing left to call

    // At once: no time, or a complete cord.
    t_jbox *b = box(300, 300);
    t_jpatchline *now = pending(a, 250, 250);
    ASSERT_NE(now, nullptr);
    jpatchline_free_animated(now, 0);
    EXPECT_FALSE(linked(now));
    t_jpatchline *full = connect(a, b);
    ASSERT_NE(full, nullptr);
    jpatchline_free_animated(full, 200);
    EXPECT_FALSE(linked(full)) << "a connected cord is not kept connected through an animation";
    EXPECT_EQ(queued(), 0);
}

// Whatever goes while an animation runs, nothing is called on a freed cord
// and nothing leaks (the address sanitizer checks both).
TEST_F(CordAnimation, FreeingMidAnimationLeavesNothingBehind) {
    enum What { FreeCord, FreeBox, RestartWiggle };
    for (What what : {FreeCord, FreeBox, RestartWiggle}) {
        SCOPED_TRACE(what);
        t_jbox *a = box(100, 100), *b = box(300, 300);
        t_jpatchline *wiggling = connect(a, b);
        t_jpatchline *retracting = pending(a, 400, 50);
        ASSERT_TRUE(wiggling && retracting);
        ASSERT_NE(jpatchline_wiggle(wiggling, 500), nullptr);
        jpatchline_free_animated(retracting, 500);
        step(100);
        ASSERT_EQ(queued(), 2);
        switch (what) {
        case FreeCord:
            object_free(&wiggling->ob);
            object_free(&retracting->ob);
            object_free(&a->b_ob);
            object_free(&b->b_ob);
            break;
        case FreeBox: // its cords go with it
            object_free(&a->b_ob);
            object_free(&b->b_ob);
            break;
        case RestartWiggle: // the old record is freed, one task remains
            ASSERT_NE(jpatchline_wiggle(wiggling, 500), nullptr);
            ASSERT_EQ(queued(), 2);
            object_free(&a->b_ob);
            object_free(&b->b_ob);
            break;
        }
        EXPECT_EQ(queued(), 0);
        step(1000);
    }
    // A patcher freed with animations running: the fixture frees it.
    t_jbox *a = box(100, 100), *b = box(300, 300);
    ASSERT_NE(jpatchline_wiggle(connect(a, b), 500), nullptr);
    jpatchline_free_animated(pending(a, 400, 50), 500);
    step(100);
}

// Switching curved cords runs the program-wide animation for 1000 ms on
// and 500 off; every tick redraws every cord, which
// curves and wiggles by the progress until the end. Not at start-up.
TEST_F(CordAnimation, SwitchingCurvedCordsAnimatesEveryCord) {
    install_windows();
    g_windows = {patcher_};
    t_jbox *a = box(100, 100), *b = box(300, 100), *d = box(100, 300);
    t_jpatchline *c1 = connect(a, b), *c2 = connect(a, d);
    ASSERT_TRUE(c1 && c2);
    preferences_setlong("patchline_curved", 1);
    sched_dequeue();

    // (The 2500 ms of a switch made with Shift held needs a real keyboard.)
    const struct {
        long value;
        double duration;
    } cases[] = {{0, 500}, {1, 1000}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.value);
        const double t0 = vt.now_ms();
        preferences_setlong("patchline_curved", k.value);
        EXPECT_EQ(jpatchline_curved(), k.value);
        t_jpatchlineanimator_state st = jpatchlineanimator_getstate();
        EXPECT_EQ(st.start, t0);
        EXPECT_EQ(st.duration, k.duration);
        EXPECT_EQ(st.progress, 0);

        jpatchline_getpath(c1);
        jpatchline_getpath(c2);
        vt.advance(k.duration / 4);
        jpatchlineanimator_tick();
        EXPECT_NEAR(jpatchlineanimator_getstate().progress, 0.25, 1e-9);
        sched_dequeue();
        EXPECT_EQ(c1->path, nullptr) << "every cord was told it changed";
        EXPECT_EQ(c2->path, nullptr);
        EXPECT_EQ(count_type(elems(jpatchline_getpath(c2)), JGRAPHICS_PATH_CUBICTO), 1)
            << "a vertical cord wiggles too";
        EXPECT_EQ(count_type(elems(jpatchline_getpath(c1)), JGRAPHICS_PATH_CUBICTO), 1) << "curved while running";

        vt.advance(k.duration);
        jpatchlineanimator_tick();
        st = jpatchlineanimator_getstate();
        EXPECT_EQ(st.start, 0) << "idle";
        EXPECT_EQ(st.progress, 1);
        sched_dequeue();
        EXPECT_EQ(count_type(elems(jpatchline_getpath(c1)), JGRAPHICS_PATH_CUBICTO), k.value ? 1 : 0);
        EXPECT_EQ(count_type(elems(jpatchline_getpath(c2)), JGRAPHICS_PATH_CUBICTO), 0);
    }

    // At start-up the stored preference is only taken.
    eventcontext_begin(EVENTCONTEXT_CLASS_STARTUP, 0, nullptr, nullptr);
    preferences_setlong("patchline_curved", 0);
    eventcontext_end();
    EXPECT_EQ(jpatchline_curved(), 0);
    EXPECT_EQ(jpatchlineanimator_getstate().start, 0);
    preferences_setlong("patchline_curved", 1);
    vt.advance(5000);
    jpatchlineanimator_tick();
    sched_dequeue();
    g_windows.clear();
}

} // namespace
