/*
 * The "bpatcher" box: a patcher shown inside a box of its parent, read
 * from a patcher file named by "name" (with "#"-arguments from "args") or
 * embedded as the box's own "patcher" contents. Its inlets and outlets are
 * those of the patcher it shows.
 *
 * Invariants:
 * - `patcher` is owned (with `extracted_from`, the patcher read from the
 *   file when "extract" took an inner patcher out of it); `b_firstin` is
 *   the patcher, or the box itself when none is installed, and `b_bogus`
 *   is set exactly while none is installed after a load attempt, so that
 *   its cords stay.
 * - Cords to the box survive a change of patcher: they are unplugged
 *   before the old patcher goes and plugged into the new one; a cord the
 *   new patcher has no inlet or outlet for is deleted.
 * - Attribute changes act only once the box is ready.
 *
 * Dropping a patcher file on the box ("acceptsdrag_unlocked",
 * "drag_replace") is the editor's: it needs the drag and the undo of the
 * view layer, which adds those messages to this class.
 *
 * Main thread only.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/boxgeom_internal.h"
#include "boxes/jbox_internal.h"
#include "boxes/jbpatcher_internal.h"
#include "boxes/jpatchline.h"
#include "kernel/fileservices.h"
#include "files/loading_internal.h"
#include "kernel/interned.h"
#include "kernel/obex_internal.h"
#include "kivo/atom.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dictionary.h"
#include "kivo/dispatch.h"
#include "kivo/files.h"
#include "kivo/jbox.h"
#include "kivo/legacy.h"
#include "kivo/obex.h"
#include "kivo/path.h"
#include "kivo/post.h"
#include "kivo/strutil.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_saving.h"
#include "boxes/jboxview.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/jboxmess.h"
#include "kivo/transform.h"
#include "kivo/registry.h"
#include "prefs/translation.h"

namespace {

using kivo::obex::as_method;

using kivo::classhelp::sym;
t_symbol *none() { return gensym("<none>"); }

constexpr t_fourcc kBpatcherJSON = KIVO_FOURCC('J', 'S', 'O', 'N');
constexpr t_fourcc kAKVD = KIVO_FOURCC('a', 'k', 'v', 'd');

struct t_jbpatcher {
    t_jbox b;
    t_symbol *name;
    t_object *patcher;        // owned, or null
    long argc;
    t_atom *argv;             // owned block of argc atoms, or null; its objects are borrowed
    t_object *saved_binding;  // "#BP" before a legacy embedded read
    long ready;
    t_jrgba bgcolor;
    short fromfile;
    short path;
    char embed;
    char haspatcher;
    t_fourcc filetype;
    t_object *extracted_from; // owned, or null
    char extract;
};

t_class *g_bpatcher_class = nullptr;

bool no_name(t_symbol *s) { return !s || s == none() || !s->name[0]; }

// Binds a symbol for one scope.
class Binding {
public:
    Binding(t_symbol *s, t_object *v) : s_(s), was_(s->thing) { s_->thing = v; }
    ~Binding() { s_->thing = was_; }
    Binding(const Binding &) = delete;
    Binding &operator=(const Binding &) = delete;

private:
    t_symbol *s_;
    t_object *was_;
};

// Makes the containing patcher's folder the default one for one scope.
class BpatcherDefaultFolder {
public:
    explicit BpatcherDefaultFolder(t_jbpatcher *x) : was_(path_getdefault()) {
        t_jpatcher *p = jpatcher_cast(x->b.b_patcher);
        if (p && p->path) path_setdefault(static_cast<short>(p->path), 0);
    }
    ~BpatcherDefaultFolder() { path_setdefault(was_, 0); }
    BpatcherDefaultFolder(const BpatcherDefaultFolder &) = delete;
    BpatcherDefaultFolder &operator=(const BpatcherDefaultFolder &) = delete;

private:
    short was_;
};

// The cords of the containing patcher attached to the box, unplugged.
std::vector<t_object *> unplug_cords(t_jbpatcher *x) {
    std::vector<t_object *> cords;
    t_jpatcher *p = jpatcher_cast(x->b.b_patcher);
    if (!p || p->freeing_contents) return cords;
    for (t_object *cord : jpatcher_items(p->lines)) {
        auto *c = reinterpret_cast<t_jpatchline_head *>(cord);
        if (c->pl_box1 != &x->b.b_ob && c->pl_box2 != &x->b.b_ob) continue;
        if (t_jpatchline *l = jpatchline_cast(cord)) {
            jpatchline_unplug(l);
            cords.push_back(cord);
        }
    }
    return cords;
}

void replug_cords(t_jbpatcher *x, const std::vector<t_object *> &cords) {
    for (t_object *cord : cords) {
        t_jpatchline *l = jpatchline_cast(cord);
        if (!l) continue;
        if (jpatchline_plugin(l)) {
            object_error(&x->b.b_ob, "%s: deleting patchcord",
                         l->box1 == &x->b.b_ob ? "patchcord outlet out of range"
                                                : "patchcord inlet out of range");
            object_free(cord);
        }
    }
}

// Takes the patcher out of the box and frees it (with the patcher it was
// extracted from). The box then holds nothing.
void drop_patcher(t_jbpatcher *x) {
    t_object *old = x->patcher;
    t_object *outer = x->extracted_from;
    x->patcher = nullptr;
    x->extracted_from = nullptr;
    x->haspatcher = 0;
    jbox_setinlet(&x->b, nullptr);
    if (t_jpatcher *op = jpatcher_cast(old)) op->box = nullptr;
    if (outer && outer != old) {
        // The inner patcher was detached from its own box: free both.
        object_free(outer);
    }
    if (old) object_free(old);
}

// The first embedded subpatcher view box among the patcher's boxes.
t_jbpatcher *embedded_inner(t_object *patcher) {
    t_jpatcher *p = jpatcher_cast(patcher);
    if (!p) return nullptr;
    t_jbpatcher *found = nullptr;
    // The box list runs back to front; the search goes in the file's order.
    std::vector<t_object *> boxes = jpatcher_items(p->boxes);
    for (auto it = boxes.rbegin(); it != boxes.rend() && !found; ++it) {
        if (object_class(*it) != g_bpatcher_class) continue;
        auto *inner = reinterpret_cast<t_jbpatcher *>(*it);
        if (inner->embed && inner->patcher) found = inner;
    }
    return found;
}

// The views shown inside the box go before the patcher they show, and
// come back once the new one is in.
void tell_views(t_jbpatcher *x, const char *what) {
    if (x->ready && x->b.b_patcher && (x->b.b_boxstate & JBOX_STATE_READY))
        jpatcher_boxnotify(x->b.b_patcher, &x->b.b_ob, gensym(what));
}

void install_patcher(t_jbpatcher *x, t_object *obj);

void install(t_jbpatcher *x, t_object *obj) {
    if (obj && obj == x->patcher) return;
    tell_views(x, "freecontainedview");
    install_patcher(x, obj);
    tell_views(x, "rebuildcontainedview");
}

void install_patcher(t_jbpatcher *x, t_object *obj) {
    std::vector<t_object *> cords = unplug_cords(x);
    if (x->patcher) drop_patcher(x);
    t_jpatcher *np = jpatcher_cast(obj);
    if (!np) {
        jbox_setinlet(&x->b, &x->b.b_ob);
        x->b.b_bogus = 1;
        x->haspatcher = 0;
        x->fromfile = 0;
        if (obj) {
            object_error(&x->b.b_ob, "what was loaded is not a patcher!");
            object_free(obj);
        }
        // The cords stay, unplugged, and are saved with the box.
        return;
    }
    if (x->extract) {
        if (t_jbpatcher *inner = embedded_inner(obj)) {
            t_object *taken = inner->patcher;
            inner->patcher = nullptr;
            inner->haspatcher = 0;
            // Let go of the patcher's inlet and outlet lists before the box
            // becomes its own receiver: they go with the patcher.
            jbox_setinlet(&inner->b, nullptr);
            jbox_setinlet(&inner->b, &inner->b.b_ob);
            inner->b.b_bogus = 1;
            if (t_jpatcher *tp = jpatcher_cast(taken)) tp->box = nullptr;
            t_rect r = x->b.b_patching_rect;
            jbox_setrect(&x->b, KSYM("patching_rect"), r.x, r.y, inner->b.b_patching_rect.width,
                         inner->b.b_patching_rect.height);
            if (inner->b.b_presentation) {
                t_rect pr = x->b.b_presentation_rect;
                jbox_setrect(&x->b, KSYM("presentation_rect"), pr.x, pr.y,
                             inner->b.b_presentation_rect.width, inner->b.b_presentation_rect.height);
            }
            x->extracted_from = obj;
            obj = taken;
            np = jpatcher_cast(obj);
        }
    }
    x->patcher = obj;
    x->b.b_bogus = 0;
    x->haspatcher = 1;
    jbox_setinlet(&x->b, obj);
    if (x->embed) {
        np->name = KSYM("bpatcher");
        x->fromfile = 0;
    } else {
        x->fromfile = 1;
        object_method(obj, KSYM("setclass"));
    }
    if (!no_name(x->name))
        object_method(obj, KSYM("filename"), x->name->name, reinterpret_cast<void *>(static_cast<t_atom_long>(
                                                               x->embed ? 0 : x->path)));
    replug_cords(x, cords);
}

// The box's arguments, a single empty atom counting as none.
long box_args(t_jbpatcher *x, t_atom **argv) {
    *argv = x->argv;
    if (x->argc == 1 && atom_gettype(x->argv) == AT_SYM && !atom_getsym(x->argv)->name[0]) return 0;
    return x->argc;
}

void *read_file(t_jbpatcher *x, const char *name, short path, t_fourcc type) {
    t_atom *argv = nullptr;
    long argc = box_args(x, &argv);
    Binding p(KSYM("#P"), x->b.b_patcher);
    return intload_type(name, path, type, nullptr, argc, argv, 0);
}

void replace(t_jbpatcher *x, t_symbol *s) {
    if (no_name(s)) {
        if (s != none()) x->name = none();
        return;
    }
    // Files beside the containing patcher are found first.
    BpatcherDefaultFolder here(x);
    char name[KIVO_PATH_MAX];
    strncpy_zero(name, s->name, sizeof name);
    t_fourcc types[TYPELIST_SIZE];
    short ntypes = 0;
    typelist_make(types, 1, &ntypes);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, types, ntypes)) {
        fileformat_stripsuffix(name, types, ntypes);
        if (locatefile_extended(name, &path, &type, types, ntypes)) {
            object_error(&x->b.b_ob, "bpatcher: error loading patcher %s", s->name);
            return;
        }
    }
    if (type != kBpatcherJSON && type != kAKVD) {
        // A patcher saved beside a file of another kind under the same name.
        char sibling[KIVO_PATH_MAX];
        strncpy_zero(sibling, name, sizeof sibling);
        fileformat_stripsuffix(sibling, types, ntypes);
        if (char *dot = std::strrchr(sibling, '.')) *dot = '\0';
        strncat_zero(sibling, ".kivopat", sizeof sibling);
        t_fourcc t2 = 0;
        if (std::strcmp(sibling, name) != 0 && path_getkivofiletype(sibling, path, &t2) == 0) {
            strncpy_zero(name, sibling, sizeof name);
            type = kBpatcherJSON;
        }
    }
    void *made = read_file(x, name, path, type);
    if (!made) {
        object_error(&x->b.b_ob, "bpatcher: error loading patcher %s", s->name);
        return;
    }
    x->name = gensym(name);
    x->path = path;
    x->filetype = type;
    install(x, static_cast<t_object *>(made));
}

// A patcher made from a patcher dictionary (embedded contents).
void from_dictionary(t_jbpatcher *x, t_dictionary *d) {
    Binding p(KSYM("#P"), x->b.b_patcher);
    t_object *made = nullptr;
    if (d) {
        t_dictionary *work = nullptr;
        if (dictionary_getdictionary(d, KSYM("patcher"), reinterpret_cast<t_object **>(&work)) || !work)
            work = d;
        t_atom *argv = nullptr;
        long argc = box_args(x, &argv);
        t_atom padded[10];
        long n = 0;
        argpad(argc, argv, &n, padded);
        const bool had = dictionary_hasentry(work, KSYM("arguments"));
        // Lent: the box keeps the objects of its arguments.
        if (!had) dictionary_appendatoms_flags(work, KSYM("arguments"), n, padded, DICTIONARY_ENTRY_FLAG_NOFREE);
        t_atom a;
        atom_setobj(&a, work);
        made = static_cast<t_object *>(object_new_typed(_sym(nobox), KSYM("jpatcher"), 1, &a));
        if (!had) dictionary_deleteentry(work, KSYM("arguments"));
    } else {
        made = static_cast<t_object *>(object_new(_sym(nobox), KSYM("jpatcher")));
    }
    install(x, made);
}

// ---- attributes

t_kivo_err name_set(t_jbpatcher *x, void *, long ac, t_atom *av) {
    t_symbol *s = (ac > 0 && av && atom_gettype(av) == AT_SYM) ? atom_getsym(av) : none();
    if (!s->name[0]) s = none();
    x->name = s;
    if (x->ready) replace(x, s);
    return KIVO_ERR_NONE;
}

t_kivo_err args_get(t_jbpatcher *x, void *, long *ac, t_atom **av) {
    if (!ac || !av) return KIVO_ERR_GENERIC;
    if (x->argc == 0) {
        *ac = 0;
        return KIVO_ERR_NONE;
    }
    if (!*av || *ac < x->argc) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * x->argc));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = x->argc;
    for (long i = 0; i < x->argc; ++i) (*av)[i] = x->argv[i];
    return KIVO_ERR_NONE;
}

t_kivo_err args_set(t_jbpatcher *x, void *, long ac, t_atom *av) {
    if (ac < 0 || !av) ac = 0;
    // All of them: arguments cut short would be saved cut short.
    t_atom *fresh = nullptr;
    if (ac > 0) {
        fresh = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * ac));
        if (!fresh) return KIVO_ERR_OUT_OF_MEMORY;
        std::memcpy(fresh, av, sizeof(t_atom) * static_cast<size_t>(ac));
    }
    if (x->argv) sysmem_freeptr(x->argv);
    x->argv = fresh;
    x->argc = ac;
    if (!x->ready) return KIVO_ERR_NONE;
    t_jpatcher *p = jpatcher_cast(x->patcher);
    if (x->embed || (p && p->editedabstraction))
        object_error_obtrusive(&x->b.b_ob, "args will be updated when patcher is reloaded");
    else
        replace(x, x->name);
    return KIVO_ERR_NONE;
}

t_kivo_err embed_set(t_jbpatcher *x, void *, long ac, t_atom *av) {
    char on = (ac > 0 && av && atom_getlong(av)) ? 1 : 0;
    if (on == x->embed) return KIVO_ERR_NONE;
    x->embed = on;
    // Embedded contents name no file.
    object_attr_setdisabled(&x->b.b_ob, KSYM("name"), on);
    if (!x->ready) return KIVO_ERR_NONE;
    if (on) {
        if (!x->patcher) from_dictionary(x, nullptr);
        x->fromfile = 0;
        if (t_jpatcher *p = jpatcher_cast(x->patcher)) {
            object_method(x->patcher, KSYM("clearclass"));
            p->path = 0;
        }
    } else {
        replace(x, x->name);
    }
    return KIVO_ERR_NONE;
}

t_kivo_err bpatcher_bgcolor_set(t_jbpatcher *x, void *, long ac, t_atom *av) {
    return x ? jbox_colorfield_set(&x->b, &x->bgcolor, ac, av) : KIVO_ERR_GENERIC;
}

t_kivo_err patcherdictionary_get(t_jbpatcher *x, void *, long *ac, t_atom **av) {
    if (!ac || !av) return KIVO_ERR_GENERIC;
    t_dictionary *d = dictionary_new();
    if (!d) return KIVO_ERR_OUT_OF_MEMORY;
    if (x->patcher && object_getmethod(x->patcher, KSYM("appendtodictionary")))
        object_method(x->patcher, KSYM("appendtodictionary"), d);
    if (!*av || *ac < 1) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) {
            object_free(d);
            return KIVO_ERR_OUT_OF_MEMORY;
        }
    }
    *ac = 1;
    atom_setobj(*av, d);
    return KIVO_ERR_NONE;
}

t_kivo_err patcherdictionary_set(t_jbpatcher *x, void *, long ac, t_atom *av) {
    if (ac < 1 || !av || atom_gettype(av) != AT_OBJ) return KIVO_ERR_GENERIC;
    auto *o = static_cast<t_object *>(atom_getobj(av));
    if (!o || object_classname(o) != _sym(dictionary)) return KIVO_ERR_GENERIC;
    from_dictionary(x, reinterpret_cast<t_dictionary *>(o));
    return KIVO_ERR_NONE;
}

// ---- messages

void bp_replace(t_jbpatcher *x, t_symbol *s) { replace(x, s); }

void bp_pupdate(t_jbpatcher *x) {
    if (x->embed || no_name(x->name)) return;
    char name[KIVO_PATH_MAX];
    strncpy_zero(name, x->name->name, sizeof name);
    void *made = read_file(x, name, x->path, x->filetype);
    if (!made) {
        object_error(&x->b.b_ob, "bpatcher: error loading patcher %s", x->name->name);
        return;
    }
    install(x, static_cast<t_object *>(made));
}

t_symbol *bp_pname(t_jbpatcher *x) { return no_name(x->name) ? KSYM("bpatcher") : x->name; }

void bp_setpatcher(t_jbpatcher *x, t_object *o) { install(x, o); }

// Ends a legacy embedded read: the contents built meanwhile are the newest
// object.
void bp_pop(t_jbpatcher *x, long) {
    auto *newest = reinterpret_cast<t_object **>(KSYM("g_kivo_newest")->thing);
    t_object *made = newest ? *newest : nullptr;
    if (made && jpatcher_cast(made)) install(x, made);
    KSYM("#BP")->thing = x->saved_binding;
    x->saved_binding = nullptr;
}

void bp_jsave(t_jbpatcher *x, t_dictionary *d) {
    if (!d || !x->embed || !x->patcher) return;
    if (object_getmethod(x->patcher, KSYM("appendtodictionary")))
        object_method(x->patcher, KSYM("appendtodictionary"), d);
}

long bp_one(t_jbpatcher *) { return 1; }

// The view shown inside the box: a view without a window on the patcher.
// The box listens to it to hear when the patcher's contents become dirty.
t_object *bp_getboxview(t_jbpatcher *x) {
    if (!x->patcher || !class_findbyname(_sym(nobox), KSYM("patcherview"))) return nullptr;
    t_atom av[2];
    atom_setobj(av, x->patcher);
    atom_setsym(av + 1, KSYM(""));
    auto *view = static_cast<t_object *>(object_new_typed(_sym(nobox), KSYM("patcherview"), 2, av));
    if (view && object_findregisteredbyptr(nullptr, nullptr, view) == KIVO_ERR_NONE)
        object_attach_byptr(&x->b.b_ob, view);
    return view;
}

// A window of its own on the installed patcher.
void bp_editobject(t_jbpatcher *x) {
    if (!x->patcher) return;
    if (t_object *view = jpatcher_makeview(x->patcher, nullptr)) object_method(view, KSYM("vis"));
}

// A double-click on an empty spot of the patcher shown inside the box
// opens it in a window; one on a box inside belongs to that box.
void bp_mousedoubleclick(t_jbpatcher *x, t_object *view, t_pt pt, long) {
    if (!x->patcher || !view) return;
    t_object *contained = jboxview_find_containedview(&x->b.b_ob, view);
    if (!contained) return;
    long ac = 0;
    t_atom *av = nullptr;
    double ox = 0, oy = 0;
    if (object_attr_getvalueof(&x->b.b_ob, KSYM("offset"), &ac, &av) == KIVO_ERR_NONE && ac >= 2 && av) {
        ox = atom_getfloat(av);
        oy = atom_getfloat(av + 1);
    }
    if (av) sysmem_freeptr(av);
    long part = 0, extra = 0;
    t_object *hit = nullptr;
    jpatcher_hittest(x->patcher, contained, &part, &hit, &extra, pt.x - ox, pt.y - oy);
    if (!part) bp_editobject(x);
}

// The items name the patcher: "Embedded Patcher" when embedded (not
// translated: it names no file).
t_symbol *menu_item(const char *format, const char *what) {
    char text[KIVO_PATH_MAX + 128];
    sprintf_tr(text, sizeof text, format, what);
    return gensym(text);
}

// Two steps, as patchers answer it: asked with 0, the item texts; asked
// with an item number, that item is carried out.
long bp_contextmenu(t_jbpatcher *x, long *choice, long *count, t_atom **items) {
    if (!choice) return -1;
    if (*choice == 0) {
        if (count) *count = 0;
        if (items) *items = nullptr;
        if (!x->patcher || !count || !items) return 0;
        const char *name = no_name(x->name) ? "bpatcher" : x->name->name;
        t_atom *out = reinterpret_cast<t_atom *>(sysmem_newptr(2 * sizeof(t_atom)));
        if (!out) return -1;
        if (x->embed) {
            atom_setsym(out, menu_item("New Patcher With Contents of %s", "Embedded Patcher"));
            atom_setsym(out + 1, menu_item("New View of %s", "Embedded Patcher"));
        } else {
            atom_setsym(out, menu_item(x->fromfile ? "Open Original %s" : "New Patcher With Contents of %s", name));
            atom_setsym(out + 1, menu_item("New View of %s", name));
        }
        *items = out;
        *count = 2;
        return 0;
    }
    if (!x->patcher) return 0;
    if (*choice == 2) {
        bp_editobject(x);
        return 0;
    }
    if (*choice != 1) return 0;
    if (!x->embed && x->fromfile && !no_name(x->name)) {
        char name[KIVO_PATH_MAX];
        strncpy_zero(name, x->name->name, sizeof name);
        if (auto *doc = static_cast<t_object *>(fileload(name, x->path))) object_method(doc, KSYM("vis"));
        else object_error(&x->b.b_ob, "bpatcher: error loading patcher %s", name);
        return 0;
    }
    t_object *fresh = jpatcher_newdefault();
    t_dictionary *d = fresh ? dictionary_new() : nullptr;
    if (!d) return -1;
    object_method(x->patcher, KSYM("appendtodictionary"), d);
    t_jpatcher *fp = jpatcher_cast(fresh);
    if (fp && fp->controller && object_getmethod(fp->controller, KSYM("pastefromdictionary")))
        object_method(fp->controller, KSYM("pastefromdictionary"), d);
    else
        jpatcher_pastefromdictionary(fresh, d);
    object_free(d);
    object_method(fresh, KSYM("vis"));
    return 0;
}

// When the file now lies in another folder, the box follows it.
void bp_updatepath(t_jbpatcher *x) {
    if (x->embed || !x->fromfile || no_name(x->name)) return;
    char name[KIVO_PATH_MAX];
    strncpy_zero(name, x->name->name, sizeof name);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) == 0 && path != x->path) x->path = path;
}

// One entry, (query, action): the file browser lists "bpatchers" and a
// chosen one is sent to the box as "replace". The caller frees the atoms.
void bp_getfilesquery(t_jbpatcher *, long *count, t_atom **list) {
    if (!count || !list) return;
    *count = 0;
    *list = reinterpret_cast<t_atom *>(sysmem_newptr(2 * sizeof(t_atom)));
    if (!*list) return;
    atom_setsym(*list, KSYM("bpatchers"));
    atom_setsym(*list + 1, KSYM("replace"));
    *count = 2;
}

// Attribute changes: "name" and "args" act in their setters; the box
// view repaints for "bgcolor"; the patcher's dirty contents lock its file
// and arguments.
t_kivo_err bp_notify(t_jbpatcher *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    if (x->ready && msg == _sym(attr_modified) && sender && data) {
        t_symbol *name = static_cast<t_symbol *>(object_method(data, KSYM("getname")));
        if (sender == &x->b.b_ob) {
            // "viewvisibility" goes on to the common box notify, which
            // has its views rebuild the box with or without its contents.
            if (name == KSYM("bgcolor") && object_attr_get(&x->b.b_ob, KSYM("bgmode")))
                object_attr_touch(&x->b.b_ob, KSYM("bgmode"));
        } else if (name == KSYM("dirty") && x->patcher &&
                   object_classname(static_cast<t_object *>(sender)) == KSYM("patcherview") &&
                   object_attr_getobj(static_cast<t_object *>(sender), KSYM("patcher")) == x->patcher) {
            const long dirty = object_attr_getlong(x->patcher, KSYM("dirty")) ? 1 : 0;
            object_attr_setdisabled(&x->b.b_ob, KSYM("args"), dirty);
            object_attr_setdisabled(&x->b.b_ob, KSYM("name"), dirty || x->embed);
            return KIVO_ERR_NONE;
        }
    }
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// Into an ordinary subpatcher box with the same contents, or an object
// box that loads the same file; "patcher" without a patcher.
t_kivo_err bp_transform_topatcher(t_jbpatcher *x, t_symbol *, t_dictionary **d) {
    if (!d) return KIVO_ERR_GENERIC;
    *d = nullptr;
    if (!x->patcher) {
        *d = dictionary_sprintf("@kivoclass patcher");
    } else if (x->embed) {
        *d = dictionary_sprintf("@kivoclass newobj @text patcher");
        if (*d) object_method(x->patcher, KSYM("appendtodictionary"), *d);
    } else {
        std::string text = "\"" + std::string(no_name(x->name) ? "bpatcher" : x->name->name) + "\"";
        *d = dictionary_sprintf("@kivoclass newobj @text %s", text.c_str());
    }
    return *d ? KIVO_ERR_NONE : KIVO_ERR_GENERIC;
}

long bp_hittest(t_jbpatcher *x) {
    if (x->patcher) return 1;
    return object_attr_getlong(&x->b.b_ob, KSYM("clickthrough")) ? 0 : 1;
}

void bp_getmenuclassname(t_jbpatcher *x, t_symbol **out) {
    if (out) *out = object_classname(&x->b.b_ob);
}

t_object *bp_dragtarget(t_jbpatcher *x, long flag) { return flag && x->patcher ? x->patcher : &x->b.b_ob; }

// Legacy arguments: x y w h, the offset, then an optional name, an
// optional flag word (border, embed, noscroll) and the arguments. Called
// on the class, before there is a box: the dictionary comes first.
long bp_stdargs(t_dictionary *d, t_symbol *, long argc, t_atom *argv) {
    if (!d || argc < 6 || !argv) return -1;
    t_atom r[4];
    for (int i = 0; i < 4; ++i) atom_setlong(r + i, atom_getlong(argv + i));
    dictionary_appendatoms(d, KSYM("patching_rect"), 4, r);
    dictionary_appendatoms(d, KSYM("offset"), 2, argv + 4);
    long i = 6;
    if (i < argc && atom_gettype(argv + i) == AT_SYM) dictionary_appendsym(d, KSYM("name"), atom_getsym(argv + i++));
    if (i < argc && atom_gettype(argv + i) == AT_LONG) {
        t_atom_long bits = atom_getlong(argv + i++);
        dictionary_appendlong(d, KSYM("border"), bits & 1);
        dictionary_appendlong(d, KSYM("embed"), (bits >> 1) & 1);
        dictionary_appendlong(d, KSYM("noscroll"), (bits >> 2) & 1);
    }
    if (i < argc) dictionary_appendatoms(d, KSYM("args"), argc - i, argv + i);
    return 0;
}

void *bp_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    t_object *parent = nullptr;
    if (!d || dictionary_getobject(d, KSYM("#P"), &parent) || !parent) return nullptr;
    auto *x = static_cast<t_jbpatcher *>(object_alloc(g_bpatcher_class));
    if (!x) return nullptr;
    x->argc = 0;
    x->argv = nullptr;
    t_symbol *second = nullptr;
    t_symbol *boxtext = nullptr;
    if (!dictionary_getsym(d, KSYM("boxtext"), &boxtext) && boxtext) {
        const char *s = boxtext->name;
        while (*s && *s != ' ') ++s;
        while (*s == ' ') ++s;
        const char *e = s;
        while (*e && *e != ' ') ++e;
        if (e > s) second = gensym(std::string(s, e).c_str());
    }
    if (jbox_new(&x->b, JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH | JBOX_FLAG_NOINSPECT, argc, argv))
        return x;
    x->name = none();
    x->patcher = nullptr;
    x->saved_binding = nullptr;
    x->fromfile = 0;
    t_jpatcher *pp = jpatcher_cast(x->b.b_patcher);
    x->path = pp ? static_cast<short>(pp->path) : 0;
    x->haspatcher = 0;
    x->extracted_from = nullptr;
    x->bgcolor = {1, 1, 1, 1};
    x->b.b_firstin = &x->b.b_ob;
    x->b.b_useimagebuffer = 0;
    t_atom_long extract = 0;
    dictionary_getlong(d, KSYM("extract"), &extract);
    x->extract = extract ? 1 : 0;
    x->ready = 0;
    attr_dictionary_process(&x->b.b_ob, d);
    if (x->name == none() && second) x->name = second;
    x->ready = 1;
    t_dictionary *contents = nullptr;
    if (!dictionary_getdictionary(d, KSYM("patcher"), reinterpret_cast<t_object **>(&contents)) && contents) {
        from_dictionary(x, contents);
        // Contents read from the box are kept nowhere else: the box holds
        // them as embedded, so that a save writes them back.
        if (x->patcher) x->embed = 1;
    } else if (!no_name(x->name))
        replace(x, x->name);
    if (!x->patcher) {
        x->b.b_bogus = 1;
        jbox_setinlet(&x->b, &x->b.b_ob);
    }
    jbox_ready(&x->b);
    if (x->embed && !contents) {
        t_symbol *bp = KSYM("#BP");
        x->saved_binding = bp->thing;
        bp->thing = &x->b.b_ob;
    }
    return x;
}

void bp_free(t_jbpatcher *x) {
    if (x->argv) sysmem_freeptr(x->argv);
    x->argv = nullptr;
    x->argc = 0;
    if (!x->b.b_patcher) return;
    if (KSYM("#BP")->thing == &x->b.b_ob) KSYM("#BP")->thing = x->saved_binding;
    if (x->patcher) {
        t_jpatcher *pp = jpatcher_cast(x->b.b_patcher);
        // Cords going with the parent need no unplugging.
        if (pp && !pp->freeing_contents) unplug_cords(x);
        drop_patcher(x);
    }
    jbox_free(&x->b);
}

void bpatcher_aa(t_class *c, const char *attr, const char *name, const char *type, const char *value) {
    class_attr_addattr_parse(c, attr, name, sym(type), 0, value);
}

void bpatcher_look(t_class *c, const char *attr, const char *style, const char *label, const char *category) {
    bpatcher_aa(c, attr, "save", "long", "1");
    if (style) bpatcher_aa(c, attr, "style", "symbol", style);
    if (label) bpatcher_aa(c, attr, "label", "symbol", label);
    if (category) bpatcher_aa(c, attr, "category", "symbol", category);
}

} // namespace

extern "C" {

void jbpatcher_initclass(void) {
    if (g_bpatcher_class) return;
    t_class *c = class_new("bpatcher", as_method(bp_new), as_method(bp_free), sizeof(t_jbpatcher), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_setnoinlet(c);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_FLAG_BOXVIEW);

    class_addattr(c, attr_offset_new("name", KSYM("symbol"), 0, nullptr, as_method(name_set),
                                     static_cast<long>(offsetof(t_jbpatcher, name))));
    bpatcher_look(c, "name", "patcher", "Patcher File", "Patcher");
    bpatcher_aa(c, "name", "default", "symbol", "<none>");
    bpatcher_aa(c, "name", "order", "long", "1");
    bpatcher_aa(c, "name", "basic", "long", "1");
    class_addattr(c, attribute_new("args", KSYM("atom"), 0, as_method(args_get), as_method(args_set)));
    bpatcher_look(c, "args", "text_large", "Argument(s)", "Patcher");
    bpatcher_aa(c, "args", "order", "long", "2");
    class_addattr(c, attr_offset_new("embed", KSYM("char"), 0, nullptr, as_method(embed_set),
                                     static_cast<long>(offsetof(t_jbpatcher, embed))));
    bpatcher_look(c, "embed", "onoff", "Embed Patcher in Parent", "Patcher");
    bpatcher_aa(c, "embed", "order", "long", "3");
    bpatcher_aa(c, "embed", "basic", "long", "1");
    bpatcher_aa(c, "embed", "default", "char", "0");
    class_addattr(c, attr_offset_array_new("bgcolor", KSYM("float64"), 4, 0, nullptr, as_method(bpatcher_bgcolor_set), 0,
                                           static_cast<long>(offsetof(t_jbpatcher, bgcolor))));
    bpatcher_look(c, "bgcolor", "rgba", "Background Color", "Color");
    bpatcher_aa(c, "bgcolor", "paint", "long", "1");
    bpatcher_aa(c, "bgcolor", "default", "float64", "1. 1. 1. 1.");
    bpatcher_aa(c, "patching_rect", "default", "float64", "0. 0. 128. 128.");
    class_addattr(c, attribute_new("patcherdictionary", KSYM("object"), 0, as_method(patcherdictionary_get),
                                   as_method(patcherdictionary_set)));
    bpatcher_aa(c, "patcherdictionary", "invisible", "long", "1");
    class_addattr(c, attr_offset_new("extract", KSYM("char"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_jbpatcher, extract))));
    bpatcher_aa(c, "extract", "invisible", "long", "1");
    bpatcher_aa(c, "extract", "default", "char", "0");
    bpatcher_aa(c, "extract", "save", "long", "1");

    class_addmethod(c, as_method(bp_stdargs), "stdargs", AT_CANT, 0);
    class_addmethod(c, as_method(bp_pop), "pop", AT_LONG, 0);
    class_addmethod(c, as_method(bp_jsave), "jsave", AT_CANT, 0);
    class_addmethod(c, as_method(bp_replace), "replace", AT_SYM, 0);
    class_addmethod(c, as_method(bp_pupdate), "pupdate", 0);
    class_addmethod(c, as_method(bp_setpatcher), "setpatcher", AT_CANT, 0);
    class_addmethod(c, as_method(bp_pname), "pname", AT_CANT, 0);
    class_addmethod(c, as_method(bp_dragtarget), "dragtarget", AT_CANT, 0);
    class_addmethod(c, as_method(bp_one), "candisplayview", AT_CANT, 0);
    class_addmethod(c, as_method(bp_getboxview), "getboxview", AT_CANT, 0);
    class_addmethod(c, as_method(bp_one), "defaultvisibility", AT_CANT, 0);
    class_addmethod(c, as_method(bp_one), "hideobjecttransforms", AT_CANT, 0);
    class_addmethod(c, as_method(bp_getmenuclassname), "getmenuclassname", AT_CANT, 0);
    class_addmethod(c, as_method(bp_hittest), "hittest", AT_CANT, 0);
    class_addmethod(c, as_method(bp_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(bp_contextmenu), "contextmenu", AT_CANT, 0);
    class_addmethod(c, as_method(bp_updatepath), "updatepath", AT_CANT, 0);
    class_addmethod(c, as_method(bp_getfilesquery), "getfilesquery", AT_CANT, 0);
    class_addmethod(c, as_method(bp_editobject), "editobject", AT_CANT, 0);
    class_addmethod(c, as_method(bp_mousedoubleclick), "mousedoubleclick", AT_CANT, 0);
    class_addtransform(c, as_method(bp_transform_topatcher), "transform_topatcher", nullptr, "Bpatcher to Patcher",
                       nullptr);
    class_register(_sym(box), c);
    KSYM("clickthrough");
    g_bpatcher_class = c;
}

} // extern "C"
