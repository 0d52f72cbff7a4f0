/*
 * Processes and machine description on Linux: posix_spawn, waitpid and
 * signal 0 for the life of a process, /proc for its executable, uname(2)
 * and os-release for the system.
 */
#include "platform/process.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// The process's own environment, handed unchanged to every child that process_spawn starts.
extern char **environ;

namespace kivo::platform {

namespace {

// For example, pid 42 and "stat" give "/proc/42/stat".
std::string proc_path(pid_t pid, const char *leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The state letter of /proc/<pid>/stat: the field after the command,
// which is in parentheses and may itself hold blanks and parentheses.
char process_state(pid_t pid) {
    std::ifstream in(proc_path(pid, "stat"));
    std::string line;
    if (!std::getline(in, line)) return 0;
    // Searching from the end finds the command's own closing parenthesis even when the command
    // holds ')'; the state letter is one blank after it, so "12 (a) b) S 1" yields 'S'. 0 when the
    // record cannot be read or ends right after the ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return 0;
    return line[close + 2];
}

// A value of os-release: quoted with " or ' (backslash escapes inside
// double quotes), or bare.
std::string unquote(std::string v) {
    // Only a value that begins and ends with the same quote is unquoted; "'abc" or abc is returned
    // as it stands.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        const char q = v.front();
        std::string out;
        for (size_t i = 1; i + 1 < v.size(); ++i) {
            // Inside double quotes a backslash is dropped and the character after it kept, so
            // "a\"b" becomes a"b; a backslash just before the closing quote stays as text.
            if (q == '"' && v[i] == '\\' && i + 2 < v.size()) ++i;
            out += v[i];
        }
        return out;
    }
    return v;
}

} // namespace

pid_t process_spawn(const std::string &path, const std::vector<std::string> &argv, int *err) {
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    // The pointers refer into argv's own strings, so argv must stay unchanged until posix_spawn
    // returns; the trailing null ends the vector.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number rather than setting errno, which is why e itself goes
    // to *err.
    const int e = posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ);
    if (err) *err = e;
    return e ? 0 : pid;
}

bool process_child_running(pid_t pid) {
    if (pid <= 0) return false;
    int status = 0;
    pid_t r;
    // Retries only when a signal interrupts waitpid; WNOHANG keeps it from blocking.
    while ((r = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return true;       // still running
    if (r == pid) return false;    // ended, and now reaped
    // Any other result, such as the failure waitpid gives for a pid that is not our child, falls
    // back to the check used for any process.
    return process_alive(pid);     // not our child (any more): ask the system
}

bool process_alive(pid_t pid) {
    if (pid <= 0) return false; // 0 and negatives address process groups
    // EPERM means the process exists but may not be signalled by us, so it still counts; any other
    // failure means no such process.
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    const char state = process_state(pid);
    // A zombie ('Z') or dead ('X') process still answers signal 0 but has ended. An unreadable
    // stat gives 0, which counts as alive since kill found the pid.
    return state != 'Z' && state != 'X';
}

double process_start_time(pid_t pid) {
    if (pid <= 0) return 0;
    std::ifstream in(proc_path(pid, "stat"));
    std::string line;
    if (!std::getline(in, line)) return 0;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    // After the command: state is field 3, the start time field 22.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    // n starts at 3 for the first word after the command, so the loop stops on the 20th word, the
    // start time in clock ticks after boot.
    for (int n = 3; n <= 22 && fields >> field; ++n)
        if (n == 22) ticks = std::strtoull(field.c_str(), nullptr, 10);
    std::ifstream stat("/proc/stat");
    unsigned long long boot = 0;
    // The btime line of /proc/stat holds the boot time in seconds since 1970.
    for (std::string l; std::getline(stat, l);)
        if (l.rfind("btime ", 0) == 0) boot = std::strtoull(l.c_str() + 6, nullptr, 10);
    const long hz = sysconf(_SC_CLK_TCK);
    if (!ticks || !boot || hz <= 0) return 0;
    // For example boot 1000, ticks 250 and hz 100 give 1002.5.
    return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(hz);
}

std::string process_exe_path(pid_t pid) {
    if (pid <= 0) return {};
    std::vector<char> buf(4096);
    for (;;) {
        // readlink neither null-terminates nor reports truncation; a result that fills the whole
        // buffer may be cut, so the buffer doubles and the link is read again.
        const ssize_t n = readlink(proc_path(pid, "exe").c_str(), buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

int process_exe_bits(pid_t pid) {
    if (pid <= 0) return 0;
    const int fd = open(proc_path(pid, "exe").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    unsigned char ident[EI_NIDENT];
    const ssize_t n = read(fd, ident, sizeof ident);
    close(fd);
    // Only the ELF identification bytes are read: the magic, then the class byte telling 32 from
    // 64 bits. A short read or a file that is not ELF gives 0.
    if (n != static_cast<ssize_t>(sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return 0;
    if (ident[EI_CLASS] == ELFCLASS64) return 64;
    if (ident[EI_CLASS] == ELFCLASS32) return 32;
    return 0;
}

std::vector<pid_t> process_list() {
    std::vector<pid_t> pids;
    DIR *d = opendir("/proc");
    if (!d) return pids;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        // Only entries whose whole name is a positive decimal number are processes; names such as
        // "self" or "1a" are skipped.
        const long v = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && v > 0) pids.push_back(static_cast<pid_t>(v));
    }
    closedir(d);
    // readdir returns entries in no set order, hence the sort.
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    // stat follows symbolic links, so a link and its target compare equal; if either path cannot
    // be stat'ed the answer is false.
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void parse_release(const char *release, long *major, long *minor, long *patch) {
    long v[3] = {0, 0, 0};
    // A null release is read as empty, giving 0, 0, 0.
    const char *p = release ? release : "";
    for (long &n : v) {
        // Stops at the first non-digit or at anything but '.' after a number: "6.1.0-18-amd64"
        // gives 6, 1, 0 and "5.15" gives 5, 15, 0.
        if (*p < '0' || *p > '9') break;
        char *end = nullptr;
        n = std::strtol(p, &end, 10);
        p = end;
        if (*p != '.') break;
        ++p;
    }
    *major = v[0];
    *minor = v[1];
    *patch = v[2];
}

std::string parse_os_release(const std::string &text) {
    std::istringstream in(text);
    std::string line, pretty, name, version;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        // Blank lines, comments and lines without '=' are skipped; the key is everything before
        // the first '=', and a later line with the same key overwrites an earlier one.
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = unquote(line.substr(eq + 1));
        if (key == "PRETTY_NAME") pretty = value;
        else if (key == "NAME") name = value;
        else if (key == "VERSION") version = value;
    }
    if (!pretty.empty()) return pretty;
    // For example NAME=Foo and VERSION="1.0" without PRETTY_NAME give "Foo 1.0"; NAME alone gives
    // just the name.
    if (!name.empty() && !version.empty()) return name + " " + version;
    return name;
}

OsVersion os_version() {
    OsVersion v;
    struct utsname u;
    if (uname(&u) == 0) {
        // When uname fails the numbers stay 0 and machine stays empty.
        parse_release(u.release, &v.major, &v.minor, &v.patch);
        v.machine = u.machine;
    }
    // /etc/os-release is preferred; the first file that opens is used even if it holds none of the
    // keys.
    for (const char *file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        if (!in) continue;
        std::stringstream all;
        all << in.rdbuf();
        v.distribution = parse_os_release(all.str());
        break;
    }
    return v;
}

} // namespace kivo::platform
