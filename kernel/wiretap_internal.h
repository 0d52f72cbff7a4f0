/*
 * Watchpoints: a "wiretap" watches one patch cord's connection through a
 * monitor entry on the sending outlet, numbers the cord, keeps the last
 * message, a count and a ring of recent atoms ("history"), and with the
 * break flag makes the message debugger stop before delivery.
 *
 * Threads: recording runs on the sending thread, under the watchpoint's own
 * lock; every reader of the last message, the count or the history takes
 * the same lock (wiretap_lock). The "attr_modified" announcement of a
 * recording made off the main thread is handed to the main thread by a
 * qelem. Everything else is main thread only.
 *
 * Used by: boxes/ (the cord makes and frees its watchpoint), patcherview/,
 * patcherwindow/ (the Watchpoints window), app/, tests.
 */
#ifndef KIVO_KERNEL_WIRETAP_INTERNAL_H
#define KIVO_KERNEL_WIRETAP_INTERNAL_H

#include <stdint.h>

#include "kivo/inout.h"
#include "kivo/object.h"
#include "kivo/qelem.h"

KIVO_BEGIN_C

enum { WIRETAP_MAXID = 1000, HISTORY_DEFAULT_CAPACITY = 2048 };

/* A ring of atoms, class "history" (nobox). Appending past the capacity
   overwrites the oldest atom. */
typedef struct _history {
    t_object ob;
    long capacity; /* atoms the ring holds */
    long start;    /* index of the oldest atom once full */
    long count;    /* atoms held, at most capacity */
    t_atom *atoms; /* owned, capacity atoms */
} t_history;

/* A watchpoint, class "wiretap" (nobox). Other modules read the fields
   marked (read); the rest under wiretap_lock. */
typedef struct _wiretap {
    t_object ob;
    t_symbol *classname;   /* (read) the sender's class name, or the empty symbol */
    t_object *patcher;     /* (read) the patcher holding the cord (borrowed) */
    t_object *src;         /* (read) sender object (borrowed) */
    t_object *dst;         /* (read) receiver object (borrowed) */
    t_object *cord;        /* (read) the cord (borrowed; it owns the watchpoint) */
    t_outlet *outlet;      /* (read) the sending outlet (borrowed) */
    long id;               /* (read) 1..1000, or 0 when none was free */
    long lastcount;        /* atoms of the last message */
    t_atom *lastmessage;   /* owned; selector first unless a plain list or number */
    void *receiver;        /* the connection's receiver: key of the monitor entry */
    long count;            /* messages recorded */
    t_history *history;    /* owned */
    long historyenabled;   /* 1 at creation */
    int32_t flags;         /* (read) bit 0 watch, bit 1 break */
    void *lock;            /* owned std::mutex */
    t_qelem *announce;     /* owned; announces a recording made off the main thread */
} t_wiretap;

KIVO_INTERNAL void wiretap_initclass(void);

/* The requested number when it lies in 1..1000 and is free, else the
   lowest free number, else 0. Marks nothing. */
KIVO_INTERNAL long wiretap_newid(long requested);
/* A watchpoint on the outlet's connection to `receiver`; null when out of
   memory. The cord owns it (object_free). */
KIVO_INTERNAL t_wiretap *wiretap_new(t_outlet *outlet, t_object *src, t_object *dst, void *receiver,
                                     t_object *patcher, t_object *cord, long requested, long flags);
KIVO_INTERNAL void wiretap_setflags(t_wiretap *x, long flags);
KIVO_INTERNAL void wiretap_remove(t_wiretap *x);
KIVO_INTERNAL long wiretap_count(void);
/* The watchpoint at position i of the list (sorted by number), or null. */
KIVO_INTERNAL t_wiretap *wiretap_getindex(long i);
/* Tells every watchpoint's cord it changed and repaints the Watchpoints
   window's rows (through the kernel hook). */
KIVO_INTERNAL void wiretap_redraw(void);
/* Records one message (nothing unless tracing is on). Any thread. */
KIVO_INTERNAL void wiretap_monitor(t_wiretap *x, t_symbol *s, long argc, t_atom *argv);
KIVO_INTERNAL void wiretap_lock(t_wiretap *x);
KIVO_INTERNAL void wiretap_unlock(t_wiretap *x);
/* The text of the last message into buf (cut to size - 1); "" without. */
KIVO_INTERNAL void wiretap_lastmessage_text(t_wiretap *x, char *buf, long size);

KIVO_INTERNAL t_history *history_new(long capacity);
KIVO_INTERNAL void history_appendatom(t_history *x, const t_atom *a);
/* The text of up to n atoms before the newest, newest first (n 0 means 3,
   at most 16 and count - 1); empty with at most one atom. */
KIVO_INTERNAL void history_textrecent(t_history *x, long n, long size, char *buf);
/* The text of the last n atoms (n <= 0: all), oldest first, separated by
   blanks; *text is allocated (sysmem_freeptr) and *length its length. */
KIVO_INTERNAL t_kivo_err history_totext_count(t_history *x, long n, long flags, long *length, char **text);
KIVO_INTERNAL void history_clear(t_history *x);

KIVO_END_C

#ifdef __cplusplus
namespace kivo::kernel {
// Holds a watchpoint's lock for a scope.
class WiretapHold {
public:
    explicit WiretapHold(t_wiretap *x) : x_(x) {
        if (x_) wiretap_lock(x_);
    }
    ~WiretapHold() {
        if (x_) wiretap_unlock(x_);
    }
    WiretapHold(const WiretapHold &) = delete;
    WiretapHold &operator=(const WiretapHold &) = delete;

private:
    t_wiretap *x_;
};
} // namespace kivo::kernel
#endif

#endif
