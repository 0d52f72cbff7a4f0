#include "platform/audiodummy.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

struct audiodummy {
    std::atomic<bool> stop{false};
    std::thread thread;
};

bool audiodummy_enabled(void) {
    const char *v = std::getenv("KIVO_AUDIO_DUMMY");
    return v && std::strcmp(v, "1") == 0;
}

t_audiodummy *audiodummy_start(double rate, long blocksize, t_audiodummy_block fn, void *context) {
    if (!(rate > 0) || blocksize <= 0 || !fn) return nullptr;
    auto *clock = new audiodummy;
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(blocksize) / rate));
    clock->thread = std::thread([clock, period, fn, context] {
        // Deadlines follow from the start, not from the last wake-up, so a
        // late block does not slow the rate down.
        auto next = std::chrono::steady_clock::now();
        while (!clock->stop.load()) {
            fn(context);
            next += period;
            const auto now = std::chrono::steady_clock::now();
            if (next < now - 4 * period) next = now; // far behind: drop the lost blocks
            std::this_thread::sleep_until(next);
        }
    });
    return clock;
}

void audiodummy_stop(t_audiodummy *clock) {
    if (!clock) return;
    clock->stop.store(true);
    if (clock->thread.joinable()) clock->thread.join();
    delete clock;
}
