// The browser's result views: one repaint of a results list filling a
// panel (27 rows of 22 pixels, target 8 ms), and a photo grid filled from
// 500 image files, every tile's picture decoded and scaled (target 3 s; the
// process's resident memory before and after is reported).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "browser/resultviews.h"
#include "files/loading_internal.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"

namespace {

namespace fs = std::filesystem;
// Casting through void(*)() turns any function pointer into the untyped method type
// class_addmethod takes.
template <class F> method rvb_m(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

struct RvbController {
    t_object ob;
};
// Globals shared by the controller's methods and the benchmarks: the row count it reports, the
// result dictionaries for the grid, and the text buffer for rows.
long g_rvb_count = 0;
std::vector<t_dictionary *> g_rvb_results;
std::string g_rvb_text;

void rvb_count(RvbController *, long *n) { *n = g_rvb_count; }
// The returned text points into g_rvb_text, which the next call overwrites, so it holds only until
// then; mustfree 0 tells the caller not to free it.
void rvb_getitem(RvbController *, long row, long, char **text, char **, char **, char *mustfree) {
    g_rvb_text = "result number " + std::to_string(row);
    *text = g_rvb_text.data();
    *mustfree = 0;
}
void rvb_colors(RvbController *, long row, long, t_jrgba *bg, t_jrgba *frame, t_jrgba *text) {
    *bg = row % 2 ? t_jrgba{0.17, 0.17, 0.17, 1} : t_jrgba{0.21, 0.21, 0.21, 1};
    *frame = {0, 0, 0, 0};
    *text = {0.9, 0.9, 0.9, 1};
}
void rvb_submenu(RvbController *, long, long *n) { *n = 0; }
void rvb_row(RvbController *, long) {}
// Returns null for any index outside g_rvb_results.
t_dictionary *rvb_nth(RvbController *, long i) {
    return i >= 0 && i < static_cast<long>(g_rvb_results.size()) ? g_rvb_results[static_cast<size_t>(i)] : nullptr;
}

// The class is made once and one instance is allocated once; each call binds the symbol
// __kvb_rvb__ to it, which is the controllername the loaded boxes carry.
t_object *rvb_controller() {
    static t_class *c = [] {
        t_class *k = class_new("kvb_rvbcontroller", nullptr, nullptr, sizeof(RvbController), nullptr, 0);
        class_addmethod(k, rvb_m(rvb_count), "results_count", AT_CANT, 0);
        class_addmethod(k, rvb_m(rvb_getitem), "results_getitem", AT_CANT, 0);
        class_addmethod(k, rvb_m(rvb_colors), "results_itemcolors", AT_CANT, 0);
        class_addmethod(k, rvb_m(rvb_submenu), "results_itemsubmenucount", AT_CANT, 0);
        class_addmethod(k, rvb_m(rvb_row), "results_itemselected", AT_CANT, 0);
        class_addmethod(k, rvb_m(rvb_nth), "getnthresult", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    static t_object *o = static_cast<t_object *>(object_alloc(c));
    gensym("__kvb_rvb__")->thing = o;
    return o;
}

// A patcher holding one box of the class, driven by the controller above.
t_object *rvb_patcher(const char *cls, const char *extra) {
    // Called first so the controller's symbol is bound before the box is loaded.
    rvb_controller();
    const std::string json = std::string("{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,640,480],\"boxes\":[{\"box\":{"
                                         "\"id\":\"obj-1\",\"kivoclass\":\"") +
                             cls + "\",\"patching_rect\":[0,0,360,600],\"controllername\":\"__kvb_rvb__\"" + extra +
                             "}}],\"lines\":[]}}";
    return static_cast<t_object *>(
        jpatcher_load_frombuffer("rvb.kivopat", 0, json.c_str(), static_cast<long>(json.size()), 0, nullptr));
}

// The second field of /proc/self/statm is resident pages, converted to KB: 3,000 pages of 4,096
// bytes give 12,000 KB. If the file cannot be read, resident stays 0.
long resident_kb() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_ResultsListRepaint(benchmark::State &state) {
    // 10,000 rows is far more than a 600-pixel panel shows, so every visible row is painted.
    g_rvb_count = 10000;
    t_object *p = rvb_patcher("results", "");
    t_object *box = p ? jbox_get_object(jpatcher_get_firstobject(p)) : nullptr;
    std::unique_ptr<juce::Component> c(box ? results_newcomponent(box) : nullptr);
    if (!c) {
        state.SkipWithError("no results box");
        return;
    }
    c->setBounds(0, 0, 240, 600);
    // Makes the list take up the row count before the first paint.
    results_getlist(c.get())->updateContent();
    // One cleared image is reused; only the Graphics is made anew each iteration.
    juce::Image image(juce::Image::ARGB, 240, 600, true, juce::SoftwareImageType());
    for (auto _ : state) {
        juce::Graphics g(image);
        c->paintEntireComponent(g, true);
    }
    c.reset();
    object_free(p);
}
BENCHMARK(BM_ResultsListRepaint)->Unit(benchmark::kMillisecond);

void BM_PhotoGridFill500(benchmark::State &state) {
    char tmpl[] = "/tmp/kvb-photogrid-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    for (int i = 0; i < 500; ++i) {
        // Each of the 500 PNGs is 320x240 and filled with hue i/500, so no two pictures match.
        juce::Image img(juce::Image::RGB, 320, 240, true);
        juce::Graphics(img).fillAll(juce::Colour::fromHSV(static_cast<float>(i) / 500.0f, 0.7f, 0.8f, 1.0f));
        const fs::path f = dir / ("photo" + std::to_string(i) + ".png");
        juce::FileOutputStream out(juce::File(f.string()));
        juce::PNGImageFormat().writeImageToStream(img, out);
        // Each result is a dictionary with the file name and, under metadata, the folder path;
        // getnthresult hands these to the grid.
        t_dictionary *d = dictionary_new();
        dictionary_appendsym(d, gensym("filename"), gensym(f.filename().string().c_str()));
        t_dictionary *meta = dictionary_new();
        dictionary_appendsym(meta, gensym("path"), gensym(dir.string().c_str()));
        dictionary_appenddictionary(d, gensym("metadata"), &meta->ob);
        g_rvb_results.push_back(d);
    }
    g_rvb_count = 500;
    t_object *p = rvb_patcher("photogrid", ",\"kind\":\"imagefile\"");
    t_object *box = p ? jbox_get_object(jpatcher_get_firstobject(p)) : nullptr;
    std::unique_ptr<juce::Component> grid(box ? photogrid_newcomponent(box, nullptr) : nullptr);
    if (!grid) {
        state.SkipWithError("no photogrid box");
        return;
    }
    grid->setBounds(0, 0, 360, 600);
    const long before = resident_kb();
    long placeholders = 0;
    for (auto _ : state) {
        photogrid_cacheclear(); // every picture decoded again
        object_method(box, gensym("refresh"));
        photogrid_fillnow(box);
        // Reset each pass, so the reported count covers only the last iteration.
        placeholders = 0;
        for (int i = 0; i < photogrid_tilecount(grid.get()); ++i)
            placeholders += photogrid_tileplaceholder(grid.get(), i) ? 1 : 0;
    }
    state.counters["tiles"] = photogrid_tilecount(grid.get());
    state.counters["placeholders"] = static_cast<double>(placeholders);
    state.counters["rss_before_kb"] = static_cast<double>(before);
    state.counters["rss_after_kb"] = static_cast<double>(resident_kb());
    state.counters["cached_pictures"] = static_cast<double>(photogrid_cachesize());
    // The component goes before the patcher holding its box, then the picture cache, the result
    // dictionaries and the files.
    grid.reset();
    object_free(p);
    photogrid_cacheclear();
    for (t_dictionary *d : g_rvb_results) object_free(d);
    g_rvb_results.clear();
    fs::remove_all(dir);
}
// Three iterations, since one pass decodes and scales 500 files.
BENCHMARK(BM_PhotoGridFill500)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
