/*
 * The parameter hub: registration, gathering, swapping, lookups.
 *
 * Data sets:  never gathered (count -1) --param_hub_gather--> filled spare
 *             --param_hub_swap_data--> current and attached; the old current
 *             set is released at that swap (counts back to -1).
 * Parameters and hubs are tested for life through the registries below
 * before any pointer kept by the hub (list, index array, deferred call) is
 * followed: a freed object's header is never read.
 */
#include "params/param_hub.h"
#include "params/param_values.h"
#include "params/param_load.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kivo/atomarray.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/class.h"
#include "kivo/dictionary.h"
#include "kivo/hashtab.h"
#include "kivo/jpatcher.h"
#include "kivo/linklist.h"
#include "kivo/obex.h"
#include "kivo/object.h"
#include "kivo/post.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "kivo/sched.h"
#include "kivo/sysmem.h"
#include "kivo/eventcontext.h"
#include "kivo/systhread.h"

namespace {

// Set once by register_hub_class. param_hub_new returns null while it is still null, so
// param_hub_init must run before any hub is made.
t_class *s_hub_class = nullptr;

// ---- registries of live objects

std::mutex s_live_lock;
// Holds each parameter address from param_object_live_add until param_object_live_remove. Every
// pointer the hub keeps (list, index array, slot array) is checked here before its fields are
// read.
std::unordered_set<const void *> s_live_params;
// Holds each hub from param_hub_new until the start of param_hub_free. Deferred calls, hazard
// waits and parameter removal walk or test this set, so a hub leaves it before any of its fields
// are freed.
std::unordered_set<const void *> s_live_hubs;

// The answer is taken under s_live_lock but can change once the lock is released. Callers rely on
// hubs being freed on the same thread that runs their deferred calls.
bool hub_is_live(const void *h) {
    std::lock_guard<std::mutex> g(s_live_lock);
    return s_live_hubs.count(h) != 0;
}

using kivo::params::HostLock;
using kivo::params::ensure_gathered;
using kivo::params::items;
using kivo::params::name_table;
using kivo::params::pending_store;

// Index-array entries are replaced from notifications (which may not take
// the host lock) while a host thread reads them.
void index_store(t_param_object **slot, t_param_object *p) {
    // Release ordering pairs with the acquire load in param_hub_slot_holds, so a reader that sees
    // the new pointer also sees the writes made before the store.
    std::atomic_ref<t_param_object *>(*slot).store(p, std::memory_order_release);
}

using kivo::classhelp::M;

// A parameter in an index array is at its own parameter_index (every
// store into an array sets both), so that one going away clears its slot
// without walking the array.
void index_clear(t_param_hub_data *d, t_param_object *p) {
    // The slot is cleared only if it still holds p. A parameter whose index is 3 while slot 3 now
    // holds its substitute leaves the slot alone. An index of -1 or one at or past count is
    // ignored.
    const t_atom_long i = p->parameter_index;
    if (d && d->index_array && i >= 0 && i < d->count && d->index_array[i] == p) index_store(&d->index_array[i], nullptr);
}

bool is_dead(const t_param_object *p) {
    // Only FREED and REPLACED count as dead. Any other bogus state, ACTIVE included, keeps the
    // parameter in the list and the table.
    return p->parameter_bogus == PARAM_BOGUS_FREED || p->parameter_bogus == PARAM_BOGUS_REPLACED;
}

t_object *owner_patcher(t_param_object *p) {
    t_object *pp = nullptr;
    // object_obex_lookup returns zero on success, so the negation tests for a found "#P" entry.
    // This returns null when the parameter has no owner or the owner has no such entry.
    if (p->owner && !object_obex_lookup(p->owner, gensym("#P"), &pp)) return pp;
    return nullptr;
}

t_symbol *table_name(t_object *patcher) {
    char buf[256];
    // The name is built from the patcher's address, so each patcher has its own registered table.
    // Because gensym interns the string, the same patcher always yields the same symbol for
    // registering, finding and unregistering.
    std::snprintf(buf, sizeof buf, "__parameter_%p", static_cast<void *>(patcher));
    return gensym(buf);
}

// Table contents by key order, live parameters only.
std::vector<t_param_object *> table_params(t_hashtab *tab) {

    std::vector<t_param_object *> v;
    long kc = 0;
    t_symbol **kv = nullptr;
    // An error from hashtab_getkeys, or no key array, gives an empty vector rather than a partial
    // one.
    if (!tab || hashtab_getkeys(tab, &kc, &kv) || !kv) return v;
    v.reserve(static_cast<size_t>(kc));
    for (long i = 0; i < kc; ++i) {
        t_object *o = nullptr;
        // Keys whose value is not in the live registry are skipped, so a freed parameter still
        // keyed in the table never reaches the caller.
        if (!hashtab_lookup(tab, kv[i], &o) && o && param_object_is_live(o))
            v.push_back(reinterpret_cast<t_param_object *>(o));
    }
    // The key array comes from hashtab_getkeys and is freed here on the success path.
    sysmem_freeptr(kv);
    return v;
}

// What the current list holds, by long name and by pointer, so that a
// parameter joining a list of thousands does not walk it. Rebuilt from the
// list whenever the list was changed other than by adding; an entry is
// trusted only while its parameter lives and still has that name.
struct ListIndex {
    // The data set the maps were built from. A swap changes hub->current, and the mismatch forces
    // a rebuild on the next use.
    t_param_hub_data *of = nullptr;
    // Cleared by list_index_invalidate whenever the list is changed other than by
    // param_hub_add_parameter.
    bool valid = false;
    std::unordered_map<t_symbol *, t_param_object *> by_name; // first of each name, as a walk finds it
    // Answers in constant time whether a pointer is already in the current list, even after its
    // name changed.
    std::unordered_set<t_param_object *> members;
};

ListIndex *list_index(t_param_hub *hub) {
    // Created lazily on first use. Only param_hub_free deletes it.
    auto *ix = static_cast<ListIndex *>(hub->list_index);
    if (!ix) hub->list_index = ix = new ListIndex;
    // Fast path: nothing changed since the last build, so no walk is needed.
    if (ix->valid && ix->of == hub->current) return ix;
    ix->by_name.clear();
    ix->members.clear();
    ix->of = hub->current;
    if (hub->current && hub->current->params)
        for (t_param_object *q : items(hub->current->params)) {
            // Pointers that are no longer live are left out, so at rebuild time neither map refers
            // to freed memory.
            if (!param_object_is_live(q)) continue;
            ix->members.insert(q);
            ix->by_name.emplace(q->parameter_longname, q);
        }
    ix->valid = true;
    return ix;
}

void list_index_invalidate(t_param_hub *hub) {
    if (auto *ix = static_cast<ListIndex *>(hub->list_index)) ix->valid = false;
}

t_linklist *new_list() {
    t_linklist *l = linklist_new();
    // With NOFREE, chucking a list never frees the parameters in it. release_set frees them itself
    // when asked to.
    if (l) linklist_flags(l, LINKLIST_FLAG_NOFREE);
    return l;
}

t_param_hub_data *target_set(t_param_hub *hub) {
    // The two sets alternate. With no current set (null), the spare is data_a, so the first gather
    // fills data_a.
    return hub->current == &hub->data_a ? &hub->data_b : &hub->data_a;
}

// Frees a set's containers; with free_params its parameters too.
void release_set(t_param_hub_data *d, bool free_params) {
    if (d->params) {
        if (free_params) {
            // Only parameters still in the live registry are freed. Pointers already freed
            // elsewhere are skipped.
            for (t_param_object *p : items(d->params))
                if (param_object_is_live(p)) object_free(p);
        }
        // This frees the list only. Its items stay, because the list was made with NOFREE.
        linklist_chuck(d->params);
    }
    d->params = nullptr;
    {
        // The live registry clears entries of freed parameters in it.
        std::lock_guard<std::mutex> g(s_live_lock);
        // Freed under s_live_lock because param_object_live_remove writes into the current set's
        // index array under that lock. It cannot be storing into the array while the array is
        // freed.
        sysmem_freeptr(d->index_array);
        d->index_array = nullptr;
    }
    sysmem_freeptr(d->remote_array);
    d->remote_array = nullptr;
    if (d->fileref_table) hashtab_chuck(d->fileref_table);
    d->fileref_table = nullptr;
    if (d->fileref_list) linklist_chuck(d->fileref_list);
    d->fileref_list = nullptr;
    // -1 marks a set as never gathered, which param_hub_has_gathered, find_indexed and
    // msg_getremotecount test. 0 would mean gathered but empty.
    d->count = d->remote_count = d->fileref_count = -1;
    d->attached = 0;
}

void detach_set(t_param_hub *hub, t_param_hub_data *d) {
    // Returns at once if the set is not attached, so calling it twice is harmless.
    // param_hub_swap_data sets the flag after attaching.
    if (!d->attached) return;
    for (t_param_object *p : items(d->params))
        if (param_object_is_live(p)) object_detach_byptr(hub, p);
    for (t_atom_long i = 0; d->remote_array && i < d->remote_count; ++i)
        if (d->remote_array[i]) object_detach_byptr(hub, d->remote_array[i]);
    d->attached = 0;
}

void attach_param(t_param_hub *hub, t_param_object *p) {
    // Subscribes the hub to the parameter in the "nobox" namespace, so its attr_modified and free
    // notifications reach param_hub_notify.
    object_attach_byptr_register(hub, p, gensym("nobox"));
}

void notify_attached(t_param_hub *hub, const char *msg, void *data) {
    object_notify(hub, gensym(msg), data);
}

// Runs from the qelem on the main thread. The host device is told first, then every object
// attached to the hub.
void blobchanged_qfn(t_param_hub *hub) {
    if (hub->plug_device) object_method(hub->plug_device, gensym("blob_changed"));
    notify_attached(hub, "blob_changed", nullptr);
}

void automation_state_deferred(void *target, t_symbol *, short, t_atom *) {
    // The hub may have been freed between defer_low and this call, so liveness is tested through
    // the registry before the pointer is used as a hub.
    auto *hub = static_cast<t_param_hub *>(target);
    if (hub_is_live(hub)) param_hub_gather_automation_state(hub);
}

void valuechanged_qfn(t_param_hub *hub) {
    // Set by host threads whose ticks change values, taken here.
    long v = std::atomic_ref<char>(hub->valuechanged_pending).exchange(0) ? 1 : 0;
    notify_attached(hub, "param_valuechanged", reinterpret_cast<void *>(v));
}

void pupdate_qfn(t_param_hub *hub) {
    // Gathers with update set. Without a host device the new set is swapped in at once. With one,
    // the filled spare set stays in place until a "swap" message.
    param_hub_gather(hub, 1);
    if (!hub->plug_device) param_hub_swap_data(hub);
}

void highlander_deferred(void *target, t_symbol *, short, t_atom *) {
    // Same liveness test as automation_state_deferred, because the hub may be gone by the time the
    // deferred call runs.
    auto *hub = static_cast<t_param_hub *>(target);
    if (hub_is_live(hub)) param_hub_highlander(hub);
}

bool is_holder(t_object *patcher) {
    // No host in this build: the holder is always the top-level patcher.
    return patcher && jpatcher_get_toppatcher(patcher) == patcher;
}

long highlander_cb(t_object *p, void *arg) {
    auto *hub = static_cast<t_param_hub *>(arg);
    // Returning 0 keeps the traverse going. The hub's own patcher and any top-level patcher are
    // skipped, so only hubs of nested patchers are removed.
    if (!p || p == hub->patcher || is_holder(p)) return 0;
    t_object *sub = nullptr;
    if (object_obex_lookup(p, gensym("_parameter_hub"), &sub) || !sub) return 0;
    // The extension store owns the sub-hub; deleting the entry frees it.
    param_hub_delete_hash(reinterpret_cast<t_param_hub *>(sub));
    t_hashtab *obex = object_obex_get(p);
    // The entry is removed after param_hub_delete_hash has used the sub-hub. Per the comment
    // above, removing it frees the sub-hub.
    if (obex) hashtab_delete(obex, gensym("_parameter_hub"));
    return 0;
}

// ---- messages

t_atom_long msg_has_gathered(t_param_hub *hub) { return param_hub_has_gathered(hub); }
t_atom_long msg_hasparameters(t_param_hub *hub) { return param_hub_hasparameters(hub); }
void *msg_getowner(t_param_hub *hub) { return param_hub_getowner(hub); }
void *msg_getscheduler(t_param_hub *hub) { return param_hub_getscheduler(hub); }
void msg_gather(t_param_hub *hub, t_atom_long update) { param_hub_gather(hub, static_cast<long>(update)); }
void msg_swap(t_param_hub *hub) { param_hub_swap_data(hub); }
void msg_substitute(t_param_hub *hub, t_param_object *o, t_param_object *n) {
    param_hub_substitute_curdata(hub, o, n);
}
// Always returns 0. The parameter, or null, is written through out only when out is given.
t_atom_long msg_getnamedparameter(t_param_hub *hub, t_symbol *s, t_param_object **out) {
    if (out) *out = param_hub_getnamedparameter(hub, s);
    return 0;
}
t_atom_long msg_setbyname(t_param_hub *hub, t_symbol *s, double *v) {
    // Doubles travel by address through AT_CANT.
    return v ? param_hub_setparamvaluebyname(hub, s, *v) : -1;
}
t_atom_long msg_getbyname(t_param_hub *hub, t_symbol *s, double *v) {
    return param_hub_getparamvaluebyname(hub, s, v);
}
t_atom_long msg_getinfobyname(t_param_hub *hub, t_symbol *s, long *ac, t_atom **av) {
    return param_hub_getparaminfobyname(hub, s, ac, av);
}
t_atom_long msg_getremotecount(t_param_hub *hub) {
    // Gathers and swaps lazily when no set has been gathered yet. If gathering finds no remotes,
    // or the count is still negative, the answer is 0.
    if (!hub->current || hub->current->remote_count < 0) {
        param_hub_gather(hub, 0);
        param_hub_swap_data(hub);
    }
    return hub->current && hub->current->remote_count > 0 ? hub->current->remote_count : 0;
}
t_atom_long msg_getremoteindex(t_param_hub *hub, t_symbol *path, long *index) {
    // The result travels through index, set to -1 when nothing matches. The return value is always
    // 0.
    if (!index) return 0;
    *index = -1;
    t_param_hub_data *d = hub->current;
    if (!d || !d->remote_array || !hub->patcher) return 0;
    for (t_atom_long i = 0; i < d->remote_count; ++i) {
        t_object *box = nullptr;
        t_object *r = d->remote_array[i];
        // The remote's "#B" box is asked for its path. Paths are interned symbols, so pointer
        // equality compares them, and the first match wins.
        if (r && !object_obex_lookup(r, gensym("#B"), &box) && box) {
            t_symbol *bp = reinterpret_cast<t_symbol *>(object_method(box, gensym("getboxpath")));
            if (bp == path) {
                *index = static_cast<long>(i);
                break;
            }
        }
    }
    return 0;
}
void msg_resendremotes(t_param_hub *hub) {
    t_param_hub_data *d = hub->current;
    // Sends "relink" to every remote slot that is not null. Slots cleared by a remote's free
    // notification are skipped.
    for (t_atom_long i = 0; d && d->remote_array && i < d->remote_count; ++i)
        if (d->remote_array[i]) object_method(d->remote_array[i], gensym("relink"));
}
void show_window_later(void *target, t_symbol *, short, t_atom *) {
    auto *view = static_cast<t_object *>(target);
    if (view) object_method(view, gensym("vis"));
}

void msg_show_window(t_param_hub *hub) {
    if (hub->window) {
        auto *view = static_cast<t_object *>(object_method(hub->window, gensym("getpatcherview")));
        if (!view) return;
        // An already visible view gets "vis" later through defer. A hidden one gets it
        // immediately.
        if (object_attr_getlong(view, gensym("visible")))
            defer(view, show_window_later, nullptr, 0, nullptr);
        else
            object_method(view, gensym("vis"));
        return;
    }
    // The window's class lives in the window layer; without it (a build
    // with no windows) there is nothing to show.
    t_atom a;
    atom_setobj(&a, hub);
    // The window is created with the hub as its only argument. A null result means the window
    // class is not registered.
    hub->window = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("param_hub_window"), 1, &a));
    if (!hub->window) return;
    // Attaching means the window's free notification reaches param_hub_notify, which detaches and
    // clears hub->window.
    object_attach_byptr_register(hub, hub->window, gensym("nobox"));
    if (!hub->current || !hub->current->params) return;
    param_hub_window_showhidecolumns(hub->window, hub);
    std::vector<t_param_object *> rows;
    for (t_param_object *p : items(hub->current->params))
        if (param_object_is_live(p)) rows.push_back(p);
    // Only live parameters become rows. The row count travels as a pointer-sized integer next to
    // the array, which stays valid for the duration of the call.
    object_method(hub->window, gensym("addsomerows"), reinterpret_cast<void *>(static_cast<long>(rows.size())),
                  rows.data());
}
void msg_appendtodictionary(t_param_hub *hub, t_dictionary *d) { param_hub_appendtodictionary_patcher(hub, d); }
void msg_restorefromdictionary(t_param_hub *hub, t_dictionary *d) { param_hub_restorefromdictionary_patcher(hub, d); }
void *msg_getcachedvals(t_param_hub *hub, t_symbol *path) { return param_hub_get_cachedvals_for_boxpath(hub, path); }
t_atom_long msg_getvaluedictionary(t_param_hub *hub, t_dictionary *d) { return param_hub_appendtodictionary_value(hub, d); }
t_atom_long msg_setvaluedictionary(t_param_hub *hub, t_dictionary *d) { return param_hub_restorefromdictionary_value(hub, d); }
t_atom_long msg_saveparams(t_param_hub *hub, t_dictionary *d) { return param_hub_saveparamstodictionary(hub, d); }
t_atom_long msg_restoreparams(t_param_hub *hub, t_dictionary *d) { return param_hub_restoreparamsfromdictionary(hub, d); }
t_atom_long msg_saveparamsjson(t_param_hub *hub, char **t) { return param_hub_saveparamstojson(hub, t); }
t_atom_long msg_restoreparamsjson(t_param_hub *hub, char *t) { return param_hub_restoreparamsfromjson(hub, t); }
t_atom_long msg_saveremotes(t_param_hub *hub, t_dictionary *d) { return param_hub_saveremotestodictionary(hub, d); }
t_atom_long msg_saveremotesjson(t_param_hub *hub, char **t) { return param_hub_saveremotestojson(hub, t); }
t_atom_long msg_restoreremotes(t_param_hub *hub, t_dictionary *d) { return param_hub_restoreremotesfromdictionary(hub, d); }
t_atom_long msg_restoreremotesjson(t_param_hub *hub, char *t) { return param_hub_restoreremotesfromjson(hub, t); }
void msg_beginrestore(t_param_hub *hub) { param_hub_beginrestore(hub); }
void msg_endrestore(t_param_hub *hub) { param_hub_endrestore(hub); }
void msg_backtodefault(t_param_hub *hub) { param_hub_backtodefault(hub); }

void register_hub_class() {
    // param_hub_free is the free method. There is no constructor here, and hubs are made by
    // object_alloc in param_hub_new.
    t_class *c = class_new("param_hub", nullptr, M(param_hub_free), sizeof(t_param_hub), nullptr, 0);
    if (!c) return;
    struct {
        method m;
        const char *name;
    } const table[] = {
        {M(msg_show_window), "show_window"},
        {M(param_hub_notify), "notify"},
        {M(msg_gather), "gather"},
        {M(msg_substitute), "substitute_curdata"},
        {M(msg_swap), "swap"},
        {M(msg_saveparams), "saveparamstodictionary"},
        {M(msg_saveparamsjson), "saveparamstojson"},
        {M(msg_saveremotes), "saveremotestodictionary"},
        {M(msg_saveremotesjson), "saveremotestojson"},
        {M(msg_restoreparams), "restoreparamsfromdictionary"},
        {M(msg_restoreparamsjson), "restoreparamsfromjson"},
        {M(msg_restoreremotes), "restoreremotesfromdictionary"},
        {M(msg_restoreremotesjson), "restoreremotesfromjson"},
        {M(msg_getnamedparameter), "getnamedparameter"},
        {M(msg_beginrestore), "beginrestore"},
        {M(msg_endrestore), "endrestore"},
        {M(msg_setbyname), "setparamvaluebyname"},
        {M(msg_getbyname), "getparamvaluebyname"},
        {M(msg_getinfobyname), "getparaminfobyname"},
        {M(msg_appendtodictionary), "appendtodictionary"},
        {M(msg_restorefromdictionary), "restorefromdictionary"},
        {M(msg_getcachedvals), "getcachedvalsforboxpath"},
        {M(msg_getvaluedictionary), "getvaluedictionary"},
        {M(msg_setvaluedictionary), "setvaluedictionary"},
        {M(msg_backtodefault), "backtodefault"},
        {M(msg_getremotecount), "getremotecount"},
        {M(msg_getremoteindex), "getremoteindex"},
        {M(msg_resendremotes), "resendremotes"},
        {M(msg_has_gathered), "has_gathered"},
        {M(msg_getscheduler), "getscheduler"},
        {M(msg_getowner), "getowner"},
        {M(msg_hasparameters), "hasparameters"},
    };
    // Every message is AT_CANT, so it can be reached through object_method with C arguments only,
    // not from typed messages.
    for (const auto &e : table) class_addmethod(c, e.m, e.name, AT_CANT, 0);
    // The host layer adds its own messages to the same class before it is registered.
    param_hub_host_addmethods(c);
    class_register(gensym("nobox"), c);
    // Set only after a successful class_new, so a failed registration leaves it null and
    // param_hub_init reports the error.
    s_hub_class = c;
}

} // namespace

namespace kivo::params {

t_hashtab *name_table(t_param_hub *hub) {
    // Without a patcher (after its "free" notification) there is no table. Gathering then finds no
    // parameters.
    if (!hub->patcher) return nullptr;
    // Looks the table up by its registered name. The result is null until something has registered
    // a table for this patcher.
    return static_cast<t_hashtab *>(object_findregistered(gensym("\"parameter\""), table_name(hub->patcher)));
}

// The items of a list, in order (index access on a linked list is linear).
std::vector<t_param_object *> items(t_linklist *l) {
    std::vector<t_param_object *> v;
    if (!l) return v;
    // A size of zero or below gives an empty vector.
    t_atom_long n = linklist_getsize(l);
    if (n <= 0) return v;
    v.resize(static_cast<size_t>(n));
    // makearray may copy fewer items than were asked for, so the vector is cut to the count it
    // reports, or to 0 if that count is negative. Callers iterate this copy, so changes to the
    // list during their loop do not affect it.
    n = linklist_makearray(l, reinterpret_cast<void **>(v.data()), n);
    v.resize(static_cast<size_t>(std::max<t_atom_long>(n, 0)));
    return v;
}

} // namespace kivo::params

extern "C" {

// ---- liveness

void param_object_live_add(t_param_object *p) {
    std::lock_guard<std::mutex> g(s_live_lock);
    // Called when a parameter becomes live. From then on every liveness test in this file accepts
    // its address.
    s_live_params.insert(p);
}

void param_object_live_remove(t_param_object *p) {
    {
        // Before its memory can come back as another parameter, the freed
        // one leaves every place a host call finds parameters by.
        std::lock_guard<std::mutex> g(s_live_lock);
        // Erased first, so a host call that checks liveness after this point sees the parameter
        // gone.
        s_live_params.erase(p);
        for (const void *h : s_live_hubs) {
            auto *hub = const_cast<t_param_hub *>(static_cast<const t_param_hub *>(h));
            // hub_slot is the position param_hub_gather gave the parameter. The slot is cleared
            // only while it still holds this parameter.
            const t_atom_long s = p->hub_slot;
            if (hub->slot_params && s >= 0 && s < hub->slot_count && hub->slot_params[s] == p)
                index_store(&hub->slot_params[s], nullptr);
            // The current set is read atomically because param_hub_swap_data switches it under
            // this same lock.
            t_param_hub_data *d = std::atomic_ref<t_param_hub_data *>(hub->current).load();
            index_clear(d, p);
        }
    }
    // Called after the lock is released. The hazard wait takes s_live_lock itself, and std::mutex
    // cannot be locked twice by one thread.
    param_hub_host_forget(p);
}

long param_hub_slot_holds(t_param_hub *hub, t_param_object *p) {
    const t_atom_long s = p ? p->hub_slot : -1;
    if (!hub || !hub->slot_params || s < 0 || s >= hub->slot_count) return 0;
    // Example: a parameter given hub_slot 2 by the last gather gives 1. After
    // param_object_live_remove cleared slot 2 it gives 0, and after a later gather moved it
    // elsewhere it gives 0 until its slot matches again.
    return std::atomic_ref<t_param_object *>(hub->slot_params[s]).load(std::memory_order_acquire) == p ? 1 : 0;
}

// How it works: a host call publishes the parameter it is about to use as
// its hub's hazard, then asks the live registry. The registry removes a
// parameter first and then looks for hazards naming it. Both steps pass
// through s_live_lock, so either the host call sees the parameter gone, or
// this wait sees the hazard and lasts until that call let go of it. A
// thread never waits for its own hazard (a host call freeing parameters
// from inside itself).
void param_hub_host_forget(t_param_object *p) {
    // The calling thread's id is compared with each hazard's thread, so a host call that frees
    // parameters inside itself does not wait on itself.
    const void *self = reinterpret_cast<void *>(systhread_self());
    for (;;) {
        bool used = false;
        {
            std::lock_guard<std::mutex> g(s_live_lock);
            for (const void *h : s_live_hubs) {
                auto *hub = const_cast<t_param_hub *>(static_cast<const t_param_hub *>(h));
                // A hazard blocks only when it names p and was published by another thread.
                if (std::atomic_ref<void *>(hub->host_hazard).load() == p &&
                    std::atomic_ref<void *>(hub->host_hazard_thread).load() != self)
                    used = true;
            }
        }
        if (!used) return;
        // A busy wait: the lock is dropped between passes, so the host call holding the hazard can
        // finish and clear it.
        std::this_thread::yield();
    }
}

void param_hub_lock(t_param_hub *hub) {
    // A hub whose mutex could not be allocated locks nothing, not even the timer region.
    if (!hub || !hub->host_lock) return;
    // The timer region is entered before the recursive mutex, and param_hub_unlock leaves them in
    // reverse order. The mutex is recursive because, for example, find_indexed calls gather and
    // swap, and each of them locks again.
    critical_enter(hub->timer_region);
    static_cast<std::recursive_mutex *>(hub->host_lock)->lock();
}

void param_hub_unlock(t_param_hub *hub) {
    if (!hub || !hub->host_lock) return;
    static_cast<std::recursive_mutex *>(hub->host_lock)->unlock();
    critical_exit(hub->timer_region);
}

long param_object_is_live(const void *p) {
    // Null is answered without taking the lock.
    if (!p) return 0;
    std::lock_guard<std::mutex> g(s_live_lock);
    return s_live_params.count(p) ? 1 : 0;
}

long param_hub_is_live(const void *hub) { return hub && hub_is_live(hub) ? 1 : 0; }

// ---- start-up and lifecycle

t_kivo_err param_hub_init(void) {
    // The class is registered once. Later calls reuse it.
    if (!s_hub_class) register_hub_class();
    if (!s_hub_class) {
        error("param_hub: could not register the class");
        return KIVO_ERR_GENERIC;
    }
    // "param_hub_window" and "param_hub_windata" come with the Parameters window.
    return KIVO_ERR_NONE;
}

t_param_hub *param_hub_new(t_object *patcher) {
    if (!patcher || !s_hub_class) return nullptr;
    auto *hub = static_cast<t_param_hub *>(object_alloc(s_hub_class));
    if (!hub) return nullptr;
    hub->patcher = patcher;
    // Attaching to the patcher makes its "pupdate", "loadbang_start" and "free" notifications
    // reach param_hub_notify.
    object_attach_byptr_register(hub, patcher, gensym("nobox"));
    // Both sets start as never gathered (-1), which makes lookups gather lazily.
    for (t_param_hub_data *d : {&hub->data_a, &hub->data_b}) d->count = d->remote_count = d->fileref_count = -1;
    // The qelems turn repeated requests into one call on the main thread.
    hub->blobchanged_qelem = qelem_new(hub, M(blobchanged_qfn));
    hub->valuechanged_qelem = qelem_new(hub, M(valuechanged_qfn));
    hub->pupdate_qelem = qelem_new(hub, M(pupdate_qfn));
    // nothrow: on failure host_lock stays null, and param_hub_lock and param_hub_unlock become
    // no-ops.
    hub->host_lock = new (std::nothrow) std::recursive_mutex;
    hub->timer_region = scheduler_get_timer_critical(scheduler_fromobject(patcher));
    // The host link is fixed here: a host that places its objects later is
    // not seen.
    t_object *plug = nullptr;
    // A host link is made only when the patcher carries a plug interface whose plugcontext is 1.
    // Only then is the plug device looked up.
    if (!object_obex_lookup(patcher, gensym("##pluginterface##"), &plug) && plug &&
        object_attr_getlong(plug, gensym("plugcontext")) == 1) {
        hub->plug_interface = plug;
        t_object *device = nullptr;
        if (!object_obex_lookup(patcher, gensym("##plugdevice##"), &device)) hub->plug_device = device;
    }
    {
        std::lock_guard<std::mutex> g(s_live_lock);
        // The hub is registered before the deferred highlander is queued, so highlander_deferred
        // finds it live.
        s_live_hubs.insert(hub);
    }
    // Attaching to the name table brings hashtab_entry_new and hashtab_entry_free notifications to
    // param_hub_notify.
    if (t_hashtab *tab = name_table(hub)) object_attach_byptr(hub, tab);
    t_eventcontext *ec = eventcontext_get();
    bool loading = false;
    for (; ec; ec = ec->prev)
        if (ec->eclass == 8) loading = true;
    if (!loading) {
        // Marks the highlander as queued, so loadbang_start does not run it a second time.
        hub->highlander_scheduled = 1;
        defer_low(hub, highlander_deferred, nullptr, 0, nullptr);
    }
    return hub;
}

void param_hub_free(t_param_hub *hub) {
    if (!hub) return;
    // A host call still inside the hub finishes before anything goes.
    param_hub_lock(hub);
    {
        std::lock_guard<std::mutex> g(s_live_lock);
        // Leaving the registry first means that deferred calls, hazard waits and parameter
        // removals stop reaching this hub before its fields are freed.
        s_live_hubs.erase(hub);
        // A parameter that cached this hub must look it up again.
        for (const void *v : s_live_params) {
            auto *p = const_cast<t_param_object *>(static_cast<const t_param_object *>(v));
            // Comparison is by address only. The cached pointer is not followed.
            if (p->hub_cache == &hub->ob) {
                p->hub_cache = nullptr;
                p->hub_cache_valid = 0;
            }
        }
    }
    if (hub->window) object_free(hub->window);
    hub->window = nullptr;
    if (hub->patcher) object_detach_byptr(hub, hub->patcher);
    if (hub->current) {
        detach_set(hub, hub->current);
        // Neither set frees its parameters, which belong to the name table.
        release_set(hub->current, false);
    }
    release_set(target_set(hub), false);
    hub->current = nullptr;
    if (hub->pending) object_free(hub->pending);
    if (hub->applying) object_free(hub->applying);
    hub->pending = hub->applying = nullptr;
    sysmem_freeptr(hub->host_blob);
    sysmem_freeptr(hub->restore_blob);
    hub->host_blob = hub->restore_blob = nullptr;
    if (hub->cached_params) object_free(hub->cached_params);
    hub->cached_params = nullptr;
    if (hub->blobchanged_qelem) qelem_free(hub->blobchanged_qelem);
    if (hub->valuechanged_qelem) qelem_free(hub->valuechanged_qelem);
    if (hub->pupdate_qelem) qelem_free(hub->pupdate_qelem);
    hub->pupdate_qelem = nullptr;
    hub->blobchanged_qelem = hub->valuechanged_qelem = nullptr;
    param_hub_touched_free(hub);
    // Safe to free now because param_object_live_remove reaches slot_params only through
    // s_live_hubs, which no longer holds this hub.
    sysmem_freeptr(hub->slot_params);
    hub->slot_params = nullptr;
    hub->slot_count = 0;
    delete static_cast<ListIndex *>(hub->list_index);
    hub->list_index = nullptr;
    // The timer region is left last: a host call waiting to enter it
    // finds the hub gone from the live registry, not a lock half freed.
    static_cast<std::recursive_mutex *>(hub->host_lock)->unlock();
    delete static_cast<std::recursive_mutex *>(hub->host_lock);
    hub->host_lock = nullptr;
    critical_exit(hub->timer_region);
}

void param_hub_highlander(t_param_hub *hub) {
    // Only the hub of a top-level patcher runs the highlander.
    if (!hub || !hub->patcher || !is_holder(hub->patcher)) return;
    // highlander_cb is called for each patcher the traverse visits, with the hub as its argument.
    object_method(hub->patcher, gensym("traverse"), reinterpret_cast<void *>(highlander_cb), hub, nullptr);
}

void param_hub_delete_hash(t_param_hub *hub) {
    if (!hub || !hub->patcher) return;
    t_hashtab *tab = name_table(hub);
    if (!tab) return;
    t_symbol *name = table_name(hub->patcher);
    t_hashtab *obex = object_obex_get(hub->patcher);
    // chuckkey removes the extension entry without freeing its value.
    if (obex) hashtab_chuckkey(obex, gensym("_parameter_hash"));
    object_detach_byptr(hub, tab);
    // Unregistered before being freed, so object_findregistered can no longer return it.
    object_unregister(tab);
    // Whatever object the name symbol holds in its thing field is freed and cleared.
    if (name->thing) {
        object_free(name->thing);
        name->thing = nullptr;
    }
    // Frees the table itself. Its values are not freed by this call.
    hashtab_chuck(tab);
}

void param_hub_notify(t_param_hub *hub, t_symbol *name, t_symbol *message, void *sender, void *data) {
    (void)name;
    t_symbol *cls = sender && (sender == hub->patcher || param_object_is_live(sender) || sender == hub->window)
                        ? object_classname(sender)
                        : nullptr;
    // The sender is confirmed live before it is cast, so notifications from parameters already
    // freed take none of the parameter paths.
    const bool from_param = sender && param_object_is_live(sender);
    auto *p = from_param ? static_cast<t_param_object *>(sender) : nullptr;
    if (message == gensym("attr_modified") && from_param) {
        t_symbol *attr = data ? reinterpret_cast<t_symbol *>(object_method(data, gensym("getname"))) : nullptr;
        if (attr == gensym("parameter_order")) {
            // Re-sorts the current list in place. Index slots are reassigned only at the next
            // swap.
            if (hub->current && hub->current->params) linklist_sort(hub->current->params, param_hub_param_sort_byorder);
        } else if (attr == gensym("parameter_liveval") || attr == gensym("parameter_kivoval")) {
            // A liveval change updates cached values. Neither liveval nor kivoval changes are
            // forwarded as param_modify.
            if (attr == gensym("parameter_liveval")) param_hub_update_values_for_param(&hub->ob, p);
            return;
        } else if (attr == gensym("parameter_bogus")) {
            // Marks that the current set holds a dead parameter and drops it from the selection.
            if (is_dead(p)) hub->dead_seen = 1;
            if (hub->selected == p) hub->selected = nullptr;
        }
        t_param_hub_modify rec = {p, attr, data};
        // Every other attribute change on a live parameter goes to attached objects as a
        // t_param_hub_modify record.
        notify_attached(hub, "param_modify", &rec);
        return;
    }
    if (message == gensym("hashtab_entry_new")) {
        t_hashtab *tab = name_table(hub);
        t_object *o = nullptr;
        // The data is the new key. The parameter is added only if the table resolves that key to a
        // live parameter.
        if (tab && data && !hashtab_lookup(tab, static_cast<t_symbol *>(data), &o) && param_object_is_live(o)) {
            param_hub_add_parameter(hub, reinterpret_cast<t_param_object *>(o));
            notify_attached(hub, "param_add", o);
        }
        return;
    }
    if (message == gensym("hashtab_entry_free")) {
        // The entry's value is handed over as data when the table has it.
        if (param_object_is_live(data)) {
            object_detach_byptr(hub, data);
            notify_attached(hub, "param_remove", data);
        }
        return;
    }
    if (sender && sender == hub->patcher) {
        if (message == gensym("pupdate")) {
            // A patcher may send one per box it touches; gathering walks
            // every parameter, so a burst gathers once, on the main thread.
            if (hub->pupdate_qelem)
                qelem_set(hub->pupdate_qelem);
            else
                pupdate_qfn(hub);
        } else if (message == gensym("loadbang_start")) {
            // Runs the highlander now when param_hub_new did not queue it (it was called while
            // loading).
            if (!hub->highlander_scheduled) param_hub_highlander(hub);
        } else if (message == gensym("free")) {
            // Once the holder patcher is freed, the next swap releases the old set with its
            // parameters freed.
            if (is_holder(hub->patcher)) hub->holder_freed = 1;
            object_detach_byptr(hub, hub->patcher);
            // After this, name_table finds no table, because hub->patcher is cleared just below.
            param_hub_delete_hash(hub);
            hub->patcher = nullptr;
        }
        return;
    }
    if (message == gensym("free")) {
        if (sender && sender == hub->window) {
            object_detach_byptr(hub, sender);
            hub->window = nullptr;
        } else if (from_param) {
            list_index_invalidate(hub); // its address may come back as another parameter
            index_clear(hub->current, p);
            object_detach_byptr(hub, sender);
            notify_attached(hub, "param_remove", sender);
            if (hub->selected == p) hub->selected = nullptr;
        } else if (t_param_hub_data *d = hub->current) {
            for (t_atom_long i = 0; d->remote_array && i < d->remote_count; ++i)
                if (d->remote_array[i] == sender) {
                    object_detach_byptr(hub, sender);
                    d->remote_array[i] = nullptr;
                }
        }
    }
    (void)cls;
}

// ---- data sets

long param_hub_is_indexed(t_param_object *p) {
    // Only indexed parameters receive an index slot in param_hub_swap_data: they have an owner, a
    // type from FLOAT through ENUM, an ACTIVE bogus state and parameter_invisible 0.
    return p && p->owner && p->parameter_type >= PARAM_TYPE_FLOAT && p->parameter_type <= PARAM_TYPE_ENUM &&
                   p->parameter_bogus == PARAM_BOGUS_ACTIVE && p->parameter_invisible == 0
               ? 1
               : 0;
}

long param_hub_is_hubstored(t_param_object *p) {
    if (!p) return 0;
    // Types up to ENUM are stored by the hub only when parameter_invisible is 1. For other types,
    // parameter_invisible 2 excludes them. A blob is always stored.
    if (p->parameter_type <= PARAM_TYPE_ENUM) return p->parameter_invisible == 1;
    if (p->parameter_invisible == 2) return 0;
    if (p->parameter_type == PARAM_TYPE_BLOB) return 1;
    // A file reference inside a host sequencer is the host's.
    return p->parameter_type == PARAM_TYPE_FILE && !(p->owner && object_parameter_is_in_host(p->owner));
}

long param_hub_param_sort_byorder(void *a, void *b) {
    auto *x = static_cast<t_param_object *>(a);
    auto *y = static_cast<t_param_object *>(b);
    // Returns 1 when x goes before y. Order decides first, and only equal orders compare long
    // names. For example, orders 1 and 2 give 1 for (1,2) and 0 for (2,1).
    if (x->parameter_order != y->parameter_order) return x->parameter_order < y->parameter_order;
    return std::strcmp(x->parameter_longname->name, y->parameter_longname->name) <= 0;
}

void param_hub_prune(t_param_hub *hub) {
    t_hashtab *tab = name_table(hub);
    if (!tab) return;
    long kc = 0;
    t_symbol **kv = nullptr;
    // A table without keys, or an error, leaves everything untouched.
    if (hashtab_getkeys(tab, &kc, &kv) || !kv) return;
    for (long i = 0; i < kc; ++i) {
        t_object *o = nullptr;
        // Keys whose value is not live are skipped. Only dead parameters that are still live
        // objects are removed.
        if (hashtab_lookup(tab, kv[i], &o) || !param_object_is_live(o)) continue;
        auto *p = reinterpret_cast<t_param_object *>(o);
        if (!is_dead(p)) continue;
        if (t_param_hub_data *d = hub->current) {
            if (d->params) linklist_chuckobject(d->params, p);
            list_index_invalidate(hub);
            // The index slot is cleared only while it still holds this parameter.
            if (d->index_array && p->parameter_index >= 0 && p->parameter_index < d->count &&
                d->index_array[p->parameter_index] == p)
                d->index_array[p->parameter_index] = nullptr;
        }
        object_detach_byptr(hub, p);
        hashtab_delete(tab, kv[i]); // frees the orphan
    }
    sysmem_freeptr(kv);
}

void param_hub_gather(t_param_hub *hub, long update) {
    if (!hub) return;
    HostLock guard(hub);
    // Pruning first keeps FREED and REPLACED parameters out of the new list.
    param_hub_prune(hub);
    t_param_hub_data *t = target_set(hub);
    release_set(t, false); // a spare set gathered twice without a swap
    std::vector<t_param_object *> list;
    if (t_hashtab *tab = name_table(hub)) {
        list = table_params(tab);
        // Stable sort by order, then long name, so the list comes out in the same order as
        // param_hub_param_sort_byorder gives.
        std::stable_sort(list.begin(), list.end(), [](t_param_object *a, t_param_object *b) {
            if (a->parameter_order != b->parameter_order) return a->parameter_order < b->parameter_order;
            return std::strcmp(a->parameter_longname->name, b->parameter_longname->name) < 0;
        });
        t->params = new_list();
        if (t->params)
            for (t_param_object *p : list) linklist_append(t->params, p);
    }
    t_atom_long count = 0, slot = 0;
    for (t_param_object *p : list) {
        // hub_slot is the position in the full sorted list, whether or not the parameter is
        // indexed. It is the key used by slot_params and param_hub_slot_holds.
        p->hub_slot = slot++;
        if (!param_hub_is_indexed(p)) continue;
        // With update set, indexed parameters that have no index yet and belong directly to the
        // holder patcher are not counted. Example: 7 indexed parameters, 2 of them like that,
        // gives count 5.
        if (update && p->parameter_index < 0 && owner_patcher(p) == hub->patcher) continue;
        ++count;
    }
    t->count = count;
    {
        t_param_object **slots = nullptr;
        if (!list.empty()) {
            slots = reinterpret_cast<t_param_object **>(
                sysmem_newptr(static_cast<long>(sizeof(t_param_object *) * list.size())));
            if (slots) std::copy(list.begin(), list.end(), slots);
        }
        // The new slot array is built outside the lock and published under it, so
        // param_object_live_remove sees either the old array or the full new one.
        std::lock_guard<std::mutex> g(s_live_lock);
        sysmem_freeptr(hub->slot_params);
        hub->slot_params = slots;
        // An allocation failure or an empty list leaves slot_count 0, and param_hub_slot_holds
        // then answers 0.
        hub->slot_count = slots ? static_cast<t_atom_long>(list.size()) : 0;
    }
    param_hub_touched_alloc(hub, static_cast<t_atom_long>(list.size()));
    // Remotes and file references fill the same spare set, which param_hub_swap_data then makes
    // current.
    param_hub_gather_remote(hub, update);
    param_hub_gather_fileref(hub);
}

void param_hub_swap_data(t_param_hub *hub) {
    if (!hub) return;
    HostLock guard(hub);
    t_param_hub_data *t = target_set(hub);
    if (t->count > 0) {
        t->index_array = reinterpret_cast<t_param_object **>(
            sysmem_newptrclear(static_cast<long>(sizeof(t_param_object *) * static_cast<size_t>(t->count))));
        t_atom_long next = 0;
        for (t_param_object *p : items(t->params)) {
            // At most count slots are filled. Example: list [A indexed, B not, C indexed] with
            // count 2 gives A index 0, B -1, C 1.
            if (next >= t->count) break;
            if (!param_object_is_live(p)) continue; // freed since the gather
            if (param_hub_is_indexed(p)) {
                p->parameter_index = next;
                if (t->index_array) t->index_array[next] = p;
                ++next;
            } else {
                p->parameter_index = -1;
            }
        }
    }
    t_param_hub_data *old = hub->current;
    // The old set's attachments go before current switches. The new set is attached below.
    if (old) detach_set(hub, old);
    {
        std::lock_guard<std::mutex> g(s_live_lock);
        // Stored under s_live_lock so it does not interleave with param_object_live_remove, which
        // reads current under that lock.
        std::atomic_ref<t_param_hub_data *>(hub->current).store(t);
    }
    list_index_invalidate(hub);
    hub->dead_seen = 0; // the new set came from a pruned table
    for (t_param_object *p : items(t->params))
        if (param_object_is_live(p)) attach_param(hub, p);
    for (t_atom_long i = 0; t->remote_array && i < t->remote_count; ++i) {
        if (!t->remote_array[i]) continue;
        object_attach_byptr_register(hub, t->remote_array[i], gensym("nobox"));
        // Each remote is told its position in the new remote array.
        object_method(t->remote_array[i], gensym("index"), reinterpret_cast<void *>(i));
    }
    t->attached = 1;
    // Releasing the old set frees its parameters only after the holder patcher was freed.
    // Otherwise the name table still owns them.
    if (old) release_set(old, hub->holder_freed != 0);
    // The host's automation states are read on the main thread, later.
    if (hub->plug_device) defer_low(hub, automation_state_deferred, nullptr, 0, nullptr);
}

void param_hub_add_parameter(t_param_hub *hub, t_param_object *p) {
    if (!hub || !p) return;
    // A parameter that arrives before any gather goes into data_a, which then becomes current.
    if (!hub->current) std::atomic_ref<t_param_hub_data *>(hub->current).store(&hub->data_a);
    t_param_hub_data *d = hub->current;
    if (!d->params) d->params = new_list();
    if (!d->params) return;
    if (is_dead(p)) hub->dead_seen = 1;
    // The map is rebuilt here if a swap or another change made it stale.
    ListIndex *ix = list_index(hub);
    auto named = [&]() -> t_param_object * {
        auto it = ix->by_name.find(p->parameter_longname);
        return it == ix->by_name.end() ? nullptr : it->second;
    };
    t_param_object *q = named();
    // An entry under p's name is stale if its parameter is gone or now carries another name.
    if (q && (!param_object_is_live(q) || q->parameter_longname != p->parameter_longname)) {
        // Renamed since it was indexed (a rename registers it again under
        // the new name) or freed: the entry is stale.
        ix->by_name.erase(p->parameter_longname);
        q = nullptr;
    }
    if (!q && ix->members.count(p)) q = p; // renamed: registered again under its new name
    if (q) {
        // The same live parameter registering again only refreshes its name entry and its
        // attachment.
        if (!is_dead(q) && q == p) {
            ix->by_name[p->parameter_longname] = p;
            attach_param(hub, p);
            return;
        }
        // Replacing a parameter that is not dead posts an error but still goes on with the
        // substitution.
        if (!is_dead(q)) error("attempting to replace a non-bogus object in param_hub_add_parameter!");
        linklist_substitute(d->params, q, p);
        // Every slot that held q now holds p, and p takes that index, so index_clear finds the
        // slot when p goes.
        for (t_atom_long i = 0; d->index_array && i < d->count; ++i)
            if (d->index_array[i] == q) {
                index_store(&d->index_array[i], p);
                p->parameter_index = i;
            }
        ix->members.erase(q);
        ix->members.insert(p);
        ix->by_name[p->parameter_longname] = p;
        attach_param(hub, p);
        return;
    }
    // Before the first parameter whose order is not below the new one's.
    // Loading usually lands at one end of the list; only the middle walks.
    const t_atom_long n = linklist_getsize(d->params);
    auto *first = n > 0 ? static_cast<t_param_object *>(linklist_getindex(d->params, 0)) : nullptr;
    void *tail = nullptr;
    if (n > 0) linklist_last(d->params, &tail);
    auto *last = static_cast<t_param_object *>(tail);
    // Example: orders [1,3,5]. A new 0 goes to the front, a new 6 is appended, and a new 4 walks
    // to 5 and goes before it: [1,3,4,5]. A new 3 goes before the existing 3.
    if (!first || (param_object_is_live(first) && first->parameter_order >= p->parameter_order)) {
        linklist_insertindex(d->params, p, 0);
    } else if (param_object_is_live(last) && last->parameter_order < p->parameter_order) {
        linklist_append(d->params, p);
    } else {
        t_param_object *before = nullptr;
        for (t_param_object *r : items(d->params))
            if (param_object_is_live(r) && r->parameter_order >= p->parameter_order) {
                before = r;
                break;
            }
        if (before)
            linklist_insertbeforeobjptr(d->params, p, before);
        else
            linklist_append(d->params, p);
    }
    ix->members.insert(p);
    // emplace leaves an existing entry for the same name in place.
    ix->by_name.emplace(p->parameter_longname, p);
    attach_param(hub, p);
}

void param_hub_substitute_curdata(t_param_hub *hub, t_param_object *oldp, t_param_object *newp) {
    t_param_hub_data *d = hub ? hub->current : nullptr;
    if (!d) return;
    t_hashtab *tab = name_table(hub);
    if (tab && d->params) {
        list_index_invalidate(hub);
        // The list is rebuilt from the table, minus parameters that are not live, and re-sorted.
        // The index array is only patched below.
        linklist_clear(d->params);
        for (t_param_object *p : table_params(tab)) linklist_append(d->params, p);
        linklist_sort(d->params, param_hub_param_sort_byorder);
    }
    // Only the first slot holding oldp is handed to newp.
    for (t_atom_long i = 0; d->index_array && i < d->count; ++i)
        if (d->index_array[i] == oldp) {
            index_store(&d->index_array[i], newp);
            newp->parameter_index = i; // the slot is found by it when newp goes
            break;
        }
}

void param_hub_gather_remote(t_param_hub *hub, long update) {
    t_param_hub_data *t = target_set(hub);
    // 0 rather than -1, so the set counts as gathered even with no remotes.
    t->remote_count = 0;
    t_hashtab *rt = nullptr;
    if (hub->patcher) {
        t_object *o = nullptr;
        if (!object_obex_lookup(hub->patcher, gensym("_remote_hash"), &o)) rt = reinterpret_cast<t_hashtab *>(o);
    }
    std::vector<t_object *> list;
    auto in_holder = [hub](t_object *r) {
        t_object *pp = nullptr;
        return !object_obex_lookup(r, gensym("#P"), &pp) && pp == hub->patcher;
    };
    // With update set, remotes directly in the holder patcher are kept from the current set in
    // their current order.
    if (update && hub->current && hub->current->remote_array) {
        for (t_atom_long i = 0; i < hub->current->remote_count; ++i)
            if (t_object *r = hub->current->remote_array[i]; r && in_holder(r)) list.push_back(r);
    }
    if (rt) {
        long kc = 0;
        t_symbol **kv = nullptr;
        if (!hashtab_getkeys(rt, &kc, &kv) && kv) {
            for (long i = 0; i < kc; ++i) {
                t_object *r = nullptr;
                if (hashtab_lookup(rt, kv[i], &r) || !r) continue;
                // Holder remotes are then skipped in the table, so they are not listed twice.
                // Remotes in nested patchers always come from the table.
                if (update && hub->current && hub->current->remote_array && in_holder(r)) continue;
                list.push_back(r);
            }
            sysmem_freeptr(kv);
        }
    }
    auto lastindex = [](t_object *r) {
        return static_cast<t_atom_long>(object_attr_getlong(r, gensym("lastindex")));
    };
    // A stable sort by lastindex keeps remotes with equal lastindex in their collection order.
    std::stable_sort(list.begin(), list.end(), [&](t_object *a, t_object *b) { return lastindex(a) < lastindex(b); });
    // With no remotes, the array stays as release_set left it (null) and the count stays 0.
    if (list.empty()) return;
    sysmem_freeptr(t->remote_array);
    t->remote_array =
        reinterpret_cast<t_object **>(sysmem_newptr(static_cast<long>(sizeof(t_object *) * list.size())));
    // An allocation failure leaves remote_count 0, so no remote is walked.
    if (!t->remote_array) return;
    std::copy(list.begin(), list.end(), t->remote_array);
    t->remote_count = static_cast<t_atom_long>(list.size());
}

void param_hub_gather_fileref(t_param_hub *hub) {
    t_param_hub_data *t = target_set(hub);
    // Counts active file parameters in the spare set's list, built earlier in the same gather.
    t->fileref_count = 0;
    for (t_param_object *p : items(t->params))
        if (p->parameter_type == PARAM_TYPE_FILE && p->parameter_bogus == PARAM_BOGUS_ACTIVE) ++t->fileref_count;
    // With none, both the table and the list stay null.
    if (!t->fileref_count) return;
    t->fileref_table = hashtab_new(0);
    if (!t->fileref_table) return;
    // NOFREE: chucking this table later leaves the parameters alive.
    hashtab_flags(t->fileref_table, HASHTAB_FLAG_NOFREE);
    for (t_param_object *p : items(t->params))
        if (p->parameter_type == PARAM_TYPE_FILE && p->parameter_bogus == PARAM_BOGUS_ACTIVE)
            hashtab_storeflags(t->fileref_table, p->parameter_longname, &p->ob, HASHTAB_FLAG_NOFREE);
    t->fileref_list = new_list();
    // The list follows the table's key order, not the sorted parameter order.
    for (t_param_object *p : table_params(t->fileref_table))
        if (t->fileref_list) linklist_append(t->fileref_list, p);
}

long param_hub_hasbogusparameters(t_param_hub *hub) {
    t_param_hub_data *d = hub ? hub->current : nullptr;
    for (t_atom_long i = 0; d && d->index_array && i < d->count; ++i) {
        t_param_object *p = d->index_array[i];
        // Reports 1 for the first index slot holding a pointer that is no longer live or a dead
        // parameter. Null slots are skipped.
        if (p && (!param_object_is_live(p) || is_dead(p))) return 1;
    }
    return 0;
}

// ---- lookups

t_param_object *param_hub_getnamedparameter(t_param_hub *hub, t_symbol *longname) {
    t_param_hub_data *d = hub ? hub->current : nullptr;
    // A linear scan of the indexed parameters only. The first live match wins, and non-indexed
    // parameters are never found here.
    for (t_atom_long i = 0; d && d->index_array && i < d->count; ++i) {
        t_param_object *p = d->index_array[i];
        if (p && param_object_is_live(p) && p->parameter_longname == longname) return p;
    }
    return nullptr;
}

t_param_object *object_parameter_get_param_object(t_object *box, t_symbol *longname) {
    if (!box) return nullptr;
    t_object *patcher = box;
    // A patcher is used as it is. Any other box goes through its "#P" entry, and a missing entry
    // gives null.
    if (object_classname(box) != gensym("jpatcher") && object_obex_lookup(box, gensym("#P"), &patcher)) return nullptr;
    if (!patcher) return nullptr;
    t_object *holder = jpatcher_get_toppatcher(patcher);
    t_object *h = nullptr;
    if (!holder || object_obex_lookup(holder, gensym("_parameter_hub"), &h) || !h) return nullptr;
    auto *hub = reinterpret_cast<t_param_hub *>(h);
    if (!hub->current) return nullptr;
    // Searches the full current list, so parameters without an index slot are found too.
    for (t_param_object *p : items(hub->current->params))
        if (param_object_is_live(p) && p->parameter_longname == longname) return p;
    return nullptr;
}

static t_param_object *find_indexed(t_param_hub *hub, t_symbol *longname) {
    // A hub that has never gathered gathers and swaps first, so a lookup by name works before any
    // explicit gather.
    if (!hub->current || hub->current->count < 0) {
        param_hub_gather(hub, 0);
        param_hub_swap_data(hub);
    }
    return param_hub_getnamedparameter(hub, longname);
}

long param_hub_getparamvaluebyname(t_param_hub *hub, t_symbol *longname, double *value) {
    if (!hub || !value) return -1;
    t_param_object *p = find_indexed(hub, longname);
    if (!p || !p->owner) return -1;
    // The stored live value is converted to real units by param_object_linear2real before it is
    // returned.
    double real = param_object_linear2real(p, p->parameter_liveval);
    *value = real;
    return 0;
}

long param_hub_setparamvaluebyname(t_param_hub *hub, t_symbol *longname, double value) {
    if (!hub) return -1;
    t_param_object *p = find_indexed(hub, longname);
    if (!p || !p->owner) return -1;
    // The value goes through the owner's value setter as a real value. The setter's result is
    // returned as it is.
    return object_parameter_value_set(p->owner, PARAM_VALUE_FROM_REAL, nullptr, &value, 1);
}

long param_hub_getparaminfobyname(t_param_hub *hub, t_symbol *longname, long *ac, t_atom **av) {
    if (!hub || !ac || !av) return 0;
    t_param_object *p = find_indexed(hub, longname);
    if (!p || !p->owner) return 0;
    char alloc = 0;
    // Fills six atoms: "min", the min value, "max", the max value, "units" and the units symbol.
    // Every path returns 0, and on a miss *ac and *av are left as they came.
    if (atom_alloc_array(6, ac, av, &alloc) || !*av || *ac < 6) return 0;
    atom_setsym(*av + 0, gensym("min"));
    atom_setfloat(*av + 1, object_attr_getfloat(&p->ob, gensym("parameter_mmin")));
    atom_setsym(*av + 2, gensym("max"));
    atom_setfloat(*av + 3, object_attr_getfloat(&p->ob, gensym("parameter_mmax")));
    atom_setsym(*av + 4, gensym("units"));
    atom_setsym(*av + 5, p->parameter_units);
    *ac = 6;
    return 0;
}

long param_hub_hasparameters(t_param_hub *hub) {
    if (!hub || !hub->current) return 0;
    for (t_param_object *p : items(hub->current->params))
        if (param_object_is_live(p) && p->parameter_bogus == PARAM_BOGUS_ACTIVE) return 1;
    return 0;
}

// True once any set has been gathered and swapped in, even an empty one (count 0).
long param_hub_has_gathered(t_param_hub *hub) { return hub && hub->current && hub->current->count >= 0 ? 1 : 0; }

t_object *param_hub_getowner(t_param_hub *hub) { return hub ? hub->patcher : nullptr; }

t_scheduler *param_hub_getscheduler(t_param_hub *hub) {
    return hub && hub->patcher ? scheduler_fromobject(hub->patcher) : nullptr;
}

// ---- hooks

void param_hub_window_showhidecolumns(t_object *window, t_param_hub *hub) {
    if (!window || !hub) return;
    // "Map#" means something only to a host that maps parameters.
    object_method(window, gensym("showmappingcolumn"), reinterpret_cast<void *>(hub->plug_interface ? 1L : 0L));
}

void param_hub_valuechanged(t_param_hub *hub, t_param_object *p) {
    if (!hub || !p) return;
    // Parameters with parameter_invisible 2 still wake the qelem but do not raise the flag, so
    // valuechanged_qfn reports 0 when only they changed.
    if (p->parameter_invisible != 2) std::atomic_ref<char>(hub->valuechanged_pending).store(1);
    if (hub->valuechanged_qelem) qelem_set(hub->valuechanged_qelem);
}

} // extern "C"
