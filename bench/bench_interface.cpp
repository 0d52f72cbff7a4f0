// The interface file and the menus made from it.
//
// InterfaceRead: reading the shipped kivointerface.json into a fresh model
// (commands, menus, the bar, toolbars, colours). Target: 10 ms or less.
//
// WindowMenu500: the update pass of the Window menu with 500 listed windows:
// the menu is updated and its "window" command lists the windows again,
// sorted by title. Target: 5 ms or less.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/jmenu_internal.h"
#include "kivo/kivo.h"
#include "view_bench.h"

namespace {

void InterfaceRead(benchmark::State &state) {
    short path = 0;
    char name[KIVO_FILENAME_MAX];
    if (path_frompathname(KIVO_INTERFACE_FILE, &path, name) != 0) {
        state.SkipWithError("no interface file");
        return;
    }
    for (auto _ : state) {
        kivo::menus::model_reset();
        benchmark::DoNotOptimize(jmenu_interface_fromfile(name, path));
    }
}
BENCHMARK(InterfaceRead)->Unit(benchmark::kMillisecond);

struct MenuWindow {
    t_object ob;
    t_symbol *title;
    t_atom_long listwindow;
    t_atom_long visible;
};
std::vector<MenuWindow *> g_windows;
long count() { return static_cast<long>(g_windows.size()); }
t_object *at(long i) { return &g_windows[static_cast<size_t>(i)]->ob; }

void WindowMenu500(benchmark::State &state) {
    static t_class *c = [] {
        t_class *k = class_new("bench_window", nullptr, nullptr, sizeof(MenuWindow), nullptr, 0);
        class_addattr(k, attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr, offsetof(MenuWindow, title)));
        class_addattr(k, attr_offset_new("listwindow", gensym("long"), 0, nullptr, nullptr, offsetof(MenuWindow, listwindow)));
        class_addattr(k, attr_offset_new("visible", gensym("long"), 0, nullptr, nullptr, offsetof(MenuWindow, visible)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    // The benchmark body runs more than once; the windows are made once.
    for (int i = static_cast<int>(g_windows.size()); i < 500; ++i) {
        auto *w = static_cast<MenuWindow *>(object_alloc(c));
        char title[32];
        std::snprintf(title, sizeof title, "Untitled%d", (i * 7919) % 500);
        w->title = gensym(title);
        w->listwindow = w->visible = 1;
        g_windows.push_back(w);
    }
    kivo::menus::model_reset();
    kivo::menus::windowlist_setsource(count, at);
    kivo::bench::load_shipped_interface();
    t_jmenu *menu = jmenu_lookup(gensym("windowmenu"));
    t_jcommand *window = jcommand_lookup(gensym("window"));
    if (!menu || !window) {
        state.SkipWithError("no Window menu");
        return;
    }
    for (auto _ : state) {
        interface_setmenus_forwindow(nullptr, menu->node);
        interface_listwindows(menu, window);
    }
    state.counters["items"] = static_cast<double>(jm_itemcount(menu->node));
    kivo::menus::windowlist_setsource(nullptr, nullptr);
}
BENCHMARK(WindowMenu500)->Unit(benchmark::kMillisecond);

} // namespace
