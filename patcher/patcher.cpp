/*
 * The patcher record's life: construction, initial values, freeing, the
 * identifier tables and the redraw queue.
 *
 * Scheduling: a top-level patcher owns a scheduler of its own so that the
 * clocks its boxes make can be told apart and purged with it. Nothing in
 * this build runs such a scheduler on a host's behalf, so it is always
 * chained to the global scheduler; an unchained one would never be polled
 * and every clock inside the patcher would be dead.
 */
#include "runtime/linklist_internal.h"
#include "prefs/defaults.h"
#include "prefs/styles.h"
#include "patcher/jpatcher.h"

#include <cstdio>

#include "kernel/inout_internal.h"
#include "kernel/interned.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dispatch.h"
#include "kivo/files.h"
#include "kivo/obex.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "files/devicefile.h"
#include "files/loading_internal.h"
#include "patcher/patcher_edit_hooks.h"
#include "patcher/patcher_internal.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_services.h"
#include "patcher/patcher_workspace.h"
#include "patcher/patcher_hooks.h"

namespace {

t_class *g_jpatcher_class = nullptr;
// "pat-%ld" -> patcher (references); read-only-marked, main thread only.
t_hashtab *g_patcherids = nullptr;
t_atom_long g_patcherid_counter = 1;
long g_instances = 0;
// grow_boxids rebuilds the table once the patcher holds twice as many boxes.
constexpr long kFirstBoxidSlots = 7;

t_symbol *sym_empty() {
    static t_symbol *s = gensym("");
    return s;
}
t_symbol *sym_P() {
    static t_symbol *s = gensym("#P");
    return s;
}
t_symbol *sym_B() {
    static t_symbol *s = gensym("#B");
    return s;
}
t_symbol *sym_S() {
    static t_symbol *s = gensym("#S");
    return s;
}

void free_list_with(t_linklist *&l, bool with_objects) {
    if (!l) return;
    if (!with_objects) linklist_chuck(l);
    else object_free(l);
    l = nullptr;
}

// A first argument that is a dictionary object makes the dictionary form.
t_dictionary *dictionary_argument(long argc, t_atom *argv) {
    if (argc < 1 || !argv || atom_gettype(argv) != AT_OBJ) return nullptr;
    t_object *o = static_cast<t_object *>(atom_getobj(argv));
    if (o && object_classname_compare(o, _sym(dictionary))) return reinterpret_cast<t_dictionary *>(o);
    return nullptr;
}

double number_or_zero(long argc, t_atom *argv, long i) {
    if (i >= argc) return 0.0;
    short t = atom_gettype(argv + i);
    return (t == AT_LONG || t == AT_FLOAT) ? atom_getfloat(argv + i) : 0.0;
}

// The scheduler the constructor makes current: the parent's for a patcher
// built inside another, an owned one for a top-level patcher.
void choose_scheduler(t_jpatcher *x, t_scheduler **previous) {
    *previous = nullptr;
    if (x->creation_parent) {
        t_scheduler *s = scheduler_fromobject(x->creation_parent);
        object_obex_storeflags(x, sym_S(), reinterpret_cast<t_object *>(s), HASHTAB_FLAG_NOFREE);
        *previous = scheduler_set(s);
        return;
    }
    t_scheduler *s = scheduler_new();
    if (!s) return; // construction goes on without one
    object_attr_setobj(reinterpret_cast<t_object *>(s), _sym(owner), &x->ob);
    // Its "owner" makes the kernel free it after the patcher; the store
    // only refers to it.
    object_obex_storeflags(x, sym_S(), reinterpret_cast<t_object *>(s), HASHTAB_FLAG_NOFREE);
    x->own_scheduler = s;
    scheduler_chaintoglobal(s, 1);
    *previous = scheduler_set(s);
}

void redrawq_trampoline(void *arg, void *) { jpatcher_redrawqfn(static_cast<t_jpatcher *>(arg)); }

void publish_count() {
    // Debug values are not kept in this build; the count stays observable
    // through jpatcher_instance_count().
}

} // namespace

extern "C" {

t_class *jpatcher_class(void) { return g_jpatcher_class; }
void jpatcher_setclass_internal(t_class *c) { g_jpatcher_class = c; }
long jpatcher_instance_count(void) { return g_instances; }

t_jpatcher *jpatcher_cast(t_object *x) {
    if (!x || x->magic != KIVO_OBJECT_MAGIC || !g_jpatcher_class ||
        object_class(x) != g_jpatcher_class)
        return nullptr;
    return reinterpret_cast<t_jpatcher *>(x);
}

void jpatcher_idtable_init(void) {
    if (g_patcherids) return;
    // Tables do not grow, and a large patch holds one patcher per
    // subpatcher: short chains keep each load's lookups constant.
    g_patcherids = hashtab_new(16381);
    if (g_patcherids) {
        hashtab_flags(g_patcherids, HASHTAB_FLAG_NOFREE);
        hashtab_readonly(g_patcherids, 1);
    }
}

t_hashtab *jpatcher_idtable(void) { return g_patcherids; }

t_object *jpatcher_find_by_id(t_symbol *patcherid) {
    t_object *p = nullptr;
    if (g_patcherids && patcherid) hashtab_lookup(g_patcherids, patcherid, &p);
    return p;
}

static void assign_patcherid(t_jpatcher *x) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "pat-%lld", static_cast<long long>(g_patcherid_counter++));
    if (g_patcherids && x->patcherid && x->patcherid != sym_empty() &&
        jpatcher_find_by_id(x->patcherid) == &x->ob)
        hashtab_chuckkey(g_patcherids, x->patcherid);
    x->patcherid = gensym(buf);
    if (g_patcherids) hashtab_storeflags(g_patcherids, x->patcherid, &x->ob, HASHTAB_FLAG_NOFREE);
}

static void set_color(t_jrgba &c, double r, double g, double b, double a) { c = {r, g, b, a}; }

void jpatcher_initdefaults(t_jpatcher *x) {
    if (!x) return;
    x->defrect[0] = 0;
    x->defrect[1] = 0;
    x->defrect[2] = 640;
    x->defrect[3] = 480;
    t_symbol *empty = sym_empty();
    x->title = empty;
    x->name = empty;
    x->filename = empty;
    x->path = 0;
    x->next_boxid = 1;
    x->locked = 1;
    x->cansave = 1;
    x->gridsize[0] = x->gridsize[1] = 15;
    x->boxscale = 1.0;
    x->fontscale = 1.0;
    x->inlettargetwidth = 7.0;
    x->inletscaleratio = 0.85;
    x->ioextra = 3.0;
    const double iom[6] = {8.0, 0, 8.0, 0, 0, 1.0};
    for (int i = 0; i < 6; i++) x->iometrics[i] = iom[i];
    set_color(x->boxdrawcolor1, 0.572549, 0.572549, 0.572549, 1.0);
    set_color(x->boxdrawcolor2, 1.0, 1.0, 1.0, 0);
    x->boxanimatetime = 200;
    x->enablehscroll = 1;
    x->enablevscroll = 1;
    x->toolbarvisible = 1;
    // The patcher editor's toolbars, unless a file or its maker names
    // another set (the empty symbol: none).
    x->toolbarid = gensym("patchereditor");
    // Without a defaults system the registered attribute defaults stand in
    // for the object defaults.
    set_color(x->locked_bgcolor, 0.88, 0.88, 0.86, 1.0);
    set_color(x->editing_bgcolor, 0.88, 0.88, 0.86, 1.0);
    // Cords are drawn on the light grey backgrounds above: a pale cord
    // would hardly show, so the factory cord is a dark grey.
    set_color(x->default_plcolor, 0.2, 0.2, 0.2, 1.0);
    set_color(x->default_sigplcolor, 0.854, 1.0, 0.514, 1.0);
    set_color(x->default_matrixplcolor, 0.5, 0.9, 0.5, 1.0);
    set_color(x->locked_iocolor, 0.45, 0.45, 0.45, 1.0);
    set_color(x->unlocked_iocolor, 0.33, 0.33, 0.33, 1.0);
    // The user's object defaults, where set, replace the factory colours.
    const struct {
        const char *name;
        t_jrgba *field;
    } defaulted[] = {{"locked_bgcolor", &x->locked_bgcolor},
                     {"editing_bgcolor", &x->editing_bgcolor},
                     {"default_sigplcolor", &x->default_sigplcolor},
                     {"default_matrixplcolor", &x->default_matrixplcolor},
                     {"locked_iocolor", &x->locked_iocolor},
                     {"unlocked_iocolor", &x->unlocked_iocolor}};
    for (const auto &d : defaulted) {
        long n = 0;
        t_atom *av = nullptr;
        char mustfree = 0;
        if (!defaults_attr_getvalueof(&x->ob, gensym(d.name), &n, &av, &mustfree) && n >= 4 && av)
            *d.field = t_jrgba{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
        if (mustfree && av) sysmem_freeptr(av);
    }
    x->fontname = jpatcher_default_fontname();
    x->fontsize = jpatcher_default_fontsize();
    x->fontface = 0;
    x->globalpatchername = empty;
    x->defaultfocusbox = empty;
    x->save_frozen_text = 1;
    x->inletinset = 6.0;
    x->sourcefilename = empty;
    x->fileversion = 1;
    x->zoomfactor = 1.0;
    x->showrootpatcherontab = 1;
    x->statusbarvisible = 2;
    x->description = empty;
    x->digest = empty;
    x->tags = empty;
    x->style = empty;
    x->subpatcher_template = empty;
    x->objectsnaponopen = 1;
    if (x->legacy_font) {
        x->legacy_font->fontname = empty;
        x->legacy_font->fontnum = -1;
        x->legacy_font->fontsize = 0;
    }
    assign_patcherid(x);
}

t_object *jpatcher_new_lockedwindow(t_dictionary *d) {
    if (!d) return nullptr;
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    object_free(d);
    if (!p) return nullptr;
    object_attr_setlong(p, gensym("locked"), 1);
    object_attr_setlong(p, gensym("enablehscroll"), 0);
    object_attr_setlong(p, gensym("enablevscroll"), 0);
    return p;
}

// A device's top patcher makes its own project (from the dictionary it
// was saved with, or an empty one); any other top-level patcher belongs to
// the project of the event that makes it, if any.
static void choose_project(t_jpatcher *x, t_dictionary *d) {
    t_object *p = &x->ob;
    t_object *mark = nullptr;
    const bool device = object_obex_lookup(p, gensym("##akvd##"), &mark) == KIVO_ERR_NONE;
    if (device && g_patcher_hooks.project_fordevice) {
        t_dictionary *info = fileutils_get_akvd_info();
        if (!info) return;
        t_symbol *name = nullptr;
        dictionary_getsym(info, gensym("name"), &name);
        if (name) object_obex_storesym(p, gensym("##devicename##"), name);
        t_dictionary *stored = nullptr;
        if (d) {
            t_dictionary *inner = nullptr;
            if (dictionary_getdictionary(d, gensym("patcher"), reinterpret_cast<t_object **>(&inner)) == 0 && inner)
                dictionary_getdictionary(inner, gensym("project"), reinterpret_cast<t_object **>(&stored));
            else
                dictionary_getdictionary(d, gensym("project"), reinterpret_cast<t_object **>(&stored));
        }
        g_patcher_hooks.project_fordevice(p, stored, name);
        return;
    }
    if (!device && g_patcher_hooks.project_forpatcher)
        if (t_object *project = g_patcher_hooks.project_forpatcher(p)) jpatcher_setproject(p, project);
}

void *jpatcher_new(t_symbol *, long argc, t_atom *argv) {
    if (!g_jpatcher_class) return nullptr;
    t_jpatcher *x = static_cast<t_jpatcher *>(object_alloc(g_jpatcher_class));
    if (!x) return nullptr;
    if (!object_register(_sym(nobox), symbol_unique(), x)) {
        object_free(x);
        return nullptr;
    }
    x->creation_parent = sym_P()->thing;
    x->creation_box = sym_B()->thing;
    x->legacy_font = reinterpret_cast<t_jpatcher_legacyfont *>(sysmem_newptrclear(sizeof(t_jpatcher_legacyfont)));
    sym_P()->thing = &x->ob;

    t_dictionary *d = dictionary_argument(argc, argv);
    x->constructing = 1;
    t_scheduler *previous = nullptr;
    choose_scheduler(x, &previous);

    x->boxes = linklist_new();
    x->lines = linklist_new();
    // Boxes and cords leave by a search for them: a table each, made when
    // the lists grow long, keeps deleting n of them linear.
    linklist_keepindex(x->boxes);
    linklist_keepindex(x->lines);
    x->views = linklist_new();
    x->pvars = linklist_new();
    // Most patchers are small subpatchers and name no box: the name table
    // comes with the first name, and the identifier table starts small and
    // grows with the box list (grow_boxids).
    x->varnames = nullptr;
    x->boxids = hashtab_new(kFirstBoxidSlots);
    if (x->boxids) hashtab_flags(x->boxids, HASHTAB_FLAG_NOFREE);
    x->redrawq = static_cast<t_object *>(sysqelem_new(x, redrawq_trampoline));
    x->classnamespace = _sym(box);
    jpatcher_initdefaults(x);
    jpatcher_initstyle(&x->ob);
    defaults_patcher_attach(&x->ob);

    // Before any box: the first patcher made while a device loads is its top.
    fileutils_akvd_patcher_init(&x->ob);
    // Before any box too: boxes find their files through the project.
    if (!x->creation_parent) choose_project(x, d);
    long visible = 0;
    bool legacy_form = false;
    if (d) {
        jpatcher_fromdictionary(x, d);
        if (g_patcher_hooks.snapshots_attach) g_patcher_hooks.snapshots_attach(&x->ob, d);
        // A new subpatcher made in a patcher with a subpatcher template
        // starts with that template's settings, and keeps it for its own.
        t_symbol *tmpl = nullptr;
        if (!dictionary_getsym(d, KSYM("newobj_subpatcher_template"), &tmpl) && tmpl && tmpl->name[0]) {
            if (g_patcher_edit_hooks.applytemplate) g_patcher_edit_hooks.applytemplate(&x->ob, tmpl);
            if (!x->subpatcher_template || !x->subpatcher_template->name[0]) x->subpatcher_template = tmpl;
        }
        t_atom_long v = 0;
        if (dictionary_getlong(d, KSYM("visible"), &v) == 0) visible = (long)v;
        x->presentation = x->openinpresentation;
        x->legacy = 0;
    } else if (argc > 0 && argv) {
        legacy_form = true;
        for (int i = 0; i < 4; i++) x->defrect[i] = number_or_zero(argc, argv, i);
        visible = static_cast<long>(number_or_zero(argc, argv, 5));
        x->importing = 1;
        x->legacy = 1;
        if (!x->creation_parent) x->path = path_getdefault();
        x->presentation = 0;
    }
    // After the reader, before any view: the controller takes the saved
    // undo history the reader kept.
    if (g_patcher_edit_hooks.newcontroller)
        x->controller = reinterpret_cast<t_object *>(g_patcher_edit_hooks.newcontroller(&x->ob));
    if (visible) jpatcher_show_hook(x);

    if (!legacy_form) {
        sym_P()->thing = x->creation_parent;
        sym_B()->thing = x->creation_box;
        x->importing = 0;
        if (x->legacy_font) x->legacy_font->fontnum = -1;
        if (g_patcher_hooks.loadbang_queue) g_patcher_hooks.loadbang_queue(&x->ob);
    }
    if (previous) scheduler_set(previous);
    x->constructing = 0;
    g_instances++;
    publish_count();
    return x;
}

void jpatcher_pop(t_jpatcher *x) {
    if (!x || !x->importing) return;
    if (sym_P()->thing == &x->ob) sym_P()->thing = x->creation_parent;
    sym_B()->thing = x->creation_box;
    x->importing = 0;
    if (x->legacy_font) x->legacy_font->fontnum = -1;
    if (g_patcher_hooks.loadbang_queue) g_patcher_hooks.loadbang_queue(&x->ob);
}

void jpatcher_free(t_jpatcher *x) {
    if (!x) return;
    jpatcher_workspace_forget(&x->ob);
    if (g_patcher_hooks.snapshots_freeing) g_patcher_hooks.snapshots_freeing(&x->ob);
    defaults_patcher_detach(&x->ob);
    jpatcher_freebang(&x->ob);
    if (g_patcher_hooks.loadbang_forget) g_patcher_hooks.loadbang_forget(&x->ob);
    // Before the overflow listeners go: an owner must hear of its error's
    // dismissal while it is still there.
    jpatcher_clearall_obtrusiveerrors(&x->ob);
    outlet_overflow_forget(&x->ob);
    x->freed = 1;
    if (x->assoc) {
        if (method m = object_getmethod(x->assoc, KSYM("pclose")))
            reinterpret_cast<void (*)(t_object *, t_object *)>(reinterpret_cast<void (*)()>(m))(x->assoc, &x->ob);
    }
    if (x->tab) object_free(x->tab); // clears x->tab
    jpatcher_patchernotify(&x->ob, gensym("free"));
    free_list_with(x->views, false);
    // No change to the file may reach a patcher on its way out.
    if (x->filewatcher) object_free(x->filewatcher);
    x->filewatcher = nullptr;
    if (x->dependencycache) object_free(x->dependencycache);
    x->dependencycache = nullptr;
    if (x->dependencylist) object_free(x->dependencylist);
    x->dependencylist = nullptr;

    x->freeing_contents = 1;
    free_list_with(x->lines, true);
    jpatcher_cordschanged(&x->ob);
    if (x->boxes) {
        // Rearmost first; a box's own unlink is ignored while freeing_contents is set.
        while (linklist_getsize(x->boxes) > 0) {
            t_object *b = static_cast<t_object *>(linklist_getindex(x->boxes, 0));
            linklist_chuckindex(x->boxes, 0);
            object_free(b);
        }
        object_free(x->boxes);
        x->boxes = nullptr;
    }
    if (x->varnames) object_free(x->varnames);
    if (x->boxids) object_free(x->boxids);
    x->varnames = x->boxids = nullptr;
    jpatcher_namehints_free(&x->ob);
    free_list_with(x->pvars, false);
    x->freeing_contents = 0;

    if (x->controller) object_free(x->controller);
    x->controller = nullptr;
    jpatcher_forgetsavedundo(&x->ob);
    free_list_with(x->boxlisteners, false);
    if (x->redrawq) object_free(x->redrawq);
    x->redrawq = nullptr;
    jpatcher_services_free(&x->ob);

    if (sym_P()->thing == &x->ob) sym_P()->thing = nullptr;
    // A popped old-text patcher is the newest object until a box takes it.
    if (g_kivo_newest == &x->ob) g_kivo_newest = nullptr;

    sysmem_freeptr(x->legacy_font);
    x->legacy_font = nullptr;
    jpatcher_globalname_remove(x);
    if (g_patcherids && x->patcherid && jpatcher_find_by_id(x->patcherid) == &x->ob)
        hashtab_chuckkey(g_patcherids, x->patcherid);

    free_list_with(x->vismessages, true);
    if (x->namechanges) object_free(x->namechanges);
    x->namechanges = nullptr;
    free_list_with(x->tabs, false);
    if (x->ownsproject && x->project) object_free(x->project);
    if (x->snippetinfo) object_free(x->snippetinfo);
    g_instances--;
    free_list_with(x->toolbar_excluded, true);
    free_list_with(x->toolbar_included, true);

    // The owned scheduler is not freed here: the kernel frees a scheduler
    // whose owner is the object after purging the object's clocks, once
    // this function has returned and every box (and its clocks) is gone.
    x->own_scheduler = nullptr;
}

void jpatcher_redrawqfn(t_jpatcher *x) {
    if (!x || !x->boxes) return;
    jpatcher_redraw_boxes_hook(x);
}

t_object *jpatcher_getparentpatcher(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return nullptr;
    if (x->box) return object_attr_getobj(x->box, KSYM("patcher"));
    if (x->assoc) {
        method m = object_getmethod(x->assoc, KSYM("parentpatcher"));
        if (!m) return nullptr;
        t_object *parent = nullptr;
        reinterpret_cast<void (*)(t_object *, t_object **)>(reinterpret_cast<void (*)()>(m))(x->assoc, &parent);
        return parent;
    }
    return x->creation_parent;
}

} // extern "C"
