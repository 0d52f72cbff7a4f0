/*
 * The MIDI byte converters without ports: "midiparse" turns a byte stream
 * into numbers, "midiformat" numbers into bytes.
 *
 * Invariants:
 * - midiparse: `status` is -1 or 128..255 (the running status); `first`
 *   is -1 or a held data byte 0..127. Running status survives every
 *   complete message, so further data bytes keep making messages of it.
 * - midiformat: each stored status keeps its kind in the high nibble and
 *   the channel (0..15) in the low one; data bytes go out ANDed with 127.
 * - Both send right to left in the order their messages describe: the
 *   "midievent" outlet is the rightmost.
 *
 * Objects run on the thread of the message they get; they hold no lock.
 */
#include <cmath>
#include <cstdint>

#include "kernel/obex_internal.h"
#include "objects/object_helpers.h"
#include "objects/value_internal.h"
#include "prefs/translation.h"

namespace {

using kivo::objects::assist_copy;
using kivo::objects::sym;
using kivo::objects::truncate_long;
using kivo::obex::as_method;

// Values of the "hires" attribute.
enum Hires : long { kHiresOff = 0, kHiresFloat = 1, kHiresFixed = 2 };

// Assist texts for the bend outlet or inlet, in the order of the Hires values 0, 1 and 2.
const char *const kBendAssist[] = {"Pitch Bend (0-127)", "Pitch Bend (-1 to 1)", "Pitch Bend (-8192 to 8191)"};

// Any hires value other than 1 or 2 picks the 0-127 text, so a stray attribute value cannot index
// past the three entries.
const char *bend_assist(long hires) {
    return kBendAssist[hires == kHiresFloat ? 1 : hires == kHiresFixed ? 2 : 0];
}

// The "hires" attribute: the same description for both converters.
void add_hires_attr(t_class *c, t_symbol *type, long offset) {
    // The type is "long" for midiparse and "char" for midiformat, matching each struct's hires
    // field at the given offset.
    t_object *attr = attr_offset_new("hires", type, 0, nullptr, nullptr, offset);
    if (!attr) return;
    // When the class refuses the attribute, it is freed here and none of the descriptive
    // sub-attributes below are added.
    if (class_addattr(c, attr) != KIVO_ERR_NONE) {
        object_free(attr);
        return;
    }
    class_attr_addattr_parse(c, "hires", "style", sym("symbol"), 0, "enumindex");
    // The three menu entries follow kHiresOff, kHiresFloat and kHiresFixed, so an "enumindex" menu
    // position equals the stored value.
    t_atom vals[3];
    atom_setsym(vals, gensym_tr("Off (0-127)"));
    atom_setsym(vals + 1, gensym_tr("Float (-1 to 1)"));
    atom_setsym(vals + 2, gensym_tr("14-bit Fixed (-8192 to 8191)"));
    class_attr_addattr_atoms(c, "hires", "enumvals", sym("atom"), 0, 3, vals);
    class_attr_addattr_format(c, "hires", "label", sym("symbol"), 0, "s", sym("High-resolution Pitch Bend"));
    class_attr_addattr_parse(c, "hires", "category", sym("symbol"), 0, "Behavior");
    class_attr_addattr_parse(c, "hires", "basic", sym("long"), 0, "1");
    class_attr_addattr_parse(c, "hires", "introduced", sym("symbol"), 0, "7.2.0");
    class_attr_addattr_parse(c, "hires", "default", sym("long"), 0, "0");
}

// av holds three atoms, so count must be 2 or 3, as every caller passes; the message carries the
// status byte and its data bytes as plain longs.
void send_midievent(t_outlet *out, long count, const long *bytes) {
    t_atom av[3];
    for (long i = 0; i < count; ++i) atom_setlong(av + i, bytes[i]);
    outlet_anything(out, sym("midievent"), static_cast<short>(count), av);
}

// ---- midiparse

enum ParseOutlet { kNote, kPoly, kControl, kProgram, kTouch, kBend, kChannel, kEvent, kParseOutlets };

// One parser per box; status and first carry the state between bytes, so a message split over
// several int calls still assembles.
struct t_midiparse {
    t_object ob;
    t_outlet *out[kParseOutlets];
    long status; // -1: none
    long first;  // -1: none held
    long hires;  // Hires
};

t_class *s_midiparse_class = nullptr;

void midiparse_pair(t_outlet *out, long a, long b) {
    t_atom av[2];
    atom_setlong(av, a);
    atom_setlong(av + 1, b);
    outlet_list(out, nullptr, 2, av);
}

// Every value of 128 or more, system bytes included, replaces the running status and drops a held
// data byte. The value is masked with 255, so 400 becomes 144 (0x90, note-on channel 1); negative
// values take the data path and are masked with 127, so -1 becomes 127.
void midiparse_int(t_midiparse *x, t_atom_long value) {
    if (value >= 128) {
        x->status = static_cast<long>(value & 255);
        x->first = -1;
        return;
    }
    const long d = static_cast<long>(value & 127);
    const long status = x->status;
    // Covers status -1 (nothing received or after bang) and 0xF0..0xFF: data bytes are then
    // dropped until a channel status arrives.
    if (status < 0x80 || status >= 0xF0) return;
    const long kind = status & 0xF0;
    // The low nibble plus one gives channel 1..16; for example, 0x93 gives 4.
    const long channel = (status & 15) + 1;
    switch (kind) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0: {
        // The first data byte is held and the second completes the message. status is kept
        // afterwards, so 0x90 60 100 64 90 yields two notes from one status byte.
        if (x->first < 0) {
            x->first = d;
            return;
        }
        const long first = x->first;
        x->first = -1;
        // The send order is channel, then the list, then midievent, so a listener on the list
        // already has the channel.
        outlet_int(x->out[kChannel], channel);
        // A note-off shows as velocity 0 on the list; its release velocity
        // goes with the event.
        if (kind == 0x80)
            midiparse_pair(x->out[kNote], first, 0);
        else
            midiparse_pair(x->out[kind == 0x90 ? kNote : kind == 0xA0 ? kPoly : kControl], first, d);
        // The event keeps the real status and third byte, so a note-off's release velocity
        // survives here though the list shows 0.
        const long ev[3] = {status, first, d};
        send_midievent(x->out[kEvent], 3, ev);
        return;
    }
    // Program change and aftertouch carry one data byte, so each data byte completes a message at
    // once and first is never used.
    case 0xC0:
    case 0xD0: {
        outlet_int(x->out[kChannel], channel);
        outlet_int(x->out[kind == 0xC0 ? kProgram : kTouch], d);
        const long ev[2] = {status, d};
        send_midievent(x->out[kEvent], 2, ev);
        return;
    }
    case 0xE0: {
        if (x->first < 0) {
            x->first = d;
            return;
        }
        const long first = x->first;
        x->first = -1;
        outlet_int(x->out[kChannel], channel);
        // The held byte is the LSB and d the MSB. For example, LSB 0 with MSB 64 gives 0 (centre);
        // 127 with 127 gives 8191; 0 with 0 gives -8192. Float mode divides by 8192, so its top is
        // 8191/8192, just under 1. Off mode sends only the MSB.
        const long fixed = d * 128 + first - 8192;
        if (x->hires == kHiresFixed)
            outlet_int(x->out[kBend], fixed);
        else if (x->hires == kHiresFloat)
            outlet_float(x->out[kBend], static_cast<double>(fixed) / 8192.0);
        else
            outlet_int(x->out[kBend], d);
        const long ev[3] = {status, first, d};
        send_midievent(x->out[kEvent], 3, ev);
        return;
    }
    default:
        return;
    }
}

// Converted with truncate_long and then handled exactly as an int, so status and data bytes may
// arrive as floats.
void midiparse_float(t_midiparse *x, double f) { midiparse_int(x, truncate_long(f)); }

// Resets both the running status and any half-built message; following data bytes are ignored
// until a status byte arrives.
void midiparse_bang(t_midiparse *x) {
    x->status = -1;
    x->first = -1;
}

// msg 1 asks about the single inlet and msg 2 about outlets. The bend text follows the current
// hires, so it changes with the attribute; the null entry at kBend is never read.
void midiparse_assist(t_midiparse *x, void *, long msg, long arg, char *dst) {
    static const char *const outlets[] = {"Note-on and Note-off (list: Pitch, Velocity)",
                                          "Poly Key Pressure (list: Key, Value)",
                                          "Control Change (list: Controller Number, Value)",
                                          "Program Change",
                                          "Aftertouch",
                                          nullptr,
                                          "MIDI Channel",
                                          "midievent Message"};
    if (msg == 1) {
        if (arg == 0) assist_copy(dst, " MIDI Message Input");
    } else if (msg == 2 && arg >= 0 && arg < kParseOutlets) {
        assist_copy(dst, arg == kBend ? bend_assist(x->hires) : outlets[arg]);
    }
}

// Outlets are created from kEvent down to kNote, so kNote, made last, sits leftmost and kEvent
// rightmost, in ParseOutlet order. Bend and the list outlets are untyped because they send lists
// or floats; program, touch and channel are "int".
void *midiparse_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_midiparse *>(object_alloc(s_midiparse_class));
    if (!x) return nullptr;
    x->status = -1;
    x->first = -1;
    x->hires = kHiresOff;
    x->out[kEvent] = c_outlet_new(x, nullptr);
    for (int i = kChannel; i >= kNote; --i)
        x->out[i] = c_outlet_new(x, (i == kBend || i <= kControl) ? nullptr : sym("int"));
    // Attribute arguments such as "@hires 2" apply after the defaults above.
    attr_args_process(x, static_cast<short>(argc), argv);
    return x;
}

// ---- midiformat

enum FormatStatus { kNoteOff, kPolyStatus, kNoteOn, kControlStatus, kProgramStatus, kTouchStatus, kBendStatus, kStatuses };

// The proxy's number is also its inlet position, 0-based from the left, and it is the index assist
// and the int/float handlers test for.
constexpr long kBendInlet = 5; // the proxy's number

// status is indexed by FormatStatus, not by byte order; each entry is a kind nibble plus the
// shared channel nibble. inletnum is written by the bend proxy.
struct t_midiformat {
    t_object ob;
    t_outlet *byteout;
    t_outlet *eventout;
    long status[kStatuses];
    char hires; // Hires
    t_atom_long inletnum;
    void *bendproxy;
};

t_class *s_midiformat_class = nullptr;

// The status goes out unmasked and the data bytes are masked, so pitch 200 becomes 72. midievent
// goes first, then the bytes one by one; count 2 leaves out d2.
void midiformat_send(t_midiformat *x, long status, long d1, long d2, long count) {
    const long bytes[3] = {status, d1 & 127, d2 & 127};
    send_midievent(x->eventout, count, bytes);
    for (long i = 0; i < count; ++i) outlet_int(x->byteout, bytes[i]);
}

long atom_long_at(const t_atom *argv, long i) { return static_cast<long>(atom_getlong(argv + i)); }

// "60 0 64" (velocity 0 with a positive third element) sends note-off 0x8n 60 64. "60 0" or "60 0
// 0" sends note-on with velocity 0. Lists of four or more always take the note-on path.
void midiformat_in1(t_midiformat *x, t_symbol *, long argc, t_atom *argv) {
    if (argc < 2 || !argv) return;
    const long a = atom_long_at(argv, 0), b = atom_long_at(argv, 1);
    if (argc == 3 && b == 0) {
        const long release = atom_long_at(argv, 2);
        if (release > 0) {
            midiformat_send(x, x->status[kNoteOff], a, release, 3);
            return;
        }
    }
    midiformat_send(x, x->status[kNoteOn], a, b, 3);
}

// Lists shorter than two are ignored; elements past the second are ignored.
void midiformat_pairof(t_midiformat *x, long which, long argc, t_atom *argv) {
    if (argc < 2 || !argv) return;
    midiformat_send(x, x->status[which], atom_long_at(argv, 0), atom_long_at(argv, 1), 3);
}

void midiformat_in2(t_midiformat *x, t_symbol *, long argc, t_atom *argv) { midiformat_pairof(x, kPolyStatus, argc, argv); }
void midiformat_in3(t_midiformat *x, t_symbol *, long argc, t_atom *argv) {
    midiformat_pairof(x, kControlStatus, argc, argv);
}
// Program change and aftertouch are two-byte messages; the 0 passed as d2 is never sent.
void midiformat_in4(t_midiformat *x, t_atom_long n) { midiformat_send(x, x->status[kProgramStatus], static_cast<long>(n & 127), 0, 2); }
void midiformat_in5(t_midiformat *x, t_atom_long n) { midiformat_send(x, x->status[kTouchStatus], static_cast<long>(n & 127), 0, 2); }

// The channel is reduced to its low nibble after subtracting one in unsigned arithmetic: 1 gives
// 0, 16 gives 15, 17 wraps to 0, and 0 gives 15 (channel 16). Each kind nibble is kept.
void midiformat_setchannel(t_midiformat *x, t_atom_long channel) {
    const long nibble = static_cast<long>((static_cast<uint64_t>(channel) - 1) & 15);
    for (long &s : x->status) s = (s & 0xF0) | nibble;
}

void midiformat_in7(t_midiformat *x, t_atom_long n) { midiformat_setchannel(x, n); }

void midiformat_bendfloat(t_midiformat *x, double f);

// In float mode an int is treated as a float and so clamps to -1..1. In fixed mode, 0 gives LSB 0
// and MSB 64, -8192 gives 0 0, 8191 gives 127 127, and values beyond wrap modulo 16384. In off
// mode, the value is the MSB and the LSB spreads the upper half: 64 gives 0 64, 66 gives 4 66, 127
// gives 126 127.
void midiformat_bendint(t_midiformat *x, t_atom_long value) {
    long lsb = 0, msb = 0;
    switch (x->hires) {
    case kHiresFloat:
        midiformat_bendfloat(x, static_cast<double>(value));
        return;
    case kHiresFixed:
        // Unsigned arithmetic: no overflow near the ends of the range, and the
        // same low bits as the signed shift.
        lsb = static_cast<long>(value & 127);
        msb = static_cast<long>(((static_cast<uint64_t>(value) + 8192u) >> 7) & 127);
        break;
    default:
        lsb = value < 66 ? 0 : static_cast<long>((2 * static_cast<uint64_t>(value) - 128) & 127);
        msb = static_cast<long>(value & 127);
        break;
    }
    midiformat_send(x, x->status[kBendStatus], lsb, msb, 3);
}

// Outside float mode the value is truncated and sent through the int path, which does not call
// back here in those modes, so the two functions never loop.
void midiformat_bendfloat(t_midiformat *x, double f) {
    if (x->hires != kHiresFloat) {
        midiformat_bendint(x, truncate_long(f));
        return;
    }
    if (std::isnan(f)) f = 0.0; // no direction: the centre
    f = f < -1.0 ? -1.0 : f > 1.0 ? 1.0 : f;
    // -1 gives 0, 0 gives 8192 (LSB 0, MSB 64), and 1 gives 16384, clamped to 16383 so the MSB
    // stays at 127.
    long v = static_cast<long>((f + 1.0) * 8192.0);
    if (v > 16383) v = 16383;
    midiformat_send(x, x->status[kBendStatus], v & 127, v >> 7, 3);
}

// The class has no inlet of its own, so a plain int or float arrives only through the bend proxy;
// the int inlets send their own in4, in5 and in7 messages.
void midiformat_int(t_midiformat *x, t_atom_long n) {
    if (proxy_getinlet(&x->ob) == kBendInlet) midiformat_bendint(x, n);
}

void midiformat_float(t_midiformat *x, double f) {
    if (proxy_getinlet(&x->ob) == kBendInlet) midiformat_bendfloat(x, f);
}

// Reports 1 for inlet 6, the channel setter, which only changes state and sends nothing, and 0 for
// every other inlet.
void midiformat_inletinfo(t_midiformat *, void *, long index, char *result) {
    if (result) *result = index == 6 ? 1 : 0;
}

// Inlet indices are 0..6 from the left; the bend text follows hires. Outlet 0 carries bytes and
// outlet 1 carries midievent.
void midiformat_assist(t_midiformat *x, void *, long msg, long arg, char *dst) {
    static const char *const inlets[] = {" Note-on or Note-off (list: Pitch, Velocity)",
                                         " Poly Key Pressure (list: Key, Value)",
                                         " Control Change (list: Controller Number, Value)",
                                         " Program Change",
                                         " After Touch",
                                         nullptr,
                                         " Set MIDI Channel"};
    if (msg == 1 && arg >= 0 && arg <= 6) {
        assist_copy(dst, arg == kBendInlet ? bend_assist(x->hires) : inlets[arg]);
    } else if (msg == 2) {
        if (arg == 0) assist_copy(dst, " MIDI Message Output");
        else if (arg == 1) assist_copy(dst, "midievent Message Output");
    }
}

// The proxy is the only extra resource the object creates; it is cleared so it cannot be deleted
// twice.
void midiformat_free(t_midiformat *x) {
    if (x->bendproxy) proxy_delete(x->bendproxy);
    x->bendproxy = nullptr;
}

void *midiformat_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_midiformat *>(object_alloc(s_midiformat_class));
    if (!x) return nullptr;
    // Byte values in FormatStatus order, before the channel nibble is added.
    static const long bases[kStatuses] = {0x80, 0xA0, 0x90, 0xB0, 0xC0, 0xD0, 0xE0};
    for (int i = 0; i < kStatuses; ++i) x->status[i] = bases[i];
    x->hires = kHiresOff;
    x->inletnum = 0;
    x->bendproxy = nullptr;
    // Only plain arguments before any attribute count; the first is the channel, and a missing or
    // 0 channel means 1.
    const long plain = argv ? attr_args_offset(static_cast<short>(argc), argv) : 0;
    const t_atom_long channel = plain > 0 ? atom_getlong(argv) : 0;
    midiformat_setchannel(x, channel == 0 ? 1 : channel);
    x->eventout = c_outlet_new(x, nullptr);
    x->byteout = c_outlet_new(x, sym("int"));
    // Right to left; the class has no inlet of its own.
    intin(x, 7);
    x->bendproxy = proxy_new(x, kBendInlet, &x->inletnum);
    intin(x, 5);
    intin(x, 4);
    inlet4(x, x, "list", "in3");
    inlet4(x, x, "list", "in2");
    inlet4(x, x, "list", "in1");
    // Applied after the channel so "@hires" arguments override the default set above.
    attr_args_process(x, static_cast<short>(argc), argv);
    return x;
}

} // namespace

extern "C" {

// Repeat calls return early. If class_new fails, the static stays null and a later call tries
// again.
KIVO_INTERNAL void midiparse_initclass(void) {
    if (s_midiparse_class) return;
    t_class *c = class_new("midiparse", as_method(midiparse_new), nullptr, sizeof(t_midiparse), nullptr, AT_GIMME,
                           0);
    if (!c) return;
    class_addmethod(c, as_method(midiparse_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(midiparse_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(midiparse_bang), "bang", 0);
    class_addmethod(c, as_method(midiparse_assist), "assist", AT_CANT, 0);
    add_hires_attr(c, sym("long"), static_cast<long>(offsetof(t_midiparse, hires)));
    class_register(sym("box"), c);
    s_midiparse_class = c;
}

KIVO_INTERNAL void midiformat_initclass(void) {
    if (s_midiformat_class) return;
    t_class *c = class_new("midiformat", as_method(midiformat_new), as_method(midiformat_free), sizeof(t_midiformat),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(midiformat_in1), "in1", AT_GIMME, 0);
    class_addmethod(c, as_method(midiformat_in2), "in2", AT_GIMME, 0);
    class_addmethod(c, as_method(midiformat_in3), "in3", AT_GIMME, 0);
    class_addmethod(c, as_method(midiformat_in4), "in4", AT_LONG, 0);
    class_addmethod(c, as_method(midiformat_in5), "in5", AT_LONG, 0);
    class_addmethod(c, as_method(midiformat_in7), "in7", AT_LONG, 0);
    class_addmethod(c, as_method(midiformat_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(midiformat_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(midiformat_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(midiformat_inletinfo), "inletinfo", AT_CANT, 0);
    add_hires_attr(c, sym("char"), static_cast<long>(offsetof(t_midiformat, hires)));
    // Every inlet is made by midiformat_new, so the class gets none by default.
    class_setnoinlet(c);
    class_register(sym("box"), c);
    s_midiformat_class = c;
}

} // extern "C"
