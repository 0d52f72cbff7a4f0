// Find as a user meets it in a patcher window on a virtual X server: Ctrl+F
// opens the window's find bar with the keyboard in its field, what is typed
// is counted in the patch and its subpatchers and shown in the bar's labels
// (read back from the screen), Next steps through the matches, selecting
// and marking each, and Escape closes the bar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "app/jmenu_internal.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/sysmem.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/pv_fixture.h"
#include "patcherwindow/patcherframecomponent.h"
#include "ui/findcomponent.h"
// X's headers define macros that the UI library's names meet: last.
#include "xtest_input.h"
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace unit_patcherwindow_findbar {
namespace {

using kivo::test::pv::patcher_json;

// One subpatcher box's patcher, with an object box per text.
std::string subpatcher(const std::vector<std::string> &texts) {
    std::string out = ",\"patcher\":{\"fileversion\":1,\"rect\":[0,0,300,200],\"boxes\":[";
    for (size_t i = 0; i < texts.size(); ++i)
        out += std::string(i ? "," : "") + "{\"box\":{\"id\":\"s-" + std::to_string(i) +
               "\",\"kivoclass\":\"newobj\",\"text\":\"" + texts[i] +
               "\",\"patching_rect\":[10,10,60,22],\"numinlets\":1,\"numoutlets\":0}}";
    return out + "],\"lines\":[]}";
}

class FindBarWindow : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        dpy = kivo::test::xtest_open();
        if (!dpy) GTEST_SKIP() << "no X test extension";
        // The key presses of the menus, as start-up reads them.
        kivo::menus::model_reset();
        short path = 0;
        char name[KIVO_FILENAME_MAX];
        ASSERT_EQ(path_frompathname(KIVO_INTERFACE_FILE, &path, name), 0);
        ASSERT_EQ(jmenu_interface_fromfile(name, path), 0);
    }
    void TearDown() override {
        PatcherViewTest::TearDown();
        kivo::menus::model_reset();
        if (dpy) XCloseDisplay(dpy);
    }

    PatcherFrameComponent *frame() const {
        void *f = nullptr;
        if (view) object_method(view, gensym("getframecomponent_nosearch"), &f);
        return f ? dynamic_cast<PatcherFrameComponent *>(static_cast<juce::Component *>(f)) : nullptr;
    }

    // The pixels of a component's area, read back from the X server, that
    // stand out from the colour most of them share: the strokes of its text.
    long inkIn(juce::Component &c) {
        juce::Component *top = c.getTopLevelComponent();
        const auto window = reinterpret_cast<Window>(top->getPeer()->getNativeHandle());
        const juce::Rectangle<int> r = top->getLocalArea(&c, c.getLocalBounds());
        XSync(dpy, False);
        XImage *image = XGetImage(dpy, window, r.getX(), r.getY(), static_cast<unsigned>(r.getWidth()),
                                  static_cast<unsigned>(r.getHeight()), AllPlanes, ZPixmap);
        if (!image) return -1;
        std::map<unsigned long, long> seen;
        for (int y = 0; y < r.getHeight(); ++y)
            for (int x = 0; x < r.getWidth(); ++x) ++seen[XGetPixel(image, x, y) & 0xffffff];
        XDestroyImage(image);
        unsigned long ground = seen.begin()->first;
        for (const auto &[colour, n] : seen)
            if (n > seen[ground]) ground = colour;
        auto distance = [](unsigned long a, unsigned long b) {
            long d = 0;
            for (int shift : {0, 8, 16})
                d += std::abs(static_cast<long>((a >> shift) & 255) - static_cast<long>((b >> shift) & 255));
            return d;
        };
        long ink = 0;
        for (const auto &[colour, n] : seen)
            if (distance(colour, ground) > 120) ink += n;
        return ink;
    }

    t_object *selectedBox() {
        long n = 0;
        t_atom *av = nullptr;
        if (pvprobe_selected_objects(view, 0, &n, &av, 0, 0) != 0) return nullptr;
        t_object *out = n == 1 ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
        if (av) sysmem_freeptr(av);
        return out;
    }

    long tinges() {
        long ov[3] = {-1, -1, -1};
        return kprobe_overlays(view, ov) == 0 ? ov[0] : -1;
    }

    void clickAt(juce::Component &c) {
        const juce::Point<int> centre = c.getScreenBounds().getCentre();
        kivo::test::xtest_click_at(dpy, centre.x, centre.y);
    }

    Display *dpy = nullptr;
    t_object *view = nullptr;
};

TEST_F(FindBarWindow, CtrlFTypeCountNextAndEscape) {
    t_object *p = load(patcher_json({{"obj-1", "print", 40, 40, 60, 22, 1, 0},
                                     {"obj-2", "metro 5", 40, 120, 70, 22},
                                     {"obj-3", "print", 40, 200, 60, 22, 1, 0},
                                     {"obj-4", "p inner", 200, 40, 60, 22, 0, 0, subpatcher({"print", "gate"})}}));
    ASSERT_NE(p, nullptr);
    object_method(p, gensym("vis"));
    view = jpatcher_get_firstview(p);
    ASSERT_NE(view, nullptr);
    object_attr_setchar(view, gensym("locked"), 0);
    pump(100);
    PatcherFrameComponent *f = frame();
    ASSERT_NE(f, nullptr);
    FindComponent *bar = f->getFindComponent();
    ASSERT_NE(bar, nullptr);
    juce::Component *canvas = f->getContentComponent();
    ASSERT_TRUE(pump_until([&] { return canvas->isShowing(); }));

    // A click on an empty spot of the canvas, then the key.
    const juce::Rectangle<int> area = canvas->getScreenBounds();
    kivo::test::xtest_click_at(dpy, area.getX() + 400, area.getY() + 300);
    pump(100);
    kivo::test::xtest_key(dpy, XK_f, {XK_Control_L});
    ASSERT_TRUE(pump_until([&] { return f->isFindVisible(); })) << "Ctrl+F opens the find bar";
    ASSERT_TRUE(pump_until([&] { return bar->isShowing(); }, 2000));
    pump(300); // the bar slides in

    for (KeySym k : {XK_p, XK_r, XK_i, XK_n, XK_t}) kivo::test::xtest_key(dpy, k);
    ASSERT_TRUE(pump_until([&] { return bar->getResult1Label().getText() == "2 matches"; }))
        << "typed \"" << bar->getFindText() << "\", shown \"" << bar->getResult1Label().getText() << "\"";
    EXPECT_EQ(bar->getResult2Label().getText(), "(1 in a subpatcher)");
    EXPECT_TRUE(bar->getNextButton().isEnabled());
    pump(100);
    EXPECT_GT(inkIn(bar->getResult1Label()), 20) << "the count is drawn on screen";
    EXPECT_GT(inkIn(bar->getResult2Label()), 20) << "the subpatcher note is drawn on screen";

    // Next selects a match and marks it; the next Next the other one, the
    // third wraps to the first.
    std::vector<t_object *> stepped;
    for (int i = 0; i < 3; ++i) {
        t_object *before = selectedBox();
        clickAt(bar->getNextButton());
        ASSERT_TRUE(pump_until([&] { return selectedBox() && selectedBox() != before; })) << "Next " << i + 1;
        stepped.push_back(selectedBox());
        EXPECT_GE(tinges(), 1) << "the match is marked on the canvas";
    }
    const std::vector<t_object *> prints{box(p, "obj-1"), box(p, "obj-3")};
    EXPECT_TRUE(stepped[0] == prints[0] || stepped[0] == prints[1]);
    EXPECT_TRUE(stepped[1] == prints[0] || stepped[1] == prints[1]);
    EXPECT_NE(stepped[0], stepped[1]);
    EXPECT_EQ(stepped[2], stepped[0]);

    // Text that matches nothing: no navigation, and the labels say so.
    kivo::test::xtest_click_at(dpy, bar->getScreenBounds().getX() + 60, bar->getScreenBounds().getCentreY());
    pump(50);
    kivo::test::xtest_key(dpy, XK_z);
    ASSERT_TRUE(pump_until([&] { return bar->getResult1Label().getText() == "0 matches"; }))
        << "shown \"" << bar->getResult1Label().getText() << "\" for \"" << bar->getFindText() << "\"";
    EXPECT_EQ(bar->getResult2Label().getText(), "");
    EXPECT_FALSE(bar->getNextButton().isEnabled());

    kivo::test::xtest_key(dpy, XK_Escape);
    EXPECT_TRUE(pump_until([&] { return !f->isFindVisible(); })) << "Escape closes the bar";
}

} // namespace
} // namespace unit_patcherwindow_findbar
