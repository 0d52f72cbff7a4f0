/*
 * Completions of the word being typed in the browser's search field:
 * file names, tags or collection names, narrowed by the parts typed
 * before it.
 *
 * Invariants: the word and the context reach SQL only through the search
 * translation and bound values, each escaped once; a "lastadded:" part of
 * the context is dropped, since its ordering and limit belong to a whole
 * search, not to a condition.
 */
#include "browser/search_internal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/database.h"
#include "kivo/kivo.h"

namespace {

// Lowers one byte at a time; the cast keeps bytes above 127 valid for tolower.
std::string lower_copy(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// trim works in place, so the text goes through a writable copy.
std::string trimmed(const std::string &s) {
    std::vector<char> b(s.begin(), s.end());
    b.push_back('\0');
    return trim(b.data());
}

// `word` must already be lowercase; only the name is lowered. A match is at the start or right
// after a space: "Drum Loops" matches "lo" through " lo", but not "oops". An empty word matches
// every name.
bool name_matches(const std::string &name, const std::string &word) {
    const std::string l = lower_copy(name);
    return l.compare(0, word.size(), word) == 0 || l.find(" " + word) != std::string::npos;
}

// Null when the array cannot be made, and the caller appends that null as it is.
t_atomarray *symbols_of(const std::vector<std::string> &names) {
    t_atomarray *a = atomarray_new(0, nullptr);
    if (!a) return nullptr;
    for (const std::string &n : names) {
        t_atom at;
        atom_setsym(&at, gensym(n.c_str()));
        atomarray_appendatom(a, &at);
    }
    return a;
}

std::vector<std::string> matching(const std::vector<std::string> &names, const std::string &word) {
    std::vector<std::string> out;
    for (const std::string &n : names)
        if (name_matches(n, word)) out.push_back(n);
    return out;
}

} // namespace

extern "C" {

// The word is lowered and cut at '@', so "dr@user" completes "dr" in every source, not only the
// user's. Package names go under "packages" as one-entry dictionaries keyed by package name. The
// result replaces any earlier "sqlresult", and 1 is answered on every path.
long unibrowser_search_autocomplete_collections(char *word, t_dictionary *d) {
    std::string w = lower_copy(word ? word : "");
    const size_t at = w.find('@');
    if (at != std::string::npos) w.resize(at);
    t_dictionary *out = dictionary_new();
    if (!out) return 1;
    const std::vector<std::string> user = matching(search_collection_names(1, 0), w);
    if (!user.empty()) dictionary_appendatomarray(out, gensym("collections"), reinterpret_cast<t_object *>(symbols_of(user)));
    const std::vector<std::string> factory = matching(search_collection_names(2, 0), w);
    if (!factory.empty())
        dictionary_appendatomarray(out, gensym("morvane"), reinterpret_cast<t_object *>(symbols_of(factory)));
    const auto folders = search_package_collection_folders();
    // Whenever package folders exist, "packages" is added, even as an empty array when none of
    // them matches.
    if (!folders.empty()) {
        t_atomarray *packages = atomarray_new(0, nullptr);
        atomarray_flags(packages, ATOMARRAY_FLAG_FREECHILDREN);
        for (const auto &[pname, folder] : folders) {
            // Any source other than 1 or 2 lists the given package folder; 4 is one such value.
            const std::vector<std::string> names = matching(search_collection_names(4, folder), w);
            if (names.empty()) continue;
            t_dictionary *pd = dictionary_new();
            dictionary_appendatomarray(pd, gensym(pname.c_str()), reinterpret_cast<t_object *>(symbols_of(names)));
            t_atom a;
            atom_setobj(&a, pd);
            atomarray_appendatom(packages, &a);
        }
        dictionary_appendatomarray(out, gensym("packages"), reinterpret_cast<t_object *>(packages));
    }
    if (dictionary_hasentry(d, gensym("sqlresult"))) dictionary_deleteentry(d, gensym("sqlresult"));
    dictionary_appenddictionary(d, gensym("sqlresult"), reinterpret_cast<t_object *>(out));
    return 1;
}

// Mode 0 completes file names, 1 tags and 2 collection names; any other mode gives -1. The text is
// split at commas; the last part is the word being typed, and the parts before it narrow the
// results.
long unibrowser_search_autocomplete_dosearch(long mode, const char *text, t_dictionary *d) {
    if (!text || !*text || !d) return -1;
    std::vector<std::string> parts;
    {
        std::string cur;
        for (const char *p = text;; ++p) {
            // Empty parts are dropped: "tag:drums,,lo" gives "tag:drums" and "lo".
            if (*p == ',' || !*p) {
                if (!cur.empty()) parts.push_back(cur);
                cur.clear();
                if (!*p) break;
            } else {
                cur += *p;
            }
        }
    }
    if (parts.empty()) return -1;
    const std::string word = lower_copy(trimmed(parts.back()));
    parts.pop_back();
    std::string context;
    for (const std::string &raw : parts) {
        std::string part = raw;
        const size_t colon = part.find(':');
        if (colon != std::string::npos && trimmed(part.substr(0, colon)) == "lastadded") continue;
        // A value that is neither quoted nor a group is quoted: tag:my drums becomes tag:"my
        // drums". A key with nothing after its colon is left as it is.
        if (colon != std::string::npos && colon + 1 < part.size() && part[colon + 1] != '"' && part[colon + 1] != '(')
            part = part.substr(0, colon + 1) + "\"" + part.substr(colon + 1) + "\"";
        if (!context.empty()) context += " ";
        context += part;
    }
    // The word being typed also joins the context, so it is part of the parsed condition.
    context += " " + word;

    std::string q_word = word;
    {
        std::vector<char> b(q_word.begin(), q_word.end());
        b.push_back('\0');
        unquote(b.data());
        q_word = b.data();
    }
    if (mode == 2) {
        std::vector<char> b(q_word.begin(), q_word.end());
        b.push_back('\0');
        return unibrowser_search_autocomplete_collections(b.data(), d);
    }
    if (mode != 0 && mode != 1) return -1;

    // Needed before tokenising; later calls do nothing.
    unibrowser_search_initclass();
    t_linklist *tokens = unibrowser_search_searchstring_to_tokenlist(context.c_str());
    if (!tokens || linklist_getsize(tokens) == 0) {
        if (tokens) object_free(tokens);
        return -1;
    }
    t_unibrowser_queryinfo q(tokens, false);
    // A failed parse leaves no extra condition, and completion still runs on the word alone.
    const std::string cond = unibrowser_search_parse(&q, nullptr) == 0 ? q.where : std::string();

    // Escaped once for LIKE as a bound value; `like` binds the whole pattern and adds the ESCAPE
    // clause only when the escape needs it.
    const std::string v = search_like_escape(q_word);
    auto like = [&q](const char *col, const std::string &pattern) {
        return std::string(col) + " LIKE " + q.bind(pattern) + search_escape_clause(pattern);
    };
    std::string sql;
    // A tag matches at the start of the field, after a space or after a comma.
    if (mode == 1) {
        sql = "SELECT DISTINCT _tags FROM _things WHERE (" + like("_tags", v + "%") + "OR " + like("_tags", "% " + v + "%") +
              "OR " + like("_tags", "%," + v + "%") + ")";
    } else {
        std::string status;
        unibrowser_search_addprojectstatus(q, status);
        sql = "SELECT _filename, _desc, _kind FROM _things WHERE (_filename IS NOT NULL AND (_status IS ''" + status +
              ") AND _kind NOT IN ('folder', 'application')) AND (" + like("_filename", v + "%");
        // The length is that of the unquoted word, in bytes. Three or more match anywhere in the
        // name, two also after the listed separators, and one only at the start.
        if (q_word.size() >= 3) {
            sql += " OR " + like("_filename", "%" + v + "%");
        } else if (q_word.size() == 2) {
            for (const char *pre : {"% ", "%-", "%.", "%\\_"}) sql += "OR " + like("_filename", pre + v + "%");
        }
        sql += ")";
    }
    if (!cond.empty()) sql += " AND (" + cond + ")";
    // The tokens are no longer needed; `q.params` still holds every value bound by the condition
    // and the patterns, and goes to the run below.
    object_free(tokens);

    t_database *db = kivodb_getdb();
    if (!db) {
        error("browser error: can't open the database.");
        return -1;
    }
    t_db_result *r = nullptr;
    if (unibrowser_search_run(db, sql, *q.params, &r) != 0 || !r) return -1;
    if (mode == 0) {
        db_result_to_dictionary(r, d);
    } else {
        std::vector<std::string> tags;
        db_result_reset(r);
        // Each tags field is split at commas, and a trailing comma gives an empty part, which is
        // skipped. Parts match on their trimmed text, and duplicates are dropped by exact text, in
        // order of first appearance.
        while (char **rec = db_result_nextrecord(r)) {
            if (!rec[0]) continue;
            std::string field = rec[0];
            size_t start = 0;
            while (start <= field.size()) {
                const size_t comma = field.find(',', start);
                const std::string part = field.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!part.empty() && name_matches(trimmed(part), q_word) &&
                    std::find(tags.begin(), tags.end(), part) == tags.end())
                    tags.push_back(part);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        t_atomarray *a = symbols_of(tags);
        // The tag list replaces any earlier "sqlresult", as in mode 2.
        if (dictionary_hasentry(d, gensym("sqlresult"))) dictionary_deleteentry(d, gensym("sqlresult"));
        dictionary_appendatomarray(d, gensym("sqlresult"), reinterpret_cast<t_object *>(a));
    }
    object_free(r);
    return 0;
}

} // extern "C"
