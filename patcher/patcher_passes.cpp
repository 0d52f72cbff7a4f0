/*
 * How a patcher tells its views what changed, keeps its lists of views,
 * boxes and cords, flushes pending box redraws, defers cord updates during
 * bulk moves, and sends its boxes the load-, close- and free-time messages.
 *
 * Notifications may start on any thread; the work that touches views,
 * tables or cords runs on the main thread through defer. The scripting-name
 * connections of pvars run from the low-priority queue.
 *
 * Load-time passes, once per queue-service pass and patcher:
 *   pass 0: "preset" objects; pass 1: everything else; pass 2: "loadbang",
 *   "loadmess" and "patcherargs" -- so initial values are in place before
 *   the load-time messages go out.
 */
#include "patcher/patcher_model.h"
#include "patcher/patcher_workspace.h"
#include "patcher/patcher_queries.h"
#include "patcher/patcher_hooks.h"
#include "patcher/patcher_messages.h"

#include <unordered_map>
#include <vector>

#include "kernel/interned.h"
#include "runtime/hashtab_internal.h"
#include "kivo/attr.h"
#include "kernel/classhelp.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dispatch.h"
#include "kivo/eventcontext.h"
#include "kivo/obex.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "kivo/systhread.h"

namespace {

using kivo::classhelp::sym;
using kivo::classhelp::M;

using objfn = void *(*)(t_object *);
using objsymfn = void *(*)(t_object *, t_symbol *);

// Calls a method only when the object has it, so that a missing one posts
// nothing.
bool call_if(t_object *x, t_symbol *s) {
    if (!x) return false;
    method m = zgetfn(x, s);
    if (!m) return false;
    reinterpret_cast<objfn>(reinterpret_cast<void (*)()>(m))(x);
    return true;
}

// Returns the list's items as a separate vector, so a walk over it is not upset when boxes, cords
// or views are added or removed during the walk.
std::vector<t_object *> snapshot(t_linklist *list) {
    return jpatcher_items(list);
}

// Sends the same selector and arguments to every view in a snapshot of the view list; the results
// of the calls are dropped.
void send_views(t_jpatcher *x, t_symbol *msg, short argc, t_atom *argv) {
    for (t_object *view : snapshot(x->views))
        object_method_typed(view, msg, argc, argv, nullptr);
}

// A cord whose box moved brings its ends up to date and straightens.
void update_cord(t_object *cord) {
    jpatchline_boxmoved(cord);
}

using CordIndex = std::unordered_map<t_object *, std::vector<t_object *>>;

// Files a cord under each of its end boxes; a cord from a box to itself is filed once, and a null
// end is skipped.
void index_add(CordIndex &index, t_object *cord) {
    auto *h = reinterpret_cast<t_jpatchline_head *>(cord);
    if (h->pl_box1) index[h->pl_box1].push_back(cord);
    if (h->pl_box2 && h->pl_box2 != h->pl_box1) index[h->pl_box2].push_back(cord);
}

void free_cords_of(t_jpatcher *x, t_object *box) {
    // A copy: freeing a cord takes it out of the index.
    const std::vector<t_object *> cords = jpatcher_cordsofbox(&x->ob, box);
    for (t_object *c : cords) {
        // The cord leaves the patcher's cord list before it is freed, so no later walk of x->lines
        // meets it.
        linklist_chuckobject(x->lines, c);
        object_free(c);
    }
}

// Runs from the low-priority queue with s as "connectsym" or "disconnectsym" and the name as its
// one argument. It calls that method, with the name, on each pvar that has it. After a connect it
// also tells the patcher's listeners "varname_set" with the name.
void pvars_each(void *target, t_symbol *s, short argc, t_atom *argv) {
    auto *p = static_cast<t_object *>(target);
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || argc < 1) return;
    t_symbol *name = atom_getsym(argv);
    for (t_object *pv : snapshot(x->pvars)) {
        method m = zgetfn(pv, s);
        if (m) reinterpret_cast<objsymfn>(reinterpret_cast<void (*)()>(m))(pv, name);
    }
    if (s == KSYM("connectsym")) object_notify(p, KSYM("varname_set"), name);
}

// The name table has a fixed number of slots: rebuilt with more as the
// names grow, like the identifier table.
void grow_varnames(t_jpatcher *x) {
    // The old table is freed and replaced only when a bigger one comes back; on a null result the
    // current table stays in use.
    if (t_hashtab *bigger = hashtab_grown(x->varnames, HASHTAB_FLAG_NOFREE, HASHTAB_FLAG_NOFREE)) {
        object_free(x->varnames);
        x->varnames = bigger;
    }
}

// Main-thread body of a box notification: argv[0] is the notification name and argv[1] the box. It
// updates the name table and the pvar connections, forwards the notification to every view, and
// then frees or updates the box's cords. Fewer than two atoms, or a null box, does nothing.
void doboxnotify(void *target, t_symbol *, short argc, t_atom *argv) {
    auto *p = static_cast<t_object *>(target);
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || argc < 2) return;
    t_symbol *what = atom_getsym(argv);
    auto *box = static_cast<t_object *>(atom_getobj(argv + 1));
    if (!box) return;
    t_jbox_head *h = jbox_head(box);
    if (what == KSYM("free")) {
        jpatcher_removenewobject(p, box);
        // last_box must not keep pointing at a box that is being freed.
        if (x->last_box == box) x->last_box = nullptr;
    }
    if (what == KSYM("free") || what == KSYM("varname_unset")) {
        t_symbol *name = h->b_varname;
        if (name && name->name[0]) {
            object_notify(p, KSYM("varname_unset"), name);
            t_object *held = nullptr;
            // A zero return means the name was found. The entry is removed only when it still maps
            // to this box, so another box that now holds the same name keeps its entry.
            if (x->varnames && !hashtab_lookup(x->varnames, name, &held) && held == box)
                hashtab_chuckkey(x->varnames, name);
            jpatcher_namehint_freed(p, name);
            t_atom a;
            atom_setsym(&a, name);
            defer_low(p, pvars_each, KSYM("disconnectsym"), 1, &a);
        }
    } else if (what == KSYM("varname_set")) {
        t_symbol *name = h->b_varname;
        if (name && name->name[0]) {
            // The table is made on the first name set, with its values marked not to be freed,
            // because it only refers to boxes the patcher owns.
            if (!x->varnames && (x->varnames = hashtab_new(0)))
                hashtab_flags(x->varnames, HASHTAB_FLAG_NOFREE);
            grow_varnames(x);
            if (x->varnames) hashtab_storeflags(x->varnames, name, box, HASHTAB_FLAG_NOFREE);
            // Pvars are connected only once a loadbang has run, and not while a top-level patcher
            // is loading.
            if (!jpatcher_is_tlp_loading(p) && x->loadbang_serial) {
                t_atom a;
                atom_setsym(&a, name);
                defer_low(p, pvars_each, KSYM("connectsym"), 1, &a);
            }
        }
    }
    // Views hear of every box notification, including those that were not handled above.
    send_views(x, KSYM("boxnotify"), argc, argv);
    // While the patcher frees its contents it frees the cords itself.
    if (x->freeing_contents) return;
    if (what == KSYM("free")) {
        free_cords_of(x, box);
    } else if (what == KSYM("patching_rect")) {
        // During a bulk move the box is only marked. jpatcher_finishbulkupdate then updates each
        // affected cord once, instead of once per move.
        if (x->bulkupdate) {
            jpatcher_box_settemp(p, box, 1);
        } else {
            // A copy: the reference returned points into the cord index, which linking, unlinking
            // and jpatcher_cordschanged alter.
            const std::vector<t_object *> cords = jpatcher_cordsofbox(p, box);
            for (t_object *c : cords) update_cord(c);
        }
    }
}

void dolinenotify(void *target, t_symbol *, short argc, t_atom *argv) {
    t_jpatcher *x = jpatcher_cast(static_cast<t_object *>(target));
    // Forwarded only when both the notification name and the cord are present.
    if (x && argc >= 2) send_views(x, KSYM("linenotify"), argc, argv);
}

void dopatchernotify(void *target, t_symbol *, short argc, t_atom *argv) {
    t_jpatcher *x = jpatcher_cast(static_cast<t_object *>(target));
    // Forwarded only when both the notification name and the object are present.
    if (x && argc >= 2) send_views(x, KSYM("patchernotify"), argc, argv);
}

// Packs the notification name and the object into two atoms and defers fn with them to the main
// thread. It does nothing for a non-patcher or a null name.
void notify_pass(t_object *p, t_deferfn fn, t_symbol *s, t_object *what) {
    if (!jpatcher_cast(p) || !s) return;
    t_atom av[2];
    atom_setsym(av, s);
    atom_setobj(av + 1, what);
    defer(p, fn, nullptr, 2, av);
}

void doboxnotify_queued(void *target, t_symbol *s, short argc, t_atom *argv) {
    if (t_jpatcher *x = jpatcher_cast(static_cast<t_object *>(target)))
        __atomic_fetch_sub(&x->queued_boxnotify, 1, __ATOMIC_ACQ_REL);
    doboxnotify(target, s, argc, argv);
}

// The identifier table has a fixed number of slots; a patcher of tens of
// thousands of boxes would make every lookup walk a long chain. Rebuild it
// with more slots from the box list as the patcher grows.
void grow_boxids(t_jpatcher *x) {
    // Without a table there is nothing to grow.
    if (!x->boxids) return;
    t_atom_long n = linklist_getsize(x->boxes);
    // The table is rebuilt only when there are more than twice as many boxes as slots. For
    // example, with 100 slots and 201 boxes, it is rebuilt with 805 slots; at 200 boxes it stays
    // as it is.
    if (n <= 2 * x->boxids->slotcount) return;
    t_hashtab *bigger = hashtab_new(static_cast<long>(n * 4 + 1));
    if (!bigger) return;
    // Like the name table, the rebuilt table only refers to boxes and must not free them.
    hashtab_flags(bigger, HASHTAB_FLAG_NOFREE);
    jpatcher_each(x->boxes, [&](t_object *b) {
        if (t_symbol *id = jbox_head_id(b)) hashtab_storeflags(bigger, id, b, HASHTAB_FLAG_NOFREE);
        return false;
    });
    object_free(x->boxids);
    x->boxids = bigger;
}

// The load-time passes in the order jpatcher_loadbang runs them.
enum class Pass { Preset, Others, Loaders };

// Each class name falls into exactly one pass: "preset", one of the three loader classes, or
// everything else. The symbols are looked up once and then kept.
bool in_pass(t_symbol *cls, Pass pass) {
    static t_symbol *const preset = gensym("preset"), *const loadbang = gensym("loadbang"),
                           *const loadmess = gensym("loadmess"),
                           *const patcherargs = gensym("patcherargs");
    bool loader = cls == loadbang || cls == loadmess || cls == patcherargs;
    switch (pass) {
    case Pass::Preset: return cls == preset;
    case Pass::Loaders: return loader;
    case Pass::Others: return cls != preset && !loader;
    }
    return false;
}

void freebang(t_object *p, int depth) {
    t_jpatcher *x = jpatcher_cast(p);
    // freebang_sent makes each patcher send freebang at most once. This also ends the recursion
    // when patchers reach each other in a cycle.
    if (!x || x->freebang_sent) return;
    // Inner patchers first, so that they see their surroundings intact.
    if (depth < 256) {
        for (t_object *box : snapshot(x->boxes)) {
            t_object *held = jbox_head(box)->b_firstin;
            if (!held) continue;
            t_object *subs[64];
            // At most 64 subpatchers per box are visited.
            long n = jpatcher_subpatchers_of(held, nullptr, subs, 64);
            for (long k = 0; k < n; ++k)
                if (subs[k] != p) freebang(subs[k], depth + 1);
        }
    }
    // Only held objects that have a "freebang" method are called.
    for (t_object *box : snapshot(x->boxes)) call_if(jbox_held_object(box), KSYM("freebang"));
    x->freebang_sent = 1;
}

} // namespace

extern "C" {

void jpatcher_boxnotify(t_object *p, t_object *box, t_symbol *s) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !s) return;
    // On the main thread the work is deferred directly.
    if (systhread_ismainthread()) {
        notify_pass(p, doboxnotify, s, box);
        return;
    }
    // Off the main thread the counter is raised before the notification is queued;
    // doboxnotify_queued lowers it again when the notification runs.
    __atomic_fetch_add(&x->queued_boxnotify, 1, __ATOMIC_ACQ_REL);
    notify_pass(p, doboxnotify_queued, s, box);
}

void jpatcher_linenotify(t_object *p, t_object *cord, t_symbol *s) {
    notify_pass(p, dolinenotify, s, cord);
}

void jpatcher_patchernotify(t_object *p, t_symbol *s) {
    notify_pass(p, dopatchernotify, s, p);
}

// View notifications are accepted and ignored.
void jpatcher_viewnotify(t_object *, t_object *, t_symbol *) {}

void jpatcher_linkview(t_object *p, t_object *view) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !view) return;
    // New views go to the end, so index 0 of jpatcher_getnthview stays the first view linked.
    linklist_append(x->views, view);
    // To hear of selections and moves in it (a registered view only).
    if (object_findregisteredbyptr(nullptr, nullptr, view) == KIVO_ERR_NONE) object_attach_byptr(p, view);
}

void jpatcher_unlinkview(t_object *p, t_object *view) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !view) return;
    // Even while the contents go: the view must not call a freed patcher.
    object_detach_byptr(p, view);
    jpatcher_viewmsgs_unlinkview(p, view);
    // While the contents are being freed, the view list is left alone, and only the detach and the
    // view-message cleanup happen.
    if (!x->freeing_contents) linklist_chuckobject(x->views, view);
}

void jpatcher_linkbox(t_object *p, t_object *box) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !box) return;
    // New boxes go to the front of the list, so list order is newest first.
    linklist_insertindex(x->boxes, box, 0);
    // The table is grown before the new id is stored, so the id lands in the rebuilt table.
    grow_boxids(x);
    t_symbol *id = jbox_head_id(box);
    t_object *other = nullptr;
    if (id && x->boxids) {
        // A nonzero lookup result means the id is absent, and only then is it stored. A box whose
        // id is already held leaves the table unchanged, and the first holder keeps the id.
        if (hashtab_lookup(x->boxids, id, &other))
            hashtab_storeflags(x->boxids, id, box, HASHTAB_FLAG_NOFREE);
    } else {
        // Lookups must walk the list from now on to find this box.
        t_atom_long n = 0;
        object_obex_lookuplong(p, KSYM("#boxids_unindexed"), &n);
        object_obex_storelong(p, KSYM("#boxids_unindexed"), n + 1);
    }
}

void jpatcher_unlinkbox(t_object *p, t_object *box) {
    t_jpatcher *x = jpatcher_cast(p);
    // Nothing is unlinked while the patcher is freeing its contents.
    if (!x || !box || x->freeing_contents) return;
    linklist_chuckobject(x->boxes, box);
    t_symbol *id = jbox_head_id(box);
    t_object *cached = nullptr;
    // The id is removed only when it maps to this very box, so a box with a duplicate id does not
    // take away the first holder's entry.
    if (id && x->boxids && !hashtab_lookup(x->boxids, id, &cached) && cached == box)
        hashtab_chuckkey(x->boxids, id);
}

// Returns the cords that touch a box. The index is built from the cord list on first use. The
// returned reference stays good only until the index changes, so callers that act on the cords
// copy it. A null box, a non-patcher, a patcher that is freeing its contents, or a box without
// cords all get the shared empty vector.
extern "C++" const std::vector<t_object *> &jpatcher_cordsofbox(t_object *p, t_object *box) {
    static const std::vector<t_object *> none;
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !box || x->freeing_contents) return none;
    auto *index = static_cast<CordIndex *>(x->cordindex);
    if (!index) {
        index = new CordIndex;
        jpatcher_each(x->lines, [&](t_object *c) {
            index_add(*index, c);
            return false;
        });
        x->cordindex = index;
    }
    auto it = index->find(box);
    return it == index->end() ? none : it->second;
}

// Drops the whole index; the next jpatcher_cordsofbox builds it again from x->lines.
void jpatcher_cordschanged(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !x->cordindex) return;
    delete static_cast<CordIndex *>(x->cordindex);
    x->cordindex = nullptr;
}

// A cord that comes or goes updates the index in place (when there is
// one): dropping it instead made removing or restoring n connected boxes
// rebuild it n times.
void jpatcher_linkline(t_object *p, t_object *cord) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !cord) return;
    // Cords, like boxes, go to the front of their list.
    linklist_insertindex(x->lines, cord, 0);
    if (auto *index = static_cast<CordIndex *>(x->cordindex)) index_add(*index, cord);
}

void jpatcher_unlinkline(t_object *p, t_object *cord) {
    t_jpatcher *x = jpatcher_cast(p);
    // During content freeing the patcher frees its cords itself, so nothing is changed here.
    if (!x || !cord || x->freeing_contents) return;
    linklist_chuckobject(x->lines, cord);
    if (auto *index = static_cast<CordIndex *>(x->cordindex)) {
        auto *h = reinterpret_cast<t_jpatchline_head *>(cord);
        // Both ends are visited; for a cord from a box to itself, the second visit finds the cord
        // already gone, which is harmless.
        for (t_object *box : {h->pl_box1, h->pl_box2}) {
            auto it = box ? index->find(box) : index->end();
            if (it == index->end()) continue;
            std::erase(it->second, cord);
            // Emptied entries are erased, so the index only holds boxes that still have cords.
            if (it->second.empty()) index->erase(it);
        }
    }
}

void jpatcher_redrawpendingnow(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return;
    for (t_object *box : snapshot(x->boxes)) {
        t_jbox_head *h = jbox_head(box);
        // Bit 1 of the pending level picks the notification: a level of 3 sends "redrawcontents",
        // and a level of 2 sends "redraw".
        unsigned char pending = h->b_redrawlevel;
        if (!pending) continue;
        // The level is cleared before notifying, so a redraw requested during the notification is
        // kept for the next flush.
        h->b_redrawlevel = 0;
        jpatcher_boxnotify(p, box, sym((pending & 1) ? "redrawcontents" : "redraw"));
    }
}

void jpatcher_redraw_boxes_hook(t_jpatcher *x) {
    jpatcher_redrawpendingnow(&x->ob);
}

void jpatcher_beginbulkupdate(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return;
    // The box marks of an outer bulk update are saved and cleared. jpatcher_finishbulkupdate
    // restores them with the pop, so bulk updates can nest.
    jpatcher_box_pushtemp(p);
    jpatcher_box_cleartemp(p);
    x->bulkupdate = 1;
}

void jpatcher_finishbulkupdate(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return;
    for (t_object *c : snapshot(x->lines)) {
        auto *h = reinterpret_cast<t_jpatchline_head *>(c);
        // A cord is updated once if either end box moved during the bulk update, even when both
        // ends moved.
        if (jpatcher_box_checktemp(p, h->pl_box1) || jpatcher_box_checktemp(p, h->pl_box2))
            update_cord(c);
    }
    jpatcher_box_poptemp(p);
    x->bulkupdate = 0;
}

t_object *jpatcher_getnthview(t_object *p, long index) {
    t_jpatcher *x = jpatcher_cast(p);
    // A negative index gives null; an index past the end is left to linklist_getindex.
    if (!x || index < 0) return nullptr;
    return static_cast<t_object *>(linklist_getindex(x->views, index));
}

long jpatcher_loadbang(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return 0;
    long serial = static_cast<long>(serialno());
    // Once per serial number: a second loadbang with the same serial returns at once. The stored
    // serial also tells doboxnotify that pvars may now be connected.
    if (serial == x->loadbang_serial) return 0;
    x->loadbang_serial = serial;
    object_notify(p, KSYM("loadbang_start"), nullptr);
    object_notify(p, KSYM("loadbang_parameter"), nullptr);
    static const char *const before[] = {"loadbang_pattr", "loadbang_internal",
                                         "loadbang_loadbang"};
    const Pass passes[] = {Pass::Preset, Pass::Others, Pass::Loaders};
    for (int i = 0; i < 3; ++i) {
        // before[i] is sent just before passes[i] runs: "loadbang_pattr" before presets,
        // "loadbang_internal" before the others, and "loadbang_loadbang" before the loaders.
        object_notify(p, sym(before[i]), nullptr);
        // Boxes made or freed by a load-time message do not upset the walk.
        for (t_object *box : snapshot(x->boxes)) {
            t_object *obj = jbox_held_object(box);
            if (!in_pass(object_classname(obj), passes[i])) continue;
            // The box is asked first. The held object is asked only when the box has no loadbang
            // method and the object is not the box itself, so no object is banged twice.
            if (!call_if(box, _sym(loadbang)) && obj != box) call_if(obj, _sym(loadbang));
        }
    }
    object_notify(p, KSYM("loadbang_end"), nullptr);
    // A restored snapshot tells "aftersnapshotrestore" itself.
    const long restored =
        g_patcher_hooks.snapshots_initial_restore ? g_patcher_hooks.snapshots_initial_restore(p) : 0;
    // When no snapshot-restore hook is installed, or it reports nothing restored, the patcher
    // sends "aftersnapshotrestore" itself.
    if (!restored) object_notify(p, KSYM("aftersnapshotrestore"), nullptr);
    return 0;
}

long jpatcher_closebang(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return 0;
    for (t_object *box : snapshot(x->boxes)) {
        t_object *obj = jbox_held_object(box);
        // Each held object that has "closebang" gets it, with the "bang" symbol as its argument.
        if (method m = zgetfn(obj, KSYM("closebang")))
            reinterpret_cast<objsymfn>(reinterpret_cast<void (*)()>(m))(obj, _sym(bang));
    }
    return 0;
}

void jpatcher_freebang(t_object *p) {
    freebang(p, 0);
}

long jpatcher_is_tlp_loading(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    // Only a patcher whose constructing bit 1 is set can be loading.
    if (!x || !(x->constructing & 1)) return 0;
    // Bit 0x20 means the answer was already worked out, and bit 0x10 holds that answer, so the
    // event-context walk below runs once per construction.
    if (x->constructing & 0x20) return (x->constructing & 0x10) ? 1 : 0;
    long loading = 0;
    // Loading is reported when any enclosing event context is of the loading class.
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->prev)
        if (ec->eclass == EVENTCONTEXT_CLASS_LOADING) {
            loading = 1;
            break;
        }
    x->constructing |= 0x20;
    if (loading) x->constructing |= 0x10;
    return loading;
}

} // extern "C"

// ---- showing, and the hooks the patcher record calls

namespace {

long owns_window(t_object *view) {
    return object_attr_getlong(view, gensym("viewownswindow")) != 0;
}

} // namespace

extern "C" {

t_object *jpatcher_makeview(t_object *p, t_object *owner) {
    // Returns null for a non-patcher, or when no "patcherview" class exists.
    if (!jpatcher_cast(p) || !class_findbyname(_sym(nobox), KSYM("patcherview"))) return nullptr;
    t_atom av[2];
    atom_setobj(av, p);
    // The owner is passed as a second argument only when one is given.
    if (owner) atom_setobj(av + 1, owner);
    return static_cast<t_object *>(object_new_typed(_sym(nobox), KSYM("patcherview"), owner ? 2 : 1, av));
}

t_object *jpatcher_vis_imp(t_object *p, long move_on_display) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return nullptr;
    bool owned = false;
    // A new view is made only when no existing view owns a window.
    for (t_object *view : snapshot(x->views)) owned |= owns_window(view) != 0;
    if (!owned) jpatcher_makeview(p, nullptr);
    if (x->vismessages) {
        t_linklist *held = x->vismessages;
        // The held list is detached first, so any visibility messages queued while these run go to
        // a new list and are not lost or rerun.
        x->vismessages = nullptr;
        for (t_object *inv : snapshot(held)) call_if(inv, KSYM("invoke"));
        object_free(held);
    }
    if (move_on_display)
        for (t_object *view : snapshot(x->views)) call_if(view, KSYM("moveifoffdisplay"));
    jpatcher_patchernotify(p, KSYM("vis"));
    jpatcher_workspace_register(p);
    // Returns the first view, which may be a view that already existed rather than the one made
    // here.
    return jpatcher_getnthview(p, 0);
}

t_kivo_err jpatcher_view(t_object *p, long argc, t_atom *argv, t_atom *rv) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return -1;
    long index = -1;
    // An optional leading integer picks a single view; the atoms after it are the selector and its
    // arguments.
    if (argc > 0 && argv && argv->type == AT_LONG) {
        index = static_cast<long>(atom_getlong(argv));
        --argc;
        ++argv;
    }
    std::vector<t_object *> views = snapshot(x->views);
    if (argc < 1 || !argv || argv->type != AT_SYM) {
        // Without a selector, the call only reports the number of views in rv.
        if (rv) atom_setlong(rv, static_cast<t_atom_long>(views.size()));
        return 0;
    }
    t_symbol *selector = atom_getsym(argv);
    t_kivo_err err = 0;
    for (size_t i = 0; i < views.size(); ++i) {
        if (index >= 0 && static_cast<size_t>(index) != i) continue;
        // Without an index, every view gets the message, and the error of the last call is
        // returned.
        err = object_method_typed(views[i], selector, argc - 1, argv + 1, rv);
        if (index >= 0) break;
    }
    return err;
}

void jpatcher_show_hook(t_jpatcher *x) {
    // "setdontshowsubpatcher" keeps patchers saved as visible from opening.
    if (x && !g_dont_show_subpatchers) jpatcher_vis_imp(&x->ob, 1);
}

void jpatcher_notify_views(t_jpatcher *x, t_symbol *s) {
    if (x) jpatcher_patchernotify(&x->ob, s);
}

void jpatcher_notify_lines(t_jpatcher *x, t_symbol *s) {
    if (!x) return;
    for (t_object *cord : snapshot(x->lines)) jpatcher_linenotify(&x->ob, cord, s);
}

} // extern "C"

// ---- the patcher's messages of this module

namespace {

void msg_loadbang(t_jpatcher *x) {
    jpatcher_loadbang(&x->ob);
}
void msg_closebang(t_jpatcher *x) {
    jpatcher_closebang(&x->ob);
}
void msg_vis(t_jpatcher *x) {
    jpatcher_vis_imp(&x->ob, 1);
}
void msg_getnextloadbang(t_jpatcher *x, t_object **out) {
    // Reads the next_loadbang field into out; a null out is ignored.
    if (out) *out = x->next_loadbang;
}
void msg_setnextloadbang(t_jpatcher *x, t_object *next) {
    x->next_loadbang = next;
}
void msg_patchernotify(t_jpatcher *x, t_symbol *s) {
    jpatcher_patchernotify(&x->ob, s);
}
t_kivo_err msg_newobject(t_jpatcher *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    return static_cast<t_kivo_err>(jpatcher_newobject(&x->ob, argc, argv, rv));
}
t_kivo_err msg_newpatchline(t_jpatcher *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    return static_cast<t_kivo_err>(jpatcher_newpatchline(&x->ob, argc, argv, rv));
}
t_kivo_err msg_view(t_jpatcher *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    return jpatcher_view(&x->ob, argc, argv, rv);
}
t_object *msg_getnthview(t_jpatcher *x, long index) {
    return jpatcher_getnthview(&x->ob, index);
}
// A patcher is shown inside the box that holds it when that box is a
// subpatcher view box.
long msg_candisplayview(t_jpatcher *x) {
    // A freed patcher cannot be displayed in its box.
    return x->box && object_classname(x->box) == KSYM("bpatcher") && !x->freed ? 1 : 0;
}
// A view without a window, to be shown inside the box.
t_object *msg_getboxview(t_jpatcher *x) {
    // Returns null unless the patcher can be displayed in a "bpatcher" box and the "patcherview"
    // class exists.
    if (!msg_candisplayview(x) || !class_findbyname(_sym(nobox), KSYM("patcherview"))) return nullptr;
    t_atom av[2];
    atom_setobj(av, &x->ob);
    atom_setsym(av + 1, KSYM(""));
    return static_cast<t_object *>(object_new_typed(_sym(nobox), KSYM("patcherview"), 2, av));
}
t_object *msg_subpatcher(t_jpatcher *x, long index, void *) {
    // Only index 0 answers, and it answers with the patcher itself.
    return index == 0 ? &x->ob : nullptr;
}
t_object *msg_iterate(t_jpatcher *x, t_jpatcher_itercb fn, void *arg, long flags, t_object **out) {
    return jpatcher_iterate(&x->ob, fn, arg, flags, out);
}
long msg_traverse(t_jpatcher *x, t_jpatcher_travcb fn, void *arg, long *result) {
    return jpatcher_traverse(&x->ob, fn, arg, result);
}
long msg_traverseunique(t_jpatcher *x, t_jpatcher_travcb fn, void *arg, t_hashtab *visited,
                        long *result) {
    return jpatcher_traverseunique(&x->ob, fn, arg, visited, result);
}
long msg_traverseclear(t_jpatcher *x) {
    return jpatcher_traverseclear(&x->ob);
}

} // namespace

// Binds this module's messages to the class. "vis", "mousedoubleclick" and "dblclick" all show the
// patcher. AT_CANT entries take C arguments, and AT_GIMMEBACK entries return their result in an
// atom.
extern "C" void jpatcher_reading_addmethods(t_class *c) {
    if (!c) return;
    class_addmethod(c, M(msg_loadbang), "loadbang", 0);
    class_addmethod(c, M(msg_closebang), "closebang", 0);
    class_addmethod(c, M(msg_vis), "vis", 0);
    class_addmethod(c, M(msg_vis), "mousedoubleclick", 0);
    class_addmethod(c, M(msg_vis), "dblclick", 0);
    class_addmethod(c, M(msg_getnextloadbang), "getnextloadbang", AT_CANT, 0);
    class_addmethod(c, M(msg_setnextloadbang), "setnextloadbang", AT_CANT, 0);
    class_addmethod(c, M(msg_patchernotify), "patchernotify", AT_CANT, 0);
    class_addmethod(c, M(msg_newobject), "newobject", AT_GIMMEBACK, 0);
    class_addmethod(c, M(msg_newpatchline), "newpatchline", AT_GIMMEBACK, 0);
    class_addmethod(c, M(msg_getnthview), "getnthview", AT_CANT, 0);
    class_addmethod(c, M(msg_view), "view", AT_GIMMEBACK, 0);
    class_addmethod(c, M(msg_subpatcher), "subpatcher", AT_CANT, 0);
    class_addmethod(c, M(msg_candisplayview), "candisplayview", AT_CANT, 0);
    class_addmethod(c, M(msg_getboxview), "getboxview", AT_CANT, 0);
    class_addmethod(c, M(msg_iterate), "iterate", AT_CANT, 0);
    class_addmethod(c, M(msg_traverse), "traverse", AT_CANT, 0);
    class_addmethod(c, M(msg_traverseunique), "traverseunique", AT_CANT, 0);
    class_addmethod(c, M(msg_traverseclear), "traverseclear", AT_CANT, 0);
}
