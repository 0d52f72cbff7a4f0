/*
 * The snapshot list: containers, the container messages the patcher
 * controller replays, taking, restoring, reading, saving, deleting,
 * moving, renaming, the check of file snapshots and the origin rewrite.
 * The client's methods and attributes are in snapshot_list_client.cpp.
 *
 * Invariants (see snapshot_list.h): containers are owned copies; IDs are
 * compared by identity; `current` is checked before every use; a restore
 * never nests.
 *
 * Edits that come from a snapshot view (an event context of class ui,
 * variant "snapshot view", naming the client) go through the controller of
 * the patcher that holds the client's box, so they can be undone. A patcher
 * client's own list cannot be named by its controller (it names boxes), so
 * those edits are made directly.
 */
#include "params/snapshot_list.h"

#include <climits>
#include <cstring>
#include <map>
#include <string>

#include "kivo/kivo.h"
#include "runtime/mainthread_assert.h"
#include "kernel/classhelp.h"
#include "kivo/eventcontext.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/jwind.h"
#include "kivo/parameters.h"
#include "kivo/regexp.h"
#include "params/param_hub.h"
#include "params/param_load.h"
#include "params/params_edit_hooks.h"
#include "params/snapshot_file.h"
#include "patcher/patcher_hooks.h"
#include "patcher/patcher_model.h"

// Zero-initialized, so until the editing layer fills it every hook is null. undo_controller tests
// only `addsnapshot`, so the replace, delete, move and name hooks are called whenever that one is
// set.
extern "C" t_params_edit_hooks g_params_edit_hooks = {};

namespace {

using FileIds = std::map<t_symbol *, t_symbol *>;

using kivo::classhelp::S;
using kivo::classhelp::M;
// A null symbol, a symbol with no name and the empty symbol all count as blank, so callers need
// only one test for "unset".
bool is_blank(t_symbol *s) { return !s || !s->name || !s->name[0]; }
t_symbol *sym_empty() { return gensym(""); }
// A marker value stored in the file-ID table during snapshotlist_checkfiles. Being a gensym result
// it is interned, so the check compares it by pointer identity.
t_symbol *dup_marker() { return gensym("##DUPLICATEXXDETECTOR##"); }

// Packs a long into a pointer-sized word through intptr_t, the form message arguments and return
// values take when methods are called with AT_CANT signatures.
void *as_word(long v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }
// Reverses as_word. A null word reads as 0, so a client that lacks a method answers 0 through
// ask().
long long_of(void *w) { return static_cast<long>(reinterpret_cast<intptr_t>(w)); }

// x->fileids is the FileIds map made in snapshotlist_new_for and deleted in list_free, so this may
// only be called between the two. Keys are the file IDs of the containers' snapshots; values stay
// null except while snapshotlist_checkfiles runs.
FileIds &ids(t_snapshotlist *x) { return *static_cast<FileIds *>(x->fileids); }

// Compares the class name before casting, so any other object, or null, gives null instead of a
// mistyped dictionary pointer.
t_dictionary *dict_of(t_object *o) {
    return o && object_classname(o) == S("dictionary") ? reinterpret_cast<t_dictionary *>(o) : nullptr;
}

// Out-of-range indexes give null, including the -1 used for "no current snapshot". This is what
// lets every use of `current` go through here unchecked.
t_dictionary *container_at(t_snapshotlist *x, long index) {
    if (!x || index < 0 || index >= snapshotlist_count(x)) return nullptr;
    return static_cast<t_dictionary *>(linklist_getindex(x->containers, index));
}

// Yields the empty symbol rather than null when the entry is missing or unreadable, so identity
// comparisons against it never dereference null.
t_symbol *container_id(t_dictionary *c) {
    t_symbol *id = nullptr;
    if (!c || dictionary_getsym(c, S("ID"), &id) != 0) return sym_empty();
    return id ? id : sym_empty();
}

// Null unless the container's "snapshot" entry really is a dictionary.
t_dictionary *container_snapshot(t_dictionary *c) {
    t_object *o = nullptr;
    if (!c || dictionary_getdictionary(c, S("snapshot"), &o) != 0) return nullptr;
    return dict_of(o);
}

// Position of the first container whose ID is `id`; -1 for none.
long position_of(t_snapshotlist *x, t_symbol *id) {
    // Linear scan that compares interned symbols by pointer. With duplicate IDs the lowest
    // position wins.
    if (!x || !id) return -1;
    const long n = snapshotlist_count(x);
    for (long i = 0; i < n; ++i)
        if (container_id(container_at(x, i)) == id) return i;
    return -1;
}

// A new container around a copy of the snapshot, with a new ID.
t_dictionary *new_container(t_dictionary *snapshot) {
    // Both allocations must succeed, or whichever one did is freed and nothing is returned. The
    // copy is not freed here: it is handed to the container under "snapshot". symbol_unique gives
    // each new container an ID distinct from the others.
    t_dictionary *c = dictionary_new();
    t_dictionary *copy = snapshot ? dictionary_clone(snapshot) : nullptr;
    if (!c || !copy) {
        if (c) object_free(c);
        if (copy) object_free(copy);
        return nullptr;
    }
    dictionary_appendsym(c, S("ID"), symbol_unique());
    dictionary_appenddictionary(c, S("snapshot"), &copy->ob);
    return c;
}

// Only non-blank file IDs are recorded. emplace leaves an existing key untouched, so two
// containers with the same file ID share one map entry.
void record_fileid(t_snapshotlist *x, t_dictionary *container) {
    t_symbol *id = snapshot_getfileid(container_snapshot(container));
    if (!is_blank(id)) ids(x).emplace(id, nullptr);
}

// The client's patcher's controller when an edit from a snapshot view can
// go through it; null otherwise (the edit is then made directly).
t_jpatchercontroller *undo_controller(t_snapshotlist *x) {
    // Walks the event context chain from the innermost context outward. Either data field may name
    // the client.
    bool from_view = false;
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->prev)
        if (ec->eclass == EVENTCONTEXT_CLASS_UI && ec->variant == EVENTCONTEXT_VARIANT_SNAPSHOTVIEW &&
            (ec->data2 == x->client || ec->data1 == x->client)) {
            from_view = true;
            break;
        }
    // Without the editing layer no edit is undoable.
    if (!from_view || !g_params_edit_hooks.addsnapshot) return nullptr;
    // A jpatcher client is its own patcher; any other client's patcher comes from its "#P" obex
    // entry.
    t_object *patcher = nullptr;
    if (object_classname(x->client) == S("jpatcher")) patcher = x->client;
    else if (object_obex_lookup(x->client, S("#P"), &patcher) != 0) patcher = nullptr;
    // A patcher client is always refused here because patcher equals client. A client with no box
    // in that patcher is refused too, since the controller addresses edits by box.
    if (!patcher || patcher == x->client || !jpatcher_getjboxfromobj(patcher, x->client)) return nullptr;
    // The cast assumes jpatcher_get_controller returns the patcher's controller object.
    return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
}

// Whether a word message reaches a method of the object, its own methods
// (the ones a list gives its client) included.
bool snapshot_has_method(void *o, t_symbol *s) {
    // object_mess returns the _mess_nonmethod sentinel when nothing matches, so both that and a
    // missing function pointer mean "no method".
    t_messlist *m = o ? object_mess(static_cast<t_object *>(o), s) : nullptr;
    return m && m != &_mess_nonmethod && m->fun;
}

// Asks the client; a client without the method answers null.
void *ask(t_object *client, const char *msg) {
    // Calls with no arguments and returns the method's result word, or null when the client has no
    // such method.
    return snapshot_has_method(client, S(msg)) ? object_method(client, S(msg)) : nullptr;
}

// A client without "cansnapshot" answers null, read as 0, so it can never take or build a
// momentary snapshot.
bool can_snapshot(t_snapshotlist *x) { return long_of(ask(x->client, "cansnapshot")) != 0; }

// Hands a payload to the client and frees it.
void apply_payload(t_snapshotlist *x, t_dictionary *payload) {
    // Takes ownership of the payload: it is freed even when the client has no
    // "applysnapshotpayload" method, so callers must not free it again.
    if (!payload) return;
    if (snapshot_has_method(x->client, S("applysnapshotpayload")))
        object_method(x->client, S("applysnapshotpayload"), payload);
    object_free(payload);
}

// The payload of a snapshot dictionary (from its file when it holds none),
// when its type is one the client takes; null otherwise.
t_dictionary *payload_of(t_snapshotlist *x, t_dictionary *snapshot, bool recurse) {
    // Builds a temporary reader just to test the type against the list's accepted types (`recurse`
    // is passed through to fitstype) and to extract the payload. The payload returned belongs to
    // the caller, usually handed on to apply_payload.
    if (!snapshot) return nullptr;
    t_snapshotreader *r = snapshotreader_from_dictionary(snapshot);
    if (!r) return nullptr;
    t_dictionary *payload = nullptr;
    if (snapshotreader_fitstype(r, x->typecount, x->types, recurse ? 1 : 0)) snapshotreader_getpayload(r, &payload);
    object_free(r);
    return payload;
}

// Listens to the hub of a holder patcher client, so that a changed
// parameter marks the current snapshot invalid.
void listen_to_hub(t_snapshotlist *x) {
    // Only a jpatcher client holds a hub of its own. Other clients report changes via
    // tell_enclosing instead.
    if (object_classname(x->client) != S("jpatcher")) return;
    t_object *hub = parameter_get_hub_for_patcher(x->client, 0);
    // Skips when this hub is already the one listened to, or when the hub found belongs to some
    // other patcher rather than this client.
    if (!hub || hub == x->hub || reinterpret_cast<t_param_hub *>(hub)->patcher != x->client) return;
    // Detaches from the previous hub before attaching, so at most one hub ever notifies
    // list_notify.
    if (x->hub) object_detach_byptr(x, x->hub);
    object_attach_byptr_register(x, hub, S("nobox"));
    x->hub = hub;
}

// Tells the patcher that holds a parameter client that its own snapshot
// no longer matches.
void tell_enclosing(t_snapshotlist *x) {
    // Skipped during a restore, because the payload being applied would otherwise flag the
    // enclosing snapshot as stale. snapshotlist_restore calls this again after clearing
    // `restoring`.
    if (x->restoring || !object_parameter_is_parameter(x->client)) return;
    t_object *patcher = nullptr;
    if (object_obex_lookup(x->client, S("#P"), &patcher) != 0 || !patcher || patcher == x->client) return;
    // The hub found for the client's patcher names the holder patcher, whose own snapshot list is
    // the one told to devalidate. The client itself is excluded so it cannot devalidate itself.
    t_object *hub = parameter_get_hub_for_patcher(patcher, 0);
    t_object *holder = hub ? reinterpret_cast<t_param_hub *>(hub)->patcher : nullptr;
    if (holder && holder != x->client && snapshot_has_method(holder, S("devalidatesnapshot")))
        object_method(holder, S("devalidatesnapshot"));
}

// Removes the container at `index` (its file stays), keeping current on
// its snapshot; a deleted current snapshot makes the first current.
void remove_at(t_snapshotlist *x, long index) {
    // Does nothing for an out-of-range index. The file ID is read before the container is freed
    // and is erased from the table; with a shared ID this also drops the entry for the other
    // container.
    t_dictionary *c = container_at(x, index);
    if (!c) return;
    t_symbol *fid = snapshot_getfileid(container_snapshot(c));
    if (!is_blank(fid)) ids(x).erase(fid);
    linklist_chuckindex(x->containers, index);
    object_free(c);
    // Example with 3 containers and current 2: removing index 0 leaves n=2 and current 1. Removing
    // the current index 1 of 3 makes 0 current. Removing the only container leaves -1.
    const long n = snapshotlist_count(x);
    // None left means none current, not a current index past the end.
    if (x->current == index) x->current = n > 0 ? 0 : -1;
    else if (x->current > index) x->current--;
    else if (x->current == -1 && n > 0) x->current = 0;
    snapshotlist_notify(x);
}

// The list of containers, made with the first one: most lists (every
// patcher has one) stay empty.
t_linklist *containers_made(t_snapshotlist *x) {
    // May still return null if linklist_new fails; every caller then frees its copy and gives up.
    if (!x->containers) x->containers = linklist_new();
    return x->containers;
}

// Pops from the front until empty. Works on a list that was never made, because count is then 0.
// Clears the whole file-ID table.
void free_containers(t_snapshotlist *x) {
    while (snapshotlist_count(x) > 0) {
        auto *c = static_cast<t_dictionary *>(linklist_getindex(x->containers, 0));
        linklist_chuckindex(x->containers, 0);
        object_free(c);
    }
    ids(x).clear();
}

// ---- container messages (the controller's replay and direct edits)

void insertcontainer(t_snapshotlist *x, t_dictionary *container, long index, long assure) {
    // Stores a clone, so the caller keeps and frees its own container. An index below 0 or past
    // the end appends: with n=3, index 7 becomes 3.
    if (!x || !dict_of(reinterpret_cast<t_object *>(container))) return;
    t_dictionary *copy = dictionary_clone(container);
    if (!copy) return;
    const long n = snapshotlist_count(x);
    if (index < 0 || index > n) index = n;
    if (assure) {
        // Undo brings back a snapshot whose file went with its deletion.
        t_dictionary *snap = container_snapshot(copy);
        // Only a snapshot that is neither embedded nor has its file on disk is rewritten from its
        // own dictionary.
        if (snap && !snapshot_fileexists(snap) && !snapshot_getembed(snap)) {
            if (t_snapshotwriter *w = snapshotwriter_fromsnapshot(snap)) {
                snapshotwriter_writefilesnapshot(w);
                object_free(w);
            }
        }
    }
    if (!containers_made(x)) {
        object_free(copy);
        return;
    }
    // current shifts to follow its container. With current 1, an insert at 0 makes it 2; a current
    // of -1 is never shifted, since index is at least 0.
    linklist_insertindex(x->containers, copy, index);
    record_fileid(x, copy);
    if (x->current >= index) x->current++;
    snapshotlist_notify(x);
}

// Leaves current untouched. With notify 0, callers such as snapshotlist_read batch many appends
// and notify once.
void appendcontainer(t_snapshotlist *x, t_dictionary *container, long notify) {
    if (!x || !dict_of(reinterpret_cast<t_object *>(container))) return;
    t_dictionary *copy = dictionary_clone(container);
    if (!copy) return;
    if (!containers_made(x)) {
        object_free(copy);
        return;
    }
    linklist_append(x->containers, copy);
    record_fileid(x, copy);
    if (notify) snapshotlist_notify(x);
}

// An unknown ID does nothing. The file is deleted first, while the container that refers to it
// still exists.
void deletecontainerandfile(t_snapshotlist *x, t_symbol *id) {
    const long index = position_of(x, id);
    if (index < 0) return;
    if (t_dictionary *snap = container_snapshot(container_at(x, index))) snapshot_deletefile(snap);
    remove_at(x, index);
}

// `to` may equal n to mean "to the end". After the chuck the list holds n-1 items, so `at` is
// clamped to n-1. Example: n=4, from 0, to 4 puts the container last.
void movecontainer(t_snapshotlist *x, t_symbol *id, long to) {
    const long from = position_of(x, id);
    const long n = snapshotlist_count(x);
    if (from < 0 || from == to || to < 0 || to > n) return;
    void *c = linklist_getindex(x->containers, from);
    // The current container is remembered by pointer and found again after the move, so current
    // follows it. When current is -1, cur is null and current stays -1.
    t_dictionary *cur = container_at(x, x->current);
    linklist_chuckindex(x->containers, from);
    const long at = to > n - 1 ? n - 1 : to;
    linklist_insertindex(x->containers, c, at);
    if (cur) {
        for (long i = 0; i < n; ++i)
            if (container_at(x, i) == cur) x->current = i;
    }
    snapshotlist_notify(x);
}

// An unknown ID maps to position -1, whose container is null, so snap is null and nothing happens.
void namecontainer(t_snapshotlist *x, t_symbol *id, t_symbol *name) {
    t_dictionary *c = container_at(x, position_of(x, id));
    t_dictionary *snap = container_snapshot(c);
    if (!snap || !name) return;
    snapshot_setname(snap, name);
    // The file keeps its name and takes the new snapshot name inside.
    if (t_snapshotwriter *w = snapshotwriter_fromsnapshot(snap)) {
        // The file is rewritten unless the snapshot is embedded with no file on disk.
        if (!snapshot_getembed(snap) || snapshot_fileexists(snap)) snapshotwriter_writefilesnapshot(w);
        t_dictionary *rebuilt = nullptr;
        snapshotwriter_buildtodictionary(w, &rebuilt);
        // The rebuilt dictionary goes under the container's "snapshot" key, so the container
        // reflects what the writer built, name included.
        if (rebuilt) dictionary_appenddictionary(c, S("snapshot"), &rebuilt->ob);
        object_free(w);
    }
    snapshotlist_notify(x);
}

// The replacement is a clone and takes the old one's position. The old container is freed only
// after its file ID has been read.
void replacecontainer(t_snapshotlist *x, t_symbol *id, t_dictionary *container) {
    const long index = position_of(x, id);
    if (index < 0 || !dict_of(reinterpret_cast<t_object *>(container))) return;
    t_dictionary *copy = dictionary_clone(container);
    if (!copy) return;
    t_dictionary *old = container_at(x, index);
    t_symbol *oldfid = snapshot_getfileid(container_snapshot(old));
    linklist_chuckindex(x->containers, index);
    linklist_insertindex(x->containers, copy, index);
    object_free(old);
    // The old ID is erased before the new one is recorded. When both share a file ID, the entry
    // survives; the reverse order would drop it.
    if (!is_blank(oldfid)) ids(x).erase(oldfid);
    record_fileid(x, copy);
    snapshotlist_notify(x);
}

t_dictionary *getcontainerbyid(t_snapshotlist *x, t_symbol *id) { return container_at(x, position_of(x, id)); }

// The list is not consulted: any dictionary yields its own "ID" entry, and a non-dictionary yields
// the empty symbol.
t_symbol *getcontainerid(t_snapshotlist *, t_dictionary *container) {
    return dict_of(reinterpret_cast<t_object *>(container)) ? container_id(container) : sym_empty();
}

long getcontainerposition(t_snapshotlist *x, t_symbol *id) { return position_of(x, id); }

// Only notifications from the hub being listened to count. "free" clears the pointer so list_free
// will not detach from a freed hub. "param_valuechanged" devalidates only when its data word reads
// as 1.
void list_notify(t_snapshotlist *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (!x) return;
    if (sender && sender == x->hub) {
        if (msg == S("free")) x->hub = nullptr;
        else if (msg == S("param_valuechanged") && long_of(data) == 1) snapshotlist_devalidate_snapshot(x);
    }
}

// Containers are freed before the FileIds map is deleted, because free_containers clears that map
// through ids(x).
void list_free(t_snapshotlist *x) {
    if (x->hub) object_detach_byptr(x, x->hub);
    x->hub = nullptr;
    if (x->containers) {
        free_containers(x);
        object_free(x->containers);
    }
    x->containers = nullptr;
    delete static_cast<FileIds *>(x->fileids);
    x->fileids = nullptr;
    if (x->momentary) object_free(x->momentary);
    x->momentary = nullptr;
    if (x->refused) object_free(x->refused);
    x->refused = nullptr;
    sysmem_freeptr(x->types);
    x->types = nullptr;
}

// Made once by snapshotlist_class and reused by every later call.
t_class *s_snapshotlist_class = nullptr;

// A symbol-valued word from the controller: the ID symbol it was given.
t_symbol *id_of(void *w) { return static_cast<t_symbol *>(w); }

// Each msg_ wrapper unpacks AT_CANT word arguments: numbers come through long_of, and IDs are the
// symbol pointers the controller was given.
void msg_insertcontainer(t_snapshotlist *x, t_dictionary *c, void *index, void *assure) {
    insertcontainer(x, c, long_of(index), long_of(assure));
}
void msg_appendcontainer(t_snapshotlist *x, t_dictionary *c, void *notify) { appendcontainer(x, c, long_of(notify)); }
void msg_deletecontainerandfile(t_snapshotlist *x, void *id) { deletecontainerandfile(x, id_of(id)); }
void msg_movecontainer(t_snapshotlist *x, void *id, void *to) { movecontainer(x, id_of(id), long_of(to)); }
void msg_namecontainer(t_snapshotlist *x, void *id, t_symbol *name) { namecontainer(x, id_of(id), name); }
void msg_replacecontainer(t_snapshotlist *x, void *id, t_dictionary *c) { replacecontainer(x, id_of(id), c); }
void *msg_getcontainerbyid(t_snapshotlist *x, void *id) { return getcontainerbyid(x, id_of(id)); }
void *msg_getcontainerid(t_snapshotlist *x, t_dictionary *c) { return getcontainerid(x, c); }
// A missing ID returns -1 packed as a word.
void *msg_getcontainerposition(t_snapshotlist *x, void *id) { return as_word(getcontainerposition(x, id_of(id))); }

// ---- taking

// "folder/name" split at the last "/"; no "/": all of it is the name.
void split_path(t_symbol *path, t_symbol **folder, t_symbol **file) {
    *folder = *file = sym_empty();
    // A blank path leaves both parts empty. Example: "a/b/snap.json" gives folder "a/b" and file
    // "snap.json"; "/x" gives an empty folder and file "x".
    if (is_blank(path)) return;
    const std::string p = path->name;
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        *file = path;
        return;
    }
    *folder = gensym(p.substr(0, slash).c_str());
    *file = gensym(p.substr(slash + 1).c_str());
}

// Cuts at the last dot: "take.json" gives "take" and "a.b.c" gives "a.b". A leading dot is kept,
// so ".hidden" is unchanged.
t_symbol *without_suffix(t_symbol *file) {
    std::string f = file->name;
    const size_t dot = f.rfind('.');
    if (dot != std::string::npos && dot > 0) f.resize(dot);
    return gensym(f.c_str());
}

// Builds a container from the writer; null when nothing could be built.
t_dictionary *container_from(t_snapshotwriter *w) {
    t_dictionary *snap = nullptr;
    snapshotwriter_buildtodictionary(w, &snap);
    if (!snap) return nullptr;
    t_dictionary *c = new_container(snap);
    object_free(snap);
    return c;
}

// A snapshot dictionary built from the client's present state, embedded
// and without a file; null when the client gives none.
t_dictionary *build_momentary(t_snapshotlist *x) {
    // Built from the client's current state, like snapshotlist_take, but the writer's last
    // argument is 1 and no file is written. Both type and subtype must come back from the client
    // or nothing is built.
    auto *name = static_cast<t_symbol *>(ask(x->client, "snapshotname"));
    t_symbol *type = nullptr, *subtype = nullptr, *origin = nullptr;
    t_dictionary *payload = nullptr;
    if (snapshot_has_method(x->client, S("createsnapshotpayload")))
        object_method(x->client, S("createsnapshotpayload"), &type, &subtype, &origin, &payload);
    t_dictionary *out = nullptr;
    if (type && subtype) {
        if (t_snapshotwriter *w = snapshotwriter_new(name ? name : sym_empty(), origin ? origin : sym_empty(),
                                                     type->name, subtype->name, 1)) {
            if (payload) snapshotwriter_addpayload(w, payload);
            snapshotwriter_buildtodictionary(w, &out);
            object_free(w);
        }
    }
    // The payload is freed here in every case, whether or not a writer was made.
    if (payload) object_free(payload);
    return out;
}

} // namespace

extern "C" {

// Has no constructor: lists come only from snapshotlist_new_for. Every method is AT_CANT, so none
// can be sent as a typed message. The class is registered in the "nobox" namespace.
t_class *snapshotlist_class(void) {
    if (s_snapshotlist_class) return s_snapshotlist_class;
    t_class *c = class_new("snapshotlist", nullptr, M(list_free), sizeof(t_snapshotlist), nullptr, 0, 0);
    if (!c) return nullptr;
    class_addmethod(c, M(msg_insertcontainer), "insertcontainer", AT_CANT, 0);
    class_addmethod(c, M(msg_appendcontainer), "appendcontainer", AT_CANT, 0);
    class_addmethod(c, M(msg_deletecontainerandfile), "deletecontainerandfile", AT_CANT, 0);
    class_addmethod(c, M(msg_movecontainer), "movecontainer", AT_CANT, 0);
    class_addmethod(c, M(msg_namecontainer), "namecontainer", AT_CANT, 0);
    class_addmethod(c, M(msg_replacecontainer), "replacecontainer", AT_CANT, 0);
    class_addmethod(c, M(msg_getcontainerbyid), "getcontainerbyid", AT_CANT, 0);
    class_addmethod(c, M(msg_getcontainerid), "getcontainerid", AT_CANT, 0);
    class_addmethod(c, M(msg_getcontainerposition), "getcontainerposition", AT_CANT, 0);
    class_addmethod(c, M(list_notify), "notify", AT_CANT, 0);
    class_register(S("nobox"), c);
    s_snapshotlist_class = c;
    return c;
}

// Checks the class name of the client's "snapshotlist" obex entry before casting, so a foreign
// object stored there gives null.
t_snapshotlist *snapshotlist_get(t_object *client) {
    KIVO_ASSERT_MAIN_THREAD();
    t_object *o = nullptr;
    if (!client || object_obex_lookup(client, S("snapshotlist"), &o) != 0 || !o) return nullptr;
    return object_classname(o) == S("snapshotlist") ? reinterpret_cast<t_snapshotlist *>(o) : nullptr;
}

// 0 for a null list and for a list whose containers have not been made yet.
long snapshotlist_count(t_snapshotlist *x) {
    return x && x->containers ? static_cast<long>(linklist_getsize(x->containers)) : 0;
}

t_dictionary *snapshotlist_snapshot_at(t_snapshotlist *x, long index) {
    return container_snapshot(container_at(x, index));
}

// Silenced while `quiet` is set; snapshotlist_checkfiles and snapshotlist_rewriteorigin set it so
// that their many edits notify at most once.
void snapshotlist_notify(t_snapshotlist *x) {
    if (x && !x->quiet) object_notify(x->client, S("snapshotlistchanged"), nullptr);
}

// The client's "snapshotvalid" attribute is set only if the client has one. x->valid is always
// normalized to 0 or 1.
void snapshotlist_setvalid(t_snapshotlist *x, long valid) {
    if (!x) return;
    if (object_attr_get(x->client, S("snapshotvalid")))
        object_attr_setlong(x->client, S("snapshotvalid"), valid ? 1 : 0);
    x->valid = valid ? 1 : 0;
}

// A snapshot holding a "snapshot" or "snapshotlist" dictionary has contents of its own; otherwise
// it has contents only if its file exists.
long snapshotlist_hascontents(t_snapshotlist *x, long index) {
    t_dictionary *snap = snapshotlist_snapshot_at(x, index);
    if (!snap) return 0;
    if (dictionary_entryisdictionary(snap, S("snapshot")) || dictionary_entryisdictionary(snap, S("snapshotlist")))
        return 1;
    return snapshot_fileexists(snap) ? 1 : 0;
}

// The name is chosen in order: the file's base name, then the name of the snapshot already at
// `index`, then the client's "snapshotname", then the empty symbol. Returns -1 when the client
// cannot snapshot or gives no type and subtype, and 0 otherwise.
long snapshotlist_take(t_snapshotlist *x, long index, t_symbol *name, long replace, t_symbol *filepath) {
    if (!x) return -1;
    t_symbol *folder = sym_empty(), *file = sym_empty();
    split_path(filepath, &folder, &file);
    if (!can_snapshot(x)) return -1;
    if (is_blank(name)) {
        if (!is_blank(file)) name = without_suffix(file);
        else name = snapshot_getname(snapshotlist_snapshot_at(x, index));
        if (is_blank(name)) name = static_cast<t_symbol *>(ask(x->client, "snapshotname"));
        if (!name) name = sym_empty();
    }
    t_symbol *type = nullptr, *subtype = nullptr, *origin = nullptr;
    t_dictionary *payload = nullptr;
    if (snapshot_has_method(x->client, S("createsnapshotpayload")))
        object_method(x->client, S("createsnapshotpayload"), &type, &subtype, &origin, &payload);
    t_snapshotwriter *w = type && subtype ? snapshotwriter_new(name, origin ? origin : sym_empty(), type->name,
                                                               subtype->name, 0)
                                          : nullptr;
    if (!w) {
        if (payload) object_free(payload);
        return -1;
    }
    if (payload) snapshotwriter_addpayload(w, payload);
    // A file path always adds a new snapshot referring to that file, so replace is forced off.
    if (!is_blank(file)) {
        snapshotwriter_addfileref(w, file, folder, -1);
        replace = 0;
    }
    const long n = snapshotlist_count(x);
    const long was = x->current;
    t_jpatchercontroller *ctl = undo_controller(x);
    long at = index;
    // Replacing copies the old snapshot's file reference and embed flag and rewrites that file.
    // The container installed is a clone of `c`, so it carries c's new ID, not oldid.
    if (index >= 0 && replace && index < n) {
        t_dictionary *old = container_at(x, index);
        t_dictionary *oldsnap = container_snapshot(old);
        snapshotwriter_copyfileref(w, oldsnap);
        snapshotwriter_setembed(w, snapshot_getembed(oldsnap));
        snapshotwriter_writefilesnapshot(w);
        if (t_dictionary *c = container_from(w)) {
            t_symbol *oldid = container_id(old);
            if (ctl)
                g_params_edit_hooks.replacesnapshot(ctl, x->client, long_of(oldid), c);
            else
                replacecontainer(x, oldid, c);
            object_free(c);
        }
    } else {
        // The insert position follows insertcontainer's rule: with n=2 and index 9, at is 2. The
        // new snapshot is marked not embedded and its file is written before the container is
        // built.
        if (index < 0 || index > n) at = n;
        snapshotwriter_setembed(w, 0);
        snapshotwriter_writefilesnapshot(w);
        if (t_dictionary *c = container_from(w)) {
            if (ctl)
                g_params_edit_hooks.addsnapshot(ctl, x->client, c, at);
            else
                insertcontainer(x, c, at, 0);
            object_free(c);
        }
        x->current = at;
    }
    // On a list with no current snapshot, a replace also makes `at` current. Example: empty list,
    // index -1: n=0, at=0, and the new snapshot is current.
    if (was == -1) x->current = at;
    snapshotlist_setvalid(x, 1);
    listen_to_hub(x);
    // Taking into a named file makes the client refresh its file snapshots and reruns the file
    // check.
    if (!is_blank(file)) snapshotlist_forceupdatefilesnapshots(x);
    if (payload) object_free(payload);
    object_free(w);
    return 0;
}

// Returns 1 when a list or a single snapshot was taken and 0 otherwise. *momentary is set only
// from a list carrying "momentary_snapshot", and the caller frees it.
long snapshotlist_read(t_snapshotlist *x, t_dictionary *d, t_dictionary **momentary) {
    if (momentary) *momentary = nullptr;
    if (!x || !d) return 0;
    t_snapshotreader *r = snapshotreader_from_dictionary(d);
    if (!r) return 0;
    long done = 0;
    if (r->list && r->type != S("list")) {
        // Taken as a list, it would be saved back as one under a header
        // that says otherwise; left as it is, it is saved back unchanged.
        object_error(x->client, "snapshot list \"%s\" not read: its type is \"%s\", not \"list\"",
                     r->name->name, r->type->name);
        // The refused dictionary is kept only while the list is empty;
        // snapshotlist_appendtodictionary writes it back in that case only.
        if (snapshotlist_count(x) == 0) {
            if (x->refused) object_free(x->refused);
            x->refused = dictionary_clone(d);
        }
    } else if (r->list) {
        // A list replaces every container. Each entry is checked on its own, so entries of
        // unaccepted types are dropped with a warning while the rest load.
        free_containers(x);
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(r->list, S("entries"), &ac, &av) == 0) {
            for (long i = 0; i < ac && av; ++i) {
                if (atom_gettype(av + i) != AT_OBJ) continue;
                t_dictionary *entry = dict_of(static_cast<t_object *>(atom_getobj(av + i)));
                // An entry that is no snapshot would only show as a nameless,
                // empty one.
                t_snapshotreader *er = entry ? snapshotreader_from_dictionary(entry) : nullptr;
                if (!er) continue;
                const bool fits = snapshotreader_fitstype(er, x->typecount, x->types, 0) != 0;
                if (!fits)
                    object_warn(x->client, "snapshot \"%s\" skipped: its type \"%s\" is not one this list takes",
                                er->name->name, er->type->name);
                object_free(er);
                if (!fits) continue;
                if (t_dictionary *c = new_container(entry)) {
                    appendcontainer(x, c, 0);
                    object_free(c);
                }
            }
        }
        t_atom_long cur = 0;
        if (dictionary_getlong(r->list, S("current_snapshot"), &cur) != 0) cur = 0;
        // current_snapshot is not checked against the entry count, only against the range a long
        // holds. Values below -1 or above 0x7fffffff become -1. An index past the end is left for
        // container_at to treat as none.
        x->current = cur < -1 || cur > 0x7fffffffL ? -1 : static_cast<long>(cur);
        t_object *m = nullptr;
        if (momentary && dictionary_getdictionary(r->list, S("momentary_snapshot"), &m) == 0 && dict_of(m))
            *momentary = dictionary_clone(dict_of(m));
        snapshotlist_notify(x);
        done = 1;
    } else if (r->payload && snapshotreader_fitstype(r, x->typecount, x->types, 0)) {
        // A "list" without its list part would come back as an entry of a
        // foreign type, and a saved list holding one is refused whole.
        if (t_dictionary *c = new_container(d)) {
            appendcontainer(x, c, 0);
            object_free(c);
            // A single snapshot is appended and becomes current.
            x->current = snapshotlist_count(x) - 1;
            snapshotlist_notify(x);
            done = 1;
        }
    }
    object_free(r);
    return done;
}

// index LONG_MIN means "the current snapshot". The `restoring` flag turns a nested call, such as
// one made from inside the client's payload method, into a warning.
void snapshotlist_restore(t_snapshotlist *x, long index, t_symbol *file) {
    if (!x) return;
    if (x->restoring) {
        object_warn(x->client, "recursive snapshot restore - cancelled");
        return;
    }
    x->restoring = 1;
    bool ok = true;
    if (!file) {
        if (index == LONG_MIN) index = x->current;
    } else {
        // With a file, any index passed in is ignored. The file's ID is rebuilt from the found
        // name, path, reader origin and filepos -1, and looked up among the containers.
        index = -1;
        t_snapshotreader *r = snapshotreader_from_userpath(file);
        if (!r || !snapshotreader_fitstype(r, x->typecount, x->types, 1)) {
            const char *why = r ? "its type is not one this list takes" : snapshot_lastreaderror();
            object_error(x->client, "could not read snapshot: %s: %s", file->name, why);
            ok = false;
        } else {
            if (!is_blank(file)) {
                char found[KIVO_PATH_MAX] = {};
                short path = 0;
                if (snapshot_userpathtofilename(file, nullptr, found, &path) == 0) {
                    t_symbol *fid = snapshot_createfileid(found, path, snapshotreader_getorigin(r), -1);
                    const long n = snapshotlist_count(x);
                    for (long i = 0; i < n && index < 0; ++i)
                        if (snapshot_getfileid(snapshotlist_snapshot_at(x, i)) == fid) index = i;
                }
            }
            // A file not already listed is read whole through snapshotlist_read: a list replaces
            // all containers, a single snapshot is appended, and either way its resulting current
            // entry is restored.
            if (index < 0) {
                t_dictionary *whole = nullptr;
                snapshotreader_getsnapshot(r, &whole);
                if (whole && snapshotlist_read(x, whole, nullptr)) index = x->current;
                if (whole) object_free(whole);
            }
        }
        if (r) object_free(r);
    }
    if (ok) {
        // Nothing is applied when the index has no snapshot or its type does not fit. current,
        // validity and the hub are then left as they were.
        if (t_dictionary *payload = payload_of(x, snapshotlist_snapshot_at(x, index), false)) {
            apply_payload(x, payload);
            x->current = index;
            snapshotlist_setvalid(x, 1);
            snapshotlist_notify(x);
            listen_to_hub(x);
        }
    }
    x->restoring = 0;
    // Runs after `restoring` is cleared, so the enclosing patcher learns of the change exactly
    // once per restore.
    tell_enclosing(x);
}

void snapshotlist_delete(t_snapshotlist *x, long index, long newcurrent) {
    if (!x || index < 0 || index >= snapshotlist_count(x)) return;
    t_dictionary *c = container_at(x, index);
    t_symbol *id = container_id(c);
    // With a controller the deletion goes through its hook so it can be undone; otherwise the
    // container and its file go at once.
    if (t_jpatchercontroller *ctl = undo_controller(x)) {
        // Undo must bring it back after its file is gone.
        snapshot_setembed(container_snapshot(c), 2);
        g_params_edit_hooks.deletesnapshot(ctl, x->client, long_of(id), index);
    } else {
        deletecontainerandfile(x, id);
    }
    // Only a positive newcurrent overrides remove_at's choice, and it is clamped to the last
    // index. Example: 2 left and newcurrent 5 gives 1.
    if (newcurrent > 0) {
        const long n = snapshotlist_count(x);
        x->current = newcurrent >= n ? n - 1 : newcurrent;
    }
}

void snapshotlist_move(t_snapshotlist *x, long from, long to) {
    const long n = snapshotlist_count(x);
    // `to` may equal n, meaning the end; movecontainer clamps it. Null x is safe here because
    // count already returned 0 for it.
    if (!x || from == to || from < 0 || from >= n || to < 0 || to > n) return;
    t_symbol *id = container_id(container_at(x, from));
    if (t_jpatchercontroller *ctl = undo_controller(x))
        g_params_edit_hooks.movesnapshot(ctl, x->client, long_of(id), to);
    else
        movecontainer(x, id, to);
}

// The name hook is given both the old name and the new one.
void snapshotlist_rename(t_snapshotlist *x, long index, t_symbol *name) {
    t_dictionary *c = container_at(x, index);
    if (!c || !name) return;
    t_symbol *id = container_id(c);
    if (t_jpatchercontroller *ctl = undo_controller(x))
        g_params_edit_hooks.namesnapshot(ctl, x->client, long_of(id), snapshot_getname(container_snapshot(c)), name);
    else
        namecontainer(x, id, name);
}

void snapshotlist_setembed(t_snapshotlist *x, long index, long flag) {
    t_dictionary *snap = snapshotlist_snapshot_at(x, index);
    if (!snap) return;
    snapshot_setembed(snap, flag ? 0 : 1);
    snapshotlist_notify(x);
}

// For index < 0, the client's own "snapshotname" is proposed as is when free. Otherwise a numbered
// variant of a base name is sought. "Taken" means equal to one of the client's "getsnapshotname"
// answers for 0 to "getnumsnapshots"-1.
t_symbol *snapshotlist_proposename(t_snapshotlist *x, long index) {
    if (!x) return sym_empty();
    auto count = [x] { return long_of(ask(x->client, "getnumsnapshots")); };
    auto name_at = [x](long i) {
        auto *s = snapshot_has_method(x->client, S("getsnapshotname"))
                      ? static_cast<t_symbol *>(object_method(x->client, S("getsnapshotname"), as_word(i)))
                      : nullptr;
        return s ? s : sym_empty();
    };
    auto taken = [&](t_symbol *s) {
        const long n = count();
        for (long i = 0; i < n; ++i)
            if (name_at(i) == s) return true;
        return false;
    };
    t_symbol *name = nullptr;
    if (index < 0) {
        name = static_cast<t_symbol *>(ask(x->client, "snapshotname"));
        if (!is_blank(name) && !taken(name)) return name;
    } else {
        // For an existing snapshot its own name is the base, so the snapshot's current number is
        // usually taken and counting moves past it. Example: "Pad[3]" goes on to "Pad[4]".
        name = snapshot_getname(snapshotlist_snapshot_at(x, index));
    }
    if (is_blank(name)) return sym_empty();
    std::string base = name->name;
    long long n = 1;
    if (t_kivopcre *re = kivopcre_new("\\[(\\d.*)\\]$", nullptr)) {
        t_atomarray *found = nullptr;
        // When the trailing brackets hold anything but a single integer group, the whole name
        // stays the base and counting starts at 1. Example: "Pad" tries "Pad[1]".
        if (kivopcre_execute(re, base.c_str(), &found, nullptr) == 0 && found) {
            long ac = 0;
            t_atom *av = nullptr;
            atomarray_getatoms(found, &ac, &av);
            // The groups come as an array after the whole match; one integer
            // inside the brackets is the number to count on from.
            t_atomarray *groups = ac >= 2 && atom_gettype(av + 1) == AT_OBJ
                                      ? static_cast<t_atomarray *>(atom_getobj(av + 1))
                                      : nullptr;
            long gc = 0;
            t_atom *gv = nullptr;
            if (groups) atomarray_getatoms(groups, &gc, &gv);
            // A number too large to count on from is text like any other.
            if (gc == 1 && atom_gettype(gv) == AT_LONG && atom_getlong(gv) < LLONG_MAX / 2 &&
                atom_getlong(gv) > LLONG_MIN / 2) {
                const size_t start = base.rfind('[');
                if (start != std::string::npos) {
                    n = atom_getlong(gv);
                    base.resize(start);
                }
            }
        }
        if (found) object_free(found);
        object_free(re);
    }
    // At most 100000 candidates are tried before giving up with the empty symbol.
    for (long long i = n; i < n + 100000; ++i) {
        const std::string candidate = base + "[" + std::to_string(i) + "]";
        t_symbol *s = gensym(candidate.c_str());
        if (!taken(s)) return s;
    }
    return sym_empty();
}

// Accepts either a list or a single snapshot. A single snapshot, or a list carrying a momentary
// snapshot, leaves current at -1 since the applied state matches no entry. validity and
// notification follow even when the dictionary was rejected.
void snapshotlist_applysnapshot(t_snapshotlist *x, t_dictionary *d) {
    if (!x || !d) return;
    t_snapshotreader *r = snapshotreader_from_dictionary(d);
    if (r && snapshotreader_fitstype(r, x->typecount, x->types, 1)) {
        if (r->list) {
            t_dictionary *momentary = nullptr;
            snapshotlist_read(x, d, &momentary);
            if (momentary) {
                apply_payload(x, payload_of(x, momentary, false));
                object_free(momentary);
                x->current = -1;
            } else {
                // A list with no momentary snapshot applies its current entry; payload_of gives
                // null for an index out of range, so nothing is applied then.
                apply_payload(x, payload_of(x, snapshotlist_snapshot_at(x, x->current), false));
            }
        } else {
            t_dictionary *payload = nullptr;
            snapshotreader_getpayload(r, &payload);
            apply_payload(x, payload);
            x->current = -1;
        }
    }
    if (r) object_free(r);
    snapshotlist_setvalid(x, 1);
    snapshotlist_notify(x);
}

// Runs once until filecheckdone is cleared (by initial_restore and forceupdatefilesnapshots). It
// is also skipped while `quiet` is set, so a check never nests. `quiet` keeps each removal from
// notifying.
void snapshotlist_checkfiles(t_snapshotlist *x) {
    if (!x || x->filecheckdone || x->quiet) return;
    x->quiet = 1;
    t_symbol *name = nullptr, *origin = nullptr, *type = nullptr, *subtype = nullptr;
    // The client's search data filters file snapshots; a null field matches anything.
    if (snapshot_has_method(x->client, S("getsearchdata")))
        object_method(x->client, S("getsearchdata"), &name, &origin, &type, &subtype);
    // Without a file database nothing is found: the check only cleans up.
    FileIds &table = ids(x);
    for (long i = 0; i < snapshotlist_count(x);) {
        t_dictionary *snap = snapshotlist_snapshot_at(x, i);
        t_symbol *fid = snapshot_getfileid(snap);
        if (is_blank(fid)) {
            ++i;
            continue;
        }
        auto it = table.find(fid);
        t_symbol *state = it == table.end() ? nullptr : it->second;
        bool keep;
        // A file ID already kept earlier in this pass marks a duplicate, which stays only if
        // embedded. Any other stored symbol becomes the snapshot's name.
        if (state == dup_marker()) {
            keep = snapshot_getembed(snap) != 0;
        } else if (state) {
            snapshot_setname(snap, state);
            keep = true;
        } else {
            auto same = [](t_symbol *want, t_symbol *have) { return !want || want == have; };
            // A first occurrence stays if embedded, or if its file exists and matches the search
            // data.
            keep = snapshot_getembed(snap) != 0 ||
                   (snapshot_fileexists(snap) && same(origin, snapshot_getorigin(snap)) &&
                    same(type, snapshot_gettype(snap)) && same(name, snapshot_getname(snap)) &&
                    same(subtype, snapshot_getsubtype(snap)));
        }
        // A removed container shrinks the list, so i is not advanced.
        if (!keep) {
            remove_at(x, i);
            continue;
        }
        table[fid] = dup_marker();
        ++i;
    }
    // Table values go back to null so the next check starts from first occurrences.
    for (auto &e : table) e.second = nullptr;
    x->quiet = 0;
    x->filecheckdone = 1;
    // The cached momentary snapshot is rebuilt on next use.
    x->momentary_valid = 0;
}

// Only snapshots with a different origin that are embedded or still have their file are rewritten.
// Filenames are reset unless the old origin starts with the untitled-patcher prefix. One
// notification follows, however many were replaced.
void snapshotlist_rewriteorigin(t_snapshotlist *x, t_symbol *neworigin) {
    if (!x || !neworigin) return;
    t_symbol *prefix = jpatcher_untitledprefix();
    bool changed = false;
    const long n = snapshotlist_count(x);
    for (long i = 0; i < n; ++i) {
        t_dictionary *c = container_at(x, i);
        t_dictionary *snap = container_snapshot(c);
        t_symbol *old = snapshot_getorigin(snap);
        // old is read before the null check on snap; symbols are never null by the header's rule.
        if (!snap || old == neworigin || (!snapshot_getembed(snap) && !snapshot_fileexists(snap))) continue;
        t_snapshotwriter *w = snapshotwriter_fromsnapshot(snap);
        if (!w) continue;
        snapshotwriter_setorigin(w, neworigin);
        // With a null prefix, every rewritten snapshot gets its filename reset.
        if (!prefix || std::strncmp(old->name, prefix->name, std::strlen(prefix->name)) != 0)
            snapshotwriter_resetfilename(w);
        snapshotwriter_writefilesnapshot(w);
        if (t_dictionary *nc = container_from(w)) {
            const char q = x->quiet;
            x->quiet = 1;
            replacecontainer(x, container_id(c), nc);
            x->quiet = q;
            object_free(nc);
            changed = true;
        }
        object_free(w);
    }
    if (changed) snapshotlist_notify(x);
}

// Deletes each snapshot's file as well as its container, always from the front. Each removal
// notifies.
void snapshotlist_deleteallsnapshots(t_snapshotlist *x) {
    while (snapshotlist_count(x) > 0) deletecontainerandfile(x, container_id(container_at(x, 0)));
}

long snapshotlist_will_restore(t_snapshotlist *x) {
    KIVO_ASSERT_MAIN_THREAD();
    return x && snapshotlist_hascontents(x, x->current) ? 1 : 0;
}

// Restores the current snapshot only if it has contents. filecheckdone is cleared so the next
// check runs, and a holder patcher starts listening to its hub.
long snapshotlist_initial_restore(t_snapshotlist *x) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x) return 0;
    const long will = snapshotlist_will_restore(x);
    if (will) snapshotlist_restore(x, x->current, nullptr);
    x->filecheckdone = 0;
    listen_to_hub(x);
    return will;
}

void snapshotlist_appendtodictionary(t_snapshotlist *x, t_dictionary *d) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x || !d) return;
    // The "autosave" entry is always written.
    const long autosave = object_attr_getlong(x->client, S("autosave"));
    dictionary_appendlong(d, S("autosave"), autosave ? 1 : 0);
    if (autosave) {
        bool saving = false;
        // Only when some enclosing event context has class 13 is a snapshot taken before saving.
        // It replaces the current one, or index 0 when there are entries but none current. On an
        // empty list, index -1 makes it insert a first snapshot.
        for (t_eventcontext *ec = eventcontext_get(); ec && !saving; ec = ec->prev) saving = ec->eclass == 13;
        if (saving) {
            const long n = snapshotlist_count(x);
            const long index = n > 0 && x->current == -1 ? 0 : x->current;
            snapshotlist_take(x, index, nullptr, 1, nullptr);
        }
    }
    const long n = snapshotlist_count(x);
    // An empty list writes only a refused list that was kept, which is how snapshotlist_read's
    // refusal round-trips unchanged.
    if (n == 0) {
        if (x->refused)
            if (t_dictionary *kept = dictionary_clone(x->refused))
                dictionary_appenddictionary(d, S("snapshot"), &kept->ob);
        return;
    }
    // The saved list is built by a writer named "snapshotlist" with the list's origin. Its
    // top-level payload is the current entry's payload, so the saved dictionary can also be read
    // as a single snapshot.
    t_snapshotwriter *w = snapshotwriter_new(S("snapshotlist"), x->origin, "list", "Undefined", 1);
    if (!w) return;
    if (t_dictionary *current = snapshotlist_snapshot_at(x, x->current)) {
        t_snapshotreader *r = snapshotreader_from_dictionary(current);
        t_dictionary *payload = nullptr;
        if (r) snapshotreader_getpayload(r, &payload);
        if (payload) {
            snapshotwriter_addpayload(w, payload);
            object_free(payload);
        }
        if (r) object_free(r);
    }
    t_dictionary *part = dictionary_new();
    if (part) {
        dictionary_appendlong(part, S("current_snapshot"), x->current);
        t_atomarray *entries = atomarray_new(0, nullptr);
        if (entries) {
            // The atom array frees the cloned entries it holds.
            atomarray_flags(entries, ATOMARRAY_FLAG_FREECHILDREN);
            for (long i = 0; i < n; ++i) {
                t_dictionary *copy = dictionary_clone(snapshotlist_snapshot_at(x, i));
                if (!copy) continue;
                t_atom a;
                atom_setobj(&a, copy);
                atomarray_appendatom(entries, &a);
            }
            dictionary_appendatomarray(part, S("entries"), &entries->ob);
        }
        snapshotwriter_addlist(w, part);
        object_free(part);
    }
    t_dictionary *out = nullptr;
    snapshotwriter_buildtodictionary(w, &out);
    if (out) dictionary_appenddictionary(d, S("snapshot"), &out->ob);
    object_free(w);
}

// When valid, only a current snapshot with contents flips the client's "snapshotvalid" attribute;
// otherwise just the field is cleared. The enclosing patcher is told and the cached momentary
// snapshot is invalidated either way.
void snapshotlist_devalidate_snapshot(t_snapshotlist *x) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x) return;
    if (x->valid) {
        if (snapshotlist_hascontents(x, x->current)) snapshotlist_setvalid(x, 0);
        else x->valid = 0;
    }
    tell_enclosing(x);
    x->momentary_valid = 0;
}

void snapshotlist_fileusage(t_snapshotlist *x, t_object *usage) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x || !usage || !snapshot_has_method(usage, S("addfile"))) return;
    const long n = snapshotlist_count(x);
    for (long i = 0; i < n; ++i) {
        t_symbol *file = nullptr;
        short path = 0;
        // Only snapshots that resolve to a non-blank file and a path are reported. The third
        // argument sent is always 0.
        if (snapshot_getfilenameandvol(snapshotlist_snapshot_at(x, i), &file, &path) == 0 && !is_blank(file))
            object_method(usage, S("addfile"), file, as_word(path), as_word(0));
    }
}

long snapshotlist_momentary_snapshot(t_snapshotlist *x, t_dictionary **out) {
    KIVO_ASSERT_MAIN_THREAD();
    if (out) *out = nullptr;
    if (!x || !out) return -1;
    // The cached snapshot is rebuilt only after devalidation, a file check, or when none exists.
    // Returns -1 when none can be built. The caller gets a clone to free.
    if (!x->momentary_valid || !x->momentary) {
        if (!can_snapshot(x)) return -1;
        t_dictionary *built = build_momentary(x);
        if (!built) return -1;
        if (x->momentary) object_free(x->momentary);
        x->momentary = built;
        x->momentary_valid = 1;
    }
    *out = dictionary_clone(x->momentary);
    return *out ? 0 : -1;
}

t_kivo_err snapshotlist_getvalueof(t_snapshotlist *x, long *ac, t_atom **av) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x || !ac || !av) return KIVO_ERR_GENERIC;
    t_dictionary *d = nullptr;
    snapshotlist_momentary_snapshot(x, &d);
    // With no array given, one atom is allocated for the caller. Otherwise the caller's first atom
    // is overwritten. The dictionary, or null when none could be built, goes into that atom.
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) {
            if (d) object_free(d);
            return KIVO_ERR_OUT_OF_MEMORY;
        }
    }
    *ac = 1;
    if (d) atom_setobj(*av, d);
    else atom_setobj(*av, nullptr);
    return KIVO_ERR_NONE;
}

t_kivo_err snapshotlist_setvalueof(t_snapshotlist *x, long ac, t_atom *av) {
    KIVO_ASSERT_MAIN_THREAD();
    // Anything but exactly one object atom is ignored, and every case returns KIVO_ERR_NONE.
    if (!x || ac != 1 || !av || atom_gettype(av) != AT_OBJ) return KIVO_ERR_NONE;
    if (t_dictionary *d = dict_of(static_cast<t_object *>(atom_getobj(av)))) snapshotlist_applysnapshot(x, d);
    return KIVO_ERR_NONE;
}

void snapshotlist_forceupdatefilesnapshots(t_snapshotlist *x) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x) return;
    // Clearing filecheckdone lets the next snapshotlist_checkfiles run again after the client has
    // refreshed.
    x->filecheckdone = 0;
    if (x->client && snapshot_has_method(x->client, S("updatefilesnapshots")))
        object_method(x->client, S("updatefilesnapshots"));
    snapshotlist_notify(x);
}

// Made by snapshotlist_setup (snapshot_list_client.cpp).
t_snapshotlist *snapshotlist_new_for(t_object *client) {
    // Fields left unset here come from object_alloc. The origin is the client's class name. valid
    // starts at 1 and current at -1, meaning no current snapshot.
    t_class *c = snapshotlist_class();
    auto *x = c ? static_cast<t_snapshotlist *>(object_alloc(c)) : nullptr;
    if (!x) return nullptr;
    x->client = client;
    x->name = S("snapshotlist");
    x->origin = object_classname(client);
    x->containers = nullptr; // made with the first container
    x->fileids = new FileIds;
    x->current = -1;
    x->valid = 1;
    x->refused = nullptr;
    return x;
}

} // extern "C"
