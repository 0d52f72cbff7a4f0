// The device view on a virtual X server: a patcher view whose window is a
// "hostwind", shown clipped inside a fake host's plain X window, placed by
// "devicerects", moved while shown, hidden and shown again; bad placements
// and a handle that names no window.
#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>
#include <cstdint>
#include <optional>

#include "kivo/jaccess.h"
#include "kivo/jpatcher.h"
#include "patcherview/pv_fixture.h"
#include "windows/hostwind.h"
#include "x11_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using kivo::test::pv::patcher_json;

t_symbol *S(const char *s) { return gensym(s); }

// The host: a plain X window of one colour, on a connection of its own.
struct FakeHost {
    Display *dpy = nullptr;
    Window window = 0;
    static constexpr unsigned long kColour = 0x2050a0;

    FakeHost() {
        dpy = XOpenDisplay(nullptr);
        if (!dpy) return;
        window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 200, 150, 500, 400, 0, 0, kColour);
        XSelectInput(dpy, window, ExposureMask | StructureNotifyMask);
        XMapWindow(dpy, window);
        XFlush(dpy);
        for (XEvent e;;) {
            XNextEvent(dpy, &e);
            if (e.type == MapNotify) break;
        }
    }
    ~FakeHost() {
        if (!dpy) return;
        if (window) XDestroyWindow(dpy, window);
        XCloseDisplay(dpy);
    }
    // The colour the host window shows at (x, y), as 0xRRGGBB.
    std::optional<uint32_t> pixel(int x, int y) const { return kivo::test::x11_window_pixel(window, x, y); }
};

bool near(std::optional<uint32_t> got, uint32_t want) {
    if (!got) return false;
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((*got >> shift) & 0xff), b = static_cast<int>((want >> shift) & 0xff);
        if (std::abs(a - b) > 3) return false;
    }
    return true;
}

class HostWind : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        hostwind_initclass();
        // A patcher whose background is one clear colour: (0.8, 0.2, 0.2).
        patcher = load(patcher_json({}, {}, R"(,"bgcolor":[0.8,0.2,0.2,1.0],"editing_bgcolor":[0.8,0.2,0.2,1.0])"));
        ASSERT_NE(patcher, nullptr);
        object_attr_setlong(patcher, S("locked"), 1);
        view = make_view(patcher, "hostwind");
        ASSERT_NE(view, nullptr);
        object_method(view, S("getwind"), &wind);
        ASSERT_NE(wind, nullptr);
        ASSERT_EQ(object_classname(wind), S("hostwind"));
    }

    t_hostwind *hw() const { return reinterpret_cast<t_hostwind *>(wind); }

    t_kivo_err set_rects(std::initializer_list<double> v) {
        std::vector<t_atom> av(v.size());
        size_t i = 0;
        for (double d : v) atom_setlong(&av[i++], static_cast<t_atom_long>(d));
        return object_attr_setvalueof(wind, S("devicerects"), static_cast<long>(av.size()), av.data());
    }

    void show(unsigned long handle) {
        object_attr_setobj(wind, S("windowhandle"), reinterpret_cast<t_object *>(static_cast<uintptr_t>(handle)));
        object_method(view, S("vis"));
        pump_until([&] { return hw()->component && hw()->component->getHolder() &&
                                hw()->component->getHolder()->isShowing(); });
    }

    t_object *patcher = nullptr;
    t_object *view = nullptr;
    t_object *wind = nullptr;
};

TEST_F(HostWind, TheDeviceShowsClippedInsideTheHostWindow) {
    FakeHost host;
    if (!host.dpy) GTEST_SKIP() << "no display";
    ASSERT_EQ(set_rects({10, 20, 300, 200, 0, 50, 300, 100}), KIVO_ERR_NONE);
    show(host.window);
    HostDeviceComponent *dc = hw()->component;
    ASSERT_NE(dc, nullptr);
    HostDeviceCompHolder *holder = dc->getHolder();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->getParentWindow(), host.window);
    EXPECT_EQ(holder->getBounds(), juce::Rectangle<int>(10, 70, 300, 100)) << "the visible part in host content";
    ASSERT_NE(dc->getContent(), nullptr);
    EXPECT_EQ(dc->getContent()->getBounds(), juce::Rectangle<int>(0, -50, 300, 200)) << "rows 50 to 149 show";
    t_rect r{};
    EXPECT_EQ(reinterpret_cast<long>(object_method(wind, S("getrect"), &r)), -1);

    // What the host window shows: the patcher's background inside the
    // device's visible part, its own colour just above it.
    const uint32_t bg = 0xcc3333;
    EXPECT_TRUE(pump_until([&] { return near(host.pixel(10, 70), bg); })) << std::hex << host.pixel(10, 70).value_or(0);
    EXPECT_TRUE(near(host.pixel(10, 69), FakeHost::kColour)) << std::hex << host.pixel(10, 69).value_or(0);
    EXPECT_TRUE(near(host.pixel(309, 169), bg));
    EXPECT_TRUE(near(host.pixel(310, 169), FakeHost::kColour));

    // The host moves the device: the same child window follows.
    juce::Component::SafePointer<juce::Component> same(holder);
    ASSERT_EQ(set_rects({40, 20, 300, 200, 0, 50, 300, 100}), KIVO_ERR_NONE);
    pump(20);
    ASSERT_NE(same.getComponent(), nullptr) << "moved, not hidden";
    EXPECT_EQ(holder->getBounds(), juce::Rectangle<int>(40, 70, 300, 100));
    EXPECT_TRUE(pump_until([&] { return near(host.pixel(40, 70), bg) && near(host.pixel(39, 70), FakeHost::kColour); }));

    // Hidden and shown again: a fresh holder, the old child window gone.
    object_method(view, S("invis"));
    pump(20);
    EXPECT_EQ(same.getComponent(), nullptr);
    EXPECT_EQ(dc->getHolder(), nullptr);
    EXPECT_TRUE(pump_until([&] { return near(host.pixel(40, 70), FakeHost::kColour); })) << "nothing left in the host";
    show(host.window);
    ASSERT_NE(dc->getHolder(), nullptr);
    EXPECT_EQ(dc->getHolder()->getBounds(), juce::Rectangle<int>(40, 70, 300, 100));
}

// Placements that are not eight sound integers leave the device where it
// was, with an error; a handle that names no window shows the device in a
// window of its own.
TEST_F(HostWind, BadPlacementsAndHandlesAreRefused) {
    ASSERT_EQ(set_rects({10, 20, 300, 200, 0, 50, 300, 100}), KIVO_ERR_NONE);
    const juce::Rectangle<int> placed = hw()->component->getBounds();
    EXPECT_EQ(placed, juce::Rectangle<int>(10, 70, 300, 100));
    EXPECT_NE(set_rects({1, 2, 3, 4, 5, 6, 7}), KIVO_ERR_NONE);
    EXPECT_NE(set_rects({1, 2, 3, 4, 5, 6, 7, 8, 9}), KIVO_ERR_NONE);
    EXPECT_NE(set_rects({2147483648.0, 0, 300, 200, 0, 0, 300, 200}), KIVO_ERR_NONE);
    t_atom mixed[8];
    for (t_atom &a : mixed) atom_setlong(&a, 1);
    atom_setsym(mixed + 3, S("wide"));
    EXPECT_NE(object_attr_setvalueof(wind, S("devicerects"), 8, mixed), KIVO_ERR_NONE);
    EXPECT_EQ(hw()->component->getBounds(), placed);
    EXPECT_EQ(hw()->devicerects[0], 10);

    show(0x7ffffff0UL); // names no window of this server
    HostDeviceCompHolder *holder = hw()->component->getHolder();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->getParentWindow(), 0UL);
    EXPECT_TRUE(holder->isOnDesktop());
    object_method(view, S("invis"));
    pump(10);
    EXPECT_EQ(hw()->component->getHolder(), nullptr);
}

// The window messages a patcher view sends: rectangles, coordinates,
// iteration over every device window.
TEST_F(HostWind, WindowMessagesAnswerForTheDeviceComponent) {
    FakeHost host;
    if (!host.dpy) GTEST_SKIP() << "no display";
    ASSERT_EQ(set_rects({10, 20, 300, 200, 0, 0, 300, 200}), KIVO_ERR_NONE);
    show(host.window);
    HostDeviceComponent *dc = hw()->component;
    long sx = -1, sy = -1;
    object_method(wind, S("canvastoscreen"), &sx, &sy, 0.0, 0.0);
    const auto origin = dc->getScreenPosition();
    EXPECT_EQ(sx, origin.x);
    EXPECT_EQ(sy, origin.y);
    EXPECT_NE(object_method(wind, S("getsyswind")), nullptr);
    EXPECT_EQ(object_method(wind, S("getassoc")), view);

    t_rect to{10, 20, 120, 80};
    EXPECT_EQ(reinterpret_cast<long>(object_method(wind, S("setrect"), &to)), -1);
    pump(10);
    EXPECT_EQ(dc->getHolder()->getBounds(), juce::Rectangle<int>(10, 20, 120, 80)) << "the child window follows";

    struct Seen {
        long count = 0;
        t_object *view = nullptr;
    } seen;
    auto visit = +[](t_object *v, void *data, t_hostwind *, void *) -> long {
        auto *s = static_cast<Seen *>(data);
        ++s->count;
        s->view = v;
        return 0;
    };
    object_method(wind, S("iterate"), reinterpret_cast<void *>(visit), &seen);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.view, view);
    // Without the keyboard focus, handing it back to the host does nothing.
    object_method(wind, S("unselectdevice"));
}

} // namespace
