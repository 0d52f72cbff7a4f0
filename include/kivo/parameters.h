/*
 * Parameters: the interface through which a box in parameter mode, and the
 * rest of the system, read and change the box's hidden parameter object
 * (stored in the box's extension store under "_parameter").
 *
 * Unless said otherwise every function takes the box (the parameter's
 * owner) and answers 0 for success and -1 for failure. A box without a
 * parameter is "nothing to do", never an error that is posted.
 *
 * Threads: the value calls may run on any thread that sets or reads
 * parameter values; the event contexts they open are per thread. The
 * registration calls (class_parameter_*) run on the main thread.
 *
 * Includes only the kernel's public headers.
 */
#ifndef KIVO_PARAMETERS_H
#define KIVO_PARAMETERS_H

#include "kivo/export.h"
#include "kivo/types.h"
#include "kivo/object.h"
#include "kivo/class.h"
#include "kivo/jtypes.h"

KIVO_BEGIN_C

/* Info codes of object_parameter_getinfo / object_parameter_setinfo and of
   the notification translator. Code 19 has no attribute; code 35 is the
   device state, read from the hub. */
enum {
    PARAM_INFO_KIVOVAL = 0,
    PARAM_INFO_TYPE = 1,
    PARAM_INFO_TYPE_ENABLE = 2,
    PARAM_INFO_ORDER = 3,
    PARAM_INFO_LONGNAME = 4,
    PARAM_INFO_SHORTNAME = 5,
    PARAM_INFO_MMIN = 6,
    PARAM_INFO_MMAX = 7,
    PARAM_INFO_ENUM = 8,
    PARAM_INFO_MODMODE = 9,
    PARAM_INFO_MODMIN = 10,
    PARAM_INFO_MODMAX = 11,
    PARAM_INFO_INITIAL_ENABLE = 12,
    PARAM_INFO_INITIAL = 13,
    PARAM_INFO_INITIAL_EDITABLE = 14,
    PARAM_INFO_UNITSTYLE = 15,
    PARAM_INFO_EXPONENT = 16,
    PARAM_INFO_STEPS = 17,
    PARAM_INFO_SPEEDLIM = 18,
    PARAM_INFO_NONE = 19,
    PARAM_INFO_UNITS = 20,
    PARAM_INFO_INFO = 21,
    PARAM_INFO_FOCUS = 22,
    PARAM_INFO_INVISIBLE = 23,
    PARAM_INFO_AUTOMATION_VALUE = 24,
    PARAM_INFO_AUTOMATION_STATE = 25,
    PARAM_INFO_MODULATION_VALUE = 26,
    PARAM_INFO_DIRTY = 27,
    PARAM_INFO_ASSIGNMENT_TEXT_MIDI = 28,
    PARAM_INFO_ASSIGNMENT_TEXT_KEY = 29,
    PARAM_INFO_ASSIGNMENT_TEXT_MACRO = 30,
    PARAM_INFO_LEARNING_MODE = 31,
    PARAM_INFO_FILEREF_PATH = 32,
    PARAM_INFO_FILEREF_DISPLAYPATH = 33,
    PARAM_INFO_FILEREF_DISPLAYNAME = 34,
    PARAM_INFO_DEVICESTATE = 35,
    PARAM_INFO_DEFER = 36,
    PARAM_INFO_MAPPING_INDEX = 37,
    PARAM_INFO_NOBLOBCACHE = 38
};

/* Flags of class_parameter_addmethod. */
enum {
    PARAM_METHOD_PRE = 1,        /* next extra word: the pre hook */
    PARAM_METHOD_POST = 2,       /* next extra word: the post hook */
    PARAM_METHOD_OWNFN = 4,      /* next extra word: the message-list function */
    PARAM_METHOD_PLAIN = 0x8000  /* the method itself goes into the message list */
};

/* What object_parameter_notify translated: code -1 when nothing. atoms is
   owned by the caller (sysmem_freeptr), or null. */
typedef struct param_notify_info {
    t_atom_long code;
    t_atom_long count;
    t_atom *atoms;
} t_param_notify_info;

/* ---- values */
/* Always 0; *value is 0 without a parameter. kind 1: the automation
   value; kind 2: *value untouched; other kinds: the live value. form 0:
   position across the range; form 2: the real value; other forms as read. */
KIVO_EXPORT t_kivo_err object_parameter_value_get(t_object *x, long kind, long form, double *value);
/* The box's "valueof"; *argv allocated as object_attr_getvalueof does. */
KIVO_EXPORT t_kivo_err object_parameter_value_getvalueof(t_object *x, long *argc, t_atom **argv);
KIVO_EXPORT t_kivo_err object_parameter_value_setvalueof(t_object *x, long argc, t_atom *argv,
                                                         long blobflag);
/* As above, without calling the box's own setter back. */
KIVO_EXPORT t_kivo_err object_parameter_value_setvalueof_nonotify(t_object *x, long argc, t_atom *argv,
                                                                  long blobflag);
/* The box's value changed by itself; 0. */
KIVO_EXPORT t_kivo_err object_parameter_value_changed(t_object *x, long blobflag);
KIVO_EXPORT t_kivo_err object_parameter_value_changed_nonotify(t_object *x, long blobflag);
/* Changing from position/real value, as a host does (mode 0..4). */
KIVO_EXPORT t_kivo_err object_parameter_value_set(t_object *box, long mode, double *position,
                                                  double *real, long from_box);
/* 0, or -1 when the box is not in parameter mode. */
KIVO_EXPORT t_kivo_err object_parameter_current_to_initial(t_object *box);

/* ---- a host sequencer's items in a parameter box's context menu.
   getcontextmenuitems: *count set to 0, then, for a box whose parameter a
   host automates, to the host's items (at most 256): items and flags have
   room for 256 entries ("---" is a separator, a nonzero flag a check
   mark); extra goes to the host unchanged. contextaction: the chosen item,
   counted from 0 among the host's items. */
KIVO_EXPORT void object_parameter_getcontextmenuitems(t_object *box, long *count, t_symbol **items, void *extra,
                                                      char *flags);
KIVO_EXPORT void object_parameter_contextaction(t_object *box, long index);

/* ---- text. string_get: *text a new 256-byte block owned by the caller
   (sysmem_freeptr); 0 for a null box, -1 with parameter mode off. */
KIVO_EXPORT t_kivo_err object_parameter_string_get(t_object *x, char **text, double value);
KIVO_EXPORT t_kivo_err object_parameter_stringtovalue(t_object *x, double *value, char *text);

/* ---- generic access by info code. getinfo: *argv allocated for the
   caller (sysmem_freeptr). setinfo on a read-only attribute: 0, unset. */
KIVO_EXPORT t_kivo_err object_parameter_setinfo(t_object *x, long code, long argc, t_atom *argv);
KIVO_EXPORT t_kivo_err object_parameter_getinfo(t_object *x, long code, long *argc, t_atom **argv);

/* ---- state: 0 or 1, order 0 without a parameter */
KIVO_EXPORT long object_parameter_is_initialized(t_object *x);
KIVO_EXPORT long object_parameter_is_parameter(t_object *x);
KIVO_EXPORT t_atom_long object_parameter_get_order(t_object *x);
KIVO_EXPORT t_kivo_err object_parameter_wants_focus(t_object *x);

/* ---- notifications: called from the box's own "notify". 1 when info was
   filled, else 0 (info->code -1). */
KIVO_EXPORT long object_parameter_notify(t_object *x, t_symbol *name, t_symbol *message, void *sender,
                                         void *data, t_param_notify_info *info);

/* ---- creation. dictionary: borrowed. init: -1 without an extension store. */
KIVO_EXPORT t_kivo_err object_parameter_dictionary_process(t_object *x, t_dictionary *dictionary);
KIVO_EXPORT t_kivo_err object_parameter_init(t_object *x, long type);

/* ---- host colours. color_get: -1 for a name that is no host colour (x unused). */
KIVO_EXPORT t_kivo_err object_parameter_color_get(t_object *x, t_symbol *colorname, t_jrgba *color);
KIVO_EXPORT t_kivo_err class_parameter_register_default_color(t_class *c, t_symbol *attrname,
                                                              t_symbol *colorname);

/* ---- parameter-aware methods. After flags: the extra words the flags ask
   for, then up to seven argument types, 0-terminated. -2 for a null class. */
KIVO_EXPORT t_kivo_err class_parameter_addmethod(t_class *c, method m, const char *name, long flags,
                                                 ...);

/* 1 when an end-of-preset-restore context for device is open on this thread. */
KIVO_EXPORT long object_parameter_is_in_endrestorepreset(t_object *device);

KIVO_END_C

#endif
