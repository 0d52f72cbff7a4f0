/*
 * What a snapshot list gives its client: the snapshot messages (added to
 * the client object itself), the attributes "autosave" (also reachable as
 * "autosavesnapshot", the holder patcher's name for it) and
 * "snapshotvalid", setup from a saved dictionary, and the patcher's part.
 *
 * The messages with optional arguments, and the check of file snapshots,
 * are deferred with the list as their target, so freeing the list purges
 * them; every other message runs at once on the main thread.
 */
#include "params/snapshot_list.h"

#include <climits>
#include <cstring>

#include "kivo/kivo.h"
#include "runtime/mainthread_assert.h"
#include "kernel/classhelp.h"
#include "params/snapshot_file.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_hooks.h"
#include "prefs/translation.h"

// Declared with C linkage; setup below uses it to create the bare list for a client before filling
// in types, storing it in the client and reading saved data.
extern "C" t_snapshotlist *snapshotlist_new_for(t_object *client);

namespace {

using kivo::classhelp::S;
using kivo::classhelp::M;
// Blank means a null symbol, a symbol with no text, or empty text; an empty file path is then
// treated as no file at all.
bool client_is_blank(t_symbol *s) { return !s || !s->name || !s->name[0]; }

// Null when the client has no list stored under "snapshotlist"; the getters and attribute
// accessors below check for that before reading fields.
t_snapshotlist *list_of(t_object *client) { return snapshotlist_get(client); }

// Arguments of "snapshot" and "addsnapshot": [file path] [index] [name].
struct TakeArgs {
    t_symbol *file = nullptr;
    // Tells an absent index from an explicit 0, so a missing index can fall back to the current
    // snapshot or to the end of the list.
    bool has_index = false;
    long index = 0;
    t_symbol *name = nullptr;
};

// Reads by position, not by type alone: a symbol first is always the file, then a number is the
// index, then a symbol is the name. "snapshot 2 bar" gives index 2 and name bar, but "snapshot
// bar" makes bar the file path.
TakeArgs parse_take(short argc, t_atom *argv) {
    TakeArgs a;
    short i = 0;
    if (i < argc && atom_gettype(argv + i) == AT_SYM) a.file = atom_getsym(argv + i++);
    if (i < argc && (atom_gettype(argv + i) == AT_LONG || atom_gettype(argv + i) == AT_FLOAT)) {
        a.has_index = true;
        const t_atom_long v = atom_getlong(argv + i++);
        // Keeps the index within half the long range: below LONG_MIN/2 becomes -1, above
        // LONG_MAX/2 becomes LONG_MAX/2; other negatives pass through unchanged.
        a.index = v < LONG_MIN / 2 ? -1 : v > LONG_MAX / 2 ? LONG_MAX / 2 : static_cast<long>(v);
    }
    if (i < argc && atom_gettype(argv + i) == AT_SYM) a.name = atom_getsym(argv + i);
    // A blank symbol still uses up the file slot, so the number after it is still read as the
    // index.
    if (a.file && client_is_blank(a.file)) a.file = nullptr;
    return a;
}

// Without an index this targets the current snapshot. With n = 3 and current = 1, "snapshot"
// replaces snapshot 1 and "snapshot 7" appends at the end (index -1).
void do_snapshot(void *target, t_symbol *, short argc, t_atom *argv) {
    auto *x = static_cast<t_snapshotlist *>(target);
    const TakeArgs a = parse_take(argc, argv);
    const long n = snapshotlist_count(x);
    long index = a.has_index ? a.index : x->current;
    long replace = 1;
    // With a file the snapshot is never replaced in place, and an index of n or more is turned
    // into -1; a negative index is left as parsed.
    if (a.file) replace = 0;
    else if (index < 0 || index >= n) index = -1; // added at the end
    if (a.file && index >= n) index = -1;
    // The listeners are notified even when the take returns -1 and nothing was taken.
    snapshotlist_take(x, index, a.name, replace, a.file);
    snapshotlist_notify(x);
}

// Never replaces: the default index is the end of the list, and a larger index is clamped to n, so
// with n = 3 "addsnapshot 10" inserts at 3.
void do_addsnapshot(void *target, t_symbol *, short argc, t_atom *argv) {
    auto *x = static_cast<t_snapshotlist *>(target);
    const TakeArgs a = parse_take(argc, argv);
    const long n = snapshotlist_count(x);
    long index = a.has_index ? a.index : n;
    if (index > n) index = n;
    snapshotlist_take(x, index, a.name, 0, a.file);
    snapshotlist_notify(x);
}

// A symbol first argument restores by file name; the index passed alongside it is ignored.
void do_restore(void *target, t_symbol *, short argc, t_atom *argv) {
    auto *x = static_cast<t_snapshotlist *>(target);
    if (argc > 0 && atom_gettype(argv) == AT_SYM) {
        snapshotlist_restore(x, 0, atom_getsym(argv));
        return;
    }
    // LONG_MIN marks that no integer was given. A parsed value can never equal it, because values
    // outside half the long range become -1. A float argument is not read here, unlike in
    // parse_take.
    long index = LONG_MIN;
    if (argc > 0 && atom_gettype(argv) == AT_LONG) {
        const t_atom_long v = atom_getlong(argv);
        index = v < LONG_MIN / 2 || v > LONG_MAX / 2 ? -1 : static_cast<long>(v);
    }
    snapshotlist_restore(x, index, nullptr);
}

// Both arguments must be integers. The new current index is clamped: any negative becomes -1, and
// anything above LONG_MAX/2 becomes LONG_MAX/2.
void do_delete(void *target, t_symbol *, short argc, t_atom *argv) {
    auto *x = static_cast<t_snapshotlist *>(target);
    if (argc < 1 || atom_gettype(argv) != AT_LONG) return;
    const t_atom_long index = atom_getlong(argv);
    long newcurrent = -1;
    if (argc > 1 && atom_gettype(argv + 1) == AT_LONG) {
        const t_atom_long v = atom_getlong(argv + 1);
        newcurrent = v > LONG_MAX / 2 ? LONG_MAX / 2 : v < 0 ? -1 : static_cast<long>(v);
    }
    // An index outside 0..LONG_MAX/2 drops the whole message without a notification.
    if (index < 0 || index > LONG_MAX / 2) return;
    snapshotlist_delete(x, static_cast<long>(index), newcurrent);
}

void do_checkfiles(void *target, t_symbol *, short, t_atom *) {
    snapshotlist_checkfiles(static_cast<t_snapshotlist *>(target));
}

// Starts a deferred check of file snapshots (nothing while one runs or the
// last one still holds).
void start_check(t_snapshotlist *x) {
    // Deferred with the list as target, so freeing the list purges the pending check. No check
    // starts while quiet is set, which is while a check runs, or after the last check is marked
    // done.
    if (x && !x->filecheckdone && !x->quiet) defer(x, do_checkfiles, nullptr, 0, nullptr);
}

// The deferred message targets the list, not the client. A client without a list drops the
// message. Atoms beyond 32767 are cut off because defer counts them in a short.
void defer_with(t_object *client, t_deferfn fn, t_symbol *s, long argc, t_atom *argv) {
    t_snapshotlist *x = list_of(client);
    if (!x) return;
    if (argc > 32767) argc = 32767;
    defer(x, fn, s, static_cast<short>(argc), argv);
}

// ---- the client's messages

void m_snapshot(t_object *c, t_symbol *s, long argc, t_atom *argv) { defer_with(c, do_snapshot, s, argc, argv); }
// These four take AT_GIMME arguments and only queue their work; the do_ functions above parse the
// atoms later on the main thread.
void m_restore(t_object *c, t_symbol *s, long argc, t_atom *argv) { defer_with(c, do_restore, s, argc, argv); }
void m_addsnapshot(t_object *c, t_symbol *s, long argc, t_atom *argv) { defer_with(c, do_addsnapshot, s, argc, argv); }
void m_deletesnapshot(t_object *c, t_symbol *s, long argc, t_atom *argv) { defer_with(c, do_delete, s, argc, argv); }

void m_setsnapshotname(t_object *c, t_atom_long index, t_symbol *name) {
    // An out-of-range index is ignored silently and never reaches rename.
    if (index >= 0 && index <= LONG_MAX / 2) snapshotlist_rename(list_of(c), static_cast<long>(index), name);
}

void m_movesnapshot(t_object *c, t_atom_long from, t_atom_long to) {
    // Both positions must lie in 0..LONG_MAX/2; otherwise nothing moves.
    if (from < 0 || to < 0 || from > LONG_MAX / 2 || to > LONG_MAX / 2) return;
    snapshotlist_move(list_of(c), static_cast<long>(from), static_cast<long>(to));
}

void m_setembedsnapshot(t_object *c, t_atom_long index, t_atom_long flag) {
    // Any nonzero flag is stored as 1.
    if (index >= 0 && index <= LONG_MAX / 2) snapshotlist_setembed(list_of(c), static_cast<long>(index), flag != 0);
}

// Hands the caller a newly allocated array of 32 four-char codes filled from the snapshot type
// list. The count is 0 when the allocation fails, and the flag is always 1.
void m_filetype(t_object *, long *count, t_fourcc **types, long *flag) {
    if (types) {
        *types = reinterpret_cast<t_fourcc *>(sysmem_newptrclear(32 * sizeof(t_fourcc)));
        short n = 0;
        if (*types) {
            t_fourcc list[TYPELIST_SIZE] = {};
            typelist_make(list, SNAPSHOT_TYPELIST_FLAG, &n);
            // Copies at most 32 codes, so a longer type list is truncated to fit the allocation.
            for (short i = 0; i < n && i < 32; ++i) (*types)[i] = list[i];
        }
        if (count) *count = *types ? n : 0;
    } else if (count) {
        *count = 0;
    }
    if (flag) *flag = 1;
}

void m_setcurrentsnapshot(t_object *c, long index) {
    // Any long is stored without a range check, including values past the end of the list.
    if (t_snapshotlist *x = list_of(c)) x->current = index;
}

long m_getcurrentsnapshot(t_object *c) {
    t_snapshotlist *x = list_of(c);
    // The check is only queued here, so the value returned now may come before that check has
    // changed the list.
    start_check(x);
    return x ? x->current : -1;
}

long m_getnumsnapshots(t_object *c) {
    t_snapshotlist *x = list_of(c);
    start_check(x);
    return snapshotlist_count(x);
}

long m_restoreenabled(t_object *c) {
    t_snapshotlist *x = list_of(c);
    start_check(x);
    // 0 without a list; otherwise whether the current index names a snapshot that has contents.
    return x ? snapshotlist_hascontents(x, x->current) : 0;
}

t_symbol *m_getsnapshotname(t_object *c, long index) {
    t_snapshotlist *x = list_of(c);
    start_check(x);
    t_dictionary *snap = snapshotlist_snapshot_at(x, index);
    // An index with no snapshot answers the empty symbol rather than null.
    return snap ? snapshot_getname(snap) : gensym("");
}

long m_getembedsnapshot(t_object *c, long index) {
    // Unlike the name getter, this starts no file check.
    t_dictionary *snap = snapshotlist_snapshot_at(list_of(c), index);
    return snap ? snapshot_getembed(snap) : 0;
}

long m_snapshotsupported(t_object *) { return 1; }

long m_getfileinfo(t_object *c, long index, t_symbol **name, short *path) {
    t_dictionary *snap = snapshotlist_snapshot_at(list_of(c), index);
    // -1 for a missing snapshot; otherwise the error of the file lookup, with an empty name and
    // path 0 standing in when the lookup left them unset.
    if (!snap) return -1;
    t_symbol *n = nullptr;
    short p = 0;
    const long err = snapshot_getfilenameandvol(snap, &n, &p);
    if (name) *name = n ? n : gensym("");
    if (path) *path = p;
    return err;
}

// These forward directly to the list algorithms, passing the list as found, which may be null.
void m_applysnapshot(t_object *c, t_dictionary *d) { snapshotlist_applysnapshot(list_of(c), d); }
void *m_snapshotlist(t_object *c) { return list_of(c); }
t_symbol *m_proposename(t_object *c, long index) { return snapshotlist_proposename(list_of(c), index); }
void m_updatefilesnapshots(t_object *c) { start_check(list_of(c)); }
void m_devalidatesnapshot(t_object *c) { snapshotlist_devalidate_snapshot(list_of(c)); }

// ---- the attributes (values live in the list)

t_kivo_err give_char(long v, long *ac, t_atom **av) {
    // Reuses the caller's atom when one is supplied; otherwise it allocates one atom for the
    // caller. The count is always set to 1 on success.
    if (!ac || !av) return KIVO_ERR_GENERIC;
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = 1;
    atom_setlong(*av, v);
    return KIVO_ERR_NONE;
}

char char_of(long ac, t_atom *av) {
    // An empty list or a non-number reads as 0, and any nonzero number reads as 1.
    if (ac < 1 || !av || (atom_gettype(av) != AT_LONG && atom_gettype(av) != AT_FLOAT)) return 0;
    return atom_getlong(av) != 0 ? 1 : 0;
}

t_kivo_err autosave_get(t_object *c, t_object *, long *ac, t_atom **av) {
    t_snapshotlist *x = list_of(c);
    // Without a list the answer is 0, and a set is ignored but still reports no error.
    return give_char(x ? x->autosave : 0, ac, av);
}
t_kivo_err autosave_set(t_object *c, t_object *, long ac, t_atom *av) {
    if (t_snapshotlist *x = list_of(c)) x->autosave = char_of(ac, av);
    return KIVO_ERR_NONE;
}
// The patcher class's own "snapshotvalid" (kept in the patcher's extension
// store), which a patcher without a list goes on answering with; null
// when the class had none.
t_attr *g_patcher_valid = nullptr;

t_kivo_err valid_get(t_object *c, t_object *, long *ac, t_atom **av) {
    t_snapshotlist *x = list_of(c);
    // Only a jpatcher without a list is handed to the class's original attribute; any other client
    // without a list answers 1.
    if (!x && g_patcher_valid && object_classname(c) == S("jpatcher")) return attr_get(g_patcher_valid, c, ac, av);
    return give_char(x ? x->valid : 1, ac, av);
}
t_kivo_err valid_set(t_object *c, t_object *, long ac, t_atom *av) {
    t_snapshotlist *x = list_of(c);
    if (!x && g_patcher_valid && object_classname(c) == S("jpatcher")) return attr_set(g_patcher_valid, c, ac, av);
    if (x) x->valid = char_of(ac, av);
    return KIVO_ERR_NONE;
}

// The client's attributes, added to one object or, for every patcher, to
// the patcher class once at its set-up.
struct AttrTarget {
    // Exactly one of object and cls is set: object adds to a single instance, cls adds to the
    // whole class.
    t_object *object = nullptr;
    t_class *cls = nullptr;
    void add(const char *name, method get, method set) const {
        t_object *a = attribute_new(name, S("char"), 0, get, set);
        if (!a) return;
        const t_kivo_err err = object ? object_addattr(object, a) : class_addattr(cls, a);
        // The new attribute is freed when it cannot be added, so a failed add leaves nothing
        // behind.
        if (err != KIVO_ERR_NONE) object_free(a);
    }
    void atoms(const char *attr, const char *aa, t_symbol *type, long ac, t_atom *av) const {
        if (object) object_attr_addattr_atoms(object, attr, aa, type, 0, ac, av);
        else class_attr_addattr_atoms(cls, attr, aa, type, 0, ac, av);
    }
    void parse(const char *attr, const char *aa, t_symbol *type, const char *text) const {
        if (object) object_attr_addattr_parse(object, attr, aa, type, 0, text);
        else class_attr_addattr_parse(cls, attr, aa, type, 0, text);
    }
};

// "autosave" gets a default of 1, a translated category and label, and an on/off style.
// "snapshotvalid" is hidden and also defaults to 1.
void add_client_attributes(const AttrTarget &t, bool is_patcher, bool has_autosavesnapshot) {
    t.add("autosave", M(autosave_get), M(autosave_set));
    t_atom a;
    atom_setsym(&a, symbol_tr(S("Snapshot")));
    t.atoms("autosave", "category", S("symbol"), 1, &a);
    t.parse("autosave", "style", S("symbol"), "onoff");
    atom_setsym(&a, symbol_tr(S("Autosave snapshot")));
    t.atoms("autosave", "label", S("symbol"), 1, &a);
    t.parse("autosave", "default", S("char"), "1");
    // A patcher writes "autosave" among its own keys; a box that hosts a
    // list saves it as one of its object's attributes.
    if (!is_patcher) t.parse("autosave", "save", S("long"), "1");
    t.add("snapshotvalid", M(valid_get), M(valid_set));
    t.parse("snapshotvalid", "default", S("char"), "1");
    t.parse("snapshotvalid", "invisible", S("long"), "1");
    // The holder patcher's name for the list's flag.
    if (!has_autosavesnapshot) t.add("autosavesnapshot", M(autosave_get), M(autosave_set));
}

// The client's messages: (method, name, up to two argument types).
struct ClientMessage {
    method m;
    const char *name;
    // 0 in t1 means the message takes a single argument type.
    short t0, t1;
};
// AT_GIMME entries are queued through defer_with; AT_CANT entries are called directly by code with
// C arguments and run at once.
const ClientMessage k_messages[] = {
    {M(m_snapshot), "snapshot", AT_GIMME, 0},
    {M(m_restore), "restore", AT_GIMME, 0},
    {M(m_addsnapshot), "addsnapshot", AT_GIMME, 0},
    {M(m_deletesnapshot), "deletesnapshot", AT_GIMME, 0},
    {M(m_setsnapshotname), "setsnapshotname", AT_LONG, AT_SYM},
    {M(m_movesnapshot), "movesnapshot", AT_LONG, AT_LONG},
    {M(m_setembedsnapshot), "setembedsnapshot", AT_LONG, AT_LONG},
    {M(m_filetype), "filetype", AT_CANT, 0},
    {M(m_setcurrentsnapshot), "setcurrentsnapshot", AT_CANT, 0},
    {M(m_getcurrentsnapshot), "getcurrentsnapshot", AT_CANT, 0},
    {M(m_getnumsnapshots), "getnumsnapshots", AT_CANT, 0},
    {M(m_restoreenabled), "restoreenabled", AT_CANT, 0},
    {M(m_getsnapshotname), "getsnapshotname", AT_CANT, 0},
    {M(m_getembedsnapshot), "getembedsnapshot", AT_CANT, 0},
    {M(m_snapshotsupported), "snapshotsupported", AT_CANT, 0},
    {M(m_getfileinfo), "getfileinfo", AT_CANT, 0},
    {M(m_applysnapshot), "applysnapshot", AT_CANT, 0},
    {M(m_snapshotlist), "snapshotlist", AT_CANT, 0},
    {M(m_proposename), "proposename", AT_CANT, 0},
    {M(m_updatefilesnapshots), "updatefilesnapshots", AT_CANT, 0},
    {M(m_devalidatesnapshot), "devalidatesnapshot", AT_CANT, 0},
};

} // namespace

extern "C" {

void snapshotlist_addclientmethods(t_snapshotlist *x) {
    if (!x || !x->client) return;
    t_object *c = x->client;
    // Added to this one object only; is_patcher is decided by class name, which controls whether
    // "autosave" is saved as an object attribute.
    for (const ClientMessage &m : k_messages) object_addmethod(c, m.m, m.name, m.t0, m.t1, 0);
    add_client_attributes(AttrTarget{c, nullptr}, object_classname(c) == S("jpatcher"),
                          object_attr_get(c, S("autosavesnapshot")) != nullptr);
}

// Every patcher is a client: its messages and attributes are the patcher
// class's, added once before the class is registered, so that no patcher
// carries tables of its own for them.
void snapshotlist_addpatcherclassmethods(t_class *c) {
    if (!c) return;
    for (const ClientMessage &m : k_messages) class_addmethod(c, m.m, m.name, m.t0, m.t1, 0);
    // The class's own "snapshotvalid" is taken out of its table, not freed:
    // the list's attribute answers through it for a patcher without a list.
    if (t_object *own = class_attr_get(c, S("snapshotvalid")); own && c->attributes) {
        hashtab_chuckkey(c->attributes, S("snapshotvalid"));
        g_patcher_valid = reinterpret_cast<t_attr *>(own);
    }
    // Runs after the chuck, so the list's "snapshotvalid" takes the freed key instead of clashing
    // with the old one.
    add_client_attributes(AttrTarget{nullptr, c}, true, class_attr_get(c, S("autosavesnapshot")) != nullptr);
}

t_snapshotlist *snapshotlist_setup(t_object *client, t_symbol *, t_symbol *, long typecount, t_symbol **types,
                                   t_dictionary *saved, long defaultautosave) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!client) return nullptr;
    t_snapshotlist *x = snapshotlist_new_for(client);
    if (!x) return nullptr;
    if (typecount > 0 && types) {
        // Sized for every given type but filled only with those that are not null and not "list":
        // {patcher, list} gives typecount 1.
        x->types = reinterpret_cast<t_symbol **>(sysmem_newptrclear(static_cast<long>(typecount * sizeof(t_symbol *))));
        for (long i = 0; x->types && i < typecount; ++i)
            if (types[i] && types[i] != S("list")) x->types[x->typecount++] = types[i];
    }
    // Storing in the client's extension store must succeed first; otherwise the new list is freed
    // and setup returns null.
    if (object_obex_store(client, S("snapshotlist"), &x->ob) != KIVO_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    t_messlist *own = object_mess(client, S("snapshotlist"));
    // Per-object methods are added only when the client's class does not already answer
    // "snapshotlist" or has no "autosave" attribute; a patcher class set up earlier has both.
    if (!own || own == &_mess_nonmethod || object_attr_get(client, S("autosave")) == nullptr)
        snapshotlist_addclientmethods(x);
    // The default is set before reading saved data, so a saved "autosave" value overrides it.
    x->autosave = defaultautosave ? 1 : 0;
    if (saved) {
        // Read only when the client itself has an "embedsnapshot" attribute to receive it.
        if (dictionary_hasentry(saved, S("embedsnapshot")) && object_attr_get(client, S("embedsnapshot")))
            dictionary_getattribute(saved, S("embedsnapshot"), S("embedsnapshot"), client);
        if (dictionary_hasentry(saved, S("autosave"))) {
            t_atom_long v = 0;
            if (dictionary_getlong(saved, S("autosave"), &v) == 0) x->autosave = v ? 1 : 0;
        }
        t_object *o = nullptr;
        if (dictionary_getdictionary(saved, S("snapshot"), &o) == 0 && o &&
            object_classname(o) == S("dictionary")) {
            auto *d = reinterpret_cast<t_dictionary *>(o);
            t_snapshotreader *r = snapshotreader_from_dictionary(d);
            // The saved snapshot is read only when it is a real dictionary whose reader accepts
            // this list's types. The reader is freed before the read either way.
            const bool fits = r && snapshotreader_fitstype(r, x->typecount, x->types, 1);
            if (r) object_free(r);
            if (fits) snapshotlist_read(x, d, nullptr);
        }
    }
    return x;
}

t_snapshotlist *snapshotlist_setup_patcher(t_object *patcher, t_dictionary *saved) {
    t_symbol *types[] = {S("patcher"), S("list")};
    // Patchers never autosave by default; "list" is dropped by setup, leaving the single type
    // "patcher".
    return snapshotlist_setup(patcher, S("snapshotlist"), S("jpatcher"), 2, types, saved, 0);
}

void snapshotlist_patcher_freeing(t_object *patcher) {
    t_snapshotlist *x = snapshotlist_get(patcher);
    if (!x || snapshotlist_count(x) == 0) return;
    // Only a patcher whose top-level patcher never had a file.
    t_object *top = patcher;
    // Climbs to the top-level patcher, stopping after 256 levels so that a parent chain that loops
    // cannot run forever.
    for (int depth = 0; depth < 256; ++depth) {
        t_object *up = jpatcher_getparentpatcher(top);
        if (!up) break;
        top = up;
    }
    t_jpatcher *tp = jpatcher_cast(top);
    // A path of 0 on the top-level patcher is taken as never saved to a file; any saved top level
    // keeps its snapshots.
    if (!tp || tp->path != 0) return;
    t_symbol *name = jpatcher_get_name(patcher);
    t_symbol *prefix = jpatcher_untitledprefix();
    // The patcher's own name must also begin with the untitled prefix. Only then are all its
    // snapshots and their files deleted.
    if (client_is_blank(name) || !prefix || std::strncmp(name->name, prefix->name, std::strlen(prefix->name)) != 0) return;
    snapshotlist_deleteallsnapshots(x);
}

} // extern "C"
