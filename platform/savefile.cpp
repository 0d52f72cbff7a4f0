/*
 * Temporary files beside a save's target: their names, the removal of
 * those whose process was killed before it could rename or remove them,
 * and whether the target may be replaced at all (savefile_internal.h).
 *
 * A save renames its temporary over the target, and rename() neither
 * looks at the target's permissions nor cares who runs it; so whether a
 * read-only file may be replaced is decided here, from permission bits,
 * before anything is written.
 */
#include "platform/savefile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kivo/path.h"

namespace {

constexpr char kPrefix[] = ".kivotmp-";
constexpr std::size_t kPrefixLen = sizeof kPrefix - 1;

std::string folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the entry at p may be changed: the kernel's answer for this
// process (which also knows read-only mounts and access lists) and, since
// that answer is always yes for root, at least one write permission bit.
// 0, or why not: EROFS for a read-only mount, EACCES otherwise.
int write_refusal(const std::string &p) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return 0; // gone: the write itself will say why
    if (faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) != 0)
        return errno == EROFS ? EROFS : errno == EACCES || errno == EPERM ? EACCES : 0;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 ? 0 : EACCES;
}

// This process's start time, read again after a fork.
unsigned long long own_start() {
    static std::mutex lock;
    static pid_t pid = 0;
    static unsigned long long start = 0;
    std::lock_guard lk(lock);
    if (pid != getpid()) {
        pid = getpid();
        start = savefile_processstart(pid);
    }
    return start;
}

// The numbers of a temporary's name after the prefix, '-' between them;
// false for anything else.
bool parse_numbers(const char *s, std::vector<unsigned long long> &out) {
    out.clear();
    while (true) {
        const char *p = s;
        while (*p >= '0' && *p <= '9') ++p;
        if (p == s || p - s > 20) return false;
        errno = 0;
        const unsigned long long v = std::strtoull(s, nullptr, 10);
        if (errno) return false;
        out.push_back(v);
        if (*p == '\0') return true;
        if (*p != '-' || out.size() == 3) return false;
        s = p + 1;
    }
}

// Whether the temporary called name was left by a process that is gone.
bool is_stale(const char *name) {
    if (std::strncmp(name, kPrefix, kPrefixLen) != 0) return false;
    std::vector<unsigned long long> n;
    if (!parse_numbers(name + kPrefixLen, n) || n.size() < 2) return false;
    const unsigned long long pid = n[0];
    if (pid == 0 || pid > static_cast<unsigned long long>(INT32_MAX)) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    // The pid is taken; by the same process unless it started at another
    // time. Without a start time to compare, it may be the writer.
    if (n.size() < 3 || n[1] == 0) return false;
    const unsigned long long now = savefile_processstart(static_cast<pid_t>(pid));
    return now != 0 && now != n[1];
}

} // namespace

unsigned long long savefile_processstart(pid_t pid) {
    char file[64];
    std::snprintf(file, sizeof file, "/proc/%ld/stat", static_cast<long>(pid));
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    ssize_t n;
    do {
        n = read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // The command name, in parentheses, may hold spaces and parentheses
    // itself; the fields after its last ')' are the state (field 3) and on
    // to the start time (field 22).
    const char *p = std::strrchr(buf, ')');
    if (!p) return 0;
    ++p;
    for (int field = 3; field < 22; ++field) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
        if (!*p) return 0;
    }
    while (*p == ' ') ++p;
    char *end = nullptr;
    const unsigned long long start = std::strtoull(p, &end, 10);
    return end != p ? start : 0;
}

std::string savefile_tempbeside(const std::string &target) {
    static std::atomic<unsigned> counter{0};
    char name[96];
    std::snprintf(name, sizeof name, "%s%ld-%llu-%u", kPrefix, static_cast<long>(getpid()), own_start(),
                  counter.fetch_add(1));
    // beside the target but not after its name, which may already be as
    // long as a name can be
    std::string temp = target.substr(0, target.rfind('/') + 1) + name;
    if (temp.size() >= KIVO_PATH_MAX) {
        errno = ENAMETOOLONG;
        return {};
    }
    return temp;
}

int savefile_removestale(const std::string &folder) {
    DIR *d = opendir(folder.c_str());
    if (!d) return 0;
    const int dfd = dirfd(d);
    int removed = 0;
    while (dirent *e = readdir(d)) {
        if (!is_stale(e->d_name)) continue;
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        if (unlinkat(dfd, e->d_name, 0) == 0) ++removed;
    }
    closedir(d);
    return removed;
}

int savefile_refusal(const std::string &target, const char **why) {
    const char *reason = nullptr;
    int err = write_refusal(target);
    if (err) reason = "the file is read-only";
    else if ((err = write_refusal(folder_of(target)))) reason = "its folder cannot be written";
    // A read-only mount is no property of the file: the system says so best.
    if (err == EROFS) reason = std::strerror(EROFS);
    if (why) *why = reason;
    return err;
}
