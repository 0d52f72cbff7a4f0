// Search texts run on a fixture of the file database (tests/data/things.sql):
// the rows each text finds, the SQL it writes where that is the point,
// collections, completion and snippets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "browser/search_internal.h"
#include "browser/snippets.h"
#include "files/loading_internal.h"
#include "kivo/attr.h"
#include "patcher/jpatcher.h"
#include "kivo/database.h"
#include "kivo/kivo.h"

namespace search_test {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// Runs one statement on the run's file database. A failing ASSERT here returns only from exec, so
// the calling test goes on.
void exec(const std::string &sql) {
    t_db_result *r = nullptr;
    ASSERT_EQ(db_query_direct(kivodb_getdb(), &r, sql.c_str()), 0) << sql;
    if (r) object_free(r);
}

// Returns the first column of the first row as text, or "<null>" for no result or a NULL value;
// EXPECT is used because a value must still be returned.
std::string query1(const std::string &sql) {
    t_db_result *r = nullptr;
    EXPECT_EQ(db_query_direct(kivodb_getdb(), &r, sql.c_str()), 0) << sql;
    const char *v = r ? db_result_string(r, 0, 0) : nullptr;
    std::string out = v ? v : "<null>";
    if (r) object_free(r);
    return out;
}

// Makes an SQL string literal with quotes doubled: o'b becomes 'o''b'.
std::string quoted(const std::string &v) {
    std::string out = "'";
    for (char c : v) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Converts a path to the form the database stores in _path, so snippet rows can be matched by
// folder.
std::string dbform(const fs::path &p) {
    char out[KIVO_PATH_MAX];
    kivodb_pathname_conform(p.c_str(), out);
    return out;
}

std::string text_of(t_dictionary *d, const char *key) {
    const char *v = nullptr;
    return d && dictionary_getstring(d, gensym(key), &v) == KIVO_ERR_NONE && v ? v : "<none>";
}

t_atomarray *array_of(t_dictionary *d, const char *key) {
    t_object *a = nullptr;
    if (!d || dictionary_getatomarray(d, gensym(key), &a) != KIVO_ERR_NONE) return nullptr;
    return reinterpret_cast<t_atomarray *>(a);
}

// The "_filename" of each row of "sqlresult", in order.
std::vector<std::string> row_files(t_dictionary *d) {
    // Each element of "sqlresult" is a row dictionary.
    std::vector<std::string> out;
    t_atomarray *rows = array_of(d, "sqlresult");
    for (t_atom_long i = 0; rows && i < rows->count; ++i)
        out.push_back(text_of(static_cast<t_dictionary *>(atom_getobj(&rows->atoms[i])), "_filename"));
    return out;
}

std::vector<std::string> symbols(t_atomarray *a) {
    std::vector<std::string> out;
    for (t_atom_long i = 0; a && i < a->count; ++i) out.push_back(atom_getsym(&a->atoms[i])->name);
    return out;
}

struct Search {
    // rc is dosearch's answer: 0 when a query ran, -1 when the text gave no condition or there is
    // no database.
    long rc;
    std::vector<std::string> files;
    std::string optimized;
};

// The strings are copied out before the dictionary is freed.
Search search(const std::string &text) {
    t_dictionary *d = dictionary_new();
    Search s{unibrowser_search_dosearch(text.c_str(), d), row_files(d), text_of(d, "optimized")};
    object_free(d);
    return s;
}

// The SQL a search text becomes, its values written in.
std::string sql_of(const std::string &text) {
    // Tokenise, optimise, parse, then write the values into the query text; a text that parses to
    // no condition gives "<no condition>". Used in failure messages.
    t_linklist *tokens = unibrowser_search_searchstring_to_tokenlist(text.c_str());
    unibrowser_search_optimize(tokens, nullptr, nullptr, nullptr);
    t_unibrowser_queryinfo q(tokens, false);
    std::string out = "<no condition>";
    if (unibrowser_search_parse(&q, nullptr) == 0) out = unibrowser_search_sqltext(q.querystring(), *q.params);
    object_free(tokens);
    return out;
}

// The fixture replaces the rows of the run's file database for the suite
// and puts them back after it.
class SearchDb : public ::testing::Test {
protected:
    // Saves copies of _things and _environment, empties _things, pins "builddate" in _environment
    // to a fixed value, then loads the fixture.
    static void SetUpTestSuite() {
        ASSERT_NE(kivodb_getdb(), nullptr);
        exec("DROP TABLE IF EXISTS _saved_things");
        exec("CREATE TABLE _saved_things AS SELECT * FROM _things");
        exec("DELETE FROM _things");
        exec("DROP TABLE IF EXISTS _saved_environment");
        exec("CREATE TABLE _saved_environment AS SELECT * FROM _environment");
        exec("INSERT OR REPLACE INTO _environment (_key, _value) VALUES ('builddate', '2020-01-01 00:00:00')");
        std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/tests/data/things.sql");
        ASSERT_TRUE(in) << "tests/data/things.sql";
        std::string line;
        // Only lines that start with INSERT are run; every other line of the file is skipped.
        while (std::getline(in, line))
            if (line.rfind("INSERT", 0) == 0) exec(line);
        // A partial load fails here, once, instead of in every search.
        ASSERT_EQ(query1("SELECT count(*) FROM _things"), "40");
    }
    static void TearDownTestSuite() {
        // Skipped when the database is gone; the test that frees it creates it again first.
        if (!kivodb_getdb()) return;
        exec("DELETE FROM _things");
        exec("INSERT INTO _things SELECT * FROM _saved_things");
        exec("DROP TABLE _saved_things");
        exec("DELETE FROM _environment");
        exec("INSERT INTO _environment SELECT * FROM _saved_environment");
        exec("DROP TABLE _saved_environment");
    }
};

// The files an ordinary kind:audio search returns; the fixture's "demo loop.wav" is reached only
// through package or path terms or a collection, as the cases below show.
const Names kAudio = {"drum_loop.wav", "loop-1.wav", "sloop.wav", "a_b.wav",      "axb.wav",   "100%.wav",
                      "1000.wav",      "12345.wav",  "OldTrack.aif", "broken.wav", "kick.wav", "snare.wav"};

// all is taken by value, so the caller's set is untouched.
Names without(Names all, const Names &gone) {
    for (const auto &g : gone) all.erase(g);
    return all;
}

struct GoldenCase {
    const char *text;
    const char *optimized; // null: not checked
    Names files;
};

TEST_F(SearchDb, GoldenTable) {
    // Results compare as sets, so row order is not checked here. Where given, optimized shows the
    // rewritten text, e.g. two kind terms become one group, video first. A kind holding quoted SQL
    // finds nothing.
    const GoldenCase cases[] = {
        // Names and words: part starts, containment, and LIKE's own
        // characters and quotes taken literally.
        {"name:loop", "name:loop", {"drum_loop.wav", "loop-1.wav"}},
        {"loop", "loop", {"drum_loop.wav", "loop-1.wav", "sloop.wav", "kick.wav"}},
        {"drum_", nullptr, {"drum_loop.wav"}},
        {"a_b", nullptr, {"a_b.wav"}},
        {"100%", nullptr, {"100%.wav"}},
        {"a\\b", nullptr, {"a\\b.txt"}},
        {"o'brien", nullptr, {"o'brien.kivopat"}},
        {"say", nullptr, {"say \"hi\".txt"}},
        {"12345", nullptr, {"12345.wav"}},
        {"o", nullptr, {"o'brien.kivopat", "OldTrack.aif", "osc.quibdsp"}},
        {"lo", nullptr, {"loop-1.wav", "logo.svg", "drum_loop.wav"}},
        // Kinds: every word of the list, joined by OR, refused ones by AND.
        {"kind:audio", nullptr, kAudio},
        {"kind:sound", nullptr, kAudio},
        {"kind:video", nullptr, {"clip.mov"}},
        {"kind:image", nullptr, {"photo.png", "logo.svg"}},
        {"kind:text", nullptr, {"a\\b.txt", "say \"hi\".txt", "notes.json", "data.xml", "readme.txt"}},
        {"kind:code", nullptr, {"script.js", "Main.java"}},
        {"kind:opengl", nullptr, {"blur.glsl"}},
        {"kind:quib", nullptr, {"osc.quibdsp"}},
        {"kind:quibobject", nullptr, {"cycle.quibobj"}},
        {"kind:vignette", nullptr, {"loop vignette.kivopat"}},
        {"kind:audio kind:video", "kind:(video OR audio)", [] {
             // The union of kAudio and the one video, for two kind terms joined by OR.
             Names n = kAudio;
             n.insert("clip.mov");
             return n;
         }()},
        {"kind:audio kind:video foo", "kind:(video OR audio) foo", {}},
        {"kind:audio NOT kind:video", "kind:audio NOT kind:video", kAudio},
        {"NOT kind:audio kind:image", nullptr, {"photo.png", "logo.svg"}},
        {"kind:\"x') OR 1=1 OR (_kind IS 'y\"", nullptr, {}},
        // Tags, with "," and ", " between them; NOT keeps untagged files.
        {"tag:old", nullptr, {"o'brien.kivopat", "OldTrack.aif", "broken.wav"}},
        {"tag:old NOT tag:broken", nullptr, {"o'brien.kivopat", "OldTrack.aif"}},
        {"kind:audio NOT (tag:drums OR tag:old)", nullptr,
         without(kAudio, {"drum_loop.wav", "OldTrack.aif", "broken.wav"})},
        {"NOT drum kind:audio", nullptr, without(kAudio, {"drum_loop.wav", "kick.wav", "snare.wav"})},
        {"(drum OR snare) kind:audio", nullptr, {"drum_loop.wav", "kick.wav", "snare.wav"}},
        // Dates.
        {"before:2019/1/1", nullptr, {"sloop.wav", "OldTrack.aif"}},
        {"after:2019-03-04", nullptr, {"loop-1.wav", "o'brien.kivopat"}},
        // Packages and locations reach factory content.
        {"package:Sonrel", nullptr, {"sloop.wav"}},
        {"package:NULL kind:audio", nullptr,
         without(kAudio, {"sloop.wav", "snare.wav"})},
        {"NOT package:NULL kind:audio", nullptr, {"sloop.wav", "snare.wav", "demo loop.wav"}},
        {"path:archive", nullptr, {"OldTrack.aif", "broken.wav"}},
        {"path:examples", nullptr, {"demo loop.wav"}},
        {"intro", nullptr, {}},
        {"intro factory:true", nullptr, {"intro.mp4"}},
    };
    for (const auto &c : cases) {
        const Search s = search(c.text);
        EXPECT_EQ(s.rc, 0) << c.text;
        // On a mismatch the SQL of the text is printed, values written in.
        EXPECT_EQ(Names(s.files.begin(), s.files.end()), c.files) << c.text << "\n" << sql_of(c.text);
        if (c.optimized) EXPECT_EQ(s.optimized, c.optimized) << c.text;
    }
}

TEST_F(SearchDb, TextsWithoutConditionRunNoQuery) {
    // No condition: blank text, a lone factory term, a date that is not a date, a key in the wrong
    // case ("Kind"), an empty group, an unknown key. The dictionary must be left untouched.
    for (const char *text : {"", "   ", "factory:true", "before:soon", "Kind:audio", "()", "unknown:x"}) {
        t_dictionary *d = dictionary_new();
        EXPECT_EQ(unibrowser_search_dosearch(text, d), -1) << text;
        EXPECT_EQ(dictionary_getentrycount(d), 0) << text;
        object_free(d);
    }
    // A null text with a null dictionary is refused too.
    EXPECT_EQ(unibrowser_search_dosearch(nullptr, nullptr), -1);
}

TEST_F(SearchDb, ElementsAndRowFields) {
    t_dictionary *d = dictionary_new();
    ASSERT_EQ(unibrowser_search_dosearch("kind:audio kind:video foo", d), 0);
    t_object *elements = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("elements"), &elements), KIVO_ERR_NONE);
    auto *e = reinterpret_cast<t_dictionary *>(elements);
    // Kinds are listed in the order of the optimized text: video, then audio.
    EXPECT_EQ(symbols(array_of(e, "kind")), (std::vector<std::string>{"video", "audio"}));
    EXPECT_EQ(symbols(array_of(e, "other")), (std::vector<std::string>{"foo"}));
    object_free(d);

    d = dictionary_new();
    ASSERT_EQ(unibrowser_search_dosearch("NOT foo tag:x", d), 0);
    EXPECT_EQ(text_of(d, "optimized"), "NOT foo tag:x");
    ASSERT_EQ(dictionary_getdictionary(d, gensym("elements"), &elements), KIVO_ERR_NONE);
    e = reinterpret_cast<t_dictionary *>(elements);
    // Only the tag is listed; the word under NOT gets no "other" entry.
    EXPECT_EQ(dictionary_getentrycount(e), 1);
    EXPECT_EQ(symbols(array_of(e, "tags")), (std::vector<std::string>{"x"}));
    // No file carries the tag x.
    EXPECT_EQ(row_files(d).size(), 0u);
    object_free(d);
    d = dictionary_new();
    ASSERT_EQ(unibrowser_search_dosearch("kind:video", d), 0);
    t_atomarray *rows = array_of(d, "sqlresult");
    ASSERT_NE(rows, nullptr);
    // clip.mov is the fixture's only video.
    ASSERT_EQ(rows->count, 1);
    auto *row = static_cast<t_dictionary *>(atom_getobj(&rows->atoms[0]));
    EXPECT_EQ(text_of(row, "_kind"), "moviefile");
    EXPECT_EQ(text_of(row, "_path"), "~/Movies");
    EXPECT_EQ(text_of(row, "_package"), ""); // NULL: a string without text
    // Each row carries 13 fields.
    EXPECT_EQ(dictionary_getentrycount(row), 13);
    object_free(d);
}

TEST_F(SearchDb, EqualRowsComeOnce) {
    // Without the index that keeps one row per file, a file can be in the
    // table twice; a search shows it once, with or without a limit.
    exec("DROP INDEX IF EXISTS _things_file");
    // Two identical rows in ~/Twins and a third in ~/Other; the identical pair comes back once,
    // and the other folder's file is separate, so two names in all.
    const std::string twin = "INSERT INTO _things (_filename, _path, _name, _kind, _status, _added) VALUES "
                             "('twin.wav', '~/Twins', 'twin', 'audiofile', '', '2030-01-01 00:00:00')";
    exec(twin);
    exec(twin);
    exec("INSERT INTO _things (_filename, _path, _name, _kind, _status, _added) VALUES ('twin.wav', '~/Other', "
         "'twin', 'audiofile', '', '2030-01-01 00:00:00')");
    EXPECT_EQ(search("name:twin").files, (std::vector<std::string>{"twin.wav", "twin.wav"})) << "two folders";
    EXPECT_EQ(search("lastadded:2").files, (std::vector<std::string>{"twin.wav", "twin.wav"}));
    exec("DELETE FROM _things WHERE _filename = 'twin.wav'");
    // Puts the unique index back, whatever the expectations above found.
    exec("CREATE UNIQUE INDEX IF NOT EXISTS _things_file ON _things (_path, _filename)");
}

TEST_F(SearchDb, LastAddedOrdersAndLimits) {
    // The two rows with the latest _added, newest first.
    const Search s = search("lastadded:2");
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.files, (std::vector<std::string>{"kick.wav", "drum_loop.wav"}));
    const std::string sql = sql_of("lastadded:20");
    EXPECT_NE(sql.find("ORDER BY _added DESC"), std::string::npos) << sql;
    EXPECT_NE(sql.find("LIMIT 20"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("MVN:"), std::string::npos) << "factory content is not excluded: " << sql;
    // Not first at its level: one connector, not two.
    const Search after = search("kind:audio lastadded:5");
    EXPECT_EQ(after.rc, 0);
    // The limit is 5, but only three audio files are among the newest.
    EXPECT_EQ(after.files, (std::vector<std::string>{"kick.wav", "drum_loop.wav", "snare.wav"}));
    EXPECT_EQ(search("drum lastadded:5").files, (std::vector<std::string>{"kick.wav", "drum_loop.wav", "snare.wav"}));
}

TEST(SearchText, EscapesAndQuotes) {
    // For SQL text: quotes doubled too; for bound values: only LIKE's own.
    EXPECT_EQ(escape_forlike("a_b%c'd\\e"), "a\\_b\\%c''d\\\\e");
    EXPECT_EQ(search_like_escape("a_b%c'd\\e"), "a\\_b\\%c'd\\\\e");
    // With a backslash in the text the ESCAPE clause is given; without one, a single space.
    EXPECT_STREQ(search_escape_clause("a\\\\b"), " ESCAPE '\\' ");
    EXPECT_STREQ(search_escape_clause("ab"), " ");
    // Matching outer quotes of either kind are removed; a lone quote gives an empty text, a
    // trailing quote alone is dropped, and an inner quote, as in o'b, is kept.
    const std::pair<const char *, const char *> unquoted[] = {
        {"\"My Loops\"", "My Loops"}, {"'x'", "x"}, {"'", ""}, {"\"", ""}, {"a'", "a"}, {"", ""}, {"o'b", "o'b"}};
    for (const auto &[in, out] : unquoted) {
        std::string b = in;
        // unquote changes a writable buffer in place, hence the copy into b.
        EXPECT_STREQ(unquote(b.data()), out) << in;
    }
    std::string t = " \t lo op \n";
    // Spaces, tabs and the newline go from both ends; the inner space stays.
    EXPECT_STREQ(trim(t.data()), "lo op");
}

TEST_F(SearchDb, SqlTextOfTerms) {
    // Dates are written zero-padded with dashes, whichever separator was typed: 2019/3/4 becomes
    // 2019-03-04; before compares with <, after with >.
    EXPECT_NE(sql_of("before:2019/3/4").find("(_modified < '2019-03-04')"), std::string::npos);
    EXPECT_NE(sql_of("after:2019-3-4").find("(_modified > '2019-03-04')"), std::string::npos);
    EXPECT_NE(sql_of("drum_").find("LIKE 'drum\\_%' ESCAPE '\\'"), std::string::npos) << sql_of("drum_");
    // A plain word keeps out paths under MVN:/; package:NULL matches a NULL or empty package.
    EXPECT_NE(sql_of("foo").find("AND (_path NOT LIKE 'MVN:/%'"), std::string::npos) << sql_of("foo");
    EXPECT_NE(sql_of("package:NULL").find("(_package IS NULL OR _package IS '')"), std::string::npos);
    // Words reach the database as values: none of the typed text is SQL.
    t_linklist *tokens = unibrowser_search_searchstring_to_tokenlist("kind:\"x') OR 1=1 --\" o'b name:\"a' OR 'b\"");
    t_unibrowser_queryinfo q(tokens, false);
    ASSERT_EQ(unibrowser_search_parse(&q, nullptr), 0);
    const std::string qs = q.querystring();
    // Neither the typed 1=1 nor o'b appears in the query string, so both travel as bound values.
    EXPECT_EQ(qs.find("1=1"), std::string::npos) << qs;
    EXPECT_EQ(qs.find("o'b"), std::string::npos) << qs;
    // Balanced parentheses, even around the hostile texts.
    EXPECT_EQ(std::count(qs.begin(), qs.end(), '('), std::count(qs.begin(), qs.end(), ')')) << qs;
    object_free(tokens);
}

// Texts drawn from the search grammar: every one that gives a condition
// gives one statement the database accepts.
TEST_F(SearchDb, GrammarTextsGiveValidSql) {
    const char *pieces[] = {"kind:", "package:", "name:", "tag:", "path:", "before:", "after:", "lastadded:",
                            "factory:", "recent:", "text:", "NOT ", "AND ", "OR ", "(", ")", "\"", "'", "a",
                            "lo", "loop", "_", "%", "\\", "2019/3/4", "NULL", "true", "audio", "video", "other",
                            "code", " ", " ", "x:", ":", "drum_", "5"};
    // Seed 7 makes the same 400 texts every run.
    std::mt19937 gen(7);
    // Each text is 1 to 12 pieces drawn with repetition.
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), len(1, 12);
    for (int i = 0; i < 400; ++i) {
        std::string text;
        for (size_t n = len(gen); n > 0; --n) text += pieces[pick(gen)];
        t_linklist *tokens = unibrowser_search_searchstring_to_tokenlist(text.c_str());
        unibrowser_search_optimize(tokens, nullptr, nullptr, nullptr);
        t_unibrowser_queryinfo q(tokens, false);
        // A narrower select: only the statement's validity matters here.
        q.select = "SELECT _filename FROM _things WHERE ";
        // Texts that give no condition run nothing and are skipped.
        if (unibrowser_search_parse(&q, nullptr) == 0) {
            t_db_result *r = nullptr;
            EXPECT_EQ(unibrowser_search_run(kivodb_getdb(), q.querystring(), *q.params, &r), 0)
                << text << "\n" << unibrowser_search_sqltext(q.querystring(), *q.params);
            if (r) object_free(r);
        }
        object_free(tokens);
    }
}

TEST_F(SearchDb, HugeAndDeeplyNestedTextsAreSafe) {
    const std::string huge(5000, 'x');
    // 5000 x's are one plain word and run; a 300-letter key before the colon is no known key, so
    // no condition.
    EXPECT_EQ(search(huge).rc, 0);
    EXPECT_EQ(search(std::string(300, 'k') + ":" + huge).rc, -1);
    std::string nested;
    // 3000 groups opened and never closed; only that the search returns is checked.
    for (int i = 0; i < 3000; ++i) nested += "a (";
    EXPECT_GE(search(nested).rc, -1); // ends, whatever it finds
}

TEST_F(SearchDb, RecentFilesAndEmptyGroups) {
    // No recent file: nothing is recent, everything else is.
    EXPECT_EQ(search("recent:true kind:audio").files.size(), 0u);
    const Search notrecent = search("recent:false kind:video");
    // Not recent: both videos, the factory intro.mp4 among them.
    EXPECT_EQ(Names(notrecent.files.begin(), notrecent.files.end()), (Names{"clip.mov", "intro.mp4"}));
    // A group that writes nothing leaves no "( )" behind.
    EXPECT_EQ(search("kind:video (unknown:x)").files, (std::vector<std::string>{"clip.mov"}));
}

// ---- collections

class SearchCollections : public SearchDb {
protected:
    // XDG_DOCUMENTS_DIR is used only when it is an absolute path; otherwise HOME/Documents, or
    // /tmp/Documents without HOME, with "Kivo 7" below it.
    static fs::path user_folder() {
        const char *docs = std::getenv("XDG_DOCUMENTS_DIR");
        const char *home = std::getenv("HOME");
        fs::path d = docs && docs[0] == '/' ? fs::path(docs) : fs::path(home ? home : "/tmp") / "Documents";
        return d / "Kivo 7";
    }
    void SetUp() override {
        // "Collections" in capitals: the folder is found in any case.
        dir_ = user_folder() / "Collections";
        fs::create_directories(dir_);
        // Collections: a file list, queries, one that names itself, a Ping/Pong pair naming each
        // other, a truncated file, and a list with quotes in its entries.
        write("Loops", R"({"name": "Loops", "type": "filelist", "contents": ["kick.wav", "snare.wav"]})");
        write("My Loops", R"({"name": "My Loops", "type": "query", "contents": ["kind:audio", "tag:old"]})");
        write("Newest", R"({"name": "Newest", "type": "query", "contents": ["lastadded:1"]})");
        write("Self", R"({"name": "Self", "type": "query", "contents": ["collection:Self", "kind:audio"]})");
        write("Ping", R"({"name": "Ping", "type": "query", "contents": ["collection:Pong"]})");
        write("Pong", R"({"name": "Pong", "type": "query", "contents": ["collection:Ping"]})");
        write("Broken", "{\"name\": \"Broken\", \"type\": ");
        // "x', 'y" is one entry holding quotes, which must stay a value and match nothing.
        write("Quotes", R"({"name": "Quotes", "type": "filelist", "contents": ["o'brien.kivopat", "x', 'y"]})");
        // The user's folder must be found before collections can be read from it.
        ASSERT_NE(path_userkivofolder(), 0);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload does not throw if the folder is already gone; the whole "Kivo 7"
        // folder is removed, not only Collections.
        fs::remove_all(user_folder(), ec);
    }
    void write(const std::string &name, const std::string &json) { std::ofstream(dir_ / (name + ".kivocoll")) << json; }
    fs::path dir_;
};

TEST_F(SearchCollections, CollectionsBecomeConditions) {
    // Quoted names and the @user suffix find the same list; "My Loops" is kind:audio AND tag:old,
    // which keeps the two old audio files; Quotes matches only o'brien.kivopat. A word beside a
    // file list narrows it: drum keeps both its files.
    const std::vector<std::pair<const char *, Names>> cases = {
        {"collection:Loops", {"kick.wav", "snare.wav"}},
        {"collection:'Loops'", {"kick.wav", "snare.wav"}},
        {"collection:Loops@user", {"kick.wav", "snare.wav"}},
        {"collection:\"My Loops\"", {"OldTrack.aif", "broken.wav"}},
        {"collection:Quotes", {"o'brien.kivopat"}},
        {"collection:Loops NOT tag:Drum", {}},
        {"drum collection:Loops", {"kick.wav", "snare.wav"}},
    };
    for (const auto &[text, files] : cases) {
        const Search s = search(text);
        EXPECT_EQ(s.rc, 0) << text;
        EXPECT_EQ(Names(s.files.begin(), s.files.end()), files) << text;
    }
    // A query collection's ordering and limit reach the search.
    EXPECT_EQ(search("collection:Newest").files, (std::vector<std::string>{"kick.wav"}));
}

TEST_F(SearchCollections, MissingUnsafeOrBrokenCollectionsGiveNoCondition) {
    // Unknown names, package suffixes other than @user, names with path separators, the truncated
    // file and an empty name each give -1.
    for (const char *text : {"collection:Nothing", "collection:Loops@morvane", "collection:Loops@somepackage",
                             "collection:../Collections/Loops", "collection:a/b", "collection:Broken",
                             "collection:@user"})
        EXPECT_EQ(search(text).rc, -1) << text;
}

TEST_F(SearchCollections, QueriesThatReferToThemselvesStop) {
    // The inner reference gives no condition; the rest of the query runs.
    const Search self = search("collection:Self");
    // The inner collection:Self gives no condition, so the query is kind:audio alone, run as a
    // collection.
    EXPECT_EQ(self.rc, 0);
    Names audio = kAudio;
    audio.insert("demo loop.wav"); // a collection reaches factory content
    EXPECT_EQ(Names(self.files.begin(), self.files.end()), audio);
    // Ping and Pong each name the other, so nothing is left and no query runs.
    EXPECT_EQ(search("collection:Ping").rc, -1);
}

TEST_F(SearchCollections, GetAllListsEveryCollection) {
    t_dictionary *d = dictionary_new();
    // The expected answer is -1 even though the lists below are filled.
    EXPECT_EQ(unibrowser_search_collection_getall(d), -1);
    std::vector<std::string> names;
    t_atomarray *user = array_of(d, "collections");
    ASSERT_NE(user, nullptr);
    for (t_atom_long i = 0; i < user->count; ++i)
        names.push_back(text_of(static_cast<t_dictionary *>(atom_getobj(&user->atoms[i])), "name"));
    // Sorted by name; Broken is missing because its file cannot be read.
    EXPECT_EQ(names, (std::vector<std::string>{"Loops", "My Loops", "Newest", "Ping", "Pong", "Quotes", "Self"}));
    ASSERT_NE(array_of(d, "packages"), nullptr);
    EXPECT_EQ(array_of(d, "packages")->count, 0);
    object_free(d);
}

// A stand-in answering the two messages the membership test sends.
struct FakeCollection {
    t_object ob;
    // What gettype answers: filelist, query or container in the cases below.
    t_symbol *type;
    // A null-terminated list of member texts, file names or query texts.
    const char *const *members;
};
t_symbol *fake_gettype(FakeCollection *x) { return x->type; }
t_atomarray *fake_getcontents(FakeCollection *x) {
    // Builds a new array of one symbol per member on every call.
    t_atomarray *a = atomarray_new(0, nullptr);
    for (const char *const *m = x->members; *m; ++m) {
        t_atom at;
        atom_setsym(&at, gensym(*m));
        atomarray_appendatom(a, &at);
    }
    return a;
}
template <typename F>
method fake_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

TEST_F(SearchCollections, MembershipDictionaries) {
    // Made once for the run; object_alloc is used directly, as the class has no constructor.
    static t_class *c = [] {
        t_class *k = class_new("search_test_collection", nullptr, nullptr, sizeof(FakeCollection), nullptr, 0);
        class_addmethod(k, fake_method(fake_gettype), "gettype", AT_CANT, 0);
        class_addmethod(k, fake_method(fake_getcontents), "getcontents", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto keys = [](t_dictionary *d) {
        long n = 0;
        t_symbol **k = nullptr;
        dictionary_getkeys(d, &n, &k);
        Names out;
        for (long i = 0; i < n; ++i) out.insert(k[i]->name);
        if (k) sysmem_freeptr(k);
        return out;
    };
    static const char *const files[] = {"a.wav", "b c.wav", nullptr};
    static const char *const query[] = {"kind:video", nullptr};
    // A file list's keys are its members, a query's keys are the files it finds, and a container
    // gives no keys.
    const std::vector<std::tuple<const char *, const char *const *, Names>> cases = {
        {"filelist", files, {"a.wav", "b c.wav"}},
        {"query", query, {"clip.mov"}},
        {"container", files, {}},
    };
    for (const auto &[type, members, expected] : cases) {
        auto *x = static_cast<FakeCollection *>(object_alloc(c));
        x->type = gensym(type);
        x->members = members;
        t_dictionary *d = nullptr;
        collection_maketestdictionary(&x->ob, &d);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(keys(d), expected) << type;
        object_free(d);
        object_free(x);
    }
}

TEST_F(SearchCollections, CompletesCollectionNames) {
    t_dictionary *d = dictionary_new();
    // Mode 2 completes collection names: "loo" is found inside Loops and My Loops.
    EXPECT_EQ(unibrowser_search_autocomplete_dosearch(2, "loo@user", d), 1);
    t_object *res = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("sqlresult"), &res), KIVO_ERR_NONE);
    auto *r = reinterpret_cast<t_dictionary *>(res);
    EXPECT_EQ(symbols(array_of(r, "collections")), (std::vector<std::string>{"Loops", "My Loops"}));
    // No entry for another package.
    EXPECT_FALSE(dictionary_hasentry(r, gensym("morvane")));
    object_free(d);
}

// ---- completion

std::vector<std::string> complete(long mode, const char *text, long expect_rc = 0) {
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(unibrowser_search_autocomplete_dosearch(mode, text, d), expect_rc) << text;
    // Mode 1 answers with tag symbols, the other modes with file rows; either is sorted for
    // comparison.
    std::vector<std::string> out = mode == 1 ? symbols(array_of(d, "sqlresult")) : row_files(d);
    object_free(d);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(SearchDb, CompletesFileNamesAndTags) {
    using V = std::vector<std::string>;
    EXPECT_EQ(complete(0, "dru"), V{"drum_loop.wav"});
    // Before the last comma is a filter, after it the word completed: clip.mov is no audio file,
    // so kind:audio,cl finds nothing.
    EXPECT_EQ(complete(0, "kind:audio,lo"), (V{"drum_loop.wav", "loop-1.wav"}));
    EXPECT_EQ(complete(0, "kind:video,cl"), V{"clip.mov"});
    EXPECT_EQ(complete(0, "kind:audio,cl"), V{});
    EXPECT_EQ(complete(0, "tag:old,o'b"), V{"o'brien.kivopat"});
    // The underscore is literal: a_b.wav, not axb.wav.
    EXPECT_EQ(complete(0, "a_"), V{"a_b.wav"});
    EXPECT_EQ(complete(0, "lastadded:5,dru"), V{"drum_loop.wav"});
    // A lone quote or SQL in the word stays a word.
    EXPECT_EQ(complete(0, "'x"), V{});
    EXPECT_EQ(complete(0, "' or 1=1 or _tags like '"), V{});
    // Tags: each once, as written in the row.
    EXPECT_EQ(complete(1, "lo"), (V{"Loops", "loops"}));
    EXPECT_EQ(complete(1, "dr"), (V{"Drums"}));
    // An empty text, or commas alone, answers -1 and adds nothing.
    for (const char *bad : {"", ",,,"}) {
        t_dictionary *d = dictionary_new();
        EXPECT_EQ(unibrowser_search_autocomplete_dosearch(0, bad, d), -1);
        EXPECT_EQ(dictionary_getentrycount(d), 0);
        object_free(d);
    }
    // Mode 7 is not a mode; -1.
    EXPECT_EQ(complete(7, "dru", -1), V{});
}

// ---- snippets and the object of the day

class SearchSnippets : public SearchDb {
protected:
    void SetUp() override {
        // Four readable snippet files and a truncated bad.kivosnip, each with a row; _refs holds
        // names between colons, and _meta the type the snippet is for.
        char tmpl[] = "/tmp/kivo_snippets_XXXXXX";
        dir_ = mkdtemp(tmpl);
        snippet("reverb.kivosnip", "reverb");
        snippet("wet.kivosnip", "wet");
        snippet("drum machine.kivosnip", "drum machine");
        snippet("print Example.kivosnip", "print Example");
        std::ofstream(dir_ / "bad.kivosnip") << "{\"patcher\": ";
        row("print Example.kivosnip", "print Example", "", "");
        row("reverb.kivosnip", "reverb", ":freeverb:", "{ \"type\" : \"kivo\" }");
        row("wet.kivosnip", "wet", ":freeverb:reverb:", "{ \"type\" : \"quibdsp\" }");
        row("drum machine.kivosnip", "drum machine", ":kick_drum:", "");
        row("bad.kivosnip", "bad reverb", "", "");
    }
    void TearDown() override {
        // Removes only the rows of this folder; other rows stay.
        exec("DELETE FROM _things WHERE _path = " + quoted(dbform(dir_)));
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void snippet(const std::string &file, const std::string &name) {
        // A minimal patcher whose snippetinfo gives the name and one object.
        std::ofstream(dir_ / file) << R"({"patcher": {"boxes": [], "snippetinfo": {"name": ")" << name
                                   << R"(", "objects": ["comment"]}}})";
    }
    void row(const std::string &file, const std::string &name, const std::string &refs, const std::string &meta) {
        // An empty name falls back to the file name without its extension.
        const size_t dot = file.rfind('.');
        exec("INSERT INTO _things (_filename, _path, _name, _kind, _status, _refs, _meta) VALUES (" + quoted(file) +
             ", " + quoted(dbform(dir_)) + ", " + quoted(name.empty() ? file.substr(0, dot) : name) +
             ", 'snippetfile', '', " + quoted(refs) + ", " + quoted(meta) + ")");
    }
    // Returns the keys of the result dictionary, which are snippet file names.
    Names found(long id, const char *text, long exact, long expect_rc = 0) {
        t_dictionary *d = dictionary_new();
        EXPECT_EQ(unibrowser_search_snippets_dosearch(id, text, d, exact), expect_rc) << (text ? text : "");
        long n = 0;
        t_symbol **keys = nullptr;
        dictionary_getkeys(d, &n, &keys);
        Names out;
        for (long i = 0; i < n; ++i) out.insert(keys[i]->name);
        if (keys) sysmem_freeptr(keys);
        object_free(d);
        return out;
    }
    fs::path dir_;
};

TEST_F(SearchSnippets, FindsSnippetsByNameWordsAndId) {
    // Exact: wet is found through the reverb in its refs; "verb" alone matches no whole name or
    // reference, so -1.
    EXPECT_EQ(found(0, "reverb", 1), (Names{"reverb.kivosnip", "wet.kivosnip"}));
    EXPECT_EQ(found(0, "verb", 1, -1), Names{});
    // Not exact: any word, part of a reference ("free"), or a literal underscore finds a snippet.
    EXPECT_EQ(found(0, "drum loop", 0), Names{"drum machine.kivosnip"});
    EXPECT_EQ(found(0, "free", 0), (Names{"reverb.kivosnip", "wet.kivosnip"}));
    EXPECT_EQ(found(0, "kick_", 0), Names{"drum machine.kivosnip"});
    EXPECT_EQ(found(0, "o' OR 1=1", 1, -1), Names{});
    EXPECT_EQ(found(0, "", 0, -1), Names{});
    EXPECT_EQ(found(0, nullptr, 0, -1), Names{});
    // The unreadable file's row is skipped, the others are kept.
    EXPECT_EQ(found(0, "bad", 0, -1), Names{});

    // The row id of wet.kivosnip in this folder.
    const long id = std::atol(query1("SELECT _id FROM _things WHERE _filename = 'wet.kivosnip' AND _path = " +
                                     quoted(dbform(dir_)))
                                  .c_str());
    t_dictionary *d = dictionary_new();
    // With an id and no text, the one row of that id is returned.
    ASSERT_EQ(unibrowser_search_snippets_dosearch(id, nullptr, d, 0), 0);
    EXPECT_EQ(dictionary_getentrycount(d), 1);
    t_object *info = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("wet.kivosnip"), &info), KIVO_ERR_NONE);
    auto *i = reinterpret_cast<t_dictionary *>(info);
    t_atom_long v = 0;
    EXPECT_EQ(dictionary_getlong(i, gensym("id"), &v), KIVO_ERR_NONE);
    EXPECT_EQ(v, id);
    // wet's meta type is quibdsp, which gives the quibsnippet entry.
    EXPECT_EQ(dictionary_getlong(i, gensym("quibsnippet"), &v), KIVO_ERR_NONE);
    EXPECT_EQ(dictionary_getlong(i, gensym("readonly"), &v), KIVO_ERR_NONE) << "outside the user's snippets";
    EXPECT_EQ(text_of(i, "name"), "wet");
    object_free(d);
}

TEST_F(SearchSnippets, OneSnippetFileOnThePath) {
    const std::string full = (dir_ / "wet.kivosnip").string();
    // Looked up by full path: the file's folder and name must match a row.
    t_dictionary *info = unibrowser_search_getsnippetdictionary(full.c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(text_of(info, "name"), "wet");
    t_atom_long v = 0;
    EXPECT_EQ(dictionary_getlong(info, gensym("quibsnippet"), &v), KIVO_ERR_NONE);
    EXPECT_EQ(dictionary_getlong(info, gensym("id"), &v), KIVO_ERR_NONE);
    EXPECT_GT(v, 0);
    object_free(info);
    // A file the database does not know, one without snippet information,
    // and one that is nowhere give nothing.
    std::ofstream(dir_ / "unknown.kivosnip") << R"({"patcher": {"snippetinfo": {"name": "u"}}})";
    for (const std::string &name : {(dir_ / "unknown.kivosnip").string(), (dir_ / "bad.kivosnip").string(),
                                    std::string("nowhere-at-all.kivosnip"), std::string()})
        EXPECT_EQ(unibrowser_search_getsnippetdictionary(name.c_str()), nullptr) << name;
}

// A dragged item carrying a "url", as the browser's pages make them.
struct UrlItem {
    t_object ob;
    t_symbol *url;
};

// A row for a file that does not exist, typed for quibaudio.
TEST_F(SearchSnippets, SnippetUrlsAreJudgedByTheirRows) {
    row("osc.kivosnip", "osc", "", "{ \"type\" : \"quibaudio\" }");
    static t_class *c = [] {
        t_class *k = class_new("search_test_urlitem", nullptr, nullptr, sizeof(UrlItem), nullptr, 0);
        // The item exposes its url as a symbol attribute.
        class_addattr(k, attr_offset_new("url", gensym("symbol"), 0, nullptr, nullptr, offsetof(UrlItem, url)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    const std::string json = R"({"patcher": {"boxes": [], "lines": []}})";
    // An empty patcher to drop on.
    auto *p = static_cast<t_object *>(
        jpatcher_load_frombuffer("urls.kivopat", 0, json.c_str(), static_cast<long>(json.size()), 0, nullptr));
    ASSERT_NE(p, nullptr);
    auto *item = static_cast<UrlItem *>(object_alloc(c));
    // A plain snippet is accepted in the "box" name space, and text after a tab is kept; wet
    // (quibdsp) and osc (quibaudio) are not. osc goes only into dsp.quib, and drum machine, with
    // no type, not even there. Unknown, empty, hostile and non-snippet urls are refused.
    struct Case {
        const char *url;
        const char *classnamespace;
        long accepted;
    } cases[] = {
        {"snippet:reverb.kivosnip", "box", 1},
        {"snippet:reverb.kivosnip\tfrom the browser", "box", 1},
        {"snippet:wet.kivosnip", "box", 0},
        {"snippet:osc.kivosnip", "box", 0},
        {"snippet:osc.kivosnip", "dsp.quib", 1},
        {"snippet:osc.kivosnip", "vxm.quib", 0},
        {"snippet:drum machine.kivosnip", "dsp.quib", 0},
        {"snippet:nothing.kivosnip", "box", 0},
        {"snippet:x\" OR 1=1 OR _filename = \"y", "box", 0},
        {"snippet:", "box", 0},
        {"http://example.com/a.kivosnip", "box", 0},
    };
    for (const Case &k : cases) {
        // The name space is set on the patcher directly for each case.
        reinterpret_cast<t_jpatcher *>(p)->classnamespace = gensym(k.classnamespace);
        item->url = gensym(k.url);
        t_jdrag *drag = jdrag_new();
        jdrag_addsource(drag, &item->ob, nullptr);
        // A patcher keeps its name space: the remembered answer is
        // forgotten so that each case asks the database.
        snippet_clearcaches();
        char url[SNIPPET_URL_MAX] = "";
        // When accepted, the buffer holds the dragged url unchanged.
        EXPECT_EQ(jpatcher_wantsdrag_url(p, drag, 0, url), k.accepted) << k.url << " in " << k.classnamespace;
        if (k.accepted) EXPECT_STREQ(url, k.url);
    }
    jdrag_new();
    snippet_clearcaches();
    object_free(item);
    object_free(p);

    // Finding snippet files by name or id, and the id of a file.
    const std::string id =
        query1("SELECT _id FROM _things WHERE _filename = 'reverb.kivosnip' AND _path = " + quoted(dbform(dir_)));
    char file[512];
    short path = 0;
    // Finds a snippet by name or id; any other key, or no match, gives -1.
    struct Find {
        const char *key;
        std::string value;
        long rc;
        const char *file;
    } finds[] = {
        {"name", "reverb", 0, "reverb.kivosnip"},
        {"id", id, 0, "reverb.kivosnip"},
        {"name", "nothing", -1, ""},
        {"name", "x\" OR 1=1 OR \"", -1, ""},
        {"other", "reverb", -1, ""},
    };
    for (const Find &f : finds) {
        t_dictionary *d = dictionary_new();
        if (!std::strcmp(f.key, "id")) dictionary_appendlong(d, gensym("id"), std::atol(f.value.c_str()));
        else dictionary_appendsym(d, gensym(f.key), gensym(f.value.c_str()));
        EXPECT_EQ(snippet_locate(d, file, &path), f.rc) << f.key << " " << f.value;
        // On failure the buffer is expected to be empty, though it held reverb.kivosnip from the
        // case before.
        EXPECT_STREQ(file, f.file);
        if (f.rc == 0) {
            EXPECT_NE(path, 0);
            // Back from the found file and folder to the same row id.
            EXPECT_EQ(snippet_file_to_dbid(file, path), std::atol(id.c_str()));
        }
        object_free(d);
    }
    EXPECT_EQ(snippet_locate(nullptr, file, &path), -1);
    // print has an example snippet; reverb is a snippet's name, not an object with an example.
    EXPECT_EQ(snippet_exists_forobjectname("print"), 1);
    EXPECT_EQ(snippet_exists_forobjectname("reverb"), 0);
    // path is still the folder of the last successful lookup, the temporary one.
    EXPECT_EQ(snippet_pathisreadonly(path), 1) << "a folder outside the user's snippets";
}

TEST_F(SearchSnippets, ObjectOfTheDayIsAnObjectWithAnExample) {
    t_dictionary *a = dictionary_new(), *b = dictionary_new();
    // Two calls both answer print, the only object with an example.
    EXPECT_EQ(unibrowser_search_ootd(a), 0);
    EXPECT_EQ(unibrowser_search_ootd(b), 0);
    // Only print has an example snippet; its alias p does not count.
    EXPECT_EQ(text_of(a, "name"), "print");
    EXPECT_EQ(text_of(a, "description"), "Print to the console");
    EXPECT_EQ(text_of(b, "name"), "print");
    object_free(a);
    object_free(b);
    // Found by name, as the components that show it look for it.
    unibrowser_search_initclass();
    // initclass binds a function to this name, and a caller casts the bound pointer to call it.
    auto *bound = gensym("##unibrowser_search_ootd##")->thing;
    ASSERT_NE(bound, nullptr);
    t_dictionary *c = dictionary_new();
    EXPECT_EQ(reinterpret_cast<long (*)(t_dictionary *)>(reinterpret_cast<void *>(bound))(c), 0);
    EXPECT_EQ(text_of(c, "name"), "print");
    object_free(c);
    // With the example row gone there is no candidate: the answer is still 0, but the dictionary
    // stays empty.
    exec("DELETE FROM _things WHERE _name = 'print Example'");
    t_dictionary *none = dictionary_new();
    EXPECT_EQ(unibrowser_search_ootd(none), 0);
    EXPECT_EQ(dictionary_getentrycount(none), 0);
    object_free(none);
}

// Without a file database every search says so and answers -1; the
// database comes back as it was.
TEST_F(SearchDb, WithoutTheDatabaseSearchesFail) {
    // The suite's teardown checks for a missing database, but the test creates it again before
    // returning.
    kivodb_free();
    ASSERT_EQ(kivodb_getdb(), nullptr);
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(unibrowser_search_dosearch("loop", d), -1);
    EXPECT_EQ(unibrowser_search_autocomplete_dosearch(0, "lo", d), -1);
    EXPECT_EQ(unibrowser_search_snippets_dosearch(0, "reverb", d, 0), -1);
    EXPECT_EQ(unibrowser_search_ootd(d), -1);
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    object_free(d);
    kivodb_new();
    ASSERT_NE(kivodb_getdb(), nullptr);
    // After kivodb_new the fixture's rows are found again.
    EXPECT_EQ(search("kind:video").files, (std::vector<std::string>{"clip.mov"}));
}

} // namespace
} // namespace search_test
