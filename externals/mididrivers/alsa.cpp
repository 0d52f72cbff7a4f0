/*
 * The external "alsa.kvo": the MIDI driver "alsa", on the ALSA sequencer.
 *
 * Kivo is one sequencer client, "Kivo", with a port "in" that others may
 * write to and a port "out" that others may read from; they are the Kivo
 * ports "Kivo in" and "Kivo out". Every other client's port that can be
 * read becomes a Kivo input port, every one that can be written a Kivo
 * output port, both by the ALSA port's name.
 *
 * Invariants:
 * - Input: once the ports are opened, "in" is connected from every enabled
 *   readable port and from System:Announce. The input thread decodes each
 *   event into one message (no running status) and hands it to the layer
 *   as one stamped packet, on the Kivo port of the event's source ("Kivo
 *   in" when the source is none of the known ports).
 * - Port changes: the input thread only asks (a qelem) for a rescan; the
 *   rescan runs on the main thread, creates the ports that appeared and
 *   marks and deletes those that went. The input thread looks a source up
 *   and enqueues its packet under `ports_lock`, and a port leaves that
 *   table under the same lock before it is marked, so no packet is queued
 *   for a port after its deletion began.
 * - Output: each Kivo output port has its own encoder (a message split
 *   across sends must not mix with another port's), kept until the driver
 *   is freed. Sending takes `out_lock`; events go straight to the port's
 *   ALSA address, or to the subscribers of "out".
 * - No sequencer device: "mididriverinfo" leaves the driver unavailable,
 *   and the layer frees it.
 */
#include <alsa/asoundlib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kivo/kivo.h"
#include "kivo/sysmidi.h"

namespace {

constexpr const char *kSeqDevice = "/dev/snd/seq";
// Encoders cut sysex into events of this many bytes; decoded messages
// other than sysex are at most 3 bytes.
constexpr size_t kEncodeBuffer = 256;
constexpr size_t kDecodeBuffer = 16;

// One output port's encoder and ALSA address.
struct Output {
    snd_midi_event_t *encoder = nullptr; // owned
    int client = -1;                     // -1: to the subscribers of "out"
    int port = -1;
    bool gone = false;                   // the ALSA port went; guarded by out_lock
};

// A Kivo port backed by another client's ALSA port.
struct Entry {
    int client;
    int port;
    std::string name;
    bool input;
    t_sysmidi_port *kport; // borrowed from the layer
    bool connected;        // input only: "in" is connected from it
};

struct Alsa {
    snd_seq_t *seq = nullptr; // owned; open from "mididriverinfo" to "stop"
    int self = -1;            // our client number
    int in = -1;              // our ALSA ports
    int out = -1;
    bool opened = false;      // "openports" came; main thread
    t_sysmidi_port *kin = nullptr;  // "Kivo in", borrowed
    t_sysmidi_port *kout = nullptr; // "Kivo out", borrowed

    std::mutex ports_lock;        // guards `entries` against the input thread
    std::vector<Entry> entries;   // written on the main thread only

    std::mutex out_lock;                          // guards sending and `outputs`' gone flags
    std::vector<std::unique_ptr<Output>> outputs; // owned; until the driver is freed

    std::thread thread;     // the input thread, from "openports" to "stop"
    int wakefd[2] = {-1, -1}; // closing wakefd[1] stops the input thread
    t_qelem *rescan = nullptr; // owned
};

struct t_alsa {
    t_sysmidi_driver d;
    Alsa *impl; // owned
};

t_class *s_class = nullptr;

template <typename F>
method as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

int addr_word(int client, int port) {
    return client * 256 + port;
}

// ---- output

void alsa_send(t_object *driver, t_sysmidi_port *port, long count, long b1, long b2, long b3) {
    Alsa *a = reinterpret_cast<t_alsa *>(driver)->impl;
    if (!a || !port || !port->enabled || count < 1 || count > 3) return;
    auto *o = reinterpret_cast<Output *>(port->data1);
    if (!o) return;
    const long bytes[3] = {b1, b2, b3};
    std::lock_guard<std::mutex> g(a->out_lock);
    if (!a->seq || o->gone) return;
    for (long i = 0; i < count; ++i) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        if (snd_midi_event_encode_byte(o->encoder, static_cast<int>(bytes[i] & 0xFF), &ev) != 1) continue;
        snd_seq_ev_set_source(&ev, a->out);
        if (o->client < 0) snd_seq_ev_set_subs(&ev);
        else snd_seq_ev_set_dest(&ev, o->client, o->port);
        snd_seq_ev_set_direct(&ev);
        // A full output pool drops the event; the timer thread must not block.
        snd_seq_event_output_direct(a->seq, &ev);
    }
}

// ---- ports

struct Found {
    int client;
    int port;
    std::string name;
    bool input;
};

// Every port of the other clients that Kivo can read from (input) or
// write to (output).
std::vector<Found> list_ports(Alsa *a) {
    std::vector<Found> found;
    snd_seq_client_info_t *cinfo;
    snd_seq_port_info_t *pinfo;
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_alloca(&pinfo);
    snd_seq_client_info_set_client(cinfo, -1);
    while (snd_seq_query_next_client(a->seq, cinfo) >= 0) {
        const int client = snd_seq_client_info_get_client(cinfo);
        if (client == SND_SEQ_CLIENT_SYSTEM || client == a->self) continue;
        snd_seq_port_info_set_client(pinfo, client);
        snd_seq_port_info_set_port(pinfo, -1);
        while (snd_seq_query_next_port(a->seq, pinfo) >= 0) {
            const unsigned caps = snd_seq_port_info_get_capability(pinfo);
            if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
            const int port = snd_seq_port_info_get_port(pinfo);
            const char *name = snd_seq_port_info_get_name(pinfo);
            const unsigned rd = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            const unsigned wr = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
            if ((caps & rd) == rd) found.push_back({client, port, name ? name : "", true});
            if ((caps & wr) == wr) found.push_back({client, port, name ? name : "", false});
        }
    }
    return found;
}

bool same(const Entry &e, const Found &f) {
    return e.client == f.client && e.port == f.port && e.input == f.input && e.name == f.name;
}

Output *add_output(Alsa *a, int client, int port) {
    snd_midi_event_t *enc = nullptr;
    if (snd_midi_event_new(kEncodeBuffer, &enc) < 0) return nullptr;
    auto o = std::make_unique<Output>();
    o->encoder = enc;
    o->client = client;
    o->port = port;
    std::lock_guard<std::mutex> g(a->out_lock);
    a->outputs.push_back(std::move(o));
    return a->outputs.back().get();
}

t_sysmidi_port *make_port(t_alsa *x, const char *name, int word, bool input, Output *o) {
    const long flags = SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED;
    t_sysmidi_port *p = sysmidi_createport(sysmidi_uniqueid(), word, gensym(name), &x->d.ob, input ? 1 : 0, flags);
    if (p && o) p->data1 = reinterpret_cast<long>(o);
    return p;
}

void connect_input(Alsa *a, Entry &e) {
    const bool want = a->opened && e.kport && e.kport->enabled;
    if (want == e.connected) return;
    if (want) e.connected = snd_seq_connect_from(a->seq, a->in, e.client, e.port) >= 0;
    else {
        snd_seq_disconnect_from(a->seq, a->in, e.client, e.port);
        e.connected = false;
    }
}

// Main thread: brings the Kivo ports in line with the ALSA ports.
void rescan(t_alsa *x) {
    Alsa *a = x->impl;
    if (!a->seq) return;
    const std::vector<Found> found = list_ports(a);
    bool gone_in = false, gone_out = false;
    {
        std::lock_guard<std::mutex> g(a->ports_lock);
        for (size_t i = 0; i < a->entries.size();) {
            Entry &e = a->entries[i];
            bool present = false;
            for (const Found &f : found) present = present || same(e, f);
            if (present) {
                ++i;
                continue;
            }
            if (e.kport) {
                if (!e.input) {
                    std::lock_guard<std::mutex> o(a->out_lock);
                    if (auto *out = reinterpret_cast<Output *>(e.kport->data1)) out->gone = true;
                }
                e.kport->deleted = 1;
                (e.input ? gone_in : gone_out) = true;
            }
            a->entries.erase(a->entries.begin() + static_cast<long>(i));
        }
    }
    for (const Found &f : found) {
        bool known = false;
        for (const Entry &e : a->entries) known = known || same(e, f);
        if (known) continue;
        Output *o = f.input ? nullptr : add_output(a, f.client, f.port);
        if (!f.input && !o) continue;
        Entry e{f.client, f.port, f.name, f.input, nullptr, false};
        e.kport = make_port(x, f.name.c_str(), addr_word(f.client, f.port), f.input, o);
        if (!e.kport) continue;
        if (e.input) connect_input(a, e);
        std::lock_guard<std::mutex> g(a->ports_lock);
        a->entries.push_back(std::move(e));
    }
    if (gone_in) sysmidi_deletemarked(1);
    if (gone_out) sysmidi_deletemarked(0);
}

// ---- input

void enqueue(Alsa *a, const snd_seq_addr_t &source, const unsigned char *bytes, long n) {
    std::lock_guard<std::mutex> g(a->ports_lock);
    t_sysmidi_port *p = a->kin;
    for (const Entry &e : a->entries)
        if (e.input && e.client == source.client && e.port == source.port) {
            p = e.kport;
            break;
        }
    if (p) sysmidi_enqbigpacket(p, bytes, static_cast<unsigned long>(n), 1, 0.0);
}

void handle(t_alsa *x, snd_midi_event_t *decoder, snd_seq_event_t *ev) {
    Alsa *a = x->impl;
    switch (ev->type) {
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
    case SND_SEQ_EVENT_CLIENT_CHANGE:
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_CHANGE:
        qelem_set(a->rescan);
        return;
    case SND_SEQ_EVENT_SYSEX:
        if (ev->data.ext.len > 0)
            enqueue(a, ev->source, static_cast<const unsigned char *>(ev->data.ext.ptr),
                    static_cast<long>(ev->data.ext.len));
        return;
    default:
        break;
    }
    unsigned char buf[kDecodeBuffer];
    const long n = snd_midi_event_decode(decoder, buf, sizeof buf, ev);
    if (n > 0) enqueue(a, ev->source, buf, n);
}

void input_thread(t_alsa *x) {
    Alsa *a = x->impl;
    snd_midi_event_t *decoder = nullptr;
    if (snd_midi_event_new(kDecodeBuffer, &decoder) < 0) return;
    snd_midi_event_no_status(decoder, 1); // every message with its status byte
    const int nseq = snd_seq_poll_descriptors_count(a->seq, POLLIN);
    std::vector<pollfd> fds(static_cast<size_t>(nseq > 0 ? nseq : 0) + 1);
    fds[0] = {a->wakefd[0], POLLIN, 0};
    if (nseq > 0) snd_seq_poll_descriptors(a->seq, fds.data() + 1, static_cast<unsigned>(nseq), POLLIN);
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break; // "stop" closed the other end
        bool broken = false;
        for (size_t i = 1; i < fds.size(); ++i) broken = broken || (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL));
        if (broken) break; // the sequencer went away: nothing more will come
        for (;;) {
            snd_seq_event_t *ev = nullptr;
            const int r = snd_seq_event_input(a->seq, &ev);
            if (r == -ENOSPC) continue; // the kernel's queue overran; events were lost
            if (r < 0 || !ev) break;    // -EAGAIN: nothing more for now
            handle(x, decoder, ev);
        }
    }
    snd_midi_event_free(decoder);
}

// ---- driver methods

void alsa_mididriverinfo(t_alsa *x) {
    Alsa *a = x->impl;
    x->d.available = 0;
    if (a->seq) {
        x->d.available = 1;
        return;
    }
    // Without the device ALSA would print its failure on standard error at
    // every start; a machine without it simply has no ALSA MIDI.
    struct stat st;
    if (stat(kSeqDevice, &st) != 0) return;
    if (snd_seq_open(&a->seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        a->seq = nullptr;
        return;
    }
    a->self = snd_seq_client_id(a->seq);
    snd_seq_set_client_name(a->seq, "Kivo");
    const unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
    a->in = snd_seq_create_simple_port(a->seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
    a->out = snd_seq_create_simple_port(a->seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, type);
    if (a->self < 0 || a->in < 0 || a->out < 0) {
        snd_seq_close(a->seq);
        a->seq = nullptr;
        return;
    }
    x->d.available = 1;
}

void alsa_setup(t_alsa *x, t_object *) {
    Alsa *a = x->impl;
    if (!a->seq || a->kin) return;
    a->kin = make_port(x, "Kivo in", addr_word(a->self, a->in), true, nullptr);
    Output *o = add_output(a, -1, -1);
    if (o) a->kout = make_port(x, "Kivo out", addr_word(a->self, a->out), false, o);
    rescan(x);
}

void alsa_openports(t_alsa *x) {
    Alsa *a = x->impl;
    if (!a->seq || a->opened) return;
    if (pipe2(a->wakefd, O_CLOEXEC | O_NONBLOCK) != 0) {
        object_error(&x->d.ob, "alsa: cannot start the input thread");
        return;
    }
    a->opened = true;
    snd_seq_connect_from(a->seq, a->in, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    for (Entry &e : a->entries)
        if (e.input) connect_input(a, e);
    a->thread = std::thread(input_thread, x);
    // Ports that came or went since "setup".
    rescan(x);
}

void alsa_portenable(t_alsa *x, t_sysmidi_port *port, long) {
    Alsa *a = x->impl;
    if (!a->seq || !port) return;
    for (Entry &e : a->entries)
        if (e.input && e.kport == port) connect_input(a, e);
}

// Nothing of its own to keep across runs: the layer writes the port lines.
void alsa_saveprefs(t_alsa *, t_symbol *, void *) {}

void alsa_stop(t_alsa *x) {
    Alsa *a = x->impl;
    // Closing the write end wakes the input thread's poll.
    if (a->wakefd[1] >= 0) close(a->wakefd[1]);
    a->wakefd[1] = -1;
    if (a->thread.joinable()) a->thread.join();
    for (int &fd : a->wakefd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    std::lock_guard<std::mutex> g(a->out_lock);
    if (a->seq) snd_seq_close(a->seq);
    a->seq = nullptr;
    a->opened = false;
}

void *alsa_new() {
    auto *x = static_cast<t_alsa *>(object_alloc(s_class));
    if (!x) return nullptr;
    x->d.name = gensym("alsa");
    x->d.available = 0;
    x->d.send = alsa_send;
    x->impl = new Alsa;
    x->impl->rescan = qelem_new(x, as_method(rescan));
    return x;
}

void alsa_free(t_alsa *x) {
    Alsa *a = x->impl;
    if (!a) return;
    alsa_stop(x);
    if (a->rescan) qelem_free(a->rescan);
    for (auto &o : a->outputs) snd_midi_event_free(o->encoder);
    delete a;
    x->impl = nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *) {
    if (s_class) return;
    t_class *c = class_new("alsa", as_method(alsa_new), as_method(alsa_free), sizeof(t_alsa), nullptr, 0);
    class_addmethod(c, as_method(alsa_mididriverinfo), "mididriverinfo", AT_CANT, 0);
    class_addmethod(c, as_method(alsa_setup), "setup", AT_CANT, 0);
    class_addmethod(c, as_method(alsa_openports), "openports", AT_CANT, 0);
    class_addmethod(c, as_method(alsa_portenable), "portenable", AT_CANT, 0);
    class_addmethod(c, as_method(alsa_saveprefs), "saveprefs", AT_CANT, 0);
    class_addmethod(c, as_method(alsa_stop), "stop", AT_CANT, 0);
    // The layer instantiates drivers by class name, as object boxes are made.
    class_register(gensym("box"), c);
    s_class = c;
}
