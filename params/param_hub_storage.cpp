/*
 * The hub's storage: identities per box path ("parameters"), values by long
 * name ("parameter_values" with "blob" and "fileref"), remote indexes, and
 * the restore transaction:
 *
 *   idle --beginrestore--> pending --endrestore--> applying --> idle
 *
 * In "pending" every value that arrives only replaces an entry of the
 * pending table; "applying" writes them all, and re-writes the values of
 * the parameters that the restore did not mention. Bad input (wrong entry
 * shapes, text that is not a dictionary) is refused, never crashes.
 */
#include "params/param_hub.h"
#include "params/param_values.h"
#include "params/param_load.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kivo/atomarray.h"
#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/dictobj.h"
#include "kivo/eventcontext.h"
#include "kivo/hashtab.h"
#include "kivo/jpatcher.h"
#include "kivo/json.h"
#include "kivo/linklist.h"
#include "kivo/obex.h"
#include "kivo/object.h"
#include "kivo/post.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"

namespace {

using kivo::params::HostLock;
using kivo::params::ensure_gathered;
using kivo::params::items;
using kivo::params::name_table;
using kivo::params::pending_store;

// A file reference whose value the hub writes itself: "Hidden", or the
// host's inside a host sequencer.
bool fileref_by_hub(t_param_object *p) {
    return p->parameter_type == PARAM_TYPE_FILE &&
           (p->parameter_invisible == 2 || (p->owner && object_parameter_is_in_host(p->owner)));
}

// True only for the two bogus states in which the parameter's storage is gone; any other bogus
// value, zero included, counts as alive here. The cached-value lookup uses this to decide whether
// a parameter found at a box path may hand out its identity and values.
bool storage_is_dead(const t_param_object *p) {
    return p->parameter_bogus == PARAM_BOGUS_FREED || p->parameter_bogus == PARAM_BOGUS_REPLACED;
}

// Returns a copy of the live parameters of the current hub data, or an empty list when there is no
// current set. Callers therefore see only live parameters and iterate this copy rather than the
// hub's own list.
std::vector<t_param_object *> current_params(t_param_hub *hub) {
    std::vector<t_param_object *> live;
    for (t_param_object *p : items(hub->current ? hub->current->params : nullptr))
        if (param_object_is_live(p)) live.push_back(p);
    return live;
}


// Returns the box path that the owner reports through the parameter_path sub-attribute of its
// valueof attribute. It returns null when there is no owner, no valueof attribute, or an answer
// that is not a symbol.
t_symbol *box_path(t_param_object *p) {
    t_object *carrier = p->owner ? object_attr_get(p->owner, gensym("valueof")) : nullptr;
    if (!carrier) return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    t_symbol *s = nullptr;
    if (!object_attr_getvalueof(p->owner, gensym("valueof"), &ac, &av)) sysmem_freeptr(av);
    // The carrier answers its sub-attribute "parameter_path".
    ac = 0;
    av = nullptr;
    // The call must succeed, return at least one atom, and that first atom must be a symbol. av is
    // freed afterwards whatever the outcome, so the symbol is the only thing kept.
    if (!object_attr_attr_getvalueof(p->owner, gensym("valueof"), gensym("parameter_path"), &ac, &av) && ac > 0 &&
        atom_gettype(av) == AT_SYM)
        s = atom_getsym(av);
    sysmem_freeptr(av);
    return s;
}

// Int and Enum values kept in a file as floats: single precision, then
// half away from zero. A value past what a long holds (or NaN) saturates
// instead of overflowing the conversion.
t_atom_long round_stored_int(double v) {
    // Narrowing to float first means the rounding sees the same single-precision value that a
    // float in a file holds.
    const float f = static_cast<float>(v);
    // NaN maps to 0.
    if (std::isnan(f)) return 0;
    // Adding ±0.5 and then truncating rounds half away from zero: 2.5 gives trunc(3.0) = 3, -2.5
    // gives trunc(-3.0) = -3, and 2.4 gives trunc(2.9) = 2.
    const double r = std::trunc(static_cast<double>(f) + (f < 0 ? -0.5 : 0.5));
    // Results at or past ±9.2e18, infinities included, clamp to that bound instead of reaching the
    // final cast.
    constexpr double lim = 9.2e18;
    if (r >= lim) return static_cast<t_atom_long>(lim);
    if (r <= -lim) return -static_cast<t_atom_long>(lim);
    return static_cast<t_atom_long>(r);
}

// A saved identity is [long name], [long, short], [long, short, order] or
// those three and a value. Anything else in a file is ignored. Object atoms
// are refused too: the caller takes a fourth object atom for a value array
// of its own, and the file's objects die with the cached copy.
bool is_identity_entry(long ac, const t_atom *av) {
    // Example: [foo, f, 3] passes; [foo, f, 3, 0.5, 1] fails on count; [3, foo] fails because the
    // first atom is not a symbol; [foo, <object>] fails in the loop below.
    if (ac < 1 || ac > 4 || atom_gettype(av) != AT_SYM || atom_getsym(av) == gensym("")) return false;
    for (long i = 1; i < ac; ++i) {
        const long t = atom_gettype(av + i);
        if (t != AT_SYM && t != AT_LONG && t != AT_FLOAT) return false;
    }
    return true;
}

// Does nothing for an owner-less parameter or an empty array, so callers may pass whatever they
// looked up without checking it first.
void set_valueof(t_param_object *p, long ac, t_atom *av) {
    if (p->owner && ac > 0 && av) object_setvalueof(p->owner, ac, av);
}

// Records the value as the automation value and clears automation_step before handing it to
// setliveval. tick_depth is raised for the duration of the setter call and restored afterwards.
void write_liveval(t_param_object *p, double v) {
    p->parameter_automation_value = v;
    p->automation_step = 0;
    ++p->tick_depth;
    param_object_parameter_setliveval(p, v);
    --p->tick_depth;
}

// Returns 0 with a new dictionary in out, or -1 with out null for null text or text the parser
// refuses. The caller frees the dictionary.
long text_to_dictionary(const char *text, t_dictionary **out) {
    *out = nullptr;
    if (!text) return -1;
    char err[256] = {0};
    t_dictionary *d = nullptr;
    if (dictobj_dictionaryfromstring(&d, text, 1, err) || !d) return -1;
    *out = d;
    return 0;
}

// On success, text receives a sysmem copy of the writer's output, terminator included, and 0 is
// returned. Any failure, empty output included, returns -1 and leaves text untouched. The copy is
// made before the writer is freed.
long dictionary_to_text(t_dictionary *d, char **text) {
    t_jsonwriter *w = jsonwriter_new();
    if (!w) return -1;
    long r = -1;
    t_handle h = nullptr;
    if (!jsonwriter_writedictionary(w, d) && !jsonwriter_getoutput(w, &h) && h && *h) {
        size_t n = std::strlen(*h);
        *text = static_cast<char *>(sysmem_newptr(static_cast<long>(n + 1)));
        if (*text) {
            std::memcpy(*text, *h, n + 1);
            r = 0;
        }
    }
    jsonwriter_free(w);
    return r;
}

} // namespace

namespace kivo::params {

// Regathers and swaps in fresh hub data when there is none, when its count is negative, or, if
// dead_too is set, when the hub reports bogus parameters. Otherwise the current data is left as it
// is.
void ensure_gathered(t_param_hub *hub, bool dead_too) {
    if (!hub->current || hub->current->count < 0 || (dead_too && param_hub_hasbogusparameters(hub))) {
        param_hub_gather(hub, 0);
        param_hub_swap_data(hub);
    }
}

// Stores an owned atom array copy under key (replacing what was there).
void pending_store(t_hashtab *tab, t_symbol *key, long ac, t_atom *av) {
    // The copy is made first, so a failed copy leaves the old entry in place. The delete then
    // drops any earlier entry under key, so the table holds one value per key.
    t_atomarray *a = atomarray_new(ac, av);
    if (!a) return;
    hashtab_delete(tab, key);
    hashtab_store(tab, key, &a->ob);
}

} // namespace kivo::params

extern "C" {

// Writes a "parameters" sub-dictionary mapping each qualifying parameter's box path to its
// identity, with keys taken in sorted table-key order. The hub is then regathered unless it
// belongs to a plug device.
void param_hub_appendtodictionary_patcher(t_param_hub *hub, t_dictionary *patcherdict) {
    if (!hub || !patcherdict) return;
    t_hashtab *tab = name_table(hub);
    if (!tab) return;
    long kc = 0;
    t_symbol **kv = nullptr;
    if (!hashtab_getkeys(tab, &kc, &kv) && kv && kc > 0) {
        // The table's order follows addresses; a saved file must not change
        // from one save to the next.
        std::sort(kv, kv + kc, [](t_symbol *a, t_symbol *b) { return std::strcmp(a->name, b->name) < 0; });
        t_dictionary *pd = dictionary_new();
        for (long i = 0; pd && i < kc; ++i) {
            t_object *o = nullptr;
            // Entries whose object is gone, whose owner has no valueof attribute, or which have no
            // box path are left out of the file.
            if (hashtab_lookup(tab, kv[i], &o) || !param_object_is_live(o)) continue;
            auto *p = reinterpret_cast<t_param_object *>(o);
            if (!p->owner || !object_attr_get(p->owner, gensym("valueof"))) continue;
            t_symbol *path = box_path(p);
            if (!path) continue;
            t_atom a[3];
            atom_setsym(a, p->parameter_longname);
            atom_setsym(a + 1, p->parameter_shortname);
            atom_setlong(a + 2, p->parameter_order);
            // The shape [long name, short name, order] is one that is_identity_entry accepts when
            // the file is read back through the box-path lookup.
            dictionary_appendatoms(pd, path, 3, a);
            // Only parameters that have an index get their dirty flag cleared by this save.
            if (p->parameter_index >= 0) p->parameter_dirty = 0;
        }
        // The sub-dictionary is appended even when no entry qualified, as long as the table had
        // keys.
        if (pd) dictionary_appenddictionary(patcherdict, gensym("parameters"), &pd->ob);
    }
    sysmem_freeptr(kv);
    // This regather runs after every patcher save except for a plug device, even when the name
    // table was empty.
    if (!hub->plug_device) {
        param_hub_gather(hub, 0);
        param_hub_swap_data(hub);
    }
}

// Replaces the cached identity dictionary with a clone of dict, which the caller keeps; a null
// dict just clears the cache. The box-path lookup below then consumes the entries one at a time.
void param_hub_restorefromdictionary_patcher(t_param_hub *hub, t_dictionary *dict) {
    if (!hub) return;
    if (hub->cached_params) object_free(hub->cached_params);
    hub->cached_params = dict ? dictionary_clone(dict) : nullptr;
}

// Answers a loading box with the identity saved for its path: first from the cached file
// dictionary, otherwise from a dead parameter that had the same box path. The caller owns the
// returned array.
t_atomarray *param_hub_get_cachedvals_for_boxpath(t_param_hub *hub, t_symbol *path) {
    if (!hub || !path) return nullptr;
    if (hub->cached_params && dictionary_hasentry(hub->cached_params, path)) {
        t_atomarray *result = nullptr;
        long ac = 0;
        t_atom *av = nullptr;
        // Example: [foo, f, 2] is copied into a new three-atom array, while an entry holding an
        // object atom or five atoms yields null.
        if (!dictionary_getatoms(hub->cached_params, path, &ac, &av) && av && is_identity_entry(ac, av))
            result = atomarray_new(ac, av);
        dictionary_deleteentry(hub->cached_params, path);
        // A malformed entry is consumed all the same: the box keeps its own
        // name rather than falling through to a dead parameter's.
        return result;
    }
    // Only a dead parameter answers here; without one there is no walk, so
    // that each of thousands of loading boxes does not scan the list.
    if (!hub->dead_seen) return nullptr;
    for (t_param_object *p : current_params(hub)) {
        // Only the first parameter with this cached box path is considered. If that parameter is
        // still alive, the search stops with null rather than looking further.
        if (p->cached_boxpath != path) continue;
        if (!storage_is_dead(p)) break;
        t_atom a[4];
        long n = 3;
        atom_setsym(a, p->parameter_longname);
        atom_setsym(a + 1, p->parameter_shortname);
        atom_setlong(a + 2, p->parameter_order);
        // A fourth atom carries the dead parameter's cached values as a separate atom array, when
        // it has any.
        if (p->cached_count > 0 && p->cached_atoms) {
            if (t_atomarray *v = atomarray_new(static_cast<long>(p->cached_count), p->cached_atoms)) {
                atom_setobj(a + 3, v);
                n = 4;
            }
        }
        t_atomarray *result = atomarray_new(n, a);
        // The caller frees only what it was given: the value array goes with it.
        if (result && n == 4) atomarray_flags(result, ATOMARRAY_FLAG_FREECHILDREN);
        else if (!result && n == 4) object_free(atom_getobj(a + 3));
        return result;
    }
    return nullptr;
}

// Collects the blob values of hub-stored, non-bogus, owned parameters into a dictionary keyed by
// long name. It returns null when none has a value, and the caller owns the result.
t_dictionary *param_hub_getblob_dictionary(t_param_hub *hub) {
    t_dictionary *d = nullptr;
    for (t_param_object *p : current_params(hub)) {
        if (!p->owner || !param_hub_is_hubstored(p) || p->parameter_bogus) continue;
        // The blob is refreshed from the owner when there is none yet or when the parameter opts
        // out of blob caching, so the saved value is the owner's current one.
        if (!p->blob_value || p->parameter_noblobcache) {
            long ac = 0;
            t_atom *av = nullptr;
            if (!object_getvalueof_ext(p->owner, &ac, &av, p) && av && ac > 0)
                param_object_parameter_setblobval(p, ac, av);
            sysmem_freeptr(av);
        }
        if (!p->blob_value) continue;
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(p->blob_value, &ac, &av);
        if (ac <= 0 || !av) continue;
        std::vector<t_atom> copy(static_cast<size_t>(ac));
        // Each atom goes through parameter_atom_fix_objects, the same call the blob restore path
        // uses, before being written to the dictionary.
        for (long i = 0; i < ac; ++i) parameter_atom_fix_objects(av + i, &copy[static_cast<size_t>(i)], 0);
        // The dictionary is created lazily, so a hub without blobs yields null and the caller
        // writes no "blob" key.
        if (!d) d = dictionary_new();
        if (d) dictionary_appendatoms(d, p->parameter_longname, ac, copy.data());
    }
    return d;
}

// Maps the long name of each live parameter whose file reference the hub writes to its stored path
// symbol. It returns null when there is none, so no "fileref" key is saved.
t_dictionary *param_hub_getfileref_dictionary(t_param_hub *hub) {
    t_dictionary *d = nullptr;
    for (t_param_object *p : current_params(hub)) {
        if (!fileref_by_hub(p)) continue;
        if (!d) d = dictionary_new();
        if (d) dictionary_appendsym(d, p->parameter_longname, p->parameter_fileref_path);
    }
    return d;
}

// Always regathers under the host lock, then writes one float per live, owned, named parameter in
// index order, plus optional "blob" and "fileref" sub-dictionaries. It returns -1 only for null
// arguments.
long param_hub_saveparamstodictionary(t_param_hub *hub, t_dictionary *dict) {
    if (!hub || !dict) return -1;
    HostLock guard(hub);
    param_hub_gather(hub, 0);
    param_hub_swap_data(hub);
    t_param_hub_data *cd = hub->current;
    for (t_atom_long i = 0; cd && cd->index_array && i < cd->count; ++i) {
        t_param_object *p = cd->index_array[i];
        // The long name is the key that restore looks up, so parameters without one cannot be
        // written.
        if (!p || !param_object_is_live(p) || !p->owner || p->parameter_longname == gensym("")) continue;
        // Hosts read single precision; the file keeps what they will see.
        dictionary_appendfloat(dict, p->parameter_longname, static_cast<float>(p->parameter_automation_value));
    }
    if (t_dictionary *b = param_hub_getblob_dictionary(hub)) dictionary_appenddictionary(dict, gensym("blob"), &b->ob);
    if (t_dictionary *f = param_hub_getfileref_dictionary(hub))
        dictionary_appenddictionary(dict, gensym("fileref"), &f->ob);
    return 0;
}

// Wraps the saved values in a "parameter_values" sub-dictionary of dict. On failure the
// sub-dictionary is freed here and dict is left untouched.
long param_hub_appendtodictionary_value(t_param_hub *hub, t_dictionary *dict) {
    if (!hub || !dict) return -1;
    ensure_gathered(hub);
    t_dictionary *v = dictionary_new();
    if (!v) return -1;
    long r = param_hub_saveparamstodictionary(hub, v);
    if (r == 0)
        dictionary_appenddictionary(dict, gensym("parameter_values"), &v->ob);
    else
        object_free(v);
    return r;
}

// Reads back the sub-dictionary that the save above writes and runs a full restore transaction on
// it. It returns -1 when the sub-dictionary is missing.
long param_hub_restorefromdictionary_value(t_param_hub *hub, t_dictionary *dict) {
    if (!hub || !dict) return -1;
    ensure_gathered(hub);
    t_dictionary *v = nullptr;
    if (dictionary_getdictionary(dict, gensym("parameter_values"), reinterpret_cast<t_object **>(&v)) || !v)
        return -1;
    return param_hub_restoreparamsfromdictionary(hub, v);
}

// Acts only between beginrestore and endrestore. Outside a transaction, or with an out-of-range
// index, a dead parameter or a non-finite value, it does nothing. Otherwise the value is clipped
// and stepped by the parameter, then replaces that parameter's pending entry for endrestore to
// apply.
void param_hub_restore_value_for_index(t_param_hub *hub, t_atom_long index, double value) {
    t_param_hub_data *d = hub ? hub->current : nullptr;
    if (!d || !d->index_array || index < 0 || index >= d->count || !hub->pending) return;
    t_param_object *p = d->index_array[index];
    if (!p || !param_object_is_live(p) || !std::isfinite(value)) return;
    t_atom a;
    atom_setfloat(&a, param_object_clip_and_step(p, value));
    pending_store(hub->pending, p->parameter_longname, 1, &a);
}

// Runs the whole transaction: beginrestore captures starting values, then numeric entries, blobs
// and file references overwrite pending entries, and endrestore applies them. It returns 0 even
// when no key matched.
long param_hub_restoreparamsfromdictionary(t_param_hub *hub, t_dictionary *dict) {
    if (!hub || !dict) return -1;
    HostLock guard(hub);
    param_hub_beginrestore(hub);
    if (t_param_hub_data *d = hub->current) {
        for (t_atom_long i = 0; d->index_array && i < d->count; ++i) {
            t_param_object *p = d->index_array[i];
            if (!p || !param_object_is_live(p)) continue;
            t_atom a;
            // A nonzero result means the key is absent, so a parameter that the dictionary does
            // not mention keeps whatever beginrestore captured for it.
            if (dictionary_getatom(dict, p->parameter_longname, &a)) continue;
            if (atom_gettype(&a) != AT_FLOAT && atom_gettype(&a) != AT_LONG) continue;
            // The automation entry: inside the transaction it only stores.
            param_hub_set_automation_value(hub, i, atom_getfloat(&a), 0, 0, 0);
        }
    }
    t_object *sub = nullptr;
    // Sub-dictionaries are read only when present. A pending table is open at this point, so the
    // blob and fileref setters only replace pending entries.
    if (!dictionary_getdictionary(dict, gensym("blob"), &sub) && sub)
        param_hub_setblob_dictionary(hub, reinterpret_cast<t_dictionary *>(sub));
    sub = nullptr;
    if (!dictionary_getdictionary(dict, gensym("fileref"), &sub) && sub)
        param_hub_setfileref_dictionary(hub, reinterpret_cast<t_dictionary *>(sub));
    // endrestore runs even when nothing matched, so unmentioned parameters are still re-written
    // and the pending table is freed.
    param_hub_endrestore(hub);
    return 0;
}

// *text must be null on entry; on success it receives a sysmem string that the caller frees. The
// temporary dictionary is freed either way.
long param_hub_saveparamstojson(t_param_hub *hub, char **text) {
    if (!hub || !text || *text) return -1;
    t_dictionary *d = dictionary_new();
    if (!d) return -1;
    long r = param_hub_saveparamstodictionary(hub, d) ? -1 : dictionary_to_text(d, text);
    object_free(d);
    return r;
}

// Text that does not parse as a dictionary returns -1 before any transaction begins, so no value
// changes.
long param_hub_restoreparamsfromjson(t_param_hub *hub, const char *text) {
    if (!hub) return -1;
    t_dictionary *d = nullptr;
    if (text_to_dictionary(text, &d)) return -1;
    long r = param_hub_restoreparamsfromdictionary(hub, d);
    object_free(d);
    return r;
}

// Records, for each remote that has a box with a path, its lastindex under that path. A hub with
// no current data writes nothing and still returns 0.
long param_hub_saveremotestodictionary(t_param_hub *hub, t_dictionary *dict) {
    if (!hub || !dict) return -1;
    t_param_hub_data *d = hub->current;
    if (!d) return 0;
    for (t_atom_long i = 0; d->remote_array && i < d->remote_count; ++i) {
        t_object *r = d->remote_array[i];
        t_object *box = nullptr;
        if (!r || object_obex_lookup(r, gensym("#B"), &box) || !box) continue;
        auto *path = reinterpret_cast<t_symbol *>(object_method(box, gensym("getboxpath")));
        if (path) dictionary_appendlong(dict, path, object_attr_getlong(r, gensym("lastindex")));
    }
    return 0;
}

// Same contract as the parameter JSON save: *text must be null and receives a caller-freed string
// on success.
long param_hub_saveremotestojson(t_param_hub *hub, char **text) {
    if (!hub || !text || *text) return -1;
    t_dictionary *d = dictionary_new();
    if (!d) return -1;
    long r = param_hub_saveremotestodictionary(hub, d) ? -1 : dictionary_to_text(d, text);
    object_free(d);
    return r;
}

// Three passes: every remote in the patcher's remote table gets index -1, each saved box path gets
// its saved index, and the current remote array is reordered by lastindex and renumbered from 0.
long param_hub_restoreremotesfromdictionary(t_param_hub *hub, t_dictionary *dict) {
    if (!hub || !dict) return -1;
    t_object *o = nullptr;
    if (hub->patcher && !object_obex_lookup(hub->patcher, gensym("_remote_hash"), &o) && o) {
        // Resetting first means a remote that the dictionary does not mention does not keep an
        // index from before the restore.
        hashtab_methodall(reinterpret_cast<t_hashtab *>(o), gensym("index"), reinterpret_cast<void *>(-1L), nullptr);
    }
    long kc = 0;
    t_symbol **kv = nullptr;
    if (hub->patcher && !dictionary_getkeys(dict, &kc, &kv) && kv) {
        for (long i = 0; i < kc; ++i) {
            t_atom_long idx = 0;
            // Entries that are not integers are skipped, as are paths that no longer resolve to an
            // object.
            if (dictionary_getlong(dict, kv[i], &idx)) continue;
            auto *target = reinterpret_cast<t_object *>(
                object_method(hub->patcher, gensym("getobjectbyboxpath"), kv[i]));
            if (target) object_method(target, gensym("index"), reinterpret_cast<void *>(idx));
        }
        dictionary_freekeys(dict, kc, kv);
    }
    // Without a current remote set there is nothing to re-sort.
    if (t_param_hub_data *d = hub->current; d && d->remote_array && d->remote_count > 0) {
        std::vector<t_object *> v(d->remote_array, d->remote_array + d->remote_count);
        // stable_sort keeps remotes with equal lastindex in their current order, and a null slot
        // sorts as 0. Example: lastindex values 5, -1, 2 sort to -1, 2, 5, and those remotes are
        // then sent 0, 1, 2.
        std::stable_sort(v.begin(), v.end(), [](t_object *a, t_object *b) {
            return (a ? object_attr_getlong(a, gensym("lastindex")) : 0) <
                   (b ? object_attr_getlong(b, gensym("lastindex")) : 0);
        });
        for (size_t i = 0; i < v.size(); ++i) {
            d->remote_array[i] = v[i];
            if (v[i]) object_method(v[i], gensym("index"), reinterpret_cast<void *>(static_cast<t_atom_long>(i)));
        }
    }
    return 0;
}

long param_hub_restoreremotesfromjson(t_param_hub *hub, const char *text) {
    if (!hub) return -1;
    t_dictionary *d = nullptr;
    if (text_to_dictionary(text, &d)) return -1;
    long r = param_hub_restoreremotesfromdictionary(hub, d);
    object_free(d);
    return r;
}

// Inside a restore transaction, the converted blobs only replace pending entries. Outside one,
// they are built in a private table, written to the owners at once, and the table is freed.
// Parameters whose long name is absent from blobdict, or whose entry is empty, are left alone.
long param_hub_setblob_dictionary(t_param_hub *hub, t_dictionary *blobdict) {
    if (!hub || !blobdict) return -1;
    HostLock guard(hub);
    // The choice is made once: the table picked here is used for the whole call.
    const bool open = hub->pending != nullptr;
    t_hashtab *tab = open ? hub->pending : hashtab_new(0);
    if (!tab) return -1;
    std::vector<t_param_object *> stored;
    for (t_param_object *p : current_params(hub)) {
        if (!param_hub_is_hubstored(p)) continue;
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(blobdict, p->parameter_longname, &ac, &av) || ac <= 0 || !av) continue;
        std::vector<t_atom> copy(static_cast<size_t>(ac));
        for (long i = 0; i < ac; ++i) {
            t_atom *c = &copy[static_cast<size_t>(i)];
            // Int and Enum atoms read as floats are rounded back to whole numbers. Example:
            // 3.0000002 becomes 3 and -1.5 becomes -2.
            if ((p->parameter_type == PARAM_TYPE_INT || p->parameter_type == PARAM_TYPE_ENUM) &&
                atom_gettype(av + i) == AT_FLOAT) {
                atom_setlong(c, round_stored_int(atom_getfloat(av + i)));
            } else {
                // The dictionary keeps its own objects: copies are made, and
                // nothing of the source is freed.
                parameter_atom_fix_objects(av + i, c, 0);
            }
        }
        // The copies (dictionaries cloned above) belong to the entry and go
        // with it, whether it is applied, replaced or discarded.
        t_atomarray *entry = atomarray_new(ac, copy.data());
        // If the entry cannot be made, nothing else owns the copies, so they are freed here and
        // the parameter is skipped.
        if (!entry) {
            for (t_atom &c : copy)
                if (atom_gettype(&c) == AT_OBJ && atom_getobj(&c)) object_free(atom_getobj(&c));
            continue;
        }
        atomarray_flags(entry, ATOMARRAY_FLAG_FREECHILDREN);
        // Replacing drops any earlier pending entry for the name, such as the value beginrestore
        // captured.
        hashtab_delete(tab, p->parameter_longname);
        hashtab_store(tab, p->parameter_longname, &entry->ob);
        // stored lists only what entered the table, so the immediate apply below touches no other
        // parameter.
        stored.push_back(p);
    }
    if (!open) {
        for (t_param_object *p : stored) {
            t_object *o = nullptr;
            if (hashtab_lookup(tab, p->parameter_longname, &o) || !o) continue;
            long ac = 0;
            t_atom *av = nullptr;
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(o), &ac, &av);
            set_valueof(p, ac, av);
        }
        object_free(tab);
    }
    return 0;
}

// Valid only inside a restore transaction; without a pending table it returns -1. Each file
// parameter named in filerefdict gets the stored atom as its pending entry, whatever its type, and
// endrestore requires a symbol only for file references the hub writes.
long param_hub_setfileref_dictionary(t_param_hub *hub, t_dictionary *filerefdict) {
    if (!hub || !filerefdict) return -1;
    HostLock guard(hub);
    if (!hub->pending) return -1;
    for (t_param_object *p : current_params(hub)) {
        if (p->parameter_type != PARAM_TYPE_FILE) continue;
        t_atom a;
        if (dictionary_getatom(filerefdict, p->parameter_longname, &a)) continue;
        pending_store(hub->pending, p->parameter_longname, 1, &a);
    }
    return 0;
}

// Opens a transaction with a fresh pending table, seeded with each hub-stored parameter's starting
// value. It also clears restore_done on every owned parameter so that endrestore can mark those it
// reaches.
void param_hub_beginrestore(t_param_hub *hub) {
    if (!hub) return;
    HostLock guard(hub);
    // A pending table left over from an unfinished begin is discarded along with its captured
    // values.
    if (hub->pending) {
        cpost("param hub restore -- recursive restore: THIS IS BAD\n");
        object_free(hub->pending);
        hub->pending = nullptr;
    }
    if (hub->applying) {
        cpost("param hub restore -- recursive restore (inrestore): THIS IS BAD\n");
        // The end of restore applying it is still walking it and frees it.
        hub->applying = nullptr;
    }
    // If the table cannot be made, the hub stays outside a transaction: fileref restores return -1
    // and endrestore only posts.
    hub->pending = hashtab_new(0);
    if (!hub->pending) return;
    for (t_param_object *p : current_params(hub)) {
        if (!p->owner) continue;
        p->restore_done = 0;
        // No plug-in host here: only hub-stored values are captured.
        if (!param_hub_is_hubstored(p)) continue;
        // An enabled initial value is captured only once, and initial_taken then makes later
        // restores capture the owner's current value instead. Example: the first restore seeds
        // from initial_value, and the second from getvalueof.
        if (p->initial_value && p->parameter_initial_enable && !p->initial_taken) {
            long ac = 0;
            t_atom *av = nullptr;
            atomarray_getatoms(p->initial_value, &ac, &av);
            if (ac > 0) pending_store(hub->pending, p->parameter_longname, ac, av);
            p->initial_taken = 1;
        } else {
            long ac = 0;
            t_atom *av = nullptr;
            if (!object_getvalueof(p->owner, &ac, &av) && ac > 0 && av)
                pending_store(hub->pending, p->parameter_longname, ac, av);
            sysmem_freeptr(av);
        }
    }
}

// Applies the pending table to each live, owned parameter of the current set, then frees the table
// and the restore blob.
void param_hub_endrestore(t_param_hub *hub) {
    if (!hub) return;
    HostLock guard(hub);
    if (!hub->pending) {
        cpost("param hub restore -- end restore called without begin: THIS IS BAD\n");
        return;
    }
    // Kept here as well: a nested begin or a discarding host may clear the
    // field while the values below are applied; the table is ours to free.
    t_hashtab *applying = hub->applying = hub->pending;
    hub->pending = nullptr;
    // An empty table skips the walk entirely, so no parameter is re-written or marked done.
    if (hashtab_getsize(applying) > 0) {
        for (t_param_object *p : current_params(hub)) {
            if (!p->owner || !param_object_is_live(p)) continue;
            p->restore_done = 1;
            t_object *o = nullptr;
            // The numeric test relies on the parameter type values up to PARAM_TYPE_ENUM being the
            // numeric ones.
            const bool numeric = p->parameter_type <= PARAM_TYPE_ENUM;
            // With no pending entry, numeric parameters whose invisible flag is not 2 have their
            // current liveval written again, and file parameters their stored path. Other types
            // are left as they are.
            if (hashtab_lookup(applying, p->parameter_longname, &o) || !o) {
                if (numeric) {
                    if (p->parameter_invisible != 2) write_liveval(p, p->parameter_liveval);
                } else if (p->parameter_type == PARAM_TYPE_FILE) {
                    t_atom a;
                    atom_setsym(&a, p->parameter_fileref_path);
                    set_valueof(p, 1, &a);
                }
                continue;
            }
            long ac = 0;
            t_atom *av = nullptr;
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(o), &ac, &av);
            if (ac <= 0 || !av) continue;
            // Numeric parameters without an index take the whole value through valueof. Indexed
            // ones with invisible flag 0 go through the automation path with the first atom. Any
            // other numeric parameter falls through to the final branch.
            if (numeric && p->parameter_index < 0) {
                set_valueof(p, ac, av);
            } else if (numeric && p->parameter_invisible == 0) {
                write_liveval(p, atom_getfloat(av));
            } else if (fileref_by_hub(p)) {
                if (atom_gettype(av) != AT_SYM) continue;
                // Only a symbol is accepted for a hub-written file reference. It is set inside an
                // event context that carries this parameter and the notify flag.
                eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, 0x905 | PARAM_CONTEXT_NOTIFY, nullptr, p);
                set_valueof(p, 1, av);
                eventcontext_end();
            } else {
                set_valueof(p, ac, av);
            }
        }
    }
    // The field is cleared only if a nested begin has not already cleared it; the local pointer is
    // freed either way.
    if (hub->applying == applying) hub->applying = nullptr;
    object_free(applying);
    // The restore blob is released at the end of every transaction that had a pending table, even
    // an empty one.
    sysmem_freeptr(hub->restore_blob);
    hub->restore_blob = nullptr;
    hub->restore_blob_size = 0;
}

// Sets each owned parameter with an enabled initial value back to that value through its own
// parameter_kivoval attribute. No restore transaction is opened.
void param_hub_backtodefault(t_param_hub *hub) {
    if (!hub) return;
    for (t_param_object *p : current_params(hub)) {
        if (!p->owner || !p->parameter_initial_enable || !p->initial_value) continue;
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(p->initial_value, &ac, &av);
        if (ac > 0) object_attr_setvalueof(&p->ob, gensym("parameter_kivoval"), ac, av);
    }
}

// Reads a patcher dictionary's "parameters" for a patcher that is its own
// hub holder: a clone with "#" arguments replaced goes to the hub.
void param_hub_restore_patcher_parameters(t_object *patcher, t_dictionary *patcherdict) {
    t_object *entry = nullptr;
    if (!patcher || !patcherdict || dictionary_getdictionary(patcherdict, gensym("parameters"), &entry) || !entry)
        return;
    // A nested patcher returns here without touching any hub.
    if (jpatcher_get_toppatcher(patcher) != patcher) return;
    // The clone is edited in place, so the caller's dictionary keeps its "#" symbols.
    t_dictionary *copy = dictionary_clone(reinterpret_cast<t_dictionary *>(entry));
    if (!copy) return;
    long argc = 0;
    t_atom *argv = nullptr;
    object_attr_getvalueof(patcher, gensym("arguments"), &argc, &argv);
    long kc = 0;
    t_symbol **kv = nullptr;
    if (argc > 0 && !dictionary_getkeys(copy, &kc, &kv) && kv) {
        for (long i = 0; i < kc; ++i) {
            long ac = 0;
            t_atom *av = nullptr;
            if (dictionary_getatoms(copy, kv[i], &ac, &av) || !av) continue;
            for (long j = 0; j < ac; ++j) {
                if (atom_gettype(av + j) != AT_SYM) continue;
                const char *s = atom_getsym(av + j)->name;
                // Only exactly "#1" to "#9" match. Example: with arguments [10, foo], "#2" becomes
                // foo, "#3" stays because n = 2 is not below argc, and "#10" fails the
                // third-character test.
                if (s[0] != '#' || s[1] < '1' || s[1] > '9' || s[2]) continue;
                long n = s[1] - '1';
                if (n < argc) av[j] = argv[n];
            }
        }
        dictionary_freekeys(copy, kc, kv);
    }
    sysmem_freeptr(argv);
    auto *hub = reinterpret_cast<t_param_hub *>(parameter_get_hub_for_patcher(patcher, 1));
    // restorefromdictionary_patcher stores a clone of its own, so this copy is freed right after.
    if (hub) param_hub_restorefromdictionary_patcher(hub, copy);
    object_free(copy);
}

} // extern "C"
