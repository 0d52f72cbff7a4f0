/*
 * Watchpoints and their history rings.
 *
 * - Numbers 1..1000 each have one mark; a watchpoint owns the mark of its
 *   number from wiretap_new to its free. Number 0 (none was free) owns no
 *   mark, so freeing it clears nothing.
 * - The list holds every live watchpoint sorted by number; main thread only.
 * - A watchpoint's last message, count and history change only under its
 *   lock, on whatever thread sends; readers take the same lock, so the main
 *   thread never reads an array being reallocated.
 * - Recording off the main thread announces itself through the
 *   watchpoint's qelem; on the main thread it announces at once.
 */
#include "kernel/wiretap_internal.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/kernel_hooks.h"
#include "kernel/msgdebug_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/atomarray.h"
#include "kivo/attr.h"
#include "kivo/class.h"
#include "kivo/msgtext.h"
#include "kivo/obex.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "kivo/systhread.h"

namespace {

using kivo::obex::as_method;

t_class *g_wiretap_class = nullptr;
t_class *g_history_class = nullptr;
t_object *g_lastmessage_attr = nullptr;

unsigned char g_wiretap_marks[WIRETAP_MAXID];
std::vector<t_wiretap *> *g_wiretaps = nullptr;

t_symbol *wt_sym(const char *s) { return gensym(s); }

std::mutex *wt_lock_of(t_wiretap *x) { return static_cast<std::mutex *>(x->lock); }

void wt_list_insert(t_wiretap *x) {
    if (!g_wiretaps) g_wiretaps = new std::vector<t_wiretap *>();
    // The insertion point is the first watchpoint with a greater number, so equal numbers (several
    // 0s) stay in the order they were added. For example, inserting 3 into 2, 5 lands before 5.
    auto at = std::find_if(g_wiretaps->begin(), g_wiretaps->end(), [x](t_wiretap *w) { return w->id > x->id; });
    g_wiretaps->insert(at, x);
}

void wt_list_remove(t_wiretap *x) {
    if (!g_wiretaps) return;
    // Lookup is by pointer, not by number; a watchpoint that is not in the list leaves it
    // unchanged.
    auto at = std::find(g_wiretaps->begin(), g_wiretaps->end(), x);
    if (at != g_wiretaps->end()) g_wiretaps->erase(at);
}

// ---- history

void wt_history_free(t_history *x) {
    if (x->atoms) sysmem_freeptr(x->atoms);
    x->atoms = nullptr;
}

// The atom at position i counted from the oldest.
const t_atom *wt_history_at(t_history *x, long i) {
    // Position i counted from the oldest wraps around the ring. For example, capacity 4, start 1,
    // i 3 gives (1 + 3) % 4 = 0. Until the ring first fills, start stays 0, so the index is just
    // i.
    return x->atoms + (x->start + i) % x->capacity;
}

// ---- the announcement

void wt_announce_now(t_wiretap *x) {
    // Nothing is announced before wiretap_initclass has made the attribute.
    if (g_lastmessage_attr) object_notify(x, wt_sym("attr_modified"), g_lastmessage_attr);
}

void wt_announce_fn(t_wiretap *x) { wt_announce_now(x); }

// ---- attributes and messages

t_kivo_err wt_lastmessage_get(t_wiretap *x, t_object *, long *ac, t_atom **av) {
    // The lock is held across the copy so that a sending thread cannot resize lastmessage while it
    // is being read.
    std::lock_guard<std::mutex> hold(*wt_lock_of(x));
    if (x->lastcount <= 0) {
        *ac = 0;
        return KIVO_ERR_NONE;
    }
    char alloc = 0;
    // A nonzero return is treated as out of memory; the alloc flag is not looked at.
    if (atom_alloc_array(x->lastcount, ac, av, &alloc)) return KIVO_ERR_OUT_OF_MEMORY;
    std::memcpy(*av, x->lastmessage, static_cast<size_t>(x->lastcount) * sizeof(t_atom));
    *ac = x->lastcount;
    return KIVO_ERR_NONE;
}

// Setting it announces a new message; it stores nothing.
t_kivo_err wt_lastmessage_set(t_wiretap *, t_object *, long, t_atom *) { return KIVO_ERR_NONE; }

t_kivo_err wt_flags_set(t_wiretap *x, t_object *, long ac, t_atom *av) {
    // Needs at least one atom; the first atom's long value becomes the flags, and the monitor
    // entry is re-added through wiretap_setflags.
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    wiretap_setflags(x, static_cast<long>(atom_getlong(av)));
    return KIVO_ERR_NONE;
}

void wt_monitor(t_wiretap *x, t_symbol *s, long argc, t_atom *argv) { wiretap_monitor(x, s, argc, argv); }
void wt_remove(t_wiretap *x) { wiretap_remove(x); }

void wiretap_free(t_wiretap *x) {
    if (!x->lock) {
        // Made only halfway: it holds no number and is in no list.
        if (x->history) object_free(x->history);
        return;
    }
    // The range check means a watchpoint numbered 0 clears no mark.
    if (x->id >= 1 && x->id <= WIRETAP_MAXID) g_wiretap_marks[x->id - 1] = 0;
    if (x->announce) qelem_free(x->announce);
    x->announce = nullptr;
    {
        // Taken so that a recording running on another thread finishes before the arrays and the
        // history go.
        std::lock_guard<std::mutex> hold(*wt_lock_of(x));
        if (x->lastmessage) sysmem_freeptr(x->lastmessage);
        x->lastmessage = nullptr;
        x->lastcount = 0;
        if (x->history) object_free(x->history);
        x->history = nullptr;
    }
    wt_list_remove(x);
    delete wt_lock_of(x);
    x->lock = nullptr;
    // Freeing the last watchpoint turns tracing off, which wiretap_monitor checks before recording
    // anything.
    if (!wiretap_count()) trace_enable(0);
}

void wt_add_attr(t_class *c, t_object *a) {
    // An attribute the class refuses is freed here; a null one is skipped.
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

// Stores n atoms as the last message, growing the array only when the
// size changes, then counts and keeps them in the history. Under the lock.
void wt_store_last(t_wiretap *x, const t_atom *head, long argc, const t_atom *argv) {
    // The head, when given, takes one slot ahead of the arguments. For example, selector foo with
    // 1 2 gives n = 3.
    const long n = argc + (head ? 1 : 0);
    // An empty message still reserves one atom, so lastmessage is non-null after any successful
    // store.
    if (n != x->lastcount || !x->lastmessage) {
        auto *grown = reinterpret_cast<t_atom *>(sysmem_resizeptr(x->lastmessage, (n > 0 ? n : 1) * sizeof(t_atom)));
        if (!grown) return; // out of memory: the previous message stays
        x->lastmessage = grown;
    }
    long at = 0;
    if (head) x->lastmessage[at++] = *head;
    if (argc > 0) std::memcpy(x->lastmessage + at, argv, static_cast<size_t>(argc) * sizeof(t_atom));
    x->lastcount = n;
    // count counts messages, not atoms.
    ++x->count;
    // Each atom is appended on its own, so the history keeps atoms without message boundaries.
    if (x->historyenabled && x->history)
        for (long i = 0; i < n; ++i) history_appendatom(x->history, x->lastmessage + i);
}

} // namespace

extern "C" {

void wiretap_initclass(void) {
    // Only the wiretap class is checked. The history class is set up first, so history_new's own
    // call here returns early once both classes exist.
    if (g_wiretap_class) return;
    t_class *c = class_new("history", nullptr, as_method(wt_history_free), sizeof(t_history), nullptr, 0);
    class_register(wt_sym("nobox"), c);
    g_history_class = c;

    c = class_new("wiretap", nullptr, as_method(wiretap_free), sizeof(t_wiretap), nullptr, 0);
    class_addmethod(c, as_method(wt_monitor), "monitor", AT_CANT, 0);
    class_addmethod(c, as_method(wt_remove), "remove", AT_CANT, 0);
    const long access = ATTR_FLAG_NOUSERSET;
    g_lastmessage_attr = attribute_new("lastmessage", wt_sym("atom"), access, as_method(wt_lastmessage_get),
                                       as_method(wt_lastmessage_set));
    wt_add_attr(c, g_lastmessage_attr);
    // All three attributes carry ATTR_FLAG_NOUSERSET. id is read straight from the struct, and
    // flags is written through wt_flags_set.
    wt_add_attr(c, attr_offset_new("id", wt_sym("long"), access, nullptr, nullptr,
                                static_cast<long>(offsetof(t_wiretap, id))));
    wt_add_attr(c, attr_offset_new("flags", wt_sym("int32"), access, nullptr, as_method(wt_flags_set),
                                static_cast<long>(offsetof(t_wiretap, flags))));
    class_register(wt_sym("nobox"), c);
    g_wiretap_class = c;
}

long wiretap_newid(long requested) {
    // For example, a request of 5 with 5 free gives 5. If 5 is taken and 1 and 2 are marked, the
    // result is 3. With all 1000 marked, the result is 0.
    if (requested >= 1 && requested <= WIRETAP_MAXID && !g_wiretap_marks[requested - 1]) return requested;
    for (long i = 0; i < WIRETAP_MAXID; ++i)
        if (!g_wiretap_marks[i]) return i + 1;
    return 0;
}

t_wiretap *wiretap_new(t_outlet *outlet, t_object *src, t_object *dst, void *receiver, t_object *patcher,
                       t_object *cord, long requested, long flags) {
    wiretap_initclass();
    auto *x = static_cast<t_wiretap *>(object_alloc(g_wiretap_class));
    if (!x) return nullptr;
    // The nothrow form keeps an allocation failure from throwing through the C interface; the null
    // check below handles it instead.
    x->lock = new (std::nothrow) std::mutex();
    x->history = history_new(HISTORY_DEFAULT_CAPACITY);
    if (!x->lock || !x->history) {
        if (x->history) object_free(x->history);
        x->history = nullptr;
        // Nothing of the list or the marks is held yet.
        object_free(x);
        return nullptr;
    }
    x->id = wiretap_newid(requested);
    // Only a nonzero number takes a mark.
    if (x->id) g_wiretap_marks[x->id - 1] = 1;
    x->outlet = outlet;
    x->patcher = patcher;
    t_symbol *cls = src ? object_classname(src) : nullptr;
    x->classname = cls ? cls : wt_sym("");
    x->src = src;
    x->dst = dst;
    x->cord = cord;
    x->receiver = receiver;
    x->historyenabled = 1;
    x->announce = qelem_new(x, as_method(wt_announce_fn));
    // Only the watch and break bits reach the outlet's monitor entry; the full value is stored in
    // flags below.
    outlet_addmonitor(outlet, &x->ob, receiver, wt_sym("monitor"), static_cast<t_atom_ulong>(flags & 3));
    object_register(wt_sym("nobox"), symbol_unique(), x);
    wt_list_insert(x);
    x->flags = static_cast<int32_t>(flags);
    if (g_kernel_hooks.wiretap_added) g_kernel_hooks.wiretap_added(&x->ob);
    return x;
}

void wiretap_setflags(t_wiretap *x, long flags) {
    if (!x) return;
    // Re-adding the entry for the same receiver carries the new bits to the outlet, and the cord
    // is told so it can redraw.
    outlet_addmonitor(x->outlet, &x->ob, x->receiver, wt_sym("monitor"), static_cast<t_atom_ulong>(flags & 3));
    x->flags = static_cast<int32_t>(flags);
    if (x->cord) object_method(x->cord, wt_sym("notifychanged"));
}

void wiretap_remove(t_wiretap *x) {
    if (!x) return;
    // Takes both bits off the outlet's entry. The watchpoint stays alive, keeps its number and
    // stays in the list.
    outlet_removemonitor(x->outlet, x->receiver, wt_sym("monitor"), static_cast<t_atom_ulong>(3));
}

long wiretap_count(void) { return g_wiretaps ? static_cast<long>(g_wiretaps->size()) : 0; }

t_wiretap *wiretap_getindex(long i) {
    if (!g_wiretaps || i < 0 || i >= static_cast<long>(g_wiretaps->size())) return nullptr;
    return (*g_wiretaps)[static_cast<size_t>(i)];
}

void wiretap_redraw(void) {
    // Iterating over a copy means changes to the list made by a cord's handler do not disturb the
    // loop.
    if (g_wiretaps)
        for (t_wiretap *w : std::vector<t_wiretap *>(*g_wiretaps))
            if (w->cord) object_method(w->cord, wt_sym("notifychanged"));
    if (g_kernel_hooks.wiretap_redraw) g_kernel_hooks.wiretap_redraw();
}

void wiretap_monitor(t_wiretap *x, t_symbol *s, long argc, t_atom *argv) {
    // While tracing is off nothing is recorded or announced.
    if (!x || !g_kivo_trace.load(std::memory_order_relaxed)) return;
    // A negative count, or a positive count with no atoms, is treated as no arguments.
    if (argc < 0 || (argc > 0 && !argv)) argc = 0;
    static t_symbol *const bang = wt_sym("bang"), *const int_ = wt_sym("int"), *const float_ = wt_sym("float"),
                           *const list = wt_sym("list"), *const empty = wt_sym("");
    {
        std::lock_guard<std::mutex> hold(*wt_lock_of(x));
        t_atom head;
        // bang is stored as the symbol bang. int or float with an argument is stored as just the
        // number. A list, empty or null selector whose first atom is a number is stored as the
        // atoms alone. Anything else, including int with no argument or a list starting with a
        // symbol, gets its selector stored first.
        if (s == bang) {
            atom_setsym(&head, bang);
            wt_store_last(x, &head, 0, nullptr);
        } else if ((s == int_ || s == float_) && argc >= 1) {
            wt_store_last(x, nullptr, 1, argv);
        } else if ((s == list || s == empty || !s) && argc >= 1 &&
                   (atom_gettype(argv) == AT_LONG || atom_gettype(argv) == AT_FLOAT)) {
            wt_store_last(x, nullptr, argc, argv);
        } else {
            atom_setsym(&head, s ? s : empty);
            wt_store_last(x, &head, argc, argv);
        }
    }
    // The announcement happens after the lock is released. Off the main thread the qelem carries
    // it there instead.
    if (systhread_ismainthread())
        wt_announce_now(x);
    else if (x->announce)
        qelem_set(x->announce);
}

void wiretap_lock(t_wiretap *x) {
    if (x && x->lock) wt_lock_of(x)->lock();
}

void wiretap_unlock(t_wiretap *x) {
    if (x && x->lock) wt_lock_of(x)->unlock();
}

void wiretap_lastmessage_text(t_wiretap *x, char *buf, long size) {
    // The buffer is emptied first so that every early return leaves an empty string.
    if (!buf || size <= 0) return;
    buf[0] = 0;
    if (!x || !x->lock) return;
    std::lock_guard<std::mutex> hold(*wt_lock_of(x));
    if (x->lastcount <= 0) return;
    long textsize = size;
    char *text = buf;
    atom_gettext(x->lastcount, x->lastmessage, &textsize, &text, 0);
}

// ---- history

t_history *history_new(long capacity) {
    wiretap_initclass();
    // A non-positive capacity falls back to 2048 atoms.
    if (capacity <= 0) capacity = HISTORY_DEFAULT_CAPACITY;
    auto *x = static_cast<t_history *>(object_alloc(g_history_class));
    if (!x) return nullptr;
    // Cleared, so slots not yet written hold zeroed atoms.
    x->atoms = reinterpret_cast<t_atom *>(sysmem_newptrclear(capacity * static_cast<long>(sizeof(t_atom))));
    if (!x->atoms) {
        object_free(x);
        return nullptr;
    }
    x->capacity = capacity;
    return x;
}

void history_appendatom(t_history *x, const t_atom *a) {
    if (!x || !a || !x->atoms) return;
    // While not full, start is 0 and the atom goes at count. Once full, the oldest slot is
    // overwritten and start advances. For example, with capacity 3 and start 0, writing atoms[0]
    // moves start to 1.
    if (x->start + x->count < x->capacity) {
        x->atoms[x->count++] = *a;
        return;
    }
    x->atoms[x->start] = *a;
    if (++x->start >= x->capacity) x->start = 0;
    x->count = x->capacity;
}

void history_textrecent(t_history *x, long n, long size, char *buf) {
    if (!buf || size <= 0) return;
    buf[0] = 0;
    // The newest atom is never shown, so one atom or fewer yields nothing.
    if (!x || x->count <= 1) return;
    if (n == 0) n = 3;
    // For example, count 10 and n 0 give n 3, picking positions 8, 7, 6 from the oldest, newest
    // first. The cap of 16 matches picked.
    n = std::min({n, 16L, x->count - 1});
    if (n <= 0) return;
    t_atom picked[16];
    for (long i = 0; i < n; ++i) picked[i] = *wt_history_at(x, x->count - 2 - i);
    long textsize = size;
    char *text = buf;
    atom_gettext(n, picked, &textsize, &text, 0);
}

t_kivo_err history_totext_count(t_history *x, long n, long flags, long *length, char **text) {
    if (!x || !length || !text) return KIVO_ERR_GENERIC;
    *length = 0;
    *text = nullptr;
    // An n outside 1..count means the whole history.
    if (n <= 0 || n > x->count) n = x->count;
    if (n == 0) return KIVO_ERR_NONE;
    std::vector<t_atom> atoms(static_cast<size_t>(n));
    // Takes positions count - n through count - 1, oldest first.
    for (long i = 0; i < n; ++i) atoms[static_cast<size_t>(i)] = *wt_history_at(x, x->count - n + i);
    long size = 0;
    char *out = nullptr;
    t_kivo_err err = atom_gettext(n, atoms.data(), &size, &out, flags);
    // A null result without an error code still counts as failure.
    if (err || !out) return err ? err : KIVO_ERR_GENERIC;
    *text = out;
    *length = static_cast<long>(std::strlen(out));
    return KIVO_ERR_NONE;
}

void history_clear(t_history *x) {
    if (!x) return;
    // Only the indices reset; the old atoms stay in the array until they are overwritten.
    x->start = 0;
    x->count = 0;
}

} // extern "C"
