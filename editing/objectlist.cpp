/*
 * Object lists and the handle table (see objectlist.h for the contract).
 *
 * - A list is the client of every object it names, attached once per
 *   distinct object; the "free" notification of an object removes every
 *   occurrence of it before the object's memory goes, so a list never
 *   holds a freed object. A list detaches from what it still names when it
 *   is freed.
 * - The handle table is one hidden object, the client of every object that
 *   has a handle; handles count up from 1 and are never reused, so a stale
 *   handle cannot name a later object.
 */
#include "editing/objectlist.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "boxes/jbox_internal.h"
#include "boxes/jnewobj_internal.h"
#include "editing/attreditor.h"
#include "editing/editing_hooks.h"
#include "kivo/atomarray.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/dictionary.h"
#include "kivo/dispatch.h"
#include "kivo/eventcontext.h"
#include "kivo/hashtab.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "prefs/styles.h"
#include "prefs/translation.h"

#include "kernel/classhelp.h"

namespace {

using kivo::classhelp::as_method;

// Classes are made on first use by objectlist_class, olhandles_client and ol_symobj_class.
// s_classtabs is borrowed from whoever last called objectlist_setclasstabs and may stay null, in
// which case objectlist_savetabpreference skips the per-class store.
t_class *s_objectlist_class = nullptr;
t_class *s_olhandles_class = nullptr;
t_class *s_symobj_class = nullptr;
t_hashtab *s_classtabs = nullptr;

// A bare object holding one symbol, so that a symbol can sit in an object's obex store.
// object_obex_lookup_symbol checks the class before reading s.
struct t_ol_symobj {
    t_object ob;
    t_symbol *s;
};

t_symbol *olsym(const char *s) { return gensym(s); }

// ---- the list's own attachment to its objects

bool ol_names_before(const t_objectlist *x, long end, t_object *o) {
    // Scans slots [0, end) only, so it tells whether slot end is the first occurrence of o.
    // Attaching and detaching go through this test, so each happens once per distinct object even
    // when a list repeats it.
    for (long i = 0; i < end; ++i)
        if (x->objects[i] == o) return true;
    return false;
}

// Null is skipped because slots stay null until objectlist_setslot fills them.
void ol_watch(t_objectlist *x, t_object *o) {
    if (o) object_attach_byptr_register(x, o, olsym("box"));
}

// Drops every slot naming o; the array shrinks in place.
void ol_drop_all(t_objectlist *x, t_object *o) {
    // A stable compaction that keeps the order of the others. For example, [a, b, a, c] with o = a
    // copies b and c forward, giving j = 2 and [b, c]. The array is not reallocated; the old slots
    // past count are left as they were.
    long j = 0;
    for (long i = 0; i < x->count; ++i)
        if (x->objects[i] != o) x->objects[j++] = x->objects[i];
    x->count = j;
}

// Only "free" is acted on and other messages are ignored. Every occurrence goes in one pass, so
// duplicates cannot leave a dangling slot.
void objectlist_notifymsg(t_objectlist *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    // The registry has already forgotten this client; do not detach.
    if (msg == olsym("free") && sender) ol_drop_all(x, static_cast<t_object *>(sender));
}

// Detaches once per distinct object, at its first occurrence, to mirror the once-only attach in
// objectlist_setslot. count is zeroed with the array so a later read finds an empty list.
void objectlist_freemsg(t_objectlist *x) {
    for (long i = 0; i < x->count; ++i)
        if (x->objects[i] && !ol_names_before(x, i, x->objects[i])) object_detach_byptr(x, x->objects[i]);
    if (x->objects) sysmem_freeptr(x->objects);
    x->objects = nullptr;
    x->count = 0;
}

// Returns null; lists are made with object_alloc in objectlist_new, which sets the fields itself.
void *objectlist_newmsg() { return nullptr; }

// The class is created on the first call and reused afterwards. The "notify" method is what
// receives the "free" of each attached object.
t_class *objectlist_class() {
    if (!s_objectlist_class) {
        t_class *c = class_new("objectlist", as_method(objectlist_newmsg),
                               as_method(objectlist_freemsg), sizeof(t_objectlist), nullptr, 0, 0);
        class_addmethod(c, as_method(objectlist_notifymsg), "notify", AT_CANT, 0);
        s_objectlist_class = c;
    }
    return s_objectlist_class;
}

// ---- the handle table

struct OlHandleTable {
    // The two maps are kept in step: objectlist_handle_of inserts into both and olhandles_notify
    // erases from both. So a handle found in byhandle always has its object in byobject.
    std::unordered_map<t_object *, t_atom_long> byobject;
    std::unordered_map<t_atom_long, t_object *> byhandle;
    // Only grows. If A gets 1 and B gets 2, then A is freed and C arrives, C gets 3 and
    // objectlist_handle_lookup(1) finds nothing. 0 is never given, so it can mean "no object".
    t_atom_long next = 1;
    // The one hidden object attached to every object that has a handle; it is made on demand by
    // olhandles_client.
    t_object *client = nullptr;
};

OlHandleTable &ol_handles() {
    static OlHandleTable *t = new OlHandleTable; // lives to the end of the process, as objects may
    return *t;
}

// Senders without a handle and messages other than "free" are ignored. The handle is erased before
// the object's memory goes, so a look-up can never return it.
void olhandles_notify(t_object *, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (msg != olsym("free")) return;
    OlHandleTable &t = ol_handles();
    auto it = t.byobject.find(static_cast<t_object *>(sender));
    if (it == t.byobject.end()) return;
    t.byhandle.erase(it->second);
    t.byobject.erase(it);
}

// The class and its single instance are made on the first request. If object_alloc fails this
// returns null and objectlist_handle_of then records nothing.
t_object *olhandles_client() {
    OlHandleTable &t = ol_handles();
    if (!t.client) {
        if (!s_olhandles_class) {
            t_class *c = class_new("objectlist_handles", nullptr, nullptr, sizeof(t_object), nullptr, 0, 0);
            class_addmethod(c, as_method(olhandles_notify), "notify", AT_CANT, 0);
            s_olhandles_class = c;
        }
        t.client = static_cast<t_object *>(object_alloc(s_olhandles_class));
    }
    return t.client;
}

// Tries, in order, the object itself if it is a patcher, a box's patcher, and then the "#P" entry
// in the obex store. p stays null when the look-up finds nothing.
t_object *ol_patcher_of(t_object *o) {
    if (!o) return nullptr;
    if (jpatcher_is_patcher(o)) return o;
    if (jbox_cast(o)) return jbox_get_patcher(o);
    t_object *p = nullptr;
    object_obex_lookup(o, olsym("#P"), &p);
    return p;
}

// Null when there is no patcher, so callers can chain it onto ol_patcher_of.
t_jpatchercontroller *ol_controller_of(t_object *patcher) {
    return patcher ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher)) : nullptr;
}

using t_attrtest = long (*)(t_object *, t_symbol *);

// Gives 1 only for a non-empty list whose every slot is non-null and passes test; a null slot ends
// it at 0.
long ol_all(t_objectlist *x, t_symbol *attr, t_attrtest test) {
    if (!x || x->count < 1) return 0;
    for (long i = 0; i < x->count; ++i)
        if (!x->objects[i] || !test(x->objects[i], attr)) return 0;
    return 1;
}

// The attribute is looked up first, so an object lacking attr answers 0 without reading its
// attribute-attribute key.
long attrattr_nonzero(t_object *o, t_symbol *attr, const char *key) {
    return object_attr_get(o, attr) && object_attr_attr_getlong(o, attr, olsym(key)) != 0;
}
long ol_basic(t_object *o, t_symbol *attr) { return attrattr_nonzero(o, attr, "basic"); }
long ol_jboxattr(t_object *o, t_symbol *attr) { return attrattr_nonzero(o, attr, "jboxattr"); }

// With useboxobjects, an inspectable box that holds an object is named by that object. A non-empty
// "helpname" wins over the class name. The 512-byte buffer starts empty and its last byte is
// forced to 0, so an unterminated fill still ends inside it.
t_symbol *ol_name_of(t_object *o, long useboxobjects) {
    if (useboxobjects) {
        t_jbox *b = jbox_cast(o);
        t_object *held = b ? jbox_get_object(o) : nullptr;
        if (b && !b->b_noinspect && held) o = held;
    }
    if (object_getmethod(o, olsym("helpname"))) {
        char name[512] = "";
        object_method(o, olsym("helpname"), name);
        name[sizeof name - 1] = 0;
        if (name[0]) return gensym(name);
    }
    return object_classname(o);
}

// A "symobj" class already registered in the "nobox" namespace is reused; otherwise one is created
// and registered there, so later look-ups find it.
t_class *ol_symobj_class() {
    if (!s_symobj_class) s_symobj_class = class_findbyname(olsym("nobox"), olsym("symobj"));
    if (!s_symobj_class) {
        t_class *c = class_new("symobj", nullptr, nullptr, sizeof(t_ol_symobj), nullptr, 0, 0);
        class_register(olsym("nobox"), c);
        s_symobj_class = c;
    }
    return s_symobj_class;
}

// Numbers, symbols and objects are three kinds; a value whose atoms are
// all of one kind takes only atoms of that kind.
int ol_atom_kind(const t_atom *a) {
    // long and float give 0, symbol gives 1, and every other type (object and the rest) gives 2.
    long t = atom_gettype(a);
    return (t == AT_LONG || t == AT_FLOAT) ? 0 : t == AT_SYM ? 1 : 2;
}

// An empty current or pasted value fits, as long as pc is not negative. If the current value is [1
// 2.5] (all kind 0), a pasted [3] fits and a pasted [foo] does not. If the current value is [1
// foo], it is mixed and takes anything.
bool ol_kinds_fit(long ac, const t_atom *av, long pc, const t_atom *pv) {
    if (ac < 1 || pc < 1) return pc >= 0;
    int kind = ol_atom_kind(av);
    for (long i = 1; i < ac; ++i)
        if (ol_atom_kind(av + i) != kind) return true; // mixed: any atoms
    for (long i = 0; i < pc; ++i)
        if (ol_atom_kind(pv + i) != kind) return false;
    return true;
}

} // namespace

// ---- making lists

t_objectlist *objectlist_new(long count, t_object **objects) {
    // count and objects are cleared before any early object_free, so objectlist_freemsg sees an
    // empty list and detaches nothing.
    auto *x = static_cast<t_objectlist *>(object_alloc(objectlist_class()));
    if (!x) return nullptr;
    x->count = 0;
    x->objects = nullptr;
    if (count > 0) {
        // The cleared memory leaves every slot null until it is filled.
        x->objects = reinterpret_cast<t_object **>(sysmem_newptrclear(count * static_cast<long>(sizeof(t_object *))));
        if (!x->objects) {
            object_free(x);
            return nullptr;
        }
        // count is set before filling because objectlist_setslot refuses i >= count.
        x->count = count;
        // Each object goes through objectlist_setslot, so the list attaches once per distinct
        // object.
        if (objects)
            for (long i = 0; i < count; ++i) objectlist_setslot(x, i, objects[i]);
    }
    return x;
}

// An out-of-range index or a null list is ignored. Attaching happens only when no earlier slot
// already names o.
void objectlist_setslot(t_objectlist *x, long i, t_object *o) {
    if (!x || i < 0 || i >= x->count) return;
    x->objects[i] = o;
    if (o && !ol_names_before(x, i, o)) ol_watch(x, o);
}

// Atoms of the wrong type, stale or unknown handles, and null objects are all dropped. So [live
// handle, stale handle, symbol] gives a list of one. With nothing kept, the list is empty and its
// array null.
t_objectlist *objectlist_new_fromatoms(long count, t_atom *atoms, long fromhandles) {
    std::vector<t_object *> objs;
    for (long i = 0; atoms && i < count; ++i) {
        t_object *o = nullptr;
        if (fromhandles)
            o = atom_gettype(atoms + i) == AT_LONG ? objectlist_handle_lookup(atom_getlong(atoms + i)) : nullptr;
        else
            o = atom_gettype(atoms + i) == AT_OBJ ? static_cast<t_object *>(atom_getobj(atoms + i)) : nullptr;
        if (o) objs.push_back(o);
    }
    return objectlist_new(static_cast<long>(objs.size()), objs.empty() ? nullptr : objs.data());
}

// An empty list sets *count to 0 and returns success without allocating or touching *atoms. *count
// is rewritten after the array is filled so it matches the list.
t_kivo_err objectlist_toatoms(t_objectlist *x, long *count, t_atom **atoms) {
    if (!x || !count || !atoms) return KIVO_ERR_GENERIC;
    char alloc = 0;
    if (x->count < 1) {
        *count = 0;
        return KIVO_ERR_NONE;
    }
    if (atom_alloc_array(static_cast<long>(x->count), count, atoms, &alloc) != KIVO_ERR_NONE) return KIVO_ERR_OUT_OF_MEMORY;
    for (long i = 0; i < x->count; ++i) atom_setobj(*atoms + i, x->objects[i]);
    *count = static_cast<long>(x->count);
    return KIVO_ERR_NONE;
}

// Slot i of the new list holds the object of box i of x. A null x gives an empty list, and a
// duplicated held object is attached once.
t_objectlist *objectlist_fromboxobjectlist(t_objectlist *x) {
    long n = x ? static_cast<long>(x->count) : 0;
    t_objectlist *out = objectlist_new(n, nullptr);
    for (long i = 0; out && i < n; ++i) objectlist_setslot(out, i, jbox_get_object(x->objects[i]));
    return out;
}

// ---- handles

t_atom_long objectlist_handle_of(t_object *o) {
    // An object that already has a handle gets the same one back. Otherwise the client attaches
    // first, so the object's "free" will erase the entry, and only then is a new handle taken from
    // next.
    if (!o) return 0;
    OlHandleTable &t = ol_handles();
    auto it = t.byobject.find(o);
    if (it != t.byobject.end()) return it->second;
    t_object *client = olhandles_client();
    if (!client) return 0;
    object_attach_byptr_register(client, o, olsym("box"));
    t_atom_long h = t.next++;
    t.byobject.emplace(o, h);
    t.byhandle.emplace(h, o);
    return h;
}

// Builds the object atoms, then overwrites each one in place with its integer handle; the array
// and the count stay the same.
t_kivo_err objectlist_tohandles(t_objectlist *x, long *count, t_atom **atoms) {
    t_kivo_err err = objectlist_toatoms(x, count, atoms);
    if (err != KIVO_ERR_NONE) return err;
    for (long i = 0; i < *count; ++i)
        atom_setlong(*atoms + i, objectlist_handle_of(static_cast<t_object *>(atom_getobj(*atoms + i))));
    return KIVO_ERR_NONE;
}

// Only live objects are found, because "free" erases entries. Handle 0, which is never given,
// always finds nothing.
t_object *objectlist_handle_lookup(t_atom_long handle) {
    OlHandleTable &t = ol_handles();
    auto it = t.byhandle.find(handle);
    return it == t.byhandle.end() ? nullptr : it->second;
}

// ---- queries

long objectlist_count(t_objectlist *x) { return x ? static_cast<long>(x->count) : 0; }

t_object *objectlist_getfirst(t_objectlist *x) { return x && x->count > 0 ? x->objects[0] : nullptr; }

// Two null lists are the same and one null list is not. Order counts, so [a, b] and [b, a] differ.
long objectlist_same(t_objectlist *a, t_objectlist *b) {
    if (!a || !b) return a == b;
    if (a->count != b->count) return 0;
    for (long i = 0; i < a->count; ++i)
        if (a->objects[i] != b->objects[i]) return 0;
    return 1;
}

long objectlist_contains(t_objectlist *x, t_object *o) {
    if (!x) return 0;
    for (long i = 0; i < x->count; ++i)
        if (x->objects[i] == o) return 1;
    return 0;
}

// Each given object must be present, but repeats are not counted. x = [a, b] matches {a, a}: the
// counts are 2 and 2, and a is found both times.
long objectlist_matchlist(t_objectlist *x, long count, t_object **objects) {
    if (!x) return count == 0;
    if (x->count != count) return 0;
    for (long i = 0; i < count; ++i)
        if (!objectlist_contains(x, objects[i])) return 0;
    return 1;
}

// An atom that is not an object fails the match even when the counts agree.
long objectlist_atom_sameobjects(t_objectlist *x, long count, t_atom *atoms) {
    if (!x || x->count != count) return 0;
    for (long i = 0; i < count; ++i)
        if (atom_gettype(atoms + i) != AT_OBJ || atom_getobj(atoms + i) != x->objects[i]) return 0;
    return 1;
}

long objectlist_sameclass(t_objectlist *x) { return objectlist_classname(x) != nullptr; }

// Gives null for an empty list, a null slot anywhere, or any class name differing from the first
// object's.
t_symbol *objectlist_classname(t_objectlist *x) {
    if (!x || x->count < 1 || !x->objects[0]) return nullptr;
    t_symbol *name = object_classname(x->objects[0]);
    for (long i = 1; i < x->count; ++i)
        if (!x->objects[i] || object_classname(x->objects[i]) != name) return nullptr;
    return name;
}

// Candidates are the first object's attribute names, kept in order by compacting the same array. A
// single object keeps attributes it has that are inspectable. With several objects, only objects 1
// to count-1 are tested, and they must also not be unique. When nothing is kept the array is freed
// and the outputs stay null and 0.
void objectlist_getcommonboxattributes(t_objectlist *x, long *count, t_symbol ***names) {
    *count = 0;
    *names = nullptr;
    t_object *first = objectlist_getfirst(x);
    if (!first) return;
    long n = 0;
    t_symbol **cand = nullptr;
    if (object_attr_getnames(first, &n, &cand) != KIVO_ERR_NONE || !cand) return;
    long kept = 0;
    for (long k = 0; k < n; ++k) {
        t_symbol *a = cand[k];
        bool common = true;
        if (x->count == 1) {
            common = object_attr_get(first, a) && object_attr_inspectable(first, a);
        } else {
            for (long i = 1; common && i < x->count; ++i) {
                t_object *o = x->objects[i];
                common = o && object_attr_get(o, a) && object_attr_inspectable(o, a) && !object_attr_unique(o, a);
            }
        }
        if (common) cand[kept++] = a;
    }
    if (kept == 0) {
        sysmem_freeptr(cand);
        return;
    }
    *count = kept;
    *names = cand;
}

// Nothing is given for a mixed-class list or a patcher. Otherwise the first object's inspectable
// names are filtered in place, and the array is freed when none remain.
void objectlist_getcommonobjattributes(t_objectlist *x, long *count, t_symbol ***names) {
    *count = 0;
    *names = nullptr;
    t_object *first = objectlist_getfirst(x);
    if (!first || !objectlist_sameclass(x) || object_classname(first) == olsym("jpatcher")) return;
    long n = 0;
    t_symbol **cand = nullptr;
    if (object_attr_getnames(first, &n, &cand) != KIVO_ERR_NONE || !cand) return;
    long kept = 0;
    for (long k = 0; k < n; ++k)
        if (object_attr_inspectable(first, cand[k])) cand[kept++] = cand[k];
    if (kept == 0) {
        sysmem_freeptr(cand);
        return;
    }
    *count = kept;
    *names = cand;
}

// ---- attribute properties

long objectlist_attr_allbasic(t_objectlist *x, t_symbol *attr) { return ol_all(x, attr, ol_basic); }
long objectlist_attr_alljboxattr(t_objectlist *x, t_symbol *attr) { return ol_all(x, attr, ol_jboxattr); }
long objectlist_attr_allsaveable(t_objectlist *x, t_symbol *attr) { return ol_all(x, attr, object_attr_saveable); }

// Gives 1 at the first non-null object with a non-zero "frozen" attribute-attribute for attr.
long objectlist_attr_anyfrozen(t_objectlist *x, t_symbol *attr) {
    for (long i = 0; x && i < x->count; ++i)
        if (x->objects[i] && attrattr_nonzero(x->objects[i], attr, "frozen")) return 1;
    return 0;
}

// Gives 1 at the first object whose attr is frozen and for which frozen_comparevalue gives 0.
long objectlist_attr_anyfrozen_deviating(t_objectlist *x, t_symbol *attr) {
    for (long i = 0; x && i < x->count; ++i) {
        t_object *o = x->objects[i];
        if (o && attrattr_nonzero(o, attr, "frozen") && !frozen_comparevalue(o, attr)) return 1;
    }
    return 0;
}

// Gives 1 at the first object that has a default for attr and for which defaults_comparevalue
// gives 0.
long objectlist_attr_hasnameddefault_deviating(t_objectlist *x, t_symbol *attr) {
    for (long i = 0; x && i < x->count; ++i) {
        t_object *o = x->objects[i];
        if (o && object_attr_hasdefault(o, attr) && !defaults_comparevalue(o, attr)) return 1;
    }
    return 0;
}

// The outputs are cleared first, so a missing first object or attribute leaves count 0 and atoms
// null. Only the first object is asked.
void objectlist_attr_getenumenabled(t_objectlist *x, t_symbol *attr, long *count, t_atom **atoms) {
    *count = 0;
    *atoms = nullptr;
    t_object *first = objectlist_getfirst(x);
    if (first && object_attr_get(first, attr))
        object_attr_attr_getvalueof(first, attr, olsym("enumenabled"), count, atoms);
}

// ---- acting on every object

void objectlist_attach(t_objectlist *x, t_object *client) {
    // Null slots, a null list and a null client do nothing.
    for (long i = 0; x && client && i < x->count; ++i)
        if (x->objects[i]) object_attach_byptr_register(client, x->objects[i], olsym("box"));
}

void objectlist_detach(t_objectlist *x, t_object *client) {
    for (long i = 0; x && client && i < x->count; ++i)
        if (x->objects[i]) object_detach_byptr(client, x->objects[i]);
}

// Each object is checked against the list as it stands now, so one dropped by an earlier
// notification is skipped.
void objectlist_notify(t_objectlist *x, t_symbol *msg, void *data) {
    // A notified client may change the list (a "free" it passes on): copy.
    std::vector<t_object *> objs(x ? x->objects : nullptr, x ? x->objects + x->count : nullptr);
    for (t_object *o : objs)
        if (objectlist_contains(x, o)) object_notify(o, msg, data);
}

// Patchers, patchlines and boxes are each redrawn their own way; any other object is skipped.
void objectlist_redraw(t_objectlist *x) {
    for (long i = 0; x && i < x->count; ++i) {
        t_object *o = x->objects[i];
        if (!o) continue;
        t_symbol *cls = object_classname(o);
        if (cls == olsym("jpatcher"))
            object_method(o, olsym("redraw"));
        else if (cls == olsym("jpatchline"))
            object_method(o, olsym("notifychanged"));
        else if (jbox_cast(o))
            jbox_redraw(jbox_cast(o));
    }
}

// Does nothing unless the hook is set; the hook gets the list's own array.
void objectlist_show(t_objectlist *x) {
    if (x && x->count > 0 && g_editing_hooks.objectshow)
        g_editing_hooks.objectshow(static_cast<long>(x->count), x->objects, nullptr);
}

// Searches from the end and removes one occurrence only. It detaches only when no other occurrence
// remains: [a, b, a] minus a gives [a, b], and the list stays attached to a.
void objectlist_remove(t_objectlist *x, t_object *o) {
    if (!x) return;
    for (long i = x->count - 1; i >= 0; --i) {
        if (x->objects[i] != o) continue;
        if (x->count == 1) {
            x->count = 0; // keeps its array
        } else {
            std::memmove(x->objects + i, x->objects + i + 1, (x->count - i - 1) * sizeof(t_object *));
            --x->count;
        }
        if (o && !objectlist_contains(x, o)) object_detach_byptr(x, o);
        return;
    }
}

// Works on a copy, and each object gets its own event context rooted at its top patcher, or null
// when it has none.
void objectlist_attr_setvalueof(t_objectlist *x, t_symbol *attr, long count, t_atom *atoms) {
    std::vector<t_object *> objs(x ? x->objects : nullptr, x ? x->objects + x->count : nullptr);
    for (t_object *o : objs) {
        // A setter may free objects of the list (a patcher's content): skip those.
        if (!o || !objectlist_contains(x, o)) continue;
        t_object *patcher = ol_patcher_of(o);
        t_object *top = patcher ? jpatcher_get_toppatcher(patcher) : nullptr;
        eventcontext_begin(0, 0, top, o);
        if (jpatcher_is_patcher(o) && ol_controller_of(o))
            jpatchercontroller_setpatcherattr(ol_controller_of(o), attr, count, atoms);
        else
            object_attr_setvalueof(o, attr, count, atoms);
        eventcontext_end();
    }
}

// One controller call covers every object, with the boxes given as object atoms. A lone dictionary
// atom goes through the dictionary setter. The atom array is freed after the call.
void objectlist_setattr(t_objectlist *x, t_symbol *attr, t_jpatchercontroller *ctl, long count, t_atom *atoms) {
    if (!x || x->count < 1 || !ctl) return;
    long n = 0;
    t_atom *boxes = nullptr;
    if (objectlist_toatoms(x, &n, &boxes) != KIVO_ERR_NONE) return;
    if (count == 1 && atoms && atom_gettype(atoms) == AT_OBJ &&
        object_classname(atom_getobj(atoms)) == olsym("dictionary"))
        jpatchercontroller_dictionary_setattr(ctl, attr, static_cast<t_dictionary *>(atom_getobj(atoms)), 0, n, boxes);
    else
        jpatchercontroller_setattr(ctl, n, boxes, attr, 0, count, atoms);
    sysmem_freeptr(boxes);
}

t_kivo_err objectlist_apply(t_objectlist *x, t_symbol *attr, t_dictionary *attributes) {
    t_object *first = objectlist_getfirst(x);
    if (!first || !attr || !attributes) return KIVO_ERR_GENERIC;
    // Checked before anything changes: a pasted value of the wrong kind
    // is refused for all objects, never applied to some.
    long pc = 0;
    t_atom *pv = nullptr;
    // exact is true when the dictionary holds a value under attr. Without one the kind check is
    // skipped and the all-or-nothing rule rests on the rollback below.
    bool exact = dictionary_copyatoms(attributes, attr, &pc, &pv) == KIVO_ERR_NONE;
    // One snapshot per slot, indexed like boxes because objectlist_toatoms keeps the list's order.
    std::vector<std::vector<t_atom>> before(static_cast<size_t>(x->count));
    bool fits = true;
    for (long i = 0; i < x->count; ++i) {
        t_object *o = x->objects[i];
        long ac = 0;
        t_atom *av = nullptr;
        // A null slot, a missing attribute or a failed read refuses the whole paste before
        // anything changes.
        if (!o || !object_attr_get(o, attr) || object_attr_getvalueof(o, attr, &ac, &av) != KIVO_ERR_NONE) {
            fits = false;
            break;
        }
        before[static_cast<size_t>(i)].assign(av, av + ac);
        if (exact && !ol_kinds_fit(ac, av, pc, pv)) fits = false;
        if (av) sysmem_freeptr(av);
    }
    if (pv) sysmem_freeptr(pv);
    if (!fits) return KIVO_ERR_GENERIC;

    long n = 0;
    t_atom *boxes = nullptr;
    if (objectlist_toatoms(x, &n, &boxes) != KIVO_ERR_NONE) return KIVO_ERR_OUT_OF_MEMORY;
    t_jpatchercontroller *ctl = ol_controller_of(ol_patcher_of(first));
    if (ctl) {
        // Opens one undo step. saveattr with 0 records the old values here and with 1 records the
        // new ones once every object succeeds.
        jpatchercontroller_begintransaction_localized(ctl, olsym("pasteattr"));
        jpatchercontroller_saveattr(ctl, 0, n, boxes, attr);
    }
    bool failed = false;
    for (long i = 0; i < n && !failed; ++i) {
        auto *o = static_cast<t_object *>(atom_getobj(boxes + i));
        // Objects freed while applying are skipped, and the first failure stops the loop.
        if (objectlist_contains(x, o) && dictionary_applyattributes(attributes, o, object_attr_get(o, attr)) != KIVO_ERR_NONE)
            failed = true;
    }
    if (failed) {
        // No entry fitted one of them: the others take their values back.
        for (long i = 0; i < n; ++i) {
            auto *o = static_cast<t_object *>(atom_getobj(boxes + i));
            std::vector<t_atom> &v = before[static_cast<size_t>(i)];
            if (objectlist_contains(x, o)) object_attr_setvalueof(o, attr, static_cast<long>(v.size()), v.data());
        }
        if (ctl) jpatchercontroller_canceltransaction(ctl, 0);
    } else if (ctl) {
        jpatchercontroller_saveattr(ctl, 1, n, boxes, attr);
        jpatchercontroller_endtransaction(ctl);
    }
    sysmem_freeptr(boxes);
    return failed ? KIVO_ERR_GENERIC : KIVO_ERR_NONE;
}

// Each object gets a fresh attribute. One that cannot be added is freed and that object is
// skipped. The result is the first slot's attribute only if slot 0 succeeded, and null otherwise
// even when others succeed.
t_object *objectlist_addattr(t_objectlist *x, t_symbol *name, t_symbol *type, long flags, long count, t_atom *atoms) {
    t_object *firstattr = nullptr;
    for (long i = 0; x && name && i < x->count; ++i) {
        t_object *o = x->objects[i];
        if (!o) continue;
        t_object *a = attribute_new(name->name, type, flags, nullptr, nullptr);
        if (!a) continue;
        if (object_addattr(o, a) != KIVO_ERR_NONE) {
            object_free(a);
            continue;
        }
        object_attr_setvalueof(o, name, count, atoms);
        object_attr_addattr_parse(o, name->name, "instanceattr", olsym("long"), 0, "1");
        if (i == 0) firstattr = object_attr_get(o, name);
    }
    return firstattr;
}

// Null slots and a null list are skipped, as in objectlist_freeze and objectlist_attr_setunits.
void objectlist_deleteattr(t_objectlist *x, t_symbol *name) {
    for (long i = 0; x && i < x->count; ++i)
        if (x->objects[i]) object_deleteattr(x->objects[i], name);
}

void objectlist_freeze(t_objectlist *x, t_symbol *attr, long way) {
    for (long i = 0; x && i < x->count; ++i)
        if (x->objects[i]) object_attr_freeze(x->objects[i], attr, way);
}

void objectlist_attr_setunits(t_objectlist *x, t_symbol *attr, t_symbol *units) {
    for (long i = 0; x && i < x->count; ++i)
        if (x->objects[i]) object_method(x->objects[i], olsym("setunitsym"), attr, units);
}

// ---- names and tabs

t_symbol *objectlist_objectname(t_objectlist *x, long useboxobjects, long blankifseveral) {
    // Null slots are skipped. The first name that differs decides the result. An empty list, or
    // one with only null slots, gives the empty symbol.
    t_symbol *name = nullptr;
    for (long i = 0; x && i < x->count; ++i) {
        if (!x->objects[i]) continue;
        t_symbol *n = ol_name_of(x->objects[i], useboxobjects);
        if (!name)
            name = n;
        else if (n != name)
            return blankifseveral ? olsym("") : gensym_tr("multiple objects");
    }
    return name ? name : olsym("");
}

// Stored as given, not owned, and replaced by each call.
void objectlist_setclasstabs(t_hashtab *classtabs) { s_classtabs = classtabs; }

// The per-class choice is stored only when all objects share a class and a table is set. The
// per-object choice is stored only for a single object, as a symobj in its obex store under
// "inspector_tab". The holder is freed if the store fails.
void objectlist_savetabpreference(t_objectlist *x, t_symbol *tab) {
    if (!x || !tab) return;
    t_symbol *cls = objectlist_classname(x);
    if (cls && s_classtabs) hashtab_storesym(s_classtabs, cls, tab);
    if (x->count == 1 && x->objects[0]) {
        t_object *holder = symobj_new(tab);
        if (holder && object_obex_store(x->objects[0], olsym("inspector_tab"), holder) != KIVO_ERR_NONE)
            object_free(holder);
    }
}

// Gives null when object_alloc fails; otherwise the new object holds s.
t_object *symobj_new(t_symbol *s) {
    auto *x = static_cast<t_ol_symobj *>(object_alloc(ol_symobj_class()));
    if (x) x->s = s;
    return reinterpret_cast<t_object *>(x);
}

// Gives null for a null object, a missing key or a stored object that is not a symobj, so a
// foreign object is never read as one.
t_symbol *object_obex_lookup_symbol(t_object *o, t_symbol *key) {
    t_object *v = nullptr;
    if (!o || object_obex_lookup(o, key, &v) != KIVO_ERR_NONE || !v) return nullptr;
    if (object_class(v) != ol_symobj_class()) return nullptr;
    return reinterpret_cast<t_ol_symobj *>(v)->s;
}
