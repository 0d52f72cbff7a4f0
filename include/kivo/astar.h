/*
 * A small A* path search over an unbounded grid of integer cells. The
 * search asks its owner for step costs ("movementcost") and estimates
 * ("heuristiccost"), looked up by name when a search starts; an owner
 * without them gets ten per orthogonal step, fourteen per diagonal one and
 * ten times the Manhattan distance.
 *
 * Ownership: astar_free releases the search and every node it made; the
 * path block of astar_getpath belongs to the caller (sysmem_freeptr).
 * Main thread only (a search runs to its end or its time limit).
 */
#ifndef KIVO_ASTAR_H
#define KIVO_ASTAR_H

#include "kivo/object.h"

KIVO_BEGIN_C

typedef struct _astarnode {
    t_object ob;
    struct _astarnode *parent; /* borrowed: the node it was reached from */
    t_atom_long direction;     /* 0-7, the step that reached it */
    t_atom_long x, y;          /* cell */
    t_atom_long f, g, h;       /* f = g + h */
} t_astarnode;

typedef struct _astar t_astar;

/* Owner methods, called with the owner first:
   "movementcost"(owner, search, node, x, y, direction) -> cost of the step
   from node to (x, y); "heuristiccost"(owner, search, x, y) -> estimate. */
typedef t_atom_long (*astar_movementcost_fn)(t_object *owner, t_astar *search, t_astarnode *node, t_atom_long x,
                                             t_atom_long y, t_atom_long direction);
typedef t_atom_long (*astar_heuristiccost_fn)(t_object *owner, t_astar *search, t_atom_long x, t_atom_long y);

/* A search owned by owner (borrowed, may be null), limited to timelimit ms
   of wall-clock time per astar_process. */
KIVO_EXPORT t_astar *astar_new(t_object *owner, t_atom_long timelimit);
/* Nonzero: only the four orthogonal neighbours are tried. */
KIVO_EXPORT void astar_setorthogonal(t_astar *search, long orthogonal);
/* 0 when the goal was reached; -1 when the open set ran out, the time
   limit passed or the search ran out of memory. */
KIVO_EXPORT long astar_process(t_astar *search, t_atom_long startx, t_atom_long starty, t_atom_long goalx,
                               t_atom_long goaly);
/* The cells from start to goal as *count (x, y) pairs in a new block;
   count 0 and a null block when the goal was not reached. */
KIVO_EXPORT long astar_getpath(t_astar *search, long *count, t_atom_long **points);
KIVO_EXPORT void astar_free(t_astar *search);
/* The default step cost and estimate (what an owner without methods gets). */
KIVO_EXPORT t_atom_long astar_defaultmovementcost(t_astarnode *node, t_atom_long x, t_atom_long y);
KIVO_EXPORT t_atom_long astar_defaultheuristiccost(t_astar *search, t_atom_long x, t_atom_long y);

KIVO_END_C

#endif
