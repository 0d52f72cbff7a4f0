/*
 * The patcher's hooks into the layers above it (see patcher_edit_hooks.h),
 * and the saved undo history a patcher keeps for its controller.
 *
 * A history is kept from the reader until the controller is made, a few
 * steps later in the patcher's constructor, so the table holds at most the
 * patchers being made at once.
 */
#include "patcher/patcher_edit_hooks.h"

#include <unordered_map>

#include "kivo/dictionary.h"

namespace {

// patcher -> a dictionary holding "undo" (owned).
std::unordered_map<t_object *, t_dictionary *> &kept() {
    static auto *table = new std::unordered_map<t_object *, t_dictionary *>;
    return *table;
}

} // namespace

extern "C" {

t_patcher_edit_hooks g_patcher_edit_hooks = {};

void jpatcher_keepsavedundo(t_object *patcher, t_dictionary *undo) {
    if (!patcher || !undo) return;
    jpatcher_forgetsavedundo(patcher);
    t_dictionary *copy = dictionary_clone(undo);
    if (!copy) return;
    t_dictionary *d = dictionary_new();
    if (!d) {
        object_free(copy);
        return;
    }
    dictionary_appenddictionary(d, gensym("undo"), &copy->ob);
    kept()[patcher] = d;
}

t_dictionary *jpatcher_takesavedundo(t_object *patcher) {
    auto it = kept().find(patcher);
    if (it == kept().end()) return nullptr;
    t_dictionary *d = it->second;
    kept().erase(it);
    return d;
}

void jpatcher_forgetsavedundo(t_object *patcher) {
    if (t_dictionary *d = jpatcher_takesavedundo(patcher)) object_free(d);
}

} // extern "C"
