/*
 * The MIDI system layer: the one "sysmidi" object (bound to "#SM"), its
 * drivers and port lists, the input ring, and the bus senders.
 *
 * Invariants:
 * - One object, made by sysmidi_init and never freed; s_sysmidi is null
 *   before that, and every lookup then answers its "no layer" value.
 * - Ring records are written at writeoffset and read at readoffset, both
 *   guarded by the global scheduler's clock mutex. A record starts below
 *   kRingSize and ends at most kRingAlloc; the next one starts at its end,
 *   or at 0 when that end is at or past kRingSize.
 * - s_ring.count (atomic) is the number of unread records; s_ring.reserved
 *   is the start of the record last handed out, -1 for none. No write
 *   touches an unread record or the reserved one: a packet that would is
 *   dropped whole and counted.
 * - Ports are owned by the layer (sysmem blocks), drivers live as long as
 *   the object. Lists are changed on the main thread and by drivers.
 */
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/fileservices.h"
#include "files/loading_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/kivo.h"
#include "kernel/classhelp.h"
#include "objects/midisetup_internal.h"
#include "objects/objects_internal.h"
#include "objects/through.h"
#include "patcher/patcher_eachdo.h"
#include "runtime/sched_internal.h"

namespace {

/*
 * The ring. A record is [port 8][flags 1][length 8][time 8, only when not
 * stamped][bytes], packed, fields read and written with memcpy.
 *
 * How room is judged: the bytes that must not be written are those from
 * the guard (the reserved record's start, else the read offset) forward
 * to the write offset, following the wrap. So a writer at w with a record
 * of R bytes may go ahead when nothing is protected; when w < guard it
 * needs w + R <= guard; when w > guard the protected bytes lie behind it
 * and the record may run into the slack; w == guard with something
 * protected means the ring is full. A packet too long for the room left
 * before the slack ends is split into several records, in order; either
 * every record of a packet is written or none.
 */
constexpr long kRingSize = 150000;
constexpr long kSlack = 300;
constexpr long kRingAlloc = kRingSize + kSlack;
constexpr long kHeaderStamped = 17;       // port, flags, length
constexpr long kHeaderTimed = 25;         // ... and the time
constexpr unsigned char kFlagStamp = 0x80;

struct RingState {
    std::atomic<long> count{0};   // unread records
    long reserved = -1;           // start of the record last handed out
    std::atomic<long> dropped{0}; // packets that found no room
};

t_sysmidi *s_sysmidi = nullptr; // the one object; never freed
t_class *s_sysmidi_class = nullptr;
RingState s_ring;
std::atomic<long> s_nextid{0};
short s_driverfolder = 0; // where the drivers were found

t_symbol *s_input = nullptr;             // "input"
t_symbol *s_stdin_buses[7] = {};         // by running kind 0..6
t_symbol *s_midiin_buses[4] = {};        // by SYSMIDI_INPUT_*

using kivo::classhelp::as_method;

t_systhread_mutex ring_mutex() {
    return scheduler_get_clock_mutex(scheduler_getglobal());
}

long next_offset(long end) {
    return end >= kRingSize ? 0 : end;
}

bool fits(long w, long size, long guard, bool empty) {
    if (empty) return true;
    if (w < guard) return w + size <= guard;
    return w > guard;
}

// The size of the next record of a packet with `remaining` bytes at w.
long chunk_at(long w, long header, unsigned long remaining) {
    const long room = kRingAlloc - w - header;
    return remaining < static_cast<unsigned long>(room) ? static_cast<long>(remaining) : room;
}

t_linklist *ports_of(long input) {
    if (!s_sysmidi) return nullptr;
    return input ? s_sysmidi->inports : s_sysmidi->outports;
}

template <typename Pred>
t_sysmidi_port *first_port(long input, bool skipmarked, Pred pred) {
    t_linklist *l = ports_of(input);
    if (!l) return nullptr;
    const t_atom_long n = linklist_getsize(l);
    for (t_atom_long i = 0; i < n; ++i) {
        auto *p = static_cast<t_sysmidi_port *>(linklist_getindex(l, i));
        if (!p || (skipmarked && p->deleted)) continue;
        if (pred(p)) return p;
    }
    return nullptr;
}

std::vector<t_object *> drivers() {
    std::vector<t_object *> out;
    if (!s_sysmidi || !s_sysmidi->drivers) return out;
    const t_atom_long n = linklist_getsize(s_sysmidi->drivers);
    for (t_atom_long i = 0; i < n; ++i)
        if (auto *d = static_cast<t_object *>(linklist_getindex(s_sysmidi->drivers, i))) out.push_back(d);
    return out;
}

t_symbol *driver_name(t_object *driver) {
    auto *d = reinterpret_cast<t_sysmidi_driver *>(driver);
    return d && d->name ? d->name : gensym("");
}

bool has_method(t_object *o, t_symbol *s) {
    return o && my_object_getmethod(o, s) != nullptr;
}

void update_chans() {
    if (!s_sysmidi) return;
    s_sysmidi->inchans = static_cast<short>(16 * linklist_getsize(s_sysmidi->inports));
    s_sysmidi->outchans = static_cast<short>(16 * linklist_getsize(s_sysmidi->outports));
}

bool is_input_direction(t_symbol *s) {
    return s == gensym("innum");
}

// ---- drivers

// Algorithms of start-up, step 5 from "Call mididriverinfo": 1 when added.
long add_driver(t_sysmidi *x, t_object *driver) {
    if (!driver) return 0;
    if (!has_method(driver, gensym("mididriverinfo"))) {
        object_free(driver);
        return 0;
    }
    object_method(driver, gensym("mididriverinfo"));
    if (!reinterpret_cast<t_sysmidi_driver *>(driver)->available) {
        object_free(driver);
        return 0;
    }
    object_method(driver, gensym("setup"), x);
    linklist_append(x->drivers, driver);
    sysmidi_restoreprefs(driver);
    update_chans();
    return 1;
}

// An instance of the driver class `classname`, whose external is `file`
// in `path` (0: already loaded or built in). Made while "#SM_DI" names
// the layer, so the driver's constructor can find it.
t_object *instantiate_driver(t_sysmidi *x, t_symbol *classname, const char *file, short path,
                             t_fourcc type) {
    t_symbol *di = gensym("#SM_DI");
    di->thing = &x->ob;
    t_class *boxclass = class_findbyname(gensym("box"), classname);
    t_class *noboxclass = class_findbyname(gensym("nobox"), classname);
    // The loader resolves a bare class name along the search path only; a
    // driver file is named by its own folder, so its code is loaded here.
    if (!boxclass && !noboxclass && file && path) {
        external_load(file, path, classname);
        boxclass = class_findbyname(gensym("box"), classname);
        noboxclass = class_findbyname(gensym("nobox"), classname);
    }
    t_object *driver = nullptr;
    if (boxclass) {
        loader_setpath(type, path);
        driver = static_cast<t_object *>(newinstance(classname, 0, nullptr));
        loader_setpath(0, 0);
    } else if (noboxclass) {
        driver = static_cast<t_object *>(object_new_typed(gensym("nobox"), classname, 0, nullptr));
    }
    di->thing = nullptr;
    return driver;
}

bool is_external_file(t_fourcc type) {
    t_fourcc types[TYPELIST_SIZE];
    short n = 0;
    typelist_make(types, 2, &n);
    return typelist_included(type, types, n) != 0;
}

// Tries every loadable external of the folder as a driver; the number added.
long try_folder(t_sysmidi *x, short path) {
    t_folderiterator *it = path_openfolder(path);
    if (!it) return 0;
    std::vector<std::pair<std::string, t_fourcc>> files;
    char name[KIVO_FILENAME_MAX];
    t_fourcc type = 0;
    while (path_foldernextfile(it, &type, name, 0))
        if (is_external_file(type)) files.emplace_back(name, type);
    path_closefolder(it);
    long added = 0;
    for (const auto &[file, ftype] : files) {
        char base[KIVO_FILENAME_MAX];
        strncpy_zero(base, file.c_str(), sizeof base);
        if (char *dot = std::strrchr(base, '.')) *dot = '\0';
        added += add_driver(x, instantiate_driver(x, gensym(base), file.c_str(), path, ftype));
    }
    if (added) s_driverfolder = path;
    return added;
}

void load_drivers(t_sysmidi *x) {
    short folder = 0;
    long added = 0;
    if (path_sysnameinpath("mididrivers", &folder) == 0 && folder) added = try_folder(x, folder);
    if (!added) {
        char name[KIVO_FILENAME_MAX];
        strncpy_zero(name, "alsa", sizeof name);
        t_fourcc types[TYPELIST_SIZE];
        short n = 0;
        typelist_make(types, 2, &n);
        short path = 0;
        t_fourcc type = 0;
        if (locatefile_extended(name, &path, &type, types, n) == 0 && path) added = try_folder(x, path);
    }
    if (!added) post("No midi driver folder or default driver");
    update_chans();
}

// ---- messages

void sysmidi_free(t_sysmidi *) {}

void sysmidi_autosetup(t_sysmidi *x) {
    for (t_linklist *l : {x->inports, x->outports}) {
        const t_atom_long n = linklist_getsize(l);
        for (t_atom_long i = 0; i < n; ++i) {
            auto *p = static_cast<t_sysmidi_port *>(linklist_getindex(l, i));
            if (!p) continue;
            p->abbrev = static_cast<short>(i + 1 <= 26 ? i + 1 : 0);
            p->offset = static_cast<short>(16 * i);
        }
    }
    midisetup_invalidate();
}

void sysmidi_revert(t_sysmidi *) { post("sysmidi: revert"); }

void sysmidi_systemsetup(t_sysmidi *) {
    for (t_object *d : drivers()) object_method(d, gensym("setupdialog"));
}

void open_deferred(t_sysmidi *, t_symbol *, short, t_atom *) { sysmidi_setup(); }

void sysmidi_open(t_sysmidi *x) {
    defer_low(x, reinterpret_cast<t_deferfn>(open_deferred), nullptr, 0, nullptr);
}

// "abbrev"/"offset" and their by-name forms: direction, index or name, value.
void set_field(t_sysmidi *, t_symbol *direction, t_sysmidi_port *p, long value, bool abbrev) {
    (void)direction;
    if (!p) return;
    if (abbrev)
        p->abbrev = static_cast<short>(value);
    else
        p->offset = static_cast<short>(value);
}

void sysmidi_abbrev(t_sysmidi *x, t_symbol *dir, t_atom_long index, t_atom_long number) {
    if (!sysmidi_hasdriver()) return;
    set_field(x, dir, sysmidi_indextoport(static_cast<long>(index), is_input_direction(dir)),
              static_cast<long>(number), true);
}

void sysmidi_offset(t_sysmidi *x, t_symbol *dir, t_atom_long index, t_atom_long offset) {
    if (!sysmidi_hasdriver()) return;
    set_field(x, dir, sysmidi_indextoport(static_cast<long>(index), is_input_direction(dir)),
              static_cast<long>(offset), false);
}

void sysmidi_portabbrev(t_sysmidi *x, t_symbol *dir, t_symbol *name, t_atom_long number) {
    if (!sysmidi_hasdriver()) return;
    set_field(x, dir, sysmidi_nametoport(name, is_input_direction(dir)), static_cast<long>(number), true);
}

void sysmidi_portoffset(t_sysmidi *x, t_symbol *dir, t_symbol *name, t_atom_long offset) {
    if (!sysmidi_hasdriver()) return;
    set_field(x, dir, sysmidi_nametoport(name, is_input_direction(dir)), static_cast<long>(offset), false);
}

void sysmidi_portenable(t_sysmidi *, t_symbol *name, t_atom_long state, t_atom_long output) {
    if (!sysmidi_hasdriver()) return;
    if (t_sysmidi_port *p = sysmidi_nametoport(name, output ? 0 : 1)) sysmidi_doportenable(p, static_cast<long>(state));
}

void sysmidi_enable(t_sysmidi *, t_atom_long index, t_atom_long state) {
    if (!sysmidi_hasdriver()) return;
    if (t_sysmidi_port *p = sysmidi_indextoport(static_cast<long>(index), 1))
        sysmidi_doportenable(p, static_cast<long>(state));
}

void sysmidi_outenable(t_sysmidi *, t_atom_long index, t_atom_long state) {
    if (!sysmidi_hasdriver()) return;
    if (t_sysmidi_port *p = sysmidi_indextoport(static_cast<long>(index), 0))
        sysmidi_doportenable(p, static_cast<long>(state));
}

void sysmidi_driverselect(t_sysmidi *, t_symbol *, long, t_atom *) {}

// The port name that a port request begins with; null, reported, when
// there is none.
t_symbol *port_request_name(t_symbol *s, long argc, t_atom *argv) {
    if (argc < 1 || !argv) {
        error("sysmidi: %s: missing arguments", s->name);
        return nullptr;
    }
    if (atom_gettype(argv) != AT_SYM) {
        error("sysmidi: %s: bad arguments", s->name);
        return nullptr;
    }
    return atom_getsym(argv);
}

void sysmidi_createinport(t_sysmidi *, t_symbol *s, long argc, t_atom *argv) {
    const long input = s == gensym("createinport") ? 1 : 0;
    t_symbol *name = port_request_name(s, argc, argv);
    if (!name) return;
    if (sysmidi_nametoport(name, input)) {
        error("sysmidi: %s: port %s already exists", s->name, name->name);
        return;
    }
    t_symbol *dname = (argc >= 2 && atom_gettype(argv + 1) == AT_SYM) ? atom_getsym(argv + 1) : gensym("alsa");
    t_object *driver = nullptr;
    for (t_object *d : drivers())
        if (strcasecmp(driver_name(d)->name, dname->name) == 0) {
            driver = d;
            break;
        }
    if (!driver) {
        error("sysmidi: %s: no driver %s", s->name, dname->name);
        return;
    }
    if (!has_method(driver, s)) {
        error("sysmidi: %s: %s does not support dynamic port creation", s->name, driver_name(driver)->name);
        return;
    }
    object_method_typed(driver, s, argc, argv, nullptr);
}

void sysmidi_deleteinport(t_sysmidi *, t_symbol *s, long argc, t_atom *argv) {
    const long input = s == gensym("deleteinport") ? 1 : 0;
    t_symbol *name = port_request_name(s, argc, argv);
    if (!name) return;
    t_sysmidi_port *p = sysmidi_nametoport(name, input);
    if (!p) {
        error("sysmidi: %s: no port %s", s->name, name->name);
        return;
    }
    if (!has_method(p->driver, s)) {
        error("sysmidi: %s: driver doesn't delete ports", s->name);
        return;
    }
    short result = 0;
    object_method(p->driver, s, p, reinterpret_cast<void *>(input), &result);
    if (!result) {
        error("sysmidi: %s: port %s cannot be deleted", s->name, name->name);
        return;
    }
    p->deleted = 1;
    sysmidi_deletemarked(input);
}

// A settings line for a port made on request: the driver whose file is
// being read (bound to "#MD") is asked to make it again, when it can and
// the port is not there yet.
void sysmidi_createport_msg(t_sysmidi *, t_symbol *dir, t_symbol *name) {
    const long input = is_input_direction(dir);
    t_object *driver = gensym("#MD")->thing;
    if (!name || !driver || sysmidi_nametoport(name, input)) return;
    bool ours = false;
    for (t_object *d : drivers()) ours = ours || d == driver;
    t_symbol *sel = gensym(input ? "createinport" : "createoutport");
    if (!ours || !has_method(driver, sel)) return;
    t_atom av[2];
    atom_setsym(av, name);
    atom_setsym(av + 1, driver_name(driver));
    object_method_typed(driver, sel, 2, av, nullptr);
}

void driver_deferred(t_object *driver, t_symbol *s, short argc, t_atom *argv) {
    object_method_typed(driver, s, argc, argv, nullptr);
}

void sysmidi_driver(t_sysmidi *, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM) {
        error("sysmidi_driver: bad message");
        return;
    }
    sysmidi_openports();
    t_symbol *sel = atom_getsym(argv);
    for (t_object *d : drivers())
        if (has_method(d, sel))
            defer(d, reinterpret_cast<t_deferfn>(driver_deferred), sel, static_cast<short>(argc - 1), argv + 1);
}

void sysmidi_portinfo(t_sysmidi *, t_symbol *s, t_symbol *name, t_symbol *receiver) {
    const long input = s == gensym("inportinfo") ? 1 : 0;
    t_sysmidi_port *p = sysmidi_nametoport(name, input);
    if (!p) {
        error("sysmidi: %s: no port %s", s->name, name ? name->name : "");
        return;
    }
    t_atom av[7];
    atom_setsym(av, p->name);
    atom_setsym(av + 1, driver_name(p->driver));
    atom_setlong(av + 2, p->id);
    atom_setlong(av + 3, p->abbrev);
    atom_setlong(av + 4, p->offset);
    atom_setlong(av + 5, p->enabled);
    atom_setlong(av + 6, p->dynamic);
    if (receiver && receiver->thing) object_method_typed(receiver->thing, gensym("infolist"), 7, av, nullptr);
}

void sysmidi_adddriver(t_sysmidi *x, t_symbol *name, t_object *driver) {
    if (!driver && name) driver = instantiate_driver(x, name, nullptr, 0, 0);
    add_driver(x, driver);
}

void sysmidi_pclose(t_sysmidi *) {}

void sysmidi_initclass() {
    if (s_sysmidi_class) return;
    t_class *c = class_new("sysmidi", nullptr, as_method(sysmidi_free), sizeof(t_sysmidi), nullptr, 0);
    class_addmethod(c, as_method(sysmidi_autosetup), "autosetup", 0);
    class_addmethod(c, as_method(sysmidi_revert), "revert", 0);
    class_addmethod(c, as_method(sysmidi_systemsetup), "systemsetup", 0);
    class_addmethod(c, as_method(sysmidi_open), "open", 0);
    class_addmethod(c, as_method(sysmidi_abbrev), "abbrev", AT_SYM, AT_LONG, AT_LONG, 0);
    class_addmethod(c, as_method(sysmidi_offset), "offset", AT_SYM, AT_LONG, AT_LONG, 0);
    class_addmethod(c, as_method(sysmidi_portabbrev), "portabbrev", AT_SYM, AT_SYM, AT_LONG, 0);
    class_addmethod(c, as_method(sysmidi_portoffset), "portoffset", AT_SYM, AT_SYM, AT_LONG, 0);
    class_addmethod(c, as_method(sysmidi_portenable), "portenable", AT_SYM, AT_LONG, AT_DEFLONG, 0);
    class_addmethod(c, as_method(sysmidi_enable), "enable", AT_LONG, AT_LONG, 0);
    class_addmethod(c, as_method(sysmidi_outenable), "outenable", AT_LONG, AT_LONG, 0);
    class_addmethod(c, as_method(sysmidi_driverselect), "driverselect", AT_GIMME, 0);
    class_addmethod(c, as_method(sysmidi_createinport), "createinport", AT_GIMME, 0);
    class_addmethod(c, as_method(sysmidi_createinport), "createoutport", AT_GIMME, 0);
    class_addmethod(c, as_method(sysmidi_deleteinport), "deleteinport", AT_GIMME, 0);
    class_addmethod(c, as_method(sysmidi_deleteinport), "deleteoutport", AT_GIMME, 0);
    class_addmethod(c, as_method(sysmidi_driver), "driver", AT_GIMME, 0);
    class_addmethod(c, as_method(sysmidi_createport_msg), "createport", AT_SYM, AT_SYM, 0);
    class_addmethod(c, as_method(sysmidi_portinfo), "inportinfo", AT_SYM, AT_SYM, 0);
    class_addmethod(c, as_method(sysmidi_portinfo), "outportinfo", AT_SYM, AT_SYM, 0);
    class_addmethod(c, as_method(sysmidi_getinports), "getinports", AT_CANT, 0);
    class_addmethod(c, as_method(sysmidi_getoutports), "getoutports", AT_CANT, 0);
    class_addmethod(c, as_method(sysmidi_adddriver), "adddriver", AT_CANT, 0);
    class_addmethod(c, as_method(sysmidi_pclose), "pclose", AT_CANT, 0);
    class_register(gensym("nobox"), c);
    s_sysmidi_class = c;
}

// ---- the bus senders

t_through *bus_of(t_symbol *name) {
    if (!name || !name->thing) return nullptr;
    // Anything else bound to a bus name is not ours to message.
    if (object_classname(name->thing) != gensym("through")) return nullptr;
    return reinterpret_cast<t_through *>(name->thing);
}

void free_block(void *block) { sysmem_freeptr(block); }

} // namespace

extern "C" {

// ---- start-up and shutdown

void sysmidi_init(void) {
    if (s_sysmidi) return;
    sysmidi_initclass();
    s_input = gensym("input");
    const char *stdin_names[7] = {"##stdin_notein##", "##stdin_notein##", "##stdin_polyin##", "##stdin_ctlin##",
                                  "##stdin_pgmin##",  "##stdin_touchin##", "##stdin_bendin##"};
    for (int i = 0; i < 7; ++i) s_stdin_buses[i] = gensym(stdin_names[i]);
    s_midiin_buses[SYSMIDI_INPUT_REALTIME] = gensym("##midiin_rtin##");
    s_midiin_buses[SYSMIDI_INPUT_PACKET] = gensym("##midiin_midiin##");
    s_midiin_buses[SYSMIDI_INPUT_SYSEX] = gensym("##midiin_sysexin##");

    auto *x = static_cast<t_sysmidi *>(object_alloc(s_sysmidi_class));
    if (!x) return;
    x->inchans = 16;
    x->outchans = 16;
    x->drivers = linklist_new();
    linklist_flags(x->drivers, LINKLIST_FLAG_NOFREE);
    x->inports = linklist_new();
    linklist_flags(x->inports, LINKLIST_FLAG_DATA);
    x->outports = linklist_new();
    linklist_flags(x->outports, LINKLIST_FLAG_DATA);
    x->portsopened = 0;
    x->ringsize = kRingSize;
    x->readoffset = 0;
    x->writeoffset = 0;
    x->ring = reinterpret_cast<unsigned char *>(sysmem_newptrclear(kRingAlloc));
    gensym("#SM")->thing = &x->ob;
    s_sysmidi = x;
    load_drivers(x);
}

t_sysmidi *sysmidi_getinstance(void) { return s_sysmidi; }

long sysmidi_hasdriver(void) {
    return s_sysmidi && s_sysmidi->drivers && linklist_getsize(s_sysmidi->drivers) > 0 ? 1 : 0;
}

long sysmidi_usingdriver(void) { return sysmidi_hasdriver(); }

void sysmidi_stop(void) {
    if (!s_sysmidi) return;
    for (t_object *d : drivers()) sysmidi_savedriverprefs(d, s_sysmidi);
    for (t_object *d : drivers()) object_method(d, gensym("stop"));
}

void sysmidi_openports(void) {
    if (!s_sysmidi || s_sysmidi->portsopened) return;
    s_sysmidi->portsopened = 1;
    for (t_object *d : drivers()) object_method(d, gensym("openports"));
}

void sysmidi_setup(void) { midisetup_show(); }

// ---- the ring

void sysmidi_enqbigpacket(t_sysmidi_port *port, const unsigned char *bytes, unsigned long length,
                          t_ptr_int stamp, double time) {
    t_sysmidi *x = s_sysmidi;
    if (!x || !x->ring || !port || !port->enabled || !bytes || length == 0) return;
    if (length > static_cast<unsigned long>(kRingSize)) {
        s_ring.dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const unsigned char flags = stamp ? kFlagStamp : 0;
    const long header = stamp ? kHeaderStamped : kHeaderTimed;
    t_systhread_mutex m = ring_mutex();
    systhread_mutex_lock(m);
    const bool empty = s_ring.count.load(std::memory_order_relaxed) == 0 && s_ring.reserved < 0;
    const long guard = s_ring.reserved >= 0 ? s_ring.reserved : x->readoffset;

    // First make sure every record of the packet has room.
    {
        long w = x->writeoffset, g = guard;
        bool e = empty;
        for (unsigned long left = length; left;) {
            const long c = chunk_at(w, header, left);
            if (!fits(w, header + c, g, e)) {
                systhread_mutex_unlock(m);
                s_ring.dropped.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            if (e) g = w, e = false;
            w = next_offset(w + header + c);
            left -= static_cast<unsigned long>(c);
        }
    }
    long w = x->writeoffset, records = 0;
    for (unsigned long done = 0; done < length;) {
        const long c = chunk_at(w, header, length - done);
        unsigned char *r = x->ring + w;
        const uint64_t n = static_cast<uint64_t>(c);
        std::memcpy(r, &port, 8);
        r[8] = flags;
        std::memcpy(r + 9, &n, 8);
        if (!stamp) std::memcpy(r + 17, &time, 8);
        std::memcpy(r + header, bytes + done, static_cast<size_t>(c));
        w = next_offset(w + header + c);
        done += static_cast<unsigned long>(c);
        ++records;
    }
    x->writeoffset = w;
    s_ring.count.fetch_add(records, std::memory_order_release);
    kivo::sched::systimer_signal_locked();
    systhread_mutex_unlock(m);
}

long sysmidi_haspacket(void) {
    return s_ring.count.load(std::memory_order_acquire) > 0 ? 1 : 0;
}

long sysmidi_droppedpackets(void) {
    return s_ring.dropped.load(std::memory_order_relaxed);
}

long sysmidi_rcvpacket(t_sysmidi_port **port, unsigned char **data, double *time, long *length) {
    t_sysmidi *x = s_sysmidi;
    if (!x || !x->ring) return -1;
    t_systhread_mutex m = ring_mutex();
    systhread_mutex_lock(m);
    // The record handed out last time is the caller's no longer.
    s_ring.reserved = -1;
    if (s_ring.count.load(std::memory_order_relaxed) <= 0) {
        systhread_mutex_unlock(m);
        return -1;
    }
    long r = 0, header = 0;
    unsigned char *rec = nullptr;
    t_sysmidi_port *p = nullptr;
    uint64_t n = 0;
    double when = 0.0;
    bool stamped = false;
    // Records whose port was deleted since they were written are skipped.
    while (!p && s_ring.count.load(std::memory_order_relaxed) > 0) {
        r = x->readoffset;
        rec = x->ring + r;
        std::memcpy(&p, rec, 8);
        stamped = (rec[8] & kFlagStamp) != 0;
        std::memcpy(&n, rec + 9, 8);
        header = stamped ? kHeaderStamped : kHeaderTimed;
        if (!stamped) std::memcpy(&when, rec + 17, 8);
        x->readoffset = next_offset(r + header + static_cast<long>(n));
        s_ring.count.fetch_sub(1, std::memory_order_release);
    }
    if (!p) {
        systhread_mutex_unlock(m);
        return -1;
    }
    s_ring.reserved = r;
    systhread_mutex_unlock(m);
    if (stamped) clock_getftime(&when);
    if (g_kivo_debug) post("got data %ld bytes port %ld", static_cast<long>(n), reinterpret_cast<long>(p));
    if (port) *port = p;
    if (data) *data = rec + header;
    if (time) *time = when;
    if (length) *length = static_cast<long>(n);
    return 0;
}

// ---- ports

long sysmidi_uniqueid(void) { return s_nextid.fetch_add(1) + 1; }

t_sysmidi_port *sysmidi_createport(long id, long driverword, t_symbol *name, t_object *driver, long input,
                                   long flags) {
    t_linklist *l = ports_of(input);
    if (!l) return nullptr;
    auto *p = reinterpret_cast<t_sysmidi_port *>(sysmem_newptrclear(sizeof(t_sysmidi_port)));
    if (!p) return nullptr;
    p->name = name ? name : gensym("");
    p->driver = driver;
    p->driverword = driverword;
    p->id = id;
    p->enabled = (flags & SYSMIDI_PORT_ENABLED) ? 1 : 0;
    p->dynamic = (flags & SYSMIDI_PORT_DYNAMIC) ? 1 : 0;
    p->saved = (flags & SYSMIDI_PORT_SAVED) ? 1 : 0;
    linklist_append(l, p);
    return p;
}

namespace {
struct DeletedNotice {
    t_symbol *selector;
    t_sysmidi_port *port;
};

long notify_object(void *arg, t_object *target) {
    auto *n = static_cast<DeletedNotice *>(arg);
    if (has_method(target, n->selector)) object_method(target, n->selector, n->port);
    return 0;
}

// Clears the port of every unread record of it; the reader skips them.
void forget_port_packets(t_sysmidi_port *gone) {
    t_sysmidi *x = s_sysmidi;
    if (!x || !x->ring) return;
    t_systhread_mutex m = ring_mutex();
    systhread_mutex_lock(m);
    long r = x->readoffset;
    for (long left = s_ring.count.load(std::memory_order_relaxed); left > 0; --left) {
        unsigned char *rec = x->ring + r;
        t_sysmidi_port *p = nullptr;
        uint64_t n = 0;
        std::memcpy(&p, rec, 8);
        std::memcpy(&n, rec + 9, 8);
        if (p == gone) std::memset(rec, 0, 8);
        r = next_offset(r + ((rec[8] & kFlagStamp) ? kHeaderStamped : kHeaderTimed) + static_cast<long>(n));
    }
    systhread_mutex_unlock(m);
}

long notify_patcher(t_object *patcher, void *arg) {
    t_object *stopped = nullptr;
    object_method(patcher, gensym("iterate"), reinterpret_cast<void *>(notify_object), arg,
                  reinterpret_cast<void *>(2), &stopped);
    return 0;
}
} // namespace

void sysmidi_deletemarked(long input) {
    t_linklist *l = ports_of(input);
    if (!l) return;
    for (;;) {
        t_sysmidi_port *p = first_port(input, false, [](t_sysmidi_port *q) { return q->deleted != 0; });
        if (!p) break;
        linklist_chuckobject(l, p);
        DeletedNotice notice{gensym(input ? "inportdeleted" : "outportdeleted"), p};
        patcher_eachdo(notify_patcher, &notice);
        midisetup_portdeleted(p, input);
        // Unread packets of the port must not reach the poll once it is
        // freed, and a poll in progress may be delivering one right now.
        t_scheduler *g = scheduler_getglobal();
        if (g) critical_enter(g->timercritical);
        forget_port_packets(p);
        sysmem_freeptr(p);
        if (g) critical_exit(g->timercritical);
    }
}

void sysmidi_iterate(void (*fn)(t_sysmidi_port *, void *), void *data, long input) {
    t_linklist *l = ports_of(input);
    if (!l || !fn) return;
    const t_atom_long n = linklist_getsize(l);
    for (t_atom_long i = 0; i < n; ++i)
        if (auto *p = static_cast<t_sysmidi_port *>(linklist_getindex(l, i))) fn(p, data);
}

t_sysmidi_port *sysmidi_idtoport(long id, long input) {
    return first_port(input, false, [id](t_sysmidi_port *p) { return p->id == id; });
}

t_sysmidi_port *sysmidi_nametoport(t_symbol *name, long input) {
    if (!name) return nullptr;
    return first_port(input, false, [name](t_sysmidi_port *p) { return p->name == name; });
}

t_sysmidi_port *sysmidi_data1toport(long data1, long input) {
    return first_port(input, false, [data1](t_sysmidi_port *p) { return p->data1 == data1; });
}

t_symbol *sysmidi_indextoname(long index, long input) {
    t_linklist *l = ports_of(input);
    if (!l || index < 0 || index >= linklist_getsize(l)) return nullptr;
    auto *p = static_cast<t_sysmidi_port *>(linklist_getindex(l, index));
    return p ? p->name : nullptr;
}

long sysmidi_numinports(void) { return s_sysmidi ? static_cast<long>(linklist_getsize(s_sysmidi->inports)) : 1; }
long sysmidi_numoutports(void) { return s_sysmidi ? static_cast<long>(linklist_getsize(s_sysmidi->outports)) : 1; }
long sysmidi_inchans(void) { return 16 * (s_sysmidi ? sysmidi_numinports() : 1); }
long sysmidi_outchans(void) { return 16 * (s_sysmidi ? sysmidi_numoutports() : 1); }

t_sysmidi_port *sysmidi_indextoport(long index, long input) {
    long at = 0;
    return first_port(input, true, [&at, index](t_sysmidi_port *) { return at++ == index; });
}

long sysmidi_porttoindex(t_sysmidi_port *port, long input) {
    long at = 0;
    bool found = false;
    first_port(input, true, [&](t_sysmidi_port *p) {
        if (p == port) return found = true;
        ++at;
        return false;
    });
    return found ? at : -1;
}

t_sysmidi_port *sysmidi_nametoport_flags(t_symbol *name, long input, long partial) {
    if (!partial) return sysmidi_nametoport(name, input);
    if (!name) return nullptr;
    return first_port(input, true,
                      [name](t_sysmidi_port *p) { return p->name && std::strstr(p->name->name, name->name); });
}

t_sysmidi_port *sysmidi_abbrevtoport(long abbrev, long input) {
    return first_port(input, false, [abbrev](t_sysmidi_port *p) { return p->abbrev == abbrev; });
}

t_sysmidi_port *sysmidi_offsettoport(long offset, long input) {
    return first_port(input, false, [offset](t_sysmidi_port *p) { return p->offset == offset; });
}

long sysmidi_idtooffset(long id, long input) {
    t_sysmidi_port *p = sysmidi_idtoport(id, input);
    return p ? p->offset : 0;
}

void sysmidi_sendbytes(t_sysmidi_port *port, long count, long byte1, long byte2, long byte3) {
    if (!s_sysmidi || !port || !port->driver) return;
    auto *d = reinterpret_cast<t_sysmidi_driver *>(port->driver);
    if (d->send) d->send(port->driver, port, count, byte1, byte2, byte3);
}

void sysmidi_doportenable(t_sysmidi_port *port, long state) {
    if (!port) return;
    const long previous = port->enabled;
    port->enabled = state ? 1 : 0;
    if (port->driver)
        object_method(port->driver, gensym("portenable"), port, reinterpret_cast<void *>(previous));
}

void sysmidi_listinfo(void) {
    const char *titles[2] = {"input ports", "output ports"};
    for (long input = 1; input >= 0; --input) {
        post("%s", titles[1 - input]);
        t_linklist *l = ports_of(input);
        if (!l) continue;
        const t_atom_long n = linklist_getsize(l);
        for (t_atom_long i = 0; i < n; ++i) {
            auto *p = static_cast<t_sysmidi_port *>(linklist_getindex(l, i));
            if (!p) continue;
            const char letter = p->abbrev > 0 && p->abbrev <= 26 ? static_cast<char>(p->abbrev + 96) : '-';
            post(" %ld -- %s (%s) %c %ld %ld %ld", static_cast<long>(i + 1), p->name ? p->name->name : "",
                 driver_name(p->driver)->name, letter, p->driverword, p->id, static_cast<long>(p->offset));
        }
    }
}

t_symbol *sysmidi_getportname_decorated(t_sysmidi_port *port) {
    if (!port) return nullptr;
    if (port->enabled) return port->name;
    char buf[600];
    std::snprintf(buf, sizeof buf, "%.512s (disabled)", port->name ? port->name->name : "");
    return gensym(buf);
}

t_linklist *sysmidi_getinports(t_sysmidi *x) { return x ? x->inports : nullptr; }
t_linklist *sysmidi_getoutports(t_sysmidi *x) { return x ? x->outports : nullptr; }
long sysmidi_isdrivervisible(t_object *) { return 1; }

// ---- the bus senders

void stdin_sendinput(t_scheduler *s, t_sysmidi_port *state, t_sysmidi_port *port, unsigned char *data) {
    if (!state || !data) return;
    const long kind = state->kind;
    if (kind < 0 || kind > 6) return;
    t_through *bus = bus_of(s_stdin_buses[kind]);
    if (!bus) return;
    // A short packet reads as zeros past its end instead of the ring's next bytes.
    long avail = 2;
    if (state->bytes && state->length > 0) {
        avail = static_cast<long>((state->bytes + state->length) - data);
        if (avail < 0) avail = 0;
    }
    const long b1 = avail > 0 ? data[0] : 0;
    const long b2 = avail > 1 ? data[1] : 0;
    t_atom av[4];
    long ac = 0;
    atom_setobj(av + ac++, port);
    switch (kind) {
    case 0: atom_setlong(av + ac++, b1); atom_setlong(av + ac++, 0); break;
    case 1:
    case 2:
    case 3: atom_setlong(av + ac++, b1); atom_setlong(av + ac++, b2); break;
    case 4:
    case 5: atom_setlong(av + ac++, b1); break;
    case 6: atom_setlong(av + ac++, b2); break;
    default: return;
    }
    atom_setlong(av + ac++, state->channel + 1);
    through_scheduler_sendit(bus, s, nullptr, 0, s_input, ac, av);
}

void midiin_sendinput(long kind, t_scheduler *s, t_sysmidi_port *, t_sysmidi_port *port, unsigned char *bytes,
                      long count) {
    if (kind < SYSMIDI_INPUT_REALTIME || kind > SYSMIDI_INPUT_SYSEX || !bytes || count <= 0) return;
    t_through *bus = bus_of(s_midiin_buses[kind]);
    if (!bus) return;
    // The ring's bytes are reused once the poll moves on; listeners in other
    // schedulers get them later, so they travel as a copy.
    auto *block = reinterpret_cast<unsigned char *>(sysmem_newptr(static_cast<t_ptr_size>(count)));
    if (!block) return;
    std::memcpy(block, bytes, static_cast<size_t>(count));
    t_atom av[3];
    atom_setobj(av, port);
    atom_setobj(av + 1, block);
    atom_setlong(av + 2, count);
    through_scheduler_sendit_extended(bus, s, nullptr, 0, s_input, 3, av, free_block, block);
}

} // extern "C"
