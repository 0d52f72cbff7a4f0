/*
 * Patcher templates and the save-as-template window.
 *
 * - Template folders, in search order: the user's "Templates", the shared
 *   "Templates", then each package's "templates". The list is rebuilt
 *   whenever the templates menu is filled, and built on first need
 *   otherwise, so a default template is found before any menu was shown.
 * - A template named N lives in the file "N.kivopat"; a name that already
 *   holds ".kivopat" is the file name. The first folder holding it wins.
 * - One default template name per patcher kind ("classnamespace"); the
 *   empty symbol, or the translated "<none>", means none.
 * - A template gives a patcher only its settings (saved attributes, style
 *   attributes, toolbar changes and styles), never its boxes; a patcher
 *   made from a template is a new untitled patcher with all its contents.
 * - Save-as-template windows: at most one per view, found by the view,
 *   freed when confirmed or dismissed.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "editing/editing_hooks.h"
#include "files/loading_internal.h"
#include "kivo/atomarray.h"
#include "kivo/attr_conv.h"
#include "kivo/files.h"
#include "kivo/jaccess.h"
#include "kivo/jmenu.h"
#include "kivo/jtemplates.h"
#include "kivo/json.h"
#include "kivo/kivo.h"
#include "runtime/mainthread_assert.h"
#include "kernel/classhelp.h"
#include "kivo/path.h"
#include "patcher/patcher_queries.h"
#include "editing/controller_internal.h"
#include "prefs/styles.h"
#include "prefs/translation.h"

extern "C" KIVO_INTERNAL void kivo_migrate_packagefolder(short to, const char *subfolder); // prototypes.cpp

namespace {

constexpr const char *kSuffix = ".kivopat";

std::vector<short> s_templates_paths;
bool s_paths_built = false;
t_hashtab *s_templates_defaultnames = nullptr; // kind -> name (symbols)
t_hashtab *s_templates_hashtab = nullptr;      // owned: the files listed in the templates menu
t_jcommand *s_templates_command = nullptr;     // borrowed: the menu command last filled

t_class *s_window_class = nullptr;
std::unordered_map<t_object *, t_saveastemplatewindow *> s_saveastemplatewindow_instances; // view -> window

using kivo::classhelp::S;
using kivo::classhelp::as_method;
bool is_blank_name(t_symbol *s) { return !s || !s->name[0]; }

bool means_none(t_symbol *name) {
    if (is_blank_name(name)) return true;
    return std::strcmp(name->name, str_tr("<none>")) == 0 || std::strcmp(name->name, "<none>") == 0;
}

// The file name of a template name, or false when it does not fit or
// would reach outside the template folders.
bool file_name(t_symbol *name, char *out, std::size_t size) {
    if (is_blank_name(name) || path_namehasseparators(name->name, nullptr)) return false;
    const bool whole = std::strstr(name->name, kSuffix) != nullptr;
    const int n = std::snprintf(out, size, whole ? "%s" : "%s%s", name->name, kSuffix);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

void add_unique(std::vector<short> &list, short path) {
    if (path && std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

// The user's folder, or 0.
short rebuild_paths() {
    std::vector<short> paths;
    const short user = templates_getlibrarypath();
    add_unique(paths, user);
    short shared = path_systemkivofolder(), sub = 0;
    if (shared && path_getpath(shared, "Templates", &sub) == 0) add_unique(paths, sub);
    // The application's own "templates" folder leads the package folders,
    // as for every other package folder menu.
    short base = 0;
    if (path_sysnameinpath("templates", &base) != 0) base = 0;
    if (t_linklist *list = editing_subpathlist("templates", base)) {
        for (t_atom_long i = 0, n = linklist_getsize(list); i < n; ++i)
            add_unique(paths, static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i))));
        object_free(list);
    }
    s_templates_paths = std::move(paths);
    s_paths_built = true;
    return user;
}

const std::vector<short> &paths() {
    if (!s_paths_built) rebuild_paths();
    return s_templates_paths;
}

bool is_patcher_type(t_fourcc type) {
    static t_fourcc s_types[TYPELIST_SIZE];
    static const short s_ntypes = typelist_make(s_types, 1, nullptr);
    return type && s_ntypes > 0 && typelist_included(type, s_types, s_ntypes);
}

// The settings a template hands on. The patcher's attributes carry no
// "save" flag of their own: these are the ones its file keeps as settings
// (not its place, contents or identity).
bool is_saved_setting(t_object *p, t_symbol *attr) {
    static const char *const kSettings[] = {
        "locked_bgcolor", "editing_bgcolor", "bglocked", "openinpresentation", "fontname", "fontface",
        "fontsize", "gridonopen", "gridsize", "gridsnaponopen", "objectsnaponopen", "statusbarvisible",
        "toolbarvisible", "lefttoolbarpinned", "toptoolbarpinned", "righttoolbarpinned", "bottomtoolbarpinned",
        "toolbars_unpinned_last_save", "tallnewobj", "boxanimatetime", "enablehscroll", "enablevscroll",
        "devicewidth", "style", "subpatcher_template", "showrootpatcherontab", "workspacedisabled",
        "isolateaudio", "default_plcolor", "default_sigplcolor", "default_matrixplcolor", "locked_iocolor",
        "unlocked_iocolor"};
    for (const char *k : kSettings)
        if (attr == S(k)) return true;
    return object_attr_attr_getlong(p, attr, S("save")) != 0;
}

t_symbol *mapped_name(t_symbol *key) {
    static const struct {
        const char *from, *to;
    } kMap[] = {{"bgcolor", "locked_bgcolor"},
                {"default_fontname", "fontname"},
                {"default_fontface", "fontface"},
                {"default_fontsize", "fontsize"}};
    for (const auto &m : kMap)
        if (key == S(m.from)) return S(m.to);
    return key;
}

struct ApplyContext {
    t_object *patcher;
    t_dictionary *d;
};

// One key of a template's patcher dictionary.
void templates_applyattribute_cb(t_dictionary_entry *entry, void *arg) {
    auto *ctx = static_cast<ApplyContext *>(arg);
    t_symbol *key = entry ? dictionary_entry_getkey(entry) : nullptr;
    if (!ctx || !ctx->patcher || !key) return;
    t_symbol *attr = mapped_name(key);
    if (!object_attr_get(ctx->patcher, attr)) return;
    if (!is_saved_setting(ctx->patcher, attr) && !object_attr_isstyleattr(ctx->patcher, attr)) return;
    long ac = 0;
    t_atom *av = nullptr;
    dictionary_entry_getvalues(entry, &ac, &av);
    if (ac <= 0 || !av) return;
    object_attr_setvalueof(ctx->patcher, attr, ac, av);
    // Files keep "on" as 2.
    if (attr == S("gridonopen") || attr == S("gridsnaponopen"))
        object_attr_setlong(ctx->patcher, attr, atom_getlong(av) == 2 ? 1 : 0);
}

void toolbar_changes(t_object *p, t_dictionary *d) {
    for (const char *key : {"toolbaradditions", "toolbarexclusions"}) {
        long n = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, S(key), &n, &av) || !av) continue;
        for (long i = 0; i < n; ++i) {
            if (atom_gettype(av + i) != AT_SYM) continue;
            if (key[7] == 'a')
                jpatcher_includetoolbaritem(p, atom_getsym(av + i));
            else
                jpatcher_excludetoolbaritem(p, atom_getsym(av + i));
        }
    }
}

void styles(t_object *p, t_dictionary *d) {
    long n = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, S("styles"), &n, &av) || !av || n <= 0) return;
    // A view of the dictionary's atoms: the style dictionaries stay its own.
    t_atomarray *view = atomarray_new(n, av);
    if (!view) return;
    atomarray_flags(view, 0);
    long clash = 0;
    style_mergetopatcher(p, reinterpret_cast<t_object *>(view), &clash);
    atomarray_clear(view);
    object_free(view);
}

// Reads a whole file into a NUL-terminated handle, or null.
t_handle read_template_text(const char *name, short path) {
    t_filehandle fh = nullptr;
    if (path_opensysfile(name, path, &fh, PATH_READ_PERM) || !fh) return nullptr;
    t_handle h = sysmem_newhandle(0);
    t_kivo_err err = KIVO_ERR_OUT_OF_MEMORY;
    if (h) err = sysfile_readtextfile(fh, h, 0, TEXT_NULL_TERMINATE);
    sysfile_close(fh);
    if (err && h) {
        sysmem_freehandle(h);
        h = nullptr;
    }
    return h;
}

// ---- the window's class

void *window_new() { return saveastemplatewindow_new(); }

void window_notify(t_saveastemplatewindow *x, t_symbol *, t_symbol *msg, void *, void *data) {
    if (!x || !msg) return;
    if (msg == S("searchtext")) {
        auto *typed = static_cast<t_symbol *>(data);
        x->templatename = typed ? typed : S("");
    } else if (msg == S("modified")) {
        x->makedefault = x->defaultcheckbox && object_attr_getlong(x->defaultcheckbox, S("value")) ? 1 : 0;
    }
}

void window_clickinscreen(t_saveastemplatewindow *x) {
    if (x && !x->closing) object_free(x);
}

void window_mouseup(t_saveastemplatewindow *x, t_object *clicked) {
    if (!x || x->closing) return;
    if (clicked && clicked == x->okbutton) {
        t_object *p = x->view ? patcherview_get_patcher(x->view) : nullptr;
        if (p) templates_savepatcher(p, x->templatename, x->makedefault);
    }
    object_free(x);
}

} // namespace

extern "C" {

void templates_enumerate(t_jmenu *menu, t_jcommand *command) {
    KIVO_ASSERT_MAIN_THREAD();
    templates_fixup(rebuild_paths());
    if (!menu || !command) return;
    if (s_templates_hashtab) object_free(s_templates_hashtab);
    s_templates_hashtab = hashtab_new(0);
    long flags = 0x3; // strip suffixes, descend; the first folder replaces the entries
    const t_editing_hooks &h = g_editing_hooks;
    for (short path : s_templates_paths) {
        if (h.enumeratepath) h.enumeratepath(menu, command, path, flags, s_templates_hashtab);
        flags = 0xB;
        if (h.watchpath) h.watchpath(command, path);
    }
    if (flags == 0x3 && h.clearenums) h.clearenums(menu, command);
    s_templates_command = command;
}

void templates_getfilenames(long *count, t_symbol ***names) {
    KIVO_ASSERT_MAIN_THREAD();
    if (count) *count = 0;
    if (names) *names = nullptr;
    if (!count || !names) return;
    std::vector<std::string> found;
    for (short path : paths()) {
        t_folderiterator *it = path_openfolder(path);
        if (!it) continue;
        char name[KIVO_FILENAME_MAX];
        t_fourcc type = 0;
        while (path_foldernextfile(it, &type, name, PATH_FOLDER_SNIFF)) {
            if (type == PATH_TYPE_FOLDER || !is_patcher_type(type)) continue;
            std::string base(name);
            if (std::size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.erase(dot);
            found.push_back(base);
        }
        path_closefolder(it);
    }
    if (found.empty()) return;
    std::sort(found.begin(), found.end());
    const long n = static_cast<long>(found.size()) + 1;
    auto **out = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_symbol *)));
    if (!out) return;
    out[0] = S(str_tr("<none>"));
    for (long i = 1; i < n; ++i) out[i] = S(found[static_cast<std::size_t>(i - 1)].c_str());
    *count = n;
    *names = out;
}

t_symbol *templates_getdefaultname(t_symbol *kind) {
    KIVO_ASSERT_MAIN_THREAD();
    t_symbol *name = nullptr;
    if (!s_templates_defaultnames || !kind || hashtab_lookupsym(s_templates_defaultnames, kind, &name) || !name)
        return S("");
    return name;
}

void templates_setdefaultname(t_symbol *name, t_symbol *kind) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!kind) return;
    if (!s_templates_defaultnames) s_templates_defaultnames = hashtab_new(0);
    if (!s_templates_defaultnames) return;
    hashtab_storesym(s_templates_defaultnames, kind, means_none(name) ? S("") : name);
}

long templates_find(t_symbol *name, char *filename, short *path) {
    KIVO_ASSERT_MAIN_THREAD();
    char fname[KIVO_FILENAME_MAX];
    if (!file_name(name, fname, sizeof fname)) return -1;
    for (short folder : paths()) {
        if (!path_exists(folder, fname)) continue;
        if (filename) std::snprintf(filename, KIVO_FILENAME_MAX, "%s", fname);
        if (path) *path = folder;
        return 0;
    }
    return -1;
}

void templates_applyattributes(t_object *patcher, t_symbol *name) {
    KIVO_ASSERT_MAIN_THREAD();
    char fname[KIVO_FILENAME_MAX];
    short folder = 0;
    if (!patcher || templates_find(name, fname, &folder)) return;
    t_dictionary *read = nullptr;
    if (dictionary_read(fname, folder, &read) || !read) {
        if (read) object_free(read);
        return;
    }
    t_dictionary *pd = nullptr;
    if (dictionary_getdictionary(read, S("patcher"), reinterpret_cast<t_object **>(&pd)) || !pd) {
        object_free(read);
        return;
    }
    ApplyContext ctx{patcher, pd};
    dictionary_funall(pd, &templates_applyattribute_cb, &ctx);
    toolbar_changes(patcher, pd);
    styles(patcher, pd);
    object_free(read);
}

short templates_getlibrarypath(void) {
    KIVO_ASSERT_MAIN_THREAD();
    short user = path_userkivofolder();
    if (!user) {
        // The user's product folder is made with the first thing kept in it.
        short docs = path_userdocfolder();
        if (!docs || path_createfolder(docs, "Kivo 7", &user) || !user) return 0;
    }
    short lib = 0;
    if (path_getpath(user, "Templates", &lib) || !lib)
        if (path_createfolder(user, "Templates", &lib) || !lib) return 0;
    if (s_templates_command && g_editing_hooks.watchpath) g_editing_hooks.watchpath(s_templates_command, lib);
    return lib;
}

long templates_savepatcher(t_object *patcher, t_symbol *name, long makedefault) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!patcher) return -1;
    const char *shown = name ? name->name : "";
    // A template is a file of the templates folder and nothing else.
    if (is_blank_name(name) || path_namehasseparators(name->name, nullptr)) {
        object_error(patcher, "can't save template \"%s\": not a template name", shown);
        return -1;
    }
    char fname[KIVO_FILENAME_MAX];
    if (!file_name(name, fname, sizeof fname)) {
        object_error(patcher, "can't save template \"%s\": the name is too long", shown);
        return -1;
    }
    short folder = templates_getlibrarypath();
    if (!folder) {
        object_error(patcher, "%s: can't create templates folder", shown);
        return -1;
    }
    t_handle text = sysmem_newhandle(0);
    if (!text) return -1;
    // An empty file would pass for a template that holds nothing.
    if (reinterpret_cast<t_atom_long>(object_method(patcher, S("savetohandle"), text)) != 0 || !*text ||
        !(*text)[0]) {
        object_error(patcher, "can't save template \"%s\": the patcher gave no text", shown);
        sysmem_freehandle(text);
        return -1;
    }
    t_filehandle fh = nullptr;
    long err = path_createsysfile(fname, folder, KIVO_FOURCC('J', 'S', 'O', 'N'), &fh);
    if (err == 0 && fh) {
        err = sysfile_writetextfile(fh, text, TEXT_LB_NATIVE);
        if (sysfile_close(fh) && !err) err = -1;
    } else {
        err = -1;
    }
    if (err) {
        object_error(patcher, "can't save template \"%s\": error writing %s", shown, fname);
    } else if (makedefault) {
        t_symbol *kind = object_attr_getsym(patcher, S("classnamespace"));
        templates_setdefaultname(name, is_blank_name(kind) ? S("box") : kind);
    }
    sysmem_freehandle(text);
    return err ? -1 : 0;
}

t_object *templates_load(const char *name, short path) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!name || !name[0]) return nullptr;
    if (!jpatcher_dictionaryfile_isjpatcher(name, path)) {
        error("can't load template %s: not a patcher file", name);
        return nullptr;
    }
    t_handle text = read_template_text(name, path);
    if (!text) {
        error("can't load template %s: the file can't be read", name);
        return nullptr;
    }
    // No file name: the patcher is a new untitled one with the template's
    // contents, and saving it asks where.
    auto *p = static_cast<t_object *>(
        jpatcher_load_frombuffer(nullptr, 0, *text, static_cast<long>(std::strlen(*text)), 0, nullptr));
    sysmem_freehandle(text);
    return p;
}

t_object *templates_loaddefault(t_symbol *kind) {
    t_symbol *name = templates_getdefaultname(kind);
    char fname[KIVO_FILENAME_MAX];
    short folder = 0;
    if (is_blank_name(name) || templates_find(name, fname, &folder)) return nullptr;
    return templates_load(fname, folder);
}

void templates_fixup(short userpath) {
    KIVO_ASSERT_MAIN_THREAD();
    if (userpath) kivo_migrate_packagefolder(userpath, "templates");
}

// ---- the save-as-template window

void saveastemplatewindow_initclass(void) {
    // "calendar" is registered by the calendar itself at start-up.
    if (s_window_class) return;
    t_class *c = class_new("saveastemplatewindow", as_method(window_new), as_method(saveastemplatewindow_free),
                           sizeof(t_saveastemplatewindow), nullptr, 0);
    if (!c) return;
    class_addmethod(c, as_method(window_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(window_clickinscreen), "clickinscreen", AT_CANT, 0);
    class_addmethod(c, as_method(window_mouseup), "clickscreen_mouseup", AT_CANT, 0);
    class_register(S("box"), c);
    s_window_class = c;
}

t_saveastemplatewindow *saveastemplatewindow_new(void) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!s_window_class) saveastemplatewindow_initclass();
    if (!s_window_class) return nullptr;
    auto *x = static_cast<t_saveastemplatewindow *>(object_alloc(s_window_class));
    if (!x) return nullptr;
    x->content = nullptr;
    x->spare = nullptr;
    x->view = nullptr;
    x->okbutton = nullptr;
    x->defaultcheckbox = nullptr;
    x->templatename = S("");
    x->makedefault = 0;
    x->closing = 0;
    return x;
}

void saveastemplatewindow_free(t_saveastemplatewindow *x) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x) return;
    x->closing = 1;
    if (x->view) {
        t_object *root = nullptr;
        object_method(x->view, S("rootpatcherview"), &root);
        if (root) object_method(root, S("removeclickscreen"), x);
        auto it = s_saveastemplatewindow_instances.find(x->view);
        if (it != s_saveastemplatewindow_instances.end() && it->second == x) s_saveastemplatewindow_instances.erase(it);
        x->view = nullptr;
    }
    if (x->content) object_free(x->content);
    x->content = nullptr;
}

void saveastemplatewindow_setview(t_saveastemplatewindow *x, t_object *view) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x || x->view == view) return;
    if (x->view) {
        auto it = s_saveastemplatewindow_instances.find(x->view);
        if (it != s_saveastemplatewindow_instances.end() && it->second == x) s_saveastemplatewindow_instances.erase(it);
    }
    x->view = view;
    if (!view) return;
    // One window per view: an older one for the same view goes.
    auto it = s_saveastemplatewindow_instances.find(view);
    if (it != s_saveastemplatewindow_instances.end() && it->second != x) object_free(it->second);
    s_saveastemplatewindow_instances[view] = x;
}

t_saveastemplatewindow *saveastemplatewindow_find(t_object *view) {
    KIVO_ASSERT_MAIN_THREAD();
    auto it = s_saveastemplatewindow_instances.find(view);
    return it == s_saveastemplatewindow_instances.end() ? nullptr : it->second;
}

// Forgets the folder list and the default names (tests).
KIVO_INTERNAL void templates_reset(void) {
    s_templates_paths.clear();
    s_paths_built = false;
    if (s_templates_defaultnames) hashtab_clear(s_templates_defaultnames);
}

} // extern "C"
