/*
 * The older object interface on top of the patcher class: patchers made
 * from the "#N vpatcher" line of old text, telling patchers and boxes
 * apart, asking an object box what its object understands, and a box's
 * scripting name. The walk over every patcher and the subpatcher query
 * live in patcher_eachdo.cpp; the messages of old text in
 * vpatcher_messages.cpp.
 *
 * Invariants:
 * - A patcher handed over under "#PO" is returned once: the symbol is
 *   unbound before the patcher is returned, so a second "#N vpatcher"
 *   makes a patcher of its own.
 * - Every patcher made here is in its legacy form: hidden, importing and
 *   bound to "#P" until its "pop".
 */
#include "patcher/vpatcher_internal.h"

#include "kivo/class.h"
#include "runtime/mainthread_assert.h"
#include "kivo/dispatch.h"
#include "kivo/jbox.h"
#include "kivo/vpatcher.h"
#include "patcher/patcher_internal.h"

namespace {

bool classname_is(void *obj, const char *name) {
    return obj && object_classname(static_cast<t_object *>(obj)) == gensym(name);
}

} // namespace

extern "C" {

t_object *vpatcher_new(t_atom_long left, t_atom_long top, t_atom_long right, t_atom_long bottom) {
    t_symbol *ready = gensym("#PO");
    if (t_object *made = ready->thing) {
        ready->thing = nullptr;
        return made;
    }
    // The patcher's legacy form: rectangle as origin and size, locked, not
    // visible.
    t_atom av[6];
    atom_setfloat(av, static_cast<double>(left));
    atom_setfloat(av + 1, static_cast<double>(top));
    // In doubles: the difference of two extreme longs does not fit a long.
    atom_setfloat(av + 2, static_cast<double>(right) - static_cast<double>(left));
    atom_setfloat(av + 3, static_cast<double>(bottom) - static_cast<double>(top));
    atom_setlong(av + 4, 1);
    atom_setlong(av + 5, 0);
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 6, av));
}

long ispatcher(void *obj) { return classname_is(obj, "jpatcher") ? 1 : 0; }

long isbpatcher(void *obj) { return classname_is(obj, "bpatcher") ? 1 : 0; }

long newex_knows(void *box, t_symbol *selector) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!isnewex(static_cast<t_object *>(box)) || !selector) return 0;
    t_atom arg, rv;
    atom_setsym(&arg, selector);
    atom_setlong(&rv, 0);
    if (object_method_typed(box, gensym("understands"), 1, &arg, &rv) != KIVO_ERR_NONE) return 0;
    return atom_gettype(&rv) == AT_LONG && atom_getlong(&rv) != 0 ? -1 : 0;
}

long patcher_boxname(t_object *, t_object *box, t_symbol **name) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!box || !name) return -1;
    *name = jbox_get_varname(box);
    return 0;
}

} // extern "C"
