/*
 * Dependency graphs: nodes with numbered inputs and outputs, joined by
 * edges from an output of one node to an input of another, with cycle
 * refusal, reachability, a dependency order, and a scheduler that lets the
 * parallel workers process the nodes of an acyclic graph, each node after
 * all of its sources.
 *
 * Patcher domains build on them: objects of a class name space of their
 * own keep one node each in a graph per patcher and domain, so that the
 * cords between them become edges.
 *
 * Data flags (nodes, edges): 0 frees the data with object_free, 4 with
 * sysmem_freeptr; with bit 0 or bit 1 set the data is never freed. A
 * graph's owner data is never freed.
 *
 * Threads: graphs are built and changed on the main thread; only the
 * scheduler is meant for several threads at once.
 */
#ifndef KIVO_MULTIGRAPH_H
#define KIVO_MULTIGRAPH_H

#include "kivo/linklist.h"
#include "kivo/parallel.h"
#include "kivo/systhread.h"

KIVO_BEGIN_C

/* A node. Other modules may read every field; "completed" only through
   atomic loads while a scheduler runs. */
typedef struct multinode {
    t_object ob;
    long dataflags;
    void *data;               /* the user's object or block (per dataflags) */
    long numinputs;           /* never negative */
    t_linklist **inputs;      /* per input, the edges ending there (owned lists, edges not owned) */
    long indegree;            /* edges ending at the node */
    long numoutputs;
    t_linklist **outputs;     /* per output, the edges starting there */
    long outdegree;
    int32_t completed;        /* edges whose source finished in this scheduler run */
    struct multigraph *graph; /* private: the graph that holds the node, or null */
} t_multinode;

/* An edge. Other modules may read every field. */
typedef struct multiedge {
    t_object ob;
    long dataflags;
    void *data;               /* per dataflags; a patcher domain's cord (never freed) */
    t_multinode *source;
    long outlet;              /* the source's output index */
    t_multinode *destination;
    long inlet;               /* the destination's input index */
} t_multiedge;

/* A graph. Other modules may read every field. Clients attached to it
   (object_attach_byptr) are notified "add" and "remove" with the node,
   "connect" and "disconnect" with the edge. */
typedef struct multigraph {
    t_object ob;
    long dataflags;
    void *data;               /* the owner, never freed */
    t_linklist *nodes;        /* owns its nodes */
    t_linklist *edges;        /* owns its edges */
    t_linklist *sources;      /* nodes of in-degree 0 (not owned) */
    t_linklist *sinks;        /* nodes of out-degree 0 (not owned) */
} t_multigraph;

/* A scheduler: every field below the header is guarded by the mutex. */
typedef struct multigraph_scheduler {
    t_object ob;
    t_systhread_mutex mutex;
    t_systhread_cond cond;
    t_multigraph *graph;      /* not owned */
    t_linklist *pending;      /* nodes not taken in this run (owned list, nodes not owned) */
    t_linklist *taken;        /* nodes taken in this run, in the order taken */
    long active;              /* workers not waiting */
    long ready;               /* nodes that can be taken now; -1 once the run is over */
} t_multigraph_scheduler;

/* Called by a worker for each node; the result is ignored. */
typedef long (*t_multigraph_callback)(t_sysparallel_worker *worker, t_multinode *node, void *data);

/* A parallel iterator: one task of the parallel workers over a scheduler. */
typedef struct multigraph_parallel_iterator {
    t_sysparallel_task *task;            /* owned */
    t_multigraph_scheduler *scheduler;   /* not owned */
    void *data;                          /* handed to the callback; the iterator when null */
    t_multigraph_callback callback;
} t_multigraph_parallel_iterator;

/* Called with an edge, a node or data as multinode_iterfun's flags say;
   the caller's data second. */
typedef long (*t_multinode_iterfn)(void *item, void *data);

enum {
    MULTINODE_ITER_UPSTREAM = 0x01,
    MULTINODE_ITER_EDGES = 0x02,
    MULTINODE_ITER_DATA = 0x04,
    MULTINODE_ITER_ONCE = 0x08,
    MULTINODE_ITER_BREAK = 0x10,
    MULTINODE_ITER_NORECURSE = 0x20,
    MULTINODE_ITER_SELF = 0x40
};

/* ---- nodes and edges; the caller owns what it makes until a graph takes it */

/* Negative counts become 0. Null when it cannot be made. */
KIVO_EXPORT t_multinode *multinode_new(long inputs, long outputs, void *data, long flags);
/* Detaches the edges it still holds from their other ends (they are not
   freed), frees the data per its flags, then the node. */
KIVO_EXPORT void multinode_free(t_multinode *x);
/* Appends the edge to both nodes' lists; degrees are not counted. Null when
   a node is missing or an index is out of range. */
KIVO_EXPORT t_multiedge *multiedge_new(t_multinode *source, long outlet, t_multinode *destination,
                                       long inlet, void *data, long flags);
/* Frees the edge's data per its flags, then the edge. */
KIVO_EXPORT void multiedge_free(t_multiedge *x);
/* multiedge_new with the degrees counted. */
KIVO_EXPORT t_multiedge *multinode_connect(t_multinode *source, long outlet,
                                           t_multinode *destination, long inlet, void *data,
                                           long flags);
/* The edge removed from both nodes (degrees lowered; the caller frees it),
   or null when there is none. */
KIVO_EXPORT t_multiedge *multinode_disconnect(t_multinode *source, long outlet,
                                              t_multinode *destination, long inlet);
/* Removes the edge from its nodes' lists except from `except`'s. */
KIVO_EXPORT void multiedge_disconnect(t_multiedge *x, t_multinode *except);
/* Counts are clamped to 0 or more; lists past a new count are freed with
   their edges left connected at the other end: disconnect them first. */
KIVO_EXPORT t_kivo_err multinode_resizeio(t_multinode *x, long inputs, long outputs);
/* Walks from the node (MULTINODE_ITER_* flags). Non-zero when some call of
   the function returned non-zero. */
KIVO_EXPORT long multinode_iterfun(t_multinode *x, long flags, t_multinode_iterfn fn, void *data);
/* True when other can be reached downstream from x. */
KIVO_EXPORT long multinode_hasdescendant(t_multinode *x, t_multinode *other);
/* The nodes x depends on and x, each after every node it depends on (a new
   list of nodes it does not own; free it with object_free). Null on a
   cycle, with a node of the cycle in *cycle when cycle is not null. */
KIVO_EXPORT t_linklist *multinode_dependency_chain(t_multinode *x, t_multinode **cycle);

/* ---- graphs */

/* Registers the classes "multinode", "multiedge", "graph" and
   "multigraph_scheduler" once. */
KIVO_EXPORT void multigraph_init(void);
KIVO_EXPORT t_multigraph *multigraph_new(void *owner, long flags);
/* Frees the nodes and edges it holds; never the owner. */
KIVO_EXPORT void multigraph_free(t_multigraph *x);
/* Neither frees the node; both answer the number of nodes left (-1 for a
   null graph or node, a node already in a graph, or one not in this one). */
KIVO_EXPORT long multigraph_add(t_multigraph *x, t_multinode *node);
KIVO_EXPORT long multigraph_remove(t_multigraph *x, t_multinode *node);
/* 0, or -1 when a node is missing, an index is out of range or the edge
   would close a cycle. */
KIVO_EXPORT t_kivo_err multigraph_connect(t_multigraph *x, t_multinode *source, long outlet,
                                          t_multinode *destination, long inlet, void *data,
                                          long flags);
/* The same without the cycle test. */
KIVO_EXPORT t_kivo_err multigraph_connect_relaxed(t_multigraph *x, t_multinode *source, long outlet,
                                                  t_multinode *destination, long inlet, void *data,
                                                  long flags);
/* Removes and frees the edge; -1 when there is no such edge. */
KIVO_EXPORT t_kivo_err multigraph_disconnect(t_multigraph *x, t_multinode *source, long outlet,
                                             t_multinode *destination, long inlet);
KIVO_EXPORT void multigraph_disconnectnode(t_multigraph *x, t_multinode *node);
/* What multigraph_updatefast compares with: the node was a source (in-degree
   0) and a sink (out-degree 0). */
enum { MULTIGRAPH_WAS_SOURCE = 1, MULTIGRAPH_WAS_SINK = 2 };
/* Puts the node in or out of the sources and sinks after its degrees
   changed; `before` holds the MULTIGRAPH_WAS_* bits of its state before. */
KIVO_EXPORT void multigraph_updatefast(t_multigraph *x, t_multinode *node, long before);
/* Every node, each after every node it depends on (as
   multinode_dependency_chain); null on any cycle. */
KIVO_EXPORT t_linklist *multigraph_dependency_chain(t_multigraph *x, t_multinode **cycle);

/* ---- the scheduler */

/* Null for a null graph or one with a cycle (an error is posted). */
KIVO_EXPORT t_multigraph_scheduler *multigraph_scheduler_new(t_multigraph *graph);
KIVO_EXPORT void multigraph_scheduler_free(t_multigraph_scheduler *x);
/* The next node to process, waiting while none is ready; null once the run
   is over. */
KIVO_EXPORT t_multinode *multigraph_scheduler_acquire(t_multigraph_scheduler *x);
/* The number of nodes the node's completion made ready. */
KIVO_EXPORT long multigraph_scheduler_release(t_multigraph_scheduler *x, t_multinode *node);
/* Readies the next run, which tries the nodes in the order this run took
   them. */
KIVO_EXPORT void multigraph_scheduler_complete(t_multigraph_scheduler *x);

/* workers and flags are those of the parallel tasks (count, priority). */
KIVO_EXPORT t_multigraph_parallel_iterator *
multigraph_parallel_iterator_new(t_multigraph_scheduler *scheduler, void *data,
                                 t_multigraph_callback callback, long workers, long flags);
KIVO_EXPORT void multigraph_parallel_iterator_scheduler(t_multigraph_parallel_iterator *x,
                                                        t_multigraph_scheduler *scheduler);
KIVO_EXPORT void multigraph_parallel_iterator_data(t_multigraph_parallel_iterator *x, void *data);
/* Runs one scheduler run over the workers; 0, or -1 when the worker pool
   was busy (nothing ran) or the graph changed since the scheduler was made
   (the nodes it left unready did not run; an error is posted). */
KIVO_EXPORT t_kivo_err multigraph_parallel_iterator_execute(t_multigraph_parallel_iterator *x);
KIVO_EXPORT long multigraph_parallel_iterator_workerproc(t_sysparallel_worker *worker);
KIVO_EXPORT void multigraph_parallel_iterator_free(t_multigraph_parallel_iterator *x);

/* ---- patcher domains */

/* A node for the object (its data, never freed) in the graph of the
   object's patcher and the domain, made and registered when missing. The
   graph in *graph (null when the object is in no patcher). */
KIVO_EXPORT t_multinode *patcherdomain_node_new(t_object *x, t_symbol *domain, long inlets,
                                                long outlets, t_multigraph **graph);
/* Removes the node from its graph, frees the graph when it was the last
   node, and frees the node. */
KIVO_EXPORT void patcherdomain_node_free(t_object *x, t_symbol *domain, t_multinode *node);
/* The graph of the object's patcher and the domain, or null. */
KIVO_EXPORT t_multigraph *patcherdomain_graph(t_object *x, t_symbol *domain);
/* The "connectionaccept" method of domain classes: 1 to accept. */
KIVO_EXPORT long patcherdomain_simple_connectionaccept(t_object *src, t_object *dst, long outlet,
                                                       long inlet);
/* The "patchlineupdate" method of domain classes; kind 0 removed, 1 added,
   2 updated. Acts only when x is the source. 0, or -1 for a refused cord
   (the error is posted). */
KIVO_EXPORT long patcherdomain_simple_patchlineupdate(t_object *x, t_object *cord, long kind,
                                                      t_object *src, long outlet, t_object *dst,
                                                      long inlet);
/* Proxies for inlets 1 ... count-1 in *proxies (proxy for inlet i at i-1,
   null-ended; null for fewer than 2 inlets). Free with
   patcherdomain_freeinlets. */
KIVO_EXPORT t_kivo_err patcherdomain_makeinlets(t_object *x, long count, void ***proxies,
                                                t_atom_long *location);
/* Outlets 0 ... count-1 in *outlets, null-ended (null for none). */
KIVO_EXPORT t_kivo_err patcherdomain_makeoutlets(t_object *x, long count, void ***outlets,
                                                 t_symbol *type);
KIVO_EXPORT t_kivo_err patcherdomain_inlets_resize(t_object *x, long count, void ***proxies,
                                                   long oldcount);
KIVO_EXPORT t_kivo_err patcherdomain_outlets_resize(t_object *x, long count, void ***outlets,
                                                    long oldcount, t_symbol *type);
/* Frees every proxy and the array. */
KIVO_EXPORT void patcherdomain_freeinlets(t_object *x, void **proxies);
/* Frees the array only: the outlets go with the object. */
KIVO_EXPORT void patcherdomain_freeoutlets(t_object *x, void **outlets);
/* Gives the domain the box name space's "newobj" and "comment" classes
   when it has no "newobj". */
KIVO_EXPORT t_kivo_err patcherdomain_namespace_init(t_symbol *domain, method creator);
KIVO_EXPORT t_kivo_err patcherdomain_class_register(t_symbol *domain, t_class *c);

KIVO_END_C

#endif
