// The inspector's windows and the inspector controller; see
// inspector_window.h for the invariants.
//
// A controller's life with its followed view:
//
//   following nothing --setactiveview/setup--> following a view
//     (attached to the view; "selectedboxes" changes rebuild the inspector
//      unless a drag or an edit transaction is open)
//   following a view --"free" of the view, or another window activated-->
//     following nothing (the global controller clears itself; a sidebar
//     controller frees itself)
//
// The window patcher lives from the first setup until its window is closed
// ("free" of the patcher); the inspector, tab row and line are remade by
// every setup that changes what is shown.
#include "editing/inspector_window.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/attr_answers.h"
#include "kernel/kernel_hooks.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/jaccess.h"
#include "kivo/jdesktop.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatcher.h"
#include "kivo/jsvg.h"
#include "kivo/newobject.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "editing/editing_hooks.h"
#include "objects/tabbox_internal.h"
#include "patcher/jpatcher.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"
#include "ui/jcolor_internal.h"

namespace {

using kivo::classhelp::as_method;

t_symbol *iw(const char *s) { return gensym(s); }

// Height, in canvas units, of the tab row. The inspector box starts this far down, and the
// separator line sits one unit above that boundary (tabheight - 1).
constexpr double kTabHeight = 30.0;

// One controller drives one Inspector window or sidebar. The global controller (sidebar 0) lives
// in s_inspectorcontroller_instance. Sidebar controllers live in s_inspectorcontroller_instances,
// keyed by the holder of the view they follow. Owned and attached members are dropped or detached
// in iw_forget_patcher and iw_free.
struct t_inspectorcontroller {
    t_object ob;
    t_objectlist *inspectees; // owned, or null
    t_object *patcher;        // owned window patcher, or null
    t_object *view;           // attached, or null
    t_jinspector *inspector;  // a box of patcher, attached, or null
    t_object *app;            // attached
    t_object *target;         // the followed view, attached, or null
    t_object *holder;         // the followed view's holder, or null
    t_object *tab;            // a box of patcher, attached, or null
    // dragging suppresses selection rebuilds until "enddrag". intransaction and pending defer one
    // forced rebuild to "endtransaction". details is only read to mark the showattrdetails menu
    // item. showpatcher lets a sidebar show the patcher when nothing is selected.
    char dragging, intransaction, pending, details, showpatcher;
    // The patcher shown because nothing is selected. It is set only by iw_showpatcher_or_nothing,
    // after its setup call. iw_setup reads it to skip an empty rebuild while that patcher is still
    // the sole inspectee.
    t_object *inspectedpatcher;
    // The tab-row index the inspector shows, or JINSPECTOR_VIEW_CATEGORY when a category is shown
    // directly. It is re-applied on a "redraw" from the inspector and on every search.
    t_atom_long currenttab;
    double tabheight;
    // Saved from the data view by "patcherview_invis" and restored into the next inspector that
    // iw_setup builds.
    t_dictionary *columnwidths; // owned, or null
    t_atom_long sidebar;
    t_object *line; // a box of patcher, or null
    t_object *sidebarview; // the drawer's view of a sidebar controller (owned), or null
    t_object *activeview;  // set by the view around a command
    char freeing;          // its deferred free is queued
};

t_class *s_controller_class = nullptr;
t_inspectorcontroller *s_inspectorcontroller_instance = nullptr;
std::map<t_object *, t_inspectorcontroller *> *s_inspectorcontroller_instances = nullptr;
// x, y, width and height of the last closed Inspector window. A width of 0 means nothing is saved,
// and iw_setup then falls back to 200 200 500 400.
double s_inspectorcontroller_saverect[4] = {0, 0, 0, 0};
char s_inspectorcontroller_showpatcherinspector = 0;
t_atom_long s_inspectorcontroller_showheader = 0;
// The last chosen tab index, mirrored by the "inspector_tab" preference. -1 means none, and
// iw_choosefirsttab then ignores it.
t_atom_long s_jinspector_lasttabview = -1;
t_atom_long s_jinspector_showattrs = 0;
// Maps a class name to the tab symbol last shown for it. It is created once in
// inspectorcontroller_initclass, handed to objectlist_setclasstabs, and read when all inspectees
// share a class.
t_hashtab *s_jinspector_classtabs = nullptr;
std::map<std::string, t_jsurface *> *s_jinspector_svgtab = nullptr;

// Guards every optional message: true only for a non-null object whose class answers m.
bool iw_has(t_object *o, const char *m) { return o && object_getmethod(o, iw(m)) != nullptr; }

// Attaches to a registered object, registering it first when it is not.
void iw_attach(t_object *client, t_object *o, const char *ns) {
    // Attaching fails when o is not yet registered. In that case it is registered under ns and
    // attached in one call: "nobox" for views and the patcher, "box" for boxes.
    if (!o) return;
    if (object_attach_byptr(client, o) != KIVO_ERR_NONE) object_attach_byptr_register(client, o, iw(ns));
}

bool iw_ispatcher(t_object *o) { return o && object_classname(o) == iw("jpatcher"); }

// Null-safe: a controller whose window is gone yields no view.
t_object *iw_firstview(t_object *patcher) { return patcher ? jpatcher_get_firstview(patcher) : nullptr; }

// Asks a view for its holder when it answers "getholder". Otherwise, and for a null view, the
// answer is null, which is also a valid key in the sidebar map.
t_object *iw_getholder(t_object *view) {
    t_object *h = nullptr;
    if (iw_has(view, "getholder")) object_method(view, iw("getholder"), &h);
    return h;
}

// Only a patcherview yields a patcher. Any other view, or none, gives null, and
// iw_showpatcher_or_nothing then shows nothing.
t_object *iw_viewpatcher(t_object *view) {
    return view && object_classname(view) == iw("patcherview") ? patcherview_get_patcher(view) : nullptr;
}

// Detaching first keeps this controller's own notify from handling the box's "free". Callers null
// their field through the pointer, so no member is left pointing at the freed box.
void iw_freebox(t_inspectorcontroller *x, t_object **box) {
    if (!*box) return;
    object_detach_byptr(x, *box);
    // Closing the box's window frees it with the patcher: only boxes the
    // patcher still holds are freed here.
    object_free(*box);
    *box = nullptr;
}

// Keeps only non-null object atoms of "selectedboxes", in their order. The getter allocates the
// array, which is freed here whatever happened. A null view or a failed read gives an empty
// vector.
std::vector<t_atom> iw_selection(t_object *view) {
    std::vector<t_atom> out;
    long ac = 0;
    t_atom *av = nullptr;
    if (view && object_attr_getvalueof(view, iw("selectedboxes"), &ac, &av) == KIVO_ERR_NONE && av)
        for (long i = 0; i < ac; ++i)
            if (atom_gettype(av + i) == AT_OBJ && atom_getobj(av + i)) out.push_back(av[i]);
    if (av) sysmem_freeptr(av);
    return out;
}

// Only objects of this controller class are cast. Anything else, including a call made before the
// class exists, gives null, so each public entry point below becomes a no-op.
t_inspectorcontroller *iw_cast(t_object *o) {
    return o && s_controller_class && object_class(o) == s_controller_class ? reinterpret_cast<t_inspectorcontroller *>(o)
                                                                            : nullptr;
}

t_object *iw_new(long sidebar);
void iw_setup(t_inspectorcontroller *x, t_object *view, long count, t_atom *atoms);

// ---- the inspector's state for the commands

t_attreditor *iw_selectedrow(t_inspectorcontroller *x) {
    if (!x->inspector) return nullptr;
    t_attreditor *row = nullptr;
    object_method(&x->inspector->b.b_ob, iw("getselected"), &row);
    return row;
}

// Whether the user may set the row's attribute, judged only by the first object in the row's list.
bool iw_usercanset(t_attreditor *r) {
    t_object *o = r ? objectlist_getfirst(r->list) : nullptr;
    return o && object_attr_usercanset(o, r->name);
}

bool iw_patcherinspected(t_inspectorcontroller *x) { return iw_ispatcher(objectlist_getfirst(x->inspectees)); }

// The generic translated title stays when the inspectees have no name. Otherwise the name is
// formatted into a 1024-byte buffer, which sprintf_tr bounds by its size argument.
void iw_settitle(t_inspectorcontroller *x) {
    if (!x->patcher) return;
    t_symbol *name = objectlist_objectname(x->inspectees, iw_patcherinspected(x) ? 0 : 1, x->sidebar ? 1 : 0);
    t_symbol *title = gensym_tr("inspector");
    if (name && name != iw("")) {
        char buf[1024];
        sprintf_tr(buf, sizeof buf, "%s inspector", name->name);
        title = gensym(buf);
    }
    jpatcher_set_title(x->patcher, title);
}

// The first view the tab row shows.
void iw_choosefirsttab(t_inspectorcontroller *x) {
    if (!x->tab || !x->inspector) return;
    t_symbol *name = nullptr;
    if (x->inspector->savelasttab) {
        if (objectlist_count(x->inspectees) == 1)
            name = object_obex_lookup_symbol(objectlist_getfirst(x->inspectees), iw("inspector_tab"));
        if (!name && objectlist_sameclass(x->inspectees) && s_jinspector_classtabs) {
            t_symbol *cls = objectlist_classname(x->inspectees);
            t_symbol *saved = nullptr;
            if (cls && hashtab_lookupsym(s_jinspector_classtabs, cls, &saved) == KIVO_ERR_NONE) name = saved;
        }
    }
    if (name) {
        long ac = 0;
        t_atom *av = nullptr;
        bool onrow = false;
        // onrow becomes true when any label of the tab row equals the saved name. The atoms the
        // getter allocated are freed either way.
        if (object_attr_getvalueof(x->tab, iw("tabs"), &ac, &av) == KIVO_ERR_NONE && av)
            for (long i = 0; i < ac; ++i) onrow = onrow || atom_getsym(av + i) == name;
        if (av) sysmem_freeptr(av);
        if (onrow) {
            object_method(x->tab, iw("symbol"), name);
            return;
        }
        // A category has no tab of its own: the inspector shows it directly.
        x->currenttab = JINSPECTOR_VIEW_CATEGORY;
        jinspector_selectcategory(x->inspector, name);
        return;
    }
    // The default is index 1 with inspected objects and 0 without. A saved last tab other than -1
    // overrides it. The clamp keeps the index within 0..JINSPECTOR_VIEW_ALL, so a larger saved
    // value lands on JINSPECTOR_VIEW_ALL.
    t_atom_long first = x->inspector->objects ? 1 : 0;
    if (x->inspector->savelasttab && s_jinspector_lasttabview != -1) first = s_jinspector_lasttabview;
    first = std::clamp<t_atom_long>(first, 0, JINSPECTOR_VIEW_ALL);
    object_method(x->tab, iw("int"), reinterpret_cast<void *>(first));
}

// Repositions the tab row, line and inspector to the window's current size. Callers run it after
// iw_setup, whose boxes are sized from the patcher rect at creation.
void iw_layout(t_inspectorcontroller *x) { inspector_resized(x->patcher, x->inspector, x->tab, x->tabheight, x->line); }

void iw_refreshtoolbars(void *o, t_symbol *, short, t_atom *) {
    // The view may have gone since the call was deferred.
    t_inspectorcontroller *x = nullptr;
    // o is the controller pointer captured when the call was deferred. It is used only while it is
    // still the global controller or a value in the sidebar map, so a controller removed from both
    // in the meantime is not touched.
    if (s_inspectorcontroller_instance && &s_inspectorcontroller_instance->ob == o) x = s_inspectorcontroller_instance;
    if (!x && s_inspectorcontroller_instances)
        for (auto &[h, c] : *s_inspectorcontroller_instances)
            if (&c->ob == o) x = c;
    if (x && x->view && iw_has(x->view, "refreshtoolbars")) object_method(x->view, iw("refreshtoolbars"));
}

// Rebuilds what the window shows. It frees the old inspector, tab row and line, follows view, and
// makes the window patcher on first use. It then replaces the inspectees and, when there are any,
// builds a new inspector and tab row and chooses the first tab. Column widths and header height
// are restored. Toolbars are refreshed later.
void iw_setup(t_inspectorcontroller *x, t_object *view, long count, t_atom *atoms) {
    // The same objects again rebuild nothing, so the open tab, scroll position and a running edit
    // survive. iw_checkselection empties the list first when it must force a rebuild.
    if (count > 0 && x->inspectees && objectlist_atom_sameobjects(x->inspectees, count, atoms)) return;
    // An empty call keeps the patcher view when the shown patcher is the sole inspectee and
    // showing it is allowed. iw_showpatcher_or_nothing clears inspectedpatcher before its own
    // empty call, so a switch to nothing is not blocked here.
    if (count == 0 && (x->showpatcher || !x->sidebar) && x->inspectedpatcher &&
        objectlist_count(x->inspectees) == 1 && objectlist_getfirst(x->inspectees) == x->inspectedpatcher)
        return;
    if (x->inspector) {
        t_object *box = &x->inspector->b.b_ob;
        // The field is cleared before the box is freed, so nothing reaches the dying box through
        // x->inspector.
        x->inspector = nullptr;
        iw_freebox(x, &box);
    }
    iw_freebox(x, &x->tab);
    iw_freebox(x, &x->line);
    // Only a change of view moves the attachment. The same view keeps the one it has.
    if (view != x->target) {
        if (x->target) object_detach_byptr(x, x->target);
        x->target = view;
        if (view) iw_attach(&x->ob, view, "nobox");
    }
    // Taken again on every setup, so a view moved to another holder is reflected here. A null view
    // clears it.
    x->holder = iw_getholder(view);
    // The window patcher is made once and kept across setups until its own "free" arrives. A saved
    // rect is used only when its width is non-zero.
    if (!x->patcher) {
        double rect[4] = {200, 200, 500, 400};
        if (s_inspectorcontroller_saverect[2] != 0) std::copy(s_inspectorcontroller_saverect, s_inspectorcontroller_saverect + 4, rect);
        x->patcher = inspector_makepatcher(&x->ob, rect, iw(x->sidebar ? "inspector" : "inspectorwindow"));
    }
    // The old list is detached and freed before the new one is made, so the controller never
    // listens to two lists.
    if (x->inspectees) {
        objectlist_detach(x->inspectees, &x->ob);
        object_free(x->inspectees);
        x->inspectees = nullptr;
    }
    if (count > 0 && atoms) {
        x->inspectees = objectlist_new_fromatoms(count, atoms, 0);
        std::vector<t_object *> objs;
        // The inspector is built from the objects the new list holds, not from the raw atoms.
        for (long i = 0; i < objectlist_count(x->inspectees); ++i) objs.push_back(x->inspectees->objects[i]);
        const bool patcher = iw_patcherinspected(x);
        const t_jrgba bg = jcolor_named("inspector_background", {0.2, 0.2, 0.2, 1});
        const t_jrgba stripe = jcolor_named("refbar_stripe2", {0.24, 0.24, 0.24, 1});
        // A patcher is inspected with boxtarget 0 and any other selection with 1. tabbar 1 and
        // secondbar 0 place the inspector one tab height below the top.
        if (x->patcher && !objs.empty())
            x->inspector = inspector_makeinspector(&x->ob, x->patcher, static_cast<long>(objs.size()), objs.data(), &bg,
                                                   &stripe, x->tabheight, patcher ? 0 : 1, s_jinspector_showattrs, 1, 0);
        if (x->inspector) {
            t_object *in = &x->inspector->b.b_ob;
            // These attributes are set after creation, so they apply before the first tab is
            // chosen below. That choice reads savelasttab.
            object_attr_setlong(in, iw("objtype"), 1);
            object_attr_setlong(in, iw("showsaveable"), 1);
            object_attr_setlong(in, iw("top_inset"), 0);
            object_attr_setlong(in, iw("bottom_inset"), 0);
            object_attr_setlong(in, iw("savelasttab"), 1);
            x->tab = inspector_maketab(&x->ob, x->patcher, x->inspector, &x->line, nullptr, x->tabheight);
            if (x->tab) iw_attach(&x->ob, x->tab, "box");
            iw_choosefirsttab(x);
            // Widths saved while the view was hidden carry into the new data view. The header is
            // 24 units high or hidden, as the showheader preference says.
            if (x->columnwidths && x->inspector->dv) jdataview_restorecolumnwidths(x->inspector->dv, x->columnwidths);
            if (x->inspector->dv)
                jdataview_setcolumnheaderheight(x->inspector->dv, s_inspectorcontroller_showheader ? 24 : 0);
        }
        iw_settitle(x);
    } else {
        // An empty list rather than null, so counts and comparisons on inspectees still work.
        x->inspectees = objectlist_new(0, nullptr);
        if (x->patcher) jpatcher_set_title(x->patcher, iw("inspector"));
    }
    // Deferred, so the view's toolbars refresh after the current notification or command has
    // returned.
    defer_low(&x->ob, iw_refreshtoolbars, nullptr, 0, nullptr);
}

// Shows the followed view's patcher, or nothing.
void iw_showpatcher_or_nothing(t_inspectorcontroller *x) {
    // A window controller, or a sidebar with showpatcher set, inspects the followed view's patcher
    // alone. The early return keeps a patcher already shown from being rebuilt. inspectedpatcher
    // is recorded only after the setup call.
    t_object *p = iw_viewpatcher(x->target);
    if (p && (!x->sidebar || x->showpatcher)) {
        if (x->inspectedpatcher == p && objectlist_count(x->inspectees) == 1 && objectlist_getfirst(x->inspectees) == p)
            return;
        t_atom a;
        atom_setobj(&a, p);
        x->inspectedpatcher = nullptr;
        iw_setup(x, x->target, 1, &a);
        x->inspectedpatcher = p;
        iw_layout(x);
        return;
    }
    // With no patcher to show, the window shows nothing.
    x->inspectedpatcher = nullptr;
    iw_setup(x, x->target, 0, nullptr);
}

// Brings the inspector in line with the followed view's selection. A hidden sidebar is skipped and
// checked again when it becomes visible. Without force, an unchanged selection does nothing. With
// force, section openness and scroll position survive the rebuild.
void iw_checkselection(t_inspectorcontroller *x, long force) {
    if (x->sidebar && x->view && !object_attr_getlong(x->view, iw("visible"))) return;
    std::vector<t_atom> sel = iw_selection(x->target);
    if (sel.empty()) {
        iw_showpatcher_or_nothing(x);
        return;
    }
    x->inspectedpatcher = nullptr;
    const long n = static_cast<long>(sel.size());
    if (!force && x->inspectees && objectlist_atom_sameobjects(x->inspectees, n, sel.data())) return;
    char *openness = nullptr;
    double vstart = 0, vsize = 0, r0 = 0, r1 = 0;
    bool saved = false;
    // Emptying the list first makes the next iw_setup see a different set of objects, so a forced
    // check rebuilds even an unchanged selection. Example: force with [A, B] still selected gives
    // the empty setup, then a full rebuild for [A, B].
    if (objectlist_count(x->inspectees) > 0) {
        // Only a forced check keeps the old data view's open sections and scroll values. It reads
        // them before the empty setup frees that view.
        if (force && x->inspector && x->inspector->dv) {
            jdataview_getsectionopenness(x->inspector->dv, &openness);
            jdataview_getvertscrollvalues(x->inspector->dv, &r0, &r1, &vstart, &vsize);
            saved = true;
        }
        iw_setup(x, x->target, 0, nullptr);
    }
    iw_setup(x, x->target, n, sel.data());
    iw_layout(x);
    // Restored into the new data view only if one was built.
    if (saved && x->inspector && x->inspector->dv) {
        if (openness) jdataview_setsectionopenness(x->inspector->dv, openness);
        jdataview_setvertscrollvalues(x->inspector->dv, vstart, vsize);
    }
    if (openness) std::free(openness); // the data view allocates it with calloc
}

// Follows a newly activated patcherview. The old view is detached only when it differs, and the
// selection is checked without force.
void iw_setactiveview(t_inspectorcontroller *x, t_object *view) {
    if (x->target && x->target != view) object_detach_byptr(x, x->target);
    x->target = view;
    iw_attach(&x->ob, view, "nobox");
    iw_checkselection(x, 0);
}

// Stops following any view. The window stays open and shows nothing.
void iw_clear(t_inspectorcontroller *x) {
    if (x->target) object_detach_byptr(x, x->target);
    x->target = nullptr;
    x->holder = nullptr;
    iw_setup(x, nullptr, 0, nullptr);
}

// The view a window stands for: a patcherview is its own, and any other window answers "getassoc"
// when it can. Otherwise the answer is null.
t_object *iw_assoc(t_object *window) {
    if (!window) return nullptr;
    if (object_classname(window) == iw("patcherview")) return window;
    t_object *a = iw_has(window, "getassoc") ? static_cast<t_object *>(object_method(window, iw("getassoc"))) : nullptr;
    return a;
}

// Reacts to another window becoming active. A sidebar reacts only to windows of its own holder. A
// running value edit is ended instead of switching, and the Inspector's own window or the followed
// view changes nothing. An unlocked patcherview whose patcher has no "colorpanel" entry is
// followed unless the inspector is modal. Any other window clears a non-modal inspector.
void iw_activewindow(t_inspectorcontroller *x, t_object *window) {
    t_object *assoc = iw_assoc(window);
    if (x->sidebar && (!assoc || iw_getholder(assoc) != x->holder)) return;
    if (!window) return;
    if (x->inspector && x->inspector->inchange) {
        jinspector_value_endchange(x->inspector);
        return;
    }
    if (!x->patcher) return;
    if (assoc && assoc == iw_firstview(x->patcher)) return;
    if (assoc && assoc == x->target) return;
    const bool modal = x->inspector && x->inspector->modal;
    if (assoc && object_classname(assoc) == iw("patcherview")) {
        t_object *p = patcherview_get_patcher(assoc);
        t_object *colorpanel = nullptr;
        if (object_attr_getlong(assoc, iw("locked")) || modal ||
            (p && object_obex_lookup(p, iw("colorpanel"), &colorpanel) == KIVO_ERR_NONE && colorpanel))
            return;
        iw_setactiveview(x, assoc);
        return;
    }
    if (modal) return;
    iw_clear(x);
}

// The Inspector window opens next where it was closed.
void iw_saverect(t_inspectorcontroller *x, t_object *view) {
    t_rect r{};
    // Only the global controller's window is saved. A failed read or a non-positive width leaves
    // the previous rectangle in place.
    if (x->sidebar || !view || object_attr_get_rect(view, iw("rect"), &r) != KIVO_ERR_NONE || r.width <= 0) return;
    s_inspectorcontroller_saverect[0] = r.x;
    s_inspectorcontroller_saverect[1] = r.y;
    s_inspectorcontroller_saverect[2] = r.width;
    s_inspectorcontroller_saverect[3] = r.height;
}

// Runs when the window patcher is freed. The boxes and views go with it, so they are forgotten,
// not freed. The window rect is saved first, while its view still exists. The followed view is
// detached, and the inspectees list is freed.
void iw_forget_patcher(t_inspectorcontroller *x) {
    iw_saverect(x, iw_firstview(x->patcher));
    object_detach_byptr(x, x->patcher);
    if (x->tab) object_detach_byptr(x, x->tab);
    if (x->inspector) object_detach_byptr(x, &x->inspector->b.b_ob);
    x->patcher = nullptr;
    x->line = nullptr;
    x->tab = nullptr;
    x->inspector = nullptr;
    x->view = nullptr;
    x->sidebarview = nullptr;
    x->inspectedpatcher = nullptr;
    if (x->target) {
        object_detach_byptr(x, x->target);
        x->target = nullptr;
        x->holder = nullptr;
    }
    if (x->inspectees) {
        objectlist_detach(x->inspectees, &x->ob);
        object_free(x->inspectees);
        x->inspectees = nullptr;
    }
}

// Frees the controller outside the notification that decided to end it.
void iw_deferred_free(void *o, t_symbol *, short, t_atom *) { object_free(o); }

// Frees a sidebar controller once the notification that ends it is over.
void iw_freelater(t_inspectorcontroller *x) {
    // freeing keeps a second "free" from queueing a second deferred free of the same controller.
    if (x->freeing) return;
    x->freeing = 1;
    defer_low(&x->ob, iw_deferred_free, nullptr, 0, nullptr);
}

// Dispatches notifications by sender. A "free" from the inspector, tab, patcher, view or target
// clears that member. Changes of activewindow come from the app. Selection, drag and transaction
// messages come from the target, and "activetab" comes from the tab row. Visibility and resizing
// come from the view, and "redraw" comes from the inspector.
void iw_notify(t_inspectorcontroller *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    auto *from = static_cast<t_object *>(sender);
    if (msg == iw("free")) {
        if (x->inspector && from == &x->inspector->b.b_ob) {
            x->inspector = nullptr;
        } else if (from && from == x->tab) {
            x->tab = nullptr;
        } else if (from && from == x->patcher) {
            iw_forget_patcher(x);
            // A sidebar controller is removed from the map by value before its deferred free, so
            // inspectorcontroller_setup never hands out a controller being freed.
            if (x->sidebar) {
                // It follows nothing any more: nothing would free it later.
                if (s_inspectorcontroller_instances) {
                    for (auto it = s_inspectorcontroller_instances->begin(); it != s_inspectorcontroller_instances->end(); ++it)
                        if (it->second == x) {
                            s_inspectorcontroller_instances->erase(it);
                            break;
                        }
                }
                iw_freelater(x);
            }
        } else if (from && from == x->view) {
            // The window rect is saved while the view still answers "rect".
            iw_saverect(x, x->view);
            x->view = nullptr;
        } else if (from && from == x->target) {
            x->target = nullptr;
            x->holder = nullptr;
            // The global controller stays alive and shows nothing. A sidebar controller has no use
            // once its view is gone and frees itself.
            if (!x->sidebar) {
                iw_setup(x, nullptr, 0, nullptr);
            } else {
                if (s_inspectorcontroller_instances)
                    for (auto it = s_inspectorcontroller_instances->begin(); it != s_inspectorcontroller_instances->end(); ++it)
                        if (it->second == x) {
                            s_inspectorcontroller_instances->erase(it);
                            break;
                        }
                iw_freelater(x);
            }
        }
        return;
    }
    t_symbol *name = nullptr;
    // For "attr_modified", data is the attribute object; its name tells which attribute changed.
    if (msg == iw("attr_modified") && data) name = static_cast<t_symbol *>(object_method(data, iw("getname")));
    if (msg == iw("attr_modified") && from && from == x->app) {
        if (name == iw("activewindow")) iw_activewindow(x, object_attr_getobj(x->app, iw("activewindow")));
        return;
    }
    if (from && from == x->target) {
        if (msg == iw("attr_modified") && name == iw("selectedboxes")) {
            // Selection changes during a drag are ignored. "enddrag" does one check when the drag
            // ends.
            if (x->dragging) return;
            if (x->intransaction) {
                // Inside a transaction only the fact of a change is kept. "endtransaction" then
                // runs one forced check, which rebuilds even when the objects are the same and
                // keeps openness and scroll.
                x->pending = 1;
                return;
            }
            iw_checkselection(x, 0);
        } else if (msg == iw("startdrag")) {
            x->dragging = 1;
        } else if (msg == iw("enddrag")) {
            x->dragging = 0;
            iw_checkselection(x, 0);
        } else if (msg == iw("begintransaction")) {
            x->intransaction = 1;
            x->pending = 0;
        } else if (msg == iw("endtransaction")) {
            x->intransaction = 0;
            if (x->pending) iw_checkselection(x, 1);
            x->pending = 0;
        }
        return;
    }
    if (from && from == x->tab && msg == iw("attr_modified") && name == iw("activetab")) {
        if (!x->inspector) return;
        const t_atom_long index = object_attr_getlong(x->tab, iw("activetab"));
        // A negative index means no tab is active and is ignored. Choosing a tab clears any search
        // text before the view is selected.
        if (index < 0) return;
        x->inspector->searchtext = iw("");
        x->currenttab = index;
        jinspector_selectview(x->inspector, static_cast<long>(index));
        // The preference is written only when the index differs from the saved last tab.
        if (x->inspector->savelasttab && index != s_jinspector_lasttabview) preferences_setlong("inspector_tab", index);
        return;
    }
    if (from && from == x->view && msg == iw("attr_modified")) {
        // Becoming visible runs the selection check that a hidden sidebar skipped. Hiding does
        // nothing here.
        if (name == iw("visible") && object_attr_getlong(x->view, iw("visible"))) {
            iw_checkselection(x, 0);
            iw_layout(x);
        } else if (name == iw("rect")) {
            iw_layout(x);
        }
        return;
    }
    // The inspector's redraw re-applies the current view, including the current search text.
    if (x->inspector && from == &x->inspector->b.b_ob && msg == iw("redraw"))
        jinspector_selectview(x->inspector, static_cast<long>(x->currenttab));
}

// ---- messages

long iw_updatecommand(t_inspectorcontroller *x, t_symbol *command, long *handled) {
    method m = nullptr;
    if (object_getenabler(&x->ob, command, &m) != KIVO_ERR_NONE || !m) {
        if (handled) *handled = 0;
        return 0;
    }
    if (handled) *handled = 1;
    return object_commandenabled(&x->ob, command);
}

// Before the view is hidden, the column widths replace any earlier saved ones, and the data view
// is told the view obscures it.
void iw_patcherview_invis(t_inspectorcontroller *x) {
    if (!x->inspector || !x->inspector->dv) return;
    if (x->columnwidths) object_free(x->columnwidths);
    x->columnwidths = nullptr;
    jdataview_savecolumnwidths(x->inspector->dv, &x->columnwidths);
    jdataview_obscuring(x->inspector->dv, x->view);
}

void iw_performsearch(t_inspectorcontroller *x, t_symbol *text) {
    if (!x->inspector) return;
    // A null search text becomes the empty symbol, which clears the search before the current view
    // is re-selected.
    x->inspector->searchtext = text ? text : iw("");
    jinspector_selectview(x->inspector, static_cast<long>(x->currenttab));
}

void iw_checkselection_msg(t_inspectorcontroller *x, t_atom_long force) { iw_checkselection(x, static_cast<long>(force)); }
void iw_forcecheck(t_inspectorcontroller *x) { iw_checkselection(x, 1); }

// Answers "getcommontabname", which inspector_maketab asks for the second label of the tab row.
t_symbol *iw_getcommontabname(t_inspectorcontroller *) { return gensym_tr("Layout"); }

// Keeps only box attributes, minus the four names below. Example: the box attribute "varname"
// gives 0, and an attribute that is not a box attribute also gives 0.
long iw_commonfilter(t_object *, t_attreditor *r) {
    if (!r || !r->isboxattr) return 0;
    for (const char *s : {"ignoreclick", "varname", "hint", "annotation"})
        if (r->name == iw(s)) return 0;
    return 1;
}

void *iw_getcommontabfiltermethod(t_inspectorcontroller *) {
    return reinterpret_cast<void *>(&iw_commonfilter);
}

long iw_matchinspectees(t_inspectorcontroller *x, long count, t_object **objects) {
    return objectlist_matchlist(x->inspectees, count, objects);
}

t_object *iw_getfontview(t_inspectorcontroller *x) { return x->target; }

void iw_updatelookandfeel(t_inspectorcontroller *x) {
    if (x->tab) object_attr_setsym(x->tab, iw("fontname"), gensym(systemfontname()));
}

// Only "sidebarpatcherinspector" is conditional. It shows while nothing is inspected or a patcher
// is. Every other command is visible.
long iw_toolbarcommandvisible(t_inspectorcontroller *x, t_symbol *command, long) {
    if (command != iw("sidebarpatcherinspector")) return 1;
    return objectlist_count(x->inspectees) == 0 || iw_patcherinspected(x);
}

// ---- commands

using Cmd = t_kivo_err (*)(t_inspectorcontroller *, t_symbol *, long, t_atom *, t_atom *);
using En = long (*)(t_inspectorcontroller *, t_symbol *);

// Every command reports success with rv set to 1, even when it changed nothing.
t_kivo_err iw_done(t_atom *rv) {
    if (rv) atom_setlong(rv, 1);
    return KIVO_ERR_NONE;
}

// The check mark of a command's menu item shows the asking window's state.
void iw_mark(t_symbol *command, bool on) {
    // The state hook may be absent, and then no item is marked.
    if (g_kernel_hooks.command_setstate && command) g_kernel_hooks.command_setstate(command, on ? 1 : 0);
}

long en_inspector(t_inspectorcontroller *x, t_symbol *) { return x->inspector ? 1 : 0; }
long en_showattrs(t_inspectorcontroller *x, t_symbol *s) {
    // The check mark follows the visibility of the "attrname" column. The command is enabled
    // whenever an inspector exists.
    t_jcolumn *c = x->inspector && x->inspector->dv ? jdataview_getnamedcolumn(x->inspector->dv, iw("attrname")) : nullptr;
    iw_mark(s, c && jcolumn_getvisible(c));
    return x->inspector ? 1 : 0;
}
long en_showheader(t_inspectorcontroller *x, t_symbol *s) {
    iw_mark(s, x->inspector && x->inspector->dv && jdataview_getcolumnheaderheight(x->inspector->dv) != 0);
    return x->inspector ? 1 : 0;
}
long en_showattrdetails(t_inspectorcontroller *x, t_symbol *s) {
    iw_mark(s, x->details != 0);
    return x->inspector ? 1 : 0;
}
long en_row(t_inspectorcontroller *x, t_symbol *) { return iw_selectedrow(x) ? 1 : 0; }
long en_always(t_inspectorcontroller *, t_symbol *) { return 1; }

t_kivo_err cmd_addattr(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (x->inspector) jinspector_tool_addinstance(x->inspector);
    return iw_done(rv);
}
// Only attributes marked "instanceattr" on the row's first object can be removed.
long en_removeattr(t_inspectorcontroller *x, t_symbol *) {
    t_attreditor *r = iw_selectedrow(x);
    t_object *o = r ? objectlist_getfirst(r->list) : nullptr;
    return o && object_attr_attr_getlong(o, r->name, iw("instanceattr")) ? 1 : 0;
}
t_kivo_err cmd_removeattr(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (t_attreditor *r = iw_selectedrow(x); r && en_removeattr(x, nullptr)) jinspector_tool_removeinstance(x->inspector, r);
    return iw_done(rv);
}
t_kivo_err cmd_reveal(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (x->inspector) objectlist_show(x->inspector->inspectees);
    return iw_done(rv);
}
// The mark shows when any object in the row's list has the attribute frozen. The command needs a
// settable attribute without "nofreeze".
long en_freeze(t_inspectorcontroller *x, t_symbol *s) {
    t_attreditor *r = iw_selectedrow(x);
    iw_mark(s, r && objectlist_attr_anyfrozen(r->list, r->name));
    if (!r || !iw_usercanset(r)) return 0;
    return object_attr_attr_getlong(objectlist_getfirst(r->list), r->name, iw("nofreeze")) ? 0 : 1;
}
t_kivo_err cmd_freeze(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_attreditor *r = iw_selectedrow(x);
    if (r && en_freeze(x, nullptr)) {
        // It toggles for the whole list: if any object is frozen, all are unfrozen, and otherwise
        // all are frozen. Example: two boxes with one frozen become two unfrozen.
        objectlist_freeze(r->list, r->name, objectlist_attr_anyfrozen(r->list, r->name) ? 0 : 1);
        jdataview_redrawrow(x->inspector->dv, r);
    }
    return iw_done(rv);
}
long en_unfreeze(t_inspectorcontroller *x, t_symbol *) {
    t_attreditor *r = iw_selectedrow(x);
    return r && objectlist_attr_anyfrozen(r->list, r->name) ? 1 : 0;
}
t_kivo_err cmd_unfreeze(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_attreditor *r = iw_selectedrow(x);
    if (r && en_unfreeze(x, nullptr)) {
        objectlist_freeze(r->list, r->name, 0);
        jdataview_redrawrow(x->inspector->dv, r);
    }
    return iw_done(rv);
}
t_kivo_err cmd_showattrs(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // Without a data view the command still reports success and changes nothing.
    if (!x->inspector || !x->inspector->dv) return iw_done(rv);
    t_jcolumn *c = jdataview_getnamedcolumn(x->inspector->dv, iw("attrname"));
    // The column's current visibility is flipped. A missing column counts as hidden, so the stored
    // flag and the preference become 1.
    const long now = c && jcolumn_getvisible(c) ? 0 : 1;
    if (c) jcolumn_setvisible(c, now);
    x->inspector->attrvisible = static_cast<char>(now);
    preferences_setlong("inspector_showattrs", now);
    return iw_done(rv);
}
t_kivo_err cmd_showheader(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (!x->inspector || !x->inspector->dv) return iw_done(rv);
    // Toggles the header between 24 units and hidden. The global and the preference keep the
    // choice for inspectors built later.
    const double h = jdataview_getcolumnheaderheight(x->inspector->dv) != 0 ? 0 : 24;
    jdataview_setcolumnheaderheight(x->inspector->dv, h);
    s_inspectorcontroller_showheader = h != 0 ? 1 : 0;
    preferences_setlong("inspector_showcolumnheader", s_inspectorcontroller_showheader);
    return iw_done(rv);
}
t_kivo_err cmd_nothing(t_inspectorcontroller *, t_symbol *, long, t_atom *, t_atom *rv) { return iw_done(rv); }
long en_targetcommand(t_inspectorcontroller *x, t_symbol *s) {
    // The magic check confirms the followed view is still a live object before the command is
    // forwarded to it.
    return x->target && x->target->magic == KIVO_OBJECT_MAGIC ? object_commandenabled(x->target, s) : 0;
}
t_kivo_err cmd_targetcommand(t_inspectorcontroller *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    // No live target: rv is set to -1 and the command returns no error.
    if (!x->target || x->target->magic != KIVO_OBJECT_MAGIC) {
        if (rv) atom_setlong(rv, -1);
        return KIVO_ERR_NONE;
    }
    return object_handlecommand(x->target, s, ac, av, rv);
}
long en_cut(t_inspectorcontroller *x, t_symbol *) {
    // Needs a selected row and selected cell text. The 0 argument is the one cut uses, and paste
    // passes 1.
    return iw_selectedrow(x) && x->inspector->dv && jdataview_iscelltextselected(x->inspector->dv, 0) ? 1 : 0;
}
t_kivo_err cmd_cut(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (en_cut(x, nullptr)) jdataview_cellcut(x->inspector->dv);
    return iw_done(rv);
}
t_kivo_err cmd_copy(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (x->inspector && iw_selectedrow(x)) jinspector_copy(x->inspector);
    return iw_done(rv);
}
long en_paste(t_inspectorcontroller *x, t_symbol *) {
    // Paste needs a selected row. A set 0x10 clipboard bit enables it at once. Otherwise bit 1
    // must be set and the data view must report selected cell text for argument 1.
    if (!iw_selectedrow(x)) return 0;
    const long types = jclipboard_datatypes();
    if (types & 0x10) return 1;
    return (types & 1) && x->inspector->dv && jdataview_iscelltextselected(x->inspector->dv, 1) ? 1 : 0;
}
t_kivo_err cmd_paste(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (x->inspector && iw_selectedrow(x)) jinspector_paste(x->inspector);
    return iw_done(rv);
}
// Opens the reference for the selected row's attribute. The page is "patcher" when a patcher is
// inspected. Otherwise it is the class of the boxed object: a first object reached through its
// "#B" entry or a box itself is unwrapped to its object. Example: a box holding an object of class
// slider gives "slider.kivoref.xml".
t_kivo_err cmd_attr_ref(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_attreditor *r = iw_selectedrow(x);
    if (!r) return iw_done(rv);
    std::string page = "patcher";
    if (!iw_patcherinspected(x)) {
        t_object *first = objectlist_getfirst(r->list);
        t_object *box = nullptr;
        if (first && object_classname(first) != iw("jpatcher")) object_obex_lookup(first, iw("#B"), &box);
        if (!box && first && jbox_get_object(first)) box = first;
        t_object *o = box ? jbox_get_object(box) : first;
        // The reference page of a class is named after the class.
        page = o ? object_classname(o)->name : "patcher";
    }
    std::string file = page + ".kivoref.xml";
    if (t_object *app = iw("kivo")->thing)
        object_method(app, iw("showdoc"), gensym(file.c_str()), iw("reference"), r->name);
    return iw_done(rv);
}
// Not offered for a patcher, which has no box to build from.
long en_makeselectedattr(t_inspectorcontroller *x, t_symbol *) { return iw_selectedrow(x) && !iw_patcherinspected(x); }
t_kivo_err cmd_makeselectedattr(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_attreditor *r = iw_selectedrow(x);
    if (!r || iw_patcherinspected(x) || !x->target) return iw_done(rv);
    t_object *box = objectlist_getfirst(x->inspectees);
    // The hook builds an object for the attribute from the first inspectee in the followed view.
    // Selecting it changes "selectedboxes", and that change is what moves the inspector to it.
    t_object *made = box && g_editing_hooks.quickref_makeobject
                         ? g_editing_hooks.quickref_makeobject(box, x->target, 0, r->name)
                         : nullptr;
    if (made) {
        t_atom a;
        atom_setobj(&a, made);
        object_attr_setvalueof(x->target, iw("selectedboxes"), 1, &a);
    }
    return iw_done(rv);
}
t_kivo_err cmd_sidebarpatcherinspector(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // The global keeps the choice, so sidebar controllers made later start with it.
    x->showpatcher = x->showpatcher ? 0 : 1;
    s_inspectorcontroller_showpatcherinspector = x->showpatcher;
    iw_checkselection(x, 0);
    return iw_done(rv);
}
t_kivo_err cmd_copyattribute(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (t_attreditor *r = iw_selectedrow(x)) jinspector_copyrow(x->inspector, r);
    return iw_done(rv);
}
// Reverting needs a recorded earlier value, a changed attribute and one the user may set.
long en_revert(t_inspectorcontroller *x, t_symbol *) {
    t_attreditor *r = iw_selectedrow(x);
    return r && r->revertcount > 0 && attreditor_changed(r) && iw_usercanset(r) ? 1 : 0;
}
t_kivo_err cmd_revert(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (t_attreditor *r = iw_selectedrow(x); r && en_revert(x, nullptr)) jinspector_tool_revert(x->inspector, r);
    return iw_done(rv);
}
// Enabled only when the attribute has a "default" of at least one atom. The returned atoms are
// freed, since only their count matters.
long en_setdefault(t_inspectorcontroller *x, t_symbol *) {
    t_attreditor *r = iw_selectedrow(x);
    if (!r || !iw_usercanset(r)) return 0;
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_attr_getvalueof(objectlist_getfirst(r->list), r->name, iw("default"), &ac, &av);
    if (av) sysmem_freeptr(av);
    return ac > 0 ? 1 : 0;
}
t_kivo_err cmd_setdefault(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (t_attreditor *r = iw_selectedrow(x); r && en_setdefault(x, nullptr)) jinspector_tool_default(x->inspector, r);
    return iw_done(rv);
}
long en_setnameddefault(t_inspectorcontroller *x, t_symbol *) {
    t_attreditor *r = iw_selectedrow(x);
    return r && iw_usercanset(r) && objectlist_attr_hasnameddefault_deviating(r->list, r->name) ? 1 : 0;
}
t_kivo_err cmd_setnameddefault(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (t_attreditor *r = iw_selectedrow(x); r && en_setnameddefault(x, nullptr))
        jinspector_tool_settonamedvalue(x->inspector, r);
    return iw_done(rv);
}
long en_setfrozen(t_inspectorcontroller *x, t_symbol *) {
    t_attreditor *r = iw_selectedrow(x);
    return r && iw_usercanset(r) && objectlist_attr_anyfrozen_deviating(r->list, r->name) ? 1 : 0;
}
t_kivo_err cmd_setfrozen(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (t_attreditor *r = iw_selectedrow(x); r && en_setfrozen(x, nullptr))
        jinspector_tool_settofrozenvalue(x->inspector, r);
    return iw_done(rv);
}
long en_closesidebar(t_inspectorcontroller *x, t_symbol *) { return x->sidebar ? 1 : 0; }
t_kivo_err cmd_closesidebar(t_inspectorcontroller *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // The sidebar is closed by the view it follows, when that view answers "closesidebar".
    if (x->target && iw_has(x->target, "closesidebar")) object_method(x->target, iw("closesidebar"));
    return iw_done(rv);
}
long en_title(t_inspectorcontroller *x, t_symbol *s) {
    // The mark shows whether the Inspector's view has focus. The command is always enabled.
    iw_mark(s, x->view && iw_has(x->view, "hasfocus") && object_method(x->view, iw("hasfocus")) != nullptr);
    return 1;
}
long en_sidebarpatcherinspector(t_inspectorcontroller *x, t_symbol *s) {
    iw_mark(s, x->showpatcher != 0);
    return 1;
}

// The window patcher is detached before it is freed, so its "free" does not reach iw_notify and
// iw_forget_patcher for a controller being freed. The boxes go with the patcher.
void iw_free(t_inspectorcontroller *x) {
    if (x->app) object_detach_byptr(x, x->app);
    if (x->target) object_detach_byptr(x, x->target);
    if (x->tab) object_detach_byptr(x, x->tab);
    if (x->inspector) object_detach_byptr(x, &x->inspector->b.b_ob);
    if (x->inspectees) {
        objectlist_detach(x->inspectees, &x->ob);
        object_free(x->inspectees);
    }
    if (x->columnwidths) object_free(x->columnwidths);
    if (t_object *p = x->patcher) {
        object_detach_byptr(x, p);
        x->patcher = nullptr;
        object_free(p);
    }
    if (s_inspectorcontroller_instance == x) s_inspectorcontroller_instance = nullptr;
}

t_object *iw_new(long sidebar) {
    // Fields not set here start at zero from object_alloc.
    auto *x = static_cast<t_inspectorcontroller *>(object_alloc(s_controller_class));
    if (!x) return nullptr;
    x->dragging = 1;
    x->tabheight = kTabHeight;
    x->sidebar = sidebar;
    x->showpatcher = s_inspectorcontroller_showpatcherinspector;
    // The app is followed only when the "kivo" symbol's thing is a live object. Otherwise it is
    // dropped, so no "activewindow" changes arrive.
    x->app = iw("kivo")->thing;
    if (x->app && x->app->magic == KIVO_OBJECT_MAGIC) object_attach_byptr_register(x, x->app, iw("nobox"));
    else x->app = nullptr;
    return &x->ob;
}

// ---- preferences

t_kivo_err pref_rect_get(t_object *, t_object *, long *ac, t_atom **av) {
    // Answers the saved rect as four floats, in the order x, y, width, height.
    t_atom items[4];
    for (int i = 0; i < 4; ++i) atom_setfloat(items + i, s_inspectorcontroller_saverect[i]);
    return kivo::attr::answer_atoms(ac, av, items, 4);
}
t_kivo_err pref_rect_set(t_object *, t_object *, long ac, t_atom *av) {
    // Any invalid input leaves the saved rect unchanged and still returns no error: fewer than
    // four atoms, a non-number, NaN (which fails r == r), a value beyond ±1e6, or a negative size.
    // Example: 10 20 -5 300 is rejected.
    if (ac < 4 || !av) return KIVO_ERR_NONE;
    double r[4];
    for (int i = 0; i < 4; ++i) {
        if (atom_gettype(av + i) != AT_LONG && atom_gettype(av + i) != AT_FLOAT) return KIVO_ERR_NONE;
        r[i] = atom_getfloat(av + i);
        // A rectangle that is not finite would place the window nowhere.
        if (!(r[i] == r[i]) || r[i] > 1e6 || r[i] < -1e6) return KIVO_ERR_NONE;
    }
    if (r[2] < 0 || r[3] < 0) return KIVO_ERR_NONE;
    std::copy(r, r + 4, s_inspectorcontroller_saverect);
    return KIVO_ERR_NONE;
}
t_kivo_err pref_tab_get(t_object *, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_long(ac, av, s_jinspector_lasttabview);
}
t_kivo_err pref_tab_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av || (atom_gettype(av) != AT_LONG && atom_gettype(av) != AT_FLOAT)) return KIVO_ERR_NONE;
    const t_atom_long v = atom_getlong(av);
    // Accepts -1 (none) up to JINSPECTOR_VIEW_CATEGORY. Other values are ignored.
    if (v >= -1 && v <= JINSPECTOR_VIEW_CATEGORY) s_jinspector_lasttabview = v;
    return KIVO_ERR_NONE;
}
t_kivo_err pref_showattrs_get(t_object *, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_long(ac, av, s_jinspector_showattrs);
}
t_kivo_err pref_showattrs_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac >= 1 && av && (atom_gettype(av) == AT_LONG || atom_gettype(av) == AT_FLOAT))
        s_jinspector_showattrs = atom_getlong(av) != 0;
    return KIVO_ERR_NONE;
}
t_kivo_err pref_showheader_get(t_object *, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_long(ac, av, s_inspectorcontroller_showheader);
}
t_kivo_err pref_showheader_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac >= 1 && av && (atom_gettype(av) == AT_LONG || atom_gettype(av) == AT_FLOAT))
        s_inspectorcontroller_showheader = atom_getlong(av) != 0;
    return KIVO_ERR_NONE;
}

// ---- the category popup of the All tab

uint64_t iw_now_ms() {
    using namespace std::chrono;
    // Milliseconds on the steady clock, which never runs backward, so the popup interval below
    // cannot come out negative from a clock change.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Deferred from jinspector_tabdrag, so the category opens after the popup menu has returned. s
// carries the chosen category.
void iw_opencategory(void *o, t_symbol *s, short, t_atom *) {
    jinspector_opencategory(static_cast<t_jinspector *>(o), s);
}

} // namespace

// ---- the window routines

t_object *inspector_makepatcher(t_object *owner, const double rect[4], t_symbol *toolbarid) {
    // Makes the locked window patcher. The default focus box "insp" is the varname
    // inspector_makeinspector gives the inspector. "nomenu" and "exec" are sent once the patcher
    // exists, and an owner is attached so it hears the patcher's "free".
    const t_jrgba bg = jcolor_named("inspector_background", {0.2, 0.2, 0.2, 1});
    // A dictionary rather than formatted text: a long translated title or
    // toolbar id is kept whole.
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor %.6f %.6f %.6f %.6f @presentation 0 "
                                         "@noedit 1 @defaultfocusbox insp",
                                         rect[0], rect[1], rect[2], rect[3], bg.red, bg.green, bg.blue, bg.alpha);
    if (!d) return nullptr;
    dictionary_appendsym(d, iw("title"), gensym_tr("inspector"));
    dictionary_appendsym(d, iw("toolbarid"), toolbarid ? toolbarid : iw(""));
    auto *p = jpatcher_new_lockedwindow(d);
    if (!p) return nullptr;
    t_atom w;
    atom_setsym(&w, iw("nomenu"));
    object_method_typed(p, iw("window"), 1, &w, nullptr);
    atom_setsym(&w, iw("exec"));
    object_method_typed(p, iw("window"), 1, &w, nullptr);
    if (owner) iw_attach(owner, p, "nobox");
    return p;
}

// Builds the inspector box below the tab bars. Example: a 500 × 400 patcher with tabbar 1,
// secondbar 0 and tabheight 30 gives a rect of 0 30 500 370. The inspectees are passed as handles.
// Returns null with an error unless the made box holds an object of class "inspector".
t_jinspector *inspector_makeinspector(t_object *owner, t_object *patcher, long count, t_object **objects,
                                      const t_jrgba *background, const t_jrgba *stripe, double tabheight,
                                      long boxtarget, long attrvisible, long tabbar, long secondbar) {
    if (!patcher) return nullptr;
    t_rect r{};
    object_attr_get_rect(patcher, iw("rect"), &r);
    double y = 0, h = r.height;
    if (tabbar) y += tabheight, h -= tabheight;
    if (secondbar) y += tabheight, h -= tabheight;
    const t_jrgba bg = background ? *background : t_jrgba{0.2, 0.2, 0.2, 1};
    const t_jrgba st = stripe ? *stripe : bg;
    t_dictionary *box = dictionary_sprintf(
        "@kivoclass inspector @patching_rect %.6f %.6f %.6f %.6f @autosize 1 @fontsize 14. @rowheight 24. "
        "@frgba %.3f %.3f %.3f %.3f @brgba %.3f %.3f %.3f %.3f @boxtarget %ld @attrvisible %ld",
        0.0, y, r.width, std::max(h, 0.0), bg.red, bg.green, bg.blue, bg.alpha, st.red, st.green, st.blue, st.alpha,
        boxtarget ? 1L : 0L, attrvisible ? 1L : 0L);
    t_jinspector *made = nullptr;
    if (box) {
        dictionary_appendsym(box, iw("fontname"), gensym(systemfontname()));
        // A negative count makes an empty array rather than a huge one.
        std::vector<t_atom> handles(static_cast<size_t>(std::max(count, 0L)));
        for (long i = 0; i < count; ++i) atom_setlong(&handles[static_cast<size_t>(i)], objectlist_handle_of(objects[i]));
        dictionary_appendatoms(box, iw("inspectees"), count, handles.data());
        t_dictionary *wrap = dictionary_new();
        dictionary_appenddictionary(wrap, iw("box"), &box->ob);
        made = reinterpret_cast<t_jinspector *>(newobject_fromdictionary(patcher, wrap));
        object_free(wrap);
    }
    t_object *o = made ? jbox_get_object(&made->b.b_ob) : nullptr;
    // The result is the box's object, and only one of class "inspector" counts as made.
    made = o && object_classname(o) == iw("inspector") ? reinterpret_cast<t_jinspector *>(o) : nullptr;
    if (!made) {
        object_error(owner, "could not make inspector");
        return nullptr;
    }
    if (owner) {
        iw_attach(owner, &made->b.b_ob, "box");
        // The owner is attached to hear the box's "free", and it is set as the inspector's
        // controller.
        object_attr_setobj(&made->b.b_ob, iw("controller"), owner);
    }
    object_attr_setsym(&made->b.b_ob, iw("varname"), iw("insp"));
    return made;
}

// Makes the optional separator line and the four-label tab row across the top. The line is made
// only when "live.line" exists, and the row only when "tab" exists. The second label comes from
// the owner's "getcommontabname" when it answers. Extra attributes, given as text, are parsed and
// appended key by key. The inspector's drag callback is installed so dragging on a tab can open
// the category popup.
t_object *inspector_maketab(t_object *owner, t_object *patcher, t_jinspector *inspector, t_object **line,
                            const char *extra, double tabheight) {
    // *line is cleared first, so a caller never keeps an old line after a failure.
    if (line) *line = nullptr;
    if (!patcher) return nullptr;
    tabbox_initclass();
    t_rect r{};
    object_attr_get_rect(patcher, iw("rect"), &r);
    if (line && class_findbyname(iw("box"), iw("live.line")))
        *line = newobject_sprintf(patcher, "@kivoclass live.line @patching_rect 0. %.2f %.2f 2. @linecolor 0.5 0.5 0.5 1.0",
                                  tabheight - 1, r.width);
    if (!class_findbyname(iw("box"), iw("tab"))) return nullptr;
    t_symbol *common = gensym_tr("Layout");
    if (owner && iw_has(owner, "getcommontabname"))
        if (auto *s = static_cast<t_symbol *>(object_method(owner, iw("getcommontabname")))) common = s;
    t_symbol *labels[4] = {gensym_tr("Basic"), common, gensym_tr("Recent"), jinspector_alllabel()};
    const t_jrgba tabcolor = jcolor_named("toolbar_enabled_off", {0.35, 0.35, 0.35, 1});
    const t_jrgba htabcolor = jcolor_named("inspector_tab", {0.45, 0.6, 0.8, 1});
    t_dictionary *d = dictionary_sprintf(
        "@kivoclass tab @patching_rect 0. 0. %.6f %.6f @fontsize 11.6 @tabcolor %.2f %.2f %.2f 1. @fontface 1 "
        "@mode 1 @htabcolor %.2f %.2f %.2f 1. @valign 1 @segmented 1 @colorselectedtext 1",
        r.width, tabheight, tabcolor.red, tabcolor.green, tabcolor.blue, htabcolor.red, htabcolor.green, htabcolor.blue);
    if (!d) return nullptr;
    dictionary_appendsym(d, iw("fontname"), gensym(systemfontname()));
    t_atom tabs[4];
    for (int i = 0; i < 4; ++i) atom_setsym(tabs + i, labels[i]);
    dictionary_appendatoms(d, iw("tabs"), 4, tabs);
    dictionary_appendsym(d, iw("annotation_name"), gensym_tr("View Selector"));
    dictionary_appendsym(d, iw("annotation"), gensym_tr("Use this tab to filter the attributes you are viewing"));
    if (extra && extra[0]) {
        if (t_dictionary *more = dictionary_sprintf("%s", extra)) {
            long n = 0;
            t_symbol **keys = nullptr;
            dictionary_getkeys(more, &n, &keys);
            for (long i = 0; i < n; ++i) {
                long ac = 0;
                t_atom *av = nullptr;
                dictionary_getatoms(more, keys[i], &ac, &av);
                dictionary_appendatoms(d, keys[i], ac, av);
            }
            if (keys) dictionary_freekeys(more, n, keys);
            object_free(more);
        }
    }
    t_dictionary *wrap = dictionary_new();
    dictionary_appenddictionary(wrap, iw("box"), &d->ob);
    t_object *tab = newobject_fromdictionary(patcher, wrap);
    object_free(wrap);
    if (!tab) return nullptr;
    if (inspector) object_method(tab, iw("setdragcallback"), reinterpret_cast<void *>(&jinspector_tabdrag), inspector);
    return tab;
}

// Lays the boxes out from the first view's rect, or the patcher's when there is no view. A
// non-positive width changes nothing. Example: 500 × 400 with tabheight 30 gives a tab row of 0 0
// 500 30, a line of 0 29 500 2, and an inspector of 0 30 500 370.
void inspector_resized(t_object *patcher, t_jinspector *inspector, t_object *tab, double tabheight, t_object *line) {
    t_object *view = iw_firstview(patcher);
    t_rect r{};
    if (view) object_attr_get_rect(view, iw("rect"), &r);
    else if (patcher) object_attr_get_rect(patcher, iw("rect"), &r);
    if (r.width <= 0) return;
    if (tab) {
        t_rect t{0, 0, r.width, tabheight};
        jbox_set_patching_rect(tab, &t);
    }
    if (line) {
        t_rect l{0, tabheight - 1, r.width, 2};
        jbox_set_patching_rect(line, &l);
    }
    if (inspector) {
        t_rect i{0, tabheight, r.width, std::max(0.0, r.height - tabheight)};
        jbox_set_patching_rect(&inspector->b.b_ob, &i);
    }
}

// Opens a popup of categories when the All tab is dragged on. A null name ends the drag and resets
// lastpopup to 0. lastpopup is 1 while a popup is open and otherwise holds the time the last one
// closed. A drag within 1001 ms of that close opens nothing.
void jinspector_tabdrag(void *inspector, t_object *tab, t_symbol *name, double offset) {
    auto *x = static_cast<t_jinspector *>(inspector);
    if (!x) return;
    if (!name) {
        x->lastpopup = 0;
        return;
    }
    if (name != jinspector_alllabel()) return;
    if (x->lastpopup == 1 || (x->lastpopup && iw_now_ms() - x->lastpopup < 1001)) return;
    long n = 0;
    t_symbol **cats = nullptr;
    jinspector_getcategories(x, &n, &cats);
    // Without categories no menu is made, and only the category array is freed.
    t_jpopupmenu *menu = n > 0 ? jpopupmenu_create() : nullptr;
    if (!menu) {
        if (cats) sysmem_freeptr(cats);
        return;
    }
    x->lastpopup = 1;
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    for (long i = 0; i < n; ++i) {
        std::string label = cats[i]->name;
        t_jsurface *icon = nullptr;
        // A name containing ".svg" gets an icon and loses its last four characters. Example:
        // "Color.svg" is shown as "Color".
        if (label.size() > 4 && label.find(".svg") != std::string::npos) {
            icon = jinspector_svgicon(cats[i]);
            label.resize(label.size() - 4);
        }
        // Item ids start at 1, so 0 from the popup means nothing was chosen.
        jpopupmenu_additem(menu, static_cast<int>(i + 1), label.c_str(), nullptr, 0, 0, icon);
    }
    t_rect r{};
    jbox_get_patching_rect(tab, &r);
    t_rect screen{r.x + offset, r.y, r.width - offset, r.height};
    if (t_object *view = iw_firstview(jbox_get_patcher(tab))) {
        double sx = 0, sy = 0;
        // The menu goes below the tab, shifted by offset, in screen coordinates when the tab's
        // patcher has a view.
        patcherview_canvas_to_screen(view, r.x + offset, r.y, &sx, &sy);
        screen.x = sx;
        screen.y = sy;
    }
    const int chosen = jpopupmenu_popup_belowrect(menu, screen, 0);
    jpopupmenu_destroy(menu);
    // The chosen symbol is passed by value before the array that held it is freed.
    if (chosen > 0 && chosen <= n) defer_low(x, iw_opencategory, cats[chosen - 1], 0, nullptr);
    if (cats) sysmem_freeptr(cats);
    // The close time starts the interval that blocks an immediate reopen.
    x->lastpopup = iw_now_ms();
}

long jinspector_lasttabview(void) { return static_cast<long>(s_jinspector_lasttabview); }
long jinspector_showattrs(void) { return static_cast<long>(s_jinspector_showattrs); }
t_hashtab *jinspector_classtabs(void) { return s_jinspector_classtabs; }

// ---- the controller

void inspectorcontroller_initclass(void) {
    // Runs once. Later calls return at once, so every public entry point can call it.
    if (s_controller_class) return;
    tabbox_initclass();
    t_class *c = class_new("inspectorcontroller", nullptr, as_method(iw_free), sizeof(t_inspectorcontroller), nullptr, 0);
    if (!c) return;
    class_addmethod(c, as_method(iw_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(iw_updatecommand), "updatecommand", AT_CANT, 0);
    class_addmethod(c, as_method(iw_patcherview_invis), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(iw_performsearch), "performsearch", AT_SYM, 0);
    class_addmethod(c, as_method(iw_checkselection_msg), "checkselection", AT_DEFLONG, 0);
    class_addmethod(c, as_method(iw_forcecheck), "forcecheck", 0);
    class_addmethod(c, as_method(iw_getcommontabname), "getcommontabname", AT_CANT, 0);
    class_addmethod(c, as_method(iw_getcommontabfiltermethod), "getcommontabfiltermethod", AT_CANT, 0);
    class_addmethod(c, as_method(iw_matchinspectees), "matchinspectees", AT_CANT, 0);
    class_addmethod(c, as_method(iw_getfontview), "getfontview", AT_CANT, 0);
    class_addmethod(c, as_method(iw_updatelookandfeel), "updatelookandfeel", 0);
    class_addmethod(c, as_method(iw_toolbarcommandvisible), "toolbarcommandvisible", AT_CANT, 0);
    // "activeview" is stored straight into the struct by offset, so the view can set it around a
    // command.
    class_addattr(c, attr_offset_new("activeview", iw("object"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_inspectorcontroller, activeview))));
    struct Command {
        const char *name;
        Cmd fn;
        En enabler;
    };
    // Each command is paired with the enabler that "updatecommand" and the menus consult. "undo"
    // and "redo" are forwarded to the followed view. The three commands that only carry an enabler
    // do nothing when run.
    static const Command commands[] = {
        {"addattr", cmd_addattr, en_inspector},
        {"removeattr", cmd_removeattr, en_removeattr},
        {"attr_reveal", cmd_reveal, en_inspector},
        {"freeze", cmd_freeze, en_freeze},
        {"unfreeze", cmd_unfreeze, en_unfreeze},
        {"showattrs", cmd_showattrs, en_showattrs},
        {"showheader", cmd_showheader, en_showheader},
        {"showattrdetails", cmd_nothing, en_showattrdetails},
        {"undo", cmd_targetcommand, en_targetcommand},
        {"redo", cmd_targetcommand, en_targetcommand},
        {"cut", cmd_cut, en_cut},
        {"copy", cmd_copy, en_row},
        {"paste", cmd_paste, en_paste},
        {"attr_ref", cmd_attr_ref, en_row},
        {"makeselectedattr", cmd_makeselectedattr, en_makeselectedattr},
        {"sidebarpatcherinspector", cmd_sidebarpatcherinspector, en_sidebarpatcherinspector},
        {"copyattribute", cmd_copyattribute, en_row},
        {"revert", cmd_revert, en_revert},
        {"setdefault", cmd_setdefault, en_setdefault},
        {"setnameddefault", cmd_setnameddefault, en_setnameddefault},
        {"setfrozen", cmd_setfrozen, en_setfrozen},
        {"closesidebar", cmd_closesidebar, en_closesidebar},
        {"sidebarsearchbarenabler", cmd_nothing, en_always},
        {"titleenabler", cmd_nothing, en_title},
    };
    for (const Command &cmd : commands)
        class_addcommand(c, reinterpret_cast<method>(reinterpret_cast<void (*)()>(cmd.fn)),
                         reinterpret_cast<method>(reinterpret_cast<void (*)()>(cmd.enabler)), nullptr, iw(cmd.name));
    class_register(iw("nobox"), c);
    s_controller_class = c;
    // The class-tab table is made once and shared with the object lists, which fill it.
    if (!s_jinspector_classtabs) s_jinspector_classtabs = hashtab_new(0);
    objectlist_setclasstabs(s_jinspector_classtabs);
    if (!s_inspectorcontroller_instances) s_inspectorcontroller_instances = new std::map<t_object *, t_inspectorcontroller *>;
    // The four preferences are hidden. Their getters and setters read and write the globals above.
    const long hidden = PREFERENCES_FLAG_HIDDEN;
    preferences_define("inspectorwindow_rect", "atom", "Inspector Location", "rect", "Inspector", 0,
                       as_method(pref_rect_get), as_method(pref_rect_set), hidden);
    preferences_define("inspector_tab", "long", "Inspector Tab", nullptr, "Inspector", 0, as_method(pref_tab_get),
                       as_method(pref_tab_set), hidden);
    preferences_define("inspector_showattrs", "long", "Inspector Show Attribute Names", nullptr, "Inspector", 0,
                       as_method(pref_showattrs_get), as_method(pref_showattrs_set), hidden);
    preferences_define("inspector_showcolumnheader", "long", "Inspector Show Column Header", nullptr, "Inspector", 0,
                       as_method(pref_showheader_get), as_method(pref_showheader_set), hidden);
}

t_object *inspectorcontroller_global(void) {
    inspectorcontroller_initclass();
    // Made lazily on first use. iw_free clears the pointer, so a later call makes a new one.
    if (!s_inspectorcontroller_instance && s_controller_class)
        s_inspectorcontroller_instance = reinterpret_cast<t_inspectorcontroller *>(iw_new(0));
    return s_inspectorcontroller_instance ? &s_inspectorcontroller_instance->ob : nullptr;
}

// Picks a controller and shows count objects from view. A sidebar reuses the controller of the
// view's holder or makes one. A window uses the global controller. Lays out after the setup.
t_object *inspectorcontroller_setup(t_object *view, long count, t_atom *atoms, long sidebar) {
    t_object *holder = iw_getholder(view);
    t_inspectorcontroller *x = nullptr;
    if (sidebar) {
        inspectorcontroller_initclass();
        auto it = s_inspectorcontroller_instances->find(holder);
        if (it != s_inspectorcontroller_instances->end()) {
            x = it->second;
        } else if ((x = reinterpret_cast<t_inspectorcontroller *>(iw_new(1)))) {
            (*s_inspectorcontroller_instances)[holder] = x;
        }
    } else {
        x = iw_cast(inspectorcontroller_global());
    }
    if (!x) return nullptr;
    // An empty call for a new view makes that view the followed one before the setup.
    if (count == 0 && view && view != x->target) {
        // A view not followed yet: its patcher is what "nothing selected"
        // shows.
        if (x->target) object_detach_byptr(x, x->target);
        x->target = view;
        iw_attach(&x->ob, view, "nobox");
    }
    iw_setup(x, view, count, atoms);
    iw_layout(x);
    return &x->ob;
}

// Shows the controller's window or sidebar and returns its view. A window is made visible, its
// first view is followed as x->view, and its content size is held between 310 × 280 and 3000 ×
// 3000. A sidebar makes its own patcherview once and opens it in the drawer of the target's root
// view. With edit, the All tab is chosen and editing of "varname" starts.
t_object *inspectorcontroller_vis(t_object *controller, long edit) {
    t_inspectorcontroller *x = iw_cast(controller);
    if (!x || !x->patcher) return nullptr;
    if (!x->sidebar) {
        object_method(x->patcher, iw("vis"));
        t_object *v = iw_firstview(x->patcher);
        if (v && v != x->view) {
            if (x->view) object_detach_byptr(x, x->view);
            x->view = v;
            object_attr_setobj(v, iw("owner"), &x->ob);
            iw_attach(&x->ob, v, "nobox");
        }
        t_atom a[5];
        atom_setsym(a, iw("constraincontent"));
        atom_setlong(a + 1, 310);
        atom_setlong(a + 2, 280);
        atom_setlong(a + 3, 3000);
        atom_setlong(a + 4, 3000);
        object_method_typed(x->patcher, iw("window"), 5, a, nullptr);
    } else {
        if (!x->sidebarview) {
            t_atom a[2];
            atom_setobj(a, x->patcher);
            atom_setsym(a + 1, iw(""));
            // The sidebar's view is made once and kept. Later calls reuse it until the window
            // patcher is freed.
            x->sidebarview = static_cast<t_object *>(object_new_typed(iw("nobox"), iw("patcherview"), 2, a));
            if (x->sidebarview) {
                object_attr_setobj(x->sidebarview, iw("owner"), &x->ob);
                iw_attach(&x->ob, x->sidebarview, "nobox");
            }
        }
        x->view = x->sidebarview;
        t_object *root = nullptr;
        if (iw_has(x->target, "rootpatcherview")) object_method(x->target, iw("rootpatcherview"), &root);
        if (root && x->view && iw_has(root, "opendrawerwithpatcherview"))
            object_method(root, iw("opendrawerwithpatcherview"), x->view);
    }
    iw_layout(x);
    if (x->inspector && edit) {
        if (x->tab) object_method(x->tab, iw("int"), reinterpret_cast<void *>(static_cast<t_atom_long>(JINSPECTOR_VIEW_ALL)));
        object_method(&x->inspector->b.b_ob, iw("editattr"), iw("varname"), 0);
    }
    return x->view;
}

void inspectorcontroller_checkselection(t_object *controller, long force) {
    if (t_inspectorcontroller *x = iw_cast(controller)) iw_checkselection(x, force);
}

t_jinspector *inspectorcontroller_inspector(t_object *controller) {
    t_inspectorcontroller *x = iw_cast(controller);
    return x ? x->inspector : nullptr;
}
t_object *inspectorcontroller_patcher(t_object *controller) {
    t_inspectorcontroller *x = iw_cast(controller);
    return x ? x->patcher : nullptr;
}
t_object *inspectorcontroller_tab(t_object *controller) {
    t_inspectorcontroller *x = iw_cast(controller);
    return x ? x->tab : nullptr;
}

// Inspects the given boxes in the global Inspector window. Null and non-object atoms are dropped
// first, so a one-atom empty selection counts as no boxes. With no boxes, the view's current
// selection decides what is shown.
void inspectorcontroller_inspect(t_object *view, long count, t_atom *boxes) {
    // An empty selection may arrive as one atom holding nothing.
    std::vector<t_atom> objects;
    for (long i = 0; i < count && boxes; ++i)
        if (atom_gettype(boxes + i) == AT_OBJ && atom_getobj(boxes + i)) objects.push_back(boxes[i]);
    const long n = static_cast<long>(objects.size());
    // The view selects what it is asked to inspect, so that the Inspector,
    // which follows the view's selection, keeps showing it.
    if (n > 0 && view && object_classname(view) == iw("patcherview")) {
        std::vector<t_atom> cur = iw_selection(view);
        bool same = cur.size() == objects.size();
        // The comparison is order-sensitive, so the same boxes in another order are selected
        // again.
        for (size_t i = 0; same && i < cur.size(); ++i) same = atom_getobj(&cur[i]) == atom_getobj(&objects[i]);
        if (!same) object_attr_setvalueof(view, iw("selectedboxes"), n, objects.data());
    }
    t_object *c = inspectorcontroller_setup(view, n, objects.data(), 0);
    if (!c) return;
    inspectorcontroller_vis(c, 0);
    // With no boxes, the selection check shows the view's selection, or its patcher, or nothing.
    if (n == 0) inspectorcontroller_checkselection(c, 0);
}
