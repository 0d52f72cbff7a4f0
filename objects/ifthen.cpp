/*
 * The conditional object "if": [if condition then message else message].
 *
 * The condition is an expression record made by expr_new; the messages are
 * kept as binbufs in which every $iN, $fN and $sN word became the dollar
 * argument N, so that evaluating them with the nine inlet values fills
 * them in. A message starting with "send" goes to the receivers of the
 * name after it; one starting with "out2" leaves by the right outlet.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/obex_internal.h"
#include "objects/object_helpers.h"
#include "objects/value_internal.h"

namespace {

using kivo::obex::as_method;

// Parses the box arguments into a condition (the words before the first "then") and up to two
// messages, rewriting each message's $i/$f/$s words as dollar arguments and recording in types
// what kind of value each of the nine slots holds. An int, float or symbol at the left inlet
// stores into slot 0 and evaluates. A bang evaluates without storing. The other inlets and "set"
// only store. Evaluation runs the condition over the first count slots, then evaluates the then or
// else message against all nine slot values and sends it to that message's outlet. The types array
// is filled first by the condition and then by the messages, and it governs every later conversion
// of incoming values.
constexpr int kInlets = 9;

// Slot kinds kept in t_ifthen::types. ifthen_new copies into these codes the type field of each
// atom that expr_new fills. ifthen_initmsg adds codes for slots that only the messages use.
enum : char { kArgUnused = 0, kArgInt = 1, kArgFloat = 2, kArgSymbol = 3, kArgSignal = 4 };

struct t_ifthen {
    t_object ob;
    void *condition;       // an "expr" record
    t_binbuf *thenmsg;     // null when there is none
    t_outlet *thenoutlet;  // null for a "send" message
    t_binbuf *elsemsg;
    t_outlet *elseoutlet;
    t_atom result;         // the condition's last value
    long count;            // inlets the condition and messages use (at least 1)
    // The kind of each slot. It decides how ifthen_lst, ifthen_int and ifthen_float convert
    // incoming values, and which kind of inlet ifthen_new creates.
    char types[kInlets];
    // Current slot values. A symbol slot starts as AT_NOTHING, which fillable reads as having no
    // value yet.
    t_atom values[kInlets];
};

t_class *s_ifthen_class = nullptr;

// $i, $f or $s and a digit 1 to 9: the inlet number, else 0.
int isdollarsym(const t_atom &a, char *letter) {
    if (a.type != AT_SYM || !a.value.w_sym) return 0;
    const char *t = a.value.w_sym->name;
    // Anything else gives 0. For example "$i0" or "$x1" give 0, and "$f3" gives 3 with letter 'f'.
    if (t[0] != '$' || (t[1] != 'i' && t[1] != 'f' && t[1] != 's') || t[2] < '1' || t[2] > '9') return 0;
    *letter = t[1];
    return t[2] - '0';
}

// Where ifthen_initmsg says a message goes. None is used both for no message and for a "send"
// message, neither of which gets an outlet. Left is the main outlet and Right is the "out2"
// outlet.
enum class Dest { None, Left, Right };

// Builds a message from atoms (copied); its destination goes to *dest.
t_binbuf *ifthen_initmsg(t_ifthen *x, long argc, const t_atom *argv, Dest *dest) {
    *dest = Dest::None;
    // No words after then or else means no message, and dest stays None.
    if (argc <= 0) return nullptr;
    std::vector<t_atom> atoms(argv, argv + argc);
    // A leading "send" becomes a semicolon atom, so evaluating the binbuf addresses the receivers
    // named by the next word. Dest stays None, so no outlet is made for it.
    if (atoms[0].type == AT_SYM && atoms[0].value.w_sym == gensym("send")) {
        atoms[0].type = AT_SEMI;
        atoms[0].value.w_long = 0;
    } else if (atoms[0].type == AT_SYM && atoms[0].value.w_sym == gensym("out2")) {
        // The word out2 itself is dropped, and the rest of the message leaves by the right outlet.
        atoms.erase(atoms.begin());
        *dest = Dest::Right;
    } else {
        *dest = Dest::Left;
    }
    for (t_atom &a : atoms) {
        char letter = 0;
        const int n = isdollarsym(a, &letter);
        if (!n) continue;
        a.type = AT_DOLLAR;
        a.value.w_long = n;
        // The first use of a slot decides its kind. A slot already typed by the condition or by an
        // earlier message keeps its kind, so "$f1" after "$i1" still stores ints.
        if (x->types[n - 1] == kArgUnused) {
            x->types[n - 1] = letter == 'i' ? kArgInt : letter == 'f' ? kArgFloat : kArgSymbol;
            // Float slots start at 0.0 and symbol slots start empty. An int slot keeps the long 0
            // that ifthen_new gave it.
            if (letter == 'f') atom_setfloat(&x->values[n - 1], 0.0);
            else if (letter == 's') x->values[n - 1] = t_atom{AT_NOTHING, {0}};
        }
        // count grows to the highest slot any message names. For example, "$f4" raises it to 4,
        // which gives inlets 2 to 4.
        if (n > x->count) x->count = n;
    }
    if (atoms.empty()) return nullptr; // "out2" alone: nothing to send
    t_binbuf *b = binbuf_new();
    if (!b) return nullptr;
    // binbuf_insq takes a short count, so atoms go in as chunks of at most 32767. A nonzero return
    // ends the loop, leaving what was inserted so far.
    for (size_t done = 0; done < atoms.size();) {
        const size_t n = std::min<size_t>(atoms.size() - done, 32767);
        if (binbuf_insq(b, static_cast<short>(n), atoms.data() + done, 1, 0)) break;
        done += n;
    }
    return b;
}

// Stores atoms into the inlets from position p (from 0) on.
void ifthen_lst(t_ifthen *x, long p, long argc, const t_atom *argv) {
    // Positions past the ninth slot are dropped without a message. A list longer than the slots
    // remaining is cut off at the last slot.
    if (argc <= 0 || !argv || p < 0 || p >= kInlets) return;
    for (long i = 0; i < argc && p + i < kInlets; ++i) {
        const long k = p + i;
        const t_atom &a = argv[i];
        const char type = x->types[k];
        // An untyped slot, or one whose code equals the atom's type, takes the atom as is. Int
        // slots truncate floats and float slots widen longs. Any other mix keeps the old value and
        // reports the 0-based slot, the slot code and the atom type.
        if (type == kArgUnused || type == a.type) x->values[k] = a;
        else if (type == kArgInt && a.type == AT_FLOAT) atom_setlong(&x->values[k], kivo::objects::truncate_long(a.value.w_float));
        else if (type == kArgFloat && a.type == AT_LONG) atom_setfloat(&x->values[k], static_cast<double>(a.value.w_long));
        else object_error(&x->ob, "type conflict, %d, if %d, in %d", static_cast<int>(k), type, static_cast<int>(a.type));
    }
}

// A message's dollar arguments that name an inlet holding no value yet:
// sending it would pass on an empty atom.
bool fillable(t_ifthen *x, t_binbuf *b) {
    t_atom_long tp = 0, vo = 0;
    t_atom a;
    // Walks every atom of the message. A dollar argument naming a slot that still holds AT_NOTHING
    // (a symbol slot never given a symbol) stops the send.
    while (!binbuf_getatom(b, &tp, &vo, &a)) {
        if (a.type == AT_DOLLAR && a.value.w_long >= 1 && a.value.w_long <= kInlets &&
            x->values[a.value.w_long - 1].type == AT_NOTHING)
            return false;
    }
    return true;
}

void ifthen_send(t_ifthen *x, t_binbuf *msg, t_outlet *out) {
    // A missing message, or one that uses an unfilled symbol slot, is skipped, so nothing leaves.
    if (!msg || !fillable(x, msg)) return;
    // Dollar arguments are filled from the nine slot values. A null out, as for a "send" message,
    // means only the receivers named in the message get anything.
    binbuf_eval_dynamic(msg, kInlets, x->values, out, 0);
}

void ifthen_bang(t_ifthen *x) {
    // The condition sees only the first count slots. A zero return from expr_eval sends nothing.
    if (!expr_eval(x->condition, x->count, x->values, &x->result)) return;
    // Any bit set counts as true: -0.0 as well.
    if (x->result.value.w_long != 0) ifthen_send(x, x->thenmsg, x->thenoutlet);
    else ifthen_send(x, x->elsemsg, x->elseoutlet);
}

void ifthen_int(t_ifthen *x, t_atom_long n) {
    // A left int is stored as a float in a float slot and dropped in a symbol or signal slot.
    // Otherwise it is stored as an int. The condition is evaluated in every case.
    switch (x->types[0]) {
    case kArgFloat: atom_setfloat(&x->values[0], static_cast<double>(n)); break;
    case kArgSymbol:
    case kArgSignal: break;
    default: atom_setlong(&x->values[0], n); break;
    }
    ifthen_bang(x);
}

void ifthen_float(t_ifthen *x, double f) {
    switch (x->types[0]) {
    // Mirror of ifthen_int: a float truncates into an int slot, is ignored by symbol and signal
    // slots, and is stored as is otherwise.
    case kArgInt: atom_setlong(&x->values[0], kivo::objects::truncate_long(f)); break;
    case kArgSymbol:
    case kArgSignal: break;
    default: atom_setfloat(&x->values[0], f); break;
    }
    ifthen_bang(x);
}

void ifthen_symbol(t_ifthen *x, t_symbol *, long argc, t_atom *argv) {
    // Stores the arguments from slot 0 onward, then evaluates.
    ifthen_lst(x, 0, argc, argv);
    ifthen_bang(x);
}

// Same storing as symbol, but nothing is evaluated until a bang or a left int or float arrives.
void ifthen_set(t_ifthen *x, t_symbol *, long argc, t_atom *argv) { ifthen_lst(x, 0, argc, argv); }

// Stores into 0-based slot N, reached through the inlet that ifthen_new wired to "inN". The N =
// kInlets instance is registered but does nothing, since no slot has that index.
template <int N>
void ifthen_in(t_ifthen *x, t_atom_long n) {
    if constexpr (N < kInlets) {
        t_atom a;
        atom_setlong(&a, n);
        ifthen_lst(x, N, 1, &a);
    } else {
        (void)x, (void)n;
    }
}

template <int N>
void ifthen_ft(t_ifthen *x, double f) {
    if constexpr (N < kInlets) {
        t_atom a;
        atom_setfloat(&a, f);
        ifthen_lst(x, N, 1, &a);
    } else {
        (void)x, (void)f;
    }
}

template <int N>
void ifthen_sm(t_ifthen *x, t_symbol *, long argc, t_atom *argv) {
    // Only the first atom is stored, and nothing is stored when the list is empty.
    if constexpr (N < kInlets) ifthen_lst(x, N, argc > 0 ? 1 : 0, argv);
    else (void)x, (void)argc, (void)argv;
}

void ifthen_assist(t_ifthen *, void *, long msg, long arg, char *dst) {
    if (!dst) return;
    // For msg 1, inlet arg is the slot that $i/$f words number arg+1. For msg 2, outlet 0 is the
    // then/else outlet and any other outlet is the out2 outlet.
    if (msg == 1) snprintf_zero(dst, 512, "int = $i%ld, float = $f%ld", arg + 1, arg + 1);
    else if (msg == 2)
        strncpy_zero(dst, arg == 0 ? " Message Following \"then\" or \"else\"" : " Message if \"out2\" Follows then or else",
                     512);
}

void ifthen_free(t_ifthen *x) {
    if (x->thenmsg) freeobject(reinterpret_cast<t_object *>(x->thenmsg));
    if (x->elsemsg) freeobject(reinterpret_cast<t_object *>(x->elsemsg));
    if (x->condition) object_free(x->condition);
    x->thenmsg = x->elsemsg = nullptr;
    x->condition = nullptr;
}

void *ifthen_new(t_symbol *, long argc, t_atom *argv) {
    // A negative count or a null list is read as no arguments, which then fails for lack of
    // "then".
    if (argc < 0 || !argv) argc = 0;
    const t_symbol *then_word = gensym("then");
    long then_at = -1;
    // The first "then" splits the condition from the messages. Any later "then" becomes part of
    // the then message.
    for (long i = 0; i < argc && then_at < 0; ++i)
        if (argv[i].type == AT_SYM && argv[i].value.w_sym == then_word) then_at = i;
    if (then_at < 0) {
        object_error(gensym("#B")->thing, "if: missing then");
        return nullptr;
    }
    auto *x = static_cast<t_ifthen *>(object_alloc(s_ifthen_class));
    if (!x) return nullptr;
    x->condition = nullptr;
    x->thenmsg = x->elsemsg = nullptr;
    x->thenoutlet = x->elseoutlet = nullptr;
    atom_setlong(&x->result, 0);
    t_atom types[kInlets];
    // expr_new reads only the words before then and fills types with the kind of each slot the
    // condition uses.
    x->condition = expr_new(then_at, argv, types);
    if (!x->condition) {
        object_free(x);
        return nullptr;
    }
    // count starts at 1 so the left slot always reaches the condition. The loop raises it to one
    // past the highest slot used, so $i1 and $f3 give 3.
    x->count = 1;
    for (int k = 0; k < kInlets; ++k) {
        x->types[k] = static_cast<char>(types[k].type);
        switch (x->types[k]) {
        case kArgFloat: atom_setfloat(&x->values[k], 0.0); break;
        case kArgSymbol:
        case kArgSignal: x->values[k] = t_atom{AT_NOTHING, {0}}; break;
        default: atom_setlong(&x->values[k], 0); break;
        }
        if (x->types[k] != kArgUnused) x->count = k + 1;
    }

    // The first "else" after "then" ends the then message. Without one, else_at is argc and the
    // then message runs to the end.
    long else_at = argc;
    const t_symbol *else_word = gensym("else");
    for (long i = then_at + 1; i < argc; ++i)
        if (argv[i].type == AT_SYM && argv[i].value.w_sym == else_word) {
            else_at = i;
            break;
        }
    Dest then_dest = Dest::None, else_dest = Dest::None;
    // The then message is the words strictly between then and else. With "then a b else c",
    // then_at is k, else_at is k+3 and the count is 2.
    x->thenmsg = ifthen_initmsg(x, else_at - then_at - 1, argv + then_at + 1, &then_dest);
    if (else_at < argc) x->elsemsg = ifthen_initmsg(x, argc - else_at - 1, argv + else_at + 1, &else_dest);
    // A message that built nothing, such as "out2" alone, needs no outlet.
    if (!x->thenmsg) then_dest = Dest::None;
    if (!x->elsemsg) else_dest = Dest::None;

    t_outlet *right = nullptr, *left = nullptr;
    // The right outlet exists only if some message starts with out2 and is made before the left
    // one. The left outlet exists if either message goes through an outlet. Both messages may
    // share an outlet.
    if (then_dest == Dest::Right || else_dest == Dest::Right) right = c_outlet_new(x, nullptr);
    if (then_dest != Dest::None || else_dest != Dest::None) left = c_outlet_new(x, nullptr);
    x->thenoutlet = then_dest == Dest::Right ? right : then_dest == Dest::Left ? left : nullptr;
    x->elseoutlet = else_dest == Dest::Right ? right : else_dest == Dest::Left ? left : nullptr;

    // Made from the right, so that each inlet sits at its number.
    for (long n = x->count; n >= 2; --n) {
        char mapped[24];
        // Each extra inlet's kind picks its selector, where N is the 0-based slot index. Float
        // slots forward to "ftN", symbol slots to "smN", and untyped and int slots to "inN".
        // Signal slots get no inlet here.
        switch (x->types[n - 1]) {
        case kArgFloat:
            snprintf(mapped, sizeof mapped, "ft%ld", n - 1);
            inlet4(x, x, "float", mapped);
            break;
        case kArgSymbol:
            snprintf(mapped, sizeof mapped, "sm%ld", n - 1);
            inlet4(x, x, "symbol", mapped);
            break;
        case kArgSignal:
            break;
        default:
            snprintf(mapped, sizeof mapped, "in%ld", n - 1);
            inlet4(x, x, "int", mapped);
            break;
        }
    }
    return x;
}

template <int... N>
void ifthen_add_inlet_methods(t_class *c, std::integer_sequence<int, N...>) {
    // Registers inN, ftN and smN for N = 1 to kInlets by folding over the index pack. The comma
    // operator formats each name into the shared buffer just before its class_addmethod call.
    char name[8];
    ((snprintf(name, sizeof name, "in%d", N + 1), class_addmethod(c, as_method(ifthen_in<N + 1>), name, AT_LONG, 0)),
     ...);
    ((snprintf(name, sizeof name, "ft%d", N + 1), class_addmethod(c, as_method(ifthen_ft<N + 1>), name, AT_FLOAT, 0)),
     ...);
    ((snprintf(name, sizeof name, "sm%d", N + 1),
      class_addmethod(c, as_method(ifthen_sm<N + 1>), name, AT_GIMME, 0)),
     ...);
}

} // namespace

extern "C" {

void ifthen_initclass(void) {
    // Later calls return early once the class exists.
    if (s_ifthen_class) return;
    t_class *c = class_new("if", as_method(ifthen_new), as_method(ifthen_free), sizeof(t_ifthen), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(ifthen_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(ifthen_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(ifthen_bang), "bang", 0);
    class_addmethod(c, as_method(ifthen_symbol), "symbol", AT_GIMME, 0);
    class_addmethod(c, as_method(ifthen_set), "set", AT_GIMME, 0);
    ifthen_add_inlet_methods(c, std::make_integer_sequence<int, kInlets>{});
    class_addmethod(c, as_method(ifthen_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
    class_register(gensym("box"), c);
    s_ifthen_class = c;
}

} // extern "C"
