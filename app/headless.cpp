/*
 * The command line and headless runs of the kivo executable.
 *
 * The idle rule: once the files are loaded and the evaluations done, the
 * run ends when nothing (clock, qelem, deferred call) has been pending for
 * 200 ms. A watcher on the message loop samples this every few
 * milliseconds; any pending work restarts the wait.
 *
 *   configured --headless_begin--> loaded --idle 200 ms / timeout--> quitting
 *   (any state) --"kivo quit"--> quitting (through the application object)
 */
#include "app/headless_internal.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include <juce_events/juce_events.h>

#include "app/app_internal.h"
#include "app/startup.h"
#include "patcher/patcher_writer.h"
#include "kivo/kivo.h"
#include "runtime/qelem_internal.h"
#include "runtime/sched_internal.h"
#include "web/remote/remote.h"


namespace kivo::app {

namespace {

// Idle and timeout checks need no finer grain than this; a shorter period
// would keep the process waking hundreds of times a second while idle.
constexpr int kWatchIntervalMs = 50;

Options g_opts;
bool g_headless = false;
long g_cmdline_failures = 0;

double now_ms() { return juce::Time::getMillisecondCounterHiRes(); }

// When the run began (process start), for --timeout; 0: not known.
double g_run_start_ms = 0;

// The watchdog's state: one per process, never freed, and its thread is
// detached, since a run that ends through exit() must neither wait for it
// nor destroy what it waits on.
struct Watchdog {
    std::mutex lock;
    std::condition_variable wake;
    bool off = false;
};
Watchdog *g_watchdog = nullptr;

[[noreturn]] void end_busy_run(double timeout_s) {
    char msg[160];
    const int n = std::snprintf(msg, sizeof msg,
                                "kivo: --timeout %g s passed while the run was still busy; ending it\n", timeout_s);
    // What the run printed so far is kept, unless the main thread is in the
    // middle of printing: waiting for it could mean waiting for ever.
    if (ftrylockfile(stdout) == 0) {
        fflush_unlocked(stdout);
        funlockfile(stdout);
    }
    if (n > 0) {
        const size_t len = n < static_cast<int>(sizeof msg) ? static_cast<size_t>(n) : sizeof msg - 1;
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, msg, len);
    }
    _exit(kExitBusyTimeout);
}

class IdleWatcher final : private juce::Timer {
public:
    IdleWatcher(double timeout_s, bool idle_exit)
        : timeoutMs(timeout_s < 0 ? -1.0 : timeout_s * 1000.0), idleExit(idle_exit) {
        idleSince = now_ms();
        start = g_run_start_ms > 0 ? g_run_start_ms : idleSince;
        startTimer(kWatchIntervalMs);
    }
    ~IdleWatcher() override { stopTimer(); }

private:
    void timerCallback() override {
        double now = now_ms();
        if (timeoutMs >= 0 && now - start >= timeoutMs) return finish();
        if (!idleExit) return;
        if (headless_pending()) {
            idleSince = now;
            return;
        }
        if (now - idleSince >= kHeadlessIdleMs) finish();
    }

    void finish() {
        stopTimer();
        juce::JUCEApplicationBase::quit();
    }

    double timeoutMs;
    bool idleExit;
    double start, idleSince;
};

std::unique_ptr<IdleWatcher> g_watcher;

bool parse_seconds(const std::string &text, double *out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (errno || !end || *end || !(v >= 0) || v > 1e9) return false;
    *out = v;
    return true;
}

std::string trim_unquote(const std::string &arg) {
    size_t b = 0, e = arg.size();
    while (b < e && std::isspace(static_cast<unsigned char>(arg[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(arg[e - 1]))) --e;
    std::string s = arg.substr(b, e - b);
    if (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\'')))
        s = s.substr(1, s.size() - 2);
    return s;
}

// "kdl_%ld" and "-psn_%ld_%ld": the prefix followed by a number.
bool matches_number_after(const std::string &s, const char *prefix) {
    size_t n = std::strlen(prefix);
    if (s.compare(0, n, prefix) != 0 || s.size() == n) return false;
    size_t i = n;
    if (s[i] == '-') ++i;
    return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]));
}

} // namespace

// A relative name on the command line names an entry of the working
// folder, as in any shell, never one of the default folder. A name that
// is not there but starts with a volume ("Root:/tmp/x") is a full name.
std::string from_working_folder(const std::string &arg) {
    if (arg.empty() || arg[0] == '/' || arg[0] == '~') return arg;
    char cwd[KIVO_PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return arg;
    std::string full = std::string(cwd) + (std::strcmp(cwd, "/") ? "/" : "") + arg;
    struct stat st;
    if (lstat(full.c_str(), &st) == 0) return full;
    const size_t colon = arg.find(':');
    return colon != std::string::npos && colon > 0 && colon < arg.find('/') ? arg : full;
}

namespace {

// Work queued while the files were read belongs to the loaded state: the
// parameters' load passes, for one, give them their unique names. It runs
// before a save so that the file holds what the run would show. Bounded,
// in case some qelem keeps setting itself.
void run_queued_load_work() {
    for (int pass = 0; pass < 64 && kivo::queue::qelem_queuedcount() > 0; ++pass) sched_dequeue();
}

// Saves the first patcher opened into the named file, as the editor's Save
// As would; a failure counts as a file error for the exit status.
void save_first_patcher(const std::string &arg) {
    run_queued_load_work();
    t_object *p = dropload_firstpatcher();
    char name[KIVO_PATH_MAX];
    short path = 0;
    if (!p) {
        error("--saveas %s: no patcher was opened", arg.c_str());
        ++g_cmdline_failures;
    } else if (path_frompotentialpathname(from_working_folder(arg).c_str(), &path, name) || !*name) {
        error("--saveas %s: no such folder", arg.c_str());
        ++g_cmdline_failures;
    } else if (jpatcher_saveto(p, nullptr, name, path, 0) != 0) {
        ++g_cmdline_failures;
    }
}

// Whether args[i] is the option `name`, as "--name VALUE" (stepping i over
// the value) or "--name=VALUE"; *value is empty when the value is missing.
bool option_value(const std::vector<std::string> &args, size_t &i, const std::string &name,
                  std::optional<std::string> *value) {
    const std::string &a = args[i];
    if (a == name) {
        *value = i + 1 < args.size() ? std::optional<std::string>(args[++i]) : std::nullopt;
        return true;
    }
    if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
        *value = a.substr(name.size() + 1);
        return true;
    }
    return false;
}

} // namespace

Options options_parse(const std::vector<std::string> &args) {
    Options o;
    // Past "/sms" or "kdl_N" the words belong to the remote-call server.
    bool theirs = false;
    std::optional<std::string> v; // an option's value, when the option takes one
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "/sms" || matches_number_after(a, "kdl_")) theirs = true;
        if (a == "--nogui") {
            o.nogui = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (option_value(args, i, "--eval", &v)) {
            if (!v) {
                o.error = "--eval needs a text";
                return o;
            }
            o.evals.push_back(*v);
        } else if (option_value(args, i, "--saveas", &v)) {
            if (!v || v->empty()) {
                o.error = "--saveas needs a file name";
                return o;
            }
            o.saveas = *v;
        } else if (option_value(args, i, "--resave", &v)) {
            if (!v) {
                o.error = "--resave needs a count";
                return o;
            }
            char *end = nullptr;
            errno = 0;
            const long n = std::strtol(v->c_str(), &end, 10);
            if (v->empty() || *end || errno || n < 0 || n > 1000000) {
                o.error = "--resave needs a count, not \"" + *v + "\"";
                return o;
            }
            o.resave = n;
        } else if (option_value(args, i, "--timeout", &v)) {
            if (!v) {
                o.error = "--timeout needs a number of seconds";
                return o;
            }
            if (!parse_seconds(*v, &o.timeout_s)) {
                o.error = "--timeout needs a number of seconds, not \"" + *v + "\"";
                return o;
            }
        } else if (!theirs && a.rfind("--", 0) == 0) {
            // A misspelt option would otherwise be skipped as a dash word
            // and the run go on without it.
            o.error = "unknown option " + a;
            return o;
        } else if (!theirs && trim_unquote(a).empty()) {
            o.error = "empty file name";
            return o;
        } else {
            o.rest.push_back(a);
        }
    }
    if (o.resave > 0 && o.saveas.empty()) o.error = "--resave needs --saveas";
    return o;
}

const char *options_usage() {
    return "usage: kivo [--nogui] [--eval TEXT]... [--timeout SECONDS] [--saveas FILE] [--resave N] [FILE]...\n";
}

const char *options_help() {
    return "usage: kivo [--nogui] [--eval TEXT]... [--timeout SECONDS] [--saveas FILE] [--resave N] [FILE]...\n"
           "\n"
           "Opens each FILE (patchers, message text and the other documents Kivo reads);\n"
           "with a display and no FILE, a new untitled patcher.\n"
           "\n"
           "Options:\n"
           "  --nogui            run without any window (also without a display); the\n"
           "                     run ends once nothing has been pending for 200 ms\n"
           "  --eval TEXT        evaluate TEXT as message text after start-up\n"
           "                     (\"kivo size\" sends \"size\" to the application object)\n"
           "  --timeout SECONDS  end the run after SECONDS since the process started\n"
           "  --saveas FILE      save the first patcher opened into FILE once loaded\n"
           "  --resave N         then save it N more times into FILE (to time a save)\n"
           "  --help, -h         show this help and exit\n"
           "  --version          show the version and exit\n"
           "\n"
           "Exit status:\n"
           "  0  everything opened and every save asked for was made\n"
           "  1  a file named on the command line could not be opened or loaded,\n"
           "     or a save failed\n"
           "  2  unusable options (an unknown option, an empty file name, a missing\n"
           "     or bad value)\n"
           "  3  --timeout passed and the run was still busy 2 seconds later\n";
}

long commandline_process(const std::vector<std::string> &args, bool to_stderr, const OpenFn &open) {
    long failures = 0;
    for (const std::string &raw : args) {
        const std::string arg = trim_unquote(raw);
        // The rest belongs to the remote-call server.
        if (arg == "/sms" || matches_number_after(arg, "kdl_")) break;
        if (matches_number_after(arg, "-psn_") || (!arg.empty() && arg[0] == '-')) continue;
        if (arg.empty()) continue;
        char name[KIVO_PATH_MAX];
        short path = 0;
        const std::string native = from_working_folder(arg);
        // A FIFO would block the start-up in open() until a writer comes,
        // and a device may never end: only files and folders are opened.
        struct stat st;
        const int missing = stat(native.c_str(), &st) == 0 ? 0 : errno;
        const bool odd = !missing && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
        if (odd || path_frompathname(native.c_str(), &path, name)) {
            // The system's own reason: a missing file and a forbidden one
            // call for different remedies.
            const std::string why = odd       ? ": not a file or folder"
                                    : missing ? std::string(": ") + std::strerror(missing)
                                              : std::string();
            cpost("Kivo: unable to open %s%s\n", arg.c_str(), why.c_str());
            if (to_stderr) std::fprintf(stderr, "Kivo: unable to open %s%s\n", arg.c_str(), why.c_str());
            ++failures;
            continue;
        }
        long handled = open ? open(name, path) : dropload(name, path);
        if (handled) kivo_cancelwelcome();
    }
    return failures;
}

bool display_available() {
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

bool headless_pending() {
    if (kivo::queue::qelem_queuedcount() > 0) return true;
    // Peers may call at any time while the server listens.
    if (kivoserver_islistening()) return true;
    if (kivo::queue::sysqelem_queuedcount() > 0) return true;
    if (t_scheduler *s = scheduler_getglobal()) {
        systhread_mutex_lock(s->clockmutex);
        bool clocks = s->clocks != nullptr;
        systhread_mutex_unlock(s->clockmutex);
        if (clocks) return true;
    }
    return false;
}

void headless_configure(const Options &opts, bool headless) {
    g_opts = opts;
    g_headless = headless;
    if (headless) kivo_testing_dialogsuppress(1);
}

bool headless_active() { return g_headless; }

void headless_begin() {
    if (!g_headless && g_opts.evals.empty() && g_opts.timeout_s < 0 && g_opts.saveas.empty()) return;
    // Files have been opened by the loader's ready mark, just before this.
    if (!g_opts.saveas.empty())
        for (long i = 0; i <= g_opts.resave; ++i) save_first_patcher(g_opts.saveas);
    for (const std::string &text : g_opts.evals) startupfile_text(text.c_str());
    if (g_headless || g_opts.timeout_s >= 0)
        g_watcher = std::make_unique<IdleWatcher>(g_opts.timeout_s, g_headless);
}

void headless_note_failures(long n) { g_cmdline_failures += n; }

int headless_exit_status() {
    const bool failed = g_cmdline_failures > 0 || dropload_failures() > 0 || jpatcher_savefailures() > 0;
    return failed ? kExitFileError : kExitOk;
}

void headless_end() { g_watcher.reset(); }

void headless_watchdog_start(double timeout_s) {
    g_run_start_ms = now_ms();
    if (timeout_s < 0 || g_watchdog) return;
    auto *dog = new Watchdog;
    g_watchdog = dog;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout_s + kTimeoutGraceS));
    std::thread([dog, deadline, timeout_s] {
        std::unique_lock<std::mutex> hold(dog->lock);
        if (dog->wake.wait_until(hold, deadline, [dog] { return dog->off; })) return;
        end_busy_run(timeout_s);
    }).detach();
}

void headless_watchdog_stop() {
    Watchdog *dog = g_watchdog;
    if (!dog) return;
    {
        std::lock_guard<std::mutex> hold(dog->lock);
        dog->off = true;
    }
    dog->wake.notify_all();
}

} // namespace kivo::app
