/*
 * What the kernel needs of patchers: the top patcher and the outlets-disabled
 * flag (the error bar is patcher_errorbar.cpp). Real patchers are read through
 * their record; any other "jpatcher" object is taken to be laid out like
 * t_jpatcher_stub (the stand-ins of the kernel's tests).
 */
#include <atomic>

#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dispatch.h"
#include "kivo/post.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_internal.h"

extern "C" {

t_jpatcher_stub *jpatcher_stub_cast(t_object *x) {
    if (!x || x->magic != KIVO_OBJECT_MAGIC || !object_classname_compare(x, _sym(jpatcher)) ||
        jpatcher_cast(x))
        return nullptr;
    return reinterpret_cast<t_jpatcher_stub *>(x);
}

t_object *jpatcher_get_toppatcher(t_object *patcher) {
    if (jpatcher_cast(patcher)) {
        t_object *top = patcher;
        // Bounded: a parent chain that loops must not hang the caller.
        for (int depth = 0; depth < 10000; depth++) {
            t_object *up = jpatcher_getparentpatcher(top);
            if (!up || up == top || !jpatcher_is_patcher(up)) break;
            top = up;
        }
        return top;
    }
    t_jpatcher_stub *p = jpatcher_stub_cast(patcher);
    if (!p) return nullptr;
    while (p->toppatcher && p->toppatcher != &p->ob) {
        t_jpatcher_stub *up = jpatcher_stub_cast(p->toppatcher);
        if (!up) break;
        p = up;
    }
    return &p->ob;
}

long jpatcher_outlets_disabled(t_object *patcher) {
    if (t_jpatcher *x = jpatcher_cast(patcher))
        return std::atomic_ref<unsigned char>(x->outlets_disabled).load(std::memory_order_acquire);
    t_jpatcher_stub *p = jpatcher_stub_cast(patcher);
    return p ? std::atomic_ref<unsigned char>(p->outlets_disabled).load(std::memory_order_acquire)
             : 0;
}

void jpatcher_set_outlets_disabled(t_object *patcher, long on) {
    if (t_jpatcher *x = jpatcher_cast(patcher)) {
        std::atomic_ref<unsigned char>(x->outlets_disabled).store(on ? 1 : 0, std::memory_order_release);
        return;
    }
    if (t_jpatcher_stub *p = jpatcher_stub_cast(patcher))
        std::atomic_ref<unsigned char>(p->outlets_disabled)
            .store(on ? 1 : 0, std::memory_order_release);
}

} // extern "C"
