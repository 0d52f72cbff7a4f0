/*
 * What Kivo's own modules use of the "kivopcre" class beyond its exported
 * interface.
 *
 * Used by: params/ (the unit and note parsers), tests. Not exported.
 */
#ifndef KIVO_RUNTIME_REGEXP_INTERNAL_H
#define KIVO_RUNTIME_REGEXP_INTERNAL_H

#include "kivo/regexp.h"

KIVO_BEGIN_C

/* The first match only, for callers that never look further: the groups
   1..count as kivopcre_execute would give them (unset groups as the empty
   symbol; the whole match when the pattern has no groups), into groups[].
   The number of atoms written, or a negative code when nothing matched. */
KIVO_INTERNAL long kivopcre_firstmatch(t_kivopcre *x, const char *subject, t_atom *groups, long count);

KIVO_END_C

#endif
