/*
 * Parameter registration and load, and parameter mode of box classes.
 *
 * Invariants:
 * - A parameter's long name is unique among the parameters of one hub
 *   holder (the top patcher, or the device patcher, that holds the hub).
 *   The holder's name table ("_parameter_hash" in its extension store,
 *   registered as "__parameter_%p" in the "\"parameter\"" group) owns its
 *   parameters; the reverse table (parameter -> long name) owns nothing.
 * - A parameter whose box is freed lingers as a bogus parameter (state 2,
 *   or 3 inside a replace/prototype edit) under its name until a new
 *   parameter of that name takes it over or the hub prunes it.
 * - The box's extension store holds its parameter under "_parameter" but
 *   does not own it. Turning parameter mode off keeps the parameter
 *   (bogus 1) so that turning it on again restores it.
 * - Tables are touched only on the main thread.
 *
 * param_object_copy is declared in param_object.h.
 *
 * Used by: params/, kernel/ (class registration, allocation), patcher/,
 * tests, fuzz, bench.
 */
#ifndef KIVO_PARAMS_PARAM_LOAD_H
#define KIVO_PARAMS_PARAM_LOAD_H

#include "params/param_object.h"

KIVO_BEGIN_C

/* ---- registration and load */

/* The holder's hub (borrowed; the holder owns it), made with its tables
   when `create` is set; null when there is none. */
KIVO_INTERNAL t_object *parameter_get_hub_for_patcher(t_object *patcher, long create);
/* "__parameter_%p" of the patcher, or the empty symbol for null. */
KIVO_INTERNAL t_symbol *param_object_patcher_to_hashtab_name(t_object *patcher);
/* The hub holder of the owner's patcher (borrowed), or null; fills
   hashtab_name when it is empty. */
KIVO_INTERNAL t_object *param_object_toplevelpatcher(t_param_object *p);
/* 1 when a patcher between the owner's and the hub holder was loaded
   from its own file. */
KIVO_INTERNAL long param_object_determine_readonly(t_param_object *p);
/* The load pass (load qelem, "loadbang_parameter"). */
KIVO_INTERNAL void param_object_loadfn(t_param_object *p);
/* The parameter hears of `patcher`'s load pass and end (through one relay
   per patcher, not as a client of its own), or no longer. */
KIVO_INTERNAL void param_relay_join(t_param_object *p, t_object *patcher);
KIVO_INTERNAL void param_relay_leave(t_param_object *p, t_object *patcher);
/* The box is being freed: keep name, path and value for a successor. */
KIVO_INTERNAL void param_object_bogusify(t_param_object *p, t_object *box);
/* The owner box's path, or the empty symbol. */
KIVO_INTERNAL t_symbol *param_object_get_boxpath(t_param_object *p);
KIVO_INTERNAL void param_object_free_cachedvalue(t_param_object *p);
/* Borrowed hub, or null. */
KIVO_INTERNAL t_object *param_object_get_hub(t_param_object *p);
KIVO_INTERNAL t_object *object_parameter_get_hub(t_object *object);
/* Borrowed plug device, or null (none exists without a host). */
KIVO_INTERNAL t_object *param_object_get_plugdevice(t_param_object *p);
KIVO_INTERNAL t_kivo_err object_parameter_getplugdevice(t_object *box, t_object **device);
KIVO_EXPORT long object_parameter_is_in_host(t_object *box);
KIVO_EXPORT long object_parameter_is_in_kivotilde(t_object *box);
KIVO_EXPORT long object_parameter_is_automated(t_object *box);
KIVO_INTERNAL void param_object_get_automation_state(t_param_object *p);
KIVO_INTERNAL void param_object_host_gesture_begin_qfn(t_param_object *p);
/* 0. */
KIVO_INTERNAL long param_object_fileref_changed(t_param_object *p);
/* Takes a parameter that is being freed out of its holder's tables. */
KIVO_INTERNAL void param_load_forget(t_param_object *p);

/* ---- parameter mode of box classes */

/* Adds "parameter_enable" to a box class; 0. */
KIVO_EXPORT t_kivo_err class_parameter_init(t_class *c);
/* Allocation of an object of a parameter-flagged class; 0. */
KIVO_INTERNAL t_kivo_err object_parameter_alloc(void *x);

KIVO_INTERNAL t_kivo_err object_parameter_enable_get(t_object *box, t_object *attr, long *ac, t_atom **av);
KIVO_INTERNAL t_kivo_err object_parameter_enable_set(t_object *box, t_object *attr, long ac, t_atom *av);
/* The box's parameter (borrowed; the box does not own it either), made
   when `create` is set; null when none. */
KIVO_INTERNAL t_param_object *object_parameter_lookup(t_object *box, long create);
/* Adds the carrier "valueof" with its attributes; 0 or an error. */
KIVO_INTERNAL t_kivo_err object_parameter_enable(t_object *box, t_param_object *p);
KIVO_INTERNAL t_kivo_err object_parameter_scriptname_set(t_object *carrier, t_object *attr, long ac, t_atom *av);
KIVO_INTERNAL void object_parameter_add_dummy_attrs(t_object *box);
KIVO_INTERNAL void object_parameter_remove_dummy_attrs(t_object *box);
KIVO_INTERNAL void object_parameter_add_dummy_attr(t_object *box, t_object *carrier, t_symbol *name);
KIVO_INTERNAL t_kivo_err object_parameter_dummy_attr_get(t_object *box, t_object *attr, long *ac, t_atom **av);
KIVO_INTERNAL t_kivo_err object_parameter_dummy_attr_set(t_object *box, t_object *attr, long ac, t_atom *av);
KIVO_EXPORT void object_parameter_free(t_object *box);
KIVO_INTERNAL t_kivo_err object_annotation_name_get(t_object *box, t_object *attr, long *ac, t_atom **av);
KIVO_INTERNAL t_kivo_err object_annotation_name_set(t_object *box, t_object *attr, long ac, t_atom *av);

/* The default handler installed for a selector registered through
   class_parameter_addmethod. */
KIVO_INTERNAL method class_parameter_get_override_method_for_name(t_symbol *selector);
KIVO_INTERNAL void parameter_default_bang(t_object *box);
KIVO_INTERNAL void parameter_default_int(t_object *box, t_atom_long n);
KIVO_EXPORT void parameter_default_float(t_object *box, double x);
KIVO_EXPORT void parameter_default_anything(t_object *box, t_symbol *s, long ac, t_atom *av);

KIVO_END_C

#endif
