/*
 * The remote-call client: proxies ("remoteobject") of objects in a peer
 * process, and the wait for a response.
 *
 * A call made on the main thread hands the read to a reader thread and
 * keeps serving this process's own server meanwhile (requests with flags
 * bit 0 excepted), sleeping on the hub's condition, which both a new
 * request and the end of the read signal. So two processes whose main
 * threads call each other at once both finish. Reads give up after 30 s.
 */
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kernel/classhelp.h"
#include "web/remote/remote_internal.h"

using kivo::classhelp::as_method;

// A proxy for one object in a peer process. url is the peer address every exchange connects to. id
// is the peer's number for the object: it stays 0 until a create or get succeeds, and every call
// except those two refuses a proxy whose id is 0.
struct remoteobject {
    t_object ob;
    t_symbol *url;
    long id;
};

namespace {

t_class *g_remote_class = nullptr;
// Each read takes the next number from this counter, so its "in(n)" and "out(n)" log lines can be
// matched even when reads on several threads overlap.
std::atomic<long> g_readcount{0};

// Each exchange opens a fresh connection of the g_krs.tcpconnection class to x->url and frees it
// afterwards, so no connection is ever shared between calls.
t_object *createconnection(t_remoteobject *x) {
    auto *conn = static_cast<t_object *>(object_new_typed(g_krs.nobox, g_krs.tcpconnection, 0, nullptr));
    if (!conn) return nullptr;
    kivoremote_cpost(0, "remoteobject_createconnection: calling connect\n");
    // The connect method reports success as 0, which arrives here as a null pointer, so any
    // non-null result counts as failure and the unconnected object is freed.
    if (object_method(conn, g_krs.connect, x->url) != nullptr) {
        object_free(conn);
        return nullptr;
    }
    return conn;
}

// One request and its response on a fresh connection. The response's
// atoms (a new block) go to *rargv.
long exchange(t_remoteobject *x, t_symbol *sel, std::vector<t_atom> &args, t_atom_long flags, long contentlength,
              const char *content, t_symbol **rsel, long *rargc, t_atom **rargv, long *rclen, char **rcontent) {
    *rsel = nullptr;
    *rargc = 0;
    *rargv = nullptr;
    // The optional content outputs are cleared first, so a caller may free whatever they hold
    // after any outcome, including a failed connect.
    if (rclen) *rclen = 0;
    if (rcontent) *rcontent = nullptr;
    t_object *conn = createconnection(x);
    if (!conn) return -1;
    long err = kivoremote_sendmessage(conn, sel, static_cast<long>(args.size()), args.data(), flags, contentlength, content);
    t_atom_long rflags = 0;
    // The read runs only if the send succeeded. The response's flags are read into a local and
    // then dropped.
    if (err == 0) err = kivoremote_readmessage(conn, rsel, rargc, rargv, &rflags, rclen, rcontent);
    object_free(conn);
    return err;
}

// The class constructor takes the url as its one symbol argument. A null url becomes the empty
// symbol, so x->url is never null.
void *remote_new(t_symbol *url) {
    auto *x = static_cast<t_remoteobject *>(object_alloc(g_remote_class));
    if (!x) return nullptr;
    x->url = url ? url : gensym("");
    x->id = 0;
    return x;
}

// Only a bound proxy (nonzero id) tells the peer to free its object. The peer's response is read
// and its atoms are released, but its content is ignored.
void remote_free(t_remoteobject *x) {
    if (!x->id) return;
    std::vector<t_atom> args(1);
    atom_setlong(args.data(), x->id);
    t_symbol *rsel = nullptr;
    long rargc = 0;
    t_atom *rargv = nullptr;
    exchange(x, g_krs.object_free, args, 0, 0, nullptr, &rsel, &rargc, &rargv, nullptr, nullptr);
    if (rargv) sysmem_freeptr(rargv);
}

t_remoteobject *remoteobject_new(const char *url) {
    // This makes sure the symbols and classes exist before the first allocation. Each class init
    // it calls returns early once it has run.
    kivoremote_init();
    return static_cast<t_remoteobject *>(remote_new(gensym(url ? url : "")));
}

// The common tail of create and get: the proxy with its id, or null.
t_remoteobject *finish_proxy(t_remoteobject *x, long err, t_symbol *expect, t_symbol *rsel, long rargc, t_atom *rargv) {
    // A good answer has the expected selector, an error atom of 0 and a positive id. For example,
    // [0, 7] binds id 7, while [3, 7] or [0, 0] fail.
    bool ok = err == 0 && rsel == expect && rargc >= 2 && atom_getlong(rargv) == 0 && atom_getlong(rargv + 1) > 0;
    if (ok) x->id = static_cast<long>(atom_getlong(rargv + 1));
    if (rargv) sysmem_freeptr(rargv);
    if (!ok) {
        // On failure the id is still 0, so freeing the proxy sends no free request to the peer.
        object_free(x);
        return nullptr;
    }
    return x;
}

// The response's error code, or the read error or -1 when it is not the
// expected response with at least `min` atoms.
long response_error(long err, t_symbol *expect, long min, t_symbol *rsel, long rargc, t_atom *rargv) {
    if (err != 0) return err;
    if (rsel != expect || rargc < min) return -1;
    // A well-formed response answers its own first atom. For example, [5] gives 5 and [0, …] gives
    // 0.
    return static_cast<long>(atom_getlong(rargv));
}

} // namespace

void remoteobject_initclass(void) {
    if (g_remote_class) return;
    // The proxy class takes one symbol argument (the url) and is registered in the nobox
    // namespace. The early return above makes repeated calls harmless.
    t_class *c = class_new("remoteobject", as_method(&remote_new), as_method(&remote_free), sizeof(t_remoteobject), nullptr, AT_SYM, 0);
    class_register(gensym("nobox"), c);
    g_remote_class = c;
}

void kivoremote_init(void) {
    kivoremote_initsyms();
    kivoremote_connection_initclasses();
    kivoserver_initclass();
    remoteobject_initclass();
}

long remoteobject_getid(t_remoteobject *x) { return x ? x->id : 0; }

long kivoremote_readmessage(t_object *connection, t_symbol **selector, long *argc, t_atom **argv, t_atom_long *flags,
                            long *contentlength, char **content) {
    // The counter is read-modify-written atomically, so concurrent readers each get a distinct
    // number.
    const long n = ++g_readcount;
    // Off the main thread there is no server to keep serving, so the read simply blocks here.
    if (!systhread_ismainthread()) {
        kivoremote_cpost(0, "kivoremote_readmessage in(%d): called on secondary thread\n", static_cast<int>(n));
        long err = kivoremote_doreadmessage(connection, selector, argc, argv, flags, contentlength, content);
        kivoremote_cpost(0, "kivoremote_readmessage out(%d): err=%d s=%s argc=%d flags=%d contentlength=%d\n", static_cast<int>(n),
                         static_cast<int>(err), selector && *selector ? (*selector)->name : "(null)", argc ? static_cast<int>(*argc) : 0,
                         flags ? static_cast<int>(*flags) : 0, contentlength ? static_cast<int>(*contentlength) : 0);
        return err;
    }
    kivoremote_cpost(0, "kivoremote_readmessage in(%d): called on main thread\n", static_cast<int>(n));
    // With the selector cleared first, a failed thread start below leaves the caller a null
    // selector, which every response check treats as failure.
    if (selector) *selector = nullptr;
    std::atomic<long> done{0};
    long result = 0;
    std::thread reader;
    try {
        // The thread writes straight into the caller's outputs and into result and done on this
        // stack. That is valid only because join below runs before this frame returns.
        reader = std::thread([&] {
            result = kivoremote_doreadmessage(connection, selector, argc, argv, flags, contentlength, content);
            done = 1;
            // The signal wakes the main thread's wait, which otherwise sleeps until a new request
            // arrives.
            kivo::remote::hub_signal();
        });
    } catch (...) {
        // Returning 0 here does not report success. The missing selector fails finish_proxy and
        // response_error, which return null or -1.
        return 0; // no selector: the caller fails the call
    }
    kivo::remote::hub_wait_main(&done);
    // The join comes after the wait, so every output the reader wrote is complete before it is
    // logged or returned.
    reader.join();
    kivoremote_cpost(0, "kivoremote_readmessage out(%d): err=%d s=%s argc=%d flags=%d contentlength=%d\n", static_cast<int>(n),
                     static_cast<int>(result), selector && *selector ? (*selector)->name : "(null)",
                     argc ? static_cast<int>(*argc) : 0, flags ? static_cast<int>(*flags) : 0,
                     contentlength ? static_cast<int>(*contentlength) : 0);
    return result;
}

t_remoteobject *remote_object_new_typed_flags(const char *url, t_symbol *name_space, t_symbol *classname, long argc,
                                              t_atom *argv, long flags, long contentlength, const char *content) {
    if (!name_space || !classname) return nullptr;
    t_remoteobject *x = remoteobject_new(url);
    if (!x) return nullptr;
    // The request atoms are namespace, class name, then the caller's own arguments, in that order.
    std::vector<t_atom> args(2);
    atom_setsym(&args[0], name_space);
    atom_setsym(&args[1], classname);
    for (long i = 0; argv && i < argc; ++i) args.push_back(argv[i]);
    t_symbol *rsel;
    long rargc;
    t_atom *rargv;
    long err = exchange(x, g_krs.object_new_typed, args, flags, contentlength, content, &rsel, &rargc, &rargv, nullptr, nullptr);
    return finish_proxy(x, err, g_krs.object_new_typed_response, rsel, rargc, rargv);
}

t_remoteobject *remote_object_new_typed(const char *url, t_symbol *name_space, t_symbol *classname, long argc, t_atom *argv,
                                        long contentlength, const char *content) {
    return remote_object_new_typed_flags(url, name_space, classname, argc, argv, 0, contentlength, content);
}

t_remoteobject *remote_object_get_flags(const char *url, t_symbol *name, long flags, long contentlength, const char *content) {
    if (!name) return nullptr;
    t_remoteobject *x = remoteobject_new(url);
    if (!x) return nullptr;
    std::vector<t_atom> args(1);
    atom_setsym(&args[0], name);
    t_symbol *rsel;
    long rargc;
    t_atom *rargv;
    long err = exchange(x, g_krs.object_get, args, flags, contentlength, content, &rsel, &rargc, &rargv, nullptr, nullptr);
    return finish_proxy(x, err, g_krs.object_get_response, rsel, rargc, rargv);
}

t_remoteobject *remote_object_get(const char *url, t_symbol *name, long contentlength, const char *content) {
    return remote_object_get_flags(url, name, 0, contentlength, content);
}

long remote_object_method_typed_flags(t_remoteobject *x, t_symbol *s, long argc, t_atom *argv, t_atom *rv, long flags,
                                      long contentlength, const char *content) {
    // rv is set to AT_NOTHING before any check, so every early return and every failure leaves it
    // empty rather than stale.
    if (rv) {
        rv->type = AT_NOTHING;
        rv->value.w_obj = nullptr;
    }
    if (!x || !x->id || !s) return -1;
    // The request atoms are the peer id, the method selector, then the caller's arguments.
    std::vector<t_atom> args(2);
    atom_setlong(&args[0], x->id);
    atom_setsym(&args[1], s);
    for (long i = 0; argv && i < argc; ++i) args.push_back(argv[i]);
    t_symbol *rsel;
    long rargc;
    t_atom *rargv;
    long rclen = 0;
    char *rcontent = nullptr;
    long err = exchange(x, g_krs.object_method_typed, args, flags, contentlength, content, &rsel, &rargc, &rargv, &rclen, &rcontent);
    err = response_error(err, g_krs.object_method_typed_response, 1, rsel, rargc, rargv);
    // A value comes back only when the response carries a second atom after its error code.
    if (rsel == g_krs.object_method_typed_response && rargc >= 2 && rv) {
        // When content came back, the second atom names a class. An object of that class is made
        // and filled from the content by "deserializeblob". A nonzero result frees that object and
        // becomes the error. An empty name or a failed creation leaves rv empty without an error.
        if (rcontent && rclen > 0) {
            t_symbol *cls = atom_gettype(rargv + 1) == AT_SYM ? atom_getsym(rargv + 1) : nullptr;
            if (cls && cls->name[0]) {
                if (auto *o = static_cast<t_object *>(object_new_typed(g_krs.nobox, cls, 0, nullptr))) {
                    long r = static_cast<long>(reinterpret_cast<t_ptr_int>(
                        object_method(o, g_krs.deserializeblob, rcontent, reinterpret_cast<void *>(static_cast<t_ptr_int>(rclen)))));
                    if (r != 0) {
                        object_free(o);
                        err = r;
                    } else {
                        atom_setobj(rv, o);
                    }
                }
            }
        } else {
            *rv = rargv[1];
        }
    }
    // The response atoms and content are freed here in every case; only a deserialized object or a
    // copied atom leaves through rv.
    if (rargv) sysmem_freeptr(rargv);
    if (rcontent) sysmem_freeptr(rcontent);
    return err;
}

long remote_object_method_typed(t_remoteobject *x, t_symbol *s, long argc, t_atom *argv, t_atom *rv, long contentlength,
                                const char *content) {
    return remote_object_method_typed_flags(x, s, argc, argv, rv, 0, contentlength, content);
}

long remote_object_attr_setvalueof_flags(t_remoteobject *x, t_symbol *attrname, long argc, t_atom *argv, long flags,
                                         long contentlength, const char *content) {
    // Null or unbound proxies and a missing name fail with -1 before any connection is made.
    if (!x || !x->id || !attrname) return -1;
    std::vector<t_atom> args(2);
    atom_setlong(&args[0], x->id);
    atom_setsym(&args[1], attrname);
    for (long i = 0; argv && i < argc; ++i) args.push_back(argv[i]);
    t_symbol *rsel;
    long rargc;
    t_atom *rargv;
    long err = exchange(x, g_krs.object_attr_setvalueof, args, flags, contentlength, content, &rsel, &rargc, &rargv, nullptr, nullptr);
    err = response_error(err, g_krs.object_attr_setvalueof_response, 1, rsel, rargc, rargv);
    if (rargv) sysmem_freeptr(rargv);
    return err;
}

long remote_object_attr_setvalueof(t_remoteobject *x, t_symbol *attrname, long argc, t_atom *argv, long contentlength,
                                   const char *content) {
    return remote_object_attr_setvalueof_flags(x, attrname, argc, argv, 0, contentlength, content);
}

long remote_object_attr_getvalueof_flags(t_remoteobject *x, t_symbol *attrname, long *argc, t_atom **argv, long flags,
                                         long contentlength, const char *content) {
    // Both outputs are required: they are cleared here and later receive a fresh block owned by
    // the caller.
    if (!x || !x->id || !attrname || !argc || !argv) return -1;
    *argc = 0;
    *argv = nullptr;
    std::vector<t_atom> args(2);
    atom_setlong(&args[0], x->id);
    atom_setsym(&args[1], attrname);
    t_symbol *rsel;
    long rargc;
    t_atom *rargv;
    long err = exchange(x, g_krs.object_attr_getvalueof, args, flags, contentlength, content, &rsel, &rargc, &rargv, nullptr, nullptr);
    err = response_error(err, g_krs.object_attr_getvalueof_response, 1, rsel, rargc, rargv);
    // The atoms after the error code are copied into a new block that the caller must free. For
    // example, the response [0, 1.5, foo] gives argc 2. If that allocation fails, argc stays 0
    // while the peer's code is still returned.
    if (rsel == g_krs.object_attr_getvalueof_response && rargc > 1) {
        *argv = static_cast<t_atom *>(static_cast<void *>(sysmem_newptr(static_cast<t_ptr_size>((rargc - 1) * sizeof(t_atom)))));
        if (*argv) {
            std::memcpy(*argv, rargv + 1, static_cast<size_t>(rargc - 1) * sizeof(t_atom));
            *argc = rargc - 1;
        }
    }
    if (rargv) sysmem_freeptr(rargv);
    return err;
}

long remote_object_attr_getvalueof(t_remoteobject *x, t_symbol *attrname, long *argc, t_atom **argv, long contentlength,
                                   const char *content) {
    return remote_object_attr_getvalueof_flags(x, attrname, argc, argv, 0, contentlength, content);
}
