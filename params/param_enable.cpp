/*
 * Parameter mode of box classes: the class attribute "parameter_enable",
 * the carrier attribute "valueof" with its parameter_* attributes, the
 * visible "_parameter_*" box attributes, "annotation_name" and the default
 * handlers of parameter-aware messages.
 *
 * Invariants:
 * - The box's "_parameter" entry is stored unowned: the parameter outlives
 *   its box as a bogus parameter, and the name table frees it.
 * - Turning the mode off removes the carrier and the visible attributes but
 *   keeps the parameter (bogus 1); turning it on again reuses it.
 */
#include "params/param_load.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "kivo/atomarray.h"
#include "kernel/interned.h"
#include "kernel/classhelp.h"
#include "kivo/commonsyms.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/dictionary.h"
#include "kivo/hashtab.h"
#include "kivo/jbox.h"
#include "kivo/obex.h"
#include "kivo/parameters.h"
#include "kivo/post.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "params/param_access.h"
#include "params/param_values.h"
#include "patcher/patcher_script.h"
#include "prefs/translation.h"

namespace {

using kivo::classhelp::S;
using kivo::classhelp::M;

// Function pointers pass through the generic method type by way of a
// plain function type, which says the cast is meant.
template <class F> F as(method m) { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m)); }

// One carrier attribute as the inspector sees it. Null texts: not set.
struct CarrierSpec {
    // The sub-attribute's name: the key for param_valueof_subattr_find and for saved settings,
    // and, with a leading "_" added, the name of the box's visible attribute.
    const char *name;
    // Attribute type given to attribute_new. saved_setting_fits reads it to choose its rule:
    // "atom" takes a list, "symbol" takes any single atom, and other types take one number.
    const char *type;
    // For "atom" entries this is the most atoms that saved_setting_fits accepts and that
    // over_limit reports. Any non-zero size makes make_subattr build an offset array in place of a
    // single-value attribute.
    long size;             // 0: single value
    const char *label;     // translated unless short_label
    // Added as the "order" attribute-attribute only when it is 0 or more.
    long order;            // -1: none
    // Added as "save" only when it is 0 or more. object_parameter_add_dummy_attr shows a visible
    // attribute only when save is non-zero and invisible is not set, or when inspector is set.
    long save;             // -1: not set
    // Split at ';' by apply_extra. A "style" value becomes a symbol; the value of any other key is
    // parsed as a long.
    const char *extra;     // "attrattr value; attrattr value" (parsed)
    // Becomes the "default" attribute-attribute. For "symbol" entries the whole text is one
    // symbol; for other types it is parsed into atoms.
    const char *def;       // "default", or null
    // object_parameter_add_dummy_attrs shows an entry for a Blob-type parameter only when this
    // flag is set on it.
    bool blob;             // shown for Blob
    bool file;             // shown for File
    // When set, the label is used as written instead of going through gensym_tr.
    bool short_label;
};

// Table order matters. Entries from index 4 on (parameter_index onward) get the read-only guard
// flag and the first four never do. Inspector entries without an "order" are listed in this
// sequence. saved_setting_fits, over_limit and copy_of_shared all search this table by name.
const CarrierSpec kCarrier[] = {
    {"parameter_order", "long", 0, "Order", 2, 1, nullptr, "0", true, true, false},
    {"parameter_linknames", "char", 0, "Link to Scripting Name", 3, 1, "style onoff", "0", false, false, false},
    {"parameter_longname", "symbol", 0, "Long Name", 4, 1, nullptr, nullptr, true, true, false},
    {"parameter_shortname", "symbol", 0, "Short Name", 5, 1, nullptr, nullptr, true, false, false},
    {"parameter_index", "long", 0, nullptr, -1, -1, nullptr, nullptr, false, false, false},
    {"parameter_path", "symbol", 0, nullptr, -1, -1, nullptr, nullptr, false, false, false},
    {"parameter_type", "long", 0, "Type", 6, 1, "style enumindex; invisible 1; inspector 0; blobenable 0", nullptr,
     false, false, false},
    {"parameter_type_enable", "char", 0, nullptr, -1, -1, "invisible 1", nullptr, false, false, false},
    {"parameter_mmin", "float64", 0, "Min", 7, 1, "invisible 1", "0", false, false, true},
    {"parameter_mmax", "float64", 0, "Max", 7, 1, "invisible 1", "127", false, false, true},
    {"parameter_kivoval", "atom", 256, nullptr, -1, -1, nullptr, nullptr, false, false, false},
    {"parameter_enum", "atom", PARAM_ENUM_MAX, "Enumeration Values", -1, 1, "invisible 1", nullptr, false, false, false},
    {"parameter_range", "atom", PARAM_ENUM_MAX, "Range/Enum", 9, 0, "inspector 1", nullptr, false, false, false},
    {"parameter_lmin", "float64", 0, nullptr, -1, -1, nullptr, nullptr, false, false, false},
    {"parameter_lmax", "float64", 0, nullptr, -1, -1, nullptr, nullptr, false, false, false},
    {"parameter_liveval", "float64", 0, nullptr, -1, -1, nullptr, nullptr, false, false, false},
    {"parameter_modmode", "long", 0, "Modulation Mode", 10, 1, "style enumindex", "0", false, false, false},
    {"parameter_modmin", "float64", 0, "Modulation Min", 11, 1, "invisible 1", "0", false, false, false},
    {"parameter_modmax", "float64", 0, "Modulation Max", 12, 1, "invisible 1", "127", false, false, false},
    {"parameter_modrange", "atom", 2, "Modulation Range", 13, 0, "inspector 1; disabled 1", nullptr, false, false,
     false},
    {"parameter_initial_enable", "char", 0, "Initial Enable", 14, 1, "style onoff", "0", true, true, false},
    {"parameter_initial", "atom", 256, "Initial Value", 15, 1, "inspector 1", nullptr, true, true, false},
    {"parameter_initial_editable", "char", 0, nullptr, -1, -1, "invisible 1; inspector 0", nullptr, false, false,
     false},
    {"parameter_unitstyle", "long", 0, "Unit Style", 16, 1, "style enumindex", "10", false, false, false},
    {"parameter_units", "symbol", 0, "Custom Units", 17, 1, nullptr, "", false, false, false},
    {"parameter_exponent", "float64", 0, "Exponent", 18, 1, nullptr, "1", false, false, false},
    {"parameter_steps", "long", 0, "Steps", 19, 1, nullptr, "0", false, false, false},
    {"parameter_speedlim", "float64", 0, "Update Limit (ms)", 20, 1, nullptr, "1", false, false, false},
    {"parameter_defer", "char", 0, "Defer Automation Output", 21, 1, "style onoff", "0", false, false, false},
    {"parameter_info", "symbol", 0, "Info View Text", 22, 1, "invisible 1", "", false, false, false},
    {"parameter_invisible", "char", 0, "Parameter Visibility", 23, 1, "style enumindex", "0", true, false, false},
    {"parameter_annotation_name", "symbol", 0, "Annotation Name", 0, 1, "invisible 1", "", false, false, false},
    {"parameter_scriptname", "symbol", 0, nullptr, -1, -1, "invisible 1", nullptr, false, false, false},
    {"parameter_mapping_index", "long", 0, "Automapping Index", 24, 1, "showonlyinhost 1", "0", false, false,
     false},
};

// Each text is parsed into the "enumvals" attribute-attribute of the named sub-attribute, which
// gives the names shown for its enumindex style.
const char *const kEnumvals[][2] = {
    {"parameter_type", "Float \"Int (0-255)\" Enum"},
    {"parameter_modmode", "None Unipolar Bipolar Additive Absolute"},
    {"parameter_unitstyle", "Int Float Time Hertz deciBel % Pan Semitones MIDI Custom Native"},
    {"parameter_invisible", "\"Automated and Stored\" \"Stored Only\" \"Hidden\""},
};
// One flag per enum value, added as "enumenabled". parameter_type has no entry here.
const char *const kEnumenabled[][2] = {
    {"parameter_modmode", "1 1 1 1 1"},
    {"parameter_unitstyle", "1 1 1 1 1 1 1 1 1 1 1"},
    {"parameter_invisible", "1 1 1"},
};

// Reads the "_parameter" entry from the box's extension store. The result is null when the box is
// null, when the lookup fails, or when the entry is empty.
t_param_object *param_of(t_object *box) {
    t_object *entry = nullptr;
    if (!box || object_obex_lookup(box, S("_parameter"), &entry) || !entry) return nullptr;
    return reinterpret_cast<t_param_object *>(entry);
}

// A "valueof" attribute counts as the carrier only when it has a "parameter_owner" sub-attribute,
// which object_parameter_enable adds. A plain "valueof" attribute on a box therefore does not
// count.
t_object *carrier_of(t_object *box) {
    t_object *c = box ? object_attr_get(box, S("valueof")) : nullptr;
    return c && object_attr_get(c, S("parameter_owner")) ? c : nullptr;
}

// The box record of an object (itself for a user-interface box).
t_object *box_record(t_object *x) {
    // The record is found under "#B". Without that entry the object stands for itself.
    t_object *b = nullptr;
    if (!object_obex_lookup(x, S("#B"), &b) && b) return b;
    return x;
}

// Attribute-attributes every parameter box has alike (labels, orders,
// styles, defaults of the carrier's sub-attributes and of the box's
// visible attributes) are made once and shared: one object per distinct
// name, type and value, held for the life of the process and stored in
// each attribute's table without ownership. Made per box, they were most
// of what a parameter box cost. A shared one is never changed: a value
// that differs for one box replaces it there with an owned one
// (object_attr_addattr_*), as set_attr_attr_long and set_sub_attr_attr do.
std::mutex s_shared_lock;
// The map is allocated on the heap and never deleted, so shared objects stay reachable while
// static destructors run at exit. The same pattern is used for every shared registry below.
std::unordered_map<std::string, t_object *> &shared_attr_attrs() {
    static auto *m = new std::unordered_map<std::string, t_object *>;
    return *m;
}

// Text that tells atoms apart (empty for objects, which are not shared).
bool atoms_key(std::string &key, long ac, const t_atom *av) {
    // Each atom appends a separator, its type number, ':' and its value. The key for ("order",
    // "long", {2}) is therefore "order", separator, "long", separator, then the type number
    // followed by ":2". %.17g keeps every distinct double distinct. Any other atom type returns
    // false and leaves the key partly built, so the caller must discard it.
    for (long i = 0; i < ac; ++i) {
        key += '\x1f';
        key += std::to_string(atom_gettype(av + i)) + ':';
        switch (atom_gettype(av + i)) {
        case AT_LONG: key += std::to_string(atom_getlong(av + i)); break;
        case AT_FLOAT: {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.17g", atom_getfloat(av + i));
            key += buf;
            break;
        }
        case AT_SYM: key += atom_getsym(av + i)->name; break;
        default: return false;
        }
    }
    return true;
}

// Identical (name, type, atoms) requests return the same object. The lookup and the insert happen
// under one lock, so two threads cannot make two copies of it. Atoms that atoms_key refuses give
// null, and put_attr_attr then falls back to an owned attribute-attribute.
t_object *shared_attr_attr(const char *aa, t_symbol *type, long ac, t_atom *av) {
    std::string key = std::string(aa) + '\x1f' + type->name;
    if (!atoms_key(key, ac, av)) return nullptr;
    std::lock_guard<std::mutex> g(s_shared_lock);
    auto &m = shared_attr_attrs();
    if (auto it = m.find(key); it != m.end()) return it->second;
    t_object *made = attribute_new_atoms(aa, type, 0, ac, av);
    if (made) m.emplace(key, made);
    return made;
}

// The attributes an object holds of its own, made as object_addattr makes
// them when make is set; null without.
t_hashtab *own_attr_table(t_object *x, bool make) {
    // The table is the object's "attributes" extension entry.
    t_object *own = nullptr;
    if (object_obex_lookup(x, _sym(attributes), &own) == KIVO_ERR_NONE && own)
        return reinterpret_cast<t_hashtab *>(own);
    if (!make) return nullptr;
    // When the table cannot be stored in the extension store it is freed, so the caller never
    // holds a table that no one owns.
    t_hashtab *table = hashtab_new(3);
    if (table && object_obex_store(x, _sym(attributes), &table->ob) == KIVO_ERR_NONE) return table;
    if (table) object_free(table);
    return nullptr;
}

// The attribute object target gets the attribute-attribute aa, shared.
bool put_attr_attr_on(t_object *target, const char *aa, t_symbol *type, long ac, t_atom *av) {
    // The entry is stored with HASHTAB_FLAG_NOFREE, so freeing the attribute's table leaves the
    // shared object alive for the other boxes. The result is false when the atoms cannot be shared
    // or target is null.
    t_object *shared = shared_attr_attr(aa, type, ac, av);
    t_hashtab *table = shared && target ? own_attr_table(target, true) : nullptr;
    return table && hashtab_storeflags(table, gensym(aa), shared, HASHTAB_FLAG_NOFREE) == KIVO_ERR_NONE;
}

// x's attribute `attr` gets the attribute-attribute aa, shared.
void put_attr_attr(t_object *x, const char *attr, const char *aa, t_symbol *type, long ac, t_atom *av) {
    t_object *target = nullptr;
    // The attribute is made x's own before its table is touched, so a class-level attribute is not
    // altered for every instance.
    if (object_attr_enforcelocal(x, gensym(attr)) == KIVO_ERR_NONE &&
        (target = object_attr_get(x, gensym(attr))) != nullptr && put_attr_attr_on(target, aa, type, ac, av))
        return;
    // This is the fallback when sharing fails: an attribute-attribute that x owns.
    object_attr_addattr_atoms(x, attr, aa, type, 0, ac, av);
}

void add_attr_attr(t_object *x, const char *attr, const char *aa, const char *type, const char *value) {
    // The text is parsed into a freshly allocated atom array, which is freed once it has been
    // stored.
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, value);
    put_attr_attr(x, attr, aa, gensym(type), ac, av);
    if (av) sysmem_freeptr(av);
}

// Labels go through gensym_tr when translate is set, so the shared object is keyed by the
// translated symbol.
void add_label(t_object *x, const char *attr, const char *text, bool translate) {
    t_atom a;
    atom_setsym(&a, translate ? gensym_tr(text) : gensym(text));
    put_attr_attr(x, attr, "label", S("symbol"), 1, &a);
}

void add_category(t_object *x, const char *attr, t_symbol *category) {
    t_atom a;
    atom_setsym(&a, category);
    put_attr_attr(x, attr, "category", S("symbol"), 1, &a);
}

// "style onoff; invisible 1" -> attribute-attributes.
void apply_extra(t_object *x, const char *attr, const char *extra) {
    // Example: "style enumindex; invisible 1; inspector 0" gives style=enumindex (symbol),
    // invisible=1 and inspector=0 (longs). Leading spaces of each item are trimmed. An item
    // without a space has no value and is skipped. start moving past the end of the text ends the
    // loop.
    if (!extra) return;
    std::string all = extra;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        std::string item = all.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        if (size_t sp = item.find(' '); sp != std::string::npos) {
            std::string key = item.substr(0, sp), value = item.substr(sp + 1);
            const bool sym = key == "style";
            add_attr_attr(x, attr, key.c_str(), sym ? "symbol" : "long", value.c_str());
        }
        start = end + 1;
    }
}

// Settings reach the parameter from files (the box's saved set-up and its
// saved attribute-attributes) as well as from messages. Atoms that cannot
// stand for the attribute's value are refused: objects or dictionaries,
// a symbol for a number, a list for a single value, more atoms than the
// attribute holds. A number for a symbol is left to the symbol's setter.
bool saved_setting_fits(t_symbol *key, long ac, const t_atom *av) {
    // Worked cases: parameter_mmin with {7.5} passes and with a symbol fails. parameter_modrange
    // (size 2) with 3 atoms fails. parameter_longname with a number passes. An unknown key or zero
    // atoms always fails, so callers that pass no atoms must skip this check.
    const CarrierSpec *spec = nullptr;
    for (const CarrierSpec &s : kCarrier)
        if (key && !std::strcmp(s.name, key->name)) spec = &s;
    if (!spec || ac < 1 || !av) return false;
    for (long i = 0; i < ac; ++i) {
        const long t = atom_gettype(av + i);
        if (t != AT_LONG && t != AT_FLOAT && t != AT_SYM) return false;
    }
    if (!std::strcmp(spec->type, "atom")) return ac <= spec->size;
    if (ac != 1) return false;
    return !std::strcmp(spec->type, "symbol") || atom_gettype(av) != AT_SYM;
}

// The limit a saved list setting goes over, or 0: said as such, not as a
// value of the wrong type.
long over_limit(t_symbol *key, long ac) {
    // Only "atom" entries have a limit. parameter_modrange with 3 atoms gives 2 and with 2 atoms
    // gives 0. Every non-list type gives 0.
    for (const CarrierSpec &s : kCarrier)
        if (key && !std::strcmp(s.name, key->name))
            return !std::strcmp(s.type, "atom") && ac > s.size ? s.size : 0;
    return 0;
}

// Setter of every carrier sub-attribute: checks the atoms, then hands them
// to the accessor's setter of that name. No atoms pass through: some
// setters act on a bare message (the scripting name).
t_kivo_err checked_subattr_set(t_object *carrier, t_object *attr, long ac, t_atom *av) {
    // The attribute's own name, asked through its "getname" method, selects the accessor. A call
    // with no atoms skips the checks and reaches the setter bare; object_parameter_enable_set
    // relies on this to generate a scripting name. The error names the owner box's class, or
    // "valueof" when there is no owner.
    auto *name = attr ? static_cast<t_symbol *>(object_method(attr, gensym("getname"))) : nullptr;
    const t_param_valueof_subattr *acc = name ? param_valueof_subattr_find(name) : nullptr;
    if (!acc || !acc->set) return KIVO_ERR_GENERIC;
    if (ac > 0 && !saved_setting_fits(name, ac, av)) {
        t_object *box = carrier ? object_attr_getobj(carrier, gensym("parameter_owner")) : nullptr;
        if (const long limit = over_limit(name, ac))
            object_error(box, "%s: \"%s\": %ld values, more than the limit of %ld",
                         box ? object_classname(box)->name : "valueof", name->name, ac, limit);
        else
            object_error(box, "%s: \"%s\" does not take a value of that type",
                         box ? object_classname(box)->name : "valueof", name->name);
        return KIVO_ERR_GENERIC;
    }
    using setter = t_kivo_err (*)(t_object *, t_object *, long, t_atom *);
    // The cast goes through a plain function type, as in the as() helper.
    return reinterpret_cast<setter>(reinterpret_cast<void (*)()>(acc->set))(carrier, attr, ac, av);
}

// The getter comes straight from the accessor table. The setter is replaced by checked_subattr_set
// whenever the accessor has one, so every write is checked. An entry with no accessor gets
// neither. Arrays use size as their atom capacity, with zero offsets, so the accessors do all the
// storing.
t_object *make_subattr(const CarrierSpec &s, long flags) {
    const t_param_valueof_subattr *acc = param_valueof_subattr_find(gensym(s.name));
    method get = acc ? acc->get : nullptr;
    method set = acc && acc->set ? M(checked_subattr_set) : nullptr;
    if (s.size > 0) return attr_offset_array_new(s.name, gensym(s.type), s.size, flags, get, set, 0, 0);
    return attribute_new(s.name, gensym(s.type), flags, get, set);
}

// Values are set on the parameter object itself, not on the carrier, so no box-side setter runs.
// Speed-limit cases: 0 becomes 1.0, -5 becomes 1.0, 3 stays 3, and a symbol is left to
// saved_setting_fits to refuse.
void apply_saved_setting(t_object *box, t_param_object *p, t_symbol *key, long ac, t_atom *av) {
    // A speed limit saved as 0 (or less), integer or float, means "no
    // limit", which is the 1 ms floor: 0 would make every tick wait.
    t_atom floor;
    if (key == S("parameter_speedlim") && ac == 1 && av && atom_gettype(av) != AT_SYM && atom_getfloat(av) <= 0) {
        atom_setfloat(&floor, 1.0);
        av = &floor;
    }
    if (saved_setting_fits(key, ac, av)) object_attr_setvalueof(&p->ob, key, ac, av);
    else if (const long limit = over_limit(key, ac))
        object_error(box, "%s: ignoring saved parameter setting \"%s\": %ld values, more than the limit of %ld",
                     object_classname(box)->name, key->name, ac, limit);
    else object_error(box, "%s: ignoring saved parameter setting \"%s\" of the wrong type",
                      object_classname(box)->name, key ? key->name : "");
}

// The carrier's sub-attributes with their attribute-attributes, made on
// carrier (a box's, or a template shared by boxes).
void fill_subattrs(t_object *carrier, long guarded) {
    // Entries 0 to 3 always get flags 0. An attribute that object_addattr refuses is freed and
    // skipped, so none of its attribute-attributes are made.
    for (size_t i = 0; i < sizeof kCarrier / sizeof kCarrier[0]; ++i) {
        const CarrierSpec &s = kCarrier[i];
        t_object *a = make_subattr(s, i >= 4 ? guarded : 0);
        if (!a) continue;
        if (object_addattr(carrier, a) != KIVO_ERR_NONE) {
            object_free(a);
            continue;
        }
        if (s.label) add_label(carrier, s.name, s.label, !s.short_label);
        // The numbers are turned into text and parsed back, so they reach put_attr_attr as long
        // atoms.
        if (s.order >= 0) add_attr_attr(carrier, s.name, "order", "long", std::to_string(s.order).c_str());
        if (s.save >= 0) add_attr_attr(carrier, s.name, "save", "long", std::to_string(s.save).c_str());
        apply_extra(carrier, s.name, s.extra);
        if (s.blob) add_attr_attr(carrier, s.name, "showforblob", "long", "1");
        if (s.file) add_attr_attr(carrier, s.name, "showforfile", "long", "1");
        for (const auto &e : kEnumvals)
            if (!std::strcmp(e[0], s.name)) add_attr_attr(carrier, s.name, "enumvals", "symbol", e[1]);
        for (const auto &e : kEnumenabled)
            if (!std::strcmp(e[0], s.name)) add_attr_attr(carrier, s.name, "enumenabled", "long", e[1]);
    }
    // Defaults are added in a second pass, after every sub-attribute exists on the carrier.
    for (const CarrierSpec &s : kCarrier)
        if (s.def) {
            const bool sym = !std::strcmp(s.type, "symbol");
            if (sym) {
                t_atom v;
                // A symbol default is made with gensym instead of being parsed, so its text stays
                // one symbol.
                atom_setsym(&v, gensym(s.def));
                put_attr_attr(carrier, s.name, "default", S("symbol"), 1, &v);
            } else {
                add_attr_attr(carrier, s.name, "default", s.type, s.def);
            }
        }
}

// Sub-attributes shared by the carriers of parameter boxes: one template
// carrier per guard flag, made once and kept for the life of the process.
// A box's carrier holds them without owning them; the first change to one
// of them for one box gives that box a copy (param_attr_own).
struct SharedSubattrs {
    // The key is the guard flag passed to fill_subattrs, 0 or 0x200 as chosen in
    // object_parameter_enable.
    std::map<long, t_object *> templates;     // guard flag -> template carrier
    // shared_kind reads this map to recognise a shared sub-attribute and to learn which guard flag
    // a copy must get.
    std::unordered_map<t_object *, long> guard; // shared sub-attribute -> its guard flag
};
// This registry is allocated once and never freed, like the one above.
SharedSubattrs &shared_subattrs() {
    static auto *s = new SharedSubattrs;
    return *s;
}

// Visible attributes shared by parameter boxes: one per name and set of
// attribute-attributes, kept for the life of the process; a box's own
// copy is made when one of them changes for it (param_attr_own).
struct SharedDummies {
    // The key is the visible name, then, for each copied attribute-attribute, a '\x1e' separator,
    // its name and its atoms key. Two boxes whose carriers agree on all of these get the same
    // object.
    std::unordered_map<std::string, t_object *> by_key;
    // This set holds every shared visible attribute, including variants. shared_kind uses it to
    // tell them from a box's own.
    std::unordered_set<t_object *> all;
};
SharedDummies &shared_dummies() {
    static auto *d = new SharedDummies;
    return *d;
}

// A visible attribute with the copied attribute-attributes (entries with
// no atoms are left out), its category and its three flags, all shared.
template <class C> t_object *new_dummy_attr(const char *vname, C *copied, size_t n) {
    // The attribute is always of type "atom", whatever the carrier's type is. Its accessors look
    // up the carrier attribute by stripping the leading "_" from its name.
    t_object *a = attribute_new(vname, S("atom"), 0, M(object_parameter_dummy_attr_get),
                                M(object_parameter_dummy_attr_set));
    if (!a) return nullptr;
    for (size_t i = 0; i < n; ++i)
        if (copied[i].ac > 0) put_attr_attr_on(a, copied[i].aa, S("atom"), copied[i].ac, copied[i].av);
    t_atom v;
    atom_setsym(&v, gensym_tr("Parameter"));
    put_attr_attr_on(a, "category", S("symbol"), 1, &v);
    atom_setlong(&v, 1);
    // All three flags are set to long 1.
    for (const char *aa : {"hidefromquickref", "nofreeze", "dragdisabled"}) put_attr_attr_on(a, aa, S("long"), 1, &v);
    return a;
}

// Returns false when the template or the carrier's table cannot be made; object_parameter_enable
// then builds owned sub-attributes instead.
bool share_subattrs(t_object *carrier, long guarded) {
    t_object *tmpl = nullptr;
    {
        std::lock_guard<std::mutex> g(s_shared_lock);
        SharedSubattrs &sh = shared_subattrs();
        auto it = sh.templates.find(guarded);
        if (it != sh.templates.end()) {
            tmpl = it->second;
        } else {
            // The template is a "valueof" attribute, made like a real carrier, so the
            // sub-attributes sit on an attribute object just as they do for a box.
            tmpl = attribute_new("valueof", S("float64"), 0, M(object_valueof_get), M(object_valueof_set));
            if (!tmpl) return false;
            sh.templates.emplace(guarded, tmpl);
        }
    }
    t_hashtab *mine = own_attr_table(carrier, true);
    if (!mine) return false;
    // Built outside the lock: its attribute-attributes take it.
    static std::once_flag filled[2];
    // call_once makes concurrent first callers wait until the template is filled, so no carrier
    // ever copies a half-built set. Registering each sub-attribute's guard lets param_attr_own
    // rebuild it with the same flags.
    std::call_once(filled[guarded ? 1 : 0], [&] {
        fill_subattrs(tmpl, guarded);
        std::lock_guard<std::mutex> g(s_shared_lock);
        for (const CarrierSpec &s : kCarrier)
            if (t_object *a = object_attr_get(tmpl, gensym(s.name))) shared_subattrs().guard[a] = guarded;
    });
    // Only the table entries are stored, each with NOFREE, so the carrier never frees the
    // template's sub-attributes. Entries the template failed to add are simply missing.
    for (const CarrierSpec &s : kCarrier)
        if (t_object *a = object_attr_get(tmpl, gensym(s.name)))
            hashtab_storeflags(mine, gensym(s.name), a, HASHTAB_FLAG_NOFREE);
    return true;
}

// A null symbol gives 0. "_parameter_order" matches "_parameter_", but "valueof" does not.
long symbol_starts(t_symbol *s, const char *prefix) {
    return s && std::strncmp(s->name, prefix, std::strlen(prefix)) == 0;
}

} // namespace

extern "C" {

// ---- classes

t_kivo_err class_parameter_init(t_class *c) {
    // While the sticky category is active, attributes that the class adds take the "Parameter"
    // category. It is cleared at the end whether or not it was set.
    if (!c) return KIVO_ERR_INVALID_PTR;
    t_object *category = attribute_new_atoms("category", S("symbol"), 0, 0, nullptr);
    if (category) {
        t_atom a;
        atom_setsym(&a, gensym_tr("Parameter"));
        object_attr_setvalueof(category, S("category"), 1, &a);
        // attribute_new_atoms with no atoms leaves the value unset.
        if (class_sticky(c, S("sticky_attr"), S("category"), category) != KIVO_ERR_NONE) object_free(category);
    }
    // This adds the class-wide on/off attribute. Its value lives in the parameter's enabled field,
    // not in the box.
    t_object *attr = attribute_new("parameter_enable", S("char"), 0, M(object_parameter_enable_get),
                                   M(object_parameter_enable_set));
    if (attr && class_addattr(c, attr) != KIVO_ERR_NONE) object_free(attr);
    if (attr) {
        class_attr_addattr_parse(c, "parameter_enable", "style", S("symbol"), 0, "onoff");
        t_atom a;
        atom_setsym(&a, gensym_tr("Parameter Mode Enable"));
        class_attr_addattr_atoms(c, "parameter_enable", "label", S("symbol"), 0, 1, &a);
        class_attr_addattr_parse(c, "parameter_enable", "order", S("long"), 0, "1");
        class_attr_addattr_parse(c, "parameter_enable", "save", S("long"), 0, "1");
        atom_setsym(&a, gensym_tr("Parameter"));
        class_attr_addattr_atoms(c, "parameter_enable", "category", S("symbol"), 0, 1, &a);
    }
    class_sticky_clear(c, S("sticky_attr"), S("category"));
    return KIVO_ERR_NONE;
}

t_kivo_err object_parameter_alloc(void *x) {
    // The parameter type comes from the class's "paramtype" extra as an int32. When the class has
    // none, the type is Blob.
    auto *ob = static_cast<t_object *>(x);
    if (!ob) return KIVO_ERR_INVALID_PTR;
    long type = PARAM_TYPE_BLOB;
    if (auto *pt = static_cast<int32_t *>(class_extra_lookup(object_class(ob), S("paramtype")))) type = *pt;
    return object_parameter_init(ob, type);
}

// ---- turning parameter mode on and off

t_kivo_err object_parameter_enable_get(t_object *box, t_object *, long *ac, t_atom **av) {
    if (!ac || !av) return KIVO_ERR_GENERIC;
    // When the caller supplies no array, one atom is allocated. A supplied array is reused as is
    // and must hold at least one atom.
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom))));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = 1;
    t_param_object *p = param_of(box);
    // A box that never had a parameter reads as 0.
    atom_setlong(*av, p ? p->enabled : 0);
    return KIVO_ERR_NONE;
}

t_kivo_err object_parameter_enable_set(t_object *box, t_object *, long ac, t_atom *av) {
    if (!box || ac < 1 || !av) return KIVO_ERR_NONE;
    const long value = atom_getlong(av);
    // A parameter is created only when turning the mode on. Setting 0 on a box that never had one
    // returns without doing anything.
    t_param_object *p = object_parameter_lookup(box, value != 0);
    if (!p) return KIVO_ERR_NONE;
    p->enabled = static_cast<char>(value);
    // Order when turning off: the visible attributes go first, then the parameter is marked
    // bogus-off, then the carrier and annotation_name are removed by object_parameter_free.
    if (!value) {
        object_parameter_remove_dummy_attrs(box);
        t_atom a;
        atom_setlong(&a, PARAM_BOGUS_OFF);
        object_attr_setvalueof(&p->ob, S("parameter_bogus"), 1, &a);
        object_parameter_free(box);
        return KIVO_ERR_NONE;
    }
    // object_parameter_scriptname_set, called below, reads the box through p->owner.
    p->owner = box;
    // A carrier that already exists is kept, so turning the mode on twice does not add a second
    // one.
    if (!carrier_of(box)) object_parameter_enable(box, p);
    t_object *carrier = carrier_of(box);
    if (!carrier) return KIVO_ERR_GENERIC;
    // A parameter turned off earlier is attached to the box again (object_parameter_free detached
    // it) and marked active.
    if (p->parameter_bogus == PARAM_BOGUS_OFF) {
        object_attach_byptr(box, p);
        t_atom a;
        atom_setlong(&a, PARAM_BOGUS_ACTIVE);
        object_attr_setvalueof(&p->ob, S("parameter_bogus"), 1, &a);
    }
    // For a parameter not yet loaded, the scripting name is cleared and then generated, and the
    // long name and type are pushed back through the carrier so that their setters run.
    if (!p->loaded) {
        object_attr_setvalueof(carrier, S("parameter_scriptname"), 0, nullptr);
        object_parameter_scriptname_set(carrier, nullptr, 0, nullptr);
        t_atom a;
        atom_setsym(&a, p->parameter_longname);
        object_attr_setvalueof(carrier, S("parameter_longname"), 1, &a);
        atom_setlong(&a, p->parameter_type);
        object_attr_setvalueof(carrier, S("parameter_type"), 1, &a);
    }
    // The visible attributes come last, because they read the carrier's attribute-attributes and
    // the parameter type.
    object_parameter_add_dummy_attrs(box);
    return KIVO_ERR_NONE;
}

t_param_object *object_parameter_lookup(t_object *box, long create) {
    if (!box) return nullptr;
    if (t_param_object *p = param_of(box)) return p;
    if (!create) return nullptr;
    // From here on the parameter is new. Saved settings are applied before it is stored under
    // "_parameter".
    t_param_object *p = param_object_new(box);
    if (!p) {
        object_error(box, "%s: could not create parameter object", object_classname(box)->name);
        return nullptr;
    }
    t_object *d = nullptr;
    if (!object_obex_lookup(box, S("_parameter_dictionary"), &d) && d) {
        auto *dict = reinterpret_cast<t_dictionary *>(d);
        // These four keys are applied first, so that the ordered pass applies every other saved
        // key after them. Each one is deleted from the dictionary so that pass does not apply it a
        // second time.
        for (const char *first : {"parameter_linknames", "parameter_type", "parameter_mmin", "parameter_mmax"}) {
            long ac = 0;
            t_atom *av = nullptr;
            if (!dictionary_getatoms(dict, S(first), &ac, &av)) {
                apply_saved_setting(box, p, S(first), ac, av);
                dictionary_deleteentry(dict, S(first));
            }
        }
        long n = 0;
        t_symbol **keys = nullptr;
        dictionary_getkeys_ordered(dict, &n, &keys);
        for (long i = 0; i < n; ++i) {
            long ac = 0;
            t_atom *av = nullptr;
            if (!dictionary_getatoms(dict, keys[i], &ac, &av)) apply_saved_setting(box, p, keys[i], ac, av);
        }
        if (keys) dictionary_freekeys(dict, n, keys);
        // The saved set-up is used once: it is removed from the extension store and freed.
        object_obex_chuck(box, S("_parameter_dictionary"));
        object_free(d);
    } else {
        t_atom a;
        // Without a saved set-up the parameter starts as Blob.
        atom_setlong(&a, PARAM_TYPE_BLOB);
        object_attr_setvalueof(&p->ob, S("parameter_type"), 1, &a);
    }
    object_attach_byptr_register(p, box, S("box"));
    // A box that is not a user-interface box has a separate record under "#B", and the parameter
    // is attached to that record as well.
    if (!class_is_ui(object_class(box))) {
        t_object *record = nullptr;
        if (!object_obex_lookup(box, S("#B"), &record) && record && record != box) object_attach_byptr(p, record);
    }
    // The parameter is stored only after its settings are applied, so param_of finds it only once
    // set up. Flags 2 store it unowned.
    object_obex_storeflags(box, S("_parameter"), &p->ob, 2);
    return p;
}

t_kivo_err object_parameter_enable(t_object *box, t_param_object *p) {
    if (!box || !p) return KIVO_ERR_INVALID_PTR;
    // The carrier starts as an attribute of the box with valueof's own accessors.
    t_object *carrier = attribute_new("valueof", S("float64"), 0, M(object_valueof_get),
                                      M(object_valueof_set));
    if (!carrier) return KIVO_ERR_GENERIC;
    if (object_addattr(box, carrier) != KIVO_ERR_NONE) {
        object_free(carrier);
        return KIVO_ERR_GENERIC;
    }
    // Once added, the attribute is looked up again, and that is the object the rest of the code
    // uses.
    carrier = object_attr_get(box, S("valueof"));
    if (!carrier) return KIVO_ERR_GENERIC;
    // The box is attached to its carrier, and object_parameter_free detaches it. The parameter
    // caches the carrier so lookups can skip the box.
    object_attach_byptr_register(box, carrier, S("nobox"));
    p->carrier_cache = carrier;
    p->carrier_cache_valid = 1;
    add_attr_attr(box, "valueof", "invisible", "long", "1");
    add_label(box, "valueof", "Parameter Value", true);
    add_attr_attr(box, "valueof", "save", "long", "0");
    add_attr_attr(box, "valueof", "default", "float64", "0");
    add_category(box, "valueof", gensym_tr("Parameter"));
    add_attr_attr(box, "valueof", "attr_attr_save", "long", "1");

    // The carrier's accessors reach the box, and from it "_parameter", through this object
    // attribute. carrier_of also needs it to recognise the carrier.
    t_object *owner = attribute_new("parameter_owner", S("object"), 0, nullptr, nullptr);
    if (owner && object_addattr(carrier, owner) != KIVO_ERR_NONE) object_free(owner);
    object_attr_setobj(carrier, S("parameter_owner"), box);

    // Read-only parameters give 0x200 as the flags of the sub-attributes from index 4 on and of
    // annotation_name. Writable ones give 0.
    const long guarded = p->readonly ? 0x200 : 0;
    const method override = class_method(object_class(box), S("parameter_attr_override"));
    // A class whose parameter_attr_override is only method_false counts as having no override.
    const bool overridden = override && override != M(method_false);
    // A class that changes the sub-attributes itself gets its own; every
    // other box shares them until one of its own is changed.
    if (overridden || !share_subattrs(carrier, guarded)) fill_subattrs(carrier, guarded);
    {
        // These two values are set per box after sharing. They go through the accessors, so the
        // shared sub-attributes are not changed by them.
        t_atom v;
        atom_setlong(&v, p->parameter_type_enable);
        object_attr_setvalueof(carrier, S("parameter_type_enable"), 1, &v);
        atom_setlong(&v, 1);
        object_attr_setvalueof(carrier, S("parameter_initial_editable"), 1, &v);
    }
    // The override gets the box and a complete carrier whose sub-attributes are its own, so it can
    // change them in place.
    if (overridden) override(box, carrier);

    // annotation_name takes the same guard flag as the guarded sub-attributes.
    t_object *annot = attribute_new("annotation_name", S("symbol"), guarded,
                                    M(object_annotation_name_get),
                                    M(object_annotation_name_set));
    if (annot && object_addattr(box, annot) != KIVO_ERR_NONE) object_free(annot);
    else if (annot) {
        add_label(box, "annotation_name", "Annotation Name", true);
        add_category(box, "annotation_name", gensym_tr("Description"));
        add_attr_attr(box, "annotation_name", "save", "long", "1");
    }
    return KIVO_ERR_NONE;
}

t_kivo_err object_parameter_scriptname_set(t_object *carrier, t_object *, long ac, t_atom *av) {
    // Nothing happens without a parameter or an owner box. The name goes on the box record, not on
    // the object.
    t_param_object *p = carrier ? param_access_carrier_parameter(carrier) : nullptr;
    if (!p || !p->owner) return KIVO_ERR_NONE;
    t_object *box = box_record(p->owner);
    if (ac > 0 && av) {
        t_symbol *s = atom_getsym(av);
        // Setting the name the box already has does nothing, including skipping the linknames step
        // below.
        if (!s || s == jbox_get_varname(box)) return KIVO_ERR_NONE;
        jbox_set_varname(box, s);
    } else {
        // With no atoms, a name is made only when the box has none. Example: a box whose class is
        // "newobj" takes its base name from the owner's class name, and the patcher makes that
        // unique.
        t_symbol *now = jbox_get_varname(box);
        if (!now || now == KSYM("")) {
            t_symbol *base = jbox_get_kivoclass(box);
            if (base == S("newobj") || !base || base == KSYM("")) base = object_classname(p->owner);
            t_object *patcher = jbox_get_patcher(box);
            t_symbol *name = patcher ? jpatcher_uniqueboxname(patcher, base) : base;
            if (name && name != KSYM("")) jbox_set_varname(box, name);
        }
    }
    // When names are linked, linknames is set to 1 again after the name has changed.
    if (p->parameter_linknames) object_attr_setlong(carrier, S("parameter_linknames"), 1);
    return KIVO_ERR_NONE;
}

// ---- the visible attributes

void object_parameter_add_dummy_attrs(t_object *box) {
    t_object *carrier = carrier_of(box);
    t_param_object *p = param_of(box);
    if (!carrier || !p) return;
    // Types beyond File get no visible attributes.
    if (p->parameter_type > PARAM_TYPE_FILE) return;
    const bool in_host = object_parameter_is_in_host(box) != 0;
    for (const CarrierSpec &s : kCarrier) {
        t_symbol *name = gensym(s.name);
        if (!object_attr_get(carrier, name)) continue;
        // With the attribute-attributes from kCarrier, a Blob parameter shows only entries with
        // blob set, such as order and the long name, and a File parameter only entries with file
        // set.
        if (p->parameter_type == PARAM_TYPE_BLOB && !object_attr_attr_getlong(carrier, name, S("showforblob"))) continue;
        if (p->parameter_type == PARAM_TYPE_FILE && !object_attr_attr_getlong(carrier, name, S("showforfile"))) continue;
        // Entries marked showonlyinhost appear only when the box is in a host.
        if (object_attr_attr_getlong(carrier, name, S("showonlyinhost")) && !in_host) continue;
        object_parameter_add_dummy_attr(box, carrier, name);
    }
}

void object_parameter_add_dummy_attr(t_object *box, t_object *carrier, t_symbol *name) {
    if (!box || !carrier || !name) return;
    const bool saved = object_attr_attr_getlong(carrier, name, S("save")) != 0;
    const bool invisible = object_attr_attr_getlong(carrier, name, S("invisible")) != 0;
    const bool inspector = object_attr_attr_getlong(carrier, name, S("inspector")) != 0;
    // Worked cases: parameter_range (save 0, inspector 1) is shown, parameter_mmin (save 1,
    // invisible 1) is not, and parameter_index (no save) is not.
    if (!((saved && !invisible) || inspector)) return;
    std::string vname = std::string("_") + name->name;
    t_symbol *vs = gensym(vname.c_str());
    // A box that already has the visible attribute keeps it.
    if (object_attr_get(box, vs)) return;
    // The attribute-attributes it takes from the carrier, which decide
    // which shared visible attribute it is.
    struct Copied {
        const char *aa;
        long ac = 0;
        t_atom *av = nullptr;
    };
    // Only these attribute-attributes are copied, and they alone decide which shared visible
    // attribute a box gets.
    Copied copied[] = {{"order"}, {"disabled"}, {"label"}, {"style"}, {"default"}, {"enumvals"}, {"enumenabled"}};
    std::string key = vname;
    bool shareable = true;
    for (Copied &c : copied) {
        if (!object_attr_attr_get(carrier, name, S(c.aa))) continue;
        // An attribute-attribute that cannot be read, or that holds no atoms, is treated as absent
        // both in the key and in the copy.
        if (object_attr_attr_getvalueof(carrier, name, S(c.aa), &c.ac, &c.av) || c.ac <= 0 || !c.av) {
            if (c.av) sysmem_freeptr(c.av);
            c.ac = 0;
            c.av = nullptr;
            continue;
        }
        key += '\x1e';
        key += c.aa;
        // One object atom makes the whole key unshareable, and the box then gets its own
        // attribute.
        shareable = shareable && atoms_key(key, c.ac, c.av);
    }
    t_object *shared = nullptr;
    // The lookup is done under the lock and the build outside it, because new_dummy_attr's
    // put_attr_attr_on takes the same lock.
    if (shareable) {
        std::lock_guard<std::mutex> g(s_shared_lock);
        auto &m = shared_dummies();
        if (auto it = m.by_key.find(key); it != m.by_key.end()) shared = it->second;
    }
    if (!shared && shareable) {
        shared = new_dummy_attr(vname.c_str(), copied, sizeof copied / sizeof copied[0]);
        if (shared) {
            std::lock_guard<std::mutex> g(s_shared_lock);
            auto &m = shared_dummies();
            if (auto [it, made] = m.by_key.emplace(key, shared); !made) {
                object_free(shared); // another thread made it first
                shared = it->second;
            } else {
                m.all.insert(shared);
            }
        }
    }
    // A shared attribute is stored in the box's own table with NOFREE, and not through
    // object_addattr. "attr_added" is therefore sent by hand.
    if (shared) {
        if (t_hashtab *table = own_attr_table(box, true);
            table && hashtab_storeflags(table, vs, shared, HASHTAB_FLAG_NOFREE) == KIVO_ERR_NONE)
            object_notify(box, gensym("attr_added"), shared);
    } else if (t_object *a = new_dummy_attr(vname.c_str(), copied, sizeof copied / sizeof copied[0])) {
        // An unshareable attribute is added the normal way and belongs to the box.
        if (object_addattr(box, a) != KIVO_ERR_NONE) object_free(a);
    }
    // Frees the copied atoms on every path, whether or not an attribute was made.
    for (Copied &c : copied)
        if (c.av) sysmem_freeptr(c.av);
}

// Removes every attribute whose name starts with "_parameter_", whatever made it.
void object_parameter_remove_dummy_attrs(t_object *box) {
    if (!box) return;
    long n = 0;
    t_symbol **names = nullptr;
    if (object_attr_getnames(box, &n, &names) != KIVO_ERR_NONE) return;
    for (long i = 0; i < n; ++i)
        if (symbol_starts(names[i], "_parameter_")) object_deleteattr(box, names[i]);
    if (names) sysmem_freeptr(names);
}

// The carrier attribute behind a visible one, or null.
static t_symbol *dummy_target(t_object *attr) {
    // Strips the leading "_": "_parameter_order" gives "parameter_order". Any other name gives
    // null.
    auto *name = attr ? static_cast<t_symbol *>(object_method(attr, S("getname"))) : nullptr;
    if (!symbol_starts(name, "_parameter_")) return nullptr;
    return gensym(name->name + 1);
}

t_kivo_err object_parameter_dummy_attr_get(t_object *box, t_object *attr, long *ac, t_atom **av) {
    t_symbol *target = dummy_target(attr);
    t_object *carrier = carrier_of(box);
    if (!target || !carrier) return KIVO_ERR_GENERIC;
    return object_attr_getvalueof(carrier, target, ac, av);
}

// A parameter that already has an index is marked dirty. The write then goes through the carrier,
// so checked_subattr_set checks it.
t_kivo_err object_parameter_dummy_attr_set(t_object *box, t_object *attr, long ac, t_atom *av) {
    t_symbol *target = dummy_target(attr);
    t_object *carrier = carrier_of(box);
    if (!target || !carrier) return KIVO_ERR_GENERIC;
    if (t_param_object *p = param_of(box); p && p->parameter_index >= 0) p->parameter_dirty = 1;
    return object_attr_setvalueof(carrier, target, ac, av);
}

void object_parameter_free(t_object *box) {
    if (!box) return;
    // The parameter is detached from the box and all three caches are cleared, so no pointer into
    // the removed carrier is used later. The "_parameter" entry itself stays in place.
    if (t_param_object *p = param_of(box)) {
        object_detach_byptr(box, p);
        p->carrier_cache = p->plugdevice_cache = p->hub_cache = nullptr;
        p->carrier_cache_valid = p->plugdevice_cache_valid = p->hub_cache_valid = 0;
    }
    if (t_object *carrier = carrier_of(box)) {
        object_detach_byptr(box, carrier);
        object_deleteattr(box, S("valueof"));
        object_deleteattr(box, S("annotation_name"));
    }
}

t_kivo_err object_annotation_name_get(t_object *box, t_object *, long *ac, t_atom **av) {
    if (!ac || !av) return KIVO_ERR_GENERIC;
    // Follows the same allocation rule as object_parameter_enable_get.
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom))));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = 1;
    t_param_object *p = param_of(box);
    atom_setsym(*av, p ? p->parameter_annotation_name : KSYM(""));
    return KIVO_ERR_NONE;
}

t_kivo_err object_annotation_name_set(t_object *box, t_object *, long ac, t_atom *av) {
    t_param_object *p = param_of(box);
    if (!p) return KIVO_ERR_NONE;
    t_atom a;
    // A missing or non-symbol value is stored as the empty symbol.
    atom_setsym(&a, ac > 0 && av && atom_gettype(av) == AT_SYM ? atom_getsym(av) : KSYM(""));
    object_attr_setvalueof(&p->ob, S("parameter_annotation_name"), 1, &a);
    return KIVO_ERR_NONE;
}

// ---- default handlers

method class_parameter_get_override_method_for_name(t_symbol *selector) {
    // Every selector other than these three goes to parameter_default_anything.
    if (selector == S("bang")) return M(parameter_default_bang);
    if (selector == S("int")) return M(parameter_default_int);
    if (selector == S("float")) return M(parameter_default_float);
    return M(parameter_default_anything);
}

static bool enable_mode_on(t_object *box) { return object_attr_getlong(box, S("parameter_enable")) != 0; }

void parameter_default_bang(t_object *box) {
    method real = nullptr, pre = nullptr, post = nullptr;
    // For "bang" only the real handler runs: pre and post are fetched but never called.
    parameter_get_methods(box, S("bang"), enable_mode_on(box), &real, &pre, &post);
    if (real) as<void (*)(t_object *)>(real)(box);
}

void parameter_default_int(t_object *box, t_atom_long n) {
    const bool on = enable_mode_on(box);
    method real = nullptr, pre = nullptr, post = nullptr;
    parameter_get_methods(box, S("int"), on, &real, &pre, &post);
    // pre's return value replaces n for both the real handler and post. With the mode off, only
    // the real handler runs.
    if (on && pre) n = as<t_atom_long (*)(t_object *, t_atom_long)>(pre)(box, n);
    if (real) as<void (*)(t_object *, t_atom_long)>(real)(box, n);
    if (!on) return;
    if (post) as<void (*)(t_object *, t_atom_long)>(post)(box, n);
    else object_attr_setlong(box, S("valueof"), n);
}

void parameter_default_float(t_object *box, double x) {
    const bool on = enable_mode_on(box);
    method real = nullptr, pre = nullptr, post = nullptr;
    parameter_get_methods(box, S("float"), on, &real, &pre, &post);
    // Same steps as parameter_default_int, with a double.
    if (on && pre) x = as<double (*)(t_object *, double)>(pre)(box, x);
    if (real) as<void (*)(t_object *, double)>(real)(box, x);
    if (!on) return;
    if (post) as<void (*)(t_object *, double)>(post)(box, x);
    else object_attr_setfloat(box, S("valueof"), x);
}

void parameter_default_anything(t_object *box, t_symbol *s, long ac, t_atom *av) {
    const bool on = enable_mode_on(box);
    method real = nullptr, pre = nullptr, post = nullptr;
    parameter_get_methods(box, s, on, &real, &pre, &post);
    // pre's return value is not used here: the atoms pass on unchanged.
    if (on && pre) as<void (*)(t_object *, t_symbol *, long, t_atom *)>(pre)(box, s, ac, av);
    if (real) as<void (*)(t_object *, t_symbol *, long, t_atom *)>(real)(box, s, ac, av);
    if (!on) return;
    if (post) as<void (*)(t_object *, t_symbol *, long, t_atom *)>(post)(box, s, ac, av);
    else parameter_default_anything_post(box, s, ac, av);
}

} // extern "C"

namespace {

// Whether attr is one that parameter boxes share, and its guard flag.
bool shared_kind(t_object *attr, bool &dummy, long &guarded) {
    // The sub-attribute map is checked first, so dummy is true only for attributes missing from
    // it. For an attribute that is not shared the result is false and guarded is 0.
    std::lock_guard<std::mutex> g(s_shared_lock);
    auto &m = shared_subattrs().guard;
    auto it = m.find(attr);
    dummy = it == m.end() && shared_dummies().all.count(attr) != 0;
    guarded = it != m.end() ? it->second : 0;
    return it != m.end() || dummy;
}

// A new attribute like the shared attr: its own object, holding the shared
// attribute-attributes without owning them.
t_object *copy_of_shared(t_object *attr, t_symbol *name, bool dummy, long guarded) {
    // A visible attribute gets the same forwarding accessors. A sub-attribute is rebuilt from its
    // kCarrier entry, with the guard only from index 4 on. A name not in kCarrier gives null.
    t_object *fresh = nullptr;
    if (dummy) {
        fresh = attribute_new(name->name, S("atom"), 0, M(object_parameter_dummy_attr_get),
                              M(object_parameter_dummy_attr_set));
    } else {
        for (size_t i = 0; i < sizeof kCarrier / sizeof kCarrier[0]; ++i)
            if (!std::strcmp(kCarrier[i].name, name->name)) fresh = make_subattr(kCarrier[i], i >= 4 ? guarded : 0);
    }
    if (!fresh) return nullptr;
    // Every attribute-attribute is copied by reference with NOFREE, so the copy owns none of them.
    if (t_hashtab *from = own_attr_table(attr, false)) {
        long n = 0;
        t_symbol **keys = nullptr;
        if (t_hashtab *to = own_attr_table(fresh, true); to && hashtab_getkeys(from, &n, &keys) == KIVO_ERR_NONE) {
            for (long i = 0; i < n; ++i) {
                t_object *aa = nullptr;
                if (hashtab_lookup(from, keys[i], &aa) == KIVO_ERR_NONE && aa)
                    hashtab_storeflags(to, keys[i], aa, HASHTAB_FLAG_NOFREE);
            }
        }
        if (keys) sysmem_freeptr(keys);
    }
    return fresh;
}

// Shared attributes that differ from another shared one in one
// attribute-attribute: (shared attribute, attribute-attribute and value)
// -> the variant, made once and kept for the life of the process.
std::map<std::pair<t_object *, std::string>, t_object *> &shared_variants() {
    // The key is the base shared attribute plus the attribute-attribute's name, type and atoms
    // key. Variants of a variant get keys of their own.
    static auto *v = new std::map<std::pair<t_object *, std::string>, t_object *>;
    return *v;
}

} // namespace

extern "C" {

t_object *param_attr_own(t_object *x, t_symbol *name) {
    t_hashtab *table = x && name ? own_attr_table(x, false) : nullptr;
    t_object *attr = nullptr;
    // The result is null when the name is missing from x's own table, for example when the
    // attribute is the class's.
    if (!table || hashtab_lookup(table, name, &attr) != KIVO_ERR_NONE || !attr) return nullptr;
    long guarded = 0;
    bool dummy = false;
    if (!shared_kind(attr, dummy, guarded)) return attr; // x's own already
    // The copy starts with the shared attribute-attributes, shared too:
    // only the one about to change becomes its own.
    t_object *fresh = copy_of_shared(attr, name, dummy, guarded);
    // When the copy cannot be made, the shared attribute is returned unchanged.
    if (!fresh) return attr;
    // Flags 0: x's table now owns the copy, unlike the shared attribute it replaces.
    hashtab_storeflags(table, name, fresh, 0);
    return fresh;
}

bool param_attr_share_variant(t_object *x, t_symbol *name, const char *aa, t_symbol *type, long ac, t_atom *av) {
    t_hashtab *table = x && name && aa ? own_attr_table(x, false) : nullptr;
    t_object *attr = nullptr;
    if (!table || hashtab_lookup(table, name, &attr) != KIVO_ERR_NONE || !attr) return false;
    long guarded = 0;
    bool dummy = false;
    // Returns false without doing anything when the key holds atoms that cannot be shared.
    if (!shared_kind(attr, dummy, guarded)) return false; // x's own: changed in place by the caller
    std::string key = std::string(aa) + '\x1f' + type->name;
    if (!atoms_key(key, ac, av)) return false;
    t_object *variant = nullptr;
    {
        std::lock_guard<std::mutex> g(s_shared_lock);
        auto &v = shared_variants();
        if (auto it = v.find({attr, key}); it != v.end()) variant = it->second;
    }
    // Example: two boxes that give _parameter_order the same label get the same variant object.
    if (!variant) {
        // Made outside the lock: the shared attribute-attributes take it.
        t_object *fresh = copy_of_shared(attr, name, dummy, guarded);
        if (!fresh) return false;
        if (!put_attr_attr_on(fresh, aa, type, ac, av)) {
            object_free(fresh);
            return false;
        }
        std::lock_guard<std::mutex> g(s_shared_lock);
        auto [it, made] = shared_variants().emplace(std::make_pair(attr, key), fresh);
        // The variant is registered as shared, so a later change to it again goes through the
        // variant or copy path.
        if (made) {
            if (dummy) shared_dummies().all.insert(fresh);
            else shared_subattrs().guard[fresh] = guarded;
        }
        variant = it->second;
        // A copy that lost the race is freed, and the winner is used.
        if (!made) object_free(fresh);
    }
    // Stored with NOFREE, since the variant belongs to the registry and not to x.
    hashtab_storeflags(table, name, variant, HASHTAB_FLAG_NOFREE);
    return true;
}

} // extern "C"
