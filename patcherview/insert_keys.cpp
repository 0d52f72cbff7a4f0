/*
 * "insertobj CLASS" from a key command: a new box of the class at the
 * mouse position (canvas units, snapped to the grid by the canvas), made
 * through the editing controller as one undoable step and selected. A box
 * with a text field starts with its text in editing, as a new object box
 * does; the object box itself is made by the new-object-box command.
 *
 * Only an unlocked view places boxes: in a locked one the keys are the
 * boxes'.
 *
 * "insertincenter" and "dragincenter" place boxes for the object palettes
 * and the Object Explorer, which name a class rather than press a key.
 */
#include "patcherview/insert_keys.h"

#include <cmath>
#include <string>

#include "kivo/attr.h"
#include "boxes/jbox_internal.h"
#include "kernel/classhelp.h"
#include "kivo/class.h"
#include "kivo/dictionary.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdrag.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcherview/commands.h"
#include "patcherview/patcher_drop.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcherview_internal.h"

namespace {

using kivo::classhelp::M;

// The size of an empty object box: where an object box is placed before
// its text has given it a width.
constexpr double kEmptyBoxWidth = 100, kEmptyBoxHeight = 22;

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

// An object box holding `cls`, as if its name had been typed and the edit
// ended, in one new-object step: its object is made from the text and its
// width fitted to it.
void insert_objectbox(t_object *view, t_symbol *cls, double x, double y) {
    t_patcherview *pv = patcherview_cast(view);
    PatcherComponent *pc = patcherview_canvas(view);
    auto *c = pv ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(pv->patcher)) : nullptr;
    if (!pc || !c) return;
    pc->endEditBox();
    t_dictionary *box = dictionary_new();
    t_dictionary *wrap = box ? dictionary_new() : nullptr;
    if (!wrap) {
        if (box) object_free(box);
        return;
    }
    t_atom rect[4];
    atom_setfloat(rect, x);
    atom_setfloat(rect + 1, y);
    atom_setfloat(rect + 2, kEmptyBoxWidth);
    atom_setfloat(rect + 3, kEmptyBoxHeight);
    dictionary_appendsym(box, gensym("kivoclass"), gensym("newobj"));
    dictionary_appendstring(box, gensym("text"), cls->name);
    dictionary_appendatoms(box, gensym("patching_rect"), 4, rect);
    dictionary_appendlong(box, gensym("orderfront"), 1);
    dictionary_appenddictionary(wrap, gensym("box"), &box->ob);
    t_atom a;
    atom_setobj(&a, wrap);
    jpatchercontroller_setpatcherview(c, view);
    jpatchercontroller_newobjects(c, NEWOBJ_FRONT | NEWOBJ_SELECT | NEWOBJ_KEEPVISIBLE | NEWOBJ_FIXWIDTH, 1, &a);
    jpatchercontroller_setpatcherview(c, nullptr);
    object_free(wrap);
}

// The point that puts a box of `cls` centred in the visible area.
t_pt centred_for(t_object *view, t_symbol *cls) {
    t_patcherview *pv = patcherview_cast(view);
    t_rect vis{0, 0, 0, 0};
    object_method(view, gensym("getvisiblecanvasrect"), &vis);
    double w = kEmptyBoxWidth, h = kEmptyBoxHeight;
    if (pv && draws_itself(pv->patcher, cls) && cls != gensym("newobj")) default_size(pv->patcher, cls, &w, &h);
    return t_pt{std::floor(vis.x + (vis.width - w) / 2), std::floor(vis.y + (vis.height - h) / 2)};
}

bool is_number(const t_atom *a) { return atom_gettype(a) == AT_LONG || atom_gettype(a) == AT_FLOAT; }

// "insertincenter" comes in two forms, told apart by the first atom:
// (1, class) from the object palettes and (class, 1[, x, y]) from the
// Object Explorer, whose x and y are the canvas point to put the box at.
// Without a point the box goes in the middle of the visible area. A class
// that draws itself becomes its own box (its text, if it has one, opened
// for typing); any other class an object box holding it. One undo step
// either way. Palettes may be owned by a locked view, so the lock is not
// consulted.
void m_insertincenter(t_object *view, long argc, t_atom *argv) {
    t_patcherview *pv = patcherview_cast(view);
    if (!pv || argc < 1 || !argv) return;
    t_symbol *cls = nullptr;
    const t_atom *point = nullptr;
    if (atom_gettype(argv) == AT_LONG) {
        if (argc >= 2 && atom_gettype(argv + 1) == AT_SYM) cls = atom_getsym(argv + 1);
    } else if (atom_gettype(argv) == AT_SYM) {
        cls = atom_getsym(argv);
        if (argc >= 4 && is_number(argv + 2) && is_number(argv + 3)) point = argv + 2;
    }
    if (!cls || !cls->name[0]) return;
    const t_pt at = point ? t_pt{atom_getfloat(point), atom_getfloat(point + 1)} : centred_for(view, cls);
    if (!std::isfinite(at.x) || !std::isfinite(at.y)) return;
    if (draws_itself(pv->patcher, cls)) insert_at(view, cls, at.x, at.y);
    else insert_objectbox(view, cls, at.x, at.y);
}

// "dragincenter (class)": a drag of a new box of the class that starts and
// ends in the middle of the view, as when the Explorer's lists are
// double-clicked; the patcher's own drop handling makes the box, as for an
// icon dropped there from a palette. An unlocked view only, as for any drop.
void m_dragincenter(t_object *view, t_symbol *cls) {
    t_patcherview *pv = patcherview_cast(view);
    if (!pv || !pv->patcher || !cls || !cls->name[0] || patcherview_get_locked(view)) return;
    patcher_drop_addmethods();
    const std::string url = std::string("object:") + cls->name;
    t_jdrag *drag = jdrag_fromstring(jdrag_url_tostring(url.c_str()));
    if (!drag) return;
    jdrag_clearactions(drag);
    if (!object_method(pv->patcher, gensym("acceptsdrag"), drag, view) || jdrag_actioncount(drag) == 0) return;
    const t_pt at = centred_for(view, cls);
    if (!std::isfinite(at.x) || !std::isfinite(at.y)) return;
    object_method(pv->patcher, gensym("dragdrop"), drag, view, nullptr,
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(std::lround(at.x))),
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(std::lround(at.y))));
    jdrag_clearactions(drag);
}

} // namespace

extern "C" void patcherview_insertkeys_addmethods(t_class *c) {
    if (!c) return;
    class_addmethod(c, M(m_insertobj), "insertobj", AT_CANT, 0);
    class_addmethod(c, M(m_insertincenter), "insertincenter", AT_CANT, 0);
    class_addmethod(c, M(m_dragincenter), "dragincenter", AT_SYM, 0);
}
