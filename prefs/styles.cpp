/*
 * Styles and the inherited marks of objects (see styles.h).
 *
 * Marks: a table of attribute names in the object's extension store under
 * "inheritab"; a name mapped to 1 is inherited.
 * - Every new box starts with its class's marks, the same for every box of
 *   the class: the store then holds the class's shared table (read-only,
 *   stored not to be freed, owned here and never freed).
 * - The first change makes the object a table of its own (writable, owned
 *   and freed by the store) from the shared one.
 *
 * Style values live in a C++ record behind the style object. Reads run on
 * every paint of every box, so a read through the whole chain (box, named
 * style, parents, patcher, global style) must neither allocate nor format:
 * local tables are keyed by the plain style name inside the patcher's own
 * table, and the accessors a class attribute had before it became
 * style-aware are found by the attribute object's address.
 */
#include "prefs/styles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/interned.h"
#include "kivo/atomarray.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dictionary.h"
#include "kivo/dispatch.h"
#include "kivo/hashtab.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/registry.h"
#include "kivo/sched.h"
#include "kivo/sysmem.h"
#include "kivo/systhread.h"
#include "prefs/prefs_hooks.h"
#include "prefs/styles_internal.h"
#include "prefs/translation.h"

using namespace kivo::styles;

struct _style {
    t_object ob;
    StyleData *d;
};

namespace {

// ---- inherited marks

t_symbol *key() { return KSYM("inheritab"); }

// Holds only a class's few style names and is only ever looked up by name:
// a small table spares each box a large cleared slot array.
constexpr long kMarkSlots = 7;

// Marks are read on every paint of every box and changed only on the main
// thread: their tables take no lock (the hashtab's read-only mode).
t_hashtab *marks_new() {
    t_hashtab *h = hashtab_new(kMarkSlots);
    if (h) {
        hashtab_flags(h, HASHTAB_FLAG_DATA);
        hashtab_readonly(h, 1);
    }
    return h;
}

// The class tables that objects share until they change a mark.
std::unordered_set<t_hashtab *> &shared_tables() {
    static auto *s = new std::unordered_set<t_hashtab *>; // as long as the tables
    return *s;
}

t_hashtab *marks_lookup(t_object *x) {
    t_object *t = nullptr;
    if (object_obex_lookup(x, key(), &t) || !t) return nullptr;
    return reinterpret_cast<t_hashtab *>(t);
}

bool shared(t_hashtab *h) { return h && shared_tables().count(h); }

// What a read needs of an object's extension store (its marks, its style
// name, a patcher's local styles), kept per object until anything that
// could change it happens anywhere: those events bump the epoch. A new
// object always bumps it (object_style_init), so facts of a freed object
// never pass for those of a new one at the same address. Main thread only;
// other threads read the store itself.
std::uint64_t g_epoch = 1;

void changed() { ++g_epoch; }

struct ObjFacts {
    std::uint64_t epoch = 0;
    t_hashtab *marks = nullptr;
    t_symbol *style = nullptr;
    t_hashtab *local = nullptr;
};

std::unordered_map<t_object *, ObjFacts> &facts_table() {
    static auto *m = new std::unordered_map<t_object *, ObjFacts>; // for the whole run
    return *m;
}

t_symbol *named_style(t_object *x);
t_hashtab *local_table(t_object *patcher, bool make);
bool is_patcher(t_object *x);

const ObjFacts *facts(t_object *x) {
    if (!systhread_ismainthread()) return nullptr;
    ObjFacts &f = facts_table()[x];
    if (f.epoch != g_epoch) {
        f.marks = marks_lookup(x);
        f.style = named_style(x);
        f.local = is_patcher(x) ? local_table(x, false) : nullptr;
        f.epoch = g_epoch;
    }
    return &f;
}

// The object's own, writable table, made when missing (a copy of the
// shared marks when it has those); null when it has none and `make` is
// false, or when it cannot be made.
t_hashtab *marks(t_object *x, bool make) {
    t_hashtab *h = marks_lookup(x);
    if (h && !shared(h)) return h;
    if (!make) return nullptr;
    t_hashtab *own = marks_new();
    if (!own) return nullptr;
    if (h) {
        long n = 0;
        t_symbol **names = nullptr;
        hashtab_getkeys(h, &n, &names);
        for (long i = 0; i < n; ++i) hashtab_storelong(own, names[i], 1);
        if (names) sysmem_freeptr(names);
    }
    if (object_obex_store(x, key(), &own->ob)) {
        object_free(own);
        return nullptr;
    }
    changed();
    return own;
}

// The style attributes of a class, as found when it had `count` attributes,
// and the read-only table of them that objects share. Tables of an earlier
// count stay: objects made then still point at them.
struct ClassStyles {
    long count = -1;
    std::vector<t_symbol *> names;
    t_hashtab *table = nullptr;
    std::vector<t_hashtab *> retired;
};

// Never freed: objects alive until exit point at the shared tables.
std::unordered_map<t_class *, ClassStyles> &class_styles() {
    static auto *table = new std::unordered_map<t_class *, ClassStyles>;
    return *table;
}

t_hashtab *shared_marks(ClassStyles &cs) {
    if (cs.table || cs.names.empty()) return cs.table;
    t_hashtab *h = marks_new();
    if (!h) return nullptr;
    for (t_symbol *name : cs.names) hashtab_storelong(h, name, 1);
    shared_tables().insert(h);
    cs.table = h;
    return h;
}

bool marked(t_object *x, t_symbol *name) {
    const ObjFacts *f = facts(x);
    t_hashtab *h = f ? f->marks : marks_lookup(x);
    t_atom_long v = 0;
    return h && !hashtab_lookuplong(h, name, &v) && (v & 1);
}

// ---- the tables

struct Tables {
    std::unordered_map<t_symbol *, t_style *> library, factory, greenroom;
    t_style *global = nullptr;
    t_class *cls = nullptr;
};

Tables &tables() {
    static auto *t = new Tables; // lives for the whole run
    return *t;
}

void table_put(std::unordered_map<t_symbol *, t_style *> &t, t_style *s) {
    auto it = t.find(s->d->name);
    if (it != t.end()) {
        if (it->second == s) return;
        object_free(it->second);
        it->second = s;
    } else {
        t.emplace(s->d->name, s);
    }
}

t_style *table_get(const std::unordered_map<t_symbol *, t_style *> &t, t_symbol *name) {
    auto it = t.find(name);
    return it == t.end() ? nullptr : it->second;
}

std::vector<t_symbol *> sorted_names(const std::unordered_map<t_symbol *, t_style *> &t) {
    std::vector<t_symbol *> v;
    v.reserve(t.size());
    for (auto &e : t) v.push_back(e.first);
    std::sort(v.begin(), v.end(), [](t_symbol *a, t_symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return v;
}

bool is_patcher(t_object *x) { return x && object_classname(x) == KSYM("jpatcher"); }

bool is_style(t_object *x) { return x && tables().cls && object_class(x) == tables().cls; }

// The patcher whose local styles an object sees: itself, or a box's.
t_object *context_of(t_object *x) {
    if (!x || is_style(x)) return nullptr;
    if (is_patcher(x)) return x;
    t_object *p = nullptr;
    if (g_prefs_hooks.box_patcher && g_prefs_hooks.box_patcher(x, &p)) return p;
    object_obex_lookup(x, KSYM("#P"), &p);
    return p;
}

t_hashtab *local_table(t_object *patcher, bool make) {
    if (!patcher) return nullptr;
    t_hashtab *had = stored_table(patcher, KSYM("__styletab__"), false);
    if (had || !make) return had;
    t_hashtab *h = stored_table(patcher, KSYM("__styletab__"), true);
    if (!h) return nullptr;
    hashtab_readonly(h, 1); // main thread only, read on every paint: no lock
    changed();
    return h;
}

t_style *local_get(t_object *patcher, t_symbol *name) {
    t_hashtab *h = local_table(patcher, false);
    t_object *s = nullptr;
    if (!h || hashtab_lookup(h, name, &s)) return nullptr;
    return reinterpret_cast<t_style *>(s);
}

// ---- values

void free_atoms(std::vector<t_atom> &v) {
    for (t_atom &a : v)
        if (atomisdictionary(&a)) object_free(atom_getobj(&a));
    v.clear();
}

// A copy of the atoms; a dictionary is cloned.
std::vector<t_atom> copy_atoms(long argc, const t_atom *argv) {
    std::vector<t_atom> v;
    for (long i = 0; i < argc && argv; ++i) {
        t_atom a = argv[i];
        if (atomisdictionary(&a)) {
            t_dictionary *c = dictionary_clone(reinterpret_cast<t_dictionary *>(atom_getobj(&a)));
            if (!c) continue;
            atom_setobj(&a, c);
        } else if (atom_gettype(&a) == AT_OBJ) {
            continue; // other objects cannot be kept
        }
        v.push_back(a);
    }
    return v;
}

const ClassValue *find_class(const AttrValues &vals, t_symbol *cls) {
    for (const ClassValue &cv : vals)
        if (cv.cls == cls) return &cv;
    return nullptr;
}

// The get contract of attributes: into the caller's array when it gave
// one with room, else a new array of the right size.
t_kivo_err hand_out(const t_atom *src, long n, long *argc, t_atom **argv) {
    if (!argc || !argv) return KIVO_ERR_INVALID_PTR;
    if (*argc > 0 && *argv) {
        long m = std::min(*argc, n);
        for (long i = 0; i < m; ++i) (*argv)[i] = src[i];
        *argc = m;
        return KIVO_ERR_NONE;
    }
    if (n <= 0) {
        *argc = 0;
        return KIVO_ERR_NONE;
    }
    *argv = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n * sizeof(t_atom))));
    if (!*argv) {
        *argc = 0;
        return KIVO_ERR_OUT_OF_MEMORY;
    }
    for (long i = 0; i < n; ++i) (*argv)[i] = src[i];
    *argc = n;
    return KIVO_ERR_NONE;
}

// The "color" entry of a fill dictionary as four atoms.
bool fill_colour(t_dictionary *d, t_atom out[4]) {
    long n = 0;
    t_atom *av = nullptr;
    if (!d || dictionary_getatoms(d, KSYM("color"), &n, &av) || n < 4 || !av) return false;
    for (int i = 0; i < 4; ++i) atom_setfloat(out + i, atom_getfloat(av + i));
    return true;
}

// ---- accessors kept when an attribute became style-aware

std::unordered_map<t_object *, AttrStyle> &attr_styles() {
    static auto *m = new std::unordered_map<t_object *, AttrStyle>; // class attributes live as long
    return *m;
}

const AttrStyle *attr_style(t_object *attr) {
    auto &m = attr_styles();
    auto it = m.find(attr);
    return it == m.end() ? nullptr : &it->second;
}

t_kivo_err call_get(method m, t_object *x, t_object *attr, long *argc, t_atom **argv) {
    if (!m) return KIVO_ERR_GENERIC;
    using Fn = t_kivo_err (*)(t_object *, t_object *, long *, t_atom **);
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(m))(x, attr, argc, argv);
}

t_kivo_err call_set(method m, t_object *x, t_object *attr, long argc, t_atom *argv) {
    if (!m) return KIVO_ERR_GENERIC;
    using Fn = t_kivo_err (*)(t_object *, t_object *, long, t_atom *);
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(m))(x, attr, argc, argv);
}

// The holder's own value of `name` through the accessor it had before
// styles took over (or its only accessor).
t_kivo_err own_value(t_object *h, t_symbol *name, long *argc, t_atom **argv) {
    t_object *attr = object_attr_get(h, name);
    if (!attr) return KIVO_ERR_GENERIC;
    if (const AttrStyle *as = attr_style(attr)) {
        if (as->fill) return object_style_fill_getvalueof(h, name, argc, argv);
        return call_get(as->get, h, attr, argc, argv);
    }
    return object_attr_getvalueof(h, name, argc, argv);
}

t_symbol *obex_sym(t_object *x, t_symbol *k) {
    t_symbol *s = nullptr;
    if (object_obex_lookupsym(x, k, &s) || !s) return nullptr;
    return s;
}

// A patcher record's style name field, or null for other objects.
t_symbol **patcher_stylefield(t_object *x) {
    return is_patcher(x) && g_prefs_hooks.patcher_stylefield ? g_prefs_hooks.patcher_stylefield(x) : nullptr;
}

// The name an object's "style" holds: a patcher keeps it in its record,
// other objects in their extension store.
t_symbol *named_style(t_object *x) {
    if (t_symbol **field = patcher_stylefield(x)) return *field ? *field : KSYM("");
    t_symbol *s = obex_sym(x, KSYM("style"));
    return s ? s : KSYM("");
}

void set_named_style(t_object *x, t_symbol *name) {
    if (!name) name = KSYM("");
    changed();
    if (t_symbol **field = patcher_stylefield(x)) {
        *field = name;
        return;
    }
    if (name == KSYM("")) object_obex_chuck(x, KSYM("style"));
    else object_obex_storesym(x, KSYM("style"), name);
}

} // namespace

namespace kivo::styles {

StyleData *data(t_style *s) { return s ? s->d : nullptr; }

t_hashtab *stored_table(t_object *x, t_symbol *key, bool make, long flags) {
    t_object *t = nullptr;
    if (!object_obex_lookup(x, key, &t) && t) return reinterpret_cast<t_hashtab *>(t);
    if (!make) return nullptr;
    t_hashtab *h = hashtab_new(0);
    if (!h) return nullptr;
    if (flags) hashtab_flags(h, flags);
    if (object_obex_store(x, key, &h->ob)) {
        object_free(h);
        return nullptr;
    }
    return h;
}

void register_attr(t_object *attr, method get, method set, t_symbol *stylemap) {
    AttrStyle &as = attr_styles()[attr];
    as.get = get;
    as.set = set;
    as.stylemap = stylemap;
}

const AttrStyle *lookup_attr(t_object *attr) { return attr_style(attr); }

void mark_fill(t_object *attr) {
    auto it = attr_styles().find(attr);
    if (it != attr_styles().end()) it->second.fill = true;
}

t_class *style_class() { return tables().cls; }

bool object_is_style(t_object *x) { return is_style(x); }

t_object *style_context(t_object *x) { return context_of(x); }

t_hashtab *style_localtable(t_object *patcher, bool make) { return local_table(patcher, make); }

t_kivo_err object_own_value(t_object *h, t_symbol *name, long *argc, t_atom **argv) {
    return own_value(h, name, argc, argv);
}

t_symbol *object_named_style(t_object *x) { return named_style(x); }

void object_set_named_style(t_object *x, t_symbol *name) { set_named_style(x, name); }

} // namespace kivo::styles

// ---- the style object

namespace {

void *style_objnew(t_symbol *, long, t_atom *) { return nullptr; }

void style_objfree(t_style *s) {
    if (!s || !s->d) return;
    for (auto &e : s->d->values)
        for (ClassValue &cv : e.second) free_atoms(cv.atoms);
    delete s->d;
    s->d = nullptr;
}

t_style *style_attrlookup_msg(t_style *s, t_symbol *attr) {
    return s && s->d && s->d->values.count(attr) ? s : nullptr;
}

t_kivo_err style_getparent_msg(t_style *s, t_object *x, t_object **parent) {
    if (parent) *parent = nullptr;
    if (!s || !s->d || s->d->parent == KSYM("")) return -1;
    t_style *p = style_lookup(x, s->d->parent);
    if (parent) *parent = reinterpret_cast<t_object *>(p);
    return p ? 0 : -1;
}

void style_appendtodictionary_msg(t_style *s, t_dictionary *d) { style_appendtodictionary(s, d); }

void style_notify_msg(t_style *, t_symbol *, t_symbol *, void *, void *) {}

// The attributes of a style object answer through the style's chain.
t_kivo_err style_attr_get(t_style *s, t_object *attr, long *argc, t_atom **argv) {
    t_symbol *name = attr_getname(reinterpret_cast<t_attr *>(attr));
    for (int depth = 0; s && depth < 64; ++depth) {
        if (!style_getvalueof(s, name, name, KSYM("default"), argc, argv, nullptr)) return 0;
        t_symbol *p = s->d->parent;
        s = p && p != KSYM("") ? style_lookup(nullptr, p) : nullptr;
    }
    return -1;
}

t_kivo_err style_attr_set(t_style *s, t_object *attr, long argc, t_atom *argv) {
    t_symbol *name = attr_getname(reinterpret_cast<t_attr *>(attr));
    return style_setvalueof(s, name, s && s->d ? s->d->classname : KSYM("default"), argc, argv);
}

t_kivo_err style_parent_get(t_style *s, t_object *, long *argc, t_atom **argv) {
    t_atom a;
    atom_setsym(&a, s && s->d ? s->d->parent : KSYM(""));
    return hand_out(&a, 1, argc, argv);
}

t_kivo_err style_parent_set(t_style *s, t_object *, long argc, t_atom *argv) {
    if (!s || !s->d) return -1;
    t_symbol *p = argc > 0 && argv && atom_gettype(argv) == AT_SYM ? atom_getsym(argv) : KSYM("");
    s->d->parent = p ? p : KSYM("");
    return 0;
}

using kivo::classhelp::M;

constexpr const char *kColourAttrs[] = {"color",          "bgcolor",          "bgfillcolor",  "accentcolor",
                                        "gradientcolor",  "textcolor_inverse", "textcolor",    "bordercolor",
                                        "elementcolor",   "selectioncolor",   "stripecolor",  "patchlinecolor",
                                        "clearcolor"};

void colour(t_style *g, const char *name, double r, double gr, double b, double a) {
    t_atom av[4];
    atom_setfloat(av, r);
    atom_setfloat(av + 1, gr);
    atom_setfloat(av + 2, b);
    atom_setfloat(av + 3, a);
    style_setvalueof(g, gensym(name), KSYM("default"), 4, av);
}

void colour255(t_style *g, const char *name, double r, double gr, double b) {
    colour(g, name, r / 255.0, gr / 255.0, b / 255.0, 1.0);
}

t_dictionary *default_fill() {
    t_dictionary *d = dictionary_new();
    if (!d) return nullptr;
    auto put = [d](const char *k, double r, double g, double b) {
        t_atom av[4];
        atom_setfloat(av, r / 255.0);
        atom_setfloat(av + 1, g / 255.0);
        atom_setfloat(av + 2, b / 255.0);
        atom_setfloat(av + 3, 1.0);
        dictionary_appendatoms(d, gensym(k), 4, av);
    };
    dictionary_appendsym(d, gensym("type"), gensym("gradient"));
    put("color1", 96, 98, 102);
    put("color2", 74, 79, 77);
    put("color", 74, 79, 77);
    dictionary_appendfloat(d, gensym("angle"), 270.0);
    dictionary_appendfloat(d, gensym("proportion"), 0.39);
    return d;
}

t_style *make_global() {
    t_style *g = style_new(gensym("global"));
    if (!g) return nullptr;
    t_symbol *def = KSYM("default");
    t_atom a;
    atom_setsym(&a, gensym("Arial"));
    style_setvalueof(g, gensym("fontname"), def, 1, &a);
    atom_setfloat(&a, 12);
    style_setvalueof(g, gensym("fontsize"), def, 1, &a);
    atom_setlong(&a, 0);
    style_setvalueof(g, gensym("fontface"), def, 1, &a);
    style_setvalueof(g, gensym("textjustification"), def, 1, &a);
    atom_setlong(&a, 1);
    style_setvalueof(g, gensym("centerjust"), def, 1, &a);
    colour255(g, "color", 205, 229, 232);
    colour255(g, "bgcolor", 74, 79, 77);
    if (t_dictionary *fill = default_fill()) {
        atom_setobj(&a, fill);
        style_setvalueof(g, gensym("bgfillcolor"), def, 1, &a);
        object_free(fill);
    }
    colour(g, "textcolor", 0, 0, 0, 1);
    colour255(g, "textcolor_inverse", 235, 234, 238);
    colour255(g, "elementcolor", 96, 98, 102);
    colour255(g, "selectioncolor", 208, 219, 89);
    colour255(g, "accentcolor", 125, 127, 132);
    colour(g, "patchlinecolor", 0.65, 0.65, 0.65, 0.9);
    colour(g, "clearcolor", 1, 1, 1, 0);
    return g;
}

} // namespace

extern "C" {

// ---- marks

long object_attr_isstyleattr(t_object *x, t_symbol *attrname) {
    if (!x || !attrname || attrname == KSYM("style") || attrname == KSYM("parentstyle")) return 0;
    t_object *attr = object_attr_get(x, attrname);
    return attr && attr_style(attr) ? 1 : 0;
}

void object_style_init(t_object *x) {
    if (!x) return;
    changed();
    long n = 0;
    t_symbol **names = nullptr;
    if (object_attr_getnames(x, &n, &names) || !names) return;
    // Every new box asks this of the same few classes: when the object has
    // only its class's attributes, the class's answer is kept and reused
    // until the class gains or loses attributes.
    t_class *c = object_class(x);
    if (c && c->attributes && n == static_cast<long>(hashtab_getsize(c->attributes))) {
        ClassStyles &cs = class_styles()[c];
        if (cs.count != n) {
            cs.count = n;
            cs.names.clear();
            for (long i = 0; i < n; ++i)
                if (object_attr_isstyleattr(x, names[i])) cs.names.push_back(names[i]);
            if (cs.table) cs.retired.push_back(cs.table);
            cs.table = nullptr;
        }
        sysmem_freeptr(names);
        if (t_hashtab *h = shared_marks(cs))
            object_obex_storeflags(x, key(), &h->ob, HASHTAB_FLAG_NOFREE);
        else if (!cs.names.empty() && (h = marks(x, true)))
            for (t_symbol *name : cs.names) hashtab_storelong(h, name, 1);
        return;
    }
    t_hashtab *h = nullptr;
    for (long i = 0; i < n; ++i) {
        if (!object_attr_isstyleattr(x, names[i])) continue;
        if (!h && !(h = marks(x, true))) break;
        hashtab_storelong(h, names[i], 1);
    }
    sysmem_freeptr(names);
}

void jpatcher_initstyle(t_object *patcher) {
    if (!patcher) return;
    set_named_style(patcher, KSYM(""));
    object_style_init(patcher);
}

t_hashtab *object_style_marks(t_object *x) { return x ? marks_lookup(x) : nullptr; }

long object_attr_getinherited(t_object *x, t_symbol *attrname) {
    if (!x || !attrname) return 0;
    if (is_style(x)) return reinterpret_cast<t_style *>(x)->d->values.count(attrname) ? 0 : 1;
    return marked(x, attrname) ? 1 : 0;
}

t_kivo_err object_attr_setinherited(t_object *x, t_symbol *attrname, long flag, long notify) {
    if (!object_attr_isstyleattr(x, attrname)) return -1;
    // Clearing a shared mark needs the object's own table too.
    t_hashtab *h = marks(x, flag != 0 || shared(marks_lookup(x)));
    if (!h) return flag || marks_lookup(x) ? -1 : 0;
    if (flag) hashtab_storelong(h, attrname, 1);
    else hashtab_chuckkey(h, attrname);
    if (notify) object_notify(x, _sym(attr_modified), object_attr_get(x, attrname));
    return 0;
}

void object_attr_getstylenames(t_object *x, long *count, t_symbol ***names) {
    if (!count || !names) return;
    *count = 0;
    *names = nullptr;
    t_hashtab *h = x ? marks_lookup(x) : nullptr;
    if (!h) return;
    hashtab_getkeys(h, count, names);
    if (*names && *count > 1)
        std::sort(*names, *names + *count, [](t_symbol *a, t_symbol *b) { return std::strcmp(a->name, b->name) < 0; });
}

// ---- the style object

t_style *style_new(t_symbol *name) {
    if (!tables().cls) style_initclass();
    if (!tables().cls) return nullptr;
    auto *s = static_cast<t_style *>(object_alloc(tables().cls));
    if (!s) return nullptr;
    s->d = new StyleData;
    s->d->name = name ? name : symbol_unique();
    s->d->parent = KSYM("");
    s->d->classname = KSYM("default");
    return s;
}

t_symbol *style_getname(t_style *s) { return s && s->d ? s->d->name : nullptr; }
t_symbol *style_getparentname(t_style *s) { return s && s->d ? s->d->parent : nullptr; }
void style_setparentname(t_style *s, t_symbol *parent) {
    if (s && s->d) s->d->parent = parent ? parent : KSYM("");
}
long style_getmulti(t_style *s) { return s && s->d ? s->d->multi : 0; }
void style_setmulti(t_style *s, long multi) {
    if (s && s->d) s->d->multi = multi ? 1 : 0;
}

t_style *style_global(void) {
    if (!tables().cls) style_initclass();
    return tables().global;
}

void style_initclass(void) {
    Tables &t = tables();
    if (t.cls) return;
    t_class *c = class_new("style", M(style_objnew), M(style_objfree), sizeof(t_style), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, M(style_notify_msg), "notify", AT_CANT, 0);
    class_addmethod(c, M(style_appendtodictionary_msg), "appendtodictionary", AT_CANT, 0);
    class_addmethod(c, M(style_attrlookup_msg), "style_attrlookup", AT_CANT, 0);
    class_addmethod(c, M(style_getparent_msg), "style_getparent", AT_CANT, 0);
    auto add = [c](const char *name, const char *type, long size) {
        t_object *a = size > 1 ? attr_offset_array_new(name, gensym(type), size, 0, M(style_attr_get),
                                                        M(style_attr_set), 0, 0)
                               : attribute_new(name, gensym(type), 0, M(style_attr_get), M(style_attr_set));
        if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    };
    add("fontname", "symbol", 1);
    add("fontsize", "float64", 1);
    add("fontface", "char", 1);
    add("textjustification", "char", 1);
    add("centerjust", "char", 1);
    for (const char *name : kColourAttrs) {
        add(name, "float64", 4);
        class_attr_addattr_parse(c, name, "style", gensym("symbol"), 0, "rgba");
        class_attr_addattr_parse(c, name, "paint", gensym("long"), 0, "1");
    }
    for (const char *name : {"parentstyle", "style"}) {
        t_object *a = attribute_new(name, gensym("symbol"), 0, M(style_parent_get), M(style_parent_set));
        if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    }
    class_attr_addattr_parse(c, "parentstyle", "invisible", gensym("long"), 0, "1");
    class_register(_sym(nobox), c);
    t.cls = c;
    t.global = make_global();
    style_restorelibrary();
    if (g_prefs_hooks.styles_classready) g_prefs_hooks.styles_classready();
}

t_style *style_lookup(t_object *x, t_symbol *name) {
    if (!name || name == KSYM("")) return nullptr;
    Tables &t = tables();
    if (!x || is_style(x)) {
        if (t_style *s = table_get(t.library, name)) return s;
    } else if (t_style *s = local_get(context_of(x), name)) {
        return s;
    }
    if (t_style *s = table_get(t.factory, name)) return s;
    return table_get(t.greenroom, name);
}

t_kivo_err style_getvalueof(t_style *s, t_symbol *attr, t_symbol *attrname, t_symbol *classname, long *argc,
                            t_atom **argv, t_object *x) {
    if (!s || !s->d || !argc || !argv) return -1;
    auto it = s->d->values.find(attr);
    if (it == s->d->values.end() || it->second.empty()) return -1;
    const ClassValue *cv = find_class(it->second, classname);
    if (!cv && !s->d->multi) cv = &it->second.front();
    if (!cv || cv->atoms.empty()) return -1;
    const std::vector<t_atom> &v = cv->atoms;
    if (v.size() == 1 && atomisdictionary(&v[0])) {
        auto *fill = reinterpret_cast<t_dictionary *>(atom_getobj(&v[0]));
        t_atom c[4];
        bool wants_four = *argc == 4 && *argv;
        bool as_dict = false;
        if (!wants_four) {
            as_dict = !x;
            if (x) {
                t_object *a1 = object_attr_get(x, attr), *a2 = object_attr_get(x, attrname);
                as_dict = (a1 && object_attr_getlong(a1, KSYM("fill"))) || (a2 && object_attr_getlong(a2, KSYM("fill")));
            }
        }
        if (as_dict) return hand_out(&v[0], 1, argc, argv);
        if (!fill_colour(fill, c)) return -1;
        return hand_out(c, 4, argc, argv);
    }
    return hand_out(v.data(), static_cast<long>(v.size()), argc, argv);
}

t_kivo_err style_setvalueof(t_style *s, t_symbol *attr, t_symbol *classname, long argc, t_atom *argv) {
    if (!s || !s->d || !attr) return -1;
    t_symbol *key = KSYM("default");
    if (s->d->multi) key = classname ? classname : key;
    else if (classname) s->d->classname = classname;
    std::vector<t_atom> v = copy_atoms(argc, argv);
    if (v.empty()) return -1;
    AttrValues &vals = s->d->values[attr];
    for (ClassValue &cv : vals)
        if (cv.cls == key) {
            free_atoms(cv.atoms);
            cv.atoms = std::move(v);
            return 0;
        }
    vals.push_back({key, std::move(v)});
    return 0;
}

long style_object_attr_containsvalue(t_object *holder, t_object *x, t_symbol *attr) {
    if (!holder) return 0;
    if (!is_style(holder)) return marked(holder, attr) ? 0 : 1;
    auto *s = reinterpret_cast<t_style *>(holder);
    if (s == tables().global) return 1;
    auto it = s->d->values.find(attr);
    if (it == s->d->values.end() || it->second.empty()) return 0;
    if (!s->d->multi) return 1;
    return x && find_class(it->second, object_classname(x)) ? 1 : 0;
}

void style_getnames(t_object *x, long *count, t_symbol ***names) {
    if (!count || !names) return;
    *count = 0;
    *names = nullptr;
    std::vector<t_symbol *> v;
    if (!x) {
        v = sorted_names(tables().library);
    } else if (t_hashtab *h = local_table(context_of(x), false)) {
        long n = 0;
        t_symbol **keys = nullptr;
        hashtab_getkeys(h, &n, &keys);
        v.assign(keys, keys + n);
        if (keys) sysmem_freeptr(keys);
        std::sort(v.begin(), v.end(), [](t_symbol *a, t_symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    }
    if (v.empty()) return;
    *names = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(v.size() * sizeof(t_symbol *))));
    if (!*names) return;
    std::copy(v.begin(), v.end(), *names);
    *count = static_cast<long>(v.size());
}

void style_addtotable(t_style *s, long table) {
    if (!s || !s->d) return;
    Tables &t = tables();
    table_put(table == 3 ? t.greenroom : table == 2 ? t.factory : t.library, s);
}

void style_addlocal(t_object *patcher, t_style *s) {
    if (!patcher || !s) return;
    t_hashtab *h = local_table(patcher, true);
    if (!h) {
        object_free(s);
        return;
    }
    hashtab_store(h, s->d->name, &s->ob); // frees a style stored earlier under the name
}

void style_cleartables(void) {
    Tables &t = tables();
    for (auto *m : {&t.library, &t.factory, &t.greenroom}) {
        for (auto &e : *m) object_free(e.second);
        m->clear();
    }
}

void style_copy(t_style *from, t_style *to) {
    if (!from || !to || from == to) return;
    for (auto &e : from->d->values)
        for (ClassValue &cv : e.second) {
            // Stored under its own class key, whatever `to` is.
            std::vector<t_atom> v = copy_atoms(static_cast<long>(cv.atoms.size()), cv.atoms.data());
            AttrValues &vals = to->d->values[e.first];
            bool done = false;
            for (ClassValue &mine : vals)
                if (mine.cls == cv.cls) {
                    free_atoms(mine.atoms);
                    mine.atoms = std::move(v);
                    done = true;
                }
            if (!done) vals.push_back({cv.cls, std::move(v)});
        }
    to->d->multi = from->d->multi;
    to->d->classname = from->d->classname;
    to->d->parent = from->d->parent;
}

t_kivo_err style_merge(t_object *x, t_symbol **name) {
    if (!name || !*name) return -1;
    t_object *patcher = context_of(x);
    t_style *lib = table_get(tables().library, *name);
    if (!lib) lib = table_get(tables().factory, *name);
    if (!lib || !patcher) return -1;
    t_style *seen = style_lookup(x, *name);
    if (seen && style_equal(seen, lib)) return 0;
    t_symbol *chosen = *name;
    if (seen) {
        char buf[512];
        for (long i = 1;; ++i) {
            std::snprintf(buf, sizeof buf, "%s-%ld", (*name)->name, i);
            t_style *other = local_get(patcher, gensym(buf));
            if (!other) break;
            if (style_equal(other, lib)) {
                *name = gensym(buf);
                return 0;
            }
        }
        chosen = gensym(buf);
    }
    t_style *s = style_new(chosen);
    if (!s) return -1;
    style_copy(lib, s);
    style_addlocal(patcher, s);
    *name = chosen;
    return 0;
}

long style_handlemenu(t_object *x, long itemid, t_symbol **name) {
    if (!name) return -1;
    *name = nullptr;
    if (itemid < 0) return -1;
    long base = itemid & 0xFFFF; // the menu's base id sits above the item number
    std::vector<t_symbol *> list;
    long index = 0;
    if (base >= 6000) {
        list = sorted_names(tables().factory);
        index = base - 6000;
    } else if (base >= 4000) {
        list = sorted_names(tables().library);
        index = base - 4000;
    } else if (base >= 2000) {
        long n = 0;
        t_symbol **names = nullptr;
        style_getnames(x ? x : nullptr, &n, &names);
        if (!x) n = 0;
        list.assign(names, names + n);
        if (names) sysmem_freeptr(names);
        index = base - 2000;
    } else {
        *name = KSYM("");
        return 0;
    }
    // An id from a menu built before the tables changed may point past them.
    if (index >= static_cast<long>(list.size())) return -1;
    *name = list[static_cast<size_t>(index)];
    if (base >= 4000 && base < 6000) style_merge(x, name);
    return 0;
}

} // extern "C"

// ---- the style getter and setter

namespace {

// One read's view of the patcher whose local styles count: found once,
// though the box and the patcher both look styles up in it.
struct ReadContext {
    t_object *patcher = nullptr;
    t_hashtab *local = nullptr;
    bool known = false;
};

t_style *lookup_in(ReadContext &rc, t_object *h, t_symbol *name) {
    if (!name || name == KSYM("")) return nullptr;
    Tables &t = tables();
    if (is_style(h)) {
        if (t_style *s = table_get(t.library, name)) return s;
    } else {
        t_object *p = context_of(h);
        if (!rc.known || rc.patcher != p) {
            rc.patcher = p;
            const ObjFacts *f = p ? facts(p) : nullptr;
            rc.local = f ? f->local : local_table(p, false);
            rc.known = true;
        }
        t_object *s = nullptr;
        if (rc.local && !hashtab_lookup(rc.local, name, &s) && s) return reinterpret_cast<t_style *>(s);
    }
    if (t_style *s = table_get(t.factory, name)) return s;
    return table_get(t.greenroom, name);
}

// Finds where x's attribute gets its value and reads it. The chain is at
// most a few styles long; a cycle of parents is cut off.
// The marks and the style name of an object, from its facts when the
// thread has them.
struct Holder {
    t_hashtab *marks;
    t_symbol *style;
};

Holder holder_of(t_object *o) {
    if (const ObjFacts *f = facts(o)) return {f->marks, f->style};
    return {marks_lookup(o), named_style(o)};
}

bool has_mark(t_hashtab *h, t_symbol *name) {
    t_atom_long v = 0;
    return h && !hashtab_lookuplong(h, name, &v) && (v & 1);
}

// A style of a parent chain: always a library or factory style.
t_style *parent_style(t_symbol *name) {
    if (!name || name == KSYM("")) return nullptr;
    Tables &t = tables();
    if (t_style *s = table_get(t.library, name)) return s;
    if (t_style *s = table_get(t.factory, name)) return s;
    return table_get(t.greenroom, name);
}

// The levels are the object, its patcher (for a box) and the global
// style; at each, the level's own value, else its named style and that
// style's parents. A style's value is asked for directly: a style without
// one (or a multi style without one for x's class) answers -1.
t_kivo_err chain_get(t_object *x, const Holder &hx, t_symbol *N, t_symbol *L, long *argc, t_atom **argv) {
    t_symbol *cls = object_classname(x);
    t_style *global = tables().global;
    ReadContext rc;
    t_object *level = x;
    for (int depth = 0; level && depth < 8; ++depth) {
        Holder h = level == x ? hx : holder_of(level);
        if ((level != x || L != N) && !has_mark(h.marks, L) && object_attr_get(level, L))
            return own_value(level, L, argc, argv);
        t_style *s = h.style && h.style != KSYM("") ? lookup_in(rc, level, h.style) : nullptr;
        for (int chain = 0; s && chain < 32; ++chain) {
            if (!style_getvalueof(s, L, N, cls, argc, argv, x)) return 0;
            s = parent_style(s->d->parent);
        }
        t_object *next = is_patcher(level) ? nullptr : context_of(level);
        if (!next) break;
        level = next;
    }
    // The global style holds every value there is to inherit.
    return global ? style_getvalueof(global, L, N, cls, argc, argv, x) : -1;
}

} // namespace

extern "C" {

t_kivo_err object_style_getter(t_object *x, t_object *attr, long *argc, t_atom **argv) {
    const AttrStyle *as = attr_style(attr);
    if (!x || !as) return -1;
    t_symbol *N = attr_getname(reinterpret_cast<t_attr *>(attr));
    const Holder hx = holder_of(x);
    if (!has_mark(hx.marks, N))
        return as->fill ? object_style_fill_getvalueof(x, N, argc, argv) : call_get(as->get, x, attr, argc, argv);
    t_symbol *L = as->stylemap ? as->stylemap : N;
    if (!chain_get(x, hx, N, L, argc, argv)) return 0;
    // Nothing in the chain gives it: the object's own stored value stands.
    return as->fill ? object_style_fill_getvalueof(x, N, argc, argv) : call_get(as->get, x, attr, argc, argv);
}

} // extern "C"

namespace {

bool same_values(long an, const t_atom *a, long bn, const t_atom *b) {
    if (an != bn) return false;
    for (long i = 0; i < an; ++i) {
        bool na = atom_gettype(a + i) == AT_LONG || atom_gettype(a + i) == AT_FLOAT;
        bool nb = atom_gettype(b + i) == AT_LONG || atom_gettype(b + i) == AT_FLOAT;
        if (na && nb) {
            if (atom_getfloat(a + i) != atom_getfloat(b + i)) return false;
        } else if (!atom_equal(a + i, b + i)) {
            return false;
        }
    }
    return true;
}

t_kivo_err set_now(t_object *x, t_object *attr, long argc, t_atom *argv) {
    const AttrStyle *as = attr_style(attr);
    if (!as) return -1;
    t_symbol *N = attr_getname(reinterpret_cast<t_attr *>(attr));
    if (as->fill) return object_style_fill_setvalueof(x, N, argc, argv);
    if (!marked(x, N)) return call_set(as->set, x, attr, argc, argv);
    long n = 0;
    t_atom *cur = nullptr;
    bool same = !object_style_getter(x, attr, &n, &cur) && same_values(n, cur, argc, argv);
    if (cur) sysmem_freeptr(cur);
    t_kivo_err err = call_set(as->set, x, attr, argc, argv);
    // Setting what the object already shows keeps it following its style;
    // the class's own setter may have cleared the mark. A refused value
    // changes nothing.
    if (!err) object_attr_setinherited(x, N, same ? 1 : 0, 0);
    return err;
}

void set_deferred(t_object *x, t_symbol *s, short argc, t_atom *argv) {
    if (t_object *attr = object_attr_get(x, s)) set_now(x, attr, argc, argv);
}

} // namespace

extern "C" {

t_kivo_err object_style_setter(t_object *x, t_object *attr, long argc, t_atom *argv) {
    if (!x || !attr) return -1;
    if (systhread_ismainthread()) return set_now(x, attr, argc, argv);
    defer(x, reinterpret_cast<t_deferfn>(set_deferred), attr_getname(reinterpret_cast<t_attr *>(attr)),
          static_cast<short>(std::min<long>(argc, 0x7fff)), argv);
    return 0;
}

} // extern "C"

// ---- keys of local styles and the style menu

extern "C" {

t_symbol *style_hash(t_object *x, t_symbol *name) {
    if (!name) return nullptr;
    t_object *context = context_of(x);
    if (!context) return name;
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%p|||%s", static_cast<void *>(context), name->name);
    return gensym(buf);
}

t_symbol *style_unhash(t_symbol *key, t_object **context) {
    if (context) *context = nullptr;
    if (!key) return nullptr;
    const char *bar = std::strstr(key->name, "|||");
    if (!bar) return key;
    if (context) {
        void *p = nullptr;
        std::string head(key->name, static_cast<size_t>(bar - key->name));
        if (std::sscanf(head.c_str(), "%p", &p) == 1) *context = static_cast<t_object *>(p);
    }
    return gensym(bar + 3);
}

t_stylemenu *style_getmenu(t_object *x, t_symbol *current, long baseid, long *checkedposition, long *checkedsection) {
    if (checkedposition) *checkedposition = -1;
    if (checkedsection) *checkedsection = 0;
    auto *m = new (std::nothrow) t_stylemenu{0, nullptr};
    if (!m) return nullptr;
    std::vector<t_stylemenu_item> items;
    long section = 0;
    bool no_style = false;
    auto add = [&](t_symbol *text, long id, char kind, bool checked) {
        if (checked && checkedposition && *checkedposition < 0) {
            *checkedposition = static_cast<long>(items.size());
            if (checkedsection) *checkedsection = section;
        }
        items.push_back({text, id, static_cast<char>(checked ? 1 : 0), kind});
    };
    auto start_section = [&](const char *header) {
        if (!no_style) {
            ++section;
            add(gensym_tr("No Style"), baseid | 1, 0, current == KSYM(""));
            add(KSYM(""), 0, 1, false);
            no_style = true;
        }
        ++section;
        add(gensym_tr(header), 0, 2, false);
    };
    // "name (based on parent)" when the library or factory style of that
    // name has a parent.
    auto text_of = [](t_symbol *name) {
        t_style *s = table_get(tables().library, name);
        if (!s) s = table_get(tables().factory, name);
        if (!s || !s->d->parent || s->d->parent == KSYM("")) return name;
        char buf[1024];
        std::snprintf(buf, sizeof buf, "%s (%s %s)", name->name, str_tr("based on"), s->d->parent->name);
        return gensym(buf);
    };
    long n = 0;
    t_symbol **names = nullptr;
    if (x) style_getnames(x, &n, &names);
    if (n > 0) {
        start_section("Local Styles:");
        for (long i = 0; i < n; ++i) add(text_of(names[i]), baseid | (2000 + i), 0, names[i] == current);
    }
    if (names) sysmem_freeptr(names);
    std::vector<t_symbol *> lib = sorted_names(tables().library);
    if (!lib.empty()) {
        start_section("Library Styles:");
        for (size_t i = 0; i < lib.size(); ++i) add(text_of(lib[i]), baseid | (4000 + static_cast<long>(i)), 0, false);
    }
    std::vector<t_symbol *> fac = sorted_names(tables().factory);
    if (!fac.empty()) {
        start_section("Factory Styles:");
        for (size_t i = 0; i < fac.size(); ++i) add(fac[i], baseid | (6000 + static_cast<long>(i)), 0, fac[i] == current);
    }
    if (!items.empty()) {
        m->items = new (std::nothrow) t_stylemenu_item[items.size()];
        if (m->items) {
            std::copy(items.begin(), items.end(), m->items);
            m->count = static_cast<long>(items.size());
        }
    }
    return m;
}

void style_freemenu(t_stylemenu *m) {
    if (!m) return;
    delete[] m->items;
    delete m;
}

} // extern "C"

// ---- fills: gradient attributes whose value is a fill dictionary

namespace {

t_hashtab *fill_table(t_object *x, bool make) { return stored_table(x, KSYM("__fills__"), make); }

t_dictionary *fill_of(t_object *x, t_symbol *attr) {
    t_hashtab *h = fill_table(x, false);
    t_object *d = nullptr;
    if (!h || hashtab_lookup(h, attr, &d)) return nullptr;
    return reinterpret_cast<t_dictionary *>(d);
}

// The object's fill becomes `d` (owned from now on).
void fill_store(t_object *x, t_symbol *attr, t_dictionary *d) {
    t_hashtab *h = fill_table(x, true);
    if (!h) {
        object_free(d);
        return;
    }
    hashtab_store(h, attr, &d->ob); // frees the fill it replaces
}

} // namespace

extern "C" {

long object_attr_getfill(t_object *x, t_symbol *attrname) {
    t_object *attr = x && attrname ? object_attr_get(x, attrname) : nullptr;
    if (!attr) return 0;
    if (const AttrStyle *as = attr_style(attr)) return as->fill ? 1 : 0;
    return object_attr_get(attr, KSYM("fill")) ? object_attr_getlong(attr, KSYM("fill")) : 0;
}

t_kivo_err object_style_fill_getvalueof(t_object *x, t_symbol *attrname, long *argc, t_atom **argv) {
    t_dictionary *d = x ? fill_of(x, attrname) : nullptr;
    if (!d) {
        cpost("no fill dictionary\n");
        return -1;
    }
    if (argc && argv && *argc == 4 && *argv) {
        t_atom c[4];
        if (!fill_colour(d, c)) return -1;
        return hand_out(c, 4, argc, argv);
    }
    t_atom a;
    atom_setobj(&a, d);
    return hand_out(&a, 1, argc, argv);
}

t_kivo_err object_style_fill_setvalueof(t_object *x, t_symbol *attrname, long argc, t_atom *argv) {
    if (!x || !attrname || argc <= 0 || !argv) return -1;
    object_attr_lock(x);
    t_dictionary *next = nullptr;
    if (argc == 2 && atom_gettype(argv + 1) == AT_SYM) {
        auto *named = static_cast<t_object *>(object_findregistered(KSYM("dictionary"), atom_getsym(argv + 1)));
        if (named && object_classname(named) == KSYM("dictionary"))
            next = dictionary_clone(reinterpret_cast<t_dictionary *>(named));
    } else if (argc == 1 && atomisdictionary(argv)) {
        next = dictionary_clone(reinterpret_cast<t_dictionary *>(atom_getobj(argv)));
    } else {
        t_dictionary *now = fill_of(x, attrname);
        next = now ? dictionary_clone(now) : default_fill();
        if (next) {
            dictionary_appendsym(next, KSYM("type"), KSYM("color"));
            dictionary_appendatoms(next, KSYM("color"), argc, argv);
        }
    }
    if (next) {
        object_attr_setinherited(x, attrname, 0, 0);
        fill_store(x, attrname, next);
    }
    object_attr_unlock(x);
    return next ? 0 : -1;
}

t_kivo_err object_style_setfillattribute(t_object *x, t_symbol *attrname, t_symbol *key, long argc,
                                         t_atom *argv) {
    if (!x || !attrname || !key || argc <= 0 || !argv) return -1;
    object_attr_lock(x);
    long n = 0;
    t_atom *av = nullptr;
    t_dictionary *d = nullptr;
    if (!object_attr_getvalueof(x, attrname, &n, &av) && n >= 1 && atomisdictionary(av))
        d = reinterpret_cast<t_dictionary *>(atom_getobj(av));
    if (av) sysmem_freeptr(av);
    if (!d) {
        // No fill to change: starting one here would drop the style's.
        object_attr_unlock(x);
        return -1;
    }
    t_object *attr = object_attr_get(x, attrname);
    const AttrStyle *as = attr ? attr_style(attr) : nullptr;
    const bool styled = as && as->fill;
    // An inherited fill is the style's own dictionary, and a plain
    // attribute's getter hands out the one it keeps: neither is changed in
    // place.
    t_dictionary *work = styled && !object_attr_getinherited(x, attrname) ? d : dictionary_clone(d);
    if (!work) {
        object_attr_unlock(x);
        return -1;
    }
    if (argc == 1) dictionary_appendatom(work, key, argv);
    else dictionary_appendatoms(work, key, argc, argv);
    t_atom a;
    atom_setobj(&a, work);
    t_kivo_err err;
    if (styled) {
        err = object_style_fill_setvalueof(x, attrname, 1, &a); // stores a clone, frees the one it replaces
        if (work != d) object_free(work);
    } else {
        err = object_attr_setvalueof(x, attrname, 1, &a); // the attribute takes the dictionary
    }
    object_attr_unlock(x);
    return err;
}

t_kivo_err inheritab_setflag(t_object *x, t_symbol *attrname, long bits, long set, long notify) {
    if (!x || !attrname) return -1;
    if (!marks_lookup(x)) {
        // Objects without marks may keep the flag themselves.
        t_object *attr = object_attr_get(x, attrname);
        if (attr && object_attr_get(attr, KSYM("defaultattr")) && object_attr_getlong(attr, KSYM("defaultattr"))) {
            object_method(x, KSYM("setdefaultattr"), attrname, reinterpret_cast<void *>(set ? bits : 0),
                          reinterpret_cast<void *>(notify));
            return 0;
        }
    }
    if (!(bits & 1)) return 0; // the inherited bit is the only one kept
    return object_attr_setinherited(x, attrname, set ? 1 : 0, notify);
}

void fill_appendtodictionary(t_dictionary *fill, t_symbol *attrname, t_dictionary *d) {
    if (!fill || !attrname || !d) return;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(fill, &n, &keys);
    for (long i = 0; i < n; ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(fill, keys[i], &ac, &av) || ac < 1 || !av) continue;
        std::string k = std::string(attrname->name) + "_" + keys[i]->name;
        if (ac == 1) dictionary_appendatom(d, gensym(k.c_str()), av);
        else dictionary_appendatoms(d, gensym(k.c_str()), ac, av);
    }
    if (keys) dictionary_freekeys(fill, n, keys);
}

} // extern "C"
