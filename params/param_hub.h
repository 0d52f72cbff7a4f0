/*
 * The parameter hub ("param_hub"): one per hub-holder patcher. It collects
 * the parameters registered in the holder's name table, keeps them in a
 * stable order (ascending order, then long name), gives the indexed ones
 * their host index, and saves and restores identities ("parameters", per
 * box path) and values ("parameter_values", by long name).
 *
 * Invariants:
 * - Only the current data set is attached; the spare one is filled by a
 *   gather and becomes current at the next swap, which releases the old.
 * - The hub never owns its parameters, except the old set's list when the
 *   holder patcher is being freed.
 * - A parameter reached through the hub (list, index array, touched slots)
 *   is used only while param_object_is_live() says so: a freed header is
 *   never read.
 * - A restore transaction is idle -> pending (beginrestore) -> applying
 *   (inside endrestore) -> idle; values are applied only at its end.
 *
 * Used by: params/, patcher/ (writer, reader), tests, fuzz, bench.
 * Not exported.
 */
#ifndef KIVO_PARAMS_PARAM_HUB_H
#define KIVO_PARAMS_PARAM_HUB_H

#include "params/param_object.h"

KIVO_BEGIN_C

/* One gathered set of the hub's parameters. */
typedef struct param_hub_data {
    t_linklist *params;              /* owned list, parameters borrowed; sorted by order */
    t_param_object **index_array;    /* owned; borrowed entries, position = parameter_index */
    t_atom_long count;               /* indexed parameters; -1: never gathered */
    t_object **remote_array;         /* owned; borrowed remote objects */
    t_atom_long remote_count;        /* -1: never gathered */
    t_hashtab *fileref_table;        /* owned, entries borrowed: long name -> parameter */
    t_linklist *fileref_list;        /* owned, entries borrowed */
    t_atom_long fileref_count;       /* -1: never gathered */
    char attached;                   /* the hub is attached to this set's objects */
} t_param_hub_data;

typedef struct param_hub {
    t_object ob;
    t_object *patcher;               /* borrowed: the holder; null once it is freed */
    t_object *window;                /* owned "param_hub_window", or null */
    t_param_hub_data data_a;
    t_param_hub_data data_b;
    t_param_hub_data *current;       /* &data_a, &data_b or null */
    t_object *plug_interface;        /* borrowed, or null (no host in this build) */
    t_object *plug_device;           /* borrowed, or null */
    t_hashtab *pending;              /* owned during a restore: long name -> owned t_atomarray */
    t_hashtab *applying;             /* owned while endrestore applies the pending table */
    void *host_blob;                 /* owned (sysmem), or null */
    void *restore_blob;              /* owned (sysmem), or null */
    double sr;
    double msr;
    t_dictionary *cached_params;     /* owned copy of the read "parameters", or null */
    t_param_object *selected;        /* borrowed, or null */
    char setting_blob;
    uint32_t device_state;
    char holder_freed;
    char *touched_a;                 /* owned; one byte per list entry */
    char *touched_b;                 /* owned */
    char *touched_current;           /* touched_a or touched_b */
    t_atom_long touched_size;
    char highlander_scheduled;
    t_qelem *blobchanged_qelem;      /* owned */
    t_qelem *valuechanged_qelem;     /* owned */
    t_qelem *pupdate_qelem;          /* owned: one gather for a burst of "pupdate" */
    char valuechanged_pending;
    char dead_seen;                  /* a parameter may have died since the last prune */
    void *list_index;                /* owned (param_hub.cpp): names and members of current->params */
} t_param_hub;

/* Records sent with "param_modify" to the hub's attached objects. */
typedef struct param_hub_modify {
    t_param_object *parameter;
    t_symbol *attrname;
    void *attr;
} t_param_hub_modify;

/* ---- start-up: registers "param_hub", "param_hub_window", "param_hub_windata". 0. */
KIVO_INTERNAL t_kivo_err param_hub_init(void);

/* ---- lifecycle. param_hub_new: owned by the caller (the holder's extension
   store, "_parameter_hub"); null without a patcher. */
KIVO_INTERNAL t_param_hub *param_hub_new(t_object *patcher);
KIVO_INTERNAL void param_hub_free(t_param_hub *hub);
KIVO_INTERNAL void param_hub_highlander(t_param_hub *hub);
KIVO_INTERNAL void param_hub_delete_hash(t_param_hub *hub);
KIVO_INTERNAL void param_hub_notify(t_param_hub *hub, t_symbol *name, t_symbol *message, void *sender,
                                    void *data);

/* ---- data sets */
KIVO_INTERNAL void param_hub_gather(t_param_hub *hub, long update);
KIVO_INTERNAL void param_hub_swap_data(t_param_hub *hub);
KIVO_INTERNAL void param_hub_prune(t_param_hub *hub);
KIVO_INTERNAL void param_hub_add_parameter(t_param_hub *hub, t_param_object *p);
KIVO_INTERNAL void param_hub_substitute_curdata(t_param_hub *hub, t_param_object *oldp, t_param_object *newp);
KIVO_INTERNAL void param_hub_gather_remote(t_param_hub *hub, long update);
KIVO_INTERNAL void param_hub_gather_fileref(t_param_hub *hub);
/* linklist comparison: ascending order, then long name (byte-wise). */
KIVO_INTERNAL long param_hub_param_sort_byorder(void *a, void *b);
KIVO_INTERNAL long param_hub_hasbogusparameters(t_param_hub *hub);
/* 1 when p is indexed: owner, numeric, not bogus, "Automated and Stored". */
KIVO_INTERNAL long param_hub_is_indexed(t_param_object *p);
/* 1 when the hub keeps p's value in the "blob" dictionary. */
KIVO_INTERNAL long param_hub_is_hubstored(t_param_object *p);

/* ---- lookups */
KIVO_INTERNAL t_param_object *object_parameter_get_param_object(t_object *box, t_symbol *longname);
KIVO_INTERNAL t_param_object *param_hub_getnamedparameter(t_param_hub *hub, t_symbol *longname);
KIVO_INTERNAL long param_hub_getparamvaluebyname(t_param_hub *hub, t_symbol *longname, double *value);
KIVO_INTERNAL long param_hub_setparamvaluebyname(t_param_hub *hub, t_symbol *longname, double value);
/* ac/av: six atoms into *av (allocated when *av is null, owned by the caller). 0. */
KIVO_INTERNAL long param_hub_getparaminfobyname(t_param_hub *hub, t_symbol *longname, long *ac, t_atom **av);
KIVO_INTERNAL long param_hub_hasparameters(t_param_hub *hub);
KIVO_INTERNAL long param_hub_has_gathered(t_param_hub *hub);
KIVO_INTERNAL t_object *param_hub_getowner(t_param_hub *hub);
KIVO_INTERNAL t_scheduler *param_hub_getscheduler(t_param_hub *hub);

/* ---- parameter liveness: every param_object registers itself while it lives */
KIVO_INTERNAL void param_object_live_add(t_param_object *p);
KIVO_INTERNAL void param_object_live_remove(t_param_object *p);
KIVO_INTERNAL long param_object_is_live(const void *p);

/* ---- hooks used by parameters (host parts of these come with the host) */
KIVO_INTERNAL void param_hub_window_showhidecolumns(t_object *window, t_param_hub *hub);
KIVO_INTERNAL void param_hub_fileref_changed(t_param_hub *hub, t_symbol *longname, t_symbol *path);
KIVO_INTERNAL void param_hub_handle_blobchanged(t_param_hub *hub, t_param_object *p);
KIVO_INTERNAL void param_hub_create_param_automation(t_param_hub *hub, t_param_object *p);
/* Sets the value-changed flag (unless p is "Hidden") and the qelem. */
KIVO_INTERNAL void param_hub_valuechanged(t_param_hub *hub, t_param_object *p);

/* ---- storage and restore (0 success, -1 failure) */
KIVO_INTERNAL void param_hub_appendtodictionary_patcher(t_param_hub *hub, t_dictionary *patcherdict);
/* Takes a private clone of dict. */
KIVO_INTERNAL void param_hub_restorefromdictionary_patcher(t_param_hub *hub, t_dictionary *dict);
/* A new atom array owned by the caller, or null. */
KIVO_INTERNAL t_atomarray *param_hub_get_cachedvals_for_boxpath(t_param_hub *hub, t_symbol *path);
KIVO_INTERNAL long param_hub_appendtodictionary_value(t_param_hub *hub, t_dictionary *dict);
KIVO_INTERNAL long param_hub_restorefromdictionary_value(t_param_hub *hub, t_dictionary *dict);
KIVO_INTERNAL long param_hub_saveparamstodictionary(t_param_hub *hub, t_dictionary *dict);
KIVO_INTERNAL long param_hub_restoreparamsfromdictionary(t_param_hub *hub, t_dictionary *dict);
/* *text: null on entry; on success a new text owned by the caller (sysmem_freeptr). */
KIVO_INTERNAL long param_hub_saveparamstojson(t_param_hub *hub, char **text);
KIVO_INTERNAL long param_hub_restoreparamsfromjson(t_param_hub *hub, const char *text);
KIVO_INTERNAL long param_hub_saveremotestodictionary(t_param_hub *hub, t_dictionary *dict);
KIVO_INTERNAL long param_hub_saveremotestojson(t_param_hub *hub, char **text);
KIVO_INTERNAL long param_hub_restoreremotesfromdictionary(t_param_hub *hub, t_dictionary *dict);
KIVO_INTERNAL long param_hub_restoreremotesfromjson(t_param_hub *hub, const char *text);
/* The "blob" sub-dictionary, or null without entries; owned by the caller. */
KIVO_INTERNAL t_dictionary *param_hub_getblob_dictionary(t_param_hub *hub);
KIVO_INTERNAL t_dictionary *param_hub_getfileref_dictionary(t_param_hub *hub);
KIVO_INTERNAL long param_hub_setblob_dictionary(t_param_hub *hub, t_dictionary *blobdict);
KIVO_INTERNAL long param_hub_setfileref_dictionary(t_param_hub *hub, t_dictionary *filerefdict);
KIVO_INTERNAL void param_hub_beginrestore(t_param_hub *hub);
KIVO_INTERNAL void param_hub_endrestore(t_param_hub *hub);
/* The automation entry during a restore: stores the clipped value in the
   pending table under p's long name. */
KIVO_INTERNAL void param_hub_restore_value_for_index(t_param_hub *hub, t_atom_long index, double value);
KIVO_INTERNAL void param_hub_backtodefault(t_param_hub *hub);
/* The patcher reader's entry: when patcherdict holds "parameters" and the
   patcher is its own hub holder, hands a clone ("#N" replaced by the
   patcher's arguments) to the patcher's hub. */
KIVO_INTERNAL void param_hub_restore_patcher_parameters(t_object *patcher, t_dictionary *patcherdict);

KIVO_END_C

#endif
