// What a user sees of a patcher window on a plain X server with a plain
// window manager and no compositing manager: the assistance bubble beside
// an outlet or an inlet while connecting, cords on the default background,
// the text typed into a new box, and where a subpatcher's window opens.
// The pointer and the keys go through the X test extension; what is checked
// is read back from the X server.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jwind.h"
#include "patcherview/canvas_probe.h"
#include "pv_fixture.h"
#include "x11_pixels.h"
#include "xtest_input.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::LineSpec;
using kivo::test::pv::patcher_json;

struct Rgb {
    int r, g, b;
    double luma() const { return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0; }
};
Rgb rgb(uint32_t c) { return {int(c >> 16) & 255, int(c >> 8) & 255, int(c) & 255}; }

// A mapped window's rectangle on the screen.
struct Area {
    int x = 0, y = 0, w = 0, h = 0;
};

class VisualTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        dpy = kivo::test::xtest_open();
        ASSERT_NE(dpy, nullptr) << "no display with the X test extension";
        root = DefaultRootWindow(dpy);
        move(5, 5);
    }
    void TearDown() override {
        if (dpy) {
            kivo::test::xtest_button(dpy, false);
            XCloseDisplay(dpy);
        }
        PatcherViewTest::TearDown();
    }

    // A patcher in a window of its own, unlocked when asked.
    t_object *open_window(const std::string &json, bool unlocked) {
        t_object *p = load(json);
        if (!p) return nullptr;
        object_method(p, gensym("vis"));
        t_object *v = jpatcher_get_firstview(p);
        if (!v) return nullptr;
        pump_until([&] { return object_attr_getlong(v, gensym("visible")) == 1; });
        if (unlocked) object_attr_setlong(v, gensym("locked"), 0);
        // The window manager may still move the window once it is mapped;
        // the pointer aims at where it finally is.
        t_rect last{-1, -1, 0, 0};
        for (int i = 0; i < 40; ++i) {
            pump(100);
            t_rect r{};
            object_attr_get_rect(v, gensym("rect"), &r);
            if (i >= 2 && r.x == last.x && r.y == last.y) break;
            last = r;
        }
        settle(v);
        return v;
    }

    // The screen point of a canvas point of the view (not scrolled).
    static void to_screen(t_object *v, double cx, double cy, int &sx, int &sy) {
        t_rect r{};
        object_attr_get_rect(v, gensym("rect"), &r);
        const double zoom = object_attr_getfloat(v, gensym("zoomfactor"));
        sx = static_cast<int>(std::lround(r.x + cx * (zoom > 0 ? zoom : 1)));
        sy = static_cast<int>(std::lround(r.y + cy * (zoom > 0 ? zoom : 1)));
    }

    void move(int x, int y) {
        kivo::test::xtest_move(dpy, x, y);
    }
    void button(bool down) {
        kivo::test::xtest_button(dpy, down);
    }
    void shot(const char *name) {
        if (!std::getenv("KIVO_VISUAL_SHOTS")) return;
        std::string cmd = std::string("import -window root /tmp/") + name + ".png";
        (void)std::system(cmd.c_str());
    }

    std::optional<uint32_t> pixel(int x, int y) { return kivo::test::x11_window_pixel(root, x, y); }

    // The screen's pixels in an area, row by row, as 0xRRGGBB (empty when
    // the area is not on the screen); one read for many pixels.
    std::vector<uint32_t> grab(const Area &a) {
        std::vector<uint32_t> out;
        XSync(dpy, False);
        XImage *image = XGetImage(dpy, root, a.x, a.y, static_cast<unsigned>(a.w), static_cast<unsigned>(a.h),
                                  AllPlanes, ZPixmap);
        if (!image) return out;
        auto channel = [](unsigned long pixel, unsigned long mask) -> uint32_t {
            if (!mask) return 0;
            int shift = 0;
            while (!((mask >> shift) & 1)) ++shift;
            return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / (mask >> shift));
        };
        out.reserve(static_cast<size_t>(a.w) * static_cast<size_t>(a.h));
        for (int y = 0; y < a.h; ++y)
            for (int x = 0; x < a.w; ++x) {
                const unsigned long px = XGetPixel(image, x, y);
                out.push_back(channel(px, image->red_mask) << 16 | channel(px, image->green_mask) << 8 |
                              channel(px, image->blue_mask));
            }
        XDestroyImage(image);
        return out;
    }

    // A double click where the pointer is.
    void double_click() { kivo::test::xtest_click(dpy, 2); }

    // Typed key by key, as plain keys (letters, digits and spaces).
    void type(const char *text) {
        for (const char *c = text; *c; ++c) {
            const char name[2] = {*c, 0};
            const KeySym sym = *c == ' ' ? XK_space : XStringToKeysym(name);
            kivo::test::xtest_key(dpy, sym);
            pump(20);
        }
    }

    // Small override-redirect windows (bubbles, tooltips) mapped on the
    // screen, as the X server has them.
    std::vector<Area> popups() {
        std::vector<Area> out;
        Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, root, &r, &parent, &children, &n)) return out;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(dpy, children[i], &a)) continue;
            if (a.map_state != IsViewable || !a.override_redirect) continue;
            if (a.width > 600 || a.height > 200) continue;
            out.push_back({a.x, a.y, a.width, a.height});
        }
        if (children) XFree(children);
        return out;
    }

    // The window's top-left corner on the screen.
    std::optional<std::pair<int, int>> window_origin(t_object *view) {
        t_object *wind = reinterpret_cast<t_patcherview *>(view)->wind;
        void *sys = wind ? jwind_getsyswind(reinterpret_cast<t_jwind *>(wind)) : nullptr;
        if (!sys) return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(dpy, reinterpret_cast<Window>(sys), root, 0, 0, &x, &y, &child)) return std::nullopt;
        return std::pair{x, y};
    }

    Display *dpy = nullptr;
    Window root = 0;
};

// The assistance bubble of an outlet under the pointer, and of the inlet a
// dragged cord reaches: its window shows its text on a light body, and its
// corners show the canvas below, not black.
TEST_F(VisualTest, AssistanceBubblesShowTheirTextWithoutABlackBlock) {
    // The boxes stand in the middle of the window, so that the canvas lies
    // below the bubble on whichever side of the pointer it opens.
    t_object *v = open_window(patcher_json({{"obj-1", "loadbang", 300, 40, 70, 22, 1, 1},
                                            {"obj-2", "+ 1", 330, 200, 70, 22, 2, 1}}),
                              true);
    ASSERT_NE(v, nullptr);
    int ox = 0, oy = 0, ix = 0, iy = 0;
    to_screen(v, 305, 61, ox, oy);  // loadbang's outlet
    to_screen(v, 335, 201, ix, iy); // the left inlet of "+ 1"
    struct Case {
        const char *what;
        bool drag;
    } cases[] = {{"pointer over an outlet", false}, {"cord dragged onto an inlet", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        move(ox, oy - 30);
        pump(100);
        move(ox, oy);
        pump(100);
        int px = ox, py = oy;
        if (c.drag) {
            button(true);
            pump(100);
            move((ox + ix) / 2, (oy + iy) / 2);
            pump(100);
            move(ix, iy);
            px = ix;
            py = iy;
        }
        std::vector<Area> found;
        ASSERT_TRUE(pump_until(
            [&] {
                found.clear();
                for (const Area &a : popups())
                    if (std::abs(a.x - px) < 300 && std::abs(a.y - py) < 120) found.push_back(a);
                return !found.empty();
            },
            3000))
            << "no bubble appeared";
        pump(150);
        const Area b = found.front();
        shot(c.drag ? "visual-test-drag" : "visual-test-hover");
        for (auto [x, y] : {std::pair{b.x, b.y}, std::pair{b.x + b.w - 1, b.y}, std::pair{b.x, b.y + b.h - 1},
                            std::pair{b.x + b.w - 1, b.y + b.h - 1}}) {
            const auto px0 = pixel(x, y);
            ASSERT_TRUE(px0.has_value());
            EXPECT_GT(rgb(*px0).luma(), 0.5) << "the bubble's corner at " << x << "," << y << " is "
                                             << std::hex << *px0 << ", not the canvas below";
        }
        long black = 0, light = 0, dark = 0, all = 0;
        for (uint32_t q : grab(b)) {
            const Rgb k = rgb(q);
            ++all;
            if (k.r < 16 && k.g < 16 && k.b < 16) ++black;
            if (k.luma() > 0.8) ++light;
            if (k.luma() < 0.35) ++dark;
        }
        ASSERT_GT(all, 0);
        EXPECT_EQ(black, 0) << "black pixels in the bubble's " << all;
        EXPECT_GT(light, all / 2) << "the bubble's body is not light";
        EXPECT_GT(dark, 20) << "no dark text on the bubble";
        if (c.drag) button(false);
        pump(200);
        move(5, 5);
        pump(300);
    }
}

// A cord of the default colour stands out from the default background.
TEST_F(VisualTest, CordsShowOnTheDefaultBackground) {
    t_object *v = open_window(patcher_json({{"obj-1", "loadbang", 40, 40, 70, 22, 1, 1},
                                            {"obj-2", "print hi", 40, 200, 70, 22, 1, 0}},
                                           {{"obj-1", 0, "obj-2", 0}}),
                              true);
    ASSERT_NE(v, nullptr);
    int sx = 0, sy = 0, bx = 0, by = 0;
    to_screen(v, 45, 130, sx, sy); // half-way down the cord
    to_screen(v, 300, 130, bx, by); // the background beside it
    pump(200);
    const auto bg = pixel(bx, by);
    ASSERT_TRUE(bg.has_value());
    double darkest = 1;
    for (int x = sx - 6; x <= sx + 6; ++x)
        if (const auto q = pixel(x, sy)) darkest = std::min(darkest, rgb(*q).luma());
    EXPECT_GT(rgb(*bg).luma() - darkest, 0.4) << "the cord hardly differs from the background " << std::hex << *bg;
}

// Text typed into a new object box has the size and width it has once the
// box is made, at every zoom.
TEST_F(VisualTest, TypedTextKeepsTheBoxFont) {
    for (double zoom : {1.0, 1.5}) {
        SCOPED_TRACE(zoom);
        t_object *v = open_window(patcher_json({}), true);
        ASSERT_NE(v, nullptr);
        object_attr_setfloat(v, gensym("zoomfactor"), zoom);
        pump(200);
        settle(v);
        int sx = 0, sy = 0;
        to_screen(v, 60, 60, sx, sy);
        move(sx, sy);
        pump(100);
        double_click();
        ASSERT_TRUE(pump_until([&] { return teprobe_edit_box(v) != nullptr; }, 3000)) << "no box in editing";
        t_object *box = teprobe_edit_box(v);
        type("print hello world");
        pump(300);
        settle(v);

        // The text's columns: light pixels (the box draws light text on a
        // dark body) within the box's rectangle.
        auto text_extent = [&](t_object *b) {
            t_rect r{};
            jbox_get_patching_rect(b, &r);
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            to_screen(v, r.x, r.y, x0, y0);
            to_screen(v, r.x + r.width, r.y + r.height, x1, y1);
            const Area a{x0 + 2, y0 + 3, x1 - x0 - 4, y1 - y0 - 6};
            const std::vector<uint32_t> px = grab(a);
            int left = a.w, right = -1;
            for (int y = 0; y < a.h && !px.empty(); ++y)
                for (int x = 0; x < a.w; ++x)
                    if (rgb(px[static_cast<size_t>(y * a.w + x)]).luma() > 0.7) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            return right - left + 1;
        };
        const int editing = text_extent(box);
        shot("visual-test-typing");
        kivo::test::xtest_key(dpy, XK_Return);
        ASSERT_TRUE(pump_until([&] { return teprobe_edit_box(v) == nullptr; }, 3000));
        pump(300);
        settle(v);
        t_object *made = jpatcher_get_firstobject(object_attr_getobj(v, gensym("patcher")));
        ASSERT_NE(made, nullptr);
        const int shown = text_extent(made);
        shot("visual-test-typed");
        EXPECT_GT(shown, 60 * zoom) << "the made box shows no text";
        // The caret may add a column or two at the end while editing.
        EXPECT_NEAR(editing, shown, 3 * zoom) << "typed text is " << editing << " px wide, the box's " << shown;
        object_method(object_attr_getobj(v, gensym("patcher")), gensym("wclose"));
        pump(200);
    }
}

// A subpatcher whose saved rectangle is its parent's opens down and right
// of it, not over it: opened by a double click in the locked parent, or by
// a message to the subpatcher.
TEST_F(VisualTest, SubpatcherWindowOpensOffItsParent) {
    const std::string sub =
        R"(,"patcher":{"fileversion":1,"rect":[100.0,100.0,640.0,480.0],"boxes":[],"lines":[]})";
    for (bool byMessage : {false, true}) {
        SCOPED_TRACE(byMessage ? "opened by \"vis\"" : "opened by a double click");
        t_object *v = open_window(patcher_json({{"obj-1", "p sub", 40, 40, 70, 22, 0, 0, sub}}), false);
        ASSERT_NE(v, nullptr);
        const auto parent = window_origin(v);
        ASSERT_TRUE(parent.has_value());
        t_object *p = object_attr_getobj(v, gensym("patcher"));
        t_object *subp = jbox_get_object(jpatcher_get_firstobject(p));
        ASSERT_NE(subp, nullptr);
        if (byMessage) {
            object_method(subp, gensym("vis"));
        } else {
            // A click on the empty canvas first makes the window the active
            // one, as a user would; the double click on the box comes well
            // after it.
            int sx = 0, sy = 0;
            to_screen(v, 300, 300, sx, sy);
            move(sx, sy);
            pump(100);
            button(true);
            button(false);
            pump(800);
            to_screen(v, 60, 50, sx, sy);
            move(sx, sy);
            pump(100);
            double_click();
        }
        auto shown = [&] {
            t_object *sv = jpatcher_get_firstview(subp);
            return sv && object_attr_getlong(sv, gensym("visible")) == 1;
        };
        // On a busy machine the server's double click now and then reaches
        // the window as two single clicks; a user would click again. Where
        // the window opens is what is checked here.
        if (!byMessage && !pump_until(shown, 1500)) {
            pump(600);
            double_click();
        }
        ASSERT_TRUE(pump_until(shown, 3000)) << "no window opened";
        pump(300);
        shot("visual-test-sub");
        const auto child = window_origin(jpatcher_get_firstview(subp));
        ASSERT_TRUE(child.has_value());
        EXPECT_GE(child->first - parent->first, 20) << "the subpatcher's window hides its parent";
        EXPECT_GE(child->second - parent->second, 20) << "the subpatcher's window hides its parent";
        // Only the subpatcher's window: closing a top-level patcher's
        // window frees the patcher, which the fixture frees itself.
        object_method(subp, gensym("wclose"));
        pump(300);
    }
}

} // namespace
