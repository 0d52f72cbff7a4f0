// The clue window on a virtual X server: "showclue" opens it with what was
// written before, the background shows system or user colouring and the
// texts are painted (read back from the X server), and closing, quitting
// and reopening decide where it opens and whether it opens at start-up.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <typeinfo>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "docs/docs_init.h"
#include "docs/docs_internal.h"
#include "kivo/jpatcher.h"
#include "kivo/path.h"
#include "patcherview/canvas_probe.h"
#include "tests/patcherview/pv_fixture.h"
#include "x11_pixels.h"

// After every UI library and Kivo header: Xlib's macros break them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "xtest_input.h"

namespace unit_patcherwindow_cluewindow_test {

t_symbol *S(const char *s) { return gensym(s); }

class ClueWindow : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        // The window's texts are comment boxes, shipped as an external.
        static const bool searched = [] {
            short folder = 0;
            char file[KIVO_FILENAME_MAX];
            EXPECT_EQ(path_frompathname(KIVO_BOX_EXTERNALS_DIR, &folder, file), 0) << KIVO_BOX_EXTERNALS_DIR;
            path_addsearchpath(folder, 0);
            return true;
        }();
        (void)searched;
        object_attr_setlong(kivo_getobject(), S("quitting"), 0);
        t_atom r[4];
        const double place[4] = {120, 140, 180, 260};
        for (int i = 0; i < 4; ++i) atom_setfloat(r + i, place[i]);
        object_attr_setvalueof(kivo_getobject(), S("cluewindow_rect"), 4, r);
    }
    void TearDown() override {
        jclue_shutdown();
        pump(20);
        PatcherViewTest::TearDown();
    }

    t_object *show() {
        object_method_typed(kivo_getobject(), S("showclue"), 0, nullptr, nullptr);
        EXPECT_TRUE(pump_until([] { return jclue_isshown() != 0; }));
        t_object *p = jclue_getpatcher();
        t_object *v = p ? jpatcher_get_firstview(p) : nullptr;
        if (v) settle(v);
        return v;
    }

    // What the X server shows of the window's canvas at (x, y), canvas
    // pixels; 0 when nothing can be read.
    static uint32_t pixel(t_object *view, int x, int y) {
        juce::Component *canvas = nullptr;
        object_method(view, S("patchercomponent"), &canvas);
        if (!canvas || !canvas->getTopLevelComponent()->getPeer()) return 0;
        juce::Component *top = canvas->getTopLevelComponent();
        const auto window = reinterpret_cast<unsigned long>(top->getPeer()->getNativeHandle());
        const auto origin = canvas->getScreenPosition() - top->getScreenPosition();
        return kivo::test::x11_window_pixel(window, origin.x + x, origin.y + y).value_or(0);
    }

    static int ignore_x_error(Display *, XErrorEvent *) { return 0; }

    // Pixels of a band of canvas rows that are dark, as painted text is,
    // read from the X server in one image; -1 when it cannot be read.
    static int dark_pixels(t_object *view, int y0, int y1, int width) {
        juce::Component *canvas = nullptr;
        object_method(view, S("patchercomponent"), &canvas);
        if (!canvas || !canvas->getTopLevelComponent()->getPeer()) return -1;
        juce::Component *top = canvas->getTopLevelComponent();
        const auto window = reinterpret_cast<Window>(top->getPeer()->getNativeHandle());
        const auto origin = canvas->getScreenPosition() - top->getScreenPosition();
        Display *display = XOpenDisplay(nullptr);
        if (!display) return -1;
        auto previous = XSetErrorHandler(ignore_x_error);
        int n = -1;
        if (XImage *image = XGetImage(display, window, origin.x, origin.y + y0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap)) {
            n = 0;
            for (int y = 0; y < y1 - y0; ++y)
                for (int x = 0; x < width; ++x) {
                    const unsigned long p = XGetPixel(image, x, y);
                    auto dark = [p](unsigned long mask) {
                        int shift = 0;
                        while (mask && !((mask >> shift) & 1)) ++shift;
                        return mask && ((p & mask) >> shift) * 255 / (mask >> shift) < 110;
                    };
                    if (dark(image->red_mask) && dark(image->green_mask) && dark(image->blue_mask)) ++n;
                }
            XDestroyImage(image);
        }
        XSync(display, False);
        XSetErrorHandler(previous);
        XCloseDisplay(display);
        return n;
    }

    static bool near(uint32_t a, uint32_t b) {
        for (int s = 0; s <= 16; s += 8)
            if (std::abs(int(a >> s & 255) - int(b >> s & 255)) > 3) return false;
        return true;
    }

    static std::string attr_text(const char *name) {
        t_symbol *s = object_attr_getsym(jclue_getinstance(), S(name));
        return s ? s->name : "?";
    }

    static std::vector<double> pref_rect() {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(kivo_getobject(), S("cluewindow_rect"), &ac, &av);
        std::vector<double> out;
        for (long i = 0; i < ac; ++i) out.push_back(atom_getfloat(av + i));
        if (av) sysmem_freeptr(av);
        return out;
    }
};

constexpr uint32_t kSystemBg = 0xFAFFCE; // 250, 255, 206
constexpr uint32_t kUserBg = 0xFFE3A7;   // 255, 227, 167

// A text written before the window exists shows when "showclue" opens it;
// user text turns the background, clearing keeps it, a table entry is
// system text again; the headline and text are painted and readable.
TEST_F(ClueWindow, ShowsTextsInTheirColours) {
    jclue_writetext(0, "Early headline", "Written before the window existed, and long enough to wrap.");
    t_object *view = show();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(attr_text("headline"), "Early headline");
    EXPECT_EQ(attr_text("text"), "Written before the window existed, and long enough to wrap.");
    const int width = 180;
    auto background = [&] { return pixel(view, width - 6, 240); };
    ASSERT_TRUE(pump_until([&] { return near(background(), kSystemBg); }))
        << std::hex << background() << " wanted " << kSystemBg;
    EXPECT_TRUE(pump_until([&] { return dark_pixels(view, 2, 17, width) > 10; })) << "headline painted";
    // Wrapped: the text reaches its third line inside the window's width.
    EXPECT_TRUE(pump_until([&] { return dark_pixels(view, 54, 68, width) > 5; })) << "text wrapped";

    jclue_writetext(1, "User", "a user's text");
    EXPECT_TRUE(pump_until([&] { return near(background(), kUserBg); })) << std::hex << background();
    EXPECT_EQ(attr_text("text"), "a user's text");
    jclue_clear();
    pump(100);
    EXPECT_TRUE(near(background(), kUserBg)) << "clearing keeps the colouring";
    EXPECT_TRUE(pump_until([&] { return dark_pixels(view, 2, 17, width) == 0; })) << "headline emptied";
    EXPECT_EQ(attr_text("headline"), "");

    jclue_setmessage("kvc_display", "entry", "From the table", "a system text");
    EXPECT_EQ(jclue_writemessage("kvc_display", "missing"), -1);
    EXPECT_EQ(jclue_writemessage("kvc_display", "entry"), 0);
    EXPECT_TRUE(pump_until([&] { return near(background(), kSystemBg); }));
    EXPECT_TRUE(pump_until([&] { return dark_pixels(view, 2, 17, width) > 10; }));
    EXPECT_EQ(attr_text("headline"), "From the table");

    // The attributes are read-only.
    t_atom a;
    atom_setsym(&a, S("set"));
    EXPECT_NE(object_attr_setvalueof(jclue_getinstance(), S("text"), 1, &a), 0);
}

// Closing the window turns the start-up preference off and keeps its place
// for the next window; closing it by quitting leaves the preference on.
TEST_F(ClueWindow, ClosingKeepsThePlaceAndDecidesStartup) {
    t_object *app = kivo_getobject();
    t_object *view = show();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(object_attr_getlong(app, S("cluewindow_startup")), 1);
    t_rect shown{};
    ASSERT_EQ(object_attr_get_rect(view, S("rect"), &shown), 0);
    EXPECT_NEAR(shown.x, 120, 1);
    EXPECT_NEAR(shown.width, 180, 1);
    t_rect moved{260, 180, 200, 240};
    object_attr_set_rect(view, S("rect"), &moved);
    pump(100);

    object_method(view, S("invis"));
    ASSERT_TRUE(pump_until([] { return jclue_isshown() == 0; }));
    EXPECT_EQ(object_attr_getlong(app, S("cluewindow_startup")), 0);
    const std::vector<double> kept = pref_rect();
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_NEAR(kept[0], 260, 1);
    EXPECT_NEAR(kept[2], 200, 1);

    view = show();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(object_attr_getlong(app, S("cluewindow_startup")), 1);
    object_attr_setlong(app, S("quitting"), 1);
    object_method(view, S("invis"));
    ASSERT_TRUE(pump_until([] { return jclue_isshown() == 0; }));
    object_attr_setlong(app, S("quitting"), 0);
    EXPECT_EQ(object_attr_getlong(app, S("cluewindow_startup")), 1);

    // A fresh window (the old one freed, as at quit) opens where the last
    // one was.
    jclue_shutdown();
    EXPECT_EQ(jclue_getinstance(), nullptr);
    view = show();
    ASSERT_NE(view, nullptr);
    t_rect again{};
    ASSERT_EQ(object_attr_get_rect(view, S("rect"), &again), 0);
    EXPECT_NEAR(again.x, 260, 1);
    EXPECT_NEAR(again.y, 180, 1);
    EXPECT_NEAR(again.height, 240, 1);
}

// Freeing the window's patcher from outside takes the clue object with it;
// the texts stay and the next show builds a new window.
TEST_F(ClueWindow, PatcherFreedFromOutside) {
    ASSERT_NE(show(), nullptr);
    jclue_writetext(0, "Kept", "across windows");
    object_free(jclue_getpatcher());
    EXPECT_EQ(jclue_getinstance(), nullptr);
    pump(50);
    jclue_writetext(-1, "Kept", "across windows");
    t_object *view = show();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(attr_text("headline"), "Kept");
}

// The pointer resting on a selected box's sizing handle, moved by the X
// server, shows the handle's clue in the window; leaving it clears it.
TEST_F(ClueWindow, HoveringASizingHandleShowsItsClue) {
    jclue_setmessage("jpatcher", "growbox", "Resize", "Drag to change the size of the box.");
    // Away from the patcher window, which the pointer visits.
    t_atom r[4];
    const double place[4] = {1000, 500, 180, 260};
    for (int i = 0; i < 4; ++i) atom_setfloat(r + i, place[i]);
    object_attr_setvalueof(kivo_getobject(), S("cluewindow_rect"), 4, r);
    t_object *clue = show();
    ASSERT_NE(clue, nullptr);
    using kivo::test::pv::BoxSpec;
    t_object *p = load(kivo::test::pv::patcher_json({BoxSpec{"a", "+ 1", 60, 60, 60, 22}}));
    ASSERT_NE(p, nullptr);
    t_object *view = make_view(p, "jwind");
    ASSERT_NE(view, nullptr);
    object_method(reinterpret_cast<t_patcherview *>(view)->wind, S("vis"));
    object_attr_setlong(view, S("locked"), 0);
    settle(view);
    t_atom a;
    atom_setobj(&a, box(p, "a"));
    ASSERT_EQ(pvprobe_select_boxes(view, 1, &a), 0);
    settle(view);
    jclue_clear();

    juce::Component *canvas = nullptr;
    object_method(view, S("patchercomponent"), &canvas);
    ASSERT_NE(canvas, nullptr);
    std::function<juce::Component *(juce::Component *)> find_handle = [&](juce::Component *c) -> juce::Component * {
        // By the dynamic type's name: the class's type information is the
        // library's own.
        if (std::string(typeid(*c).name()).find("BoxSizingComponent") != std::string::npos && c->isShowing())
            return c;
        for (int i = 0; i < c->getNumChildComponents(); ++i)
            if (juce::Component *h = find_handle(c->getChildComponent(i))) return h;
        return nullptr;
    };
    juce::Component *handle = nullptr;
    ASSERT_TRUE(pump_until([&] { return (handle = find_handle(canvas->getTopLevelComponent())) != nullptr; }));
    const juce::Point<int> at = handle->getScreenBounds().getCentre();

    Display *dpy = kivo::test::xtest_open();
    ASSERT_NE(dpy, nullptr);
    kivo::test::xtest_move(dpy, at.x - 40, at.y - 40);
    pump(100);
    kivo::test::xtest_move(dpy, at.x, at.y);
    EXPECT_TRUE(pump_until([] { return attr_text("headline") == "Resize"; })) << attr_text("headline");
    EXPECT_EQ(attr_text("text"), "Drag to change the size of the box.");
    EXPECT_TRUE(pump_until([&] { return dark_pixels(clue, 2, 17, 180) > 10; })) << "shown in the window";
    kivo::test::xtest_move(dpy, at.x + 200, at.y + 200);
    EXPECT_TRUE(pump_until([] { return attr_text("headline").empty(); }));
    XCloseDisplay(dpy);
}

} // namespace unit_patcherwindow_cluewindow_test
