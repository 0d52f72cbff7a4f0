// Patcher toolbars: one refresh tick of a frame's four toolbars of 20
// command items each, as the 333 ms timer runs it: every item asks its
// command's enable and check state of the view and sets its button.
// Target: 0.5 ms or less. Needs an X display (run it under xvfb-run).
//
// The commands are the shipped interface file's own; the four toolbars and
// their group are added to it for the benchmark.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

#include "app/jmenu_internal.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "patcherwindow/patchertoolbar.h"
#include "tests/support/interface_json.h"
#include "tests/support/toolbar_frame.h"
#include "view_bench.h"

namespace {

using kivo::bench::view_bench_ready;

class BenchFrame : public kivo::test::ToolbarFrame {
public:
    explicit BenchFrame(t_object *v) : ToolbarFrame(v, 1200, 1000) {}
    void tick() {
        for (int i = 0; i < 4; ++i) tb(i).updateToolbar();
    }
    int items() {
        int n = 0;
        for (int i = 0; i < 4; ++i) n += tb(i).getNumItems();
        return n;
    }
};

// The shipped interface with four 20-item toolbars in a group "benchgroup".
t_dictionary *bench_interface() {
    juce::var file = juce::JSON::parse(juce::File(KIVO_INTERFACE_FILE));
    auto *interface = file.getProperty("interface", {}).getDynamicObject();
    if (!interface) return nullptr;
    const char *names[] = {"editmode", "presentationmode", "zoomin", "zoomout", "snaptogrid", "undo", "redo",
                           "cut", "copy", "paste", "clr", "dup", "selectall", "save", "saveas", "open",
                           "newpatcher", "close", "reference", "fonts"};
    juce::var toolbars = interface->getProperty("toolbars");
    auto *group = new juce::DynamicObject();
    group->setProperty("id", "benchgroup");
    const char *keys[] = {"toolbar", "toptoolbar", "lefttoolbar", "righttoolbar"};
    for (int t = 0; t < 4; ++t) {
        auto *tb = new juce::DynamicObject();
        const juce::String id = juce::String("bench_") + keys[t];
        tb->setProperty("id", id);
        juce::var commands;
        for (const char *n : names) commands.append(n);
        tb->setProperty("commands", commands);
        toolbars.append(juce::var(tb));
        group->setProperty(keys[t], id);
    }
    interface->setProperty("toolbars", toolbars);
    juce::var groups = interface->getProperty("toolbargroups");
    groups.append(juce::var(group));
    interface->setProperty("toolbargroups", groups);
    const std::string text = juce::JSON::toString(file, true).toStdString();
    return interface_from_json(text.c_str());
}

void ToolbarRefreshTick(benchmark::State &state) {
    if (!view_bench_ready(state)) return;
    t_dictionary *d = bench_interface();
    if (!d) {
        state.SkipWithError("no interface file");
        return;
    }
    // The model keeps the dictionary it reads.
    kivo::menus::model_reset();
    jmenu_interface_fromdictionary(d);
    const std::string text = "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,1200,1000],\"toolbarid\":\"benchgroup\","
                             "\"boxes\":[],\"lines\":[]}}";
    t_object *p = kivo::bench::load_patcher_text(text);
    t_atom av[2];
    atom_setobj(av, p);
    atom_setsym(av + 1, gensym(""));
    auto *view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
    {
        BenchFrame frame(view);
        if (frame.items() != 4 * 20 + 4) state.SkipWithError("the toolbars were not filled");
        for (auto _ : state) frame.tick();
        state.counters["items"] = frame.items();
    }
    object_free(p);
    // The rest of the run reads the shipped interface again.
    kivo::menus::model_reset();
    kivo::bench::load_shipped_interface();
}
BENCHMARK(ToolbarRefreshTick)->Unit(benchmark::kMicrosecond);

} // namespace
