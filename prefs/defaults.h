/*
 * Object defaults (see defaults.cpp): the global defaults object bound to
 * "defs", its entries, and the per-patcher default atoms.
 *
 * Used by: kernel class registration, patcher/, boxes/, app start-up and
 * quit. Main thread only.
 */
#ifndef KIVO_PREFS_DEFAULTS_H
#define KIVO_PREFS_DEFAULTS_H

#include "kivo/jgraphics.h"
#include "kivo/object.h"

KIVO_BEGIN_C

/* The data of the notification "defaultvaluechanged"; lives only while the
   notification runs. */
typedef struct _defaultchange {
    t_object *sender;
    t_atom_long oldcount;
    t_atom *oldvalues;
    t_symbol *attrname;
    t_symbol *classname;
    t_atom_long newcount;
    t_atom *newvalues;
    t_symbol *entryname;
} t_defaultchange;

/* The global defaults object; made (and "defs" bound to it) on first use. */
KIVO_INTERNAL t_object *defaults_getinstance(void);
/* An entry for the class attribute with "defaultname" (class registration),
   or the completion of one a definition file declared first. */
KIVO_INTERNAL void defaults_register(t_class *c, t_symbol *attrname);
/* 0 with the default of x's attribute (*mustfree 1: the caller frees the
   atoms), or -1 when there is no entry. */
KIVO_INTERNAL t_kivo_err defaults_attr_getvalueof(t_object *x, t_symbol *attrname, long *count,
                                                  t_atom **atoms, char *mustfree);
KIVO_INTERNAL long defaults_comparecolor(t_object *x, t_symbol *attrname, t_jrgba *colour);
/* Sets x's attribute to the change's new value when it holds the old one. */
KIVO_INTERNAL void defaults_setdefaultvalue(t_object *x, t_defaultchange *change);
/* Patchers follow the global entries while they live. */
KIVO_INTERNAL void defaults_patcher_attach(t_object *patcher);
KIVO_INTERNAL void defaults_patcher_detach(t_object *patcher);
/* A patcher's part of a change ("defaultvaluechanged" from sender): the
   patcher and its boxes of the class take the new value. Nothing for a
   sender that is neither the global defaults nor the patcher's own. */
KIVO_INTERNAL void defaults_patcher_follow(t_object *patcher, t_object *sender, t_defaultchange *change);
KIVO_INTERNAL void defaults_listskinfiles(void);
/* Fills the keys dst lacks from the class's prototype, or from its
   patcher's overridden prototype ("#P" in dst); the user's object defaults
   replace the factory values. */
KIVO_INTERNAL t_kivo_err defaults_copyunique(t_dictionary *dst, t_class *c);

/* The per-patcher default atoms of externals; patcher -1 is the global
   entry. patcher_getdefault reads the capacity of `atoms` from *count and
   sets *count to the atoms found (or needed, answering -1, when they do
   not fit). */
KIVO_EXPORT t_kivo_err patcher_setdefault(t_object *patcher, t_symbol *key, long count, t_atom *atoms);
KIVO_EXPORT t_kivo_err patcher_getdefault(t_object *patcher, t_symbol *key, long *count, t_atom *atoms);
KIVO_EXPORT t_kivo_err patcher_removedefault(t_object *patcher, t_symbol *key);

/* Tests and the start-up step: the definition folders to read. */
KIVO_INTERNAL void defaults_setdefinitionfolders(const char *const *folders, long count);
KIVO_INTERNAL void defaults_readdefinitions(void);
KIVO_INTERNAL long defaults_isdirty(void);
/* A definition file's and a values file's dictionary, read into the
   defaults object x; x's values as a values file holds them (the caller
   frees it). */
KIVO_INTERNAL void defaults_definitions_fromdictionary(t_object *x, t_dictionary *d);
KIVO_INTERNAL void defaults_values_fromdictionary(t_object *x, t_dictionary *d);
KIVO_INTERNAL t_dictionary *defaults_values_todictionary(t_object *x);
KIVO_INTERNAL void defaults_reset_for_test(void);

KIVO_END_C

#endif
