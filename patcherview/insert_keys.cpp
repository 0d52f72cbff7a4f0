/*
 * "insertobj CLASS" from a key command: a new box of the class at the
 * mouse position (canvas units, snapped to the grid by the canvas), made
 * through the editing controller as one undoable step and selected. A box
 * with a text field starts with its text in editing, as a new object box
 * does; the object box itself is made by the new-object-box command.
 *
 * Only an unlocked view places boxes: in a locked one the keys are the
 * boxes'.
 */
#include "patcherview/insert_keys.h"

#include <cmath>

#include "kivo/attr.h"
#include "boxes/jbox_internal.h"
#include "kernel/classhelp.h"
#include "kivo/class.h"
#include "kivo/dictionary.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcherview/commands.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcherview_internal.h"

namespace {

using kivo::classhelp::M;

// The class's default size (its "patching_rect" default, loading the class
// when it is not yet); a box of no size would count as outside the view and
// be moved away from the point.
void default_size(t_object *patcher, t_symbol *cls, double *w, double *h) {
    *w = 50;
    *h = 22;
    t_jpatcher *jp = jpatcher_cast(patcher);
    t_symbol *ns = jp && jp->classnamespace ? jp->classnamespace : gensym("box");
    t_class *c = class_findbyname(ns, cls);
    t_object *attr = c ? class_attr_get(c, gensym("patching_rect")) : nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (attr && !object_attr_getvalueof(attr, gensym("default"), &ac, &av) && ac >= 4 && av) {
        if (atom_getfloat(av + 2) > 0) *w = atom_getfloat(av + 2);
        if (atom_getfloat(av + 3) > 0) *h = atom_getfloat(av + 3);
    }
    if (av) sysmem_freeptr(av);
}

// Classes that draw themselves are boxes of their own; any other class is
// an object box holding it, made as if its name had been typed.
bool draws_itself(t_object *patcher, t_symbol *cls) {
    t_jpatcher *jp = jpatcher_cast(patcher);
    t_symbol *ns = jp && jp->classnamespace ? jp->classnamespace : gensym("box");
    t_class *c = class_findbyname(ns, cls);
    return c && class_is_jbox(c);
}

void insert_at(t_object *view, t_symbol *cls, double x, double y) {
    t_patcherview *pv = patcherview_cast(view);
    PatcherComponent *pc = patcherview_canvas(view);
    if (!cls || !cls->name[0] || !pv || !pc || !std::isfinite(x) || !std::isfinite(y)) return;
    if (cls == gensym("newobj")) {
        patcherview_newobjectbox(view, t_pt{x, y});
        return;
    }
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(pv->patcher));
    if (!c) return;
    pc->endEditBox();
    t_dictionary *d = dictionary_new();
    if (!d) return;
    double w = 0, h = 0;
    default_size(pv->patcher, cls, &w, &h);
    t_atom rect[4];
    atom_setfloat(rect, x);
    atom_setfloat(rect + 1, y);
    atom_setfloat(rect + 2, w);
    atom_setfloat(rect + 3, h);
    dictionary_appendsym(d, gensym("kivoclass"), cls);
    dictionary_appendatoms(d, gensym("patching_rect"), 4, rect);
    dictionary_appendlong(d, gensym("orderfront"), 1);
    jpatchercontroller_setkeepnewobjects(c, 1);
    patcherview_doinsert(view, d);
    object_free(d);
    long n = 0;
    t_atom *boxes = nullptr;
    if (jpatcher_getnewobjects(pv->patcher, &n, &boxes) == 0 && n > 0 && boxes) {
        auto *made = static_cast<t_object *>(atom_getobj(boxes));
        if (made && jbox_get_textfield(made)) pc->beginEditBox(made, nullptr);
    }
    if (boxes) sysmem_freeptr(boxes);
    jpatchercontroller_setkeepnewobjects(c, 0);
    jpatcher_endlognewobjects(pv->patcher);
}

void m_insertobj(t_object *view, long argc, t_atom *argv, double x, double y) {
    t_symbol *cls = argc > 0 && argv && atom_gettype(argv) == AT_SYM ? atom_getsym(argv) : nullptr;
    if (patcherview_get_locked(view)) return;
    insert_at(view, cls, x, y);
}

// "insertincenter (1, class)": from the object palette, which a locked
// view may own as well; an object class becomes an object box with its
// name as text.
void m_insertincenter(t_object *view, long argc, t_atom *argv) {
    t_symbol *cls = argc > 0 && argv && atom_gettype(argv) == AT_SYM ? atom_getsym(argv) : nullptr;
    t_patcherview *pv = patcherview_cast(view);
    if (!cls || !cls->name[0] || !pv) return;
    t_rect vis{0, 0, 0, 0};
    object_method(view, gensym("getvisiblecanvasrect"), &vis);
    const double x = vis.x + vis.width / 2, y = vis.y + vis.height / 2;
    if (draws_itself(pv->patcher, cls)) {
        insert_at(view, cls, x, y);
        return;
    }
    t_atom text;
    atom_setsym(&text, cls);
    t_object *box = patcherview_inserttextobj_autocomplete(view, 1, &text, t_pt{x, y}, 0);
    if (PatcherComponent *pc = box ? patcherview_canvas(view) : nullptr) pc->endEditBox();
}

} // namespace

extern "C" void patcherview_insertkeys_addmethods(t_class *c) {
    if (!c) return;
    class_addmethod(c, M(m_insertobj), "insertobj", AT_CANT, 0);
    class_addmethod(c, M(m_insertincenter), "insertincenter", AT_CANT, 0);
}
