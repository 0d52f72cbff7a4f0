// The reference sidebar following a patcher's selection: a patcher window
// of 1,000 boxes of ten classes with the sidebar in its drawer, and one box
// after another selected (each of another class than the last), each until
// the sidebar has shown it (first argument 0), or until its view has run
// what it queued and painted its canvas as the user sees it (1; target
// 10 ms). Kivo has no documentation store, so a selection builds no page
// (second argument 0); with a documentation lookup as the tests feed one
// (1), each selection builds the page: comment, section list and details.
// Needs an X display (run it under xvfb-run) and the box externals; without
// a display it reports an error and measures nothing.
//
// Figures (RelWithDebInfo, a busy 8-core machine): without a page 0.1 ms,
// 0.4 ms painted; with documentation 2-3 ms, 8.8 ms painted (it was 24 and
// 29 ms: the old list faded out, and the fade began with a snapshot that
// painted every row of it). Most of what is left painted is the UI
// library's asking the X server whether the window is minimised at each
// bounds change of the new list.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "app/mainthread_internal.h"
#include "docs/docs_internal.h"
#include "docs/reference.h"
#include "kivo/kivo.h"
#include "patcherview/canvas_probe.h"
#include "patcherwindow/drawercontroller.h"
#include "view_bench.h"

namespace {

const char *const kClasses[] = {"t b b", "print", "route a b", "pack 0 0", "unpack 0 0",
                                "sel 1",  "gate 2", "int",       "float",    "change"};

std::string mixed_patcher_text(int nboxes, int columns) {
    std::ostringstream o;
    o << "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,1600,1000],\"boxes\":[";
    for (int i = 0; i < nboxes; i++)
        o << (i ? "," : "") << "{\"box\":{\"id\":\"obj-" << i << "\",\"kivoclass\":\"newobj\",\"text\":\""
          << kClasses[i % std::size(kClasses)] << "\",\"patching_rect\":[" << 8 + (i % columns) * 64 << ","
          << 4 + (i / columns) * 25 << ",58,20]}}";
    o << "],\"lines\":[]}}";
    return o.str();
}

// A page of documentation for any class: a digest, a description and the
// sections a real page has, each made once per class and kept for the run.
t_dictionary *section(const char *prefix, int count) {
    t_dictionary *d = dictionary_new();
    for (int i = 0; i < count; ++i) {
        t_dictionary *item = dictionary_new();
        const std::string digest = std::string("What ") + prefix + " " + std::to_string(i) + " does";
        dictionary_appendsym(item, gensym("digest"), gensym(digest.c_str()));
        dictionary_appendsym(item, gensym("description"), gensym(("<p>" + digest + ", at length.</p>").c_str()));
        dictionary_appenddictionary(d, gensym((std::string(prefix) + std::to_string(i)).c_str()), &item->ob);
    }
    return d;
}

t_dictionary *documentation(t_symbol *, t_symbol *classname) {
    static std::map<t_symbol *, t_dictionary *> pages;
    t_dictionary *&d = pages[classname];
    if (!d) {
        d = dictionary_new();
        const std::string name = classname ? classname->name : "";
        dictionary_appendsym(d, gensym("digest"), gensym(("The " + name + " object").c_str()));
        dictionary_appendsym(d, gensym("description"),
                             gensym(("<p><o>" + name + "</o> does what its <m>bang</m> asks.</p>").c_str()));
        const struct {
            const char *key, *prefix;
            int count;
        } parts[] = {{"inlets", "in", 2}, {"outlets", "out", 2}, {"methods", "m", 12}, {"attributes", "attr", 6}};
        for (const auto &part : parts)
            dictionary_appenddictionary(d, gensym(part.key), &section(part.prefix, part.count)->ob);
    }
    return d;
}

void BM_RefbarFollowsSelection(benchmark::State &state) {
    if (!kivo::bench::view_bench_ready(state)) return;
    static const bool externals = [] {
        short folder = 0;
        char file[KIVO_FILENAME_MAX];
        if (path_frompathname(KIVO_BENCH_EXTERNALS_DIR, &folder, file) == 0) path_addsearchpath(folder, 0);
        return true;
    }();
    (void)externals;
    const bool documented = state.range(1) != 0;
    refpage_setlookup(documented ? documentation : nullptr);
    t_object *p = kivo::bench::load_patcher_text(mixed_patcher_text(1000, 40));
    if (!p) {
        state.SkipWithError("no patcher");
        refpage_setlookup(nullptr);
        return;
    }
    t_atom av[2];
    atom_setobj(av, p);
    atom_setsym(av + 1, gensym("jwind"));
    auto *view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
    object_method(view, gensym("vis"));
    kivo::app::mainpump_run_for(100);
    t_object *controller = view ? object_attr_getobj(view, gensym("drawercontroller")) : nullptr;
    if (!controller) {
        state.SkipWithError("no drawer");
        object_free(p);
        refpage_setlookup(nullptr);
        return;
    }
    drawercontroller_reference(controller, 1);
    kivo::app::mainpump_run_for(100);
    std::vector<t_object *> boxes;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) boxes.push_back(b);
    // The sidebar's own view, which shows the page.
    t_object *shown = object_attr_getobj(controller, gensym("activeview"));
    const bool paint = state.range(0) != 0;
    size_t i = 0;
    for (auto _ : state) {
        t_atom sel;
        atom_setobj(&sel, boxes[i++ % boxes.size()]);
        object_attr_setvalueof(view, gensym("selectedboxes"), 1, &sel);
        if (paint && shown) {
            pvprobe_flush(shown);
            if (t_jsurface *s = pvprobe_paint(shown, nullptr)) jgraphics_surface_destroy(s);
        }
    }
    // Followed only when the sidebar observes the view, as in a window in
    // front: otherwise this measured only the notification.
    t_object *sidebar = shown ? object_attr_getobj(shown, gensym("owner")) : nullptr;
    t_refbarwindow_probe probe{};
    refbarwindow_probe(sidebar, &probe);
    if (!probe.observed) state.SkipWithError("the sidebar does not observe the patcher's view");
    else if (!probe.name) state.SkipWithError("the sidebar did not follow the selection");
    object_free(p);
    refpage_setlookup(nullptr);
}
BENCHMARK(BM_RefbarFollowsSelection)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

} // namespace
