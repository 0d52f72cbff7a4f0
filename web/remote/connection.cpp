/*
 * The connection classes "tcpconnection" and "namedpipeconnection": bytes
 * of the remote calls, driven by word messages.
 *
 * A connection is either a peer (made unconnected, then "connect"; or made
 * by a listening thread around an accepted socket) or a listener
 * ("startlistening" starts its thread, "stoplistening" wakes and joins it).
 *
 *   made --connect--> connected --disconnect/free--> closed
 *   made --startlistening--> listening --stoplistening/free--> joined
 *
 * Each accepted peer is handed, on a detached thread of its own, to the
 * owner's "handleconnection"; the thread owns the new connection. Such
 * threads are counted and capped: past the cap a peer is closed at once,
 * so a flood of silent peers costs bounded threads and memory.
 *
 * The owner is reached through a shared record that stoplistening clears
 * after the join, so a thread started just before the stop never calls an
 * owner that is gone.
 */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include <juce_events/juce_events.h>

#include "kernel/classhelp.h"
#include "platform/streamsocket.h"
#include "web/remote/remote.h"
#include "web/remote/remote_internal.h"

using kivo::classhelp::as_method;
using kivo::platform::StreamSocket;

namespace kivo::remote {

// What a listener shares with the threads it starts: its owner, cleared
// when listening stops.
struct ListenShare {
    // m guards owner. Each handoff thread holds its own shared_ptr, so the record outlives the
    // listener that made it.
    std::mutex m;
    t_object *owner = nullptr;
};

} // namespace kivo::remote

using kivo::remote::ListenShare;

namespace {

// This is the connect time-out for both TCP and local sockets.
constexpr int kConnectTimeoutMs = 100;
// This caps concurrently running handoff threads, counted together for both connection classes.
constexpr long kMaxConnectionThreads = 256;

std::atomic<long> g_conn_threads{0};

// The symbol is looked up once and cached for every handoff.
t_symbol *conn_sym_handle() {
    static t_symbol *s = gensym("handleconnection");
    return s;
}

// Calls the owner's "handleconnection" with the connection on this
// (detached) thread; a stopped listener's connection is freed instead.
void conn_handoff(std::shared_ptr<ListenShare> share, t_object *conn) {
    // The owner and its method are read under the share's lock. If listening has stopped, or the
    // owner has no "handleconnection", the connection is freed here instead. After a call to the
    // owner the connection is not freed here.
    method m = nullptr;
    t_object *owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(share->m);
        owner = share->owner;
        if (owner) m = object_getmethod(owner, conn_sym_handle());
    }
    if (owner && m) reinterpret_cast<void *(*)(t_object *, t_object *)>(m)(owner, conn);
    else object_free(conn);
    // The count drops only when the handoff returns, so the cap bounds running handoffs rather
    // than started ones.
    g_conn_threads.fetch_sub(1);
}

bool conn_spawn(std::shared_ptr<ListenShare> share, t_object *conn) {
    // fetch_add returns the old value. With 256 handoffs running, the next caller sees 256 ≥ 256,
    // undoes its increment and refuses; the caller then frees the connection.
    if (g_conn_threads.fetch_add(1) >= kMaxConnectionThreads) {
        g_conn_threads.fetch_sub(1);
        kivoremote_cpost(0, "tcpconnection_listenthread: too many connections, closing %p\n", conn);
        return false;
    }
    kivoremote_cpost(0, "tcpconnection_listenthread: calling systhread_create\n");
    try {
        // The share is moved into the thread, keeping the owner record alive for as long as the
        // thread runs.
        std::thread(conn_handoff, std::move(share), conn).detach();
    } catch (...) {
        // A failed thread start gives back the slot it had counted.
        g_conn_threads.fetch_sub(1);
        kivoremote_cpost(0, "tcpconnection_listenthread: systhread_create returned error %x\n", 1u);
        return false;
    }
    return true;
}

} // namespace

/* ================= tcpconnection ================= */

struct tcpconnection {
    t_object ob;
    StreamSocket *socket;                  // owned
    std::thread *listener;                 // owned; null when not listening
    // stop is set only by stoplistening; the listen thread checks it before each accept and after
    // each failed one.
    std::atomic<long> stop;
    // A listener's owner, copied into each connection it accepts.
    t_object *owner;
    char wantsprefix;
    std::shared_ptr<ListenShare> *share;   // owned; the listener's owner record
    long timeoutms;                        // read time-out (< 0: none)
};

namespace {

t_class *g_tcp_class = nullptr;

// This makes an unconnected peer. The atomic is constructed in place because nothing else
// constructs it.
void *tcp_new() {
    auto *x = static_cast<t_tcpconnection *>(object_alloc(g_tcp_class));
    if (!x) return nullptr;
    x->socket = new StreamSocket();
    x->listener = nullptr;
    new (&x->stop) std::atomic<long>(0);
    x->owner = nullptr;
    x->wantsprefix = 1;
    x->share = nullptr;
    x->timeoutms = KIVOREMOTE_READ_TIMEOUT_MS;
    return x;
}

// The order matters. Set stop, wake the blocked accept, join, and only then close the socket the
// thread was using. Clearing the share's owner after the join makes any handoff still pending free
// its connection. With no listener running, only the share is released.
void *tcp_stoplistening(t_tcpconnection *x) {
    if (x->listener) {
        x->stop = 1;
        x->socket->wakeListener();
        x->listener->join();
        delete x->listener;
        x->listener = nullptr;
        x->socket->close();
    }
    if (x->share) {
        std::lock_guard<std::mutex> lock((*x->share)->m);
        (*x->share)->owner = nullptr;
    }
    delete x->share;
    x->share = nullptr;
    return nullptr;
}

// Stopping comes first, so the listen thread no longer touches the socket when it is deleted.
void tcp_free(t_tcpconnection *x) {
    tcp_stoplistening(x);
    delete x->socket;
    x->socket = nullptr;
}

// This packs a status into a method's pointer return; 0 becomes null.
void *as_result(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

// A url with a colon connects over TCP to host:port. Without a colon, the rest is a local socket
// name, put under the per-user directory when wantsprefix is set.
void *tcp_connect(t_tcpconnection *x, t_symbol *url) {
    if (!x->socket || !url) return as_result(-1);
    char host[2048], name[2048];
    long port = 0;
    if (tcpconnection_grokurl(url->name, host, sizeof host, &port, name, sizeof name) != 0)
        return as_result(-1);
    bool ok;
    if (name[0]) {
        char path[2048];
        tcpconnection_getsocketpath(name, x->wantsprefix, path, sizeof path);
        kivoremote_cpost(0, "tcpconnection_connect: calling connect\n");
        ok = x->socket->connectLocal("localhost", path, kConnectTimeoutMs);
        kivoremote_cpost(0, ok ? "tcpconnection_connect: succeeded\n" : "tcpconnection_connect: failed!\n");
    } else {
        ok = x->socket->connect(host, static_cast<int>(port), kConnectTimeoutMs);
    }
    return as_result(ok ? 0 : -1);
}

void *tcp_disconnect(t_tcpconnection *x) {
    if (!x->socket) return as_result(-1);
    x->socket->close();
    return as_result(0);
}

// Each accepted socket becomes a new tcpconnection, set up like tcp_new but around the peer, and
// is handed to conn_spawn. If conn_spawn refuses it, the object is freed and its socket deleted.
void tcp_listenthread(t_tcpconnection *x, std::shared_ptr<ListenShare> share) {
    while (!x->stop) {
        int err = 0;
        StreamSocket *peer = x->socket->waitForNextConnection(&err);
        kivoremote_cpost(0, "tcpconnection_listenthread: returned %p from waitForNextConnection\n",
                         static_cast<void *>(peer));
        if (!peer) {
            // A failed accept after a stop is the wakeup, not an error, so the loop ends without
            // sleeping.
            if (x->stop) break;
            // Out of handles: give the system time to free some rather than
            // spin on the same failure.
            std::this_thread::sleep_for(std::chrono::milliseconds(err == EMFILE || err == ENFILE ? 100 : 5));
            continue;
        }
        // If the object cannot be allocated, the accepted peer is dropped.
        auto *conn = static_cast<t_tcpconnection *>(object_alloc(g_tcp_class));
        if (!conn) {
            delete peer;
            continue;
        }
        conn->socket = peer;
        conn->listener = nullptr;
        new (&conn->stop) std::atomic<long>(0);
        conn->owner = x->owner;
        conn->wantsprefix = 1;
        conn->share = nullptr;
        conn->timeoutms = KIVOREMOTE_READ_TIMEOUT_MS;
        if (!conn_spawn(share, &conn->ob)) object_free(conn);
    }
}

// argv[0] chooses the listener: a long is a TCP port, and a non-empty symbol is a local socket
// name. argv[1] is the owner. rv stays -1 until the thread has started, and any earlier listening
// is stopped first.
t_kivo_err tcp_startlistening(t_tcpconnection *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    if (rv) atom_setlong(rv, -1);
    tcp_stoplistening(x);
    if (argc < 2 || !argv || !x->socket) return -1;
    x->stop = 0;
    x->owner = static_cast<t_object *>(atom_getobj(argv + 1));
    bool ok = false;
    if (atom_gettype(argv) == AT_LONG) {
        ok = x->socket->createListener(static_cast<int>(atom_getlong(argv)));
    } else if (atom_gettype(argv) == AT_SYM && atom_getsym(argv)->name[0]) {
        char path[2048];
        tcpconnection_getsocketpath(atom_getsym(argv)->name, x->wantsprefix, path, sizeof path);
        ok = x->socket->createListenerLocal(path);
    }
    if (!ok) return -1;
    // The share is made only after the listener socket exists, and the thread gets its own copy of
    // the pointer.
    x->share = new std::shared_ptr<ListenShare>(std::make_shared<ListenShare>());
    (*x->share)->owner = x->owner;
    try {
        x->listener = new std::thread(tcp_listenthread, x, *x->share);
    } catch (...) {
        // After a failed thread start the share remains, and the next stop or free releases it.
        x->socket->close();
        return -1;
    }
    if (rv) atom_setlong(rv, 0);
    return 0;
}

void *tcp_isconnected(t_tcpconnection *x) { return as_result(x->socket && x->socket->isConnected() ? 1 : 0); }

// The result is the socket's write result; a non-positive length writes nothing and gives 0.
void *tcp_write(t_tcpconnection *x, const char *bytes, long length) {
    if (!x->socket) return as_result(0);
    if (length <= 0) return as_result(0);
    return as_result(x->socket->write(bytes, static_cast<size_t>(length)));
}

// The read is bounded by the connection's time-out; a length of 0 is allowed.
void *tcp_read(t_tcpconnection *x, char *buffer, long length) {
    if (!x->socket || !x->socket->isConnected() || length < 0) return as_result(-1);
    return as_result(x->socket->read(buffer, static_cast<size_t>(length), static_cast<int>(x->timeoutms)));
}

// The caller gets the text even when the result is -1, and must free it. -2 means the line passed
// KIVOREMOTE_LINE_MAX; any other nonzero result still hands back the partial text.
void *tcp_readline(t_tcpconnection *x, char **line, long *length) {
    if (line) *line = nullptr;
    if (length) *length = 0;
    if (!x->socket || !x->socket->isConnected() || !line) return as_result(-1);
    std::string text;
    int r = x->socket->readLine(&text, KIVOREMOTE_LINE_MAX, static_cast<int>(x->timeoutms));
    if (r == -2) {
        // Past the cap: the stream cannot be trusted to be in step again.
        x->socket->close();
        return as_result(-1);
    }
    char *out = static_cast<char *>(static_cast<void *>(sysmem_newptr(static_cast<t_ptr_size>(text.size() + 1))));
    if (!out) return as_result(-1);
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
    *line = out;
    if (length) *length = static_cast<long>(text.size());
    return as_result(r == 0 ? 0 : -1);
}

// This waits at most the time-out and always answers 0.
void *tcp_waitforclientdisconnect(t_tcpconnection *x) {
    if (x->socket && x->socket->isConnected()) x->socket->waitForPeerClose(static_cast<int>(x->timeoutms));
    return as_result(0);
}

// A negative value means no time-out, as the field says.
void *tcp_settimeout(t_tcpconnection *x, long ms) {
    x->timeoutms = ms;
    return as_result(0);
}

} // namespace

// The answer is the bound port only for a TCP listener of this class; a local listener, a peer or
// another class gives -1.
long tcpconnection_boundport(t_object *x) {
    if (!x || object_class(x) != g_tcp_class) return -1;
    auto *c = reinterpret_cast<t_tcpconnection *>(x);
    return c->socket && c->socket->isListener() && c->socket->family() == StreamSocket::kTcp ? c->socket->boundPort() : -1;
}

long tcpconnection_threadcount(void) { return g_conn_threads.load(); }

// With wantsprefix set, the name goes under a per-user directory in /tmp keyed by the effective
// user id; without it, the name is the path. A null name counts as empty.
void tcpconnection_getsocketpath(const char *name, char wantsprefix, char *path, long size) {
    if (!path || size <= 0) return;
    if (wantsprefix) std::snprintf(path, static_cast<size_t>(size), "/tmp/com.morvane.%u/%s", static_cast<unsigned>(geteuid()), name ? name : "");
    else std::snprintf(path, static_cast<size_t>(size), "%s", name ? name : "");
}

long tcpconnection_grokurl(const char *url, char *host, long hostsize, long *port, char *name, long namesize) {
    if (host && hostsize > 0) host[0] = 0;
    if (name && namesize > 0) name[0] = 0;
    if (port) *port = 0;
    if (!url) return -1;
    const char *rest = std::strstr(url, "://");
    rest = rest ? rest + 3 : url;
    std::string r(rest, strnlen(rest, 2047));
    if (r.empty()) return -1;
    size_t colon = r.find(':');
    if (colon != std::string::npos) {
        if (host) std::snprintf(host, static_cast<size_t>(hostsize), "%s", r.substr(0, colon).c_str());
        if (port) *port = std::strtol(r.c_str() + colon + 1, nullptr, 10);
    } else if (name) {
        std::snprintf(name, static_cast<size_t>(namesize), "%s", r.c_str());
    }
    return 0;
}

/* ================= namedpipeconnection ================= */

struct namedpipeconnection {
    t_object ob;
    juce::NamedPipe *pipe;                 // owned
    std::thread *listener;                 // owned
    std::atomic<long> stop;
    t_object *owner;
    t_symbol *listenname;
    // This is the first byte the listener read to learn a peer had arrived; the first read gives
    // it back.
    char heldbyte;
    char heldvalid;
    std::string *prefix;                   // owned
    std::mutex *pipelock;                  // owned; guards `pipe` while listening
    std::shared_ptr<ListenShare> *share;   // owned
    // The flag is cleared on free, which lets the listener make the next pipe of the same name.
    std::shared_ptr<std::atomic<bool>> *inuse; // owned; an accepted pipe's "still open" flag
};

namespace {

t_class *g_pipe_class = nullptr;

// Shared by pipe_new and the listen thread; the prefix string and the lock are heap-owned and
// deleted in pipe_free.
t_namedpipeconnection *pipe_alloc() {
    auto *x = static_cast<t_namedpipeconnection *>(object_alloc(g_pipe_class));
    if (!x) return nullptr;
    x->pipe = nullptr;
    x->listener = nullptr;
    new (&x->stop) std::atomic<long>(0);
    x->owner = nullptr;
    x->listenname = nullptr;
    x->heldbyte = 0;
    x->heldvalid = 0;
    x->prefix = new std::string();
    x->pipelock = new std::mutex();
    x->share = nullptr;
    x->inuse = nullptr;
    return x;
}

void *pipe_new() { return pipe_alloc(); }

// Closing the borrowed pipe under the lock ends the listen thread's blocking read, so the join can
// finish. With no listener running, x->pipe is left alone and only the share is released.
void *pipe_stoplistening(t_namedpipeconnection *x) {
    if (x->listener) {
        x->stop = 1;
        {
            std::lock_guard<std::mutex> lock(*x->pipelock);
            if (x->pipe) x->pipe->close(); // ends the pending read
        }
        x->listener->join();
        delete x->listener;
        x->listener = nullptr;
    }
    if (x->share) {
        std::lock_guard<std::mutex> lock((*x->share)->m);
        (*x->share)->owner = nullptr;
    }
    delete x->share;
    x->share = nullptr;
    return nullptr;
}

// Clearing inuse releases the listener waiting on this accepted pipe. The pipe is deleted only
// after that.
void pipe_free(t_namedpipeconnection *x) {
    pipe_stoplistening(x);
    if (x->inuse) {
        **x->inuse = false;
        delete x->inuse;
    }
    delete x->pipe;
    delete x->prefix;
    delete x->pipelock;
}

// Any pipe already held is replaced. The name is prefix plus name, and if opening fails no pipe is
// left.
void *pipe_connect(t_namedpipeconnection *x, t_symbol *name) {
    if (!name || !name->name[0]) return as_result(-1);
    delete x->pipe;
    x->pipe = new juce::NamedPipe();
    if (!x->pipe->openExisting(juce::String::fromUTF8((*x->prefix + name->name).c_str()))) {
        delete x->pipe;
        x->pipe = nullptr;
        return as_result(-1);
    }
    return as_result(0);
}

void *pipe_disconnect(t_namedpipeconnection *x) {
    if (x->pipe) x->pipe->close();
    return as_result(0);
}

void pipe_listenthread(t_namedpipeconnection *x, std::shared_ptr<ListenShare> share) {
    const juce::String name = juce::String::fromUTF8((*x->prefix + x->listenname->name).c_str());
    // One pipe exists at a time. The loop makes it, blocks for a first byte, hands it off, then
    // waits until that connection is freed.
    while (!x->stop) {
        auto *pipe = new juce::NamedPipe();
        if (!pipe->createNewPipe(name, false)) {
            delete pipe;
            // A pipe that cannot be made now will not be made in a moment
            // either: wait instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        t_namedpipeconnection *conn = pipe_alloc();
        if (!conn) {
            delete pipe;
            break;
        }
        conn->pipe = pipe;
        conn->owner = x->owner;
        *conn->prefix = *x->prefix;
        {
            std::lock_guard<std::mutex> lock(*x->pipelock);
            x->pipe = pipe; // borrowed while waiting, so that a stop can cancel the read
        }
        char byte = 0;
        // The pipe is published before stop is checked. So a stop that comes after the check
        // closes the published pipe and ends the read, and a stop that comes before it skips the
        // read.
        const bool stopped = x->stop;
        int n = stopped ? 0 : pipe->read(&byte, 1, -1);
        {
            std::lock_guard<std::mutex> lock(*x->pipelock);
            x->pipe = nullptr;
        }
        // Only a received byte with no stop makes a connection; otherwise conn is freed, and its
        // pipe with it.
        if (n == 1 && !x->stop) {
            conn->heldbyte = byte;
            conn->heldvalid = 1;
            // The flag is shared by the connection and this loop, which polls it below.
            auto inuse = std::make_shared<std::atomic<bool>>(true);
            conn->inuse = new std::shared_ptr<std::atomic<bool>>(inuse);
            if (!conn_spawn(share, &conn->ob)) object_free(conn);
            // A pipe name carries one peer at a time: a second pipe of the
            // same name would take bytes meant for the first. The next
            // pipe is made once this connection is freed.
            while (*inuse && !x->stop) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            object_free(conn);
        }
    }
}

// argv[0] must be a non-empty symbol, the pipe name, and argv[1] is the owner. The pipe itself is
// made by the thread, so success here only means the thread started.
t_kivo_err pipe_startlistening(t_namedpipeconnection *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    if (rv) atom_setlong(rv, -1);
    pipe_stoplistening(x);
    if (argc < 2 || !argv || atom_gettype(argv) != AT_SYM || !atom_getsym(argv)->name[0]) return -1;
    x->stop = 0;
    x->listenname = atom_getsym(argv);
    x->owner = static_cast<t_object *>(atom_getobj(argv + 1));
    x->share = new std::shared_ptr<ListenShare>(std::make_shared<ListenShare>());
    (*x->share)->owner = x->owner;
    try {
        x->listener = new std::thread(pipe_listenthread, x, *x->share);
    } catch (...) {
        // After a failed thread start the share remains, and the next stop or free releases it.
        return -1;
    }
    if (rv) atom_setlong(rv, 0);
    return 0;
}

void *pipe_isconnected(t_namedpipeconnection *x) { return as_result(x->pipe && x->pipe->isOpen() ? 1 : 0); }

// The write has no time-out (-1); a non-positive length or a missing pipe gives 0.
void *pipe_write(t_namedpipeconnection *x, const char *bytes, long length) {
    if (!x->pipe || length <= 0) return as_result(0);
    return as_result(x->pipe->write(bytes, static_cast<int>(length), -1));
}

// A held byte is returned with whatever arrives within 1 ms, so that read may return fewer bytes
// than asked. Otherwise reads repeat until the buffer is full or a read times out or fails. For
// example, if 4 of 10 bytes arrive, 4 is returned; if none arrive, -1. A length of 0 gives 0.
void *pipe_read(t_namedpipeconnection *x, char *buffer, long length) {
    if (!x->pipe || length <= 0) return as_result(length == 0 ? 0 : -1);
    long got = 0;
    if (x->heldvalid) {
        buffer[0] = x->heldbyte;
        x->heldvalid = 0;
        got = 1;
        if (length > 1) {
            int n = x->pipe->read(buffer + 1, static_cast<int>(length - 1), 1);
            if (n > 0) got += n;
        }
        return as_result(got);
    }
    while (got < length) {
        int n = x->pipe->read(buffer + got, static_cast<int>(length - got), KIVOREMOTE_READ_TIMEOUT_MS);
        if (n <= 0) break;
        got += n;
    }
    return as_result(got > 0 ? got : -1);
}

// The line is read one byte at a time through pipe_read, so a held byte comes first. '\r' is
// dropped and '\n' ends the line. A stream that ends early returns its text with -1, and an
// overlong line closes the pipe.
void *pipe_readline(t_namedpipeconnection *x, char **line, long *length) {
    if (line) *line = nullptr;
    if (length) *length = 0;
    if (!x->pipe || !x->pipe->isOpen() || !line) return as_result(-1);
    std::string text;
    long r = -1;
    for (;;) {
        char c;
        if (reinterpret_cast<t_ptr_int>(pipe_read(x, &c, 1)) != 1) break;
        if (c == '\n') {
            r = 0;
            break;
        }
        if (c == '\r') continue;
        if (static_cast<long>(text.size()) >= KIVOREMOTE_LINE_MAX) {
            x->pipe->close();
            return as_result(-1);
        }
        text.push_back(c);
    }
    char *out = static_cast<char *>(static_cast<void *>(sysmem_newptr(static_cast<t_ptr_size>(text.size() + 1))));
    if (!out) return as_result(-1);
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
    *line = out;
    if (length) *length = static_cast<long>(text.size());
    return as_result(r);
}

// The pipe is drained until a read fails or times out; the answer is always 0.
void *pipe_waitforclientdisconnect(t_namedpipeconnection *x) {
    if (!x->pipe || !x->pipe->isOpen()) return as_result(0);
    char c;
    while (x->pipe->read(&c, 1, KIVOREMOTE_READ_TIMEOUT_MS) == 1) {
    }
    return as_result(0);
}

} // namespace

// This runs once, guarded by g_tcp_class. Both classes are registered in nobox, and their methods
// are reached by name through object_method.
void kivoremote_connection_initclasses(void) {
    if (g_tcp_class) return;
    t_class *c = class_new("tcpconnection", as_method(&tcp_new), as_method(&tcp_free), sizeof(t_tcpconnection), nullptr, 0, 0);
    class_addmethod(c, as_method(&tcp_connect), "connect", AT_CANT, 0);
    class_addmethod(c, as_method(&tcp_disconnect), "disconnect", AT_CANT, 0);
    class_addmethod(c, as_method(&tcp_startlistening), "startlistening", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(&tcp_stoplistening), "stoplistening", AT_CANT, 0);
    class_addmethod(c, as_method(&tcp_isconnected), "isconnected", AT_CANT, 0);
    class_addmethod(c, as_method(&tcp_write), "write", AT_CANT, 0);
    class_addmethod(c, as_method(&tcp_read), "read", AT_CANT, 0);
    class_addmethod(c, as_method(&tcp_readline), "readline", AT_CANT, 0);
    class_addmethod(c, as_method(&tcp_waitforclientdisconnect), "waitforclientdisconnect", AT_CANT, 0);
    class_addmethod(c, as_method(&tcp_settimeout), "settimeout", AT_CANT, 0);
    class_addattr(c, attr_offset_new("wantsprefix", gensym("char"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_tcpconnection, wantsprefix))));
    class_register(gensym("nobox"), c);
    g_tcp_class = c;

    c = class_new("namedpipeconnection", as_method(&pipe_new), as_method(&pipe_free), sizeof(t_namedpipeconnection), nullptr, 0, 0);
    class_addmethod(c, as_method(&pipe_connect), "connect", AT_CANT, 0);
    class_addmethod(c, as_method(&pipe_disconnect), "disconnect", AT_CANT, 0);
    class_addmethod(c, as_method(&pipe_startlistening), "startlistening", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(&pipe_stoplistening), "stoplistening", AT_CANT, 0);
    class_addmethod(c, as_method(&pipe_isconnected), "isconnected", AT_CANT, 0);
    class_addmethod(c, as_method(&pipe_write), "write", AT_CANT, 0);
    class_addmethod(c, as_method(&pipe_read), "read", AT_CANT, 0);
    class_addmethod(c, as_method(&pipe_readline), "readline", AT_CANT, 0);
    class_addmethod(c, as_method(&pipe_waitforclientdisconnect), "waitforclientdisconnect", AT_CANT, 0);
    class_register(gensym("nobox"), c);
    g_pipe_class = c;
    gensym("handleconnection");
}
