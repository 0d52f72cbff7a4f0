/*
 * The embedded web engine's process side: whether it is available, the
 * helper process (started on demand, one per Kivo), its socket and reader
 * thread, the helper's own entry, the proxy preference file and shutdown.
 *
 * Invariants: Kivo itself never loads GTK or WebKit (only the helper
 * dlopens the module); a helper never outlives Kivo (it ends when its
 * socket closes, and is told to die with its parent); records reach pages
 * on the main thread in the order the helper sent them.
 */
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kivo/kivo.h"
#include "prefs/preferences.h"
#include "web/web_init.h"
#include "web/web_internal.h"
#include "web/webhelper.h"

namespace kivo::web {

std::string proxy_pref_file() {
    const std::string folder = kivo::prefs::folder_native(false);
    return folder.empty() ? std::string() : folder + "/proxyurl.pref";
}

std::string cache_folder() {
    const char *xdg = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (xdg && *xdg == '/') base = xdg;
    else if (const char *home = std::getenv("HOME")) base = std::string(home) + "/.cache";
    else base = "/tmp";
    return base + "/Morvane/Kivo 7/web";
}

std::string module_path() {
    if (const char *env = std::getenv("KIVO_WEB_MODULE")) return env;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&kivo_cef_isavailable), &info) || !info.dli_fname) return "kivo_webkit.so";
    std::string lib = info.dli_fname;
    const size_t slash = lib.rfind('/');
    return (slash == std::string::npos ? std::string() : lib.substr(0, slash + 1)) + "kivo_webkit.so";
}

namespace {

// Every folder of the path, made as needed.
void make_folders(const std::string &path) {
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
}

constexpr const char *kHelperFlag = "--kivo-web-helper";

// The helper's command line, as /proc gives it: the socket's number, or -1.
int helper_fd_from_cmdline() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string cur;
    for (char c : all) {
        if (c) cur += c;
        else args.push_back(cur), cur.clear();
    }
    if (args.size() < 4 || args[1] != kHelperFlag) return -1;
    char *end = nullptr;
    const long fd = std::strtol(args[2].c_str(), &end, 10);
    if (!end || *end || fd < 0 || fd > 65535) return -1;
    return static_cast<int>(fd);
}

/* ---- the helper, Kivo's side */

struct Helper {
    std::mutex lock; // guards queue and drain_pending
    std::deque<WebEvent> queue;
    bool drain_pending = false;
    int fd = -1;
    pid_t child = 0;
    std::thread reader;
    std::map<uint32_t, WebPage *> pages; // main thread; not owned
    uint32_t next_id = 1;
    bool gone_reported = false;
};

Helper &the_helper() {
    static Helper *h = new Helper(); // lives to the end of the process: the reader may still be running
    return *h;
}

void drain(void *, t_symbol *, short, t_atom *) {
    Helper &h = the_helper();
    for (;;) {
        WebEvent e;
        {
            std::lock_guard<std::mutex> g(h.lock);
            if (h.queue.empty()) {
                h.drain_pending = false;
                return;
            }
            e = std::move(h.queue.front());
            h.queue.pop_front();
        }
        if (e.header.type == 0) { // the socket closed
            if (h.reader.joinable()) h.reader.join();
            if (h.fd >= 0) ::close(h.fd);
            h.fd = -1;
            if (h.child > 0) ::waitpid(h.child, nullptr, 0);
            h.child = 0;
            if (!h.gone_reported && !h.pages.empty()) error("jweb: the web helper process ended; \"read\" starts a new one");
            h.gone_reported = true;
            const std::map<uint32_t, WebPage *> pages = h.pages;
            for (auto &kv : pages) kv.second->helperGone();
            continue;
        }
        auto it = h.pages.find(e.header.view);
        if (it != h.pages.end()) it->second->helperEvent(e);
        if (e.fd >= 0) ::close(e.fd);
    }
}

void push(WebEvent &&e) {
    Helper &h = the_helper();
    bool schedule = false;
    {
        std::lock_guard<std::mutex> g(h.lock);
        h.queue.push_back(std::move(e));
        if (!h.drain_pending) h.drain_pending = schedule = true;
    }
    if (schedule) defer_low(nullptr, reinterpret_cast<t_deferfn>(&drain), nullptr, 0, nullptr);
}

void read_loop(int fd) {
    std::vector<char> buf(sizeof(web_record_header) + KIVO_WEB_PAYLOAD_MAX);
    for (;;) {
        struct iovec iov = {buf.data(), buf.size()};
        char control[CMSG_SPACE(sizeof(int))];
        struct msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        WebEvent e;
        for (struct cmsghdr *cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm))
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) std::memcpy(&e.fd, CMSG_DATA(cm), sizeof(int));
        if (static_cast<size_t>(n) < sizeof(web_record_header) || (msg.msg_flags & MSG_TRUNC)) {
            if (e.fd >= 0) ::close(e.fd);
            continue;
        }
        std::memcpy(&e.header, buf.data(), sizeof e.header);
        if (e.header.size != static_cast<size_t>(n) - sizeof e.header || e.header.type == 0) {
            if (e.fd >= 0) ::close(e.fd);
            continue;
        }
        e.payload.assign(buf.data() + sizeof e.header, e.header.size);
        push(std::move(e));
    }
    push(WebEvent{}); // type 0: the helper is gone
}

} // namespace

namespace helper {

bool running() { return the_helper().fd >= 0; }

bool start() {
    Helper &h = the_helper();
    if (h.fd >= 0) return true;
    if (!kivo_cef_isavailable()) return false;
    char exe[4096];
    const ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len <= 0) return false;
    exe[len] = 0;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return false;
    // Its buffers hold a few frames' records and the longest script.
    const int size = 1 << 20;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    char fdtext[16];
    std::snprintf(fdtext, sizeof fdtext, "%d", sv[1]);
    char *const argv[] = {exe, const_cast<char *>(kHelperFlag), fdtext, fdtext, nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(sv[0]);
        ::close(sv[1]);
        return false;
    }
    if (pid == 0) { // only async-signal-safe calls until exec
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        ::fcntl(sv[1], F_SETFD, 0);
        ::execv(exe, argv);
        ::_exit(127);
    }
    ::close(sv[1]);
    h.fd = sv[0];
    h.child = pid;
    h.gone_reported = false;
    h.reader = std::thread(read_loop, h.fd);
    return true;
}

uint32_t add_page(WebPage *page) {
    Helper &h = the_helper();
    const uint32_t id = h.next_id++;
    h.pages[id] = page;
    return id;
}

void remove_page(uint32_t id) { the_helper().pages.erase(id); }

bool send(uint32_t type, uint32_t view, int a, int b, int c, int d, const void *payload, size_t size) {
    Helper &h = the_helper();
    if (h.fd < 0 || size > KIVO_WEB_PAYLOAD_MAX) return false;
    web_record_header hd = {type, view, a, b, c, d, static_cast<uint32_t>(size)};
    struct iovec iov[2] = {{&hd, sizeof hd}, {const_cast<void *>(payload), size}};
    struct msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = size ? 2 : 1;
    ssize_t n;
    do {
        n = ::sendmsg(h.fd, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n >= 0;
}

bool send_text(uint32_t type, uint32_t view, const std::string &text, int a, int b, int c) {
    return send(type, view, a, b, c, 0, text.data(), text.size());
}

void stop() {
    Helper &h = the_helper();
    if (h.fd < 0) return;
    ::shutdown(h.fd, SHUT_RDWR); // the helper sees the socket close and ends; the reader wakes
    if (h.reader.joinable()) h.reader.join();
    ::close(h.fd);
    h.fd = -1;
    if (h.child > 0) {
        // It quits at once; one that hangs is not waited for long.
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(h.child, nullptr, WNOHANG) == h.child) {
                h.child = 0;
                break;
            }
            ::usleep(10000);
        }
        if (h.child > 0) {
            ::kill(h.child, SIGKILL);
            ::waitpid(h.child, nullptr, 0);
        }
    }
    h.child = 0;
    std::lock_guard<std::mutex> g(h.lock);
    for (WebEvent &e : h.queue)
        if (e.fd >= 0) ::close(e.fd);
    h.queue.clear();
}

int pid() { return static_cast<int>(the_helper().child); }

void adopt(int fd) {
    stop();
    Helper &h = the_helper();
    h.fd = fd;
    h.child = 0;
    h.gone_reported = false;
    h.reader = std::thread(read_loop, h.fd);
}

} // namespace helper

int helper_main(int fd) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    void *module = ::dlopen(module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "kivo: web helper: %s\n", ::dlerror());
        return 1;
    }
    auto run = reinterpret_cast<web_module_run_fn>(::dlsym(module, KIVO_WEB_MODULE_ENTRY));
    if (!run) return 1;
    const std::string cache = cache_folder();
    make_folders(cache);
    char proxy[2048];
    cweb_getproxyurlfromfile(proxy, sizeof proxy);
    return run(fd, cache.c_str(), proxy);
}

} // namespace kivo::web

extern "C" {

void cweb_getproxyurlfromfile(char *buffer, long size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    const std::string file = kivo::web::proxy_pref_file();
    if (file.empty()) return;
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    std::string text;
    text.resize(static_cast<size_t>(size - 1));
    in.read(text.data(), size - 1);
    text.resize(static_cast<size_t>(in.gcount()));
    // An editor's final line end is no part of the URL.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    strncpy_zero(buffer, text.c_str(), size);
}

// The module's file must be there; whether WebKit itself loads is learned
// in the helper, so that Kivo never loads it.
long kivo_cef_isavailable(void) {
    struct stat st {};
    return ::stat(kivo::web::module_path().c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

long kivo_cef_startup(void) {
    const int fd = kivo::web::helper_fd_from_cmdline();
    if (fd < 0) return -1;
    // A helper process: it runs the engine and then the process ends.
    const int status = kivo::web::helper_main(fd);
    return status < 0 ? 0 : status;
}

void kivo_cef_shutdown(void) { kivo::web::helper::stop(); }

} // extern "C"
