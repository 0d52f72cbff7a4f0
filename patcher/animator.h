/*
 * The patcher animator: one per patcher, kept in the patcher's object
 * extension under "##patcheranimator##". Objects register tasks with a
 * duration; about 30 times a second the animator calls each object's
 * "animate" method as animate(object, data, progress, done) and drops a
 * task after its final call (progress 1.0, done 1).
 *
 *     idle (no tasks, clock unset) --addtask--> running (clock fires at
 *     once, then every 33 ms) --last task done or cancelled--> idle
 *
 * Ownership: the patcher's extension owns the animator; the animator owns
 * its clock, its task list and the tasks. Animated objects and their data
 * are never owned.
 *
 * May include: kivo/. Main thread only: the clock runs on the main thread
 * and the task list takes no locks.
 */
#ifndef KIVO_PATCHER_ANIMATOR_H
#define KIVO_PATCHER_ANIMATOR_H

#include "kivo/export.h"
#include "kivo/linklist.h"
#include "kivo/object.h"
#include "kivo/sched.h"

KIVO_BEGIN_C

// The type of an object's "animate" method.
typedef void (*t_jpatcheranimator_fn)(t_object *object, void *data, double progress, long done);

typedef struct _jpatcheranimatortask {
    double start;    // system-timer ms when the task was added
    method animate;  // the object's "animate", looked up when added; may be null
    t_object *object;// not owned
    void *data;      // not owned; handed back to the method
    double duration; // ms
    unsigned long serial; // tells a task from a later one at a reused address
} t_jpatcheranimatortask;

typedef struct _jpatcheranimator {
    t_object ob;
    t_object *patcher; // not owned
    t_clock *clock;    // owned; runs on the main thread
    t_linklist *tasks; // owned, and owns its tasks (freed on removal)
    double now;        // system-timer ms of the current tick
    unsigned long removals; // tasks taken out of the list so far
} t_jpatcheranimator;

KIVO_INTERNAL void jpatcheranimator_initclass(void);
// A new animator for the patcher (not stored; jpatcheranimator_get stores).
KIVO_INTERNAL t_jpatcheranimator *jpatcheranimator_new(t_object *patcher);
KIVO_INTERNAL void jpatcheranimator_free(t_jpatcheranimator *x);
// The patcher's animator, made and stored in its extension on first use;
// null without a patcher.
KIVO_INTERNAL t_jpatcheranimator *jpatcheranimator_get(t_object *patcher);
// Queues a task; answers the number of queued tasks (0 on failure).
KIVO_INTERNAL long jpatcheranimator_addtask(t_jpatcheranimator *x, t_object *object, void *data, double duration);
// Removes every queued task of the object at once, without a final call.
KIVO_INTERNAL void jpatcheranimator_canceltasks(t_jpatcheranimator *x, t_object *object);
// The clock function: one animation step for every task.
KIVO_INTERNAL void jpatcheranimator_tick(t_jpatcheranimator *x);

KIVO_END_C

#endif
