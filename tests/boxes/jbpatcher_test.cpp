// The subpatcher view box: loading a patcher file by name or from the box
// text, embedded contents, arguments and reloading with the cords kept,
// switching between embedded and file-based, extracting an inner embedded
// patcher, and a file that cannot be found.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boxes/boxgeom_internal.h"
#include "boxes/jbox_internal.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"

namespace unit_boxes_jbpatcher_test {

using kivo::test::as_method;
using kivo::test::S;

namespace {

// A receiver that counts the "bang" messages reaching it, used to see where a cord or outlet
// delivers.
struct Rec {
    t_object ob;
    long bangs;
};
void rec_bang(Rec *x) { ++x->bangs; }

// Made once; with no constructor, instances come from object_alloc in rec(), and registering under
// "nobox" keeps the class out of patcher boxes.
t_class *rec_class() {
    static t_class *c = [] {
        t_class *k = class_new("jbpatcher_rec", nullptr, nullptr, sizeof(Rec), nullptr, 0);
        class_addmethod(k, as_method(rec_bang), "bang", 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// On a parse error the result is null; otherwise the caller owns the dictionary and must free it.
t_dictionary *json(const std::string &text) {
    t_jsonreader *r = jsonreader_new();
    t_atom result;
    long err = jsonreader_parse(r, text.c_str(), &result);
    object_free(r);
    return err ? nullptr : static_cast<t_dictionary *>(atom_getobj(&result));
}

// Builds one box entry 30 by 30 at the given x; io_box("inlet","in1",10) gives a patching_rect of
// [10.000000,10,30,30], since std::to_string writes six decimals.
std::string io_box(const char *cls, const char *id, double x) {
    return std::string(R"({"box":{"kivoclass":")") + cls + R"(","id":")" + id + R"(","patching_rect":[)" +
           std::to_string(x) + R"(,10,30,30]}})";
}

// Two inlet boxes (at 10 and 60) and one outlet box.
const std::string kInner = R"({"boxes":[)" + io_box("inlet", "in1", 10) + "," + io_box("inlet", "in2", 60) +
                           "," + io_box("outlet", "out1", 10) + R"(],"lines":[]})";

// Each test starts from a folder holding inner.kivopat, a patcher of two inlet boxes and one
// outlet box, and outer.kivopat, whose only box is an embedded subpatcher view of three inlet
// boxes sized 200 by 100; all boxes under test go into one top patcher whose path is that folder.
class SubpatcherView : public ::testing::Test {
protected:
    void SetUp() override {
        // Without both classes nothing below can run, so the whole fixture is skipped rather than
        // failed.
        if (!class_findbyname(S("box"), S("bpatcher")) || !class_findbyname(S("nobox"), S("jpatchline")))
            GTEST_SKIP() << "no subpatcher view box or cord class";
        char tmpl[] = "/tmp/kivo-bpatcher-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        write("inner.kivopat", R"({"patcher":)" + kInner + "}");
        write("outer.kivopat",
              R"({"patcher":{"boxes":[{"box":{"kivoclass":"bpatcher","id":"bp","embed":1,)"
              R"("patching_rect":[5,5,200,100],"patcher":{"boxes":[)" +
                  io_box("inlet", "a", 10) + "," + io_box("inlet", "b", 50) + "," + io_box("inlet", "c", 90) +
                  R"(],"lines":[]}}}],"lines":[]}})");
        char name[KIVO_PATH_MAX] = "";
        // Setting the top patcher's path to this folder lets the boxes made below find "inner" and
        // "outer" by name alone.
        ASSERT_EQ(path_frompathname((dir_ + "/inner.kivopat").c_str(), &path_, name), 0);
        top_ = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
        jpatcher_cast(top_)->path = path_;
    }
    void TearDown() override {
        // The top patcher goes first, taking its boxes and cords with it; the receivers are freed
        // after.
        if (top_) object_free(top_);
        for (Rec *r : recs_) object_free(r);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    void write(const char *name, const std::string &text) { std::ofstream(dir_ + "/" + name) << text; }

    // The box JSON is wrapped as {"box":...} and handed to the top patcher; the new box comes back
    // in rv, which starts null so a failed make returns no box.
    t_jbox *make(const std::string &box_json) {
        t_dictionary *d = json(R"({"box":)" + box_json + "}");
        EXPECT_NE(d, nullptr);
        t_atom a, rv;
        atom_setobj(&a, d);
        atom_setobj(&rv, nullptr);
        jpatcher_newobject(top_, 1, &a, &rv);
        object_free(d);
        return jbox_cast(static_cast<t_object *>(atom_getobj(&rv)));
    }
    // For a view that loaded its file this is the inner patcher; for a missing file it is the box
    // itself.
    static t_object *held(t_jbox *b) { return b ? b->b_firstin : nullptr; }
    static t_object *inner_box(t_jbox *b, const char *id) { return jpatcher_getboxfromid(held(b), S(id)); }
    // Returns null when index i is past the end or the atom there is not a symbol, and frees the
    // copied array either way; the box's first argument shows up at index 1.
    static t_symbol *argument(t_jbox *b, long i) {
        long n = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(held(b), S("arguments"), &n, &av);
        t_symbol *s = i < n && atom_gettype(av + i) == AT_SYM ? atom_getsym(av + i) : nullptr;
        if (av) sysmem_freeptr(av);
        return s;
    }
    Rec *rec() {
        auto *r = static_cast<Rec *>(object_alloc(rec_class()));
        // Zeroed here because the class has no constructor to do it; kept in recs_ so TearDown
        // frees it.
        r->bangs = 0;
        recs_.push_back(r);
        return r;
    }

    std::string dir_;
    short path_ = 0;
    t_object *top_ = nullptr;
    std::vector<Rec *> recs_;
};

TEST_F(SubpatcherView, LoadsTheFileByNameOrFromTheBoxTextAsAnInstance) {
    // Both forms must give the same result: the two inlets and one outlet come from
    // inner.kivopat's boxes, and the name is reported with its extension even when the box text
    // gave none.
    for (const char *box : {R"({"kivoclass":"bpatcher","name":"inner.kivopat","patching_rect":[0,0,100,100]})",
                            R"({"kivoclass":"bpatcher","boxtext":"bpatcher inner","patching_rect":[0,0,100,100]})"}) {
        t_jbox *b = make(box);
        ASSERT_NE(b, nullptr) << box;
        ASSERT_NE(jpatcher_cast(held(b)), nullptr) << box;
        EXPECT_EQ(b->b_bogus, 0);
        EXPECT_EQ(jbox_numinlets(b), 2);
        EXPECT_EQ(jbox_numoutlets(b), 1);
        EXPECT_EQ(jpatcher_cast(held(b))->abstraction, 1) << "an instance of its file";
        EXPECT_EQ(object_attr_getsym(&b->b_ob, S("name")), S("inner.kivopat"));
        EXPECT_EQ(object_method(&b->b_ob, S("pname")), S("inner.kivopat"));
    }
}

TEST_F(SubpatcherView, AMissingFileLeavesAnEmptyPlaceholderThatSaysSo) {
    kivo::test::PostCapture posts;
    // The post that says so is caught, and the placeholder still answers "hittest" with 1.
    t_jbox *b = make(R"({"kivoclass":"bpatcher","name":"nothere","patching_rect":[0,0,100,100]})");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(held(b), &b->b_ob);
    EXPECT_EQ(b->b_bogus, 1);
    EXPECT_EQ(jbox_numinlets(b), 0);
    bool said = false;
    for (const std::string &t : posts.texts(1)) said |= t.find("bpatcher: error loading patcher nothere") != std::string::npos;
    EXPECT_TRUE(said);
    EXPECT_EQ(object_method(&b->b_ob, S("hittest")), reinterpret_cast<void *>(1));
}

TEST_F(SubpatcherView, NewArgumentsReloadTheFileAndTheCordsStay) {
    t_jbox *b = make(R"({"kivoclass":"bpatcher","name":"inner","args":["first"],"patching_rect":[0,0,100,100]})");
    ASSERT_NE(jpatcher_cast(held(b)), nullptr);
    EXPECT_EQ(argument(b, 1), S("first"));
    // A source in the parent: an inlet box, cabled to the box's second inlet.
    t_jbox *src = make(R"({"kivoclass":"inlet","id":"src","patching_rect":[0,200,30,30]})");
    ASSERT_NE(src, nullptr);
    // The cord's arguments are its patcher, the source box, outlet 0, the destination box and
    // inlet 1.
    t_atom av[5];
    atom_setobj(av, top_);
    atom_setobj(av + 1, &src->b_ob);
    atom_setlong(av + 2, 0);
    atom_setobj(av + 3, &b->b_ob);
    atom_setlong(av + 4, 1);
    t_object *cord = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatchline"), 5, av));
    ASSERT_NE(cord, nullptr);

    t_object *before = held(b);
    t_atom second;
    atom_setsym(&second, S("second"));
    // Changing "args" replaces the held patcher; the single cord in the top patcher must still be
    // there afterwards.
    object_attr_setvalueof(&b->b_ob, S("args"), 1, &second);
    ASSERT_NE(held(b), before) << "reloaded";
    EXPECT_EQ(argument(b, 1), S("second"));
    ASSERT_EQ(linklist_getsize(jpatcher_cast(top_)->lines), 1);

    Rec *r = rec();
    // The receiver hangs on the new patcher's second inlet box, so a bang counted here has crossed
    // the cord and the view's second inlet.
    outlet_add(static_cast<t_outlet *>(jbox_getoutlet(jbox_cast(inner_box(b, "in2")), 0)), r);
    typedmess(static_cast<t_object *>(object_attr_getobj(&src->b_ob, S("inlet"))), S("bang"), 0, nullptr);
    EXPECT_EQ(r->bangs, 1) << "the cord reaches the new patcher's second inlet";
}

TEST_F(SubpatcherView, EmbeddingStopsTheInstanceAndUnembeddingReloadsTheFile) {
    t_jbox *b = make(R"({"kivoclass":"bpatcher","name":"inner","patching_rect":[0,0,100,100]})");
    t_object *file_based = held(b);
    ASSERT_NE(jpatcher_cast(file_based), nullptr);
    // Embedding keeps the patcher already loaded and only clears its abstraction mark; unembedding
    // drops it and reads the file again.
    object_attr_setchar(&b->b_ob, S("embed"), 1);
    EXPECT_EQ(held(b), file_based) << "the same patcher, now embedded";
    EXPECT_EQ(jpatcher_cast(held(b))->abstraction, 0);
    object_attr_setchar(&b->b_ob, S("embed"), 0);
    EXPECT_NE(held(b), file_based) << "read again from the file";
    EXPECT_EQ(jpatcher_cast(held(b))->abstraction, 1);

    // Embedded contents from the box dictionary.
    t_jbox *e = make(R"({"kivoclass":"bpatcher","embed":1,"patching_rect":[0,0,100,100],"patcher":)" + kInner + "}");
    ASSERT_NE(jpatcher_cast(held(e)), nullptr);
    EXPECT_EQ(jbox_numinlets(e), 2);
    EXPECT_EQ(jpatcher_cast(held(e))->name, S("bpatcher"));
    EXPECT_EQ(jpatcher_cast(held(e))->abstraction, 0);
}

TEST_F(SubpatcherView, ExtractShowsTheInnerEmbeddedPatcherAtItsSize) {
    // outer.kivopat holds an embedded view of three inlets; extracting shows that inner patcher
    // instead, taking its 200 by 100 size while keeping this box's x of 40.
    t_jbox *b = make(R"({"kivoclass":"bpatcher","name":"outer","extract":1,"patching_rect":[40,40,100,100]})");
    ASSERT_NE(jpatcher_cast(held(b)), nullptr);
    EXPECT_EQ(jbox_numinlets(b), 3);
    EXPECT_EQ(b->b_patching_rect.x, 40);
    EXPECT_EQ(b->b_patching_rect.width, 200);
    EXPECT_EQ(b->b_patching_rect.height, 100);
    EXPECT_EQ(jpatcher_cast(held(b))->box, &b->b_ob);

    // "replace" loads another file in its place.
    object_method(&b->b_ob, S("replace"), S("inner"));
    EXPECT_EQ(jbox_numinlets(b), 2);
}

// The file moves to another folder of the search path: "pupdate" finds it
// again only once "updatepath" has followed it.
TEST_F(SubpatcherView, UpdatepathFollowsAFileThatMoved) {
    t_jbox *b = make(R"({"kivoclass":"bpatcher","name":"inner.kivopat","patching_rect":[0,0,100,100]})");
    ASSERT_NE(held(b), nullptr);
    const std::string moved = dir_ + "/moved";
    std::filesystem::create_directory(moved);
    std::filesystem::rename(dir_ + "/inner.kivopat", moved + "/inner.kivopat");
    // The new folder joins the search path and the cache is rebuilt; both are undone at the end so
    // later tests see the old search path.
    ASSERT_EQ(path_addnamed(1, moved.c_str(), 0, 0), 0);
    path_buildcache();
    t_object *first = held(b);
    object_method(&b->b_ob, S("pupdate"));
    // Until "updatepath" runs, the view still looks in the old folder, finds nothing and keeps its
    // patcher.
    EXPECT_EQ(held(b), first) << "read again from the old folder: nothing there";
    object_method(&b->b_ob, S("updatepath"));
    object_method(&b->b_ob, S("pupdate"));
    EXPECT_NE(held(b), first);
    EXPECT_NE(inner_box(b, "in2"), nullptr);
    path_removenamed(moved.c_str());
    path_buildcache();
}

} // namespace

}  // namespace unit_boxes_jbpatcher_test
