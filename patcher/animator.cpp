/*
 * The patcher animator (see animator.h).
 *
 * Invariants:
 *   - the clock is set exactly while tasks are queued (it may fire once
 *     more after the last one was cancelled and then finds none);
 *   - a task is in the list from its addtask until its final call or its
 *     cancelling, and its memory is freed when it leaves the list.
 *
 * An "animate" call may cancel tasks (a cord that frees itself at its end
 * cancels its own), add tasks or both, so a tick walks a snapshot of the
 * list and, before touching a task of the snapshot, checks that it is still
 * queued and is still the same task (serial number), not a new one that
 * got the memory of a cancelled one.
 */
#include "patcher/animator.h"

#include <unordered_set>
#include <vector>

#include "kernel/obex_internal.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/obex.h"
#include "kivo/sysmem.h"

using kivo::obex::as_method;

namespace {

t_class *s_animator_class = nullptr;
t_symbol *s_animate = nullptr;
t_symbol *s_extension_key = nullptr;
unsigned long s_task_serial = 0;

// Delay between ticks: about 30 a second.
constexpr long kTickInterval = 33;

void *animator_alloc(t_object *patcher) { return jpatcheranimator_new(patcher); }

std::vector<t_jpatcheranimatortask *> tasks_of(t_jpatcheranimator *x) {
    std::vector<t_jpatcheranimatortask *> out(static_cast<size_t>(linklist_getsize(x->tasks)));
    if (!out.empty())
        out.resize(static_cast<size_t>(
            linklist_makearray(x->tasks, reinterpret_cast<void **>(out.data()), static_cast<long>(out.size()))));
    return out;
}

void remove_task(t_jpatcheranimator *x, t_jpatcheranimatortask *t) {
    linklist_deleteobject(x->tasks, t);
    ++x->removals;
}

} // namespace

extern "C" {

void jpatcheranimator_initclass(void) {
    if (s_animator_class) return;
    t_class *c = class_new("jpatcheranimator", as_method(animator_alloc), as_method(jpatcheranimator_free),
                           sizeof(t_jpatcheranimator), nullptr, AT_CANT, 0);
    class_register(gensym("nobox"), c);
    s_animate = gensym("animate");
    s_extension_key = gensym("##patcheranimator##");
    s_animator_class = c;
}

t_jpatcheranimator *jpatcheranimator_new(t_object *patcher) {
    jpatcheranimator_initclass();
    auto *x = static_cast<t_jpatcheranimator *>(object_alloc(s_animator_class));
    if (!x) return nullptr;
    x->patcher = patcher;
    x->clock = clock_new(x, as_method(jpatcheranimator_tick));
    x->tasks = linklist_new();
    if (!x->clock || !x->tasks) {
        object_free(x);
        return nullptr;
    }
    clock_set_mainthread(x->clock, 1);
    linklist_flags(x->tasks, LINKLIST_FLAG_MEMORY);
    x->now = 0;
    x->removals = 0;
    return x;
}

void jpatcheranimator_free(t_jpatcheranimator *x) {
    if (!x) return;
    if (x->clock) {
        clock_unset(x->clock);
        clock_free(x->clock);
        x->clock = nullptr;
    }
    if (x->tasks) {
        object_free(x->tasks);
        x->tasks = nullptr;
    }
}

t_jpatcheranimator *jpatcheranimator_get(t_object *patcher) {
    if (!patcher) return nullptr;
    jpatcheranimator_initclass();
    t_object *found = nullptr;
    if (object_obex_lookup(patcher, s_extension_key, &found) == KIVO_ERR_NONE && found)
        return reinterpret_cast<t_jpatcheranimator *>(found);
    t_jpatcheranimator *x = jpatcheranimator_new(patcher);
    if (!x) return nullptr;
    object_obex_store(patcher, s_extension_key, &x->ob);
    return x;
}

long jpatcheranimator_addtask(t_jpatcheranimator *x, t_object *object, void *data, double duration) {
    if (!x || !x->tasks) return 0;
    auto *t = reinterpret_cast<t_jpatcheranimatortask *>(sysmem_newptrclear(sizeof(t_jpatcheranimatortask)));
    if (!t) return static_cast<long>(linklist_getsize(x->tasks));
    t->start = systimer_gettime();
    t->animate = object ? my_object_getmethod(object, s_animate) : nullptr;
    t->object = object;
    t->data = data;
    t->duration = duration;
    t->serial = ++s_task_serial;
    if (linklist_append(x->tasks, t) < 0) {
        sysmem_freeptr(t);
        return static_cast<long>(linklist_getsize(x->tasks));
    }
    const long count = static_cast<long>(linklist_getsize(x->tasks));
    // With more tasks the running ticks pick the new one up.
    if (count == 1) clock_delay(x->clock, 0);
    return count;
}

void jpatcheranimator_canceltasks(t_jpatcheranimator *x, t_object *object) {
    if (!x || !x->tasks) return;
    for (t_jpatcheranimatortask *t : tasks_of(x))
        if (t && t->object == object) remove_task(x, t);
    if (linklist_getsize(x->tasks) == 0) clock_unset(x->clock);
}

void jpatcheranimator_tick(t_jpatcheranimator *x) {
    if (!x || !x->tasks) return;
    x->now = systimer_gettime();
    std::vector<std::pair<t_jpatcheranimatortask *, unsigned long>> snapshot;
    for (t_jpatcheranimatortask *t : tasks_of(x))
        if (t) snapshot.emplace_back(t, t->serial);
    // The queued tasks, looked up again only after a call took some out (a
    // task's memory is freed when it leaves, so it cannot be asked).
    std::unordered_set<t_jpatcheranimatortask *> queued;
    unsigned long seen = x->removals;
    for (auto [t, serial] : snapshot) queued.insert(t);
    for (auto [t, serial] : snapshot) {
        if (x->removals != seen) {
            const std::vector<t_jpatcheranimatortask *> now = tasks_of(x);
            queued = {now.begin(), now.end()};
            seen = x->removals;
        }
        if (!queued.count(t) || t->serial != serial) continue;
        if (!t->animate) {
            remove_task(x, t);
            seen = x->removals;
            queued.erase(t);
            continue;
        }
        auto fn = reinterpret_cast<t_jpatcheranimator_fn>(reinterpret_cast<void (*)()>(t->animate));
        const double elapsed = x->now - t->start;
        if (t->duration > elapsed) {
            fn(t->object, t->data, elapsed / t->duration, 0);
        } else {
            // Also reached when the comparison fails (a NaN duration): the
            // task ends rather than running for ever.
            t_object *object = t->object;
            void *data = t->data;
            // Out of the list before the final call, so that the object
            // may cancel or re-add from inside it.
            remove_task(x, t);
            seen = x->removals;
            queued.erase(t);
            fn(object, data, 1.0, 1);
        }
    }
    if (linklist_getsize(x->tasks) > 0) clock_delay(x->clock, kTickInterval);
    else clock_unset(x->clock);
}

} // extern "C"
