// Named buses: one bus per name shared by send, receive and value; delivery
// at once or, across schedulers, by the peer's clock at the sender's
// logical time (schedulers driven by hand, on virtual time); the stored
// value; receive's "set"; peers coming and going; preset collection.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/mainthread_internal.h"
#include "objects/through.h"
#include "objects_support.h"
#include "runtime/sched_internal.h"
#include "support/virtual_time.h"

namespace unit_objects_buses_test {

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;
using kivo::test::objects::make;
using kivo::test::objects::Taps;
using kivo::test::objects::text_of;

// ---- a listener that notes each message with its scheduler's time

struct Rec {
    t_object ob;
    std::vector<std::string> *log;
    t_scheduler *sched; // whose time is noted, or null
    char tag[16];
};

std::string stamp(Rec *x, const std::string &what) {
    std::string line = std::string(x->tag) + ": " + what;
    if (x->sched) {
        double t = 0;
        scheduler_gettime(x->sched, &t);
        line += " @" + std::to_string(static_cast<long>(t));
    }
    return line;
}

// The class is made once, on the first call, by the static initializer. It registers handlers for
// bang, int, float, any other selector and list, and each handler pushes one stamped line into the
// listener's log.
t_class *rec_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_busrec", nullptr, nullptr, sizeof(Rec), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(+[](Rec *x) { x->log->push_back(stamp(x, "bang")); }), "bang", 0);
        class_addmethod(k, kivo::test::as_method(+[](Rec *x, t_atom_long n) {
                            x->log->push_back(stamp(x, "int " + std::to_string(n)));
                        }),
                        "int", AT_LONG, 0);
        // std::to_string prints six decimals, which is why the expected lines read "float
        // 2.500000".
        class_addmethod(k, kivo::test::as_method(+[](Rec *x, double f) {
                            x->log->push_back(stamp(x, "float " + std::to_string(f)));
                        }),
                        "float", AT_FLOAT, 0);
        // The selector is written first and the arguments follow only if there are any. So "foo"
        // with no atoms logs just "foo", and "foo" with 1 and two logs "foo 1 two".
        class_addmethod(k, kivo::test::as_method(+[](Rec *x, t_symbol *s, long argc, t_atom *argv) {
                            std::string args = text_of(argc, argv);
                            x->log->push_back(stamp(x, std::string(s->name) + (args.empty() ? "" : " " + args)));
                        }),
                        "anything", AT_GIMME, 0);
        // The selector is ignored and the line always starts with "list", followed by the atoms.
        class_addmethod(k, kivo::test::as_method(+[](Rec *x, t_symbol *, long argc, t_atom *argv) {
                            x->log->push_back(stamp(x, "list " + text_of(argc, argv)));
                        }),
                        "list", AT_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A stand-in patcher: it carries a scheduler ("#S") and a device
// ("##plugdevice##") for the objects made in it.
struct FakePatcher {
    t_object ob;
};

// The class has no methods. Its instances only hold the "#S" and "##plugdevice##" entries that
// make_in stores in them.
t_class *fakepatcher_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_buspatcher", nullptr, nullptr, sizeof(FakePatcher), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Notes what reaches it as a send's device.
struct Device {
    t_object ob;
    std::vector<std::string> *log;
};

// handlesend is registered with AT_CANT, so it takes typed C arguments instead of atoms. It logs
// the name, selector, count and atoms, giving for example "handlesend kvt_b_dev list 2 1 2.5".
t_class *device_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_busdevice", nullptr, nullptr, sizeof(Device), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(+[](Device *x, t_symbol *name, t_symbol *s, long argc, t_atom *argv) {
                            x->log->push_back(std::string("handlesend ") + name->name + " " + s->name + " " +
                                              std::to_string(argc) + " " + text_of(argc, argv));
                        }),
                        "handlesend", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Appends one preset entry ("<self> kvt_presetter int 42") to the buffer
// that "_preset" holds.
struct Presetter {
    t_object ob;
};

t_class *presetter_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_presetter", nullptr, nullptr, sizeof(Presetter), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(+[](Presetter *x) {
                            // The target buffer is found through the thing of "_preset". When
                            // nothing is bound there, the handler adds nothing.
                            auto *b = reinterpret_cast<t_binbuf *>(gensym("_preset")->thing);
                            // The format "ossl" matches the four values that follow: the object,
                            // two symbols and a long.
                            if (b) binbuf_vinsert(b, "ossl", x, gensym("kvt_presetter"), gensym("int"), 42L);
                        }),
                        "preset", 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Reads atoms until binbuf_getatom returns nonzero and joins them with spaces. Semicolons print as
// ";" and objects as "<obj>", so the expected text does not depend on pointer values. For example,
// the preset test yields "before ; <obj> send int 42 ;".
std::string binbuf_text(t_binbuf *b) {
    std::string out;
    t_atom_long tp = 0, vo = 0;
    t_atom a;
    while (binbuf_getatom(b, &tp, &vo, &a) == 0) {
        if (!out.empty()) out += ' ';
        if (a.type == AT_SEMI) out += ';';
        else if (a.type == AT_OBJ) out += "<obj>";
        else out += text_of(1, &a);
    }
    return out;
}

// The global counter totals completions across the whole test and is reset in SetUp.
// count_completion also bumps the per-test counter it is handed, when that pointer is not null.
std::atomic<int> g_completions{0};
void count_completion(void *arg) {
    g_completions.fetch_add(1);
    if (arg) static_cast<std::atomic<int> *>(arg)->fetch_add(1);
}

// Runs f on a thread of its own (not the main thread) whose current
// scheduler is s.
template <typename Fn>
void on_thread(t_scheduler *s, Fn f) {
    // Capturing by reference is sound only because join waits for the thread before on_thread
    // returns. Resetting the scheduler afterwards leaves the thread with no current scheduler.
    std::thread([&] {
        scheduler_set(s);
        f();
        scheduler_set(nullptr);
    }).join();
}

class Buses : public ::testing::Test {
protected:
    void SetUp() override {
        // Calling rec_class here makes the listener class exist before any test allocates one.
        rec_class();
        g_completions = 0;
    }
    void TearDown() override {
        // Objects are freed in reverse creation order, and then the listeners. Buses are detached
        // only after every box and patcher is gone, and schedulers are freed last because the
        // things freed before them may carry them.
        for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) object_free(*it);
        for (Rec *r : listeners_) object_free(r);
        // Before their schedulers: freeing looks at the scheduler they carry.
        for (t_object *p : patchers_) object_free(p);
        for (t_through *b : buses_) through_detach(b);
        for (t_scheduler *s : schedulers_) object_free(s);
    }
    // A scheduler not chained to the global one, whose time the test sets.
    t_scheduler *scheduler(double time) {
        // Flagged as run by the plugin interface and set to the given time. Tests then move it
        // with scheduler_settime and drain it with scheduler_run.
        t_scheduler *s = scheduler_new();
        scheduler_is_run_by_pluginterface(s);
        scheduler_settime(s, time);
        schedulers_.push_back(s);
        return s;
    }
    t_through *bus(const char *name) {
        t_through *b = through_new(S(name));
        // This uses EXPECT rather than ASSERT because gtest's ASSERT macros return void and cannot
        // be used in a helper that returns a pointer.
        EXPECT_NE(b, nullptr);
        buses_.push_back(b);
        return b;
    }
    Rec *listener(const char *tag, t_scheduler *time_of) {
        auto *r = static_cast<Rec *>(object_alloc(rec_class()));
        r->log = &log_;
        r->sched = time_of;
        // The tag is bounded to 16 bytes, terminator included, so a longer tag is cut short.
        strncpy_zero(r->tag, tag, sizeof r->tag);
        listeners_.push_back(r);
        return r;
    }
    // Made (through the creator) while "#P" names a patcher carrying the
    // scheduler and, if given, a device; freed after the test.
    t_object *make_in(t_scheduler *s, const char *name, std::vector<t_atom> args, t_object *device = nullptr) {
        auto *p = static_cast<t_object *>(object_alloc(fakepatcher_class()));
        // The scheduler is stored as the patcher's "#S" entry, where the created object can find
        // it through "#P".
        object_obex_storeflags(p, gensym("#S"), reinterpret_cast<t_object *>(s), 2);
        if (device) object_obex_storeflags(p, gensym("##plugdevice##"), device, 2);
        // The previous binding of "#P" is saved and restored after make, so later objects are not
        // made inside this patcher.
        t_object *saved = S("#P")->thing;
        S("#P")->thing = p;
        t_object *x = make(name, std::move(args));
        S("#P")->thing = saved;
        // The patcher is kept even when make fails, so TearDown still frees it.
        patchers_.push_back(p);
        if (x) objects_.push_back(x);
        return x;
    }
    t_object *keep(t_object *x) {
        if (x) objects_.push_back(x);
        return x;
    }
    // Swapping with an empty vector leaves log_ empty. Each check therefore sees only what arrived
    // since the previous take.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(log_);
        return out;
    }

    // Outlives TearDown: the objects it listens to go first.
    Taps taps;
    // The virtual clock starts at 1000. Only the global-scheduler test advances and polls it.
    kivo::test::VirtualTime vt{1000.0};
    std::vector<std::string> log_;
    std::vector<t_object *> objects_;
    std::vector<t_through *> buses_;
    std::vector<t_scheduler *> schedulers_;
    std::vector<Rec *> listeners_;
    std::vector<t_object *> patchers_;
};

// ---- delivery across schedulers

TEST_F(Buses, AListenerInAnotherSchedulerHearsLaterAtTheSendersTime) {
    // A is ahead at 130 and b is behind at 100. The far listener lives on b and the near listener
    // on a.
    t_scheduler *a = scheduler(130), *b = scheduler(100);
    t_through *x = bus("kvt_b_cross");
    Rec *far = listener("far", b);
    Rec *near = listener("near", a);
    // Adding a listener for scheduler b gives the bus a peer for b, which through_findpeer finds
    // below.
    through_add(x, b, far);
    through_add(x, a, near);

    // Two sends at A's time 130, the completion of the second counted.
    std::atomic<int> done{0};
    on_thread(a, [&] {
        through_scheduler_int(x, a, nullptr, 0, 5);
        t_atom args[2] = {L(1), Y("two")};
        through_scheduler_sendit_extended(x, a, nullptr, 0, S("foo"), 2, args, count_completion, &done);
        // far later logs "foo 1 two", not 99. This shows the queued message no longer depends on
        // the sender's array.
        args[0] = L(99); // the sender may reuse its atoms at once
    });
    EXPECT_EQ(take(), (std::vector<std::string>{"near: int 5 @130", "near: foo 1 two @130"}))
        << "the sender's own scheduler hears before the send returns";
    // The completion waits until b's peer has delivered.
    EXPECT_EQ(done.load(), 0);
    t_through *peer = through_findpeer(x, b);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(through_pendingcount(peer), 2);

    // At 129, b is still before the sender's time of 130, so nothing is due yet.
    scheduler_run(b, 129);
    EXPECT_TRUE(take().empty());
    // Both queued messages become due at 130. They arrive in one run, stamped with b's time, and
    // the completion counts once.
    scheduler_run(b, 130);
    EXPECT_EQ(take(), (std::vector<std::string>{"far: int 5 @130", "far: foo 1 two @130"}))
        << "together, in the order sent";
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(through_pendingcount(peer), 0);
    through_rm(x, b, far);
    through_rm(x, a, near);
}

TEST_F(Buses, CompletionRunsOnceAfterTheLastCrossSchedulerDelivery) {
    // A sends at 50 while b is at 10 and c is at 20. Each of those peers queues one copy for time
    // 50.
    t_scheduler *a = scheduler(50), *b = scheduler(10), *c = scheduler(20);
    t_through *x = bus("kvt_b_completion");
    Rec *rb = listener("b", b), *rc = listener("c", c);
    through_add(x, b, rb);
    through_add(x, c, rc);
    std::atomic<int> done{0};
    on_thread(a, [&] { through_scheduler_sendit_extended(x, a, nullptr, 0, S("bang"), 0, nullptr, count_completion, &done); });
    scheduler_run(b, 50);
    // b has had its copy, but the completion waits for every peer's delivery.
    EXPECT_EQ(done.load(), 0) << "c has not had it yet";
    scheduler_run(c, 50);
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(take(), (std::vector<std::string>{"b: bang @50", "c: bang @50"}));
    // Running both schedulers further finds nothing left, so the completion stays at one.
    scheduler_run(b, 100);
    scheduler_run(c, 100);
    EXPECT_EQ(done.load(), 1);

    // Nothing to queue: the completion runs before the send returns.
    through_rm(x, b, rb);
    through_rm(x, c, rc);
    // With both listeners removed no peer queues anything, so the completion already shows 2
    // inside the sending thread.
    on_thread(a, [&] {
        through_scheduler_sendit_extended(x, a, nullptr, 0, S("bang"), 0, nullptr, count_completion, &done);
        EXPECT_EQ(done.load(), 2);
    });
}

// A sender that stays ahead must not postpone what is already queued.
TEST_F(Buses, ALaterQueuingNeverPostponesAnEarlierDelivery) {
    t_scheduler *a = scheduler(130), *a2 = scheduler(110), *b = scheduler(100);
    t_through *x = bus("kvt_b_starve");
    Rec *far = listener("far", b);
    through_add(x, b, far);
    t_through *peer = through_findpeer(x, b);
    on_thread(a, [&] {
        // The first send is due at 130. A then moves to 131 and sends again, so the second is due
        // at 131.
        through_scheduler_int(x, a, nullptr, 0, 1);
        scheduler_settime(a, 131);
        through_scheduler_int(x, a, nullptr, 0, 2);
    });
    scheduler_run(b, 130);
    // The run to 130 delivers only the first message. The second stays pending until b reaches
    // 131.
    EXPECT_EQ(take(), std::vector<std::string>{"far: int 1 @130"});
    EXPECT_EQ(through_pendingcount(peer), 1);
    scheduler_run(b, 131);
    EXPECT_EQ(take(), std::vector<std::string>{"far: int 2 @131"});

    // An earlier time queued after a later one brings the clock forward.
    scheduler_settime(a, 140);
    // Message 3 is queued for 140 first. Then a2, which is at 110 and behind b's 131, queues
    // message 4.
    on_thread(a, [&] { through_scheduler_int(x, a, nullptr, 0, 3); });
    on_thread(a2, [&] { through_scheduler_int(x, a2, nullptr, 0, 4); });
    scheduler_run(b, 135);
    // Message 4 is delivered on the run to 135 even though it was queued after message 3. It is
    // stamped 131, b's time when the run starts.
    EXPECT_EQ(take(), std::vector<std::string>{"far: int 4 @131"}) << "a2 was behind b: due at once";
    scheduler_run(b, 140);
    EXPECT_EQ(take(), std::vector<std::string>{"far: int 3 @140"});
    through_rm(x, b, far);
}

// Steady load from a sender a little ahead: what waits stays bounded.
TEST_F(Buses, PendingStaysBoundedUnderSteadyLoad) {
    // Each tick, a sends two ints at its time of 105+tick and b then runs to 101+tick, so b trails
    // a by five. Sends due at t+105 wait for the run at tick t+4. After the sends at tick t, those
    // of ticks t-4 to t are pending, which is ten messages under the bound of 12.
    t_scheduler *a = scheduler(105), *b = scheduler(100);
    t_through *x = bus("kvt_b_steady");
    // The listener only counts what it hears.
    auto *sink = static_cast<Rec *>(object_alloc(rec_class()));
    std::vector<std::string> scratch;
    sink->log = &scratch;
    sink->sched = nullptr;
    through_add(x, b, sink);
    t_through *peer = through_findpeer(x, b);
    long most = 0;
    on_thread(a, [&] {
        for (int tick = 0; tick < 400; ++tick) {
            through_scheduler_int(x, a, nullptr, 0, tick);
            through_scheduler_int(x, a, nullptr, 0, tick);
            // The peak is read after the two sends and before b's run, when the most messages are
            // waiting.
            most = std::max(most, through_pendingcount(peer));
            scheduler_settime(a, 106 + tick);
            scheduler_run(b, 101 + tick);
        }
    });
    EXPECT_LE(most, 12);
    // The last run goes to 500 and so delivers sends of ticks up to 395. That leaves ticks 396 to
    // 399, eight messages, undelivered, within the 12 allowed.
    EXPECT_GE(static_cast<long>(scratch.size()), 2 * 400 - 12);
    through_rm(x, b, sink);
    object_free(sink);
}

TEST_F(Buses, ImmediateDeliveryCases) {
    t_scheduler *a = scheduler(200), *b = scheduler(100);
    t_scheduler *c1 = scheduler_new(), *c2 = scheduler_new();
    schedulers_.push_back(c1);
    schedulers_.push_back(c2);
    // C1 and c2 are chained to the global scheduler. A and b are made by the helper and are not
    // chained.
    scheduler_chaintoglobal(c1, 1);
    scheduler_chaintoglobal(c2, 1);
    t_through *x = bus("kvt_b_now");
    // These listeners carry no scheduler, so their lines have no time. on_bus is added with a null
    // scheduler.
    Rec *in_b = listener("b", nullptr), *in_c2 = listener("c2", nullptr), *on_bus = listener("bus", nullptr);
    through_add(x, b, in_b);
    through_add(x, c2, in_c2);
    through_add(x, nullptr, on_bus);

    // On the main thread every listener hears at once, whatever was passed.
    through_scheduler_int(x, a, nullptr, 0, 1);
    EXPECT_EQ(take(), (std::vector<std::string>{"bus: int 1", "b: int 1", "c2: int 1"}));

    // Both schedulers chained to the global one: at once.
    on_thread(c1, [&] { through_scheduler_int(x, c1, nullptr, 0, 2); });
    EXPECT_EQ(take(), (std::vector<std::string>{"bus: int 2", "c2: int 2"}));
    EXPECT_EQ(through_pendingcount(through_findpeer(x, b)), 1) << "b is not chained";

    // Only what is reachable at once.
    on_thread(a, [&] { through_scheduler_sendit(x, a, nullptr, THROUGH_FLAG_IMMEDIATE_ONLY, S("bang"), 0, nullptr); });
    EXPECT_EQ(take(), std::vector<std::string>{"bus: bang"});
    EXPECT_EQ(through_pendingcount(through_findpeer(x, b)), 1);
    EXPECT_EQ(through_pendingcount(through_findpeer(x, c2)), 0) << "c2 is chained, a is not: skipped";

    through_rm(x, b, in_b);
    through_rm(x, c2, in_c2);
    through_rm(x, nullptr, on_bus);
    // Clears anything still logged so the checks end with an empty log.
    take();
}

// ---- the global scheduler's peer, polled on virtual time

TEST_F(Buses, AGlobalListenerHearsAnUnchainedSenderAtItsTime) {
    // The sender is at 1020 while the virtual clock is at 1000.
    t_scheduler *a = scheduler(1020);
    t_through *x = bus("kvt_b_global");
    Rec *main = listener("main", scheduler_getglobal());
    through_add(x, scheduler_getglobal(), main);
    on_thread(a, [&] { through_scheduler_float(x, a, nullptr, 0, 2.5); });
    // After 10 ms the clock is at 1010, before 1020, so polling delivers nothing. After 15 more
    // the clock is at 1025, and the float arrives stamped 1020.
    vt.advance(10);
    vt.poll();
    EXPECT_TRUE(take().empty());
    vt.advance(15);
    vt.poll();
    EXPECT_EQ(take(), std::vector<std::string>{"main: float 2.500000 @1020"});
    through_rm(x, scheduler_getglobal(), main);
}

// ---- the box classes

TEST_F(Buses, TheReceiveMadeLaterHearsFirst) {
    // Both names make receives on the same bus. r2 is made second and is the first to hear.
    t_object *r1 = keep(make("r", {Y("kvt_b_order")}));
    t_object *r2 = keep(make("receive", {Y("kvt_b_order")}));
    t_object *s = keep(make("s", {Y("kvt_b_order")}));
    ASSERT_TRUE(r1 && r2 && s);
    taps.on(r1, 0, "first");
    taps.on(r2, 0, "second");
    typedmess(s, S("int"), 1, std::vector<t_atom>{L(5)}.data());
    EXPECT_EQ(taps.take(), (std::vector<std::string>{"second: int 5", "first: int 5"}));
    EXPECT_EQ(inlet_count(r1), 0) << "a named receive has no inlet";

    // A message to the name's symbol reaches the receives too.
    typedmess(S("kvt_b_order")->thing, S("foo"), 1, std::vector<t_atom>{L(1)}.data());
    EXPECT_EQ(taps.take(), (std::vector<std::string>{"second: foo 1", "first: foo 1"}));
}

// Whether a receive has an inlet is its own: receives made before or after
// with or without a name change nothing.
TEST_F(Buses, EachReceiveKeepsItsOwnInletCount) {
    // Receives with and without a name are interleaved, and one more named receive is made after
    // the send, to show that none of them affects another's inlet count.
    t_object *unnamed = keep(make("r"));
    t_object *named = keep(make("r", {Y("kvt_b_inlets")}));
    t_object *unnamed2 = keep(make("receive"));
    t_object *s = keep(make("s", {Y("kvt_b_inlets")}));
    ASSERT_TRUE(unnamed && named && unnamed2 && s);
    t_object *named2 = keep(make("r", {Y("kvt_b_inlets")}));
    ASSERT_NE(named2, nullptr);
    EXPECT_EQ(inlet_count(unnamed), 1);
    EXPECT_EQ(inlet_count(unnamed2), 1);
    EXPECT_EQ(inlet_count(named), 0);
    EXPECT_EQ(inlet_count(named2), 0);
    // The unnamed receive's inlet takes "set" as the object would.
    auto *in = static_cast<t_object *>(inlet_nth(unnamed, 1));
    ASSERT_NE(in, nullptr);
    taps.on(unnamed, 0);
    typedmess(in, S("set"), 1, std::vector<t_atom>{Y("kvt_b_inlets")}.data());
    // The main pump is drained before the send so the rebinding has run. The set helper in a later
    // test does the same after each set.
    kivo::app::mainpump_drain(50);
    typedmess(s, S("int"), 1, std::vector<t_atom>{L(4)}.data());
    EXPECT_EQ(taps.take(), std::vector<std::string>{"int 4"});
}

TEST_F(Buses, ValueSendAndReceiveShareOneBusWithoutCrossTalk) {
    // The value starts at 3 and shares its name with a receive and a send.
    t_object *v = keep(make("v", {Y("kvt_b_share"), L(3)}));
    t_object *r = keep(make("r", {Y("kvt_b_share")}));
    t_object *s = keep(make("send", {Y("kvt_b_share")}));
    ASSERT_TRUE(v && r && s);
    taps.on(v, 0, "v");
    taps.on(r, 0, "r");
    typedmess(s, S("int"), 1, std::vector<t_atom>{L(9)}.data());
    typedmess(v, S("bang"), 0, nullptr);
    typedmess(v, S("float"), 1, std::vector<t_atom>{F(1.5)}.data());
    // The receive hears the send's 9 but none of the value's traffic. The value outputs its stored
    // 3 only on bang, so the send did not replace it and storing 1.5 produced no output.
    EXPECT_EQ(taps.take(), (std::vector<std::string>{"r: int 9", "v: int 3"}));
}

TEST_F(Buses, ValueStoresEachMessageAndBangGivesItBack) {
    struct Case {
        const char *selector;
        std::vector<t_atom> atoms;
        std::string out;
    };
    // A one-int list comes back as "int 7". A list led by a symbol comes back with that symbol as
    // its selector.
    const std::vector<Case> cases = {
        {"int", {L(7)}, "int 7"},
        {"float", {F(2.5)}, "float 2.500000"},
        {"symbol", {Y("foo")}, "symbol foo"},
        {"list", {L(1), L(2), L(3)}, "list 1 2 3"},
        {"list", {Y("foo"), L(1)}, "foo 1"},
        {"list", {L(7)}, "int 7"},
        {"foo", {L(1)}, "foo 1"},
        {"foo", {}, "foo"},
    };
    t_object *v = keep(make("value", {Y("kvt_b_store")}));
    t_object *other = keep(make("value", {Y("kvt_b_store")}));
    ASSERT_TRUE(v && other);
    // The listener hangs on the second value's outlet. A bang there shows what the first value
    // stored, because both share the store.
    ASSERT_EQ(outlet_add(outlet_nth(other, 0), listener("v", nullptr)), 0);
    typedmess(other, S("bang"), 0, nullptr);
    // Before anything is stored, a bang outputs nothing.
    EXPECT_TRUE(take().empty()) << "nothing stored yet";
    for (const Case &k : cases) {
        // The atoms are copied because typedmess takes a non-const pointer.
        std::vector<t_atom> atoms = k.atoms;
        typedmess(v, S(k.selector), static_cast<short>(atoms.size()), atoms.data());
        typedmess(other, S("bang"), 0, nullptr);
        EXPECT_EQ(take(), std::vector<std::string>{"v: " + k.out})
            << k.selector << " " << text_of(static_cast<long>(atoms.size()), atoms.data());
    }
}

TEST_F(Buses, ALaterValueWithAtomsReplacesTheStoredValueAndOneWithoutKeepsIt) {
    // Made in the order 5, 7, bare. The later 7 replaces the stored 5, and bare, having no atoms,
    // keeps 7.
    t_object *v5 = keep(make("v", {Y("kvt_b_v"), L(5)}));
    t_object *v7 = keep(make("v", {Y("kvt_b_v"), L(7)}));
    t_object *bare = keep(make("v", {Y("kvt_b_v")}));
    ASSERT_TRUE(v5 && v7 && bare);
    taps.on(v5, 0, "5");
    taps.on(bare, 0, "bare");
    typedmess(v5, S("bang"), 0, nullptr);
    typedmess(bare, S("bang"), 0, nullptr);
    EXPECT_EQ(taps.take(), (std::vector<std::string>{"5: int 7", "bare: int 7"}));
}

TEST_F(Buses, ReceiveSetAttachesDetachesAndIgnoresItsOwnName) {
    // Made without a name, the receive starts on no bus.
    t_object *r = keep(make("r"));
    t_object *s = keep(make("s", {Y("kvt_b_set")}));
    t_object *s2 = keep(make("s", {Y("kvt_b_set2")}));
    ASSERT_TRUE(r && s && s2);
    EXPECT_EQ(inlet_count(r), 1) << "an unnamed receive has an inlet";
    taps.on(r, 0);
    auto send = [&](t_object *to, t_atom_long n) { typedmess(to, S("int"), 1, std::vector<t_atom>{L(n)}.data()); };
    auto set = [&](std::vector<t_atom> args) {
        typedmess(r, S("set"), static_cast<short>(args.size()), args.data());
        kivo::app::mainpump_drain(50);
    };
    send(s, 1);
    // Before any set, the receive is on no bus and hears nothing.
    EXPECT_TRUE(taps.take().empty());
    set({Y("kvt_b_set")});
    send(s, 2);
    set({Y("kvt_b_set")});
    // Re-setting to the same name neither duplicates nor loses delivery, so 3 is heard once.
    send(s, 3);
    EXPECT_EQ(taps.take(), (std::vector<std::string>{"int 2", "int 3"})) << "set to its own name changes nothing";
    set({Y("kvt_b_set2")});
    // After switching to kvt_b_set2, s's 4 is not heard and s2's 5 is.
    send(s, 4);
    send(s2, 5);
    set({});
    // "set" with no atoms detaches the receive, so 6 is not heard.
    send(s2, 6);
    EXPECT_EQ(taps.take(), std::vector<std::string>{"int 5"});
}

TEST_F(Buses, PeersComeAndGoWithTheirListenersAndTheBusWithItsUsers) {
    t_scheduler *a = scheduler(0), *b = scheduler(0);
    t_object *s = make_in(a, "s", {Y("kvt_b_life")});
    t_object *ra = make_in(a, "r", {Y("kvt_b_life")});
    t_object *rb1 = make_in(b, "r", {Y("kvt_b_life")});
    t_object *rb2 = make_in(b, "r", {Y("kvt_b_life")});
    ASSERT_TRUE(s && ra && rb1 && rb2);
    auto *x = reinterpret_cast<t_through *>(S("kvt_b_life")->thing);
    ASSERT_NE(x, nullptr);
    // The four boxes span two schedulers and produce two peers.
    EXPECT_EQ(through_peercount(x), 2);
    auto drop = [&](t_object *o) {
        // Removed from objects_ so TearDown does not free it a second time.
        std::erase(objects_, o);
        object_free(o);
    };
    drop(rb1);
    EXPECT_NE(through_findpeer(x, b), nullptr);
    drop(rb2);
    EXPECT_EQ(through_findpeer(x, b), nullptr) << "the last receive of b took its peer";
    EXPECT_EQ(through_peercount(x), 1);
    drop(ra);
    // A now has no receive, but the send keeps the bus bound to its name.
    EXPECT_EQ(S("kvt_b_life")->thing, &x->ob) << "the send still holds the bus";
    drop(s);
    EXPECT_EQ(S("kvt_b_life")->thing, nullptr);
}

TEST_F(Buses, ANameBoundToSomethingElseMakesNoObject) {
    // The squatter is kept in patchers_ so TearDown frees it.
    t_object *squatter = static_cast<t_object *>(object_alloc(fakepatcher_class()));
    patchers_.push_back(squatter);
    S("kvt_b_taken")->thing = squatter;
    for (const char *cls : {"s", "r", "v"}) {
        // Each class is refused with the same error post.
        PostCapture posts;
        EXPECT_EQ(make(cls, {Y("kvt_b_taken")}), nullptr) << cls;
        EXPECT_EQ(posts.texts(POST_KIND_ERROR), std::vector<std::string>{"kvt_b_taken: already exists"}) << cls;
    }
    // A receive keeps its bus when "set" names a taken symbol.
    t_object *r = keep(make("r", {Y("kvt_b_kept")}));
    taps.on(r, 0);
    // Setting to the taken name is refused, and the receive stays on kvt_b_kept.
    typedmess(r, S("set"), 1, std::vector<t_atom>{Y("kvt_b_taken")}.data());
    kivo::app::mainpump_drain(50);
    typedmess(S("kvt_b_kept")->thing, S("bang"), 0, nullptr);
    EXPECT_EQ(taps.take(), std::vector<std::string>{"bang"});
    // Unbinding the name before the squatter is freed in TearDown.
    S("kvt_b_taken")->thing = nullptr;
}

TEST_F(Buses, BadArguments) {
    PostCapture posts;
    // A value with no atoms, or with an int where the name goes, fails with the same message.
    EXPECT_EQ(make("value"), nullptr);
    EXPECT_EQ(make("v", {L(5)}), nullptr);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), (std::vector<std::string>{"value: new: missing or bad arguments",
                                                                        "value: new: missing or bad arguments"}));
    // Only a nonempty error list is checked, since the kernel's text is not fixed here.
    EXPECT_EQ(make("send"), nullptr);
    EXPECT_FALSE(posts.texts(POST_KIND_ERROR).empty()) << "the kernel's argument check refuses it";

    // A null peer is reported as a bug post.
    through_add(nullptr, nullptr, nullptr);
    EXPECT_EQ(posts.texts(POST_KIND_BUG), std::vector<std::string>{"through_add: peer is NULL!"});
}

TEST_F(Buses, SendTellsItsDeviceAfterTheListeners) {
    std::vector<std::string> heard;
    // The device is not tracked by the fixture and is freed at the end of the test.
    auto *device = static_cast<Device *>(object_alloc(device_class()));
    device->log = &heard;
    t_object *s = make_in(scheduler_getglobal(), "s", {Y("kvt_b_dev")}, &device->ob);
    ASSERT_NE(s, nullptr);
    Rec *r = listener("r", nullptr);
    // Both the listener and the device log into one vector, so their relative order can be
    // checked.
    r->log = &heard;
    through_add(reinterpret_cast<t_through *>(S("kvt_b_dev")->thing), nullptr, r);
    typedmess(s, S("list"), 2, std::vector<t_atom>{L(1), F(2.5)}.data());
    // The listener hears first. The device then gets the name, selector, atom count and atoms.
    EXPECT_EQ(heard, (std::vector<std::string>{"r: list 1 2.5", "handlesend kvt_b_dev list 2 1 2.5"}));
    through_rm(reinterpret_cast<t_through *>(S("kvt_b_dev")->thing), nullptr, r);
    // The send is removed from objects_ and freed here, before the device it was made with.
    std::erase(objects_, s);
    object_free(s);
    object_free(device);
}

TEST_F(Buses, PresetCollectsOnlyListenersReachableAtOnceAsEntriesOfTheSend) {
    // Here is on a, the sender's scheduler, and there is on b.
    t_scheduler *a = scheduler(0), *b = scheduler(0);
    t_object *s = make_in(a, "s", {Y("kvt_b_preset")});
    ASSERT_NE(s, nullptr);
    auto *x = reinterpret_cast<t_through *>(S("kvt_b_preset")->thing);
    auto *here = static_cast<Presetter *>(object_alloc(presetter_class()));
    auto *there = static_cast<Presetter *>(object_alloc(presetter_class()));
    through_add(x, a, here);
    through_add(x, b, there);
    t_binbuf *collected = binbuf_new();
    // The "before" entry shows that collection appends to what the buffer already holds.
    binbuf_vinsert(collected, "s", gensym("before"));
    // _preset is rebound only for the call and restored afterwards.
    t_object *saved = S("_preset")->thing;
    S("_preset")->thing = reinterpret_cast<t_object *>(collected);
    // Sent on a thread whose scheduler is a, so only a's listener can be reached at once.
    on_thread(a, [&] { typedmess(s, S("preset"), 0, nullptr); });
    S("_preset")->thing = saved;
    // There is one entry, from here. The send has replaced the object, and the class symbol reads
    // "send".
    EXPECT_EQ(binbuf_text(collected), "before ; <obj> send int 42 ;");
    t_atom_long tp = 0, vo = 0;
    t_atom first;
    // Each binbuf_vinsert call ends its entry with a semicolon, as the expected text shows, so two
    // reads skip "before" and its terminator.
    binbuf_getatom(collected, &tp, &vo, &first); // "before"
    binbuf_getatom(collected, &tp, &vo, &first); // ;
    binbuf_getatom(collected, &tp, &vo, &first);
    EXPECT_EQ(atom_getobj(&first), s) << "the entry belongs to the send now";
    // B's presetter was skipped, not queued, and its peer has nothing pending.
    EXPECT_EQ(through_pendingcount(through_findpeer(x, b)), 0) << "b's listener was skipped, not queued";
    object_free(collected);
    through_rm(x, a, here);
    through_rm(x, b, there);
    object_free(here);
    object_free(there);
}

TEST_F(Buses, AssistanceTexts) {
    t_object *s = keep(make("s", {Y("kvt_b_assist")}));
    t_object *r = keep(make("r", {Y("kvt_b_assist")}));
    t_object *bare = keep(make("r"));
    t_object *v = keep(make("v", {Y("kvt_b_assist")}));
    struct Case {
        t_object *x;
        long msg;
        const char *text;
    } const cases[] = {
        {s, 1, "Message to Send to receive kvt_b_assist"},
        {r, 1, "set Changes Receive Source (currently kvt_b_assist)"},
        {r, 2, "Message Received from send kvt_b_assist"},
        {bare, 1, "set Changes Receive Source (currently not assigned)"},
        {bare, 2, "Message Received from send "},
        {v, 1, "int or float Sets Value, bang Causes Output"},
        {v, 2, "Value Shared by All value kvt_b_assist Objects"},
    };
    for (const Case &k : cases) {
        // The zeroed buffer means a method that writes nothing compares as empty.
        char text[512] = "";
        // In these cases, 1 picks the inlet text and 2 the outlet text.
        object_method(k.x, S("assist"), nullptr, reinterpret_cast<void *>(k.msg), nullptr, text);
        EXPECT_STREQ(text, k.text);
    }
    // A null result from checkin means the connection is accepted.
    EXPECT_EQ(object_method(s, S("checkin"), S("int")), nullptr) << "any outlet may connect to a send";
    // The dblclick method object carries the menu label as a symbol attribute.
    t_object *label = class_getmethod_object(object_class(s), S("dblclick"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(object_attr_getsym(label, S("label")), S("\"Show Others\""));
}

} // namespace

}  // namespace unit_objects_buses_test
