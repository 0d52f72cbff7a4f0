// The hub fuzzers' fixture: a holder with its name table and a hub over
// parameters of owner boxes that keep whatever value they are given.
#ifndef KIVO_FUZZ_FUZZ_PARAM_HUB_H
#define KIVO_FUZZ_FUZZ_PARAM_HUB_H

#include <cstdio>
#include <vector>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "params/param_load.h"
#include "params/param_hub.h"
#include "params/param_object.h"
#include "console/post_internal.h"

namespace kivo::fuzz {

inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Owner {
    t_object ob;
    t_atom value[8];
    long count;
    long sets; // "setvalueof" calls
};

inline t_kivo_err owner_getvalueof(Owner *x, long *ac, t_atom **av) {
    *ac = x->count ? x->count : 1;
    *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * *ac));
    if (x->count)
        for (long i = 0; i < x->count; ++i) (*av)[i] = x->value[i];
    else
        atom_setfloat(*av, 0);
    return KIVO_ERR_NONE;
}

// Keeps plain atoms only: objects in a value belong to the caller.
inline t_kivo_err owner_setvalueof(Owner *x, long ac, t_atom *av) {
    ++x->sets;
    x->count = 0;
    for (long i = 0; i < ac && x->count < 8; ++i)
        if (atom_gettype(av + i) != AT_OBJ) x->value[x->count++] = av[i];
    return KIVO_ERR_NONE;
}

struct HubFixture {
    t_class *owner_class = nullptr;
    t_object *holder = nullptr;
    t_hashtab *table = nullptr;
    t_param_hub *hub = nullptr;
    std::vector<t_param_object *> params;
    std::vector<Owner *> owners;

    // Starts the object system; the start-up's error code, or 1 without a hub.
    int start(const char *owner_class_name) {
        const long err = kivo_startup();
        kivo::post::early_take();
        owner_class = class_new(owner_class_name, nullptr, nullptr, sizeof(Owner), nullptr, AT_CANT, 0);
        class_addmethod(owner_class, reinterpret_cast<method>(owner_getvalueof), "getvalueof", AT_CANT, 0);
        class_addmethod(owner_class, reinterpret_cast<method>(owner_setvalueof), "setvalueof", AT_CANT, 0);
        class_register(gensym("nobox"), owner_class);
        holder = static_cast<t_object *>(object_alloc(owner_class));
        object_register(gensym("nobox"), symbol_unique(), holder);
        table = hashtab_new(0);
        hashtab_flags(table, HASHTAB_FLAG_NOFREE);
        object_register(gensym("\"parameter\""), param_object_patcher_to_hashtab_name(holder), table);
        hub = param_hub_new(holder);
        return hub ? static_cast<int>(err) : 1;
    }
    // A parameter on a new owner, in the range -10..10.
    t_param_object *add(const char *name, long type, long order, long visibility, long enum_count = 0) {
        auto *o = static_cast<Owner *>(object_alloc(owner_class));
        object_register(gensym("nobox"), symbol_unique(), o);
        t_param_object *p = param_object_new(&o->ob);
        p->parameter_type = static_cast<int32_t>(type);
        p->parameter_order = order;
        p->parameter_invisible = static_cast<char>(visibility);
        p->parameter_longname = gensym(name);
        p->parameter_mmin = -10;
        p->parameter_mmax = 10;
        p->enum_count = enum_count;
        p->loaded = 1;
        hashtab_storeflags(table, gensym(name), &p->ob, HASHTAB_FLAG_NOFREE);
        params.push_back(p);
        owners.push_back(o);
        return p;
    }
    void gather() {
        param_hub_gather(hub, 0);
        param_hub_swap_data(hub);
    }
};

} // namespace kivo::fuzz

#endif
