/*
 * Attribute internals shared by the kernel's start-up, dispatch and the
 * attribute tests (not exported to externals).
 *
 * Used by: kernel/{attr,attr_access,dispatch,obex,obexinit,object}.cpp,
 * boxes/{box_life,jnewobj}.cpp,
 * tests/kernel.
 * Includes only the kivo/ headers.
 */
#ifndef KIVO_KERNEL_ATTR_INTERNAL_H
#define KIVO_KERNEL_ATTR_INTERNAL_H

#include "kivo/attr.h"

KIVO_BEGIN_C

/* Makes and registers the attribute and filter classes in "nobox", in the
   object system's start-up, right after "method_object". Runs once. */
KIVO_INTERNAL void attr_init(void);

/* The "atom_long" type symbol, interned by attr_init. */
KIVO_INTERNAL extern t_symbol *ps_atom_long;

/* x itself when it is an attribute object of one of the four kinds (so its
   record begins with t_attr), else null. */
KIVO_INTERNAL t_attr *attr_record(t_object *x);

/* Marks the attribute as set on x. An attribute of x's own table keeps the
   mark in its flags; a class attribute is shared by every object of the
   class, so its mark is kept per object, in x's store. */
KIVO_INTERNAL void object_attr_dirty_set(t_object *x, t_object *attr);

/* As object_addattr_atoms (an "attribute" kind holding the atoms), followed,
   when `invisible` is non-zero, by object_attr_addattr_atoms of the long
   attribute-attribute "invisible" = 1. When nobody can hear the
   "attr_added" notifications yet, the attribute objects are made only when
   x's instance attributes are first looked at (attr_deferred_make); until
   then the values wait in x's store. 0, or -1 as object_addattr_atoms. */
KIVO_INTERNAL t_kivo_err object_addattr_deferred(t_object *x, const char *name, t_symbol *type, long flags,
                                                 long ac, const t_atom *av, long invisible);
/* Makes the attributes still waiting in x's store and adds them to its
   instance attribute table, telling nobody. */
KIVO_INTERNAL void attr_deferred_make(t_object *x);
/* Frees a chain of waiting attributes that was never made. */
KIVO_INTERNAL void attr_deferred_free(void *chain);

/* As attr_args_dictionary for atoms that own nothing (box text, a caller's
   arguments): d borrows their objects, which stay their holder's. */
KIVO_INTERNAL void attr_args_dictionary_lent(t_dictionary *d, short ac, t_atom *av);

KIVO_END_C

#endif
