/*
 * Lookups made through a project: the current project from the event
 * context, the project's own folder and development folder, the order in
 * which a project answers a lookup (its items, its search path, its device
 * folder, the global search, the default folder) with the locality it
 * reports, and the default folders new projects are made in.
 *
 * The current project is found through weak references only: a context's
 * object counts when it is a live project or a patcher a live project has
 * bound (both sets are kept here, and freed objects leave them), never by
 * reading the header of memory that may have been freed. Main thread.
 */
#include "projects/project_internal.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include "files/files_hooks.h"
#include "files/search_internal.h"
#include "kivo/kivo.h"
#include "patcher/patcher_eachdo.h"
#include "projects/xpcoll.h"

namespace {

t_symbol *S(const char *s) { return gensym(s); }

// A default folder kept both as a path id and as a full path symbol. Either may be set without the
// other until a later call fills the gap.
struct DefaultFolder {
    short id = 0;
    t_symbol *path = nullptr;
};
// Index 0 is for ordinary projects and 1 for device projects, chosen by device ? 1 : 0 at every
// use.
DefaultFolder s_default[2]; // projects, device projects

// Patchers bound to live projects (weak: each side forgets on free).
std::unordered_map<const void *, t_project *> s_bound;

// The name of the folder made inside the chosen parent for each kind of project.
const char *target_name(long device) { return device ? "Kivolink Devices" : "Projects"; }

// Returns an empty string when folder and name can't be turned into a path; callers treat that as
// failure.
std::string fullpath(short folder, const char *name = "") {
    char buf[KIVO_PATH_MAX];
    if (path_topotentialname(folder, name, buf, 0) != 0) return {};
    return buf;
}

// Returns the folder's own name and, when asked, its parent's id. The result is empty when the
// name can't be had.
std::string own_name(short folder, short *parent = nullptr) {
    char name[KIVO_FILENAME_MAX];
    short p = 0;
    if (path_getname(folder, name, &p) != 0) return {};
    if (parent) *parent = p;
    return name;
}

// Each global search here skips the default folder. Callers that want it try it themselves as
// their last step.
short global_search(char *name, short *folder, t_fourcc *type, const t_fourcc *types, short ntypes, long flags) {
    return locatefile_extended_flags_internal(name, folder, type, types, ntypes, flags | LOCATEFILE_SKIP_DEFAULT);
}

// What a lookup already learnt of the file it found. A file the fast cache
// has just confirmed on disk, and that is not a folder, has the type its
// suffix gives: telling it asks nothing more of the disk, which is most
// of what a lookup would otherwise cost.
struct Seen {
    bool confirmed = false;
    bool folder = false;
};

// Writes 0 first, so a failed lookup leaves the type 0. A cache-confirmed non-folder gets its type
// from the suffix alone; anything else is asked of fileformat_filetype with its folder.
void report_type(const char *name, short folder, t_fourcc *type, const Seen &seen = {}) {
    if (!type) return;
    *type = 0;
    if (seen.confirmed && !seen.folder) {
        fileformat_type(name, type);
        return;
    }
    // Non-zero when the type was told.
    if (!fileformat_filetype(name, folder, type, nullptr, 0, 0)) *type = 0;
}

// The project search path and device folders (project_doresolvefile),
// telling what the cache saw of the file.
short doresolve(t_project *x, char *name, short *folder, long incollective, Seen *seen);

// A case-insensitive suffix test: "a.PAT" ends with ".pat".
bool ends_with(const char *s, const char *suffix) {
    const size_t a = std::strlen(s), b = std::strlen(suffix);
    return a >= b && !strcasecmp(s + a - b, suffix);
}

// Calls fn(name + suffix) for every registered suffix of the types that may
// be appended; stops at the first that answers true.
template <typename Fn> bool each_suffixed(const char *name, const t_fourcc *types, short ntypes, Fn &&fn) {
    for (short i = 0; i < ntypes; ++i) {
        t_symbol *suffixes[FILEFORMAT_TYPESUFFIXES_MAX];
        long count = 0;
        fileformat_typetosuffix(types[i], suffixes, &count);
        if (count > 64) count = 64;
        for (long k = 0; k < count; ++k) {
            // Null suffixes, and those fileformat_subok rejects, are skipped. At most 64 are tried
            // for each type.
            if (!suffixes[k] || !fileformat_subok(suffixes[k])) continue;
            char tried[KIVO_PATH_MAX];
            // With name "synth" and suffix ".kivopat" the attempt is "synth.kivopat". snprintf
            // cuts it at the buffer size.
            std::snprintf(tried, sizeof tried, "%s%s", name, suffixes[k]->name);
            if (fn(tried)) return true;
        }
    }
    return false;
}

// Finds name among the project's items. If project_itemname_is_unique answers true, each wanted
// suffix is appended (unless name already has one). The first suffixed name answering false with
// an item is taken; with none the lookup fails. name then becomes the item's own name. Non-local
// items are found by global search, items without a folder by the search path.
short docontainsfile(t_project *x, char *name, short *folder, const t_fourcc *types, short ntypes,
                     t_project_dataspec **item, long incollective, Seen *seen = nullptr) {
    t_project_dataspec *d = nullptr;
    if (project_itemname_is_unique(x, name, &d)) {
        char suffix[KIVO_PATH_MAX] = "";
        if (ntypes > 0) fileformat_typesuffix(name, suffix, types, ntypes);
        // A name that already has a wanted suffix isn't extended again: "a.kivopat" is never tried
        // as "a.kivopat.kivopat".
        if (suffix[0]) return -1;
        each_suffixed(name, types, ntypes, [&](const char *tried) {
            return !project_itemname_is_unique(x, tried, &d) && d;
        });
        if (!d) return -1;
    }
    if (item) *item = d;
    strncpy_zero(name, d->name->name, KIVO_PATH_MAX);
    if (!d->local) {
        t_fourcc type = 0;
        // The type found here is dropped. Passing incollective as 0 adds the skip-collectives
        // flag.
        return global_search(name, folder, &type, nullptr, 0, incollective ? 0 : LOCATEFILE_SKIP_COLLECTIVES);
    }
    if (!d->folder) return doresolve(x, name, folder, incollective, seen);
    // An embedded item's folder is taken without checking the disk.
    if (d->folder != kProjectEmbedded && !path_exists(d->folder, name)) {
        // If the file is missing from the item's folder but found on the search path, that place
        // wins. Otherwise the item's own folder is still returned.
        if (doresolve(x, name, folder, incollective, seen) == 0) return 0;
    }
    *folder = d->folder;
    return 0;
}

// Tries name with the wanted types' suffixes through doresolve only, with collectives included.
// name is overwritten only when an attempt succeeds.
short resolvefile_extended(t_project *x, char *name, short *folder, const t_fourcc *types, short ntypes,
                           Seen *seen) {
    if (ntypes <= 0 || !types) return -1;
    auto attempt = [&](const char *tried) {
        char buf[KIVO_PATH_MAX];
        strncpy_zero(buf, tried, sizeof buf);
        if (doresolve(x, buf, folder, 1, seen) != 0) return false;
        strncpy_zero(name, tried, KIVO_PATH_MAX);
        return true;
    };
    char suffix[KIVO_PATH_MAX] = "";
    fileformat_typesuffix(name, suffix, types, ntypes);
    if (suffix[0]) {
        std::string base = name;
        // Older names are handled this way. "x.pat" tries "x.kivopat" first, then "x.pat";
        // "x.help" tries "x.kivohelp", then "x.help".
        if (ends_with(name, ".pat") || ends_with(name, ".help")) {
            const bool pat = ends_with(name, ".pat");
            base.erase(base.size() - (pat ? 4 : 5));
            return attempt((base + (pat ? ".kivopat" : ".kivohelp")).c_str()) ||
                           attempt((base + (pat ? ".pat" : ".help")).c_str())
                       ? 0
                       : -1;
        }
        return attempt(name) ? 0 : -1;
    }
    std::string base = name;
    // A name with no wanted suffix has each suffix appended in turn, so "x" is tried as
    // "x.kivopat".
    return each_suffixed(base.c_str(), types, ntypes, attempt) ? 0 : -1;
}

// The order without collectives is: project items (locality taken from the item), then the search
// path (local), then the global search (not local), then the default folder (local).
short locate_nocollectives(t_project *x, char *name, short *folder, t_fourcc *type, long *locality) {
    t_project_dataspec *d = nullptr;
    Seen seen;
    if (docontainsfile(x, name, folder, nullptr, 0, &d, 0, &seen) == 0 && d) {
        report_type(name, *folder, type, seen);
        if (locality) *locality = d->local;
        return 0;
    }
    seen = Seen{};
    if (doresolve(x, name, folder, 0, &seen) == 0) {
        report_type(name, *folder, type, seen);
        if (locality) *locality = 1;
        return 0;
    }
    if (global_search(name, folder, type, nullptr, 0, LOCATEFILE_SKIP_COLLECTIVES) == 0) {
        if (locality) *locality = 0;
        return 0;
    }
    short found = 0;
    if (const short def = path_getdefault(); def && path_resolvefile(name, def, &found) == 0 && found < 0) {
        *folder = found;
        report_type(name, found, type);
        if (locality) *locality = 1;
        return 0;
    }
    return -1;
}

// ---- the file layer's hooks

long locate_hook(char *name, short *folder, t_fourcc *type, const t_fourcc *types, short ntypes, long flags,
                 short *result) {
    t_project *x = event_getproject();
    if (!x) return 0;
    short f = 0;
    t_fourcc t = 0;
    *result = project_object_locatefile(x, name, &f, &t, types, ntypes, flags) == 0 ? 0 : 1;
    if (*result == 0) {
        if (folder) *folder = f;
        if (type) *type = t;
    }
    return 1;
}

// Returns 0 with no current project; otherwise it returns whatever project_getsearchpath returns.
long searchpath_hook(long *count, short **paths) {
    t_project *x = event_getproject();
    if (!x) return 0;
    return project_getsearchpath(x, count, paths);
}

// Reports only the recorded id, so a default folder not yet made gives 0.
short defaultfolder_hook(long device) { return project_getdefaultpotentialvol(device); }

// A patcher still mapped to a freed project gives null rather than the stale pointer.
t_project *project_of_patcher(const void *p) {
    auto it = s_bound.find(p);
    return it != s_bound.end() && project_islive(it->second) ? it->second : nullptr;
}

// Whether `o` is a box of the live patcher p, or a box's object, or lies in
// a patcher inside one. Only p's own boxes are read and `o` is compared by
// address, so `o` may have been freed.
bool holds(t_object *p, const void *o, int depth) {
    // The walk stops past 16 levels of nested subpatchers, which bounds the recursion.
    if (!p || depth > 16) return false;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        t_object *obj = jbox_get_object(b);
        if (b == o || (obj && obj == o)) return true;
        if (!obj) continue;
        long index = 0;
        // object_subpatcher advances index, so each subpatcher of obj is searched once.
        while (void *sub = object_subpatcher(obj, &index, nullptr))
            if (holds(static_cast<t_object *>(sub), o, depth + 1)) return true;
    }
    return false;
}

// The project whose bound patcher holds `o`, or null.
t_project *project_holding(const void *o) {
    // Walks every patcher bound to every live project, so its cost grows with the number of boxes
    // in all of them.
    for (const auto &[patcher, x] : s_bound)
        if (project_islive(x) && holds(static_cast<t_object *>(const_cast<void *>(patcher)), o, 0)) return x;
    return nullptr;
}

} // namespace

extern "C" {

// Walks the event contexts from innermost outward, checking data2 before data1 at each level. A
// live project, or a patcher bound to one, answers at once. Only when none does is the slower pass
// run, which looks for the object as a box inside a bound patcher.
t_project *event_getproject(void) {
    // With nothing bound and no open projects no project can be current, so the walk is skipped.
    if (s_bound.empty() && !project_opencount()) return nullptr;
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->prev) {
        for (void *o : {ec->data2, ec->data1}) {
            if (!o) continue;
            if (project_islive(o)) return static_cast<t_project *>(o);
            if (t_project *x = project_of_patcher(o)) return x;
        }
    }
    // A box (or a subpatcher) of a project's patcher: found by address in
    // the patchers' own lists.
    if (s_bound.empty()) return nullptr;
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->prev)
        for (void *o : {ec->data2, ec->data1})
            if (o)
                if (t_project *x = project_holding(o)) return x;
    return nullptr;
}

void project_bindpatcher(t_project *x, t_object *patcher) {
    if (!x || !patcher) return;
    // Binding a patcher again replaces its former project in the map.
    s_bound[patcher] = x;
    // The project hears the patcher's "free" and forgets it then.
    object_attach_byptr_register(x, patcher, S("nobox"));
}

void project_bind(t_object *patcher, t_object *project) {
    if (!patcher) return;
    // If the given project is not live, the patcher is unbound instead.
    if (project_islive(project))
        project_bindpatcher(reinterpret_cast<t_project *>(project), patcher);
    else
        project_unbindpatcher(patcher);
}

void project_unbindpatcher(t_object *patcher) {
    auto it = s_bound.find(patcher);
    if (it == s_bound.end()) return;
    // Detaching is done only for a live project; the map entry is erased either way.
    if (project_islive(it->second)) object_detach_byptr(it->second, patcher);
    s_bound.erase(it);
}

void project_unbindall(t_project *x) {
    // erase returns the next iterator, so entries can be removed during the walk.
    for (auto it = s_bound.begin(); it != s_bound.end();) {
        if (it->second == x) {
            object_detach_byptr(x, const_cast<void *>(it->first));
            it = s_bound.erase(it);
        } else {
            ++it;
        }
    }
}

// A project with a folder of its own (not embedded) uses it. Otherwise the folder is the subfolder
// named by project_getfoldername, inside the dev path or else the default path. A result equal to
// the default folder itself is reported as 0, as is any failed lookup.
short project_getprojectfolder(t_project *x) {
    if (!x->name || !x->name->name[0]) {
        object_warn(&x->ob, "project has invalid name (project_getprojectfolder()): what went wrong?");
        return 0;
    }
    if (x->folder && x->folder != kProjectEmbedded) return x->folder;
    short start = project_get_devpath(x);
    if (!start) start = project_get_defaultpath(x);
    if (!start) return 0;
    char name[KIVO_PATH_MAX];
    project_getfoldername(x, name);
    short answer = start;
    if (name[0]) {
        short sub = 0;
        answer = path_getpath(start, name, &sub) == 0 ? sub : 0;
    }
    const short def = project_get_defaultpath(x);
    // Example: with an empty folder name and start taken from the default path, answer equals def,
    // so 0 is returned.
    return answer && answer == def ? 0 : answer;
}

// Only a device project with a positive devpathtype and a non-empty devpath has one. The result is
// cached in devfolder, which project_updateprojectpath clears.
short project_get_devpath(t_project *x) {
    if (!project_is_device(x) || x->devpathtype <= 0 || !x->devpath || !x->devpath->name[0]) return 0;
    if (x->devfolder) return x->devfolder;
    short found = 0;
    char file[KIVO_FILENAME_MAX];
    const char *p = x->devpath->name;
    // A path is relative if it starts with '.', or has no leading '/' and no ":/". So "./media"
    // and "media" are relative.
    const bool relative = p[0] == '.' || (p[0] != '/' && !std::strstr(p, ":/"));
    if (relative && x->pluginvol) {
        char full[KIVO_PATH_MAX];
        if (path_topotentialname(static_cast<short>(x->pluginvol), "", full, 0) == 0) {
            // A leading "./" is dropped: "./media" under the plugin folder "/P" becomes
            // "/P/media".
            std::string path = std::string(full) + "/" + (std::strncmp(p, "./", 2) ? p : p + 2);
            if (path_frompathname(path.c_str(), &found, file) == 0 && file[0]) {
                short sub = 0;
                found = path_getpath(found, file, &sub) == 0 ? sub : 0;
            }
        }
    }
    // Absolute paths, and relative ones not found under the plugin folder, are looked up as given.
    if (!found && path_frompathname(p, &found, file) == 0 && file[0]) {
        short sub = 0;
        found = path_getpath(found, file, &sub) == 0 ? sub : 0;
    }
    // A failure is not cached, so the next call tries again.
    if (found) x->devfolder = found;
    return found;
}

// Makes or finds the target folder inside folder and records it as the default. If folder is
// itself named like the target (or "Kivo 6 Projects" for ordinary projects), the target is used in
// its parent. So ".../Projects" never yields ".../Projects/Projects". On error the recorded
// defaults stay unchanged.
short project_setdefaultpath(short folder, long device) {
    if (!folder) return 0;
    std::string target = target_name(device);
    short parent = 0;
    const std::string own = own_name(folder, &parent);
    if (!device && own == "Kivo 6 Projects" && parent) {
        folder = parent;
        target = "Kivo 6 Projects";
    } else if (own == target && parent) {
        folder = parent;
    }
    short made = 0;
    const short r = path_createfolder(folder, target.c_str(), &made);
    const std::string full = fullpath(folder, target.c_str());
    if (r != 0 || full.empty()) return r;
    // made stays 0 when the folder already existed, so its id is looked up from the full path.
    if (!made) {
        char file[KIVO_FILENAME_MAX];
        short p = 0;
        if (path_frompathname(full.c_str(), &p, file) == 0 && file[0]) path_getpath(p, file, &made);
    }
    s_default[device ? 1 : 0].id = made;
    s_default[device ? 1 : 0].path = S(full.c_str());
    return r;
}

// Tries the recorded id first, then a path chosen by preference (made now), then the user's kivo
// folder. A null x means ordinary projects.
short project_get_defaultpath(t_project *x) {
    const long device = x ? project_is_device(x) : 0;
    DefaultFolder &d = s_default[device ? 1 : 0];
    if (d.id) return d.id;
    // A path the preference chose (project_setdefaultpotentialpath) whose
    // folder is made on first use.
    if (d.path && d.path->name[0]) {
        short id = 0;
        char file[KIVO_FILENAME_MAX] = "";
        // An existing folder is taken itself (its own name decides where
        // the default folder goes); a path still to be made, by its parent.
        if (path_frompathname(d.path->name, &id, file) == 0 && file[0]) {
            short sub = 0;
            id = path_getpath(id, file, &sub) == 0 && sub ? sub : id;
        } else if (path_frompotentialpathname(d.path->name, &id, file) != 0) {
            id = 0;
        }
        if (id && project_setdefaultpath(id, device) == 0) return s_default[device ? 1 : 0].id;
    }
    const short user = path_userkivofolder();
    if (!user) return 0;
    project_setdefaultpath(user, device);
    return s_default[device ? 1 : 0].id;
}

// Normalizes a preferred default path in place: trailing slashes are removed and the target name
// appended or substituted. An unparseable path empties buffer. A result too long leaves buffer and
// the defaults unchanged. Otherwise the old default folder is removed if empty, and the new path
// recorded, with an id only if it exists.
void project_setdefaultpotentialpath(char *buffer, long device) {
    if (!buffer || !buffer[0]) return;
    short parent = 0;
    char last[KIVO_FILENAME_MAX];
    if (path_frompotentialpathname(buffer, &parent, last) != 0) {
        buffer[0] = 0;
        return;
    }
    std::string target = target_name(device);
    std::string result = buffer;
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    short existing = 0;
    char file[KIVO_FILENAME_MAX];
    bool isfolder = path_frompathname(result.c_str(), &existing, file) == 0;
    if (isfolder && file[0]) {
        short sub = 0;
        isfolder = path_getpath(existing, file, &sub) == 0;
        existing = sub;
    }
    const std::string lastname = result.substr(result.rfind('/') + 1);
    // An existing "/U/Docs" becomes "/U/Docs/Projects", while an existing "/U/Docs/Projects" is
    // kept.
    if (isfolder) {
        if (!device && lastname == "Kivo 6 Projects") target = lastname;
        if (lastname != target) result += "/" + target;
    } else {
        const std::string parentname = own_name(parent);
        const bool docs = parent && parent == path_userdocfolder();
        // A missing "Kivo 6 Projects" folder, or a missing "Kivolink Devices" in the documents
        // folder, is replaced by the target inside the user's kivo folder.
        if ((!device && lastname == "Kivo 6 Projects") || (device && lastname == "Kivolink Devices" && docs)) {
            const std::string user = fullpath(path_userkivofolder());
            if (user.empty()) return;
            result = user + "/" + target;
        } else if (lastname != target) {
            // Otherwise the last name is replaced, so a missing "/U/Stuff" becomes "/U/Projects".
            result = result.substr(0, result.rfind('/') + 1) + target;
        }
        (void)parentname;
    }
    if (result.size() >= KIVO_PATH_MAX) return;
    // Cleaned before d is overwritten, while its id still names the old folder.
    project_clean_defaultpath(device);
    strncpy_zero(buffer, result.c_str(), KIVO_PATH_MAX);
    DefaultFolder &d = s_default[device ? 1 : 0];
    d.path = S(buffer);
    short id = 0;
    // id stays 0 while the folder doesn't exist yet; project_get_defaultpath makes it from the
    // recorded path on first use.
    d.id = (path_frompathname(buffer, &id, file) == 0 && file[0] && path_getpath(id, file, &id) == 0) ? id : 0;
}

// Fills buffer with the default path for the kind. It uses the recorded path; else the path of the
// recorded id, which is then remembered; else a default made now in the user's kivo folder. buffer
// is untouched when none can be had.
void project_getdefaultpotentialpath(char *buffer, long device) {
    if (!buffer) return;
    DefaultFolder &d = s_default[device ? 1 : 0];
    if (d.path) {
        strncpy_zero(buffer, d.path->name, KIVO_PATH_MAX);
        return;
    }
    if (d.id) {
        const std::string full = fullpath(d.id);
        if (full.empty()) return;
        d.path = S(full.c_str());
        strncpy_zero(buffer, full.c_str(), KIVO_PATH_MAX);
        return;
    }
    const short user = path_userkivofolder();
    if (!user || project_setdefaultpath(user, device) != 0 || !d.path) return;
    strncpy_zero(buffer, d.path->name, KIVO_PATH_MAX);
}

short project_getdefaultpotentialvol(long device) { return s_default[device ? 1 : 0].id; }

// Deletes the default folder, through its parent, only when it holds no entries. The recorded id
// and path are kept.
void project_clean_defaultpath(long device) {
    DefaultFolder &d = s_default[device ? 1 : 0];
    if (!d.id) return;
    t_folderiterator *it = path_openfolder(d.id);
    if (!it) return;
    t_fourcc type = 0;
    char name[KIVO_FILENAME_MAX];
    const bool empty = !path_foldernextfile(it, &type, name, 0);
    path_closefolder(it);
    if (!empty) return;
    short parent = 0;
    const std::string own = own_name(d.id, &parent);
    if (!own.empty() && parent) path_deletefile(own.c_str(), parent);
}

// Resets both kinds, so the next lookup works the defaults out again from the user's kivo folder.
void project_forget_defaultpaths(void) {
    s_default[0] = DefaultFolder{};
    s_default[1] = DefaultFolder{};
}

short project_object_locatefile(t_project *x, char *name, short *folder, t_fourcc *type, const t_fourcc *types,
                                short ntypes, long flags) {
    return project_locatefile_flags(x, name, folder, type, types, ntypes, nullptr, flags);
}

// A "dir/file" name, or a caller passing *locality 0, tries the global search first. Next the bare
// file part goes through the project's items, its search path, the global search and the default
// folder. *locality 0 on input wants a global item, anything else a local one; on output it tells
// where the file was found. name is restored on failure.
short project_locatefile_flags(t_project *x, char *name, short *folder, t_fourcc *type, const t_fourcc *types,
                               short ntypes, long *locality, long flags) {
    if (!x || !name || !name[0]) return -1;
    char given[KIVO_PATH_MAX];
    strncpy_zero(given, name, sizeof given);
    auto put_back = [&] { strncpy_zero(name, given, KIVO_PATH_MAX); };
    char dir[KIVO_PATH_MAX], file[KIVO_PATH_MAX];
    dir[0] = file[0] = 0;
    path_splitnames(name, dir, file);
    const bool qualified = dir[0] && file[0];
    const bool wants_global = locality && *locality == 0;
    short f = 0;
    t_fourcc t = 0;
    if (qualified || wants_global) {
        if (global_search(name, &f, &t, types, ntypes, flags) == 0) {
            if (folder) *folder = f;
            if (type) *type = t;
            return 0;
        }
        // The global search may have changed name, so it is restored before the project's own
        // steps.
        put_back();
    }
    if (qualified) strncpy_zero(name, file, KIVO_PATH_MAX);
    // With collectives skipped, the fixed order of locate_nocollectives is used and types are not
    // applied.
    if (flags & LOCATEFILE_SKIP_COLLECTIVES) {
        const short r = locate_nocollectives(x, name, &f, &t, locality);
        if (r != 0) {
            put_back();
            return r;
        }
        if (folder) *folder = f;
        if (type) *type = t;
        return 0;
    }
    t_project_dataspec *d = nullptr;
    char reduced[KIVO_PATH_MAX];
    // docontainsfile may rewrite name to an item's name; reduced lets the later steps start again
    // from the name as given.
    strncpy_zero(reduced, name, sizeof reduced);
    Seen seen;
    // An item counts only with a non-zero folder. When locality is asked for, its locality must
    // also match.
    if (docontainsfile(x, name, &f, types, ntypes, &d, 1, &seen) == 0 && d && f) {
        const long wanted = wants_global ? 0 : 1;
        if (!locality || d->local == wanted) {
            report_type(name, f, type, seen);
            if (folder) *folder = f;
            if (locality) *locality = d->local;
            return 0;
        }
    }
    strncpy_zero(name, reduced, KIVO_PATH_MAX);
    f = 0;
    seen = Seen{};
    const short r = ntypes > 0 && types ? resolvefile_extended(x, name, &f, types, ntypes, &seen)
                                        : doresolve(x, name, &f, 1, &seen);
    if (r == 0) {
        report_type(name, f, type, seen);
        if (folder) *folder = f;
        if (locality) *locality = 1;
        return 0;
    }
    if (locality) *locality = 0;
    // A caller wanting global results has already had the global search above, so it isn't
    // repeated.
    if (!wants_global && global_search(name, &f, &t, types, ntypes, flags) == 0) {
        if (folder) *folder = f;
        if (type) *type = t;
        return 0;
    }
    short found = 0;
    if (const short def = path_getdefault(); def && path_resolvefile(name, def, &found) == 0) {
        report_type(name, found, type);
        if (folder) *folder = found;
        if (locality) *locality = 1;
        return 0;
    }
    put_back();
    return -1;
}

// The public form passes no Seen, so the cache's knowledge of the file is not passed on.
short project_doresolvefile(t_project *x, char *name, short *folder, long incollective) {
    return doresolve(x, name, folder, incollective, nullptr);
}

} // extern "C"

namespace {

// Looks in the frozen device's collective (only with incollective), then the project's path cache,
// then the device owner's "vol" folder. *folder is 0 whenever nothing is found.
short doresolve(t_project *x, char *name, short *folder, long incollective, Seen *seen) {
    *folder = 0;
    // A frozen device carries its files in its collective: they come first.
    t_object *coll = nullptr;
    if (incollective && project_is_frozendevice(x, &coll) && coll) {
        short vol = 0;
        if (const short own = xpcoll_getvol(reinterpret_cast<t_xpcoll *>(coll));
            own && xpcoll_filesearch(name, own, &vol, nullptr, nullptr, 0, nullptr) == 0 && vol) {
            *folder = vol;
            return 0;
        }
    }
    // A cache hit records that the file is confirmed and whether it is a folder. This lets
    // report_type avoid asking the disk.
    if (x->cache) {
        short f = 0;
        t_fourcc t = 0;
        if (pathcache_fast_locatefile(x->cache, name, &f, &t, nullptr, 0) == 0) {
            *folder = f;
            if (seen) *seen = Seen{true, t == PATH_TYPE_FOLDER};
            return 0;
        }
    }
    if (project_is_device(x) && x->owner) {
        t_atom_long vol = 0;
        if (object_attr_getlong(x->owner, S("vol")) != 0) vol = object_attr_getlong(x->owner, S("vol"));
        // The owner's folder is searched directly, and path_resolvefile's error is returned as is.
        if (vol) return path_resolvefile(name, static_cast<short>(vol), folder);
    }
    return -1;
}

} // namespace

extern "C" {

// A depth-first search: the folder itself first, then each subfolder not skipped by
// project_folder_skipped, stopping at the first hit. It returns the last error when nothing is
// found.
short project_path_resolvefile_recursive(const char *name, short folder, short *out) {
    if (!name || !folder || !out) return -1;
    char buf[KIVO_PATH_MAX];
    strncpy_zero(buf, name, sizeof buf);
    short err = path_resolvefile(buf, folder, out);
    if (err == 0) return 0;
    t_folderiterator *it = path_openfolder(folder);
    if (!it) return err;
    t_fourcc type = 0;
    char sub[KIVO_FILENAME_MAX];
    while (path_foldernextfile(it, &type, sub, 0)) {
        if (type != PATH_TYPE_FOLDER || project_folder_skipped(sub)) continue;
        short id = 0;
        if (path_getpath(folder, sub, &id) != 0 || !id) continue;
        err = project_path_resolvefile_recursive(name, id, out);
        if (err == 0) break;
    }
    path_closefolder(it);
    return err;
}

// Points the file layer's hooks at this file's answers for locating a file, the search path and
// the default folder.
void project_locate_registerhooks(void) {
    g_files_hooks.project_locate = locate_hook;
    g_files_hooks.project_searchpath = searchpath_hook;
    g_files_hooks.project_defaultfolder = defaultfolder_hook;
}

} // extern "C"
