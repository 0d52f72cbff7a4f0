// What the patcher-view benchmarks share: the display check and a patcher
// of boxes on a grid.
#pragma once

#include <benchmark/benchmark.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "files/loading_internal.h"
#include "kivo/jmenu.h"
#include "kivo/path.h"
#include "kivo/jpatcher.h"
#include "patcherview/patcherview_internal.h"

namespace kivo::bench {

inline int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// False (and the benchmark skipped) without an X display.
inline bool view_bench_ready(benchmark::State &state) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no X display");
        return false;
    }
    XSetErrorHandler(ignore_x_error);
    patcherview_initclass();
    return true;
}

// Boxes on a grid of `columns`, 64 x 25 apart, and cords from boxes picked
// by a fixed generator: to any other box, or (local) to the next box in its
// row or the one below it, as patches mostly are.
inline std::string grid_patcher_text(int nboxes, int ncords, int columns, bool local = true) {
    std::ostringstream o;
    o << "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,1600,1000],\"boxes\":[";
    for (int i = 0; i < nboxes; i++) {
        o << (i ? "," : "") << "{\"box\":{\"id\":\"obj-" << i << "\",\"kivoclass\":\"newobj\",\"text\":\"t b b\","
          << "\"patching_rect\":[" << 8 + (i % columns) * 64 << "," << 4 + (i / columns) * 25
          << ",58,20],\"numinlets\":1,\"numoutlets\":2}}";
    }
    o << "],\"lines\":[";
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < ncords; i++) {
        int a = static_cast<int>(next() % static_cast<uint32_t>(nboxes));
        int b = static_cast<int>(next() % static_cast<uint32_t>(nboxes));
        if (local) b = (a + ((i % 2) ? 1 : columns)) % nboxes;
        if (a == b) b = (b + 1) % nboxes;
        o << (i ? "," : "") << "{\"patchline\":{\"source\":[\"obj-" << a << "\"," << (i % 2)
          << "],\"destination\":[\"obj-" << b << "\",0]}}";
    }
    o << "]}}";
    return o.str();
}

#ifdef KIVO_INTERFACE_FILE
// Reads the shipped interface file into the menu model; false when it
// cannot be found or read.
inline bool load_shipped_interface() {
    short path = 0;
    char name[KIVO_FILENAME_MAX];
    return path_frompathname(KIVO_INTERFACE_FILE, &path, name) == 0 && jmenu_interface_fromfile(name, path) == 0;
}
#endif

// A patcher loaded from `text` as if from a file named bench.kivopat.
inline t_object *load_patcher_text(const std::string &text) {
    return static_cast<t_object *>(
        jpatcher_load_frombuffer("bench.kivopat", 0, text.c_str(), static_cast<long>(text.size()), 0, nullptr));
}

} // namespace kivo::bench
