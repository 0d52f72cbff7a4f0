/*
 * Presets: how an object describes its own state to a "preset" box.
 *
 * A store sends "preset" (no arguments) to each object that takes part;
 * the object's "preset" method answers by calling the functions below,
 * one message per call. Outside a store they do nothing, so calling them
 * from anywhere else is harmless.
 *
 * Threads: a store runs on one thread at a time (the collecting buffer is
 * process-wide); call these only from the "preset" method that the store
 * is running.
 *
 * Includes only the kernel's public headers.
 */
#ifndef KIVO_PRESET_H
#define KIVO_PRESET_H

#include "kivo/export.h"
#include "kivo/types.h"
#include "kivo/object.h"

KIVO_BEGIN_C

/* Appends one message built from fmt: 'o' an object pointer, 's' a symbol,
   'l' an int (kept as 32 bits), 'f' a double (kept as a float); other
   letters are skipped. At most 32 atoms. By convention the message starts
   "ossl": the object, its class name, the selector, then the arguments. */
KIVO_EXPORT void preset_store(const char *fmt, ...);
/* Appends (x, x's class name, "set", value). */
KIVO_EXPORT void preset_set(t_object *x, t_atom_long value);
/* Appends (x, x's class name, "int", value). */
KIVO_EXPORT void preset_int(t_object *x, t_atom_long value);

/* The legacy "#N vpreset" line: a collector of slot data bound to "#X",
   taken over by the next preset box made. Returns the collector (owned by
   whoever frees it: the preset box that takes it, or the patcher reader). */
KIVO_EXPORT void *vpreset_new(t_atom_long n);

KIVO_END_C

#endif
