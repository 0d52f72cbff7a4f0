// libFuzzer target for the MIDI converters. The first byte picks "hires"
// (0, 1 or 2, for both objects). The rest is read twice:
// - as a byte stream into "midiparse": each byte as an int, with bit 7 of
//   the first byte making every fourth one a negative or fractional value;
// - as records for "midiformat": an inlet byte (0..6) and then one int
//   (16 bits, signed), one float (32 bits: NaN and infinities too, for the
//   pitch-bend inlet), or a
//   list of one to four ints.
// What comes out must be in range: channels 1..16, bends within the hires
// range, formatted bytes 0..255 with data bytes 0..127.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "platform/platform.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

template <typename F>
method as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

long g_hires = 0;

// Checks every message reaching it against the range of its outlet.
struct Probe {
    t_object ob;
    int role; // 0 channel, 1 bend, 2 data lists, 3 single data, 4 formatted bytes, 5 anything goes
    long bytes; // formatted bytes seen since the last status
};

void probe_int(Probe *x, t_atom_long n) {
    switch (x->role) {
    case 0: check(n >= 1 && n <= 16); break;
    case 1: check(g_hires == 2 ? n >= -8192 && n <= 8191 : n >= 0 && n <= 127); break;
    case 3: check(n >= 0 && n <= 127); break;
    case 4:
        check(n >= 0 && n <= 255);
        // A status starts each message; its data bytes follow, below 128.
        if (n >= 128) x->bytes = 0;
        else check(++x->bytes <= 2);
        break;
    default: break;
    }
}

void probe_float(Probe *x, double f) {
    check(x->role == 1 && g_hires == 1 && f >= -1.0 && f < 1.0);
}

void probe_list(Probe *x, t_symbol *, long argc, t_atom *argv) {
    check(x->role == 2 && argc == 2);
    for (long i = 0; i < argc; ++i) check(atom_getlong(argv + i) >= 0 && atom_getlong(argv + i) <= 127);
}

void probe_anything(Probe *x, t_symbol *s, long argc, t_atom *) {
    check(x->role == 5 && s == gensym("midievent") && argc >= 2 && argc <= 3);
}

t_class *g_probe_class = nullptr;

t_object *probe(int role) {
    auto *p = static_cast<Probe *>(object_alloc(g_probe_class));
    check(p != nullptr);
    p->role = role;
    p->bytes = 0;
    return &p->ob;
}

t_object *make(const char *name, long hires) {
    t_atom args[2];
    atom_setsym(args, gensym("@hires"));
    atom_setlong(args + 1, hires);
    return static_cast<t_object *>(typedmess(gensym("#N")->thing, gensym(name), 2, args));
}

struct Reader {
    const uint8_t *data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int16_t i16() { return static_cast<int16_t>(byte() | (byte() << 8)); }
    float f32() {
        uint32_t bits = byte() | (byte() << 8) | (byte() << 16) | (static_cast<uint32_t>(byte()) << 24);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivo::platform::syslog_set_sink([](std::string_view) {});
    t_class *c = class_new("fuzz_midiprobe", nullptr, nullptr, sizeof(Probe), nullptr, 0);
    class_addmethod(c, as_method(probe_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(probe_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(probe_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(probe_anything), "anything", AT_GIMME, 0);
    class_register(gensym("nobox"), c);
    g_probe_class = c;
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    g_hires = data[0] % 3;
    const bool odd = data[0] & 0x80;
    std::vector<t_object *> probes;

    t_object *parse = make("midiparse", g_hires);
    check(parse != nullptr);
    const int parseroles[8] = {2, 2, 2, 3, 3, 1, 0, 5};
    for (int i = 0; i < 8; ++i) {
        probes.push_back(probe(parseroles[i]));
        outlet_add(outlet_nth(parse, i), probes.back());
    }
    for (size_t i = 1; i < size; ++i) {
        t_atom a;
        if (odd && i % 4 == 0) {
            atom_setfloat(&a, (static_cast<double>(data[i]) - 200.0) / 3.0);
            typedmess(parse, gensym("float"), 1, &a);
        } else if (odd && i % 4 == 2) {
            atom_setlong(&a, -static_cast<t_atom_long>(data[i]) * 1000);
            typedmess(parse, gensym("int"), 1, &a);
        } else {
            atom_setlong(&a, data[i]);
            typedmess(parse, gensym("int"), 1, &a);
        }
        if (data[i] == 0xFF) object_method(parse, gensym("bang"));
    }
    object_free(parse);

    t_object *format = make("midiformat", g_hires);
    check(format != nullptr);
    t_object *bytes = probe(4), *events = probe(5);
    probes.push_back(bytes);
    probes.push_back(events);
    outlet_add(outlet_nth(format, 0), bytes);
    outlet_add(outlet_nth(format, 1), events);
    Reader r{data + 1, size - 1};
    while (r.more()) {
        const uint8_t head = r.byte();
        // The class has no inlet of its own: inlet k is the list's k + 1.
        auto *inlet = static_cast<t_object *>(inlet_nth(format, head % 7 + 1));
        check(inlet != nullptr);
        t_atom av[4];
        switch ((head >> 3) & 3) {
        case 0:
            atom_setlong(av, r.i16());
            typedmess(inlet, gensym("int"), 1, av);
            break;
        case 1: {
            // Any float for the pitch-bend inlet, which takes floats itself;
            // the others convert in the kernel's inlet, so they get finite
            // values within the integer range.
            double f = r.f32();
            if (head % 7 != 5) f = std::isfinite(f) ? std::fmod(f, 1e6) : 0.0;
            atom_setfloat(av, f);
            typedmess(inlet, gensym("float"), 1, av);
            break;
        }
        default: {
            const short n = static_cast<short>(1 + ((head >> 5) & 3));
            for (short i = 0; i < n; ++i) atom_setlong(av + i, r.i16());
            typedmess(inlet, gensym("list"), n, av);
            break;
        }
        }
    }
    object_free(format);
    for (t_object *p : probes) object_free(p);
    return 0;
}
