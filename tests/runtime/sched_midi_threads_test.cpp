// MIDI input from a driver's thread while the timer thread polls in
// overdrive: the scheduler's side of the MIDI layer, which needs the
// objects above the core. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "layer_start.h"
#include "kivo/kivo.h"
#include "objects/objects_init.h"
#include "objects/objects_internal.h"
#include "objects/through.h"
#include "runtime/sched_internal.h"
#include "support/kivo_test.h"

namespace unit_runtime_sched_midi_threads_test {

namespace {

using kivo::test::as_method;

// This binary links the objects layer alone: its MIDI layer, which the
// application's start-up would hand the scheduler, is started here.
[[maybe_unused]] ::testing::Environment *const g_midi_layer = kivo::test::at_layer_start(+[] { objects_register_midi_hooks(); sched_midiinit(); });

class SchedThreads : public ::testing::Test {
protected:
    void SetUp() override {
        // Overdrive (the flag the takeover record's overdrive field points to) is switched on
        // before the timer thread starts, so the timer's polls run with it from the start.
        g_kivo_preempt = 1;
        systimer_start();
    }
    // The timer thread is stopped first, so no poll is still running while overdrive is cleared
    // and the global scheduler is dropped.
    void TearDown() override {
        systimer_stop();
        g_kivo_preempt = 0;
        kivo::sched::scheduler_dropglobal();
    }
};

// ---- MIDI from a driver's thread to the bus, through the timer's poll

struct Counter {
    // The object header is the only member; the listener's counts live in the atomics below, where
    // the timer thread's poll and the test thread can both reach them.
    t_object ob;
};
// Number of input messages the listener has received, compared with the packet count once the
// driver thread is done.
std::atomic<long> g_delivered{0};
// Starts at 1 and drops to 0 the first time a packet's second byte is not the one after the
// previous packet's.
std::atomic<long> g_in_order{1};
// Starts at -1 so the first expected value is (-1 + 1) % 128 = 0, the second byte of packet 0.
std::atomic<int> g_last{-1};

TEST_F(SchedThreads, MidiFromADriverThreadReachesThePollInOrder) {
    static t_class *driver_class = [] {
        t_class *k = class_new("t_sysmidi_driver_threads", nullptr, nullptr, sizeof(t_sysmidi_driver), nullptr, 0);
        // Answering mididriverinfo with available = 1 marks the driver as usable.
        class_addmethod(k, as_method(+[](t_sysmidi_driver *x) { x->available = 1; }), "mididriverinfo", 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    static t_class *listener_class = [] {
        t_class *k = class_new("kvt_threads_midilistener", nullptr, nullptr, sizeof(Counter), nullptr, 0);
        // The input message carries the packet's bytes as an object pointer in argv[1]; messages
        // with fewer than three atoms are ignored.
        class_addmethod(k, as_method(+[](Counter *, t_symbol *, long argc, t_atom *argv) {
                            if (argc < 3) return;
                            auto *bytes = static_cast<unsigned char *>(atom_getobj(argv + 1));
                            const int value = bytes[1];
                            // The driver sends i % 128 as the second byte, so after 127 the next
                            // expected value wraps to (127 + 1) % 128 = 0.
                            if (value != (g_last.load() + 1) % 128) g_in_order.store(0);
                            g_last.store(value);
                            g_delivered.fetch_add(1);
                        }),
                        "input", AT_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    // The driver class is registered once per process, and a driver may already be present, so one
    // is added only when none is.
    if (!sysmidi_hasdriver()) {
        auto *d = static_cast<t_sysmidi_driver *>(object_alloc(driver_class));
        d->name = gensym("t_sysmidi_driver_threads");
        object_method(sysmidi_getinstance(), gensym("adddriver"), d->name, d);
    }
    ASSERT_EQ(sysmidi_hasdriver(), 1);
    // The listener hangs on the bus named "##midiin_midiin##", where a 0x90 packet from the poll
    // is delivered.
    t_through *bus = through_new(gensym("##midiin_midiin##"));
    auto *listener = static_cast<Counter *>(object_alloc(listener_class));
    through_add(bus, nullptr, listener);
    t_sysmidi_port *port =
        sysmidi_createport(sysmidi_uniqueid(), 0, gensym("threads port"), nullptr, 1, SYSMIDI_PORT_ENABLED);
    g_delivered.store(0);
    g_last.store(-1);
    constexpr long kPackets = 600;
    // 600 note-on packets are enqueued with flag 1 and time 0, the form that takes the scheduler's
    // time. The pause every 20 packets lets the timer's polls interleave with the writes instead
    // of finding the whole batch at once.
    std::thread driver([&] {
        for (long i = 0; i < kPackets; ++i) {
            unsigned char bytes[] = {0x90, static_cast<unsigned char>(i % 128), 64};
            sysmidi_enqbigpacket(port, bytes, 3, 1, 0);
            if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The thread is joined before waiting, so every packet is already in the ring; eventually then
    // waits for as many polls as delivery needs.
    driver.join();
    EXPECT_TRUE(kivo::test::eventually([] { return g_delivered.load() == kPackets; }));
    EXPECT_EQ(g_in_order.load(), 1);
    through_rm(bus, nullptr, listener);
    through_detach(bus);
    object_free(listener);
    // The port is marked deleted first, because sysmidi_deletemarked removes only marked ports.
    port->deleted = 1;
    sysmidi_deletemarked(1);
}

} // namespace

}  // namespace unit_runtime_sched_midi_threads_test
