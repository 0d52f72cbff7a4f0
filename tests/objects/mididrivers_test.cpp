// The MIDI drivers "loopback.kvo" and "alsa.kvo", loaded from the folder
// they are built into and added to the MIDI layer as it adds the drivers it
// finds at start-up. Ports are addressed by name, so the loopback tests run
// whether or not this machine has an ALSA sequencer; the ALSA device tests
// need /dev/snd/seq and make their own sequencer client to talk to Kivo.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "objects/objects_internal.h"

namespace {

using kivo::test::S;
using Bytes = std::vector<unsigned char>;

bool have_sequencer() {
    struct stat st;
    return stat("/dev/snd/seq", &st) == 0;
}

// Puts the drivers' folder on the search path, once.
void find_drivers() {
    static bool done = [] {
        short folder = 0;
        char file[KIVO_FILENAME_MAX];
        EXPECT_EQ(path_frompathname(KIVO_MIDIDRIVERS_DIR, &folder, file), 0) << KIVO_MIDIDRIVERS_DIR;
        path_addsearchpath(folder, 0);
        return true;
    }();
    (void)done;
}

// A driver instance made as the layer makes one, with "#SM_DI" bound.
t_object *instantiate(const char *cls) {
    find_drivers();
    t_object *layer = S("#SM")->thing;
    S("#SM_DI")->thing = layer;
    auto *d = static_cast<t_object *>(newinstance(S(cls), 0, nullptr));
    S("#SM_DI")->thing = nullptr;
    return d;
}

t_sysmidi_driver *as_driver(t_object *o) {
    return reinterpret_cast<t_sysmidi_driver *>(o);
}

// The driver owning the first port of that name, adding a new instance of
// the class to the layer when there is none yet.
t_object *driver_with_port(const char *cls, const char *port, long input) {
    if (t_sysmidi_port *p = sysmidi_nametoport(S(port), input)) return p->driver;
    t_object *layer = S("#SM")->thing;
    if (!layer) return nullptr;
    t_object *d = instantiate(cls);
    if (!d) return nullptr;
    object_method(layer, S("adddriver"), S(cls), d);
    t_sysmidi_port *p = sysmidi_nametoport(S(port), input);
    return p ? p->driver : nullptr;
}

struct Packet {
    t_sysmidi_port *port = nullptr;
    Bytes bytes;
};

// The next packet of that port from the ring, taken directly (nothing here
// pumps the main thread, so no scheduler poll competes for it).
bool next_packet(t_sysmidi_port *port, Packet *out, int timeout_ms = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        t_sysmidi_port *p = nullptr;
        unsigned char *bytes = nullptr;
        double time = 0;
        long length = 0;
        if (sysmidi_rcvpacket(&p, &bytes, &time, &length) == 0) {
            if (p != port) continue; // another port's traffic
            out->port = p;
            out->bytes.assign(bytes, bytes + length);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Empties the ring, so a test sees only its own packets.
void drain_ring() {
    t_sysmidi_port *port = nullptr;
    unsigned char *bytes = nullptr;
    double time = 0;
    long length = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (sysmidi_rcvpacket(&port, &bytes, &time, &length) == 0) {
    }
}

std::vector<t_sysmidi_port *> ports_of(t_object *driver, long input) {
    std::vector<t_sysmidi_port *> found;
    struct Ctx {
        t_object *driver;
        std::vector<t_sysmidi_port *> *found;
    } ctx{driver, &found};
    sysmidi_iterate(
        [](t_sysmidi_port *p, void *data) {
            auto *c = static_cast<Ctx *>(data);
            if (p->driver == c->driver && !p->deleted) c->found->push_back(p);
        },
        &ctx, input);
    return found;
}

// ---- loopback

TEST(LoopbackDriver, MakesOneEnabledSavedPortEachWayInputFirst) {
    t_object *d = driver_with_port("loopback", "loopback", 1);
    ASSERT_NE(d, nullptr) << "the layer did not add the loopback driver";
    EXPECT_EQ(as_driver(d)->name, S("loopback"));
    EXPECT_TRUE(as_driver(d)->available);
    const auto in = ports_of(d, 1), out = ports_of(d, 0);
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], sysmidi_nametoport(S("loopback"), 0));
    EXPECT_LT(in[0]->id, out[0]->id) << "the input port is made first";
    for (t_sysmidi_port *p : {in[0], out[0]}) {
        EXPECT_EQ(p->name, S("loopback"));
        EXPECT_TRUE(p->enabled);
        EXPECT_TRUE(p->saved);
        EXPECT_FALSE(p->dynamic);
    }
}

TEST(LoopbackDriver, SentMessagesComeBackInOrderOnePacketEach) {
    ASSERT_NE(driver_with_port("loopback", "loopback", 1), nullptr);
    t_sysmidi_port *in = sysmidi_nametoport(S("loopback"), 1);
    t_sysmidi_port *out = sysmidi_nametoport(S("loopback"), 0);
    ASSERT_TRUE(in && out);
    drain_ring();
    // Bytes beyond the count mean nothing and must not come back.
    struct {
        long count, b1, b2, b3;
        Bytes want;
    } const cases[] = {
        {3, 0x90, 60, 100, {0x90, 60, 100}},
        {1, 0xF8, 0x11, 0x22, {0xF8}},
        {2, 0xC3, 5, 0x7F, {0xC3, 5}},
        {3, 0x80, 60, 64, {0x80, 60, 64}},
    };
    for (const auto &c : cases) sysmidi_sendbytes(out, c.count, c.b1, c.b2, c.b3);
    for (const auto &c : cases) {
        Packet p;
        ASSERT_TRUE(next_packet(in, &p)) << "no packet for status " << c.b1;
        EXPECT_EQ(p.bytes, c.want);
    }
    Packet extra;
    EXPECT_FALSE(next_packet(in, &extra, 50)) << "one packet per message";
}

TEST(LoopbackDriver, DropsBadCountsAndSendsOfADisabledPort) {
    ASSERT_NE(driver_with_port("loopback", "loopback", 1), nullptr);
    t_sysmidi_port *in = sysmidi_nametoport(S("loopback"), 1);
    t_sysmidi_port *out = sysmidi_nametoport(S("loopback"), 0);
    ASSERT_TRUE(in && out);
    drain_ring();
    sysmidi_sendbytes(out, 0, 0x90, 60, 100);
    sysmidi_sendbytes(out, 4, 0x90, 60, 100);
    sysmidi_sendbytes(out, -1, 0x90, 60, 100);
    out->enabled = 0;
    sysmidi_sendbytes(out, 3, 0x90, 61, 100);
    out->enabled = 1;
    sysmidi_sendbytes(out, 3, 0x90, 62, 100);
    Packet p;
    ASSERT_TRUE(next_packet(in, &p));
    EXPECT_EQ(p.bytes, (Bytes{0x90, 62, 100})) << "only the good send of the enabled port comes back";
    EXPECT_FALSE(next_packet(in, &p, 50));
}

// An instance of its own, outside the layer's driver list: its ports are
// taken out of the layer before it is freed.
TEST(LoopbackDriver, StopAndFreeEndThePlaybackThread) {
    for (bool stop_first : {true, false}) {
        SCOPED_TRACE(stop_first ? "stop, then free" : "free while running");
        t_object *d = instantiate("loopback");
        ASSERT_NE(d, nullptr);
        object_method(d, S("mididriverinfo"));
        ASSERT_TRUE(as_driver(d)->available);
        object_method(d, S("setup"), S("#SM")->thing);
        const auto in = ports_of(d, 1), out = ports_of(d, 0);
        ASSERT_EQ(in.size(), 1u);
        ASSERT_EQ(out.size(), 1u);
        drain_ring();
        as_driver(d)->send(d, out[0], 3, 0x90, 60, 1);
        Packet p;
        EXPECT_TRUE(next_packet(in[0], &p)) << "plays back before it stops";
        if (stop_first) {
            object_method(d, S("stop"));
            as_driver(d)->send(d, out[0], 3, 0x90, 60, 2);
            EXPECT_FALSE(next_packet(in[0], &p, 50)) << "nothing is played after \"stop\"";
            object_method(d, S("stop")); // twice is harmless
        }
        in[0]->deleted = 1;
        out[0]->deleted = 1;
        sysmidi_deletemarked(1);
        sysmidi_deletemarked(0);
        object_free(d); // joins a running thread; must not hang
    }
}

// ---- alsa without a sequencer

TEST(AlsaDriver, IsUnavailableWithoutTheSequencerDevice) {
    if (have_sequencer()) GTEST_SKIP() << "/dev/snd/seq exists here";
    t_object *d = instantiate("alsa");
    ASSERT_NE(d, nullptr) << "alsa.kvo must load without the device";
    EXPECT_EQ(as_driver(d)->name, S("alsa"));
    object_method(d, S("mididriverinfo"));
    EXPECT_FALSE(as_driver(d)->available);
    // The layer frees such a driver; nothing else it could be sent may crash.
    object_method(d, S("setup"), S("#SM")->thing);
    object_method(d, S("openports"));
    EXPECT_TRUE(ports_of(d, 1).empty());
    EXPECT_TRUE(ports_of(d, 0).empty());
    object_method(d, S("stop"));
    object_free(d);
    // Added through the layer, it leaves no port behind.
    t_object *layer = S("#SM")->thing;
    ASSERT_NE(layer, nullptr);
    t_object *added = instantiate("alsa");
    ASSERT_NE(added, nullptr);
    object_method(layer, S("adddriver"), S("alsa"), added);
    EXPECT_EQ(sysmidi_nametoport(S("Kivo in"), 1), nullptr);
    EXPECT_EQ(sysmidi_nametoport(S("Kivo out"), 0), nullptr);
}

// ---- alsa with a sequencer: a client of the test's own talks to Kivo

class AlsaDevice : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_sequencer()) GTEST_SKIP() << "ALSA sequencer not available (/dev/snd/seq missing)";
        t_object *d = driver_with_port("alsa", "Kivo in", 1);
        ASSERT_NE(d, nullptr) << "the alsa driver was not added although /dev/snd/seq exists";
        object_method(d, S("openports")); // whether or not the layer sent it already
        ASSERT_GE(snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK), 0);
        snd_seq_set_client_name(seq, "kivo-test");
    }
    void TearDown() override {
        if (seq) snd_seq_close(seq);
    }
    int make_port(const std::string &name) {
        const unsigned caps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
                              SND_SEQ_PORT_CAP_SUBS_WRITE;
        return snd_seq_create_simple_port(seq, name.c_str(), caps,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    }
    // Runs the main thread (where the driver rescans) until both Kivo
    // ports of that name are there (or both gone).
    static bool wait_ports(const std::string &name, bool present) {
        return kivo::app::mainpump_run_until(
            [&] {
                const bool in = sysmidi_nametoport(S(name.c_str()), 1) != nullptr;
                const bool out = sysmidi_nametoport(S(name.c_str()), 0) != nullptr;
                return in == present && out == present;
            },
            3000);
    }
    // The next note-on that reaches the test's client.
    bool next_noteon(snd_seq_ev_note_t *note) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            snd_seq_event_t *ev = nullptr;
            if (snd_seq_event_input(seq, &ev) >= 0 && ev) {
                if (ev->type == SND_SEQ_EVENT_NOTEON) {
                    *note = ev->data.note;
                    return true;
                }
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    snd_seq_t *seq = nullptr;
};

TEST_F(AlsaDevice, APortOfAnotherClientComesAndGoes) {
    const std::string name = "kivo-test comes and goes";
    const int port = make_port(name);
    ASSERT_GE(port, 0);
    ASSERT_TRUE(wait_ports(name, true)) << "no Kivo port appeared for a new ALSA port";
    EXPECT_TRUE(sysmidi_nametoport(S(name.c_str()), 1)->enabled);
    ASSERT_GE(snd_seq_delete_simple_port(seq, port), 0);
    EXPECT_TRUE(wait_ports(name, false)) << "the Kivo ports outlived the ALSA port";
}

TEST_F(AlsaDevice, ANoteGoesEachWay) {
    const std::string name = "kivo-test notes";
    const int port = make_port(name);
    ASSERT_GE(port, 0);
    ASSERT_TRUE(wait_ports(name, true));
    t_sysmidi_port *in = sysmidi_nametoport(S(name.c_str()), 1);
    t_sysmidi_port *out = sysmidi_nametoport(S(name.c_str()), 0);
    drain_ring();

    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, port);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_noteon(&ev, 2, 60, 100);
    ASSERT_GE(snd_seq_event_output_direct(seq, &ev), 0);
    Packet p;
    ASSERT_TRUE(next_packet(in, &p)) << "the note sent to Kivo did not arrive";
    EXPECT_EQ(p.bytes, (Bytes{0x92, 60, 100}));

    sysmidi_sendbytes(out, 3, 0x91, 62, 90);
    snd_seq_ev_note_t note{};
    ASSERT_TRUE(next_noteon(&note)) << "the note Kivo sent did not arrive";
    EXPECT_EQ(note.channel, 1);
    EXPECT_EQ(note.note, 62);
    EXPECT_EQ(note.velocity, 90);
    snd_seq_delete_simple_port(seq, port);
    wait_ports(name, false);
}

} // namespace
