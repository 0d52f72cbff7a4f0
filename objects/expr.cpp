/*
 * The "expr" box and the expression interface for externals (expr_new,
 * expr_eval, expr_getclass).
 *
 * The box's text is joined into one line (floats in their six-decimal
 * form) and compiled once. Each inlet the expression uses gets an inlet of
 * its kind, at the position of its number; an unused inlet left of a used
 * one gets a plain "int" inlet that changes nothing.
 *
 * The slots are not locked: a value set in one thread and an evaluation in
 * another may interleave, as with every object here.
 */
#include <cstdio>
#include <cstring>

#include "kernel/obex_internal.h"
#include "objects/expr_internal.h"
#include "objects/object_helpers.h"
#include "objects/value_internal.h"

using namespace kivo::expr;

namespace {

using kivo::obex::as_method;
using kivo::objects::truncate_long;

t_class *s_expr_class = nullptr;

// The joined text holds at most 255 characters; each buffer that takes it has one more byte for
// the terminator.
constexpr size_t kExprTextMax = 255;

// The creation atoms as one line of text, each atom followed by a blank.
void argstostr(long argc, const t_atom *argv, char (&text)[kExprTextMax + 1]) {
    // len counts the characters written so far; text stays terminated after every atom, so an
    // early return still leaves a string.
    size_t len = 0;
    text[0] = '\0';
    for (long i = 0; i < argc; ++i) {
        const t_atom &a = argv[i];
        char word[512];
        switch (a.type) {
        case AT_LONG:
            snprintf(word, sizeof word, "%lld ", static_cast<long long>(a.value.w_long));
            break;
        case AT_FLOAT:
            // A float is written with six decimals, so 1.5 becomes "1.500000 ".
            snprintf(word, sizeof word, "%f ", a.value.w_float);
            break;
        case AT_SYM:
            snprintf(word, sizeof word, "%s ", a.value.w_sym ? a.value.w_sym->name : "");
            break;
        case AT_SEMI:
            strcpy(word, "; ");
            break;
        case AT_COMMA:
            strcpy(word, ", ");
            break;
        case AT_DOLLAR:
            strcpy(word, "$ ");
            break;
        case AT_NOTHING:
        case AT_DEFSYM:
            continue;
        default:
            error("argstostr: wrong type %ld", static_cast<long>(a.type));
            continue;
        }
        const size_t n = strlen(word);
        // When the next word would pass the limit, the part that fits is copied and the rest of
        // the atoms are dropped; the text may then end in a blank or half a word.
        if (len + n > kExprTextMax) {
            // Cut where the limit falls, even inside a word.
            memcpy(text + len, word, kExprTextMax - len);
            text[kExprTextMax] = '\0';
            error("expr: args truncated");
            return;
        }
        memcpy(text + len, word, n + 1);
        len += n;
    }
    // The blank after the last atom would only trail the messages that
    // quote the text.
    if (len && text[len - 1] == ' ') text[len - 1] = '\0';
}

// Every slot and the result start with type 0, which means unused, so the compiler can set a type
// only on the slots the expression names.
void expr_clear(t_expr *x) {
    x->outlet = nullptr;
    x->tokens = nullptr;
    for (Value &s : x->slots) s = Value{{0}, 0};
    x->result = Value{{0}, 0};
}

void expr_free(t_expr *x) {
    // Once tokens is null, expr_bang and expr_eval return at once instead of evaluating.
    if (x->tokens) sysmem_freeptr(x->tokens);
    x->tokens = nullptr;
}

// A record of the class with its text compiled, or null (nothing posted
// here beyond the compiler's own messages).
t_expr *make(long argc, const t_atom *argv, char (&text)[kExprTextMax + 1]) {
    auto *x = static_cast<t_expr *>(object_alloc(s_expr_class));
    if (!x) return nullptr;
    expr_clear(x);
    // Only the text is built here; the callers compile it with ex_new and free the record if that
    // fails.
    argstostr(argc, argv, text);
    return x;
}

// ---- setting slots

// Slot of inlet n (from 1) from atoms: "set", "symbol" and "sm1" ... "sm9".
void expr_lst(t_expr *x, long n, long argc, const t_atom *argv) {
    // n counts inlets from 1, so slot n - 1 is used; inlet n must not exceed kSlots.
    if (n > kSlots) {
        object_error(&x->ob, "list: inlet out of range %d", static_cast<int>(n));
        return;
    }
    Value &slot = x->slots[n - 1];
    // A symbol slot takes only a symbol as the first atom; a number there is reported and the slot
    // keeps its old symbol.
    if (slot.type == kInletS) {
        if (argc > 0 && argv[0].type == AT_SYM) slot.v.s = argv[0].value.w_sym;
        else object_error(&x->ob, "list: inlet %d expects a symbol", static_cast<int>(n));
        return;
    }
    // Past the left inlet, only symbol slots are set through this path; an unused slot ignores the
    // message in silence and a number slot reports an error.
    if (n > 1) {
        if (slot.type) object_error(&x->ob, "list: bad type for inlet %d", static_cast<int>(n));
        return;
    }
    if (!slot.type) return;
    const bool number = argc > 0 && (argv[0].type == AT_LONG || argv[0].type == AT_FLOAT);
    // Only the left inlet's number slot can be set by atoms here; a float going to an int slot
    // passes through truncate_long.
    if (number && slot.type == kInletF) slot.v.f = atom_getfloat(argv);
    else if (number && slot.type == kInletI)
        slot.v.i = argv[0].type == AT_FLOAT ? truncate_long(argv[0].value.w_float) : argv[0].value.w_long;
    else object_error(&x->ob, "set: bad type for inlet %d", 1);
}

// ---- messages

void expr_bang(t_expr *x) {
    // Nothing is sent when the text never compiled or ex_eval reports failure; only int and float
    // results leave the outlet.
    if (!x->tokens || !ex_eval(x, x->tokens, &x->result)) return;
    if (x->result.type == kInt) outlet_int(x->outlet, x->result.v.i);
    else if (x->result.type == kFloat) outlet_float(x->outlet, x->result.v.f);
    else object_error(&x->ob, "bang: unrecognized result %ld", static_cast<long>(x->result.type));
}

void expr_int(t_expr *x, t_atom_long n) {
    // A number in the left inlet is stored in slot 0 in that slot's own kind, then the expression
    // is evaluated; when slot 0 is unused or a symbol slot, the number is dropped but the
    // evaluation still runs.
    Value &slot = x->slots[0];
    if (slot.type == kInletI) slot.v.i = n;
    else if (slot.type == kInletF) slot.v.f = static_cast<double>(n);
    expr_bang(x);
}

void expr_float(t_expr *x, double f) {
    Value &slot = x->slots[0];
    if (slot.type == kInletF) slot.v.f = f;
    else if (slot.type == kInletI) slot.v.i = truncate_long(f);
    expr_bang(x);
}

void expr_symbol(t_expr *x, t_symbol *, long argc, t_atom *argv) {
    // Unlike "set", "symbol" stores the value and then evaluates.
    expr_lst(x, 1, argc, argv);
    expr_bang(x);
}

void expr_set(t_expr *x, t_symbol *, long argc, t_atom *argv) { expr_lst(x, 1, argc, argv); }

// "in1" ... "in9": the int inlets right of the left one.
template <int N>
void expr_in(t_expr *x, t_atom_long n) {
    // N is the slot index, one less than the inlet number; "in1" reaches slot 1, the second inlet.
    // The selector expr_add_inlet_methods registers with N equal to kSlots has no slot and takes
    // this branch.
    if constexpr (N + 1 > kSlots) {
        object_error(&x->ob, "expr_integer: inlet out of range %d", N + 1);
    } else {
        Value &slot = x->slots[N];
        // An unused slot (type 0) ignores the value without an error, which is how the filler
        // inlets made at creation stay harmless.
        if (slot.type == kInletI) slot.v.i = n;
        else if (slot.type == kInletF) slot.v.f = static_cast<double>(n);
        else if (slot.type) object_error(&x->ob, "expr_integer: bad type for inlet %d", N + 1);
    }
}

template <int N>
void expr_ft(t_expr *x, double f) {
    if constexpr (N + 1 > kSlots) {
        object_error(&x->ob, "expr_flt: inlet out of range %d", N + 1);
    } else {
        Value &slot = x->slots[N];
        if (slot.type == kInletF) slot.v.f = f;
        else if (slot.type == kInletI) slot.v.i = truncate_long(f);
        else if (slot.type) object_error(&x->ob, "expr_flt: bad type for inlet %d", N + 1);
    }
}

template <int N>
void expr_sm(t_expr *x, t_symbol *, long argc, t_atom *argv) {
    // Slot N is inlet N + 1, so "sm1" sets slot 1 as inlet 2.
    expr_lst(x, N + 1, argc, argv);
}

void expr_assist(t_expr *, void *, long msg, long arg, char *dst) {
    if (!dst) return;
    // msg 1 asks about an inlet and msg 2 about the outlet; for inlet arg 2 the text reads "int
    // $i3, float $f3, table $s3".
    if (msg == 1) {
        if (arg == 0) strncpy_zero(dst, " Evaluate Expression, int $i1, float $f1, table $s1", 512);
        else snprintf_zero(dst, 512, "int $i%ld, float $f%ld, table $s%ld", arg + 1, arg + 1, arg + 1);
    } else if (msg == 2) {
        strncpy_zero(dst, " Expression Result", 512);
    }
}

// The creator's entry: the box's text is the expression.
void *expr_box_new(t_symbol *, long argc, t_atom *argv) {
    if (argc <= 0 || !argv) {
        // The object bound to "#B" is the one the error is reported through, since no record
        // exists yet.
        object_error(gensym("#B")->thing, "missing an expression");
        return nullptr;
    }
    char text[kExprTextMax + 1];
    t_expr *x = make(argc, argv, text);
    if (!x) return nullptr;
    if (ex_new(x, text)) {
        object_free(x);
        return nullptr;
    }
    // Made from the right, so that each inlet sits at its number.
    bool used_right = false;
    // Slot 0 is the left inlet every object already has, so the loop stops at 1. For an expression
    // using $i1 and $f3, slot 2 gets a "ft2" float inlet and slot 1, unused but left of a used
    // one, gets an "in1" int inlet.
    for (int k = kSlots - 1; k >= 1; --k) {
        const t_atom_long type = x->slots[k].type;
        char mapped[24];
        switch (type) {
        case kInletI:
            snprintf(mapped, sizeof mapped, "in%d", k);
            inlet4(x, x, "int", mapped);
            break;
        case kInletF:
            snprintf(mapped, sizeof mapped, "ft%d", k);
            inlet4(x, x, "float", mapped);
            break;
        case kInletS:
            snprintf(mapped, sizeof mapped, "sm%d", k);
            inlet4(x, x, "symbol", mapped);
            break;
        case kInletSig:
            object_error(&x->ob, "bad type (%lx) inlet = %d\n", static_cast<long>(type), k);
            break;
        default:
            if (used_right) {
                snprintf(mapped, sizeof mapped, "in%d", k);
                inlet4(x, x, "int", mapped);
            }
            break;
        }
        // used_right is set by any typed slot, a signal slot included, even though that case makes
        // no inlet.
        if (type) used_right = true;
    }
    // The outlet is made after the inlets and before the record is returned; expr_bang sends
    // through it.
    x->outlet = c_outlet_new(x, nullptr);
    return x;
}

template <int... N>
void expr_add_inlet_methods(t_class *c, std::integer_sequence<int, N...>) {
    char name[8];
    ((snprintf(name, sizeof name, "in%d", N + 1), class_addmethod(c, as_method(expr_in<N + 1>), name, AT_LONG, 0)),
     ...);
    ((snprintf(name, sizeof name, "ft%d", N + 1), class_addmethod(c, as_method(expr_ft<N + 1>), name, AT_FLOAT, 0)),
     ...);
    ((snprintf(name, sizeof name, "sm%d", N + 1), class_addmethod(c, as_method(expr_sm<N + 1>), name, AT_GIMME, 0)),
     ...);
}

// The value of a finished evaluation as an atom.
void extoa(t_expr *x, const Value &v, t_atom *a) {
    switch (v.type) {
    case kInt:
        atom_setlong(a, v.v.i);
        break;
    case kFloat:
        atom_setfloat(a, v.v.f);
        break;
    case kSymbol:
        atom_setsym(a, v.v.s);
        break;
    case 0:
        // An unused result (type 0) becomes an empty atom with its value zeroed.
        a->type = AT_NOTHING;
        a->value.w_long = 0;
        break;
    default:
        object_error(&x->ob, "extoa: unknown expr type %ld", static_cast<long>(v.type));
        atom_setlong(a, 0);
        break;
    }
}

} // namespace

extern "C" {

void expr_initclass(void) {
    // Only the first call makes and registers the class; later calls, and expr_new's call when the
    // class is missing, return at once.
    if (s_expr_class) return;
    t_class *c = class_new("expr", as_method(expr_box_new), as_method(expr_free), sizeof(t_expr), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(expr_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(expr_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(expr_bang), "bang", 0);
    class_addmethod(c, as_method(expr_symbol), "symbol", AT_GIMME, 0);
    class_addmethod(c, as_method(expr_set), "set", AT_GIMME, 0);
    expr_add_inlet_methods(c, std::make_integer_sequence<int, kSlots>{});
    class_addmethod(c, as_method(expr_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
    class_register(gensym("box"), c);
    s_expr_class = c;
}

t_class *expr_getclass(void) { return s_expr_class; }

void *expr_new(long argc, t_atom *argv, t_atom *types) {
    if (!s_expr_class) expr_initclass();
    // A negative count, or atoms with no array, is treated as an empty argument list.
    if (argc < 0 || (argc > 0 && !argv)) argc = 0;
    char text[kExprTextMax + 1];
    t_expr *x = make(argc, argv, text);
    if (!x) return nullptr;
    if (ex_new(x, text)) {
        object_error(&x->ob, "bad expression %s", text);
        object_free(x);
        return nullptr;
    }
    // types, when given, must have room for kSlots atoms; slot k gets code 0 for unused, 1 int, 2
    // float, 3 symbol, 4 signal, in its type field.
    for (int k = 0; k < kSlots; ++k) {
        short code;
        switch (x->slots[k].type) {
        case 0: code = 0; break;
        case kInletI: code = 1; break;
        case kInletF: code = 2; break;
        case kInletS: code = 3; break;
        case kInletSig: code = 4; break;
        // Any other slot type frees the new object and makes the call fail.
        default:
            object_error(&x->ob, "expr: bad type (%lx) inlet = %d", static_cast<long>(x->slots[k].type), k + 1);
            object_free(x);
            return nullptr;
        }
        if (types) {
            types[k].type = code;
            types[k].value.w_long = 0;
        }
    }
    return x;
}

short expr_eval(void *ob, long argc, t_atom *argv, t_atom *result) {
    auto *x = static_cast<t_expr *>(ob);
    // Only an object of this class is evaluated; anything else is reported and gives 0.
    if (!x || !s_expr_class || object_class(x) != s_expr_class) {
        error("invalid object for expr_eval");
        return 0;
    }
    if (argc < 0 || !argv) argc = 0;
    for (long k = 0; k < kSlots; ++k) {
        Value &slot = x->slots[k];
        // Slots beyond the atoms given become int slots holding 0, and keep that type in later
        // calls.
        if (k >= argc) {
            slot.type = kInletI;
            slot.v.i = 0;
            continue;
        }
        const t_atom &a = argv[k];
        // An atom is stored only when its type matches the slot's kind; otherwise the slot keeps
        // the value it had.
        if (a.type == AT_SYM && slot.type == kInletS) slot.v.s = a.value.w_sym;
        else if (a.type == AT_FLOAT && slot.type == kInletF) slot.v.f = a.value.w_float;
        else if (a.type == AT_LONG && slot.type == kInletI) slot.v.i = a.value.w_long;
    }
    // Returns 1 with the result written through extoa when result is non-null, and 0 when there
    // are no tokens or evaluation fails.
    if (!x->tokens || !ex_eval(x, x->tokens, &x->result)) return 0;
    if (result) extoa(x, x->result, result);
    return 1;
}

} // extern "C"
