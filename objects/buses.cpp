/*
 * Named buses: the hidden class "through" and the box classes that reach
 * it, "send" ("s"), "receive" ("r") and "value" ("v").
 *
 * Invariants:
 * - While a bus lives its name symbol's thing points at it; freeing clears
 *   the binding only when it still points at the bus.
 * - A peer exists from the first listener of its scheduler to the removal
 *   of the last one; the bus frees no peer (each receive removes its own).
 * - Each pending record of a peer holds one reference to its shared copy;
 *   the copy's completion runs once, when the last reference goes.
 * - A peer's clock is set to the earliest delivery time among its pending
 *   messages: a later message never postpones one queued before it.
 * - peerlock and the peer list exist from the bus's creation, so a send on
 *   one thread and the first listener of a scheduler on another never race
 *   on making them.
 *
 * - A sender pins the peers it walks to and lets go of peerlock before it
 *   delivers anything: a delivery may make or delete a receive of the same
 *   bus on that thread (a script), which takes peerlock for writing. A peer
 *   removed while pinned is freed by whoever lets go of it last.
 *
 * Sends run on any thread. Listeners are added and removed on the main
 * thread (object creation, freeing, a receive's deferred "set").
 */
#include "objects/through.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/inout_internal.h"
#include "kernel/obex_internal.h"
#include "runtime/sched_internal.h"
#include "objects/object_helpers.h"

struct through_peers {
    std::vector<t_through *> list; // in order of creation
};

struct through_pending {
    struct Entry {
        t_object *copy; // one reference held
        double when;    // delivery time in the peer's scheduler
    };
    std::vector<Entry> entries; // oldest first
    double earliest = 0;        // the clock's setting while entries is not empty
};

namespace {

using kivo::objects::assist_copy;
using kivo::objects::as_outlet;
using kivo::objects::sym;

using kivo::obex::as_method;

constexpr long kMaxDataAtoms = 32767; // a stored value's count is kept within 16 bits

t_class *s_through_class = nullptr;
t_class *s_send_class = nullptr;
t_class *s_receive_class = nullptr;
t_class *s_value_class = nullptr;

int32_t refcount_add(t_through *x, int32_t n) {
    return std::atomic_ref<int32_t>(x->refcount).fetch_add(n, std::memory_order_seq_cst) + n;
}

// A peer's pins: the senders between their walk and their delivery, and
// kRemoved once its last listener has gone.
constexpr int32_t kRemoved = 1 << 30;

std::atomic_ref<int32_t> pins_of(t_through *x) { return std::atomic_ref<int32_t>(x->pins); }

// Its clock may be delivering in its own scheduler right now; clocks run
// inside that scheduler's timer region.
void free_peer(t_through *peer) {
    t_critical region = scheduler_get_timer_critical(peer->scheduler);
    critical_enter(region);
    object_free(peer);
    critical_exit(region);
}

void unpin(t_through *peer) {
    if (pins_of(peer).fetch_sub(1, std::memory_order_acq_rel) == (kRemoved | 1)) free_peer(peer);
}

bool chained(t_scheduler *s) { return s->chained.load(std::memory_order_acquire) != 0; }

// ---- the shared copy of one message for other schedulers

struct t_sendit_data {
    t_object ob;
    t_symbol *selector;
    long count;
    t_atom *atoms; // owned
    t_through_completion completion;
    void *completionarg;
};

t_class *s_sendit_class = nullptr;
std::once_flag s_sendit_once;

void sendit_free(t_sendit_data *x) {
    if (x->atoms) sysmem_freeptr(x->atoms);
    x->atoms = nullptr;
    if (x->completion) x->completion(x->completionarg);
}

// Made on first use and never registered: nothing makes one by name.
t_class *sendit_class() {
    std::call_once(s_sendit_once, [] {
        s_sendit_class = class_new("through_sendit_data", nullptr, as_method(sendit_free),
                                   sizeof(t_sendit_data), nullptr, 0);
    });
    return s_sendit_class;
}

t_sendit_data *sendit_new(t_symbol *s, long argc, const t_atom *argv, t_through_completion fn,
                          void *arg) {
    t_class *c = sendit_class();
    auto *x = c ? static_cast<t_sendit_data *>(object_alloc(c)) : nullptr;
    if (!x) return nullptr;
    x->selector = s;
    x->count = 0;
    x->atoms = nullptr;
    x->completion = nullptr;
    x->completionarg = nullptr;
    if (argc > 0) {
        x->atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(argc * sizeof(t_atom))));
        if (!x->atoms) {
            object_free(x);
            return nullptr;
        }
        std::memcpy(x->atoms, argv, static_cast<size_t>(argc) * sizeof(t_atom));
        x->count = argc;
    }
    // Set last: a copy that could not be made calls nothing.
    x->completion = fn;
    x->completionarg = arg;
    return x;
}

// ---- delivery

void through_sendit(t_through *x, t_symbol *s, long argc, t_atom *argv) {
    auto *out = static_cast<t_outlet *>(x->ob.outlet);
    if (!out || !kivo::inout::load(out->connections)) return;
    const short n = static_cast<short>(std::clamp<long>(argc, 0, SHRT_MAX));
    if (s == _sym(bang)) {
        outlet_bang(out);
    } else if (s == _sym(int)) {
        outlet_int(out, n > 0 ? atom_getlong(argv) : 0);
    } else if (s == _sym(float)) {
        outlet_float(out, n > 0 ? atom_getfloat(argv) : 0.0);
    } else if (s == _sym(list)) {
        outlet_list(out, s, n, argv);
    } else {
        outlet_anything(out, s, n, argv);
    }
}

// The message one send offers to the bus and each peer.
struct SendRecord {
    t_scheduler *sender;
    long flags;
    t_symbol *selector;
    long count;
    t_atom *atoms;
    t_through_completion completion;
    void *completionarg;
    t_sendit_data *copy;
    bool lost; // a needed copy could not be made
};

// Queues the shared copy on the peer, to be delivered at the sender's
// logical time (never in the peer's past).
void queue(t_through *x, SendRecord &r) {
    if (!r.copy && !r.lost) {
        r.copy = sendit_new(r.selector, r.count, r.atoms, r.completion, r.completionarg);
        if (!r.copy) {
            r.lost = true;
            object_error(&x->ob, "out of memory");
        }
    }
    if (!r.copy) return;
    double sendertime = 0, own = 0;
    scheduler_gettime(r.sender, &sendertime);
    scheduler_gettime(x->scheduler, &own);
    const double delay = sendertime - own;
    const double when = delay > 0 ? own + delay : own;
    object_retain(&r.copy->ob);
    critical_enter(x->pendinglock);
    through_pending *p = x->pending;
    const bool rearm = p->entries.empty() || when < p->earliest;
    p->entries.push_back({&r.copy->ob, when});
    if (rearm) {
        p->earliest = when;
        clock_fset(x->clock, when);
    }
    critical_exit(x->pendinglock);
}

void offer(t_through *x, SendRecord &r) {
    t_scheduler *own = x->scheduler;
    if (own && r.sender && r.sender != own && (!chained(r.sender) || !chained(own))) {
        if (r.flags & THROUGH_FLAG_IMMEDIATE_ONLY) return;
        queue(x, r);
        return;
    }
    through_sendit(x, r.selector, r.count, r.atoms);
}

// The clock task of a peer, in its scheduler: delivers what is due, oldest
// first, and sets the clock again for what is not.
void through_sendpending(t_through *x) {
    double now = 0;
    scheduler_gettime(x->scheduler, &now);
    std::vector<through_pending::Entry> due;
    critical_enter(x->pendinglock);
    auto &entries = x->pending->entries;
    if (!entries.empty()) {
        if (std::all_of(entries.begin(), entries.end(), [now](auto &e) { return e.when <= now; })) {
            due.swap(entries);
        } else {
            std::vector<through_pending::Entry> later;
            for (auto &e : entries) (e.when <= now ? due : later).push_back(e);
            entries.swap(later);
            double earliest = entries.front().when;
            for (auto &e : entries) earliest = std::min(earliest, e.when);
            x->pending->earliest = earliest;
            clock_fset(x->clock, earliest);
        }
    }
    critical_exit(x->pendinglock);
    for (auto &e : due) {
        auto *d = reinterpret_cast<t_sendit_data *>(e.copy);
        through_sendit(x, d->selector, d->count, d->atoms);
    }
    for (auto &e : due) object_release(e.copy);
}

// ---- buses and peers

t_through *through_make(t_symbol *name, t_scheduler *s) {
    auto *x = static_cast<t_through *>(object_alloc(s_through_class));
    if (!x) return nullptr;
    x->name = name;
    x->refcount = 0;
    x->pins = 0;
    x->data = nullptr;
    x->datacount = 0;
    x->scheduler = s;
    x->pendinglock = nullptr;
    x->pending = nullptr;
    x->clock = nullptr;
    x->peerlock = nullptr;
    x->peers = nullptr;
    x->datalock = nullptr;
    object_obex_storeflags(x, ps_pound_S, reinterpret_cast<t_object *>(s), 2);
    outlet_new(x, nullptr);
    if (s) {
        critical_new(&x->pendinglock);
        x->pending = new (std::nothrow) through_pending;
        x->clock = clock_new_withscheduler(x, as_method(through_sendpending), s);
        if (!x->pending || !x->clock || !x->pendinglock) {
            object_free(x);
            return nullptr;
        }
    } else {
        critical_new(&x->datalock);
        x->peers = new (std::nothrow) through_peers;
        if (!x->peers || !x->datalock || systhread_rwlock_new(&x->peerlock, 0) != 0) {
            object_free(x);
            return nullptr;
        }
    }
    return x;
}

void through_free(t_through *x) {
    if (x->clock) clock_free(x->clock);
    x->clock = nullptr;
    if (x->datacount && x->data) sysmem_freeptr(x->data);
    x->data = nullptr;
    x->datacount = 0;
    if (!x->scheduler && x->name && x->name->thing == &x->ob) x->name->thing = nullptr;
    if (x->peerlock) {
        systhread_rwlock_wrlock(x->peerlock);
        delete x->peers;
        x->peers = nullptr;
        systhread_rwlock_wrunlock(x->peerlock);
        systhread_rwlock_free(x->peerlock);
        x->peerlock = nullptr;
    }
    delete x->peers;
    x->peers = nullptr;
    if (x->pending) {
        for (auto &e : x->pending->entries) object_release(e.copy);
        delete x->pending;
        x->pending = nullptr;
    }
    if (x->pendinglock) critical_free(x->pendinglock);
    x->pendinglock = nullptr;
    if (x->datalock) critical_free(x->datalock);
    x->datalock = nullptr;
}

t_through *findpeer_locked(t_through *x, t_scheduler *s) {
    for (t_through *p : x->peers->list)
        if (p->scheduler == s) return p;
    return nullptr;
}

// The bus's own messages: sent with the calling thread's scheduler.
void through_bang(t_through *x) { through_scheduler_bang(x, scheduler_get(), nullptr, 0); }
void through_int(t_through *x, t_atom_long n) { through_scheduler_int(x, scheduler_get(), nullptr, 0, n); }
void through_float(t_through *x, double f) { through_scheduler_float(x, scheduler_get(), nullptr, 0, f); }
void through_list(t_through *x, t_symbol *s, long argc, t_atom *argv) {
    through_scheduler_list(x, scheduler_get(), nullptr, 0, s, argc, argv);
}
void through_anything(t_through *x, t_symbol *s, long argc, t_atom *argv) {
    through_scheduler_anything(x, scheduler_get(), nullptr, 0, s, argc, argv);
}

bool is_bus(t_object *o) { return o && o->magic == KIVO_OBJECT_MAGIC && object_class(o) == s_through_class; }

// ---- send

struct t_send {
    t_object ob;
    t_through *bus;
    t_scheduler *scheduler; // fixed at creation
    t_object *device;       // borrowed, or null
};

void *send_new(t_symbol *name) {
    auto *x = static_cast<t_send *>(object_alloc(s_send_class));
    if (!x) return nullptr;
    x->bus = nullptr;
    x->device = nullptr;
    t_object *patcher = nullptr;
    if (object_obex_lookup(x, _sym(hash_P), &patcher) == KIVO_ERR_NONE && patcher)
        object_obex_lookup(patcher, sym("##plugdevice##"), &x->device);
    x->scheduler = scheduler_fromobject(&x->ob);
    x->bus = through_new(name);
    if (!x->bus) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void send_free(t_send *x) {
    if (x->bus) through_detach(x->bus);
    x->bus = nullptr;
}

void send_bang(t_send *x) { through_scheduler_bang(x->bus, x->scheduler, x->device, 0); }
void send_int(t_send *x, t_atom_long n) { through_scheduler_int(x->bus, x->scheduler, x->device, 0, n); }
void send_float(t_send *x, double f) { through_scheduler_float(x->bus, x->scheduler, x->device, 0, f); }
void send_list(t_send *x, t_symbol *, long argc, t_atom *argv) {
    through_scheduler_list(x->bus, x->scheduler, x->device, 0, _sym(list), argc, argv);
}
void send_anything(t_send *x, t_symbol *s, long argc, t_atom *argv) {
    through_scheduler_anything(x->bus, x->scheduler, x->device, 0, s, argc, argv);
}

// The listeners' preset entries, gathered into a buffer of our own, are
// stored as entries of this send: recalled, they reach the send and travel
// over the bus again.
void send_preset(t_send *x) {
    t_symbol *preset = sym("_preset");
    t_binbuf *fresh = binbuf_new();
    if (!fresh) return;
    auto *saved = reinterpret_cast<t_binbuf *>(preset->thing);
    preset->thing = reinterpret_cast<t_object *>(fresh);
    through_scheduler_sendit(x->bus, x->scheduler, x->device, THROUGH_FLAG_IMMEDIATE_ONLY, sym("preset"), 0,
                             nullptr);
    preset->thing = reinterpret_cast<t_object *>(saved);
    std::vector<t_atom> entry;
    auto flush = [&] {
        if (entry.empty()) return;
        atom_setobj(&entry[0], x);
        if (entry.size() > 1) atom_setsym(&entry[1], sym("send"));
        if (saved) binbuf_insert(saved, nullptr, static_cast<long>(entry.size()), entry.data());
        entry.clear();
    };
    t_atom_long typepos = 0, valoffset = 0;
    t_atom a;
    while (binbuf_getatom(fresh, &typepos, &valoffset, &a) == 0) {
        if (a.type == AT_SEMI) flush();
        else entry.push_back(a);
    }
    flush();
    object_free(fresh);
}

long send_checkin(t_send *, t_symbol *) { return 0; }

void send_dblclick(t_send *) {}

void send_assist(t_send *x, void *, long msg, long, char *dst) {
    if (msg != 1 || !dst) return;
    snprintf_zero(dst, 512, "Message to Send to receive %s", x->bus ? x->bus->name->name : "");
}

// ---- receive

struct t_receive {
    t_object ob; // its outlet is the only one
    t_through *bus;
    t_scheduler *scheduler;
};

void *receive_new(t_symbol *name) {
    const bool named = name && name != _sym(empty) && name->name[0];
    auto *x = static_cast<t_receive *>(object_alloc(s_receive_class));
    if (!x) return nullptr;
    x->bus = nullptr;
    x->scheduler = nullptr;
    void *out = outlet_new(x, nullptr);
    // A named receive has no inlet: nothing but its bus feeds it. The class
    // has no automatic first inlet, so that the count is each receive's
    // own; an unnamed one gets an inlet passing everything to itself.
    if (!named) {
        if (!inlet_append(x, x, nullptr, nullptr)) {
            object_free(x);
            return nullptr;
        }
        return x;
    }
    x->bus = through_new(name);
    if (!x->bus) {
        object_free(x);
        return nullptr;
    }
    x->scheduler = scheduler_fromobject(&x->ob);
    through_add(x->bus, x->scheduler, out);
    return x;
}

void receive_leave(t_receive *x) {
    if (!x->bus) return;
    through_rm(x->bus, x->scheduler, x->ob.outlet);
    through_detach(x->bus);
    x->bus = nullptr;
}

void receive_free(t_receive *x) { receive_leave(x); }

void receive_doset(void *target, t_symbol *, short argc, t_atom *argv) {
    auto *x = static_cast<t_receive *>(target);
    t_symbol *name = argc > 0 && atom_gettype(argv) == AT_SYM ? atom_getsym(argv) : _sym(empty);
    if (x->bus && x->bus->name == name) return;
    if (name == _sym(empty) || !name->name[0]) {
        receive_leave(x);
        return;
    }
    t_through *bus = through_new(name);
    if (!bus) return;
    receive_leave(x);
    x->bus = bus;
    through_add(bus, x->scheduler, x->ob.outlet);
}

void receive_set(t_receive *x, t_symbol *name) {
    t_atom a;
    atom_setsym(&a, name ? name : _sym(empty));
    defer(x, receive_doset, nullptr, 1, &a);
}

void receive_dblclick(t_receive *) {}

void receive_assist(t_receive *x, void *, long msg, long, char *dst) {
    if (!dst) return;
    if (msg == 1) {
        snprintf_zero(dst, 512, "set Changes Receive Source (currently %s)",
                      x->bus ? x->bus->name->name : "not assigned");
    } else if (msg == 2) {
        snprintf_zero(dst, 512, "Message Received from send %s", x->bus ? x->bus->name->name : "");
    }
}

// ---- value

struct t_value {
    t_object ob; // one outlet
    t_through *bus;
};

// Stores the atoms as the bus's value; the array is made anew only when
// the count changes.
void value_store(t_through *bus, long argc, const t_atom *argv) {
    argc = std::clamp<long>(argc, 0, kMaxDataAtoms);
    critical_enter(bus->datalock);
    t_atom *data = bus->data;
    if (argc != bus->datacount || (argc && !data)) data = through_newdata(bus, argc);
    if (data && argc) std::memcpy(data, argv, static_cast<size_t>(argc) * sizeof(t_atom));
    critical_exit(bus->datalock);
}

void *value_new(t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || atom_gettype(argv) != AT_SYM) {
        object_error(_sym(hash_B)->thing, "value: new: missing or bad arguments");
        return nullptr;
    }
    auto *x = static_cast<t_value *>(object_alloc(s_value_class));
    if (!x) return nullptr;
    x->bus = through_new(atom_getsym(argv));
    if (!x->bus) {
        object_free(x);
        return nullptr;
    }
    outlet_new(x, nullptr);
    if (argc > 1) value_store(x->bus, argc - 1, argv + 1);
    return x;
}

void value_free(t_value *x) {
    if (x->bus) through_detach(x->bus);
    x->bus = nullptr;
}

void value_bang(t_value *x) {
    t_atom local[16];
    std::vector<t_atom> heap;
    t_atom *v = local;
    long n = 0;
    critical_enter(x->bus->datalock);
    n = x->bus->data ? x->bus->datacount : 0;
    if (n > static_cast<long>(std::size(local))) {
        heap.assign(x->bus->data, x->bus->data + n);
        v = heap.data();
    } else if (n > 0) {
        std::memcpy(local, x->bus->data, static_cast<size_t>(n) * sizeof(t_atom));
    }
    critical_exit(x->bus->datalock);
    auto *out = static_cast<t_outlet *>(x->ob.outlet);
    if (n <= 0) return;
    if (n > 1) {
        if (atom_gettype(v) == AT_SYM) outlet_anything(out, atom_getsym(v), static_cast<short>(n - 1), v + 1);
        else outlet_list(out, _sym(list), static_cast<short>(n), v);
        return;
    }
    switch (atom_gettype(v)) {
    case AT_LONG: outlet_int(out, atom_getlong(v)); break;
    case AT_FLOAT: outlet_float(out, atom_getfloat(v)); break;
    case AT_SYM: outlet_anything(out, atom_getsym(v), 0, nullptr); break;
    default: break;
    }
}

void value_int(t_value *x, t_atom_long n) {
    t_atom a;
    atom_setlong(&a, n);
    value_store(x->bus, 1, &a);
}

void value_float(t_value *x, double f) {
    t_atom a;
    atom_setfloat(&a, f);
    value_store(x->bus, 1, &a);
}

void value_symbol(t_value *x, t_symbol *s) {
    t_atom a[2];
    atom_setsym(a, _sym(symbol));
    atom_setsym(a + 1, s);
    value_store(x->bus, 2, a);
}

void value_list(t_value *x, t_symbol *, long argc, t_atom *argv) { value_store(x->bus, argc, argv); }

void value_anything(t_value *x, t_symbol *s, long argc, t_atom *argv) {
    argc = std::clamp<long>(argc, 0, kMaxDataAtoms - 1);
    std::vector<t_atom> v(static_cast<size_t>(argc) + 1);
    atom_setsym(&v[0], s);
    if (argc) std::memcpy(&v[1], argv, static_cast<size_t>(argc) * sizeof(t_atom));
    value_store(x->bus, argc + 1, v.data());
}

void value_dblclick(t_value *) {}

void value_assist(t_value *x, void *, long msg, long, char *dst) {
    if (!dst) return;
    if (msg == 1) assist_copy(dst, "int or float Sets Value, bang Causes Output");
    else if (msg == 2) snprintf_zero(dst, 512, "Value Shared by All value %s Objects", x->bus ? x->bus->name->name : "");
}

// The method attribute "label" of a registered class's "dblclick".
void dblclick_label(t_class *c, const char *text) {
    t_object *m = class_getmethod_object(c, _sym(dblclick));
    if (!m) return;
    t_object *attr = attribute_new("label", _sym(symbol), 0, nullptr, nullptr);
    if (!attr) return;
    if (object_addattr(m, attr) != KIVO_ERR_NONE) {
        object_free(attr);
        return;
    }
    object_attr_setsym(m, sym("label"), sym(text));
}

} // namespace

extern "C" {

// ---- the bus interface

t_through *through_new(t_symbol *name) {
    if (!name) return nullptr;
    if (!s_through_class) through_initclass();
    t_object *thing = name->thing;
    t_through *x = nullptr;
    if (!thing) {
        x = through_make(name, nullptr);
        if (!x) return nullptr;
        name->thing = &x->ob;
    } else if (is_bus(thing)) {
        x = reinterpret_cast<t_through *>(thing);
    } else {
        error("%s: already exists", name->name);
        return nullptr;
    }
    refcount_add(x, 1);
    return x;
}

void through_detach(t_through *x) {
    if (x && refcount_add(x, -1) == 0) object_free(x);
}

t_through *through_findpeer(t_through *x, t_scheduler *s) {
    if (!x || !x->peers) return nullptr;
    systhread_rwlock_rdlock(x->peerlock);
    t_through *p = x->peers ? findpeer_locked(x, s) : nullptr;
    systhread_rwlock_rdunlock(x->peerlock);
    return p;
}

void through_add(t_through *x, t_scheduler *s, void *receiver) {
    if (!x) {
        bug("through_add: peer is NULL!");
        return;
    }
    if (!s) {
        outlet_add(static_cast<t_outlet *>(x->ob.outlet), receiver);
        return;
    }
    // Looked up and made under one write hold: two threads adding the first
    // listener of a scheduler get one peer.
    systhread_rwlock_wrlock(x->peerlock);
    t_through *peer = findpeer_locked(x, s);
    if (!peer) {
        peer = through_make(x->name, s);
        if (peer) x->peers->list.push_back(peer);
    }
    if (peer) refcount_add(peer, 1);
    systhread_rwlock_wrunlock(x->peerlock);
    if (!peer) {
        bug("through_add: peer is NULL!");
        return;
    }
    outlet_add(static_cast<t_outlet *>(peer->ob.outlet), receiver);
}

void through_rm(t_through *x, t_scheduler *s, void *receiver) {
    if (!x) return;
    if (!s) {
        outlet_rm(static_cast<t_outlet *>(x->ob.outlet), receiver);
        return;
    }
    t_through *peer = through_findpeer(x, s);
    if (!peer) return;
    outlet_rm(static_cast<t_outlet *>(peer->ob.outlet), receiver);
    systhread_rwlock_wrlock(x->peerlock);
    const bool last = refcount_add(peer, -1) == 0;
    if (last) std::erase(x->peers->list, peer);
    systhread_rwlock_wrunlock(x->peerlock);
    if (!last) return;
    // No sender can pin it now that it is off the list; one that still holds
    // a pin frees it when done.
    if (pins_of(peer).fetch_or(kRemoved, std::memory_order_acq_rel) == 0) free_peer(peer);
}

void through_scheduler_sendit_extended(t_through *x, t_scheduler *sender, t_object *device, long flags,
                                       t_symbol *s, long argc, t_atom *argv, t_through_completion fn,
                                       void *arg) {
    if (!x || !s) {
        if (fn) fn(arg);
        return;
    }
    if (systhread_ismainthread()) sender = nullptr;
    SendRecord r{sender, flags, s, argc < 0 ? 0 : argc, argv, fn, arg, nullptr, false};
    offer(x, r);
    if (x->peers) {
        // Peers are one per scheduler, so a few; more than fit here is rare.
        t_through *local[16];
        std::vector<t_through *> many;
        t_through **walk = local;
        systhread_rwlock_rdlock(x->peerlock);
        const size_t n = x->peers->list.size();
        if (n > std::size(local)) {
            many = x->peers->list;
            walk = many.data();
        } else {
            std::copy(x->peers->list.begin(), x->peers->list.end(), local);
        }
        for (size_t i = 0; i < n; ++i) pins_of(walk[i]).fetch_add(1, std::memory_order_acq_rel);
        systhread_rwlock_rdunlock(x->peerlock);
        for (size_t i = 0; i < n; ++i) {
            if (!(pins_of(walk[i]).load(std::memory_order_acquire) & kRemoved)) offer(walk[i], r);
            unpin(walk[i]);
        }
    }
    if (device) object_method(device, sym("handlesend"), x->name, s, reinterpret_cast<void *>(r.count), argv);
    if (r.copy) object_release(&r.copy->ob);
    else if (fn) fn(arg);
}

void through_scheduler_sendit(t_through *x, t_scheduler *sender, t_object *device, long flags, t_symbol *s,
                              long argc, t_atom *argv) {
    through_scheduler_sendit_extended(x, sender, device, flags, s, argc, argv, nullptr, nullptr);
}

void through_scheduler_bang(t_through *x, t_scheduler *sender, t_object *device, long flags) {
    through_scheduler_sendit(x, sender, device, flags, _sym(bang), 0, nullptr);
}

void through_scheduler_int(t_through *x, t_scheduler *sender, t_object *device, long flags, t_atom_long n) {
    t_atom a;
    atom_setlong(&a, n);
    through_scheduler_sendit(x, sender, device, flags, _sym(int), 1, &a);
}

void through_scheduler_float(t_through *x, t_scheduler *sender, t_object *device, long flags, double f) {
    t_atom a;
    atom_setfloat(&a, f);
    through_scheduler_sendit(x, sender, device, flags, _sym(float), 1, &a);
}

void through_scheduler_list(t_through *x, t_scheduler *sender, t_object *device, long flags, t_symbol *s,
                            long argc, t_atom *argv) {
    through_scheduler_sendit(x, sender, device, flags, s, argc, argv);
}

void through_scheduler_anything(t_through *x, t_scheduler *sender, t_object *device, long flags, t_symbol *s,
                                long argc, t_atom *argv) {
    through_scheduler_sendit(x, sender, device, flags, s, argc, argv);
}

t_atom *through_newdata(t_through *x, long count) {
    if (!x) return nullptr;
    count = std::clamp<long>(count, 0, kMaxDataAtoms);
    if (x->data) sysmem_freeptr(x->data);
    x->data = nullptr;
    x->datacount = 0;
    if (count == 0) return nullptr;
    x->data = reinterpret_cast<t_atom *>(sysmem_newptrclear(static_cast<t_ptr_size>(count * sizeof(t_atom))));
    if (x->data) x->datacount = count;
    return x->data;
}

long through_pendingcount(t_through *x) {
    if (!x || !x->pending) return 0;
    critical_enter(x->pendinglock);
    const long n = static_cast<long>(x->pending->entries.size());
    critical_exit(x->pendinglock);
    return n;
}

long through_peercount(t_through *x) {
    if (!x || !x->peers) return 0;
    systhread_rwlock_rdlock(x->peerlock);
    const long n = static_cast<long>(x->peers->list.size());
    systhread_rwlock_rdunlock(x->peerlock);
    return n;
}

// ---- class set-up (start-up, main thread)

KIVO_INTERNAL void through_initclass(void) {
    if (s_through_class) return;
    t_class *c = class_new("through", nullptr, as_method(through_free), sizeof(t_through), nullptr, 0);
    if (!c) return;
    class_addmethod(c, as_method(through_bang), "bang", 0);
    class_addmethod(c, as_method(through_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(through_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(through_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(through_anything), "anything", AT_GIMME, 0);
    class_register(_sym(nobox), c);
    gensym("handlesend");
    gensym("#S");
    s_through_class = c;
}

KIVO_INTERNAL void send_initclass(void) {
    if (s_send_class) return;
    t_class *c = class_new("send", as_method(send_new), as_method(send_free), sizeof(t_send), nullptr, AT_SYM, 0);
    if (!c) return;
    class_addmethod(c, as_method(send_bang), "bang", 0);
    class_addmethod(c, as_method(send_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(send_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(send_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(send_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(send_preset), "preset", 0);
    class_addmethod(c, as_method(send_dblclick), "dblclick", AT_CANT, 0);
    class_addmethod(c, as_method(send_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(send_checkin), "checkin", AT_CANT, 0);
    class_register(_sym(box), c);
    class_alias(c, sym("s"));
    dblclick_label(c, "\"Show Others\"");
    s_send_class = c;
}

KIVO_INTERNAL void receive_initclass(void) {
    if (s_receive_class) return;
    t_class *c = class_new("receive", as_method(receive_new), as_method(receive_free), sizeof(t_receive),
                           nullptr, AT_DEFSYM, 0);
    if (!c) return;
    class_addmethod(c, as_method(receive_set), "set", AT_DEFSYM, 0);
    class_addmethod(c, as_method(receive_dblclick), "dblclick", AT_CANT, 0);
    class_addmethod(c, as_method(receive_assist), "assist", AT_CANT, 0);
    class_setnoinlet(c);
    class_register(_sym(box), c);
    class_alias(c, sym("r"));
    dblclick_label(c, "\"Show Others\"");
    s_receive_class = c;
}

KIVO_INTERNAL void value_initclass(void) {
    if (s_value_class) return;
    t_class *c = class_new("value", as_method(value_new), as_method(value_free), sizeof(t_value), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(value_bang), "bang", 0);
    class_addmethod(c, as_method(value_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(value_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(value_symbol), "symbol", AT_SYM, 0);
    class_addmethod(c, as_method(value_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(value_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(value_dblclick), "dblclick", AT_CANT, 0);
    class_addmethod(c, as_method(value_assist), "assist", AT_CANT, 0);
    class_register(_sym(box), c);
    class_alias(c, sym("v"));
    s_value_class = c;
}

} // extern "C"
