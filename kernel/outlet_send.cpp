/*
 * Sending through outlets.
 *
 * - A send delivers to every connection in list order, on the calling
 *   thread, before it returns; it takes no lock.
 * - Typed "bang", "int" and "float" outlets call the method cached in the
 *   node for the matching send. Untyped "bang", "int", "float" and "list"
 *   sends keep the receiver's method in the node once looked up, for as
 *   long as no method table changes (see "How untyped sends keep methods");
 *   "anything" sends look up per connection.
 * - Each thread has one guard record (a thread_local), made on its first
 *   send and freed when the thread ends or calls outlet_thread_destroy.
 * - The overflow count (in g_send_watch, with the trace switch) counts
 *   threads unwinding from an overflow plus patchers whose outlets are
 *   disabled; while the watch word is 0 a nested send tests only its stack.
 *
 * How the stack guard works. Every send compares its stack pointer (a
 * framed one, its frame) with the record's stack_limit, 64 KB above the
 * lowest address of the thread's stack (systhread_getstackbase reads the
 * real bounds, so the limit does not depend on how deep the thread's first
 * send was); a nested send reads the limit from t_send_floor. A send
 * at or below it delivers nothing and marks the thread as overflowing:
 * every send on the thread is then refused at entry, and every delivery
 * loop stops after its current receiver, so the recursion unwinds. When the
 * outermost send returns, the outlets of the top patcher of the object
 * whose outlet overflowed are disabled and the message is put up on the
 * main thread; sends from objects in that patcher are refused, on every
 * thread, until the user clears it. A patcher that cannot show the message
 * (no view) gets it posted on the object instead, and since no one can
 * clear it there, its outlets are enabled again right after the post.
 *
 * Overflow states, per thread (per top patcher, see the listener below):
 *   normal --frame <= stack_limit--> overflowing (owner kept, counter +1)
 *   overflowing --depth back to 0--> normal (patcher disabled, counter -1)
 */
#include <algorithm>
#include <climits>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/inout_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/commonsyms.h"
#include "kivo/dispatch.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "kivo/sched.h"
#include "kivo/sysmem.h"
#include "kivo/systhread.h"
#include "kernel/kernel_hooks.h"
#include "kernel/msgdebug_internal.h"

namespace kivo::inout {
std::atomic<unsigned long> g_send_watch{0};
} // namespace kivo::inout

namespace {

using kivo::inout::load;
using kivo::obex::as_method;
using kivo::obex::from_method;

constexpr const char *kOverflowText =
    "stack overflow -- outlets are disabled until this message is cleared";

using kivo::inout::g_send_watch;
using kivo::inout::kWatchOverflow;

void overflow_count_add(long n) {
    g_send_watch.fetch_add(static_cast<unsigned long>(n) * kWatchOverflow, std::memory_order_acq_rel);
}

// ---- the per-thread record

// Initial-exec: the library is loaded with the program, and the general
// model would cost a call to __tls_get_addr on every send.
__attribute__((tls_model("initial-exec"))) thread_local t_outlet_guard *t_guard = nullptr;

void guard_release() {
    t_outlet_guard *g = t_guard;
    if (!g) return;
    t_guard = nullptr;
    kivo::inout::t_send_floor = UINTPTR_MAX; // no quick send without a record
    outlet_guard_unregister(g);
    g->~t_outlet_guard();
    sysmem_freeptr(g);
}

// Frees the record when its thread ends, for threads that never call
// outlet_thread_destroy.
struct GuardReaper {
    bool armed = false;
    ~GuardReaper() {
        if (armed) guard_release();
    }
};
thread_local GuardReaper t_reaper;

[[gnu::noinline]] t_outlet_guard *guard_create() {
    void *mem = sysmem_newptrclear(sizeof(t_outlet_guard));
    if (!mem) return nullptr;
    auto *g = new (mem) t_outlet_guard{};
    g->depth = 0;
    g->stack_limit = systhread_getstackbase();
    g->overflow_owner = nullptr;
    g->overflowing = 0;
    outlet_guard_register(g);
    t_reaper.armed = true;
    t_guard = g;
    return g;
}

inline t_outlet_guard *guard() {
    t_outlet_guard *g = t_guard;
    return g ? g : guard_create();
}

// ---- the patchers' side, through the kernel's hooks (see kernel_hooks.h)

t_object *top_of(t_object *patcher) {
    return g_kernel_hooks.toppatcher ? g_kernel_hooks.toppatcher(patcher) : patcher;
}

long outlets_disabled(t_object *top) {
    return g_kernel_hooks.outlets_disabled ? g_kernel_hooks.outlets_disabled(top) : 0;
}

void set_outlets_disabled(t_object *top, long on) {
    if (g_kernel_hooks.set_outlets_disabled) g_kernel_hooks.set_outlets_disabled(top, on);
}

// 1 when the patcher's window lists the error, 0 when it was posted.
long error_obtrusive(t_object *patcher, t_object *about, const char *text, t_object *owner) {
    if (g_kernel_hooks.error_obtrusive_owner)
        return g_kernel_hooks.error_obtrusive_owner(patcher, about, text, owner, 0, nullptr, nullptr, nullptr);
    object_error(about, "%s", text);
    return 0;
}

// ---- overflow

long any_overflow() {
    return static_cast<long>(g_send_watch.load(std::memory_order_relaxed) / kWatchOverflow);
}

[[gnu::noinline]] bool overflow_refuses(t_outlet_guard *g, t_outlet *x) {
    if (g->overflowing) return true;
    t_object *top = object_top_patcher_with_fallback(x->owner);
    return top && outlets_disabled(top);
}

[[gnu::noinline]] void overflow_finish(t_outlet_guard *g) {
    t_object *owner = g->overflow_owner;
    object_patcher_disableoutlets(owner);
    g->overflow_owner = nullptr;
    g->overflowing = 0;
    overflow_count_add(-1);
}

[[gnu::noinline]] void overflow_detected(t_outlet_guard *g, t_outlet *x, bool traced) {
    if (traced) {
        t_msg_stack *stack = msg_stack_current();
        while (stack && stack->top) message_debug_pop_outlet(stack, x);
    }
    g->overflow_owner = x->owner;
    if (!g->overflowing) {
        g->overflowing = 1;
        overflow_count_add(1);
    }
}

// ---- the frame every send shares

// Step in: false when the send is refused before it counts.
inline bool frame_enter(t_outlet_guard *g, t_outlet *x) {
    if (any_overflow() && overflow_refuses(g, x)) [[unlikely]]
        return false;
    if (g->depth++ == 0) outlet_read_begin(g);
    return true;
}

inline void frame_leave(t_outlet_guard *g) {
    if (--g->depth == 0) {
        if (g->overflowing) overflow_finish(g);
        outlet_read_end(g);
    }
}

[[gnu::always_inline]] inline bool stack_exhausted(t_outlet_guard *g) {
    return static_cast<char *>(__builtin_frame_address(0)) <= g->stack_limit;
}

bool trace_wanted() {
    return !scheduler_any_threads_possible() || systhread_ismainthread();
}

bool abort_requested() {
    return g_msg_debug_wantabort.load(std::memory_order_relaxed) & 1;
}

// Traced entry: false when the send is refused; the frame is then
// already left. A refused send pushed nothing, so it pops nothing: the
// enclosing send pops its own node.
[[gnu::noinline]] bool trace_enter(t_outlet_guard *g, t_outlet *x, t_symbol *s, long argc,
                                   t_atom *argv, t_msg_stack **pushed) {
    *pushed = nullptr;
    if (g_msg_debug_intraceloop.load(std::memory_order_relaxed) || abort_requested()) {
        bool abort = abort_requested();
        if (--g->depth == 0) {
            if (g->overflowing) overflow_finish(g);
            outlet_read_end(g);
        }
        if (!abort) return false;
        if (g->depth == 0) g_msg_debug_wantabort.fetch_and(0xFE, std::memory_order_relaxed);
        return false;
    }
    t_msg_stack *stack = msg_stack_current();
    if (stack && message_debug_push_outlet(stack, x, s, argc, argv)) *pushed = stack;
    return true;
}

// Per delivery when traced: records the target; false when the walk must
// stop before this delivery.
[[gnu::noinline]] bool trace_target(t_dll *node) {
    if (t_msg_stack *stack = msg_stack_current()) message_debug_outlet_target(stack, nullptr, node);
    return !abort_requested();
}

inline t_atom_ulong node_flags(t_dll *node) {
    return std::atomic_ref<t_atom_ulong>(node->flags).load(std::memory_order_acquire);
}

// Stops the walk after a delivery while an overflow is being handled.
// Every walk runs inside a send, so the thread has its record.
[[gnu::noinline]] bool overflow_stops(t_outlet *x) {
    return any_overflow() && overflow_refuses(t_guard, x);
}

[[gnu::always_inline]] inline bool walk_stops(t_outlet *x) {
    return g_send_watch.load(std::memory_order_relaxed) && overflow_stops(x);
}

// The frame around a walk: deliver(traced) walks the connections.
template <typename Deliver>
inline void *send_frame(t_outlet *x, t_symbol *s, long argc, t_atom *argv, Deliver &&deliver) {
    if (!x) return nullptr;
    t_outlet_guard *g = guard();
    if (!g || !frame_enter(g, x)) return nullptr;
    bool traced = false;
    t_msg_stack *pushed = nullptr;
    if (g_send_watch.load(std::memory_order_relaxed) & kivo::inout::kWatchTrace) [[unlikely]] {
        traced = trace_wanted();
        if (traced && !trace_enter(g, x, s, argc, argv, &pushed)) return nullptr;
    }
    if (stack_exhausted(g)) [[unlikely]] {
        overflow_detected(g, x, traced);
        frame_leave(g);
        return nullptr;
    }
    deliver(traced);
    if (pushed) message_debug_pop_outlet(pushed, x);
    frame_leave(g);
    return reinterpret_cast<void *>(1);
}

// ---- deliveries of one number or a bang

using BangFn = void *(*)(void *);
using IntFn = void *(*)(void *, t_atom_long);
using FloatFn = void *(*)(void *, double);
using GimmeFn = void *(*)(void *, t_symbol *, long, t_atom *);

bool send_is_valid(const void *x) {
    auto *ob = static_cast<const t_object *>(x);
    return ob && ob->magic == KIVO_OBJECT_MAGIC && ob->messlist;
}

// ---- How untyped sends keep methods
//
// An untyped send would look the receiver's method up on every delivery.
// Instead each connection node keeps, per kind of send (bang, int, float,
// list), the method the lookup found, stamped with the method generation
// read before the lookup (class_internal.h). A kept method is used while
// the stamp equals the current generation, so a method added or replaced
// after the first send is found again on the next one.
//
// Sends on one outlet may run on several threads. A filler swaps the stamp
// for kFilling, so that one thread fills at a time (a thread that loses
// just does not keep its result); it keeps nothing when the generation
// moved since its lookup; else it writes the method (clearing the other
// kinds first when the stamp was stale) and publishes the new stamp. A
// reader takes the stamp, then the method, and trusts it when the stamp is
// the generation: the method it reads is the one published with that
// stamp or one a later filler published, found at the same generation or
// a newer one.
//
// Only what the class answers is kept. A class whose objects may carry
// methods of their own (CLASS_FLAG_OWNATTRIBUTES) is asked on every send;
// object_addmethod sets the flag and then makes a method object, which
// bumps the generation, so what was kept before is dropped. Receivers that
// fail a lookup are asked on every send too, and report each time.

enum LookupSlot { kSlotBang, kSlotInt, kSlotFloat, kSlotList };
constexpr unsigned long long kFilling = ~0ULL;

inline t_class *class_of(void *receiver) {
    return reinterpret_cast<t_class *>(static_cast<t_object *>(receiver)->messlist[-1].sym);
}

// What object_mess and zgetfn find in the receiver's class, when it may be
// kept; else null.
method class_lookup(void *receiver, t_symbol *s) {
    if (!send_is_valid(receiver)) return nullptr;
    t_class *c = class_of(receiver);
    if (!c || !c->messlist || (c->flags & CLASS_FLAG_OWNATTRIBUTES)) return nullptr;
    t_messlist *m = class_fastmess(c, s);
    return m && m->sym == s ? m->fun : nullptr;
}

// The method kept for the slot, or null.
[[gnu::always_inline]] inline method kept_method(t_dll *node, int slot) {
    const unsigned long long now = kivo::classes::method_generation();
    const unsigned long long stamp =
        std::atomic_ref<unsigned long long>(node->lookups_gen).load(std::memory_order_acquire);
    method m = std::atomic_ref<method>(node->lookups[slot]).load(std::memory_order_relaxed);
    return stamp == now ? m : nullptr;
}

// Looks the slot's method up and keeps it when it may be kept; null when
// the class has none to keep.
[[gnu::noinline]] method lookup_and_keep(t_dll *node, int slot, t_symbol *s) {
    const unsigned long long now = kivo::classes::method_generation();
    method m = class_lookup(node->receiver, s);
    if (!m) return nullptr;
    std::atomic_ref<unsigned long long> stamp(node->lookups_gen);
    unsigned long long seen = stamp.load(std::memory_order_acquire);
    if (seen == kFilling ||
        !stamp.compare_exchange_strong(seen, kFilling, std::memory_order_acq_rel))
        return m;
    if (kivo::classes::method_generation() != now) {
        stamp.store(seen, std::memory_order_release);
        return m;
    }
    // Readers that see the writes below see kFilling too.
    std::atomic_thread_fence(std::memory_order_release);
    if (seen != now)
        for (method &kept : node->lookups)
            std::atomic_ref<method>(kept).store(nullptr, std::memory_order_relaxed);
    std::atomic_ref<method>(node->lookups[slot]).store(m, std::memory_order_relaxed);
    stamp.store(now, std::memory_order_release);
    return m;
}

// The kept method of a connection with no flag set, else null: the stamp
// and the flags tested together, as one word.
[[gnu::always_inline]] inline method kept_method_unflagged(t_dll *node, int slot) {
    const unsigned long long now = kivo::classes::method_generation();
    const unsigned long long stale =
        (std::atomic_ref<unsigned long long>(node->lookups_gen).load(std::memory_order_acquire) ^ now) |
        std::atomic_ref<t_atom_ulong>(node->flags).load(std::memory_order_acquire);
    method m = std::atomic_ref<method>(node->lookups[slot]).load(std::memory_order_relaxed);
    return stale ? nullptr : m;
}

inline method kept_or_lookup(t_dll *node, int slot, t_symbol *s) {
    method m = kept_method(node, slot);
    return m ? m : lookup_and_keep(node, slot, s);
}

// The entry a word send reaches when it is not typed: the receiver's own
// method for the selector, or null after nomess.
method untyped_method(t_dll *node, int slot, t_symbol *s) {
    if (method m = kept_or_lookup(node, slot, s)) return m;
    void *receiver = node->receiver;
    t_messlist *m = object_mess(static_cast<t_object *>(receiver), s);
    if (m && m->sym == s && m->fun) return m->fun;
    nomess(receiver, s);
    return nullptr;
}

struct Bang {
    static constexpr long kArgc = 0;
    static constexpr unsigned char kKind = OUTLET_KIND_BANG;
    static constexpr int kSlot = kSlotBang;
    static t_symbol *sel() { return kivo::inout::g_typed.bang; }
    static void atom(t_atom *a) {
        a->type = AT_SYM;
        a->value.w_sym = kivo::inout::g_typed.bang;
    }
    static void call(method m, void *r) { from_method<BangFn>(m)(r); }
    static void call_converted(method m, void *r) { from_method<BangFn>(m)(r); }
    static void typed(void *r) { typedmess(r, _sym(bang), 0, nullptr); }
};

struct Int {
    static constexpr long kArgc = 1;
    static constexpr unsigned char kKind = OUTLET_KIND_INT;
    static constexpr int kSlot = kSlotInt;
    t_atom_long v;
    static t_symbol *sel() { return kivo::inout::g_typed.int_; }
    void atom(t_atom *a) const {
        a->type = AT_LONG;
        a->value.w_long = v;
    }
    void call(method m, void *r) const { from_method<IntFn>(m)(r, v); }
    void call_converted(method m, void *r) const {
        from_method<FloatFn>(m)(r, static_cast<double>(v));
    }
    void typed(void *r) const {
        t_atom a;
        atom(&a);
        typedmess(r, _sym(int), 1, &a);
    }
};

struct Float {
    static constexpr long kArgc = 1;
    static constexpr unsigned char kKind = OUTLET_KIND_FLOAT;
    static constexpr int kSlot = kSlotFloat;
    double v;
    static t_symbol *sel() { return kivo::inout::g_typed.float_; }
    void atom(t_atom *a) const {
        a->type = AT_FLOAT;
        a->value.w_float = v;
    }
    void call(method m, void *r) const { from_method<FloatFn>(m)(r, v); }
    // Truncates toward zero, as an int inlet does.
    void call_converted(method m, void *r) const {
        from_method<IntFn>(m)(r, static_cast<t_atom_long>(v));
    }
    void typed(void *r) const {
        t_atom a;
        atom(&a);
        typedmess(r, _sym(float), 1, &a);
    }
};

// The rare paths of one delivery: monitor, trace, untyped lookup and the
// converting connections. False stops the walk.
template <typename V>
[[gnu::noinline]] bool deliver_word_slow(V v, t_dll *node, bool typed, bool traced) {
    void *r = node->receiver;
    t_atom_ulong flags = node_flags(node);
    method m = typed ? node->method : untyped_method(node, V::kSlot, V::sel());
    if (!m) return true;
    if (flags & DLL_FLAG_MONITOR) {
        t_atom a;
        v.atom(&a);
        dll_notify(node, _sym(monitor), V::sel(), 1, &a);
    }
    if (traced && !trace_target(node)) return false;
    if (!typed)
        v.call(m, r);
    else if (flags & DLL_FLAG_GENERIC)
        v.typed(r);
    else if (flags & DLL_FLAG_CONVERT)
        v.call_converted(m, r);
    else
        v.call(m, r);
    return true;
}

// A send of the outlet's own type calls the node's hop (null while a flag
// is set); any other reads the flags and the kept method.
template <bool Typed, typename V>
[[gnu::always_inline]] inline void walk_word_as(t_outlet *x, V v, bool traced) {
    for (t_dll *node = load(x->connections); node;) {
        method m = nullptr;
        if (!traced) [[likely]]
            m = Typed ? load(node->hop) : kept_method_unflagged(node, V::kSlot);
        if (m) [[likely]] {
            v.call(m, node->receiver);
        } else if (!deliver_word_slow(v, node, Typed, traced)) {
            break;
        }
        node = load(node->next);
        if (!node) break;
        if (walk_stops(x)) [[unlikely]]
            break;
    }
}

template <typename V>
[[gnu::always_inline]] inline void walk_word(t_outlet *x, V v, bool traced) {
    if (x->kind == V::kKind)
        walk_word_as<true>(x, v, traced);
    else
        walk_word_as<false>(x, v, traced);
}

// The whole frame: first sends of a thread, outermost sends, traced sends
// and sends during an overflow.
template <typename V>
[[gnu::noinline]] void *send_word_framed(t_outlet *x, V v) {
    t_atom a; // what the debugger is shown
    v.atom(&a);
    return send_frame(x, V::sel(), V::kArgc, &a,
                      [&](bool traced) { walk_word(x, v, traced); });
}

// The stack pointer, or near enough: the frame of a function that keeps
// none (the hop path keeps none) would cost it a register and two
// instructions.
[[gnu::always_inline]] inline uintptr_t stack_here() {
#if defined(__x86_64__)
    uintptr_t sp;
    asm("mov %%rsp, %0" : "=r"(sp));
    return sp;
#elif defined(__aarch64__)
    uintptr_t sp;
    asm("mov %0, sp" : "=r"(sp));
    return sp;
#else
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
}

// A nested send with nothing to watch for (no trace, no overflow) needs no
// more of the frame than the stack test; this is the path of every hop of
// a chain of objects. The floor is the thread's stack limit only while it
// is inside a send (the highest address outside), so one comparison says
// both that an outer send holds the frame and that the stack has room;
// the depth counts only the sends that hold the frame. Inlined, so the
// stack tested is the sender's own.
[[gnu::always_inline]] inline bool quick_frame() {
    return stack_here() > kivo::inout::t_send_floor &&
           !g_send_watch.load(std::memory_order_relaxed);
}

// The short frame's walk, apart from the tests, so that a send that takes
// the whole frame does not first save the registers the walk needs.
template <typename V>
[[gnu::noinline]] void *send_word_nested(t_outlet *x, V v) {
    walk_word(x, v, false);
    return reinterpret_cast<void *>(1);
}

// Both calls are jumps: a send costs its tests and one walk.
template <typename V>
[[gnu::always_inline]] inline void *send_word(t_outlet *x, V v) {
    if (!x) return nullptr;
    if (quick_frame()) [[likely]]
        return send_word_nested(x, v);
    return send_word_framed(x, v);
}

// ---- lists

// stdlist, with the receiver's "list" method kept in the node.
void deliver_list(t_dll *node, short argc, t_atom *argv) {
    if (argc <= 0) return;
    if (method m = kept_or_lookup(node, kSlotList, _sym(list)))
        from_method<GimmeFn>(m)(node->receiver, _sym(list), argc, argv);
    else
        stdlist(node->receiver, _sym(list), argc, argv);
}

// Monitor, trace or a list to spread. False stops the walk.
[[gnu::noinline]] bool deliver_list_slow(t_dll *node, long count, t_atom *argv, bool traced) {
    const short argc = static_cast<short>(count);
    if (node_flags(node) & DLL_FLAG_MONITOR) dll_notify(node, _sym(monitor), _sym(list), argc, argv);
    if (traced && !trace_target(node)) return false;
    deliver_list(node, argc, argv);
    return true;
}

// Every receiver gets the sender's atoms themselves. Quick: an untraced
// walk of at least one atom, which may call the kept methods.
template <bool Quick>
[[gnu::always_inline]] inline void walk_list(t_outlet *x, long count, t_atom *argv, bool traced) {
    for (t_dll *node = load(x->connections); node;) {
        method m = nullptr;
        if (Quick) [[likely]]
            m = kept_method_unflagged(node, kSlotList);
        if (m) [[likely]] {
            from_method<GimmeFn>(m)(node->receiver, kivo::inout::g_typed.list, count, argv);
        } else if (!deliver_list_slow(node, count, argv, traced)) {
            break;
        }
        node = load(node->next);
        if (!node) break;
        if (walk_stops(x)) [[unlikely]]
            break;
    }
}

[[gnu::noinline]] void *send_list_nested(t_outlet *x, long count, t_atom *argv) {
    walk_list<true>(x, count, argv, false);
    return reinterpret_cast<void *>(1);
}

[[gnu::noinline]] void *send_list_framed(t_outlet *x, t_symbol *s, short argc, t_atom *argv) {
    return send_frame(x, s, argc, argv, [&](bool traced) {
        if (!traced && argc > 0)
            walk_list<true>(x, argc, argv, false);
        else
            walk_list<false>(x, argc, argv, traced);
    });
}

// An empty list takes the whole frame: it is delivered to no method.
[[gnu::always_inline]] inline void *send_list(t_outlet *x, t_symbol *s, short argc, t_atom *argv) {
    if (!x) return nullptr;
    if (quick_frame() && argc > 0) [[likely]]
        return send_list_nested(x, argc, argv);
    return send_list_framed(x, s, argc, argv);
}

// ---- grab redirection

constexpr int kGrabSaveArea = 60;

// The owner of an inlet record that is its owner's leftmost inlet, else null.
t_object *leftmost_owner(t_inlet *in) {
    t_object *owner = in->owner;
    if (!send_is_valid(owner)) return nullptr;
    t_class *c = object_class(owner);
    if (!c || !c->noinlet || owner->inlet != in) return nullptr;
    return owner;
}

} // namespace

extern "C" void substmess(void *receiver, t_outlet *grabbing, t_outlet *grabouts, t_symbol *s, short argc,
               t_atom *argv) {
    struct Saved {
        t_outlet *outlet;
        t_dll *connections;
        t_symbol *type;
        void *cache1, *cache2;
    } saved[kGrabSaveArea];
    int n = 0;
    t_class *c = object_class(receiver);
    t_outlet *ro = (c && !c->tiny) ? static_cast<t_outlet *>(static_cast<t_object *>(receiver)->outlet)
                                   : nullptr;
    for (t_outlet *go = grabouts; ro && go && n < kGrabSaveArea; ro = ro->next, go = go->next) {
        saved[n++] = {ro, ro->connections, ro->type, ro->cache1, ro->cache2};
        kivo::inout::store(ro->connections, load(go->connections));
        kivo::inout::outlet_settype(ro, go->type);
        ro->cache1 = ro->cache2 = nullptr;
        ro->flags |= INOUT_FLAG_GRABBED;
        if (!go->next || go->next == grabbing) break;
    }
    typedmess(receiver, s, argc, argv);
    for (int i = 0; i < n; ++i) {
        kivo::inout::store(saved[i].outlet->connections, saved[i].connections);
        kivo::inout::outlet_settype(saved[i].outlet, saved[i].type);
        saved[i].outlet->cache1 = saved[i].cache1;
        saved[i].outlet->cache2 = saved[i].cache2;
        saved[i].outlet->flags &= static_cast<unsigned char>(~INOUT_FLAG_GRABBED);
    }
}

namespace {

// ---- the listener that re-enables a patcher's outlets
//
// Per top patcher: enabled --overflow finished--> disabled (flag set,
// counter +1, listener made, message put up on the main thread) --
// "errordismissed" (or the message could only be posted)--> enabled
// (listener freed: flag cleared, counter -1).

struct ErrorListener {
    t_object ob;
    t_object *toppatcher; // borrowed
    t_object *owner;      // borrowed, attached to: null once it is freed
    t_qelem *qelem;       // owned
    bool shown;           // the message went up (or was posted)
};

t_class *s_listener_class = nullptr;
std::once_flag s_listener_once;

// Every listener alive, so that a patcher being freed can take its own
// away: a listener must never reach a patcher (or its boxes) after that.
// Listeners are made on whichever thread overflowed.
std::mutex s_listeners_lock;
std::vector<ErrorListener *> s_listeners;

void *listener_new(t_symbol *s, long argc, t_atom *argv) {
    auto *x = static_cast<ErrorListener *>(object_alloc(s_listener_class));
    if (!x) return nullptr;
    x->toppatcher = nullptr;
    x->owner = nullptr;
    x->qelem = nullptr;
    x->shown = false;
    try {
        std::lock_guard<std::mutex> hold(s_listeners_lock);
        s_listeners.push_back(x);
    } catch (const std::bad_alloc &) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void listener_free(ErrorListener *x) {
    {
        std::lock_guard<std::mutex> hold(s_listeners_lock);
        auto it = std::find(s_listeners.begin(), s_listeners.end(), x);
        if (it != s_listeners.end()) s_listeners.erase(it);
    }
    if (x->toppatcher) {
        set_outlets_disabled(x->toppatcher, 0);
        overflow_count_add(-1);
        x->toppatcher = nullptr;
    }
    if (x->qelem) qelem_free(x->qelem);
    x->qelem = nullptr;
    if (x->owner) object_detach_byptr(x, x->owner);
    x->owner = nullptr;
}

// The object that overflowed may go (its box deleted) before the message
// goes up or while it is shown; the message then speaks for the patcher.
t_kivo_err listener_notify(ErrorListener *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (sender && sender == x->owner && (msg == gensym("willfree") || msg == gensym("free"))) x->owner = nullptr;
    return KIVO_ERR_NONE;
}

void *listener_errordismissed(ErrorListener *x) {
    object_free(x);
    return nullptr;
}

// On the main thread.
void listener_show(ErrorListener *x) {
    x->shown = true;
    t_object *about = x->owner ? x->owner : x->toppatcher;
    if (!error_obtrusive(x->toppatcher, about, kOverflowText, &x->ob))
        object_free(x); // posted only: nothing can clear it, so it is cleared now
}

t_class *listener_class() {
    std::call_once(s_listener_once, [] {
        t_class *c = class_new("outlet_error_listener", as_method(listener_new),
                               as_method(listener_free), sizeof(ErrorListener), nullptr,
                               AT_GIMME, 0);
        if (!c) return;
        class_addmethod(c, as_method(listener_errordismissed), "errordismissed", AT_CANT, 0);
        class_addmethod(c, as_method(listener_notify), "notify", AT_CANT, 0);
        class_register(_sym(nobox), c);
        s_listener_class = c;
    });
    return s_listener_class;
}

template <bool Exact>
[[gnu::always_inline]] inline void walk_anything(t_outlet *x, t_symbol *s,
                                                 short argc, t_atom *argv, bool traced) {
    for (t_dll *node = load(x->connections); node;) {
        void *r = node->receiver;
        // The non-exact walk reads on before delivering; both are safe when
        // the receiver disconnects, since removed nodes outlive the send.
        t_dll *next = Exact ? nullptr : load(node->next);
        if (t_messlist *m = typedmess_lookup(r, s, Exact ? 1 : 0)) {
            if (node_flags(node) & DLL_FLAG_MONITOR) dll_notify(node, _sym(monitor), s, argc, argv);
            if (traced && !trace_target(node)) break;
            typedmess_fun(r, m, s, argc, argv);
        }
        node = Exact ? load(node->next) : next;
        if (walk_stops(x)) break;
    }
}

template <bool Exact>
[[gnu::noinline]] void *send_anything_framed(t_outlet *x, t_symbol *s, short argc, t_atom *argv) {
    return send_frame(x, s, argc, argv, [&](bool traced) {
        walk_anything<Exact>(x, s, argc, argv, traced);
    });
}

template <bool Exact>
[[gnu::noinline]] void *send_anything_nested(t_outlet *x, t_symbol *s, short argc, t_atom *argv) {
    walk_anything<Exact>(x, s, argc, argv, false);
    return reinterpret_cast<void *>(1);
}

template <bool Exact>
[[gnu::always_inline]] inline void *send_anything(t_outlet *x, t_symbol *s, short argc, t_atom *argv) {
    if (!x) return nullptr;
    if (quick_frame()) [[likely]]
        return send_anything_nested<Exact>(x, s, argc, argv);
    return send_anything_framed<Exact>(x, s, argc, argv);
}

} // namespace

extern "C" {

t_outlet_guard *outlet_guard_get(void) {
    return guard();
}

long outlet_insideoverflow(void) {
    return any_overflow();
}

void outlet_thread_destroy(void) {
    guard_release();
    outlet_reclaim(); // what only this thread still held back
}

// ---- the eight sends

void *outlet_bang(t_outlet *x) {
    return send_word(x, Bang{});
}

void *outlet_int(t_outlet *x, t_atom_long n) {
    return send_word(x, Int{n});
}

void *outlet_float(t_outlet *x, double f) {
    return send_word(x, Float{f});
}

void *outlet_list(t_outlet *x, t_symbol *s, short argc, t_atom *argv) {
    return send_list(x, s, argc, argv);
}


void *outlet_anything(t_outlet *x, t_symbol *s, short argc, t_atom *argv) {
    return send_anything<false>(x, s, argc, argv);
}

void *outlet_anything_exact(t_outlet *x, t_symbol *s, short argc, t_atom *argv) {
    return send_anything<true>(x, s, argc, argv);
}

void *outlet_substmess(t_outlet *x, t_outlet *grabouts, t_symbol *s, short argc, t_atom *argv) {
    return send_frame(x, s, argc, argv, [&](bool traced) {
        for (t_dll *node = load(x->connections); node;) {
            void *r = node->receiver;
            // An inlet record is the leftmost inlet only of an object whose
            // class makes no first inlet of its own; any other would get
            // the message in the leftmost inlet, where nobody sent it.
            if (inlet_is(r)) r = leftmost_owner(static_cast<t_inlet *>(r));
            if (!send_is_valid(r)) {
                error("grab: can only connect to leftmost inlet");
            } else {
                if (traced && !trace_target(node)) break;
                substmess(r, x, grabouts, s, argc, argv);
            }
            node = load(node->next);
            if (walk_stops(x)) break;
        }
    });
}

void *outlet_fanmess(t_outlet *x, t_outlet *grabouts, t_symbol *s, short argc, t_atom *argv) {
    return send_frame(x, s, argc, argv, [&](bool) {
        // Only outlets fan out; a listener connected as an object or an inlet
        // has no connections of its own to lend.
        for (t_dll *node = load(x->connections); node; node = load(node->next))
            if (outlet_is(node->receiver))
                outlet_substmess(static_cast<t_outlet *>(node->receiver), grabouts, s, argc, argv);
    });
}

void outlet_msg(t_outlet *x, t_symbol *classname, t_symbol *s, void *a, void *b) {
    if (!x) return;
    kivo::inout::ReadSection reading;
    for (t_dll *node = load(x->connections); node; node = load(node->next)) {
        if (!inlet_is(node->receiver)) continue;
        t_object *owner = static_cast<t_inlet *>(node->receiver)->owner;
        if (owner && object_classname_compare(owner, classname)) object_method(owner, s, a, b);
    }
}

// ---- delivery helpers

void stdlist(void *x, t_symbol *s, short argc, t_atom *argv) {
    if (argc <= 0 || !x) return;
    t_class *c = object_class(x);
    if (c && c->tiny) {
        from_method<GimmeFn>(getfn(x, _sym(list)))(x, s, argc, argv);
        return;
    }
    if (method m = zgetfn(x, _sym(list))) {
        from_method<GimmeFn>(m)(x, s, argc, argv);
        return;
    }
    // Extra inlets first, left to right, then the object's own inlet.
    auto *in = static_cast<t_inlet *>(static_cast<t_object *>(x)->inlet);
    if (in && !inlet_is(in)) in = nullptr; // the store's placeholder: no inlets
    for (short i = 1; i < argc && in; ++i, in = in->next) {
        if (argv[i].type == AT_FLOAT)
            inlet_float(in, argv[i].value.w_float);
        else if (argv[i].type == AT_LONG)
            inlet_int(in, argv[i].value.w_long);
    }
    if (argv[0].type == AT_FLOAT)
        from_method<FloatFn>(getfn(x, _sym(float)))(x, argv[0].value.w_float);
    else if (argv[0].type == AT_LONG)
        from_method<IntFn>(getfn(x, _sym(int)))(x, argv[0].value.w_long);
}

void stdfloat(void *x, double f) {
    from_method<IntFn>(egetfn(x, _sym(int)))(x, static_cast<t_atom_long>(f));
}

void nomess(void *x, t_symbol *s) {
    if (!send_is_valid(x)) {
        error("bad receiver");
        return;
    }
    if (s)
        object_error(static_cast<t_object *>(x), "doesn't understand \"%s\"", s->name);
    else
        object_error(static_cast<t_object *>(x), "bad message");
}

// ---- top patchers

t_object *object_top_patcher(t_object *x) {
    if (!send_is_valid(x)) return nullptr;
    t_object *patcher = nullptr;
    object_obex_lookup(x, _sym(hash_P), &patcher);
    if (!patcher && object_classname_compare(x, _sym(jpatcher))) patcher = x;
    return patcher ? top_of(patcher) : nullptr;
}

t_object *object_top_patcher_with_fallback(t_object *x) {
    if (t_object *top = object_top_patcher(x)) return top;
    if (!send_is_valid(x)) return nullptr;
    t_class *c = object_class(x);
    if (!c || c->tiny) return nullptr;
    auto *first = static_cast<t_outlet *>(x->outlet);
    if (!first) return nullptr;
    kivo::inout::ReadSection reading;
    t_dll *node = load(first->connections);
    if (!node) return nullptr;
    void *r = node->receiver;
    if (inlet_is(r))
        r = static_cast<t_inlet *>(r)->owner;
    else if (outlet_is(r))
        r = static_cast<t_outlet *>(r)->owner;
    return object_top_patcher(static_cast<t_object *>(r));
}

void outlet_overflow_forget(t_object *patcher) {
    if (!patcher) return;
    // The patcher has dismissed its window's messages already.
    for (;;) {
        ErrorListener *x = nullptr;
        {
            std::lock_guard<std::mutex> hold(s_listeners_lock);
            for (ErrorListener *l : s_listeners)
                if (l->toppatcher == patcher) x = l;
        }
        if (!x) return;
        // Not shown yet: the console still hears of the overflow, while its
        // object is there to name.
        if (!x->shown) object_error(x->owner ? x->owner : patcher, "%s", kOverflowText);
        object_free(x);
    }
}

void object_patcher_disableoutlets(t_object *owner) {
    t_object *top = object_top_patcher_with_fallback(owner);
    if (!top || outlets_disabled(top)) return;
    set_outlets_disabled(top, 1);
    overflow_count_add(1);
    t_class *c = listener_class();
    auto *listener = c ? static_cast<ErrorListener *>(listener_new(nullptr, 0, nullptr)) : nullptr;
    if (!listener) { // without a listener nothing could enable them again
        set_outlets_disabled(top, 0);
        overflow_count_add(-1);
        return;
    }
    listener->toppatcher = top;
    // Attached, to hear of the owner's free: it is named when the message
    // goes up, later, on the main thread.
    if (send_is_valid(owner)) {
        object_attach_byptr_register(listener, owner, _sym(nobox));
        listener->owner = owner;
    }
    listener->qelem = qelem_new(listener, as_method(listener_show));
    if (!listener->qelem) {
        object_free(listener); // could never be shown or cleared
        return;
    }
    qelem_set(listener->qelem);
}

} // extern "C"
