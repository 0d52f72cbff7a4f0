#include "platform/fileopen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kivo::platform {

int open_regular(const char *native, int flags) {
    if (!native || !*native) {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK: an open of a FIFO without a writer returns at once instead
    // of waiting; it is taken off again once the descriptor is known to be
    // a regular file, where it changes nothing anyway.
    const int fd = ::open(native, flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0) err = errno ? errno : EIO;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;
    else if (!S_ISREG(st.st_mode)) err = kNotRegularFile;
    if (err) {
        ::close(fd);
        errno = err;
        return -1;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl != -1 && (flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int read_regular(const std::string &native, std::string &out, uint64_t max) {
    out.clear();
    const int fd = open_regular(native.c_str(), O_RDONLY);
    if (fd < 0) return errno ? errno : EIO;
    char buf[65536];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno ? errno : EIO;
            break;
        }
        if (n == 0) break;
        if (out.size() + static_cast<uint64_t>(n) > max) {
            err = EFBIG;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (err) out.clear();
    return err;
}

std::string open_error_text(int err) {
    if (err == kNotRegularFile) return "not a regular file";
    return std::strerror(err);
}

} // namespace kivo::platform
