/*
 * The count of live instances behind the leak detector of Kivo's own
 * classes (ui/leak_detector.h), without the UI library's headers: what a
 * test's exit reads.
 */
#ifndef KIVO_UI_LEAK_COUNT_H
#define KIVO_UI_LEAK_COUNT_H

#include <atomic>
#include <string>
#include <vector>

#include "kivo/export.h"

namespace kivo::leaks {

/* One class's count; in static storage, trivially destructible. */
struct Tally {
    const char *name;
    std::atomic<long> live;
    Tally *next;
};

/* Adds a tally to the process's list (once per tally; any thread). */
KIVO_INTERNAL void enlist(Tally *t) noexcept;

struct Leak {
    std::string name;
    long count;
};

/* The classes with live instances now, by name (a class counted in two
 * modules, the library and a test binary compiling the same source, is
 * summed). Main thread or any: it reads atomics. */
KIVO_INTERNAL std::vector<Leak> live();

/* "N BoxComponent, M PatchlineComponent" for a report; empty when none. */
KIVO_INTERNAL std::string describe(const std::vector<Leak> &leaks);

} // namespace kivo::leaks

#endif
