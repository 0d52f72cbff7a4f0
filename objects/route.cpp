/*
 * Objects that direct a message by its selector or value: "route" (and
 * "routepass", which passes the whole message on a match), "messfilt"
 * (selectors only) and the old-style "sel"/"select" (one bang for the first
 * match).
 *
 * Invariants:
 * - An object's item array, outlet array and proxy array have `count`
 *   entries each, made with the object and freed with it; outlet i belongs
 *   to item i, the reject outlet is the rightmost.
 * - `inletnum` is the proxies' location word: the number of the right
 *   inlet a message came through while it is handled, 0 otherwise.
 * - Nothing here allocates while a message is handled: matched lists are
 *   sent from the sender's own atoms.
 *
 * Messages may arrive on any scheduler thread; an object is used by one
 * thread at a time, as every patch object is.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kernel/obex_internal.h"
#include "kivo/commonsyms.h"
#include "objects/routing_internal.h"
#include "objects/object_helpers.h"

namespace {

using kivo::objects::assist_copy;
using kivo::objects::as_outlet;
using kivo::objects::sym;

using kivo::obex::as_method;

// The remaining atoms of a matched message: nothing is a bang, a lone
// number goes as that number, a leading symbol becomes the selector.
void send_rest(void *outlet, long argc, t_atom *argv) {
    // The count is cut to a short, and the rest is sent by its shape. For example, rest "7" goes
    // out as int 7, rest "set 3" goes out as the message set with argument 3, and rest "1 foo"
    // goes out as a list.
    auto *o = static_cast<t_outlet *>(outlet);
    const short n = static_cast<short>(argc);
    // An empty rest comes from a message that was only its match. For example, "route foo"
    // receiving a bare "foo" sends a bang.
    if (n <= 0) {
        outlet_bang(o);
        return;
    }
    if (n == 1 && argv[0].type == AT_LONG) {
        outlet_int(o, argv[0].value.w_long);
    } else if (n == 1 && argv[0].type == AT_FLOAT) {
        outlet_float(o, argv[0].value.w_float);
    } else if (argv[0].type == AT_SYM) {
        // The symbol becomes the selector and only the n-1 atoms after it go as arguments, so
        // nothing is copied.
        outlet_anything(o, argv[0].value.w_sym, static_cast<short>(n - 1), argv + 1);
    } else {
        // This covers two or more atoms that start with a number, or a lone atom of a type other
        // than int, float or symbol.
        outlet_list(o, _sym(list), n, argv);
    }
}

// ---- route and routepass

struct RouteItem {
    t_atom match;
    void *outlet;
};

// Outlets are made right to left, so the reject outlet, made first, is the rightmost and item 0's
// outlet is the leftmost. Item i's outlet is stored in items[i].outlet, not in a separate array.
struct t_route {
    t_object ob;
    short count;
    char pass;          // made as "routepass": matches send the whole message
    RouteItem *items;   // count entries (owned)
    void *reject;
    void **proxies;     // count entries (owned)
    // Each proxy is given a pointer to this field and writes its own number into it while it
    // forwards a message.
    t_atom_long inletnum;
};

t_class *s_route_class = nullptr;
t_class *s_routepass_class = nullptr;

// While this is true, a handler stores the incoming value as the new match for that inlet instead
// of routing it.
bool route_setting(t_route *x) { return x->inletnum > 0; }

// Sets the item of the right inlet the message came through.
void route_set(t_route *x, const t_atom &a) {
    // Proxy numbers start at 1, so a message through proxy 2 replaces items[1]. A number outside
    // 1..count changes nothing.
    const t_atom_long i = x->inletnum - 1;
    if (i >= 0 && i < x->count) x->items[i].match = a;
}

bool atom_is_symbol(const t_atom &a, t_symbol *s) { return a.type == AT_SYM && a.value.w_sym == s; }

// Every item that is the symbol "bang" fires, not only the first one. The reject outlet gets a
// bang only when no item matched.
void route_bang(t_route *x) {
    if (route_setting(x)) {
        t_atom a;
        atom_setsym(&a, _sym(bang));
        route_set(x, a);
        return;
    }
    t_symbol *bang = _sym(bang);
    bool matched = false;
    for (short i = 0; i < x->count; ++i) {
        if (!atom_is_symbol(x->items[i].match, bang)) continue;
        matched = true;
        outlet_bang(static_cast<t_outlet *>(x->items[i].outlet));
    }
    if (!matched) outlet_bang(static_cast<t_outlet *>(x->reject));
}

// An item equal to v sends a bang, or v itself for routepass, and an item "int" always passes v
// on. For example, "route 3 int" receiving 3 bangs outlet 0 and sends 3 out of outlet 1.
void route_int(t_route *x, t_atom_long v) {
    if (route_setting(x)) {
        t_atom a;
        atom_setlong(&a, v);
        route_set(x, a);
        return;
    }
    t_symbol *intsym = _sym(int);
    bool matched = false;
    for (short i = 0; i < x->count; ++i) {
        const t_atom &m = x->items[i].match;
        auto *o = static_cast<t_outlet *>(x->items[i].outlet);
        if (m.type == AT_LONG && m.value.w_long == v) {
            matched = true;
            if (x->pass)
                outlet_int(o, v);
            else
                outlet_bang(o);
        } else if (atom_is_symbol(m, intsym)) {
            matched = true;
            outlet_int(o, v);
        }
    }
    // A rejected value leaves unchanged, whatever the kind of object.
    if (!matched) outlet_int(static_cast<t_outlet *>(x->reject), v);
}

void route_float(t_route *x, double f) {
    if (route_setting(x)) {
        t_atom a;
        atom_setfloat(&a, f);
        route_set(x, a);
        return;
    }
    t_symbol *floatsym = _sym(float);
    bool matched = false;
    for (short i = 0; i < x->count; ++i) {
        const t_atom &m = x->items[i].match;
        auto *o = static_cast<t_outlet *>(x->items[i].outlet);
        // Floats are compared exactly as doubles and match only float items; the int/float
        // crossover exists only for lists.
        if (m.type == AT_FLOAT && m.value.w_float == f) {
            matched = true;
            if (x->pass)
                outlet_float(o, f);
            else
                outlet_bang(o);
        } else if (atom_is_symbol(m, floatsym)) {
            matched = true;
            outlet_float(o, f);
        }
    }
    if (!matched) outlet_float(static_cast<t_outlet *>(x->reject), f);
}

// Lists compare numbers across int and float items at single precision.
enum class ListMatch { none, head, whole };

ListMatch list_match(const t_atom &m, const t_atom &a) {
    switch (m.type) {
    case AT_LONG:
        if (a.type == AT_LONG) return a.value.w_long == m.value.w_long ? ListMatch::head : ListMatch::none;
        if (a.type == AT_FLOAT)
            return a.value.w_float == static_cast<double>(static_cast<float>(m.value.w_long))
                       ? ListMatch::head
                       : ListMatch::none;
        return ListMatch::none;
    case AT_FLOAT:
        if (a.type == AT_FLOAT) return a.value.w_float == m.value.w_float ? ListMatch::head : ListMatch::none;
        if (a.type == AT_LONG)
            return static_cast<double>(static_cast<float>(a.value.w_long)) == m.value.w_float
                       ? ListMatch::head
                       : ListMatch::none;
        return ListMatch::none;
    case AT_SYM:
        if (m.value.w_sym == _sym(list)) {
            if (atom_is_symbol(a, m.value.w_sym) || a.type == AT_LONG || a.type == AT_FLOAT)
                return ListMatch::whole;
            return ListMatch::none;
        }
        return atom_is_symbol(a, m.value.w_sym) ? ListMatch::head : ListMatch::none;
    default:
        return ListMatch::none;
    }
}

// An empty list is ignored. Through a right inlet, only its first atom becomes the new match; the
// selector s is never used.
void route_list(t_route *x, t_symbol *s, long argc, t_atom *argv) {
    if (argc <= 0 || !argv) return;
    if (route_setting(x)) {
        route_set(x, argv[0]);
        return;
    }
    t_symbol *list = _sym(list);
    const short n = static_cast<short>(argc);
    bool matched = false;
    for (short i = 0; i < x->count; ++i) {
        const ListMatch how = list_match(x->items[i].match, argv[0]);
        if (how == ListMatch::none) continue;
        matched = true;
        auto *o = static_cast<t_outlet *>(x->items[i].outlet);
        // For example, "route 1" receiving "1 2 3" sends the list "2 3", while "1 7" sends int 7
        // through send_rest. Routepass, and an item "list", send all n atoms, head included.
        if (how == ListMatch::whole || x->pass)
            outlet_list(o, list, n, argv);
        else
            send_rest(o, argc - 1, argv + 1);
    }
    if (!matched) outlet_list(static_cast<t_outlet *>(x->reject), list, n, argv);
}

// The selector is compared only with symbol items. With route, "foo 4" sends int 4, and "foo bar
// 4" sends the message bar with argument 4. Through a right inlet, the selector alone becomes the
// new match.
void route_anything(t_route *x, t_symbol *s, long argc, t_atom *argv) {
    if (route_setting(x)) {
        t_atom a;
        atom_setsym(&a, s);
        route_set(x, a);
        return;
    }
    const short n = static_cast<short>(argc);
    bool matched = false;
    for (short i = 0; i < x->count; ++i) {
        if (!atom_is_symbol(x->items[i].match, s)) continue;
        matched = true;
        auto *o = static_cast<t_outlet *>(x->items[i].outlet);
        if (x->pass)
            outlet_anything(o, s, n, argv);
        else
            send_rest(o, argc, argv);
    }
    if (!matched) outlet_anything(static_cast<t_outlet *>(x->reject), s, n, argv);
}

// Floats are shown with two decimals, so 1.5 reads "1.50". Atoms that are not int, float or symbol
// give an empty string.
void route_item_text(const t_atom &a, char *out, size_t size) {
    switch (a.type) {
    case AT_LONG: std::snprintf(out, size, "%" PRId64, static_cast<int64_t>(a.value.w_long)); break;
    case AT_FLOAT: std::snprintf(out, size, "%.2f", a.value.w_float); break;
    case AT_SYM: std::snprintf(out, size, "%s", a.value.w_sym->name); break;
    default: out[0] = '\0'; break;
    }
}

// Inlet 0 is the left inlet, inlet k in 1..count changes item k-1, and outlet count is the reject
// outlet.
void route_assist(t_route *x, void *, long msg, long arg, char *dst) {
    char item[256];
    char text[512];
    if (msg == 1) {
        if (arg == 0) {
            assist_copy(dst, "Number or list to be Routed");
        } else if (arg > 0 && arg <= x->count) {
            route_item_text(x->items[arg - 1].match, item, sizeof item);
            std::snprintf(text, sizeof text, "Change Selector for Match %s", item);
            assist_copy(dst, text);
        }
    } else if (msg == 2) {
        if (arg >= 0 && arg < x->count) {
            route_item_text(x->items[arg].match, item, sizeof item);
            std::snprintf(text, sizeof text, "Outputs if Input Matches %s", item);
            assist_copy(dst, text);
        } else if (arg == x->count) {
            assist_copy(dst, "Input if Input Doesn't Match");
        }
    }
}

// The copy is bounded at 512 bytes, so the caller's buffer must hold that many.
void route_helpname(t_route *x, char *dst) {
    if (dst) strncpy_zero(dst, x->pass ? "routepass" : "route", 512);
}

// Proxies are freed before their array. After a failed make, count is still 0, so no proxy slot is
// read.
void route_free(t_route *x) {
    if (x->proxies) {
        for (short i = 0; i < x->count; ++i)
            if (x->proxies[i]) object_free(x->proxies[i]);
        sysmem_freeptr(x->proxies);
        x->proxies = nullptr;
    }
    if (x->items) sysmem_freeptr(x->items);
    x->items = nullptr;
}

// With no arguments the object gets a single item, int 0. The count is capped at 0x7fff to fit the
// short field, so any arguments past that are dropped.
void *route_make(t_class *c, bool pass, long argc, t_atom *argv) {
    auto *x = static_cast<t_route *>(object_alloc(c));
    if (!x) return nullptr;
    t_atom zero;
    atom_setlong(&zero, 0);
    if (argc <= 0 || !argv) {
        argc = 1;
        argv = &zero;
    }
    const long count = argc > 0x7fff ? 0x7fff : argc;
    x->count = 0;
    x->pass = pass ? 1 : 0;
    x->inletnum = 0;
    x->items = reinterpret_cast<RouteItem *>(sysmem_newptrclear(static_cast<t_ptr_size>(count * sizeof(RouteItem))));
    x->proxies = reinterpret_cast<void **>(sysmem_newptrclear(static_cast<t_ptr_size>(count * sizeof(void *))));
    if (!x->items || !x->proxies) {
        object_free(x);
        return nullptr;
    }
    // The count is set only after both arrays exist, so a failed make frees an object whose count
    // is 0.
    x->count = static_cast<short>(count);
    // Each new outlet takes the left side, so the reject outlet, made first, ends up rightmost.
    x->reject = outlet_new(x, nullptr);
    // Proxies are made from count down to 1, so proxy 1 ends up as the left-most right inlet,
    // matching item 0.
    for (long i = count; i >= 1; --i) x->proxies[i - 1] = proxy_new(x, i, &x->inletnum);
    // Items are filled from last to first so that each outlet is made in step with its item and
    // item 0's outlet ends up leftmost.
    for (long i = count - 1; i >= 0; --i) {
        x->items[i].match = argv[i];
        x->items[i].outlet = outlet_new(x, nullptr);
    }
    return x;
}

void *route_new(t_symbol *, long argc, t_atom *argv) {
    return route_make(s_route_class, false, argc, argv);
}

void *routepass_new(t_symbol *, long argc, t_atom *argv) {
    return route_make(s_routepass_class, true, argc, argv);
}

t_class *route_class_make(const char *name, method maker) {
    t_class *c = class_new(name, maker, as_method(route_free), sizeof(t_route), nullptr, AT_GIMME, 0);
    if (!c) return nullptr;
    class_addmethod(c, as_method(route_bang), "bang", 0);
    class_addmethod(c, as_method(route_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(route_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(route_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(route_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(route_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(route_helpname), "helpname", AT_CANT, 0);
    class_register(sym("box"), c);
    return c;
}

// ---- messfilt

constexpr short kMessfiltMax = 10;

// Up to kMessfiltMax items are kept and the rest of the arguments are dropped. There are no right
// inlets, so the items never change after creation.
struct t_messfilt {
    t_object ob;
    short count;
    t_atom items[kMessfiltMax];   // only symbols ever match
    void *outlets[kMessfiltMax];
    void *reject;
};

t_class *s_messfilt_class = nullptr;

// Fires every outlet whose item is `s`; false when none is.
template <typename Send>
bool messfilt_each(t_messfilt *x, t_symbol *s, Send &&send) {
    // Every matching item fires, in left-to-right order, and the caller sends to the reject outlet
    // only on false.
    bool matched = false;
    for (short i = 0; i < x->count; ++i) {
        if (!atom_is_symbol(x->items[i], s)) continue;
        matched = true;
        send(static_cast<t_outlet *>(x->outlets[i]));
    }
    return matched;
}

void messfilt_bang(t_messfilt *x) {
    if (!messfilt_each(x, _sym(bang), [](t_outlet *o) { outlet_bang(o); }))
        outlet_bang(static_cast<t_outlet *>(x->reject));
}

void messfilt_int(t_messfilt *x, t_atom_long v) {
    if (!messfilt_each(x, _sym(int), [v](t_outlet *o) { outlet_int(o, v); }))
        outlet_int(static_cast<t_outlet *>(x->reject), v);
}

void messfilt_float(t_messfilt *x, double f) {
    if (!messfilt_each(x, _sym(float), [f](t_outlet *o) { outlet_float(o, f); }))
        outlet_float(static_cast<t_outlet *>(x->reject), f);
}

// Only an item "list" matches a list, and it receives the list whole.
void messfilt_list(t_messfilt *x, t_symbol *, long argc, t_atom *argv) {
    const short n = static_cast<short>(argc);
    t_symbol *list = _sym(list);
    if (!messfilt_each(x, list, [&](t_outlet *o) { outlet_list(o, list, n, argv); }))
        outlet_list(static_cast<t_outlet *>(x->reject), list, n, argv);
}

void messfilt_anything(t_messfilt *x, t_symbol *s, long argc, t_atom *argv) {
    // Unlike route, a list of numbers goes as a whole list.
    auto send = [&](t_outlet *o) {
        // One argument goes as that number and a leading symbol becomes the selector. No arguments
        // give a bang, as in send_rest.
        if (argc > 1 && argv[0].type != AT_SYM)
            outlet_list(o, _sym(list), static_cast<short>(argc), argv);
        else
            send_rest(o, argc, argv);
    };
    if (!messfilt_each(x, s, send))
        outlet_anything(static_cast<t_outlet *>(x->reject), s, static_cast<short>(argc), argv);
}

void messfilt_assist(t_messfilt *x, void *, long msg, long arg, char *dst) {
    if (msg == 1) {
        assist_copy(dst, "Message to be Routed");
    } else if (msg == 2) {
        if (arg >= 0 && arg < x->count) {
            char item[256];
            route_item_text(x->items[arg], item, sizeof item);
            char text[512];
            std::snprintf(text, sizeof text, "Message Arguments if Message is %s", item);
            assist_copy(dst, text);
        } else if (arg == x->count) {
            // A right single quotation mark, in UTF-8 like every other text.
            assist_copy(dst, "Input Message if Message Doesn\xE2\x80\x99t Match");
        }
    }
}

void *messfilt_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_messfilt *>(object_alloc(s_messfilt_class));
    if (!x) return nullptr;
    // Missing or negative arguments leave no items, so every message goes to the reject outlet.
    if (argc < 0 || !argv) argc = 0;
    x->count = static_cast<short>(argc > kMessfiltMax ? kMessfiltMax : argc);
    x->reject = outlet_new(x, nullptr);
    for (short i = x->count - 1; i >= 0; --i) {
        x->items[i] = argv[i];
        x->outlets[i] = outlet_new(x, nullptr);
    }
    return x;
}

// ---- sel

struct t_sel {
    // The layout is the same as route's, but outlets only bang and only the first match fires.
    t_object ob;
    short count;        // at least 1
    t_atom *items;      // count entries (owned)
    void **outlets;     // count bang outlets (owned array)
    void **proxies;     // count entries (owned)
    void *reject;
    // This is set at creation when there are no arguments, and again whenever a right inlet sets
    // an int or a float.
    char loose;         // numbers compare truncated; never turned off
    t_atom_long inletnum;
};

t_messlist *s_sel_class = nullptr;

// The item of the right inlet the message came through, or null at the
// left inlet.
t_atom *sel_target(t_sel *x) {
    const t_atom_long i = x->inletnum - 1;
    return (i >= 0 && i < x->count) ? &x->items[i] : nullptr;
}

bool sel_setting(t_sel *x) { return x->inletnum > 0; }

// Bangs the outlet of the first item that `match` accepts.
template <typename Match>
bool sel_first(t_sel *x, Match &&match) {
    // The search stops at the first match, so "sel 1 1" receiving 1 bangs only outlet 0.
    for (short i = 0; i < x->count; ++i) {
        if (match(x->items[i])) {
            outlet_bang(as_outlet(x->outlets[i]));
            return true;
        }
    }
    return false;
}

// In loose mode a float item is truncated before the comparison, so item 2.7 matches int 2.
// Setting a value through a right inlet also turns loose mode on.
void sel_int(t_sel *x, t_atom_long v) {
    if (sel_setting(x)) {
        if (t_atom *a = sel_target(x)) {
            atom_setlong(a, v);
            x->loose = 1;
        }
        return;
    }
    const bool loose = x->loose;
    if (!sel_first(x, [&](const t_atom &m) {
            if (m.type == AT_LONG) return m.value.w_long == v;
            return loose && m.type == AT_FLOAT && static_cast<t_atom_long>(m.value.w_float) == v;
        }))
        outlet_int(as_outlet(x->reject), v);
}

void sel_float(t_sel *x, double f) {
    if (sel_setting(x)) {
        if (t_atom *a = sel_target(x)) {
            atom_setfloat(a, f);
            x->loose = 1;
        }
        return;
    }
    // The cast truncates toward zero, so -2.7 becomes -2. An int item 3 therefore matches 3.9 even
    // when loose mode is off.
    const auto truncated = static_cast<t_atom_long>(f);
    const bool loose = x->loose;
    if (!sel_first(x, [&](const t_atom &m) {
            if (m.type == AT_LONG) return m.value.w_long == truncated;
            if (m.type != AT_FLOAT) return false;
            // A float item matches exactly, or, in loose mode, when both sides truncate to the
            // same value. For example, item 1.2 matches 1.9.
            return m.value.w_float == f || (loose && static_cast<t_atom_long>(m.value.w_float) == truncated);
        }))
        outlet_float(as_outlet(x->reject), f);
}

void sel_setsym(t_sel *x, t_symbol *s) {
    if (t_atom *a = sel_target(x)) atom_setsym(a, s);
}

bool sel_symbol_match(t_sel *x, t_symbol *s) {
    return sel_first(x, [s](const t_atom &m) { return atom_is_symbol(m, s); });
}

// A bang matches an item that is the symbol "bang". An unmatched bang reaches the reject outlet as
// the message "symbol bang".
void sel_bang(t_sel *x) {
    t_symbol *bang = _sym(bang);
    if (sel_setting(x)) {
        sel_setsym(x, bang);
        return;
    }
    if (sel_symbol_match(x, bang)) return;
    t_atom a;
    atom_setsym(&a, bang);
    outlet_anything(as_outlet(x->reject), _sym(symbol), 1, &a);
}

void sel_symbol(t_sel *x, t_symbol *s) {
    if (sel_setting(x)) {
        sel_setsym(x, s);
        return;
    }
    if (sel_symbol_match(x, s)) return;
    t_atom a;
    atom_setsym(&a, s);
    outlet_anything(as_outlet(x->reject), _sym(symbol), 1, &a);
}

// Only the selector is tested. Arguments travel only with a rejected message.
void sel_anything(t_sel *x, t_symbol *s, long argc, t_atom *argv) {
    if (sel_setting(x)) {
        sel_setsym(x, s);
        return;
    }
    if (sel_symbol_match(x, s)) return;
    outlet_anything(as_outlet(x->reject), s, static_cast<short>(argc), argv);
}

void sel_list(t_sel *x, t_symbol *, long argc, t_atom *argv) {
    // A list that arrives through a right inlet is dropped, not stored.
    if (sel_setting(x) || argc <= 0 || !argv) return;
    // The list's second atom is a new value to match its first against.
    if (x->loose && argc >= 2) x->items[0] = argv[1];
    switch (argv[0].type) {
    case AT_LONG: sel_int(x, argv[0].value.w_long); break;
    case AT_FLOAT: sel_float(x, argv[0].value.w_float); break;
    case AT_SYM: sel_anything(x, argv[0].value.w_sym, 0, nullptr); break;
    default: break;
    }
}

// This replaces item 0 with the int and leaves loose mode as it is.
void sel_in1(t_sel *x, t_atom_long n) { atom_setlong(&x->items[0], n); }

void sel_atom_text(const t_atom &a, char *buf, long size) {
    char *text = buf;
    long length = size;
    // The atom is written as text into the caller's buffer; on failure the buffer is left empty.
    if (atom_gettext(1, &a, &length, &text, 0) != KIVO_ERR_NONE) buf[0] = '\0';
}

// The numbering is the same as in route_assist: inlet k sets item k-1, and outlet count is the
// reject outlet.
void sel_assist(t_sel *x, void *, long msg, long arg, char *dst) {
    char item[256];
    char text[512];
    if (msg == 1) {
        if (arg == 0) {
            assist_copy(dst, "Value to be Tested");
        } else if (arg > 0 && arg <= x->count) {
            sel_atom_text(x->items[arg - 1], item, sizeof item);
            std::snprintf(text, sizeof text, "Set Value (%s) to Match", item);
            assist_copy(dst, text);
        }
    } else if (msg == 2) {
        if (arg >= 0 && arg < x->count) {
            sel_atom_text(x->items[arg], item, sizeof item);
            std::snprintf(text, sizeof text, "bang if Input Matches %s", item);
            assist_copy(dst, text);
        } else if (arg == x->count) {
            assist_copy(dst, "Input if Input Doesn't Match");
        }
    }
}

// sel_new sets count only after all three arrays exist, so after a failed creation no proxy slot
// is read.
void sel_free(t_sel *x) {
    if (x->proxies) {
        for (short i = 0; i < x->count; ++i)
            if (x->proxies[i]) object_free(x->proxies[i]);
        sysmem_freeptr(x->proxies);
    }
    if (x->outlets) sysmem_freeptr(x->outlets);
    if (x->items) sysmem_freeptr(x->items);
    x->proxies = nullptr;
    x->outlets = nullptr;
    x->items = nullptr;
}

// This builds the old-style class with c_new and the add* calls; it is handed to obj_new together
// with s_sel_class.
void sel_setup(void *) {
    c_new(sym("sel"), as_method(sel_free), sizeof(t_sel), 0, 0);
    addbang(as_method(sel_bang));
    addint(as_method(sel_int));
    addinx(as_method(sel_in1), 1);
    addfloat(as_method(sel_float));
    addmess(as_method(sel_list), "list", AT_GIMME, 0);
    addmess(as_method(sel_anything), "anything", AT_GIMME, 0);
    addmess(as_method(sel_symbol), "symbol", AT_SYM, 0);
    addmess(as_method(sel_assist), "assist", AT_CANT, 0);
    addmess(as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
}

} // namespace

extern "C" {

void *sel_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_sel *>(obj_new(&s_sel_class, as_method(sel_setup)));
    if (!x) return nullptr;
    x->count = 0;
    x->items = nullptr;
    x->outlets = nullptr;
    x->proxies = nullptr;
    x->inletnum = 0;
    x->loose = 0;
    t_atom zero;
    atom_setlong(&zero, 0);
    // With no arguments the object matches int 0 and starts in loose mode.
    if (argc <= 0 || !argv) {
        argc = 1;
        argv = &zero;
        x->loose = 1;
    }
    const long count = argc > 0x7fff ? 0x7fff : argc;
    // The reject outlet is made first so that it ends up rightmost, left of nothing.
    x->reject = outlet_new(x, nullptr);
    x->items = reinterpret_cast<t_atom *>(sysmem_newptrclear(static_cast<t_ptr_size>(count * sizeof(t_atom))));
    x->outlets = reinterpret_cast<void **>(sysmem_newptrclear(static_cast<t_ptr_size>(count * sizeof(void *))));
    x->proxies = reinterpret_cast<void **>(sysmem_newptrclear(static_cast<t_ptr_size>(count * sizeof(void *))));
    if (!x->items || !x->outlets || !x->proxies) {
        freeobject(&x->ob);
        return nullptr;
    }
    x->count = static_cast<short>(count);
    for (long i = 0; i < count; ++i) x->items[i] = argv[i];
    for (long i = count; i >= 1; --i) x->proxies[i - 1] = proxy_new(x, i, &x->inletnum);
    // The bang outlets are made from last to first, so outlet i ends up at position i, left of the
    // reject outlet.
    for (long i = count - 1; i >= 0; --i) x->outlets[i] = bangout(x);
    return x;
}

void route_initclass(void) {
    // Later calls return here once route's class exists. Routepass shares all its methods, and
    // only its maker marks objects as pass.
    if (s_route_class) return;
    s_route_class = route_class_make("route", as_method(route_new));
    s_routepass_class = route_class_make("routepass", as_method(routepass_new));

    t_class *c = class_new("messfilt", as_method(messfilt_new), nullptr, sizeof(t_messfilt), nullptr,
                           AT_GIMME, 0);
    // If class_new fails, s_messfilt_class stays null.
    if (!c) return;
    class_addmethod(c, as_method(messfilt_bang), "bang", 0);
    class_addmethod(c, as_method(messfilt_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(messfilt_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(messfilt_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(messfilt_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(messfilt_assist), "assist", AT_CANT, 0);
    class_register(sym("box"), c);
    s_messfilt_class = c;
}

} // extern "C"
