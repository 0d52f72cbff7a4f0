/*
 * A cord's routing around the boxes of its patcher ("route", "lineup" and
 * the search's "movementcost"); the search itself is kivo/astar.h.
 *
 * Used by: boxes/jpatchline.cpp (class set-up), the tests. Main thread only.
 */
#ifndef KIVO_BOXES_CORD_ROUTE_H
#define KIVO_BOXES_CORD_ROUTE_H

#include "boxes/jpatchline.h"
#include "kivo/astar.h"

/* "route": 0 when routed (or the path was empty), -1 when it fell back to
   "lineup" or the cord has no usable ends. */
KIVO_INTERNAL long jpatchline_route(t_jpatchline *x);
/* "lineup": a right-angled shape between the ends; 0. */
KIVO_INTERNAL long jpatchline_lineup(t_jpatchline *x);
/* The obstacle rectangles of one route, kept in the cord until released. */
KIVO_INTERNAL long jpatchline_route_build(t_jpatchline *x);
KIVO_INTERNAL void jpatchline_route_release(t_jpatchline *x);
/* "movementcost" as the search calls it. */
KIVO_INTERNAL t_atom_long jpatchline_movementcost(t_jpatchline *x, t_astar *search, t_astarnode *node,
                                                  t_atom_long cx, t_atom_long cy, t_atom_long direction);
/* Tests: the search limit of "route" in ms (negative: every search times
   out); answers the previous one. */
KIVO_INTERNAL long jpatchline_route_settimelimit(long ms);
KIVO_INTERNAL void jpatchline_route_addmethods(t_class *c);

#endif
