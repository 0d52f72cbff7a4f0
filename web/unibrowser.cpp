/*
 * The web-window shell (see unibrowser.h).
 */
#include "web/unibrowser.h"

#include <cstring>
#include <map>
#include <string>

#include "kernel/attr_answers.h"
#include "kernel/obex_internal.h"
#include "kivo/kivo.h"
#include "prefs/preferences.h"
#include "web/web_init.h"

using kivo::obex::as_method;

namespace {

// Kind index 0 is docs, 1 file, 2 pman; every per-kind array below uses that order.
constexpr int kUbKinds = 3; // docs, file, pman
constexpr size_t kUbUrlMax = 2048;
constexpr size_t kUbVersionMax = 64;
// The documentation of this release may sit in a folder of its version.
constexpr const char *kUbVersionFolder = "7.3.3";

t_class *g_ub_class = nullptr;
t_class *g_ub_style_class = nullptr;
// The style table. It and its styles live for the process: never destroyed,
// so that no style is lost before the process ends.
std::map<t_symbol *, t_unistyle *> &g_ub_styles = *new std::map<t_symbol *, t_unistyle *>();
t_unistyle *g_ub_default_style = nullptr;

// One rect of four doubles per kind, written by the rect preference and by unibrowser_updatestyle;
// each style's store points at its kind's row.
double g_ub_rects[kUbKinds][4] = {{100, 100, 800, 600}, {100, 100, 800, 600}, {100, 100, 800, 600}};
char g_ub_base[kUbKinds][kUbUrlMax];
// Each kind's version string from info.json; empty when missing.
char g_ub_versions[kUbKinds][kUbVersionMax];
bool g_ub_versions_read = false;

const char *const kUbKindNames[kUbKinds] = {"docs", "file", "pman"};
const char *const kUbKindFolders[kUbKinds] = {"docs", "file", "package"};

// Any kind other than file or pman, including null, falls back to docs.
int ub_kind_index(t_symbol *kind) {
    if (kind == gensym("file")) return 1;
    if (kind == gensym("pman")) return 2;
    return 0;
}

// The kind a preference name is about, or -1.
int ub_pref_kind(t_object *attr, const char *suffix) {
    // Matches the attribute name against "unibrowser_" + kind + suffix, so "unibrowser_filerect"
    // with suffix "rect" gives 1.
    t_symbol *name = attr ? attr_getname(reinterpret_cast<t_attr *>(attr)) : nullptr;
    if (!name) return -1;
    for (int k = 0; k < kUbKinds; ++k)
        if (std::string("unibrowser_") + kUbKindNames[k] + suffix == name->name) return k;
    return -1;
}

void ub_refresh_style(t_symbol *kind) {
    t_unistyle *s = unibrowser_getstyle(kind);
    // Copies the kind's stored row into the style's rect, so windows made afterwards start from
    // the saved place.
    if (s && s->store) std::memcpy(s->rect, s->store, sizeof s->rect);
}

/* ---- preferences */

t_kivo_err ub_rect_get(t_object *, t_object *attr, long *ac, t_atom **av) {
    // Answers the kind's four doubles; an attribute that names no kind is an error.
    const int k = ub_pref_kind(attr, "rect");
    if (k < 0) return KIVO_ERR_GENERIC;
    return kivo::attr::answer_doubles(ac, av, g_ub_rects[k], 4);
}

t_kivo_err ub_rect_set(t_object *, t_object *attr, long ac, t_atom *av) {
    // An attribute that names no kind is accepted and ignored.
    const int k = ub_pref_kind(attr, "rect");
    if (k < 0) return KIVO_ERR_NONE;
    double r[4];
    // Fewer than four numbers (a damaged preferences file) change nothing.
    if (!kivo::attr::read_finite_doubles(ac, av, r, 4)) return KIVO_ERR_GENERIC;
    std::memcpy(g_ub_rects[k], r, sizeof r);
    ub_refresh_style(gensym(kUbKindNames[k]));
    return KIVO_ERR_NONE;
}

// No window is remembered as open: the saved state is always 0, so that
// none is asked for at the next start.
t_kivo_err ub_open_get(t_object *, t_object *attr, long *ac, t_atom **av) {
    // Only the kind check can fail; the answer itself is fixed.
    if (ub_pref_kind(attr, "open") < 0) return KIVO_ERR_GENERIC;
    return kivo::attr::answer_long(ac, av, 0);
}

void ub_open_deferred(void *, t_symbol *kind, short, t_atom *) { unibrowser_newbrowser(nullptr, kind); }

// A nonzero value opens a window of that kind later, via defer_low; zero or no atoms change
// nothing.
t_kivo_err ub_open_set(t_object *, t_object *attr, long ac, t_atom *av) {
    const int k = ub_pref_kind(attr, "open");
    if (k < 0) return KIVO_ERR_GENERIC;
    if (ac > 0 && av && atom_getlong(av) != 0) defer_low(nullptr, &ub_open_deferred, gensym(kUbKindNames[k]), 0, nullptr);
    return KIVO_ERR_NONE;
}

/* ---- commands */

using UbCommandFn = t_kivo_err (*)(t_unibrowser *, t_symbol *, long, t_atom *, t_atom *);
using UbEnablerFn = long (*)(t_unibrowser *, t_symbol *);

// The box writes a one-byte answer through the pointer; without a web box the answer is 0.
long ub_box_says(t_unibrowser *x, const char *question) {
    if (!x->webbox) return 0;
    char answer = 0;
    object_method(x->webbox, gensym(question), &answer);
    return answer ? 1 : 0;
}

void ub_box_do(t_unibrowser *x, const char *message) {
    if (x->webbox) object_method(x->webbox, gensym(message));
}

// Each command forwards one message to the web box and reports 0, and does nothing when there is
// no box.
t_kivo_err ub_cmd_fwd(t_unibrowser *x, t_symbol *, long, t_atom *, t_atom *) { return ub_box_do(x, "forward"), 0; }
t_kivo_err ub_cmd_back(t_unibrowser *x, t_symbol *, long, t_atom *, t_atom *) { return ub_box_do(x, "back"), 0; }
t_kivo_err ub_cmd_findnext(t_unibrowser *x, t_symbol *, long, t_atom *, t_atom *) { return ub_box_do(x, "findnextclicked"), 0; }
t_kivo_err ub_cmd_findprev(t_unibrowser *x, t_symbol *, long, t_atom *, t_atom *) { return ub_box_do(x, "findprevclicked"), 0; }
t_kivo_err ub_cmd_cut(t_unibrowser *x, t_symbol *, long, t_atom *, t_atom *) { return ub_box_do(x, "bcut"), 0; }
t_kivo_err ub_cmd_copy(t_unibrowser *x, t_symbol *, long, t_atom *, t_atom *) { return ub_box_do(x, "bcopy"), 0; }
t_kivo_err ub_cmd_paste(t_unibrowser *x, t_symbol *, long, t_atom *, t_atom *) { return ub_box_do(x, "bpaste"), 0; }
t_kivo_err ub_cmd_selectall(t_unibrowser *x, t_symbol *, long, t_atom *, t_atom *) { return ub_box_do(x, "selectall"), 0; }

t_kivo_err ub_cmd_find(t_unibrowser *x, t_symbol *, long argc, t_atom *argv, t_atom *) {
    // Needs both a web box and a view; the command's atoms go unchanged to the view's rawfind.
    if (x->webbox && x->view) object_method_typed(x->view, gensym("rawfind"), argc, argv, nullptr);
    return 0;
}

t_kivo_err ub_cmd_home(t_unibrowser *x, t_symbol *, long, t_atom *, t_atom *) {
    if (!x->webbox) return 0;
    // Base paths are rebuilt first; the empty URL then resolves to the base itself in
    // unibrowser_goto_url.
    unibrowser_getbasepaths();
    unibrowser_goto_url(x, "");
    return 0;
}

long ub_en_fwd(t_unibrowser *x, t_symbol *) { return ub_box_says(x, "canforward"); }
long ub_en_back(t_unibrowser *x, t_symbol *) { return ub_box_says(x, "canback"); }
long ub_en_cut(t_unibrowser *x, t_symbol *) { return ub_box_says(x, "cancut"); }
long ub_en_copy(t_unibrowser *x, t_symbol *) { return ub_box_says(x, "cancopy"); }
long ub_en_paste(t_unibrowser *x, t_symbol *) { return ub_box_says(x, "canpaste"); }
long ub_en_selectall(t_unibrowser *x, t_symbol *) { return ub_box_says(x, "canselectall"); }
long ub_en_always(t_unibrowser *, t_symbol *) { return 1; }
// findnext and findprev use this enabler: they are enabled only while the view reports an active
// find.
long ub_en_find(t_unibrowser *x, t_symbol *) {
    return x->view && object_method(x->view, gensym("find_active")) ? 1 : 0;
}
long ub_en_home(t_unibrowser *x, t_symbol *) { return x->webbox ? 1 : 0; }

/* ---- window methods, for the windows the class would make */

void ub_detach(t_unibrowser *x) {
    if (x->patcher) object_detach_byptr(x, x->patcher);
    if (x->view) object_detach_byptr(x, x->view);
}

void unibrowser_free(t_unibrowser *x) {
    // Saves the window's rect into the kind's row before anything is torn down.
    unibrowser_updatestyle(x);
    if (x->patcher) {
        ub_detach(x);
        // The pointers are cleared before the patcher is freed, so notifications sent during that
        // free find nothing to act on.
        t_object *p = x->patcher;
        x->patcher = nullptr;
        x->view = nullptr;
        x->webbox = nullptr;
        object_free(p);
    }
}

t_kivo_err unibrowser_notify(t_unibrowser *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    // The browser lives only as long as its patcher: when the patcher is freed, the browser
    // detaches and frees itself.
    if (msg == gensym("free") && sender && sender == x->patcher) {
        ub_detach(x);
        x->patcher = nullptr;
        x->view = nullptr;
        x->webbox = nullptr;
        object_free(x);
        return 0;
    }
    // A change to the view's rect attribute re-lays out the web box.
    if (msg == gensym("attr_modified") && sender && sender == x->view && data &&
        object_method(data, gensym("getname")) == gensym("rect"))
        unibrowser_resize(x);
    return 0;
}

long unibrowser_updatecommand(t_unibrowser *x, t_symbol *command, char *answered) {
    // Always claims to answer, then defers to the enabler registered with the command.
    if (answered) *answered = 1;
    return object_commandenabled(&x->ob, command);
}

void ub_read_versions_of(short folder, char (*out)[kUbVersionMax]) {
    // Prefers a subfolder named for this release's version when one exists, then reads
    // unibrowser/<kind folder>/info.json; any missing piece leaves that kind's version empty.
    short base = folder, sub = 0;
    if (path_getpath(folder, kUbVersionFolder, &sub) == 0 && sub) base = sub;
    short uni = 0;
    if (path_getpath(base, "unibrowser", &uni) != 0 || !uni) return;
    for (int k = 0; k < kUbKinds; ++k) {
        short kf = 0;
        if (path_getpath(uni, kUbKindFolders[k], &kf) != 0 || !kf) continue;
        t_dictionary *d = nullptr;
        if (dictionary_read("info.json", kf, &d) != KIVO_ERR_NONE || !d) continue;
        const char *v = nullptr;
        if (dictionary_getstring(d, gensym("version"), &v) == KIVO_ERR_NONE && v) strncpy_zero(out[k], v, kUbVersionMax);
        object_free(d);
    }
}

} // namespace

extern "C" {

void *unibrowser_new(t_symbol *, t_symbol *, long) { return nullptr; }

void unibrowser_newbrowser(t_object *, t_symbol *kind) {
    // Makes a browser through the registered class with an empty name and the kind.
    object_new(gensym("nobox"), gensym("unibrowser"), gensym(""), kind);
}

void unibrowser_goto_url(t_unibrowser *x, const char *url) {
    if (!x) return;
    if (!url) url = "";
    t_object *communicator = gensym("##taleprim_docs##")->thing;
    const std::string base = g_ub_base[ub_kind_index(x->kind)];
    std::string full, relative;
    if (base.empty() || std::strncmp(url, base.c_str(), base.size()) != 0) {
        // The joined URL is cut to at most 2047 characters.
        full = (base + url).substr(0, kUbUrlMax - 1);
        relative = url;
    } else {
        full = url;
        relative = url + base.size();
    }
    // Tested against the previous URL before it is overwritten: only a page already inside the
    // base is sent to the docs communicator as a relative move; otherwise the web box reads the
    // full URL.
    const bool wasWithin = !base.empty() && x->url && std::strncmp(x->url->name, base.c_str(), base.size()) == 0;
    x->url = gensym(full.c_str());
    if (wasWithin && communicator) {
        t_dictionary *d = dictionary_new();
        dictionary_appendsym(d, gensym("url"), gensym(relative.c_str()));
        object_method(communicator, gensym("goto_url"), d);
        object_free(d);
    } else if (x->webbox) {
        t_atom a;
        atom_setsym(&a, x->url);
        object_method_typed(x->webbox, gensym("read"), 1, &a, nullptr);
    }
}

void unibrowser_resize(t_unibrowser *x) {
    if (!x || !x->view) return;
    t_rect r{};
    if (patcherview_get_rect(x->view, &r) != KIVO_ERR_NONE) return;
    // The view's rect is cached as x, y, width, height; the web box is then made to fill the view
    // from its origin.
    x->rect[0] = r.x, x->rect[1] = r.y, x->rect[2] = r.width, x->rect[3] = r.height;
    if (x->webbox) {
        t_rect fill{0, 0, r.width, r.height};
        jbox_set_rect_for_view(x->webbox, x->view, &fill);
    }
}

void unibrowser_updatestyle(t_unibrowser *x) {
    if (!x || !x->view) return;
    long ac = 0;
    t_atom *av = nullptr;
    // Only a rect of four finite doubles updates the kind's row; the style is refreshed from that
    // row either way.
    if (object_attr_getvalueof(x->view, gensym("rect"), &ac, &av) == KIVO_ERR_NONE) {
        double r[4];
        if (kivo::attr::read_finite_doubles(ac, av, r, 4)) std::memcpy(g_ub_rects[ub_kind_index(x->kind)], r, sizeof r);
    }
    sysmem_freeptr(av);
    ub_refresh_style(x->kind);
}

void unibrowser_getversions(void) {
    // Versions are read once until unibrowser_forgetversions clears the flag; zeroing first leaves
    // kinds without an info.json empty.
    if (g_ub_versions_read) return;
    g_ub_versions_read = true;
    std::memset(g_ub_versions, 0, sizeof g_ub_versions);
    short docs = 0;
    if (path_sysnameinpath("docs", &docs) == 0 && docs) ub_read_versions_of(docs, g_ub_versions);
}

void unibrowser_forgetversions(void) { g_ub_versions_read = false; }

// Returns 1 when the folder has no info.json or no version, otherwise 1 only when versioncmp of
// its version against the given one returns 1; the caller skips folders that give 1.
long unibrowser_path_contains_older_version(short folder, const char *version) {
    t_dictionary *d = nullptr;
    if (dictionary_read("info.json", folder, &d) != KIVO_ERR_NONE || !d) return 1;
    const char *v = nullptr;
    long older = 1;
    if (dictionary_getstring(d, gensym("version"), &v) == KIVO_ERR_NONE && v)
        older = versioncmp(v, version ? version : "") == 1 ? 1 : 0;
    object_free(d);
    return older;
}

void unibrowser_dogetbasepaths(short folder) {
    short base = folder, sub = 0;
    if (path_getpath(folder, kUbVersionFolder, &sub) == 0 && sub) base = sub;
    short uni = 0;
    if (path_getpath(base, "unibrowser", &uni) != 0 || !uni) return;
    for (int k = 0; k < kUbKinds; ++k) {
        // Kinds already filled are skipped, so the first folder searched wins for each kind.
        if (g_ub_base[k][0]) continue;
        short kf = 0;
        if (path_getpath(uni, kUbKindFolders[k], &kf) != 0 || !kf) continue;
        if (unibrowser_path_contains_older_version(kf, g_ub_versions[k])) continue;
        char native[KIVO_PATH_MAX];
        if (path_toabsolutesystempath(kf, "index.html", native) != 0) continue;
        // Room for three output characters per input byte plus the zero byte.
        std::string escaped(std::strlen(native) * 3 + 1, '\0');
        charset_urlencode(native, escaped.data());
        const std::string url = "file://" + std::string(escaped.c_str());
        // A URL of 2048 characters or more is dropped, leaving that kind empty.
        if (url.size() < kUbUrlMax) strncpy_zero(g_ub_base[k], url.c_str(), kUbUrlMax);
    }
}

// Clears every base, then searches the preferences' Updates folder before the docs folder, so a
// copy there takes precedence.
void unibrowser_getbasepaths(void) {
    std::memset(g_ub_base, 0, sizeof g_ub_base);
    unibrowser_getversions();
    short prefs = 0, updates = 0;
    if (preferences_path("", 0, &prefs) == 0 && prefs && preferences_subpath("Updates", prefs, 0, &updates) == 0 &&
        updates)
        unibrowser_dogetbasepaths(updates);
    short docs = 0;
    if (path_sysnameinpath("docs", &docs) == 0 && docs) unibrowser_dogetbasepaths(docs);
}

const char *unibrowser_basepath(t_symbol *kind) { return g_ub_base[ub_kind_index(kind)]; }

// A kind without its own style gets the default style, which is null until unibrowser_initclass
// has run.
t_unistyle *unibrowser_getstyle(t_symbol *kind) {
    auto it = g_ub_styles.find(kind);
    return it != g_ub_styles.end() ? it->second : g_ub_default_style;
}

// The style's store is its kind's rect row; rect falls back to that row and color to 1.0. The new
// style replaces any earlier one for the same kind in the table.
t_unistyle *unistyle_new(t_symbol *kind, const double *rect, const double *color) {
    if (!g_ub_style_class || !kind) return nullptr;
    auto *s = static_cast<t_unistyle *>(object_alloc(g_ub_style_class));
    if (!s) return nullptr;
    s->kind = kind;
    s->store = g_ub_rects[ub_kind_index(kind)];
    for (int i = 0; i < 4; ++i) {
        s->rect[i] = rect ? rect[i] : s->store[i];
        s->color[i] = color ? color[i] : 1.0;
    }
    g_ub_styles[kind] = s;
    return s;
}

} // extern "C"

namespace {

void unistyle_free(t_unistyle *s) {
    // Removes the table entry only when it still points at this style, so freeing a replaced style
    // leaves its successor registered.
    auto it = g_ub_styles.find(s->kind);
    if (it != g_ub_styles.end() && it->second == s) g_ub_styles.erase(it);
    if (g_ub_default_style == s) g_ub_default_style = nullptr;
}

} // namespace

void unibrowser_initclass(void) {
    // Does nothing after the first call.
    if (g_ub_class) return;
    t_class *c = class_new("unibrowser", as_method(unibrowser_new), as_method(unibrowser_free),
                           static_cast<long>(sizeof(t_unibrowser)), nullptr, AT_CANT, 0);
    class_addmethod(c, as_method(unibrowser_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(unibrowser_updatecommand), "updatecommand", AT_CANT, 0);
    const struct {
        const char *name;
        UbCommandFn fn;
        UbEnablerFn enabler;
    } commands[] = {
        {"browser_fwd", ub_cmd_fwd, ub_en_fwd},       {"browser_back", ub_cmd_back, ub_en_back},
        {"find", ub_cmd_find, ub_en_always},          {"findnext", ub_cmd_findnext, ub_en_find},
        {"findprev", ub_cmd_findprev, ub_en_find},    {"browser_home", ub_cmd_home, ub_en_home},
        {"cut", ub_cmd_cut, ub_en_cut},               {"copy", ub_cmd_copy, ub_en_copy},
        {"paste", ub_cmd_paste, ub_en_paste},         {"selectall", ub_cmd_selectall, ub_en_selectall},
    };
    // Each command is registered with its enabler, which decides whether the menu item is active.
    for (const auto &cmd : commands)
        class_addcommand(c, as_method(cmd.fn), as_method(cmd.enabler), nullptr, gensym(cmd.name));
    class_addattr(c, attr_offset_new("view", gensym("object"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_unibrowser, view))));
    class_register(gensym("nobox"), c);
    g_ub_class = c;

    // Styles are made directly, never by name: their class stays unregistered.
    g_ub_style_class = class_new("unistyle", nullptr, as_method(unistyle_free), static_cast<long>(sizeof(t_unistyle)),
                              nullptr, 0, 0);
    const double white[4] = {1, 1, 1, 1};
    for (int k = 0; k < kUbKinds; ++k) {
        // One style per kind from its current rect row, in white; the docs style becomes the
        // default.
        t_unistyle *s = unistyle_new(gensym(kUbKindNames[k]), g_ub_rects[k], white);
        if (k == 0) g_ub_default_style = s;
    }

    const long hidden = PREFERENCES_FLAG_HIDDEN;
    const char *const rectLabels[kUbKinds] = {"Documents Browser Window Location", "File Browser Window Location",
                                            "Package Manager Window Location"};
    const char *const openLabels[kUbKinds] = {"Documents Browser Open State", "File Browser Open State",
                                            "Package Manager Open State"};
    // Two hidden preferences per kind, such as "unibrowser_docsrect" and "unibrowser_docsopen".
    for (int k = 0; k < kUbKinds; ++k) {
        const std::string prefix = std::string("unibrowser_") + kUbKindNames[k];
        preferences_define((prefix + "rect").c_str(), "atom", rectLabels[k], "rect", "", 0, as_method(ub_rect_get),
                           as_method(ub_rect_set), hidden);
        preferences_define((prefix + "open").c_str(), "long", openLabels[k], nullptr, "", 0, as_method(ub_open_get),
                           as_method(ub_open_set), hidden);
    }
    // Base paths are computed once at class set-up; the home command recomputes them.
    unibrowser_getbasepaths();
}
