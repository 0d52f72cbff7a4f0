// Popup menus on a virtual X server: the real menu of the UI library opens,
// and the keys that the test hook types into it choose an item or dismiss
// the menu.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/jmenu_internal.h"
#include "app/mainthread_internal.h"
#include "interface_json.h"
#include "tests/app/kivo_app_test.h"

namespace {

using kivo::test::S;
using kivo::test::app::Bound;

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

bool have_display() {
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

void load(const std::string &interface) {
    kivo::menus::model_reset();
    t_dictionary *inner = interface_from_json(("{\"interface\":" + interface + "}").c_str());
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(jmenu_interface_fromdictionary(inner), 0);
}

// A disabled item and a separator between the choosable ones: keys skip
// both, as the user's would.
const char *kPopupFile = R"({
  "commands": [
    {"message": "mpone", "label": "One", "target": "mp_app"},
    {"message": "mpgrey", "label": "Grey", "target": "mp_app"},
    {"message": "mpthree", "label": "Three", "target": "mp_app"}
  ],
  "menus": [{"id": "mp_menu", "label": "Popup", "commands": ["mpone", "-", "mpgrey", "mpthree"]}]
})";

// An object whose window is itself, as a box's would be its view's.
struct Windowed {
    t_object ob;
};
void *windowed_getwind(Windowed *x) { return x; }
// A patcher view answers through an argument, its answer undefined.
void *viewlike_getwind(Windowed *x, t_object **out) {
    *out = &x->ob;
    return reinterpret_cast<void *>(1);
}
t_object *new_windowed(bool viewlike = false) {
    static t_class *c = [] {
        t_class *k = class_new("mp_windowed", nullptr, nullptr, sizeof(Windowed), nullptr, 0);
        class_addmethod(k, kivo::menus::as_method(windowed_getwind), "getwind", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    static t_class *v = [] {
        t_class *k = class_new("mp_viewlike", nullptr, nullptr, sizeof(Windowed), nullptr, 0);
        class_addmethod(k, kivo::menus::as_method(viewlike_getwind), "getwind", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(viewlike ? v : c));
}

class Popups : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
        XSetErrorHandler(ignore_x_error);
        kivo::app::mainpump_run_for(1);
    }
    void TearDown() override { kivo::menus::jm_popup_settestkeys(nullptr); }
};

TEST_F(Popups, NodePopupReturnsTheChosenIndex) {
    load(kPopupFile);
    t_jmenu *m = jmenu_lookup(S("mp_menu"));
    ASSERT_NE(m, nullptr);
    jmenu_command_enable(S("mpgrey"), 0);
    const struct {
        const char *keys;
        long index;
    } cases[] = {{"dr", 1}, {"ddr", 4}, {"dddr", 1}, {"ur", 4}, {"de", 0}, {"e", 0}};
    for (const auto &c : cases) {
        kivo::menus::jm_popup_settestkeys(c.keys);
        EXPECT_EQ(jm_popup(m->node, nullptr, 100, 100, 0, 0), c.index) << c.keys;
    }
    // In command-id mode the answer is the item's id.
    kivo::menus::jm_popup_settestkeys("ddr");
    EXPECT_EQ(jm_popup(m->node, nullptr, 100, 100, 1, 0),
              static_cast<t_jmenuitem *>(linklist_getindex(m->items, 3))->id);
}

TEST_F(Popups, MenuPopupSendsTheChosenCommand) {
    Bound app("mp_app");
    load(kPopupFile);
    t_jmenu *m = jmenu_lookup(S("mp_menu"));
    ASSERT_NE(m, nullptr);
    const long three = static_cast<t_jmenuitem *>(linklist_getindex(m->items, 3))->id;
    kivo::menus::jm_popup_settestkeys("ur");
    EXPECT_EQ(jmenu_popup(m, nullptr, 50, 60, S("mpthree")), 0);
    EXPECT_EQ(app.take(), (std::vector<std::string>{"mpthree " + std::to_string(three)}));
    // Dismissed: nothing is sent.
    kivo::menus::jm_popup_settestkeys("de");
    EXPECT_EQ(jmenu_popup(m, nullptr, 50, 60, nullptr), 0);
    EXPECT_TRUE(app.take().empty());
}

TEST_F(Popups, ProxyPopupReturnsTheChosenTextsPosition) {
    t_object *box = new_windowed();
    std::vector<t_symbol *> texts{S("Alpha"), S("-"), S("(Off"), S("Beta"), S("Gamma")};
    const struct {
        const char *keys;
        long index;
    } cases[] = {{"dr", 0}, {"ddr", 3}, {"dddr", 4}, {"e", -1}};
    for (int round = 0; round < 2; ++round) // a fresh command and menu every time
        for (const auto &c : cases) {
            kivo::menus::jm_popup_settestkeys(c.keys);
            EXPECT_EQ(jmenu_proxy_popup(static_cast<long>(texts.size()), texts.data(), box, 10, 10), c.index)
                << c.keys;
        }
    // Without a window there is no popup.
    kivo::menus::jm_popup_settestkeys("dr");
    t_object *plain = static_cast<t_object *>(object_new(gensym("nobox"), gensym("linklist")));
    EXPECT_EQ(jmenu_proxy_popup(static_cast<long>(texts.size()), texts.data(), plain, 10, 10), -1);
    object_free(plain);
    object_free(box);
    // A patcher view's window comes back through the argument.
    t_object *view = new_windowed(true);
    kivo::menus::jm_popup_settestkeys("ddr");
    EXPECT_EQ(jmenu_proxy_popup(static_cast<long>(texts.size()), texts.data(), view, 10, 10), 3);
    object_free(view);
}

} // namespace
