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

template <typename F>
method M(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

void m_insertobj(t_object *view, long argc, t_atom *argv, double x, double y) {
    t_symbol *cls = argc > 0 && argv && atom_gettype(argv) == AT_SYM ? atom_getsym(argv) : nullptr;
    t_patcherview *pv = patcherview_cast(view);
    PatcherComponent *pc = patcherview_canvas(view);
    if (!cls || !cls->name[0] || !pv || !pc || !std::isfinite(x) || !std::isfinite(y)) return;
    if (patcherview_get_locked(view)) return;
    if (cls == gensym("newobj")) {
        patcherview_newobjectbox(view, t_pt{x, y});
        return;
    }
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(pv->patcher));
    if (!c) return;
    pc->endEditBox();
    // The class's own default size applies: only the position is given.
    t_dictionary *d = dictionary_new();
    if (!d) return;
    t_atom pos[2];
    atom_setfloat(pos, x);
    atom_setfloat(pos + 1, y);
    dictionary_appendsym(d, gensym("kivoclass"), cls);
    dictionary_appendatoms(d, gensym("patching_position"), 2, pos);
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

} // namespace

extern "C" void patcherview_insertkeys_addmethods(t_class *c) {
    if (c) class_addmethod(c, M(m_insertobj), "insertobj", AT_CANT, 0);
}
