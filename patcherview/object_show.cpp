/*
 * Taking the user from an object to where it lives: object_reveal finds
 * (and when asked opens) the patcher view that shows an object, then
 * object_show and object_show_ifvisible tinge the objects' boxes there and
 * object_inspect opens the inspector on them.
 *
 * Invariants:
 * - An object's patcher is its "#P" entry; a box without one (a box class
 *   whose box is the object, or an object box) is looked up through its
 *   inner object, then as a box of a patcher.
 * - A patcher shown inside a "bpatcher" box is revealed in a view of its
 *   own when it has one (a window, or what its associated object opens),
 *   the box's view only as the last resort.
 * - object_tinge hands at most kMaxTinged objects to the view.
 * Main thread only.
 */
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "kivo/class.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/object.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/symbol.h"
#include "patcherview/findbar.h"
#include "patcherview/patcherview_internal.h"
#include "patcherview/viewframe.h"

namespace {

constexpr long kMaxTinged = 256;

t_symbol *rv_sym(const char *s) { return gensym(s); }

bool rv_has(t_object *o, const char *selector) {
    return o && zgetfn(o, rv_sym(selector)) != nullptr;
}

t_object *rv_patcher_entry(t_object *o) {
    t_object *p = nullptr;
    if (o) object_obex_lookup(o, rv_sym("#P"), &p);
    return p;
}

bool rv_is_box_class(t_object *o) {
    if (!o) return false;
    if (object_classname(o) == rv_sym("newobj")) return true;
    t_class *c = object_class(o);
    return c && (c->flags & CLASS_FLAG_UIOBJECT);
}

// The patcher an object lives in, or null.
t_object *rv_patcher_of(t_object *o) {
    if (!o) return nullptr;
    if (t_object *p = rv_patcher_entry(o)) return p;
    if (rv_is_box_class(o))
        if (t_object *p = rv_patcher_entry(jbox_get_object(o))) return p;
    // Boxes without an inner object of their own (messages, comments) know
    // their patcher as boxes; jbox_get_patcher answers null for others.
    if (t_object *p = jbox_get_patcher(o)) return p;
    t_object *box = nullptr;
    object_obex_lookup(o, rv_sym("#B"), &box);
    return box ? jbox_get_patcher(box) : nullptr;
}

t_object *rv_holder_of(t_object *view) {
    t_object *h = nullptr;
    if (rv_has(view, "getholder")) object_method(view, rv_sym("getholder"), &h);
    return h;
}

t_object *rv_assoc_of(t_object *patcher) {
    t_object *a = nullptr;
    if (rv_has(patcher, "getassoc")) object_method(patcher, rv_sym("getassoc"), &a);
    return a;
}

t_object *rv_openassoc(t_object *patcher) {
    t_object *assoc = rv_assoc_of(patcher);
    if (!rv_has(assoc, "openassoc")) return nullptr;
    return static_cast<t_object *>(object_method(assoc, rv_sym("openassoc"), patcher));
}

// The view of a patcher shown inside a bpatcher that the user can be taken
// to: a view of its own, else what its associated object opens, else a
// new one, else the bpatcher's own view.
t_object *rv_view_outside_bpatcher(t_object *patcher) {
    const long n = object_attr_getlong(patcher, rv_sym("numviews"));
    t_object *fallback = nullptr;
    for (long i = 0; i < n; ++i) {
        auto *view = static_cast<t_object *>(object_method(patcher, rv_sym("getnthview"), reinterpret_cast<void *>(i)));
        if (!view) continue;
        t_object *holder = rv_holder_of(view);
        if (holder && object_classname(holder) == rv_sym("bpatcher_holder")) {
            if (!fallback) fallback = view;
            continue;
        }
        return view;
    }
    if (t_object *view = rv_openassoc(patcher)) return view;
    t_atom a;
    atom_setobj(&a, patcher);
    if (auto *view = static_cast<t_object *>(object_new_typed(rv_sym("nobox"), rv_sym("patcherview"), 1, &a)))
        return view;
    return fallback;
}

std::vector<t_atom> rv_atoms(long count, t_object **objects) {
    std::vector<t_atom> out;
    for (long i = 0; i < count && static_cast<long>(out.size()) < kMaxTinged; ++i) {
        if (!objects[i]) continue;
        t_atom a;
        atom_setobj(&a, objects[i]);
        out.push_back(a);
    }
    return out;
}

} // namespace

extern "C" {

long patcherview_showtab(t_object *view) {
    t_patcherview *x = view ? patcherview_cast(view) : nullptr;
    if (!x || !x->wind) return -1;
    t_object *root = nullptr;
    object_method(view, rv_sym("rootpatcherview"), &root);
    t_patcherview *r = root ? patcherview_cast(root) : nullptr;
    if (!r) r = x;
    patcherview_dovisible(r, 1);
    auto *component = static_cast<juce::Component *>(r->framecomponent);
    kivo::pv::ViewFrame *frame = kivo::pv::viewFrameOf(component);
    auto *tabs = dynamic_cast<kivo::pv::FindBarFrame *>(component);
    if (!frame || !tabs || !frame->getCurrentTabPatcherview()) return -1;
    if (frame->getCurrentTabPatcherview() == view) return 0;
    return tabs->showTabForPatcherview(view) ? 0 : -1;
}

t_object *object_reveal(t_object *o, long open) {
    t_object *patcher = rv_patcher_of(o);
    if (!patcher) return nullptr;
    if (!open) return jpatcher_get_firstview(patcher);
    t_object *view = nullptr;
    if (jpatcher_containedwithin(patcher, rv_sym("bpatcher"), 0))
        view = rv_view_outside_bpatcher(patcher);
    else
        view = jpatcher_get_firstview(patcher);
    if (t_object *opened = rv_openassoc(patcher)) view = opened;
    if (!view) {
        object_method(patcher, rv_sym("vis"));
        return jpatcher_get_firstview(patcher);
    }
    // A view with a window comes up with it (on its tab, made current); a
    // view that still does not show is shown itself.
    if (patcherview_showtab(view) != 0 && !patcherview_get_visible(view)) object_method(view, rv_sym("vis"));
    return view;
}

void object_tinge(t_object *view, long count, t_object **objects, void *data) {
    if (!view || count < 1 || !objects) return;
    std::vector<t_atom> atoms = rv_atoms(count, objects);
    if (atoms.empty()) return;
    object_method(view, rv_sym("tinge"), reinterpret_cast<void *>(static_cast<t_ptr_int>(atoms.size())),
                  atoms.data(), data, reinterpret_cast<void *>(1L), reinterpret_cast<void *>(1L));
}

void object_show(long count, t_object **objects, void *data) {
    if (count < 1 || !objects || !objects[0]) return;
    if (t_object *view = object_reveal(objects[0], 1)) object_tinge(view, count, objects, data);
}

void object_show_ifvisible(long count, t_object **objects, void *data) {
    if (count < 1 || !objects || !objects[0]) return;
    t_object *view = object_reveal(objects[0], 0);
    // A patcher whose window is closed (or was never shown) stays as it is.
    if (view && patcherview_get_visible(view)) object_tinge(view, count, objects, data);
}

void *object_inspect(long count, t_object **objects) {
    if (count < 1 || !objects || !objects[0]) return nullptr;
    t_object *view = object_reveal(objects[0], 1);
    if (!view) return nullptr;
    std::vector<t_atom> boxes;
    for (long i = 0; i < count; ++i) {
        t_object *box = nullptr;
        if (objects[i]) object_obex_lookup(objects[i], rv_sym("#B"), &box);
        if (!box) continue;
        t_atom a;
        atom_setobj(&a, box);
        boxes.push_back(a);
    }
    if (!boxes.empty() && rv_has(view, "inspector"))
        object_method(view, rv_sym("inspector"), reinterpret_cast<void *>(static_cast<t_ptr_int>(boxes.size())),
                      boxes.data());
    return nullptr;
}

} // extern "C"
