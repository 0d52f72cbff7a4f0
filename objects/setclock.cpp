/*
 * "setclock": a named, settable time base. Clocks scheduled on a setclock
 * wait in its own list, sorted by due time, and run when the setclock's
 * time passes theirs; that time moves by numbers (pass, add, interp), by
 * its own tick (mul), or by following the external time (ext, smpte).
 *
 * Invariants:
 * - The process-wide list of setclocks is the value bound to "_clox";
 *   new setclocks go to its head.
 * - A name is bound to at most one setclock, its master; later setclocks
 *   of the same name shadow it and forward their input to it. Inert
 *   setclocks (name in use by something else) are not listed.
 * - A clock on a setclock's list (or its held list) has `list` pointing at
 *   the list head, as the scheduler's clocks do, so clock_unset and
 *   clock_free take it off wherever it is. Both lists are known to the
 *   scheduler, whose purge of a freed object's clocks reaches them.
 * - Everything here runs in the scheduler's context; nothing is locked.
 */
#include <cstdint>

#include "kernel/obex_internal.h"
#include "objects/object_helpers.h"
#include "objects/setclock_internal.h"
#include "runtime/sched_internal.h"
#include "runtime/timevalue_internal.h"

using kivo::obex::as_method;
using kivo::obex::from_method;
using kivo::objects::assist_copy;
using kivo::objects::as_outlet;
using kivo::objects::sym;

struct setclock {
    t_object ob;
    t_clock *tick;
    t_clock *scheduled;
    t_clock *held;   // set during a pass for no later than the running clock
    long passes;     // passes running (a clock's callback may start another)
    t_symbol *name;
    t_atom_long mode;
    double time;
    double reference;
    double factor;
    double interval;
    double increment;
    double accumulator;
    double step;
    double base;
    t_setclock *followed;
    t_setclock *next;
    t_setclock *master;
    t_symbol *modesym;
    void *out;
};

namespace {

enum Mode : t_atom_long { NONE = 0, PASS = 1, ADD = 2, EXT = 4, INTERP = 5, MUL = 6, SMPTE = 7 };

constexpr double kJump = 500.0;
constexpr double kUnits = 1024.0;

t_messlist *s_setclock_class = nullptr;
double s_exttime = 0.0;
double s_smptetime = 0.0;

t_setclock *as_sc(t_object *x) { return reinterpret_cast<t_setclock *>(x); }

t_symbol *clox() { return sym("_clox"); }
t_setclock *list_head() { return reinterpret_cast<t_setclock *>(clox()->thing); }
void list_sethead(t_setclock *x) { clox()->thing = reinterpret_cast<t_object *>(x); }

bool is_setclock(t_object *o) { return o && object_classname_compare(o, sym("setclock")); }

bool ticks_by_itself(const t_setclock *x) {
    return x->mode == EXT || x->mode == INTERP || x->mode == MUL || x->mode == SMPTE;
}

double scheduler_now() {
    double now = 0;
    clock_getftime(&now);
    return now;
}

// Sorted by due time, after the clocks due at the same time.
void insert_sorted(t_clock **head, t_clock *c) {
    t_clock **p = head;
    while (*p && (*p)->firetime <= c->firetime) p = &(*p)->next;
    c->next = *p;
    *p = c;
    c->list.store(head, std::memory_order_release);
}

// Runs every clock due by the current time, each seeing its own due time.
// Clocks set meanwhile for the running clock's time or earlier wait in
// `held` until the outermost pass ends, so a clock setting itself again
// without delay runs at the next pass and a pass always ends.
void run_due(t_setclock *x) {
    const double now = x->time;
    ++x->passes;
    while (x->scheduled && x->scheduled->firetime <= now) {
        t_clock *c = x->scheduled;
        x->scheduled = c->next;
        c->next = nullptr;
        c->list.store(nullptr, std::memory_order_release);
        x->time = c->firetime;
        if (c->function) from_method<void (*)(void *)>(c->function)(c->argument);
    }
    if (--x->passes == 0)
        while (t_clock *c = x->held) {
            x->held = c->next;
            insert_sorted(&x->scheduled, c);
        }
    x->time = now;
}

void schedule_tick(t_setclock *x, double delay) {
    setclock_fdelay(reinterpret_cast<t_object *>(x->followed), x->tick, delay);
}

void update_time(t_setclock *x) {
    const double source = setclock_fgettime(reinterpret_cast<t_object *>(x));
    switch (x->mode) {
    case EXT:
    case SMPTE: {
        const double jump = source - x->time;
        if (jump > kJump || jump < -kJump)
            for (t_clock *c = x->scheduled; c; c = c->next) {
                c->firetime += jump;
                c->logicaltime += jump;
            }
        x->time = source;
        break;
    }
    case INTERP: {
        x->accumulator += x->increment;
        const double limit = x->base + x->step - 1;
        const double t = x->accumulator / kUnits;
        x->time = t < limit ? t : limit;
        break;
    }
    case MUL:
        x->time += x->increment;
        x->reference = source;
        break;
    default:
        break;
    }
}

void setclock_tick(t_setclock *x) {
    update_time(x);
    run_due(x);
    if (ticks_by_itself(x)) schedule_tick(x, x->interval);
}

void setup_master(t_setclock *x) {
    if (!x->tick) x->tick = clock_new(x, as_method(setclock_tick));
    x->master = nullptr;
    x->name->thing = reinterpret_cast<t_object *>(x);
    t_symbol *m = x->modesym;
    if (m == sym("") || m == sym("pass"))
        x->mode = PASS;
    else if (m == sym("add"))
        x->mode = ADD;
    else if (m == sym("ext"))
        x->mode = EXT;
    else if (m == sym("interp"))
        x->mode = INTERP;
    else if (m == sym("mul"))
        x->mode = MUL;
    else if (m == sym("smpte"))
        x->mode = SMPTE;
    else {
        error("setclock: no mode %s", m->name);
        x->mode = NONE;
    }
    if (x->mode == EXT || x->mode == SMPTE) {
        x->time = x->reference = 0;
        schedule_tick(x, 0);
    } else if (x->mode == MUL) {
        x->time = x->reference = scheduler_now();
        x->increment = x->interval / x->factor;
        schedule_tick(x, x->interval);
    }
}

t_setclock *target_of(t_setclock *x) { return x->master ? x->master : x; }

void number_in(t_setclock *x, double v) {
    x = target_of(x);
    switch (x->mode) {
    case PASS:
        x->time = v;
        update_time(x);
        run_due(x);
        break;
    case ADD:
        x->time += v;
        update_time(x);
        run_due(x);
        break;
    case INTERP: {
        x->time = x->base + x->step - 1;
        run_due(x);
        x->time += 1;
        x->step = v;
        const double now = scheduler_now();
        double took = now - x->reference;
        if (took <= 0) took = 1;
        x->increment = x->step * x->interval * kUnits / took;
        x->accumulator = kUnits * x->time;
        x->reference = now;
        x->base = x->time;
        schedule_tick(x, 0);
        break;
    }
    case MUL:
        if (v != 0) {
            x->factor = v;
            x->increment = x->interval / x->factor;
            x->accumulator = 0;
        }
        schedule_tick(x, 0);
        break;
    default: // ext and smpte follow their source; inert ones ignore input
        break;
    }
}

void setclock_int(t_setclock *x, t_atom_long v) { number_in(x, static_cast<double>(v)); }
void setclock_float(t_setclock *x, double v) { number_in(x, v); }

void setclock_ft1(t_setclock *x, double v) {
    x = target_of(x);
    x->interval = v < 0.001 ? 0.001 : (v > 50000 ? 50000 : v);
    if (x->mode == MUL) x->increment = x->interval / x->factor;
}

void setclock_set(t_setclock *x, double v) {
    x = target_of(x);
    if (x->mode == NONE) return;
    if (x->mode == PASS || x->mode == ADD)
        x->time = v;
    else
        x->time += v;
    setclock_tick(x);
}

void setclock_reset(t_setclock *x, double v) {
    x = target_of(x);
    if (x->mode != INTERP) return;
    x->time = x->base = v;
    x->accumulator = kUnits * v;
    x->reference = scheduler_now();
}

void setclock_bang(t_setclock *x) {
    const t_setclock *src = target_of(x);
    if (src->mode == NONE) return;
    outlet_float(as_outlet(x->out), src->time);
}

void setclock_clock(t_setclock *x, t_symbol *name) {
    if (x->mode == NONE) return;
    t_setclock *next = nullptr;
    if (name && name != sym("")) {
        if (!is_setclock(name->thing)) {
            object_error(&x->ob, "%s not a setclock", name->name);
            return;
        }
        next = as_sc(name->thing);
    }
    x->followed = next;
    if (ticks_by_itself(x)) {
        clock_unset(x->tick);
        schedule_tick(x, 0);
    }
}

void setclock_mdelay(t_setclock *x, t_clock *c, double ms) { setclock_fdelay(&x->ob, c, ms); }
void setclock_munset(t_setclock *x, t_clock *c) { setclock_unset(&x->ob, c); }

void setclock_print(t_setclock *x) {
    post("setclock %s at %.4f:", x->name ? x->name->name : "", x->time);
    long i = 0;
    for (t_clock *c = x->scheduled; c; c = c->next, ++i)
        post(" %ld time %.4f fun %lx owner %s", i, c->firetime,
             static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(c->function)),
             c->owner ? object_classname(c->owner)->name : "");
}

void setclock_assist(t_setclock *, void *, long msg, long arg, char *dst) {
    if (msg == 1)
        assist_copy(dst, arg == 0 ? " Time Values or Adjustments" : " Time Update Interval");
    else if (msg == 2)
        assist_copy(dst, " Current Time of Clock (bang Message)");
}

void list_remove(t_setclock *x) {
    for (t_setclock **p = reinterpret_cast<t_setclock **>(&clox()->thing); *p; p = &(*p)->next)
        if (*p == x) {
            *p = x->next;
            break;
        }
    x->next = nullptr;
}

void setclock_free(t_setclock *x) {
    kivo::sched::scheduler_removeclocklist(&x->held);
    kivo::sched::scheduler_removeclocklist(&x->scheduled);
    for (t_clock **head : {&x->scheduled, &x->held})
        while (t_clock *c = *head) {
            *head = c->next;
            c->next = nullptr;
            c->list.store(nullptr, std::memory_order_release);
        }
    if (x->tick) {
        clock_unset(x->tick);
        clock_free(x->tick);
        x->tick = nullptr;
    }
    const bool master = x->name && x->name->thing == &x->ob;
    if (master) {
        t_setclock *heir = nullptr;
        for (t_setclock *o = list_head(); o; o = o->next) {
            if (o == x || o->master != x) continue;
            if (!heir) {
                heir = o;
                setup_master(heir);
            } else {
                o->master = heir;
            }
        }
        if (!heir) x->name->thing = nullptr;
    }
    // Setclocks that followed this one lost their tick with its list: they
    // go back to the scheduler rather than keep a dangling source.
    for (t_setclock *o = list_head(); o; o = o->next) {
        if (o == x || o->followed != x) continue;
        o->followed = nullptr;
        if (ticks_by_itself(o) && o->tick) schedule_tick(o, o->interval);
    }
    list_remove(x);
}

void setclock_setup(void *) {
    c_new(sym("setclock"), as_method(setclock_free), sizeof(t_setclock), 0, 0);
    addint(as_method(setclock_int));
    addfloat(as_method(setclock_float));
    addftx(as_method(setclock_ft1), 1);
    addbang(as_method(setclock_bang));
    addmess(as_method(setclock_set), "set", AT_FLOAT, 0);
    addmess(as_method(setclock_clock), "clock", AT_DEFSYM, 0);
    addmess(as_method(setclock_reset), "reset", AT_DEFFLOAT, 0);
    addmess(as_method(setclock_mdelay), "delay", AT_CANT, 0);
    addmess(as_method(setclock_mdelay), "fdelay", AT_CANT, 0);
    addmess(as_method(setclock_munset), "unset", AT_CANT, 0);
    addmess(as_method(setclock_print), "dblclick", AT_CANT, 0);
    addmess(as_method(setclock_assist), "assist", AT_CANT, 0);
    addmess(as_method(stdinletinfo), "inletinfo", AT_CANT, 0);
    kivo::timevalue::setclock_ops_set({
        +[](t_object *x, t_clock *c, double ms) { setclock_fdelay(x, c, ms); },
        +[](t_object *x, t_clock *c) { setclock_unset(x, c); },
        +[](t_object *x) { return setclock_fgettime(x); },
    });
}

} // namespace

namespace kivo::objects {

void setclock_exttime_set(double ms) { s_exttime = ms; }
void setclock_smptetime_set(double ms) { s_smptetime = ms; }

} // namespace kivo::objects

extern "C" {

void *setclock_new(t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv || argv[0].type != AT_SYM || !argv[0].value.w_sym) {
        object_error(gensym("#B")->thing, "setclock: bad arguments");
        return nullptr;
    }
    auto *x = static_cast<t_setclock *>(obj_new(&s_setclock_class, as_method(setclock_setup)));
    if (!x) return nullptr;
    x->tick = nullptr;
    x->scheduled = nullptr;
    x->held = nullptr;
    x->passes = 0;
    kivo::sched::scheduler_addclocklist(&x->scheduled);
    kivo::sched::scheduler_addclocklist(&x->held);
    x->name = argv[0].value.w_sym;
    x->mode = NONE;
    x->time = x->reference = x->increment = x->accumulator = x->step = x->base = 0;
    x->interval = 5;
    x->factor = 1;
    if (argc > 2 && (argv[2].type == AT_FLOAT || argv[2].type == AT_LONG)) {
        const double f = atom_getfloat(&argv[2]);
        x->factor = f == 0 ? 1 : f;
    }
    x->modesym = argc > 1 && argv[1].type == AT_SYM && argv[1].value.w_sym ? argv[1].value.w_sym : sym("");
    x->followed = nullptr;
    x->next = nullptr;
    x->master = nullptr;
    floatin(x, 1);
    x->out = outlet_new(x, "float");
    t_object *bound = x->name->thing;
    if (bound && bound != &x->ob) {
        if (!is_setclock(bound)) {
            object_error(&x->ob, "%s in use", x->name->name);
            return x;
        }
        x->master = as_sc(bound);
    } else {
        setup_master(x);
    }
    x->next = list_head();
    list_sethead(x);
    return x;
}

void setclock_fdelay(t_object *x, t_clock *c, double ms) {
    if (!c) return;
    if (!x) {
        clock_fdelay(c, ms);
        return;
    }
    t_setclock *sc = as_sc(x);
    clock_unset(c);
    c->firetime = c->logicaltime = sc->time + ms;
    insert_sorted(sc->passes > 0 && !(ms > 0) ? &sc->held : &sc->scheduled, c);
}

void setclock_delay(t_object *x, t_clock *c, long ms) { setclock_fdelay(x, c, static_cast<double>(ms)); }

void setclock_unset(t_object *, t_clock *c) { clock_unset(c); }

double setclock_fgettime(t_object *x) {
    if (!x) return scheduler_now();
    const t_setclock *sc = as_sc(x);
    switch (sc->mode) {
    case PASS:
    case ADD:
    case MUL:
        return sc->time;
    case EXT:
        return s_exttime;
    case SMPTE:
        return s_smptetime;
    default:
        return scheduler_now();
    }
}

double setclock_getftime(t_object *x, double *time) {
    const double t = setclock_fgettime(x);
    if (time) *time = t;
    return t;
}

long setclock_gettime(t_object *x) { return static_cast<long>(setclock_fgettime(x)); }

long table_get(t_symbol *name, long ***handle, long *size) {
    if (!name || !name->thing || !object_classname_compare(name->thing, sym("tabledata"))) return -1;
    object_method(name->thing, sym("gettabhandle"), handle);
    object_method(name->thing, sym("getsize"), size);
    return 0;
}

long table_dirty(t_symbol *name) {
    if (!name || !name->thing || !object_classname_compare(name->thing, sym("tabledata"))) return -1;
    object_notify(name->thing, sym("modified"), nullptr);
    return 0;
}

} // extern "C"
