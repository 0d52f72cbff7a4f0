// A message box as a user makes and uses one, in a window, through the X
// test extension: the "m" key places it at the pointer in an unlocked view
// with its text in editing, typed text and Return give it its text, and in
// the locked view a click sends it (to a named receiver here) while the
// box shows it is pressed. The key comes from the key-command file that
// ships with Kivo. The box is drawn at zoom 2 as well.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "xtest_input.h"
#include "kivo/jwind.h"
#include "patcherview/canvas_probe.h"
#include "pv_fixture.h"
#include "x11_pixels.h"

namespace {

using kivo::test::S;

std::vector<std::string> g_heard;

struct t_hear {
    t_object ob;
};
t_class *g_hear = nullptr;

void hear_anything(t_hear *, t_symbol *s, long ac, t_atom *av) {
    std::string line = s->name;
    for (long i = 0; i < ac; ++i) {
        char buf[64];
        if (atom_gettype(av + i) == AT_LONG) std::snprintf(buf, sizeof buf, " %lld", (long long)atom_getlong(av + i));
        else if (atom_gettype(av + i) == AT_SYM) std::snprintf(buf, sizeof buf, " %s", atom_getsym(av + i)->name);
        else std::snprintf(buf, sizeof buf, " %g", atom_getfloat(av + i));
        line += buf;
    }
    g_heard.push_back(line);
}

t_object *make_hearer() {
    if (!g_hear) {
        using kivo::test::as_method;
        g_hear = class_new("kvt_hear", nullptr, nullptr, sizeof(t_hear), nullptr, 0);
        class_addmethod(g_hear, as_method(hear_anything), "anything", AT_GIMME, 0);
        class_register(S("nobox"), g_hear);
    }
    return static_cast<t_object *>(object_alloc(g_hear));
}

void find_externals() {
    static bool done = [] {
        short folder = 0;
        char file[KIVO_FILENAME_MAX];
        EXPECT_EQ(path_frompathname(KIVO_BOX_EXTERNALS_DIR, &folder, file), 0);
        path_addsearchpath(folder, 0);
        return true;
    }();
    (void)done;
}

// The key commands Kivo ships, read as start-up does.
void load_shipped_keys() {
    std::ifstream in(KIVO_KEYCOMMANDS_FILE);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty()) << KIVO_KEYCOMMANDS_FILE;
    startupfile_text(text.str().c_str());
}

class MessageBoxWindow : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        dpy = kivo::test::xtest_open();
        ASSERT_NE(dpy, nullptr) << "no display with the X test extension";
        find_externals();
        load_shipped_keys();
        hearer = make_hearer();
        S("kvtwin")->thing = hearer;
        g_heard.clear();
    }
    void TearDown() override {
        S("kvtwin")->thing = nullptr;
        if (dpy) {
            kivo::test::xtest_move(dpy, 1400, 880); // out of the way of the next test
            XCloseDisplay(dpy);
        }
        PatcherViewTest::TearDown();
        if (hearer) object_free(hearer);
    }

    // Screen pixel of a canvas point of the view.
    bool screen_of(double x, double y, int *sx, int *sy) {
        t_rect r{};
        object_method(wind, S("getrect"), &r);
        int cx = 0, cy = 0;
        int w = 0, h = 0, vx = 0, vy = 0;
        if (pvprobe_canvas_to_content(view, x, y, &cx, &cy) || pvprobe_content(view, &w, &h, &vx, &vy)) return false;
        // The content scrolls under the viewport.
        *sx = static_cast<int>(r.x) + cx - vx;
        *sy = static_cast<int>(r.y) + cy - vy;
        return true;
    }
    void move_to(double x, double y) {
        int sx = 0, sy = 0;
        ASSERT_TRUE(screen_of(x, y, &sx, &sy));
        kivo::test::xtest_move(dpy, sx, sy);
        pump(60);
    }
    void key(KeySym k) {
        kivo::test::xtest_key(dpy, k);
        pump(30);
    }
    void type(const char *text) {
        for (const char *c = text; *c; ++c) {
            KeySym k = *c == ' ' ? XK_space : *c == ';' ? XK_semicolon : static_cast<KeySym>(*c);
            key(k);
        }
    }
    void button(bool down) {
        kivo::test::xtest_button(dpy, down);
        pump(80);
    }
    std::optional<uint32_t> pixel(double x, double y) {
        int sx = 0, sy = 0;
        if (!screen_of(x, y, &sx, &sy)) return std::nullopt;
        return kivo::test::x11_window_pixel(DefaultRootWindow(dpy), sx, sy);
    }
    t_object *message_box(t_object *p) {
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
            if (object_classname(b) == S("message")) return b;
        return nullptr;
    }
    void open_unlocked() {
        t_object *p = load(kivo::test::pv::patcher_json({}));
        ASSERT_NE(p, nullptr);
        patcher = p;
        object_method(p, S("vis"));
        view = jpatcher_get_firstview(p);
        ASSERT_NE(view, nullptr);
        wind = reinterpret_cast<t_patcherview *>(view)->wind;
        ASSERT_NE(wind, nullptr);
        ASSERT_TRUE(pump_until([&] { return object_attr_getlong(view, S("visible")) == 1; }));
        object_attr_setlong(view, S("locked"), 0);
        settle(view);
        pump(200);
    }

    Display *dpy = nullptr;
    t_object *hearer = nullptr, *patcher = nullptr, *view = nullptr, *wind = nullptr;
};

TEST_F(MessageBoxWindow, PlacedByKeyTypedLockedAndClicked) {
    ASSERT_NO_FATAL_FAILURE(open_unlocked());
    move_to(120, 90);
    key(XK_m);
    ASSERT_TRUE(pump_until([&] { return message_box(patcher) != nullptr; })) << "the m key placed a message box";
    t_object *box = message_box(patcher);
    t_rect r{};
    jbox_get_patching_rect(box, &r);
    // At the pointer (the grid may move it by less than a cell).
    EXPECT_NEAR(r.x, 120, 16);
    EXPECT_NEAR(r.y, 90, 16);
    ASSERT_EQ(teprobe_edit_box(view), box) << "its text is in editing";

    type("; kvtwin hello 5");
    key(XK_Return);
    settle(view);
    ASSERT_EQ(teprobe_edit_box(view), nullptr);
    const char *text = static_cast<const char *>(object_method(jbox_get_textfield(box), S("getptr")));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "; kvtwin hello 5");
    EXPECT_TRUE(g_heard.empty()) << "typing sends nothing";

    object_attr_setlong(view, S("locked"), 1);
    settle(view);
    pump(200);
    jbox_get_patching_rect(box, &r);
    // A point inside the body clear of the text.
    const double px = r.x + r.width - 4, py = r.y + r.height / 2;
    const std::optional<uint32_t> before = pixel(px, py);
    ASSERT_TRUE(before.has_value());
    move_to(px, py);
    button(true);
    pump(200);
    const std::optional<uint32_t> pressed = pixel(px, py);
    button(false);
    pump(200);
    const std::optional<uint32_t> after = pixel(px, py);
    EXPECT_EQ(g_heard, std::vector<std::string>{"hello 5"});
    ASSERT_TRUE(pressed.has_value() && after.has_value());
    EXPECT_NE(*pressed, *before) << "the pressed box shows it";
    EXPECT_EQ(*after, *before) << "and looks as before once let go";
}

TEST_F(MessageBoxWindow, DrawnAtZoomTwo) {
    ASSERT_NO_FATAL_FAILURE(open_unlocked());
    t_object *b = newobject_sprintf(patcher, "@kivoclass message @text \"zoomed\" @patching_rect 40 40 80 22");
    ASSERT_NE(b, nullptr);
    settle(view);
    object_attr_setlong(view, S("locked"), 1);
    settle(view);
    pump(200);
    // Just inside the right edge, where no text is drawn: the body's fill.
    const std::optional<uint32_t> at1 = pixel(40 + 78, 40 + 11);
    const std::optional<uint32_t> canvas = pixel(40 + 78, 40 + 40);
    ASSERT_TRUE(at1.has_value() && canvas.has_value());
    EXPECT_NE(*at1, *canvas) << "the box's body differs from the canvas";
    ASSERT_EQ(pvprobe_zoomto(view, 2.0, 0, 0, 0), 2.0);
    // Zooming keeps the centre in place; the box is near the origin.
    pvprobe_set_view_position(view, 0, 0);
    settle(view);
    pump(300);
    // The same canvas point, now twice as far from the origin on screen.
    const std::optional<uint32_t> at2 = pixel(40 + 78, 40 + 11);
    ASSERT_TRUE(at2.has_value());
    int sx1 = 0, sy1 = 0, sx2 = 0, sy2 = 0;
    ASSERT_TRUE(screen_of(40, 40, &sx1, &sy1));
    ASSERT_TRUE(screen_of(120, 62, &sx2, &sy2));
    EXPECT_EQ(sx2 - sx1, 160) << "twice the width on screen";
    EXPECT_EQ(*at2, *at1) << "the same body colour at zoom 2";
    const std::optional<uint32_t> outside2 = pixel(40 + 78, 40 + 40);
    ASSERT_TRUE(outside2.has_value());
    EXPECT_NE(*outside2, *at2);
}

} // namespace
