/*
 * The remote-call server: peers create, look up, call, read, write and
 * free this process's objects.
 *
 * Threads: the listening connection's thread accepts; each accepted peer
 * gets a connection thread that reads one request and queues it in the
 * hub; only the main thread runs requests (the hub's qelem, or a client
 * waiting on its own call) and writes the answers. The hub is
 * process-wide and never freed, so a connection thread still waiting when
 * the server stops finds a hub, not freed memory: its request is answered
 * -1 (no server), and its connection freed on the main thread.
 *
 *   request: read (connection thread) -> pending (hub) -> running (main)
 *            -> done (answer written) -> peer closes or 30 s -> freed (main)
 *   server:  made -> start (listening deferred) -> listening -> stop -> freed
 *
 * Object ids count from 1 per server and are never reused; stopping the
 * server frees its table and the objects it made (the looked-up ones stay).
 */
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <juce_events/juce_events.h>

#include "kernel/classhelp.h"
#include "web/remote/remote_internal.h"

using kivo::classhelp::as_method;

namespace kivo::remote {

// One table row: the symbol whose thing holds the object, the id it answers to, and `owned`, set
// only for objects a request created; free_entry frees only owned rows, so removing a looked-up
// object never destroys it.
struct ServerObject {
    t_symbol *name;
    long id;
    long owned;
};

} // namespace kivo::remote

using kivo::remote::ServerObject;

// The single server object; kivoserver_new frees any earlier one before making the next, and
// g_server points at the live one.
struct kivoserver {
    t_object ob;
    std::unordered_map<long, ServerObject> *table; // owned
    t_object *listener;                            // owned "tcpconnection", or null
    // Starts at 1 and only grows, so an id freed by op_free is never handed out again while this
    // server lives.
    long nextid;
    t_atom startparam;
    t_symbol *peerurl;
    // Copied from g_generation on each start and sent along with the deferred listen;
    // server_listen_deferred acts only when the two match, so a listen queued before a restart or
    // stop does nothing.
    long generation;                               // of the deferred listen
    char listening;                                // the deferred listen succeeded
    char starting;                                 // the deferred listen is queued
};

namespace kivo::remote {

// One request, shared by its connection thread and the main thread: the thread fills it and waits
// on cv; process runs it, frees argv and content, then sets done under m; free_context later frees
// the connection and the context itself.
struct Context {
    t_object *connection = nullptr;   // owned
    t_symbol *selector = nullptr;
    long argc = 0;
    t_atom *argv = nullptr;           // owned
    t_atom_long flags = 0;
    long contentlength = 0;
    char *content = nullptr;          // owned
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool closenow = false;            // no answer was written: do not wait for the peer
};

// The queue between connection threads and the main thread: pending is FIFO, finished holds
// contexts whose threads are through, qelem wakes the main loop, entercount is the nesting depth
// of kivoserver_serviceconnections, and current is the request being processed, for
// kivoserver_getcontent.
struct Hub {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Context *> pending;    // under m
    std::vector<Context *> finished;  // under m; freed on the main thread
    t_qelem *qelem = nullptr;
    long entercount = 0;
    Context *current = nullptr;       // main thread
};

Hub &hub() {
    // A function-local static is initialised once even when the first call comes from a connection
    // thread.
    static Hub *h = new Hub(); // never freed: connection threads may outlive everything
    return *h;
}

// Locking and unlocking m before notifying means a main thread that has checked its condition
// under m is already in wait before the notify, so the wake-up is not lost.
void hub_signal() {
    Hub &h = hub();
    { std::lock_guard<std::mutex> lock(h.m); }
    h.cv.notify_all();
}

// With fromread set, requests carrying flag bit 1 do not count; for example, a queue holding only
// a flags-1 request gives false from a read wait and true from the qelem.
bool hub_has_runnable(Hub &h, bool fromread) {
    for (Context *c : h.pending)
        if (!(fromread && (c->flags & 1))) return true;
    return false;
}

// Services what can run, then re-checks done and runnable work under the hub lock before sleeping,
// so a signal or a new request arriving between the two steps still ends the wait.
void hub_wait_main(std::atomic<long> *done) {
    Hub &h = hub();
    while (!done->load()) {
        kivoserver_serviceconnections(1);
        std::unique_lock<std::mutex> lock(h.m);
        if (!done->load() && !hub_has_runnable(h, true)) h.cv.wait(lock);
    }
}

} // namespace kivo::remote

using kivo::remote::Context;
using kivo::remote::hub;
using kivo::remote::Hub;

namespace {

// g_generation counts across all servers, so a deferred listen can never match a later server by
// accident.
t_class *g_server_class = nullptr;
t_kivoserver *g_server = nullptr;
const char *(*g_commandline_fn)(void) = nullptr;
long g_generation = 0;

// Called only from kivoserver_serviceconnections, after the connection thread has disconnected and
// handed the context over, so nothing else still uses it.
void free_context(Context *c) {
    kivoremote_cpost(0, "kivoservercontext_free: x=%p\n", static_cast<void *>(c));
    if (c->argv) sysmem_freeptr(c->argv);
    if (c->content) sysmem_freeptr(c->content);
    if (c->connection) object_free(c->connection);
    delete c;
}

void hub_qfn(void *) {
    kivoserver_serviceconnections(0);
}

// Answers always go out with flags 0 on the request's own connection.
void respond(Context *c, t_symbol *sel, long argc, t_atom *argv, long contentlength = 0, const char *content = nullptr) {
    kivoremote_sendmessage(c->connection, sel, argc, argv, 0, contentlength, content);
}

// Null when the index is past argc or the atom is not a symbol, so callers need not check argc
// first.
t_symbol *arg_sym(Context *c, long i) {
    return i < c->argc && atom_gettype(c->argv + i) == AT_SYM ? atom_getsym(c->argv + i) : nullptr;
}

// Reads the first atom as an object id; null with no server, no arguments, an unknown id or a row
// whose object was freed.
t_object *resolve(Context *c) {
    if (!g_server || c->argc < 1) return nullptr;
    return kivoserver_getobjectfromid(g_server, static_cast<long>(atom_getlong(c->argv)));
}

// Needs g_server set, which every caller checks first. Always returns 0; asking for the same name
// twice yields two ids that share one symbol.
long store_entry(t_symbol *name, t_object *obj, long owned, long *id) {
    t_kivoserver *x = g_server;
    *id = x->nextid++;
    if (!name) name = symbol_unique();
    name->thing = obj;
    (*x->table)[*id] = ServerObject{name, *id, owned};
    return 0;
}

// Clearing thing before the free makes every other row bound to the same symbol resolve to null
// afterwards.
void free_entry(const ServerObject &e) {
    if (e.owned && e.name && e.name->thing) {
        t_object *o = e.name->thing;
        e.name->thing = nullptr;
        object_free(o);
    }
}

// Arguments are registry, class, then constructor atoms; the answer is (error, id), left at (-1,
// 0) on any failure, including an empty registry or class name.
void op_new_typed(Context *c) {
    t_atom out[2];
    atom_setlong(out, -1);
    atom_setlong(out + 1, 0);
    t_symbol *reg = arg_sym(c, 0), *cls = arg_sym(c, 1);
    if (g_server && c->argc >= 2 && reg && cls && reg->name[0] && cls->name[0]) {
        t_object *o = nullptr;
        // At most two tries: the first failure tries to load the audio library through cycle~,
        // then the constructor is called once more.
        for (int attempt = 0; attempt < 2 && !o; ++attempt) {
            o = static_cast<t_object *>(object_new_typed(reg, cls, c->argc - 2, c->argv + 2));
            if (!o && attempt == 0) {
                cpost("loading audio lib!\n");
                // Only a build that has the oscillator can load the audio
                // library this way; asking for it otherwise posts an error.
                if (!gensym("dsp")->thing && class_getifloaded(gensym("box"), gensym("cycle~")))
                    if (void *dummy = newinstance(gensym("cycle~"), 0, nullptr)) object_free(dummy);
            }
        }
        if (o) {
            long id = 0;
            long err = store_entry(symbol_unique(), o, 1, &id);
            atom_setlong(out, err);
            atom_setlong(out + 1, id);
        }
    }
    respond(c, g_krs.object_new_typed_response, 2, out);
}

// Records an object already bound to a symbol, without ownership; an empty or unbound name answers
// (-1, 0).
void op_get(Context *c) {
    t_atom out[2];
    atom_setlong(out, -1);
    atom_setlong(out + 1, 0);
    t_symbol *name = arg_sym(c, 0);
    if (g_server && name && name->name[0] && name->thing) {
        long id = 0;
        atom_setlong(out, store_entry(name, name->thing, 0, &id));
        atom_setlong(out + 1, id);
    }
    respond(c, g_krs.object_get_response, 2, out);
}

// The row is copied before erase, since erase invalidates it->second; an unknown id answers -1 and
// leaves the table unchanged.
void op_free(Context *c) {
    t_atom out;
    atom_setlong(&out, -1);
    if (g_server && c->argc >= 1) {
        auto it = g_server->table->find(static_cast<long>(atom_getlong(c->argv)));
        if (it != g_server->table->end()) {
            ServerObject e = it->second;
            g_server->table->erase(it);
            free_entry(e);
            atom_setlong(&out, 0);
        }
    }
    respond(c, g_krs.object_free_response, 1, &out);
}

// Arguments are id, selector, then method atoms. The answer is (error, value); when the value is
// an object, the second atom becomes its class name and its serialized blob rides as the content
// block, or 0 and no content if it cannot serialize.
void op_method_typed(Context *c) {
    t_atom out[2];
    atom_setlong(out, -1);
    out[1].type = AT_NOTHING;
    out[1].value.w_obj = nullptr;
    t_object *o = c->argc >= 2 ? resolve(c) : nullptr;
    t_symbol *sel = arg_sym(c, 1);
    if (!o || !sel) {
        // An unknown id or a missing selector answers with the error atom alone.
        respond(c, g_krs.object_method_typed_response, 1, out);
        return;
    }
    kivoremote_cpost(0, "kivoservercontext_object_method_typed: calling %s method on %p\n", sel->name, static_cast<void *>(o));
    t_atom rv;
    rv.type = AT_NOTHING;
    rv.value.w_obj = nullptr;
    long err = object_method_typed(o, sel, c->argc - 2, c->argv + 2, &rv);
    atom_setlong(out, err);
    out[1] = rv;
    t_handle blob = nullptr;
    t_object *handed = nullptr;
    if (atom_gettype(&rv) == AT_OBJ) {
        handed = static_cast<t_object *>(atom_getobj(&rv));
        atom_setlong(out + 1, 0);
        if (handed && my_object_getmethod(handed, g_krs.serializeblob)) {
            blob = sysmem_newhandle(0);
            object_method(handed, g_krs.serializeblob, blob);
            atom_setsym(out + 1, object_classname(handed));
        } else if (handed) {
            cpost("kivoservercontext_object_method_typed: object atom but no serializeblob\n");
        }
    }
    // An empty blob sends no content block: both length and pointer go out as zero and null.
    const long blen = blob ? static_cast<long>(sysmem_handlesize(blob)) : 0;
    respond(c, g_krs.object_method_typed_response, 2, out, blen, blob && blen ? *blob : nullptr);
    if (blob) sysmem_freehandle(blob);
    // A method that returns an object hands it over to the server.
    if (handed) object_free(handed);
}

void op_setvalueof(Context *c) {
    t_atom out;
    atom_setlong(&out, -1);
    t_object *o = c->argc >= 2 ? resolve(c) : nullptr;
    t_symbol *name = arg_sym(c, 1);
    if (o && name) {
        kivoremote_cpost(0, "kivoservercontext_object_attr_setvalueof: attrname=%s and obj=%p\n", name->name, static_cast<void *>(o));
        atom_setlong(&out, object_attr_setvalueof(o, name, c->argc - 2, c->argv + 2));
    }
    respond(c, g_krs.object_attr_setvalueof_response, 1, &out);
}

// The answer starts with the error, followed by the attribute's atoms only on success; for
// example, error 0 and three values give four atoms.
void op_getvalueof(Context *c) {
    std::vector<t_atom> out(1);
    atom_setlong(out.data(), -1);
    t_object *o = c->argc >= 2 ? resolve(c) : nullptr;
    t_symbol *name = arg_sym(c, 1);
    if (o && name) {
        kivoremote_cpost(0, "kivoservercontext_object_attr_getvalueof: attrname=%s obj=%p\n", name->name, static_cast<void *>(o));
        long n = 0;
        t_atom *v = nullptr;
        long err = object_attr_getvalueof(o, name, &n, &v);
        atom_setlong(out.data(), err);
        if (err == 0 && v)
            for (long i = 0; i < n; ++i) out.push_back(v[i]);
        if (v) sysmem_freeptr(v);
    }
    respond(c, g_krs.object_attr_getvalueof_response, static_cast<long>(out.size()), out.data());
}

// Saves and restores current, so a nested service run started from inside an operation leaves
// current pointing at this request when it returns.
void process(Context *c) {
    Hub &h = hub();
    Context *saved = h.current;
    h.current = c;
    struct Op {
        t_symbol *sel;
        void (*fn)(Context *);
    };
    const Op ops[] = {{g_krs.object_new_typed, op_new_typed}, {g_krs.object_get, op_get},
                      {g_krs.object_free, op_free}, {g_krs.object_method_typed, op_method_typed},
                      {g_krs.object_attr_setvalueof, op_setvalueof}, {g_krs.object_attr_getvalueof, op_getvalueof}};
    bool known = false;
    for (const Op &op : ops)
        if (op.sel == c->selector) {
            op.fn(c);
            known = true;
            break;
        }
    // No answer exists for an unknown selector: close at once, so the peer
    // reads the end of the stream instead of both sides waiting.
    if (!known) c->closenow = true;
    h.current = saved;
    // Arguments and content are freed before done is set; after that the connection thread may
    // hand the context to finished at any time.
    if (c->argv) sysmem_freeptr(c->argv);
    if (c->content) sysmem_freeptr(c->content);
    c->argv = nullptr;
    c->content = nullptr;
    {
        // done is set under c->m so the predicate wait in the connection thread cannot miss it.
        std::lock_guard<std::mutex> lock(c->m);
        c->done = true;
    }
    c->cv.notify_all();
}

void *server_handleconnection(t_kivoserver *x, t_object *connection);

void *server_new() {
    auto *x = static_cast<t_kivoserver *>(object_alloc(g_server_class));
    if (!x) return nullptr;
    x->table = new std::unordered_map<long, ServerObject>();
    x->listener = nullptr;
    x->nextid = 1;
    atom_setlong(&x->startparam, 0);
    x->peerurl = gensym("");
    x->generation = 0;
    x->listening = 0;
    x->starting = 0;
    return x;
}

// Run at quit: frees the current server, which frees the objects it created.
void server_quittask(void *) {
    if (g_server) object_free(g_server);
}

// Stop frees the listener; then owned objects are freed, and the global and the instance symbol
// are cleared only if they still name this server.
void server_free(t_kivoserver *x) {
    kivoserver_stop(x);
    if (x->listener) object_free(x->listener);
    x->listener = nullptr;
    if (x->table) {
        // What the server made dies with it; what it only looked up stays.
        for (auto &kv : *x->table) free_entry(kv.second);
        delete x->table;
        x->table = nullptr;
    }
    if (g_server == x) {
        g_server = nullptr;
        quittask_remove2(server_quittask, nullptr);
    }
    t_symbol *inst = gensym("s_kivoserver_instance");
    if (inst->thing == &x->ob) inst->thing = nullptr;
}

// argv holds the listen target and the generation. It returns quietly when the server is gone, was
// restarted or stopped; success needs both a zero error and a zero return value, and on failure
// listening stays 0 while starting has already been cleared.
void server_listen_deferred(void *, t_symbol *, short argc, t_atom *argv) {
    t_kivoserver *x = g_server;
    if (!x || argc < 2 || atom_getlong(argv + 1) != x->generation || !x->listener) return;
    x->starting = 0;
    t_atom args[2];
    args[0] = argv[0];
    atom_setobj(args + 1, &x->ob);
    t_atom rv;
    atom_setlong(&rv, -1);
    long err = object_method_typed(x->listener, gensym("startlistening"), 2, args, &rv);
    if (err == 0 && atom_getlong(&rv) == 0) {
        x->listening = 1;
        return;
    }
    if (atom_gettype(argv) == AT_LONG)
        object_error(&x->ob, "cannot listen on 127.0.0.1:%lld", static_cast<long long>(atom_getlong(argv)));
    else
        object_error(&x->ob, "cannot listen on the local socket %s", atom_getsym(argv)->name);
}

// Allocates one atom when the caller passes none, then always answers exactly that one atom.
t_kivo_err server_getstartparam(t_kivoserver *x, t_object *, long *argc, t_atom **argv) {
    if (!*argv || *argc < 1) {
        *argv = static_cast<t_atom *>(static_cast<void *>(sysmem_newptr(sizeof(t_atom))));
        if (!*argv) return -1;
    }
    *argc = 1;
    **argv = x->startparam;
    return 0;
}

} // namespace

// Does nothing after the first call; the hub's qelem is created once here and survives every
// server.
void kivoserver_initclass(void) {
    if (g_server_class) return;
    t_class *c = class_new("kivoserver", as_method(&server_new), as_method(&server_free), sizeof(t_kivoserver), nullptr, 0, 0);
    class_addmethod(c, as_method(&kivoserver_start), "start", AT_CANT, 0);
    class_addmethod(c, as_method(&kivoserver_stop), "stop", AT_CANT, 0);
    class_addmethod(c, as_method(&server_handleconnection), "handleconnection", AT_CANT, 0);
    class_addattr(c, attr_offset_new("startparam", gensym("atom"), 0, as_method(&server_getstartparam), nullptr,
                                     static_cast<long>(offsetof(t_kivoserver, startparam))));
    class_register(gensym("nobox"), c);
    g_server_class = c;
    Hub &h = hub();
    if (!h.qelem) h.qelem = qelem_new(nullptr, as_method(&hub_qfn));
}

// Replaces any existing server, which frees its owned objects, then publishes the new one through
// g_server and the instance symbol.
t_kivoserver *kivoserver_new(void) {
    kivoremote_init();
    if (g_server) object_free(g_server);
    auto *x = static_cast<t_kivoserver *>(object_new_typed(g_krs.nobox, gensym("kivoserver"), 0, nullptr));
    if (!x) return nullptr;
    g_server = x;
    gensym("s_kivoserver_instance")->thing = &x->ob;
    quittask_install(server_quittask, nullptr);
    return x;
}

long kivoserver_start(t_kivoserver *x, t_symbol *, long argc, t_atom *argv) {
    if (!x) return -1;
    if (x->listener) kivoserver_stop(x);
    t_atom target;
    char url[1024];
    if (argc > 0 && argv && atom_gettype(argv) == AT_LONG) {
        const long port = static_cast<long>(atom_getlong(argv));
        atom_setlong(&x->startparam, port);
        std::snprintf(url, sizeof url, "kivoremote://127.0.0.1:%ld", port + 1);
        atom_setlong(&target, port);
    } else {
        atom_setsym(&x->startparam, gensym("kdl64_733"));
        std::snprintf(url, sizeof url, "kdl64_733");
        atom_setsym(&target, gensym("kdl64_733_LS"));
    }
    x->peerurl = gensym(url);
    x->listener = static_cast<t_object *>(object_new_typed(g_krs.nobox, g_krs.tcpconnection, 0, nullptr));
    if (!x->listener) return -1;
    // Setting starting here makes kivoserver_islistening report 1 before the deferred listen has
    // run.
    x->generation = ++g_generation;
    x->starting = 1;
    t_atom args[2];
    args[0] = target;
    atom_setlong(args + 1, x->generation);
    defer_low(nullptr, server_listen_deferred, nullptr, 2, args);
    return 0;
}

// Returns the stoplistening answer, or -1 when nothing was listening; the listener is freed either
// way.
long kivoserver_stop(t_kivoserver *x) {
    if (!x || !x->listener) return -1;
    long r = static_cast<long>(reinterpret_cast<t_ptr_int>(object_method(x->listener, gensym("stoplistening"))));
    object_free(x->listener);
    x->listener = nullptr;
    x->listening = 0;
    x->starting = 0;
    return r;
}

void kivoserver_free(t_kivoserver *x) {
    if (x) object_free(x);
}

t_kivoserver *kivoserver_current(void) { return g_server; }

t_symbol *kivoserver_peerurl(t_kivoserver *x) { return x ? x->peerurl : nullptr; }

void kivoserver_startparam(t_kivoserver *x, t_atom *a) {
    if (x && a) *a = x->startparam;
}

long kivoserver_islistening(void) { return g_server && (g_server->listening || g_server->starting) ? 1 : 0; }

long kivoserver_boundport(void) {
    return g_server && g_server->listening ? tcpconnection_boundport(g_server->listener) : -1;
}

long kivoserver_objectcount(t_kivoserver *x) { return x && x->table ? static_cast<long>(x->table->size()) : 0; }

// Null for an absent id or for a row whose symbol was cleared by free_entry; the trace line tells
// the two cases apart.
t_object *kivoserver_getobjectfromid(t_kivoserver *x, long id) {
    if (!x || !x->table) return nullptr;
    auto it = x->table->find(id);
    if (it == x->table->end() || !it->second.name || !it->second.name->thing) {
        kivoremote_cpost(0, "kivoserver_getobjectfromid: NULL object: so=%p bound_symbol=%s\n",
                         it == x->table->end() ? nullptr : static_cast<void *>(&it->second),
                         it == x->table->end() || !it->second.name ? "" : it->second.name->name);
        return nullptr;
    }
    return it->second.name->thing;
}

namespace {

void *server_handleconnection(t_kivoserver *x, t_object *connection) {
    kivoserver_handleconnection_body(x, connection);
    return nullptr;
}

} // namespace

// The body of a connection thread; `x` is not touched, since the server
// may be freed while the thread waits.
void kivoserver_handleconnection_body(t_kivoserver *x, t_object *connection) {
    kivoremote_cpost(0, "kivoserver_handleconnection: x=%p connection=%p\n", static_cast<void *>(x), static_cast<void *>(connection));
    auto *c = new Context();
    c->connection = connection;
    // Reads exactly one request; a read error or a missing selector skips the hub entirely.
    long err = kivoremote_readmessage(connection, &c->selector, &c->argc, &c->argv, &c->flags, &c->contentlength, &c->content);
    if (err != 0 || !c->selector) {
        if (c->argv) sysmem_freeptr(c->argv);
        if (c->content) sysmem_freeptr(c->content);
        c->argv = nullptr;
        c->content = nullptr;
        c->closenow = true;
        // Such a context is never queued: it is marked done and closenow, so the thread
        // disconnects at once without waiting for the peer.
        c->done = true;
    } else {
        Hub &h = hub();
        {
            std::lock_guard<std::mutex> lock(h.m);
            // The push and the qelem both happen under m, so a concurrent service run sees either
            // both or neither.
            h.pending.push_back(c);
            if (h.qelem) qelem_set(h.qelem);
        }
        h.cv.notify_all();
        // The qelem waits for the next event tick; a posted message runs at
        // once, so a call costs one hop rather than a tick. The qelem stays
        // for loops that service only qelems.
        juce::MessageManager::callAsync([] { kivoserver_serviceconnections(0); });
        std::unique_lock<std::mutex> lock(c->m);
        // Blocks this thread until process has answered on the main thread; the server may be
        // freed meanwhile, which is why x is not used.
        c->cv.wait(lock, [c] { return c->done; });
    }
    kivoremote_cpost(0, "kivoserver_handleconnection: x=%p connection=%p msc=%p waitcompletion returned\n",
                     static_cast<void *>(x), static_cast<void *>(connection), static_cast<void *>(c));
    if (!c->closenow) {
        // After an answer, the connection stays open until the peer closes it, giving the peer
        // time to read the response.
        object_method(connection, g_krs.waitforclientdisconnect);
        kivoremote_cpost(0, "kivoserver_handleconnection: x=%p connection=%p msc=%p waitforclientdisconnect returned\n",
                         static_cast<void *>(x), static_cast<void *>(connection), static_cast<void *>(c));
    }
    object_method(connection, g_krs.disconnect);
    Hub &h = hub();
    {
        std::lock_guard<std::mutex> lock(h.m);
        // The context and its connection are freed on the main thread at the next service run,
        // which the qelem triggers.
        h.finished.push_back(c);
        if (h.qelem) qelem_set(h.qelem);
    }
}

// Pops one runnable request at a time and runs it with the lock released, so connection threads
// can keep queueing; with fromread, flags-1 requests stay pending for a later non-read run.
// Finished contexts are then freed in one batch.
void kivoserver_serviceconnections(long fromread) {
    Hub &h = hub();
    ++h.entercount;
    kivoremote_cpost(0, "kivoserver_serviceconnections: fromread=%s entercount=%d\n", fromread ? "true" : "false",
                     static_cast<int>(h.entercount));
    for (;;) {
        Context *next = nullptr;
        {
            std::lock_guard<std::mutex> lock(h.m);
            for (auto it = h.pending.begin(); it != h.pending.end(); ++it)
                if (!(fromread && ((*it)->flags & 1))) {
                    next = *it;
                    h.pending.erase(it);
                    break;
                }
        }
        if (!next) break;
        process(next);
    }
    std::vector<Context *> done;
    {
        std::lock_guard<std::mutex> lock(h.m);
        done.swap(h.finished);
    }
    for (Context *c : done) free_context(c);
    --h.entercount;
}

// Counts every queued request, including flags-1 ones that a read wait will not run.
long kivoserver_connectionspending(void) {
    Hub &h = hub();
    std::lock_guard<std::mutex> lock(h.m);
    return static_cast<long>(h.pending.size());
}

// Answers only on the main thread while a request is being processed; the content pointer stays
// valid only until process frees it.
long kivoserver_getcontent(long *length, char **content) {
    Context *c = systhread_ismainthread() ? hub().current : nullptr;
    if (length) *length = c ? c->contentlength : 0;
    if (content) *content = c ? c->content : nullptr;
    return c ? 0 : -1;
}

void kivoserver_setcommandlinefn(const char *(*fn)(void)) { g_commandline_fn = fn; }

// With no server, looks for "/sms " on the command line, parses the rest into atoms (e.g. "/sms
// 7400" gives one long 7400) and asks the "kivo" object to start a server; the URL is returned
// only if that produced one.
t_symbol *kivoserver_getremoteurl(void) {
    if (g_server) return g_server->peerurl;
    const char *cl = g_commandline_fn ? g_commandline_fn() : nullptr;
    const char *sms = cl ? std::strstr(cl, "/sms ") : nullptr;
    if (!sms) return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (atom_setparse(&ac, &av, sms + 5) != 0 || ac < 1) {
        if (av) sysmem_freeptr(av);
        return nullptr;
    }
    if (t_object *app = gensym("kivo")->thing) object_method_typed(app, gensym("startkivoserver"), 1, av, nullptr);
    sysmem_freeptr(av);
    return g_server ? g_server->peerurl : nullptr;
}
