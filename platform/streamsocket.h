/*
 * A POSIX stream socket over TCP (loopback) or a local (Unix-domain) path,
 * with buffered reads: the transport of the remote calls.
 *
 * Invariants:
 * - A TCP listener binds 127.0.0.1 only: remote calls never leave the
 *   machine.
 * - A local listener's path is shorter than 104 bytes, lies in a folder
 *   of mode 0755 owned by the effective user, whose parent is owned by the
 *   superuser and sticky (as /tmp is); the socket file is made with mode
 *   0600 and removed again when the listener closes.
 * - Writes never raise SIGPIPE (MSG_NOSIGNAL).
 * - Reads go through one buffer per socket, so a line costs a few system
 *   calls, not one per byte; a line or block that would pass its cap is
 *   refused before anything is allocated for it.
 *
 * Threads: one thread reads, one writes, and any thread may call
 * wakeListener() to end a pending accept. close() and the destructor are
 * for the owner once no other thread uses the socket.
 *
 * Used by: web/remote/. Includes only the C and C++ libraries.
 */
#ifndef KIVO_PLATFORM_STREAMSOCKET_H
#define KIVO_PLATFORM_STREAMSOCKET_H

#include <atomic>
#include <cstddef>
#include <string>

#include "kivo/export.h"

namespace kivo::platform {

class KIVO_INTERNAL StreamSocket {
public:
    enum Family { kNone = 0, kLocal = 1, kTcp = 2 };

    StreamSocket() = default;
    // Adopts an accepted handle (connected).
    StreamSocket(std::string host, std::string path, int handle, int family, int port);
    ~StreamSocket();
    StreamSocket(const StreamSocket &) = delete;
    StreamSocket &operator=(const StreamSocket &) = delete;

    // Connects over TCP; the time-out applies to the connect step only.
    bool connect(const std::string &host, int port, int timeoutMs);
    // Connects to a local path; the host must resolve ("localhost").
    bool connectLocal(const std::string &host, const std::string &path, int timeoutMs);
    // Listens on 127.0.0.1 at the port (0: any free one; boundPort() says which).
    bool createListener(int port);
    // Listens on a local path (the folder rules above).
    bool createListenerLocal(const std::string &path);
    // The next peer (the caller owns it), or null when the accept failed or
    // the listener was woken. *err receives errno of a failed accept.
    StreamSocket *waitForNextConnection(int *err = nullptr);
    // Any thread: makes a pending and every later accept return null.
    void wakeListener();
    // Closes the handle; a local listener's socket file is removed.
    void close();

    bool isConnected() const { return handle_ >= 0 && connected_; }
    bool isListener() const { return listener_; }
    int family() const { return family_; }
    int boundPort() const { return port_; }
    const std::string &host() const { return host_; }
    const std::string &path() const { return path_; }

    // The bytes written, or -1 (a short write is -1 too).
    long write(const void *data, size_t length);
    // Waits at most timeoutMs (< 0: for ever) for the next bytes. Reads up
    // to `length` bytes, blocking until all have arrived: the number read
    // (fewer at the end of the stream), or -1 when the connection failed or
    // timed out before anything arrived.
    long read(void *buffer, size_t length, int timeoutMs);
    // One line without its CR/LF (every CR is dropped). 0 with a line; -1 at
    // the end of the stream or on failure (*line then holds what came);
    // -2 when the line passed `cap` bytes (nothing more is kept).
    int readLine(std::string *line, size_t cap, int timeoutMs);
    // Until the peer closes, or timeoutMs of silence: true when it closed.
    bool waitForPeerClose(int timeoutMs);

private:
    // Refills the buffer: >0 bytes, 0 end of stream, -1 failure or time-out.
    long fill(int timeoutMs);
    bool finishConnect(int fd, int timeoutMs, bool tcp);

    std::string host_;
    std::string path_;
    int port_ = -1;
    int handle_ = -1;
    bool connected_ = false;
    bool listener_ = false;
    int family_ = kNone;
    std::atomic<bool> woken_{false};
    char buf_[16384];
    size_t bufStart_ = 0, bufEnd_ = 0;
};

// Binds fd to a local path after the folder checks: 0, or -1 with errno.
KIVO_INTERNAL int streamsocket_bindlocal(int fd, const std::string &path);

} // namespace kivo::platform

#endif
