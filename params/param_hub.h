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
 * - Host threads call in while the main thread gathers and restores: the
 *   host lock serialises them (never taken inside a notification; always
 *   after the scheduler's timer region, see param_hub_lock), and a
 *   freed parameter leaves the index array and slot table before its
 *   memory can be reused (param_object_live_remove).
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
    struct param_touched_array *touched_a; /* owned; one slot per gathered parameter */
    struct param_touched_array *touched_b; /* owned */
    struct param_touched_array *touched_current; /* touched_a, touched_b or null */
    char highlander_scheduled;
    t_qelem *blobchanged_qelem;      /* owned */
    t_qelem *valuechanged_qelem;     /* owned */
    t_qelem *pupdate_qelem;          /* owned: one gather for a burst of "pupdate" */
    char valuechanged_pending;
    char dead_seen;                  /* a parameter may have died since the last prune */
    void *list_index;                /* owned (param_hub.cpp): names and members of current->params */
    void *host_lock;                 /* owned (param_hub.cpp): serialises host calls, data-set changes, restores */
    t_critical timer_region;         /* borrowed: the timer critical region of the holder's scheduler,
                                        entered before host_lock (see param_hub_lock) */
    void *host_hazard;               /* the parameter a host call is using now (atomic), or null */
    void *host_hazard_thread;        /* the thread that published host_hazard */
    long ticking;                    /* nonzero while param_hub_tick walks an array on this hub */
    void *retired;                   /* owned std::vector: arrays a gather replaced during a tick */
    t_atom_long restore_blob_size;   /* bytes in restore_blob */
    t_atom_long host_blob_size;      /* bytes in host_blob */
    t_param_object **slot_params;    /* owned: the gathered list by hub_slot; entries nulled when freed */
    t_atom_long slot_count;
} t_param_hub;

/* One slot of a touched array: a parameter scheduled for the next tick and
   the notify bit in force when it was scheduled. Empty: null parameter. */
typedef struct param_touched_slot {
    t_param_object *param;           /* borrowed */
    char notify;
} t_param_touched_slot;

/* One allocation: the header and `capacity` slots; slot i belongs to the
   parameter whose hub_slot is i. */
typedef struct param_touched_array {
    t_atom_long count;               /* filled slots */
    t_atom_long capacity;            /* parameters in the list at the last gather */
    t_param_touched_slot *slots;     /* points into the same allocation */
} t_param_touched_array;

/* The 40-byte record written to a host's automation output. */
typedef struct param_automation_record {
    double time;                     /* scheduler time of the host's audio buffer; 0 without one */
    int64_t index;                   /* host index; PARAM_HUB_GESTURE_INDEX marks a gesture */
    float value;
    char padding[4];
    int64_t reserved[2];             /* 0 */
} t_param_automation_record;

enum { PARAM_HUB_GESTURE_INDEX = 999999 };

/* The record sent with "param_automate" and "param_modulate". */
typedef struct param_automation_notification {
    double time;
    long index;
    double value;
    double ramp;
    double extra;
} t_param_automation_notification;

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
/* 1 while the hub has not been freed. */
KIVO_INTERNAL long param_hub_is_live(const void *hub);

/* ---- hooks used by parameters (the host parts live in param_hub_host.cpp) */
KIVO_INTERNAL void param_hub_window_showhidecolumns(t_object *window, t_param_hub *hub);
KIVO_INTERNAL void param_hub_fileref_changed(t_param_hub *hub, t_symbol *longname, t_symbol *path);
KIVO_INTERNAL void param_hub_handle_blobchanged(t_param_hub *hub, t_param_object *p);
/* 0 when written to the host's automation output, -1 otherwise. */
KIVO_INTERNAL long param_hub_create_param_automation(t_param_hub *hub, t_param_object *p);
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

/* ---- the host interface (param_hub_host.cpp). Doubles travel by address
   in the messages; these functions take them by value. */
/* Adds the host messages to the "param_hub" class. */
KIVO_INTERNAL void param_hub_host_addmethods(t_class *c);
/* The host lock: recursive; taken around host calls, gathers, swaps and
   restores, never from inside a notification. Lock order: the timer
   critical region of the holder's scheduler, then the host lock, then a
   parameter's own region. Freeing a box holds that timer region (and
   waits there for host calls using its parameter), and a host call's
   tick can reach box code that enters it: taking the region first keeps
   a host call from holding the lock or a parameter while it waits. */
KIVO_INTERNAL void param_hub_lock(t_param_hub *hub);
KIVO_INTERNAL void param_hub_unlock(t_param_hub *hub);
/* Always 0. Ignores invalid indexes and parameters no longer live. */
KIVO_INTERNAL long param_hub_set_automation_value(t_param_hub *hub, t_atom_long index, double value, double time,
                                                  double ramp, double extra);
KIVO_INTERNAL long param_hub_set_modulation_value(t_param_hub *hub, t_atom_long index, double value, double time,
                                                  double ramp, double extra);
KIVO_INTERNAL void param_hub_schedule_param_change(t_param_hub *hub, t_param_object *p);
KIVO_INTERNAL void param_hub_tick(t_param_hub *hub);
/* 0 when the host's output accepted the record; -1 without an output or
   when its buffer is full (posted once per refusal, never retried). */
KIVO_INTERNAL long param_hub_write_param_automation(t_param_hub *hub, t_atom_long index, float value);
KIVO_INTERNAL void param_hub_gather_automation_state(t_param_hub *hub);
/* *bytes: the hub's block (valid until the next call or the hub's free). */
KIVO_INTERNAL long param_hub_getblob(t_param_hub *hub, char **bytes, long *size);
/* Copies what it needs; 0. Bytes that do not deserialise change nothing. */
KIVO_INTERNAL long param_hub_setblob(t_param_hub *hub, const char *bytes, long size);
KIVO_INTERNAL long param_hub_is_in_host(t_param_hub *hub);
KIVO_INTERNAL void param_hub_box_clicked(t_param_hub *hub, t_object *box);
/* Allocates the two touched arrays for n parameters (zeroed) and makes the
   first current; arrays replaced during a tick are freed when it ends. */
KIVO_INTERNAL void param_hub_touched_alloc(t_param_hub *hub, t_atom_long n);
/* 1 when p is the parameter the last gather put at its hub_slot and has
   not been freed since (atomic; the caller holds the host lock). */
KIVO_INTERNAL long param_hub_slot_holds(t_param_hub *hub, t_param_object *p);
KIVO_INTERNAL void param_hub_touched_free(t_param_hub *hub);
/* Called with the live registry's lock released, before p is torn down:
   waits while another thread's host call is using p. */
KIVO_INTERNAL void param_hub_host_forget(t_param_object *p);

KIVO_END_C

#ifdef __cplusplus
#include <vector>

namespace kivo::params {
// The host lock of a hub, held for a scope.
struct HostLock {
    t_param_hub *hub;
    explicit HostLock(t_param_hub *h) : hub(h) { param_hub_lock(hub); }
    ~HostLock() { param_hub_unlock(hub); }
    HostLock(const HostLock &) = delete;
    HostLock &operator=(const HostLock &) = delete;
};

// The items of a list, in order (index access on a linked list is linear).
std::vector<t_param_object *> items(t_linklist *l);
// The patcher's name table (parameters by long name), or null.
t_hashtab *name_table(t_param_hub *hub);
// Gathers and swaps in a fresh list when the hub has none yet or, with
// dead_too, when its current list holds a dead parameter. Host calls leave
// dead_too off: looking for dead parameters reads the index array that
// frees on the main thread write, and their hazard check skips the dead.
void ensure_gathered(t_param_hub *hub, bool dead_too = true);
// Stores an owned atom-array copy under key, replacing what was there.
void pending_store(t_hashtab *tab, t_symbol *key, long ac, t_atom *av);
} // namespace kivo::params
#endif

#endif
