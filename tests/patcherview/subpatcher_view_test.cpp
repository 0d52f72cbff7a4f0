// A patcher's view and window messages ("front", "selectbox", "ownervis",
// "notify" from its views and other senders) and the subpatcher view box
// as a user meets it in a real view: its context menu, a patcher file
// dropped on it, double-click and its other messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/jbox.h"
#include "kivo/jdrag.h"
#include "kivo/jpatcher.h"
#include "editing/controller_internal.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/jwind.h"
#include "kivo/jaccess.h"
#include "kivo/path.h"
#include "kivo/post.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "kivo/transform.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_services.h"
#include "params/snapshot_list.h"
#include "patcherview/canvas_probe.h"
#include "prefs/defaults.h"
#include "pv_fixture.h"

namespace subpatcher_view_test {
namespace {

using kivo::test::pv::patcher_json;

t_symbol *S(const char *s) { return gensym(s); }

const std::string kInner =
    R"({"rect":[200.0,200.0,300.0,200.0],"boxes":[{"box":{"kivoclass":"newobj","id":"in-1",)"
    R"("text":"+ 1","patching_rect":[20,20,40,22],"numinlets":2,"numoutlets":1}}],"lines":[]})";

std::string outer_with(const std::string &bpatcher_box) {
    return R"({"patcher":{"fileversion":1,"rect":[60.0,60.0,500.0,400.0],"boxes":[{"box":)" + bpatcher_box +
           R"(}],"lines":[]}})";
}

const std::string kEmbedded = outer_with(
    R"({"kivoclass":"bpatcher","id":"bp","embed":1,"patching_rect":[10,10,200,120],"patcher":)" + kInner + "}");

// The patchers shown in windows now.
std::set<t_object *> window_patchers() {
    std::set<t_object *> out;
    jwind_iterate(
        [](t_object *owner, void *arg, t_jwind *) -> long {
            if (owner && object_classname(owner) == gensym("patcherview"))
                static_cast<std::set<t_object *> *>(arg)->insert(object_attr_getobj(owner, gensym("patcher")));
            return 0;
        },
        &out);
    return out;
}

std::vector<std::string> item_texts(t_object *obj) {
    long choice = 0, count = 0;
    t_atom *items = nullptr;
    object_method(obj, S("contextmenu"), &choice, &count, &items);
    std::vector<std::string> out;
    for (long i = 0; i < count; ++i) out.push_back(atom_getsym(items + i)->name);
    if (items) sysmem_freeptr(items);
    return out;
}

// The visible windows showing p (a view inside a box is no window).
long visible_views(t_object *p) {
    struct Count {
        t_object *p;
        long n;
    } c{p, 0};
    jwind_iterate(
        [](t_object *owner, void *arg, t_jwind *) -> long {
            auto *c = static_cast<Count *>(arg);
            if (owner && object_classname(owner) == gensym("patcherview") &&
                object_attr_getobj(owner, gensym("patcher")) == c->p && patcherview_get_visible(owner))
                ++c->n;
            return 0;
        },
        &c);
    return c.n;
}

class SubpatcherView : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        if (!class_findbyname(S("box"), S("bpatcher"))) GTEST_SKIP() << "no bpatcher class";
        before_ = window_patchers();
    }
    void TearDown() override {
        // Patchers a menu item or "front" opened in a window of their own.
        for (t_object *p : window_patchers())
            if (!before_.count(p) && !owned(p) && !jpatcher_cast(p)->box) object_free(p);
        PatcherViewTest::TearDown();
    }
    bool owned(t_object *p) const {
        for (t_object *q : patchers)
            if (q == p) return true;
        return false;
    }
    // The patcher shown by the box "bp" of outer.
    static t_object *shown(t_object *outer) {
        t_object *bp = box(outer, "bp");
        return bp ? jbox_get_object(bp) : nullptr;
    }
    // A patcher file with n "+ 1" boxes in a fresh folder; its full path.
    std::string patcher_file(const char *name, int n) {
        char tmpl[] = "/tmp/kvt_bpview_XXXXXX";
        folder_ = mkdtemp(tmpl) ? tmpl : "/tmp";
        std::vector<kivo::test::pv::BoxSpec> boxes;
        for (int i = 0; i < n; ++i)
            boxes.push_back({"f-" + std::to_string(i), "+ 1", 20.0 + 60 * i, 20, 40, 22, 2, 1});
        const std::string path = folder_ + "/" + name;
        std::ofstream(path) << patcher_json(boxes);
        return path;
    }
    static long box_count(t_object *p) {
        long n = 0;
        for (t_object *b = p ? jpatcher_get_firstobject(p) : nullptr; b; b = jbox_get_nextobject(b)) ++n;
        return n;
    }
    std::set<t_object *> before_;
    std::string folder_;
};

// ---- the patcher's messages

TEST_F(SubpatcherView, APatcherInABoxCanBeShownThereATopLevelOneCannot) {
    t_object *outer = load(kEmbedded);
    ASSERT_NE(outer, nullptr);
    t_object *inner = shown(outer);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(inner, S("candisplayview"))), 1);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(outer, S("candisplayview"))), 0);
    EXPECT_EQ(object_method(outer, S("getboxview")), nullptr);
    auto *inside = static_cast<t_object *>(object_method(inner, S("getboxview")));
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(object_attr_getobj(inside, S("patcher")), inner);
    EXPECT_FALSE(patcherview_get_visible(inside)) << "a view for the box, with no window";
    object_free(inside);
}

// A subpatcher's window closes without freeing it: each way of bringing
// it to the front can be tried in turn. A top-level patcher opens too.
TEST_F(SubpatcherView, FrontShowsAHiddenPatcherAfterTheCurrentWorkAndWcloseHidesIt) {
    t_object *outer = load(kEmbedded);
    ASSERT_NE(outer, nullptr);
    t_object *inner = shown(outer);
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(visible_views(inner), 0);
    for (const char *front : {"front", "frontnocheck"}) {
        SCOPED_TRACE(front);
        object_method(inner, S(front));
        EXPECT_EQ(visible_views(inner), 0) << "deferred to the low-priority queue";
        EXPECT_TRUE(pump_until([&] { return visible_views(inner) == 1; }));
        object_method(inner, S("wclose"));
        EXPECT_TRUE(pump_until([&] { return visible_views(inner) == 0; }));
    }
    t_object *top = load(patcher_json({{"obj-1", "+ 1", 20, 20, 40, 22, 2, 1}}));
    ASSERT_NE(top, nullptr);
    object_method(top, S("front"));
    EXPECT_TRUE(pump_until([&] { return visible_views(top) == 1; }));
    // "makeview" makes a view with an owner, shown by "vis" later.
    auto *view = static_cast<t_object *>(object_method(top, S("makeview"), nullptr));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(object_attr_getobj(view, S("patcher")), top);
}

TEST_F(SubpatcherView, DisposeFreesTheBoxThatHoldsThePatcher) {
    t_object *outer = load(kEmbedded);
    ASSERT_NE(outer, nullptr);
    t_object *inner = shown(outer);
    ASSERT_NE(inner, nullptr);
    object_method(inner, S("dispose"));
    EXPECT_NE(box(outer, "bp"), nullptr) << "not before the queue runs";
    EXPECT_TRUE(pump_until([&] { return box(outer, "bp") == nullptr; }));
    EXPECT_EQ(box_count(outer), 0);
}

TEST_F(SubpatcherView, SelectBoxEditsTheWholeTextNowOrOnceThePatcherIsShown) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 20, 20, 40, 22, 2, 1}}));
    ASSERT_NE(p, nullptr);
    t_object *b = box(p, "obj-1");
    t_atom a;
    atom_setobj(&a, b);
    EXPECT_EQ(object_method_typed(p, S("selectbox"), 1, &a, nullptr), 0);
    EXPECT_EQ(jpatcher_get_firstview(p), nullptr) << "held until shown";
    object_method(p, S("vis"));
    t_object *view = jpatcher_get_firstview(p);
    ASSERT_NE(view, nullptr);
    settle(view);
    EXPECT_EQ(teprobe_edit_box(view), b);
    char *text = nullptr;
    long start = -1, end = -1, caret = -1;
    ASSERT_EQ(teprobe_text(view, &text, &start, &end, &caret), 0);
    EXPECT_STREQ(text, "+ 1");
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 3) << "all of it selected";
    sysmem_freeptr(text);

    // Bad input: no box, another patcher's box, a number: an error, and
    // the edit goes on where it was.
    t_object *other = load(patcher_json({{"obj-9", "- 1", 20, 20, 40, 22, 2, 1}}));
    t_atom bad[3];
    atom_setsym(bad, S("no-such-box"));
    atom_setobj(bad + 1, box(other, "obj-9"));
    atom_setlong(bad + 2, 7);
    for (t_atom &x : bad) object_method_typed(p, S("selectbox"), 1, &x, nullptr);
    settle(view);
    EXPECT_EQ(teprobe_edit_box(view), b);
    EXPECT_EQ(jpatcher_get_firstview(other), nullptr);
}

TEST_F(SubpatcherView, OwnervisGivesTheFirstViewItsOwnerAndRefusesANonObject) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 20, 20, 40, 22, 2, 1}}));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_method(p, S("ownervis"), nullptr), nullptr);
    EXPECT_EQ(jpatcher_get_firstview(p), nullptr);
    t_dictionary *owner = dictionary_new();
    auto *view = static_cast<t_object *>(object_method(p, S("ownervis"), owner));
    ASSERT_NE(view, nullptr);
    settle(view);
    EXPECT_EQ(object_attr_getobj(view, S("owner")), &owner->ob);
    object_attr_setobj(view, S("owner"), nullptr);
    object_free(owner);
}

// A selection in one view tinges it in the patcher's other views that show
// the other mode (patching or presentation), not in those that show the
// same; a mouse drag holds the tinge back until it ends.
TEST_F(SubpatcherView, ASelectionTingesTheOtherModesViews) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 20, 20, 40, 22, 2, 1}}));
    ASSERT_NE(p, nullptr);
    object_attr_setlong(box(p, "obj-1"), S("presentation"), 1);
    t_object *a = make_view(p, "jwind"), *same = make_view(p, "jwind"), *other = make_view(p, "jwind");
    ASSERT_TRUE(a && same && other);
    for (t_object *v : {a, same, other}) object_attr_setlong(v, S("locked"), 0);
    object_attr_setlong(other, S("presentation"), 1);
    settle(other);
    auto tinges = [](t_object *v) {
        long out[3] = {0, 0, 0};
        kprobe_overlays(v, out);
        return out[0];
    };
    const long same_before = tinges(same), other_before = tinges(other);
    object_notify(a, S("startdrag"), nullptr);
    t_atom sel;
    atom_setobj(&sel, box(p, "obj-1"));
    object_attr_setvalueof(a, S("selectedboxes"), 1, &sel);
    settle(other);
    EXPECT_EQ(tinges(other), other_before) << "not while dragging";
    object_notify(a, S("enddrag"), nullptr);
    settle(other);
    EXPECT_GT(tinges(other), other_before);
    EXPECT_EQ(tinges(same), same_before);
    // A view going away leaves the patcher deaf to it, not pointing at it.
    object_free(same);
    object_notify(a, S("enddrag"), nullptr);
}

// Notifications the patcher must not act on: from itself, from an object
// that only claims to be the defaults, from a stranger about a project it
// does not hold. A project's "free" lets it go.
TEST_F(SubpatcherView, NotifyActsOnlyForItsOwnSenders) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 20, 20, 40, 22, 2, 1}}));
    ASSERT_NE(p, nullptr);
    t_dictionary *stranger = dictionary_new();
    // Data a stranger sends is never read: a bad pointer does no harm.
    auto *junk = reinterpret_cast<void *>(static_cast<t_ptr_int>(0x10));
    for (const char *msg : {"defaultvaluechanged", "free", "startmoveboxes", "endmoveboxes", "attr_modified"})
        EXPECT_EQ(object_method(p, S("notify"), S("nobox"), S(msg), stranger, junk), nullptr) << msg;
    object_method(p, S("notify"), S("nobox"), S("defaultvaluechanged"), p, junk);

    t_dictionary *project = dictionary_new();
    jpatcher_setproject(p, &project->ob);
    EXPECT_EQ(jpatcher_cast(p)->project, &project->ob);
    object_method(p, S("notify"), S("nobox"), S("free"), stranger, nullptr);
    EXPECT_EQ(jpatcher_cast(p)->project, &project->ob) << "only the project's own free";
    object_free(project);
    EXPECT_EQ(jpatcher_cast(p)->project, nullptr);
    object_free(stranger);
}

// A parameter's change (data 1) makes the current snapshot no longer
// valid; other changes leave it.
TEST_F(SubpatcherView, AParameterChangeMarksTheCurrentSnapshotNoLongerValid) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 20, 20, 40, 22, 2, 1}}));
    ASSERT_NE(p, nullptr);
    t_snapshotlist *list = snapshotlist_get(p);
    if (!list) GTEST_SKIP() << "no snapshot lists in this build";
    list->valid = 1;
    t_dictionary *hub = dictionary_new();
    object_method(p, S("notify"), S("nobox"), S("param_valuechanged"), hub, nullptr);
    EXPECT_EQ(list->valid, 1);
    object_method(p, S("notify"), S("nobox"), S("param_valuechanged"), hub, reinterpret_cast<void *>(1));
    EXPECT_EQ(list->valid, 0);
    object_free(hub);
}

// ---- the subpatcher view box

TEST_F(SubpatcherView, ContextMenuItemsNameWhatTheBoxShows) {
    const std::string file = patcher_file("kvt_menu.kivopat", 2);
    ASSERT_EQ(path_addnamed(1, folder_.c_str(), 0, 0), 0);
    path_buildcache();
    struct Case {
        const char *what;
        std::string box;
        std::vector<std::string> items;
    } cases[] = {
        {"embedded", R"({"kivoclass":"bpatcher","id":"bp","embed":1,"patching_rect":[10,10,200,120],"patcher":)" +
                         kInner + "}",
         {"New Patcher With Contents of Embedded Patcher", "New View of Embedded Patcher"}},
        {"from a file", R"({"kivoclass":"bpatcher","id":"bp","name":"kvt_menu.kivopat","patching_rect":[10,10,200,120]})",
         {"Open Original kvt_menu.kivopat", "New View of kvt_menu.kivopat"}},
        {"no patcher", R"({"kivoclass":"bpatcher","id":"bp","patching_rect":[10,10,200,120]})", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        t_object *outer = load(outer_with(c.box));
        ASSERT_NE(outer, nullptr);
        t_object *bp = box(outer, "bp");
        ASSERT_NE(bp, nullptr);
        EXPECT_EQ(item_texts(bp), c.items);
        if (c.items.empty()) continue;
        // Item 2 opens a window view of the patcher shown in the box.
        t_object *inner = jbox_get_object(bp);
        long choice = 2;
        object_method(bp, S("contextmenu"), &choice, nullptr, nullptr);
        EXPECT_TRUE(pump_until([&] { return visible_views(inner) == 1; }));
        // Item 1: a new patcher with the same boxes, or the file itself.
        std::set<t_object *> shown_before = window_patchers();
        choice = 1;
        object_method(bp, S("contextmenu"), &choice, nullptr, nullptr);
        pump(20);
        std::vector<t_object *> fresh;
        for (t_object *p : window_patchers())
            if (!shown_before.count(p)) fresh.push_back(p);
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_NE(fresh[0], inner);
        EXPECT_EQ(box_count(fresh[0]), box_count(inner));
    }
    path_removenamed(folder_.c_str());
    path_buildcache();
    std::remove(file.c_str());
}

// A patcher file dropped on the box in an unlocked view, as the UI library
// hands it over: "Set Patcher" is offered, the box shows the file's
// patcher, and one undo brings the embedded contents back.
TEST_F(SubpatcherView, DroppingAPatcherFileSetsThePatcherInOneUndoStep) {
    const std::string file = patcher_file("kvt_dropped.kivopat", 3);
    t_object *outer = load(kEmbedded);
    ASSERT_NE(outer, nullptr);
    t_object *view = make_view(outer, "jwind");
    ASSERT_NE(view, nullptr);
    object_attr_setlong(view, S("locked"), 0);
    settle(view);
    t_object *bp = box(outer, "bp");
    ASSERT_EQ(box_count(jbox_get_object(bp)), 1);
    const char *files[] = {file.c_str()};
    ASSERT_EQ(dropprobe_box_files(view, bp, "interested", 1, files, 100, 60), 1);
    ASSERT_EQ(dropprobe_box_files(view, bp, "drop", 1, files, 100, 60), 0);
    settle(view);
    bp = box(outer, "bp");
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(box_count(jbox_get_object(bp)), 3) << "the file's patcher is shown";
    t_jpatchercontroller *c = jpatcher_getcontroller(outer);
    ASSERT_NE(c, nullptr);
    // Named by the interface file's transaction texts when it is read.
    const std::string undo = jpatchercontroller_topundoname(c);
    EXPECT_TRUE(undo == "Set Patcher" || undo == "dragpatcher") << undo;
    jpatchercontroller_undo(c);
    settle(view);
    bp = box(outer, "bp");
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(box_count(jbox_get_object(bp)), 1) << "the embedded contents are back";
    EXPECT_NE(jbox_get_object(box(jbox_get_object(bp), "in-1")), nullptr);

    // A file that has gone: the error is posted, the box keeps its patcher.
    std::remove(file.c_str());
    ASSERT_EQ(dropprobe_box_files(view, bp, "interested", 1, files, 100, 60), 1);
    ASSERT_EQ(dropprobe_box_files(view, bp, "drop", 1, files, 100, 60), 0);
    settle(view);
    bp = box(outer, "bp");
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(box_count(jbox_get_object(bp)), 1);

    // A text file is no patcher: nothing is offered.
    const std::string text = folder_ + "/kvt_notes.txt";
    std::ofstream(text) << "x";
    const char *texts[] = {text.c_str()};
    EXPECT_EQ(dropprobe_box_files(view, bp, "interested", 1, texts, 100, 60), 0);
    std::remove(text.c_str());
}

TEST_F(SubpatcherView, DoubleClickOnAnEmptySpotOpensTheInnerPatcher) {
    t_object *outer = load(kEmbedded);
    ASSERT_NE(outer, nullptr);
    t_object *view = make_view(outer, "jwind");
    ASSERT_NE(view, nullptr);
    settle(view);
    t_object *bp = box(outer, "bp");
    t_object *inner = jbox_get_object(bp);
    ASSERT_EQ(visible_views(inner), 0);
    // As the view calls it: the point is passed by value.
    using MouseFn = void (*)(t_object *, t_object *, t_pt, long);
    auto dblclick = reinterpret_cast<MouseFn>(zgetfn(bp, S("mousedoubleclick")));
    ASSERT_NE(dblclick, nullptr);
    // On the box inside: that box's business.
    dblclick(bp, view, t_pt{30, 30}, 0);
    pump(20);
    EXPECT_EQ(visible_views(inner), 0);
    dblclick(bp, view, t_pt{150, 100}, 0);
    EXPECT_TRUE(pump_until([&] { return visible_views(inner) == 1; }));
    object_method(bp, S("editobject"));
    EXPECT_TRUE(pump_until([&] { return visible_views(inner) == 2; }));
}

TEST_F(SubpatcherView, TransformAndFileQueries) {
    struct Case {
        const char *what, *box, *expect_text;
    } cases[] = {
        {"embedded", nullptr, "patcher"},
        {"no patcher", R"({"kivoclass":"bpatcher","id":"bp","patching_rect":[10,10,200,120]})", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        t_object *outer = load(c.box ? outer_with(c.box) : kEmbedded);
        ASSERT_NE(outer, nullptr);
        t_object *bp = box(outer, "bp");
        t_dictionary *d = nullptr;
        ASSERT_EQ(object_method(bp, S("transform_topatcher"), S("transform_topatcher"), &d), nullptr);
        ASSERT_NE(d, nullptr);
        t_symbol *cls = nullptr, *text = nullptr;
        dictionary_getsym(d, S("kivoclass"), &cls);
        dictionary_getsym(d, S("text"), &text);
        if (c.expect_text) {
            EXPECT_EQ(cls, S("newobj"));
            EXPECT_EQ(text, S(c.expect_text));
            EXPECT_TRUE(dictionary_hasentry(d, S("patcher"))) << "the contents go along";
        } else {
            EXPECT_EQ(cls, S("patcher"));
        }
        object_free(d);
        long n = 0;
        t_atom *q = nullptr;
        object_method(bp, S("getfilesquery"), &n, &q);
        ASSERT_EQ(n, 2);
        EXPECT_EQ(atom_getsym(q), S("bpatchers"));
        EXPECT_EQ(atom_getsym(q + 1), S("replace"));
        sysmem_freeptr(q);
    }
}

} // namespace
} // namespace subpatcher_view_test
