// Locks, critical regions and the lock-free queue under real contention.
// Timings assert lower bounds and generous upper bounds only: the machine
// may be loaded, or slowed down by a sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "kivo/sysmem.h"
#include "kivo/systhread.h"
#include "runtime/systhread_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a wall-clock change while a test waits cannot shorten or stretch the
// measured time.
double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Waits (politely) until pred holds or a generous deadline passes.
bool eventually(const std::function<bool()> &pred, double within_ms = 10000) {
    // Checks pred before the deadline, so a predicate that already holds returns true at once
    // without sleeping; otherwise it polls every 200 microseconds and gives up once more than
    // within_ms has passed.
    auto start = Clock::now();
    while (!pred()) {
        if (elapsed_ms(start) > within_ms) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Lets n threads start their work at the same moment.
class StartLine {
public:
    // One use only: after the count reaches zero, every later arrival finds it at or below zero
    // and passes straight through.
    explicit StartLine(int n) : waiting_(n) {}
    void arrive_and_wait() {
        // Each thread takes itself off the count, then spins until the last one has arrived, so
        // the lock calls below start as close together as possible.
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

// ---- lazily created mutexes

TEST(NewLock, ConcurrentFirstUsersShareOneMutex) {
    // Eight threads hit a null handle at once, so several may try to create the mutex in the same
    // instant; only one may win.
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    // Twenty trials widen the chance of catching the creation race, which one run may miss.
    for (int trial = 0; trial < 20; trial++) {
        // A fresh null handle each trial makes the first newlock calls create the mutex again.
        t_systhread_mutex m = nullptr;
        // A plain long: the exact total at the end only holds if every increment ran under the one
        // shared mutex.
        long counter = 0; // guarded by m
        std::vector<t_systhread_mutex> seen(kThreads);
        StartLine line(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; i++) {
            threads.emplace_back([&, i] {
                line.arrive_and_wait();
                for (int r = 0; r < kRounds; r++) {
                    // An ASSERT inside the lambda returns only from that thread's lambda, ending
                    // its loop; the join and the counter check below still catch it.
                    ASSERT_EQ(systhread_mutex_newlock(&m, SYSTHREAD_MUTEX_NORMAL), 0);
                    // Records the handle each thread held while locked; every entry must equal the
                    // final m, or some thread locked a mutex other than the shared one.
                    seen[i] = m;
                    counter++;
                    systhread_mutex_unlock(m);
                }
            });
        }
        for (auto &t : threads) t.join();
        ASSERT_NE(m, nullptr);
        for (t_systhread_mutex s : seen) ASSERT_EQ(s, m);
        // 8 threads times 2000 rounds makes 16000.
        ASSERT_EQ(counter, long{kThreads} * kRounds);
        // Freed once per trial, since each trial creates its own mutex from a null handle.
        systhread_mutex_free(m);
    }
}

// newlock on a handle that is already created must lock that mutex, not make a new one, so the
// second user blocks while the first holds it.
TEST(NewLock, SecondUserWaitsForFirstHolder) {
    t_systhread_mutex m = nullptr;
    ASSERT_EQ(systhread_mutex_newlock(&m, SYSTHREAD_MUTEX_NORMAL), 0);
    t_systhread_mutex created = m;
    std::atomic<bool> entered{false};
    std::thread other([&] {
        systhread_mutex_newlock(&m, SYSTHREAD_MUTEX_NORMAL);
        entered = true;
        systhread_mutex_unlock(m);
    });
    // 50 ms gives the other thread time to reach newlock; entered still false shows it did not get
    // past the held lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    systhread_mutex_unlock(m);
    other.join();
    EXPECT_TRUE(entered.load());
    // The handle is unchanged: the second newlock reused the mutex created first.
    EXPECT_EQ(m, created);
    systhread_mutex_free(m);
}

// ---- critical regions

TEST(CriticalThreads, NullAndMinusOneAreTheSameRegion) {
    // While this thread holds the region named by null or by -1, another thread must fail to enter
    // null, -1 and the global critical region, which shows all three name one region.
    for (t_critical held : {t_critical{nullptr}, reinterpret_cast<t_critical>(-1)}) {
        ASSERT_EQ(critical_enter(held), 0);
        short busy_null = -1, busy_minus = -1, busy_global = -1;
        // The probe runs on another thread because the holder may enter the region again, as the
        // nested enter below relies on, so a probe from the same thread would succeed.
        std::thread([&] {
            busy_null = critical_tryenter(nullptr);
            busy_minus = critical_tryenter(reinterpret_cast<t_critical>(-1));
            busy_global = critical_tryenter(systhread_globalcritical());
        }).join();
        EXPECT_NE(busy_null, 0);
        EXPECT_NE(busy_minus, 0);
        EXPECT_NE(busy_global, 0);
        ASSERT_EQ(critical_exit(held), 0);
    }
    // After both exits the region must be free: a tryenter from another thread returns 0, and it
    // exits only when it entered, so a failed probe leaves nothing held.
    short entered = -1;
    std::thread([&] {
        entered = critical_tryenter(nullptr);
        if (entered == 0) critical_exit(nullptr);
    }).join();
    EXPECT_EQ(entered, 0);
}

TEST(CriticalThreads, RegionExcludesOtherThreads) {
    // A region made with critical_new is tested next to the global region named by null.
    t_critical own = nullptr;
    critical_new(&own);
    for (t_critical region : {t_critical{nullptr}, own}) {
        long counter = 0; // guarded by the region
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; i++) {
            threads.emplace_back([&] {
                for (int r = 0; r < 5000; r++) {
                    critical_enter(region);
                    critical_enter(region); // nested, as a clock inside a region would
                    counter++;
                    critical_exit(region);
                    critical_exit(region);
                }
            });
        }
        for (auto &t : threads) t.join();
        // 4 threads times 5000 rounds makes 20000; a lost increment means two threads were inside
        // the region at once.
        EXPECT_EQ(counter, 20000);
    }
    critical_free(own);
}

// ---- reader-writer locks

struct LiteLockFixture : testing::Test {
    // Each test gets a fresh lite reader-writer lock, freed after the test.
    void SetUp() override { ASSERT_EQ(systhread_rwlock_new(&lock, SYSTHREAD_RWLOCK_LITE), 0); }
    void TearDown() override { systhread_rwlock_free(lock); }
    t_systhread_rwlock lock = nullptr;
};

// Without a spin time set, a reader waits for the writer for as long as it takes.
TEST_F(LiteLockFixture, ReaderWaitsForWriterWithoutSpinTime) {
    ASSERT_EQ(systhread_rwlock_wrlock(lock), 0);
    // -2 is not a result rdlock returns here; it marks that the call has not come back yet.
    std::atomic<long> result{-2};
    std::thread reader([&] {
        result = systhread_rwlock_rdlock(lock);
        if (result == 0) systhread_rwlock_rdunlock(lock);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result.load(), -2); // still waiting
    systhread_rwlock_wrunlock(lock);
    reader.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(LiteLockFixture, ReaderGivesUpAfterSpinTime) {
    // The bounds below read the spin time as milliseconds: the reader must wait at least 10 ms
    // before it gives up.
    ASSERT_EQ(systhread_rwlock_setspintime(lock, 10), 0);
    ASSERT_EQ(systhread_rwlock_wrlock(lock), 0);
    long result = -2;
    double waited = 0;
    std::thread([&] {
        auto start = Clock::now();
        result = systhread_rwlock_rdlock(lock);
        waited = elapsed_ms(start);
    }).join();
    // -1 is the give-up result, and 2000 ms is a generous upper bound for a loaded or sanitized
    // machine.
    EXPECT_EQ(result, -1);
    EXPECT_GE(waited, 10.0);
    EXPECT_LT(waited, 2000.0);
    systhread_rwlock_wrunlock(lock);
    // The reader left no count behind: a writer gets in at once.
    EXPECT_EQ(systhread_rwlock_trywrlock(lock), 0);
    systhread_rwlock_wrunlock(lock);
}

TEST_F(LiteLockFixture, WriterGivesUpAfterSpinTime) {
    // Here the roles are swapped: a reader holds the lock and the writer times out.
    ASSERT_EQ(systhread_rwlock_setspintime(lock, 10), 0);
    ASSERT_EQ(systhread_rwlock_rdlock(lock), 0);
    long result = -2;
    double waited = 0;
    std::thread([&] {
        auto start = Clock::now();
        result = systhread_rwlock_wrlock(lock);
        waited = elapsed_ms(start);
    }).join();
    EXPECT_EQ(result, -1);
    EXPECT_GE(waited, 10.0);
    EXPECT_LT(waited, 2000.0);
    // No writer left counted, and its mutex was released.
    EXPECT_EQ(systhread_rwlock_tryrdlock(lock), 0);
    // Two read unlocks: one for the tryrdlock just above, one for the rdlock taken at the start.
    systhread_rwlock_rdunlock(lock);
    systhread_rwlock_rdunlock(lock);
    long again = -2;
    // The try runs on another thread, so it only succeeds if no read count and no writer hold
    // remain from either side.
    std::thread([&] {
        again = systhread_rwlock_trywrlock(lock);
        if (again == 0) systhread_rwlock_wrunlock(lock);
    }).join();
    EXPECT_EQ(again, 0);
}

// The reader is already waiting with no spin time when the limit is set, so it can only give up if
// it reads the spin time again while it waits.
TEST_F(LiteLockFixture, SpinTimeSetWhileWaitingApplies) {
    ASSERT_EQ(systhread_rwlock_wrlock(lock), 0);
    std::atomic<long> result{-2};
    std::thread reader([&] { result = systhread_rwlock_rdlock(lock); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), -2);
    systhread_rwlock_setspintime(lock, 5);
    // eventually allows up to 10 s, far longer than the 5 ms limit.
    EXPECT_TRUE(eventually([&] { return result.load() != -2; }));
    reader.join();
    EXPECT_EQ(result.load(), -1);
    // The writer still holds the lock, because the reader gave up rather than getting in.
    systhread_rwlock_wrunlock(lock);
}

// A reader arriving while a writer waits for an earlier reader must not
// leave the two waiting on each other. The spin time only turns such a
// mutual wait into a failure instead of a hang; neither side should need it.
TEST_F(LiteLockFixture, LateReaderAndWaitingWriterBothProceed) {
    // 3000 ms is longer than either side should wait; a mutual wait would end in -1 after 3 s,
    // leave a state at 1, and fail the final check.
    ASSERT_EQ(systhread_rwlock_setspintime(lock, 3000), 0);
    ASSERT_EQ(systhread_rwlock_rdlock(lock), 0); // the earlier reader
    // Each state goes 0 before starting, 1 just before locking, and 2 once the lock is held.
    std::atomic<int> writer_state{0}, reader_state{0};
    std::thread writer([&] {
        writer_state = 1;
        if (systhread_rwlock_wrlock(lock) == 0) {
            writer_state = 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            systhread_rwlock_wrunlock(lock);
        }
    });
    ASSERT_TRUE(eventually([&] { return writer_state.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the writer is counted and waits
    std::thread late_reader([&] {
        reader_state = 1;
        if (systhread_rwlock_rdlock(lock) == 0) {
            reader_state = 2;
            systhread_rwlock_rdunlock(lock);
        }
    });
    ASSERT_TRUE(eventually([&] { return reader_state.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Readers share the lock, as the tryrdlock in the previous test shows, so the late reader
    // staying at 1 means it queues behind the waiting writer instead of joining the earlier
    // reader.
    EXPECT_EQ(writer_state.load(), 1);
    EXPECT_EQ(reader_state.load(), 1);
    systhread_rwlock_rdunlock(lock); // the earlier reader leaves
    // The writer holds the lock for 20 ms and then releases it, after which the late reader must
    // get in.
    EXPECT_TRUE(eventually([&] { return writer_state.load() == 2 && reader_state.load() == 2; }));
    writer.join();
    late_reader.join();
}

// Writers update two values together; a reader must never see them differ.
TEST(RwlockThreads, ReadersNeverSeeHalfWrites) {
    // Both lock kinds face the same workload.
    for (long kind : {SYSTHREAD_RWLOCK_NORMAL, SYSTHREAD_RWLOCK_LITE}) {
        SCOPED_TRACE(kind);
        t_systhread_rwlock lock = nullptr;
        ASSERT_EQ(systhread_rwlock_new(&lock, kind), 0);
        long a = 0, b = 0; // guarded by lock
        std::atomic<long> torn{0}, reads{0};
        constexpr int kWrites = 3000;
        // Readers keep reading until both writers are done.
        std::atomic<int> writers_left{2};
        std::vector<std::thread> threads;
        for (int w = 0; w < 2; w++) {
            threads.emplace_back([&] {
                for (int i = 0; i < kWrites; i++) {
                    EXPECT_EQ(systhread_rwlock_wrlock(lock), 0);
                    a++;
                    b++;
                    EXPECT_EQ(systhread_rwlock_wrunlock(lock), 0);
                }
                writers_left--;
            });
        }
        for (int r = 0; r < 3; r++) {
            threads.emplace_back([&] {
                while (writers_left.load() > 0) {
                    EXPECT_EQ(systhread_rwlock_rdlock(lock), 0);
                    // a and b change together only under the write lock, so a difference means a
                    // read overlapped a write.
                    if (a != b) torn++;
                    reads++;
                    EXPECT_EQ(systhread_rwlock_rdunlock(lock), 0);
                }
            });
        }
        for (auto &t : threads) t.join();
        EXPECT_EQ(torn.load(), 0);
        // Two writers times 3000 writes makes 6000.
        EXPECT_EQ(a, 2 * kWrites);
        EXPECT_EQ(b, 2 * kWrites);
        EXPECT_EQ(systhread_rwlock_free(lock), 0);
    }
}

// ---- lock-free queue

struct Item {
    // Position of the element in push order; the consumer expects 0, 1, 2 and so on.
    uint64_t seq;
    uint64_t check; // ~seq: a torn copy shows up as a mismatch
};

TEST(LockFreeQueueThreads, ProducerAndConsumerKeepEveryElementInOrder) {
    // Capacity 2 makes the queue full or empty after almost every step; 64 lets the threads run
    // ahead of each other.
    for (long capacity : {2L, 64L}) {
        SCOPED_TRACE(capacity);
        // Arguments are the slot count and the size in bytes of each element.
        t_lockfreequeue *q = lockfreequeue_new(capacity, sizeof(Item));
        ASSERT_NE(q, nullptr);
        // Two slots wrap every other element: 20,000 elements wrap them
        // 10,000 times, more often than the larger queue's 100,000 do, and
        // on a busy machine each hand-over between the threads costs a switch.
        const uint64_t kCount = capacity == 2 ? 20000 : 100000;
        // Return code 2 from either side is tallied here apart from other failures; both cases
        // just yield and try again.
        std::atomic<long> busy{0};
        std::thread producer([&] {
            for (uint64_t i = 0; i < kCount;) {
                Item item{i, ~i};
                long code = lockfreequeue_push(q, &item);
                // Only a 0 moves on to the next element; any other code pushes the same element
                // again.
                if (code == 0) {
                    i++;
                } else {
                    if (code == 2) busy++;
                    std::this_thread::yield();
                }
            }
        });
        uint64_t expected = 0, bad = 0;
        while (expected < kCount) {
            Item item{};
            long code = lockfreequeue_pop(q, &item);
            if (code == 0) {
                // A wrong seq means an element was lost, duplicated or reordered; a wrong check
                // means the copy was torn.
                if (item.seq != expected || item.check != ~expected) bad++;
                expected++;
            } else {
                if (code == 2) busy++;
                std::this_thread::yield();
            }
        }
        producer.join();
        EXPECT_EQ(bad, 0u);
        Item extra{};
        // With every element taken, one more pop reports 1 for an empty queue.
        EXPECT_EQ(lockfreequeue_pop(q, &extra), 1);
        // Each counter has advanced by two per element, for example 40000 after 20000 elements.
        EXPECT_EQ(q->write, 2 * kCount);
        EXPECT_EQ(q->read, 2 * kCount);
        lockfreequeue_free(q);
        // The queue's contents and the queue struct itself are released by two separate calls.
        sysmem_freeptr(q);
    }
}

} // namespace
