// Object prototypes: the index over the prototype folders (first name
// wins, class folders inside "kivo", nested folders), reading a
// prototype's dictionary, applying one to a box as one undoable edit
// (dictionary and legacy files), and the object-shortcut list.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <algorithm>

#include "editing_fixture.h"
#include "kivo/jtemplates.h"

// Declared here with C linkage. It takes a count and an array of folder ids. SetUp passes two ids,
// package first, and that order decides which file of a given name the index keeps.
extern "C" void prototype_indexfolders(long count, const short *paths);

namespace {

using namespace kivo::test;
using kivo::test::ed::EditingTest;
using kivo::test::pv::patcher_json;
namespace fs = std::filesystem;

// The text is pasted into the JSON unescaped, so callers pass only text without quotes or
// backslashes. The box has two inlets and one outlet.
std::string box_json(const char *text) {
    return std::string(R"({"kivoclass":"newobj","text":")") + text +
           R"(","patching_rect":[0.0,0.0,80.0,22.0],"numinlets":2,"numoutlets":1})";
}

class Prototypes : public EditingTest {
protected:
    void SetUp() override {
        // The serial number goes up for each test, so each test gets its own folder; remove_all
        // clears anything left from an earlier run that used the same number.
        root = fs::temp_directory_path() / ("kvt-protos-" + std::to_string(++serial));
        fs::remove_all(root);
        // Both folders hold a "big" prototype. The package folder is indexed first, so its copy
        // ("metro 900") is the one the tests expect, not the user's "metro 500".
        put("pkg/newobj/big.kivoproto", "{\"box\":" + box_json("metro 900") + "}");
        put("user/newobj/big.kivoproto", "{\"box\":" + box_json("metro 500") + "}");
        // This file has no "box" wrapper, so text_of falls back to reading the top-level
        // dictionary. Its two extra folder levels test that nested folders are indexed.
        put("user/newobj/deep/more/small.kivoproto", box_json("metro 5"));
        // The file sits in a class folder inside "kivo", so its class is "toggle", not "kivo".
        put("pkg/kivo/toggle/t1.kivoproto", R"({"kivoclass":"toggle","patching_rect":[0.0,0.0,24.0,24.0]})");
        // The file is in the text patcher format, not a dictionary. It can be read only as a
        // binbuf, and its one box is a "delay 250" newex.
        put("pkg/newobj/legacy.pat", "#N vpatcher 10 59 400 300;\n#P newex 20 20 60 196617 delay 250;\n#P pop;\n");
        // The file has the prototype extension, so it is indexed by name, but its content does not
        // parse as a dictionary.
        put("pkg/newobj/notes.kivoproto", "this is not JSON");
        // Package folders first, the user's folder second.
        short folders[] = {folder("pkg"), folder("user")};
        // folder() returns 0 when the path lookup fails, so a zero id here means a folder was not
        // found.
        ASSERT_TRUE(folders[0] && folders[1]);
        prototype_indexfolders(2, folders);
    }
    void TearDown() override {
        EditingTest::TearDown();
        fs::remove_all(root);
    }

    void put(const std::string &rel, const std::string &text) {
        fs::create_directories((root / rel).parent_path());
        // The ofstream is a temporary, so it is flushed and closed at the end of the statement,
        // before the folders are indexed.
        std::ofstream(root / rel) << text;
    }
    short folder(const std::string &rel) {
        short id = 0;
        char name[KIVO_FILENAME_MAX];
        // path_frompathname returns 0 on success and fills id. The name buffer it also fills is
        // not used.
        return path_frompathname((root / rel).c_str(), &id, name) == 0 ? id : 0;
    }
    // The boxes as text and the cords as a sorted list: undo may give the
    // cords back in another order.
    static std::string boxes(t_object *p) {
        t_dictionary *d = dictionary_new();
        // The boxes are written into a fresh dictionary that this helper owns and frees after
        // turning it into JSON text.
        jpatcher_doappendboxestodictionary(p, d, 0);
        std::string out = kivo::test::ed::json_text(d);
        object_free(d);
        return out;
    }
    static std::vector<std::string> cords(t_object *p) {
        std::vector<std::string> out;
        // Each cord becomes "source id:outlet>destination id:inlet", for example
        // "obj-1:0>obj-2:0".
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
            out.push_back(std::string(jbox_get_id(jpatchline_get_box1(l))->name) + ":" +
                          std::to_string(jpatchline_get_outletnum(l)) + ">" +
                          jbox_get_id(jpatchline_get_box2(l))->name + ":" +
                          std::to_string(jpatchline_get_inletnum(l)));
        // Sorting lets two lists be compared regardless of the order the patcher keeps its lines
        // in.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string text_of(t_dictionary *d) {
        t_dictionary *b = nullptr;
        // When there is no "box" entry (nonzero return) or it is null, the text is read from the
        // top level, which covers both wrapped and bare prototype files.
        if (dictionary_getdictionary(d, S("box"), reinterpret_cast<t_object **>(&b)) || !b) b = d;
        const char *t = nullptr;
        // Gives an empty string when there is no "text" key.
        return dictionary_getstring(b, S("text"), &t) == 0 && t ? t : "";
    }

    fs::path root;
    static inline int serial = 0;
};

TEST_F(Prototypes, TheIndexKeepsTheFirstFileOfANameInFolderOrder) {
    t_protorec *big = prototype_getnamed(S("newobj"), S("big"));
    ASSERT_NE(big, nullptr);
    // The package copy won because the package folder was indexed first; the user's file of the
    // same name was not kept.
    EXPECT_EQ(big->path, folder("pkg/newobj"));
    EXPECT_EQ(big->filename, S("big.kivoproto"));

    // Nested folders of a class folder count; "kivo" holds class folders.
    EXPECT_NE(prototype_getnamed(S("newobj"), S("small")), nullptr);
    EXPECT_NE(prototype_getnamed(S("toggle"), S("t1")), nullptr);
    // "kivo" only holds class folders and is not a class itself, and t1 is filed under toggle
    // alone.
    EXPECT_EQ(prototype_getnamed(S("kivo"), S("t1")), nullptr);
    EXPECT_EQ(prototype_getnamed(S("newobj"), S("t1")), nullptr);
    EXPECT_EQ(prototype_getnamed(S("nosuchclass"), S("big")), nullptr);
}

TEST_F(Prototypes, DictionariesAreReadByClassOrFromAnyClass) {
    t_dictionary *d = nullptr;
    ASSERT_EQ(prototype_getdictionary(S("newobj"), S("big"), &d), 0);
    EXPECT_EQ(text_of(d), "metro 900");
    object_free(d);

    d = nullptr;
    // A null class searches every class, which is how t1 is found under toggle.
    ASSERT_EQ(prototype_getdictionary(nullptr, S("t1"), &d), 0);
    ASSERT_NE(d, nullptr);
    object_free(d);

    // A legacy file is no dictionary; unreadable and unknown ones neither.
    for (const char *name : {"legacy", "notes", "nothing"}) {
        // d is preset to a non-null value to show that a failed call sets it back to null.
        d = reinterpret_cast<t_dictionary *>(0x1);
        EXPECT_NE(prototype_getdictionary(S("newobj"), S(name), &d), 0) << name;
        EXPECT_EQ(d, nullptr) << name;
    }
    void *b = nullptr;
    ASSERT_EQ(prototype_getbinbuf(S("newobj"), S("legacy"), &b), 0);
    ASSERT_NE(b, nullptr);
    object_free(b);
    // An unknown name gives -1.
    EXPECT_EQ(prototype_getbinbuf(S("newobj"), S("nothing"), &b), -1);
}

TEST_F(Prototypes, ApplyingReplacesTheBoxKeepingItsCordsAndUndoRestoresIt) {
    t_object *p = load(patcher_json({{"obj-1", "t b", 10, 10, 40, 22, 1, 1},
                                     {"obj-2", "metro 100", 10, 60, 70, 22, 2, 1},
                                     {"obj-3", "print", 10, 110, 40, 22, 1, 0}},
                                    {{"obj-1", 0, "obj-2", 0}, {"obj-2", 0, "obj-3", 0}}));
    ASSERT_NE(p, nullptr);
    const std::string before = boxes(p);
    const std::vector<std::string> wired = cords(p);
    t_jpatchercontroller *x = ctl(p);
    EXPECT_EQ(jpatchercontroller_applyboxprototype(x, box(p, "obj-2"), S("big"), 0), -1);

    // The box is fetched again by id because the prototype may have replaced the object that had
    // that id.
    t_object *now = box(p, "obj-2");
    ASSERT_NE(now, nullptr);
    EXPECT_NE(state(p).find("metro 900"), std::string::npos);
    // The position stays at 10,60 although the prototype's rect starts at 0,0.
    EXPECT_EQ(rect(now).x, 10);
    EXPECT_EQ(rect(now).y, 60);
    EXPECT_EQ(cords(p), wired);
    ASSERT_TRUE(jpatchercontroller_canundo(x));
    // The undo entry's name carries the prototype name in parentheses.
    EXPECT_NE(std::string(jpatchercontroller_topundoname(x)).find("(big)"), std::string::npos);

    jpatchercontroller_undo(x);
    // Undo gives back the exact box text from before, not just a box in the same place.
    EXPECT_EQ(boxes(p), before);
    EXPECT_EQ(cords(p), wired);
    jpatchercontroller_redo(x);
    EXPECT_NE(boxes(p).find("metro 900"), std::string::npos);
    EXPECT_EQ(cords(p), wired);
}

TEST_F(Prototypes, ALegacyPrototypeIsAppliedThroughItsFirstBox) {
    t_object *p = load(patcher_json({{"obj-1", "metro 100", 10, 60, 70, 22, 2, 1}}));
    ASSERT_NE(p, nullptr);
    jpatchercontroller_applyboxprototype(ctl(p), box(p, "obj-1"), S("legacy"), 0);
    EXPECT_NE(state(p).find("delay 250"), std::string::npos);
    // The legacy file's first box replaces the target, and the box count stays at one.
    EXPECT_EQ(count_boxes(p), 1);
}

TEST_F(Prototypes, WhatCannotBeAppliedChangesNothing) {
    t_object *p = load(patcher_json({{"obj-1", "metro 100", 10, 60, 70, 22, 2, 1}}));
    ASSERT_NE(p, nullptr);
    const std::string before = state(p);
    t_jpatchercontroller *x = ctl(p);
    // Three ways to fail: a name not in the index, a file that does not parse, and t1, which is
    // indexed under toggle, not newobj.
    for (const char *name : {"nothing", "notes", "t1"})
        EXPECT_EQ(jpatchercontroller_applyboxprototype(x, box(p, "obj-1"), S(name), 0), -1) << name;
    EXPECT_EQ(state(p), before);
    // A failed apply records no undo step.
    EXPECT_FALSE(jpatchercontroller_canundo(x));
}

TEST(PrototypeShortcuts, TheApplicationMessageKeepsAKeyAndTheRestAsText) {
    // The shortcut list is global and outlives each test, so indexes are taken relative to its
    // count at the start.
    const long start = shortcut_count();
    t_atom one[] = {Y("m")};
    // A single atom is too few, because an entry needs a key and at least one more atom.
    shortcut_message(nullptr, S("shortcut"), 1, one); // too few atoms
    EXPECT_EQ(shortcut_count(), start);

    // 109 becomes the key, and the remaining atoms are joined with spaces into "metro 100 0.5".
    t_atom entry[] = {L(109), Y("metro"), L(100), F(0.5)};
    shortcut_message(nullptr, S("shortcut"), 4, entry);
    ASSERT_EQ(shortcut_count(), start + 1);
    t_atom key;
    t_symbol *text = nullptr;
    ASSERT_EQ(shortcut_getentry(start, &key, &text), 0);
    EXPECT_EQ(atom_getlong(&key), 109);
    EXPECT_STREQ(text->name, "metro 100 0.5");

    // The text is cut to 1023 characters.
    const std::string word(600, 'w');
    t_atom longer[] = {Y("k"), Y(word.c_str()), Y(word.c_str())};
    // The key is the first atom, and two atoms follow it. Two 600-character words plus a space
    // make 1201 characters, which are cut to 1023.
    shortcut_addentry(longer, 2, longer + 1);
    ASSERT_EQ(shortcut_getentry(start + 1, &key, &text), 0);
    EXPECT_EQ(std::string(text->name).size(), 1023u);
    // Only one entry was added after start + 1, so the next index gives -1.
    EXPECT_EQ(shortcut_getentry(start + 2, &key, &text), -1);
}

} // namespace
