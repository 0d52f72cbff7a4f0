// Named buses under threads: senders in schedulers of their own reaching a
// listener whose scheduler another thread runs, while listeners come and
// go; the first listeners of a scheduler added at once; a value set and
// banged from several threads. And the plug-in wrapper freed while its
// audio thread runs "perform".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "layer_start.h"
#include "kernel/obex_internal.h"
#include "objects/creator_internal.h"
#include "objects/audiowrappers_internal.h"
#include "objects/through.h"
#include "objects_support.h"
#include "runtime/sched_internal.h"

// value_initclass gets C linkage here so the start-up hook below can call it next to qnew_init.
KIVO_BEGIN_C
KIVO_INTERNAL void value_initclass(void);
KIVO_END_C

namespace {

// This binary links the objects layer alone, whose classes the
// application's start-up would otherwise make.
[[maybe_unused]] ::testing::Environment *const g_bus_classes = kivo::test::at_layer_start(+[] { qnew_init(); value_initclass(); });

using kivo::test::as_method;
using kivo::test::L;
using kivo::test::S;
using kivo::test::Y;
using kivo::test::objects::make;

// Notes, per sender, the sequence numbers it hears ("int" sender * 1e6 + n).
struct Seq {
    t_object ob;
    // Points at a vector the test owns, with one row per sender; it must be set before the first
    // "int" arrives, since object_alloc leaves it unset.
    std::vector<std::vector<long>> *heard;
};

t_class *seq_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_busseq", nullptr, nullptr, sizeof(Seq), nullptr, 0);
        // The int method splits the value: 2000017 / 1000000 gives sender 2, and 2000017 % 1000000
        // gives sequence 17. The row index is not checked, so every sender number must be below
        // heard's size.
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
        // Ignore swallows every int, so the listeners that come and go never touch heard or the
        // counts.
        class_addmethod(k, as_method(+[](Ignore *, t_atom_long) {}), "int", AT_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Counts completion callbacks from every sender thread. The counter is reset before the senders
// start and must end at kSenders * kSends.
std::atomic<long> g_completed{0};
void completed(void *) { g_completed.fetch_add(1); }

TEST(BusThreads, CrossSchedulerSendsArriveOnceEachInOrderWhileListenersComeAndGo) {
    constexpr int kSenders = 3;
    constexpr long kSends = 1500;
    t_through *bus = through_new(S("kvt_bt_cross"));
    ASSERT_NE(bus, nullptr);
    t_scheduler *b = scheduler_new();
    scheduler_is_run_by_pluginterface(b);
    // b starts at time 1, the same value until starts from.
    scheduler_settime(b, 1);
    std::vector<std::vector<long>> heard(kSenders);
    auto *listener = static_cast<Seq *>(object_alloc(seq_class()));
    listener->heard = &heard;
    through_add(bus, b, listener);

    // b's own thread runs its clocks, a little behind the senders.
    std::atomic<bool> stop{false};
    // Only the runner writes until, so its separate load and store cannot lose a step. Senders
    // read it to keep their own time near b's. On the first pass until becomes 2 and b runs to 2.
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
            // Makes s the current scheduler of this thread for its sends; it is cleared before the
            // thread ends.
            scheduler_set(s);
            double time = 0;
            for (long n = 0; n < kSends; ++n) {
                // A scheduler's time only moves on; now and then a step ahead of b.
                time = std::max(time, until.load() + (n % 5 == 0 ? 3 : 0));
                scheduler_settime(s, time);
                t_atom a;
                // kSends (1500) stays below 1000000, so the sender and sequence parts of the value
                // cannot overlap.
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
        // Each round adds extra to one of the two other schedulers and to b, then removes it in
        // reverse order. After the loop only listener remains, which the peer count of 1 checks.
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
        // Comparing every entry with its index checks order, duplicates and gaps at once.
        for (long n = 0; n < kSends; ++n) ASSERT_EQ(h[static_cast<size_t>(n)], n) << "sender " << i;
    }
    EXPECT_EQ(through_peercount(bus), 1);
    through_rm(bus, b, listener);
    // Removing b's only listener takes the peer count to zero, and only then is the bus detached
    // and the objects freed.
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
    // Each round uses a fresh scheduler, so both adds are its first listeners.
    for (int round = 0; round < 200; ++round) {
        t_scheduler *s = scheduler_new();
        std::atomic<int> ready{0};
        auto add = [&](Ignore *who) {
            // A spin barrier: each thread counts itself in and waits for the other, so both
            // through_add calls start nearly together.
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
        // One reference per listener; a second peer for the same scheduler would make the count
        // check above fail instead.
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
    // Counters owned by the test: seen counts whole lists, torn counts any other.
    std::atomic<long> *seen;
    std::atomic<long> *torn;
};

t_class *whole_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_buswhole", nullptr, nullptr, sizeof(Whole), nullptr, 0);
        class_addmethod(k, as_method(+[](Whole *x, t_symbol *, long argc, t_atom *argv) {
                            // [3 3 3] passes. [3 3] and a single atom count as torn, so a list
                            // mixing two stored values is caught.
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
    // The arguments after the name, 2 2, already fit Whole's rule of n copies of n.
    t_object *setter = make("v", {Y("kvt_bt_value"), L(2), L(2)});
    // reader shares setter's name; the test relies on its bang putting out what setter stored.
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
                // n runs from 2 to 41. For t = 1 and i = 3, 2 + (21 + 13) % 40 gives 36, so the
                // two setters write lists of different lengths at the same time.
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
    // The two setters sit at index 0 and 1, so stop is raised only after every set is done; the
    // readers at index 2 and 3 then finish.
    stop = true;
    threads[2].join();
    threads[3].join();
    // seen > 0 shows the readers really put out values while the setters wrote.
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    object_free(reader);
    object_free(setter);
    object_free(check);
}

} // namespace

// ---- the plug-in wrapper: freeing while "perform" runs

namespace {

// A processor that knows whether it is inside processBlock when deleted.
class SlowGain final : public juce::AudioPluginInstance {
public:
    // The counter belongs to the test and outlives every processor.
    explicit SlowGain(std::atomic<int> *deletedInside) : inside_(deletedInside) {}
    ~SlowGain() override {
        // busy is true only between the two stores in processBlock, so a nonzero count means
        // deletion landed inside a block.
        if (busy.load()) inside_->fetch_add(1);
    }
    void fillInPluginDescription(juce::PluginDescription &d) const override { d.name = "SlowGain"; }
    const juce::String getName() const override { return "SlowGain"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float> &b, juce::MidiBuffer &) override {
        busy.store(true);
        for (int i = 0; i < 4; ++i) b.applyGain(0.5f); // long enough for a free to land inside
        samples += b.getNumSamples();
        busy.store(false);
    }
    using AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor *createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String &) override {}
    void getStateInformation(juce::MemoryBlock &) override {}
    void setStateInformation(const void *, int) override {}

    std::atomic<bool> busy{false};
    long samples = 0; // written by processBlock: freed under it, a race TSan reports

private:
    std::atomic<int> *inside_;
};

} // namespace

TEST(PluginWrapperThreads, FreeingNeverDeletesTheProcessorInsidePerform) {
    constexpr int kRounds = 10000;
    std::atomic<int> deletedInside{0};
    std::atomic<t_object *> current{nullptr};
    // The audio thread publishes here the wrapper it may be calling, and the main thread waits on
    // it before object_free.
    std::atomic<t_object *> using_{nullptr}; // the wrapper the audio thread is calling
    std::atomic<bool> stop{false};
    float left[64], right[64];
    float *channels[2] = {left, right};
    using t_perform = void (*)(t_object *, float **, t_atom_long, t_atom_long, t_lockfreequeue *, t_lockfreequeue *);

    std::thread audio([&] {
        t_perform perform = nullptr;
        while (!stop.load()) {
            t_object *w = current.load();
            using_.store(w);
            // Publish, then check again: if current changed after using_ was stored, the main
            // thread may already be waiting to free w. Dropping w here means it is never used
            // after that wait ends.
            if (w != current.load()) { // changed in between: do not touch it
                using_.store(nullptr);
                continue;
            }
            if (w) {
                // perform is looked up from the first wrapper and reused for later ones, then
                // called with the two 64-float channels as 2 and 64.
                if (!perform) perform = reinterpret_cast<t_perform>(object_getmethod(w, gensym("perform")));
                perform(w, channels, 2, 64, nullptr, nullptr);
            }
            using_.store(nullptr);
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        // A new processor each round is adopted by the wrapper; deletedInside outlives them all.
        t_object *w = jpluginwrapper_adopt(nullptr, new SlowGain(&deletedInside), gensym("slow"));
        ASSERT_NE(w, nullptr);
        current.store(w);
        // The free lands at a different moment of the audio thread's loop
        // each round: before, during or after a perform.
        for (volatile int spin = 0; spin < (round * 37) % 2000; ++spin) {
        }
        // Release happens while the audio thread may still be in perform; deletedInside records
        // whether the processor went then.
        jpluginwrapper_release(w);
        current.store(nullptr);
        while (using_.load() == w) std::this_thread::yield();
        object_free(w);
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(deletedInside.load(), 0);
}
