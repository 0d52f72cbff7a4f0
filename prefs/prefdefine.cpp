/*
 * Declaring preferences: attributes of the application object's class with
 * the attribute-attributes the Preferences window reads, option
 * preferences bound to a byte variable, and component declarations that
 * find an attribute the restore already made.
 *
 * Invariants:
 * - An option's byte and notifier are found by the attribute's name, so an
 *   object's own copy of the attribute reaches the same byte.
 * - Labels and categories go through the translation helpers once, when
 *   they are added.
 */
#include <string>
#include <unordered_map>

#include "kivo/attr_conv.h"
#include "kernel/classhelp.h"
#include "kivo/commonsyms.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"
#include "prefs/prefs_hooks.h"

namespace {

using kivo::classhelp::as_method;

// What an option preference is bound to: the byte its accessors read and write, and the function
// called after each set. Either may be null when no declaration gave one.
struct Option {
    char *variable = nullptr;
    t_preferences_notifier notifier = nullptr;
};
// The option table, keyed by the attribute's name symbol. preferences_addattrattrs fills it and
// the option accessors read it. It is a function-local static, so it exists at the first
// declaration whenever that runs. A later declaration of the same name overwrites the byte or
// notifier it gives and keeps the other.
std::unordered_map<t_symbol *, Option> &options() {
    static std::unordered_map<t_symbol *, Option> table;
    return table;
}

// Null for a null attribute, so the accessors' lookup misses and they fall back to reading 0 or to
// doing nothing.
t_symbol *attr_name(t_object *attr) {
    return attr ? attr_getname(reinterpret_cast<t_attr *>(attr)) : nullptr;
}

// The get contract of attributes: fill the caller's buffer when it gave
// one, else allocate one atom.
bool room_for_one(long *ac, t_atom **av) {
    // False only when the caller gave no place for the count or the pointer, or the allocation
    // failed. On true, *ac is 1 and (*av)[0] is the slot to fill.
    if (!ac || !av) return false;
    // The caller's buffer is used only when both the count and the pointer are non-zero. For
    // example, ac 0 with a leftover pointer still gets a fresh atom, which the caller frees with
    // sysmem_freeptr.
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        // With *ac 0 and *av null, the caller sees no value and has nothing to free.
        if (!*av) {
            *ac = 0;
            return false;
        }
    }
    *ac = 1;
    return true;
}

// A one-atom long attribute-attribute, used for "save" and "invisible".
void add_long_attrattr(t_class *c, const char *name, const char *which, long value) {
    t_atom a;
    atom_setlong(&a, value);
    class_attr_addattr_atoms(c, name, which, _sym(long), 0, 1, &a);
}

// The pointer goes in as an object atom typed "pointer", so the option byte and the notifier are
// also recorded on the class's attribute.
void add_pointer_attrattr(t_class *c, const char *name, const char *which, void *p) {
    t_atom a;
    atom_setobj(&a, p);
    class_attr_addattr_atoms(c, name, which, gensym("pointer"), 0, 1, &a);
}

// A new attribute added to c; null (and nothing added) on failure.
t_object *add_attr(t_class *c, const char *name, t_symbol *type, long flags, method getter, method setter) {
    // If the class refuses the attribute, it is freed here, so a failed declaration adds nothing.
    t_object *attr = attribute_new(name, type, flags, getter, setter);
    if (attr && class_addattr(c, attr) != KIVO_ERR_NONE) {
        object_free(attr);
        return nullptr;
    }
    return attr;
}

} // namespace

extern "C" {

// Null until the application installs its class hook; every preferences_define call made before
// then declares nothing.
t_class *preferences_class(void) {
    return g_prefs_hooks.application_class ? g_prefs_hooks.application_class() : nullptr;
}

// An attribute with no bound byte (an unknown name, or an option declared without one) reads as 0
// rather than failing. Only an allocation failure returns an error.
t_kivo_err preferences_attr_getoption(t_object *, t_object *attr, long *ac, t_atom **av) {
    auto it = options().find(attr_name(attr));
    if (!room_for_one(ac, av)) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setlong(*av, it != options().end() && it->second.variable ? *it->second.variable : 0);
    return KIVO_ERR_NONE;
}

// Unknown names and missing values are accepted and ignored. The value is cut to a byte, so 257
// stores 1. The notifier runs after the store and receives that byte.
t_kivo_err preferences_attr_setoption(t_object *, t_object *attr, long ac, t_atom *av) {
    auto it = options().find(attr_name(attr));
    if (it == options().end() || !it->second.variable || ac < 1 || !av) return KIVO_ERR_NONE;
    const char value = static_cast<char>(atom_getlong(av));
    *it->second.variable = value;
    if (it->second.notifier) it->second.notifier(attr, value);
    return KIVO_ERR_NONE;
}

// Does nothing unless c already has the attribute. The category text is parsed as given after
// translation, which is why callers pass a multi-word category with its own quotes. The label goes
// through mayquote first.
void preferences_addattrattrs(t_class *c, const char *name, const char *label, const char *category,
                              const char *style, char *optionpointer, t_preferences_notifier notifier,
                              long flags) {
    if (!c || !name || !class_attr_get(c, gensym(name))) return;
    if (category) class_attr_addattr_parse(c, name, "category", _sym(symbol), 0, str_tr(category));
    if (label) class_attr_addattr_parse(c, name, "label", _sym(symbol), 0, mayquote(str_tr(label)));
    if (style) class_attr_addattr_parse(c, name, "style", _sym(symbol), 0, style);
    // The byte is recorded on the class and also put in the option table; the accessors use only
    // the table.
    if (optionpointer) {
        add_pointer_attrattr(c, name, "optionpointer", optionpointer);
        options()[gensym(name)].variable = optionpointer;
    }
    if (notifier) {
        add_pointer_attrattr(c, name, "notifier", reinterpret_cast<void *>(notifier));
        options()[gensym(name)].notifier = notifier;
    }
    // Hidden always sets "invisible" 1. Without the flag, "invisible" 0 is written only when an
    // earlier step set the entry, so attributes never hidden get no entry.
    if (flags & PREFERENCES_FLAG_HIDDEN)
        add_long_attrattr(c, name, "invisible", 1);
    else if (class_attr_attr_get(c, gensym(name), gensym("invisible")))
        // A redeclaration makes an attribute the restore hid visible again.
        add_long_attrattr(c, name, "invisible", 0);
    // "save" is only ever added. A redeclaration with PREFERENCES_FLAG_NOSAVE leaves an earlier
    // "save" 1 in place.
    if (!(flags & PREFERENCES_FLAG_NOSAVE)) add_long_attrattr(c, name, "save", 1);
}

// Always adds a new attribute. The attribute-attributes come only after class_addattr succeeded,
// because preferences_addattrattrs needs the attribute on the class.
t_object *preferences_class_define(t_class *c, const char *name, const char *type, const char *label,
                                   const char *style, const char *category, long, method getter,
                                   method setter, long flags) {
    if (!c || !name || !type) return nullptr;
    t_object *attr = add_attr(c, name, gensym(type), flags, getter, setter);
    if (!attr) return nullptr;
    preferences_addattrattrs(c, name, label, category, style, nullptr, nullptr, flags);
    return attr;
}

// The accessors always go through the option table. With a null byte they read 0 and ignore sets.
// The style is fixed to "onoff".
t_object *preferences_class_defineoption(t_class *c, const char *name, const char *label,
                                         const char *category, char *flagvariable,
                                         t_preferences_notifier notifier, long flags) {
    if (!c || !name) return nullptr;
    t_object *attr = add_attr(c, name, _sym(char), flags, as_method(preferences_attr_getoption),
                              as_method(preferences_attr_setoption));
    if (!attr) return nullptr;
    preferences_addattrattrs(c, name, label, category, "onoff", flagvariable, notifier, flags);
    return attr;
}

// A name the class lacks gets a new attribute, with accessflags as its access flags and flags kept
// for the attribute-attributes. A name it already has keeps its attribute object, which receives
// the attribute-attributes, then the current value through the new setter, then the new accessors.
t_object *preferences_define(const char *name, const char *type, const char *label, const char *style,
                             const char *category, long accessflags, method getter, method setter,
                             long flags) {
    t_class *c = preferences_class();
    if (!c || !name || !type) return nullptr;
    t_symbol *s = gensym(name);
    t_object *attr = class_attr_get(c, s);
    if (!attr) {
        attr = add_attr(c, name, gensym(type), accessflags, getter, setter);
        if (!attr) return nullptr;
        preferences_addattrattrs(c, name, label, category, style, nullptr, nullptr, flags);
        return attr;
    }
    preferences_addattrattrs(c, name, label, category, style, nullptr, nullptr, flags);
    // The value is read with the attribute's current getter, before its methods are replaced
    // below. That way the new setter receives what the restore or an earlier owner stored.
    t_object *app = prefs_application();
    if (setter && app) {
        // The value the restore (or an earlier declaration) left reaches the
        // new owner through its setter.
        long ac = 0;
        t_atom *av = nullptr;
        // ac 0 and av null make the getter allocate; av is freed below whether or not a value came
        // back.
        object_attr_getvalueof(app, s, &ac, &av);
        if (ac > 0 && av)
            reinterpret_cast<t_kivo_err (*)(t_object *, t_object *, long, t_atom *)>(
                reinterpret_cast<void (*)()>(setter))(app, attr, ac, av);
        if (av) sysmem_freeptr(av);
    }
    // Only the accessors given replace the old ones; a null getter keeps the previous get.
    if (setter) attr_setmethod(reinterpret_cast<t_attr *>(attr), _sym(set), setter);
    if (getter) attr_setmethod(reinterpret_cast<t_attr *>(attr), _sym(get), getter);
    return attr;
}

// Unlike preferences_define, an existing attribute keeps its accessors and no value is pushed into
// it. Only the option-table binding of flagvariable changes. A new attribute gets access flags 0,
// and gets no accessors at all when there is no byte.
t_object *preferences_defineoption(const char *name, const char *label, const char *category,
                                   char *flagvariable, t_preferences_notifier notifier, long flags) {
    t_class *c = preferences_class();
    if (!c || !name) return nullptr;
    t_object *attr = class_attr_get(c, gensym(name));
    if (!attr) {
        method get = flagvariable ? as_method(preferences_attr_getoption) : nullptr;
        method set = flagvariable ? as_method(preferences_attr_setoption) : nullptr;
        attr = attribute_new(name, _sym(char), 0, get, set);
        if (!attr) return nullptr;
        if (class_addattr(c, attr) != KIVO_ERR_NONE) {
            object_free(attr);
            return nullptr;
        }
    }
    preferences_addattrattrs(c, name, label, category, "onoff", flagvariable, notifier, flags);
    return attr;
}

} // extern "C"
