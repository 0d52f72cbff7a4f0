// The "dict.view" box in a view: the tree a named dictionary gives, its
// rebuild on "modified", arrays holding objects as numbered branches, the
// error for an unknown name, the depth bound, and the row colours drawn.
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#ifdef KeyPress
#undef KeyPress
#endif
#include "objects/dictview.h"
#include "kivo/dictobj.h"

#include "pv_fixture.h"

namespace {

using kivo::test::pv::patcher_json;

// Fixture for the dict.view box: `named` collects every dictionary reference a test registers, and
// `view` holds the view made by shown_box for component().
class DictViewBoxTest : public kivo::test::pv::PatcherViewTest {
protected:
    void TearDown() override {
        // Each reference taken in name_it is released here, before the base teardown.
        for (t_dictionary *d : named) dictobj_release(d);
        PatcherViewTest::TearDown();
    }
    t_object *shown_box() {
        // One dict.view box, "obj-1", 300 by 300 at (10, 10); on a failed load this returns null
        // before any view is made, so `view` stays null.
        t_object *p = load(patcher_json({{"obj-1", "", 10, 10, 300, 300, 0, 0, "", "dict.view"}}));
        if (!p) return nullptr;
        t_object *b = box(p, "obj-1");
        view = make_view(p);
        return b;
    }
    // Registers d under `name`; the test keeps one reference.
    void name_it(t_dictionary *d, const char *name) {
        t_symbol *s = gensym(name);
        // The pointer dictobj_register returns, not `d`, is what TearDown releases.
        named.push_back(dictobj_register(d, &s));
    }
    static void show(t_object *b, const char *name) {
        t_atom a;
        atom_setsym(&a, gensym(name));
        // Sent as the typed message "dictionary <name>", the way a patch would send it.
        object_method_typed(b, gensym("dictionary"), 1, &a, nullptr);
    }
    juce::Component *component(t_object *b) {
        juce::Component *c = nullptr;
        // The view answers through `c`, which stays null when it holds no component for `b`.
        object_method(view, gensym("getcontainedcomponent"), b, &c);
        return c;
    }
    std::vector<t_dictionary *> named;
    t_object *view = nullptr;
};

TEST_F(DictViewBoxTest, ANamedDictionaryIsShownAsATreeAndRebuiltWhenModified) {
    t_object *b = shown_box();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(object_classname(b), gensym("dict.view"));
    ASSERT_NE(component(b), nullptr);

    kivo::test::PostCapture posts;
    object_method(b, gensym("bang")); // no name yet: nothing
    pump(10);
    // In describe's text a leaf is "- key: value", a branch is "+ key", and each level of depth
    // indents two spaces.
    EXPECT_EQ(kivo::dictview::describe(b), "");
    EXPECT_TRUE(posts.take().empty());

    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("a"), 1);
    t_dictionary *inner = dictionary_new();
    dictionary_appendsym(inner, gensym("c"), gensym("x"));
    dictionary_appenddictionary(d, gensym("b"), &inner->ob);
    t_atom nums[3];
    for (int i = 0; i < 3; ++i) atom_setlong(nums + i, i + 1);
    dictionary_appendatoms(d, gensym("n"), 3, nums);
    name_it(d, "dvt_one");
    show(b, "dvt_one");
    pump(20);
    // Worked case: a=1 is a leaf, b={c: x} is a branch with its child one level in, and the long
    // array n shows its values joined by spaces.
    EXPECT_EQ(kivo::dictview::describe(b), "- a: 1\n+ b\n  - c: x\n- n: 1 2 3\n");

    dictionary_appendfloat(d, gensym("z"), 0.5);
    // After the "modified" notice the tree is rebuilt, and z appears after the keys that were
    // already there.
    object_notify(d, gensym("modified"), nullptr);
    pump(20);
    EXPECT_EQ(kivo::dictview::describe(b), "- a: 1\n+ b\n  - c: x\n- n: 1 2 3\n- z: 0.5\n");

    show(b, "zz");
    pump(20);
    // An unknown name posts exactly one error line and keeps the tree that was shown.
    EXPECT_EQ(posts.texts(1), (std::vector<std::string>{"no dictionary named zz"}));
    EXPECT_EQ(kivo::dictview::describe(b), "- a: 1\n+ b\n  - c: x\n- n: 1 2 3\n- z: 0.5\n") << "nothing else changes";
}

TEST_F(DictViewBoxTest, ArraysHoldingObjectsAreNumberedBranchesAndDepthIsBounded) {
    t_object *b = shown_box();
    ASSERT_NE(b, nullptr);
    t_dictionary *d = dictionary_new();
    t_dictionary *inner = dictionary_new();
    dictionary_appendlong(inner, gensym("e"), 5);
    t_atom two[2];
    atom_setobj(two, inner);
    atom_setlong(two + 1, 38);
    dictionary_appendatoms(d, gensym("k"), 2, two);
    name_it(d, "dvt_two");
    show(b, "dvt_two");
    pump(20);
    // The branch label carries the element count, "k (2)"; elements are numbered from 1, so the
    // dictionary becomes branch "1" and the long becomes leaf "2: 38".
    EXPECT_EQ(kivo::dictview::describe(b), "+ k (2)\n  + 1\n    - e: 5\n  - 2: 38\n");

    // A chain far deeper than a tree shows is cut at the bound.
    t_dictionary *deep = dictionary_new();
    t_dictionary *at = deep;
    // A 500-level chain, each level holding one key "d" pointing at the next dictionary.
    for (int i = 0; i < 500; ++i) {
        t_dictionary *next = dictionary_new();
        dictionary_appenddictionary(at, gensym("d"), &next->ob);
        at = next;
    }
    name_it(deep, "dvt_deep");
    show(b, "dvt_deep");
    pump(20);
    const std::string tree = kivo::dictview::describe(b);
    EXPECT_NE(tree.find("- d: <...>"), std::string::npos);
    size_t rows = 0;
    for (char ch : tree) rows += ch == '\n';
    // Each level gives one row, so the row count equals kMaxDepth, and the last row shows "<...>"
    // in place of the deeper levels.
    EXPECT_EQ(rows, static_cast<size_t>(kivo::dictview::kMaxDepth));
}

TEST_F(DictViewBoxTest, RowsAlternateTheBackgroundAndStripeColours) {
    t_object *b = shown_box();
    ASSERT_NE(b, nullptr);
    t_atom red[4], blue[4];
    for (int i = 0; i < 4; ++i) {
        // As RGBA, red is (1, 0, 0, 1) and blue is (0, 0, 1, 1).
        atom_setfloat(red + i, i == 0 || i == 3 ? 1.0 : 0.0);
        atom_setfloat(blue + i, i >= 2 ? 1.0 : 0.0);
    }
    object_attr_setvalueof(b, gensym("bgcolor"), 4, red);
    object_attr_setvalueof(b, gensym("stripecolor"), 4, blue);
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("a"), 1);
    dictionary_appendlong(d, gensym("b"), 2);
    name_it(d, "dvt_paint");
    show(b, "dvt_paint");
    pump(20);
    juce::Component *c = component(b);
    ASSERT_NE(c, nullptr);
    ASSERT_GT(c->getWidth(), 100);
    juce::Image shot = c->createComponentSnapshot(c->getLocalBounds());
    // Sampled 10 pixels from the right edge; y = 10, 30 and 60 fall in the first row, the second
    // row and the space below both.
    const int x = c->getWidth() - 10;
    EXPECT_EQ(shot.getPixelAt(x, 10).getARGB(), juce::Colours::red.getARGB()) << "first row";
    EXPECT_EQ(shot.getPixelAt(x, 30).getARGB(), juce::Colours::blue.getARGB()) << "second row";
    // Below the rows the background colour shows, not the stripe colour.
    EXPECT_EQ(shot.getPixelAt(x, 60).getARGB(), juce::Colours::red.getARGB()) << "below the rows";
}

TEST_F(DictViewBoxTest, AWindowOpensOnDoubleClickShowingItsOwnDictionary) {
    auto *w = static_cast<t_object *>(object_new(gensym("box"), gensym("dvwindow")));
    ASSERT_NE(w, nullptr);
    // The window box does not exist until the first double click.
    EXPECT_EQ(kivo::dictview::window_box(w), nullptr);
    object_method(w, gensym("dblclick"));
    pump(30);
    t_object *b = kivo::dictview::window_box(w);
    ASSERT_NE(b, nullptr);
    const std::string tree = kivo::dictview::describe(b);
    // The tree comes from the window's own dictionary: no name was ever sent to it.
    EXPECT_NE(tree.find("- number: 74\n"), std::string::npos) << tree;
    EXPECT_NE(tree.find("+ nested\n  - colour: blue\n"), std::string::npos) << tree;
    object_method(w, gensym("dblclick")); // brought to the front, not built again
    pump(10);
    EXPECT_EQ(kivo::dictview::window_box(w), b);
    object_free(w);
    pump(10);
}

} // namespace
