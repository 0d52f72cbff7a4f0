/*
 * Objects that join and split lists or exchange values: "pack" ("list"),
 * "unpack", the old-style "swap" and "fswap", and "stripnote".
 *
 * Invariants:
 * - A pack slot keeps the type it was made with (int, float or symbol);
 *   every store converts to it.
 * - An unpack element keeps the last atom it was given, as given; its
 *   declared type decides only what it sends.
 * - Outputs are sent right to left and from the objects' own storage, so
 *   handling a message allocates nothing (a "preset" record of a very
 *   large pack excepted).
 *
 * An object is used by one thread at a time, as every patch object is.
 */
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/obex_internal.h"
#include "kivo/commonsyms.h"
#include "objects/routing_internal.h"
#include "objects/object_helpers.h"

namespace {

using kivo::objects::assist_copy;
using kivo::objects::as_outlet;
using kivo::objects::sym;

using kivo::obex::as_method;

// Clamps a count to the range 0 to 32767 so it fits the short count fields; for example 40000
// gives 32767 and -3 gives 0.
short clamp16(long n) { return static_cast<short>(n > 0x7fff ? 0x7fff : (n < 0 ? 0 : n)); }

// ---- pack

struct t_pack {
    // The pack object: one typed slot per inlet, where the left inlet's slot is slot 0.
    t_object ob;
    short count;
    t_atom *slots;      // count entries (owned)
    void **proxies;     // count - 1 entries (owned), for inlets 1..count-1
    // The inlet number of the message being handled, read through pack_inlet; each proxy got this
    // field's address in pack_new.
    t_atom_long inletnum;
    void *outlet;
};

t_class *s_pack_class = nullptr;

// Converts `a` to the slot's own type.
void pack_store(t_atom &slot, const t_atom &a) {
    // The slot's type never changes, only its value. A float stored into an int slot is truncated
    // toward zero (2.7 gives 2, -2.7 gives -2), an int into a float slot widens, and a symbol into
    // a numeric slot gives 0. Any non-symbol into a symbol slot gives the empty symbol.
    switch (slot.type) {
    case AT_LONG:
        slot.value.w_long = a.type == AT_LONG    ? a.value.w_long
                            : a.type == AT_FLOAT ? static_cast<t_atom_long>(a.value.w_float)
                                                 : 0;
        break;
    case AT_FLOAT:
        slot.value.w_float = a.type == AT_FLOAT  ? a.value.w_float
                             : a.type == AT_LONG ? static_cast<double>(a.value.w_long)
                                                 : 0.0;
        break;
    default:
        slot.value.w_sym = a.type == AT_SYM ? a.value.w_sym : _sym(empty);
        break;
    }
}

// When slot 0 holds a symbol, it becomes the message selector and the other count - 1 slots are
// its arguments. Otherwise all slots go out as a plain list. The atoms are sent straight from
// slots, with no copy.
void pack_output(t_pack *x) {
    auto *o = as_outlet(x->outlet);
    if (x->slots[0].type == AT_SYM)
        outlet_anything(o, x->slots[0].value.w_sym, static_cast<short>(x->count - 1), x->slots + 1);
    else
        outlet_list(o, _sym(list), x->count, x->slots);
}

// Zero for the left inlet, and for any message that arrives without a proxy.
long pack_inlet(t_pack *x) { return x->inletnum; }

// Stores one value at the inlet's slot; the left inlet then sends.
void pack_one(t_pack *x, const t_atom &a) {
    // A single value only fills the slot of its own inlet. Only the left inlet (k == 0) triggers
    // output, after storing.
    const long k = pack_inlet(x);
    if (k < 0 || k >= x->count) return;
    pack_store(x->slots[k], a);
    if (k == 0) pack_output(x);
}

void pack_int(t_pack *x, t_atom_long v) {
    t_atom a;
    atom_setlong(&a, v);
    pack_one(x, a);
}

void pack_float(t_pack *x, double f) {
    t_atom a;
    atom_setfloat(&a, f);
    pack_one(x, a);
}

void pack_symbol(t_pack *x, t_symbol *s) {
    t_atom a;
    atom_setsym(&a, s);
    pack_one(x, a);
}

// Consecutive slots from `first`, as many as there are.
void pack_store_from(t_pack *x, long first, long argc, const t_atom *argv) {
    // Extra atoms past the last slot are dropped, and slots past the end of the list keep their
    // values. With three slots, "5 6 7" arriving at inlet 1 stores 5 and 6 into slots 1 and 2, and
    // the 7 is dropped.
    for (long i = 0; i < argc && first + i < x->count; ++i) pack_store(x->slots[first + i], argv[i]);
}

// A list spreads out from the slot of its inlet. It sends only when it arrived at the left inlet,
// even if a null argv stored nothing.
void pack_list(t_pack *x, t_symbol *, long argc, t_atom *argv) {
    const long k = pack_inlet(x);
    if (k < 0 || k >= x->count) return;
    if (argv) pack_store_from(x, k, argc, argv);
    if (k == 0) pack_output(x);
}

// Stores like pack_list but never sends, whatever the inlet; it does nothing when argv is null.
void pack_set(t_pack *x, t_symbol *, long argc, t_atom *argv) {
    const long k = pack_inlet(x);
    if (k < 0 || k >= x->count || !argv) return;
    pack_store_from(x, k, argc, argv);
}

// A message "foo 1 2" at inlet k stores the arguments from slot k + 1 first and then the selector
// into slot k. The selector is converted to the slot's type, so an int slot gets 0. "list" is
// routed to pack_list so its atoms are not shifted by one.
void pack_anything(t_pack *x, t_symbol *s, long argc, t_atom *argv) {
    if (s == _sym(list)) {
        pack_list(x, s, argc, argv);
        return;
    }
    const long k = pack_inlet(x);
    if (k < 0 || k >= x->count) return;
    if (argv) pack_store_from(x, k + 1, argc, argv);
    t_atom a;
    atom_setsym(&a, s);
    pack_store(x->slots[k], a);
    if (k == 0) pack_output(x);
}

void pack_bang(t_pack *x) {
    if (pack_inlet(x) == 0) pack_output(x);
}

// Sends the packed message straight to the object bound to the named symbol, in the same form
// pack_output uses, and only from the left inlet. The argument check and its error come before the
// inlet check.
void pack_send(t_pack *x, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv || argv[0].type != AT_SYM) {
        object_error(&x->ob, "missing or incorrect arguments to send");
        return;
    }
    if (pack_inlet(x) != 0) return;
    // The target is whatever object the symbol's thing field holds. An unbound name sends nothing,
    // without an error.
    t_object *target = argv[0].value.w_sym->thing;
    if (!target) return;
    if (x->slots[0].type == AT_SYM)
        typedmess(target, x->slots[0].value.w_sym, static_cast<short>(x->count - 1), x->slots + 1);
    else
        typedmess(target, _sym(list), x->count, x->slots);
}

// The index is 1-based: "nth 1" sends slot 0, and 0 or anything past count is ignored. A symbol
// slot goes out as a message with no arguments.
void pack_nth(t_pack *x, t_atom_long n) {
    if (n < 1 || n > x->count) return;
    const t_atom &a = x->slots[n - 1];
    auto *o = as_outlet(x->outlet);
    switch (a.type) {
    case AT_LONG: outlet_int(o, a.value.w_long); break;
    case AT_FLOAT: outlet_float(o, a.value.w_float); break;
    default: outlet_anything(o, a.value.w_sym, 0, nullptr); break;
    }
}

// Adds one record to the preset buffer only when the _preset symbol is bound to a binbuf. The
// record is a message that, replayed, hands this object "list" followed by its slots.
void pack_preset(t_pack *x) {
    t_object *buffer = _sym(_preset)->thing;
    if (!buffer || !object_classname_compare(buffer, sym("binbuf"))) return;
    // The object, its class, "list" and the slots, in one record.
    constexpr long kRecord = 120;
    t_atom small[kRecord];
    std::vector<t_atom> large;
    // Three header atoms plus one per slot. Up to 117 slots the record fits in the stack array; a
    // larger pack takes heap storage for this call only.
    const long n = 3 + x->count;
    t_atom *record = small;
    if (n > kRecord) {
        large.resize(static_cast<size_t>(n));
        record = large.data();
    }
    atom_setobj(&record[0], x);
    atom_setsym(&record[1], object_classname(x));
    atom_setsym(&record[2], _sym(list));
    // Copies the slots bitwise; the atoms hold only numbers and symbol pointers.
    std::memcpy(record + 3, x->slots, static_cast<size_t>(x->count) * sizeof(t_atom));
    binbuf_insert(reinterpret_cast<t_binbuf *>(buffer), nullptr, n, record);
}

const char *slot_type_name(const t_atom &a) {
    switch (a.type) {
    case AT_LONG: return "int";
    case AT_FLOAT: return "float";
    case AT_SYM: return "symbol";
    default: return "???";
    }
}

// Inlet text names the slot's current type and a 1-based element number. Only the left inlet
// mentions output.
void pack_assist(t_pack *x, void *, long msg, long arg, char *dst) {
    char text[512];
    if (msg == 1 && arg == 0) {
        std::snprintf(text, sizeof text, "%s to be Element 1 In List, Causes Output", slot_type_name(x->slots[0]));
        assist_copy(dst, text);
    } else if (msg == 1 && arg > 0 && arg < x->count) {
        std::snprintf(text, sizeof text, "%s to be Element %ld In List", slot_type_name(x->slots[arg]), arg + 1);
        assist_copy(dst, text);
    } else if (msg == 2) {
        assist_copy(dst, "Combined list from Inputs");
    }
}

// Frees the count - 1 proxies before the arrays. With count 0, as while pack_new fails, no proxy
// is touched.
void pack_free(t_pack *x) {
    if (x->proxies) {
        for (short i = 0; i + 1 < x->count; ++i)
            if (x->proxies[i]) object_free(x->proxies[i]);
        sysmem_freeptr(x->proxies);
        x->proxies = nullptr;
    }
    if (x->slots) sysmem_freeptr(x->slots);
    x->slots = nullptr;
}

// Each creation argument gives a slot type and an initial value. A number keeps its own type and
// value, "i" gives int 0, "f" gives float 0.0, any other symbol becomes a symbol slot holding it,
// and any other atom type gives int 0.
void pack_slot_of(const t_atom &a, t_atom *slot) {
    if (a.type == AT_LONG || a.type == AT_FLOAT) {
        *slot = a;
    } else if (a.type == AT_SYM && a.value.w_sym == sym("i")) {
        atom_setlong(slot, 0);
    } else if (a.type == AT_SYM && a.value.w_sym == sym("f")) {
        atom_setfloat(slot, 0.0);
    } else if (a.type == AT_SYM) {
        *slot = a;
    } else {
        atom_setlong(slot, 0);
    }
}

// With no arguments it behaves as "pack 0 0", two int slots. The proxies array has count entries,
// although only count - 1 are used.
void *pack_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_pack *>(object_alloc(s_pack_class));
    if (!x) return nullptr;
    t_atom zeros[2];
    atom_setlong(&zeros[0], 0);
    atom_setlong(&zeros[1], 0);
    if (argc <= 0 || !argv) {
        argc = 2;
        argv = zeros;
    }
    // Counts over 32767 are cut to 32767, and only that many arguments are read.
    const short count = clamp16(argc);
    // count stays 0 until both arrays exist, so object_free here runs pack_free over no proxies.
    x->count = 0;
    x->inletnum = 0;
    x->slots = reinterpret_cast<t_atom *>(sysmem_newptrclear(static_cast<t_ptr_size>(count * sizeof(t_atom))));
    x->proxies = reinterpret_cast<void **>(sysmem_newptrclear(static_cast<t_ptr_size>(count * sizeof(void *))));
    if (!x->slots || !x->proxies) {
        object_free(x);
        return nullptr;
    }
    x->count = count;
    // Builds the slots from the last argument to the first, then the one outlet, then the inlets
    // from right to left. Proxy i takes inlet number i and is stored at index i - 1.
    for (short i = count - 1; i >= 0; --i) pack_slot_of(argv[i], &x->slots[i]);
    x->outlet = outlet_new(x, nullptr);
    for (short i = count - 1; i >= 1; --i) x->proxies[i - 1] = proxy_new(x, i, &x->inletnum);
    return x;
}

// ---- unpack

enum DeclaredType : short { kDeclInt = 1, kDeclFloat = 2, kDeclSymbol = 3 };

// One unpack output: the atom last sent or set, the declared type and its outlet.
struct Element {
    t_atom last;
    short type;         // kDecl*, or another atom type: sent as received
    t_outlet *outlet;
};

// The unpack object: its elements are in list order, with element 0 on the left outlet.
struct t_unpack {
    t_object ob;
    short count;
    Element *elements;  // count entries (owned)
};

t_class *s_unpack_class = nullptr;

// Records the atom unconverted before sending, so bang repeats it as given. A declared int or
// float converts it, truncating floats toward zero and turning symbols into 0.
void unpack_deliver(t_unpack *x, long k, const t_atom &a) {
    Element &e = x->elements[k];
    e.last = a;
    switch (e.type) {
    case kDeclInt:
        outlet_int(e.outlet, a.type == AT_LONG    ? a.value.w_long
                             : a.type == AT_FLOAT ? static_cast<t_atom_long>(a.value.w_float)
                                                  : 0);
        break;
    case kDeclFloat:
        outlet_float(e.outlet, a.type == AT_FLOAT  ? a.value.w_float
                               : a.type == AT_LONG ? static_cast<double>(a.value.w_long)
                                                   : 0.0);
        break;
    // Symbol and undeclared elements pass the atom's own type through. An atom of any other type
    // is recorded but sends nothing.
    default:
        if (a.type == AT_LONG)
            outlet_int(e.outlet, a.value.w_long);
        else if (a.type == AT_FLOAT)
            outlet_float(e.outlet, a.value.w_float);
        else if (a.type == AT_SYM)
            outlet_anything(e.outlet, a.value.w_sym, 0, nullptr);
        break;
    }
}

// Delivers from the rightmost matched element down to element 0. Atoms past count are ignored, and
// elements past a short list keep their last atoms and stay silent.
void unpack_list(t_unpack *x, t_symbol *, long argc, t_atom *argv) {
    if (!argv) return;
    const long m = argc < x->count ? argc : x->count;
    for (long i = m - 1; i >= 0; --i) unpack_deliver(x, i, argv[i]);
}

// For a message "foo 1 2", element 0 gets the selector as a symbol and elements 1 and up get the
// arguments. room keeps one element for the selector, and the rightmost element is sent first.
void unpack_anything(t_unpack *x, t_symbol *s, long argc, t_atom *argv) {
    const long room = x->count - 1;
    const long m = argv ? (argc < room ? argc : room) : 0;
    for (long i = m; i >= 1; --i) unpack_deliver(x, i, argv[i - 1]);
    t_atom a;
    atom_setsym(&a, s);
    unpack_deliver(x, 0, a);
}

void unpack_int(t_unpack *x, t_atom_long v) {
    t_atom a;
    atom_setlong(&a, v);
    unpack_deliver(x, 0, a);
}

void unpack_float(t_unpack *x, double f) {
    t_atom a;
    atom_setfloat(&a, f);
    unpack_deliver(x, 0, a);
}

// Resends every element's last atom, from the rightmost to the leftmost.
void unpack_bang(t_unpack *x) {
    for (long i = x->count - 1; i >= 0; --i) {
        // Copied first, because unpack_deliver overwrites the element's last atom with the one it
        // is given.
        const t_atom last = x->elements[i].last;
        unpack_deliver(x, i, last);
    }
}

void unpack_assist(t_unpack *x, void *, long msg, long arg, char *dst) {
    if (msg == 1) {
        assist_copy(dst, "List to be Unpacked");
    } else if (msg == 2 && arg >= 0 && arg < x->count) {
        char text[512];
        std::snprintf(text, sizeof text, "Element %ld of List", arg + 1);
        assist_copy(dst, text);
    }
}

void unpack_free(t_unpack *x) {
    if (x->elements) sysmem_freeptr(x->elements);
    x->elements = nullptr;
}

// The element an argument declares, and its outlet's type.
t_symbol *unpack_element_of(const t_atom &a, Element *e) {
    // The argument's own atom is the initial last atom, except for "i" and "f", which start from 0
    // and 0.0. The returned symbol types the outlet; null leaves it untyped.
    e->last = a;
    switch (a.type) {
    case AT_LONG: e->type = kDeclInt; return _sym(int);
    case AT_FLOAT: e->type = kDeclFloat; return _sym(float);
    case AT_SYM:
        if (a.value.w_sym == sym("i")) {
            e->type = kDeclInt;
            atom_setlong(&e->last, 0);
            return _sym(int);
        }
        if (a.value.w_sym == sym("f")) {
            e->type = kDeclFloat;
            atom_setfloat(&e->last, 0.0);
            return _sym(float);
        }
        // Any symbol other than "i" or "f" declares a symbol element whose first bang sends that
        // symbol.
        e->type = kDeclSymbol;
        return nullptr;
    // Other atom types are kept as the element type, so delivery passes atoms through as received.
    default: e->type = a.type; return nullptr;
    }
}

// ---- swap and fswap

struct t_swap {
    // The swap and fswap object. Its left and right values are unions whose active member is
    // chosen by leftfloat and rightfloat.
    t_object ob;
    t_word left;
    t_word right;
    char leftfloat;   // fswap: the left value stays a float
    char rightfloat;  // the argument was a float
    void *out_right;  // sends the left value
    void *out_left;   // sends the right value
};

t_messlist *s_swap_class = nullptr;
t_messlist *s_fswap_class = nullptr;

// Sends right to left: the left inlet's value goes out the right outlet first, then the right
// inlet's value out the left outlet.
void swap_output(t_swap *x) {
    if (x->leftfloat)
        outlet_float(as_outlet(x->out_right), x->left.w_float);
    else
        outlet_int(as_outlet(x->out_right), x->left.w_long);
    if (x->rightfloat)
        outlet_float(as_outlet(x->out_left), x->right.w_float);
    else
        outlet_int(as_outlet(x->out_left), x->right.w_long);
}

// The left inlet stores its value, converted to the left value's type, and triggers output. Floats
// are truncated when swap keeps an int.
void swap_int(t_swap *x, t_atom_long v) {
    if (x->leftfloat)
        x->left.w_float = static_cast<double>(v);
    else
        x->left.w_long = v;
    swap_output(x);
}

void swap_float(t_swap *x, double f) {
    if (x->leftfloat)
        x->left.w_float = f;
    else
        x->left.w_long = static_cast<t_atom_long>(f);
    swap_output(x);
}

// The right inlet only stores, converted to the type chosen by the creation argument.
void swap_in1(t_swap *x, t_atom_long v) {
    if (x->rightfloat)
        x->right.w_float = static_cast<double>(v);
    else
        x->right.w_long = v;
}

void swap_ft1(t_swap *x, double f) {
    if (x->rightfloat)
        x->right.w_float = f;
    else
        x->right.w_long = static_cast<t_atom_long>(f);
}

void swap_assist(t_swap *, void *, long msg, long arg, char *dst) {
    static const char *const inlets[] = {" Sets Value for Right Outlet, Causes Output",
                                         " Sets Value for Left Outlet"};
    static const char *const outlets[] = {" Value From Right Inlet", " Value From Left Inlet"};
    if (arg < 0 || arg > 1) return;
    if (msg == 1)
        assist_copy(dst, inlets[arg]);
    else if (msg == 2)
        assist_copy(dst, outlets[arg]);
}

void swap_define(const char *name) {
    c_new(sym(name), nullptr, sizeof(t_swap), 0, 0);
    addbang(as_method(swap_output));
    addint(as_method(swap_int));
    addfloat(as_method(swap_float));
    addinx(as_method(swap_in1), 1);
    addftx(as_method(swap_ft1), 1);
    addmess(as_method(swap_assist), "assist", AT_CANT, 0);
    addmess(as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
}

void swap_setup(void *) { swap_define("swap"); }
void fswap_setup(void *) { swap_define("fswap"); }

// Shared creation for both classes: obj_new defines the class on first use through the given
// setup. leftfloat is fixed per class, while rightfloat comes from the first argument.
void *swap_make(t_messlist **ident, method setup, bool leftfloat, long argc, t_atom *argv) {
    auto *x = static_cast<t_swap *>(obj_new(ident, setup));
    if (!x) return nullptr;
    // Only the first argument is used; any others are ignored after the warning.
    if (argc > 1) warn("swap: too many arguments");
    x->leftfloat = leftfloat ? 1 : 0;
    // Zeroes the long member first and, for fswap, then writes 0.0 over it.
    x->left.w_long = 0;
    if (leftfloat) x->left.w_float = 0.0;
    // A float argument makes the right inlet a float inlet. An int or no argument makes it an int
    // inlet starting at that int or 0, and a symbol also gives 0.
    x->rightfloat = argc > 0 && argv && argv[0].type == AT_FLOAT;
    if (x->rightfloat) {
        x->right.w_float = argv[0].value.w_float;
        floatin(x, 1);
    } else {
        x->right.w_long = (argc > 0 && argv && argv[0].type == AT_LONG) ? argv[0].value.w_long : 0;
        intin(x, 1);
    }
    // Each outlet is typed by what it sends: a float right outlet for fswap
    // (a cord typed "int" would cut its floats), a float left outlet for a
    // float argument.
    x->out_right = outlet_new(x, leftfloat ? "float" : "int");
    x->out_left = outlet_new(x, x->rightfloat ? "float" : "int");
    return x;
}

// ---- stripnote

struct t_stripnote {
    t_object ob;
    t_atom_long velocity;
    void *out_pitch;
    void *out_velocity;
};

t_class *s_stripnote_class = nullptr;

// A velocity of 0 swallows the pitch, so only notes with a nonzero velocity pass. The velocity
// goes out first, then the pitch, right to left.
void stripnote_int(t_stripnote *x, t_atom_long pitch) {
    if (!x->velocity) return;
    outlet_int(as_outlet(x->out_velocity), x->velocity);
    outlet_int(as_outlet(x->out_pitch), pitch);
}

void stripnote_float(t_stripnote *x, double pitch) { stripnote_int(x, static_cast<t_atom_long>(pitch)); }
void stripnote_in1(t_stripnote *x, t_atom_long v) { x->velocity = v; }
void stripnote_ft1(t_stripnote *x, double v) { x->velocity = static_cast<t_atom_long>(v); }

void stripnote_assist(t_stripnote *, void *, long msg, long arg, char *dst) {
    static const char *const inlets[] = {" Pitch (from notein Left Outlet)",
                                         " Velocity (from notein Velocity Outlet)"};
    static const char *const outlets[] = {" Pitch", " Velocity if Note-on Message"};
    if (arg < 0 || arg > 1) return;
    if (msg == 1)
        assist_copy(dst, inlets[arg]);
    else if (msg == 2)
        assist_copy(dst, outlets[arg]);
}

} // namespace

extern "C" {

// The class is made on first use. With no arguments it behaves as "unpack i i": two int elements
// starting at 0.
void *unpack_new(t_symbol *, long argc, t_atom *argv) {
    if (!s_unpack_class) unpack_initclass();
    auto *x = static_cast<t_unpack *>(object_alloc(s_unpack_class));
    if (!x) return nullptr;
    t_atom ints[2];
    atom_setsym(&ints[0], sym("i"));
    atom_setsym(&ints[1], sym("i"));
    if (argc <= 0 || !argv) {
        argc = 2;
        argv = ints;
    }
    const short count = clamp16(argc);
    // count stays 0 until the elements exist, so a failed allocation frees an object that has no
    // elements.
    x->count = 0;
    x->elements = reinterpret_cast<Element *>(sysmem_newptrclear(static_cast<t_ptr_size>(count * sizeof(Element))));
    if (!x->elements) {
        object_free(x);
        return nullptr;
    }
    x->count = count;
    // Elements and their outlets are made from the last argument to the first.
    for (short i = count - 1; i >= 0; --i) {
        t_symbol *type = unpack_element_of(argv[i], &x->elements[i]);
        x->elements[i].outlet = c_outlet_new(x, type);
    }
    return x;
}

void *swap_new(t_symbol *, long argc, t_atom *argv) {
    return swap_make(&s_swap_class, as_method(swap_setup), false, argc, argv);
}

void *fswap_new(t_symbol *, long argc, t_atom *argv) {
    return swap_make(&s_fswap_class, as_method(fswap_setup), true, argc, argv);
}

// Velocity starts at 0, so pitches are dropped until a nonzero velocity arrives at the right
// inlet.
void *stripnote_new(void) {
    if (!s_stripnote_class) stripnote_initclass();
    auto *x = static_cast<t_stripnote *>(object_alloc(s_stripnote_class));
    if (!x) return nullptr;
    x->velocity = 0;
    intin(x, 1);
    // The velocity outlet is created before the pitch outlet.
    x->out_velocity = intout(x);
    x->out_pitch = intout(x);
    return x;
}

// Defines the pack class once, and also makes it reachable under the name "list".
void pack_initclass(void) {
    if (s_pack_class) return;
    t_class *c = class_new("pack", as_method(pack_new), as_method(pack_free), sizeof(t_pack), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(pack_bang), "bang", 0);
    class_addmethod(c, as_method(pack_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(pack_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(pack_symbol), "symbol", AT_SYM, 0);
    class_addmethod(c, as_method(pack_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(pack_set), "set", AT_GIMME, 0);
    class_addmethod(c, as_method(pack_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(pack_send), "send", AT_GIMME, 0);
    class_addmethod(c, as_method(pack_nth), "nth", AT_LONG, 0);
    class_addmethod(c, as_method(pack_preset), "preset", 0);
    class_addmethod(c, as_method(pack_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
    class_register(sym("box"), c);
    class_alias(c, sym("list"));
    s_pack_class = c;
}

// Defines the unpack class once; unpack_new also calls this when the class is not yet made.
void unpack_initclass(void) {
    if (s_unpack_class) return;
    t_class *c = class_new("unpack", as_method(unpack_new), as_method(unpack_free), sizeof(t_unpack),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(unpack_bang), "bang", 0);
    class_addmethod(c, as_method(unpack_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(unpack_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(unpack_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(unpack_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(unpack_assist), "assist", AT_CANT, 0);
    s_unpack_class = c;
    class_register(sym("box"), c);
}

// Defines the stripnote class once, with no creation arguments and no free method.
void stripnote_initclass(void) {
    if (s_stripnote_class) return;
    t_class *c = class_new("stripnote", as_method(stripnote_new), nullptr, sizeof(t_stripnote), nullptr, 0);
    if (!c) return;
    class_addmethod(c, as_method(stripnote_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(stripnote_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(stripnote_in1), "in1", AT_LONG, 0);
    class_addmethod(c, as_method(stripnote_ft1), "ft1", AT_FLOAT, 0);
    class_addmethod(c, as_method(stripnote_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
    s_stripnote_class = c;
    class_register(sym("box"), c);
}

} // extern "C"
