/*
 * The stand-in mixer: state only, no sound. Gains are shared by name in one
 * process-wide table, so two gain controls of a name read what either set.
 */
#include "patcherwindow/mixer.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>

#include "kernel/attr_answers.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/obex.h"
#include "kivo/registry.h"

namespace {

// Turns any function pointer into the generic method type by casting through a plain
// function-pointer type. Each handler keeps its own typed signature, while class_new,
// attribute_new and class_addcommand all receive the one type they take.
template <class F> method mx_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

t_symbol *mx_sym(const char *s) { return gensym(s); }

// ---- the mixer owner

struct t_mixerowner {
    t_object ob;
    t_object *engine; // not owned; may be null
    // Holds 0 or 1 when written by audiopower; the offset attribute's own setter stores whatever
    // long it is given.
    t_atom_long started;
    t_atom_long exclusivepatcher;
    // Set once at creation and read only through the uniquename getter, since that attribute has
    // no setter.
    t_symbol *uniquename;
};

t_class *s_owner_class = nullptr;
// Pre-incremented for each owner made in this process, so the first owner is named mixer1, the
// next mixer2, and a name is never given twice.
long s_owner_count = 0;

void *mixerowner_new(t_object *engine, t_object *top) {
    // An owner has to be stored in a top patcher, so without one nothing is allocated.
    if (!top) return nullptr;
    auto *x = static_cast<t_mixerowner *>(object_alloc(s_owner_class));
    if (!x) return nullptr;
    x->engine = engine;
    x->started = 0;
    x->exclusivepatcher = 0;
    char name[64];
    // The 64-byte buffer holds "mixer" plus the digits of any long.
    std::snprintf(name, sizeof name, "mixer%ld", ++s_owner_count);
    x->uniquename = gensym(name);
    // The top patcher keeps its owner and frees it with itself.
    object_obex_store(top, mx_sym("##mixerpatcherowner##"), &x->ob);
    return x;
}

// The value goes through the attribute rather than straight into started, so the attribute's set
// path runs. Any nonzero first atom gives 1 and zero gives 0; a call with no atoms is an error.
t_kivo_err mixerowner_audiopower(t_mixerowner *x, t_symbol *, long argc, t_atom *argv, t_atom *) {
    if (argc < 1 || !argv) return KIVO_ERR_GENERIC;
    object_attr_setlong(&x->ob, mx_sym("started"), atom_getlong(argv) ? 1 : 0);
    return KIVO_ERR_NONE;
}

t_kivo_err mixerowner_uniquename_get(t_mixerowner *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_sym(ac, av, x->uniquename);
}

// ---- mixer_global

struct t_mixerglobal {
    t_object ob;
};

// The last gain control registered for each unique name.
std::map<t_symbol *, t_symbol *> &registrations() {
    // Function-local static, so the table is built on first use and lives for the process.
    static std::map<t_symbol *, t_symbol *> table;
    return table;
}

t_class *s_global_class = nullptr;

void *mixerglobal_new() { return object_alloc(s_global_class); }

// Requires the first five atoms to be symbols; if any is short or not a symbol, nothing is stored.
// The first symbol is the key and the fifth is kept, so a later registration with the same first
// symbol replaces the earlier one.
void mixerglobal_patcher(t_mixerglobal *x, t_symbol *, long argc, t_atom *argv) {
    for (long i = 0; i < 5; ++i)
        if (i >= argc || atom_gettype(argv + i) != AT_SYM) {
            object_error(&x->ob, "patcher: expects five symbols");
            return;
        }
    registrations()[atom_getsym(argv)] = atom_getsym(argv + 4);
}

// ---- mixer_gaincontrol

struct t_gaincontrol {
    t_object ob;
    t_symbol *name;
};

// Process-wide gain table keyed by control name, so every gain control of a name reads and writes
// the same entry.
std::map<t_symbol *, double> &gains() {
    static std::map<t_symbol *, double> table;
    return table;
}

t_class *s_gain_class = nullptr;

void *gaincontrol_new(t_symbol *name) {
    auto *x = static_cast<t_gaincontrol *>(object_alloc(s_gain_class));
    if (!x) return nullptr;
    // A missing name is replaced by the empty symbol, so all nameless controls share one entry.
    x->name = name ? name : mx_sym("");
    // emplace inserts 1.0 only when the name is new. A second control of an existing name
    // therefore takes up the value already set instead of resetting it.
    gains().emplace(x->name, 1.0);
    return x;
}

t_kivo_err gaincontrol_gain_get(t_gaincontrol *x, t_object *, long *ac, t_atom **av) {
    auto it = gains().find(x->name);
    // Falls back to unity gain when the name has no entry.
    return kivo::attr::answer_float(ac, av, it == gains().end() ? 1.0 : it->second);
}

t_kivo_err gaincontrol_gain_set(t_gaincontrol *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    const double g = atom_getfloat(av);
    // Zero is accepted as silence. Negative, infinite and NaN values are rejected with an error
    // and leave the shared gain unchanged: 0.5 is stored, -1 is not.
    if (!std::isfinite(g) || g < 0.0) {
        object_error(&x->ob, "gain: %g is not a gain", g);
        return KIVO_ERR_GENERIC;
    }
    gains()[x->name] = g;
    return KIVO_ERR_NONE;
}

// ---- mixer_audiometer

struct t_audiometer {
    t_object ob;
    // Number of valid entries in peak, read by the peakvalue array attribute. It is 0 from
    // creation, so the attribute reads as empty.
    long peakcount;
    double peak[8];
};

t_class *s_meter_class = nullptr;

void *audiometer_new() {
    auto *x = static_cast<t_audiometer *>(object_alloc(s_meter_class));
    if (x) x->peakcount = 0;
    return x;
}

void audiometer_patcher(t_audiometer *x, t_symbol *, long argc, t_atom *argv) {
    // Reports an error unless the first three atoms are symbols; the meter stores nothing from
    // them.
    for (long i = 0; i < 3; ++i)
        if (i >= argc || atom_gettype(argv + i) != AT_SYM) {
            object_error(&x->ob, "patcher: expects three symbols");
            return;
        }
}

// True when the nobox namespace has no class of this name.
bool unregistered(const char *name) { return !class_findbyname(mx_sym("nobox"), mx_sym(name)); }

} // namespace

// Each class is built only when the nobox namespace lacks one of that name, so a second call
// changes nothing. Each static class pointer is set only when this function registers that class.
void mixer_initclasses(void) {
    if (unregistered("mixerpatcherowner")) {
        // AT_CANT: the constructor takes the engine and the top patcher as raw object pointers,
        // not typed atoms.
        t_class *c = class_new("mixerpatcherowner", mx_method(mixerowner_new), nullptr, sizeof(t_mixerowner),
                               nullptr, AT_CANT, 0);
        class_addattr(c, attr_offset_new("started", mx_sym("long"), 0, nullptr, nullptr,
                                         offsetof(t_mixerowner, started)));
        class_addattr(c, attr_offset_new("exclusivepatcher", mx_sym("long"), 0, nullptr, nullptr,
                                         offsetof(t_mixerowner, exclusivepatcher)));
        // Both no-set flags and a null setter make the name read-only.
        class_addattr(c, attribute_new("uniquename", mx_sym("symbol"), ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET,
                                       mx_method(mixerowner_uniquename_get), nullptr));
        class_addcommand(c, mx_method(mixerowner_audiopower), nullptr, nullptr, mx_sym("audiopower"));
        class_register(mx_sym("nobox"), c);
        s_owner_class = c;
    }
    if (unregistered("mixer_global")) {
        t_class *c = class_new("mixer_global", mx_method(mixerglobal_new), nullptr, sizeof(t_mixerglobal), nullptr, 0);
        class_addmethod(c, mx_method(mixerglobal_patcher), "patcher", AT_GIMME, 0);
        class_register(mx_sym("nobox"), c);
        s_global_class = c;
    }
    if (unregistered("mixer_gaincontrol")) {
        // The constructor takes one symbol, the name its gain is shared under.
        t_class *c = class_new("mixer_gaincontrol", mx_method(gaincontrol_new), nullptr, sizeof(t_gaincontrol),
                               nullptr, AT_DEFSYM, 0);
        class_addattr(c, attribute_new("gain", mx_sym("float64"), 0, mx_method(gaincontrol_gain_get),
                                       mx_method(gaincontrol_gain_set)));
        class_register(mx_sym("nobox"), c);
        s_gain_class = c;
    }
    if (unregistered("mixer_audiometer")) {
        t_class *c = class_new("mixer_audiometer", mx_method(audiometer_new), nullptr, sizeof(t_audiometer), nullptr, 0);
        class_addmethod(c, mx_method(audiometer_patcher), "patcher", AT_GIMME, 0);
        // Holds up to 8 float64 values: the count is read from peakcount and the values from peak,
        // so the attribute's length follows peakcount.
        class_addattr(c, attr_offset_array_new("peakvalue", mx_sym("float64"), 8, 0, nullptr, nullptr,
                                               offsetof(t_audiometer, peakcount), offsetof(t_audiometer, peak)));
        class_register(mx_sym("nobox"), c);
        s_meter_class = c;
    }
}
