/*
 * Parameter values and timing: the three value domains, the live value
 * written into the box, the ramps advanced by ticks, the data timers.
 *
 * Invariants:
 * - Conversions read the parameter and never change it; they never give
 *   NaN for a finite input, an empty range (min == max) included.
 * - The box is written only inside p->lock and a parameter event context
 *   of setting state 2, so a box setter that calls back sees state 2 and
 *   does not echo.
 * - tick_depth is changed only with atomic adds; while it is nonzero a
 *   new tick returns at once.
 * - A tick allocates nothing once speedlim_clock and defer_qelem exist.
 */
#include "params/param_values.h"
#include "params/param_hub.h"
#include "params/param_access.h"

#include "kernel/obex_internal.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// Stays null until param_datatimers_init registers the class; both creation functions call that
// init lazily, so timers can be made before parameter_init runs.
t_class *s_dataclock_class = nullptr;
t_class *s_dataqelem_class = nullptr;

// Relies on the Float, "Int (0-255)" and Enum type values sorting at or below PARAM_TYPE_ENUM,
// with Blob and File above it.
bool is_numeric(const t_param_object *p) { return p->parameter_type <= PARAM_TYPE_ENUM; }

// NaN counts as below the range, so a garbage value lands on the minimum
// instead of spreading through the live value.
double clamp(double x, double lo, double hi) {
    if (!(x >= lo)) return lo;
    if (x > hi) return hi;
    return x;
}

// Halves go away from zero: 2.5 gives trunc(3.0) = 3, -2.5 gives trunc(-3.0) = -3, and 2.4 gives
// trunc(2.9) = 2.
double round_away(double x) { return std::trunc(x < 0 ? x - 0.5 : x + 0.5); }

// For Enum the range counts items from zero: with enum_count 4 it is 0..3, whatever parameter_mmin
// and parameter_mmax hold.
void range_of(const t_param_object *p, double *lo, double *hi) {
    if (p->parameter_type == PARAM_TYPE_ENUM) {
        *lo = 0;
        *hi = static_cast<double>(p->enum_count - 1);
    } else {
        *lo = p->parameter_mmin;
        *hi = p->parameter_mmax;
    }
}

// Clamps, then bends the normalised position by the power e. With lo 0, hi 100 and e 2, x 50 gives
// 0.5^2 * 100 = 25. With 1/e the same call inverts it: 25 gives 0.25^0.5 * 100 = 50. The early
// return for e 1 or an empty range keeps (x - lo) / 0 from being computed.
double curve(double x, double lo, double hi, double e) {
    x = clamp(x, lo, hi);
    if (e == 1 || hi == lo) return x;
    return lo + std::pow((x - lo) / (hi - lo), e) * (hi - lo);
}

// The box's "valueof" carrier attribute, whose accessors honour the
// setting state (echo value, no call-back in quiet states); a box that
// has none yet (parameter mode not turned on) is reached through its value
// protocol.
void box_set_valueof(t_object *box, double real) {
    t_atom a;
    atom_setfloat(&a, real);
    if (object_attr_get(box, gensym("valueof")))
        object_attr_setvalueof(box, gensym("valueof"), 1, &a);
    else
        object_setvalueof(box, 1, &a);
}

// Reads only the first atom as a float and gives 0 on an error or an empty answer. The array the
// getter allocated is freed even when the getter reported an error.
double box_get_valueof(t_object *box) {
    long ac = 0;
    t_atom *av = nullptr;
    double v = 0;
    t_kivo_err err = object_attr_get(box, gensym("valueof")) ? object_attr_getvalueof(box, gensym("valueof"), &ac, &av)
                                                             : object_getvalueof(box, &ac, &av);
    if (err == KIVO_ERR_NONE && ac > 0 && av) v = atom_getfloat(av);
    if (av) sysmem_freeptr(av);
    return v;
}

// No hub lookup yet: only a hub already cached on the parameter is told.
t_object *hub_of(t_param_object *p) { return p->hub_cache_valid ? p->hub_cache : nullptr; }

// Passes the argument stored by the last param_dataclock_delay, so the callback sees the notify
// state of the delay that actually fired.
void dataclock_fire(t_dataclock *x) {
    if (x->function) x->function(x->owner, x->argument);
}

void dataqelem_fire(t_dataqelem *x) {
    if (x->function) x->function(x->owner, x->argument);
}

// Installed as the class free method, so object_free on a dataclock also frees its clock; a
// dataclock whose clock was never made passes through safely.
void dataclock_free(t_dataclock *x) {
    if (x->clock) clock_free(static_cast<t_clock *>(x->clock));
    x->clock = nullptr;
}

void dataqelem_free(t_dataqelem *x) {
    if (x->qelem) qelem_free(x->qelem);
    x->qelem = nullptr;
}

// Adapts the param_datafn signature: the owner here is the parameter itself, as
// param_object_speedlim_clock_new passes it.
void speedlim_fn(t_object *owner, t_atom_long notify) {
    param_object_speedlim_cfn(reinterpret_cast<t_param_object *>(owner), notify);
}

void defer_fn(t_object *owner, t_atom_long notify) {
    param_object_defer_qfn(reinterpret_cast<t_param_object *>(owner), notify);
}

// One ramp step; true when the ramp moved.
bool advance_ramp(double &value, double &step, double &last, double &remaining, double now) {
    // A zero step means no ramp is running, so the value is left alone.
    if (step == 0) return false;
    double dt = now - last;
    double d = dt > 0 ? (dt < remaining ? dt : remaining) : 0;
    value += d == 0 ? step : step * d;
    remaining -= d;
    last = now;
    // Example: step 0.01 per ms, remaining 50, last 0. A tick at now 20 adds 0.2 and leaves 30
    // remaining. A tick at now 80 is capped at 30, adds 0.3 and ends the ramp. The negated test
    // also ends it when remaining is NaN.
    if (!(remaining > 0)) step = 0;
    return true;
}

bool is_stored_value(const t_param_object *p) {
    // No host here: a File parameter never runs inside a host device.
    if (is_numeric(p)) return p->parameter_invisible == 1;
    // A Blob or File value is kept in blob_value unless parameter_invisible is 2; a numeric one
    // only when it is 1.
    if (p->parameter_invisible == 2) return false;
    return p->parameter_type == PARAM_TYPE_BLOB || p->parameter_type == PARAM_TYPE_FILE;
}

} // namespace

extern "C" {

// ---- data timers

t_kivo_err param_datatimers_init(void) {
    // Each class is created and registered once in the nobox namespace. If dataclock fails,
    // dataqelem is not attempted, and the next call retries the missing one.
    if (!s_dataclock_class) {
        t_class *c = class_new("dataclock", nullptr, kivo::obex::as_method(dataclock_free),
                               sizeof(t_dataclock), nullptr, 0);
        if (!c) return KIVO_ERR_GENERIC;
        class_register(gensym("nobox"), c);
        s_dataclock_class = c;
    }
    if (!s_dataqelem_class) {
        t_class *c = class_new("dataqelem", nullptr, kivo::obex::as_method(dataqelem_free),
                               sizeof(t_dataqelem), nullptr, 0);
        if (!c) return KIVO_ERR_GENERIC;
        class_register(gensym("nobox"), c);
        s_dataqelem_class = c;
    }
    return KIVO_ERR_NONE;
}

t_dataclock *param_dataclock_new_withscheduler(t_object *owner, param_datafn function,
                                               t_scheduler *scheduler) {
    if (!s_dataclock_class) param_datatimers_init();
    // The second test catches a failed init, so allocation never runs with a null class.
    if (!s_dataclock_class) return nullptr;
    auto *x = static_cast<t_dataclock *>(object_alloc(s_dataclock_class));
    if (!x) return nullptr;
    x->owner = owner;
    x->function = function;
    x->argument = 0;
    // A null scheduler falls back to the default clock.
    x->clock = scheduler ? clock_new_withscheduler(x, kivo::obex::as_method(dataclock_fire), scheduler)
                         : clock_new(x, kivo::obex::as_method(dataclock_fire));
    // object_free here runs dataclock_free, which accepts the null clock.
    if (!x->clock) {
        object_free(x);
        return nullptr;
    }
    return x;
}

t_dataqelem *param_dataqelem_new(t_object *owner, param_datafn function) {
    if (!s_dataqelem_class) param_datatimers_init();
    if (!s_dataqelem_class) return nullptr;
    auto *x = static_cast<t_dataqelem *>(object_alloc(s_dataqelem_class));
    if (!x) return nullptr;
    x->owner = owner;
    x->function = function;
    x->argument = 0;
    x->qelem = qelem_new(x, kivo::obex::as_method(dataqelem_fire));
    if (!x->qelem) {
        object_free(x);
        return nullptr;
    }
    return x;
}

t_dataclock *param_object_speedlim_clock_new(t_param_object *p, t_scheduler *scheduler) {
    return param_dataclock_new_withscheduler(reinterpret_cast<t_object *>(p), speedlim_fn, scheduler);
}

// The argument is stored before scheduling so that the fire sees this call's value; a null timer
// is ignored.
void param_dataclock_delay(t_dataclock *c, t_atom_long argument, double ms) {
    if (!c) return;
    c->argument = argument;
    clock_fdelay(static_cast<t_clock *>(c->clock), ms);
}

void param_dataclock_unset(t_dataclock *c) {
    if (c) clock_unset(static_cast<t_clock *>(c->clock));
}

void param_dataqelem_set(t_dataqelem *q, t_atom_long argument) {
    if (!q) return;
    q->argument = argument;
    qelem_set(q->qelem);
}

// ---- conversions

void param_object_range(t_param_object *p, double *lo, double *hi) { range_of(p, lo, hi); }

double param_object_linear2real(t_param_object *p, double x) {
    if (!is_numeric(p)) return x;
    double lo, hi;
    range_of(p, &lo, &hi);
    return curve(x, lo, hi, p->parameter_exponent);
}

// Uses the reciprocal exponent so the curve inverts linear2real. An exponent of 0 is passed
// through as 0 to avoid dividing by zero.
double param_object_real2linear(t_param_object *p, double x) {
    if (!is_numeric(p)) return x;
    double lo, hi;
    range_of(p, &lo, &hi);
    double e = p->parameter_exponent;
    return curve(x, lo, hi, e == 0 ? e : 1.0 / e);
}

// The position is clamped to 0..1, spread linearly over the range, then bent by the curve.
// Non-Float types round: an Enum with 4 items at d 0.5 gives 1.5, which rounds to 2.
double param_object_distance2real(t_param_object *p, double d) {
    if (!is_numeric(p)) return d;
    double lo, hi;
    range_of(p, &lo, &hi);
    double r = param_object_linear2real(p, lo + clamp(d, 0, 1) * (hi - lo));
    if (p->parameter_type != PARAM_TYPE_FLOAT) r = round_away(r);
    return r;
}

double param_object_real2distance(t_param_object *p, double x) {
    if (!is_numeric(p)) return x;
    double lo, hi;
    range_of(p, &lo, &hi);
    // An empty range answers position 0 instead of 0/0.
    if (hi == lo) return 0;
    return (param_object_real2linear(p, clamp(x, lo, hi)) - lo) / (hi - lo);
}

// Example: range 0..10 with 3 steps gives s = 5, so 7 snaps to 5 and 7.5 snaps to 10. Enum is only
// clamped, since its range already counts whole items.
double param_object_clip_and_step(t_param_object *p, double x) {
    if (!is_numeric(p)) return x;
    double lo, hi;
    range_of(p, &lo, &hi);
    x = clamp(x, lo, hi);
    if (p->parameter_type == PARAM_TYPE_ENUM) return x;
    if (p->parameter_steps >= 2 && hi != lo) {
        double s = (hi - lo) / static_cast<double>(p->parameter_steps - 1);
        return lo + s * round_away((x - lo) / s);
    }
    return x;
}

// ---- live value

double param_object_parameter_do_liveval_set(t_param_object *p, double x) {
    if (!is_numeric(p)) return x;
    double v = param_object_clip_and_step(p, x);
    // Rounds again because stepping can leave fractions: 4 steps on 0..10 gives 3.33, stored as 3.
    if (p->parameter_type != PARAM_TYPE_FLOAT) v = round_away(v);
    p->parameter_liveval = v;
    return v;
}

// Without an owner box nothing is stored. In the TO_BOX or ECHO state the call is the box
// answering a write, so returning here stops the recursion.
t_kivo_err param_object_parameter_liveval_setter(t_param_object *p, double x) {
    if (!is_numeric(p) || !p->owner) return KIVO_ERR_NONE;
    long state = param_get_setting_state(p);
    if (state == PARAM_STATE_TO_BOX || state == PARAM_STATE_ECHO) return KIVO_ERR_NONE;
    double v = param_object_parameter_do_liveval_set(p, x);
    // The host lock before the parameter's region, as a host call takes
    // them: what the box does with the value may set another parameter.
    kivo::params::HostLock host(reinterpret_cast<t_param_hub *>(hub_of(p)));
    // The setting state opens after the lock is taken and its event context ends before the lock
    // is released, so the box write sits wholly inside both.
    critical_enter(p->lock);
    param_begin_setting_state(p, PARAM_STATE_TO_BOX, param_get_notify_state(p));
    // The box receives the real value, not the linear one held in parameter_liveval.
    box_set_valueof(p->owner, param_object_linear2real(p, v));
    eventcontext_end();
    critical_exit(p->lock);
    return KIVO_ERR_NONE;
}

void param_object_parameter_setliveval(t_param_object *p, double x) {
    if (!p->owner || !p->loaded) return;
    param_object_parameter_liveval_setter(p, x);
    // The hub is told even when the setter returned early because of the setting state.
    param_hub_update_values_for_param(hub_of(p), p);
}

void param_hub_update_values_for_param(t_object *hub, t_param_object *p) {
    // The automation entry and the blob hand-over to a host come with the host.
    if (!hub || !p) return;
    auto *h = reinterpret_cast<t_param_hub *>(hub);
    // Blob changes are handled before the value-change notice.
    param_hub_handle_blobchanged(h, p);
    param_hub_valuechanged(h, p);
}

t_kivo_err parameter_atom_fix_objects(t_atom *src, t_atom *dst, long do_free) {
    // Non-object atoms are copied as they are.
    if (atom_gettype(src) != AT_OBJ) {
        *dst = *src;
        return KIVO_ERR_NONE;
    }
    auto *o = static_cast<t_object *>(atom_getobj(src));
    t_symbol *cls = o ? object_classname(o) : nullptr;
    // A string object becomes a symbol; with do_free the string is freed after its text has been
    // interned.
    if (cls == gensym("string")) {
        const char *text = string_getptr(reinterpret_cast<t_string *>(o));
        atom_setsym(dst, gensym(text ? text : ""));
        if (do_free) object_free(o);
    } else if (cls == gensym("dictionary")) {
        // A reference is held on the dictionary while it is cloned. The clone, not the source,
        // goes into dst; a failed clone and any other object class both give the empty symbol.
        object_retain(o);
        t_dictionary *copy = dictionary_clone(reinterpret_cast<t_dictionary *>(o));
        object_release(o);
        if (copy) {
            atom_setobj(dst, copy);
        } else {
            atom_setsym(dst, gensym(""));
        }
    } else {
        atom_setsym(dst, gensym(""));
    }
    return KIVO_ERR_NONE;
}

void param_object_parameter_setblobval(t_param_object *p, long count, t_atom *atoms) {
    if (!is_stored_value(p)) return;
    // The new array is built before the old one is touched, so an allocation failure keeps the
    // stored value.
    t_atomarray *fresh = atomarray_new(0, nullptr);
    if (!fresh) return; // the old value stays
    atomarray_flags(fresh, ATOMARRAY_FLAG_FREECHILDREN);
    for (long i = 0; atoms && i < count; i++) {
        t_atom copy;
        // do_free 0 leaves the caller's atoms untouched; dictionaries are cloned into the new
        // array.
        parameter_atom_fix_objects(&atoms[i], &copy, 0);
        atomarray_appendatom(fresh, &copy);
    }
    t_atomarray *old = p->blob_value;
    p->blob_value = fresh;
    if (old) object_free(old);
}

// ---- timing

t_kivo_err param_object_tick(t_param_object *p, long force, double now) {
    // tick_depth is nonzero only while tick_finish writes the live value, so a tick started by
    // that write returns here instead of re-entering.
    if (!p->loaded || std::atomic_ref<int32_t>(p->tick_depth).load() != 0) return KIVO_ERR_NONE;
    double elapsed = now - p->last_tick;
    if (elapsed == 0 && !force) return KIVO_ERR_NONE;
    // Truncation means a backward jump of under 1 ms, such as -0.5, is not taken as a reset.
    if (std::trunc(elapsed) < 0) {
        // The scheduler's time went back (a reset): measure from zero, not
        // from a future that will not come.
        p->last_tick = 0;
        elapsed = now;
    }
    auto *limiter = reinterpret_cast<t_dataclock *>(p->speedlim_clock);
    // Any pending speed-limit delay is cancelled; it is scheduled again below if the limit still
    // holds the value back.
    param_dataclock_unset(limiter);
    bool moved = advance_ramp(p->parameter_automation_value, p->automation_step, p->automation_last,
                              p->automation_remaining, now);
    // tick_pending keeps a movement that a held-back tick did not write, so a later tick with no
    // movement still finishes it.
    if (moved) p->tick_pending = 1;
    bool modulated = advance_ramp(p->parameter_modulation_value, p->modulation_step, p->modulation_last,
                                  p->modulation_remaining, now);
    if (modulated) p->tick_pending = 1;
    if (!modulated && !moved && !force && !p->tick_pending) return KIVO_ERR_NONE;
    long notify = param_get_notify_state(p);
    if (notify) {
        // No speed-limit clock until the load pass makes one: the limit
        // cannot hold the value back, so it is written now.
        if (limiter && p->parameter_speedlim > elapsed) {
            // Example: speed limit 50 ms and 20 ms elapsed delay the write by 30 ms, carrying the
            // notify state to the clock.
            param_dataclock_delay(limiter, notify, p->parameter_speedlim - elapsed);
            return KIVO_ERR_NONE;
        }
        // Quiet ticks (notify 0) skip both the speed limit and the deferral and write at once.
        if (p->parameter_defer && !systhread_ismainthread()) {
            param_object_defer_set(p, notify);
            return KIVO_ERR_NONE;
        }
    }
    return param_object_tick_finish(p, now);
}

// Mixes the automation value a with the modulation m inside parameter_lmin..lmax. With lo 0, hi
// 10, a 3, m 1: unipolar gives 3 (unclamped), bipolar gives 3 + 3 = 6, additive gives 3 + 5 = 8,
// and absolute gives 4. An unknown mode uses a.
t_kivo_err param_object_tick_finish(t_param_object *p, double now) {
    p->last_tick = now;
    double a = p->parameter_automation_value;
    double m = p->parameter_modulation_value;
    double lo = p->parameter_lmin, hi = p->parameter_lmax;
    double v = a;
    switch (p->parameter_modmode) {
    case PARAM_MOD_UNIPOLAR:
        v = lo * (0.5 - 0.5 * m) + a * (0.5 * m + 0.5);
        break;
    case PARAM_MOD_BIPOLAR: {
        // Bipolar scales m by the distance to the nearer end of the range, so m at ±1 reaches at
        // most that end.
        double d = a <= (lo + hi) / 2 ? a - lo : hi - a;
        v = clamp(a + d * m, lo, hi);
        break;
    }
    case PARAM_MOD_ADDITIVE:
        v = clamp(a + (hi - lo) / 2 * m, lo, hi);
        break;
    case PARAM_MOD_ABSOLUTE:
        v = clamp(a + m, lo, hi);
        break;
    default:
        break;
    }
    // The counter is raised around the write so that ticks caused by the box's reaction return
    // early; it is cleared with atomic operations.
    std::atomic_ref<int32_t> depth(p->tick_depth);
    depth.fetch_add(1);
    param_object_parameter_setliveval(p, v);
    depth.fetch_sub(1);
    p->tick_pending = 0;
    return KIVO_ERR_NONE;
}

void param_object_speedlim_cfn(t_param_object *p, t_atom_long notify) {
    // When the speed-limit clock fires, a deferring parameter goes through the qelem; any other
    // finishes at once.
    if (p->parameter_defer) {
        param_object_defer_set(p, notify);
    } else {
        param_object_do_defer_qelem(p, notify);
    }
}

void param_object_defer_set(t_param_object *p, t_atom_long notify) {
    // The qelem is created on first use. If creation fails, this write is dropped and the next
    // call tries again.
    if (!p->defer_qelem) {
        p->defer_qelem = reinterpret_cast<t_object *>(param_dataqelem_new(reinterpret_cast<t_object *>(p), defer_fn));
        if (!p->defer_qelem) return;
    }
    param_dataqelem_set(reinterpret_cast<t_dataqelem *>(p->defer_qelem), notify);
}

// Finishes the tick at the parameter's own scheduler time, inside an OUTSIDE setting state that
// carries the notify value.
void param_object_do_defer_qelem(t_param_object *p, t_atom_long notify) {
    double now = 0;
    object_getftime(reinterpret_cast<t_object *>(p), &now);
    param_begin_setting_state(p, PARAM_STATE_OUTSIDE, notify);
    param_object_tick_finish(p, now);
    eventcontext_end();
}

void param_object_defer_qfn(t_param_object *p, t_atom_long notify) { param_object_do_defer_qelem(p, notify); }

// ---- host exchange

t_kivo_err object_parameter_value_set(t_object *box, long mode, double *position, double *real,
                                      long from_box) {
    if (!box || !position || !real) return KIVO_ERR_NONE;
    // No carrier attribute yet: the parameter is found under the box's
    // "_parameter" extension entry.
    t_object *found = nullptr;
    object_obex_lookup(box, gensym("_parameter"), &found);
    auto *p = reinterpret_cast<t_param_object *>(found);
    // Modes outside 0..4, or a box without a parameter, do nothing.
    if (!p || mode < 0 || mode > PARAM_VALUE_FROM_REAL_QUIET) return KIVO_ERR_NONE;
    long state = param_get_setting_state(p);
    // TO_BOX means the box is reacting to a write this parameter started, so it is ignored.
    if (state == PARAM_STATE_TO_BOX) return KIVO_ERR_NONE;
    long notify = mode != PARAM_VALUE_FROM_POSITION_QUIET && mode != PARAM_VALUE_FROM_REAL_QUIET;
    // A negative state means no setting context is open: a host gesture begins and the context
    // opens as OUTSIDE. Otherwise the current state is kept.
    if (state < 0) param_object_host_gesture_begin(p);
    param_begin_setting_state(p, state < 0 ? long{PARAM_STATE_OUTSIDE} : state, notify);
    if (from_box) p->changing_from_box = 1;
    t_kivo_err result = KIVO_ERR_NONE;
    t_object *owner = p->owner;
    double lo, hi;
    range_of(p, &lo, &hi);
    // The position comes straight from the linear live value, with an empty range giving 0.
    auto position_of_live = [&] { return hi == lo ? 0.0 : (p->parameter_liveval - lo) / (hi - lo); };
    // After setting the automation value, both outputs are read back: real from the box and
    // position from the new live value.
    auto automate = [&](double linear) {
        param_object_set_automation_value(p, linear);
        if (owner) *real = box_get_valueof(owner);
        *position = position_of_live();
    };
    if (is_numeric(p)) {
        switch (mode) {
        case PARAM_VALUE_FROM_REAL:
        case PARAM_VALUE_FROM_REAL_QUIET:
            // In the ECHO state only the position is converted, the value is left alone, and -1 is
            // returned.
            if (state == PARAM_STATE_ECHO) {
                *position = param_object_real2distance(p, *real);
                result = -1;
            } else {
                automate(param_object_real2linear(p, *real));
            }
            break;
        case PARAM_VALUE_QUERY:
            *position = position_of_live();
            if (owner) *real = box_get_valueof(owner);
            break;
        // Covers FROM_POSITION and FROM_POSITION_QUIET: the position is taken to real, then to
        // linear, before automating.
        default: {
            double r = param_object_distance2real(p, *position);
            if (state == PARAM_STATE_ECHO) {
                *real = r;
                result = -1;
            } else {
                automate(param_object_real2linear(p, r));
            }
            break;
        }
        }
    } else {
        switch (mode) {
        case PARAM_VALUE_FROM_REAL:
        case PARAM_VALUE_FROM_REAL_QUIET:
            // Blob and File parameters write the real value straight into the box and always
            // report position 0; the position modes return -1.
            if (state != PARAM_STATE_ECHO && owner) box_set_valueof(owner, *real);
            *position = 0;
            break;
        case PARAM_VALUE_QUERY:
            if (owner) *real = box_get_valueof(owner);
            *position = 0;
            break;
        default:
            result = -1;
            break;
        }
    }
    p->changing_from_box = 0;
    eventcontext_end();
    return result;
}

// ---- display

long param_object_display_enabled(t_param_object *p, t_symbol *name) {
    // Returns 1 when the named attribute should be shown. A bogus parameter shows nothing.
    if (!p || !name || p->parameter_bogus) return 0;
    const char *n = name->name;
    auto is = [n](const char *s) { return std::strcmp(n, s) == 0; };
    // A read-only parameter shows only its names and order.
    if (p->readonly && !is("parameter_longname") && !is("parameter_shortname") && !is("parameter_order")) return 0;
    // No host here: the box never runs inside a host device.
    if (is("parameter_mapping_index")) return 0;
    if (is("parameter_type")) return p->parameter_type_enable ? 1 : 0;
    // No carrier attribute yet: its "invisible", "inspector" and "disabled"
    // attribute-attributes cannot hide anything.
    if (is_numeric(p)) return 1;
    static const char *const file_names[] = {"parameter_longname", "parameter_order", "parameter_linknames",
                                             "parameter_kivoval", "parameter_initial_enable",
                                             "parameter_initial"};
    static const char *const blob_names[] = {"parameter_shortname", "parameter_longname", "parameter_order",
                                             "parameter_linknames", "parameter_kivoval", "parameter_invisible",
                                             "parameter_initial_enable", "parameter_initial", "parameter_path"};
    bool listed = false;
    if (p->parameter_type == PARAM_TYPE_FILE) {
        // The short-circuit stops comparing once one name matches.
        for (const char *s : file_names) listed = listed || is(s);
    } else if (p->parameter_type == PARAM_TYPE_BLOB) {
        for (const char *s : blob_names) listed = listed || is(s);
    }
    if (!listed) return 0;
    // Initial and current values are hidden when their first atom is an object, such as a
    // dictionary.
    if (is("parameter_initial") || is("parameter_kivoval")) {
        const t_atom *first = nullptr;
        long ac = 0;
        t_atom *av = nullptr;
        // The first atom is copied out because the array holding it is freed below.
        t_atom got{};
        if (is("parameter_initial")) {
            if (p->initial_value && atomarray_getatoms(p->initial_value, &ac, &av) == KIVO_ERR_NONE && ac > 0)
                first = av;
        } else if (p->owner) {
            long gac = 0;
            t_atom *gav = nullptr;
            if (object_getvalueof(p->owner, &gac, &gav) == KIVO_ERR_NONE && gac > 0 && gav) {
                got = gav[0];
                first = &got;
            }
            if (gav) sysmem_freeptr(gav);
        }
        if (first && atom_gettype(first) == AT_OBJ) return 0;
    }
    return 1;
}

} // extern "C"
