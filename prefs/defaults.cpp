/*
 * Object defaults: user-chosen values for class attributes that carry a
 * "defaultname", kept as the entries of the global defaults object (bound
 * to "defs"), and the per-patcher default atoms of externals.
 *
 * An entry is an instance attribute of a defaults object named "%s_%s"
 * from class and attribute; its facts (value, label, ...) live in this
 * file's table of the object, found by the attribute's name. Boxes whose
 * value still equals the old default follow a change of the entry.
 *
 * Files: "defaults.kivodefaults" in the preferences folder (restored at
 * start-up, written at quit when something was set), skins
 * ("%s.kivodefaults" in "default-settings") and definition files
 * (".kivodefines" in the "default-definitions" folders).
 *
 * Main thread only.
 */
#include "kernel/kernel_hooks.h"
#include "prefs/defaults.h"
#include "prefs/preferences.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "prefs/prefs_init.h"
#include "prefs/prefs_hooks.h"
#include "files/path_internal.h"
#include "files/sysfile_internal.h"
#include "kernel/interned.h"
#include "kivo/atomarray.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dictionary.h"
#include "kivo/hashtab.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/json.h"
#include "kivo/linklist.h"
#include "kivo/obex.h"
#include "kivo/path.h"
#include "kivo/post.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "platform/fsys.h"
#include "prefs/styles_internal.h"

namespace fsys = kivo::platform::fsys;

namespace {

// The obex slot is located through class_obexoffset_set in initclass.
struct t_defaults {
    t_object ob;
    void *obex;
};

// One default entry. value is the current value and has_value tells whether there is one to hand
// out. enumvals is shown to the window. Entries made from a file key that matches no definition
// are plain: they have no class, stay hidden, and are kept only to be written back.
struct Entry {
    t_symbol *classname = nullptr, *attrname = nullptr, *label = nullptr, *style = nullptr,
             *category = nullptr;
    std::vector<t_atom> value;
    bool has_value = false;
    std::vector<t_atom> enumvals;
    bool plain = false; // a key of a file without an entry: kept and written back
};

// order keeps the order in which names were first added; values_dictionary, defaultdefaults and
// createoverridenprototype follow it. entries is the lookup by attribute name.
struct Table {
    std::vector<t_symbol *> order; // the attribute table's order
    std::unordered_map<t_symbol *, Entry> entries;
};

// tables holds one table for each live defaults object, keyed by its address. factory holds values
// defined on the global object only. dirty is set whenever the global object's value changes and
// gates the save at quit. settings is -1 until looked up and 0 when no folder was found.
struct State {
    t_class *cls = nullptr;
    t_object *global = nullptr;
    std::unordered_map<t_object *, Table> tables;
    std::unordered_map<t_symbol *, std::vector<t_atom>> factory; // the class's prototype values
    bool dirty = false;
    short settings = -1; // "default-settings", looked up once
    std::vector<std::string> definition_folders;
    std::vector<t_object *> patchers; // every live patcher follows the global entries
    // Per-patcher default atoms: key -> (patcher or -1) -> atoms.
    std::unordered_map<t_symbol *, std::unordered_map<t_object *, std::vector<t_atom>>> atoms;
};

State &st() {
    // Created on first use, so any function may reach the state without depending on
    // initialisation order.
    static auto *s = new State; // lives for the whole run
    return *s;
}

using kivo::classhelp::M;


// Key in the per-patcher atom map that stands for no patcher. patcher_getdefault falls back to it
// after walking up the parents.
t_object *const kGlobalMarker = reinterpret_cast<t_object *>(-1);

// Joins class and attribute with an underscore: class slider with attribute color gives
// "slider_color". A null part becomes empty text.
t_symbol *entry_name(t_symbol *cls, t_symbol *attr) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s_%s", cls ? cls->name : "", attr ? attr->name : "");
    return gensym(buf);
}

// Entries of jpatcher go under "Patcher", which publish marks as category_first and
// patcherattr_filter selects; every other class is its own category.
t_symbol *category_of(t_symbol *cls) { return cls == KSYM("jpatcher") ? gensym("Patcher") : cls; }

bool is_number_atom(const t_atom *a) { return atom_gettype(a) == AT_LONG || atom_gettype(a) == AT_FLOAT; }

// Numbers are compared as floats, so a long 1 equals a float 1.0. Other atoms go through
// atom_equal. Lists of different lengths are never equal.
bool same_default_atoms(long an, const t_atom *a, long bn, const t_atom *b) {
    if (an != bn) return false;
    for (long i = 0; i < an; ++i) {
        if (is_number_atom(a + i) && is_number_atom(b + i)) {
            if (atom_getfloat(a + i) != atom_getfloat(b + i)) return false;
        } else if (!atom_equal(a + i, b + i)) {
            return false;
        }
    }
    return true;
}

// Plain atoms of a value: an atom array's atoms, else the atoms themselves.
std::vector<t_atom> plain_atoms(long ac, const t_atom *av) {
    std::vector<t_atom> v;
    for (long i = 0; i < ac && av; ++i) {
        if (atom_gettype(av + i) == AT_OBJ) {
            auto *o = static_cast<t_object *>(atom_getobj(av + i));
            if (o && object_classname(o) == KSYM("atomarray")) {
                long n = 0;
                t_atom *in = nullptr;
                atomarray_getatoms(reinterpret_cast<t_atomarray *>(o), &n, &in);
                for (long j = 0; j < n && in; ++j)
                    if (atom_gettype(in + j) != AT_OBJ) v.push_back(in[j]);
            }
            continue; // other objects are no default value
        }
        v.push_back(av[i]);
    }
    return v;
}

// One atom as a scalar, several as an array, as the JSON writer shows them.
void append_value(t_dictionary *d, t_symbol *key, const std::vector<t_atom> &v) {
    // An empty value goes through the array form with a count of 0.
    if (v.size() == 1) dictionary_appendatom(d, key, &v[0]);
    else dictionary_appendatoms(d, key, static_cast<long>(v.size()), const_cast<t_atom *>(v.data()));
}

// When the caller gives no buffer (*ac is 0 or *av is null), it allocates room for every atom, or
// for one when the value is empty, so the allocation is never zero-sized; the caller then owns
// that memory. Otherwise it copies at most *ac atoms: a buffer of 2 given a 3-atom value receives
// 2, and *ac becomes 2.
t_kivo_err hand_out_values(const std::vector<t_atom> &v, long *ac, t_atom **av) {
    if (!ac || !av) return KIVO_ERR_INVALID_PTR;
    const long n = static_cast<long>(v.size());
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(std::max(n, 1L) * sizeof(t_atom))));
        if (!*av) {
            *ac = 0;
            return KIVO_ERR_OUT_OF_MEMORY;
        }
        *ac = n;
    }
    const long m = std::min(*ac, n);
    for (long i = 0; i < m; ++i) (*av)[i] = v[static_cast<size_t>(i)];
    *ac = m;
    return KIVO_ERR_NONE;
}

Table *table_of(t_object *x) {
    auto it = st().tables.find(x);
    return it == st().tables.end() ? nullptr : &it->second;
}

Entry *entry_of(t_object *x, t_symbol *name) {
    Table *t = table_of(x);
    if (!t) return nullptr;
    auto it = t->entries.find(name);
    return it == t->entries.end() ? nullptr : &it->second;
}

// Declared ahead because add_entry installs them as the getter and setter of each entry's
// attribute.
t_kivo_err entry_get(t_object *x, t_object *attr, long *ac, t_atom **av);
t_kivo_err entry_set(t_object *x, t_object *attr, long ac, t_atom *av);

// What the Object Defaults window shows of an entry, as its
// attribute-attributes.
void publish(t_object *x, t_symbol *name, const Entry &e) {
    auto put = [x, name](const char *k, t_symbol *v) {
        // Null facts are published as the empty symbol.
        object_attr_addattr_format(x, name->name, k, gensym("symbol"), 0, "s", v ? v : KSYM(""));
    };
    put("label", e.label);
    put("style", e.style);
    put("classname", e.classname);
    put("attrname", e.attrname);
    put("category", e.category);
    if (e.category == gensym("Patcher")) object_attr_addattr_parse(x, name->name, "category_first", gensym("long"), 0, "1");
    if (!e.enumvals.empty())
        object_attr_addattr_atoms(x, name->name, "enumvals", gensym("atom"), 0, static_cast<long>(e.enumvals.size()),
                                  const_cast<t_atom *>(e.enumvals.data()));
}

// Adds the entry to the object, replacing one of the same name.
void add_entry(t_object *x, t_symbol *name, Entry e) {
    // operator[] creates the table when x has none yet. The name is appended to order only the
    // first time, so replacing an entry keeps its place.
    Table &t = st().tables[x];
    auto it = t.entries.find(name);
    if (it == t.entries.end()) t.order.push_back(name);
    t.entries[name] = std::move(e);
    // The attribute is created once per name; a replaced entry keeps the attribute it already has.
    if (!object_attr_get(x, name)) {
        t_object *attr = attribute_new(name->name, gensym("atom"), 0, M(entry_get), M(entry_set));
        if (attr && object_addattr(x, attr) != KIVO_ERR_NONE) object_free(attr);
    }
    // The entry is looked up again because e was moved into the map. Plain entries are marked
    // saved and invisible, and get none of the window's facts.
    if (t.entries[name].plain) {
        object_attr_addattr_parse(x, name->name, "save", gensym("long"), 0, "1");
        object_attr_addattr_parse(x, name->name, "invisible", gensym("long"), 0, "1");
        return;
    }
    publish(x, name, t.entries[name]);
}

// Defines an entry (its factory value too) from its parts.
void define_default(t_object *x, t_symbol *cls, t_symbol *attr, t_symbol *label, t_symbol *style, t_symbol *category,
            std::vector<t_atom> enumvals, std::vector<t_atom> value) {
    Entry e;
    e.classname = cls;
    e.attrname = attr;
    // Null label and style become empty symbols, and a null or empty category is derived from the
    // class.
    e.label = label ? label : KSYM("");
    e.style = style ? style : KSYM("");
    e.category = category && category != KSYM("") ? category : category_of(cls);
    e.enumvals = std::move(enumvals);
    // The value is copied into the entry here, before it is moved into factory below; swapping
    // these steps would leave the entry empty.
    e.value = value;
    e.has_value = true;
    t_symbol *name = entry_name(cls, attr);
    // Factory values are the class prototype's: those of the global entries.
    if (x == st().global) st().factory[name] = std::move(value);
    add_entry(x, name, std::move(e));
}

// The patcher model's part of a change: the patcher itself and its boxes
// of the class, where they still hold the old value.
void follow(t_object *p, const t_defaultchange &c) {
    // The patcher's own defaults object rules when it defines the same entry and is not the
    // sender. A change from a non-global sender is followed only by the patcher that owns that
    // sender.
    t_object *named = nullptr;
    object_obex_lookup(p, KSYM("defaults"), &named);
    if (named && named != c.sender && entry_of(named, c.entryname)) return;
    if (c.sender != st().global && named != c.sender) return;
    // A jpatcher entry applies to the patcher itself. Boxes apply when the box, or the object
    // inside it, is of the changed class and its attribute carries defaultname;
    // defaults_setdefaultvalue then changes only those still equal to the old value.
    if (c.classname == KSYM("jpatcher")) defaults_setdefaultvalue(p, const_cast<t_defaultchange *>(&c));
    for (t_object *box = kivo::kernel::patcher_firstbox(p); box; box = kivo::kernel::box_next(box)) {
        t_object *target = nullptr;
        if (object_classname(box) == c.classname) target = box;
        else if (t_object *inner = kivo::kernel::box_object(box);
                 inner && object_classname(inner) == c.classname)
            target = inner;
        if (target && object_attr_attr_get(target, c.attrname, KSYM("defaultname")))
            defaults_setdefaultvalue(target, const_cast<t_defaultchange *>(&c));
    }
}

t_kivo_err entry_get(t_object *x, t_object *attr, long *ac, t_atom **av) {
    Entry *e = entry_of(x, attr_getname(reinterpret_cast<t_attr *>(attr)));
    // With no entry the read fails, and the attribute system reports the attribute as having no
    // value.
    if (!e || !e->has_value) return -1;
    return hand_out_values(e->value, ac, av);
}

t_kivo_err entry_set(t_object *x, t_object *attr, long ac, t_atom *av) {
    t_symbol *name = attr_getname(reinterpret_cast<t_attr *>(attr));
    Entry *e = entry_of(x, name);
    // Answers 0 even when there is no entry, so a set on a stale name is silently ignored.
    if (!e || !e->has_value) return 0;
    std::vector<t_atom> next = plain_atoms(ac, av);
    // old is a copy because c.oldvalues must stay valid after e->value is replaced below.
    std::vector<t_atom> old = e->value;
    t_defaultchange c;
    c.sender = x;
    c.oldcount = static_cast<t_atom_long>(old.size());
    c.oldvalues = old.data();
    c.attrname = e->attrname ? e->attrname : KSYM("");
    c.classname = e->classname ? e->classname : KSYM("");
    c.newcount = static_cast<t_atom_long>(next.size());
    c.newvalues = next.data();
    c.entryname = name;
    // Before the value changes: receivers compare with the old one.
    object_notify(x, _sym(defaultvaluechanged), &c);
    // Plain entries belong to no class, so patchers are not told of them.
    if (!e->plain) {
        // Each patcher is checked against the current list before it is called, so one freed
        // during an earlier call (and detached) is skipped.
        std::vector<t_object *> live = st().patchers; // a change may make or free patchers
        for (t_object *p : live)
            if (std::find(st().patchers.begin(), st().patchers.end(), p) != st().patchers.end())
                object_method(p, _sym(notify), KSYM("defs"), _sym(defaultvaluechanged), x, &c);
    }
    // The entry is looked up again because the notifications may have removed it or its whole
    // table.
    if ((e = entry_of(x, name))) e->value = std::move(next);
    // Only the global object's changes mark the state dirty for the save at quit.
    if (x == st().global) st().dirty = true;
    return 0;
}

// ---- files

// The folder named `name` beside the application: the support folder, the
// application folder, its "support" subfolder.

std::string app_folder_named(const char *name) {
    // Search order: the support folder, then the application folder, then its "support" subfolder;
    // the first that holds a folder of that name wins. Trailing slashes are trimmed, but a lone
    // "/" is kept. The result is empty when nothing matches.
    std::vector<std::string> bases;
    std::string out;
    if (files_nativepath(path_getsupportpath(), "", out)) bases.push_back(out);
    if (files_nativepath(path_getapppath(), "", out)) {
        bases.push_back(out);
        bases.push_back(out + "/support");
    }
    for (std::string b : bases) {
        while (b.size() > 1 && b.back() == '/') b.pop_back();
        std::string f = b + "/" + name;
        if (fsys::info(f).folder) return f;
    }
    return {};
}

// Sets every value of `values` through the entries' setter; keys without
// an entry become plain entries of the object.
void restore_values(t_object *x, t_dictionary *values) {
    // Known names go through object_attr_setvalueof, so entry_set runs, notifies and, on the
    // global object, sets dirty. Values that flatten to nothing are skipped. Unknown names become
    // plain entries, so a later save writes them back unchanged.
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(values, &n, &keys);
    for (long i = 0; i < n; ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(values, keys[i], &ac, &av) || !av) continue;
        std::vector<t_atom> v = plain_atoms(ac, av);
        if (v.empty()) continue;
        if (entry_of(x, keys[i])) {
            object_attr_setvalueof(x, keys[i], static_cast<long>(v.size()), v.data());
        } else {
            Entry e;
            e.plain = true;
            e.has_value = true;
            e.value = std::move(v);
            e.label = e.style = e.category = KSYM("");
            add_entry(x, keys[i], std::move(e));
        }
    }
    if (keys) dictionary_freekeys(values, n, keys);
}

// Only the "defaults" sub-dictionary is read; other top-level keys are ignored.
void restore_dictionary(t_object *x, t_dictionary *d) {
    t_object *values = nullptr;
    if (dictionary_entryisdictionary(d, KSYM("defaults")) && !dictionary_getdictionary(d, KSYM("defaults"), &values) &&
        values)
        restore_values(x, reinterpret_cast<t_dictionary *>(values));
}

void restore_file(t_object *x, const char *name, short path) {
    // A path of 0 means no folder was found, as settings_path answers.
    if (!path) return;
    if (!path_exists(path, name)) return; // a missing file is skipped silently
    t_dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) || !d) return;
    restore_dictionary(x, d);
    object_free(d);
}

// The values of x as a file holds them; with `changed_only`, those equal
// to their factory value are left out.
t_dictionary *values_dictionary(t_object *x, bool changed_only) {
    // Produces {"defaults": {...}} in table order, the shape restore_dictionary reads. With
    // changed_only, a value equal to its factory value under the numeric rule is left out, so a
    // factory 0 with a value 0.0 is omitted. Entries with no factory value, plain ones included,
    // are always written.
    Table *t = table_of(x);
    t_dictionary *d = dictionary_new();
    t_dictionary *values = dictionary_new();
    if (!t || !d || !values) {
        if (d) object_free(d);
        if (values) object_free(values);
        return nullptr;
    }
    for (t_symbol *k : t->order) {
        const Entry &e = t->entries[k];
        if (!e.has_value || e.value.empty()) continue;
        if (changed_only && !e.plain) {
            auto f = st().factory.find(k);
            if (f != st().factory.end() && same_default_atoms(static_cast<long>(f->second.size()), f->second.data(),
                                                      static_cast<long>(e.value.size()), e.value.data()))
                continue;
        }
        append_value(values, k, e.value);
    }
    dictionary_appenddictionary(d, KSYM("defaults"), &values->ob);
    return d;
}

t_kivo_err save_file(t_object *x, const char *name, short path, bool changed_only) {
    t_dictionary *d = values_dictionary(x, changed_only);
    // -1 when the dictionary could not be built; otherwise the writer's result.
    if (!d) return -1;
    t_kivo_err err = dictionary_write(d, name, path);
    object_free(d);
    return err;
}

// The user's file is rewritten at quit: one that cannot be read is moved
// aside first (NAME.bad, NAME.bad-1, ...) so that the rewrite loses
// nothing, and the factory values apply.
void restore_user_file(t_object *x) {
    // The values pass through restore_dictionary, so they need their definitions to be in place
    // already (see defaults_startup).
    t_dictionary *d = kivo::prefs::read_guarded("defaults", "defaults.kivodefaults", KSYM("defaults"));
    if (!d) return;
    restore_dictionary(x, d);
    object_free(d);
}

void list_definition_folders() {
    State &s = st();
    // The list is rebuilt from scratch on every call. In safe mode it stays empty, so no
    // definitions are read and dumpclass refuses to write.
    s.definition_folders.clear();
    if (g_prefs_hooks.safemode && g_prefs_hooks.safemode()) return;
    std::string own = app_folder_named("default-definitions");
    if (!own.empty()) s.definition_folders.push_back(own);
    if (t_linklist *list =
            g_prefs_hooks.package_subpaths ? g_prefs_hooks.package_subpaths("default-definitions", 0) : nullptr) {
        for (t_atom_long i = 0, n = linklist_getsize(list); i < n; ++i) {
            std::string native;
            // Each list item is a path id held in a pointer.
            short path = static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i)));
            if (path && files_nativepath(path, "", native)) {
                while (native.size() > 1 && native.back() == '/') native.pop_back();
                s.definition_folders.push_back(native);
            }
        }
        object_free(list);
    }
}

// Each item needs non-empty class and attr symbols. A missing default becomes a single 0, so every
// defined entry has a value. The category is left null so define_default derives it from the
// class.
void read_definitions(t_object *x, t_dictionary *d) {
    t_object *arr = nullptr;
    if (!dictionary_entryisatomarray(d, KSYM("definitions")) || dictionary_getatomarray(d, KSYM("definitions"), &arr) ||
        !arr)
        return;
    long n = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<t_atomarray *>(arr), &n, &av);
    for (long i = 0; i < n && av; ++i) {
        if (!atomisdictionary(av + i)) continue;
        auto *item = reinterpret_cast<t_dictionary *>(atom_getobj(av + i));
        t_symbol *cls = nullptr, *attr = nullptr, *style = nullptr, *label = nullptr;
        if (dictionary_getsym(item, KSYM("class"), &cls) || !cls || cls == KSYM("")) continue;
        if (dictionary_getsym(item, KSYM("attr"), &attr) || !attr || attr == KSYM("")) continue;
        if (dictionary_getsym(item, KSYM("style"), &style) || !style) style = KSYM("");
        if (dictionary_getsym(item, KSYM("label"), &label) || !label) label = KSYM("");
        std::vector<t_atom> value;
        long dc = 0;
        t_atom *dv = nullptr;
        if (!dictionary_getatoms(item, KSYM("default"), &dc, &dv) && dv) value = plain_atoms(dc, dv);
        if (value.empty()) {
            t_atom zero;
            atom_setlong(&zero, 0);
            value.push_back(zero);
        }
        std::vector<t_atom> enums;
        long ec = 0;
        t_atom *ev = nullptr;
        if (!dictionary_getatoms(item, KSYM("enumvals"), &ec, &ev) && ev) enums = plain_atoms(ec, ev);
        define_default(x, cls, attr, label, style, nullptr, std::move(enums), std::move(value));
    }
}

// Reads every plain file ending in ".kivodefines" or ".json" in each folder, in listing order.
// Unreadable files are skipped. A later definition of the same name replaces the earlier one but
// keeps its place in the order.
void read_definition_folders(t_object *x) {
    for (const std::string &folder : st().definition_folders) {
        std::vector<fsys::Entry> entries;
        if (fsys::list_folder(folder, entries)) continue;
        short path = path_fromnativefolder(folder.c_str());
        if (!path) continue;
        for (const fsys::Entry &e : entries) {
            if (e.folder) continue;
            const std::string &n = e.name;
            auto ends = [&n](const char *suffix) {
                size_t k = std::strlen(suffix);
                return n.size() >= k && n.compare(n.size() - k, k, suffix) == 0;
            };
            if (!ends(".kivodefines") && !ends(".json")) continue;
            t_dictionary *d = nullptr;
            if (dictionary_read(n.c_str(), path, &d) || !d) continue;
            read_definitions(x, d);
            object_free(d);
        }
    }
}

// ---- messages

void defaults_objfree(t_defaults *x) { st().tables.erase(&x->ob); }

// Gives each new object an empty table so that table_of finds it. It does nothing until initclass
// has run.
void *defaults_objnew(t_symbol *, long, t_atom *) {
    State &s = st();
    if (!s.cls) return nullptr;
    auto *x = static_cast<t_defaults *>(object_alloc(s.cls));
    if (!x) return nullptr;
    s.tables[&x->ob];
    object_register(_sym(nobox), symbol_unique(), x);
    return x;
}

// Notifications the object receives are ignored, including its own, since defaults_getinstance
// attaches the global object to itself.
void notify_msg(t_object *, t_symbol *, t_symbol *, void *, void *) {}

void title_msg(t_object *, t_symbol **out) {
    // The inspector messages from here to commontab_msg answer fixed values for the Object
    // Defaults window and ignore the object.
    if (out) *out = gensym("Object Defaults");
}
void color_msg(t_object *, double *r, double *g, double *b, double *a) {
    if (r) *r = 0.9;
    if (g) *g = 0.9;
    if (b) *b = 0.9;
    if (a) *a = 1.0;
}
void rect_msg(t_object *, double *, double *, double *w, double *h) {
    if (w) *w = 500.0;
    if (h) *h = 400.0;
}
void clueclass_msg(t_object *, t_symbol **out) {
    if (out) *out = gensym("defaults");
}
void tabheight_msg(t_object *, double *h) {
    if (h) *h = 30.0;
}
void tabextras_msg(t_object *, const char **text) {
    if (text) *text = "@scrollmode 1 @tabcolor 0.9 0.9 0.9 1.";
}
void toolbarid_msg(t_object *, t_symbol **out) {
    if (out) *out = gensym("defaultswindow");
}
void customize_msg(t_object *, t_object *inspector) {
    if (inspector) object_attr_setfloat(inspector, gensym("name_width"), 240.0);
}
void commontab_msg(t_object *, t_symbol **out) {
    if (out) *out = gensym("Patcher");
}
// A null x means the global object. The answer is 1 only for entries in the "Patcher" category,
// which makes them the window's common tab.
long patcherattr_filter(t_object *x, t_symbol *entry) {
    Entry *e = entry_of(x ? x : st().global, entry);
    return e && e->category == gensym("Patcher") ? 1 : 0;
}
void commontabfilter_msg(t_object *, method *out) {
    if (out) *out = M(patcherattr_filter);
}
long command_enable_msg(t_object *, ...) { return 1; }

// A message named by an entry sets it, as for any attribute.
void anything_msg(t_object *x, t_symbol *s, long ac, t_atom *av) {
    // A message name is taken as an entry name; anything else is reported as not understood.
    if (!entry_of(x, s)) {
        object_error(x, "doesn't understand \"%s\"", s ? s->name : "");
        return;
    }
    object_attr_setvalueof(x, s, ac, av);
}

// Writes every attribute of the class that carries defaultname to "<class>.kivodefines" in the
// first definition folder, with attributes in strcmp order of their names. Each item's default is
// the value of the attribute's defaultname. When no attribute qualifies, it returns 0 without
// writing.
t_kivo_err dumpclass_msg(t_object *, t_symbol *classname, t_symbol *name_space) {
    if (!classname || classname == KSYM("")) return -1;
    if (!name_space || name_space == KSYM("")) name_space = _sym(box);
    t_class *c = class_findbyname(name_space, classname);
    if (!c) {
        object_error(nullptr, "defaults dump: unknown class %s", classname->name);
        return -1;
    }
    // The folder list is built only when needed; an empty list after that means there is nowhere
    // to write.
    if (st().definition_folders.empty()) list_definition_folders();
    if (st().definition_folders.empty()) {
        object_error(nullptr, "defaults dump: no default-definitions folder");
        return -1;
    }
    t_atomarray *arr = atomarray_new(0, nullptr);
    if (!arr) return -1;
    // The item dictionaries appended below are owned by the array and freed with it.
    atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
    long n = 0;
    t_symbol **names = nullptr;
    if (c->attributes) hashtab_getkeys(c->attributes, &n, &names);
    std::vector<t_symbol *> sorted(names, names + n);
    if (names) sysmem_freeptr(names);
    std::sort(sorted.begin(), sorted.end(), [](t_symbol *a, t_symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    for (t_symbol *name : sorted) {
        t_object *attr = class_attr_get(c, name);
        if (!attr || !object_attr_get(attr, KSYM("defaultname"))) continue;
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(attr, KSYM("defaultname"), &ac, &av);
        t_dictionary *item = dictionary_new();
        if (!item) {
            if (av) sysmem_freeptr(av);
            continue;
        }
        append_value(item, KSYM("default"), std::vector<t_atom>(av, av + ac));
        if (av) sysmem_freeptr(av);
        dictionary_appendsym(item, KSYM("class"), classname);
        dictionary_appendsym(item, KSYM("attr"), name);
        for (const char *k : {"label", "style"})
            if (object_attr_get(attr, gensym(k))) dictionary_appendsym(item, gensym(k), object_attr_getsym(attr, gensym(k)));
        if (object_attr_get(attr, KSYM("enumvals"))) {
            long ec = 0;
            t_atom *ev = nullptr;
            if (!object_attr_getvalueof(attr, KSYM("enumvals"), &ec, &ev) && ec > 0) {
                if (t_atomarray *ea = atomarray_new(ec, ev)) dictionary_appendatomarray(item, KSYM("enumvals"), &ea->ob);
            }
            if (ev) sysmem_freeptr(ev);
        }
        t_atom a;
        atom_setobj(&a, item);
        atomarray_appendatom(arr, &a);
    }
    if (atomarray_getsize(arr) == 0) {
        object_free(arr);
        return 0; // nothing to declare, no file
    }
    t_dictionary *d = dictionary_new();
    if (!d) {
        object_free(arr);
        return -1;
    }
    dictionary_appendatomarray(d, KSYM("definitions"), &arr->ob);
    char file[512];
    std::snprintf(file, sizeof file, "%s.kivodefines", classname->name);
    short path = path_fromnativefolder(st().definition_folders.front().c_str());
    t_kivo_err err = path ? dictionary_write(d, file, path) : -1;
    if (!path) object_error(nullptr, "error %d writing %s", -1, file);
    object_free(d);
    return err;
}

// The lookup result is cached, including 0, so a failed search is not repeated.
short settings_path() {
    State &s = st();
    if (s.settings < 0) {
        std::string f = app_folder_named("default-settings");
        s.settings = f.empty() ? 0 : path_fromnativefolder(f.c_str());
    }
    return s.settings;
}

// "name" becomes "name.kivodefaults" in the default-settings folder. A missing file or folder
// still answers 0.
t_kivo_err loadskin_msg(t_object *x, t_symbol *, long ac, t_atom *av, t_atom *) {
    if (ac < 1 || !av || atom_gettype(av) != AT_SYM) return -1;
    char file[512];
    std::snprintf(file, sizeof file, "%s.kivodefaults", atom_getsym(av)->name);
    restore_file(x, file, settings_path());
    return 0;
}

// Without a name the name dialog would ask; there is none to ask here, so
// only a name given with the message saves.
t_kivo_err saveskin_msg(t_object *x, t_symbol *, long ac, t_atom *av, t_atom *) {
    short path = settings_path();
    if (!path || ac < 1 || !av || atom_gettype(av) != AT_SYM || atom_getsym(av) == KSYM("")) return 0;
    char file[512];
    std::snprintf(file, sizeof file, "%s.kivodefaults", atom_getsym(av)->name);
    // Writes every value, not only the changed ones, so a skin holds a complete set.
    return save_file(x, file, path, false);
}

t_kivo_err defaultdefaults_msg(t_object *x, t_symbol *, long, t_atom *, t_atom *) {
    Table *t = table_of(x);
    if (!t) return -1;
    // Works on a copy of the order, since setting values notifies patchers whose reactions may add
    // entries. Each value goes through the setter, so boxes follow. Entries with no factory value,
    // plain ones included, are left as they are.
    std::vector<t_symbol *> names = t->order;
    for (t_symbol *k : names) {
        auto f = st().factory.find(k);
        if (f == st().factory.end()) continue;
        std::vector<t_atom> v = f->second;
        object_attr_setvalueof(x, k, static_cast<long>(v.size()), v.data());
    }
    return 0;
}

void initnameddefault_msg(t_object *x, t_symbol *name) {
    // Copies the global entry into a patcher-level defaults object once. The copy starts from the
    // global entry's current value, not its factory value, and is published like any entry.
    if (!x || x == st().global || !name || entry_of(x, name)) return;
    Entry *g = entry_of(st().global, name);
    if (!g) return;
    add_entry(x, name, *g);
}

t_dictionary *createoverridenprototype_msg(t_object *x, t_symbol *classname) {
    // The box namespace is searched before nobox. The class prototype is cloned, so it is never
    // changed; each entry of that class with a value replaces its attribute's value in the clone.
    // Without a table, the plain clone is returned.
    t_class *c = classname ? class_findbyname(_sym(box), classname) : nullptr;
    if (!c) c = classname ? class_findbyname(_sym(nobox), classname) : nullptr;
    t_dictionary *proto = c ? dictionary_prototypefromclass(c) : nullptr;
    if (!proto) return nullptr;
    t_dictionary *d = dictionary_clone(proto);
    Table *t = table_of(x);
    if (!d || !t) return d;
    for (t_symbol *k : t->order) {
        const Entry &e = t->entries[k];
        if (e.classname != classname || !e.has_value || e.value.empty()) continue;
        dictionary_deleteentry(d, e.attrname);
        append_value(d, e.attrname, e.value);
    }
    return d;
}

void initclass() {
    State &s = st();
    // Runs once; later calls return at once.
    if (s.cls) return;
    t_class *c = class_new("defaults", M(defaults_objnew), M(defaults_objfree), sizeof(t_defaults), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    class_obexoffset_set(c, static_cast<long>(offsetof(t_defaults, obex)));
    class_addmethod(c, M(notify_msg), "notify", AT_CANT, 0);
    class_addmethod(c, M(title_msg), "inspector_title", AT_CANT, 0);
    class_addmethod(c, M(color_msg), "inspector_color", AT_CANT, 0);
    class_addmethod(c, M(rect_msg), "inspector_rect", AT_CANT, 0);
    class_addmethod(c, M(clueclass_msg), "inspector_clueclass", AT_CANT, 0);
    class_addmethod(c, M(tabheight_msg), "inspector_tabheight", AT_CANT, 0);
    class_addmethod(c, M(tabextras_msg), "inspector_tabextras", AT_CANT, 0);
    class_addmethod(c, M(toolbarid_msg), "inspector_toolbarid", AT_CANT, 0);
    class_addmethod(c, M(customize_msg), "inspector_customize", AT_CANT, 0);
    class_addmethod(c, M(commontab_msg), "inspector_getcommontabname", AT_CANT, 0);
    class_addmethod(c, M(commontabfilter_msg), "inspector_getcommontabfiltermethod", AT_CANT, 0);
    class_addmethod(c, M(dumpclass_msg), "dumpclass", AT_SYM, AT_DEFSYM, 0);
    class_addmethod(c, M(command_enable_msg), "command_enable", AT_CANT, 0);
    class_addmethod(c, M(loadskin_msg), "loadskin", AT_GIMMEBACK, 0);
    class_addmethod(c, M(saveskin_msg), "saveskin", AT_GIMMEBACK, 0);
    class_addmethod(c, M(defaultdefaults_msg), "defaultdefaults", AT_GIMMEBACK, 0);
    class_addmethod(c, M(initnameddefault_msg), "initnameddefault", AT_CANT, 0);
    class_addmethod(c, M(createoverridenprototype_msg), "createoverridenprototype", AT_CANT, 0);
    class_addmethod(c, M(anything_msg), "anything", AT_GIMME, 0);
    class_register(_sym(nobox), c);
    s.cls = c;
}

} // namespace

extern "C" {

t_object *defaults_getinstance(void) {
    // Built on first use and attached to itself. Binding the "defs" symbol's thing makes messages
    // sent to "defs" reach the global object.
    State &s = st();
    if (s.global) return s.global;
    initclass();
    if (!s.cls) return nullptr;
    auto *x = static_cast<t_defaults *>(object_alloc(s.cls));
    if (!x) return nullptr;
    s.global = &x->ob;
    s.tables[s.global];
    object_register(_sym(nobox), symbol_unique(), x);
    object_attach_byptr(x, x);
    gensym("defs")->thing = s.global;
    return s.global;
}

// The starting value is the class prototype's. An attribute marked nodefaultname gets no entry. A
// missing prototype value becomes a single 0.
void defaults_register(t_class *c, t_symbol *attrname) {
    if (!c || !attrname) return;
    t_object *x = defaults_getinstance();
    t_object *attr = class_attr_get(c, attrname);
    if (!x || !attr) return;
    t_symbol *cls = class_nameget(c);
    t_symbol *name = entry_name(cls, attrname);
    t_dictionary *proto = dictionary_prototypefromclass(c);
    std::vector<t_atom> value;
    long pc = 0;
    t_atom *pv = nullptr;
    if (proto && !dictionary_getatoms(proto, attrname, &pc, &pv) && pv) value = plain_atoms(pc, pv);
    auto sym_of = [attr](const char *k) -> t_symbol * {
        if (!object_attr_get(attr, gensym(k))) return nullptr;
        t_symbol *s = object_attr_getsym(attr, gensym(k));
        return s && s != gensym("") ? s : nullptr;
    };
    Entry *e = entry_of(x, name);
    if (!e) {
        if (object_attr_get(attr, KSYM("nodefaultname")) && object_attr_getlong(attr, KSYM("nodefaultname"))) return;
        std::vector<t_atom> enums;
        if (object_attr_get(attr, KSYM("enumvals"))) {
            long ec = 0;
            t_atom *ev = nullptr;
            if (!object_attr_getvalueof(attr, KSYM("enumvals"), &ec, &ev)) enums = plain_atoms(ec, ev);
            if (ev) sysmem_freeptr(ev);
        }
        if (value.empty()) {
            t_atom zero;
            atom_setlong(&zero, 0);
            value.push_back(zero);
        }
        define_default(x, cls, attrname, sym_of("label"), sym_of("style"), nullptr, std::move(enums), std::move(value));
        return;
    }
    // A definition file declared it first: complete it from the class.
    if (!e->label || e->label == KSYM("")) {
        char buf[256];
        t_symbol *label = sym_of("label");
        std::snprintf(buf, sizeof buf, "%s (%s)", label ? label->name : attrname->name, cls->name);
        e->label = gensym(buf);
    }
    if (t_symbol *style = sym_of("style")) e->style = style;
    e->category = category_of(cls);
    // The file's default stands while it has the class's number of atoms.
    if (!value.empty() && value.size() != e->value.size()) e->value = value;
    publish(x, name, *e);
}

// Definitions are read before the user file, so restored values find their entries and pass
// through the setter instead of becoming plain entries.
void defaults_startup(void) {
    t_object *x = defaults_getinstance();
    if (!x) return;
    list_definition_folders();
    read_definition_folders(x);
    restore_user_file(x);
}

void defaults_shutdown(void) {
    State &s = st();
    // dirty is also set by restoring the user file, since restored values pass through entry_set.
    if (!s.global || !s.dirty) return;
    // The preference store has said once already when the folder cannot be
    // made.
    const std::string folder = kivo::prefs::folder_native(true);
    short path = folder.empty() ? 0 : path_fromnativefolder(folder.c_str());
    if (!path) return;
    // Only values that differ from their factory values are written.
    save_file(s.global, "defaults.kivodefaults", path, true);
}

// Looks for the entry in the object's own defaults object first, then in its patcher's (found
// through "#P" or the box_patcher hook), then in the global one. The output is always a fresh
// allocation, since count and atoms are cleared before hand_out_values; mustfree then tells the
// caller to free it.
t_kivo_err defaults_attr_getvalueof(t_object *x, t_symbol *attrname, long *count, t_atom **atoms, char *mustfree) {
    if (mustfree) *mustfree = 0;
    if (!x || !attrname || !count || !atoms) return -1;
    t_symbol *name = entry_name(object_classname(x), attrname);
    Entry *e = nullptr;
    t_object *named = nullptr;
    object_obex_lookup(x, KSYM("defaults"), &named);
    if (!named) {
        t_object *p = nullptr;
        object_obex_lookup(x, KSYM("#P"), &p);
        if (!p && g_prefs_hooks.box_patcher) g_prefs_hooks.box_patcher(x, &p);
        if (p) object_obex_lookup(p, KSYM("defaults"), &named);
    }
    if (named) e = entry_of(named, name);
    if (!e && st().global) e = entry_of(st().global, name);
    if (!e || !e->has_value) return -1;
    *count = 0;
    *atoms = nullptr;
    if (hand_out_values(e->value, count, atoms)) return -1;
    if (mustfree) *mustfree = 1;
    return 0;
}

long defaults_comparevalue(t_object *x, t_symbol *attrname) {
    if (!x || !attrname || !st().global) return 0;
    long dc = 0;
    t_atom *dv = nullptr;
    char mustfree = 0;
    if (defaults_attr_getvalueof(x, attrname, &dc, &dv, &mustfree)) return 0;
    long ac = 0;
    t_atom *av = nullptr;
    long same = 0;
    // 1 only when the object's current value equals its default under the numeric rule; any
    // failure answers 0.
    if (!object_attr_getvalueof(x, attrname, &ac, &av)) same = same_default_atoms(ac, av, dc, dv) ? 1 : 0;
    if (av) sysmem_freeptr(av);
    if (mustfree && dv) sysmem_freeptr(dv);
    return same;
}

long defaults_comparecolor(t_object *x, t_symbol *attrname, t_jrgba *colour) {
    if (!colour) return 0;
    long dc = 0;
    t_atom *dv = nullptr;
    char mustfree = 0;
    if (defaults_attr_getvalueof(x, attrname, &dc, &dv, &mustfree)) return 0;
    // Needs exactly four default atoms, compared with the colour's components in red, green, blue,
    // alpha order.
    long same = dc == 4 && atom_getfloat(dv) == colour->red && atom_getfloat(dv + 1) == colour->green &&
                atom_getfloat(dv + 2) == colour->blue && atom_getfloat(dv + 3) == colour->alpha;
    if (mustfree && dv) sysmem_freeptr(dv);
    return same;
}

void defaults_setdefaultvalue(t_object *x, t_defaultchange *c) {
    if (!x || !c || !c->attrname) return;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x, c->attrname, &ac, &av)) return;
    // Only an attribute still holding the old value follows. With old 0.5, current 0.5 and new 0.7
    // it becomes 0.7; a current 0.3, set by the user, stays.
    bool holds_old = same_default_atoms(ac, av, static_cast<long>(c->oldcount), c->oldvalues);
    if (av) sysmem_freeptr(av);
    if (holds_old) object_attr_setvalueof(x, c->attrname, static_cast<long>(c->newcount), c->newvalues);
}

void defaults_patcher_follow(t_object *p, t_object *sender, t_defaultchange *c) {
    if (!p || !sender || !c) return;
    t_object *named = nullptr;
    object_obex_lookup(p, KSYM("defaults"), &named);
    // Only a defaults object speaks for defaults: any other sender's data
    // is not a change record, and is not read.
    if (sender != st().global && sender != named) return;
    // The record must name the sender that delivered it and carry class and attribute names before
    // follow reads it.
    if (sender != c->sender || !c->classname || !c->attrname) return;
    follow(p, *c);
}

void defaults_patcher_attach(t_object *p) {
    // A patcher is listed at most once, however often it attaches.
    if (p && std::find(st().patchers.begin(), st().patchers.end(), p) == st().patchers.end())
        st().patchers.push_back(p);
}

void defaults_patcher_detach(t_object *p) {
    State &s = st();
    s.patchers.erase(std::remove(s.patchers.begin(), s.patchers.end(), p), s.patchers.end());
    // A new patcher at the same address must not find the freed one's atoms.
    for (auto &k : s.atoms) k.second.erase(p);
}

// Has no effect.
void defaults_listskinfiles(void) {}

// Fills in only the prototype keys that dst lacks, skipping "#P". A patcher with its own defaults
// object supplies an overridden prototype through a hook. Global entry values replace prototype
// values only when the plain class prototype is in use, since an overridden one already carries
// the patcher's values.
t_kivo_err defaults_copyunique(t_dictionary *dst, t_class *c) {
    if (!dst || !c) return KIVO_ERR_GENERIC;
    t_dictionary *proto = nullptr;
    t_object *p = nullptr;
    // A patcher with its own named defaults has an overridden prototype.
    if (!dictionary_getobject(dst, KSYM("#P"), &p) && p && object_classname(p) == KSYM("jpatcher")) {
        t_object *named = nullptr;
        if (!object_obex_lookup(p, KSYM("defaults"), &named) && named)
            proto = g_prefs_hooks.patcher_overriddenprototype
                        ? g_prefs_hooks.patcher_overriddenprototype(p, class_nameget(c))
                        : nullptr;
    }
    if (!proto) proto = dictionary_prototypefromclass(c);
    if (!proto) return KIVO_ERR_NONE;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(proto, &n, &keys);
    for (long i = 0; i < n; ++i) {
        if (keys[i] == KSYM("#P") || dictionary_hasentry(dst, keys[i])) continue;
        t_object *attr = class_attr_get(c, keys[i]);
        Entry *e = nullptr;
        if (attr && st().global && object_attr_get(attr, KSYM("defaultname")))
            e = entry_of(st().global, entry_name(class_nameget(c), keys[i]));
        if (e && e->has_value && !e->value.empty() && proto == dictionary_prototypefromclass(c)) {
            append_value(dst, keys[i], e->value);
        } else {
            t_symbol *one[] = {keys[i], nullptr};
            dictionary_copyentries(proto, dst, one);
        }
    }
    if (keys) dictionary_freekeys(proto, n, keys);
    return KIVO_ERR_NONE;
}

// Stores a copy of the atoms under key and patcher, replacing any earlier ones. The patcher may be
// kGlobalMarker.
t_kivo_err patcher_setdefault(t_object *patcher, t_symbol *key, long count, t_atom *atoms) {
    if (!key) return -1;
    std::vector<t_atom> v;
    for (long i = 0; i < count && atoms; ++i) v.push_back(atoms[i]);
    st().atoms[key][patcher] = std::move(v);
    return 0;
}

t_kivo_err patcher_getdefault(t_object *patcher, t_symbol *key, long *count, t_atom *atoms) {
    if (!key || !count) return -1;
    auto t = st().atoms.find(key);
    if (t == st().atoms.end()) return -1;
    const std::vector<t_atom> *found = nullptr;
    t_object *p = patcher;
    // Walks from the patcher up through its parents, at most 256 levels, and stops at
    // kGlobalMarker; when nothing is found on the way, the global marker's atoms answer.
    for (int depth = 0; p && p != kGlobalMarker && depth < 256 && !found; ++depth) {
        auto it = t->second.find(p);
        if (it != t->second.end()) found = &it->second;
        else p = g_prefs_hooks.patcher_parent ? g_prefs_hooks.patcher_parent(p) : nullptr;
    }
    if (!found) {
        auto it = t->second.find(kGlobalMarker);
        if (it != t->second.end()) found = &it->second;
    }
    if (!found) return -1;
    // The caller's array holds *count atoms: a longer default is not cut
    // short but refused, with the count it needs.
    const long need = static_cast<long>(found->size());
    // With room for 2 and a 3-atom default, *count becomes 3 and the call fails, copying nothing.
    if (need > *count || (need > 0 && !atoms)) {
        *count = need;
        return -1;
    }
    for (long i = 0; i < need; ++i) atoms[i] = (*found)[static_cast<size_t>(i)];
    *count = need;
    return 0;
}

t_kivo_err patcher_removedefault(t_object *patcher, t_symbol *key) {
    auto t = st().atoms.find(key);
    if (!key || t == st().atoms.end()) return -1;
    // -1 for an unknown key or a patcher with no atoms under it.
    return t->second.erase(patcher) ? 0 : -1;
}

// These setters and readers act only on objects that have a table, that is, defaults objects.
void defaults_definitions_fromdictionary(t_object *x, t_dictionary *d) {
    if (x && d && table_of(x)) read_definitions(x, d);
}
void defaults_values_fromdictionary(t_object *x, t_dictionary *d) {
    if (x && d && table_of(x)) restore_dictionary(x, d);
}
t_dictionary *defaults_values_todictionary(t_object *x) { return x ? values_dictionary(x, false) : nullptr; }

// Clears only the dirty flag; entries and values stay.
void defaults_reset_for_test(void) { st().dirty = false; }
long defaults_isdirty(void) { return st().dirty ? 1 : 0; }
// Replaces the folder list that list_definition_folders would build, so definitions are read from
// the given folders.
void defaults_setdefinitionfolders(const char *const *folders, long count) {
    st().definition_folders.clear();
    for (long i = 0; i < count; ++i) st().definition_folders.push_back(folders[i]);
}
void defaults_readdefinitions(void) {
    if (t_object *x = defaults_getinstance()) read_definition_folders(x);
}

} // extern "C"
