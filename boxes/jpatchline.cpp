/*
 * Patch cords (see boxes/jpatchline.h): creation from the cord dictionary
 * or from boxes and numbers, the outlet and inlet checks, plugging into
 * the kernel, midpoints and their snapping, the cord's attributes and its
 * dictionary.
 *
 * Drawing, probes and routing belong to the view; a cord keeps their
 * fields so that they can attach later, and watchpoints are kept as their
 * id and flags (written back, re-attached when a watchpoint service
 * exists).
 *
 * Connect and disconnect animations run on the patcher's animator:
 *
 *     none --jpatchline_wiggle--> running (record and one task) --final
 *     "animate"--> none (record freed; the cord too when removing)
 *     running --jpatchline_cancelanimation (completing without a wiggle,
 *     a new wiggle, the cord's destruction)--> none, without a final step
 *
 * Main thread only; the kernel takes the scheduler's timer critical region
 * itself while connections change.
 */
#include "boxes/jpatchline.h"
#include "runtime/dictionary_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/boxgeom_internal.h"
#include "boxes/cord_route.h"
#include "boxes/jbogus.h"
#include "boxes/jbox_internal.h"
#include "kernel/inout_internal.h"
#include "kernel/interned.h"
#include "kernel/obex_internal.h"
#include "kernel/wiretap_internal.h"
#include "kivo/atomarray.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/eventcontext.h"
#include "kivo/post.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcher/animator.h"
#include "prefs/preferences.h"

namespace {

using kivo::obex::as_method;
using kivo::obex::from_method;

using kivo::classhelp::sym;
using kivo::classhelp::float_atom;
using kivo::classhelp::long_atom;
using kivo::classhelp::obj_atom;
using kivo::classhelp::sym_atom;

// The registered cord class, null until jpatchline_initclass runs; jpatchline_cast answers null
// for every object while it is null, and a second initclass call returns early once it is set.
t_class *g_patchline_class = nullptr;

// Smallest midpoint block ever allocated, so a cord that gains its first few midpoints does not
// reallocate on each one.
constexpr long kMinCapacity = 10;
// Cap on atoms in a midpoint list, both read (set_midpoints keeps at most 512 points) and written
// (attr_get truncates "midpoints"/"allpoints" to this many values).
constexpr long kMaxListValues = 1024;
// Horizontal distance, in patcher units, under which straighten_ends treats the midpoint beside an
// end as vertically aligned with that end and marks the end straight.
constexpr double kEndSnap = 6.0;

// The box record behind a cord end; every use on box1/box2 goes through this cast.
t_jbox *line_box(t_object *box) { return jbox_cast(box); }

// ---- midpoints

t_jpatchline_trail *trail_alloc(long capacity) {
    // Requests below the minimum are raised: asking for 3 points still makes room for 10.
    if (capacity < kMinCapacity) capacity = kMinCapacity;
    // The record itself holds the first point, so only capacity − 1 further points are added to
    // its size.
    size_t bytes = sizeof(t_jpatchline_trail) + sizeof(t_pt) * static_cast<size_t>(capacity - 1);
    // Cleared memory leaves count at 0, so a fresh block holds no midpoints until the caller fills
    // it.
    auto *t = reinterpret_cast<t_jpatchline_trail *>(sysmem_newptrclear(static_cast<t_ptr_size>(bytes)));
    if (t) t->capacity = capacity;
    return t;
}

// Grows the block to at least `capacity` points, keeping them; false when
// memory runs out (the block is unchanged then).
bool trail_reserve(t_jpatchline *x, long capacity) {
    // Already large enough: nothing moves, so pointers into pts stay valid.
    if (x->trail && x->trail->capacity >= capacity) return true;
    t_jpatchline_trail *t = trail_alloc(capacity);
    if (!t) return false;
    if (x->trail) {
        t->count = x->trail->count;
        // Only the count of used points is copied; the rest of the new block stays cleared.
        std::memcpy(t->pts, x->trail->pts, sizeof(t_pt) * static_cast<size_t>(x->trail->count));
        sysmem_freeptr(x->trail);
    }
    x->trail = t;
    return true;
}

// A cord with no block has zero midpoints; callers test this before touching pts, which assumes
// the block exists.
long count_of(t_jpatchline *x) { return x->trail ? static_cast<long>(x->trail->count) : 0; }
t_pt *pts(t_jpatchline *x) { return x->trail->pts; }

void drop_path(t_jpatchline *x) { jpatchline_droppath(x); }

void notify_line_views(t_jpatchline *x, const char *what) {
    // A changed shape invalidates the cached drawing path, so it is dropped before views are told
    // and rebuild from the current points.
    if (!std::strcmp(what, "linechanged")) drop_path(x);
    jpatcher_linenotify(x->patcher, &x->ob, sym(what));
}

// ---- ends

// Finds a box from one atom of a pair: a box id or scripting name (after
// any rename of the running paste), else the object itself.
t_object *resolve_box(t_object *p, const t_atom *a) {
    // A symbol is tried first as a box id and then as a scripting name, both after the paste's
    // rename map; any other atom type that is not an object gives null.
    if (atom_gettype(a) == AT_SYM) {
        t_symbol *s = atom_getsym(a);
        t_symbol *renamed = jpatcher_getnamechange(p, s);
        if (renamed) s = renamed;
        if (t_object *b = jpatcher_getboxfromid(p, s)) return b;
        return jpatcher_getnamedbox(p, s);
    }
    if (atom_gettype(a) == AT_OBJ) return static_cast<t_object *>(atom_getobj(a));
    return nullptr;
}

// Calls the object's optional "patchlineupdate" method with the cord, the kind, and both ends with
// their outlet and inlet numbers; objects without the method are skipped silently.
void call_update(t_object *obj, t_jpatchline *x, long kind, t_object *src, t_object *dst) {
    if (!obj) return;
    method m = zgetfn(obj, KSYM("patchlineupdate"));
    if (!m) return;
    using fn = long (*)(t_object *, t_object *, long, t_object *, long, t_object *, long);
    from_method<fn>(m)(obj, &x->ob, kind, src, static_cast<long>(x->outletnum), dst,
                       static_cast<long>(x->inletnum));
}

bool is_bogus(t_object *box) { return jbox_get_bogus(line_box(box)) != 0; }

// Midpoint i's neighbour that snapping aligns it with.
bool snap_reference(t_jpatchline *x, long i, t_pt *ref) {
    // The reference is the previous midpoint when there is one; for the first midpoint it is the
    // box's outlet point, else the end point when it is the only midpoint, else the next midpoint.
    long n = count_of(x);
    if (i > 0) {
        *ref = pts(x)[i - 1];
        return true;
    }
    if (x->box1) return jpatchline_getstartpoint(x, ref) == 0;
    if (n == 1) return jpatchline_getendpoint(x, ref) == 0;
    if (n > 1) {
        *ref = pts(x)[1];
        return true;
    }
    return false;
}

t_pt snapped(t_jpatchline *x, long i, t_pt p) {
    // A threshold of zero, negative or NaN turns snapping off.
    if (!(x->straightthresh > 0)) return p;
    t_pt ref;
    if (!snap_reference(x, i, &ref)) return p;
    // With threshold 6 and ref (100,50): p (140,53) has dx 40 > dy 3 ≤ 6, so y snaps to 50; p
    // (103,90) has dx 3 ≤ 6, so x snaps to 100.
    double dx = std::fabs(ref.x - p.x), dy = std::fabs(ref.y - p.y);
    if (dx > dy && dy <= x->straightthresh) {
        // The first midpoint leaving an outlet keeps its own y, so the cord's first leg still runs
        // vertically away from the box.
        if (!(i == 0 && x->box1)) p.y = ref.y;
    } else if (dx <= x->straightthresh) {
        p.x = ref.x;
    }
    return p;
}

void straighten_ends(t_jpatchline *x) {
    // With fewer than two midpoints there is no leg whose alignment can be judged.
    long n = count_of(x);
    if (n < 2) return;
    t_pt *m = pts(x);
    t_pt s, e;
    if (jpatchline_getstartpoint(x, &s) == 0) {
        // A horizontal first leg (both midpoints at the same y) has its first midpoint pulled over
        // the start's x, turning the leg from the outlet vertical.
        if (m[0].y == m[1].y) m[0].x = s.x;
        // With a source box the first midpoint sits beside the start; without one the start point
        // is that midpoint itself, so the second midpoint is compared instead.
        const t_pt &c = x->box1 ? m[0] : m[1];
        // Start at x 100 and midpoint at x 104: 4 < 6, so straightstart becomes 1 and the midpoint
        // moves to x 100; at x 107 straightstart becomes 0.
        if (std::fabs(c.x - s.x) < kEndSnap) {
            x->straightstart = 1;
            m[0].x = s.x;
        } else {
            x->straightstart = 0;
        }
    }
    if (jpatchline_getendpoint(x, &e) == 0) {
        // The same rules at the destination end, using the last two midpoints and the inlet point.
        if (m[n - 1].y == m[n - 2].y) m[n - 1].x = e.x;
        const t_pt &c = x->box2 ? m[n - 1] : m[n - 2];
        if (std::fabs(c.x - e.x) < kEndSnap) {
            x->straightend = 1;
            m[n - 1].x = e.x;
        } else {
            x->straightend = 0;
        }
    }
    // Applies the straightness flags just decided without notifying; callers send their own
    // "linechanged".
    jpatchline_straighten(x, 0);
}

t_jrgba patcher_cord_colour(t_jpatchline *x) {
    // A cord whose patcher is not a jpatcher falls back to a fixed dark grey.
    t_jpatcher *p = jpatcher_cast(x->patcher);
    return p ? p->default_plcolor : t_jrgba{0.2, 0.2, 0.2, 1.0};
}

bool same_colour(const t_jrgba &a, const t_jrgba &b) {
    // Colours are equal when every channel differs by less than 1e-6, so values that went through
    // float atoms still match.
    return std::fabs(a.red - b.red) < 1e-6 && std::fabs(a.green - b.green) < 1e-6 &&
           std::fabs(a.blue - b.blue) < 1e-6 && std::fabs(a.alpha - b.alpha) < 1e-6;
}

// A cord without its own colour follows the patcher's current default, so changing that default
// recolours it.
t_jrgba current_colour(t_jpatchline *x) { return x->owncolor ? x->patchlinecolor : patcher_cord_colour(x); }

// ---- setters shared by attributes and the dictionary

void set_hidden(t_jpatchline *x, long on) {
    x->hidden = on ? 1 : 0;
    notify_line_views(x, "hidden");
}

t_kivo_err set_colour(t_jpatchline *x, long ac, const t_atom *av) {
    // Three numbers give an opaque colour (alpha 1.0); four include alpha.
    if (ac < 3 || !av) {
        object_error(&x->ob, "patchlinecolor: needs 3 or 4 numbers");
        return KIVO_ERR_GENERIC;
    }
    t_jrgba c = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                 ac >= 4 ? atom_getfloat(av + 3) : 1.0};
    x->patchlinecolor = c;
    // Setting exactly the patcher default clears owncolor, so the cord keeps following that
    // default and the colour is not saved unless the dictionary cache asks for it.
    x->owncolor = same_colour(c, patcher_cord_colour(x)) ? 0 : 1;
    notify_line_views(x, "color");
    return KIVO_ERR_NONE;
}

bool make_watchpoint(t_jpatchline *x);
void drop_watchpoint(t_jpatchline *x);

void set_disabled(t_jpatchline *x, long on) {
    // Disabling removes the kernel connection but keeps outlet and inlet, so enabling can add the
    // same pair back.
    if (on) {
        // Repeating the current state changes nothing and sends no notification.
        if (x->disabled) return;
        x->disabled = 1;
        if (x->outlet && x->inlet) outlet_rm(x->outlet, x->inlet);
        // A disabled cord carries no watchpoint; its number and flags stay for re-enabling.
        drop_watchpoint(x);
    } else {
        if (!x->disabled) return;
        x->disabled = 0;
        if (x->outlet && x->inlet) {
            if (outlet_add(x->outlet, x->inlet)) {
                // The kernel refused the connection again: the cord stays but
                // is no longer plugged in.
                x->pluggedin = 0;
                x->outlet = nullptr;
                x->inlet = nullptr;
            } else if ((x->wiretapid || x->wiretapflags) && make_watchpoint(x)) {
                notify_line_views(x, "addwiretap");
            }
        } else {
            // A cord that was never plugged in gets a full plug-in attempt instead of a bare
            // outlet_add.
            jpatchline_plugin(x);
        }
    }
    if (t_jbox *b = line_box(x->box1)) {
        // The source outlet is told in both directions because its set of live connections
        // changed.
        if (auto *o = static_cast<t_outlet *>(jbox_getoutlet(b, static_cast<long>(x->outletnum)))) outlet_notify(o);
    }
    // Views show a disabled cord with a badge.
    notify_line_views(x, "linechanged");
}

t_kivo_err set_midpoints(t_jpatchline *x, long ac, const t_atom *av) {
    // A negative count, or atoms missing for a positive count, is refused before anything changes.
    if (ac < 0 || (ac > 0 && !av)) return KIVO_ERR_GENERIC;
    if (ac > kMaxListValues) ac = kMaxListValues;
    // An odd trailing value is ignored: 5 atoms give 2 points.
    long n = ac / 2;
    // A cord without midpoints has no block: it is made on first use.
    if (n == 0 && !x->trail) {
        straighten_ends(x);
        notify_line_views(x, "linechanged");
        return KIVO_ERR_NONE;
    }
    // An empty list on a cord that has a block keeps the block and sets its count to 0 below.
    if (!trail_reserve(x, n)) return KIVO_ERR_OUT_OF_MEMORY;
    // The patcher has no view offset yet; stored points are patcher units.
    x->trail->count = 0;
    for (long i = 0; i < n; ++i) {
        t_pt p = {atom_getfloat(av + 2 * i), atom_getfloat(av + 2 * i + 1)};
        // The count grows before each point is snapped so that snap_reference sees the points
        // placed so far and this one.
        x->trail->count = i + 1;
        pts(x)[i] = p;
        pts(x)[i] = snapped(x, i, p);
    }
    straighten_ends(x);
    notify_line_views(x, "linechanged");
    return KIVO_ERR_NONE;
}

t_wiretap *cord_tap(t_jpatchline *x) { return reinterpret_cast<t_wiretap *>(x->wiretap); }

// Makes the watchpoint of the stored number and flags on the plugged-in
// connection; the stored number becomes the one the watchpoint got.
bool make_watchpoint(t_jpatchline *x) {
    // Only a live, enabled, fully connected cord without a watchpoint gets one.
    if (x->wiretap || x->disabled || !x->outlet || !x->inlet || !x->box1 || !x->box2) return false;
    t_jbox *b1 = line_box(x->box1), *b2 = line_box(x->box2);
    t_wiretap *w = wiretap_new(x->outlet, b1 ? jbox_getobject(b1) : nullptr, b2 ? jbox_getobject(b2) : nullptr,
                               x->inlet, x->patcher, &x->ob, static_cast<long>(x->wiretapid),
                               static_cast<long>(x->wiretapflags));
    if (!w) return false;
    x->wiretap = &w->ob;
    // The service may give a different number than requested (zero or a taken one), so the cord
    // adopts it.
    x->wiretapid = w->id;
    // Attaching makes the watchpoint's notifications arrive in cord_watch_notify.
    object_attach_byptr(&x->ob, w);
    return true;
}

// Lets the watchpoint go (its monitor entry too) and keeps the number and
// flags, so that plugging in again makes it anew.
void drop_watchpoint(t_jpatchline *x) {
    t_wiretap *w = cord_tap(x);
    if (!w) return;
    // The field is cleared before the watchpoint is freed so that nothing reached from its removal
    // sees a cord pointing at it.
    x->wiretap = nullptr;
    object_detach_byptr(&x->ob, w);
    object_method(&w->ob, KSYM("remove"));
    object_free(&w->ob);
}

void set_wiretap(t_jpatchline *x, t_atom_long id, t_atom_long flags) {
    // Number and flags are stored first, so a cord not yet plugged in remembers them for
    // make_watchpoint at plug-in.
    x->wiretapid = id;
    x->wiretapflags = flags;
    if (t_wiretap *w = cord_tap(x)) {
        // An existing watchpoint keeps its own number; only its flags change.
        x->wiretapid = w->id;
        object_attr_setlong(&w->ob, KSYM("flags"), flags);
        notify_line_views(x, "linechanged");
        return;
    }
    if (make_watchpoint(x)) notify_line_views(x, "addwiretap");
    else notify_line_views(x, "linechanged");
}

void remove_wiretap(t_jpatchline *x) {
    drop_watchpoint(x);
    // Clearing both to zero means plugging in again makes no watchpoint, unlike drop_watchpoint
    // alone.
    x->wiretapid = 0;
    x->wiretapflags = 0;
    notify_line_views(x, "removewiretap");
}

// Its watchpoint announces a message: the views show it.
t_kivo_err cord_watch_notify(t_jpatchline *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    // Only "attr_modified" notifications from this cord's own current watchpoint with an attribute
    // are acted on; all others are ignored.
    if (!x->wiretap || sender != x->wiretap || msg != KSYM("attr_modified") || !data) return KIVO_ERR_NONE;
    if (attr_getname(static_cast<t_attr *>(data)) == KSYM("lastmessage"))
        notify_line_views(x, "watchpoint_gotmessage");
    return KIVO_ERR_NONE;
}

// ---- attributes

t_kivo_err ret_atoms(long *ac, t_atom **av, const std::vector<t_atom> &v) {
    // Returns 0 atoms for an empty vector without allocating; otherwise atom_alloc_array supplies
    // or checks the caller's array.
    char alloc = 0;
    long n = static_cast<long>(v.size());
    if (n == 0) {
        *ac = 0;
        return 0;
    }
    if (atom_alloc_array(n, ac, av, &alloc)) return KIVO_ERR_GENERIC;
    std::copy(v.begin(), v.end(), *av);
    *ac = n;
    return 0;
}

t_kivo_err attr_get(t_object *ob, t_object *attr, long *ac, t_atom **av) {
    auto *x = reinterpret_cast<t_jpatchline *>(ob);
    // Getters and setters share one function and dispatch on the attribute's name.
    std::string n = attr_getname(reinterpret_cast<t_attr *>(attr))->name;
    std::vector<t_atom> v;
    t_pt p;
    if (n == "startpoint" || n == "endpoint") {
        long err = n == "startpoint" ? jpatchline_getstartpoint(x, &p) : jpatchline_getendpoint(x, &p);
        // An end that cannot be placed reads as (0,0).
        if (err) p = t_pt{0, 0};
        v = {float_atom(p.x), float_atom(p.y)};
    } else if (n == "nummidpoints") {
        v = {long_atom(count_of(x))};
    } else if (n == "midpoints" || n == "allpoints") {
        bool all = n == "allpoints";
        // The box ends are added only when they belong to boxes; a loose end is already one of the
        // midpoints, so "allpoints" never repeats a point.
        if (all && x->box1 && !jpatchline_getstartpoint(x, &p)) v = {float_atom(p.x), float_atom(p.y)};
        for (long i = 0; i < count_of(x); ++i) {
            v.push_back(float_atom(pts(x)[i].x));
            v.push_back(float_atom(pts(x)[i].y));
        }
        if (all && x->box2 && !jpatchline_getendpoint(x, &p)) {
            v.push_back(float_atom(p.x));
            v.push_back(float_atom(p.y));
        }
        if (static_cast<long>(v.size()) > kMaxListValues) v.resize(kMaxListValues);
    } else if (n == "box1") {
        v = {obj_atom(x->box1)};
    } else if (n == "outletnum") {
        v = {long_atom(x->outletnum)};
    } else if (n == "box2") {
        v = {obj_atom(x->box2)};
    } else if (n == "inletnum") {
        v = {long_atom(x->inletnum)};
    } else if (n == "pending") {
        // A cord without a destination box is still pending on its loose end.
        v = {long_atom(x->box2 ? 0 : 1)};
    } else if (n == "hidden") {
        v = {long_atom(x->hidden)};
    } else if (n == "patchlinecolor") {
        t_jrgba c = current_colour(x);
        v = {float_atom(c.red), float_atom(c.green), float_atom(c.blue), float_atom(c.alpha)};
    } else if (n == "straightthresh") {
        v = {float_atom(x->straightthresh)};
    } else if (n == "straightstart") {
        v = {long_atom(x->straightstart)};
    } else if (n == "straightend") {
        v = {long_atom(x->straightend)};
    } else if (n == "nextline") {
        // Walking the cords one by one asks for the next of the cord just
        // returned, which the list's cursor finds without a search.
        void *next = nullptr;
        // The cord following this one in the patcher's line list, or null for the last cord.
        if (t_jpatcher *pp = jpatcher_cast(x->patcher)) linklist_next(pp->lines, &x->ob, &next);
        v = {obj_atom(static_cast<t_object *>(next))};
    } else if (n == "wiretap") {
        v = {obj_atom(x->wiretap)};
    } else if (n == "wiretap_info") {
        v = {long_atom(x->wiretapid), long_atom(x->wiretapflags)};
    } else if (n == "inlet") {
        v = {obj_atom(x->inlet)};
    } else if (n == "outlet") {
        v = {obj_atom(x->outlet)};
    } else if (n == "colorattrname") {
        v = {sym_atom(KSYM("patchlinecolor"))};
    } else if (n == "disabled") {
        v = {long_atom(x->disabled)};
    } else if (n == "defpaintmethod") {
        // An unset paint method reads as the empty symbol rather than null.
        v = {sym_atom(x->defpaintmethod ? x->defpaintmethod : KSYM(""))};
    } else if (n == "editactive") {
        v = {long_atom(x->editactive)};
    } else {
        // Unknown names are refused; the same function serves every attribute line_add_attr
        // registers.
        return KIVO_ERR_GENERIC;
    }
    return ret_atoms(ac, av, v);
}

t_kivo_err attr_set(t_object *ob, t_object *attr, long ac, t_atom *av) {
    auto *x = reinterpret_cast<t_jpatchline *>(ob);
    std::string n = attr_getname(reinterpret_cast<t_attr *>(attr))->name;
    // These three setters take their own counts; the rest need at least one atom.
    if (n == "midpoints") return set_midpoints(x, ac, av);
    if (n == "patchlinecolor") return set_colour(x, ac, av);
    if (n == "wiretap_info") {
        // Fewer than two atoms leave the watchpoint as it is and still report success.
        if (ac < 2 || !av) return KIVO_ERR_NONE;
        t_atom_long id = atom_getlong(av), flags = atom_getlong(av + 1);
        // The pair (0,0) removes the watchpoint and forgets its number; any other pair makes or
        // updates one.
        if (!id && !flags) remove_wiretap(x);
        else set_wiretap(x, id, flags);
        return KIVO_ERR_NONE;
    }
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    if (n == "hidden") set_hidden(x, atom_getlong(av));
    else if (n == "straightthresh") x->straightthresh = atom_getfloat(av);
    else if (n == "straightstart") x->straightstart = atom_getlong(av) ? 1 : 0;
    else if (n == "straightend") x->straightend = atom_getlong(av) ? 1 : 0;
    else if (n == "disabled") set_disabled(x, atom_getlong(av));
    else if (n == "defpaintmethod") {
        // The paint method is chosen again each time, since the drawing code picks from this
        // request and the cord's state.
        x->defpaintmethod = atom_getsym(av);
        jpatchline_choosepaintmethod(x);
    }
    else if (n == "editactive") {
        char on = atom_getlong(av) ? 1 : 0;
        // Only a real change redraws; "color" because edit state shows as a colour change.
        if (on != x->editactive) {
            x->editactive = on;
            notify_line_views(x, "color");
        }
    } else {
        return KIVO_ERR_GENERIC;
    }
    return KIVO_ERR_NONE;
}

void line_add_attr(t_class *c, const char *name, const char *type, bool readonly) {
    // Read-only attributes get no setter and are closed to both programmatic and user setting.
    long flags = readonly ? (ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET) : 0;
    class_addattr(c, attribute_new(name, sym(type), flags, as_method(attr_get),
                                   readonly ? nullptr : as_method(attr_set)));
}

// ---- messages

long msg_insertsegment(t_jpatchline *x, t_atom_long index, double px, double py) {
    return jpatchline_insertsegment(x, static_cast<long>(index), px, py);
}
long msg_removesegment(t_jpatchline *x, t_atom_long index) {
    return jpatchline_removesegment(x, static_cast<long>(index));
}
long msg_completeconnection(t_jpatchline *x, t_object *box, t_atom_long index) {
    return jpatchline_completeconnection(x, box, static_cast<long>(index));
}
long msg_setmidpoint(t_jpatchline *x, t_atom_long index, double px, double py) {
    return jpatchline_setmidpoint(x, static_cast<long>(index), px, py);
}
long msg_offsetmidpoints(t_jpatchline *x, double dx, double dy) {
    // Every midpoint moves by the same offset, then straightening pulls straight legs back over
    // their box ends, which did not move.
    for (long i = 0; i < count_of(x); ++i) {
        pts(x)[i].x += dx;
        pts(x)[i].y += dy;
    }
    jpatchline_straighten(x, 0);
    notify_line_views(x, "linechanged");
    return 0;
}

t_kivo_err msg_movesegment(t_jpatchline *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    long result = -1;
    long n = count_of(x);
    if (ac >= 3 && av) {
        long i = static_cast<long>(atom_getlong(av));
        double dx = atom_getfloat(av + 1), dy = atom_getfloat(av + 2);
        bool free_move = ac >= 4 && atom_getlong(av + 3) != 0;
        // Segment i runs from midpoint i−1 to midpoint i, so only 1..n−1 are valid; anything else
        // answers −1.
        if (i >= 1 && i < n) {
            t_pt &a = pts(x)[i - 1], &b = pts(x)[i];
            if (!free_move) {
                // Unless a free move is asked for, a vertical segment (same x) only moves sideways
                // and a horizontal one only up and down: (100,50)-(100,90) moved by (10,7) goes to
                // (110,50)-(110,90).
                if (a.x == b.x) dy = 0;
                else if (a.y == b.y) dx = 0;
            }
            a.x += dx;
            a.y += dy;
            b.x += dx;
            b.y += dy;
            notify_line_views(x, "linechanged");
            result = 0;
        }
    }
    if (rv) atom_setlong(rv, result);
    return result ? KIVO_ERR_GENERIC : KIVO_ERR_NONE;
}

// Whether segment a-b crosses segment c-d (single precision, as drawn).
bool segments_cross(t_pt a, t_pt b, t_pt c, t_pt d) {
    // Sign of the cross product: +1, −1, or 0 when c lies on the line through a and b.
    auto orient = [](float ax, float ay, float bx, float by, float cx, float cy) {
        float v = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
        return (v > 0) - (v < 0);
    };
    float ax = static_cast<float>(a.x), ay = static_cast<float>(a.y), bx = static_cast<float>(b.x),
          by = static_cast<float>(b.y), cx = static_cast<float>(c.x), cy = static_cast<float>(c.y),
          dx = static_cast<float>(d.x), dy = static_cast<float>(d.y);
    int o1 = orient(ax, ay, bx, by, cx, cy), o2 = orient(ax, ay, bx, by, dx, dy);
    int o3 = orient(cx, cy, dx, dy, ax, ay), o4 = orient(cx, cy, dx, dy, bx, by);
    // The ends of each segment fall on opposite sides of the other segment: a proper crossing.
    if (o1 != o2 && o3 != o4) return true;
    auto on = [](float px, float py, float qx, float qy, float rx, float ry) {
        return std::min(px, qx) <= rx && rx <= std::max(px, qx) && std::min(py, qy) <= ry &&
               ry <= std::max(py, qy);
    };
    // The collinear cases: an end of one segment lying on the other segment counts as touching.
    return (o1 == 0 && on(ax, ay, bx, by, cx, cy)) || (o2 == 0 && on(ax, ay, bx, by, dx, dy)) ||
           (o3 == 0 && on(cx, cy, dx, dy, ax, ay)) || (o4 == 0 && on(cx, cy, dx, dy, bx, by));
}

bool segment_touches(t_pt a, t_pt b, const t_rect &r) {
    double l = r.x, t = r.y, rr = r.x + r.width, bb = r.y + r.height;
    // Both ends beyond the same side of the rectangle: no edge can be crossed.
    if ((a.x < l && b.x < l) || (a.x > rr && b.x > rr) || (a.y < t && b.y < t) || (a.y > bb && b.y > bb))
        return false;
    t_pt tl{l, t}, tr{rr, t}, br{rr, bb}, bl{l, bb};
    // Otherwise the segment is tested against each of the four edges in turn.
    return segments_cross(a, b, tl, tr) || segments_cross(a, b, tr, br) || segments_cross(a, b, br, bl) ||
           segments_cross(a, b, bl, tl);
}

t_kivo_err msg_hittest(t_jpatchline *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    long result = -1;
    if (ac >= 4 && av) {
        // The rectangle arrives as x, y, width, height.
        t_rect r = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
        std::vector<t_pt> chain;
        t_pt p;
        long n = count_of(x);
        bool have_start = jpatchline_getstartpoint(x, &p) == 0;
        if (have_start) chain.push_back(p);
        for (long i = 0; i < n; ++i) chain.push_back(pts(x)[i]);
        // Without a destination box the end point is the last midpoint, already in the chain, so
        // it is added only when there are no midpoints or the end is a box's inlet.
        if (n == 0 || x->box2) {
            if (jpatchline_getendpoint(x, &p) == 0) chain.push_back(p);
        }
        // Without midpoints the drawn cord is the straight line between the
        // ends; with them, segment k ends at midpoint k.
        for (size_t k = 0; k + 1 < chain.size(); ++k) {
            if (segment_touches(chain[k], chain[k + 1], r)) {
                // Answers the index of the first segment hit, or −1 when none is hit.
                result = n == 0 ? 0 : static_cast<long>(k);
                break;
            }
        }
    }
    if (rv) atom_setlong(rv, result);
    return KIVO_ERR_NONE;
}

t_kivo_err msg_straighten(t_jpatchline *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    // Without an argument the straighten step notifies the views when a midpoint moved.
    long notify = ac >= 1 && av ? static_cast<long>(atom_getlong(av)) : 1;
    jpatchline_straighten(x, notify);
    if (rv) atom_setlong(rv, 0);
    return KIVO_ERR_NONE;
}

void msg_appendtodictionary(t_jpatchline *x, t_dictionary *d) { jpatchline_appendtodictionary(x, d); }

void msg_getbounds(t_jpatchline *x, t_rect *r) {
    if (!r) return;
    // A nonzero result means no drawing path gave bounds; only then are they computed from the
    // points.
    if (!jpatchline_getbounds(x, r)) return;
    // Without a drawing path the bounds are those of the points themselves.
    std::vector<t_pt> all;
    t_pt p;
    if (!jpatchline_getstartpoint(x, &p)) all.push_back(p);
    for (long i = 0; i < count_of(x); ++i) all.push_back(pts(x)[i]);
    if (!jpatchline_getendpoint(x, &p)) all.push_back(p);
    if (all.empty()) {
        *r = t_rect{};
        return;
    }
    double l = all[0].x, t = all[0].y, rr = l, bb = t;
    for (const t_pt &q : all) {
        l = std::min(l, q.x);
        t = std::min(t, q.y);
        rr = std::max(rr, q.x);
        bb = std::max(bb, q.y);
    }
    // Complete cords grow their bounds by 2 units each way, cords with a loose end by 3: points
    // spanning 10..50 in x give x 8 and width 44.
    double grow = x->box2 && x->box1 ? 2 : 3;
    *r = t_rect{l - grow, t - grow, rr - l + 2 * grow, bb - t + 2 * grow};
    // The computed bounds are cached on the cord as well as returned.
    x->bounds = *r;
}

void msg_addwiretap(t_jpatchline *x, t_atom_long id, t_atom_long flags) { set_wiretap(x, id, flags); }
void msg_removewiretap(t_jpatchline *x) { remove_wiretap(x); }
void msg_disablewiretap(t_jpatchline *x) {
    // Flags go to 0 but the number and the watchpoint object stay, so the cord still saves the
    // number.
    x->wiretapflags = 0;
    if (t_wiretap *w = cord_tap(x)) object_attr_setlong(&w->ob, KSYM("flags"), 0);
    notify_line_views(x, "linechanged");
}
// Answers 1 while the colour follows the patcher default.
long msg_defaultattr(t_jpatchline *x, t_symbol *) { return x->owncolor ? 0 : 1; }
void msg_setdefaultattr(t_jpatchline *x, t_symbol *, t_atom_long isdefault, t_atom_long redraw) {
    // Marking the colour default lets the patcher's colour show again; the stored colour is kept.
    x->owncolor = isdefault ? 0 : 1;
    if (redraw) notify_line_views(x, "linechanged");
}
void msg_notifychanged(t_jpatchline *x) { jpatchline_notifychanged(x); }
void msg_patchlineupdate(t_jpatchline *x) { jpatchline_boxmoved(&x->ob); }

// The animator's callback. The final step frees the record, and the cord
// as well when the animation was removing it; every other step redraws.
void msg_animate(t_jpatchline *x, void *data, double progress, long done) {
    auto *a = static_cast<t_jpatchline_animation *>(data);
    // Only the running record: a cancelled one has already been freed.
    if (!a || a != x->animation) return;
    a->progress = progress;
    if (done) {
        const bool removing = a->removing != 0;
        // The cord no longer points at the record before it is freed, and before a removing cord
        // is freed, so cancelanimation in the free method finds nothing to cancel.
        x->animation = nullptr;
        sysmem_freeptr(a);
        if (removing) {
            object_free(&x->ob);
            return;
        }
    }
    notify_line_views(x, "linechanged");
}

void *jpatchline_new(t_symbol *, long argc, t_atom *argv);
void jpatchline_free(t_jpatchline *x);

// The pair (box, index) of one end: from the cord dictionary's key, or
// from the positional atoms.
struct End {
    // The end's box, or null when the atoms named none that exists.
    t_object *box = nullptr;
    long index = 0;
    // True when two atoms were supplied, even if they named no box.
    bool given = false;
    t_symbol *name = nullptr; // the id or name it was given by, if any
};

End resolve_pair(t_object *p, long ac, const t_atom *av) {
    End e;
    // Fewer than two atoms (a negative count from short positional arguments included) leave the
    // end empty.
    if (ac < 2 || !av) return e;
    e.given = true;
    e.box = resolve_box(p, av);
    if (atom_gettype(av) == AT_SYM) e.name = atom_getsym(av);
    e.index = static_cast<long>(atom_getlong(av + 1));
    return e;
}

End pair_from_dict(t_object *p, t_dictionary *d, t_symbol *key) {
    long ac = 0;
    t_atom *av = nullptr;
    // The entry must hold exactly a box and an index; any other shape leaves the end empty.
    if (dictionary_getatoms(d, key, &ac, &av) || ac != 2) return End{};
    return resolve_pair(p, ac, av);
}

void *jpatchline_new(t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv) return nullptr;
    // The first argument must be a patcher object; everything the cord does goes through it.
    if (atom_gettype(argv) != AT_OBJ || !jpatcher_cast(static_cast<t_object *>(atom_getobj(argv)))) {
        error("jpatchline_new: missing patcher");
        return nullptr;
    }
    auto *p = static_cast<t_object *>(atom_getobj(argv));
    t_dictionary *d = nullptr;
    if (argc >= 2 && atom_gettype(argv + 1) == AT_OBJ) {
        auto *o = static_cast<t_object *>(atom_getobj(argv + 1));
        if (o && object_classname(o) == KSYM("dictionary")) d = reinterpret_cast<t_dictionary *>(o);
    }
    // With a dictionary the ends come from "source" and "destination"; otherwise positionally as
    // (box, outlet) at arguments 1–2 and (box, inlet) at 3–4.
    End src = d ? pair_from_dict(p, d, KSYM("source")) : resolve_pair(p, argc - 1, argv + 1);
    // Only reported here; plug-in later refuses the cord. Placeholder boxes are exempt, since they
    // can grow outlets.
    if (src.box && !is_bogus(src.box) && src.index >= jbox_numoutlets(line_box(src.box)))
        object_error(src.box, "patchcord outlet out of range: deleting patchcord");
    End dst = d ? pair_from_dict(p, d, KSYM("destination")) : resolve_pair(p, argc - 3, argv + 3);
    if (d && (!src.box || !dst.box)) {
        // A saved cord needs both of its boxes; a half cord from a file
        // would only be lost at the next save.
        const End &gone = src.box ? dst : src;
        object_error(p, "patchcord: no box %s: deleting patchcord",
                     gone.name ? gone.name->name : (src.box ? "at the destination" : "at the source"));
        return nullptr;
    }
    // A cord needs at least one box; one box alone makes a pending cord with a loose end.
    if (!src.box && !dst.box) return nullptr;
    if ((src.box && src.index < 0) || (dst.box && dst.index < 0)) return nullptr;

    auto *x = static_cast<t_jpatchline *>(object_alloc(g_patchline_class));
    if (!x) return nullptr;
    x->patcher = p;
    // A new cord snaps midpoints within 6 units.
    x->straightthresh = 6.0;
    x->patchlinecolor = patcher_cord_colour(x);
    // −1 matches no order, so the first order check in patchlineupdate always reports.
    x->lastorder = -1;
    x->defpaintmethod = KSYM("");
    x->box1 = src.box;
    x->outletnum = src.index;
    x->box2 = dst.box;
    x->inletnum = dst.index;
    jpatchline_choosepaintmethod(x);
    if (x->box1 && x->box2) {
        // Both ends known: the cord must plug in, or it is not made at all.
        if (jpatchline_completeconnection(x, nullptr, 0)) {
            object_free(x);
            return nullptr;
        }
    }
    // Saved attributes are applied after connecting, so "disabled" acts on an existing kernel
    // connection and the midpoints straighten against real box ends.
    if (d) {
        t_atom_long v = 0;
        if (!dictionary_getlong(d, KSYM("hidden"), &v)) set_hidden(x, v);
        long ac = 0;
        t_atom *av = nullptr;
        if (!dictionary_getatoms(d, KSYM("color"), &ac, &av) && ac >= 3) set_colour(x, ac, av);
        if (!dictionary_getatoms(d, KSYM("midpoints"), &ac, &av) && ac >= 2) set_midpoints(x, ac, av);
        if (!dictionary_getlong(d, KSYM("disabled"), &v)) set_disabled(x, v);
    }
    // Linking and announcing come before the watchpoint, so its "addwiretap" notification reaches
    // views that already know the cord.
    jpatcher_linkline(p, &x->ob);
    jpatcher_linenotify(p, &x->ob, KSYM("newobject"));
    if (d && dictionary_hasentry(d, KSYM("watchpoint_id")) && dictionary_hasentry(d, KSYM("watchpoint_flags"))) {
        // A number that is not one, or out of 1..1000, takes the lowest
        // free number; flags other than 0..3 leave the watchpoint disabled.
        t_atom_long id = 0, flags = 0;
        if (dictionary_getlong(d, KSYM("watchpoint_id"), &id)) id = 0;
        if (dictionary_getlong(d, KSYM("watchpoint_flags"), &flags) || flags < 0 || flags > 3) {
            object_error(&x->ob, "patchcord: watchpoint flags out of range: watchpoint disabled");
            flags = 0;
        }
        set_wiretap(x, id < 1 || id > WIRETAP_MAXID ? 0 : id, flags);
        // A watchpoint (0, 0) would be none: keep it with the number it got.
        if (!x->wiretap && !id && !flags) {
            x->wiretapflags = 0;
            x->wiretapid = 0;
        }
    }
    return x;
}

void jpatchline_free(t_jpatchline *x) {
    // Cancelled first so that no animator step reaches the cord while it is being torn down.
    jpatchline_cancelanimation(x);
    jpatchline_endprobe(x);
    // A half cord has no connection to remove; unplug also drops the watchpoint and tells both
    // objects.
    if (x->pluggedin && x->box1 && x->box2) jpatchline_unplug(x);
    // Views are told before the cord leaves the patcher's list.
    jpatcher_linenotify(x->patcher, &x->ob, KSYM("free"));
    jpatcher_unlinkline(x->patcher, &x->ob);
    jpatchline_route_release(x);
    if (x->trail) sysmem_freeptr(x->trail);
    x->trail = nullptr;
    drop_watchpoint(x);
    jpatchline_droppath(x);
}

// The index at which the record sits among the box's inlets (outlets),
// or -1.
long index_of(t_jbox *b, void *rec, bool outlet) {
    // Linear search over the box's current inlets or outlets, compared by record identity.
    long n = outlet ? jbox_numoutlets(b) : jbox_numinlets(b);
    for (long i = 0; i < n; ++i)
        if ((outlet ? jbox_getoutlet(b, i) : jbox_getinlet(b, i)) == rec) return i;
    return -1;
}

} // namespace

extern "C" {

void jpatchline_initclass(void) {
    if (g_patchline_class) return;
    // Instances are made with the argument list of jpatchline_new; no other constructor shape
    // exists.
    t_class *c = class_new("jpatchline", as_method(jpatchline_new), as_method(jpatchline_free),
                           sizeof(t_jpatchline), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(msg_insertsegment), "insertsegment", AT_LONG, AT_FLOAT, AT_FLOAT, 0);
    class_addmethod(c, as_method(msg_removesegment), "removesegment", AT_LONG, 0);
    class_addmethod(c, as_method(msg_completeconnection), "completeconnection", AT_OBJ, AT_LONG, 0);
    class_addmethod(c, as_method(msg_setmidpoint), "setmidpoint", AT_LONG, AT_FLOAT, AT_FLOAT, 0);
    class_addmethod(c, as_method(msg_offsetmidpoints), "offsetmidpoints", AT_FLOAT, AT_FLOAT, 0);
    class_addmethod(c, as_method(msg_movesegment), "movesegment", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(msg_hittest), "hittest", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(msg_straighten), "straighten", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(msg_appendtodictionary), "appendtodictionary", AT_CANT, 0);
    class_addmethod(c, as_method(msg_getbounds), "getbounds", AT_CANT, 0);
    class_addmethod(c, as_method(msg_addwiretap), "addwiretap", AT_CANT, 0);
    class_addmethod(c, as_method(msg_removewiretap), "removewiretap", AT_CANT, 0);
    class_addmethod(c, as_method(msg_disablewiretap), "disablewiretap", AT_CANT, 0);
    class_addmethod(c, as_method(msg_defaultattr), "defaultattr", AT_CANT, 0);
    class_addmethod(c, as_method(msg_setdefaultattr), "setdefaultattr", AT_CANT, 0);
    class_addmethod(c, as_method(msg_notifychanged), "notifychanged", AT_CANT, 0);
    class_addmethod(c, as_method(msg_patchlineupdate), "patchlineupdate", AT_CANT, 0);
    class_addmethod(c, as_method(msg_animate), "animate", AT_CANT, 0);
    class_addmethod(c, as_method(cord_watch_notify), "notify", AT_CANT, 0);
    jpatchline_route_addmethods(c);
    // The geometric end points are read-only; they follow the boxes.
    for (const char *n : {"startpoint", "endpoint"}) line_add_attr(c, n, "float64", true);
    line_add_attr(c, "nummidpoints", "long", true);
    line_add_attr(c, "midpoints", "float64", false);
    line_add_attr(c, "allpoints", "float64", true);
    for (const char *n : {"box1", "box2", "nextline", "wiretap", "inlet", "outlet"}) line_add_attr(c, n, "object", true);
    for (const char *n : {"outletnum", "inletnum"}) line_add_attr(c, n, "long", true);
    line_add_attr(c, "pending", "char", true);
    for (const char *n : {"hidden", "straightstart", "straightend", "disabled", "editactive"})
        line_add_attr(c, n, "char", false);
    line_add_attr(c, "patchlinecolor", "float64", false);
    class_attr_addattr_parse(c, "patchlinecolor", "style", KSYM("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "patchlinecolor", "label", KSYM("symbol"), 0, "Color");
    // Marks the colour as one that can follow a default, matching the defaultattr/setdefaultattr
    // messages.
    class_attr_addattr_parse(c, "patchlinecolor", "defaultattr", KSYM("long"), 0, "1");
    line_add_attr(c, "straightthresh", "float64", false);
    line_add_attr(c, "wiretap_info", "long", false);
    line_add_attr(c, "colorattrname", "symbol", true);
    line_add_attr(c, "defpaintmethod", "symbol", false);
    jpatchline_paint_initclass(c);
    // Registered in the "nobox" name space: cords are made by name, never typed into a box.
    class_register(KSYM("nobox"), c);
    g_patchline_class = c;
}

t_jpatchline *jpatchline_cast(t_object *x) {
    // Only instances of the registered cord class pass; anything else, null included, gives null.
    return x && g_patchline_class && object_class(x) == g_patchline_class ? reinterpret_cast<t_jpatchline *>(x) : nullptr;
}

long jpatchline_getstartpoint(t_jpatchline *x, t_pt *pt) {
    if (!x || !pt) return -1;
    if (x->box1) {
        t_jbox *b = line_box(x->box1);
        t_rect r;
        long err = jbox_ioplacement(b, nullptr, static_cast<long>(x->outletnum), &r, 1);
        if (err) return err;
        // The start is the centre of the outlet's rectangle, offset by the box's place in patching
        // coordinates.
        pt->x = b->b_patching_rect.x + r.x + r.width / 2;
        pt->y = b->b_patching_rect.y + r.y + r.height / 2;
        return 0;
    }
    // A cord without a source box starts at its first midpoint, or with neither, at its end point;
    // −1 when nothing gives a point.
    if (count_of(x) > 0) {
        *pt = pts(x)[0];
        return 0;
    }
    return x->box2 ? jpatchline_getendpoint(x, pt) : -1;
}

long jpatchline_getendpoint(t_jpatchline *x, t_pt *pt) {
    if (!x || !pt) return -1;
    if (x->box2) {
        t_jbox *b = line_box(x->box2);
        t_rect r;
        long err = jbox_ioplacement(b, nullptr, static_cast<long>(x->inletnum), &r, 0);
        if (err) return err;
        pt->x = b->b_patching_rect.x + r.x + r.width / 2;
        // The inlet end sits one unit above the inlet's centre.
        pt->y = b->b_patching_rect.y + r.y + r.height / 2 - 1;
        return 0;
    }
    if (count_of(x) > 0) {
        *pt = pts(x)[count_of(x) - 1];
        return 0;
    }
    // Recursion stops here: with a source box getstartpoint never comes back to getendpoint.
    return x->box1 ? jpatchline_getstartpoint(x, pt) : -1;
}

long jpatchline_plugin(t_jpatchline *x) {
    if (!x || !x->box1 || !x->box2) return -1;
    // Cleared first, so every failing path leaves the cord unplugged with no kernel handles.
    x->outlet = nullptr;
    x->inlet = nullptr;
    t_jbox *b1 = line_box(x->box1), *b2 = line_box(x->box2);
    if (!b1 || !b2) return -1;
    auto *o = static_cast<t_outlet *>(jbox_getoutlet(b1, static_cast<long>(x->outletnum)));
    if (!o) {
        // A missing outlet is fatal unless the box is a placeholder, which can grow one on demand.
        if (!is_bogus(x->box1)) return -1;
        o = static_cast<t_outlet *>(jbogus_makeoutlet(b1, static_cast<long>(x->outletnum)));
        if (!o) {
            // A placeholder grows only so far: a cord past that is refused.
            object_error(x->box1, "patchcord outlet out of range: deleting patchcord");
            return -1;
        }
    }
    void *in = jbox_getinlet(b2, static_cast<long>(x->inletnum));
    if (!in) {
        if (!is_bogus(x->box2)) return -1;
        in = jbogus_makeinlet(b2, static_cast<long>(x->inletnum));
        if (!in) {
            object_error(x->box2, "patchcord inlet out of range: deleting patchcord");
            return -1;
        }
    }
    // A disabled cord records its outlet and inlet without joining them in the kernel, so enabling
    // later can add them.
    if (!x->disabled && outlet_add(o, in)) {
        t_object *dst = jbox_getobject(b2);
        t_symbol *cls = dst ? object_classname(dst) : nullptr;
        // Messages number outlets and inlets from 1; stored numbers are 0-based.
        object_error(jbox_getobject(b1), "error connecting outlet %d to %s inlet %d",
                     static_cast<int>(x->outletnum + 1), cls ? cls->name : "?",
                     static_cast<int>(x->inletnum + 1));
        return -1;
    }
    x->pluggedin = 1;
    x->outlet = o;
    x->inlet = in;
    jpatchline_choosepaintmethod(x);
    // The outlet's connection order is recomputed once the new connection exists.
    if (!x->disabled) jbox_sort_outlet(b1, o);
    straighten_ends(x);
    // A stored watchpoint number or flags from a dictionary or earlier plug-in is made real now
    // that the connection is live.
    if ((x->wiretapid || x->wiretapflags) && !x->disabled && make_watchpoint(x)) notify_line_views(x, "addwiretap");
    notify_line_views(x, "linechanged");
    // Kind 1 tells both objects a connection was made.
    jpatchline_patchlineupdate(x, 1);
    return 0;
}

long jpatchline_unplug(t_jpatchline *x) {
    if (!x) return 0;
    if (x->outlet && x->inlet) {
        x->pluggedin = 0;
        // Kind 0 tells both objects before the connection goes, while outlet and inlet still point
        // at it.
        jpatchline_patchlineupdate(x, 0);
        drop_watchpoint(x);
        // A disabled cord's connection was already removed by set_disabled.
        if (!x->disabled) outlet_rm(x->outlet, x->inlet);
        x->outlet = nullptr;
        x->inlet = nullptr;
    }
    notify_line_views(x, "linechanged");
    return 0;
}

long jpatchline_completeconnection(t_jpatchline *x, t_object *box, long index) {
    // Only a connection the user made wiggles; loading and scripting do not.
    long wiggle = 0;
    t_eventcontext *ec = eventcontext_get();
    // The preference is read only for UI events; zero or negative means no wiggle.
    if (ec && ec->eclass == EVENTCONTEXT_CLASS_UI) {
        t_atom_long pref = preferences_getlong("wiggletime");
        wiggle = pref > 0 ? static_cast<long>(pref) : 0;
    }
    return jpatchline_completeconnection_animated(x, box, index, wiggle);
}

long jpatchline_completeconnection_animated(t_jpatchline *x, t_object *box, long index, long wiggletime) {
    if (!x) return -1;
    // Completing twice is refused, leaving the existing connection untouched.
    if (x->pluggedin) {
        object_error(&x->ob, "jpatchline_completeconnection: connection already completed.");
        return -1;
    }
    // The loose end the new box replaces, and which end that was: the
    // wiggle starts by carrying the attached end over from there.
    t_pt loose{};
    bool haveloose = false, endattached = false;
    if (box) {
        if (x->box1) {
            haveloose = jpatchline_getendpoint(x, &loose) == 0;
            // The last midpoint was the loose end the user dragged; the new destination box
            // replaces it.
            if (count_of(x) > 0) x->trail->count--;
            x->box2 = box;
            x->inletnum = index;
            endattached = true;
        } else {
            haveloose = jpatchline_getstartpoint(x, &loose) == 0;
            // Without a source box the loose end is the first midpoint, which the new source box
            // replaces.
            if (count_of(x) > 0) jpatchline_removesegment(x, 0);
            x->box1 = box;
            x->outletnum = index;
        }
        // Both ends change the patcher's cord set, so the patcher hears of it before checks that
        // may still fail.
        jpatcher_cordschanged(x->patcher);
    }
    if (!x->box1 || !x->box2) {
        object_error(&x->ob, "jpatchline_completeconnection: not enough information.");
        return -1;
    }
    // A missing inlet is fatal unless the destination is a placeholder that plug-in can grow.
    if (!jbox_getinlet(line_box(x->box2), static_cast<long>(x->inletnum)) && !is_bogus(x->box2)) {
        object_error(x->box2, "patchcord inlet out of range: deleting patchcord");
        return -1;
    }
    const long r = jpatchline_plugin(x);
    // A cord that did not plug in is about to be freed by the caller.
    if (r != 0 || wiggletime <= 0) {
        // Also cancels any running animation from an earlier wiggle.
        jpatchline_cancelanimation(x);
        return r;
    }
    if (t_jpatchline_animation *a = jpatchline_wiggle(x, wiggletime)) {
        t_pt now{};
        // The animation starts from where the loose end was only if the box was attached here and
        // the new end point can be found.
        if (box && haveloose && (endattached ? jpatchline_getendpoint(x, &now) : jpatchline_getstartpoint(x, &now)) == 0) {
            a->from = loose;
            if (endattached) a->endmoving = 1;
            else a->startmoving = 1;
            const double dx = loose.x - now.x, dy = loose.y - now.y;
            // The split is 0.25 only for a jump longer than 10 units: loose (0,0) to (6,8) is
            // exactly 10, giving 0.
            a->split = dx * dx + dy * dy > 100 ? 0.25 : 0;
        }
    }
    return r;
}

void jpatchline_notifychanged(t_jpatchline *x) {
    if (x) notify_line_views(x, "linechanged");
}

long jpatchline_patchlineupdate(t_jpatchline *x, long kind) {
    if (!x || !x->box1 || !x->box2) return -1;
    // Kind 2 (a move) reports only when the connection's place in the outlet's order changed since
    // the last report.
    if (kind == 2) {
        if (!x->outlet || !x->inlet) return 0;
        t_atom_long order = outlet_getorder(x->outlet, x->inlet);
        if (order == x->lastorder) return 0;
        x->lastorder = order;
    }
    t_object *src = jbox_getobject(line_box(x->box1)), *dst = jbox_getobject(line_box(x->box2));
    // Both the source and the destination object are offered the update, each only when it has the
    // method.
    call_update(src, x, kind, src, dst);
    call_update(dst, x, kind, src, dst);
    return 0;
}

void jpatchline_straighten(t_jpatchline *x, long notify) {
    if (!x) return;
    long n = count_of(x);
    if (n < 2) return;
    bool moved = false;
    t_pt p;
    if (x->straightstart && jpatchline_getstartpoint(x, &p) == 0) {
        // Without a source box the start point is midpoint 0 itself, so the neighbouring midpoint
        // is aligned instead.
        t_pt &m = x->box1 ? pts(x)[0] : pts(x)[1];
        if (m.x != p.x) {
            m.x = p.x;
            moved = true;
        }
    }
    if (x->straightend && jpatchline_getendpoint(x, &p) == 0) {
        t_pt &m = x->box2 ? pts(x)[n - 1] : pts(x)[n - 2];
        if (m.x != p.x) {
            m.x = p.x;
            moved = true;
        }
    }
    if (notify && moved) notify_line_views(x, "linechanged");
}

void jpatchline_appendtodictionary(t_jpatchline *x, t_dictionary *d) {
    if (!x || !d) return;
    t_atom pair[2];
    // Ends are saved by box id; a missing id is written as the empty symbol, which the reader
    // cannot resolve.
    atom_setsym(pair, jbox_get_id(x->box1) ? jbox_get_id(x->box1) : KSYM(""));
    atom_setlong(pair + 1, x->outletnum);
    dictionary_appendatoms(d, KSYM("source"), 2, pair);
    atom_setsym(pair, jbox_get_id(x->box2) ? jbox_get_id(x->box2) : KSYM(""));
    atom_setlong(pair + 1, x->inletnum);
    dictionary_appendatoms(d, KSYM("destination"), 2, pair);
    dictionary_appendlong(d, KSYM("hidden"), x->hidden);
    // The colour is written when the cord has its own, or whenever the dictionary cache asks for
    // it.
    if (jbox_dictcache_imprint(x->patcher) || x->owncolor) {
        t_jrgba c = current_colour(x);
        t_atom av[4];
        atom_setfloat(av, c.red);
        atom_setfloat(av + 1, c.green);
        atom_setfloat(av + 2, c.blue);
        atom_setfloat(av + 3, c.alpha);
        dictionary_appendatoms(d, KSYM("color"), 4, av);
    }
    if (long n = count_of(x)) {
        std::vector<t_atom> v(static_cast<size_t>(2 * n));
        for (long i = 0; i < n; ++i) {
            atom_setfloat(&v[static_cast<size_t>(2 * i)], pts(x)[i].x);
            atom_setfloat(&v[static_cast<size_t>(2 * i + 1)], pts(x)[i].y);
        }
        dictionary_appendatoms(d, KSYM("midpoints"), static_cast<long>(v.size()), v.data());
    }
    // A cord that once had a watchpoint number saves it even while the watchpoint is down.
    if (x->wiretap || x->wiretapid || x->wiretapflags) {
        dictionary_appendlong(d, KSYM("watchpoint_id"), x->wiretapid);
        dictionary_appendlong(d, KSYM("watchpoint_flags"), x->wiretapflags);
    }
    dictionary_appendlong(d, KSYM("disabled"), x->disabled);
    // The order is saved only when the outlet feeds more than one inlet, the only case where it
    // matters.
    if (x->outlet && x->inlet && outlet_hasmultipleconnections(x->outlet)) {
        t_atom_long order = outlet_getorder(x->outlet, x->inlet);
        if (order >= 0) dictionary_appendlong(d, KSYM("order"), order);
    }
}

long jpatchline_insertsegment(t_jpatchline *x, long index, double px, double py) {
    if (!x) return -1;
    long n = count_of(x);
    if (!x->trail || n >= x->trail->capacity) {
        // Grows by 20 points at a time, so repeated inserts rarely reallocate.
        if (!trail_reserve(x, n + 20)) return KIVO_ERR_OUT_OF_MEMORY;
    }
    // Any index outside 0..n−1 appends: inserting at 7 on a cord with 3 midpoints places the point
    // at index 3.
    if (index < 0 || index >= n) index = n;
    t_pt *m = pts(x);
    // Points from index onward shift up by one to open the slot; nothing is snapped or redrawn
    // here.
    std::memmove(m + index + 1, m + index, sizeof(t_pt) * static_cast<size_t>(n - index));
    m[index] = t_pt{px, py};
    x->trail->count = n + 1;
    return 0;
}

long jpatchline_removesegment(t_jpatchline *x, long index) {
    if (!x) return 0;
    long n = count_of(x);
    if (n == 0) return 0;
    // An index outside 0..n−1 removes the last midpoint; removing from an empty cord does nothing
    // and reports success.
    if (index < 0 || index >= n) index = n - 1;
    t_pt *m = pts(x);
    std::memmove(m + index, m + index + 1, sizeof(t_pt) * static_cast<size_t>(n - index - 1));
    x->trail->count = n - 1;
    return 0;
}

long jpatchline_setmidpoint(t_jpatchline *x, long index, double px, double py) {
    // Only an existing midpoint can be set; the point is snapped against its neighbour before
    // storing.
    if (!x || count_of(x) == 0 || index < 0 || index >= count_of(x)) return -1;
    pts(x)[index] = snapped(x, index, t_pt{px, py});
    notify_line_views(x, "linechanged");
    return 0;
}

t_symbol *outlet_gets2(t_outlet *o, t_object **owner, long *index) {
    // Follow subpatcher inlet objects back to the outlet feeding them.
    for (int depth = 0; o && depth < 256; ++depth) {
        if (!o->chain) {
            if (owner) *owner = o->owner;
            if (index) {
                long i = 0;
                // The index counts the outlets ahead of this one in the owner's outlet list.
                for (auto *k = static_cast<t_outlet *>(o->owner ? o->owner->outlet : nullptr); k && k != o; k = k->next)
                    ++i;
                *index = i;
            }
            return o->type;
        }
        // A feeder node names its feeding outlet in its method slot.
        t_inlet *in = o->chain;
        t_dll *f = in ? kivo::inout::load(in->feeders) : nullptr;
        // A chain without feeders, or whose feeder is not an outlet, ends the search with null.
        auto *feeding = f ? reinterpret_cast<t_outlet *>(f->method) : nullptr;
        if (!feeding || !outlet_is(feeding)) return nullptr;
        o = feeding;
    }
    return nullptr;
}

long outlet_gets2_nth(t_outlet *o, long n, t_object **owner, t_symbol **type, long *index, long flag) {
    if (!o) return 0;
    if (!o->chain) {
        // An outlet without a chain has only itself as its 0th source; a higher n answers 0 unless
        // flag is set.
        if (n > 0 && !flag) return 0;
    } else {
        long k = 0;
        t_outlet *picked = nullptr;
        for (t_dll *f = kivo::inout::load(o->chain->feeders); f; f = kivo::inout::load(f->next), ++k) {
            auto *feeding = reinterpret_cast<t_outlet *>(f->method);
            // The first feeder at position n or later that is an outlet is followed.
            if (k >= n && feeding && outlet_is(feeding)) {
                picked = feeding;
                break;
            }
        }
        if (!picked) return 0;
        o = picked;
    }
    t_object *who = nullptr;
    long at = 0;
    t_symbol *t = outlet_gets2(o, &who, &at);
    if (!who) return 0;
    if (owner) *owner = who;
    if (type) *type = t;
    if (index) *index = at;
    return 1;
}

long jpatchline_istype(t_jpatchline *x, t_symbol *type) {
    if (!x) return 0;
    if (x->outlet) {
        // Feeders are walked by position until none is left; a type found at any of them matches.
        for (long n = 0; n < JBOGUS_MAX_IO * 16; ++n) {
            t_symbol *t = nullptr;
            if (!outlet_gets2_nth(x->outlet, n, nullptr, &t, nullptr, 0)) return 0;
            if (t == type) return 1;
        }
        return 0;
    }
    // Without an outlet the inlet's own selector decides.
    return x->inlet && inlet_is(x->inlet) && static_cast<t_inlet *>(x->inlet)->selector == type;
}

t_dictionary *jpatchline_wrappeddictionary(t_jpatchline *x, long unlocked) {
    // A pending cord has nothing to connect when read back.
    if (!x || !x->box1 || !x->box2) return nullptr;
    t_dictionary *line = dictionary_new();
    t_dictionary *wrap = dictionary_new();
    if (unlocked) {
        // The unlocked flag makes both dictionaries read-only.
        if (line) dictionary_readonly(line, 1);
        if (wrap) dictionary_readonly(wrap, 1);
    }
    if (!line || !wrap) {
        if (line) object_free(line);
        if (wrap) object_free(wrap);
        return nullptr;
    }
    jpatchline_appendtodictionary(x, line);
    // The result holds the cord's entries under the single key "patchline".
    dictionary_appenddictionary(wrap, KSYM("patchline"), &line->ob);
    return wrap;
}

t_jpatchline_animation *jpatchline_wiggle(t_jpatchline *x, long duration) {
    if (!x) return nullptr;
    t_jpatcheranimator *animator = jpatcheranimator_get(x->patcher);
    if (!animator) return nullptr;
    // Any running animation is cancelled first: a cord has at most one record.
    jpatchline_cancelanimation(x);
    auto *a = reinterpret_cast<t_jpatchline_animation *>(sysmem_newptrclear(sizeof(t_jpatchline_animation)));
    if (!a) return nullptr;
    // Set before the task is queued, so a step arriving at once matches the running record.
    x->animation = a;
    if (!jpatcheranimator_addtask(animator, &x->ob, a, static_cast<double>(duration))) {
        x->animation = nullptr;
        sysmem_freeptr(a);
        return nullptr;
    }
    return a;
}

void jpatchline_cancelanimation(t_jpatchline *x) {
    if (!x || !x->animation) return;
    // The record exists only with a task queued, so the animator is there.
    jpatcheranimator_canceltasks(jpatcheranimator_get(x->patcher), &x->ob);
    sysmem_freeptr(x->animation);
    x->animation = nullptr;
    // The cached path was built with the animation's shape.
    drop_path(x);
}

void jpatchline_free_animated(t_jpatchline *x, long duration) {
    if (!x) return;
    // Only a loose end can retract: a complete cord would keep its
    // connection through the animation, and a cord without its loose end
    // as a midpoint has nothing to show.
    const bool retracts = duration > 0 && (x->box1 != nullptr) != (x->box2 != nullptr) && count_of(x) > 0;
    // Cords that cannot retract, or whose wiggle could not start, are freed at once.
    t_jpatchline_animation *a = retracts ? jpatchline_wiggle(x, duration) : nullptr;
    if (!a) {
        object_free(&x->ob);
        return;
    }
    // From a box's outlet the loose end is the last midpoint and the end
    // travels; from an inlet it is the first and the start travels.
    const long n = count_of(x);
    const long i = x->box1 ? n - 1 : 0;
    a->from = pts(x)[i];
    // The loose end leaves the midpoint list; the animation carries the end from its old place in
    // a->from.
    jpatchline_removesegment(x, i);
    if (x->box1) a->endmoving = 1;
    else a->startmoving = 1;
    // The split of 1.0 and the removing flag together make the final step in msg_animate free the
    // cord.
    a->split = 1.0;
    a->removing = 1;
    notify_line_views(x, "linechanged");
}

// These group hooks do nothing; the two selection queries always answer −1.
void jboxgroup_appendtodictionary(t_object *, t_dictionary *) {}
void jboxgroup_restorefromdictionary(t_object *, t_dictionary *) {}
void jboxgroup_attach_patcherview(t_object *) {}
void patcherview_newgroup_fromnewobjects(t_object *) {}
long jboxgroup_clearallselection(t_object *) { return -1; }
long jboxgroup_selectionforbox(t_object *) { return -1; }

t_symbol *jpatchline_gettype(t_jpatchline *x) {
    if (!x) return nullptr;
    // With an outlet the type is the type of the outlet at the head of any feeding chain.
    if (x->outlet) return outlet_gets2(x->outlet, nullptr, nullptr);
    if (x->inlet && inlet_is(x->inlet)) return static_cast<t_inlet *>(x->inlet)->selector;
    return nullptr;
}

void jpatchline_boxmoved(t_object *cord) {
    t_jpatchline *x = jpatchline_cast(cord);
    if (!x) return;
    // A moved box may change the outlet's connection order, which is recomputed before the order
    // update is checked.
    if (x->outlet && x->inlet && !x->disabled) jbox_sort_outlet(line_box(x->box1), x->outlet);
    jpatchline_patchlineupdate(x, 2);
    jpatchline_straighten(x, 1);
    notify_line_views(x, "linechanged");
}

void jpatchline_updateinletnum(t_object *cord, long redraw) {
    t_jpatchline *x = jpatchline_cast(cord);
    if (!x || !x->pluggedin || !x->inlet) return;
    // After the destination box's inlets change, the inlet record is found again by identity and
    // its new index stored.
    long i = index_of(line_box(x->box2), x->inlet, false);
    if (i < 0) {
        error("jpatchline_updateinletnum: inlet not found");
        return;
    }
    x->inletnum = i;
    if (redraw) notify_line_views(x, "linechanged");
}

void jpatchline_updateoutletnum(t_object *cord, long redraw) {
    t_jpatchline *x = jpatchline_cast(cord);
    if (!x || !x->pluggedin || !x->outlet) return;
    // The same for the source box's outlets; a record no longer among them leaves the number
    // unchanged.
    long i = index_of(line_box(x->box1), x->outlet, true);
    if (i < 0) {
        error("jpatchline_updateoutletnum: outlet not found");
        return;
    }
    x->outletnum = i;
    if (redraw) notify_line_views(x, "linechanged");
}

} // extern "C"
