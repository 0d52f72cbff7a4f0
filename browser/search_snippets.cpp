/*
 * Snippet files found through the file database: by row id, by exact
 * name or by words of their names and references, and the information of
 * one snippet file on the search path.
 *
 * Invariants: the text searched for reaches SQL only as bound values; a
 * row whose file cannot be read, or has no "snippetinfo", is skipped.
 */
#include "browser/search_internal.h"

#include "browser/snippets.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/database.h"
#include "kivo/kivo.h"

namespace {

// The native name of a folder, without a trailing slash.
std::string snippet_folder_native(short path) {
    // Gets the folder's text in Kivo form and converts it to native form. If the conversion fails
    // or gives nothing, the Kivo-form text is used instead. A path of 0, or a failed lookup, gives
    // an empty string, which callers treat as "no folder".
    char full[KIVO_PATH_MAX], native[KIVO_PATH_MAX];
    if (!path || path_topathname(path, "", full) != 0) return {};
    if (path_nameconform(full, native, PATH_STYLE_NATIVE, PATH_TYPE_PATH) != 0 || !native[0])
        std::snprintf(native, sizeof native, "%s", full);
    // Strips trailing slashes but keeps a lone "/": "/a/snippets/" becomes "/a/snippets".
    std::string n = native;
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    return n;
}

// The folder and file of a row, as a path id; 0 when the folder is gone.
short snippet_row_path(const char *folder, const char *file) {
    // A row with a NULL folder or file column gives 0, and the caller then skips that row.
    if (!folder || !file) return 0;
    char native[KIVO_PATH_MAX];
    // The row's folder column is converted to native form, or used as it stands when the
    // conversion fails or comes out empty.
    if (path_nameconform(folder, native, PATH_STYLE_NATIVE, PATH_TYPE_PATH) != 0 || !native[0])
        std::snprintf(native, sizeof native, "%s", folder);
    const std::string full = std::string(native) + "/" + file;
    short path = 0;
    char name[KIVO_PATH_MAX] = "";
    // Resolves the joined text to a path id. The name that path_frompathname also fills in is not
    // used. Any failure gives 0, so the row is skipped.
    if (path_frompathname(full.c_str(), &path, name) != 0) return 0;
    return path;
}

// Matches the opening of a "type" value in the row's _meta text, so both "quibaudio" and
// "quibvoxim" count. A null _meta counts as not quib.
bool is_quib(const char *meta) { return meta && std::strstr(meta, "\"type\" : \"quib"); }

// The "snippetinfo" of a snippet file, copied; null when it has none.
t_dictionary *snippet_info_of(const char *file, short path) {
    t_dictionary *d = nullptr;
    // A file that cannot be read gives null.
    if (dictionary_read(file, path, &d) != KIVO_ERR_NONE || !d) return nullptr;
    t_object *patcher = nullptr, *info = nullptr;
    t_dictionary *out = nullptr;
    // Both the "patcher" entry and its "snippetinfo" entry must be dictionaries. The clone is what
    // lets the result outlive the file dictionary freed below, and the caller owns it.
    if (dictionary_getdictionary(d, gensym("patcher"), &patcher) == KIVO_ERR_NONE && patcher &&
        object_classname(patcher) == gensym("dictionary") &&
        dictionary_getdictionary(reinterpret_cast<t_dictionary *>(patcher), gensym("snippetinfo"), &info) ==
            KIVO_ERR_NONE &&
        info && object_classname(info) == gensym("dictionary"))
        out = dictionary_clone(reinterpret_cast<t_dictionary *>(info));
    object_free(d);
    return out;
}

// Adds "readonly" only when the path lies outside the user's snippets folder, adds "id" always,
// and adds "quibsnippet" only for quib rows.
void mark_info(t_dictionary *info, short path, long id, const char *meta) {
    if (snippet_pathisreadonly(path)) dictionary_appendlong(info, gensym("readonly"), 1);
    dictionary_appendlong(info, gensym("id"), id);
    if (is_quib(meta)) dictionary_appendlong(info, gensym("quibsnippet"), 1);
}

// The name and reference patterns of one word.
std::string word_condition(const t_unibrowser_queryinfo &q, const std::string &text) {
    // The word is escaped for LIKE once, and each pattern is then bound as a value, so the text
    // never appears in the SQL itself.
    const std::string t = search_like_escape(text);
    auto like = [&q](const char *col, const std::string &pattern) {
        return std::string(col) + " LIKE " + q.bind(pattern) + search_escape_clause(pattern);
    };
    std::string out = "(";
    bool first = true;
    // Name patterns match the word at the start of the name, or after a space, dot, hyphen or
    // escaped underscore. For "env", the first two are "env%" and "% env%", joined by OR.
    for (const char *pre : {"", "% ", "%.", "%-", "%\\_"}) {
        out += (first ? "" : "OR ") + like("_name", pre + t + "%");
        first = false;
    }
    // Reference patterns match the word after a colon, dot, hyphen or underscore inside _refs.
    // Unlike names, there is no start-of-text pattern.
    for (const char *pre : {"%:", "%.", "%-", "%\\_"}) out += "OR " + like("_refs", pre + t + "%");
    return out + ")";
}

} // namespace

extern "C" {

// Fills d with one "snippetinfo" per matching row, keyed by file name. It matches by row id when
// id is set, by exact name or reference when exact is set, and by words otherwise. Returns 0 when
// at least one entry was stored and -1 otherwise, including when id is 0 and the text is empty.
long unibrowser_search_snippets_dosearch(long id, const char *text, t_dictionary *d, long exact) {
    if (!id && (!text || !*text)) return -1;
    t_database *db = kivodb_getdb();
    if (!db) {
        error("browser error: can't open the database.");
        return -1;
    }
    // q gathers the bound values in order; q.params is handed to the query below.
    t_unibrowser_queryinfo q(nullptr, true);
    // Only snippet file rows whose _status is empty are searched.
    std::string sql = "SELECT _filename, _path, _id, _meta FROM _things WHERE _kind IS 'snippetfile' AND _status IS "
                      "'' AND (";
    if (id) {
        // The id is a number, so it is written into the SQL directly rather than bound.
        sql += "_id IS " + std::to_string(id);
    } else if (exact) {
        // Exact mode matches the whole name, or the text enclosed by colons in _refs: "foo" gives
        // the pattern "%:foo:%".
        const std::string refs = "%:" + search_like_escape(text) + ":%";
        sql += "(_name IS " + q.bind(text) + " OR _refs LIKE " + q.bind(refs) + search_escape_clause(refs) + ")";
    } else {
        // The whole text is tried first as one word. When it holds spaces, each part is ORed in
        // too, so "env follow" matches on "env follow", "env" or "follow".
        sql += word_condition(q, text);
        if (std::strchr(text, ' ')) {
            std::string rest = text;
            size_t start = 0;
            // A trailing space makes start equal the size. That yields an empty part, which is
            // skipped, and then find fails and the loop breaks.
            while (start <= rest.size()) {
                const size_t sp = rest.find(' ', start);
                const std::string part = rest.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
                if (!part.empty()) sql += " OR " + word_condition(q, part);
                if (sp == std::string::npos) break;
                start = sp + 1;
            }
        }
    }
    // Closes the parenthesis opened after "AND (" above.
    sql += ")";
    t_db_result *r = nullptr;
    if (unibrowser_search_run(db, sql, *q.params, &r) != 0 || !r) return -1;
    long stored = 0;
    // Moves to the first record before the loop reads the records one by one.
    db_result_reset(r);
    while (char **rec = db_result_nextrecord(r)) {
        // Column indexes follow the SELECT: file name, folder, id, meta.
        const char *file = rec[0], *folder = rec[1], *meta = rec[3];
        const short path = snippet_row_path(folder, file);
        if (!path) continue;
        t_dictionary *info = snippet_info_of(file, path);
        if (!info) continue;
        mark_info(info, path, rec[2] ? std::atol(rec[2]) : 0, meta);
        t_symbol *key = gensym(file);
        // A file name already in d is replaced. Two rows with the same file name in different
        // folders leave one entry, yet both are counted in stored.
        if (dictionary_hasentry(d, key)) dictionary_deleteentry(d, key);
        dictionary_appenddictionary(d, key, reinterpret_cast<t_object *>(info));
        ++stored;
    }
    object_free(r);
    // r is freed after the loop, so the record strings are not used past this point.
    return stored ? 0 : -1;
}

// Finds the named file on the search path, reads its "snippetinfo", then looks up its database row
// by file name and folder. Returns the info (the caller frees it) only when such a row exists;
// otherwise it returns null.
t_dictionary *unibrowser_search_getsnippetdictionary(const char *filename) {
    if (!filename || !*filename) return nullptr;
    char name[2048];
    // Copied into a writable 2048-byte buffer for locatefile_extended; longer names are cut.
    std::snprintf(name, sizeof name, "%s", filename);
    short path = 0;
    t_fourcc type = 0;
    // A type count of 0 places no file-type limit on the search.
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0 || !path) return nullptr;
    t_dictionary *info = snippet_info_of(name, path);
    if (!info) return nullptr;
    t_database *db = kivodb_getdb();
    const std::string folder = snippet_folder_native(path);
    if (db && !folder.empty()) {
        char dbform[KIVO_PATH_MAX];
        // The database keeps folders in its own form, so the native folder is converted before it
        // is compared with _path.
        kivodb_pathname_conform(folder.c_str(), dbform);
        t_unibrowser_queryinfo q(nullptr, true);
        const std::string sql = "SELECT DISTINCT _id, _meta FROM _things WHERE _status IS '' AND _kind IS "
                                "'snippetfile' AND _filename IS " +
                                q.bind(name) + " AND _path IS " + q.bind(dbform);
        t_db_result *r = nullptr;
        // Only the first row is used, even if several match.
        if (unibrowser_search_run(db, sql, *q.params, &r) == 0 && r && db_result_numrecords(r) > 0) {
            const char *id = db_result_string(r, 0, 0);
            mark_info(info, path, id ? std::atol(id) : 0, db_result_string(r, 0, 1));
            object_free(r);
            return info;
        }
        if (r) object_free(r);
    }
    // The info is freed when there is no database, no folder text or no matching row.
    object_free(info);
    return nullptr;
}

} // extern "C"
