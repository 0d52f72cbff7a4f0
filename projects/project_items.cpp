/*
 * Project items: making, locating, filing, opening, deleting and freeing
 * them; a patcher item's dependencies read from the patcher's stored
 * "dependency_cache"; the watchers of item files and category folders.
 *
 * Invariants:
 * - An item sits in exactly one category list from filing until it is
 *   freed; the lists never free items themselves (items are always taken
 *   out with a chuck and freed here).
 * - Parents lists do not own their members; an item that is freed is
 *   first removed from every parents list, so no list names freed memory.
 * - An implicit item (isexplicit 0) exists only while it has a parent.
 *
 * Main thread only.
 */
#include "projects/project_internal.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/loading_internal.h"
#include "kivo/atomarray.h"
#include "kivo/eventcontext.h"
#include "kivo/json.h"
#include "kivo/kivo.h"
#include "kivo/workspace.h"
#include "ui/ui_services.h"

namespace kivo_project_items {
namespace {

t_symbol *S(const char *s) { return gensym(s); }

bool empty(t_symbol *s) { return !s || !s->name[0]; }

// Stores the name and a lower-cased copy of it for case-insensitive lookups; the copy stops at the
// buffer size minus one and is terminated, so a long name is cut short in lowername only.
void set_name(t_project_dataspec *spec, t_symbol *name) {
    spec->name = name;
    std::size_t i = 0;
    for (; name->name[i] && i < sizeof spec->lowername - 1; ++i)
        spec->lowername[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name->name[i])));
    spec->lowername[i] = '\0';
}

// Lower-cased copy used as a lookup key: a null pointer gives an empty string, and the text is cut
// to KIVO_FILENAME_MAX - 1 bytes before lower-casing.
std::string lower(const char *s) {
    std::string r = s ? s : "";
    if (r.size() > KIVO_FILENAME_MAX - 1) r.resize(KIVO_FILENAME_MAX - 1);
    for (char &c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Kind from the file's name and folder, falling back to the symbol "file" when the lookup leaves
// none.
t_symbol *kind_of_file(const char *name, short folder) {
    t_symbol *kind = nullptr;
    filekind_getname(name, folder, &kind);
    return kind ? kind : S("file");
}

// Every item of the project, categories in order (a snapshot: callers may
// file or free items while walking it).
std::vector<t_project_dataspec *> all_items(t_project *x) {
    std::vector<t_project_dataspec *> v;
    for (t_linklist *l : x->items) {
        const auto items = kivo::projects::list_items<t_project_dataspec>(l);
        v.insert(v.end(), items.begin(), items.end());
    }
    return v;
}

// The items by lower-case name, so that a lookup through a project of
// thousands of items costs one hash probe instead of a walk of every list.
// Kept by the few places that file an item, take one out of its list or
// free it; a total that no longer matches the lists' sizes (a list edited
// elsewhere) makes it rebuilt from the lists before it is trusted.
struct NameIndex {
    // Keyed by lowername; each vector holds every item with that lower-case name in the order they
    // were added, since names may repeat across or within categories.
    std::unordered_map<std::string, std::vector<t_project_dataspec *>> byname;
    // Entries over all vectors, compared with filed_count to tell whether the index has drifted
    // from the lists.
    std::size_t count = 0;

    void add(t_project_dataspec *spec) {
        byname[spec->lowername].push_back(spec);
        ++count;
    }
    // Looks the item up under its current lowername, so its name must not change while it is
    // indexed. Only that pointer is erased, and an emptied key is dropped; an item not found
    // leaves count unchanged, so removing twice does no harm.
    void remove(t_project_dataspec *spec) {
        auto it = byname.find(spec->lowername);
        if (it == byname.end()) return;
        auto &v = it->second;
        for (auto at = v.begin(); at != v.end(); ++at) {
            if (*at != spec) continue;
            v.erase(at);
            --count;
            if (v.empty()) byname.erase(it);
            return;
        }
    }
};

// Sum of the category lists' sizes; a null list counts as zero.
std::size_t filed_count(t_project *x) {
    std::size_t n = 0;
    for (t_linklist *l : x->items)
        if (l) n += static_cast<std::size_t>(linklist_getsize(l));
    return n;
}

// The project's index, made (or made again) from the lists when it is
// missing or out of step with them.
NameIndex &name_index(t_project *x) {
    auto *ix = static_cast<NameIndex *>(x->nameindex);
    // Equal totals are taken as agreement; any difference, such as a list edited outside the
    // helpers here, forces the rebuild below.
    if (ix && ix->count == filed_count(x)) return *ix;
    if (!ix) {
        ix = new NameIndex;
        x->nameindex = ix;
    }
    // The rebuild reuses the allocation kept in x->nameindex and skips null entries.
    ix->byname.clear();
    ix->count = 0;
    for (t_linklist *l : x->items)
        for (t_project_dataspec *spec : kivo::projects::list_items<t_project_dataspec>(l))
            if (spec) ix->add(spec);
    return *ix;
}

// Forgets an item that leaves its list or is freed (nothing when it was
// not indexed).
void unindex(t_project *x, t_project_dataspec *spec) {
    if (auto *ix = static_cast<NameIndex *>(x->nameindex)) ix->remove(spec);
}

// Takes an item out of a list, and out of the index with it.
void chuck_from(t_project *x, t_linklist *l, t_project_dataspec *spec) {
    // Unindexes only when the chuck succeeded, so an item that was not in this list stays indexed.
    if (linklist_chuckobject(l, spec) >= 0) unindex(x, spec);
}

// First category list holding the item, or null when it is filed nowhere; the cascade uses it to
// tell whether an item still exists.
t_linklist *list_of(t_project *x, t_project_dataspec *spec) {
    for (t_linklist *l : x->items)
        if (l && linklist_objptr2index(l, spec) >= 0) return l;
    return nullptr;
}

// True only for a parents list that exists and is not empty.
bool has_parents(const t_project_dataspec *spec) { return spec->parents && linklist_getsize(spec->parents) > 0; }

// Frees an item that was never filed: unlike project_free_dataspec it sends no "delete" notice and
// leaves the open-patcher count alone.
void free_block(t_project *x, t_project_dataspec *spec) {
    unindex(x, spec);
    if (spec->watcher) object_free(spec->watcher);
    if (spec->parents) object_free(spec->parents);
    sysmem_freeptr(spec);
}

// Takes `removed` out of every parents list. Items left without parents
// and not explicit are freed in turn (which removes them as parents too);
// with cascade off they stay, for the caller's sweep.
void remove_parent(t_project *x, t_project_dataspec *removed, bool cascade) {
    // Orphans are collected during the walk and freed afterwards.
    std::vector<t_project_dataspec *> orphans;
    // The walk is over a snapshot, so the frees that follow cannot disturb it.
    for (t_project_dataspec *spec : all_items(x)) {
        if (!spec->parents || linklist_objptr2index(spec->parents, removed) < 0) continue;
        linklist_chuckobject(spec->parents, removed);
        // An emptied parents list is freed and nulled, so has_parents and the null checks both
        // read it as having no parents.
        if (linklist_getsize(spec->parents) == 0) {
            object_free(spec->parents);
            spec->parents = nullptr;
            // The removed item itself is left out (it can be its own parent); its caller frees it.
            if (!spec->isexplicit && spec != removed) orphans.push_back(spec);
        }
    }
    if (!cascade) return;
    // Each orphan leaves its list, then its own children, then is freed. Example: A is parent of
    // implicit B, B of implicit C; removing A orphans B; B's recursion orphans and frees C; then B
    // is freed.
    for (t_project_dataspec *o : orphans) {
        t_linklist *l = list_of(x, o); // an earlier orphan's cascade may have freed it
        if (!l) continue;
        chuck_from(x, l, o);
        remove_parent(x, o, true);
        project_free_dataspec(x, o);
    }
}

// The item named by a dependency-cache element, made or found.
void read_dependency(t_project *x, t_project_dataspec *parent, t_dictionary *el) {
    // The conformed string is allocated, so it is freed as soon as it has been interned.
    char *text = project_dictionary_getconformedstring(el, S("name"));
    if (!text) return;
    t_symbol *name = S(text);
    sysmem_freeptr(text);
    if (empty(name)) return;
    t_symbol *typesym = nullptr;
    // A missing or non-symbol "type" entry leaves typesym null, and then type stays 0.
    if (dictionary_getsym(el, S("type"), &typesym) != KIVO_ERR_NONE) typesym = nullptr;
    t_fourcc type = 0;
    if (typesym) fileformat_symtofiletype(typesym, &type);
    t_symbol *kind = nullptr;
    // Kind comes from the lower-cased suffix first ("Foo.JSON" looks up ".json"), and from the
    // whole name with the file type when that gives nothing, when there is no dot, or when the
    // name ends in one.
    const char *dot = std::strrchr(name->name, '.');
    if (dot && dot[1]) {
        kind = filekind_suffixtokindname(S(lower(dot).c_str()), typesym ? typesym : S(""));
        if (empty(kind)) filekind_getname_fromfilename(name->name, type, &kind);
    } else {
        filekind_getname_fromfilename(name->name, type, &kind);
    }
    short hint = 0;
    // A "bootpath" entry supplies the folder hint; a path too long for the buffer or one that
    // fails to convert leaves the hint 0, and the parent's folder is used instead.
    if (char *boot = project_dictionary_getconformedstring(el, S("bootpath"))) {
        char leaf[KIVO_PATH_MAX];
        if (std::strlen(boot) < KIVO_PATH_MAX && path_frompathname(boot, &hint, leaf) != 0) hint = 0;
        sysmem_freeptr(boot);
    }
    if (!hint) hint = parent->folder;

    char found[KIVO_PATH_MAX];
    short folder = 0;
    t_project_dataspec *dep = nullptr;
    // Fresh means no item of this name exists yet, compared without case; otherwise dep is the
    // existing item.
    const bool fresh = project_itemname_is_unique(x, name->name, &dep) != 0;
    if (fresh) {
        // A fresh dependency is implicit and not top-level, and takes the parent's locality; an
        // empty kind is passed as null so project_init_dataspec derives one from the name.
        dep = project_create_dataspec(x, name, kind == S("patcher") ? kind : (empty(kind) ? nullptr : kind), 0,
                                      parent->local, 0, 0);
        if (!dep) return;
        // When the item is not found, the hint folder is tried once; a find there clears missing
        // and takes the kind from the found file.
        if (dep->missing && hint && hint != kProjectEmbedded) {
            dep->folder = hint;
            if (project_locate_dataspec(x, dep, found, &folder, nullptr) == 0) {
                dep->missing = 0;
                dep->kind = kind_of_file(found, folder);
            }
        }
        // A change of locality seen while creating a dependency is not reported.
        dep->localchanged = 0;
    } else {
        // The old kind and missing flag are kept so that a change can be noticed after locating
        // again.
        t_symbol *oldkind = dep->kind;
        const long oldmissing = dep->missing;
        dep->missing = project_locate_dataspec(x, dep, found, &folder, nullptr) != 0;
        if (dep->missing && hint && hint != kProjectEmbedded) {
            dep->folder = hint;
            dep->missing = project_locate_dataspec(x, dep, found, &folder, nullptr) != 0;
            // After a find through the hint, the folder actually found is remembered.
            if (!dep->missing) dep->folder = folder;
        }
        if (!dep->missing && dep->folder != kProjectEmbedded) dep->kind = kind_of_file(found, folder);
        // A changed flag or kind may mean another category, so the item is taken out and filed
        // again, which re-indexes it and sends "add".
        if (dep->missing != oldmissing || dep->kind != oldkind) {
            project_chuck_dataspec(x, dep);
            if (project_add_dataspec(x, dep) != 0) {
                // Its kind no longer fits any category: it cannot stay listed.
                remove_parent(x, dep, true);
                project_free_dataspec(x, dep);
                return;
            }
        }
    }
    // The parents list is made on first need; the check before appending adds each parent only
    // once, so reading the same cache twice makes no duplicates.
    if (!dep->parents) {
        dep->parents = linklist_new();
        if (dep->parents) linklist_flags(dep->parents, LINKLIST_FLAG_DATA);
    }
    if (dep->parents && linklist_objptr2index(dep->parents, parent) < 0) linklist_append(dep->parents, parent);
    // A fresh item is filed only once it has its parent, and its own cache is read after filing,
    // so a cycle that leads back to it finds it by name rather than making it again.
    if (fresh) {
        if (project_add_dataspec(x, dep) != 0) {
            object_error(&x->ob, "project: error adding dataspec for %s (invalid data type)", name->name);
            // Not filed, so it is freed without a notice; its new parents list goes with it.
            free_block(x, dep);
            return;
        }
        project_add_dependencies_forspec(x, dep);
    }
    // Every found dependency, fresh or not, is watched; an existing watcher on the same file is
    // kept.
    if (!dep->missing) project_watch_dataspec(x, dep);
}

// The record is the caller's, passed by pointer for the length of the notification.
void notify(t_project *x, const char *msg, t_project_pathrecord *rec) { object_notify(x, S(msg), rec); }

// Iteration callback: answering 1 frees an implicit item that no longer has parents.
long sweep_orphans(t_project *, t_project_dataspec *spec, t_project_category *, void *) {
    return !spec->isexplicit && !has_parents(spec) ? 1 : 0;
}

// Iteration callback that locates each item again; it answers 0 so nothing is freed. Example:
// local 1 found with locality 0 gives localchanged 1 and local 0. A failed search only sets
// missing.
long relocate_one(t_project *x, t_project_dataspec *spec, t_project_category *, void *) {
    char name[KIVO_PATH_MAX];
    short folder = 0;
    long locality = spec->local;
    if (project_locate_dataspec(x, spec, name, &folder, &locality) != 0) {
        spec->missing = 1;
    } else {
        spec->localchanged = (locality ? 1 : 0) != spec->local;
        spec->local = locality ? 1 : 0;
        spec->missing = 0;
    }
    return 0;
}

// Slot 0 stands for the project folder itself, the others for its sub-folders by name; the six
// entries match the loop in project_filewatchers_start.
const char *const kWatchedFolders[6] = {nullptr, "patchers", "media", "data", "code", "other"};

} // namespace

// The header's functions, defined inside the namespace so that its
// helpers need no using-directive (which a unity build would carry into
// the next source). The compiler does not carry the header's visibility
// to a C function defined in a namespace: it is given here again.
#pragma GCC visibility push(default)
extern "C" {

t_project_dataspec *project_init_dataspec(t_symbol *name, t_symbol *kind, long isexplicit, long local, long toplevel,
                                          short folder) {
    // An empty name makes no item. The block is cleared, so missing, parents, watcher and patcher
    // start as zero or null.
    if (empty(name)) return nullptr;
    auto *spec = reinterpret_cast<t_project_dataspec *>(sysmem_newptrclear(sizeof(t_project_dataspec)));
    if (!spec) return nullptr;
    set_name(spec, name);
    spec->isexplicit = isexplicit ? 1 : 0;
    spec->local = local ? 1 : 0;
    spec->toplevel = toplevel ? 1 : 0;
    spec->folder = folder;
    // An empty kind is derived from the name with file type 0, falling back to "file".
    if (empty(kind)) {
        kind = nullptr;
        if (filekind_getname_fromfilename(name->name, 0, &kind) != 0 || empty(kind)) kind = S("file");
    }
    spec->kind = kind;
    return spec;
}

t_project_dataspec *project_create_dataspec(t_project *x, t_symbol *name, t_symbol *kind, long isexplicit, long local,
                                            long toplevel, short folder) {
    t_project_dataspec *spec = project_init_dataspec(name, kind, isexplicit, local, toplevel, folder);
    if (!spec) return nullptr;
    char found[KIVO_PATH_MAX];
    short where = 0;
    long locality = spec->local;
    // An item that is not found is still returned, as missing, with the given kind or "file"; a
    // kind derived from the name is dropped here.
    if (project_locate_dataspec(x, spec, found, &where, &locality) != 0) {
        spec->kind = empty(kind) ? S("file") : kind;
        spec->missing = 1;
        return spec;
    }
    // A find in a positive folder other than the embedded one is refused unless the project is a
    // device; the unfiled block is freed and null returned.
    if (where > 0 && where != kProjectEmbedded && !project_is_device(x)) {
        free_block(x, spec);
        return nullptr;
    }
    // A folder other than the one asked for is not remembered; 0 makes later lookups search again.
    if (where != spec->folder) spec->folder = 0;
    // The item takes the name it was found under, which also renews lowername.
    if (std::strcmp(found, spec->name->name) != 0) set_name(spec, S(found));
    if (where != kProjectEmbedded) spec->kind = kind_of_file(found, where);
    // A change of locality is recorded in localchanged.
    if ((locality ? 1 : 0) != spec->local) {
        spec->localchanged = 1;
        spec->local = locality ? 1 : 0;
    }
    spec->missing = 0;
    return spec;
}

t_project_dataspec *project_create_dataspec_forfile(t_project *x, t_symbol *name, short folder, long isexplicit,
                                                    long local, long toplevel, short hint) {
    // A positive folder other than the embedded one makes nothing; folder 0 searches like
    // project_create_dataspec with the hint as folder. Any other folder needs the file to exist
    // there, and the item is made without a search, with the hint as its folder and the kind from
    // the file.
    if (folder > 0 && folder != kProjectEmbedded) return nullptr;
    if (folder == 0) return project_create_dataspec(x, name, nullptr, isexplicit, local, toplevel, hint);
    if (empty(name) || !path_exists(folder, name->name)) return nullptr;
    return project_init_dataspec(name, kind_of_file(name->name, folder), isexplicit, local, toplevel, hint);
}

t_project_dataspec *project_create_dataspec_forjpatcher(t_project *x, t_object *patcher) {
    // Named after the project, explicit, local, top-level and embedded. It counts as an open
    // patcher, and since patcher and embeddedpatcher are the same object, freeing the item does
    // not close it.
    t_project_dataspec *spec = project_init_dataspec(x->name, S("patcher"), 1, 1, 1, kProjectEmbedded);
    if (!spec) return nullptr;
    spec->embeddedpatcher = patcher;
    spec->patcher = patcher;
    ++x->openpatchers;
    return spec;
}

// Returns 0 on a find, -1 on bad arguments or an embedded item without its patcher, and nonzero
// otherwise; name must hold KIVO_PATH_MAX bytes. Tried in order: embedded, remembered folder, then
// a search.
long project_locate_dataspec(t_project *x, t_project_dataspec *spec, char *name, short *folder, long *locality) {
    if (!spec || !name || !folder) return -1;
    std::snprintf(name, KIVO_PATH_MAX, "%s", spec->name->name);
    *folder = 0;
    if (spec->folder == kProjectEmbedded) {
        if (!spec->embeddedpatcher) return -1;
        *folder = kProjectEmbedded;
        return 0;
    }
    // A remembered folder that still holds the file is a success without any search.
    if (spec->folder && path_exists(spec->folder, name)) {
        *folder = spec->folder;
        return 0;
    }
    long ntypes = 0;
    t_fourcc *types = nullptr;
    char hastypes = 0;
    // A specific kind narrows the search to its file types; "file" or no kind searches with none.
    // The list is allocated by the call and freed below.
    if (spec->kind && spec->kind != S("file")) filekind_getfiletypes(spec->kind, &ntypes, &types, &hastypes);
    long result = 1;
    t_fourcc type = 0;
    // A local item tries the project's own resolution first, which forgets the remembered folder;
    // then a flagged search, remembering the folder only when a nonzero locality is reported.
    if (spec->local) {
        short f = 0;
        if (project_doresolvefile(x, name, &f, 1) == 0) {
            spec->folder = 0;
            *folder = f;
            result = 0;
        } else if (project_locatefile_flags(x, name, &f, &type, types, static_cast<short>(ntypes), locality, 0) ==
                   0) {
            spec->folder = locality && *locality ? f : 0;
            *folder = f;
            result = 0;
        }
    } else {
        // A non-local item reports locality 0 up front; the search may still change it.
        if (locality) *locality = 0;
        short f = 0;
        if (project_locatefile_flags(x, name, &f, &type, types, static_cast<short>(ntypes), locality, 0) == 0) {
            *folder = f;
            result = 0;
        }
    }
    if (types) sysmem_freeptr(types);
    // On failure name is restored, since the searches may have written into it.
    if (result != 0) std::snprintf(name, KIVO_PATH_MAX, "%s", spec->name->name);
    return result;
}

// Returns 0 for any valid arguments: an item that is not found still gets its own name with folder
// 0, so notices can name missing items.
long project_dataspec_topath(t_project *x, t_project_dataspec *spec, t_project_pathrecord *rec) {
    if (!spec || !rec) return -1;
    char name[KIVO_PATH_MAX];
    short folder = 0;
    if (project_locate_dataspec(x, spec, name, &folder, nullptr) != 0) {
        std::snprintf(name, sizeof name, "%s", spec->name->name);
        folder = 0;
    }
    // A found name longer than a file name keeps its first 511 bytes.
    std::snprintf(rec->name, sizeof rec->name, "%.*s", static_cast<int>(sizeof rec->name - 1), name);
    rec->folder = folder;
    return 0;
}

// Returns -1 when a callback answers 2, which stops the walk, else 0. Answering 1 takes the item
// out of its list and the index, out of every parents list without cascade, and frees it with a
// "delete" notice; other answers keep it.
long project_iterate_specs(t_project *x, t_project_itfn fn, void *data) {
    if (!x || !fn) return 0;
    for (long ci = 0; ci < PROJECT_NUMCATEGORIES; ++ci) {
        t_linklist *l = x->items[ci];
        if (!l) continue;
        // A snapshot: the callbacks may file new items; none frees an item
        // other than by answering 1 for it.
        for (t_project_dataspec *spec : kivo::projects::list_items<t_project_dataspec>(l)) {
            const long r = fn(x, spec, project_category_get(ci), data);
            if (r == 2) return -1;
            if (r == 1) {
                chuck_from(x, l, spec);
                // Without cascade, items orphaned here remain for a later pass such as the sweep
                // in project_update_dependencies_forspec.
                remove_parent(x, spec, false);
                project_free_dataspec(x, spec);
            }
        }
    }
    return 0;
}

// 1 when no item has the name, compared without case; 0 otherwise, with item set to it. item may
// be null.
long project_itemname_is_unique(t_project *x, const char *name, t_project_dataspec **item) {
    if (item) *item = nullptr;
    t_project_dataspec *spec = project_find_dataspec(x, name);
    if (!spec) return 1;
    if (item) *item = spec;
    return 0;
}

t_project_dataspec *project_find_dataspec(t_project *x, const char *name) {
    if (!x || !name) return nullptr;
    const NameIndex &ix = name_index(x);
    const auto it = ix.byname.find(lower(name));
    if (it == ix.byname.end() || it->second.empty()) return nullptr;
    const std::vector<t_project_dataspec *> &same = it->second;
    // One match needs no list walk.
    if (same.size() == 1) return same.front();
    // Several items of one name: the first of them in category order.
    for (t_linklist *l : x->items) {
        t_project_dataspec *first = nullptr;
        t_atom_long at = -1;
        // Within a category the lowest list position wins, and any earlier category wins over a
        // later one. Example: matches at positions 3 and 1 of list 0 give the one at 1.
        for (t_project_dataspec *spec : same) {
            const t_atom_long i = l ? linklist_objptr2index(l, spec) : -1;
            if (i >= 0 && (at < 0 || i < at)) {
                at = i;
                first = spec;
            }
        }
        if (first) return first;
    }
    return nullptr;
}

// Null when the item is filed nowhere.
t_project_category *project_dataspec_category(t_project *x, t_project_dataspec *spec) {
    for (long ci = 0; ci < PROJECT_NUMCATEGORIES; ++ci)
        if (x->items[ci] && linklist_objptr2index(x->items[ci], spec) >= 0) return project_category_get(ci);
    return nullptr;
}

long project_insert_dataspec(t_project *x, t_project_dataspec *spec, long index) {
    if (!x || !spec) return -1;
    // The category comes from the kind; with no category or no list, -1 is returned and nothing
    // changes.
    const long ci = project_category_index(project_category_forkind(spec->kind));
    if (ci < 0 || !x->items[ci]) return -1;
    t_project_pathrecord rec;
    // The path is taken before filing, so the watcher and the "add" notice use the folder found
    // now.
    project_dataspec_topath(x, spec, &rec);
    t_linklist *l = x->items[ci];
    // The index is fetched before the item is listed: fetched after, the total would differ, a
    // rebuild would index it, and the add below would index it twice.
    NameIndex &ix = name_index(x);
    // A negative or out-of-range index appends; otherwise the item goes in at position index + 1.
    if (index < 0 || index >= linklist_getsize(l)) linklist_append(l, spec);
    else linklist_insertindex(l, spec, index + 1);
    ix.add(spec);
    project_watch_dataspec_forfile(x, spec, rec.folder);
    notify(x, "add", &rec);
    return 0;
}

long project_add_dataspec(t_project *x, t_project_dataspec *spec) { return project_insert_dataspec(x, spec, -1); }

// Does nothing for an unfiled item and frees nothing.
void project_chuck_dataspec(t_project *x, t_project_dataspec *spec) {
    if (t_linklist *l = list_of(x, spec)) chuck_from(x, l, spec);
}

// Without force, an item others depend on is kept but made implicit, and it still stops being a
// parent; its children left without parents are freed. Otherwise it is taken out, unlinked with
// cascade and freed.
void project_delete_dataspec(t_project *x, t_project_dataspec *spec, long force) {
    if (!x || !spec) return;
    if (!force && has_parents(spec)) {
        // Still a dependency of another item: it stays, listed as such.
        spec->isexplicit = 0;
        remove_parent(x, spec, true);
        return;
    }
    project_chuck_dataspec(x, spec);
    remove_parent(x, spec, true);
    project_free_dataspec(x, spec);
}

// Does not take the item out of its list; callers chuck it first. The path is copied before the
// memory goes, and the "delete" notice follows the free.
void project_free_dataspec(t_project *x, t_project_dataspec *spec) {
    if (!spec) return;
    unindex(x, spec);
    t_project_pathrecord rec;
    project_dataspec_topath(x, spec, &rec);
    if (spec->watcher) object_free(spec->watcher);
    spec->watcher = nullptr;
    if (spec->parents) object_free(spec->parents);
    spec->parents = nullptr;
    // An open patcher is released: the count drops, and a loaded one is detached and closed while
    // an embedded one is left open. Organizing runs only with autoorganize on and outside project
    // freeing.
    if (t_object *p = spec->patcher) {
        spec->patcher = nullptr;
        --x->openpatchers;
        if (p != spec->embeddedpatcher) {
            object_detach_byptr(x, p);
            object_method(p, S("wclose"));
        }
        if (x->autoorganize && !x->freeing) project_organize(x, 0);
    }
    sysmem_freeptr(spec);
    notify(x, "delete", &rec);
}

// Lists are emptied, then the index, then the parents lists are freed, so freeing each item needs
// no parent removal; every item still sends its "delete" notice.
void project_clear(t_project *x) {
    for (t_linklist *l : x->items) {
        if (!l) continue;
        const auto v = kivo::projects::list_items<t_project_dataspec>(l);
        while (linklist_getsize(l) > 0) linklist_chuckindex(l, 0);
        for (t_project_dataspec *spec : v) unindex(x, spec);
        // Parents lists name items of this project only; they all go.
        for (t_project_dataspec *spec : v)
            if (spec->parents) {
                object_free(spec->parents);
                spec->parents = nullptr;
            }
        for (t_project_dataspec *spec : v) project_free_dataspec(x, spec);
    }
}

long project_open_dataspec(t_project *x, t_project_dataspec *spec) { return project_open_dataspec_vis(x, spec, 1); }

// An item already open is brought to the front and gives 1; a failed search gives 0. A file whose
// type is not in the list is handed to jed_openfile, giving 1 when that succeeds, and is not
// tracked as open.
long project_open_dataspec_vis(t_project *x, t_project_dataspec *spec, long visible) {
    if (!x || !spec) return 0;
    if (spec->patcher) {
        object_method(spec->patcher, S("front"));
        return 1;
    }
    // Lookups made while the patcher loads go through this project first.
    eventcontext_begin(0, 0, nullptr, x);
    long result = 0;
    char name[KIVO_PATH_MAX];
    short folder = 0;
    long locality = spec->local;
    t_object *p = nullptr;
    t_fourcc type = 0;
    // The do/while(false) lets each exit break out to eventcontext_end, keeping it paired with
    // eventcontext_begin.
    do {
        if (project_locate_dataspec(x, spec, name, &folder, &locality) != 0) break;
        if (folder == kProjectEmbedded) {
            p = spec->embeddedpatcher;
        } else {
            t_fourcc types[TYPELIST_SIZE];
            short ntypes = 0;
            typelist_make(types, 1 | 8 | 64, &ntypes);
            if (path_getkivofiletype(name, folder, &type) != 0) type = 0;
            if (!type || !typelist_included(type, types, ntypes)) {
                result = jed_openfile(name, folder) == 0 ? 1 : 0;
                break;
            }
            p = static_cast<t_object *>(fileload_type(name, folder, type));
            if (!p) {
                result = 1;
                break;
            }
            recent_add(name, folder, type);
        }
        if (!p) break;
        // Every opened object except those of this one file type gets this project as its
        // "project" attribute.
        if (type != KIVO_FOURCC('a', 'k', 'v', 'd')) object_attr_setobj(p, S("project"), &x->ob);
        if (visible) object_method(p, S("vis"));
        // Attaching lets the project hear from the patcher; this and the count are undone in
        // project_free_dataspec.
        object_attach_byptr_register(x, p, S("nobox"));
        spec->patcher = p;
        ++x->openpatchers;
        result = 1;
    } while (false);
    eventcontext_end();
    return result;
}

// Looks only in the first category list, matching lowername exactly, and opens the item when
// needed; null when no item matches or opening sets no patcher.
t_object *project_open_patcher(t_project *x, const char *name, long visible) {
    if (!x || !name) return nullptr;
    const std::string key = lower(name);
    for (t_project_dataspec *spec : kivo::projects::list_items<t_project_dataspec>(x->items[0])) {
        if (!spec || key != spec->lowername) continue;
        if (!spec->patcher) project_open_dataspec_vis(x, spec, visible);
        return spec->patcher;
    }
    return nullptr;
}

void project_watch_dataspec(t_project *x, t_project_dataspec *spec) { project_watch_dataspec_forfile(x, spec, 0); }

// Folder 0 means locate first; an item that is not found, or found with folder 0, returns here
// with its old watcher untouched.
void project_watch_dataspec_forfile(t_project *x, t_project_dataspec *spec, short folder) {
    if (!x || !spec || x->freeing) return;
    char name[KIVO_PATH_MAX];
    std::snprintf(name, sizeof name, "%s", spec->name->name);
    if (!folder) {
        short f = 0;
        if (project_locate_dataspec(x, spec, name, &f, nullptr) != 0 || !f) return;
        folder = f;
    }
    // Reading dependencies again watches every one again: a watcher already
    // on that file stays.
    if (spec->watcher && spec->watchedfolder == folder && !spec->missing && std::strcmp(name, spec->name->name) == 0)
        return;
    if (spec->watcher) object_free(spec->watcher);
    spec->watcher = nullptr;
    // Missing and embedded items end up without a watcher.
    if (spec->missing || folder == kProjectEmbedded || spec->folder == kProjectEmbedded) return;
    spec->watcher = filewatcher_new(&x->ob, folder, name);
    // Kept for the sameness check above.
    spec->watchedfolder = folder;
    if (spec->watcher) filewatcher_start(spec->watcher);
}

// Only with showdependencies on and only for patchers and help files. An embedded patcher writes
// itself into a new dictionary, where a nonzero answer counts as failure; a file is read from
// disk.
void project_add_dependencies_forspec(t_project *x, t_project_dataspec *spec) {
    if (!x || !spec || !x->showdependencies || !project_spec_ispatcher(spec)) return;
    char name[KIVO_PATH_MAX];
    short folder = 0;
    if (project_locate_dataspec(x, spec, name, &folder, nullptr) != 0) return;
    t_dictionary *d = nullptr;
    if (folder == kProjectEmbedded) {
        d = dictionary_new();
        if (!d) return;
        if (object_method(spec->embeddedpatcher, S("appendtodictionary"), d)) {
            object_free(d);
            return;
        }
    } else if (dictionary_read(name, folder, &d) != KIVO_ERR_NONE) {
        d = nullptr;
    }
    if (!d) return;
    t_object *pd = nullptr;
    if (dictionary_getdictionary(d, S("patcher"), &pd) == KIVO_ERR_NONE && pd) {
        auto *patcher = reinterpret_cast<t_dictionary *>(pd);
        long ac = 0;
        t_atom *av = nullptr;
        if (!dictionary_hasentry(patcher, S("dependency_cache")) ||
            dictionary_getatoms(patcher, S("dependency_cache"), &ac, &av) != KIVO_ERR_NONE) {
            // Records whether the patcher had a readable cache.
            spec->nodependencycache = 1;
        } else {
            spec->nodependencycache = 0;
            // The atoms belong to the dictionary, which stays alive here.
            for (long i = 0; i < ac; ++i)
                if (av && atomisdictionary(av + i))
                    read_dependency(x, spec, reinterpret_cast<t_dictionary *>(atom_getobj(av + i)));
        }
    }
    object_free(d);
}

// Old links are dropped without cascade, the cache is read again (relinking what it still lists),
// and implicit items left without parents are then freed.
void project_update_dependencies_forspec(t_project *x, t_project_dataspec *spec) {
    if (!x || !spec) return;
    remove_parent(x, spec, false);
    project_add_dependencies_forspec(x, spec);
    // Freeing one orphan can orphan another: sweep until none is left.
    for (int pass = 0; pass < 64; ++pass) {
        bool any = false;
        for (t_project_dataspec *s : all_items(x))
            if (!s->isexplicit && !has_parents(s)) any = true;
        if (!any) break;
        project_iterate_specs(x, sweep_orphans, nullptr);
    }
}

// Every item is located again; none is freed.
void project_items_relocate(t_project *x) { project_iterate_specs(x, relocate_one, nullptr); }

// Leaves the pointer null, so a later lookup builds a new index.
void project_nameindex_free(t_project *x) {
    delete static_cast<NameIndex *>(x->nameindex);
    x->nameindex = nullptr;
}

// Needs autoorganize, a project not being freed and a project path. A missing sub-folder frees its
// watcher; an existing watcher is kept and started again.
void project_filewatchers_start(t_project *x) {
    if (!x || !x->autoorganize || x->freeing || !project_has_path(x)) return;
    for (int i = 0; i < 6; ++i) {
        short folder = x->folder;
        // Slot 0 keeps the project folder; the others switch to their sub-folder, or 0 when it
        // cannot be found.
        if (kWatchedFolders[i] && (path_getpath(x->folder, kWatchedFolders[i], &folder) != 0 || !folder)) folder = 0;
        if (!folder) {
            if (x->folderwatchers[i]) object_free(x->folderwatchers[i]);
            x->folderwatchers[i] = nullptr;
            continue;
        }
        if (!x->folderwatchers[i]) x->folderwatchers[i] = filewatcher_new(&x->ob, folder, "");
        if (x->folderwatchers[i]) filewatcher_start(x->folderwatchers[i]);
    }
}

// Watchers are stopped but kept, so project_filewatchers_start can reuse them.
void project_filewatchers_stop(t_project *x) {
    for (t_filewatcher *w : x->folderwatchers)
        if (w) filewatcher_stop(w);
}

void project_filewatchers_free(t_project *x) {
    for (t_filewatcher *&w : x->folderwatchers) {
        if (w) object_free(w);
        w = nullptr;
    }
}

// Frees the item and folder watchers but leaves the items themselves.
void project_releaseresources(t_project *x) {
    for (t_project_dataspec *spec : all_items(x)) {
        if (spec->watcher) object_free(spec->watcher);
        spec->watcher = nullptr;
    }
    project_filewatchers_free(x);
}

// Patchers and help files both count as patchers.
long project_spec_ispatcher(const t_project_dataspec *spec) {
    return spec && (spec->kind == gensym("patcher") || spec->kind == gensym("helpfile")) ? 1 : 0;
}

// 1 only when the embedded patcher's "project" attribute is this project.
long project_spec_holdsproject(const t_project_dataspec *spec, t_project *x) {
    return spec && spec->embeddedpatcher &&
                   object_attr_getobj(spec->embeddedpatcher, gensym("project")) == &x->ob
               ? 1
               : 0;
}

// Marks each direct parent; nothing here clears the marks.
void project_dataspec_markparents(t_project_dataspec *spec) {
    if (!spec || !spec->parents) return;
    for (t_project_dataspec *p : kivo::projects::list_items<t_project_dataspec>(spec->parents))
        if (p) p->marked = 1;
}

// A named change re-reads that item's dependencies and sends "modified"; unknown names are
// ignored. With no name, organizing is tried first when autoorganize is on, and a nonzero result
// ends here; otherwise the search path is rebuilt with the folder watchers stopped around it.
void project_filechanged(t_project *x, const char *name) {
    if (!x || x->freeing) return;
    if (name && name[0]) {
        t_project_dataspec *spec = project_find_dataspec(x, name);
        if (!spec) return;
        project_update_dependencies_forspec(x, spec);
        t_project_pathrecord rec;
        project_dataspec_topath(x, spec, &rec);
        object_notify(x, gensym("modified"), &rec);
        project_update_view(x);
        return;
    }
    if (x->autoorganize && project_organize(x, 0)) return;
    project_filewatchers_stop(x);
    project_searchpath_rebuild(x);
    project_filewatchers_start(x);
}

} // extern "C"
#pragma GCC visibility pop

} // namespace kivo_project_items
