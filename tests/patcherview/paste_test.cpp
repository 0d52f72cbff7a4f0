// New objects, paste and placement: the cascade of pastes, paste at a
// point, pastes of legacy text, damaged clipboard text, collision
// avoidance, auto-connection, lining up connections, and what undo and
// redo make of all of them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "editing_fixture.h"
#include "kernel/attr_answers.h"
#include "boxes/boxgeom_internal.h"
#include "boxes/jbox_internal.h"
#include "kivo/dictobj.h"
#include "patcher/patcher_queries.h"
#include "kivo/post.h"
#include "kivo/sysmem.h"
#include "kivo/systemclip.h"
#include "runtime/patchertext_internal.h"

namespace {

using namespace kivo::test;
using kivo::test::ed::EditingTest;
using kivo::test::pv::BoxSpec;
using kivo::test::pv::LineSpec;
using kivo::test::pv::patcher_json;

// The string's size is passed along with its bytes. TearDown puts an empty string so one test's
// clipboard never reaches the next.
void put(const std::string &text) { systemclip_puttext(text.data(), static_cast<long>(text.size())); }

// Stands in for a patcher view: the attributes and messages the placement
// code asks a view for, with the visible canvas rectangle a test sets.
struct FakeView {
    // Kept first so the pointer object_alloc returns can be used as a FakeView, as with_view does
    // through reinterpret_cast.
    t_object ob;
    // Each is read and written through a char attribute that view_class registers by offset;
    // view_new sets all three to 0.
    char presentation, locked, gridsnap;
    // Heap vectors owned by the view. sel_get and sel_set choose one by attribute name, and
    // view_free deletes both.
    std::vector<t_atom> *selboxes, *sellines;
    // Returned whole by view_visible for the getvisiblecanvasrect message. view_new starts it at
    // 640 by 480 from the origin, and a test may change it before a paste.
    t_rect visible;
};

// Serves both selection attributes. The attribute's getname picks the vector: any name but
// selectedlines means the boxes. Its atoms are handed to answer_atoms for the caller.
t_kivo_err sel_get(FakeView *x, t_object *attr, long *ac, t_atom **av) {
    t_symbol *name = static_cast<t_symbol *>(object_method(attr, gensym("getname")));
    auto *v = name == gensym("selectedlines") ? x->sellines : x->selboxes;
    return kivo::attr::answer_atoms(ac, av, v->data(), static_cast<long>(v->size()));
}
// Replaces the chosen vector's contents with the ac atoms given, so a selection the placement code
// sets, such as a paste selecting what it made, can be read back through selboxes.
t_kivo_err sel_set(FakeView *x, t_object *attr, long ac, t_atom *av) {
    t_symbol *name = static_cast<t_symbol *>(object_method(attr, gensym("getname")));
    auto *v = name == gensym("selectedlines") ? x->sellines : x->selboxes;
    v->assign(av, av + ac);
    return 0;
}
void view_visible(FakeView *x, t_rect *out) { *out = x->visible; }
// Declared ahead because view_class hands it to class_new before its body appears, while view_new
// itself calls view_class.
void *view_new(t_symbol *, long, t_atom *);
// Deletes the two vectors that view_new allocated.
void view_free(FakeView *x) {
    delete x->selboxes;
    delete x->sellines;
}

// The class is built once, on first call, by a lambda initialising a function-local static.
// Because view_new calls this, the first view made registers the class.
t_class *view_class() {
    static t_class *c = [] {
        t_class *k = class_new("pastetest_view", as_method(view_new), as_method(view_free), sizeof(FakeView), nullptr,
                               AT_GIMME, 0);
        for (const char *name : {"presentation", "locked", "gridsnap"}) {
            // The name's first letter picks the field's offset: 'p' gives presentation, 'l' gives
            // locked, and anything else gives gridsnap.
            long off = name[0] == 'p' ? offsetof(FakeView, presentation)
                                      : name[0] == 'l' ? offsetof(FakeView, locked) : offsetof(FakeView, gridsnap);
            class_addattr(k, attr_offset_new(name, gensym("char"), 0, nullptr, nullptr, off));
        }
        for (const char *name : {"selectedboxes", "selectedlines"})
            class_addattr(k, attribute_new(name, gensym("object"), 0, as_method(sel_get), as_method(sel_set)));
        class_addmethod(k, as_method(view_visible), "getvisiblecanvasrect", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}
void *view_new(t_symbol *, long, t_atom *) {
    // object_alloc goes through view_class, so the class exists before the first allocation.
    auto *x = static_cast<FakeView *>(object_alloc(view_class()));
    // Starts unlocked, out of presentation and without grid snapping; the placement code reads
    // these through the attributes.
    x->presentation = x->locked = x->gridsnap = 0;
    x->selboxes = new std::vector<t_atom>;
    x->sellines = new std::vector<t_atom>;
    x->visible = t_rect{0, 0, 640, 480};
    return x;
}

class Paste : public EditingTest {
protected:
    // Clears the controller's view pointer before freeing the view, so the controller holds no
    // pointer to a freed object. Then the clipboard is emptied and the base teardown runs.
    void TearDown() override {
        if (view) {
            if (x) x->view = nullptr;
            object_free(view);
        }
        put("");
        EditingTest::TearDown();
    }
    void open(const std::vector<BoxSpec> &boxes, const std::vector<LineSpec> &lines = {}) {
        // Sets p and x, which every test, and TearDown through x, rely on.
        p = load(patcher_json(boxes, lines));
        ASSERT_NE(p, nullptr);
        x = ctl(p);
        ASSERT_NE(x, nullptr);
    }
    FakeView *with_view() {
        // Installs a FakeView as the controller's view, so the placement code asks it for
        // selection, lock state and the visible rectangle. TearDown frees it.
        view = static_cast<t_object *>(view_new(nullptr, 0, nullptr));
        x->view = view;
        return reinterpret_cast<FakeView *>(view);
    }
    // The boxes made since the patcher had `before` of them (the newest last).
    std::vector<t_object *> boxes_after(long before) {
        // Counts by position in the patcher's object order, not by identity. With before taken
        // just ahead of a paste, it yields the boxes at that index and after it.
        std::vector<t_object *> out;
        long i = 0;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b), ++i)
            if (i >= before) out.push_back(b);
        return out;
    }
    // A new box dictionary ({"kivoclass", "text", "patching_rect"}).
    static t_dictionary *newbox(const char *text, double bx, double by, double w = 40, double h = 22) {
        // Width and height default to 40 by 22, the size of the tests' "t b" boxes. The dictionary
        // goes straight to createobject.
        t_dictionary *d = dictionary_new();
        dictionary_appendsym(d, gensym("kivoclass"), gensym("newobj"));
        dictionary_appendsym(d, gensym("text"), gensym(text));
        t_atom r[4] = {F(bx), F(by), F(w), F(h)};
        dictionary_appendatoms(d, gensym("patching_rect"), 4, r);
        return d;
    }

    t_object *p = nullptr;
    t_jpatchercontroller *x = nullptr;
    // Stays null unless with_view is called, and TearDown only frees the view when it is set.
    t_object *view = nullptr;
};

TEST_F(Paste, RepeatedPastesCascadeAndEachUndoesAndRedoesInPlace) {
    open({{"obj-1", "t b", 100, 100, 40, 22}});
    t_atom a = id_atom(box(p, "obj-1"));
    jpatchercontroller_copyboxes(x, 1, &a, 0);
    EXPECT_EQ(jpatchercontroller_canundo(x), 0) << "a copy records nothing";
    // The copied box sits at 100,100, and each paste steps 15 further on both axes: 115, then 130,
    // then 145.
    for (double want : {115.0, 130.0, 145.0}) {
        const long before = count_boxes(p);
        ASSERT_EQ(jpatchercontroller_paste(x), 0);
        std::vector<t_object *> made = boxes_after(before);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(rect(made[0]).x, want);
        EXPECT_EQ(rect(made[0]).y, want);
    }
    EXPECT_EQ(count_boxes(p), 4);
    // Snapshot taken after the third paste. Undo takes out only that box, and redo must give back
    // a state string identical to this one.
    const std::string pasted = state(p);
    jpatchercontroller_undo(x);
    EXPECT_EQ(count_boxes(p), 3) << "one paste is one step";
    jpatchercontroller_redo(x);
    EXPECT_EQ(state(p), pasted) << "redo rebuilds the box where it was, with its id";
}

TEST_F(Paste, CutThenPasteLandsInPlaceAndTheNextPasteSteps) {
    open({{"obj-1", "t b", 100, 100, 40, 22}});
    t_atom a = id_atom(box(p, "obj-1"));
    jpatchercontroller_cutboxes(x, 1, &a);
    ASSERT_EQ(count_boxes(p), 0);
    // After a cut the first paste lands on the cut box's own place, 100,100. Only the paste after
    // it steps by 15, to 115,115.
    ASSERT_EQ(jpatchercontroller_paste(x), 0);
    t_object *first = jpatcher_get_firstobject(p);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(rect(first).x, 100);
    EXPECT_EQ(rect(first).y, 100);
    ASSERT_EQ(jpatchercontroller_paste(x), 0);
    // Index 1, because the first paste left one box in the patcher.
    std::vector<t_object *> made = boxes_after(1);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(rect(made[0]).x, 115);
    EXPECT_EQ(rect(made[0]).y, 115);
}

TEST_F(Paste, PasteAtPutsTheGroupsTopLeftCornerOnThePointWithItsCords) {
    open({{"obj-1", "t b", 100, 100, 40, 22}, {"obj-2", "t b", 160, 140, 40, 22}}, {{"obj-1", 0, "obj-2", 0}});
    t_atom av[2] = {id_atom(box(p, "obj-1")), id_atom(box(p, "obj-2"))};
    jpatchercontroller_copyboxes(x, 2, av, 1);
    // The group's top-left is the smaller corner of the two boxes, 100,100. Pasting at 300,200
    // shifts everything by 200,100, so obj-2 at 160,140 lands at 360,240.
    ASSERT_EQ(jpatchercontroller_pasteat(x, 300, 200), 0);
    std::vector<t_object *> made = boxes_after(2);
    ASSERT_EQ(made.size(), 2u);
    const t_rect r0 = rect(made[0]), r1 = rect(made[1]);
    EXPECT_EQ(std::min(r0.x, r1.x), 300);
    EXPECT_EQ(std::min(r0.y, r1.y), 200);
    EXPECT_EQ(std::max(r0.x, r1.x), 360) << "the boxes keep their places in the group";
    EXPECT_EQ(count_lines(p), 2) << "the cord between the copied boxes comes along";
    // pasteat must leave the offset switch off and the patcher's offset point at 0,0 once it is
    // done.
    EXPECT_EQ(x->offset_disabled, 0);
    double ox = -1, oy = -1;
    jpatcher_getoffset(p, &ox, &oy);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, 0) << "the offset point is back at the origin";
}

TEST_F(Paste, LegacyPatcherTextPastesItsBoxesAndCords) {
    open({});
    put("kivo v2;\r#N vpatcher 10 10 400 400;\r#P newex 30 40 50 196617 t b;\r"
        "#P newex 30 90 50 196617 t b;\r#P connect 1 0 0 0;\r#N pack 1 2;\r#P pop;\r");
    // The stray creation ("#N pack") is not made: nothing would own it.
    ASSERT_EQ(jpatchercontroller_paste(x), 0);
    EXPECT_EQ(count_boxes(p), 2);
    EXPECT_EQ(count_lines(p), 1);
    // A single undo removes both boxes and their cord, so the whole legacy paste is one step.
    jpatchercontroller_undo(x);
    EXPECT_EQ(count_boxes(p), 0);
}

TEST_F(Paste, DamagedClipboardTextChangesNothing) {
    open({{"obj-1", "t b", 100, 100, 40, 22}});
    // Compresses a valid one-box list, then overwrites six bytes in the middle of the compressed
    // text so it no longer decodes. The handle is freed once its text is copied out.
    t_handle h = sysmem_newhandle(0);
    const std::string json = R"({"boxes":[{"box":{"id":"obj-9","kivoclass":"newobj","text":"t b","patching_rect":[1,2,40,22]}}]})";
    compression_compressjson(json.data(), static_cast<int>(json.size()), h);
    std::string damaged(*h);
    sysmem_freehandle(h);
    damaged.replace(damaged.size() / 2, 6, "AAAAAA");
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"unparsable JSON with boxes", R"({"boxes":[{"box":{"id":)"},
        {"damaged compressed text", damaged},
        {"legacy text whose copy text has no #E", "kivo v2;\r#P window clipboard copytext abc;\r#P newex 1 1 1 1 t b;\r"},
        {"bytes that are not UTF-8", "{\"boxes\":[\xff]}"},
    };
    const std::string before = state(p);
    // Each case must fail with the same first error and leave everything untouched: patcher state,
    // undo history, dirty flag, open transaction and paste cascade.
    for (const Case &c : cases) {
        put(c.text);
        // Made inside the loop, so each case sees only the posts of its own paste.
        PostCapture posts;
        EXPECT_NE(jpatchercontroller_paste(x), 0) << c.what;
        std::vector<std::string> errors = posts.texts(POST_KIND_ERROR);
        ASSERT_FALSE(errors.empty()) << c.what;
        EXPECT_EQ(errors[0], "clipboard JSON conversion") << c.what;
        EXPECT_EQ(state(p), before) << c.what;
        EXPECT_EQ(jpatchercontroller_canundo(x), 0) << c.what;
        EXPECT_FALSE(jpatcher_get_dirty(p)) << c.what;
        EXPECT_EQ(jpatchercontroller_insidetransaction(x), 0) << c.what;
        EXPECT_EQ(x->paste_offset.x, 0) << c.what << ": a paste that read nothing leaves the cascade";
    }
}

TEST_F(Paste, ANewBoxSlidesRightClearOfTheBoxesItWouldTouch) {
    // A row: 100..140, 150..190; the new box lands on the first.
    open({{"obj-1", "t b", 100, 100, 40, 22}, {"obj-2", "t b", 150, 100, 40, 22}, {"obj-3", "t b", 100, 300, 700, 22}});
    // obj-1 spans 100..140 and obj-2 spans 150..190 on one row. A box put at 110 touches obj-1;
    // sliding clear of it would touch obj-2, so it ends 3 past 190, at 193.
    const long flags = NEWOBJ_FRONT | NEWOBJ_AVOIDCOLLISION;
    t_object *made = jpatchercontroller_createobject(x, newbox("+ 1", 110, 105), flags);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(rect(made).x, 193) << "3 units clear of the row's right edge";
    EXPECT_EQ(rect(made).y, 105) << "never moved vertically";
    const std::string placed = state(p);
    jpatchercontroller_undo(x);
    EXPECT_EQ(count_boxes(p), 3);
    jpatchercontroller_redo(x);
    EXPECT_EQ(state(p), placed) << "redo rebuilds it at its final place";

    // At y 305 the new box overlaps only obj-3, which spans 100..800. Clearing it would mean a
    // slide of about 693 units, past the 500 limit, so x stays 110.
    made = jpatchercontroller_createobject(x, newbox("+ 2", 110, 305), flags);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(rect(made).x, 110) << "more than 500 units away: it stays where it was put";
}

TEST_F(Paste, InsertingWithOneCordSelectedSplicesTheBoxIntoIt) {
    open({{"obj-1", "t b", 100, 100, 40, 22}, {"obj-2", "t b", 100, 300, 40, 22}}, {{"obj-1", 0, "obj-2", 0}});
    FakeView *v = with_view();
    const std::string before = state(p);
    t_atom cord;
    atom_setobj(&cord, jpatcher_get_firstline(p));
    // The patcher's only cord is put in the view's line selection. That selected cord is what
    // makes NEWOBJ_AUTOCONNECT splice the new box in, rather than connect it to a box.
    v->sellines->assign(1, cord);
    // The box is asked for at 400,400, yet it must end up between the cord's two ends, so the
    // splice also moves it.
    t_object *made = jpatchercontroller_createobject(x, newbox("+ 1", 400, 400), NEWOBJ_FRONT | NEWOBJ_AUTOCONNECT);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(count_lines(p), 2);
    EXPECT_EQ(jpatcher_findcord(p, box(p, "obj-1"), 0, made, 0) != nullptr, true);
    EXPECT_EQ(jpatcher_findcord(p, made, 0, box(p, "obj-2"), 0) != nullptr, true);
    EXPECT_EQ(jpatcher_findcord(p, box(p, "obj-1"), 0, box(p, "obj-2"), 0), nullptr) << "the old cord is gone";
    EXPECT_GT(rect(made).y, 100);
    EXPECT_LT(rect(made).y, 300) << "between the two ends";
    EXPECT_EQ(x->saved_selboxes_count + x->saved_sellines_count, 0) << "the saved selection is freed";
    const t_rect placed = rect(made);
    v->sellines->clear();
    jpatchercontroller_undo(x);
    EXPECT_EQ(state(p), before) << "one undo restores the old cord and removes the box";
    jpatchercontroller_redo(x);
    made = jpatcher_get_firstobject(p); // the front-most, as the paste put it
    t_object *again = nullptr;
    // The redone box is found as the one that is neither obj-1 nor obj-2, not by where it sits in
    // the object order.
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        if (b != box(p, "obj-1") && b != box(p, "obj-2")) again = b;
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(rect(again).y, placed.y) << "redo rebuilds the box at its final place";
    EXPECT_NE(jpatcher_findcord(p, box(p, "obj-1"), 0, again, 0), nullptr);
    EXPECT_NE(jpatcher_findcord(p, again, 0, box(p, "obj-2"), 0), nullptr);
    EXPECT_EQ(count_lines(p), 2);
}

TEST_F(Paste, ANewBoxConnectsToTheOneSelectedBoxByItsHeight) {
    open({{"obj-1", "t b", 100, 100, 40, 22}});
    FakeView *v = with_view();
    t_atom sel;
    atom_setobj(&sel, box(p, "obj-1"));
    // With exactly one box selected, the new box at y 200 lies below obj-1, so the cord runs from
    // obj-1's outlet to the new box.
    v->selboxes->assign(1, sel);
    t_object *below = jpatchercontroller_createobject(x, newbox("+ 1", 100, 200), NEWOBJ_AUTOCONNECT);
    ASSERT_NE(below, nullptr);
    EXPECT_NE(jpatcher_findcord(p, box(p, "obj-1"), 0, below, 0), nullptr) << "from the higher box to the lower";
    // obj-1 is selected again before the second create, so the one-box rule applies to it and not
    // to whatever the first create left selected.
    v->selboxes->assign(1, sel);
    t_object *above = jpatchercontroller_createobject(x, newbox("+ 2", 100, 20), NEWOBJ_AUTOCONNECT);
    ASSERT_NE(above, nullptr);
    EXPECT_NE(jpatcher_findcord(p, above, 0, box(p, "obj-1"), 0), nullptr);
    EXPECT_EQ(rect(above).y, 20) << "without the mouse preference the box is not moved";
    EXPECT_EQ(count_lines(p), 2);

    // Two boxes selected: nothing to connect to.
    t_atom two[2] = {sel, {}};
    atom_setobj(two + 1, below);
    v->selboxes->assign(two, two + 2);
    jpatchercontroller_createobject(x, newbox("+ 3", 100, 400), NEWOBJ_AUTOCONNECT);
    EXPECT_EQ(count_lines(p), 2);
}

TEST_F(Paste, KeepingPastesVisibleBringsThemToTheVisibleCanvasAndRestartsTheCascade) {
    // The copied box sits at 2000,2000, far outside the 640 by 480 visible rectangle, so the paste
    // is brought into view.
    open({{"obj-1", "t b", 2000, 2000, 40, 22}});
    FakeView *v = with_view();
    v->visible = t_rect{0, 0, 640, 480};
    t_atom a = id_atom(box(p, "obj-1"));
    jpatchercontroller_copyboxes(x, 1, &a, 0);
    ASSERT_EQ(jpatchercontroller_paste(x), 0);
    std::vector<t_object *> made = boxes_after(1);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(rect(made[0]).x, 15) << "visible origin plus the cascade offset";
    EXPECT_EQ(rect(made[0]).y, 15);
    EXPECT_EQ(v->selboxes->size(), 1u) << "the paste selects what it made";

    // An x offset of 600 is past 640 - 50 = 590. The next paste therefore restarts the cascade at
    // 15, and the stored offset moves on to 30.
    x->paste_offset = t_pt{600, 20};
    ASSERT_EQ(jpatchercontroller_paste(x), 0);
    made = boxes_after(2);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(rect(made[0]).x, 15) << "an offset past the visible right edge - 50 restarts at 15";
    EXPECT_EQ(x->paste_offset.x, 30);
}

TEST_F(Paste, LiningUpConnectionsPutsEachInletUnderItsOutletInOneStep) {
    // obj-1:0 -> obj-2:0 moves the destination; obj-3:0 -> obj-4:1 moves the
    // source, whose outlet 0 must come over inlet 1.
    open({{"obj-1", "t b", 100, 100, 40, 22}, {"obj-2", "t b", 157, 200, 40, 22},
          {"obj-3", "t b", 20, 300, 40, 22}, {"obj-4", "pack 0 0", 300, 400, 80, 22, 2, 1}},
         {{"obj-1", 0, "obj-2", 0}, {"obj-3", 0, "obj-4", 1}});
    t_atom av[4] = {id_atom(box(p, "obj-1")), id_atom(box(p, "obj-2")), id_atom(box(p, "obj-3")),
                    id_atom(box(p, "obj-4"))};
    t_rect in1{}, out0{};
    // The port rectangles are measured before aligning, so the expected centre uses the boxes' own
    // inlet and outlet geometry.
    ASSERT_EQ(jbox_ioplacement(jbox_cast(box(p, "obj-4")), nullptr, 1, &in1, 0), 0);
    ASSERT_EQ(jbox_ioplacement(jbox_cast(box(p, "obj-3")), nullptr, 0, &out0, 1), 0);
    const std::string before = state(p);
    ASSERT_EQ(count_lines(p), 2);
    // obj-2 at 157 moves to 100, under obj-1. obj-4 keeps 300, and obj-3 moves so that the centre
    // of its outlet 0 and the centre of obj-4's inlet 1 share one x.
    jpatchercontroller_alignconnections_imp(x, nullptr, 4, av);
    EXPECT_EQ(rect(box(p, "obj-1")).x, 100);
    EXPECT_EQ(rect(box(p, "obj-2")).x, 100);
    EXPECT_DOUBLE_EQ(rect(box(p, "obj-3")).x + out0.x + out0.width / 2, 300 + in1.x + in1.width / 2);
    EXPECT_EQ(rect(box(p, "obj-4")).x, 300);
    jpatchercontroller_undo(x);
    EXPECT_EQ(state(p), before) << "one step";
}

TEST_F(Paste, DictionariesPasteAtAPointByNameAndFromFiles) {
    open({});
    t_dictionary *d = dictionary_new();
    t_dictionary *b = newbox("t b", 5, 5);
    t_dictionary *wrap = dictionary_new();
    // Builds {"boxes": [{"box": {...}}]}, the same nesting a patcher's JSON uses for its boxes.
    dictionary_appenddictionary(wrap, gensym("box"), &b->ob);
    t_atom w;
    atom_setobj(&w, wrap);
    dictionary_appendatoms(d, gensym("boxes"), 1, &w);
    t_symbol *name = gensym("pastetest_dict");
    // name is passed by address, so the paste below uses the name the dictionary was registered
    // under. reg is freed at the end.
    t_dictionary *reg = dictobj_register(d, &name);
    ASSERT_EQ(jpatchercontroller_pastedictionaryat(x, name, nullptr, 250, 120), 0);
    ASSERT_EQ(count_boxes(p), 1);
    EXPECT_EQ(rect(jpatcher_get_firstobject(p)).x, 250);
    EXPECT_EQ(rect(jpatcher_get_firstobject(p)).y, 120);

    PostCapture posts;
    // An unknown name returns -1 and posts a single error that names it.
    EXPECT_EQ(jpatchercontroller_pastedictionaryat(x, gensym("pastetest_nosuch"), nullptr, 0, 0), -1);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), std::vector<std::string>{"no dict for pastetest_nosuch"});

    // A patcher file: its "patcher" dictionary lands at the point.
    char file[] = "/tmp/pastetest_XXXXXX.kivopat";
    // The 8 keeps the ".kivopat" suffix out of the six X's that mkstemps replaces.
    const int fd = mkstemps(file, 8);
    ASSERT_GE(fd, 0);
    const std::string text = patcher_json({{"obj-1", "t b", 70, 80, 40, 22}, {"obj-2", "t b", 90, 130, 40, 22}});
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    ASSERT_EQ(jpatchercontroller_pastefileat(x, file, nullptr, 400, 300), 0);
    std::remove(file);
    // Index 1, because the dictionary paste already left one box.
    std::vector<t_object *> made = boxes_after(1);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(std::min(rect(made[0]).x, rect(made[1]).x), 400);
    EXPECT_EQ(std::min(rect(made[0]).y, rect(made[1]).y), 300);
    // A missing file still returns 0, yet adds no box.
    EXPECT_EQ(jpatchercontroller_pastefileat(x, "/tmp/pastetest_missing.kivopat", nullptr, 0, 0), 0);
    EXPECT_EQ(count_boxes(p), 3) << "a file that is not found adds nothing";
    object_free(reg);
}

} // namespace
