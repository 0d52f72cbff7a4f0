/*
 * The object catalogue: every "obj-qlookup.json" merged into one
 * dictionary of class entries, indexed by category, with badges per
 * category, and filtered into groups for the Explorer's lists.
 *
 * Invariants:
 * - s_catalogue is null until a load succeeds; then it owns every entry
 *   dictionary, in file order, and lives until the process ends (tests
 *   reset it). Each entry has "name", "flags" and, on palette entries,
 *   "palette_caption".
 * - s_index owns its category records; a record lists borrowed entries,
 *   ordered by "name" without case, equal names in insertion order.
 * - A category name holding "Unlisted" ends an entry's category list
 *   wherever categories are read (loading and filtering alike), so the
 *   index and the filter groups always agree.
 * - A filter result owns its records and its query-row dictionaries, never
 *   catalogue entries.
 *
 * Main thread only.
 */
#include "browser/objdata.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kivo/database.h"
#include "kivo/json.h"
#include "prefs/translation.h"
#include "projects/projects_init.h"

// Entries are borrowed: catalogue dictionaries, or, in a filter result, the query rows listed in
// that result's owned.
struct _objdata_category {
    t_symbol *name = nullptr;
    std::vector<t_dictionary *> entries;
};

// Destroying a result through objdata_freefilterresult frees the owned rows; the unique_ptrs free
// the group records.
struct _objdata_filterresult {
    std::vector<std::unique_ptr<t_objdata_category>> groups;
    std::vector<t_dictionary *> owned; // query rows
};

namespace {

t_symbol *od_sym(const char *s) { return gensym(s); }

t_dictionary *s_catalogue = nullptr; // owned; null until loaded
std::map<t_symbol *, std::unique_ptr<t_objdata_category>> *s_index = nullptr;
// A linear list rather than a map, so objdata_classcategorybadge tries categories in the order
// their badges were first set.
std::vector<std::pair<t_symbol *, t_symbol *>> *s_badges = nullptr; // category, badge; in setting order

// Returns the empty symbol, never null, when the entry has no "name". name_less and the filter's
// sort rely on this.
t_symbol *entry_name(t_dictionary *e) {
    static t_symbol *const key = gensym("name");
    t_symbol *n = nullptr;
    dictionary_getsym(e, key, &n);
    return n ? n : gensym("");
}

// Compares without case, so "Metro" and "metro" count as equal names.
bool name_less(t_dictionary *a, t_dictionary *b) {
    return strcasecmp(entry_name(a)->name, entry_name(b)->name) < 0;
}

// After the entries of equal name, so that file order survives.
void insert_sorted(std::vector<t_dictionary *> &v, t_dictionary *e) {
    // Example: inserting "Metro" into ["abs", "metro", "zl"] places it after "metro", giving
    // ["abs", "metro", "Metro", "zl"].
    v.insert(std::upper_bound(v.begin(), v.end(), e, name_less), e);
}

// Any category whose name contains the word counts, such as "Unlisted Audio", not only the exact
// name.
bool is_unlisted(const char *name) { return std::strstr(name, "Unlisted") != nullptr; }

// The category atoms of an entry: the palette's when it has one.
void entry_categories(t_dictionary *e, long *ac, t_atom **av) {
    *ac = 0;
    *av = nullptr;
    // Reads the flags that process_entry stored. A palette entry takes its categories only from
    // its palette; if the palette is missing, the count stays 0.
    t_atom_long flags = 0;
    dictionary_getlong(e, od_sym("flags"), &flags);
    t_dictionary *from = e;
    if (flags & OBJDATA_PALETTE) {
        t_object *p = nullptr;
        if (dictionary_getdictionary(e, od_sym("palette"), &p) != KIVO_ERR_NONE || !p) return;
        from = reinterpret_cast<t_dictionary *>(p);
    }
    if (!dictionary_hasentry(from, od_sym("category"))) return;
    dictionary_getatoms(from, od_sym("category"), ac, av);
}

t_objdata_category *index_lookup(t_symbol *category) {
    if (!s_index || !category) return nullptr;
    auto it = s_index->find(category);
    return it == s_index->end() ? nullptr : it->second.get();
}

// Run once per catalogue key while loading. It stores the key as "name", copies palette fields,
// indexes the entry under each category up to the first "Unlisted" one, and finally stores
// "flags". Non-symbol or empty categories are reported and skipped. The media flags are tested
// before the "Unlisted" check, so the category that ends the list can still set them.
void process_entry(t_symbol *key, t_dictionary *e) {
    dictionary_appendsym(e, od_sym("name"), key);
    long flags = 0;
    long ac = 0;
    t_atom *av = nullptr;
    t_object *p = nullptr;
    if (dictionary_getdictionary(e, od_sym("palette"), &p) == KIVO_ERR_NONE && p) {
        auto *pal = reinterpret_cast<t_dictionary *>(p);
        flags |= OBJDATA_PALETTE;
        if (dictionary_hasentry(pal, od_sym("category"))) dictionary_getatoms(pal, od_sym("category"), &ac, &av);
        t_symbol *s = nullptr;
        if (dictionary_getsym(pal, od_sym("action"), &s) == KIVO_ERR_NONE && s) dictionary_appendsym(e, od_sym("palette_action"), s);
        s = nullptr;
        // A palette without a caption takes the class name. This is how every palette entry gets
        // the "palette_caption" the header promises.
        if (dictionary_getsym(pal, od_sym("caption"), &s) != KIVO_ERR_NONE || !s) s = key;
        dictionary_appendsym(e, od_sym("palette_caption"), s);
        s = nullptr;
        if (dictionary_getsym(pal, od_sym("pic"), &s) == KIVO_ERR_NONE && s) dictionary_appendsym(e, od_sym("pic"), s);
    } else if (dictionary_hasentry(e, od_sym("category"))) {
        dictionary_getatoms(e, od_sym("category"), &ac, &av);
    }
    for (long i = 0; i < ac; ++i) {
        if (atom_gettype(av + i) != AT_SYM || !*atom_getsym(av + i)->name) {
            cpost("%s has an empty category\n", key->name);
            continue;
        }
        t_symbol *c = atom_getsym(av + i);
        if (std::strstr(c->name, "Sonrel") || std::strstr(c->name, "Audio")) flags |= OBJDATA_AUDIO;
        if (std::strstr(c->name, "Voxim")) flags |= OBJDATA_VIDEO;
        if (is_unlisted(c->name)) break;
        // operator[] creates the slot on first sight of a category. s_index must already exist;
        // objdata_loadfiles creates it before processing entries.
        auto &slot = (*s_index)[c];
        if (!slot) {
            slot = std::make_unique<t_objdata_category>();
            slot->name = c;
        }
        insert_sorted(slot->entries, e);
    }
    // Appended after the loop, so the flags include any media bits found in the categories.
    dictionary_appendlong(e, od_sym("flags"), flags);
}

// Returns null both when the path cannot be resolved and when reading fails. A partly read
// dictionary is freed first.
t_dictionary *read_native(const std::string &file) {
    short path = 0;
    char name[KIVO_PATH_MAX] = "";
    if (path_frompathname(file.c_str(), &path, name) != 0) return nullptr;
    t_dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != KIVO_ERR_NONE) {
        if (d) object_free(d);
        return nullptr;
    }
    return d;
}

// Trailing slashes are trimmed but a lone "/" is kept. For example, "/a/b//" becomes "/a/b".
std::string native_folder(short path) {
    char out[KIVO_PATH_MAX] = "";
    if (path_toabsolutesystempath(path, "", out) != 0) return {};
    std::string s = out;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

using PublishedFn = long (*)(t_symbol *, t_symbol *);
using PublishedBadgeFn = t_symbol *(*)(t_symbol *);

// Stores the two lookup functions in their symbols' thing fields, so other code can reach them by
// symbol name alone. This runs after every successful load.
void publish() {
    od_sym("objdata_ismemberofcategory")->thing =
        reinterpret_cast<t_object *>(reinterpret_cast<void *>(static_cast<PublishedFn>(objdata_ismemberofcategory)));
    od_sym("objdata_getcategorybadge")->thing =
        reinterpret_cast<t_object *>(reinterpret_cast<void *>(static_cast<PublishedBadgeFn>(objdata_getcategorybadge)));
}

} // namespace

extern "C" {

t_symbol *objdata_category_name(t_objdata_category *c) { return c ? c->name : nullptr; }
long objdata_category_count(t_objdata_category *c) { return c ? static_cast<long>(c->entries.size()) : 0; }
t_dictionary *objdata_category_entry(t_objdata_category *c, long i) {
    return c && i >= 0 && i < static_cast<long>(c->entries.size()) ? c->entries[static_cast<size_t>(i)] : nullptr;
}
long objdata_filterresult_count(t_objdata_filterresult *r) { return r ? static_cast<long>(r->groups.size()) : 0; }
t_objdata_category *objdata_filterresult_group(t_objdata_filterresult *r, long i) {
    return r && i >= 0 && i < static_cast<long>(r->groups.size()) ? r->groups[static_cast<size_t>(i)].get() : nullptr;
}
// Query rows are freed here; catalogue entries never are.
void objdata_freefilterresult(t_objdata_filterresult *r) {
    if (!r) return;
    for (t_dictionary *d : r->owned) object_free(d);
    delete r;
}

// Also drops the index and badges, so a reload starts with no badges set.
void objdata_reset(void) {
    if (s_catalogue) object_free(s_catalogue);
    s_catalogue = nullptr;
    delete s_index;
    s_index = nullptr;
    delete s_badges;
    s_badges = nullptr;
}

// Resets first, so a missing main file leaves no catalogue and returns -1. Within each folder,
// files whose names contain "obj-qlookup.json" are sorted by path and merged into the main
// dictionary in that order; unreadable ones are reported and skipped. The index is then built over
// the merged keys in order, skipping values that are not dictionaries. Returns 0 on success.
long objdata_loadfiles(const char *mainfile, long nfolders, const char **folders) {
    objdata_reset();
    t_dictionary *main = mainfile ? read_native(mainfile) : nullptr;
    if (!main) {
        cpost("no obj-qlookup.json in your interfaces folder\n");
        return -1;
    }
    namespace fs = std::filesystem;
    for (long i = 0; i < nfolders; ++i) {
        if (!folders || !folders[i]) continue;
        std::error_code ec;
        std::vector<std::string> files;
        for (fs::directory_iterator it(folders[i], ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            const std::string n = it->path().filename().string();
            if (n.find("obj-qlookup.json") != std::string::npos) files.push_back(it->path().string());
        }
        std::sort(files.begin(), files.end());
        for (const std::string &f : files) {
            t_dictionary *d = read_native(f);
            if (!d) {
                post("objdata_init: error reading dictionary %s", fs::path(f).filename().c_str());
                continue;
            }
            dictionary_copyunique(main, d);
            object_free(d);
        }
    }
    s_index = new std::map<t_symbol *, std::unique_ptr<t_objdata_category>>();
    long nkeys = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(main, &nkeys, &keys);
    for (long i = 0; i < nkeys; ++i) {
        t_object *e = nullptr;
        if (dictionary_getdictionary(main, keys[i], &e) != KIVO_ERR_NONE || !e) continue; // not an entry object
        process_entry(keys[i], reinterpret_cast<t_dictionary *>(e));
    }
    if (keys) sysmem_freeptr(keys);
    s_catalogue = main;
    publish();
    return 0;
}

// The package list holds path ids stored as pointers. ptrs points into folders, which lives until
// objdata_loadfiles returns.
long objdata_init(void) {
    short path = 0;
    if (translation_getinterfacepath("obj-qlookup.json", &path) != 0 || !path) return -1;
    char native[KIVO_PATH_MAX] = "";
    if (path_toabsolutesystempath(path, "obj-qlookup.json", native) != 0) return -1;
    std::vector<std::string> folders;
    if (t_linklist *list = packages_createsubpathlist("interfaces", 0)) {
        const long n = static_cast<long>(linklist_getsize(list));
        for (long i = 0; i < n; ++i) {
            const auto id = static_cast<short>(reinterpret_cast<intptr_t>(linklist_getindex(list, i)));
            std::string f = native_folder(id);
            if (!f.empty()) folders.push_back(f);
        }
        object_free(list);
    }
    std::vector<const char *> ptrs;
    for (const std::string &f : folders) ptrs.push_back(f.c_str());
    return objdata_loadfiles(native, static_cast<long>(ptrs.size()), ptrs.data());
}

t_dictionary *objdata_getcatalogue(void) { return s_catalogue; }

// Returns null when nothing is loaded, for a null name, or for an unknown class.
t_dictionary *objdata_getentry(t_symbol *classname) {
    t_object *e = nullptr;
    if (!s_catalogue || !classname) return nullptr;
    if (dictionary_getdictionary(s_catalogue, classname, &e) != KIVO_ERR_NONE) return nullptr;
    return reinterpret_cast<t_dictionary *>(e);
}

// A less-than test that puts "Basic" before everything else, with byte order otherwise. Basic
// against Math gives 1, Math against Basic gives 0, and Basic against Basic gives 0. Being
// case-sensitive, "Zed" sorts before "abc".
long objdata_categoryname_sort(t_symbol *a, t_symbol *b) {
    static t_symbol *const basic = gensym("Basic");
    if (a == basic) return b != basic;
    if (b == basic) return 0;
    return std::strcmp(a->name, b->name) < 0;
}

// Walks the catalogue in key order and offers each entry to filter with its name, digest, flags
// and the "object" role. A kept entry joins a group for each category up to the first "Unlisted"
// one. Groups appear when first used and are sorted by name at the end. Returns null when nothing
// is loaded or there is no filter.
t_objdata_filterresult *objdata_performfilter(t_objdata_filterfn filter, void *data, long flags, long count,
                                              t_object **queries) {
    if (!s_catalogue || !filter) return nullptr;
    auto *r = new t_objdata_filterresult();
    std::map<t_symbol *, t_objdata_category *> byname;
    auto group = [&](t_symbol *name) {
        t_objdata_category *&g = byname[name];
        if (!g) {
            r->groups.push_back(std::make_unique<t_objdata_category>());
            g = r->groups.back().get();
            g->name = name;
        }
        return g;
    };
    static t_symbol *const object = gensym("object");
    long nkeys = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(s_catalogue, &nkeys, &keys);
    for (long i = 0; i < nkeys; ++i) {
        t_object *eo = nullptr;
        if (dictionary_getdictionary(s_catalogue, keys[i], &eo) != KIVO_ERR_NONE || !eo) continue;
        auto *e = reinterpret_cast<t_dictionary *>(eo);
        t_symbol *digest = nullptr;
        // An entry without a digest passes null to the filter.
        if (dictionary_getsym(e, od_sym("digest"), &digest) != KIVO_ERR_NONE) digest = nullptr;
        t_atom_long eflags = 0;
        dictionary_getlong(e, od_sym("flags"), &eflags);
        if (!filter(data, entry_name(e), digest, static_cast<long>(eflags), object)) continue;
        long ac = 0;
        t_atom *av = nullptr;
        entry_categories(e, &ac, &av);
        for (long k = 0; k < ac; ++k) {
            if (atom_gettype(av + k) != AT_SYM || !*atom_getsym(av + k)->name) continue;
            t_symbol *c = atom_getsym(av + k);
            if (is_unlisted(c->name)) break;
            group(c)->entries.push_back(e);
        }
    }
    if (keys) sysmem_freeptr(keys);
    // Sorted once at the end, as inserting each in order would (entries of
    // equal name keep the catalogue's order), with each name read once: a
    // keystroke of the Explorer filters the whole catalogue.
    for (auto &g : r->groups) {
        std::vector<std::pair<const char *, t_dictionary *>> named;
        named.reserve(g->entries.size());
        for (t_dictionary *e : g->entries) named.emplace_back(entry_name(e)->name, e);
        std::stable_sort(named.begin(), named.end(),
                         [](const auto &a, const auto &b) { return strcasecmp(a.first, b.first) < 0; });
        for (size_t i = 0; i < named.size(); ++i) g->entries[i] = named[i].second;
    }
    // Query rows are added only when flags has the bit with value 2. Each query runs once, and its
    // passing names become owned dictionaries marked OBJDATA_QUERY. A group is created only for
    // the first passing row, so a query with no survivors adds no group.
    if (flags & 2) {
        for (long q = 0; q < count && queries; ++q) {
            if (!queries[q]) continue;
            long n = 0;
            t_symbol **names = nullptr, **kinds = nullptr;
            object_method(queries[q], od_sym("execute"), &n, &names, &kinds);
            t_symbol *label = nullptr;
            object_method(queries[q], od_sym("getlabel"), &label);
            if (!label) label = od_sym("");
            t_objdata_category *g = nullptr;
            for (long i = 0; i < n && names; ++i) {
                t_symbol *kind = kinds ? kinds[i] : od_sym("");
                if (!filter(data, names[i], nullptr, OBJDATA_QUERY, kind)) continue;
                t_dictionary *d = dictionary_new();
                dictionary_appendsym(d, od_sym("name"), names[i]);
                dictionary_appendlong(d, od_sym("flags"), OBJDATA_QUERY);
                dictionary_appendsym(d, od_sym("rolename"), kind);
                r->owned.push_back(d);
                if (!g) {
                    // A label shared with a catalogue category stays its own group.
                    r->groups.push_back(std::make_unique<t_objdata_category>());
                    g = r->groups.back().get();
                    g->name = label;
                }
                insert_sorted(g->entries, d);
            }
            // The name and kind arrays are freed only when the query reported rows.
            if (n > 0) {
                sysmem_freeptr(names);
                if (kinds) sysmem_freeptr(kinds);
            }
        }
    }
    // The stable sort keeps groups of equal name, such as a query label matching a category, in
    // creation order, with catalogue groups before query groups.
    std::stable_sort(r->groups.begin(), r->groups.end(),
                     [](const std::unique_ptr<t_objdata_category> &a, const std::unique_ptr<t_objdata_category> &b) {
                         return objdata_categoryname_sort(a->name, b->name) != 0;
                     });
    return r;
}

// Looks only in the index built at load time and extended by objdata_addobjecttocategory, not in
// any filter result. The entry is null when the category or class is not found.
void objdata_getobjectbynameincategory(t_symbol *category, t_symbol *classname, t_dictionary **entry) {
    if (!entry) return;
    *entry = nullptr;
    if (t_objdata_category *c = index_lookup(category))
        for (t_dictionary *e : c->entries)
            if (entry_name(e) == classname) {
                *entry = e;
                return;
            }
}

long objdata_ismemberofcategory(t_symbol *classname, t_symbol *category) {
    t_dictionary *e = nullptr;
    objdata_getobjectbynameincategory(category, classname, &e);
    return e ? 1 : 0;
}

// Adds to existing categories only; a category missing from the index is left alone. After the
// index insert, the category is also appended to the palette's list, so entry_categories and later
// filters see the new membership. An entry without a palette or palette categories changes only in
// the index.
void objdata_addobjecttocategory(t_symbol *classname, t_symbol *category) {
    t_dictionary *e = objdata_getentry(classname);
    t_objdata_category *c = index_lookup(category);
    if (!e || !c) return;
    insert_sorted(c->entries, e);
    t_object *p = nullptr;
    if (dictionary_getdictionary(e, od_sym("palette"), &p) != KIVO_ERR_NONE || !p) return;
    auto *pal = reinterpret_cast<t_dictionary *>(p);
    if (!dictionary_hasentry(pal, od_sym("category"))) return;
    t_object *arr = nullptr;
    if (dictionary_getatomarray(pal, od_sym("category"), &arr) == KIVO_ERR_NONE && arr) {
        t_atom a;
        atom_setsym(&a, category);
        atomarray_appendatom(reinterpret_cast<t_atomarray *>(arr), &a);
        return;
    }
    // A one-item list read as a single value becomes a list of two.
    long ac = 0;
    t_atom *av = nullptr;
    dictionary_getatoms(pal, od_sym("category"), &ac, &av);
    std::vector<t_atom> items(av, av + ac);
    t_atom a;
    atom_setsym(&a, category);
    items.push_back(a);
    dictionary_appendatomarray(pal, od_sym("category"),
                               reinterpret_cast<t_object *>(atomarray_new(static_cast<long>(items.size()), items.data())));
}

// A category already present has its badge replaced in place, keeping its position; otherwise the
// pair goes to the end. A null badge is stored like any other.
void objdata_setcategorybadge(t_symbol *category, t_symbol *badge) {
    if (!category) return;
    if (!s_badges) s_badges = new std::vector<std::pair<t_symbol *, t_symbol *>>();
    for (auto &p : *s_badges)
        if (p.first == category) {
            p.second = badge;
            return;
        }
    s_badges->emplace_back(category, badge);
}

t_symbol *objdata_getcategorybadge(t_symbol *category) {
    if (!s_badges) return nullptr;
    for (auto &p : *s_badges)
        if (p.first == category) return p.second;
    return nullptr;
}

// Returns the badge of the first category, in setting order, that lists the class. Each test scans
// that category's entries, so the cost grows with badges times category size.
t_symbol *objdata_classcategorybadge(t_symbol *classname) {
    if (!s_badges) return nullptr;
    for (auto &p : *s_badges)
        if (objdata_ismemberofcategory(classname, p.first)) return p.second;
    return nullptr;
}

// Joins the categories with commas and stops at the first "Unlisted" one. For example, categories
// "Math" and "Lists" give "Math,Lists". An unknown class yields an empty string. The buffer comes
// from sysmem_newptr and belongs to the caller; it is null only if allocation fails.
char *objdata_classtags(t_symbol *classname) {
    std::string out;
    if (t_dictionary *e = objdata_getentry(classname)) {
        long ac = 0;
        t_atom *av = nullptr;
        entry_categories(e, &ac, &av);
        for (long k = 0; k < ac; ++k) {
            if (atom_gettype(av + k) != AT_SYM || !*atom_getsym(av + k)->name) continue;
            if (is_unlisted(atom_getsym(av + k)->name)) break;
            if (!out.empty()) out += ",";
            out += atom_getsym(av + k)->name;
        }
    }
    char *t = static_cast<char *>(sysmem_newptr(static_cast<long>(out.size() + 1)));
    if (t) std::memcpy(t, out.c_str(), out.size() + 1);
    return t;
}

} // extern "C"
