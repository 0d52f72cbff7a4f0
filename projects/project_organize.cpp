/*
 * Keeping a project's folder in shape: one folder per category, each file
 * in its category's folder; adding existing and new files; consolidating
 * (a copy of every file the project uses gathered into the project folder)
 * and deconsolidating (items found elsewhere point there again).
 *
 * Project folder layout:
 *   Song.kivoproj, openactions.txt       never moved
 *   patchers/ media/ code/ data/ externals/ other/   made when first needed
 *   duplicates/duplicates_YYYY-MM-DD_hh-mm-ss/       files an organising run displaced
 *   _DeletedItems/                       what consolidation found no item using
 *   _ConsolidateTemp/                    only while a consolidation runs
 *
 * Consolidation:
 *   open item patchers closed (one the user keeps stops it, nothing moved)
 *   --> watchers freed, "autoorganize" suspended
 *   --> every top-level entry moved into _ConsolidateTemp
 *   --> each item moved (or copied from outside) into its category folder
 *   --> what is left in _ConsolidateTemp goes to _DeletedItems
 *   --> _ConsolidateTemp deleted, cache rebuilt, "autoorganize" restored.
 *
 * While organising or consolidating, the project's folder watchers are
 * stopped, so moving files does not come back as changes; an item's own
 * watcher is freed before its file moves and made again afterwards.
 *
 * A patcher asked to close may be freed at once: it is never read again
 * afterwards. The project stays attached to it, and its "free"
 * notification (project.cpp) clears the item's patcher, which is how we
 * tell that it went.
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
#include "files/search_internal.h"
#include "kivo/jdrag.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "patcher/patcher_writer.h"

namespace kivo_project_organize {
namespace {

t_symbol *S(const char *s) { return gensym(s); }

constexpr const char *kTempFolder = "_ConsolidateTemp";
constexpr const char *kDeletedFolder = "_DeletedItems";
constexpr const char *kDuplicatesFolder = "duplicates";

// A file's own name, never a path: what the project copies or moves stays
// inside its folder whatever an item, a drop or a patcher's declared file
// names.
bool plain_name(const char *name) {
    return name && name[0] && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

bool file_may_move(const char *name) {
    return name[0] != '.' && !std::strstr(name, ".akvd") && !std::strstr(name, ".kivoproj") &&
           std::strcmp(name, "openactions.txt") != 0;
}

bool folder_may_move(const char *name) {
    return std::strcmp(name, ".git") != 0 && std::strcmp(name, ".svn") != 0 && std::strcmp(name, kDeletedFolder) != 0 &&
           std::strcmp(name, kTempFolder) != 0 && std::strncmp(name, "discarded", 9) != 0 &&
           std::strncmp(name, "duplicates", 10) != 0;
}

struct Entry {
    std::string name;
    bool folder;
};

std::vector<Entry> entries_of(short folder) {
    std::vector<Entry> v;
    t_folderiterator *it = path_openfolder(folder);
    if (!it) return v;
    t_fourcc type = 0;
    char name[KIVO_FILENAME_MAX];
    while (path_foldernextfile(it, &type, name, 0)) v.push_back({name, type == PATH_TYPE_FOLDER});
    path_closefolder(it);
    return v;
}

bool folder_is_empty(short folder) {
    t_folderiterator *it = path_openfolder(folder);
    if (!it) return false;
    t_fourcc type = 0;
    char name[KIVO_FILENAME_MAX];
    const bool any = path_foldernextfile(it, &type, name, 0) != 0;
    path_closefolder(it);
    return !any;
}

short subfolder(short parent, const char *name) {
    short sub = 0;
    return path_getpath(parent, name, &sub) == 0 ? sub : 0;
}

short find_or_make(short parent, const char *name) {
    if (short sub = subfolder(parent, name)) return sub;
    short sub = 0;
    return path_createfolder(parent, name, &sub) == 0 ? sub : 0;
}

// Same date and size is what makes two files the same; a second's date
// resolution would then let two different files of one size written in
// the same second count as one and lose one, so their bytes decide too.
bool same_file(short a, short b, const char *name) {
    uint64_t da = 0, db = 0, sa = 0, sb = 0;
    if (path_getfiledatesandsize(name, a, nullptr, &da, nullptr, &sa) != 0 ||
        path_getfiledatesandsize(name, b, nullptr, &db, nullptr, &sb) != 0 || da != db || sa != sb)
        return false;
    char pa[KIVO_PATH_MAX], pb[KIVO_PATH_MAX];
    if (path_toabsolutesystempath(a, name, pa) != 0 || path_toabsolutesystempath(b, name, pb) != 0) return false;
    std::FILE *fa = std::fopen(pa, "rb");
    std::FILE *fb = std::fopen(pb, "rb");
    bool same = fa && fb;
    char ba[8192], bb[8192];
    while (same) {
        const std::size_t na = std::fread(ba, 1, sizeof ba, fa), nb = std::fread(bb, 1, sizeof bb, fb);
        if (na != nb || std::memcmp(ba, bb, na) != 0) same = false;
        if (na < sizeof ba) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

// Item files to watch again once a run has moved everything: a watcher
// hears every change in its file's folder, so watching each file as soon as
// it lands would have every later move into that folder wake all of them.
// No item is made or freed between a file's move and the end of its run.
struct Rewatch {
    t_project_dataspec *spec;
    short folder;
};
std::vector<Rewatch> s_rewatch;
int s_depth = 0; // project_do_organize calls in progress

// The items by lower-cased name while a run lasts (no item is made or freed
// during one): a run asks once or twice for every file it meets.
std::unordered_map<std::string, t_project_dataspec *> s_index;

std::string lowered(const char *name) {
    std::string k = name ? name : "";
    for (char &c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k;
}

void index_items(t_project *x) {
    s_index.clear();
    for (t_linklist *l : x->items)
        for (t_project_dataspec *spec : kivo::projects::list_items<t_project_dataspec>(l))
            s_index.emplace(spec->lowername, spec); // the first of a name, as project_find_dataspec
}

// Category folders found or made during a run, by name; forgotten when the
// run deletes a folder.
std::unordered_map<std::string, short> s_catfolders;

short category_folder(t_project *x, const char *catname) {
    if (s_depth == 0) return find_or_make(x->folder, catname);
    const auto it = s_catfolders.find(catname);
    if (it != s_catfolders.end()) return it->second;
    const short f = find_or_make(x->folder, catname);
    if (f) s_catfolders.emplace(catname, f);
    return f;
}

t_project_dataspec *indexed(const char *name) {
    const auto it = s_index.find(lowered(name));
    return it == s_index.end() ? nullptr : it->second;
}

void rewatch_all(t_project *x) {
    std::vector<Rewatch> v;
    v.swap(s_rewatch);
    for (const Rewatch &r : v) project_watch_dataspec_forfile(x, r.spec, r.folder);
}

void unwatch(t_project_dataspec *spec) {
    if (spec && spec->watcher) object_free(spec->watcher);
    if (spec) spec->watcher = nullptr;
}

// Moves one file of the folder being organised into its category's folder,
// settling a clash with a file of that name already there.
void organize_move(t_project *x, short from, const char *name, t_project_category *cat, const char *dupname) {
    t_project_dataspec *spec = indexed(name);
    const char *catname = cat->name->name;
    const short dest = category_folder(x, catname);
    if (!dest) return;
    if (path_exists(dest, name)) {
        if (same_file(from, dest, name)) {
            object_warn(&x->ob, "Multiple identical files named %s were found in the project folder. Merged to %s.",
                        name, catname);
            if (path_movefile(from, name, dest, name) != 0) path_deletefile(name, from);
        } else if (from == x->folder) {
            const short dups = find_or_make(x->folder, kDuplicatesFolder);
            const short run = dups ? find_or_make(dups, dupname) : 0;
            if (run && path_movefile(from, name, run, name) == 0)
                object_warn(&x->ob,
                            "Multiple files named %s were found in the project folder. The copy in the root was "
                            "disabled to %s.",
                            name, dupname);
        } else {
            object_bug(&x->ob,
                       "Multiple files named %s were found in the project folder (this one in %s). Please remove or "
                       "rename any unused copies.",
                       name, catname);
        }
    } else {
        path_movefile(from, name, dest, name);
    }
    if (spec) s_rewatch.push_back({spec, dest});
}

long organize_folder(t_project *x, short folder, const char *foldername, long *changed, const char *dupname,
                     long force);

// ---- consolidation

std::vector<t_project_dataspec *> all_items(t_project *x) {
    std::vector<t_project_dataspec *> v;
    for (t_linklist *l : x->items) {
        const auto items = kivo::projects::list_items<t_project_dataspec>(l);
        v.insert(v.end(), items.begin(), items.end());
    }
    return v;
}

bool is_device_patcher_item(const t_project_dataspec *spec) { return spec->folder == kProjectEmbedded; }

t_object *first_view(t_object *patcher) {
    return patcher ? static_cast<t_object *>(object_attr_getobj(patcher, S("firstview"))) : nullptr;
}

// Closes every item's open patcher. false when one stays open (the user
// kept it): consolidation must not go on.
bool close_patchers(t_project *x) {
    std::vector<t_project_dataspec *> closed;
    const bool device = project_is_device(x) != 0;
    x->consolidating = 1;
    bool kept = false;
    for (t_project_dataspec *spec : all_items(x)) {
        if (!spec->patcher) continue;
        if (device && spec->patcher == spec->embeddedpatcher) {
            if (jpatcher_get_dirty(spec->patcher))
                if (t_object *view = first_view(spec->patcher)) object_method(view, S("rawsave"));
            continue;
        }
        // The project's "free" notification forgets the patcher if it goes
        // now; spec->patcher is then null and never read.
        object_method(spec->patcher, S("wclose"));
        if (spec->patcher) {
            kept = true;
            break;
        }
        spec->consolidated = 1;
        closed.push_back(spec);
    }
    x->consolidating = 0;
    // Closed explicit items are still filed: reading dependencies only
    // frees implicit ones.
    for (t_project_dataspec *spec : closed)
        if (project_find_dataspec(x, spec->name->name) == spec) project_update_dependencies_forspec(x, spec);
    if (kept) return false;
    for (t_project_dataspec *spec : all_items(x)) unwatch(spec);
    return true;
}

void reopen_later(void *target, t_symbol *name, short, t_atom *) {
    if (!project_islive(target) || !name) return;
    auto *x = static_cast<t_project *>(target);
    if (t_project_dataspec *spec = project_find_dataspec(x, name->name)) project_open_dataspec(x, spec);
}

// After its file settled in `folder`: watched there, reopened when
// consolidation closed it.
void settle(t_project *x, t_project_dataspec *spec, short folder) {
    if (folder) s_rewatch.push_back({spec, folder});
    if (spec->consolidated) {
        spec->consolidated = 0;
        defer_low(x, reopen_later, spec->name, 0, nullptr);
    }
}

t_project_category *category_of(t_project *x, t_project_dataspec *spec) {
    t_project_category *cat = project_dataspec_category(x, spec);
    return cat ? cat : project_category_forkind(spec->kind);
}

// Every top-level entry that may move goes into the temporary folder.
short gather_into_temp(t_project *x) {
    const short temp = find_or_make(x->folder, kTempFolder);
    if (!temp) return 0;
    for (const Entry &e : entries_of(x->folder)) {
        const char *n = e.name.c_str();
        if (e.folder ? !folder_may_move(n) : !file_may_move(n)) continue;
        path_movefile(x->folder, n, temp, n);
    }
    return temp;
}

void consolidate_item(t_project *x, t_project_dataspec *spec, short temp) {
    t_project_category *cat = category_of(x, spec);
    char name[KIVO_PATH_MAX];
    short located = 0;
    short dest = 0;
    if (cat && project_locate_dataspec(x, spec, name, &located, nullptr) == 0 && located &&
        located != kProjectEmbedded) {
        short below = 0;
        if (located == temp ||
            (project_path_resolvefile_recursive(name, temp, &below) == 0 && below == located))
            project_movelocalfile(x, cat, name, located, &dest);
        else
            project_copylocalfile(x, cat, name, located, &dest);
    }
    settle(x, spec, dest);
    spec->local = 1;
    spec->localchanged = 0;
    spec->folder = 0;
}

void deconsolidate_item(t_project *x, t_project_dataspec *spec, short temp) {
    char name[KIVO_PATH_MAX];
    std::snprintf(name, sizeof name, "%s", spec->name->name);
    short found = 0;
    t_fourcc type = 0;
    long locality = 0; // a global file is asked for
    short dest = 0;
    const bool outside = project_locatefile_flags(x, name, &found, &type, nullptr, 0, &locality, 0) == 0 && found &&
                         !path_inpath(found, temp);
    if (outside) {
        spec->local = locality ? 1 : 0;
        dest = found;
    } else if (t_project_category *cat = category_of(x, spec)) {
        std::snprintf(name, sizeof name, "%s", spec->name->name);
        short below = 0;
        if (project_path_resolvefile_recursive(name, temp, &below) == 0 &&
            project_copylocalfile(x, cat, name, below, &dest) == 0)
            path_deletefile(name, below);
    }
    settle(x, spec, dest);
    spec->localchanged = 0;
}

// Setting aside never replaces what an earlier consolidation set aside:
// the same file is dropped, another of that name is kept as "name 2.ext".
void set_aside_file(short from, const char *n, short to) {
    if (!path_exists(to, n)) {
        path_movefile(from, n, to, n);
        return;
    }
    if (same_file(from, to, n)) {
        path_deletefile(n, from);
        return;
    }
    std::string base = n, ext;
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        ext = base.substr(dot);
        base.resize(dot);
    }
    for (int i = 2; i < 10000; ++i) {
        const std::string other = base + " " + std::to_string(i) + ext;
        if (!path_exists(to, other.c_str())) {
            path_movefile(from, n, to, other.c_str());
            return;
        }
    }
}

// A folder goes whole when _DeletedItems has none of that name; otherwise
// its files join the one there, file by file as above.
void set_aside_folder(short parent, const char *n, short to, int depth = 0) {
    const short sub = subfolder(parent, n);
    if (!sub || depth > 64) return;
    if (!folder_is_empty(sub)) {
        const short there = subfolder(to, n);
        if (!there) {
            if (!path_exists(to, n) && path_movefile(parent, n, to, n) == 0) return;
            return; // a file of that name is there: the folder stays for the next time
        }
        for (const Entry &e : entries_of(sub)) {
            if (e.folder) set_aside_folder(sub, e.name.c_str(), there, depth + 1);
            else set_aside_file(sub, e.name.c_str(), there);
        }
    }
    path_deletefolder(parent, n);
}

// What is still in the temporary folder is no item's: into _DeletedItems.
void clear_temp(t_project *x, short temp) {
    short deleted = 0;
    for (const Entry &e : entries_of(temp)) {
        const char *n = e.name.c_str();
        const short sub = e.folder ? subfolder(temp, n) : 0;
        if (e.folder && (!sub || folder_is_empty(sub))) {
            path_deletefolder(temp, n);
            continue;
        }
        if (!deleted) deleted = find_or_make(x->folder, kDeletedFolder);
        if (!deleted) return;
        if (e.folder) set_aside_folder(temp, n, deleted);
        else set_aside_file(temp, n, deleted);
    }
}

t_project_searchpath_entry *own_entry(t_project *x) {
    if (!x->searchpath) return nullptr;
    auto *e = static_cast<t_project_searchpath_entry *>(linklist_getindex(x->searchpath, 0));
    return e && e->self ? e : nullptr;
}

// ---- adding new files

bool make_empty_patcher(const char *name, short folder) {
    t_object *p = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    if (!p) return false;
    const bool ok = jpatcher_saveto(p, nullptr, name, folder, 0) == KIVO_ERR_NONE;
    object_free(p);
    return ok;
}

bool make_empty_file(const char *name, short folder, t_fourcc type) {
    t_filehandle fh = nullptr;
    if (path_exists(folder, name)) {
        if (path_opensysfile(name, folder, &fh, PATH_RW_PERM) != 0) return false;
        const bool ok = sysfile_seteof(fh, 0) == KIVO_ERR_NONE;
        sysfile_close(fh);
        return ok;
    }
    if (path_createsysfile(name, folder, type, &fh) != 0) return false;
    sysfile_close(fh);
    return true;
}

// Organising one folder: the walk and its queued actions.
long organize_folder(t_project *x, short folder, const char *foldername, long *changed, const char *dupname,
                     long force) {

    struct Action {
        std::string name;
        t_project_category *cat; // null: delete the folder
    };
    std::vector<Action> actions;
    for (const Entry &e : entries_of(folder)) {
        const char *n = e.name.c_str();
        if (!e.folder) {
            if (!file_may_move(n) || (!force && !indexed(n))) continue;
            t_symbol *kind = nullptr;
            filekind_getname(n, folder, &kind);
            t_project_category *cat = project_category_forkind(kind);
            if (cat && std::strcmp(cat->name->name, foldername ? foldername : "") != 0) actions.push_back({e.name, cat});
        } else if (folder_may_move(n)) {
            const short sub = subfolder(folder, n);
            if (!sub) continue;
            long subchanged = 0;
            const long nowempty = project_do_organize(x, sub, n, &subchanged, dupname, force);
            if (changed) *changed += subchanged;
            if (nowempty && project_folderinproject(n)) actions.push_back({e.name, nullptr});
        }
    }
    if (!actions.empty()) {
        if (changed) ++*changed;
        // Their watchers go before any file moves (see s_rewatch).
        for (const Action &a : actions)
            if (a.cat) unwatch(indexed(a.name.c_str()));
        for (const Action &a : actions) {
            if (!a.cat) {
                const short sub = subfolder(folder, a.name.c_str());
                if (sub && folder_is_empty(sub) && path_deletefolder(folder, a.name.c_str()) == 0) s_catfolders.clear();
            } else {
                organize_move(x, folder, a.name.c_str(), a.cat, dupname);
            }
        }
    }
    return folder_is_empty(folder) ? 1 : 0;
}

} // namespace

// The header's functions, defined inside the namespace so that its
// helpers need no using-directive (which a unity build would carry into
// the next source). The compiler does not carry the header's visibility
// to a C function defined in a namespace: it is given here again.
#pragma GCC visibility push(default)
extern "C" {

long project_organize(t_project *x, long force) {
    if (!project_has_path(x)) return 0;
    if (!force && x->openpatchers > 0) return 0;
    project_filewatchers_stop(x);
    t_datetime now = {};
    systime_datetime(&now);
    char dupname[64];
    std::snprintf(dupname, sizeof dupname, "duplicates_%.4u-%.2u-%.2u_%.2u-%.2u-%.2u",
                  static_cast<unsigned>(now.year), static_cast<unsigned>(now.month), static_cast<unsigned>(now.day),
                  static_cast<unsigned>(now.hour), static_cast<unsigned>(now.minute),
                  static_cast<unsigned>(now.second));
    long changed = 0;
    project_do_organize(x, x->folder, x->name->name, &changed, dupname, force);
    if (changed) project_searchpath_rebuild(x);
    project_filewatchers_start(x);
    return changed ? 1 : 0;
}

long project_do_organize(t_project *x, short folder, const char *foldername, long *changed, const char *dupname,
                         long force) {
    if (!x || !folder) return 0;
    if (!force && !project_has_path(x)) return 0;
    t_folderiterator *probe = path_openfolder(folder);
    if (!probe) return 0;
    path_closefolder(probe);
    if (s_depth++ == 0) index_items(x);
    const long empty = organize_folder(x, folder, foldername, changed, dupname, force);
    if (--s_depth == 0) {
        s_index.clear();
        s_catfolders.clear();
        rewatch_all(x);
    }
    return empty;
}

short project_getpathforcategory(t_project *x, t_project_category *cat) {
    if (!x || !cat || !project_has_path(x)) return 0;
    short sub = 0;
    if (path_getpath(x->folder, cat->name->name, &sub) == 0 && sub) return sub;
    // The folder watchers would report the new folder as a change.
    project_filewatchers_stop(x);
    if (path_createfolder(x->folder, cat->name->name, &sub) != 0) sub = 0;
    project_filewatchers_start(x);
    return sub;
}

long project_copylocalfile(t_project *x, t_project_category *cat, const char *name, short from, short *out) {
    if (out) *out = 0;
    if (!plain_name(name)) return -1;
    const short dest = project_getpathforcategory(x, cat);
    if (!dest || path_copyfile(from, name, dest, name) != 0) return -1;
    project_searchpath_rebuild(x);
    if (out) *out = dest;
    return 0;
}

long project_movelocalfile(t_project *x, t_project_category *cat, const char *name, short from, short *out) {
    if (out) *out = 0;
    if (!plain_name(name)) return -1;
    const short dest = project_getpathforcategory(x, cat);
    if (!dest || path_movefile(from, name, dest, name) != 0) return -1;
    if (out) *out = dest;
    return 0;
}

long project_folderinproject(const char *name) { return project_resolve_catname(name) ? 1 : 0; }

long project_add_file(t_project *x, const char *name, short folder, long index, t_project_dataspec **out) {
    if (out) *out = nullptr;
    if (!x || !plain_name(name) || (folder > 0 && folder != kProjectEmbedded)) return 0;
    t_symbol *kind = nullptr;
    filekind_getname(name, folder, &kind);
    t_project_category *cat = project_category_forkind(kind);
    if (!cat) return 0;
    if (cat->name == S("externals")) {
        if (classfilename_getproperty(S(name), S("mvnfactoryexternal")) == S("yes")) {
            object_warn(&x->ob, "%s: cannot add MVN factory externals to projects", name);
            return 0;
        }
        if (classfilename_getproperty(S(name), S("mvnexcludefromcollectives")) == S("yes")) {
            object_warn(&x->ob, "%s: cannot add external to project since it has mvnexcludefromcollectives property",
                        name);
            return 0;
        }
    }

    t_project_dataspec *spec = nullptr;
    if (!project_itemname_is_unique(x, name, &spec) && spec) {
        if (!spec->missing) {
            if (!spec->isexplicit) {
                spec->isexplicit = 1;
                project_update_view(x);
            }
            return 0;
        }
        project_delete_dataspec(x, spec, 1);
    }

    long local = 1;
    short where = folder, hint = 0;
    char buf[KIVO_PATH_MAX];
    std::snprintf(buf, sizeof buf, "%s", name);
    if (project_has_path(x) && x->autolocalize) {
        short found = 0;
        if (project_path_resolvefile_recursive(buf, x->folder, &found) != 0) {
            short copied = 0;
            if (project_copylocalfile(x, cat, name, folder, &copied) != 0) return 0;
            where = copied;
        } else {
            where = found;
        }
    } else {
        short found = 0;
        t_fourcc type = 0;
        if (locatefile_extended_flags_internal(buf, &found, &type, nullptr, 0, LOCATEFILE_SKIP_DEFAULT) == 0 &&
            found == folder) {
            local = 0;
        } else {
            std::snprintf(buf, sizeof buf, "%s", name);
            short own = 0;
            hint = project_doresolvefile(x, buf, &own, 1) == 0 && own == folder ? 0 : folder;
        }
    }
    const long ci = project_category_index(cat);
    const long toplevel = ci == 0 && x->items[0] && linklist_getsize(x->items[0]) == 0 ? 1 : 0;
    spec = project_create_dataspec_forfile(x, gensym(name), where, 1, local, toplevel, hint);
    if (!spec) return 0;
    spec->local = local;
    if (project_insert_dataspec(x, spec, index) != 0) {
        project_free_dataspec(x, spec);
        return 0;
    }
    project_add_dependencies_forspec(x, spec);
    if (out) *out = spec;
    return 1;
}

void project_do_add_newfile(t_project *x, t_project_category *cat) {
    if (!x) return;
    char name[KIVO_PATH_MAX] = "New File.kivopat";
    short folder = 0;
    t_fourcc type = 0;
    t_fourcc types[2] = {KIVO_FOURCC('J', 'S', 'O', 'N'), KIVO_FOURCC('T', 'E', 'X', 'T')};
    if (project_has_path(x)) {
        const short start = cat ? project_getpathforcategory(x, cat) : x->folder;
        if (start) saveasdialog_pathset(start, 1);
    }
    dialog_setkey(KIVO_FOURCC('p', 's', 'p', 'j'));
    if (saveasdialog_extended(name, &folder, &type, types, 2) != 0) return;

    t_symbol *kind = nullptr;
    if (filekind_getname_fromfilename(name, type, &kind) != 0 || !kind || !kind->name[0]) kind = S("file");
    if (project_has_path(x) && folder == x->folder)
        if (t_project_category *own = project_category_forkind(kind))
            if (const short f = project_getpathforcategory(x, own)) folder = f;

    const bool patcher = kind == S("patcher") || kind == S("helpfile");
    const bool made = patcher ? make_empty_patcher(name, folder) : make_empty_file(name, folder, type);
    if (!made) {
        object_error(&x->ob, "could not create file %s", name);
        return;
    }
    project_searchpath_rebuild(x);
    t_project_dataspec *spec = nullptr;
    if (!project_add_file(x, name, folder, -1, &spec) || !spec) return;
    if (x->autoorganize) project_organize(x, 0);
    else project_filewatchers_free(x);
    // Organising may have moved it; the item is found by name again.
    spec = project_find_dataspec(x, name);
    if (spec && project_open_dataspec(x, spec) && patcher && spec->patcher)
        if (t_object *view = first_view(spec->patcher)) object_attr_setlong(view, S("locked"), 0);
    project_update_view(x);
}

t_project_category *project_cat_from_dragsource(t_project *x, struct _jdrag *drag) {
    if (!x || !drag) return nullptr;
    for (long i = 0, n = project_category_count(); i < n; ++i) {
        t_project_category *cat = project_category_get(i);
        if (object_method(&x->ob, S("item_acceptsdrag"), cat, nullptr, drag)) return cat;
    }
    return nullptr;
}

long project_drop_item(t_project *x, t_project_category *cat, long index, t_object *source, t_symbol *text) {
    const long ci = project_category_index(cat);
    if (!x || ci < 0 || !x->items[ci] || !text || !text->name[0]) return 0;
    t_linklist *l = x->items[ci];
    const bool ownview = source && source == x->viewbox;
    t_project_dataspec *old = nullptr;
    long oldindex = -1;
    const std::string key = [&] {
        std::string k = text->name;
        for (char &c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return k;
    }();
    const auto items = kivo::projects::list_items<t_project_dataspec>(l);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (key == items[i]->lowername) {
            old = items[i];
            oldindex = static_cast<long>(i);
            break;
        }
    if (old) linklist_chuckobject(l, old);
    t_project_dataspec *spec = ownview ? old : nullptr;
    if (!spec) {
        t_symbol *role = source ? object_attr_getsym(source, S("dragrole")) : nullptr;
        const long toplevel = cat->name == S("patchers") && linklist_getsize(l) == 0 ? 1 : 0;
        spec = project_create_dataspec(x, text, role && role->name[0] ? role : nullptr, 1, 0, toplevel, 0);
        if (old) {
            if (spec) {
                // Replaced: the old item goes, with its watcher and its
                // place in other items' parents; an open patcher stays open
                // and moves over to the new item rather than being closed
                // by the drop.
                spec->patcher = old->patcher;
                old->patcher = nullptr;
                project_delete_dataspec(x, old, 1);
            } else {
                // Nothing replaces it: it keeps its place.
                if (oldindex >= linklist_getsize(l)) linklist_append(l, old);
                else linklist_insertindex(l, old, oldindex);
            }
        }
        if (!spec) return 1;
    }
    if (index < 0) linklist_append(l, spec);
    else {
        const long at = index + (ownview ? 0 : 1);
        if (at >= linklist_getsize(l)) linklist_append(l, spec);
        else linklist_insertindex(l, spec, at);
    }
    if (spec != old) {
        t_project_pathrecord rec;
        project_dataspec_topath(x, spec, &rec);
        project_watch_dataspec_forfile(x, spec, rec.folder);
        object_notify(x, S("add"), &rec);
    }
    project_update_view(x);
    return 1;
}

long project_consolidate(t_project *x, long consolidate, long snapshot) {
    if (snapshot) return project_snapshot(x);
    if (!project_has_path(x)) return 0;
    if (!close_patchers(x)) return 0;
    const char wasorganizing = x->autoorganize;
    x->autoorganize = 0;
    project_filewatchers_free(x);

    const short temp = gather_into_temp(x);
    if (!temp) {
        x->autoorganize = wasorganizing;
        project_organize_setup(x, 0);
        return 0;
    }
    t_project_searchpath_entry *own = consolidate ? nullptr : own_entry(x);
    if (own) own->enabled = 0;
    project_searchpath_rebuild(x);
    if (consolidate) {
        for (t_project_dataspec *spec : all_items(x))
            if (!is_device_patcher_item(spec)) consolidate_item(x, spec, temp);
    } else {
        const short keep = path_getdefault();
        path_setdefault(path_getapppath(), 0);
        for (t_project_dataspec *spec : all_items(x))
            if (!is_device_patcher_item(spec)) deconsolidate_item(x, spec, temp);
        path_setdefault(keep, 0);
        if (own) own->enabled = 1;
    }
    rewatch_all(x);
    clear_temp(x, temp);
    path_deletefolder(x->folder, kTempFolder);
    project_searchpath_rebuild(x);
    for (t_project_dataspec *spec : all_items(x))
        if (spec->patcher) object_method(spec->patcher, S("updatepathids"));
    x->autoorganize = wasorganizing;
    project_organize_setup(x, 0);
    project_update_view(x);
    return 0;
}

} // extern "C"
#pragma GCC visibility pop

} // namespace kivo_project_organize
