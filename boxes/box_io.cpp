/*
 * A box's inlets and outlets: the lists it shares with the object that
 * receives its first inlet (`b_firstin`), their placement along the box's
 * edges, the connection rules, the delivery order of one outlet's
 * connections, and the re-ordering of a subpatcher box's inlets and outlets
 * when the inlet and outlet boxes inside move.
 *
 * Invariants:
 * - The box header's inlet and outlet list heads are those of `b_firstin`
 *   (its inlet list from inlet 1 on), or null without one; jbox_io restores
 *   this after every change. A box that is its own `b_firstin` keeps its
 *   own lists.
 * - An inlet or outlet record's x position (its xpos field; g_xpos_wide for
 *   the values 32 bits do not hold, the field then holding kWide) is the
 *   integer part of its placed x as of its box's last jbox_io.
 *
 * Main thread only.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "boxes/boxgeom_internal.h"
#include "boxes/jbox_internal.h"
#include "kernel/inout_internal.h"
#include "kernel/interned.h"
#include "kivo/attr.h"
#include "kernel/classhelp.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/obex.h"
#include "kivo/sched.h"
#include "kivo/systhread.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"

namespace {

using kivo::classhelp::sym;

// A coordinate's whole part. Pasted or scripted rectangles may hold any
// double (infinity, NaN, 5e57): those are clamped to a range no canvas
// reaches before the conversion, which is undefined outside long's range.
long whole(double v) {
    constexpr double kLimit = 1e15;
    if (std::isnan(v)) return 0;
    return static_cast<long>(std::clamp(v, -kLimit, kLimit));
}

// Each record keeps its own x: no table per box or per record to build
// while a patch loads and to tear down at exit. Only x positions beyond 32
// bits (a pasted or scripted rectangle far off any canvas) go to this table.
constexpr int32_t kWide = INT32_MIN;
std::unordered_map<const void *, long> g_xpos_wide; // record -> x, for kWide

int32_t *xpos_field(const void *rec) {
    if (inlet_is(rec)) return &static_cast<t_inlet *>(const_cast<void *>(rec))->xpos;
    if (outlet_is(rec)) return &static_cast<t_outlet *>(const_cast<void *>(rec))->xpos;
    return nullptr;
}

// Counts changes that may move a receiving inlet's place (a box's patching
// rect, an inlet's x, a box taking an object): the order one sort left an
// outlet in holds while it stays the same.
unsigned long g_place_gen = 0;

void set_xpos(const void *rec, long x) {
    int32_t *field = xpos_field(rec);
    if (!field) return;
    if (jbox_ioxpos(const_cast<void *>(rec)) != x) ++g_place_gen;
    if (x > INT32_MIN && x <= INT32_MAX) {
        *field = static_cast<int32_t>(x);
        if (!g_xpos_wide.empty()) g_xpos_wide.erase(rec);
    } else {
        *field = kWide;
        g_xpos_wide[rec] = x;
    }
}

bool is_store_placeholder(const void *rec) {
    static t_symbol *const s_container = gensym("obex_container");
    return rec && object_classname_compare(const_cast<void *>(rec), s_container);
}

t_inlet *first_inlet(t_object *owner) {
    if (!owner) return nullptr;
    auto *head = static_cast<t_inlet *>(owner->inlet);
    return is_store_placeholder(head) ? nullptr : head;
}

t_inlet *inlets_of(t_jbox *b) {
    auto *head = static_cast<t_inlet *>(b->b_ob.inlet);
    return is_store_placeholder(head) ? nullptr : head;
}
t_outlet *outlets_of(t_jbox *b) { return static_cast<t_outlet *>(b->b_ob.outlet); }

long count_inlet_records(t_jbox *b) {
    long n = 0;
    for (t_inlet *in = inlets_of(b); in; in = in->next) ++n;
    return n;
}
long count_outlet_records(t_jbox *b) {
    long n = 0;
    for (t_outlet *o = outlets_of(b); o; o = o->next) ++n;
    return n;
}

// The box's own lists are those of its records' owner; a box that is its
// own firstin (a user-interface box) never hands them over.
bool owns_lists(t_jbox *b) {
    if (t_inlet *in = inlets_of(b)) return in->owner == &b->b_ob;
    if (t_outlet *o = outlets_of(b)) return o->owner == &b->b_ob;
    return false;
}

// The patcher inside a subpatcher box: the box's object's first subpatcher.
t_object *inner_patcher(t_jbox *b) {
    t_object *obj = b->b_firstin;
    if (!obj) return nullptr;
    if (jpatcher_cast(obj)) return obj;
    t_object *subs[1] = {nullptr};
    return jpatcher_subpatchers_of(obj, nullptr, subs, 1) > 0 ? subs[0] : nullptr;
}

// The x of each inlet (outlet) box inside the subpatcher, by the record it
// stands for; the first box in the patcher's list wins.
using XMap = std::unordered_map<const void *, double>;

void collect_inner_x(t_object *inner, bool outlet, XMap &out) {
    t_jpatcher *p = jpatcher_cast(inner);
    if (!p) return;
    t_symbol *cls = sym(outlet ? "outlet" : "inlet");
    jpatcher_each(p->boxes, [&](t_object *box) {
        t_jbox *ib = jbox_cast(box);
        if (!ib || object_classname(box) != cls) return false;
        if (t_object *rec = object_attr_getobj(box, cls)) out.emplace(rec, ib->b_patching_rect.x);
        return false;
    });
}

// While a holder box takes in the inlet and outlet boxes of its patcher,
// every record is moved once or more: the positions are read once, and the
// holder is laid out and renumbered once at the end instead of per move.
struct IoBatch {
    t_jbox *holder = nullptr;
    IoBatch *outer = nullptr;
    bool have_x[2] = {false, false};
    XMap x[2];
    bool moved[2] = {false, false};
    std::vector<void *> queued[2]; // records to move, in order
};
IoBatch *g_io_batch = nullptr;

IoBatch *batch_for(t_jbox *b) {
    for (IoBatch *bt = g_io_batch; bt; bt = bt->outer)
        if (bt->holder == b) return bt;
    return nullptr;
}

// The positions for the holder's records: the batch's, else read afresh
// into `local`.
const XMap &inner_x_map(t_jbox *b, bool outlet, XMap &local) {
    if (IoBatch *bt = batch_for(b)) {
        if (!bt->have_x[outlet]) {
            collect_inner_x(inner_patcher(b), outlet, bt->x[outlet]);
            bt->have_x[outlet] = true;
        }
        return bt->x[outlet];
    }
    collect_inner_x(inner_patcher(b), outlet, local);
    return local;
}

template <typename Rec>
void reorder_by_inner_x(t_jbox *b, Rec *moving, Rec **head, bool outlet) {
    std::vector<Rec *> list;
    for (Rec *r = *head; r; r = r->next)
        if (r != moving) list.push_back(r);
    XMap local;
    const XMap &xs = inner_x_map(b, outlet, local);
    size_t at = list.size();
    if (auto mine = xs.find(moving); mine != xs.end()) {
        for (size_t i = 0; i < list.size(); ++i) {
            auto it = xs.find(list[i]);
            if (it != xs.end() && it->second >= mine->second) {
                at = i;
                break;
            }
        }
    }
    list.insert(list.begin() + static_cast<long>(at), moving);
    for (size_t i = 0; i < list.size(); ++i) list[i]->next = i + 1 < list.size() ? list[i + 1] : nullptr;
    *head = list.empty() ? nullptr : list.front();
}

void relink_inlets(t_jbox *b, t_inlet *moving) {
    t_object *fi = b->b_firstin;
    if (!fi || !moving) return;
    t_inlet *old_head = first_inlet(fi);
    bool present = false;
    for (t_inlet *in = old_head; in; in = in->next) present |= in == moving;
    if (!present) return;
    t_inlet *head = old_head;
    reorder_by_inner_x(b, moving, &head, false);
    // The owner's extension store may ride on its first inlet; it stays
    // with whichever record is first.
    if (head != old_head && old_head->store) {
        head->store = old_head->store;
        old_head->store = nullptr;
    }
    fi->inlet = head;
}

void relink_outlets(t_jbox *b, t_outlet *moving) {
    t_object *fi = b->b_firstin;
    if (!fi || !moving) return;
    auto *head = static_cast<t_outlet *>(fi->outlet);
    bool present = false;
    for (t_outlet *o = head; o; o = o->next) present |= o == moving;
    if (!present) return;
    reorder_by_inner_x(b, moving, &head, true);
    fi->outlet = head;
}

void set_heads(t_jbox *b);

// The queued moves of one kind. When every record has a box inside at a
// distinct x and was moved at least once, the moves one by one end with
// the records in order of x whatever the order of the moves (each move
// leaves only records left of it before it), so a sort gives the same
// list; otherwise the moves are made one by one.
template <typename Rec>
void apply_moves(IoBatch *bt, bool outlet) {
    std::vector<void *> &q = bt->queued[outlet];
    if (q.empty()) return;
    t_jbox *b = bt->holder;
    t_object *fi = b->b_firstin;
    if (fi) {
        Rec *old_head = static_cast<Rec *>(outlet ? fi->outlet : static_cast<void *>(first_inlet(fi)));
        std::vector<Rec *> list;
        for (Rec *r = old_head; r; r = r->next) list.push_back(r);
        XMap local;
        const XMap &xs = inner_x_map(b, outlet, local);
        std::unordered_set<const void *> moved(q.begin(), q.end());
        std::vector<std::pair<double, Rec *>> keyed;
        keyed.reserve(list.size());
        bool sortable = true;
        for (Rec *r : list) {
            auto it = xs.find(r);
            if (it == xs.end() || !moved.count(r)) {
                sortable = false;
                break;
            }
            keyed.emplace_back(it->second, r);
        }
        if (sortable) {
            std::sort(keyed.begin(), keyed.end(),
                      [](const auto &a, const auto &c) { return a.first < c.first; });
            for (size_t i = 1; i < keyed.size() && sortable; ++i) sortable = keyed[i - 1].first != keyed[i].first;
        }
        if (sortable && !keyed.empty()) {
            for (size_t i = 0; i < keyed.size(); ++i)
                keyed[i].second->next = i + 1 < keyed.size() ? keyed[i + 1].second : nullptr;
            Rec *head = keyed.front().second;
            if constexpr (std::is_same_v<Rec, t_inlet>) {
                if (head != old_head && old_head->store) {
                    head->store = old_head->store;
                    old_head->store = nullptr;
                }
                fi->inlet = head;
            } else {
                fi->outlet = head;
            }
        } else {
            for (void *r : q) {
                if (outlet)
                    relink_outlets(b, static_cast<t_outlet *>(r));
                else
                    relink_inlets(b, static_cast<t_inlet *>(r));
            }
        }
    }
    q.clear();
    set_heads(b);
}

void apply_all_moves(IoBatch *bt) {
    apply_moves<t_inlet>(bt, false);
    apply_moves<t_outlet>(bt, true);
}

void tell_cords(t_jbox *b, bool outlets) {
    t_jpatcher *p = jpatcher_cast(b->b_patcher);
    if (!p) return;
    for (t_object *cord : jpatcher_items(p->lines)) {
        auto *c = reinterpret_cast<t_jpatchline_head *>(cord);
        if (outlets && c->pl_box1 == &b->b_ob) jpatchline_updateoutletnum(cord, 1);
        if (!outlets && c->pl_box2 == &b->b_ob) jpatchline_updateinletnum(cord, 1);
    }
}

struct Place {
    double x, y;
};

// The place of a receiving inlet: its box's patching_rect x plus its
// x position, and the box's y; (x position, 0) when the box is not in
// the patcher.
Place place_of(t_object *patcher, void *receiver) {
    t_object *owner = nullptr;
    double xoff = 0;
    if (inlet_is(receiver)) {
        owner = static_cast<t_inlet *>(receiver)->owner;
        xoff = static_cast<double>(jbox_ioxpos(receiver));
    } else {
        owner = static_cast<t_object *>(receiver); // a first inlet is the object itself
    }
    t_object *boxobj = owner ? jpatcher_getjboxfromobj(patcher, owner) : nullptr;
    t_jbox *box = jbox_cast(boxobj);
    if (!box || box->b_patcher != patcher) return {xoff, 0};
    return {box->b_patching_rect.x + xoff, box->b_patching_rect.y};
}

// True when place a goes before place b: at least 1 to the right, or in
// the same integer column at least 1 lower.
bool goes_before(const Place &a, const Place &b) {
    if (whole(a.x) != whole(b.x)) return whole(a.x - b.x) > 0;
    return whole(a.y - b.y) > 0;
}

long placement(t_jbox *b, long n, long c, t_rect *out, long isoutlet);

// The box's list heads, taken from its object's.
void set_heads(t_jbox *b) {
    t_object *fi = b->b_firstin;
    if (fi != &b->b_ob && !owns_lists(b)) {
        // A box marked to keep the inlet and outlet boxes of its patcher
        // out shows none of the patcher's inlets and outlets.
        t_object *ignored = nullptr;
        const bool hide = fi && jpatcher_cast(fi) &&
                          object_obex_lookup(&b->b_ob, KSYM("##noimbedinoutlets##"), &ignored) == 0;
        b->b_ob.inlet = fi && !hide ? first_inlet(fi) : nullptr;
        b->b_ob.outlet = fi && !hide ? fi->outlet : nullptr;
    }
}

// ---- delivery order of one outlet's connections

std::vector<void *> receivers_of(t_outlet *o) {
    std::vector<void *> v;
    for (t_dll *n = kivo::inout::load(o->connections); n; n = kivo::inout::load(n->next))
        v.push_back(n->receiver);
    return v;
}

// Whether goes_before is a plain ordering on these places: right to left,
// then bottom to top. It is when distinct x values lie a whole unit or more
// apart, in distinct integer columns, and distinct y values in one column
// too; then a stable sort puts them exactly where inserting one by one
// does. Closer places are ordered by their integer parts in a way that is
// not transitive, and only the one-by-one insertion gives their order.
bool plain_order(const std::vector<Place> &places) {
    for (const Place &p : places)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) >= 1e15 || std::fabs(p.y) >= 1e15)
            return false;
    std::vector<Place> by(places);
    std::sort(by.begin(), by.end(), [](const Place &a, const Place &b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    for (size_t i = 1; i < by.size(); ++i) {
        const Place &a = by[i - 1], &b = by[i];
        if (a.x != b.x) {
            if (b.x - a.x < 1 || whole(a.x) == whole(b.x)) return false;
        } else if (a.y != b.y && b.y - a.y < 1) {
            return false;
        }
    }
    return true;
}

// Each receiver in turn goes before the first one already placed that it
// goes before.
void insert_each(const std::vector<Place> &places, std::vector<size_t> &order) {
    std::vector<size_t> placed;
    placed.reserve(order.size());
    for (size_t i : order) {
        auto at = std::find_if(placed.begin(), placed.end(),
                               [&](size_t j) { return goes_before(places[i], places[j]); });
        placed.insert(at, i);
    }
    order.swap(placed);
}

// The delivery order of the receivers (indices into `current`), their
// places, and whether those have a plain order.
std::vector<size_t> order_of(t_jbox *sender, const std::vector<void *> &current, std::vector<Place> &places,
                             bool &plain) {
    places.clear();
    places.reserve(current.size());
    for (void *r : current) places.push_back(place_of(sender->b_patcher, r));
    std::vector<size_t> order(current.size());
    std::iota(order.begin(), order.end(), size_t{0});
    plain = plain_order(places);
    if (plain)
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return goes_before(places[a], places[b]); });
    else
        insert_each(places, order);
    return order;
}

void put_in_order(t_jbox *, t_outlet *o, const std::vector<void *> &current,
                  const std::vector<size_t> &order) {
    bool unchanged = true;
    for (size_t i = 0; i < order.size() && unchanged; ++i) unchanged = order[i] == i;
    if (unchanged) return;
    std::vector<void *> wanted;
    wanted.reserve(order.size());
    for (size_t i : order) wanted.push_back(current[i]);
    // The timer thread's sends see the list either before or after the
    // whole move.
    outlet_reorder(o, wanted.data(), static_cast<long>(wanted.size()));
}

// While a patcher makes its cords, each new cord would sort its outlet's
// whole list again: a cubic cost for one outlet with thousands of cords.
// Sorts are kept until the cords are made, and done once per outlet; places
// stay the same meanwhile (a move or a re-laid inlet of a receiver sorts
// what is waiting first), and then one stable sort gives what the sorts one
// by one would have. For places without a plain order the sorts one by one
// are replayed, as long as that stays affordable.
struct PendingSort {
    t_jbox *sender;
    t_outlet *outlet;
    std::vector<void *> before; // the list behind the first new connection
    std::vector<void *> added;  // each new connection, at its request
};

struct SortBatch {
    int depth = 0;
    std::vector<PendingSort> pending;
    std::unordered_map<const t_outlet *, size_t> queued; // outlet -> its index in pending
    std::unordered_set<const t_jbox *> senders;
};
SortBatch g_sorts;

// True when the outlet has at most one connection: such a list is in order
// as it stands.
bool single(t_outlet *o) {
    t_dll *head = kivo::inout::load(o->connections);
    return !head || !kivo::inout::load(head->next);
}

void defer_sort(t_jbox *sender, t_outlet *o) {
    t_dll *head = kivo::inout::load(o->connections);
    if (!head) return;
    // An outlet's first connection needs no sort; a later one queues the
    // outlet with that connection as the list before it, which is what the
    // first sort would have left. Most outlets of a patch have one cord:
    // they cost the batch nothing.
    if (!kivo::inout::load(head->next) && !g_sorts.queued.count(o)) return;
    auto [it, fresh] = g_sorts.queued.emplace(o, g_sorts.pending.size());
    if (fresh) {
        PendingSort p{sender, o, {}, {}};
        for (t_dll *n = kivo::inout::load(head->next); n; n = kivo::inout::load(n->next))
            p.before.push_back(n->receiver);
        g_sorts.pending.push_back(std::move(p));
        g_sorts.senders.insert(sender);
    }
    g_sorts.pending[it->second].added.push_back(head->receiver);
}

// Replays the sorts one by one, when the list grew only by the requests.
bool replay(PendingSort &p, const std::vector<Place> &all, const std::vector<void *> &current,
            std::vector<size_t> &order) {
    const size_t n = current.size();
    if (p.added.size() + p.before.size() != n) return false;
    for (size_t i = 0; i < p.added.size(); ++i)
        if (current[i] != p.added[p.added.size() - 1 - i]) return false;
    for (size_t i = 0; i < p.before.size(); ++i)
        if (current[p.added.size() + i] != p.before[i]) return false;
    // Each insertion is quadratic in the list's length.
    const double cost = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(p.added.size());
    if (cost > 5e7) return false;
    std::vector<size_t> list;
    for (size_t i = 0; i < p.before.size(); ++i) list.push_back(p.added.size() + i);
    for (size_t k = 0; k < p.added.size(); ++k) {
        list.insert(list.begin(), p.added.size() - 1 - k);
        insert_each(all, list);
    }
    order.swap(list);
    return true;
}

// The order the last sort outside a batch left one outlet in, with the
// receivers' places, while those places have a plain order. A cord added
// to that outlet then goes straight to where the sort would put it: behind
// every receiver that goes before it, ahead of those level with it (it is
// first in the list, and the sort is stable). Editing or scripting cords
// one by one from one outlet costs a search per cord, not a sort.
struct SortedOutlet {
    t_jbox *sender = nullptr;
    t_object *patcher = nullptr;
    t_outlet *outlet = nullptr;
    unsigned long gen = 0;
    unsigned long edits = 0;    // outlet_edits when the order was left
    std::vector<void *> order;  // receivers, in delivery order
    std::vector<Place> places;  // their places, the same order
};
SortedOutlet g_sorted;

void forget_sorted() {
    g_sorted.outlet = nullptr;
    g_sorted.order.clear();
    g_sorted.places.clear();
}

void remember_sorted(t_jbox *sender, t_outlet *o, const std::vector<void *> &current,
                     const std::vector<Place> &places, const std::vector<size_t> &order) {
    g_sorted.sender = sender;
    g_sorted.patcher = sender->b_patcher;
    g_sorted.outlet = o;
    g_sorted.gen = g_place_gen;
    g_sorted.edits = outlet_edits(nullptr);
    g_sorted.order.clear();
    g_sorted.places.clear();
    for (size_t i : order) {
        g_sorted.order.push_back(current[i]);
        g_sorted.places.push_back(places[i]);
    }
}

// Whether two places next to each other in (x, y) order keep the order
// plain, as plain_order checks each such pair.
bool plain_pair(const Place &a, const Place &b) {
    if (a.x != b.x) return b.x - a.x >= 1 && whole(a.x) != whole(b.x);
    return a.y == b.y || b.y - a.y >= 1;
}

// Puts the outlet's new first cord in place from the remembered order;
// false when that order does not apply (then a full sort is needed).
bool insert_sorted(t_jbox *sender, t_outlet *o) {
    SortedOutlet &c = g_sorted;
    if (c.outlet != o || c.sender != sender || c.patcher != sender->b_patcher || c.gen != g_place_gen ||
        c.order.empty())
        return false;
    // The list must be the remembered order with one connection added in
    // front of it since.
    t_outlet *added = nullptr;
    if (outlet_edits(&added) != c.edits + 1 || added != o) return false;
    t_dll *head = kivo::inout::load(o->connections);
    if (!head) return false;
    void *r = head->receiver;
    const Place p = place_of(sender->b_patcher, r);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) >= 1e15 || std::fabs(p.y) >= 1e15)
        return false;
    // Delivery order is (x, y) descending; the new cord goes before the
    // first receiver not above it.
    auto above = [](const Place &a, const Place &b) { return a.x != b.x ? a.x > b.x : a.y > b.y; };
    const size_t at = static_cast<size_t>(
        std::partition_point(c.places.begin(), c.places.end(), [&](const Place &q) { return above(q, p); }) -
        c.places.begin());
    if (at < c.places.size() && !plain_pair(c.places[at], p)) return false;
    if (at > 0 && !plain_pair(p, c.places[at - 1])) return false;
    if (at > 0 && outlet_move_first_after(o, c.order[at - 1]) != 0) return false;
    c.order.insert(c.order.begin() + static_cast<long>(at), r);
    c.places.insert(c.places.begin() + static_cast<long>(at), p);
    c.edits = outlet_edits(nullptr);
    return true;
}

void flush_sorts() {
    ++g_place_gen;
    std::vector<PendingSort> pending;
    pending.swap(g_sorts.pending);
    g_sorts.queued.clear();
    g_sorts.senders.clear();
    for (PendingSort &p : pending) {
        // The outlet may have gone with a record its box dropped.
        bool alive = false;
        for (t_outlet *o = outlets_of(p.sender); o && !alive; o = o->next) alive = o == p.outlet;
        if (!alive) continue;
        std::vector<void *> current = receivers_of(p.outlet);
        if (current.size() < 2) continue;
        std::vector<Place> places;
        places.reserve(current.size());
        for (void *r : current) places.push_back(place_of(p.sender->b_patcher, r));
        std::vector<size_t> order(current.size());
        std::iota(order.begin(), order.end(), size_t{0});
        if (plain_order(places))
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return goes_before(places[a], places[b]); });
        else if (!replay(p, places, current, order))
            insert_each(places, order);
        put_in_order(p.sender, p.outlet, current, order);
    }
}

// Waiting sorts whose receivers' places are about to change are done first.
void flush_if_fed(const void *rec) {
    if (g_sorts.pending.empty() || !inlet_is(rec)) return;
    for (t_dll *f = static_cast<const t_inlet *>(rec)->feeders; f; f = f->next)
        if (g_sorts.queued.count(reinterpret_cast<const t_outlet *>(f->method))) {
            flush_sorts();
            return;
        }
}

} // namespace

extern "C" {

long jbox_numinlets(t_jbox *b) {
    if (!b) return 0;
    return count_inlet_records(b) + (b->b_drawfirstin ? 1 : 0);
}

long jbox_numoutlets(t_jbox *b) { return b ? count_outlet_records(b) : 0; }

void *jbox_getinlet(t_jbox *b, long n) {
    if (!b || n < 0) return nullptr;
    if (b->b_drawfirstin) {
        if (n == 0) return b->b_firstin;
        --n;
    }
    t_inlet *in = inlets_of(b);
    while (in && n--) in = in->next;
    return in;
}

void *jbox_getoutlet(t_jbox *b, long n) {
    if (!b || n < 0) return nullptr;
    t_outlet *o = outlets_of(b);
    while (o && n--) o = o->next;
    return o;
}

void jbox_io(t_jbox *b) {
    if (!b) return;
    set_heads(b);
    jbox_updateinletoutletxpos(b);
}

void jbox_setinlet(t_jbox *b, t_object *obj) {
    if (!b) return;
    ++g_place_gen;
    jbox_redraw(b);
    b->b_drawfirstin = 0;
    bool own = b->b_firstin == &b->b_ob || owns_lists(b);
    b->b_firstin = obj;
    if (!own && obj != &b->b_ob) {
        b->b_ob.inlet = nullptr;
        b->b_ob.outlet = nullptr;
    }
    if (!obj) {
        jbox_updateinletoutletxpos(b);
        return;
    }
    if (method imbed = my_object_getmethod(obj, KSYM("imbed"))) {
        reinterpret_cast<void *(*)(t_object *, t_object *)>(reinterpret_cast<void (*)()>(imbed))(
            obj, &b->b_ob);
        return;
    }
    t_class *c = object_class(obj);
    b->b_drawfirstin = (c && c->noinlet) ? 0 : 1;
    jbox_io(b);
}

long jbox_ioplacement(t_jbox *b, t_object *, long n, t_rect *out, long isoutlet) {
    if (!b) return -1;
    return placement(b, n, isoutlet ? jbox_numoutlets(b) : jbox_numinlets(b), out, isoutlet);
}

} // extern "C"

namespace {

// Inlet (outlet) n of c, placed; c is passed in so that laying out every
// record of a box counts them once, not once per record.
long placement(t_jbox *b, long n, long c, t_rect *out, long isoutlet) {
    t_jpatcher *p = jpatcher_cast(b->b_patcher);
    if (!p || !out) return -1;
    if (n < 0 || n >= c) return -1;
    const double W = b->b_patching_rect.width, H = b->b_patching_rect.height;
    const double tw = p->inlettargetwidth, s = p->inletscaleratio, inset = p->inletinset;
    const double radius = p->iometrics[4];
    if (isoutlet) {
        out->height = p->iometrics[2];
        out->y = H - p->iometrics[2] / 2 - p->iometrics[3];
    } else {
        out->height = p->iometrics[0];
        out->y = p->iometrics[1] - p->iometrics[0] / 2;
    }
    double m = inset + tw / 2;
    double w = tw;
    if (c >= 2) {
        w = (W - 2 * m) * s / (static_cast<double>(c) - s);
        if (w > tw) w = tw;
        if (w < 4) {
            w = 4;
            if (static_cast<double>(c) * 4 > (W - 2 * m) + 4)
                m = std::max(0.3 * radius, (W - static_cast<double>(c - 1) * 4) / 2);
        }
    } else {
        if (tw / 2 + m <= W - 3) {
            w = tw;
        } else {
            double d = (W - 3) - m;
            if (d >= 3) {
                w = 2 * d;
            } else {
                // Too narrow for the usual place: one small inlet near the
                // right edge, or inside the box when even that does not fit.
                if (W - 9 > 1) {
                    out->x = W - 9;
                    out->width = 6;
                } else {
                    out->x = 0.1 * W;
                    out->width = std::min(0.8 * W, 6.0);
                }
                return 0;
            }
        }
    }
    double centre = m;
    if (n > 0 && c >= 2) centre = m + (W - 2 * m) * static_cast<double>(n) / static_cast<double>(c - 1);
    out->x = centre - w / 2;
    out->width = w;
    if (out->x < 0) out->x = 0;
    if (n == 0 && out->x > inset) {
        out->x = inset;
        out->width = tw;
    }
    return 0;
}

} // namespace

extern "C" {

void jbox_updateinletoutletxpos(t_jbox *b) {
    if (!b) return;
    const long nin = jbox_numinlets(b), nout = jbox_numoutlets(b);
    const long first = b->b_drawfirstin ? 1 : 0;
    t_rect r;
    // Sorts waiting on a receiver that moves are done at the old places,
    // before any record takes its new one.
    if (!g_sorts.pending.empty()) {
        long n = first;
        for (t_inlet *in = inlets_of(b); in && !g_sorts.pending.empty(); in = in->next, ++n)
            if (jbox_ioxpos(in) != (placement(b, n, nin, &r, 0) == 0 ? whole(r.x) : 0)) flush_if_fed(in);
    }
    long n = first;
    for (t_inlet *in = inlets_of(b); in; in = in->next, ++n)
        set_xpos(in, placement(b, n, nin, &r, 0) == 0 ? whole(r.x) : 0);
    n = 0;
    for (t_outlet *o = outlets_of(b); o; o = o->next, ++n)
        set_xpos(o, placement(b, n, nout, &r, 1) == 0 ? whole(r.x) : 0);
}

void jbox_forgetinletoutletxpos(t_jbox *b) {
    if (g_sorted.sender == b) forget_sorted();
    if (g_sorts.senders.erase(b)) {
        std::erase_if(g_sorts.pending, [&](const PendingSort &p) { return p.sender == b; });
        g_sorts.queued.clear();
        for (size_t i = 0; i < g_sorts.pending.size(); ++i) g_sorts.queued.emplace(g_sorts.pending[i].outlet, i);
    }
}

long jbox_ioxpos(void *record) {
    const int32_t *field = xpos_field(record);
    if (!field) return 0;
    if (*field != kWide) return *field;
    auto it = g_xpos_wide.find(record);
    return it == g_xpos_wide.end() ? 0 : it->second;
}

double jbox_iowidth(t_jbox *b) {
    t_jpatcher *p = b ? jpatcher_cast(b->b_patcher) : nullptr;
    if (!p) return 0;
    double n = static_cast<double>(std::max(jbox_numinlets(b), jbox_numoutlets(b)));
    double tw = p->inlettargetwidth;
    return n * tw + 2 * p->inletinset + 0.5 * tw * (n - 1);
}

long jbox_outletcanconnecttoinlet(t_jbox *receiver, t_jbox *sender, long outletnum, long inletnum) {
    if (!receiver || !sender || receiver == sender) return 0;
    const long nin = jbox_numinlets(receiver), nout = jbox_numoutlets(sender);
    if (nin == 0 || nout == 0) return 0;
    auto *o = static_cast<t_outlet *>(outletnum != -1 ? jbox_getoutlet(sender, outletnum) : nullptr);
    if (outletnum != -1 && !o) return 0;
    if (inletnum != -1) {
        void *in = jbox_getinlet(receiver, inletnum);
        if (!in) return 0;
        if (o) {
            if (!outlet_canadd(o, in)) return 0;
            if (receiver->b_firstin && sender->b_firstin) {
                if (method accept = my_object_getmethod(sender->b_firstin, KSYM("connectionaccept"))) {
                    auto fn = reinterpret_cast<long (*)(t_object *, t_object *, long, long, t_object *,
                                                        t_object *)>(reinterpret_cast<void (*)()>(accept));
                    return fn(sender->b_firstin, receiver->b_firstin, outletnum, inletnum,
                              reinterpret_cast<t_object *>(o), static_cast<t_object *>(in)) != 0;
                }
            }
            return 1;
        }
        for (long i = 0; i < nout; ++i)
            if (outlet_canadd(static_cast<t_outlet *>(jbox_getoutlet(sender, i)), in)) return 1;
        return 0;
    }
    if (!o) return 0;
    for (long i = 0; i < nin; ++i)
        if (void *in = jbox_getinlet(receiver, i); in && outlet_canadd(o, in)) return 1;
    return 0;
}

long jbox_outletcanconnect(t_jbox *receiver, t_jbox *sender, long outletnum) {
    return jbox_outletcanconnecttoinlet(receiver, sender, outletnum, -1);
}

long jbox_inletcanconnect(t_jbox *sender, t_jbox *receiver, long inletnum) {
    return jbox_outletcanconnecttoinlet(receiver, sender, -1, inletnum);
}

void jbox_sort_outlet(t_jbox *sender, void *outlet) {
    auto *o = static_cast<t_outlet *>(outlet);
    if (!sender || !o || !outlet_is(o)) return;
    if (g_sorts.depth > 0) {
        defer_sort(sender, o);
        return;
    }
    if (single(o)) return;
    if (insert_sorted(sender, o)) return;
    std::vector<void *> current = receivers_of(o);
    if (current.size() < 2) return;
    std::vector<Place> places;
    bool plain = false;
    std::vector<size_t> order = order_of(sender, current, places, plain);
    put_in_order(sender, o, current, order);
    if (plain)
        remember_sorted(sender, o, current, places, order);
    else if (g_sorted.outlet == o)
        forget_sorted();
}

void jbox_sort_batch_begin(void) { ++g_sorts.depth; }

void jbox_sort_batch_flush(void) { flush_sorts(); }

void jbox_sort_batch_end(void) {
    if (g_sorts.depth <= 0) return;
    if (g_sorts.depth == 1) flush_sorts();
    --g_sorts.depth;
}

long jbox_getinletindex(t_jbox *b, void *inlet) {
    if (!b || !b->b_firstin || !inlet) return 0;
    long i = 1;
    for (t_inlet *in = inlets_of(b); in; in = in->next, ++i)
        if (in == inlet) return i;
    return 0;
}

long jbox_getoutletindex(t_jbox *b, void *outlet) {
    if (!b || !b->b_firstin || !outlet) return 0;
    long i = 1;
    for (t_outlet *o = outlets_of(b); o; o = o->next, ++i)
        if (o == outlet) return i;
    return 0;
}

void jbox_moveinlet(t_jbox *b, void *inlet) {
    if (!b || !inlet || !inlet_is(inlet)) return;
    if (IoBatch *bt = batch_for(b)) {
        bt->queued[0].push_back(inlet);
        bt->moved[0] = true;
        return;
    }
    relink_inlets(b, static_cast<t_inlet *>(inlet));
    jbox_io(b);
    tell_cords(b, false);
    jpatcher_boxnotify(b->b_patcher, &b->b_ob, KSYM("inletoutlet"));
    jbox_redraw(b);
}

void jbox_moveoutlet(t_jbox *b, void *outlet) {
    if (!b || !outlet || !outlet_is(outlet)) return;
    if (IoBatch *bt = batch_for(b)) {
        bt->queued[1].push_back(outlet);
        bt->moved[1] = true;
        return;
    }
    relink_outlets(b, static_cast<t_outlet *>(outlet));
    jbox_io(b);
    tell_cords(b, true);
    jpatcher_boxnotify(b->b_patcher, &b->b_ob, KSYM("inletoutlet"));
    jbox_redraw(b);
}

void jbox_inlet(t_jbox *b, void *inlet) {
    if (!b) return;
    if (b->b_firstin && b->b_firstin != &b->b_ob) b->b_ob.inlet = first_inlet(b->b_firstin);
    jbox_moveinlet(b, inlet);
}

void jbox_outlet(t_jbox *b, void *outlet) {
    if (!b) return;
    if (b->b_firstin && b->b_firstin != &b->b_ob) b->b_ob.outlet = b->b_firstin->outlet;
    jbox_moveoutlet(b, outlet);
}

void jbox_io_batch_begin(t_jbox *holder) {
    auto *bt = new IoBatch;
    bt->holder = holder;
    bt->outer = g_io_batch;
    g_io_batch = bt;
}

void jbox_io_batch_end(t_jbox *holder) {
    IoBatch *bt = g_io_batch;
    if (!bt || bt->holder != holder) return;
    apply_all_moves(bt);
    g_io_batch = bt->outer;
    const bool in = bt->moved[0], out = bt->moved[1];
    delete bt;
    if (!in && !out) return;
    jbox_io(holder);
    if (in) tell_cords(holder, false);
    if (out) tell_cords(holder, true);
    jpatcher_boxnotify(holder->b_patcher, &holder->b_ob, KSYM("inletoutlet"));
    jbox_redraw(holder);
}

void jbox_io_batch_apply(t_jbox *holder) {
    if (IoBatch *bt = batch_for(holder)) apply_all_moves(bt);
}

void jbox_io_batch_forget_x(void) {
    for (IoBatch *bt = g_io_batch; bt; bt = bt->outer) {
        for (int k = 0; k < 2; ++k) {
            bt->x[k].clear();
            bt->have_x[k] = false;
        }
    }
}

long jbox_inner_io_x(t_jbox *holder, void *rec, long isoutlet, double *x) {
    if (!holder || !rec || !x) return 0;
    XMap local;
    const XMap &xs = inner_x_map(holder, isoutlet != 0, local);
    auto it = xs.find(rec);
    if (it == xs.end()) return 0;
    *x = it->second;
    return 1;
}

long jbox_get_bogus(t_jbox *b) { return b ? b->b_bogus : 0; }

long jbox_io_isconnected(t_jbox *b, long n, long isoutlet) {
    t_jpatcher *p = b ? jpatcher_cast(b->b_patcher) : nullptr;
    if (!p) return 0;
    for (t_object *cord : jpatcher_cordsofbox(&p->ob, &b->b_ob)) {
        auto *c = reinterpret_cast<t_jpatchline_head *>(cord);
        if (isoutlet ? (c->pl_box1 == &b->b_ob && c->pl_outletnum == n)
                     : (c->pl_box2 == &b->b_ob && c->pl_inletnum == n))
            return 1;
    }
    return 0;
}

} // extern "C"
