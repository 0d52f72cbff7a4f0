// The typed edit operations of the editing controller: each one applied,
// undone and redone gives the patcher exactly as it was before and after;
// the layout operations' arithmetic; coalescing of repeated rectangles;
// the stacking order's undo form, also on contradictory pairs; text entry
// that rebuilds a box; attributes of the patcher, of global objects and of
// parameters; snapshot lists; and bad or dangling atoms, as a damaged edit
// log replays them.
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../boxes/box_support.h"
#include "editing_fixture.h"
#include "kivo/stringobj.h"

namespace {

using namespace kivo::test;
using kivo::test::ed::EditingTest;
using kivo::test::pv::BoxSpec;
using kivo::test::pv::LineSpec;
using kivo::test::pv::patcher_json;

// ---- a box class whose object has a snapshot list and parameter attributes

// A snapshot list kept as (id, dictionary) in order; dictionaries are
// copies it owns, and a dictionary's "id" entry is its container id.
struct SnapList {
    // The same object_alloc-made t_object header as every other object here.
    t_object ob;
    // A heap vector owned by this object, set in opsbox_new and deleted in snaplist_free. Each
    // dictionary in it is a clone owned by the list.
    std::vector<std::pair<long, t_dictionary *>> *items;
};

// Reads the "id" entry. id starts at -1, so a null dictionary gives -1.
long snap_id_of(t_dictionary *d) {
    t_atom_long id = -1;
    if (d) dictionary_getlong(d, gensym("id"), &id);
    return static_cast<long>(id);
}

// Linear search by id, giving the position in items or -1. With duplicate ids the first one wins.
long snap_index(SnapList *l, long id) {
    for (size_t i = 0; i < l->items->size(); ++i)
        if ((*l->items)[i].first == id) return static_cast<long>(i);
    return -1;
}

// getcontainerid and getcontainerposition give a dictionary's id and an id's position.
// getcontainerbyid gives the stored dictionary itself, not a copy, or null for an unknown id.
long snap_getcontainerid(SnapList *, t_dictionary *d) { return snap_id_of(d); }
void *snap_getcontainerbyid(SnapList *l, long id) {
    const long i = snap_index(l, id);
    return i < 0 ? nullptr : (*l->items)[i].second;
}
long snap_getcontainerposition(SnapList *l, long id) { return snap_index(l, id); }
// Frees the old dictionary and stores a clone of d at the same position. The stored id is taken
// from d, not from the id argument, so a replacement can change an entry's id.
long snap_replacecontainer(SnapList *l, long id, t_dictionary *d) {
    const long i = snap_index(l, id);
    if (i < 0 || !d) return -1;
    object_free((*l->items)[i].second);
    (*l->items)[i] = {snap_id_of(d), dictionary_clone(d)};
    return 0;
}
// Inserts a clone at an index clamped to [0, size], and the fourth argument is unused. In the
// snapshot test, ids 1, 2 and 3 inserted at indexes 1, 2 and 3 into an empty list clamp to 0, 1
// and 2, giving 1, 2, 3 in order.
long snap_insertcontainer(SnapList *l, t_dictionary *d, long index, long) {
    if (!d) return -1;
    index = std::clamp(index, 0L, static_cast<long>(l->items->size()));
    l->items->insert(l->items->begin() + index, {snap_id_of(d), dictionary_clone(d)});
    return 0;
}
// Frees the dictionary before erasing its slot, so no clone is left behind.
long snap_deletecontainerandfile(SnapList *l, long id) {
    const long i = snap_index(l, id);
    if (i < 0) return -1;
    object_free((*l->items)[i].second);
    l->items->erase(l->items->begin() + i);
    return 0;
}
// Erases first and clamps against the shortened list. Moving id 1 in [1, 2, 3] to position 2
// erases it to [2, 3], keeps 2 (the size), and inserts at the end to give [2, 3, 1].
long snap_movecontainer(SnapList *l, long id, long position) {
    const long i = snap_index(l, id);
    if (i < 0) return -1;
    auto item = (*l->items)[i];
    l->items->erase(l->items->begin() + i);
    position = std::clamp(position, 0L, static_cast<long>(l->items->size()));
    l->items->insert(l->items->begin() + position, item);
    return 0;
}
// Renames in place by deleting and re-appending "name". The dictionary keeps its slot and id.
long snap_namecontainer(SnapList *l, long id, t_symbol *name) {
    const long i = snap_index(l, id);
    if (i < 0) return -1;
    t_dictionary *d = (*l->items)[i].second;
    dictionary_deleteentry(d, gensym("name"));
    dictionary_appendsym(d, gensym("name"), name);
    return 0;
}

// Frees every cloned dictionary, then the vector itself.
void snaplist_free(SnapList *l) {
    for (auto &it : *l->items) object_free(it.second);
    delete l->items;
}

// No new method, so lists are made with object_alloc in opsbox_new; the free method runs when the
// box frees its list.
t_class *snaplist_class() {
    static t_class *c = [] {
        t_class *k = class_new("opstest_snaplist", nullptr, as_method(snaplist_free), sizeof(SnapList), nullptr, 0);
        class_addmethod(k, as_method(snap_getcontainerid), "getcontainerid", AT_CANT, 0);
        class_addmethod(k, as_method(snap_getcontainerbyid), "getcontainerbyid", AT_CANT, 0);
        class_addmethod(k, as_method(snap_getcontainerposition), "getcontainerposition", AT_CANT, 0);
        class_addmethod(k, as_method(snap_replacecontainer), "replacecontainer", AT_CANT, 0);
        class_addmethod(k, as_method(snap_insertcontainer), "insertcontainer", AT_CANT, 0);
        class_addmethod(k, as_method(snap_deletecontainerandfile), "deletecontainerandfile", AT_CANT, 0);
        class_addmethod(k, as_method(snap_movecontainer), "movecontainer", AT_CANT, 0);
        class_addmethod(k, as_method(snap_namecontainer), "namecontainer", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// t_jbox comes first so the box machinery can treat this as a box. longname, level and autosave
// back the attributes parameter_longname, level and autosavesnapshot through offsetof.
struct OpsBox {
    t_jbox b;
    SnapList *list;
    t_symbol *longname;
    long level;
    long autosave;
};

// Frees the owned list, which frees its dictionaries, before the box part.
void opsbox_free(OpsBox *x) {
    if (x->list) object_free(x->list);
    jbox_free(&x->b);
}

// Gives out the list the box owns. Ownership stays with the box, and opsbox_free frees it.
void *opsbox_snapshotlist(OpsBox *x) { return x->list; }

// Declared ahead because opsbox_class passes it to class_new while its body calls opsbox_class.
void *opsbox_new(t_symbol *, long argc, t_atom *argv);

t_class *opsbox_class() {
    static t_class *c = [] {
        t_class *k = class_new("opstest_box", as_method(opsbox_new), as_method(opsbox_free), sizeof(OpsBox), nullptr,
                               AT_GIMME, 0);
        // Made with the same flags as other boxes made through make_uibox, plus the three
        // attributes and the "snapshotlist" method.
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, boxes::kUiFlags);
        class_addattr(k, attr_offset_new("parameter_longname", gensym("symbol"), 0, nullptr, nullptr,
                                         offsetof(OpsBox, longname)));
        class_addattr(k, attr_offset_new("level", gensym("long"), 0, nullptr, nullptr, offsetof(OpsBox, level)));
        class_addattr(k, attr_offset_new("autosavesnapshot", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(OpsBox, autosave)));
        class_addmethod(k, as_method(opsbox_snapshotlist), "snapshotlist", AT_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *opsbox_new(t_symbol *, long argc, t_atom *argv) {
    // make_uibox builds the box from the given atoms. The list and its vector are attached only
    // when the box and the list were both allocated.
    auto *x = static_cast<OpsBox *>(boxes::make_uibox<OpsBox>(opsbox_class(), boxes::kUiFlags, argc, argv));
    if (x) {
        x->list = static_cast<SnapList *>(object_alloc(snaplist_class()));
        if (x->list) x->list->items = new std::vector<std::pair<long, t_dictionary *>>();
    }
    return x;
}

// A text box whose text is its text field's: "settext" changes what it
// saves, and its font follows its height when sized with the font.
constexpr long kFieldFlags = JBOX_FLAG_TEXTFIELD | JBOX_FLAG_FONTATTR;

void *fieldbox_new(t_symbol *, long argc, t_atom *argv);

// A box class with no extra members, made through make_uibox with kFieldFlags; obj-4 in the
// standard patcher uses it.
t_class *fieldbox_class() {
    static t_class *c = [] {
        t_class *k = class_new("opstest_fieldbox", as_method(fieldbox_new), as_method(boxes::uibox_free),
                               sizeof(boxes::UiBox), nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, kFieldFlags);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *fieldbox_new(t_symbol *, long argc, t_atom *argv) {
    return boxes::make_uibox(fieldbox_class(), kFieldFlags, argc, argv);
}

// The lines where two texts differ, for readable failures.
std::string diff(const std::string &a, const std::string &b) {
    // Splits on '\n' and also cuts at i == size, so the last piece counts even if empty: "a\nb"
    // gives ["a", "b"], and "a\n" gives ["a", ""].
    auto lines = [](const std::string &t) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t i = 0; i <= t.size(); ++i)
            if (i == t.size() || t[i] == '\n') {
                out.push_back(t.substr(start, i - start));
                start = i + 1;
            }
        return out;
    };
    std::vector<std::string> la = lines(a), lb = lines(b);
    std::string out;
    for (size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
        const std::string x = i < la.size() ? la[i] : "<none>", y = i < lb.size() ? lb[i] : "<none>";
        if (x != y) out += "line " + std::to_string(i + 1) + ": " + x + "  |  " + y + "\n";
    }
    return out;
}

// ---- fixture

class Ops : public EditingTest {
protected:
    // Registers both test box classes before any patcher that names them is loaded.
    void SetUp() override {
        fieldbox_class();
        opsbox_class();
    }

    // Three object boxes, two cords from the first, a text box and a box in
    // the background, hidden, ignoring clicks and in the presentation.
    t_object *standard() {
        // Spec fields are id, text, x, y, width, height, inlets, outlets, extra JSON and class.
        // obj-1 has two outlets, with cords from outlet 0 to obj-2 and from outlet 1 to obj-3;
        // many cases below rely on these two cords.
        t_object *p = load(patcher_json(
            {{"obj-1", "t b b", 10, 50, 40, 22, 1, 2},
             {"obj-2", "+ 1", 200, 40, 40, 22, 2, 1},
             {"obj-3", "t b", 100, 120, 40, 22, 1, 1},
             {"obj-4", "some words", 300, 200, 80, 22, 1, 1, "", "opstest_fieldbox"},
             {"obj-5", "", 20, 300, 30, 30, 1, 1,
              R"(,"background":1,"hidden":1,"ignoreclick":1,"presentation":1,"presentation_rect":[5,5,30,30])",
              "kvt_uibox"}},
            {{"obj-1", 0, "obj-2", 0}, {"obj-1", 1, "obj-3", 0}}));
        EXPECT_NE(p, nullptr);
        return p;
    }

    // Sends a typed message to the controller with the atoms in av and returns the controller's
    // result.
    static long send(t_jpatchercontroller *x, const char *sel, std::vector<t_atom> av) {
        return object_method_typed(x, gensym(sel), static_cast<long>(av.size()), av.data(), nullptr);
    }

    // The boxes (front-most first) and cords, and the stacking order.
    static std::string whole(t_object *p) {
        // state() plus the stacking order, so operations that only reorder boxes still count as a
        // change.
        std::string s = state(p) + "order:";
        for (const std::string &id : order(p)) s += " " + id;
        return s + "\n";
    }

    // Box ids walked with jbox_get_nextobject from the first object.
    static std::vector<std::string> order(t_object *p) {
        std::vector<std::string> out;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
            out.push_back(jbox_get_id(b)->name);
        return out;
    }

    // The atom starts as a null object, so it stays null if no moniker is made. Callers free
    // m.value.w_obj, as the removelines cases do.
    static t_atom moniker(t_jpatchercontroller *x, t_object *o) {
        t_atom m;
        atom_setobj(&m, nullptr);
        kivo::ed::moniker_atom(x, o, &m);
        return m;
    }
};

// ---- every operation round-trips

TEST_F(Ops, EveryOperationUndoesToTheStateBeforeAndRedoesToTheStateAfter) {
    using Apply = std::function<void(t_object *, t_jpatchercontroller *)>;
    // A named operation applied to a fresh standard patcher through its controller.
    struct Case {
        const char *name;
        Apply apply;
    };
    // Wraps a plain message and its atoms into a Case action. The atoms are copied into the
    // lambda, so the vector outlives the call.
    auto sendop = [](const char *sel, std::vector<t_atom> av) {
        return [sel, av](t_object *, t_jpatchercontroller *x) { Ops::send(x, sel, av); };
    };
    // Each case must change the standard patcher and leave exactly one undo step. In setattr, the
    // atom after -1 counts the value atoms (four colour values here) that come before the box ids.
    const Case cases[] = {
        {"setboxrect", sendop("setboxrect", {Y("patching_rect"), L(1), Y("obj-1"), F(30), F(60), F(70), F(22)})},
        {"setboxrect presentation",
         sendop("setboxrect", {Y("presentation_rect"), L(1), Y("obj-5"), F(50), F(60), F(40), F(40)})},
        {"fixwidth", sendop("fixwidth", {Y("patching_rect"), Y("obj-1"), Y("obj-3")})},
        {"alignboxes", sendop("alignboxes", {Y("patching_rect"), Y("obj-1"), Y("obj-2"), Y("obj-3")})},
        {"alignboxes_specific",
         sendop("alignboxes_specific", {Y("patching_rect"), Y("align_right"), Y("obj-1"), Y("obj-2")})},
        {"distribute", sendop("distribute", {Y("patching_rect"), Y("distribute_vertically"), Y("obj-1"),
                                             Y("obj-2"), Y("obj-3")})},
        {"bringtofront", sendop("bringtofront", {Y("obj-4"), Y("obj-3")})},
        {"sendtoback", sendop("sendtoback", {Y("obj-1"), Y("obj-2")})},
        {"bringforward", sendop("bringforward", {Y("obj-3")})},
        {"sendbackward", sendop("sendbackward", {Y("obj-2")})},
        {"includebg", sendop("includebg", {Y("obj-2")})},
        {"excludebg", sendop("excludebg", {Y("obj-5")})},
        {"removeobjects", sendop("removeobjects", {Y("obj-1")})},
        {"removeobjects without refresh", sendop("removeobjects", {L(0), Y("obj-3"), Y("obj-4")})},
        {"removelines",
         [](t_object *p, t_jpatchercontroller *x) {
             // The first cord of the standard patcher, named by a moniker rather than a pointer.
             t_atom m = Ops::moniker(x, jpatcher_get_firstline(p));
             Ops::send(x, "removelines", {m});
             object_free(m.value.w_obj);
         }},
        {"removelines of a cord behind another",
         [](t_object *p, t_jpatchercontroller *x) {
             // The second cord, to check removal of a cord that is not first in the list.
             t_atom m = Ops::moniker(x, jpatchline_get_nextline(jpatcher_get_firstline(p)));
             Ops::send(x, "removelines", {m});
             object_free(m.value.w_obj);
         }},
        {"newlines",
         [](t_object *p, t_jpatchercontroller *x) {
             // Adds obj-2 outlet 0 to obj-3 inlet 0, a third cord beside the two standard ones.
             t_dictionary *d = boxes::json(
                 R"({"patchline":{"source":["obj-2",0],"destination":["obj-3",0]}})");
             ASSERT_NE(d, nullptr);
             Ops::send(x, "newlines", {O(d)});
             object_free(d);
             EXPECT_EQ(count_lines(p), 3);
         }},
        {"hide", sendop("hide", {Y("obj-1"), Y("obj-2")})},
        {"show", sendop("show", {Y("obj-5")})},
        {"ignoreclick", sendop("ignoreclick", {Y("obj-3")})},
        {"respondtoclick", sendop("respondtoclick", {Y("obj-5")})},
        {"addtopresentation", sendop("addtopresentation", {Y("obj-2")})},
        {"removefrompresentation", sendop("removefrompresentation", {Y("obj-5")})},
        {"setattr", sendop("setattr", {Y("color"), L(-1), L(4), F(1), F(0), F(0), F(1), Y("obj-1"), Y("obj-2")})},
        {"replace",
         [](t_object *p, t_jpatchercontroller *x) {
             // Replacing obj-1 with a three-outlet trigger keeps the box count at 5 and both
             // cords, since outlets 0 and 1 still exist.
             t_dictionary *d = boxes::json(
                 R"({"boxes":[{"box":{"kivoclass":"newobj","text":"t b b b","patching_rect":[0,0,60,22],)"
                 R"("numinlets":1,"numoutlets":3}}]})");
             ASSERT_NE(d, nullptr);
             Ops::send(x, "replace", {L(0), O(d), Y("obj-1")});
             object_free(d);
             EXPECT_EQ(count_boxes(p), 5);
             EXPECT_EQ(count_lines(p), 2) << "the new box takes the old box's cords";
         }},
        {"entertext that makes another object",
         [](t_object *, t_jpatchercontroller *x) {
             // "+ 5" makes a different object in obj-3's box, so the box is rebuilt.
             t_atom a = Y("obj-3");
             jpatchercontroller_beginentertext(x, &a);
             jpatchercontroller_entertext(x, &a, 0, "+ 5");
         }},
        {"entertext in a text box",
         [](t_object *, t_jpatchercontroller *x) {
             // Text entry in a text-field box changes its saved text without a new class.
             t_atom a = Y("obj-4");
             jpatchercontroller_beginentertext(x, &a);
             jpatchercontroller_entertext(x, &a, 0, "other words");
         }},
        {"cut", sendop("cut", {Y("obj-1"), Y("obj-2")})},
        {"duplicate", sendop("duplicate", {Y("obj-1"), Y("obj-2")})},
        {"newobjects",
         [](t_object *p, t_jpatchercontroller *x) {
             // The 0x10 flag atom is passed as it stands; the new box makes 6 boxes in all.
             t_dictionary *d = boxes::json(
                 R"({"box":{"kivoclass":"newobj","text":"t b","patching_rect":[400,10,40,22],)"
                 R"("numinlets":1,"numoutlets":1}})");
             ASSERT_NE(d, nullptr);
             Ops::send(x, "newobjects", {L(0x10), O(d)});
             object_free(d);
             EXPECT_EQ(count_boxes(p), 6);
         }},
    };
    // Every case starts from a fresh standard patcher. It checks that no transaction is left open,
    // that one step was recorded, that undo gives before, that redo gives after, and that a second
    // undo after the redo gives before again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *p = standard();
        ASSERT_NE(p, nullptr);
        t_jpatchercontroller *x = ctl(p);
        const std::string before = whole(p);
        c.apply(p, x);
        EXPECT_EQ(jpatchercontroller_insidetransaction(x), 0);
        const std::string after = whole(p);
        EXPECT_NE(after, before) << "the operation changed nothing";
        ASSERT_EQ(jpatchercontroller_canundo(x), 1);
        jpatchercontroller_undo(x);
        EXPECT_EQ(whole(p), before) << diff(whole(p), before);
        EXPECT_EQ(jpatchercontroller_canundo(x), 0) << "one step";
        jpatchercontroller_redo(x);
        EXPECT_EQ(whole(p), after) << diff(whole(p), after);
        jpatchercontroller_undo(x);
        EXPECT_EQ(whole(p), before) << "a second undo after a redo\n" << diff(whole(p), before);
    }
}

// ---- geometry

TEST_F(Ops, ThirtyRectanglesOfOneBoxInOneTransactionKeepTheFirstUndoAndTheLastDo) {
    // Thirty setboxrect calls on one box inside one transaction must coalesce into one undo entry
    // and one do entry.
    t_object *p = standard();
    t_jpatchercontroller *x = ctl(p);
    t_atom a = Y("obj-1");
    jpatchercontroller_begintransaction(x, "drag");
    for (int i = 1; i <= 30; ++i) {
        // For i = 30 the last rectangle is x = 10 + 30 = 40 and y = 50 + 60 = 110, the values redo
        // must give back.
        t_rect r = {10.0 + i, 50.0 + 2 * i, 40, 22};
        jpatchercontroller_setboxrect(x, 1, &a, gensym("patching_rect"), &r);
    }
    EXPECT_EQ(linklist_getsize(x->transaction->undo_invocations), 1);
    EXPECT_EQ(linklist_getsize(x->transaction->do_invocations), 1);
    jpatchercontroller_endtransaction(x);
    // Undo goes to the rectangle before the first call (10, 50), not to the one from i = 1.
    EXPECT_EQ(rect(box(p, "obj-1")).x, 40);
    jpatchercontroller_undo(x);
    EXPECT_EQ(rect(box(p, "obj-1")).x, 10);
    EXPECT_EQ(rect(box(p, "obj-1")).y, 50);
    jpatchercontroller_redo(x);
    EXPECT_EQ(rect(box(p, "obj-1")).x, 40);
    EXPECT_EQ(rect(box(p, "obj-1")).y, 110);
}

TEST_F(Ops, AlignBoxesLinesUpARowOnItsLeftmostBoxAndAColumnOnItsTopmost) {
    // Two boxes, where the larger spread picks a row or a column. Row case: x spread 190 against y
    // spread 10, so both take y 50 from obj-1, which has the smallest x. Column case: x spread 20
    // against y spread 180, so both take x 10 from obj-2 at y 20.
    struct Case {
        const char *what;
        double x1, y1, x2, y2;
        double wantx1, wanty1, wantx2, wanty2;
    } cases[] = {
        {"row: the y of the box with the smallest x", 10, 50, 200, 40, 10, 50, 200, 50},
        {"column: the x of the box with the smallest y", 30, 200, 10, 20, 10, 200, 10, 20},
        {"equal spreads count as a column", 0, 0, 10, 10, 0, 0, 0, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        t_object *p = load(patcher_json({{"obj-1", "t b", c.x1, c.y1, 40, 22}, {"obj-2", "t b", c.x2, c.y2, 40, 22}}));
        ASSERT_NE(p, nullptr);
        send(ctl(p), "alignboxes", {Y("patching_rect"), Y("obj-1"), Y("obj-2")});
        EXPECT_EQ(rect(box(p, "obj-1")).x, c.wantx1);
        EXPECT_EQ(rect(box(p, "obj-1")).y, c.wanty1);
        EXPECT_EQ(rect(box(p, "obj-2")).x, c.wantx2);
        EXPECT_EQ(rect(box(p, "obj-2")).y, c.wanty2);
        EXPECT_EQ(rect(box(p, "obj-2")).width, 40) << "sizes stay";
        EXPECT_EQ(jpatchercontroller_canundo(ctl(p)), 1);
    }
}

TEST_F(Ops, AlignToAnEdgeUsesTheBoundsOfAllBoxes) {
    // Bounds: left 10, right 140 (100 + 40), top 20, bottom 100 (70 + 30).
    struct Case {
        const char *option;
        double x1, y1, x2, y2;
    } cases[] = {
        {"align_left", 10, 20, 10, 70},
        {"align_center", 55, 20, 55, 70},
        {"align_right", 100, 20, 100, 70},
        {"align_top", 10, 20, 100, 20},
        {"align_middle", 10, 49, 100, 45},
        {"align_bottom", 10, 78, 100, 70},
        {"something_else", 10, 100, 100, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        t_object *p = load(patcher_json({{"obj-1", "t b", 10, 20, 40, 22}, {"obj-2", "t b", 100, 70, 40, 30}}));
        ASSERT_NE(p, nullptr);
        send(ctl(p), "alignboxes_specific", {Y("patching_rect"), Y(c.option), Y("obj-1"), Y("obj-2")});
        EXPECT_EQ(rect(box(p, "obj-1")).x, c.x1);
        EXPECT_EQ(rect(box(p, "obj-1")).y, c.y1);
        EXPECT_EQ(rect(box(p, "obj-2")).x, c.x2);
        EXPECT_EQ(rect(box(p, "obj-2")).y, c.y2);
    }
}

TEST_F(Ops, DistributeSpacesBoxesEvenlyAndLeavesOverlappingBoxesTouching) {
    // First case: sorted by x the order is obj-1, obj-3, obj-2 over the span 0 to 120. Widths sum
    // to 60, so the gap is (120 - 60) / 2 = 30, giving obj-3 at 0 + 20 + 30 = 50 and obj-2 at 100.
    struct Case {
        const char *what;
        const char *option;
        std::vector<double> x, w;
        std::vector<double> want;
    } cases[] = {
        {"sorted by x, equal gaps", "distribute_horizontally", {0, 100, 30}, {20, 20, 20}, {0, 100, 50}},
        {"overlap beyond the span: gap 0", "distribute_horizontally", {0, 10, 20}, {50, 50, 50}, {0, 50, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BoxSpec> specs;
        for (size_t i = 0; i < c.x.size(); ++i)
            specs.push_back({"obj-" + std::to_string(i + 1), "t b", c.x[i], 10, c.w[i], 22});
        t_object *p = load(patcher_json(specs));
        ASSERT_NE(p, nullptr);
        send(ctl(p), "distribute", {Y("patching_rect"), Y(c.option), Y("obj-1"), Y("obj-2"), Y("obj-3")});
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(rect(box(p, ("obj-" + std::to_string(i + 1)).c_str())).x, c.want[i]) << "box " << i + 1;
    }
}

// obj-4 is a field box with a font attribute. Setting its rect with flag 3, which has the bit of
// two set, and doubling its height is expected to double its font size.
TEST_F(Ops, SetboxrectWithFlagTwoScalesTheFontWithTheHeight) {
    t_object *p = standard();
    t_object *b = box(p, "obj-4");
    const double size = jbox_get_fontsize(b);
    t_atom a = Y("obj-4");
    t_rect r = rect(b);
    r.height *= 2;
    jpatchercontroller_setboxrect(ctl(p), 3, &a, gensym("patching_rect"), &r);
    EXPECT_NEAR(jbox_get_fontsize(b), 2 * size, 1e-9);
}

// ---- order

TEST_F(Ops, SetzorderRestoresAnOrderFromAnyStartAndGivesUpOnContradictions) {
    // Nine boxes placed left to right. Their initial stacking order is the order setzorder must
    // restore.
    std::vector<BoxSpec> specs;
    for (int i = 1; i <= 9; ++i) specs.push_back({"obj-" + std::to_string(i), "t b", 10.0 * i, 10, 20, 22});
    t_object *p = load(patcher_json(specs));
    ASSERT_NE(p, nullptr);
    t_jpatchercontroller *x = ctl(p);
    const std::vector<std::string> wanted = order(p);
    // The pairs of the wanted order, listed in a shuffled order.
    std::vector<t_atom> pairs;
    // A fixed seed keeps all twenty rounds the same from run to run.
    std::mt19937 rng(1234);
    std::vector<size_t> idx(wanted.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    for (int round = 0; round < 20; ++round) {
        std::shuffle(idx.begin(), idx.end(), rng);
        pairs.clear();
        for (size_t i : idx) {
            pairs.push_back(Y(wanted[i].c_str()));
            pairs.push_back(Y(i + 1 < wanted.size() ? wanted[i + 1].c_str() : ""));
        }
        // Scramble the patcher's order, then put it back.
        std::shuffle(idx.begin(), idx.end(), rng);
        for (size_t i : idx) object_method(box(p, wanted[i].c_str()), gensym("bringtofront"));
        EXPECT_EQ(jpatchercontroller_setzorder_imp(x, gensym("setzorder"), static_cast<long>(pairs.size()),
                                                    pairs.data()),
                  0);
        ASSERT_EQ(order(p), wanted) << "round " << round;
    }
    // Pairs that already hold change nothing.
    jpatchercontroller_setzorder_imp(x, gensym("setzorder"), static_cast<long>(pairs.size()), pairs.data());
    EXPECT_EQ(order(p), wanted);

    // Contradictory pairs from a damaged log end; the boxes stay in the patcher.
    t_atom cyclic[] = {Y("obj-1"), Y("obj-2"), Y("obj-2"), Y("obj-1"), Y("obj-3"), Y("obj-3"),
                       Y("obj-4"), Y("obj-99"), Y("obj-98"), Y("obj-4")};
    EXPECT_EQ(jpatchercontroller_setzorder_imp(x, gensym("setzorder"), 10, cyclic), 0);
    EXPECT_EQ(count_boxes(p), 9);
    // Three atoms cannot form pairs, so the call returns -1.
    EXPECT_EQ(jpatchercontroller_setzorder_imp(x, gensym("setzorder"), 3, cyclic), -1) << "an odd count";
    // None of the setzorder calls, however many, left an undo step.
    EXPECT_EQ(jpatchercontroller_canundo(x), 0) << "setzorder records nothing";
}

// ---- removal and text

TEST_F(Ops, RemovedBoxesComeBackWithTheirIdsAndCordsAndGoAgainOnRedo) {
    // Removing obj-1 and obj-3 takes both cords, since both start at obj-1.
    t_object *p = standard();
    t_jpatchercontroller *x = ctl(p);
    const std::vector<std::string> was = order(p);
    t_atom a[] = {Y("obj-1"), Y("obj-3")};
    EXPECT_EQ(jpatchercontroller_removeobjects(x, 2, a), 0);
    EXPECT_STREQ(jpatchercontroller_topundoname(x), "removeobjects");
    EXPECT_EQ(box(p, "obj-1"), nullptr);
    EXPECT_EQ(count_lines(p), 0);
    jpatchercontroller_undo(x);
    ASSERT_NE(box(p, "obj-1"), nullptr);
    ASSERT_NE(box(p, "obj-3"), nullptr);
    // Undo must restore both cords and each box's place in the stacking order. Redo leaves 5 - 2 =
    // 3 boxes.
    EXPECT_EQ(count_lines(p), 2);
    EXPECT_EQ(order(p), was) << "each box back in its place in the stacking order";
    jpatchercontroller_redo(x);
    EXPECT_EQ(box(p, "obj-1"), nullptr);
    EXPECT_EQ(count_boxes(p), 3);
}

TEST_F(Ops, TextThatMakesAnotherObjectGivesBackThePreviousObjectWithItsCordsOnUndo) {
    // obj-1 holds "t b b" with two outlets. Retyping it as "+ 7" is recorded as "typing" and keeps
    // the box id while changing its class to "+".
    t_object *p = standard();
    t_jpatchercontroller *x = ctl(p);
    t_atom a = Y("obj-1");
    t_symbol *before = object_classname(jbox_get_object(box(p, "obj-1")));
    jpatchercontroller_beginentertext(x, &a);
    EXPECT_EQ(jpatchercontroller_entertext(x, &a, 0, "+ 7"), 0);
    EXPECT_STREQ(jpatchercontroller_topundoname(x), "typing");
    ASSERT_NE(box(p, "obj-1"), nullptr);
    EXPECT_EQ(object_classname(jbox_get_object(box(p, "obj-1"))), gensym("+"));
    EXPECT_EQ(count_lines(p), 1) << "\"+\" has one outlet, so the cord from outlet 1 goes";
    jpatchercontroller_undo(x);
    ASSERT_NE(box(p, "obj-1"), nullptr);
    EXPECT_EQ(object_classname(jbox_get_object(box(p, "obj-1"))), before);
    EXPECT_EQ(count_lines(p), 2);
    jpatchercontroller_redo(x);
    EXPECT_EQ(object_classname(jbox_get_object(box(p, "obj-1"))), gensym("+"));
    // A null box atom or an id with no box makes entertext return -1.
    EXPECT_EQ(jpatchercontroller_entertext(x, nullptr, 0, "x"), -1);
    t_atom gone = Y("obj-42");
    EXPECT_EQ(jpatchercontroller_entertext(x, &gone, 0, "x"), -1);
}

// ---- attributes

TEST_F(Ops, PatcherAttributesCoalesceAndGlobalOnesLeaveNothingToUndo) {
    // Three gridsize changes in one transaction coalesce into one undo and one do entry. Undo
    // gives the original grid and redo gives the last value, 30.
    t_object *p = standard();
    t_jpatchercontroller *x = ctl(p);
    double gx = 0, gy = 0;
    jpatcher_get_gridsize(p, &gx, &gy);
    jpatchercontroller_begintransaction(x, "grid");
    for (double v : {20.0, 25.0, 30.0}) {
        t_atom g[] = {F(v), F(v)};
        jpatchercontroller_setpatcherattr(x, gensym("gridsize"), 2, g);
    }
    EXPECT_EQ(linklist_getsize(x->transaction->undo_invocations), 1);
    EXPECT_EQ(linklist_getsize(x->transaction->do_invocations), 1);
    jpatchercontroller_endtransaction(x);
    jpatchercontroller_undo(x);
    double ux = 0, uy = 0;
    jpatcher_get_gridsize(p, &ux, &uy);
    EXPECT_EQ(ux, gx);
    jpatchercontroller_redo(x);
    jpatcher_get_gridsize(p, &ux, &uy);
    EXPECT_EQ(ux, 30);

    // A global object: the change is made and nothing is left to undo.
    t_object *other = standard();
    t_symbol *name = gensym("opstest_global_patcher");
    name->thing = other;
    // The stack is drained both ways so the top serial number is stable before the global change
    // is tried.
    t_jpatchercontroller *y = ctl(p);
    while (jpatchercontroller_canundo(y)) jpatchercontroller_undo(y);
    while (jpatchercontroller_canredo(y)) jpatchercontroller_redo(y);
    const long serial = jpatchercontroller_topserialnumber(y);
    // Atoms are the name, the attribute, the value count, then the values. The change lands on the
    // other patcher while the serial and the transaction state stay as they were.
    t_atom av[] = {Y("opstest_global_patcher"), Y("gridsize"), L(2), F(40), F(40)};
    EXPECT_EQ(jpatchercontroller_setglobalattr_imp(y, gensym("setglobalattr"), 5, av), 0);
    jpatcher_get_gridsize(other, &ux, &uy);
    EXPECT_EQ(ux, 40);
    EXPECT_EQ(jpatchercontroller_topserialnumber(y), serial);
    EXPECT_EQ(jpatchercontroller_insidetransaction(y), 0);
    t_atom unbound[] = {Y("opstest_nobody"), Y("gridsize"), L(2), F(40), F(40)};
    EXPECT_EQ(jpatchercontroller_setglobalattr_imp(y, gensym("setglobalattr"), 5, unbound), -1);
    // Symbols are global, so the binding is removed to keep it from reaching later code that looks
    // up the same name.
    name->thing = nullptr;
}

TEST_F(Ops, ParameterAttributesUndoToTheValueTheParameterHad) {
    // One box found by its parameter_longname "gain", with level 3 as the value undo must return
    // to.
    t_object *p = load(patcher_json({{"obj-1", "", 10, 10, 30, 30, 1, 1, R"(,"parameter_longname":"gain","level":3)",
                                      "opstest_box"}}));
    ASSERT_NE(p, nullptr);
    t_jpatchercontroller *x = ctl(p);
    t_object *b = box(p, "obj-1");
    t_atom v = L(9);
    EXPECT_EQ(jpatchercontroller_setparameterattr(x, gensym("gain"), gensym("level"), 1, &v), 0);
    EXPECT_EQ(object_attr_getlong(b, gensym("level")), 9);
    EXPECT_STREQ(jpatchercontroller_topundoname(x), "parameterattrchange");
    jpatchercontroller_undo(x);
    EXPECT_EQ(object_attr_getlong(b, gensym("level")), 3);
    jpatchercontroller_redo(x);
    EXPECT_EQ(object_attr_getlong(b, gensym("level")), 9);
    // "volume" names no parameter, so the call returns -1.
    EXPECT_EQ(jpatchercontroller_setparameterattr(x, gensym("volume"), gensym("level"), 1, &v), -1)
        << "no parameter of that name";
}

// ---- snapshots

TEST_F(Ops, SnapshotEditsRecordWithTheirCategoryAndRoundTrip) {
    t_object *p = load(patcher_json({{"obj-1", "", 10, 10, 30, 30, 1, 1, "", "opstest_box"}}));
    ASSERT_NE(p, nullptr);
    t_jpatchercontroller *x = ctl(p);
    t_object *b = box(p, "obj-1");
    // Reaches the box's own list through the OpsBox layout, since the box object is an OpsBox.
    SnapList *list = reinterpret_cast<OpsBox *>(b)->list;
    ASSERT_NE(list, nullptr);
    // Shows the list as "id:name " entries plus the autosave field, so reordering, renaming and
    // autosave all show as changes.
    auto shown = [&] {
        std::string s;
        for (auto &[id, d] : *list->items) {
            t_symbol *n = nullptr;
            dictionary_getsym(d, gensym("name"), &n);
            s += std::to_string(id) + ":" + (n ? n->name : "") + " ";
        }
        return s + "auto=" + std::to_string(reinterpret_cast<OpsBox *>(b)->autosave);
    };
    auto snap = [](long id, const char *name) {
        t_dictionary *d = dictionary_new();
        dictionary_appendlong(d, gensym("id"), id);
        dictionary_appendsym(d, gensym("name"), gensym(name));
        return d;
    };
    // Filled straight through snap_insertcontainer, so these three entries leave no undo step.
    for (auto [id, name] : {std::pair<long, const char *>{1, "one"}, {2, "two"}, {3, "three"}}) {
        t_dictionary *d = snap(id, name);
        snap_insertcontainer(list, d, id, 0);
        object_free(d);
    }
    struct Case {
        const char *what;
        std::function<long()> apply;
    };
    // The cases run in turn on the same list, so each one's before is the previous one's after.
    // replacesnapshot first gives "1:one 2:TWO 3:three".
    const Case cases[] = {
        {"replacesnapshot",
         [&] {
             t_dictionary *d = snap(2, "TWO");
             const long r = jpatchercontroller_replacesnapshot(x, b, 2, d);
             object_free(d);
             return r;
         }},
        {"addsnapshot",
         [&] {
             t_dictionary *d = snap(7, "seven");
             const long r = jpatchercontroller_addsnapshot(x, b, d, 1);
             object_free(d);
             return r;
         }},
        {"deletesnapshot", [&] { return jpatchercontroller_deletesnapshot(x, b, 2, 2); }},
        {"movesnapshot", [&] { return jpatchercontroller_movesnapshot(x, b, 1, 2); }},
        {"namesnapshot", [&] { return jpatchercontroller_namesnapshot(x, b, 3, gensym("three"), gensym("drei")); }},
        {"autosavesnapshot", [&] { return jpatchercontroller_autosavesnapshot(x, b, 1); }},
    };
    // Each edit must return 0, change the shown list, record under the category "snapshotlist",
    // and round-trip through undo and redo.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = shown();
        EXPECT_EQ(c.apply(), 0);
        const std::string after = shown();
        EXPECT_NE(after, before);
        EXPECT_EQ(jpatchercontroller_topundocategory(x), gensym("snapshotlist"));
        jpatchercontroller_undo(x);
        EXPECT_EQ(shown(), before);
        jpatchercontroller_redo(x);
        EXPECT_EQ(shown(), after);
    }
    // An object without a snapshot list: nothing happens.
    t_object *q = standard();
    EXPECT_EQ(jpatchercontroller_deletesnapshot(ctl(q), box(q, "obj-1"), 1, 0), 0);
    EXPECT_EQ(jpatchercontroller_canundo(ctl(q)), 0);
}

// ---- bad atoms

TEST_F(Ops, BadOrDanglingAtomsChangeNothingAndCrashNothing) {
    t_object *p = standard();
    t_jpatchercontroller *x = ctl(p);
    // A moniker of a box that is gone, and one of a cord that is gone.
    t_dictionary *gonebox = dictionary_new();
    dictionary_appendsym(gonebox, gensym("type"), gensym("jbox"));
    dictionary_appendsym(gonebox, gensym("id"), gensym("obj-77"));
    // A moniker of a cord from obj-2 outlet 0 to obj-3. The standard cords all start at obj-1, so
    // it matches none.
    t_dictionary *gonecord = dictionary_new();
    dictionary_appendsym(gonecord, gensym("type"), gensym("jpatchline"));
    dictionary_appendsym(gonecord, gensym("box1"), gensym("obj-2"));
    dictionary_appendlong(gonecord, gensym("outletnum"), 0);
    dictionary_appendsym(gonecord, gensym("box2"), gensym("obj-3"));
    dictionary_appendlong(gonecord, gensym("inletnum"), 0);
    using Imp = long (*)(t_jpatchercontroller *, t_symbol *, long, t_atom *);
    struct Case {
        const char *what;
        Imp imp;
        std::vector<t_atom> av;
        long want;
    } cases[] = {
        {"moveboxes without boxes", jpatchercontroller_moveboxes_imp, {Y("patching_rect"), F(1), F(1)}, -1},
        {"moveboxes with a symbol for dx", jpatchercontroller_moveboxes_imp,
         {Y("patching_rect"), Y("a"), F(1), Y("obj-1")}, -1},
        {"sizeboxes", jpatchercontroller_sizeboxes_imp, {Y("patching_rect"), F(1), F(1), Y("obj-1")}, -1},
        {"setboxrect too short", jpatchercontroller_setboxrect_imp, {Y("patching_rect"), L(1), Y("obj-1")}, -1},
        {"setboxrect of another attribute", jpatchercontroller_setboxrect_imp,
         {Y("color"), L(1), Y("obj-1"), F(1), F(1), F(1), F(1)}, -1},
        {"setboxrect with a symbol for x", jpatchercontroller_setboxrect_imp,
         {Y("patching_rect"), L(1), Y("obj-1"), Y("x"), F(1), F(1), F(1)}, -1},
        {"setboxrect of a gone box", jpatchercontroller_setboxrect_imp,
         {Y("patching_rect"), L(1), O(gonebox), F(1), F(1), F(1), F(1)}, 0},
        {"fixwidth too short", jpatchercontroller_fixwidth_imp, {Y("patching_rect")}, 0},
        {"alignboxes of one box", jpatchercontroller_alignboxes_imp, {Y("patching_rect"), Y("obj-1")}, 0},
        {"distribute of two boxes", jpatchercontroller_distribute_imp,
         {Y("patching_rect"), Y("distribute_vertically"), Y("obj-1"), Y("obj-2")}, 0},
        {"distribute of gone boxes", jpatchercontroller_distribute_imp,
         {Y("patching_rect"), Y("distribute_vertically"), Y("obj-1"), O(gonebox), Y("obj-66")}, 0},
        {"setzorder odd", jpatchercontroller_setzorder_imp, {Y("obj-1")}, -1},
        {"bringtofront nothing", jpatchercontroller_bringtofront_imp, {}, -1},
        {"bringtofront of a gone box", jpatchercontroller_bringtofront_imp, {O(gonebox)}, 0},
        {"newobjects without atoms", jpatchercontroller_newobjects_imp, {}, -1},
        {"newobjects with a symbol for flags", jpatchercontroller_newobjects_imp, {Y("x")}, -1},
        {"removeobjects with only a flag", jpatchercontroller_removeobjects_imp, {L(1)}, -1},
        {"removeobjects of a gone box", jpatchercontroller_removeobjects_imp, {O(gonebox)}, -1},
        {"newlines of a non-dictionary", jpatchercontroller_newlines_imp, {Y("obj-1"), L(3)}, 0},
        {"removelines of a gone cord", jpatchercontroller_removelines_imp, {O(gonecord), O(gonebox)}, 0},
        {"completeconnection with symbols", jpatchercontroller_completeconnection_imp,
         {Y("a"), Y("obj-1"), L(0)}, -1},
        {"completeconnection of a box", jpatchercontroller_completeconnection_imp,
         {O(gonebox), O(gonebox), L(0)}, -1},
        {"replace without a dictionary", jpatchercontroller_replaceboxes_imp, {L(0), Y("obj-1")}, -1},
        {"entertext of a gone box", jpatchercontroller_entertext_imp, {O(gonebox), L(0), Y("t b")}, -1},
        {"entertext with a symbol flag", jpatchercontroller_entertext_imp, {Y("obj-1"), Y("x")}, -1},
        {"copy nothing", jpatchercontroller_copyboxes_imp, {O(gonebox)}, -1},
        {"cut nothing", jpatchercontroller_cutboxes_imp, {Y("obj-66")}, -1},
        {"duplicate nothing", jpatchercontroller_duplicateboxes_imp, {Y("obj-66")}, -1},
        {"setattr with n past the end", jpatchercontroller_setattr_imp,
         {Y("hidden"), L(-1), L(5), L(1), Y("obj-1")}, -1},
        {"setattr with a negative n", jpatchercontroller_setattr_imp, {Y("hidden"), L(-1), L(-1), Y("obj-1")}, -1},
        {"setattr without boxes", jpatchercontroller_setattr_imp, {Y("hidden"), L(-1), L(1), L(1)}, -1},
        {"setattr of gone boxes", jpatchercontroller_setattr_imp,
         {Y("hidden"), L(-1), L(1), L(1), O(gonebox), O(gonecord)}, 0},
        {"hide nothing", jpatchercontroller_hideobjects_imp, {}, -1},
        {"setpatcherattr with n past the end", jpatchercontroller_setpatcherattr_imp,
         {Y("gridsize"), L(3), F(1)}, -1},
        {"setglobalattr of the empty name", jpatchercontroller_setglobalattr_imp, {Y(""), Y("a"), L(0)}, -1},
        {"setparameterattr of no parameter", jpatchercontroller_setparameterattr_imp,
         {Y("gain"), Y("level"), L(1), L(2)}, -1},
        {"adddependency", jpatchercontroller_adddependency_imp, {Y("a.txt"), Y("TEXT")}, -1},
        {"setdependency", jpatchercontroller_setdependency_imp, {Y("a.txt")}, -1},
        {"removedependency", jpatchercontroller_removedependency_imp, {Y("a.txt")}, -1},
        {"restoredependencies", jpatchercontroller_restoredependencies_imp, {}, -1},
        {"replacesnapshot without a dictionary", jpatchercontroller_replacesnapshot_imp,
         {Y("obj-1"), L(1), L(2)}, -1},
        {"addsnapshot of a gone object", jpatchercontroller_addsnapshot_imp, {O(gonebox), O(gonecord), L(0)}, 0},
        {"namesnapshot with numbers for names", jpatchercontroller_namesnapshot_imp,
         {Y("obj-1"), L(1), L(2), L(3)}, -1},
    };
    // Compared with state(), not whole(), so only boxes and cords must stay the same after each
    // case.
    const std::string before = state(p);
    for (Case &c : cases) {
        // Empty argument lists are passed as a null pointer with count 0.
        EXPECT_EQ(c.imp(x, gensym("op"), static_cast<long>(c.av.size()), c.av.empty() ? nullptr : c.av.data()),
                  c.want)
            << c.what;
        EXPECT_EQ(state(p), before) << c.what;
        EXPECT_EQ(jpatchercontroller_insidetransaction(x), 0) << c.what;
    }
    // After all the bad calls there is still nothing to undo. Removing dependency 0 fails and
    // clearing dependencies returns -1.
    EXPECT_EQ(jpatchercontroller_canundo(x), 0);
    EXPECT_NE(jpatchercontroller_removedependencyat(x, 0), 0) << "no dependency at 0";
    EXPECT_EQ(jpatchercontroller_cleardependencies(x), -1);
    object_free(gonebox);
    object_free(gonecord);
}

TEST_F(Ops, ADamagedHistoryReplaysWithoutHarm) {
    // Commands whose invocations name nothing, carry wrong types or too
    // few atoms, as a damaged edit log would hold them.
    const std::string json =
        R"({"undo":{"savedserialnumber":0,"undostack":[{"name":"damaged","serialnumber":1,)"
        R"("do_invocations":[)"
        R"({"message":"setzorder","arguments":["obj-1","obj-2","obj-2","obj-1"]},)"
        R"({"message":"setboxrect","arguments":["patching_rect",1,{"type":"jbox","id":"obj-9"},1,2,3,4]},)"
        R"({"message":"removeobjects","arguments":[{"type":"jbox","id":"obj-9"}]},)"
        R"({"message":"newlines","arguments":["nonsense",)"
        R"({"patchline":{"source":["obj-9",0],"destination":["obj-1",0]}}]},)"
        R"({"message":"removelines","arguments":[)"
        R"({"type":"jpatchline","box1":"obj-9","outletnum":0,"box2":"obj-1","inletnum":0}]},)"
        R"({"message":"setattr","arguments":["hidden",-1,7,1]},)"
        R"({"message":"entertext","arguments":[{"type":"jbox","id":"obj-9"},0,"t b"]},)"
        R"({"message":"replacesnapshot","arguments":[{"type":"jbox","id":"obj-9"},1,{"id":1}]},)"
        R"({"message":"newobjects","arguments":["x"]},)"
        R"({"message":"replace","arguments":[0,"notadictionary","obj-1"]}],)"
        R"("undo_invocations":[{"message":"setpatcherattr","arguments":["gridsize",9]},)"
        R"({"message":"alignboxes_specific","arguments":["patching_rect"]},)"
        R"({"message":"distribute","arguments":[1,2,3,4,5]}]}]}})";
    t_object *p = standard();
    t_jpatchercontroller *x = ctl(p);
    t_dictionary *d = boxes::json(json.c_str());
    ASSERT_NE(d, nullptr);
    jpatchercontroller_restoreundofromdictionary(x, d);
    object_free(d);
    // The damaged command is on the stack. Undoing and redoing it must keep all 5 boxes and 2
    // cords and leave no transaction open.
    ASSERT_EQ(jpatchercontroller_canundo(x), 1);
    jpatchercontroller_undo(x);
    jpatchercontroller_redo(x);
    EXPECT_EQ(count_boxes(p), 5);
    EXPECT_EQ(count_lines(p), 2);
    EXPECT_EQ(jpatchercontroller_insidetransaction(x), 0);
}

} // namespace
