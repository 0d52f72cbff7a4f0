/*
 * The old-style "setclock" class: what the legacy creator and the tests
 * reach of it. C++ only; not exported.
 */
#ifndef KIVO_OBJECTS_SETCLOCK_INTERNAL_H
#define KIVO_OBJECTS_SETCLOCK_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The creator's constructor: "setclock" name [mode [factor]]. */
KIVO_INTERNAL void *setclock_new(t_symbol *s, long argc, t_atom *argv);

KIVO_END_C

namespace kivo::objects {

// The process-wide external time and external SMPTE time (ms) that the
// "ext" and "smpte" modes follow. Nothing in Kivo drives them yet; a
// synchronisation source (or a test) sets them.
KIVO_INTERNAL void setclock_exttime_set(double ms);
KIVO_INTERNAL void setclock_smptetime_set(double ms);

} // namespace kivo::objects

#endif
