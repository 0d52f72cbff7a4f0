/*
 * Weak fallbacks for the project's search path, lookups and opening: the
 * least that items and the project file need (a search path of folders in
 * a fast cache, lookups through it and then the global search order, the
 * first read of the project file). The search-path, lookup and loading
 * sources define the full functions, which take precedence.
 *
 * Compiles alone (cmake/library_unity_skip.txt): a unit holding both
 * definitions refuses the second.
 */
#include "projects/project_internal.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/charset.h"
#include "kivo/json.h"
#include "kivo/kivo.h"

// Marks each definition below as a weak symbol, so a strong definition of the same name elsewhere
// in the link replaces it.
#define KIVO_SEAM __attribute__((weak))

namespace kivo_project_seams {
namespace {

// Shorthand for gensym, used for the fixed symbols below.
t_symbol *S(const char *s) { return gensym(s); }

// Adds folder to the cache and, when recursive, each subfolder the skip rule allows, depth first;
// below depth 32 the walk stops, so with the top at depth 0 the deepest folder added is at depth
// 33.
void add_recursive(t_pathcache_fast *cache, short folder, bool recursive, int depth) {
    pathcache_fast_addfolder(cache, folder);
    if (!recursive || depth > 32) return;
    t_folderiterator *it = path_openfolder(folder);
    if (!it) return;
    t_fourcc type = 0;
    char name[KIVO_FILENAME_MAX];
    // Subfolder names are gathered first and the iterator is closed before descending, so only one
    // folder listing is open at a time.
    std::vector<std::string> subs;
    while (path_foldernextfile(it, &type, name, 0))
        if (type == PATH_TYPE_FOLDER && !project_folder_skipped(name)) subs.emplace_back(name);
    path_closefolder(it);
    for (const std::string &s : subs) {
        short sub = 0;
        // A name that no longer resolves to a folder id is passed over.
        if (path_getpath(folder, s.c_str(), &sub) == 0 && sub) add_recursive(cache, sub, true, depth + 1);
    }
}

} // namespace

// The header's functions, defined inside the namespace so that its
// helpers need no using-directive (which a unity build would carry into
// the next source). The compiler does not carry the header's visibility
// to a C function defined in a namespace: it is given here again.
#pragma GCC visibility push(default)
extern "C" {
// Defined inside the namespace, these would take the hidden visibility of
// the build; they are the header's (default) functions.
#pragma GCC visibility push(default)

KIVO_SEAM void project_searchpath_classinit(t_class *) {}

KIVO_SEAM long project_searchpath_doadd(t_project *x, t_symbol *path, long recursive, long index, long enabled,
                                        t_symbol *label) {
    // Answers -1 for a missing project or an absent entry list.
    if (!x || !x->searchpath) return -1;
    short folder = 0;
    if (path && path->name[0] && path != S("<none>")) {
        char name[KIVO_PATH_MAX] = {};
        // Only a folder is accepted: a path naming a file leaves name non-empty and is refused
        // with -1.
        if (path_frompathname(path->name, &folder, name) != 0 || name[0] || !folder) return -1;
    } else {
        path = S("<none>");
    }
    t_project_searchpath_entry *e = nullptr;
    // An entry for the same folder is unlinked and reused with the new fields, which keeps at most
    // one entry per folder.
    if (folder)
        for (t_atom_long i = 0, n = linklist_getsize(x->searchpath); i < n; ++i) {
            auto *old = static_cast<t_project_searchpath_entry *>(linklist_getindex(x->searchpath, i));
            if (old && old->folder == folder) {
                linklist_chuckindex(x->searchpath, i);
                e = old;
                break;
            }
        }
    if (!e) e = reinterpret_cast<t_project_searchpath_entry *>(sysmem_newptrclear(sizeof *e));
    if (!e) return -1;
    e->owner = &x->ob;
    e->path = path;
    e->folder = folder;
    e->recursive = recursive ? 1 : 0;
    e->enabled = enabled ? 1 : 0;
    e->label = label ? label : S("");
    e->self = 0;
    // The project's own folder always becomes the self entry at index 0, recursive and enabled
    // whatever was asked, and answers 0.
    if (folder && folder == project_getprojectfolder(x)) {
        e->self = e->recursive = e->enabled = 1;
        return linklist_insertindex(x->searchpath, e, 0) < 0 ? -1 : 0;
    }
    // An index out of range appends: with 3 entries, index 5 or -1 becomes 3.
    if (index < 0 || index >= linklist_getsize(x->searchpath)) index = linklist_getsize(x->searchpath);
    return linklist_insertindex(x->searchpath, e, index) < 0 ? -1 : index;
}

KIVO_SEAM void project_searchpath_addself(t_project *x) {
    if (!project_has_path(x) || !x->searchpath) return;
    char full[KIVO_PATH_MAX];
    // Without a full path for the project folder, the search path is left as it is.
    if (path_topotentialname(x->folder, "", full, 0) != 0) return;
    // Walks from the end so that a deletion does not shift the entries still to be checked.
    for (t_atom_long i = linklist_getsize(x->searchpath) - 1; i >= 0; --i) {
        auto *e = static_cast<t_project_searchpath_entry *>(linklist_getindex(x->searchpath, i));
        if (e && e->self) linklist_deleteindex(x->searchpath, i);
    }
    // Re-adding the folder lets doadd mark it as self and put it at index 0.
    project_searchpath_doadd(x, S(full), 1, -1, 1, nullptr);
}

// Clears the pointer after freeing, so a second call does nothing.
KIVO_SEAM void project_searchpath_free(t_project *x) {
    if (x && x->cache) object_free(x->cache);
    if (x) x->cache = nullptr;
}

// Builds a new cache from scratch; entries that are disabled or have no folder add nothing.
KIVO_SEAM void project_searchpath_rebuild(t_project *x) {
    if (!x) return;
    project_searchpath_free(x);
    x->cache = pathcache_fast_new();
    if (!x->cache || !x->searchpath) return;
    for (t_atom_long i = 0, n = linklist_getsize(x->searchpath); i < n; ++i) {
        auto *e = static_cast<t_project_searchpath_entry *>(linklist_getindex(x->searchpath, i));
        if (e && e->enabled && e->folder) add_recursive(x->cache, e->folder, e->recursive != 0, 0);
    }
}

// Answers a new block from sysmem_newptr that the caller releases with sysmem_freeptr, or null
// when the key is absent or not a string.
KIVO_SEAM char *project_dictionary_getconformedstring(t_dictionary *d, t_symbol *key) {
    const char *s = nullptr;
    if (!d || !key || !dictionary_hasentry(d, key) || dictionary_getstring(d, key, &s) != KIVO_ERR_NONE || !s)
        return nullptr;
    char *conformed = nullptr;
    // When conforming reports 1 the conformed text is copied and its buffer freed; otherwise the
    // original text is copied as it is.
    if (kivostring_conform(s, -1, &conformed, nullptr) == 1 && conformed) {
        char *copy = reinterpret_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(std::strlen(conformed) + 1)));
        if (copy) std::strcpy(copy, conformed);
        sysmem_freeptr(conformed);
        return copy;
    }
    char *copy = reinterpret_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(std::strlen(s) + 1)));
    if (copy) std::strcpy(copy, s);
    return copy;
}

// Turns the conformed copy into a symbol and frees the copy, so the caller owns nothing.
KIVO_SEAM t_symbol *project_dictionary_getconformedsym(t_dictionary *d, t_symbol *key) {
    char *s = project_dictionary_getconformedstring(d, key);
    if (!s) return nullptr;
    t_symbol *r = gensym(s);
    sysmem_freeptr(s);
    return r;
}

// A null name counts as skipped; names match exactly or by prefix, so "discarded_old" and
// "duplicates2" are both skipped.
KIVO_SEAM long project_folder_skipped(const char *name) {
    if (!name) return 1;
    return !std::strcmp(name, ".git") || !std::strcmp(name, ".svn") || !std::strcmp(name, "_DeletedItems") ||
                   !std::strncmp(name, "discarded", 9) || !std::strncmp(name, "duplicates", 10)
               ? 1
               : 0;
}

// Answers 0 with a warning for an unnamed project, and 0 for a project with no folder or an
// embedded one.
KIVO_SEAM short project_getprojectfolder(t_project *x) {
    if (!x) return 0;
    if (!x->name || !x->name->name[0]) {
        object_warn(&x->ob, "project has invalid name (project_getprojectfolder()): what went wrong?");
        return 0;
    }
    return x->folder && x->folder != kProjectEmbedded ? x->folder : 0;
}

// No development folder here: always 0.
KIVO_SEAM short project_get_devpath(t_project *) { return 0; }

// Looks only in the project's cache; folder is zeroed first, so a failed lookup leaves it 0.
KIVO_SEAM short project_doresolvefile(t_project *x, char *name, short *folder, long) {
    if (folder) *folder = 0;
    if (!x || !x->cache || !name || !name[0]) return -1;
    t_fourcc type = 0;
    return pathcache_fast_locatefile(x->cache, name, folder, &type, nullptr, 0) == 0 ? 0 : -1;
}

// Tries the cache by whole name, then the cache with the given types, then the global search
// without the default folders; locality is 1 for a hit in the cache and 0 for a global one.
KIVO_SEAM short project_locatefile_flags(t_project *x, char *name, short *folder, t_fourcc *type,
                                         const t_fourcc *types, short ntypes, long *locality, long flags) {
    if (!x || !name || !name[0]) return -1;
    // A copy of the name, put back after each failed attempt, since a lookup may rewrite name.
    char given[KIVO_PATH_MAX];
    std::snprintf(given, sizeof given, "%s", name);
    short f = 0;
    t_fourcc t = 0;
    if (project_doresolvefile(x, name, &f, 1) == 0) {
        if (folder) *folder = f;
        // A hit by whole name gives no file type, so type is set to 0.
        if (type) *type = 0;
        if (locality) *locality = 1;
        return 0;
    }
    if (!x->cache || ntypes > 0) {
        // The cache is looked up by whole names; suffixes come from the types.
        if (x->cache && pathcache_fast_locatefile(x->cache, name, &f, &t, types, ntypes) == 0) {
            if (folder) *folder = f;
            if (type) *type = t;
            if (locality) *locality = 1;
            return 0;
        }
        std::snprintf(name, KIVO_PATH_MAX, "%s", given);
    }
    if (locatefile_extended_flags(name, &f, &t, types, ntypes, flags | LOCATEFILE_SKIP_DEFAULT) == 0) {
        if (folder) *folder = f;
        if (type) *type = t;
        if (locality) *locality = 0;
        return 0;
    }
    std::snprintf(name, KIVO_PATH_MAX, "%s", given);
    return -1;
}

// Tries folder itself, then each allowed subfolder depth first; on total failure the error from
// the top folder is answered.
KIVO_SEAM short project_path_resolvefile_recursive(const char *name, short folder, short *out) {
    if (!name || !name[0] || !folder || !out) return -1;
    char buf[KIVO_PATH_MAX];
    // The name is resolved from a copy so that the caller's string stays as given.
    std::snprintf(buf, sizeof buf, "%s", name);
    short err = path_resolvefile(buf, folder, out);
    if (err == 0) return 0;
    t_folderiterator *it = path_openfolder(folder);
    if (!it) return err;
    t_fourcc type = 0;
    char entry[KIVO_FILENAME_MAX];
    std::vector<std::string> subs;
    while (path_foldernextfile(it, &type, entry, 0))
        if (type == PATH_TYPE_FOLDER && !project_folder_skipped(entry)) subs.emplace_back(entry);
    path_closefolder(it);
    for (const std::string &s : subs) {
        short sub = 0;
        if (path_getpath(folder, s.c_str(), &sub) == 0 && sub && project_path_resolvefile_recursive(name, sub, out) == 0)
            return 0;
    }
    return err;
}

KIVO_SEAM t_object *project_load(const char *name, short path, long) {
    if (!name || !name[0]) return nullptr;
    std::string base = name;
    // Everything from ".kivoproj" on is cut off: "song.kivoproj" makes a project named "song" in
    // folder path.
    const std::size_t cut = base.find(".kivoproj");
    if (cut != std::string::npos) base.resize(cut);
    t_project *x = project_create(gensym(base.c_str()), path, 0);
    return x ? &x->ob : nullptr;
}

// Nothing to release here.
KIVO_SEAM void project_unload(t_project *) {}

KIVO_SEAM void project_initload(t_project *x) {
    if (!project_has_path(x)) return;
    char file[KIVO_PATH_MAX];
    // The project file is "<name>.kivoproj" in the project's folder.
    std::snprintf(file, sizeof file, "%s.kivoproj", x->name->name);
    t_dictionary *d = nullptr;
    // A file that is missing or unreadable leaves the project as it was.
    if (dictionary_read(file, x->folder, &d) != KIVO_ERR_NONE || !d) return;
    // The project is cleared before the file is read into it, so old contents are not merged with
    // new.
    project_clear(x);
    project_deserialize(x, d);
    object_free(d);
    project_update_view(x);
}

#pragma GCC visibility pop
} // extern "C"
#pragma GCC visibility pop

} // namespace kivo_project_seams
