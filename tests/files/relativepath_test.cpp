// Relative path texts: made from a base folder, resolved back against it,
// and told apart from absolute and volume paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/relativepath.h"
#include "kivo/kivo.h"
#include "path_fixture.h"

namespace unit_files_relativepath_test {

using kivo::test::PathWorld;

// The suite's name is the ctest's ("project_paths", run in its own process).
class project_paths : public PathWorld {
protected:
    // Builds the tree the cases use. x.wav, x.txt and y are files, so targets can name files as
    // well as folders.
    void SetUp() override {
        PathWorld::SetUp();
        for (const char *d : {"/Users/a/proj/media", "/Users/a/shared", "/a/b", "/a/c", "/a/ab", "/a/ac"}) mkdir(d);
        touch("/Users/a/shared/x.wav");
        touch("/a/ac/x.txt");
        touch("/Users/y");
    }
    // The output is pre-filled with "garbage" so a call that writes nothing shows. The return code
    // is handed back only when asked for.
    std::string relative(const std::string &base, const std::string &target, long *result = nullptr) {
        char out[KIVO_PATH_MAX];
        std::strcpy(out, "garbage");
        const long r = path_torelativepath(id_of(base), canon(target).c_str(), out);
        if (result) *result = r;
        return out;
    }
    // "name @ folder" of what a relative text names, or "<err>".
    std::string resolve(const std::string &base, const char *text, long create = 0) {
        char name[KIVO_PATH_MAX];
        short folder = 0;
        // A failed resolve becomes "<err>". A target that is a folder leaves the name empty,
        // giving " @ folder".
        if (path_fromrelativepath(id_of(base), text, name, &folder, create) != 0) return "<err>";
        char full[KIVO_PATH_MAX];
        if (path_topathname(folder, "", full) != 0) return "<no folder>";
        std::string f = full;
        const std::string prefix = canon("");
        // The test world's root prefix is stripped, so folders read as world paths such as
        // "/Users/a".
        if (f.compare(0, prefix.size(), prefix) == 0) f = f.substr(prefix.size());
        return std::string(name) + " @ " + f;
    }
};

TEST_F(project_paths, MadeRelativeToTheBaseFolder) {
    struct Case {
        const char *base, *target, *expected;
    } cases[] = {
        {"/Users/a/proj", "/Users/a/proj/media", "./media"},
        {"/Users/a/proj", "/Users/a/proj", "."},
        {"/Users/a/proj", "/Users/a/shared/x.wav", "../shared/x.wav"},
        {"/a/b", "/a/c", "../c"},
        // Components are compared whole: "ab" and "ac" share no folder.
        {"/a/ab", "/a/ac/x.txt", "../ac/x.txt"},
        {"/Users/a/proj/media", "/Users/y", "../../../y"},
        {"/Users/a/proj", "/Users/a/proj/media/new.aif", "./media/new.aif"},
    };
    // Every case must also return 0.
    for (const Case &c : cases) {
        long r = -1;
        EXPECT_EQ(relative(c.base, c.target, &r), c.expected) << c.base << " -> " << c.target;
        EXPECT_EQ(r, 0) << c.base << " -> " << c.target;
    }
}

// Backslashes separate components just as slashes do. A bare name resolves under the base. A
// missing file, empty text, or climbing above the root all fail.
TEST_F(project_paths, ResolvedAgainstTheBaseFolder) {
    struct Case {
        const char *text, *expected;
    } cases[] = {
        {"./media", " @ /Users/a/proj/media"},
        {".", " @ /Users/a/proj"},
        {"..", " @ /Users/a"},
        {"../shared/x.wav", "x.wav @ /Users/a/shared"},
        {"..\\shared\\x.wav", "x.wav @ /Users/a/shared"},
        {".\\media", " @ /Users/a/proj/media"},
        // Every step climbs, wherever it stands: two folders up, then y.
        {"../x/../y", "y @ /Users"},
        {"media", " @ /Users/a/proj/media"},
        {"../missing.wav", "<err>"},
        {"", "<err>"},
        // A colon not followed by '/' is an old colon path: unusable.
        {"Work:media", "<err>"},
        {"../../../../../../../../../../../../../../../../x", "<err>"},
    };
    for (const Case &c : cases) EXPECT_EQ(resolve("/Users/a/proj", c.text), c.expected) << c.text;
    char name[KIVO_PATH_MAX];
    short folder = 0;
    // Null text returns -1.
    EXPECT_EQ(path_fromrelativepath(id_of("/Users/a/proj"), nullptr, name, &folder, 0), -1);
}

// Missing folders make the resolve fail unless create is nonzero; then every missing folder on the
// way is made.
TEST_F(project_paths, CreateMakesTheMissingFolders) {
    EXPECT_EQ(resolve("/Users/a/proj", "./dev/build"), "<err>");
    EXPECT_EQ(resolve("/Users/a/proj", "./dev/build", 1), " @ /Users/a/proj/dev/build");
    EXPECT_TRUE(std::filesystem::is_directory(native("/Users/a/proj/dev/build")));
}

// Each target is a folder, so its made text resolves back with an empty name and the same folder.
TEST_F(project_paths, AMadePathResolvesToWhereItCameFrom) {
    for (const char *target : {"/Users/a/shared", "/a/ac", "/Users/a/proj/media"}) {
        const std::string rel = relative("/Users/a/proj", target);
        EXPECT_EQ(resolve("/Users/a/proj", rel.c_str()), std::string(" @ ") + target) << rel;
    }
}

// Texts starting with a separator, or with a colon followed by a separator, are absolute; empty
// and null texts are not relative either.
TEST_F(project_paths, RelativeOrNot) {
    struct Case {
        const char *text;
        long relative;
    } cases[] = {
        {"./a", 1}, {"a/b", 1}, {"..", 1}, {".\\a", 1}, {"a", 1},
        {"Work:/a", 0}, {"Work:\\a", 0}, {"/a", 0}, {"\\a", 0}, {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(path_isrelativepath(c.text), c.relative) << c.text;
    EXPECT_EQ(path_isrelativepath(nullptr), 0);
}

} // namespace unit_files_relativepath_test
