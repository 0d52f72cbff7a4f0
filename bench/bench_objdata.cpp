// The object catalogue: loading 1,500 entries at start-up (target 200 ms),
// one Explorer filter keystroke over them (the catalogue filter and the
// rebuild of the list's sections, target 30 ms), and "exportobjects" of
// 2,000 indexed objects to a file (target 200 ms). The catalogue and the
// file database are made in a temporary folder, never the user's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "browser/objdata.h"
#include "browser/objectlists.h"
#include "files/path_internal.h"
#include "kivo/database.h"
#include "kivo/kivo.h"

namespace {

namespace fs = std::filesystem;

// Entry i takes categories kCategories[i % 8] and kCategories[(i / 8) % 8], so the pairs vary
// across the catalogue: i = 9 gets "MIDI", "MIDI" and i = 10 gets "Control", "MIDI".
const char *const kCategories[] = {"Basic", "MIDI", "Control", "Math", "Data", "UI", "Audio", "Timing"};

// Writes one JSON catalogue of 1,500 entries into a fresh temporary folder, and deletes the folder
// when destroyed. If mkdtemp fails, root stays empty and the destructor removes nothing.
struct Fixture {
    Fixture() {
        char tmpl[] = "/tmp/kivo-bench-objdata-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        std::ofstream f(root + "/obj-qlookup.json");
        f << "{\n";
        for (int i = 0; i < 1500; ++i) {
            // The comma goes before every entry except the first, which keeps the object valid
            // JSON. Each key is "obj<i>.mix<i % 7>", for example "obj12.mix5" for i = 12, so every
            // name contains the "mix" that the filter benchmark searches for.
            f << (i ? ",\n" : "") << "\"obj" << i << ".mix" << i % 7 << "\": {\"digest\": \"Does thing " << i
              << " to a message\", \"category\": [\"" << kCategories[i % 8] << "\", \"" << kCategories[(i / 8) % 8]
              << "\"]";
            // Every tenth entry (0, 10, 20, …) also carries a palette object, which gives 150 such
            // entries.
            if (i % 10 == 0) f << ", \"palette\": {\"category\": [\"UI\"], \"pic\": \"x.svg\"}";
            f << "}";
        }
        f << "\n}\n";
    }
    ~Fixture() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    std::string root;
};

// The function-local static is built on first use by whichever benchmark runs first. All three
// benchmarks then share it, and it is destroyed at program exit.
Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_CatalogueLoad1500(benchmark::State &state) {
    const std::string file = fixture().root + "/obj-qlookup.json";
    for (auto _ : state)
        if (objdata_loadfiles(file.c_str(), 0, nullptr) != 0) state.SkipWithError("no catalogue");
}
BENCHMARK(BM_CatalogueLoad1500)->Unit(benchmark::kMillisecond);

// Filter callback for objdata_performfilter, with data holding the search text. An entry matches
// on its name (flag 1) or, when a digest is present, on its digest (flag 0).
long explorer_filter(void *data, t_symbol *name, t_symbol *digest, long, t_symbol *) {
    const char *text = static_cast<const char *>(data);
    return obc_searchtext(name->name, text, 1) || (digest && obc_searchtext(digest->name, text, 0));
}

void BM_ExplorerFilterKeystroke1500(benchmark::State &state) {
    const std::string file = fixture().root + "/obj-qlookup.json";
    // The catalogue is loaded outside the timed loop, so the timing covers only the filter and the
    // section rebuild.
    objdata_loadfiles(file.c_str(), 0, nullptr);
    obc_initclass();
    std::vector<t_catinfo> sections;
    char text[] = "mix";
    for (auto _ : state) {
        t_objdata_filterresult *r = objdata_performfilter(explorer_filter, text, 0, 0, nullptr);
        // catinfo_build receives the previous sections. After the swap, fresh holds the older set
        // and is freed, while sections keeps the newest for the next keystroke.
        std::vector<t_catinfo> fresh = catinfo_build(r, sections);
        objdata_freefilterresult(r);
        std::swap(fresh, sections);
        catinfo_free(fresh);
    }
    catinfo_free(sections);
}
BENCHMARK(BM_ExplorerFilterKeystroke1500)->Unit(benchmark::kMillisecond);

// Runs one SQL statement on the file database. Any result is freed, and the status is not checked.
void exec(const std::string &sql) {
    t_db_result *r = nullptr;
    db_query_direct(kivodb_getdb(), &r, sql.c_str());
    if (r) object_free(r);
}

void BM_ExportObjects2000(benchmark::State &state) {
    const std::string data = fixture().root + "/data";
    fs::create_directories(data);
    // Points XDG_DATA_HOME at the temporary folder. The database is then freed before it is made
    // again, so that it reopens under the changed variable.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    kivodb_free();
    kivodb_new();
    if (!kivodb_getdb()) {
        state.SkipWithError("no file database");
        return;
    }
    // Empties the table first, so every run starts from exactly 2,000 rows; the BEGIN/COMMIT pair
    // wraps the inserts in one transaction.
    exec("DELETE FROM _things");
    exec("BEGIN");
    for (int i = 0; i < 2000; ++i)
        exec("INSERT INTO _things (_filename, _path, _name, _kind, _type, _tags, _package, _status) VALUES ('o" +
             std::to_string(i) + "', 'MVN:/objects', 'o" + std::to_string(i) + "', 'object', 'iLaX', 'Basic,Math', " +
             "'Kivo', '')");
    exec("COMMIT");
    // Makes the temporary root the default path, so the bare "objects.csv" is written there rather
    // than in a user folder.
    path_setdefault(path_fromnativefolder(fixture().root.c_str()), 0);
    for (auto _ : state) kivo_exportobjects_write(gensym("objects.csv"));
    kivodb_free();
}
BENCHMARK(BM_ExportObjects2000)->Unit(benchmark::kMillisecond);

} // namespace
