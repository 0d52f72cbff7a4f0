/*
 * A project's own search path: its entries (the project's folder first, as
 * the self entry), the messages and the File Preferences window's slot
 * callbacks that edit them, the fast cache built from them, and the
 * folders handed to the file system for searches made on the project's
 * behalf.
 *
 * Invariants: at most one entry per folder; a self entry only at index 0;
 * the cache (when there is one) holds exactly the folders of the enabled
 * entries (with the allowed subfolders of recursive ones) as they were at
 * the last rebuild. Every edit that moves folders in or out rebuilds it
 * before items are located again, so an item in a newly added folder is
 * found at once. Main thread only.
 */
#include "projects/project_internal.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/obex_internal.h"
#include "files/search_internal.h"
#include "kivo/database.h"
#include "kivo/kivo.h"
#include "objects/filepreferences_internal.h"
#include "prefs/translation.h"

namespace {

using kivo::obex::as_method;

t_symbol *S(const char *s) { return gensym(s); }
t_symbol *none_sym() { return gensym("<none>"); }

t_project_searchpath_entry *entry_at(t_project *x, long index) {
    if (!x->searchpath || index < 0) return nullptr;
    return static_cast<t_project_searchpath_entry *>(linklist_getindex(x->searchpath, index));
}

long entry_count(t_project *x) { return x->searchpath ? static_cast<long>(linklist_getsize(x->searchpath)) : 0; }

// The entries in order, in one walk of the list (asking for them by index
// walks it from the start each time).
std::vector<t_project_searchpath_entry *> entries_of(t_project *x) {
    std::vector<t_project_searchpath_entry *> out;
    if (!x->searchpath) return out;
    linklist_funall(
        x->searchpath,
        [](void *item, void *data) -> long {
            static_cast<std::vector<t_project_searchpath_entry *> *>(data)->push_back(
                static_cast<t_project_searchpath_entry *>(item));
            return 0;
        },
        &out);
    return out;
}

// Calls fn for each subfolder of folder that the skip rule allows, depth
// first, in the order the folder listing gives. Links may loop, so the
// walk stops at a depth no real tree of folders reaches.
template <typename Fn> void each_subfolder(short folder, Fn &&fn, int depth = 0) {
    if (depth > 64) return;
    t_folderiterator *it = path_openfolder(folder);
    if (!it) return;
    t_fourcc type = 0;
    char name[KIVO_FILENAME_MAX];
    while (path_foldernextfile(it, &type, name, 0)) {
        if (type != PATH_TYPE_FOLDER || project_folder_skipped(name)) continue;
        short sub = 0;
        if (path_getpath(folder, name, &sub) != 0 || !sub) continue;
        fn(sub);
        each_subfolder(sub, fn, depth + 1);
    }
    path_closefolder(it);
}

// Every subfolder, without the skip rule, deepest first.
void each_subfolder_all_deepest_first(short folder, std::vector<short> &out, int depth = 0) {
    if (depth > 64) return;
    t_folderiterator *it = path_openfolder(folder);
    if (!it) return;
    t_fourcc type = 0;
    char name[KIVO_FILENAME_MAX];
    while (path_foldernextfile(it, &type, name, 0)) {
        if (type != PATH_TYPE_FOLDER) continue;
        short sub = 0;
        if (path_getpath(folder, name, &sub) != 0 || !sub) continue;
        each_subfolder_all_deepest_first(sub, out, depth + 1);
        out.push_back(sub);
    }
    path_closefolder(it);
}

std::string fullpath(short folder) {
    char buf[KIVO_PATH_MAX];
    if (path_topotentialname(folder, "", buf, 0) != 0) return {};
    return buf;
}

// The folder a path names, or 0 (also for a file). Found by the global
// search without the default folder list, as a name given alone may be.
short folder_of(const char *path) {
    char buf[KIVO_PATH_MAX];
    strncpy_zero(buf, path, sizeof buf);
    short id = 0;
    char file[KIVO_FILENAME_MAX] = "";
    if (path_frompathname(buf, &id, file) == 0) {
        if (!file[0]) return id;
        short sub = 0;
        return path_getpath(id, file, &sub) == 0 ? sub : 0;
    }
    t_fourcc type = 0;
    if (locatefile_extended_flags_internal(buf, &id, &type, nullptr, 0, LOCATEFILE_SKIP_DEFAULT) != 0 ||
        type != PATH_TYPE_FOLDER)
        return 0;
    short sub = 0;
    return path_getpath(id, buf, &sub) == 0 ? sub : 0;
}

// Folders a rebuild has put in the cache and not yet offered to the file
// database, per project. The offers wait for the next idle moment: they
// index every file of every folder, which is most of what opening a large
// project would cost, and nothing a project does waits on the index.
std::unordered_map<t_project *, std::vector<short>> s_unoffered;

void offer_folders(void *target, t_symbol *, short, t_atom *) {
    auto *x = static_cast<t_project *>(target);
    if (!project_islive(x)) return;
    auto it = s_unoffered.find(x);
    if (it == s_unoffered.end()) return;
    const std::vector<short> folders = std::move(it->second);
    s_unoffered.erase(it);
    // One transaction for them all: a commit per folder took seconds for
    // hundreds of folders.
    kivodb_transaction_start();
    for (short folder : folders) {
        eventcontext_begin(EVENTCONTEXT_CLASS_UNKNOWN, EVENTCONTEXT_VARIANT_NONE, nullptr, x);
        kivodb_addfolder(folder);
        eventcontext_end();
    }
    kivodb_transaction_end();
}

// The search path's folders changed: the cache first, then the items.
void relocate(t_project *x) {
    project_searchpath_rebuild(x);
    project_items_relocate(x);
    project_update_view(x);
}

// ---- messages

t_kivo_err sp_add(t_project *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    if (rv) atom_setlong(rv, -1);
    if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM) return KIVO_ERR_GENERIC;
    const long recursive = argc > 1 ? static_cast<long>(atom_getlong(argv + 1)) : 0;
    const long index = argc > 2 ? static_cast<long>(atom_getlong(argv + 2)) : -1;
    const long enabled = argc > 3 ? static_cast<long>(atom_getlong(argv + 3)) : 1;
    t_symbol *label = argc > 4 ? atom_getsym(argv + 4) : nullptr;
    const long r = project_searchpath_doadd(x, atom_getsym(argv), recursive, index, enabled, label);
    if (rv) atom_setlong(rv, r);
    if (r < 0) return KIVO_ERR_GENERIC;
    relocate(x);
    return KIVO_ERR_NONE;
}

void sp_remove(t_project *x, t_atom_long index) {
    if (index <= 0) return;
    t_project_searchpath_entry *e = entry_at(x, static_cast<long>(index));
    if (!e || e->self) return;
    linklist_deleteindex(x->searchpath, index);
    relocate(x);
}

void sp_list(t_project *x) {
    const long n = entry_count(x);
    for (long i = 0; i < n; ++i)
        if (t_project_searchpath_entry *e = entry_at(x, i))
            object_post(&x->ob, "%ld: %s (e: %d, r: %d)", i, e->path ? e->path->name : "", e->enabled, e->recursive);
}

void sp_reorder(t_project *x, t_atom_long index, t_atom_long to) {
    if (index <= 0) return;
    t_project_searchpath_entry *e = entry_at(x, static_cast<long>(index));
    if (!e) return;
    linklist_chuckindex(x->searchpath, index);
    if (to <= 0 || linklist_insertindex(x->searchpath, e, to) < 0) linklist_append(x->searchpath, e);
    x->searchpathchanged = 1;
}

// Turning recursion or an entry on or off changes which folders the cache
// holds, so it is rebuilt now rather than at some later rebuild.
void sp_recursive(t_project *x, t_atom_long index, t_atom_long flag) {
    t_project_searchpath_entry *e = entry_at(x, static_cast<long>(index));
    if (!e || e->self) return;
    e->recursive = flag ? 1 : 0;
    relocate(x);
}

void sp_enable(t_project *x, t_atom_long index, t_atom_long flag) {
    t_project_searchpath_entry *e = entry_at(x, static_cast<long>(index));
    if (!e || e->self) return;
    e->enabled = flag ? 1 : 0;
    relocate(x);
}

void sp_locatefile(t_project *x, t_symbol *name, t_atom_long global) {
    if (!name) return;
    char buf[KIVO_PATH_MAX];
    strncpy_zero(buf, name->name, sizeof buf);
    short folder = 0;
    t_fourcc type = 0;
    long locality = global ? 0 : 1;
    project_locatefile_flags(x, buf, &folder, &type, nullptr, 0, &locality, 0);
}

t_atom_long sp_getsearchpath(t_project *x, long *count, short **paths) {
    return project_getsearchpath(x, count, paths);
}

t_kivo_err sp_window(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (rv) atom_setlong(rv, 0);
    if (!x->searchpathwindow) {
        x->searchpathwindow = static_cast<t_object *>(object_new(S("nobox"), S("filepreferences"), x));
        if (!x->searchpathwindow) return KIVO_ERR_NONE;
        object_attach_byptr_register(x, x->searchpathwindow, S("nobox"));
    }
    object_attr_setsym(x->searchpathwindow, S("title"), gensym_tr("Project Search Paths"));
    filepreferences_doshow(x->searchpathwindow);
    if (rv) atom_setlong(rv, 1);
    return KIVO_ERR_NONE;
}
long always_enabled(t_project *) { return 1; }

// ---- slot callbacks: slot n is entry n - 1; slot 1 is the project's own folder

long slot_index(t_ptr_int slot) { return static_cast<long>(slot) - 1; }

void ps_getname(t_project *x, t_ptr_int slot, t_symbol **out) {
    if (!x->searchpath || !out) return;
    if (slot == 1) {
        *out = S("project default");
        return;
    }
    t_project_searchpath_entry *e = entry_at(x, slot_index(slot));
    if (e && e->label && e->label->name[0]) {
        *out = e->label;
        return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "project_searchpath_%ld", slot_index(slot));
    *out = S(buf);
}

void ps_setname(t_project *x, t_ptr_int slot, t_symbol *label) {
    if (t_project_searchpath_entry *e = entry_at(x, slot_index(slot))) e->label = label ? label : S("");
}

void ps_getpath(t_project *x, t_ptr_int slot, t_symbol **out) {
    if (!out) return;
    t_project_searchpath_entry *e = entry_at(x, slot_index(slot));
    *out = e ? e->path : S("");
}

t_atom_long ps_setpath(t_project *x, t_ptr_int slot, t_symbol *path) {
    const long index = slot_index(slot);
    long recursive = 0, enabled = 1;
    t_symbol *label = nullptr;
    if (t_project_searchpath_entry *e = entry_at(x, index)) {
        recursive = e->recursive;
        enabled = e->enabled;
        label = e->label;
        linklist_deleteindex(x->searchpath, index);
    }
    x->searchpathchanged = 1;
    return project_searchpath_doadd(x, path, recursive, index, enabled, label);
}

void ps_getflags(t_project *x, t_ptr_int slot, long *flags) {
    if (!flags) return;
    t_project_searchpath_entry *e = entry_at(x, slot_index(slot));
    *flags = e && e->recursive ? 1 : 0;
}

void ps_setflags(t_project *x, t_ptr_int slot, t_ptr_int flags) {
    if (t_project_searchpath_entry *e = entry_at(x, slot_index(slot))) e->recursive = (flags & 1) ? 1 : 0;
    x->searchpathchanged = 1;
}

t_atom_long ps_isreadonly(t_project *, t_ptr_int slot) { return slot == 1 ? 1 : 0; }
t_atom_long ps_getprefsize(t_project *x) { return entry_count(x); }

void ps_addslot(t_project *x, t_ptr_int slot, t_symbol *path, t_ptr_int flags, t_symbol *label) {
    project_searchpath_doadd(x, path, (flags & 1) ? 1 : 0, slot_index(slot), 1, label);
    x->searchpathchanged = 1;
}

void ps_removeslot(t_project *x, t_ptr_int slot) {
    const long index = slot_index(slot);
    t_project_searchpath_entry *e = entry_at(x, index);
    if (e && !e->self) linklist_deleteindex(x->searchpath, index);
    x->searchpathchanged = 1;
}

t_handle ps_listpaths(t_project *x) {
    const long n = entry_count(x);
    if (!n) return nullptr;
    std::string text;
    for (long i = 0; i < n; ++i) {
        t_project_searchpath_entry *e = entry_at(x, i);
        if (!e || e->path == none_sym() || !e->folder) continue;
        text += fullpath(e->folder) + "\n";
        if (e->recursive) each_subfolder(e->folder, [&](short sub) { text += fullpath(sub) + "\n"; });
    }
    t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(text.size() + 1));
    if (!h) return nullptr;
    std::memcpy(*h, text.c_str(), text.size() + 1);
    return h;
}

} // namespace

extern "C" {

long project_folder_skipped(const char *name) {
    if (!name) return 1;
    if (!std::strcmp(name, ".git") || !std::strcmp(name, ".svn") || !std::strcmp(name, "_DeletedItems")) return 1;
    return !std::strncmp(name, "discarded", 9) || !std::strncmp(name, "duplicates", 10) ? 1 : 0;
}

long project_searchpath_doadd(t_project *x, t_symbol *path, long recursive, long index, long enabled,
                              t_symbol *label) {
    if (!x || !x->searchpath) return -1;
    t_project_searchpath_entry *e = nullptr;
    short folder = 0;
    if (!path || !path->name[0] || path == none_sym()) {
        path = none_sym();
    } else {
        folder = folder_of(path->name);
        if (!folder) return -1;
        const std::vector<t_project_searchpath_entry *> all = entries_of(x);
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] && all[i]->folder == folder) {
                linklist_chuckindex(x->searchpath, static_cast<t_atom_long>(i));
                e = all[i];
                break;
            }
        }
    }
    if (!e) e = reinterpret_cast<t_project_searchpath_entry *>(sysmem_newptrclear(sizeof(t_project_searchpath_entry)));
    if (!e) return -1;
    e->owner = &x->ob;
    e->path = path;
    e->folder = folder;
    e->recursive = recursive ? 1 : 0;
    e->enabled = enabled ? 1 : 0;
    e->label = label ? label : S("");
    e->self = 0;
    if (folder && folder == project_getprojectfolder(x)) {
        e->recursive = e->enabled = e->self = 1;
        return static_cast<long>(linklist_insertindex(x->searchpath, e, 0));
    }
    if (index < 0 || index >= entry_count(x)) {
        // Appending answers the new count: the entry's index is one less.
        const t_atom_long count = linklist_append(x->searchpath, e);
        return count < 0 ? -1 : static_cast<long>(count - 1);
    }
    return static_cast<long>(linklist_insertindex(x->searchpath, e, index));
}

void project_searchpath_addself(t_project *x) {
    if (!x || !x->name || !x->name->name[0] || !x->folder || x->folder == kProjectEmbedded || !x->searchpath)
        return;
    const std::string full = fullpath(x->folder);
    if (full.empty()) return;
    for (long i = entry_count(x) - 1; i >= 0; --i)
        if (t_project_searchpath_entry *e = entry_at(x, i); e && e->self) linklist_deleteindex(x->searchpath, i);
    project_searchpath_doadd(x, S(full.c_str()), 1, -1, 1, nullptr);
}

void project_searchpath_free(t_project *x) {
    s_unoffered.erase(x);
    if (!x->cache) return;
    // Folders the global search path holds stay in the file database: the
    // browser finds their files whether or not a project is open.
    std::unordered_set<short> global;
    for (t_pathlink *l = pathlist_head(pathlist_get(PATHLIST_SEARCH)); l; l = l->next) global.insert(l->path);
    if (!x->nodatabase) kivodb_transaction_start();
    for (t_project_searchpath_entry *e : entries_of(x)) {
        if (!e || !e->folder || x->nodatabase) continue;
        std::vector<short> all;
        each_subfolder_all_deepest_first(e->folder, all);
        all.push_back(e->folder);
        for (short f : all)
            if (!global.count(f)) kivodb_removefolder(f);
    }
    if (!x->nodatabase) kivodb_transaction_end();
    object_free(x->cache);
    x->cache = nullptr;
}

void project_searchpath_rebuild(t_project *x) {
    project_searchpath_free(x);
    x->cache = pathcache_fast_new();
    if (!x->cache) return;
    std::vector<short> offers;
    auto add = [x, &offers](short folder) {
        pathcache_fast_addfolder(x->cache, folder);
        if (!x->nodatabase) offers.push_back(folder);
    };
    for (t_project_searchpath_entry *e : entries_of(x)) {
        if (!e || !e->enabled || !e->folder) continue;
        add(e->folder);
        if (e->recursive) each_subfolder(e->folder, add);
    }
    if (offers.empty()) return;
    s_unoffered[x] = std::move(offers);
    defer_low(x, offer_folders, nullptr, 0, nullptr);
}

long project_getsearchpath(t_project *x, long *count, short **paths) {
    if (!count || !paths) return 0;
    std::vector<short> got;
    std::unordered_set<short> seen;
    auto add = [&](short f) {
        if (seen.insert(f).second) got.push_back(f);
    };
    for (t_linklist *l : x->items) {
        const t_atom_long n = l ? linklist_getsize(l) : 0;
        for (t_atom_long k = n - 1; k >= 0; --k) {
            auto *d = static_cast<t_project_dataspec *>(linklist_getindex(l, k));
            if (!d || d->missing || d->folder == kProjectEmbedded) continue;
            char name[KIVO_PATH_MAX];
            short f = 0;
            if (project_locate_dataspec(x, d, name, &f, nullptr) == 0 && f) add(f);
        }
    }
    for (t_project_searchpath_entry *e : entries_of(x)) {
        if (!e || !e->enabled || !e->folder) continue;
        add(e->folder);
        if (e->recursive) each_subfolder(e->folder, add);
    }
    *count = 0;
    *paths = nullptr;
    if (got.empty()) return 0;
    auto *out = reinterpret_cast<short *>(sysmem_newptr(static_cast<t_ptr_size>(got.size() * sizeof(short))));
    if (!out) return 0;
    std::memcpy(out, got.data(), got.size() * sizeof(short));
    *count = static_cast<long>(got.size());
    *paths = out;
    return *count;
}

char *project_dictionary_getconformedstring(t_dictionary *d, t_symbol *key) {
    const char *s = nullptr;
    if (!d || dictionary_getstring(d, key, &s) != KIVO_ERR_NONE || !s) {
        t_symbol *sym = nullptr;
        if (!d || dictionary_getsym(d, key, &sym) != KIVO_ERR_NONE || !sym) return nullptr;
        s = sym->name;
    }
    bool ascii = true;
    for (const char *p = s; *p && ascii; ++p) ascii = static_cast<unsigned char>(*p) < 0x80;
    if (!ascii) {
        char *out = nullptr;
        long bytes = 0;
        if (kivostring_conform(s, -1, &out, &bytes) >= 0 && out) return out;
    }
    const size_t len = std::strlen(s);
    auto *copy = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(len + 1)));
    if (copy) std::memcpy(copy, s, len + 1);
    return copy;
}

t_symbol *project_dictionary_getconformedsym(t_dictionary *d, t_symbol *key) {
    char *s = project_dictionary_getconformedstring(d, key);
    if (!s) return nullptr;
    t_symbol *sym = gensym(s);
    sysmem_freeptr(s);
    return sym;
}

void project_searchpath_classinit(t_class *c) {
    class_addmethod(c, as_method(sp_add), "addsearchpath", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(sp_remove), "removesearchpath", AT_LONG, 0);
    class_addmethod(c, as_method(sp_list), "listsearchpath", 0);
    class_addmethod(c, as_method(sp_reorder), "reordersearchpath", AT_LONG, AT_LONG, 0);
    class_addmethod(c, as_method(sp_recursive), "recursivesearchpath", AT_LONG, AT_LONG, 0);
    class_addmethod(c, as_method(sp_enable), "enablesearchpath", AT_LONG, AT_LONG, 0);
    class_addmethod(c, as_method(sp_locatefile), "locatefile", AT_SYM, AT_DEFLONG, 0);
    class_addmethod(c, as_method(sp_getsearchpath), "getsearchpath", AT_CANT, 0);
    class_addcommand(c, as_method(sp_window), as_method(always_enabled), nullptr, S("projectsearchpaths"));
    class_addmethod(c, as_method(ps_getname), "pathslot_getname", AT_CANT, 0);
    class_addmethod(c, as_method(ps_setname), "pathslot_setname", AT_CANT, 0);
    class_addmethod(c, as_method(ps_getpath), "pathslot_getpath", AT_CANT, 0);
    class_addmethod(c, as_method(ps_setpath), "pathslot_setpath", AT_CANT, 0);
    class_addmethod(c, as_method(ps_getflags), "pathslot_getflags", AT_CANT, 0);
    class_addmethod(c, as_method(ps_setflags), "pathslot_setflags", AT_CANT, 0);
    class_addmethod(c, as_method(ps_isreadonly), "pathslot_isreadonly", AT_CANT, 0);
    class_addmethod(c, as_method(ps_getprefsize), "pathslot_getprefsize", AT_CANT, 0);
    class_addmethod(c, as_method(ps_addslot), "pathslot_addslot", AT_CANT, 0);
    class_addmethod(c, as_method(ps_removeslot), "pathslot_removeslot", AT_CANT, 0);
    class_addmethod(c, as_method(ps_listpaths), "pathslot_listpaths", AT_CANT, 0);
}

} // extern "C"
