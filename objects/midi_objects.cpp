/*
 * The MIDI objects with ports: the channel inputs ("notein", "polyin",
 * "ctlin", "pgmin", "touchin", "bendin"), the channel outputs ("noteout",
 * "polyout", "ctlout", "pgmout", "touchout", "bendout"), the raw inputs
 * ("midiin", "rtin", "sysexin") and the raw output "midiout". The
 * converters "midiparse" and "midiformat" live in midiparse.cpp.
 *
 * Input reaches the objects over the buses "##stdin_<class>##" and
 * "##midiin_<class>##": the scheduler's packet step sends "input" there
 * (port, values, channel; or port, a memory block of bytes, count), and
 * every object of the class listens under its own scheduler. Outputs call
 * the port's driver directly.
 *
 * Invariants:
 * - An input object is a listener of its class's bus from creation to
 *   free. Each class keeps one reference to its bus from class set-up on,
 *   so the bus, and the sender's way to it through the name, never goes.
 * - A port pointer an object holds is valid until "inportdeleted" or
 *   "outportdeleted" names it; the object then lets go of it at once.
 * - Channels: a channel input stores its channel as an absolute number
 *   (port offset + channel in the port; 0 or beyond the input channel total
 *   for any channel). An object with a port compares port-relative channels
 *   (1..16, from the stored channel's low four bits), because events on its
 *   port arrive with the port's offset taken off; an object without a port
 *   hears every port and compares the event's absolute channel with its own.
 * - A channel output's status byte is always its kind base plus the low
 *   four bits of channel - 1; its data byte is always 0..127.
 * - With a plug interface (the host sequencer's interface object, found in
 *   the patcher), port arguments, "port", double-clicks and context-menu
 *   choices change nothing: the interface supplies the port.
 *
 * Main thread for creation, menus and port messages; "input" arrives in
 * the object's scheduler; outputs send on whatever thread they run on.
 */
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "kernel/obex_internal.h"
#include "kivo/eventcontext.h"
#include "objects/object_helpers.h"
#include "objects/objects_internal.h"
#include "objects/through.h"
#include "objects/value_internal.h"

namespace {

using kivo::objects::assist_copy;
using kivo::objects::sym;
using kivo::objects::truncate_long;
using kivo::obex::as_method;

constexpr long kMidiPortsOnly = 1; // menu flags: no "All Devices by Channel"

// ---- shared: plug interface, ports, the "name" attribute

// The host sequencer's interface of the object's patcher, unless the
// patcher runs outside the host ("plugcontext" 2).
t_object *find_pluginterface(t_object *x) {
    // The patcher comes from the object's obex entry "#P". An object whose lookup fails, or that
    // has no patcher yet, gets no interface and so keeps its own port choices.
    t_object *patcher = nullptr;
    if (object_obex_lookup(x, sym("#P"), &patcher) != KIVO_ERR_NONE || !patcher) return nullptr;
    t_object *iface = nullptr;
    if (object_obex_lookup(patcher, sym("##pluginterface##"), &iface) != KIVO_ERR_NONE || !iface) return nullptr;
    if (object_attr_getlong(iface, sym("plugcontext")) == 2) return nullptr;
    return iface;
}

// Asked only while an object holds no port, so a port the interface hands out stays in use until a
// deletion message names it. For input, a "plugcontext" of 2 gives null even when an interface was
// kept; output always asks "midioutport".
t_sysmidi_port *plug_port(t_object *iface, bool input) {
    if (!iface) return nullptr;
    if (input && object_attr_getlong(iface, sym("plugcontext")) == 2) return nullptr;
    return static_cast<t_sysmidi_port *>(object_method(iface, sym(input ? "midiinport" : "midioutport")));
}

// What takes the place of a port that goes: the first other port with the
// object's letter, else the first unmarked port.
t_sysmidi_port *replacement_port(long input, long abbrev, t_sysmidi_port *gone) {
    // The search state travels through the iterator's void pointer because the callback is a
    // lambda without captures, which converts to a plain function pointer.
    struct Search {
        long abbrev;
        t_sysmidi_port *gone;
        t_sysmidi_port *byabbrev = nullptr;
        t_sysmidi_port *first = nullptr;
    } s{abbrev, gone};
    sysmidi_iterate(
        [](t_sysmidi_port *p, void *data) {
            auto *s = static_cast<Search *>(data);
            // Ports marked deleted and the port that is going are skipped, so the replacement can
            // never be the port being let go.
            if (!p || p->deleted || p == s->gone) return;
            if (!s->first) s->first = p;
            // An abbrev of 0 means the object has no letter, and then only the first usable port
            // can be chosen. A later port whose letter matches wins over an earlier unmarked one.
            if (!s->byabbrev && s->abbrev != 0 && p->abbrev == s->abbrev) s->byabbrev = p;
        },
        &s, input);
    // Null when no other usable port exists; the callers store that null, which leaves an input
    // deaf or makes an output choose again when it sends.
    return s.byabbrev ? s.byabbrev : s.first;
}

// The port a "port" message or port argument names: null (nothing changes)
// when nothing matches.
t_sysmidi_port *parse_port(t_symbol *s, long input, short *abbrev) {
    // The id is used only when sysmidi_parseport reports a match through found, so an unknown name
    // leaves the caller's port, letter and portset as they were.
    short found = 0;
    const long id = sysmidi_parseport(s, input, abbrev, &found);
    return found ? sysmidi_idtoport(id, input) : nullptr;
}

void assist_list(char *dst, long msg, long arg, std::initializer_list<const char *> inlets,
                 std::initializer_list<const char *> outlets) {
    // msg 1 asks about inlets and msg 2 about outlets. Any other msg, or an arg outside the chosen
    // list, writes nothing, so midiout's empty outlet list never copies.
    const auto &list = msg == 1 ? inlets : outlets;
    if ((msg != 1 && msg != 2) || arg < 0 || arg >= static_cast<long>(list.size())) return;
    assist_copy(dst, list.begin()[arg]);
}

const char *const kInputPortAssist = " port Message Sets MIDI Input Port/Device";

// atom_alloc supplies the atom array when the caller passed none. The attribute always reports one
// symbol: the port's name, or the empty symbol when there is no port or it has no name.
t_kivo_err return_name(t_sysmidi_port *port, long *ac, t_atom **av) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIVO_ERR_NONE) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setsym(*av, port && port->name ? port->name : gensym(""));
    return KIVO_ERR_NONE;
}

// Only a leading symbol atom counts. A number or an empty list yields null, and every setter then
// returns success without touching the port.
t_symbol *name_arg(long ac, t_atom *av) {
    if (ac < 1 || !av || atom_gettype(av) != AT_SYM) return nullptr;
    return atom_getsym(av);
}

// The "name" attribute's description, common to every class with ports.
void add_name_attr(t_class *c, method get, method set) {
    t_object *attr = attribute_new("name", sym("symbol"), 0, get, set);
    if (!attr) return;
    // If the class refuses the attribute, it is freed here because nothing else holds it; the
    // class still works, only without a "name" attribute.
    if (class_addattr(c, attr) != KIVO_ERR_NONE) {
        object_free(attr);
        return;
    }
    class_attr_addattr_format(c, "name", "label", sym("symbol"), 0, "s", sym("Port Name"));
    class_attr_addattr_parse(c, "name", "style", sym("symbol"), 0, "text_onesymbol");
    class_attr_addattr_parse(c, "name", "basic", sym("long"), 0, "1");
    class_attr_addattr_parse(c, "name", "category", sym("symbol"), 0, "Behavior");
}

// Brackets an input's handling with an event context of class MIDI.
struct MidiContext {
    // Built at the top of each input handler so that eventcontext_end runs on every return path,
    // including the early returns for a disabled object or a port mismatch.
    explicit MidiContext(void *x) { eventcontext_begin(EVENTCONTEXT_CLASS_MIDI, EVENTCONTEXT_VARIANT_NONE, nullptr, x); }
    ~MidiContext() { eventcontext_end(); }
    MidiContext(const MidiContext &) = delete;
    MidiContext &operator=(const MidiContext &) = delete;
};

// Input messages carry the port as an object atom in their first place. Any other atom type gives
// null, which never equals a port an object holds.
t_sysmidi_port *atom_port(const t_atom *a) {
    return atom_gettype(a) == AT_OBJ ? reinterpret_cast<t_sysmidi_port *>(atom_getobj(a)) : nullptr;
}

// The menu and context-menu arguments, as the box forwards them:
// "objectspecific_enumerate" (count out, item array out) and
// "objectspecific_itemchosen" (the item's index).
long item_index(void *item) { return static_cast<long>(reinterpret_cast<t_ptr_int>(item)); }

// ---- channel inputs

enum InClass { kNotein, kPolyin, kCtlin, kPgmin, kTouchin, kBendin, kInClasses };

struct InInfo {
    const char *name;
    const char *bus;
    const char *value;  // assist of the left outlet
    const char *second; // of the middle outlet, or null
};

// Rows follow the order of InClass; this table, kInMakers, s_in_class and s_in_bus are all indexed
// by the class number.
const InInfo kIn[kInClasses] = {
    {"notein", "##stdin_notein##", " Pitch", " Velocity"},
    {"polyin", "##stdin_polyin##", " Key Pressure", " Key Number"},
    {"ctlin", "##stdin_ctlin##", " Controller Value", " Controller Number"},
    {"pgmin", "##stdin_pgmin##", " Program Change", nullptr},
    {"touchin", "##stdin_touchin##", " After Touch", nullptr},
    {"bendin", "##stdin_bendin##", " Pitch Bend Amount", nullptr},
};

struct t_stdin {
    t_object ob;
    t_sysmidi_port *port;   // borrowed; null: every port, by absolute channel
    long channel;           // absolute; 0 or beyond the total: any
    t_outlet *valueoutlet;
    t_outlet *secondoutlet; // or null
    t_outlet *channeloutlet; // or null: the channel is fixed
    // Cleared by "enable 0"; stdin_input then returns after opening its event context and outputs
    // nothing.
    char enabled;
    // The port's letter, kept so that replacement_port can prefer a port with the same letter when
    // this one is deleted.
    char abbrev;
    char swap;              // the second data byte goes left
    // Set by fixedin_make and by "set". When it is not -1, an event whose first data byte differs
    // is dropped, and only the second byte reaches the left outlet.
    long match;             // -1, or the only first data byte heard
    t_object *pluginterface; // borrowed, or null
    t_through *bus;         // one reference
    t_scheduler *scheduler; // the one the object listens in
    long cls;               // InClass
};

// One class and one bus per InClass. The bus reference taken here at class set-up outlives the
// reference each object takes and drops.
t_class *s_in_class[kInClasses] = {};
t_through *s_in_bus[kInClasses] = {};

// The scheduler is recorded with the listener so that stdin_free removes the object from the same
// scheduler's list. If through_new fails, the object stays off the bus and hears nothing.
void stdin_join(t_stdin *x) {
    x->scheduler = scheduler_fromobject(&x->ob);
    x->bus = through_new(sym(kIn[x->cls].bus));
    if (x->bus) through_add(x->bus, x->scheduler, x);
}

void *stdin_new(long cls, long portid, long channel, bool middle, short abbrev, short found) {
    sysmidi_openports();
    auto *x = static_cast<t_stdin *>(object_alloc(s_in_class[cls]));
    if (!x) return nullptr;
    x->cls = cls;
    x->bus = nullptr;
    x->scheduler = nullptr;
    x->pluginterface = find_pluginterface(&x->ob);
    const long total = sysmidi_inchans();
    x->port = nullptr;
    // A port argument turns the channel into an absolute one. Example: a port with offset 16 and
    // channel 3 stores ((3-1)&15)+16+1 = 19. A channel of 0, or one above the total, stores 0,
    // meaning any channel. Without a port argument, or with a plug interface, the argument is
    // stored unchanged as an absolute channel.
    if (!x->pluginterface && found) {
        x->port = sysmidi_idtoport(portid, 1);
        const long offset = x->port ? x->port->offset : 0;
        x->channel = channel >= 1 && channel <= total ? ((channel - 1) & 15) + offset + 1 : 0;
    } else {
        x->channel = channel;
    }
    x->enabled = 1;
    x->match = -1;
    // A channel outside 1..total means any channel, and only then is there an outlet that reports
    // it; a fixed channel is checked instead. Outlets are made channel, middle, value, and
    // stdin_assist names value at index 0, so the last one made is leftmost.
    x->channeloutlet = x->channel <= 0 || x->channel > total ? c_outlet_new(x, sym("int")) : nullptr;
    x->secondoutlet = middle ? c_outlet_new(x, sym("int")) : nullptr;
    x->valueoutlet = c_outlet_new(x, sym("int"));
    x->abbrev = static_cast<char>(abbrev);
    x->swap = 0;
    // Joining the bus is the last step, after every field that stdin_input reads has been set.
    stdin_join(x);
    return x;
}

void stdin_free(t_stdin *x) {
    // A null bus means the join never happened, so there is nothing to remove. through_detach
    // drops only this object's reference; the class's reference keeps the bus alive.
    if (!x->bus) return;
    through_rm(x->bus, x->scheduler, x);
    through_detach(x->bus);
    x->bus = nullptr;
}

// notein takes [channel] after the port and always has a velocity outlet; only the channel outlet
// depends on the arguments.
void *notein_make(long portid, long v1, long, short, short abbrev, short found) {
    return stdin_new(kNotein, portid, v1, true, abbrev, found);
}

// "ctlin"/"polyin": [number] [channel]. A number 0..127 is the only one
// heard, 128 stands for 0; anything else (or none) reports numbers.
void *fixedin_make(long cls, long portid, long v1, long v2, short count, short abbrev, short found) {
    // Example: "ctlin 7 2" hears only controller 7 on channel 2 and has no middle outlet. "ctlin
    // 128 2" hears only controller 0. "ctlin 200 2", or no number at all, reports both controller
    // numbers and values.
    const bool fixed = count >= 1 && v1 >= 0 && v1 <= 128;
    auto *x = static_cast<t_stdin *>(stdin_new(cls, portid, v2, !fixed, abbrev, found));
    if (!x) return nullptr;
    // Both classes carry the number as the first data byte and the value as the second, so swap
    // sends the second byte to the left outlet.
    x->swap = 1;
    if (fixed) x->match = v1 == 128 ? 0 : v1;
    return x;
}

// pgmin, touchin and bendin take only [channel] and never get a middle outlet.
void *polyin_make(long p, long v1, long v2, short n, short a, short f) { return fixedin_make(kPolyin, p, v1, v2, n, a, f); }
void *ctlin_make(long p, long v1, long v2, short n, short a, short f) { return fixedin_make(kCtlin, p, v1, v2, n, a, f); }
void *pgmin_make(long p, long v1, long, short, short a, short f) { return stdin_new(kPgmin, p, v1, false, a, f); }
void *touchin_make(long p, long v1, long, short, short a, short f) { return stdin_new(kTouchin, p, v1, false, a, f); }
void *bendin_make(long p, long v1, long, short, short a, short f) { return stdin_new(kBendin, p, v1, false, a, f); }

const t_midiargs_creator kInMakers[kInClasses] = {notein_make, polyin_make, ctlin_make,
                                                  pgmin_make, touchin_make, bendin_make};

// getmidiargs parses the creation atoms and calls the class's maker. Every input class passes 1
// here, and every output class passes 0, matching the input flag given to the port lookups.
template <int C>
void *stdin_class_new(t_symbol *, long argc, t_atom *argv) {
    return getmidiargs(kInMakers[C], 1, sym(kIn[C].name), argc, argv);
}

// The event's channel against the object's, as the invariant above says.
bool stdin_channel_matches(const t_stdin *x, long channel, bool relative) {
    // Example: stored channel 19 gives ((19-1)&15)+1 = 3, so an event on channel 3 of the held
    // port matches whatever that port's offset is.
    if (relative) return channel == ((x->channel - 1) & 15) + 1;
    return channel == x->channel;
}

void stdin_input(t_stdin *x, t_symbol *, long argc, t_atom *argv) {
    // Messages are (port, value, channel) with three atoms, or (port, first byte, second byte,
    // channel) with four; the channel is always the last atom.
    if (argc < 3 || !argv) return;
    MidiContext context(x);
    if (!x->enabled) return;
    // With a plug interface, the port is fetched on the first input and kept from then on.
    if (x->pluginterface && !x->port) x->port = plug_port(x->pluginterface, true);
    long channel = static_cast<long>(atom_getlong(argv + argc - 1));
    // Only an object with a port filters by port and turns the channel port-relative. Example:
    // absolute 19 on a port with offset 16 becomes 3. Without a port, every port's events pass and
    // keep their absolute channel.
    const bool relative = x->port != nullptr;
    if (relative) {
        if (atom_port(argv) != x->port) return;
        channel -= x->port->offset;
    }
    // Right to left: channel, middle, left.
    auto channel_first = [&]() {
        if (x->channeloutlet) {
            outlet_int(x->channeloutlet, channel);
            return true;
        }
        return stdin_channel_matches(x, channel, relative);
    };
    if (argc == 3) {
        if (!channel_first()) return;
        const t_atom_long value = atom_getlong(argv + 1);
        // Program numbers leave counting from 1, so 0 on the wire is output as 1. The max test
        // keeps value + 1 from overflowing.
        const bool shift = x->cls == kPgmin && value < std::numeric_limits<t_atom_long>::max();
        outlet_int(x->valueoutlet, shift ? value + 1 : value);
        return;
    }
    const t_atom_long d1 = atom_getlong(argv + 1), d2 = atom_getlong(argv + 2);
    // Without a fixed number, both bytes go out with the middle outlet first, so the left outlet
    // fires last.
    if (x->match == -1) {
        if (!channel_first()) return;
        outlet_int(x->secondoutlet, x->swap ? d1 : d2);
        outlet_int(x->valueoutlet, x->swap ? d2 : d1);
        return;
    }
    // With a fixed number, the number is compared before the channel, so the channel outlet fires
    // only for matching events.
    if (d1 != x->match) return;
    if (!channel_first()) return;
    outlet_int(x->valueoutlet, d2);
}

void stdin_enable(t_stdin *x, t_atom_long n) { x->enabled = n != 0; }

// A name that matches no port leaves port and letter unchanged. A match replaces the letter too,
// so a later deletion looks for a port like the new one.
void stdin_port(t_stdin *x, t_symbol *s) {
    if (x->pluginterface) return;
    short abbrev = 0;
    if (t_sysmidi_port *p = parse_port(s, 1, &abbrev)) {
        x->port = p;
        x->abbrev = static_cast<char>(abbrev);
    }
}

// Any message that has no method of its own is tried as a port name through its selector; its
// arguments are ignored.
void stdin_anything(t_stdin *x, t_symbol *s, long, t_atom *) { stdin_port(x, s); }

// The choice is stored only when the dialog returns nonzero. A null choice is stored as well, and
// the object then hears every port by absolute channel.
void stdin_dblclick(t_stdin *x) {
    if (x->pluginterface) return;
    t_sysmidi_port *p = x->port;
    if (sysmidi_inputdialog(0, &p)) x->port = p;
}

// Lists ports even with a plug interface, but stdin_itemchosen ignores any choice made then.
void stdin_enumerate(t_stdin *x, long *count, t_symbol ***items) {
    sysmidi_listportitems(0, x->port, 1, count, items);
}

// Item 1 clears the port so the object hears every port. Items from 3 on are ports: item 3 is port
// index 0. Items 0 and 2, and an index past the last port, change nothing.
void stdin_itemchosen(t_stdin *x, void *item) {
    if (x->pluginterface) return;
    const long i = item_index(item);
    if (i == 1) {
        x->port = nullptr;
    } else if (i >= 3) {
        if (t_sysmidi_port *p = sysmidi_indextoport(i - 3, 1)) x->port = p;
    }
}

// Only the held port causes a change. With a plug interface the port stays null, and the next
// input asks the interface again.
void stdin_inportdeleted(t_stdin *x, t_sysmidi_port *port) {
    if (!port || port != x->port) return;
    x->port = nullptr;
    if (!x->pluginterface) x->port = replacement_port(1, x->abbrev, port);
}

// Registered only on ctlin. Any later event whose controller number differs from n is dropped.
void ctlin_set(t_stdin *x, t_atom_long n) { x->match = static_cast<long>(n); }

// Inlet 0 is the only inlet described. Outlets are listed left to right as value, then middle and
// channel when this object made them, so an index depends on which outlets exist.
void stdin_assist(t_stdin *x, void *, long msg, long arg, char *dst) {
    if (msg == 1) {
        if (arg == 0) assist_copy(dst, kInputPortAssist);
        return;
    }
    if (msg != 2) return;
    const char *outlets[3];
    long n = 0;
    outlets[n++] = kIn[x->cls].value;
    if (x->secondoutlet) outlets[n++] = kIn[x->cls].second;
    if (x->channeloutlet) outlets[n++] = " MIDI Channel";
    if (arg >= 0 && arg < n) assist_copy(dst, outlets[arg]);
}

t_kivo_err stdin_name_get(t_stdin *x, t_object *, long *ac, t_atom **av) { return return_name(x->port, ac, av); }

// With a plug interface, or without a symbol, the call changes nothing but still reports success.
// A match takes the port's own letter.
t_kivo_err stdin_name_set(t_stdin *x, t_object *, long ac, t_atom *av) {
    t_symbol *s = name_arg(ac, av);
    if (x->pluginterface || !s) return KIVO_ERR_NONE;
    if (t_sysmidi_port *p = sysmidi_nametoport_flags(s, 1, 1)) {
        x->port = p;
        x->abbrev = static_cast<char>(p->abbrev);
    }
    return KIVO_ERR_NONE;
}

template <int C>
void stdin_initclass() {
    // Set-up runs once per class. "input1" and "input2" reach the same handler as "input", and any
    // message without a method of its own is treated as a port name.
    if (s_in_class[C]) return;
    t_class *c = class_new(kIn[C].name, as_method(stdin_class_new<C>), as_method(stdin_free), sizeof(t_stdin), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(stdin_enable), "enable", AT_LONG, 0);
    class_addmethod(c, as_method(stdin_port), "port", AT_SYM, 0);
    class_addmethod(c, as_method(stdin_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(stdin_dblclick), "dblclick", AT_CANT, 0);
    class_addmethod(c, as_method(stdin_input), "input", AT_GIMME, 0);
    class_addmethod(c, as_method(stdin_input), "input1", AT_GIMME, 0);
    class_addmethod(c, as_method(stdin_input), "input2", AT_GIMME, 0);
    class_addmethod(c, as_method(stdin_inportdeleted), "inportdeleted", AT_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
    class_addmethod(c, as_method(stdin_enumerate), "objectspecific_enumerate", AT_CANT, 0);
    class_addmethod(c, as_method(stdin_itemchosen), "objectspecific_itemchosen", AT_CANT, 0);
    class_addmethod(c, as_method(stdin_assist), "assist", AT_CANT, 0);
    if (C == kCtlin) class_addmethod(c, as_method(ctlin_set), "set", AT_LONG, 0);
    add_name_attr(c, as_method(stdin_name_get), as_method(stdin_name_set));
    class_register(sym("box"), c);
    s_in_class[C] = c;
    // The class's own bus reference, taken once, which keeps the bus reachable by name while
    // objects come and go.
    if (!s_in_bus[C]) s_in_bus[C] = through_new(sym(kIn[C].bus));
}

// ---- channel outputs

enum OutClass { kNoteout, kPolyout, kCtlout, kPgmout, kTouchout, kBendout, kOutClasses };

// order 1 sends the stored data byte before the value. With 3 inlets, in1 is the data byte and in2
// the channel; with 2 inlets, in1 is the channel.
struct OutInfo {
    const char *name;
    unsigned char base;
    char count;  // bytes per message
    char order;  // 1: data byte before the value
    char inlets; // 2 or 3
    const char *assist[3];
};

// Rows follow the order of OutClass, as do kOutMakers and s_out_class.
const OutInfo kOut[kOutClasses] = {
    {"noteout", 0x90, 3, 0, 3, {" Pitch", " Velocity (0 for Note-off)", " MIDI Channel"}},
    {"polyout", 0xA0, 3, 1, 3, {" Key Pressure", " Key Number", " MIDI Channel"}},
    {"ctlout", 0xB0, 3, 1, 3, {" Controller Value", " Controller Number", " MIDI Channel"}},
    {"pgmout", 0xC0, 2, 0, 2, {" Program Change", " MIDI Channel", nullptr}},
    {"touchout", 0xD0, 2, 0, 2, {" After Touch", " MIDI Channel", nullptr}},
    {"bendout", 0xE0, 3, 1, 2, {" Pitch Bend Amount", " MIDI Channel", nullptr}},
};

struct t_stdout {
    t_object ob;
    // The full status byte, recomputed by stdout_setchannel whenever the channel changes.
    uint16_t status;
    int16_t data;           // 0..127
    t_sysmidi_port *port;   // borrowed, or null: chosen by channel when sending
    // While this is 0 and there is no plug interface, each channel change chooses the port again
    // by channel offset.
    long portset;           // the port was chosen explicitly
    uint16_t channel;       // 1 .. output channel total
    char enabled;
    unsigned char base;
    char count;
    char order;
    char abbrev;
    t_object *pluginterface; // borrowed, or null
    long cls;               // OutClass
};

t_class *s_out_class[kOutClasses] = {};

// Example: -5 gives 0, 300 gives 127, 64 stays 64.
long clip_data(t_atom_long n) {
    if (n >= 0 && n <= 127) return static_cast<long>(n);
    return n > 0 ? 127 : 0;
}

// Example: channel 18 with base 0x90 gives status 0x90 + (17 & 15) = 0x91. When no port was
// chosen, it also picks the port at offset 17 & 0xFFF0 = 16. Channels below 2 become 1, and those
// at or above the total become the total.
void stdout_setchannel(t_stdout *x, t_atom_long c) {
    const long total = sysmidi_outchans();
    if (c < 2) c = 1;
    if (c >= total) c = total;
    x->channel = static_cast<uint16_t>(c);
    x->status = static_cast<uint16_t>(x->base + ((c - 1) & 15));
    if (!x->portset && !x->pluginterface) x->port = sysmidi_offsettoport((c - 1) & 0xFFF0, 0);
}

void *stdout_new(long cls, long portid, long channel, long data, short abbrev, short found) {
    sysmidi_openports();
    auto *x = static_cast<t_stdout *>(object_alloc(s_out_class[cls]));
    if (!x) return nullptr;
    x->cls = cls;
    x->pluginterface = find_pluginterface(&x->ob);
    x->port = nullptr;
    x->portset = 0;
    // Without a plug interface, portset records whether the arguments named a port. A port id that
    // resolves to no port still counts as set.
    if (!x->pluginterface) {
        x->portset = found;
        x->port = found ? sysmidi_idtoport(portid, 0) : nullptr;
    }
    const OutInfo &info = kOut[cls];
    x->enabled = 1;
    x->count = info.count;
    x->base = info.base;
    x->order = info.order;
    // ctlout and polyout pass a clipped creation value here; the other classes pass 0.
    x->data = static_cast<int16_t>(data);
    // The three-inlet classes get integer inlets 1 and 2, the others inlet 1 only, matching the
    // in1/in2 handlers.
    if (info.inlets == 3) intin(x, 2);
    intin(x, 1);
    // Must follow the lines above: stdout_setchannel reads base, portset and pluginterface to
    // build the status and to choose a port.
    stdout_setchannel(x, channel);
    x->abbrev = static_cast<char>(abbrev);
    return x;
}

void *noteout_make(long p, long v1, long, short, short a, short f) { return stdout_new(kNoteout, p, v1, 0, a, f); }
void *polyout_make(long p, long v1, long v2, short, short a, short f) {
    return stdout_new(kPolyout, p, v2, clip_data(v1), a, f);
}
// With no arguments, ctlout's controller number starts at 1. Otherwise the first argument,
// clipped, is the number and the second is the channel.
void *ctlout_make(long p, long v1, long v2, short n, short a, short f) {
    return stdout_new(kCtlout, p, v2, n == 0 ? 1 : clip_data(v1), a, f);
}
void *pgmout_make(long p, long v1, long, short, short a, short f) { return stdout_new(kPgmout, p, v1, 0, a, f); }
void *touchout_make(long p, long v1, long, short, short a, short f) { return stdout_new(kTouchout, p, v1, 0, a, f); }
void *bendout_make(long p, long v1, long, short, short a, short f) { return stdout_new(kBendout, p, v1, 0, a, f); }

const t_midiargs_creator kOutMakers[kOutClasses] = {noteout_make,  polyout_make,  ctlout_make,
                                                    pgmout_make, touchout_make, bendout_make};

template <int C>
void *stdout_class_new(t_symbol *, long argc, t_atom *argv) {
    return getmidiargs(kOutMakers[C], 0, sym(kOut[C].name), argc, argv);
}

// Values are clipped to 0..127 before sending; a disabled object sends nothing.
void stdout_int(t_stdout *x, t_atom_long n) {
    if (!x->enabled) return;
    if (x->pluginterface && !x->port) x->port = plug_port(x->pluginterface, false);
    const long value = clip_data(n);
    // A port still missing at send time is chosen by channel offset and kept, so later sends skip
    // the lookup. With a plug interface, nothing is sent until the interface supplies a port.
    if (!x->port) {
        if (x->pluginterface) return;
        x->port = sysmidi_offsettoport((x->channel - 1) & 0xFFF0, 0);
        if (!x->port) return;
    }
    // Example: ctlout (order 1) with number 7 sends status, 7, value, while noteout (order 0)
    // sends status, pitch, velocity. count tells the driver how many bytes the message has.
    if (x->order)
        sysmidi_sendbytes(x->port, x->count, x->status, x->data, value);
    else
        sysmidi_sendbytes(x->port, x->count, x->status, value, x->data);
}

// Program numbers count from 1 in a patcher and from 0 on the wire.
void pgmout_int(t_stdout *x, t_atom_long n) {
    // Example: 1 becomes 0, and 128 becomes 127 before clipping. The minimum is passed unchanged
    // so that subtracting 1 cannot overflow; it then clips to 0.
    stdout_int(x, n == std::numeric_limits<t_atom_long>::min() ? n : n - 1);
}

void stdout_float(t_stdout *x, double f) {
    // A float is truncated and then takes the same path as an int, including pgmout's shift by
    // one.
    if (x->cls == kPgmout)
        pgmout_int(x, truncate_long(f));
    else
        stdout_int(x, truncate_long(f));
}

void stdout_setdata(t_stdout *x, t_atom_long n) { x->data = static_cast<int16_t>(clip_data(n)); }

// "in1" is the data byte of the three-inlet classes, the channel of the others.
void stdout_in1(t_stdout *x, t_atom_long n) {
    if (kOut[x->cls].inlets == 3)
        stdout_setdata(x, n);
    else
        stdout_setchannel(x, n);
}

// Only the three-inlet classes register "in2", so the test keeps this a no-op for any other
// caller.
void stdout_in2(t_stdout *x, t_atom_long n) {
    if (kOut[x->cls].inlets == 3) stdout_setchannel(x, n);
}

void stdout_enable(t_stdout *x, t_atom_long n) { x->enabled = n != 0; }

// A matching name sets portset, so later channel changes no longer move the port.
void stdout_port(t_stdout *x, t_symbol *s) {
    if (x->pluginterface) return;
    short abbrev = 0;
    if (t_sysmidi_port *p = parse_port(s, 0, &abbrev)) {
        x->port = p;
        x->abbrev = static_cast<char>(abbrev);
        x->portset = 1;
    }
}

void stdout_anything(t_stdout *x, t_symbol *s, long, t_atom *) { stdout_port(x, s); }

// A null dialog result clears portset, so the next send or channel change picks the port by
// channel again.
void stdout_dblclick(t_stdout *x) {
    if (x->pluginterface) return;
    t_sysmidi_port *p = x->port;
    if (!sysmidi_outputdialog(0, &p)) return;
    x->port = p;
    x->portset = p ? 1 : 0;
}

void stdout_enumerate(t_stdout *x, long *count, t_symbol ***items) {
    sysmidi_listportitems(0, x->port, 0, count, items);
}

// Item 1 hands the port choice back to the channel. Items from 3 on are ports: item 4 is port
// index 1. Other indexes change nothing.
void stdout_itemchosen(t_stdout *x, void *item) {
    if (x->pluginterface) return;
    const long i = item_index(item);
    if (i == 1) {
        x->port = nullptr;
        x->portset = 0;
    } else if (i >= 3) {
        if (t_sysmidi_port *p = sysmidi_indextoport(i - 3, 0)) {
            x->port = p;
            x->portset = 1;
        }
    }
}

// portset is left as it was. If no replacement exists, the next send picks a port by channel
// offset unless a plug interface is present.
void stdout_outportdeleted(t_stdout *x, t_sysmidi_port *port) {
    if (!port || port != x->port) return;
    x->port = nullptr;
    if (!x->pluginterface) x->port = replacement_port(0, x->abbrev, port);
}

void stdout_assist(t_stdout *x, void *, long msg, long arg, char *dst) {
    // Only inlets are described. arg is bounded by the row's inlet count, so the null third entry
    // of a two-inlet row is never read.
    if (msg != 1 || arg < 0 || arg >= kOut[x->cls].inlets) return;
    assist_copy(dst, kOut[x->cls].assist[arg]);
}

t_kivo_err stdout_name_get(t_stdout *x, t_object *, long *ac, t_atom **av) { return return_name(x->port, ac, av); }

// A matching name acts like "port": it sets the port, takes its letter and marks it as chosen.
t_kivo_err stdout_name_set(t_stdout *x, t_object *, long ac, t_atom *av) {
    t_symbol *s = name_arg(ac, av);
    if (!s) return KIVO_ERR_NONE;
    if (t_sysmidi_port *p = sysmidi_nametoport_flags(s, 0, 1)) {
        x->port = p;
        x->abbrev = static_cast<char>(p->abbrev);
        x->portset = 1;
    }
    return KIVO_ERR_NONE;
}

template <int C>
void stdout_initclass() {
    // No free method: output objects never join a bus. pgmout gets its own int handler, and "in2"
    // exists only where there is a third inlet.
    if (s_out_class[C]) return;
    t_class *c = class_new(kOut[C].name, as_method(stdout_class_new<C>), nullptr, sizeof(t_stdout), nullptr, AT_GIMME,
                           0);
    if (!c) return;
    class_addmethod(c, as_method(C == kPgmout ? pgmout_int : stdout_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(stdout_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(stdout_in1), "in1", AT_LONG, 0);
    if (kOut[C].inlets == 3) class_addmethod(c, as_method(stdout_in2), "in2", AT_LONG, 0);
    class_addmethod(c, as_method(stdout_enable), "enable", AT_LONG, 0);
    class_addmethod(c, as_method(stdout_port), "port", AT_SYM, 0);
    class_addmethod(c, as_method(stdout_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(stdout_dblclick), "dblclick", AT_CANT, 0);
    class_addmethod(c, as_method(stdout_outportdeleted), "outportdeleted", AT_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
    class_addmethod(c, as_method(stdout_enumerate), "objectspecific_enumerate", AT_CANT, 0);
    class_addmethod(c, as_method(stdout_itemchosen), "objectspecific_itemchosen", AT_CANT, 0);
    class_addmethod(c, as_method(stdout_assist), "assist", AT_CANT, 0);
    add_name_attr(c, as_method(stdout_name_get), as_method(stdout_name_set));
    class_register(sym("box"), c);
    s_out_class[C] = c;
}

// ---- raw inputs

enum RawClass { kMidiin, kRtin, kSysexin, kRawClasses };

struct RawInfo {
    const char *name;
    const char *bus;
    const char *outlet;
};

// Rows follow the order of RawClass, as do kRawMakers, s_raw_class and s_raw_bus.
const RawInfo kRaw[kRawClasses] = {
    {"midiin", "##midiin_midiin##", " Raw MIDI Messages"},
    {"rtin", "##midiin_rtin##", " Incoming MIDI Clock Messages"},
    {"sysexin", "##midiin_sysexin##", " System-Exclusive Messages"},
};

struct t_midiin {
    t_object ob;
    t_outlet *outlet;
    char enabled;
    // Unlike the channel inputs, a null port here means no event passes.
    t_sysmidi_port *port;    // borrowed; null: hears nothing
    int16_t number;          // the first creation value
    char abbrev;
    // Set when no port argument was given and the port came from the first creation value; "port"
    // clears it.
    int16_t byoffset;        // 1: the port was found by channel offset
    t_object *pluginterface; // borrowed, or null ("midiin" only)
    t_through *bus;          // one reference
    t_scheduler *scheduler;
    long cls;                // RawClass
};

t_class *s_raw_class[kRawClasses] = {};
t_through *s_raw_bus[kRawClasses] = {};

void *midiin_setup(long cls, long portid, long v1, short abbrev, short found) {
    sysmidi_openports();
    auto *x = static_cast<t_midiin *>(object_alloc(s_raw_class[cls]));
    if (!x) return nullptr;
    x->cls = cls;
    x->bus = nullptr;
    x->scheduler = nullptr;
    x->port = nullptr;
    x->byoffset = 0;
    // Only "midiin" looks for a plug interface; "rtin" and "sysexin" always choose their own port.
    x->pluginterface = cls == kMidiin ? find_pluginterface(&x->ob) : nullptr;
    if (x->pluginterface) {
        x->port = plug_port(x->pluginterface, true);
    } else if (found) {
        x->port = sysmidi_idtoport(portid, 1);
    } else {
        // With no port argument, the first creation value picks a block of 16 channels. Example: 2
        // picks the port at offset 32.
        x->port = sysmidi_offsettoport(16 * v1, 1);
        x->byoffset = 1;
    }
    x->enabled = 1;
    x->number = static_cast<int16_t>(v1);
    x->abbrev = static_cast<char>(abbrev);
    x->outlet = c_outlet_new(x, sym("int"));
    // Joining the bus comes last, after the port and outlet exist.
    x->scheduler = scheduler_fromobject(&x->ob);
    x->bus = through_new(sym(kRaw[cls].bus));
    if (x->bus) through_add(x->bus, x->scheduler, x);
    return x;
}

// No input may reach a "midiin" that is half made.
void *midiin_make(long p, long v1, long, short, short a, short f) {
    // The global scheduler's timer region is held while the object is built and joined to its bus.
    // When there is no region, the object is built without it. "rtin" and "sysexin" take no
    // region.
    t_critical region = scheduler_get_timer_critical(scheduler_getglobal());
    if (region) critical_enter(region);
    void *x = midiin_setup(kMidiin, p, v1, a, f);
    if (region) critical_exit(region);
    return x;
}
void *rtin_make(long p, long v1, long, short, short a, short f) { return midiin_setup(kRtin, p, v1, a, f); }
void *sysexin_make(long p, long v1, long, short, short a, short f) { return midiin_setup(kSysexin, p, v1, a, f); }

const t_midiargs_creator kRawMakers[kRawClasses] = {midiin_make, rtin_make, sysexin_make};

template <int C>
void *midiin_class_new(t_symbol *, long argc, t_atom *argv) {
    return getmidiargs(kRawMakers[C], 1, sym(kRaw[C].name), argc, argv);
}

void midiin_free(t_midiin *x) {
    // Same teardown as stdin_free: nothing to do if the join never happened, and the class keeps
    // its own bus reference.
    if (!x->bus) return;
    through_rm(x->bus, x->scheduler, x);
    through_detach(x->bus);
    x->bus = nullptr;
}

// Messages are (port, byte block, byte count). Only events from exactly the held port pass.
void midiin_input(t_midiin *x, t_symbol *, long argc, t_atom *argv) {
    if (argc < 3 || !argv) return;
    MidiContext context(x);
    if (!x->enabled) return;
    if (x->pluginterface && !x->port) x->port = plug_port(x->pluginterface, true);
    if (!x->port || atom_port(argv) != x->port) return;
    // The block is a plain copy of `size` bytes made by the sender.
    const auto *bytes = atom_gettype(argv + 1) == AT_OBJ ? reinterpret_cast<const unsigned char *>(atom_getobj(argv + 1))
                                                         : nullptr;
    const t_atom_long size = atom_getlong(argv + 2);
    if (!bytes || size <= 0) return;
    // The count keeps only the low 16 bits of size, which bounds the loop below.
    const long count = static_cast<uint16_t>(size);
    // Each byte leaves as its own int, in order.
    for (long i = 0; i < count; ++i) outlet_int(x->outlet, bytes[i]);
}

void midiin_enable(t_midiin *x, t_atom_long n) { x->enabled = n != 0; }

// A match also clears byoffset, since the port is now named rather than chosen by offset.
void midiin_port(t_midiin *x, t_symbol *s) {
    if (x->pluginterface) return;
    short abbrev = 0;
    if (t_sysmidi_port *p = parse_port(s, 1, &abbrev)) {
        x->port = p;
        x->abbrev = static_cast<char>(abbrev);
        x->byoffset = 0;
    }
}

void midiin_anything(t_midiin *x, t_symbol *s, long, t_atom *) { midiin_port(x, s); }

// Unlike the channel inputs, a null choice is ignored, so this object never ends up with no port
// through the dialog.
void midiin_dblclick(t_midiin *x) {
    if (x->pluginterface) return;
    t_sysmidi_port *p = x->port;
    if (sysmidi_inputdialog(kMidiPortsOnly, &p) && p) x->port = p;
}

// With a plug interface, the menu is empty: zero items and a null array.
void midiin_enumerate(t_midiin *x, long *count, t_symbol ***items) {
    if (x->pluginterface) {
        if (count) *count = 0;
        if (items) *items = nullptr;
        return;
    }
    sysmidi_listportitems(kMidiPortsOnly, x->port, 1, count, items);
}

// This menu has no entry for every port, so item 1 is port index 0. Item 0 and indexes past the
// last port change nothing.
void midiin_itemchosen(t_midiin *x, void *item) {
    if (x->pluginterface) return;
    const long i = item_index(item);
    if (i < 1) return;
    if (t_sysmidi_port *p = sysmidi_indextoport(i - 1, 1)) x->port = p;
}

void midiin_inportdeleted(t_midiin *x, t_sysmidi_port *port) {
    if (!port || port != x->port) return;
    x->port = nullptr;
    if (!x->pluginterface) x->port = replacement_port(1, x->abbrev, port);
}

void midiin_assist(t_midiin *x, void *, long msg, long arg, char *dst) {
    assist_list(dst, msg, arg, {kInputPortAssist}, {kRaw[x->cls].outlet});
}

t_kivo_err midiin_name_get(t_midiin *x, t_object *, long *ac, t_atom **av) { return return_name(x->port, ac, av); }

// A symbol that names no port leaves port and letter unchanged; byoffset is not touched here.
t_kivo_err midiin_name_set(t_midiin *x, t_object *, long ac, t_atom *av) {
    t_symbol *s = name_arg(ac, av);
    if (!s) return KIVO_ERR_NONE;
    if (t_sysmidi_port *p = sysmidi_nametoport_flags(s, 1, 1)) {
        x->port = p;
        x->abbrev = static_cast<char>(p->abbrev);
    }
    return KIVO_ERR_NONE;
}

template <int C>
void midiin_initclass_of() {
    // Raw classes answer "input" and "input1" only, and keep a bus reference per class like the
    // channel inputs.
    if (s_raw_class[C]) return;
    t_class *c = class_new(kRaw[C].name, as_method(midiin_class_new<C>), as_method(midiin_free), sizeof(t_midiin),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(midiin_enable), "enable", AT_LONG, 0);
    class_addmethod(c, as_method(midiin_port), "port", AT_SYM, 0);
    class_addmethod(c, as_method(midiin_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(midiin_dblclick), "dblclick", AT_CANT, 0);
    class_addmethod(c, as_method(midiin_input), "input", AT_GIMME, 0);
    class_addmethod(c, as_method(midiin_input), "input1", AT_GIMME, 0);
    class_addmethod(c, as_method(midiin_inportdeleted), "inportdeleted", AT_CANT, 0);
    class_addmethod(c, as_method(midiin_enumerate), "objectspecific_enumerate", AT_CANT, 0);
    class_addmethod(c, as_method(midiin_itemchosen), "objectspecific_itemchosen", AT_CANT, 0);
    class_addmethod(c, as_method(midiin_assist), "assist", AT_CANT, 0);
    add_name_attr(c, as_method(midiin_name_get), as_method(midiin_name_set));
    class_register(sym("box"), c);
    s_raw_class[C] = c;
    if (!s_raw_bus[C]) s_raw_bus[C] = through_new(sym(kRaw[C].bus));
}

// ---- midiout

struct t_midiout {
    t_object ob;
    t_sysmidi_port *port;    // borrowed, or null
    int16_t enabled;
    int16_t abbrev;
    t_object *pluginterface; // borrowed, or null
};

t_class *s_midiout_class = nullptr;

// The found flag is not used. A port id of 0 picks the port at offset 0; with a plug interface, no
// port is chosen until the first send.
void *midiout_make(long portid, long, long, short, short abbrev, short) {
    sysmidi_openports();
    auto *x = static_cast<t_midiout *>(object_alloc(s_midiout_class));
    if (!x) return nullptr;
    x->pluginterface = find_pluginterface(&x->ob);
    x->port = nullptr;
    if (!x->pluginterface) x->port = portid != 0 ? sysmidi_idtoport(portid, 0) : sysmidi_offsettoport(0, 0);
    x->enabled = 1;
    x->abbrev = abbrev;
    return x;
}

void *midiout_new(t_symbol *, long argc, t_atom *argv) {
    return getmidiargs(midiout_make, 0, sym("midiout"), argc, argv);
}

// Bytes go out unclipped: what a driver makes of a value beyond 255 is its
// own business.
void midiout_int(t_midiout *x, t_atom_long n) {
    // Each int is a one-byte send; the two zeros fill the byte places that count 1 leaves unused.
    if (!x->enabled) return;
    if (x->pluginterface && !x->port) x->port = plug_port(x->pluginterface, false);
    if (x->port) sysmidi_sendbytes(x->port, 1, static_cast<long>(n), 0, 0);
}

void midiout_float(t_midiout *x, double f) { midiout_int(x, truncate_long(f)); }

// Only long atoms are sent, in order. Floats and symbols in a list are skipped, while a lone float
// is truncated and sent.
void midiout_list(t_midiout *x, t_symbol *, long argc, t_atom *argv) {
    for (long i = 0; i < argc && argv; ++i)
        if (atom_gettype(argv + i) == AT_LONG) midiout_int(x, atom_getlong(argv + i));
}

void midiout_enable(t_midiout *x, t_atom_long n) { x->enabled = n != 0; }

void midiout_port(t_midiout *x, t_symbol *s) {
    if (x->pluginterface) return;
    short abbrev = 0;
    if (t_sysmidi_port *p = parse_port(s, 0, &abbrev)) {
        x->port = p;
        x->abbrev = abbrev;
    }
}

void midiout_anything(t_midiout *x, t_symbol *s, long, t_atom *) { midiout_port(x, s); }

// As with midiin, a null dialog choice is ignored.
void midiout_dblclick(t_midiout *x) {
    if (x->pluginterface) return;
    t_sysmidi_port *p = x->port;
    if (sysmidi_outputdialog(kMidiPortsOnly, &p) && p) x->port = p;
}

// Driver information is listed only when a driver is present.
void midiout_info(t_midiout *) {
    if (sysmidi_hasdriver()) sysmidi_listinfo();
}

void midiout_enumerate(t_midiout *x, long *count, t_symbol ***items) {
    if (x->pluginterface) {
        if (count) *count = 0;
        if (items) *items = nullptr;
        return;
    }
    sysmidi_listportitems(kMidiPortsOnly, x->port, 0, count, items);
}

// Ports start at item 1 here, as in the midiin menu.
void midiout_itemchosen(t_midiout *x, void *item) {
    if (x->pluginterface) return;
    const long i = item_index(item);
    if (i < 1) return;
    if (t_sysmidi_port *p = sysmidi_indextoport(i - 1, 0)) x->port = p;
}

// Chooses a replacement even with a plug interface: the interface is asked
// only while there is no port.
void midiout_outportdeleted(t_midiout *x, t_sysmidi_port *port) {
    if (!port || port != x->port) return;
    // With no replacement, the port stays null, and a plug interface, if present, supplies one at
    // the next send.
    x->port = replacement_port(0, x->abbrev, port);
}

void midiout_assist(t_midiout *, void *, long msg, long arg, char *dst) {
    assist_list(dst, msg, arg, {" Raw MIDI Messages"}, {});
}

t_kivo_err midiout_name_get(t_midiout *x, t_object *, long *ac, t_atom **av) { return return_name(x->port, ac, av); }

t_kivo_err midiout_name_set(t_midiout *x, t_object *, long ac, t_atom *av) {
    t_symbol *s = name_arg(ac, av);
    if (!s) return KIVO_ERR_NONE;
    if (t_sysmidi_port *p = sysmidi_nametoport_flags(s, 0, 1)) {
        x->port = p;
        x->abbrev = p->abbrev;
    }
    return KIVO_ERR_NONE;
}

} // namespace

extern "C" {

// Each forwards to its template instance, which returns at once when the class already exists, so
// repeated calls are harmless.
KIVO_INTERNAL void notein_initclass(void) { stdin_initclass<kNotein>(); }
KIVO_INTERNAL void polyin_initclass(void) { stdin_initclass<kPolyin>(); }
KIVO_INTERNAL void ctlin_initclass(void) { stdin_initclass<kCtlin>(); }
KIVO_INTERNAL void pgmin_initclass(void) { stdin_initclass<kPgmin>(); }
KIVO_INTERNAL void touchin_initclass(void) { stdin_initclass<kTouchin>(); }
KIVO_INTERNAL void bendin_initclass(void) { stdin_initclass<kBendin>(); }

KIVO_INTERNAL void noteout_initclass(void) { stdout_initclass<kNoteout>(); }
KIVO_INTERNAL void polyout_initclass(void) { stdout_initclass<kPolyout>(); }
KIVO_INTERNAL void ctlout_initclass(void) { stdout_initclass<kCtlout>(); }
KIVO_INTERNAL void pgmout_initclass(void) { stdout_initclass<kPgmout>(); }
KIVO_INTERNAL void touchout_initclass(void) { stdout_initclass<kTouchout>(); }
KIVO_INTERNAL void bendout_initclass(void) { stdout_initclass<kBendout>(); }

KIVO_INTERNAL void midiin_initclass(void) { midiin_initclass_of<kMidiin>(); }
KIVO_INTERNAL void rtin_initclass(void) { midiin_initclass_of<kRtin>(); }
KIVO_INTERNAL void sysexin_initclass(void) { midiin_initclass_of<kSysexin>(); }

// Set up once. int, float and list all send raw bytes, and there is no free method because midiout
// joins no bus.
KIVO_INTERNAL void midiout_initclass(void) {
    if (s_midiout_class) return;
    t_class *c = class_new("midiout", as_method(midiout_new), nullptr, sizeof(t_midiout), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(midiout_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(midiout_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(midiout_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(midiout_enable), "enable", AT_LONG, 0);
    class_addmethod(c, as_method(midiout_port), "port", AT_SYM, 0);
    class_addmethod(c, as_method(midiout_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(midiout_dblclick), "dblclick", AT_CANT, 0);
    class_addmethod(c, as_method(midiout_info), "info", 0);
    class_addmethod(c, as_method(midiout_outportdeleted), "outportdeleted", AT_CANT, 0);
    class_addmethod(c, as_method(midiout_enumerate), "objectspecific_enumerate", AT_CANT, 0);
    class_addmethod(c, as_method(midiout_itemchosen), "objectspecific_itemchosen", AT_CANT, 0);
    class_addmethod(c, as_method(midiout_assist), "assist", AT_CANT, 0);
    add_name_attr(c, as_method(midiout_name_get), as_method(midiout_name_set));
    class_register(sym("box"), c);
    s_midiout_class = c;
}

} // extern "C"
