/*
 * Dependency lists: what a top-level patcher needs, walked from its boxes,
 * subpatchers, declarations and own list, and the collective built from
 * them ("dependency build").
 *
 * Used by: patcher/ (its "dependency" message, through weak seams of the
 * same names), tests. Main thread only.
 */
#ifndef KIVO_PROJECTS_DEPENDENCYLIST_H
#define KIVO_PROJECTS_DEPENDENCYLIST_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* A new list of the patcher's dependencies, walked at once. */
KIVO_INTERNAL t_object *dependencylist_new(t_object *patcher);
/* Walks again, reusing what unchanged patcher files brought last time. */
KIVO_INTERNAL void dependencylist_refresh(t_object *list);
KIVO_INTERNAL long dependencylist_getsize(t_object *list);
/* The i-th entry's fields (sources borrowed until the next refresh); 0 or -1. */
KIVO_INTERNAL long dependencylist_getentry(t_object *list, long i, t_symbol **name, t_fourcc *type, short *path,
                                           long *flags, long *nsources, t_symbol ***sources);
/* Writes the collective name in path: the patcher's JSON as main entry
   (0x11), then every dependency found on disk; 0, or -1 (reported). */
KIVO_INTERNAL t_kivo_err dependencylist_buildcollective(t_object *list, const char *name, short path);

KIVO_END_C

#endif
