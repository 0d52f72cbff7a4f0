/*
 * Objects that fan a message out or open a path for it: "trigger" ("t"),
 * "bangbang" ("b"), "gate" and "switch".
 *
 * Invariants:
 * - A trigger's items and outlets correspond one to one; items fire from
 *   the last to the first, so the rightmost outlet sends first.
 * - A gate's right inlet delivers to the open outlet, or to nothing while
 *   the gate is closed; a switch's open inlet (at most one) delivers to the
 *   outlet and the others to nothing. Messages pass through them unchanged
 *   and without a copy.
 * - Firing allocates nothing and looks nothing up: a trigger's item kinds
 *   are settled when it is made.
 *
 * An object is used by one thread at a time, as every patch object is.
 */
#include <cctype>
#include <cinttypes>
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

// ---- trigger

enum Kind : short {
    // fire chooses each item's output by its kind, and any kind outside the listed cases sends a
    // bang.
    kBang = -1,
    kPass = 0,       // "#1" ...: the input's own kind
    kConstInt = 1,
    kConstFloat = 2,
    kConstSym = 3,
    kInt = 5,
    kFloat = 6,
    kSym = 7,
    kList = 8,
};

// One output of a trigger, made from one argument by trigger_item_of.
struct TriggerItem {
    short kind;
    t_word value;   // the constant of kinds 1-3
    t_outlet *outlet;
};

struct t_trigger {
    t_object ob;
    // Zero when no argument made an item. items is then null, and every input method sends
    // nothing.
    long count;
    TriggerItem *items; // count entries (owned)
    t_outlet *intpass;  // a lone item that sends ints as they come, else null
};

t_class *s_trigger_class = nullptr;

// What an input offers to the items.
struct Input {
    // Each input method fills one of these so that fire can choose per item. mark tells whether a
    // number came in, v and x hold it as an integer and as a float, first is the symbol sent alone
    // when there are no atoms, and head is the first list atom's type.
    enum Mark { none, integer, real } mark;
    t_atom_long v;
    double x;
    t_symbol *first;
    t_symbol *selector;
    short argc;
    t_atom *argv;
    short head; // type of the first atom of a list, else 0
};

void send_message(t_outlet *o, t_symbol *s, short argc, t_atom *argv) {
    outlet_anything(o, s, argc, argv);
}

// Kind 7: the selector with the atoms, else the first symbol alone.
void fire_symbol(t_outlet *o, const Input &in) {
    // e.g. "foo 1 2" into [t s] sends "foo 1 2" and a bare "foo" sends "foo". A list from
    // trigger_list goes out under the `empty` selector with its atoms.
    if (in.argc > 0)
        send_message(o, in.selector, in.argc, in.argv);
    else
        send_message(o, in.first, 0, nullptr);
}

// `empty` marks inputs that came in as lists, since trigger_list and trigger_float use it as their
// selector.
void fire(const TriggerItem &it, const Input &in, t_symbol *empty) {
    t_outlet *o = it.outlet;
    switch (it.kind) {
    case kConstInt: outlet_int(o, it.value.w_long); break;
    case kConstFloat: outlet_float(o, it.value.w_float); break;
    case kConstSym: send_message(o, it.value.w_sym, 0, nullptr); break;
    case kInt: outlet_int(o, in.v); break;
    case kFloat: outlet_float(o, in.x); break;
    case kSym: fire_symbol(o, in); break;
    // A list item keeps the list selector for lists and their own selector for other messages with
    // atoms. Numbers go out as numbers, and bang or a bare symbol goes out as its selector alone.
    case kList:
        if (in.argc > 0) {
            if (in.selector == empty)
                outlet_list(o, _sym(list), in.argc, in.argv);
            else
                send_message(o, in.selector, in.argc, in.argv);
        } else if (in.mark == Input::integer) {
            outlet_int(o, in.v);
        } else if (in.mark == Input::real) {
            outlet_float(o, in.x);
        } else {
            send_message(o, in.selector, 0, nullptr);
        }
        break;
    // A pass item follows the input. Ints and lists starting with an int go out as an int, and
    // floats likewise. Symbols and messages go through fire_symbol. A list starting with any other
    // atom type sends nothing on this outlet.
    case kPass:
        if (in.mark == Input::integer || in.head == AT_LONG)
            outlet_int(o, in.v);
        else if (in.mark == Input::real || in.head == AT_FLOAT)
            outlet_float(o, in.x);
        else if (in.argc == 0 || in.head == 0 || in.head == AT_SYM)
            fire_symbol(o, in);
        break;
    default: outlet_bang(o); break;
    }
}

// Runs from the last item to the first, so for [t b i] the int goes out before the bang.
void trigger_fire(t_trigger *x, const Input &in) {
    t_symbol *empty = _sym(empty);
    for (long i = x->count - 1; i >= 0; --i) fire(x->items[i], in, empty);
}

// The hot path of a chain of numbers: no input record, one switch per item,
// and for [t i] not even that.
void trigger_int(t_trigger *x, t_atom_long v) {
    // A lone int, pass or list item would send the int unchanged anyway, so intpass sends it
    // without the loop.
    if (t_outlet *o = x->intpass) {
        outlet_int(o, v);
        return;
    }
    for (long i = x->count - 1; i >= 0; --i) {
        const TriggerItem &it = x->items[i];
        switch (it.kind) {
        case kInt:
        case kPass:
        case kList: outlet_int(it.outlet, v); break;
        case kConstInt: outlet_int(it.outlet, it.value.w_long); break;
        // The int is widened, e.g. 3 goes out as 3.0.
        case kFloat: outlet_float(it.outlet, static_cast<double>(v)); break;
        case kConstFloat: outlet_float(it.outlet, it.value.w_float); break;
        case kConstSym: send_message(it.outlet, it.value.w_sym, 0, nullptr); break;
        // A symbol item given an int sends the `empty` symbol as a selector with no atoms.
        case kSym: send_message(it.outlet, _sym(empty), 0, nullptr); break;
        default: outlet_bang(it.outlet); break;
        }
    }
}

// v gets the float truncated toward zero, so [t i] given 2.7 sends 2 and given -2.7 sends -2.
void trigger_float(t_trigger *x, double f) {
    t_symbol *empty = _sym(empty);
    trigger_fire(x, {Input::real, static_cast<t_atom_long>(f), f, empty, empty, 0, nullptr, 0});
}

// e.g. "3 foo" gives head AT_LONG, v 3 and x 3.0, so [t l f i] sends 3, then 3.0, then the whole
// list. The count is narrowed to short.
void trigger_list(t_trigger *x, t_symbol *, long argc, t_atom *argv) {
    t_symbol *empty = _sym(empty);
    Input in{Input::none, 0, 0.0, empty, empty, static_cast<short>(argc), argv, 0};
    if (argc > 0 && argv) {
        in.head = argv[0].type;
        if (in.head == AT_LONG) {
            in.v = argv[0].value.w_long;
            in.x = static_cast<double>(in.v);
        } else if (in.head == AT_FLOAT) {
            in.x = argv[0].value.w_float;
            in.v = static_cast<t_atom_long>(in.x);
        } else if (in.head == AT_SYM) {
            in.first = argv[0].value.w_sym;
        }
    } else {
        // A null argv with a positive count is treated as an empty list.
        in.argc = 0;
    }
    trigger_fire(x, in);
}

// A message keeps its selector as both selector and first. head stays 0, so a pass item treats it
// as a symbol. A negative count is clamped to 0.
void trigger_anything(t_trigger *x, t_symbol *s, long argc, t_atom *argv) {
    trigger_fire(x, {Input::none, 0, 0.0, s, s, static_cast<short>(argc < 0 ? 0 : argc), argv, 0});
}

// bang is both selector and first, so [t s], [t l] and a pass item all send the selector "bang"
// alone.
void trigger_bang(t_trigger *x) {
    t_symbol *bang = _sym(bang);
    trigger_fire(x, {Input::none, 0, 0.0, bang, bang, 0, nullptr, 0});
}

// msg 1 describes the inlet and msg 2 an outlet. The order number counts from the right: with 3
// outlets, outlet 0 reads "Output Order 3" and outlet 2 reads "Output Order 1".
void trigger_assist(t_trigger *x, void *, long msg, long arg, char *dst) {
    if (msg == 1) {
        assist_copy(dst, "Message to be Fanned to Multiple Outputs");
        return;
    }
    if (msg != 2 || arg < 0 || arg >= x->count) return;
    const TriggerItem &it = x->items[arg];
    char what[256];
    switch (it.kind) {
    case kPass: std::snprintf(what, sizeof what, "anything"); break;
    case kConstInt: std::snprintf(what, sizeof what, "%lld", static_cast<long long>(it.value.w_long)); break;
    case kConstFloat: std::snprintf(what, sizeof what, "%f", it.value.w_float); break;
    case kConstSym: std::snprintf(what, sizeof what, "%s", it.value.w_sym->name); break;
    case kInt: std::snprintf(what, sizeof what, "int"); break;
    case kFloat: std::snprintf(what, sizeof what, "float"); break;
    case kSym: std::snprintf(what, sizeof what, "symbol"); break;
    case kList: std::snprintf(what, sizeof what, "list"); break;
    default: std::snprintf(what, sizeof what, "bang"); break;
    }
    char text[512];
    std::snprintf(text, sizeof text, "Output Order %ld (%s)", x->count - arg, what);
    assist_copy(dst, text);
}

// The item an argument makes, and its outlet's type; false for atoms that
// make no item.
bool trigger_item_of(const t_atom &a, TriggerItem *it, t_symbol **type) {
    // Clears value and type first, so the kinds without a constant leave value zero and the
    // untyped kinds leave type null.
    it->value.w_long = 0;
    *type = nullptr;
    switch (a.type) {
    case AT_LONG:
        it->kind = kConstInt;
        it->value.w_long = a.value.w_long;
        *type = _sym(int);
        return true;
    case AT_FLOAT:
        it->kind = kConstFloat;
        it->value.w_float = a.value.w_float;
        *type = _sym(float);
        return true;
    case AT_SYM: break;
    // Atoms that are neither numbers nor symbols make no item, and so no outlet.
    default: return false;
    }
    t_symbol *s = a.value.w_sym;
    const char *name = s->name;
    // Single letters choose a conversion. "l" and "s" leave the outlet untyped. Any other single
    // letter falls through and becomes a constant symbol, e.g. "x".
    if (name[0] && !name[1]) {
        switch (name[0]) {
        case 'i': it->kind = kInt; *type = _sym(int); return true;
        case 'f': it->kind = kFloat; *type = _sym(float); return true;
        case 'l': it->kind = kList; return true;
        case 's': it->kind = kSym; return true;
        case 'b': it->kind = kBang; *type = _sym(bang); return true;
        default: break;
        }
    }
    // The type names themselves: a constant "int" or "float" would go out
    // as a selector without its number, which every receiver refuses.
    if (s == _sym(int)) {
        it->kind = kInt;
        *type = s;
        return true;
    }
    if (s == _sym(float)) {
        it->kind = kFloat;
        *type = s;
        return true;
    }
    // "#" followed by a digit, as in "#1", passes the input through by its own kind. Only the
    // second character is checked.
    if (name[0] == '#' && std::isdigit(static_cast<unsigned char>(name[1]))) {
        it->kind = kPass;
        return true;
    }
    // Any other symbol becomes a constant message with that name, e.g. "foo" makes an item sending
    // "foo".
    it->kind = kConstSym;
    it->value.w_sym = s;
    // Names beginning "get" are queries whose answers come back in any form.
    if (std::strncmp(name, "get", 3) != 0) *type = s;
    return true;
}

// Resets the pointer after freeing, so a second call frees nothing; items is already null when the
// trigger has no items.
void trigger_free(t_trigger *x) {
    if (x->items) sysmem_freeptr(x->items);
    x->items = nullptr;
}

// With no arguments a trigger gets two int items, as [t i i]. An argument that makes no item adds
// no outlet, so there can be fewer outlets than arguments.
void *trigger_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_trigger *>(object_alloc(s_trigger_class));
    if (!x) return nullptr;
    x->count = 0;
    x->items = nullptr;
    x->intpass = nullptr;
    std::vector<TriggerItem> items;
    std::vector<t_symbol *> types;
    if (argc <= 0 || !argv) {
        items.assign(2, TriggerItem{kInt, {}, nullptr});
        types.assign(2, nullptr);
    } else {
        for (long i = 0; i < argc; ++i) {
            TriggerItem it{};
            t_symbol *type = nullptr;
            if (!trigger_item_of(argv[i], &it, &type)) continue;
            items.push_back(it);
            types.push_back(type);
        }
    }
    // The items are copied into one zero-filled block that trigger_free releases; if that block
    // cannot be had, the half-made object is freed and nothing is returned.
    if (!items.empty()) {
        x->items = reinterpret_cast<TriggerItem *>(
            sysmem_newptrclear(static_cast<t_ptr_size>(items.size() * sizeof(TriggerItem))));
        if (!x->items) {
            object_free(x);
            return nullptr;
        }
    }
    x->count = static_cast<long>(items.size());
    // Outlets are made from the last item to the first, the same order the other constructors in
    // this file use.
    for (long i = x->count - 1; i >= 0; --i) {
        x->items[i] = items[static_cast<size_t>(i)];
        x->items[i].outlet = c_outlet_new(x, types[static_cast<size_t>(i)]);
    }
    // Only a single-item trigger gets the shortcut; [t i i] still loops.
    if (x->count == 1) {
        const short kind = x->items[0].kind;
        if (kind == kInt || kind == kPass || kind == kList) x->intpass = x->items[0].outlet;
    }
    return x;
}

// ---- bangbang

constexpr long kBangbangMax = 40;

struct t_bangbang {
    t_object ob;
    // Number of outlets, 1..40.
    short count;
    void *outlets[kBangbangMax];
};

t_class *s_bangbang_class = nullptr;

// Highest index first, so the rightmost outlet bangs before the others.
void bangbang_bang(t_bangbang *x) {
    for (short i = x->count - 1; i >= 0; --i) outlet_bang(as_outlet(x->outlets[i]));
}

// Any int, float or other message produces the same bangs.
void bangbang_int(t_bangbang *x, t_atom_long) { bangbang_bang(x); }
void bangbang_float(t_bangbang *x, double) { bangbang_bang(x); }
void bangbang_anything(t_bangbang *x, t_symbol *, long, t_atom *) { bangbang_bang(x); }

// Outlet 0 fires last and outlet count-1 fires first. With a single outlet, that outlet is
// labelled "First bang Output".
void bangbang_assist(t_bangbang *x, void *, long msg, long arg, char *dst) {
    if (msg == 1)
        assist_copy(dst, "Any Message, Repeated as One or More bangs");
    else if (msg == 2 && arg == x->count - 1)
        assist_copy(dst, "First bang Output");
    else if (msg == 2 && arg == 0)
        assist_copy(dst, "Last bang Output");
    else if (msg == 2 && arg > 0 && arg < x->count)
        assist_copy(dst, "bang Output After Right Outlet");
}

// A first argument of 0 or below falls back to 2, not 1, and one above 40 is clamped to 40.
void *bangbang_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_bangbang *>(object_alloc(s_bangbang_class));
    if (!x) return nullptr;
    t_atom_long n = 2;
    if (argc > 0 && argv && (argv[0].type == AT_LONG || argv[0].type == AT_FLOAT)) n = atom_getlong(argv);
    if (n < 1) n = 2;
    if (n > kBangbangMax) n = kBangbangMax;
    x->count = static_cast<short>(n);
    for (short i = x->count - 1; i >= 0; --i) x->outlets[i] = bangout(x);
    return x;
}

// ---- gate

constexpr long kGateMax = 100;

struct t_gate {
    t_object ob;
    short count;
    void *outlets[kGateMax];
    short open;        // 0: closed, else the open outlet counted from 1
    t_inlet *right;    // delivers to the open outlet, or to nothing
};

t_class *s_gate_class = nullptr;

// Opening only retargets the right inlet with inlet_to, so gated messages reach the outlet without
// any gate method running; 0 points the inlet at nothing.
void gate_open(t_gate *x, short open) {
    x->open = open;
    inlet_to(x->right, open ? x->outlets[open - 1] : nullptr);
}

// Negative values open outlet 1, and values past the count open the last: with 3 outlets, 7 opens
// 3 and -4 opens 1.
void gate_int(t_gate *x, t_atom_long n) {
    if (n == 0)
        gate_open(x, 0);
    else if (n < 0)
        gate_open(x, 1);
    else
        gate_open(x, static_cast<short>(n > x->count ? x->count : n));
}

// Reports the state on outlet 0: 0 when closed, otherwise the open outlet's number.
void gate_bang(t_gate *x) { outlet_int(as_outlet(x->outlets[0]), x->open); }

// Only the left inlet is cold: the right one passes what it gets.
void leftcold_inletinfo(t_object *, void *, long index, char *result) {
    // Only inlet 0 is marked; the result for other inlets is left as the caller set it.
    if (index == 0 && result) *result = 1;
}

// Outlet labels count from 1 and tell whether that outlet is the open one.
void gate_assist(t_gate *x, void *, long msg, long arg, char *dst) {
    if (msg == 1) {
        if (arg == 0)
            assist_copy(dst, " 0 Closes gate, Non-zero Opens Gate Outlet");
        else if (arg == 1)
            assist_copy(dst, " Incoming Gated Messages");
    } else if (msg == 2 && arg >= 0 && arg < x->count) {
        char text[512];
        std::snprintf(text, sizeof text, "Gate Output %d (Currently %s)", static_cast<int>(arg + 1),
                      x->open == arg + 1 ? "Open" : "Closed");
        assist_copy(dst, text);
    }
}

// The count argument clamped to lo..hi, then the initial state to 0..count.
void count_and_state(long argc, t_atom *argv, long fallback, long lo, long hi, short *count,
                     short *state) {
    // e.g. "gate 5 9" gives count 5 and state 5, and "switch 1" gives count 2 and state 0. A
    // non-numeric first atom keeps the fallback.
    t_atom_long n = fallback;
    t_atom_long s = 0;
    if (argc > 0 && argv && (argv[0].type == AT_LONG || argv[0].type == AT_FLOAT)) n = atom_getlong(argv);
    if (argc > 1 && argv && (argv[1].type == AT_LONG || argv[1].type == AT_FLOAT)) s = atom_getlong(argv + 1);
    n = n < lo ? lo : (n > hi ? hi : n);
    s = s < 0 ? 0 : (s > n ? n : s);
    *count = static_cast<short>(n);
    *state = static_cast<short>(s);
}

// One outlet by default. The right inlet starts with no target, and gate_open points it at the
// initial outlet once every outlet exists.
void *gate_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_gate *>(object_alloc(s_gate_class));
    if (!x) return nullptr;
    short state = 0;
    count_and_state(argc, argv, 1, 1, kGateMax, &x->count, &state);
    x->right = inlet4(x, nullptr, nullptr, nullptr);
    for (short i = x->count - 1; i >= 0; --i) x->outlets[i] = outlet_new(x, nullptr);
    gate_open(x, state);
    return x;
}

// ---- switch

constexpr long kSwitchMax = 100;

struct t_switch {
    t_object ob;
    short count;
    t_inlet *inlets[kSwitchMax];
    short open;       // 0: off, else the open input counted from 1
    void *outlet;
};

t_class *s_switch_class = nullptr;

// The previous input is disconnected before the new one is connected, so at most one inlet feeds
// the outlet. Asking for the input already open does nothing.
void switch_open(t_switch *x, short open) {
    if (open == x->open) return;
    if (x->open) inlet_to(x->inlets[x->open - 1], nullptr);
    x->open = open;
    if (open) inlet_to(x->inlets[open - 1], x->outlet);
}

void switch_int(t_switch *x, t_atom_long n) {
    // |n| without overflowing at the most negative value.
    const t_atom_long magnitude = n < 0 ? (n < -x->count ? x->count : -n) : n;
    // e.g. with 3 inputs, -2 opens 2 and 9 opens 3; the most negative int takes the count branch
    // instead of being negated.
    switch_open(x, static_cast<short>(magnitude > x->count ? x->count : magnitude));
}

// Reports the open input, or 0 when off, on the same outlet that passes messages.
void switch_bang(t_switch *x) { outlet_int(as_outlet(x->outlet), x->open); }

// Inlet 0 is the control. Inlets 1..count are the inputs, each labelled with its number and
// whether it is the open one.
void switch_assist(t_switch *x, void *, long msg, long arg, char *dst) {
    if (msg == 1) {
        if (arg == 0) {
            assist_copy(dst, "0 Turns switch Off, Non-zero Selects Input");
        } else if (arg > 0 && arg <= x->count) {
            char text[512];
            std::snprintf(text, sizeof text, "Switch Input %d (Currently %s)", static_cast<int>(arg),
                          x->open == arg ? "Open" : "Closed");
            assist_copy(dst, text);
        }
    } else if (msg == 2) {
        assist_copy(dst, "Output if Open Input Receives Anything");
    }
}

void *switch_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_switch *>(object_alloc(s_switch_class));
    if (!x) return nullptr;
    short state = 0;
    count_and_state(argc, argv, 2, 2, kSwitchMax, &x->count, &state);
    // open must be 0 before the first switch_open, which otherwise would try to disconnect a
    // previous input.
    x->open = 0;
    x->outlet = outlet_new(x, nullptr);
    // inlets[i] is input i+1; the leftmost inlet belongs to the object itself and takes the int
    // and the bang.
    for (short i = x->count - 1; i >= 0; --i) x->inlets[i] = inlet4(x, nullptr, nullptr, nullptr);
    switch_open(x, state);
    return x;
}

} // namespace

extern "C" {

// Each class is made at most once. trigger is also registered as "t", and bangbang as "b".
void trigger_initclass(void) {
    if (s_trigger_class) return;
    t_class *c = class_new("trigger", as_method(trigger_new), as_method(trigger_free),
                           sizeof(t_trigger), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(trigger_bang), "bang", 0);
    class_addmethod(c, as_method(trigger_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(trigger_float), "float", AT_FLOAT, 0);
    // Lists get their own method so trigger_list can read the first atom's type.
    class_addmethod(c, as_method(trigger_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(trigger_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(trigger_assist), "assist", AT_CANT, 0);
    class_register(sym("box"), c);
    class_alias(c, sym("t"));
    s_trigger_class = c;
}

void bangbang_initclass(void) {
    if (s_bangbang_class) return;
    t_class *c = class_new("bangbang", as_method(bangbang_new), nullptr, sizeof(t_bangbang), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(bangbang_bang), "bang", 0);
    class_addmethod(c, as_method(bangbang_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(bangbang_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(bangbang_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(bangbang_assist), "assist", AT_CANT, 0);
    class_register(sym("box"), c);
    class_alias(c, sym("b"));
    s_bangbang_class = c;
}

void gate_initclass(void) {
    if (s_gate_class) return;
    t_class *c = class_new("gate", as_method(gate_new), nullptr, sizeof(t_gate), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(gate_int), "int", AT_LONG, 0);
    // A float into gate's left inlet is handed to stdfloat.
    class_addmethod(c, as_method(stdfloat), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(gate_bang), "bang", 0);
    class_addmethod(c, as_method(gate_assist), "assist", AT_CANT, 0);
    // Marks gate's left inlet as cold; the right inlet passes what it gets.
    class_addmethod(c, as_method(leftcold_inletinfo), "inletinfo", AT_CANT, 0);
    class_register(sym("box"), c);
    s_gate_class = c;
}

void switch_initclass(void) {
    if (s_switch_class) return;
    t_class *c = class_new("switch", as_method(switch_new), nullptr, sizeof(t_switch), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(switch_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(stdfloat), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(switch_bang), "bang", 0);
    class_addmethod(c, as_method(switch_assist), "assist", AT_CANT, 0);
    // Switch's control inlet is cold like gate's; its input inlets pass what they get.
    class_addmethod(c, as_method(leftcold_inletinfo), "inletinfo", AT_CANT, 0);
    class_register(sym("box"), c);
    s_switch_class = c;
}

} // extern "C"
