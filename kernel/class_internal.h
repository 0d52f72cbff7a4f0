/*
 * The method generation: a process-wide count of changes to class method
 * tables, for code that keeps methods it looked up.
 *
 * Used by: kernel/class.cpp, kernel/classreg.cpp (which bump it),
 * kernel/outlet_send.cpp (which caches per connection).
 * Includes only the standard library.
 *
 * A cache stores the generation it read before its lookup next to what
 * it found, and trusts the entry only while the generation is unchanged.
 * Whoever changes a method table bumps the generation after the change is
 * complete, so a lookup that raced the change is stored under the old
 * value and is dropped on its next use. Per-object methods
 * (CLASS_FLAG_OWNATTRIBUTES) are not counted: caches must not keep what
 * such classes answer. Making a method object counts as a change, since
 * object_addmethod gives a class that flag and then makes one.
 */
#ifndef KIVO_KERNEL_CLASS_INTERNAL_H
#define KIVO_KERNEL_CLASS_INTERNAL_H

#include <atomic>

namespace kivo::classes {

// Starts at 1, so that 0 can mean "never filled". Hidden: a send reads it
// with one load.
extern std::atomic<unsigned long long> g_method_generation __attribute__((visibility("hidden")));

inline unsigned long long method_generation() {
    return g_method_generation.load(std::memory_order_acquire);
}

inline void methods_changed() {
    g_method_generation.fetch_add(1, std::memory_order_acq_rel);
}

// Bumps the generation when it goes out of scope: on every way out of a
// function that changes a table.
struct MethodsChanging {
    MethodsChanging() = default;
    MethodsChanging(const MethodsChanging &) = delete;
    MethodsChanging &operator=(const MethodsChanging &) = delete;
    ~MethodsChanging() { methods_changed(); }
};

} // namespace kivo::classes

#endif
