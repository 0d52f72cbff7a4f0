// The MIDI system layer: the input ring (wrap, slack, stamps, a full ring,
// long packets, the record in use), the port lists and their messages,
// the settings files, and the "input" messages on the MIDI buses.
//
// The layer is one object per process, so ports made by a test are marked
// and removed again when it ends, and the ring is drained.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "kivo_test.h"
#include "objects/objects_internal.h"
#include "objects/through.h"
#include "prefs/preferences.h"
#include "runtime/sched_internal.h"
#include "virtual_time.h"

namespace {

using kivo::test::as_method;
using kivo::test::L;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;

using Bytes = std::vector<unsigned char>;

// ---- a driver the tests add to the layer

struct TestDriver {
    // The driver record comes first, so the TestDriver address is also the driver object (`d.ob`)
    // that ports and the layer are given.
    t_sysmidi_driver d;
    std::vector<std::string> *log;
    const std::vector<std::string> *setup_ports; // "in:NAME" / "out:NAME", made at "setup"; not owned
    // What the "deleteinport" method answers; 0 makes the layer refuse to delete the port.
    short allow_delete;
    // Copied into `d.available` when the layer sends "mididriverinfo"; 0 keeps "adddriver" from
    // adding the driver.
    long available;
};

// Globals, because the class methods are captureless lambdas that cannot reach test locals; SetUp
// clears both.
std::vector<std::string> g_driverlog;
std::vector<Bytes> g_sent;

// Packs the three bytes and keeps `count` of them: count 2 with 0xC0, 5, 99 records {0xC0, 5}.
void driver_send(t_object *, t_sysmidi_port *, long count, long b1, long b2, long b3) {
    Bytes b{static_cast<unsigned char>(b1), static_cast<unsigned char>(b2), static_cast<unsigned char>(b3)};
    b.resize(static_cast<size_t>(count));
    g_sent.push_back(b);
}

// Built once; each method either logs what the layer asked, makes ports, or answers from the
// TestDriver fields, so tests can check the order of driver calls.
t_class *driver_class() {
    static t_class *c = [] {
        t_class *k = class_new("t_sysmidi_driver_test", nullptr, nullptr, sizeof(TestDriver), nullptr, 0);
        class_addmethod(k, as_method(+[](TestDriver *x) { x->d.available = static_cast<char>(x->available); }),
                        "mididriverinfo", 0);
        class_addmethod(k, as_method(+[](TestDriver *x, t_sysmidi *) {
                            // "in:NAME" makes an input port named by the text after 3 characters;
                            // "out:NAME" makes an output port from the text after 4.
                            if (x->setup_ports)
                            for (const std::string &p : *x->setup_ports) {
                                const long input = p.rfind("in:", 0) == 0;
                                sysmidi_createport(sysmidi_uniqueid(), 7, gensym(p.substr(input ? 3 : 4).c_str()),
                                                   &x->d.ob, input,
                                                   SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED);
                            }
                            g_driverlog.push_back("setup");
                        }),
                        "setup", AT_CANT, 0);
        class_addmethod(k, as_method(+[](TestDriver *) { g_driverlog.push_back("openports"); }), "openports", 0);
        class_addmethod(k, as_method(+[](TestDriver *, t_sysmidi_port *p, long previous) {
                            g_driverlog.push_back("portenable " + std::string(p->name->name) + " " +
                                                  std::to_string(previous) + "->" + std::to_string(p->enabled));
                        }),
                        "portenable", AT_CANT, 0);
        // The answer goes through `result`, not a return value.
        class_addmethod(k, as_method(+[](TestDriver *x, t_sysmidi_port *, long, short *result) {
                            *result = x->allow_delete;
                        }),
                        "deleteinport", AT_CANT, 0);
        // Logs the selector, the port name and the driver name when one is given, then makes the
        // input port as dynamic, so it is saved with a "createport" line.
        class_addmethod(k, as_method(+[](TestDriver *x, t_symbol *s, long argc, t_atom *argv) {
                            g_driverlog.push_back(std::string(s->name) + " " + atom_getsym(argv)->name +
                                                  (argc > 1 ? std::string(" ") + atom_getsym(argv + 1)->name : ""));
                            sysmidi_createport(sysmidi_uniqueid(), 0, atom_getsym(argv), &x->d.ob, 1,
                                               SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_DYNAMIC | SYSMIDI_PORT_SAVED);
                        }),
                        "createinport", AT_GIMME, 0);
        // Adds one line under the given symbol; in the saved file it appears as "#MD mysetting
        // 5;".
        class_addmethod(k, as_method(+[](TestDriver *, t_symbol *md, t_binbuf *b) {
                            textpreferences_addraw(b, "ssl", md, gensym("mysetting"), 5L);
                        }),
                        "saveprefs", AT_CANT, 0);
        // Receives that line back when the settings are restored, which the log shows as
        // "mysetting 5".
        class_addmethod(k, as_method(+[](TestDriver *, t_atom_long n) {
                            g_driverlog.push_back("mysetting " + std::to_string(n));
                        }),
                        "mysetting", AT_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Defaults allow deleting and report the driver as available; the driver is only allocated, not
// added to the layer.
TestDriver *new_driver(const char *name, const std::vector<std::string> *ports = nullptr, long available = 1) {
    auto *x = static_cast<TestDriver *>(object_alloc(driver_class()));
    x->d.name = gensym(name);
    x->d.send = driver_send;
    x->log = &g_driverlog;
    x->setup_ports = ports;
    x->allow_delete = 1;
    x->available = available;
    return x;
}

// The driver every test shares: added once, as the layer adds a loaded one.
TestDriver *shared_driver() {
    // Added once per process through the static initialiser, so every test sees the same driver
    // and its name.
    static TestDriver *d = [] {
        TestDriver *x = new_driver("t_sysmidi_driver");
        object_method(sysmidi_getinstance(), gensym("adddriver"), x->d.name, x);
        return x;
    }();
    return d;
}

// ---- listeners on the MIDI buses

struct Heard {
    // The bus the message came through, taken from the recorder's name.
    std::string bus;
    t_sysmidi_port *port;
    std::vector<long> values; // channel buses: values then channel; raw: count
    Bytes bytes;              // raw buses: the copied block
};
// Cleared when a BusListeners is made or destroyed and by tests between cases.
std::vector<Heard> g_heard;

// One per bus; `bus` tells the handler whether the message is raw or channel data.
struct Rec {
    t_object ob;
    t_symbol *bus;
};

t_class *rec_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_midirec", nullptr, nullptr, sizeof(Rec), nullptr, 0);
        // The first atom is the port; buses named "##midiin_" pass a byte block and its length,
        // copied here before it is reused, while the channel buses pass numbers after the port.
        class_addmethod(k, as_method(+[](Rec *x, t_symbol *, long argc, t_atom *argv) {
                            Heard h{x->bus->name, static_cast<t_sysmidi_port *>(atom_getobj(argv)), {}, {}};
                            const bool raw = std::string(x->bus->name).find("##midiin_") == 0;
                            if (raw) {
                                auto *block = static_cast<unsigned char *>(atom_getobj(argv + 1));
                                const long n = static_cast<long>(atom_getlong(argv + 2));
                                h.bytes.assign(block, block + n);
                                h.values.push_back(n);
                            } else {
                                for (long i = 1; i < argc; ++i) h.values.push_back(static_cast<long>(atom_getlong(argv + i)));
                            }
                            g_heard.push_back(h);
                        }),
                        "input", AT_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class BusListeners {
public:
    // Gets each bus by name and adds a recorder to it, so every message on any of the nine buses
    // lands in g_heard in arrival order.
    BusListeners() {
        for (const char *name : {"##stdin_notein##", "##stdin_polyin##", "##stdin_ctlin##", "##stdin_pgmin##",
                                 "##stdin_touchin##", "##stdin_bendin##", "##midiin_midiin##", "##midiin_rtin##",
                                 "##midiin_sysexin##"}) {
            t_through *b = through_new(S(name));
            auto *r = static_cast<Rec *>(object_alloc(rec_class()));
            r->bus = S(name);
            through_add(b, nullptr, r);
            entries_.push_back({b, r});
        }
        g_heard.clear();
    }
    ~BusListeners() {
        // Each recorder is removed and its bus released before the recorder is freed.
        for (auto &[b, r] : entries_) {
            through_rm(b, nullptr, r);
            through_detach(b);
            object_free(r);
        }
        g_heard.clear();
    }

private:
    std::vector<std::pair<t_through *, Rec *>> entries_;
};

// ---- the fixture

constexpr long kRingSize = 150000;

// The layer is one per process, so SetUp empties what earlier tests left and TearDown removes
// every port in both directions.
class SysMidi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(sysmidi_getinstance(), nullptr);
        shared_driver();
        // Packets left by an earlier test would otherwise be read first by this one.
        drain();
        g_driverlog.clear();
        g_sent.clear();
    }
    void TearDown() override {
        drain();
        // Marks every port of inputs and then outputs as deleted and removes them, so names like
        // "twin" start unique in the next test.
        for (long input : {1L, 0L}) {
            sysmidi_iterate([](t_sysmidi_port *p, void *) { p->deleted = 1; }, nullptr, input);
            sysmidi_deletemarked(input);
        }
    }
    t_sysmidi *layer() { return sysmidi_getinstance(); }
    // A flags value of 0 cannot be passed: it means the default of enabled and saved; the driver
    // defaults to the shared one.
    t_sysmidi_port *port(const char *name, long input = 1, t_object *driver = nullptr, long flags = 0) {
        return sysmidi_createport(sysmidi_uniqueid(), 0, S(name), driver ? driver : &shared_driver()->d.ob, input,
                                  flags ? flags : SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED);
    }
    // Empties the ring and releases the record last handed out.
    void drain() {
        // Each call takes one record and returns 0; it returns -1 once the ring is empty, ending
        // the loop.
        while (sysmidi_rcvpacket(nullptr, nullptr, nullptr, nullptr) == 0) {
        }
    }
    // Moves both offsets of the (drained) ring to `at`.
    void place(long at) {
        drain();
        // The offsets are set under the scheduler's clock mutex, the same lock the test takes for
        // any change to them.
        t_systhread_mutex m = scheduler_get_clock_mutex(scheduler_getglobal());
        systhread_mutex_lock(m);
        layer()->readoffset = at;
        layer()->writeoffset = at;
        systhread_mutex_unlock(m);
    }
    struct Packet {
        t_sysmidi_port *port = nullptr;
        Bytes bytes;
        double time = 0;
    };
    // Returns false on an empty ring; otherwise copies the bytes out, since the record they point
    // into can be reused by later writes.
    bool take(Packet *p) {
        unsigned char *data = nullptr;
        long n = 0;
        if (sysmidi_rcvpacket(&p->port, &data, &p->time, &n) != 0) return false;
        p->bytes.assign(data, data + n);
        return true;
    }
    // Deterministic bytes kept below 0x80: seed 3 gives 3, 10, 17 ...; each test picks its own
    // seed.
    static Bytes pattern(size_t n, unsigned seed) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 7 + seed) & 0x7F);
        return b;
    }
};

// Run alone (a process of its own): before any driver is added the poll
// reads no MIDI, and the packet waits in the ring.
TEST(SysMidiAlone, NoDriverReadsNoMidi) {
    // Run in a process of its own, before shared_driver() has added a driver, so no driver is
    // present.
    ASSERT_EQ(sysmidi_hasdriver(), 0);
    EXPECT_EQ(sysmidi_numinports(), 0);
    EXPECT_EQ(sysmidi_getinstance()->inchans, 0);
    t_sysmidi_port *in = sysmidi_createport(sysmidi_uniqueid(), 0, S("lonely"), nullptr, 1, SYSMIDI_PORT_ENABLED);
    const Bytes note{0x90, 60, 100};
    sysmidi_enqbigpacket(in, note.data(), note.size(), 0, 0);
    double now = 0;
    scheduler_gettime(scheduler_getglobal(), &now);
    // Without a driver the poll leaves the packet in the ring, hence haspacket still 1.
    sched_takepoll(1, &now);
    EXPECT_EQ(sysmidi_haspacket(), 1);
    sysmidi_sendbytes(in, 3, 0x90, 1, 2); // no driver: nothing, no crash
}

// ---- the ring

TEST_F(SysMidi, RecordsWrapAtTheRingSizeAndRunIntoTheSlack) {
    // Record overhead is 25 bytes, or 17 when stamped; the write offset wraps to 0 when a record
    // ends at the ring size or beyond, so 150000-25-10 plus 35 lands at 0, while one byte earlier
    // it stays at 149999.
    t_sysmidi_port *in = port("ring in");
    struct Case {
        const char *what;
        long start;       // where the record begins
        size_t length;
        long stamp;
        long next;        // the write offset afterwards
    } cases[] = {
        {"a record ending exactly at the ring size", kRingSize - 25 - 10, 10, 0, 0},
        {"a stamped record ending exactly there", kRingSize - 17 - 10, 10, 1, 0},
        {"one ending a byte short", kRingSize - 25 - 11, 10, 0, kRingSize - 1},
        {"one starting at 149,990 runs into the slack", 149990, 100, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        place(c.start);
        const Bytes b = pattern(c.length, 3);
        // A non-zero stamp means the time is taken from the scheduler when read, not stored.
        sysmidi_enqbigpacket(in, b.data(), b.size(), c.stamp, 42.0);
        EXPECT_EQ(layer()->writeoffset, c.next);
        // The next record goes where the offset says and reads back whole.
        const Bytes b2 = pattern(20, 9);
        // The second record starts wherever the first left the offset, including 149999, where it
        // must run into the slack.
        sysmidi_enqbigpacket(in, b2.data(), b2.size(), 0, 43.0);
        Packet p;
        ASSERT_TRUE(take(&p));
        EXPECT_EQ(p.port, in);
        EXPECT_EQ(p.bytes, b);
        ASSERT_TRUE(take(&p));
        EXPECT_EQ(p.bytes, b2);
        EXPECT_EQ(p.time, 43.0);
        // Both records read means the read offset has caught up with the write offset.
        EXPECT_EQ(layer()->readoffset, layer()->writeoffset);
        EXPECT_EQ(sysmidi_haspacket(), 0);
    }
}

TEST_F(SysMidi, StampedPacketsTakeTheSchedulerTimeWhenRead) {
    // Virtual time starts at 1000, so the stamped packet read 150 ms later must report 1150.
    kivo::test::VirtualTime vt(1000.0);
    t_sysmidi_port *in = port("stamp in");
    place(0);
    const Bytes note{0x90, 60, 100};
    sysmidi_enqbigpacket(in, note.data(), note.size(), 1, 5.0);
    // A stamped 3-byte note takes 17+3 = 20 bytes, an unstamped one 25+3 = 28, so the two end at
    // 48.
    EXPECT_EQ(layer()->writeoffset, 17 + 3) << "a stamped record stores no time";
    sysmidi_enqbigpacket(in, note.data(), note.size(), 0, 5.0);
    EXPECT_EQ(layer()->writeoffset, 17 + 3 + 25 + 3);
    vt.advance(150);
    Packet p;
    ASSERT_TRUE(take(&p));
    double now = 0;
    clock_getftime(&now);
    EXPECT_EQ(p.time, now);
    EXPECT_EQ(p.time, 1150.0);
    ASSERT_TRUE(take(&p));
    EXPECT_EQ(p.time, 5.0);
}

TEST_F(SysMidi, DisabledPortsAndEmptyPacketsQueueNothing) {
    t_sysmidi_port *in = port("off in");
    const Bytes note{0x90, 60, 100};
    // A disabled port, a zero length, null data and a null port each queue nothing.
    sysmidi_doportenable(in, 0);
    sysmidi_enqbigpacket(in, note.data(), note.size(), 0, 0);
    sysmidi_enqbigpacket(port("on in"), note.data(), 0, 0, 0);
    sysmidi_enqbigpacket(port("on in 2"), nullptr, 3, 0, 0);
    sysmidi_enqbigpacket(nullptr, note.data(), 3, 0, 0);
    EXPECT_EQ(sysmidi_haspacket(), 0);
    // An empty ring answers -1.
    EXPECT_EQ(sysmidi_rcvpacket(nullptr, nullptr, nullptr, nullptr), -1);
    // Any non-zero value enables the port and is stored as 1.
    sysmidi_doportenable(in, 5);
    EXPECT_EQ(in->enabled, 1);
    sysmidi_enqbigpacket(in, note.data(), note.size(), 0, 0);
    EXPECT_EQ(sysmidi_haspacket(), 1);
}

// A port deleted while its packets wait in the ring: they are never handed
// out (the record would point at freed memory); other ports' packets are.
TEST_F(SysMidi, PacketsOfADeletedPortAreSkipped) {
    // The stamped packet of the deleted port is skipped too, so only the kept port's packet is
    // read.
    t_sysmidi_port *gone = port("going in");
    t_sysmidi_port *kept = port("staying in");
    const Bytes a{0x90, 1, 1}, b{0x90, 2, 2}, c{0x90, 3, 3};
    sysmidi_enqbigpacket(gone, a.data(), a.size(), 0, 0);
    sysmidi_enqbigpacket(kept, b.data(), b.size(), 0, 0);
    sysmidi_enqbigpacket(gone, c.data(), c.size(), 1, 0);
    gone->deleted = 1;
    sysmidi_deletemarked(1);
    Packet p;
    ASSERT_TRUE(take(&p));
    EXPECT_EQ(p.port, kept);
    EXPECT_EQ(p.bytes, b);
    EXPECT_FALSE(take(&p));
    EXPECT_EQ(sysmidi_haspacket(), 0);
}

TEST_F(SysMidi, AFullRingDropsWholePacketsAndCountsThem) {
    t_sysmidi_port *in = port("full in");
    // Starting at offset 0, the held record lies at the start of the ring, where wrapping writes
    // would land.
    place(0);
    // The first packet is taken: its bytes must survive everything after.
    const Bytes first = pattern(1000, 1);
    sysmidi_enqbigpacket(in, first.data(), first.size(), 0, 1);
    unsigned char *held = nullptr;
    long heldlen = 0;
    // The record stays in use until the next read, so its bytes must stay intact even when the
    // ring fills.
    ASSERT_EQ(sysmidi_rcvpacket(nullptr, &held, nullptr, &heldlen), 0);

    const long dropped = sysmidi_droppedpackets();
    std::deque<Bytes> queued;
    // Writes packets of 977 to 1026 bytes until the first drop, keeping each accepted one to
    // compare in order later.
    for (unsigned i = 0; sysmidi_droppedpackets() == dropped; ++i) {
        Bytes b = pattern(977 + i % 50, i);
        sysmidi_enqbigpacket(in, b.data(), b.size(), 0, i);
        if (sysmidi_droppedpackets() == dropped) queued.push_back(std::move(b));
        // Guards against an endless loop should packets never be dropped.
        ASSERT_LT(i, 1000u) << "the ring never filled";
    }
    EXPECT_GT(queued.size(), 140u) << "most of the ring is used";
    // A small packet may still fit; then the next one must not.
    const Bytes tiny{0xF8};
    for (int i = 0; i < 200; ++i) sysmidi_enqbigpacket(in, tiny.data(), 1, 0, 0);
    // The loop ended with one drop; more than one more means at least one tiny packet was dropped
    // too.
    EXPECT_GT(sysmidi_droppedpackets(), dropped + 1);
    EXPECT_EQ(Bytes(held, held + heldlen), first) << "the record in use was overwritten";

    Packet p;
    size_t tinies = 0;
    // Tiny packets that fit may come between the big ones; the rest must match the queued packets
    // one for one, in order.
    while (take(&p)) {
        if (p.bytes == tiny) {
            ++tinies;
            continue;
        }
        ASSERT_FALSE(queued.empty());
        EXPECT_EQ(p.bytes, queued.front());
        queued.pop_front();
    }
    EXPECT_TRUE(queued.empty());
    EXPECT_LT(tinies, 200u);
    // Room again once read.
    sysmidi_enqbigpacket(in, first.data(), first.size(), 0, 1);
    ASSERT_TRUE(take(&p));
    EXPECT_EQ(p.bytes, first);
}

TEST_F(SysMidi, LongPacketsAreSplitInOrderNearTheEnd) {
    t_sysmidi_port *in = port("sysex in");
    Bytes sysex = pattern(5000, 5);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    struct Case {
        long start;
        size_t records;
    } cases[] = {{0, 1}, {149000, 2}, {149999, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        place(c.start);
        sysmidi_enqbigpacket(in, sysex.data(), sysex.size(), 0, 7);
        Bytes joined;
        size_t records = 0;
        Packet p;
        while (take(&p)) {
            ++records;
            EXPECT_EQ(p.time, 7.0);
            joined.insert(joined.end(), p.bytes.begin(), p.bytes.end());
        }
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(joined, sysex);
    }
    // More than the ring holds is dropped, not written.
    const long dropped = sysmidi_droppedpackets();
    // One byte more than the ring size is refused whole: the drop count goes up by one and nothing
    // is queued.
    Bytes huge(kRingSize + 1, 0x10);
    sysmidi_enqbigpacket(in, huge.data(), huge.size(), 0, 0);
    EXPECT_EQ(sysmidi_droppedpackets(), dropped + 1);
    EXPECT_EQ(sysmidi_haspacket(), 0);
}

// Packets of any length, reads interleaved: what is read is exactly what
// was accepted, in order, and nothing crashes.
TEST_F(SysMidi, RandomPacketLengthsReadBackExactly) {
    // Lengths up to 5000, with some empty and some of 400000 that cannot fit, random stamps and 0
    // to 2 reads per write.
    t_sysmidi_port *in = port("fuzz in");
    std::mt19937 rng(1234);
    Bytes expected, got;
    Packet p;
    for (int i = 0; i < 3000; ++i) {
        size_t n = rng() % 5001;
        if (i % 500 == 7) n = 0;
        if (i % 700 == 11) n = 400000;
        const Bytes b = pattern(n, static_cast<unsigned>(i));
        const long dropped = sysmidi_droppedpackets();
        sysmidi_enqbigpacket(in, b.data(), b.size(), static_cast<t_ptr_int>(rng() % 2), 0);
        // Only packets not counted as dropped are expected back, as one byte stream in order.
        if (sysmidi_droppedpackets() == dropped) expected.insert(expected.end(), b.begin(), b.end());
        for (unsigned r = rng() % 3; r > 0 && take(&p); --r) got.insert(got.end(), p.bytes.begin(), p.bytes.end());
    }
    while (take(&p)) got.insert(got.end(), p.bytes.begin(), p.bytes.end());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// ---- ports and messages

TEST_F(SysMidi, NameAndPositionLookups) {
    // Two ports share the name "twin"; exact lookups return the first of them.
    t_sysmidi_port *a = port("twin");
    t_sysmidi_port *b = port("twin");
    t_sysmidi_port *c = port("other synth");
    EXPECT_EQ(sysmidi_nametoport(S("twin"), 1), a) << "the first of two same names";
    EXPECT_EQ(sysmidi_nametoport(S("twin"), 0), nullptr);
    EXPECT_EQ(sysmidi_idtoport(b->id, 1), b);
    // Flag 1 matches part of a name: "synth" finds "other synth", but "Synth" finds nothing.
    EXPECT_EQ(sysmidi_nametoport_flags(S("synth"), 1, 1), c);
    EXPECT_EQ(sysmidi_nametoport_flags(S("Synth"), 1, 1), nullptr) << "partial names are case-sensitive";
    a->deleted = 1;
    EXPECT_EQ(sysmidi_nametoport(S("twin"), 1), a) << "exact names see marked ports";
    EXPECT_EQ(sysmidi_nametoport_flags(S("twi"), 1, 1), b) << "partial names skip them";
    // Positions skip marked ports, so position 0 is b and c is at 1, and the marked a has none.
    EXPECT_EQ(sysmidi_indextoport(0, 1), b);
    EXPECT_EQ(sysmidi_porttoindex(c, 1), 1);
    EXPECT_EQ(sysmidi_porttoindex(a, 1), -1);
    EXPECT_EQ(sysmidi_indextoname(0, 1), S("twin")) << "names by position count marked ports";
    EXPECT_EQ(sysmidi_indextoname(3, 1), nullptr);
    // The marked port is still counted, so three input ports give 48 input channels.
    EXPECT_EQ(sysmidi_numinports(), 3);
    EXPECT_EQ(sysmidi_inchans(), 48);

    // "abbrev" with position 0 reaches the first unmarked port.
    object_method_typed(layer(), S("abbrev"), 3, std::vector<t_atom>{Y("innum"), L(0), L(4)}.data(), nullptr);
    EXPECT_EQ(a->abbrev, 0);
    EXPECT_EQ(b->abbrev, 4);
    EXPECT_EQ(sysmidi_abbrevtoport(4, 1), b);
    // "portoffset" finds the port by name and gives it offset 32, so lookups by offset and by id
    // agree.
    object_method_typed(layer(), S("portoffset"), 3, std::vector<t_atom>{Y("innum"), Y("other synth"), L(32)}.data(),
                        nullptr);
    EXPECT_EQ(sysmidi_offsettoport(32, 1), c);
    EXPECT_EQ(sysmidi_idtooffset(c->id, 1), 32);
    EXPECT_EQ(sysmidi_getportname_decorated(c), S("other synth"));
    // Disabling by name adds " (disabled)" to the decorated name and tells the driver the old and
    // new state, 1->0.
    object_method_typed(layer(), S("portenable"), 2, std::vector<t_atom>{Y("other synth"), L(0)}.data(), nullptr);
    EXPECT_EQ(sysmidi_getportname_decorated(c), S("other synth (disabled)"));
    EXPECT_EQ(g_driverlog, (std::vector<std::string>{"portenable other synth 1->0"}));
}

TEST_F(SysMidi, AutosetupGivesLettersAndOffsetsInListOrder) {
    t_sysmidi_port *in[] = {port("in a"), port("in b"), port("in c")};
    t_sysmidi_port *out[] = {port("out a", 0), port("out b", 0)};
    // Ports get abbreviations 1, 2, 3 (printed as a, b, c) and offsets 0, 16, 32 in list order,
    // counted separately for outputs.
    object_method(layer(), S("autosetup"));
    const char *letters = "abc";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(in[i]->abbrev + 96, letters[i]);
        EXPECT_EQ(in[i]->offset, 16 * i);
    }
    EXPECT_EQ(out[1]->abbrev, 2);
    EXPECT_EQ(out[1]->offset, 16);
}

// Each request should post exactly the expected text through texts(1), or nothing when it
// succeeds.
TEST_F(SysMidi, PortRequestsByMessage) {
    port("kept");
    struct Case {
        const char *selector;
        std::vector<t_atom> args;
        const char *error; // null: none
    } cases[] = {
        {"deleteinport", {}, "sysmidi: deleteinport: missing arguments"},
        {"deleteinport", {L(3)}, "sysmidi: deleteinport: bad arguments"},
        {"deleteinport", {Y("nowhere")}, "sysmidi: deleteinport: no port nowhere"},
        {"createinport", {Y("kept")}, "sysmidi: createinport: port kept already exists"},
        {"createinport", {Y("new"), Y("nodriver")}, "sysmidi: createinport: no driver nodriver"},
        {"createoutport", {Y("new"), Y("T_SYSMIDI_DRIVER")},
         "sysmidi: createoutport: t_sysmidi_driver does not support dynamic port creation"},
        {"createinport", {Y("made"), Y("T_SYSMIDI_DRIVER")}, nullptr},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.selector);
        PostCapture capture;
        object_method_typed(layer(), S(c.selector), static_cast<long>(c.args.size()), c.args.data(), nullptr);
        const auto errors = capture.texts(1);
        if (c.error) {
            EXPECT_EQ(errors, std::vector<std::string>{c.error});
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
    // Only the successful request reaches the driver, with the driver name as given.
    EXPECT_EQ(g_driverlog, std::vector<std::string>{"createinport made T_SYSMIDI_DRIVER"});
    ASSERT_NE(sysmidi_nametoport(S("made"), 1), nullptr);

    // The driver refuses: the port stays.
    shared_driver()->allow_delete = 0;
    PostCapture capture;
    t_atom kept = Y("kept");
    object_method_typed(layer(), S("deleteinport"), 1, &kept, nullptr);
    EXPECT_EQ(capture.texts(1), std::vector<std::string>{"sysmidi: deleteinport: port kept cannot be deleted"});
    EXPECT_NE(sysmidi_nametoport(S("kept"), 1), nullptr);
    shared_driver()->allow_delete = 1;
    object_method_typed(layer(), S("deleteinport"), 1, &kept, nullptr);
    EXPECT_EQ(sysmidi_nametoport(S("kept"), 1), nullptr);
}

TEST_F(SysMidi, ConsolePortTable) {
    t_sysmidi_port *a = port("keys");
    // Abbreviation 1 is printed as the letter a and 0 as "-", with the offset last.
    a->abbrev = 1;
    a->offset = 16;
    t_sysmidi_port *b = port("synth", 0);
    PostCapture capture;
    // The application object's "midilist" posts the same table.
    object_method_typed(gensym("kivo")->thing, S("midilist"), 0, nullptr, nullptr);
    std::vector<std::string> lines;
    for (auto &e : capture.take()) lines.push_back(e.text);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "input ports", " 1 -- keys (t_sysmidi_driver) a 0 " + std::to_string(a->id) + " 16",
                         "output ports", " 1 -- synth (t_sysmidi_driver) - 0 " + std::to_string(b->id) + " 0"}));
}

TEST_F(SysMidi, OutputGoesToThePortsDriver) {
    t_sysmidi_port *out = port("out", 0);
    sysmidi_sendbytes(out, 2, 0xC0, 5, 99);
    // A zeroed port has no driver, so it sends nothing, like a null port.
    t_sysmidi_port orphan{};
    sysmidi_sendbytes(&orphan, 3, 0x90, 1, 2);
    sysmidi_sendbytes(nullptr, 3, 0x90, 1, 2);
    // Only the port with a driver sends, and count 2 keeps two of the three bytes.
    EXPECT_EQ(g_sent, (std::vector<Bytes>{{0xC0, 5}}));
}

TEST_F(SysMidi, DriversThatCannotRunAreNotAdded) {
    const long before = linklist_getsize(layer()->drivers);
    const std::vector<std::string> ports{"in:never"};
    // `available` is 0 and the port list would make "never" at setup.
    TestDriver *off = new_driver("t_sysmidi_driver_off", &ports, 0);
    object_method(layer(), S("adddriver"), off->d.name, off);
    // The driver is not added and its setup never runs, so no port is made.
    EXPECT_EQ(linklist_getsize(layer()->drivers), before);
    EXPECT_EQ(sysmidi_nametoport(S("never"), 1), nullptr);
}

// ---- settings files

std::string prefs_file(const char *name) {
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
    short folder = 0;
    EXPECT_EQ(preferences_path("", 1, &folder), 0);
    char native[KIVO_PATH_MAX];
    EXPECT_EQ(path_toabsolutesystempath(folder, name, native), 0);
    return native;
}

// A missing file reads as an empty string.
std::string slurp(const std::string &file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(SysMidi, SettingsAreWrittenAndReadBackWhenTheDriverIsAdded) {
    TestDriver *first = new_driver("t_sysmidi_driver_rt");
    // Only ports of this driver with the saved flag are written, so the unsaved port and the
    // shared driver's port are left out.
    t_sysmidi_port *in = port("rt in", 1, &first->d.ob);
    t_sysmidi_port *dyn = port("rt dyn", 1, &first->d.ob,
                               SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED | SYSMIDI_PORT_DYNAMIC);
    t_sysmidi_port *out = port("rt out", 0, &first->d.ob);
    port("rt unsaved", 1, &first->d.ob, SYSMIDI_PORT_ENABLED);
    port("other driver's", 1);
    in->abbrev = 3;
    in->offset = 32;
    dyn->abbrev = 0;
    out->enabled = 0;
    sysmidi_savedriverprefs(&first->d.ob, layer());
    const std::string file = prefs_file("midi@t_sysmidi_driver_rt.txt");
    // The header's empty symbol is written in the text writer's own form.
    std::vector<std::string> lines;
    {
        std::istringstream text(slurp(file));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("kivo midi driverselect", 0), 0u) << lines.front();
    // Each saved port gets abbreviation, offset and enable lines; a dynamic port is preceded by a
    // "createport" line; the driver's own line comes last.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"#SM portabbrev innum \"rt in\" 3;",
                                        "#SM portoffset innum \"rt in\" 32;",
                                        "#SM portenable \"rt in\" 1 0;",
                                        "#SM createport innum \"rt dyn\";",
                                        "#SM portabbrev innum \"rt dyn\" 0;",
                                        "#SM portoffset innum \"rt dyn\" 0;",
                                        "#SM portenable \"rt dyn\" 1 0;",
                                        "#SM portabbrev outnum \"rt out\" 0;",
                                        "#SM portoffset outnum \"rt out\" 0;",
                                        "#SM portenable \"rt out\" 0 1;",
                                        "#MD mysetting 5;"}));
    // A line for a port that is gone, and a line that is not a message.
    std::ofstream(file, std::ios::app) << "#SM portabbrev innum vanished 9;\n#SM portoffset innum \"rt in\";\n";
    // Removes every port, the shared driver's too, so the driver can be added again as if new.
    TearDown();
    object_free(first);

    // Added again with the same ports: the file gives them their settings.
    const std::vector<std::string> ports{"in:rt in", "out:rt out"};
    // Setup makes "rt in" and "rt out" again; reading the file then applies their saved settings.
    TestDriver *again = new_driver("t_sysmidi_driver_rt", &ports);
    PostCapture capture;
    object_method(layer(), S("adddriver"), again->d.name, again);
    in = sysmidi_nametoport(S("rt in"), 1);
    out = sysmidi_nametoport(S("rt out"), 0);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(in->abbrev, 3);
    EXPECT_EQ(in->offset, 32);
    EXPECT_EQ(out->enabled, 0);
    EXPECT_EQ(in->driver, &again->d.ob);
    // The "createport" line asks the driver to make "rt dyn", and the "#MD" line is delivered to
    // the driver as "mysetting".
    EXPECT_EQ(g_driverlog, (std::vector<std::string>{"setup", "portenable rt in 1->1", "createinport rt dyn t_sysmidi_driver_rt",
                                                     "portenable rt dyn 1->1", "portenable rt out 1->0", "mysetting 5"}));
    EXPECT_NE(sysmidi_nametoport(S("rt dyn"), 1), nullptr) << "a \"createport\" line makes the port again";
    // Reading the settings does not leave "#MD" bound to an object.
    EXPECT_EQ(gensym("#MD")->thing, nullptr);
}

TEST_F(SysMidi, BrokenSettingsFilesDoNotHurt) {
    // Empty, cut short, unreadable bytes, missing arguments and unknown or huge values.
    const std::vector<std::string> scripts = {
        "", "kivo midi driverselect;\n#SM portabbrev innum", "\x01\x02\xff\xfe;;;\n", "#SM portenable;\n#SM;\n",
        "kivo midi driverselect;\n#SM abbrev innum 999999999999 3;\n#SM driver 5;\n"};
    for (const std::string &text : scripts) {
        // Each script replaces the whole file before the driver is restored from it.
        std::ofstream(prefs_file("midi@t_sysmidi_driver_bad.txt"), std::ios::trunc) << text;
        TestDriver *d = new_driver("t_sysmidi_driver_bad");
        sysmidi_restoreprefs(&d->d.ob);
        object_free(d);
    }
    // Even after broken files, "#MD" is not left bound.
    EXPECT_EQ(gensym("#MD")->thing, nullptr);
}

TEST_F(SysMidi, TheApplicationForwardsMidiMessages) {
    t_sysmidi_port *in = port("app in");
    std::vector<t_atom> args{Y("portabbrev"), Y("innum"), Y("app in"), L(5)};
    // The application passes the rest of "midi" on to the layer as a message of its own.
    object_method_typed(gensym("kivo")->thing, S("midi"), static_cast<long>(args.size()), args.data(), nullptr);
    EXPECT_EQ(in->abbrev, 5);
}

// ---- the bus senders

TEST_F(SysMidi, PacketsReachTheBusesOfTheirKind) {
    BusListeners listening;
    t_sysmidi_port *in = port("bus in");
    // With offset 16, channel 2 (0x91) is reported as 18 and channel 1 as 17.
    in->offset = 16;
    t_scheduler *g = scheduler_getglobal();
    struct Case {
        Bytes packet;
        std::string bus;
        // Numbers after the port: note and velocity then channel, or value then channel.
        std::vector<long> values;
    } cases[] = {
        {{0x91, 60, 100}, "##stdin_notein##", {60, 100, 18}},
        {{0x81, 60, 64}, "##stdin_notein##", {60, 0, 18}},
        {{0xA0, 61, 5}, "##stdin_polyin##", {61, 5, 17}},
        {{0xB0, 7, 99}, "##stdin_ctlin##", {7, 99, 17}},
        {{0xC2, 9}, "##stdin_pgmin##", {9, 19}},
        {{0xD0, 44}, "##stdin_touchin##", {44, 17}},
        {{0xE0, 0x11, 0x40}, "##stdin_bendin##", {64, 17}},
        {{0x90, 62}, "##stdin_notein##", {62, 0, 17}}, // cut short: no bytes past the end
        {{62, 70}, "##stdin_notein##", {62, 70, 17}},  // running status
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bus);
        g_heard.clear();
        // The packet is copied, so the raw bus is compared with the original bytes.
        Bytes copy = c.packet;
        sched_midipacket_scheduler(in, copy.data(), static_cast<long>(copy.size()), g, 10);
        // Each packet goes first to the raw midiin bus, then to the bus of its kind.
        ASSERT_EQ(g_heard.size(), 2u);
        EXPECT_EQ(g_heard[0].bus, "##midiin_midiin##");
        EXPECT_EQ(g_heard[0].bytes, c.packet);
        EXPECT_EQ(g_heard[1].bus, c.bus);
        EXPECT_EQ(g_heard[1].port, in);
        EXPECT_EQ(g_heard[1].values, c.values);
    }
    g_heard.clear();
    // A real-time byte goes only to the rtin bus, not to midiin.
    Bytes tick{0xF8};
    sched_midipacket_scheduler(in, tick.data(), 1, g, 10);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].bus, "##midiin_rtin##");

    g_heard.clear();
    // Sysex split over two calls: each part reaches midiin and sysexin, and the closing 0xF7
    // leaves the port out of sysex.
    Bytes sx1{0xF0, 0x43, 0x10}, sx2{0x22, 0xF7};
    sched_midipacket_scheduler(in, sx1.data(), 3, g, 10);
    sched_midipacket_scheduler(in, sx2.data(), 2, g, 10);
    std::vector<std::string> buses;
    for (auto &h : g_heard) buses.push_back(h.bus);
    EXPECT_EQ(buses, (std::vector<std::string>{"##midiin_midiin##", "##midiin_sysexin##", "##midiin_midiin##",
                                               "##midiin_sysexin##"}));
    EXPECT_EQ(g_heard[3].bytes, sx2);
    EXPECT_EQ(in->insysex, 0);
}

TEST_F(SysMidi, RingPacketsReachTheBusesThroughThePoll) {
    BusListeners listening;
    t_sysmidi_port *in = port("poll in");
    const Bytes note{0x90, 60, 100};
    sysmidi_enqbigpacket(in, note.data(), note.size(), 0, 0);
    double now = 0;
    scheduler_gettime(scheduler_getglobal(), &now);
    sched_takepoll(1, &now);
    ASSERT_EQ(g_heard.size(), 2u);
    // Offset 0 reports channel 1 as 1.
    EXPECT_EQ(g_heard[1].values, (std::vector<long>{60, 100, 1}));
    EXPECT_EQ(sysmidi_haspacket(), 0);
}

} // namespace
