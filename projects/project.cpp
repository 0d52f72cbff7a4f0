/*
 * The "project" class: creation with its location check, the messages,
 * commands and attributes, the category table, notifications, the device
 * helpers, the file-usage callbacks and the current project.
 *
 * Invariants:
 * - Every live project is in s_live from the end of its allocation to the
 *   start of its free function; a pointer that is not there is never read
 *   as a project (patchers keep weak project pointers, see
 *   event_getproject).
 * - The category table is made once by project_init and freed by
 *   project_shutdown; a category is identified by its record.
 * - "freeing" is set first thing in project_free; file changes are ignored
 *   from then on.
 *
 * Main thread only.
 */
#include "projects/project_internal.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "files/relativepath.h"
#include "kernel/obex_internal.h"
#include "kivo/attr_conv.h"
#include "kivo/atomarray.h"
#include "kivo/charset.h"
#include "kivo/eventcontext.h"
#include "kivo/inout.h"
#include "kivo/jgraphics.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "files/relativepath.h"
#include "kivo/registry.h"
#include "prefs/translation.h"
#include "ui/ui_services.h"

namespace kivo_project_obj {
namespace {

using kivo::obex::as_method;

// Defines the "project" class and its category table. project_init registers the class with its
// messages, commands and attributes, and builds the categories. project_new refuses a misplaced or
// nameless project, makes one item list per category, records the project in s_live and s_order,
// then loads it; project_free saves, tears down and takes it off both. View changes go through a
// queued element whose handler refreshes the view and saves. Notifications from the project window
// and its patchers decide when a project frees itself, always through a deferred call that checks
// s_live first.
t_class *s_class = nullptr;                   // made once, never freed
std::unordered_set<const void *> s_live;      // every live project
// project_shutdown frees from the back of this list; project_free erases each entry, so that loop
// ends.
std::vector<t_project *> s_order;             // the same, in creation order
// The table; records and kind lists owned. Plain storage, never destroyed:
// a process that ends without the quit steps still reaches it.
t_project_category *s_table[PROJECT_NUMCATEGORIES] = {};
// Number of filled slots in s_table; it never exceeds PROJECT_NUMCATEGORIES.
long s_count = 0;

// Lets s_table be looped and indexed like a container. push_back drops a category once the table
// is full, and clear resets only the count, so free_categories frees the records first.
struct CategoryTable {
    t_project_category **begin() const { return s_table; }
    t_project_category **end() const { return s_table + s_count; }
    bool empty() const { return s_count == 0; }
    std::size_t size() const { return static_cast<std::size_t>(s_count); }
    t_project_category *operator[](std::size_t i) const { return s_table[i]; }
    void push_back(t_project_category *c) {
        if (s_count < PROJECT_NUMCATEGORIES) s_table[s_count++] = c;
    }
    void clear() { s_count = 0; }
} s_categories;

t_symbol *S(const char *s) { return gensym(s); }

// True for a null symbol or one with an empty name.
bool empty(t_symbol *s) { return !s || !s->name[0]; }

// ---- the category table

t_linklist *kindlist(std::initializer_list<const char *> kinds) {
    t_linklist *l = linklist_new();
    if (!l) return nullptr;
    linklist_flags(l, LINKLIST_FLAG_DATA); // symbols are never freed
    for (const char *k : kinds) linklist_append(l, S(k));
    return l;
}

// The record starts zeroed. A category whose record can't be allocated is left out, and table
// order is call order.
void add_category(const char *name, t_linklist *accepted, t_linklist *excluded) {
    auto *c = reinterpret_cast<t_project_category *>(sysmem_newptrclear(sizeof(t_project_category)));
    if (!c) return;
    c->name = S(name);
    c->accepted = accepted;
    c->excluded = excluded;
    s_categories.push_back(c);
}

// Order matters: project_category_forkind takes the first category that accepts a kind, and
// "other" accepts anything its excluded list lacks. Examples: "textfile" goes to data, an unknown
// kind to other, and "collective" to none, since other excludes it.
void build_categories() {
    if (!s_categories.empty()) return;
    add_category("patchers", kindlist({"patcher", "helpfile", "clipping", "snippetfile", "kivolink"}), nullptr);
    add_category("media", kindlist({"audiofile", "moviefile", "imagefile", "vectorimagefile", "material", "model"}),
                 nullptr);
    add_category("code", kindlist({"javascript", "shader", "pass", "java", "lua", "quibvxm", "quibdsp"}), nullptr);
    add_category("data", kindlist({"textfile", "xmlfile", "json", "kivosnapshot"}), nullptr);
    add_category("externals", kindlist({"object"}), nullptr);
    // "clipping", "snippetfile" and "kivolink" are missing here on purpose:
    // a drop on "other" alone accepts them.
    add_category("other", nullptr,
                 kindlist({"patcher", "helpfile", "quibvxm", "quibdsp", "audiofile", "moviefile", "imagefile",
                           "vectorimagefile", "javascript", "shader", "pass", "java", "lua", "quibvxm", "quibdsp",
                           "textfile", "xmlfile", "json", "material", "model", "collective", "kivosnapshot",
                           "object"}));
}

// Leaves an empty table, so build_categories can build it again; project_new relies on that.
void free_categories() {
    for (t_project_category *c : s_categories) {
        if (c->accepted) object_free(c->accepted);
        if (c->excluded) object_free(c->excluded);
        sysmem_freeptr(c);
    }
    s_categories.clear();
}

// Linear scan comparing symbol pointers; gensym interns names, so equal names give equal pointers.
bool holds(t_linklist *l, t_symbol *kind) {
    const t_atom_long n = linklist_getsize(l);
    for (t_atom_long i = 0; i < n; ++i)
        if (linklist_getindex(l, i) == kind) return true;
    return false;
}

// ---- small helpers

t_object *obex_object(t_object *ob, const char *key) {
    t_object *v = nullptr;
    // Null for a null object or a failed lookup.
    if (!ob || object_obex_lookup(ob, S(key), &v) != KIVO_ERR_NONE) return nullptr;
    return v;
}

// The boot form of a folder ("/home/a/Song"), or empty.
std::string boot_path(short folder) {
    char full[KIVO_PATH_MAX], boot[KIVO_PATH_MAX];
    if (path_topathname(folder, "", full) != 0) return {};
    // When conforming fails, the unconformed full path is returned; trailing slashes are trimmed,
    // except on "/".
    if (path_nameconform(full, boot, PATH_STYLE_SLASH, PATH_TYPE_BOOT) != 0) return full;
    std::string s = boot;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string home_path() {
    char boot[KIVO_PATH_MAX];
    // Empty when "~" can't be conformed, and then no path counts as the home folder.
    if (path_nameconform("~", boot, PATH_STYLE_SLASH, PATH_TYPE_BOOT) != 0) return {};
    std::string s = boot;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// A project file straight in the home folder, at the root of a volume or
// on the desktop has left its own folder; its items would be looked for in
// the wrong place.
bool misplaced(t_symbol *name, short folder, bool &failed) {
    failed = false;
    char full[KIVO_PATH_MAX];
    // A folder with no path sets failed and also counts as misplaced, so project_new refuses
    // either way.
    if (path_topathname(folder, "", full) != 0) {
        failed = true;
        return true;
    }
    const std::string path = boot_path(folder), home = home_path();
    std::string last = path;
    const std::size_t slash = last.rfind('/');
    if (slash != std::string::npos) last = last.substr(slash + 1);
    // Examples: the home folder itself, "/" and a folder named "Desktop" are refused, while a
    // folder such as "/home/a/Song" is accepted.
    if ((!home.empty() && path == home) || path == "/" || last.empty() || last == "Desktop") {
        const char *n = name ? name->name : "";
        error("The project '%s' appears to have been moved to an inappropriate location (%s).", n, path.c_str());
        error("Please put the %s.kivoproj file back in its original enclosing folder and try again.", n);
        return true;
    }
    return false;
}

// Handler of the queued element: several project_update_view calls made before it runs give one
// refresh.
void view_update(t_project *x) {
    ++x->updates;
    if (x->viewbox) object_method(x->viewbox, S("refresh"));
    // What changed what the view shows is the project's to keep.
    project_save_ifchanged(x);
}

void defer_free(void *target, t_symbol *, short, t_atom *) {
    // The project may have been freed between the deferral and this call, so it is freed only
    // while still live.
    if (project_islive(target)) object_free(target);
}

// Only forgets the pointers; callers detach and free the window themselves.
void forget_window(t_project *x) {
    x->window = nullptr;
    x->viewbox = nullptr;
    x->detailsbox = nullptr;
    x->dividerbox = nullptr;
}

t_object *first_view(t_object *patcher) {
    return patcher ? static_cast<t_object *>(object_attr_getobj(patcher, S("firstview"))) : nullptr;
}

// The window's size is kept; its place is not: a place read back from
// the view lands the reopened window's frame above the screen, so it
// opens where new windows open.
void read_viewrect(t_project *x, t_object *view) {
    t_atom_long r[4] = {};
    // Nothing is copied unless the view answers all four values; only indexes 2 and 3, the size,
    // are kept.
    if (view && object_attr_getlong_array(view, S("rect"), 4, r) == 4)
        for (int i = 2; i < 4; ++i) x->viewrect[i] = static_cast<double>(r[i]);
}

// ---- creation and freeing

void *project_new(t_symbol *name, long folderarg, long flags) {
    const auto folder = static_cast<short>(folderarg);
    // Folder 0 and embedded projects skip the location check.
    if (folder && folder != kProjectEmbedded) {
        bool failed = false;
        if (misplaced(name, folder, failed)) return nullptr;
    }
    if (empty(name)) {
        object_warn(nullptr, "a project without a name is like a day without sunshine. fatal.");
        return nullptr;
    }
    build_categories(); // again after a quit that freed the table (tests)
    auto *x = static_cast<t_project *>(object_alloc(s_class));
    if (!x) return nullptr;
    // Each category gets its own item list, which frees its items as memory blocks.
    for (auto &l : x->items) {
        l = linklist_new();
        if (l) linklist_flags(l, LINKLIST_FLAG_MEMORY);
    }
    char *conformed = nullptr;
    // The name is replaced only when conforming answers 1 with a result.
    if (kivostring_conform(name->name, -1, &conformed, nullptr) == 1 && conformed) {
        name = S(conformed);
        sysmem_freeptr(conformed);
    }
    x->name = name;
    x->folder = folder;
    systime_datetime(&x->creationdate);
    systime_datetime(&x->modificationdate);
    x->preferlocal = 1;
    x->autoorganize = 1;
    x->showdependencies = 1;
    x->suppressopen = (flags & PROJECT_FLAG_SUPPRESSOPEN) ? 1 : 0;
    x->nodatabase = (flags & PROJECT_FLAG_NODATABASE) ? 1 : 0;
    // Default window width 300 and height 500; the place stays 0.
    x->viewrect[2] = 300;
    x->viewrect[3] = 500;
    x->akvdtype = KIVO_FOURCC('a', 'a', 'a', 'a');
    x->browsertext = S("");
    x->devpath = S(".");
    x->updateqelem = qelem_new(x, as_method(view_update));
    // Registered before loading, so deferred calls made while loading find the project live.
    s_live.insert(x);
    s_order.push_back(x);
    object_register(S("nobox"), symbol_unique(), x);
    x->searchpath = linklist_new();
    if (x->searchpath) linklist_flags(x->searchpath, LINKLIST_FLAG_MEMORY);
    // Embedded projects get neither the self entry in the search path nor a load.
    if (folder != kProjectEmbedded) {
        project_searchpath_addself(x);
        project_initload(x);
    }
    if (folder == kProjectEmbedded || !x->cache) project_searchpath_rebuild(x);
    // Changes made during creation don't count as user edits of the search path, which m_notify
    // rebuilds only when that flag is set.
    x->searchpathchanged = 0;
    return x;
}

void project_free(t_project *x) {
    // Saved first, while every list and setting is still in place.
    project_save_ifchanged(x);
    x->freeing = 1;
    project_filewatchers_free(x);
    project_unload(x);
    project_unbindall(x);
    // The window is detached before it is freed, so its "free" notification doesn't come back into
    // m_notify.
    if (x->window) {
        t_object *w = x->window;
        object_detach_byptr(x, w);
        forget_window(x);
        object_free(w);
    }
    if (x->searchpathwindow) {
        object_detach_byptr(x, x->searchpathwindow);
        object_free(x->searchpathwindow);
        x->searchpathwindow = nullptr;
    }
    project_clear(x);
    for (auto &l : x->items) {
        if (l) object_free(l);
        l = nullptr;
    }
    project_nameindex_free(x);
    project_searchpath_free(x);
    if (x->searchpath) object_free(x->searchpath);
    x->searchpath = nullptr;
    if (x->updateqelem) qelem_free(x->updateqelem);
    if (x->coverimage) jgraphics_surface_destroy(x->coverimage);
    x->coverimage = nullptr;
    if (x->filetext) sysmem_freeptr(x->filetext);
    x->filetext = nullptr;
    // The project leaves s_live and s_order only at the end of teardown.
    s_live.erase(x);
    s_order.erase(std::remove(s_order.begin(), s_order.end(), x), s_order.end());
}

// ---- messages

long m_add(t_project *x, t_symbol *name, long folder) {
    if (empty(name)) return -1;
    return project_add_file(x, name->name, static_cast<short>(folder), -1, nullptr) ? 0 : -1;
}

// Entries are collected first, so the folder is closed before recursing. Subfolders that can't be
// resolved are posted and skipped, files are added, and -1 comes back only when the top folder
// can't be opened.
long add_folder(t_project *x, short folder) {
    t_folderiterator *it = path_openfolder(folder);
    if (!it) return -1;
    t_fourcc type = 0;
    char name[KIVO_FILENAME_MAX];
    std::vector<std::pair<std::string, bool>> entries;
    while (path_foldernextfile(it, &type, name, 0)) entries.emplace_back(name, type == PATH_TYPE_FOLDER);
    path_closefolder(it);
    for (const auto &e : entries) {
        if (e.second) {
            short sub = 0;
            if (path_getpath(folder, e.first.c_str(), &sub) != 0 || !sub) {
                char full[KIVO_PATH_MAX];
                if (path_topotentialname(folder, e.first.c_str(), full, 0) != 0)
                    std::snprintf(full, sizeof full, "%s", e.first.c_str());
                cpost("project_addfolder: could not add path %s\n", full);
                continue;
            }
            add_folder(x, sub);
        } else {
            project_add_file(x, e.first.c_str(), folder, -1, nullptr);
        }
    }
    return 0;
}

long m_addfolder(t_project *x, long folder) { return add_folder(x, static_cast<short>(folder)); }

void m_update(t_project *x) { project_update_view(x); }

long m_getprojectpath(t_project *x) { return project_getprojectfolder(x); }

void m_getplugdevice(t_project *x, t_object **out) {
    if (out) *out = obex_object(x->owner, "##plugdevice##");
}

long m_addtoplevelpatcher(t_project *x, t_symbol *name, long folder) {
    t_project_dataspec *spec = nullptr;
    // On success the item is marked top-level and opened, and 1 comes back; 0 otherwise.
    if (empty(name) || !project_add_file(x, name->name, static_cast<short>(folder), -1, &spec) || !spec) return 0;
    spec->toplevel = 1;
    project_open_dataspec(x, spec);
    return 1;
}

void m_setfilewantsglobal(t_project *x, t_symbol *name, long flag) {
    t_project_dataspec *spec = nullptr;
    // Only an item name that already exists is found; flag 1 clears local, so the item wants
    // global.
    if (!empty(name) && !project_itemname_is_unique(x, name->name, &spec) && spec) spec->local = flag ? 0 : 1;
}

long m_filewantsglobal(t_project *x, t_symbol *name) {
    t_project_dataspec *spec = nullptr;
    // 0 for an unknown name; otherwise the inverse of the item's local flag.
    if (empty(name) || project_itemname_is_unique(x, name->name, &spec) || !spec) return 0;
    return spec->local ? 0 : 1;
}

long m_updatecommand(t_project *x, t_symbol *command, long *flag) {
    // flag is set to 1 in every case; the answer is whether the command is enabled.
    if (flag) *flag = 1;
    return object_commandenabled(&x->ob, command);
}

void m_inspector_title(t_project *, t_symbol **out) {
    if (out) *out = gensym_tr("Project Inspector");
}

void m_inspector_customize(t_project *, t_object *inspector) {
    if (inspector) object_attr_setlong(inspector, S("name_width"), 260);
}

void m_inspector_rect(t_project *, double *, double *, double *w, double *h) {
    if (w) *w = 400;
    if (h) *h = 280;
}

void m_notify(t_project *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    // Closing the search path window rebuilds the path only when it was edited.
    if (sender && sender == x->searchpathwindow && msg == S("wclose")) {
        if (x->searchpathchanged) {
            project_searchpath_rebuild(x);
            x->searchpathchanged = 0;
        }
        return;
    }
    // The project window is going away: its size is kept, and the project frees itself when no
    // patcher of it is open.
    if (msg == S("free") && sender && sender == x->window) {
        t_object *view = first_view(x->window);
        read_viewrect(x, view);
        object_detach_byptr(x, x->window);
        if (view) object_detach_byptr(x, view);
        forget_window(x);
        project_update_view(x); // the window's last place is kept
        // Deferred so the project is not freed inside the window's own notification.
        if (x->openpatchers == 0) defer_low(x, defer_free, nullptr, 0, nullptr);
        return;
    }
    // Any other sender that is freed is treated as a patcher: it is unbound, and its item in the
    // patcher category loses its patcher.
    if (msg == S("free") && sender) {
        project_unbindpatcher(static_cast<t_object *>(sender));
        const t_project_category *cat = project_category_forkind(S("patcher"));
        const long ci = project_category_index(cat);
        if (ci < 0 || !x->items[ci]) return;
        // Ends at the first item holding that patcher. Without a window, open patchers or a
        // consolidation, the project then frees itself.
        for (t_project_dataspec *spec : kivo::projects::list_items<t_project_dataspec>(x->items[ci])) {
            if (!spec || spec->patcher != sender) continue;
            spec->patcher = nullptr;
            object_detach_byptr(x, sender);
            --x->openpatchers;
            if (x->autoorganize) project_organize(x, 0);
            if (!x->window && x->openpatchers <= 0 && !x->consolidating)
                defer_low(x, defer_free, nullptr, 0, nullptr);
            return;
        }
        return;
    }
    // The view's changes update the kept size; project_resized runs only for the "rect" attribute.
    if (msg == S("attr_modified") && x->window && sender == first_view(x->window) && sender) {
        read_viewrect(x, static_cast<t_object *>(sender));
        if (data && object_method(data, S("getname")) == S("rect")) project_resized(x);
    }
}

void m_vis(t_project *x) { project_window_show(x); }

void m_unvis(t_project *x) {
    if (!x->window) return;
    t_object *w = x->window;
    // Detached before closing, so the window's "free" doesn't reach m_notify and closing this way
    // never frees the project.
    object_detach_byptr(x, w);
    if (t_object *view = first_view(w)) object_detach_byptr(x, view);
    forget_window(x);
    object_method(w, S("wclose"));
}

long m_buildtohandle(t_project *) { return 0; }

void m_filechanged(t_project *x, char *name, long) { project_filechanged(x, name ? name : ""); }

void m_deleteitem(t_project *x, t_project_category *cat, long index) {
    const long ci = project_category_index(cat);
    if (ci < 0 || !x->items[ci] || index < 0) return;
    auto *spec = static_cast<t_project_dataspec *>(linklist_getindex(x->items[ci], index));
    // Only items the user added count, and never the item that holds this project; index counts
    // within the category's list.
    if (!spec || project_spec_holdsproject(spec, x) || !spec->isexplicit) return;
    project_delete_dataspec(x, spec, 0);
    project_update_view(x);
}

void m_getfoldername(t_project *x, char *out) {
    if (out) project_getfoldername(x, out);
}

// File-usage callbacks: a project collecting a patcher's files copies
// what its objects declare into its own folders.
void usage_addfiletype(t_project *x, long flags, t_symbol *name, long folder) {
    // Bit 1 of flags skips the file. A kind with no category, or a file already in its category
    // folder, is left alone; otherwise it is copied in.
    if ((flags & 1) || empty(name)) return;
    t_symbol *kind = nullptr;
    filekind_getname(name->name, static_cast<short>(folder), &kind);
    t_project_category *cat = project_category_forkind(kind);
    if (!cat) return;
    const short catfolder = project_getpathforcategory(x, cat);
    if (catfolder && path_exists(catfolder, name->name)) return;
    short out = 0;
    project_copylocalfile(x, cat, name->name, static_cast<short>(folder), &out);
}

void usage_addfilename(t_project *x, long flags, t_symbol *name) {
    if (empty(name)) return;
    char buf[KIVO_PATH_MAX];
    // Copied into a buffer, because the located name in buf is what gets passed on.
    std::snprintf(buf, sizeof buf, "%s", name->name);
    short folder = 0;
    t_fourcc type = 0;
    if (project_locatefile_flags(x, buf, &folder, &type, nullptr, 0, nullptr, 0) != 0) return;
    usage_addfiletype(x, flags, S(buf), folder);
}

void usage_nothing(t_project *) {}

t_dictionary *m_serialize(t_project *x) { return project_serialize(x); }
long m_deserialize(t_project *x, t_dictionary *d) { return d ? project_deserialize(x, d) : -1; }
void m_parentpatcher_changed(t_project *) {}
void m_releaseresources(t_project *x) { project_releaseresources(x); }
void m_setakvdtype(t_project *x, t_ptr_uint code) { x->akvdtype = static_cast<t_fourcc>(code); }
long m_getakvdtype(t_project *x) { return static_cast<long>(x->akvdtype); }
void *m_getcoverimage(t_project *x) { return x->coverimage; }

long m_getpathforfilekind(t_project *x, t_symbol *kind) {
    t_project_category *cat = project_category_forkind(kind);
    return cat ? project_getpathforcategory(x, cat) : 0;
}

// ---- commands

void answer(t_atom *rv, long v) {
    // A null result atom is ignored.
    if (rv) atom_setlong(rv, v);
}

long en_always(t_project *, t_symbol *) { return 1; }
long en_haspath(t_project *x, t_symbol *) { return project_has_path(x); }

t_kivo_err cmd_showprojectfolder(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    char name[KIVO_PATH_MAX];
    short parent = 0;
    answer(rv, 0);
    // Fails with result 0 without a path, or when the folder's name or parent can't be read; the
    // folder is then revealed inside its parent.
    if (!project_has_path(x) || path_getname(x->folder, name, &parent) != 0 || !parent || !name[0])
        return KIVO_ERR_GENERIC;
    auto *ws = static_cast<t_object *>(object_new(S("nobox"), S("workspace")));
    // Without a workspace object, the command returns without error but with result 0.
    if (!ws) return KIVO_ERR_NONE;
    object_method(ws, S("revealinfinder"), reinterpret_cast<void *>(static_cast<t_ptr_int>(parent)), name);
    object_free(ws);
    answer(rv, 1);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_showprojectinspector(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    object_new(S("nobox"), S("singleinspector"), &x->ob);
    answer(rv, 1);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_showopenactions(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv, 0);
    if (!project_has_path(x)) return KIVO_ERR_GENERIC;
    const char *file = "openactions.txt";
    // An empty text file is made first when missing, so the editor always opens a real file.
    if (!path_exists(x->folder, file)) {
        t_filehandle fh = nullptr;
        if (path_createsysfile(file, x->folder, KIVO_FOURCC('T', 'E', 'X', 'T'), &fh) != 0) {
            object_error(&x->ob, "could not create file %s", file);
            return KIVO_ERR_GENERIC;
        }
        sysfile_close(fh);
    }
    const long err = jed_openfile(file, x->folder);
    answer(rv, err == 0 ? 1 : 0);
    return err == 0 ? KIVO_ERR_NONE : KIVO_ERR_GENERIC;
}

// Building an application from a project is not possible here: say so,
// rather than announce a build that never happened.
t_kivo_err cmd_savecoll(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    object_error(&x->ob, "project %s: building an application from a project is not available", x->name->name);
    answer(rv, 0);
    return KIVO_ERR_GENERIC;
}

t_kivo_err cmd_consolidate(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // Success appears only in the result atom; the command returns no error either way.
    answer(rv, project_consolidate(x, 1, 0) == 0 ? 1 : 0);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_deconsolidate(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv, project_consolidate(x, 0, 0) == 0 ? 1 : 0);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_addnewfile(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    project_do_add_newfile(x, nullptr);
    answer(rv, 1);
    return KIVO_ERR_NONE;
}

long en_exportakvd(t_project *x, t_symbol *) {
    t_project_toplevelcount top = {0, nullptr};
    project_iterate_specs(x, project_itfn_counttoplevel, &top);
    // Enabled only when exactly one item is top-level and it has a file patcher.
    return top.count == 1 && project_spec_hasfilepatcher(x, top.item) ? 1 : 0;
}

t_kivo_err cmd_exportakvd(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    const long r = project_do_exportakvd(x);
    answer(rv, r == 0 ? 1 : 0);
    return r == 0 ? KIVO_ERR_NONE : KIVO_ERR_GENERIC;
}

// The internal form also answers 1 through a result atom when given one.
long m_exportakvd_internal(t_project *x, t_atom *result) {
    const long r = project_do_exportakvd(x);
    if (result) atom_setlong(result, 1);
    return r;
}

t_kivo_err cmd_snapshot(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    const long r = project_consolidate(x, 1, 1);
    answer(rv, r == 0 ? 1 : 0);
    return r == 0 ? KIVO_ERR_NONE : KIVO_ERR_GENERIC;
}

t_kivo_err cmd_choosecoverimage(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv, 0);
    long n = 0;
    t_fourcc *types = nullptr;
    char hastypes = 0;
    filekind_getfiletypes(S("imagefile"), &n, &types, &hastypes);
    char name[KIVO_PATH_MAX] = {};
    short folder = 0;
    t_fourcc type = 0;
    const short cancelled = open_dialog(name, &folder, &type, types, static_cast<short>(n));
    if (types) sysmem_freeptr(types);
    // A cancelled dialog returns without error and result 0.
    if (cancelled) return KIVO_ERR_NONE;
    t_jsurface *image = jgraphics_image_surface_create_from_file(name, folder);
    if (!image) return KIVO_ERR_GENERIC;
    // The old cover is destroyed only after the new image loaded, so a failed load keeps it.
    if (x->coverimage) jgraphics_surface_destroy(x->coverimage);
    x->coverimage = image;
    project_update_view(x);
    answer(rv, 1);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_addexistingfile(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv, 0);
    char name[KIVO_PATH_MAX] = {};
    short folder = 0;
    t_fourcc type = 0;
    if (open_dialog(name, &folder, &type, nullptr, 0)) return KIVO_ERR_NONE;
    if (project_add_file(x, name, folder, -1, nullptr)) {
        project_update_view(x);
        answer(rv, 1);
    }
    return KIVO_ERR_NONE;
}

long en_showitemdetails(t_project *x, t_symbol *) {
    // Always enabled; asking keeps the menu check mark in step with detailsvisible.
    jmenu_command_setstate(S("showitemdetails"), x->detailsvisible ? 1 : 0);
    return 1;
}

t_kivo_err cmd_showitemdetails(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    x->detailsvisible = x->detailsvisible ? 0 : 1;
    project_resized(x);
    answer(rv, 1);
    return KIVO_ERR_NONE;
}

void do_reload(void *target, t_symbol *, short, t_atom *) {
    if (!project_islive(target)) return;
    auto *x = static_cast<t_project *>(target);
    // The name and folder are read before the project is freed, since x is gone afterwards.
    const std::string file = std::string(x->name->name) + ".kivoproj";
    const short folder = project_getprojectfolder(x);
    x->nosave = 1; // the file is read again as it stands
    object_free(x);
    // With no folder, the project is only freed and nothing is reloaded.
    if (folder) project_load(file.c_str(), folder, 0);
}

t_kivo_err cmd_reloadproject(t_project *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (!project_has_path(x)) {
        answer(rv, 0);
        return KIVO_ERR_GENERIC;
    }
    // Deferred, because the reload frees the project that received the command.
    defer_low(x, do_reload, nullptr, 0, nullptr);
    answer(rv, 1);
    return KIVO_ERR_NONE;
}

// ---- attributes

t_kivo_err set_autoorganize(t_project *x, void *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    x->autoorganize = atom_getlong(av) ? 1 : 0;
    // Organizes and starts the file watchers when on; frees them when off.
    project_organize_setup(x, 0);
    return KIVO_ERR_NONE;
}

t_kivo_err set_onoff(t_project *x, long ac, t_atom *av, char t_project::*field) {
    // Missing arguments leave the field as it is; any non-zero value stores 1.
    if (ac >= 1 && av) x->*field = atom_getlong(av) ? 1 : 0;
    return KIVO_ERR_NONE;
}

t_kivo_err set_hideprojectwindow(t_project *x, void *, long ac, t_atom *av) {
    return set_onoff(x, ac, av, &t_project::hideprojectwindow);
}
t_kivo_err set_autolocalize(t_project *x, void *, long ac, t_atom *av) {
    return set_onoff(x, ac, av, &t_project::autolocalize);
}

long free_implicit(t_project *, t_project_dataspec *spec, t_project_category *, void *) {
    // Answers 1 for items not added explicitly, such as dependencies, and 0 for explicit ones.
    return spec->isexplicit ? 0 : 1;
}

t_kivo_err set_showdependencies(t_project *x, void *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    const bool on = atom_getlong(av) != 0;
    // Turning dependencies on first drops implicit items, then reads the dependencies of each
    // explicit patcher. Setting on when already on only refreshes the view.
    if (on && !x->showdependencies) {
        x->showdependencies = 1;
        project_iterate_specs(x, free_implicit, nullptr);
        // A snapshot of the patchers: reading dependencies files new items.
        const long ci = project_category_index(project_category_forkind(S("patcher")));
        const auto patchers = kivo::projects::list_items<t_project_dataspec>(ci >= 0 ? x->items[ci] : nullptr);
        for (t_project_dataspec *spec : patchers)
            if (spec->isexplicit) project_add_dependencies_forspec(x, spec);
    } else if (!on) {
        x->showdependencies = 0;
        project_iterate_specs(x, free_implicit, nullptr);
    }
    project_update_view(x);
    return KIVO_ERR_NONE;
}

t_kivo_err set_browsertext(t_project *x, void *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    t_symbol *s = atom_getsym(av);
    x->browsertext = s ? s : S("");
    return KIVO_ERR_NONE;
}

t_kivo_err get_filepath(t_project *x, void *, long *ac, t_atom **av) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIVO_ERR_NONE) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setsym(*av, S(""));
    if (x->folder >= 0) return KIVO_ERR_GENERIC;
    char file[KIVO_PATH_MAX], full[KIVO_PATH_MAX];
    std::snprintf(file, sizeof file, "%s.kivoproj", x->name->name);
    if (path_topotentialname(x->folder, file, full, 0) == 0) atom_setsym(*av, S(full));
    return KIVO_ERR_NONE;
}

long akvd_index(t_fourcc code) {
    // Maps a code to its enum index: 'aaaa' gives 1 (Audio), 'mmmm' 2 (MIDI), 'iiii' 3
    // (Instrument), anything else 0 (None).
    switch (code) {
    case KIVO_FOURCC('a', 'a', 'a', 'a'): return 1;
    case KIVO_FOURCC('m', 'm', 'm', 'm'): return 2;
    case KIVO_FOURCC('i', 'i', 'i', 'i'): return 3;
    default: return 0;
    }
}

t_kivo_err get_akvdtype(t_project *x, void *, long *ac, t_atom **av) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIVO_ERR_NONE) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setlong(*av, akvd_index(x->akvdtype));
    return KIVO_ERR_NONE;
}

t_kivo_err set_akvdtype(t_project *x, void *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    static const t_fourcc codes[] = {0, KIVO_FOURCC('a', 'a', 'a', 'a'), KIVO_FOURCC('m', 'm', 'm', 'm'),
                                     KIVO_FOURCC('i', 'i', 'i', 'i')};
    const t_atom_long i = atom_getlong(av);
    // The inverse of akvd_index: an index outside 1 to 3, such as 7, stores 0.
    x->akvdtype = i >= 1 && i <= 3 ? codes[i] : 0;
    return KIVO_ERR_NONE;
}

t_kivo_err set_devpathtype(t_project *x, void *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    project_set_devpathtype(x, static_cast<long>(atom_getlong(av)));
    // The current devpath is set again under the new type, so its stored form matches; the touch
    // reports the change.
    project_set_devpath(x, x->devpath);
    object_attr_touch(&x->ob, S("devpath"));
    return KIVO_ERR_NONE;
}

t_kivo_err set_devpath(t_project *x, void *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    project_set_devpath(x, atom_getsym(av));
    // The project's own search path entry follows the new development path.
    project_searchpath_addself(x);
    return KIVO_ERR_NONE;
}

t_kivo_err set_sortmode(t_project *x, void *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    x->sortmode = static_cast<long>(atom_getlong(av));
    // Re-sorting shows at once, because the view handler runs directly.
    view_update(x);
    return KIVO_ERR_NONE;
}

// One attribute row. A null getter or setter leaves that side to the attribute's default, which
// works through offset.
struct AttrSpec {
    const char *name;
    const char *type;
    long flags;
    method get;
    method set;
    long offset;
    const char *style;  // null: none
    const char *label;  // null: none (translated)
};

void add_attr(t_class *c, const AttrSpec &a) {
    // A failed registration frees the attribute. Each registered attribute goes in the "Project"
    // category, and its label is translated.
    t_object *attr = attr_offset_new(a.name, S(a.type), a.flags, a.get, a.set, a.offset);
    if (!attr || class_addattr(c, attr) != KIVO_ERR_NONE) {
        if (attr) object_free(attr);
        return;
    }
    class_attr_addattr_parse(c, a.name, "category", S("symbol"), 0, "Project");
    if (a.style) class_attr_addattr_parse(c, a.name, "style", S("symbol"), 0, a.style);
    if (a.label) class_attr_addattr_format(c, a.name, "label", S("symbol"), 0, "s", gensym_tr(a.label));
}

void add_enumvals(t_class *c, const char *name, std::initializer_list<const char *> values) {
    std::vector<t_atom> av(values.size());
    std::size_t i = 0;
    for (const char *v : values) atom_setsym(&av[i++], gensym_tr(v));
    class_attr_addattr_atoms(c, name, "enumvals", S("atom"), 0, static_cast<long>(av.size()), av.data());
}

// Casts any function pointer through void(*)() to the class's method type.
template <typename F> method M(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

void add_attributes(t_class *c) {
    constexpr long kReadOnly = 0x202;
#define OFF(f) static_cast<long>(offsetof(t_project, f))
    const AttrSpec attrs[] = {
        {"autoorganize", "char", 0, nullptr, M(set_autoorganize), OFF(autoorganize), "onoff",
         "Keep Project Folder Organized"},
        {"hideprojectwindow", "char", 0, nullptr, M(set_hideprojectwindow), OFF(hideprojectwindow), "onoff",
         "Hide Project Window After Opening"},
        {"showdependencies", "char", 0, nullptr, M(set_showdependencies), OFF(showdependencies), "onoff",
         "Show Patcher Dependencies"},
        {"autolocalize", "char", 0, nullptr, M(set_autolocalize), OFF(autolocalize), "onoff",
         "Always Localize Project Items"},
        {"browsertext", "symbol", 0, nullptr, M(set_browsertext), OFF(browsertext), "text_onesymbol", "Annotation"},
        {"name", "symbol", kReadOnly, nullptr, nullptr, OFF(name), nullptr, nullptr},
        {"filepath", "symbol", kReadOnly, M(get_filepath), nullptr, 0, nullptr, nullptr},
        {"akvdtype", "long", 0, M(get_akvdtype), M(set_akvdtype), 0, "enumindex", "Kivolink Device Type"},
        {"pluginvol", "long", kReadOnly, nullptr, nullptr, OFF(pluginvol), nullptr, nullptr},
        {"readonly", "char", 0, nullptr, nullptr, OFF(readonly), "onoff", "Kivolink Device is read only"},
        {"devpathtype", "long", 0, nullptr, M(set_devpathtype), OFF(devpathtype), "enumindex", "Development Path Type"},
        {"devpath", "symbol", 0, nullptr, M(set_devpath), OFF(devpath), "filefolder", "Development Path"},
        {"sortmode", "long", 0, nullptr, M(set_sortmode), OFF(sortmode), "enumindex", "Project Items Sort Order"},
    };
#undef OFF
    for (const AttrSpec &a : attrs) add_attr(c, a);
    // These three are hidden from the inspector.
    for (const char *hidden : {"name", "filepath", "pluginvol"})
        class_attr_addattr_parse(c, hidden, "invisible", S("long"), 0, "1");
    for (const char *saved : {"browsertext", "akvdtype", "readonly", "devpathtype", "devpath", "sortmode"})
        class_attr_addattr_parse(c, saved, "save", S("long"), 0, "1");
    add_enumvals(c, "akvdtype", {"None", "Audio", "MIDI", "Instrument"});
    add_enumvals(c, "devpathtype", {"disabled", "relative to device", "absolute"});
    add_enumvals(c, "sortmode", {"Manual", "Ascending", "Descending"});
    class_attr_addattr_parse(c, "devpathtype", "default", S("long"), 0, "0");
    class_attr_addattr_parse(c, "devpathtype", "order", S("long"), 0, "-1");
    class_attr_addattr_parse(c, "devpath", "default", S("symbol"), 0, ".");
    class_attr_addattr_parse(c, "devpath", "order", S("long"), 0, "-2");
    class_attr_addattr_parse(c, "sortmode", "basic", S("long"), 0, "1");
}

void add_commands(t_class *c) {
    struct Command {
        const char *name;
        t_kivo_err (*fn)(t_project *, t_symbol *, long, t_atom *, t_atom *);
        long (*enabler)(t_project *, t_symbol *);
    };
    static const Command commands[] = {
        {"showprojectfolder", cmd_showprojectfolder, en_haspath},
        {"showprojectinspector", cmd_showprojectinspector, en_always},
        {"showopenactions", cmd_showopenactions, en_haspath},
        {"consolidate", cmd_consolidate, en_haspath},
        {"snapshot", cmd_snapshot, en_haspath},
        {"deconsolidate", cmd_deconsolidate, en_haspath},
        {"savecoll", cmd_savecoll, en_always},
        {"exportakvd", cmd_exportakvd, en_exportakvd},
        {"choosecoverimage", cmd_choosecoverimage, en_haspath},
        {"addnewfile", cmd_addnewfile, en_always},
        {"addexistingfile", cmd_addexistingfile, en_always},
        {"showitemdetails", cmd_showitemdetails, en_showitemdetails},
        {"reloadproject", cmd_reloadproject, en_haspath},
    };
    // Each command is paired with an enabler. en_haspath disables the folder commands for embedded
    // and pathless projects.
    for (const Command &cmd : commands) class_addcommand(c, M(cmd.fn), M(cmd.enabler), nullptr, S(cmd.name));
    class_addmethod(c, M(m_exportakvd_internal), "exportakvd_internal", AT_CANT, 0);
    class_addmethod(c, M(en_exportakvd), "exportakvdenable_internal", AT_CANT, 0);
}

void add_messages(t_class *c) {
    struct Msg {
        const char *name;
        method fn;
    };
    // Messages that can only be sent by object_method, not typed.
    const Msg cant[] = {
        {"add", M(m_add)},
        {"addfolder", M(m_addfolder)},
        {"update", M(m_update)},
        {"getprojectpath", M(m_getprojectpath)},
        {"getplugdevice", M(m_getplugdevice)},
        {"addtoplevelpatcher", M(m_addtoplevelpatcher)},
        {"setfilewantsglobal", M(m_setfilewantsglobal)},
        {"filewantsglobal", M(m_filewantsglobal)},
        {"updatecommand", M(m_updatecommand)},
        {"inspector_title", M(m_inspector_title)},
        {"inspector_customize", M(m_inspector_customize)},
        {"inspector_rect", M(m_inspector_rect)},
        {"notify", M(m_notify)},
        {"vis", M(m_vis)},
        {"unvis", M(m_unvis)},
        {"buildtohandle", M(m_buildtohandle)},
        {"filechanged", M(m_filechanged)},
        {"deleteitem", M(m_deleteitem)},
        {"getfoldername", M(m_getfoldername)},
        {"serialize", M(m_serialize)},
        {"deserialize", M(m_deserialize)},
        {"parentpatcher_changed", M(m_parentpatcher_changed)},
        {"releaseresources", M(m_releaseresources)},
        {"setakvdtype", M(m_setakvdtype)},
        {"getakvdtype", M(m_getakvdtype)},
        {"getcoverimage", M(m_getcoverimage)},
        {"getpathforfilekind", M(m_getpathforfilekind)},
    };
    for (const Msg &m : cant) class_addmethod(c, m.fn, m.name, AT_CANT, 0);
    // The file-usage interface: typed messages, as the collectors send them.
    class_addmethod(c, M(usage_addfiletype), "addfile", AT_LONG, AT_SYM, AT_LONG, 0);
    class_addmethod(c, M(usage_addfilename), "addfilename", AT_LONG, AT_SYM, 0);
    class_addmethod(c, M(usage_addfiletype), "addfiletype", AT_LONG, AT_SYM, AT_LONG, 0);
    class_addmethod(c, M(usage_nothing), "addpathname", AT_GIMME, 0);
    class_addmethod(c, M(usage_nothing), "copyfolder", AT_GIMME, 0);
    class_addmethod(c, M(usage_nothing), "makefolder", AT_GIMME, 0);
    class_addmethod(c, M(usage_nothing), "addpackage", AT_GIMME, 0);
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

void project_init(void) {
    // Runs once. s_class is set last, so a failed class_new leaves a later call free to try again.
    if (s_class) return;
    t_class *c = class_new("project", M(project_new), M(project_free), sizeof(t_project), nullptr, AT_CANT, 0);
    if (!c) return;
    class_obexoffset_set(c, offsetof(t_project, obex));
    add_messages(c);
    add_commands(c);
    add_attributes(c);
    project_searchpath_classinit(c);
    project_browser_classinit(c);
    class_register(S("nobox"), c);
    s_class = c;
    // Project files and archives open by their suffix (project_load.cpp).
    fileformat_add(S(".kivoproj"), S("kPrj"), 0, S("Kivo Project"), S("project"));
    fileformat_add(S(".kivozip"), S("kZip"), 0, S("Kivo Project Archive"), S("projectarchive"));
    S("<none>");
    S("project");
    S(".");
    build_categories();
    pv_fakedata_initclass();
}

void project_shutdown(void) {
    // Freeing a project takes it off the list.
    while (!s_order.empty()) object_free(s_order.back());
    free_categories();
    // Default folders made for projects that never came leave nothing.
    project_clean_defaultpath(0);
    project_clean_defaultpath(1);
}

// Counts live projects, the same as those not yet freed.
long project_opencount(void) { return static_cast<long>(s_live.size()); }

// Only tests membership and never reads through p, so it can be asked about a freed pointer.
long project_islive(const void *p) { return p && s_live.count(p) ? 1 : 0; }

// Goes through object_new so project_new runs its checks; null when it refuses.
t_project *project_create(t_symbol *name, short folder, long flags) {
    return static_cast<t_project *>(object_new(S("nobox"), S("project"), name, static_cast<long>(folder), flags));
}

long project_is_device(t_project *x) {
    if (!x || !x->owner) return 0;
    t_object *plug = obex_object(x->owner, "##plugdevice##");
    // A device has either a plug device of class "hostowner" or any "##akvd##" entry in its owner.
    if (plug && object_classname(plug) == S("hostowner")) return 1;
    t_object *akvd = nullptr;
    return object_obex_lookup(x->owner, S("##akvd##"), &akvd) == KIVO_ERR_NONE ? 1 : 0;
}

long project_is_frozendevice(t_project *x, t_object **coll) {
    if (!project_is_device(x)) return 0;
    t_object *c = jpatcher_get_collective(x->owner);
    if (!c) return 0;
    if (coll) *coll = c;
    return 1;
}

long project_has_path(t_project *x) {
    if (!x) return 0;
    if (empty(x->name)) {
        object_warn(&x->ob, "project has invalid name (project_has_path()): what went wrong?");
        return 0;
    }
    return x->folder && x->folder != kProjectEmbedded ? 1 : 0;
}

void project_getfoldername(t_project *x, char *out) {
    out[0] = '\0';
    const bool device = project_is_device(x) != 0;
    // A device with a resolved development folder gets an empty name.
    if (x->devpathtype > 0) {
        const short dev = project_get_devpath(x);
        if (device && dev) return;
    }
    std::string name = x->name ? x->name->name : "";
    // Device names lose ".akvd" and gain " Project": "Bass.akvd" gives "Bass Project", and "Bass"
    // gives "Bass Project" too.
    if (device) {
        const std::size_t dot = name.rfind('.');
        if (dot != std::string::npos && name.compare(dot, std::string::npos, ".akvd") == 0) name.resize(dot);
        name += " Project";
    }
    std::snprintf(out, KIVO_PATH_MAX, "%s", name.c_str());
}

void project_set_devpathtype(t_project *x, long type) {
    // Only devices keep a type from 0 to 2; anything else stores 0. devpath is enabled only for
    // types 1 and 2.
    if (project_is_device(x) && type >= 0 && type < 3) {
        x->devpathtype = type;
        object_attr_setdisabled(&x->ob, S("devpath"), type == 0 ? 1 : 0);
    } else {
        x->devpathtype = 0;
        object_attr_setdisabled(&x->ob, S("devpath"), 1);
    }
}

void project_set_devpath(t_project *x, t_symbol *path) {
    const bool device = project_is_device(x) != 0;
    // A non-device or an empty path stores ".".
    if (!device || empty(path)) {
        x->devpath = S(".");
    } else if (x->devpathtype == 2) {
        char out[KIVO_PATH_MAX];
        x->devpath = path;
        if (path_isrelativepath(path->name) && x->pluginvol) {
            char name[KIVO_PATH_MAX];
            short folder = 0;
            if (path_fromrelativepath(static_cast<short>(x->pluginvol), path->name, name, &folder, 0) == 0 &&
                path_topathname(folder, name, out) == 0)
                x->devpath = S(out);
        } else if (path_nameconform(path->name, out, PATH_STYLE_SLASH, PATH_TYPE_ABSOLUTE) == 0) {
            x->devpath = S(out);
        }
    } else if (x->devpathtype == 1) {
        char out[KIVO_PATH_MAX];
        x->devpath = path;
        if (x->pluginvol && !path_isrelativepath(path->name) &&
            path_torelativepath(static_cast<short>(x->pluginvol), path->name, out) == 0)
            x->devpath = S(out);
    } else {
        x->devpath = path;
    }
    if (device) {
        // The cached development folder is cleared and found again from the new path.
        x->devfolder = 0;
        project_getprojectfolder(x);
    }
}

void project_update_view(t_project *x) {
    // Only queues the refresh: repeated calls before the handler runs give one update.
    if (x && x->updateqelem) qelem_set(x->updateqelem);
}

void project_organize_setup(t_project *x, long force) {
    if (x->autoorganize) {
        project_organize(x, force);
        project_filewatchers_start(x);
    } else {
        project_filewatchers_free(x);
    }
}

long project_category_count(void) { return static_cast<long>(s_categories.size()); }

t_project_category *project_category_get(long index) {
    return index >= 0 && index < static_cast<long>(s_categories.size()) ? s_categories[index] : nullptr;
}

long project_category_index(const t_project_category *cat) {
    for (std::size_t i = 0; i < s_categories.size(); ++i)
        if (s_categories[i] == cat) return static_cast<long>(i);
    return -1;
}

long project_category_accepts_kind(const t_project_category *cat, t_symbol *kind) {
    if (!cat || !kind) return 0;
    // With no accepted list every kind passes that test; the excluded list is checked next.
    if (cat->accepted && !holds(cat->accepted, kind)) return 0;
    if (cat->excluded && holds(cat->excluded, kind)) return 0;
    return 1;
}

// The first accepting category in table order wins; null when none accepts.
t_project_category *project_category_forkind(t_symbol *kind) {
    for (t_project_category *c : s_categories)
        if (project_category_accepts_kind(c, kind)) return c;
    return nullptr;
}

t_project_category *project_resolve_catname(const char *name) {
    if (!name) return nullptr;
    std::string lower = name;
    // The lower-cased name is matched against the table's names: "Media" finds media.
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (t_project_category *c : s_categories)
        if (lower == c->name->name) return c;
    return nullptr;
}

// event_getproject: project_locate.cpp (through weak references only).

#pragma GCC visibility pop
} // extern "C"
#pragma GCC visibility pop

} // namespace kivo_project_obj
