// The editor as a user feels it, in a real window: a patcher file opened
// the way the command line opens one, until its boxes show on the screen;
// select all by Ctrl+A and a move of selected boxes by an arrow key, each
// until the change shows. "Shows" is read back from the X server through
// a connection of this program's own (XGetImage on the window), not taken
// from what a component believes it painted. Each figure is printed with
// the process's peak memory. Keys and the one click are handed to the
// window's peer as the UI library's X event handler hands them (see press).
//
// Run it with bench/editor_bench.sh (a virtual X server and a window
// manager of its own), or under any X display with a window manager:
//   kivo_editor_bench                 every scenario, each in a fresh process
//   kivo_editor_bench --smoke         a tiny patch, once; exit 0 when every
//                                     step showed (no timing is judged)
//   kivo_editor_bench --boxes N --cords N --columns N [--random] [--move N]
//                     [--repeat N] [--open-only]     one scenario
// Targets: 10,000 boxes open and painted <= 1 s; select all of 10,000
// <= 50 ms; a move of 1,000 <= 16 ms; first paint with cords between random
// boxes <= 300 ms for 1,000 boxes.
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef KeyPress // X's event number, not the UI library's class

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/app_internal.h"
#include "app/headless_internal.h"
#include "app/mainthread_internal.h"
#include "app/startup.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kivo/kivolookandfeel.h"
#include "kivo/sysmem.h"
#include "patcherview/patcherview_internal.h"

extern char **environ;
extern "C" KIVO_INTERNAL void jwind_notifyprocessactive(long active);

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The process's peak resident memory so far, in KiB: the larger of the
// kernel's two counts (either may lag the other).
long peak_kib() {
    static long peak = 0;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::atol(line.c_str() + 6));
    struct rusage ru {};
    if (getrusage(RUSAGE_SELF, &ru) == 0) peak = std::max(peak, ru.ru_maxrss);
    return peak;
}

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// ---- the patch

struct Scenario {
    int boxes = 1000, cords = 1500, columns = 40;
    bool random = false;   // cords between any two boxes, else to a neighbour
    int move = 1000;       // boxes selected and moved (the first ones)
    int repeat = 5;
    bool open_only = false;
};

// Boxes "t b b" on a grid of `columns`, 64 x 25 apart, 58 x 20 each. Local
// cords join a box to the next in its row (outlet 0) and to the one below
// (outlet 1); random ones join boxes picked by a fixed generator. No cord is
// made twice.
std::string patch_text(const Scenario &s) {
    std::ostringstream o;
    o << "{\"patcher\":{\"fileversion\":1,\"locked\":0,\"rect\":[40,40,1000,700],\"boxes\":[";
    for (int i = 0; i < s.boxes; i++)
        o << (i ? "," : "") << "{\"box\":{\"id\":\"obj-" << i
          << "\",\"kivoclass\":\"newobj\",\"text\":\"t b b\",\"patching_rect\":[" << 8 + (i % s.columns) * 64 << ","
          << 4 + (i / s.columns) * 25 << ",58,20],\"numinlets\":1,\"numoutlets\":2}}";
    o << "],\"lines\":[";
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::set<std::tuple<int, int, int>> made;
    const int n = s.boxes;
    for (int i = 0, tries = 0; static_cast<int>(made.size()) < s.cords && tries < s.cords * 10; tries++, i++) {
        int a, outlet, b;
        if (s.random) {
            a = static_cast<int>(next() % static_cast<uint32_t>(n));
            b = static_cast<int>(next() % static_cast<uint32_t>(n));
            outlet = static_cast<int>(next() % 2);
        } else {
            a = i % n;
            outlet = (i / n) % 2;
            b = (a + (outlet ? s.columns : 1)) % n;
        }
        if (a == b || !made.insert({a, outlet, b}).second) continue;
        o << (made.size() > 1 ? "," : "") << "{\"patchline\":{\"source\":[\"obj-" << a << "\"," << outlet
          << "],\"destination\":[\"obj-" << b << "\",0]}}";
    }
    o << "]}}";
    return o.str();
}

// ---- pixels through a connection of our own

struct Screen {
    Display *dpy = nullptr;
    unsigned long window = 0;     // the view's top-level X window
    juce::ComponentPeer *peer = nullptr;

    // 0xRRGGBB at a point of the window, or -1.
    long pixel(int x, int y) const {
        XImage *image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return -1;
        const unsigned long p = XGetPixel(image, 0, 0);
        auto channel = [p](unsigned long mask) -> long {
            if (!mask) return 0;
            int shift = 0;
            while (!((mask >> shift) & 1)) ++shift;
            return static_cast<long>(((p & mask) >> shift) * 255 / (mask >> shift));
        };
        const long rgb = channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
        XDestroyImage(image);
        return rgb;
    }
};

bool near(long a, long b, int tolerance = 24) {
    if (a < 0 || b < 0) return false;
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(((a >> shift) & 0xff) - ((b >> shift) & 0xff)) > tolerance) return false;
    return true;
}

// ---- the application, as the kivo executable starts it

t_object *g_view = nullptr;
Screen g_screen;

// Finds the view's window and peer once the view exists; false before.
bool find_window(t_object *patcher) {
    if (g_screen.peer) return true;
    if (!patcher) return false;
    g_view = jpatcher_get_firstview(patcher);
    if (!g_view) return false;
    t_object *wind = reinterpret_cast<t_patcherview *>(g_view)->wind;
    if (!wind) return false;
    juce::ComponentPeer *peer = nullptr;
    object_method(wind, gensym("getcomponentpeer"), &peer);
    if (!peer) return false;
    g_screen.peer = peer;
    g_screen.window = reinterpret_cast<unsigned long>(peer->getNativeHandle());
    return true;
}

// A canvas point in the window's coordinates: the view's screen point
// carried by the peer (both share whatever offset the window manager's
// reparenting left in the UI library's idea of the window's place). Asked
// once: the screen position costs a round trip on the UI library's own
// connection, which reads the events waiting there into its queue, where
// its loop, which waits on the socket, would not see them for a while.
// The view does not scroll during the measure (a view that does shows
// other pixels, as a user would see).
juce::Point<int> g_origin;
bool g_placed = false;
juce::Point<int> window_point(double cx, double cy) {
    if (!g_placed) {
        double sx = 0, sy = 0;
        patcherview_canvas_to_screen(g_view, 0, 0, &sx, &sy);
        g_origin = g_screen.peer->globalToLocal(juce::Point<float>(float(sx), float(sy))).roundToInt();
        g_placed = true;
    }
    return g_origin + juce::Point<int>(int(std::lround(cx)), int(std::lround(cy)));
}

long canvas_pixel(double cx, double cy) {
    const juce::Point<int> p = window_point(cx, cy);
    return g_screen.pixel(p.x, p.y);
}

struct BoxAt {
    double x, y;
};
BoxAt box_place(const Scenario &s, int i) {
    return {8.0 + (i % s.columns) * 64, 4.0 + (i / s.columns) * 25};
}

void print_line(const char *what, const std::vector<double> &ms, const char *target) {
    std::vector<double> v = ms;
    std::sort(v.begin(), v.end());
    std::printf("%-52s", what);
    if (v.empty())
        std::printf(" did not show within the time allowed");
    else if (v.size() == 1)
        std::printf(" %9.1f ms", v[0]);
    else
        std::printf(" %9.1f ms median (min %.1f, max %.1f, n=%zu)", v[v.size() / 2], v.front(), v.back(), v.size());
    std::printf("  %s  peak memory %ld MiB\n", target, peak_kib() / 1024);
    std::fflush(stdout);
}

// Pumps the main loop until `shown` holds; the milliseconds since t0, or
// a negative number when `timeout_ms` passed first.
double until_shown(Clock::time_point t0, const std::function<bool()> &shown, double timeout_ms) {
    const bool ok = kivo::app::mainpump_run_until(shown, timeout_ms);
    const double ms = ms_since(t0);
    return ok ? ms : -1;
}

// A key typed into the window: handed to the window's peer as the UI
// library's X event handler hands it, so that it takes the application's
// own way (focused canvas, window, menu shortcuts). Keys sent through the
// X server would be the truer path, but in a process that is not the
// application's own main loop they sat unread in the library's queue.
void press(const juce::KeyPress &key) { g_screen.peer->handleKeyPress(key); }

// A click of the first button at a canvas point, handed over the same way.
void click(double cx, double cy) {
    const juce::Point<float> at = window_point(cx, cy).toFloat();
    const juce::int64 t = juce::Time::currentTimeMillis();
    using Source = juce::MouseInputSource;
    g_screen.peer->handleMouseEvent(Source::InputSourceType::mouse, at, juce::ModifierKeys::leftButtonModifier,
                                    Source::defaultPressure, Source::defaultOrientation, t);
    g_screen.peer->handleMouseEvent(Source::InputSourceType::mouse, at, juce::ModifierKeys(), Source::defaultPressure,
                                    Source::defaultOrientation, t + 30);
}

int run_scenario(const Scenario &s, const std::string &file) {
    XSetErrorHandler(ignore_x_error);
    if (kivo_startup() != 0) return 2;
    juce::LookAndFeel::setDefaultLookAndFeel(&kivo_lookandfeel());
    patcherview_initclass();
    kivoapplication_init();
    kivo_startup_phase2();
    g_screen.dpy = XOpenDisplay(nullptr);
    if (!g_screen.dpy) {
        std::fprintf(stderr, "kivo_editor_bench: needs an X display\n");
        return 2;
    }
    kivo::app::mainpump_run_for(100);
    int missed = 0;
    char what[160];

    // Open: the first and a far box of the first screen show their face.
    // Box 0 and the box in column 10 of row 9 (or the last row) lie in the
    // window's first screen whatever the scenario.
    const int far = std::min(s.boxes - 1, std::min(9, (s.boxes - 1) / s.columns) * s.columns + std::min(10, s.columns - 1));
    const BoxAt b0 = box_place(s, 0), bf = box_place(s, far);
    long face = -1;
    t_object *patcher = nullptr;
    auto faces_show = [&] {
        if (!patcher) patcher = dropload_firstpatcher();
        if (!find_window(patcher) || !object_attr_getlong(g_view, gensym("visible"))) return false;
        // The face colour of a box, away from its text and its marks.
        if (face < 0) {
            t_object *b = jpatcher_get_firstobject(patcher);
            t_jrgba c{};
            if (!b || object_attr_getcolor(b, gensym("bgcolor"), &c) != KIVO_ERR_NONE) return false;
            face = long(c.red * 255 + 0.5) << 16 | long(c.green * 255 + 0.5) << 8 | long(c.blue * 255 + 0.5);
        }
        return near(canvas_pixel(b0.x + 50, b0.y + 10), face) && near(canvas_pixel(bf.x + 50, bf.y + 10), face);
    };
    Clock::time_point t0 = Clock::now();
    kivo::app::commandline_process({file}, false);
    double ms = until_shown(t0, faces_show, 120000);
    std::snprintf(what, sizeof what, "open and paint %d boxes, %d %s cords", s.boxes, s.cords,
                  s.random ? "random" : "local");
    const char *open_target = s.boxes >= 10000 ? "(target <= 1000 ms)"
                              : s.random && s.boxes <= 1000 ? "(target <= 300 ms)"
                                                            : "";
    print_line(what, ms < 0 ? std::vector<double>{} : std::vector<double>{ms}, open_target);
    if (ms < 0) {
        std::fprintf(stderr, "box face expected #%06lx, seen #%06lx and #%06lx\n", face,
                     canvas_pixel(b0.x + 50, b0.y + 10), canvas_pixel(bf.x + 50, bf.y + 10));
        return 1;
    }
    if (s.open_only) return 0;
    // The canvas takes the keys, as after a user's click on it.
    kivo::app::mainpump_run_for(500);
    jwind_notifyprocessactive(1);
    click(2, 2);
    kivo::app::mainpump_run_for(300);
    {
        const juce::Point<int> early = g_origin;
        g_placed = false;
        window_point(0, 0);
        if (early != g_origin)
            std::fprintf(stderr, "note: the canvas moved in its window after the first paint (%d,%d -> %d,%d)\n",
                         early.x, early.y, g_origin.x, g_origin.y);
    }
    kivo::app::mainpump_run_for(200);

    // Select all: the frame drawn just outside each selected box shows
    // around the two boxes.
    auto edges = [&] {
        std::vector<long> v;
        for (const BoxAt &b : {b0, bf})
            for (auto [dx, dy] : {std::pair{-2.0, 10.0}, {59.0, 10.0}, {30.0, -2.0}})
                v.push_back(canvas_pixel(b.x + dx, b.y + dy));
        return v;
    };
    auto changed = [](const std::vector<long> &a, const std::vector<long> &b) {
        bool first = false, second = false;
        for (size_t i = 0; i < a.size(); i++)
            if (!near(a[i], b[i], 8)) (i < a.size() / 2 ? first : second) = true;
        return first && second;
    };
    const auto plain = edges();
    std::vector<double> times;
    for (int r = 0; r < s.repeat; r++) {
        t0 = Clock::now();
        press(juce::KeyPress('a', juce::ModifierKeys::commandModifier, 'a'));
        ms = until_shown(t0, [&] {
            return changed(edges(), plain);
        }, 60000);
        if (ms < 0) {
            long ac = 0;
            t_atom *av = nullptr;
            object_attr_getvalueof(g_view, gensym("selectedboxes"), &ac, &av);
            std::fprintf(stderr, "select all did not show: %ld boxes selected\n", ac);
            if (av) sysmem_freeptr(av);
            break;
        }
        times.push_back(ms);
        object_attr_setvalueof(g_view, gensym("selectedboxes"), 0, nullptr);
        kivo::app::mainpump_run_until([&] { return !changed(edges(), plain); }, 20000);
        kivo::app::mainpump_run_for(50);
    }
    std::snprintf(what, sizeof what, "select all of %d boxes (Ctrl+A)", s.boxes);
    print_line(what, times, s.boxes >= 10000 ? "(target <= 50 ms)" : "");
    missed += times.empty();

    // Move: the first `move` boxes, selected, one grid step right and back
    // by the arrow keys. The left edge of box 0 and of the last selected
    // box of column 0 in the first screen: after a step right it shows the
    // canvas, and the edge shows a step further; after the step back the
    // edge is home again.
    const int nmove = std::min(s.move, s.boxes);
    std::vector<t_atom> sel;
    // The first boxes of the file ("obj-0" ...), which the patcher lists
    // in its own order.
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
        t_symbol *id = object_attr_getsym(b, gensym("id"));
        if (!id || std::strncmp(id->name, "obj-", 4) != 0 || std::atoi(id->name + 4) >= nmove) continue;
        t_atom a;
        atom_setobj(&a, b);
        sel.push_back(a);
    }
    object_attr_setvalueof(g_view, gensym("selectedboxes"), long(sel.size()), sel.data());
    kivo::app::mainpump_run_for(500);
    double gx = 15, gy = 15;
    jpatcher_get_gridsize(patcher, &gx, &gy);
    const bool snap = reinterpret_cast<t_patcherview *>(g_view)->gridsnap;
    const int lastrow = std::min(std::min(9, (nmove - 1) / s.columns), 20);
    const BoxAt m0 = box_place(s, 0), m1 = box_place(s, lastrow * s.columns);
    auto sample = [&](const BoxAt &b, double dx) { return canvas_pixel(b.x + dx, b.y + 10); };
    const long edge0 = sample(m0, 0), edge1 = sample(m1, 0);
    const long canvas0 = sample(m0, -3), canvas1 = sample(m1, -3);
    std::vector<double> right, back;
    for (int r = 0; r < s.repeat; r++) {
        t0 = Clock::now();
        press(juce::KeyPress(juce::KeyPress::rightKey, snap ? 0 : juce::ModifierKeys::shiftModifier, 0));
        ms = until_shown(t0, [&] {
            return near(sample(m0, 0), canvas0) && near(sample(m1, 0), canvas1) && near(sample(m0, gx), edge0) &&
                   near(sample(m1, gx), edge1);
        }, 60000);
        if (ms < 0) {
            std::fprintf(stderr, "step right: #%06lx #%06lx #%06lx #%06lx; canvas #%06lx #%06lx edge #%06lx #%06lx, step %g\n",
                         sample(m0, 0), sample(m1, 0), sample(m0, gx), sample(m1, gx), canvas0, canvas1, edge0, edge1, gx);

            break;
        }
        right.push_back(ms);
        kivo::app::mainpump_run_for(50);
        t0 = Clock::now();
        press(juce::KeyPress(juce::KeyPress::leftKey, snap ? 0 : juce::ModifierKeys::shiftModifier, 0));
        ms = until_shown(t0, [&] { return near(sample(m0, 0), edge0) && near(sample(m1, 0), edge1); }, 60000);
        if (ms < 0) break;
        back.push_back(ms);
        kivo::app::mainpump_run_for(50);
    }
    right.insert(right.end(), back.begin(), back.end());
    std::snprintf(what, sizeof what, "move %d of %d boxes one grid step (arrow key)", nmove, s.boxes);
    print_line(what, right, nmove >= 1000 ? "(target <= 16 ms)" : "");
    if (right.size() < size_t(2 * s.repeat)) {
        ++missed;
        double ox = 0, oy = 0;
        patcherview_screen_to_canvas(g_view, 0, 0, &ox, &oy);
        std::fprintf(stderr, "the move did not show; the view's screen origin is at canvas (%.0f, %.0f)\n", ox, oy);
    }
    return missed ? 1 : 0;
}

// ---- the driver: each scenario in a process of its own, so that each
// open is a first one and each peak memory its own.

int run_child(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    argv.push_back(self.data());
    std::vector<std::string> copy = args;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 127;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "kivo_editor_bench: no X display (run bench/editor_bench.sh)\n");
        return 77;
    }
    Scenario s;
    bool smoke = false, one = false;
    std::string file;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        auto num = [&] { return i + 1 < args.size() ? std::atoi(args[++i].c_str()) : 0; };
        if (a == "--smoke") smoke = true;
        else if (a == "--boxes") s.boxes = num(), one = true;
        else if (a == "--cords") s.cords = num();
        else if (a == "--columns") s.columns = num();
        else if (a == "--move") s.move = num();
        else if (a == "--repeat") s.repeat = num();
        else if (a == "--random") s.random = true;
        else if (a == "--open-only") s.open_only = true;
        else if (a == "--file" && i + 1 < args.size()) file = args[++i];
        else {
            std::fprintf(stderr, "kivo_editor_bench: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (s.boxes < 1 || s.columns < 1 || s.repeat < 1 || s.move < 1) {
        std::fprintf(stderr, "kivo_editor_bench: counts must be positive\n");
        return 2;
    }
    // A home of its own: no preferences, recent files or patchers of an
    // earlier run come into the measure, and none are left behind.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kivo-editor-bench-" + std::to_string(::getpid()));
    if (smoke) {
        s.boxes = 60;
        s.cords = 60;
        s.columns = 12;
        s.move = 30;
        s.repeat = 1;
        one = true;
    }
    if (one && !file.empty()) return run_scenario(s, file);
    std::filesystem::create_directories(home / ".config");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    int rc = 0;
    auto scenario = [&](const Scenario &sc) {
        const std::filesystem::path f = home / ("bench-" + std::to_string(sc.boxes) + (sc.random ? "-random" : "") + ".kivopat");
        std::ofstream(f) << patch_text(sc);
        std::vector<std::string> a = {"--boxes", std::to_string(sc.boxes), "--cords", std::to_string(sc.cords),
                                      "--columns", std::to_string(sc.columns), "--move", std::to_string(sc.move),
                                      "--repeat", std::to_string(sc.repeat), "--file", f.string()};
        if (sc.random) a.push_back("--random");
        if (sc.open_only) a.push_back("--open-only");
        if (int r = run_child(a)) rc = r;
    };
    if (one) {
        scenario(s);
    } else {
        std::printf("kivo editor in a real window (times until the pixels show)\n");
        std::fflush(stdout);
        scenario({1000, 1500, 40, false, 1000, 5, false});
        scenario({1000, 1000, 40, true, 1000, 1, true});
        scenario({10000, 10000, 100, false, 1000, 5, false});
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}
