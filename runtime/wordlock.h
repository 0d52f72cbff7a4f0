/*
 * A mutex in one 32-bit word, for containers that want a lock of their own
 * without a heap block per lock: 0 free, 1 held, 2 held with waiters, who
 * sleep on the word. Plain, not recursive: a thread that takes it twice
 * waits forever, as with a normal mutex.
 *
 * Used by: runtime/ (linked lists, hash tables, dictionaries). Not exported.
 */
#ifndef KIVO_RUNTIME_WORDLOCK_H
#define KIVO_RUNTIME_WORDLOCK_H

#include <atomic>
#include <cstdint>

namespace kivo {

inline void wordlock_lock(uint32_t &word) {
    std::atomic_ref<uint32_t> w(word);
    uint32_t c = 0;
    if (w.compare_exchange_strong(c, 1, std::memory_order_acquire)) return;
    if (c != 2) c = w.exchange(2, std::memory_order_acquire);
    while (c != 0) {
        w.wait(2, std::memory_order_relaxed);
        c = w.exchange(2, std::memory_order_acquire);
    }
}

inline void wordlock_unlock(uint32_t &word) {
    std::atomic_ref<uint32_t> w(word);
    if (w.exchange(0, std::memory_order_release) == 2) w.notify_one();
}

} // namespace kivo

#endif
