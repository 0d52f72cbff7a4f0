/*
 * The message debugger: trace stacks, the outlet protocol and the trace loop.
 *
 * - One stack per thread, kept in a table keyed by thread handle for the
 *   life of the application; a thread finds its own through a thread-local
 *   pointer, so only its first traced send takes the table's lock.
 * - Only the main thread pushes, pops and stops; each stack's links change
 *   under its mutex so that a client may walk them meanwhile.
 * - A node is pushed with no destination; the destination is the receiver
 *   of the connection being served (an inlet's owner, never the inlet).
 * - A send pops only the node it pushed, so the stack balances even when an
 *   abort drops the sends nested in it.
 *
 * States (marks in msgdebug_internal.h):
 *   off --trace_enable(1)--> tracing
 *   tracing --break flag not ignored, or stepping--> stopped (trace loop)
 *   stopped --msg_debug_step--> tracing, stepping
 *   stopped --msg_debug_autocontinue / trace_enable(0)--> tracing, breaks
 *       ignored --stack empties--> off
 *   stopped --the application quits--> abort pending --stack empties--> tracing
 *   tracing --trace_enable(0)--> off
 */
#include "kernel/msgdebug_internal.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "kernel/inout_internal.h"
#include "kernel/kernel_hooks.h"
#include "kernel/obex_internal.h"
#include "kernel/wiretap_internal.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/datetime.h"
#include "kivo/dispatch.h"
#include "kivo/obex.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "kivo/sched.h"
#include "kivo/sysmem.h"
#include "runtime/runtime_hooks.h"

kivo_trace_switch g_kivo_trace;
// Set only while msg_stack_traceloop is inside run_loop. msg_debug_step and msg_debug_autocontinue
// do nothing when it is clear, so a step requested outside a stop is dropped.
std::atomic<unsigned char> g_msg_debug_intraceloop{0};
// Raised when the application is quitting as the trace loop returns. message_debug_pop_outlet
// clears it once the stack of the outermost send empties.
std::atomic<unsigned char> g_msg_debug_wantabort{0};
// Raised on each entry to the trace loop, so the next connection served stops again. It is cleared
// by autocontinue, by a quit, or when the stack empties.
std::atomic<unsigned char> g_msg_debug_stepping{0};
// While set, DLL_FLAG_BREAKPOINT on a connection does not stop the trace. Stepping still does.
std::atomic<unsigned char> g_msg_debug_ignorebreaks{0};
std::atomic<unsigned char> g_msg_debug_autostep{0};
// Deadline in systime_ms for the next automatic step. For example, entering the loop at 10000 with
// the default interval gives 12000.
long g_msg_debug_nextsteptime = 0;
long g_msg_debug_autostepinterval = 2000;

namespace {

using kivo::obex::as_method;

// Created once by msg_stack_init. The stack and node classes supply the objects that
// msg_stack_current and node_take allocate.
t_class *g_stack_class = nullptr;
t_class *g_node_class = nullptr;
t_class *g_stats_class = nullptr;

// The stack table: thread handle -> stack (owned, for the application's life).
std::mutex g_table_lock;
// Kept on the heap so msg_stack_shutdown can swap it to null under the lock and free its stacks
// outside it. It is null before init and after shutdown.
std::unordered_map<t_systhread, t_msg_stack *> *g_stack_table = nullptr;

// Cached per thread after the first lookup. Only the thread calling msg_stack_shutdown has its
// copy cleared.
thread_local t_msg_stack *t_my_stack = nullptr;

// Without the application's loop object (headless, core tests) the trace
// loop services the system queue itself; a step lowers this level.
long g_own_loop_level = 0;

// Popped nodes kept per stack for the next pushes, so a traced send does
// not allocate; deep recursions give the rest back.
constexpr long kSpareNodes = 64;

// Layout for the class registered as msg_stack_stats. Its free method does nothing.
struct t_msg_stack_stats {
    t_object ob;
    t_class *cls;
    void *ptr;
    long count;
    t_atom atoms[4];
};

// Interned on the first call. It is used whenever a class or patcher name is absent.
t_symbol *none_sym() {
    static t_symbol *s = gensym("<none>");
    return s;
}

// Clients are counted by addclient and removeclient. With none attached, no "modified"
// notification is sent.
void notify_clients(t_msg_stack *x) {
    if (x && x->clients > 0) object_notify(x, gensym("modified"), nullptr);
}

// A connection's receiver may be an inlet. It is mapped to the inlet's owner so a node's dst is
// always the receiving object.
t_object *receiver_object(void *receiver) {
    if (receiver && inlet_is(receiver)) return static_cast<t_inlet *>(receiver)->owner;
    return static_cast<t_object *>(receiver);
}

// ---- nodes

t_msg_stack_node *node_take(t_msg_stack *x) {
    // Reuses the head of the stack's spare list, which keeps its argv buffer. Only an empty spare
    // list leads to an allocation.
    if (t_msg_stack_node *n = x->spare) {
        x->spare = n->next;
        return n;
    }
    // May be null. msg_stack_push checks for that and pushes nothing.
    auto *n = static_cast<t_msg_stack_node *>(object_alloc(g_node_class));
    return n;
}

bool node_fill(t_msg_stack_node *n, t_symbol *s, long argc, t_atom *argv) {
    // At most MSG_STACK_MAXARGS atoms are kept, and a null argv or non-positive argc stores none.
    argc = (argc > 0 && argv) ? std::min<long>(argc, MSG_STACK_MAXARGS) : 0;
    // Example: a fresh node with capacity 0 and argc 3 grows straight to MSG_STACK_MAXARGS. A
    // later argc 2 copies in place with no resize. The function returns false only when that
    // resize fails.
    if (argc > n->capacity) {
        // Grown once to the limit: the next pushes of this node copy in place.
        auto *grown = reinterpret_cast<t_atom *>(sysmem_resizeptr(n->argv, MSG_STACK_MAXARGS * sizeof(t_atom)));
        if (!grown) return false;
        n->argv = grown;
        n->capacity = MSG_STACK_MAXARGS;
    }
    // A shallow copy: symbols and object pointers inside the atoms are referenced, not owned.
    if (argc) std::memcpy(n->argv, argv, static_cast<size_t>(argc) * sizeof(t_atom));
    n->selector = s;
    n->argc = argc;
    // A reused spare node still holds the previous send's links and targets, so every one is reset
    // here.
    n->src = nullptr;
    n->dst = nullptr;
    n->outletindex = 0;
    n->watchpoint = 0;
    n->outlet = nullptr;
    return true;
}

void node_release(t_msg_stack_node *n) {
    if (n->argv) sysmem_freeptr(n->argv);
    n->argv = nullptr;
    n->capacity = 0;
}

// Counts from n towards the top through next. The count is returned as a pointer because AT_CANT
// methods return void *. The base of a 3-node stack gives 3.
void *node_getsize(t_msg_stack_node *n) {
    long size = 0;
    for (t_msg_stack_node *i = n; i; i = i->next) ++size;
    return reinterpret_cast<void *>(size);
}

void *node_getindex(t_msg_stack_node *n, long i) { return msg_stack_node_getindex(n, i); }
void *node_getsrc(t_msg_stack_node *n) { return n->src; }
void *node_getdst(t_msg_stack_node *n) { return n->dst; }

t_kivo_err one_sym(long *ac, t_atom **av, t_symbol *s) {
    char alloc = 0;
    // atom_alloc supplies one atom when the caller passed none. This is the common pattern for
    // every symbol getter below.
    if (atom_alloc(ac, av, &alloc)) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setsym(*av, s);
    return KIVO_ERR_NONE;
}

t_symbol *classname_or_none(t_object *o) {
    t_symbol *s = o ? object_classname(o) : nullptr;
    return s ? s : none_sym();
}

// Tries the object's "#P" obex entry first, then its patcher attribute. Returns null when neither
// is set.
t_object *patcher_of(t_object *o) {
    if (!o) return nullptr;
    t_object *p = nullptr;
    if (object_obex_lookup(o, gensym("#P"), &p) == KIVO_ERR_NONE && p) return p;
    return object_attr_getobj(o, gensym("patcher"));
}

t_kivo_err get_classsym(t_msg_stack_node *n, void *, long *ac, t_atom **av) {
    return one_sym(ac, av, classname_or_none(n->dst));
}
t_kivo_err get_messagesym(t_msg_stack_node *n, void *, long *ac, t_atom **av) {
    return one_sym(ac, av, n->selector ? n->selector : gensym(""));
}
t_kivo_err get_senderclasssym(t_msg_stack_node *n, void *, long *ac, t_atom **av) {
    return one_sym(ac, av, classname_or_none(n->src));
}
t_kivo_err get_patchersym(t_msg_stack_node *n, void *, long *ac, t_atom **av) {
    t_object *p = patcher_of(n->dst);
    t_symbol *name = p ? object_attr_getsym(p, gensym("name")) : nullptr;
    return one_sym(ac, av, name && name->name[0] ? name : none_sym());
}
t_kivo_err get_breakpoint(t_msg_stack_node *n, void *, long *ac, t_atom **av) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc)) return KIVO_ERR_OUT_OF_MEMORY;
    // watchpoint is set only by msg_stack_node_hilite when the cord carries a wiretap. Otherwise
    // the empty symbol is reported.
    if (n->watchpoint)
        atom_setlong(*av, n->watchpoint);
    else
        atom_setsym(*av, gensym(""));
    return KIVO_ERR_NONE;
}
t_kivo_err get_arguments(t_msg_stack_node *n, void *, long *ac, t_atom **av) {
    // Zero arguments give an empty result without asking for an allocation.
    if (n->argc == 0) {
        *ac = 0;
        return KIVO_ERR_NONE;
    }
    char alloc = 0;
    if (atom_alloc_array(n->argc, ac, av, &alloc)) return KIVO_ERR_OUT_OF_MEMORY;
    std::memcpy(*av, n->argv, static_cast<size_t>(n->argc) * sizeof(t_atom));
    *ac = n->argc;
    return KIVO_ERR_NONE;
}

void node_attr(t_class *c, const char *name, t_symbol *type, method get, const char *label) {
    // Read-only to code and user: only the getter is given. If creation or adding fails, the
    // attribute is skipped silently and no label is attached.
    t_object *a = attribute_new(name, type, ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET, get, nullptr);
    if (!a || class_addattr(c, a) != KIVO_ERR_NONE) return;
    t_atom l;
    atom_setsym(&l, gensym(label));
    class_attr_addattr_atoms(c, name, "label", gensym("symbol"), 0, 1, &l);
}

void node_free(t_msg_stack_node *n) { node_release(n); }

// ---- stacks

void *stack_getbase(t_msg_stack *x) { return x->base; }
void *stack_gettop(t_msg_stack *x) { return x->top; }
// msg_stack_push registers new nodes only while this count is positive. removeclient never takes
// it below zero.
void stack_addclient(t_msg_stack *x) { ++x->clients; }
void stack_removeclient(t_msg_stack *x) {
    if (x->clients > 0) --x->clients;
}

void stack_free(t_msg_stack *x) {
    while (x->top) msg_stack_pop(x);
    while (t_msg_stack_node *n = x->spare) {
        x->spare = n->next;
        object_free(n);
    }
    if (x->mutex) systhread_mutex_free(x->mutex);
    x->mutex = nullptr;
}

void stats_free(t_msg_stack_stats *) {}

// ---- the loop

void run_loop() {
    // With the application object present, its run method runs a nested event loop until quit.
    // Otherwise the trace loop services the system queue itself.
    if (t_object *app = gensym("kivoapplication")->thing) {
        object_method(app, gensym("run"));
        return;
    }
    // Each nesting remembers its own level and ends only when a step takes the level below it. For
    // example, the outer loop holds 1 and an inner one 2; one end_loop takes it to 1 and ends only
    // the inner.
    long mine = ++g_own_loop_level;
    while (g_own_loop_level >= mine) {
        sysqelem_dequeue();
        // The loop sleeps only if it is still running, so a step taken inside the dequeue returns
        // at once.
        if (g_own_loop_level >= mine) systhread_sleep(1);
    }
}

void end_loop() {
    // Mirrors run_loop's choice: it quits the application's nested loop, or lowers the local
    // level.
    if (t_object *app = gensym("kivoapplication")->thing)
        object_method(app, gensym("quit"), nullptr);
    else if (g_own_loop_level > 0)
        --g_own_loop_level;
}

void lock_overdrive(long lock) {
    // Only called when a hook is installed. trace_enable raises the lock before tracing starts,
    // and the lock is dropped whenever tracing ends.
    if (g_kernel_hooks.trace_lockoverdrive) g_kernel_hooks.trace_lockoverdrive(lock);
}

void redraw_watchpoints() { wiretap_redraw(); }

void poll_autostep_fn(void *, void *qelem) { msg_debug_pollautostep(qelem); }

} // namespace

// Switches made at once on two threads must leave the watch bit as the
// byte: both change under one lock.
void kivo_trace_switch::store(unsigned char on, std::memory_order order) noexcept {
    // Shared by every kivo_trace_switch instance, so stores on different switches also serialise.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    on_.store(on, order);
    if (on)
        kivo::inout::g_send_watch.fetch_or(kivo::inout::kWatchTrace, std::memory_order_acq_rel);
    else
        kivo::inout::g_send_watch.fetch_and(~kivo::inout::kWatchTrace, std::memory_order_acq_rel);
}

extern "C" {

// Idempotent: a second call returns once the table exists. The classes are built only the first
// time.
void msg_stack_init(void) {
    {
        std::lock_guard<std::mutex> hold(g_table_lock);
        if (g_stack_table) return;
        g_stack_table = new std::unordered_map<t_systhread, t_msg_stack *>();
    }
    if (!g_stack_class) {
        t_class *c = class_new("msg_stack", nullptr, as_method(stack_free), sizeof(t_msg_stack), nullptr, 0);
        class_addmethod(c, as_method(stack_getbase), "getstackbase", AT_CANT, 0);
        class_addmethod(c, as_method(stack_gettop), "getstacktop", AT_CANT, 0);
        class_addmethod(c, as_method(stack_addclient), "addclient", AT_CANT, 0);
        class_addmethod(c, as_method(stack_removeclient), "removeclient", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        g_stack_class = c;

        c = class_new("msg_stack_node", nullptr, as_method(node_free), sizeof(t_msg_stack_node), nullptr, 0);
        class_addmethod(c, as_method(node_getsize), "getsize", AT_CANT, 0);
        class_addmethod(c, as_method(node_getindex), "getindex", AT_CANT, 0);
        class_addmethod(c, as_method(node_getsrc), "getsrc", AT_CANT, 0);
        class_addmethod(c, as_method(node_getdst), "getdst", AT_CANT, 0);
        node_attr(c, "classsym", gensym("symbol"), as_method(get_classsym), "Target Class");
        node_attr(c, "messagesym", gensym("symbol"), as_method(get_messagesym), "Message Name");
        node_attr(c, "arguments", gensym("atom"), as_method(get_arguments), "Message Arguments");
        node_attr(c, "patchersym", gensym("symbol"), as_method(get_patchersym), "Patcher Name");
        node_attr(c, "breakpoint", gensym("symbol"), as_method(get_breakpoint), "Watchpoint Number");
        node_attr(c, "senderclasssym", gensym("symbol"), as_method(get_senderclasssym), "Sender Class");
        class_register(gensym("nobox"), c);
        g_node_class = c;

        c = class_new("msg_stack_stats", nullptr, as_method(stats_free), sizeof(t_msg_stack_stats), nullptr, 0);
        class_register(gensym("nobox"), c);
        g_stats_class = c;
    }
    wiretap_initclass();
    // Publishes msg_stack_current's address through the symbol's thing, so code holding only the
    // symbol table can find it.
    gensym("__MSG_STACK_CURRENT__")->thing = reinterpret_cast<t_object *>(&msg_stack_current);
}

// The table is detached under the lock so no thread can look up a stack while it is being freed.
// Freeing a stack pops and frees its nodes.
void msg_stack_shutdown(void) {
    std::unordered_map<t_systhread, t_msg_stack *> *table;
    {
        std::lock_guard<std::mutex> hold(g_table_lock);
        table = g_stack_table;
        g_stack_table = nullptr;
    }
    if (!table) return;
    for (auto &entry : *table) {
        object_unregister(entry.second);
        object_free(entry.second);
    }
    delete table;
    t_my_stack = nullptr;
}

t_msg_stack *msg_stack_current(void) {
    // Fast path with no lock after the first call on this thread.
    if (t_msg_stack *x = t_my_stack) return x;
    if (!g_stack_table) msg_stack_init();
    t_systhread self = systhread_self();
    std::lock_guard<std::mutex> hold(g_table_lock);
    // Shutdown may have removed the table between the init above and taking the lock.
    if (!g_stack_table) return nullptr;
    auto found = g_stack_table->find(self);
    if (found != g_stack_table->end()) return t_my_stack = found->second;
    auto *x = static_cast<t_msg_stack *>(object_alloc(g_stack_class));
    if (!x) return nullptr;
    x->thread = self;
    // Each stack gets its own mutex, taken around link changes so clients may walk the links
    // meanwhile. Without one the stack is discarded.
    if (systhread_mutex_new(&x->mutex, 0) != 0) {
        object_free(x);
        return nullptr;
    }
    // emplace can throw on allocation. The new stack is freed so no half-entered stack survives.
    try {
        g_stack_table->emplace(self, x);
    } catch (const std::bad_alloc &) {
        object_free(x);
        return nullptr;
    }
    // Registered in the "stack" namespace under a unique name so clients can attach to it.
    object_register(gensym("stack"), symbol_unique(), x);
    return t_my_stack = x;
}

t_msg_stack_node *msg_stack_push(t_msg_stack *x, t_object *dst, t_symbol *s, long argc, t_atom *argv) {
    if (!x) return nullptr;
    t_msg_stack_node *n = node_take(x);
    if (!n) return nullptr;
    if (!node_fill(n, s, argc, argv)) {
        object_free(n);
        return nullptr;
    }
    // Set after node_fill, which clears dst. Outlet pushes pass null and fill it in later.
    n->dst = dst;
    n->next = nullptr;
    // Only the links and count change under the mutex. Registration for clients happens after
    // release.
    systhread_mutex_lock(x->mutex);
    n->prev = x->top;
    if (x->top)
        x->top->next = n;
    else
        x->base = n;
    x->top = n;
    ++x->count;
    systhread_mutex_unlock(x->mutex);
    if (x->clients > 0) {
        n->regname = symbol_unique();
        object_register(gensym("stack"), n->regname, n);
    }
    return n;
}

void msg_stack_pop(t_msg_stack *x) {
    if (!x) return;
    systhread_mutex_lock(x->mutex);
    t_msg_stack_node *n = x->top;
    if (!n) {
        systhread_mutex_unlock(x->mutex);
        return;
    }
    x->top = n->prev;
    if (x->top) x->top->next = nullptr;
    // Popping the last node leaves both base and top null.
    if (x->base == n) x->base = nullptr;
    --x->count;
    systhread_mutex_unlock(x->mutex);
    if (n->regname) {
        object_unregister(n);
        n->regname = nullptr;
    }
    n->prev = nullptr;
    long spares = 0;
    // Counting stops at kSpareNodes, so a pop walks at most 64 spares. The 65th and later popped
    // nodes are freed.
    for (t_msg_stack_node *i = x->spare; i && spares < kSpareNodes; i = i->next) ++spares;
    if (spares < kSpareNodes) {
        n->next = x->spare;
        x->spare = n;
    } else {
        object_free(n);
    }
    notify_clients(x);
}

t_msg_stack_node *msg_stack_node_getindex(t_msg_stack_node *node, long n) {
    // Index 0 returns node itself. A negative index, or one past the end, gives null.
    if (n < 0) return nullptr;
    while (node && n--) node = node->next;
    return node;
}

long outlet_ordinal(t_outlet *x) {
    if (!x || !x->owner) return 0;
    long i = 0;
    // 0-based position counted from the owner's first outlet. For example, the third outlet gives
    // 2.
    for (auto *o = static_cast<t_outlet *>(x->owner->outlet); o && o != x; o = o->next) ++i;
    return i;
}

t_msg_stack_node *message_debug_push_outlet(t_msg_stack *x, t_outlet *outlet, t_symbol *s, long argc,
                                            t_atom *argv) {
    // Pushed with no destination. message_debug_outlet_target fills it in for each connection the
    // outlet serves.
    t_msg_stack_node *n = msg_stack_push(x, nullptr, s, argc, argv);
    if (!n) return nullptr;
    n->outlet = outlet;
    n->src = outlet ? outlet->owner : nullptr;
    n->outletindex = outlet_ordinal(outlet);
    return n;
}

void message_debug_outlet_target(t_msg_stack *x, void *, t_dll *connection) {
    if (!x || !connection) return;
    systhread_mutex_lock(x->mutex);
    // Only the top is retargeted, under the mutex, so a client walking the stack sees either the
    // old or the new receiver.
    if (x->top) x->top->dst = receiver_object(connection->receiver);
    systhread_mutex_unlock(x->mutex);
    notify_clients(x);
    // The connection's flags are read atomically without taking a lock.
    t_atom_ulong flags = std::atomic_ref<t_atom_ulong>(connection->flags).load(std::memory_order_relaxed);
    // Stops when the connection has a breakpoint that is not being ignored, or on every connection
    // while stepping. The second notify lets clients see the state after the stop.
    if (((flags & DLL_FLAG_BREAKPOINT) && !g_msg_debug_ignorebreaks.load(std::memory_order_relaxed)) ||
        g_msg_debug_stepping.load(std::memory_order_relaxed))
        msg_stack_traceloop(x);
    notify_clients(x);
}

void message_debug_pop_outlet(t_msg_stack *x, t_outlet *) {
    if (!x) return;
    msg_stack_pop(x);
    // Only the outermost send, emptying the stack, resets the debugger state.
    if (x->top) return;
    g_msg_debug_stepping.store(0);
    g_msg_debug_wantabort.store(0);
    // Ends the run started by autocontinue or trace_enable(0) during a stop: tracing goes off,
    // watchpoints are redrawn and the lock is dropped.
    if (g_msg_debug_ignorebreaks.load() && g_kivo_trace.load()) {
        g_kivo_trace = 0;
        g_msg_debug_ignorebreaks.store(0);
        redraw_watchpoints();
        lock_overdrive(0);
    }
}

long msg_stack_contains_object(t_object *o, long *count) {
    // Reads only the calling thread's stack and never creates one. The object is found as the
    // base's source or any node's destination.
    t_msg_stack *x = t_my_stack;
    long found = 0, n = 0;
    if (x) {
        systhread_mutex_lock(x->mutex);
        n = x->count;
        if (o && x->base && x->base->src == o) found = 1;
        for (t_msg_stack_node *i = x->top; o && i && !found; i = i->prev)
            if (i->dst == o) found = 1;
        systhread_mutex_unlock(x->mutex);
    }
    // Receives the stack depth even when the object is not found.
    if (count) *count = n;
    return found;
}

long msg_stack_objectcount(void) {
    t_msg_stack *x = t_my_stack;
    return x ? x->count : 0;
}

// Finds the cord from node->src at outletindex to node->dst in dst's patcher. It reveals the
// source and starts the cord pulsing, and the cord is returned so the trace loop can stop the
// pulse.
t_object *msg_stack_node_hilite(t_msg_stack_node *node) {
    if (!node || !node->dst) return nullptr;
    t_object *patcher = patcher_of(node->dst);
    if (!patcher) return nullptr;
    auto *cord = static_cast<t_object *>(object_method(patcher, gensym("linefromobjects"), node->src, node->dst,
                                                       reinterpret_cast<void *>(node->outletindex), nullptr));
    if (!cord) return nullptr;
    if (g_kernel_hooks.object_reveal) g_kernel_hooks.object_reveal(node->src, 1);
    object_method(cord, gensym("pulsate"), reinterpret_cast<void *>(1L));
    if (object_attr_getobj(cord, gensym("wiretap"))) {
        long ac = 0;
        t_atom *av = nullptr;
        // The watchpoint number is the first atom of the cord's wiretap_info.
        if (object_attr_getvalueof(cord, gensym("wiretap_info"), &ac, &av) == KIVO_ERR_NONE && ac > 0)
            node->watchpoint = static_cast<long>(atom_getlong(av));
        if (av) sysmem_freeptr(av);
    }
    return cord;
}

void msg_stack_traceloop(t_msg_stack *x) {
    assert(systhread_ismainthread() || !scheduler_any_threads_possible());
    // Scheduled before entering the loop so autostep polling runs inside it.
    void *poll = sysqelem_new(nullptr, &poll_autostep_fn);
    if (poll) sysqelem_set(poll);
    if (t_object *app = g_kernel_hooks.application_object ? g_kernel_hooks.application_object() : nullptr) {
        t_atom a[2];
        atom_setlong(a, 0);
        atom_setlong(a + 1, 1);
        object_method_typed(app, gensym("showdebugger"), 2, a, nullptr);
    }
    // Stepping is set on every stop, so after a plain msg_debug_step the next connection served
    // stops again.
    g_msg_debug_stepping.store(1);
    g_msg_debug_intraceloop.store(1);
    notify_clients(x);
    t_object *cord = (x && x->top) ? msg_stack_node_hilite(x->top) : nullptr;
    // The deadline is taken just before blocking, so the interval counts from when the stop is
    // shown.
    if (g_msg_debug_autostep.load()) g_msg_debug_nextsteptime = static_cast<long>(systime_ms()) + g_msg_debug_autostepinterval;
    run_loop();
    // A quit that arrives while stopped cancels stepping and asks for an abort. Otherwise the
    // highlighted cord stops pulsing.
    if (g_kernel_hooks.app_quitting && g_kernel_hooks.app_quitting()) {
        g_msg_debug_stepping.store(0);
        g_msg_debug_wantabort.store(1);
    } else if (cord) {
        object_method(cord, gensym("pulsate"), nullptr);
    }
    g_msg_debug_intraceloop.store(0);
    if (poll) object_free(poll);
    if (g_runtime_hooks.trigger_scheddequeue) g_runtime_hooks.trigger_scheddequeue();
}

void msg_debug_step(void) {
    // Leaves the nested loop. The state flags are left as they are, so stepping continues at the
    // next connection.
    if (g_msg_debug_intraceloop.load()) end_loop();
}

void msg_debug_autocontinue(void) {
    // Acts only while stopped in a step. The stop is left with breaks ignored until the stack
    // empties.
    if (!g_msg_debug_stepping.load() || !g_msg_debug_intraceloop.load()) return;
    g_msg_debug_stepping.store(0);
    g_msg_debug_ignorebreaks.store(1);
    msg_debug_step();
}

void msg_debug_pollautostep(void *qelem) {
    if (!g_msg_debug_autostep.load()) return;
    // Compared by difference. With a deadline of 12000, a time of 11999 re-queues the poll and
    // 12001 steps.
    if (static_cast<long>(systime_ms()) - g_msg_debug_nextsteptime > 0) {
        msg_debug_step();
        return;
    }
    // Re-armed only while still in the trace loop, so polling ends with the stop.
    if (qelem && g_msg_debug_intraceloop.load()) sysqelem_set(qelem);
}

void trace_enable(long state) {
    const unsigned char on = state ? 1 : 0;
    // A repeated state is a no-op, so the lock and command state change once per switch.
    if (on == g_kivo_trace.load()) return;
    if (on) {
        lock_overdrive(1);
    } else if (g_msg_debug_stepping.load() && g_msg_debug_intraceloop.load()) {
        msg_debug_autocontinue();
        return;
    }
    g_kivo_trace = on;
    if (g_kernel_hooks.command_setstate) g_kernel_hooks.command_setstate(gensym("traceenable"), on);
    redraw_watchpoints();
    if (!on) lock_overdrive(0);
}

long msg_debug_canstep(void) {
    // True only while stopped in the trace loop with stepping set.
    return (g_msg_debug_stepping.load() && g_msg_debug_intraceloop.load()) ? 1 : 0;
}

long msg_debug_canpause(void) {
    t_msg_stack *x = t_my_stack;
    // True only when tracing is on and the calling thread has a send on its stack.
    return (g_kivo_trace.load() && x && x->top) ? 1 : 0;
}

} // extern "C"
