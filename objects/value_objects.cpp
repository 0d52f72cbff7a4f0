/*
 * The objects that hold, accumulate, collect, compare and generate
 * numbers: "int" (also "i"), "float" (also "f"), "accum", "bag", "change",
 * "random" and "abs".
 *
 * "float" is an old-style class that only the legacy creator makes; it is
 * defined the first time one is made. The others are box classes made at
 * start-up.
 *
 * Invariants:
 * - Outlets are made right to left; right inlets only store.
 * - A bag's items are owned by it; what it sends is a copy taken before the
 *   first item goes out, so a receiver that changes the bag while it is
 *   being dumped changes what the next dump sends, never this one.
 * - random's range is in 1 .. 2^31 - 1, and its generator state never
 *   settles on 0: a seed is reduced to 1 .. 2^31 - 2 when the table is
 *   filled.
 *
 * Objects run on the thread of the message they get; they hold no lock.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <new>
#include <vector>

#include "kernel/obex_internal.h"
#include "objects/value_internal.h"
#include "objects/object_helpers.h"

namespace {

using kivo::objects::assist_copy;
using kivo::objects::as_outlet;
using kivo::objects::sym;

using kivo::obex::as_method;
using kivo::objects::truncate_long;

// Texts for inlets (msg 1) and outlets (msg 2), by index.
void assist_from(char *dst, long msg, long arg, std::initializer_list<const char *> inlets,
                 std::initializer_list<const char *> outlets) {
    // Picks the inlet texts for msg 1 and the outlet texts for any other msg. The check below then
    // rejects a msg other than 1 or 2 and an index outside the list, leaving dst as it was: asking
    // about outlet 1 of a one-outlet object writes nothing.
    const auto &list = msg == 1 ? inlets : outlets;
    if ((msg != 1 && msg != 2) || arg < 0 || arg >= static_cast<long>(list.size())) return;
    assist_copy(dst, list.begin()[arg]);
}

// The object bound to the name that "send" names: null when nothing is, or
// when the arguments are not a name (reported against x).
t_object *send_target(t_object *x, long argc, t_atom *argv) {
    // At least one atom is needed, and it must be a name. "send" alone or "send 5" reports the
    // error and sends nothing.
    if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM) {
        object_error(x, "missing or incorrect arguments to send");
        return nullptr;
    }
    // The bound object is read straight from the symbol, so an unbound name gives null and the
    // caller drops the message without an error.
    return atom_getsym(argv)->thing;
}

void send_int_to(t_object *target, t_atom_long n) {
    // The integer rides in the pointer-sized argument slot, widened through intptr_t, because
    // object_method passes its arguments that way.
    object_method(target, gensym("int"), reinterpret_cast<void *>(static_cast<intptr_t>(n)));
}

// ---- int

struct t_int {
    t_object ob;
    // The stored integer. The left inlet sets it and outputs it; the right inlet and "set" set it
    // silently; "send" with an integer also sets it.
    t_atom_long value;
    t_outlet *out;
};

t_class *s_int_class = nullptr;

// Repeats the stored value without changing it.
void int_obj_bang(t_int *x) { outlet_int(x->out, x->value); }

void int_obj_int(t_int *x, t_atom_long n) {
    // Stores before output, so a receiver that bangs this object back gets the new value.
    x->value = n;
    outlet_int(x->out, n);
}

// Truncates toward zero before storing and sending: 3.9 gives 3, -3.9 gives -3 and NaN gives 0.
void int_obj_float(t_int *x, double f) { int_obj_int(x, truncate_long(f)); }

// Shared by the right inlet ("in1") and "set": stores only, no output.
void int_obj_in1(t_int *x, t_atom_long n) { x->value = n; }

void int_send(t_int *x, t_symbol *, long argc, t_atom *argv) {
    t_object *target = send_target(&x->ob, argc, argv);
    if (!target) return;
    // A float value is ignored: the stored value goes as it is.
    if (argc > 1 && atom_gettype(argv + 1) == AT_LONG) x->value = atom_getlong(argv + 1);
    // Goes to the target, not the outlet, which stays silent. "send foo 7" stores 7 and sends int
    // 7 to what foo names.
    send_int_to(target, x->value);
}

void value_obj_assist(t_object *, void *, long msg, long arg, char *dst) {
    assist_from(dst, msg, arg,
                {" bang Outputs Value, int Sets and Outputs Value", " Set Value Without Output"},
                {" Value"});
}

// The creator passes one optional integer argument as the starting value. Inlet 1 is made after
// the outlet and only sends "in1", which stores.
void *int_new(t_atom_long value) {
    auto *x = static_cast<t_int *>(object_alloc(s_int_class));
    if (!x) return nullptr;
    x->value = value;
    x->out = c_outlet_new(x, gensym("int"));
    intin(x, 1);
    return x;
}

// ---- float (old-style)

struct t_float {
    t_object ob;
    // The stored value, kept as a double.
    double value;
    t_outlet *out;
};

// Message list of the old-style class. It stays null until float_new first runs, when obj_new
// fills it through float_setup.
t_messlist *s_float_class = nullptr;

void float_obj_bang(t_float *x) { outlet_float(x->out, x->value); }

// Stores before output, as the int object does.
void float_obj_float(t_float *x, double f) {
    x->value = f;
    outlet_float(x->out, f);
}

// An integer becomes a double (5 becomes 5.0) and is stored and sent as a float.
void float_obj_int(t_float *x, t_atom_long n) { float_obj_float(x, static_cast<double>(n)); }

// The right inlet, made by inlet4 as "in1", and "set" both land here: they store without output.
void float_in1(t_float *x, double f) { x->value = f; }

void float_send(t_float *x, t_symbol *, long argc, t_atom *argv) {
    t_object *target = send_target(&x->ob, argc, argv);
    if (!target) return;
    if (argc > 1) {
        // An integer passes through single precision on its way in.
        if (atom_gettype(argv + 1) == AT_LONG)
            x->value = static_cast<float>(atom_getlong(argv + 1));
        else if (atom_gettype(argv + 1) == AT_FLOAT)
            x->value = atom_getfloat(argv + 1);
    }
    t_atom a;
    atom_setfloat(&a, x->value);
    // A typed float message goes to the target; the outlet is not used.
    typedmess(target, gensym("float"), 1, &a);
}

void float_setup(void *) {
    // c_new opens the old-style class, and the add calls after it attach their methods to that
    // class.
    c_new(gensym("float"), nullptr, sizeof(t_float), 0, 0);
    addbang(as_method(float_obj_bang));
    addint(as_method(float_obj_int));
    addfloat(as_method(float_obj_float));
    addmess(as_method(float_in1), "in1", AT_FLOAT, 0);
    addmess(as_method(float_in1), "set", AT_FLOAT, 0);
    addmess(as_method(float_send), "send", AT_GIMME, 0);
    addmess(as_method(value_obj_assist), "assist", AT_CANT, 0);
    addmess(as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
}

// ---- accum

struct t_accum {
    t_object ob;
    double value;
    // Set once at creation, from whether the first argument was a float. It chooses the outlet
    // type, the rounding at output and how "set" reads its argument.
    char floatmode;
    t_outlet *out;
};

t_class *s_accum_class = nullptr;

void accum_bang(t_accum *x) {
    if (x->floatmode) {
        outlet_float(x->out, x->value);
        return;
    }
    // Halves round away from zero.
    const double v = x->value;
    // For example 2.5 gives 3, -2.5 gives -3 and 2.4 gives 2. A total beyond the 64-bit range
    // saturates through truncate_long.
    outlet_int(x->out, truncate_long(v >= 0 ? v + 0.5 : v - 0.5));
}

void accum_float(t_accum *x, double f) {
    // The left inlet replaces the total, then outputs it.
    x->value = f;
    accum_bang(x);
}

void accum_int(t_accum *x, t_atom_long n) { accum_float(x, static_cast<double>(n)); }

// The middle inlet, as "in1" for integers or "ft1" for floats, adds silently. With a total of 3,
// adding 2 makes 5, which goes out at the next bang.
void accum_add(t_accum *x, double f) { x->value += f; }

void accum_addint(t_accum *x, t_atom_long n) { accum_add(x, static_cast<double>(n)); }

// The right inlet, reached as "in2" through inlet4, multiplies silently.
void accum_multiply(t_accum *x, double f) { x->value *= f; }

void accum_set(t_accum *x, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv) return;
    // An empty "set" changes nothing. In integer mode the argument is read as an integer.
    x->value = x->floatmode ? atom_getfloat(argv) : static_cast<double>(atom_getlong(argv));
}

void accum_assist(t_accum *, void *, long msg, long arg, char *dst) {
    assist_from(dst, msg, arg,
                {" int Sets and Outputs Value, bang Outputs Value", " Add Input to Current Value",
                 " Multiplies Current Value by Input"},
                {" Accumulator Output"});
}

void *accum_new(t_symbol *, long argc, t_atom *argv) {
    double value = 0.0;
    char floatmode = 0;
    // Only the first argument counts. An integer sets the start, a float sets the start and float
    // mode, and anything else fails creation.
    if (argc > 0 && argv) {
        switch (atom_gettype(argv)) {
        case AT_LONG:
            value = static_cast<double>(atom_getlong(argv));
            break;
        case AT_FLOAT:
            value = atom_getfloat(argv);
            floatmode = 1;
            break;
        default:
            object_error(gensym("#B")->thing, "accum: bad input arg");
            return nullptr;
        }
    }
    auto *x = static_cast<t_accum *>(object_alloc(s_accum_class));
    if (!x) return nullptr;
    x->value = value;
    x->floatmode = floatmode;
    x->out = c_outlet_new(x, gensym(floatmode ? "float" : "int"));
    // Inlets are made right to left: the multiply inlet (index 2) first, then inlet 1, whose
    // message type matches the output type.
    inlet4(x, x, "float", "in2");
    if (floatmode)
        floatin(x, 1);
    else
        intin(x, 1);
    return x;
}

// ---- bag

struct t_bag {
    t_object ob;
    std::deque<t_atom_long> *items; // owned; newest first
    t_atom_long mode;               // non-zero adds, zero removes
    short duplicates;               // non-zero: the same number may be held twice
    t_outlet *out;
};

t_class *s_bag_class = nullptr;

void bag_int(t_bag *x, t_atom_long n) {
    std::deque<t_atom_long> &items = *x->items;
    // Linear search, so each number costs time in proportion to the bag's size.
    auto found = std::find(items.begin(), items.end(), n);
    // Add mode puts the number at the front unless it is already held and duplicates are off.
    // Remove mode drops the first match from the front, which is the newest copy: holding 4 7 4
    // and removing 4 leaves 7 4. An absent number is ignored.
    if (x->mode) {
        if (found == items.end() || x->duplicates) items.push_front(n);
    } else if (found != items.end()) {
        items.erase(found);
    }
}

// Truncates toward zero, so 2.9 adds or removes 2.
void bag_float(t_bag *x, double f) { bag_int(x, truncate_long(f)); }

// Any non-zero number switches to adding; 0, the default at creation, switches to removing.
void bag_in1(t_bag *x, t_atom_long n) { x->mode = n; }

void bag_clear(t_bag *x) { x->items->clear(); }

void bag_bang(t_bag *x) {
    // Sends newest first. An empty bag sends nothing.
    const std::vector<t_atom_long> items(x->items->begin(), x->items->end());
    for (t_atom_long n : items) outlet_int(x->out, n);
}

void bag_cut(t_bag *x) {
    // Does nothing on an empty bag. Otherwise the oldest item is removed before it is sent, so a
    // receiver already sees the bag without it.
    if (x->items->empty()) return;
    const t_atom_long oldest = x->items->back();
    x->items->pop_back();
    outlet_int(x->out, oldest);
}

void bag_length(t_bag *x) { outlet_int(x->out, static_cast<t_atom_long>(x->items->size())); }

void bag_send(t_bag *x, t_symbol *, long argc, t_atom *argv) {
    t_object *target = send_target(&x->ob, argc, argv);
    if (!target) return;
    // "send name" sends every item to the target, newest first. "send name length" sends the
    // count. Any other second argument sends nothing.
    if (argc == 1) {
        const std::vector<t_atom_long> items(x->items->begin(), x->items->end());
        for (t_atom_long n : items) send_int_to(target, n);
    } else if (atom_gettype(argv + 1) == AT_SYM && atom_getsym(argv + 1) == gensym("length")) {
        send_int_to(target, static_cast<t_atom_long>(x->items->size()));
    }
}

void bag_assist(t_bag *, void *, long msg, long arg, char *dst) {
    assist_from(dst, msg, arg, {" list Adds Items, bang Dumps Items", " Item Value in List"},
                {" Output for Items When bang is Received"});
}

void *bag_new(t_symbol *, long argc, t_atom *argv) {
    // The deque is made before the object, so if either allocation fails what exists is freed and
    // creation gives null.
    auto *items = new (std::nothrow) std::deque<t_atom_long>;
    if (!items) return nullptr;
    auto *x = static_cast<t_bag *>(object_alloc(s_bag_class));
    if (!x) {
        delete items;
        return nullptr;
    }
    x->items = items;
    x->mode = 0;
    // Any name as the first argument allows duplicates; a number or no argument does not.
    x->duplicates = argc > 0 && argv && atom_gettype(argv) == AT_SYM;
    x->out = c_outlet_new(x, gensym("int"));
    intin(x, 1);
    return x;
}

void bag_free(t_bag *x) {
    // The free method registered with the class; it deletes the deque the object owns.
    delete x->items;
    x->items = nullptr;
}

// ---- change

enum ChangeMode : char { kChangeValue = 0, kChangeFalling = 1, kChangeRising = 2 };

struct t_change {
    t_object ob;
    t_atom previous;      // AT_LONG or AT_FLOAT
    // Whether previous is non-zero, kept in step with it to drive the rise and fall outlets.
    char previousnonzero;
    char isfloat;         // the initial value was a float
    char mode;            // ChangeMode
    t_outlet *out_value;  // outlet 0
    t_outlet *out_rise;   // outlet 1: zero to non-zero
    t_outlet *out_fall;   // outlet 2: non-zero to zero
};

t_class *s_change_class = nullptr;

// "+" means rising and "-" means falling. A null atom, a number or any other name means value
// mode.
char change_mode_of(const t_atom *a) {
    if (!a || atom_gettype(a) != AT_SYM) return kChangeValue;
    t_symbol *s = atom_getsym(a);
    if (s == gensym("+")) return kChangeRising;
    if (s == gensym("-")) return kChangeFalling;
    return kChangeValue;
}

bool nonzero(const t_atom &a) {
    // NaN compares unequal to 0, so it counts as non-zero.
    return atom_gettype(&a) == AT_FLOAT ? atom_getfloat(&a) != 0.0 : atom_getlong(&a) != 0;
}

// -1, 0 or 1 as `a` is below, equal to or above `b`; unordered counts as
// equal.
int compare(const t_atom &a, const t_atom &b) {
    // Two integers compare exactly. Otherwise both are read as doubles, so 3 and 3.0 count as
    // equal.
    if (atom_gettype(&a) == AT_LONG && atom_gettype(&b) == AT_LONG) {
        const t_atom_long x = atom_getlong(&a), y = atom_getlong(&b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    const double x = atom_getfloat(&a), y = atom_getfloat(&b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// An input equal to the previous one, or unordered with it as NaN is, is dropped with no change of
// state. Otherwise the value is stored first, then the fall or rise outlet fires, then the value
// outlet, so outputs go right to left. From 0, input 5 in value mode sends 1 out the rise outlet,
// then 5.
void change_test(t_change *x, const t_atom &next, bool output) {
    const int direction = compare(next, x->previous);
    if (direction == 0) return;
    const bool was = x->previousnonzero;
    const bool now = nonzero(next);
    x->previous = next;
    x->previousnonzero = now;
    if (!output) return;
    if (was && !now) outlet_int(x->out_fall, 1);
    if (!was && now) outlet_int(x->out_rise, 1);
    // Rising mode sends 1 only on an increase, and falling mode sends -1 only on a decrease. In
    // "+" mode, 5 then 3 sends nothing from the left outlet but still stores 3.
    switch (x->mode) {
    case kChangeRising:
        if (direction > 0) outlet_int(x->out_value, 1);
        break;
    case kChangeFalling:
        if (direction < 0) outlet_int(x->out_value, -1);
        break;
    default:
        if (atom_gettype(&next) == AT_FLOAT)
            outlet_float(x->out_value, atom_getfloat(&next));
        else
            outlet_int(x->out_value, atom_getlong(&next));
        break;
    }
}

void change_int(t_change *x, t_atom_long n) {
    t_atom a;
    atom_setlong(&a, n);
    change_test(x, a, true);
}

void change_float(t_change *x, double f) {
    t_atom a;
    // Unless the start value was a float, inputs are truncated: after 2, input 2.7 becomes 2 and
    // is dropped.
    if (x->isfloat)
        atom_setfloat(&a, f);
    else
        atom_setlong(&a, truncate_long(f));
    change_test(x, a, true);
}

void change_set(t_change *x, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv) return;
    const short type = atom_gettype(argv);
    // Stores silently; a non-number is ignored. A float argument is stored as given, even when
    // inputs would be truncated.
    if (type == AT_LONG || type == AT_FLOAT) change_test(x, argv[0], false);
}

void change_setmode(t_change *x, t_symbol *, long argc, t_atom *argv) {
    // "mode" with no argument returns to value mode.
    x->mode = change_mode_of(argc > 0 ? argv : nullptr);
}

void change_assist(t_change *, void *, long msg, long arg, char *dst) {
    assist_from(dst, msg, arg, {" Repeated to Output if Number Changes"},
                {" Number if it Changes", " 1 for Logical Transition from 0 to Non-Zero",
                 " 1 for Logical Transition from Non-Zero to 0"});
}

void *change_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_change *>(object_alloc(s_change_class));
    if (!x) return nullptr;
    atom_setlong(&x->previous, 0);
    x->isfloat = 0;
    // Index of the mode argument: 1 after a numeric start value, else 0. So "change +" and "change
    // 0 +" both choose rising mode.
    long next = 0;
    if (argc > 0 && argv) {
        const short type = atom_gettype(argv);
        if (type == AT_LONG || type == AT_FLOAT) {
            x->previous = argv[0];
            x->isfloat = type == AT_FLOAT;
            next = 1;
        }
    }
    x->previousnonzero = nonzero(x->previous);
    x->mode = change_mode_of(argc > next && argv ? argv + next : nullptr);
    // Outlets are made right to left, so the fall outlet ends up as outlet 2.
    x->out_fall = c_outlet_new(x, gensym("int"));
    x->out_rise = c_outlet_new(x, gensym("int"));
    // Untyped, because it sends an int or a float depending on the input.
    x->out_value = c_outlet_new(x, nullptr);
    return x;
}

// ---- random

constexpr int32_t kModulus = 2147483647; // 2^31 - 1
constexpr int kTable = 32;

struct t_random {
    t_object ob;
    int32_t range;          // 1 .. 2^31 - 1
    int32_t state;          // <= 0: the table is filled at the next step
    int32_t table[kTable];
    int32_t last;           // 0: the table is not filled yet
    t_outlet *out;
};

t_class *s_random_class = nullptr;

// One step of the minimal standard generator (16807 mod 2^31 - 1), by
// Schrage's decomposition so that no product leaves 32 bits.
void advance_seed(int32_t *state) {
    // 127773 and 2836 are the modulus divided by 16807 and its remainder. Starting from state 1, k
    // is 0 and the new state is 16807.
    const int32_t k = *state / 127773;
    *state = 16807 * (*state - k * 127773) - 2836 * k;
    if (*state < 0) *state += kModulus;
}

// One output (1 .. 2^31 - 2) of the shuffled generator on the given state
// and table. The shuffle index comes from table entry 0.
int32_t random_step(int32_t *state, int32_t *table, int32_t *last) {
    if (*state <= 0 || *last == 0) {
        // Absolute value, kept inside the generator's cycle: a multiple of
        // the modulus would step to 0 and stay there.
        int64_t s = *state < 0 ? -static_cast<int64_t>(*state) : *state;
        // For example, a state of -5 becomes 5, and -2147483647 reduces to 0 and is then moved to
        // 1.
        s %= kModulus;
        *state = s == 0 ? 1 : static_cast<int32_t>(s);
        // Eight warm-up steps, then 32 steps that fill the table from index 31 down to 0.
        for (int run = 1; run <= 40; ++run) {
            advance_seed(state);
            if (run >= 9) table[40 - run] = *state;
        }
    }
    const int32_t first = table[0];
    advance_seed(state);
    // table[0] is at most 2^31 - 2, so shifting by 26 leaves 0 .. 31.
    const int index = first >> 26; // first / 2^26: 0 .. 31
    const int32_t out = table[index];
    // The slot just read takes the new state, so the next output can come from any slot.
    table[index] = *state;
    *last = out;
    return out;
}

void random_seed(t_random *x, t_atom_long n) {
    if (n != 0) {
        // A non-zero seed is stored negated, computed unsigned so no value overflows. Clearing
        // last makes the next step refill from its absolute value: seed 5 gives state -5, and the
        // table is then built from 5.
        x->state = static_cast<int32_t>(static_cast<uint32_t>(0) - static_cast<uint32_t>(n));
        x->last = 0;
        return;
    }
    // Seed 0 takes the negated tick count and runs one step on a scratch state, using the object's
    // table as scratch. The output's negation is stored, so the next bang refills from it.
    int32_t temp = static_cast<int32_t>(0u - UniqueTickCount());
    int32_t templast = 0;
    const int32_t out = random_step(&temp, x->table, &templast);
    x->state = -out;
    x->last = 0;
}

int32_t value_clamp_range(t_atom_long n) {
    if (n < 1) return 1;
    // 0 or -3 gives 1, so every output is then 0.
    if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(n);
}

void random_bang(t_random *x) {
    const int32_t y = random_step(&x->state, x->table, &x->last);
    const int64_t n = x->range;
    // Up to 32766, y mod 32767 is scaled by the range and shifted right by 15: with range 6 and y
    // 100000, 1699 * 6 = 10194 gives 0. Larger ranges use y mod range. Either way the result is in
    // 0 .. range - 1.
    const int64_t out = n > 32766 ? y % n : ((y % 32767) * n) >> 15;
    outlet_int(x->out, out);
}

void random_in1(t_random *x, t_atom_long n) { x->range = value_clamp_range(n); }

void random_assist(t_random *, void *, long msg, long arg, char *dst) {
    assist_from(dst, msg, arg, {" Causes Random Number Output", " Set the Random Number Range"},
                {" Random Number Output"});
}

void *random_new(t_atom_long range, t_atom_long seed) {
    auto *x = static_cast<t_random *>(object_alloc(s_random_class));
    if (!x) return nullptr;
    // The first argument is the range, clamped; the second is the seed, where 0, the default,
    // seeds from the tick count.
    x->range = value_clamp_range(range);
    x->state = 0;
    x->last = 0;
    random_seed(x, seed);
    x->out = c_outlet_new(x, gensym("int"));
    intin(x, 1);
    return x;
}

// ---- abs

struct t_abs {
    t_object ob;
    char mode; // 1 integer, 2 float
    t_outlet *out;
};

t_class *s_abs_class = nullptr;

// The most negative integer has no positive twin; it gives the largest.
t_atom_long abs_long(t_atom_long n) {
    if (n == std::numeric_limits<t_atom_long>::min()) return std::numeric_limits<t_atom_long>::max();
    return n < 0 ? -n : n;
}

void abs_int(t_abs *x, t_atom_long n) {
    if (x->mode == 2)
        outlet_float(x->out, std::fabs(static_cast<float>(n)));
    else
        outlet_int(x->out, abs_long(n));
}

void abs_float(t_abs *x, double f) {
    if (x->mode == 2)
        outlet_float(x->out, std::fabs(f));
    else
        outlet_int(x->out, abs_long(truncate_long(f)));
}

void abs_assist(t_abs *, void *, long msg, long arg, char *dst) {
    assist_from(dst, msg, arg, {" Input for Absolute Value"}, {" Absolute Value of Input"});
}

void *abs_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_abs *>(object_alloc(s_abs_class));
    if (!x) return nullptr;
    // A float first argument chooses float mode. Anything else, or no argument, chooses integer
    // mode.
    x->mode = argc > 0 && argv && atom_gettype(argv) == AT_FLOAT ? 2 : 1;
    x->out = c_outlet_new(x, gensym(x->mode == 2 ? "float" : "int"));
    return x;
}

} // namespace

extern "C" {

void *float_new(double value) {
    // The first call defines the class through float_setup; later calls reuse s_float_class.
    auto *x = static_cast<t_float *>(obj_new(&s_float_class, as_method(float_setup)));
    if (!x) return nullptr;
    x->value = value;
    x->out = c_outlet_new(x, gensym("float"));
    // The right inlet, made after the outlet, turns floats into "in1", which stores silently.
    inlet4(x, x, "float", "in1");
    return x;
}

void integer_initclass(void) {
    // A repeated call returns at once. A failed class_new leaves the slot null, so a later call
    // tries again.
    if (s_int_class) return;
    // One optional integer argument, passed to int_new as the starting value.
    t_class *c = class_new("int", as_method(int_new), nullptr, sizeof(t_int), nullptr, AT_DEFLONG, 0);
    if (!c) return;
    class_addmethod(c, as_method(int_obj_bang), "bang", 0);
    class_addmethod(c, as_method(int_obj_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(int_obj_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(int_obj_in1), "in1", AT_LONG, 0);
    class_addmethod(c, as_method(int_obj_in1), "set", AT_LONG, 0);
    class_addmethod(c, as_method(int_send), "send", AT_GIMME, 0);
    class_addmethod(c, as_method(value_obj_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
    // Registered among the box classes and also made under the name "i".
    class_register(gensym("box"), c);
    class_alias(c, gensym("i"));
    s_int_class = c;
}

void accum_initclass(void) {
    if (s_accum_class) return;
    // The arguments arrive unparsed and accum_new reads them.
    t_class *c = class_new("accum", as_method(accum_new), nullptr, sizeof(t_accum), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(accum_bang), "bang", 0);
    class_addmethod(c, as_method(accum_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(accum_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(accum_set), "set", AT_GIMME, 0);
    class_addmethod(c, as_method(accum_addint), "in1", AT_LONG, 0);
    class_addmethod(c, as_method(accum_add), "ft1", AT_FLOAT, 0);
    class_addmethod(c, as_method(accum_multiply), "in2", AT_FLOAT, 0);
    class_addmethod(c, as_method(accum_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
    class_register(gensym("box"), c);
    s_accum_class = c;
}

void bag_initclass(void) {
    if (s_bag_class) return;
    // bag_free is the free method, so the deque is deleted with the object.
    t_class *c = class_new("bag", as_method(bag_new), as_method(bag_free), sizeof(t_bag), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(bag_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(bag_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(bag_clear), "clear", 0);
    class_addmethod(c, as_method(bag_bang), "bang", 0);
    class_addmethod(c, as_method(bag_cut), "cut", 0);
    class_addmethod(c, as_method(bag_in1), "in1", AT_LONG, 0);
    class_addmethod(c, as_method(bag_length), "length", 0);
    class_addmethod(c, as_method(bag_send), "send", AT_GIMME, 0);
    class_addmethod(c, as_method(bag_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
    class_register(gensym("box"), c);
    s_bag_class = c;
}

void change_initclass(void) {
    if (s_change_class) return;
    // Unlike the others, change registers no "inletinfo" method.
    t_class *c = class_new("change", as_method(change_new), nullptr, sizeof(t_change), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(change_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(change_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(change_set), "set", AT_GIMME, 0);
    class_addmethod(c, as_method(change_setmode), "mode", AT_GIMME, 0);
    class_addmethod(c, as_method(change_assist), "assist", AT_CANT, 0);
    class_register(gensym("box"), c);
    s_change_class = c;
}

void random_initclass(void) {
    if (s_random_class) return;
    // Two optional integers: the range, then the seed.
    t_class *c = class_new("random", as_method(random_new), nullptr, sizeof(t_random), nullptr,
                           AT_DEFLONG, AT_DEFLONG, 0);
    if (!c) return;
    class_addmethod(c, as_method(random_bang), "bang", 0);
    class_addmethod(c, as_method(random_in1), "in1", AT_LONG, 0);
    class_addmethod(c, as_method(random_seed), "seed", AT_LONG, 0);
    class_addmethod(c, as_method(random_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
    class_register(gensym("box"), c);
    s_random_class = c;
}

void absval_initclass(void) {
    if (s_abs_class) return;
    // abs_new chooses float or integer mode from the unparsed arguments.
    t_class *c = class_new("abs", as_method(abs_new), nullptr, sizeof(t_abs), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(abs_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(abs_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(abs_assist), "assist", AT_CANT, 0);
    class_register(gensym("box"), c);
    s_abs_class = c;
}

} // extern "C"
