/*
 * A failure-injection point in the kernel's memory functions, for tests
 * only: they make the Nth allocation from now fail, to walk a reader
 * through every out-of-memory path. Off (the default), the cost is one
 * relaxed atomic load per allocation.
 *
 * Counted and failed: sysmem_newptr (and so newptrclear, resizeptr,
 * getbytes and every object allocation), sysmem_newhandle and a handle
 * resize that grows. A failed call behaves as a real failure does.
 */
#ifndef KIVO_RUNTIME_SYSMEM_INTERNAL_H
#define KIVO_RUNTIME_SYSMEM_INTERNAL_H

#include "kivo/export.h"

namespace kivo::sysmem {

// n >= 1: the nth counted allocation from now on the calling thread
// fails, once; the ones before and after it succeed, and other threads'
// allocations neither count nor fail. 0 turns the injection off.
KIVO_INTERNAL void fail_nth_allocation(long n);

// Whether the armed failure has happened since the last fail_nth_allocation.
KIVO_INTERNAL bool injected_failure_happened();

} // namespace kivo::sysmem

#endif
