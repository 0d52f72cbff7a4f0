// The file database of the run (in the test's private data folder) kept
// current by the hooks, and folder listings read from it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/jmenu_internal.h"
#include "files/path_internal.h"
#include "kivo/database.h"
#include "kivo/kivo.h"

namespace {

namespace fs = std::filesystem;

// Runs one statement on the shared file database and returns the first column of the first row as
// text. A NULL cell or an absent result gives "<null>", so a group_concat over no rows reads as
// "<null>". A nonzero return is recorded as a test failure that names the SQL.
std::string query1(const std::string &sql) {
    t_db_result *r = nullptr;
    EXPECT_EQ(db_query_direct(kivodb_getdb(), &r, sql.c_str()), 0) << sql;
    const char *v = db_result_string(r, 0, 0);
    std::string out = v ? v : "<null>";
    // The result object exists only when the query produced one, so it is freed only then.
    if (r) object_free(r);
    return out;
}

// Converts a native path into the form kept in the _path column, so that expectations can be
// compared with stored values instead of native paths.
std::string dbform(const fs::path &p) {
    char out[KIVO_PATH_MAX];
    kivodb_pathname_conform(p.c_str(), out);
    return out;
}

// Each test gets a fresh temporary tree with known files, registered as a path id, and TearDown
// drops its rows from the index before deleting the tree from disk.
class FileDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(kivodb_getdb(), nullptr);
        // mkdtemp needs a writable array ending in XXXXXX and replaces those characters with a
        // unique suffix, so separate runs do not share a folder.
        char tmpl[] = "/tmp/kivo_filedb_XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ / "loops" / "sub");
        fs::create_directories(root_ / "packages" / "Sonrel" / "help");
        // The tree covers a nested subfolder, a name with an apostrophe that exercises SQL
        // quoting, a dot-file that none of the expected listings contain, and a help file under
        // packages/Sonrel/help whose row gets the package "Sonrel".
        touch(root_ / "loops" / "drum_loop.wav");
        touch(root_ / "loops" / "sub" / "loop-1.wav");
        touch(root_ / "sloop.wav");
        touch(root_ / "o'brien.kivopat");
        touch(root_ / ".hidden.wav");
        touch(root_ / "packages" / "Sonrel" / "help" / "grain.kivohelp");
        // A path id of 0 means the folder could not be registered, and every test depends on it.
        path_ = path_fromnativefolder(root_.c_str());
        ASSERT_NE(path_, 0);
    }
    void TearDown() override {
        // Removing the folder from the index first clears any rows a test left behind, so they
        // cannot leak into later tests that share the database.
        kivodb_removefolder(path_);
        // The error_code overload keeps a failed delete from throwing during teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // The temporary ofstream writes one byte and closes at the end of the statement, so the file
    // exists on disk before the next call.
    static void touch(const fs::path &p) { std::ofstream(p) << "x"; }
    // Builds an SQL condition for rows at the root or below it, with single quotes doubled. The
    // trailing "/" in the prefix test keeps a sibling folder such as "<root>x" from matching. For
    // a root of /tmp/kivo_filedb_Ab12 the prefix compared is '/tmp/kivo_filedb_Ab12/', which
    // matches the _path of loops.
    std::string under() const {
        const std::string f = dbform(root_);
        std::string q;
        for (char c : f) q += c == '\'' ? std::string("''") : std::string(1, c);
        return "(_path = '" + q + "' OR substr(_path, 1, length('" + q + "') + 1) = '" + q + "/')";
    }
    // Lists the file names under the root joined by "|". The inner ORDER BY sets the order that
    // group_concat sees, and an empty tree gives "<null>".
    std::string files() { return query1("SELECT group_concat(_filename, '|') FROM (SELECT _filename FROM _things WHERE " + under() + " ORDER BY _filename)"); }

    fs::path root_;
    short path_ = 0;
};

// Runs without the fixture. The harness must set XDG_DATA_HOME, because the database file is
// expected under that folder.
TEST(FileDatabaseFile, IsMadeInTheDataFolderWithItsTables) {
    const char *data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(fs::is_regular_file(fs::path(data) / "Morvane" / "Kivo 7" / "kivofiles.db"));
    EXPECT_EQ(query1("SELECT group_concat(name, ',') FROM pragma_table_info('_things')"),
              "_id,_filename,_path,_name,_desc,_kind,_type,_typedesc,_tags,_package,_icon,_status,_meta,_text,_refs,"
              "_filtertext,_aliasof,_added,_created,_modified");
    // Only the length of the stored value is checked.
    EXPECT_EQ(query1("SELECT length(_value) FROM _environment WHERE _key = 'builddate'"), "19");
    EXPECT_EQ(kivodb_mvnrepos(), nullptr);
    EXPECT_EQ(kivodb_getlistener(), nullptr);
}

// The expected list leaves out .hidden.wav, and it includes files from nested folders.
TEST_F(FileDatabase, AddFolderIndexesEveryFileBelowIt) {
    EXPECT_EQ(kivodb_addfolder(path_), 0);
    EXPECT_EQ(files(), "drum_loop.wav|grain.kivohelp|loop-1.wav|o'brien.kivopat|sloop.wav");
    // Each row gives one file's expected columns. path is relative to the root, with "" meaning
    // the root itself, and "<null>" stands for an SQL NULL package.
    const struct {
        const char *file, *name, *kind, *path, *package;
    } rows[] = {
        {"drum_loop.wav", "drum_loop", "audiofile", "loops", "<null>"},
        {"loop-1.wav", "loop-1", "audiofile", "loops/sub", "<null>"},
        {"o'brien.kivopat", "o'brien", "patcher", "", "<null>"},
        {"grain.kivohelp", "grain", "helpfile", "packages/Sonrel/help", "Sonrel"},
    };
    for (const auto &r : rows) {
        std::string q;
        for (const char *c = r.file; *c; ++c) q += *c == '\'' ? std::string("''") : std::string(1, *c);
        const std::string w = " FROM _things WHERE _filename = '" + q + "' AND " + under();
        EXPECT_EQ(query1("SELECT _name" + w), r.name) << r.file;
        EXPECT_EQ(query1("SELECT _kind" + w), r.kind) << r.file;
        // An empty relative path maps to root_ itself, because root_ / "" would add a trailing
        // separator that the stored form lacks.
        EXPECT_EQ(query1("SELECT _path" + w), dbform(*r.path ? root_ / r.path : root_)) << r.file;
        EXPECT_EQ(query1("SELECT ifnull(_package, '<null>')" + w), r.package) << r.file;
        EXPECT_EQ(query1("SELECT _status" + w), "") << r.file;
        // Each timestamp column must hold 19 characters, so the two lengths concatenated read
        // "1919".
        EXPECT_EQ(query1("SELECT length(_modified) || length(_added)" + w), "1919") << r.file;
    }
}

TEST_F(FileDatabase, ReaddingKeepsRowsAndFollowsTheDisk) {
    ASSERT_EQ(kivodb_addfolder(path_), 0);
    // Each row's _id and _added are concatenated into one fingerprint, so any row that is
    // recreated instead of updated changes the string.
    const std::string ids = query1("SELECT group_concat(_id || _added) FROM _things WHERE " + under());
    ASSERT_EQ(kivodb_addfolder(path_), 0);
    EXPECT_EQ(query1("SELECT group_concat(_id || _added) FROM _things WHERE " + under()), ids);
    // After the disk changes, the next addfolder must drop sloop.wav and pick up new.aif.
    fs::remove(root_ / "sloop.wav");
    touch(root_ / "loops" / "new.aif");
    ASSERT_EQ(kivodb_addfolder(path_), 0);
    EXPECT_EQ(files(), "drum_loop.wav|grain.kivohelp|loop-1.wav|new.aif|o'brien.kivopat");

    // One file at a time.
    EXPECT_EQ(kivodb_removefile((root_ / "loops" / "new.aif").c_str()), 0);
    touch(root_ / "extra.json");
    EXPECT_EQ(kivodb_addfile((root_ / "extra.json").c_str()), 0);
    // A file that does not exist on disk is refused with -1 and leaves no row.
    EXPECT_EQ(kivodb_addfile((root_ / "missing.json").c_str()), -1);
    EXPECT_EQ(files(), "drum_loop.wav|extra.json|grain.kivohelp|loop-1.wav|o'brien.kivopat");
    // The .json extension gives the kind "json".
    EXPECT_EQ(query1("SELECT _kind FROM _things WHERE _filename = 'extra.json' AND " + under()), "json");

    kivodb_removefolder(path_);
    EXPECT_EQ(files(), "<null>");
}

// The file layer's search path and path cache reach the index.
TEST_F(FileDatabase, SearchPathChangesReachTheIndex) {
    // Adding the folder to the search path indexes it without any explicit kivodb_addfolder call.
    ASSERT_EQ(path_addpath(path_, 1, 0), 0);
    EXPECT_EQ(files(), "drum_loop.wav|grain.kivohelp|loop-1.wav|o'brien.kivopat|sloop.wav");
    char form[KIVO_PATH_MAX];
    ASSERT_EQ(path_nameconform(root_.c_str(), form, PATH_STYLE_KIVO, PATH_TYPE_DB), 0);
    // path_nameconform with PATH_TYPE_DB must produce the same string as kivodb_pathname_conform.
    EXPECT_EQ(form, dbform(root_)) << "path type 10 is the database form";
    // Taking the folder off the search path removes its rows.
    path_removepath(path_);
    EXPECT_EQ(files(), "<null>");
}

// kivodb_tag adds a tag only when the file's kind matches and the tag is not already present. It
// appends with a bare "," separator and also recognises tags already written with ", ".
TEST_F(FileDatabase, TagsAreAddedOnceInEitherSeparatorForm) {
    ASSERT_EQ(kivodb_addfolder(path_), 0);
    const std::string w = " FROM _things WHERE _filename = 'o''brien.kivopat' AND " + under();
    kivodb_tag("o'brien.kivopat", "patcher", gensym("bpatcher"));
    kivodb_tag("o'brien.kivopat", "patcher", gensym("bpatcher"));
    EXPECT_EQ(query1("SELECT _tags" + w), "bpatcher");
    // A null result pointer is enough for an UPDATE. This writes the tags in the comma-plus-space
    // form to test the separator handling.
    ASSERT_EQ(db_query(kivodb_getdb(), nullptr, "UPDATE _things SET _tags = 'midi, poly' WHERE _filename = "
                                                  "'o''brien.kivopat'"),
              0);
    // "poly" is already present in the ", " form, so the list stays unchanged. "bpatcher" is then
    // appended with a bare comma.
    kivodb_tag("o'brien.kivopat", "patcher", gensym("poly"));
    kivodb_tag("o'brien.kivopat", "patcher", gensym("bpatcher"));
    // The file is a patcher, so a tag call for the audiofile kind changes nothing.
    kivodb_tag("o'brien.kivopat", "audiofile", gensym("wrongkind"));
    EXPECT_EQ(query1("SELECT _tags" + w), "midi, poly,bpatcher");
}

// User singletons are files added one at a time. Purge forgets only the ones whose file has gone
// from disk, while drop forgets all of them.
TEST_F(FileDatabase, UserFilesAreForgottenByDropAndPurge) {
    fs::create_directories(root_ / "elsewhere");
    const std::string a = (root_ / "elsewhere" / "a.txt").string(), b = (root_ / "elsewhere" / "b.txt").string();
    touch(a);
    touch(b);
    kivodb_user_singleton_add(a.c_str());
    kivodb_user_singleton_add(b.c_str());
    EXPECT_EQ(kivodb_user_singleton_exists(a.c_str()), 1);
    fs::remove(b);
    // b.txt was deleted before the purge, so only a survives it.
    kivodb_user_singleton_purge();
    EXPECT_EQ(kivodb_user_singleton_exists(a.c_str()), 1);
    EXPECT_EQ(kivodb_user_singleton_exists(b.c_str()), 0);
    kivodb_user_singleton_drop();
    EXPECT_EQ(kivodb_user_singleton_exists(a.c_str()), 0);
    // After the drop, nothing under the root is indexed.
    EXPECT_EQ(files(), "<null>");
}

// The menu is built from the index rows, not from a fresh scan of the disk.
TEST_F(FileDatabase, EnumeratePathListsTheFolderFromTheIndex) {
    ASSERT_EQ(kivodb_addfolder(path_), 0);
    kivo::menus::model_reset();
    t_jcommand *c = jcommand_new(gensym("dbfiles"), gensym("Files"), gensym("kivo"), gensym(""), gensym(""),
                                 gensym(""), gensym(""), gensym(""), 0, 0, nullptr, nullptr, nullptr, nullptr,
                                 gensym(""), gensym(""), 0, nullptr);
    t_jmenu *m = jmenu_new(gensym("db_files"), gensym("Files"), gensym(""), nullptr, nullptr, nullptr, nullptr,
                           nullptr, 0, 0, 0, nullptr);
    t_hashtab *table = hashtab_new(0);
    kivodb_enumerate_path(m, c, path_, 4, nullptr, 0, table);
    std::vector<std::string> shown;
    // Menu children are numbered from 1.
    for (long i = 1; i <= jm_itemcount(m->node); ++i) shown.push_back(kivo::menus::jm_child(m->node, i)->text->name);
    // Only the files directly in the root appear, sorted and each with "..." appended. Neither the
    // subfolders nor the dot-file shows.
    EXPECT_EQ(shown, (std::vector<std::string>{"o'brien.kivopat...", "sloop.wav..."}));
    t_fourcc type = 0;
    char name[KIVO_FILENAME_MAX];
    short where = 0;
    // The table filled during enumeration maps a shown file name back to its type, name and path
    // id, and a return of 0 means the name was found.
    ASSERT_EQ(jmenu_enumerate_getfilebyname(table, "sloop.wav", &type, name, &where, nullptr), 0);
    EXPECT_EQ(where, path_);
    object_free(table);
}

} // namespace
