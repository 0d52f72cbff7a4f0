// The message debugger: what a traced send records, stopping at a break in
// the application's nested loop, stepping, continuing, the quit that turns
// into an abort, and the stack staying balanced when an abort drops sends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/kivo_internal.h"
#include "kernel/inout_internal.h"
#include "kernel/kernel_hooks.h"
#include "kernel/msgdebug_internal.h"
#include "kivo/kivo.h"
#include "support/kivo_test.h"

namespace {

// A relay: "int" runs the test's reaction when there is one, else sends
// n + 1 from its first outlet; "list" keeps what the stack showed.
struct Relay {
    // Must stay first: the class is made with sizeof(Relay) and the tests pass &x->ob wherever the
    // kernel wants the object itself.
    t_object ob;
    t_outlet *out[2];
    // Heap-allocated reaction owned by the relay and deleted in TearDown; null means relay_int
    // forwards n + 1 instead.
    std::function<void(Relay *, t_atom_long)> *on_int;
    // object_alloc gives raw memory, so relay() builds this vector with placement new and TearDown
    // destroys it by hand before object_free.
    std::vector<t_atom_long> got;
};

// Records the value before reacting, so in a chain fed 1 the receivers see 1, 2, 3 in turn:
// chain(4) leaves r[3]->got as {3}.
void *relay_int(Relay *x, t_atom_long n) {
    x->got.push_back(n);
    if (x->on_int)
        (*x->on_int)(x, n);
    else
        outlet_int(x->out[0], n + 1);
    return nullptr;
}

// Every field starts at -1, null or empty so a test can tell that relay_list never ran, as when
// tracing is off and argc stays -1.
struct Seen {
    long argc = -1, outletindex = -1, count = -1;
    t_atom_long last = 0;
    t_symbol *selector = nullptr;
    t_object *src = nullptr, *dst = nullptr;
    std::string classsym, senderclasssym, messagesym, breakpoint;
    long arguments = -1;
    long contains_src = -1, contains_dst = -1;
} g_seen;

// Returns "?" when the attribute cannot be read or has no values; otherwise the first value as a
// symbol name or as decimal text of a long.
std::string sym_attr(t_object *o, const char *name) {
    long ac = 0;
    t_atom *av = nullptr;
    std::string text = "?";
    if (object_attr_getvalueof(o, gensym(name), &ac, &av) == KIVO_ERR_NONE && ac > 0)
        text = atom_gettype(av) == AT_SYM ? atom_getsym(av)->name : std::to_string(atom_getlong(av));
    // The getter hands back an array this caller must free, whether or not it was used.
    if (av) sysmem_freeptr(av);
    return text;
}

// Runs inside the delivery, so the top node of this thread's stack is the one recorded for this
// very message; with no stack or an empty one it returns before touching g_seen.
void *relay_list(Relay *x, t_symbol *, long, t_atom *) {
    t_msg_stack *stack = msg_stack_current();
    t_msg_stack_node *n = stack ? stack->top : nullptr;
    if (!n) return nullptr;
    g_seen.argc = n->argc;
    // The last recorded argument shows where the copy was cut: with 300 atoms holding 0..299 and
    // 256 kept, this is 255.
    g_seen.last = atom_getlong(n->argv + n->argc - 1);
    g_seen.selector = n->selector;
    g_seen.src = n->src;
    g_seen.dst = n->dst;
    g_seen.outletindex = n->outletindex;
    g_seen.count = msg_stack_objectcount();
    g_seen.classsym = sym_attr(&n->ob, "classsym");
    g_seen.senderclasssym = sym_attr(&n->ob, "senderclasssym");
    g_seen.messagesym = sym_attr(&n->ob, "messagesym");
    g_seen.breakpoint = sym_attr(&n->ob, "breakpoint");
    long ac = 0;
    t_atom *av = nullptr;
    // Only the number of values matters here; the array is freed straight away.
    object_attr_getvalueof(&n->ob, gensym("arguments"), &ac, &av);
    g_seen.arguments = ac;
    if (av) sysmem_freeptr(av);
    // Asks the whole stack, not just the top node, whether the sender and this receiver appear in
    // it.
    g_seen.contains_src = msg_stack_contains_object(n->src, nullptr);
    g_seen.contains_dst = msg_stack_contains_object(&x->ob, nullptr);
    return nullptr;
}

// The lambda runs on the first call only, so the class is made and its methods added once per
// process.
t_class *relay_class() {
    static t_class *c = [] {
        t_class *k = class_new("msgdebug_relay", nullptr, nullptr, sizeof(Relay), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(relay_int), "int", AT_LONG, 0);
        class_addmethod(k, reinterpret_cast<method>(relay_list), "list", AT_GIMME, 0);
        return k;
    }();
    return c;
}

// Every mark back to off, the stack empty, the test's hooks removed.
class MessageDebugger : public ::testing::Test {
protected:
    // A debugger still stopped is released before its flags are reset, then tracing, autostep with
    // its default 2000 interval, and a pending abort go back to off, and the app_quitting hook is
    // put back.
    void TearDown() override {
        if (g_msg_debug_intraceloop.load()) msg_debug_autocontinue();
        g_msg_debug_ignorebreaks.store(0);
        trace_enable(0);
        g_msg_debug_autostep.store(0);
        g_msg_debug_autostepinterval = 2000;
        g_msg_debug_wantabort.store(0);
        g_kernel_hooks.app_quitting = saved_quitting_;
        // The reaction and the vector were set up by relay() outside the kernel's allocation, so
        // they are torn down here before object_free releases the memory.
        for (Relay *r : relays_) {
            delete r->on_int;
            r->got.~vector();
            object_free(r);
        }
        // Any send that left a node behind fails the test here.
        ASSERT_EQ(msg_stack_objectcount(), 0);
    }

    // out[0] is made first; the first test expects it to report outletindex 1 as the sender's
    // outlet.
    Relay *relay() {
        auto *x = static_cast<Relay *>(object_alloc(relay_class()));
        new (&x->got) std::vector<t_atom_long>();
        x->on_int = nullptr;
        x->out[0] = static_cast<t_outlet *>(outlet_new(x, nullptr));
        x->out[1] = static_cast<t_outlet *>(outlet_new(x, nullptr));
        relays_.push_back(x);
        return x;
    }
    // a -> b -> c ...; a's left outlet feeds the first.
    std::vector<Relay *> chain(int n) {
        std::vector<Relay *> r;
        for (int i = 0; i < n; ++i) r.push_back(relay());
        // outlet_add returns 0 when the connection is made; r[i]'s out[0] goes to r[i + 1], and
        // the last relay's out[0] stays unconnected.
        for (int i = 0; i + 1 < n; ++i) EXPECT_EQ(outlet_add(r[i]->out[0], r[i + 1]), 0);
        return r;
    }
    // Marks the connection from o to receiver as a breakpoint, so a traced send along it stops
    // before the delivery.
    static void set_break(t_outlet *o, void *receiver) { outlet_addmonitor(o, nullptr, receiver, nullptr, DLL_FLAG_BREAKPOINT); }

    std::vector<Relay *> relays_;
    // Taken when the fixture is built, before a test body can replace the hook.
    long (*saved_quitting_)(void) = g_kernel_hooks.app_quitting;
};

// What the test does at each stop of the debugger, run from the system
// queue inside the nested loop: stop k gets actions[k] with the receiver
// the stopped node is about to be delivered to.
struct Driver {
    // actions[k] runs at stop k; stops past the end of the list run nothing, which lets a test
    // only watch.
    std::vector<std::function<void(t_object *dst)>> actions;
    std::vector<t_object *> stops;
    // pass runs many times while one stop lasts; a stop counts as new only when the top node or
    // its receiver differs from these.
    t_msg_stack_node *acted = nullptr;
    t_object *acted_dst = nullptr;
    // Ten seconds from construction; used only to free a debugger that never moves on.
    uint32_t deadline = systime_ms() + 10000;
    void *qelem = nullptr;

    static void pass(void *arg, void *) {
        auto *d = static_cast<Driver *>(arg);
        if (g_msg_debug_intraceloop.load()) {
            t_msg_stack *stack = msg_stack_current();
            t_msg_stack_node *top = stack ? stack->top : nullptr;
            t_object *dst = top ? top->dst : nullptr;
            // A step keeps the debugger stopped but moves to another node or receiver, and that
            // change is what marks the next stop.
            if (top != d->acted || dst != d->acted_dst) {
                d->acted = top;
                d->acted_dst = dst;
                size_t k = d->stops.size();
                d->stops.push_back(dst);
                if (k < d->actions.size()) d->actions[k](dst);
            } else if (static_cast<int32_t>(systime_ms() - d->deadline) > 0) {
                ADD_FAILURE() << "the debugger stayed stopped";
                // Continuing lets the send finish so the test can end instead of hanging in the
                // nested loop.
                msg_debug_autocontinue();
            }
        }
        // Re-armed on every call, so the driver keeps running on each pass of the system queue,
        // stopped or not.
        sysqelem_set(d->qelem);
    }
    // Armed at once so the element is already queued when the send enters the debugger's nested
    // loop.
    Driver() {
        qelem = sysqelem_new(this, &Driver::pass);
        sysqelem_set(qelem);
    }
    ~Driver() { object_free(qelem); }
};

// Tracing starts switched off so the first send shows that an untraced delivery pushes no node;
// relay_list then leaves g_seen at its -1 defaults.
TEST_F(MessageDebugger, ANodeRecordsSenderReceiverAndTheFirst256Arguments) {
    Relay *src = relay();
    Relay *dst = relay();
    inlet_new(dst, nullptr);
    inlet_new(dst, nullptr);
    t_inlet *third = inlet_new(dst, nullptr);
    // Outlets are made right to left: the first made is the rightmost.
    ASSERT_EQ(outlet_add(src->out[0], third), 0);
    // Values 0..299 make the cut visible: anything past index 255 would show in last.
    std::vector<t_atom> atoms(300);
    for (int i = 0; i < 300; ++i) atom_setlong(&atoms[i], i);

    // Tracing off: nothing is recorded.
    g_seen = Seen{};
    outlet_list(src->out[0], gensym("list"), 300, atoms.data());
    EXPECT_EQ(g_seen.argc, -1);

    trace_enable(1);
    outlet_list(src->out[0], gensym("list"), 300, atoms.data());
    // Only the first 256 arguments are kept, both in the node's argc and in its "arguments"
    // attribute.
    EXPECT_EQ(g_seen.argc, 256);
    EXPECT_EQ(g_seen.last, 255);
    EXPECT_EQ(g_seen.arguments, 256);
    EXPECT_EQ(g_seen.selector, gensym("list"));
    EXPECT_EQ(g_seen.src, &src->ob);
    // dst is checked against the object, not the inlet the connection was made to.
    EXPECT_EQ(g_seen.dst, &dst->ob) << "the object, not its inlet";
    EXPECT_EQ(g_seen.outletindex, 1);
    // Only this one delivery is on the stack while it runs.
    EXPECT_EQ(g_seen.count, 1);
    EXPECT_EQ(g_seen.classsym, "msgdebug_relay");
    EXPECT_EQ(g_seen.senderclasssym, "msgdebug_relay");
    EXPECT_EQ(g_seen.messagesym, "list");
    EXPECT_EQ(g_seen.breakpoint, "");
    EXPECT_EQ(g_seen.contains_src, 1);
    EXPECT_EQ(g_seen.contains_dst, 1);
    // Once the send returns its node is popped, and the receiver is no longer found on the stack.
    EXPECT_EQ(msg_stack_objectcount(), 0);
    EXPECT_EQ(msg_stack_contains_object(&dst->ob, nullptr), 0);
}

TEST_F(MessageDebugger, NodesAnswerTheirQueriesAndTheStackIsPerThread) {
    t_msg_stack *stack = msg_stack_current();
    ASSERT_NE(stack, nullptr);
    // The symbol's thing holds the address of msg_stack_current itself.
    EXPECT_EQ(reinterpret_cast<void *>(gensym("__MSG_STACK_CURRENT__")->thing),
              reinterpret_cast<void *>(&msg_stack_current));
    t_msg_stack *other = nullptr;
    // Another thread gets a stack of its own, distinct from this thread's.
    std::thread([&] { other = msg_stack_current(); }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, stack);

    Relay *mid = relay();
    t_atom a;
    atom_setlong(&a, 7);
    t_msg_stack_node *base = msg_stack_push(stack, nullptr, gensym("foo"), 1, &a);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(sym_attr(&base->ob, "classsym"), "<none>");
    EXPECT_EQ(sym_attr(&base->ob, "patchersym"), "<none>");
    t_msg_stack_node *top = msg_stack_push(stack, &mid->ob, gensym("bar"), 0, nullptr);
    EXPECT_EQ(object_method(stack, gensym("getstackbase")), base);
    EXPECT_EQ(object_method(stack, gensym("getstacktop")), top);
    // getsize counts nodes from the base up; getindex is zero-based from the base, so 1 is the top
    // and 2 is past the end and gives null.
    EXPECT_EQ(reinterpret_cast<long>(object_method(base, gensym("getsize"))), 2);
    EXPECT_EQ(object_method(base, gensym("getindex"), reinterpret_cast<void *>(1L)), top);
    EXPECT_EQ(object_method(base, gensym("getindex"), reinterpret_cast<void *>(2L)), nullptr);
    EXPECT_EQ(object_method(top, gensym("getdst")), &mid->ob);
    EXPECT_EQ(sym_attr(&top->ob, "classsym"), "msgdebug_relay");
    long count = 0;
    EXPECT_EQ(msg_stack_contains_object(&mid->ob, &count), 1);
    EXPECT_EQ(count, 2);
    // Read only: a user cannot set what the debugger recorded.
    t_atom v;
    atom_setsym(&v, gensym("other"));
    // Writing the attribute is ignored: the read below still gives the pushed selector.
    object_attr_setvalueof(&top->ob, gensym("messagesym"), 1, &v);
    EXPECT_EQ(sym_attr(&top->ob, "messagesym"), "bar");
    msg_stack_pop(stack);
    msg_stack_pop(stack);
    // A pop on an empty stack does nothing and leaves base and top null.
    msg_stack_pop(stack); // empty: nothing
    EXPECT_EQ(stack->base, nullptr);
    EXPECT_EQ(stack->top, nullptr);
}

// A second enable or disable changes nothing: the flag stays set and exactly one overdrive lock is
// held while tracing is on.
TEST_F(MessageDebugger, TracingSwitchesOnceAndHoldsOneOverdriveLock) {
    ASSERT_EQ(kivo_overdrivelock_count(), 0);
    trace_enable(1);
    trace_enable(1);
    EXPECT_EQ(g_kivo_trace.load(), 1);
    EXPECT_EQ(kivo_overdrivelock_count(), 1);
    trace_enable(0);
    EXPECT_EQ(g_kivo_trace.load(), 0);
    EXPECT_EQ(kivo_overdrivelock_count(), 0);
    trace_enable(0);
    EXPECT_EQ(kivo_overdrivelock_count(), 0);
}

TEST_F(MessageDebugger, ABreakStopsThenStepStopsAtTheNextHopAndContinueRunsToTheEnd) {
    auto r = chain(4);
    Relay *elsewhere = relay();
    Relay *hit = relay();
    ASSERT_EQ(outlet_add(elsewhere->out[0], hit), 0);
    // Stops before r[0]'s delivery to r[1]; the rest of the chain has no breaks, so the second
    // stop comes only from stepping.
    set_break(r[0]->out[0], r[1]);
    trace_enable(1);
    Driver d;
    long canstep = -1, contains = -1;
    // Starts non-null so a null result proves outlet_int dropped the send.
    void *dropped = reinterpret_cast<void *>(1);
    d.actions.push_back([&](t_object *) {
        canstep = msg_debug_canstep();
        contains = msg_stack_contains_object(&r[1]->ob, nullptr);
        // A send made while the debugger is stopped is not delivered, so hit never receives 5.
        dropped = outlet_int(elsewhere->out[0], 5); // while stopped, sends are dropped
        msg_debug_step();
    });
    // At the stop before r[2], continue runs the chain to its end and switches tracing off.
    d.actions.push_back([&](t_object *) { msg_debug_autocontinue(); });
    outlet_int(r[0]->out[0], 1);

    ASSERT_EQ(d.stops.size(), 2u);
    EXPECT_EQ(d.stops[0], &r[1]->ob);
    EXPECT_EQ(d.stops[1], &r[2]->ob) << "stepping stops at the next hop";
    EXPECT_EQ(canstep, 1);
    EXPECT_EQ(contains, 1);
    EXPECT_EQ(dropped, nullptr);
    EXPECT_TRUE(hit->got.empty());
    // r[3] still gets 3, so stepping and continuing delivered every hop.
    EXPECT_EQ(r[3]->got, (std::vector<t_atom_long>{3}));
    // The chain ran to its end and tracing switched itself off.
    EXPECT_EQ(g_kivo_trace.load(), 0);
    EXPECT_EQ(g_msg_debug_stepping.load(), 0);
    EXPECT_EQ(g_msg_debug_ignorebreaks.load(), 0);
    EXPECT_EQ(g_msg_debug_intraceloop.load(), 0);
    EXPECT_EQ(kivo_overdrivelock_count(), 0);
}

TEST_F(MessageDebugger, SwitchingTracingOffWhileStoppedContinuesWithoutFurtherStops) {
    auto r = chain(3);
    // Two breaks, but switching tracing off at the first stop means the second is never reached
    // and only one stop is seen.
    set_break(r[0]->out[0], r[1]);
    set_break(r[1]->out[0], r[2]);
    trace_enable(1);
    Driver d;
    d.actions.push_back([](t_object *) { trace_enable(0); });
    outlet_int(r[0]->out[0], 1);
    EXPECT_EQ(d.stops.size(), 1u);
    // r[2] still receives 2: leaving tracing off lets the stopped send go on.
    EXPECT_EQ(r[2]->got, (std::vector<t_atom_long>{2}));
    EXPECT_EQ(g_kivo_trace.load(), 0);
    EXPECT_EQ(kivo_overdrivelock_count(), 0);
}

TEST_F(MessageDebugger, AutostepWalksTheChainByItself) {
    auto r = chain(3);
    set_break(r[0]->out[0], r[1]);
    g_msg_debug_autostep.store(1);
    // Five milliseconds between steps keeps the test short.
    g_msg_debug_autostepinterval = 5;
    trace_enable(1);
    Driver d; // watches only
    outlet_int(r[0]->out[0], 1);
    // After the break at r[1], autostep stops once more before r[2]; r[2]'s outlet has no
    // connection, so there is no third stop.
    EXPECT_EQ(d.stops, (std::vector<t_object *>{&r[1]->ob, &r[2]->ob}));
    EXPECT_EQ(r[2]->got, (std::vector<t_atom_long>{2}));
    // Unlike continue, stepping to the end does not switch tracing off; TearDown does that.
    EXPECT_EQ(g_kivo_trace.load(), 1) << "a step leaves tracing on";
}

TEST_F(MessageDebugger, QuittingWhileStoppedAbortsTheRestOfTheSend) {
    Relay *src = relay();
    Relay *a = relay();
    Relay *b = relay();
    // Connections serve the newest first: b is reached after a.
    ASSERT_EQ(outlet_add(src->out[0], b), 0);
    ASSERT_EQ(outlet_add(src->out[0], a), 0);
    set_break(src->out[0], a);
    // An empty reaction so a forwards nothing even if reached.
    a->on_int = new std::function<void(Relay *, t_atom_long)>([](Relay *, t_atom_long) {});
    // app_quitting takes a plain function pointer, which only a captureless lambda converts to, so
    // the flag lives in a static.
    static bool quitting = false;
    quitting = false;
    g_kernel_hooks.app_quitting = [] { return quitting ? 1L : 0L; };
    trace_enable(1);
    Driver d;
    d.actions.push_back([](t_object *) {
        quitting = true;
        // A step while the hook reports quitting becomes an abort: neither a nor b receives
        // anything.
        msg_debug_step();
    });
    outlet_int(src->out[0], 1);
    EXPECT_EQ(d.stops.size(), 1u);
    EXPECT_TRUE(a->got.empty());
    EXPECT_TRUE(b->got.empty());
    // Bit 0 of the abort flag is cleared once the outermost send returns.
    EXPECT_EQ(g_msg_debug_wantabort.load() & 1, 0) << "cleared when the send returned";
    EXPECT_EQ(msg_stack_objectcount(), 0);
}

TEST_F(MessageDebugger, AnAbortDroppingANestedSendPopsNothingOfTheEnclosingOnes) {
    Relay *src = relay();
    Relay *r = relay();
    ASSERT_EQ(outlet_add(src->out[0], r), 0);
    long during = -1;
    void *sent = reinterpret_cast<void *>(1);
    r->on_int = new std::function<void(Relay *, t_atom_long)>([&](Relay *, t_atom_long) {
        // The abort is raised inside r's delivery, while the node for src to r is on top of the
        // stack.
        g_msg_debug_wantabort.store(1);
        // Sent by the owner of the node on top: dropped, and the node stays.
        sent = outlet_int(src->out[1], 9);
        // One node remains: the drop did not pop the enclosing src-to-r node, which is popped
        // normally when that send returns.
        during = msg_stack_objectcount();
    });
    trace_enable(1);
    outlet_int(src->out[0], 1);
    EXPECT_EQ(sent, nullptr);
    EXPECT_EQ(during, 1);
    EXPECT_EQ(msg_stack_objectcount(), 0);
    EXPECT_EQ(g_msg_debug_wantabort.load() & 1, 0);
}

} // namespace
