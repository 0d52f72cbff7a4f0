/*
 * Thread-layer internals shared with the scheduler and with tests.
 *
 * Used by: runtime/, kernel/ (scheduler). Not exported to externals.
 */
#ifndef KIVO_RUNTIME_SYSTHREAD_INTERNAL_H
#define KIVO_RUNTIME_SYSTHREAD_INTERNAL_H

#include "kivo/systhread.h"

// The process-wide recursive region that critical_enter(null) and
// critical_enter((t_critical)-1) take; the global scheduler adopts it as its
// timer critical region. Created once, never freed.
KIVO_INTERNAL t_critical systhread_globalcritical();

// The portable priority scale (-30 ... 30) against a policy's range
// [min, max]. A policy with a single priority (min == max) maps everything
// to min, and back to 0.
KIVO_INTERNAL int systhread_priority_toplatform(long priority, int min, int max);
KIVO_INTERNAL long systhread_priority_fromplatform(int platform, int min, int max);

// A plain (non-recursive) mutex made inside a block the caller owns, for
// records that keep their lock in their own allocation. `room` holds at
// least SYSTHREAD_MUTEX_INPLACE_BYTES bytes aligned for a pointer; the
// answer is the mutex (lock it with systhread_mutex_lock), or null when the
// platform refuses. Undo with systhread_mutex_destroy_inplace, never with
// systhread_mutex_free.
#define SYSTHREAD_MUTEX_INPLACE_BYTES 40
KIVO_INTERNAL t_systhread_mutex systhread_mutex_new_inplace(void *room);
KIVO_INTERNAL void systhread_mutex_destroy_inplace(t_systhread_mutex mutex);

#endif
