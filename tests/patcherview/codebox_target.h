// A stand-in for the host that compiles a code box's code: it counts the
// "compile" messages the box passes on.
#ifndef KIVO_TESTS_PATCHERVIEW_CODEBOX_TARGET_H
#define KIVO_TESTS_PATCHERVIEW_CODEBOX_TARGET_H

#include "kivo/kivo.h"
#include "support/kivo_test.h"

namespace kivo::test {

struct CompileTarget {
    t_object ob;
    long compiles;
};

inline t_object *new_compile_target() {
    static t_class *k = [] {
        t_class *c = class_new("kvt_codeboxtarget", nullptr, nullptr, sizeof(CompileTarget), nullptr, 0);
        using Compile = void (*)(CompileTarget *);
        Compile compile = [](CompileTarget *t) { ++t->compiles; };
        class_addmethod(c, kivo::test::as_method(compile), "compile", 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    auto *t = static_cast<CompileTarget *>(object_alloc(k));
    t->compiles = 0;
    return &t->ob;
}

} // namespace kivo::test

#endif
