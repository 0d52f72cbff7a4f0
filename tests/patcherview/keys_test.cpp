// The canvas's keyboard: deleting the selection, moving it with arrows,
// walking boxes and cords, typing into the selected box, key commands,
// the key delegate of a locked view, the key broadcast, and the keys
// swallowed while a cord is drawn. Keys arrive as the UI library would
// hand them to the canvas's content component.
#include "gesture_fixture.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/jaccess.h"
#include "kivo/jdesktop.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/qelem.h"
#include "patcherview/canvas_probe.h"
#include "prefs/preferences.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::GestureTest;
using kivo::test::pv::LineSpec;

// ---- a key delegate that records what it hears

struct Delegate {
    t_object ob;
    std::vector<std::string> *log;
};

long delegate_key(Delegate *x, t_object *, long keycode, long, long character) {
    if (x->log) x->log->push_back("key " + std::to_string(keycode) + " " + std::to_string(character));
    return 1;
}

long delegate_keyup(Delegate *x, t_object *, long keycode, long, long) {
    if (x->log) x->log->push_back("keyup " + std::to_string(keycode));
    return 1;
}

t_class *delegate_class() {
    static t_class *c = [] {
        t_class *k = class_new("kt_keydelegate", nullptr, nullptr, sizeof(Delegate), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(delegate_key), "key", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(delegate_keyup), "keyup", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// ---- the key broadcast, heard through the listener hooks

std::vector<std::string> *s_broadcast = nullptr;

void heard_down(long, long, long, long portable) {
    if (s_broadcast) s_broadcast->push_back("down " + std::to_string(portable));
}
void heard_up(long, long, long, long portable) {
    if (s_broadcast) s_broadcast->push_back("up " + std::to_string(portable));
}

class KeysTest : public GestureTest {
protected:
    void SetUp() override {
        GestureTest::SetUp();
        if (IsSkipped()) return;
        // Keys broadcast by earlier tests are released first.
        gensym("##keylistener##")->thing = nullptr;
        gensym("##keyuplistener##")->thing = nullptr;
        s_broadcast = nullptr;
        savedAutoEdit = preferences_getchar("autoboxedit_patching");
    }
    void TearDown() override {
        if (view) kprobe_key_state_changed(view);
        gensym("##keylistener##")->thing = nullptr;
        gensym("##keyuplistener##")->thing = nullptr;
        s_broadcast = nullptr;
        preferences_setchar("autoboxedit_patching", savedAutoEdit);
        GestureTest::TearDown();
    }

    long key(const char *k, long mods = 0, long repeat = 0) {
        const long r = kprobe_key(view, k, mods, repeat);
        settle(view);
        return r;
    }

    void select_lines(std::initializer_list<t_object *> lines) {
        std::vector<t_atom> av(lines.size());
        size_t i = 0;
        for (t_object *l : lines) atom_setobj(&av[i++], l);
        object_attr_setvalueof(view, gensym("selectedlines"), static_cast<long>(av.size()), av.data());
        settle(view);
    }

    std::vector<t_object *> selected_lines() {
        long n = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(view, gensym("selectedlines"), &n, &av);
        std::vector<t_object *> out;
        for (long i = 0; i < n; ++i) out.push_back(static_cast<t_object *>(atom_getobj(av + i)));
        if (av) sysmem_freeptr(av);
        return out;
    }

    long count_boxes() const {
        long n = 0;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) ++n;
        return n;
    }
    long count_lines() const {
        long n = 0;
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) ++n;
        return n;
    }

    t_rect rect(t_object *b) const {
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        return r;
    }

    std::string edit_text() {
        char *text = nullptr;
        long a = 0, b = 0, c = 0;
        if (teprobe_text(view, &text, &a, &b, &c) != 0) return "<no editor>";
        std::string out = text ? text : "";
        if (text) sysmem_freeptr(text);
        return out;
    }

    t_object *cord(t_object *from, long outlet, t_object *to, long inlet) const {
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
            if (jpatchline_get_box1(l) == from && jpatchline_get_outletnum(l) == outlet &&
                jpatchline_get_box2(l) == to && jpatchline_get_inletnum(l) == inlet)
                return l;
        return nullptr;
    }

    char savedAutoEdit = 0;
};

// One box and one cord selected: Delete and Backspace remove both in one
// step named "delete", which one undo brings back whole. Boxes alone are
// the controller's own single step.
TEST_F(KeysTest, DeletingTheSelectionIsOneUndoStep) {
    for (const char *k : {"delete", "backspace"}) {
        SCOPED_TRACE(k);
        open({{"obj-1", "t b", 50, 50, 60, 22}, {"obj-2", "print", 50, 150, 60, 22}, {"obj-3", "print", 200, 50, 60, 22}},
             {{"obj-1", 0, "obj-2", 0}});
        t_object *c = box(p, "obj-3");
        select({c});
        select_lines({first_line(p)});
        ASSERT_EQ(selected().size(), 1u);
        ASSERT_EQ(selected_lines().size(), 1u);
        EXPECT_EQ(key(k), 1);
        EXPECT_EQ(count_boxes(), 2);
        EXPECT_EQ(count_lines(), 0);
        EXPECT_EQ(top_undo(), "delete");
        jpatchercontroller_undo(controller());
        EXPECT_EQ(count_boxes(), 3);
        EXPECT_EQ(count_lines(), 1);
        expect_idle();
        kivo::test::pv::free_patchers(patchers);
        view = nullptr;
    }

    open({{"obj-1", "t b", 50, 50, 60, 22}, {"obj-2", "print", 50, 150, 60, 22}, {"obj-3", "print", 200, 50, 60, 22}},
         {{"obj-1", 0, "obj-2", 0}});
    select({box(p, "obj-1"), box(p, "obj-2")});
    EXPECT_EQ(key("delete"), 1);
    EXPECT_EQ(count_boxes(), 1);
    EXPECT_NE(top_undo(), "delete");
    jpatchercontroller_undo(controller());
    EXPECT_EQ(count_boxes(), 3);
    EXPECT_EQ(count_lines(), 1);
}

// A selected box and a cord of that same box: the box takes the cord with
// it, and the cord is not removed a second time.
TEST_F(KeysTest, DeletingABoxWithItsSelectedCord) {
    open({{"obj-1", "t b", 50, 50, 60, 22}, {"obj-2", "print", 50, 150, 60, 22}}, {{"obj-1", 0, "obj-2", 0}});
    select({box(p, "obj-1")});
    select_lines({first_line(p)});
    EXPECT_EQ(key("delete"), 1);
    EXPECT_EQ(count_boxes(), 1);
    EXPECT_EQ(count_lines(), 0);
    jpatchercontroller_undo(controller());
    EXPECT_EQ(count_boxes(), 2);
    EXPECT_EQ(count_lines(), 1);
}

// An arrow moves the selection one unit, Shift one grid step; with
// "gridsnap" on the two swap. Each press is its own undo step.
TEST_F(KeysTest, ArrowsMoveTheSelection) {
    open({{"obj-1", "print", 100, 100, 60, 22}});
    t_object *b = box(p, "obj-1");
    select({b});
    double gx = 0, gy = 0;
    ASSERT_EQ(jpatcher_get_gridsize(p, &gx, &gy), KIVO_ERR_NONE);
    ASSERT_GT(gx, 1);
    struct Case {
        const char *key;
        long mods;
        long gridsnap;
        double dx, dy;
    } cases[] = {
        {"right", 0, 0, 1, 0},        {"down", 0, 0, 0, 1},          {"left", eShiftKey, 0, -gx, 0},
        {"up", eShiftKey, 0, 0, -gy}, {"right", 0, 1, gx, 0},        {"down", eShiftKey, 1, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " mods " + std::to_string(c.mods) + " gridsnap " + std::to_string(c.gridsnap));
        object_attr_setchar(view, gensym("gridsnap"), static_cast<char>(c.gridsnap));
        const t_rect before = rect(b);
        const long serial = jpatchercontroller_topserialnumber(controller());
        EXPECT_EQ(key(c.key, c.mods), 1);
        const t_rect after = rect(b);
        EXPECT_DOUBLE_EQ(after.x - before.x, c.dx);
        EXPECT_DOUBLE_EQ(after.y - before.y, c.dy);
        EXPECT_NE(jpatchercontroller_topserialnumber(controller()), serial);
        EXPECT_EQ(selected(), std::vector<t_object *>{b});
        expect_idle();
    }
}

// An arrow keeps the view where it is while the moved boxes stay in it,
// and otherwise scrolls to the moved boxes: never to the far corner of a
// patch larger than the window. Boxes on a grid larger than the canvas;
// the selection is the first rows (in the window), or the boxes on top of
// the others (the last rows, out of it).
TEST_F(KeysTest, ArrowsKeepTheMovedBoxesInView) {
    constexpr int kColumns = 30, kRows = 40;
    std::vector<BoxSpec> specs;
    std::vector<LineSpec> cords;
    for (int i = 0; i < kColumns * kRows; ++i) {
        specs.push_back({"obj-" + std::to_string(i), "t b b", 8.0 + (i % kColumns) * 64, 4.0 + (i / kColumns) * 25, 58, 20, 1, 2});
        if (i + 1 < kColumns * kRows) cords.push_back({"obj-" + std::to_string(i), 0, "obj-" + std::to_string(i + 1), 0});
    }
    open(specs, cords);
    pvprobe_set_canvas_size(view, 800, 600);
    settle(view);
    auto visible = [&] {
        t_rect vis{};
        object_method(view, gensym("getvisiblecanvasrect"), &vis);
        return vis;
    };
    const t_rect home = visible();
    ASSERT_LT(home.width, kColumns * 64);
    struct Case {
        const char *what;
        int first, count;
    } cases[] = {{"the first rows", 0, 10 * kColumns}, {"the last rows", (kRows - 10) * kColumns, 10 * kColumns}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<t_atom> av(static_cast<size_t>(c.count));
        for (int i = 0; i < c.count; ++i) atom_setobj(&av[static_cast<size_t>(i)], box(p, ("obj-" + std::to_string(c.first + i)).c_str()));
        ASSERT_EQ(pvprobe_select_boxes(view, static_cast<long>(av.size()), av.data()), 0);
        settle(view);
        const t_rect before = visible();
        t_rect r{};
        jbox_get_patching_rect(static_cast<t_object *>(atom_getobj(av.data())), &r);
        EXPECT_EQ(key("right", eShiftKey), 1);
        pump(1000); // a scroll glides
        const t_rect after = visible();
        const bool inside = r.y >= before.y && r.y + r.height <= before.y + before.height;
        if (inside) {
            EXPECT_NEAR(after.x, before.x, 0.5) << "the moved boxes were in view: the view stays";
            EXPECT_NEAR(after.y, before.y, 0.5);
        }
        // The first moved box (the span's top left) shows after the move.
        jbox_get_patching_rect(static_cast<t_object *>(atom_getobj(av.data())), &r);
        EXPECT_GE(r.x, after.x - 1) << "view at " << after.x << "," << after.y;
        EXPECT_LE(r.x + r.width, after.x + after.width + 1) << "view at " << after.x << "," << after.y;
        EXPECT_GE(r.y, after.y - 1);
        EXPECT_LE(r.y + r.height, after.y + after.height + 1);
        key("left", eShiftKey);
        kprobe_updateoffset(view, static_cast<long>(-home.x), static_cast<long>(-home.y));
        settle(view);
    }
}

// Command + arrow walks from box to box; from nothing it starts at the
// first box; when no box lies that way, or the key is no arrow, the key is
// left for the menus.
TEST_F(KeysTest, CommandArrowWalksBoxes) {
    open({{"obj-1", "print", 50, 50, 60, 22}, {"obj-2", "print", 250, 50, 60, 22}});
    t_object *a = box(p, "obj-1"), *b = box(p, "obj-2");
    EXPECT_EQ(key("right", eCommandKey), 1);
    EXPECT_EQ(selected(), std::vector<t_object *>{jpatcher_get_firstobject(p)});
    select({a});
    EXPECT_EQ(key("right", eCommandKey), 1);
    EXPECT_EQ(selected(), std::vector<t_object *>{b});
    EXPECT_EQ(key("right", eCommandKey), 0);
    EXPECT_EQ(selected(), std::vector<t_object *>{b});
    EXPECT_EQ(key("x", eCommandKey), 0);
    EXPECT_EQ(rect(b).x, 250);
}

// Option + arrows walk cords: Down from a box selects its first outgoing
// cord in sorted order, Right from the last cord keeps it, Up from a cord
// selects its source box.
TEST_F(KeysTest, OptionArrowWalksCords) {
    open({{"obj-1", "t b b b", 100, 50, 120, 22, 1, 3},
          {"obj-2", "print", 300, 200, 60, 22},
          {"obj-3", "print", 50, 200, 60, 22},
          {"obj-4", "print", 180, 200, 60, 22}},
         {{"obj-1", 0, "obj-2", 0}, {"obj-1", 1, "obj-3", 0}, {"obj-1", 2, "obj-4", 0}});
    t_object *src = box(p, "obj-1");
    t_object *toLeft = cord(src, 1, box(p, "obj-3"), 0), *toMiddle = cord(src, 2, box(p, "obj-4"), 0),
             *toRight = cord(src, 0, box(p, "obj-2"), 0);
    ASSERT_TRUE(toLeft && toMiddle && toRight);
    // The sorted order is by the smaller x of each cord's ends.
    std::vector<t_atom> av(3);
    atom_setobj(&av[0], toRight);
    atom_setobj(&av[1], toMiddle);
    atom_setobj(&av[2], toLeft);
    jpatcher_sortlines(p, 3, av.data());
    t_object *firstSorted = static_cast<t_object *>(atom_getobj(&av[0]));
    t_object *lastSorted = static_cast<t_object *>(atom_getobj(&av[2]));

    select({src});
    EXPECT_EQ(key("down", eAltKey), 1);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(selected_lines(), std::vector<t_object *>{firstSorted});

    select_lines({lastSorted});
    EXPECT_EQ(key("right", eAltKey), 1);
    EXPECT_EQ(selected_lines(), std::vector<t_object *>{lastSorted});
    EXPECT_EQ(key("left", eAltKey), 1);
    EXPECT_EQ(selected_lines(), std::vector<t_object *>{static_cast<t_object *>(atom_getobj(&av[1]))});

    EXPECT_EQ(key("up", eAltKey), 1);
    EXPECT_TRUE(selected_lines().empty());
    EXPECT_EQ(selected(), std::vector<t_object *>{src});
    // A box with no incoming cord: Option + Up keeps it selected.
    EXPECT_EQ(key("up", eAltKey), 1);
    EXPECT_EQ(selected(), std::vector<t_object *>{src});
}

// With "Typing Edits Selected Box" on, a letter starts editing the one
// selected box with that letter as its text; off, only Return does.
TEST_F(KeysTest, TypingEditsTheSelectedBox) {
    for (int pref : {1, 0}) {
        SCOPED_TRACE(pref);
        open({{"obj-1", "print", 50, 50, 60, 22}});
        t_object *b = box(p, "obj-1");
        ASSERT_EQ(preferences_setchar("autoboxedit_patching", static_cast<char>(pref)), KIVO_ERR_NONE);
        select({b});
        const long r = key("t");
        if (pref) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(teprobe_edit_box(view), b);
            EXPECT_EQ(edit_text(), "t");
            EXPECT_TRUE(selected().empty());
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(teprobe_edit_box(view), nullptr);
            EXPECT_EQ(selected(), std::vector<t_object *>{b});
            EXPECT_EQ(key("return"), 1);
            EXPECT_EQ(teprobe_edit_box(view), b);
        }
        teprobe_end(view);
        kivo::test::pv::free_patchers(patchers);
        view = nullptr;
    }
}

// While a cord is drawn every key but h and z is swallowed (and typing
// starts no edit); Escape abandons the cord.
TEST_F(KeysTest, KeysWhileConnecting) {
    open({{"obj-1", "t b", 50, 50, 60, 22}, {"obj-2", "print", 50, 200, 60, 22}});
    ASSERT_EQ(preferences_setchar("autoboxedit_patching", 1), KIVO_ERR_NONE);
    select({box(p, "obj-2")});
    ASSERT_NE(pvprobe_connect_start(view, box(p, "obj-1"), 0, 1, 0, 60, 80), nullptr);
    long n = 0;
    pvprobe_connect_pending(view, &n, nullptr);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(key("t"), 1);
    EXPECT_EQ(key("delete"), 1);
    EXPECT_EQ(count_boxes(), 2);
    EXPECT_EQ(teprobe_edit_box(view), nullptr);
    pvprobe_connect_pending(view, &n, nullptr);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(key("escape"), 1);
    pvprobe_connect_pending(view, &n, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(count_lines(), 0);
    expect_idle();
}

// A locked view sends every key to its "keydelegate" (and to the
// broadcast) only: nothing moves, nothing is deleted.
TEST_F(KeysTest, LockedViewKeysGoToTheDelegate) {
    open({{"obj-1", "print", 50, 50, 60, 22}});
    t_object *b = box(p, "obj-1");
    select({b});
    std::vector<std::string> log;
    auto *d = static_cast<Delegate *>(object_alloc(delegate_class()));
    ASSERT_NE(d, nullptr);
    d->log = &log;
    object_attr_setobj(view, gensym("keydelegate"), &d->ob);
    object_attr_setlong(view, gensym("locked"), 1);
    settle(view);
    const t_rect before = rect(b);
    EXPECT_EQ(key("delete"), 1);
    EXPECT_EQ(key("right"), 1);
    EXPECT_EQ(key("a"), 1);
    EXPECT_EQ(count_boxes(), 1);
    EXPECT_DOUBLE_EQ(rect(b).x, before.x);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2], "key 97 97");
    kprobe_key_state_changed(view);
    EXPECT_EQ(log.size(), 6u) << "each held key is released to the delegate";
    object_attr_setobj(view, gensym("keydelegate"), nullptr);
    object_free(&d->ob);

    // While the mouse is down in an unlocked view the same holds.
    object_attr_setlong(view, gensym("locked"), 0);
    settle(view);
    select({b});
    kprobe_set_mouse_down(view, 1);
    EXPECT_EQ(key("delete"), 0);
    kprobe_set_mouse_down(view, 0);
    EXPECT_EQ(count_boxes(), 1);
}

// A held key whose repeats arrive is broadcast down once and up once; a
// new press of a key still listed releases it first.
TEST_F(KeysTest, KeyBroadcastOncePerHeldKey) {
    open({{"obj-1", "print", 50, 50, 60, 22}});
    std::vector<std::string> heard;
    s_broadcast = &heard;
    gensym("##keylistener##")->thing = reinterpret_cast<t_object *>(reinterpret_cast<void *>(heard_down));
    gensym("##keyuplistener##")->thing = reinterpret_cast<t_object *>(reinterpret_cast<void *>(heard_up));
    const long before = kprobe_keys_down();
    key("q");
    key("q", 0, 1);
    key("q", 0, 1);
    EXPECT_EQ(kprobe_keys_down(), before + 1);
    kprobe_key_state_changed(view);
    EXPECT_EQ(heard, (std::vector<std::string>{"down 113", "up 113"}));
    heard.clear();
    key("q");
    key("q");
    EXPECT_EQ(heard, (std::vector<std::string>{"down 113", "up 113", "down 113"}));
    kprobe_key_state_changed(view);
    EXPECT_EQ(kprobe_keys_down(), 0);
}

// Tab empties both selections; Escape takes the inspector button away.
TEST_F(KeysTest, TabAndEscape) {
    open({{"obj-1", "t b", 50, 50, 60, 22}, {"obj-2", "print", 50, 150, 60, 22}}, {{"obj-1", 0, "obj-2", 0}});
    select({box(p, "obj-1")});
    select_lines({first_line(p)});
    EXPECT_EQ(key("tab"), 1);
    EXPECT_TRUE(selected().empty());
    EXPECT_TRUE(selected_lines().empty());
    ASSERT_EQ(kprobe_inspector_button(view, 1), 1);
    EXPECT_EQ(key("escape"), 1);
    EXPECT_EQ(kprobe_inspector_button(view, 0), 0);
    EXPECT_EQ(key("escape"), 0);
}

// Keys that no earlier row of the key table keeps reach the later ones:
// Option + arrow with several boxes selected moves them as a plain arrow
// does, and an Escape that nothing takes closes the find bar and is left
// to the menus.
TEST_F(KeysTest, KeysFallThroughToLaterRows) {
    open({{"obj-1", "print", 100, 100, 60, 22}, {"obj-2", "print", 100, 200, 60, 22}});
    t_object *a = box(p, "obj-1"), *b = box(p, "obj-2");
    object_attr_setchar(view, gensym("gridsnap"), 0);
    select({a, b});
    EXPECT_EQ(key("right", eAltKey), 1);
    EXPECT_DOUBLE_EQ(rect(a).x, 101);
    EXPECT_DOUBLE_EQ(rect(b).x, 101);

    ASSERT_EQ(pvprobe_find_attachframe(view), 0);
    object_method(view, gensym("executefind"), const_cast<char *>("print"));
    pump(1);
    sched_dequeue();
    t_pvprobe_findbar bar{};
    ASSERT_EQ(pvprobe_find_bar(view, &bar), 0);
    ASSERT_TRUE(bar.visible);
    EXPECT_EQ(key("escape"), 0);
    ASSERT_EQ(pvprobe_find_bar(view, &bar), 0);
    EXPECT_FALSE(bar.visible);
    pvprobe_find_detachframe(view);
}

// A key command inserts a new object box at the pointer, in editing; the
// other case of a letter finds the same command; a definition naming
// something that is no patcher command is refused without a crash.
TEST_F(KeysTest, KeyCommandInsertsANewObjectBox) {
    open({{"obj-1", "print", 50, 50, 60, 22}});
    t_object *app = gensym("kivo")->thing;
    if (!app) GTEST_SKIP() << "no application object";
    auto define = [&](const char *k, const char *action) {
        t_atom av[3];
        atom_setsym(av, gensym(k));
        atom_setsym(av + 1, gensym("patcher"));
        atom_setsym(av + 2, gensym(action));
        object_method_typed(app, gensym("definecommand"), 3, av, nullptr);
    };
    define("n", "newobjectbox");
    define("j", "bang");
    EXPECT_EQ(key("N"), 1);
    EXPECT_EQ(count_boxes(), 2);
    t_object *made = teprobe_edit_box(view);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, box(p, "obj-1"));
    teprobe_end(view);
    EXPECT_EQ(key("j"), 1);
    EXPECT_EQ(key("n", 0, 1), 0) << "a repeat inserts nothing";
    define("n", "nothing");
    define("j", "nothing");
}

// The services the view asks of the canvas: a tinge fades by itself and
// its handle outlives it; the disabled screen covers the whole canvas;
// the palette target comes and goes; an offset scrolls the canvas; the
// background follows the lock.
TEST_F(KeysTest, CanvasServices) {
    open({{"obj-1", "print", 50, 50, 60, 22}});
    long ov[3] = {-1, -1, -1};
    void *kept = kprobe_tinge(view, 50, 50, 60, 22, 0, 1);
    void *passing = kprobe_tinge(view, 50, 50, 60, 22, 0, 0);
    ASSERT_TRUE(kept && passing);
    ASSERT_EQ(kprobe_overlays(view, ov), 0);
    EXPECT_EQ(ov[0], 2);
    EXPECT_TRUE(pump_until([&] { return kprobe_overlays(view, ov) == 0 && ov[0] == 1; }, 5000))
        << "the tinge that is not sticky fades out by itself";
    kprobe_fadetinge(passing); // its tinge is gone: nothing happens
    kprobe_fadetinge(kept);
    EXPECT_TRUE(pump_until([&] { return kprobe_overlays(view, ov) == 0 && ov[0] == 0; }, 5000));
    kprobe_fadetinge(nullptr);

    kprobe_disable(view, 1);
    kprobe_target(view, 1, 100, 100);
    ASSERT_EQ(kprobe_overlays(view, ov), 0);
    EXPECT_EQ(ov[1], 1);
    EXPECT_EQ(ov[2], 1);
    kprobe_disable(view, 0);
    kprobe_target(view, 0, 0, 0);
    ASSERT_EQ(kprobe_overlays(view, ov), 0);
    EXPECT_EQ(ov[1], 0);
    EXPECT_EQ(ov[2], 0);

    ASSERT_EQ(kprobe_updateoffset(view, -100, -50), 0);
    settle(view);
    t_rect vis{};
    object_method(view, gensym("getvisiblecanvasrect"), &vis);
    EXPECT_NEAR(vis.x, 100, 1);
    EXPECT_NEAR(vis.y, 50, 1);

    t_atom c[4];
    atom_setfloat(c, 1), atom_setfloat(c + 1, 0), atom_setfloat(c + 2, 0), atom_setfloat(c + 3, 1);
    object_attr_setvalueof(p, gensym("locked_bgcolor"), 4, c);
    atom_setfloat(c, 0), atom_setfloat(c + 2, 1);
    object_attr_setvalueof(p, gensym("editing_bgcolor"), 4, c);
    unsigned long argb = 0;
    ASSERT_EQ(kprobe_background(view, &argb), 0);
    EXPECT_EQ(argb, 0xFF0000FFul) << "unlocked: the editing colour";
    object_attr_setlong(view, gensym("locked"), 1);
    settle(view);
    ASSERT_EQ(kprobe_background(view, &argb), 0);
    EXPECT_EQ(argb, 0xFFFF0000ul) << "locked: the patcher's colour";
}

// The view's messages for these services reach the canvas: "tinge" tinges
// the boxes that do not take it themselves, "disableui" covers the canvas,
// "updateoffset" shifts what is visible.
TEST_F(KeysTest, ViewMessagesReachTheCanvasServices) {
    open({{"obj-1", "print", 50, 50, 60, 22}, {"obj-2", "print", 200, 120, 60, 22}});
    long ov[3] = {-1, -1, -1};
    t_atom boxes[2];
    atom_setobj(boxes, box(p, "obj-1"));
    atom_setobj(boxes + 1, box(p, "obj-2"));
    auto *kept = reinterpret_cast<void *>(object_method(view, gensym("tinge"), reinterpret_cast<void *>(2L), boxes,
                                                        nullptr, nullptr, nullptr, reinterpret_cast<void *>(1L)));
    ASSERT_NE(kept, nullptr) << "a kept tinge answers its handle";
    ASSERT_EQ(kprobe_overlays(view, ov), 0);
    EXPECT_EQ(ov[0], 1);
    object_method(view, gensym("fadetinge"), kept);
    EXPECT_TRUE(pump_until([&] { return kprobe_overlays(view, ov) == 0 && ov[0] == 0; }, 5000));
    EXPECT_EQ(object_method(view, gensym("tinge"), reinterpret_cast<void *>(0L), boxes, nullptr, nullptr, nullptr,
                            reinterpret_cast<void *>(1L)),
              nullptr)
        << "nothing to tinge";

    object_method(view, gensym("disableui"), reinterpret_cast<void *>(1L));
    ASSERT_EQ(kprobe_overlays(view, ov), 0);
    EXPECT_EQ(ov[2], 1);
    object_method(view, gensym("disableui"), reinterpret_cast<void *>(0L));
    ASSERT_EQ(kprobe_overlays(view, ov), 0);
    EXPECT_EQ(ov[2], 0);

    object_method(view, gensym("updateoffset"), reinterpret_cast<void *>(-100L), reinterpret_cast<void *>(-50L));
    settle(view);
    t_rect vis{};
    object_method(view, gensym("getvisiblecanvasrect"), &vis);
    EXPECT_NEAR(vis.x, 100, 1);
    EXPECT_NEAR(vis.y, 50, 1);
}

} // namespace
