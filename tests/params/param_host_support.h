// The fake host of the hub's host tests: a plug interface whose automation
// output records the 40-byte records (and can report a full buffer), an
// audio buffer with a scheduler time, and a plug device of class
// "kdl_device" that records what it is told.
#ifndef KIVO_TESTS_PARAMS_PARAM_HOST_SUPPORT_H
#define KIVO_TESTS_PARAMS_PARAM_HOST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "kivo/parameters.h"
#include "kivo_test.h"
#include "params/param_load.h"
#include "params/param_hub.h"
#include "params/param_object.h"
#include "params/param_values.h"
#include "platform/platform.h"
#include "params_support.h"

namespace kivo::test::host {

using kivo::test::as_method;
using kivo::test::params::float_box_class;

// ---- the fake host

struct Output {
    // The object header comes first, so the pointer that object_alloc hands back can be cast to
    // Output, and &ob is the same address the hub receives.
    t_object ob;
    // Points at the owning FakeHost's records vector and does not own it.
    std::vector<t_param_automation_record> *records;
    // While nonzero, each well-formed write is refused and counted in refused instead of being
    // stored.
    long full;
    long refused;
};

// Stores a record only when both leading arguments are 1 and rec is non-null, returning 1; every
// other call returns 0 and stores nothing.
inline t_atom_long output_write(Output *x, t_atom_long a, t_atom_long b, const t_param_automation_record *rec) {
    if (a != 1 || b != 1 || !rec) return 0;
    // The full check comes before the copy, so a refused record never reaches records; only
    // refused grows.
    if (x->full) {
        ++x->refused;
        return 0;
    }
    t_param_automation_record copy;
    // The record is read as raw bytes, as a host in another module would.
    std::memcpy(&copy, rec, sizeof copy);
    // The vector holds copies, so the caller's record may go away as soon as write returns.
    x->records->push_back(copy);
    return 1;
}

struct Buffer {
    t_object ob;
    // Reported by server_getschedtime; FakeHost starts it at 4321.5, the time the gesture test
    // expects in its records.
    double time;
};

// Writes through t without a null check; the caller must pass a valid slot.
inline void buffer_getschedtime(Buffer *x, double *t) { *t = x->time; }

struct Plug {
    t_object ob;
    // Set from HostOptions::plugcontext and exposed as the "plugcontext" long attribute by
    // plug_class; a host test sets it to 0 to show the hub then finds no host.
    t_atom_long plugcontext;
    Output *output;
    Buffer *buffer;
};

// Both answers are the raw pointers, so a test that clears plug->buffer makes "audiobuffer" answer
// null.
inline void *plug_output(Plug *x) { return x->output; }
inline void *plug_buffer(Plug *x) { return x->buffer; }

struct Device {
    t_object ob;
    // Points at FakeHost::heard; each handler appends one line per message so tests can compare
    // the whole sequence.
    std::vector<std::string> *heard;
    // Answered as-is by getdevicestate, while param_state is answered by getparameterstate.
    t_atom_long state;
    t_atom_long param_state;
};

inline void device_focus(Device *x, t_atom_long index) { x->heard->push_back("focus " + std::to_string(index)); }
inline void device_selected(Device *x) { x->heard->push_back("deviceselected"); }
inline void device_blob_changed(Device *x) { x->heard->push_back("blob_changed"); }
// The message name and arguments are ignored; only rv is written, as a long.
inline t_kivo_err device_getdevicestate(Device *x, t_symbol *, long, t_atom *, t_atom *rv) {
    atom_setlong(rv, x->state);
    return KIVO_ERR_NONE;
}
inline t_kivo_err device_getparameterstate(Device *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    // Logs the first argument as a long, or -1 when there is none, before answering param_state.
    x->heard->push_back("getparameterstate " + std::to_string(ac > 0 ? atom_getlong(av) : -1));
    atom_setlong(rv, x->param_state);
    return KIVO_ERR_NONE;
}
inline void device_fileref_changed(Device *x, t_symbol *, long ac, t_atom *av) {
    std::string s = "fileref_changed";
    // Each argument is read as a symbol and appended after a space, giving lines such as
    // "fileref_changed sample /snd/snare.wav".
    for (long i = 0; i < ac; ++i) s += std::string(" ") + atom_getsym(av + i)->name;
    x->heard->push_back(s);
}

// A stand-in holder patcher: an extension store, and "getplugdevice" as the
// patcher model answers it (the device its store holds).
struct Holder {
    t_object ob;
    // Slot for the extension store, registered with class_obexoffset_set in holder_class.
    void *obex;
};

inline void holder_getplugdevice(Holder *x, t_object **out) {
    // Answers from the holder's own store only, and does nothing when out is null.
    if (out) object_obex_lookup(&x->ob, gensym("##plugdevice##"), out);
}

// Makes a class of sizeof(T) with no constructor or destructor, lets setup add its methods, then
// registers it in the "nobox" namespace.
template <class T>
inline t_class *nobox_class(const char *name, void (*setup)(t_class *)) {
    t_class *c = class_new(name, nullptr, nullptr, sizeof(T), nullptr, AT_CANT, 0);
    setup(c);
    class_register(gensym("nobox"), c);
    return c;
}

inline t_class *output_class() {
    // The function-local static builds each class once, on first use, and every later FakeHost
    // reuses it.
    static t_class *c = nobox_class<Output>("kvt_autoout", [](t_class *k) {
        class_addmethod(k, as_method(output_write), "write", AT_CANT, 0);
    });
    return c;
}
inline t_class *buffer_class() {
    static t_class *c = nobox_class<Buffer>("kvt_audiobuf", [](t_class *k) {
        class_addmethod(k, as_method(buffer_getschedtime), "server_getschedtime", AT_CANT, 0);
    });
    return c;
}
inline t_class *plug_class() {
    static t_class *c = nobox_class<Plug>("kvt_plugif", [](t_class *k) {
        class_addmethod(k, as_method(plug_output), "automationoutput", AT_CANT, 0);
        class_addmethod(k, as_method(plug_buffer), "audiobuffer", AT_CANT, 0);
        // Exposing the field as an attribute at its offset lets it be read by name, and writing
        // plug->plugcontext changes what that read returns.
        class_addattr(k, attr_offset_new("plugcontext", gensym("long"), 0, nullptr, nullptr,
                                         static_cast<long>(offsetof(Plug, plugcontext))));
    });
    return c;
}
inline void device_setup(t_class *k) {
    class_addmethod(k, as_method(device_focus), "focus", AT_CANT, 0);
    class_addmethod(k, as_method(device_selected), "deviceselected", AT_CANT, 0);
    class_addmethod(k, as_method(device_blob_changed), "blob_changed", AT_CANT, 0);
    // The AT_GIMMEBACK handlers hand their answer back through rv instead of a return value.
    class_addmethod(k, as_method(device_getdevicestate), "getdevicestate", AT_GIMMEBACK, 0);
    class_addmethod(k, as_method(device_getparameterstate), "getparameterstate", AT_GIMMEBACK, 0);
    class_addmethod(k, as_method(device_fileref_changed), "fileref_changed", AT_GIMME, 0);
}
// The host sequencer's device class, and a device of some other host.
inline t_class *device_class() {
    // Both device classes share device_setup and differ only in their name; the gesture test shows
    // records are written only for "kdl_device".
    static t_class *c = nobox_class<Device>("kdl_device", device_setup);
    return c;
}
inline t_class *other_device_class() {
    static t_class *c = nobox_class<Device>("kvt_otherdevice", device_setup);
    return c;
}
inline t_class *holder_class() {
    // Built by hand rather than through nobox_class because the obex offset must be set on the
    // class before it is registered.
    static t_class *c = [] {
        t_class *k = class_new("kvt_hostholder", nullptr, nullptr, sizeof(Holder), nullptr, AT_CANT, 0);
        class_obexoffset_set(k, offsetof(Holder, obex));
        class_addmethod(k, as_method(holder_getplugdevice), "getplugdevice", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Has the same header and store as the holder, plus value, which box_value reads for each
// parameter's owner.
struct OwnerBox {
    t_object ob;
    void *obex;
    double value;
};

struct HostOptions {
    // False leaves "##pluginterface##" out of the holder's store, and false for device leaves out
    // "##plugdevice##".
    bool interface = true;
    long plugcontext = 1;
    bool device = true;
    // Null picks device_class(); other_device_class() stands for a device of another host.
    t_class *device_class = nullptr; // kdl_device by default
};

// A holder with the fake host in its extension store, its name table, a
// scheduler whose time the test sets, and a hub made after all of them.
struct FakeHost {
    Holder *holder = nullptr;
    t_hashtab *table = nullptr;
    t_param_hub *hub = nullptr;
    t_scheduler *sched = nullptr;
    Plug *plug = nullptr;
    Output *output = nullptr;
    Buffer *buffer = nullptr;
    Device *device = nullptr;
    // The output and device keep raw pointers to these vectors, which is one reason copying is
    // deleted below.
    std::vector<t_param_automation_record> records;
    std::vector<std::string> heard;
    // Freed by the destructor; drop frees a parameter early and removes it from this list.
    std::vector<t_param_object *> params;
    std::vector<OwnerBox *> owners;

    // The host objects, the registered name table and the scheduler are all set up before
    // param_hub_new, so everything the hub may look up on the holder already exists.
    explicit FakeHost(HostOptions o = {}) {
        holder = static_cast<Holder *>(object_alloc(holder_class()));
        output = static_cast<Output *>(object_alloc(output_class()));
        output->records = &records;
        buffer = static_cast<Buffer *>(object_alloc(buffer_class()));
        buffer->time = 4321.5;
        plug = static_cast<Plug *>(object_alloc(plug_class()));
        plug->plugcontext = o.plugcontext;
        plug->output = output;
        plug->buffer = buffer;
        device = static_cast<Device *>(object_alloc(o.device_class ? o.device_class : device_class()));
        device->heard = &heard;
        // NOFREE means the store never frees the host objects; the destructor chucks the entries
        // and frees the objects itself.
        if (o.interface) object_obex_storeflags(&holder->ob, gensym("##pluginterface##"), &plug->ob, HASHTAB_FLAG_NOFREE);
        if (o.device) object_obex_storeflags(&holder->ob, gensym("##plugdevice##"), &device->ob, HASHTAB_FLAG_NOFREE);
        table = hashtab_new(0);
        hashtab_flags(table, HASHTAB_FLAG_NOFREE);
        // The table is registered under the "parameter" namespace with the name derived from the
        // holder, and add fills it with each parameter under its long name.
        object_register(gensym("\"parameter\""), param_object_patcher_to_hashtab_name(&holder->ob), table);
        // Run by the host: its time is what the host sets.
        sched = scheduler_new();
        // The scheduler starts at 1000 ms, the "now" that the tests' automation times are measured
        // against.
        scheduler_is_run_by_pluginterface(sched);
        scheduler_settime(sched, 1000);
        hub = param_hub_new(&holder->ob);
    }
    ~FakeHost() {
        // The hub goes first, before the parameters, owner boxes and host objects it may point at
        // are freed.
        object_free(hub);
        object_unregister(table);
        object_free(table);
        for (t_param_object *p : params) object_free(p);
        for (OwnerBox *b : owners) object_free(b);
        // The store entries are removed before the holder is freed; because of NOFREE, the objects
        // themselves are freed on the next lines.
        object_obex_chuck(&holder->ob, gensym("##pluginterface##"));
        object_obex_chuck(&holder->ob, gensym("##plugdevice##"));
        object_free(holder);
        for (t_object *o : {&plug->ob, &output->ob, &buffer->ob, &device->ob}) object_free(o);
        object_free(reinterpret_cast<t_object *>(sched));
    }
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    // owner_class: the owner box's class, laid out as OwnerBox (the value
    // box by default).
    t_param_object *add(const char *name, long type, long order, long visibility = 0, t_class *owner_class = nullptr) {
        // A fresh owner box per parameter, of the given class or the value box, starting at 0; the
        // fake host keeps it until destruction.
        auto *box = static_cast<OwnerBox *>(
            object_alloc(owner_class ? owner_class : float_box_class<OwnerBox>("kvt_hostbox")));
        box->value = 0;
        owners.push_back(box);
        t_param_object *p = param_object_new(&box->ob);
        params.push_back(p);
        // Fields are written directly rather than through attributes, giving a 0..1 range in both
        // model and live units; that range is what the tests' clipping to 1.0 relies on.
        p->parameter_type = static_cast<int32_t>(type);
        p->parameter_order = order;
        p->parameter_invisible = static_cast<char>(visibility);
        p->parameter_longname = gensym(name);
        // The short name is the long name plus "_s", for example "steps" gives "steps_s".
        p->parameter_shortname = gensym((std::string(name) + "_s").c_str());
        p->parameter_mmin = p->parameter_lmin = 0;
        p->parameter_mmax = p->parameter_lmax = 1;
        p->loaded = 1;
        // Each parameter carries the host's scheduler under "#S", with NOFREE so freeing the
        // parameter leaves the scheduler alone.
        object_obex_storeflags(&p->ob, gensym("#S"), reinterpret_cast<t_object *>(sched), HASHTAB_FLAG_NOFREE);
        // Keyed by long name, which is how file references and blob entries are found by name.
        hashtab_storeflags(table, gensym(name), &p->ob, HASHTAB_FLAG_NOFREE);
        return p;
    }
    // Takes p out of the name table and frees it.
    void drop(t_param_object *p) {
        // The name table entry goes before the free, so the table never keeps a freed parameter;
        // the owner box stays in owners until the destructor.
        hashtab_chuckkey(table, p->parameter_longname);
        params.erase(std::find(params.begin(), params.end(), p));
        object_free(p);
    }
    // A gather followed by a swap, so the newly gathered arrays are the ones in use.
    void gather() {
        param_hub_gather(hub, 0);
        param_hub_swap_data(hub);
    }
    // Assumes the owner is laid out as OwnerBox, which holds for boxes made by add.
    double box_value(t_param_object *p) { return reinterpret_cast<OwnerBox *>(p->owner)->value; }
    void at(double ms) { scheduler_settime(sched, ms); }
    // Returns -1 when the hub has no current touched list, and otherwise the number of parameters
    // in it.
    long scheduled() { return hub->touched_current ? static_cast<long>(hub->touched_current->count) : -1; }
    // The host's automation entry, as a host sends it (doubles by address).
    void automate(long index, double value, double time, double ramp, const char *msg = "setautomationvalue") {
        double extra = 0;
        object_method(hub, gensym(msg), reinterpret_cast<void *>(static_cast<t_ptr_int>(index)), &value, &time, &ramp,
                      &extra);
    }
    void tick() { object_method(hub, gensym("tick")); }
};

// Captures the system log while it lives.
struct SyslogCapture {
    std::vector<std::string> lines;
    SyslogCapture() {
        // The sink captures this, so the capture must stay where it was made while it lives.
        kivo::platform::syslog_set_sink([this](std::string_view t) { lines.emplace_back(t); });
    }
    // An empty function clears the sink again.
    ~SyslogCapture() { kivo::platform::syslog_set_sink({}); }
    long count(const std::string &s) const {
        long n = 0;
        // Counts lines containing s, not the number of times s occurs.
        for (const std::string &l : lines) n += l.find(s) != std::string::npos;
        return n;
    }
};

// Sends msg with up to four pointer arguments and reads the result back as an integer; the hub's
// query methods answer 0 or -1.
inline t_ptr_int call(t_param_hub *hub, const char *msg, void *a = nullptr, void *b = nullptr, void *c = nullptr,
               void *d = nullptr) {
    return reinterpret_cast<t_ptr_int>(object_method(hub, gensym(msg), a, b, c, d));
}
// Packs an integer into a pointer-sized argument for object_method.
inline void *W(t_atom_long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

} // namespace kivo::test::host

#endif
