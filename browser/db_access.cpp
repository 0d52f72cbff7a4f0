/*
 * The database access layer: SQL text in, "sqlite_result" objects out.
 *
 * Invariants: the entry-point table is filled once by db_init (start-up,
 * main thread) and never changes; every call goes straight to the class's
 * method with the database, view or result as its first argument. Before
 * db_init nothing is reached: the calls answer as for a null object.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "browser/browser_init.h"
#include "browser/browsermodel.h"
#include "browser/categoryowner.h"
#include "browser/collection_internal.h"
#include "browser/sqlite_internal.h"
#include "kivo/kivo.h"

namespace {

using ExecFn = long (*)(t_object *, const char *, t_db_result **);
using LastIdFn = long (*)(t_object *, long *);
using TxFn = long (*)(t_object *);
using CreateViewFn = t_object *(*)(t_object *, t_symbol *);
using RemoveViewFn = long (*)(t_object *, t_object *);
using GetResultFn = t_object *(*)(t_object *, t_symbol *);
using NextRecordFn = char **(*)(t_object *);
using VoidFn = void (*)(t_object *);
using CountFn = long (*)(t_object *);
using FieldNameFn = char *(*)(t_object *, long);
using ValueFn = char *(*)(t_object *, long, long);

// Holds the method pointers that db_init looks up by selector name on short-lived objects. Each
// pointer starts null, so every wrapper below tests its pointer and answers as for a null object
// until db_init has filled the table.
struct DbEntries {
    ExecFn execute = nullptr;
    LastIdFn lastinsertid = nullptr;
    TxFn starttransaction = nullptr;
    TxFn endtransaction = nullptr;
    TxFn flush = nullptr;
    CreateViewFn createview = nullptr;
    RemoveViewFn removeview = nullptr;
    GetResultFn getresult = nullptr;
    NextRecordFn nextrecord = nullptr;
    VoidFn reset = nullptr;
    VoidFn clear = nullptr;
    CountFn numrecords = nullptr;
    CountFn numfields = nullptr;
    FieldNameFn fieldname = nullptr;
    ValueFn value = nullptr;
};

// The single entry table. s_db_ready makes db_init's lookups happen only once.
DbEntries s_db;
bool s_db_ready = false;

template <typename F>
F db_entry(void *x, const char *selector) {
    // zgetfn returns the method registered under `selector` on x's class. The cast goes through a
    // plain function-pointer type to reach F, so F must match the method's real signature, because
    // a call through a mismatched type is undefined behaviour.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(zgetfn(x, gensym(selector))));
}

// Formats into `buf`; the full length the text needed.
int db_format(char *buf, const char *fmt, va_list ap) {
    // vsnprintf writes at most DB_QUERY_MAX-1 characters plus the terminator and returns the
    // length the whole text needed. An encoding error (a negative result) is turned into
    // DB_QUERY_MAX, so callers treat it like an overrun.
    const int n = std::vsnprintf(buf, DB_QUERY_MAX, fmt, ap);
    return n < 0 ? DB_QUERY_MAX : n;
}

uint64_t db_text_to_seconds(const char *text) {
    t_datetime d = {};
    unsigned v[6] = {};
    // sscanf fills the fields in order and stops at the first one that does not match. The rest
    // stay 0 from the zeroed array, so text that has only the date part gives midnight.
    std::sscanf(text, "%4u-%2u-%2u %2u:%2u:%2u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    d.year = static_cast<int32_t>(v[0]);
    d.month = static_cast<int32_t>(v[1]);
    d.day = static_cast<int32_t>(v[2]);
    d.hour = static_cast<int32_t>(v[3]);
    d.minute = static_cast<int32_t>(v[4]);
    d.second = static_cast<int32_t>(v[5]);
    return systime_datetoseconds(&d);
}

} // namespace

extern "C" {

// The three initclass calls come before the ready check, so they run on every call. Filling the
// entry table below happens only once.
void db_init(void) {
    browsermodel_initclass();
    browsercategories_initclass();
    collection_initclass();
    if (s_db_ready) return;
    sqlite_initclasses();
    t_database *db = nullptr;
    // With no path, the only atoms passed are "@db template". The database is opened only so the
    // methods of its class can be read, and it is closed at the end of this function.
    db_open_ext(gensym("template"), nullptr, &db, 0);
    s_db.execute = db_entry<ExecFn>(db, "execstring");
    s_db.lastinsertid = db_entry<LastIdFn>(db, "getlastinsertid");
    s_db.starttransaction = db_entry<TxFn>(db, "starttransaction");
    s_db.endtransaction = db_entry<TxFn>(db, "endtransaction");
    s_db.flush = db_entry<TxFn>(db, "flush");
    s_db.createview = db_entry<CreateViewFn>(db, "createview");
    s_db.removeview = db_entry<RemoveViewFn>(db, "removeview");
    // A view is made with an empty query so that "getresult" can be looked up on the view class.
    // It is skipped if the database failed to open.
    t_object *view = db ? s_db.createview(db, gensym("")) : nullptr;
    s_db.getresult = db_entry<GetResultFn>(view, "getresult");
    // A bare sqlite_result object is made only to read the result class's methods. It is freed
    // below.
    auto *result = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("sqlite_result"), 0, nullptr));
    s_db.nextrecord = db_entry<NextRecordFn>(result, "nextrecord");
    s_db.reset = db_entry<VoidFn>(result, "reset");
    s_db.clear = db_entry<VoidFn>(result, "clear");
    s_db.numrecords = db_entry<CountFn>(result, "numrecords");
    s_db.numfields = db_entry<CountFn>(result, "numfields");
    s_db.fieldname = db_entry<FieldNameFn>(result, "fieldnamebyindex");
    s_db.value = db_entry<ValueFn>(result, "valuebyindex");
    // Only the function pointers outlive these temporaries. This works because the methods belong
    // to the class and not to the instance.
    if (db && view) s_db.removeview(db, view);
    if (result) object_free(result);
    db_close(&db);
    // Set last, so any later call returns at the ready check without repeating the lookups.
    s_db_ready = true;
}

t_kivo_err db_open(t_symbol *dbname, const char *fullpath, t_database **db) {
    return db_open_ext(dbname, fullpath, db, 0);
}

t_kivo_err db_open_ext(t_symbol *dbname, const char *fullpath, t_database **db, long flags) {
    if (!db) return -1;
    // Any object already in *db is freed first, so *db must be null or a live object on entry.
    if (*db) {
        object_free(*db);
        *db = nullptr;
    }
    // Eight atoms is the most ever used: @rambased, @readonly, @filename and @db, each followed by
    // its value.
    t_atom av[8];
    long ac = 0;
    if (fullpath) {
        char conformed[KIVO_PATH_MAX];
        // The path is converted to slash style. On failure *db stays null and -1 is returned.
        if (path_nameconform(fullpath, conformed, PATH_STYLE_SLASH, PATH_TYPE_BOOT) != 0) {
            *db = nullptr;
            return -1;
        }
        atom_setsym(av + ac++, gensym("@rambased"));
        atom_setlong(av + ac++, 0);
        if (flags & DB_OPEN_FLAGS_READONLY) {
            atom_setsym(av + ac++, gensym("@readonly"));
            atom_setlong(av + ac++, 1);
        }
        atom_setsym(av + ac++, gensym("@filename"));
        atom_setsym(av + ac++, gensym(conformed));
    }
    atom_setsym(av + ac++, gensym("@db"));
    // @db is always passed; a null name becomes the empty symbol.
    atom_setsym(av + ac++, dbname ? dbname : gensym(""));
    *db = static_cast<t_database *>(object_new_typed(gensym("nobox"), gensym("sqlite"), ac, av));
    return *db ? 0 : -1;
}

// Returns 0 whatever happens. Because *db is set to null, closing the same handle twice does
// nothing the second time.
t_kivo_err db_close(t_database **db) {
    if (db && *db) {
        object_free(*db);
        *db = nullptr;
    }
    return 0;
}

t_kivo_err db_query(t_database *db, t_db_result **dbresult, const char *sql, ...) {
    if (!db) return 0;
    char buf[DB_QUERY_MAX];
    va_list ap;
    va_start(ap, sql);
    const int n = db_format(buf, sql, ap);
    va_end(ap);
    // A result at or above DB_QUERY_MAX means the text was cut short, so the statement is not run.
    // A message is posted and -1 is returned.
    if (n >= DB_QUERY_MAX) {
        cpost("DB: Query Overrun!\n");
        return -1;
    }
    return s_db.execute ? s_db.execute(db, buf, dbresult) : 0;
}

// The SQL is passed on as it stands, with no formatting, so '%' has no special meaning here. A
// null database gives -1 here, while db_query gives 0.
t_kivo_err db_query_direct(t_database *db, t_db_result **dbresult, const char *sql) {
    if (!db) return -1;
    return s_db.execute ? s_db.execute(db, sql, dbresult) : 0;
}

t_kivo_err db_query_silent(t_database *db, t_db_result **dbresult, const char *sql, ...) {
    if (!db) return 0;
    char buf[DB_QUERY_MAX];
    va_list ap;
    va_start(ap, sql);
    db_format(buf, sql, ap);
    va_end(ap);
    // The database's "log" attribute is switched off for this one execute and then restored to its
    // previous value.
    const t_atom_long log = object_attr_getlong(db, gensym("log"));
    object_attr_setlong(db, gensym("log"), 0);
    const long rc = s_db.execute ? s_db.execute(db, buf, dbresult) : 0;
    object_attr_setlong(db, gensym("log"), log);
    return rc;
}

t_kivo_err db_query_getlastinsertid(t_database *db, long *id) {
    // *id ends up holding the method's return value, which overwrites anything the method stored
    // through `id`. The function always returns 0.
    const long v = db && s_db.lastinsertid ? s_db.lastinsertid(db, id) : 0;
    if (id) *id = v;
    return 0;
}

t_kivo_err db_query_table_new(t_database *db, const char *tablename) {
    char table[256];
    // Names longer than 255 characters are cut; a null name becomes empty.
    std::snprintf(table, sizeof table, "%s", tablename ? tablename : "");
    char single[256];
    std::memcpy(single, table, sizeof table);
    const size_t len = std::strlen(single);
    // The key column is named after the table with one trailing 's' removed: "users" gives
    // user_id, "news" gives new_id, and "data" gives data_id.
    if (len && single[len - 1] == 's') single[len - 1] = '\0';
    return db_query(db, nullptr, "CREATE TABLE IF NOT EXISTS %s ( %s_id INTEGER PRIMARY KEY NOT NULL )", table,
                    single);
}

t_kivo_err db_query_table_addcolumn(t_database *db, const char *tablename, const char *columnname,
                                    const char *columntype, const char *flags) {
    // `flags` is added as a fourth word only when it is non-null. The statement runs through the
    // silent query, so the database's logging is off while it runs.
    if (flags)
        return db_query_silent(db, nullptr, "ALTER TABLE %s ADD COLUMN %s %s %s", tablename, columnname, columntype,
                               flags);
    return db_query_silent(db, nullptr, "ALTER TABLE %s ADD COLUMN %s %s", tablename, columnname, columntype);
}

t_kivo_err db_transaction_start(t_database *db) {
    // A null database, or a table that db_init has not filled, gives 0 without calling anything.
    return db && s_db.starttransaction ? s_db.starttransaction(db) : 0;
}

t_kivo_err db_transaction_end(t_database *db) {
    return db && s_db.endtransaction ? s_db.endtransaction(db) : 0;
}

t_kivo_err db_transaction_flush(t_database *db) {
    return db && s_db.flush ? s_db.flush(db) : 0;
}

t_kivo_err db_view_create(t_database *db, const char *sql, t_db_view **dbview) {
    if (!dbview) return -1;
    *dbview = nullptr;
    if (!db || !s_db.createview) return -1;
    *dbview = s_db.createview(db, sql && *sql ? gensym(sql) : nullptr);
    return *dbview ? 0 : -1;
}

t_kivo_err db_view_remove(t_database *db, t_db_view **dbview) {
    if (!dbview) return 0;
    // Whenever `dbview` is non-null, *dbview is nulled and 0 is returned, even when nothing was
    // removed.
    if (db && *dbview && s_db.removeview) s_db.removeview(db, *dbview);
    *dbview = nullptr;
    return 0;
}

t_kivo_err db_view_getresult(t_db_view *dbview, t_db_result **result) {
    if (!result) return -1;
    *result = dbview && s_db.getresult ? s_db.getresult(dbview, gensym("getresult")) : nullptr;
    return 0;
}

t_kivo_err db_view_setquery(t_db_view *dbview, const char *newquery) {
    if (!dbview) return -1;
    // A null query is stored as the empty symbol. The return value is the attribute setter's error
    // code.
    return object_attr_setsym(dbview, gensym("query"), gensym(newquery ? newquery : ""));
}

char **db_result_nextrecord(t_db_result *result) {
    return result && s_db.nextrecord ? s_db.nextrecord(result) : nullptr;
}

void db_result_reset(t_db_result *result) {
    if (result && s_db.reset) s_db.reset(result);
}

void db_result_clear(t_db_result *result) {
    if (result && s_db.clear) s_db.clear(result);
}

long db_result_numrecords(t_db_result *result) {
    return result && s_db.numrecords ? s_db.numrecords(result) : 0;
}

long db_result_numfields(t_db_result *result) {
    return result && s_db.numfields ? s_db.numfields(result) : 0;
}

char *db_result_fieldname(t_db_result *result, long fieldindex) {
    return result && s_db.fieldname ? s_db.fieldname(result, fieldindex) : nullptr;
}

char *db_result_string(t_db_result *result, long recordindex, long fieldindex) {
    return result && s_db.value ? s_db.value(result, recordindex, fieldindex) : nullptr;
}

long db_result_long(t_db_result *result, long recordindex, long fieldindex) {
    const char *v = db_result_string(result, recordindex, fieldindex);
    long out = 0;
    // Missing text, or text that does not start with a number, gives 0, which looks the same as a
    // stored 0. "12abc" gives 12, because %ld stops at the first non-digit.
    if (!v || std::sscanf(v, "%ld", &out) != 1) return 0;
    return out;
}

float db_result_float(t_db_result *result, long recordindex, long fieldindex) {
    const char *v = db_result_string(result, recordindex, fieldindex);
    float out = 0;
    // Same rule as db_result_long: missing or non-numeric text gives 0.
    if (!v || std::sscanf(v, "%f", &out) != 1) return 0;
    return out;
}

uint64_t db_result_datetimeinseconds(t_db_result *result, long recordindex, long fieldindex) {
    const char *v = db_result_string(result, recordindex, fieldindex);
    // A missing value gives 0 seconds. Otherwise the text is read as "YYYY-MM-DD HH:MM:SS".
    return v ? db_text_to_seconds(v) : 0;
}

uint64_t db_util_stringtodate(const char *string, uint64_t *date) {
    // The same value is returned and, when `date` is non-null, stored there. A null string gives
    // 0.
    const uint64_t s = string ? db_text_to_seconds(string) : 0;
    if (date) *date = s;
    return s;
}

void db_util_datetostring(uint64_t date, char *string) {
    if (!string) return;
    t_datetime d = {};
    systime_secondstodate(date, &d);
    // `string` must hold at least 32 bytes. The text takes 19 characters plus the terminator, and
    // %4u pads a short year with spaces.
    std::snprintf(string, 32, "%4u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(d.year),
                  static_cast<unsigned>(d.month), static_cast<unsigned>(d.day), static_cast<unsigned>(d.hour),
                  static_cast<unsigned>(d.minute), static_cast<unsigned>(d.second));
}

} // extern "C"
