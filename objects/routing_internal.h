/*
 * The routing and selection objects: what the legacy creator and the
 * start-up registration reach of them.
 *
 * Used by: objects/legacy_creator.cpp, app/ (start-up), tests. Not
 * exported.
 */
#ifndef KIVO_OBJECTS_ROUTING_INTERNAL_H
#define KIVO_OBJECTS_ROUTING_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The creator's constructors. sel, swap and fswap are old-style classes
   defined on their first object; unpack and stripnote are box classes that
   old patcher text also makes by name. Each returns the new object, or
   null when it cannot be made. */
KIVO_INTERNAL void *sel_new(t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL void *swap_new(t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL void *fswap_new(t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL void *unpack_new(t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL void *stripnote_new(void);

/* Start-up registration of the box classes (route also registers
   "routepass" and "messfilt"). */
KIVO_INTERNAL void route_initclass(void);
KIVO_INTERNAL void gate_initclass(void);
KIVO_INTERNAL void switch_initclass(void);
KIVO_INTERNAL void trigger_initclass(void);
KIVO_INTERNAL void bangbang_initclass(void);
KIVO_INTERNAL void pack_initclass(void);
KIVO_INTERNAL void unpack_initclass(void);
KIVO_INTERNAL void stripnote_initclass(void);

KIVO_END_C

#endif
