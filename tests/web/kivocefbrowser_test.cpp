// The offscreen browser object against a helper the test plays itself (one
// end of a socket pair): what its input messages become on the wire, with
// the engine's flags, input dropped before the page exists, frames handed
// to the owner's "onpaint", and an owner that frees the object inside a
// paint or while frames are still on their way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#ifdef KeyPress
#undef KeyPress
#endif
#include "app/mainthread_internal.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "web/kivocefbrowser.h"
#include "web/webhelper.h"

namespace unit_web_kivocefbrowser {

using kivo::test::as_method;

// An external's object that owns a page: it says how large the page is and
// records the paints it is told of.
struct Owner {
    // self points to the test's Record, so the owner's methods can answer from it and record into
    // it.
    t_object ob;
    void *self; // the test's record
};

struct Paint {
    void *data;
    long popup, count;
    std::vector<t_rect> rects;
    long width, height;
    // The pixel at row h/2, column w/2 of the delivered buffer.
    uint32_t centre;
};

struct Record {
    // 320.4 by 199.6 is rounded to the 320 by 200 page the tests expect.
    t_rect view{0, 0, 320.4, 199.6}; // what "getviewrect" answers
    std::vector<Paint> paints;
    // The paint handler clears this before freeing it, so the free happens inside that one paint
    // call.
    t_object *freeInPaint = nullptr; // freed by the next paint
};

// Built once on first use; with no new or free functions, owner objects are made directly with
// object_alloc.
t_class *owner_class() {
    static t_class *c = [] {
        t_class *k = class_new("kcbtestowner", nullptr, nullptr, sizeof(Owner), nullptr, 0, 0);
        // Answers with the Record's view, so a test changes the page size by assigning rec.view.
        class_addmethod(k, as_method(+[](Owner *o, void *, t_rect *r) {
                            *r = static_cast<Record *>(o->self)->view;
                            return static_cast<void *>(nullptr);
                        }),
                        "getviewrect", AT_CANT, 0);
        // The centre offset is ((h/2)*w + w/2)*4 bytes, 6272 for a 64 by 48 frame; the rectangles
        // are copied because the array is only valid during the call.
        class_addmethod(k, as_method(+[](Owner *o, void *data, long popup, long count, t_rect *rects,
                                         const unsigned char *buffer, long w, long h) {
                            auto *rec = static_cast<Record *>(o->self);
                            uint32_t centre = 0;
                            std::memcpy(&centre, buffer + ((h / 2) * w + w / 2) * 4, 4);
                            rec->paints.push_back({data, popup, count, std::vector<t_rect>(rects, rects + count), w, h, centre});
                            if (t_object *b = rec->freeInPaint) {
                                rec->freeInPaint = nullptr;
                                object_free(b);
                            }
                            return static_cast<void *>(nullptr);
                        }),
                        "onpaint", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class KivoCefBrowserTest : public ::testing::Test {
protected:
    // KIVO_WEB_MODULE is saved for TearDown and pointed at an existing file; the sequenced-packet
    // pair keeps each record a separate message, the helper adopts sv[0] and the test plays the
    // helper on sv[1].
    void SetUp() override {
        // The helper is the test: any file stands in for the engine's module.
        const char *saved = std::getenv("KIVO_WEB_MODULE");
        savedModule = saved ? saved : "";
        hadModule = saved != nullptr;
        setenv("KIVO_WEB_MODULE", "/proc/self/exe", 1);
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        peer = sv[1];
        kivo::web::helper::adopt(sv[0]);
        owner = static_cast<Owner *>(object_alloc(owner_class()));
        owner->self = &rec;
        browser = static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivocefbrowser"), owner));
        ASSERT_NE(browser, nullptr);
    }
    // The owner is freed only after the browser and after a 20 ms pump, then the helper is stopped
    // and the test's descriptors and environment restored.
    void TearDown() override {
        if (browser) object_free(browser);
        kivo::app::mainpump_run_until([] { return false; }, 20); // deferred loads of freed objects
        object_free(owner);
        kivo::web::helper::stop();
        if (peer >= 0) ::close(peer);
        if (memfd >= 0) ::close(memfd);
        if (hadModule) setenv("KIVO_WEB_MODULE", savedModule.c_str(), 1);
        else unsetenv("KIVO_WEB_MODULE");
    }

    // One record as read from the helper socket: its fixed header and whatever bytes follow it.
    struct Sent {
        web_record_header h;
        std::string payload;
        std::string text() const {
            return std::to_string(h.type) + " " + std::to_string(h.a) + " " + std::to_string(h.b) + " " +
                   std::to_string(h.c) + " " + std::to_string(h.d);
        }
    };
    // Drains without blocking, one record per recv; a read shorter than a header, including -1 for
    // nothing waiting, ends the drain.
    std::vector<Sent> sent() {
        std::vector<Sent> out;
        char buf[70000];
        for (;;) {
            const ssize_t n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
            if (n < static_cast<ssize_t>(sizeof(web_record_header))) break;
            Sent s;
            std::memcpy(&s.h, buf, sizeof s.h);
            s.payload.assign(buf + sizeof s.h, static_cast<size_t>(n) - sizeof s.h);
            out.push_back(s);
        }
        return out;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const Sent &s : sent()) out.push_back(s.text());
        return out;
    }
    // Uses the same "type a b c d" format as Sent::text so expected and actual records compare as
    // strings.
    static std::string rec_text(int type, int a, int b, int c, int d) {
        return std::to_string(type) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
               " " + std::to_string(d);
    }

    // Loads the page and waits for the helper to be asked for it; its number.
    uint32_t load(t_object *b, const char *url) {
        // A null url sends a null symbol; the wait of up to 3000 ms keeps every record that
        // arrives, and 0 means the first one was not a CREATE.
        object_method(b, gensym("loadurl"), url ? gensym(url) : nullptr);
        std::vector<Sent> got;
        kivo::app::mainpump_run_until(
            [&] {
                for (const Sent &s : sent()) got.push_back(s);
                return !got.empty();
            },
            3000);
        if (got.empty() || got[0].h.type != WEB_CMD_CREATE) return 0;
        created = got[0];
        return got[0].h.view;
    }

    // The engine's calls as the owner forwards them: direct, with the
    // arguments' own types.
    void key(const char *sel, long code, long mods, long ch) {
        // Fetches the method pointer and calls it with native long arguments rather than going
        // through object_method.
        method m = object_method_direct_getmethod(browser, gensym(sel));
        reinterpret_cast<long (*)(t_object *, t_object *, long, long, long)>(reinterpret_cast<void (*)()>(m))(
            browser, nullptr, code, mods, ch);
    }
    void mouse(const char *sel, double x, double y, long mods) {
        method m = object_method_direct_getmethod(browser, gensym(sel));
        // The point is passed by value as a t_pt, with the fractional coordinates kept.
        reinterpret_cast<long (*)(t_object *, t_object *, t_pt, long)>(reinterpret_cast<void (*)()>(m))(
            browser, nullptr, t_pt{x, y}, mods);
    }
    void wheel(double dx, double dy) {
        method m = object_method_direct_getmethod(browser, gensym("mousewheel"));
        // Every wheel event is sent at point (5, 5) with no modifiers.
        reinterpret_cast<long (*)(t_object *, t_object *, t_pt, long, double, double)>(
            reinterpret_cast<void (*)()>(m))(browser, nullptr, t_pt{5, 5}, 0, dx, dy);
    }
    // One call for each kind of input, used to prove that none of them is sent too early.
    void all_input() {
        key("key", 'a', 0, 'a');
        key("keyup", 'a', 0, 'a');
        mouse("mousedown", 1, 2, 16);
        mouse("mousemove", 1, 2, 0);
        wheel(1, 1);
        object_method(browser, gensym("focusgained"));
        object_method(browser, gensym("resized"));
    }

    // A frame of the helper's: every pixel rgb, rectangles as given.
    bool frame(uint32_t view, int w, int h, const std::vector<int32_t> &rects, uint32_t argb, bool withfd) {
        // With a descriptor a fresh memfd of w*h*4 bytes is made; without one the previous memfd
        // is filled again, so the first frame must bring one.
        if (withfd) {
            if (memfd >= 0) ::close(memfd);
            memfd = memfd_create("kivo-test-frame", MFD_CLOEXEC);
            if (memfd < 0 || ftruncate(memfd, w * h * 4) != 0) return false;
        }
        auto *px = static_cast<uint32_t *>(mmap(nullptr, w * h * 4, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0));
        if (px == MAP_FAILED) return false;
        for (int i = 0; i < w * h; ++i) px[i] = argb;
        munmap(px, w * h * 4);
        // The rectangles are four int32 each, so {0, 0, 8, 8, 16, 16, 4, 4} gives a count of 2 and
        // 32 payload bytes.
        web_record_header hd = {WEB_EV_FRAME, view, w, h, static_cast<int32_t>(rects.size() / 4), withfd ? 1 : 0,
                                static_cast<uint32_t>(rects.size() * 4)};
        std::string bytes(reinterpret_cast<const char *>(&hd), sizeof hd);
        bytes.append(reinterpret_cast<const char *>(rects.data()), rects.size() * 4);
        iovec iov{bytes.data(), bytes.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // SCM_RIGHTS passes the memfd itself to the helper's reader alongside the record.
        char control[CMSG_SPACE(sizeof(int))] = {};
        if (withfd) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr *cm = CMSG_FIRSTHDR(&msg);
            cm->cmsg_level = SOL_SOCKET;
            cm->cmsg_type = SCM_RIGHTS;
            cm->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(cm), &memfd, sizeof memfd);
        }
        // True when any bytes were sent.
        return ::sendmsg(peer, &msg, 0) > 0;
    }

    std::string savedModule;
    bool hadModule = false;
    int peer = -1, memfd = -1;
    Record rec;
    Owner *owner = nullptr;
    t_object *browser = nullptr;
    // The CREATE record captured by load, for tests that check its size or payload.
    Sent created{};
};

TEST_F(KivoCefBrowserTest, InputBeforeThePageExistsIsDroppedThenGoesOutWithTheEnginesFlags) {
    // Nothing is sent before loadurl, and nothing while the load is still deferred either.
    all_input(); // no "loadurl" yet
    object_method(browser, gensym("loadurl"), gensym("file:///page.html"));
    all_input(); // the load is still on its way
    EXPECT_TRUE(sent().empty());

    // The 50 ms pump lets the deferred load run, giving exactly one CREATE.
    kivo::app::mainpump_run_until([&] { return false; }, 50);
    std::vector<Sent> first = sent();
    ASSERT_EQ(first.size(), 1u);
    // An offscreen page as large as the owner says (rounded).
    EXPECT_EQ(first[0].text(), rec_text(WEB_CMD_CREATE, 1, 320, 200, 0));
    EXPECT_EQ(first[0].payload, "file:///page.html");

    // Keys: down, then its character; the flags translated bit by bit.
    key("key", 'a', 1 + 2, 'a');
    EXPECT_EQ(texts(), (std::vector<std::string>{rec_text(WEB_CMD_KEY, 1, 'a', 128 + 2, 0),
                                                 rec_text(WEB_CMD_KEY, 3, 'a', 128 + 2, 0)}));
    const struct {
        long mods;
        int flags;
    } flags[] = {{4, 4}, {8, 8}, {16, 16}, {32, 64}, {64, 32}, {128, 8}, {256, 1}, {512 + 1024, 0}};
    for (const auto &f : flags) {
        SCOPED_TRACE(f.mods);
        key("keyup", 'a', f.mods, 'a');
        EXPECT_EQ(texts(), std::vector<std::string>{rec_text(WEB_CMD_KEY, 2, 'a', f.flags, 0)});
    }
    // A named key travels as its X keysym (the up arrow).
    key("key", kivo_keycode_from_juce_keycode(juce::KeyPress::upKey), 0, 30);
    const std::vector<Sent> arrow = sent();
    ASSERT_EQ(arrow.size(), 2u);
    EXPECT_EQ(arrow[0].h.b, 0xff52);
    EXPECT_EQ(arrow[0].payload, "");

    // Buttons: left before right; a press without a button bit sends nothing.
    mouse("mousedown", 10.9, -3.7, 16 + 32);
    mouse("mouseup", 10, 20, 64 + 2);
    mouse("mousedown", 10, 20, 2);
    // Modifiers 16 and 32 translate to flags 16 and 64, as in the key table.
    const int lr = (16 | 64) << 16;
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           rec_text(WEB_CMD_MOUSE, WEB_MOUSE_DOWN, 10, -3, 0 | 1 << 8 | lr),
                           rec_text(WEB_CMD_MOUSE, WEB_MOUSE_DOWN, 10, -3, 2 | 1 << 8 | lr),
                           rec_text(WEB_CMD_MOUSE, WEB_MOUSE_UP, 10, 20, 1 | 1 << 8 | (32 | 2) << 16),
                       }));
    // Enter and drag both go out as MOVE records; the wheel deltas are multiplied by 10 and
    // truncated, so 0.25 gives 2 and -1.5 gives -15.
    mouse("mouseenter", 1.5, 2.5, 0);
    mouse("mousedrag", 3, 4, 16);
    mouse("mouseleave", 5, 6, 0);
    wheel(0.25, -1.5);
    object_method(browser, gensym("focusgained"));
    object_method(browser, gensym("focuslost"));
    object_method(browser, gensym("resized"));
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           rec_text(WEB_CMD_MOUSE, WEB_MOUSE_MOVE, 1, 2, 0),
                           rec_text(WEB_CMD_MOUSE, WEB_MOUSE_MOVE, 3, 4, 16 << 16),
                           rec_text(WEB_CMD_MOUSE, WEB_MOUSE_LEAVE, 5, 6, 0),
                           rec_text(WEB_CMD_WHEEL, 2, -15, 5, 5),
                           rec_text(WEB_CMD_FOCUS, 1, 0, 0, 0),
                           rec_text(WEB_CMD_FOCUS, 0, 0, 0, 0),
                           rec_text(WEB_CMD_RESIZE, 320, 200, 0, 0),
                       }));

    // A second "loadurl" navigates the same page.
    object_method(browser, gensym("loadurl"), gensym("file:///other.html"));
    kivo::app::mainpump_run_until([&] { return false; }, 50);
    const std::vector<Sent> nav = sent();
    ASSERT_EQ(nav.size(), 1u);
    EXPECT_EQ(nav[0].h.type, static_cast<uint32_t>(WEB_CMD_LOAD));
    EXPECT_EQ(nav[0].payload, "file:///other.html");

    // Freeing closes the page.
    const uint32_t view = first[0].h.view;
    object_free(browser);
    browser = nullptr;
    const std::vector<Sent> closed = sent();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].h.type, static_cast<uint32_t>(WEB_CMD_CLOSE));
    EXPECT_EQ(closed[0].h.view, view);
}

TEST_F(KivoCefBrowserTest, WithoutTheEngineALoadIsRefusedAloud) {
    // Set after SetUp, so only this load sees the missing module.
    setenv("KIVO_WEB_MODULE", "/nonexistent/kivo_webkit.so", 1);
    kivo::test::PostCapture posts;
    object_method(browser, gensym("loadurl"), gensym("file:///page.html"));
    kivo::app::mainpump_run_until([] { return false; }, 30);
    EXPECT_TRUE(sent().empty());
    const std::vector<std::string> errors = posts.texts(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("the web engine is not available"), std::string::npos) << errors[0];
}

TEST_F(KivoCefBrowserTest, AnOwnersSizeBeyondAnyScreenIsBounded) {
    // NaN for the height leaves no usable size, so CREATE falls back to 360 by 240.
    rec.view = {0, 0, 1e12, std::nan("")};
    ASSERT_NE(load(browser, "file:///page.html"), 0u);
    EXPECT_EQ(created.text(), rec_text(WEB_CMD_CREATE, 1, 360, 240, 0)); // no usable size: the default
    object_method(browser, gensym("resized"));
    EXPECT_TRUE(sent().empty());
    // A huge negative height sends no resize either.
    rec.view = {0, 0, 1e12, -1e300};
    object_method(browser, gensym("resized"));
    EXPECT_TRUE(sent().empty());
    // A finite height of 50 lets the resize through, with the width clamped from 1e12 to 16384.
    rec.view = {0, 0, 1e12, 50};
    object_method(browser, gensym("resized"));
    EXPECT_EQ(texts(), std::vector<std::string>{rec_text(WEB_CMD_RESIZE, 16384, 50, 0, 0)});
}

TEST_F(KivoCefBrowserTest, ALoadWithoutAUrlLoadsTheEmptyOneAndAnObjectFreedUnloadedSendsNothing) {
    // A null url still creates the page, with an empty payload.
    ASSERT_NE(load(browser, nullptr), 0u);
    EXPECT_EQ(created.payload, "");
    // A second browser for the same owner that never loads sends no CLOSE when it is freed.
    t_object *idle = static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivocefbrowser"), owner));
    ASSERT_NE(idle, nullptr);
    object_free(idle);
    EXPECT_TRUE(sent().empty());
}

TEST_F(KivoCefBrowserTest, FramesReachTheOwnerAndAFreeInsideAPaintEndsTheCalls) {
    const uint32_t view = load(browser, "file:///page.html");
    ASSERT_NE(view, 0u);
    const int w = 64, h = 48;
    // A full-frame rectangle with a new memfd; one paint and one FRAME_ACK are expected from it.
    ASSERT_TRUE(frame(view, w, h, {0, 0, w, h}, 0xff11c853, true));
    ASSERT_TRUE(kivo::app::mainpump_run_until([&] { return rec.paints.size() == 1; }, 3000));
    const Paint &p = rec.paints[0];
    EXPECT_EQ(p.data, browser); // the word that tells an owner's pages apart
    EXPECT_EQ(p.popup, 0);
    ASSERT_EQ(p.count, 1);
    EXPECT_EQ(p.rects[0].x, 0);
    EXPECT_EQ(p.rects[0].width, w);
    EXPECT_EQ(p.rects[0].height, h);
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.height, h);
    EXPECT_EQ(p.centre, 0xff11c853u);
    std::vector<Sent> acks = sent();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].h.type, static_cast<uint32_t>(WEB_CMD_FRAME_ACK));

    // The owner frees the object inside the next paint; the frames after it
    // reach nobody.
    rec.freeInPaint = browser;
    browser = nullptr;
    // The first frame has two rectangles and reuses the memfd; its paint frees the browser, so the
    // two frames after it must not be painted.
    ASSERT_TRUE(frame(view, w, h, {0, 0, 8, 8, 16, 16, 4, 4}, 0xff1428dc, false));
    ASSERT_TRUE(frame(view, w, h, {0, 0, 8, 8}, 0xff1428dc, false));
    ASSERT_TRUE(frame(view, w, h, {0, 0, 8, 8}, 0xff1428dc, true));
    kivo::app::mainpump_run_until([&] { return false; }, 100);
    ASSERT_EQ(rec.paints.size(), 2u);
    EXPECT_EQ(rec.paints[1].count, 2);
    EXPECT_EQ(rec.paints[1].centre, 0xff1428dcu);
    std::vector<std::string> after = texts();
    // The page closes as the object goes; the paint it was in is answered.
    EXPECT_EQ(after, (std::vector<std::string>{rec_text(WEB_CMD_CLOSE, 0, 0, 0, 0),
                                               rec_text(WEB_CMD_FRAME_ACK, 0, 0, 0, 0)}));
}

// Here the free comes before any paint at all, while the frame may still sit in the queue for the
// main thread.
TEST_F(KivoCefBrowserTest, FramesStillOnTheirWayWhenTheObjectIsFreedReachNobody) {
    const uint32_t view = load(browser, "file:///page.html");
    ASSERT_NE(view, 0u);
    ASSERT_TRUE(frame(view, 32, 32, {0, 0, 32, 32}, 0xff11c853, true));
    // The reader thread has the frame queued for the main thread by now or soon.
    ::usleep(20000);
    object_free(browser);
    browser = nullptr;
    kivo::app::mainpump_run_until([&] { return false; }, 100);
    EXPECT_TRUE(rec.paints.empty());
}

} // namespace unit_web_kivocefbrowser
