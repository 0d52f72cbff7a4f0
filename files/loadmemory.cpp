/*
 * Whether a patcher file can be loaded in the memory this process may
 * still take. A patcher far larger than that would push the machine into
 * swap for minutes before failing, so it is refused up front.
 *
 * The estimate counts the bytes of the file's text outside blanks (the
 * indentation of saved files takes a third of them and costs nothing once
 * read): loaded patchers were measured at 26 to 41 bytes of memory per such
 * byte, so the lower figure refuses only what certainly does not fit.
 * Small files are passed on their size alone, without reading them.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "files/loading_internal.h"

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// The first number after `key` in /proc/meminfo, in bytes.
std::uint64_t meminfo_bytes(const char *key) {
    std::ifstream in("/proc/meminfo");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, n, key) != 0) continue;
        unsigned long long kb = 0;
        if (std::sscanf(line.c_str() + n, " %llu", &kb) == 1) return kb * 1024;
    }
    return kUnlimited;
}

// A number read from a control file; "max" and anything unreadable count
// as no limit.
std::uint64_t read_number(const std::string &file) {
    std::ifstream in(file);
    std::string word;
    if (!(in >> word) || word == "max") return kUnlimited;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(word.c_str(), &end, 10);
    if (errno || !end || *end) return kUnlimited;
    return v;
}

// What the memory control groups this process is in still allow: the
// least room left under any limit on the way up to the root.
std::uint64_t cgroup_room() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    std::uint64_t room = kUnlimited;
    while (std::getline(in, line)) {
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string group = line.substr(b + 1);
        std::string base, limit_name, usage_name;
        if (controllers.empty()) { // the unified hierarchy
            base = "/sys/fs/cgroup";
            limit_name = "memory.max";
            usage_name = "memory.current";
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            base = "/sys/fs/cgroup/memory";
            limit_name = "memory.limit_in_bytes";
            usage_name = "memory.usage_in_bytes";
        } else {
            continue;
        }
        for (int depth = 0; depth < 64; ++depth) {
            const std::string dir = base + (group == "/" ? "" : group);
            const std::uint64_t limit = read_number(dir + "/" + limit_name);
            if (limit != kUnlimited) {
                const std::uint64_t used = read_number(dir + "/" + usage_name);
                const std::uint64_t left = used == kUnlimited || used >= limit ? 0 : limit - used;
                room = std::min(room, left);
            }
            if (group.empty() || group == "/") break;
            const std::size_t slash = group.rfind('/');
            group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
        }
    }
    return room;
}

// What the address-space limit leaves beside the mappings made so far.
std::uint64_t rlimit_room() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kUnlimited;
    std::ifstream in("/proc/self/statm");
    unsigned long long pages = 0;
    if (!(in >> pages)) return kUnlimited;
    const std::uint64_t used = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return used >= rl.rlim_cur ? 0 : rl.rlim_cur - used;
}

std::uint64_t times_factor(std::uint64_t bytes) {
    return bytes > kUnlimited / kLoadMemoryPerTextByte ? kUnlimited : bytes * kLoadMemoryPerTextByte;
}

} // namespace

extern "C" {

unsigned long long loader_availablememory(void) {
    std::uint64_t room = meminfo_bytes("MemAvailable:");
    room = std::min(room, cgroup_room());
    room = std::min(room, rlimit_room());
    return room;
}

long loader_fitsinmemory(const char *native, unsigned long long size, unsigned long long available) {
    if (times_factor(size) <= available) return 1;
    const int fd = native ? open(native, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    // Unreadable: the reader will say why; the size is all there is to go on.
    if (fd < 0) return 0;
    std::uint64_t text = 0;
    std::string buf(1 << 16, '\0');
    // Holes read as zero bytes, which are not blanks: they are counted
    // without being read, so a sparse file costs no more than its data.
    const off_t end = static_cast<off_t>(size);
    off_t at = 0;
    bool fits = true;
    while (fits && at < end) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0) data = errno == ENXIO ? end : at; // no holes known: read on
        text += static_cast<std::uint64_t>(data - at);
        off_t hole = data < end ? lseek(fd, data, SEEK_HOLE) : end;
        if (hole <= data || hole > end) hole = end; // a file changing under us: read on
        if (data < hole && lseek(fd, data, SEEK_SET) < 0) break;
        for (at = data; fits && at < hole;) {
            const ssize_t n = read(fd, buf.data(), static_cast<size_t>(std::min<off_t>(hole - at, buf.size())));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                at = end; // shorter than its size said: what was read is all
                break;
            }
            at += n;
            for (ssize_t k = 0; k < n; ++k) {
                const char c = buf[static_cast<size_t>(k)];
                text += !(c == ' ' || c == '\t' || c == '\n' || c == '\r');
            }
            // Enough has been seen to refuse; the rest need not be read.
            fits = times_factor(text) <= available;
        }
        fits = fits && times_factor(text) <= available;
    }
    close(fd);
    return fits ? 1 : 0;
}

} // extern "C"
