/*
 * What attribute getters answer with: the atoms written through their
 * (long *ac, t_atom **av) pair, in the caller's block when it is large
 * enough, else in a new one the caller frees (atom_alloc). Each returns
 * the kernel's error code.
 *
 * May include: kivo/ (C interface). Any thread.
 */
#ifndef KIVO_KERNEL_ATTR_ANSWERS_H
#define KIVO_KERNEL_ATTR_ANSWERS_H

#include <cmath>
#include <cstring>

#include "kivo/atom.h"
#include "kivo/atomarray.h"
#include "kivo/symbol.h"

namespace kivo::attr {

inline t_kivo_err answer_long(long *ac, t_atom **av, t_atom_long v) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIVO_ERR_NONE) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setlong(*av, v);
    return KIVO_ERR_NONE;
}

inline t_kivo_err answer_float(long *ac, t_atom **av, double v) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIVO_ERR_NONE) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setfloat(*av, v);
    return KIVO_ERR_NONE;
}

// A null symbol answers the empty one.
inline t_kivo_err answer_sym(long *ac, t_atom **av, t_symbol *s) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIVO_ERR_NONE) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setsym(*av, s ? s : gensym(""));
    return KIVO_ERR_NONE;
}

inline t_kivo_err answer_obj(long *ac, t_atom **av, void *o) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIVO_ERR_NONE) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setobj(*av, o);
    return KIVO_ERR_NONE;
}

inline t_kivo_err answer_doubles(long *ac, t_atom **av, const double *v, long n) {
    char alloc = 0;
    if (atom_alloc_array(n, ac, av, &alloc) != KIVO_ERR_NONE) return KIVO_ERR_OUT_OF_MEMORY;
    for (long i = 0; i < n; ++i) atom_setfloat(*av + i, v[i]);
    *ac = n;
    return KIVO_ERR_NONE;
}

// Copies of the atoms; no atoms answer none.
inline t_kivo_err answer_atoms(long *ac, t_atom **av, const t_atom *items, long n) {
    if (n <= 0) {
        *ac = 0;
        return KIVO_ERR_NONE;
    }
    char alloc = 0;
    if (atom_alloc_array(n, ac, av, &alloc) != KIVO_ERR_NONE) return KIVO_ERR_OUT_OF_MEMORY;
    std::memcpy(*av, items, sizeof(t_atom) * static_cast<size_t>(n));
    *ac = n;
    return KIVO_ERR_NONE;
}

// What attribute setters read: the first n atoms as numbers. False, with
// `out` partly written, unless there are n of them, each a finite number.
inline bool read_finite_doubles(long ac, const t_atom *av, double *out, long n) {
    if (ac < n || !av) return false;
    for (long i = 0; i < n; ++i) {
        if (atom_gettype(av + i) != AT_LONG && atom_gettype(av + i) != AT_FLOAT) return false;
        out[i] = atom_getfloat(av + i);
        if (!std::isfinite(out[i])) return false;
    }
    return true;
}

} // namespace kivo::attr

#endif
