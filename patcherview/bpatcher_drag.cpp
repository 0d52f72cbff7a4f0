/*
 * Dropping a patcher file on a subpatcher view box in an unlocked view:
 * the box offers "Set Patcher" and the drop sets its "name" to the file,
 * as one undoable step ("dragpatcher"). An embedded box keeps its
 * contents in that step's undo, since a new name replaces them.
 *
 * The box class is the model's; the drag and the undo are this layer's,
 * so the two messages are added to the class here, with the box messages
 * every box class gets. Main thread only.
 */
#include <string>

#include "editing/controller_internal.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/jbox.h"
#include "kivo/jdrag.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/post.h"
#include "patcherview/box_drag.h"
#include "prefs/translation.h"

namespace {

using kivo::classhelp::M;

t_symbol *bpd_sym(const char *s) { return gensym(s); }

long bpd_acceptsdrag_unlocked(t_object *box, t_jdrag *drag, t_object *) {
    if (!box || !drag) return 0;
    if (!jdrag_matchdragrole(drag, bpd_sym("patcher"), 0) && !jdrag_matchdragrole(drag, bpd_sym("helpfile"), 0))
        return 0;
    jdrag_add(drag, box, bpd_sym("drag_replace"), str_tr("Set Patcher"), nullptr);
    return 1;
}

// Undo puts the embedded contents back: "patcherdictionary" of the
// contents now, first in the undo list so that it runs after the name.
void bpd_save_contents(t_jpatchercontroller *c, t_object *box) {
    t_object *patcher = jbox_get_object(box);
    if (!patcher || !zgetfn(patcher, bpd_sym("appendtodictionary"))) return;
    t_dictionary *d = dictionary_new();
    if (!d) return;
    object_method(patcher, bpd_sym("appendtodictionary"), d);
    t_atom av[5];
    atom_setsym(av, bpd_sym("patcherdictionary"));
    atom_setlong(av + 1, -1);
    atom_setlong(av + 2, 1);
    atom_setobj(av + 3, d);
    if (!kivo::ed::moniker_atom(c, box, av + 4)) {
        object_free(d);
        return;
    }
    // The invocation takes the dictionary and the moniker.
    kivo::ed::record(c, false, kivo::ed::make_invocation(c, "setattr", 5, av));
}

void bpd_drag_replace(t_object *box, t_jdrag *drag, void *, t_object *view, void *data) {
    if (!box || !drag) return;
    const auto index = static_cast<long>(reinterpret_cast<t_ptr_int>(data));
    if (index < 0 || index >= jdrag_itemcount(drag)) return;
    const char *text = jdrag_getitemstring(drag, index, 0, 0);
    const std::string name = text ? text : "";
    if (name.empty()) return;
    t_object *patcher = jbox_get_patcher(box);
    t_jpatchercontroller *c = patcher ? jpatcher_getcontroller(patcher) : nullptr;
    if (!c) {
        object_attr_setsym(box, bpd_sym("name"), gensym(name.c_str()));
        return;
    }
    jpatchercontroller_begintransaction_localized(c, bpd_sym("dragpatcher"));
    jpatchercontroller_setpatcherview(c, view);
    if (object_attr_getlong(box, bpd_sym("embed"))) bpd_save_contents(c, box);
    t_atom av[5];
    atom_setsym(av, bpd_sym("name"));
    atom_setlong(av + 1, -1);
    atom_setlong(av + 2, 1);
    atom_setsym(av + 3, gensym(name.c_str()));
    atom_setobj(av + 4, box);
    jpatchercontroller_setattr_imp(c, bpd_sym("setattr"), 5, av);
    jpatchercontroller_setpatcherview(c, nullptr);
    jpatchercontroller_endtransaction(c);
}

} // namespace

extern "C" void bpatcher_drag_addmethods(t_class *c) {
    if (!c) return;
    class_addmethod(c, M(bpd_acceptsdrag_unlocked), "acceptsdrag_unlocked", AT_CANT, 0);
    class_addmethod(c, M(bpd_drag_replace), "drag_replace", AT_CANT, 0);
}
