/*
 * Naming inside a patcher: box identifiers "obj-%ld", the moniker
 * dictionaries that name a box, a cord or a patcher for undo and the
 * editor, the id renames of a paste, the new-object log, box paths and the
 * stack of temporary mark bits.
 *
 * Mark levels: tempmark 0 --push--> 1 --push--> 2 --push--> 4 ...
 *              each pop shifts right; 1 --pop--> 0.
 */
#include "boxes/jbox_internal.h"
#include "kernel/interned.h"
#include "patcher/patcher_model.h"

#include <cstdio>
#include <cstring>

#include "kivo/attr.h"
#include "kernel/classhelp.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dispatch.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/sysmem.h"
#include "kivo/systhread.h"

namespace {

using kivo::classhelp::sym;

// Each moniker starts as an empty dictionary. An allocation failure here makes
// jpatcher_monikerforobject return null.
t_dictionary *new_moniker() {
    return dictionary_new();
}

} // namespace

extern "C" {

// A cord matches only when the source box, outlet, destination box and inlet all agree, and the
// first match wins. Returns null when no cord matches or p is not a patcher.
t_object *jpatcher_findcord(t_object *p, t_object *b1, long outlet, t_object *b2, long inlet) {
    t_jpatcher *x = jpatcher_cast(p);
    t_object *found = nullptr;
    if (!x) return nullptr;
    auto same = [&](t_object *o) {
        auto *c = reinterpret_cast<t_jpatchline_head *>(o);
        return c->pl_box1 == b1 && c->pl_box2 == b2 && c->pl_outletnum == outlet && c->pl_inletnum == inlet;
    };
    // Every connection asks this first: the cords of the end with fewer
    // cords are searched, not the patcher's whole list.
    if (b1 && b2 && !x->freeing_contents) {
        const std::vector<t_object *> &from = jpatcher_cordsofbox(p, b1);
        const std::vector<t_object *> &to = jpatcher_cordsofbox(p, b2);
        // For example, if b1 has 3 cords and b2 has 40, only b1's 3 cords are compared.
        for (t_object *o : from.size() <= to.size() ? from : to)
            if (same(o)) return o;
        // A miss here is returned without walking the full list, because the per-box cord lists
        // are taken as complete.
        return nullptr;
    }
    // Returning true ends the walk. With a null box pointer, this matches cords whose end pointer
    // is also null.
    jpatcher_each(x->lines, [&](t_object *o) {
        auto *c = reinterpret_cast<t_jpatchline_head *>(o);
        if (c->pl_box1 == b1 && c->pl_box2 == b2 && c->pl_outletnum == outlet && c->pl_inletnum == inlet)
            found = o;
        return found != nullptr;
    });
    return found;
}

// A plain cast with no class check: the argument must already be a box.
t_jbox_head *jbox_head(t_object *box) {
    return reinterpret_cast<t_jbox_head *>(box);
}

// Returns the box's b_firstin, or the box itself when that is null.
t_object *jbox_held_object(t_object *box) {
    if (!box) return nullptr;
    t_object *o = jbox_head(box)->b_firstin;
    return o ? o : box;
}

t_symbol *jbox_head_id(t_object *box) {
    return box ? jbox_head(box)->b_id : nullptr;
}

// A table hit is trusted only while the box's b_varname still equals name. A stale entry left
// after a rename is skipped but not removed. A null or empty name returns null.
t_object *jpatcher_getnamedbox(t_object *p, t_symbol *name) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !name || !name->name[0]) return nullptr;
    t_object *box = nullptr;
    if (x->varnames && !hashtab_lookup(x->varnames, name, &box) && box &&
        jbox_head(box)->b_varname == name)
        return box;
    box = nullptr;
    // On the main thread with no notice queued the table is complete and a
    // miss is final: walking on every miss made unique naming quadratic.
    if (systhread_ismainthread() && __atomic_load_n(&x->queued_boxnotify, __ATOMIC_ACQUIRE) == 0) return nullptr;
    jpatcher_each(x->boxes, [&](t_object *b) {
        if (jbox_head(b)->b_varname == name) box = b;
        return box != nullptr;
    });
    return box;
}

// Numbers already in use are skipped, and every call consumes at least one. For example, with
// next_boxid 3 and "obj-3" taken, the result is "obj-4" and next_boxid becomes 5.
t_symbol *jpatcher_newobjid(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return nullptr;
    char buf[40];
    t_symbol *id;
    do {
        std::snprintf(buf, sizeof buf, "obj-%ld", x->next_boxid++);
        id = gensym(buf);
    } while (jpatcher_getboxfromid(p, id));
    return id;
}

// The cached box is checked against its current id, and an entry that no longer matches is
// dropped.
t_object *jpatcher_getboxfromid(t_object *p, t_symbol *id) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !id) return nullptr;
    t_object *box = nullptr;
    if (x->boxids && !hashtab_lookup(x->boxids, id, &box) && box) {
        if (jbox_head_id(box) == id) return box;
        hashtab_chuckkey(x->boxids, id); // the box was renamed since
    }
    box = nullptr;
    // Linking indexes every box that has its identifier by then; unless a
    // box came without one, a miss is final. Walking the list on every miss
    // would make loading a large patcher quadratic.
    t_atom_long unindexed = 0;
    // The list is walked only when there is no id table, or when "#boxids_unindexed" is present
    // and positive. A failed lookup of that entry counts as a final miss.
    if (x->boxids && (object_obex_lookuplong(p, gensym("#boxids_unindexed"), &unindexed) ||
                      unindexed <= 0))
        return nullptr;
    jpatcher_each(x->boxes, [&](t_object *b) {
        if (jbox_head_id(b) == id) box = b;
        return box != nullptr;
    });
    // The cache borrows the box: the unlink takes it out again.
    if (box && x->boxids) hashtab_storeflags(x->boxids, id, box, HASHTAB_FLAG_NOFREE);
    return box;
}

// Returns 1 when box's identifier is id. A null box or null id gives 0.
long jpatcher_findboxfromid(t_object *box, t_symbol *id) {
    return box && id && jbox_head_id(box) == id;
}

// Finds the box through the object's obex entry "#B"; the patcher argument is ignored. Returns
// null when the entry is missing.
t_object *jpatcher_getjboxfromobj(t_object *, t_object *obj) {
    t_object *box = nullptr;
    if (!obj || object_obex_lookup(obj, KSYM("#B"), &box)) return nullptr;
    return box;
}

// The kinds are tried in order: a cord, a patcher, a box, then an object held by a box, which is
// flagged "isfirstin". A cord whose ends lack ids falls through to the free below. The caller gets
// the dictionary.
t_dictionary *jpatcher_monikerforobject(t_object *p, t_object *obj) {
    if (!obj) return nullptr;
    t_symbol *cls = object_classname(obj);
    t_dictionary *d = new_moniker();
    if (!d) return nullptr;
    if (cls == KSYM("jpatchline")) {
        auto *c = reinterpret_cast<t_jpatchline_head *>(obj);
        t_symbol *id1 = jbox_head_id(c->pl_box1), *id2 = jbox_head_id(c->pl_box2);
        if (id1 && id2) {
            dictionary_appendsym(d, KSYM("type"), KSYM("jpatchline"));
            dictionary_appendsym(d, KSYM("box1"), id1);
            dictionary_appendlong(d, KSYM("outletnum"), c->pl_outletnum);
            dictionary_appendsym(d, KSYM("box2"), id2);
            dictionary_appendlong(d, KSYM("inletnum"), c->pl_inletnum);
            return d;
        }
    } else if (t_jpatcher *px = jpatcher_cast(obj)) {
        dictionary_appendsym(d, KSYM("type"), KSYM("jpatcher"));
        dictionary_appendsym(d, KSYM("id"), px->patcherid);
        return d;
    } else if (jbox_cast(obj) && jbox_head_id(obj)) {
        dictionary_appendsym(d, KSYM("type"), KSYM("jbox"));
        dictionary_appendsym(d, KSYM("id"), jbox_head_id(obj));
        return d;
    } else if (t_object *box = jpatcher_getjboxfromobj(p, obj); box && jbox_head_id(box)) {
        dictionary_appendsym(d, KSYM("type"), KSYM("jbox"));
        dictionary_appendsym(d, KSYM("id"), jbox_head_id(box));
        dictionary_appendlong(d, KSYM("isfirstin"), 1);
        return d;
    }
    object_free(d);
    return nullptr;
}

// A non-dictionary object is returned unchanged, so passing a box gives back that box. A
// dictionary without "type" gives null.
t_object *jpatcher_objectformoniker(t_object *p, t_object *obj) {
    if (!obj) return nullptr;
    if (object_classname(obj) != KSYM("dictionary")) return obj;
    auto *d = reinterpret_cast<t_dictionary *>(obj);
    t_symbol *type = nullptr;
    if (dictionary_getsym(d, KSYM("type"), &type) || !type) return nullptr;
    t_jpatcher *x = jpatcher_cast(p);
    if (type == KSYM("jbox")) {
        t_symbol *id = nullptr;
        if (!x || dictionary_getsym(d, KSYM("id"), &id)) return nullptr;
        t_object *box = jpatcher_getboxfromid(p, id);
        t_atom_long first = 0;
        dictionary_getlong(d, KSYM("isfirstin"), &first);
        // A non-zero "isfirstin" gives the box's held object, the reverse of the last branch of
        // jpatcher_monikerforobject.
        return box && first ? jbox_held_object(box) : box;
    }
    if (type == KSYM("jpatchline")) {
        t_symbol *id1 = nullptr, *id2 = nullptr;
        if (!x || dictionary_getsym(d, KSYM("box1"), &id1) || dictionary_getsym(d, KSYM("box2"), &id2))
            return nullptr;
        t_object *b1 = jpatcher_getboxfromid(p, id1), *b2 = jpatcher_getboxfromid(p, id2);
        if (!b1 || !b2) return nullptr;
        // A missing outletnum or inletnum is read as 0.
        t_atom_long out = 0, in = 0;
        dictionary_getlong(d, KSYM("outletnum"), &out);
        dictionary_getlong(d, KSYM("inletnum"), &in);
        return jpatcher_findcord(&x->ob, b1, static_cast<long>(out), b2, static_cast<long>(in));
    }
    if (type == KSYM("jpatcher")) {
        t_symbol *id = nullptr;
        if (dictionary_getsym(d, KSYM("id"), &id)) return nullptr;
        // Patchers are found by their global id, so p is not needed here.
        return jpatcher_frompatcherid(id);
    }
    return nullptr;
}

// An object atom is read as a moniker, or passed through when it is not a dictionary; a symbol
// atom is read as a box id. Any other atom type gives null.
t_object *jpatcher_boxfromatom(t_object *p, const t_atom *a) {
    if (!a) return nullptr;
    if (a->type == AT_OBJ) return jpatcher_objectformoniker(p, a->value.w_obj);
    if (a->type == AT_SYM) return jpatcher_getboxfromid(p, a->value.w_sym);
    return nullptr;
}

// The same pointer gives 1 even for non-dictionaries. Box monikers compare by "id" only, so
// "isfirstin" is ignored; cords compare all four fields. Two distinct patcher monikers always give
// 0.
long jpatcher_comparemonikers(t_object *a, t_object *b) {
    if (a == b) return 1;
    if (!a || !b || object_classname(a) != KSYM("dictionary") ||
        object_classname(b) != KSYM("dictionary"))
        return 0;
    auto *da = reinterpret_cast<t_dictionary *>(a), *db = reinterpret_cast<t_dictionary *>(b);
    t_symbol *ta = nullptr, *tb = nullptr;
    if (dictionary_getsym(da, KSYM("type"), &ta) || dictionary_getsym(db, KSYM("type"), &tb) ||
        ta != tb)
        return 0;
    auto same_sym = [&](const char *key) {
        t_symbol *x = nullptr, *y = nullptr;
        return !dictionary_getsym(da, sym(key), &x) && !dictionary_getsym(db, sym(key), &y) &&
               x == y;
    };
    auto same_long = [&](const char *key) {
        t_atom_long x = 0, y = 0;
        return !dictionary_getlong(da, sym(key), &x) && !dictionary_getlong(db, sym(key), &y) &&
               x == y;
    };
    if (ta == KSYM("jbox")) return same_sym("id");
    if (ta == KSYM("jpatchline"))
        return same_sym("box1") && same_sym("box2") && same_long("outletnum") &&
               same_long("inletnum");
    return 0;
}

// Symbols compare by pointer. Objects match when they are the same pointer, or when both are box
// monikers with the same id. A box id symbol against a moniker of that same box gives 0, because
// the atom types differ.
long jpatcher_compareboxatoms(const t_atom *a, const t_atom *b) {
    if (!a || !b || a->type != b->type) return 0;
    if (a->type == AT_SYM) return a->value.w_sym == b->value.w_sym;
    if (a->type != AT_OBJ) return 0;
    t_object *oa = a->value.w_obj, *ob = b->value.w_obj;
    if (oa == ob) return 1;
    if (!oa || !ob || object_classname(oa) != KSYM("dictionary") ||
        object_classname(ob) != KSYM("dictionary"))
        return 0;
    auto *da = reinterpret_cast<t_dictionary *>(oa), *db = reinterpret_cast<t_dictionary *>(ob);
    t_symbol *ta = nullptr, *tb = nullptr, *ia = nullptr, *ib = nullptr;
    return !dictionary_getsym(da, KSYM("type"), &ta) && !dictionary_getsym(db, KSYM("type"), &tb) &&
           ta == KSYM("jbox") && tb == ta && !dictionary_getsym(da, KSYM("id"), &ia) &&
           !dictionary_getsym(db, KSYM("id"), &ib) && ia == ib;
}

t_object *jpatcher_frompatcherid(t_symbol *id) {
    return id ? jpatcher_find_by_id(id) : nullptr;
}

// `namechanges` holds the id-rename dictionary (old name -> new name) for
// the length of one outermost paste.
t_dictionary *jpatcher_namechanges(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    return x ? x->namechanges : nullptr;
}

// The old entry is deleted first, so only the latest mapping is kept. For example, obj-1 to obj-5
// followed by obj-1 to obj-7 leaves obj-7.
void jpatcher_appendnamechange(t_object *p, t_symbol *oldname, t_symbol *newname) {
    t_dictionary *d = jpatcher_namechanges(p);
    if (!d || !oldname || !newname) return;
    dictionary_deleteentry(d, oldname);
    dictionary_appendsym(d, oldname, newname);
}

// Returns name itself when there is no rename table or no entry for it.
t_symbol *jpatcher_getnamechange(t_object *p, t_symbol *name) {
    t_dictionary *d = jpatcher_namechanges(p);
    t_symbol *changed = nullptr;
    if (d && name && !dictionary_getsym(d, name, &changed) && changed) return changed;
    return name;
}

// Calling this again while a log exists keeps that log, so logging is not nested. The result is
// always 0.
long jpatcher_beginlognewobjects(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (x && !x->newobject_log) {
        x->newobject_log = linklist_new();
        // The log borrows its boxes.
        if (x->newobject_log) linklist_flags(x->newobject_log, LINKLIST_FLAG_NOFREE);
    }
    return 0;
}

void jpatcher_appendnewobject(t_object *p, t_object *box) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !x->newobject_log || !box) return;
    void *last = nullptr;
    // A box equal to the last entry is not appended again. Non-adjacent repeats of the same box
    // are kept.
    if (!linklist_last(x->newobject_log, &last) && last == box) return;
    linklist_append(x->newobject_log, box);
}

void jpatcher_removenewobject(t_object *p, t_object *box) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !x->newobject_log || !box) return;
    // The loop repeats until linklist_chuckobject finds nothing more, so every occurrence of the
    // box is removed.
    while (!linklist_chuckobject(x->newobject_log, box)) {
    }
}

// Fills a new array of object atoms in log order, which the caller frees with sysmem_freeptr. An
// empty or missing log gives -1 and leaves count and atoms as they were.
long jpatcher_getnewobjects(t_object *p, long *count, t_atom **atoms) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !count || !atoms || !x->newobject_log) return -1;
    t_atom_long n = linklist_getsize(x->newobject_log);
    if (n <= 0) return -1;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(n * sizeof(t_atom))));
    if (!av) return -1;
    long i = 0;
    jpatcher_each(x->newobject_log, [&](t_object *b) {
        if (i < n) atom_setobj(av + i++, b);
        return false;
    });
    n = i;
    *count = static_cast<long>(n);
    *atoms = av;
    return 0;
}

long jpatcher_getnewobjectssize(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    return x && x->newobject_log ? static_cast<long>(linklist_getsize(x->newobject_log)) : 0;
}

// The boxes outlive the log, because it was made with LINKLIST_FLAG_NOFREE. A later
// jpatcher_appendnewobject does nothing until logging begins again.
long jpatcher_endlognewobjects(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (x && x->newobject_log) {
        object_free(x->newobject_log);
        x->newobject_log = nullptr;
    }
    return 0;
}

// A patcher with a box gives that box's "boxpath", or an empty symbol. Otherwise the path is found
// through assoc's box or its owner's box, using "boxpath" and falling back to the box id. Every
// failure gives an empty symbol.
t_symbol *jpatcher_get_boxpath(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return gensym("");
    if (x->box) return object_attr_getsym(x->box, KSYM("boxpath")) ? object_attr_getsym(x->box, KSYM("boxpath")) : gensym("");
    if (!x->assoc) return gensym("");
    t_object *box = jpatcher_getjboxfromobj(p, x->assoc);
    if (!box) {
        t_object *owner = object_attr_getobj(x->assoc, KSYM("owner"));
        if (owner) box = jpatcher_getjboxfromobj(p, owner);
    }
    if (!box) return gensym("");
    t_symbol *path = object_attr_getsym(box, KSYM("boxpath"));
    if (!path) path = jbox_head_id(box) ? jbox_head_id(box) : gensym("");
    // When assoc answers "getindex" with a non-negative index, it is appended, giving "obj-4.2"
    // for path obj-4 and index 2. A negative index keeps the plain path.
    if (method m = object_getmethod(x->assoc, KSYM("getindex"))) {
        using getindex_fn = t_atom_long (*)(t_object *, t_object *);
        auto fn = reinterpret_cast<getindex_fn>(reinterpret_cast<void (*)()>(m));
        t_atom_long index = fn(x->assoc, p);
        if (index >= 0) {
            char buf[2048];
            std::snprintf(buf, sizeof buf, "%s.%lld", path->name, static_cast<long long>(index));
            return gensym(buf);
        }
    }
    return path;
}

void jpatcher_box_pushtemp(t_object *p) {
    // Each level is its own bit. For example, three pushes from 0 give 1, 2, then 4.
    if (t_jpatcher *x = jpatcher_cast(p)) x->tempmark = x->tempmark ? x->tempmark << 1 : 1;
}

void jpatcher_box_poptemp(t_object *p) {
    // Popping at level 0 leaves 0.
    if (t_jpatcher *x = jpatcher_cast(p)) x->tempmark >>= 1;
}

void jpatcher_box_cleartemp(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return;
    // jbox_cleartemp always returns 0, so every box loses the bit of the current level.
    jpatcher_each(x->boxes, [&](t_object *b) { return jbox_cleartemp(b, p) != 0; });
}

// Only the bit of the current level is changed. At level 0 the mask is 0, so nothing changes.
void jpatcher_box_settemp(t_object *p, t_object *box, long on) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !box) return;
    if (on)
        jbox_head(box)->b_temp |= x->tempmark;
    else
        jbox_head(box)->b_temp &= ~x->tempmark;
}

long jpatcher_box_checktemp(t_object *p, t_object *box) {
    t_jpatcher *x = jpatcher_cast(p);
    // Returns the masked bit itself, which can be 4 rather than 1, or 0.
    return x && box ? jbox_head(box)->b_temp & x->tempmark : 0;
}

// Each atom is resolved as a box id or moniker. Only boxes found in this patcher's box list are
// marked.
void jpatcher_box_marktemp(t_object *p, long argc, t_atom *argv) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return;
    if (!x->tempmark) {
        bug("jpatcher_box_marktemp: not inside jpatcher_box_pushtemp!");
        return;
    }
    for (long i = 0; i < argc && argv; ++i) {
        t_object *box = jpatcher_boxfromatom(p, argv + i);
        // A moniker with "isfirstin" names the object; marks live on boxes.
        if (box && !jbox_cast(box)) box = jpatcher_getjboxfromobj(p, box);
        if (box && linklist_objptr2nodeptr(x->boxes, box)) jpatcher_box_settemp(p, box, 1);
    }
}

// Returns 0, matching the callback shape of jpatcher_each, so a walk with it goes on through every
// box.
long jbox_cleartemp(t_object *box, void *patcher) {
    t_jpatcher *x = jpatcher_cast(static_cast<t_object *>(patcher));
    if (box && x) jbox_head(box)->b_temp &= ~x->tempmark;
    return 0;
}

// Counts against the mark level of the box's own patcher, not the one passed to a walk.
long jbox_counttemp(t_object *box, void *counter) {
    auto *c = static_cast<long *>(counter);
    if (!box || !c) return 0;
    t_jpatcher *x = jpatcher_cast(jbox_head(box)->b_patcher);
    if (x && (jbox_head(box)->b_temp & x->tempmark)) ++*c;
    return 0;
}

// A cord has a single flag with no levels, so it is cleared whatever the patcher's tempmark is.
long jpatchline_cleartemp(t_object *cord, void *) {
    if (cord) reinterpret_cast<t_jpatchline_head *>(cord)->pl_temp = 0;
    return 0;
}

long jpatchline_counttemp(t_object *cord, void *counter) {
    auto *c = static_cast<long *>(counter);
    if (cord && c && reinterpret_cast<t_jpatchline_head *>(cord)->pl_temp) ++*c;
    return 0;
}

// Only object atoms are used. Each must resolve to a cord in this patcher's cord list, and the
// flag is set whatever the mark level.
void jpatcher_patchline_marktemp(t_object *p, long argc, t_atom *argv) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return;
    for (long i = 0; i < argc && argv; ++i) {
        if (argv[i].type != AT_OBJ) continue;
        t_object *cord = jpatcher_objectformoniker(p, argv[i].value.w_obj);
        if (cord && object_classname(cord) == KSYM("jpatchline") &&
            linklist_objptr2nodeptr(x->lines, cord))
            reinterpret_cast<t_jpatchline_head *>(cord)->pl_temp = 1;
    }
}

// A new array is allocated only when *out is null; otherwise the atoms are copied into the
// existing *out. The copy is of the atoms themselves, so objects and symbols inside them are
// shared, not duplicated. With argc 0 the result is 0 and *out is left as it was.
long atom_copyargv(long argc, const t_atom *argv, t_atom **out) {
    if (!out || argc < 0 || (argc && !argv)) return -1;
    if (argc == 0) return 0;
    if (!*out) {
        *out = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(argc * sizeof(t_atom))));
        if (!*out) return -1;
    }
    std::memcpy(*out, argv, argc * sizeof(t_atom));
    return 0;
}

// With count 0, ac becomes 0 and the array is kept. When allocation fails, -1 is returned and *av
// and *ac keep their old values.
long jpatcher_atomrealloc(long count, long *ac, t_atom **av) {
    if (!ac || !av || count < 0) return -1;
    if (count == 0) {
        *ac = 0;
        return 0;
    }
    auto bytes = static_cast<long>(count * sizeof(t_atom));
    auto *n = reinterpret_cast<t_atom *>(*av ? sysmem_resizeptr(*av, bytes) : sysmem_newptr(bytes));
    if (!n) return -1;
    *av = n;
    *ac = count;
    return 0;
}

} // extern "C"
