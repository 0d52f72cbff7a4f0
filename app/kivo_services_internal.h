/*
 * What the application object's services (kivo_services.cpp) show to tests:
 * the remote-call server they keep, and one round of the memory benchmark
 * with an allocator of the caller's choosing.
 *
 * Used by: app/kivo_services.cpp, tests. Not exported.
 */
#ifndef KIVO_APP_KIVO_SERVICES_INTERNAL_H
#define KIVO_APP_KIVO_SERVICES_INTERNAL_H

#include <cstddef>

#include "app/kivo_standins.h"
#include "web/remote/remote.h"

KIVO_BEGIN_C

/* The server of "startkivoserver" (borrowed), or null. Main thread. */
KIVO_INTERNAL t_kivoserver *kivo_services_server(void);

/* The allocator a benchmark round measures. */
typedef struct membench_allocator {
    void *(*alloc)(size_t size);
    void (*release)(void *p);
} t_membench_allocator;

/* One round of "membench" (0 to 3): `count` blocks (at most 10,240) of the
   round's sizes, each allocated, timed and released before the next; the
   entry line and the three-line report go to the system log. A null
   allocator means the kernel's (sysmem_newptr). */
KIVO_INTERNAL void kivo_membench_round(long round, long count, const char *thread, const char *suffix,
                                       const t_membench_allocator *a);

KIVO_END_C

#endif
