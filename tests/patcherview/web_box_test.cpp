// The "jweb" box with the real page engine (the web helper process, this
// binary started again): a local page's address, title and scheme message
// in both render modes, its pixels in the window, the onscreen panel while
// the patcher is edited, a confirm answered Cancel, the patcher title, a
// killed helper, the "kivo:" rule against a loopback server and the proxy
// file. Pages are files under tests/data/web or come from a loopback
// server; never the network. One helper serves the tests where it can.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#ifdef KeyPress
#undef KeyPress
#endif
#include "message_recorder.h"
#include "prefs/preferences.h"
#include "pv_fixture.h"
#include "web/web_internal.h"
#include "web/web_init.h"
#include "web/webclient.h"
#include "web/webhelper.h"
#include "x11_pixels.h"

namespace unit_patcherview_web_box {

using kivo::test::MessageRecorder;
using kivo::test::RecordedMessage;
using kivo::test::recorded_args;
using kivo::test::pv::BoxSpec;
using kivo::test::pv::patcher_json;

const std::string kPages = std::string(KIVO_TEST_DATA_DIR) + "/web/";

std::string file_url(const char *page) { return "file://" + kPages + page; }

// Loopback HTTP server of tests/data/web for the life of the test.
class LoopbackServer {
public:
    LoopbackServer() {
        port = 20000 + static_cast<int>(::getpid() % 20000);
        pid = ::fork();
        if (pid == 0) {
            const std::string p = std::to_string(port);
            ::execlp("python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", kPages.c_str(),
                     p.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
    }
    ~LoopbackServer() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string url(const char *page) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + page; }
    int port = 0;
    pid_t pid = -1;
};

class WebBoxTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        if (!kivo_cef_isavailable()) GTEST_SKIP() << "the web module is not built";
    }
    void TearDown() override {
        kivo::web::set_confirm_answerer(nullptr);
        PatcherViewTest::TearDown();
    }

    // A patcher with one jweb box (200 x 150 at 20, 20) whose outlet the
    // recorder hears, shown in a window.
    t_object *show(const std::string &url, int mode, bool locked, const std::string &extra = "") {
        BoxSpec b{"obj-1", "", 20, 20, 200, 150, 1, 1,
                  ",\"url\":\"" + url + "\",\"rendermode\":" + std::to_string(mode) + extra, "jweb"};
        t_object *p = load(patcher_json({b}, {}, std::string(",\"locked\":") + (locked ? "1" : "0")));
        if (!p) return nullptr;
        jweb = box(p, "obj-1");
        if (!jweb) return nullptr;
        outlet_add(outlet_nth(jweb, 0), out.object());
        object_method(p, gensym("vis"));
        view = jpatcher_get_firstview(p);
        if (!view) return nullptr;
        pump_until([&] { return object_attr_getlong(view, gensym("visible")) == 1; });
        settle(view);
        if (kivo::web::CefComponent *c = component())
            if (auto *top = c->getTopLevelComponent()) top->toFront(true);
        return p;
    }
    bool heard(const char *selector, const std::string &args, double timeout_ms = 20000) {
        return pump_until(
            [&] {
                for (const RecordedMessage &m : got)
                    if (m.selector == gensym(selector) && recorded_args(m.atoms) == args) return true;
                return false;
            },
            timeout_ms);
    }
    kivo::web::CefComponent *component() {
        void *c = nullptr;
        object_method(view, gensym("getcontainedcomponent"), jweb, &c);
        return dynamic_cast<kivo::web::CefComponent *>(static_cast<juce::Component *>(c));
    }
    // The share of a grid of points over the box's component that shows rgb.
    double share(uint32_t rgb) {
        kivo::web::CefComponent *c = component();
        if (!c) return 0;
        const auto at = c->getScreenPosition();
        Display *dpy = XOpenDisplay(nullptr);
        if (!dpy) return 0;
        const unsigned long window = DefaultRootWindow(dpy);
        XCloseDisplay(dpy);
        int hits = 0, all = 0;
        for (int gx = 0; gx < 8; ++gx)
            for (int gy = 0; gy < 6; ++gy) {
                const int x = at.x + 4 + gx * (c->getWidth() - 8) / 7, y = at.y + 4 + gy * (c->getHeight() - 8) / 5;
                ++all;
                if (kivo::test::x11_window_pixel(window, x, y) == rgb) ++hits;
            }
        return static_cast<double>(hits) / all;
    }
    bool shows(uint32_t rgb, double timeout_ms) {
        return pump_until([&] { return share(rgb) >= 0.9; }, timeout_ms);
    }

    std::vector<RecordedMessage> got;
    MessageRecorder out{"", [this](const RecordedMessage &m) { got.push_back(m); }};
    t_object *jweb = nullptr;
    t_object *view = nullptr;
};

// The page components and client against a helper the test plays itself
// (one end of a socket pair): the records sent for input, a frame in
// shared memory, and the helper's end.
class FakeHelperTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        peer = sv[1];
        kivo::web::helper::adopt(sv[0]);
        renderer = new kivo::web::CefJuceImageRenderer();
        client = new kivo::web::KivoCefClient(renderer, nullptr);
        page = std::make_unique<kivo::web::CefComponent>(client, renderer);
        page->setBounds(0, 0, 64, 48);
        offscreen = dynamic_cast<kivo::web::CefComponentOffscreen *>(page->getChildComponent(0));
    }
    void TearDown() override {
        page.reset();
        if (client) client->Release();
        if (renderer) renderer->Release();
        kivo::web::helper::stop();
        if (peer >= 0) ::close(peer);
        PatcherViewTest::TearDown();
    }
    // The records Kivo sent since the last call, as "type a b c d".
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        char buf[70000];
        for (;;) {
            const ssize_t n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
            if (n < static_cast<ssize_t>(sizeof(web_record_header))) break;
            web_record_header h;
            std::memcpy(&h, buf, sizeof h);
            lastView = h.view;
            out.push_back(std::to_string(h.type) + " " + std::to_string(h.a) + " " + std::to_string(h.b) + " " +
                          std::to_string(h.c) + " " + std::to_string(h.d));
        }
        return out;
    }
    juce::MouseEvent mouse(juce::ModifierKeys mods, int clicks = 1) {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {10, 20}, mods, 0, 0, 0, 0, 0,
                                offscreen, offscreen, juce::Time::getCurrentTime(), {10, 20},
                                juce::Time::getCurrentTime(), clicks, false);
    }
    static std::string rec(int type, int a, int b, int c, int d) {
        return std::to_string(type) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
               " " + std::to_string(d);
    }
    int peer = -1;
    uint32_t lastView = 0;
    kivo::web::CefJuceImageRenderer *renderer = nullptr;
    kivo::web::KivoCefClient *client = nullptr;
    std::unique_ptr<kivo::web::CefComponent> page;
    kivo::web::CefComponentOffscreen *offscreen = nullptr;
};

TEST_F(FakeHelperTest, InputBecomesPageEventsPairedAndReleased) {
    ASSERT_NE(offscreen, nullptr);
    // Before the page exists input is dropped; key presses are still taken.
    offscreen->mouseDown(mouse(juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE(offscreen->keyPressed(juce::KeyPress('a', 0, 'a')));
    EXPECT_TRUE(sent().empty());

    client->DoLoadUrl("file:///x.html", true, 64, 48);
    ASSERT_EQ(sent().size(), 1u); // the page made
    const int both = juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::rightButtonModifier;
    offscreen->mouseDown(mouse(juce::ModifierKeys(both)));
    offscreen->mouseUp(mouse(juce::ModifierKeys()));
    offscreen->mouseUp(mouse(juce::ModifierKeys())); // no press reported: nothing
    const int held = (WEB_MOD_LEFT | WEB_MOD_RIGHT) << 16;
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          rec(WEB_CMD_MOUSE, WEB_MOUSE_DOWN, 10, 20, 0 | 1 << 8 | held),
                          rec(WEB_CMD_MOUSE, WEB_MOUSE_DOWN, 10, 20, 2 | 1 << 8 | held),
                          rec(WEB_CMD_MOUSE, WEB_MOUSE_UP, 10, 20, 0 | 1 << 8),
                          rec(WEB_CMD_MOUSE, WEB_MOUSE_UP, 10, 20, 2 | 1 << 8),
                      }));

    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.25f;
    offscreen->mouseWheelMove(mouse(juce::ModifierKeys()), wheel);
    EXPECT_EQ(sent(), std::vector<std::string>{rec(WEB_CMD_WHEEL, 0, 2, 0, 0)});

    // A key with the command modifier is left to the application.
    EXPECT_FALSE(offscreen->keyPressed(juce::KeyPress('c', juce::ModifierKeys::commandModifier, 'c')));
    EXPECT_TRUE(sent().empty());
    // A key goes down, and up once it is no longer held.
    EXPECT_TRUE(offscreen->keyPressed(juce::KeyPress('a', 0, 'a')));
    offscreen->keyStateChanged(false);
    EXPECT_EQ(sent(), (std::vector<std::string>{rec(WEB_CMD_KEY, 1, 'a', 0, 0), rec(WEB_CMD_KEY, 2, 'a', 0, 0)}));
}

TEST_F(FakeHelperTest, FramesArriveThroughSharedMemoryAndTheHelpersEndIsReportedOnce) {
    ASSERT_NE(offscreen, nullptr);
    client->DoLoadUrl("file:///x.html", true, 64, 48);
    ASSERT_EQ(sent().size(), 1u);
    const int w = 64, h = 48;
    const int fd = memfd_create("kivo-test-frame", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, w * h * 4), 0);
    auto *px = static_cast<uint32_t *>(mmap(nullptr, w * h * 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    for (int i = 0; i < w * h; ++i) px[i] = 0xff11c853;
    auto frame = [&](int nrects, const std::vector<int32_t> &rects, bool withfd) {
        web_record_header hd = {WEB_EV_FRAME, lastView, w, h, nrects, withfd ? 1 : 0,
                                static_cast<uint32_t>(rects.size() * 4)};
        std::string bytes(reinterpret_cast<const char *>(&hd), sizeof hd);
        bytes.append(reinterpret_cast<const char *>(rects.data()), rects.size() * 4);
        iovec iov{bytes.data(), bytes.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        char control[CMSG_SPACE(sizeof(int))] = {};
        if (withfd) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr *cm = CMSG_FIRSTHDR(&msg);
            cm->cmsg_level = SOL_SOCKET;
            cm->cmsg_type = SCM_RIGHTS;
            cm->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(cm), &fd, sizeof fd);
        }
        return ::sendmsg(peer, &msg, 0) > 0;
    };
    auto pixel = [&](int x, int y) { return renderer->image().isValid() ? renderer->image().getPixelAt(x, y).getARGB() : 0u; };

    // A lying rectangle count is dropped; a frame with its memory is drawn and answered.
    ASSERT_TRUE(frame(3, {0, 0, w, h}, true));
    ASSERT_TRUE(frame(1, {0, 0, w, h}, true));
    ASSERT_TRUE(pump_until([&] { return pixel(5, 5) == 0xff11c853u; }, 3000));
    EXPECT_EQ(sent(), std::vector<std::string>{rec(WEB_CMD_FRAME_ACK, 0, 0, 0, 0)});
    // Later frames copy only their rectangles, clipped to the page.
    for (int i = 0; i < w * h; ++i) px[i] = 0xff1428dc;
    ASSERT_TRUE(frame(1, {60, 40, 100, 100}, false));
    ASSERT_TRUE(pump_until([&] { return pixel(63, 47) == 0xff1428dcu; }, 3000));
    EXPECT_EQ(pixel(5, 5), 0xff11c853u);
    munmap(px, w * h * 4);
    ::close(fd);

    kivo::test::PostCapture posts;
    ::close(peer);
    peer = -1;
    ASSERT_TRUE(pump_until([&] { return !client->HasBrowser(); }, 3000));
    pump(20);
    EXPECT_EQ(posts.texts(1).size(), 1u);
}

TEST_F(WebBoxTest, ALocalPageReportsAddressTitleAndItsSchemeMessageInBothModes) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        got.clear();
        t_object *p = show(file_url("nav.html"), mode, true);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(heard("url", " " + file_url("nav.html")));
        EXPECT_TRUE(heard("title", " Nav"));
        EXPECT_TRUE(heard("kivomessage", " hello 1 2.5 x"));
        kivo::test::pv::free_patchers(patchers);
        pump(5);
    }
}

TEST_F(WebBoxTest, AnOffscreenPageFillsTheBoxAndReadReplacesIt) {
    ASSERT_NE(show(file_url("green.html"), 0, false), nullptr);
    EXPECT_TRUE(shows(0x11c853, 20000)) << share(0x11c853);
    t_atom a;
    atom_setsym(&a, gensym(file_url("blue.html").c_str()));
    object_method_typed(jweb, gensym("read"), 1, &a, nullptr);
    EXPECT_TRUE(shows(0x1428dc, 2000)) << share(0x1428dc);
}

TEST_F(WebBoxTest, AnOnscreenPageShowsItsPanelWhileEditedAndThePageWhenLocked) {
    ASSERT_NE(show(file_url("green.html"), 1, false), nullptr);
    ASSERT_TRUE(heard("title", " Green"));
    pump(300);
    EXPECT_FALSE(component()->isVisible());
    EXPECT_GE(share(0xdddddd), 0.5); // the panel, with the URL written over it
    EXPECT_EQ(share(0x11c853), 0.0);
    object_attr_setchar(view, gensym("locked"), 1);
    EXPECT_TRUE(shows(0x11c853, 5000)) << share(0x11c853);
}

TEST_F(WebBoxTest, AConfirmAnsweredCancelGivesThePageFalseAndTheTitleNamesThePatcher) {
    static std::vector<std::string> asked;
    asked.clear();
    kivo::web::set_confirm_answerer([](const char *m) -> short {
        asked.push_back(m);
        return 2;
    });
    t_object *p = show(file_url("confirm.html"), 0, true, ",\"patcher_title\":1,\"patcher_title_prefix\":\"Docs\"");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(heard("title", " answer false"));
    EXPECT_EQ(asked, std::vector<std::string>{"Go on?"});
    EXPECT_EQ(jpatcher_get_title(p), gensym("Docs: answer false"));
}

TEST_F(WebBoxTest, AKilledHelperShowsThePanelOnceAndTheNextReadStartsAnother) {
    ASSERT_NE(show(file_url("green.html"), 0, true), nullptr);
    ASSERT_TRUE(shows(0x11c853, 20000));
    const int first = kivo::web::helper::pid();
    ASSERT_GT(first, 0);
    kivo::test::PostCapture posts;
    ::kill(first, SIGKILL);
    ASSERT_TRUE(pump_until([&] { return !component()->isVisible(); }, 5000));
    pump(100);
    int errors = 0;
    for (const auto &e : posts.take())
        if (e.text.find("web helper") != std::string::npos) ++errors;
    EXPECT_EQ(errors, 1);
    EXPECT_GE(share(0xdddddd), 0.5);

    t_atom a;
    atom_setsym(&a, gensym(file_url("blue.html").c_str()));
    object_method_typed(jweb, gensym("read"), 1, &a, nullptr);
    EXPECT_TRUE(shows(0x1428dc, 20000)) << share(0x1428dc);
    EXPECT_NE(kivo::web::helper::pid(), first);
}

TEST_F(WebBoxTest, KivoUrlsAreObeyedFromFilePagesOnly) {
    LoopbackServer server;
    kivo::test::PostCapture posts;
    ASSERT_NE(show(server.url("probe.html"), 0, true), nullptr);
    // The server may need a moment: the title says the page came.
    ASSERT_TRUE(pump_until(
        [&] {
            if (heard("title", " Probe", 0)) return true;
            object_method_typed(jweb, gensym("reload"), 0, nullptr, nullptr);
            pump(200);
            return false;
        },
        20000));
    pump(300);
    for (const auto &e : posts.take()) EXPECT_EQ(e.text.find("zqprobe"), std::string::npos) << e.text;

    got.clear();
    t_atom a;
    atom_setsym(&a, gensym(file_url("probe.html").c_str()));
    object_method_typed(jweb, gensym("read"), 1, &a, nullptr);
    bool understood = false;
    pump_until(
        [&] {
            for (const auto &e : posts.take())
                if (e.text.find("doesn't understand \"zqprobe\"") != std::string::npos) understood = true;
            return understood;
        },
        10000);
    EXPECT_TRUE(understood);
}

// The proxy file, a line end after its URL, sends the page's request to the
// proxy (a local one that answers itself). The helper reads the file when it
// starts, so the test starts one of its own; it comes last, so that the
// other tests' helper goes direct.
TEST_F(WebBoxTest, TheProxyFileRoutesPagesThroughTheProxy) {
    const std::string pref = kivo::web::proxy_pref_file();
    ASSERT_FALSE(pref.empty());
    kivo::prefs::folder_native(true);
    const int port = 40000 + static_cast<int>(::getpid() % 20000);
    const pid_t proxy = ::fork();
    if (proxy == 0) {
        const std::string p = std::to_string(port);
        const std::string script = kPages + "proxy.py";
        ::execlp("python3", "python3", script.c_str(), p.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    std::ofstream(pref, std::ios::binary) << "http://127.0.0.1:" << port << "\n";
    kivo::web::helper::stop();
    ASSERT_NE(show("http://kivo-proxy-test.invalid/page.html", 0, true), nullptr);
    // The proxy may need a moment to listen.
    const bool proxied = pump_until(
        [&] {
            if (heard("title", " Proxied", 0)) return true;
            object_method_typed(jweb, gensym("reload"), 0, nullptr, nullptr);
            pump(300);
            return false;
        },
        20000);
    EXPECT_TRUE(proxied);
    std::remove(pref.c_str());
    ::kill(proxy, SIGTERM);
    ::waitpid(proxy, nullptr, 0);
}

} // namespace unit_patcherview_web_box
