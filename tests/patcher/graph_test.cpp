// Dependency graphs: cycle refusal, the dependency order, the scheduler on
// the parallel workers, and patcher domains with their cords.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "layer_start.h"
#include "../boxes/box_support.h"
#include "kivo/kivo.h"
#include "kivo/multigraph.h"
#include "kivo_test.h"
#include "patcher/patcher_graph.h"
#include "patcher/patcher_init.h"

using kivo::test::PostCapture;
using kivo::test::S;

namespace {

// This binary links the model layer alone, whose classes the application's
// start-up would otherwise make.
[[maybe_unused]] ::testing::Environment *const g_patcher_classes = kivo::test::at_layer_start(+[] { jpatcher_api_init(); });

// ---- plain graphs

// A graph of named nodes, freed with the test.
struct Graph {
    t_multigraph *g = multigraph_new(nullptr, 0);
    std::map<std::string, t_multinode *> nodes;
    ~Graph() { multigraph_free(g); }
    t_multinode *operator[](const std::string &name) {
        auto it = nodes.find(name);
        if (it != nodes.end()) return it->second;
        t_multinode *n = multinode_new(2, 2, nullptr, 0);
        multigraph_add(g, n);
        return nodes[name] = n;
    }
    std::string name_of(t_multinode *n) const {
        for (auto &[k, v] : nodes)
            if (v == n) return k;
        return "?";
    }
    t_kivo_err link(const std::string &a, const std::string &b, bool relaxed = false) {
        return relaxed ? multigraph_connect_relaxed(g, (*this)[a], 0, (*this)[b], 0, nullptr, 1)
                       : multigraph_connect(g, (*this)[a], 0, (*this)[b], 0, nullptr, 1);
    }
    std::vector<std::string> names(t_linklist *l) const {
        std::vector<std::string> out;
        for (t_linklistelem *e = l ? l->head : nullptr; e; e = e->next)
            if (e->item) out.push_back(name_of(static_cast<t_multinode *>(e->item)));
        return out;
    }
};

// Consumes an order list: its node names, or {"null"} for none.
std::vector<std::string> take(const Graph &g, t_linklist *order) {
    if (!order) return {"null"};
    std::vector<std::string> out = g.names(order);
    object_free(order);
    return out;
}

long pos(const std::vector<std::string> &v, const std::string &s) {
    return static_cast<long>(std::find(v.begin(), v.end(), s) - v.begin());
}

// A random acyclic graph: node i feeds only nodes after it.
std::vector<t_multinode *> random_dag(t_multigraph *g, long n, unsigned seed, long fanin = 3) {
    std::mt19937 rng(seed);
    std::vector<t_multinode *> v;
    for (long i = 0; i < n; ++i) v.push_back(multinode_new(1, 1, nullptr, 0));
    // Added in a shuffled order, so that the graph's own node list gives no
    // order for free.
    std::vector<t_multinode *> added(v);
    std::shuffle(added.begin(), added.end(), rng);
    for (t_multinode *node : added) multigraph_add(g, node);
    for (long i = 1; i < n; ++i) {
        const long k = static_cast<long>(rng() % (fanin + 1));
        for (long j = 0; j < k; ++j)
            multigraph_connect_relaxed(g, v[rng() % i], 0, v[i], 0, nullptr, 1);
    }
    return v;
}

// Every edge of the graph goes from an earlier to a later node of the order.
void expect_valid_order(t_multigraph *g, t_linklist *order) {
    ASSERT_NE(order, nullptr);
    std::map<t_multinode *, long> at;
    long i = 0;
    for (t_linklistelem *e = order->head; e; e = e->next) at[static_cast<t_multinode *>(e->item)] = i++;
    EXPECT_EQ(i, linklist_getsize(g->nodes));
    for (t_linklistelem *e = g->edges->head; e; e = e->next) {
        auto *edge = static_cast<t_multiedge *>(e->item);
        EXPECT_LT(at.at(edge->source), at.at(edge->destination));
    }
}

TEST(graph_edges, ConnectRefusesCyclesAndBadEnds) {
    Graph g;
    EXPECT_EQ(g.link("A", "B"), 0);
    EXPECT_EQ(g.link("B", "C"), 0);
    EXPECT_EQ(g.link("B", "A"), -1);
    EXPECT_EQ(g.link("C", "A"), -1); // the cycle closes two edges away
    EXPECT_EQ(g.link("A", "A"), -1); // an edge to itself is a cycle too
    EXPECT_EQ(multigraph_connect(g.g, g["A"], 2, g["C"], 0, nullptr, 1), -1); // no output 2
    EXPECT_EQ(multigraph_connect(g.g, g["A"], 0, g["C"], -1, nullptr, 1), -1);
    EXPECT_EQ(multigraph_connect(g.g, g["A"], 0, nullptr, 0, nullptr, 1), -1);
    EXPECT_EQ(linklist_getsize(g.g->edges), 2);
    EXPECT_EQ(g["B"]->indegree, 1);
    EXPECT_EQ(g["B"]->outdegree, 1);
    EXPECT_EQ(g.names(g.g->sources), std::vector<std::string>{"A"});
    EXPECT_EQ(g.names(g.g->sinks), std::vector<std::string>{"C"});

    // Taking the edge away makes B a sink and A both; a second time fails.
    EXPECT_EQ(multigraph_disconnect(g.g, g["B"], 0, g["C"], 0), 0);
    EXPECT_EQ(multigraph_disconnect(g.g, g["B"], 0, g["C"], 0), -1);
    EXPECT_EQ(g["C"]->indegree, 0);
    EXPECT_EQ(g.names(g.g->sources), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(g.names(g.g->sinks), (std::vector<std::string>{"C", "B"}));
    EXPECT_EQ(multinode_hasdescendant(g["A"], g["B"]), 1);
    EXPECT_EQ(multinode_hasdescendant(g["B"], g["A"]), 0);

    // Removing a node drops its edges but leaves it to the caller.
    t_multinode *a = g["A"];
    EXPECT_EQ(multigraph_remove(g.g, a), 2);
    EXPECT_EQ(g["B"]->indegree, 0);
    EXPECT_EQ(linklist_getsize(g.g->edges), 0);
    EXPECT_EQ(multigraph_remove(g.g, a), -1);
    g.nodes.erase("A");
    multinode_free(a);
}

TEST(graph_edges, ResizeClampsAndKeepsLists) {
    t_multinode *n = multinode_new(-3, -1, nullptr, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->numinputs, 0);
    EXPECT_EQ(n->numoutputs, 0);
    ASSERT_EQ(multinode_resizeio(n, 3, 2), 0);
    t_linklist *kept = n->inputs[0];
    ASSERT_EQ(multinode_resizeio(n, 1, 4), 0);
    EXPECT_EQ(n->inputs[0], kept);
    ASSERT_NE(n->outputs[3], nullptr);
    ASSERT_EQ(multinode_resizeio(n, -5, -5), 0);
    EXPECT_EQ(n->numinputs, 0);
    EXPECT_EQ(n->numoutputs, 0);
    multinode_free(n);
}

// Freeing a node that still holds edges detaches them from their other end.
TEST(graph_edges, FreedNodeLeavesNoEdgeBehind) {
    t_multinode *a = multinode_new(1, 1, nullptr, 0), *b = multinode_new(1, 1, nullptr, 0);
    t_multiedge *e = multinode_connect(a, 0, b, 0, sysmem_newptrclear(16), 4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(multinode_connect(a, 1, b, 0, nullptr, 0), nullptr);
    multinode_free(a);
    EXPECT_EQ(linklist_getsize(b->inputs[0]), 0);
    EXPECT_EQ(b->indegree, 0);
    multiedge_free(e); // frees its block (flag 4)
    multinode_free(b);

    // A node freed while in a graph leaves it first.
    Graph g;
    g.link("A", "B");
    t_multinode *in_graph = g["A"];
    g.nodes.erase("A");
    multinode_free(in_graph);
    EXPECT_EQ(linklist_getsize(g.g->nodes), 1);
    EXPECT_EQ(linklist_getsize(g.g->edges), 0);
    EXPECT_EQ(g.names(g.g->sources), std::vector<std::string>{"B"});
}

TEST(graph_edges, IterationFlags) {
    // A -> B -> D, B -> E, A -> C -> D
    Graph g;
    g.link("A", "B");
    g.link("A", "C");
    g.link("B", "D");
    g.link("B", "E");
    g.link("C", "D");
    struct Visit {
        const Graph *g;
        std::vector<std::string> seen;
        std::string stop_at;
    };
    auto record = [](void *item, void *data) -> long {
        auto *v = static_cast<Visit *>(data);
        v->seen.push_back(v->g->name_of(static_cast<t_multinode *>(item)));
        return v->seen.back() == v->stop_at;
    };
    struct Case {
        long flags;
        const char *from, *stop_at;
        std::vector<std::string> expected;
    } cases[] = {
        {0x00, "A", "", {"B", "D", "E", "C", "D"}},
        {0x08, "A", "", {"B", "D", "E", "C"}},
        {0x48, "A", "", {"A", "B", "D", "E", "C"}},
        {0x20, "A", "", {"B", "C"}},
        {0x09, "D", "", {"B", "A", "C"}},
        {0x10, "A", "D", {"B", "D", "C", "D"}}, // B's scan ends at D (E is skipped), A's goes on
        {0x50, "A", "A", {"A"}},
    };
    for (const Case &c : cases) {
        Visit v{&g, {}, c.stop_at};
        multinode_iterfun(g[c.from], c.flags, record, &v);
        EXPECT_EQ(v.seen, c.expected) << "flags " << c.flags;
    }
}

// ---- the dependency order

TEST(graph_order, SourcesComeBeforeWhatTheyFeed) {
    Graph g;
    g.link("A", "C");
    g.link("B", "C");
    g.link("C", "D");
    std::vector<std::string> order = take(g, multigraph_dependency_chain(g.g, nullptr));
    ASSERT_EQ(order.size(), 4u);
    EXPECT_LT(pos(order, "A"), pos(order, "C"));
    EXPECT_LT(pos(order, "B"), pos(order, "C"));
    EXPECT_EQ(order.back(), "D");
    // From one node: only what it depends on, the node itself last.
    std::vector<std::string> chain = take(g, multinode_dependency_chain(g["C"], nullptr));
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain.back(), "C");
    EXPECT_EQ(pos(chain, "D"), 3);
}

// Graphs made with the relaxed connection may hold cycles anywhere; the
// order must fail on each, never loop and never return a partial list.
TEST(graph_order, AnyCycleGivesNull) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> edges;
        std::vector<std::string> on_cycle;
    } cases[] = {
        {"edge to itself", {{"A", "A"}, {"A", "S"}}, {"A"}},
        {"two nodes", {{"X", "Y"}, {"Y", "X"}, {"Y", "S"}}, {"X", "Y"}},
        {"no sink at all", {{"P", "Q"}, {"Q", "P"}}, {"P", "Q"}},
        {"far upstream", {{"C", "B"}, {"B", "A"}, {"A", "S"}, {"D", "C"}, {"B", "D"}}, {"B", "C", "D"}},
        {"beside a clean branch", {{"A", "S"}, {"B", "S"}, {"C", "B"}, {"B", "C"}}, {"B", "C"}},
    };
    for (const Case &c : cases) {
        Graph g;
        for (auto &[a, b] : c.edges) ASSERT_EQ(g.link(a, b, true), 0) << c.what;
        t_multinode *cycle = nullptr;
        EXPECT_EQ(take(g, multigraph_dependency_chain(g.g, &cycle)), std::vector<std::string>{"null"}) << c.what;
        ASSERT_NE(cycle, nullptr) << c.what;
        EXPECT_NE(std::find(c.on_cycle.begin(), c.on_cycle.end(), g.name_of(cycle)), c.on_cycle.end()) << c.what;
        if (g.nodes.count("S")) {
            EXPECT_EQ(take(g, multinode_dependency_chain(g["S"], &cycle)), std::vector<std::string>{"null"})
                << c.what;
        }
    }
}

// Far more nodes than a fixed table would hold, and a chain far deeper than
// any thread's stack would allow a recursive walk.
TEST(graph_order, LargeGraphs) {
    t_multigraph *g = multigraph_new(nullptr, 0);
    random_dag(g, 10000, 7);
    t_linklist *order = multigraph_dependency_chain(g, nullptr);
    expect_valid_order(g, order);
    object_free(order);
    multigraph_free(g);

    g = multigraph_new(nullptr, 0);
    std::vector<t_multinode *> chain;
    for (long i = 0; i < 100000; ++i) {
        chain.push_back(multinode_new(1, 1, nullptr, 0));
        multigraph_add(g, chain.back());
        if (i) multigraph_connect_relaxed(g, chain[i - 1], 0, chain[i], 0, nullptr, 1);
    }
    order = multigraph_dependency_chain(g, nullptr);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(linklist_getindex(order, 0), chain.front());
    EXPECT_EQ(linklist_getsize(order), 100000);
    object_free(order);
    // Closing the chain into a ring is found as well.
    multigraph_connect_relaxed(g, chain.back(), 0, chain.front(), 0, nullptr, 1);
    EXPECT_EQ(multigraph_dependency_chain(g, nullptr), nullptr);
    multigraph_free(g);
}

// ---- the scheduler

// What a run saw: for each node the step at which its callback started and
// ended, and the nodes in the order their callbacks ended.
struct Trace {
    std::mutex lock;
    std::atomic<long> step{0};
    std::map<t_multinode *, std::pair<long, long>> at;
    std::vector<t_multinode *> ended;
    long calls = 0;
    t_multinode *slow = nullptr; // takes 30 ms, long enough for idle workers to sleep
};

long trace_node(t_sysparallel_worker *, t_multinode *n, void *data) {
    auto *t = static_cast<Trace *>(data);
    if (n == t->slow) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const long start = t->step.fetch_add(1);
    volatile double spin = 0; // some work, so that workers overlap
    for (int i = 0; i < 200; ++i) spin = spin + i;
    const long end = t->step.fetch_add(1);
    std::lock_guard<std::mutex> hold(t->lock);
    t->at[n] = {start, end};
    t->ended.push_back(n);
    ++t->calls;
    return 0;
}

// Runs the scheduler `runs` times with `workers` workers and checks that
// every node ran once a run, each after all of its sources had ended.
void run_and_check(t_multigraph *g, long workers, int runs, t_multinode *slow = nullptr) {
    t_multigraph_scheduler *s = multigraph_scheduler_new(g);
    ASSERT_NE(s, nullptr);
    for (int r = 0; r < runs; ++r) {
        Trace t;
        t.slow = slow;
        t_multigraph_parallel_iterator *it = multigraph_parallel_iterator_new(s, &t, trace_node, workers, 0);
        ASSERT_NE(it, nullptr);
        ASSERT_EQ(multigraph_parallel_iterator_execute(it), 0);
        multigraph_parallel_iterator_free(it);
        EXPECT_EQ(t.calls, linklist_getsize(g->nodes)) << "run " << r;
        for (t_linklistelem *e = g->edges->head; e; e = e->next) {
            auto *edge = static_cast<t_multiedge *>(e->item);
            EXPECT_LT(t.at[edge->source].second, t.at[edge->destination].first) << "run " << r;
        }
        EXPECT_EQ(s->ready, -1);
        // The next run tries the nodes in the order this one took them.
        multigraph_scheduler_complete(s);
        EXPECT_EQ(linklist_getsize(s->pending), linklist_getsize(g->nodes));
        EXPECT_EQ(s->ready, linklist_getsize(g->sources));
    }
    multigraph_scheduler_free(s);
}

TEST(graph_scheduler, DiamondWithTwoWorkers) {
    Graph g;
    g.link("A", "C");
    g.link("B", "C");
    g.link("C", "D");
    for (int r = 0; r < 20; ++r) {
        t_multigraph_scheduler *s = multigraph_scheduler_new(g.g);
        ASSERT_NE(s, nullptr);
        Trace t;
        t_multigraph_parallel_iterator *it = multigraph_parallel_iterator_new(s, &t, trace_node, 2, 0);
        ASSERT_EQ(multigraph_parallel_iterator_execute(it), 0);
        std::vector<std::string> ended;
        for (t_multinode *n : t.ended) ended.push_back(g.name_of(n));
        ASSERT_EQ(ended.size(), 4u);
        EXPECT_EQ(ended.back(), "D");
        EXPECT_EQ(ended[2], "C");
        multigraph_parallel_iterator_free(it);
        multigraph_scheduler_free(s);
    }
}

TEST(graph_scheduler, RandomGraphsAnyWorkerCount) {
    for (long workers : {1L, 2L, 4L, 8L}) {
        t_multigraph *g = multigraph_new(nullptr, 0);
        random_dag(g, 1500, static_cast<unsigned>(workers));
        run_and_check(g, workers, 3);
        multigraph_free(g);
    }
}

// Shapes that stress the hand-over between workers: a chain gives all the
// work to one worker at a time, a wide fan leaves one worker holding
// thousands of ready nodes that the others must get, and a slow first node
// sends the idle workers to sleep before there is anything to share.
TEST(graph_scheduler, ShapesThatStressTheHandOver) {
    enum Shape { kChain, kFan, kSlowFan };
    for (Shape shape : {kChain, kFan, kSlowFan}) {
        for (long workers : {1L, 2L, 8L}) {
            SCOPED_TRACE(testing::Message() << "shape " << shape << ", " << workers << " workers");
            Graph g;
            auto nth = [](int i) {
                char name[16];
                snprintf(name, sizeof name, "n%d", i);
                return std::string(name);
            };
            for (int i = 1; i < 2000; ++i) {
                if (shape == kChain) {
                    g.link(nth(i - 1), nth(i));
                } else {
                    g.link("head", nth(i));
                    g.link(nth(i), "tail");
                }
            }
            run_and_check(g.g, workers, 2, shape == kSlowFan ? g["head"] : nullptr);
        }
    }
}

// A run may start where callers of acquire and release left off: it runs
// only the nodes they did not take, each still after its sources.
TEST(graph_scheduler, ParallelRunFinishesWhatAcquireStarted) {
    t_multigraph *g = multigraph_new(nullptr, 0);
    random_dag(g, 600, 7);
    t_multigraph_scheduler *s = multigraph_scheduler_new(g);
    ASSERT_NE(s, nullptr);
    std::map<t_multinode *, long> by_hand;
    for (long i = 0; i < 150; ++i) {
        t_multinode *n = multigraph_scheduler_acquire(s);
        ASSERT_NE(n, nullptr);
        by_hand[n] = i;
        multigraph_scheduler_release(s, n);
    }
    Trace t;
    t_multigraph_parallel_iterator *it = multigraph_parallel_iterator_new(s, &t, trace_node, 4, 0);
    ASSERT_EQ(multigraph_parallel_iterator_execute(it), 0);
    EXPECT_EQ(t.calls, 450);
    for (auto &[n, when] : t.at) EXPECT_EQ(by_hand.count(n), 0u);
    for (t_linklistelem *e = g->edges->head; e; e = e->next) {
        auto *edge = static_cast<t_multiedge *>(e->item);
        if (by_hand.count(edge->destination)) {
            EXPECT_EQ(by_hand.count(edge->source), 1u);
        } else if (!by_hand.count(edge->source)) {
            EXPECT_LT(t.at[edge->source].second, t.at[edge->destination].first);
        }
    }
    EXPECT_EQ(s->ready, -1);
    EXPECT_EQ(linklist_getsize(s->pending), 0);
    EXPECT_EQ(linklist_getsize(s->taken), 600);
    // The next run is whole again.
    multigraph_scheduler_complete(s);
    Trace next;
    multigraph_parallel_iterator_data(it, &next);
    ASSERT_EQ(multigraph_parallel_iterator_execute(it), 0);
    EXPECT_EQ(next.calls, 600);
    multigraph_parallel_iterator_free(it);
    multigraph_scheduler_free(s);
    multigraph_free(g);
}

// A node added after the scheduler was made is not in its runs; an edge
// from it leaves its destination never ready. The run must end all the
// same and say so, rather than wait for ever or report success.
TEST(graph_scheduler, GraphChangedUnderItsScheduler) {
    Graph g;
    g.link("A", "B");
    g.link("B", "D");
    t_multigraph_scheduler *s = multigraph_scheduler_new(g.g);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(g.link("C", "B"), 0);
    for (long workers : {1L, 4L}) {
        PostCapture posts;
        Trace t;
        t_multigraph_parallel_iterator *it = multigraph_parallel_iterator_new(s, &t, trace_node, workers, 0);
        EXPECT_EQ(multigraph_parallel_iterator_execute(it), KIVO_ERR_GENERIC);
        EXPECT_EQ(t.calls, 1); // A alone
        std::vector<std::string> errors = posts.texts(POST_KIND_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("graph changed"), std::string::npos) << errors[0];
        EXPECT_EQ(s->ready, -1);
        multigraph_parallel_iterator_free(it);
        multigraph_scheduler_complete(s);
    }
    multigraph_scheduler_free(s);
}

TEST(graph_scheduler, CyclesAndEmptyGraphs) {
    Graph g;
    g.link("A", "B", true);
    g.link("B", "A", true);
    PostCapture posts;
    EXPECT_EQ(multigraph_scheduler_new(g.g), nullptr);
    std::vector<std::string> errors = posts.texts(POST_KIND_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("cycle"), std::string::npos);

    // Nothing to do: the run returns at once instead of waiting for work.
    t_multigraph *empty = multigraph_new(nullptr, 0);
    t_multigraph_scheduler *s = multigraph_scheduler_new(empty);
    ASSERT_NE(s, nullptr);
    Trace t;
    t_multigraph_parallel_iterator *it = multigraph_parallel_iterator_new(s, &t, trace_node, 4, 0);
    EXPECT_EQ(multigraph_parallel_iterator_execute(it), 0);
    EXPECT_EQ(t.calls, 0);
    multigraph_parallel_iterator_free(it);
    multigraph_scheduler_free(s);
    multigraph_free(empty);
}

// ---- patcher domains

const char *kDomain = "kvt_graphdomain";

struct DNode {
    t_jbox b;
    t_multinode *node;
    t_multigraph *graph;
};

t_symbol *dnode_getdomain(DNode *, long, long) { return gensym(kDomain); }
t_multinode *dnode_getmultinode(DNode *x, t_symbol *, long, long) { return x->node; }
t_multigraph *dnode_getmultigraph(DNode *x, t_symbol *) { return x->graph; }

void dnode_free(DNode *x) {
    // The cords go first: their removal still reaches the node.
    jbox_free(&x->b);
    patcherdomain_node_free(&x->b.b_ob, gensym(kDomain), x->node);
}

void *dnode_new(t_symbol *, long argc, t_atom *argv);

t_class *dnode_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_dnode", kivo::test::as_method(dnode_new), kivo::test::as_method(dnode_free),
                               sizeof(DNode), nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, JBOX_FLAG_DRAWFIRSTIN);
        class_addmethod(k, kivo::test::as_method(dnode_getdomain), "patcherdomain_getdomain", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(dnode_getmultinode), "patcherdomain_getmultinode", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(dnode_getmultigraph), "patcherdomain_getmultigraph", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(patcherdomain_simple_connectionaccept), "connectionaccept",
                        AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(patcherdomain_simple_patchlineupdate), "patchlineupdate",
                        AT_CANT, 0);
        patcherdomain_class_register(gensym(kDomain), k);
        return k;
    }();
    return c;
}

// "nodeins": the node's inputs when they differ from the box's inlets.
void *dnode_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    auto *x = static_cast<DNode *>(object_alloc(dnode_class()));
    if (!x) return nullptr;
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    t_atom_long nodeins = 1;
    dictionary_getlong(d, gensym("nodeins"), &nodeins);
    outlet_append(x, nullptr, nullptr);
    x->node = patcherdomain_node_new(&x->b.b_ob, gensym(kDomain), static_cast<long>(nodeins), 1, &x->graph);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

std::string dbox(const char *id, double x, double y, const std::string &extra = "") {
    return std::string(R"({"box":{"kivoclass":"kvt_dnode","id":")") + id + R"(","patching_rect":[)" +
           std::to_string(x) + "," + std::to_string(y) + ",40,20]" + extra + "}}";
}

std::string dcord(const char *src, const char *dst) {
    return std::string(R"({"patchline":{"source":[")") + src + R"(",0],"destination":[")" + dst + R"(",0]}})";
}

class DomainTest : public kivo::test::boxes::BoxTest {
protected:
    void SetUp() override {
        BoxTest::SetUp();
        dnode_class();
        object_attr_setsym(patcher_, gensym("classnamespace"), gensym(kDomain));
    }
    void load(const std::vector<std::string> &boxes, const std::vector<std::string> &lines) {
        std::string text = R"({"boxes":[)";
        for (size_t i = 0; i < boxes.size(); ++i) text += (i ? "," : "") + boxes[i];
        text += R"(],"lines":[)";
        for (size_t i = 0; i < lines.size(); ++i) text += (i ? "," : "") + lines[i];
        text += "]}";
        t_dictionary *d = kivo::test::boxes::json(text.c_str());
        ASSERT_NE(d, nullptr) << text;
        jpatcher_pastefromdictionary(patcher_, d);
        object_free(d);
    }
    DNode *at(const char *id) {
        t_object *b = jpatcher_getboxfromid(patcher_, gensym(id));
        return b && object_classname(b) == gensym("kvt_dnode") ? reinterpret_cast<DNode *>(b) : nullptr;
    }
    t_multigraph *graph() {
        if (!reg_object_namespace_lookup(reinterpret_cast<t_symbol *>(patcher_))) return nullptr;
        return static_cast<t_multigraph *>(
            object_findregistered(reinterpret_cast<t_symbol *>(patcher_), gensym(kDomain)));
    }
};

TEST_F(DomainTest, graph_domain_LoopRefusedWithError) {
    PostCapture posts;
    load({dbox("A", 10, 10), dbox("B", 10, 100)}, {dcord("A", "B"), dcord("B", "A")});
    ASSERT_TRUE(at("A") && at("B"));
    t_multigraph *g = graph();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(at("A")->graph, g);
    EXPECT_EQ(linklist_getsize(g->nodes), 2);
    EXPECT_EQ(linklist_getsize(g->edges), 1);
    std::vector<std::string> errors = posts.texts(POST_KIND_ERROR);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "infinite loop connecting outlet 0 to (kvt_dnode) inlet 0"),
              errors.end());
    // The editor asks before it makes a cord.
    t_object *a = &at("A")->b.b_ob, *b = &at("B")->b.b_ob;
    EXPECT_EQ(patcherdomain_simple_connectionaccept(b, a, 0, 0), 0);
    EXPECT_EQ(patcherdomain_simple_connectionaccept(a, a, 0, 0), 0);
    EXPECT_EQ(patcherdomain_simple_connectionaccept(a, b, 0, 0), 1);
}

TEST_F(DomainTest, graph_domain_CordsKeptRightToLeft) {
    load({dbox("S", 200, 10), dbox("X10", 10, 100), dbox("X50", 50, 100), dbox("X30", 30, 100)},
         {dcord("S", "X10"), dcord("S", "X50"), dcord("S", "X30")});
    DNode *s = at("S");
    ASSERT_NE(s, nullptr);
    std::vector<t_multinode *> order;
    for (t_linklistelem *e = s->node->outputs[0]->head; e; e = e->next)
        order.push_back(static_cast<t_multiedge *>(e->item)->destination);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order, (std::vector<t_multinode *>{at("X50")->node, at("X30")->node, at("X10")->node}));

    // Edges without cords both sit at (0, 0): neither goes first.
    t_multiedge e1{}, e2{};
    EXPECT_EQ(patcherdomain_patchline_cmpfn(&e1, &e2), 1);
}

TEST_F(DomainTest, graph_domain_InletThatIsNoInput) {
    PostCapture posts;
    load({dbox("A", 10, 10), dbox("Z", 10, 100, R"(,"nodeins":0)")}, {dcord("A", "Z")});
    std::vector<std::string> errors = posts.texts(POST_KIND_ERROR);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "kvt_dnode inlet 0 ignored"), errors.end());
    ASSERT_NE(graph(), nullptr);
    EXPECT_EQ(linklist_getsize(graph()->edges), 0);
}

TEST_F(DomainTest, graph_domain_LastNodeFreesTheGraph) {
    load({dbox("A", 10, 10), dbox("B", 10, 100)}, {dcord("A", "B")});
    t_multigraph *first = graph();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(linklist_getsize(first->edges), 1);
    // Deleting the cord's source takes the edge; the last box takes the graph.
    object_free(&at("A")->b.b_ob);
    ASSERT_EQ(graph(), first);
    EXPECT_EQ(linklist_getsize(first->edges), 0);
    object_free(&at("B")->b.b_ob);
    EXPECT_EQ(graph(), nullptr);
    load({dbox("C", 10, 10)}, {});
    ASSERT_NE(graph(), nullptr);
    EXPECT_EQ(linklist_getsize(graph()->nodes), 1);
}

TEST(graph_domain, NamespaceGetsBoxClasses) {
    t_symbol *domain = gensym("kvt_graphdomain2");
    ASSERT_EQ(class_getifloaded(domain, gensym("newobj")), nullptr);
    EXPECT_EQ(patcherdomain_namespace_init(domain, nullptr), 0);
    EXPECT_NE(class_getifloaded(domain, gensym("newobj")), nullptr);
    EXPECT_EQ(class_getifloaded(domain, gensym("comment")) != nullptr,
              class_getifloaded(gensym("box"), gensym("comment")) != nullptr);
    EXPECT_EQ(patcherdomain_namespace_init(domain, nullptr), 0); // once is enough
}

struct Plain {
    t_object ob;
    t_atom_long in;
};

TEST(graph_domain, InletsAndOutletsGrowAndShrink) {
    static t_class *c = [] {
        t_class *k = class_new("kvt_graphplain", nullptr, nullptr, sizeof(Plain), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *x = static_cast<Plain *>(object_alloc(c));
    ASSERT_NE(x, nullptr);
    const long ins0 = inlet_count(&x->ob);
    void **proxies = nullptr, **outlets = nullptr;
    ASSERT_EQ(patcherdomain_makeinlets(&x->ob, 1, &proxies, &x->in), 0);
    EXPECT_EQ(proxies, nullptr);
    ASSERT_EQ(patcherdomain_makeinlets(&x->ob, 4, &proxies, &x->in), 0);
    ASSERT_NE(proxies, nullptr);
    EXPECT_EQ(inlet_count(&x->ob), ins0 + 3);
    for (long i = 0; i < 3; ++i) EXPECT_EQ(static_cast<t_proxy *>(proxies[i])->inlet_number, i + 1);
    EXPECT_EQ(proxies[3], nullptr);
    ASSERT_EQ(patcherdomain_inlets_resize(&x->ob, 2, &proxies, 4), 0);
    EXPECT_EQ(inlet_count(&x->ob), ins0 + 1);
    EXPECT_EQ(proxies[1], nullptr);
    ASSERT_EQ(patcherdomain_inlets_resize(&x->ob, 3, &proxies, 2), 0);
    EXPECT_EQ(inlet_count(&x->ob), ins0 + 2);
    EXPECT_EQ(static_cast<t_proxy *>(proxies[1])->inlet_number, 2);

    ASSERT_EQ(patcherdomain_makeoutlets(&x->ob, 3, &outlets, nullptr), 0);
    EXPECT_EQ(outlet_count(&x->ob), 3);
    for (long i = 0; i < 3; ++i) EXPECT_EQ(outlets[i], outlet_nth(&x->ob, i));
    ASSERT_EQ(patcherdomain_outlets_resize(&x->ob, 1, &outlets, 3, nullptr), 0);
    EXPECT_EQ(outlet_count(&x->ob), 1);
    EXPECT_EQ(outlets[1], nullptr);
    ASSERT_EQ(patcherdomain_outlets_resize(&x->ob, 0, &outlets, 1, nullptr), 0);
    EXPECT_EQ(outlets, nullptr);
    EXPECT_EQ(outlet_count(&x->ob), 0);
    patcherdomain_freeoutlets(&x->ob, outlets);
    patcherdomain_freeinlets(&x->ob, proxies);
    object_free(x);
}

} // namespace
