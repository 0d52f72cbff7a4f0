// The document road as a user meets it, on a virtual X server without a
// window manager: the real `kivo` started with a private home (a start
// without a file shows one untitled window, closing it quits cleanly, a
// workspace left by a killed run comes back in a window), and Save As
// through the UI library's save panel, answered by keys typed through the
// X test extension.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "app/app_internal.h"
#include "windows/jwind_internal.h"
#include "app/mainthread_internal.h"
#include "files/loading_internal.h"
#include "kivo/jpatcher.h"
#include "kivo/jwind.h"
#include "kivo/kivo.h"
#include "kivo/path.h"
#include "kivo/sysdialog.h"
#include "patcherview/patcherview_internal.h"
#include "runtime/dictionary_internal.h"

namespace fs = std::filesystem;

namespace {

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

bool have_display() {
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

// ---- reading the X server

std::string window_name(Display *d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, net, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
        if (type == utf8 && n > 0) out.assign(reinterpret_cast<char *>(data), n);
        XFree(data);
        if (!out.empty()) return out;
    }
    // WM_NAME as its bytes, whatever its encoding says (UTF-8 or Latin-1
    // text of plain ASCII names read the same).
    XTextProperty prop{};
    if (XGetWMName(d, w, &prop) && prop.value) {
        out.assign(reinterpret_cast<char *>(prop.value), prop.nitems);
        XFree(prop.value);
    }
    return out;
}

// The viewable top-level windows (children of the root, no window manager).
std::vector<Window> shown_windows(Display *d) {
    std::vector<Window> out;
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable) out.push_back(kids[i]);
    }
    if (kids) XFree(kids);
    return out;
}

// The names of the shown windows, for failure messages.
std::string shown_names(Display *d) {
    std::string out;
    for (Window w : shown_windows(d)) out += "\"" + window_name(d, w) + "\" ";
    return out;
}

std::vector<Window> shown_named(Display *d, const std::string &name) {
    std::vector<Window> out;
    for (Window w : shown_windows(d))
        if (window_name(d, w) == name) out.push_back(w);
    return out;
}

bool wait_for(const std::function<bool()> &done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// What the window manager's close button sends.
void ask_to_close(Display *d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

void key(Display *d, KeySym sym, bool shift = false) {
    const KeyCode shiftcode = XKeysymToKeycode(d, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(d, shiftcode, True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shiftcode, False, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

// Types plain text (letters, digits, '-', '.', '/', '_') as a user would.
void type_text(Display *d, const std::string &text) {
    for (char c : text) {
        switch (c) {
        case '/': key(d, XK_slash); break;
        case '.': key(d, XK_period); break;
        case '-': key(d, XK_minus); break;
        case '_': key(d, XK_underscore, true); break;
        default:
            if (c >= 'A' && c <= 'Z') key(d, XK_a + (c - 'A'), true);
            else key(d, static_cast<KeySym>(static_cast<unsigned char>(c)));
        }
    }
}

// ---- the real application

struct Home {
    fs::path root;
    Home() {
        root = fs::temp_directory_path() / ("kivo-docroad-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(counter()++));
        for (const char *sub : {"home", "config", "data", "cache", "tmp", "work"}) fs::create_directories(root / sub);
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path prefs() const { return root / "config" / "Morvane" / "Kivo 7"; }
    std::vector<fs::path> workspace_files() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(prefs(), ec))
            if (e.path().filename().string().rfind("kivoworkspace-", 0) == 0) out.push_back(e.path());
        return out;
    }
    static int &counter() {
        static int n = 0;
        return n;
    }
};

// Everything the child needs is made before the fork: after it, only
// async-signal-safe calls (the test process has threads).
pid_t start_kivo(const Home &h, const std::vector<std::string> &args) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string var(*e);
        const std::string key = var.substr(0, var.find('='));
        if (key == "HOME" || key.rfind("XDG_", 0) == 0 || key == "TMPDIR" || key == "WAYLAND_DISPLAY") continue;
        env.push_back(var);
    }
    env.push_back("HOME=" + (h.root / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (h.root / "config").string());
    env.push_back("XDG_DATA_HOME=" + (h.root / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (h.root / "cache").string());
    env.push_back("TMPDIR=" + (h.root / "tmp").string());
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{KIVO_APP};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string work = (h.root / "work").string();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(work.c_str()) != 0) _exit(126);
    execve(KIVO_APP, argv.data(), envp.data());
    _exit(127);
}

// The exit status, or -1 when the process did not end in time (then it is
// killed).
int wait_exit(pid_t pid, double seconds) {
    int status = 0;
    const bool ended = wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class DocumentRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
        XSetErrorHandler(ignore_x_error);
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override {
        for (pid_t p : started)
            if (waitpid(p, nullptr, WNOHANG) == 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        if (dpy) XCloseDisplay(dpy);
    }
    pid_t start(const Home &h, const std::vector<std::string> &args = {}) {
        const pid_t p = start_kivo(h, args);
        started.push_back(p);
        return p;
    }
    Display *dpy = nullptr;
    std::vector<pid_t> started;
};

TEST_F(DocumentRoad, AStartWithoutAFileShowsOneUntitledWindowAndClosingItQuitsLeavingNoWorkspace) {
    Home home;
    const pid_t pid = start(home);
    ASSERT_TRUE(wait_for([&] { return !shown_named(dpy, "Untitled1").empty(); }, 20))
        << "no window titled Untitled1 was mapped; shown: " << shown_names(dpy);
    // Nothing else of the run shows up beside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(shown_named(dpy, "Untitled1").size(), 1u);
    EXPECT_TRUE(shown_named(dpy, "Untitled2").empty());

    ask_to_close(dpy, shown_named(dpy, "Untitled1").front());
    EXPECT_EQ(wait_exit(pid, 20), 0) << "closing the last window quits the run";
    EXPECT_TRUE(home.workspace_files().empty()) << "a clean quit leaves no workspace file";
}

TEST_F(DocumentRoad, AWorkspaceLeftByAKilledRunComesBackInAWindow) {
    Home home;
    const fs::path patch = home.root / "work" / "crashy.kivopat";
    {
        std::ofstream out(patch);
        out << R"({"patcher":{"fileversion":1,"rect":[120,120,400,300],"boxes":[],"lines":[]}})";
    }
    const pid_t first = start(home, {patch.string()});
    ASSERT_TRUE(wait_for([&] { return !shown_named(dpy, "crashy").empty(); }, 20));
    // The run keeps its workspace file current; once it names the patcher,
    // the run dies without quitting.
    ASSERT_TRUE(wait_for(
        [&] {
            for (const fs::path &f : home.workspace_files()) {
                std::ifstream in(f);
                std::stringstream text;
                text << in.rdbuf();
                if (text.str().find("crashy.kivopat") != std::string::npos) return true;
            }
            return false;
        },
        10));
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    ASSERT_TRUE(wait_for([&] { return shown_named(dpy, "crashy").empty(); }, 10));

    const pid_t second = start(home);
    ASSERT_TRUE(wait_for([&] { return !shown_named(dpy, "crashy").empty(); }, 20))
        << "the killed run's patcher did not come back in a window";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(shown_named(dpy, "Untitled1").empty()) << "a restored window is something to work in";

    ask_to_close(dpy, shown_named(dpy, "crashy").front());
    EXPECT_EQ(wait_exit(second, 20), 0);
    EXPECT_TRUE(home.workspace_files().empty()) << "neither the old file nor this run's stays";
}

// ---- Save As inside this process, through the real panel

// The patcher of the frontmost window whose patcher is untitled.
t_object *newest_untitled_patcher() {
    for (long i = 0; i < jwind_getcount(); ++i) {
        t_jwind *w = jwind_getat(i);
        t_object *owner = w ? w->owner : nullptr;
        if (!owner || object_classname(owner) != gensym("patcherview")) continue;
        t_object *p = reinterpret_cast<t_patcherview *>(owner)->patcher;
        t_symbol *fp = p ? object_attr_getsym(p, gensym("filepath")) : nullptr;
        if (p && (!fp || !*fp->name)) return p;
    }
    return nullptr;
}

// Keys typed into the next window that appears (a panel or an alert), from
// a thread of its own while the main thread runs the panel's modal loop.
class Typist {
public:
    Typist(const std::vector<Window> &already, std::vector<std::function<void(Display *)>> steps)
        : seen_(already.begin(), already.end()) {
        thread_ = std::thread([this, steps = std::move(steps)] {
            Display *d = XOpenDisplay(nullptr);
            if (!d) return;
            for (const auto &step : steps) {
                Window fresh = 0;
                // Each step waits for a window that was not there when the
                // previous step ended.
                wait_for(
                    [&] {
                        const std::vector<Window> shown = shown_windows(d);
                        // A window that went away frees its id, which the
                        // next one may take.
                        for (auto it = seen_.begin(); it != seen_.end();)
                            it = std::find(shown.begin(), shown.end(), *it) == shown.end() ? seen_.erase(it) : std::next(it);
                        for (Window w : shown)
                            if (!seen_.count(w)) {
                                fresh = w;
                                return true;
                            }
                        return false;
                    },
                    10);
                if (!fresh) break;
                seen_.insert(fresh);
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                // What a window manager does for a new window: it gets the
                // keyboard (and the pointer rests over it).
                XWindowAttributes a{};
                if (XGetWindowAttributes(d, fresh, &a))
                    XTestFakeMotionEvent(d, -1, a.x + a.width / 2, a.y + a.height / 2, CurrentTime);
                XSetInputFocus(d, fresh, RevertToPointerRoot, CurrentTime);
                XSync(d, False);
                // The toolkit settles its own focus on the next few ticks.
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                step(d);
                ++done_;
                // The window answered goes away before the next one is
                // looked for, so that one reusing its id is seen as new.
                wait_for(
                    [&] {
                        const std::vector<Window> shown = shown_windows(d);
                        return std::find(shown.begin(), shown.end(), fresh) == shown.end();
                    },
                    3);
                seen_.erase(fresh);
            }
            XCloseDisplay(d);
        });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    ~Typist() { join(); }
    int done() const { return done_; }

private:
    std::set<Window> seen_;
    std::atomic<int> done_{0};
    std::thread thread_;
};

// A test binary has no application: a hook that answers nothing lets the
// real panels and alerts show, for the typed keys to answer.
long let_the_user_answer(t_sysdialog_query *) { return 0; }

class SaveAs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
        XSetErrorHandler(ignore_x_error);
        sysdialog_settesthook(&let_the_user_answer);
        patcherview_initclass();
        kivo::app::mainpump_run_for(1);
        dir = fs::temp_directory_path() / ("kivo-saveas-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        Display *d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        for (Window w : shown_windows(d)) existing.push_back(w);
        XCloseDisplay(d);
    }
    void TearDown() override {
        sysdialog_settesthook(nullptr);
        for (t_object *p : patchers) object_free(p);
        kivo::app::mainpump_run_for(50);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A new patcher as New Patcher makes it, shown in its window.
    t_object *new_patcher() {
        const long before = jwind_getcount();
        object_method(kivo_getobject(), gensym("newpatcher"));
        kivo::app::mainpump_run_until([&] { return jwind_getcount() > before; }, 5000);
        t_object *p = newest_untitled_patcher();
        if (p) patchers.push_back(p);
        kivo::app::mainpump_run_for(200);
        return p;
    }
    // What the menu's Save As sends: "saveas" to the patcher's window.
    long save_as(t_object *p, std::vector<std::function<void(Display *)>> steps) {
        t_object *view = jpatcher_get_firstview(p);
        t_object *wind = view ? reinterpret_cast<t_patcherview *>(view)->wind : nullptr;
        if (!wind) return -99;
        Display *d = XOpenDisplay(nullptr);
        std::vector<Window> now = shown_windows(d);
        XCloseDisplay(d);
        const size_t wanted = steps.size();
        Typist typist(now, std::move(steps));
        const long r = reinterpret_cast<long>(object_method(wind, gensym("saveas")));
        typist.join();
        // Every step found its window: each panel or alert did show.
        EXPECT_EQ(static_cast<size_t>(typist.done()), wanted);
        return r;
    }
    static std::function<void(Display *)> typing(const std::string &text) {
        return [text](Display *d) {
            type_text(d, text);
            key(d, XK_Return);
        };
    }
    static std::function<void(Display *)> pressing(KeySym sym) {
        return [sym](Display *d) { key(d, sym); };
    }
    fs::path dir;
    std::vector<Window> existing;
    std::vector<t_object *> patchers;
};

TEST_F(SaveAs, NewPatcherIsUntitledUnlockedAndShown) {
    t_object *p = new_patcher();
    ASSERT_NE(p, nullptr);
    t_object *view = jpatcher_get_firstview(p);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(object_attr_getlong(view, gensym("locked")), 0) << "a new patcher is for editing";
    EXPECT_EQ(object_attr_getlong(view, gensym("visible")), 1);
    t_symbol *name = object_attr_getsym(p, gensym("name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name->name).rfind("Untitled", 0), 0u) << name->name;

    // The title the window manager draws marks unsaved changes.
    t_object *wind = reinterpret_cast<t_patcherview *>(view)->wind;
    ASSERT_NE(wind, nullptr);
    const auto handle = reinterpret_cast<Window>(jwind_getsyswind(reinterpret_cast<t_jwind *>(wind)));
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(window_name(d, handle), name->name);
    const std::string marked = std::string("*") + name->name;
    object_attr_setlong(p, gensym("dirty"), 1);
    kivo::app::mainpump_run_until([&] { return window_name(d, handle) == marked; }, 3000);
    EXPECT_EQ(window_name(d, handle), marked);
    object_attr_setlong(p, gensym("dirty"), 0);
    kivo::app::mainpump_run_until([&] { return window_name(d, handle) == name->name; }, 3000);
    EXPECT_EQ(window_name(d, handle), name->name);
    XCloseDisplay(d);
}

// The panel opens with the name field focused and its text selected:
// typing a name (or a full path) and Return saves, ".kivopat" added.
TEST_F(SaveAs, ATypedNameOrPathAndReturnSavesAKivopatFileThatLoadsBack) {
    struct Case {
        const char *label;
        bool fullpath;
    };
    for (const Case c : {Case{"a full path", true}, Case{"a plain name in the panel's folder", false}}) {
        SCOPED_TRACE(c.label);
        t_object *p = new_patcher();
        ASSERT_NE(p, nullptr);
        const std::string base = c.fullpath ? "typedpath" : "typedname";
        const fs::path expect = dir / (base + ".kivopat");
        // The panel starts in the working folder for an untitled patcher.
        const fs::path cwd = fs::current_path();
        fs::current_path(dir);
        const long r = save_as(p, {typing(c.fullpath ? (dir / base).string() : base)});
        fs::current_path(cwd);
        EXPECT_EQ(r, 0);
        t_symbol *fp = object_attr_getsym(p, gensym("filepath"));
        ASSERT_NE(fp, nullptr);
        ASSERT_TRUE(fs::exists(expect)) << expect << "; the patcher's file is " << fp->name;
        EXPECT_NE(std::string(fp->name).find(base + ".kivopat"), std::string::npos) << fp->name;
        EXPECT_EQ(object_attr_getlong(p, gensym("dirty")), 0);

        short folder = 0;
        char name[KIVO_PATH_MAX] = {};
        ASSERT_EQ(path_frompathname(expect.c_str(), &folder, name), 0);
        auto *back = static_cast<t_object *>(jpatcher_load(name, folder, 0, nullptr));
        EXPECT_NE(back, nullptr) << "the saved file loads back";
        if (back) patchers.push_back(back);
    }
}

// Saving over an existing file asks first: Cancel brings the panel back
// (Escape there gives up, the old file stays), Replace writes.
TEST_F(SaveAs, ReplacingAFileIsConfirmed) {
    const fs::path target = dir / "taken.kivopat";
    {
        std::ofstream out(target);
        out << "old";
    }
    t_object *p = new_patcher();
    ASSERT_NE(p, nullptr);
    const std::string path = (dir / "taken").string();

    EXPECT_NE(save_as(p, {typing(path), pressing(XK_Escape), pressing(XK_Escape)}), 0);
    {
        std::ifstream in(target);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "old") << "cancelled: the file is left alone";
    }

    EXPECT_EQ(save_as(p, {typing(path), pressing(XK_Return)}), 0);
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"patcher\""), std::string::npos) << "replaced by the patcher: " << text;
}

} // namespace

namespace {

// The rectangle a patcher file keeps ("patcher" → "rect").
std::vector<double> saved_rect(const fs::path &file) {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> out;
    t_dictionary *d = dictionary_fromjson(text.c_str());
    t_dictionary *patcher = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (d && dictionary_getdictionary(d, gensym("patcher"), reinterpret_cast<t_object **>(&patcher)) == 0 &&
        patcher && dictionary_getatoms(patcher, gensym("rect"), &ac, &av) == 0)
        for (long i = 0; i < ac; ++i) out.push_back(atom_getfloat(av + i));
    if (d) object_free(d);
    return out;
}

// Moving and sizing the window (as a window manager does, on the X
// window) is what the next save keeps.
TEST_F(SaveAs, TheSavedRectangleFollowsTheWindow) {
    t_object *p = new_patcher();
    ASSERT_NE(p, nullptr);
    t_object *wind = reinterpret_cast<t_patcherview *>(jpatcher_get_firstview(p))->wind;
    ASSERT_NE(wind, nullptr);
    const auto handle = reinterpret_cast<Window>(jwind_getsyswind(reinterpret_cast<t_jwind *>(wind)));
    ASSERT_NE(handle, 0u);
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XMoveResizeWindow(d, handle, 310, 220, 520, 410);
    XSync(d, False);
    XCloseDisplay(d);
    kivo::app::mainpump_run_for(500);

    const long r = save_as(p, {typing((dir / "moved").string())});
    ASSERT_EQ(r, 0);
    const std::vector<double> rect = saved_rect(dir / "moved.kivopat");
    ASSERT_EQ(rect.size(), 4u);
    // The rectangle is the canvas's: below the window's menu bar.
    EXPECT_NEAR(rect[0], 310, 2);
    EXPECT_NEAR(rect[2], 520, 2);
    EXPECT_NEAR(rect[1] + rect[3], 220 + 410, 2);
    EXPECT_GE(rect[1], 220);
}

} // namespace
