// The offscreen browser object with the real page engine (the web helper,
// this binary started again) and an owner written as an external would:
// a local page's pixels arrive through "onpaint", typed keys and a right
// click reach the page once each, and an owner that frees the object while
// the page keeps painting is never called again.
#include <cstring>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#ifdef KeyPress
#undef KeyPress
#endif
#include "kivo_test.h"
#include "pv_fixture.h"
#include "web/web_init.h"
#include "web/webhelper.h"

namespace unit_patcherview_offscreen_browser {

const std::string kPages = std::string(KIVO_TEST_DATA_DIR) + "/web/";

// Values compared with the centre pixel of each painted buffer. The key test reads blue as one
// keystroke and red as a second one, and the click test waits for yellow.
constexpr uint32_t kGreen = 0xff11c853u, kBlue = 0xff1428dcu, kRed = 0xffdc1414u, kYellow = 0xffe6d20au;

// Everything owner_paint has seen. It lives in the fixture, and the Owner only points to it, so
// the test can read it while the page engine paints.
struct Record {
    long paints = 0;
    bool fullGreen = false; // a full-size rectangle whose centre is green
    uint32_t centre = 0;
    long width = 0, height = 0;
    t_object *freeAt = nullptr; // freed by the paint that finds paints == freeAfter
    // A count of all paints, not of paints after freeAt was set. The second test sets it to the
    // current count plus two.
    long freeAfter = 0;
};

// Instances of the class from owner_class. ob comes first, so an Owner pointer can be handed to
// the browser as its owner object, and rec is set by the fixture right after allocation.
struct Owner {
    t_object ob;
    Record *rec;
};

// Answers "getviewrect" with a fixed 320 x 240 view at the origin, which is why the first test
// expects width 320 and height 240.
void *owner_viewrect(Owner *, void *, t_rect *r) {
    *r = {0, 0, 320, 240};
    return nullptr;
}

// Handles "onpaint". The buffer is read as w * h pixels of 4 bytes, and the centre pixel sits at
// byte ((h / 2) * w + w / 2) * 4; for 320 x 240 that is (120 * 320 + 160) * 4 = 154240.
void *owner_paint(Owner *o, void *, long, long count, t_rect *rects, const unsigned char *buffer, long w, long h) {
    Record *rec = o->rec;
    ++rec->paints;
    std::memcpy(&rec->centre, buffer + ((h / 2) * w + w / 2) * 4, 4);
    rec->width = w;
    rec->height = h;
    // fullGreen needs a dirty rectangle covering the whole buffer and a green centre, so a partial
    // repaint or an earlier colour does not count as the page having arrived.
    for (long i = 0; i < count; ++i)
        if (rects[i].x == 0 && rects[i].y == 0 && rects[i].width == w && rects[i].height == h && rec->centre == kGreen)
            rec->fullGreen = true;
    // Frees the browser from inside its own paint callback. freeAt is cleared first, so TearDown
    // does not free it again and the test's wait on freeAt == nullptr ends.
    if (rec->freeAt && rec->paints == rec->freeAfter) {
        t_object *b = rec->freeAt;
        rec->freeAt = nullptr;
        object_free(b);
    }
    return nullptr;
}

// Builds and registers the owner class once, in the "nobox" namespace, through a function-local
// static. Its two methods carry the names "getviewrect" and "onpaint", which are the ones the
// owner expects to be called by.
t_class *owner_class() {
    static t_class *c = [] {
        t_class *k = class_new("kcbdisplayowner", nullptr, nullptr, sizeof(Owner), nullptr, 0, 0);
        class_addmethod(k, kivo::test::as_method(owner_viewrect), "getviewrect", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(owner_paint), "onpaint", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class OffscreenBrowserTest : public kivo::test::pv::PatcherViewTest {
protected:
    // Skips when the base fixture skipped or the web module is missing. The owner is made before
    // the browser because object_new receives it as the browser's argument.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        if (!kivo_cef_isavailable()) GTEST_SKIP() << "the web module is not built";
        owner = static_cast<Owner *>(object_alloc(owner_class()));
        owner->rec = &rec;
        browser = static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivocefbrowser"), owner));
        ASSERT_NE(browser, nullptr);
    }
    // The browser is freed before the owner it was created with. freeAt is still set only when a
    // test ended before the freeing paint came, and it is freed here in that case.
    void TearDown() override {
        if (browser) object_free(browser);
        if (rec.freeAt) object_free(rec.freeAt);
        if (owner) object_free(owner);
        PatcherViewTest::TearDown();
    }
    void load(const char *page) {
        object_method(browser, gensym("loadurl"), gensym(("file://" + kPages + page).c_str()));
    }
    // Calls the browser's key method directly through its raw pointer, with a null second object,
    // the key code, the modifiers and the character.
    void key(const char *sel, long code, long mods, long ch) {
        method m = object_method_direct_getmethod(browser, gensym(sel));
        reinterpret_cast<long (*)(t_object *, t_object *, long, long, long)>(reinterpret_cast<void (*)()>(m))(
            browser, nullptr, code, mods, ch);
    }
    // Calls a mouse method directly in the same way, with a point in view coordinates and a
    // modifier word.
    void mouse(const char *sel, double x, double y, long mods) {
        method m = object_method_direct_getmethod(browser, gensym(sel));
        reinterpret_cast<long (*)(t_object *, t_object *, t_pt, long)>(reinterpret_cast<void (*)()>(m))(
            browser, nullptr, t_pt{x, y}, mods);
    }

    Record rec;
    Owner *owner = nullptr;
    t_object *browser = nullptr;
};

// Waits for a full green frame, then sends one key down and up after focus. It waits for blue or
// red and pumps 200 more, so a late second keystroke still has time to turn the page red before
// the check.
TEST_F(OffscreenBrowserTest, APagesPixelsReachTheOwnerAndInputReachesThePageOnce) {
    load("keys.html");
    ASSERT_TRUE(pump_until([&] { return rec.fullGreen; }, 20000)) << std::hex << rec.centre;
    EXPECT_EQ(rec.width, 320);
    EXPECT_EQ(rec.height, 240);

    object_method(browser, gensym("focusgained"));
    key("key", 'a', 0, 'a');
    key("keyup", 'a', 0, 'a');
    ASSERT_TRUE(pump_until([&] { return rec.centre == kBlue || rec.centre == kRed; }, 5000)) << std::hex << rec.centre;
    pump(200);
    EXPECT_EQ(rec.centre, kBlue) << "the key typed " << (rec.centre == kRed ? "twice" : "nothing");

    // A press and release at (100, 100) with the same modifiers is expected to repaint the centre
    // yellow.
    mouse("mousedown", 100, 100, 32);
    mouse("mouseup", 100, 100, 32);
    EXPECT_TRUE(pump_until([&] { return rec.centre == kYellow; }, 5000)) << std::hex << rec.centre;
}

// Once the page has painted five times, the browser is handed to rec.freeAt to be freed two paints
// later. The fixture's pointer is nulled so TearDown skips it. After the freeing paint, pumping
// 500 more must add no paint.
TEST_F(OffscreenBrowserTest, AnOwnerThatFreesItWhilePaintsGoOnIsNeverCalledAgain) {
    load("animated.html");
    // The page keeps painting...
    ASSERT_TRUE(pump_until([&] { return rec.paints >= 5; }, 20000));
    // ...until its owner frees it inside a paint.
    rec.freeAfter = rec.paints + 2;
    rec.freeAt = browser;
    browser = nullptr;
    ASSERT_TRUE(pump_until([&] { return rec.freeAt == nullptr; }, 5000));
    const long last = rec.paints;
    pump(500);
    EXPECT_EQ(rec.paints, last);
}

} // namespace unit_patcherview_offscreen_browser
