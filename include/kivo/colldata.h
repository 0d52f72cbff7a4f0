/*
 * The shared data of the "coll" objects of one name, as the dictionary
 * objects read it when they copy rows to and from a coll. The coll class
 * itself is an external; this is the layout it and Kivo agree on.
 *
 * The data is an object bound to the coll's name symbol (name->thing); its
 * own `name` field holds that same symbol. Rows form a doubly linked list
 * in their order. A row's key is an integer (COLLROW_FLAG_INTKEY) or a
 * symbol (COLLROW_FLAG_SYMKEY); a row with neither is not a keyed row.
 */
#ifndef KIVO_COLLDATA_H
#define KIVO_COLLDATA_H

#include "kivo/export.h"
#include "kivo/types.h"
#include "kivo/atom.h"
#include "kivo/object.h"

KIVO_BEGIN_C

enum {
    COLLROW_FLAG_INTKEY = 1,
    COLLROW_FLAG_SYMKEY = 2
};

typedef struct collrow {
    struct collrow *next;
    struct collrow *prev;
    long count;          /* atoms in `atoms` */
    long flags;          /* COLLROW_FLAG_* */
    t_atom_long key;     /* with COLLROW_FLAG_INTKEY */
    t_symbol *symkey;    /* with COLLROW_FLAG_SYMKEY */
    t_atom *atoms;
} t_collrow;

typedef struct colldata {
    t_object ob;
    t_symbol *name;      /* the symbol this data is bound to */
    t_collrow *head;
    t_collrow *tail;
    long count;          /* rows */
} t_colldata;

KIVO_END_C

#endif
