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
#include "patcherview/dragdrop.h"
#include "patcherview/patcher_drop.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcherview_internal.h"

namespace {

using kivo::classhelp::M;

// The size of an empty object box: where an object box is placed before
// its text has given it a width.
constexpr double kEmptyBoxWidth = 100, kEmptyBoxHeight = 22;

// The class's default size, 50 x 22 without one: a box of no size would
// count as outside the view and be moved away from the point.
void default_size(t_object *patcher, t_symbol *cls, double *w, double *h) {
    if (jdrag_class_defaultsize(patcher, cls, w, h)) return;
    *w = 50;
    *h = 22;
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
// ended, in one undo step: its object is made from the text and its width
// fitted to it. Centred on `at`, or with its corner there.
void insert_objectbox(t_object *view, t_symbol *cls, t_pt at, bool centred) {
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
    atom_setfloat(rect, centred ? at.x - kEmptyBoxWidth / 2 : at.x);
    atom_setfloat(rect + 1, centred ? at.y - kEmptyBoxHeight / 2 : at.y);
    atom_setfloat(rect + 2, kEmptyBoxWidth);
    atom_setfloat(rect + 3, kEmptyBoxHeight);
    dictionary_appendsym(box, gensym("kivoclass"), gensym("newobj"));
    dictionary_appendstring(box, gensym("text"), cls->name);
    dictionary_appendatoms(box, gensym("patching_rect"), 4, rect);
    dictionary_appendlong(box, gensym("orderfront"), 1);
    dictionary_appenddictionary(wrap, gensym("box"), &box->ob);
    t_atom a;
    atom_setobj(&a, wrap);
    // The width is known once the text has made the object: centring it
    // is a move within the same step.
    jpatchercontroller_begintransaction_localized(c, gensym("insertobject"));
    jpatchercontroller_setkeepnewobjects(c, 1);
    jpatchercontroller_setpatcherview(c, view);
    jpatchercontroller_newobjects(c, NEWOBJ_FRONT | NEWOBJ_SELECT | NEWOBJ_KEEPVISIBLE | NEWOBJ_FIXWIDTH, 1, &a);
    long n = 0;
    t_atom *made = nullptr;
    if (centred && jpatcher_getnewobjects(pv->patcher, &n, &made) == 0 && n > 0 && made) {
        t_symbol *which = gensym(patcherview_get_presentation(view) ? "presentation_rect" : "patching_rect");
        t_rect r{};
        if (jbox_get_rect_for_sym(static_cast<t_object *>(atom_getobj(made)), which, &r) == 0) {
            t_rect moved{std::floor(at.x - r.width / 2), std::floor(at.y - r.height / 2), r.width, r.height};
            if (moved.x != r.x || moved.y != r.y) jpatchercontroller_setboxrect(c, 1, made, which, &moved);
        }
    }
    if (made) sysmem_freeptr(made);
    jpatchercontroller_setpatcherview(c, nullptr);
    jpatchercontroller_setkeepnewobjects(c, 0);
    jpatcher_endlognewobjects(pv->patcher);
    jpatchercontroller_endtransaction(c);
    object_free(wrap);
}

// The middle of the visible area.
t_pt view_centre(t_object *view) {
    t_rect vis{0, 0, 0, 0};
    object_method(view, gensym("getvisiblecanvasrect"), &vis);
    return t_pt{vis.x + vis.width / 2, vis.y + vis.height / 2};
}

// The corner that centres a box of `cls` on `at`: its class's own size, an
// empty object box's for an object box.
t_pt corner_centring(t_object *view, t_symbol *cls, t_pt at) {
    t_patcherview *pv = patcherview_cast(view);
    double w = kEmptyBoxWidth, h = kEmptyBoxHeight;
    if (pv && draws_itself(pv->patcher, cls) && cls != gensym("newobj")) default_size(pv->patcher, cls, &w, &h);
    return t_pt{std::floor(at.x - w / 2), std::floor(at.y - h / 2)};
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
    const t_pt at = point ? t_pt{atom_getfloat(point), atom_getfloat(point + 1)} : view_centre(view);
    if (!std::isfinite(at.x) || !std::isfinite(at.y)) return;
    if (!draws_itself(pv->patcher, cls)) {
        insert_objectbox(view, cls, at, !point);
        return;
    }
    const t_pt corner = point ? at : corner_centring(view, cls, at);
    insert_at(view, cls, corner.x, corner.y);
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
    const t_pt at = corner_centring(view, cls, view_centre(view));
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
