// Named buses under threads: senders in schedulers of their own reaching a
// listener whose scheduler another thread runs, while listeners come and
// go; the first listeners of a scheduler added at once; a value set and
// banged from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/obex_internal.h"
#include "objects/creator_internal.h"
#include "objects/through.h"
#include "objects_support.h"
#include "runtime/sched_internal.h"

KIVO_BEGIN_C
KIVO_INTERNAL void value_initclass(void);
KIVO_END_C

namespace {

// This binary links the objects layer alone, whose classes the
// application's start-up would otherwise make.
class BusClasses : public ::testing::Environment {
public:
    void SetUp() override {
        qnew_init();
        value_initclass();
    }
};
[[maybe_unused]] ::testing::Environment *const g_bus_classes = ::testing::AddGlobalTestEnvironment(new BusClasses);

using kivo::test::as_method;
using kivo::test::L;
using kivo::test::S;
using kivo::test::Y;
using kivo::test::objects::make;

// Notes, per sender, the sequence numbers it hears ("int" sender * 1e6 + n).
struct Seq {
    t_object ob;
    std::vector<std::vector<long>> *heard;
};

t_class *seq_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_busseq", nullptr, nullptr, sizeof(Seq), nullptr, 0);
        class_addmethod(k, as_method(+[](Seq *x, t_atom_long v) {
                            (*x->heard)[static_cast<size_t>(v / 1000000)].push_back(static_cast<long>(v % 1000000));
                        }),
                        "int", AT_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

struct Ignore {
    t_object ob;
};

t_class *ignore_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_busignore", nullptr, nullptr, sizeof(Ignore), nullptr, 0);
        class_addmethod(k, as_method(+[](Ignore *, t_atom_long) {}), "int", AT_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

std::atomic<long> g_completed{0};
void completed(void *) { g_completed.fetch_add(1); }

TEST(BusThreads, CrossSchedulerSendsArriveOnceEachInOrderWhileListenersComeAndGo) {
    constexpr int kSenders = 3;
    constexpr long kSends = 1500;
    t_through *bus = through_new(S("kvt_bt_cross"));
    ASSERT_NE(bus, nullptr);
    t_scheduler *b = scheduler_new();
    scheduler_is_run_by_pluginterface(b);
    scheduler_settime(b, 1);
    std::vector<std::vector<long>> heard(kSenders);
    auto *listener = static_cast<Seq *>(object_alloc(seq_class()));
    listener->heard = &heard;
    through_add(bus, b, listener);

    // b's own thread runs its clocks, a little behind the senders.
    std::atomic<bool> stop{false};
    std::atomic<double> until{1};
    std::thread runner([&] {
        while (!stop.load()) {
            until.store(until.load() + 1);
            scheduler_run(b, until.load());
        }
    });

    g_completed = 0;
    std::vector<t_scheduler *> own(kSenders);
    for (auto &s : own) {
        s = scheduler_new();
        scheduler_is_run_by_pluginterface(s);
    }
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&, i] {
            t_scheduler *s = own[static_cast<size_t>(i)];
            scheduler_set(s);
            double time = 0;
            for (long n = 0; n < kSends; ++n) {
                // A scheduler's time only moves on; now and then a step ahead of b.
                time = std::max(time, until.load() + (n % 5 == 0 ? 3 : 0));
                scheduler_settime(s, time);
                t_atom a;
                atom_setlong(&a, i * 1000000L + n);
                through_scheduler_sendit_extended(bus, s, nullptr, 0, gensym("int"), 1, &a, completed, nullptr);
            }
            scheduler_set(nullptr);
        });
    }

    // Meanwhile listeners of b and of other schedulers come and go.
    std::vector<t_scheduler *> others = {scheduler_new(), scheduler_new()};
    auto *extra = static_cast<Ignore *>(object_alloc(ignore_class()));
    for (int round = 0; round < 300; ++round) {
        t_scheduler *o = others[static_cast<size_t>(round % 2)];
        through_add(bus, o, extra);
        through_add(bus, b, extra);
        std::this_thread::yield();
        through_rm(bus, b, extra);
        through_rm(bus, o, extra);
    }
    for (auto &t : senders) t.join();
    // Let b catch up with everything queued.
    const double last = until.load() + 50;
    while (through_pendingcount(through_findpeer(bus, b)) > 0 || until.load() < last) std::this_thread::yield();
    stop = true;
    runner.join();

    EXPECT_EQ(g_completed.load(), kSenders * kSends) << "each completion once";
    for (int i = 0; i < kSenders; ++i) {
        const auto &h = heard[static_cast<size_t>(i)];
        ASSERT_EQ(static_cast<long>(h.size()), kSends) << "sender " << i;
        for (long n = 0; n < kSends; ++n) ASSERT_EQ(h[static_cast<size_t>(n)], n) << "sender " << i;
    }
    EXPECT_EQ(through_peercount(bus), 1);
    through_rm(bus, b, listener);
    EXPECT_EQ(through_peercount(bus), 0);
    through_detach(bus);
    object_free(listener);
    object_free(extra);
    for (t_scheduler *s : own) object_free(s);
    for (t_scheduler *s : others) object_free(s);
    object_free(b);
}

TEST(BusThreads, FirstListenersOfASchedulerAddedAtOnceShareOnePeer) {
    t_through *bus = through_new(S("kvt_bt_peer"));
    ASSERT_NE(bus, nullptr);
    auto *one = static_cast<Ignore *>(object_alloc(ignore_class()));
    auto *two = static_cast<Ignore *>(object_alloc(ignore_class()));
    for (int round = 0; round < 200; ++round) {
        t_scheduler *s = scheduler_new();
        std::atomic<int> ready{0};
        auto add = [&](Ignore *who) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            through_add(bus, s, who);
        };
        std::thread t1(add, one), t2(add, two);
        t1.join();
        t2.join();
        ASSERT_EQ(through_peercount(bus), 1) << "round " << round;
        t_through *peer = through_findpeer(bus, s);
        ASSERT_NE(peer, nullptr);
        EXPECT_EQ(peer->refcount, 2);
        through_rm(bus, s, one);
        through_rm(bus, s, two);
        ASSERT_EQ(through_peercount(bus), 0);
        object_free(s);
    }
    through_detach(bus);
    object_free(one);
    object_free(two);
}

// Every output of a value is one whole stored value: n copies of n.
struct Whole {
    t_object ob;
    std::atomic<long> *seen;
    std::atomic<long> *torn;
};

t_class *whole_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_buswhole", nullptr, nullptr, sizeof(Whole), nullptr, 0);
        class_addmethod(k, as_method(+[](Whole *x, t_symbol *, long argc, t_atom *argv) {
                            bool ok = argc > 1;
                            for (long i = 0; i < argc; ++i) ok = ok && atom_getlong(argv + i) == argc;
                            (ok ? x->seen : x->torn)->fetch_add(1);
                        }),
                        "list", AT_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST(BusThreads, AValueSetAndBangedFromSeveralThreadsStaysWhole) {
    t_object *setter = make("v", {Y("kvt_bt_value"), L(2), L(2)});
    t_object *reader = make("v", {Y("kvt_bt_value")});
    ASSERT_TRUE(setter && reader);
    std::atomic<long> seen{0}, torn{0};
    auto *check = static_cast<Whole *>(object_alloc(whole_class()));
    check->seen = &seen;
    check->torn = &torn;
    ASSERT_EQ(outlet_add(outlet_nth(reader, 0), check), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            std::vector<t_atom> atoms;
            for (long i = 0; i < 4000; ++i) {
                const long n = 2 + (i * 7 + t * 13) % 40;
                atoms.assign(static_cast<size_t>(n), L(n));
                typedmess(setter, gensym("list"), static_cast<short>(n), atoms.data());
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) typedmess(reader, gensym("bang"), 0, nullptr);
        });
    }
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();
    threads[3].join();
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    object_free(reader);
    object_free(setter);
    object_free(check);
}

} // namespace
