// The icon palette box in a real locked window: the shipped catalogue's
// icons on screen, the grid's geometry, and a click through the X test
// extension that selects an icon, and an icon dragged into another patcher.
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "browser/objdata.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "pv_fixture.h"
#include "xtest_input.h"

#include <X11/Xutil.h>

#undef KeyPress

KIVO_INTERNAL bool iconpalette_probe_cell(t_object *box, long category, long index, juce::Rectangle<int> *screen);
KIVO_INTERNAL bool iconpalette_probe_grid(t_object *box, long category, int *cols, int *rows, int *height);
KIVO_INTERNAL int iconpalette_probe_itemwidth(t_object *box);
KIVO_INTERNAL juce::Component *iconpalette_probe_component(t_object *box);

namespace iconpalette_test {

class IconPaletteWindowTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        const std::string src = KIVO_SOURCE_DIR;
        ASSERT_EQ(objdata_loadfiles((src + "/app/interfaces/obj-qlookup.json").c_str(), 0, nullptr), 0);
        path_addnamed(1, (src + "/app/interfaces/palette-icons").c_str(), 0, 0);
        dpy = kivo::test::xtest_open();
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override {
        if (dpy) {
            kivo::test::xtest_button(dpy, false);
            XCloseDisplay(dpy);
        }
        PatcherViewTest::TearDown();
    }
    t_object *in_window() {
        patcher = load(kivo::test::pv::patcher_json(
            {{"obj-1", "", 10, 10, 300, 400, 0, 0, "", "iconpalette"}}, {}));
        if (!patcher) return nullptr;
        t_object *b = box(patcher, "obj-1");
        object_method(patcher, gensym("vis"));
        t_object *view = jpatcher_get_firstview(patcher);
        if (!view) return nullptr;
        pump_until([&] { return object_attr_getlong(view, gensym("visible")) == 1; });
        object_attr_setlong(view, gensym("locked"), 1);
        pump(300);
        settle(view);
        if (juce::Component *c = iconpalette_probe_component(b))
            if (auto *top = c->getTopLevelComponent()) top->toFront(true);
        pump(150);
        return b;
    }
    uint32_t pixel(int x, int y) {
        XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0;
        const uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0) & 0xffffff);
        XDestroyImage(img);
        return p;
    }
    // Pixels of the rectangle that are not the grid's background (232).
    int inked(const juce::Rectangle<int> &r) {
        XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), r.getX(), r.getY(), static_cast<unsigned>(r.getWidth()),
                                static_cast<unsigned>(r.getHeight()), AllPlanes, ZPixmap);
        if (!img) return 0;
        int n = 0;
        for (int y = 0; y < r.getHeight(); ++y)
            for (int x = 0; x < r.getWidth(); ++x) n += (XGetPixel(img, x, y) & 0xffffff) != 0xe8e8e8 ? 1 : 0;
        XDestroyImage(img);
        return n;
    }
    Display *dpy = nullptr;
    t_object *patcher = nullptr;
};

TEST_F(IconPaletteWindowTest, ShowsTheShippedIconsAndAClickSelectsOne) {
    t_object *b = in_window();
    ASSERT_NE(b, nullptr);
    t_object *x = jbox_get_object(b);
    long count = 0;
    t_symbol **names = nullptr;
    object_method(x, gensym("getcategories"), &count, &names);
    ASSERT_GT(count, 1);
    EXPECT_STREQ(names[0]->name, "Basic"); // "Basic" sorts first
    sysmem_freeptr(names);

    juce::Rectangle<int> cell;
    ASSERT_TRUE(iconpalette_probe_cell(x, 0, 0, &cell));
    // The icon area of the first cell holds the picture.
    const juce::Rectangle<int> iconArea(cell.getX() + 14, cell.getY() + 6, 40, 40);
    ASSERT_TRUE(pump_until([&] { return inked(iconArea) > 40; }, 3000)) << "the first icon was not drawn";

    // The first icon of "Basic" in the catalogue's order (case-free by name).
    kivo::test::xtest_move(dpy, cell.getX() + 34, cell.getY() + 25);
    pump(100);
    kivo::test::xtest_click(dpy);
    ASSERT_TRUE(pump_until([&] { return object_attr_getsym(x, gensym("selectedname")) != gensym(""); }, 3000));
    t_symbol *selected = object_attr_getsym(x, gensym("selectedname"));
    t_symbol *got = nullptr;
    object_method(x, gensym("getname"), &got);
    EXPECT_EQ(got, selected);
    EXPECT_STREQ(selected->name, "button");
    // Selected, the icon sits on the highlight's gradient.
    pump(200);
    const uint32_t p = pixel(cell.getX() + 8, cell.getY() + 6);
    EXPECT_NE(p, 0xe8e8e8u) << std::hex << p;

    int cols = 0, rows = 0, height = 0;
    ASSERT_TRUE(iconpalette_probe_grid(x, 0, &cols, &rows, &height));
    EXPECT_EQ(height, rows * 54 + 8);
    EXPECT_EQ(cols, iconpalette_probe_itemwidth(x) / 68);
}

TEST_F(IconPaletteWindowTest, GridColumnsFollowTheItemWidth) {
    t_object *b = in_window();
    ASSERT_NE(b, nullptr);
    t_object *x = jbox_get_object(b);
    juce::Component *c = iconpalette_probe_component(x);
    ASSERT_NE(c, nullptr);
    // Make the grid items 276 wide: the component's width less the item's
    // indentation.
    // Tall enough for every category: no scroll bar takes width.
    c->setSize(c->getWidth(), 4000);
    pump(100);
    const int indent = c->getWidth() - iconpalette_probe_itemwidth(x);
    c->setSize(276 + indent, 4000);
    pump(100);
    ASSERT_EQ(iconpalette_probe_itemwidth(x), 276);
    int cols = 0, rows = 0, height = 0;
    ASSERT_TRUE(iconpalette_probe_grid(x, 0, &cols, &rows, &height));
    EXPECT_EQ(cols, 4);
    // With "Basic" alone open, "count" is its number of icons.
    object_method(x, gensym("disclosecategory"), gensym("Basic"));
    pump(50);
    const long n = reinterpret_cast<long>(object_method(x, gensym("count")));
    ASSERT_GT(n, 0);
    EXPECT_EQ(rows, static_cast<int>((n + 3) / 4));
    EXPECT_EQ(height, rows * 54 + 8);
    // Narrower than a cell: one column.
    c->setSize(indent + 40, 4000);
    pump(100);
    ASSERT_TRUE(iconpalette_probe_grid(x, 0, &cols, &rows, &height));
    EXPECT_EQ(cols, 1);
}

// Hears what the palette tells its listeners.
struct DropListener {
    t_object ob;
    t_symbol *message;
    t_object *made;
};
t_kivo_err drop_listener_notify(DropListener *x, t_symbol *, t_symbol *msg, void *, void *data) {
    if (msg == gensym("dragobjectcreated")) {
        x->message = msg;
        x->made = static_cast<t_object *>(data);
    }
    return KIVO_ERR_NONE;
}

// An icon pressed in the locked palette window and dragged by the pointer
// onto the canvas of another, unlocked window: the drop makes a box of the
// icon's class where the pointer let go, in one undo step, and the palette
// tells its listeners which object the drag made.
TEST_F(IconPaletteWindowTest, AnIconDraggedOntoAnotherPatcherMakesItsBox) {
    // The button box lives in an external of its own.
    static const bool found = [] {
        short folder = 0;
        char file[KIVO_FILENAME_MAX];
        if (path_frompathname(KIVO_BOX_EXTERNALS_DIR, &folder, file) != 0) return false;
        path_addsearchpath(folder, 0);
        return true;
    }();
    ASSERT_TRUE(found) << KIVO_BOX_EXTERNALS_DIR;
    t_object *b = in_window();
    ASSERT_NE(b, nullptr);
    t_object *x = jbox_get_object(b);
    juce::Rectangle<int> cell;
    ASSERT_TRUE(iconpalette_probe_cell(x, 0, 0, &cell));

    t_object *target = load(kivo::test::pv::patcher_json({}));
    ASSERT_NE(target, nullptr);
    object_method(target, gensym("vis"));
    t_object *view = jpatcher_get_firstview(target);
    ASSERT_NE(view, nullptr);
    object_attr_setlong(view, gensym("locked"), 0);
    // Beside the palette's window, not over it.
    juce::Component *top = iconpalette_probe_component(x)->getTopLevelComponent();
    t_rect beside{static_cast<double>(top->getScreenBounds().getRight() + 40), 100, 400, 300};
    object_attr_set_rect(view, gensym("rect"), &beside);
    pump_until([&] { return object_attr_getlong(view, gensym("visible")) == 1; });
    pump(200);
    settle(view);
    long to[2] = {0, 0};
    ASSERT_EQ(dropprobe_canvas_to_screen(view, 150, 120, to), 0);

    static t_class *listener_class = [] {
        t_class *k = class_new("kt_ip_droplistener", nullptr, nullptr, sizeof(DropListener), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(drop_listener_notify), "notify", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *listener = static_cast<DropListener *>(object_alloc(listener_class));
    listener->message = nullptr;
    listener->made = nullptr;
    object_attach_byptr_register(listener, x, gensym("nobox"));

    // Pressed on the first icon, moved across as a hand moves, let go.
    const int fromx = cell.getX() + 34, fromy = cell.getY() + 25;
    kivo::test::xtest_move(dpy, fromx, fromy);
    pump(100);
    kivo::test::xtest_button(dpy, true);
    pump(80);
    for (int i = 1; i <= 12; ++i) {
        kivo::test::xtest_move(dpy, fromx + static_cast<int>((to[0] - fromx) * i / 12),
                               fromy + static_cast<int>((to[1] - fromy) * i / 12));
        pump(30);
    }
    pump(100);
    kivo::test::xtest_button(dpy, false);
    ASSERT_TRUE(pump_until([&] { return jpatcher_get_firstobject(target) != nullptr; }, 3000))
        << "the drop made no box";
    t_object *made = jpatcher_get_firstobject(target);
    EXPECT_EQ(object_classname(jbox_get_object(made)), gensym("button"));
    t_rect r{};
    jbox_get_patching_rect(made, &r);
    EXPECT_NEAR(r.x, 150, 2);
    EXPECT_NEAR(r.y, 120, 2);
    EXPECT_EQ(r.width, 24) << "a button's own size, not none";
    EXPECT_EQ(r.height, 24);
    EXPECT_EQ(listener->made, made) << "the palette did not hear what its drag made";

    auto *controller = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(target));
    jpatchercontroller_undo(controller);
    pump(50);
    EXPECT_EQ(jpatcher_get_firstobject(target), nullptr);
    EXPECT_EQ(jpatchercontroller_canundo(controller), 0) << "the drop was one step";

    object_detach_byptr(listener, x);
    object_free(listener);
}

} // namespace iconpalette_test
