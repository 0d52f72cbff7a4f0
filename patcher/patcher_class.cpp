/*
 * Registration of the patcher class, start-up of the patcher model, and
 * the legacy instance messages through which old text patchers build their
 * boxes ("newobj", "message", "user" ... while "#P" is bound to the
 * patcher being imported).
 */
#include <vector>

#include "boxes/jbogus.h"
#include "boxes/jpatchline.h"
#include "boxes/jnewobj_internal.h"
#include "kernel/interned.h"
#include "kivo/class.h"
#include "kernel/classhelp.h"
#include "kivo/commonsyms.h"
#include "kivo/dictionary.h"
#include "kivo/dispatch.h"
#include "kivo/qd.h"
#include "patcher/patcher_services.h"
#include "patcher/patcher_workspace.h"
#include "patcher/patcher_messages.h"
#include "kivo/files.h"
#include "kivo/path.h"
#include "kivo/registry.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_edit_hooks.h"
#include "patcher/patcher_init.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_scripting_internal.h"
#include "patcher/patcher_sub.h"
#include "patcher/patcher_writer.h"
#include "patcher/vpatcher_internal.h"
#include "boxes/jinlet_internal.h"
#include "prefs/styles.h"
#include "boxes/jbpatcher_internal.h"
#include "patcher/patcher_hooks.h"

namespace {

// Guards jpatcher_api_init so its class set-up runs once. It is set before any work, so a nested
// call made during start-up also returns early.
bool g_api_initialised = false;

using kivo::classhelp::M;

// Attribute hook handed to jpatcher_addattrs beside jpatcher_allowedit. It sets the patcher's
// "noedit" attribute to 1 through the attribute system, not by writing the field directly.
void noedit_msg(t_jpatcher *x) {
    t_atom a;
    atom_setlong(&a, 1);
    object_attr_setvalueof(&x->ob, KSYM("noedit"), 1, &a);
}

// Shared handler for every name in k_legacy_instances. The incoming message name arrives as s, and
// jpatcher_newinstance uses it to choose the class to build.
void *newinstance_msg(t_jpatcher *x, t_symbol *s, long argc, t_atom *argv) {
    return jpatcher_newinstance(x, s, argc, argv);
}


// Runs only if the quit-task hook exists when the class is made; it frees the patcher's global
// names.
void patcher_quittask(void *) { jpatcher_globalnames_free(); }

// Each name becomes a message on the patcher. "user" takes its class from its first argument,
// "vpicture" builds "fpic", and a name with no class found gets a placeholder box.
const char *const k_legacy_instances[] = {"button", "toggle", "slider", "message", "newobj",
                                          "newex",  "comment", "number", "flonum", "inlet",
                                          "outlet", "user",   "bpatcher", "vpicture", "preset"};

} // namespace

extern "C" {

void jpatcher_syms_init(void) {
    // Interned once here so that later comparisons never allocate.
    static const char *const names[] = {
        "object", "patcher", "jpatcher", "jpatchline", "patcherview", "patchernotify", "boxnotify",
        "linenotify", "redraw", "redrawcontents", "linechanged", "box", "count", "locked",
        "firstobject", "lastobject", "firstline", "firstview", "title", "name", "filepath",
        "savefilepath", "filename", "dirty", "bglocked", "bgcolor", "locked_bgcolor",
        "editing_bgcolor", "gridsize", "controller", "kivoclass", "parentclass", "parentpatcher",
        "toppatcher", "noedit", "collective", "cansave", "presentation", "zoomfactor", "#S", "#P",
        "#B", "#PD", "appversion", "major", "minor", "revision", "architecture", "x86", "x64",
        "modernui", "###box###", "classnamespace", "pclose", "parentpatcher", "titleassoc"};
    // The value gensym returns is discarded; the call is made only for interning.
    for (const char *n : names) gensym(n);
}

void jpatcher_initclass(void) {
    // A second call does nothing once the class exists, so methods and attributes are never added
    // twice.
    if (jpatcher_class()) return;
    t_class *c = class_new("jpatcher", M(jpatcher_new), M(jpatcher_free), sizeof(t_jpatcher), nullptr,
                           AT_GIMME, 0);
    // If creation fails, nothing is registered or stored, and no method tables are filled.
    if (!c) return;
    class_obexoffset_set(c, static_cast<long>(offsetof(t_jpatcher, obex)));
    jpatcher_addattrs(c, M(noedit_msg), M(jpatcher_allowedit));
    if (g_patcher_hooks.quittask_install) g_patcher_hooks.quittask_install(patcher_quittask, nullptr);
    jpatcher_table_mark_begin(c);
    jpatcher_table_addmethods(c);
    // All legacy names share one method, added between the table marks like the other groups.
    for (const char *name : k_legacy_instances) class_addmethod(c, M(newinstance_msg), name, AT_GIMME, 0);
    jpatcher_legacy_addmethods(c);
    jpatcher_reading_addmethods(c);
    jpatcher_replace_addmethods(c);
    jpatcher_subpatcher_addmethods(c);
    jpatcher_scripting_addmethods(c);
    jpatcher_writer_addmethods(c);
    jpatcher_edit_addmethods(c);
    jpatcher_queries_addmethods(c);
    jpatcher_geometry_addmethods(c);
    jpatcher_saving_addmethods(c);
    jpatcher_workspace_addmethods(c);
    jpatcher_errortabs_addmethods(c);
    jpatcher_services_addmethods(c);
    jpatcher_viewmsgs_addmethods(c);
    jpatcher_table_mark_end(c);
    if (g_patcher_hooks.snapshots_classinit) g_patcher_hooks.snapshots_classinit(c);
    // Styles come first: the patcher's style attributes need the style class.
    style_initclass();
    jpatcher_class_style_init(c);
    // Registration comes only after all methods, attributes and style attributes are attached.
    class_register(_sym(nobox), c);
    jpatcher_setclass_internal(c);
    jpatcher_idtable_init();
}

void jpatcher_registerfileformats(void) {
    // The application object is whatever is bound to the "kivo" symbol. With nothing bound, the
    // format is silently not registered.
    t_object *app = KSYM("kivo")->thing;
    if (!app) return;
    t_atom av[2];
    atom_setsym(av, KSYM(".json"));
    atom_setsym(av + 1, KSYM("JSON"));
    // Passes the extension ".json" with the description "JSON" as a typed "fileformat" message.
    object_method_typed(app, KSYM("fileformat"), 2, av, nullptr);
}

void jpatcher_api_init(void) {
    if (g_api_initialised) return;
    g_api_initialised = true;
    jpatcher_syms_init();
    jpatcher_initclass();
    // The patcher class is made first, and the box classes after it.
    if (g_patcher_edit_hooks.initclasses) g_patcher_edit_hooks.initclasses();
    jinlet_initclass();
    joutlet_initclass();
    jbpatcher_initclass();
    jbogus_initclass();
    jpatchline_initclass();
    jnewobj_initclass();
    if (g_patcher_hooks.boxclasses_init) g_patcher_hooks.boxclasses_init();
    qd_initclass();
    jpatcher_registerfileformats();
}

// Builds one box of an old text patcher. "#P" is bound to the patcher
// for the box's constructor and restored afterwards, as is the default
// path, so that files named by the box are found beside the patcher.
t_object *jpatcher_newinstance(t_jpatcher *x, t_symbol *s, long argc, t_atom *argv) {
    if (!x || !s) return nullptr;
    // Only "newobj" triggers the screening step, before any binding changes.
    if (s == KSYM("newobj")) jpatcher_legacy_screennewest();
    t_symbol *pound_p = KSYM("#P");
    // The old binding is kept so that a box built inside another box's constructor restores the
    // outer patcher afterwards.
    t_object *saved_p = pound_p->thing;
    t_symbol *classname = s;
    bool com = false;
    if (s == KSYM("user")) {
        // For "user", the leading symbol is consumed as the class name, so only the remaining
        // atoms reach the constructor. For example, "user com 10 20" builds "comment" with
        // (patcher, twobytecomment, 10, 20).
        if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM) return nullptr;
        classname = atom_getsym(argv);
        argc--;
        argv++;
        if (classname == KSYM("com")) {
            classname = KSYM("comment");
            com = true;
        }
    }
    if (classname == KSYM("vpicture")) classname = KSYM("fpic");

    pound_p->thing = &x->ob;
    short saved_path = path_getdefault();
    // Uses the patcher's own path when it is nonzero. Otherwise it uses 0 if the patcher has a
    // creation parent, and the application path if not.
    short path = x->path ? static_cast<short>(x->path) : x->creation_parent ? 0 : path_getapppath();
    path_setdefault(path, 0);

    // The first constructor argument is always the owning patcher.
    std::vector<t_atom> args;
    t_atom a;
    atom_setobj(&a, &x->ob);
    args.push_back(a);
    if (com) {
        atom_setsym(&a, KSYM("twobytecomment"));
        args.push_back(a);
    }
    for (long i = 0; i < argc && argv; i++) args.push_back(argv[i]);

    t_symbol *ns = x->classnamespace ? x->classnamespace : _sym(box);
    t_object *box = nullptr;
    if (t_class *c = class_findbyname_casefree(ns, classname)) {
        // Dictionary-style classes get a dictionary with "#P" set to the patcher in place of the
        // patcher atom. The class's exact name replaces the case-free match.
        if (c->flags & CLASS_FLAG_NEWDICTIONARY) {
            classname = c->name;
            t_dictionary *d = dictionary_new();
            if (d) {
                dictionary_appendobject_flags(d, pound_p, &x->ob, 1);
                atom_setobj(&args[0], d);
                box = static_cast<t_object *>(object_new_typed(ns, classname, (long)args.size(), args.data()));
                // The box read what it needed: the dictionary is ours either way.
                object_free(d);
            }
        } else {
            box = static_cast<t_object *>(object_new_typed(ns, classname, (long)args.size(), args.data()));
        }
    }
    // Reached when no class matched, the dictionary failed or the constructor returned null. The
    // first two arguments become x and y of a 100 by 20 rectangle: "newobj 30 40 ..." gives 30 40
    // 100 20.
    if (!box) {
        t_dictionary *d = dictionary_new();
        if (d) {
            t_atom r[4];
            atom_setfloat(r, argc > 0 ? atom_getfloat(argv) : 0);
            atom_setfloat(r + 1, argc > 1 ? atom_getfloat(argv + 1) : 0);
            atom_setfloat(r + 2, 100.0);
            atom_setfloat(r + 3, 20.0);
            dictionary_appendatoms(d, KSYM("patching_rect"), 4, r);
            box = jpatcher_placeholder_box(x, classname, d);
            object_free(d);
        }
    }
    if (box) {
        // Any box, real or placeholder, becomes last_box and is appended to the creation log when
        // one is active.
        x->last_box = box;
        if (x->newobject_log) linklist_append(x->newobject_log, box);
        if (x->hidden_creation) object_attr_setchar(box, KSYM("hidden"), 1);
    }
    // The "#P" binding and the default path are restored on every path that got this far, whether
    // or not a box was built.
    pound_p->thing = saved_p;
    path_setdefault(saved_path, 0);
    return box;
}

} // extern "C"
