/*
 * The patcher's messages about its views and windows ("makeview",
 * "ownervis", "front", "frontnocheck", "select", "dispose", "selectbox",
 * "wclose", "fullscreen", "topmost", "savewindow") and its handler of the
 * notifications of the objects it is attached to ("notify": its views,
 * its project, the object defaults, its parameters).
 *
 * - A patcher is attached to each of its views while they are linked, so
 *   that a selection or a move in one view tinges the others.
 * - "front", "frontnocheck", "select" and "dispose" run from the
 *   low-priority queue: a patcher may ask for them from inside its own
 *   boxes' methods. A patcher freed meanwhile takes its calls with it (the
 *   queue purges a target's calls when it goes).
 * - The tinges kept for one move of boxes live from "startmoveboxes" to
 *   "endmoveboxes"; a view unlinked meanwhile is dropped from them.
 *
 * Main thread only.
 */
#include <vector>

#include "kernel/classhelp.h"
#include "kernel/interned.h"
#include "kivo/attr.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dispatch.h"
#include "kivo/obex.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "kivo/jbox.h"
#include "boxes/jbox_internal.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_hooks.h"
#include "patcher/patcher_messages.h"
#include "patcher/patcher_model.h"
#include "patcher/vpatcher_internal.h"
#include "prefs/defaults.h"

namespace {

using kivo::classhelp::M;

std::vector<t_object *> viewmsg_views(t_jpatcher *x) { return jpatcher_items(x->views); }

bool viewmsg_has(t_object *o, const char *name) { return o && zgetfn(o, gensym(name)); }

// The tinges of the move in progress: each view with the handle its
// "tinge" answered, to be faded at the end of the move.
struct KeptTinge {
    t_object *patcher;
    t_object *view;
    long handle;
};
std::vector<KeptTinge> g_kept_tinges;

// Tinges, in the other unlocked views of the patcher whose presentation
// state differs from the sender's, the boxes selected in the sender.
std::vector<KeptTinge> viewmsg_checktinge(t_jpatcher *x, t_object *sender, bool keep) {
    std::vector<KeptTinge> kept;
    const long presentation = object_attr_getlong(sender, KSYM("presentation"));
    std::vector<t_object *> others;
    for (t_object *v : viewmsg_views(x))
        if (v != sender && !object_attr_getlong(v, KSYM("locked")) &&
            object_attr_getlong(v, KSYM("presentation")) != presentation)
            others.push_back(v);
    if (others.empty()) return kept;
    long n = 0;
    t_atom *sel = nullptr;
    object_attr_getvalueof(sender, KSYM("selectedboxes"), &n, &sel);
    if (n > 0 && sel) {
        for (t_object *v : others) {
            if (!viewmsg_has(v, "tinge")) continue;
            auto handle = reinterpret_cast<t_ptr_int>(
                object_method(v, KSYM("tinge"), reinterpret_cast<void *>(static_cast<t_ptr_int>(n)), sel, nullptr,
                              nullptr, nullptr, reinterpret_cast<void *>(static_cast<t_ptr_int>(keep ? 1 : 0))));
            if (keep) kept.push_back({&x->ob, v, static_cast<long>(handle)});
        }
    }
    if (sel) sysmem_freeptr(sel);
    return kept;
}

void viewmsg_fadekept(t_jpatcher *x, t_object *onlyview) {
    std::vector<KeptTinge> still;
    std::vector<KeptTinge> fade;
    for (const KeptTinge &k : g_kept_tinges)
        ((k.patcher == &x->ob && (!onlyview || k.view == onlyview)) ? fade : still).push_back(k);
    g_kept_tinges.swap(still);
    if (onlyview) return; // the view is going: its tinge goes with it
    for (const KeptTinge &k : fade)
        if (viewmsg_has(k.view, "fadetinge"))
            object_method(k.view, KSYM("fadetinge"), reinterpret_cast<void *>(static_cast<t_ptr_int>(k.handle)));
}

bool viewmsg_is_view(t_jpatcher *x, void *sender) {
    for (t_object *v : viewmsg_views(x))
        if (v == sender) return true;
    return false;
}

// ---- the deferred messages

void viewmsg_front_later(void *target, t_symbol *s, short, t_atom *) {
    auto *p = static_cast<t_object *>(target);
    if (t_jpatcher *x = jpatcher_cast(p); x && !x->freed) jpatcher_vis_imp(p, s == KSYM("front") ? 1 : 0);
}

void viewmsg_select_later(void *target, t_symbol *, short, t_atom *) {
    auto *p = static_cast<t_object *>(target);
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || x->freed || !g_patcher_hooks.application) return;
    t_object *app = g_patcher_hooks.application();
    t_object *top = app ? object_attr_getobj(app, KSYM("activewindow")) : nullptr;
    if (!top || !object_attr_getlong(top, KSYM("active"))) return;
    t_object *view = object_attr_getobj(top, KSYM("assoc"));
    if (view && viewmsg_is_view(x, view) && viewmsg_has(view, "select")) object_method(view, KSYM("select"));
}

void viewmsg_dispose_later(void *target, t_symbol *, short, t_atom *) {
    auto *p = static_cast<t_object *>(target);
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || x->freed) return;
    // A patcher shown by a box goes with its box.
    object_free(x->box ? x->box : p);
}

void viewmsg_defer(t_jpatcher *x, t_deferfn fn, const char *name) {
    defer_low(&x->ob, fn, gensym(name), 0, nullptr);
}

void msg_front(t_jpatcher *x) { viewmsg_defer(x, viewmsg_front_later, "front"); }
void msg_frontnocheck(t_jpatcher *x) { viewmsg_defer(x, viewmsg_front_later, "frontnocheck"); }
void msg_select(t_jpatcher *x) { viewmsg_defer(x, viewmsg_select_later, "select"); }
void msg_dispose(t_jpatcher *x) { viewmsg_defer(x, viewmsg_dispose_later, "dispose"); }

// ---- views

t_object *msg_makeview(t_jpatcher *x, t_object *owner) { return jpatcher_makeview(&x->ob, owner); }

// The owner must be an object: the view keeps it and asks it questions.
t_object *msg_ownervis(t_jpatcher *x, t_object *owner) {
    if (!owner || !object_classname(owner)) {
        object_error(&x->ob, "ownervis: no owner object");
        return nullptr;
    }
    if (t_object *first = jpatcher_getnthview(&x->ob, 0))
        object_attr_setobj(first, KSYM("owner"), owner);
    else
        jpatcher_makeview(&x->ob, owner);
    return jpatcher_vis_imp(&x->ob, 1);
}

// Starts editing the box's text with all of it selected; before the
// patcher has a view, once it is shown.
t_kivo_err msg_selectbox(t_jpatcher *x, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv) return -1;
    t_object *box = jpatcher_boxfromatom(&x->ob, argv);
    // An object names its box through its extension store.
    if (box && !jbox_cast(box)) {
        t_object *holder = nullptr;
        object_obex_lookup(box, KSYM("#B"), &holder);
        box = holder;
    }
    if (!box || !jbox_cast(box) || jbox_get_patcher(box) != &x->ob) {
        object_error(&x->ob, "selectbox: no such box");
        return -1;
    }
    if (t_object *view = jpatcher_getnthview(&x->ob, 0)) {
        t_atom a;
        atom_setobj(&a, box);
        object_method_typed(view, KSYM("begineditbox"), 1, &a, nullptr);
        t_atom region[2];
        atom_setlong(region, 0);
        atom_setlong(region + 1, -1);
        object_method_typed(view, KSYM("seteditboxhighlightedregion"), 2, region, nullptr);
        return 0;
    }
    t_dictionary *moniker = jpatcher_monikerforobject(&x->ob, box);
    if (!moniker) return -1;
    t_atom m;
    atom_setobj(&m, moniker);
    // The held invocation owns the moniker.
    jpatcher_appendvismessage(&x->ob, KSYM("selectbox"), 1, &m);
    return 0;
}

void msg_wclose(t_jpatcher *x) {
    for (t_object *view : viewmsg_views(x))
        if (viewmsg_has(view, "wclose")) object_method(view, KSYM("wclose"));
}

// "fullscreen", "topmost" and "savewindow" belong to the first view's window.
void *forward_first(t_jpatcher *x, const char *sel, void *a, void *b) {
    t_object *view = jpatcher_getnthview(&x->ob, 0);
    if (!view || !viewmsg_has(view, sel)) return nullptr;
    return object_method(view, gensym(sel), a, b);
}
void *msg_fullscreen(t_jpatcher *x, void *a, void *b) { return forward_first(x, "fullscreen", a, b); }
void *msg_topmost(t_jpatcher *x, void *a, void *b) { return forward_first(x, "topmost", a, b); }
void *msg_savewindow(t_jpatcher *x, void *a, void *b) { return forward_first(x, "savewindow", a, b); }

// ---- notifications

t_kivo_err msg_notify(t_jpatcher *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (!msg || sender == &x->ob) return 0;
    if (msg == _sym(defaultvaluechanged)) {
        defaults_patcher_follow(&x->ob, static_cast<t_object *>(sender), static_cast<t_defaultchange *>(data));
        return 0;
    }
    if (msg == _sym(free) && sender && sender == x->project) {
        object_detach_byptr(&x->ob, x->project);
        x->project = nullptr;
        x->ownsproject = 0;
        return 0;
    }
    if (msg == KSYM("param_valuechanged")) {
        if (reinterpret_cast<t_ptr_int>(data) == 1 && zgetfn(&x->ob, KSYM("devalidatesnapshot")))
            object_method(&x->ob, KSYM("devalidatesnapshot"));
        return 0;
    }
    if (msg == KSYM("inspectorchange") || !sender || !viewmsg_is_view(x, sender)) return 0;
    auto *view = static_cast<t_object *>(sender);
    if (linklist_getsize(x->views) < 2) return 0;
    if (msg == KSYM("attr_modified")) {
        auto *attr = static_cast<t_object *>(data);
        t_symbol *name = attr ? static_cast<t_symbol *>(object_method(attr, KSYM("getname"))) : nullptr;
        if (name == KSYM("selectedboxes") && !x->dragging) viewmsg_checktinge(x, view, false);
    } else if (msg == KSYM("startdrag")) {
        x->dragging = 1;
    } else if (msg == KSYM("enddrag")) {
        x->dragging = 0;
        viewmsg_checktinge(x, view, false);
    } else if (msg == KSYM("startmoveboxes")) {
        viewmsg_fadekept(x, nullptr);
        for (const KeptTinge &k : viewmsg_checktinge(x, view, true)) g_kept_tinges.push_back(k);
    } else if (msg == KSYM("endmoveboxes")) {
        viewmsg_fadekept(x, nullptr);
    }
    return 0;
}

} // namespace

extern "C" {

void jpatcher_viewmsgs_unlinkview(t_object *p, t_object *view) {
    std::vector<KeptTinge> still;
    for (const KeptTinge &k : g_kept_tinges)
        if (k.patcher != p || k.view != view) still.push_back(k);
    g_kept_tinges.swap(still);
}

void jpatcher_viewmsgs_addmethods(t_class *c) {
    if (!c) return;
    class_addmethod(c, M(msg_notify), "notify", AT_CANT, 0);
    class_addmethod(c, M(msg_makeview), "makeview", AT_CANT, 0);
    class_addmethod(c, M(msg_ownervis), "ownervis", AT_CANT, 0);
    class_addmethod(c, M(msg_front), "front", 0);
    class_addmethod(c, M(msg_frontnocheck), "frontnocheck", 0);
    class_addmethod(c, M(msg_select), "select", 0);
    class_addmethod(c, M(msg_dispose), "dispose", 0);
    class_addmethod(c, M(msg_selectbox), "selectbox", AT_GIMME, 0);
    class_addmethod(c, M(msg_wclose), "wclose", 0);
    class_addmethod(c, M(msg_fullscreen), "fullscreen", AT_CANT, 0);
    class_addmethod(c, M(msg_topmost), "topmost", AT_CANT, 0);
    class_addmethod(c, M(msg_savewindow), "savewindow", AT_CANT, 0);
}

} // extern "C"
