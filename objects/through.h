/*
 * Named buses: the "through" object behind send, receive and value, which
 * the MIDI input objects and grab use too.
 *
 * One bus per name while anything uses the name; the name symbol's thing
 * points at it, so a message to the symbol ("; foo 5") reaches every
 * listener. Listeners in a scheduler are connected to that scheduler's
 * peer of the bus; a message from one scheduler to a listener in another
 * (when either is not chained to the global scheduler) is copied and
 * delivered by the peer's clock at the sender's logical time.
 *
 * Used by: objects/ (send, receive, value, grab, MIDI input), tests, bench.
 * Not exported to externals. C++ only.
 */
#ifndef KIVO_OBJECTS_THROUGH_H
#define KIVO_OBJECTS_THROUGH_H

#include <cstdint>

#include "kivo/kivo.h"

struct through_pending; // messages waiting for a peer's clock (buses.cpp)

/*
 * A bus, or one of its peers (then `scheduler` is set). Fields in order:
 * - refcount changes only by atomic adds with a full barrier; whoever
 *   brings it to 0 frees the object.
 * - data/datacount are the stored value of "value" objects; they are read
 *   and written only under datalock.
 * - pending (a peer's) is read and written only under pendinglock.
 * - peers is read under peerlock held for reading and changed under it
 *   held for writing; it holds plain references.
 */
typedef struct through {
    t_object ob;             /* its single outlet feeds every listener */
    t_symbol *name;
    int32_t refcount;
    t_atom *data;            /* owned, or null */
    long datacount;          /* 0..32767 */
    t_scheduler *scheduler;  /* null for the bus itself */
    t_critical pendinglock;
    struct through_pending *pending;
    t_clock *clock;          /* a peer's delivery clock, or null */
    t_systhread_rwlock peerlock;
    struct through_peers *peers;
    int32_t pins;            /* a peer: senders walking to it, plus a mark once removed */
    t_critical datalock;
} t_through;

/* Called once, with its argument, after every delivery of a message is done. */
typedef void (*t_through_completion)(void *arg);

KIVO_BEGIN_C

/* Defines the class "through" (start-up; also on first need). */
KIVO_INTERNAL void through_initclass(void);

/* The bus of the name with one more user, made and bound when the symbol
   has no thing; null (and "%s: already exists") when the symbol is bound
   to anything else. */
KIVO_INTERNAL t_through *through_new(t_symbol *name);
/* One user fewer; the last frees the bus. */
KIVO_INTERNAL void through_detach(t_through *x);
/* Connects the receiver (object, inlet or outlet) to the peer of the
   scheduler, made on first need, or with a null scheduler to the bus. */
KIVO_INTERNAL void through_add(t_through *x, t_scheduler *s, void *receiver);
KIVO_INTERNAL void through_rm(t_through *x, t_scheduler *s, void *receiver);
KIVO_INTERNAL t_through *through_findpeer(t_through *x, t_scheduler *s);

enum {
    THROUGH_FLAG_IMMEDIATE_ONLY = 1 /* skip listeners that need a cross-scheduler delivery */
};

KIVO_INTERNAL void through_scheduler_sendit(t_through *x, t_scheduler *sender, t_object *device,
                                            long flags, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL void through_scheduler_sendit_extended(t_through *x, t_scheduler *sender,
                                                     t_object *device, long flags, t_symbol *s,
                                                     long argc, t_atom *argv,
                                                     t_through_completion fn, void *arg);
KIVO_INTERNAL void through_scheduler_bang(t_through *x, t_scheduler *sender, t_object *device,
                                          long flags);
KIVO_INTERNAL void through_scheduler_int(t_through *x, t_scheduler *sender, t_object *device,
                                         long flags, t_atom_long n);
KIVO_INTERNAL void through_scheduler_float(t_through *x, t_scheduler *sender, t_object *device,
                                           long flags, double f);
KIVO_INTERNAL void through_scheduler_list(t_through *x, t_scheduler *sender, t_object *device,
                                          long flags, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL void through_scheduler_anything(t_through *x, t_scheduler *sender,
                                              t_object *device, long flags, t_symbol *s,
                                              long argc, t_atom *argv);
/* Replaces the stored value by a fresh array of count atoms (count clamped
   to 0..32767) and returns it. The caller holds datalock. */
KIVO_INTERNAL t_atom *through_newdata(t_through *x, long count);

/* For tests and benchmarks: messages a peer holds for later delivery, and
   the peers of a bus. */
KIVO_INTERNAL long through_pendingcount(t_through *x);
KIVO_INTERNAL long through_peercount(t_through *x);

KIVO_END_C

#endif
