/*
 * The external "loopback.kvo": the MIDI driver "loopback", Kivo's own
 * virtual port pair. What is sent to its output port comes back, in order,
 * as packets on its input port, both named "loopback".
 *
 * Invariants:
 * - The send function only copies the bytes into a fixed queue under a
 *   short lock; it never allocates and never calls into the layer, so it is
 *   safe on the timer thread. A full queue drops the message.
 * - The playback thread runs from "setup" to "stop" (or the free, whichever
 *   comes first); it is the only caller of sysmidi_enqbigpacket here, so
 *   messages keep their order. Each send becomes one stamped packet.
 * - The driver's state behind `impl` is owned by the driver object and freed
 *   with it, after the thread has been joined.
 */
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kivo/kivo.h"
#include "kivo/sysmidi.h"

namespace {

struct Message {
    unsigned char count;
    unsigned char bytes[3];
};

// 4096 messages: far more than a burst of outgoing MIDI between two wake-ups
// of the playback thread.
constexpr size_t kQueueSize = 4096;

struct Loopback {
    std::mutex lock;
    std::condition_variable wake;
    std::array<Message, kQueueSize> queue{}; // guarded by lock
    size_t head = 0;                         // next message to play; guarded by lock
    size_t count = 0;                        // messages waiting; guarded by lock
    bool stopping = false;                   // guarded by lock
    bool running = false;                    // guarded by lock: the thread plays
    std::thread thread;                      // started by "setup", joined by "stop"; main thread only
    t_sysmidi_port *in = nullptr;            // borrowed from the layer
    t_sysmidi_port *out = nullptr;           // borrowed from the layer
};

struct t_loopback {
    t_sysmidi_driver d;
    Loopback *impl; // owned
};

t_class *s_class = nullptr;

void play(Loopback *lb) {
    std::unique_lock<std::mutex> g(lb->lock);
    for (;;) {
        lb->wake.wait(g, [lb] { return lb->stopping || lb->count > 0; });
        if (lb->stopping) return;
        const Message m = lb->queue[lb->head];
        lb->head = (lb->head + 1) % kQueueSize;
        --lb->count;
        g.unlock();
        // The layer takes the scheduler's lock; ours is not held across it.
        sysmidi_enqbigpacket(lb->in, m.bytes, m.count, 1, 0.0);
        g.lock();
    }
}

void loopback_send(t_object *driver, t_sysmidi_port *port, long count, long b1, long b2, long b3) {
    Loopback *lb = reinterpret_cast<t_loopback *>(driver)->impl;
    if (!lb || !port || !port->enabled || count < 1 || count > 3) return;
    Message m{static_cast<unsigned char>(count),
              {static_cast<unsigned char>(b1), static_cast<unsigned char>(b2), static_cast<unsigned char>(b3)}};
    {
        std::lock_guard<std::mutex> g(lb->lock);
        if (!lb->running || lb->stopping || lb->count == kQueueSize) return;
        lb->queue[(lb->head + lb->count) % kQueueSize] = m;
        ++lb->count;
    }
    lb->wake.notify_one();
}

void loopback_mididriverinfo(t_loopback *x) {
    x->d.available = 1;
}

void loopback_setup(t_loopback *x, t_object *) {
    Loopback *lb = x->impl;
    if (lb->in) return; // the ports exist once
    const long flags = SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED;
    t_symbol *name = gensym("loopback");
    lb->in = sysmidi_createport(sysmidi_uniqueid(), 0, name, &x->d.ob, 1, flags);
    lb->out = sysmidi_createport(sysmidi_uniqueid(), 0, name, &x->d.ob, 0, flags);
    if (!lb->in) return;
    lb->thread = std::thread(play, lb);
    std::lock_guard<std::mutex> g(lb->lock);
    lb->running = true;
}

void loopback_stop(t_loopback *x) {
    Loopback *lb = x->impl;
    {
        std::lock_guard<std::mutex> g(lb->lock);
        if (!lb->running) return;
        lb->running = false;
        lb->stopping = true;
        lb->count = 0; // what was not played by now is dropped
    }
    lb->wake.notify_one();
    lb->thread.join();
}

// Nothing of its own to keep across runs: the layer writes the port lines.
void loopback_saveprefs(t_loopback *, t_symbol *, void *) {}

void *loopback_new() {
    auto *x = static_cast<t_loopback *>(object_alloc(s_class));
    if (!x) return nullptr;
    x->d.name = gensym("loopback");
    x->d.available = 0;
    x->d.send = loopback_send;
    x->impl = new Loopback;
    return x;
}

void loopback_free(t_loopback *x) {
    if (!x->impl) return;
    loopback_stop(x);
    delete x->impl;
    x->impl = nullptr;
}

template <typename F>
method as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *) {
    if (s_class) return;
    t_class *c = class_new("loopback", as_method(loopback_new), as_method(loopback_free), sizeof(t_loopback),
                           nullptr, 0);
    class_addmethod(c, as_method(loopback_mididriverinfo), "mididriverinfo", AT_CANT, 0);
    class_addmethod(c, as_method(loopback_setup), "setup", AT_CANT, 0);
    class_addmethod(c, as_method(loopback_saveprefs), "saveprefs", AT_CANT, 0);
    class_addmethod(c, as_method(loopback_stop), "stop", AT_CANT, 0);
    // The layer instantiates drivers by class name, as object boxes are made.
    class_register(gensym("box"), c);
    s_class = c;
}
