// The shipped menus over a patcher window, driven as a user drives them:
// key presses through the X test extension reach the edit commands of the
// window's view and its editing controller, and the frame's menu bar keeps
// every menu reachable however narrow the window.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/jmenu_internal.h"
#include "windows/jwind_internal.h"
#include "files/path_internal.h"
#include "kivo/attr.h"
#include "kivo/jpatcher.h"
#include "kivo/linklist.h"
#include "kivo/sysmem.h"
#include "patcher/patcher_saving.h"
#include "pv_fixture.h"
#include "xtest_input.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::LineSpec;

class MenuKeysTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        dpy = kivo::test::xtest_open();
        ASSERT_NE(dpy, nullptr) << "no display with the X test extension";
        // The application's menus and keys, as start-up reads and installs
        // them, before any window is made.
        kivo::menus::model_reset();
        short path = 0;
        char name[KIVO_FILENAME_MAX];
        ASSERT_EQ(path_frompathname(KIVO_INTERFACE_FILE, &path, name), 0);
        ASSERT_EQ(jmenu_interface_fromfile(name, path), 0);
        jmenu_startup();
    }

    void TearDown() override {
        if (dpy) {
            kivo::test::xtest_move(dpy, 1400, 880); // out of the way of the next test
            XCloseDisplay(dpy);
        }
        PatcherViewTest::TearDown();
        // Later tests' windows have no menu bar, as before this one.
        kivo::menus::model_reset();
    }

    // A patcher loaded as a file is, shown in its window.
    t_object *show(const std::string &json) {
        t_object *p = load(json);
        if (!p) return nullptr;
        object_method(p, gensym("vis"));
        t_object *v = jpatcher_get_firstview(p);
        if (!v || !pump_until([&] { return object_attr_getlong(v, gensym("visible")) == 1; })) return nullptr;
        settle(v);
        return v;
    }

    static t_rect window_rect(t_object *view) {
        t_rect r{};
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(view, gensym("rect"), &ac, &av) == 0 && ac >= 4)
            r = t_rect{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
        if (av) sysmem_freeptr(av);
        return r;
    }

    // The area below the window's menu bar, on the screen.
    static t_rect content_rect(t_object *view) {
        t_rect r{};
        if (t_object *w = reinterpret_cast<t_patcherview *>(view)->wind) object_method(w, gensym("getrect"), &r);
        return r;
    }

    // Without a window manager the keyboard goes to the window under the
    // pointer; a click on empty canvas puts the pointer there.
    void point_at(t_object *view) {
        const t_rect r = content_rect(view);
        kivo::test::xtest_click_at(dpy, static_cast<int>(r.x + r.width - 40), static_cast<int>(r.y + r.height - 40));
        settle(view);
        // The window has taken the click (and, with a window manager, the
        // focus) before the first key.
        pump(300);
    }

    // Presses the key with the modifiers held, as a user types a shortcut.
    void chord(std::initializer_list<KeySym> modifiers, KeySym key) { kivo::test::xtest_key(dpy, key, modifiers); }

    static long box_count(t_object *p) {
        long n = 0;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) ++n;
        return n;
    }

    static long selected_boxes(t_object *view) {
        long n = 0;
        t_atom *av = nullptr;
        pvprobe_selected_objects(view, 0, &n, &av, 0, 0);
        if (av) sysmem_freeptr(av);
        return n;
    }

    // A key's effect reaches the model after the canvas has been laid out
    // again, which takes seconds in a sanitizer build on two busy cores.
    static bool pump_until(const std::function<bool()> &done, double timeout_ms = 10000) {
        return PatcherViewTest::pump_until(done, timeout_ms);
    }

    Display *dpy = nullptr;
};

const std::string kTwoBoxes = kivo::test::pv::patcher_json(
    {BoxSpec{"obj-1", "loadbang", 40, 40, 70, 22, 1, 1}, BoxSpec{"obj-2", "print menukeys", 40, 120, 100, 22, 1, 0}},
    {LineSpec{"obj-1", 0, "obj-2", 0}});

TEST_F(MenuKeysTest, EditKeysReachTheViewAndItsUndoHistory) {
    t_object *v = show(kTwoBoxes);
    ASSERT_NE(v, nullptr);
    t_object *p = reinterpret_cast<t_patcherview *>(v)->patcher;
    ASSERT_NE(p, nullptr);
    // A file saved without a lock state opens locked.
    EXPECT_EQ(object_attr_getchar(v, gensym("locked")), 1);
    point_at(v);

    // Ctrl+E: edit mode, in this view only. Without a window manager the
    // window takes the keyboard some time after the click, under a loaded
    // sanitizer run sometimes after the first key: a key that found no
    // window is pressed again, as a user would.
    bool unlocked = false;
    for (int attempt = 0; attempt < 3 && !unlocked; ++attempt) {
        chord({XK_Control_L}, XK_e);
        unlocked = pump_until([&] { return object_attr_getchar(v, gensym("locked")) == 0; }, 1500);
    }
    ASSERT_TRUE(unlocked) << "Ctrl+E left the view locked";

    // Select All may be pressed again, like Ctrl+E, until it is taken.
    bool all = false;
    for (int attempt = 0; attempt < 3 && !all; ++attempt) {
        chord({XK_Control_L}, XK_a);
        all = pump_until([&] { return selected_boxes(v) == 2; }, 2000);
    }
    ASSERT_TRUE(all) << "Ctrl+A selected " << selected_boxes(v);

    chord({XK_Control_L}, XK_c);
    pump(100);
    chord({XK_Control_L}, XK_v);
    ASSERT_TRUE(pump_until([&] { return box_count(p) == 4; })) << "Ctrl+C, Ctrl+V left " << box_count(p) << " boxes";

    chord({XK_Control_L}, XK_z);
    ASSERT_TRUE(pump_until([&] { return box_count(p) == 2; })) << "Ctrl+Z left " << box_count(p) << " boxes";
    chord({XK_Control_L, XK_Shift_L}, XK_z);
    ASSERT_TRUE(pump_until([&] { return box_count(p) == 4; })) << "Ctrl+Shift+Z left " << box_count(p) << " boxes";

    // Ctrl+D duplicates the selection.
    chord({XK_Control_L}, XK_a);
    ASSERT_TRUE(pump_until([&] { return selected_boxes(v) == 4; }));
    chord({XK_Control_L}, XK_d);
    ASSERT_TRUE(pump_until([&] { return box_count(p) == 8; })) << "Ctrl+D left " << box_count(p) << " boxes";

    // Zoom: Ctrl with "+" (typed with Shift) and "-".
    chord({XK_Control_L, XK_Shift_L}, XK_equal);
    EXPECT_TRUE(pump_until([&] { return object_attr_getfloat(v, gensym("zoomfactor")) == 1.25; }))
        << object_attr_getfloat(v, gensym("zoomfactor"));
    chord({XK_Control_L}, XK_minus);
    EXPECT_TRUE(pump_until([&] { return object_attr_getfloat(v, gensym("zoomfactor")) == 1.0; }))
        << object_attr_getfloat(v, gensym("zoomfactor"));

    chord({XK_Control_L, XK_Alt_L}, XK_e);
    EXPECT_TRUE(pump_until([&] { return object_attr_getchar(v, gensym("presentation")) == 1; }));
    chord({XK_Control_L, XK_Alt_L}, XK_e);
    EXPECT_TRUE(pump_until([&] { return object_attr_getchar(v, gensym("presentation")) == 0; }));

    // Ctrl+E again locks it; a key that a loaded run lost is pressed
    // again after a wait long enough for a late one to have arrived.
    bool locked = false;
    for (int attempt = 0; attempt < 2 && !locked; ++attempt) {
        chord({XK_Control_L}, XK_e);
        locked = pump_until([&] { return object_attr_getchar(v, gensym("locked")) == 1; }, 3000);
    }
    EXPECT_TRUE(locked) << "Ctrl+E left the view unlocked";
    // Locked, the patcher is not edited: Ctrl+V pastes nothing.
    chord({XK_Control_L}, XK_v);
    pump(150);
    EXPECT_EQ(box_count(p), 8);
}

TEST_F(MenuKeysTest, NewPatchersOpenUnlockedAndSavedLocksAreKept) {
    t_object *fresh = jpatcher_newdefault();
    ASSERT_NE(fresh, nullptr);
    patchers.push_back(fresh);
    t_object *v = jpatcher_get_firstview(fresh);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(object_attr_getchar(v, gensym("locked")), 0);

    t_object *unlocked = show(kivo::test::pv::patcher_json({}, {}, ",\"locked\":0"));
    ASSERT_NE(unlocked, nullptr);
    EXPECT_EQ(object_attr_getchar(unlocked, gensym("locked")), 0);
}

TEST_F(MenuKeysTest, TheEditAndViewMenusNameCommandsTheViewAnswers) {
    t_object *v = show(kTwoBoxes);
    ASSERT_NE(v, nullptr);
    for (const char *id : {"editmenu", "viewmenu"}) {
        t_jmenu *menu = jmenu_lookup(gensym(id));
        ASSERT_NE(menu, nullptr) << id;
        for (long i = 0; i < linklist_getsize(menu->items); ++i) {
            auto *it = static_cast<t_jmenuitem *>(linklist_getindex(menu->items, i));
            if (it->kind != JMENUITEM_COMMAND || !it->command || it->command->target != gensym("owner")) continue;
            EXPECT_NE(zgetfn(v, it->command->name), nullptr) << id << ": " << it->command->name->name;
        }
    }
}

TEST_F(MenuKeysTest, ANarrowWindowFoldsItsLastMenusIntoOne) {
    t_object *v = show(kTwoBoxes);
    ASSERT_NE(v, nullptr);
    auto *w = reinterpret_cast<t_jwind *>(reinterpret_cast<t_patcherview *>(v)->wind);
    ASSERT_NE(w, nullptr);
    auto set_width = [&](double width) {
        t_rect r = window_rect(v);
        t_atom av[4];
        atom_setfloat(av, r.x);
        atom_setfloat(av + 1, r.y);
        atom_setfloat(av + 2, width);
        atom_setfloat(av + 3, r.height);
        object_attr_setvalueof(v, gensym("rect"), 4, av);
    };
    const std::string fold = "\xc2\xbb";
    set_width(1000);
    ASSERT_TRUE(pump_until([&] {
        auto names = kivo::app::jwind_testing_menunames(w);
        return !names.empty() && names.back() == "Help";
    })) << "a wide window shows every title";
    const auto all = kivo::app::jwind_testing_menunames(w);

    set_width(220);
    ASSERT_TRUE(pump_until([&] {
        auto names = kivo::app::jwind_testing_menunames(w);
        return !names.empty() && names.back() == fold;
    })) << "a narrow window folds its last menus";
    const auto narrow = kivo::app::jwind_testing_menunames(w);
    EXPECT_LT(narrow.size(), all.size());
    // The titles it keeps are the first ones, in order.
    for (size_t i = 0; i + 1 < narrow.size(); ++i) EXPECT_EQ(narrow[i], all[i]);

    set_width(1000);
    EXPECT_TRUE(pump_until([&] { return kivo::app::jwind_testing_menunames(w) == all; }));
}

} // namespace
