/*
 * What lets a patcher's state outlive its file: the "dependency" message
 * and the cached dependency list, the patcher's entries in the per-process
 * workspace (collected at quit, handed back on restore) and the snapshot
 * payload of its parameter values.
 *
 * Dependency-list objects, projects and templates come later; until then
 * the calls below to them do nothing, as their stand-ins here say. Main
 * thread only.
 */
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "files/loading_internal.h"
#include "kivo/kivo.h"
#include "kernel/classhelp.h"
#include "kivo/jpatchercontroller.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_edit_hooks.h"
#include "patcher/patcher_hooks.h"
#include "patcher/patcher_internal.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_saving.h"
#include "patcher/patcher_script.h"
#include "patcher/patcher_workspace.h"

// Dependency lists and templates are built later;
// their stand-ins are visible outside the library so that the real ones
// (or a test's) take their place.
extern "C" {
// Weak definitions: any non-weak definition of the same name linked into the program takes their
// place. Used on their own, dependencylist_new gives null, refresh does nothing and
// buildcollective fails with -1, so build() returns at once and jpatcher_getdependencylist keeps
// returning null.
KIVO_INTERNAL __attribute__((weak)) t_object *dependencylist_new(t_object *) { return nullptr; }
KIVO_INTERNAL __attribute__((weak)) void dependencylist_refresh(t_object *) {}
KIVO_INTERNAL __attribute__((weak)) t_kivo_err dependencylist_buildcollective(t_object *, const char *, short) { return -1; }
}

namespace {

using kivo::classhelp::S;
// Reinterprets the patcher's controller pointer with no check; a null controller is passed through
// unchanged to the hooks below.
t_jpatchercontroller *ctl(t_jpatcher *x) { return reinterpret_cast<t_jpatchercontroller *>(x->controller); }

// The controller's side, through the editing layer's hooks (null without it).
const t_patcher_edit_hooks &H = g_patcher_edit_hooks;
// Each edit_ wrapper calls its editing hook only when that hook is set; otherwise it does nothing,
// or returns null for the getter.
void edit_adddependency(t_jpatchercontroller *c, t_symbol *n, t_fourcc t) { if (H.adddependency) H.adddependency(c, n, t); }
void edit_removedependencyat(t_jpatchercontroller *c, long i) { if (H.removedependencyat) H.removedependencyat(c, i); }
void edit_cleardependencies(t_jpatchercontroller *c) { if (H.cleardependencies) H.cleardependencies(c); }
t_symbol *edit_getlogfilename(t_jpatchercontroller *c) { return H.getlogfilename ? H.getlogfilename(c) : nullptr; }
void edit_setlogfilename(t_jpatchercontroller *c, t_symbol *n) { if (H.setlogfilename) H.setlogfilename(c, n); }
void edit_setpatcherview(t_jpatchercontroller *c, t_object *v) { if (H.setpatcherview) H.setpatcherview(c, v); }
void edit_restorependingchanges(t_jpatchercontroller *c) { if (H.restorependingchanges) H.restorependingchanges(c); }
void edit_notifyloadfinished(t_jpatchercontroller *c) { if (H.notifyloadfinished) H.notifyloadfinished(c); }
// Null and zero-length symbols count alike as empty, so an absent key and a blank one are treated
// the same.
bool empty(t_symbol *s) { return !s || !s->name[0]; }

t_patcher_hooks &hooks() { return g_patcher_hooks; }

// Both lookups give null when the matching hook is unset, and every caller checks for null before
// using the result.
t_object *application() { return hooks().application ? hooks().application() : nullptr; }

t_kivoworkspace *workspace() { return hooks().workspace ? hooks().workspace() : nullptr; }

// True only when an application object exists and its "quitting" attribute is nonzero; with no
// application this counts as not quitting.
bool app_quitting() {
    t_object *app = application();
    return app && object_attr_getlong(app, S("quitting")) != 0;
}

// ---- dependencies

long first_index_named(t_object *p, t_symbol *name) {
    // Linear scan comparing symbol pointers; it returns the index of the first match only, so with
    // duplicate names "remove" takes away just the first, and it returns -1 when no entry matches.
    for (long i = 0, n = jpatcher_getnumdependencies(p); i < n; ++i) {
        t_symbol *s = nullptr;
        jpatcher_getdependencyat(p, i, &s, nullptr);
        if (s == name) return i;
    }
    return -1;
}

// Posts one line per dependency: its name and its file type turned into a symbol, with empty text
// when either lookup yields nothing.
void dump(t_object *p) {
    post("patcher dependencies:");
    for (long i = 0, n = jpatcher_getnumdependencies(p); i < n; ++i) {
        t_symbol *name = nullptr;
        t_fourcc type = 0;
        jpatcher_getdependencyat(p, i, &name, &type);
        t_symbol *ts = nullptr;
        fileformat_filetypetosym(type, &ts);
        post("  %s (%s)", name ? name->name : "", ts ? ts->name : "");
    }
}

// Reads the entries of the cached dependency list (created or refreshed by
// jpatcher_getdependencylist); with no list, ac stays 0 and only "0 total" is posted.
void dumpall(t_object *p) {
    auto *list = static_cast<t_object *>(jpatcher_getdependencylist(p));
    long ac = 0;
    t_atom *av = nullptr;
    if (list) object_attr_getvalueof(list, S("entries"), &ac, &av);
    post("dependencies: %ld total\n", ac);
    for (long i = 0; i < ac; ++i) {
        auto *e = static_cast<t_object *>(atom_getobj(av + i));
        if (!e) continue;
        const t_atom_long flags = object_attr_getlong(e, S("flags"));
        // The stored modification time is converted to local time; tm_mon counts from 0 and
        // tm_year from 1900, hence the +1 and +1900 when printing.
        const std::time_t mod = static_cast<std::time_t>(object_attr_getlong(e, S("modtime")));
        std::tm tm{};
        localtime_r(&mod, &tm);
        t_symbol *name = object_attr_getsym(e, S("name"));
        post("  name=%s\n", name ? name->name : "");
        post("    type=%lld\n", static_cast<long long>(object_attr_getlong(e, S("type"))));
        post("    flags=%s%s%s%s\n", (flags & 1) ? "DEPENDENCY_FLAG_EXPLICIT" : "",
             (flags & 2) ? ", DEPENDENCY_FLAG_FROMONLYFOLDER" : "", "", "");
        post("    diskfilemodtime=%.4d-%.2d-%.2d %.2d:%.2d:%.2d\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
        post("    diskfilesize=%ld\n", static_cast<long>(object_attr_getlong(e, S("size"))));
        // Sources are joined with ", " and none after the last, so three entries a, b, c print as
        // "sources=[a, b, c]".
        long sc = 0;
        t_atom *sv = nullptr;
        std::string sources = "    sources=[";
        if (object_attr_getvalueof(e, S("sources"), &sc, &sv) == 0) {
            for (long k = 0; k < sc; ++k) {
                t_symbol *s = atom_getsym(sv + k);
                sources += std::string(s ? s->name : "") + (k + 1 < sc ? ", " : "");
            }
            if (sv) sysmem_freeptr(sv);
        }
        post("%s]\n", sources.c_str());
    }
    // The entries array came from object_attr_getvalueof and is freed once all entries are posted;
    // each entry's sources array is freed inside the loop.
    if (av) sysmem_freeptr(av);
}

// Makes a temporary dependency list, asks the user for a destination with a save dialog that
// offers two file types and is seeded with the patcher's name, and builds the collective only when
// the dialog returns 0; the list is freed either way.
void build(t_object *p) {
    t_object *list = dependencylist_new(p);
    if (!list) return;
    char name[KIVO_FILENAME_MAX] = "";
    short path = 0;
    t_fourcc types[2] = {KIVO_FOURCC('k', 'v', '@', 'c'), KIVO_FOURCC('A', 'P', 'P', 'L')};
    t_fourcc chosen = types[0];
    // snprintf truncates a name longer than KIVO_FILENAME_MAX - 1 characters and always terminates
    // the buffer.
    std::snprintf(name, sizeof name, "%s", jpatcher_get_name(p) ? jpatcher_get_name(p)->name : "");
    dialog_setkey(KIVO_FOURCC('c', 'b', 'l', 'd'));
    if (saveasdialog_extended(name, &path, &chosen, types, 2) == 0)
        dependencylist_buildcollective(list, name, path);
    object_free(list);
}

// The first atom must be a symbol naming the command. Two-atom commands are tried first; a message
// they don't match falls through to the one-word commands, so "clear x" still clears, while "add
// 5" (a non-symbol argument) matches nothing and does nothing.
void dependency_msg(t_object *p, t_symbol *, long argc, t_atom *argv) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || argc < 1 || !argv || atom_gettype(argv) != AT_SYM) return;
    t_symbol *cmd = atom_getsym(argv);
    if (argc >= 2) {
        t_symbol *arg = atom_gettype(argv + 1) == AT_SYM ? atom_getsym(argv + 1) : nullptr;
        if (cmd == S("add") && arg) {
            t_fourcc type = 0;
            fileformat_type(arg->name, &type);
            edit_adddependency(ctl(x), arg, type);
            return;
        }
        if (cmd == S("addfolder") && arg) {
            edit_adddependency(ctl(x), arg, KIVO_FOURCC('f', 'o', 'l', 'd'));
            return;
        }
        if (cmd == S("remove") && arg) {
            // Removal by name goes through the first index whose name matches; a name that isn't
            // listed is ignored.
            const long i = first_index_named(p, arg);
            if (i >= 0) edit_removedependencyat(ctl(x), i);
            return;
        }
        if (cmd == S("removeat")) {
            // The index is passed to the hook as given, with no range check in this function.
            edit_removedependencyat(ctl(x), static_cast<long>(atom_getlong(argv + 1)));
            return;
        }
    }
    if (cmd == S("clear")) {
        edit_cleardependencies(ctl(x));
    } else if (cmd == S("dump")) {
        dump(p);
    } else if (cmd == S("dumpall")) {
        dumpall(p);
    } else if (cmd == S("cleardependencylist")) {
        // Dropping the cached list makes the next jpatcher_getdependencylist call create a fresh
        // one.
        if (x->dependencylist) object_free(x->dependencylist);
        x->dependencylist = nullptr;
    } else if (cmd == S("build")) {
        build(p);
    }
}

// ---- workspace data

struct Collect {
    // top receives the root patcher's own keys; subs, once it exists, is stored under
    // "subpatchers" in top and maps each subpatcher's box path to that subpatcher's keys.
    t_dictionary *top;
    t_dictionary *subs; // created on first need
    t_object *root;
    bool quitting;
};

// A patcher whose box is a bpatcher contributes no views. At most 64 view dictionaries are kept,
// and only views that are their own root patcher view are counted, so skipped views do not use up
// the limit.
void view_dicts(t_jpatcher *x, t_dictionary *into) {
    if (x->box && object_classname_compare(x->box, S("bpatcher"))) return; // shown inside a box view
    t_atom views[64];
    long n = 0;
    for (long i = 0; n < 64; ++i) {
        t_object *view = jpatcher_getnthview(&x->ob, i);
        if (!view) break;
        if (object_attr_getobj(view, S("rootpatcherview")) != view) continue;
        t_dictionary *vd = dictionary_new();
        if (!vd) break;
        dictionary_appendlong(vd, S("visible"), object_attr_getlong(view, S("visible")));
        long rc = 0;
        t_atom *rv = nullptr;
        // The rect is written only when it has exactly four values, and they are stored as floats.
        if (object_attr_getvalueof(view, S("rect"), &rc, &rv) == 0 && rc == 4) {
            t_atom r[4];
            for (int k = 0; k < 4; ++k) atom_setfloat(r + k, atom_getfloat(rv + k));
            dictionary_appendatoms(vd, S("rect"), 4, r);
        }
        if (rv) sysmem_freeptr(rv);
        dictionary_appendlong(vd, S("presentation"), object_attr_getlong(view, S("presentation")));
        dictionary_appendlong(vd, S("locked"), object_attr_getlong(view, S("locked")));
        t_symbol *title = object_attr_getsym(view, S("title"));
        dictionary_appendsym(vd, S("title"), title ? title : S(""));
        atom_setobj(views + n++, vd);
    }
    if (n) dictionary_appendatoms(into, S("views"), n, views);
}

// At quit the log file name and saved serial number are left out; allowmod is written only for an
// edited abstraction, and title only when it is non-empty.
void perpatcher_keys(t_jpatcher *x, t_dictionary *d, bool quitting) {
    if (!quitting) {
        t_symbol *log = edit_getlogfilename(ctl(x));
        if (!empty(log)) dictionary_appendsym(d, S("logfilename"), log);
        dictionary_appendlong(d, S("savedserialnumber"), x->savedserialnumber);
    }
    if (x->editedabstraction) dictionary_appendlong(d, S("allowmod"), 1);
    if (!empty(x->title)) dictionary_appendsym(d, S("title"), x->title);
    view_dicts(x, d);
}

// Traversal callback that returns 0 each time. Patchers without a controller add nothing; the root
// writes into the top dictionary, and every other patcher needs a non-empty box path, which
// becomes its key under "subpatchers".
long collect_one(t_object *p, void *arg) {
    auto *c = static_cast<Collect *>(arg);
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !x->controller) return 0;
    if (p == c->root) {
        perpatcher_keys(x, c->top, c->quitting);
        return 0;
    }
    t_symbol *boxpath = jpatcher_get_boxpath(p);
    if (empty(boxpath)) return 0;
    // The "subpatchers" dictionary is created only for the first subpatcher that has keys, so a
    // patcher with none writes no such key.
    if (!c->subs) {
        c->subs = dictionary_new();
        if (!c->subs) return 0;
        dictionary_appenddictionary(c->top, S("subpatchers"), &c->subs->ob);
    }
    t_dictionary *d = dictionary_new();
    if (!d) return 0;
    perpatcher_keys(x, d, c->quitting);
    dictionary_appenddictionary(c->subs, boxpath, &d->ob);
    return 0;
}

// The entry being restored, for subpatchers made while loading it.
t_dictionary *g_restoring = nullptr;

// Applies one saved entry: the log file name, the serial number, allowmod (sent as a message),
// then the views. These come before the dirty update and the "restorefromworkspace" notification.
void apply_perpatcher(t_jpatcher *x, t_dictionary *d) {
    t_symbol *log = nullptr;
    if (dictionary_getsym(d, S("logfilename"), &log) == 0 && !empty(log))
        edit_setlogfilename(ctl(x), log);
    t_atom_long v = 0;
    if (dictionary_getlong(d, S("savedserialnumber"), &v) == 0) x->savedserialnumber = static_cast<long>(v);
    if (dictionary_getlong(d, S("allowmod"), &v) == 0 && v) object_method(&x->ob, S("allowmod"));
    jpatcher_restoreviewsfromkivoworkspace(&x->ob, d);
    // The controller sees the first view only while its pending changes are restored, and is
    // handed null again right after.
    t_object *first = jpatcher_get_firstview(&x->ob);
    edit_setpatcherview(ctl(x), first);
    edit_restorependingchanges(ctl(x));
    edit_setpatcherview(ctl(x), nullptr);
    jpatcher_updatedirty(&x->ob);
    object_notify(&x->ob, S("restorefromworkspace"), nullptr);
}

// ---- snapshots

// "snapshotvalid" lives in the extension store: it is set by one message
// and read by the snapshot list, never saved.
t_kivo_err snapshotvalid_get(t_object *x, t_object *, long *ac, t_atom **av) {
    // When the caller passes no array, or an empty one, a single atom is allocated for it. v
    // starts at 0, which is what is returned if the lookup leaves it untouched.
    if (!ac || !av) return KIVO_ERR_GENERIC;
    if (!*av || *ac < 1) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) return KIVO_ERR_GENERIC;
    }
    *ac = 1;
    t_atom_long v = 0;
    object_obex_lookuplong(x, S("##snapshotvalid##"), &v);
    atom_setlong(*av, v);
    return KIVO_ERR_NONE;
}

t_kivo_err snapshotvalid_set(t_object *x, t_object *, long ac, t_atom *av) {
    // Stores the first atom as a long, or 0 when no atoms are given.
    return object_obex_storelong(x, S("##snapshotvalid##"), ac > 0 && av ? atom_getlong(av) : 0);
}

// Runs from the low-priority queue after applysnapshotpayload, and sets snapshotvalid to 1 only if
// the target is still a patcher.
void setvalid_deferred(void *target, t_symbol *, short, t_atom *) {
    auto *p = static_cast<t_object *>(target);
    if (jpatcher_cast(p)) object_attr_setlong(p, S("snapshotvalid"), 1);
}

// Adapter for jpatcher_iterate; it returns 0 for every box.
long aftersnapshot_each(void *, t_object *box) {
    jpatcher_aftersnapshotrestorefun(box);
    return 0;
}

} // namespace

extern "C" {

// Forwards to the dependencies editor kept in the patcher's extension store under
// "dependencies_editor", if there is one.
void jpatcher_updatedependencies(t_object *p) {
    t_object *editor = nullptr;
    if (p && object_obex_lookup(p, S("dependencies_editor"), &editor) == 0 && editor)
        object_method(editor, S("updatedependencies"));
}

void jpatcher_dependency(t_object *p, t_symbol *s, long argc, t_atom *argv) { dependency_msg(p, s, argc, argv); }

// The list is cached on the patcher: it is refreshed before being returned when the patcher is
// dirty, and created on the first call. If creation yields null, the next call tries again.
void *jpatcher_getdependencylist(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return nullptr;
    if (x->dependencylist) {
        if (jpatcher_get_dirty(p)) dependencylist_refresh(x->dependencylist);
        return x->dependencylist;
    }
    x->dependencylist = dependencylist_new(p);
    return x->dependencylist;
}

// Writes the entry for one top patcher into d. Nothing is written for a patcher with assoc set,
// for one with no view, or when the first view's owner answers allowsavetokivoworkspace with zero.
void jpatcher_getkivoworkspacedata(t_object *p, t_dictionary *d) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !d || x->assoc) return;
    t_object *view = jpatcher_get_firstview(p);
    if (!view) return;
    t_object *owner = object_attr_getobj(view, S("owner"));
    if (owner && object_getmethod(owner, S("allowsavetokivoworkspace")) &&
        !object_method(owner, S("allowsavetokivoworkspace")))
        return;
    const bool quitting = app_quitting();
    t_symbol *fp = jpatcher_get_filepath(p);
    if (!empty(fp)) {
        dictionary_appendsym(d, S("filepath"), fp);
    } else {
        t_symbol *tmpl = nullptr;
        if (object_obex_lookupsym(p, S("##template_file_pathname##"), &tmpl) == 0 && !empty(tmpl))
            dictionary_appendsym(d, S("template_file_pathname"), tmpl);
        // An unsaved patcher gets its name, project and view keys only when it is dirty and the
        // application isn't quitting. For example, a clean untitled patcher contributes at most
        // template_file_pathname.
        if (quitting || !jpatcher_get_dirty(p)) return;
        if (!empty(x->name)) dictionary_appendsym(d, S("name"), x->name);
    }
    if (x->project) {
        t_symbol *pfp = object_attr_getsym(x->project, S("filepath"));
        if (!empty(pfp)) dictionary_appendsym(d, S("projectfilepath"), pfp);
    }
    // The root's keys go into d first, then the traversal adds the subpatchers; quitting decides
    // which per-patcher keys are left out.
    Collect c{d, nullptr, p, quitting};
    collect_one(p, &c);
    jpatcher_traverse_flags(p, &collect_one, &c, nullptr, 0);
}

// Tells the workspace of a change only when the topmost patcher is one of its clients and the
// hooks for both the check and the notification are set.
void jpatcher_notifykivoworkspacechange(t_object *p) {
    t_object *top = jpatcher_get_toppatcher(p);
    t_kivoworkspace *ws = workspace();
    if (top && ws && hooks().workspace_hasclient && hooks().workspace_hasclient(ws, top) &&
        hooks().workspace_notifychange)
        hooks().workspace_notifychange(ws, top);
}

// Only a stand-alone top-level patcher registers: workspace not disabled, no holding box, no assoc
// and no parent patcher.
void jpatcher_workspace_register(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || x->workspacedisabled || x->box || x->assoc || jpatcher_get_parentpatcher(p)) return;
    t_kivoworkspace *ws = workspace();
    if (ws && hooks().workspace_addclient) hooks().workspace_addclient(ws, p);
}

// The workspace is found in the application's extension store under "workspace", not through the
// workspace hook used by jpatcher_workspace_register.
void jpatcher_workspace_forget(t_object *p) {
    t_object *app = application(), *ws = nullptr;
    if (p && app && hooks().workspace_removeclient && object_obex_lookup(app, S("workspace"), &ws) == 0 && ws)
        hooks().workspace_removeclient(reinterpret_cast<t_kivoworkspace *>(ws), p);
}

// Each dictionary in "views" configures one view. The first entry reuses the patcher's first view
// if it has one, and the others each make a new view. A missing "visible" counts as 1, and each
// visible entry sends "vis" to the patcher.
void jpatcher_restoreviewsfromkivoworkspace(t_object *p, t_dictionary *d) {
    long ac = 0;
    t_atom *av = nullptr;
    if (!p || !d || dictionary_getatoms(d, S("views"), &ac, &av) != 0) return;
    for (long i = 0; i < ac; ++i) {
        if (atom_gettype(av + i) != AT_OBJ) continue;
        auto *vd = static_cast<t_dictionary *>(atom_getobj(av + i));
        if (!vd || !object_classname_compare(&vd->ob, S("dictionary"))) continue;
        t_object *view = i == 0 ? jpatcher_get_firstview(p) : nullptr;
        if (!view) view = jpatcher_makeview(p, nullptr);
        if (!view) continue;
        long rc = 0;
        t_atom *rv = nullptr;
        if (dictionary_getatoms(vd, S("rect"), &rc, &rv) == 0 && rc == 4)
            object_attr_setvalueof(view, S("rect"), 4, rv);
        t_atom_long v = 0;
        if (dictionary_getlong(vd, S("presentation"), &v) == 0) object_attr_setlong(view, S("presentation"), v);
        if (dictionary_getlong(vd, S("locked"), &v) == 0) object_attr_setlong(view, S("locked"), v);
        t_atom_long visible = 1;
        dictionary_getlong(vd, S("visible"), &visible);
        if (visible) object_method(p, S("vis"));
    }
}

// Acts only while a restore is in progress (g_restoring set), and only when the entry's
// "subpatchers" holds a dictionary under this patcher's box path.
void jpatcher_restorefromkivoworkspace_initsubpatcher(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !g_restoring) return;
    t_dictionary *subs = nullptr;
    if (dictionary_getdictionary(g_restoring, S("subpatchers"), reinterpret_cast<t_object **>(&subs)) != 0)
        return;
    t_symbol *boxpath = jpatcher_get_boxpath(p);
    t_dictionary *d = nullptr;
    if (empty(boxpath) || dictionary_getdictionary(subs, boxpath, reinterpret_cast<t_object **>(&d)) != 0 || !d)
        return;
    apply_perpatcher(x, d);
}

// Only objects of class "jpatcher" are restored; the ##wasrestored## mark lets
// jpatcher_restorefromkivoworkspace tell an already restored instance apart.
void jpatcher_restorefromkivoworkspace_initpatcher_withdictionary(t_object *p, t_dictionary *d) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !d || !object_classname_compare(p, S("jpatcher"))) return;
    object_obex_storelong(p, S("##wasrestored##"), 1);
    t_symbol *name = nullptr;
    if (dictionary_getsym(d, S("name"), &name) == 0 && !empty(name)) {
        object_attr_setsym(p, S("name"), name);
        t_symbol *prefix = jpatcher_untitledprefix();
        const size_t n = prefix ? std::strlen(prefix->name) : 0;
        // With an untitled prefix P, the name P12 reports 12 as in use. P12a (extra text), P alone
        // (no digits) and P0 (not positive) report nothing.
        if (n && std::strncmp(name->name, prefix->name, n) == 0) {
            char *end = nullptr;
            const long num = std::strtol(name->name + n, &end, 10);
            if (end && end != name->name + n && !*end && num > 0 && hooks().untitled_inuse)
                hooks().untitled_inuse(num);
        }
    }
    apply_perpatcher(x, d);
    // Traversal callback that skips the root, which has already had apply_perpatcher.
    struct Sub {
        static long each(t_object *sub, void *root) {
            if (sub != root) jpatcher_restorefromkivoworkspace_initsubpatcher(sub);
            return 0;
        }
    };
    // g_restoring points at this entry during the traversal and is put back afterwards, so a
    // restore nested inside another keeps the outer entry.
    t_dictionary *saved = g_restoring;
    g_restoring = d;
    jpatcher_traverse_flags(p, &Sub::each, p, nullptr, 0);
    g_restoring = saved;
}

void jpatcher_restorefromkivoworkspace_initpatcher(t_object *p, t_dictionary *d) {
    jpatcher_restorefromkivoworkspace_initpatcher_withdictionary(p, d);
}

// Opens a patcher for a workspace entry, trying in turn: through its project, a host-owned device
// that is already open, its file, its template, or a new empty patcher. The result is initialised
// from the entry; null means nothing was opened.
t_object *jpatcher_restorefromkivoworkspace(t_dictionary *d) {
    if (!d) return nullptr;
    t_dictionary *saved = g_restoring;
    g_restoring = d;
    t_symbol *fp = nullptr, *title = nullptr, *projfp = nullptr, *tmpl = nullptr;
    dictionary_getsym(d, S("filepath"), &fp);
    dictionary_getsym(d, S("title"), &title);
    char name[KIVO_FILENAME_MAX] = "";
    short path = 0;
    // If the file path can't be resolved, name is emptied, so the file branch below is skipped.
    if (!empty(fp) && path_frompathname(fp->name, &path, name) != 0) name[0] = 0;

    t_object *p = nullptr;
    if (dictionary_getsym(d, S("projectfilepath"), &projfp) == 0 && !empty(projfp)) {
        char pname[KIVO_FILENAME_MAX];
        short ppath = 0;
        if (path_frompathname(projfp->name, &ppath, pname) == 0)
            if (t_object *project = g_patcher_hooks.project_load ? g_patcher_hooks.project_load(pname, ppath, 0) : nullptr)
                p = g_patcher_hooks.project_open_patcher ? g_patcher_hooks.project_open_patcher(project, name) : nullptr;
    }
    t_object *found = nullptr;
    if (!p) {
        t_atom_long host = 0;
        // A host-owned entry whose device isn't open is not opened here. A copy of the entry is
        // handed to the workspace, keyed by file path or else by title, and null is returned.
        if (dictionary_getlong(d, S("hostowner"), &host) == 0 && host) {
            if (name[0]) {
                found = static_cast<t_object *>(loader_findtoplevelwindow(name, path));
            } else if (!empty(title)) {
                // No window list in the model yet: an open patcher with that
                // title is found once windows keep one.
            }
            if (!found) {
                t_symbol *key = !empty(fp) ? fp : title;
                t_kivoworkspace *ws = workspace();
                if (!empty(key) && ws && hooks().workspace_adddata) {
                    hooks().workspace_adddata(ws, key, dictionary_clone(d));
                    post("Edits to KDL device will be recovered when edited (device is at %s)", key->name);
                }
                // The early return must also restore g_restoring, or later subpatcher inits would
                // read this entry.
                g_restoring = saved;
                return nullptr;
            }
        }
        if (name[0]) {
            p = static_cast<t_object *>(fileload_unique(name, path, 0, 1));
            t_atom_long was = 0;
            // If fileload_unique returns a patcher already marked as restored, fileload is called
            // for another instance so that the entry is applied to that one.
            if (p && object_obex_lookuplong(p, S("##wasrestored##"), &was) == 0 && was)
                p = static_cast<t_object *>(fileload(name, path));
        } else {
            char tname[KIVO_FILENAME_MAX];
            short tpath = 0;
            if (dictionary_getsym(d, S("template_file_pathname"), &tmpl) == 0 && !empty(tmpl) &&
                path_frompathname(tmpl->name, &tpath, tname) == 0)
                p = g_patcher_edit_hooks.loadtemplate ? g_patcher_edit_hooks.loadtemplate(tname, tpath) : nullptr;
            if (!p) p = found;
            if (!p) p = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
        }
    }
    // Initialisation and subpatcher restoration come first; the controller is told the load has
    // finished only after that.
    if (p) {
        jpatcher_restorefromkivoworkspace_initpatcher(p, d);
        if (t_jpatcher *x = jpatcher_cast(p)) edit_notifyloadfinished(ctl(x));
    }
    g_restoring = saved;
    return p;
}

// ---- snapshots

long jpatcher_cansnapshot(t_object *p) {
    // Returns 1 only when a parameter hub exists and reports parameters.
    t_object *hub = jpatcher_parameterhub(p, 0);
    if (!hub) return 0;
    // A patcher asked as soon as it has loaded has not gathered its
    // parameters yet: it would seem to have none.
    if (!object_method(hub, S("has_gathered"))) {
        // Gathering with 1 and then swapping makes the hub's parameters known before
        // "hasparameters" is asked.
        object_method(hub, S("gather"), reinterpret_cast<void *>(1));
        object_method(hub, S("swap"));
    }
    return object_method(hub, S("hasparameters")) ? 1 : 0;
}

t_symbol *jpatcher_snapshotname(t_object *p) { return jpatcher_get_name(p); }

// What names this patcher's snapshots in the file database: its name as
// the origin, "patcher" as the type; name and subtype are not used.
void jpatcher_snapshotsearchdata(t_object *p, t_symbol **name, t_symbol **origin, t_symbol **type,
                                 t_symbol **subtype) {
    if (name) *name = nullptr;
    if (origin) *origin = jpatcher_get_name(p);
    if (type) *type = S("patcher");
    if (subtype) *subtype = nullptr;
}

// The payload is always reset to null first. Without a hub, kind, type and name are left
// untouched; with a hub, the payload wraps the hub's values under "valuedictionary".
void jpatcher_createsnapshotpayload(t_object *p, t_symbol **kind, t_symbol **type, t_symbol **name,
                                    t_dictionary **payload) {
    if (payload) *payload = nullptr;
    t_object *hub = jpatcher_parameterhub(p, 0);
    if (!hub) return;
    if (kind) *kind = S("patcher");
    if (type) *type = S("Undefined");
    if (name) *name = jpatcher_get_name(p);
    if (!payload) return;
    // If the second dictionary can't be made, the first is freed, so a failure leaves nothing
    // allocated.
    t_dictionary *values = dictionary_new();
    t_dictionary *d = values ? dictionary_new() : nullptr;
    if (!d) {
        if (values) object_free(values);
        return;
    }
    object_method(hub, S("getvaluedictionary"), values);
    dictionary_appenddictionary(d, S("valuedictionary"), &values->ob);
    *payload = d;
}

// With a payload, hub values are applied first, then each child snapshot. Even with a null
// payload, "aftersnapshotrestore" reaches the patcher and every box, and snapshotvalid is set
// later from the low-priority queue.
void jpatcher_applysnapshotpayload(t_object *p, t_dictionary *payload) {
    if (!jpatcher_cast(p)) return;
    if (payload) {
        t_object *hub = jpatcher_parameterhub(p, 0);
        t_dictionary *values = nullptr;
        if (hub && dictionary_getdictionary(payload, S("valuedictionary"), reinterpret_cast<t_object **>(&values)) == 0 &&
            values)
            object_method(hub, S("setvaluedictionary"), values);
        t_dictionary *children = nullptr;
        if (dictionary_getdictionary(payload, S("childsnapshots"), reinterpret_cast<t_object **>(&children)) == 0 &&
            children) {
            long n = 0;
            t_symbol **keys = nullptr;
            // Children are applied in key order; entries that are not dictionaries, lack a
            // boxpath, or whose path resolves to nothing are skipped.
            dictionary_getkeys_ordered(children, &n, &keys);
            for (long i = 0; i < n; ++i) {
                t_dictionary *child = nullptr;
                t_symbol *boxpath = nullptr;
                if (dictionary_getdictionary(children, keys[i], reinterpret_cast<t_object **>(&child)) != 0 || !child)
                    continue;
                if (dictionary_getsym(child, S("boxpath"), &boxpath) != 0 || empty(boxpath)) continue;
                if (t_object *o = jpatcher_resolveobj_boxpath(p, boxpath)) object_method(o, S("applysnapshot"), child);
            }
            if (keys) dictionary_freekeys(children, n, keys);
        }
    }
    object_notify(p, S("aftersnapshotrestore"), nullptr);
    t_object *stopped = nullptr;
    jpatcher_iterate(p, &aftersnapshot_each, nullptr, 0, &stopped);
    defer_low(p, &setvalid_deferred, nullptr, 0, nullptr);
}

// The box's own handler takes precedence; the boxed object is asked only when the box has no such
// method, so the method never runs twice.
void jpatcher_aftersnapshotrestorefun(t_object *box) {
    if (!box) return;
    if (object_getmethod(box, S("aftersnapshotrestore"))) {
        object_method(box, S("aftersnapshotrestore"));
        return;
    }
    t_object *o = jbox_get_object(box);
    if (o && object_getmethod(o, S("aftersnapshotrestore"))) object_method(o, S("aftersnapshotrestore"));
}

void jpatcher_workspace_addmethods(t_class *c) {
    if (!c) return;
    using kivo::classhelp::M;
    class_addmethod(c, M(&jpatcher_updatedependencies), "updatedependencies", 0);
    class_addmethod(c, M(&jpatcher_dependency), "dependency", AT_GIMME, 0);
    class_addmethod(c, M(&jpatcher_getdependencylist), "getdependencylist", AT_CANT, 0);
    class_addmethod(c, M(&jpatcher_getkivoworkspacedata), "getkivoworkspacedata", AT_CANT, 0);
    class_addmethod(c, M(&jpatcher_restorefromkivoworkspace), "restorefromkivoworkspace", AT_CANT, 0);
    class_addmethod(c, M(&jpatcher_notifykivoworkspacechange), "notifykivoworkspacechange", AT_CANT, 0);
    class_addmethod(c, M(&jpatcher_cansnapshot), "cansnapshot", AT_CANT, 0);
    class_addmethod(c, M(&jpatcher_snapshotname), "snapshotname", AT_CANT, 0);
    class_addmethod(c, M(&jpatcher_snapshotsearchdata), "getsearchdata", AT_CANT, 0);
    class_addmethod(c, M(&jpatcher_createsnapshotpayload), "createsnapshotpayload", AT_CANT, 0);
    class_addmethod(c, M(&jpatcher_applysnapshotpayload), "applysnapshotpayload", AT_CANT, 0);
    // snapshotvalid is hidden from user get and set, and the attribute is freed if the class
    // refuses it.
    if (t_object *a = attribute_new("snapshotvalid", S("long"), ATTR_FLAG_NOUSERGET | ATTR_FLAG_NOUSERSET,
                                    M(&snapshotvalid_get), M(&snapshotvalid_set)))
        if (class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

} // extern "C"
