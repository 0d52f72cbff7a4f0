/*
 * User search-path slots and remote path sync.
 *
 * Invariants:
 *   - the table is made on first use with 16 empty slots (path and label
 *     "<none>", flags 0), or with as many as the first number stored when
 *     that is larger; it only grows, and never past PATHSLOT_MAX;
 *   - slot n is g_slots[n - 1]; slots 1 to 4 are read-only for the window;
 *   - reads never fail on the number: 0 or below reads slot 1, a number
 *     past the table reads the last slot;
 *   - only the last "remotekivopathsync" made is active; while it applies
 *     a change from its peer it is busy and announces nothing back.
 */
#include "files/pathslots.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/search_internal.h"
#include "kivo/attr.h"
#include "kivo/atomarray.h"
#include "kivo/files.h"
#include "kivo/path.h"
#include "kivo/post.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"

namespace {

struct t_searchslot {
    t_symbol *path;
    t_symbol *label;
    long flags; // bit 0: subfolders too
};

constexpr long kSlotFirstSize = 16;
constexpr long kSlotGrowBy = 10;
// Slot numbers below this, including 0 and negative numbers, are the ones pathslot_isreadonly
// reports as read-only, so slots 1 to 4 are locked.
constexpr long kSlotReadOnlyBelow = 5;

std::vector<t_searchslot> g_slots;
// The help path is stored as given and only converted to the system style when read back.
t_symbol *g_slot_helppath = nullptr;
t_symbol *g_slot_startuppath = nullptr;
// This runs after a successful slot store whose index is past 0. A write to slot 1 therefore never
// triggers it.
void (*g_slot_update)(void) = nullptr;

t_symbol *slot_none() { return gensym("<none>"); }
bool slot_isnone(t_symbol *s) { return !s || s == slot_none(); }

// This only builds the table when it is empty, and later calls ignore the requested size. For
// example, a first store to slot 40 makes 40 entries, while slot_table(0) makes 16.
void slot_table(long wanted) {
    if (!g_slots.empty()) return;
    g_slots.assign(static_cast<size_t>(wanted > kSlotFirstSize ? wanted : kSlotFirstSize), t_searchslot{slot_none(), slot_none(), 0});
}

// The stored index for a number (0 or below: a free slot); -1 past the
// limit.
long slot_resolve(long slot) {
    // The limit is checked before the table is built, so a rejected number never sizes the table.
    if (slot > PATHSLOT_MAX) return -1;
    slot_table(slot);
    // A number of 0 or below picks the first entry whose path is empty; labels are not checked. If
    // no entry is free, the table grows by kSlotGrowBy and the last new entry is used. For
    // example, a full 16-entry table becomes 26 entries and the function returns index 25, which
    // is slot 26.
    if (slot <= 0) {
        for (size_t i = 0; i < g_slots.size(); ++i)
            if (slot_isnone(g_slots[i].path)) return static_cast<long>(i);
        if (static_cast<long>(g_slots.size()) + kSlotGrowBy > PATHSLOT_MAX) return -1;
        g_slots.resize(g_slots.size() + kSlotGrowBy, t_searchslot{slot_none(), slot_none(), 0});
        return static_cast<long>(g_slots.size()) - 1;
    }
    // A number past the end grows the table to exactly that size. For example, slot 20 on a
    // 16-entry table makes 20 entries and returns index 19.
    if (slot > static_cast<long>(g_slots.size()))
        g_slots.resize(static_cast<size_t>(slot), t_searchslot{slot_none(), slot_none(), 0});
    return slot - 1;
}

// The slot a read names, clamped to the table.
t_searchslot &slot_read(long slot) {
    // Reads build the default table if needed but never grow it. The number is clamped: slot 0
    // reads slot 1, and slot 99 on a 16-entry table reads slot 16.
    slot_table(0);
    if (slot <= 0) slot = 1;
    if (slot > static_cast<long>(g_slots.size())) slot = static_cast<long>(g_slots.size());
    return g_slots[static_cast<size_t>(slot - 1)];
}

// A path name in the system's own style; null when it cannot be converted.
t_symbol *slot_conform(t_symbol *path) {
    if (slot_isnone(path)) return slot_none();
    // The length is checked first because the conversion writes into a fixed KIVO_PATH_MAX buffer.
    // A null return means either a too-long name or a failed conversion, and callers treat it as
    // failure.
    if (std::strlen(path->name) >= KIVO_PATH_MAX) return nullptr;
    char out[KIVO_PATH_MAX];
    if (path_nameconform(path->name, out, PATH_STYLE_KIVO, PATH_TYPE_IGNORE) != 0) return nullptr;
    return gensym(out);
}

void slot_join(t_symbol *path, long flags) {
    if (slot_isnone(path)) return;
    // Any nonzero flags value adds the folder with subfolders, not just bit 0. Empty paths are
    // skipped, as they are in slot_leave.
    path_addnamed(1, path->name, flags ? 1 : 0, 0);
}

void slot_leave(t_symbol *path) {
    if (slot_isnone(path)) return;
    path_removenamed(path->name);
}

// Any non-null owner takes the call. Each public pathslot_ function then forwards to the owner's
// method of the same name and skips the local table.
bool slot_owned(t_object *owner) { return owner != nullptr; }

// These pack a long through object_method's pointer-sized arguments and its return value, and
// unpack it again.
long slot_answer(void *r) { return static_cast<long>(reinterpret_cast<t_ptr_int>(r)); }
void *slot_arg(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

} // namespace

extern "C" {

short path_setprefstring(long type, long slot, t_symbol *path, long flags, t_symbol *label, long flag) {
    (void)flag;
    if (type == 3) {
        g_slot_helppath = path ? path : slot_none();
        return 0;
    }
    if (type == 0) {
        g_slot_startuppath = path ? path : slot_none();
        return 0;
    }
    if (type != 1) return -1;
    t_symbol *conformed = slot_conform(path);
    if (!conformed) {
        error("path_setprefstring: path_nameconform");
        return -1;
    }
    const long index = slot_resolve(slot);
    if (index < 0) {
        error("path_setprefstring: slot %ld is past the last slot allowed (%d)", slot, PATHSLOT_MAX);
        return -1;
    }
    t_searchslot &s = g_slots[static_cast<size_t>(index)];
    s.path = conformed;
    s.flags = flags;
    s.label = label ? label : slot_none();
    if (index + 1 > 1 && g_slot_update) g_slot_update();
    return 0;
}

short path_getprefstring(long type, long slot, t_symbol **path) {
    if (!path) return -1;
    t_symbol *name = nullptr;
    if (type == 3) name = g_slot_helppath ? g_slot_helppath : slot_none();
    else if (type == 1) name = slot_read(slot).path;
    else if (type == 0) {
        // A bare file name: no style to convert.
        *path = gensym("kivo-startup");
        return 0;
    } else return -1;
    // A failed conversion is logged but still answers 0, handing back the unconverted name.
    t_symbol *conformed = slot_conform(name);
    if (!conformed) {
        error("path_getprefstring: path_nameconform");
        *path = name;
        return 0;
    }
    *path = conformed;
    if (type != 1 && conformed == slot_none()) return 1;
    return 0;
}

short path_getpreflabel(long type, long slot, t_symbol **label) {
    if (!label) return -1;
    *label = type == 1 ? slot_read(slot).label : slot_none();
    return 0;
}

short path_getprefflags(long type, long slot, long *flags) {
    if (!flags) return -1;
    *flags = type == 1 ? slot_read(slot).flags : 0;
    return 0;
}

// This returns the highest slot number whose path or label is set, and never less than 1. For
// example, with only slots 3 and 7 set in a 16-entry table it returns 7. Non-slot types always
// answer 1.
long path_getprefsize(long type) {
    if (type != 1) return 1;
    slot_table(0);
    for (long i = static_cast<long>(g_slots.size()); i > 0; --i) {
        const t_searchslot &s = g_slots[static_cast<size_t>(i - 1)];
        if (!slot_isnone(s.path) || !slot_isnone(s.label)) return i;
    }
    return 1;
}

void path_setpermanent(void) {}

long pathslot_getname(t_object *owner, long slot, t_symbol **label) {
    if (slot_owned(owner)) return slot_answer(object_method(owner, gensym("pathslot_getname"), slot_arg(slot), label));
    return path_getpreflabel(1, slot, label);
}

long pathslot_setname(t_object *owner, long slot, t_symbol *label) {
    if (slot_owned(owner)) return slot_answer(object_method(owner, gensym("pathslot_setname"), slot_arg(slot), label));
    // slot_read clamps the number, so `inside` decides whether the values read really belong to
    // the named slot. Only the label changes here. Outside the table the path and flags are stored
    // empty, and the store then picks a free slot or grows the table.
    const t_searchslot s = slot_read(slot < 1 ? 1 : slot);
    const bool inside = slot >= 1 && slot <= static_cast<long>(g_slots.size());
    return path_setprefstring(1, slot, inside ? s.path : slot_none(), inside ? s.flags : 0, label, 0);
}

long pathslot_getpath(t_object *owner, long slot, t_symbol **path) {
    if (slot_owned(owner)) return slot_answer(object_method(owner, gensym("pathslot_getpath"), slot_arg(slot), path));
    return path_getprefstring(1, slot, path);
}

long pathslot_setpath(t_object *owner, long slot, t_symbol *path) {
    if (slot_owned(owner)) return slot_answer(object_method(owner, gensym("pathslot_setpath"), slot_arg(slot), path));
    // The table is built first so the `inside` test sees the default 16 entries. The old label and
    // flags are kept.
    slot_table(slot);
    const bool inside = slot >= 1 && slot <= static_cast<long>(g_slots.size());
    const t_searchslot old = inside ? g_slots[static_cast<size_t>(slot - 1)] : t_searchslot{slot_none(), slot_none(), 0};
    // The path is converted before storing so it can be compared with the old path. Both are
    // interned symbols, so pointer equality means the same text. If the store fails, the search
    // list is left as it was.
    t_symbol *conformed = slot_conform(path ? path : slot_none());
    if (path_setprefstring(1, slot, path ? path : slot_none(), old.flags, old.label, 0) != 0) return -1;
    // Only a real change touches the search list. The old folder is removed and the new one added
    // with the slot's flags; empty paths are skipped on both sides.
    if (conformed != old.path) {
        slot_leave(old.path);
        slot_join(conformed, old.flags);
    }
    return 0;
}

long pathslot_getflags(t_object *owner, long slot, long *flags) {
    if (slot_owned(owner)) return slot_answer(object_method(owner, gensym("pathslot_getflags"), slot_arg(slot), flags));
    return path_getprefflags(1, slot, flags);
}

long pathslot_setflags(t_object *owner, long slot, long flags) {
    if (slot_owned(owner)) return slot_answer(object_method(owner, gensym("pathslot_setflags"), slot_arg(slot), slot_arg(flags)));
    // This mirrors pathslot_setpath but keeps the path. When the flags differ, the same folder is
    // removed and added again so the search list picks up the new subfolder setting.
    slot_table(slot);
    const bool inside = slot >= 1 && slot <= static_cast<long>(g_slots.size());
    const t_searchslot old = inside ? g_slots[static_cast<size_t>(slot - 1)] : t_searchslot{slot_none(), slot_none(), 0};
    if (path_setprefstring(1, slot, old.path, flags, old.label, 0) != 0) return -1;
    if (flags != old.flags) {
        slot_leave(old.path);
        slot_join(old.path, flags);
    }
    return 0;
}

long pathslot_isreadonly(t_object *owner, long slot) {
    if (slot_owned(owner)) return slot_answer(object_method(owner, gensym("pathslot_isreadonly"), slot_arg(slot)));
    return slot < kSlotReadOnlyBelow ? 1 : 0;
}

long pathslot_getprefsize(t_object *owner) {
    if (slot_owned(owner)) return slot_answer(object_method(owner, gensym("pathslot_getprefsize")));
    return path_getprefsize(1);
}

long pathslot_addslot(t_object *owner, long slot, t_symbol *path, long flags, t_symbol *label, long flag) {
    if (slot_owned(owner))
        return slot_answer(object_method(owner, gensym("pathslot_addslot"), slot_arg(slot), path, slot_arg(flags), label,
                                          slot_arg(flag)));
    // A missing label is made from the number as given. For example, slot 7 gives "userpath_7" and
    // slot 0 gives "userpath_0", even though slot 0 stores into a free slot. This only stores the
    // entry; unlike pathslot_setpath it does not add the path to the search list.
    if (!label) {
        char made[64];
        std::snprintf(made, sizeof made, "userpath_%ld", slot);
        label = gensym(made);
    }
    return path_setprefstring(1, slot, path ? path : slot_none(), flags, label, flag);
}

long pathslot_removeslot(t_object *owner, long slot) {
    if (slot_owned(owner)) return slot_answer(object_method(owner, gensym("pathslot_removeslot"), slot_arg(slot)));
    return 0;
}

t_handle pathslot_listpaths(t_object *owner) {
    if (slot_owned(owner)) return static_cast<t_handle>(object_method(owner, gensym("pathslot_listpaths")));
    // With no owner, the answer is built from the live search list, not from the slot table.
    return path_tobuffer(pathlist_get(PATHLIST_SEARCH));
}

void pathslot_setupdatefn(void (*fn)(void)) { g_slot_update = fn; }

long pathslot_tablesize(void) { return static_cast<long>(g_slots.size()); }

// The next use rebuilds a fresh 16-entry table. The update callback set by pathslot_setupdatefn is
// kept.
void pathslot_release(void) {
    g_slots.clear();
    g_slot_helppath = nullptr;
    g_slot_startuppath = nullptr;
}

} // extern "C"

// ---- remote path sync

namespace {

struct t_remotekivopathsync {
    t_object ob;
    t_symbol *localobjid;  // bound to this object
    t_symbol *remoteobjid; // the peer's name in the other instance
    t_object *peer;        // looked up on first use; not owned
    // This is set only while addpath or removepath applies a peer's change, so sync_send drops any
    // notice raised meanwhile instead of echoing it back.
    long busy;             // applying a change from the peer
};

t_class *s_pathsync_class = nullptr;
// Only the latest instance made receives remotekivopathsync_notify. Freeing an older one leaves
// this pointer alone.
t_remotekivopathsync *s_pathsync = nullptr; // the last made; not owned
// These are set by remotekivopathsync_setremote. Without both of them, sync_send drops every
// notice.
t_remote_get_fn s_pathsync_get = nullptr;
t_remote_call_fn s_pathsync_call = nullptr;

// A unique symbol is bound to the object so the peer can reach it by name. The peer's name comes
// from a first symbol argument; otherwise it is an empty symbol, which sync_send treats as having
// no peer.
void *sync_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_remotekivopathsync *>(object_alloc(s_pathsync_class));
    if (!x) return nullptr;
    x->localobjid = symbol_unique();
    x->localobjid->thing = &x->ob;
    x->remoteobjid = argc > 0 && atom_gettype(argv) == AT_SYM ? atom_getsym(argv) : gensym("");
    s_pathsync = x;
    return x;
}

void sync_free(t_remotekivopathsync *x) {
    // The symbol is unbound only if it still points at this object.
    if (x->localobjid && x->localobjid->thing == &x->ob) x->localobjid->thing = nullptr;
    if (s_pathsync == x) s_pathsync = nullptr;
}

void sync_send(t_remotekivopathsync *x, short id, long recursive, const char *message) {
    if (!x || x->busy) return;
    // The peer is looked up on the first send and cached. A failed lookup is retried on later
    // sends.
    if (!x->peer && s_pathsync_get && x->remoteobjid && x->remoteobjid->name[0]) x->peer = s_pathsync_get(x->remoteobjid);
    if (!x->peer || !s_pathsync_call) return;
    char full[KIVO_PATH_MAX];
    // The id is turned into a full path name and sent as [name, recursive]. Any failed step drops
    // the notice silently.
    if (path_topathname(id, "", full) != 0) return;
    t_atom av[2];
    atom_setsym(av, gensym(full));
    atom_setlong(av + 1, recursive);
    s_pathsync_call(x->peer, gensym(message), 2, av);
}

void sync_notifypathadded(t_remotekivopathsync *x, long id, long recursive) {
    sync_send(x, static_cast<short>(id), recursive ? 1 : 0, "addpath");
}

void sync_notifypathwillberemoved(t_remotekivopathsync *x, long id) {
    sync_send(x, static_cast<short>(id), 0, "removepath");
}

t_kivo_err sync_addpath(t_remotekivopathsync *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    if (argc < 1 || atom_gettype(argv) != AT_SYM) {
        if (rv) atom_setlong(rv, -1);
        return -1;
    }
    // The second atom is optional; missing or zero means the folder is added without subfolders.
    // The error code is both returned and written to rv.
    const short recursive = argc > 1 && atom_getlong(argv + 1) ? 1 : 0;
    x->busy = 1;
    const short err = path_addnamed(1, atom_getsym(argv)->name, recursive, 0);
    x->busy = 0;
    if (rv) atom_setlong(rv, err);
    return err;
}

t_kivo_err sync_removepath(t_remotekivopathsync *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    if (argc < 1 || atom_gettype(argv) != AT_SYM) {
        if (rv) atom_setlong(rv, -1);
        return -1;
    }
    x->busy = 1;
    const short err = path_removenamed(atom_getsym(argv)->name);
    x->busy = 0;
    if (rv) atom_setlong(rv, err);
    return err;
}

t_kivo_err sync_getallpaths(t_remotekivopathsync *, t_symbol *, long, t_atom *, t_atom *rv) {
    std::vector<t_atom> pairs;
    // Only entries that are their own root are listed, so folders reached through a recursive root
    // are not sent. The [name, recursive] pairs match what addpaths takes. An empty list leaves rv
    // unset.
    for (t_pathlink *n = pathlist_head(pathlist_get(PATHLIST_SEARCH)); n; n = n->next) {
        if (n->root != n->path) continue;
        char full[KIVO_PATH_MAX];
        if (path_topathname(n->path, "", full) != 0) continue;
        t_atom a[2];
        atom_setsym(a, gensym(full));
        atom_setlong(a + 1, n->recursive ? 1 : 0);
        pairs.push_back(a[0]);
        pairs.push_back(a[1]);
    }
    if (pairs.empty() || !rv) return 0;
    t_atomarray *aa = atomarray_new(static_cast<long>(pairs.size()), pairs.data());
    if (aa) atom_setobj(rv, aa);
    return 0;
}

t_kivo_err sync_addpaths(t_remotekivopathsync *x, t_symbol *s, long argc, t_atom *argv, t_atom *rv) {
    // Atoms are read in pairs and a trailing odd atom is ignored. For example, with 5 atoms the
    // pairs start at 0 and 2 and atom 4 is skipped. Per-pair errors are dropped and the answer is
    // always 0.
    for (long i = 0; i + 1 < argc; i += 2) {
        t_atom ignored;
        sync_addpath(x, s, 2, argv + i, &ignored);
    }
    if (rv) atom_setlong(rv, 0);
    return 0;
}

} // namespace

extern "C" {

void remotekivopathsync_initclass(void) {
    // A second call does nothing. The two notify methods are AT_CANT for direct C calls, while the
    // others are AT_GIMMEBACK and answer through rv.
    if (s_pathsync_class) return;
    t_class *c = class_new("remotekivopathsync", reinterpret_cast<method>(sync_new), reinterpret_cast<method>(sync_free),
                           sizeof(t_remotekivopathsync), nullptr, AT_GIMME, 0);
    class_addmethod(c, reinterpret_cast<method>(sync_notifypathadded), "notifypathadded", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(sync_notifypathwillberemoved), "notifypathwillberemoved", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(sync_addpath), "addpath", AT_GIMMEBACK, 0);
    class_addmethod(c, reinterpret_cast<method>(sync_removepath), "removepath", AT_GIMMEBACK, 0);
    class_addmethod(c, reinterpret_cast<method>(sync_getallpaths), "getallpaths", AT_GIMMEBACK, 0);
    class_addmethod(c, reinterpret_cast<method>(sync_addpaths), "addpaths", AT_GIMMEBACK, 0);
    class_addattr(c, attr_offset_new("localobjid", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_remotekivopathsync, localobjid)));
    class_addattr(c, attr_offset_new("remoteobjid", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_remotekivopathsync, remoteobjid)));
    class_register(gensym("nobox"), c);
    s_pathsync_class = c;
}

void remotekivopathsync_notify(short id, long recursive, long added) {
    if (!s_pathsync) return;
    if (added) sync_notifypathadded(s_pathsync, id, recursive);
    else sync_notifypathwillberemoved(s_pathsync, id);
}

void remotekivopathsync_setremote(t_remote_get_fn get, t_remote_call_fn call) {
    s_pathsync_get = get;
    s_pathsync_call = call;
    // The cached peer is cleared so the next send looks it up again through the new getter.
    if (s_pathsync) s_pathsync->peer = nullptr;
}

} // extern "C"
