/*
 * What the runtime asks of the layers above it: the MIDI layer the
 * scheduler polls, the application's main-thread queue, and a few services
 * of the settings and the application.
 *
 * Every member is filled once, by the folder named at it, from its
 * <folder>_register_hooks() before any initialiser runs, and never changes
 * afterwards, so that any thread may read the table without a lock. A null
 * member is what a process that links only the lower layers sees; each says
 * what the runtime does then.
 *
 * Used by: runtime/; filled by objects/, prefs/, ui/ and app/. Not exported.
 */
#ifndef KIVO_RUNTIME_RUNTIME_HOOKS_H
#define KIVO_RUNTIME_RUNTIME_HOOKS_H

#include "kivo/kivo.h"
#include "kivo/sysmidi.h"

KIVO_BEGIN_C

typedef struct _runtime_hooks {
    /* ---- the MIDI layer: filled by objects/ (objects_register_hooks).
       Null: there is no MIDI layer, so no driver and no packet. */
    /* 1 when a driver is loaded and in use. */
    long (*midi_usingdriver)(void);
    /* 1 when packets wait; lock-free, for the timer thread. */
    long (*midi_haspacket)(void);
    /* Takes the next packet: 0, or -1 when there is none. */
    long (*midi_rcvpacket)(t_sysmidi_port **port, unsigned char **bytes, double *time,
                           long *length);
    /* Hands one packet to the MIDI input objects (the scheduler's time is
       already set). Null: the packet is dropped. */
    void (*midi_dispatch)(t_sysmidi_port *port, unsigned char *bytes, long length,
                          t_scheduler *s);
    /* Start-up (creates the layer, loads drivers) and shutdown, after the
       timer thread stopped. Null: nothing to start or stop. */
    void (*midi_init)(void);
    void (*midi_stop)(void);

    /* ---- the main-thread queue: filled by app/ (app_register_hooks),
       whose message loop services it. Null: nothing is woken; the queues
       are serviced only by whoever runs them by hand (a test). */
    void (*trigger_scheddequeue)(void);
    void (*trigger_sysqelemdequeue)(void);
    void (*trigger_schedpoll)(void);
    /* 1 while the stop keys (Command-period) are held. Null: never. */
    long (*cmdperioddown)(void);

    /* ---- other services */
    /* Filled by app/: publishes a counter to the debugging tools. Null: the
       counter is not published. */
    void (*debug_count)(t_symbol *name, t_atom_long value);
    /* Filled by prefs/: copies the defaults of class c (object defaults and
       the patcher's named defaults) into dst where dst has no entry. Null:
       there are no defaults; nothing is copied. */
    t_kivo_err (*defaults_copyunique)(t_dictionary *dst, t_class *c);
    /* Filled by ui/: 1 when this process owns the active window. Null: it
       never does (no windows). */
    long (*process_isfront)(void);
} t_runtime_hooks;

KIVO_INTERNAL extern t_runtime_hooks g_runtime_hooks;

KIVO_END_C

#endif
