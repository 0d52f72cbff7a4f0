// The benchmarks' parameter box: like the tests' paramtest, one float value
// reported and taken through getvalueof/setvalueof, made in parameter mode
// from a box dictionary with its load pass run.
#ifndef KIVO_BENCH_PARAM_BOX_H
#define KIVO_BENCH_PARAM_BOX_H

#include <cstddef>
#include <cstdio>

#include "boxes/jbox_internal.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"
#include "params/param_access.h"
#include "params/param_load.h"
#include "params/param_object.h"

namespace kivo::bench {

struct ParamBox {
    t_object ob;
    void *obex;
    double value;
};

inline t_kivo_err parambox_getvalueof(ParamBox *x, long *ac, t_atom **av) {
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = 1;
    atom_setfloat(*av, x->value);
    return KIVO_ERR_NONE;
}

inline t_kivo_err parambox_setvalueof(ParamBox *x, long ac, t_atom *av) {
    if (ac > 0 && av) x->value = atom_getfloat(av);
    return KIVO_ERR_NONE;
}

void *parambox_new(t_symbol *, long, t_atom *);

inline t_class *parambox_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvb_parambox", reinterpret_cast<method>(parambox_new), nullptr, sizeof(ParamBox),
                               nullptr, AT_GIMME, 0);
        class_obexoffset_set(k, offsetof(ParamBox, obex));
        class_addmethod(k, reinterpret_cast<method>(parambox_getvalueof), "getvalueof", AT_CANT, 0);
        class_addmethod(k, reinterpret_cast<method>(parambox_setvalueof), "setvalueof", AT_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

inline void *parambox_new(t_symbol *, long, t_atom *) { return object_alloc(parambox_class()); }

// A box "obj-<id>" in `top` holding a Float parameter, which `setup` may
// change before the load pass; the box's object, or null.
template <typename Setup>
ParamBox *add_param_box(t_object *top, long id, Setup setup) {
    parambox_class();
    char json[160];
    std::snprintf(json, sizeof json, R"({"kivoclass":"newobj","id":"obj-%ld","text":"kvb_parambox"})", id);
    t_dictionary *d = nullptr;
    char err[256] = {0};
    if (dictobj_dictionaryfromstring(&d, json, 1, err) || !d) return nullptr;
    t_object *box = newobject_fromdictionary(top, d);
    object_free(d);
    if (!box) return nullptr;
    t_object *x = jbox_get_object(box);
    object_attr_setlong(x, gensym("parameter_enable"), 1);
    if (t_param_object *p = param_access_get_parameter(x)) {
        object_attr_setlong(&p->ob, gensym("parameter_type"), PARAM_TYPE_FLOAT);
        setup(p);
        param_object_loadfn(p);
    }
    return reinterpret_cast<ParamBox *>(x);
}

} // namespace kivo::bench

#endif
