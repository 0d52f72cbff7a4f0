/*
 * The hidden parameter object of a box in parameter mode ("param_object"),
 * the host-colour registry ("param_global") and the parameter event
 * context.
 *
 * Ownership is noted at each field. Symbol fields hold the empty symbol
 * when unset, never null. The value model (types 0..2 numeric; 3 Blob and
 * 4 File stored only) is described in param_values.h.
 *
 * Used by: params/, kernel/ (registration, allocation), tests, fuzz, bench.
 * Not exported.
 */
#ifndef KIVO_PARAMS_PARAM_OBJECT_H
#define KIVO_PARAMS_PARAM_OBJECT_H

#include <stdint.h>

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Items an enumeration ("parameter_enum", and "parameter_range" of an Enum)
   may hold. Menus of a few thousand entries (sample lists, scales) are
   real; the bound only keeps a hostile file from making millions. */
#define PARAM_ENUM_MAX 32768

/* Parameter types ("parameter_type"). */
enum {
    PARAM_TYPE_FLOAT = 0,
    PARAM_TYPE_INT = 1,
    PARAM_TYPE_ENUM = 2,
    PARAM_TYPE_BLOB = 3,
    PARAM_TYPE_FILE = 4
};

/* Unit styles ("parameter_unitstyle", 0..10). */
enum {
    PARAM_UNIT_INT = 0,
    PARAM_UNIT_FLOAT = 1,
    PARAM_UNIT_TIME = 2,
    PARAM_UNIT_HERTZ = 3,
    PARAM_UNIT_DECIBEL = 4,
    PARAM_UNIT_PERCENT = 5,
    PARAM_UNIT_PAN = 6,
    PARAM_UNIT_SEMITONES = 7,
    PARAM_UNIT_MIDI = 8,
    PARAM_UNIT_CUSTOM = 9,
    PARAM_UNIT_NATIVE = 10
};

/* Modulation modes ("parameter_modmode", 0..4). */
enum {
    PARAM_MOD_NONE = 0,
    PARAM_MOD_UNIPOLAR = 1,
    PARAM_MOD_BIPOLAR = 2,
    PARAM_MOD_ADDITIVE = 3,
    PARAM_MOD_ABSOLUTE = 4
};

/* Bogus states ("parameter_bogus"). */
enum {
    PARAM_BOGUS_ACTIVE = 0,
    PARAM_BOGUS_OFF = 1,      /* parameter mode switched off on the box */
    PARAM_BOGUS_FREED = 2,    /* box freed; name, path and value kept for a successor */
    PARAM_BOGUS_REPLACED = 3  /* as 2, freed inside a replace or prototype edit */
};

/* The parameter event context: class 9, variant 0x900 + setting state,
   second datum the parameter object; PARAM_CONTEXT_NOTIFY is the notify
   flag. */
enum {
    PARAM_EVENTCONTEXT_CLASS = 9,
    PARAM_CONTEXT_BASE = 0x900,
    PARAM_STATE_OUTSIDE = 0,  /* from outside the box: tick, load, host */
    PARAM_STATE_VALUEOF = 1,  /* through the box's own "valueof" setter */
    PARAM_STATE_TO_BOX = 2,   /* the parameter writing its live value into the box */
    PARAM_STATE_ECHO = 3,     /* the box's setter run for a value the parameter wrote */
    PARAM_CONTEXT_NOTIFY = 0x10000000
};

typedef struct param_object {
    t_object ob;
    t_object *owner;                     /* the box (borrowed); null once it is freed */
    char enabled;                        /* the box's "parameter_enable" */
    int32_t parameter_type;
    char parameter_type_enable;
    t_atom_long parameter_order;
    t_atom_long parameter_index;         /* < 0: not host-automatable */
    char parameter_linknames;
    t_symbol *parameter_longname;        /* unique within the hub holder */
    t_symbol *parameter_shortname;
    double parameter_mmin;
    double parameter_mmax;
    t_atomarray *enum_items;             /* owned, or null; symbols */
    t_atom_long enum_count;
    double parameter_lmin;
    double parameter_lmax;
    double parameter_liveval;            /* clipped, quantised, linear */
    t_atomarray *blob_value;             /* owned, or null */
    int32_t parameter_modmode;
    double parameter_modmin;
    double parameter_modmax;
    char parameter_initial_enable;
    t_atomarray *initial_value;          /* owned, or null; one atom for numeric types */
    char initial_taken;                  /* the initial value was applied (restores ask); copied */
    int32_t parameter_unitstyle;
    double parameter_exponent;
    t_atom_long parameter_steps;         /* 0 or 1: none */
    double parameter_speedlim;           /* ms */
    char parameter_defer;
    t_symbol *parameter_units;
    t_symbol *parameter_info;
    t_object *patcher;                   /* borrowed: the box's patcher, the hub holder once loaded */
    t_symbol *hashtab_name;              /* the name table it is registered in */
    t_qelem *load_qelem;                 /* owned */
    char load_queued;
    int32_t parameter_bogus;
    char text_buffer[256];               /* default output of value-to-text */
    char loaded;
    char parameter_focus;
    t_symbol *parameter_annotation_name;
    char parameter_invisible;
    double echo_value;
    int32_t tick_depth;                  /* atomic; nonzero while a tick writes the value */
    char varname_guard;
    double parameter_automation_value;
    double automation_step;              /* per ms */
    double automation_last;              /* ms */
    double automation_remaining;         /* ms */
    double parameter_modulation_value;
    double modulation_step;
    double modulation_last;
    double modulation_remaining;
    int32_t parameter_automation_state;
    char tick_pending;
    char parameter_dirty;
    t_symbol *parameter_assignment_text_midi;
    t_symbol *parameter_assignment_text_key;
    t_symbol *parameter_assignment_text_macro;
    t_atom_long parameter_mapping_index;
    int32_t parameter_learning_mode;
    t_symbol *parameter_fileref_path;
    t_symbol *parameter_fileref_displaypath;
    t_symbol *parameter_fileref_displayname;
    t_symbol *cached_boxpath;            /* kept when the box is freed */
    t_atom_long cached_count;
    t_atom *cached_atoms;                /* owned (object atoms owned too), or null */
    char readonly;                       /* inside a read-only subpatcher */
    char changing_from_box;
    double last_tick;                    /* ms */
    t_object *speedlim_clock;            /* owned data clock, or null */
    t_object *defer_qelem;               /* owned data qelem, or null */
    t_atom_long autoclient_count;
    char restore_done;                   /* cleared by the hub while it restores */
    t_critical lock;                     /* owned; guards writing the value into the box */
    char parameter_noblobcache;
    t_object *hub_cache;                 /* borrowed; valid only while hub_cache_valid */
    char hub_cache_valid;
    t_object *plugdevice_cache;
    char plugdevice_cache_valid;
    t_object *carrier_cache;
    char carrier_cache_valid;
    t_atom_long hub_slot;                /* position in the hub's gathered list */
    t_qelem *gesture_qelem;              /* owned */
} t_param_object;

/* The host-colour registry; one instance, bound to "param_global_instance". */
typedef struct param_global {
    t_object ob;
    t_hashtab *colors;                   /* owned: colour name -> owned double[4] */
    t_linklist *registrations;           /* owned: {class, attribute, colour name} records */
    t_linklist *color_names;             /* owned: the 24 host colour names, in order */
    t_object *defaults;                  /* owned "defaults" object */
} t_param_global;

/* One class colour registration, an owned pointer block in `registrations`. */
typedef struct param_color_registration {
    t_class *cls;                        /* borrowed */
    t_symbol *attrname;
    t_symbol *colorname;                 /* one of the 24 host colour names, or skipped */
} t_param_color_registration;

enum { PARAM_HOST_COLOR_COUNT = 24 };

/* ---- the subsystem's start-up and shutdown (object-system start-up / quit) */
KIVO_INTERNAL t_kivo_err parameter_init(void);
KIVO_INTERNAL void parameter_free(void);

/* ---- the parameter object. param_object_new: owned by the caller (object_free);
   null without an owner. */
KIVO_INTERNAL t_param_object *param_object_new(t_object *owner);
KIVO_INTERNAL void param_object_free(t_param_object *p);
/* Copies identity always and, unless the source is read-only, the value
   model; the target is marked loaded. */
KIVO_INTERNAL void param_object_copy(t_param_object *source, t_param_object *target);
KIVO_INTERNAL void param_object_notify(t_param_object *p, t_symbol *name, t_symbol *message,
                                       void *sender, void *data);
/* 0, or -1 when the box is not in parameter mode. */
KIVO_EXPORT t_kivo_err object_parameter_current_to_initial(t_object *box);

/* ---- the parameter event context */
KIVO_INTERNAL long param_get_notify_state(t_param_object *p);
KIVO_INTERNAL long param_get_setting_state(t_param_object *p);
/* Begins a context the caller ends with eventcontext_end; null when none
   could be had. */
KIVO_INTERNAL void *param_begin_setting_state(t_param_object *p, long state, long notify);

/* ---- the host-colour registry */
KIVO_INTERNAL t_kivo_err param_global_init(void);
/* The single instance (made on first use), or null when it cannot be made. */
KIVO_INTERNAL t_param_global *param_global_new(void);
KIVO_EXPORT void param_global_initializecolors(void);
/* The i-th host colour name and its built-in default (four components). */
KIVO_INTERNAL const char *param_global_colorname(long i);
KIVO_INTERNAL const double *param_global_defaultcolor(long i);

KIVO_END_C

#endif
