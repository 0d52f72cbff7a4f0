/*
 * Attribute conveniences, attributes of attributes, commands, disabling,
 * hiding and freezing.
 *
 * Invariants:
 * - Every value form becomes a temporary atom list (Values) owned here for
 *   the length of one call; callees only read it.
 * - An object's attributes of a class attribute live on its own clone of
 *   that attribute (enforced locally), so the class attribute and the other
 *   objects of the class never see them.
 * - "frozen" and "freezevalue" stay on the attribute once added; freezing
 *   and unfreezing only change their values.
 * - Per-object disabling lives in the object's "disabledattrs" table; a
 *   name not in an existing table is enabled.
 */
#include "kivo/attr_conv.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kernel/obex_internal.h"
#include "kernel/symbol_internal.h"
#include "kivo/atom.h"
#include "kivo/atomarray.h"
#include "kivo/commonsyms.h"
#include "kivo/dispatch.h"
#include "kivo/hashtab.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "kernel/kernel_hooks.h"

namespace {

// Returned by the wrappers below when a value form gives no atoms or a needed attribute or
// argument is missing. It is the same code as KIVO_ERR_GENERIC, so callers cannot tell these cases
// apart from other generic failures.
constexpr t_kivo_err kFail = KIVO_ERR_GENERIC;

// A temporary atom list made from one of the value forms; freed on scope exit.
struct Values {
    long ac = 0;
    t_atom *av = nullptr; // owned (sysmem)
    // Set only by the from_* builders, and only when conversion succeeded. An empty list (ac 0, av
    // null) with ok true is still a success, for example a text that parses to no atoms.
    bool ok = false;
    Values() = default;
    // Copying is deleted because two copies would free the same av block twice.
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;
    // Frees av whether or not ok was set, so a block left by a failing converter is released too.
    // av comes from sysmem, hence sysmem_freeptr rather than delete.
    ~Values() {
        if (av) sysmem_freeptr(av);
    }
};

// Classes describe their attributes with a few short texts ("1",
// "onoff", "Appearance") given again for every attribute of every class:
// each is parsed once. A text's atoms depend only on its characters,
// except for names beginning "---" (their context is substituted), which
// are never kept. Bounded, never freed; symbols live for ever anyway.
constexpr std::size_t kParsedTextMax = 64;
// Once this many texts are kept, later texts are still parsed and answered but not stored. No
// entry is ever evicted, so the map holds whichever texts came first.
constexpr std::size_t kParsedKept = 1024;
// With is_transparent here and std::equal_to<> in the map, find can take a string_view over the
// caller's characters, so a lookup builds no std::string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view t) const { return std::hash<std::string_view>()(t); }
};
using ParsedTexts = std::unordered_map<std::string, std::vector<t_atom>, TextHash, std::equal_to<>>;
// Guards both the lazy creation of the map and every find and emplace. A cache hit copies its
// atoms out while still holding the lock.
std::mutex g_parsed_lock;
// Stays null until the first keepable text parses successfully, which is why the lookup below
// checks it before use.
ParsedTexts *g_parsed; // g_parsed_lock

// strnlen reads at most kParsedTextMax + 1 characters, so any longer text gives n = 65 and is
// rejected without a full scan. strstr runs only on texts that pass the length test. Example:
// "onoff" (n = 5) is kept; "---x" is not, and "a---b" is not either, since "---" may appear
// anywhere.
bool parse_keepable(const char *text) {
    const std::size_t n = strnlen(text, kParsedTextMax + 1);
    return n <= kParsedTextMax && !std::strstr(text, "---");
}

// On a hit, the cached atoms are copied into a fresh sysmem block so that Values frees it like any
// parsed list. On a miss, the text is parsed and a copy is stored. The lock is dropped between
// lookup and parse, so two threads may both parse the same text; emplace then keeps the first
// entry and ignores the second.
void from_parse(Values &v, const char *text) {
    // A null text leaves ok false, so every caller answers kFail or nullptr.
    if (!text) return;
    const bool keep = parse_keepable(text);
    if (keep) {
        std::lock_guard<std::mutex> hold(g_parsed_lock);
        if (g_parsed) {
            auto it = g_parsed->find(std::string_view(text));
            if (it != g_parsed->end()) {
                const std::vector<t_atom> &atoms = it->second;
                // A cached empty text gives ac 0, av null and ok true, matching what a fresh parse
                // of it would give.
                v.ac = static_cast<long>(atoms.size());
                if (v.ac > 0) {
                    v.av = reinterpret_cast<t_atom *>(sysmem_newptr(atoms.size() * sizeof(t_atom)));
                    // If the copy cannot be allocated, ok stays false and the list is empty, so
                    // the call fails as a failed parse would.
                    if (!v.av) {
                        v.ac = 0;
                        return;
                    }
                    std::copy(atoms.begin(), atoms.end(), v.av);
                }
                v.ok = true;
                return;
            }
        }
    }
    // A failed or uncached parse still leaves whatever atom_setparse wrote in v, and the
    // destructor of v frees it.
    v.ok = atom_setparse(&v.ac, &v.av, text) == KIVO_ERR_NONE;
    if (!v.ok || !keep) return;
    // Building the std::string key, the vector or the map node may throw bad_alloc. The lock_guard
    // is released during unwinding, and the answer in v is unaffected.
    try {
        std::lock_guard<std::mutex> hold(g_parsed_lock);
        if (!g_parsed) g_parsed = new ParsedTexts();
        // std::max keeps a negative count from forming a reversed range. emplace leaves an
        // existing entry for the same text untouched.
        if (g_parsed->size() < kParsedKept)
            g_parsed->emplace(text, std::vector<t_atom>(v.av, v.av + std::max(v.ac, 0L)));
    } catch (const std::bad_alloc &) {
        // Not kept: the next call parses the text again.
    }
}
// A null buffer fails without calling atom_setbinbuf.
void from_binbuf(Values &v, void *b) {
    v.ok = b && atom_setbinbuf(&v.ac, &v.av, b) == KIVO_ERR_NONE;
}
// Reads the current value of srcattr on src. Either one being null makes the conversion fail.
void from_attrval(Values &v, t_symbol *srcattr, t_object *src) {
    v.ok = src && srcattr && object_attr_getvalueof(src, srcattr, &v.ac, &v.av) == KIVO_ERR_NONE;
}
void from_objval(Values &v, t_object *src) {
    v.ok = src && object_getvalueof(src, &v.ac, &v.av) == KIVO_ERR_NONE;
}
// The va_list is consumed here, so each caller starts and ends it around exactly one call.
void from_format(Values &v, const char *fmt, va_list args) {
    v.ok = fmt && atom_setformat_va(&v.ac, &v.av, fmt, args) == KIVO_ERR_NONE;
}

// Function-local statics: each gensym runs once, on first use, with initialization that C++ makes
// thread-safe.
t_symbol *sym_frozen() { static t_symbol *const s = gensym("frozen"); return s; }
t_symbol *sym_freezevalue() { static t_symbol *const s = gensym("freezevalue"); return s; }
t_symbol *sym_invisible() { static t_symbol *const s = gensym("invisible"); return s; }
t_symbol *sym_disabled() { static t_symbol *const s = gensym("disabled"); return s; }
t_symbol *sym_disabledattrs() { static t_symbol *const s = gensym("disabledattrs"); return s; }
t_symbol *sym_commandtab() { static t_symbol *const s = gensym("commandtab"); return s; }
t_symbol *sym_enablertab() { static t_symbol *const s = gensym("enablertab"); return s; }
t_symbol *sym_attr_freeze() { static t_symbol *const s = gensym("attr_freeze"); return s; }
t_symbol *sym_char() { static t_symbol *const s = gensym("char"); return s; }
t_symbol *sym_atom() { static t_symbol *const s = gensym("atom"); return s; }
t_symbol *sym_arguments() { static t_symbol *const s = gensym("arguments"); return s; }

// The object's own attribute table, stored in its obex under "attributes". It is null when no such
// table has been stored for x.
t_hashtab *own_attributes(t_object *x) {
    t_object *table = nullptr;
    object_obex_lookup(x, _sym(attributes), &table);
    return reinterpret_cast<t_hashtab *>(table);
}

// Takes ownership of attr: on failure attr is freed here, so callers can pass an attribute_new_*
// result directly. A null attr from a failed constructor becomes an error without any further
// call.
t_kivo_err add_attr_to_class(t_class *c, t_object *attr) {
    if (!attr) return KIVO_ERR_GENERIC;
    t_kivo_err err = class_addattr(c, attr);
    if (err != KIVO_ERR_NONE) object_free(attr);
    return err;
}

// Same ownership rule as for classes: attr is freed if object_addattr refuses it.
t_kivo_err add_attr_to_object(t_object *x, t_object *attr) {
    if (!attr) return KIVO_ERR_GENERIC;
    t_kivo_err err = object_addattr(x, attr);
    if (err != KIVO_ERR_NONE) object_free(attr);
    return err;
}

// Interface texts are registered in English; with a language chosen, the
// inspector and the Preferences window show its words instead.
void translate_interface_texts(t_object *attr) {
    // Only attributes of attributes named label, category or enumvals carry interface text. Any
    // other name returns at once.
    static t_symbol *const texts[] = {gensym("label"), gensym("category"), gensym("enumvals")};
    t_symbol *name = attr_getname(reinterpret_cast<t_attr *>(attr));
    if (std::find(std::begin(texts), std::end(texts), name) == std::end(texts)) return;
    // Only objects of class "attribute" are read and written through attribute_method_get and
    // attribute_method_set.
    if (!object_classname_compare(attr, gensym("attribute"))) return;
    auto *a = reinterpret_cast<t_attribute *>(attr);
    long ac = 0;
    t_atom *av = nullptr;
    // A null owner reads the value held in the attribute itself. The list returned is freed below,
    // whether or not anything changed.
    if (attribute_method_get(nullptr, a, &ac, &av) == KIVO_ERR_NONE && av) {
        bool changed = false;
        for (long i = 0; i < ac; ++i) {
            if (av[i].type != AT_SYM) continue;
            // Each symbol atom is passed through the symbol_tr hook when one is installed. With no
            // hook, t equals the old symbol and nothing is written back. Example: for enumvals
            // "off on", if only "on" translates differently, the whole two-atom list is set again
            // with the new "on".
            t_symbol *t = g_kernel_hooks.symbol_tr ? g_kernel_hooks.symbol_tr(av[i].value.w_sym)
                                                   : av[i].value.w_sym;
            if (t != av[i].value.w_sym) {
                av[i].value.w_sym = t;
                changed = true;
            }
        }
        // The value is written only when some symbol changed, so untranslated texts cost no set
        // call.
        if (changed) attribute_method_set(nullptr, a, ac, av);
    }
    if (av) sysmem_freeptr(av);
}

// The text is translated before the attribute is attached, so the class attribute holds the
// translated words from the start. A null attrname yields kFail, and attr is freed like any other
// refused attribute.
t_kivo_err add_attr_to_class_attr(t_class *c, const char *attrname, t_object *attr) {
    if (!attr) return KIVO_ERR_GENERIC;
    translate_interface_texts(attr);
    t_kivo_err err = attrname ? class_attr_addattr(c, gensym(attrname), attr) : kFail;
    if (err != KIVO_ERR_NONE) object_free(attr);
    return err;
}

// Same as for class attributes. Here the attachment goes through object_attr_addattr, which first
// gives x its own clone of the attribute.
t_kivo_err add_attr_to_object_attr(t_object *x, const char *attrname, t_object *attr) {
    if (!attr) return KIVO_ERR_GENERIC;
    translate_interface_texts(attr);
    t_kivo_err err = attrname ? object_attr_addattr(x, gensym(attrname), attr) : kFail;
    if (err != KIVO_ERR_NONE) object_free(attr);
    return err;
}

// Per-class tables live among the class's extras under key. A null class answers null.
t_hashtab *class_table(t_class *c, t_symbol *key) {
    return c ? static_cast<t_hashtab *>(class_extra_lookup(c, key)) : nullptr;
}

// *m is cleared first, so callers see a null method on every failure path. The lookup's error code
// is returned unchanged. Entries were stored by class_addcommand as data pointers, hence the cast
// back to method.
t_kivo_err table_method(t_object *x, t_symbol *key, t_symbol *s, method *m) {
    if (m) *m = nullptr;
    t_hashtab *table = x ? class_table(object_class(x), key) : nullptr;
    if (!table || !m) return KIVO_ERR_GENERIC;
    t_object *found = nullptr;
    t_kivo_err err = hashtab_lookup(table, s, &found);
    *m = reinterpret_cast<method>(found);
    return err;
}

t_hashtab *disabled_table(t_object *x) {
    t_object *table = nullptr;
    object_obex_lookup(x, sym_disabledattrs(), &table);
    return reinterpret_cast<t_hashtab *>(table);
}

} // namespace

extern "C" {

// ---- setting an attribute

t_kivo_err object_attr_setparse(t_object *x, t_symbol *s, const char *parsestr) {
    // Each setter below follows the same pattern. It builds Values from its form and calls
    // object_attr_setvalueof only when the conversion succeeded; otherwise it answers kFail
    // without touching x.
    Values v;
    from_parse(v, parsestr);
    return v.ok ? object_attr_setvalueof(x, s, v.ac, v.av) : kFail;
}

t_kivo_err object_attr_setbinbuf(t_object *x, t_symbol *s, void *b) {
    Values v;
    from_binbuf(v, b);
    return v.ok ? object_attr_setvalueof(x, s, v.ac, v.av) : kFail;
}

t_kivo_err object_attr_setattrval(t_object *x, t_symbol *s, t_symbol *srcattr, t_object *src) {
    Values v;
    from_attrval(v, srcattr, src);
    return v.ok ? object_attr_setvalueof(x, s, v.ac, v.av) : kFail;
}

t_kivo_err object_attr_setobjval(t_object *x, t_symbol *s, t_object *src) {
    Values v;
    from_objval(v, src);
    return v.ok ? object_attr_setvalueof(x, s, v.ac, v.av) : kFail;
}

// va_end runs before the set, so the va_list is no longer live while the attribute's setter runs.
t_kivo_err object_attr_setformat(t_object *x, t_symbol *s, const char *fmt, ...) {
    Values v;
    va_list args;
    va_start(args, fmt);
    from_format(v, fmt, args);
    va_end(args);
    return v.ok ? object_attr_setvalueof(x, s, v.ac, v.av) : kFail;
}

// ---- new attribute objects

t_object *attribute_new_atoms(const char *name, t_symbol *type, long flags, long ac, t_atom *av) {
    // A symbol-typed attribute given no atoms gets a single _sym(empty) atom instead. `empty`
    // lives until the end of this function, past the attr_set call that reads it.
    t_object *attr = attribute_new(name, type, flags, nullptr, nullptr);
    if (!attr) return nullptr;
    t_atom empty;
    if (type == _sym(symbol) && (ac <= 0 || !av)) {
        atom_setsym(&empty, _sym(empty));
        ac = 1;
        av = &empty;
    }
    // With no owner the values stay in the attribute itself.
    if (ac > 0 && av) attr_set(reinterpret_cast<t_attr *>(attr), nullptr, ac, av);
    else attr_set(reinterpret_cast<t_attr *>(attr), nullptr, 0, nullptr);
    // The attribute is returned unowned. The add_attr_* helpers above free it if it cannot be
    // attached.
    return attr;
}

// When the text cannot be converted, no attribute is created and nullptr is returned. A text
// parsing to no atoms still creates one, with an empty value, or _sym(empty) for symbols.
t_object *attribute_new_parse(const char *name, t_symbol *type, long flags, const char *parsestr) {
    Values v;
    from_parse(v, parsestr);
    return v.ok ? attribute_new_atoms(name, type, flags, v.ac, v.av) : nullptr;
}

t_object *attribute_new_binbuf(const char *name, t_symbol *type, long flags, void *b) {
    Values v;
    from_binbuf(v, b);
    return v.ok ? attribute_new_atoms(name, type, flags, v.ac, v.av) : nullptr;
}

t_object *attribute_new_attrval(const char *name, t_symbol *type, long flags, t_symbol *srcattr,
                                t_object *src) {
    Values v;
    from_attrval(v, srcattr, src);
    return v.ok ? attribute_new_atoms(name, type, flags, v.ac, v.av) : nullptr;
}

t_object *attribute_new_objval(const char *name, t_symbol *type, long flags, t_object *src) {
    Values v;
    from_objval(v, src);
    return v.ok ? attribute_new_atoms(name, type, flags, v.ac, v.av) : nullptr;
}

t_object *attribute_new_format(const char *name, t_symbol *type, long flags, const char *fmt, ...) {
    Values v;
    va_list args;
    va_start(args, fmt);
    from_format(v, fmt, args);
    va_end(args);
    return v.ok ? attribute_new_atoms(name, type, flags, v.ac, v.av) : nullptr;
}

// ---- new objects

void *object_new_parse(t_symbol *name_space, t_symbol *classname, const char *parsestr) {
    // The converted atoms become the creation arguments given to object_new_typed under name_space
    // and classname. Failed conversion creates nothing.
    Values v;
    from_parse(v, parsestr);
    return v.ok ? object_new_typed(name_space, classname, v.ac, v.av) : nullptr;
}

void *object_new_binbuf(t_symbol *name_space, t_symbol *classname, void *b) {
    Values v;
    from_binbuf(v, b);
    return v.ok ? object_new_typed(name_space, classname, v.ac, v.av) : nullptr;
}

void *object_new_attrval(t_symbol *name_space, t_symbol *classname, t_symbol *srcattr,
                         t_object *src) {
    Values v;
    from_attrval(v, srcattr, src);
    return v.ok ? object_new_typed(name_space, classname, v.ac, v.av) : nullptr;
}

void *object_new_objval(t_symbol *name_space, t_symbol *classname, t_object *src) {
    Values v;
    from_objval(v, src);
    return v.ok ? object_new_typed(name_space, classname, v.ac, v.av) : nullptr;
}

void *object_new_format(t_symbol *name_space, t_symbol *classname, const char *fmt, ...) {
    Values v;
    va_list args;
    va_start(args, fmt);
    from_format(v, fmt, args);
    va_end(args);
    return v.ok ? object_new_typed(name_space, classname, v.ac, v.av) : nullptr;
}

// ---- adding attributes holding values

t_kivo_err class_addattr_atoms(t_class *c, const char *name, t_symbol *type, long flags, long ac,
                               t_atom *av) {
    // The null class is checked before the attribute is built, so no attribute object is made and
    // then dropped.
    if (!c) return KIVO_ERR_GENERIC;
    return add_attr_to_class(c, attribute_new_atoms(name, type, flags, ac, av));
}

t_kivo_err class_addattr_parse(t_class *c, const char *name, t_symbol *type, long flags,
                               const char *parsestr) {
    if (!c) return KIVO_ERR_GENERIC;
    return add_attr_to_class(c, attribute_new_parse(name, type, flags, parsestr));
}

// The arguments are converted before the attribute is created. A bad format returns kFail with no
// attribute made.
t_kivo_err class_addattr_format(t_class *c, const char *name, t_symbol *type, long flags,
                                const char *fmt, ...) {
    if (!c) return KIVO_ERR_GENERIC;
    Values v;
    va_list args;
    va_start(args, fmt);
    from_format(v, fmt, args);
    va_end(args);
    return v.ok ? add_attr_to_class(c, attribute_new_atoms(name, type, flags, v.ac, v.av))
                : kFail;
}

t_kivo_err object_addattr_atoms(t_object *x, const char *name, t_symbol *type, long flags,
                                long ac, t_atom *av) {
    if (!x) return KIVO_ERR_GENERIC;
    return add_attr_to_object(x, attribute_new_atoms(name, type, flags, ac, av));
}

t_kivo_err object_addattr_parse(t_object *x, const char *name, t_symbol *type, long flags,
                                const char *parsestr) {
    if (!x) return KIVO_ERR_GENERIC;
    return add_attr_to_object(x, attribute_new_parse(name, type, flags, parsestr));
}

t_kivo_err object_addattr_format(t_object *x, const char *name, t_symbol *type, long flags,
                                 const char *fmt, ...) {
    if (!x) return KIVO_ERR_GENERIC;
    Values v;
    va_list args;
    va_start(args, fmt);
    from_format(v, fmt, args);
    va_end(args);
    return v.ok ? add_attr_to_object(x, attribute_new_atoms(name, type, flags, v.ac, v.av))
                : kFail;
}

// Attaches to the class's attribute named attrname, which every object of the class reads unless
// it holds its own clone.
t_kivo_err class_attr_addattr_atoms(t_class *c, const char *attrname, const char *attrattrname,
                                    t_symbol *type, long flags, long ac, t_atom *av) {
    if (!c) return KIVO_ERR_GENERIC;
    return add_attr_to_class_attr(c, attrname, attribute_new_atoms(attrattrname, type, flags, ac, av));
}

t_kivo_err class_attr_addattr_parse(t_class *c, const char *attrname, const char *attrattrname,
                                    t_symbol *type, long flags, const char *parsestr) {
    if (!c) return KIVO_ERR_GENERIC;
    return add_attr_to_class_attr(c, attrname,
                                  attribute_new_parse(attrattrname, type, flags, parsestr));
}

t_kivo_err class_attr_addattr_format(t_class *c, const char *attrname, const char *attrattrname,
                                     t_symbol *type, long flags, const char *fmt, ...) {
    if (!c) return KIVO_ERR_GENERIC;
    Values v;
    va_list args;
    va_start(args, fmt);
    from_format(v, fmt, args);
    va_end(args);
    return v.ok ? add_attr_to_class_attr(c, attrname,
                                         attribute_new_atoms(attrattrname, type, flags, v.ac, v.av))
                : kFail;
}

// The object form goes through object_attr_addattr, which clones the attribute into x first, so
// the class attribute is left unchanged.
t_kivo_err object_attr_addattr_atoms(t_object *x, const char *attrname, const char *attrattrname,
                                     t_symbol *type, long flags, long ac, t_atom *av) {
    if (!x) return KIVO_ERR_GENERIC;
    return add_attr_to_object_attr(x, attrname,
                                   attribute_new_atoms(attrattrname, type, flags, ac, av));
}

t_kivo_err object_attr_addattr_parse(t_object *x, const char *attrname, const char *attrattrname,
                                     t_symbol *type, long flags, const char *parsestr) {
    if (!x) return KIVO_ERR_GENERIC;
    return add_attr_to_object_attr(x, attrname,
                                   attribute_new_parse(attrattrname, type, flags, parsestr));
}

t_kivo_err object_attr_addattr_format(t_object *x, const char *attrname, const char *attrattrname,
                                      t_symbol *type, long flags, const char *fmt, ...) {
    if (!x) return KIVO_ERR_GENERIC;
    Values v;
    va_list args;
    va_start(args, fmt);
    from_format(v, fmt, args);
    va_end(args);
    return v.ok ? add_attr_to_object_attr(x, attrname,
                                          attribute_new_atoms(attrattrname, type, flags, v.ac, v.av))
                : kFail;
}

// ---- attributes of attributes

t_kivo_err object_attr_enforcelocal(t_object *x, t_symbol *attrname) {
    // If x already holds attrname in its own table, there is nothing to do, so repeated calls are
    // cheap no-ops. Otherwise the attribute x currently resolves is cloned and added to x.
    if (!x || !attrname) return KIVO_ERR_GENERIC;
    t_object *found = nullptr;
    if (t_hashtab *own = own_attributes(x);
        own && hashtab_lookup(own, attrname, &found) == KIVO_ERR_NONE && found)
        return KIVO_ERR_NONE;
    t_object *attr = object_attr_get(x, attrname);
    t_object *clone = attr ? static_cast<t_object *>(object_clone(attr)) : nullptr;
    if (!clone) {
        // Also reached when x has no attribute of that name at all, or when cloning fails.
        object_error(x, "object_attr_enforcelocal: could not enforce %s in %s", attrname->name,
                     object_classname(x)->name);
        return KIVO_ERR_GENERIC;
    }
    t_kivo_err err = object_addattr(x, clone);
    // A clone that x refuses is freed, so a failed call leaves no stray attribute.
    if (err != KIVO_ERR_NONE) object_free(clone);
    return err;
}

t_kivo_err object_attr_addattr(t_object *x, t_symbol *attrname, t_object *attr) {
    // Order matters: the local clone must exist before the lookup. Fetching first would return the
    // class attribute and attach attr for every object of the class.
    if (!attr || object_attr_enforcelocal(x, attrname) != KIVO_ERR_NONE) return KIVO_ERR_GENERIC;
    t_object *local = object_attr_get(x, attrname);
    return local ? object_addattr(local, attr) : kFail;
}

// These attribute-of-attribute accessors answer nullptr, kFail or 0 when x is null or the
// attribute is missing. A 0 from the getlong form cannot be told apart from a stored 0.
t_object *object_attr_attr_get(t_object *x, t_symbol *attrname, t_symbol *attrattrname) {
    t_object *attr = x ? object_attr_get(x, attrname) : nullptr;
    return attr ? object_attr_get(attr, attrattrname) : nullptr;
}

t_kivo_err object_attr_attr_setvalueof(t_object *x, t_symbol *attrname, t_symbol *attrattrname,
                                       long argc, t_atom *argv) {
    t_object *attr = x ? object_attr_get(x, attrname) : nullptr;
    return attr ? object_attr_setvalueof(attr, attrattrname, argc, argv) : kFail;
}

t_kivo_err object_attr_attr_getvalueof(t_object *x, t_symbol *attrname, t_symbol *attrattrname,
                                       long *argc, t_atom **argv) {
    t_object *attr = x ? object_attr_get(x, attrname) : nullptr;
    return attr ? object_attr_getvalueof(attr, attrattrname, argc, argv) : kFail;
}

t_atom_long object_attr_attr_getlong(t_object *x, t_symbol *attrname, t_symbol *attrattrname) {
    t_object *attr = x ? object_attr_get(x, attrname) : nullptr;
    return attr ? object_attr_getlong(attr, attrattrname) : 0;
}

// Unlike add_attr_to_class_attr, this does not free attr when it fails; attr stays with the
// caller.
t_kivo_err class_attr_addattr(t_class *c, t_symbol *attrname, t_object *attr) {
    t_object *owner = c ? class_attr_get(c, attrname) : nullptr;
    return owner && attr ? object_addattr(owner, attr) : kFail;
}

t_object *class_attr_attr_get(t_class *c, t_symbol *attrname, t_symbol *attrattrname) {
    t_object *attr = c ? class_attr_get(c, attrname) : nullptr;
    return attr ? object_attr_get(attr, attrattrname) : nullptr;
}

t_kivo_err class_attr_attr_setvalueof(t_class *c, t_symbol *attrname, t_symbol *attrattrname,
                                      long argc, t_atom *argv) {
    t_object *attr = c ? class_attr_get(c, attrname) : nullptr;
    return attr ? object_attr_setvalueof(attr, attrattrname, argc, argv) : kFail;
}

t_kivo_err class_attr_attr_getvalueof(t_class *c, t_symbol *attrname, t_symbol *attrattrname,
                                      long *argc, t_atom **argv) {
    t_object *attr = c ? class_attr_get(c, attrname) : nullptr;
    return attr ? object_attr_getvalueof(attr, attrattrname, argc, argv) : kFail;
}

// Answers KIVO_ERR_NONE even for null arguments, for classes flagged with no attributes, or with
// no attribute table. In those cases argc and argv keep whatever the caller put in them.
t_kivo_err class_attr_getnames(t_class *c, long *argc, t_symbol ***argv) {
    if (!c || !argc || !argv) return KIVO_ERR_NONE;
    if ((c->flags & CLASS_FLAG_NOATTRIBUTES) || !c->attributes) return KIVO_ERR_NONE;
    hashtab_getkeys(c->attributes, argc, argv);
    return KIVO_ERR_NONE;
}

// ---- commands

t_kivo_err class_addcommand(t_class *c, method cmd, method enabler, method handler, t_symbol *s) {
    // Two read-only tables per class are created on the first command: commandtab maps a name to
    // cmd, and enablertab maps it to the enabler. If the second cannot be made or stored, the
    // first remains stored for later calls.
    if (!c || !s || !cmd) return KIVO_ERR_GENERIC;
    t_hashtab *tables[2] = {nullptr, nullptr};
    t_symbol *keys[2] = {sym_commandtab(), sym_enablertab()};
    for (int i = 0; i < 2; ++i) {
        tables[i] = class_table(c, keys[i]);
        if (!tables[i]) {
            tables[i] = hashtab_new(0);
            if (!tables[i]) return KIVO_ERR_GENERIC;
            hashtab_readonly(tables[i], 1);
            // A table the class will not store is freed, and the command is not added.
            if (class_extra_store(c, keys[i], tables[i]) != KIVO_ERR_NONE) {
                object_free(tables[i]);
                return KIVO_ERR_GENERIC;
            }
        }
    }
    // Sending s to an object runs handler, or cmd when there is no handler. The command table
    // always keeps cmd itself, for object_handlecommand.
    class_addmethod(c, handler ? handler : cmd, s->name, AT_GIMMEBACK, 0);
    hashtab_storeflags(tables[0], s, reinterpret_cast<t_object *>(cmd), HASHTAB_FLAG_DATA);
    // Without an enabler no entry is stored, and object_commandenabled then answers 0 for s.
    if (enabler)
        hashtab_storeflags(tables[1], s, reinterpret_cast<t_object *>(enabler), HASHTAB_FLAG_DATA);
    return KIVO_ERR_NONE;
}

t_kivo_err object_getcommand(t_object *x, t_symbol *s, method *m) {
    return table_method(x, sym_commandtab(), s, m);
}

t_kivo_err object_getenabler(t_object *x, t_symbol *s, method *m) {
    return table_method(x, sym_enablertab(), s, m);
}

// Answers 0 when no enabler is registered or the lookup fails. Otherwise the enabler's own result
// is returned unchanged.
long object_commandenabled(t_object *x, t_symbol *s) {
    method m = nullptr;
    if (object_getenabler(x, s, &m) != KIVO_ERR_NONE || !m) return 0;
    return kivo::obex::from_method<t_command_enabler_fn>(m)(x, s);
}

// An unknown command answers KIVO_ERR_NONE without calling anything and leaves rv untouched.
t_kivo_err object_handlecommand(t_object *x, t_symbol *s, long argc, t_atom *argv, t_atom *rv) {
    method m = nullptr;
    if (object_getcommand(x, s, &m) != KIVO_ERR_NONE || !m) return KIVO_ERR_NONE;
    return kivo::obex::from_method<t_command_fn>(m)(x, s, argc, argv, rv);
}

// ---- disabling, hiding, freezing

long object_attr_getdisabled(t_object *x, t_symbol *attrname) {
    // Lookup order: the object's own disabledattrs table, then, for a UI object without one, the
    // table of the object box_object gives back. With no table at all, the attribute's "disabled"
    // attribute decides. Example: after setdisabled(x, color, 1), color reads 1 and a never-set
    // size reads 0, even if size's attribute has "disabled" set.
    if (!x || !attrname) return 0;
    t_hashtab *table = disabled_table(x);
    if (!table) {
        t_class *c = object_class(x);
        if (c && (c->flags & CLASS_FLAG_UIOBJECT)) {
            t_object *inner = kivo::kernel::box_object(x);
            if (inner && inner != x) table = disabled_table(inner);
        }
    }
    if (table) {
        t_atom_long on = 0;
        // A name missing from the table fails the lookup and reads as enabled.
        return hashtab_lookuplong(table, attrname, &on) == KIVO_ERR_NONE && on ? 1 : 0;
    }
    return object_attr_attr_getlong(x, attrname, sym_disabled()) ? 1 : 0;
}

// The attribute must exist. The table is created on first use with data flags, stored in x's obex,
// and freed again if the store fails. way is normalized to 0 or 1, and the notification carries
// the attribute so listeners can refresh it.
t_kivo_err object_attr_setdisabled(t_object *x, t_symbol *attrname, long way) {
    t_object *attr = x ? object_attr_get(x, attrname) : nullptr;
    if (!attr) return KIVO_ERR_GENERIC;
    t_hashtab *table = disabled_table(x);
    if (!table) {
        table = hashtab_new(3);
        if (!table) return KIVO_ERR_GENERIC;
        hashtab_flags(table, HASHTAB_FLAG_DATA);
        if (object_obex_store(x, sym_disabledattrs(), &table->ob) != KIVO_ERR_NONE) {
            object_free(table);
            return KIVO_ERR_GENERIC;
        }
    }
    hashtab_storelong(table, attrname, way ? 1 : 0);
    object_notify(x, _sym(attr_setdisabled), attr);
    return KIVO_ERR_NONE;
}

t_kivo_err object_attr_setinvisible(t_object *x, t_symbol *attrname, long way) {
    t_object *attr = x ? object_attr_get(x, attrname) : nullptr;
    if (!attr) return KIVO_ERR_GENERIC;
    t_atom a;
    atom_setlong(&a, way);
    // An existing "invisible" attribute is just updated. Otherwise a char "invisible" is added
    // through object_attr_addattr_atoms, which clones the attribute into x first. way is stored as
    // given, not normalized.
    if (object_attr_get(attr, sym_invisible())) {
        object_attr_setvalueof(attr, sym_invisible(), 1, &a);
    } else {
        t_kivo_err err = object_attr_addattr_atoms(x, attrname->name, sym_invisible()->name,
                                                   sym_char(), 0, 1, &a);
        if (err != KIVO_ERR_NONE) return err;
        attr = object_attr_get(x, attrname); // now the object's own copy
    }
    object_notify(x, _sym(attr_setinvisible), attr);
    return KIVO_ERR_NONE;
}

t_kivo_err object_attr_freeze(t_object *x, t_symbol *attrname, long way) {
    t_object *attr = x ? object_attr_get(x, attrname) : nullptr;
    if (!attr) return KIVO_ERR_GENERIC;
    // The live value is read first because freezing records it as the freezevalue. If the read
    // gets nothing, the list is empty and the freezevalue holds no atoms.
    Values current;
    object_attr_getvalueof(x, attrname, &current.ac, &current.av);
    t_atom a;
    atom_setlong(&a, way);
    if (object_attr_get(attr, sym_frozen())) {
        object_attr_setvalueof(attr, sym_frozen(), 1, &a);
        // Refreezing replaces the freezevalue with the current value. Unfreezing only sets frozen
        // to 0 and leaves the old freezevalue in place.
        if (way) object_attr_setvalueof(attr, sym_freezevalue(), current.ac, current.av);
    } else {
        // Unfreezing an attribute that was never frozen is an error and adds nothing.
        if (!way) return KIVO_ERR_GENERIC;
        // freezevalue is added before frozen. If only the first add succeeds, freezevalue stays
        // without frozen, and object_attr_frozen answers 0.
        if (object_attr_addattr_atoms(x, attrname->name, sym_freezevalue()->name, sym_atom(), 0,
                                      current.ac, current.av) != KIVO_ERR_NONE ||
            object_attr_addattr_atoms(x, attrname->name, sym_frozen()->name, sym_char(), 0, 1,
                                      &a) != KIVO_ERR_NONE)
            return KIVO_ERR_GENERIC;
        attr = object_attr_get(x, attrname); // now the object's own copy
    }
    object_notify(x, sym_attr_freeze(), attr);
    return KIVO_ERR_NONE;
}

// 0 when the attribute or its "frozen" attribute is missing. Otherwise the stored value is
// normalized to 0 or 1.
long object_attr_frozen(t_object *x, t_symbol *attrname) {
    t_object *attr = x ? object_attr_get(x, attrname) : nullptr;
    if (!attr || !object_attr_get(attr, sym_frozen())) return 0;
    return object_attr_getlong(attr, sym_frozen()) ? 1 : 0;
}

// When frozen, this answers the freezevalue rather than the live value. Example: frozen at 3 and
// later set to 5, it still answers 3. When not frozen, frozenonly makes it fail without answering;
// otherwise the live value is answered.
t_kivo_err object_attr_getvalueof_frozen(t_object *x, t_symbol *attrname, long frozenonly,
                                         long *argc, t_atom **argv) {
    t_object *attr = x ? object_attr_get(x, attrname) : nullptr;
    if (!attr || !argc || !argv) return KIVO_ERR_GENERIC;
    if (object_attr_frozen(x, attrname))
        return object_attr_getvalueof(attr, sym_freezevalue(), argc, argv);
    if (frozenonly) return KIVO_ERR_GENERIC;
    return object_attr_getvalueof(x, attrname, argc, argv);
}

// ---- other

t_kivo_err object_replaceargs(t_object *x, long argc, t_atom *argv, char prefix, char setempty) {
    // Uses the patcher stored in x's obex under hash_P, and that patcher's "arguments" list. Each
    // atom of argv is replaced in place by atom_replacearg with prefix and setempty. Without a
    // patcher, argv is left untouched and an error is returned.
    t_object *patcher = nullptr;
    if (!x) return KIVO_ERR_GENERIC;
    object_obex_lookup(x, _sym(hash_P), &patcher);
    if (!patcher) return KIVO_ERR_GENERIC;
    Values args;
    object_attr_getvalueof(patcher, sym_arguments(), &args.ac, &args.av);
    for (long i = 0; argv && i < argc; ++i)
        atom_replacearg(argv + i, args.ac, args.av, prefix, setempty, 0);
    return KIVO_ERR_NONE;
}

// Answers an empty list (count 0, null atoms), so callers have nothing to free.
t_kivo_err object_attr_obsolete_getter(t_object *, t_object *, long *argc, t_atom **argv) {
    if (argc) *argc = 0;
    if (argv) *argv = nullptr;
    return KIVO_ERR_NONE;
}

// Accepts any value and ignores it, reporting success.
t_kivo_err object_attr_obsolete_setter(t_object *, t_object *, long, t_atom *) {
    return KIVO_ERR_NONE;
}

// Accepts any message and does nothing.
void object_method_obsolete(t_object *, t_symbol *, long, t_atom *) {}

} // extern "C"
