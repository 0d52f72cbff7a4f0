// The list of leak tallies: a lock-free stack that only grows, so that a
// tally enlisted by a static constructor or read from an exit handler needs
// no lock that may already be gone.
#include "ui/leak_count.h"

#include <map>

namespace kivo::leaks {

namespace {
std::atomic<Tally *> g_head{nullptr};
}

void enlist(Tally *t) noexcept {
    Tally *head = g_head.load(std::memory_order_relaxed);
    do {
        t->next = head;
    } while (!g_head.compare_exchange_weak(head, t, std::memory_order_release, std::memory_order_relaxed));
}

std::vector<Leak> live() {
    std::map<std::string, long> byName;
    for (Tally *t = g_head.load(std::memory_order_acquire); t; t = t->next) {
        const long n = t->live.load();
        if (n != 0) byName[t->name] += n;
    }
    std::vector<Leak> out;
    for (auto &[name, n] : byName)
        if (n != 0) out.push_back({name, n});
    return out;
}

std::string describe(const std::vector<Leak> &leaks) {
    std::string s;
    for (const auto &l : leaks) {
        if (!s.empty()) s += ", ";
        s += std::to_string(l.count) + " " + l.name;
    }
    return s;
}

} // namespace kivo::leaks
