// The typed-text history: searching 50,000 entries of one class for a
// fragment, as the object box does for each auto-completion proposal list.
// A search must take at most 5 ms; the common fragment matches a tenth of
// the entries, the rare one a single entry.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "kivo/kivo.h"
#include "prefs/history.h"

namespace {

// The history reads its file on first use: point the preferences folder at
// an empty scratch folder, so that the user's own history is neither read
// nor set aside.
void use_scratch_prefs() {
    static std::string folder;
    if (folder.empty()) {
        char tmpl[] = "/tmp/kivo-bench-prefs-XXXXXX";
        if (mkdtemp(tmpl)) folder = tmpl;
    }
    if (!folder.empty()) setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
}

void fill(long n) {
    use_scratch_prefs();
    userhistory_reset();
    t_symbol *cls = gensym("bench_newobj"), *kind = gensym("object"), *none = gensym("");
    for (long i = 0; i < n; ++i) {
        std::string text = (i % 10 == 0 ? "metro" : "object") + std::to_string(i);
        userhistory_add(cls, gensym(text.c_str()), kind, none);
    }
}

void BM_HistorySearch(benchmark::State &state, const char *fragment) {
    fill(state.range(0));
    long found = 0;
    for (auto _ : state) {
        long count = 0;
        t_historyentry *entries = nullptr;
        userhistory_search(gensym("bench_newobj"), fragment, &count, &entries);
        found = count;
        if (entries) sysmem_freeptr(entries);
    }
    state.counters["matches"] = static_cast<double>(found);
    userhistory_reset();
}
BENCHMARK_CAPTURE(BM_HistorySearch, common, "metro")->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistorySearch, rare, "object49999")->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace
