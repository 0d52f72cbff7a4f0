/*
 * Parameter registration and load: the per-holder name tables, the load
 * pass that gives a parameter a unique long name, bogus parameters and
 * their takeover, the read-only rule and the hub and plug-device lookups.
 *
 * Invariants:
 * - The name table (long name -> parameter) owns its parameters; the
 *   reverse table (parameter address as key -> long name) owns nothing.
 *   Both hang on the hub holder's extension store, so they die with it.
 * - An entry is only removed "for" a parameter when the name table maps
 *   that name to that very parameter: a stale reverse entry never removes
 *   another parameter's name.
 * - A parameter freed while registered takes itself out of both tables;
 *   while a table is being cleared its entries are already gone, so this
 *   cannot reach into a table mid-free.
 */
#include "params/param_load.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kivo/atomarray.h"
#include "kernel/interned.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/class.h"
#include "kivo/eventcontext.h"
#include "kivo/hashtab.h"
#include "kivo/jbox.h"
#include "kivo/jboxmess.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "params/param_hub.h"
#include "params/param_values.h"
#include "patcher/patcher_script.h"
#include "prefs/translation.h"

namespace {

using kivo::classhelp::S;

// Reverse-table keys are parameter addresses: the table hashes and compares
// keys by address only and never reads them as symbols.
t_symbol *rkey(t_param_object *p) { return reinterpret_cast<t_symbol *>(p); }

// The patcher a box sits in, read from its "#P" extension entry. A null box or a nonzero lookup
// result gives null, and each caller in this file then stops with nothing to do.
t_object *patcher_of(t_object *box) {
    t_object *patcher = nullptr;
    if (!box || object_obex_lookup(box, S("#P"), &patcher)) return nullptr;
    return patcher;
}

// The holder's name table, stored under "_parameter_hash" by parameter_get_hub_for_patcher. It is
// null when the holder has no hub tables yet; the load pass reports that and carries on, since
// holder_of_name and the table steps accept a null table.
t_hashtab *load_name_table(t_object *holder) {
    t_object *t = nullptr;
    if (!holder || object_obex_lookup(holder, S("_parameter_hash"), &t)) return nullptr;
    return reinterpret_cast<t_hashtab *>(t);
}

// The reverse table under "_parameter_rhash" maps a parameter's address to the long name it was
// last stored under.
t_hashtab *reverse_table(t_object *holder) {
    t_object *t = nullptr;
    if (!holder || object_obex_lookup(holder, S("_parameter_rhash"), &t)) return nullptr;
    return reinterpret_cast<t_hashtab *>(t);
}

// The tables p is registered in, found through hashtab_name; null when it
// is in none.
t_hashtab *registered_table(t_param_object *p) {
    // hashtab_name is the registry name made by param_object_patcher_to_hashtab_name. The empty
    // symbol marks a parameter released from every table, which is how release_bogus and
    // param_load_forget leave it.
    if (!p->hashtab_name || p->hashtab_name == KSYM("")) return nullptr;
    return static_cast<t_hashtab *>(object_findregistered(S("\"parameter\""), p->hashtab_name));
}

// Gives the parameter a table holds under name. A null table, a null name or a missing entry gives
// null, so callers can compare the result with a parameter directly.
t_param_object *holder_of_name(t_hashtab *tab, t_symbol *name) {
    t_object *o = nullptr;
    if (!tab || !name || hashtab_lookup(tab, name, &o)) return nullptr;
    return reinterpret_cast<t_param_object *>(o);
}

// Removes p's own entries from both tables (without freeing p).
void remove_entries(t_param_object *p, t_hashtab *tab, t_hashtab *rtab) {
    // The reverse entry holds the name p was last stored under, which differs from
    // parameter_longname after a rename. Clearing that name first and the current name last leaves
    // no name-table entry pointing at p under either name.
    t_symbol *old = nullptr;
    if (rtab && !hashtab_lookupsym(rtab, rkey(p), &old) && old) {
        if (holder_of_name(tab, old) == p) hashtab_chuckkey(tab, old);
        hashtab_chuckkey(rtab, rkey(p));
    }
    if (holder_of_name(tab, p->parameter_longname) == p) hashtab_chuckkey(tab, p->parameter_longname);
}

// Only the freed and replaced bogus states can be taken over. Any other holder keeps its name, and
// the caller looks further.
bool takeable(t_param_object *q) {
    return q->parameter_bogus == PARAM_BOGUS_FREED || q->parameter_bogus == PARAM_BOGUS_REPLACED;
}

// Takes a bogus parameter out of the tables so that its name can pass on.
void release_bogus(t_param_object *q, t_symbol *name, t_hashtab *tab, t_hashtab *rtab) {
    // Clearing hashtab_name makes registered_table return null for q. Freeing q later through
    // param_load_forget then finds no table and cannot touch the entry its successor now stores
    // under the same name.
    if (holder_of_name(tab, name) == q) hashtab_chuckkey(tab, name);
    if (rtab) hashtab_chuckkey(rtab, rkey(q));
    q->hashtab_name = KSYM("");
}

// The field is written directly elsewhere; touching the attribute tells its listeners that the
// long name changed.
void touch_longname(t_param_object *p) { object_attr_touch(&p->ob, S("parameter_longname")); }

// Gives the stem of a candidate. Everything from the first '[' on is dropped, so "gain[3]" gives
// "gain". The stem is then cut to 256 characters so that probe_name's 300-byte buffer holds it
// together with any "[n]".
std::string base_of(t_symbol *candidate) {
    std::string base = candidate->name;
    if (size_t cut = base.find('['); cut != std::string::npos) base.resize(cut);
    if (base.size() > 256) base.resize(256);
    return base;
}

// Base "gain" and n 4 give the symbol "gain[4]".
t_symbol *probe_name(const std::string &base, long n) {
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s[%ld]", base.c_str(), n);
    return gensym(buf);
}

// Found means result is the name to register, with taken set when a bogus holder was evicted for
// it. TookOwn means result already maps to the parameter itself.
enum class Probe { Found, TookOwn };

// The search of a free "base[n]": a halving probe over 1..hi that widens hi
// whenever it meets a held name, so that it always ends on a free one.
Probe unique_name(t_param_object *p, t_symbol *candidate, t_hashtab *tab, t_hashtab *rtab, t_symbol **result,
                  t_param_object **taken) {
    // Worked case: the table holds one entry, so hi is 2, t is 3 and the first probe is n =
    // (int)(3 * 0.5 + 0.5) = 2. If "gain[2]" is free, hi drops to 1, t to 2 and the next probe is
    // "gain[1]". If that is free too, hi drops to 0, lo passes hi and the search returns
    // "gain[1]".
    const std::string base = base_of(candidate);
    long lo = 1;
    long hi = static_cast<long>(hashtab_getsize(tab)) + 1;
    if (hi < 2) hi = 2;
    long t = hi + 1;
    for (;;) {
        const long n = static_cast<long>(t * 0.5 + 0.5);
        t_symbol *name = probe_name(base, n);
        t_param_object *q = holder_of_name(tab, name);
        // A free name lowers hi below n and is remembered in result. Once lo passes hi, the last
        // free name probed is the one returned.
        if (!q) {
            hi = n - 1;
            t = lo + n - 1;
            *result = name;
            if (lo <= hi) continue;
            return Probe::Found;
        }
        while (lo >= hi) ++hi;
        // A held name widens the range: hi is raised past lo and then by one more. With lo 1, hi 1
        // and "gain[1]" held by an active parameter, hi becomes 3. Then lo becomes 2, t becomes 4
        // and hi becomes 2, so the next probe is "gain[2]".
        ++hi;
        // p already holds this numbered name in the table, so the caller keeps it and registers
        // nothing.
        if (q == p) {
            *result = name;
            return Probe::TookOwn;
        }
        // A bogus holder gives its name up at once: it leaves both tables, and taken hands it to
        // the caller. The caller passes it to the hub and frees it after registering the new
        // parameter.
        if (takeable(q)) {
            release_bogus(q, name, tab, rtab);
            *taken = q;
            *result = name;
            return Probe::Found;
        }
        // The name is held by an active parameter, so the search moves above n.
        lo = n + 1;
        t = n + hi;
        --hi;
    }
}

// Step 11's test: the value is applied unless a host decides otherwise.
bool initial_applies(t_param_object *p, t_object *hub) {
    // The initial value applies only when there is one with at least one atom and
    // parameter_initial_enable is set.
    if (!p->initial_value || !p->parameter_initial_enable || atomarray_getsize(p->initial_value) <= 0) return false;
    // Inside a kivotilde plug device the answer is no. Without an owner, or outside a host, the
    // answer is yes.
    if (p->owner && object_parameter_is_in_kivotilde(p->owner)) return false;
    if (!p->owner || !object_parameter_is_in_host(p->owner)) return true;
    // Within a host an automated parameter does not take the value. Otherwise it applies when the
    // hub answers "has_gathered" with a non-null result, or when the parameter is at visibility 2.
    if (object_parameter_is_automated(p->owner)) return false;
    return (hub && object_method(hub, S("has_gathered"))) || p->parameter_invisible == 2;
}

// Written through the parameter_kivoval attribute, whose setter forwards the atoms to the owner
// box's "valueof".
void set_kivoval(t_param_object *p, long ac, t_atom *av) {
    object_attr_setvalueof(&p->ob, S("parameter_kivoval"), ac, av);
}

} // namespace

extern "C" {

// ---- tables and hub

t_symbol *param_object_patcher_to_hashtab_name(t_object *patcher) {
    // A null patcher maps to the empty symbol, the value that means "in no table".
    if (!patcher) return KSYM("");
    char buf[256];
    // The name embeds the patcher's address, so each holder gets its own registry key while it
    // lives.
    std::snprintf(buf, sizeof buf, "__parameter_%p", static_cast<void *>(patcher));
    return gensym(buf);
}

t_object *parameter_get_hub_for_patcher(t_object *patcher, long create) {
    if (!patcher) return nullptr;
    t_object *hub = nullptr;
    // An existing hub is returned whatever create says.
    if (!object_obex_lookup(patcher, S("_parameter_hub"), &hub) && hub) return hub;
    if (!create) return nullptr;
    t_symbol *name = param_object_patcher_to_hashtab_name(patcher);
    // The tables are built and registered only when nothing is registered under the name yet. A
    // hub is made below in either case.
    if (!object_findregistered(S("\"parameter\""), name)) {
        t_hashtab *tab = hashtab_new(0);
        t_hashtab *rtab = hashtab_new(0);
        // Both tables are made or neither is: a lone one is freed and no hub is made.
        if (!tab || !rtab) {
            if (tab) object_free(tab);
            if (rtab) object_free(rtab);
            return nullptr;
        }
        // The reverse table's flags are cleared. Its values are long-name symbols of parameters
        // that the name table holds.
        hashtab_flags(rtab, 0);
        object_obex_store(patcher, S("_parameter_hash"), reinterpret_cast<t_object *>(tab));
        object_obex_store(patcher, S("_parameter_rhash"), reinterpret_cast<t_object *>(rtab));
        // registered_table later finds the name table through this registration, by the
        // parameter's hashtab_name.
        object_register(S("\"parameter\""), name, tab);
    }
    hub = reinterpret_cast<t_object *>(param_hub_new(patcher));
    if (!hub) return nullptr;
    object_obex_store(patcher, S("_parameter_hub"), hub);
    object_attach_byptr_register(patcher, hub, S("nobox"));
    return hub;
}

// The hub holder is the owner's top patcher. hashtab_name is filled only while it is empty, so an
// older name stays for the load pass to compare with the holder's and replace.
t_object *param_object_toplevelpatcher(t_param_object *p) {
    if (!p || !p->owner) return nullptr;
    t_object *patcher = patcher_of(p->owner);
    if (!patcher) return nullptr;
    t_object *holder = jpatcher_get_toppatcher(patcher);
    if (holder && (!p->hashtab_name || p->hashtab_name == KSYM("")))
        p->hashtab_name = param_object_patcher_to_hashtab_name(holder);
    return holder;
}

// Walks from the owner's patcher up through its parents and stops before the holder itself. Any
// patcher on the way with a non-empty filepath attribute makes the parameter read-only.
long param_object_determine_readonly(t_param_object *p) {
    if (!p || !p->owner) return 0;
    t_object *patcher = patcher_of(p->owner);
    if (!patcher) return 0;
    t_object *holder = jpatcher_get_toppatcher(patcher);
    // The depth cap of 10000 and the self-parent check end the walk on a chain that does not reach
    // the holder.
    for (int depth = 0; patcher && patcher != holder && depth < 10000; ++depth) {
        t_symbol *fp = object_attr_getsym(patcher, S("filepath"));
        if (fp && fp != KSYM("")) return 1;
        t_object *up = jpatcher_get_parentpatcher(patcher);
        if (up == patcher) break;
        patcher = up;
    }
    return 0;
}

t_symbol *param_object_get_boxpath(t_param_object *p) {
    if (!p || !p->owner) return KSYM("");
    t_object *box = nullptr;
    // The box comes from the owner's "#B" extension entry; any failed step yields the empty
    // symbol.
    if (object_obex_lookup(p->owner, S("#B"), &box) || !box) return KSYM("");
    t_symbol *path = jbox_get_boxpath(box);
    return path ? path : KSYM("");
}

void param_object_free_cachedvalue(t_param_object *p) {
    if (!p) return;
    // Object atoms in the cache belong to it and are freed with it. Clearing the pointer and count
    // lets a second call do nothing.
    for (t_atom_long i = 0; i < p->cached_count; ++i)
        if (atom_gettype(p->cached_atoms + i) == AT_OBJ && atom_getobj(p->cached_atoms + i))
            object_free(atom_getobj(p->cached_atoms + i));
    if (p->cached_atoms) sysmem_freeptr(p->cached_atoms);
    p->cached_atoms = nullptr;
    p->cached_count = 0;
}

t_object *object_parameter_get_hub(t_object *object) {
    if (!object) return nullptr;
    // The argument may be a patcher (class "jpatcher") or a box inside one. Either way the hub is
    // read from the top patcher's "_parameter_hub" entry, and none is made here.
    t_object *patcher = object_classname(object) == S("jpatcher") ? object : patcher_of(object);
    if (!patcher) return nullptr;
    t_object *holder = jpatcher_get_toppatcher(patcher);
    t_object *hub = nullptr;
    if (!holder || object_obex_lookup(holder, S("_parameter_hub"), &hub)) return nullptr;
    return hub;
}

t_object *param_object_get_hub(t_param_object *p) {
    if (!p) return nullptr;
    // Only a found hub is cached, so a null answer is asked again on the next call.
    // param_object_bogusify clears the cache.
    if (p->hub_cache_valid) return p->hub_cache;
    t_object *hub = p->owner ? object_parameter_get_hub(p->owner) : nullptr;
    if (hub) {
        p->hub_cache = hub;
        p->hub_cache_valid = 1;
    }
    return hub;
}

t_kivo_err object_parameter_getplugdevice(t_object *box, t_object **device) {
    if (!device) return KIVO_ERR_GENERIC;
    *device = nullptr;
    t_object *patcher = patcher_of(box);
    if (!patcher) return KIVO_ERR_NONE;
    object_method(patcher, S("getplugdevice"), device);
    // The project would be asked next; no project answers with a device
    // without a host.
    return KIVO_ERR_NONE;
}

t_object *param_object_get_plugdevice(t_param_object *p) {
    if (!p) return nullptr;
    if (p->plugdevice_cache_valid) return p->plugdevice_cache;
    t_object *device = nullptr;
    if (p->owner) object_parameter_getplugdevice(p->owner, &device);
    // Unlike the hub, a null device is cached too, until param_object_bogusify clears the cache.
    p->plugdevice_cache = device;
    p->plugdevice_cache_valid = 1;
    return device;
}

static t_symbol *device_class(t_object *box) {
    t_object *device = nullptr;
    object_parameter_getplugdevice(box, &device);
    return device ? object_classname(device) : nullptr;
}

long object_parameter_is_in_host(t_object *box) {
    t_symbol *c = box ? device_class(box) : nullptr;
    // A device of class "kdl_device" or "hostowner" counts as a host.
    return c && (c == S("kdl_device") || c == S("hostowner")) ? 1 : 0;
}

long object_parameter_is_in_kivotilde(t_object *box) {
    t_symbol *c = box ? device_class(box) : nullptr;
    return c && c == S("kivotilde_plugdevice") ? 1 : 0;
}

long object_parameter_is_automated(t_object *box) {
    // Automated means all of these: parameter mode on, a "_parameter" entry, a type no later than
    // Enum, an index of 0 or more, and visibility 0.
    if (!box || !object_attr_getlong(box, S("parameter_enable"))) return 0;
    t_object *entry = nullptr;
    if (object_obex_lookup(box, S("_parameter"), &entry) || !entry) return 0;
    auto *p = reinterpret_cast<t_param_object *>(entry);
    return p->parameter_type <= PARAM_TYPE_ENUM && p->parameter_index >= 0 && p->parameter_invisible == 0 ? 1 : 0;
}

void param_object_get_automation_state(t_param_object *p) {
    if (!p || !p->owner || p->parameter_index < 0) return;
    t_object *device = param_object_get_plugdevice(p);
    if (!device) return;
    t_atom a;
    atom_setlong(&a, p->parameter_index);
    t_atom rv;
    // rv starts as the long 0, so a device that leaves it alone reads as state 0, as does an
    // answer that is not a long.
    atom_setlong(&rv, 0);
    object_method_typed(device, S("getparameterstate"), 1, &a, &rv);
    p->parameter_automation_state = atom_gettype(&rv) == AT_LONG ? static_cast<int32_t>(atom_getlong(&rv)) : 0;
}

void param_object_host_gesture_begin_qfn(t_param_object *p) {
    if (!p) return;
    if (t_object *device = param_object_get_plugdevice(p)) object_method(device, S("begingesture"), p);
}

long param_object_fileref_changed(t_param_object *p) {
    if (!p) return 0;
    // The hub is told the long name and the new file path.
    if (t_object *hub = param_object_get_hub(p))
        param_hub_fileref_changed(reinterpret_cast<t_param_hub *>(hub), p->parameter_longname,
                                  p->parameter_fileref_path);
    return 0;
}

// ---- bogus parameters

void param_object_bogusify(t_param_object *p, t_object *box) {
    if (!p) return;
    // The links between p and the box, and p's membership in its patcher's relay, are undone
    // before the state is chosen.
    if (box) object_detach_byptr(p, box);
    if (p->patcher) {
        param_relay_leave(p, p->patcher);
        p->patcher = nullptr;
    }
    if (box) object_detach_byptr(box, p);
    int32_t state = PARAM_BOGUS_FREED;
    // The state is REPLACED when the patcher controller's current transaction name contains the
    // translated "replace" or "Prototype", and FREED otherwise. The patcher comes from the box, or
    // from the owner when no box is given.
    if (t_object *patcher = patcher_of(box ? box : p->owner)) {
        auto *ctl = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
        if (ctl && ctl->transaction && ctl->transaction->name) {
            const char *name = ctl->transaction->name;
            if (std::strstr(name, str_tr("replace")) || std::strstr(name, str_tr("Prototype")))
                state = PARAM_BOGUS_REPLACED;
        }
    }
    if (p->owner) {
        // Box path and value are read while the owner is still set, since both reach the box
        // through it. The value is copied atom by atom with parameter_atom_fix_objects into a
        // cleared block that the cache then holds.
        p->cached_boxpath = param_object_get_boxpath(p);
        param_object_free_cachedvalue(p);
        long n = 0;
        t_atom *got = nullptr;
        if (!object_attr_getvalueof(&p->ob, S("parameter_kivoval"), &n, &got) && n > 0 && got) {
            auto *kept = reinterpret_cast<t_atom *>(sysmem_newptrclear(n * static_cast<long>(sizeof(t_atom))));
            if (kept) {
                for (long i = 0; i < n; ++i) parameter_atom_fix_objects(got + i, kept + i, 0);
                p->cached_atoms = kept;
                p->cached_count = n;
            }
        }
        // The fetched buffer is freed whether or not the copy was made.
        if (got) sysmem_freeptr(got);
        p->owner = nullptr;
    }
    // All three caches point through the old owner and are dropped with it.
    p->carrier_cache = p->plugdevice_cache = p->hub_cache = nullptr;
    p->carrier_cache_valid = p->plugdevice_cache_valid = p->hub_cache_valid = 0;
    t_atom a;
    atom_setlong(&a, state);
    // The bogus state is written through the attribute rather than the field, so the change goes
    // through the attribute system like any other write.
    object_attr_setvalueof(&p->ob, S("parameter_bogus"), 1, &a);
}

// ---- the load pass

void param_object_loadfn(t_param_object *p) {
    if (!p) return;
    t_object *holder = param_object_toplevelpatcher(p);
    if (!holder) return;
    // A bogus parameter passes this check only if it was loaded before; an active one passes it in
    // any case.
    if (p->parameter_bogus != PARAM_BOGUS_ACTIVE && !p->loaded) return;
    // A changed holder moves p to that holder's relay and lets the pass go on. An unchanged holder
    // with p already loaded ends the pass here, which is why longname_set clears loaded.
    if (holder != p->patcher) {
        if (p->patcher) param_relay_leave(p, p->patcher);
        param_relay_join(p, holder);
        p->patcher = holder;
    } else if (p->loaded) {
        return;
    }
    t_object *hub = parameter_get_hub_for_patcher(holder, 1);
    if (!hub) cpost("missing phub in loadfn\n");
    // The speed-limit clock is rebuilt on the hub's scheduler on each pass, or with a null
    // scheduler when there is no hub.
    if (p->speedlim_clock) object_free(p->speedlim_clock);
    p->speedlim_clock = nullptr;
    auto *sched = hub ? static_cast<t_scheduler *>(object_method(hub, S("getscheduler"))) : nullptr;
    p->speedlim_clock = reinterpret_cast<t_object *>(param_object_speedlim_clock_new(p, sched));

    // A name table left over from an earlier holder is not this one's.
    t_symbol *tabname = param_object_patcher_to_hashtab_name(holder);
    t_hashtab *tab = load_name_table(holder);
    t_hashtab *rtab = reverse_table(holder);
    if (!tab) cpost("missing htab in loadfn\n");
    if (!rtab) cpost("missing rtab in loadfn\n");
    // Entries under an earlier holder are dropped before the name moves on.
    if (p->hashtab_name != tabname) {
        if (t_hashtab *old = registered_table(p); old && old != tab) {
            if (holder_of_name(old, p->parameter_longname) == p) hashtab_chuckkey(old, p->parameter_longname);
        }
        p->hashtab_name = tabname;
    }

    // Kept to decide at the end which attributes to touch.
    t_symbol *const before_long = p->parameter_longname;
    t_symbol *const before_short = p->parameter_shortname;
    t_symbol *candidate = p->parameter_longname;
    t_symbol *cached_short = KSYM("");
    t_atom_long cached_order = -1;
    t_atomarray *stored = nullptr;
    bool from_cache = false;
    if (hub) {
        t_symbol *path = param_object_get_boxpath(p);
        // The hub's cache for this box path holds up to four atoms: long name, short name, order,
        // and an atom array of the stored value.
        auto *cached = static_cast<t_atomarray *>(object_method(hub, S("getcachedvalsforboxpath"), path));
        if (cached) {
            long ac = 0;
            t_atom *av = nullptr;
            atomarray_getatoms(cached, &ac, &av);
            // A non-empty first symbol overrides the parameter's own long name.
            if (ac >= 1 && atom_gettype(av) == AT_SYM && atom_getsym(av) != KSYM("")) {
                candidate = atom_getsym(av);
                from_cache = true;
            }
            // The other fields are read only from a record of two to four atoms. An order given as
            // a float is truncated by atom_getlong.
            if (ac >= 2 && ac <= 4) {
                if (atom_gettype(av + 1) == AT_SYM) cached_short = atom_getsym(av + 1);
                if (ac >= 3 && (atom_gettype(av + 2) == AT_LONG || atom_gettype(av + 2) == AT_FLOAT))
                    cached_order = atom_getlong(av + 2);
                if (ac == 4 && atom_gettype(av + 3) == AT_OBJ) {
                    // The stored value is cloned because the record is freed just below.
                    if (auto *arr = reinterpret_cast<t_atomarray *>(atom_getobj(av + 3));
                        arr && object_classname(arr) == S("atomarray"))
                        stored = atomarray_clone(arr);
                }
            }
            object_free(cached);
        }
    }
    (void)from_cache;

    bool generated = false;
    // With no name at all, the box's varname is used. Failing that, a unique box name is made in
    // the holder from the owner's class name, or from "parameter" when there is no owner.
    if (!candidate || candidate == KSYM("")) {
        t_object *box = nullptr;
        t_symbol *name = nullptr;
        if (p->owner && !object_obex_lookup(p->owner, S("#B"), &box) && box) name = jbox_get_varname(box);
        if (!name || name == KSYM(""))
            name = jpatcher_uniqueboxname(holder, p->owner ? object_classname(p->owner) : S("parameter"));
        candidate = name ? name : KSYM("");
        p->parameter_longname = candidate;
        generated = true;
    }

    t_param_object *taken = nullptr;
    bool copy_taken = false;
    t_param_object *q = holder_of_name(tab, candidate);
    // The parameter is already stored under this name, so nothing more is done, not even the
    // initial value.
    if (q == p) {
        p->loaded = 1;
        return;
    }
    // Takeover of a bogus holder. Only a FREED one hands over its settings through
    // param_object_copy; a REPLACED one gives up its name and the new parameter keeps its own
    // settings.
    if (q && takeable(q)) {
        remove_entries(p, tab, rtab);
        copy_taken = q->parameter_bogus == PARAM_BOGUS_FREED;
        if (copy_taken) param_object_copy(q, p);
        p->parameter_bogus = PARAM_BOGUS_ACTIVE;
        release_bogus(q, candidate, tab, rtab);
        // The box's "_parameter" entry is pointed at p again.
        if (p->owner) object_obex_storeflags(p->owner, S("_parameter"), &p->ob, 2);
        taken = q;
    } else if (q) {
        t_symbol *result = candidate;
        // The name is held by another parameter, so a numbered name is searched. If p owns one of
        // the names probed, it keeps that name and the pass ends there.
        if (unique_name(p, candidate, tab, rtab, &result, &taken) == Probe::TookOwn) {
            p->parameter_longname = result;
            if (result != before_long) touch_longname(p);
            p->loaded = 1;
            return;
        }
        remove_entries(p, tab, rtab);
        candidate = result;
    } else {
        remove_entries(p, tab, rtab);
    }

    // Register.
    p->parameter_longname = candidate;
    // A cached short name overrides the current one; an empty short name then falls back to the
    // long name.
    if (cached_short != KSYM("") && cached_short != p->parameter_shortname) p->parameter_shortname = cached_short;
    if (!p->parameter_shortname || p->parameter_shortname == KSYM("")) p->parameter_shortname = candidate;
    if (cached_order >= 0) p->parameter_order = cached_order;
    p->readonly = static_cast<char>(param_object_determine_readonly(p));
    // Stored in both tables under the final name. The reverse entry lets the next pass or
    // remove_entries find this name after a rename.
    if (tab) hashtab_store(tab, candidate, &p->ob);
    if (rtab) hashtab_storesym(rtab, rkey(p), candidate);

    // The hub moves the taken parameter's current data over to p before the taken one is freed at
    // the end.
    if (taken && hub) object_method(hub, S("substitute_curdata"), taken, p);

    p->loaded = 1;
    // The live value is written again through the parameter's setter now that it is registered.
    param_object_parameter_do_liveval_set(p, p->parameter_liveval);

    // The initial value is written inside an outside-setting context with notification.
    // eventcontext_end closes that context only when it was opened.
    if (initial_applies(p, hub)) {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(p->initial_value, &ac, &av);
        if (param_begin_setting_state(p, PARAM_STATE_OUTSIDE, 1)) {
            set_kivoval(p, ac, av);
            eventcontext_end();
        }
    }
    // A stored value from the hub's cache is written after the initial value, so it is the one
    // left in place.
    if (stored) {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(stored, &ac, &av);
        if (ac > 0) set_kivoval(p, ac, av);
        object_free(stored);
    }
    // taken is out of both tables and has an empty hashtab_name, so freeing it removes nothing of
    // p's.
    if (taken) object_free(taken);
    param_object_get_automation_state(p);
    // Listeners hear of a long name that changed or was generated, and of a changed short name.
    if (p->parameter_longname != before_long || generated) touch_longname(p);
    if (p->parameter_shortname != before_short) object_attr_touch(&p->ob, S("parameter_shortname"));
}

// Called from param_object_free: a parameter going away leaves no name
// behind in its holder's tables.
void param_load_forget(t_param_object *p) {
    if (!p) return;
    // Nothing is removed when p is in no table, or when its long name now maps to another
    // parameter.
    t_hashtab *tab = registered_table(p);
    if (!tab) return;
    if (holder_of_name(tab, p->parameter_longname) == p) hashtab_chuckkey(tab, p->parameter_longname);
    // The reverse table is found through p->patcher, so this must run before param_object_free
    // clears that field.
    if (p->patcher)
        if (t_hashtab *rtab = reverse_table(p->patcher)) hashtab_chuckkey(rtab, rkey(p));
    p->hashtab_name = KSYM("");
}

} // extern "C"
