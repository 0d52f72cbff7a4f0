/*
 * Style inheritance marks of objects (see styles.h). The marks are a table
 * of attribute names in the object's extension store under
 * "#styleinherited".
 *
 * - Every new box starts with its class's marks, the same for every box of
 *   the class: the store then holds the class's shared table (read-only,
 *   stored not to be freed, owned here and never freed).
 * - The first change makes the object a table of its own (writable, owned
 *   and freed by the store) from the shared one.
 */
#include "prefs/styles.h"

#include <unordered_map>
#include <vector>

#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/hashtab.h"
#include "kivo/obex.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"

namespace {

t_symbol *key() {
    static t_symbol *const s = gensym("#styleinherited");
    return s;
}

// Holds only a class's few style names and is only ever looked up by name:
// a small table spares each box a large cleared slot array.
constexpr long kMarkSlots = 7;

t_hashtab *marks_new() {
    t_hashtab *h = hashtab_new(kMarkSlots);
    if (h) hashtab_flags(h, HASHTAB_FLAG_DATA);
    return h;
}

t_hashtab *marks_lookup(t_object *x) {
    t_object *t = nullptr;
    if (object_obex_lookup(x, key(), &t) || !t) return nullptr;
    return reinterpret_cast<t_hashtab *>(t);
}

bool shared(t_hashtab *h) { return h && h->readonly; }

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

// The shared marks of the class's style names; null when there are none
// or the table cannot be made.
t_hashtab *shared_marks(ClassStyles &cs) {
    if (cs.table || cs.names.empty()) return cs.table;
    t_hashtab *h = marks_new();
    if (!h) return nullptr;
    for (t_symbol *name : cs.names) hashtab_storelong(h, name, 1);
    hashtab_readonly(h, 1);
    cs.table = h;
    return h;
}

} // namespace

extern "C" {

long object_attr_isstyleattr(t_object *x, t_symbol *attrname) {
    // Asked for every attribute of every new box: the names are interned once.
    static t_symbol *const s_category = gensym("category");
    static t_symbol *const s_font = gensym("Font");
    static t_symbol *const s_color = gensym("Color");
    t_object *attr = x && attrname ? object_attr_get(x, attrname) : nullptr;
    if (!attr || !object_attr_get(attr, s_category)) return 0;
    // A style sheet gives an object its fonts and colours.
    t_symbol *category = object_attr_getsym(attr, s_category);
    return category == s_font || category == s_color;
}

void object_style_init(t_object *x) {
    if (!x) return;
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

t_hashtab *object_style_marks(t_object *x) { return x ? marks_lookup(x) : nullptr; }

long object_attr_getinherited(t_object *x, t_symbol *attrname) {
    t_hashtab *h = x && attrname ? marks_lookup(x) : nullptr;
    t_atom_long v = 0;
    return h && !hashtab_lookuplong(h, attrname, &v) && v;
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

long defaults_comparevalue(t_object *, t_symbol *) {
    // No object defaults are stored: every value counts as the object's own.
    return 0;
}

} // extern "C"
