/*
 * The nobox classes "sqlite" (a database), "sqlite_view" (a stored query
 * of one database) and "sqlite_result" (a table of text values) over
 * SQLite 3. The db_ layer (db_access.cpp) reaches them only through the
 * methods registered here.
 *
 * Invariants:
 * - A "sqlite" object always holds an open connection: a file that cannot
 *   be opened, or is not a database, makes no object (the reason is posted
 *   once and the file is left as it was).
 * - "execstring" prepares exactly one statement; a text holding a second
 *   one is refused before anything runs.
 * - A result's texts are owned by the result and stay where they are until
 *   it is cleared or freed; NULL values are null pointers.
 * - Double-quoted strings stay readable as literals (the search SQL writes
 *   `_path = "..."`) and LIKE stays case-insensitive, SQLite's defaults,
 *   set here explicitly so a differently built library cannot change them.
 */
#include "browser/sqlite_internal.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/kivo.h"

namespace {

struct SqliteResultData {
    std::vector<std::string> names;
    std::string cells;               // every value with its NUL, row-major
    std::vector<char *> ptrs;        // row-major into cells; null for NULL values
    long nrows = 0;
    long nfields = 0;
    long cursor = 0;
};

struct t_sqlite_result {
    t_object ob;
    SqliteResultData *d; // owned
};

struct t_sqlite_db {
    t_object ob;
    sqlite3 *handle;     // owned; never null once made
    t_atom_long log;     // attribute "log": errors are posted while non-zero
    t_atom_long rambased;
    t_atom_long readonly;
    t_symbol *filename;  // as given, or null for a memory database
    t_symbol *dbname;
    bool intransaction;
};

struct t_sqlite_view {
    t_object ob;
    t_sqlite_db *db;           // not owned: the view belongs to it
    t_symbol *query;           // attribute "query"
    t_sqlite_result *result;   // owned; remade at each "getresult"
};

t_class *s_sqlite_class = nullptr;
t_class *s_sqlite_result_class = nullptr;
t_class *s_sqlite_view_class = nullptr;

template <typename F>
method sqlite_as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// ---- results

void sqlite_result_clear(t_sqlite_result *x) {
    if (x && x->d) *x->d = SqliteResultData{};
}

void sqlite_result_reset(t_sqlite_result *x) {
    if (x && x->d) x->d->cursor = 0;
}

long sqlite_result_numrecords(t_sqlite_result *x) { return x && x->d ? x->d->nrows : 0; }
long sqlite_result_numfields(t_sqlite_result *x) { return x && x->d ? x->d->nfields : 0; }

char **sqlite_result_nextrecord(t_sqlite_result *x) {
    if (!x || !x->d || x->d->cursor >= x->d->nrows) return nullptr;
    return x->d->ptrs.data() + (x->d->cursor++) * x->d->nfields;
}

char *sqlite_result_fieldnamebyindex(t_sqlite_result *x, long field) {
    if (!x || !x->d || field < 0 || field >= x->d->nfields) return nullptr;
    return x->d->names[static_cast<size_t>(field)].data();
}

char *sqlite_result_valuebyindex(t_sqlite_result *x, long record, long field) {
    if (!x || !x->d || record < 0 || record >= x->d->nrows || field < 0 || field >= x->d->nfields) return nullptr;
    return x->d->ptrs[static_cast<size_t>(record * x->d->nfields + field)];
}

void *sqlite_result_new(void) {
    auto *x = static_cast<t_sqlite_result *>(object_alloc(s_sqlite_result_class));
    if (!x) return nullptr;
    x->d = new SqliteResultData;
    return x;
}

void sqlite_result_free(t_sqlite_result *x) {
    delete x->d;
    x->d = nullptr;
}

// ---- statements

bool sqlite_blank_tail(sqlite3 *db, const char *tail) {
    while (tail && *tail) {
        while (*tail && (std::isspace(static_cast<unsigned char>(*tail)) || *tail == ';')) ++tail;
        if (!*tail) return true;
        // A tail of comments prepares to no statement at all.
        sqlite3_stmt *next = nullptr;
        const char *rest = nullptr;
        if (sqlite3_prepare_v2(db, tail, -1, &next, &rest) != SQLITE_OK) return false;
        if (next) {
            sqlite3_finalize(next);
            return false;
        }
        if (rest == tail) return false;
        tail = rest;
    }
    return true;
}

void sqlite_report(t_sqlite_db *x, const char *what, const char *sql) {
    if (x->log) object_error(&x->ob, "%s: %s", what, sql ? sql : "");
}

// Runs one statement, collecting its rows into a new result when asked;
// ?1..?n take the texts of `params` as values.
long sqlite_run(t_sqlite_db *x, const char *sql, t_sqlite_result **out, const char *const *params = nullptr,
                long nparams = 0) {
    if (!x || !x->handle) return SQLITE_MISUSE;
    if (!sql) sql = "";
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    int rc = sqlite3_prepare_v2(x->handle, sql, -1, &stmt, &tail);
    if (rc != SQLITE_OK) {
        sqlite_report(x, sqlite3_errmsg(x->handle), sql);
        return rc;
    }
    if (!sqlite_blank_tail(x->handle, tail)) {
        sqlite3_finalize(stmt);
        sqlite_report(x, "only one statement runs at a time", sql);
        return SQLITE_MISUSE;
    }
    if (!stmt) return 0; // nothing but blanks or comments
    for (long i = 0; i < nparams; ++i) {
        rc = params[i] ? sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i], -1, SQLITE_TRANSIENT)
                       : sqlite3_bind_null(stmt, static_cast<int>(i + 1));
        if (rc != SQLITE_OK) {
            sqlite_report(x, sqlite3_errmsg(x->handle), sql);
            sqlite3_finalize(stmt);
            return rc;
        }
    }
    const int ncols = sqlite3_column_count(stmt);
    t_sqlite_result *res = nullptr;
    if (out && ncols > 0) {
        res = static_cast<t_sqlite_result *>(sqlite_result_new());
        if (res) {
            res->d->nfields = ncols;
            for (int i = 0; i < ncols; ++i) {
                const char *n = sqlite3_column_name(stmt, i);
                res->d->names.emplace_back(n ? n : "");
            }
        }
    }
    // Offsets into the cells while they grow (SIZE_MAX for NULL).
    std::vector<size_t> at;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (!res) continue;
        for (int i = 0; i < ncols; ++i) {
            const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
            if (!t) {
                at.push_back(SIZE_MAX);
                continue;
            }
            at.push_back(res->d->cells.size());
            res->d->cells.append(t, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
            res->d->cells.push_back('\0');
        }
        ++res->d->nrows;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        sqlite_report(x, sqlite3_errmsg(x->handle), sql);
        if (res) object_free(res);
        return rc;
    }
    if (res) {
        // The cells no longer move: point into them.
        res->d->ptrs.reserve(at.size());
        for (size_t off : at) res->d->ptrs.push_back(off == SIZE_MAX ? nullptr : res->d->cells.data() + off);
        *out = res;
    }
    return 0;
}

// ---- databases

long sqlite_execstring(t_sqlite_db *x, const char *sql, t_sqlite_result **out) {
    return sqlite_run(x, sql, out);
}

long sqlite_getlastinsertid(t_sqlite_db *x, long *out) {
    const long id = x && x->handle ? static_cast<long>(sqlite3_last_insert_rowid(x->handle)) : 0;
    if (out) *out = id;
    return id;
}

long sqlite_starttransaction(t_sqlite_db *x) {
    if (!x || x->intransaction) return 0;
    const long rc = sqlite_run(x, "BEGIN", nullptr);
    if (rc == 0) x->intransaction = true;
    return rc;
}

long sqlite_endtransaction(t_sqlite_db *x) {
    if (!x || !x->intransaction) return 0;
    x->intransaction = false;
    return sqlite_run(x, "COMMIT", nullptr);
}

// Writes what the open transaction holds so far and goes on in a new one.
long sqlite_flush(t_sqlite_db *x) {
    if (!x || !x->intransaction) return 0;
    const long rc = sqlite_endtransaction(x);
    return rc ? rc : sqlite_starttransaction(x);
}

void *sqlite_createview(t_sqlite_db *x, t_symbol *query) {
    if (!x) return nullptr;
    auto *v = static_cast<t_sqlite_view *>(object_alloc(s_sqlite_view_class));
    if (!v) return nullptr;
    v->db = x;
    v->query = query ? query : gensym("");
    v->result = nullptr;
    return v;
}

long sqlite_removeview(t_sqlite_db *, t_sqlite_view *v) {
    if (v) object_free(v);
    return 0;
}

void *sqlite_view_getresult(t_sqlite_view *v, t_symbol *) {
    if (!v) return nullptr;
    if (v->result) {
        object_free(v->result);
        v->result = nullptr;
    }
    if (v->db && v->query && *v->query->name) sqlite_run(v->db, v->query->name, &v->result);
    if (!v->result) v->result = static_cast<t_sqlite_result *>(sqlite_result_new());
    return v->result;
}

void sqlite_view_free(t_sqlite_view *v) {
    if (v->result) object_free(v->result);
    v->result = nullptr;
}

// Applies "@name value" pairs; the database's file and name are read here
// because the connection is opened from them.
void *sqlite_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_sqlite_db *>(object_alloc(s_sqlite_class));
    if (!x) return nullptr;
    x->log = 1;
    for (long i = 0; i + 1 < argc; ++i) {
        if (atom_gettype(argv + i) != AT_SYM) continue;
        const t_symbol *key = atom_getsym(argv + i);
        const t_atom *val = argv + i + 1;
        if (key == gensym("@filename") && atom_gettype(val) == AT_SYM) x->filename = atom_getsym(val);
        else if (key == gensym("@db") && atom_gettype(val) == AT_SYM) x->dbname = atom_getsym(val);
        else if (key == gensym("@rambased")) x->rambased = atom_getlong(val);
        else if (key == gensym("@readonly")) x->readonly = atom_getlong(val);
        else if (key == gensym("@log")) x->log = atom_getlong(val);
        else continue;
        ++i;
    }
    std::string file = ":memory:";
    if (x->filename && *x->filename->name) {
        char native[KIVO_PATH_MAX];
        if (path_nameconform(x->filename->name, native, PATH_STYLE_NATIVE, PATH_TYPE_PATH) == 0 && native[0])
            file = native;
        else
            file = x->filename->name;
    }
    const int flags = x->readonly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    int rc = sqlite3_open_v2(file.c_str(), &x->handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_db_config(x->handle, SQLITE_DBCONFIG_DQS_DML, 1, nullptr);
        sqlite3_db_config(x->handle, SQLITE_DBCONFIG_DQS_DDL, 1, nullptr);
        sqlite3_busy_timeout(x->handle, 2000);
        // Opening is lazy: reading the schema is what finds a file that is
        // not a database, before anyone writes to it.
        rc = sqlite3_exec(x->handle, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        error("sqlite: can't open the database %s: %s", file.c_str(),
              x->handle ? sqlite3_errmsg(x->handle) : sqlite3_errstr(rc));
        object_free(x);
        return nullptr;
    }
    return x;
}

void sqlite_free(t_sqlite_db *x) {
    if (x->handle) {
        if (x->intransaction) sqlite3_exec(x->handle, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close_v2(x->handle);
    }
    x->handle = nullptr;
}

void sqlite_add_attr(t_class *c, const char *name, const char *type, long offset) {
    t_object *attr = attr_offset_new(name, gensym(type), 0, nullptr, nullptr, offset);
    if (attr && class_addattr(c, attr) != KIVO_ERR_NONE) object_free(attr);
}

} // namespace

extern "C" {

void sqlite_initclasses(void) {
    if (s_sqlite_class) return;
    t_class *c = class_new("sqlite_result", sqlite_as_method(sqlite_result_new), sqlite_as_method(sqlite_result_free),
                           sizeof(t_sqlite_result), nullptr, 0);
    class_addmethod(c, sqlite_as_method(sqlite_result_nextrecord), "nextrecord", AT_CANT, 0);
    class_addmethod(c, sqlite_as_method(sqlite_result_reset), "reset", AT_CANT, 0);
    class_addmethod(c, sqlite_as_method(sqlite_result_clear), "clear", AT_CANT, 0);
    class_addmethod(c, sqlite_as_method(sqlite_result_numrecords), "numrecords", AT_CANT, 0);
    class_addmethod(c, sqlite_as_method(sqlite_result_numfields), "numfields", AT_CANT, 0);
    class_addmethod(c, sqlite_as_method(sqlite_result_fieldnamebyindex), "fieldnamebyindex", AT_CANT, 0);
    class_addmethod(c, sqlite_as_method(sqlite_result_valuebyindex), "valuebyindex", AT_CANT, 0);
    class_register(gensym("nobox"), c);
    s_sqlite_result_class = c;

    c = class_new("sqlite_view", nullptr, sqlite_as_method(sqlite_view_free), sizeof(t_sqlite_view), nullptr, 0);
    class_addmethod(c, sqlite_as_method(sqlite_view_getresult), "getresult", AT_CANT, 0);
    sqlite_add_attr(c, "query", "symbol", static_cast<long>(offsetof(t_sqlite_view, query)));
    class_register(gensym("nobox"), c);
    s_sqlite_view_class = c;

    c = class_new("sqlite", sqlite_as_method(sqlite_new), sqlite_as_method(sqlite_free), sizeof(t_sqlite_db), nullptr,
                  AT_GIMME, 0);
    class_addmethod(c, sqlite_as_method(sqlite_execstring), "execstring", AT_CANT, 0);
    class_addmethod(c, sqlite_as_method(sqlite_getlastinsertid), "getlastinsertid", AT_CANT, 0);
    class_addmethod(c, sqlite_as_method(sqlite_starttransaction), "starttransaction", AT_CANT, 0);
    class_addmethod(c, sqlite_as_method(sqlite_endtransaction), "endtransaction", AT_CANT, 0);
    class_addmethod(c, sqlite_as_method(sqlite_flush), "flush", AT_CANT, 0);
    class_addmethod(c, sqlite_as_method(sqlite_createview), "createview", AT_CANT, 0);
    class_addmethod(c, sqlite_as_method(sqlite_removeview), "removeview", AT_CANT, 0);
    sqlite_add_attr(c, "log", "long", static_cast<long>(offsetof(t_sqlite_db, log)));
    class_register(gensym("nobox"), c);
    s_sqlite_class = c;
}

long sqlite_exec_bound(t_object *db, const char *sql, const char *const *params, long nparams,
                       t_db_result **out) {
    if (!db || !s_sqlite_class || object_class(db) != s_sqlite_class) return SQLITE_MISUSE;
    return sqlite_run(reinterpret_cast<t_sqlite_db *>(db), sql, reinterpret_cast<t_sqlite_result **>(out), params,
                      nparams);
}

sqlite3 *sqlite_db_handle(t_object *db) {
    if (!db || !s_sqlite_class || object_class(db) != s_sqlite_class) return nullptr;
    return reinterpret_cast<t_sqlite_db *>(db)->handle;
}

} // extern "C"
