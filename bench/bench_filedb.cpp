// The file database: indexing a search-path folder of 10,000 files in 100
// sub-folders, and re-adding it unchanged. Targets: 2 s and 0.5 s.
// Searching that index (text to SQL, the query, the rows into a
// dictionary) and completing a 3-letter word: 20 ms each.
// The database is made in a temporary data folder, never the user's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/path_internal.h"
#include "kivo/database.h"
#include "kivo/kivo.h"

namespace {

// Builds one temporary tree of 10,000 empty files, and a fresh file database under its own data
// folder, the first time any benchmark asks for it, and shares both across every benchmark in the
// file. Each benchmark first makes sure the folder is indexed, then times adding, re-adding or
// searching it. The folder's path id in `lib` is what the database calls take.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

struct FileDbTree {
    FileDbTree() {
        char tmpl[] = "/tmp/kivo-bench-filedb-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        // Suffixes cycle with f % 5, so each folder gets 20 files of each kind.
        const char *suffixes[] = {".wav", ".kivopat", ".txt", ".png", ".json"};
        for (int d = 0; d < kFolders; ++d) {
            const std::string dir = root + "/lib/f" + std::to_string(d);
            std::filesystem::create_directories(dir);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                const std::string p = dir + "/loop" + std::to_string(d) + "_" + std::to_string(f) + suffixes[f % 5];
                if (FILE *fp = std::fopen(p.c_str(), "wb")) std::fclose(fp);
            }
        }
        std::filesystem::create_directories(root + "/data");
        // The data folder is set before the database is freed and made anew, so the new database
        // lives in the temporary tree.
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        kivodb_free();
        kivodb_new();
        lib = path_fromnativefolder((root + "/lib").c_str());
    }
    ~FileDbTree() {
        kivodb_free();
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    std::string root;
    short lib = 0;
};

// A function-local static, built once on first use; at exit its destructor frees the database
// before removing the tree.
FileDbTree &filedb_tree() {
    static FileDbTree t;
    return t;
}

void BM_FileDbAddFolder(benchmark::State &state) {
    FileDbTree &t = filedb_tree();
    for (auto _ : state) {
        state.PauseTiming();
        // Removing the folder untimed makes each timed add index all 10,000 files from scratch.
        kivodb_removefolder(t.lib);
        state.ResumeTiming();
        if (kivodb_addfolder(t.lib) != 0) state.SkipWithError("indexing failed");
    }
    // A fixed 100 × 100, the files written, not a count read back from the database.
    state.counters["files"] = kFolders * kFilesPerFolder;
}
BENCHMARK(BM_FileDbAddFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FileDbReaddUnchanged(benchmark::State &state) {
    FileDbTree &t = filedb_tree();
    // An untimed first add, so every timed call finds the folder already indexed and unchanged.
    kivodb_addfolder(t.lib);
    for (auto _ : state)
        if (kivodb_addfolder(t.lib) != 0) state.SkipWithError("indexing failed");
}
BENCHMARK(BM_FileDbReaddUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

void search_bench(benchmark::State &state, const char *text) {
    FileDbTree &t = filedb_tree();
    kivodb_addfolder(t.lib);
    long rows = 0;
    for (auto _ : state) {
        t_dictionary *d = dictionary_new();
        if (unibrowser_search_dosearch(text, d) != 0) state.SkipWithError("search failed");
        t_object *a = nullptr;
        // Rows keep the last iteration's count, and stay 0 if no "sqlresult" array comes back.
        if (dictionary_getatomarray(d, gensym("sqlresult"), &a) == KIVO_ERR_NONE && a)
            rows = static_cast<long>(atomarray_getsize(reinterpret_cast<t_atomarray *>(a)));
        // Freeing the rows is the caller's, later: not part of the search.
        state.PauseTiming();
        object_free(d);
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_SearchKindAudioLoop(benchmark::State &state) { search_bench(state, "kind:audio loop"); }
BENCHMARK(BM_SearchKindAudioLoop)->Unit(benchmark::kMillisecond);

void BM_SearchNameLoop(benchmark::State &state) { search_bench(state, "name:loop"); }
BENCHMARK(BM_SearchNameLoop)->Unit(benchmark::kMillisecond);

void BM_SearchAutocomplete3(benchmark::State &state) {
    FileDbTree &t = filedb_tree();
    kivodb_addfolder(t.lib);
    for (auto _ : state) {
        t_dictionary *d = dictionary_new();
        if (unibrowser_search_autocomplete_dosearch(0, "kind:audio,lo9", d) != 0) state.SkipWithError("failed");
        // Unlike search_bench, freeing the dictionary here is inside the timed loop.
        object_free(d);
    }
}
BENCHMARK(BM_SearchAutocomplete3)->Unit(benchmark::kMillisecond);

} // namespace
