// A guard for readers handed a FIFO: a reader that blocks would hang the
// test for ever. After the limit, a thread opens every FIFO for writing
// (again and again, for readers that retry), which ends any wait; the test
// then sees fired() and fails instead of blocking.
#ifndef KIVO_TEST_FIFO_WATCHDOG_H
#define KIVO_TEST_FIFO_WATCHDOG_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo::test {

class FifoWatchdog {
public:
    explicit FifoWatchdog(std::vector<std::string> fifos, std::chrono::milliseconds limit = std::chrono::seconds(5))
        : fifos_(std::move(fifos)), thread_([this, limit] { run(limit); }) {}
    ~FifoWatchdog() { stop(); }
    FifoWatchdog(const FifoWatchdog &) = delete;
    FifoWatchdog &operator=(const FifoWatchdog &) = delete;

    // Ends the watch; true when it had to break a wait.
    bool stop() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return fired_;
    }
    bool fired() const { return fired_; }

    // Makes a FIFO at native; false when the system refuses.
    static bool make(const std::string &native) { return mkfifo(native.c_str(), 0600) == 0; }

private:
    void run(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(lock_);
        if (wake_.wait_for(hold, limit, [this] { return done_; })) return;
        fired_ = true;
        while (!done_) {
            hold.unlock();
            for (const std::string &f : fifos_) {
                const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
            hold.lock();
            wake_.wait_for(hold, std::chrono::milliseconds(20), [this] { return done_; });
        }
    }

    std::vector<std::string> fifos_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

} // namespace kivo::test

#endif
