/*
 * The stream socket of streamsocket.h. Every handle is made with
 * SOCK_CLOEXEC, so spawned processes never inherit a connection.
 */
#include "platform/streamsocket.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kivo::platform {

namespace {

// Asked for both the receive and the send buffer of every connected socket; the kernel may adjust
// it and failures are ignored.
constexpr int kSocketBufferBytes = 65536;
// Paths of this length or more are refused, so the path and its terminating null fit in 104 bytes.
constexpr size_t kLocalPathMax = 104; // sun_path as the other side counts it

void set_buffers(int fd) {
    int n = kSocketBufferBytes;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &n, sizeof n);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &n, sizeof n);
}

// Reads and rewrites the file status flags so that only O_NONBLOCK changes.
bool set_blocking(int fd, bool blocking) {
    int fl = fcntl(fd, F_GETFL, 0);
    if (fl < 0) return false;
    fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
    return fcntl(fd, F_SETFL, fl) == 0;
}

// IPv4 only: the first address getaddrinfo gives is copied with its port unset, and callers fill
// sin_port. With out null it only checks that the name resolves.
bool resolves(const std::string &host, sockaddr_in *out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    if (out) *out = *reinterpret_cast<sockaddr_in *>(res->ai_addr);
    freeaddrinfo(res);
    return true;
}

// Waits until fd is readable: 1, 0 on time-out, -1 on failure.
int wait_readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // A negative time-out waits without limit; an interrupt restarts the wait with the full
        // time-out again.
        int r = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

// Everything before the last '/', or empty when there is none: "/tmp/x/s" gives "/tmp/x", "/tmp"
// gives "".
std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

int streamsocket_bindlocal(int fd, const std::string &path) {
    if (path.size() >= kLocalPathMax) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // At least two slashes are needed so that both a folder and its parent exist, e.g.
    // "/tmp/kivo/sock" has folder "/tmp/kivo" and parent "/tmp".
    if (std::count(path.begin(), path.end(), '/') < 2) {
        errno = EINVAL;
        return -1;
    }
    const std::string folder = folder_of(path);
    const std::string parent = folder_of(folder);
    struct stat st {};
    // The parent must be a shared, sticky folder owned by the superuser, so
    // that no other user can replace our folder inside it.
    if (lstat(parent.empty() ? "/" : parent.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || !(st.st_mode & S_ISVTX)) {
        errno = EPERM;
        return -1;
    }
    // EEXIST is accepted; the lstat below decides whether an existing folder will do.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    if (lstat(folder.c_str(), &st) != 0) return -1;
    // The folder must be a real directory owned by this effective user with mode exactly 0755;
    // mkdir applies the umask, so under umask 0077 a new folder is 0700 and is refused with EPERM.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0777) != 0755) {
        errno = EPERM;
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The length check above guarantees the path and its null fit in sun_path.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // bind fails on an existing file, so whatever is at the path is removed first; failure to
    // remove is left for bind to report.
    unlink(path.c_str()); // a stale socket of a process that crashed
    // Only this user may connect: the socket drives the whole process.
    mode_t old = umask(0177); // the socket file: 0600
    // The length counts the family field, the path and its terminating null.
    int r = bind(fd, reinterpret_cast<sockaddr *>(&addr),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1));
    // Keeps bind's errno for the caller across the umask call.
    int saved = errno;
    umask(old);
    errno = saved;
    return r;
}

// Used for accepted connections: a handle >= 0 counts as connected and gets the buffer sizes; -1
// makes an unconnected object.
StreamSocket::StreamSocket(std::string host, std::string path, int handle, int family, int port)
    : host_(std::move(host)), path_(std::move(path)), port_(port), handle_(handle),
      connected_(handle >= 0), family_(family) {
    if (handle_ >= 0) set_buffers(handle_);
}

// close also removes a local listener's socket file.
StreamSocket::~StreamSocket() { close(); }

// Waits for a non-blocking connect to end: POLLOUT means it has finished and SO_ERROR tells how.
// On time-out or failure the caller closes fd. On success the socket is blocking again (reads rely
// on poll for their time-outs), and TCP sockets send small writes at once.
bool StreamSocket::finishConnect(int fd, int timeoutMs, bool tcp) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do r = poll(&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
    if (!set_blocking(fd, true)) return false;
    set_buffers(fd);
    if (tcp) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return true;
}

// Refused on a listener; any previous connection is closed first, so a failed connect leaves the
// object unconnected.
bool StreamSocket::connect(const std::string &host, int port, int timeoutMs) {
    if (listener_) return false;
    close();
    sockaddr_in addr{};
    // The port is range-checked before it is narrowed to 16 bits.
    if (port < 0 || port > 65535 || !resolves(host, &addr)) return false;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int r = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // EINPROGRESS is the usual answer of a non-blocking connect; finishConnect then waits for the
    // result.
    if ((r != 0 && errno != EINPROGRESS) || !finishConnect(fd, timeoutMs, true)) {
        ::close(fd);
        return false;
    }
    host_ = host;
    port_ = port;
    handle_ = fd;
    connected_ = true;
    family_ = kTcp;
    bufStart_ = bufEnd_ = 0;
    return true;
}

bool StreamSocket::connectLocal(const std::string &host, const std::string &path, int timeoutMs) {
    if (listener_) return false;
    close();
    // The host must resolve even though the connection goes to path.
    if (!resolves(host, nullptr) || path.size() >= kLocalPathMax) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int r = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // EAGAIN, which a non-blocking local connect can return when the listener's backlog is full,
    // is also handed to the wait instead of failing at once.
    if ((r != 0 && errno != EINPROGRESS && errno != EAGAIN) || !finishConnect(fd, timeoutMs, false)) {
        ::close(fd);
        return false;
    }
    host_ = host;
    path_ = path;
    handle_ = fd;
    connected_ = true;
    family_ = kLocal;
    bufStart_ = bufEnd_ = 0;
    return true;
}

// Binds to the loopback address only, so the listener cannot be reached from other machines.
bool StreamSocket::createListener(int port) {
    close();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    // Lets the port be bound again while connections of an earlier listener on it linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    // Port 0 lets the system choose; getsockname reads back the port actually bound into port_.
    // The range check comes after socket() so that fd is closed on refusal.
    if (port < 0 || port > 65535 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd, SOMAXCONN) != 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(fd);
        return false;
    }
    host_ = "listener";
    port_ = ntohs(addr.sin_port);
    handle_ = fd;
    listener_ = true;
    connected_ = true;
    family_ = kTcp;
    woken_ = false;
    return true;
}

bool StreamSocket::createListenerLocal(const std::string &path) {
    close();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // streamsocket_bindlocal checks the folders, replaces a leftover file and makes the socket
    // file 0600.
    if (streamsocket_bindlocal(fd, path) != 0 || listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return false;
    }
    host_ = "listener";
    port_ = -1;
    path_ = path;
    handle_ = fd;
    listener_ = true;
    connected_ = true;
    family_ = kLocal;
    woken_ = false;
    return true;
}

// Returns a new object that the caller owns and must delete; null with *err 0 when this is not a
// listener or it has been woken, null with the errno of poll or accept on failure.
StreamSocket *StreamSocket::waitForNextConnection(int *err) {
    if (err) *err = 0;
    if (!listener_ || handle_ < 0 || woken_) return nullptr;
    // Polled rather than blocked in accept, so that wakeListener() ends the
    // wait without closing a handle another thread is using.
    pollfd p{handle_, POLLIN, 0};
    while (!woken_) {
        // Slices of 200 ms bound how long a woken_ set by another thread goes unseen.
        int r = poll(&p, 1, 200);
        if (r < 0 && errno != EINTR) {
            if (err) *err = errno;
            return nullptr;
        }
        if (r > 0) break;
    }
    // Checked again because the wake may come in the same moment poll reports a connection.
    if (woken_) return nullptr;
    if (family_ == kTcp) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = accept4(handle_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (err) *err = errno;
            return nullptr;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char host[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        // The peer's dotted IPv4 address becomes host, and the listener's own port is kept.
        return new StreamSocket(host, std::string(), fd, kTcp, port_);
    }
    sockaddr_un peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(handle_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        if (err) *err = errno;
        return nullptr;
    }
    std::string peerpath;
    // A client that never bound gives an address with only the family, so peerpath stays empty;
    // strnlen because sun_path may be filled without a null.
    if (len > offsetof(sockaddr_un, sun_path)) peerpath.assign(peer.sun_path, strnlen(peer.sun_path, sizeof peer.sun_path));
    return new StreamSocket(std::string(), peerpath, fd, kLocal, -1);
}

void StreamSocket::wakeListener() {
    woken_ = true;
    // shutdown rather than close, so the handle stays valid for a thread inside poll; close()
    // releases it later.
    if (handle_ >= 0 && listener_) shutdown(handle_, SHUT_RDWR);
}

void StreamSocket::close() {
    if (handle_ >= 0) {
        ::close(handle_);
        // Only a local listener removes its socket file, after closing the handle.
        if (listener_ && family_ == kLocal && !path_.empty()) unlink(path_.c_str());
    }
    host_.clear();
    path_.clear();
    port_ = -1;
    handle_ = -1;
    connected_ = false;
    // woken_ is not reset here; it stays set until the next createListener or createListenerLocal.
    listener_ = false;
    bufStart_ = bufEnd_ = 0;
}

// Blocks until every byte is sent: the result is length or -1, never a partial count. MSG_NOSIGNAL
// makes a closed peer give an error instead of SIGPIPE.
long StreamSocket::write(const void *data, size_t length) {
    if (!isConnected() || listener_) return -1;
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = send(handle_, p + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

// Appends received bytes after bufEnd_ and returns how many: 0 when the peer has closed, -1 on
// time-out or failure. An emptied buffer is first rewound to its start; a full one returns the
// bytes it holds without reading.
long StreamSocket::fill(int timeoutMs) {
    if (!isConnected()) return -1;
    if (bufStart_ == bufEnd_) bufStart_ = bufEnd_ = 0;
    if (bufEnd_ == sizeof buf_) return static_cast<long>(bufEnd_ - bufStart_);
    int w = wait_readable(handle_, timeoutMs);
    if (w <= 0) return -1;
    for (;;) {
        ssize_t n = recv(handle_, buf_ + bufEnd_, sizeof buf_ - bufEnd_, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        bufEnd_ += static_cast<size_t>(n);
        return n;
    }
}

// Serves buffered bytes first and refills as needed; the time-out applies to each wait, not to the
// whole call. The result may be short: with length 10, 4 bytes buffered and the peer then closing,
// it returns 4. -1 only when nothing was copied.
long StreamSocket::read(void *buffer, size_t length, int timeoutMs) {
    char *out = static_cast<char *>(buffer);
    size_t got = 0;
    while (got < length) {
        if (bufStart_ == bufEnd_) {
            // Large blocks skip the buffer.
            if (length - got >= sizeof buf_ && isConnected()) {
                if (wait_readable(handle_, timeoutMs) <= 0) return got ? static_cast<long>(got) : -1;
                ssize_t n = recv(handle_, out + got, length - got, 0);
                if (n < 0 && errno == EINTR) continue;
                // n == 0 means the peer closed: the bytes so far are returned, 0 if none.
                if (n <= 0) return got || n == 0 ? static_cast<long>(got) : -1;
                got += static_cast<size_t>(n);
                continue;
            }
            long n = fill(timeoutMs);
            if (n < 0) return got ? static_cast<long>(got) : -1;
            if (n == 0) return static_cast<long>(got);
        }
        size_t take = std::min(length - got, bufEnd_ - bufStart_);
        std::memcpy(out + got, buf_ + bufStart_, take);
        bufStart_ += take;
        got += take;
    }
    return static_cast<long>(got);
}

// Returns 0 with the line without its '\n' and with every '\r' in it dropped; -1 on time-out,
// failure or close before a newline, leaving the part read in *line; -2 when the line would exceed
// cap, with *line cleared and the overflowing chunk left in the buffer.
int StreamSocket::readLine(std::string *line, size_t cap, int timeoutMs) {
    line->clear();
    for (;;) {
        if (bufStart_ == bufEnd_) {
            long n = fill(timeoutMs);
            if (n <= 0) return -1;
        }
        const char *b = buf_ + bufStart_;
        size_t avail = bufEnd_ - bufStart_;
        const void *lf = std::memchr(b, '\n', avail);
        size_t take = lf ? static_cast<size_t>(static_cast<const char *>(lf) - b) : avail;
        // cap counts the bytes before the newline, '\r' included, across every chunk so far.
        if (line->size() + take > cap) {
            line->clear();
            return -2;
        }
        for (size_t i = 0; i < take; ++i)
            if (b[i] != '\r') line->push_back(b[i]);
        // Consumes the newline too, so the next read starts after it.
        bufStart_ += take + (lf ? 1 : 0);
        if (lf) return 0;
    }
}

// Discards everything received until the peer closes. True on close; after a time-out or failure
// true only when no longer connected or the handle still reports readable, so a plain time-out
// gives false.
bool StreamSocket::waitForPeerClose(int timeoutMs) {
    for (;;) {
        bufStart_ = bufEnd_ = 0;
        long n = fill(timeoutMs);
        if (n == 0) return true;
        if (n < 0) return !isConnected() || wait_readable(handle_, 0) != 0;
    }
}

} // namespace kivo::platform
