/*
 * The message debugger: the trace stack of each thread, the hooks that
 * every outlet send calls, and the trace loop that stops a send on the
 * main thread until the user steps or continues.
 *
 * Marks. g_kivo_trace and the loop and abort marks are atomics because any
 * thread reads them on every send; the others are written and read on the
 * main thread only. Tracing is switched on and off only by trace_enable.
 *
 * Used by: kernel/ (outlet sends), patcher/, editing/, patcherview/, app/
 * (main pump, quitting), console/, tests.
 * Includes only the kivo/ headers; the layers above are reached through
 * kernel/kernel_hooks.h.
 */
#ifndef KIVO_KERNEL_MSGDEBUG_INTERNAL_H
#define KIVO_KERNEL_MSGDEBUG_INTERNAL_H

#include <atomic>

#include "kivo/inout.h"
#include "kivo/object.h"
#include "kivo/systhread.h"

KIVO_BEGIN_C

/* Non-zero while tracing is on. Read and written like an atomic byte; a
   change also marks the send watch word (kernel/inout_internal.h), which
   nested sends test with the overflow count in one load. */
class KIVO_INTERNAL kivo_trace_switch {
public:
    unsigned char load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
        return on_.load(order);
    }
    void store(unsigned char on, std::memory_order order = std::memory_order_seq_cst) noexcept;
    kivo_trace_switch &operator=(unsigned char on) noexcept {
        store(on);
        return *this;
    }
    operator unsigned char() const noexcept { return load(); }

private:
    std::atomic<unsigned char> on_{0};
};
KIVO_INTERNAL extern kivo_trace_switch g_kivo_trace;
/* Non-zero while the debugger is stopped in its trace loop: sends are
   refused, the main pump skips its qelem passes and polls. */
KIVO_INTERNAL extern std::atomic<unsigned char> g_msg_debug_intraceloop;
/* Bit 0: every outlet returns at once until the outermost send returns. */
KIVO_INTERNAL extern std::atomic<unsigned char> g_msg_debug_wantabort;
/* Every served connection stops (set on entry to the trace loop). */
KIVO_INTERNAL extern std::atomic<unsigned char> g_msg_debug_stepping;
/* Break flags are ignored until the trace stack empties; tracing then
   switches itself off. */
KIVO_INTERNAL extern std::atomic<unsigned char> g_msg_debug_ignorebreaks;
/* While stopped, step by itself once g_msg_debug_nextsteptime has passed. */
KIVO_INTERNAL extern std::atomic<unsigned char> g_msg_debug_autostep;
KIVO_INTERNAL extern long g_msg_debug_nextsteptime;    /* systime_ms() */
KIVO_INTERNAL extern long g_msg_debug_autostepinterval; /* 2000 ms */

/* The longest argument copy a node keeps. */
enum { MSG_STACK_MAXARGS = 256 };

/* One traced send, an object of the nobox class "msg_stack_node". Other
   modules read every field; only msgdebug.cpp writes them, under the
   stack's mutex for the links. */
typedef struct _msg_stack_node {
    t_object ob;
    struct _msg_stack_node *prev; /* toward the base, or null */
    struct _msg_stack_node *next; /* toward the top, or null */
    t_symbol *selector;
    long argc;                    /* at most MSG_STACK_MAXARGS */
    t_atom *argv;                 /* owned copy */
    t_object *src;                /* the sending outlet's owner (borrowed) */
    t_object *dst;                /* the receiver being served, an inlet's owner; null before */
    long outletindex;             /* 0-based position of the outlet in src's list */
    long watchpoint;              /* number of the watchpoint found when highlighted, or 0 */
    void *outlet;                 /* the sending outlet (borrowed), null for msg_stack_push */
    long capacity;                /* atoms argv can hold */
    t_symbol *regname;            /* name in "stack" while registered, else null */
} t_msg_stack_node;

/* The trace stack of one thread, an object of the nobox class "msg_stack". */
typedef struct _msg_stack {
    t_object ob;
    t_systhread thread;
    long clients;                 /* "addclient" minus "removeclient" */
    t_msg_stack_node *base;       /* the oldest send, or null */
    t_msg_stack_node *top;        /* the newest send, or null */
    t_systhread_mutex mutex;      /* guards the links */
    t_msg_stack_node *spare;      /* popped nodes kept for the next pushes (owned) */
    long count;                   /* nodes from base to top */
} t_msg_stack;

/* Registers the classes, makes the stack table and binds
   "__MSG_STACK_CURRENT__". Kernel start-up; runs once. */
KIVO_INTERNAL void msg_stack_init(void);
/* Frees every stack (shutdown). */
KIVO_INTERNAL void msg_stack_shutdown(void);

/* The calling thread's stack, made on first use; null only when out of
   memory. The stack lives as long as the application. */
KIVO_INTERNAL t_msg_stack *msg_stack_current(void);
/* Pushes a node (the stack owns it until the pop); null when no node
   could be made. */
KIVO_INTERNAL t_msg_stack_node *msg_stack_push(t_msg_stack *x, t_object *dst, t_symbol *s, long argc,
                                               t_atom *argv);
KIVO_INTERNAL void msg_stack_pop(t_msg_stack *x);
/* The node `n` places above `node`, or null beyond the top. */
KIVO_INTERNAL t_msg_stack_node *msg_stack_node_getindex(t_msg_stack_node *node, long n);

/* The outlet protocol. push_outlet answers the node, or null when none
   could be made (the send then goes untraced and must not pop).
   outlet_target records the receiver of the connection about to be served
   and may stop in the trace loop. pop_outlet pops the top node. */
KIVO_INTERNAL t_msg_stack_node *message_debug_push_outlet(t_msg_stack *x, t_outlet *outlet, t_symbol *s,
                                                          long argc, t_atom *argv);
KIVO_INTERNAL void message_debug_outlet_target(t_msg_stack *x, void *ignored, t_dll *connection);
KIVO_INTERNAL void message_debug_pop_outlet(t_msg_stack *x, t_outlet *outlet);

/* 1 when the object is the source of the base node or the destination of
   any node of the calling thread's stack; *count (when not null) gets the
   node count. */
KIVO_INTERNAL long msg_stack_contains_object(t_object *x, long *count);
KIVO_INTERNAL long msg_stack_objectcount(void);
/* The outlet's 0-based position among its owner's outlets; 0 without owner. */
KIVO_INTERNAL long outlet_ordinal(t_outlet *x);

KIVO_INTERNAL void trace_enable(long state);
KIVO_INTERNAL void msg_debug_step(void);
KIVO_INTERNAL void msg_debug_autocontinue(void);
/* 1 while stepping inside the trace loop. */
KIVO_INTERNAL long msg_debug_canstep(void);
/* 1 while tracing is on and the calling thread's stack is not empty. */
KIVO_INTERNAL long msg_debug_canpause(void);
/* Stops on the main thread until a step, a continue or a quit. */
KIVO_INTERNAL void msg_stack_traceloop(t_msg_stack *x);
KIVO_INTERNAL void msg_debug_pollautostep(void *qelem);
/* Reveals the node's cord and makes it pulsate; answers the cord or null. */
KIVO_INTERNAL t_object *msg_stack_node_hilite(t_msg_stack_node *node);

/* The number of watchpoints (kernel/wiretap.cpp). */
KIVO_INTERNAL long wiretap_count(void);

KIVO_END_C

#endif
