// The database layer over real SQLite files in a temporary folder: SQL in,
// results out, through the "sqlite" classes the way every caller reaches
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kivo/database.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

class DbAccess : public ::testing::Test {
protected:
    void SetUp() override {
        db_init();
        // The process id plus a per-process counter gives each test its own folder, so parallel
        // test runs and consecutive tests never share database files.
        dir_ = fs::temp_directory_path() / ("kivo-db-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Closes whatever connection the test left open before the folder is deleted.
        db_close(&db_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string file(const char *name) const { return (dir_ / name).string(); }

    // The single value of a one-row, one-field query, or "<null>".
    std::string value(const std::string &sql) {
        t_db_result *r = nullptr;
        EXPECT_EQ(db_query_direct(db_, &r, sql.c_str()), 0) << sql;
        // Record 0, field 0. A SQL NULL comes back as a null pointer, which becomes "<null>".
        const char *v = db_result_string(r, 0, 0);
        // Copies the text into out before r is freed below.
        std::string out = v ? v : "<null>";
        if (r) object_free(r);
        return out;
    }

    fs::path dir_;
    t_database *db_ = nullptr;
    // Shared by all fixture instances, so each SetUp gets the next number.
    static inline int serial_ = 0;
};

// Collects what cpost writes to the system log.
struct SyslogCapture {
    std::string text;
    SyslogCapture() {
        // The lambda captures this, so the sink must be removed before the capture object dies.
        kivo::platform::syslog_set_sink([this](std::string_view s) { text += s; });
    }
    // An empty function removes the sink, so later log writes do not reach a destroyed object.
    ~SyslogCapture() { kivo::platform::syslog_set_sink({}); }
};

TEST_F(DbAccess, QueryOfTheBufferSizeIsRefusedOneLessRuns) {
    ASSERT_EQ(db_open(gensym("t"), nullptr, &db_), 0);
    const std::string head = "SELECT '", tail = "'";
    // head is 8 characters and tail is 1, so n = 4096 gives "SELECT '" followed by 4087 x's and a
    // closing quote.
    auto sql_of_length = [&](size_t n) { return head + std::string(n - head.size() - tail.size(), 'x') + tail; };
    for (size_t len : {size_t(4095), size_t(4096), size_t(5000)}) {
        SyslogCapture log;
        t_db_result *r = nullptr;
        const std::string sql = sql_of_length(len);
        ASSERT_EQ(sql.size(), len);
        // The SQL is passed through "%s", so its text is an argument and is never read as a format
        // string.
        const long rc = db_query(db_, &r, "%s", sql.c_str());
        // The test expects 4095 to fall below DB_QUERY_MAX, and 4096 and 5000 not to.
        if (len < DB_QUERY_MAX) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(db_result_numrecords(r), 1);
            EXPECT_EQ(log.text.find("Overrun"), std::string::npos);
        } else {
            EXPECT_EQ(rc, -1) << len;
            // A refused query returns before it writes the result pointer.
            EXPECT_EQ(r, nullptr) << "the result pointer is untouched";
            EXPECT_NE(log.text.find("DB: Query Overrun!"), std::string::npos) << log.text;
        }
        if (r) object_free(r);
    }
}

TEST_F(DbAccess, NullDatabaseAnswersWithoutRunning) {
    t_db_result *r = nullptr;
    // A null database gives 0 from db_query but -1 from db_query_direct; the result pointer is
    // left null.
    EXPECT_EQ(db_query(nullptr, &r, "SELECT 1"), 0);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(db_query_direct(nullptr, &r, "SELECT 1"), -1);
    // Starts non-null, so the check below shows that db_view_remove with a null database still
    // writes nullptr.
    t_db_view *v = reinterpret_cast<t_db_view *>(0x1);
    EXPECT_EQ(db_view_remove(nullptr, &v), 0);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(db_view_getresult(nullptr, nullptr), -1);
    EXPECT_EQ(db_view_setquery(nullptr, "SELECT 1"), -1);
    EXPECT_EQ(db_result_nextrecord(nullptr), nullptr);
    EXPECT_EQ(db_result_numrecords(nullptr), 0);
    EXPECT_EQ(db_result_string(nullptr, 0, 0), nullptr);
}

TEST_F(DbAccess, TableNewMakesTheSingularIdColumnInTheFile) {
    const std::string f = file("f.db");
    ASSERT_EQ(db_open(gensym("f"), f.c_str(), &db_), 0);
    // The id column takes the singular of the table name: "items" gives item_id, while "data",
    // which has no trailing s, gives data_id.
    EXPECT_EQ(db_query_table_new(db_, "items"), 0);
    EXPECT_EQ(db_query_table_new(db_, "data"), 0);
    // The last argument is appended to the column definition as its constraint.
    EXPECT_EQ(db_query_table_addcolumn(db_, "items", "title", "TEXT", "DEFAULT 'none'"), 0);
    EXPECT_EQ(db_query_table_addcolumn(db_, "items", "size", "INTEGER", nullptr), 0);
    // Adding it again fails, silently.
    EXPECT_NE(db_query_table_addcolumn(db_, "items", "size", "INTEGER", nullptr), 0);
    // The duplicate column fails without posting; the log attribute is switched off for that call
    // and then set back to 1.
    EXPECT_EQ(object_attr_getlong(db_, gensym("log")), 1) << "log is restored";
    db_close(&db_);
    ASSERT_TRUE(fs::exists(f));
    // A second connection reads what the first wrote.
    ASSERT_EQ(db_open_ext(gensym("f"), f.c_str(), &db_, DB_OPEN_FLAGS_READONLY), 0);
    EXPECT_EQ(value("SELECT group_concat(name, ',') FROM pragma_table_info('items')"), "item_id,title,size");
    EXPECT_EQ(value("SELECT name FROM pragma_table_info('data')"), "data_id");
    EXPECT_EQ(value("SELECT pk FROM pragma_table_info('items') WHERE name = 'item_id'"), "1");
}

TEST_F(DbAccess, ResultsReadTextsNullsAndNumbers) {
    ASSERT_EQ(db_open(gensym("t"), nullptr, &db_), 0);
    ASSERT_EQ(db_query(db_, nullptr, "CREATE TABLE v (a TEXT, b TEXT)"), 0);
    ASSERT_EQ(db_query(db_, nullptr, "INSERT INTO v VALUES ('abc', NULL), ('42', '0.5'), ('-7x', '2019-03-04 05:06:07')"),
              0);
    long id = 0;
    EXPECT_EQ(db_query_getlastinsertid(db_, &id), 0);
    // After a multi-row insert, the last insert id is the rowid of the third row.
    EXPECT_EQ(id, 3);
    t_db_result *r = nullptr;
    ASSERT_EQ(db_query(db_, &r, "SELECT a AS first, b FROM v ORDER BY rowid"), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(db_result_numrecords(r), 3);
    EXPECT_EQ(db_result_numfields(r), 2);
    EXPECT_STREQ(db_result_fieldname(r, 0), "first");
    // Field index 2 is past the last of the two fields.
    EXPECT_EQ(db_result_fieldname(r, 2), nullptr);
    EXPECT_EQ(db_result_string(r, 0, 1), nullptr) << "NULL is a null pointer";
    EXPECT_EQ(db_result_string(r, 3, 0), nullptr);
    const struct {
        long rec, field;
        long as_long;
        float as_float;
    } cases[] = {{0, 0, 0, 0.f}, {0, 1, 0, 0.f}, {1, 0, 42, 42.f}, {1, 1, 0, 0.5f}, {2, 0, -7, -7.f}};
    for (const auto &c : cases) {
        EXPECT_EQ(db_result_long(r, c.rec, c.field), c.as_long) << c.rec << "," << c.field;
        EXPECT_FLOAT_EQ(db_result_float(r, c.rec, c.field), c.as_float) << c.rec << "," << c.field;
    }
    t_datetime d = {2019, 3, 4, 5, 6, 7, 0};
    EXPECT_EQ(db_result_datetimeinseconds(r, 2, 1), systime_datetoseconds(&d));
    // A NULL field gives 0 seconds.
    EXPECT_EQ(db_result_datetimeinseconds(r, 0, 1), 0u);
    // The cursor walks the records, and reset starts it again.
    char **rec = db_result_nextrecord(r);
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec[0], "abc");
    EXPECT_EQ(rec[1], nullptr);
    EXPECT_NE(db_result_nextrecord(r), nullptr);
    EXPECT_NE(db_result_nextrecord(r), nullptr);
    EXPECT_EQ(db_result_nextrecord(r), nullptr);
    db_result_reset(r);
    rec = db_result_nextrecord(r);
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec[0], "abc");
    // Clearing empties the records; the object itself is still freed below.
    db_result_clear(r);
    EXPECT_EQ(db_result_numrecords(r), 0);
    EXPECT_EQ(db_result_nextrecord(r), nullptr);
    object_free(r);
}

TEST_F(DbAccess, DateTextsRoundTrip) {
    t_datetime d = {2019, 3, 4, 5, 6, 7, 0};
    const uint64_t secs = systime_datetoseconds(&d);
    char text[32];
    // 32 bytes holds the 19-character text and its terminator.
    db_util_datetostring(secs, text);
    EXPECT_STREQ(text, "2019-03-04 05:06:07");
    uint64_t back = 0;
    EXPECT_EQ(db_util_stringtodate(text, &back), secs);
    EXPECT_EQ(back, secs);
    // A date alone is midnight.
    t_datetime day = {2019, 3, 4, 0, 0, 0, 0};
    EXPECT_EQ(db_util_stringtodate("2019-03-04", nullptr), systime_datetoseconds(&day));
}

// Only one statement runs: a second is refused before the first runs, so a
// text cannot smuggle in more than its caller asked for.
TEST_F(DbAccess, ExecstringRunsExactlyOneStatement) {
    ASSERT_EQ(db_open(gensym("t"), nullptr, &db_), 0);
    ASSERT_EQ(db_query(db_, nullptr, "CREATE TABLE k (a)"), 0);
    // Both statements are refused, and the count of 0 shows that not even the INSERT ran.
    EXPECT_NE(db_query(db_, nullptr, "INSERT INTO k VALUES (1); DROP TABLE k"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM k"), "0");
    // Only empty statements and a comment follow the one statement, so it is accepted and runs
    // once.
    EXPECT_EQ(db_query(db_, nullptr, "INSERT INTO k VALUES (2);  ; -- done\n"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM k"), "1");
    // Text that is only whitespace is accepted as doing nothing.
    EXPECT_EQ(db_query(db_, nullptr, "   "), 0);
    // Errors are reported while "log" is on, and not by the silent query.
    kivo::test::PostCapture posts;
    EXPECT_NE(db_query(db_, nullptr, "SELECT * FROM nowhere"), 0);
    EXPECT_FALSE(posts.take().empty());
    EXPECT_NE(db_query_silent(db_, nullptr, "SELECT * FROM nowhere"), 0);
    EXPECT_TRUE(posts.take().empty());
}

TEST_F(DbAccess, DialectKeepsQuotedStringsAndCaseFreeLike) {
    ASSERT_EQ(db_open(gensym("t"), nullptr, &db_), 0);
    ASSERT_EQ(db_query(db_, nullptr, "CREATE TABLE p (_path TEXT)"), 0);
    ASSERT_EQ(db_query(db_, nullptr, "INSERT INTO p VALUES ('MVN:/docs')"), 0);
    // SQLite reads a double-quoted token that names no column as a string, so a count of 1 needs
    // that behavior kept on for this connection.
    EXPECT_EQ(value("SELECT count(*) FROM p WHERE _path = \"MVN:/docs\""), "1");
    // SQLite's LIKE ignores ASCII case, so the lower-case pattern matches.
    EXPECT_EQ(value("SELECT count(*) FROM p WHERE _path LIKE 'mvn:/DOCS%'"), "1");
}

TEST_F(DbAccess, ViewsTransactionsAndFlush) {
    const std::string f = file("v.db");
    ASSERT_EQ(db_open(gensym("v"), f.c_str(), &db_), 0);
    ASSERT_EQ(db_query(db_, nullptr, "CREATE TABLE n (x INTEGER)"), 0);
    EXPECT_EQ(db_transaction_start(db_), 0);
    ASSERT_EQ(db_query(db_, nullptr, "INSERT INTO n VALUES (1)"), 0);
    // The first insert is committed here; the second is inserted afterwards and committed by the
    // end call below.
    EXPECT_EQ(db_transaction_flush(db_), 0);
    ASSERT_EQ(db_query(db_, nullptr, "INSERT INTO n VALUES (2)"), 0);
    EXPECT_EQ(db_transaction_end(db_), 0);

    t_db_view *v = nullptr;
    ASSERT_EQ(db_view_create(db_, "SELECT x FROM n ORDER BY x", &v), 0);
    ASSERT_NE(v, nullptr);
    t_db_result *r = nullptr;
    EXPECT_EQ(db_view_getresult(v, &r), 0);
    EXPECT_EQ(db_result_numrecords(r), 2);
    EXPECT_EQ(db_view_setquery(v, "SELECT x FROM n WHERE x > 1"), 0);
    // Changing the view's query changes what the next getresult returns.
    EXPECT_EQ(db_view_getresult(v, &r), 0);
    EXPECT_EQ(db_result_long(r, 0, 0), 2);
    EXPECT_EQ(db_result_numrecords(r), 1);
    // Removing the view also writes nullptr into v.
    EXPECT_EQ(db_view_remove(db_, &v), 0);
    EXPECT_EQ(v, nullptr);
    // An empty query makes a view with an empty result.
    ASSERT_EQ(db_view_create(db_, "", &v), 0);
    EXPECT_EQ(db_view_getresult(v, &r), 0);
    EXPECT_EQ(db_result_numrecords(r), 0);
    db_view_remove(db_, &v);

    // Reopening the file shows both inserts were written to disk.
    db_close(&db_);
    ASSERT_EQ(db_open(gensym("v"), f.c_str(), &db_), 0);
    EXPECT_EQ(value("SELECT group_concat(x) FROM n"), "1,2") << "both transactions reached the file";
}

// A file that is not a database, or a read-only one, gives an error and
// stays as it was.
TEST_F(DbAccess, BrokenAndReadOnlyFilesAreLeftUntouched) {
    const std::string junk = file("junk.db");
    const std::string text = "this is not a database, but it is somebody's file\n";
    std::ofstream(junk) << text;
    kivo::test::PostCapture posts;
    EXPECT_EQ(db_open(gensym("j"), junk.c_str(), &db_), -1);
    EXPECT_EQ(db_, nullptr);
    // A single open failure posts exactly one message.
    EXPECT_EQ(posts.take().size(), 1u) << "reported once";
    std::ifstream in(junk);
    // The failed open leaves the file's bytes as they were.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);

    const std::string ro = file("ro.db");
    // Created writable first, so there is a real table for the read-only connection to refuse
    // writes to.
    ASSERT_EQ(db_open(gensym("r"), ro.c_str(), &db_), 0);
    ASSERT_EQ(db_query(db_, nullptr, "CREATE TABLE a (x)"), 0);
    db_close(&db_);
    ASSERT_EQ(db_open_ext(gensym("r"), ro.c_str(), &db_, DB_OPEN_FLAGS_READONLY), 0);
    // The silent query is used so the refused write posts nothing.
    EXPECT_NE(db_query_silent(db_, nullptr, "INSERT INTO a VALUES (1)"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM a"), "0");
    db_close(&db_);
    // Opening a missing file read-only makes nothing.
    EXPECT_EQ(db_open_ext(gensym("m"), file("missing.db").c_str(), &db_, DB_OPEN_FLAGS_READONLY), -1);
    // A read-only open must not create the file it failed to find.
    EXPECT_FALSE(fs::exists(file("missing.db")));
    // Clears whatever posts remain before the capture goes out of scope.
    posts.take();
}

} // namespace
