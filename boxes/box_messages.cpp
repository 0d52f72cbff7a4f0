/*
 * The common box messages: forwarding to the object in the box, z-order in
 * the patcher's box list, dynamic inlets and outlets, the box's own
 * attribute notifications, progress, the box path and help names.
 *
 * Z-order: the patcher's box list runs back to front; its first "bgcount"
 * places hold the background boxes. An order change never runs while the
 * list is being walked: it defers itself and runs afterwards.
 *
 * Help, reference and query pages need the documentation browser, and the
 * locked context menu a popup menu: neither exists without a display, so
 * the context menu only counts its items.
 *
 * Main thread only.
 */
#include "kernel/interned.h"
#include "kernel/obex_internal.h"
#include "kivo/jboxmess.h"
#include "kernel/classhelp.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/boxes_edit_hooks.h"
#include "boxes/jboxview.h"
#include "boxes/boxgeom_internal.h"
#include "boxes/jbox_internal.h"
#include "boxes/jbox_messages_internal.h"
#include "boxes/jpatchline.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dispatch.h"
#include "kivo/linklist.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/qelem.h"
#include "kivo/systhread.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"

namespace {

using kivo::classhelp::sym;

using kivo::obex::as_method;

using kivo::obex::from_method;

// The object that messages are forwarded to, or null when the box is null, has no first-inlet
// object, or is its own first-inlet object. Because of this, forwarding through this helper never
// re-enters the box itself.
t_object *messages_held(t_jbox *b) {
    return b && b->b_firstin && b->b_firstin != &b->b_ob ? b->b_firstin : nullptr;
}

// Null when the box, its patcher, or the cast to a patcher fails. Every z-order call treats a null
// list as "not in a patcher".
t_linklist *box_list(t_jbox *b) {
    t_jpatcher *x = b ? jpatcher_cast(b->b_patcher) : nullptr;
    return x ? x->boxes : nullptr;
}

// A nonzero iterdepth means some walk of the list is in progress. Reordering during that walk
// would change the links under it.
bool iterating(t_linklist *list) { return list && list->iterdepth > 0; }

// Counts background boxes over the whole list. Since they occupy the first places, the count is
// also the index of the first foreground box. Example: [bg, bg, fg, fg] gives 2.
long bgcount(t_linklist *list) {
    long n = 0;
    for (t_linklistelem *e = list ? list->head : nullptr; e; e = e->next) {
        t_jbox *o = jbox_cast(static_cast<t_object *>(e->item));
        if (o && o->b_background) ++n;
    }
    return n;
}

// Every z-order call ends with this, even when the box did not move, so the patcher can repaint
// its order.
void box_zorder(t_jbox *b) { jpatcher_boxnotify(b->b_patcher, &b->b_ob, sym("zorder")); }

// Runs an order change later when the list is being walked now.
using t_orderfn = long (*)(t_jbox *);
// The single atom carries the order function as an object pointer. The function runs again only if
// the object is still a box. Running it again repeats the iteration check, so it can defer once
// more.
void deferred_order(t_object *box, t_symbol *, short, t_atom *argv) {
    auto fn = reinterpret_cast<t_orderfn>(atom_getobj(argv));
    if (jbox_cast(box)) fn(jbox_cast(box));
}

// Returns true when the call was queued rather than done. Callers then return 0 at once, so their
// success result comes before the move has happened.
bool defer_if_iterating(t_jbox *b, t_orderfn fn) {
    if (!iterating(box_list(b))) return false;
    t_atom a;
    atom_setobj(&a, reinterpret_cast<t_object *>(reinterpret_cast<void *>(fn)));
    defer_low(&b->b_ob, reinterpret_cast<t_deferfn>(deferred_order), nullptr, 1, &a);
    return true;
}

// The index counts places in the list after the box is removed. The result is always 0, and
// callers ignore it.
long move_in_list(t_linklist *list, t_jbox *b, long index) {
    linklist_chuckobject(list, &b->b_ob);
    linklist_insertindex(list, &b->b_ob, index);
    return 0;
}

// The number of places a box may occupy in its band. Example: in a list of 5 with 2 background
// boxes, a background box has limit 2 and a foreground box has limit 5.
long limit_of(t_jbox *b, t_linklist *list) {
    return b->b_background ? bgcount(list) : static_cast<long>(linklist_getsize(list));
}

// ---- typed messages

t_kivo_err box_message(t_jbox *b, t_symbol *, long argc, t_atom *argv) {
    // The first atom must be the selector symbol and the rest are its arguments. An empty list
    // gives the generic error, and a non-symbol selector gives the invalid-pointer error.
    if (argc < 1 || !argv) return KIVO_ERR_GENERIC;
    if (atom_gettype(argv) != AT_SYM) return KIVO_ERR_INVALID_PTR;
    if (!b->b_firstin) return KIVO_ERR_GENERIC;
    // Sends to b_firstin directly, not through messages_held, so the receiver may be the box
    // itself.
    typedmess(b->b_firstin, atom_getsym(argv), static_cast<short>(argc - 1), argv + 1);
    return KIVO_ERR_NONE;
}

// Called directly (index, argument), like a patcher's own "subpatcher", so
// that walkers can ask any box's object the same way.
t_object *box_subpatcher(t_jbox *b, t_atom_long index, void *arg) {
    // Only a held object other than the box is asked. Null results when there is none or it has no
    // "subpatcher" method; otherwise that method's result is returned as-is.
    t_object *o = messages_held(b);
    if (!o) return nullptr;
    method m = zgetfn(o, sym("subpatcher"));
    return m ? static_cast<t_object *>(from_method<void *(*)(t_object *, t_atom_long, void *)>(m)(o, index, arg)) : nullptr;
}

// The answer, 1 or 0, goes into rv, and the call always reports no error. A missing object or a
// non-symbol first argument gives 0.
t_kivo_err box_understands(t_jbox *b, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    long yes = 0;
    if (b->b_firstin && argc > 0 && argv && atom_gettype(argv) == AT_SYM)
        yes = my_object_getmethod(b->b_firstin, atom_getsym(argv)) ? 1 : 0;
    if (rv) atom_setlong(rv, yes);
    return KIVO_ERR_NONE;
}

// Passes the argument to the first-inlet object's "pupdate" when that method exists; otherwise
// nothing happens.
void box_bpupdate(t_jbox *b, void *arg) {
    t_object *o = b->b_firstin;
    if (!o) return;
    if (method m = zgetfn(o, sym("pupdate"))) from_method<void (*)(t_object *, void *)>(m)(o, arg);
}

// An installed view-layer hook takes the whole menu. Without one, the class's "locked_contextmenu"
// fills a 256-slot array, and the count is clamped to 0 through 256. Example: 300 gives 256, and
// -1 gives 0.
long box_contextmenu(t_jbox *b, t_object *view) {
    if (g_boxes_edit_hooks.box_contextmenu) return g_boxes_edit_hooks.box_contextmenu(&b->b_ob, view);
    // Without a view layer: the class's own items, counted.
    t_object *self = &b->b_ob;
    method m = zgetfn(self, sym("locked_contextmenu"));
    if (!m) return 0;
    long count = 0;
    t_symbol *items[256] = {};
    from_method<void (*)(t_object *, long *, t_symbol **)>(m)(self, &count, items);
    return count < 0 ? 0 : (count > 256 ? 256 : count);
}

// An unnamed box posts an empty varname. The class shown is that of the box's object.
void box_boxdump(t_jbox *b) {
    t_object *o = jbox_getobject(b);
    post("jbox: varname=[%s] kivoclass=[%s] background=[%d]", b->b_varname ? b->b_varname->name : "",
         object_classname(o)->name, static_cast<int>(b->b_background));
}

// The first inlet is hidden only when the object's class sets noinlet. A null object keeps it
// drawn. jbox_io then rebuilds the inlets and outlets from that flag.
void box_iosetup(t_jbox *b, t_object *o) {
    t_class *c = o ? object_class(o) : nullptr;
    b->b_drawfirstin = c && c->noinlet ? 0 : 1;
    jbox_io(b);
}

// Enters the default critical region. It must be paired with dynlet_end, which leaves it;
// dynlet_update alone neither enters nor leaves.
void box_dynlet_begin(t_jbox *) { critical_enter(nullptr); }

// Rebuilds the inlets and outlets first, so the cords below re-derive their numbers against the
// new layout.
void box_dynlet_update(t_jbox *b) {
    jbox_io(b);
    if (t_jpatcher *x = jpatcher_cast(b->b_patcher)) {
        jpatcher_each(x->lines, [&](t_object *cord) {
            t_jpatchline *l = jpatchline_cast(cord);
            if (!l) return false;
            // box2 is a cord's destination, so its inlet number is re-derived. box1 is its source,
            // so its outlet number is re-derived. A cord from the box to itself gets both.
            if (l->box2 == &b->b_ob) jpatchline_updateinletnum(cord, 0);
            if (l->box1 == &b->b_ob) jpatchline_updateoutletnum(cord, 0);
            return false;
        });
    }
    // Sent only after every cord has been renumbered, followed by a repaint.
    jpatcher_boxnotify(b->b_patcher, &b->b_ob, sym("inletoutlet"));
    jbox_redraw(b);
}

// Runs the update while still inside the region entered by dynlet_begin, so cords are renumbered
// before other threads see the new inlets and outlets.
void box_dynlet_end(t_jbox *b) {
    box_dynlet_update(b);
    critical_exit(nullptr);
}

// Only patchers that have a "startprogress" method are told. The value travels by address.
void box_startprogress(t_jbox *b, double value) {
    if (zgetfn(b->b_patcher, sym("startprogress")))
        object_method(b->b_patcher, sym("startprogress"), &b->b_ob, &value);
}

void box_stopprogress(t_jbox *b) {
    if (zgetfn(b->b_patcher, sym("stopprogress"))) object_method(b->b_patcher, sym("stopprogress"), &b->b_ob);
}

// One argument is a palette index mapped to an entry: at most 0 gives 1, at least 15 gives 16, and
// otherwise the index plus 1. Example: 3 gives entry 4. Three or four arguments give RGB and an
// optional alpha. Any other count changes nothing.
void box_legacycolor(t_jbox *b, t_symbol *, long argc, t_atom *argv) {
    t_jrgba c;
    if (argc == 1 && argv) {
        long i = static_cast<long>(atom_getlong(argv));
        long entry = i <= 0 ? 1 : (i >= 15 ? 16 : i + 1);
        set_jrgba_from_boxcolor_index(entry, &c);
    } else if ((argc == 3 || argc == 4) && argv) {
        double v[3];
        for (int k = 0; k < 3; ++k) {
            v[k] = atom_getfloat(argv + k);
            // Scaling is per component. Example: (255, 128, 0.5) becomes (1, about 0.502, 0.5).
            // Alpha is taken as given and defaults to 1.
            if (v[k] > 1) v[k] /= 255.0;
        }
        c = t_jrgba{v[0], v[1], v[2], argc == 4 ? atom_getfloat(argv + 3) : 1.0};
    } else {
        return;
    }
    jbox_set_color(&b->b_ob, &c);
}

// A non-box "other" casts to null, which sends the box to the back (orderafter) or brings it to
// the front (orderbefore).
long method_orderafter(t_jbox *b, t_object *other) { return jbox_orderafter(b, jbox_cast(other)); }
long method_orderbefore(t_jbox *b, t_object *other) { return jbox_orderbefore_msg(b, jbox_cast(other)); }

t_kivo_err box_notify_method(t_object *box, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    return jbox_notify(box, s, msg, sender, data);
}

} // namespace

extern "C" {

// ---- z-order

long jbox_bringtofront_msg(t_jbox *b) {
    // Returns -1 when the box is not in its patcher's list. A background box goes to the last
    // place of the background band, and a foreground box goes to the end.
    t_linklist *list = box_list(b);
    if (!list || linklist_objptr2index(list, &b->b_ob) < 0) return -1;
    if (defer_if_iterating(b, jbox_bringtofront_msg)) return 0;
    if (b->b_background) {
        linklist_chuckobject(list, &b->b_ob);
        // bgcount runs after removal. Example: [bgX, bg, fg, fg] becomes [bg, fg, fg], the count
        // is 1, and bgX lands at index 1.
        linklist_insertindex(list, &b->b_ob, bgcount(list));
    } else {
        linklist_chuckobject(list, &b->b_ob);
        linklist_append(list, &b->b_ob);
    }
    box_zorder(b);
    return 0;
}

long jbox_sendtoback_msg(t_jbox *b) {
    t_linklist *list = box_list(b);
    if (!list || linklist_objptr2index(list, &b->b_ob) < 0) return -1;
    if (defer_if_iterating(b, jbox_sendtoback_msg)) return 0;
    linklist_chuckobject(list, &b->b_ob);
    // A background box goes to index 0. A foreground box goes just past the band. Example: [bg,
    // bg, fg, fgX] gives count 2 after removal, so fgX lands at index 2.
    linklist_insertindex(list, &b->b_ob, b->b_background ? 0 : bgcount(list));
    box_zorder(b);
    return 0;
}

long jbox_bringforward(t_jbox *b) {
    t_linklist *list = box_list(b);
    long a = list ? static_cast<long>(linklist_objptr2index(list, &b->b_ob)) : -1;
    if (a < 0) return -1;
    if (defer_if_iterating(b, jbox_bringforward)) return 0;
    // Stays put at the top of its band. Example: a foreground box at index 4 of 5 does not move,
    // nor does a background box at index 1 when the count is 2. The notification still goes out.
    if (a < limit_of(b, list) - 1) move_in_list(list, b, a + 1);
    box_zorder(b);
    return 0;
}

long jbox_sendbackward(t_jbox *b) {
    t_linklist *list = box_list(b);
    long a = list ? static_cast<long>(linklist_objptr2index(list, &b->b_ob)) : -1;
    // Also returns -1 for the box already at index 0.
    if (a <= 0) return -1;
    if (defer_if_iterating(b, jbox_sendbackward)) return 0;
    // A foreground box moves only when it sits above the band. Example: with 2 background boxes,
    // index 3 moves to 2, but index 2 stays.
    if (b->b_background || bgcount(list) < a) move_in_list(list, b, a - 1);
    box_zorder(b);
    return 0;
}

long jbox_canmoveforward(t_jbox *b) {
    t_linklist *list = box_list(b);
    long a = list ? static_cast<long>(linklist_objptr2index(list, &b->b_ob)) : -1;
    // Same test as jbox_bringforward, answered as 1 or 0.
    return a >= 0 && a < limit_of(b, list) - 1;
}

long jbox_canmovebackward(t_jbox *b) {
    t_linklist *list = box_list(b);
    long a = list ? static_cast<long>(linklist_objptr2index(list, &b->b_ob)) : -1;
    // Same test as jbox_sendbackward, answered as 1 or 0.
    return a > 0 && (b->b_background || bgcount(list) < a);
}

// A null other sends the box to the back. Self, another patcher, or either box missing from the
// list gives -1. The move is made at once, with no deferral and no background-band limit.
long jbox_orderafter(t_jbox *b, t_jbox *other) {
    if (!b) return -1;
    if (!other) return jbox_sendtoback_msg(b);
    if (other->b_patcher != b->b_patcher || other == b) return -1;
    t_linklist *list = box_list(b);
    if (!list || linklist_objptr2index(list, &b->b_ob) < 0 || linklist_objptr2index(list, &other->b_ob) < 0)
        return -1;
    if (!linklist_moveafterobjptr(list, &b->b_ob, &other->b_ob)) return -1;
    box_zorder(b);
    return 0;
}

long jbox_orderbefore_msg(t_jbox *b, t_jbox *other) {
    if (!b) return -1;
    if (!other) return jbox_bringtofront_msg(b);
    if (other->b_patcher != b->b_patcher || other == b) return -1;
    t_linklist *list = box_list(b);
    if (!list || linklist_objptr2index(list, &b->b_ob) < 0 || linklist_objptr2index(list, &other->b_ob) < 0)
        return -1;
    if (!linklist_movebeforeobjptr(list, &b->b_ob, &other->b_ob)) return -1;
    box_zorder(b);
    return 0;
}

long jbox_orderincrement(t_jbox *b) {
    t_linklist *list = box_list(b);
    void *next = nullptr;
    // linklist_next is taken as failing when it returns nonzero. No next item, such as the
    // frontmost box, gives -1. Ordering after the next item moves the box one step toward the
    // front.
    if (!list || linklist_next(list, &b->b_ob, &next) || !next) return -1;
    return jbox_orderafter(b, jbox_cast(static_cast<t_object *>(next)));
}

long jbox_orderdecrement(t_jbox *b) {
    t_linklist *list = box_list(b);
    void *prev = nullptr;
    // Ordering before the previous item moves the box one step toward the back. The backmost box
    // gives -1.
    if (!list || linklist_prev(list, &b->b_ob, &prev) || !prev) return -1;
    return jbox_orderbefore_msg(b, jbox_cast(static_cast<t_object *>(prev)));
}

// "message" and "color" take typed atoms, and "understands" returns its answer through an atom.
// The AT_CANT entries are called with the C argument lists of the functions above. "color" is
// registered only for classes flagged as taking legacy colours.
void jbox_messages_addmethods(t_class *c, long flags) {
    class_addmethod(c, as_method(box_message), "message", AT_GIMME, 0);
    class_addmethod(c, as_method(box_subpatcher), "subpatcher", AT_CANT, 0);
    class_addmethod(c, as_method(box_understands), "understands", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(box_bpupdate), "bpupdate", AT_CANT, 0);
    class_addmethod(c, as_method(box_contextmenu), "boxcontextmenu", AT_CANT, 0);
    class_addmethod(c, as_method(method_orderafter), "orderafter", AT_CANT, 0);
    class_addmethod(c, as_method(method_orderbefore), "orderbefore", AT_CANT, 0);
    class_addmethod(c, as_method(jbox_orderincrement), "orderincrement", AT_CANT, 0);
    class_addmethod(c, as_method(jbox_orderdecrement), "orderdecrement", AT_CANT, 0);
    class_addmethod(c, as_method(jbox_bringtofront_msg), "bringtofront", AT_CANT, 0);
    class_addmethod(c, as_method(jbox_bringforward), "bringforward", AT_CANT, 0);
    class_addmethod(c, as_method(jbox_sendtoback_msg), "sendtoback", AT_CANT, 0);
    class_addmethod(c, as_method(jbox_sendbackward), "sendbackward", AT_CANT, 0);
    class_addmethod(c, as_method(jbox_canmoveforward), "canmoveforward", AT_CANT, 0);
    class_addmethod(c, as_method(jbox_canmovebackward), "canmovebackward", AT_CANT, 0);
    class_addmethod(c, as_method(box_boxdump), "boxdump", AT_CANT, 0);
    class_addmethod(c, as_method(box_iosetup), "iosetup", AT_CANT, 0);
    class_addmethod(c, as_method(box_dynlet_begin), "dynlet_begin", AT_CANT, 0);
    class_addmethod(c, as_method(box_dynlet_end), "dynlet_end", AT_CANT, 0);
    class_addmethod(c, as_method(box_dynlet_update), "dynlet_update", AT_CANT, 0);
    class_addmethod(c, as_method(box_notify_method), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(box_startprogress), "startprogress", AT_CANT, 0);
    class_addmethod(c, as_method(box_stopprogress), "stopprogress", AT_CANT, 0);
    if (flags & JBOX_FLAG_LEGACYCOLOR) class_addmethod(c, as_method(box_legacycolor), "color", AT_GIMME, 0);
}

// The patcher's "replace" gets the new object first and the box second. The reply in rv is not
// read.
void jbox_swapme(t_object *box, t_object *newobject) {
    t_jbox *b = jbox_cast(box);
    if (!b || !b->b_patcher || !newobject) return;
    t_atom av[2];
    atom_setobj(av, newobject);
    atom_setobj(av + 1, box);
    t_atom rv;
    object_method_typed(b->b_patcher, sym("replace"), 2, av, &rv);
}

// The two contained-view messages are passed to the patcher whoever sent them. Everything else
// needs the box's own attr_modified, with the attribute object as data.
t_kivo_err jbox_notify(t_object *box, t_symbol *, t_symbol *msg, void *sender, void *data) {
    t_jbox *b = jbox_cast(box);
    if (!b || !msg) return KIVO_ERR_NONE;
    // "free" itself is announced by jbox_free while the box is still linked.
    if (msg == sym("freecontainedview") || msg == sym("rebuildcontainedview")) {
        if (b->b_patcher) jpatcher_boxnotify(b->b_patcher, box, msg);
        return KIVO_ERR_NONE;
    }
    if (sender != box || msg != sym("attr_modified") || !data) return KIVO_ERR_NONE;
    auto *attr = static_cast<t_object *>(data);
    // The attribute's own "paint" flag decides the final repaint. An attribute without it counts
    // as 0.
    long paint = object_attr_get(attr, sym("paint")) ? object_attr_getlong(attr, sym("paint")) : 0;
    t_symbol *name = static_cast<t_symbol *>(object_method(attr, sym("getname")));
    if (!name) return KIVO_ERR_NONE;
    if (name == sym("viewvisibility")) {
        jpatcher_boxnotify(b->b_patcher, box, sym("viewvisibilitychanged"));
    } else if (name == sym("locked_bgcolor") || name == sym("bgmode")) {
        jboxview_notifybgcolor(box);
        jbox_redraw(b);
        return KIVO_ERR_NONE;
    } else if (name == sym("enablehscroll") || name == sym("enablevscroll")) {
        jboxview_updatescrollbars(box);
    } else if (name == sym("border")) {
        jpatcher_boxnotify(b->b_patcher, box, sym("inletoutlet"));
        jbox_redraw(b);
        return KIVO_ERR_NONE;
    } else if (name == sym("textcolor")) {
        // The patcher hears "textchanged" only while the text field is being edited.
        if (b->b_textfield && object_attr_getlong(b->b_textfield, sym("isediting")))
            jpatcher_boxnotify(b->b_patcher, box, sym("textchanged"));
    } else if (name == sym("style")) {
        // A null attribute name leaves style-inherited fonts marked as inherited. Justification is
        // then pushed to the text field again.
        jbox_updatefont(b, nullptr, b->b_fontname, b->b_fontface, b->b_textjustification, b->b_fontsize);
        jbox_settextjustification(b, b->b_textjustification);
    }
    if (paint) jbox_redraw(b);
    return KIVO_ERR_NONE;
}

// Climbs outward from the box's patcher, collecting the id of each holding box. The ids are then
// joined outermost first with "::", ending in the box's own id. Example: "obj-3" inside a patcher
// held by "obj-7" gives "obj-7::obj-3". A null box gives the empty symbol.
t_symbol *jbox_get_boxpath(t_object *box) {
    t_jbox *b = jbox_cast(box);
    if (!b) return KSYM("");
    std::vector<std::string> outer;
    t_object *p = b->b_patcher;
    // A patcher nested in itself would never end the climb.
    for (int depth = 0; p && depth < 256; ++depth) {
        t_object *holder = jpatcher_get_box_loadsafe(p);
        std::string id;
        if (holder && jbox_cast(holder)) {
            id = jbox_cast(holder)->b_id->name;
        } else {
            // With no holding box, the holder is looked for through the patcher's associated
            // object, first via "getassoc" and then via the patcher's assoc field.
            t_object *assoc = nullptr;
            if (zgetfn(p, sym("getassoc"))) object_method(p, sym("getassoc"), &assoc);
            if (!assoc) {
                t_jpatcher *x = jpatcher_cast(p);
                assoc = x ? x->assoc : nullptr;
            }
            if (!assoc) break;
            t_object *hb = nullptr;
            // The associated object's box is looked up under hash_B in its obex.
            object_obex_lookup(assoc, _sym(hash_B), &hb);
            if (hb && jbox_cast(hb)) {
                holder = hb;
                id = jbox_cast(hb)->b_id->name;
                if (method m = zgetfn(assoc, sym("getindex"))) {
                    long index = from_method<long (*)(t_object *, t_object *)>(m)(assoc, p);
                    // Only a positive index is appended. Example: index 2 gives "obj-5.2".
                    if (index > 0) id += "." + std::to_string(index);
                }
            } else if (object_attr_get(assoc, sym("owner"))) {
                t_object *owner = object_attr_getobj(assoc, sym("owner"));
                t_object *ob = nullptr;
                if (owner) object_obex_lookup(owner, _sym(hash_B), &ob);
                if (!ob || !jbox_cast(ob)) break;
                holder = ob;
                id = jbox_cast(ob)->b_id->name;
            } else {
                break;
            }
        }
        outer.push_back(id);
        // The holder's patcher is the next level up. The climb ends when there is no holder or it
        // has no patcher.
        p = jbox_cast(holder) ? jbox_cast(holder)->b_patcher : nullptr;
    }
    std::string path;
    for (auto it = outer.rbegin(); it != outer.rend(); ++it) path += *it + "::";
    path += b->b_id ? b->b_id->name : "";
    // Clipped to 2047 characters before interning.
    if (path.size() > 2047) path.resize(2047);
    return gensym(path.c_str());
}

void jbox_get_helpname_for_namespace(t_object *box, t_symbol *name_space, char *text, long size) {
    // The buffer always starts empty, so every early return leaves an empty string.
    if (!text || size <= 0) return;
    text[0] = 0;
    t_jbox *b = jbox_cast(box);
    if (!b) return;
    if (!name_space || name_space == _sym(box)) {
        t_object *o = b->b_firstin;
        if (!o) return;
        if (object_classname(o) == sym("jpatcher")) {
            // The patcher's "helpname" gets no size, so the last byte is forced to 0 afterwards.
            if (method m = zgetfn(o, sym("helpname"))) from_method<void (*)(t_object *, char *)>(m)(o, text);
            text[size - 1] = 0;
            return;
        }
        t_symbol *d = jbox_getdescription(b);
        std::snprintf(text, static_cast<size_t>(size), "%s", d ? d->name : "");
        return;
    }
    if (b->b_textfield) {
        const char *t = static_cast<const char *>(object_method(b->b_textfield, sym("getptr")));
        std::snprintf(text, static_cast<size_t>(size), "%s", t ? t : "");
        // Only the first word is kept. Example: "metro 500" gives "metro".
        if (char *blank = std::strchr(text, ' ')) *blank = 0;
        return;
    }
    // With no text field, the object's class name is used.
    std::snprintf(text, static_cast<size_t>(size), "%s", object_classname(jbox_getobject(b))->name);
}

// Accepts a box, whose object is checked, or any object directly. The result is 1 when the class
// name equals any of the names.
static long contains_class(t_object *box, std::initializer_list<const char *> names) {
    t_object *o = jbox_cast(box) ? jbox_getobject(jbox_cast(box)) : box;
    if (!o) return 0;
    t_symbol *cn = object_classname(o);
    for (const char *n : names)
        if (cn == sym(n)) return 1;
    return 0;
}

long jbox_containsbpatcher(t_object *box) {
    if (contains_class(box, {"bpatcher"})) return 1;
    t_object *o = jbox_cast(box) ? jbox_getobject(jbox_cast(box)) : box;
    // A patcher object also counts when the box that holds it is a "bpatcher".
    if (!o || object_classname(o) != sym("jpatcher")) return 0;
    t_object *holder = jpatcher_get_box_loadsafe(o);
    return holder && object_classname(holder) == sym("bpatcher") ? 1 : 0;
}

long jbox_containsvsttilde(t_object *box) { return contains_class(box, {"vst~"}); }

long jbox_containskivotilde(t_object *box) { return contains_class(box, {"kivo~", "akvd~"}); }

} // extern "C"
