// Helpers of the parameter tests: the value protocol of a test box that
// holds one float, and dictionaries from JSON text.
#ifndef KIVO_TESTS_PARAMS_PARAMS_SUPPORT_H
#define KIVO_TESTS_PARAMS_PARAMS_SUPPORT_H

#include <cstddef>

#include "kivo/kivo.h"
#include "kivo_test.h"

namespace kivo::test::params {

// "getvalueof" of a box whose `value` field is a double.
template <typename Box>
t_kivo_err float_getvalueof(Box *x, long *ac, t_atom **av) {
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = 1;
    atom_setfloat(*av, x->value);
    return KIVO_ERR_NONE;
}

// "setvalueof" of such a box: the first atom as its value.
template <typename Box>
t_kivo_err float_setvalueof(Box *x, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    x->value = atom_getfloat(av);
    return KIVO_ERR_NONE;
}

// A "box" class of boxes of type Box (t_object, then obex, then a double
// `value`) that answer the value protocol: the parameter mode's test box.
// Made and registered under `name` on first use.
template <typename Box>
t_class *float_box_class(const char *name) {
    static t_class *c = [name] {
        auto make = +[](t_symbol *, long, t_atom *) -> void * {
            auto *x = static_cast<Box *>(object_alloc(float_box_class<Box>(nullptr)));
            if (x) x->value = 0;
            return x;
        };
        t_class *k = class_new(name, kivo::test::as_method(make), nullptr, sizeof(Box), nullptr, AT_GIMME, 0);
        class_obexoffset_set(k, offsetof(Box, obex));
        class_addmethod(k, kivo::test::as_method(float_getvalueof<Box>), "getvalueof", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(float_setvalueof<Box>), "setvalueof", AT_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// The dictionary of a JSON text (owned by the caller), or null.
inline t_dictionary *parse(const char *json) {
    t_jsonreader *r = jsonreader_new();
    t_atom result;
    long err = jsonreader_parse(r, json, &result);
    object_free(r);
    return err ? nullptr : static_cast<t_dictionary *>(atom_getobj(&result));
}

} // namespace kivo::test::params

#endif
