// Walks that once made editing, saving and freeing worse than linear, each
// at two sizes n and 2n so that the growth shows (the time at 2n should be
// at most 2.3 times the time at n):
//   - connecting n cords, each from a box to the next (each connection
//     checks that it is not already made);
//   - connecting n cords one by one from one outlet to n boxes in
//     scattered places (each connection puts the outlet's cords in order);
//   - connecting n cords one by one from n boxes into one inlet (not the
//     first: an inlet record, which keeps a list of what feeds it);
//   - deleting the n receivers of one outlet, and with them their cords;
//   - the dictionary of a patcher whose n cords leave one outlet (each cord
//     saves its place in its outlet's order);
//   - removing n nodes of a dependency graph, each a source and a sink;
//   - loading n boxes that all ask for the same scripting name;
//   - finding the prototypes of n box classes.
// Building and freeing the patch around the timed part is not timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jtemplates.h"
#include "kivo/kivo.h"
#include "kivo/multigraph.h"
#include "files/loading_internal.h"
#include "patcher/patcher_edit.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_writer.h"

namespace {

std::string walks_box(const std::string &id, const std::string &text, long x, long y) {
    return "{\"box\":{\"id\":\"" + id + "\",\"kivoclass\":\"newobj\",\"text\":\"" + text +
           "\",\"patching_rect\":[" + std::to_string(x) + "," + std::to_string(y) + ",60,22]}}";
}

// A patcher file's text around its boxes and cords.
std::string walk_patch(const std::string &boxes, const std::string &lines = "") {
    return "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,800,600],\"boxes\":[" + boxes + "],\"lines\":[" + lines +
           "]}}";
}

// One "t b" box and n "print" boxes scattered below it, with or without a
// cord from the first to each of the others.
std::string walks_fan_out(long n, bool cords) {
    std::string boxes = walks_box("src", "t b", 0, 0), lines;
    for (long i = 0; i < n; ++i) {
        const std::string id = "obj-" + std::to_string(i);
        boxes += "," + walks_box(id, "print r", (i * 37) % 1000, 100 + (i * 13) % 500);
        if (cords)
            lines += std::string(i ? "," : "") + "{\"patchline\":{\"source\":[\"src\",0],\"destination\":[\"" + id +
                     "\",0]}}";
    }
    return walk_patch(boxes, lines);
}

t_object *load(const std::string &text) {
    return static_cast<t_object *>(
        jpatcher_load_frombuffer("walks.kivopat", 0, text.c_str(), static_cast<long>(text.size()), 0, nullptr));
}

// As load(), ending the benchmark with an error when the patch is not made.
t_object *load(const std::string &text, benchmark::State &state) {
    t_object *p = load(text);
    if (!p) state.SkipWithError("the patch did not load");
    return p;
}

// A cord made as a "connect" message to the patcher makes it.
void connect(t_object *p, t_object *from, long outlet, t_object *to, long inlet) {
    t_atom av[4];
    atom_setobj(av, from);
    atom_setlong(av + 1, outlet);
    atom_setobj(av + 2, to);
    atom_setlong(av + 3, inlet);
    jpatcher_connect(p, gensym("connect"), 4, av);
}

// The receivers, from the patcher's boxes: every box but "src".
std::vector<t_object *> receivers(t_object *p) {
    std::vector<t_object *> out;
    t_symbol *src = gensym("src");
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        if (jbox_get_id(b) != src) out.push_back(b);
    return out;
}

void per_item(benchmark::State &state, long n) {
    state.counters["time_per_item"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// For every iteration: loads text afresh, lets prepare(p) gather what the
// work needs, times only the work that prepare returns, then checks the
// patch with check(p) (false ends the benchmark with an error) and frees it.
template <class Prepare, class Check>
void time_on_fresh_patch(benchmark::State &state, const std::string &text, long n, Prepare prepare, Check check) {
    for (auto _ : state) {
        state.PauseTiming();
        t_object *p = load(text, state);
        if (!p) break;
        auto work = prepare(p);
        state.ResumeTiming();
        work();
        state.PauseTiming();
        const bool ok = check(p);
        object_free(p);
        if (!ok) {
            state.SkipWithError("the work was not done");
            break;
        }
        state.ResumeTiming();
    }
    per_item(state, n);
}

template <class Prepare>
void time_on_fresh_patch(benchmark::State &state, const std::string &text, long n, Prepare prepare) {
    time_on_fresh_patch(state, text, n, prepare, [](t_object *) { return true; });
}

// n cords, each from a box to the next: every connection is checked
// against the cords already in the patcher.
void BM_WalkConnectChain(benchmark::State &state) {
    const long n = state.range(0);
    std::string boxes;
    for (long i = 0; i <= n; ++i)
        boxes += std::string(i ? "," : "") + walks_box("obj-" + std::to_string(i), "t b", (i % 50) * 64, (i / 50) * 25);
    time_on_fresh_patch(state, walk_patch(boxes), n, [n](t_object *p) {
        std::vector<t_object *> chain;
        for (long i = 0; i <= n; ++i) chain.push_back(jpatcher_getboxfromid(p, gensym(("obj-" + std::to_string(i)).c_str())));
        return [p, chain] {
            for (size_t i = 0; i + 1 < chain.size(); ++i) connect(p, chain[i], 0, chain[i + 1], 0);
        };
    });
}
BENCHMARK(BM_WalkConnectChain)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// n cords from one outlet, connected one by one (as by hand or by
// scripting) to receivers scattered over the canvas.
void BM_WalkConnectFromOneOutlet(benchmark::State &state) {
    const long n = state.range(0);
    time_on_fresh_patch(state, walks_fan_out(n, false), n, [](t_object *p) {
        return [p, src = jpatcher_getboxfromid(p, gensym("src")), to = receivers(p)] {
            for (t_object *b : to) connect(p, src, 0, b, 0);
        };
    });
}
BENCHMARK(BM_WalkConnectFromOneOutlet)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// n cords into the right inlet of one "+" box, from n boxes, connected
// one by one.
void BM_WalkConnectIntoOneInlet(benchmark::State &state) {
    const long n = state.range(0);
    std::string boxes = walks_box("dst", "+ 1", 0, 600);
    for (long i = 0; i < n; ++i)
        boxes += "," + walks_box("obj-" + std::to_string(i), "t i", (i * 37) % 1000, (i * 13) % 500);
    time_on_fresh_patch(
        state, walk_patch(boxes), n,
        [](t_object *p) {
            t_object *dst = jpatcher_getboxfromid(p, gensym("dst"));
            std::vector<t_object *> from;
            for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
                if (b != dst) from.push_back(b);
            return [p, dst, from] {
                for (t_object *b : from) connect(p, b, 0, dst, 1);
            };
        },
        [n](t_object *p) {
            long cords = 0;
            for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) ++cords;
            if (cords != n) std::fprintf(stderr, "%ld cords of %ld\n", cords, n);
            return cords == n;
        });
}
BENCHMARK(BM_WalkConnectIntoOneInlet)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_WalkFreeReceiversOfOneOutlet(benchmark::State &state) {
    const long n = state.range(0);
    time_on_fresh_patch(state, walks_fan_out(n, true), n, [](t_object *p) {
        return [to = receivers(p)] {
            for (t_object *b : to) object_free(b);
        };
    });
}
BENCHMARK(BM_WalkFreeReceiversOfOneOutlet)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_WalkDictionaryOfOneOutlet(benchmark::State &state) {
    const long n = state.range(0);
    t_object *p = load(walks_fan_out(n, true));
    if (!p) {
        state.SkipWithError("the patch did not load");
        return;
    }
    for (auto _ : state) {
        t_dictionary *d = dictionary_new();
        jpatcher_appendtodictionary(p, d);
        object_free(d);
    }
    per_item(state, n);
    object_free(p);
}
BENCHMARK(BM_WalkDictionaryOfOneOutlet)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// n unconnected nodes (each a source and a sink), removed last first.
void BM_WalkGraphRemoveNodes(benchmark::State &state) {
    const long n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        t_multigraph *g = multigraph_new(nullptr, 0);
        std::vector<t_multinode *> nodes;
        nodes.reserve(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) {
            nodes.push_back(multinode_new(1, 1, nullptr, 0));
            multigraph_add(g, nodes.back());
        }
        state.ResumeTiming();
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) multigraph_remove(g, *it);
        state.PauseTiming();
        for (t_multinode *node : nodes) object_free(node);
        multigraph_free(g);
        state.ResumeTiming();
    }
    per_item(state, n);
}
BENCHMARK(BM_WalkGraphRemoveNodes)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// n boxes named "gain": each takes the first free "gain[k]".
void BM_WalkLoadSameVarname(benchmark::State &state) {
    const long n = state.range(0);
    std::string boxes;
    for (long i = 0; i < n; ++i)
        boxes += std::string(i ? "," : "") + "{\"box\":{\"id\":\"obj-" + std::to_string(i) +
                 "\",\"kivoclass\":\"newobj\",\"text\":\"t b\",\"varname\":\"gain\",\"patching_rect\":[" +
                 std::to_string((i % 50) * 64) + "," + std::to_string((i / 50) * 25) + ",60,22]}}";
    const std::string text = walk_patch(boxes);
    for (auto _ : state) {
        t_object *p = load(text);
        state.PauseTiming();
        if (!p) {
            state.SkipWithError("the patch did not load");
            break;
        }
        object_free(p);
        state.ResumeTiming();
    }
    per_item(state, n);
}
BENCHMARK(BM_WalkLoadSameVarname)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The prototype records of n classes (an empty folder each), each class
// then looked up by name.
void BM_WalkPrototypeClasses(benchmark::State &state) {
    const long n = state.range(0);
    static short folder = 0;
    static long made = 0;
    if (!folder) {
        char tmpl[] = "/tmp/kivo-bench-protos-XXXXXX";
        char filename[KIVO_PATH_MAX] = "";
        if (!mkdtemp(tmpl) || path_frompathname(tmpl, &folder, filename)) {
            state.SkipWithError("no scratch folder");
            return;
        }
    }
    std::vector<t_symbol *> classes;
    for (long i = 0; i < n; ++i) classes.push_back(gensym(("benchclass" + std::to_string(i)).c_str()));
    for (; made < n; ++made) prototype_update(classes[static_cast<size_t>(made)], folder);
    t_symbol *none = gensym("nothing");
    long found = 0;
    for (auto _ : state)
        for (t_symbol *c : classes) found += prototype_getnamed(c, none) != nullptr;
    benchmark::DoNotOptimize(found);
    per_item(state, n);
}
BENCHMARK(BM_WalkPrototypeClasses)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
