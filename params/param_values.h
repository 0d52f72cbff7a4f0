/*
 * Parameter values, units and timing.
 *
 * Three value domains of a numeric parameter (Float, "Int (0-255)", Enum):
 * linear (the live value, what a host automates), real (the box's own
 * "valueof", reached from linear through the exponent curve) and position
 * (0..1 across the range). The range is 0..enum_count-1 for Enum and
 * parameter_mmin..parameter_mmax otherwise. An empty range (min == max)
 * maps every value to that value and to position 0, never to NaN.
 * Blob and File parameters pass through every conversion unchanged.
 *
 * Ticks advance the automation and modulation ramps under a speed limit
 * and may defer the write into the box to the main thread; a tick
 * allocates nothing once its clock and qelem exist.
 *
 * Used by: params/, kernel/, tests, fuzz, bench. Not exported except
 * object_parameter_value_set.
 */
#ifndef KIVO_PARAMS_PARAM_VALUES_H
#define KIVO_PARAMS_PARAM_VALUES_H

#include "params/param_object.h"

KIVO_BEGIN_C

/* Value-exchange modes of object_parameter_value_set. */
enum {
    PARAM_VALUE_FROM_POSITION = 0,
    PARAM_VALUE_FROM_REAL = 1,
    PARAM_VALUE_QUERY = 2,
    PARAM_VALUE_FROM_POSITION_QUIET = 3,
    PARAM_VALUE_FROM_REAL_QUIET = 4
};

/* Function called by a data clock or data qelem with its owner and its
   argument. */
typedef void (*param_datafn)(t_object *owner, t_atom_long argument);

/* nobox "dataclock": its clock calls function(owner, argument). */
typedef struct dataclock {
    t_object ob;
    t_object *owner;           /* borrowed */
    param_datafn function;
    t_atom_long argument;
    void *clock;               /* owned t_clock */
} t_dataclock;

/* nobox "dataqelem": its qelem (main thread) calls function(owner, argument). */
typedef struct dataqelem {
    t_object ob;
    t_object *owner;           /* borrowed */
    param_datafn function;
    t_atom_long argument;
    t_qelem *qelem;            /* owned */
} t_dataqelem;

/* Registers "dataclock" and "dataqelem"; called from parameter_init. 0. */
KIVO_INTERNAL t_kivo_err param_datatimers_init(void);
/* Owned by the caller (object_free frees the clock/qelem too). Null
   scheduler: the default one. */
KIVO_INTERNAL t_dataclock *param_dataclock_new_withscheduler(t_object *owner, param_datafn function,
                                                             t_scheduler *scheduler);
KIVO_INTERNAL t_dataqelem *param_dataqelem_new(t_object *owner, param_datafn function);
/* The speed-limit clock of p, calling param_object_speedlim_cfn; owned by
   the caller (the load pass stores it in p->speedlim_clock). */
KIVO_INTERNAL t_dataclock *param_object_speedlim_clock_new(t_param_object *p, t_scheduler *scheduler);
/* Thin helpers: delay (ms) / unset a data clock, set a data qelem with an argument. */
KIVO_INTERNAL void param_dataclock_delay(t_dataclock *c, t_atom_long argument, double ms);
KIVO_INTERNAL void param_dataclock_unset(t_dataclock *c);
KIVO_INTERNAL void param_dataqelem_set(t_dataqelem *q, t_atom_long argument);

/* ---- conversions: none changes p */
KIVO_INTERNAL double param_object_linear2real(t_param_object *p, double x);
KIVO_INTERNAL double param_object_real2linear(t_param_object *p, double x);
KIVO_INTERNAL double param_object_distance2real(t_param_object *p, double d);
KIVO_INTERNAL double param_object_real2distance(t_param_object *p, double x);
KIVO_INTERNAL double param_object_clip_and_step(t_param_object *p, double x);
/* The conversion range (Enum: 0..enum_count-1). */
KIVO_INTERNAL void param_object_range(t_param_object *p, double *lo, double *hi);

/* ---- live value */
KIVO_INTERNAL double param_object_parameter_do_liveval_set(t_param_object *p, double x);
KIVO_INTERNAL t_kivo_err param_object_parameter_liveval_setter(t_param_object *p, double x);
KIVO_INTERNAL void param_object_parameter_setliveval(t_param_object *p, double x);
KIVO_INTERNAL void param_hub_update_values_for_param(t_object *hub, t_param_object *p);
/* Copies atoms for storage into a new blob_value (the old one freed). */
KIVO_INTERNAL void param_object_parameter_setblobval(t_param_object *p, long count, t_atom *atoms);
/* dst receives an owned copy of src; with do_free a string object in src is freed. 0. */
KIVO_INTERNAL t_kivo_err parameter_atom_fix_objects(t_atom *src, t_atom *dst, long do_free);

/* ---- timing; now is the parameter's scheduler time in ms */
KIVO_INTERNAL t_kivo_err param_object_tick(t_param_object *p, long force, double now);
KIVO_INTERNAL t_kivo_err param_object_tick_finish(t_param_object *p, double now);
KIVO_INTERNAL void param_object_speedlim_cfn(t_param_object *p, t_atom_long notify);
KIVO_INTERNAL void param_object_defer_set(t_param_object *p, t_atom_long notify);
KIVO_INTERNAL void param_object_defer_qfn(t_param_object *p, t_atom_long notify);
KIVO_INTERNAL void param_object_do_defer_qelem(t_param_object *p, t_atom_long notify);

/* ---- text; x is a linear value */
/* 0, or -1 for a unit style outside 0..10. buffer gets at most size-1
   characters and is always terminated (size > 0). */
KIVO_INTERNAL t_kivo_err param_object_parameter_valuetostring(t_param_object *p, char *buffer,
                                                             long size, double x);
/* 0. A real value, or an item index (-1: none) for Enum. */
KIVO_INTERNAL t_kivo_err param_object_parameter_stringtovalue(t_param_object *p, double *result,
                                                             const char *text);
/* With out: a new 256-byte block owned by the caller (sysmem_freeptr),
   also returned; else p->text_buffer. Without a box: "" (static). */
KIVO_INTERNAL const char *param_object_parameter_string_get(t_param_object *p, char **out, double x);
KIVO_INTERNAL double param_object_parameter_value_get(t_param_object *p, const char *text);
/* Upper-cases text in place. unit receives up to 3 characters and a
   terminator (4 bytes); value is left unchanged when nothing matched. */
KIVO_INTERNAL void param_object_get_value_and_unit(char *text, double *value, char *unit);
KIVO_INTERNAL long param_object_parameter_note2num(const char *text);
KIVO_INTERNAL void param_object_parameter_num2note(long n, char *buffer, long size);
KIVO_INTERNAL void param_object_parameter_cnote2str(long n, char *buffer, long size, long shift);

/* ---- host exchange (exported) */
KIVO_EXPORT t_kivo_err object_parameter_value_set(t_object *box, long mode, double *position,
                                                  double *real, long from_box);

/* ---- display: 0 or 1 */
KIVO_INTERNAL long param_object_display_enabled(t_param_object *p, t_symbol *name);

KIVO_END_C

#endif
