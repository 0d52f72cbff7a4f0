// File kinds (the kind of a file by its pair and its folders, the kind
// objects' attributes). The dialogs: dialog_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/filedialog_internal.h"
#include "kernel/fileservices.h"
#include "files_fixture.h"
#include "kivo/alerts.h"
#include "kivo/attr.h"
#include "kivo/kivo.h"
#include "kivo/sysdialog.h"
#include "kivo_test.h"

namespace {

namespace fs = std::filesystem;
using kivo::test::S;
using kivo::test::TempFolderTest;
using kivo::test::Y;
using kivo::test::folder_id;

class FilekindTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        fileformat_init();
        // The kind defined here, "clippings", is what most cases below expect to claim files: its
        // parent is "patcher" and it is tied to folders named "clippings", so a patcher file under
        // such a folder reports "clippings" instead of "patcher".
        kivo::test::define_kind({Y("clippings"), Y("@parent"), Y("patcher"), Y("@folder"), Y("clippings")});
    }
    // The folder (made with its parents) of a path under the test folder.
    short folder(const std::string &rel) {
        // The folder and every missing parent are made on disk first, so that folder_id has a real
        // folder to give an id for.
        fs::create_directories(path(rel));
        return folder_id(path(rel));
    }
    std::string kind_of(const char *name, short where) {
        t_filekind *k = nullptr;
        if (filekind_getobj(name, where, &k) != 0) return k ? "<kind after error>" : "<none>";
        // On success the kind is read back through its "name" attribute, the same route a user of
        // the kind object would take.
        return k ? object_attr_getsym(reinterpret_cast<t_object *>(k), S("name"))->name : "<null>";
    }
};

TEST_F(FilekindTest, ChildKindsClaimFilesUpToFourFoldersDeep) {
    const struct {
        const char *folder;
        const char *file;
        const char *kind;
    } cases[] = {
        {"clippings", "x.kivopat", "clippings"},
        {"clippings/a", "x.kivopat", "clippings"},
        {"clippings/a/b", "X.KIVOPAT", "clippings"},
        {"clippings/a/b/c", "x.kivopat", "clippings"},
        {"clippings/a/b/c/d", "x.kivopat", "patcher"}, // five levels up: too far
        {"clippingsx", "x.kivopat", "patcher"},         // the whole name must match
        {"other", "x.kivopat", "patcher"},
        {"clippings", "x.txt", "textfile"}, // the text kind has no children
        {"clippings", "x.nosuchsuffix", "<none>"},
    };
    // The streamed folder and file name label whichever row fails, since all rows run in one loop.
    for (const auto &c : cases) EXPECT_EQ(kind_of(c.file, folder(c.folder)), c.kind) << c.folder << "/" << c.file;
    // A folder id of -1 gives no folder chain to walk, so the lookup falls back to the kind the
    // suffix maps to.
    EXPECT_EQ(kind_of("x.kivopat", -1), "patcher") << "no folder to look at";
}

TEST_F(FilekindTest, AChildWithoutAFolderNameClaimsNoFolder) {
    // This child kind has a parent but no "@folder" setting, so it has no folder name to match and
    // must never claim a file.
    kivo::test::define_kind({Y("folderless"), Y("@parent"), Y("patcher")});
    EXPECT_EQ(kind_of("x.kivopat", folder("a")), "patcher");
    // The root is checked because its name is empty, so an empty folder name on the kind must not
    // count as a match.
    EXPECT_EQ(kind_of("x.kivopat", folder_id("/")), "patcher") << "the root folder's name is empty";
}

TEST_F(FilekindTest, ParentsNeverFormALoop) {
    // The second definition would make clippings and loopa each the other's parent; it is refused
    // and clippings keeps its old parent.
    kivo::test::define_kind({Y("loopa"), Y("@parent"), Y("clippings")});
    kivo::test::define_kind({Y("clippings"), Y("@parent"), Y("loopa")});
    EXPECT_STREQ(filekind_parentname(S("clippings"))->name, "patcher") << "a kind below it cannot be its parent";
    // A kind naming itself as its parent is refused the same way, so loopa keeps the parent it
    // had.
    kivo::test::define_kind({Y("loopa"), Y("@parent"), Y("loopa")});
    EXPECT_STREQ(filekind_parentname(S("loopa"))->name, "clippings");
}

TEST_F(FilekindTest, NamesOfFilesFoldersAndSuffixes) {
    t_symbol *name = nullptr;
    put("p.kivopat", "{}");
    const short dir = folder_id(dir_);
    // A known suffix gives 0 and the kind's name; a folder or an unknown suffix gives -1 and still
    // fills in a generic name ("folder" or "file"), so callers always get a name.
    EXPECT_EQ(filekind_getname("p.kivopat", dir, &name), 0);
    EXPECT_STREQ(name->name, "patcher");
    fs::create_directories(path("sub"));
    EXPECT_EQ(filekind_getname("sub", dir, &name), -1);
    EXPECT_STREQ(name->name, "folder");
    EXPECT_EQ(filekind_getname("q.nosuchsuffix", dir, &name), -1);
    EXPECT_STREQ(name->name, "file");

    t_symbol *type = nullptr, *suffix = nullptr;
    // The suffix comes back lower-cased with its dot whatever the case of the file name, and its
    // type is the one registered for that suffix.
    filekind_gettypeandsuffix("P.KIVOPAT", dir, &type, &suffix);
    EXPECT_STREQ(type->name, "JSON");
    EXPECT_STREQ(suffix->name, ".kivopat");
    filekind_gettypeandsuffix("odd.Weird", dir, &type, &suffix);
    // An unregistered suffix still yields the lower-cased suffix, but an empty type.
    EXPECT_STREQ(type->name, "");
    EXPECT_STREQ(suffix->name, ".weird");

    const struct {
        const char *file;
        t_fourcc type;
        long result;
        const char *kind;
    } cases[] = {
        {"a.kivopat", 0, 0, "patcher"},
        {"a.KIVOHELP", 0, 0, "helpfile"},
        {"a.kivopat", KIVO_FOURCC('a', 'k', 'v', 'd'), 0, "patcher"}, // the suffix's own type wins
        {"a.nosuch", KIVO_FOURCC('a', 'k', 'v', 'd'), 0, "kivolink"},  // the type's first suffix
        {"noext", KIVO_FOURCC('J', 'S', 'O', 'N'), 0, "patcher"},
        {"a.nosuch", KIVO_FOURCC('z', 'z', 'z', 'z'), -1, "file"},     // a type without suffixes
        {"a.nosuch", 0, -1, "file"},
    };
    for (const auto &c : cases) {
        // The name is cleared before each call so the ASSERT_NE below catches a call that leaves
        // it unset.
        name = nullptr;
        EXPECT_EQ(filekind_getname_fromfilename(c.file, c.type, &name), c.result) << c.file;
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name->name, c.kind) << c.file;
    }
}

TEST_F(FilekindTest, KindsAreObjectsWithLiveAttributes) {
    auto *k = reinterpret_cast<t_object *>(filekind_find(S("clippings")));
    ASSERT_NE(k, nullptr);
    EXPECT_STREQ(object_classname(k)->name, "filekind");
    EXPECT_STREQ(object_attr_getsym(k, S("name"))->name, "clippings");
    EXPECT_STREQ(object_attr_getsym(k, S("parent"))->name, "patcher");
    EXPECT_STREQ(object_attr_getsym(k, S("definedfoldername"))->name, "clippings");
    EXPECT_STREQ(object_attr_getsym(k, S("iconfile"))->name, "clippings_icon.png");
    // definedpath stays 0 when no application folder carries the defined folder name.
    EXPECT_EQ(object_attr_getlong(k, S("definedpath")), 0) << "no application folder of that name";
    auto *patcher = reinterpret_cast<t_object *>(filekind_find(S("patcher")));
    // The top kind has no parent and reports the empty symbol, not a null one.
    EXPECT_STREQ(object_attr_getsym(patcher, S("parent"))->name, "");

    // Setting "name" is refused with a non-zero result, and the table lookup by the new name finds
    // nothing.
    EXPECT_NE(object_attr_setsym(k, S("name"), S("renamed")), 0);
    EXPECT_STREQ(object_attr_getsym(k, S("name"))->name, "clippings") << "a renamed kind would leave the table";
    EXPECT_EQ(filekind_find(S("renamed")), nullptr);

    // Changing definedfoldername moves the claim at once: files under a "snippets" folder become
    // clippings, and those under "clippings" fall back to patcher.
    object_attr_setsym(k, S("definedfoldername"), S("snippets"));
    EXPECT_EQ(kind_of("x.kivopat", folder("snippets/a")), "clippings");
    EXPECT_EQ(kind_of("x.kivopat", folder("clippings")), "patcher");
    object_attr_setsym(k, S("definedfoldername"), S("clippings"));

    // Redefining an existing kind updates the same object k in place, so the attribute read
    // through the old pointer shows the new value.
    kivo::test::define_kind({Y("clippings"), Y("@showextension"), kivo::test::L(1)});
    EXPECT_EQ(object_attr_getlong(k, S("showextension")), 1);
    object_attr_setlong(k, S("showextension"), 0);
    EXPECT_EQ(object_attr_getlong(k, S("showextension")), 0);
    // Setting an icon file by kind name is also seen through the kind object's "iconfile"
    // attribute.
    filekind_iconfileforname(S("clippings"), S("clip.png"));
    EXPECT_STREQ(object_attr_getsym(k, S("iconfile"))->name, "clip.png");
    // nothing in the icon folder: no icon, for a kind or a bare name
    EXPECT_EQ(filekind_nametoicon(S("clippings")), nullptr);
    EXPECT_EQ(filekind_nametoicon(S("no-such-kind")), nullptr);
    EXPECT_EQ(filekind_nametoicon(nullptr), nullptr);
}

TEST_F(FilekindTest, DumpListsEveryPairWithItsKind) {
    kivo::test::PostCapture cap;
    filekind_dump();
    // Only posts of POST_KIND_POST are taken, so the first one must be the header line.
    auto lines = cap.texts(POST_KIND_POST);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "current kind mappings:");
    // Each pair is printed as " suff_<suffix>/type_<type> -> <kind>"; the patcher pair is searched
    // for because the order of the lines is not fixed by this check.
    EXPECT_NE(std::find(lines.begin(), lines.end(), " suff_.kivopat/type_JSON -> patcher"), lines.end());
}

} // namespace
