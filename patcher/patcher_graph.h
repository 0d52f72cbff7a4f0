/*
 * Dependency graphs and patcher domains: what the library keeps for itself.
 * The exported interface is kivo/multigraph.h.
 *
 * Used by: patcher/patcher_graph.cpp, kernel/obexinit.cpp, tests/patcher.
 */
#ifndef KIVO_PATCHER_PATCHER_GRAPH_H
#define KIVO_PATCHER_PATCHER_GRAPH_H

#include "kivo/multigraph.h"

KIVO_BEGIN_C

/* The order of the edges of one outlet: non-zero when edge a may stay
   before edge b, that is when a's cord ends further right, or at the same
   x no higher up. Edges without a cord end at (0, 0). */
KIVO_INTERNAL long patcherdomain_patchline_cmpfn(void *a, void *b);

KIVO_END_C

#endif
