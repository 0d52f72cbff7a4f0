/*
 * The hub as a host sees it: the parameter list by index, automation and
 * modulation with ramps, the tick, the blob, file references, focus and
 * gestures, and what the hub asks of the host's objects (the plug
 * interface and plug device, taken once when the hub is made).
 *
 * Invariants:
 * - Every host call holds the hub's host lock; gathers, swaps and restores
 *   hold it too, so a data set or touched array a host call is reading is
 *   never replaced under it. Notifications never take the lock: what they
 *   change (index-array entries) is written atomically.
 * - A parameter reached through the hub is used only after it was
 *   published as the hub's hazard and found in the live registry (see
 *   param_hub_host_forget in param_hub.cpp).
 * - Outside a restore transaction the automation path (set, schedule,
 *   tick, write) allocates nothing: the touched arrays are sized at gather
 *   time and slots are addressed by hub_slot.
 * - Without a plug interface nothing is written to an automation output;
 *   without a plug device no focus, blob, file-reference or gesture notice
 *   is sent.
 *
 * Touched arrays, per tick:
 *   current = A --tick--> current = B, A walked, then cleared --tick--> ...
 * A gather made during a tick retires both arrays; they are freed when the
 * outermost tick ends.
 */
#include "params/param_hub.h"
#include "params/param_load.h"
#include "params/param_values.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "kivo/atomarray.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/eventcontext.h"
#include "kivo/hashtab.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/linklist.h"
#include "kivo/obex.h"
#include "kivo/object.h"
#include "kivo/parameters.h"
#include "kivo/post.h"
#include "kivo/qelem.h"
#include "kivo/sched.h"
#include "kivo/sysmem.h"
#include "kivo/systhread.h"

static_assert(sizeof(t_param_automation_record) == 40, "the host reads 40-byte records");
static_assert(offsetof(t_param_automation_record, index) == 8 && offsetof(t_param_automation_record, value) == 16 &&
                  offsetof(t_param_automation_record, reserved) == 24,
              "the host reads fields at fixed offsets");

namespace {

using kivo::classhelp::M;

// Symbols a host thread uses, made once on the main thread: gensym of a
// new text would allocate.
struct HubSyms {
    t_symbol *automationoutput, *audiobuffer, *server_getschedtime, *write, *param_automate, *param_modulate;
    t_symbol *getdevicestate, *getparameterstate, *focus, *deviceselected, *fileref_changed, *getplugdevice;
    t_symbol *devicestatechanged, *focusgained, *select, *valueof, *filerefprogress, *decodemode, *empty;
};
HubSyms s_hub_syms;

void make_syms() {
    s_hub_syms = HubSyms{gensym("automationoutput"), gensym("audiobuffer"),      gensym("server_getschedtime"),
             gensym("write"),            gensym("param_automate"),   gensym("param_modulate"),
             gensym("getdevicestate"),   gensym("getparameterstate"), gensym("focus"),
             gensym("deviceselected"),   gensym("fileref_changed"),  gensym("getplugdevice"),
             gensym("devicestatechanged"), gensym("focusgained"),    gensym("select"),
             gensym("valueof"),          gensym("filerefprogress"),  gensym("decodemode"),
             gensym("")};
}

using kivo::params::HostLock;
using kivo::params::ensure_gathered;
using kivo::params::items;
using kivo::params::name_table;
using kivo::params::pending_store;

// Publishes p as the hub's hazard for a scope (restoring an outer one, for
// host calls nested on one thread) and asks whether p still lives.
struct Hazard {
    t_param_hub *hub;
    void *prev, *prev_thread;
    bool live;
    Hazard(t_param_hub *h, t_param_object *p) : hub(h) {
        std::atomic_ref<void *> hz(hub->host_hazard), th(hub->host_hazard_thread);
        prev = hz.load();
        prev_thread = th.load();
        th.store(reinterpret_cast<void *>(systhread_self()));
        hz.store(p);
        live = p && param_object_is_live(p);
    }
    ~Hazard() {
        std::atomic_ref<void *>(hub->host_hazard).store(prev);
        std::atomic_ref<void *>(hub->host_hazard_thread).store(prev_thread);
    }
    Hazard(const Hazard &) = delete;
    Hazard &operator=(const Hazard &) = delete;
};

// The parameter at a valid host index (see the header), or null. The
// caller holds the host lock and still publishes the hazard.
t_param_object *at_index(t_param_hub *hub, t_atom_long index) {
    t_param_hub_data *d = hub->current;
    if (index < 0 || !d || !d->index_array || index >= d->count) return nullptr;
    return std::atomic_ref<t_param_object *>(d->index_array[index]).load(std::memory_order_acquire);
}

// A host call on the parameter at an index: the host lock, the parameter,
// and its hazard published; false when there is no live parameter there.
struct HostParam {
    HostLock lock;
    t_param_object *p;
    Hazard hz;
    HostParam(t_param_hub *hub, t_atom_long index) : lock(hub), p(at_index(hub, index)), hz(hub, p) {}
    explicit operator bool() const { return hz.live; }
};

t_symbol *hub_sym_of(const char *s) { return s ? gensym(s) : s_hub_syms.empty; }

// A notify bit for the tick to use: that of the innermost context for p on
// this thread, 1 when none is open.

char notify_now(t_param_object *p) { return param_get_notify_state(p) ? 1 : 0; }

void clear_selection(t_param_hub *hub) {
    t_param_object *s = hub->selected;
    if (s && param_object_is_live(s) && s->parameter_focus) s->parameter_focus = 0;
    hub->selected = nullptr;
}

// A file-reference parameter by long name in the current table, with an
// owner; null otherwise.
t_param_object *fileref_named(t_param_hub *hub, t_symbol *name) {
    t_param_hub_data *d = hub->current;
    t_object *o = nullptr;
    if (!d || !d->fileref_table || !name || hashtab_lookup(d->fileref_table, name, &o) || !o) return nullptr;
    auto *p = reinterpret_cast<t_param_object *>(o);
    if (!param_object_is_live(p) || p->parameter_longname != name || !p->owner) return nullptr;
    return p;
}

std::vector<t_param_touched_array *> *retired_of(t_param_hub *hub) {
    return static_cast<std::vector<t_param_touched_array *> *>(hub->retired);
}

void free_retired(t_param_hub *hub) {
    if (auto *r = retired_of(hub)) {
        for (t_param_touched_array *a : *r) sysmem_freeptr(a);
        delete r;
        hub->retired = nullptr;
    }
}

t_param_touched_array *touched_new(t_atom_long n) {
    if (n < 0) n = 0;
    const size_t bytes = sizeof(t_param_touched_array) + sizeof(t_param_touched_slot) * static_cast<size_t>(n);
    auto *a = reinterpret_cast<t_param_touched_array *>(sysmem_newptrclear(static_cast<long>(bytes)));
    if (!a) return nullptr;
    a->capacity = n;
    a->slots = reinterpret_cast<t_param_touched_slot *>(a + 1);
    return a;
}

// ---- messages: the parameter list by index

t_atom_long msg_getparamcount(t_param_hub *hub, long *count) {
    if (!count) return 0;
    HostLock g(hub);
    ensure_gathered(hub, false);
    *count = hub->current && hub->current->count > 0 ? static_cast<long>(hub->current->count) : 0;
    return 0;
}

template <bool Short>
t_atom_long getname(t_param_hub *hub, t_atom_long index, char **name) {
    if (!name) return -1;
    *name = nullptr;
    HostParam hp(hub, index);
    if (!hp) return -1;
    t_param_object *p = hp.p;
    t_symbol *s = Short ? p->parameter_shortname : p->parameter_longname;
    if (!s) return -1;
    *name = const_cast<char *>(s->name);
    return 0;
}

t_atom_long msg_getparamtype(t_param_hub *hub, t_atom_long index, int *type) {
    if (!type) return -1;
    *type = -1;
    HostParam hp(hub, index);
    if (!hp) return -1;
    t_param_object *p = hp.p;
    *type = p->parameter_type;
    return 0;
}

t_atom_long msg_getparamvaluerange(t_param_hub *hub, t_atom_long index, float *lo, float *hi) {
    if (!lo || !hi) return -1;
    *lo = *hi = 0;
    HostParam hp(hub, index);
    if (!hp) return -1;
    t_param_object *p = hp.p;
    if (p->parameter_type == PARAM_TYPE_ENUM) {
        *lo = 0;
        *hi = static_cast<float>(p->enum_count - 1);
    } else {
        *lo = static_cast<float>(p->parameter_mmin);
        *hi = static_cast<float>(p->parameter_mmax);
    }
    return 0;
}

t_atom_long msg_getparammodmode(t_param_hub *hub, t_atom_long index, int *mode) {
    if (!mode) return -1;
    *mode = 0;
    HostParam hp(hub, index);
    if (!hp) return -1;
    t_param_object *p = hp.p;
    if (p->parameter_type == PARAM_TYPE_FLOAT)
        *mode = p->parameter_modmode;
    else if (p->parameter_type == PARAM_TYPE_INT)
        *mode = p->parameter_modmode == PARAM_MOD_ABSOLUTE ? PARAM_MOD_ABSOLUTE : PARAM_MOD_NONE;
    return 0;
}

t_atom_long msg_getparammodrange(t_param_hub *hub, t_atom_long index, float *lo, float *hi) {
    if (!lo || !hi) return -1;
    *lo = *hi = 0;
    HostParam hp(hub, index);
    if (!hp) return -1;
    t_param_object *p = hp.p;
    *lo = static_cast<float>(p->parameter_modmin);
    *hi = static_cast<float>(p->parameter_modmax);
    return 0;
}

t_atom_long msg_getparamdefault(t_param_hub *hub, t_atom_long index, float *value, int *has) {
    if (!value || !has) return -1;
    *value = 0;
    *has = 0;
    HostParam hp(hub, index);
    if (!hp) return -1;
    t_param_object *p = hp.p;
    *has = 1;
    *value = static_cast<float>(param_object_real2linear(p, p->parameter_liveval));
    return 0;
}

t_atom_long msg_getparamcurrentvalue(t_param_hub *hub, t_atom_long index, double *value) {
    if (!value) return -1;
    HostParam hp(hub, index);
    if (!hp) return -1;
    t_param_object *p = hp.p;
    *value = param_object_real2linear(p, p->parameter_liveval);
    return 0;
}

t_atom_long msg_getparamvalue(t_param_hub *hub, t_atom_long index, float *value) {
    HostParam hp(hub, index);
    if (!hp) return -1;
    t_param_object *p = hp.p;
    if (p->owner && value) *value = static_cast<float>(p->parameter_automation_value);
    return 0;
}

// value: by address (doubles do not travel as words).
t_atom_long msg_getparamvaluestring(t_param_hub *hub, t_atom_long index, char **text, double *value) {
    if (!text) return -1;
    *text = const_cast<char *>("");
    HostParam hp(hub, index);
    if (!hp) return -1;
    t_param_object *p = hp.p;
    *text = const_cast<char *>(param_object_parameter_string_get(p, nullptr, value ? *value : 0.0));
    return 0;
}

t_atom_long msg_getstringparamvalue(t_param_hub *hub, t_atom_long index, float *value, char *text) {
    if (!value) return -1;
    *value = 0;
    HostParam hp(hub, index);
    if (!hp) return -1;
    t_param_object *p = hp.p;
    *value = static_cast<float>(param_object_parameter_value_get(p, text ? text : ""));
    return 0;
}

t_atom_long msg_paramautomationstate(t_param_hub *hub, t_atom_long index, t_atom_long bits, t_atom_long on) {
    HostLock g(hub);
    t_param_object *p = at_index(hub, index);
    Hazard hz(hub, p);
    if (!hz.live) return 0;
    if (on)
        p->parameter_automation_state |= static_cast<int32_t>(bits);
    else
        p->parameter_automation_state &= ~static_cast<int32_t>(bits);
    return 0;
}

t_atom_long msg_assignment_changed(t_param_hub *hub, t_atom_long index, t_atom_long kind, char *text) {
    HostLock g(hub);
    t_param_object *p = at_index(hub, index);
    Hazard hz(hub, p);
    if (!hz.live) return 0;
    t_symbol *s = hub_sym_of(text);
    if (kind == 1)
        p->parameter_assignment_text_midi = s;
    else if (kind == 2)
        p->parameter_assignment_text_key = s;
    else if (kind == 3)
        p->parameter_assignment_text_macro = s;
    return 0;
}

t_atom_long msg_getmaxautomappingindex(t_param_hub *hub, long *largest) {
    if (!largest) return 0;
    *largest = 0;
    HostLock g(hub);
    for (t_param_object *p : items(hub->current ? hub->current->params : nullptr)) {
        Hazard hz(hub, p);
        if (hz.live && p->parameter_mapping_index > *largest) *largest = static_cast<long>(p->parameter_mapping_index);
    }
    return 0;
}

t_atom_long msg_getautomappingindices(t_param_hub *hub, t_atom_long first, t_atom_long count, t_atom_long fill,
                                      int *values) {
    if (!values || count <= 0) return 0;
    for (t_atom_long i = 0; i < count; ++i) values[i] = static_cast<int>(fill);
    HostLock g(hub);
    for (t_param_object *p : items(hub->current ? hub->current->params : nullptr)) {
        Hazard hz(hub, p);
        if (!hz.live) continue;
        const t_atom_long m = p->parameter_mapping_index;
        // Written as a difference so that a huge first or count cannot wrap.
        if (m >= first && m - first < count) values[m - first] = static_cast<int>(p->parameter_index);
    }
    return 0;
}

t_atom_long msg_automappingindexexists(t_param_hub *hub, t_atom_long index, long *exists) {
    if (!exists) return 0;
    *exists = 0;
    HostLock g(hub);
    for (t_param_object *p : items(hub->current ? hub->current->params : nullptr)) {
        Hazard hz(hub, p);
        if (hz.live && p->parameter_mapping_index == index) {
            *exists = 1;
            break;
        }
    }
    return 0;
}

// ---- device state and selection

t_atom_long msg_devicestate(t_param_hub *hub, t_atom_long bits, t_atom_long on) {
    HostLock g(hub);
    const uint32_t old = hub->device_state;
    if (on)
        hub->device_state |= static_cast<uint32_t>(bits);
    else
        hub->device_state &= ~static_cast<uint32_t>(bits);
    if (hub->device_state == old) return 0;
    const auto state = static_cast<t_ptr_int>(hub->device_state);
    for (t_param_object *p : items(hub->current ? hub->current->params : nullptr)) {
        Hazard hz(hub, p);
        if (hz.live) object_notify(p, s_hub_syms.devicestatechanged, reinterpret_cast<void *>(state));
    }
    return 0;
}

t_atom_long msg_getdevicestate(t_param_hub *hub) {
    if (hub->plug_device) {
        t_atom rv;
        atom_setlong(&rv, 0);
        object_method_typed(hub->plug_device, s_hub_syms.getdevicestate, 0, nullptr, &rv);
        if (atom_gettype(&rv) == AT_LONG) hub->device_state = static_cast<uint32_t>(atom_getlong(&rv));
    }
    return static_cast<t_atom_long>(hub->device_state);
}

void msg_wantsfocus(t_param_hub *hub, t_param_object *p) {
    clear_selection(hub);
    if (!p || !param_object_is_live(p)) return;
    p->parameter_focus = 1;
    hub->selected = p;
    if (!hub->plug_device) return;
    if (p->parameter_index == -1)
        object_method(hub->plug_device, s_hub_syms.deviceselected);
    else
        object_method(hub->plug_device, s_hub_syms.focus, reinterpret_cast<void *>(p->parameter_index));
}

void msg_unselectdevice(t_param_hub *hub) { clear_selection(hub); }

void msg_boxclicked(t_param_hub *hub, t_object *box) { param_hub_box_clicked(hub, box); }

t_atom_long msg_is_in_endrestorepreset(t_param_hub *hub) {
    return hub->plug_device && object_parameter_is_in_endrestorepreset(hub->plug_device) ? 1 : 0;
}

// ---- blob, restore and file references

t_atom_long msg_getblob(t_param_hub *hub, char **bytes, long *size) { return param_hub_getblob(hub, bytes, size); }
t_atom_long msg_setblob(t_param_hub *hub, char *bytes, t_atom_long size) {
    return param_hub_setblob(hub, bytes, static_cast<long>(size));
}

void msg_blobtest(t_param_hub *hub) {
    HostLock g(hub);
    param_hub_beginrestore(hub);
    char *bytes = nullptr;
    long size = 0;
    if (!param_hub_getblob(hub, &bytes, &size) && bytes) param_hub_setblob(hub, bytes, size);
    param_hub_endrestore(hub);
}

void msg_endrestorepreset(t_param_hub *hub) {
    HostLock g(hub);
    t_eventcontext *ec =
        eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, 0x904 | PARAM_CONTEXT_NOTIFY, nullptr, hub->plug_device);
    param_hub_endrestore(hub);
    if (ec) eventcontext_end();
}

void msg_endrestorepreset_invalid(t_param_hub *hub) {
    HostLock g(hub);
    if (!hub->pending) return;
    object_free(hub->pending);
    hub->pending = nullptr;
    // An end of restore that is applying now frees its own table.
    hub->applying = nullptr;
    sysmem_freeptr(hub->restore_blob);
    hub->restore_blob = nullptr;
    hub->restore_blob_size = 0;
}

t_atom_long msg_getfilerefcount(t_param_hub *hub, long *count) {
    if (!count) return 0;
    HostLock g(hub);
    if (!hub->current || hub->current->fileref_count == -1) {
        param_hub_gather(hub, 0);
        param_hub_swap_data(hub);
    }
    const t_atom_long n = hub->current ? hub->current->fileref_count : 0;
    *count = n > 0 ? static_cast<long>(n) : 0;
    return 0;
}

t_atom_long msg_getfilerefname(t_param_hub *hub, t_atom_long index, char **name) {
    if (!name) return 0;
    *name = const_cast<char *>("");
    HostLock g(hub);
    t_param_hub_data *d = hub->current;
    if (!d || !d->fileref_list || index < 0 || index >= d->fileref_count) return 0;
    auto *p = static_cast<t_param_object *>(linklist_getindex(d->fileref_list, index));
    Hazard hz(hub, p);
    if (hz.live && p->parameter_longname) *name = const_cast<char *>(p->parameter_longname->name);
    return 0;
}

void set_fileref(t_param_hub *hub, t_param_object *p, t_symbol *path, t_symbol *dname, t_symbol *dpath) {
    p->parameter_fileref_path = path;
    p->parameter_fileref_displayname = dname;
    p->parameter_fileref_displaypath = dpath;
    t_atom a;
    atom_setsym(&a, path);
    if (hub->pending) {
        pending_store(hub->pending, p->parameter_longname, 1, &a);
        return;
    }
    t_eventcontext *ec = eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, 0x905 | PARAM_CONTEXT_NOTIFY, nullptr, p);
    object_setvalueof(p->owner, 1, &a);
    if (ec) eventcontext_end();
}

t_atom_long msg_openfileref(t_param_hub *hub, char *name, char *displayname, char *displaypath, char *path) {
    HostLock g(hub);
    t_param_object *p = name ? fileref_named(hub, gensym(name)) : nullptr;
    Hazard hz(hub, p);
    if (hz.live) set_fileref(hub, p, hub_sym_of(path), hub_sym_of(displayname), hub_sym_of(displaypath));
    return 0;
}

t_atom_long msg_clearfileref(t_param_hub *hub, char *name) {
    HostLock g(hub);
    t_param_object *p = name ? fileref_named(hub, gensym(name)) : nullptr;
    Hazard hz(hub, p);
    if (hz.live) set_fileref(hub, p, s_hub_syms.empty, s_hub_syms.empty, s_hub_syms.empty);
    return 0;
}

t_atom_long msg_filerefprogress(t_param_hub *hub, char *name, t_atom_long progress) {
    HostLock g(hub);
    t_param_object *p = name ? fileref_named(hub, gensym(name)) : nullptr;
    Hazard hz(hub, p);
    if (hz.live) object_attr_setlong(p->owner, s_hub_syms.filerefprogress, progress);
    return 0;
}

t_atom_long msg_filerefdecodemode(t_param_hub *hub, char *name, long *mode) {
    HostLock g(hub);
    t_param_object *p = name ? fileref_named(hub, gensym(name)) : nullptr;
    Hazard hz(hub, p);
    if (hz.live && mode) *mode = static_cast<long>(object_attr_getlong(p->owner, s_hub_syms.decodemode));
    return 0;
}

// ---- automation

double arg(const double *v) { return v ? *v : 0.0; }

t_atom_long msg_setautomationvalue(t_param_hub *hub, t_atom_long index, double *value, double *time, double *ramp,
                                   double *extra) {
    if (value) param_hub_set_automation_value(hub, index, *value, arg(time), arg(ramp), arg(extra));
    return 0;
}

t_atom_long msg_setmodulationvalue(t_param_hub *hub, t_atom_long index, double *value, double *time, double *ramp,
                                   double *extra) {
    if (value) param_hub_set_modulation_value(hub, index, *value, arg(time), arg(ramp), arg(extra));
    return 0;
}

t_atom_long msg_tick(t_param_hub *hub) {
    param_hub_tick(hub);
    return 0;
}

void gesture(t_param_hub *hub, float value) {
    if (hub->plug_interface && param_hub_is_in_host(hub)) param_hub_write_param_automation(hub, PARAM_HUB_GESTURE_INDEX, value);
}
void msg_begingesture(t_param_hub *hub) { gesture(hub, 1.0f); }
void msg_endgesture(t_param_hub *hub) { gesture(hub, 0.0f); }

void msg_setsr(t_param_hub *hub, double *sr) {
    if (!sr) return;
    hub->sr = *sr;
    // A rate of 0 (or garbage) gives no milliseconds per sample rather than infinity.
    hub->msr = std::isfinite(*sr) && *sr > 0 ? 1000.0 / *sr : 0.0;
}

// One ramp entry: the fields of automation or of modulation.
struct Ramp {
    double &value, &step, &last, &remaining;
};

// Sets a ramp towards v, ticking the parameter at once when no ramp is asked
// for and the value is due.
void start_ramp(t_param_object *p, Ramp r, double v, double time, double ramp, double now) {
    const double delta = v - r.value;
    r.step = delta == 0 ? 0 : ramp != 0 ? delta / ramp : delta;
    r.remaining = ramp;
    r.last = time;
    // Due now (or late): the whole step is taken at once; a value stamped
    // for later waits in the touched array for the first tick at or after
    // its time.
    if (ramp == 0 && time <= now) param_object_tick(p, 0, now);
}

// Bad host input: a NaN or infinite value is ignored; a ramp that is
// negative or not finite counts as no ramp.
bool sane(double value, double &ramp, double &time) {
    if (!std::isfinite(value)) return false;
    if (!std::isfinite(ramp) || ramp < 0) ramp = 0;
    if (!std::isfinite(time)) time = 0;
    return true;
}

} // namespace

extern "C" {

long param_hub_set_automation_value(t_param_hub *hub, t_atom_long index, double value, double time, double ramp,
                                    double extra) {
    if (!hub || !sane(value, ramp, time)) return 0;
    HostLock g(hub);
    t_param_object *p = at_index(hub, index);
    Hazard hz(hub, p);
    if (!hz.live) return 0;
    const double v = param_object_clip_and_step(p, value);
    if (hub->pending) {
        t_atom a;
        atom_setfloat(&a, v);
        pending_store(hub->pending, p->parameter_longname, 1, &a);
        return 0;
    }
    double now = 0;
    object_getftime(&p->ob, &now);
    start_ramp(p, {p->parameter_automation_value, p->automation_step, p->automation_last, p->automation_remaining},
               v, time, ramp, now);
    if (p->autoclient_count) {
        t_param_automation_notification rec = {time, static_cast<long>(index), v, ramp, extra};
        object_notify(p, s_hub_syms.param_automate, &rec);
    }
    param_hub_schedule_param_change(hub, p);
    return 0;
}

long param_hub_set_modulation_value(t_param_hub *hub, t_atom_long index, double value, double time, double ramp,
                                    double extra) {
    if (!hub || !sane(value, ramp, time)) return 0;
    HostLock g(hub);
    if (hub->pending) return 0;
    t_param_object *p = at_index(hub, index);
    Hazard hz(hub, p);
    if (!hz.live) return 0;
    double now = 0;
    object_getftime(&p->ob, &now);
    start_ramp(p, {p->parameter_modulation_value, p->modulation_step, p->modulation_last, p->modulation_remaining},
               value, time, ramp, now);
    if (p->autoclient_count) {
        t_param_automation_notification rec = {time, static_cast<long>(index), value, ramp, extra};
        object_notify(p, s_hub_syms.param_modulate, &rec);
    }
    param_hub_schedule_param_change(hub, p);
    return 0;
}

void param_hub_schedule_param_change(t_param_hub *hub, t_param_object *p) {
    if (!hub || !p) return;
    HostLock g(hub);
    t_param_touched_array *t = hub->touched_current;
    const t_atom_long s = p->hub_slot;
    // A parameter gathered out of the list since it was indexed has no slot.
    if (!t || s < 0 || s >= t->capacity || t->slots[s].param || !param_hub_slot_holds(hub, p)) return;
    t->slots[s].param = p;
    t->slots[s].notify = notify_now(p);
    ++t->count;
}

void param_hub_tick(t_param_hub *hub) {
    if (!hub) return;
    HostLock g(hub);
    t_param_hub_data *d = hub->current;
    t_param_touched_array *old = hub->touched_current;
    if (!d || d->count <= 0 || !old || old->count <= 0) return;
    t_param_touched_array *next = old == hub->touched_a ? hub->touched_b : hub->touched_a;
    if (!next) return;
    hub->touched_current = next;
    ++hub->ticking;
    bool have_now = false;
    double now = 0;
    for (t_atom_long i = 0; i < old->capacity; ++i) {
        t_param_touched_slot slot = old->slots[i];
        if (!slot.param) continue;
        old->slots[i] = t_param_touched_slot{};
        t_param_object *p = slot.param;
        Hazard hz(hub, p);
        // Freed since it was scheduled (its memory may even hold another
        // parameter by now), or gathered out of the list: not ours to tick.
        if (!hz.live || !param_hub_slot_holds(hub, p)) continue;
        if (!have_now) {
            object_getftime(&p->ob, &now);
            have_now = true;
        }
        // A ramp stamped for later is not started before its time.
        if ((p->automation_step != 0 && p->automation_last > now) ||
            (p->modulation_step != 0 && p->modulation_last > now)) {
            param_hub_schedule_param_change(hub, p);
            continue;
        }
        t_eventcontext *ec = eventcontext_begin(PARAM_EVENTCONTEXT_CLASS,
                                                PARAM_CONTEXT_BASE | (slot.notify ? PARAM_CONTEXT_NOTIFY : 0), nullptr, p);
        param_object_tick(p, 0, now);
        if (p->automation_step != 0 || p->modulation_step != 0) param_hub_schedule_param_change(hub, p);
        if (ec) eventcontext_end();
    }
    old->count = 0;
    if (--hub->ticking == 0) free_retired(hub);
}

long param_hub_write_param_automation(t_param_hub *hub, t_atom_long index, float value) {
    if (!hub || !hub->plug_interface) return -1;
    auto *out = static_cast<t_object *>(object_method(hub->plug_interface, s_hub_syms.automationoutput));
    if (!out) return -1;
    t_param_automation_record rec = {};
    if (auto *buffer = static_cast<t_object *>(object_method(hub->plug_interface, s_hub_syms.audiobuffer)))
        object_method(buffer, s_hub_syms.server_getschedtime, &rec.time);
    rec.index = static_cast<int64_t>(index);
    rec.value = value;
    if (!object_method(out, s_hub_syms.write, reinterpret_cast<void *>(1), reinterpret_cast<void *>(1), &rec)) {
        cpost("create_param_automation: parambuffer is full!\n");
        return -1;
    }
    return 0;
}

long param_hub_create_param_automation(t_param_hub *hub, t_param_object *p) {
    if (!hub || !p || !hub->plug_interface) return -1;
    // Called from value changes that may sit inside notifications: no host
    // lock here, and the index array is only checked, never followed.
    t_param_hub_data *d = std::atomic_ref<t_param_hub_data *>(hub->current).load();
    const t_atom_long i = p->parameter_index;
    if (!d || !d->index_array || i < 0 || i >= d->count) return -1;
    return param_hub_write_param_automation(hub, i, static_cast<float>(p->parameter_automation_value));
}

void param_hub_gather_automation_state(t_param_hub *hub) {
    if (!hub || !hub->plug_device) return;
    for (t_atom_long i = 0;; ++i) {
        t_param_object *p = nullptr;
        t_object *device = nullptr;
        {
            HostLock g(hub);
            t_param_hub_data *d = hub->current;
            if (!d || i >= d->count) return;
            p = at_index(hub, i);
            if (!p || !param_object_is_live(p)) return;
            device = param_object_get_plugdevice(p);
        }
        if (!device) return; // the first parameter decides; the others share its device
        t_atom a, rv;
        atom_setlong(&a, i);
        atom_setlong(&rv, 0);
        object_method_typed(device, s_hub_syms.getparameterstate, 1, &a, &rv);
        // The device may have freed the hub or the parameter while it answered.
        if (!param_hub_is_live(hub) || !param_object_is_live(p)) return;
        p->parameter_automation_state = atom_gettype(&rv) == AT_LONG ? static_cast<int32_t>(atom_getlong(&rv)) : 0;
    }
}

void param_hub_handle_blobchanged(t_param_hub *hub, t_param_object *p) {
    if (!hub || !p || !param_hub_is_hubstored(p) || hub->pending || hub->applying || !p->changing_from_box ||
        !hub->plug_device || hub->setting_blob || !hub->blobchanged_qelem)
        return;
    qelem_set(hub->blobchanged_qelem);
}

long param_hub_getblob(t_param_hub *hub, char **bytes, long *size) {
    if (!hub) return -1;
    HostLock g(hub);
    sysmem_freeptr(hub->host_blob);
    hub->host_blob = nullptr;
    hub->host_blob_size = 0;
    if (!bytes || !size) return -1;
    *bytes = nullptr;
    *size = 0;
    char *block = nullptr;
    long n = 0;
    if (hub->pending && hub->restore_blob) {
        n = static_cast<long>(hub->restore_blob_size);
        block = reinterpret_cast<char *>(sysmem_newptr(n));
        if (block) std::memcpy(block, hub->restore_blob, static_cast<size_t>(n));
    } else if (t_dictionary *d = param_hub_getblob_dictionary(hub)) {
        t_handle h = nullptr;
        object_method(d, gensym("serializeblob"), &h);
        if (h && *h) {
            n = static_cast<long>(sysmem_handlesize(h));
            block = n > 0 ? reinterpret_cast<char *>(sysmem_newptr(n)) : nullptr;
            if (block) std::memcpy(block, *h, static_cast<size_t>(n));
        }
        if (h) sysmem_freehandle(h);
        object_free(d);
    }
    if (!block) return -1;
    hub->host_blob = block;
    hub->host_blob_size = n;
    *bytes = block;
    *size = n;
    return 0;
}

long param_hub_setblob(t_param_hub *hub, const char *bytes, long size) {
    if (!hub || !bytes || size <= 0) return 0;
    HostLock g(hub);
    if (hub->pending) {
        // The hub may be handed its own block back ("blobtest"): copy first.
        void *copy = sysmem_newptr(size);
        if (copy) std::memcpy(copy, bytes, static_cast<size_t>(size));
        sysmem_freeptr(hub->restore_blob);
        hub->restore_blob = copy;
        hub->restore_blob_size = copy ? size : 0;
    }
    // The reader reads up to a terminating zero, which a host's bytes need
    // not have: it gets a terminated copy.
    auto *text = reinterpret_cast<char *>(sysmem_newptr(size + 1));
    t_dictionary *d = text ? dictionary_new() : nullptr;
    if (d) {
        std::memcpy(text, bytes, static_cast<size_t>(size));
        text[size] = '\0';
        hub->setting_blob = 1;
        const auto err = reinterpret_cast<t_ptr_int>(
            object_method(d, gensym("deserializeblob"), reinterpret_cast<void *>(static_cast<t_ptr_int>(size)), text));
        if (err == 0) param_hub_setblob_dictionary(hub, d);
        hub->setting_blob = 0;
        object_free(d);
    }
    sysmem_freeptr(text);
    return 0;
}

void param_hub_fileref_changed(t_param_hub *hub, t_symbol *longname, t_symbol *path) {
    if (!hub || !longname || !hub->plug_device) return;
    {
        HostLock g(hub);
        t_param_hub_data *d = hub->current;
        t_object *o = nullptr;
        if (!d || !d->fileref_table || hashtab_lookup(d->fileref_table, longname, &o) || !o) return;
        auto *p = reinterpret_cast<t_param_object *>(o);
        if (!param_object_is_live(p) || p->parameter_longname != longname) return;
    }
    t_atom a[2];
    atom_setsym(a, longname);
    atom_setsym(a + 1, path ? path : s_hub_syms.empty);
    object_method_typed(hub->plug_device, s_hub_syms.fileref_changed, 2, a, nullptr);
}

long param_hub_is_in_host(t_param_hub *hub) {
    if (!hub || !hub->patcher) return 0;
    t_object *device = nullptr;
    object_method(hub->patcher, s_hub_syms.getplugdevice, &device);
    if (!device) return 0;
    t_symbol *c = object_classname(device);
    return c == gensym("kdl_device") || c == gensym("hostowner") ? 1 : 0;
}

void param_hub_box_clicked(t_param_hub *hub, t_object *box) {
    if (!hub) return;
    t_object *x = box ? jbox_get_object(box) : nullptr;
    if (!x) {
        clear_selection(hub);
    } else {
        const bool focusable = my_object_getmethod(x, s_hub_syms.focusgained) != nullptr;
        t_class *c = object_class(x);
        // Such an object reports its own focus when it gets it.
        if (focusable && c && (c->flags & CLASS_FLAG_UIOBJECT) && object_parameter_is_parameter(x)) return;
        clear_selection(hub);
        t_object *patcher = nullptr;
        if (!focusable && !object_obex_lookup(x, gensym("#P"), &patcher) && patcher)
            if (t_object *view = jpatcher_get_firstview(patcher)) object_method(view, s_hub_syms.select);
    }
    if (hub->plug_device) object_method(hub->plug_device, s_hub_syms.deviceselected);
}

void param_hub_touched_alloc(t_param_hub *hub, t_atom_long n) {
    if (!hub) return;
    HostLock g(hub);
    t_param_touched_array *a = touched_new(n);
    t_param_touched_array *b = touched_new(n);
    if (hub->ticking) {
        // The tick below us walks one of them: they go when it ends.
        auto *r = retired_of(hub);
        if (!r) hub->retired = r = new (std::nothrow) std::vector<t_param_touched_array *>;
        if (r) {
            r->push_back(hub->touched_a);
            r->push_back(hub->touched_b);
        }
    }
    if (!a || !b) {
        sysmem_freeptr(a);
        sysmem_freeptr(b);
        a = b = nullptr; // nothing is scheduled until a gather succeeds
    }
    // Ramps still running go on in the new arrays, at their new slots (the
    // gather has just given them out).
    if (t_param_touched_array *was = hub->touched_current; was && a) {
        for (t_atom_long i = 0; i < was->capacity && was->count > 0; ++i) {
            t_param_object *p = was->slots[i].param;
            if (!p || !param_object_is_live(p) || !param_hub_slot_holds(hub, p)) continue;
            const t_atom_long s = p->hub_slot;
            if (s < a->capacity && !a->slots[s].param) {
                a->slots[s] = was->slots[i];
                ++a->count;
            }
        }
    }
    if (!hub->ticking) {
        sysmem_freeptr(hub->touched_a);
        sysmem_freeptr(hub->touched_b);
    }
    hub->touched_a = a;
    hub->touched_b = b;
    hub->touched_current = a;
}

void param_hub_touched_free(t_param_hub *hub) {
    if (!hub) return;
    sysmem_freeptr(hub->touched_a);
    sysmem_freeptr(hub->touched_b);
    hub->touched_a = hub->touched_b = hub->touched_current = nullptr;
    free_retired(hub);
}

void param_hub_host_addmethods(t_class *c) {
    make_syms();
    struct {
        method m;
        const char *name;
    } const table[] = {
        {M(msg_getparamcount), "getparamcount"},
        {M(getname<false>), "getparamname"},
        {M(getname<true>), "getparamshortname"},
        {M(msg_getparamtype), "getparamtype"},
        {M(msg_getparamvaluerange), "getparamvaluerange"},
        {M(msg_getparammodmode), "getparammodmode"},
        {M(msg_getparammodrange), "getparammodrange"},
        {M(msg_getparamdefault), "getparamdefault"},
        {M(msg_getparamcurrentvalue), "getparamcurrentvalue"},
        {M(msg_getparamvalue), "getparamvalue"},
        {M(msg_getparamvaluestring), "getparamvaluestring"},
        {M(msg_getstringparamvalue), "getstringparamvalue"},
        {M(msg_paramautomationstate), "paramautomationstate"},
        {M(msg_assignment_changed), "assignment_changed"},
        {M(msg_getmaxautomappingindex), "getmaxautomappingindex"},
        {M(msg_getautomappingindices), "getautomappingindices"},
        {M(msg_automappingindexexists), "automappingindexexists"},
        {M(msg_devicestate), "devicestate"},
        {M(msg_getdevicestate), "getdevicestate"},
        {M(msg_wantsfocus), "wantsfocus"},
        {M(msg_unselectdevice), "unselectdevice"},
        {M(msg_boxclicked), "boxclicked"},
        {M(msg_is_in_endrestorepreset), "is_in_endrestorepreset"},
        {M(msg_getblob), "getblob"},
        {M(msg_setblob), "setblob"},
        {M(msg_blobtest), "blobtest"},
        {M(msg_endrestorepreset), "endrestorepreset"},
        {M(msg_endrestorepreset_invalid), "endrestorepreset_invalid"},
        {M(msg_getfilerefcount), "getfilerefcount"},
        {M(msg_getfilerefname), "getfilerefname"},
        {M(msg_openfileref), "openfileref"},
        {M(msg_clearfileref), "clearfileref"},
        {M(msg_filerefprogress), "filerefprogress"},
        {M(msg_filerefdecodemode), "filerefdecodemode"},
        {M(msg_setautomationvalue), "setautomationvalue"},
        {M(msg_setmodulationvalue), "setmodulationvalue"},
        {M(msg_tick), "tick"},
        {M(msg_begingesture), "begingesture"},
        {M(msg_endgesture), "endgesture"},
        {M(msg_setsr), "setsr"},
    };
    for (const auto &e : table) class_addmethod(c, e.m, e.name, AT_CANT, 0);
}

} // extern "C"
