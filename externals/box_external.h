/*
 * What every box class shipped as an external shares: the method cast,
 * making a box object from its dictionary, freeing it, and setting up and
 * registering its class. Header only: each external is one file of its own
 * (or a few) and links nothing but the library.
 */
#ifndef KIVO_EXTERNALS_BOX_EXTERNAL_H
#define KIVO_EXTERNALS_BOX_EXTERNAL_H

#include "kivo/kivo.h"

namespace kivo::ext {

template <class F> method as_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

// A box object of class `c` (a record beginning with the t_jbox `b`) from
// its dictionary argument. `init` gives the fields their first values
// before the box exists (a box that cannot be made is freed through the
// class's free method, which sees them); `ready` makes inlets, outlets and
// what else needs the box; the dictionary's attributes come last.
template <class T, class Init, class Ready>
void *new_box(t_class *c, long argc, t_atom *argv, long flags, Init init, Ready ready) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d || !c) return nullptr;
    auto *x = static_cast<T *>(object_alloc(c));
    if (!x) return nullptr;
    init(x);
    if (jbox_new(&x->b, flags, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    ready(x);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// The box half of a free method: a box that never joined a patcher has
// nothing to undo.
inline void free_box(t_jbox *b) {
    if (b->b_patcher) jbox_free(b);
}

// A box class made from a dictionary, with the box methods of `jbox_flags`.
inline t_class *box_class_new(const char *name, method new_method, method free_method, long size, long jbox_flags) {
    t_class *c = class_new(name, new_method, free_method, size, nullptr, AT_GIMME, 0);
    if (!c) return nullptr;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, jbox_flags);
    return c;
}

// Registers `c` among the box classes, with its default patching rectangle
// ("0. 0. width height") and its reader of old text patchers' creation
// arguments.
inline void box_class_register(t_class *c, const char *default_rect, method stdargs) {
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, default_rect);
    class_addmethod(c, stdargs, "stdargs", AT_CANT, 0);
    class_register(gensym("box"), c);
}

} // namespace kivo::ext

#endif
