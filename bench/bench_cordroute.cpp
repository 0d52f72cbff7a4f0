// Cord routing and patch menu bars:
// - CordRoute200: "route" of one cord across a patch of 200 boxes (a 20 x 10
//   grid), from the top-left box to the bottom-right one;
// - CordRouteTimeLimit: "route" toward an end a million units away, which
//   the search gives up at its 1,500 ms limit (reports the wall time);
// - MenubarInstall: installing a [menubar 64] of 60 menus of 50 items each
//   and restoring the standard bar.
#include <benchmark/benchmark.h>

#include <string>

#include "app/menubar_internal.h"
#include "kivo/kivo.h"
#include "patcher/patcher_model.h"

namespace {

t_dictionary *cordroute_json(const std::string &text) {
    t_jsonreader *r = jsonreader_new();
    t_atom result;
    const long err = jsonreader_parse(r, text.c_str(), &result);
    object_free(r);
    return err ? nullptr : static_cast<t_dictionary *>(atom_getobj(&result));
}

// A patcher of n boxes on a grid, the cord from the first to the last one.
t_object *cordroute_patch(int n, double lastx, double lasty, t_object **cord) {
    std::string text = R"({"boxes":[)";
    for (int i = 0; i < n; ++i) {
        double x = 20 + 80 * (i % 20), y = 20 + 60 * (i / 20);
        if (i == n - 1 && lastx >= 0) x = lastx, y = lasty;
        text += (i ? "," : "") + std::string(R"({"box":{"kivoclass":"newobj","text":"+ 1","id":"obj-)") +
                std::to_string(i) + R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) +
                ",40,22]}}";
    }
    text += R"(],"lines":[{"patchline":{"source":["obj-0",0],"destination":["obj-)" + std::to_string(n - 1) +
            R"(",0]}}]})";
    auto *p = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    t_dictionary *d = cordroute_json(text);
    if (!p || !d) return p;
    jpatcher_pastefromdictionary(p, d);
    object_free(d);
    *cord = jpatcher_get_firstline(p);
    return p;
}

void CordRoute200(benchmark::State &state) {
    t_object *cord = nullptr;
    t_object *p = cordroute_patch(200, -1, -1, &cord);
    if (!cord) {
        state.SkipWithError("no cord");
        return;
    }
    long failed = 0;
    for (auto _ : state) failed += object_method(cord, gensym("route")) != nullptr;
    state.counters["fell_back"] = static_cast<double>(failed);
    object_free(p);
}
BENCHMARK(CordRoute200)->Unit(benchmark::kMillisecond);

void CordRouteTimeLimit(benchmark::State &state) {
    t_object *cord = nullptr;
    t_object *p = cordroute_patch(20, 1e6, 1e6, &cord);
    if (!cord) {
        state.SkipWithError("no cord");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(object_method(cord, gensym("route")));
    object_free(p);
}
BENCHMARK(CordRouteTimeLimit)->Unit(benchmark::kMillisecond)->Iterations(3);

void MenubarInstall(benchmark::State &state) {
    t_atom n;
    atom_setlong(&n, 64);
    auto *x = static_cast<t_object *>(typedmess(gensym("#N")->thing, gensym("menubar"), 1, &n));
    if (!x) {
        state.SkipWithError("no menubar");
        return;
    }
    std::string script = "#X about Bench;\n";
    for (int m = 5; m < 65; ++m) {
        script += "#X menutitle " + std::to_string(m) + " Menu" + std::to_string(m) + ";\n";
        for (int i = 1; i <= 50; ++i)
            script += "#X item " + std::to_string(m) + " " + std::to_string(i) + " Item " + std::to_string(i) + ";\n";
    }
    script += "#X end;\n";
    menubar_setscript(x, script.c_str());
    for (auto _ : state) {
        menubar_setinstalled(x, 1);
        state.PauseTiming();
        menubar_setinstalled(x, 0);
        state.ResumeTiming();
    }
    object_free(x);
}
BENCHMARK(MenubarInstall)->Unit(benchmark::kMillisecond);

} // namespace
