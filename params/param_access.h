/*
 * The library side of the parameter accessor interface: what the enabling
 * step and the value code need beyond include/kivo/parameters.h.
 *
 * The sub-attributes of a box's "valueof" carrier attribute reach the
 * hidden parameter through the carrier's own object attribute
 * "parameter_owner" (the box) and the box's "_parameter". Their accessors
 * are called with the carrier attribute as first argument (t_attr_getter /
 * t_attr_setter shapes). A missing parameter is "nothing to do": getters
 * return 0, setters 0.
 *
 * Used by: params/ (enabling step, values, hub), tests. Not exported.
 */
#ifndef KIVO_PARAMS_PARAM_ACCESS_H
#define KIVO_PARAMS_PARAM_ACCESS_H

#include "kivo/kivo.h"
#include "params/param_object.h"

KIVO_BEGIN_C

/* One sub-attribute of "valueof": name, attribute type ("long", "char",
   "symbol", "float64", "atom"), array size (0: a single value; else the
   most atoms an "atom" array holds) and its accessors. */
typedef struct param_valueof_subattr {
    const char *name;
    const char *type;
    long size;
    method get;   /* t_attr_getter, never null */
    method set;   /* t_attr_setter, never null */
} t_param_valueof_subattr;

/* The table of every sub-attribute, in inspector order; static storage. */
KIVO_INTERNAL const t_param_valueof_subattr *param_valueof_subattrs(long *count);
/* The entry of that name, or null. */
KIVO_INTERNAL const t_param_valueof_subattr *param_valueof_subattr_find(t_symbol *name);

/* The parameter stored under "_parameter" in the box's extension store;
   borrowed, or null. */
KIVO_INTERNAL t_param_object *param_access_get_parameter(t_object *box);
/* The parameter behind a carrier attribute (its "parameter_owner"'s
   "_parameter"); borrowed, or null. */
KIVO_INTERNAL t_param_object *param_access_carrier_parameter(t_object *carrier);
/* x's attribute `name` (a carrier's sub-attribute or a box's visible
   "_parameter_*" attribute), made x's own first when it is one that
   parameter boxes share (param_enable.cpp): call it before changing an
   attribute-attribute of it for one box. Null when x has no such
   attribute of its own. */
KIVO_INTERNAL t_object *param_attr_own(t_object *carrier, t_symbol *name);
/* When x's attribute `name` is one that parameter boxes share, x gets
   instead the shared attribute that differs from it only in having the
   attribute-attribute aa of type `type` set to the atoms, and true is
   returned; false (nothing done) when x's attribute is its own. */
KIVO_INTERNAL bool param_attr_share_variant(t_object *x, t_symbol *name, const char *aa, t_symbol *type, long ac,
                                            t_atom *av);

/* The "valueof" attribute's own accessors (the box is x). */
KIVO_INTERNAL t_kivo_err object_valueof_get(t_object *x, t_object *attr, long *argc, t_atom **argv);
KIVO_INTERNAL t_kivo_err object_valueof_set(t_object *x, t_object *attr, long argc, t_atom *argv);

/* Entry points of value setting. */
KIVO_INTERNAL void param_object_host_gesture_begin(t_param_object *p);
/* Always 0. */
KIVO_INTERNAL t_kivo_err param_object_set_automation_value(t_param_object *p, double value);

/* Handlers registered with class_parameter_addmethod: all three start
   null; hooks only when hooks is non-zero. */
KIVO_INTERNAL void parameter_get_methods(t_object *x, t_symbol *selector, long hooks, method *real,
                                         method *pre, method *post);
/* Sets "valueof" from the message ("list": the atoms; other selectors:
   the selector, then the atoms). 0. */
KIVO_INTERNAL t_kivo_err parameter_default_anything_post(t_object *x, t_symbol *selector, long argc,
                                                         t_atom *argv);

/* The wrappers class_parameter_addmethod puts into the message list for
   "bang", "int", "float" and other selectors; the enabling step supplies
   them (see param_load.h). */

KIVO_END_C

#endif
