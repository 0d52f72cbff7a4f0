/*
 * The "collection:" key of a search, the set of all collections, the
 * membership dictionary of a collection, and the object of the day.
 *
 * Collections are read here straight from their files (".kivocoll" files
 * in the user's and the packages' "collections" folders, the factory list
 * "factory_content.json" in "interfaces"), read-only: the search needs a
 * collection's type and members, nothing of the collection objects.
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

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kivo/database.h"
#include "kivo/kivo.h"
#include "prefs/prefs_hooks.h"

namespace {

t_symbol *sym_of(const char *s) { return gensym(s); }

std::string lower_of(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Where collections are looked for: a folder of ".kivocoll" files, or a
// list file in a folder.
struct CollPlace {
    short path = 0;
    const char *listfile = nullptr;
};

short user_collections_folder() {
    const short user = path_userkivofolder();
    char full[KIVO_PATH_MAX];
    if (!user || path_topathname(user, "", full) != 0) return 0;
    char native[KIVO_PATH_MAX];
    if (path_nameconform(full, native, PATH_STYLE_NATIVE, PATH_TYPE_PATH) != 0 || !native[0])
        std::snprintf(native, sizeof native, "%s", full);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(native, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (lower_of(name) != "collections" || !it->is_directory(ec)) continue;
        short sub = 0;
        if (path_getpath(user, name.c_str(), &sub) == 0 && sub) return sub;
    }
    return 0;
}

short factory_folder() {
    short id = 0;
    return path_sysnameinpath("interfaces", &id) == 0 ? id : 0;
}

const char *const kFactoryList = "factory_content.json";

std::vector<short> package_collection_folders() {
    std::vector<short> out;
    if (!g_prefs_hooks.package_subpaths) return out;
    t_linklist *l = g_prefs_hooks.package_subpaths("collections", 0);
    if (!l) return out;
    const t_atom_long n = linklist_getsize(l);
    for (t_atom_long i = 0; i < n; ++i) {
        const auto p = static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(l, i)));
        if (p) out.push_back(p);
    }
    object_free(l);
    return out;
}

// The package folder's name of a package's "collections" folder, or "".
std::string package_name_of(short path) {
    char name[KIVO_PATH_MAX] = "", pname[KIVO_PATH_MAX] = "";
    short parent = 0, grand = 0;
    if (path_getname(path, name, &parent) != 0 || !name[0] || !parent) return {};
    if (path_getname(parent, pname, &grand) != 0 || !pname[0]) return {};
    return pname;
}

bool name_is_safe(const std::string &name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

std::string text_of(t_dictionary *d, const char *key) {
    const char *v = nullptr;
    return d && dictionary_getstring(d, sym_of(key), &v) == KIVO_ERR_NONE && v ? v : "";
}

t_atomarray *array_of(t_dictionary *d, const char *key) {
    t_object *a = nullptr;
    if (!d || dictionary_getatomarray(d, sym_of(key), &a) != KIVO_ERR_NONE || !a) return nullptr;
    return object_classname(a) == sym_of("atomarray") ? reinterpret_cast<t_atomarray *>(a) : nullptr;
}

t_dictionary *dict_of(const t_atom &a) {
    if (atom_gettype(&a) != AT_OBJ) return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(&a));
    return o && object_classname(o) == sym_of("dictionary") ? reinterpret_cast<t_dictionary *>(o) : nullptr;
}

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

// The collection dictionary of that name in a list, containers searched
// depth first; their own names never match.
t_dictionary *find_in_list(t_atomarray *list, const std::string &name, int depth = 0) {
    if (!list || depth > 64) return nullptr;
    for (t_atom_long i = 0; i < list->count; ++i) {
        t_dictionary *c = dict_of(list->atoms[i]);
        if (!c) continue;
        if (text_of(c, "type") == "container") {
            if (t_dictionary *f = find_in_list(array_of(c, "contents"), name, depth + 1)) return f;
        } else if (text_of(c, "name") == name) {
            return c;
        }
    }
    return nullptr;
}

void names_in_list(t_atomarray *list, std::vector<std::string> &out, int depth = 0) {
    if (!list || depth > 64) return;
    for (t_atom_long i = 0; i < list->count; ++i) {
        t_dictionary *c = dict_of(list->atoms[i]);
        if (!c || !dictionary_hasentry(c, sym_of("contents"))) continue;
        if (text_of(c, "type") == "container") names_in_list(array_of(c, "contents"), out, depth + 1);
        else if (!text_of(c, "name").empty()) out.push_back(text_of(c, "name"));
    }
}

// The collection files of a folder, in folder order.
std::vector<std::string> files_in_folder(short path) {
    std::vector<std::string> out;
    char full[KIVO_PATH_MAX], native[KIVO_PATH_MAX];
    if (!path || path_topathname(path, "", full) != 0) return out;
    if (path_nameconform(full, native, PATH_STYLE_NATIVE, PATH_TYPE_PATH) != 0 || !native[0])
        std::snprintf(native, sizeof native, "%s", full);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(native, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string f = it->path().filename().string();
        const size_t at = f.rfind(".kivocoll");
        if (at != std::string::npos && at > 0 && at + 9 == f.size() && it->is_regular_file(ec)) out.push_back(f);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A dictionary read from a file of the place (the caller frees it): the
// list file, or the named collection's file.
t_dictionary *read_place(const CollPlace &place, const std::string &name) {
    t_dictionary *d = nullptr;
    if (place.listfile) {
        dictionary_read(place.listfile, place.path, &d);
    } else {
        if (!name_is_safe(name)) return nullptr;
        const std::string file = name + ".kivocoll";
        if (file.size() >= 512) return nullptr;
        dictionary_read(file.c_str(), place.path, &d);
    }
    return d;
}

// Collections being expanded, innermost last.
std::vector<std::string> s_expanding;

std::string contents_condition(t_dictionary *coll, const std::string &where, t_unibrowser_queryinfo *q) {
    const std::string type = text_of(coll, "type");
    t_atomarray *contents = array_of(coll, "contents");
    if (!contents) return {};
    if (type == "filelist") {
        std::string items;
        for (t_atom_long i = 0; i < contents->count; ++i) {
            const std::string f = atom_text(contents->atoms[i]);
            if (f.empty()) continue;
            if (!items.empty()) items += ",";
            items += q->bind(f);
        }
        return items.empty() ? std::string() : " (_filename IN (" + items + ")) ";
    }
    if (type != "query") return {};
    std::string text;
    for (t_atom_long i = 0; i < contents->count; ++i) {
        const std::string part = atom_text(contents->atoms[i]);
        if (part.empty()) continue;
        if (!text.empty()) text += " ";
        text += part;
    }
    if (text.empty()) return {};
    if (std::find(s_expanding.begin(), s_expanding.end(), where) != s_expanding.end() || s_expanding.size() > 32) {
        error("browser error: the collection %s refers to itself.", text_of(coll, "name").c_str());
        return {};
    }
    t_linklist *tokens = unibrowser_search_searchstring_to_tokenlist(text.c_str());
    std::string out;
    if (tokens && linklist_getsize(tokens) > 0) {
        s_expanding.push_back(where);
        t_unibrowser_queryinfo in = q->inner(tokens, true);
        if (unibrowser_search_parse(&in, nullptr) == 0) {
            in.passto(*q);
            const std::string qs = in.querystring();
            if (!qs.empty()) out = " (" + qs + ") ";
        }
        s_expanding.pop_back();
    }
    if (tokens) object_free(tokens);
    return out;
}

std::string place_condition(const CollPlace &place, const std::string &name, t_unibrowser_queryinfo *q) {
    t_dictionary *d = read_place(place, name);
    if (!d) return {};
    t_dictionary *coll = place.listfile ? find_in_list(array_of(d, "collections"), name) : d;
    const std::string where = std::to_string(place.path) + "/" + (place.listfile ? place.listfile : "") + "/" + name;
    const std::string out = coll ? contents_condition(coll, where, q) : std::string();
    object_free(d);
    return out;
}

// Appends the collection dictionaries of a place to the array (copies).
void append_place(const CollPlace &place, t_atomarray *into) {
    auto put = [into](t_dictionary *c) {
        t_atom a;
        atom_setobj(&a, dictionary_clone(c));
        atomarray_appendatom(into, &a);
    };
    if (place.listfile) {
        t_dictionary *d = read_place(place, "");
        if (t_atomarray *list = d ? array_of(d, "collections") : nullptr)
            for (t_atom_long i = 0; i < list->count; ++i)
                if (t_dictionary *c = dict_of(list->atoms[i])) put(c);
        if (d) object_free(d);
        return;
    }
    for (const std::string &f : files_in_folder(place.path)) {
        t_dictionary *d = read_place(place, f.substr(0, f.size() - 9));
        if (!d) continue;
        if (!text_of(d, "name").empty() && dictionary_hasentry(d, sym_of("contents"))) put(d);
        object_free(d);
    }
}

t_atomarray *new_owning_array() {
    t_atomarray *a = atomarray_new(0, nullptr);
    if (a) atomarray_flags(a, ATOMARRAY_FLAG_FREECHILDREN);
    return a;
}

} // namespace

// The names of the collections of a source (1 user, 2 factory) or of one
// package folder, for completion.
std::vector<std::string> search_collection_names(long source, short packagefolder) {
    std::vector<std::string> out;
    CollPlace place;
    if (source == 1) place.path = user_collections_folder();
    else if (source == 2) place = {factory_folder(), kFactoryList};
    else place.path = packagefolder;
    if (!place.path) return out;
    if (place.listfile) {
        t_dictionary *d = read_place(place, "");
        if (d) names_in_list(array_of(d, "collections"), out);
        if (d) object_free(d);
    } else {
        for (const std::string &f : files_in_folder(place.path)) out.push_back(f.substr(0, f.size() - 9));
    }
    return out;
}

// The "collections" folders of the packages with their packages' names.
std::vector<std::pair<std::string, short>> search_package_collection_folders() {
    std::vector<std::pair<std::string, short>> out;
    for (short p : package_collection_folders()) {
        const std::string name = package_name_of(p);
        if (!name.empty()) out.emplace_back(name, p);
    }
    return out;
}

std::string unibrowser_search_collection_contents_to_string(const char *word, t_unibrowser_queryinfo *q) {
    if (!word || !q) return {};
    std::string w(word);
    std::vector<char> buf(w.begin(), w.end());
    buf.push_back('\0');
    unquote(buf.data());
    w = buf.data();
    std::string name = w, package;
    const size_t at = w.find('@');
    if (at != std::string::npos) {
        name = w.substr(0, at);
        package = w.substr(at + 1);
    }
    if (name.empty()) return {};
    std::vector<CollPlace> places;
    if (package.empty() || package == "user") places.push_back({user_collections_folder(), nullptr});
    if (package.empty() || package == "morvane") places.push_back({factory_folder(), kFactoryList});
    if (package != "user" && package != "morvane")
        for (const auto &[pname, folder] : search_package_collection_folders())
            if (package.empty() || pname == package) places.push_back({folder, nullptr});
    for (const CollPlace &p : places) {
        if (!p.path) continue;
        const std::string s = place_condition(p, name, q);
        if (!s.empty()) return s;
    }
    return {};
}

extern "C" {

char *unquote(char *text) {
    if (!text) return text;
    if (text[0] == '"' || text[0] == '\'') std::memmove(text, text + 1, std::strlen(text));
    const size_t n = std::strlen(text);
    if (n && (text[n - 1] == '"' || text[n - 1] == '\'')) text[n - 1] = '\0';
    return text;
}

char *trim(char *text) {
    if (!text) return text;
    size_t start = 0, n = std::strlen(text);
    while (start < n && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    while (n > start && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
    std::memmove(text, text + start, n - start);
    text[n - start] = '\0';
    return text;
}

long unibrowser_search_collection_getall(t_dictionary *d) {
    if (!d) return -1;
    if (const short f = factory_folder()) {
        if (t_atomarray *a = new_owning_array()) {
            append_place({f, kFactoryList}, a);
            dictionary_appendatomarray(d, gensym("factory"), reinterpret_cast<t_object *>(a));
        }
    }
    if (const short u = user_collections_folder()) {
        if (t_atomarray *a = new_owning_array()) {
            append_place({u, nullptr}, a);
            dictionary_appendatomarray(d, gensym("collections"), reinterpret_cast<t_object *>(a));
        }
    }
    t_atomarray *packages = new_owning_array();
    if (!packages) return -1;
    for (const auto &[name, folder] : search_package_collection_folders()) {
        t_atomarray *contents = new_owning_array();
        if (!contents) continue;
        append_place({folder, nullptr}, contents);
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
    object_free(contents);
}

long unibrowser_search_ootd(t_dictionary *d) {
    t_database *db = kivodb_getdb();
    if (!db) {
        error("browser error: can't open the database.");
        return -1;
    }
    const char *sql =
        "SELECT _name, _desc FROM _things WHERE _status IS '' AND _kind IS 'object' AND _aliasof IS NULL AND _name "
        "IN (SELECT _name from _things WHERE _kind IS 'reffile' AND _status IS '' AND _package in ('Kivo', "
        "'Sonrel', 'Voxim', 'Kivolink') AND (_path LIKE 'MVN:/docs%'))";
    t_db_result *r = nullptr;
    if (db_query_direct(db, &r, sql) != 0 || !r) return 0;
    const long n = db_result_numrecords(r);
    if (n > 0) {
        // The same draw all day: seeded with today's local midnight.
        const time_t now = std::time(nullptr);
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
            if (!name || !search_snippet_exists_forobjectname(name)) continue;
            const char *desc = db_result_string(r, i, 1);
            dictionary_appendsym(d, gensym("name"), gensym(name));
            dictionary_appendsym(d, gensym("description"), gensym(desc ? desc : ""));
            break;
        }
    }
    object_free(r);
    return 0;
}

} // extern "C"
