/*
 * Search text into one SQL SELECT over `_things`, run on the file
 * database, rows into a dictionary.
 *
 * Invariants:
 * - Nothing a user typed is pasted into SQL: words, kinds, packages,
 *   project names and recent file names are values bound to numbered
 *   parameters; only texts made here (dates rewritten from numbers, fixed
 *   conditions) are written as literals.
 * - Every LIKE pattern whose value holds a backslash escape carries
 *   ESCAPE '\', so "_", "%" and "\" in words match themselves.
 * - Each level writes balanced parentheses, and a group or a level that
 *   writes nothing leaves no trace (no "( )", no dangling connector).
 * - NOT is written once: before a term or a group, never again inside it;
 *   within the kind and package lists the terms asked for are joined by
 *   OR and the ones refused by AND, so "kind:audio NOT kind:video" keeps
 *   audio and drops video.
 */
#include "browser/search_internal.h"
#include "runtime/dictionary_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "browser/sqlite_internal.h"
#include "kivo/database.h"
#include "kivo/kivo.h"
#include "kivo/workspace.h"

namespace {

const char *const kCantOpen = "browser error: can't open the database.";

std::string sql_literal(const std::string &v) {
    std::string out = "'";
    for (char c : v) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// "col LIKE ?N" and its escape clause, for the pattern pre + word + post
// (pre and post are pattern text, the word is already escaped).
std::string like_of(const t_unibrowser_queryinfo &q, const char *col, const char *pre, const std::string &word,
                    const char *post) {
    const std::string pattern = std::string(pre) + word + post;
    return std::string(col) + " LIKE " + q.bind(pattern) + search_escape_clause(pattern);
}

// (col LIKE 'w%' OR col LIKE '% w%' ...), one pattern per prefix.
std::string likes_of(const t_unibrowser_queryinfo &q, const char *col, std::initializer_list<const char *> pres,
                     const std::string &word) {
    std::string out = "(";
    bool first = true;
    for (const char *pre : pres) {
        if (!first) out += "OR ";
        first = false;
        out += like_of(q, col, pre, word, "%");
    }
    return out + ")";
}

// The word's part starts: the beginning, and after a space, ".", "-", "_".
const std::initializer_list<const char *> kPartStarts = {"", "% ", "%.", "%-", "%\\_"};

std::string connector(const t_searchterm_token *t, bool written) {
    if (!written) return (t->flags & SEARCHTERM_NOT) ? "NOT" : "";
    if (t->flags & SEARCHTERM_NOT) return "AND NOT";
    if (t->flags & SEARCHTERM_OR) return "OR";
    return "AND";
}

// A condition a NOT stands before: NULL columns (a file without tags or
// description) make a LIKE neither true nor false, and NOT of that would
// drop the file; as "not matching" it is kept.
std::string negatable(const t_searchterm_token *t, const std::string &cond) {
    return (t->flags & SEARCHTERM_NOT) ? "coalesce(" + cond + ", 0)" : cond;
}

// The condition of a word without key, by the length of its escaped form.
std::string bare_word(const t_unibrowser_queryinfo &q, const std::string &v, size_t len) {
    const std::string fn_start = like_of(q, "_filename", "", v, "%");
    const std::string name_start = like_of(q, "_name", "", v, "%");
    if (len >= 3)
        return "((" + fn_start + ") OR (" + name_start + ") OR (" + like_of(q, "_filename", "%", v, "%") + ") OR (" +
               like_of(q, "_name", "%", v, "%") + ") OR " + likes_of(q, "_tags", {"", "% "}, v) + " OR " +
               likes_of(q, "_desc", kPartStarts, v) + ")";
    if (len == 2) {
        std::string out = "((" + fn_start + ") OR (" + name_start;
        for (const char *col : {"_filename", "_name"})
            for (const char *pre : {"% ", "%.", "%-", "%\\_"}) out += "OR " + like_of(q, col, pre, v, "%");
        return out + "))";
    }
    return "((" + fn_start + ") OR (" + name_start + "))";
}

const char *kind_name(const char *w) {
    if (!std::strcmp(w, "audio") || !std::strcmp(w, "sound")) return "audiofile";
    if (!std::strcmp(w, "video") || !std::strcmp(w, "movie")) return "moviefile";
    if (!std::strcmp(w, "snippet")) return "snippetfile";
    return w;
}

std::string kind_fragment(const t_unibrowser_queryinfo &q, const t_searchterm_token *t) {
    const bool neg = (t->flags & SEARCHTERM_NOT) != 0;
    const char *w = t->u.value;
    const std::string n = neg ? "NOT " : "";
    if (!std::strcmp(w, "code")) return "(_kind " + n + "IN ('java', 'javascript'))";
    if (!std::strcmp(w, "quibobject")) return "(_kind " + n + "LIKE 'quibobject\\_%' ESCAPE '\\')";
    if (!std::strcmp(w, "opengl")) return "(_kind " + n + "IN ('shader', 'pass', 'material', 'model'))";
    if (!std::strcmp(w, "quib")) return "(_kind " + n + "IN ('quibdsp', 'quibvxm', 'quibexpr'))";
    if (!std::strcmp(w, "image") || !std::strcmp(w, "picture"))
        return "(_kind " + n + "IN ('imagefile', 'vectorimagefile'))";
    if (!std::strcmp(w, "text")) return "(_kind " + n + "IN ('textfile', 'json', 'xmlfile', 'yaml'))";
    if (!std::strcmp(w, "other")) {
        const std::string m = neg ? "" : "NOT ";
        return "(_kind " + m +
               "IN ('object', 'patcher', 'project', 'helpfile', 'java', 'javascript', 'shader', 'pass', "
               "'material', 'model', 'textfile', 'json', 'xmlfile', 'yaml', 'audiofile', 'moviefile', 'imagefile', "
               "'vectorimagefile', 'snippetfile', 'kivolink', 'collective', 'quibdsp', 'quibvxm', 'quibexpr', "
               "'quibobject_common', 'quibobject_dsp', 'quibobject_voxim') AND _kind " +
               m + "IN ('reffile', 'tutorial', 'vignette'))";
    }
    return "(_kind IS " + n + q.bind(kind_name(w)) + ")";
}

std::string package_fragment(const t_unibrowser_queryinfo &q, const t_searchterm_token *t) {
    const bool neg = (t->flags & SEARCHTERM_NOT) != 0;
    if (!std::strcmp(t->u.value, "NULL"))
        return neg ? "(_package IS NOT NULL AND _package IS NOT '')" : "(_package IS NULL OR _package IS '')";
    return std::string("(_package IS ") + (neg ? "NOT " : "") + q.bind(t->u.value) + ")";
}

// A kind or package list: the terms asked for joined by OR, the refused
// ones each ANDed to that.
template <typename F>
std::string list_condition(const t_unibrowser_queryinfo &q, const std::vector<t_searchterm_token *> &terms, F frag) {
    std::string pos, neg;
    for (auto *t : terms) {
        if (t->flags & SEARCHTERM_NOT) neg += (neg.empty() ? "" : " AND ") + frag(q, t);
        else pos += (pos.empty() ? "" : " OR ") + frag(q, t);
    }
    if (neg.empty()) return "(" + pos + ")";
    if (pos.empty()) return "(" + neg + ")";
    return "((" + pos + ") AND " + neg + ")";
}

std::vector<t_searchterm_token *> tokens_of(t_linklist *list) {
    std::vector<t_searchterm_token *> out;
    const t_atom_long n = list ? linklist_getsize(list) : 0;
    for (t_atom_long i = 0; i < n; ++i) out.push_back(static_cast<t_searchterm_token *>(linklist_getindex(list, i)));
    return out;
}

std::string s_factory_query;
bool s_factory_made = false;
// Levels of groups being translated: a text of thousands of nested groups
// gives up below this depth instead of exhausting the stack.
int s_parse_depth = 0;
const int kMaxParseDepth = 200;

} // namespace

std::string t_unibrowser_queryinfo::bind(const std::string &value) const {
    params->push_back(value);
    return "?" + std::to_string(params->size());
}

void t_unibrowser_queryinfo::passto(t_unibrowser_queryinfo &outer) {
    if (!orderby.empty()) {
        if (outer.orderby.empty()) outer.orderby = orderby;
        orderby.clear();
    }
    if (limit) {
        if (!outer.limit) outer.limit = limit;
        limit = 0;
    }
    outer.factory = factory;
}

std::string t_unibrowser_queryinfo::querystring() const {
    std::string out = select + where;
    if (!orderby.empty()) out += " ORDER BY " + orderby + " ";
    if (limit) out += " LIMIT " + std::to_string(limit) + " ";
    return out;
}

std::string escape_forlike(const char *text) {
    std::string out;
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == '%' || *p == '_') out += '\\';
        else if (*p == '\\' || *p == '\'') out += *p;
        out += *p;
    }
    return out;
}

std::string search_like_escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '_') out += '\\';
        else if (c == '\\') out += c;
        out += c;
    }
    return out;
}

const char *search_escape_clause(const std::string &escaped) {
    return escaped.find('\\') != std::string::npos ? " ESCAPE '\\' " : " ";
}

std::string unibrowser_search_sqltext(const std::string &sql, const std::vector<std::string> &params) {
    std::string out;
    for (size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] == '?' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
            size_t j = i + 1;
            while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) ++j;
            const size_t n = std::strtoul(sql.substr(i + 1, j - i - 1).c_str(), nullptr, 10);
            out += n >= 1 && n <= params.size() ? sql_literal(params[n - 1]) : "NULL";
            i = j - 1;
        } else {
            out += sql[i];
        }
    }
    return out;
}

long unibrowser_search_run(t_database *db, const std::string &sql, const std::vector<std::string> &params,
                           t_db_result **result) {
    std::vector<const char *> p;
    p.reserve(params.size());
    for (const auto &s : params) p.push_back(s.c_str());
    return sqlite_exec_bound(db, sql.c_str(), p.data(), static_cast<long>(p.size()), result);
}

long unibrowser_search_fixdate(t_searchterm_token *token) {
    if (!token || token->type != SEARCHTERM_TERM || !token->u.value) return -1;
    int y = 0, m = 0, d = 0;
    if (std::sscanf(token->u.value, "%d-%d-%d", &y, &m, &d) != 3 &&
        std::sscanf(token->u.value, "%d/%d/%d", &y, &m, &d) != 3)
        return -1;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    sysmem_freeptr(token->u.value);
    token->u.value = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(std::strlen(buf) + 1)));
    if (token->u.value) std::memcpy(token->u.value, buf, std::strlen(buf) + 1);
    return token->u.value ? 0 : -1;
}

const char *unibrowser_search_factory_query(void) {
    if (s_factory_made) return s_factory_query.c_str();
    s_factory_made = true;
    std::string q = " (_path NOT LIKE 'MVN:/%' AND _path NOT LIKE './%'";
    // Folder names are no SQL: written as escaped literals.
    auto exclude = [&q](const char *folder) {
        q += " AND _path NOT LIKE " + sql_literal(search_like_escape(folder) + "%") + " ESCAPE '\\'";
    };
    if (const char *repos = kivodb_mvnrepos()) exclude(repos);
    char full[KIVO_PATH_MAX];
    const short sys = path_systemkivofolder();
    if (sys && path_topathname(sys, "Examples", full) == 0 && full[0]) {
        char dbform[KIVO_PATH_MAX];
        kivodb_pathname_conform(full, dbform);
        exclude(dbform);
    }
    q += ") ";
    s_factory_query = q;
    return s_factory_query.c_str();
}

bool unibrowser_search_recentfiles_to_string(const t_unibrowser_queryinfo &q, std::string &out) {
    out.clear();
    std::vector<t_atom> all;
    for (auto getter : {recent_getlist, recent_project_getlist}) {
        long n = 0;
        t_atom *av = nullptr;
        getter(&n, &av);
        if (av) {
            all.insert(all.end(), av, av + n);
            sysmem_freeptr(av);
        }
    }
    for (const t_atom &a : all) {
        if (atom_gettype(&a) != AT_SYM) continue;
        short path = 0;
        char file[KIVO_PATH_MAX] = "";
        if (path_frompathname(atom_getsym(&a)->name, &path, file) != 0 || !file[0]) continue;
        if (!out.empty()) out += ",";
        out += q.bind(file);
    }
    return true;
}

void unibrowser_search_addprojectstatus(const t_unibrowser_queryinfo &q, std::string &out) {
    t_object *list = gensym("##currently_open_projects##")->thing;
    if (!list || object_classname(list) != gensym("linklist")) return;
    auto *l = reinterpret_cast<t_linklist *>(list);
    const t_atom_long n = linklist_getsize(l);
    for (t_atom_long i = 0; i < n; ++i) {
        auto *proj = static_cast<t_object *>(linklist_getindex(l, i));
        t_symbol *name = proj ? object_attr_getsym(proj, gensym("name")) : nullptr;
        if (name && *name->name) out += " OR _status IS " + q.bind(std::string("project:") + name->name);
    }
}

long unibrowser_search_parse_do(t_unibrowser_queryinfo *q, const char *defkey) {
    if (!q) return -1;
    bool written = false;
    std::vector<t_searchterm_token *> kinds, packages;
    std::string lastadded;
    for (t_searchterm_token *t : tokens_of(q->tokens)) {
        if (t->type == SEARCHTERM_GROUP) {
            if (linklist_getsize(t->u.members) == 0) continue;
            if (s_parse_depth >= kMaxParseDepth) continue;
            t_unibrowser_queryinfo in = q->inner(t->u.members, q->factory);
            ++s_parse_depth;
            const long inner_rc = unibrowser_search_parse_do(&in, t->key && *t->key ? t->key : nullptr);
            --s_parse_depth;
            if (inner_rc == 0 && !in.where.empty()) {
                in.passto(*q);
                q->where += " " + connector(t, written) + " " + negatable(t, " ( " + in.querystring() + " ) ") + " ";
                written = true;
            }
            continue;
        }
        const char *key = t->key && *t->key ? t->key : defkey;
        const std::string v = search_like_escape(t->u.value);
        const std::string c = connector(t, written);
        std::string cond;
        auto is = [key](const char *k) { return key && !std::strcmp(key, k); };
        if (is("kind")) {
            kinds.push_back(t);
        } else if (is("package")) {
            packages.push_back(t);
            q->factory = true;
        } else if (is("name") || is("filename")) {
            cond = "(" + likes_of(*q, "_filename", kPartStarts, v) + " OR " + likes_of(*q, "_name", kPartStarts, v) + ")";
        } else if (is("tag") || is("tags")) {
            cond = likes_of(*q, "_tags", {"", "% ", "%,"}, v);
        } else if (is("text")) {
            cond = likes_of(*q, "_filtertext", {"", "% "}, v);
        } else if (is("path") || is("location")) {
            cond = "(" + like_of(*q, "_path", "%", v, "%") + ")";
            q->factory = true;
        } else if (is("before") || is("after")) {
            if (unibrowser_search_fixdate(t) == 0)
                cond = std::string("(_modified ") + (is("before") ? "<" : ">") + " '" + t->u.value + "')";
        } else if (is("collection")) {
            const std::string s = unibrowser_search_collection_contents_to_string(t->u.value, q);
            cond = s;
            q->factory = true;
        } else if (is("recent")) {
            std::string r;
            if (unibrowser_search_recentfiles_to_string(*q, r)) {
                const bool yes = !std::strcmp(t->u.value, "true");
                // An empty list: nothing is recent, everything is not.
                if (r.empty()) cond = yes ? "(0)" : "(1)";
                else cond = std::string("(_filename ") + (yes ? "IN" : "NOT IN") + " (" + r + "))";
            }
            q->factory = true;
        } else if (is("factory")) {
            q->factory = !std::strcmp(t->u.value, "true");
        } else if (is("lastadded")) {
            lastadded = "(_added > (SELECT _value from _environment WHERE _key IS 'builddate'))";
            if (q->orderby.empty()) q->orderby = "_added DESC";
            const long n = std::atol(t->u.value);
            if (!q->limit && n > 0) q->limit = n;
        } else if (!key) {
            cond = bare_word(*q, v, escape_forlike(t->u.value).size());
        }
        if (!cond.empty()) {
            q->where += " " + c + " " + negatable(t, cond) + " ";
            written = true;
        }
    }
    if (!kinds.empty()) {
        q->where += std::string(written ? " AND " : " ") + list_condition(*q, kinds, kind_fragment) + " ";
        written = true;
    }
    if (!packages.empty()) {
        q->where += std::string(written ? " AND " : " ") + list_condition(*q, packages, package_fragment) + " ";
        written = true;
    }
    if (!lastadded.empty()) {
        q->where += std::string(written ? " AND " : " ") + lastadded + " ";
        q->factory = true;
        written = true;
    }
    return written ? 0 : -1;
}

long unibrowser_search_parse(t_unibrowser_queryinfo *q, const char *defkey) {
    const long rc = unibrowser_search_parse_do(q, defkey);
    if (rc == 0 && !q->factory) q->where += std::string(" AND") + unibrowser_search_factory_query();
    return rc;
}

namespace {

// A hash of a row's values (NULL differs from any text).
size_t search_row_hash(char **rec, long nfields) {
    size_t h = static_cast<size_t>(nfields);
    for (long f = 0; f < nfields; ++f) {
        const size_t v = rec[f] ? std::hash<std::string_view>{}(rec[f]) : 0x9e3779b97f4a7c15ULL;
        h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

bool search_rows_equal(char **a, char **b, long nfields) {
    for (long f = 0; f < nfields; ++f) {
        if (!a[f] || !b[f]) {
            if (a[f] != b[f]) return false;
        } else if (std::strcmp(a[f], b[f]) != 0) {
            return false;
        }
    }
    return true;
}

// Columns whose values many rows share (kinds, types, folders, tags,
// packages, icons, and dates to the second): held as symbols, which cost
// no allocation per row once known; names, which differ per file, stay
// strings.
bool search_shared_column(t_symbol *name) {
    static t_symbol *const shared[] = {gensym("_kind"), gensym("_type"), gensym("_typedesc"), gensym("_tags"),
                                       gensym("_path"), gensym("_desc"), gensym("_package"), gensym("_icon"),
                                       gensym("_added"), gensym("_created"), gensym("_modified")};
    for (t_symbol *s : shared)
        if (s == name) return true;
    return false;
}

// The rows as "sqlresult"; with `distinct`, a row equal to an earlier one
// is left out, as SELECT DISTINCT would; with `shared`, the shared columns
// are symbols.
void search_rows_to_dictionary(t_db_result *result, t_dictionary *d, bool distinct, bool shared) {
    if (!result || !d) return;
    static t_symbol *s_sqlresult = gensym("sqlresult");
    t_atomarray *rows = nullptr;
    if (dictionary_getatomarray(d, s_sqlresult, reinterpret_cast<t_object **>(&rows)) != KIVO_ERR_NONE || !rows) {
        rows = atomarray_new(0, nullptr);
        if (!rows) return;
        atomarray_flags(rows, ATOMARRAY_FLAG_FREECHILDREN);
        dictionary_appendatomarray(d, s_sqlresult, reinterpret_cast<t_object *>(rows));
    }
    const long nfields = db_result_numfields(result);
    std::vector<t_symbol *> names;
    for (long f = 0; f < nfields; ++f) {
        const char *n = db_result_fieldname(result, f);
        names.push_back(gensym(n ? n : ""));
    }
    // Appended at once: an array grown one row at a time copies itself
    // for every row. Each row is laid out in one block with its keys
    // known, and its strings made without a class lookup each: a search
    // can return tens of thousands of rows.
    std::vector<t_atom> made;
    made.reserve(static_cast<size_t>(db_result_numrecords(result)));
    std::vector<t_atom> pairs(static_cast<size_t>(2 * nfields));
    for (long f = 0; f < nfields; ++f) atom_setsym(&pairs[static_cast<size_t>(2 * f)], names[static_cast<size_t>(f)]);
    db_result_reset(result);
    // The shared columns, each with its last value and symbol: the rows
    // of a folder follow each other.
    struct Shared {
        const char *text = nullptr;
        t_symbol *sym = nullptr;
    };
    std::vector<signed char> isshared(static_cast<size_t>(nfields), 0);
    std::vector<Shared> last(static_cast<size_t>(nfields));
    for (long f = 0; shared && f < nfields; ++f)
        isshared[static_cast<size_t>(f)] = search_shared_column(names[static_cast<size_t>(f)]);
    // Rows kept so far, by hash in an open table of twice their number
    // (row pointers; the result's texts stay put while it lives).
    size_t cap = 16;
    while (distinct && cap < 2 * made.capacity()) cap <<= 1;
    std::vector<std::pair<size_t, char **>> seen(distinct ? cap : 0);
    while (char **rec = db_result_nextrecord(result)) {
        if (distinct) {
            const size_t h = search_row_hash(rec, nfields);
            size_t i = h & (cap - 1);
            bool dup = false;
            for (; seen[i].second; i = (i + 1) & (cap - 1))
                if (seen[i].first == h && search_rows_equal(seen[i].second, rec, nfields)) {
                    dup = true;
                    break;
                }
            if (dup) continue;
            seen[i] = {h, rec};
        }
        t_dictionary *row = dictionary_new_sized(nfields);
        if (!row) break;
        long ready = 0;
        for (; ready < nfields; ++ready) {
            const char *text = rec[ready] ? rec[ready] : "";
            t_atom &value = pairs[static_cast<size_t>(2 * ready + 1)];
            if (isshared[static_cast<size_t>(ready)]) {
                Shared &sh = last[static_cast<size_t>(ready)];
                if (!sh.text || std::strcmp(sh.text, text) != 0) sh = {text, gensym(text)};
                atom_setsym(&value, sh.sym);
                continue;
            }
            t_string *s = string_new(text);
            if (!s) break;
            atom_setobj(&value, s);
        }
        const long taken = ready == nfields ? dictionary_build(row, pairs.data(), nfields) : 0;
        for (long f = taken; f < ready; ++f)
            if (atom_gettype(&pairs[static_cast<size_t>(2 * f + 1)]) == AT_OBJ)
                object_free(atom_getobj(&pairs[static_cast<size_t>(2 * f + 1)]));
        t_atom a;
        atom_setobj(&a, row);
        made.push_back(a);
        if (taken < nfields) break;
    }
    if (!made.empty()) atomarray_appendatoms(rows, static_cast<long>(made.size()), made.data());
}

} // namespace

extern "C" {

void db_result_to_dictionary(t_db_result *result, t_dictionary *d) {
    search_rows_to_dictionary(result, d, false, false);
}

long unibrowser_search_dosearch(const char *text, t_dictionary *d) {
    unibrowser_search_initclass();
    t_linklist *tokens = unibrowser_search_searchstring_to_tokenlist(text);
    if (!tokens) return -1;
    if (linklist_getsize(tokens) == 0) {
        object_free(tokens);
        return -1;
    }
    t_string *optimized = string_new("");
    t_dictionary *elements = dictionary_new();
    unibrowser_search_optimize(tokens, optimized, elements, nullptr);
    string_chop(optimized, 1);
    const std::string normal = string_getptr(optimized);
    object_free(optimized);

    t_unibrowser_queryinfo q(tokens, false);
    std::string status;
    unibrowser_search_addprojectstatus(q, status);
    q.select = "SELECT DISTINCT _filename, _kind, _type, _typedesc, _added, _created, _modified, _tags, _path, _name, "
               "_desc, _package, _icon FROM _things WHERE (_filename IS NOT NULL AND (_status IS ''" +
               status + ") AND _kind NOT IN ('folder', 'application')) AND ";
    if (normal.find("kind:") == std::string::npos && normal.find("collection:") == std::string::npos &&
        normal.find("lastadded:") == std::string::npos)
        q.select += " (_kind NOT IN ('reffile', 'tutorial', 'vignette')) AND ";
    long rc = unibrowser_search_parse(&q, nullptr);
    // SQLite makes DISTINCT by keeping every row of the result in a
    // temporary index, the larger part of a broad search; the rows are
    // told apart here instead, keeping the first of equal rows as it
    // does. A LIMIT counts distinct rows, so then SQLite must do it.
    const bool dedupe_here = q.limit == 0 && q.select.rfind("SELECT DISTINCT ", 0) == 0;
    if (dedupe_here) q.select.erase(6, 9);
    t_database *db = rc == 0 ? kivodb_getdb() : nullptr;
    if (rc == 0 && !db) {
        error("%s", kCantOpen);
        rc = -1;
    }
    t_db_result *result = nullptr;
    if (rc == 0 && (unibrowser_search_run(db, q.querystring(), *q.params, &result) != 0 || !result)) rc = -1;
    if (rc == 0) {
        search_rows_to_dictionary(result, d, dedupe_here, true);
        dictionary_appendsym(d, gensym("optimized"), gensym(normal.c_str()));
        dictionary_appenddictionary(d, gensym("elements"), reinterpret_cast<t_object *>(elements));
        elements = nullptr;
    }
    if (result) object_free(result);
    if (elements) object_free(elements);
    object_free(tokens);
    return rc;
}

} // extern "C"
