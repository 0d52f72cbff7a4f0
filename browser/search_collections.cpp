/*
 * The "collection:" key of a search, the set of all collections, the
 * membership dictionary of a collection, and the object of the day.
 *
 * Collections are read through the collection module (collections.cpp):
 * ".kivocoll" files in the user's and the packages' "collections"
 * folders, and the factory list "factory_content.json" in "interfaces".
 *
 * Invariants:
 * - A query collection is expanded at most once on the way down: one that
 *   names itself (or a cycle of them) is reported and gives no condition.
 * - A collection name never leaves its folder: names with "/" or ".." are
 *   refused.
 * - The user's collections folder is found whatever the letter case of
 *   its name ("collections", "Collections").
 */
#include "browser/search_internal.h"

#include "browser/collection_internal.h"
#include "browser/snippets.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "kivo/database.h"
#include "kivo/kivo.h"

namespace {

// Every key and class name looked up in this file goes through here as an interned symbol.
t_symbol *sym_of(const char *s) { return gensym(s); }

// The list file read in the factory folder; a place that names it reads that list instead of the
// folder's ".kivocoll" files.
const char *const kFactoryList = "factory_content.json";

// Where a collection is looked for: a folder of ".kivocoll" files, or a
// list file in a folder.
struct CollPlace {
    // 0 stands for no folder; search_collection_names and
    // unibrowser_search_collection_contents_to_string skip such a place.
    short path = 0;
    // Null means the collections are the folder's own files; otherwise the named list file in that
    // folder.
    const char *listfile = nullptr;
};

// The atom array under `key`, or null when the dictionary is null, the key is missing or its
// object is of another class.
t_atomarray *array_of(t_dictionary *d, const char *key) {
    t_object *a = nullptr;
    if (!d || dictionary_getatomarray(d, sym_of(key), &a) != KIVO_ERR_NONE || !a) return nullptr;
    return object_classname(a) == sym_of("atomarray") ? reinterpret_cast<t_atomarray *>(a) : nullptr;
}

// Null unless the atom holds an object whose class is "dictionary", so a row of another kind reads
// as absent.
t_dictionary *dict_of(const t_atom &a) {
    if (atom_gettype(&a) != AT_OBJ) return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(&a));
    return o && object_classname(o) == sym_of("dictionary") ? reinterpret_cast<t_dictionary *>(o) : nullptr;
}

// An empty string stands for a null dictionary, a missing key or a null value alike, so callers
// treat "" as "no text".
std::string text_of(t_dictionary *d, const char *key) {
    const char *v = nullptr;
    return d && dictionary_getstring(d, sym_of(key), &v) == KIVO_ERR_NONE && v ? v : "";
}

// Symbols give their name and string objects their text; any other object gives "". Numbers and
// other atoms are written out as plain text, and that buffer is freed whether or not the
// conversion worked.
std::string atom_text(const t_atom &a) {
    if (atom_gettype(&a) == AT_SYM) return atom_getsym(&a)->name;
    if (atom_gettype(&a) == AT_OBJ) {
        auto *o = static_cast<t_object *>(atom_getobj(&a));
        if (o && object_classname(o) == sym_of("string")) return string_getptr(reinterpret_cast<t_string *>(o));
        return {};
    }
    char *text = nullptr;
    long size = 0;
    std::string out;
    if (atom_gettext(1, &a, &size, &text, KIVO_GETTEXT_PLAIN) == 0 && text) out = text;
    if (text) sysmem_freeptr(text);
    return out;
}

// Collections being expanded, innermost last.
std::vector<std::string> s_expanding;

// A file list becomes " (_filename IN (?1,?2)) " with each non-empty name bound as a value. A
// query collection's parts are joined with spaces and parsed as an inner search over the same
// parameters, and its text is wrapped in parentheses. Any other type, empty contents or a failed
// parse give no condition.
std::string contents_condition(t_collection *coll, const std::string &where, t_unibrowser_queryinfo *q) {
    t_atomarray *contents = coll->contents;
    if (!contents) return {};
    if (coll->type == COLLECTION_FILELIST) {
        std::string items;
        for (t_atom_long i = 0; i < contents->count; ++i) {
            const std::string f = atom_text(contents->atoms[i]);
            if (f.empty()) continue;
            if (!items.empty()) items += ",";
            items += q->bind(f);
        }
        return items.empty() ? std::string() : " (_filename IN (" + items + ")) ";
    }
    if (coll->type != COLLECTION_QUERY) return {};
    std::string text;
    for (t_atom_long i = 0; i < contents->count; ++i) {
        const std::string part = atom_text(contents->atoms[i]);
        if (part.empty()) continue;
        if (!text.empty()) text += " ";
        text += part;
    }
    if (text.empty()) return {};
    // `where` names the place and the collection, so a key already on the stack means a cycle. For
    // example, A naming B and B naming A: A is pushed, B is pushed, then A is found. More than 32
    // nested expansions are refused the same way.
    if (std::find(s_expanding.begin(), s_expanding.end(), where) != s_expanding.end() || s_expanding.size() > 32) {
        error("browser error: the collection %s refers to itself.", coll->name->name);
        return {};
    }
    t_linklist *tokens = unibrowser_search_searchstring_to_tokenlist(text.c_str());
    std::string out;
    if (tokens && linklist_getsize(tokens) > 0) {
        // Pushed before the inner parse, so collection words met inside it see this one. Popped
        // afterwards, so a later, separate use of the same collection is not taken for a cycle.
        s_expanding.push_back(where);
        // Sharing the parameter list keeps the inner text's "?N" numbers valid once it is pasted
        // into the outer query.
        t_unibrowser_queryinfo in = q->inner(tokens, true);
        if (unibrowser_search_parse(&in, nullptr) == 0) {
            in.passto(*q);
            const std::string qs = in.querystring();
            if (!qs.empty()) out = " (" + qs + ") ";
        }
        s_expanding.pop_back();
    }
    // The token list belongs to this function and is freed on every path once it exists.
    if (tokens) object_free(tokens);
    return out;
}

// The key is "path/listfile/name": folder 5 with no list file and name "drums" gives "5//drums".
// The loaded collection is freed once its condition has been built.
std::string place_condition(const CollPlace &place, const std::string &name, t_unibrowser_queryinfo *q) {
    t_collection *coll = collection_getnamedinvol(place.listfile, place.path, name.c_str());
    if (!coll) return {};
    const std::string where = std::to_string(place.path) + "/" + (place.listfile ? place.listfile : "") + "/" + name;
    const std::string out = contents_condition(coll, where, q);
    object_free(coll);
    return out;
}

// The flag makes the array free the objects it holds, so the package dictionaries appended to it
// go with it.
t_atomarray *new_owning_array() {
    t_atomarray *a = atomarray_new(0, nullptr);
    if (a) atomarray_flags(a, ATOMARRAY_FLAG_FREECHILDREN);
    return a;
}

} // namespace

// The names of the collections of a source (1 user, 2 factory) or of one
// package folder, for completion.
std::vector<std::string> search_collection_names(long source, short packagefolder) {
    // A folder of 0 or a failed listing gives an empty vector.
    std::vector<std::string> out;
    CollPlace place;
    if (source == 1) place.path = collection_userfolder(0);
    else if (source == 2) place = {collection_factoryfolder(), kFactoryList};
    else place.path = packagefolder;
    long n = 0;
    t_symbol **names = nullptr;
    if (!place.path || collection_getnamesinvol(place.listfile, place.path, &n, &names) != 0) return out;
    for (long i = 0; i < n; ++i) out.emplace_back(names[i]->name);
    // Only the array of pointers is freed; the symbols stay interned.
    if (names) sysmem_freeptr(names);
    return out;
}

// Quotes are stripped first; "name@place" then limits the search to one place.
std::string unibrowser_search_collection_contents_to_string(const char *word, t_unibrowser_queryinfo *q) {
    if (!word || !q) return {};
    std::string w(word);
    // unquote works in place, so the word is copied into a writable, terminated buffer.
    std::vector<char> buf(w.begin(), w.end());
    buf.push_back('\0');
    unquote(buf.data());
    w = buf.data();
    std::string name = w, package;
    // The split is at the first '@': "drums@user" gives name "drums" and place "user". "@user"
    // leaves the name empty and gives no condition.
    const size_t at = w.find('@');
    if (at != std::string::npos) {
        name = w.substr(0, at);
        package = w.substr(at + 1);
    }
    if (name.empty()) return {};
    std::vector<CollPlace> places;
    // The places are tried in order: user, factory ("morvane"), then every package folder, or only
    // the packages whose name equals the place. With no place given, all of them are tried.
    if (package.empty() || package == "user") places.push_back({collection_userfolder(0), nullptr});
    if (package.empty() || package == "morvane") places.push_back({collection_factoryfolder(), kFactoryList});
    if (package != "user" && package != "morvane")
        for (const auto &[pname, folder] : search_package_collection_folders())
            if (package.empty() || pname == package) places.push_back({folder, nullptr});
    for (const CollPlace &p : places) {
        if (!p.path) continue;
        const std::string s = place_condition(p, name, q);
        // The first place giving a non-empty condition wins, so a user collection hides a factory
        // or package one of the same name. An empty one falls through to the next place.
        if (!s.empty()) return s;
    }
    return {};
}

extern "C" {

// One leading and one trailing quote are removed, each on its own and of either kind: 'abc"
// becomes abc. The memmove carries the terminator along.
char *unquote(char *text) {
    if (!text) return text;
    if (text[0] == '"' || text[0] == '\'') std::memmove(text, text + 1, std::strlen(text));
    const size_t n = std::strlen(text);
    if (n && (text[n - 1] == '"' || text[n - 1] == '\'')) text[n - 1] = '\0';
    return text;
}

// An all-white-space text becomes empty. The text is shifted to the buffer's start, so the
// returned pointer is the argument.
char *trim(char *text) {
    if (!text) return text;
    size_t start = 0, n = std::strlen(text);
    while (start < n && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    while (n > start && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
    std::memmove(text, text + start, n - start);
    text[n - start] = '\0';
    return text;
}

// Appends "factory" and "collections" (the user's) when their folders and lists exist. It then
// appends "packages": one dictionary per package, with its name, type "container" and contents.
long unibrowser_search_collection_getall(t_dictionary *d) {
    if (!d) return -1;
    if (const short f = collection_factoryfolder())
        if (t_atomarray *a = collection_getatomarrayforvol(kFactoryList, f))
            dictionary_appendatomarray(d, gensym("factory"), reinterpret_cast<t_object *>(a));
    if (const short u = collection_userfolder(0))
        if (t_atomarray *a = collection_getatomarrayforvol(nullptr, u))
            dictionary_appendatomarray(d, gensym("collections"), reinterpret_cast<t_object *>(a));
    t_atomarray *packages = new_owning_array();
    // If this array cannot be made, the factory and user entries already appended stay in `d`.
    if (!packages) return -1;
    for (const auto &[name, folder] : search_package_collection_folders()) {
        t_atomarray *contents = collection_getatomarrayforvol(nullptr, folder);
        if (!contents) continue;
        // A package without collections is freed and left out of the list.
        if (atomarray_getsize(contents) == 0) {
            object_free(contents);
            continue;
        }
        t_dictionary *pd = dictionary_new();
        dictionary_appendsym(pd, gensym("name"), gensym(name.c_str()));
        dictionary_appendsym(pd, gensym("type"), gensym("container"));
        dictionary_appendatomarray(pd, gensym("contents"), reinterpret_cast<t_object *>(contents));
        t_atom a;
        atom_setobj(&a, pd);
        atomarray_appendatom(packages, &a);
    }
    dictionary_appendatomarray(d, gensym("packages"), reinterpret_cast<t_object *>(packages));
    return -1;
}

// Whenever `out` is non-null, it receives a new dictionary. A null collection, a missing type or
// missing contents leave that dictionary empty.
void collection_maketestdictionary(t_object *collection, t_dictionary **out) {
    if (!out) return;
    *out = dictionary_new();
    if (!collection || !*out) return;
    auto *type = static_cast<t_symbol *>(object_method(collection, gensym("gettype")));
    auto *contents = static_cast<t_atomarray *>(object_method(collection, gensym("getcontents")));
    if (!type || !contents) {
        if (contents) object_free(contents);
        return;
    }
    // A file list maps each non-empty name to 1.
    if (type == gensym("filelist")) {
        for (t_atom_long i = 0; i < contents->count; ++i) {
            const std::string f = atom_text(contents->atoms[i]);
            if (!f.empty()) dictionary_appendlong(*out, gensym(f.c_str()), 1);
        }
    } else if (type == gensym("query")) {
        std::string text;
        for (t_atom_long i = 0; i < contents->count; ++i) {
            const std::string part = atom_text(contents->atoms[i]);
            if (!part.empty()) text += (text.empty() ? "" : " ") + part;
        }
        t_dictionary *res = dictionary_new();
        if (res && unibrowser_search_dosearch(text.c_str(), res) == 0) {
            if (t_atomarray *rows = array_of(res, "sqlresult"))
                for (t_atom_long i = 0; i < rows->count; ++i) {
                    const std::string f = text_of(dict_of(rows->atoms[i]), "_filename");
                    if (!f.empty()) dictionary_appendlong(*out, gensym(f.c_str()), 1);
                }
        }
        if (res) object_free(res);
    }
    // The contents are freed on both paths; a type other than "filelist" or "query" gives an empty
    // dictionary.
    object_free(contents);
}

long unibrowser_search_ootd(t_dictionary *d) {
    t_database *db = kivodb_getdb();
    if (!db) {
        error("browser error: can't open the database.");
        return -1;
    }
    // Candidates are objects that are not aliases and have an empty status, and whose name also
    // belongs to a reference file with an empty status under "MVN:/docs" in one of the packages
    // listed.
    const char *sql =
        "SELECT _name, _desc FROM _things WHERE _status IS '' AND _kind IS 'object' AND _aliasof IS NULL AND _name "
        "IN (SELECT _name from _things WHERE _kind IS 'reffile' AND _status IS '' AND _package in ('Kivo', "
        "'Sonrel', 'Voxim', 'Kivolink') AND (_path LIKE 'MVN:/docs%'))";
    t_db_result *r = nullptr;
    // A failed query answers 0 and leaves `d` as it was, the same as a day with no object.
    if (db_query_direct(db, &r, sql) != 0 || !r) return 0;
    const long n = db_result_numrecords(r);
    if (n > 0) {
        // The same draw all day: seeded with today's local midnight.
        const time_t now = std::time(nullptr);
        // Calls at 09:00 and at 17:00 both seed with the time of that day's 00:00. They give the
        // same order, and so the same object while the records and examples stay the same.
        struct tm tm {};
        localtime_r(&now, &tm);
        tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
        std::mt19937 gen(static_cast<std::mt19937::result_type>(std::mktime(&tm)));
        std::vector<long> order(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), gen);
        // Every record is tried once at most: with no example anywhere the
        // day has no object.
        for (long i : order) {
            const char *name = db_result_string(r, i, 0);
            if (!name || !snippet_exists_forobjectname(name)) continue;
            const char *desc = db_result_string(r, i, 1);
            dictionary_appendsym(d, gensym("name"), gensym(name));
            dictionary_appendsym(d, gensym("description"), gensym(desc ? desc : ""));
            break;
        }
    }
    // The result is freed whether or not an object was found.
    object_free(r);
    return 0;
}

} // extern "C"
