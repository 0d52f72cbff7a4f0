// Sending through outlets: delivery rules per send, list distribution,
// connections removed during a send, the grab redirection, the debugger's
// hooks and the stack guard with the disabling of a patcher's outlets.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <thread>
#include <tuple>

#include "app/mainthread_internal.h"
#include "inout_support.h"
#include "patcher/patcher_internal.h"
#include "patcher/patcher_services.h"
#include "support/kivo_test.h"
#include "kernel/msgdebug_internal.h"

namespace {

using namespace kivo::test;

// Post kind that errors carry in PostCapture, used both to filter texts and to check a post's
// kind.
constexpr long kError = 1;
// Exact text of the overflow report, whether posted to the console or shown in a patcher's bar.
constexpr const char *kOverflowText =
    "stack overflow -- outlets are disabled until this message is cleared";

// What a send returns once it has gone out; refused sends return null, so tests compare against
// both values.
void *const kDelivered = reinterpret_cast<void *>(1);

// events() is one log shared by every sink, so each test starts with it empty; posts collects
// console output for the test's lifetime.
class OutletSend : public ::testing::Test {
protected:
    void SetUp() override { events().clear(); }
    Objects objects;
    PostCapture posts;
};

TEST_F(OutletSend, ListsSpreadOverTheInletsRightToLeft) {
    Sink *src = objects.keep(sink_new(0));
    Sink *dst = objects.keep(sink_new(1, kInt | kFloat | kNumbered));
    floatin(dst, 2);
    floatin(dst, 1);
    t_outlet *o = c_outlet_new(src, gensym("list"));
    ASSERT_EQ(outlet_add(o, dst), 0);

    t_atom three[] = {L(1), F(2.5), Y("foo")};
    EXPECT_EQ(outlet_list(o, gensym("list"), 3, three), kDelivered);
    // The symbol in third place leaves no event and no post; 2.5 lands in ft1, and the long 1 goes
    // last to the left inlet's int method.
    EXPECT_EQ(events(), (std::vector<std::string>{"1 ft1 2.5", "1 int 1"}));

    // An empty list is delivered to nobody, yet counts as sent.
    events().clear();
    EXPECT_EQ(outlet_list(o, gensym("list"), 0, nullptr), kDelivered);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(posts.take().empty());

    // A first atom that is a float goes to "float"; one without a method
    // is reported.
    t_atom floats[] = {F(0.5), L(4), F(5.5)};
    outlet_list(o, gensym("list"), 3, floats);
    // With a float first, the long 4 still reaches ft1 and 5.5 reaches ft2, while the first atom
    // goes to the left inlet's "float" method.
    EXPECT_EQ(events(), (std::vector<std::string>{"1 ft1 4", "1 ft2 5.5", "1 float 0.5"}));
    EXPECT_TRUE(posts.take().empty());

    Sink *ints_only = objects.keep(sink_new(2, kInt));
    // Calling the list handler directly on a sink with only int reports the missing float method
    // instead of converting.
    stdlist(ints_only, gensym("list"), 1, floats);
    EXPECT_EQ(posts.texts(kError), (std::vector<std::string>{"doesn't understand \"float\""}));
}

TEST_F(OutletSend, WordSendsLookUpExactlyAndAnythingFallsBack) {
    Sink *src = objects.keep(sink_new(0));
    Sink *any = objects.keep(sink_new(1, kAnything));
    t_outlet *o = c_outlet_new(src, nullptr);
    ASSERT_EQ(outlet_add(o, any), 0);

    EXPECT_EQ(outlet_bang(o), kDelivered);
    auto got = posts.take();
    ASSERT_EQ(got.size(), 1u);
    // outlet_bang looks for "bang" alone and does not try "anything", so the receiver is reported.
    EXPECT_EQ(got[0].text, "doesn't understand \"bang\"");
    // The report is attributed to the receiver, not to the sender.
    EXPECT_EQ(got[0].object, &any->ob);
    EXPECT_TRUE(events().empty());

    // A general send does fall back to the "anything" method, which logs the selector.
    outlet_anything(o, gensym("bang"), 0, nullptr);
    EXPECT_EQ(events(), (std::vector<std::string>{"1 anything bang"}));
    events().clear();
    outlet_anything_exact(o, gensym("bang"), 0, nullptr);
    EXPECT_TRUE(events().empty()) << "no fallback on an exact send";
    posts.take();
}

TEST_F(OutletSend, NomessAndStdfloat) {
    Sink *x = objects.keep(sink_new(1));
    nomess(x, gensym("zap"));
    // A null selector and an object without magic each produce their own report, in that order.
    nomess(x, nullptr);
    t_object not_an_object{}; // no magic
    nomess(&not_an_object, gensym("zap"));
    EXPECT_EQ(posts.texts(kError), (std::vector<std::string>{"doesn't understand \"zap\"",
                                                             "bad message", "bad receiver"}));
    // stdfloat hands the value to the int method cut toward zero: -3.7 becomes -3 and 3.7 becomes
    // 3.
    stdfloat(x, -3.7);
    stdfloat(x, 3.7);
    EXPECT_EQ(events(), (std::vector<std::string>{"1 int -3", "1 int 3"}));
}

TEST_F(OutletSend, NullOutletIsRefused) {
    t_atom a = L(1);
    // Every kind of send refuses a null outlet with a null result instead of a crash.
    EXPECT_EQ(outlet_bang(nullptr), nullptr);
    EXPECT_EQ(outlet_int(nullptr, 1), nullptr);
    EXPECT_EQ(outlet_float(nullptr, 1), nullptr);
    EXPECT_EQ(outlet_list(nullptr, nullptr, 1, &a), nullptr);
    EXPECT_EQ(outlet_anything(nullptr, gensym("x"), 1, &a), nullptr);
    EXPECT_EQ(outlet_anything_exact(nullptr, gensym("x"), 1, &a), nullptr);
}

TEST_F(OutletSend, DumpoutSendsThroughTheStoredOutlet) {
    Sink *x = objects.keep(sink_new(0));
    Sink *dst = objects.keep(sink_new(1));
    t_atom one = L(1);
    // Without a stored "dumpout" entry there is nowhere to send, so the call does not report 1.
    EXPECT_NE(object_obex_dumpout(x, gensym("size"), 1, &one), 1) << "no dump outlet yet";
    t_outlet *dump = c_outlet_new(x, nullptr);
    ASSERT_EQ(outlet_add(dump, dst), 0);
    // Stored under the name "dumpout" in the object's store, which is where object_obex_dumpout
    // looks for its outlet.
    object_obex_store(x, gensym("dumpout"), reinterpret_cast<t_object *>(dump));
    EXPECT_EQ(object_obex_dumpout(x, gensym("size"), 1, &one), 1);
    // The selector becomes an anything message carrying the given atoms.
    EXPECT_EQ(events(), (std::vector<std::string>{"1 anything size 1"}));
}

// ---- receivers that change the connections they are reached through

struct Remover {
    t_object ob;
    long id;
    // Outlet from which the victim's connection is removed.
    t_outlet *from;
    // Connection to cut on the first hit; cleared afterwards so later hits remove nothing.
    void *victim;
};

void remover_hit(Remover *x, const char *what) {
    events().push_back(std::to_string(x->id) + " " + what);
    if (x->victim) outlet_rm(x->from, x->victim);
    x->victim = nullptr;
}
void *remover_bang(Remover *x) { remover_hit(x, "bang"); return nullptr; }
void *remover_int(Remover *x, t_atom_long) { remover_hit(x, "int"); return nullptr; }
void *remover_float(Remover *x, double) { remover_hit(x, "float"); return nullptr; }
void *remover_list(Remover *x, t_symbol *, long, t_atom *) { remover_hit(x, "list"); return nullptr; }
void *remover_anything(Remover *x, t_symbol *s, long, t_atom *) {
    remover_hit(x, s->name);
    return nullptr;
}

// Built once per process by the static initialiser and never registered; instances are made with
// object_alloc directly, since there is no constructor.
t_class *remover_class() {
    static t_class *c = [] {
        t_class *k = class_new("outlet_remover", nullptr, nullptr, sizeof(Remover), nullptr, 0);
        class_addmethod(k, as_method(remover_bang), "bang", 0);
        class_addmethod(k, as_method(remover_int), "int", AT_LONG, 0);
        class_addmethod(k, as_method(remover_float), "float", AT_FLOAT, 0);
        class_addmethod(k, as_method(remover_list), "list", AT_GIMME, 0);
        // Target of the anything sends, which use the selector foo.
        class_addmethod(k, as_method(remover_anything), "foo", AT_GIMME, 0);
        return k;
    }();
    return c;
}

TEST_F(OutletSend, ReceiversMayRemoveConnectionsDuringAnySend) {
    struct Kind {
        const char *name;
        const char *type; // outlet type
        std::function<void *(t_outlet *)> send;
        bool successor_read_first; // outlet_anything reads on before delivering
    };
    t_atom two[] = {L(1), L(2)};
    std::vector<Kind> kinds = {
        {"bang", nullptr, [](t_outlet *o) { return outlet_bang(o); }, false},
        {"typed bang", "bang", [](t_outlet *o) { return outlet_bang(o); }, false},
        {"int", nullptr, [](t_outlet *o) { return outlet_int(o, 1); }, false},
        {"typed int", "int", [](t_outlet *o) { return outlet_int(o, 1); }, false},
        {"typed float", "float", [](t_outlet *o) { return outlet_float(o, 1.5); }, false},
        {"list", nullptr, [&](t_outlet *o) { return outlet_list(o, gensym("list"), 2, two); },
         false},
        {"anything", nullptr, [&](t_outlet *o) { return outlet_anything(o, gensym("foo"), 2, two); },
         true},
        {"anything_exact", nullptr,
         [&](t_outlet *o) { return outlet_anything_exact(o, gensym("foo"), 2, two); }, false},
    };
    Sink *src = objects.keep(sink_new(0));
    for (const Kind &k : kinds) {
        for (bool removes_next : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (removes_next ? ", removes the next" : ", removes itself"));
            events().clear();
            t_outlet *o = c_outlet_new(src, k.type ? gensym(k.type) : nullptr);
            auto *a = static_cast<Remover *>(object_alloc(remover_class()));
            auto *b = static_cast<Remover *>(object_alloc(remover_class()));
            auto *c = static_cast<Remover *>(object_alloc(remover_class()));
            a->id = 1, b->id = 2, c->id = 3;
            // A connection added later is reached earlier, so adding c, b, a gives the delivery
            // order a, b, c.
            ASSERT_EQ(outlet_add(o, c), 0);
            ASSERT_EQ(outlet_add(o, b), 0);
            ASSERT_EQ(outlet_add(o, a), 0); // order: a, b, c
            a->from = o;
            // a cuts either b, the connection after it, or its own connection while its method
            // runs.
            a->victim = removes_next ? static_cast<void *>(b) : static_cast<void *>(a);

            EXPECT_EQ(k.send(o), kDelivered);
            std::vector<std::string> reached;
            for (auto &e : events()) reached.push_back(e.substr(0, 1));
            std::vector<std::string> expected = {"1", "2", "3"};
            // Example: a removing b during an int send leaves {1, 3}; outlet_anything has already
            // read b as its next connection before a runs, so b still gets that message.
            if (removes_next && !k.successor_read_first) expected = {"1", "3"};
            EXPECT_EQ(reached, expected);
            EXPECT_EQ(outlet_retired_count(), 0) << "freed once the send returned";

            events().clear();
            k.send(o);
            // A second send reaches only the two connections left.
            EXPECT_EQ(events().size(), 2u);
            outlet_delete(o);
            object_free(a);
            object_free(b);
            object_free(c);
        }
    }
    EXPECT_TRUE(posts.take().empty());
}

// ---- methods kept per connection by untyped sends

// Two versions of each method, to tell which one a send reached.
template <int V>
void *versioned_bang(Sink *x) {
    // The template number V tags the event, so the log shows which version of the method a send
    // reached.
    log_event(x, "v" + std::to_string(V) + " bang");
    return nullptr;
}
template <int V>
void *versioned_int(Sink *x, t_atom_long n) {
    log_event(x, "v" + std::to_string(V) + " int " + std::to_string(n));
    return nullptr;
}
template <int V>
void *versioned_float(Sink *x, double f) {
    t_atom a = F(f);
    log_event(x, "v" + std::to_string(V) + " float" + fmt_atoms(1, &a));
    return nullptr;
}
template <int V>
void *versioned_list(Sink *x, t_symbol *, long argc, t_atom *argv) {
    log_event(x, "v" + std::to_string(V) + " list" + fmt_atoms(argc, argv));
    return nullptr;
}
// Does nothing; it exists only to pad a class with many method names.
void *filler(Sink *) { return nullptr; }

TEST_F(OutletSend, UntypedSendsReachMethodsAddedOrReplacedAfterConnecting) {
    t_atom two[] = {L(4), L(5)};
    struct Kind {
        const char *sel;
        long type; // the method's argument type, 0 for none
        method v1, v2;
        std::function<void *(t_outlet *)> send;
        std::string args; // what the methods log after their name
    };
    std::vector<Kind> kinds = {
        {"bang", 0, as_method(versioned_bang<1>), as_method(versioned_bang<2>),
         [](t_outlet *o) { return outlet_bang(o); }, "bang"},
        {"int", AT_LONG, as_method(versioned_int<1>), as_method(versioned_int<2>),
         [](t_outlet *o) { return outlet_int(o, 3); }, "int 3"},
        {"float", AT_FLOAT, as_method(versioned_float<1>), as_method(versioned_float<2>),
         [](t_outlet *o) { return outlet_float(o, 2.5); }, "float 2.5"},
        {"list", AT_GIMME, as_method(versioned_list<1>), as_method(versioned_list<2>),
         [&](t_outlet *o) { return outlet_list(o, gensym("list"), 2, two); }, "list 4 5"},
    };
    // A small class looks up in its message list, a large one in its
    // method table.
    for (int fillers : {0, 24}) {
        for (const Kind &k : kinds) {
            SCOPED_TRACE(std::string(k.sel) + (fillers ? ", large class" : ", small class"));
            events().clear();
            t_class *c = class_new(unique_name("kept_methods").c_str(), nullptr, nullptr,
                                   sizeof(Sink), nullptr, 0);
            // A list without a "list" method is spread: the first atom
            // goes to "int".
            if (k.type == AT_GIMME) class_addmethod(c, as_method(sink_int), "int", AT_LONG, 0);
            for (int i = 0; i < fillers; ++i)
                class_addmethod(c, as_method(filler), ("filler" + std::to_string(i)).c_str(), 0);
            class_register(gensym("nobox"), c);
            auto *r = objects.keep(static_cast<Sink *>(object_alloc(c)));
            r->id = 1;
            Sink *src = objects.keep(sink_new(0));
            t_outlet *o = c_outlet_new(src, nullptr);
            ASSERT_EQ(outlet_add(o, r), 0);

            // A failed lookup is not kept: each send reports it.
            EXPECT_EQ(k.send(o), kDelivered);
            EXPECT_EQ(k.send(o), kDelivered);
            if (k.type == AT_GIMME) {
                // A list with no "list" method goes to int with its first atom, 4, on each of the
                // two sends.
                EXPECT_EQ(events(), (std::vector<std::string>{"1 int 4", "1 int 4"}));
            } else {
                std::string missing = std::string("doesn't understand \"") + k.sel + "\"";
                EXPECT_EQ(posts.texts(kError), (std::vector<std::string>{missing, missing}));
                EXPECT_TRUE(events().empty());
            }
            events().clear();

            // Added after the connection exists and after two failed lookups, yet the next send
            // finds it.
            class_addmethod(c, k.v1, k.sel, k.type, 0);
            k.send(o);
            k.send(o);
            // Replacing the class method is seen on the very next send: v2 follows two calls to
            // v1.
            class_addmethod(c, k.v2, k.sel, k.type, 0);
            k.send(o);
            EXPECT_EQ(events(), (std::vector<std::string>{"1 v1 " + k.args, "1 v1 " + k.args,
                                                          "1 v2 " + k.args}));
            EXPECT_TRUE(posts.take().empty());
        }
    }
}

TEST_F(OutletSend, AnObjectsOwnMethodReplacesAKeptClassMethod) {
    t_class *c = class_new(unique_name("kept_own").c_str(), nullptr, nullptr, sizeof(Sink),
                           nullptr, 0);
    class_addmethod(c, as_method(versioned_int<1>), "int", AT_LONG, 0);
    class_register(gensym("nobox"), c);
    auto *a = objects.keep(static_cast<Sink *>(object_alloc(c)));
    auto *b = objects.keep(static_cast<Sink *>(object_alloc(c)));
    a->id = 1, b->id = 2;
    Sink *src = objects.keep(sink_new(0));
    t_outlet *o = c_outlet_new(src, nullptr);
    ASSERT_EQ(outlet_add(o, b), 0);
    ASSERT_EQ(outlet_add(o, a), 0);

    // The first send keeps v1 for each connection.
    outlet_int(o, 1);
    // The own method belongs to a only: the next send reaches v2 at a while b still gets v1.
    ASSERT_EQ(object_addmethod(&a->ob, as_method(versioned_int<2>), "int", AT_LONG, 0),
              KIVO_ERR_NONE);
    outlet_int(o, 2);
    EXPECT_EQ(events(), (std::vector<std::string>{"1 v1 int 1", "2 v1 int 1", "1 v2 int 2",
                                                  "2 v1 int 2"}));
}

// ---- grab redirection

struct Doubler {
    t_object ob;
    t_outlet *out;
};

// Sends twice the value through its own outlet, so the grab can capture that outlet's output.
void *doubler_int(Doubler *x, t_atom_long n) {
    outlet_int(x->out, 2 * n);
    return nullptr;
}

TEST_F(OutletSend, GrabRedirectsTheReceiversOutletsForOneMessage) {
    static t_class *c = [] {
        t_class *k = class_new("outlet_doubler", nullptr, nullptr, sizeof(Doubler), nullptr, 0);
        class_addmethod(k, as_method(doubler_int), "int", AT_LONG, 0);
        return k;
    }();
    auto *doubler = objects.keep(static_cast<Doubler *>(object_alloc(c)));
    doubler->out = c_outlet_new(doubler, gensym("int"));
    Sink *usual = objects.keep(sink_new(1));
    Sink *grabbed = objects.keep(sink_new(2));
    ASSERT_EQ(outlet_add(doubler->out, usual), 0);

    // The grab object: its left outlet goes to the receiver, its right
    // outlet collects what the receiver sends.
    Sink *grab = objects.keep(sink_new(3));
    t_outlet *collect = c_outlet_new(grab, gensym("int"));
    t_outlet *grabbing = c_outlet_new(grab, nullptr);
    ASSERT_EQ(outlet_add(grabbing, doubler), 0);
    ASSERT_EQ(outlet_add(collect, grabbed), 0);

    t_atom five = L(5);
    // The doubler receives 5 while its outlet is pointed at collect's connections, so sink 2 logs
    // 10 and the usual sink receives nothing.
    EXPECT_EQ(outlet_substmess(grabbing, collect, gensym("int"), 1, &five), kDelivered);
    EXPECT_EQ(events(), (std::vector<std::string>{"2 int 10"}));
    // The outlet's type is back to int once the message is done.
    EXPECT_EQ(doubler->out->type, gensym("int"));

    events().clear();
    outlet_int(doubler->out, 1);
    EXPECT_EQ(events(), (std::vector<std::string>{"1 int 1"})) << "restored after the message";

    // A named bus fans the grab out through the outlets it feeds.
    Sink *bus = objects.keep(sink_new(4));
    t_outlet *busout = c_outlet_new(bus, nullptr);
    // An outlet can itself be a connection: busout feeds the grabbing outlet.
    ASSERT_EQ(outlet_add(busout, grabbing), 0);
    events().clear();
    // Fanning through busout reaches the doubler by way of grabbing, with the same redirection.
    EXPECT_EQ(outlet_fanmess(busout, collect, gensym("int"), 1, &five), kDelivered);
    EXPECT_EQ(events(), (std::vector<std::string>{"2 int 10"}));

    // An extra inlet is refused: the message would reach the leftmost one.
    Sink *other = objects.keep(sink_new(5));
    t_inlet *extra = inlet_new(other, nullptr);
    t_outlet *into_inlet = c_outlet_new(grab, nullptr);
    // The extra inlet is added first, so it is reached before the doubler.
    ASSERT_EQ(outlet_add(into_inlet, extra), 0);
    ASSERT_EQ(outlet_add(into_inlet, doubler), 0);
    events().clear();
    outlet_substmess(into_inlet, collect, gensym("int"), 1, &five);
    EXPECT_EQ(events(), (std::vector<std::string>{"2 int 10"})) << "the connections after it still get it";
    EXPECT_EQ(posts.texts(kError), (std::vector<std::string>{"grab: can only connect to leftmost inlet"}));
}

// A class without an automatic first inlet has an inlet record leftmost.
TEST_F(OutletSend, GrabReachesAnInletRecordThatIsLeftmost) {
    static t_class *c = [] {
        t_class *k = class_new("outlet_doubler_noinlet", nullptr, nullptr, sizeof(Doubler), nullptr, 0);
        class_addmethod(k, as_method(doubler_int), "int", AT_LONG, 0);
        // Without an automatic first inlet, the appended inlet records are the only inlets, and
        // the first one appended is leftmost.
        class_setnoinlet(k);
        return k;
    }();
    auto *doubler = objects.keep(static_cast<Doubler *>(object_alloc(c)));
    t_inlet *first = inlet_append(doubler, doubler, nullptr, nullptr);
    t_inlet *second = inlet_append(doubler, doubler, nullptr, nullptr);
    doubler->out = c_outlet_new(doubler, gensym("int"));
    Sink *grab = objects.keep(sink_new(3));
    Sink *grabbed = objects.keep(sink_new(2));
    t_outlet *collect = c_outlet_new(grab, gensym("int"));
    t_outlet *grabbing = c_outlet_new(grab, nullptr);
    ASSERT_EQ(outlet_add(collect, grabbed), 0);
    t_atom five = L(5);
    // The first record counts as leftmost and is grabbed; the second is refused with one error and
    // nothing delivered.
    for (auto [in, expect, errors] : {std::tuple{first, std::vector<std::string>{"2 int 10"}, 0u},
                                      std::tuple{second, std::vector<std::string>{}, 1u}}) {
        ASSERT_EQ(outlet_add(grabbing, in), 0);
        events().clear();
        outlet_substmess(grabbing, collect, gensym("int"), 1, &five);
        EXPECT_EQ(events(), expect);
        EXPECT_EQ(posts.texts(kError).size(), errors);
        posts.take();
        // Removed so that each case tests a single connection.
        outlet_rm(grabbing, in);
    }
}

struct Poked {
    t_object ob;
    std::vector<std::pair<void *, void *>> *pokes;
};

// Records the two raw pointer words so the test can check they arrived unchanged.
void *poked_poke(Poked *x, void *a, void *b) {
    x->pokes->push_back({a, b});
    return nullptr;
}

TEST_F(OutletSend, OutletMsgReachesOwnersOfOneClass) {
    static t_class *c = [] {
        t_class *k = class_new("outlet_poked", nullptr, nullptr, sizeof(Poked), nullptr, 0);
        class_addmethod(k, as_method(poked_poke), "poke", AT_CANT, 0);
        return k;
    }();
    std::vector<std::pair<void *, void *>> pokes;
    auto *p = objects.keep(static_cast<Poked *>(object_alloc(c)));
    p->pokes = &pokes;
    Sink *src = objects.keep(sink_new(0));
    Sink *s = objects.keep(sink_new(1));
    t_outlet *o = c_outlet_new(src, nullptr);
    ASSERT_EQ(outlet_add(o, inlet_new(p, nullptr)), 0);
    ASSERT_EQ(outlet_add(o, inlet_new(s, nullptr)), 0);
    ASSERT_EQ(outlet_add(o, p), 0); // inlet 0: not an inlet object, skipped
    int a = 0, b = 0;
    // Only owners of class outlet_poked reached through inlet objects are poked: the sink's inlet
    // has another class, so exactly one call lands.
    outlet_msg(o, gensym("outlet_poked"), gensym("poke"), &a, &b);
    ASSERT_EQ(pokes.size(), 1u);
    EXPECT_EQ(pokes[0].first, &a);
    EXPECT_EQ(pokes[0].second, &b);
}

// ---- the message debugger's hooks

struct TraceSwitches {
    // Resets the three debugger globals in the destructor, so they return to 0 even when an
    // assertion ends the test early.
    ~TraceSwitches() {
        g_kivo_trace = 0;
        g_msg_debug_intraceloop = 0;
        g_msg_debug_wantabort = 0;
    }
};

struct Peek {
    t_object ob;
    // Copy of the top node of the message stack as it stood during delivery.
    t_msg_stack_node seen;
    long hits;
};

// Copies the top node while it is live; after the send returns the stack is empty.
void *peek_int(Peek *x, t_atom_long) {
    t_msg_stack *stack = msg_stack_current();
    if (stack && stack->top) x->seen = *stack->top;
    ++x->hits;
    return nullptr;
}

TEST_F(OutletSend, TracedSendsKeepTheTraceStack) {
    static t_class *c = [] {
        t_class *k = class_new("outlet_peek", nullptr, nullptr, sizeof(Peek), nullptr, 0);
        class_addmethod(k, as_method(peek_int), "int", AT_LONG, 0);
        return k;
    }();
    TraceSwitches restore;
    auto *peek = objects.keep(static_cast<Peek *>(object_alloc(c)));
    peek->hits = 0;
    Sink *src = objects.keep(sink_new(0));
    t_outlet *o = c_outlet_new(src, gensym("int"));
    // Sending to an extra inlet shows that the node names the inlet's owner as target, not the
    // inlet.
    t_inlet *extra = inlet_new(peek, nullptr);
    ASSERT_EQ(outlet_add(o, extra), 0);

    g_kivo_trace = 1;
    EXPECT_EQ(outlet_int(o, 4), kDelivered);
    EXPECT_EQ(peek->hits, 1);
    EXPECT_EQ(peek->seen.outlet, o);
    EXPECT_EQ(peek->seen.src, &src->ob);
    EXPECT_EQ(peek->seen.selector, gensym("int"));
    EXPECT_EQ(peek->seen.argc, 1);
    EXPECT_EQ(peek->seen.dst, &peek->ob) << "an inlet's owner is the target";
    // The stack holds nothing once the outermost traced send returns.
    EXPECT_EQ(msg_stack_objectcount(), 0);

    g_msg_debug_intraceloop = 1;
    // While the trace loop is active sends are refused: null result and no new hit.
    EXPECT_EQ(outlet_int(o, 4), nullptr);
    EXPECT_EQ(peek->hits, 1);
    g_msg_debug_intraceloop = 0;

    g_msg_debug_wantabort = 1;
    // An abort request refuses this send; bit 0 is then cleared, so the following send goes
    // through again.
    EXPECT_EQ(outlet_int(o, 4), nullptr);
    EXPECT_EQ(peek->hits, 1);
    EXPECT_EQ(g_msg_debug_wantabort & 1, 0) << "cleared by the outermost send";
    EXPECT_EQ(outlet_int(o, 4), kDelivered);
    EXPECT_EQ(peek->hits, 2);
}

// ---- the stack guard

struct Loop {
    t_object ob;
    t_outlet *out;
    long hits;
};

// Counts each hit and sends n + 1 back to itself, so without the guard the recursion would never
// end.
void *loop_int(Loop *x, t_atom_long n) {
    ++x->hits;
    outlet_int(x->out, n + 1);
    return nullptr;
}

void *loop_list(Loop *x, t_symbol *s, long argc, t_atom *argv) {
    ++x->hits;
    // outlet_list takes a short count, hence the narrowing.
    outlet_list(x->out, s, static_cast<short>(argc), argv);
    return nullptr;
}

t_class *loop_class() {
    static t_class *c = [] {
        t_class *k = class_new("outlet_loop", nullptr, nullptr, sizeof(Loop), nullptr, 0);
        class_addmethod(k, as_method(loop_int), "int", AT_LONG, 0);
        class_addmethod(k, as_method(loop_list), "list", AT_GIMME, 0);
        return k;
    }();
    return c;
}

// An object whose outlet feeds its own left inlet: a runaway recursion.
Loop *loop_new(t_symbol *type = gensym("int")) {
    auto *x = static_cast<Loop *>(object_alloc(loop_class()));
    x->hits = 0;
    x->out = c_outlet_new(x, type);
    // Connecting the outlet to its own object makes the loop.
    outlet_add(x->out, x);
    return x;
}

// Object of a class named "jpatcher" with the stub layout; tests set its toppatcher and view
// fields directly.
t_jpatcher_stub *patcher_new() {
    static t_class *c =
        class_new("jpatcher", nullptr, nullptr, sizeof(t_jpatcher_stub), nullptr, 0);
    return static_cast<t_jpatcher_stub *>(object_alloc(c));
}

// The result of a send made on another thread.
void *send_elsewhere(t_outlet *o, t_atom_long n) {
    void *result = nullptr;
    // The thread is joined before returning, so capturing result by reference is sound.
    std::thread([&] { result = outlet_int(o, n); }).join();
    return result;
}

TEST_F(OutletSend, OverflowDisablesThePatcherUntilTheMessageIsCleared) {
    for (bool has_view : {false, true}) {
        SCOPED_TRACE(has_view ? "patcher with a view" : "patcher without a view");
        t_jpatcher_stub *top = objects.keep(patcher_new());
        t_jpatcher_stub *sub = objects.keep(patcher_new());
        // Disabling applies to the top patcher, which sub points to.
        sub->toppatcher = &top->ob;
        if (has_view) top->view = &top->ob;
        Loop *loop = objects.keep(loop_new());
        // Storing sub under #P places the loop inside sub, and so under top.
        object_obex_store(loop, gensym("#P"), &sub->ob);
        Sink *outside = objects.keep(sink_new(9));
        t_outlet *free_out = c_outlet_new(outside, gensym("int"));
        // This outlet belongs to an object outside the patcher, so its sends stay allowed.
        outlet_add(free_out, sink_new_kept(objects, 10));

        // The outermost send still reports success after the guard cuts the recursion.
        EXPECT_EQ(outlet_int(loop->out, 0), kDelivered);
        EXPECT_GT(loop->hits, 100);
        EXPECT_TRUE(jpatcher_outlets_disabled(&top->ob));
        EXPECT_EQ(outlet_insideoverflow(), 1);

        // Every send from an object under the patcher is refused, on every
        // thread; others go on.
        long hits = loop->hits;
        EXPECT_EQ(outlet_int(loop->out, 0), nullptr);
        EXPECT_EQ(send_elsewhere(loop->out, 0), nullptr);
        EXPECT_EQ(loop->hits, hits);
        EXPECT_EQ(outlet_int(free_out, 1), kDelivered);

        // The report is made from the main thread's queue, so it appears only after the pump
        // drains.
        ASSERT_TRUE(kivo::app::mainpump_drain(1000));
        if (!has_view) {
            // Posted on the object, since no window can show it; nothing
            // could clear it, so the outlets are enabled again at once.
            auto got = posts.take();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].kind, kError);
            EXPECT_EQ(got[0].text, kOverflowText);
            EXPECT_EQ(got[0].object, &loop->ob);
        } else {
            // Listed in the window's bar, which shows it: the console does
            // not hear of it as well.
            EXPECT_TRUE(posts.take().empty());
            t_object *object = nullptr;
            const char *message = nullptr;
            jpatcher_get_obtrusiveerror(&top->ob, 0, &object, &message, nullptr, nullptr, nullptr, nullptr, nullptr);
            EXPECT_STREQ(message, kOverflowText);
            EXPECT_EQ(object, &loop->ob);
            EXPECT_TRUE(jpatcher_outlets_disabled(&top->ob));
            EXPECT_EQ(send_elsewhere(loop->out, 0), nullptr);
            // Clearing the bar message is what enables the outlets again in this case.
            jpatcher_clear_obtrusiveerror(&top->ob, 0);
        }
        EXPECT_FALSE(jpatcher_outlets_disabled(&top->ob));
        EXPECT_EQ(outlet_insideoverflow(), 0);
        // The self-connection is removed so the next send ends after one hit.
        outlet_rm(loop->out, loop);
        EXPECT_EQ(outlet_int(loop->out, 0), kDelivered);
        EXPECT_TRUE(posts.take().empty());
    }
}

// The object that overflowed is deleted before the message goes up, or
// before a patcher without a window is freed: the message speaks for the
// patcher, never for the freed object.
TEST_F(OutletSend, OverflowMessageOutlivesTheObjectThatOverflowed) {
    for (int has_view : {0, 1}) {
        SCOPED_TRACE(has_view ? "shown in the bar" : "posted");
        t_jpatcher_stub *top = objects.keep(patcher_new());
        if (has_view) top->view = &top->ob;
        Loop *loop = loop_new();
        object_obex_store(loop, gensym("#P"), &top->ob);
        outlet_int(loop->out, 0);
        ASSERT_TRUE(jpatcher_outlets_disabled(&top->ob));
        outlet_rm(loop->out, loop);
        // Freed before the report goes up, so the report must fall back on the patcher.
        object_free(loop);
        ASSERT_TRUE(kivo::app::mainpump_drain(1000));
        auto got = posts.take();
        if (!has_view) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].text, kOverflowText);
            // The post names the patcher, since the loop object no longer exists.
            EXPECT_EQ(got[0].object, &top->ob);
        } else {
            EXPECT_TRUE(got.empty()) << "shown in the bar only";
        }
        if (has_view) {
            t_object *object = nullptr;
            jpatcher_get_obtrusiveerror(&top->ob, 0, &object, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(object, &top->ob);
            jpatcher_clear_obtrusiveerror(&top->ob, 0);
        }
        EXPECT_FALSE(jpatcher_outlets_disabled(&top->ob));
        EXPECT_EQ(outlet_insideoverflow(), 0);
    }
    // Freed while the message is still to go up: the patcher takes its
    // listener along and the console names the patcher.
    t_jpatcher_stub *top = patcher_new();
    Loop *loop = loop_new();
    object_obex_store(loop, gensym("#P"), &top->ob);
    outlet_int(loop->out, 0);
    outlet_rm(loop->out, loop);
    object_free(loop);
    // Forgetting the patcher posts the pending report at once, naming the patcher.
    outlet_overflow_forget(&top->ob);
    auto got = posts.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].object, &top->ob);
    // After the patcher is freed, draining the pump posts nothing more.
    object_free(top);
    ASSERT_TRUE(kivo::app::mainpump_drain(1000));
    EXPECT_TRUE(posts.take().empty());
    EXPECT_EQ(outlet_insideoverflow(), 0);
}

TEST_F(OutletSend, OverflowWithoutPatcherDisablesNothing) {
    t_atom two[] = {L(1), F(2.5)};
    struct Kind {
        const char *name;
        t_symbol *type;
        std::function<void *(t_outlet *)> send;
    };
    // Nested untyped and list sends take a shorter path than the outermost
    // one; the stack test must stop them all the same.
    std::vector<Kind> kinds = {
        {"typed int", gensym("int"), [](t_outlet *o) { return outlet_int(o, 0); }},
        {"untyped int", nullptr, [](t_outlet *o) { return outlet_int(o, 0); }},
        {"list", nullptr, [&](t_outlet *o) { return outlet_list(o, gensym("list"), 2, two); }},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        Loop *loop = objects.keep(loop_new(k.type));
        EXPECT_EQ(k.send(loop->out), kDelivered);
        EXPECT_GT(loop->hits, 100);
        // With no patcher above it nothing is disabled, and the overflow state is already back to
        // 0.
        EXPECT_EQ(outlet_insideoverflow(), 0);
        ASSERT_TRUE(kivo::app::mainpump_drain(1000));
        EXPECT_TRUE(posts.take().empty());
        outlet_rm(loop->out, loop);
        // Sends keep working after the self-connection is gone.
        EXPECT_EQ(k.send(loop->out), kDelivered);
    }
}

// The first send of a thread, made deep in its stack, must not place the
// limit by that frame: the limit comes from the stack's real end, so the
// runaway recursion below still stops in time.
struct DeepRun {
    Loop *loop;
    // The guard's stack limit as read after the thread's first send.
    char *limit = nullptr;
    // Lowest address of the thread's stack, from pthread_getattr_np.
    char *low = nullptr;
    void *result = nullptr;
};

// Not inlined, with a 4096-byte volatile pad per level, so each level uses about a page of real
// stack; the thread's first send happens only at the bottom.
__attribute__((noinline)) long burn(DeepRun *run, int levels) {
    volatile char pad[4096];
    pad[0] = static_cast<char>(levels);
    if (levels == 0) {
        run->result = outlet_int(run->loop->out, 0);
        run->limit = outlet_guard_get()->stack_limit;
        return pad[0];
    }
    return burn(run, levels - 1) + pad[0];
}

TEST_F(OutletSend, StackLimitComesFromTheThreadsRealStack) {
    // 4 MiB, so burn below runs 4194304 * 3 / 4 / 4096 = 768 levels, about 3 MiB deep, before
    // sending.
    constexpr size_t kStack = 4 << 20;
    DeepRun run;
    run.loop = objects.keep(loop_new());
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStack);
    pthread_t thread;
    auto body = [](void *p) -> void * {
        auto *r = static_cast<DeepRun *>(p);
        pthread_attr_t self;
        pthread_getattr_np(pthread_self(), &self);
        void *addr = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&self, &addr, &size);
        pthread_attr_destroy(&self);
        r->low = static_cast<char *>(addr);
        // Most of the stack used before the thread's first send.
        burn(r, static_cast<int>(size * 3 / 4 / 4096));
        // Frees this thread's guard record before the thread ends.
        outlet_thread_destroy();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);

    EXPECT_EQ(run.result, kDelivered);
    // The limit sits 65535 bytes above the stack's low end, not relative to the deep frame where
    // the first send was made.
    EXPECT_EQ(run.limit, run.low + 65535);
    EXPECT_GT(run.loop->hits, 10);
    EXPECT_EQ(outlet_insideoverflow(), 0);
}

// Ending one thread's record leaves the other threads' records alone.
TEST_F(OutletSend, ThreadDestroyFreesOnlyTheCallersRecord) {
    // Handshake: 1 once the other thread has its record, 2 once the main thread has ended its own.
    std::atomic<int> step{0};
    t_outlet_guard *before = nullptr, *after = nullptr;
    char *limit = nullptr;
    std::thread other([&] {
        // Creates the other thread's record before the main thread ends its own.
        before = outlet_guard_get();
        step = 1;
        while (step != 2) std::this_thread::yield();
        after = outlet_guard_get();
        limit = after->stack_limit;
    });
    while (step != 1) std::this_thread::yield();
    // Ensures the main thread has a record, so the destroy call below has one to free.
    outlet_guard_get();
    outlet_thread_destroy();
    step = 2;
    other.join();
    // The other thread still has the same record after the main thread's was freed.
    EXPECT_EQ(before, after);
    EXPECT_NE(limit, nullptr);
    Sink *src = objects.keep(sink_new(0));
    t_outlet *o = c_outlet_new(src, nullptr);
    outlet_add(o, sink_new_kept(objects, 1));
    EXPECT_EQ(outlet_int(o, 1), kDelivered) << "a new record on the next send";
}

} // namespace
