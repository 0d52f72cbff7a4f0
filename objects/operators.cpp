/*
 * The two-operand operator objects: "+", "-", "*", "/", ">", ">=", "<",
 * "<=", "==", "!=", "&&", "&", "||", "|", "%", ">>" and "<<".
 *
 * Each operator has an integer class and, for eleven of them, a float
 * class of the same name; its one creation function picks the class from
 * the type of the creation argument. Only the integer class is reachable by
 * name (it is registered first); the float class is made through it.
 *
 * Invariants:
 * - The integer forms compute in 64-bit two's complement and wrap; no input
 *   traps: integer "/" and "%" never hold a right operand of 0 (stored as
 *   1), and the most negative integer divided by -1 gives itself (the
 *   wrapped quotient) with remainder 0.
 * - The float "/" keeps the reciprocal of its right operand, so the result
 *   is left times that reciprocal.
 * - Outlets are typed by what they send: "int" for integer results and
 *   comparisons, "float" for float arithmetic, float "%" included.
 *
 * Objects run on the thread of the message they get; they hold no lock.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "boxes/jbox_internal.h"
#include "files/loading_internal.h"
#include "kernel/obex_internal.h"
#include "objects/value_internal.h"

namespace {

using kivo::obex::as_method;

enum Op {
    kPlus,
    kMinus,
    kTimes,
    kDiv,
    kGreater,
    kGreaterEq,
    kLess,
    kLessEq,
    kEqual,
    kNotEqual,
    kLogAnd,
    kBitAnd,
    kLogOr,
    kBitOr,
    kModulo,
    kShiftRight,
    kShiftLeft,
    kOpCount
};

struct OpInfo {
    const char *name;     // the class name, as typed in a box
    const char *file;     // the name-table entry
    bool has_float;       // a float form exists
    bool float_arith;     // the float form sends floats (else ints)
};

// Registration order: the integer classes in this order, then the float
// classes of the operators that have one, in the same order.
constexpr OpInfo kOps[kOpCount] = {
    {"+", "plus", true, true},
    {"-", "minus", true, true},
    {"*", "times", true, true},
    {"/", "div", true, true},
    {">", "greaterthan", true, false},
    {">=", "greaterthaneq", true, false},
    {"<", "lessthan", true, false},
    {"<=", "lessthaneq", true, false},
    {"==", "equals", true, false},
    {"!=", "notequals", true, false},
    {"&&", "logand", false, false},
    {"&", "bitand", false, false},
    {"||", "logor", false, false},
    {"|", "bitor", false, false},
    // Sends floats: declared "int", a typed cord would cut -1.5 to -1.
    {"%", "modulo", true, true},
    {">>", "shiftright", false, false},
    {"<<", "shiftleft", false, false},
};

struct Classes {
    t_class *fix;
    t_class *flt;
};
Classes s_classes[kOpCount] = {};

// ---- records

struct t_binop_int {
    t_object ob;
    t_atom_long left;
    t_atom_long right;
    t_outlet *out;
};

struct t_binop_float {
    t_object ob;
    double left;
    double right; // for "/", the reciprocal of the right operand
    t_outlet *out;
};

// ---- integer results

inline t_atom_long wrap(uint64_t v) { return static_cast<t_atom_long>(v); }

template <int O>
inline t_atom_long int_result(t_atom_long l, t_atom_long r) {
    const uint64_t ul = static_cast<uint64_t>(l);
    const uint64_t ur = static_cast<uint64_t>(r);
    if constexpr (O == kPlus) return wrap(ul + ur);
    else if constexpr (O == kMinus) return wrap(ul - ur);
    else if constexpr (O == kTimes) return wrap(ul * ur);
    else if constexpr (O == kDiv) {
        // The guard stores no 0; -1 is the one divisor that can overflow.
        if (r == -1) return wrap(0 - ul);
        return r ? l / r : l;
    } else if constexpr (O == kModulo) {
        if (r == -1) return 0;
        return r ? l % r : 0;
    } else if constexpr (O == kGreater) return l > r;
    else if constexpr (O == kGreaterEq) return l >= r;
    else if constexpr (O == kLess) return l < r;
    else if constexpr (O == kLessEq) return l <= r;
    else if constexpr (O == kEqual) return l == r;
    else if constexpr (O == kNotEqual) return l != r;
    else if constexpr (O == kLogAnd) return l && r;
    else if constexpr (O == kBitAnd) return l & r;
    else if constexpr (O == kLogOr) return l || r;
    else if constexpr (O == kBitOr) return l | r;
    else if constexpr (O == kShiftRight) return l >> (r & 63); // arithmetic: fills with the sign
    else return wrap(ul << (r & 63));
}

template <int O>
void int_output(t_binop_int *x) {
    outlet_int(x->out, int_result<O>(x->left, x->right));
}

template <int O>
void int_int(t_binop_int *x, t_atom_long n) {
    x->left = n;
    int_output<O>(x);
}

template <int O>
void int_float(t_binop_int *x, double f) {
    x->left = kivo::objects::truncate_long(f);
    int_output<O>(x);
}

template <int O>
void int_bang(t_binop_int *x) {
    int_output<O>(x);
}

void int_set(t_binop_int *x, t_atom_long n) { x->left = n; }

void int_in1(t_binop_int *x, t_atom_long n) { x->right = n; }

// "/" and "%": a zero divisor is kept as 1.
void int_in1_nonzero(t_binop_int *x, t_atom_long n) { x->right = n ? n : 1; }

// ---- float results

template <int O>
void float_output(t_binop_float *x) {
    const double l = x->left;
    const double r = x->right;
    if constexpr (O == kPlus) outlet_float(x->out, l + r);
    else if constexpr (O == kMinus) outlet_float(x->out, l - r);
    else if constexpr (O == kTimes || O == kDiv) outlet_float(x->out, l * r);
    else if constexpr (O == kModulo) outlet_float(x->out, std::fmod(l, r));
    else if constexpr (O == kGreater) outlet_int(x->out, l > r);
    else if constexpr (O == kGreaterEq) outlet_int(x->out, l >= r);
    else if constexpr (O == kLess) outlet_int(x->out, l < r);
    else if constexpr (O == kLessEq) outlet_int(x->out, l <= r);
    else if constexpr (O == kEqual) outlet_int(x->out, l == r);
    else outlet_int(x->out, l != r);
}

template <int O>
void float_int(t_binop_float *x, t_atom_long n) {
    x->left = static_cast<double>(n);
    float_output<O>(x);
}

template <int O>
void float_float(t_binop_float *x, double f) {
    x->left = f;
    float_output<O>(x);
}

template <int O>
void float_bang(t_binop_float *x) {
    float_output<O>(x);
}

void float_set(t_binop_float *x, double f) { x->left = f; }

void float_ft1(t_binop_float *x, double f) { x->right = f; }

void float_ft1_reciprocal(t_binop_float *x, double f) { x->right = 1.0 / f; }

// ---- shared messages

constexpr long kOpnameMax = 256; // bytes of the caller's buffer

// The operator as its box shows it: the first word of the box text. The
// text buffer holds kOpnameMax bytes. 0, or -1 without a box or text.
long binop_opname(t_object *x, char *text) {
    if (!text) return -1;
    t_object *box = nullptr;
    if (object_obex_lookup(x, gensym("#B"), &box) != KIVO_ERR_NONE || !box) return -1;
    t_jbox *b = jbox_cast(box);
    if (!b || !b->b_text || b->b_text->a_argc < 1) return -1;
    long size = kOpnameMax;
    char *out = text;
    if (atom_gettext(1, b->b_text->a_argv, &size, &out, KIVO_GETTEXT_PLAIN) != KIVO_ERR_NONE) return -1;
    return 0;
}

void binop_assist(t_object *x, void *, long msg, long arg, char *dst) {
    if (!dst) return;
    if (msg == 1) {
        strncpy_zero(dst, arg == 0 ? "Set Left Operand, Trigger the Calculation" : "Set Right Operand", 512);
    } else if (msg == 2) {
        char name[kOpnameMax];
        if (binop_opname(x, name) == 0)
            snprintf_zero(dst, 512, "Result = Left %s Right", name);
        else
            strncpy_zero(dst, "Result", 512);
    }
}

// ---- creation

// Makes the object for operator `op` from its creation arguments: a float
// argument asks for the float form, anything else for the integer form.
void *binop_new(int op, long argc, t_atom *argv) {
    t_atom arg;
    if (argc > 0 && argv)
        arg = argv[0];
    else
        atom_setlong(&arg, 0);
    const Classes &k = s_classes[op];

    if (atom_gettype(&arg) == AT_FLOAT) {
        if (!k.flt) {
            object_error(gensym("#B")->thing, "int only");
            return nullptr;
        }
        auto *x = static_cast<t_binop_float *>(object_alloc(k.flt));
        if (!x) return nullptr;
        x->left = 0.0;
        x->right = atom_getfloat(&arg);
        x->out = c_outlet_new(x, gensym(kOps[op].float_arith ? "float" : "int"));
        floatin(x, 1);
        if (op == kDiv) x->right = 1.0 / x->right;
        return x;
    }

    auto *x = static_cast<t_binop_int *>(object_alloc(k.fix));
    if (!x) return nullptr;
    x->left = 0;
    x->right = atom_gettype(&arg) == AT_LONG ? atom_getlong(&arg) : 0;
    x->out = c_outlet_new(x, gensym("int"));
    intin(x, 1);
    if ((op == kDiv || op == kModulo) && x->right == 0) x->right = 1;
    return x;
}

template <int O>
void *op_new(t_symbol *, long argc, t_atom *argv) {
    return binop_new(O, argc, argv);
}

// ---- classes

t_class *class_begin(int op, method maker, long size) {
    t_class *c = class_new(kOps[op].name, maker, nullptr, size, nullptr, AT_GIMME, 0);
    return c;
}

void class_finish(int op, t_class *c) {
    class_addmethod(c, as_method(binop_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
    class_addmethod(c, as_method(binop_opname), "opname", AT_CANT, 0);
    // The float class shares the integer class's name: it cannot take the
    // name space entry, and is only ever made through the integer class's
    // creation function.
    class_register(gensym("box"), c);
    c->filename = gensym(kOps[op].file);
}

template <int O>
void mkfix() {
    t_class *c = class_begin(O, as_method(op_new<O>), sizeof(t_binop_int));
    if (!c) return;
    class_addmethod(c, as_method(int_int<O>), "int", AT_LONG, 0);
    class_addmethod(c, as_method(int_float<O>), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(int_bang<O>), "bang", 0);
    class_addmethod(c, as_method(int_set), "set", AT_LONG, 0);
    class_addmethod(c, as_method(int_in1), "in1", AT_LONG, 0);
    if constexpr (O == kDiv || O == kModulo)
        class_addmethod(c, as_method(int_in1_nonzero), "in1", AT_LONG, 0);
    class_finish(O, c);
    nametab_add(c->name, gensym(kOps[O].file), gensym(""));
    s_classes[O].fix = c;
}

template <int O>
void mkflt() {
    t_class *c = class_begin(O, as_method(op_new<O>), sizeof(t_binop_float));
    if (!c) return;
    class_addmethod(c, as_method(float_int<O>), "int", AT_LONG, 0);
    class_addmethod(c, as_method(float_float<O>), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(float_bang<O>), "bang", 0);
    class_addmethod(c, as_method(float_set), "set", AT_FLOAT, 0);
    class_addmethod(c, as_method(float_ft1), "ft1", AT_FLOAT, 0);
    if constexpr (O == kDiv) class_addmethod(c, as_method(float_ft1_reciprocal), "ft1", AT_FLOAT, 0);
    class_finish(O, c);
    nametab_add(c->name, gensym(kOps[O].file), gensym(""));
    s_classes[O].flt = c;
}

template <int... O>
void make_all(std::integer_sequence<int, O...>) {
    (mkfix<O>(), ...);
    ((kOps[O].has_float ? mkflt<O>() : void()), ...);
}

} // namespace

namespace kivo::objects {

t_atom_long truncate_long(double f) {
    // Out of range and NaN have no integer; saturate rather than leave it
    // to the hardware (which gives the most negative integer for both).
    constexpr double kTwo63 = 9223372036854775808.0;
    if (std::isnan(f)) return 0;
    if (f >= kTwo63) return std::numeric_limits<t_atom_long>::max();
    if (f < -kTwo63) return std::numeric_limits<t_atom_long>::min();
    return static_cast<t_atom_long>(f);
}

} // namespace kivo::objects

extern "C" {

void obj2_init(void) {
    if (s_classes[kPlus].fix) return;
    make_all(std::make_integer_sequence<int, kOpCount>{});
}

} // extern "C"
