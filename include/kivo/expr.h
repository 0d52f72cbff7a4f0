/*
 * Expressions for externals: an expression given as atoms is compiled once
 * into a record of the "expr" class (without inlets or outlet) and then
 * evaluated over up to nine values, as the "expr" box does.
 */
#ifndef KIVO_EXPR_H
#define KIVO_EXPR_H

#include "kivo/export.h"
#include "kivo/types.h"
#include "kivo/atom.h"
#include "kivo/class.h"

KIVO_BEGIN_C

/* Compiles the expression written by argv. types must hold nine atoms: the
   type field of atom k receives how the expression uses inlet k + 1 (0 not
   used, 1 $i, 2 $f, 3 $s, 4 $~). The new record (free it with
   object_free), or null after posting why. */
KIVO_EXPORT void *expr_new(long argc, t_atom *argv, t_atom *types);

/* Evaluates the record over argv: atom k feeds inlet k + 1 when its type
   fits the inlet; inlets from argc on are set to the integer 0. 1 with the
   value in *result, or 0 on failure. */
KIVO_EXPORT short expr_eval(void *x, long argc, t_atom *argv, t_atom *result);

/* The "expr" class. */
KIVO_EXPORT t_class *expr_getclass(void);

KIVO_END_C

#endif
