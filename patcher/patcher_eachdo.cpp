/*
 * Every patcher reachable from the top-level windows, once each: a window
 * object names its subpatchers (its own patcher), and each patcher's
 * "traverseunique" walks it and those below it that the shared table has
 * not seen. Patchers held in boxes or with a parent are reached through
 * their top-level patcher, so a window showing one is skipped.
 */
#include "patcher/patcher_eachdo.h"

#include "patcher/patcher_model.h"

namespace {

struct EachContext {
    t_patcher_eachfn fn;
    void *arg;
    t_hashtab *visited;
};

using t_iteratefn = long (*)(t_jwind_iterfn step, void *context);
using t_subpatcher_direct = void *(*)(void *obj, long index, void *arg);
using t_traverseunique = long (*)(t_object *p, t_patcher_eachfn fn, void *arg, t_hashtab *visited,
                                  long *result);

} // namespace

extern "C" {

void *object_subpatcher(void *obj, long *index, void *arg) {
    if (!obj || !index) return nullptr;
    t_object *mo = object_getmethod_object(static_cast<t_object *>(obj), gensym("subpatcher"));
    if (!mo) return nullptr;
    void *result = nullptr;
    const t_messlist *m = &reinterpret_cast<t_method_object *>(mo)->messlist_entry;
    if (m->type[0] == AT_GIMMEBACK) {
        t_atom in, rv;
        atom_setlong(&in, *index);
        atom_setobj(&rv, nullptr);
        if (object_method_typed(obj, gensym("subpatcher"), 1, &in, &rv) == KIVO_ERR_NONE &&
            atom_gettype(&rv) == AT_OBJ)
            result = atom_getobj(&rv);
    } else {
        method f = m->fun;
        if (f) result = reinterpret_cast<t_subpatcher_direct>(f)(obj, *index, arg);
    }
    ++*index;
    return result;
}

long patcher_doeachdo(t_object *windowobject, void *context, t_jwind *) {
    auto *ctx = static_cast<EachContext *>(context);
    if (!windowobject || !ctx) return 0;
    void *asked = windowobject;
    long index = 0;
    while (void *sub = object_subpatcher(asked, &index, ctx->arg)) {
        if (sub != asked) {
            // The window answered with its patcher: go on from there.
            t_object *p = object_attr_getobj(static_cast<t_object *>(windowobject), gensym("patcher"));
            if (p && p != asked) {
                asked = p;
            }
        } else if (object_method(sub, gensym("getvnewobj")) || object_method(sub, gensym("getparent"))) {
            continue;
        }
        long result = 0;
        auto trav = reinterpret_cast<t_traverseunique>(
            object_getmethod(sub, gensym("traverseunique")));
        if (!trav) continue;
        trav(static_cast<t_object *>(sub), ctx->fn, ctx->arg, ctx->visited, &result);
        if (result) break;
    }
    return 0;
}

long patcher_eachdo(t_patcher_eachfn fn, void *arg) {
    t_class *c = class_findbyname(gensym("nobox"), gensym("jwind"));
    if (!c || !fn) return 0;
    method iterate = class_method(c, gensym("iterate"));
    if (!iterate) return 0;
    EachContext ctx{fn, arg, hashtab_new(0)};
    reinterpret_cast<t_iteratefn>(iterate)(patcher_doeachdo, &ctx);
    if (ctx.visited) object_free(ctx.visited);
    return 0;
}

} // extern "C"
