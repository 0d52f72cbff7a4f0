// A box's context menu as a user opens it: a right click through the X
// test extension on a box in a window. Unlocked, a subpatcher view box
// offers its own items ("New View of …") before the box's actions; locked,
// a box offers its class's items, and its choice goes back to the class
// with no "mousedown". The menu is read off the screen while it shows.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/jmenu_internal.h"
#include "kivo/attr.h"
#include "kivo/jpatcher.h"
#include "kivo/sysmem.h"
#include "patcherview/canvas_probe.h"
#include "pv_fixture.h"
#include "tests/boxes/box_support.h"
#include "windows/jwind_internal.h"
#include "x11_pixels.h"
#include "xtest_input.h"

#undef None
#undef Bool
#undef KeyPress

namespace box_contextmenu_test {
namespace {

using kivo::test::as_method;

t_symbol *S(const char *s) { return gensym(s); }

std::vector<std::string> *g_bcm_log = nullptr;

// A box whose class offers two items and a separator in a locked view.
struct BcmBox {
    t_jbox b;
};

void bcm_locked_contextmenu(BcmBox *, long *count, t_symbol **items) {
    if (!count) return;
    if (*count == 0 && items) {
        items[0] = S("Alpha");
        items[1] = S("---");
        items[2] = S("Beta");
        *count = 3;
        return;
    }
    if (g_bcm_log) g_bcm_log->push_back("chose " + std::to_string(*count));
}
void bcm_mouse(BcmBox *, t_object *, t_pt, long) {
    if (g_bcm_log) g_bcm_log->push_back("mousedown");
}
void *bcm_new(t_symbol *, long argc, t_atom *argv);

t_class *bcm_class() {
    static t_class *c = [] {
        t_class *k = class_new("bcm_box", as_method(bcm_new), as_method(kivo::test::boxes::uibox_free),
                               sizeof(BcmBox), nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, kivo::test::boxes::kUiFlags);
        class_addmethod(k, as_method(bcm_locked_contextmenu), "locked_contextmenu", AT_CANT, 0);
        class_addmethod(k, as_method(bcm_mouse), "mousedown", AT_CANT, 0);
        class_register(S("box"), k);
        return k;
    }();
    return c;
}

void *bcm_new(t_symbol *, long argc, t_atom *argv) {
    return kivo::test::boxes::make_uibox<BcmBox>(bcm_class(), kivo::test::boxes::kUiFlags, argc, argv);
}

const std::string kInner =
    R"({"rect":[200.0,200.0,300.0,200.0],"boxes":[{"box":{"kivoclass":"newobj","id":"in-1",)"
    R"("text":"+ 1","patching_rect":[20,20,40,22],"numinlets":2,"numoutlets":1}}],"lines":[]})";

const std::string kPatch =
    R"({"patcher":{"fileversion":1,"rect":[60.0,60.0,520.0,420.0],"boxes":[)"
    R"({"box":{"kivoclass":"bpatcher","id":"bp","embed":1,"patching_rect":[20,20,200,120],"patcher":)" +
    kInner +
    R"(}},{"box":{"kivoclass":"bcm_box","id":"mine","patching_rect":[260,40,80,40],"numinlets":1,)"
    R"("numoutlets":0}}],"lines":[]}})";

// The shown views of p in windows.
long visible_views(t_object *p) {
    struct Count {
        t_object *p;
        long n;
    } c{p, 0};
    jwind_iterate(
        [](t_object *owner, void *arg, t_jwind *) -> long {
            auto *c = static_cast<Count *>(arg);
            if (owner && object_classname(owner) == gensym("patcherview") &&
                object_attr_getobj(owner, gensym("patcher")) == c->p && patcherview_get_visible(owner))
                ++c->n;
            return 0;
        },
        &c);
    return c.n;
}

// The screen inside the menu's top, read while the menu shows.
struct MenuSeen {
    unsigned long root = 0;
    int x = 0, y = 0;
    std::optional<uint32_t> pixel;
};

void menu_shown(void *arg, const int *b) {
    auto *m = static_cast<MenuSeen *>(arg);
    if (m->pixel) return;
    m->x = b[0] + b[2] / 2;
    m->y = b[1] + 8;
    m->pixel = kivo::test::x11_window_pixel(m->root, m->x, m->y);
}

class BoxContextMenu : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        if (!class_findbyname(S("box"), S("bpatcher"))) GTEST_SKIP() << "no bpatcher class";
        dpy = kivo::test::xtest_open();
        ASSERT_NE(dpy, nullptr) << "no display with the X test extension";
        root = DefaultRootWindow(dpy);
        bcm_class();
        g_bcm_log = &log;
        // The box's action menu comes from the interface file.
        kivo::menus::model_reset();
        short path = 0;
        char name[KIVO_FILENAME_MAX];
        ASSERT_EQ(path_frompathname(KIVO_INTERFACE_FILE, &path, name), 0);
        ASSERT_EQ(jmenu_interface_fromfile(name, path), 0);
    }
    void TearDown() override {
        pvprobe_menu_watch(nullptr, nullptr, nullptr);
        g_bcm_log = nullptr;
        closeOtherViews();
        if (dpy) {
            kivo::test::xtest_move(dpy, 1400, 880);
            XCloseDisplay(dpy);
        }
        PatcherViewTest::TearDown();
        kivo::menus::model_reset();
    }
    // Frees the views a menu item opened.
    void closeOtherViews() {
        opened.clear();
        jwind_iterate(
            [](t_object *owner, void *arg, t_jwind *) -> long {
                auto *self = static_cast<BoxContextMenu *>(arg);
                if (owner && object_classname(owner) == gensym("patcherview") &&
                    object_attr_getobj(owner, gensym("patcher")) != self->p)
                    self->opened.push_back(owner);
                return 0;
            },
            this);
        for (t_object *v : opened) object_free(v);
        opened.clear();
        pump(100);
    }
    t_object *show(long locked) {
        p = load(kPatch);
        if (!p) return nullptr;
        object_method(p, S("vis"));
        t_object *v = jpatcher_get_firstview(p);
        if (!v || !pump_until([&] { return object_attr_getlong(v, S("visible")) == 1; }, 10000)) return nullptr;
        object_attr_setlong(v, S("locked"), locked);
        settle(v);
        pump(300);
        return v;
    }
    // A right click in the middle of the box; keys go to the menu once it
    // shows; returns once the menu has closed.
    void rightClick(t_object *v, t_object *box, const char *keys) {
        t_rect r{};
        jbox_get_patching_rect(box, &r);
        double fx = 0, fy = 0;
        patcherview_canvas_to_screen(v, r.x + r.width / 2, r.y + r.height / 2, &fx, &fy);
        const int sx = static_cast<int>(fx), sy = static_cast<int>(fy);
        seen = MenuSeen{};
        seen.root = root;
        pvprobe_menu_watch(keys, menu_shown, &seen);
        kivo::test::xtest_move(dpy, sx, sy);
        pump(100);
        XTestFakeButtonEvent(dpy, 3, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 3, False, CurrentTime);
        XFlush(dpy);
        const bool shown = pump_until([] { return pvprobe_menu_watch_seen() > 0; }, 10000);
        const bool closed = pump_until([] { return pvprobe_menu_open() == 0; }, 10000);
        pvprobe_menu_watch(nullptr, nullptr, nullptr);
        ASSERT_TRUE(shown) << "no menu";
        ASSERT_TRUE(closed);
    }
    // The screen at the menu's place now that it has gone.
    std::optional<uint32_t> afterwards() {
        pump(200);
        return kivo::test::x11_window_pixel(root, seen.x, seen.y);
    }

    Display *dpy = nullptr;
    unsigned long root = 0;
    t_object *p = nullptr;
    MenuSeen seen;
    std::vector<std::string> log;
    std::vector<t_object *> opened;
};

TEST_F(BoxContextMenu, UnlockedSubpatcherBoxOffersANewViewOfItsPatcher) {
    t_object *v = show(0);
    ASSERT_NE(v, nullptr);
    t_object *bp = box(p, "bp");
    ASSERT_NE(bp, nullptr);
    t_object *inner = jbox_get_object(bp);
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(visible_views(inner), 0);

    // The second item: "New View of Embedded Patcher".
    ASSERT_NO_FATAL_FAILURE(rightClick(v, bp, "ddr"));
    ASSERT_TRUE(seen.pixel.has_value());
    EXPECT_NE(seen.pixel, afterwards()) << "the menu was drawn on the screen";
    EXPECT_TRUE(pump_until([&] { return visible_views(inner) == 1; }, 10000));
    EXPECT_EQ(pvprobe_count(v, "selectedboxes"), 1) << "the box stays selected";

    // The new window lies over the box: it goes before the next click.
    closeOtherViews();
    ASSERT_EQ(visible_views(inner), 0);

    // Dismissed: nothing opens, and the next right click opens it again.
    ASSERT_NO_FATAL_FAILURE(rightClick(v, bp, "e"));
    pump(200);
    EXPECT_EQ(visible_views(inner), 0);
}

TEST_F(BoxContextMenu, LockedBoxOffersItsClassItemsAndTellsTheChoice) {
    t_object *v = show(1);
    ASSERT_NE(v, nullptr);
    t_object *mine = box(p, "mine");
    ASSERT_NE(mine, nullptr);

    // The separator is passed over: the third entry, "Beta".
    ASSERT_NO_FATAL_FAILURE(rightClick(v, mine, "ddr"));
    ASSERT_TRUE(seen.pixel.has_value());
    EXPECT_NE(seen.pixel, afterwards());
    EXPECT_EQ(log, std::vector<std::string>{"chose 3"}) << "the press went to the menu, not to the box";

    log.clear();
    ASSERT_NO_FATAL_FAILURE(rightClick(v, mine, "e"));
    EXPECT_TRUE(log.empty()) << "a dismissed menu chooses nothing";
}

} // namespace
} // namespace box_contextmenu_test
