/*
 * Dependency graphs, their scheduler, and patcher domains.
 *
 * - A connected edge sits in one list of its source (outputs[outlet]) and
 *   one of its destination (inputs[inlet]); the degrees count the edges
 *   that multinode_connect counted, and disconnecting lowers them again.
 * - A node belongs to at most one graph (its private `graph`); the graph's
 *   sources and sinks hold exactly its nodes of in- and out-degree 0 while
 *   edges change through the graph.
 * - Walks keep their own stack, never the thread's: a chain of 100,000
 *   nodes is walked as easily as one of ten.
 * - The dependency order is a depth-first walk upstream whose state table
 *   grows with the graph; a node met again while still on the walk closes
 *   a cycle, so every cycle the walk reaches fails it instead of looping.
 *
 * A scheduler run, under the scheduler's mutex:
 *   ready = sources --acquire: ready-1 / release: ready+made--> ...
 *   ... --last release (ready 0, pending empty)--> ready = -1 (over)
 *   -1 --multigraph_scheduler_complete--> ready = sources (next run)
 * `ready` never exceeds the untaken nodes whose completed count reached
 * their in-degree (a release raises it only after its atomic adds), so a
 * taker that sees ready > 0 always finds one.
 *
 * A parallel iterator's run takes every pending node at once instead:
 *   execute (pending -> seeds and a count) --workers run lanes-->
 *   every started worker hungry, pile empty --> pending moved to taken,
 *   ready = -1 (over), as at the end of an acquire/release run.
 * Its workers touch neither the mutex nor the lists per node; only the
 * completed counts are shared (see "the scheduler's parallel runs").
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "runtime/linklist_internal.h"
#include "boxes/jpatchline.h"
#include "kernel/obex_internal.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dispatch.h"
#include "kivo/inout.h"
#include "kivo/multigraph.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/proxy.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "patcher/patcher_graph.h"
#include "patcher/patcher_services.h"

using kivo::obex::as_method;

namespace {

t_class *s_node_class = nullptr;
t_class *s_edge_class = nullptr;
t_class *s_graph_class = nullptr;
t_class *s_scheduler_class = nullptr;
std::once_flag s_init_once;

t_symbol *s_add, *s_remove, *s_connect, *s_disconnect, *s_pound_p;

void free_data(long flags, void *data) {
    if (!data || (flags & 3)) return;
    if (flags & 4)
        sysmem_freeptr(data);
    else
        object_free(data);
}

// A list of items it never frees.
t_linklist *borrowing_list() {
    t_linklist *l = linklist_new();
    if (l) linklist_flags(l, LINKLIST_FLAG_NOFREE);
    return l;
}

// Items of a list; the list must not change while the result is used.
template <typename T, typename F>
void each(t_linklist *l, F f) {
    for (t_linklistelem *e = l ? l->head : nullptr; e; e = e->next)
        if (e->item) f(static_cast<T *>(e->item));
}

std::vector<t_multiedge *> edges_of(t_multinode *x) {
    std::vector<t_multiedge *> out;
    for (long i = 0; i < x->numinputs; ++i) each<t_multiedge>(x->inputs[i], [&](t_multiedge *e) { out.push_back(e); });
    for (long i = 0; i < x->numoutputs; ++i) each<t_multiedge>(x->outputs[i], [&](t_multiedge *e) { out.push_back(e); });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end()); // an edge to itself is in both
    return out;
}

long state_of(t_multinode *n) {
    return (n->indegree == 0 ? MULTIGRAPH_WAS_SOURCE : 0) | (n->outdegree == 0 ? MULTIGRAPH_WAS_SINK : 0);
}

int32_t completed_of(t_multinode *n) { return __atomic_load_n(&n->completed, __ATOMIC_ACQUIRE); }

// One step of a walk: the node, the list being scanned and the element to
// look at next. Lists are read through their public chain: graphs change
// on the main thread only, never during a walk.
struct Frame {
    t_multinode *node;
    long list;
    t_linklistelem *next;
};

// Moves the frame to its next edge (f.next holds an item) or to its end
// (f.next null).
void settle(Frame &f, bool upstream) {
    const long count = upstream ? f.node->numinputs : f.node->numoutputs;
    t_linklist **lists = upstream ? f.node->inputs : f.node->outputs;
    for (;;) {
        while (f.next && !f.next->item) f.next = f.next->next;
        if (f.next) return;
        if (++f.list >= count) {
            f.list = count;
            return;
        }
        f.next = lists[f.list] ? lists[f.list]->head : nullptr;
    }
}

// Walk states by node: open addressing on the node's address, doubled when
// half full, so that it grows with the graph and allocates nothing per node.
class StateTable {
public:
    explicit StateTable(size_t expected) {
        size_t n = 64;
        while (n < expected * 2) n *= 2;
        slots_.assign(n, {nullptr, 0});
    }
    // The node's state, made 0 when it had none; null when the table cannot
    // grow (the caller fails the walk).
    unsigned char *find(t_multinode *key) {
        if ((used_ + 1) * 2 > slots_.size() && !grow()) return nullptr;
        Slot *s = probe(slots_, key);
        if (!s->key) {
            s->key = key;
            ++used_;
        }
        return &s->state;
    }

private:
    struct Slot {
        t_multinode *key;
        unsigned char state;
    };
    static Slot *probe(std::vector<Slot> &slots, t_multinode *key) {
        const size_t mask = slots.size() - 1;
        size_t i = (reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull >> 20 & mask;
        while (slots[i].key && slots[i].key != key) i = (i + 1) & mask;
        return &slots[i];
    }
    bool grow() {
        std::vector<Slot> bigger;
        try {
            bigger.assign(slots_.size() * 2, {nullptr, 0});
        } catch (const std::bad_alloc &) {
            return false;
        }
        for (const Slot &s : slots_)
            if (s.key) *probe(bigger, s.key) = s;
        slots_.swap(bigger);
        return true;
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// The order of everything upstream of the starts: each node after the
// nodes it depends on. Null on a cycle, with the node where it closed.
t_linklist *dependency_order(const std::vector<t_multinode *> &starts, size_t expected, t_multinode **cycle) {
    if (cycle) *cycle = nullptr;
    t_linklist *out = borrowing_list();
    if (!out) return nullptr;
    enum : unsigned char { kNone = 0, kOnWalk = 1, kDone = 2 };
    StateTable state(expected);
    std::vector<Frame> stack;
    auto fail = [&](t_multinode *at) -> t_linklist * {
        if (cycle) *cycle = at;
        object_free(out);
        return nullptr;
    };
    for (t_multinode *start : starts) {
        unsigned char *st = start ? state.find(start) : nullptr;
        if (start && !st) return fail(nullptr);
        if (!st || *st != kNone) continue;
        *st = kOnWalk;
        stack.push_back({start, -1, nullptr});
        while (!stack.empty()) {
            Frame &f = stack.back();
            settle(f, true);
            if (!f.next) {
                t_multinode *done = f.node;
                stack.pop_back();
                unsigned char *ds = state.find(done);
                if (!ds) return fail(nullptr);
                *ds = kDone;
                linklist_append(out, done);
                continue;
            }
            auto *edge = static_cast<t_multiedge *>(f.next->item);
            f.next = f.next->next;
            t_multinode *src = edge->source;
            if (!src) continue;
            unsigned char *ss = state.find(src);
            if (!ss) return fail(nullptr);
            if (*ss == kNone) {
                *ss = kOnWalk;
                stack.push_back({src, -1, nullptr});
            } else if (*ss == kOnWalk) {
                return fail(src);
            }
        }
    }
    return out;
}

t_multiedge *find_edge(t_multinode *src, long outlet, t_multinode *dst, long inlet) {
    if (!src || !dst || outlet < 0 || outlet >= src->numoutputs || !src->outputs[outlet]) return nullptr;
    t_multiedge *found = nullptr;
    for (t_linklistelem *e = src->outputs[outlet]->head; e && !found; e = e->next) {
        auto *edge = static_cast<t_multiedge *>(e->item);
        if (edge && edge->destination == dst && edge->inlet == inlet) found = edge;
    }
    return found;
}

// Takes the edge out of the graph and frees it.
void graph_drop_edge(t_multigraph *x, t_multiedge *e) {
    t_multinode *src = e->source, *dst = e->destination;
    const long src_before = src ? state_of(src) : 0, dst_before = dst ? state_of(dst) : 0;
    multiedge_disconnect(e, nullptr);
    object_notify(x, s_disconnect, e);
    linklist_chuckobject(x->edges, e);
    object_free(e);
    if (src) multigraph_updatefast(x, src, src_before);
    if (dst && dst != src) multigraph_updatefast(x, dst, dst_before);
}

void node_release(t_multinode *x) {
    // A node freed while still in its graph leaves it first, edges and all,
    // rather than leave the graph's lists pointing at freed memory.
    if (x->graph) multigraph_remove(x->graph, x);
    for (t_multiedge *e : edges_of(x)) multiedge_disconnect(e, x);
    for (long i = 0; i < x->numinputs; ++i) object_free(x->inputs[i]);
    for (long i = 0; i < x->numoutputs; ++i) object_free(x->outputs[i]);
    if (x->inputs) sysmem_freeptr(x->inputs);
    if (x->outputs) sysmem_freeptr(x->outputs);
    x->inputs = x->outputs = nullptr;
    x->numinputs = x->numoutputs = 0;
    free_data(x->dataflags, x->data);
    x->data = nullptr;
}

void edge_release(t_multiedge *x) {
    free_data(x->dataflags, x->data);
    x->data = nullptr;
}

void graph_release(t_multigraph *x) {
    // The sources and sinks borrow their nodes; the node list owns them and
    // goes before the edge list, so that freeing a node detaches edges that
    // are still alive.
    object_free(x->sources);
    object_free(x->sinks);
    each<t_multinode>(x->nodes, [](t_multinode *n) { n->graph = nullptr; });
    object_free(x->nodes);
    object_free(x->edges);
    x->sources = x->sinks = x->nodes = x->edges = nullptr;
}

void scheduler_release(t_multigraph_scheduler *x) {
    object_free(x->pending);
    object_free(x->taken);
    if (x->cond) systhread_cond_free(x->cond);
    if (x->mutex) systhread_mutex_free(x->mutex);
}

void init_classes() {
    s_add = gensym("add");
    s_remove = gensym("remove");
    s_connect = gensym("connect");
    s_disconnect = gensym("disconnect");
    s_pound_p = gensym("#P");
    struct Spec {
        const char *name;
        method mnew, mfree;
        long size;
        t_class **out;
    } specs[] = {
        {"multinode", as_method(multinode_new), as_method(node_release), sizeof(t_multinode), &s_node_class},
        {"multiedge", as_method(multiedge_new), as_method(edge_release), sizeof(t_multiedge), &s_edge_class},
        {"graph", as_method(multigraph_new), as_method(graph_release), sizeof(t_multigraph), &s_graph_class},
        {"multigraph_scheduler", as_method(multigraph_scheduler_new), as_method(scheduler_release),
         sizeof(t_multigraph_scheduler), &s_scheduler_class},
    };
    for (const Spec &s : specs) {
        t_class *c = class_new(s.name, s.mnew, s.mfree, s.size, nullptr, AT_CANT, 0);
        if (!c) continue;
        class_register(_sym(nobox), c);
        *s.out = c;
    }
}

bool ready_classes() {
    multigraph_init();
    return s_node_class && s_edge_class && s_graph_class && s_scheduler_class;
}

// ---- the scheduler's parallel runs

// How a parallel run hands nodes around. The run's nodes are counted out of
// the pending list and its ready ones (the seeds) put in a shared pile.
// Each worker keeps a lane of ready nodes of its own, takes the newest
// (last) one, and puts the nodes that the node's release made ready back
// in its lane: a node's consumer usually runs on the worker that made it
// ready, with no lock and no wake-up. Only when some worker is hungry and
// the pile is empty does a busy worker move the older half of its lane to
// the pile (one lock per batch, not per node). A hungry worker spins a
// little on the pile before it sleeps, because a batch tends to arrive
// within microseconds.
//
// The run is over when every worker that has started is hungry and the
// pile is empty: then no worker holds a node, so none can become ready.
// It does not wait for workers that have not started: the parallel tasks
// may run a worker whose thread could not be made after all the others.
struct alignas(64) Lane {
    std::vector<t_multinode *> nodes; // [bottom, size) are held; the newest last
    size_t bottom = 0;
    long ran = 0; // callbacks in this run
    size_t held() const { return nodes.size() - bottom; }
};

// Busy workers read `hungry` and `pile_size` after every node: each sits
// on a cache line of its own, away from what the lock's users write.
struct ParallelRun {
    std::mutex lock;                   // guards pile and sleepers
    std::condition_variable wake;      // pile filled or the run over
    std::vector<t_multinode *> pile;   // ready nodes no worker holds
    long sleepers = 0;
    alignas(64) std::atomic<size_t> pile_size{0}; // pile.size(), for looking without the lock
    alignas(64) std::atomic<long> hungry{0};      // workers with an empty lane (lowered under the lock)
    alignas(64) std::atomic<long> started{0};     // workers that joined the run
    std::atomic<bool> over{false};                // set under the lock
    Lane lanes[SYSPARALLEL_MAX_WORKERS];
};

// The public iterator and the state of its runs; `running` tells the
// workers that execute set up a run (otherwise they take nodes with
// acquire and release, as any caller of the workerproc may).
struct Iterator : t_multigraph_parallel_iterator {
    bool running = false;
    ParallelRun run;
};

// Spins before a hungry worker sleeps: tens of microseconds on current
// processors.
constexpr int kSpins = 1000;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ volatile("yield");
#endif
}

// Under the lock: the newest nodes of the pile into the empty lane, a fair
// share for the hungry workers.
void take_share(ParallelRun &r, Lane &lane) {
    const size_t size = r.pile.size();
    const size_t eaters = static_cast<size_t>(std::max(1L, r.hungry.load()));
    const size_t share = std::max<size_t>(1, (size + eaters - 1) / eaters);
    lane.nodes.assign(r.pile.end() - static_cast<std::ptrdiff_t>(share), r.pile.end());
    lane.bottom = 0;
    r.pile.resize(size - share);
    r.pile_size.store(r.pile.size());
    r.hungry.fetch_sub(1);
    if (!r.pile.empty() && r.sleepers > 0) r.wake.notify_one();
}

// Under the lock: true when the run is over, which it now says.
bool check_over(ParallelRun &r) {
    if (r.over.load()) return true;
    if (r.hungry.load() != r.started.load() || !r.pile.empty()) return false;
    r.over.store(true);
    r.wake.notify_all();
    return true;
}

// A worker whose lane ran dry: refills it (true) or finds the run over
// (false). The counts and the pile's size are sequentially consistent, so
// that the last worker to go hungry sees the pile as the others left it.
bool refill(ParallelRun &r, Lane &lane) {
    if (r.hungry.fetch_add(1) + 1 == r.started.load() && r.pile_size.load() == 0) {
        std::lock_guard<std::mutex> hold(r.lock);
        if (check_over(r)) return false;
    }
    for (int spin = 0; spin < kSpins; ++spin) {
        if (r.over.load(std::memory_order_relaxed)) return false;
        // Several hungry workers may see the same batch: the losers of the
        // lock go on spinning rather than queue for it.
        if (r.pile_size.load(std::memory_order_relaxed) > 0 && r.lock.try_lock()) {
            std::lock_guard<std::mutex> hold(r.lock, std::adopt_lock);
            if (!r.pile.empty()) {
                take_share(r, lane);
                return true;
            }
        }
        cpu_relax();
    }
    std::unique_lock<std::mutex> hold(r.lock);
    r.sleepers++;
    // The timeout only guards the end of the run: a share or the end wakes
    // a sleeper at once.
    while (r.pile.empty() && !check_over(r)) r.wake.wait_for(hold, std::chrono::milliseconds(1));
    r.sleepers--;
    if (r.pile.empty()) return false; // over
    take_share(r, lane);
    return true;
}

// Moves the older half of a busy lane to the pile for the hungry workers.
void share(ParallelRun &r, Lane &lane) {
    const size_t give = lane.held() / 2;
    auto from = lane.nodes.begin() + static_cast<std::ptrdiff_t>(lane.bottom);
    {
        std::lock_guard<std::mutex> hold(r.lock);
        r.pile.insert(r.pile.end(), from, from + static_cast<std::ptrdiff_t>(give));
        r.pile_size.store(r.pile.size());
        if (r.sleepers > 0) r.wake.notify_one();
    }
    lane.bottom += give;
}

// One worker of a parallel run.
void run_lane(Iterator *x, t_sysparallel_worker *worker) {
    ParallelRun &r = x->run;
    const long id = std::clamp<long>(static_cast<long>(worker->id), 0, SYSPARALLEL_MAX_WORKERS - 1);
    Lane &lane = r.lanes[id];
    lane.nodes.clear();
    lane.bottom = 0;
    lane.ran = 0;
    r.started.fetch_add(1);
    while (refill(r, lane)) {
        while (lane.held() > 0) {
            t_multinode *n = lane.nodes.back();
            lane.nodes.pop_back();
            if (x->callback) x->callback(worker, n, x->data);
            // As multigraph_scheduler_release, with the nodes made ready
            // kept in the lane instead of counted under the mutex.
            for (long i = 0; i < n->numoutputs; ++i) {
                each<t_multiedge>(n->outputs[i], [&](t_multiedge *e) {
                    t_multinode *d = e->destination;
                    if (d && __atomic_add_fetch(&d->completed, 1, __ATOMIC_ACQ_REL) == d->indegree)
                        lane.nodes.push_back(d);
                });
            }
            __atomic_store_n(&n->completed, 0, __ATOMIC_RELAXED);
            lane.ran++;
            if (lane.held() > 1 && r.hungry.load(std::memory_order_relaxed) > 0 &&
                r.pile_size.load(std::memory_order_relaxed) == 0)
                share(r, lane);
        }
        lane.nodes.clear();
        lane.bottom = 0;
    }
}

// ---- patcher domains

using getdomain_fn = t_symbol *(*)(t_object *, long, long);
using getnode_fn = t_multinode *(*)(t_object *, t_symbol *, long, long);
using getgraph_fn = t_multigraph *(*)(t_object *, t_symbol *);

template <typename Fn>
Fn domain_method(t_object *x, const char *name) {
    method m = x ? my_object_getmethod(x, gensym(name)) : nullptr;
    return m ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(m)) : nullptr;
}

t_symbol *domain_of(t_object *x, long side, long index) {
    auto fn = domain_method<getdomain_fn>(x, "patcherdomain_getdomain");
    return fn ? fn(x, side, index) : nullptr;
}

t_multinode *node_of(t_object *x, t_symbol *domain, long side, long index) {
    auto fn = domain_method<getnode_fn>(x, "patcherdomain_getmultinode");
    return fn ? fn(x, domain, side, index) : nullptr;
}

t_multigraph *graph_of(t_object *x, t_symbol *domain) {
    if (auto fn = domain_method<getgraph_fn>(x, "patcherdomain_getmultigraph")) return fn(x, domain);
    return patcherdomain_graph(x, domain);
}

t_object *patcher_of(t_object *x) {
    t_object *p = nullptr;
    if (!x || object_obex_lookup(x, s_pound_p ? s_pound_p : gensym("#P"), &p) != KIVO_ERR_NONE) return nullptr;
    return p;
}

// A patcher's graphs are registered in a name space that is the patcher's
// address: one table per patcher, made at its first domain object.
t_symbol *patcher_namespace(t_object *patcher) { return reinterpret_cast<t_symbol *>(patcher); }

t_multigraph *registered_graph(t_object *patcher, t_symbol *domain) {
    if (!patcher || !domain || !reg_object_namespace_lookup(patcher_namespace(patcher))) return nullptr;
    auto *g = static_cast<t_object *>(object_findregistered(patcher_namespace(patcher), domain));
    return g && object_class(g) == s_graph_class ? reinterpret_cast<t_multigraph *>(g) : nullptr;
}

t_pt cord_end(t_multiedge *e) {
    t_pt pt{0, 0};
    auto *cord = static_cast<t_object *>(e ? e->data : nullptr);
    if (cord && object_classname(cord) == gensym("jpatchline"))
        jpatchline_getendpoint(reinterpret_cast<t_jpatchline *>(cord), &pt);
    return pt;
}

const char *classname_of(t_object *x) {
    t_symbol *s = x ? object_classname(x) : nullptr;
    return s ? s->name : "?";
}

// Makes an array of `slots` pointers and the null end; null when slots < 1.
void **pointer_array(long slots) {
    return slots < 1 ? nullptr : reinterpret_cast<void **>(sysmem_newptrclear((slots + 1) * sizeof(void *)));
}

} // namespace

extern "C" {

// ---- nodes and edges

void multigraph_init(void) { std::call_once(s_init_once, init_classes); }

t_multinode *multinode_new(long inputs, long outputs, void *data, long flags) {
    if (!ready_classes()) return nullptr;
    auto *x = static_cast<t_multinode *>(object_alloc(s_node_class));
    if (!x) return nullptr;
    x->dataflags = flags;
    x->data = data;
    if (multinode_resizeio(x, inputs, outputs) != KIVO_ERR_NONE) {
        x->data = nullptr; // not the node's to free when it was never made
        object_free(x);
        return nullptr;
    }
    return x;
}

void multinode_free(t_multinode *x) {
    if (x) object_free(x);
}

t_multiedge *multiedge_new(t_multinode *source, long outlet, t_multinode *destination, long inlet, void *data,
                           long flags) {
    if (!ready_classes() || !source || !destination) return nullptr;
    if (outlet < 0 || outlet >= source->numoutputs || inlet < 0 || inlet >= destination->numinputs) return nullptr;
    t_linklist *out = source->outputs[outlet], *in = destination->inputs[inlet];
    if (!out || !in) return nullptr;
    auto *x = static_cast<t_multiedge *>(object_alloc(s_edge_class));
    if (!x) return nullptr;
    x->dataflags = flags;
    x->data = data;
    x->source = source;
    x->outlet = outlet;
    x->destination = destination;
    x->inlet = inlet;
    if (linklist_append(out, x) < 0 || linklist_append(in, x) < 0) {
        linklist_chuckobject(out, x);
        linklist_chuckobject(in, x);
        x->data = nullptr;
        object_free(x);
        return nullptr;
    }
    return x;
}

void multiedge_free(t_multiedge *x) {
    if (x) object_free(x);
}

t_multiedge *multinode_connect(t_multinode *source, long outlet, t_multinode *destination, long inlet, void *data,
                               long flags) {
    t_multiedge *e = multiedge_new(source, outlet, destination, inlet, data, flags);
    if (!e) return nullptr;
    source->outdegree++;
    destination->indegree++;
    return e;
}

t_multiedge *multinode_disconnect(t_multinode *source, long outlet, t_multinode *destination, long inlet) {
    t_multiedge *e = find_edge(source, outlet, destination, inlet);
    if (e) multiedge_disconnect(e, nullptr);
    return e;
}

void multiedge_disconnect(t_multiedge *x, t_multinode *except) {
    if (!x) return;
    t_multinode *src = x->source, *dst = x->destination;
    if (src && src != except && x->outlet >= 0 && x->outlet < src->numoutputs &&
        linklist_chuckobject(src->outputs[x->outlet], x) == KIVO_ERR_NONE && src->outdegree > 0)
        src->outdegree--;
    if (dst && dst != except && x->inlet >= 0 && x->inlet < dst->numinputs &&
        linklist_chuckobject(dst->inputs[x->inlet], x) == KIVO_ERR_NONE && dst->indegree > 0)
        dst->indegree--;
}

t_kivo_err multinode_resizeio(t_multinode *x, long inputs, long outputs) {
    if (!x) return KIVO_ERR_INVALID_PTR;
    inputs = std::max(0L, inputs);
    outputs = std::max(0L, outputs);
    // Everything that may fail comes first, so that a failure changes
    // nothing.
    auto grow = [](long n) {
        return n > 0 ? reinterpret_cast<t_linklist **>(sysmem_newptrclear(n * sizeof(t_linklist *))) : nullptr;
    };
    t_linklist **ins = grow(inputs), **outs = grow(outputs);
    bool ok = (inputs == 0 || ins) && (outputs == 0 || outs);
    for (long i = x->numinputs; ok && i < inputs; ++i) ok = (ins[i] = borrowing_list()) != nullptr;
    for (long i = x->numoutputs; ok && i < outputs; ++i) ok = (outs[i] = borrowing_list()) != nullptr;
    if (!ok) {
        for (long i = x->numinputs; ins && i < inputs; ++i) object_free(ins[i]);
        for (long i = x->numoutputs; outs && i < outputs; ++i) object_free(outs[i]);
        if (ins) sysmem_freeptr(ins);
        if (outs) sysmem_freeptr(outs);
        return KIVO_ERR_OUT_OF_MEMORY;
    }
    for (long i = 0; i < x->numinputs; ++i) {
        if (i < inputs)
            ins[i] = x->inputs[i];
        else
            object_free(x->inputs[i]);
    }
    for (long i = 0; i < x->numoutputs; ++i) {
        if (i < outputs)
            outs[i] = x->outputs[i];
        else
            object_free(x->outputs[i]);
    }
    if (x->inputs) sysmem_freeptr(x->inputs);
    if (x->outputs) sysmem_freeptr(x->outputs);
    x->inputs = ins;
    x->outputs = outs;
    x->numinputs = inputs;
    x->numoutputs = outputs;
    return KIVO_ERR_NONE;
}

long multinode_iterfun(t_multinode *x, long flags, t_multinode_iterfn fn, void *data) {
    if (!x || !fn) return 0;
    const bool upstream = flags & MULTINODE_ITER_UPSTREAM, on_edges = flags & MULTINODE_ITER_EDGES,
               on_data = flags & MULTINODE_ITER_DATA, once = flags & MULTINODE_ITER_ONCE,
               stop = flags & MULTINODE_ITER_BREAK, flat = flags & MULTINODE_ITER_NORECURSE;
    long any = 0;
    std::unordered_set<t_multinode *> seen;
    if (flags & MULTINODE_ITER_SELF) {
        if (once) seen.insert(x);
        if (!on_edges && fn(on_data ? x->data : x, data)) {
            any = 1;
            if (stop) return any;
        }
    }
    std::vector<Frame> stack{{x, -1, nullptr}};
    while (!stack.empty()) {
        Frame &f = stack.back();
        settle(f, upstream);
        if (!f.next) {
            stack.pop_back();
            continue;
        }
        auto *edge = static_cast<t_multiedge *>(f.next->item);
        f.next = f.next->next;
        t_multinode *to = upstream ? edge->source : edge->destination;
        if (!to || (once && !seen.insert(to).second)) continue;
        void *item = on_edges ? (on_data ? edge->data : static_cast<void *>(edge)) : (on_data ? to->data : to);
        if (fn(item, data)) {
            any = 1;
            if (stop) {
                stack.pop_back();
                continue;
            }
        }
        if (!flat) stack.push_back({to, -1, nullptr});
    }
    return any;
}

long multinode_hasdescendant(t_multinode *x, t_multinode *other) {
    if (!x || !other) return 0;
    // The walk of multinode_iterfun with flags 0x18, ended at the first
    // meeting: connecting tests every new edge this way.
    std::unordered_set<t_multinode *> seen;
    std::vector<Frame> stack{{x, -1, nullptr}};
    while (!stack.empty()) {
        Frame &f = stack.back();
        settle(f, false);
        if (!f.next) {
            stack.pop_back();
            continue;
        }
        t_multinode *to = static_cast<t_multiedge *>(f.next->item)->destination;
        f.next = f.next->next;
        if (!to || !seen.insert(to).second) continue;
        if (to == other) return 1;
        stack.push_back({to, -1, nullptr});
    }
    return 0;
}

t_linklist *multinode_dependency_chain(t_multinode *x, t_multinode **cycle) {
    if (cycle) *cycle = nullptr;
    if (!x) return nullptr;
    return dependency_order({x}, 64, cycle);
}

// ---- graphs

t_multigraph *multigraph_new(void *owner, long flags) {
    if (!ready_classes()) return nullptr;
    auto *x = static_cast<t_multigraph *>(object_alloc(s_graph_class));
    if (!x) return nullptr;
    x->data = owner;
    x->dataflags = flags;
    x->nodes = linklist_new(); // owns its nodes
    x->edges = linklist_new(); // owns its edges
    x->sources = borrowing_list();
    x->sinks = borrowing_list();
    if (!x->nodes || !x->edges || !x->sources || !x->sinks) {
        object_free(x);
        return nullptr;
    }
    // A node leaves these lists by a search for it: one table each, made
    // when they grow long, keeps removing n nodes linear.
    for (t_linklist *l : {x->nodes, x->edges, x->sources, x->sinks}) linklist_keepindex(l);
    return x;
}

void multigraph_free(t_multigraph *x) {
    if (x) object_free(x);
}

long multigraph_add(t_multigraph *x, t_multinode *node) {
    if (!x || !node) return -1;
    if (node->graph) {
        object_error(&x->ob, "multigraph_add: the node is already in a graph");
        return -1;
    }
    if (linklist_append(x->nodes, node) < 0) return -1;
    node->graph = x;
    if (node->indegree == 0) linklist_append(x->sources, node);
    if (node->outdegree == 0) linklist_append(x->sinks, node);
    object_notify(x, s_add, node);
    return static_cast<long>(linklist_getsize(x->nodes));
}

long multigraph_remove(t_multigraph *x, t_multinode *node) {
    if (!x || !node || node->graph != x) return -1;
    multigraph_disconnectnode(x, node);
    linklist_chuckobject(x->nodes, node);
    linklist_chuckobject(x->sources, node);
    linklist_chuckobject(x->sinks, node);
    node->graph = nullptr;
    object_notify(x, s_remove, node);
    return static_cast<long>(linklist_getsize(x->nodes));
}

t_kivo_err multigraph_connect(t_multigraph *x, t_multinode *source, long outlet, t_multinode *destination,
                              long inlet, void *data, long flags) {
    if (!x || !source || !destination) return KIVO_ERR_GENERIC;
    // An edge from a node to itself is the shortest cycle of all.
    if (source == destination || multinode_hasdescendant(destination, source)) return KIVO_ERR_GENERIC;
    return multigraph_connect_relaxed(x, source, outlet, destination, inlet, data, flags);
}

t_kivo_err multigraph_connect_relaxed(t_multigraph *x, t_multinode *source, long outlet,
                                      t_multinode *destination, long inlet, void *data, long flags) {
    if (!x || !source || !destination || source->graph != x || destination->graph != x) return KIVO_ERR_GENERIC;
    const long src_before = state_of(source), dst_before = state_of(destination);
    t_multiedge *e = multinode_connect(source, outlet, destination, inlet, data, flags);
    if (!e) return KIVO_ERR_GENERIC;
    if (linklist_append(x->edges, e) < 0) {
        multiedge_disconnect(e, nullptr);
        e->data = nullptr; // still the caller's
        object_free(e);
        return KIVO_ERR_GENERIC;
    }
    multigraph_updatefast(x, source, src_before);
    if (destination != source) multigraph_updatefast(x, destination, dst_before);
    object_notify(x, s_connect, e);
    return KIVO_ERR_NONE;
}

t_kivo_err multigraph_disconnect(t_multigraph *x, t_multinode *source, long outlet, t_multinode *destination,
                                 long inlet) {
    if (!x) return KIVO_ERR_GENERIC;
    t_multiedge *e = find_edge(source, outlet, destination, inlet);
    if (!e) return KIVO_ERR_GENERIC;
    graph_drop_edge(x, e);
    return KIVO_ERR_NONE;
}

void multigraph_disconnectnode(t_multigraph *x, t_multinode *node) {
    if (!x || !node) return;
    for (t_multiedge *e : edges_of(node)) graph_drop_edge(x, e);
}

void multigraph_updatefast(t_multigraph *x, t_multinode *node, long before) {
    if (!x || !node) return;
    const long now = state_of(node);
    if ((now & MULTIGRAPH_WAS_SOURCE) && !(before & MULTIGRAPH_WAS_SOURCE)) linklist_append(x->sources, node);
    if (!(now & MULTIGRAPH_WAS_SOURCE) && (before & MULTIGRAPH_WAS_SOURCE)) linklist_chuckobject(x->sources, node);
    if ((now & MULTIGRAPH_WAS_SINK) && !(before & MULTIGRAPH_WAS_SINK)) linklist_append(x->sinks, node);
    if (!(now & MULTIGRAPH_WAS_SINK) && (before & MULTIGRAPH_WAS_SINK)) linklist_chuckobject(x->sinks, node);
}

t_linklist *multigraph_dependency_chain(t_multigraph *x, t_multinode **cycle) {
    if (cycle) *cycle = nullptr;
    if (!x) return nullptr;
    // From every sink in turn, then from every node: a node that reaches no
    // sink lies on or above a cycle, which the walk must still find.
    std::vector<t_multinode *> starts;
    starts.reserve(static_cast<size_t>(x->sinks->count + x->nodes->count));
    each<t_multinode>(x->sinks, [&](t_multinode *n) { starts.push_back(n); });
    each<t_multinode>(x->nodes, [&](t_multinode *n) { starts.push_back(n); });
    return dependency_order(starts, static_cast<size_t>(x->nodes->count), cycle);
}

// ---- the scheduler

t_multigraph_scheduler *multigraph_scheduler_new(t_multigraph *graph) {
    if (!ready_classes() || !graph) return nullptr;
    t_multinode *cycle = nullptr;
    t_linklist *order = multigraph_dependency_chain(graph, &cycle);
    if (!order) {
        object_error(&graph->ob, "multigraph_scheduler_new: the graph has a cycle");
        return nullptr;
    }
    auto *x = static_cast<t_multigraph_scheduler *>(object_alloc(s_scheduler_class));
    if (!x) {
        object_free(order);
        return nullptr;
    }
    x->graph = graph;
    x->pending = order;
    x->taken = borrowing_list();
    if (!x->taken || systhread_mutex_new(&x->mutex, SYSTHREAD_MUTEX_NORMAL) != 0 ||
        systhread_cond_new(&x->cond, 0) != 0) {
        object_free(x);
        return nullptr;
    }
    // The mutex guards both lists: they need no lock of their own.
    linklist_readonly(x->pending, 1);
    linklist_readonly(x->taken, 1);
    each<t_multinode>(x->pending, [](t_multinode *n) { __atomic_store_n(&n->completed, 0, __ATOMIC_RELAXED); });
    x->ready = static_cast<long>(linklist_getsize(graph->sources));
    return x;
}

void multigraph_scheduler_free(t_multigraph_scheduler *x) {
    if (x) object_free(x);
}

t_multinode *multigraph_scheduler_acquire(t_multigraph_scheduler *x) {
    if (!x) return nullptr;
    t_multinode *got = nullptr;
    systhread_mutex_lock(x->mutex);
    x->active--;
    while (x->ready == 0) systhread_cond_wait(x->cond, x->mutex);
    x->active++;
    if (x->ready > 0) {
        for (t_linklistelem *e = x->pending->head; e; e = e->next) {
            auto *n = static_cast<t_multinode *>(e->item);
            if (!n || completed_of(n) < n->indegree) continue;
            linklist_chuckptr(x->pending, e);
            linklist_append(x->taken, n);
            x->ready--;
            got = n;
            break;
        }
        if (x->active < x->ready) systhread_cond_signal(x->cond);
    }
    systhread_mutex_unlock(x->mutex);
    return got;
}

long multigraph_scheduler_release(t_multigraph_scheduler *x, t_multinode *node) {
    if (!x || !node) return 0;
    long made = 0;
    for (long i = 0; i < node->numoutputs; ++i) {
        each<t_multiedge>(node->outputs[i], [&](t_multiedge *e) {
            t_multinode *d = e->destination;
            if (d && __atomic_add_fetch(&d->completed, 1, __ATOMIC_ACQ_REL) == d->indegree) ++made;
        });
    }
    __atomic_store_n(&node->completed, 0, __ATOMIC_RELEASE);
    systhread_mutex_lock(x->mutex);
    if (x->ready >= 0) x->ready += made;
    if (x->ready == 0 && x->pending->count == 0) {
        x->ready = -1;
        systhread_cond_broadcast(x->cond);
    } else if (x->active < x->ready) {
        systhread_cond_signal(x->cond);
    }
    systhread_mutex_unlock(x->mutex);
    return made;
}

void multigraph_scheduler_complete(t_multigraph_scheduler *x) {
    if (!x) return;
    systhread_mutex_lock(x->mutex);
    std::swap(x->pending, x->taken);
    x->ready = static_cast<long>(linklist_getsize(x->graph->sources));
    systhread_mutex_unlock(x->mutex);
}

t_multigraph_parallel_iterator *multigraph_parallel_iterator_new(t_multigraph_scheduler *scheduler, void *data,
                                                                 t_multigraph_callback callback, long workers,
                                                                 long flags) {
    auto *x = new (std::nothrow) Iterator();
    if (!x) return nullptr;
    t_multigraph_parallel_iterator *self = x;
    x->task = sysparallel_task_new(self, multigraph_parallel_iterator_workerproc, workers);
    if (!x->task) {
        delete x;
        return nullptr;
    }
    x->task->priority = static_cast<char>(flags);
    x->scheduler = scheduler;
    x->callback = callback;
    x->data = data ? data : self;
    return self;
}

void multigraph_parallel_iterator_scheduler(t_multigraph_parallel_iterator *x, t_multigraph_scheduler *scheduler) {
    if (x) x->scheduler = scheduler;
}

void multigraph_parallel_iterator_data(t_multigraph_parallel_iterator *x, void *data) {
    if (x) x->data = data ? data : x;
}

t_kivo_err multigraph_parallel_iterator_execute(t_multigraph_parallel_iterator *base) {
    if (!base || !base->scheduler) return KIVO_ERR_INVALID_PTR;
    auto *x = static_cast<Iterator *>(base);
    t_multigraph_scheduler *s = x->scheduler;
    ParallelRun &r = x->run;
    // The run's nodes are those still pending; the seeds are the ones
    // already ready (the sources, unless a caller took some by hand).
    long total = 0;
    systhread_mutex_lock(s->mutex);
    const bool idle = s->ready <= 0 && s->pending->count == 0;
    s->active = std::clamp<long>(static_cast<long>(x->task->workercount), 1, static_cast<long>(x->task->capacity));
    r.pile.clear();
    // Room for every node of the run, so that the pile never grows while
    // workers share nodes through it.
    try {
        r.pile.reserve(static_cast<size_t>(s->pending->count));
    } catch (const std::bad_alloc &) {
        systhread_mutex_unlock(s->mutex);
        object_error(&s->ob, "multigraph_parallel_iterator_execute: out of memory");
        return KIVO_ERR_OUT_OF_MEMORY;
    }
    for (t_linklistelem *e = idle ? nullptr : s->pending->head; e; e = e->next) {
        auto *n = static_cast<t_multinode *>(e->item);
        if (!n) continue;
        ++total;
        if (completed_of(n) >= n->indegree) r.pile.push_back(n);
    }
    systhread_mutex_unlock(s->mutex);
    if (idle) return KIVO_ERR_NONE;
    r.pile_size.store(r.pile.size(), std::memory_order_relaxed);
    r.hungry.store(0, std::memory_order_relaxed);
    r.over.store(false, std::memory_order_relaxed);
    r.started.store(0, std::memory_order_relaxed);
    r.sleepers = 0;
    for (Lane &lane : r.lanes) lane.ran = 0;
    x->running = true;
    const t_kivo_err err = sysparallel_task_execute(x->task);
    x->running = false;
    if (err != KIVO_ERR_NONE) return err; // the pool was busy: nothing ran
    long ran = 0;
    for (const Lane &lane : r.lanes) ran += lane.ran;

    // Every pending node was taken. The workers took them in no one order,
    // so the taken list keeps the pending order, which is a dependency order
    // all the same: what the next run's takers look for is found near the
    // front of it.
    systhread_mutex_lock(s->mutex);
    if (s->taken->count == 0) {
        std::swap(s->pending, s->taken);
    } else {
        while (t_linklistelem *e = s->pending->head) {
            linklist_append(s->taken, e->item);
            linklist_chuckptr(s->pending, e);
        }
    }
    // A stalled run leaves counts raised on the nodes that never ran: the
    // next run starts them from 0 like the others.
    if (ran != total)
        each<t_multinode>(s->taken, [](t_multinode *n) { __atomic_store_n(&n->completed, 0, __ATOMIC_RELAXED); });
    s->ready = -1;
    systhread_cond_broadcast(s->cond);
    systhread_mutex_unlock(s->mutex);
    if (ran != total) {
        // Only a graph changed after the scheduler was made gets here: a
        // node fed by one that is not in the run never becomes ready.
        object_error(&s->ob, "multigraph_parallel_iterator_execute: %ld of %ld nodes ran; the graph changed under "
                             "its scheduler", ran, total);
        return KIVO_ERR_GENERIC;
    }
    return KIVO_ERR_NONE;
}

long multigraph_parallel_iterator_workerproc(t_sysparallel_worker *worker) {
    auto *x = static_cast<Iterator *>(worker ? static_cast<t_multigraph_parallel_iterator *>(worker->data) : nullptr);
    if (!x || !x->scheduler) return 0;
    if (x->running) {
        run_lane(x, worker);
        return 0;
    }
    while (t_multinode *n = multigraph_scheduler_acquire(x->scheduler)) {
        if (x->callback) x->callback(worker, n, x->data);
        multigraph_scheduler_release(x->scheduler, n);
    }
    return 0;
}

void multigraph_parallel_iterator_free(t_multigraph_parallel_iterator *base) {
    if (!base) return;
    auto *x = static_cast<Iterator *>(base);
    object_free(x->task);
    delete x;
}

// ---- patcher domains

t_multigraph *patcherdomain_graph(t_object *x, t_symbol *domain) {
    multigraph_init();
    return registered_graph(patcher_of(x), domain);
}

t_multinode *patcherdomain_node_new(t_object *x, t_symbol *domain, long inlets, long outlets,
                                    t_multigraph **graph) {
    if (graph) *graph = nullptr;
    if (!x || !domain) return nullptr;
    t_multinode *node = multinode_new(inlets, outlets, x, LINKLIST_FLAG_NOFREE);
    if (!node) return nullptr;
    t_object *patcher = patcher_of(x);
    if (!patcher) return node; // outside a patcher there are no cords to follow
    t_multigraph *g = registered_graph(patcher, domain);
    if (!g) {
        g = multigraph_new(patcher, LINKLIST_FLAG_NOFREE);
        t_multigraph *kept = g ? static_cast<t_multigraph *>(object_register(patcher_namespace(patcher), domain, g))
                               : nullptr;
        if (!kept) {
            object_error(x, "patcherdomain: no graph for domain '%s'", domain->name);
            if (g) object_free(g);
            object_free(node);
            return nullptr;
        }
        g = kept;
    }
    multigraph_add(g, node);
    if (graph) *graph = g;
    return node;
}

void patcherdomain_node_free(t_object *x, t_symbol *domain, t_multinode *node) {
    if (!node) return;
    t_multigraph *g = node->graph ? node->graph : patcherdomain_graph(x, domain);
    if (g && multigraph_remove(g, node) == 0) object_free(g);
    object_free(node);
}

long patcherdomain_simple_connectionaccept(t_object *src, t_object *dst, long outlet, long inlet) {
    t_symbol *domain = domain_of(src, 1, outlet);
    t_multinode *from = node_of(src, domain, 1, outlet);
    t_multinode *to = node_of(dst, domain, 0, inlet);
    if (!from || !to || from == to) return 0;
    return multinode_hasdescendant(to, from) ? 0 : 1;
}

long patcherdomain_simple_patchlineupdate(t_object *x, t_object *cord, long kind, t_object *src, long outlet,
                                          t_object *dst, long inlet) {
    if (!x || x != src) return 0;
    t_symbol *domain = domain_of(src, 1, outlet);
    t_multigraph *g = graph_of(src, domain);
    t_multinode *from = node_of(src, domain, 1, outlet);
    t_multinode *to = node_of(dst, domain, 0, inlet);
    if (!g || !from || !to) return 0;
    if (kind == 0) {
        multigraph_disconnect(g, from, outlet, to, inlet);
        return 0;
    }
    if (kind == 1) {
        // An index the node does not have is no loop: say which end is
        // missing rather than blame a cycle.
        if (inlet < 0 || inlet >= to->numinputs) {
            object_error(src, "%s inlet %ld ignored", classname_of(dst), inlet);
            return -1;
        }
        if (outlet < 0 || outlet >= from->numoutputs) {
            object_error(src, "%s outlet %ld ignored", classname_of(src), outlet);
            return -1;
        }
        if (multigraph_connect(g, from, outlet, to, inlet, cord, LINKLIST_FLAG_NOFREE) != KIVO_ERR_NONE) {
            object_error(src, "infinite loop connecting outlet %ld to (%s) inlet %ld", outlet, classname_of(dst),
                         inlet);
            return -1;
        }
    }
    if ((kind == 1 || kind == 2) && outlet >= 0 && outlet < from->numoutputs &&
        linklist_getsize(from->outputs[outlet]) > 1)
        linklist_sort(from->outputs[outlet], patcherdomain_patchline_cmpfn);
    return 0;
}

long patcherdomain_patchline_cmpfn(void *a, void *b) {
    const t_pt pa = cord_end(static_cast<t_multiedge *>(a)), pb = cord_end(static_cast<t_multiedge *>(b));
    if (pa.x != pb.x) return pa.x > pb.x;
    return pa.y >= pb.y;
}

t_kivo_err patcherdomain_makeinlets(t_object *x, long count, void ***proxies, t_atom_long *location) {
    if (!x || !proxies) return KIVO_ERR_INVALID_PTR;
    *proxies = nullptr;
    if (count < 2) return KIVO_ERR_NONE;
    void **array = pointer_array(count - 1);
    if (!array) return KIVO_ERR_OUT_OF_MEMORY;
    // Made from the right: each new proxy inlet goes in front of the last.
    for (long i = count - 1; i >= 1; --i) {
        array[i - 1] = proxy_new(x, i, location);
        if (!array[i - 1]) {
            patcherdomain_freeinlets(x, array);
            return KIVO_ERR_OUT_OF_MEMORY;
        }
    }
    *proxies = array;
    return KIVO_ERR_NONE;
}

t_kivo_err patcherdomain_makeoutlets(t_object *x, long count, void ***outlets, t_symbol *type) {
    if (!x || !outlets) return KIVO_ERR_INVALID_PTR;
    *outlets = nullptr;
    if (count < 1) return KIVO_ERR_NONE;
    void **array = pointer_array(count);
    if (!array) return KIVO_ERR_OUT_OF_MEMORY;
    for (long i = count - 1; i >= 0; --i) array[i] = outlet_new(x, type ? type->name : nullptr);
    *outlets = array;
    return KIVO_ERR_NONE;
}

t_kivo_err patcherdomain_inlets_resize(t_object *x, long count, void ***proxies, long oldcount) {
    if (!x || !proxies) return KIVO_ERR_INVALID_PTR;
    t_class *c = object_class(x);
    const bool own_first = c && !c->noinlet;
    auto proxies_for = [&](long n) { return std::max(0L, own_first && n > 0 ? n - 1 : n); };
    const long had = *proxies ? proxies_for(oldcount) : 0, want = proxies_for(count);
    if (had == want) return KIVO_ERR_NONE;
    void **array = pointer_array(want);
    if (want > 0 && !array) return KIVO_ERR_OUT_OF_MEMORY;
    void **old = *proxies;
    t_atom_long *location = nullptr;
    if (old && old[0]) location = static_cast<t_proxy *>(old[0])->location;
    for (long i = 0; i < std::min(had, want); ++i) array[i] = old[i];
    for (long i = had; i < want; ++i) array[i] = proxy_append(x, own_first ? i + 1 : i, location);
    for (long i = had - 1; i >= want; --i)
        if (old[i]) proxy_delete(old[i]);
    if (old) sysmem_freeptr(old);
    *proxies = array;
    return KIVO_ERR_NONE;
}

t_kivo_err patcherdomain_outlets_resize(t_object *x, long count, void ***outlets, long oldcount, t_symbol *type) {
    if (!x || !outlets) return KIVO_ERR_INVALID_PTR;
    void **old = *outlets;
    const long had = old ? std::max(0L, oldcount) : 0;
    if (count < 1) {
        for (long i = had - 1; i >= 0; --i)
            if (old[i]) outlet_delete(static_cast<t_outlet *>(old[i]));
        if (old) sysmem_freeptr(old);
        *outlets = nullptr;
        return KIVO_ERR_NONE;
    }
    void **array = pointer_array(count);
    if (!array) return KIVO_ERR_OUT_OF_MEMORY;
    for (long i = 0; i < std::min(had, count); ++i) array[i] = old[i];
    for (long i = had; i < count; ++i) array[i] = outlet_append(x, nullptr, type);
    for (long i = had - 1; i >= count; --i)
        if (old[i]) outlet_delete(static_cast<t_outlet *>(old[i]));
    if (old) sysmem_freeptr(old);
    *outlets = array;
    return KIVO_ERR_NONE;
}

void patcherdomain_freeinlets(t_object *, void **proxies) {
    if (!proxies) return;
    for (void **p = proxies; *p; ++p) object_free(*p);
    sysmem_freeptr(proxies);
}

void patcherdomain_freeoutlets(t_object *, void **outlets) {
    if (outlets) sysmem_freeptr(outlets);
}

t_kivo_err patcherdomain_namespace_init(t_symbol *domain, method creator) {
    if (!domain || domain == _sym(box)) return KIVO_ERR_GENERIC;
    // A domain with a creation function of its own keeps it in the class
    // factory of its name space, through which its box text is evaluated.
    if (creator) {
        t_kivo_err err = jpatcher_classfactory_register(domain, creator);
        if (err != KIVO_ERR_NONE) return err;
    }
    if (class_getifloaded(domain, _sym(newobj))) return KIVO_ERR_NONE;
    t_kivo_err err = class_copy(_sym(box), _sym(newobj), domain, _sym(newobj));
    // A build without the comment box still gets its object boxes.
    if (err == KIVO_ERR_NONE && class_getifloaded(_sym(box), _sym(comment)))
        err = class_copy(_sym(box), _sym(comment), domain, _sym(comment));
    return err;
}

t_kivo_err patcherdomain_class_register(t_symbol *domain, t_class *c) {
    if (!domain || !c) return KIVO_ERR_INVALID_PTR;
    // Registered as no box class, so that the box name space's own set-up
    // stays out of the domain; its objects are boxes all the same.
    c->flags &= ~static_cast<t_ptr_uint>(CLASS_FLAG_BOX);
    t_kivo_err err = class_register(domain, c);
    c->flags |= CLASS_FLAG_BOX;
    return err;
}

} // extern "C"
