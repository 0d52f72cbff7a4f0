/*
 * The hidden parameter object of a box ("param_object"): its attributes and
 * their rules, creation, freeing and copying, its notifications and the
 * parameter event context.
 *
 * Invariants:
 * - Symbol fields hold the empty symbol when unset, never null.
 * - enum_count always equals the size of enum_items (0 without items).
 * - parameter_type is 0..4, parameter_unitstyle 0..10, parameter_modmode
 *   0..4 and legal for the type, parameter_invisible 0..2 and never 0 for
 *   Blob or File.
 * - For "Int (0-255)" the range never spans more than 255.
 *
 * Main thread, except the event-context readers, which any thread may call.
 */
#include "params/param_object.h"
#include "params/param_access.h"
#include "params/param_values.h"
#include "params/param_hub.h"
#include "params/param_load.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivo/atomarray.h"
#include "kernel/interned.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/dictionary.h"
#include "kivo/eventcontext.h"
#include "kivo/jbox.h"
#include "kivo/msgtext.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "prefs/translation.h"

namespace {

// Null until register_class succeeds; param_object_new makes nothing while it is null.
t_class *s_param_class = nullptr;

using kivo::classhelp::M;


constexpr long kListMax = 256;       // atom-list attributes hold at most this many atoms
constexpr long kItemTextMax = 1024;  // characters of one enumeration item
constexpr long kUnitsTextMax = 4096; // characters of the custom units text

// Float, Int and Enum: the types from PARAM_TYPE_FLOAT to PARAM_TYPE_ENUM.
bool numeric(const t_param_object *p) {
    return p->parameter_type >= PARAM_TYPE_FLOAT && p->parameter_type <= PARAM_TYPE_ENUM;
}
bool float_or_int(const t_param_object *p) {
    return p->parameter_type == PARAM_TYPE_FLOAT || p->parameter_type == PARAM_TYPE_INT;
}
bool blob_or_file(const t_param_object *p) {
    return p->parameter_type == PARAM_TYPE_BLOB || p->parameter_type == PARAM_TYPE_FILE;
}
bool is_symbol_atom(const t_atom *a) {
    return atom_gettype(a) == AT_SYM;
}

// ---- getter results, by the attribute get contract

t_kivo_err give(long *ac, t_atom **av, long n) {
    // Getters follow the attribute get contract: the caller may hand in a buffer through *ac and
    // *av, and atom_alloc_array provides the n atoms the getter then writes. An empty result keeps
    // the caller's buffer and only reports a count of 0.
    if (n <= 0) {
        // An empty value: unless the caller handed in a buffer, nothing.
        if (!(*ac && *av)) {
            *ac = 0;
            *av = nullptr;
        } else {
            *ac = 0;
        }
        return KIVO_ERR_NONE;
    }
    char alloc = 0;
    return atom_alloc_array(n, ac, av, &alloc);
}
// One atom holding the value, in the buffer give provides.
t_kivo_err give_float(long *ac, t_atom **av, double v) {
    if (give(ac, av, 1)) return KIVO_ERR_GENERIC;
    atom_setfloat(*av, v);
    return KIVO_ERR_NONE;
}
t_kivo_err give_long(long *ac, t_atom **av, t_atom_long v) {
    if (give(ac, av, 1)) return KIVO_ERR_GENERIC;
    atom_setlong(*av, v);
    return KIVO_ERR_NONE;
}
// Copies as many atoms as the count atom_alloc_array reports back.
t_kivo_err give_atoms(long *ac, t_atom **av, long n, const t_atom *src) {
    if (n <= 0) return give(ac, av, 0);
    if (give(ac, av, n)) return KIVO_ERR_GENERIC;
    for (long i = 0; i < *ac; ++i) (*av)[i] = src[i];
    return KIVO_ERR_NONE;
}
// A null array gives the empty value.
t_kivo_err give_array(long *ac, t_atom **av, t_atomarray *arr) {
    long n = 0;
    t_atom *src = nullptr;
    if (arr) atomarray_getatoms(arr, &n, &src);
    return give_atoms(ac, av, n, src);
}
// Forwards a get to another object's attribute, honouring the contract.
t_kivo_err give_from(long *ac, t_atom **av, t_object *x, t_symbol *name) {
    // A null object or a failed read gives the empty value. The fetched buffer is freed on both
    // paths.
    long n = 0;
    t_atom *got = nullptr;
    if (!x || object_attr_getvalueof(x, name, &n, &got) != KIVO_ERR_NONE) {
        if (got) sysmem_freeptr(got);
        return give(ac, av, 0);
    }
    t_kivo_err err = give_atoms(ac, av, n, got);
    if (got) sysmem_freeptr(got);
    return err;
}

// The atoms as one plain text (symbols unquoted), cut to max characters.
std::string join_atoms(long ac, const t_atom *av, long max) {
    // Joins the atoms into one text with atom_gettext in plain form. An error or empty input gives
    // an empty string, and a text longer than max is cut, as enum_set cuts a 2000-character item
    // to 1024.
    if (ac <= 0 || !av) return {};
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(ac, av, &size, &text, KIVO_GETTEXT_PLAIN) != KIVO_ERR_NONE || !text) return {};
    std::string s(text);
    sysmem_freeptr(text);
    if (static_cast<long>(s.size()) > max) s.resize(static_cast<size_t>(max));
    return s;
}

// ---- the carrier, the box and the hub

// The box's carrier attribute "valueof", once it carries the parameter
// attributes; looked up once and cached.
t_object *carrier(t_param_object *p) {
    if (!p->owner) return nullptr;
    if (p->carrier_cache_valid) return p->carrier_cache;
    t_object *c = object_attr_get(p->owner, gensym("valueof"));
    // A "valueof" attribute without a "parameter_longname" attribute of its own does not count as
    // the carrier.
    if (c && !object_attr_get(c, gensym("parameter_longname"))) c = nullptr;
    if (!c) return nullptr; // not yet enabled: ask again next time
    p->carrier_cache = c;
    p->carrier_cache_valid = 1;
    return c;
}

t_object *hub(t_param_object *p) {
    return param_object_get_hub(p);
}

// Replaced, never set in place: the attribute-attribute may be one that
// every parameter box shares (see param_enable.cpp).
void set_attr_attr_long(t_object *x, t_symbol *attr, const char *attrattr, long v) {
    if (!x || !object_attr_get(x, attr)) return;
    // Missing counts as 0, which is what a reader of it takes it for.
    const bool has = object_attr_attr_get(x, attr, gensym(attrattr)) != nullptr;
    // No write is made when the value already matches.
    if ((has ? object_attr_attr_getlong(x, attr, gensym(attrattr)) : 0) == v) return;
    t_atom a;
    atom_setlong(&a, v);
    // A nonzero answer from param_attr_share_variant ends the call. Otherwise the
    // attribute-attribute is added as a long on x's attribute.
    if (param_attr_share_variant(x, attr, attrattr, gensym("long"), 1, &a)) return;
    object_attr_addattr_atoms(x, attr->name, attrattr, gensym("long"), 0, 1, &a);
}

// "parameter_range" gives "_parameter_range", the box's visible form of a parameter attribute.
t_symbol *underscored(t_symbol *name) {
    std::string s = "_";
    s += name->name;
    return gensym(s.c_str());
}

// The carrier's attribute and the box's visible "_" attribute get the
// disabled state.
void set_disabled(t_param_object *p, const char *name, bool disabled) {
    t_symbol *s = gensym(name);
    // Either side may lack the attribute, and set_attr_attr_long then does nothing for that side.
    if (t_object *c = carrier(p)) set_attr_attr_long(c, s, "disabled", disabled ? 1 : 0);
    if (p->owner) set_attr_attr_long(p->owner, underscored(s), "disabled", disabled ? 1 : 0);
}

// Whether x's attribute attr has the attribute-attribute aa with the
// values of text.
bool attr_attr_is(t_object *x, t_symbol *attr, const char *aa, const char *text) {
    long want_n = 0, have_n = 0;
    t_atom *want = nullptr, *have = nullptr;
    // The text is parsed into atoms and compared with the stored values as longs. "0 1 1"
    // therefore matches only a stored list of three atoms 0, 1 and 1.
    atom_setparse(&want_n, &want, text);
    bool same = object_attr_attr_get(x, attr, gensym(aa)) &&
                object_attr_attr_getvalueof(x, attr, gensym(aa), &have_n, &have) == KIVO_ERR_NONE && have_n == want_n;
    for (long i = 0; same && i < want_n; ++i) same = atom_getlong(have + i) == atom_getlong(want + i);
    if (want) sysmem_freeptr(want);
    if (have) sysmem_freeptr(have);
    return same;
}

void set_enumenabled(t_param_object *p, const char *name, const char *flags) {
    // Without a carrier nothing is changed, not even the box's attribute.
    t_object *c = carrier(p);
    if (!c) return;
    t_symbol *s = gensym(name);
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, flags);
    // On the carrier the flags are added only when the attribute exists and does not already carry
    // them.
    if (object_attr_get(c, s) && !attr_attr_is(c, s, "enumenabled", flags) &&
        !param_attr_share_variant(c, s, "enumenabled", gensym("long"), ac, av))
        object_attr_addattr_parse(c, name, "enumenabled", gensym("long"), 0, flags);
    t_symbol *u = underscored(s);
    // The box's "_" attribute gets the same flags and an "attr_modified" notice, so its listeners
    // see the new set.
    if (p->owner && object_attr_get(p->owner, u) && !attr_attr_is(p->owner, u, "enumenabled", flags)) {
        if (!param_attr_share_variant(p->owner, u, "enumenabled", gensym("long"), ac, av))
            object_attr_addattr_parse(p->owner, u->name, "enumenabled", gensym("long"), 0, flags);
        object_notify(p->owner, gensym("attr_modified"), object_attr_get(p->owner, u));
    }
    // The parsed atoms belong to this call.
    if (av) sysmem_freeptr(av);
}

bool inside_loading() {
    // True when any event context on the current stack, not only the innermost one, is a loading
    // one.
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->prev)
        if (ec->eclass == EVENTCONTEXT_CLASS_LOADING) return true;
    return false;
}

void rewrite_liveval(t_param_object *p) {
    // The current live value goes back through param_object_parameter_liveval_setter, so it is set
    // again under the current type, range and steps.
    param_object_parameter_liveval_setter(p, p->parameter_liveval);
}

// A live value outside the new range is written again, clipped.
void rewrite_if_outside(t_param_object *p) {
    // Only Float and Int are checked. With range 0 to 127 and a live value of 200, the value is
    // written again.
    if (!float_or_int(p)) return;
    const double v = p->parameter_liveval;
    if (v < p->parameter_mmin || v > p->parameter_mmax) rewrite_liveval(p);
}

// ---- attribute rules

void visibility_set(t_param_object *p, long v) {
    // Visibility is clamped to 0..2, and Blob and File lift 0 to 1. The mapping index is disabled
    // whenever the result is not 0.
    v = std::clamp<long>(v, 0, 2);
    if (blob_or_file(p) && v == 0) v = 1;
    p->parameter_invisible = static_cast<char>(v);
    if (p->owner) set_disabled(p, "parameter_mapping_index", v != 0);
}

void type_set(t_param_object *p, t_atom_long v) {
    // Values of 0 or less give PARAM_TYPE_FLOAT, and values above PARAM_TYPE_FILE give File.
    p->parameter_type = v <= 0 ? PARAM_TYPE_FLOAT : static_cast<int32_t>(std::min<t_atom_long>(v, PARAM_TYPE_FILE));
    // The logical range follows the type: Float and Int copy mmin and mmax, and Enum runs from 0
    // to enum_count - 1, which is 0 to 2 for three items. Blob and File keep theirs.
    if (float_or_int(p)) {
        p->parameter_lmin = p->parameter_mmin;
        p->parameter_lmax = p->parameter_mmax;
    } else if (p->parameter_type == PARAM_TYPE_ENUM) {
        p->parameter_lmin = 0;
        p->parameter_lmax = static_cast<double>(p->enum_count - 1);
    }
    if (numeric(p)) rewrite_liveval(p);
    // Visibility is applied again because a change to Blob or File turns 0 into 1.
    visibility_set(p, p->parameter_invisible);
    // Without an owner only the fields change; the attribute states below live on the carrier and
    // the box.
    if (!p->owner) return;
    const bool bf = blob_or_file(p);
    for (const char *name : {"parameter_range", "parameter_exponent", "parameter_steps", "parameter_speedlim",
                             "parameter_defer", "parameter_info"})
        set_disabled(p, name, bf);
    set_disabled(p, "parameter_unitstyle", !float_or_int(p));
    set_disabled(p, "parameter_modmode", !float_or_int(p));
    set_disabled(p, "parameter_units", !(p->parameter_unitstyle == PARAM_UNIT_CUSTOM && float_or_int(p)));
    set_disabled(p, "parameter_modrange", !(float_or_int(p) && p->parameter_modmode == PARAM_MOD_ABSOLUTE));
    if (!carrier(p)) return;
    // One enumenabled row per type, indexed by parameter_type, with one flag per modmode entry.
    static const char *const modes[] = {"1 1 1 1 1", "1 0 0 0 1", "1 0 0 0 0", "0 0 0 0 0", "0 0 0 0 0"};
    set_enumenabled(p, "parameter_modmode", modes[p->parameter_type]);
    // Blob and File disable visibility 0 in the menu, matching visibility_set.
    set_enumenabled(p, "parameter_invisible", bf ? "0 1 1" : "1 1 1");
}

void mmin_set(t_param_object *p, double v) {
    // For Int the range is kept to 255: with mmax 300, a new mmin of 0 becomes 45. The automation
    // value is raised to the new minimum when it is below it.
    if (p->parameter_type == PARAM_TYPE_INT) v = std::max(v, p->parameter_mmax - 255.0);
    p->parameter_mmin = v;
    p->parameter_automation_value = std::max(p->parameter_automation_value, v);
    p->parameter_lmin = v;
    rewrite_if_outside(p);
}

void mmax_set(t_param_object *p, double v) {
    // Mirror of mmin_set: with mmin 0, a new mmax of 1000 becomes 255 for Int. The automation
    // value is lowered to the new maximum when it is above it.
    if (p->parameter_type == PARAM_TYPE_INT) v = std::min(v, p->parameter_mmin + 255.0);
    p->parameter_mmax = v;
    p->parameter_automation_value = std::min(p->parameter_automation_value, v);
    p->parameter_lmax = v;
    rewrite_if_outside(p);
}

void enum_set(t_param_object *p, long ac, const t_atom *av) {
    // Items past PARAM_ENUM_MAX are dropped after an error is posted.
    if (ac > PARAM_ENUM_MAX) {
        object_error(&p->ob, "parameter_enum: %ld items, more than the limit of %d: only the first %d kept", ac,
                     PARAM_ENUM_MAX, PARAM_ENUM_MAX);
        ac = PARAM_ENUM_MAX;
    }
    // Made whole and handed over at once: an array grown one item at a
    // time copies itself at every item, which for the largest enumerations
    // took seconds.
    std::vector<t_atom> texts(static_cast<size_t>(std::max<long>(ac, 0)));
    // Each item is one atom turned into text of at most 1024 characters, so the number 3 becomes
    // the symbol "3".
    for (long i = 0; i < ac; ++i) atom_setsym(&texts[static_cast<size_t>(i)], gensym(join_atoms(1, av + i, kItemTextMax).c_str()));
    t_atomarray *items = atomarray_new(ac, texts.empty() ? nullptr : texts.data());
    if (!items) return; // the old items stay
    if (p->enum_items) object_free(p->enum_items);
    p->enum_items = items;
    p->enum_count = atomarray_getsize(items);
    // type_set recomputes lmin and lmax and rewrites the live value for the new item count.
    type_set(p, p->parameter_type);
}

void modmode_set(t_param_object *p, t_atom_long v) {
    // Clamped to 0..4. Int allows only none and absolute, and any type other than Float and Int
    // gets none.
    int32_t m = static_cast<int32_t>(std::clamp<t_atom_long>(v, 0, 4));
    if (p->parameter_type == PARAM_TYPE_INT && m != PARAM_MOD_NONE && m != PARAM_MOD_ABSOLUTE) m = PARAM_MOD_NONE;
    if (!float_or_int(p)) m = PARAM_MOD_NONE;
    p->parameter_modmode = m;
    if (p->owner) set_disabled(p, "parameter_modrange", m != PARAM_MOD_ABSOLUTE);
    // The modulation value restarts at 1.0 for unipolar and 0.0 otherwise, and the step count is
    // reset.
    p->parameter_modulation_value = m == PARAM_MOD_UNIPOLAR ? 1.0 : 0.0;
    p->modulation_step = 0;
}

// ---- accessors: t_kivo_err (t_param_object *, t_object *attr, long, t_atom *)

#define PARAM_GETTER(name) t_kivo_err name(t_param_object *p, t_object *, long *ac, t_atom **av)
#define PARAM_SETTER(name) t_kivo_err name(t_param_object *p, t_object *, long ac, t_atom *av)
// A missing value or parameter is ignored and reported as success.
#define NEED_VALUE \
    if (!p || ac < 1 || !av) return KIVO_ERR_NONE

PARAM_SETTER(order_set) {
    NEED_VALUE;
    // Only a long atom is taken; a float or symbol order is ignored.
    if (atom_gettype(av) == AT_LONG) p->parameter_order = atom_getlong(av);
    return KIVO_ERR_NONE;
}

PARAM_SETTER(longname_set) {
    NEED_VALUE;
    // The atoms are joined into one name of at most 32767 characters; an empty result leaves the
    // old name.
    std::string text = join_atoms(ac, av, 32767);
    if (text.empty()) return KIVO_ERR_NONE;
    p->parameter_longname = gensym(text.c_str());
    t_object *box = nullptr;
    // With linked names the box's varname follows. varname_guard keeps param_object_notify from
    // feeding that varname change back as a long name.
    if (p->parameter_linknames && p->owner && !object_obex_lookup(p->owner, gensym("#B"), &box) && box) {
        p->varname_guard = 1;
        jbox_set_varname(box, p->parameter_longname);
        p->varname_guard = 0;
    }
    // Outside loading, loaded is cleared and the load qelem set. The next param_object_loadfn then
    // registers the new name instead of returning early.
    if (!inside_loading()) {
        p->loaded = 0;
        p->load_queued = 1;
        if (p->load_qelem) qelem_set(p->load_qelem);
    }
    return KIVO_ERR_NONE;
}

PARAM_SETTER(shortname_set) {
    NEED_VALUE;
    std::string text = join_atoms(ac, av, 32767);
    if (!text.empty()) p->parameter_shortname = gensym(text.c_str());
    return KIVO_ERR_NONE;
}

// The script name exists only on the carrier: without one the get is empty and the set is dropped.
PARAM_GETTER(scriptname_get) {
    return give_from(ac, av, carrier(p), gensym("parameter_scriptname"));
}
PARAM_SETTER(scriptname_set) {
    if (t_object *c = carrier(p)) object_attr_setvalueof(c, gensym("parameter_scriptname"), ac, av);
    return KIVO_ERR_NONE;
}

PARAM_SETTER(type_setter) {
    NEED_VALUE;
    type_set(p, atom_getlong(av));
    return KIVO_ERR_NONE;
}

PARAM_GETTER(mmin_get) {
    // For Enum the bounds are the item indices: 0 here, and enum_count - 1 in mmax_get.
    if (p->parameter_type == PARAM_TYPE_ENUM) return give_long(ac, av, 0);
    return give_float(ac, av, p->parameter_mmin);
}
PARAM_SETTER(mmin_setter) {
    NEED_VALUE;
    mmin_set(p, atom_getfloat(av));
    return KIVO_ERR_NONE;
}
PARAM_GETTER(mmax_get) {
    if (p->parameter_type == PARAM_TYPE_ENUM) return give_long(ac, av, p->enum_count - 1);
    return give_float(ac, av, p->parameter_mmax);
}
PARAM_SETTER(mmax_setter) {
    NEED_VALUE;
    mmax_set(p, atom_getfloat(av));
    return KIVO_ERR_NONE;
}

PARAM_GETTER(kivoval_get) {
    // The value is the owner box's "valueof", read and written through the box.
    return give_from(ac, av, p->owner, gensym("valueof"));
}
PARAM_SETTER(kivoval_set) {
    // Without an owner the value is dropped.
    if (p && p->owner) object_attr_setvalueof(p->owner, gensym("valueof"), ac, av);
    return KIVO_ERR_NONE;
}

PARAM_GETTER(enum_get) {
    return give_array(ac, av, p->enum_items);
}
PARAM_SETTER(enum_setter) {
    if (!p) return KIVO_ERR_NONE;
    // A null or empty list empties the enumeration.
    enum_set(p, ac > 0 && av ? ac : 0, av);
    return KIVO_ERR_NONE;
}

PARAM_GETTER(range_get) {
    // Float reports the range as floats and Int as truncated longs; Enum reports its items, and
    // Blob and File report nothing.
    t_atom two[2];
    switch (p->parameter_type) {
    case PARAM_TYPE_FLOAT:
        atom_setfloat(two, p->parameter_mmin);
        atom_setfloat(two + 1, p->parameter_mmax);
        return give_atoms(ac, av, 2, two);
    case PARAM_TYPE_INT:
        atom_setlong(two, static_cast<t_atom_long>(p->parameter_mmin));
        atom_setlong(two + 1, static_cast<t_atom_long>(p->parameter_mmax));
        return give_atoms(ac, av, 2, two);
    case PARAM_TYPE_ENUM:
        return give_array(ac, av, p->enum_items);
    default:
        return give(ac, av, 0);
    }
}
PARAM_SETTER(range_set) {
    if (!p || ac < 2 || !av) return KIVO_ERR_NONE;
    // For Float and Int both bounds must be non-symbols; the bounds may arrive in either order.
    const bool numbers = !is_symbol_atom(av) && !is_symbol_atom(av + 1);
    if (p->parameter_type == PARAM_TYPE_FLOAT && numbers) {
        const double a = atom_getfloat(av), b = atom_getfloat(av + 1);
        mmin_set(p, std::min(a, b));
        mmax_set(p, std::max(a, b));
    } else if (p->parameter_type == PARAM_TYPE_INT && numbers) {
        // For Int, "300 0" gives lo 0 and hi min(300, 0 + 255) = 255.
        const t_atom_long a = atom_getlong(av), b = atom_getlong(av + 1);
        const t_atom_long lo = std::min(a, b);
        const t_atom_long hi = std::min(std::max(a, b), lo + 255);
        // Stored first, so that neither setter's 255 rule measures against
        // the old other end.
        p->parameter_mmin = static_cast<double>(lo);
        p->parameter_mmax = static_cast<double>(hi);
        mmin_set(p, static_cast<double>(lo));
        mmax_set(p, static_cast<double>(hi));
    } else if (p->parameter_type == PARAM_TYPE_ENUM) {
        // For Enum the whole list becomes the items.
        enum_set(p, ac, av);
    }
    return KIVO_ERR_NONE;
}

PARAM_GETTER(liveval_get) {
    // The carrier's value is used once there is a carrier.
    if (t_object *c = carrier(p)) return give_from(ac, av, c, gensym("parameter_liveval"));
    return give_float(ac, av, p->parameter_liveval); // no carrier yet: the field
}
PARAM_SETTER(liveval_set) {
    NEED_VALUE;
    // Only the first atom counts, read as a float.
    param_object_parameter_setliveval(p, atom_getfloat(av));
    return KIVO_ERR_NONE;
}

PARAM_GETTER(modmode_get) {
    // Reports 0 for Enum, Blob and File, and for an Int whose stored mode is neither none nor
    // absolute.
    t_atom_long m = 0;
    if (p->parameter_type == PARAM_TYPE_FLOAT) m = p->parameter_modmode;
    else if (p->parameter_type == PARAM_TYPE_INT &&
             (p->parameter_modmode == PARAM_MOD_NONE || p->parameter_modmode == PARAM_MOD_ABSOLUTE))
        m = p->parameter_modmode;
    return give_long(ac, av, m);
}
PARAM_SETTER(modmode_setter) {
    NEED_VALUE;
    modmode_set(p, atom_getlong(av));
    return KIVO_ERR_NONE;
}

PARAM_GETTER(modrange_get) {
    t_atom two[2];
    atom_setfloat(two, p->parameter_modmin);
    atom_setfloat(two + 1, p->parameter_modmax);
    return give_atoms(ac, av, 2, two);
}
PARAM_SETTER(modrange_set) {
    // Ignored unless two numbers are given; they are stored sorted.
    if (!p || ac < 2 || !av || is_symbol_atom(av) || is_symbol_atom(av + 1)) return KIVO_ERR_NONE;
    const double a = atom_getfloat(av), b = atom_getfloat(av + 1);
    p->parameter_modmin = std::min(a, b);
    p->parameter_modmax = std::max(a, b);
    return KIVO_ERR_NONE;
}

PARAM_SETTER(initial_enable_set) {
    NEED_VALUE;
    p->parameter_initial_enable = atom_getlong(av) ? 1 : 0;
    // Turning it on for a loaded parameter calls object_parameter_current_to_initial, which copies
    // the box's current value into the initial value.
    if (p->loaded && p->parameter_initial_enable && p->owner) object_parameter_current_to_initial(p->owner);
    return KIVO_ERR_NONE;
}

PARAM_GETTER(initial_get) {
    return give_array(ac, av, p->initial_value);
}
PARAM_SETTER(initial_set) {
    NEED_VALUE;
    // An atom-array argument is cloned whole and frees its children with it; a failed clone keeps
    // the old value.
    if (atomisatomarray(av)) {
        t_atomarray *clone = atomarray_clone(static_cast<t_atomarray *>(atom_getobj(av)));
        if (!clone) return KIVO_ERR_NONE;
        atomarray_flags(clone, ATOMARRAY_FLAG_FREECHILDREN);
        if (p->initial_value) object_free(p->initial_value);
        p->initial_value = clone;
        return KIVO_ERR_NONE;
    }
    // At most 256 atoms are kept, and only the first one for Float, Int and Enum.
    if (ac > kListMax) ac = kListMax;
    if (numeric(p)) ac = 1;
    t_atomarray *arr = atomarray_new(0, nullptr);
    if (!arr) return KIVO_ERR_NONE;
    atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
    for (long i = 0; i < ac; ++i) {
        t_atom a = av[i];
        // Dictionaries are cloned, so the array, which frees its children, holds its own copy.
        if (atomisdictionary(av + i)) {
            t_dictionary *d = dictionary_clone(static_cast<t_dictionary *>(atom_getobj(av + i)));
            if (!d) continue;
            atom_setobj(&a, d);
        } else if (atom_gettype(av + i) == AT_OBJ) {
            // Only dictionaries are owned here; other objects would be
            // freed with the array while their owner still holds them.
            atom_setsym(&a, KSYM(""));
        }
        atomarray_appendatom(arr, &a);
    }
    if (p->initial_value) object_free(p->initial_value);
    p->initial_value = arr;
    // Before the first load, the new initial value is also handed to
    // param_object_parameter_setblobval.
    if (!p->loaded) {
        long n = 0;
        t_atom *atoms = nullptr;
        atomarray_getatoms(arr, &n, &atoms);
        param_object_parameter_setblobval(p, n, atoms);
    }
    return KIVO_ERR_NONE;
}

// Kept only on the carrier, like the script name.
PARAM_GETTER(initial_editable_get) {
    return give_from(ac, av, carrier(p), gensym("parameter_initial_editable"));
}
PARAM_SETTER(initial_editable_set) {
    if (t_object *c = carrier(p)) object_attr_setvalueof(c, gensym("parameter_initial_editable"), ac, av);
    return KIVO_ERR_NONE;
}

PARAM_SETTER(unitstyle_set) {
    NEED_VALUE;
    // Ignored without an owner. The style is clamped to 0..10, and custom units are enabled only
    // for a Float or Int in custom style.
    if (!p->owner) return KIVO_ERR_NONE;
    p->parameter_unitstyle = static_cast<int32_t>(std::clamp<t_atom_long>(atom_getlong(av), 0, 10));
    set_disabled(p, "parameter_units", !(p->parameter_unitstyle == PARAM_UNIT_CUSTOM && float_or_int(p)));
    return KIVO_ERR_NONE;
}

PARAM_SETTER(steps_set) {
    NEED_VALUE;
    // Ignored until the carrier exists. Negative steps become 0, and the live value is written
    // again under the new count.
    if (!carrier(p)) return KIVO_ERR_NONE;
    p->parameter_steps = std::max<t_atom_long>(atom_getlong(av), 0);
    rewrite_liveval(p);
    return KIVO_ERR_NONE;
}

PARAM_SETTER(units_set) {
    if (!p) return KIVO_ERR_NONE;
    // Up to 4096 characters are kept; an empty or missing list sets the empty text.
    p->parameter_units = gensym(join_atoms(ac > 0 && av ? ac : 0, av, kUnitsTextMax).c_str());
    return KIVO_ERR_NONE;
}

PARAM_SETTER(focus_set) {
    // Writes are swallowed; register_class also marks the attribute readonly.
    return KIVO_ERR_NONE; // read-only
}

PARAM_GETTER(invisible_get) {
    t_atom_long v = p->parameter_invisible;
    // Blob and File read as 1 unless the stored value is 2, so a stored 0 does not show for them.
    if (blob_or_file(p)) v = v == 2 ? 2 : 1;
    return give_long(ac, av, v);
}
PARAM_SETTER(invisible_set) {
    NEED_VALUE;
    visibility_set(p, static_cast<long>(std::clamp<t_atom_long>(atom_getlong(av), 0, 2)));
    return KIVO_ERR_NONE;
}

PARAM_GETTER(type_enable_get) {
    // The carrier's value is used once there is a carrier; before that, the field.
    if (t_object *c = carrier(p)) return give_from(ac, av, c, gensym("parameter_type_enable"));
    return give_long(ac, av, p->parameter_type_enable);
}
PARAM_SETTER(type_enable_set) {
    if (!p) return KIVO_ERR_NONE;
    // A missing value stores 0. The value is mirrored onto the carrier once there is one.
    p->parameter_type_enable = ac > 0 && av ? static_cast<char>(atom_getlong(av)) : 0;
    if (p->owner)
        if (t_object *c = carrier(p)) {
            t_atom a;
            atom_setlong(&a, p->parameter_type_enable);
            object_attr_setvalueof(c, gensym("parameter_type_enable"), 1, &a);
        }
    return KIVO_ERR_NONE;
}

// Without a plug device there is no learning colour to ask for.
PARAM_GETTER(learning_mode_get) {
    return give_long(ac, av, 0);
}

PARAM_SETTER(mapping_index_set) {
    if (!p) return KIVO_ERR_NONE;
    // Unlike the other setters here, a missing or non-long value is an error.
    if (ac < 1 || !av || atom_gettype(av) != AT_LONG) return KIVO_ERR_GENERIC;
    const t_atom_long index = atom_getlong(av);
    if (index != 0)
        if (t_object *h = hub(p)) {
            t_object *holder = nullptr;
            // A non-zero index is checked with the hub. An index already held draws a warning only
            // for a loaded parameter with an owner, and the index is stored either way.
            object_method(h, gensym("automappingindexexists"), reinterpret_cast<void *>(index), &holder);
            if (holder && p->loaded && p->owner) object_warn(p->owner, "Automapping index exists.");
        }
    p->parameter_mapping_index = index;
    return KIVO_ERR_NONE;
}

PARAM_SETTER(fileref_path_set) {
    NEED_VALUE;
    // Only a symbol is taken, and the hub hears of the change by the parameter's long name.
    if (!is_symbol_atom(av)) return KIVO_ERR_NONE;
    p->parameter_fileref_path = atom_getsym(av);
    if (t_object *h = hub(p)) object_method(h, gensym("filerefchanged"), p->parameter_longname);
    return KIVO_ERR_NONE;
}

#undef PARAM_GETTER
#undef PARAM_SETTER
#undef NEED_VALUE

// ---- messages

void automate_msg(t_param_object *p, void *data) {
    // Automation and modulation notices go out only while autoclients are counted. The count goes
    // up on "parameter_autoclient_add" and down on "parameter_autoclient_remove", but not below 0.
    if (p->autoclient_count > 0) object_notify(p, gensym("param_automate"), data);
}
void modulate_msg(t_param_object *p, void *data) {
    if (p->autoclient_count > 0) object_notify(p, gensym("param_modulate"), data);
}
void autoclient_add_msg(t_param_object *p) {
    ++p->autoclient_count;
}
void autoclient_remove_msg(t_param_object *p) {
    if (p->autoclient_count > 0) --p->autoclient_count;
}

// The load pass and the plug device's gesture come with registration and
// the host side; until then their qelems have nothing to do.
void load_qfn(t_param_object *p) { param_object_loadfn(p); }
// load_qfn is what the qelem set by longname_set runs.
void gesture_qfn(t_param_object *p) { param_object_host_gesture_begin_qfn(p); }

void free_cached(t_param_object *p) {
    // Same release as param_object_free_cachedvalue: the held object atoms first, then the block.
    for (t_atom_long i = 0; i < p->cached_count; ++i)
        if (atom_gettype(p->cached_atoms + i) == AT_OBJ && atom_getobj(p->cached_atoms + i))
            object_free(atom_getobj(p->cached_atoms + i));
    if (p->cached_atoms) sysmem_freeptr(p->cached_atoms);
    p->cached_atoms = nullptr;
    p->cached_count = 0;
}

bool stores_box_value(t_param_object *p) {
    // Float, Int and Enum store the box value only at visibility 1; Blob and File store it at
    // visibility 0 or 1. A Float at visibility 0 therefore does not store it.
    if (numeric(p)) return p->parameter_invisible == 1;
    // No host device here: a File always stores.
    return p->parameter_invisible != 2 && blob_or_file(p);
}


// ---- the holder's relay
//
// A parameter hears of its holder patcher's load pass and of its end. Were
// each parameter a client of the patcher, every notice the patcher sends
// (a "pupdate" per box touched, each attribute change) would walk all of
// them, and a patcher of n parameters sending one per box would do n * n
// calls. The relay is the one client in their place: it passes on only the
// notices a parameter acts on, to the parameters in the order they joined.
// It lives in the patcher's extension store (not owned by it) and goes
// away with the patcher's first "willfree" or "free".
struct t_param_relay {
    t_object ob;
    t_object *patcher;                                     // borrowed; null once it went
    std::vector<t_param_object *> *order;                  // owned; null where one left
    std::unordered_map<t_param_object *, size_t> *where;   // owned; position in order
};

// Null until register_relay_class succeeds; param_relay_join does nothing while it is null.
t_class *s_relay_class = nullptr;

// The relay is found through the patcher's "_parameter_relay" entry, or is null.
t_param_relay *relay_of(t_object *patcher) {
    t_object *o = nullptr;
    if (!patcher || object_obex_lookup(patcher, gensym("_parameter_relay"), &o) || !o) return nullptr;
    return reinterpret_cast<t_param_relay *>(o);
}

void relay_free(t_param_relay *r) {
    // Only the containers are freed: the relay owns neither the parameters nor the patcher.
    delete r->order;
    delete r->where;
    r->order = nullptr;
    r->where = nullptr;
}

void relay_notify(t_param_relay *r, t_symbol *, t_symbol *message, void *sender, void *data) {
    // Notices from any other sender, or arriving after the patcher went, are ignored.
    if (!r->patcher || sender != r->patcher || !message) return;
    static t_symbol *const s_free = gensym("free"), *const s_willfree = gensym("willfree"),
                           *const s_loadbang = gensym("loadbang_parameter"),
                           *const s_attr_modified = gensym("attr_modified"), *const s_varname = gensym("varname");
    // Only freeing notices, the load pass and varname changes go on to the parameters; any other
    // notice stops at the filter below.
    const bool freeing = message == s_free || message == s_willfree;
    // What param_object_notify does anything with when the patcher sends it.
    if (!freeing && message != s_loadbang &&
        !(message == s_attr_modified && data && object_method(data, gensym("getname")) == s_varname))
        return;
    // A snapshot: a load pass may free parameters or make new ones.
    std::vector<t_param_object *> now;
    // The snapshot skips the holes left by parameters that left.
    now.reserve(r->where->size());
    for (t_param_object *p : *r->order)
        if (p) now.push_back(p);
    if (freeing) {
        // The relay is taken out of the patcher's store before the parameters hear the notice.
        // param_object_notify's param_relay_leave then finds no relay and only clears p->patcher,
        // so order and where stay whole for the loop.
        t_object *patcher = r->patcher;
        object_detach_byptr(r, patcher);
        object_obex_chuck(patcher, gensym("_parameter_relay"));
        r->patcher = nullptr;
    }
    for (t_param_object *p : now)
        if (r->where->count(p)) param_object_notify(p, nullptr, message, sender, data);
    // The relay frees itself last, after each parameter in the snapshot has heard the notice.
    if (freeing) object_free(r);
}

void register_relay_class() {
    // relay_free is the class's free method, so the containers go with the object.
    t_class *c = class_new("param_relay", nullptr, M(relay_free), static_cast<long>(sizeof(t_param_relay)), nullptr,
                           AT_CANT, 0);
    if (!c) return;
    class_addmethod(c, M(relay_notify), "notify", AT_CANT, 0);
    class_register(gensym("nobox"), c);
    s_relay_class = c;
}

} // namespace

extern "C" {

void param_relay_join(t_param_object *p, t_object *patcher) {
    if (!p || !patcher || !s_relay_class) return;
    t_param_relay *r = relay_of(patcher);
    if (!r) {
        r = static_cast<t_param_relay *>(object_alloc(s_relay_class));
        if (!r) return;
        r->patcher = patcher;
        r->order = new std::vector<t_param_object *>;
        r->where = new std::unordered_map<t_param_object *, size_t>;
        // The relay is attached to the patcher so it hears the patcher's notices. It is stored
        // without the free flag, so the patcher's store does not free it.
        object_attach_byptr_register(r, patcher, gensym("nobox"));
        object_obex_storeflags(patcher, gensym("_parameter_relay"), &r->ob, HASHTAB_FLAG_NOFREE);
    }
    // A parameter already in the relay is not added twice: emplace fails and order is left alone.
    if (r->where->emplace(p, r->order->size()).second) r->order->push_back(p);
}

void param_relay_leave(t_param_object *p, t_object *patcher) {
    t_param_relay *r = relay_of(patcher);
    if (!r || !p) return;
    auto it = r->where->find(p);
    if (it == r->where->end()) return;
    (*r->order)[it->second] = nullptr;
    r->where->erase(it);
    // Compacted when mostly holes, so that a patcher whose parameters come
    // and go keeps a list the size of what it holds.
    if (r->order->size() >= 64 && r->where->size() * 2 < r->order->size()) {
        size_t j = 0;
        for (t_param_object *q : *r->order)
            if (q) {
                (*r->where)[q] = j;
                (*r->order)[j++] = q;
            }
        r->order->resize(j);
    }
}

} // extern "C"

namespace {

} // namespace

extern "C" {

// ---- the event context

long param_get_notify_state(t_param_object *p) {
    // The innermost parameter context for p decides; without one, notification is on.
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->prev)
        if (ec->eclass == PARAM_EVENTCONTEXT_CLASS && ec->data2 == p) return (ec->variant & PARAM_CONTEXT_NOTIFY) ? 1 : 0;
    return 1;
}

long param_get_setting_state(t_param_object *p) {
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->prev) {
        if (ec->eclass != PARAM_EVENTCONTEXT_CLASS || ec->data2 != p) continue;
        // The notify bit is masked off. A variant within PARAM_CONTEXT_BASE to PARAM_CONTEXT_BASE
        // + PARAM_STATE_ECHO gives the state, and anything else gives -1.
        const long v = ec->variant & ~static_cast<long>(PARAM_CONTEXT_NOTIFY);
        return v >= PARAM_CONTEXT_BASE && v <= PARAM_CONTEXT_BASE + PARAM_STATE_ECHO ? v - PARAM_CONTEXT_BASE : -1;
    }
    return -1;
}

void *param_begin_setting_state(t_param_object *p, long state, long notify) {
    // A negative state counts as 0. The caller closes the returned context with eventcontext_end,
    // as param_object_loadfn does when it is non-null.
    if (state < 0) state = 0;
    long variant = PARAM_CONTEXT_BASE + state;
    if (notify) variant |= PARAM_CONTEXT_NOTIFY;
    return eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, variant, nullptr, p);
}

// ---- creation, freeing, copying

t_param_object *param_object_new(t_object *owner) {
    // Nothing is made without an owner or before the class is registered.
    if (!owner || !s_param_class) return nullptr;
    auto *p = static_cast<t_param_object *>(object_alloc(s_param_class));
    if (!p) return nullptr;
    t_symbol *e = KSYM("");
    p->owner = owner;
    // Defaults: no index (-1), and 127 for the maximum, the logical maximum and the mod maximum;
    // exponent and speed limit are 1.
    p->parameter_index = -1;
    p->parameter_mmax = p->parameter_lmax = p->parameter_modmax = 127.0;
    p->parameter_unitstyle = PARAM_UNIT_NATIVE;
    p->parameter_exponent = 1.0;
    p->parameter_speedlim = 1.0;
    p->restore_done = 1;
    for (t_symbol **s : {&p->parameter_longname, &p->parameter_shortname, &p->parameter_units, &p->parameter_info,
                         &p->hashtab_name, &p->parameter_annotation_name, &p->parameter_assignment_text_midi,
                         &p->parameter_assignment_text_key, &p->parameter_assignment_text_macro,
                         &p->parameter_fileref_path, &p->parameter_fileref_displaypath,
                         &p->parameter_fileref_displayname, &p->cached_boxpath})
        *s = e;
    t_object *sched = nullptr;
    // The owner's scheduler entry "#S", if any, is copied to the parameter.
    if (!object_obex_lookup(owner, gensym("#S"), &sched) && sched) object_obex_store(p, gensym("#S"), sched);
    p->load_qelem = qelem_new(p, M(load_qfn));
    p->gesture_qelem = qelem_new(p, M(gesture_qfn));
    // critical_new gives the parameter its own lock, which param_object_free releases.
    critical_new(&p->lock);
    // Registered in "nobox" under a unique name, and added to the live set with
    // param_object_live_add.
    object_register(gensym("nobox"), symbol_unique(), p);
    param_object_live_add(p);
    object_attach_byptr(owner, p);
    t_object *patcher = nullptr;
    if (!object_obex_lookup(owner, gensym("#P"), &patcher) && patcher) {
        // The parameter joins the relay of the owner's own patcher; param_object_loadfn later
        // moves it to the holder's relay.
        param_relay_join(p, patcher);
        p->patcher = patcher;
    }
    return p;
}

void param_object_free(t_param_object *p) {
    if (!p) return;
    param_object_live_remove(p);
    // param_load_forget runs before p->patcher is cleared below, since it finds the reverse table
    // through that field.
    param_load_forget(p);
    if (p->speedlim_clock) object_free(p->speedlim_clock);
    if (p->defer_qelem) object_free(p->defer_qelem);
    p->speedlim_clock = p->defer_qelem = nullptr;
    if (t_object *owner = p->owner) {
        object_detach_byptr(owner, p);
        object_detach_byptr(p, owner);
        t_object *entry = nullptr;
        // The box's "_parameter" entry is removed only when it still points at this parameter.
        if (!object_obex_lookup(owner, gensym("_parameter"), &entry) && entry == &p->ob)
            object_obex_chuck(owner, gensym("_parameter"));
        p->owner = nullptr;
    }
    if (p->patcher) {
        param_relay_leave(p, p->patcher);
        p->patcher = nullptr;
    }
    // freeobject has unregistered the object before calling here.
    if (p->load_qelem) qelem_free(p->load_qelem);
    if (p->enum_items) object_free(p->enum_items);
    if (p->initial_value) object_free(p->initial_value);
    free_cached(p);
    if (p->blob_value) object_free(p->blob_value);
    p->load_qelem = nullptr;
    p->enum_items = p->initial_value = p->blob_value = nullptr;
    p->enum_count = 0;
    critical_free(p->lock);
    if (p->gesture_qelem) qelem_free(p->gesture_qelem);
    p->gesture_qelem = nullptr;
}

void param_object_copy(t_param_object *s, t_param_object *t) {
    // Nothing happens for a null side or a copy onto itself.
    if (!s || !t || s == t) return;
    // Identity fields are copied whatever the source's readonly flag.
    t->parameter_longname = s->parameter_longname;
    t->parameter_shortname = s->parameter_shortname;
    t->parameter_order = s->parameter_order;
    t->parameter_index = s->parameter_index;
    t->parameter_automation_state = s->parameter_automation_state;
    t->parameter_dirty = s->parameter_dirty;
    t->parameter_assignment_text_midi = s->parameter_assignment_text_midi;
    t->parameter_assignment_text_key = s->parameter_assignment_text_key;
    t->parameter_assignment_text_macro = s->parameter_assignment_text_macro;
    t->parameter_learning_mode = s->parameter_learning_mode;
    t->parameter_mapping_index = s->parameter_mapping_index;
    t->parameter_fileref_path = s->parameter_fileref_path;
    t->parameter_fileref_displaypath = s->parameter_fileref_displaypath;
    t->parameter_fileref_displayname = s->parameter_fileref_displayname;
    // Whether the initial value was applied travels with the identity, so
    // that a restore after a takeover does not apply it a second time.
    t->initial_taken = s->initial_taken;
    // Settings are copied only from a source that is not read-only.
    if (!s->readonly) {
        t->parameter_type = s->parameter_type;
        t->parameter_type_enable = s->parameter_type_enable;
        t->parameter_mmin = s->parameter_mmin;
        t->parameter_mmax = s->parameter_mmax;
        t_atomarray *items = s->enum_items ? atomarray_duplicate(s->enum_items) : nullptr;
        // The target's items are replaced only when the source has none or the duplicate was made;
        // a failed duplicate keeps the target's items.
        if (!s->enum_items || items) {
            if (t->enum_items) object_free(t->enum_items);
            t->enum_items = items;
            t->enum_count = items ? atomarray_getsize(items) : 0;
        }
        t->parameter_lmin = s->parameter_lmin;
        t->parameter_lmax = s->parameter_lmax;
        t->parameter_modmode = s->parameter_modmode;
        t->parameter_modmin = s->parameter_modmin;
        t->parameter_modmax = s->parameter_modmax;
        t->parameter_initial_enable = s->parameter_initial_enable;
        t_atomarray *initial = s->initial_value ? atomarray_clone(s->initial_value) : nullptr;
        // The same rule holds for the initial value.
        if (!s->initial_value || initial) {
            if (t->initial_value) object_free(t->initial_value);
            t->initial_value = initial;
        }
        t->parameter_unitstyle = s->parameter_unitstyle;
        t->parameter_exponent = s->parameter_exponent;
        t->parameter_steps = s->parameter_steps;
        t->parameter_speedlim = s->parameter_speedlim;
        t->parameter_defer = s->parameter_defer;
        t->parameter_units = s->parameter_units;
        t->parameter_info = s->parameter_info;
        t->parameter_annotation_name = s->parameter_annotation_name;
        t->parameter_invisible = s->parameter_invisible;
        // A blob value replaces the target's only when the source has one and the clone succeeds.
        if (s->blob_value)
            if (t_atomarray *blob = atomarray_clone(s->blob_value)) {
                if (t->blob_value) object_free(t->blob_value);
                t->blob_value = blob;
            }
    }
    // The target counts as loaded afterwards.
    t->loaded = 1;
}

void param_object_notify(t_param_object *p, t_symbol *, t_symbol *message, void *sender, void *data) {
    if (!p || !message) return;
    // Every notice of the holder patcher reaches every parameter: the
    // selectors are looked up once.
    static t_symbol *const s_free = gensym("free"), *const s_willfree = gensym("willfree"),
                           *const s_loadbang = gensym("loadbang_parameter"),
                           *const s_attr_modified = gensym("attr_modified"), *const s_modified = gensym("modified");
    // "willfree" comes from the kernel for every object; treating it as
    // "free" keeps a box or patcher freed without its own notice from
    // leaving a dangling pointer here.
    const bool freeing = message == s_free || message == s_willfree;
    if (freeing) {
        // A freeing owner turns the parameter bogus; a freeing patcher only ends its relay link.
        if (sender && sender == p->owner) param_object_bogusify(p, p->owner);
        else if (sender && sender == p->patcher) {
            param_relay_leave(p, p->patcher);
            p->patcher = nullptr;
        }
        return;
    }
    if (message == s_loadbang) {
        param_object_loadfn(p);
        return;
    }
    if (message == s_attr_modified && data) {
        auto *name = static_cast<t_symbol *>(object_method(data, gensym("getname")));
        // A varname change is taken as the long name only with linked names, outside
        // longname_set's own write, and for a non-empty varname.
        if (name == gensym("varname") && p->parameter_linknames && !p->varname_guard && sender) {
            t_atom a;
            atom_setsym(&a, object_attr_getsym(static_cast<t_object *>(sender), gensym("varname")));
            if (atom_getsym(&a) && atom_getsym(&a) != KSYM("")) {
                // No carrier yet: the parameter's own attribute.
                t_object *target = carrier(p) ? carrier(p) : &p->ob;
                object_attr_setvalueof(target, gensym("parameter_longname"), 1, &a);
            }
        }
        return;
    }
    // A "modified" notice from the owner copies the box value into the parameter, when
    // stores_box_value allows, and tells the hub. changing_from_box is raised only around the hub
    // call.
    if (message == s_modified && sender && sender == p->owner) {
        if (!stores_box_value(p)) return;
        long n = 0;
        t_atom *got = nullptr;
        // The value is read with the parameter passed to object_getvalueof_ext, and the buffer is
        // freed after use.
        object_getvalueof_ext(p->owner, &n, &got, p);
        param_object_parameter_setblobval(p, n, got);
        if (got) sysmem_freeptr(got);
        p->changing_from_box = 1;
        param_hub_update_values_for_param(hub(p), p);
        p->changing_from_box = 0;
    }
}

t_kivo_err object_parameter_current_to_initial(t_object *box) {
    t_object *entry = nullptr;
    if (!box || object_obex_lookup(box, gensym("_parameter"), &entry) || !entry) return KIVO_ERR_GENERIC;
    auto *p = reinterpret_cast<t_param_object *>(entry);
    // Works only on an enabled parameter found through the box's "_parameter" entry.
    if (!p->enabled) return KIVO_ERR_GENERIC;
    long n = 0;
    t_atom *got = nullptr;
    object_attr_getvalueof(box, gensym("valueof"), &n, &got);
    // No carrier yet: the parameter's own attribute.
    t_object *target = carrier(p) ? carrier(p) : &p->ob;
    // An empty box value leaves the initial value as it was.
    if (n > 0 && got) object_attr_setvalueof(target, gensym("parameter_initial"), n, got);
    if (got) sysmem_freeptr(got);
    return KIVO_ERR_NONE;
}

// ---- registration

namespace {

// Describes one attribute. List attributes become arrays of up to 256 atoms; an offset of 0 marks
// those read and written only through their get and set.
struct AttrSpec {
    const char *name;
    const char *type;
    long flags;
    method get;
    method set;
    long offset;
    bool list; // atom list of at most 256
};

void register_class() {
    t_class *c = class_new("param_object", M(param_object_new), M(param_object_free),
                           static_cast<long>(sizeof(t_param_object)), nullptr, AT_CANT, 0);
    if (!c) return;
    class_addmethod(c, M(param_object_notify), "notify", AT_CANT, 0);
    class_addmethod(c, M(automate_msg), "param_automate", AT_CANT, 0);
    class_addmethod(c, M(modulate_msg), "param_modulate", AT_CANT, 0);
    class_addmethod(c, M(autoclient_add_msg), "parameter_autoclient_add", AT_CANT, 0);
    class_addmethod(c, M(autoclient_remove_msg), "parameter_autoclient_remove", AT_CANT, 0);
#define OFF(f) static_cast<long>(offsetof(t_param_object, f))
    const AttrSpec specs[] = {
        {"parameter_order", "long", 0, nullptr, M(order_set), OFF(parameter_order), false},
        {"parameter_index", "long", 0x300, nullptr, nullptr, OFF(parameter_index), false},
        {"parameter_linknames", "char", 0, nullptr, nullptr, OFF(parameter_linknames), false},
        {"parameter_longname", "symbol", 0, nullptr, M(longname_set), OFF(parameter_longname), false},
        {"parameter_scriptname", "symbol", 0, M(scriptname_get), M(scriptname_set), 0, false},
        {"parameter_shortname", "symbol", 0, nullptr, M(shortname_set), OFF(parameter_shortname), false},
        {"parameter_type", "int32", 0, nullptr, M(type_setter), OFF(parameter_type), false},
        {"parameter_mmin", "float64", 0, M(mmin_get), M(mmin_setter), OFF(parameter_mmin), false},
        {"parameter_mmax", "float64", 0, M(mmax_get), M(mmax_setter), OFF(parameter_mmax), false},
        {"parameter_kivoval", "atom", 0, M(kivoval_get), M(kivoval_set), 0, false},
        {"parameter_enum", "atom", 0, M(enum_get), M(enum_setter), 0, true},
        {"parameter_range", "atom", 0, M(range_get), M(range_set), 0, true},
        {"parameter_lmin", "float64", 0, nullptr, nullptr, OFF(parameter_lmin), false},
        {"parameter_lmax", "float64", 0, nullptr, nullptr, OFF(parameter_lmax), false},
        {"parameter_liveval", "float64", 0, M(liveval_get), M(liveval_set), OFF(parameter_liveval), false},
        {"parameter_modmode", "int32", 0, M(modmode_get), M(modmode_setter), OFF(parameter_modmode), false},
        {"parameter_modmin", "float64", 0, nullptr, nullptr, OFF(parameter_modmin), false},
        {"parameter_modmax", "float64", 0, nullptr, nullptr, OFF(parameter_modmax), false},
        {"parameter_modrange", "atom", 0, M(modrange_get), M(modrange_set), 0, true},
        {"parameter_initial_enable", "char", 0, nullptr, M(initial_enable_set), OFF(parameter_initial_enable), false},
        {"parameter_initial", "atom", 0, M(initial_get), M(initial_set), 0, true},
        {"parameter_initial_editable", "char", 0, M(initial_editable_get), M(initial_editable_set), 0, false},
        {"parameter_unitstyle", "int32", 0, nullptr, M(unitstyle_set), OFF(parameter_unitstyle), false},
        {"parameter_exponent", "float64", 0, nullptr, nullptr, OFF(parameter_exponent), false},
        {"parameter_steps", "long", 0, nullptr, M(steps_set), OFF(parameter_steps), false},
        {"parameter_speedlim", "float64", 0, nullptr, nullptr, OFF(parameter_speedlim), false},
        {"parameter_defer", "char", 0, nullptr, nullptr, OFF(parameter_defer), false},
        {"parameter_units", "symbol", 0, nullptr, M(units_set), OFF(parameter_units), false},
        {"parameter_info", "symbol", 0, nullptr, nullptr, OFF(parameter_info), false},
        {"parameter_bogus", "int32", 0, nullptr, nullptr, OFF(parameter_bogus), false},
        {"parameter_focus", "char", 0, nullptr, M(focus_set), OFF(parameter_focus), false},
        {"parameter_annotation_name", "symbol", 0, nullptr, nullptr, OFF(parameter_annotation_name), false},
        {"parameter_invisible", "char", 0, M(invisible_get), M(invisible_set), OFF(parameter_invisible), false},
        {"parameter_type_enable", "char", 0, M(type_enable_get), M(type_enable_set), OFF(parameter_type_enable), false},
        {"parameter_automation_value", "float64", 0, nullptr, nullptr, OFF(parameter_automation_value), false},
        {"parameter_modulation_value", "float64", 0, nullptr, nullptr, OFF(parameter_modulation_value), false},
        {"parameter_automation_state", "int32", 0, nullptr, nullptr, OFF(parameter_automation_state), false},
        {"parameter_dirty", "char", 0, nullptr, nullptr, OFF(parameter_dirty), false},
        {"parameter_assignment_text_midi", "symbol", 0, nullptr, nullptr, OFF(parameter_assignment_text_midi), false},
        {"parameter_assignment_text_key", "symbol", 0, nullptr, nullptr, OFF(parameter_assignment_text_key), false},
        {"parameter_assignment_text_macro", "symbol", 0, nullptr, nullptr, OFF(parameter_assignment_text_macro), false},
        {"parameter_learning_mode", "int32", 0x202, M(learning_mode_get), nullptr, OFF(parameter_learning_mode), false},
        {"parameter_mapping_index", "long", 0, nullptr, M(mapping_index_set), OFF(parameter_mapping_index), false},
        {"parameter_fileref_path", "symbol", 0x200, nullptr, M(fileref_path_set), OFF(parameter_fileref_path), false},
        {"parameter_fileref_displaypath", "symbol", 0x202, nullptr, nullptr, OFF(parameter_fileref_displaypath), false},
        {"parameter_fileref_displayname", "symbol", 0x202, nullptr, nullptr, OFF(parameter_fileref_displayname), false},
        {"parameter_noblobcache", "char", 0, nullptr, nullptr, OFF(parameter_noblobcache), false},
    };
#undef OFF
    for (const AttrSpec &a : specs) {
        t_object *attr = a.list ? attr_offset_array_new(a.name, gensym(a.type), kListMax, a.flags, a.get, a.set, 0, 0)
                                : attr_offset_new(a.name, gensym(a.type), a.flags, a.get, a.set, a.offset);
        // An attribute the class refuses is freed here.
        if (attr && class_addattr(c, attr) != KIVO_ERR_NONE) object_free(attr);
    }
    // parameter_focus is marked readonly on top of its swallowing setter.
    class_attr_addattr_parse(c, "parameter_focus", "readonly", gensym("long"), 0, "1");
    class_register(gensym("nobox"), c);
    s_param_class = c;
}

// Symbols the parameter code looks up by name, interned once so that
// their records exist before any thread looks them up.
void intern_symbols() {
    // Each attribute name is interned together with its "_" box form.
    static const char *const attrs[] = {
        "parameter_order", "parameter_index", "parameter_linknames", "parameter_longname", "parameter_scriptname",
        "parameter_shortname", "parameter_type", "parameter_mmin", "parameter_mmax", "parameter_kivoval",
        "parameter_enum", "parameter_range", "parameter_lmin", "parameter_lmax", "parameter_liveval",
        "parameter_modmode", "parameter_modmin", "parameter_modmax", "parameter_modrange",
        "parameter_initial_enable", "parameter_initial", "parameter_initial_editable", "parameter_unitstyle",
        "parameter_exponent", "parameter_steps", "parameter_speedlim", "parameter_defer", "parameter_units",
        "parameter_info", "parameter_bogus", "parameter_focus", "parameter_annotation_name", "parameter_invisible",
        "parameter_type_enable", "parameter_automation_value", "parameter_modulation_value",
        "parameter_automation_state", "parameter_dirty", "parameter_assignment_text_midi",
        "parameter_assignment_text_key", "parameter_assignment_text_macro", "parameter_learning_mode",
        "parameter_mapping_index", "parameter_fileref_path", "parameter_fileref_displaypath",
        "parameter_fileref_displayname", "parameter_noblobcache", "parameter_enable", "parameter_owner",
        "parameter_path"};
    for (const char *a : attrs) {
        gensym(a);
        underscored(gensym(a));
    }
    static const char *const display[] = {
        "Float", "Int (0-255)", "Enum", "Blob", "File", "Integer", "Floating-point", "Milliseconds",
        "Frequency (Hertz)", "Loudness (Decibels)", "Percent", "Stereo Pan", "Semitones", "Midi Note Names",
        "Custom", "Native (Type-based)", "None", "Unipolar", "Bipolar", "Additive", "Absolute",
        "Automated and Stored", "Stored Only", "Hidden"};
    // Display names are interned with gensym_tr.
    for (const char *d : display) gensym_tr(d);
    static const char *const words[] = {
        "Int", "Time", "Hertz", "deciBel", "%", "Pan", "MIDI", "Native", "loadbang_parameter", "param_modify",
        "param_add", "param_remove", "param_valuechanged", "automationoutput", "audiobuffer",
        "server_getschedtime", "serializeblob", "deserializeblob", "getparameterstate", "param_automate",
        "param_modulate", "valueof", "_parameter", "_parameter_dictionary", "disabled", "enumenabled",
        "automappingindexexists", "begingesture", "getlearningcolor", "getplugdevice"};
    for (const char *w : words) gensym(w);
}

} // namespace

t_kivo_err parameter_init(void) {
    // Each class is registered only once. A failed relay class is not fatal, since joining then
    // does nothing, but a failed parameter class is.
    if (!s_param_class) register_class();
    if (!s_relay_class) register_relay_class();
    if (!s_param_class) {
        error("param_object: could not register the class");
        return KIVO_ERR_GENERIC;
    }
    // Symbols are interned before the global, hub and timer setup.
    intern_symbols();
    param_global_init();
    param_hub_init();
    param_datatimers_init();
    return KIVO_ERR_NONE;
}

} // extern "C"
