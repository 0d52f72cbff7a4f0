/*
 * The file database: one SQLite file in the user's data folder, indexing
 * the files of the search-path folders in `_things`, kept current by the
 * kivodb_ hooks that the file layer, boxes and the application call.
 *
 * Invariants:
 * - s_filedb is null or an open "sqlite" object holding `_things` and
 *   `_environment`; with it null every hook does nothing and answers as
 *   when no database is attached, so the search Parts report the missing
 *   database themselves.
 * - One row per file, keyed by (`_path`, `_filename`); `_path` is always
 *   the database form of kivodb_pathname_conform. Re-adding an unchanged
 *   file writes nothing.
 * - A file that is not a database, or cannot be opened, is reported once
 *   and left untouched.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "browser/browser_init.h"
#include "browser/filemeta.h"
#include "browser/objdata.h"
#include "browser/sqlite_internal.h"
#include "kivo/kivo.h"

namespace {

// Turns folder walks and single-file events into rows of the SQLite index, and answers menu and
// singleton queries from those rows. kivodb_new must run first: it opens the database and builds
// the schema, and only after that does filedb_handle return a handle, which most hooks check
// before any SQL. Indexing a folder walks its tree with std::filesystem and hands each regular
// file to an Indexer, which works out name, kind, type, package and metadata. The walk then
// deletes the rows it did not see, and does all of it in one transaction when no transaction is
// already open. Incoming paths may use any of the system's styles: native_path converts them for
// the filesystem and db_form for the `_path` column.
t_database *s_filedb = nullptr; // owned
// Full native path of the database file. kivodb_new sets it before trying the open, so the error
// message can name it even when the open fails.
std::string s_filedb_file;

// Runs before kSchema, whose index statements refer to this table. Rows written here leave _desc,
// _icon, _text, _refs, _filtertext and _aliasof NULL.
const char *const kThingsTable =
    "CREATE TABLE IF NOT EXISTS _things ("
    "_id INTEGER PRIMARY KEY, _filename TEXT, _path TEXT, _name TEXT, _desc TEXT, _kind TEXT, _type TEXT, "
    "_typedesc TEXT, _tags TEXT, _package TEXT, _icon TEXT, _status TEXT, _meta TEXT, _text TEXT, _refs TEXT, "
    "_filtertext TEXT, _aliasof TEXT, _added TEXT, _created TEXT, _modified TEXT)";

// The searched columns each get an index; LIKE on a text column uses them
// only for prefixes, which is what name searches mostly are.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS _environment (_key TEXT PRIMARY KEY, _value TEXT)",
    "CREATE TABLE IF NOT EXISTS _singletons (_fullpath TEXT PRIMARY KEY)",
    "CREATE UNIQUE INDEX IF NOT EXISTS _things_file ON _things (_path, _filename)",
    "CREATE INDEX IF NOT EXISTS _things_name ON _things (_name COLLATE NOCASE)",
    "CREATE INDEX IF NOT EXISTS _things_kind ON _things (_kind)",
    "CREATE INDEX IF NOT EXISTS _things_filename ON _things (_filename)",
    "CREATE INDEX IF NOT EXISTS _things_package ON _things (_package)",
    "CREATE INDEX IF NOT EXISTS _things_added ON _things (_added)",
    "CREATE INDEX IF NOT EXISTS _things_modified ON _things (_modified)",
};

// Kinds of the suffixes the file-type registry does not name.
const std::pair<const char *, const char *> kSuffixKinds[] = {
    {"wav", "audiofile"},   {"aif", "audiofile"},   {"aiff", "audiofile"}, {"flac", "audiofile"},
    {"mp3", "audiofile"},   {"ogg", "audiofile"},   {"m4a", "audiofile"},  {"caf", "audiofile"},
    {"mov", "moviefile"},   {"mp4", "moviefile"},   {"avi", "moviefile"},  {"mkv", "moviefile"},
    {"png", "imagefile"},   {"jpg", "imagefile"},   {"jpeg", "imagefile"}, {"gif", "imagefile"},
    {"tif", "imagefile"},   {"tiff", "imagefile"},  {"bmp", "imagefile"},  {"svg", "vectorimagefile"},
    {"kivosnip", "snippetfile"}, {"kivoproj", "project"}, {"js", "javascript"}, {"java", "java"},
    {"class", "java"},      {"json", "json"},       {"xml", "xmlfile"},    {"yaml", "yaml"},
    {"yml", "yaml"},        {"txt", "textfile"},    {"md", "textfile"},    {"glsl", "shader"},
    {"kivopat", "patcher"}, {"kivohelp", "helpfile"}, {"kivoref", "reffile"}, {"kvo", "object"},
};

// Null until kivodb_new has stored an open database, so this result decides whether a hook does
// anything at all.
sqlite3 *filedb_handle() { return s_filedb ? sqlite_db_handle(s_filedb) : nullptr; }

// The current time as row date text. An Indexer takes it once when built, so all rows inserted
// during one folder walk share the same _added value.
std::string now_text() {
    char buf[32];
    db_util_datetostring(systime_seconds(), buf);
    return buf;
}

// A file time in the date-time text of the rows (local time, like now_text).
std::string seconds_text(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Native (POSIX) form of a name in any of the system's styles.
std::string native_path(const char *name) {
    char out[KIVO_PATH_MAX];
    // An absolute POSIX name comes back unchanged. Otherwise a conversion is tried; when it fails
    // or yields nothing the input comes back as given, and null becomes the empty string.
    if (name && name[0] == '/') return name;
    if (name && path_nameconform(name, out, PATH_STYLE_NATIVE, PATH_TYPE_PATH) == 0 && out[0]) return out;
    return name ? name : "";
}

// Converts a native folder into the `_path` column form. Every write and lookup by folder goes
// through it, so lookups match the stored rows.
std::string db_form(const std::string &native) {
    char out[KIVO_PATH_MAX];
    kivodb_pathname_conform(native.c_str(), out);
    return out;
}

// First asks the file-type registry with the suffix including its dot, then looks up the lowercase
// suffix without the dot in kSuffixKinds, then falls back on the type code. Example: "Loop.WAV",
// if the registry doesn't know ".WAV", becomes "wav" and gives "audiofile". "README" has no suffix
// and ends as "textfile" unless its type code matches. A name ending in a dot skips the suffix
// tests.
std::string kind_of(const std::string &filename, t_fourcc type) {
    const size_t dot = filename.rfind('.');
    if (dot != std::string::npos && dot + 1 < filename.size()) {
        std::string suffix = filename.substr(dot);
        t_symbol *k = filekind_suffixtokindname(gensym(suffix.c_str()), nullptr);
        if (k && *k->name) return k->name;
        std::string lower = suffix.substr(1);
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto &[s, kind] : kSuffixKinds)
            if (lower == s) return kind;
    }
    // This single type code is the only thing that overrides the textfile fallback for a file
    // whose suffix named no kind.
    if (type == KIVO_FOURCC('i', 'L', 'a', 'X')) return "object";
    return "textfile";
}

// The package a file sits in: the folder after ".../packages/".
std::string package_of(const std::string &native_folder) {
    // The last "/packages/" wins, so nested packages report the innermost one. Example:
    // "/u/packages/foo/help/" gives "foo", while "/u/packages/" gives an empty name, which
    // Indexer::add stores as NULL.
    const std::string marker = "/packages/";
    const size_t at = native_folder.rfind(marker);
    if (at == std::string::npos) return {};
    const size_t start = at + marker.size();
    const size_t end = native_folder.find('/', start);
    return native_folder.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// With null_if_empty set, an empty string binds as SQL NULL rather than ''. SQLITE_TRANSIENT makes
// SQLite copy the bytes, so a temporary string may die before the statement is stepped.
void bind_text(sqlite3_stmt *st, int i, const std::string &v, bool null_if_empty = false) {
    if (null_if_empty && v.empty()) sqlite3_bind_null(st, i);
    else sqlite3_bind_text(st, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Writes one file's row unless an identical one is there.
class Indexer {
public:
    // A failed prepare leaves upsert_ null; ok() and add() then report failure instead of stepping
    // a null statement.
    explicit Indexer(sqlite3 *db) : db_(db) {
        // A new (_path, _filename) is inserted with empty _tags and _status. An existing one has
        // only kind, type, package, times and meta refreshed, and only when the modified time
        // differs or metadata has newly appeared, so _name, _tags, _status and _added keep their
        // first values. Example: re-adding a file whose mtime is the same and whose meta is
        // already set matches no WHERE and writes nothing.
        sqlite3_prepare_v2(db_,
                           "INSERT INTO _things (_filename, _path, _name, _kind, _type, _tags, _package, _status, "
                           "_added, _created, _modified, _meta) VALUES (?1, ?2, ?3, ?4, ?5, '', ?6, '', ?7, ?8, ?9, ?10) "
                           "ON CONFLICT (_path, _filename) DO UPDATE SET _kind = excluded._kind, _type = "
                           "excluded._type, _package = excluded._package, _created = excluded._created, "
                           "_modified = excluded._modified, _meta = excluded._meta WHERE _modified IS NOT "
                           "excluded._modified OR (_meta IS NULL AND excluded._meta IS NOT NULL)",
                           -1, &upsert_, nullptr);
    }
    ~Indexer() { sqlite3_finalize(upsert_); }
    Indexer(const Indexer &) = delete;
    Indexer &operator=(const Indexer &) = delete;

    bool ok() const { return upsert_ != nullptr; }

    // Returns false when the statement never prepared or the step did not reach SQLITE_DONE; the
    // file's row is then missing or stale.
    bool add(const std::string &dbpath, const std::string &package, const std::string &filename, time_t mtime,
             const std::string &native_full) {
        if (!upsert_) return false;
        const size_t dot = filename.rfind('.');
        // Drops only the last suffix: "a.b.c" gives "a.b". A name whose only dot comes first, such
        // as ".cfg", stays whole.
        const std::string base = dot == std::string::npos || dot == 0 ? filename : filename.substr(0, dot);
        t_fourcc type = 0;
        fileformat_type(filename.c_str(), &type);
        char typetext[8] = "";
        // type stays 0 when the format lookup finds nothing, which leaves _type as the empty
        // string rather than NULL.
        if (type) fileformat_typetostring(type, typetext);
        const std::string modified = seconds_text(mtime);
        // Resetting lets one prepared statement serve every file of a walk; the new bindings
        // replace the previous file's.
        sqlite3_reset(upsert_);
        bind_text(upsert_, 1, filename);
        bind_text(upsert_, 2, dbpath);
        bind_text(upsert_, 3, base);
        const std::string kind = kind_of(filename, type);
        bind_text(upsert_, 4, kind);
        bind_text(upsert_, 5, typetext);
        bind_text(upsert_, 6, package, true);
        bind_text(upsert_, 7, added_);
        // The file's mtime is written as both _created and _modified.
        bind_text(upsert_, 8, modified);
        bind_text(upsert_, 9, modified);
        // Only audio files and pictures carry metadata; the snippets' _meta
        // is theirs to write (their name-space condition tests for NULL).
        bind_text(upsert_, 10, kivodb_filemeta(native_full, kind), true);
        return sqlite3_step(upsert_) == SQLITE_DONE;
    }

private:
    // Borrowed from s_filedb; it outlives the Indexer and is never closed here.
    sqlite3 *db_;
    sqlite3_stmt *upsert_ = nullptr;
    std::string added_ = now_text();
};

// True only on SQLITE_OK. The error text is discarded, so a caller that needs it reads
// sqlite3_errmsg afterwards, as kivodb_new does.
bool exec_simple(sqlite3 *db, const char *sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Deletes the rows under a folder (its own and its subfolders').
void delete_under(sqlite3 *db, const std::string &dbpath, const std::set<std::pair<std::string, std::string>> *keep) {
    // With keep null, every file row under the folder goes. With a set, rows whose (_path,
    // _filename) is in it stay. Rows with a NULL _filename are never selected.
    sqlite3_stmt *sel = nullptr;
    // Example: for "/a/b" the range takes "/a/b/c" but not "/a/bc", since 'c' sorts after '0'.
    sqlite3_prepare_v2(db,
                       // The folder's own rows and those whose path begins with "folder/": a
                       // range of the (_path, _filename) index ('0' follows '/'), where a
                       // substring test would read the whole table for each folder.
                       "SELECT _id, _path, _filename FROM _things WHERE _filename IS NOT NULL AND (_path = ?1 OR "
                       "(_path >= ?1 || '/' AND _path < ?1 || '0'))",
                       -1, &sel, nullptr);
    sqlite3_stmt *del = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM _things WHERE _id = ?1", -1, &del, nullptr);
    // If either prepare failed nothing is deleted, and both statements are still finalized below,
    // where a null statement is a no-op.
    if (sel && del) {
        bind_text(sel, 1, dbpath);
        // Ids are gathered first and deleted only after the select has been stepped to its end, so
        // the table is not changed under a running scan.
        std::vector<sqlite3_int64> gone;
        while (sqlite3_step(sel) == SQLITE_ROW) {
            const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(sel, 1));
            const auto *f = reinterpret_cast<const char *>(sqlite3_column_text(sel, 2));
            if (keep && keep->count({p ? p : "", f ? f : ""})) continue;
            gone.push_back(sqlite3_column_int64(sel, 0));
        }
        for (auto id : gone) {
            sqlite3_reset(del);
            sqlite3_bind_int64(del, 1, id);
            sqlite3_step(del);
        }
    }
    sqlite3_finalize(sel);
    sqlite3_finalize(del);
}

// Returns -1 when there is no database, when the root is not a folder, when BEGIN fails, or when
// any file failed to index; otherwise 0.
long index_folder(const std::string &native_root) {
    sqlite3 *db = filedb_handle();
    if (!db) return -1;
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(native_root, ec)) return -1;
    // Inside a transaction the caller already opened, for example with kivodb_transaction_start,
    // the walk neither commits nor rolls back. A failed walk then leaves its partial writes in the
    // caller's transaction.
    const bool own_tx = sqlite3_get_autocommit(db) != 0;
    if (own_tx && !exec_simple(db, "BEGIN")) return -1;
    long rc = 0;
    {
        Indexer ix(db);
        // Each (db path, file name) written in this walk, spared by the stale-row delete below.
        std::set<std::pair<std::string, std::string>> seen;
        // A stack of folders still to visit: the walk goes depth-first without recursion and stops
        // early once the statement is unusable.
        std::vector<std::string> folders{native_root};
        while (!folders.empty() && ix.ok()) {
            const std::string folder = std::move(folders.back());
            folders.pop_back();
            const std::string dbpath = db_form(folder);
            // The added slash lets a folder sitting directly inside "packages" find its own name.
            const std::string package = package_of(folder + "/");
            for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
                 !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                // Hidden names are skipped, which also keeps hidden folders from being walked.
                if (name.empty() || name[0] == '.') continue;
                struct stat st {};
                // stat follows links, so a link is indexed or walked like its target. Entries that
                // can't be stat'ed are skipped.
                if (::stat(it->path().c_str(), &st) != 0) continue;
                if (S_ISDIR(st.st_mode)) {
                    folders.push_back(it->path().string());
                } else if (S_ISREG(st.st_mode)) {
                    // A failed row marks the walk as failed, but the walk goes on. Afterwards it
                    // skips the delete and, when it owns the transaction, rolls everything back.
                    if (!ix.add(dbpath, package, name, st.st_mtime, it->path().string())) rc = -1;
                    seen.emplace(dbpath, name);
                }
            }
            // An error ends only the listing of that one folder; the next folder starts with a
            // clear code.
            ec.clear();
        }
        // A statement that never prepared fails the walk, so nothing is deleted. Otherwise the
        // delete covers the whole root, so rows of files in hidden or unlisted subfolders go along
        // with files that vanished.
        if (!ix.ok()) rc = -1;
        // Files that went away since the folder was last indexed.
        if (rc == 0) delete_under(db, db_form(native_root), &seen);
    }
    // COMMIT keeps every row and deletion; ROLLBACK undoes the whole walk, including the rows that
    // did write.
    if (own_tx) exec_simple(db, rc == 0 ? "COMMIT" : "ROLLBACK");
    return rc;
}

// Native folder of a path id, with trailing slashes trimmed but "/" kept. Empty when the id can't
// be resolved.
std::string folder_native(short path) {
    char full[KIVO_PATH_MAX];
    if (path_topathname(path, "", full) != 0) return {};
    std::string n = native_path(full);
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    return n;
}

// Example: "/a/b.txt" gives "/a" and "b.txt", and "/b.txt" gives "/" and "b.txt". A name with no
// slash, or ending in one, is refused.
bool split_file(const char *fullpath, std::string &folder, std::string &file) {
    if (!fullpath || !*fullpath) return false;
    const std::string n = native_path(fullpath);
    const size_t slash = n.rfind('/');
    if (slash == std::string::npos || slash + 1 >= n.size()) return false;
    folder = slash == 0 ? "/" : n.substr(0, slash);
    file = n.substr(slash + 1);
    return true;
}

// Uses XDG_DATA_HOME when it is set and non-empty, otherwise $HOME/.local/share. With HOME unset
// the result is "/.local/share".
std::string data_folder() {
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return xdg;
    const char *home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

// Runs each statement in order and stops at the first failure, leaving its error on the handle for
// the caller to report.
bool make_schema(t_database *db) {
    sqlite3 *h = sqlite_db_handle(db);
    if (!h) return false;
    if (!exec_simple(h, kThingsTable)) return false;
    for (const char *sql : kSchema)
        if (!exec_simple(h, sql)) return false;
    const std::string build = now_text();
    sqlite3_stmt *st = nullptr;
    // INSERT OR IGNORE keeps the first value, so builddate records when the database was first set
    // up, not each time it is opened.
    if (sqlite3_prepare_v2(h, "INSERT OR IGNORE INTO _environment (_key, _value) VALUES ('builddate', ?1)", -1, &st,
                           nullptr) != SQLITE_OK)
        return false;
    bind_text(st, 1, build);
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
}

} // namespace

extern "C" {

// Returns at once when a database is already open, so repeated calls keep the first one. After any
// failure s_filedb stays null and the hooks that check it do nothing.
void kivodb_new(void) {
    if (s_filedb) return;
    db_init();
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(data_folder()) / "Morvane" / "Kivo 7";
    std::error_code ec;
    // A failed create_directories sets ec, which the next test treats like a failed open.
    fs::create_directories(folder, ec);
    s_filedb_file = (folder / "kivofiles.db").string();
    t_database *db = nullptr;
    if (ec || db_open(gensym("kivofiles"), s_filedb_file.c_str(), &db) != 0) {
        // The "sqlite" class has said why; a search says the rest.
        return;
    }
    // Single writes (a file the path cache adds) commit without waiting for
    // the disk; a crash can lose the last of them, never the index.
    if (sqlite3 *h = sqlite_db_handle(db)) {
        exec_simple(h, "PRAGMA journal_mode = WAL");
        exec_simple(h, "PRAGMA synchronous = NORMAL");
    }
    if (!make_schema(db)) {
        error("kivo: the file database %s can't be used: %s", s_filedb_file.c_str(),
              sqlite3_errmsg(sqlite_db_handle(db)));
        db_close(&db);
        return;
    }
    // Stored only after the schema succeeded, so hooks never see a half-built database.
    s_filedb = db;
}

void kivodb_free(void) {
    db_close(&s_filedb);
}

void kivodb_config(void) {}
void kivodb_setdroponquit(void) {}
void kivodb_filter(void) {}

// Empties the file rows (those with a _filename) and rebuilds them. Only search-path entries whose
// parent is 0 are passed on, and kivodb_addfolder walks the subfolders of each one itself. Always
// returns 0, even when a folder fails.
long kivodb_reset(void) {
    sqlite3 *db = filedb_handle();
    if (!db) return 0;
    exec_simple(db, "DELETE FROM _things WHERE _filename IS NOT NULL");
    t_pathlist *list = pathlist_get(PATHLIST_SEARCH);
    for (t_pathlink *l = list ? pathlist_head(list) : nullptr; l; l = l->next)
        if (l->parent == 0) kivodb_addfolder(l->path);
    objdata_indexbuiltinobjects();
    return 0;
}

t_object *kivodb_getlistener(void) {
    return nullptr;
}

long kivodb_object_typed(void *, t_symbol *) {
    return 0;
}

// Returns 0 when there is no database, treating that as nothing to do. Returns -1 when the path id
// can't be turned into a folder.
long kivodb_addfolder(short path) {
    if (!filedb_handle()) return 0;
    const std::string folder = folder_native(path);
    if (folder.empty()) return -1;
    return index_folder(folder);
}

// Removes every file row under the folder and its subfolders without reading the disk.
void kivodb_removefolder(short path) {
    sqlite3 *db = filedb_handle();
    if (!db) return;
    const std::string folder = folder_native(path);
    if (!folder.empty()) delete_under(db, db_form(folder), nullptr);
}

// Indexes one file with its own Indexer, so the row gets a fresh _added time. Names starting with
// a dot, and anything that is not a regular file, give -1. Outside an open transaction the upsert
// commits on its own.
long kivodb_addfile(const char *fullpath) {
    sqlite3 *db = filedb_handle();
    std::string folder, file;
    if (!db || !split_file(fullpath, folder, file) || file[0] == '.') return -1;
    struct stat st {};
    if (::stat((folder + "/" + file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    Indexer ix(db);
    return ix.add(db_form(folder), package_of(folder + "/"), file, st.st_mtime, folder + "/" + file) ? 0 : -1;
}

// Deletes only the exact (_path, _filename) row. A missing row still counts as success, and the
// file is not checked on disk.
long kivodb_removefile(const char *fullpath) {
    sqlite3 *db = filedb_handle();
    std::string folder, file;
    if (!db || !split_file(fullpath, folder, file)) return -1;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "DELETE FROM _things WHERE _path = ?1 AND _filename = ?2", -1, &st, nullptr) !=
        SQLITE_OK)
        return -1;
    bind_text(st, 1, db_form(folder));
    bind_text(st, 2, file);
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok ? 0 : -1;
}

// Adds the tag to the file's rows of that kind, once.
void kivodb_tag(const char *filename, const char *kind, t_symbol *tag) {
    // Matches by file name in every folder and, when kind is null, in every kind. The duplicate
    // test turns ", " into "," and wraps both sides in commas. Example: with _tags "a, b", tag "b"
    // finds ",b," inside ",a,b," and nothing changes, while tag "c" gives "a, b,c".
    sqlite3 *db = filedb_handle();
    if (!db || !filename || !tag || !*tag->name) return;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "UPDATE _things SET _tags = CASE WHEN _tags IS NULL OR _tags = '' THEN ?3 ELSE _tags || "
                           "',' || ?3 END WHERE _filename = ?1 AND (?2 IS NULL OR _kind = ?2) AND instr(',' || "
                           "replace(ifnull(_tags, ''), ', ', ',') || ',', ',' || ?3 || ',') = 0",
                           -1, &st, nullptr) != SQLITE_OK)
        return;
    bind_text(st, 1, filename);
    // Binding NULL to ?2 makes the kind test pass for every row.
    if (kind) bind_text(st, 2, kind);
    else sqlite3_bind_null(st, 2);
    bind_text(st, 3, tag->name);
    sqlite3_step(st);
    sqlite3_finalize(st);
}

long kivodb_search(t_dictionary *) {
    return -1;
}

long kivodb_search_or(t_dictionary *) {
    return -1;
}

long kivodb_search_sprintf(const char *, ...) {
    return -1;
}

// Wraps a batch of hooks in one transaction. index_folder then sees autocommit off and leaves
// committing to kivodb_transaction_end.
void kivodb_transaction_start(void) {
    db_transaction_start(s_filedb);
}

void kivodb_transaction_end(void) {
    db_transaction_end(s_filedb);
}

int32_t kivodb_getstate(void) {
    return -1;
}

void kivodb_enablenotifications(long) {}

// Files added one by one outside the search path: remembered so that
// "userdb.reset" and "userdb.purge" can find them again.
void kivodb_user_singleton_add(const char *fullpath) {
    // The path is recorded only after the file indexed successfully, so a missing or hidden file
    // leaves no _singletons entry. The key is the native path, which remove and exists compute the
    // same way.
    sqlite3 *db = filedb_handle();
    if (!db || !fullpath || kivodb_addfile(fullpath) != 0) return;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO _singletons (_fullpath) VALUES (?1)", -1, &st, nullptr) !=
        SQLITE_OK)
        return;
    bind_text(st, 1, native_path(fullpath));
    sqlite3_step(st);
    sqlite3_finalize(st);
}

// The file row and the record are deleted independently, and either may already be gone without
// stopping the other.
void kivodb_user_singleton_remove(const char *fullpath) {
    sqlite3 *db = filedb_handle();
    if (!db || !fullpath) return;
    kivodb_removefile(fullpath);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "DELETE FROM _singletons WHERE _fullpath = ?1", -1, &st, nullptr) != SQLITE_OK) return;
    bind_text(st, 1, native_path(fullpath));
    sqlite3_step(st);
    sqlite3_finalize(st);
}

// 1 when the native path is recorded. 0 otherwise, including when there is no database or the
// query can't be prepared.
long kivodb_user_singleton_exists(const char *fullpath) {
    sqlite3 *db = filedb_handle();
    if (!db || !fullpath) return 0;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM _singletons WHERE _fullpath = ?1", -1, &st, nullptr) != SQLITE_OK)
        return 0;
    bind_text(st, 1, native_path(fullpath));
    const long found = sqlite3_step(st) == SQLITE_ROW ? 1 : 0;
    sqlite3_finalize(st);
    return found;
}

namespace {
// Reads every recorded path into memory first, so callers can delete records while going through
// the copy.
std::vector<std::string> singleton_files(sqlite3 *db) {
    std::vector<std::string> out;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT _fullpath FROM _singletons", -1, &st, nullptr) != SQLITE_OK) return out;
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}
} // namespace

// Forgets every file added one by one.
void kivodb_user_singleton_drop(void) {
    sqlite3 *db = filedb_handle();
    if (!db) return;
    for (const std::string &f : singleton_files(db)) kivodb_user_singleton_remove(f.c_str());
}

// Forgets the files added one by one that are no longer there.
void kivodb_user_singleton_purge(void) {
    sqlite3 *db = filedb_handle();
    if (!db) return;
    for (const std::string &f : singleton_files(db)) {
        std::error_code ec;
        // A path that now names a folder, or can't be read, counts as gone just like a missing
        // one, since only a regular file passes.
        if (!std::filesystem::is_regular_file(f, ec)) kivodb_user_singleton_remove(f.c_str());
    }
}

// Null while no database is open. Callers get the object itself, which stays owned here.
t_database *kivodb_getdb(void) {
    return s_filedb;
}

const char *kivodb_mvnrepos(void) {
    return nullptr;
}

// dst must hold KIVO_PATH_MAX bytes. Path types are tried in kTypes order and the first non-empty
// result wins, so earlier types take precedence over PATH_TYPE_ABSOLUTE. When none yields
// anything, src is copied as given.
void kivodb_pathname_conform(const char *src, char *dst) {
    if (!dst) return;
    dst[0] = '\0';
    if (!src) return;
    static const long kTypes[] = {PATH_TYPE_SUPPORT, PATH_TYPE_TILDE, PATH_TYPE_RELATIVE, PATH_TYPE_BOOT,
                                  PATH_TYPE_ABSOLUTE};
    for (long type : kTypes) {
        path_nameconform(src, dst, PATH_STYLE_KIVO, type);
        if (dst[0]) return;
    }
    std::snprintf(dst, KIVO_PATH_MAX, "%s", src);
}

// Adds one menu item per distinct file name and type indexed in the folder of path, sorted by
// name, counting only rows with an empty _status. With typelistflags set, only rows whose _type is
// in that list are used and filter is ignored. With table given, each item's id, as decimal text,
// maps to a jenum holding the unaltered file name, the path id and the type.
void kivodb_enumerate_path(t_jmenu *menu, t_jcommand *command, short path, long flags, t_kivodb_filefilter filter,
                           long typelistflags, t_hashtab *table) {
    static t_symbol *s_jenum = gensym("jenum");
    t_fourcc types[TYPELIST_SIZE];
    short ntypes = 0;
    if (typelistflags) typelist_make(types, typelistflags, &ntypes);
    char folder[KIVO_PATH_MAX];
    if (path_topathname(path, "", folder) != 0) return;
    const std::string n = native_path(folder);
    std::string trimmed = n;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::string sql = "SELECT DISTINCT _filename, _type FROM _things WHERE _status = '' AND _path = '";
    // The folder is a value, not SQL: its quotes are doubled.
    for (char c : db_form(trimmed)) sql += c == '\'' ? std::string("''") : std::string(1, c);
    sql += "'";
    if (typelistflags) {
        sql += " AND _type IN (";
        for (short i = 0; i < ntypes; ++i) {
            char code[8];
            fileformat_typetostring(types[i], code);
            if (i) sql += ",";
            sql += "'";
            for (char c : std::string(code)) sql += c == '\'' ? std::string("''") : std::string(1, c);
            sql += "'";
        }
        sql += ")";
    } else if (filter) {
        // The filter's object is read as a t_string and freed after its text is copied into the
        // query. A null result adds no condition.
        if (t_object *cond = filter(nullptr, path)) {
            sql += " AND (";
            sql += string_getptr(reinterpret_cast<t_string *>(cond));
            sql += ")";
            object_free(cond);
        }
    }
    sql += " ORDER BY _filename";
    t_db_result *result = nullptr;
    // A failed query, or no result, leaves the menu unchanged.
    if (db_query_direct(s_filedb, &result, sql.c_str()) != 0 || !result) {
        if (result) object_free(result);
        return;
    }
    t_class *enumclass = class_findbyname(gensym("nobox"), s_jenum);
    db_result_reset(result);
    while (char **rec = db_result_nextrecord(result)) {
        if (!rec[0]) continue;
        t_fourcc type = 0;
        if (rec[1]) fileformat_symtofiletype(gensym(rec[1]), &type);
        char item[512];
        std::snprintf(item, sizeof item, "%s", rec[0]);
        // Flag value 2 strips the suffix, checked against the type list when one was built, and
        // value 4 appends "...". Both change only the displayed item, which is cut to 511
        // characters, while the jenum keeps the full name.
        if (flags & 2) fileformat_stripsuffix(item, typelistflags ? types : nullptr, typelistflags ? ntypes : 0);
        if (flags & 4) std::strncat(item, "...", sizeof item - std::strlen(item) - 1);
        const long id = jmenu_addenum(menu, command, gensym(item));
        // A jenum is made only when the menu returned an id and the jenum class was found.
        if (table && id && enumclass) {
            auto *e = static_cast<t_jenum *>(object_alloc(enumclass));
            if (e) {
                e->name = gensym(rec[0]);
                e->path = path;
                e->type = type;
                char key[32];
                std::snprintf(key, sizeof key, "%ld", id);
                hashtab_store(table, gensym(key), &e->ob);
            }
        }
    }
    object_free(result);
}

} // extern "C"
