// Writing a patcher as a dictionary: the order of its keys, the window
// rectangles, the boxes front-most first, subpatchers written inside their
// boxes, and the dependency list kept for the top-level patcher only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "box_support.h"
#include "boxes/jbox_internal.h"
#include "files/loading_internal.h"
#include "files/path_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/attr_conv.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_writer.h"
#include "prefs/styles.h"

namespace kb = kivo::test::boxes;
using kivo::test::S;

namespace {

class PatcherWriter : public kb::BoxTest {
protected:
    void TearDown() override {
        for (t_dictionary *d : written_) object_free(d);
        kb::BoxTest::TearDown();
    }
    // The "patcher" dictionary written for p (freed with the fixture).
    t_dictionary *write(t_object *p) {
        t_dictionary *outer = dictionary_new();
        written_.push_back(outer);
        EXPECT_EQ(jpatcher_appendtodictionary(p, outer), 0);
        EXPECT_EQ(keys(outer), std::vector<std::string>{"patcher"});
        return sub(outer, "patcher");
    }
    // A box made from its JSON dictionary in the fixture's patcher; null
    // when it could not be made.
    t_object *box_in_patcher(const char *json) {
        t_dictionary *d = kb::json(json);
        if (!d) return nullptr;
        dictionary_appendobject_flags(d, S("#P"), patcher_, DICTIONARY_ENTRY_FLAG_NOFREE);
        t_atom arg;
        atom_setobj(&arg, d);
        t_object *box = static_cast<t_object *>(object_new_typed(S("box"), S("newobj"), 1, &arg));
        dictionary_chuckentry(d, S("#P"));
        object_free(d);
        return box;
    }
    static t_dictionary *sub(t_dictionary *d, const char *key) {
        t_object *o = nullptr;
        if (!d || dictionary_getdictionary(d, S(key), &o)) return nullptr;
        return reinterpret_cast<t_dictionary *>(o);
    }
    // The ids of the boxes of a "boxes" array, in array order.
    static std::vector<std::string> box_ids(t_dictionary *pd) {
        long ac = 0;
        t_atom *av = nullptr;
        std::vector<std::string> ids;
        if (dictionary_getatoms(pd, S("boxes"), &ac, &av)) return ids;
        for (long i = 0; i < ac; ++i) {
            auto *wrap = reinterpret_cast<t_dictionary *>(atom_getobj(av + i));
            ids.push_back(text_of(sub(wrap, "box"), "id"));
        }
        return ids;
    }
    static long index_of(const std::vector<std::string> &v, const char *s) {
        auto it = std::find(v.begin(), v.end(), s);
        return it == v.end() ? -1 : static_cast<long>(it - v.begin());
    }
    std::vector<t_dictionary *> written_;
};

TEST_F(PatcherWriter, KeysComeInTheFileOrderWithEmptyArraysForAnEmptyPatcher) {
    jpatcher_cast(patcher_)->gridonopen = 1;
    t_dictionary *pd = write(patcher_);
    ASSERT_NE(pd, nullptr);
    const std::vector<std::string> k = keys(pd);
    const char *order[] = {"fileversion",    "appversion",  "rect",          "bgcolor",
                           "editing_bgcolor", "bglocked",   "default_fontsize", "gridonopen",
                           "gridsize",        "gridsnaponopen", "tallnewobj", "boxes",
                           "lines",           "dependency_cache"};
    long last = -1;
    for (const char *key : order) {
        const long at = index_of(k, key);
        EXPECT_GT(at, last) << key;
        last = at;
    }
    EXPECT_EQ(k.back(), "dependency_cache");
    // Grid flags are 2 when set and 1 when not, never 0.
    t_atom_long grid = 0, snap = 0;
    dictionary_getlong(pd, S("gridonopen"), &grid);
    dictionary_getlong(pd, S("gridsnaponopen"), &snap);
    EXPECT_EQ(grid, 2);
    EXPECT_EQ(snap, 1);
    for (const char *empty : {"boxes", "lines", "dependency_cache"}) {
        long ac = -1;
        t_atom *av = nullptr;
        EXPECT_EQ(dictionary_getatoms(pd, S(empty), &ac, &av), 0) << empty;
        EXPECT_EQ(ac, 0) << empty;
    }
    t_dictionary *version = sub(pd, "appversion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(keys(version), (std::vector<std::string>{"major", "minor", "revision", "architecture", "modernui"}));
    EXPECT_EQ(text_of(version, "architecture"), "x64");
    // The file format's generation, whatever Kivo's own release is.
    const struct {
        const char *key;
        t_atom_long want;
    } fields[] = {{"major", 7}, {"minor", 3}, {"revision", 3}, {"modernui", 1}};
    for (const auto &f : fields) {
        t_atom_long got = -1;
        EXPECT_EQ(dictionary_getlong(version, S(f.key), &got), 0) << f.key;
        EXPECT_EQ(got, f.want) << f.key;
    }
    // Unset names and switches that are off are left out.
    for (const char *absent : {"visible", "title", "globalpatchername", "workspacedisabled", "isolateaudio",
                               "showrootpatcherontab", "openrect"})
        EXPECT_FALSE(has(pd, absent)) << absent;
    EXPECT_EQ(jpatcher_appendtodictionary(patcher_, nullptr), -1);
}

TEST_F(PatcherWriter, OpenRectDecidesWhetherTheWindowRectIsWritten) {
    struct Case {
        double openrect[4];
        bool rect, openrect_written;
    } cases[] = {
        {{0, 0, 0, 0}, true, false},
        {{10, 20, 300, 200}, false, true},
        {{10, 20, 0, 0}, true, true},
        {{0, 0, 300, 200}, true, true},
    };
    for (const Case &c : cases) {
        std::copy(c.openrect, c.openrect + 4, jpatcher_cast(patcher_)->openrect);
        t_dictionary *pd = write(patcher_);
        EXPECT_EQ(has(pd, "rect"), c.rect) << c.openrect[0] << " " << c.openrect[2];
        EXPECT_EQ(has(pd, "openrect"), c.openrect_written) << c.openrect[0] << " " << c.openrect[2];
        if (c.openrect_written) {
            EXPECT_EQ(numbers(pd, "openrect"), std::vector<double>(c.openrect, c.openrect + 4));
        }
    }
}

TEST_F(PatcherWriter, BoxesAreListedFrontMostFirst) {
    t_jbox *a = make(R"({"id":"obj-a"})");
    t_jbox *b = make(R"({"id":"obj-b"})");
    t_jbox *c = make(R"({"id":"obj-c"})");
    ASSERT_TRUE(a && b && c);
    jbox_bringtofront(c);
    EXPECT_EQ(box_ids(write(patcher_)).front(), "obj-c");
    jbox_bringtofront(a);
    const std::vector<std::string> ids = box_ids(write(patcher_));
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], "obj-a");
    EXPECT_EQ(ids[1], "obj-c");
    EXPECT_EQ(ids[2], "obj-b");
}

TEST_F(PatcherWriter, SubpatcherIsWrittenInsideItsBoxWithoutTheDependencyList) {
    ASSERT_NE(box_in_patcher(R"({"kivoclass":"newobj","id":"obj-1","text":"p outer",
        "patcher":{"boxes":[{"box":{"kivoclass":"newobj","id":"obj-2","text":"p inner",
            "patcher":{"boxes":[]}}}]}})"), nullptr);

    t_dictionary *top = write(patcher_);
    EXPECT_TRUE(has(top, "dependency_cache"));
    EXPECT_FALSE(has(top, "visible"));
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(top, S("boxes"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    t_dictionary *outer_box = sub(reinterpret_cast<t_dictionary *>(atom_getobj(av)), "box");
    t_dictionary *outer = sub(outer_box, "patcher");
    ASSERT_NE(outer, nullptr);
    EXPECT_FALSE(has(outer, "dependency_cache"));
    EXPECT_EQ(box_ids(outer), std::vector<std::string>{"obj-2"});
    ASSERT_EQ(dictionary_getatoms(outer, S("boxes"), &ac, &av), 0);
    t_dictionary *inner = sub(sub(reinterpret_cast<t_dictionary *>(atom_getobj(av)), "box"), "patcher");
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(has(inner, "boxes"));
    EXPECT_TRUE(has(inner, "lines"));
}

// A write reads the patcher class's attributes through what it learnt at
// their first write; a patcher's own attribute of the same name still
// stands before the class's, and a patcher without one writes the class's.
TEST_F(PatcherWriter, APatchersOwnAttributeStandsBeforeTheClasssInEveryWrite) {
    t_object *box = box_in_patcher(R"({"kivoclass":"newobj","id":"obj-1","text":"p inner","patcher":{"boxes":[]}})");
    ASSERT_NE(box, nullptr);
    t_atom mine;
    atom_setsym(&mine, S("mine"));
    t_object *own = attribute_new_atoms("description", S("symbol"), 0, 1, &mine);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(object_addattr(patcher_, own), KIVO_ERR_NONE);
    object_attr_setsym(patcher_, S("tags"), S("top"));
    for (int pass = 0; pass < 2; ++pass) {
        t_dictionary *top = write(patcher_);
        EXPECT_EQ(text_of(top, "description"), "mine") << pass;
        EXPECT_EQ(text_of(top, "tags"), "top") << pass;
        long ac = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(dictionary_getatoms(top, S("boxes"), &ac, &av), 0);
        ASSERT_EQ(ac, 1);
        t_dictionary *inner = sub(sub(reinterpret_cast<t_dictionary *>(atom_getobj(av)), "box"), "patcher");
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(text_of(inner, "description"), "") << pass;
        EXPECT_EQ(text_of(inner, "tags"), "") << pass;
        // The sizes and the grid, read into room lent to the offset getters.
        EXPECT_EQ(numbers(top, "gridsize"), numbers(inner, "gridsize")) << pass;
        EXPECT_EQ(numbers(top, "gridsize").size(), 2u) << pass;
    }
}

// A loaded box keeps values for its first paint that wait until something
// asks for them; writing the patcher writes nothing of them and leaves
// them waiting (making them would cost every box of a loaded patch an
// attribute table and objects at its first save).
TEST_F(PatcherWriter, WritingLeavesABoxsWaitingAttributesWaiting) {
    t_jbox *b = make(R"({"id":"obj-a","linecount":2})");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(object_obex_attributes_peek(&b->b_ob), nullptr);
    write(patcher_);
    t_hashtab *own = object_obex_attributes_peek(&b->b_ob);
    EXPECT_TRUE(!own || hashtab_getsize(own) == 0);
    // Still there for whoever asks.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(&b->b_ob, S("boxtextinfo"), &ac, &av), KIVO_ERR_NONE);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(atom_getlong(av + 1), 2);
    sysmem_freeptr(av);
}

// What a write learns of an attribute (its default here) holds for that
// write only: the next write sees the attribute as it is then.
TEST_F(PatcherWriter, AChangedAttributeDefaultIsSeenByTheNextWrite) {
    t_jbox *b = make(R"({"id":"obj-a"})");
    ASSERT_NE(b, nullptr);
    t_class *c = object_class(&b->b_ob);
    auto box_of = [&](t_dictionary *pd) {
        long ac = 0;
        t_atom *av = nullptr;
        EXPECT_EQ(dictionary_getatoms(pd, S("boxes"), &ac, &av), 0);
        return ac == 1 ? sub(reinterpret_cast<t_dictionary *>(atom_getobj(av)), "box") : nullptr;
    };
    EXPECT_FALSE(has(box_of(write(patcher_)), "hidden"));
    ASSERT_EQ(class_attr_addattr_parse(c, "hidden", "default", S("char"), 0, "1"), KIVO_ERR_NONE);
    const bool written = has(box_of(write(patcher_)), "hidden");
    class_attr_addattr_parse(c, "hidden", "default", S("char"), 0, "0");
    EXPECT_TRUE(written);
    EXPECT_FALSE(has(box_of(write(patcher_)), "hidden"));
}

// Boxes of one class share their style marks until one is given its own:
// in one write, each box writes the styled attributes it does not take
// from its style, whatever the boxes written before it did.
TEST_F(PatcherWriter, EachBoxWritesTheStyledAttributesItOwnsWhateverItsNeighboursDo) {
    std::vector<t_jbox *> boxes;
    for (const char *id : {"obj-a", "obj-b", "obj-c", "obj-d"}) {
        std::string text = std::string(R"({"id":")") + id + "\"}";
        boxes.push_back(make(text.c_str()));
        ASSERT_NE(boxes.back(), nullptr);
        object_style_init(&boxes.back()->b_ob);
        ASSERT_TRUE(object_attr_getinherited(&boxes.back()->b_ob, S("fontsize")));
    }
    // b and d own their size; a and c follow the style.
    for (t_jbox *b : {boxes[1], boxes[3]}) {
        ASSERT_EQ(object_attr_setinherited(&b->b_ob, S("fontsize"), 0, 0), 0);
        ASSERT_EQ(object_attr_setfloat(&b->b_ob, S("fontsize"), 31), KIVO_ERR_NONE);
    }
    t_dictionary *pd = write(patcher_);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(pd, S("boxes"), &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    for (long i = 0; i < ac; ++i) {
        t_dictionary *box = sub(reinterpret_cast<t_dictionary *>(atom_getobj(av + i)), "box");
        const std::string id = text_of(box, "id");
        const bool owns = id == "obj-b" || id == "obj-d";
        EXPECT_EQ(has(box, "fontsize"), owns) << id;
        // The same as the box writes alone, outside a patcher write.
        t_jbox *b = boxes[static_cast<size_t>(id.back() - 'a')];
        t_dictionary *alone = save(b);
        EXPECT_EQ(keys(box), keys(alone)) << id;
        object_free(alone);
    }
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The first line where two texts part, for a readable failure.
std::string first_difference(const std::string &want, const std::string &got) {
    std::istringstream a(want), b(got);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, la));
        const bool more_b = static_cast<bool>(std::getline(b, lb));
        if (!more_a && !more_b) return "";
        if (!more_a || !more_b || la != lb)
            return "line " + std::to_string(line) + ": want \"" + (more_a ? la : "<end>") + "\", got \"" +
                   (more_b ? lb : "<end>") + "\"";
    }
}

// A patch with every kind of box the writer treats apart (object boxes,
// subpatchers two deep, an embedded subpatcher view, inlets and outlets
// with comments, placeholders, wrapped text, presentation, instance and
// frozen attributes, attribute-attributes, cords with their own
// attributes) saves to exactly the text it saved to before, every time.
TEST_F(PatcherWriter, ARepresentativePatchSavesToTheSameBytes) {
    const std::string data = KIVO_BOXES_TEST_DATA;
    const std::string want = read_file(data + "/representative.saved.kivopat");
    ASSERT_FALSE(want.empty());
    char tmpl[] = "/tmp/kivo-writer-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    short source = 0, target = path_fromnativefolder(dir.c_str());
    char name[KIVO_PATH_MAX] = "";
    ASSERT_EQ(path_frompathname((data + "/representative.kivopat").c_str(), &source, name), 0);
    auto *p = static_cast<t_object *>(fileload(name, source));
    ASSERT_NE(p, nullptr);
    for (const char *file : {"first.kivopat", "second.kivopat"}) {
        ASSERT_EQ(jpatcher_saveto(p, nullptr, file, target, 0), 0) << file;
        const std::string got = read_file(dir + "/" + file);
        EXPECT_EQ(got.size(), want.size()) << file;
        EXPECT_TRUE(got == want) << file << ": " << first_difference(want, got);
    }
    object_free(p);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
