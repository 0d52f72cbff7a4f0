/*
 * The "project" class: creation with its location check, the attributes
 * that lookups and loading read, the items (by category), the project
 * file's reader, and the commands that reach the file manager and the
 * project's own folder.
 *
 * A project's life: created (project_create) -> own folder first in its
 * search path -> file read (project_initload) -> cache rebuilt -> live;
 * freed by quit, by "reloadproject" or by whoever made it. Main thread only.
 */
#include "projects/project_internal.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "files/loading_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/kivo.h"
#include "patcher/patcher_services.h"

namespace {

using kivo::obex::as_method;

t_class *s_project_class = nullptr;          // made once, never freed
std::unordered_set<const void *> s_live;     // every live project
std::vector<t_project *> s_order;            // the same, in creation order (quit frees them)

t_symbol *S(const char *s) { return gensym(s); }

// The category table: a kind belongs to the first category that accepts it
// and does not exclude it.
struct Category {
    const char *name;
    std::vector<const char *> accepted; // empty: every kind
    std::vector<const char *> excluded;
};
const Category kCategories[PROJECT_NUMCATEGORIES] = {
    {"patchers", {"patcher", "helpfile", "clipping", "snippetfile", "kivolink"}, {}},
    {"media", {"audiofile", "moviefile", "imagefile", "vectorimagefile", "material", "model"}, {}},
    {"code", {"javascript", "shader", "pass", "java", "lua", "quibvxm", "quibdsp"}, {}},
    {"data", {"textfile", "xmlfile", "json", "kivosnapshot"}, {}},
    {"externals", {"object"}, {}},
    {"other",
     {},
     {"patcher", "helpfile", "quibvxm", "quibdsp", "audiofile", "moviefile", "imagefile", "vectorimagefile",
      "javascript", "shader", "pass", "java", "lua", "textfile", "xmlfile", "json", "material", "model",
      "collective", "kivosnapshot", "object"}},
};

bool listed(const std::vector<const char *> &l, const char *kind) {
    for (const char *k : l)
        if (!std::strcmp(k, kind)) return true;
    return false;
}

long category_of(t_symbol *kind) {
    if (!kind) return -1;
    for (long i = 0; i < PROJECT_NUMCATEGORIES; ++i) {
        const Category &c = kCategories[i];
        if ((c.accepted.empty() || listed(c.accepted, kind->name)) && !listed(c.excluded, kind->name)) return i;
    }
    return -1;
}

t_symbol *kind_of_file(const char *name, short folder) {
    t_fourcc type = 0;
    if (folder && folder != kProjectEmbedded) fileformat_filetype(name, folder, &type, nullptr, 0);
    if (!type) fileformat_type(name, &type);
    t_symbol *kind = nullptr;
    if (type) fileformat_getkind(type, &kind);
    return kind;
}

bool home_folder(std::string &out) {
    const char *home = std::getenv("HOME");
    if (!home || !*home) return false;
    out = home;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return true;
}

// A project file straight in the home folder, at the root or on the
// desktop was moved out of its own folder.
bool misplaced(t_symbol *name, short folder) {
    char full[KIVO_PATH_MAX];
    if (path_toabsolutesystempath(folder, "", full) != 0) return true;
    std::string path = full;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string home;
    const std::string last = path.substr(path.rfind('/') + 1);
    if ((home_folder(home) && path == home) || path == "/" || last.empty() || last == "Desktop") {
        error("The project '%s' appears to have been moved to an inappropriate location (%s).", name->name,
              path.c_str());
        error("Please put the %s.kivoproj file back in its original enclosing folder and try again.", name->name);
        return true;
    }
    return false;
}

void free_item(t_project *x, t_project_dataspec *d) {
    if (d->patcher) project_unbindpatcher(d->patcher);
    (void)x;
    sysmem_freeptr(d);
}

void *project_new(t_symbol *name, long folder, long flags) {
    const short vol = static_cast<short>(folder);
    if (vol && vol != kProjectEmbedded && name && name->name[0] && misplaced(name, vol)) return nullptr;
    if (!name || !name->name[0]) {
        error("a project without a name is like a day without sunshine. fatal.");
        return nullptr;
    }
    auto *x = static_cast<t_project *>(object_alloc(s_project_class));
    if (!x) return nullptr;
    char *conformed = nullptr;
    long bytes = 0;
    if (kivostring_conform(name->name, -1, &conformed, &bytes) == 1 && conformed) name = gensym(conformed);
    if (conformed) sysmem_freeptr(conformed);
    x->name = name;
    x->folder = vol;
    x->suppressopen = (flags & PROJECT_FLAG_SUPPRESSOPEN) ? 1 : 0;
    x->nodatabase = (flags & PROJECT_FLAG_NODATABASE) ? 1 : 0;
    x->akvdtype = KIVO_FOURCC('a', 'a', 'a', 'a');
    x->devpath = S(".");
    for (auto &l : x->items) l = linklist_new();
    x->searchpath = linklist_new();
    if (x->searchpath) linklist_flags(x->searchpath, LINKLIST_FLAG_MEMORY);
    s_live.insert(x);
    s_order.push_back(x);
    object_register(S("nobox"), symbol_unique(), x);
    if (vol != kProjectEmbedded) {
        project_searchpath_addself(x);
        project_initload(x);
    }
    if (!x->cache) project_searchpath_rebuild(x);
    x->searchpathchanged = 0;
    return x;
}

void project_free(t_project *x) {
    x->freeing = 1;
    project_unload(x);
    project_unbindall(x);
    if (x->searchpathwindow) {
        object_detach_byptr(x, x->searchpathwindow);
        object_free(x->searchpathwindow);
        x->searchpathwindow = nullptr;
    }
    project_clear(x);
    for (auto &l : x->items)
        if (l) object_free(l);
    project_searchpath_free(x);
    if (x->searchpath) object_free(x->searchpath);
    object_unregister(x);
    s_live.erase(x);
    for (auto it = s_order.begin(); it != s_order.end(); ++it)
        if (*it == x) {
            s_order.erase(it);
            break;
        }
}

// ---- attributes

t_kivo_err filepath_get(t_project *x, t_object *, long *ac, t_atom **av) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIVO_ERR_NONE) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setsym(*av, S(""));
    if (x->folder >= 0) return x->folder == 0 ? KIVO_ERR_NONE : KIVO_ERR_GENERIC;
    char full[KIVO_PATH_MAX];
    const std::string file = std::string(x->name->name) + ".kivoproj";
    if (path_topotentialname(x->folder, file.c_str(), full, 0) == 0) atom_setsym(*av, S(full));
    return KIVO_ERR_NONE;
}

t_kivo_err akvdtype_get(t_project *x, t_object *, long *ac, t_atom **av) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIVO_ERR_NONE) return KIVO_ERR_OUT_OF_MEMORY;
    long v = 0;
    switch (x->akvdtype) {
    case KIVO_FOURCC('a', 'a', 'a', 'a'): v = 1; break;
    case KIVO_FOURCC('m', 'm', 'm', 'm'): v = 2; break;
    case KIVO_FOURCC('i', 'i', 'i', 'i'): v = 3; break;
    default: v = 0;
    }
    atom_setlong(*av, v);
    return KIVO_ERR_NONE;
}

t_kivo_err akvdtype_set(t_project *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    static const t_fourcc codes[] = {0, KIVO_FOURCC('a', 'a', 'a', 'a'), KIVO_FOURCC('m', 'm', 'm', 'm'),
                                     KIVO_FOURCC('i', 'i', 'i', 'i')};
    const t_atom_long v = atom_getlong(av);
    x->akvdtype = (v >= 1 && v <= 3) ? codes[v] : 0;
    return KIVO_ERR_NONE;
}

t_kivo_err devpathtype_set(t_project *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    const t_atom_long v = atom_getlong(av);
    x->devpathtype = (project_is_device(x) && v >= 0 && v < 3) ? static_cast<long>(v) : 0;
    x->devfolder = 0;
    if (project_is_device(x)) project_updateprojectpath(x);
    return KIVO_ERR_NONE;
}

t_kivo_err devpath_set(t_project *x, t_object *, long ac, t_atom *av) {
    t_symbol *s = (ac > 0 && av) ? atom_getsym(av) : nullptr;
    if (!project_is_device(x) || !s || !s->name[0]) s = S(".");
    x->devpath = s;
    if (project_is_device(x)) {
        x->devfolder = 0;
        project_updateprojectpath(x);
    }
    project_searchpath_addself(x);
    return KIVO_ERR_NONE;
}

void add_attr(t_class *c, const char *name, const char *type, long flags, method get, method set, size_t offset) {
    t_object *a = attr_offset_new(name, S(type), flags, get, set, static_cast<long>(offset));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

// ---- messages

void project_vis(t_project *) {}
void project_parentpatcher_changed(t_project *) {}
t_atom_long project_getprojectpath(t_project *x) { return project_getprojectfolder(x); }
void project_getfoldername_msg(t_project *x, char *out) { project_getfoldername(x, out); }
void project_setakvdtype(t_project *x, t_ptr_uint code) { x->akvdtype = static_cast<t_fourcc>(code); }
t_atom_long project_getakvdtype(t_project *x) { return static_cast<t_atom_long>(x->akvdtype); }
void project_deserialize_msg(t_project *x, t_dictionary *d) { project_deserialize(x, d); }

// Kept for patchers that hand their files to their project when saved:
// (file symbol, folder).
void project_add_msg(t_project *x, t_symbol *file, t_ptr_int folder) {
    if (!file || !file->name[0] || x->freeing) return;
    t_project_dataspec *d = nullptr;
    if (!project_itemname_is_unique(x, file->name, &d)) return;
    project_additem(x, file->name, nullptr, 0, 0, static_cast<short>(folder));
}

void project_addfolder_msg(t_project *x, t_symbol *, t_ptr_int folder) {
    t_folderiterator *it = path_openfolder(static_cast<short>(folder));
    if (!it) return;
    t_fourcc type = 0;
    char name[KIVO_FILENAME_MAX];
    while (path_foldernextfile(it, &type, name, 0))
        if (type != PATH_TYPE_FOLDER) project_add_msg(x, S(name), folder);
    path_closefolder(it);
}

void project_update_msg(t_project *x) { project_update(x); }

// Nothing builds applications on this system, so saying it did would be
// a lie: the command fails and says why.
t_kivo_err project_savecoll(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    object_error(&x->ob, "can't build project %s as an application: building applications is not available",
                 x->name->name);
    if (rv) atom_setlong(rv, 0);
    return KIVO_ERR_GENERIC;
}
long savecoll_enabled(t_project *) { return 1; }

t_kivo_err project_showprojectfolder(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (rv) atom_setlong(rv, 0);
    if (!project_has_path(x)) return KIVO_ERR_GENERIC;
    char name[KIVO_FILENAME_MAX];
    short parent = 0;
    if (path_getname(x->folder, name, &parent) != 0 || !name[0] || !parent) return KIVO_ERR_GENERIC;
    auto *ws = static_cast<t_object *>(object_new(S("nobox"), S("workspace")));
    if (!ws) return KIVO_ERR_NONE;
    object_method(ws, S("revealinfinder"), reinterpret_cast<void *>(static_cast<t_ptr_int>(parent)), name);
    object_free(ws);
    if (rv) atom_setlong(rv, 1);
    return KIVO_ERR_NONE;
}
long has_path_enabled(t_project *x) { return project_has_path(x); }

void reload_deferred(t_project *x, t_symbol *, short, t_atom *) {
    if (project_islive(x)) project_do_reload(x);
}
t_kivo_err project_reloadproject(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (rv) atom_setlong(rv, 0);
    if (!project_has_path(x)) return KIVO_ERR_GENERIC;
    defer_low(x, reinterpret_cast<method>(reload_deferred), nullptr, 0, nullptr);
    if (rv) atom_setlong(rv, 1);
    return KIVO_ERR_NONE;
}

t_kivo_err project_notify(t_project *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (sender && sender == x->searchpathwindow && msg == S("wclose") && x->searchpathchanged) {
        project_searchpath_rebuild(x);
        x->searchpathchanged = 0;
    }
    if (msg == S("free") && sender) project_unbindpatcher(static_cast<t_object *>(sender));
    return KIVO_ERR_NONE;
}

// ---- the project file, the parts lookups and loading need

// A folder from a relative text against the project's folder: "." and
// "./", "../" per level climbed, "/" or "\" as the separator.
short relative_folder(short base, const char *text, short *out) {
    *out = 0;
    if (!text || !*text || !base || base == kProjectEmbedded) return -1;
    char sep = 0;
    for (const char *p = text; *p && !sep; ++p) {
        if (*p == '/' || *p == '\\') sep = *p;
        else if (*p == ':') return -1;
    }
    std::string rest = text;
    short folder = base;
    auto climb = [&]() -> bool {
        char name[KIVO_FILENAME_MAX];
        short parent = 0;
        if (path_getname(folder, name, &parent) != 0 || !parent) return false;
        folder = parent;
        return true;
    };
    if (rest == "..") {
        if (!climb()) return -1;
        rest.clear();
    } else if (rest == ".") {
        rest.clear();
    } else if (sep) {
        const std::string dot = std::string(".") + sep, up = std::string("..") + sep;
        if (rest.compare(0, dot.size(), dot) == 0) rest.erase(0, dot.size());
        size_t at;
        while ((at = rest.find(up)) != std::string::npos) {
            if (!climb()) return -1;
            rest.erase(0, at + up.size());
        }
        for (char &c : rest)
            if (c == '\\') c = '/';
    }
    char full[KIVO_PATH_MAX];
    if (path_topotentialname(folder, "", full, 0) != 0) return -1;
    std::string path = full;
    if (!rest.empty()) {
        if (path.empty() || path.back() != '/') path += '/';
        path += rest;
    }
    char file[KIVO_FILENAME_MAX];
    short id = 0;
    if (path_frompathname(path.c_str(), &id, file) != 0) return -1;
    if (file[0]) {
        short sub = 0;
        if (path_getpath(id, file, &sub) != 0) return -1;
        id = sub;
    }
    *out = id;
    return 0;
}

// A folder written in a project file: its portable path, else the path
// relative to the project's folder.
short stored_folder(t_project *x, t_dictionary *d, bool allowpath, std::string *fullpath) {
    char *text = nullptr;
    if (allowpath && dictionary_hasentry(d, S("path"))) text = project_dictionary_getconformedstring(d, S("path"));
    if (!text) text = project_dictionary_getconformedstring(d, S("bootpath"));
    short id = 0;
    if (text) {
        char file[KIVO_FILENAME_MAX];
        if (path_frompathname(text, &id, file) == 0 && file[0]) {
            short sub = 0;
            id = path_getpath(id, file, &sub) == 0 ? sub : 0;
        } else if (path_frompathname(text, &id, file) != 0) {
            id = 0;
        }
        sysmem_freeptr(text);
    }
    if (!id) {
        if (char *rel = project_dictionary_getconformedstring(d, S("projectrelativepath"))) {
            relative_folder(project_getprojectfolder(x), rel, &id);
            sysmem_freeptr(rel);
        }
    }
    if (id && fullpath) {
        char full[KIVO_PATH_MAX];
        if (path_topotentialname(id, "", full, 0) == 0) *fullpath = full;
    }
    return id;
}

long getlong(t_dictionary *d, const char *key, long dflt) {
    t_atom_long v = 0;
    return dictionary_getlong(d, S(key), &v) == KIVO_ERR_NONE ? static_cast<long>(v) : dflt;
}

void open_deferred(t_project *x, t_symbol *s, short, t_atom *) {
    if (!project_islive(x) || !s) return;
    t_project_dataspec *d = nullptr;
    if (!project_itemname_is_unique(x, s->name, &d) && d) project_openitem(x, d);
}

} // namespace

extern "C" {

// ---- items

long project_itemname_is_unique(t_project *x, const char *name, t_project_dataspec **item) {
    if (item) *item = nullptr;
    if (!x || !name) return 1;
    char lower[512];
    size_t i = 0;
    for (; name[i] && i < sizeof lower - 1; ++i) lower[i] = char_tolower(name[i]);
    lower[i] = 0;
    for (t_linklist *l : x->items) {
        const t_atom_long n = l ? linklist_getsize(l) : 0;
        for (t_atom_long k = 0; k < n; ++k) {
            auto *d = static_cast<t_project_dataspec *>(linklist_getindex(l, k));
            if (d && !std::strcmp(d->lowername, lower)) {
                if (item) *item = d;
                return 0;
            }
        }
    }
    return 1;
}

t_project_dataspec *project_additem(t_project *x, const char *name, t_symbol *kind, long local, long toplevel,
                                    short folder) {
    if (!x || !name || !name[0]) return nullptr;
    if (!kind) kind = kind_of_file(name, folder);
    const long cat = category_of(kind);
    if (cat < 0) {
        error("project: error adding dataspec for %s (invalid data type)", name);
        return nullptr;
    }
    auto *d = static_cast<t_project_dataspec *>(sysmem_newptrclear(sizeof(t_project_dataspec)));
    if (!d) return nullptr;
    d->name = gensym(name);
    d->kind = kind;
    d->local = local ? 1 : 0;
    d->toplevel = toplevel ? 1 : 0;
    d->isexplicit = 1;
    d->folder = folder;
    size_t i = 0;
    for (; name[i] && i < sizeof d->lowername - 1; ++i) d->lowername[i] = char_tolower(name[i]);
    linklist_append(x->items[cat], d);
    short found = 0;
    d->missing = project_locate_dataspec(x, d, &found) == 0 ? 0 : 1;
    return d;
}

short project_locate_dataspec(t_project *x, t_project_dataspec *d, short *folder) {
    *folder = 0;
    if (d->folder == kProjectEmbedded) {
        *folder = d->folder;
        return 0;
    }
    char name[KIVO_PATH_MAX];
    strncpy_zero(name, d->name->name, sizeof name);
    if (d->folder && path_exists(d->folder, name)) {
        *folder = d->folder;
        return 0;
    }
    long locality = d->local;
    t_fourcc type = 0;
    return project_locatefile_flags(x, name, folder, &type, nullptr, 0, &locality, 0);
}

void project_items_relocate(t_project *x) {
    for (t_linklist *l : x->items) {
        const t_atom_long n = l ? linklist_getsize(l) : 0;
        for (t_atom_long k = 0; k < n; ++k) {
            auto *d = static_cast<t_project_dataspec *>(linklist_getindex(l, k));
            short folder = 0;
            if (!d || d->folder == kProjectEmbedded) continue;
            d->missing = project_locate_dataspec(x, d, &folder) == 0 ? 0 : 1;
        }
    }
    project_update(x);
}

void project_clear(t_project *x) {
    for (t_linklist *l : x->items) {
        if (!l) continue;
        while (linklist_getsize(l) > 0) {
            auto *d = static_cast<t_project_dataspec *>(linklist_getindex(l, 0));
            linklist_chuckindex(l, 0);
            if (d) free_item(x, d);
        }
    }
}

t_object *project_openitem(t_project *x, t_project_dataspec *d) {
    if (!x || !d || d->patcher) return d ? d->patcher : nullptr;
    short folder = 0;
    if (project_locate_dataspec(x, d, &folder) != 0 || !folder || folder == kProjectEmbedded) {
        object_error(&x->ob, "%s: can't open: not found", d->name->name);
        return nullptr;
    }
    // Lookups made while the patcher is built go through this project.
    eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, EVENTCONTEXT_VARIANT_CONSTRUCTION, nullptr, x);
    auto *p = static_cast<t_object *>(fileload(d->name->name, folder));
    eventcontext_end();
    if (!p) return nullptr;
    d->patcher = p;
    project_bindpatcher(x, p);
    jpatcher_setproject(p, &x->ob);
    object_method(p, S("vis"));
    return p;
}

void project_deserialize(t_project *x, t_dictionary *d) {
    if (!x || !d) return;
    if (!project_is_device(x)) {
        if (t_symbol *name = project_dictionary_getconformedsym(d, S("name")); name && name != x->name) {
            object_error(&x->ob, "wrong name");
            return;
        }
    }
    if (getlong(d, "version", 0) > 1)
        object_warn(&x->ob, "project %s created with a newer version of Kivo", x->name->name);
    x->hideprojectwindow = getlong(d, "hideprojectwindow", x->hideprojectwindow) ? 1 : 0;
    t_atom_long akvd = 0;
    x->akvdtype = dictionary_getlong(d, S("akvdtype"), &akvd) == KIVO_ERR_NONE ? static_cast<t_fourcc>(akvd) : 0;
    x->readonly = getlong(d, "readonly", 1) ? 1 : 0;
    t_atom a;
    atom_setlong(&a, getlong(d, "devpathtype", 0));
    devpathtype_set(x, nullptr, 1, &a);
    t_symbol *devpath = nullptr;
    atom_setsym(&a, dictionary_getsym(d, S("devpath"), &devpath) == KIVO_ERR_NONE && devpath ? devpath : S("."));
    devpath_set(x, nullptr, 1, &a);
    if (x->folder != kProjectEmbedded) {
        const short f = project_getprojectfolder(x);
        if (f) x->folder = f;
    }
    // The search path: entries in stored order, the project's own folder
    // first again.
    project_searchpath_clear(x);
    t_dictionary *sp = nullptr;
    if (dictionary_getdictionary(d, S("searchpath"), reinterpret_cast<t_object **>(&sp)) == KIVO_ERR_NONE && sp) {
        long n = 0;
        t_symbol **keys = nullptr;
        dictionary_getkeys_ordered(sp, &n, &keys);
        for (long i = 0; i < n; ++i) {
            t_dictionary *e = nullptr;
            if (dictionary_getdictionary(sp, keys[i], reinterpret_cast<t_object **>(&e)) != KIVO_ERR_NONE || !e)
                continue;
            std::string full;
            if (!stored_folder(x, e, true, &full) || full.empty()) continue;
            t_symbol *label = nullptr;
            dictionary_getsym(e, S("label"), &label);
            project_searchpath_doadd(x, S(full.c_str()), getlong(e, "recursive", 0) ? 1 : 0, -1,
                                     getlong(e, "enabled", 1) ? 1 : 0, label);
        }
        if (keys) dictionary_freekeys(sp, n, keys);
    }
    project_searchpath_addself(x);
    project_searchpath_rebuild(x);
    t_dictionary *contents = nullptr;
    if (dictionary_getdictionary(d, S("contents"), reinterpret_cast<t_object **>(&contents)) == KIVO_ERR_NONE &&
        contents) {
        long nc = 0;
        t_symbol **cats = nullptr;
        dictionary_getkeys_ordered(contents, &nc, &cats);
        for (long c = 0; c < nc; ++c) {
            t_dictionary *cd = nullptr;
            if (dictionary_getdictionary(contents, cats[c], reinterpret_cast<t_object **>(&cd)) != KIVO_ERR_NONE ||
                !cd)
                continue;
            long ni = 0;
            t_symbol **names = nullptr;
            dictionary_getkeys_ordered(cd, &ni, &names);
            for (long i = 0; i < ni; ++i) {
                t_dictionary *id = nullptr;
                if (dictionary_getdictionary(cd, names[i], reinterpret_cast<t_object **>(&id)) != KIVO_ERR_NONE ||
                    !id)
                    continue;
                t_symbol *kind = nullptr;
                dictionary_getsym(id, S("kind"), &kind);
                short folder = 0;
                t_dictionary *single = nullptr;
                if (dictionary_getdictionary(id, S("singleton"), reinterpret_cast<t_object **>(&single)) ==
                        KIVO_ERR_NONE &&
                    single)
                    folder = stored_folder(x, single, false, nullptr);
                t_project_dataspec *item = project_additem(x, names[i]->name, kind, getlong(id, "local", 0),
                                                           getlong(id, "toplevel", 0), folder);
                if (item && !x->suppressopen && item->toplevel && item->kind &&
                    (item->kind == S("patcher") || item->kind == S("helpfile")))
                    defer_low(x, reinterpret_cast<method>(open_deferred), item->name, 0, nullptr);
            }
            if (names) dictionary_freekeys(cd, ni, names);
        }
        if (cats) dictionary_freekeys(contents, nc, cats);
    }
}

// ---- the record

long project_islive(const void *x) { return x && s_live.count(x) ? 1 : 0; }

t_project *project_create(t_symbol *name, short folder, long flags) {
    return static_cast<t_project *>(object_new(S("nobox"), S("project"), name, static_cast<t_ptr_int>(folder),
                                               static_cast<t_ptr_int>(flags)));
}

long project_is_device(t_project *x) {
    if (!x || !x->owner) return 0;
    t_object *plug = nullptr;
    if (object_obex_lookup(x->owner, S("##plugdevice##"), &plug) == KIVO_ERR_NONE && plug &&
        object_classname(plug) == S("hostowner"))
        return 1;
    return object_obex_lookup(x->owner, S("##akvd##"), &plug) == KIVO_ERR_NONE ? 1 : 0;
}

long project_has_path(t_project *x) {
    if (!x->name || !x->name->name[0]) {
        object_warn(&x->ob, "project has invalid name (project_has_path()): what went wrong?");
        return 0;
    }
    return x->folder && x->folder != kProjectEmbedded ? 1 : 0;
}

void project_getfoldername(t_project *x, char *out) {
    out[0] = 0;
    if (x->devpathtype > 0 && project_get_devpath(x) && project_is_device(x)) return;
    strncpy_zero(out, x->name ? x->name->name : "", KIVO_PATH_MAX);
    if (!project_is_device(x)) return;
    if (char *dot = std::strrchr(out, '.'); dot && !std::strcmp(dot, ".akvd")) *dot = 0;
    std::strncat(out, " Project", KIVO_PATH_MAX - std::strlen(out) - 1);
}

void project_update(t_project *x) { ++x->updates; }

void project_init(void) {
    if (s_project_class) return;
    t_class *c = class_new("project", as_method(project_new), as_method(project_free), sizeof(t_project), nullptr,
                           AT_CANT, 0);
    if (!c) return;
    class_obexoffset_set(c, offsetof(t_project, obex));
    class_addmethod(c, as_method(project_vis), "vis", AT_CANT, 0);
    class_addmethod(c, as_method(project_update_msg), "update", AT_CANT, 0);
    class_addmethod(c, as_method(project_add_msg), "add", AT_CANT, 0);
    class_addmethod(c, as_method(project_addfolder_msg), "addfolder", AT_CANT, 0);
    class_addmethod(c, as_method(project_getprojectpath), "getprojectpath", AT_CANT, 0);
    class_addmethod(c, as_method(project_getfoldername_msg), "getfoldername", AT_CANT, 0);
    class_addmethod(c, as_method(project_parentpatcher_changed), "parentpatcher_changed", AT_CANT, 0);
    class_addmethod(c, as_method(project_setakvdtype), "setakvdtype", AT_CANT, 0);
    class_addmethod(c, as_method(project_getakvdtype), "getakvdtype", AT_CANT, 0);
    class_addmethod(c, as_method(project_deserialize_msg), "deserialize", AT_CANT, 0);
    class_addmethod(c, as_method(project_notify), "notify", AT_CANT, 0);
    class_addcommand(c, as_method(project_savecoll), as_method(savecoll_enabled), nullptr, S("savecoll"));
    class_addcommand(c, as_method(project_showprojectfolder), as_method(has_path_enabled), nullptr,
                     S("showprojectfolder"));
    class_addcommand(c, as_method(project_reloadproject), as_method(has_path_enabled), nullptr, S("reloadproject"));
    project_searchpath_classinit(c);
    add_attr(c, "name", "symbol", 0x202, nullptr, nullptr, offsetof(t_project, name));
    add_attr(c, "filepath", "symbol", 0x202, as_method(filepath_get), nullptr, 0);
    add_attr(c, "akvdtype", "long", 0, as_method(akvdtype_get), as_method(akvdtype_set), 0);
    add_attr(c, "pluginvol", "long", 0, nullptr, nullptr, offsetof(t_project, pluginvol));
    add_attr(c, "readonly", "char", 0, nullptr, nullptr, offsetof(t_project, readonly));
    add_attr(c, "hideprojectwindow", "char", 0, nullptr, nullptr, offsetof(t_project, hideprojectwindow));
    add_attr(c, "devpathtype", "long", 0, nullptr, as_method(devpathtype_set), offsetof(t_project, devpathtype));
    add_attr(c, "devpath", "symbol", 0, nullptr, as_method(devpath_set), offsetof(t_project, devpath));
    class_register(S("nobox"), c);
    s_project_class = c;
    fileformat_add(S(".kivoproj"), S("kPrj"), 0, S("Kivo Project"), S("project"));
    fileformat_add(S(".kivozip"), S("kZip"), 0, S("Kivo Project Archive"), S("projectarchive"));
}

void project_shutdown(void) {
    // Freeing a project takes it off the list.
    while (!s_order.empty()) object_free(s_order.back());
    project_clean_defaultpath(0);
    project_clean_defaultpath(1);
}

long project_opencount(void) { return static_cast<long>(s_order.size()); }

} // extern "C"
