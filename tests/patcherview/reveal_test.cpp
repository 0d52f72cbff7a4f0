// Taking the user to an object: which view object_reveal finds or opens
// for objects in a patcher window and inside a bpatcher box, and what
// object_show, object_show_ifvisible, object_tinge and object_inspect do
// with a list of objects.
#include <string>
#include <vector>

#include "editing/inspector_window.h"
#include "kivo/post.h"
#include "pv_fixture.h"

namespace reveal_test {
namespace {

using kivo::test::as_method;
using kivo::test::pv::patcher_json;
using kivo::test::S;

// A stand-in for the holder of a view shown inside a bpatcher box.
struct t_fakeholder {
    t_object ob;
};
void *fakeholder_new(t_symbol *, long, t_atom *) { return object_alloc(class_findbyname(S("nobox"), S("bpatcher_holder"))); }

void register_fake_holder() {
    if (class_findbyname(S("nobox"), S("bpatcher_holder"))) return;
    t_class *c = class_new("bpatcher_holder", as_method(fakeholder_new), nullptr, sizeof(t_fakeholder), nullptr,
                           AT_GIMME, 0);
    class_register(S("nobox"), c);
}

// A view stand-in that records what "tinge" it was sent.
struct t_tingerec {
    t_object ob;
};
long g_tinged = -1;
std::vector<t_object *> g_tinged_objects;
void tingerec_tinge(t_tingerec *, long count, t_atom *atoms, void *, long scroll, long animate) {
    g_tinged = count;
    g_tinged_objects.clear();
    for (long i = 0; i < count; ++i) g_tinged_objects.push_back(static_cast<t_object *>(atom_getobj(atoms + i)));
    EXPECT_EQ(scroll, 1);
    EXPECT_EQ(animate, 1);
}
t_class *tingerec_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_tingerec", nullptr, nullptr, sizeof(t_tingerec), nullptr, 0);
        class_addmethod(k, as_method(tingerec_tinge), "tinge", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

const std::string kWithBpatcher =
    R"({"patcher":{"fileversion":1,"rect":[100.0,100.0,400.0,300.0],"boxes":[)"
    R"({"box":{"kivoclass":"bpatcher","id":"bp","embed":1,"patching_rect":[10,10,200,100],)"
    R"("patcher":{"rect":[200.0,200.0,300.0,200.0],"boxes":[{"box":{"kivoclass":"newobj","id":"in-1",)"
    R"("text":"+ 1","patching_rect":[20,20,40,22],"numinlets":2,"numoutlets":1}}],"lines":[]}}}],"lines":[]}})";

class RevealTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        if (!class_findbyname(S("box"), S("bpatcher"))) GTEST_SKIP() << "no bpatcher class";
        register_fake_holder();
    }
    // Loads the patcher with a bpatcher; sets outer, inner and the object
    // box inside.
    bool load_bpatcher() {
        outer = load(kWithBpatcher);
        if (!outer) return false;
        t_object *bp = box(outer, "bp");
        inner = bp ? jbox_get_object(bp) : nullptr;
        if (inner && object_classname(inner) != S("jpatcher")) inner = nullptr;
        innerbox = inner ? jpatcher_get_firstobject(inner) : nullptr;
        return inner && innerbox;
    }
    static t_object *holder_of(t_object *view) {
        t_object *h = nullptr;
        if (view) object_method(view, S("getholder"), &h);
        return h;
    }
    t_object *outer = nullptr, *inner = nullptr, *innerbox = nullptr;
};

TEST_F(RevealTest, AnObjectInABpatcherIsRevealedInItsPatchersOwnWindow) {
    ASSERT_TRUE(load_bpatcher());
    t_object *inside = make_view(inner, "bpatcher_holder");
    ASSERT_NE(inside, nullptr);
    ASSERT_STREQ(object_classname(holder_of(inside))->name, "bpatcher_holder");
    // Without opening only the existing view is found, whatever it is.
    EXPECT_EQ(object_reveal(innerbox, 0), inside);
    EXPECT_EQ(object_reveal(jbox_get_object(innerbox), 0), inside) << "the object in the box too";

    // The patcher also has a window of its own: that is where it is shown.
    t_object *own = make_view(inner, "jwind");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(object_reveal(innerbox, 1), own);
    EXPECT_EQ(object_reveal(jbox_get_object(innerbox), 1), own);
    EXPECT_TRUE(patcherview_get_visible(own));
}

TEST_F(RevealTest, ABpatcherWithoutAViewOfItsOwnGetsANewWindowNotTheBoxView) {
    ASSERT_TRUE(load_bpatcher());
    t_object *inside = make_view(inner, "bpatcher_holder");
    ASSERT_NE(inside, nullptr);
    t_object *view = object_reveal(innerbox, 1);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view, inside);
    EXPECT_EQ(object_attr_getobj(view, S("patcher")), inner);
    EXPECT_STREQ(object_classname(holder_of(view))->name, "jwind");
    settle(view);
    EXPECT_TRUE(patcherview_get_visible(view));
    // Asked again, the same window is found.
    EXPECT_EQ(object_reveal(innerbox, 1), view);
}

TEST_F(RevealTest, ShowOpensAClosedPatcherAndShowIfVisibleLeavesItClosed) {
    t_object *p = load(patcher_json({{"obj-1", "+ 1", 20, 20, 40, 22, 2, 1}, {"obj-2", "- 1", 80, 20, 40, 22, 2, 1}}));
    ASSERT_NE(p, nullptr);
    t_object *boxes[2] = {box(p, "obj-1"), box(p, "obj-2")};
    object_show_ifvisible(2, boxes, nullptr);
    EXPECT_EQ(jpatcher_get_firstview(p), nullptr);
    EXPECT_EQ(object_reveal(boxes[0], 0), nullptr);
    object_show(2, boxes, nullptr);
    t_object *view = jpatcher_get_firstview(p);
    ASSERT_NE(view, nullptr);
    settle(view);
    EXPECT_TRUE(patcherview_get_visible(view));
    EXPECT_EQ(object_reveal(boxes[1], 1), view);

    // Objects in no patcher, and empty lists, do nothing.
    t_object *loose = static_cast<t_object *>(object_new(S("nobox"), S("linklist")));
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(object_reveal(loose, 1), nullptr);
    EXPECT_EQ(object_reveal(nullptr, 1), nullptr);
    object_show(1, &loose, nullptr);
    object_show(0, boxes, nullptr);
    object_show(1, nullptr, nullptr);
    EXPECT_EQ(object_inspect(1, &loose), nullptr);
    EXPECT_EQ(object_inspect(2, boxes), nullptr);
    object_free(loose);

    // The objects' boxes open in the Inspector window.
    t_object *objects[2] = {jbox_get_object(boxes[0]), jbox_get_object(boxes[1])};
    EXPECT_EQ(object_inspect(2, objects), nullptr);
    t_object *controller = inspectorcontroller_global();
    t_jinspector *x = inspectorcontroller_inspector(controller);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(objectlist_count(x->inspectees), 2);
    EXPECT_TRUE(objectlist_contains(x->inspectees, boxes[1]));
    if (t_object *w = inspectorcontroller_patcher(controller)) object_free(w);
    pump(5);
}

TEST_F(RevealTest, TingeHandsTheViewAtMost256Objects) {
    t_object *view = static_cast<t_object *>(object_alloc(tingerec_class()));
    std::vector<t_object *> many(300);
    for (t_object *&o : many) o = view;
    struct Case {
        long count;
        long expected;
    } cases[] = {{1, 1}, {256, 256}, {257, 256}, {300, 256}};
    for (const Case &c : cases) {
        g_tinged = -1;
        object_tinge(view, c.count, many.data(), nullptr);
        EXPECT_EQ(g_tinged, c.expected) << c.count;
    }
    g_tinged = -1;
    object_tinge(view, 0, many.data(), nullptr);
    object_tinge(nullptr, 3, many.data(), nullptr);
    EXPECT_EQ(g_tinged, -1);
    object_free(view);
}

} // namespace
} // namespace reveal_test
