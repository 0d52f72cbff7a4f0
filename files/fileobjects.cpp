/*
 * File objects: the asynchronous file service and the scriptable "obfile".
 *
 * The asynchronous service, how it works. Requests wait in a ring of
 * ASYNCFILE_QUEUE_SIZE slots, taken in order by one worker thread. A slot
 * stays in use from the moment it is queued until the worker has finished
 * with it (not merely taken it), so a new request can never overwrite the
 * slot in work: the ring is full when queued plus working slots fill it.
 * Every slot carries a generation that the worker bumps when the request is
 * done; a waiting caller waits until its slot's generation moves on, so it
 * never mistakes a later request in the same slot for its own. It first
 * watches the generation for up to 50 µs, then sleeps on a condition
 * variable of its own, which its slot names and the worker signals alone;
 * the worker likewise watches the queue before it sleeps. Requests served
 * from the page cache take microseconds, and on a busy machine a thread
 * put to sleep waited milliseconds for a CPU to wake it (the old wake-up
 * of every waiter at every completion made that worse). A stop waiting
 * for room sleeps on the service's own condition variable.
 *
 * Service states:  stopped ──asyncfile_init──▶ running ──asyncfile_terminate──▶ ended
 *   stopped: nothing queued; the first asyncfile_create starts it
 *   running: requests queue and are performed in order
 *   ended:   only the stop request was accepted; the worker has performed
 *            what was queued before it, then ended; every request is refused
 * When the thread could not start, requests that do not wait are queued but
 * never performed; a waiting request is refused, as it could never return.
 *
 * "obfile" belongs to the thread that uses it; it holds at most one open
 * file, closed before another is opened and at free.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "files/fileobjects_internal.h"
#include "kernel/obex_internal.h"
#include "files/files_hooks.h"
#include "kivo/asyncfile.h"
#include "kivo/atomarray.h"
#include "kivo/attr.h"
#include "kivo/class.h"
#include "kivo/files.h"
#include "kivo/obex.h"
#include "kivo/object.h"
#include "kivo/path.h"
#include "kivo/post.h"
#include "kivo/stringobj.h"
#include "kivo/symbol.h"
#include "kivo/sysmem.h"

/* ---- the asynchronous service */

namespace {

struct AsyncSlot {
    int state = 0; // 0 free or done, 1 queued, 2 taken
    t_asyncfile_params *request = nullptr;
    std::atomic<uint64_t> generation{0}; // written under the lock; read without it while spinning
    std::condition_variable *waiter = nullptr; // the caller's, while it waits for this request
};

struct AsyncService {
    std::mutex lock;
    std::condition_variable work;  // the worker waits here while nothing is queued
    std::condition_variable room;  // a stop waits here for a free slot
    AsyncSlot slots[ASYNCFILE_QUEUE_SIZE];
    long head = 0;
    std::atomic<long> queued{0}; // written under the lock; read without it while spinning
    long inuse = 0; // queued plus the one in work
    long roomwaiters = 0;
    bool exiting = false;
    bool running = false;
    std::thread worker;
};

// Never freed: a late caller after the service ended still finds its lock.
AsyncService *g_async = nullptr;
std::once_flag g_async_once;

void async_perform(t_asyncfile_params *p) {
    t_asyncfile *af = p->file;
    if (!af || !af->fh) {
        p->result = -1;
        return;
    }
    switch (p->kind) {
    case ASYNCFILE_READ:
    case ASYNCFILE_WRITE: {
        t_kivo_err e = sysfile_setpos(af->fh, SYSFILE_FROMSTART, static_cast<t_ptr_int>(p->position));
        t_ptr_size n = p->count > 0 ? static_cast<t_ptr_size>(p->count) : 0;
        if (!e) {
            e = p->kind == ASYNCFILE_READ ? sysfile_readnocache(af->fh, &n, p->buffer)
                                          : sysfile_writenocache(af->fh, &n, p->buffer);
        } else {
            n = 0;
        }
        p->result = e;
        p->count = p->transferred = static_cast<int64_t>(n);
        break;
    }
    case ASYNCFILE_CLOSE:
        p->result = sysfile_close(af->fh);
        // The handle is released even when the close reported an error.
        af->fh = nullptr;
        break;
    case ASYNCFILE_GETEOF: {
        t_ptr_size len = 0;
        p->result = sysfile_geteof(af->fh, &len);
        p->position = static_cast<int64_t>(len);
        break;
    }
    case ASYNCFILE_SETEOF:
        p->result = p->position < 0 ? -1 : sysfile_seteof(af->fh, static_cast<t_ptr_size>(p->position));
        break;
    default: p->result = -1; break;
    }
}

// Waits a little on the CPU before a thread sleeps: a request served from
// the page cache takes microseconds, and a thread put to sleep on a busy
// machine may wait milliseconds for a CPU to wake it again.
template <typename Ready> void async_spin(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (!ready() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

void async_threadproc(AsyncService *svc) {
    for (;;) {
        std::unique_lock lk(svc->lock);
        if (svc->queued == 0) {
            lk.unlock();
            async_spin([svc] { return svc->queued.load(std::memory_order_relaxed) > 0; });
            lk.lock();
        }
        svc->work.wait(lk, [svc] { return svc->queued > 0; });
        const long index = svc->head;
        AsyncSlot &slot = svc->slots[index];
        slot.state = 2;
        svc->head = (svc->head + 1) % ASYNCFILE_QUEUE_SIZE;
        --svc->queued;
        t_asyncfile_params *p = slot.request;
        lk.unlock();

        const bool stop = p->kind == ASYNCFILE_STOP;
        if (!stop) async_perform(p);
        if (p->callback) p->callback(p);

        lk.lock();
        slot.state = 0;
        slot.request = nullptr;
        ++slot.generation;
        --svc->inuse;
        // Told under the lock: the waiter cannot return, and take its
        // condition variable with it, before the lock is let go.
        if (std::condition_variable *waiter = slot.waiter) {
            slot.waiter = nullptr;
            waiter->notify_one();
        }
        const bool roomwanted = svc->roomwaiters > 0;
        lk.unlock();
        if (roomwanted) svc->room.notify_all();
        if (stop) return;
    }
}

AsyncService *async_service() {
    asyncfile_init();
    return g_async;
}

} // namespace

extern "C" {

void asyncfile_init(void) {
    std::call_once(g_async_once, [] {
        g_async = new AsyncService;
        try {
            g_async->worker = std::thread(async_threadproc, g_async);
            g_async->running = true;
        } catch (const std::system_error &e) {
            error("asyncfile thread could not be created: %d", e.code().value());
            return;
        }
        if (g_files_hooks.quittask_install)
            g_files_hooks.quittask_install([](void *) { asyncfile_terminate(); }, nullptr);
    });
}

long asyncfile_makerequest(t_asyncfile_params *p) {
    if (!p) return -1;
    AsyncService *svc = async_service();
    const bool wait = p->flags & ASYNCFILE_FLAG_WAIT;
    std::unique_lock lk(svc->lock);
    // The stop waits for room: nothing new is accepted once it is asked for,
    // so the worker frees slots until it fits.
    if (p->kind == ASYNCFILE_STOP && svc->running) {
        ++svc->roomwaiters;
        svc->room.wait(lk, [svc] { return svc->inuse < ASYNCFILE_QUEUE_SIZE; });
        --svc->roomwaiters;
    }
    if (svc->inuse >= ASYNCFILE_QUEUE_SIZE) return -1;
    if (svc->exiting && p->kind != ASYNCFILE_STOP) return -1;
    if (wait && !svc->running) return -1;
    const long index = (svc->head + svc->queued) % ASYNCFILE_QUEUE_SIZE;
    AsyncSlot &slot = svc->slots[index];
    std::condition_variable mine;
    slot.state = 1;
    slot.request = p;
    slot.waiter = wait ? &mine : nullptr;
    const uint64_t generation = slot.generation;
    ++svc->queued;
    ++svc->inuse;
    svc->work.notify_one();
    if (wait) {
        lk.unlock();
        async_spin([&slot, generation] { return slot.generation.load(std::memory_order_relaxed) != generation; });
        lk.lock();
        mine.wait(lk, [&slot, generation] { return slot.generation != generation; });
    }
    return 0;
}

void asyncfile_terminate(void) {
    if (!g_async) return;
    AsyncService *svc = g_async;
    {
        std::lock_guard lk(svc->lock);
        if (svc->exiting) return;
        svc->exiting = true;
    }
    if (!svc->running) return;
    // The stop goes in behind what is queued, so that the worker performs
    // every accepted request before it ends.
    t_asyncfile_params stop{};
    stop.kind = ASYNCFILE_STOP;
    stop.flags = ASYNCFILE_FLAG_WAIT;
    asyncfile_makerequest(&stop);
    svc->worker.join();
    svc->running = false;
}

long asyncfile_create(const char *name, short path, long permission, t_fourcc type, t_asyncfile **af, long value) {
    if (!af) return -1;
    *af = nullptr;
    asyncfile_init();
    auto *f = reinterpret_cast<t_asyncfile *>(sysmem_newptrclear(sizeof(t_asyncfile)));
    if (!f) return -1;
    f->value = static_cast<int32_t>(value);
    f->permission = static_cast<int32_t>(permission);
    short e = (permission == PATH_WRITE_PERM || permission == PATH_RW_PERM)
                  ? path_createsysfile(name, path, type, &f->fh)
                  : path_opensysfile(name, path, &f->fh, static_cast<short>(permission));
    if (e || !f->fh) {
        sysmem_freeptr(f);
        return e ? e : -1;
    }
    *af = f;
    return 0;
}

long asyncfile_read(t_asyncfile_params *p) {
    if (!p) return -1;
    p->kind = ASYNCFILE_READ;
    return asyncfile_makerequest(p);
}

long asyncfile_write(t_asyncfile_params *p) {
    if (!p) return -1;
    p->kind = ASYNCFILE_WRITE;
    return asyncfile_makerequest(p);
}

static long asyncfile_waitfor(t_asyncfile *af, int kind, int64_t *position) {
    t_asyncfile_params p{};
    p.file = af;
    p.kind = kind;
    p.flags = ASYNCFILE_FLAG_WAIT;
    p.position = *position;
    if (asyncfile_makerequest(&p)) return -1;
    *position = p.position;
    return static_cast<long>(p.result);
}

long asyncfile_geteof(t_asyncfile *af, int64_t *length) {
    int64_t len = 0;
    long r = asyncfile_waitfor(af, ASYNCFILE_GETEOF, &len);
    if (length) *length = len;
    return r;
}

long asyncfile_seteof(t_asyncfile *af, int64_t length) { return asyncfile_waitfor(af, ASYNCFILE_SETEOF, &length); }

long asyncfile_close(t_asyncfile *af) {
    if (!af) return 0;
    if (af->fh) {
        int64_t unused = 0;
        // Without a worker nothing else touches the handle: close it here.
        if (asyncfile_waitfor(af, ASYNCFILE_CLOSE, &unused) == -1 && af->fh) {
            sysfile_close(af->fh);
            af->fh = nullptr;
        }
    }
    sysmem_freeptr(af);
    return 0;
}

t_asyncfile_params *asyncfile_params_new(void) {
    return reinterpret_cast<t_asyncfile_params *>(sysmem_newptrclear(sizeof(t_asyncfile_params)));
}

void asyncfile_params_default(t_asyncfile_params *p) {
    if (p) std::memset(p, 0, sizeof *p);
}

void asyncfile_params_free(t_asyncfile_params *p) {
    if (p) sysmem_freeptr(p);
}

t_asyncfile_callback asyncfile_callback_new(t_asyncfile_callback fn) { return fn; }

void asyncfile_callback_free(t_asyncfile_callback) {}

} // extern "C"

/* ---- obfile */

using kivo::obex::as_method;

namespace {

constexpr long kTypelistMax = 128;

struct t_obfile {
    t_object ob;
    void *obex;
    t_symbol *filename;
    short path;
    t_symbol *typelist[kTypelistMax];
    t_atom_long typecount;
    t_symbol *filetype;
    t_symbol *byteorder;
    t_symbol *linebreak;
    t_symbol *access;
    t_atom_long isopen;
    t_filehandle fh;
};

t_class *g_obfile_class = nullptr;

t_symbol *ob_sym(const char *s) { return gensym(s); }

t_fourcc ob_sym2type(t_symbol *s) {
    if (!s || !s->name[0]) return KIVO_FOURCC('T', 'E', 'X', 'T');
    char c[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; i < 4 && s->name[i]; ++i) c[i] = s->name[i];
    return KIVO_FOURCC(c[0], c[1], c[2], c[3]);
}

t_symbol *ob_type2sym(t_fourcc t) {
    char c[5] = {char(t >> 24), char(t >> 16), char(t >> 8), char(t), 0};
    return gensym(c);
}

bool ob_big(const t_obfile *x) { return x->byteorder == ob_sym("big"); }

void ob_close(t_obfile *x) {
    if (x->fh) sysfile_close(x->fh);
    x->fh = nullptr;
    x->isopen = 0;
}

// The bytes left between the position and the end: reads never ask for more.
t_ptr_size ob_remaining(t_obfile *x) {
    t_ptr_size pos = 0, len = 0;
    if (sysfile_getpos(x->fh, &pos) || sysfile_geteof(x->fh, &len)) return 0;
    return len > pos ? len - pos : 0;
}

// Reads up to count bytes (at most what the file still holds).
std::vector<unsigned char> ob_readbytes(t_obfile *x, t_atom_long count) {
    std::vector<unsigned char> out;
    if (!x->fh || count <= 0) return out;
    t_ptr_size n = std::min<t_ptr_size>(static_cast<t_ptr_size>(count), ob_remaining(x));
    out.resize(n);
    if (n) sysfile_read(x->fh, &n, out.data());
    out.resize(n);
    return out;
}

long ob_write(t_obfile *x, const void *data, t_ptr_size n) {
    if (!x->fh) return 0;
    t_ptr_size count = n;
    sysfile_write(x->fh, &count, data);
    return static_cast<long>(count);
}

void ob_order(const t_obfile *x, unsigned char *bytes, int width) {
    // The host is little-endian; only "big" swaps.
    if (ob_big(x)) std::reverse(bytes, bytes + width);
}

short ob_open(t_obfile *x) {
    const t_fourcc type = ob_sym2type(x->filetype);
    ob_close(x);
    if (!x->filename || !x->filename->name[0]) return 0;
    if (std::strlen(x->filename->name) >= KIVO_PATH_MAX) {
        object_error(&x->ob, "%s: name too long", "obfile");
        return -1;
    }
    char name[KIVO_PATH_MAX];
    std::strncpy(name, x->filename->name, sizeof name - 1);
    name[sizeof name - 1] = 0;
    short path = x->path;
    t_fourcc found = 0;
    short err = 0;
    if (!path) {
        t_fourcc types[kTypelistMax];
        const long n = std::min<long>(static_cast<long>(x->typecount), kTypelistMax);
        for (long i = 0; i < n; ++i) types[i] = ob_sym2type(x->typelist[i]);
        err = locatefile_extended(name, &path, &found, types, static_cast<short>(n));
    }
    const t_symbol *mode = x->access;
    t_filehandle fh = nullptr;
    if (mode != ob_sym("write") && mode != ob_sym("readwrite")) {
        if (err) return err;
        err = path_opensysfile(name, path, &fh, PATH_READ_PERM);
    } else if (!err) {
        err = path_opensysfile(name, path, &fh, mode == ob_sym("write") ? PATH_WRITE_PERM : PATH_RW_PERM);
    } else {
        // Not found: create it, in the folder the name gives.
        const char *sep = nullptr;
        for (const char *p = name; *p; ++p)
            if (*p == '/' || *p == ':' || *p == '\\') sep = p;
        std::string leaf = name;
        if (sep) {
            std::string folder(name, static_cast<size_t>(sep - name));
            if (folder.empty()) folder = "/";
            leaf = sep + 1;
            char rest[KIVO_PATH_MAX];
            err = path_frompathname(folder.c_str(), &path, rest);
            if (err) return err;
        } else {
            path = path_getdefault();
        }
        std::strncpy(name, leaf.c_str(), sizeof name - 1);
        err = path_createsysfile(name, path, type, &fh);
        found = type;
    }
    if (err || !fh) {
        if (fh) sysfile_close(fh);
        return err ? err : -1;
    }
    x->fh = fh;
    x->isopen = 1;
    x->filetype = ob_type2sym(found ? found : type);
    x->filename = gensym(name);
    x->path = path;
    return 0;
}

/* messages: each fills rv with what it returns */

t_kivo_err obfile_open_m(t_obfile *x, t_symbol *, long, t_atom *, t_atom *rv) {
    const short r = ob_open(x);
    if (rv) atom_setlong(rv, r);
    return r;
}

t_kivo_err obfile_close_m(t_obfile *x, t_symbol *, long, t_atom *, t_atom *) {
    ob_close(x);
    return 0;
}

t_atom_long ob_count(long ac, t_atom *av, t_atom_long absent) { return ac > 0 ? atom_getlong(av) : absent; }

t_kivo_err obfile_readbytes(t_obfile *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    std::vector<unsigned char> bytes = ob_readbytes(x, ob_count(ac, av, 0));
    if (bytes.empty() || !rv) return 0;
    const bool chars = s == ob_sym("readchars");
    std::vector<t_atom> out(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (chars) {
            char c[2] = {static_cast<char>(bytes[i]), 0};
            atom_setsym(&out[i], gensym(c));
        } else {
            atom_setlong(&out[i], bytes[i]);
        }
    }
    atom_setobj(rv, atomarray_new(static_cast<long>(out.size()), out.data()));
    return 0;
}

t_kivo_err obfile_readstring(t_obfile *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    std::vector<unsigned char> bytes = ob_readbytes(x, ob_count(ac, av, 0));
    if (bytes.empty() || !rv) return 0;
    std::string text(bytes.begin(), bytes.end());
    atom_setsym(rv, gensym(text.c_str())); // cut at a zero byte
    return 0;
}

t_kivo_err obfile_readnumbers(t_obfile *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    const std::string sel = s->name;
    const int width = sel == "readint16" ? 2 : (sel == "readint32" || sel == "readfloat32") ? 4 : 8;
    const bool isfloat = sel.rfind("readfloat", 0) == 0;
    const t_atom_long count = ob_count(ac, av, 0);
    if (count <= 0 || !x->fh) return 0;
    const t_atom_long most = static_cast<t_atom_long>(ob_remaining(x) / width);
    std::vector<unsigned char> bytes = ob_readbytes(x, std::min(count, most) * width);
    const size_t n = bytes.size() / width; // a trailing partial value is dropped
    if (!n || !rv) return 0;
    std::vector<t_atom> out(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned char *b = bytes.data() + i * width;
        ob_order(x, b, width);
        if (width == 2) {
            int16_t v;
            std::memcpy(&v, b, 2);
            atom_setlong(&out[i], v);
        } else if (width == 4 && !isfloat) {
            int32_t v;
            std::memcpy(&v, b, 4);
            atom_setlong(&out[i], v);
        } else if (width == 4) {
            float v;
            std::memcpy(&v, b, 4);
            atom_setfloat(&out[i], v);
        } else {
            double v;
            std::memcpy(&v, b, 8);
            atom_setfloat(&out[i], v);
        }
    }
    atom_setobj(rv, atomarray_new(static_cast<long>(n), out.data()));
    return 0;
}

t_kivo_err obfile_readline(t_obfile *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    if (!x->fh) return 0;
    t_ptr_size start = 0;
    sysfile_getpos(x->fh, &start);
    std::vector<unsigned char> bytes = ob_readbytes(x, ob_count(ac, av, 512));
    if (bytes.empty()) return 0;
    size_t end = bytes.size(), next = bytes.size();
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n') continue;
        end = i;
        next = i + 1;
        if (bytes[i] == '\r') {
            if (i + 1 < bytes.size()) {
                if (bytes[i + 1] == '\n') next = i + 2;
            } else {
                // The block ended on the CR: a line feed just after it
                // belongs to the same break.
                unsigned char c = 0;
                t_ptr_size one = 1;
                if (sysfile_read(x->fh, &one, &c) == 0 && one == 1 && c == '\n') next = i + 2;
            }
        }
        break;
    }
    sysfile_setpos(x->fh, SYSFILE_FROMSTART, static_cast<t_ptr_int>(start + next));
    if (!rv) return 0;
    std::string line(bytes.begin(), bytes.begin() + static_cast<long>(end));
    atom_setsym(rv, gensym(line.c_str()));
    return 0;
}

t_kivo_err obfile_readtext(t_obfile *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    if (!x->fh) return -1;
    const long flags = static_cast<long>(ob_count(ac, av, 1));
    t_handle h = sysmem_newhandle(0);
    if (!h) return -1;
    t_kivo_err e = sysfile_readtextfile(x->fh, h, 0, flags | TEXT_NULL_TERMINATE);
    if (!e && rv) atom_setobj(rv, string_new(*h ? *h : ""));
    sysmem_freehandle(h);
    return e;
}

t_kivo_err obfile_writebytes(t_obfile *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    const bool chars = s == ob_sym("writechars");
    std::vector<unsigned char> bytes;
    for (long i = 0; i < ac; ++i) {
        if (chars) bytes.push_back(static_cast<unsigned char>(atom_getsym(av + i)->name[0]));
        else bytes.push_back(static_cast<unsigned char>(atom_getlong(av + i)));
    }
    const long n = bytes.empty() ? 0 : ob_write(x, bytes.data(), bytes.size());
    if (rv) atom_setlong(rv, n);
    return 0;
}

t_kivo_err obfile_writestring(t_obfile *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    const char *text = ac > 0 ? atom_getsym(av)->name : "";
    const long n = *text ? ob_write(x, text, std::strlen(text)) : 0;
    if (rv) atom_setlong(rv, n);
    return 0;
}

t_kivo_err obfile_writenumbers(t_obfile *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    const std::string sel = s->name;
    const int width = sel == "writeint16" ? 2 : (sel == "writeint32" || sel == "writefloat32") ? 4 : 8;
    const bool isfloat = sel.rfind("writefloat", 0) == 0;
    std::vector<unsigned char> bytes(static_cast<size_t>(ac > 0 ? ac : 0) * width);
    for (long i = 0; i < ac; ++i) {
        unsigned char *b = bytes.data() + i * width;
        if (width == 2) {
            auto v = static_cast<int16_t>(atom_getlong(av + i));
            std::memcpy(b, &v, 2);
        } else if (width == 4 && !isfloat) {
            auto v = static_cast<int32_t>(atom_getlong(av + i));
            std::memcpy(b, &v, 4);
        } else if (width == 4) {
            auto v = static_cast<float>(atom_getfloat(av + i));
            std::memcpy(b, &v, 4);
        } else {
            double v = atom_getfloat(av + i);
            std::memcpy(b, &v, 8);
        }
        ob_order(x, b, width);
    }
    const long n = bytes.empty() ? 0 : ob_write(x, bytes.data(), bytes.size()) / width;
    if (rv) atom_setlong(rv, n);
    return 0;
}

t_kivo_err obfile_writeline(t_obfile *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    const char *text = ac > 0 ? atom_getsym(av)->name : "";
    long n = 0;
    if (x->fh) {
        std::string line = text;
        if (x->linebreak == ob_sym("dos")) line += "\r\n";
        else if (x->linebreak == ob_sym("mac")) line += "\r";
        else line += "\n";
        ob_write(x, line.data(), line.size());
        n = static_cast<long>(std::strlen(text));
    }
    if (rv) atom_setlong(rv, n);
    return 0;
}

/* attributes */

t_kivo_err ob_setchoice(t_obfile *x, t_symbol **field, long ac, t_atom *av, std::initializer_list<const char *> ok) {
    t_symbol *s = ac > 0 ? atom_getsym(av) : nullptr;
    *field = gensym(*ok.begin());
    for (const char *name : ok)
        if (s == ob_sym(name)) *field = s;
    (void)x;
    return 0;
}

t_kivo_err obfile_setaccess(t_obfile *x, void *, long ac, t_atom *av) {
    return ob_setchoice(x, &x->access, ac, av, {"read", "write", "readwrite"});
}
t_kivo_err obfile_setbyteorder(t_obfile *x, void *, long ac, t_atom *av) {
    return ob_setchoice(x, &x->byteorder, ac, av, {"native", "big", "little"});
}
t_kivo_err obfile_setlinebreak(t_obfile *x, void *, long ac, t_atom *av) {
    return ob_setchoice(x, &x->linebreak, ac, av, {"native", "dos", "mac", "unix"});
}

t_kivo_err ob_getlong(long *ac, t_atom **av, t_atom_long v) {
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) return -1;
    }
    *ac = 1;
    atom_setlong(*av, v);
    return 0;
}

t_kivo_err obfile_getfoldername(t_obfile *x, void *, long *ac, t_atom **av) {
    char full[KIVO_PATH_MAX] = "";
    if (x->path) path_topotentialname(x->path, "", full, 0);
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) return -1;
    }
    *ac = 1;
    atom_setsym(*av, gensym(full));
    return 0;
}

t_kivo_err obfile_getposition(t_obfile *x, void *, long *ac, t_atom **av) {
    t_ptr_size pos = 0;
    if (x->fh) sysfile_getpos(x->fh, &pos);
    return ob_getlong(ac, av, static_cast<t_atom_long>(pos));
}

t_kivo_err obfile_setposition(t_obfile *x, void *, long ac, t_atom *av) {
    if (x->fh && ac > 0 && atom_getlong(av) >= 0)
        sysfile_setpos(x->fh, SYSFILE_FROMSTART, static_cast<t_ptr_int>(atom_getlong(av)));
    return 0;
}

t_kivo_err obfile_geteof(t_obfile *x, void *, long *ac, t_atom **av) {
    t_ptr_size len = 0;
    if (x->fh) sysfile_geteof(x->fh, &len);
    return ob_getlong(ac, av, static_cast<t_atom_long>(len));
}

t_kivo_err obfile_seteof(t_obfile *x, void *, long ac, t_atom *av) {
    if (x->fh && ac > 0 && atom_getlong(av) >= 0) sysfile_seteof(x->fh, static_cast<t_ptr_size>(atom_getlong(av)));
    return 0;
}

void *obfile_new(t_symbol *, long ac, t_atom *av) {
    auto *x = static_cast<t_obfile *>(object_alloc(g_obfile_class));
    if (!x) return nullptr;
    x->filename = gensym("");
    x->filetype = gensym("");
    x->byteorder = ob_sym("native");
    x->linebreak = ob_sym("native");
    x->access = ob_sym("read");
    if (ac > 0 && atom_gettype(av) == AT_SYM) x->filename = atom_getsym(av);
    if (ac > 1) obfile_setaccess(x, nullptr, 1, av + 1);
    for (long i = 2; i < ac && x->typecount < kTypelistMax; ++i)
        if (atom_gettype(av + i) == AT_SYM) x->typelist[x->typecount++] = atom_getsym(av + i);
    if (x->typecount) x->filetype = x->typelist[0];
    ob_open(x);
    return x;
}

void obfile_free(t_obfile *x) { ob_close(x); }

void ob_addattr(t_class *c, const char *name, const char *type, long offset, method get, method set, long flags) {
    class_addattr(c, attr_offset_new(name, gensym(type), flags, get, set, offset));
}

} // namespace

extern "C" void obfile_initclass(void) {
    if (g_obfile_class) return;
    t_class *c = class_new("obfile", as_method(obfile_new), as_method(obfile_free),
                           sizeof(t_obfile), nullptr, AT_GIMME, 0);
    class_obexoffset_set(c, offsetof(t_obfile, obex));
    using Fn = t_kivo_err (*)(t_obfile *, t_symbol *, long, t_atom *, t_atom *);
    const struct {
        const char *name;
        Fn fn;
    } methods[] = {
        {"open", obfile_open_m},          {"close", obfile_close_m},          {"readbytes", obfile_readbytes},
        {"readchars", obfile_readbytes},  {"readstring", obfile_readstring},  {"readint16", obfile_readnumbers},
        {"readint32", obfile_readnumbers}, {"readfloat32", obfile_readnumbers}, {"readfloat64", obfile_readnumbers},
        {"readline", obfile_readline},    {"readtext", obfile_readtext},      {"writebytes", obfile_writebytes},
        {"writechars", obfile_writebytes}, {"writestring", obfile_writestring}, {"writeint16", obfile_writenumbers},
        {"writeint32", obfile_writenumbers}, {"writefloat32", obfile_writenumbers},
        {"writefloat64", obfile_writenumbers}, {"writeline", obfile_writeline},
    };
    for (const auto &m : methods) class_addmethod(c, as_method(m.fn), m.name, AT_GIMMEBACK, 0);
    const long readonly = ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET;
    ob_addattr(c, "filename", "symbol", offsetof(t_obfile, filename), nullptr, nullptr, 0);
    class_addattr(c, attr_offset_array_new("typelist", gensym("symbol"), kTypelistMax, 0, nullptr, nullptr,
                                           offsetof(t_obfile, typecount), offsetof(t_obfile, typelist)));
    ob_addattr(c, "filetype", "symbol", offsetof(t_obfile, filetype), nullptr, nullptr, 0);
    ob_addattr(c, "byteorder", "symbol", offsetof(t_obfile, byteorder), nullptr,
               as_method(obfile_setbyteorder), 0);
    ob_addattr(c, "linebreak", "symbol", offsetof(t_obfile, linebreak), nullptr,
               as_method(obfile_setlinebreak), 0);
    ob_addattr(c, "access", "symbol", offsetof(t_obfile, access), nullptr, as_method(obfile_setaccess),
               0);
    ob_addattr(c, "isopen", "atom_long", offsetof(t_obfile, isopen), nullptr, nullptr, readonly);
    class_addattr(c, attribute_new("foldername", gensym("symbol"), readonly,
                                   as_method(obfile_getfoldername), nullptr));
    class_addattr(c, attribute_new("position", gensym("atom_long"), 0, as_method(obfile_getposition),
                                   as_method(obfile_setposition)));
    class_addattr(c, attribute_new("eof", gensym("atom_long"), 0, as_method(obfile_geteof),
                                   as_method(obfile_seteof)));
    if (class_register(gensym("nobox"), c) == 0) g_obfile_class = c;
}
