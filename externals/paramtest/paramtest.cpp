/*
 * The external "paramtest.kvo": "paramtest", a user-interface box that
 * holds one float value, for driving parameter mode from patches and tests.
 *
 * Messages: "preset" describes the value to a preset box. "int" and
 * "float" set the value (registered as parameter-aware
 * methods, so in parameter mode the parameter hears them), "bang" sends the
 * value, "set" changes it without sending and tells the parameter. The
 * value goes out of the outlet as a float whenever it changes, whoever
 * changed it, the parameter included ("setvalueof").
 *
 * Made from its box dictionary like every box class; no drawing of its own.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kivo/kivo.h"

namespace {

struct t_paramtest {
    t_jbox b;
    void *out; // float outlet, owned by the object system
    double value;
};

t_class *s_class = nullptr;
// Its parameter is a Float from the start (the class extra "paramtype"):
// one that began as a Blob would keep the Blob's visibility.
int32_t s_paramtype = 0;

template <class F> method as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// The one place the value changes: what changed is sent.
void assign(t_paramtest *x, double v) {
    if (v == x->value) return;
    x->value = v;
    outlet_float(static_cast<t_outlet *>(x->out), v);
}

void paramtest_float(t_paramtest *x, double v) { assign(x, v); }
void paramtest_int(t_paramtest *x, t_atom_long n) { assign(x, static_cast<double>(n)); }
void paramtest_bang(t_paramtest *x) { outlet_float(static_cast<t_outlet *>(x->out), x->value); }

void paramtest_set(t_paramtest *x, t_symbol *, long ac, t_atom *av) {
    if (ac < 1 || !av || (atom_gettype(av) != AT_LONG && atom_gettype(av) != AT_FLOAT)) {
        object_error(&x->b.b_ob, "set: needs a number");
        return;
    }
    x->value = atom_getfloat(av);
    object_parameter_value_changed(&x->b.b_ob, 0);
}

t_kivo_err paramtest_getvalueof(t_paramtest *x, long *ac, t_atom **av) {
    if (!ac || !av) return KIVO_ERR_GENERIC;
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom))));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = 1;
    atom_setfloat(*av, x->value);
    return KIVO_ERR_NONE;
}

t_kivo_err paramtest_setvalueof(t_paramtest *x, long ac, t_atom *av) {
    if (ac < 1 || !av || (atom_gettype(av) != AT_LONG && atom_gettype(av) != AT_FLOAT)) return KIVO_ERR_GENERIC;
    assign(x, atom_getfloat(av));
    return KIVO_ERR_NONE;
}

// Its state for a preset box: the value as a whole number, recalled as "int".
void paramtest_preset(t_paramtest *x) { preset_int(&x->b.b_ob, static_cast<t_atom_long>(std::lround(x->value))); }

void paramtest_assist(t_paramtest *, void *, long io, long, char *s) {
    if (!s) return;
    snprintf_zero(s, 256, io == 1 ? "int, float: set and send; set: set silently; bang: send" : "the value (float)");
}

void *paramtest_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d || !s_class) return nullptr;
    auto *x = static_cast<t_paramtest *>(object_alloc(s_class));
    if (!x) return nullptr;
    x->value = 0;
    x->out = nullptr;
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->out = floatout(x);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void paramtest_free(t_paramtest *x) {
    if (x->b.b_patcher) jbox_free(&x->b);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *) {
    if (s_class) return;
    t_class *c = class_new("paramtest", as_method(paramtest_new), as_method(paramtest_free), sizeof(t_paramtest),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_parameter_addmethod(c, as_method(paramtest_int), "int", 0, AT_LONG, 0);
    class_parameter_addmethod(c, as_method(paramtest_float), "float", 0, AT_FLOAT, 0);
    class_addmethod(c, as_method(paramtest_bang), "bang", 0);
    class_addmethod(c, as_method(paramtest_set), "set", AT_GIMME, 0);
    class_addmethod(c, as_method(paramtest_getvalueof), "getvalueof", AT_CANT, 0);
    class_addmethod(c, as_method(paramtest_setvalueof), "setvalueof", AT_CANT, 0);
    class_addmethod(c, as_method(paramtest_preset), "preset", 0);
    class_addmethod(c, as_method(paramtest_assist), "assist", AT_CANT, 0);
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 50. 22.");
    class_extra_storeflags(c, gensym("paramtype"), &s_paramtype, HASHTAB_FLAG_NOFREE);
    class_register(gensym("box"), c);
    s_class = c;
}
