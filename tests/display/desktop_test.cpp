// Desktop windows, mouse, monitors and popup menus on a virtual X server:
// what reaches the screen is read back from X, and clicks, keys and pointer
// moves are made through the X test extension, as a user would make them.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/mainthread_internal.h"
#include "graphics/jdesktop_x11.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/kivo.h"
#include "x11_pixels.h"

namespace {

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

bool have_display() {
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

bool pump_until(const std::function<bool()> &done, double ms = 5000) {
    return kivo::app::mainpump_run_until(done, ms);
}

// An object that paints a window red and records the mouse messages.
struct Owner {
    t_object ob;
    long paints;
    long downs;
    long modifiers;
    double x, y;
};
t_class *s_owner_class = nullptr;

void owner_paint(Owner *o, t_jdesktopui *w) {
    t_jgraphics *g = jdesktopui_get_jgraphics(w);
    if (!g) return;
    jgraphics_set_source_rgba(g, 1, 0, 0, 1);
    jgraphics_rectangle(g, 0, 0, 1000, 1000);
    jgraphics_fill(g);
    ++o->paints;
}
void owner_mousedown(Owner *o, t_jdesktopui *, long modifiers, double x, double y) {
    ++o->downs;
    o->modifiers = modifiers;
    o->x = x;
    o->y = y;
}

Owner *new_owner() {
    if (!s_owner_class) {
        t_class *c = class_new("desktoptest_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void (*)()>(owner_paint)), "paint", AT_CANT, 0);
        class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void (*)()>(owner_mousedown)), "mousedown", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        s_owner_class = c;
    }
    auto *o = static_cast<Owner *>(object_alloc(s_owner_class));
    o->paints = o->downs = o->modifiers = 0;
    return o;
}

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
        XSetErrorHandler(ignore_x_error);
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        int ev = 0, er = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(dpy, &ev, &er, &major, &minor));
    }
    void TearDown() override {
        if (dpy) XCloseDisplay(dpy);
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, CurrentTime);
        XFlush(dpy);
    }
    void click_at(int x, int y) {
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XFlush(dpy);
    }
    Display *dpy = nullptr;
};

TEST_F(Desktop, WindowPaintsWhereItWasPutAndReportsClicks) {
    Owner *o = new_owner();
    t_rect r{50.5, 60.4, 100, 80};
    t_jdesktopui *w = jdesktopui_new(&o->ob, JDESKTOPUI_FLAGS_FIRSTFLAG, &r);
    ASSERT_NE(w, nullptr);
    t_rect got{};
    jdesktopui_getrect(w, &got);
    EXPECT_EQ(got.x, 51); // halves round upward
    EXPECT_EQ(got.y, 60);
    EXPECT_EQ(got.width, 100);
    jdesktopui_setvisible(w, 1);
    const unsigned long root = DefaultRootWindow(dpy);
    EXPECT_TRUE(pump_until([&] { return kivo::test::x11_window_pixel(root, 100, 100) == 0xff0000u; }))
        << "the window's red never reached the screen";
    EXPECT_GT(o->paints, 0);
    EXPECT_EQ(jdesktopui_get_jgraphics(w), nullptr); // only while painting

    key(XK_Shift_L, true);
    click_at(61, 70);
    key(XK_Shift_L, false);
    EXPECT_TRUE(pump_until([&] { return o->downs == 1; }));
    EXPECT_EQ(o->modifiers, 18);
    EXPECT_EQ(o->x, 10);
    EXPECT_EQ(o->y, 10);

    // Super is our control: with the left button, a popup-menu click.
    key(XK_Super_L, true);
    bool super = false;
    EXPECT_TRUE(kivo_x11_query_keys(&super, nullptr));
    EXPECT_TRUE(super) << "the server's keymap gives Super no Mod4";
    click_at(70, 80);
    EXPECT_TRUE(pump_until([&] { return o->downs == 2; }));
    key(XK_Super_L, false);
    EXPECT_EQ(o->modifiers, 148);
    EXPECT_EQ(o->x, 19);

    jdesktopui_destroy(w);
    object_free(o);
}

uint32_t g_now = 1000;
uint32_t fake_now() { return g_now; }

TEST_F(Desktop, FadesRunOnTheirClock) {
    jdesktopui_clock_set(fake_now);
    t_rect r{10, 10, 20, 20};
    t_jdesktopui *w = jdesktopui_new(nullptr, JDESKTOPUI_FLAGS_FIRSTFLAG, &r);
    jdesktopui_setfadetimes(w, 300, 100);

    jdesktopui_setvisible(w, 1);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->opacity, 0.0f);
    EXPECT_EQ(w->fadeEndTime, 1300u);
    w->fadeStep(1150);
    EXPECT_FLOAT_EQ(w->opacity, 0.5f);

    // Showing again half-way: the rest of the way takes half the time.
    g_now = 2000;
    jdesktopui_setvisible(w, 1);
    EXPECT_EQ(w->fadeEndTime, 2150u);
    w->fadeStep(5000);
    EXPECT_EQ(w->opacity, 1.0f);
    // Fully shown: a second show does nothing.
    jdesktopui_setvisible(w, 1);
    EXPECT_EQ(w->fadeEndTime, 2150u);

    // A fade-out starts from full opacity and ends hidden.
    jdesktopui_setvisible(w, 0);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->fadeEndTime, 2100u);
    w->fadeStep(2050);
    EXPECT_FLOAT_EQ(w->opacity, 0.5f);
    w->fadeStep(2100);
    EXPECT_FALSE(w->isVisible());

    // Without a fade-out time, hiding is at once, even during a fade-in.
    jdesktopui_setfadetimes(w, 300, 0);
    jdesktopui_setvisible(w, 1);
    w->fadeStep(2100);
    ASSERT_LT(w->opacity, 1.0f);
    jdesktopui_setvisible(w, 0);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->isTimerRunning());

    jdesktopui_destroy(w);
    jdesktopui_clock_set(nullptr);
}

TEST_F(Desktop, MonitorsAndThePointer) {
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    ASSERT_GE(jmonitor_getnumdisplays(), 1);
    t_rect r{};
    jmonitor_getdisplayrect(0, 0, &r);
    EXPECT_EQ(r.width, sw);
    EXPECT_EQ(r.height, sh);
    jmonitor_getdisplayrect(1, jmonitor_getnumdisplays(), &r);
    EXPECT_EQ(r.width, 0);
    jmonitor_getdisplayrect_forpoint(0, t_pt{sw - 0.5, sh - 0.5}, &r);
    EXPECT_EQ(r.width, sw);
    jmonitor_getdisplayrect_foralldisplays(1, &r);
    EXPECT_GT(r.width, 0);

    jmouse_setposition_global(123, 45);
    int x = 0, y = 0;
    EXPECT_TRUE(pump_until([&] {
        jmouse_getposition_global(&x, &y);
        return x == 123 && y == 45;
    }));
    jmouse_getposition_global(nullptr, nullptr);
}

// Watches the screen from another thread for the menu window, then points
// at its first item.
struct MenuWatch {
    juce::Rectangle<int> expected; // where the menu must open, and its size
    std::atomic<bool> found{false};
    std::atomic<int> foundX{-1}, foundY{-1};
    std::atomic<bool> stop{false};

    void run() {
        Display *d = XOpenDisplay(nullptr);
        if (!d) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (!stop && std::chrono::steady_clock::now() < until) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
                for (unsigned int i = 0; i < n && !found; ++i) {
                    XWindowAttributes a;
                    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
                    if (a.width == expected.getWidth() && a.height == expected.getHeight()) {
                        foundX = a.x;
                        foundY = a.y;
                        found = true;
                    }
                }
                if (children) XFree(children);
            }
            if (found) {
                // Over the first item, then a little further, so the menu
                // sees the pointer move there.
                const int px = foundX + 20, py = foundY + 8;
                XTestFakeMotionEvent(d, -1, px, py, CurrentTime);
                XFlush(d);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                XTestFakeMotionEvent(d, -1, px + 2, py + 1, CurrentTime);
                XFlush(d);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!stop) {
            // Give up: a click far away dismisses the menu.
            XTestFakeMotionEvent(d, -1, 0, 0, CurrentTime);
            XTestFakeButtonEvent(d, 1, True, CurrentTime);
            XTestFakeButtonEvent(d, 1, False, CurrentTime);
            XFlush(d);
        }
        XCloseDisplay(d);
    }
};

struct Hovered {
    std::string text;
    int id = -1;
};
void on_hover(void *ud, const char *text, int id, int, int, int, void *) {
    auto *h = static_cast<Hovered *>(ud);
    if (id == 0) return;
    h->text = text;
    h->id = id;
    jpopupmenu_closeall();
}

// A menu 100 pixels above the work area's bottom, where there is more room
// above: attached to a point it slides up onto the bottom; below a
// 20-pixel-high rectangle it opens above the rectangle. Pointing at the
// first item reports it, and the report closes the menu.
TEST_F(Desktop, MenusOpenWhereTheAttachmentRulePutsThem) {
    t_rect work{};
    jmonitor_getdisplayrect(1, 0, &work);
    const juce::Rectangle<int> area(static_cast<int>(work.x), static_cast<int>(work.y),
                                    static_cast<int>(work.width), static_cast<int>(work.height));
    std::unique_ptr<t_jpopupmenu, void (*)(t_jpopupmenu *)> menu(jpopupmenu_create(), jpopupmenu_destroy);
    t_jpopupmenu *m = menu.get();
    jpopupmenu_setstandardstyle(m, 1, 0, 0);
    for (int i = 1; i <= 12; ++i)
        jpopupmenu_additem(m, i, ("Item " + std::to_string(i)).c_str(), nullptr, 0, 0, nullptr);
    const juce::Rectangle<int> size = jpopupmenu_getsize(m);
    ASSERT_GT(size.getHeight(), 150);
    const int y = area.getBottom() - 100;

    for (const bool point : {true, false}) {
        SCOPED_TRACE(point ? "point" : "rectangle");
        const juce::Rectangle<int> target(100, y, point ? 1 : 60, point ? 1 : 20);
        const auto want = jpopupmenu_place(area, target, size.getWidth(), size.getHeight());
        EXPECT_EQ(want.y, point ? area.getBottom() - size.getHeight() - 6 : y - size.getHeight());

        // The pointer away from where either menu opens.
        XTestFakeMotionEvent(dpy, -1, 0, 0, CurrentTime);
        XSync(dpy, False);
        MenuWatch watch;
        watch.expected = {want.x, want.y, size.getWidth(), size.getHeight()};
        Hovered hovered;
        jpopupmenu_setitemcallback(on_hover, &hovered);
        std::thread t([&] { watch.run(); });
        const int chosen = point ? jpopupmenu_popup(m, t_pt{100, static_cast<double>(y)}, 0)
                                 : jpopupmenu_popup_belowrect(m, t_rect{100, static_cast<double>(y), 60, 20}, 0);
        watch.stop = true;
        t.join();
        jpopupmenu_setitemcallback(nullptr, nullptr);

        EXPECT_EQ(chosen, 0);
        ASSERT_TRUE(watch.found) << "no menu window of " << size.getWidth() << " x " << size.getHeight();
        EXPECT_EQ(watch.foundX, want.x);
        EXPECT_EQ(watch.foundY, want.y);
        EXPECT_EQ(hovered.text, "Item 1");
        EXPECT_EQ(hovered.id, 1);
    }
}

} // namespace
