/*
 * The small helpers that every module writing a class needs: the cast of a
 * function to the kernel's one method type, the gensym shorthand and the
 * atom makers. Internal, C++ only, no JUCE: any layer may include it.
 *
 * A module brings in the ones it uses with using-declarations
 * (`using kivo::classhelp::sym;`) where it used to define its own copies,
 * so that its call sites keep their spelling (`as_method` or `M`, `sym` or
 * `S`) and a module's own `S` (a table of symbols, say) does not clash.
 */
#ifndef KIVO_KERNEL_CLASSHELP_H
#define KIVO_KERNEL_CLASSHELP_H

#include "kivo/kivo.h"

namespace kivo::classhelp {

// Methods are stored under the one type `method` and called through the
// type they were defined with. The detour through void (*)() keeps the
// compiler from warning about the cast, which is the point of the type.
template <typename F>
method as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

template <typename F>
method M(F f) {
    return as_method(f);
}

// The way back, for a caller that knows the type a method was defined with.
template <typename F>
F from_method(method m) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

inline t_symbol *sym(const char *s) { return gensym(s); }
inline t_symbol *S(const char *s) { return gensym(s); }

inline t_atom long_atom(t_atom_long v) {
    t_atom a;
    atom_setlong(&a, v);
    return a;
}

inline t_atom float_atom(double v) {
    t_atom a;
    atom_setfloat(&a, v);
    return a;
}

inline t_atom sym_atom(t_symbol *s) {
    t_atom a;
    atom_setsym(&a, s);
    return a;
}

inline t_atom sym_atom(const char *s) { return sym_atom(gensym(s)); }

inline t_atom obj_atom(void *o) {
    t_atom a;
    atom_setobj(&a, o);
    return a;
}

} // namespace kivo::classhelp

#endif
