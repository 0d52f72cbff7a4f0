/*
 * Collections: the "collection", "collectionlist" and "collectionmanager"
 * classes, and the one reader and writer of collection files.
 *
 * Invariants:
 * - A collection has a non-empty name; it owns its member atoms' objects,
 *   and only a container holds nested collections.
 * - A collection name never leaves its folder: a name with "/" or ".." is
 *   neither read, written, renamed nor deleted.
 * - The user's collections folder is found whatever the letter case of its
 *   name: it is made as "Collections", read as "collections".
 * - Every attempt to write a collection file notifies "modified"; a
 *   deleted file notifies "delete"; a rename writes before it deletes, and
 *   deletes nothing when the write failed.
 * - Nesting is bounded: deeper containers than kMaxDepth are dropped.
 */
#include "browser/collection_internal.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "prefs/prefs_hooks.h"

namespace collection_local {
namespace {

// Depth bound for nested containers, used by collection_new (through s_depth), names_of,
// write_members and collection_findbyname; deeper chains are cut off rather than recursed into.
constexpr int kMaxDepth = 64;
// File type a folder entry must report to count as a collection file in collection_files; the
// ".kivocoll" suffix is checked separately.
const t_fourcc kCollType = KIVO_FOURCC('k', 'C', 'o', 'l');
// Factory list file read from the factory folder: one dictionary holding a "collections" array,
// unlike the user folder's one file per collection.
const char *const kCollFactoryList = "factory_content.json";

// Set once by collection_initclass; a non-null s_collection_class is what makes later init calls
// return at once.
t_class *s_collection_class = nullptr;
t_class *s_collectionlist_class = nullptr;
t_class *s_collectionmanager_class = nullptr;
// The single manager made by collection_manager; collection notifications are sent from it.
t_object *s_collectionmanager = nullptr;
// Nesting of collection_new calls in progress, raised around the member loop so a nested
// dictionary becomes a collection only while the count is under kMaxDepth.
int s_depth = 0;

t_symbol *cs(const char *s) { return gensym(s); }

template <typename F>
method coll_method(F f) {
    // Classes take methods through the generic method type, so each typed function is cast through
    // a plain function pointer to fit it.
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Compares interned class-name symbols by pointer; a null object is never of any class.
bool is_class(t_object *o, const char *name) { return o && object_classname(o) == cs(name); }

t_dictionary *dict_atom(const t_atom &a) {
    // Null unless the atom holds an object of class "dictionary", so callers can skip other
    // entries of an array.
    if (atom_gettype(&a) != AT_OBJ) return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(&a));
    return is_class(o, "dictionary") ? reinterpret_cast<t_dictionary *>(o) : nullptr;
}

// A key's text: a symbol or a string object.
std::string key_text(t_dictionary *d, const char *key) {
    // Empty text for a null dictionary, a missing key, or a value that is neither a symbol nor a
    // string object; callers treat empty as absent.
    t_atom a;
    if (!d || dictionary_getatom(d, cs(key), &a) != KIVO_ERR_NONE) return {};
    if (atom_gettype(&a) == AT_SYM) return atom_getsym(&a)->name;
    if (atom_gettype(&a) == AT_OBJ && is_class(static_cast<t_object *>(atom_getobj(&a)), "string"))
        return string_getptr(static_cast<t_string *>(atom_getobj(&a)));
    return {};
}

t_atomarray *owning_array() {
    // The flag makes freeing the array free the objects in its atoms, which is how a collection
    // owns its members and a returned array owns its copies.
    t_atomarray *a = atomarray_new(0, nullptr);
    if (a) atomarray_flags(a, ATOMARRAY_FLAG_FREECHILDREN);
    return a;
}

void notify(const char *what, t_symbol *name) {
    // Sent from the manager with the collection's name as data; nothing is sent if no manager
    // could be made.
    if (t_object *m = collection_manager()) object_notify(m, cs(what), name);
}

// The file name of a collection, empty when the name is refused.
std::string file_of(const char *name) {
    // A refused name gives the empty string, which callers treat as failure. The buffer holds the
    // name, the nine-byte suffix and the terminator: a 502-byte name gives 511 characters and
    // passes, a 503-byte name needs 512 and is refused rather than cut.
    if (!collection_nameissafe(name)) return {};
    char file[512];
    if (std::snprintf(file, sizeof file, "%s.kivocoll", name) >= static_cast<int>(sizeof file)) return {};
    return file;
}

// The collection files of a folder in folder order: by type, and for the
// name scan also by suffix.
std::vector<std::string> collection_files(short path, bool needsuffix) {
    // A path of 0 gives an empty list.
    std::vector<std::string> out;
    t_folderiterator *it = path ? path_openfolder(path) : nullptr;
    if (!it) return out;
    char name[KIVO_FILENAME_MAX];
    t_fourcc type = 0;
    while (path_foldernextfile(it, &type, name, 0)) {
        if (type != kCollType) continue;
        const size_t n = std::strlen(name);
        // n > 9 demands at least one byte before the nine-byte suffix, so the name scan can strip
        // the last nine bytes safely, e.g. "drums.kivocoll" gives "drums".
        const bool suffixed = n > 9 && std::strcmp(name + n - 9, ".kivocoll") == 0;
        if (needsuffix && !suffixed) continue;
        out.emplace_back(name);
    }
    path_closefolder(it);
    return out;
}

void names_of(t_collection *x, std::vector<t_symbol *> &out, int depth) {
    // A container contributes the names of its non-container members, depth first, never its own
    // name; members past kMaxDepth levels are left out.
    if (!x || depth > kMaxDepth) return;
    if (x->type != COLLECTION_CONTAINER) {
        out.push_back(x->name);
        return;
    }
    for (t_atom_long i = 0; x->contents && i < x->contents->count; ++i)
        if (atom_gettype(&x->contents->atoms[i]) == AT_OBJ)
            names_of(static_cast<t_collection *>(atom_getobj(&x->contents->atoms[i])), out, depth + 1);
}

long names_out(const std::vector<t_symbol *> &names, long *count, t_symbol ***out) {
    *count = 0;
    *out = nullptr;
    if (names.empty()) return 0;
    *out = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<long>(names.size() * sizeof(t_symbol *))));
    if (!*out) return -1;
    std::memcpy(*out, names.data(), names.size() * sizeof(t_symbol *));
    *count = static_cast<long>(names.size());
    return 0;
}

// ---- "collection"

void *collection_obnew(void *name, void *type, void *argc, void *argv) {
    // The class takes its creation arguments as AT_CANT, so they arrive as untyped pointers and
    // the type and count are read back as integers.
    return collection_new(static_cast<t_symbol *>(name), reinterpret_cast<t_ptr_int>(type),
                          reinterpret_cast<t_ptr_int>(argc), static_cast<t_atom *>(argv));
}

void collection_obfree(t_collection *x) {
    // The contents array carries the free-children flag, so this also frees member strings and
    // nested collections.
    if (x->contents) object_free(x->contents);
    x->contents = nullptr;
}

t_symbol *collection_getname(t_collection *x) { return x->name; }
t_symbol *collection_gettype(t_collection *x) { return collection_typesym(x->type); }

t_atomarray *collection_getcontents(t_collection *x) {
    // Builds a detached copy: strings are duplicated, nested collections become dictionaries,
    // other objects are dropped and plain atoms are copied. A collection without contents gives an
    // empty array; null comes only from a failed allocation.
    t_atomarray *out = owning_array();
    if (!out || !x->contents) return out;
    for (t_atom_long i = 0; i < x->contents->count; ++i) {
        t_atom a = x->contents->atoms[i];
        if (atom_gettype(&a) == AT_OBJ) {
            auto *o = static_cast<t_object *>(atom_getobj(&a));
            if (is_class(o, "string")) atom_setobj(&a, string_new(string_getptr(reinterpret_cast<t_string *>(o))));
            else if (is_class(o, "collection")) atom_setobj(&a, collection_todictionary(reinterpret_cast<t_collection *>(o)));
            else continue;
            // A copy that could not be made is dropped rather than stored as a null object.
            if (!atom_getobj(&a)) continue;
        }
        atomarray_appendatom(out, &a);
    }
    return out;
}

t_collection *collection_clone(t_collection *x) {
    // Serves "object_clone"; containers and unknown types give null. The copy passes through
    // getcontents and collection_new, so it shares no objects with x.
    if (x->type != COLLECTION_FILELIST && x->type != COLLECTION_QUERY) return nullptr;
    t_atomarray *c = collection_getcontents(x);
    t_collection *out = collection_new(x->name, x->type, c ? static_cast<long>(c->count) : 0, c ? c->atoms : nullptr);
    // collection_new copied every member again, so the intermediate array can go.
    if (c) object_free(c);
    return out;
}

// ---- "collectionlist"

void *collectionlist_obnew() {
    auto *x = static_cast<t_collectionlist *>(object_alloc(s_collectionlist_class));
    if (x) x->collections = linklist_new();
    return x;
}

void collectionlist_obfree(t_collectionlist *x) {
    if (x->collections) object_free(x->collections);
    x->collections = nullptr;
}

long collectionlist_getsize(t_collectionlist *x) { return static_cast<long>(linklist_getsize(x->collections)); }

t_collection *collectionlist_getindex(t_collectionlist *x, long index) {
    // An out-of-range index gives null rather than reaching the linklist.
    if (index < 0 || index >= collectionlist_getsize(x)) return nullptr;
    return static_cast<t_collection *>(linklist_getindex(x->collections, index));
}

t_collection *collectionlist_getnamed(t_collectionlist *x, t_symbol *name) { return collectionlist_findbyname(x, name); }

t_dictionary *collectionlist_todictionary(t_collectionlist *x) {
    // An empty list gives null, so collectionlist_write returns -1 without writing a file.
    const long n = collectionlist_getsize(x);
    if (n == 0) return nullptr;
    t_atomarray *all = owning_array();
    t_dictionary *d = dictionary_new();
    if (!all || !d) {
        if (all) object_free(all);
        if (d) object_free(d);
        return nullptr;
    }
    for (long i = 0; i < n; ++i) {
        t_atom a;
        // A collection whose dictionary cannot be made is left out rather than failing the whole
        // list.
        atom_setobj(&a, collection_todictionary(collectionlist_getindex(x, i)));
        if (atom_getobj(&a)) atomarray_appendatom(all, &a);
    }
    // The result has the shape collectionlist_fromdictionary reads back: a "collections" array of
    // collection dictionaries.
    dictionary_appendatomarray(d, cs("collections"), reinterpret_cast<t_object *>(all));
    return d;
}

long collectionlist_write(t_collectionlist *x, const char *filename, short path) {
    t_dictionary *d = collectionlist_todictionary(x);
    if (!d) return -1;
    // Returns dictionary_write's own result; d is freed either way.
    const long rc = dictionary_write(d, filename, path);
    object_free(d);
    return rc;
}

long collectionlist_getnames(t_collectionlist *x, long *count, t_symbol ***names) {
    std::vector<t_symbol *> all;
    // Names of non-container collections only, depth first across the list, duplicates kept.
    for (long i = 0; i < collectionlist_getsize(x); ++i) names_of(collectionlist_getindex(x, i), all, 0);
    names_out(all, count, names);
    return 0;
}

// The manager holds nothing beyond its object header, so freeing has nothing to release.
void collectionmanager_obfree(t_object *) {}

// The packages' "collections" folders whose folder and parent are named.
std::vector<std::pair<std::string, short>> package_folders() {
    // Each entry pairs the name of the folder's parent with the folder's path id; a folder whose
    // own or parent name cannot be read is skipped. Without the hook no package folders are
    // searched.
    std::vector<std::pair<std::string, short>> out;
    if (!g_prefs_hooks.package_subpaths) return out;
    t_linklist *l = g_prefs_hooks.package_subpaths("collections", 0);
    if (!l) return out;
    const t_atom_long n = linklist_getsize(l);
    for (t_atom_long i = 0; i < n; ++i) {
        // The hook's list holds path ids stored as pointer-sized integers.
        const auto p = static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(l, i)));
        char name[KIVO_PATH_MAX] = "", pname[KIVO_PATH_MAX] = "";
        short parent = 0, grand = 0;
        if (!p || path_getname(p, name, &parent) != 0 || !name[0] || !parent) continue;
        if (path_getname(parent, pname, &grand) != 0 || !pname[0]) continue;
        out.emplace_back(pname, p);
    }
    object_free(l);
    return out;
}

bool names_include(const char *listfile, short path, t_symbol *name) {
    // Loads the source's whole name set and compares interned symbols by pointer; any read failure
    // counts as absent.
    long n = 0;
    t_symbol **names = nullptr;
    if (collection_getnamesinvol(listfile, path, &n, &names) != 0) return false;
    bool found = false;
    for (long i = 0; i < n && !found; ++i) found = names[i] == name;
    if (names) sysmem_freeptr(names);
    return found;
}

void append_names(const char *listfile, short path, t_atomarray *into) {
    long n = 0;
    t_symbol **names = nullptr;
    // With path 0 nothing is appended, so a missing folder adds no names instead of being passed
    // on as 0, which collection_getnamesinvol without a list file would read as the user folder.
    if (!path || collection_getnamesinvol(listfile, path, &n, &names) != 0) return;
    for (long i = 0; i < n; ++i) {
        t_atom a;
        atom_setsym(&a, names[i]);
        atomarray_appendatom(into, &a);
    }
    if (names) sysmem_freeptr(names);
}

void append_all(t_atomarray *into, t_atomarray *from) {
    // A null source, such as a missing folder's result, adds nothing.
    if (!from) return;
    long n = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(from, &n, &av);
    atomarray_appendatoms(into, n, av);
    // The objects moved into `into`, which owns them now.
    atomarray_flags(from, 0);
    object_free(from);
}

void write_members(t_collection *x, short folder, int depth) {
    // Only file lists and queries become files; a container is flattened, each member written into
    // the same folder under its own name, and the container itself is not written. Unknown types
    // and members past kMaxDepth are skipped.
    if (!x || depth > kMaxDepth) return;
    if (x->type == COLLECTION_FILELIST || x->type == COLLECTION_QUERY) {
        collection_write(x, folder);
        return;
    }
    if (x->type != COLLECTION_CONTAINER || !x->contents) return;
    for (t_atom_long i = 0; i < x->contents->count; ++i)
        if (atom_gettype(&x->contents->atoms[i]) == AT_OBJ)
            write_members(static_cast<t_collection *>(atom_getobj(&x->contents->atoms[i])), folder, depth + 1);
}

} // namespace
} // namespace collection_local
using namespace collection_local;

// Exposes the package collections folders beyond this file as (parent folder name, path id) pairs.
std::vector<std::pair<std::string, short>> search_package_collection_folders() { return package_folders(); }

extern "C" {

void collection_initclass(void) {
    // s_collection_class is set before collection_manager runs below, so that call's own
    // collection_initclass returns here at once instead of registering the classes again.
    if (s_collection_class) return;
    // Creation arguments are AT_CANT: the name, type, count and atoms of collection_new.
    t_class *c = class_new("collection", coll_method(collection_obnew), coll_method(collection_obfree),
                           sizeof(t_collection), nullptr, AT_CANT, 0);
    class_addmethod(c, coll_method(collection_getname), "getname", AT_CANT, 0);
    class_addmethod(c, coll_method(collection_getcontents), "getcontents", AT_CANT, 0);
    class_addmethod(c, coll_method(collection_gettype), "gettype", AT_CANT, 0);
    class_addmethod(c, coll_method(collection_clone), "object_clone", AT_CANT, 0);
    class_register(cs("nobox"), c);
    s_collection_class = c;

    // A list is made empty, with no creation arguments; collectionlist_fromdictionary fills it.
    c = class_new("collectionlist", coll_method(collectionlist_obnew), coll_method(collectionlist_obfree),
                  sizeof(t_collectionlist), nullptr, 0);
    class_addmethod(c, coll_method(collectionlist_getsize), "getsize", AT_CANT, 0);
    class_addmethod(c, coll_method(collectionlist_getindex), "getindex", AT_CANT, 0);
    class_addmethod(c, coll_method(collectionlist_getnamed), "getnamed", AT_CANT, 0);
    class_addmethod(c, coll_method(collectionlist_write), "write", AT_CANT, 0);
    class_addmethod(c, coll_method(collectionlist_todictionary), "todictionary", AT_CANT, 0);
    class_addmethod(c, coll_method(collectionlist_getnames), "getnames", AT_CANT, 0);
    class_register(cs("nobox"), c);
    s_collectionlist_class = c;

    // The manager class has no creation method; collection_manager allocates the single instance
    // directly.
    c = class_new("collectionmanager", nullptr, coll_method(collectionmanager_obfree), sizeof(t_object), nullptr, 0);
    class_register(cs("nobox"), c);
    s_collectionmanager_class = c;
    collection_manager();
}

t_object *collection_manager(void) {
    collection_initclass();
    if (s_collectionmanager) return s_collectionmanager;
    s_collectionmanager = static_cast<t_object *>(object_alloc(s_collectionmanager_class));
    if (!s_collectionmanager) return nullptr;
    // Registered under a unique name and also bound to the fixed symbol, so other code can reach
    // it through that symbol's thing.
    object_register(cs("nobox"), symbol_unique(), s_collectionmanager);
    cs("##collectionmanager##")->thing = s_collectionmanager;
    return s_collectionmanager;
}

t_symbol *collection_typesym(long type) {
    // Any other value, COLLECTION_UNKNOWN included, maps to "unknown", which
    // collection_typefromsym maps back to COLLECTION_UNKNOWN.
    switch (type) {
    case COLLECTION_CONTAINER: return cs("container");
    case COLLECTION_FILELIST: return cs("filelist");
    case COLLECTION_QUERY: return cs("query");
    default: return cs("unknown");
    }
}

long collection_typefromsym(t_symbol *s) {
    // Interned symbols compare by pointer; any other symbol, including one made from a missing
    // "type" key, gives COLLECTION_UNKNOWN.
    if (s == cs("container")) return COLLECTION_CONTAINER;
    if (s == cs("filelist")) return COLLECTION_FILELIST;
    if (s == cs("query")) return COLLECTION_QUERY;
    return COLLECTION_UNKNOWN;
}

t_collection *collection_new(t_symbol *name, long type, long argc, t_atom *argv) {
    // Ensures the class exists when this is called before collection_initclass.
    collection_initclass();
    // An unnamed collection is refused; this keeps every name non-empty.
    if (!name || !name->name[0]) return nullptr;
    auto *x = static_cast<t_collection *>(object_alloc(s_collection_class));
    if (!x) return nullptr;
    x->name = name;
    x->type = static_cast<int32_t>(type);
    x->contents = nullptr;
    // No members leaves contents null; getcontents and the walkers treat that as empty.
    if (argc <= 0 || !argv) return x;
    x->contents = owning_array();
    // The top call runs its loop at s_depth 1, a nested one at 2, and dictionaries become
    // collections only below kMaxDepth, so at most 64 levels are built and deeper ones are
    // dropped.
    ++s_depth;
    for (long i = 0; x->contents && i < argc; ++i) {
        t_atom a = argv[i];
        if (atom_gettype(&a) == AT_OBJ) {
            auto *o = static_cast<t_object *>(atom_getobj(&a));
            t_object *made = nullptr;
            // Members are copied, never adopted: a string is duplicated, a dictionary inside a
            // container becomes a new collection, and any other object, or a dictionary in a
            // non-container, is left out.
            if (is_class(o, "string")) made = &string_new(string_getptr(reinterpret_cast<t_string *>(o)))->ob;
            else if (is_class(o, "dictionary") && type == COLLECTION_CONTAINER && s_depth < kMaxDepth)
                made = reinterpret_cast<t_object *>(collection_fromdictionary(reinterpret_cast<t_dictionary *>(o)));
            if (!made) continue;
            atom_setobj(&a, made);
        }
        atomarray_appendatom(x->contents, &a);
    }
    --s_depth;
    return x;
}

t_dictionary *collection_todictionary(t_collection *x) {
    // Null for a null collection or a failed allocation.
    if (!x) return nullptr;
    t_dictionary *d = dictionary_new();
    if (!d) return nullptr;
    dictionary_appendsym(d, cs("name"), x->name);
    dictionary_appendsym(d, cs("type"), collection_typesym(x->type));
    t_atomarray *c = collection_getcontents(x);
    // A collection without members still gets an empty "contents" array, which
    // collection_fromdictionary needs in order to rebuild it.
    if (c) dictionary_appendatomarray(d, cs("contents"), reinterpret_cast<t_object *>(c));
    return d;
}

t_collection *collection_fromdictionary(t_dictionary *d) {
    // A dictionary without "contents" or a usable name gives null; a missing or unrecognized
    // "type" gives an unknown-type collection.
    if (!d || !dictionary_hasentry(d, cs("contents"))) return nullptr;
    const std::string name = key_text(d, "name");
    if (name.empty()) return nullptr;
    long argc = 0;
    t_atom *argv = nullptr;
    // The atoms stay owned by d; collection_new copies what it keeps, so d may be freed
    // afterwards.
    dictionary_getatoms(d, cs("contents"), &argc, &argv);
    return collection_new(gensym(name.c_str()), collection_typefromsym(gensym(key_text(d, "type").c_str())), argc,
                          argv);
}

long collection_nameissafe(const char *name) {
    // Refuses null, empty, any "/" and any "..", even inside a word: "a..b" is refused as well as
    // "../x".
    return name && name[0] && !std::strchr(name, '/') && !std::strstr(name, "..");
}

short collection_userfolder(long create) {
    // The first entry of the user folder matching case-insensitively is taken; if its path cannot
    // be resolved the scan goes on with the next entry.
    const short user = path_userkivofolder();
    if (!user) return 0;
    t_folderiterator *it = path_openfolder(user);
    short found = 0;
    if (it) {
        char name[KIVO_FILENAME_MAX];
        t_fourcc type = 0;
        while (!found && path_foldernextfile(it, &type, name, 0))
            if (type == PATH_TYPE_FOLDER && strcasecmp(name, "collections") == 0 && path_getpath(user, name, &found) != 0)
                found = 0;
        path_closefolder(it);
    }
    // "Collections" is made only when no match exists and create is set; a failed creation gives
    // 0.
    if (!found && create && path_createfolder(user, "Collections", &found) != 0) found = 0;
    return found;
}

short collection_factoryfolder(void) {
    short id = 0;
    // 0 when "interfaces" is not found on the search path.
    return path_sysnameinpath("interfaces", &id) == 0 ? id : 0;
}

long collection_write(t_collection *x, short path) {
    // Containers and unknown types return 0 and write nothing, with no notification; a refused
    // name or missing folder returns -1, also before any notification.
    if (!x || (x->type != COLLECTION_FILELIST && x->type != COLLECTION_QUERY)) return 0;
    const std::string file = file_of(x->name->name);
    if (file.empty()) return -1;
    if (!path) path = collection_userfolder(1);
    if (!path) return -1;
    t_dictionary *d = collection_todictionary(x);
    // Writes the dictionary shape that collection_getnamedinvol reads back through
    // collection_fromdictionary.
    const long rc = d ? dictionary_write(d, file.c_str(), path) : -1;
    if (d) object_free(d);
    // Listeners refresh from the folder, whatever the write came to.
    notify("modified", x->name);
    // Any non-zero write result becomes -1.
    return rc == 0 ? 0 : -1;
}

t_collectionlist *collectionlist_fromdictionary(t_dictionary *d) {
    collection_initclass();
    t_object *arr = nullptr;
    // A "collections" entry that is not an atom array is refused too.
    if (!d || dictionary_getatomarray(d, cs("collections"), &arr) != KIVO_ERR_NONE || !is_class(arr, "atomarray"))
        return nullptr;
    auto *a = reinterpret_cast<t_atomarray *>(arr);
    // An empty array gives null rather than an empty list.
    if (a->count == 0) return nullptr;
    auto *x = static_cast<t_collectionlist *>(collectionlist_obnew());
    if (!x) return nullptr;
    for (t_atom_long i = 0; i < a->count; ++i)
        if (t_dictionary *cd = dict_atom(a->atoms[i]))
            if (t_collection *c = collection_fromdictionary(cd)) linklist_append(x->collections, c);
    // When every entry failed to convert the list is freed and null returned, so a returned list
    // holds at least one collection.
    if (linklist_getsize(x->collections) == 0) {
        object_free(x);
        return nullptr;
    }
    return x;
}

t_collection *collection_findbyname(t_collection *container, t_symbol *name) {
    // Static, so it counts nesting across the recursive calls; the search stops going deeper past
    // kMaxDepth levels.
    static int depth = 0;
    if (!container || !container->contents || depth > kMaxDepth) return nullptr;
    ++depth;
    t_collection *found = nullptr;
    for (t_atom_long i = 0; !found && i < container->contents->count; ++i) {
        if (atom_gettype(&container->contents->atoms[i]) != AT_OBJ) continue;
        auto *c = static_cast<t_collection *>(atom_getobj(&container->contents->atoms[i]));
        // Members that are not collections, such as string members, are skipped.
        if (!is_class(&c->ob, "collection")) continue;
        // Depth first: a nested container is searched completely before later siblings, the first
        // hit wins, and a container's own name never matches.
        if (c->type == COLLECTION_CONTAINER) found = collection_findbyname(c, name);
        else if (c->name == name) found = c;
    }
    --depth;
    return found;
}

t_collection *collectionlist_findbyname(t_collectionlist *x, t_symbol *name) {
    if (!x || !name) return nullptr;
    for (long i = 0; i < collectionlist_getsize(x); ++i) {
        t_collection *c = collectionlist_getindex(x, i);
        // Same order at the top level: a list holding a container with "x" before a file list "x"
        // returns the container's "x".
        if (c->type == COLLECTION_CONTAINER) {
            if (t_collection *f = collection_findbyname(c, name)) return f;
        } else if (c->name == name) {
            return c;
        }
    }
    return nullptr;
}

long collectionlist_read(const char *filename, short path, t_object **list) {
    if (!list) return -1;
    *list = nullptr;
    t_dictionary *d = nullptr;
    if (!filename || dictionary_read(filename, path, &d) != KIVO_ERR_NONE || !d) {
        if (d) object_free(d);
        return -1;
    }
    t_collectionlist *x = collectionlist_fromdictionary(d);
    // The list copied everything it keeps, so the read dictionary can go.
    object_free(d);
    *list = x ? &x->ob : nullptr;
    return x ? 0 : -1;
}

t_collection *collection_getnamedinvol(const char *listfile, short path, const char *name) {
    // An empty name gives null before anything is read.
    if (!name || !name[0]) return nullptr;
    if (listfile) {
        t_object *list = nullptr;
        if (collectionlist_read(listfile, path, &list) != 0) return nullptr;
        t_collection *c = collectionlist_findbyname(reinterpret_cast<t_collectionlist *>(list), gensym(name));
        // The match lives inside the list, so a clone is returned and the list freed; the clone is
        // null for anything but a file list or query.
        t_collection *out = c ? collection_clone(c) : nullptr;
        object_free(list);
        return out;
    }
    const std::string file = file_of(name);
    if (file.empty()) return nullptr;
    // Without a list file, NAME.kivocoll is read from path, or from the user folder when path is
    // 0; the folder is not created here.
    if (!path) path = collection_userfolder(0);
    t_dictionary *d = nullptr;
    if (!path || dictionary_read(file.c_str(), path, &d) != KIVO_ERR_NONE || !d) {
        if (d) object_free(d);
        return nullptr;
    }
    t_collection *out = collection_fromdictionary(d);
    object_free(d);
    return out;
}

long collection_getnamesinvol(const char *listfile, short path, long *count, t_symbol ***names) {
    if (!count || !names) return -1;
    *count = 0;
    *names = nullptr;
    // From a list file: the names of its non-container collections, depth first; from a folder:
    // each suffixed collection file's name, in folder order.
    if (listfile) {
        t_object *list = nullptr;
        if (collectionlist_read(listfile, path, &list) != 0) return -1;
        collectionlist_getnames(reinterpret_cast<t_collectionlist *>(list), count, names);
        object_free(list);
        return 0;
    }
    if (!path) path = collection_userfolder(0);
    if (!path) return -1;
    std::vector<t_symbol *> all;
    // collection_files returns only names longer than the nine-byte suffix, so the substr leaves
    // at least one byte.
    for (const std::string &f : collection_files(path, true)) all.push_back(gensym(f.substr(0, f.size() - 9).c_str()));
    return names_out(all, count, names);
}

t_atomarray *collection_getatomarrayforvol(const char *listfile, short path) {
    // A list file gives a copy of its "collections" array of dictionaries; a folder gives one
    // dictionary per collection-type file, suffixed or not. Either array frees the objects in its
    // atoms when freed.
    if (listfile) {
        t_dictionary *d = nullptr;
        t_object *arr = nullptr;
        t_atomarray *out = nullptr;
        if (dictionary_read(listfile, path, &d) == KIVO_ERR_NONE && d &&
            dictionary_getatomarray(d, cs("collections"), &arr) == KIVO_ERR_NONE && is_class(arr, "atomarray")) {
            out = atomarray_clone(reinterpret_cast<t_atomarray *>(arr));
            if (out) atomarray_flags(out, ATOMARRAY_FLAG_FREECHILDREN);
        }
        if (d) object_free(d);
        return out;
    }
    if (!path) path = collection_userfolder(0);
    if (!path) return nullptr;
    t_atomarray *out = owning_array();
    for (const std::string &f : collection_files(path, false)) {
        t_dictionary *d = nullptr;
        // A file that cannot be read as a dictionary is skipped; the rest are still returned.
        if (dictionary_read(f.c_str(), path, &d) != KIVO_ERR_NONE || !d) {
            if (d) object_free(d);
            continue;
        }
        t_atom a;
        atom_setobj(&a, d);
        atomarray_appendatom(out, &a);
    }
    return out;
}

long collection_getall(t_atomarray **out, long flags) {
    // Bit 0 adds the user folder's dictionaries, bit 1 the factory list's; a missing source adds
    // nothing. An empty array still succeeds; -1 only for a null out or failed allocation.
    if (!out) return -1;
    *out = owning_array();
    if (!*out) return -1;
    if (flags & 1) append_all(*out, collection_getatomarrayforvol(nullptr, 0));
    if (flags & 2)
        if (const short f = collection_factoryfolder()) append_all(*out, collection_getatomarrayforvol(kCollFactoryList, f));
    return 0;
}

long collection_getallnames(t_atomarray **names, long flags) {
    // Unlike collection_getall, bit 2 adds package folders, and no names at all is a failure: the
    // array is freed, *names stays null and -1 is returned. It holds symbols only, so it needs no
    // owning flag.
    if (!names) return -1;
    *names = nullptr;
    t_atomarray *out = atomarray_new(0, nullptr);
    if (!out) return -1;
    if (flags & 1) append_names(nullptr, collection_userfolder(0), out);
    if (flags & 2) append_names(kCollFactoryList, collection_factoryfolder(), out);
    if (flags & 4)
        for (const auto &pf : package_folders()) append_names(nullptr, pf.second, out);
    if (out->count == 0) {
        object_free(out);
        return -1;
    }
    *names = out;
    return 0;
}

t_collection *collection_findnamed(t_symbol *name, long flags) {
    // Sources are tried user, factory, packages, and the first holding the name wins, so a user
    // collection hides a factory one of the same name. Each source's names are checked before
    // anything is loaded.
    if (!name || !name->name[0]) return nullptr;
    if (flags & 1) {
        const short u = collection_userfolder(0);
        if (u && names_include(nullptr, u, name)) return collection_getnamedinvol(nullptr, u, name->name);
    }
    if (flags & 2) {
        const short f = collection_factoryfolder();
        if (f && names_include(kCollFactoryList, f, name)) return collection_getnamedinvol(kCollFactoryList, f, name->name);
    }
    if (flags & 4)
        for (const auto &pf : package_folders())
            if (names_include(nullptr, pf.second, name)) return collection_getnamedinvol(nullptr, pf.second, name->name);
    return nullptr;
}

long collection_deletenamed(const char *name) {
    // Only the user folder is touched; a refused name, missing folder or missing file returns -1
    // with no notification.
    const std::string file = file_of(name);
    const short folder = collection_userfolder(0);
    if (file.empty() || !folder || !path_exists(folder, file.c_str())) return -1;
    if (path_deletefile(file.c_str(), folder) != 0) return -1;
    notify("delete", gensym(name));
    return 0;
}

long collection_renamenamed(const char *oldname, const char *newname) {
    if (!collection_nameissafe(oldname) || !collection_nameissafe(newname)) return -1;
    const short folder = collection_userfolder(0);
    if (!folder) return -1;
    t_collection *c = collection_getnamedinvol(nullptr, folder, oldname);
    if (!c) return -1;
    long rc = 0;
    // Renaming to the same name only loads and frees the collection: nothing is written and 0 is
    // returned.
    if (std::strcmp(oldname, newname) != 0) {
        c->name = gensym(newname);
        // The old file goes only once the new one is there.
        rc = collection_write(c, folder);
        // A failed delete returns -1 with the new file already written, so both names then exist.
        if (rc == 0) rc = collection_deletenamed(oldname);
    }
    object_free(c);
    return rc;
}

long collection_updatefromdictionary(t_dictionary *d) {
    // Each file list or query of the list dictionary, containers flattened, is written to the user
    // folder, which is made if missing.
    t_collectionlist *x = collectionlist_fromdictionary(d);
    if (!x) return -1;
    const short folder = collection_userfolder(1);
    if (folder)
        for (long i = 0; i < collectionlist_getsize(x); ++i) write_members(collectionlist_getindex(x, i), folder, 0);
    object_free(x);
    // 0 whenever the folder exists, whatever the individual writes came to; each write still
    // notifies "modified".
    return folder ? 0 : -1;
}

} // extern "C"
