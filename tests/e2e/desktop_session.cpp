/*
 * Runs end-to-end tests on a private desktop. Desktop starts an Xvfb server, learns its display
 * number through a pipe, connects, requires the XTest extension, then starts openbox and waits for
 * it to announce itself on the root window; each failure records a reason in why_ and returns
 * early. Tests then find a program's windows by their _NET_WM_PID, inject pointer and key events
 * through XTest, and read screen pixels back as Shot images. App and run_command start programs
 * through the same spawn helper, each in its own process group, which end_process stops with
 * SIGTERM and then SIGKILL.
 */
#include "desktop_session.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// The process environment that environment() copies, and so the base of every child's environment.
extern char **environ;

namespace kivo::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Windows come and go while the tree is walked; an error about one that is
// gone must not end the test.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// The pointers point into the strings of v, so v must outlive the result and stay unchanged while
// it is used; the closing nullptr is the terminator that argv and envp arrays need.
std::vector<char *> c_strings(std::vector<std::string> &v) {
    std::vector<char *> out;
    for (std::string &s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The current environment with `extra` ("NAME=value") put over it.
std::vector<std::string> environment(const std::vector<std::string> &extra) {
    // An entry's key is the text before its first '='. Any inherited entry whose key appears in
    // extra is dropped and extra is appended, so extra wins: HOME=/root with extra {"HOME=/tmp/h"}
    // leaves only HOME=/tmp/h, at the end.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string &x : extra)
            if (x.substr(0, x.find('=')) == key) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Standard input comes from /dev/null, and an empty output or error path also means /dev/null;
// files are created or truncated. posix_spawnp searches PATH for argv[0], and -1 comes back when
// the spawn fails.
pid_t spawn(const std::vector<std::string> &argv_in, const std::vector<std::string> &env_extra, const std::string &folder,
            const std::string &out_path, const std::string &err_path) {
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> env = environment(env_extra);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.empty() ? "/dev/null" : out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.empty() ? "/dev/null" : err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that the test can end it with everything it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's pid its group id, which end_process relies on when it signals
    // -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    auto a = c_strings(argv);
    auto e = c_strings(env);
    if (posix_spawnp(&pid, a[0], &fa, &attr, a.data(), e.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// A kivo that does not end when it should has hung, and its threads' stacks at that moment
// say where; a rerun rarely shows it again.
void print_stacks(pid_t pid) {
    // Attaches gdb in batch mode and prints up to 25 frames of every thread to stderr, waiting at
    // most 60 seconds; nothing happens when gdb is not at that path.
    if (access("/usr/bin/gdb", X_OK) != 0) return;
    std::string out;
    const std::string p = std::to_string(pid);
    run_command({"/usr/bin/gdb", "-p", p, "-batch", "-nx", "-ex", "thread apply all bt 25"}, "/tmp", &out, nullptr, 60);
    std::fprintf(stderr, "threads of kivo (pid %d):\n%s\n", pid, out.c_str());
}

// A pid of 0 would turn kill(-pid) into a signal to the test's own process group, hence the early
// return. SIGTERM goes to the whole group, then 40 polls of 50 ms give it about two seconds before
// SIGKILL and a blocking wait that reaps the child.
void end_process(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 40; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Scales one masked colour field to 0–255. For mask 0xF800, shift is 11 and max 31, so a field of
// 16 gives 16*255/31 = 131; with mask 0xff0000 max is 255 and the value is unchanged. A zero mask
// returns 0 before the shift loop could run forever.
uint32_t channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / max);
}

// Interning with only_if_exists set means a property nobody has created yields -1 without creating
// the atom. Xlib hands format-32 data to the client as longs, hence the unsigned long read; a
// missing property, another format or a count other than one also gives -1.
long property_cardinal(Display *d, Window w, const char *name) {
    Atom a = XInternAtom(d, name, True);
    if (a == None) return -1;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    long v = -1;
    if (XGetWindowProperty(d, w, a, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
        data && n == 1 && format == 32)
        v = static_cast<long>(*reinterpret_cast<unsigned long *>(data));
    if (data) XFree(data);
    return v;
}

// Reads at most 1024 32-bit units, that is 4096 bytes, and accepts only 8-bit data; anything else
// gives an empty string.
std::string text_property(Display *d, Window w, const char *name) {
    Atom a = XInternAtom(d, name, False);
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, a, 0, 1024, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
        data && n && format == 8)
        out.assign(reinterpret_cast<char *>(data), n);
    if (data) XFree(data);
    return out;
}

// The title as the window manager shows it: the UI library may set either
// name, in UTF-8 or not.
std::string window_title(Display *d, Window w) {
    // Falls back to WM_NAME only when _NET_WM_NAME is missing or empty.
    std::string out = text_property(d, w, "_NET_WM_NAME");
    return out.empty() ? text_property(d, w, "WM_NAME") : out;
}

// Depth-first and pre-order: w is visited even when its children cannot be listed, for instance
// because it has just been destroyed.
void walk(Display *d, Window w, const std::function<void(Window)> &visit) {
    visit(w);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) walk(d, children[i], visit);
    if (children) XFree(children);
}

} // namespace

// Returns -1 when the sizes differ; otherwise counts pixels where any of the red, green or blue
// bytes differs by more than tolerance, with the break counting each pixel once. 0x102030 against
// 0x10203a with tolerance 8 counts, because blue differs by 10.
long Shot::differing(const Shot &other, int tolerance) const {
    if (w != other.w || h != other.h) return -1;
    long n = 0;
    for (size_t i = 0; i < px.size(); ++i) {
        const uint32_t a = px[i], b = other.px[i];
        for (int s = 0; s <= 16; s += 8) {
            const int ca = static_cast<int>((a >> s) & 0xff), cb = static_cast<int>((b >> s) & 0xff);
            if (std::abs(ca - cb) > tolerance) {
                ++n;
                break;
            }
        }
    }
    return n;
}

// Counts pixels whose three channels are all strictly below level; the top byte is ignored.
long Shot::dark(int level) const {
    long n = 0;
    for (uint32_t p : px) {
        const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        if (r < level && g < level && b < level) ++n;
    }
    return n;
}

// Writes a binary PPM: the header, then three bytes per pixel, row by row; the result reflects the
// stream's state after the last write.
bool Shot::save_ppm(const std::string &path) const {
    std::ofstream f(path, std::ios::binary);
    if (!f) return false;
    f << "P6\n" << w << " " << h << "\n255\n";
    for (uint32_t p : px) {
        const char rgb[3] = {static_cast<char>((p >> 16) & 0xff), static_cast<char>((p >> 8) & 0xff),
                             static_cast<char>(p & 0xff)};
        f.write(rgb, 3);
    }
    return static_cast<bool>(f);
}

Desktop::Desktop(int width, int height) : width_(width), height_(height) {
    int fds[2];
    if (pipe(fds) != 0) {
        why_ = "no pipe";
        return;
    }
    // Xvfb writes the display number it took to the descriptor once it
    // accepts connections: no guessing of free numbers, no sleeping.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Xvfb receives the write end's descriptor number as text; the child inherits that descriptor
    // through the spawn.
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                     "-nolisten", "tcp"};
    {
        std::vector<std::string> env = environment({});
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        auto a = c_strings(argv);
        auto e = c_strings(env);
        if (posix_spawnp(&xvfb_, "Xvfb", &fa, &attr, a.data(), e.data()) != 0) xvfb_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
    // With the parent's write end closed, an Xvfb that exits without writing gives end of file,
    // and the read loop stops instead of waiting out the deadline.
    close(fds[1]);
    if (xvfb_ <= 0) {
        close(fds[0]);
        why_ = "Xvfb is not installed";
        return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Reads one byte at a time up to a newline, end of file or error; the 200 ms poll lets the 20
    // second deadline be checked. If Xvfb writes "3\n", number becomes "3" and name_ ":3".
    while (Clock::now() < deadline && poll(&p, 1, 200) >= 0) {
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        char c;
        const ssize_t got = read(fds[0], &c, 1);
        if (got <= 0 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        why_ = "Xvfb did not start";
        return;
    }
    name_ = ":" + number;
    // Installed before connecting, and for the whole process, so that errors on this connection
    // never end the test.
    XSetErrorHandler(ignore_x_error);
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) {
        why_ = "cannot connect to " + name_;
        return;
    }
    int ev, er, major, minor;
    // Every injected pointer and key event below goes through XTest.
    if (!XTestQueryExtension(display_, &ev, &er, &major, &minor)) {
        why_ = "the X server has no test extension";
        XCloseDisplay(display_);
        display_ = nullptr;
        return;
    }
    // Empty paths send openbox's output to /dev/null; it runs in its own process group from "/".
    wm_ = spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + name_}, "/", "", "");
    if (wm_ <= 0) {
        why_ = "openbox is not installed";
        XCloseDisplay(display_);
        display_ = nullptr;
        return;
    }
    // The window manager is ready when it names itself on the root window.
    const bool managed = wait_for(
        [&] { return property_cardinal(display_, DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK") > 0; }, 20);
    if (!managed) {
        why_ = "openbox did not start";
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

// end_process ignores pids of 0 or less, so an object whose constructor stopped early is torn down
// without extra checks.
Desktop::~Desktop() {
    if (display_) XCloseDisplay(display_);
    end_process(wm_);
    end_process(xvfb_);
}

// pred is checked at least once, even for zero seconds, then every 50 ms until it holds or the
// deadline has passed.
bool Desktop::wait_for(const std::function<bool()> &pred, double seconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
        if (pred()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The whole tree is walked, so client windows that openbox has put inside frames are found too.
// Only viewable windows whose _NET_WM_PID equals pid are listed, each with its title.
std::vector<std::pair<unsigned long, std::string>> Desktop::windows_of(pid_t pid) const {
    std::vector<std::pair<unsigned long, std::string>> out;
    if (!display_) return out;
    XSync(display_, False);
    walk(display_, DefaultRootWindow(display_), [&](Window w) {
        if (property_cardinal(display_, w, "_NET_WM_PID") != pid) return;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable) return;
        out.emplace_back(w, window_title(display_, w));
    });
    return out;
}

// The first window in tree order whose title contains part; an empty part matches the first window
// of the process.
std::optional<unsigned long> Desktop::find_window(pid_t pid, const std::string &part) const {
    for (const auto &[w, t] : windows_of(pid))
        if (t.find(part) != std::string::npos) return w;
    return std::nullopt;
}

// The position is the window's origin in root coordinates and the size is its inside size, without
// frame or border.
std::optional<Rect> Desktop::client_rect(unsigned long w) const {
    XWindowAttributes a{};
    if (!display_ || !XGetWindowAttributes(display_, w, &a)) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    if (!XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) return std::nullopt;
    return Rect{x, y, a.width, a.height};
}

std::string Desktop::title(unsigned long w) const { return display_ ? window_title(display_, w) : ""; }

// IsViewable requires the window and all its ancestors to be mapped.
bool Desktop::mapped(unsigned long w) const {
    XWindowAttributes a{};
    return display_ && XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
}

// Walks up from the focus window to the root, so this is true when the focus is w or a window
// inside it; no focus (0) and PointerRoot stop the walk.
bool Desktop::has_focus(unsigned long w) const {
    if (!display_) return false;
    XSync(display_, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    // The focus may sit on a child of the top-level window, or on its frame.
    for (Window at = focus; at && at != PointerRoot;) {
        if (at == w) return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display_, at, &root, &parent, &children, &n)) return false;
        if (children) XFree(children);
        if (at == root) break;
        at = parent;
    }
    return false;
}

// Both lists are read from the root window; only a property of type WINDOW counts, and its last
// entry is taken.
bool Desktop::is_front(unsigned long w) const {
    if (!display_) return false;
    XSync(display_, False);
    auto last_window_of = [&](const char *name) -> Window {
        const Atom atom = XInternAtom(display_, name, True);
        if (atom == None) return 0;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        Window last = 0;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom, 0, 4096, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success &&
            type == XA_WINDOW && count > 0 && data)
            last = reinterpret_cast<unsigned long *>(data)[count - 1];
        if (data) XFree(data);
        return last;
    };
    // The stacking list runs bottom to top; the active window has one entry.
    return last_window_of("_NET_CLIENT_LIST_STACKING") == w && last_window_of("_NET_ACTIVE_WINDOW") == w;
}

// Screen -1 means the current screen. Each input helper ends with settle so the server has
// processed the events and the application has had time to react.
void Desktop::move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
    settle(60);
}

// Button numbers follow X: 1 is the left button, 3 the right.
void Desktop::click(int x, int y, int button) {
    move(x, y);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XFlush(display_);
    settle(40);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XFlush(display_);
    settle(120);
}

// Two presses and releases of button 1 with short pauses, at the pointer's new position.
void Desktop::double_click(int x, int y) {
    move(x, y);
    for (int i = 0; i < 2; ++i) {
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XFlush(display_);
        settle(20);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
        settle(40);
    }
    settle(120);
}

// When shift is set, Shift stays held from before the press until after the release. Integer steps
// from (0,0) to (100,0) reach x = 8 at the first step and exactly 100 at the twelfth.
void Desktop::drag(int x0, int y0, int x1, int y1, bool shift) {
    move(x0, y0);
    if (shift) key_event(XK_Shift_L, true);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XFlush(display_);
    settle(80);
    // In steps, as a hand moves: the canvas follows motion, not jumps.
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
        XTestFakeMotionEvent(display_, -1, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, CurrentTime);
        XFlush(display_);
        settle(25);
    }
    settle(80);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
    if (shift) key_event(XK_Shift_L, false);
    settle(150);
}

// True only when the keysym is on level 1 of its keycode and not on level 0, for example a
// character reached with Shift on the default map.
bool Desktop::keysym_needs_shift(unsigned keysym) const {
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (!code) return false;
    return XkbKeycodeToKeysym(display_, code, 0, 0) != keysym && XkbKeycodeToKeysym(display_, code, 0, 1) == keysym;
}

// Keysyms with no keycode in the server's map are dropped without a sound.
void Desktop::key_event(unsigned keysym, bool down) {
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (!code) return;
    XTestFakeKeyEvent(display_, code, down, CurrentTime);
    XFlush(display_);
}

// Parts are split on '+'. Modifier names count only before the last part, and every other part
// overwrites main, so the last wins. "ctrl++" splits into "ctrl" and "", the trailing '+' adds
// "plus", and Ctrl+plus is sent. Single characters are used as keysyms directly, since Latin-1
// keysyms equal their character codes.
void Desktop::key(const std::string &combo) {
    std::vector<std::string> parts;
    std::stringstream in(combo);
    for (std::string p; std::getline(in, p, '+');) parts.push_back(p);
    if (combo.size() > 1 && combo.back() == '+') parts.push_back("plus");
    std::vector<unsigned> mods;
    unsigned main = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string &p = parts[i];
        if (i + 1 < parts.size() && (p == "ctrl" || p == "shift" || p == "alt")) {
            mods.push_back(p == "ctrl" ? XK_Control_L : p == "shift" ? XK_Shift_L : XK_Alt_L);
            continue;
        }
        main = p.size() == 1 ? static_cast<unsigned char>(p[0]) : static_cast<unsigned>(XStringToKeysym(p.c_str()));
    }
    if (!main) return;
    const bool shift = keysym_needs_shift(main);
    bool shift_listed = false;
    for (unsigned m : mods) shift_listed |= m == XK_Shift_L;
    // Shift is added when the main key needs it and was not listed; modifiers are released in
    // reverse order of pressing.
    if (shift && !shift_listed) mods.push_back(XK_Shift_L);
    for (unsigned m : mods) key_event(m, true);
    key_event(main, true);
    settle(30);
    key_event(main, false);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) key_event(*it, false);
    settle(120);
}

// Each byte becomes a keysym, with '\n' as Return; Shift is held around characters that need it.
void Desktop::type(const std::string &text) {
    for (char c : text) {
        const unsigned sym = c == '\n' ? XK_Return : static_cast<unsigned char>(c);
        const bool shift = keysym_needs_shift(sym);
        if (shift) key_event(XK_Shift_L, true);
        key_event(sym, true);
        key_event(sym, false);
        if (shift) key_event(XK_Shift_L, false);
        settle(35);
    }
    settle(100);
}

// XSync waits until the server has handled every request sent so far, including injected events,
// before the sleep.
void Desktop::settle(int ms) {
    if (display_) XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Reads from the root window, so frames and overlapping windows show too. A rectangle outside the
// screen makes XGetImage fail and leaves an empty Shot; pixels are stored as 0xRRGGBB, row by row.
Shot Desktop::grab(const Rect &r) const {
    Shot s;
    if (!display_ || r.w <= 0 || r.h <= 0) return s;
    XSync(display_, False);
    XImage *img = XGetImage(display_, DefaultRootWindow(display_), r.x, r.y, static_cast<unsigned>(r.w),
                            static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
    if (!img) return s;
    s.w = r.w;
    s.h = r.h;
    s.px.resize(static_cast<size_t>(r.w) * r.h);
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            s.px[static_cast<size_t>(y) * r.w + x] =
                channel(p, img->red_mask) << 16 | channel(p, img->green_mask) << 8 | channel(p, img->blue_mask);
        }
    XDestroyImage(img);
    return s;
}

bool Desktop::save_screen(const std::string &path) const { return grab({0, 0, width_, height_}).save_ppm(path); }

// HOME and the XDG folders point under home, so the program reads no configuration of the user
// running the tests; its output goes to files in folder, which is also its working directory.
App::App(const Desktop &desktop, const std::string &exe, const std::vector<std::string> &args,
         const std::string &folder, const std::string &home) {
    out_path_ = folder + "/kivo.out";
    err_path_ = folder + "/kivo.err";
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(argv,
                 {"DISPLAY=" + desktop.name(), "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                  "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache"},
                 folder, out_path_, err_path_);
}

// A status above 128 is the signal encoding of running().
App::~App() {
    // A kivo that died on its own says nothing on its error output.
    if (!running() && status_ && *status_ > 128)
        std::fprintf(stderr, "kivo (pid %d) was ended by signal %d\n", pid_, *status_ - 128);
    if (running()) {
        std::fprintf(stderr, "kivo (pid %d) still running at the end of the test: ended\n", pid_);
        end_process(pid_);
    }
}

// Once reaped, the status is kept in status_, because a pid can be waited for only once. A normal
// exit stores its code and a signal 128 plus its number, so SIGSEGV (11) gives 139; a waitpid
// error returns false without storing anything.
bool App::running() {
    if (pid_ <= 0 || status_) return false;
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return r == 0;
}

// Gives nullopt when the program is still running after seconds, printing its stacks; it is not
// ended here, only in the destructor.
std::optional<int> App::wait_exit(double seconds) {
    if (!Desktop::wait_for([&] { return !running(); }, seconds)) print_stacks(pid_);
    return status_;
}

std::string App::out() const { return read_file(out_path_); }
std::string App::err() const { return read_file(err_path_); }

// A missing or unreadable file gives an empty string.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// mkstemp only reserves unique names; spawn reopens the files with truncation. out is replaced and
// err appended to. The result is the status encoded as in App::running, or -1 when the spawn fails
// or the command outlives seconds, in which case its process group is ended. Both files are
// removed afterwards.
int run_command(const std::vector<std::string> &argv, const std::string &folder, std::string *out, std::string *err,
                double seconds, const std::vector<std::string> &env) {
    char out_tmpl[] = "/tmp/kivo-e2e-outXXXXXX";
    char err_tmpl[] = "/tmp/kivo-e2e-errXXXXXX";
    const int fo = mkstemp(out_tmpl), fe = mkstemp(err_tmpl);
    if (fo >= 0) close(fo);
    if (fe >= 0) close(fe);
    const pid_t pid = spawn(argv, env, folder, out_tmpl, err_tmpl);
    int status = -1;
    if (pid > 0) {
        int st = 0;
        const bool ended = Desktop::wait_for([&] { return waitpid(pid, &st, WNOHANG) == pid; }, seconds);
        if (ended) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        else end_process(pid);
    }
    if (out) *out = read_file(out_tmpl);
    if (err) *err += read_file(err_tmpl);
    unlink(out_tmpl);
    unlink(err_tmpl);
    return status;
}

} // namespace kivo::e2e
