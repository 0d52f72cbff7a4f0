// The control boxes in a real window, as a user meets them: a locked view
// of a patcher opened in a window, the pointer moved and clicked through
// the X test extension, and what the screen shows read back from the X
// server. A toggle clicked shows its X and sends 1, at zoom 1 and 2; a
// number box dragged upward counts up one step per screen pixel; an
// attribute control typed into sends its attribute's new value.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <optional>
#include <string>

#include "../patcherview/pv_fixture.h"
#include "kivo/jaccess.h"
#include "uicontrols_catch.h"
#include "x11_pixels.h"
#include "xtest_input.h"

namespace {

using kivo::test::uicontrols::caught;
using kivo::test::uicontrols::value_of;

class UiControlsWindow : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        kivo::test::uicontrols::setup_once();
        caught().clear();
        dpy = kivo::test::xtest_open();
        ASSERT_NE(dpy, nullptr) << "no display with the X test extension";
        windows_before = viewable_windows();
    }
    void TearDown() override {
        PatcherViewTest::TearDown();
        if (dpy) {
            // The window gone from the screen before the next test opens
            // one in the same place.
            pump_until([&] { return viewable_windows() <= windows_before; });
            kivo::test::xtest_move(dpy, 1400, 880); // out of the way of the next test
            XCloseDisplay(dpy);
        }
    }
    // The top-level windows that show on the screen.
    int viewable_windows() {
        XSync(dpy, False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        int count = 0;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; ++i) {
                XWindowAttributes a{};
                if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable) ++count;
            }
            if (children) XFree(children);
        }
        return count;
    }
    int windows_before = 0;
    int dx = 0, dy = 0; // the screen's offset from the view's answer

    // Zooms about the canvas's top left corner, which stays in place, so
    // that the boxes stay in the window.
    void zoom_to(t_object *v, double zoom) {
        pvprobe_zoomto(v, zoom, 1, 0, 0);
        settle(v);
    }
    // The screen point of a canvas point: the view's answer, moved by the
    // offset that calibrate() measured.
    void screen_of(t_object *v, double cx, double cy, int &sx, int &sy) {
        double x = 0, y = 0;
        patcherview_canvas_to_screen(v, cx, cy, &x, &y);
        sx = static_cast<int>(std::lround(x)) + dx;
        sy = static_cast<int>(std::lround(y)) + dy;
    }
    // The view measures the screen from where the UI library believes its
    // window is, which a window manager's reparenting can leave stale by
    // the height of the title bar. Finds the number box's white face on
    // the screen near where the view puts it and keeps the difference.
    bool calibrate(t_object *v, t_object *number) {
        dx = dy = 0;
        t_rect r{};
        jbox_get_patching_rect(number, &r);
        int left = 0, top = 0, right = 0, bottom = 0;
        screen_of(v, r.x, r.y, left, top);
        screen_of(v, r.x + r.width, r.y + r.height, right, bottom);
        const int probe_x = right - 6, probe_y = bottom - 4; // right of the number's text
        auto white = [&](int x, int y) { return pixel(x, y) == 0xffffffu; };
        for (int d = -60; d <= 60; ++d) {
            if (!white(probe_x, top + 2 + d) || white(probe_x, top + d)) continue;
            // The face's top edge; its left edge on the same row.
            for (int e = -30; e <= 30; ++e) {
                if (!white(left + 2 + e, probe_y + d) || white(left + e, probe_y + d)) continue;
                dx = e;
                dy = d;
                return true;
            }
        }
        return false;
    }
    // The centre of a box on the screen.
    void centre_of(t_object *v, t_object *box, int &sx, int &sy) {
        t_rect r{};
        jbox_get_patching_rect(box, &r);
        screen_of(v, r.x + r.width / 2, r.y + r.height / 2, sx, sy);
    }
    std::optional<uint32_t> pixel(int sx, int sy) {
        return kivo::test::x11_window_pixel(DefaultRootWindow(dpy), sx, sy);
    }
    void move(int x, int y) {
        kivo::test::xtest_move(dpy, x, y);
        pump(30);
    }
    void button(bool down) {
        kivo::test::xtest_button(dpy, down);
        pump(30);
    }
    void key(KeySym sym) {
        kivo::test::xtest_key(dpy, sym);
        pump(30);
    }
    static bool dark(std::optional<uint32_t> p) {
        if (!p) return false;
        const uint32_t r = *p >> 16 & 0xff, g = *p >> 8 & 0xff, b = *p & 0xff;
        return r + g + b < 3 * 100;
    }
    static bool light(std::optional<uint32_t> p) {
        if (!p) return false;
        const uint32_t r = *p >> 16 & 0xff, g = *p >> 8 & 0xff, b = *p & 0xff;
        return r + g + b > 3 * 200;
    }

    // A locked view in a window on a toggle, a number box and an attribute
    // control of "level", each feeding a catcher.
    t_object *open_window() {
        const std::string json = kivo::test::pv::patcher_json(
            {{"obj-1", "", 60, 60, 24, 24, 1, 1, "", "toggle"},
             {"obj-2", "", 160, 60, 50, 22, 1, 1, "", "number"},
             {"obj-3", "uicatch", 60, 200, 60, 22, 1, 0},
             {"obj-4", "", 60, 120, 160, 22, 1, 1, R"(,"attr":"level")", "attrui"}},
            {{"obj-1", 0, "obj-3", 0}, {"obj-2", 0, "obj-3", 0}, {"obj-4", 0, "obj-3", 0}});
        p = load(json);
        if (!p) return nullptr;
        object_method(p, gensym("vis"));
        t_object *v = jpatcher_get_firstview(p);
        if (!v) return nullptr;
        if (!pump_until([&] { return object_attr_getlong(v, gensym("visible")) == 1; })) return nullptr;
        object_attr_setlong(v, gensym("locked"), 1);
        settle(v);
        pump(200);
        if (!pump_until([&] { return calibrate(v, box(p, "obj-2")); })) return nullptr;
        pump(100);
        return v;
    }

    Display *dpy = nullptr;
    t_object *p = nullptr;
};

TEST_F(UiControlsWindow, AClickFlipsTheToggleOnScreenAtZoomOneAndTwo) {
    t_object *v = open_window();
    ASSERT_NE(v, nullptr);
    t_object *toggle = box(p, "obj-1");
    ASSERT_EQ(object_classname(jbox_get_object(toggle)), gensym("toggle"));
    for (double zoom : {1.0, 2.0}) {
        SCOPED_TRACE(zoom);
        zoom_to(v, zoom);
        pump(200);
        int x = 0, y = 0;
        centre_of(v, toggle, x, y);
        ASSERT_TRUE(light(pixel(x, y))) << "an off toggle is empty in its middle";
        caught().clear();
        move(x, y);
        button(true);
        button(false);
        ASSERT_TRUE(pump_until([&] { return !caught().empty(); })) << "the click sent nothing";
        EXPECT_EQ(caught(), std::vector<std::string>{"i 1"});
        EXPECT_TRUE(pump_until([&] { return dark(pixel(x, y)); })) << "no X drawn where the lines cross";
        // A second click turns it off again.
        button(true);
        button(false);
        ASSERT_TRUE(pump_until([&] { return caught().size() == 2; }));
        EXPECT_EQ(caught().back(), "i 0");
        EXPECT_TRUE(pump_until([&] { return light(pixel(x, y)); }));
    }
}

TEST_F(UiControlsWindow, DraggingANumberUpCountsUpOneStepAPixel) {
    t_object *v = open_window();
    ASSERT_NE(v, nullptr);
    t_object *number = box(p, "obj-2");
    ASSERT_EQ(object_classname(jbox_get_object(number)), gensym("number"));
    for (double zoom : {1.0, 2.0}) {
        SCOPED_TRACE(zoom);
        zoom_to(v, zoom);
        pump(100);
        t_atom zero;
        atom_setlong(&zero, 0);
        object_method_typed(jbox_get_object(number), gensym("set"), 1, &zero, nullptr);
        caught().clear();
        int x = 0, y = 0;
        centre_of(v, number, x, y);
        move(x, y);
        button(true);
        for (int i = 1; i <= 12; ++i) move(x, y - 2 * i);
        button(false);
        pump(50);
        EXPECT_EQ(value_of(number), "24") << "24 pixels up";
        ASSERT_FALSE(caught().empty());
        EXPECT_EQ(caught().back(), "i 24");
        // Each step on the way was sent, rising.
        EXPECT_EQ(caught().front(), "i 2");
    }
}

// A click then typed digits and Return set the number and send it;
// Escape drops an entry; unlocked, the keys leave the number alone.
TEST_F(UiControlsWindow, TypingIntoANumberAfterAClick) {
    t_object *v = open_window();
    ASSERT_NE(v, nullptr);
    t_object *number = box(p, "obj-2");
    int x = 0, y = 0;
    centre_of(v, number, x, y);
    move(x, y);
    button(true);
    button(false);
    for (KeySym k : {XK_minus, XK_4, XK_2, XK_Return}) key(k);
    ASSERT_TRUE(pump_until([&] { return !caught().empty(); })) << "Return sent nothing";
    EXPECT_EQ(caught(), std::vector<std::string>{"i -42"});
    EXPECT_EQ(value_of(number), "-42");

    for (KeySym k : {XK_7, XK_Escape, XK_Return}) key(k);
    pump(50);
    EXPECT_EQ(value_of(number), "-42") << "Escape dropped the entry";

    object_attr_setlong(v, gensym("locked"), 0);
    settle(v);
    caught().clear();
    for (KeySym k : {XK_5, XK_Return}) key(k);
    pump(50);
    EXPECT_EQ(value_of(number), "-42");
    EXPECT_TRUE(caught().empty());
}

// An attribute control shows its attribute's name; a click then typed
// text and Return show the value and send "<attr> <value...>"; a value that
// arrives at its inlet is shown and sent by nothing but "bang".
TEST_F(UiControlsWindow, TypingIntoAnAttributeControlSendsTheAttribute) {
    t_object *v = open_window();
    ASSERT_NE(v, nullptr);
    t_object *control = box(p, "obj-4");
    ASSERT_EQ(object_classname(jbox_get_object(control)), gensym("attrui"));
    t_rect r{};
    jbox_get_patching_rect(control, &r);
    // Text in the value's part, right of the name "level" (drawn in the
    // highlight colour while the control has the keys).
    auto text_in_value = [&] {
        int n = 0;
        for (int cx = static_cast<int>(r.x) + 44; cx < static_cast<int>(r.x + r.width) - 2; ++cx)
            for (int cy = static_cast<int>(r.y + r.height / 2) - 2; cy <= static_cast<int>(r.y + r.height / 2) + 2; cy += 2) {
                int sx = 0, sy = 0;
                screen_of(v, cx, cy, sx, sy);
                n += light(pixel(sx, sy)) ? 0 : 1;
            }
        return n;
    };
    EXPECT_EQ(text_in_value(), 0) << "no value yet";
    int x = 0, y = 0;
    screen_of(v, r.x + r.width * 0.75, r.y + r.height / 2, x, y);
    caught().clear();
    move(x, y);
    button(true);
    button(false);
    for (KeySym k : {XK_4, XK_2, XK_space, XK_x, XK_Return}) key(k);
    ASSERT_TRUE(pump_until([&] { return !caught().empty(); })) << "Return sent nothing";
    EXPECT_EQ(caught(), std::vector<std::string>{"a level 42 x"});
    EXPECT_TRUE(pump_until([&] { return text_in_value() > 10; })) << "the value is not shown";

    // A value from the inlet is shown, not sent; "bang" sends it.
    caught().clear();
    object_method_long(jbox_get_object(control), gensym("int"), 5, nullptr);
    pump(50);
    EXPECT_TRUE(caught().empty());
    object_method(jbox_get_object(control), gensym("bang"));
    EXPECT_EQ(caught(), std::vector<std::string>{"a level 5"});
}

} // namespace
