/*
 * Small helpers shared by the built-in objects' modules. C++ only; not
 * exported to externals.
 */
#ifndef KIVO_OBJECTS_OBJECT_HELPERS_H
#define KIVO_OBJECTS_OBJECT_HELPERS_H

#include "kivo/kivo.h"
#include "kernel/classhelp.h"

namespace kivo::objects {

using kivo::classhelp::sym;

// Assistance strings are at most 512 bytes, the size callers give.
inline void assist_copy(char *dst, const char *text) {
    if (dst) strncpy_zero(dst, text, 512);
}

inline t_outlet *as_outlet(void *o) { return static_cast<t_outlet *>(o); }

} // namespace kivo::objects

#endif
