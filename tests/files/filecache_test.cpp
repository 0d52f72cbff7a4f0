// The file-cache index: entries in "Cache/cacheinfo.json" of the
// preferences folder, their key order, and when a cached file is trusted.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/time.h>

#include "files/filecache.h"
#include "files/files_hooks.h"
#include "kivo_test.h"
#include "search_fixture.h"
#include "support/core_pump.h"

namespace {

using kivo::test::SearchFixture;

// The folder id the preferences hook hands out; 0 stands for no preferences folder.
short g_cacheprefs = 0;

// Replaces the preferences-path hook. It writes the current id whatever its value, returns 0 when
// there is a folder and 1 when there is none, and ignores its other arguments.
short cache_test_prefs(const char *, long, short *path) {
    *path = g_cacheprefs;
    return g_cacheprefs ? 0 : 1;
}

class FileCacheTest : public SearchFixture {
protected:
    // The cache is released before the hook is swapped, so it is set up again under this test's
    // own prefs folder. The original hook is kept for TearDown.
    void SetUp() override {
        SearchFixture::SetUp();
        kivocache_release();
        g_cacheprefs = folder("prefs");
        saved_ = g_files_hooks.preferences_path;
        g_files_hooks.preferences_path = cache_test_prefs;
    }
    // Releasing before restoring the hook keeps cache state tied to this test's folder from
    // outliving the test.
    void TearDown() override {
        kivocache_release();
        g_files_hooks.preferences_path = saved_;
        g_cacheprefs = 0;
        SearchFixture::TearDown();
    }
    // Reads the whole index file as text; it is empty if the file is missing.
    std::string index_text() const {
        std::ifstream in(at("prefs/Cache/cacheinfo.json"));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Sets a file's modification time (seconds since 1970).
    void touch(const std::string &rel, long when) const {
        // utimes sets the access and the modification time, here both to when.
        struct timeval tv[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimes(at(rel).c_str(), tv), 0);
    }
    short (*saved_)(const char *, long, short *) = nullptr;
};

TEST_F(FileCacheTest, UsesAreRecordedInFirstOrderWithTheirKeysInOrder) {
    short src = folder("movies");
    put("movies/a.mov");
    put("movies/b.mov");
    // The first getpath makes the Cache folder and returns nonzero.
    ASSERT_NE(kivocache_getpath(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(at("prefs/Cache"))) << "made on first use";

    // Records a use of cache file a.png, made from a.mov in the source folder. The index is
    // written at once.
    kivocache_usefile(gensym("a.png"), src, "a.mov");
    std::string text = index_text();
    // Each entry's keys must appear in the order last_accessed, path, modified.
    const size_t la = text.find("\"last_accessed\""), pa = text.find("\"path\""), mo = text.find("\"modified\"");
    ASSERT_NE(la, std::string::npos) << text;
    ASSERT_NE(pa, std::string::npos) << text;
    ASSERT_NE(mo, std::string::npos) << text;
    EXPECT_LT(la, pa);
    EXPECT_LT(pa, mo);
    char full[KIVO_PATH_MAX];
    ASSERT_EQ(path_topathname(src, "a.mov", full), 0);
    EXPECT_NE(text.find(full), std::string::npos) << "the source's full path name";

    // A later use of the first file keeps it first; a use without a source
    // holds the time alone.
    kivocache_usefile(gensym("b.png"), 0, nullptr);
    // Using a.png again with another source keeps its place ahead of b.png and replaces its source
    // fields.
    kivocache_usefile(gensym("a.png"), src, "b.mov");
    text = index_text();
    EXPECT_LT(text.find("\"a.png\""), text.find("\"b.png\"")) << text;
    // Everything from b.png onward belongs to b.png, the last entry, so no "path" there means its
    // use without a source stored only the time.
    const std::string b = text.substr(text.find("\"b.png\""));
    EXPECT_EQ(b.find("\"path\""), std::string::npos) << text;
    ASSERT_EQ(path_topathname(src, "b.mov", full), 0);
    EXPECT_NE(text.find(full), std::string::npos) << "the source fields are replaced";

    // The clock and qelem write it again; the text is the same.
    kivo::test::mainpump_drain(1000);
    EXPECT_EQ(index_text(), text);
}

TEST_F(FileCacheTest, ACachedFileIsTrustedOnlyWhileItsSourceIsUnchanged) {
    short src = folder("movies");
    short other = folder("elsewhere");
    put("movies/a.mov");
    put("elsewhere/a.mov");
    // Both sources get the same modification time, so only the folder tells them apart in the case
    // below.
    touch("movies/a.mov", 1700000000);
    touch("elsewhere/a.mov", 1700000000);
    kivocache_usefile(gensym("a.png"), src, "a.mov");

    struct Case {
        const char *what;
        const char *cachename;
        short id;
        const char *name;
        long expected;
    } cases[] = {
        {"same source", "a.png", src, "a.mov", 1},
        {"no source folder: the entry is enough", "a.png", 0, nullptr, 1},
        {"never recorded", "z.png", 0, nullptr, 0},
        {"the source moved to another folder", "a.png", other, "a.mov", 0},
        {"the source is gone", "a.png", src, "gone.mov", 0},
    };
    // checkfile gives 1 only when the entry exists and, if a source is named, matches the source's
    // folder, name and modification time as recorded.
    for (const Case &c : cases) EXPECT_EQ(kivocache_checkfile(gensym(c.cachename), c.id, c.name), c.expected) << c.what;

    // A modification time 100 seconds later makes the recorded one stale until a new use records
    // it again.
    touch("movies/a.mov", 1700000100);
    EXPECT_EQ(kivocache_checkfile(gensym("a.png"), src, "a.mov"), 0) << "modified since";
    kivocache_usefile(gensym("a.png"), src, "a.mov");
    EXPECT_EQ(kivocache_checkfile(gensym("a.png"), src, "a.mov"), 1) << "a new use trusts it again";

    // An entry recorded without a source cannot vouch for one.
    kivocache_usefile(gensym("n.png"), 0, nullptr);
    // n.png's entry has no source fields, so naming a source cannot match it.
    EXPECT_EQ(kivocache_checkfile(gensym("n.png"), src, "a.mov"), 0);
}

TEST_F(FileCacheTest, TheIndexIsReadOnceAndABadOrMissingFileGivesAnEmptyIndex) {
    short src = folder("movies");
    put("movies/a.mov");
    kivocache_usefile(gensym("a.png"), src, "a.mov");

    // The next run reads what this one wrote.
    kivocache_release();
    EXPECT_EQ(kivocache_checkfile(gensym("a.png"), src, "a.mov"), 1);

    // The contents are empty, an array, a string, a cut-off object and raw bytes. Each is read as
    // an empty index, and the next use writes the file again as an object.
    for (const char *bad : {"", "[1, 2, 3]", "\"text\"", "{\"a.png\": ", "\x01\x02\xff"}) {
        kivocache_release();
        put("prefs/Cache/cacheinfo.json", bad);
        EXPECT_EQ(kivocache_checkfile(gensym("a.png"), 0, nullptr), 0) << "index file: " << bad;
        kivocache_usefile(gensym("c.png"), 0, nullptr);
        EXPECT_NE(index_text().find("\"c.png\""), std::string::npos) << "rewritten as an object";
    }
    kivocache_release();
    std::filesystem::remove(at("prefs/Cache/cacheinfo.json"));
    // With the file removed, the index starts empty.
    EXPECT_EQ(kivocache_checkfile(gensym("c.png"), 0, nullptr), 0);

    // Without a preferences folder nothing is set up, and a later call
    // tries again.
    kivocache_release();
    const short prefs = g_cacheprefs;
    g_cacheprefs = 0;
    // No preferences folder means getpath gives 0 and no cache is set up.
    EXPECT_EQ(kivocache_getpath(), 0);
    kivocache_usefile(gensym("x.png"), 0, nullptr);
    g_cacheprefs = prefs;
    EXPECT_NE(kivocache_getpath(), 0);
    // Once the folder is back, setup succeeds. x.png is unknown because its use came while there
    // was no cache.
    EXPECT_EQ(kivocache_checkfile(gensym("x.png"), 0, nullptr), 0);
}

} // namespace
