// Styles and object defaults on hot paths.
//
// StyleInheritedRead: one colour read of a box that inherits it through
// the whole chain: the box, its named style, that style's parent, its
// patcher, the patcher's named style, and the global style, which is the
// first to hold it. Target: 200 ns or less per read, and no allocation
// (the caller's array of four atoms takes the value).
//
// SaveDefaults: saving 5,000 boxes of a class whose colour has an object
// default ("defaultname", compared with the defaults entry on every save)
// against 5,000 boxes of a twin class with a plain default. Target: the
// comparisons add 10% or less ("ratio" of the two).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "alloc_count.h"
#include "boxes/jbox_internal.h"
#include "files/loading_internal.h"
#include "kivo/kivo.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_writer.h"
#include "prefs/styles.h"

namespace {

template <typename F>
method StylesM(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

t_object *load_text(const std::string &text) {
    return static_cast<t_object *>(lowload_jpatcher_frombuffer(text.c_str(), static_cast<long>(text.size())));
}

void BM_StyleInheritedRead(benchmark::State &state) {
    t_style *parent = style_new(gensym("bench_parent"));
    t_atom font;
    atom_setsym(&font, gensym("Arial"));
    style_setvalueof(parent, gensym("fontname"), gensym("default"), 1, &font);
    style_addtotable(parent, 1);
    const std::string text = R"({"patcher":{"fileversion":1,"rect":[0,0,400,300],"style":"bench_pstyle",
      "styles":[{"name":"bench_boxstyle","default":{"fontsize":[11]},"parentstyle":"bench_parent","multi":0},
                {"name":"bench_pstyle","default":{"fontsize":[13]},"parentstyle":"","multi":0}],
      "boxes":[{"box":{"kivoclass":"newobj","text":"print styled","id":"obj-1","style":"bench_boxstyle",
                "numinlets":1,"numoutlets":0,"patching_rect":[20,20,80,22]}}],"lines":[]}})";
    t_object *p = load_text(text);
    t_object *box = p ? jpatcher_get_firstobject(p) : nullptr;
    if (!box || !object_attr_getinherited(box, gensym("bgcolor"))) {
        state.SkipWithError("no inheriting box");
        if (p) object_free(p);
        return;
    }
    t_symbol *bg = gensym(state.range(0) ? "patching_rect" : "bgcolor");
    t_atom buf[4];
    kivo::bench::alloc_counting(true);
    for (auto _ : state) {
        long ac = 4;
        t_atom *av = buf;
        if (object_attr_getvalueof(box, bg, &ac, &av) || ac != 4) {
            state.SkipWithError("the read failed");
            break;
        }
        benchmark::DoNotOptimize(av[0].value.w_float);
    }
    const long allocs = kivo::bench::alloc_count();
    kivo::bench::alloc_counting(false);
    state.counters["allocations"] = static_cast<double>(allocs);
    if (allocs) state.SkipWithError("a read allocated");
    object_free(p);
}

// Arg 1: an attribute the box holds itself (patching_rect), for scale.
BENCHMARK(BM_StyleInheritedRead)->Arg(0)->Arg(1);

// ---- saving boxes whose colour has an object default

struct Twin {
    t_jbox b;
    double tint[4];
};

t_class *g_def = nullptr, *g_plain = nullptr;

void *twin_new(t_class *c, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    auto *x = static_cast<Twin *>(object_alloc(c));
    if (!x) return nullptr;
    if (jbox_new(&x->b, 0, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->tint[0] = x->tint[1] = x->tint[2] = 0.5;
    x->tint[3] = 1;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}
void *def_new(t_symbol *, long argc, t_atom *argv) { return twin_new(g_def, argc, argv); }
void *plain_new(t_symbol *, long argc, t_atom *argv) { return twin_new(g_plain, argc, argv); }
void twin_free(Twin *x) { jbox_free(&x->b); }

t_class *twin_class(const char *name, method mnew, const char *which) {
    t_class *c = class_new(name, mnew, StylesM(twin_free), sizeof(Twin), nullptr, AT_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addattr(c, attr_offset_array_new("tint", gensym("float64"), 4, 0, nullptr, nullptr, 0, offsetof(Twin, tint)));
    class_attr_addattr_parse(c, "tint", which, gensym("float64"), 0, "0.5 0.5 0.5 1.");
    class_attr_addattr_parse(c, "tint", "save", gensym("long"), 0, "1");
    class_register(gensym("box"), c);
    return c;
}

std::string twin_patch(const char *cls, long n) {
    std::string out = R"({"patcher":{"fileversion":1,"rect":[0,0,800,600],"boxes":[)";
    for (long i = 0; i < n; ++i) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      R"(%s{"box":{"kivoclass":"%s","id":"obj-%ld","numinlets":0,"numoutlets":0,"patching_rect":[%ld,%ld,20,20]}})",
                      i ? "," : "", cls, i + 1, (i % 100) * 25, (i / 100) * 25);
        out += buf;
    }
    return out + R"(],"lines":[]}})";
}

double save_time(t_object *p, short path, long rounds) {
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < rounds; ++i) jpatcher_saveto(p, nullptr, "saved.kivopat", path, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SaveDefaults(benchmark::State &state) {
    if (!g_def) {
        g_def = twin_class("bench_defbox", StylesM(def_new), "defaultname");
        g_plain = twin_class("bench_plainbox", StylesM(plain_new), "default");
    }
    const long n = state.range(0);
    t_object *with = load_text(twin_patch("bench_defbox", n));
    t_object *without = load_text(twin_patch("bench_plainbox", n));
    char tmpl[] = "/tmp/kivo-bench-defaults-XXXXXX";
    if (!with || !without || !mkdtemp(tmpl)) {
        state.SkipWithError("the patches did not load");
        return;
    }
    short path = 0;
    char name[KIVO_PATH_MAX] = "";
    std::ofstream(std::string(tmpl) + "/x") << "x";
    path_frompathname((std::string(tmpl) + "/x").c_str(), &path, name);
    double t_with = 0, t_without = 0;
    long round = 0;
    for (auto _ : state) {
        // Alternate which goes first, so that neither always finds the
        // caches warmed by the other.
        if (round++ % 2) {
            t_with += save_time(with, path, 1);
            t_without += save_time(without, path, 1);
        } else {
            t_without += save_time(without, path, 1);
            t_with += save_time(with, path, 1);
        }
    }
    state.counters["ms_defaultname"] = 1000 * t_with / static_cast<double>(state.iterations());
    state.counters["ms_default"] = 1000 * t_without / static_cast<double>(state.iterations());
    state.counters["ratio"] = t_without > 0 ? t_with / t_without : 0;
    object_free(with);
    object_free(without);
    std::filesystem::remove_all(tmpl);
}

BENCHMARK(BM_SaveDefaults)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
