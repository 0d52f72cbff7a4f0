// A test's own class under the name of one of Kivo's, for the length of a
// scope: the real class leaves its name space and comes back at the end.
// For classes whose real behaviour a test cannot see (the web-window shell
// opens no window and records nothing), so that the test can record what
// was asked of it.
#pragma once

#include "kivo/kivo.h"

namespace kivo::test {

class ClassStandIn {
public:
    // The stand-in is the caller's, made once and kept: a class is never
    // freed while an instance may still use it.
    ClassStandIn(const char *space, t_class *standin) : space_(gensym(space)), in_(standin) {
        name_ = class_nameget(standin);
        real_ = class_findbyname(space_, name_);
        put(in_);
    }
    ~ClassStandIn() { put(real_); }
    ClassStandIn(const ClassStandIn &) = delete;
    ClassStandIn &operator=(const ClassStandIn &) = delete;

private:
    void put(t_class *k) {
        t_hashtab *ns = class_namespace_fromsym(space_);
        if (!ns) return;
        if (class_findbyname(space_, name_)) hashtab_chuckkey(ns, name_);
        if (!k) return;
        // A class that was never registered is, once; afterwards only its
        // entry in the name space moves.
        if (!class_namespace(k)) class_register(space_, k);
        else hashtab_storeflags(ns, name_, reinterpret_cast<t_object *>(k), HASHTAB_FLAG_DATA);
    }
    t_symbol *space_;
    t_symbol *name_ = nullptr;
    t_class *in_;
    t_class *real_ = nullptr;
};

} // namespace kivo::test
