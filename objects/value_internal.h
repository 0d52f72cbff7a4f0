/*
 * The value, counting and operator objects: what the legacy creator and
 * the other built-in objects use of them.
 *
 * Used by: objects/ (the legacy creator), tests. Not exported.
 */
#ifndef KIVO_OBJECTS_VALUE_INTERNAL_H
#define KIVO_OBJECTS_VALUE_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The creator's "f" and "float" entries: a new "float" object holding
   `value` (the class is defined on first use). Null when memory is
   exhausted. Main thread. */
KIVO_INTERNAL void *float_new(double value);

KIVO_END_C

#ifdef __cplusplus
namespace kivo::objects {

/* A double truncated toward zero; NaN gives 0 and values beyond the 64-bit
   range the nearest end of it. */
KIVO_INTERNAL t_atom_long truncate_long(double f);

} // namespace kivo::objects
#endif

#endif
