/*
 * "dict" and "dictwrap": objects bound to a named dictionary. Every object
 * of one name shares the one registered dictionary; a change through any
 * of them is announced to all of them. "dict" answers through its outlets,
 * "dictwrap" (for scripting hosts) returns its answers in an atom.
 *
 * Invariants:
 * - An object holds exactly one reference to the dictionary of its name,
 *   from creation until it is freed or renamed.
 * - The list of live objects never owns them; it is how a change reaches
 *   the other objects of the same name.
 * - A value the dictionary does not know how to copy (an object of another
 *   class) is stored alone and never owned: the dictionary must not free
 *   what it was only lent.
 * - Files are read and written on the main thread.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/obex_internal.h"
#include "kivo/colldata.h"
#include "kivo/kivo.h"
#include "objects/object_helpers.h"
#include "runtime/dictionary_internal.h"

using kivo::obex::as_method;
using kivo::objects::assist_copy;
using kivo::objects::sym;

namespace {

// State shared by "dict" and "dictwrap". The outlets and the proxy exist only for "dict"; dictwrap
// leaves them null. name and dict change together, only through bind_name, and dict holds the
// object's one reference to the registered dictionary of that name.
struct t_dictobj {
    t_object ob;
    // Leftmost outlet: "dictionary <name>" from send_name.
    void *out_dict;
    // Answers to get, getsize and gettype, each prefixed with the key.
    void *out_value;
    // Answers to getkeys (a list) and to contains (1 or 0).
    void *out_keys;
    // Answers to getnames.
    void *out_names;
    // Second inlet. dict_dictionary checks it through proxy_getinlet so that only the left inlet
    // sends the name on.
    void *proxy;
    t_atom_long inletnum;
    // Key into the registry and into s_all. notify_same_name matches objects by this pointer, so
    // the symbol must be the one used at binding.
    t_symbol *name;
    t_dictionary *dict;
    // Editor window from dict_edit. dict_edclose sets it back to null when the window closes, so
    // the next edit builds a new one.
    t_object *editor;
    // Attribute. When on, dict_appendtodictionary saves a copy of the contents with the patcher,
    // and each announced change marks the patcher dirty.
    char embed;
    // Attribute that silences some errors: missing index, out-of-range get, failed remove.
    char quiet;
    // Reused output of wrap_stringify. The object owns it and frees it in dictobj_free.
    t_string *text;
    // Absolute path of the last successful write, or null after a failed one. writeagain writes
    // here again.
    t_symbol *lastfile;
    // 1 for a dictwrap, which has no outlets and must not send its name.
    char wrap;
};

t_class *s_dict_class = nullptr;
t_class *s_wrap_class = nullptr;
// Every live object of both classes. It is created with LINKLIST_FLAG_NOFREE, so removing or
// clearing entries never frees an object.
t_linklist *s_all = nullptr;

// Size of the file-name buffers. enforce_suffix relies on every name it gets living in a buffer of
// exactly this size.
constexpr size_t kNameMax = 2048;
// File type codes. locatefile_extended reports them; enforce_suffix takes and returns them.
constexpr t_fourcc kTypeJSON = KIVO_FOURCC('J', 'S', 'O', 'N');
constexpr t_fourcc kTypeYAML = KIVO_FOURCC('Y', 'A', 'M', 'L');

t_object *obj(t_dictobj *x) { return &x->ob; }

// Null-safe class test by class name. A null object is never of any class.
bool is_class(t_object *o, const char *name) { return o && object_classname_compare(o, sym(name)); }
bool is_dict_object(t_object *o) { return is_class(o, "dictionary"); }
bool is_wrap(t_object *o) { return is_class(o, "dictwrap"); }

// Turns the first atom of a message into a key symbol. For example, the long 42 becomes the symbol
// "42", so an integer key and its decimal text name the same entry.
t_symbol *key_symbol(const t_atom *a) {
    if (a->type == AT_SYM && a->value.w_sym) return a->value.w_sym;
    if (a->type == AT_LONG) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a->value.w_long));
        return gensym(buf);
    }
    // A string object gives its own text; any other atom falls back to atom_gettext.
    if (atomisstring(const_cast<t_atom *>(a)))
        return gensym(string_getptr(reinterpret_cast<t_string *>(a->value.w_obj)));
    char *text = nullptr;
    long size = 0;
    atom_gettext(1, const_cast<t_atom *>(a), &size, &text, 0);
    // When atom_gettext gives no text the key is the empty symbol. The buffer it allocates is
    // freed here, after gensym has made its own symbol.
    t_symbol *s = gensym(text ? text : "");
    if (text) sysmem_freeptr(text);
    return s;
}

// True for a non-null symbol or a string object. append, parse and setparse need this in their key
// position.
bool is_textual(const t_atom *a) {
    return (a->type == AT_SYM && a->value.w_sym) || atomisstring(const_cast<t_atom *>(a));
}

// ---- announcing changes

void mark_dirty_if_embedded(t_dictobj *o) {
    // Only embedded objects save their contents, so only they make the patcher dirty. "#P" is the
    // obex entry looked up for the owning patcher; a missing entry is skipped.
    if (!o->embed) return;
    t_object *p = nullptr;
    if (object_obex_lookup(&o->ob, sym("#P"), &p) == 0 && p) object_attr_setchar(p, sym("dirty"), 1);
}

// Callback for linklist_funall over s_all, with data as the changed name. It returns 0 for every
// item.
long notify_same_name(void *item, void *data) {
    auto *o = static_cast<t_dictobj *>(item);
    // Objects bound to another name are left alone. The sender itself matches, so it hears its own
    // change too.
    if (o->name != static_cast<t_symbol *>(data)) return 0;
    object_notify(&o->ob, sym("modified"), nullptr);
    mark_dirty_if_embedded(o);
    return 0;
}

// Spreads a change. For example, "set a::b 1" changes the dictionary held under "a", so that
// nested dictionary gets "modified", then the top-level one, then every object bound to x's name.
void announce(t_dictobj *x, t_dictionary *changed) {
    // A null argument means the top-level dictionary changed.
    if (!changed) changed = x->dict;
    if (changed) object_notify(changed, sym("modified"), nullptr);
    // The top-level dictionary is told separately when the change was nested, so its listeners
    // hear about it as well.
    if (changed && changed != x->dict && x->dict) object_notify(x->dict, sym("modified"), nullptr);
    if (s_all) linklist_funall(s_all, notify_same_name, x->name);
}

// ---- binding a name

void bind_name(t_dictobj *x, t_symbol *s) {
    // A null or empty name gets a unique one, so an object is never left unbound.
    if (!s || !s->name[0]) s = symbol_unique();
    // Re-binding the current name would take a second reference, so it is skipped.
    if (s == x->name && x->dict) return;
    // The retain counts as this object's reference. When no dictionary is registered under s, a
    // new empty one is registered.
    t_dictionary *d = dictobj_findregistered_retain(s);
    if (!d) {
        t_symbol *as = s;
        d = dictobj_register(dictionary_new(), &as);
    }
    t_dictionary *old = x->dict;
    x->name = s;
    x->dict = d;
    // The old dictionary is released only after the new one is stored. Releasing the last
    // reference to it does not disturb x's fields.
    if (old) dictobj_release(old);
}

// Setter of the "name" attribute. Anything but a symbol as first argument, or no argument, binds a
// unique name through bind_name.
t_kivo_err dictobj_setname(t_dictobj *x, void *, long argc, t_atom *argv) {
    t_symbol *s = (argc > 0 && argv && argv[0].type == AT_SYM) ? argv[0].value.w_sym : nullptr;
    bind_name(x, s);
    return KIVO_ERR_NONE;
}

// ---- values going into the dictionary

// A copy of what the atom stands for, when the atom is an object or names
// a registered dictionary in the one-symbol form. *foreign is set for an
// object of a class the dictionary cannot copy (stored as it is, not owned).
t_atom convert_value(const t_atom &a, bool *foreign) {
    t_object *o = nullptr;
    if (a.type == AT_OBJ) {
        o = a.value.w_obj;
    } else if (a.type == AT_SYM && a.value.w_sym && std::strncmp(a.value.w_sym->name, "obj:dictionary:", 15) == 0) {
        t_symbol *ns = nullptr, *name = nullptr;
        // Only names in the "dictionary" namespace count. An unknown name keeps the symbol as a
        // plain value.
        if (reg_object_singlesym_split(a.value.w_sym, &ns, &name) == 0 && ns == sym("dictionary"))
            o = static_cast<t_object *>(object_findregistered(ns, name));
        if (!o) return a;
    } else {
        return a;
    }
    t_atom out;
    atom_setobj(&out, nullptr);
    // An object atom with a null pointer passes through untouched.
    if (!o) return a;
    // A dictwrap contributes a clone of its bound dictionary, or a new empty one when unbound, and
    // never the wrapper object itself.
    if (is_wrap(o)) {
        auto *w = reinterpret_cast<t_dictobj *>(o);
        atom_setobj(&out, w->dict ? dictionary_clone(w->dict) : dictionary_new());
    } else if (is_dict_object(o)) {
        atom_setobj(&out, dictionary_clone(reinterpret_cast<t_dictionary *>(o)));
    } else if (atomisstring(const_cast<t_atom *>(&a)) || is_class(o, "string")) {
        t_object *c = static_cast<t_object *>(object_clone(o));
        // When object_clone fails, a new string is built from the text.
        if (!c) c = reinterpret_cast<t_object *>(string_new(string_getptr(reinterpret_cast<t_string *>(o))));
        atom_setobj(&out, c);
    } else {
        if (foreign) *foreign = true;
        // Any other object is lent: the same pointer is stored and marked so it is not freed.
        atom_setobj(&out, o);
    }
    return out;
}

// Frees the copies convert_value made in v, so a rejected set leaks nothing. orig must run
// parallel to v. An object that is the same pointer as its original (a foreign or lent one) is
// left alone, while a clone made from a dictionary name or a string is freed.
void free_converted(std::vector<t_atom> &v, const t_atom *orig) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].type == AT_OBJ && v[i].value.w_obj &&
            !(orig[i].type == AT_OBJ && orig[i].value.w_obj == v[i].value.w_obj))
            object_free(v[i].value.w_obj);
}

// Stores one converted atom under key by its type; false for a type that
// cannot be stored (the atom is then still the caller's).
bool store_one(t_dictionary *d, t_symbol *key, const t_atom &v, bool foreign) {
    // Each type goes to its own append call. Success is a 0 return.
    switch (v.type) {
    case AT_LONG: return dictionary_appendlong(d, key, v.value.w_long) == 0;
    case AT_FLOAT: return dictionary_appendfloat(d, key, v.value.w_float) == 0;
    case AT_SYM: return dictionary_appendsym(d, key, v.value.w_sym) == 0;
    case AT_OBJ:
        if (!v.value.w_obj) return false;
        // Foreign objects get DICTIONARY_ENTRY_FLAG_NOFREE, so the dictionary never frees what it
        // only borrowed.
        return dictionary_appendobject_flags(d, key, v.value.w_obj,
                                             foreign ? DICTIONARY_ENTRY_FLAG_NOFREE : 0) == 0;
    default: return false;
    }
}

// ---- set, replace, append

void dict_set_common(t_dictobj *x, long argc, t_atom *argv, bool create) {
    // Shared by set (create 0) and replace (create 1). The flag goes straight to
    // dictobj_key_parse, which yields the target dictionary td, the last key tk and, for an array
    // member path, index.
    if (!x->dict || argc < 1 || !argv) return;
    t_dictionary *td = nullptr;
    t_symbol *tk = nullptr;
    long index = -1;
    if (dictobj_key_parse(obj(x), x->dict, argv, create ? 1 : 0, &td, &tk, &index) != 0 || !td || !tk) return;
    // The first argument as written, path included, for messages.
    const char *keytext = key_symbol(argv)->name;

    // An array member path such as "a[2]" takes exactly one value.
    if (index >= 0) {
        if (argc != 2) {
            object_error(obj(x), "wrong number of values for setting array member %s", keytext);
            return;
        }
        long ac = 0;
        t_atom *av = nullptr;
        // With no atoms under the key nothing is stored, yet the change is still announced.
        if (dictionary_getatoms(td, tk, &ac, &av) != 0 || ac <= 0 || !av) {
            announce(x, td);
            return;
        }
        // The index must be below the member count. For example, with three members, index 3 fails
        // and nothing is announced.
        if (index >= ac) {
            if (!x->quiet) object_error(obj(x), "index out of range for key %s", keytext);
            return;
        }
        bool foreign = false;
        t_atom v = convert_value(argv[1], &foreign);
        t_object *array = nullptr;
        // An atomarray entry is written in place. An array that frees its children cannot take a
        // lent object, and the object in the old slot is freed before the slot is overwritten.
        if (dictionary_getatomarray(td, tk, &array) == 0 && array) {
            auto *aa = reinterpret_cast<t_atomarray *>(array);
            const bool owns = (atomarray_getflags(aa) & ATOMARRAY_FLAG_FREECHILDREN) != 0;
            if (foreign && owns) {
                object_error(obj(x), "can't set key with this data type");
                announce(x, td);
                return;
            }
            t_atom *slot = aa->atoms + index;
            if (owns && slot->type == AT_OBJ && slot->value.w_obj) object_free(slot->value.w_obj);
            *slot = v;
        } else if (!store_one(td, tk, v, foreign)) {
            // A failed store frees the copy made by convert_value but never a lent object.
            if (v.type == AT_OBJ && v.value.w_obj && !foreign) object_free(v.value.w_obj);
            object_error(obj(x), "can't set key with this data type");
        }
        announce(x, td);
        return;
    }

    if (argc == 1) {
        // A key with no value is stored as the empty symbol.
        dictionary_appendsym(td, tk, gensym(""));
    } else if (argc == 2) {
        bool foreign = false;
        t_atom v = convert_value(argv[1], &foreign);
        if (!store_one(td, tk, v, foreign)) {
            if (v.type == AT_OBJ && v.value.w_obj && !foreign) object_free(v.value.w_obj);
            object_error(obj(x), "can't set key with this data type");
        }
    } else {
        t_dictionary *copy = nullptr;
        // The three-part form "set k dictionary <name>" stores a clone of the registered
        // dictionary <name>. The clone is freed if the append refuses it.
        if (argv[1].type == AT_SYM && argv[1].value.w_sym == sym("dictionary") && argv[2].type == AT_SYM)
            copy = dictobj_findregistered_clone(argv[2].value.w_sym);
        if (copy) {
            if (dictionary_appenddictionary(td, tk, reinterpret_cast<t_object *>(copy)) != 0) object_free(copy);
        } else {
            std::vector<t_atom> values;
            bool foreign = false;
            // Each value is converted in turn, and the shared flag collects any lent object among
            // them.
            for (long i = 1; i < argc; ++i) values.push_back(convert_value(argv[i], &foreign));
            if (foreign) {
                // An array owns every object in it; a lent object cannot go there.
                free_converted(values, argv + 1);
                object_error(obj(x), "can't set key with this data type");
            } else {
                dictionary_appendatoms(td, tk, static_cast<long>(values.size()), values.data());
            }
        }
    }
    announce(x, td);
}

void dict_set(t_dictobj *x, t_symbol *, long argc, t_atom *argv) { dict_set_common(x, argc, argv, false); }
void dict_replace(t_dictobj *x, t_symbol *, long argc, t_atom *argv) { dict_set_common(x, argc, argv, true); }

// The key must be textual. When the key is absent or empty, append acts as set. For example, with
// a holding 1, "append a 2 3" leaves a as the array 1 2 3.
void dict_append(t_dictobj *x, t_symbol *, long argc, t_atom *argv) {
    if (!x->dict || argc < 1 || !argv || !is_textual(argv)) return;
    t_dictionary *td = nullptr;
    t_symbol *tk = nullptr;
    // No index pointer is passed, so the parser is not asked for an array member here.
    if (dictobj_key_parse(obj(x), x->dict, argv, 1, &td, &tk, nullptr) != 0 || !td || !tk) return;
    long ac = 0;
    t_atom *av = nullptr;
    const bool has = dictionary_getatoms(td, tk, &ac, &av) == 0 && ac > 0 && av;
    if (!has) {
        dict_set_common(x, argc, argv, false);
        return;
    }
    std::vector<t_atom> added;
    bool foreign = false;
    for (long i = 1; i < argc; ++i) added.push_back(convert_value(argv[i], &foreign));
    if (foreign) {
        free_converted(added, argv + 1);
        object_error(obj(x), "can't set key with this data type");
        return;
    }
    t_object *array = nullptr;
    // An existing atomarray takes the new atoms at its end.
    if (dictionary_getatomarray(td, tk, &array) == 0 && array) {
        atomarray_appendatoms(reinterpret_cast<t_atomarray *>(array), static_cast<long>(added.size()),
                              added.data());
    } else {
        // One value so far: the new array must own a copy of it, since
        // replacing the entry frees the old one.
        t_atom first = av[0];
        if (first.type == AT_OBJ && first.value.w_obj) {
            t_object *o = first.value.w_obj;
            // Only dictionaries and strings can be copied. Any other single object makes the
            // append fail, and the new copies are freed.
            t_object *c = (is_dict_object(o) || is_class(o, "string")) ? static_cast<t_object *>(object_clone(o))
                                                                      : nullptr;
            if (!c) {
                free_converted(added, argv + 1);
                object_error(obj(x), "can't set key with this data type");
                return;
            }
            atom_setobj(&first, c);
        }
        std::vector<t_atom> all{first};
        all.insert(all.end(), added.begin(), added.end());
        dictionary_appendatoms(td, tk, static_cast<long>(all.size()), all.data());
    }
    // The top-level dictionary is announced, even when the key path led into a nested one.
    announce(x, x->dict);
}

// ---- reading values

// Copies of the atoms a "get" finds; empty when none.
bool lookup_values(t_dictobj *x, t_symbol *key, std::vector<t_atom> &out) {
    // dictionary_get_ex resolves the key and writes any error text into err, which is shown only
    // when non-empty.
    long ac = 0;
    t_atom *av = nullptr;
    char err[256] = "";
    if (dictionary_get_ex(x->dict, key, &ac, &av, err) != 0) {
        if (err[0]) object_error(obj(x), "%s", err);
        return false;
    }
    // A null atom pointer yields an empty result, which callers treat as "out of range".
    out.assign(av, av + (av ? ac : 0));
    for (t_atom &a : out)
        if (a.type == AT_NOTHING) atom_setlong(&a, 0);
    return true;
}

// Outputs "key v1 v2 ..." on the value outlet. The key is the text from key_symbol, so "get 3"
// looks up and prefixes "3".
void dict_get(t_dictobj *x, t_symbol *, long argc, t_atom *argv) {
    if (!x->dict || argc < 1 || !argv) return;
    t_symbol *key = key_symbol(argv);
    std::vector<t_atom> values;
    if (!lookup_values(x, key, values)) return;
    if (values.empty()) {
        if (!x->quiet) object_error(obj(x), "index out of range for key %s", key->name);
        return;
    }
    dictobj_outlet_atoms_prefix(static_cast<t_outlet *>(x->out_value), key, static_cast<long>(values.size()),
                                values.data());
}

// Result of resolve. index stays -1 when the path names no array member or none was asked for.
struct Resolved {
    t_dictionary *d = nullptr;
    t_symbol *key = nullptr;
    long index = -1;
};

// Parses with create 0, so reading never makes new entries. An index is parsed only when
// with_index is set.
bool resolve(t_dictobj *x, t_atom *akey, Resolved &r, bool with_index) {
    if (!x->dict || !akey) return false;
    return dictobj_key_parse(obj(x), x->dict, akey, 0, &r.d, &r.key, with_index ? &r.index : nullptr) == 0 &&
           r.d && r.key;
}

// Without an index this is the atom count under the key. With an index it is the entry count of a
// dictionary member, else 0. For example, with a holding 5 and a dictionary of two keys: "a" gives
// 2, "a[1]" gives 2, "a[0]" gives 0, "a[4]" gives 0.
t_atom_long size_of(t_dictobj *x, t_atom *akey) {
    Resolved r;
    if (!resolve(x, akey, r, true)) return 0;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(r.d, r.key, &ac, &av) != 0 || !av) return 0;
    if (r.index < 0) return ac;
    if (r.index >= ac) return 0;
    const t_atom &e = av[r.index];
    if (e.type == AT_OBJ && is_dict_object(e.value.w_obj))
        return dictionary_getentrycount(reinterpret_cast<t_dictionary *>(e.value.w_obj));
    return 0;
}

// Atomarrays report "array". Other objects report their class name, so a dictionary reports
// "dictionary". Null objects and unknown types report "null".
t_symbol *type_of_atom(const t_atom &a) {
    switch (a.type) {
    case AT_LONG: return sym("int");
    case AT_FLOAT: return sym("float");
    case AT_SYM: return sym("symbol");
    case AT_OBJ:
        if (!a.value.w_obj) return sym("null");
        if (is_class(a.value.w_obj, "atomarray")) return sym("array");
        return object_classname(a.value.w_obj);
    default: return sym("null");
    }
}

// Null when the key path fails.
t_symbol *type_of(t_dictobj *x, t_atom *akey) {
    Resolved r;
    if (!resolve(x, akey, r, true)) return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(r.d, r.key, &ac, &av) != 0 || !av || ac <= 0) return gensym("");
    if (r.index >= 0) return r.index < ac ? type_of_atom(av[r.index]) : gensym("");
    if (ac > 1 || dictionary_entryisatomarray(r.d, r.key)) return sym("array");
    return type_of_atom(av[0]);
}

// A failed path or missing key outputs 0 rather than nothing.
void dict_getsize(t_dictobj *x, t_symbol *key) {
    t_atom a;
    atom_setsym(&a, key);
    t_atom n;
    atom_setlong(&n, size_of(x, &a));
    outlet_anything(static_cast<t_outlet *>(x->out_value), key, 1, &n);
}

void dict_gettype(t_dictobj *x, t_symbol *key) {
    t_atom a;
    atom_setsym(&a, key);
    t_symbol *t = type_of(x, &a);
    // A path that does not resolve outputs nothing at all.
    if (!t) return;
    t_atom out;
    atom_setsym(&out, t);
    outlet_anything(static_cast<t_outlet *>(x->out_value), key, 1, &out);
}

// Asks quietly: the parser's global quiet flag is raised for the lookup, so a missing path prints
// no error. It is then restored to its previous value rather than cleared, so an outer caller that
// set it is not undone. A key counts only when it holds at least one atom.
bool contains(t_dictobj *x, t_atom *akey) {
    const unsigned char was = dictobj_key_parse_quiet;
    dictobj_key_parse_quiet = 1;
    Resolved r;
    const bool found = resolve(x, akey, r, false);
    dictobj_key_parse_quiet = was;
    if (!found) return false;
    long ac = 0;
    t_atom *av = nullptr;
    return dictionary_getatoms(r.d, r.key, &ac, &av) == 0 && ac > 0;
}

void dict_contains(t_dictobj *x, t_symbol *key) {
    t_atom a;
    atom_setsym(&a, key);
    outlet_int(static_cast<t_outlet *>(x->out_keys), contains(x, &a) ? 1 : 0);
}

// Copies the keys out and frees the array dictionary_getkeys_ordered allocated. The order is the
// dictionary's own unless sorted is asked for. Sorting is by strcmp, so it is byte order and case
// matters: "B" comes before "a".
std::vector<t_symbol *> keys_of(t_dictionary *d, bool sorted) {
    std::vector<t_symbol *> out;
    long n = 0;
    t_symbol **keys = nullptr;
    if (!d || dictionary_getkeys_ordered(d, &n, &keys) != 0 || !keys) return out;
    out.assign(keys, keys + n);
    dictionary_freekeys(d, n, keys);
    if (sorted)
        std::sort(out.begin(), out.end(), [](t_symbol *a, t_symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

// True only for 'u' followed by exactly nine digits, for example "u123456789". names_of hides such
// names unless all are asked for.
bool unique_form(const char *s) {
    if (std::strlen(s) != 10 || s[0] != 'u') return false;
    for (int i = 1; i < 10; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

std::vector<t_symbol *> names_of(bool all) {
    std::vector<t_symbol *> out;
    long n = 0;
    t_symbol **names = nullptr;
    // Every name registered in the "dictionary" namespace. The name array is freed here, and the
    // result is always sorted with strcmp.
    if (object_register_getnames(sym("dictionary"), &n, &names) != 0 || !names) return out;
    for (long i = 0; i < n; ++i)
        if (names[i] && (all || !unique_form(names[i]->name))) out.push_back(names[i]);
    sysmem_freeptr(names);
    std::sort(out.begin(), out.end(), [](t_symbol *a, t_symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

// Packs symbols into a new atomarray that the caller must free or hand on.
t_atomarray *symbols_array(const std::vector<t_symbol *> &syms) {
    std::vector<t_atom> atoms(syms.size());
    for (size_t i = 0; i < syms.size(); ++i) atom_setsym(&atoms[i], syms[i]);
    return atomarray_new(static_cast<long>(atoms.size()), atoms.data());
}

// sorted comes from AT_DEFLONG, so a bare "getkeys" gives the dictionary's own order. No keys
// means no output.
void dict_getkeys(t_dictobj *x, t_atom_long sorted) {
    std::vector<t_symbol *> keys = keys_of(x->dict, sorted != 0);
    if (keys.empty()) return;
    t_atomarray *aa = symbols_array(keys);
    outlet_atomarray(static_cast<t_outlet *>(x->out_keys), aa);
    object_free(aa);
}

void dict_getnames(t_dictobj *x, t_atom_long all) {
    std::vector<t_symbol *> names = names_of(all != 0);
    if (names.empty()) return;
    t_atomarray *aa = symbols_array(names);
    outlet_atomarray(static_cast<t_outlet *>(x->out_names), aa);
    object_free(aa);
}

// ---- whole-dictionary messages

void replace_contents(t_dictobj *x, t_dictionary *src) {
    // Copies src into the bound dictionary in place. Every object sharing that dictionary sees the
    // new contents without re-binding. A copy onto itself, or from or to null, is skipped.
    if (x->dict && src && src != x->dict) dictionary_clone_to_existing(src, x->dict);
}

// Does nothing for dictwrap, which has no outlet.
void send_name(t_dictobj *x) {
    if (!x->out_dict) return;
    t_atom a;
    atom_setsym(&a, x->name);
    outlet_anything(static_cast<t_outlet *>(x->out_dict), sym("dictionary"), 1, &a);
}

void dict_bang(t_dictobj *x) { send_name(x); }

void dict_clear(t_dictobj *x) {
    if (x->dict) dictionary_clear(x->dict);
    announce(x, x->dict);
}

// true when something was copied
bool clone_from(t_dictobj *x, t_symbol *s) {
    if (!s) return false;
    if (s == x->name) {
        object_warn(obj(x), "cannot clone dictionary '%s' to itself.", s->name);
        return false;
    }
    t_dictionary *src = dictobj_findregistered_retain(s);
    if (!src) return false;
    replace_contents(x, src);
    dictobj_release(src);
    return true;
}

void dict_clone(t_dictobj *x, t_symbol *s) {
    if (clone_from(x, s)) announce(x, x->dict);
}

// Unlike clone, this announces even when nothing was copied. Only the left inlet of a "dict"
// passes the name on, as the assist text promises.
void dict_dictionary(t_dictobj *x, t_symbol *s) {
    clone_from(x, s);
    announce(x, x->dict);
    if (!x->wrap && proxy_getinlet(obj(x)) == 0) send_name(x);
}

// The selector and all arguments go to the parser. The temporary result only lends its contents
// and is freed here. A failed parse leaves the contents as they were, but is still announced.
void dict_parse(t_dictobj *x, t_symbol *s, long argc, t_atom *argv) {
    if (!x->dict || argc < 1 || !argv || !is_textual(argv)) return;
    t_dictionary *parsed = nullptr;
    dictobj_dictionaryfromatoms_extended(&parsed, s, argc, argv);
    if (parsed) {
        replace_contents(x, parsed);
        object_free(parsed);
    }
    announce(x, x->dict);
}

// The first argument is the key path and the rest is parsed into a dictionary stored under that
// key. Unparsable text stores an empty dictionary. The append takes ownership on success;
// otherwise, or when the key path fails, the parsed dictionary is freed here.
void dict_setparse(t_dictobj *x, t_symbol *s, long argc, t_atom *argv) {
    if (!x->dict || argc < 2 || !argv || !is_textual(argv + 1)) return;
    t_dictionary *parsed = nullptr;
    dictobj_dictionaryfromatoms_extended(&parsed, s, argc - 1, argv + 1);
    Resolved r;
    if (!parsed) parsed = dictionary_new();
    if (!resolve(x, argv, r, false)) {
        object_free(parsed);
        return;
    }
    if (dictionary_appenddictionary(r.d, r.key, reinterpret_cast<t_object *>(parsed)) != 0) object_free(parsed);
    announce(x, r.d);
}

// A failed delete is reported unless quiet is on, and a quiet failure is still announced.
void dict_remove(t_dictobj *x, t_symbol *key) {
    t_atom a;
    atom_setsym(&a, key);
    Resolved r;
    if (!resolve(x, &a, r, false)) return;
    if (dictionary_deleteentry(r.d, r.key) == 0 || x->quiet)
        announce(x, r.d);
    else
        object_error(obj(x), "failed to remove key named '%s'", key->name);
}

// ---- files

// The suffix rule: returns the type the name now has (0 for none given and
// a suffix that names none).
t_fourcc enforce_suffix(char *name, t_fourcc given) {
    auto ends = [&](const char *suffix) {
        size_t n = std::strlen(name), m = std::strlen(suffix);
        return n >= m && strcasecmp(name + n - m, suffix) == 0;
    };
    auto add = [&](const char *suffix) {
        // Callers fill name with strncpy_zero, so its length is at most kNameMax - 1. An added
        // suffix is cut short to fit rather than overrun.
        size_t n = std::strlen(name), room = kNameMax - 1 - n;
        std::strncat(name, suffix, room);
    };
    const bool json = ends(".json");
    const bool yaml = ends(".yaml") || ends(".yml");
    if (given != 0 && given != kTypeJSON && given != kTypeYAML) return given;
    if (json) {
        if (given == kTypeYAML) add(".yaml");
        return given ? given : kTypeJSON;
    }
    if (yaml) {
        if (given == kTypeJSON) add(".json");
        return given ? given : kTypeYAML;
    }
    if (given == kTypeYAML) {
        add(".yaml");
        return kTypeYAML;
    }
    add(".json");
    return kTypeJSON;
}

// Case-insensitive: "x.YAML" and "x.yml" both count.
bool name_is_yaml(const char *name) {
    size_t n = std::strlen(name);
    return (n >= 5 && strcasecmp(name + n - 5, ".yaml") == 0) || (n >= 4 && strcasecmp(name + n - 4, ".yml") == 0);
}

// Runs on the main thread through defer_medium. Only "readany" keeps the name as given; every
// other selector gets ".json" unless the name already ends in a JSON or YAML suffix. The format
// comes from the type locatefile reports or else from the suffix. On success the contents are
// replaced and announced; on failure they stay as they were.
void doimport(t_dictobj *x, t_symbol *s, short argc, t_atom *argv) {
    // Without a file name the open dialog would ask; there is none to ask
    // with, so the operation counts as cancelled.
    if (argc < 1 || !argv || argv[0].type != AT_SYM || !argv[0].value.w_sym || !argv[0].value.w_sym->name[0])
        return;
    const char *given = argv[0].value.w_sym->name;
    char name[kNameMax];
    strncpy_zero(name, given, kNameMax);
    if (s != sym("readany")) enforce_suffix(name, 0);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
        object_error(obj(x), "file not found: %s", given);
        return;
    }
    t_dictionary *read = nullptr;
    // A file counts as YAML if locatefile typed it so or its name ends in .yaml or .yml; anything
    // else goes to the JSON reader.
    const bool yaml = type == kTypeYAML || name_is_yaml(name);
    char why[JSONREADER_ERRORSTRING_SIZE] = "";
    t_kivo_err err = yaml ? dictionary_read_yaml(name, path, &read)
                          : dictionary_read_why(name, path, &read, why, sizeof why);
    if (err == 0 && read) {
        replace_contents(x, read);
        object_free(read);
        announce(x, x->dict);
        return;
    }
    if (read) object_free(read);
    char shown[KIVO_PATH_MAX] = "";
    // The error shows the absolute path when it can be built, else the name that was searched for.
    if (path_toabsolutesystempath(path, name, shown) != 0) strncpy_zero(shown, name, sizeof shown);
    // The YAML reader gives no reason text, so a fixed one stands in whenever why is still empty.
    if (!why[0]) std::snprintf(why, sizeof why, yaml ? "not a YAML dictionary" : "not a dictionary");
    object_error(obj(x), "cannot read dictionary from %s: %s", shown, why);
}

// Splits a file name into the folder to write in and the file's own name:
// a bare name goes to the default folder.
bool dict_folder_for_write(const char *name, short *path, char *file) {
    // A '/' or ':' marks a path to split. A bare name such as "out.json" is written in
    // path_getdefault's folder.
    if (std::strchr(name, '/') || std::strchr(name, ':'))
        return path_frompotentialpathname(name, path, file) == 0;
    *path = path_getdefault();
    // file is filled up to KIVO_FILENAME_MAX; write_to passes a KIVO_PATH_MAX buffer.
    strncpy_zero(file, name, KIVO_FILENAME_MAX);
    return true;
}

// The suffix decides the format unless type says otherwise. For example, "out" becomes "out.json"
// and is written as JSON, and "cfg.yml" is written as YAML.
void write_to(t_dictobj *x, const char *given, t_fourcc type) {
    char name[kNameMax];
    strncpy_zero(name, given, kNameMax);
    type = enforce_suffix(name, type);
    short path = 0;
    char file[KIVO_PATH_MAX] = "";
    // err stays generic when the name cannot be split, so lastfile is cleared below.
    t_kivo_err err = KIVO_ERR_GENERIC;
    if (dict_folder_for_write(name, &path, file)) {
        err = type == kTypeYAML ? dictionary_write_yaml(x->dict, file, path) : dictionary_write(x->dict, file, path);
    } else {
        object_error(obj(x), "error %d writing %s", static_cast<int>(err), name);
    }
    char absolute[KIVO_PATH_MAX] = "";
    // Only a successful write with a path that can be made absolute is remembered for writeagain.
    if (err == 0 && path_toabsolutesystempath(path, file, absolute) == 0)
        x->lastfile = gensym(absolute);
    else
        x->lastfile = nullptr;
}

void doexport(t_dictobj *x, t_symbol *, short argc, t_atom *argv) {
    // No name: the save dialog would ask; without one the save is cancelled.
    if (argc < 1 || !argv || argv[0].type != AT_SYM || !argv[0].value.w_sym || !argv[0].value.w_sym->name[0])
        return;
    write_to(x, argv[0].value.w_sym->name, 0);
}

void dowriteagain(t_dictobj *x, t_symbol *, short, t_atom *) {
    // lastfile is absolute, so dict_folder_for_write splits it as a path. Type 0 lets its suffix
    // pick the format again.
    if (x->lastfile) write_to(x, x->lastfile->name, 0);
}

void dict_read(t_dictobj *x, t_symbol *s, long argc, t_atom *argv) {
    // Reading is deferred to the main thread. The selector goes along, which is how "readany"
    // reaches doimport; argc is narrowed to short.
    defer_medium(x, reinterpret_cast<t_deferfn>(doimport), s, static_cast<short>(argc), argv);
}

void dict_write(t_dictobj *x, t_symbol *s, long argc, t_atom *argv) {
    defer_medium(x, reinterpret_cast<t_deferfn>(doexport), s, static_cast<short>(argc), argv);
}

void dict_writeagain(t_dictobj *x) {
    defer_medium(x, reinterpret_cast<t_deferfn>(dowriteagain), nullptr, 0, nullptr);
}

// ---- coll transfers

t_colldata *coll_of(t_dictobj *x, t_symbol *name) {
    // The collection is found through the symbol's bound thing, which must be a live object whose
    // own name field is this same symbol.
    if (!name) return nullptr;
    t_object *o = name->thing;
    if (!o) {
        object_error(obj(x), "%s is not an object reference", name->name);
        return nullptr;
    }
    // The size check keeps the name test inside what is bound there.
    t_class *c = o->magic == KIVO_OBJECT_MAGIC ? object_class(o) : nullptr;
    // The magic test comes first, so object_class is asked only of a real object.
    if (!c || c->size < sizeof(t_colldata) || reinterpret_cast<t_colldata *>(o)->name != name) {
        object_error(obj(x), "%s is not a valid coll reference", name->name);
        return nullptr;
    }
    return reinterpret_cast<t_colldata *>(o);
}

// Copies every row of the named collection into the dictionary. An integer key such as 7 becomes
// the key "7"; a row with neither key kind is skipped. Each entry is deleted first, so the row
// replaces whatever the key held. One atom becomes a single value, several become an array, and
// none becomes the empty symbol. A lent object makes its whole row fail. All rows are announced
// once at the end.
void dopullcoll(t_dictobj *x, t_symbol *, short argc, t_atom *argv) {
    if (argc < 1 || argv[0].type != AT_SYM) return;
    t_colldata *data = coll_of(x, argv[0].value.w_sym);
    if (!data || !x->dict) return;
    for (t_collrow *row = data->head; row; row = row->next) {
        t_symbol *key = nullptr;
        if (row->flags & COLLROW_FLAG_INTKEY) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(row->key));
            key = gensym(buf);
        } else if ((row->flags & COLLROW_FLAG_SYMKEY) && row->symkey) {
            key = row->symkey;
        } else {
            continue;
        }
        dictionary_deleteentry(x->dict, key);
        if (row->count == 1) {
            bool foreign = false;
            t_atom v = convert_value(row->atoms[0], &foreign);
            if (!store_one(x->dict, key, v, foreign) && v.type == AT_OBJ && !foreign && v.value.w_obj)
                object_free(v.value.w_obj);
        } else if (row->count > 1) {
            std::vector<t_atom> values;
            bool foreign = false;
            for (long i = 0; i < row->count; ++i) values.push_back(convert_value(row->atoms[i], &foreign));
            if (foreign) {
                free_converted(values, row->atoms);
                object_error(obj(x), "can't set key with this data type");
            } else {
                dictionary_appendatoms(x->dict, key, static_cast<long>(values.size()), values.data());
            }
        } else {
            dictionary_appendsym(x->dict, key, gensym(""));
        }
    }
    announce(x, x->dict);
}

// Sends every non-empty entry to the named collection as "store <key> <values...>" through a
// temporary coll object, which is freed at the end.
void dopushcoll(t_dictobj *x, t_symbol *, short argc, t_atom *argv) {
    if (argc < 1 || argv[0].type != AT_SYM) return;
    t_symbol *name = argv[0].value.w_sym;
    if (!coll_of(x, name) || !x->dict) return;
    t_atom args[2];
    atom_setsym(&args[0], name);
    atom_setlong(&args[1], 1);
    t_object *coll = static_cast<t_object *>(object_new_typed(sym("box"), sym("coll"), 2, args));
    if (!coll) return;
    // Keys go in the dictionary's own order, not sorted.
    for (t_symbol *key : keys_of(x->dict, false)) {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(x->dict, key, &ac, &av) != 0 || ac <= 0 || !av) continue;
        std::vector<t_atom> out;
        t_atom k;
        atom_setsym(&k, key);
        out.push_back(k);
        for (long i = 0; i < ac; ++i) {
            // A nested dictionary is written as the symbol "dictionary" followed by its registered
            // name. The name is left out when it has none.
            if (av[i].type == AT_OBJ && is_dict_object(av[i].value.w_obj)) {
                t_atom a;
                atom_setsym(&a, sym("dictionary"));
                out.push_back(a);
                if (t_symbol *n = dictobj_namefromptr(reinterpret_cast<t_dictionary *>(av[i].value.w_obj))) {
                    atom_setsym(&a, n);
                    out.push_back(a);
                }
            } else {
                out.push_back(av[i]);
            }
        }
        object_method_typed(coll, sym("store"), static_cast<long>(out.size()), out.data(), nullptr);
    }
    object_free(coll);
}

// The coll work runs later through defer, so both directions happen on the main thread.
void dict_pullcoll(t_dictobj *x, t_symbol *name) {
    t_atom a;
    atom_setsym(&a, name);
    defer(x, reinterpret_cast<t_deferfn>(dopullcoll), nullptr, 1, &a);
}

void dict_pushcoll(t_dictobj *x, t_symbol *name) {
    t_atom a;
    atom_setsym(&a, name);
    defer(x, reinterpret_cast<t_deferfn>(dopushcoll), nullptr, 1, &a);
}

// ---- the editor

std::string json_text(t_dictionary *d) {
    std::string out;
    t_object *w = static_cast<t_object *>(object_new(sym("nobox"), sym("jsonwriter")));
    if (!w) return out;
    object_method(w, sym("writedictionary"), d);
    t_handle h = nullptr;
    object_method(w, sym("getoutput"), &h);
    if (h && *h) out = *h;
    object_free(w);
    return out;
}

void dict_edit(t_dictobj *x) {
    if (!x->dict) return;
    std::string text = json_text(x->dict);
    // An open editor is only made visible again; its text is not replaced.
    if (x->editor) {
        object_attr_setlong(x->editor, sym("visible"), 1);
        return;
    }
    // There is no text editor until a "jed" class is loaded: nothing opens.
    x->editor = static_cast<t_object *>(object_new(sym("nobox"), sym("jed"), x, 0));
    if (!x->editor) return;
    object_attr_setsym(x->editor, sym("title"), sym("Dictionary Editor"));
    object_attr_setchar(x->editor, sym("scratch"), 1);
    // "scratch" is set on the editor, and the current contents are loaded as UTF-8 text.
    if (!text.empty()) object_method(x->editor, sym("settext"), text.c_str(), sym("utf-8"));
}

void dowclose(t_dictobj *x, t_symbol *, short, t_atom *) {
    if (x->editor) object_method(x->editor, sym("wclose"));
}

// Closing the window is deferred to the main thread.
void dict_wclose(t_dictobj *x) { defer(x, reinterpret_cast<t_deferfn>(dowclose), nullptr, 0, nullptr); }

// Called when the window goes. Clearing editor lets the next edit open a fresh window; the close
// is announced to listeners and the contents to all objects of the name.
void dict_edclose(t_dictobj *x, char **, long) {
    x->editor = nullptr;
    object_notify(obj(x), sym("editor_closed"), x->name);
    announce(x, x->dict);
}

// Applies the editor text when the window is about to close. Empty text leaves the dictionary and
// result untouched. Text that parses replaces the contents and sets result to 3. On a parse error
// a dialog offers two choices: the first sets 4; the other sets 3 and reports the error, leaving
// the contents unchanged.
void dict_okclose(t_dictobj *x, char *, short *result) {
    if (!x->editor) return;
    char *text = nullptr;
    long size = 0;
    object_method(x->editor, sym("gettext"), &size, &text);
    if (!text || !text[0]) {
        if (text) sysmem_freeptr(text);
        return;
    }
    t_dictionary *parsed = nullptr;
    char errors[4096] = "";
    dictobj_dictionaryfromstring(&parsed, text, 1, errors);
    if (parsed) {
        replace_contents(x, parsed);
        object_free(parsed);
        if (result) *result = 3;
    } else {
        t_object *wind = nullptr;
        object_method(x->editor, sym("wind"), &wind);
        const short button = wind_advise_explain(wind, "Cannot Parse JSON: Please Fix The Errors", errors,
                                                 "Stop and Fix Problem", "Discard Changes and Continue", nullptr);
        if (button == 1) {
            if (result) *result = 4;
        } else {
            if (result) *result = 3;
            object_error(obj(x), "unable to parse dictionary from the editor window");
        }
    }
    sysmem_freeptr(text);
}

// The editor's syntax query is always answered with ".js".
void dict_getsyntax(t_dictobj *, t_symbol **result) {
    if (result) *result = sym(".js");
}

// ---- saving, values, assistance

void dict_appendtodictionary(t_dictobj *x, t_dictionary *d) {
    if (!x->embed || !x->dict || !d) return;
    t_dictionary *copy = dictionary_clone(x->dict);
    if (copy && dictionary_appenddictionary(d, sym("data"), reinterpret_cast<t_object *>(copy)) != 0)
        object_free(copy);
}

// Hands out the bound dictionary itself, not a copy, as one object atom. When the caller gives no
// room, one atom is allocated here.
t_kivo_err dict_getvalueof(t_dictobj *x, long *ac, t_atom **av) {
    if (!ac || !av) return KIVO_ERR_GENERIC;
    if (*ac < 1 || !*av) {
        *av = static_cast<t_atom *>(static_cast<void *>(sysmem_newptr(sizeof(t_atom))));
        if (!*av) return KIVO_ERR_GENERIC;
    }
    *ac = 1;
    atom_setobj(*av, x->dict);
    return KIVO_ERR_NONE;
}

// Anything but a dictionary object is ignored and still returns no error. A dictionary has its
// contents copied in and the name sent, without an announcement.
t_kivo_err dict_setvalueof(t_dictobj *x, long ac, t_atom *av) {
    if (ac < 1 || !av || av[0].type != AT_OBJ || !is_dict_object(av[0].value.w_obj)) return KIVO_ERR_NONE;
    replace_contents(x, reinterpret_cast<t_dictionary *>(av[0].value.w_obj));
    send_name(x);
    return KIVO_ERR_NONE;
}

// msg 1 asks about inlets and msg 2 about outlets. Outlet index 0 is the dictionary outlet and 3
// the names outlet, the reverse of the order in which dictobj_new creates them.
void dict_assist(t_dictobj *, void *, long msg, long arg, char *dst) {
    if (msg == 1) {
        assist_copy(dst, arg == 0 ? "dictionary input clones and sends, bang sends"
                                  : "dictionary input clones but does not send");
    } else if (msg == 2) {
        static const char *const outs[] = {
            "dictionary", "value for an invidual key in response to the 'get' message",
            "list of keys in response to 'getkeys' message",
            "list of dictionaries in response to 'getnames' message"};
        if (arg >= 0 && arg < 4) assist_copy(dst, outs[arg]);
    }
}

// ---- "dictwrap": answers in an atom

t_kivo_err wrap_void(void (*fn)(t_dictobj *, t_symbol *, long, t_atom *), t_dictobj *x, t_symbol *s, long ac,
                     t_atom *av, t_atom *rv) {
    fn(x, s, ac, av);
    if (rv) atom_setlong(rv, 0);
    return KIVO_ERR_NONE;
}

t_kivo_err wrap_set(t_dictobj *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    return wrap_void(dict_set, x, s, ac, av, rv);
}
t_kivo_err wrap_replace(t_dictobj *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    return wrap_void(dict_replace, x, s, ac, av, rv);
}
t_kivo_err wrap_append(t_dictobj *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    return wrap_void(dict_append, x, s, ac, av, rv);
}
t_kivo_err wrap_parse(t_dictobj *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    return wrap_void(dict_parse, x, s, ac, av, rv);
}
t_kivo_err wrap_setparse(t_dictobj *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    return wrap_void(dict_setparse, x, s, ac, av, rv);
}
t_kivo_err wrap_clear(t_dictobj *x, t_symbol *, long, t_atom *, t_atom *rv) {
    dict_clear(x);
    if (rv) atom_setlong(rv, 0);
    return KIVO_ERR_NONE;
}

// Null when there is no first atom, otherwise the key text from key_symbol.
t_symbol *first_symbol(long ac, t_atom *av) {
    return (ac > 0 && av) ? key_symbol(av) : nullptr;
}

t_kivo_err wrap_remove(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    if (t_symbol *k = first_symbol(ac, av)) dict_remove(x, k);
    if (rv) atom_setlong(rv, 0);
    return KIVO_ERR_NONE;
}

t_kivo_err wrap_clone(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    if (ac > 0 && av && av[0].type == AT_SYM) dict_clone(x, av[0].value.w_sym);
    if (rv) atom_setlong(rv, 0);
    return KIVO_ERR_NONE;
}

// A dictionary value is returned as a new dictwrap holding a copy under a unique name, so the
// caller never touches the stored dictionary directly. Other atoms, object atoms included, are
// copied as they are.
void return_value(const t_atom &a, t_atom *rv) {
    if (a.type == AT_OBJ && is_dict_object(a.value.w_obj)) {
        auto *w = static_cast<t_dictobj *>(object_new_typed(sym("nobox"), sym("dictwrap"), 0, nullptr));
        if (w) replace_contents(w, reinterpret_cast<t_dictionary *>(a.value.w_obj));
        atom_setobj(rv, w);
        return;
    }
    *rv = a;
}

// rv starts as 0 so every failure leaves 0 there. For example, with a holding 1 2: "a" gives a new
// atomarray of both values, "a[1]" gives 2, and "a[5]" fails. A one-element atomarray still comes
// back as an array.
t_kivo_err wrap_get(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    if (!rv) return KIVO_ERR_GENERIC;
    atom_setlong(rv, 0);
    Resolved r;
    if (ac < 1 || !av || !resolve(x, av, r, true)) return KIVO_ERR_GENERIC;
    long n = 0;
    t_atom *values = nullptr;
    if (dictionary_getatoms(r.d, r.key, &n, &values) != 0 || n <= 0 || !values) return KIVO_ERR_GENERIC;
    if (r.index >= 0) {
        if (r.index >= n) return KIVO_ERR_GENERIC;
        return_value(values[r.index], rv);
    } else if (n == 1 && !dictionary_entryisatomarray(r.d, r.key)) {
        return_value(values[0], rv);
    } else {
        atom_setobj(rv, atomarray_new(n, values));
    }
    return KIVO_ERR_NONE;
}

// The first argument, when nonzero, sorts the keys. An empty dictionary answers 0 and an error
// code.
t_kivo_err wrap_getkeys(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    if (!rv) return KIVO_ERR_GENERIC;
    std::vector<t_symbol *> keys = keys_of(x->dict, ac > 0 && av && atom_getlong(av) != 0);
    if (keys.empty()) {
        atom_setlong(rv, 0);
        return KIVO_ERR_GENERIC;
    }
    atom_setobj(rv, symbols_array(keys));
    return KIVO_ERR_NONE;
}

// Always answers an array, which may be empty. The first argument, when nonzero, includes names of
// the unique shape.
t_kivo_err wrap_getnames(t_dictobj *, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    if (!rv) return KIVO_ERR_GENERIC;
    atom_setobj(rv, symbols_array(names_of(ac > 0 && av && atom_getlong(av) != 0)));
    return KIVO_ERR_NONE;
}

t_kivo_err wrap_contains(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    if (!rv) return KIVO_ERR_GENERIC;
    atom_setlong(rv, (ac > 0 && av && contains(x, av)) ? 1 : 0);
    return KIVO_ERR_NONE;
}

t_kivo_err wrap_getsize(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    if (!rv) return KIVO_ERR_GENERIC;
    atom_setlong(rv, (ac > 0 && av) ? size_of(x, av) : 0);
    return KIVO_ERR_NONE;
}

t_kivo_err wrap_gettype(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    if (!rv) return KIVO_ERR_GENERIC;
    t_symbol *t = (ac > 0 && av) ? type_of(x, av) : nullptr;
    if (t) atom_setsym(rv, t);
    else atom_setlong(rv, 0);
    return KIVO_ERR_NONE;
}

// The same string object is returned on every call: it is cut by its whole length and refilled. An
// earlier result therefore changes with the next call, and it lives only as long as x.
t_kivo_err wrap_stringify(t_dictobj *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (!rv) return KIVO_ERR_GENERIC;
    std::string text = x->dict ? json_text(x->dict) : std::string();
    if (!x->text) {
        x->text = string_new(text.c_str());
    } else {
        string_chop(x->text, static_cast<long>(std::strlen(string_getptr(x->text))));
        string_append(x->text, text.c_str());
    }
    atom_setobj(rv, x->text);
    return KIVO_ERR_NONE;
}

// The read is only queued here, so the 0 answer says nothing about whether the file loads.
t_kivo_err wrap_import(t_dictobj *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    dict_read(x, s, ac, av);
    if (rv) atom_setlong(rv, 0);
    return KIVO_ERR_NONE;
}

t_kivo_err wrap_export(t_dictobj *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    dict_write(x, s, ac, av);
    if (rv) atom_setlong(rv, 0);
    return KIVO_ERR_NONE;
}

t_kivo_err wrap_writeagain(t_dictobj *x, t_symbol *, long, t_atom *, t_atom *rv) {
    dict_writeagain(x);
    if (rv) atom_setlong(rv, 0);
    return KIVO_ERR_NONE;
}

t_kivo_err wrap_pullcoll(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    if (ac > 0 && av && av[0].type == AT_SYM) dict_pullcoll(x, av[0].value.w_sym);
    if (rv) atom_setlong(rv, 0);
    return KIVO_ERR_NONE;
}

t_kivo_err wrap_pushcoll(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    if (ac > 0 && av && av[0].type == AT_SYM) dict_pushcoll(x, av[0].value.w_sym);
    if (rv) atom_setlong(rv, 0);
    return KIVO_ERR_NONE;
}

// ---- life cycle

void dictobj_free(t_dictobj *x) {
    if (s_all) linklist_chuckobject(s_all, x);
    if (x->text) object_free(x->text);
    x->text = nullptr;
    if (x->dict) dictobj_release(x->dict);
    x->dict = nullptr;
    if (x->editor) object_free(x->editor);
    x->editor = nullptr;
    if (x->proxy) object_free(x->proxy);
    x->proxy = nullptr;
}

void *dictobj_new(t_symbol *s, long argc, t_atom *argv) {
    // A unique name is made up front for the cases that end with no name.
    t_symbol *fresh = symbol_unique();
    // Both classes share this constructor, and the selector tells them apart.
    const bool wrap = s == sym("dictwrap");
    auto *x = static_cast<t_dictobj *>(object_alloc(wrap ? s_wrap_class : s_dict_class));
    if (!x) return nullptr;
    x->wrap = wrap ? 1 : 0;
    if (!wrap) {
        // Outlets and the proxy inlet are made only for "dict".
        x->out_names = outlet_new(x, nullptr);
        x->out_keys = outlet_new(x, nullptr);
        x->out_value = outlet_new(x, nullptr);
        x->out_dict = outlet_new(x, "dictionary");
        x->proxy = proxy_new(x, 1, &x->inletnum);
    }
    if (argc < 0 || !argv) argc = 0;
    // plain is the number of arguments before the first attribute.
    const long plain = attr_args_offset(static_cast<short>(argc), argv);
    t_symbol *name = nullptr;
    t_symbol *file = nullptr;
    bool given_dict = false;
    if (plain > 0) {
        const t_atom &a0 = argv[0];
        // The first plain argument names the dictionary: a symbol, a string's text, or a
        // dictionary object's registered name. A dictionary with no registered name gets the fresh
        // one.
        if (a0.type == AT_SYM && a0.value.w_sym) {
            name = a0.value.w_sym;
        } else if (atomisstring(const_cast<t_atom *>(&a0))) {
            name = gensym(string_getptr(reinterpret_cast<t_string *>(a0.value.w_obj)));
        } else if (a0.type == AT_OBJ && is_dict_object(a0.value.w_obj)) {
            given_dict = true;
            name = dictobj_namefromptr(reinterpret_cast<t_dictionary *>(a0.value.w_obj));
            if (!name) name = fresh;
        }
        // A second plain symbol names a file to read, except when a dictionary object was given.
        if (!given_dict && plain > 1 && argv[1].type == AT_SYM) file = argv[1].value.w_sym;
    }
    if (name) bind_name(x, name);
    // Attributes come after the positional name, so "@name" set here overrides it through
    // dictobj_setname.
    attr_args_process(x, static_cast<short>(argc), argv);
    // Still unbound (no usable name at all): the fresh unique name is used.
    if (!x->dict) bind_name(x, fresh);

    if (!given_dict) {
        // When a saved patcher stored data through dict_appendtodictionary, it is found under
        // "data" in the "#D" dictionary and copied into the bound dictionary.
        t_object *boxdict = sym("#D")->thing;
        t_object *data = nullptr;
        if (is_dict_object(boxdict) &&
            dictionary_getdictionary(reinterpret_cast<t_dictionary *>(boxdict), sym("data"), &data) == 0 &&
            is_dict_object(data))
            replace_contents(x, reinterpret_cast<t_dictionary *>(data));
    }
    if (file) {
        t_atom a;
        atom_setsym(&a, file);
        // The file is read later on the main thread with the "read" selector, so ".json" is added
        // when the name has no known suffix.
        defer_medium(x, reinterpret_cast<t_deferfn>(doimport), sym("read"), 1, &a);
    }
    // Joined last, once fully built, so announcements only reach finished objects.
    if (s_all) linklist_append(s_all, x);
    return x;
}

// Adds an attribute stored at offset in t_dictobj. A null setter means a plain write to the field.
void add_attr(t_class *c, const char *name, const char *type, long offset, method setter) {
    class_addattr(c, attr_offset_new(name, sym(type), 0, nullptr, setter, offset));
}

// Both classes get "name", which re-binds through dictobj_setname, and "quiet". Only "dict" gets
// "embed", marked to be saved with the patcher.
void add_common_attrs(t_class *c, bool with_embed) {
    add_attr(c, "name", "symbol", offsetof(t_dictobj, name), as_method(dictobj_setname));
    class_attr_addattr_parse(c, "name", "category", sym("symbol"), 0, "Dictionary");
    class_attr_addattr_parse(c, "name", "label", sym("symbol"), 0, "Name");
    class_attr_addattr_parse(c, "name", "basic", sym("long"), 0, "1");
    if (with_embed) {
        add_attr(c, "embed", "char", offsetof(t_dictobj, embed), nullptr);
        class_attr_addattr_parse(c, "embed", "category", sym("symbol"), 0, "Storage");
        class_attr_addattr_parse(c, "embed", "label", sym("symbol"), 0, "Embed");
        class_attr_addattr_parse(c, "embed", "style", sym("symbol"), 0, "onoff");
        class_attr_addattr_parse(c, "embed", "basic", sym("long"), 0, "1");
        class_attr_addattr_parse(c, "embed", "save", sym("long"), 0, "1");
    }
    add_attr(c, "quiet", "char", offsetof(t_dictobj, quiet), nullptr);
    class_attr_addattr_parse(c, "quiet", "label", sym("symbol"), 0, "Quiet");
    class_attr_addattr_parse(c, "quiet", "basic", sym("long"), 0, "1");
    class_attr_addattr_parse(c, "quiet", "introduced", sym("symbol"), 0, "7.0.0");
}

// Method attributes are data for the documentation and for scripting hosts.
void method_attr(t_class *c, const char *selector, const char *name, const char *type, const char *value) {
    // Methods the class lacks are skipped silently.
    if (t_object *m = class_getmethod_object(c, sym(selector))) object_addattr_parse(m, name, sym(type), 0, value);
}

// Builds "dictwrap", whose methods all answer through a returned atom (AT_GIMMEBACK) instead of
// outlets. import_json, import_yaml and readany all share wrap_import, and only "readany" keeps
// the file name without a suffix check. The class is registered in the "nobox" namespace.
void dictwrap_initclass() {
    t_class *c = class_new("dictwrap", as_method(dictobj_new), as_method(dictobj_free), sizeof(t_dictobj), nullptr,
                           AT_GIMME, 0);
    const struct {
        const char *name;
        t_kivo_err (*fn)(t_dictobj *, t_symbol *, long, t_atom *, t_atom *);
    } methods[] = {
        {"clear", wrap_clear},       {"remove", wrap_remove},        {"clone", wrap_clone},
        {"set", wrap_set},           {"replace", wrap_replace},      {"append", wrap_append},
        {"parse", wrap_parse},       {"setparse", wrap_setparse},    {"get", wrap_get},
        {"getkeys", wrap_getkeys},   {"contains", wrap_contains},    {"getnames", wrap_getnames},
        {"getsize", wrap_getsize},   {"gettype", wrap_gettype},      {"stringify", wrap_stringify},
        {"import_json", wrap_import}, {"import_yaml", wrap_import},   {"readany", wrap_import},
        {"export_json", wrap_export}, {"export_yaml", wrap_export},  {"writeagain", wrap_writeagain},
        {"pull_from_coll", wrap_pullcoll}, {"push_to_coll", wrap_pushcoll},
    };
    for (const auto &m : methods) class_addmethod(c, as_method(m.fn), m.name, AT_GIMMEBACK, 0);
    // The value-storing methods get the "atomex" method attribute.
    for (const char *s : {"set", "replace", "append", "parse", "setparse"}) method_attr(c, s, "atomex", "long", "1");
    add_common_attrs(c, false);
    c->flags |= 2;
    class_register(sym("nobox"), c);
    s_wrap_class = c;
}

} // namespace

extern "C" {

// Runs once: a second call returns at once. s_all is made before either class, so every object
// created afterwards is tracked.
void dictobj_initclass(void) {
    if (s_dict_class) return;
    // These symbols are made in advance.
    for (const char *s : {"<dictionary-object>", "<atomarray-object>", "<string-object>", "<other-object>", "dictwrap"})
        gensym(s);
    s_all = linklist_new();
    // The list must never free the objects it links, as the file's invariants require.
    if (s_all) linklist_flags(s_all, LINKLIST_FLAG_NOFREE);

    t_class *c = class_new("dict", as_method(dictobj_new), as_method(dictobj_free), sizeof(t_dictobj), nullptr,
                           AT_GIMME, 0);
    class_addmethod(c, as_method(dict_bang), "bang", 0);
    class_addmethod(c, as_method(dict_clear), "clear", 0);
    class_addmethod(c, as_method(dict_clone), "clone", AT_SYM, 0);
    class_addmethod(c, as_method(dict_dictionary), "dictionary", AT_SYM, 0);
    class_addmethod(c, as_method(dict_get), "get", AT_GIMME, 0);
    class_addmethod(c, as_method(dict_set), "set", AT_GIMME, 0);
    class_addmethod(c, as_method(dict_replace), "replace", AT_GIMME, 0);
    class_addmethod(c, as_method(dict_append), "append", AT_GIMME, 0);
    class_addmethod(c, as_method(dict_parse), "parse", AT_GIMME, 0);
    class_addmethod(c, as_method(dict_setparse), "setparse", AT_GIMME, 0);
    class_addmethod(c, as_method(dict_remove), "remove", AT_SYM, 0);
    class_addmethod(c, as_method(dict_contains), "contains", AT_SYM, 0);
    class_addmethod(c, as_method(dict_getsize), "getsize", AT_SYM, 0);
    class_addmethod(c, as_method(dict_gettype), "gettype", AT_SYM, 0);
    class_addmethod(c, as_method(dict_getkeys), "getkeys", AT_DEFLONG, 0);
    class_addmethod(c, as_method(dict_getnames), "getnames", AT_DEFLONG, 0);
    for (const char *s : {"read", "readany", "import"}) class_addmethod(c, as_method(dict_read), s, AT_GIMME, 0);
    for (const char *s : {"write", "export"}) class_addmethod(c, as_method(dict_write), s, AT_GIMME, 0);
    class_addmethod(c, as_method(dict_writeagain), "writeagain", 0);
    class_addmethod(c, as_method(dict_pullcoll), "pull_from_coll", AT_SYM, 0);
    class_addmethod(c, as_method(dict_pushcoll), "push_to_coll", AT_SYM, 0);
    class_addmethod(c, as_method(dict_edit), "edit", 0);
    class_addmethod(c, as_method(dict_wclose), "wclose", 0);
    // AT_CANT methods are called by the host, not sent as messages. "dblclick" opens the same
    // editor as "edit".
    class_addmethod(c, as_method(dict_appendtodictionary), "appendtodictionary", AT_CANT, 0);
    class_addmethod(c, as_method(dict_edit), "dblclick", AT_CANT, 0);
    class_addmethod(c, as_method(dict_edclose), "edclose", AT_CANT, 0);
    class_addmethod(c, as_method(dict_okclose), "okclose", AT_CANT, 0);
    class_addmethod(c, as_method(dict_getsyntax), "getsyntax", AT_CANT, 0);
    class_addmethod(c, as_method(dict_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
    class_addmethod(c, as_method(dict_getvalueof), "getvalueof", AT_CANT, 0);
    class_addmethod(c, as_method(dict_setvalueof), "setvalueof", AT_CANT, 0);
    for (const char *s : {"gettype", "parse", "readany", "setparse", "wclose"})
        method_attr(c, s, "introduced", "symbol", "7.0.0");
    add_common_attrs(c, true);
    // "dict" lives in the "box" namespace, unlike dictwrap in "nobox".
    class_register(sym("box"), c);
    s_dict_class = c;

    // dictwrap is built only after s_all exists, so its objects are tracked as well.
    dictwrap_initclass();
}

} // extern "C"
