// MIDI input end to end: four driver threads hand packets to the input ring
// with sysmidi_enqbigpacket while the timer thread polls the scheduler in
// overdrive, and a [notein] hears every note. Run by hand.
//
// Each driver thread owns a port (channel offsets 0, 16, 32, 48) and sends
// 100,000 packets: fifty 3-byte note-ons, then one 1,024-byte sysex
// (F0, 1,022 data bytes, F7), over and over. A note's sequence number within
// its thread is spread over pitch, velocity and channel (7 + 7 + 4 bits); the
// absolute channel [notein] reports names the thread, so the arrival finds
// the note's enqueue time in a preallocated table without any lookup.
//
// Counters: packets/s end to end (first enqueue to last arrival), p50/p99/
// max enqueue-to-notein latency in ms over the notes that arrived, packets
// the ring dropped, notes that never arrived, heap allocations made by the
// driver threads inside their send loops (must be 0), and, for comparison,
// the polling thread's allocations per note delivered (between the first
// and the last arrival, sysex included). Argument 0 is "flat out": the
// threads send as fast as they can, overrunning the ring, whose drops are
// counted and not retried. The others pace the four threads on a common
// schedule to that many packets/s in total: 200,000 is the rate at which
// nothing may be dropped, 400,000 shows the headroom.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "kivo/kivo.h"
#include "objects/objects_internal.h"

namespace {

constexpr int kDrivers = 4;
constexpr long kPacketsPerDriver = 100000;
constexpr long kNotesPerSysex = 50;
constexpr long kSysexBytes = 1024;
constexpr long kSeqLimit = 1L << 18; // 7 + 7 + 4 bits per thread

constexpr long notes_per_driver() {
    return kPacketsPerDriver - kPacketsPerDriver / (kNotesPerSysex + 1);
}
static_assert(notes_per_driver() <= kSeqLimit, "sequence numbers must fit in pitch, velocity, channel");

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename F>
method as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// ---- the bench driver: enough of a driver for the layer to poll its ports

struct BenchDriver {
    t_sysmidi_driver d;
};

void bench_send(t_object *, t_sysmidi_port *, long, long, long, long) {}

t_class *driver_class() {
    static t_class *c = [] {
        t_class *k = class_new("kivo_bench_mididriver", nullptr, nullptr, sizeof(BenchDriver), nullptr, 0);
        class_addmethod(k, as_method(+[](BenchDriver *x) { x->d.available = 1; }), "mididriverinfo", 0);
        class_addmethod(k, as_method(+[](BenchDriver *, void *) {}), "setup", AT_CANT, 0);
        for (const char *quiet : {"openports", "stop"})
            class_addmethod(k, as_method(+[](BenchDriver *) {}), quiet, 0);
        class_addmethod(k, as_method(+[](BenchDriver *, void *, void *) {}), "portenable", AT_CANT, 0);
        class_addmethod(k, as_method(+[](BenchDriver *, void *, void *) {}), "saveprefs", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// ---- where the arrivals are recorded (on the polling thread)

struct Tables {
    std::vector<int64_t> enqueued; // [driver * notes_per_driver() + seq]
    std::vector<int64_t> arrived;  // 0: not (yet) arrived
    std::atomic<long> delivered{0};
    std::atomic<long> strays{0};   // notes that decode to no slot
    long poll_allocs_first = -1;   // the polling thread's count at the first arrival
    long poll_allocs_last = 0;     // ... and at the last
    long channel = 0;              // right outlet, heard first
    long velocity = 0;             // middle outlet, heard second
};
Tables g_tables;

struct Tap {
    t_object ob;
    int which; // 0 pitch, 1 velocity, 2 channel
};

void tap_int(Tap *x, t_atom_long n) {
    Tables &t = g_tables;
    if (x->which == 2) {
        t.channel = static_cast<long>(n);
        return;
    }
    if (x->which == 1) {
        t.velocity = static_cast<long>(n);
        return;
    }
    const int64_t when = now_ns();
    const long driver = (t.channel - 1) / 16;
    const long seq = static_cast<long>(n & 127) | ((t.velocity & 127) << 7) | (((t.channel - 1) & 15) << 14);
    if (driver < 0 || driver >= kDrivers || seq >= notes_per_driver()) {
        t.strays.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    t.arrived[static_cast<size_t>(driver * notes_per_driver() + seq)] = when;
    t.poll_allocs_last = kivo::bench::alloc_count_thread();
    if (t.poll_allocs_first < 0) t.poll_allocs_first = t.poll_allocs_last;
    t.delivered.fetch_add(1, std::memory_order_release);
}

t_class *tap_class() {
    static t_class *c = [] {
        t_class *k = class_new("kivo_bench_miditap", nullptr, nullptr, sizeof(Tap), nullptr, 0);
        class_addmethod(k, as_method(tap_int), "int", AT_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The driver, its ports and the listening [notein]: made once per process.
struct Rig {
    t_sysmidi_port *ports[kDrivers] = {};
    t_object *notein = nullptr;
    bool real_notein = false;
    bool ok = false;
};

Rig &rig() {
    static Rig r = [] {
        Rig x;
        t_sysmidi *layer = sysmidi_getinstance();
        if (!layer) return x;
        auto *d = static_cast<BenchDriver *>(object_alloc(driver_class()));
        d->d.name = gensym("kivo_bench");
        d->d.send = bench_send;
        object_method(layer, gensym("adddriver"), d->d.name, d);
        for (int i = 0; i < kDrivers; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "bench in %d", i + 1);
            x.ports[i] = sysmidi_createport(sysmidi_uniqueid(), i, gensym(name), &d->d.ob, 1,
                                            SYSMIDI_PORT_ENABLED);
            if (!x.ports[i]) return x;
            x.ports[i]->offset = static_cast<short>(16 * i);
        }
        // After the ports, so that its any-channel outlet sees them all.
        x.notein = static_cast<t_object *>(newinstance(gensym("notein"), 0, nullptr));
        x.real_notein = x.notein && outlet_count(x.notein) == 3;
        if (!x.real_notein) return x;
        for (int i = 0; i < 3; ++i) {
            auto *t = static_cast<Tap *>(object_alloc(tap_class()));
            t->which = i;
            if (outlet_add(outlet_nth(x.notein, i), t) != 0) return x;
        }
        const size_t slots = static_cast<size_t>(kDrivers * notes_per_driver());
        g_tables.enqueued.assign(slots, 0);
        g_tables.arrived.assign(slots, 0);
        x.ok = sysmidi_usingdriver() != 0;
        return x;
    }();
    return r;
}

// ---- one driver thread

struct DriverResult {
    long allocs = 0;
    int64_t first = 0;
};

void drive(int index, t_sysmidi_port *port, double rate, int64_t start, DriverResult *out) {
    unsigned char sysex[kSysexBytes];
    sysex[0] = 0xF0;
    for (long i = 1; i < kSysexBytes - 1; ++i) sysex[i] = static_cast<unsigned char>(i & 0x7F);
    sysex[kSysexBytes - 1] = 0xF7;
    int64_t *stamps = g_tables.enqueued.data() + static_cast<size_t>(index) * notes_per_driver();
    const double period_ns = rate > 0 ? 1.0e9 / rate : 0.0;
    const long before = kivo::bench::alloc_count_thread();
    long seq = 0;
    for (long i = 0; i < kPacketsPerDriver; ++i) {
        if (period_ns > 0) {
            const int64_t due = start + static_cast<int64_t>(static_cast<double>(i) * period_ns);
            while (now_ns() < due) {
            }
        }
        if (i % (kNotesPerSysex + 1) == kNotesPerSysex) {
            sysmidi_enqbigpacket(port, sysex, kSysexBytes, 1, 0);
            continue;
        }
        const unsigned char note[3] = {static_cast<unsigned char>(0x90 | ((seq >> 14) & 15)),
                                       static_cast<unsigned char>(seq & 127),
                                       static_cast<unsigned char>((seq >> 7) & 127)};
        stamps[seq] = now_ns();
        sysmidi_enqbigpacket(port, note, 3, 1, 0);
        ++seq;
    }
    out->allocs = kivo::bench::alloc_count_thread() - before;
}

double percentile(const std::vector<double> &sorted, double p) {
    if (sorted.empty()) return 0.0;
    const size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

// Arg: total packets per second over the four drivers, 0 for flat out.
void BM_MidiInputEndToEnd(benchmark::State &state) {
    Rig &r = rig();
    if (!r.ok) {
        state.SkipWithError(r.notein && !r.real_notein ? "notein has not three outlets"
                                                       : "no MIDI layer, driver or notein");
        return;
    }
    const double total_rate = static_cast<double>(state.range(0));
    const unsigned char preempt = g_kivo_preempt;
    g_kivo_preempt = 1; // the timer thread polls the scheduler itself
    const long total_notes = kDrivers * notes_per_driver();
    double rate_sum = 0, p50_sum = 0, p99_sum = 0, max_all = 0, poll_allocs_sum = 0;
    long dropped_sum = 0, lost_sum = 0, allocs_sum = 0, strays_sum = 0;
    for (auto _ : state) {
        std::fill(g_tables.enqueued.begin(), g_tables.enqueued.end(), 0);
        std::fill(g_tables.arrived.begin(), g_tables.arrived.end(), 0);
        g_tables.delivered.store(0);
        g_tables.strays.store(0);
        g_tables.poll_allocs_first = -1;
        const long dropped_before = sysmidi_droppedpackets();
        DriverResult results[kDrivers];
        std::vector<std::thread> threads;
        const int64_t start = now_ns() + 2000000; // every thread starts on the same schedule
        for (int i = 0; i < kDrivers; ++i)
            threads.emplace_back(drive, i, r.ports[i], total_rate / kDrivers, start, &results[i]);
        for (auto &t : threads) t.join();
        // The ring empties, then the poll finishes the record it holds.
        // A poll that never comes would hang the run: give up after 10 s.
        const int64_t give_up = now_ns() + 10000000000LL;
        while (sysmidi_haspacket() && now_ns() < give_up) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (sysmidi_haspacket()) {
            g_kivo_preempt = preempt;
            state.SkipWithError("the poll does not empty the ring");
            return;
        }
        long seen = -1;
        while (seen != g_tables.delivered.load(std::memory_order_acquire)) {
            seen = g_tables.delivered.load(std::memory_order_acquire);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        state.PauseTiming();
        const long dropped = sysmidi_droppedpackets() - dropped_before;
        std::vector<double> latency;
        latency.reserve(static_cast<size_t>(total_notes));
        int64_t first = INT64_MAX, last = 0;
        for (size_t i = 0; i < g_tables.arrived.size(); ++i) {
            if (g_tables.enqueued[i]) first = std::min(first, g_tables.enqueued[i]);
            if (!g_tables.arrived[i]) continue;
            last = std::max(last, g_tables.arrived[i]);
            latency.push_back(static_cast<double>(g_tables.arrived[i] - g_tables.enqueued[i]) * 1.0e-6);
        }
        std::sort(latency.begin(), latency.end());
        const double seconds = last > first ? static_cast<double>(last - first) * 1.0e-9 : 0.0;
        const long packets = kDrivers * kPacketsPerDriver - dropped;
        rate_sum += seconds > 0 ? static_cast<double>(packets) / seconds : 0.0;
        p50_sum += percentile(latency, 50);
        p99_sum += percentile(latency, 99);
        max_all = std::max(max_all, latency.empty() ? 0.0 : latency.back());
        dropped_sum += dropped;
        lost_sum += total_notes - static_cast<long>(latency.size());
        strays_sum += g_tables.strays.load();
        for (const DriverResult &d : results) allocs_sum += d.allocs;
        if (latency.size() > 1)
            poll_allocs_sum += static_cast<double>(g_tables.poll_allocs_last - g_tables.poll_allocs_first) /
                               static_cast<double>(latency.size() - 1);
        state.ResumeTiming();
    }
    g_kivo_preempt = preempt;
    const double runs = static_cast<double>(state.iterations());
    state.counters["packets_per_s"] = rate_sum / runs;
    state.counters["p50_ms"] = p50_sum / runs;
    state.counters["p99_ms"] = p99_sum / runs;
    state.counters["max_ms"] = max_all;
    state.counters["dropped"] = static_cast<double>(dropped_sum) / runs;
    state.counters["notes_lost"] = static_cast<double>(lost_sum) / runs;
    state.counters["strays"] = static_cast<double>(strays_sum) / runs;
    state.counters["driver_allocs"] = static_cast<double>(allocs_sum) / runs;
    state.counters["poll_allocs_per_note"] = poll_allocs_sum / runs;
}
BENCHMARK(BM_MidiInputEndToEnd)
    ->ArgName("pkts_per_s")
    ->Arg(0)
    ->Arg(200000)
    ->Arg(400000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
