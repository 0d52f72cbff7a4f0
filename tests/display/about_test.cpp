// The About window on a virtual X server (no window manager: frames are 0
// and the work area is the whole screen): shown once, brought forward when
// asked again, and gone with its patcher when closed.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdlib>

#include "app/mainthread_internal.h"
#include "app/workspace_internal.h"
#include "kivo/jwind.h"
#include "kivo/kivo.h"
#include "kivo_test.h"

namespace {

using kivo::test::as_method;
using kivo::test::S;

// Returns 0, so any X error is ignored and the test goes on.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// Another window in front, owned by a plain object.
struct Other {
    t_object ob;
    t_jwind *w;
    // Read through the "windowrect" attribute, an array of four float64 values at this offset.
    double windowrect[4];
    t_symbol *title;
};

// Clears o->w before freeing it, so a second close finds nothing to free.
void other_close(Other *o) {
    t_jwind *w = o->w;
    o->w = nullptr;
    if (w) object_free(w);
}

t_class *other_class() {
    // The static initializer builds and registers the class only on the first call; later calls
    // return the same class.
    static t_class *c = [] {
        t_class *k = class_new("abouttest_other", nullptr, nullptr, sizeof(Other), nullptr, 0);
        class_addattr(k, attr_offset_array_new("windowrect", S("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(Other, windowrect)));
        class_addattr(k, attr_offset_new("title", S("symbol"), 0, nullptr, nullptr, offsetof(Other, title)));
        class_addmethod(k, as_method(other_close), "close", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

t_rect rect_of(t_object *w) {
    t_rect r{};
    object_method(w, S("getrect"), &r);
    return r;
}

// Whether the X server maps the window object's native window.
bool mapped(t_object *w) {
    // Opens and closes its own display connection on each call; without a display or a native
    // handle the answer is false.
    Display *d = XOpenDisplay(nullptr);
    if (!d) return false;
    XWindowAttributes a{};
    const auto handle = reinterpret_cast<Window>(jwind_getsyswind(reinterpret_cast<t_jwind *>(w)));
    const bool viewable = handle && XGetWindowAttributes(d, handle, &a) && a.map_state == IsViewable;
    XCloseDisplay(d);
    return viewable;
}

class AboutWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const char *d = std::getenv("DISPLAY");
        // Skipped when DISPLAY is unset or empty.
        if (!d || !*d) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
        XSetErrorHandler(ignore_x_error);
        kivo::app::mainpump_run_for(1);
    }
    void TearDown() override { kivo::app::sysabout_testfree(); }
};

TEST_F(AboutWindow, ShowsOnceWithThePatchersRectangleAndComesForwardWhenShownAgain) {
    // The window count is taken before the show, so the test measures only the windows it adds.
    const long before = jwind_getcount();
    sysabout_show();
    t_object *w = kivo::app::sysabout_currentwindow();
    ASSERT_NE(w, nullptr);
    // Waits up to 2000 ms for X to map the window.
    kivo::app::mainpump_run_until([&] { return mapped(w); }, 2000);
    EXPECT_TRUE(mapped(w));
    EXPECT_EQ(jwind_getcount(), before + 1);
    // Centred on the 1440 x 900 work area: the patcher's rectangle is the
    // area below the window's menu bar.
    const t_rect r = rect_of(w);
    // Centring 492 x 444 on 1440 x 900 gives x = (1440 − 492) / 2 = 474 and y = (900 − 444) / 2 =
    // 228.
    EXPECT_EQ(r.x, 474);
    EXPECT_EQ(r.y, 228);
    EXPECT_EQ(r.width, 492);
    EXPECT_EQ(r.height, 444);
    EXPECT_EQ(object_attr_getsym(w, S("title")), S("About Kivo 7"));
    EXPECT_EQ(object_attr_getlong(w, S("haszoom")), 0);
    EXPECT_EQ(object_attr_getlong(w, S("hasminimize")), 0);
    EXPECT_EQ(object_attr_getlong(w, S("hasgrow")), 0);

    auto *other = static_cast<Other *>(object_alloc(other_class()));
    other->title = S("other");
    other->windowrect[0] = other->windowrect[1] = 0;
    other->windowrect[2] = 200;
    other->windowrect[3] = 100;
    t_atom a;
    atom_setobj(&a, other);
    other->w = static_cast<t_jwind *>(object_new_typed(S("nobox"), S("jwind"), 1, &a));
    ASSERT_NE(other->w, nullptr);
    object_method(other->w, S("vis"));
    object_method(other->w, S("selectwindow"));
    // Selecting the other window puts it in front, so the About window is no longer the top
    // window.
    ASSERT_EQ(jwind_gettopwindow(), other->w);

    t_object *patcher = kivo::app::sysabout_currentpatcher();
    sysabout_show();
    EXPECT_EQ(kivo::app::sysabout_currentwindow(), w) << "the same window";
    EXPECT_EQ(kivo::app::sysabout_currentpatcher(), patcher);
    // Two windows more than before, the About window and the other one, so the second show made no
    // new window.
    EXPECT_EQ(jwind_getcount(), before + 2);
    EXPECT_EQ(reinterpret_cast<t_object *>(jwind_gettopwindow()), w) << "brought forward";

    other_close(other);
    object_free(other);
}

TEST_F(AboutWindow, ClosingFreesWindowAndPatcherAndTheNextShowMakesNew) {
    const long before = jwind_getcount();
    sysabout_show();
    t_object *w = kivo::app::sysabout_currentwindow();
    ASSERT_NE(w, nullptr);
    // Closing returns 0, and the window and its patcher both go, which brings the count back to
    // before.
    EXPECT_EQ(reinterpret_cast<long>(object_method(w, S("close"))), 0) << "nothing to save";
    EXPECT_EQ(kivo::app::sysabout_currentwindow(), nullptr);
    EXPECT_EQ(kivo::app::sysabout_currentpatcher(), nullptr);
    EXPECT_EQ(jwind_getcount(), before);

    sysabout_show();
    t_object *again = kivo::app::sysabout_currentwindow();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(kivo::app::sysabout_currentpatcher(), nullptr);
    EXPECT_EQ(jwind_getcount(), before + 1);
    kivo::app::mainpump_run_until([&] { return mapped(again); }, 2000);
    EXPECT_TRUE(mapped(again));
    // The new window is centred like the first, at x 474.
    EXPECT_EQ(rect_of(again).x, 474);
}

} // namespace
