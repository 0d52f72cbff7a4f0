/*
 * The message debugger's switches and the trace stack the outlet hooks
 * keep. One trace stack per thread, so that a traced send on one thread
 * never sees another's nodes; the nodes live on the heap only while their
 * send runs.
 */
#include "kernel/msgdebug_internal.h"

#include <mutex>
#include <new>

#include "kernel/inout_internal.h"

kivo_trace_switch g_kivo_trace;
std::atomic<unsigned char> g_msg_debug_intraceloop{0};
std::atomic<unsigned char> g_msg_debug_wantabort{0};

namespace {

thread_local t_msg_stack_node *t_stack_top = nullptr;

} // namespace

// Switches made at once on two threads must leave the watch bit as the
// byte: both change under one lock.
void kivo_trace_switch::store(unsigned char on, std::memory_order order) noexcept {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    on_.store(on, order);
    if (on)
        kivo::inout::g_send_watch.fetch_or(kivo::inout::kWatchTrace, std::memory_order_acq_rel);
    else
        kivo::inout::g_send_watch.fetch_and(~kivo::inout::kWatchTrace, std::memory_order_acq_rel);
}

extern "C" {

t_msg_stack_node *msg_stack_current(void) {
    return t_stack_top;
}

long message_debug_push_outlet(void *outlet, t_object *owner, t_symbol *s, long argc,
                               t_atom *argv) {
    auto *node = new (std::nothrow) t_msg_stack_node{outlet, owner, s, argc, argv, nullptr,
                                                     t_stack_top};
    if (!node) return 0;
    t_stack_top = node;
    return 1;
}

void message_debug_pop_outlet(void) {
    t_msg_stack_node *node = t_stack_top;
    if (!node) return;
    t_stack_top = node->prev;
    delete node;
}

void message_debug_outlet_target(t_object *target, t_atom_ulong flags) {
    (void)flags;
    if (t_stack_top) t_stack_top->target = target;
}

long msg_debug_canstep(void) {
    return g_msg_debug_intraceloop.load() ? 1 : 0;
}

long msg_debug_canpause(void) {
    return (g_kivo_trace.load() && t_stack_top) ? 1 : 0;
}

long wiretap_count(void) {
    return 0;
}

} // extern "C"
