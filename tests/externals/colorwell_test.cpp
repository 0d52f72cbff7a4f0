// Colour wells and their popup as a user meets them, in a window through
// the X test extension: the well's disc read back from the screen, a click
// that opens the popup under it, a pick of a palette cell, a click that
// closes it and the 500 ms that follow. Palettes are read from folders of
// this test's own, and the click screen is checked with a listener.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "files/path_internal.h"
#include "kivo/jdesktop.h"
#include "kivo/jwind.h"
#include "objects/colorwell_internal.h"
#include "patcherview/canvas_probe.h"
#include "pv_fixture.h"
#include "x11_pixels.h"
#include "xtest_input.h"

namespace {

using kivo::test::S;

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

t_jrgba nth(t_object *palette, long i) {
    t_jrgba c{};
    object_method(palette, S("getnthcolor"), reinterpret_cast<void *>(i), &c);
    return c;
}

long numcolors(t_object *palette) {
    long n = -1;
    object_method(palette, S("numcolors"), &n);
    return n;
}

std::vector<std::string> palette_names() {
    long n = 0;
    t_symbol **names = colorpalette_getnames(&n);
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i) out.emplace_back(names[i]->name);
    if (names) sysmem_freeptr(names);
    return out;
}

std::string label_of(t_object *palette) {
    t_symbol *s = palette ? object_attr_getsym(palette, S("label")) : nullptr;
    return s ? s->name : "";
}

// A palette file: `colours` "bgcolor" boxes and the named boxes given.
std::string palette_json(int colours, const std::vector<std::pair<std::string, std::string>> &named) {
    std::string boxes;
    for (int i = 0; i < colours; ++i) {
        if (!boxes.empty()) boxes += ",";
        boxes += "{\"box\":{\"kivoclass\":\"panel\",\"bgcolor\":[" + std::to_string((i % 256) / 255.0) + ",0.5,0.25,1.0]}}";
    }
    for (const auto &[varname, text] : named) {
        if (!boxes.empty()) boxes += ",";
        boxes += "{\"box\":{\"kivoclass\":\"comment\",\"varname\":\"" + varname + "\",\"text\":\"" + text + "\"}}";
    }
    return "{\"patcher\":{\"boxes\":[" + boxes + "]}}";
}

class PaletteFolders : public ::testing::Test {
protected:
    void TearDown() override {
        colorpalette_readfolders({}); // back to "Standard" alone for the other tests
        std::error_code ec;
        for (const auto &d : dirs) std::filesystem::remove_all(d, ec);
    }
    short folder(const std::vector<std::pair<std::string, std::string>> &files) {
        char tmpl[] = "/tmp/kivo-palettes-XXXXXX";
        const char *d = mkdtemp(tmpl);
        EXPECT_NE(d, nullptr);
        if (!d) return 0;
        dirs.emplace_back(d);
        for (const auto &[name, text] : files) std::ofstream(std::string(d) + "/" + name) << text;
        short path = 0;
        EXPECT_EQ(path_fromnativefolder_id(d, &path), 0) << d;
        return path;
    }
    static short path_fromnativefolder_id(const char *d, short *out) {
        *out = path_fromnativefolder(d);
        return *out ? 0 : -1;
    }
    std::vector<std::string> dirs;
};

TEST_F(PaletteFolders, WithoutFilesOnlyStandard) {
    colorpalette_readfolders({});
    EXPECT_EQ(palette_names(), std::vector<std::string>{"Standard"});
    t_object *p = colorpalette_default(S("bgcolor"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(colorpalette_default(S("")), p);
    EXPECT_EQ(numcolors(p), 30);
    const t_jrgba first = nth(p, 0), last = nth(p, 29), past = nth(p, 30);
    EXPECT_NEAR(first.red * 255, 179, 1e-9);
    EXPECT_NEAR(first.green * 255, 106, 1e-9);
    EXPECT_NEAR(first.blue * 255, 226, 1e-9);
    EXPECT_EQ(first.alpha, 1.0);
    EXPECT_EQ(last.red + last.green + last.blue, 0.0);
    EXPECT_EQ(past.red + past.green + past.blue + past.alpha, 4.0) << "past the end: opaque white";
}

// What files give: attrname and label boxes, a file that is no dictionary,
// one without boxes, a large one (no fixed limit of colours), sorting, and
// the later of two files under one attrname.
TEST_F(PaletteFolders, FilesMakePalettes) {
    const short a = folder({
        {"warm.kivopat", palette_json(3, {{"attrname", "bgcolor"}, {"label", "Warm"}, {"user", "7x"}})},
        {"broken.kivopat", "this is not JSON"},
        {"empty.kivopat", "{\"patcher\":{}}"},
        {"many.kivopat", palette_json(10000, {{"label", "Many"}})},
        {"notes.txt", palette_json(2, {{"label", "Ignored"}})},
        {"odd.kivopat", "{\"patcher\":{\"boxes\":[{\"box\":{\"bgcolor\":[0.5,0.5]}},"
                        "{\"box\":{\"bgcolor\":[\"a\",\"b\",\"c\",\"d\"]}},{\"box\":{\"bgcolor\":[0,0,1,1]}},"
                        "{\"box\":{\"varname\":\"label\",\"text\":\"Odd\"}}, 7, {\"box\":3}]}}"},
    });
    const short b = folder({{"zwarm.kivopat", palette_json(2, {{"attrname", "bgcolor"}, {"label", "Also Warm"}})}});
    colorpalette_readfolders({a, 0, b});
    const std::vector<std::string> names = palette_names();
    ASSERT_EQ(names.size(), 6u);
    // The empty file's label is a unique symbol; the rest sort by bytes.
    EXPECT_EQ(names[0], "");
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
              (std::vector<std::string>{"Also Warm", "Many", "Odd", "Standard", "Warm"}));
    t_object *bg = colorpalette_default(S("bgcolor"));
    EXPECT_EQ(label_of(bg), "Also Warm") << "the later file read wins its attrname";
    EXPECT_EQ(label_of(colorpalette_default(S("textcolor"))), "Standard");
    for (long i = 0; i < 6; ++i) {
        t_object *p = colorpalette_nth(i);
        if (label_of(p) == "Many") {
            EXPECT_EQ(numcolors(p), 10000) << "sized by its colours, not a fixed table";
        }
        if (label_of(p) == "Odd") {
            // Odd colours still count (read as far as they go); the
            // entries that are not boxes are passed over.
            ASSERT_EQ(numcolors(p), 3);
            EXPECT_EQ(nth(p, 0).alpha, 1.0);
            EXPECT_EQ(nth(p, 2).blue, 1.0);
            EXPECT_EQ(nth(p, 2).red, 0.0);
        }
        if (label_of(p) == "Warm") {
            EXPECT_EQ(numcolors(p), 3);
            EXPECT_NEAR(nth(p, 1).red, 1 / 255.0, 1e-6);
        }
        if (label_of(p).empty()) {
            EXPECT_EQ(numcolors(p), 0);
            EXPECT_EQ(nth(p, 0).red, 1.0) << "no colours: white";
        }
    }
}

TEST_F(PaletteFolders, DefaultFileReplacesStandard) {
    const short a = folder({{"house.kivopat", palette_json(4, {{"label", "House"}, {"default", "1"}})}});
    colorpalette_readfolders({a});
    EXPECT_EQ(palette_names(), std::vector<std::string>{"House"});
    EXPECT_EQ(label_of(colorpalette_default(S("bgcolor"))), "House");
}

// ---- the click screen hands its clicks to its listener

struct Heard {
    std::string what;
    t_object *screen, *view;
    double x, y;
    long modifiers;
};
std::vector<Heard> g_clicks;
t_class *g_listener = nullptr;

long listener_down(t_object *, t_object *screen, t_object *view, t_pt pt, long m) {
    g_clicks.push_back({"down", screen, view, pt.x, pt.y, m});
    return 7;
}
long listener_up(t_object *, t_object *screen, t_object *view, t_pt pt, long m) {
    g_clicks.push_back({"up", screen, view, pt.x, pt.y, m});
    return 8;
}

TEST(ClickScreen, HandsClicksToItsListener) {
    if (!g_listener) {
        using kivo::test::as_method;
        g_listener = class_new("kvt_clicklistener", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_addmethod(g_listener, as_method(listener_down), "clickscreen_mousedown", AT_CANT, 0);
        class_addmethod(g_listener, as_method(listener_up), "clickscreen_mouseup", AT_CANT, 0);
        class_register(S("nobox"), g_listener);
    }
    std::vector<t_object *> owned;
    t_object *p = kivo::test::pv::load_patcher("cs.kivopat", kivo::test::pv::patcher_json({}), owned);
    ASSERT_NE(p, nullptr);
    t_object *screen = newobject_sprintf(p, "@kivoclass clickscreen @patching_rect 0 0 50 50");
    ASSERT_NE(screen, nullptr);
    auto *listener = static_cast<t_object *>(object_alloc(g_listener));
    using Mouse = long (*)(t_object *, t_object *, t_pt, long);
    auto call = [&](const char *m, double x, double y) {
        auto f = reinterpret_cast<Mouse>(reinterpret_cast<void (*)()>(object_getmethod(screen, S(m))));
        return f ? f(screen, reinterpret_cast<t_object *>(0x10), t_pt{x, y}, 17) : -1;
    };
    g_clicks.clear();
    EXPECT_EQ(call("mousedown", 3, 4), 0) << "without a listener nothing happens";
    EXPECT_TRUE(g_clicks.empty());
    object_attr_setobj(screen, S("listener"), listener);
    EXPECT_EQ(call("mousedown", 3, 4), 7);
    EXPECT_EQ(call("mouseup", 5, 6), 8);
    ASSERT_EQ(g_clicks.size(), 2u);
    EXPECT_EQ(g_clicks[0].what, "down");
    EXPECT_EQ(g_clicks[0].screen, screen);
    EXPECT_EQ(g_clicks[0].view, reinterpret_cast<t_object *>(0x10));
    EXPECT_EQ(g_clicks[1].x, 5);
    EXPECT_EQ(g_clicks[1].y, 6);
    EXPECT_EQ(g_clicks[1].modifiers, 17);
    kivo::test::pv::free_patchers(owned);
    object_free(listener);
}

// ---- the well and its popup in a window

std::vector<std::string> g_notes;
t_class *g_client = nullptr;
t_object *g_free_on_hiding = nullptr; // a box the client frees on "popuphiding"

// Later, as an object may not be freed while it is telling its clients.
void free_later(t_object *box, t_symbol *, short, t_atom *) { object_free(box); }

t_kivo_err client_notify(t_object *, t_symbol *, t_symbol *msg, void *, void *) {
    if (msg == S("popuphiding") && g_free_on_hiding) {
        t_object *b = g_free_on_hiding;
        g_free_on_hiding = nullptr;
        defer_low(b, reinterpret_cast<t_deferfn>(reinterpret_cast<void (*)()>(free_later)), nullptr, 0, nullptr);
    }
    if (std::strncmp(msg->name, "attr_", 5) != 0) g_notes.emplace_back(msg->name);
    return KIVO_ERR_NONE;
}

class ColorWellWindow : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        dpy = kivo::test::xtest_open();
        ASSERT_NE(dpy, nullptr) << "no display with the X test extension";
        find_externals();
        colorpalette_readfolders({});
        if (!g_client) {
            using kivo::test::as_method;
            g_client = class_new("kvt_wellclient", nullptr, nullptr, sizeof(t_object), nullptr, 0);
            class_addmethod(g_client, as_method(client_notify), "notify", AT_CANT, 0);
            class_register(S("nobox"), g_client);
        }
        client = static_cast<t_object *>(object_alloc(g_client));
        g_notes.clear();
    }
    void TearDown() override {
        if (t_object *pop = colorpopup_current()) object_free(pop);
        if (dpy) {
            kivo::test::xtest_move(dpy, 1400, 880);
            XCloseDisplay(dpy);
        }
        PatcherViewTest::TearDown();
        if (client) object_free(client);
    }

    // A locked window holding one 40 x 20 well.
    void open(const std::string &wellattrs = "") {
        patcher = load(kivo::test::pv::patcher_json({}));
        ASSERT_NE(patcher, nullptr);
        object_method(patcher, S("vis"));
        view = jpatcher_get_firstview(patcher);
        ASSERT_NE(view, nullptr);
        wind = reinterpret_cast<t_patcherview *>(view)->wind;
        ASSERT_TRUE(pump_until([&] { return object_attr_getlong(view, S("visible")) == 1; }));
        object_attr_setlong(view, S("locked"), 1);
        well = newobject_sprintf(patcher, "@kivoclass colorwell @patching_rect 100 100 40 20 @color 1 0 0 1 %s",
                                 wellattrs.c_str());
        ASSERT_NE(well, nullptr);
        object_attach_byptr_register(client, well, S("nobox"));
        settle(view);
        pump(200);
    }

    bool screen_of(double x, double y, int *sx, int *sy) {
        t_rect r{};
        object_method(wind, S("getrect"), &r);
        int cx = 0, cy = 0, w = 0, h = 0, vx = 0, vy = 0;
        if (pvprobe_canvas_to_content(view, x, y, &cx, &cy) || pvprobe_content(view, &w, &h, &vx, &vy)) return false;
        *sx = static_cast<int>(r.x) + cx - vx;
        *sy = static_cast<int>(r.y) + cy - vy;
        return true;
    }
    std::optional<uint32_t> pixel(double x, double y) {
        int sx = 0, sy = 0;
        if (!screen_of(x, y, &sx, &sy)) return std::nullopt;
        return kivo::test::x11_window_pixel(DefaultRootWindow(dpy), sx, sy);
    }
    // A click as a hand makes it: the pointer arrives, then the button
    // goes down and up.
    void click_screen(int sx, int sy) {
        kivo::test::xtest_move(dpy, sx, sy);
        pump(80);
        kivo::test::xtest_button(dpy, true);
        pump(60);
        kivo::test::xtest_button(dpy, false);
        pump(150);
    }
    void click_canvas(double x, double y) {
        int sx = 0, sy = 0;
        ASSERT_TRUE(screen_of(x, y, &sx, &sy));
        click_screen(sx, sy);
    }
    // The popup view's rectangle on the screen.
    t_rect popup_rect() {
        t_rect r{};
        if (t_object *pop = colorpopup_current()) patcherview_get_rect(colorpopup_getview(pop), &r);
        return r;
    }
    t_jrgba well_colour() {
        t_jrgba c{};
        object_attr_getjrgba(well, S("color"), &c);
        return c;
    }

    Display *dpy = nullptr;
    t_object *client = nullptr, *patcher = nullptr, *view = nullptr, *wind = nullptr, *well = nullptr;
};

void set_colour(t_object *box, const char *attr, t_jrgba c) { object_attr_setjrgba(box, S(attr), &c); }

bool reddish(uint32_t p) { return (p >> 16 & 0xff) > 200 && (p >> 8 & 0xff) < 60 && (p & 0xff) < 60; }

TEST_F(ColorWellWindow, DrawsItsDisc) {
    ASSERT_NO_FATAL_FAILURE(open());
    // r = (3, 3, 14, 14) in a 40 x 20 box, whatever its width.
    struct Probe {
        double x, y;
        bool red;
    } probes[] = {{110, 110, true}, {104, 110, true}, {116, 110, true}, {110, 104, true}, {110, 116, true},
                  {101.5, 110, false}, {118.5, 110, false}, {110, 101.5, false}, {110, 118.5, false},
                  {103.5, 103.5, false}, {130, 110, false}};
    for (const Probe &p : probes) {
        SCOPED_TRACE(testing::Message() << "at " << p.x - 100 << ", " << p.y - 100);
        const std::optional<uint32_t> px = pixel(p.x, p.y);
        ASSERT_TRUE(px.has_value());
        EXPECT_EQ(reddish(*px), p.red) << std::hex << *px;
    }
}

TEST_F(ColorWellWindow, ClickOpensThePopupAndAPickColoursTheWell) {
    ASSERT_NO_FATAL_FAILURE(open());
    set_colour(well, "color", {1, 0, 0, 0.5});
    click_canvas(120, 110);
    ASSERT_TRUE(pump_until([] { return colorpopup_current() != nullptr; })) << "the click opened the popup";
    t_object *pop = colorpopup_current();
    EXPECT_EQ(object_attr_getobj(well, S("popup")), pop);
    ASSERT_TRUE(pump_until([&] { return popup_rect().height > 0; }));
    const t_rect r = popup_rect();
    int wx = 0, wy = 0;
    ASSERT_TRUE(screen_of(100, 100, &wx, &wy));
    EXPECT_EQ(r.width, 210);
    EXPECT_EQ(r.height, 161) << "title, palette and opacity; no toolbar";
    EXPECT_EQ(r.x, wx + 20 - 105) << "centred under the well";
    EXPECT_EQ(r.y, wy + 20 + 4) << "popupoffset below it";
    EXPECT_EQ(g_notes, std::vector<std::string>{"popupshowing"});

    // The second cell of the third row, in the popup's pixels: cells start
    // 40 px down (title, then the palette's name).
    const int cx = static_cast<int>(r.x) + 35 + 17, cy = static_cast<int>(r.y) + 40 + 40 + 10;
    ASSERT_TRUE(pump_until([&] {
        auto px = kivo::test::x11_window_pixel(DefaultRootWindow(dpy), cx, cy);
        return px && *px == 0x861001;
    })) << "the cell shows the Standard palette's colour 134 16 1";
    click_screen(cx, cy);
    t_jrgba c = well_colour();
    EXPECT_NEAR(c.red * 255, 134, 1e-6);
    EXPECT_NEAR(c.green * 255, 16, 1e-6);
    EXPECT_NEAR(c.blue * 255, 1, 1e-6);
    EXPECT_EQ(c.alpha, 0.5) << "the pick keeps the opacity";
    EXPECT_NE(std::find(g_notes.begin(), g_notes.end(), "colorchange"), g_notes.end());

    // A press on one cell and a release on another picks nothing.
    kivo::test::xtest_move(dpy, cx + 35, cy);
    kivo::test::xtest_button(dpy, true);
    pump(80);
    kivo::test::xtest_move(dpy, cx + 70, cy);
    kivo::test::xtest_button(dpy, false);
    pump(150);
    c = well_colour();
    EXPECT_NEAR(c.red * 255, 134, 1e-6) << "unchanged";

    // A click on the well closes the popup; another within 500 ms does not
    // reopen it, a later one does.
    g_notes.clear();
    click_canvas(120, 110);
    ASSERT_TRUE(pump_until([] { return colorpopup_current() == nullptr; }));
    EXPECT_EQ(object_attr_getobj(well, S("popup")), nullptr);
    EXPECT_NE(std::find(g_notes.begin(), g_notes.end(), "popuphiding"), g_notes.end());
    EXPECT_GT(object_attr_getfloat(well, S("popupclosetime")), 0);
    object_attr_setfloat(well, S("popupclosetime"), juce::Time::getMillisecondCounterHiRes());
    click_canvas(120, 110);
    EXPECT_EQ(colorpopup_current(), nullptr) << "within 500 ms of the close";
    object_attr_setfloat(well, S("popupclosetime"), juce::Time::getMillisecondCounterHiRes() - 600);
    click_canvas(120, 110);
    EXPECT_TRUE(pump_until([] { return colorpopup_current() != nullptr; })) << "later it opens";
}

TEST_F(ColorWellWindow, FillAttributesGetTheGradientToolbar) {
    ASSERT_NO_FATAL_FAILURE(open("@isfillattr 1"));
    object_method(well, S("showpopup"));
    ASSERT_TRUE(pump_until([&] { return popup_rect().height > 0; }));
    EXPECT_EQ(popup_rect().height, 187);
    t_object *pop = colorpopup_current();
    // The toolbar's fill-type screen flips the well to a gradient.
    t_object *screen = nullptr;
    for (t_object *b = jpatcher_get_firstobject(colorpopup_getpatcher(pop)); b; b = jbox_get_nextobject(b)) {
        t_rect br{};
        jbox_get_patching_rect(b, &br);
        if (object_classname(b) == S("clickscreen") && br.y == 161 && br.width == 93) screen = b;
    }
    ASSERT_NE(screen, nullptr);
    using Mouse = long (*)(t_object *, t_object *, t_pt, long);
    auto up = reinterpret_cast<Mouse>(reinterpret_cast<void (*)()>(object_getmethod(screen, S("mouseup"))));
    ASSERT_NE(up, nullptr);
    up(screen, colorpopup_getview(pop), t_pt{10, 10}, 0);
    EXPECT_EQ(object_attr_getchar(well, S("filltype")), 1);
    up(screen, colorpopup_getview(pop), t_pt{10, 10}, 0);
    EXPECT_EQ(object_attr_getchar(well, S("filltype")), 0);
}

// The gradient's pages: the settings button shows the gradient editor in
// place of the cells, the colour-2 button brings the cells back, and a
// cell picked then colours the gradient's second colour.
TEST_F(ColorWellWindow, GradientPages) {
    ASSERT_NO_FATAL_FAILURE(open("@isfillattr 1 @color2 0 0 0 0.5"));
    object_method(well, S("showpopup"));
    t_object *pop = colorpopup_current();
    ASSERT_NE(pop, nullptr);
    auto box_at = [&](const char *cls, double x, double y) -> t_object * {
        for (t_object *b = jpatcher_get_firstobject(colorpopup_getpatcher(pop)); b; b = jbox_get_nextobject(b)) {
            t_rect br{};
            jbox_get_patching_rect(b, &br);
            if ((!cls || object_classname(b) == S(cls)) && br.x == x && br.y == y) return b;
        }
        return nullptr;
    };
    using Mouse = long (*)(t_object *, t_object *, t_pt, long);
    auto press = [&](t_object *screen, const char *m, double x, double y) {
        auto f = reinterpret_cast<Mouse>(reinterpret_cast<void (*)()>(object_getmethod(screen, S(m))));
        ASSERT_NE(f, nullptr);
        f(screen, colorpopup_getview(pop), t_pt{x, y}, 0);
    };
    t_object *filltype = box_at("clickscreen", 0, 161), *palette = box_at("clickscreen", 0, 40);
    t_object *settings = box_at(nullptr, 181.5, 166), *colour2 = box_at(nullptr, 142, 166);
    t_object *cell0 = box_at("panel", 0.5, 40.5), *demo = box_at("filldemo", 4, 24);
    ASSERT_TRUE(filltype && palette && settings && colour2 && cell0 && demo);
    auto hidden = [](t_object *b) { return object_attr_getchar(b, S("hidden")); };
    EXPECT_EQ(hidden(settings), 1) << "a solid colour has no pages";

    press(filltype, "mouseup", 10, 10);
    ASSERT_EQ(object_attr_getchar(well, S("filltype")), 1);
    EXPECT_EQ(hidden(settings), 0);
    object_notify(settings, S("mouseup"), nullptr);
    EXPECT_EQ(hidden(cell0), 1) << "the settings page hides the cells";
    EXPECT_EQ(hidden(palette), 1);
    EXPECT_EQ(hidden(demo), 0) << "and shows the gradient editor";

    object_notify(colour2, S("mouseup"), nullptr);
    EXPECT_EQ(hidden(cell0), 0);
    EXPECT_EQ(hidden(demo), 1);
    press(palette, "mousedown", 5, 5);
    press(palette, "mouseup", 5, 5);
    t_jrgba c2{}, c{};
    object_attr_getjrgba(well, S("color2"), &c2);
    object_attr_getjrgba(well, S("color"), &c);
    EXPECT_NEAR(c2.red * 255, 179, 1e-6) << "the first Standard colour";
    EXPECT_EQ(c2.alpha, 0.5) << "with colour 2's opacity";
    EXPECT_EQ(c.red, 1.0) << "the plain colour is left alone";
}

// The opacity slider shows trunc(alpha x 100); moving it sets the alpha
// inside one transaction.
TEST_F(ColorWellWindow, OpacityFollowsTheColourAndTheSlider) {
    ASSERT_NO_FATAL_FAILURE(open());
    set_colour(well, "color", {0, 0, 1, 0.999});
    object_method(well, S("showpopup"));
    ASSERT_TRUE(pump_until([&] { return popup_rect().height > 0; }));
    t_object *slider = nullptr;
    for (t_object *b = jpatcher_get_firstobject(colorpopup_getpatcher(colorpopup_current())); b;
         b = jbox_get_nextobject(b))
        if (object_classname(b) == S("slider")) slider = b;
    ASSERT_NE(slider, nullptr) << "the slider external is found";
    auto value = [&] {
        long ac = 0;
        t_atom *av = nullptr;
        object_method(slider, S("getvalueof"), &ac, &av);
        const long v = ac ? static_cast<long>(atom_getlong(av)) : -1;
        if (av) sysmem_freeptr(av);
        return v;
    };
    EXPECT_EQ(value(), 99);
    EXPECT_EQ(well_colour().alpha, 0.999) << "showing the opacity changes nothing";
    // A drag on the slider, as a user makes it, ends at its low end.
    pump(200);
    const t_rect r = popup_rect();
    g_notes.clear();
    kivo::test::xtest_move(dpy, static_cast<int>(r.x) + 54 + 58, static_cast<int>(r.y) + 141 + 9);
    pump(60);
    kivo::test::xtest_button(dpy, true);
    pump(80);
    kivo::test::xtest_move(dpy, static_cast<int>(r.x) + 54 + 2, static_cast<int>(r.y) + 141 + 9);
    pump(80);
    kivo::test::xtest_button(dpy, false);
    pump_until([] { return !g_notes.empty() && g_notes.back() == "colorwell_endtransaction"; });
    EXPECT_EQ(value(), 0) << testing::PrintToString(g_notes);
    EXPECT_EQ(well_colour().alpha, 0.0);
    EXPECT_EQ(well_colour().blue, 1.0) << "only the alpha changes";
    ASSERT_GE(g_notes.size(), 3u);
    EXPECT_EQ(g_notes.front(), "colorwell_begintransaction");
    EXPECT_EQ(g_notes.back(), "colorwell_endtransaction") << testing::PrintToString(g_notes);
}

// A click on the palette's name opens the chooser: with no palette files
// it lists "Standard" alone, ticked. The pointer is moved onto the first
// item while the menu runs, and the menu is then dismissed.
struct Hovered {
    std::vector<std::string> texts;
    int ticked = -1;
};
void on_hover(void *u, const char *text, int, int, int ticked, int, void *) {
    auto *h = static_cast<Hovered *>(u);
    if (!text || !*text) return; // no item under the pointer
    h->texts.emplace_back(text);
    h->ticked = ticked;
}
class MenuDriver : public juce::Timer {
public:
    MenuDriver(Display *d, int x, int y, Hovered *h) : dpy(d), px(x), py(y), hovered(h) { startTimer(100); }
    void timerCallback() override {
        ++ticks;
        if (ticks == 3) kivo::test::xtest_move(dpy, px, py);
        // A row lower, where a second palette would be.
        if (ticks == 6) kivo::test::xtest_move(dpy, px, py + 22);
        if (ticks >= 9) {
            stopTimer();
            juce::PopupMenu::dismissAllActiveMenus();
        }
    }

private:
    Display *dpy;
    int px, py, ticks = 0;
    Hovered *hovered; // read once the menu is gone
};

TEST_F(ColorWellWindow, ChooserListsOnlyStandard) {
    ASSERT_NO_FATAL_FAILURE(open());
    object_method(well, S("showpopup"));
    ASSERT_TRUE(pump_until([&] { return popup_rect().height > 0; }));
    pump(200);
    const t_rect r = popup_rect();
    Hovered hovered;
    jpopupmenu_setitemcallback(on_hover, &hovered);
    {
        MenuDriver driver(dpy, static_cast<int>(r.x) + 90, static_cast<int>(r.y) + 20 + 18 + 12, &hovered);
        click_screen(static_cast<int>(r.x) + 140, static_cast<int>(r.y) + 28);
        pump_until([&] { return !driver.isTimerRunning(); });
    }
    jpopupmenu_setitemcallback(nullptr, nullptr);
    ASSERT_FALSE(hovered.texts.empty()) << "the chooser opened under the palette's name";
    for (const std::string &t : hovered.texts) EXPECT_EQ(t, "Standard") << testing::PrintToString(hovered.texts);
    EXPECT_EQ(hovered.ticked, 1);
    EXPECT_NE(colorpopup_current(), nullptr) << "choosing nothing keeps the popup";
}

// The colour panel as the bridge drives a well: a proxy made on the first
// "picker", begin/change/end turned into the well's notifications and its
// "pickercolor", which the open popup applies; "stop" and the popup's
// close let the proxy go.
struct FakeProxy {
    t_colorwell_proxychange change = nullptr;
    void *user = nullptr;
    int enables = 0, releases = 0;
    long lastshow = -1;
    t_object *made = nullptr;
};
FakeProxy g_proxy;
t_class *g_proxyclass = nullptr;
t_object *fake_proxy_new(t_colorwell_proxychange change, void *user) {
    if (!g_proxyclass) {
        g_proxyclass = class_new("kvt_fakeproxy", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_register(S("nobox"), g_proxyclass);
    }
    g_proxy.change = change;
    g_proxy.user = user;
    g_proxy.made = static_cast<t_object *>(object_alloc(g_proxyclass));
    return g_proxy.made;
}
void fake_proxy_enable(t_object *, t_jrgba *c, long show) {
    if (c) {
        ++g_proxy.enables;
        g_proxy.lastshow = show;
    } else {
        ++g_proxy.releases;
    }
}

TEST_F(ColorWellWindow, ColourPanelEditsThroughTheWell) {
    ASSERT_NO_FATAL_FAILURE(open());
    g_proxy = {};
    g_colorwell_hooks = {fake_proxy_new, fake_proxy_enable};
    object_method(well, S("showpopup"));
    ASSERT_NE(colorpopup_current(), nullptr);
    ASSERT_NE(g_proxy.change, nullptr) << "opening the popup points the panel at the well";
    EXPECT_EQ(g_proxy.lastshow, 0) << "without showing the panel";
    g_notes.clear();
    t_jrgba c{0, 0.5, 0, 0.25};
    g_proxy.change(g_proxy.user, 1, &c);
    c.green = 0.75;
    g_proxy.change(g_proxy.user, 2, &c);
    g_proxy.change(g_proxy.user, 3, &c);
    t_jrgba now = well_colour();
    EXPECT_EQ(now.green, 0.75) << "the popup applied the panel's colour";
    EXPECT_EQ(now.alpha, 0.25);
    ASSERT_GE(g_notes.size(), 2u);
    EXPECT_EQ(g_notes.front(), "colorwell_begintransaction");
    EXPECT_EQ(g_notes.back(), "colorwell_endtransaction");
    object_method(well, S("showpopup")); // closes the popup
    EXPECT_EQ(g_proxy.releases, 1) << "the proxy is let go with the popup";
    // "picker" without a popup; the panel stops editing this well.
    g_notes.clear();
    object_method(well, S("picker"), reinterpret_cast<void *>(1L), nullptr);
    EXPECT_EQ(g_proxy.lastshow, 1);
    g_proxy.change(g_proxy.user, 4, nullptr);
    EXPECT_EQ(g_notes, std::vector<std::string>{"colorwell_stop"});
    pump(20); // the stopped proxy is freed (LeakSanitizer checks at exit)
    g_colorwell_hooks = {};
}

// Only one popup is open at a time; "clickinscreen" and a view that goes
// away close it, and the well hears of each close.
TEST_F(ColorWellWindow, PopupCloses) {
    ASSERT_NO_FATAL_FAILURE(open());
    t_object *other = newobject_sprintf(patcher, "@kivoclass colorwell @patching_rect 200 100 40 20");
    ASSERT_NE(other, nullptr);
    object_method(well, S("showpopup"));
    t_object *first = colorpopup_current();
    ASSERT_NE(first, nullptr);
    object_method(other, S("showpopup"));
    EXPECT_NE(colorpopup_current(), first);
    EXPECT_EQ(object_attr_getobj(well, S("popup")), nullptr) << "the first popup closed";
    EXPECT_EQ(object_attr_getobj(other, S("popup")), colorpopup_current());

    object_method(colorpopup_current(), S("clickinscreen"));
    EXPECT_EQ(colorpopup_current(), nullptr);
    EXPECT_EQ(object_attr_getobj(other, S("popup")), nullptr);

    object_method(other, S("showpopup"));
    t_object *pop = colorpopup_current();
    ASSERT_NE(pop, nullptr);
    patcherview_set_visible(colorpopup_getview(pop), 0);
    EXPECT_TRUE(pump_until([] { return colorpopup_current() == nullptr; })) << "a hidden popup frees itself";
    EXPECT_EQ(object_attr_getobj(other, S("popup")), nullptr);
}

// A client may free the well when its popup hides (as a data view's
// colour cell frees its hidden well), and a well freed with its popup open
// takes the popup with it.
TEST_F(ColorWellWindow, WellFreedAroundItsPopup) {
    ASSERT_NO_FATAL_FAILURE(open());
    object_method(well, S("showpopup"));
    ASSERT_NE(colorpopup_current(), nullptr);
    g_free_on_hiding = well;
    object_method(colorpopup_current(), S("clickinscreen"));
    EXPECT_EQ(g_free_on_hiding, nullptr) << "the client heard popuphiding";
    EXPECT_EQ(colorpopup_current(), nullptr);
    EXPECT_TRUE(pump_until([&] { return jpatcher_get_firstobject(patcher) == nullptr; })) << "and freed the well";

    t_object *w2 = newobject_sprintf(patcher, "@kivoclass colorwell @patching_rect 100 100 40 20");
    ASSERT_NE(w2, nullptr);
    object_method(w2, S("showpopup"));
    ASSERT_NE(colorpopup_current(), nullptr);
    object_free(w2);
    EXPECT_EQ(colorpopup_current(), nullptr);
    pump(50);
}

// The popup follows the well sideways when its view scrolls, not up and
// down.
TEST_F(ColorWellWindow, PopupFollowsAHorizontalScroll) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Something far off, so that the canvas can scroll.
    ASSERT_NE(newobject_sprintf(patcher, "@kivoclass newobj @text \"t b\" @patching_rect 1500 1500 40 20"), nullptr);
    settle(view);
    object_method(well, S("showpopup"));
    ASSERT_TRUE(pump_until([&] { return popup_rect().height > 0; }));
    const t_rect before = popup_rect();
    pvprobe_set_view_position(view, 0, 30);
    settle(view);
    pump(100);
    EXPECT_EQ(popup_rect().x, before.x) << "a vertical scroll leaves it";
    EXPECT_EQ(popup_rect().y, before.y);
    pvprobe_set_view_position(view, 40, 30);
    settle(view);
    EXPECT_TRUE(pump_until([&] { return popup_rect().x != before.x; })) << "a horizontal scroll moves it";
    EXPECT_EQ(popup_rect().x, before.x - 40);
}

// With a preview drawing the well shows it recoloured: its black in the
// well's colour, its white in the background's tint.
TEST_F(ColorWellWindow, PreviewDrawingTakesTheColour) {
    static bool added = [] {
        short folder = 0;
        char file[KIVO_FILENAME_MAX];
        EXPECT_EQ(path_frompathname(KIVO_COLORPOPUP_ICONS_DIR, &folder, file), 0);
        path_addsearchpath(folder, 0);
        return true;
    }();
    (void)added;
    ASSERT_NO_FATAL_FAILURE(open("@preview default"));
    set_colour(well, "color", {0, 0, 1, 1});
    settle(view);
    pump(200);
    const std::optional<uint32_t> centre = pixel(110, 110);
    ASSERT_TRUE(centre.has_value());
    EXPECT_EQ(*centre & 0xffffff, 0x0000ffu) << std::hex << *centre;
}

// At the screen's right edge the popup is moved left to fit.
TEST_F(ColorWellWindow, KeptOnScreenSideways) {
    ASSERT_NO_FATAL_FAILURE(open());
    t_rect display{};
    jmonitor_getdisplayrect_forpoint(1, t_pt{10, 10}, &display);
    auto *pop = static_cast<t_object *>(object_new(S("nobox"), S("colorpopup"), well, 0L, 0L));
    ASSERT_NE(pop, nullptr);
    t_rect anchor{display.x + display.width - 30, display.y + display.height - 10, 20, 20};
    object_method(pop, S("show"), nullptr, nullptr, &anchor);
    t_rect r{};
    patcherview_get_rect(colorpopup_getview(pop), &r);
    EXPECT_EQ(r.x, display.x + display.width - 210);
    EXPECT_EQ(r.height, 141) << "no title, no gradients";
    object_free(pop);
    EXPECT_EQ(colorpopup_current(), nullptr);
}

} // namespace
