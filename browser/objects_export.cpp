/*
 * Kivo's own object classes in the file index, and "exportobjects": the
 * indexed object classes as comma-separated lines.
 *
 * The built-in classes have no files; each gets one row of kind "object",
 * type "iLaX" and package "Kivo" under the virtual folder "MVN:/objects",
 * its tags the catalogue's categories, so that the objects category, the
 * named queries and the export list them. The rows are rewritten whole at
 * each start (and after "db.reset"), inside one transaction.
 *
 * An export line quotes a digest that holds a comma, a semicolon or a line
 * break (a line break would otherwise split the row), and puts a backslash
 * before every double quote in it.
 */
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "browser/objdata.h"
#include "browser/sqlite_internal.h"
#include "kivo/database.h"
#include "kivo/refpage.h"

namespace {

t_symbol *ex_sym(const char *s) { return gensym(s); }

t_objects_classinfofn s_classinfo = nullptr; // null: the reference lookup

void *classinfo(t_symbol *name) {
    if (s_classinfo) return s_classinfo(ex_sym("box"), name);
    return object_refpage_get_class_info_fromclassname(name);
}

const char *info_text(void *info, const char *key) {
    if (!info) return "";
    t_symbol *s = nullptr;
    if (dictionary_getsym(static_cast<t_dictionary *>(info), ex_sym(key), &s) != KIVO_ERR_NONE || !s) return "";
    return s->name;
}

} // namespace

extern "C" {

void objects_export_setclassinfo(t_objects_classinfofn fn) { s_classinfo = fn; }

char *objects_export_line(const char *name, const char *reffile, const char *digest, const char *package,
                          const char *tags) {
    std::string d;
    const bool quote = std::strpbrk(digest, ",;\n\r") != nullptr;
    if (quote) d += '"';
    for (const char *p = digest; *p; ++p) {
        if (*p == '"') d += '\\';
        d += *p;
    }
    if (quote) d += '"';
    const std::string line = std::string(name) + "," + reffile + "," + d + "," + package + "," + tags;
    char *out = static_cast<char *>(sysmem_newptr(static_cast<long>(line.size() + 1)));
    if (out) std::memcpy(out, line.c_str(), line.size() + 1);
    return out;
}

long objdata_indexbuiltinobjects(void) {
    t_database *db = kivodb_getdb();
    sqlite3 *h = db ? sqlite_db_handle(db) : nullptr;
    t_dictionary *catalogue = objdata_getcatalogue();
    if (!h) return -1;
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(h, "DELETE FROM _things WHERE _path = 'MVN:/objects'", nullptr, nullptr, nullptr);
    long written = 0;
    sqlite3_stmt *st = nullptr;
    if (catalogue &&
        sqlite3_prepare_v2(h,
                           "INSERT OR REPLACE INTO _things (_filename, _path, _name, _desc, _kind, _type, _tags, "
                           "_package, _status, _added, _modified) VALUES (?1, 'MVN:/objects', ?1, ?2, 'object', "
                           "'iLaX', ?3, 'Kivo', '', datetime('now', 'localtime'), datetime('now', 'localtime'))",
                           -1, &st, nullptr) == SQLITE_OK) {
        long nkeys = 0;
        t_symbol **keys = nullptr;
        dictionary_getkeys_ordered(catalogue, &nkeys, &keys);
        for (long i = 0; i < nkeys; ++i) {
            t_dictionary *e = objdata_getentry(keys[i]);
            if (!e) continue;
            t_symbol *digest = nullptr;
            dictionary_getsym(e, ex_sym("digest"), &digest);
            char *tags = objdata_classtags(keys[i]);
            sqlite3_reset(st);
            sqlite3_bind_text(st, 1, keys[i]->name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, digest ? digest->name : "", -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, tags ? tags : "", -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_DONE) ++written;
            sysmem_freeptr(tags);
        }
        if (keys) sysmem_freeptr(keys);
        sqlite3_finalize(st);
    }
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    return written;
}

void kivo_exportobjects_write(t_symbol *filename) {
    t_database *db = kivodb_getdb();
    if (!db) return;
    t_filehandle fh = nullptr;
    const bool tofile = filename && *filename->name;
    // Written under a temporary name and renamed into place, so that a
    // failed export never leaves half a list where a whole one was.
    const std::string tmpname = tofile ? std::string(filename->name) + ".kivotmp" : std::string();
    if (tofile && path_createsysfile(tmpname.c_str(), path_getdefault(), 0, &fh) != 0) {
        error("exportobjects: can't create the file %s", filename->name);
        return;
    }
    t_db_result *r = nullptr;
    if (db_query(db, &r,
                 "SELECT _name, _package, _tags FROM _things WHERE _kind = 'object' AND _type = 'iLaX' AND _status "
                 "= '' ORDER BY _name") == 0 &&
        r) {
        const long n = db_result_numrecords(r);
        for (long i = 0; i < n; ++i) {
            const char *name = db_result_string(r, i, 0);
            const char *package = db_result_string(r, i, 1);
            const char *tags = db_result_string(r, i, 2);
            void *info = classinfo(ex_sym(name ? name : ""));
            char *line = objects_export_line(name ? name : "", info_text(info, "reffile"), info_text(info, "digest"),
                                             package ? package : "", tags ? tags : "");
            if (!line) continue;
            if (tofile) {
                std::string bytes = std::string(line) + "\n";
                t_ptr_size count = static_cast<t_ptr_size>(bytes.size());
                sysfile_write(fh, &count, bytes.data());
            } else {
                post("%s", line);
            }
            sysmem_freeptr(line);
        }
    }
    if (r) object_free(r);
    if (!fh) return;
    sysfile_close(fh);
    char from[KIVO_PATH_MAX] = "", to[KIVO_PATH_MAX] = "";
    if (path_toabsolutesystempath(path_getdefault(), tmpname.c_str(), from) != 0 ||
        path_toabsolutesystempath(path_getdefault(), filename->name, to) != 0 || std::rename(from, to) != 0) {
        error("exportobjects: can't write the file %s", filename->name);
        std::remove(from);
    }
}

} // extern "C"
