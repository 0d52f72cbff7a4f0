// The browser model: 10,000 rows of the file database through an owner
// ("query", the rows' "filter", the result dictionaries). Target: 100 ms.
// Audio rows carry metadata that each kept row copies; picture rows are
// tested as images and read their size. The first query, which also runs
// the owner's base query, is reported apart (first_ms).
// The database is made in a temporary data folder, never the user's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "browser/browsermodel.h"
#include "kivo/database.h"
#include "kivo/kivo.h"

namespace {

constexpr int kRows = 10000;

struct ModelDb {
    ModelDb() {
        char tmpl[] = "/tmp/kivo-bench-model-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        kivodb_free();
        kivodb_new();
        const std::string n = std::to_string(kRows - 1);
        const std::string rows =
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + n + ") ";
        ok = run("INSERT INTO _things (_filename, _path, _name, _kind, _status, _meta) " + rows +
                 "SELECT 'loop' || i || '.wav', '/lib/audio', 'loop' || i, 'audiofile', '', '{\"duration\": ' || "
                 "(600 + i % 7000) || ', \"channels\": 2, \"format\": \"WAV\"}' FROM n") &&
             run("INSERT INTO _things (_filename, _path, _name, _kind, _status, _meta) " + rows +
                 "SELECT 'pic' || i || '.png', '/lib/pictures', 'pic' || i, 'imagefile', '', '{\"dimensions\": [' "
                 "|| (i % 900 + 1) || ', 120]}' FROM n");
    }
    ~ModelDb() {
        kivodb_free();
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    static bool run(const std::string &sql) {
        t_db_result *r = nullptr;
        const bool good = db_query_direct(kivodb_getdb(), &r, sql.c_str()) == 0;
        if (r) object_free(r);
        return good;
    }
    std::string root;
    bool ok = false;
};

void run_model(benchmark::State &state, const char *category, t_dictionary *extra) {
    ModelDb db;
    if (!db.ok) {
        state.SkipWithError("no database");
        return;
    }
    // The owner's base query (reading every audio file's metadata) runs at
    // its first query only: it is timed on its own, not in the loop.
    const auto t0 = std::chrono::steady_clock::now();
    if (t_dictionary *first = browsermodel_createresults(gensym(category), gensym(""), gensym("box"), extra))
        object_free(first);
    state.counters["first_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    long kept = 0;
    for (auto _ : state) {
        t_dictionary *r = browsermodel_createresults(gensym(category), gensym(""), gensym("box"), extra);
        t_object *rows = nullptr;
        if (r && dictionary_getatomarray(r, gensym("results"), &rows) == 0 && rows)
            kept = static_cast<long>(reinterpret_cast<t_atomarray *>(rows)->count);
        if (r) object_free(r);
    }
    state.counters["rows"] = kRows;
    state.counters["kept"] = static_cast<double>(kept);
}

void BM_BrowserModelAudio(benchmark::State &state) {
    // A duration range: 600 ms to 8,500 ms, as the slider starts.
    t_dictionary *extra = dictionary_new();
    dictionary_appendfloat(extra, gensym("minduration"), 600);
    dictionary_appendfloat(extra, gensym("maxduration"), 8500);
    run_model(state, "browser_audio", extra);
    object_free(extra);
}
BENCHMARK(BM_BrowserModelAudio)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BrowserModelImages(benchmark::State &state) { run_model(state, "browser_images", nullptr); }
BENCHMARK(BM_BrowserModelImages)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
