// A host's items in a parameter box's context menu: asked of the plug
// device only for a parameter it automates, cut to the caller's room, and
// a chosen item handed back with the parameter's host index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "param_host_support.h"

namespace unit_params_param_contextmenu_test {

namespace {

using namespace kivo::test::host;

// What the fake device says and heard.
struct MenuLog {
    long offer = 2;
    std::vector<std::string> heard;
};
MenuLog *s_menulog = nullptr;

void menu_items(t_object *, t_atom_long index, long *count, t_symbol **items, void *, char *flags) {
    s_menulog->heard.push_back("items " + std::to_string(index));
    for (long i = 0; i < std::min(s_menulog->offer, 256L); ++i) {
        items[i] = gensym(i == 1 ? "---" : "Show Automation");
        flags[i] = i == 0;
    }
    *count = s_menulog->offer;
}

void menu_action(t_object *, t_atom_long index, t_atom_long item) {
    s_menulog->heard.push_back("action " + std::to_string(index) + " " + std::to_string(item));
}

t_class *menu_device_class() {
    static t_class *c = nobox_class<Device>("kvt_menudevice", [](t_class *k) {
        device_setup(k);
        class_addmethod(k, as_method(menu_items), "contextmenu_items", AT_CANT, 0);
        class_addmethod(k, as_method(menu_action), "contextmenu_action", AT_CANT, 0);
    });
    return c;
}

TEST(ParamContextMenu, HostItemsOnlyForAutomatedParameters) {
    MenuLog log;
    s_menulog = &log;
    HostOptions o;
    o.device_class = menu_device_class();
    FakeHost h(o);
    t_param_object *gain = h.add("gain", PARAM_TYPE_FLOAT, 0);
    t_param_object *hidden = h.add("hidden", PARAM_TYPE_FLOAT, 1, 2);
    h.gather();
    for (t_param_object *p : {gain, hidden}) {
        object_obex_storeflags(p->owner, gensym("_parameter"), &p->ob, HASHTAB_FLAG_NOFREE);
        object_obex_store(p->owner, gensym("#P"), &h.holder->ob);
        object_attr_setlong(p->owner, gensym("parameter_enable"), 1);
    }
    ASSERT_GE(gain->parameter_index, 0);
    std::vector<t_symbol *> items(256);
    std::vector<char> flags(256);
    long count = -5;
    object_parameter_getcontextmenuitems(gain->owner, &count, items.data(), nullptr, flags.data());
    ASSERT_EQ(count, 2);
    EXPECT_EQ(items[1], gensym("---"));
    EXPECT_EQ(flags[0], 1);
    object_parameter_contextaction(gain->owner, 0);
    const std::string idx = std::to_string(gain->parameter_index);
    EXPECT_EQ(log.heard, (std::vector<std::string>{"items " + idx, "action " + idx + " 0"}));

    // Not automated ("Hidden"), no parameter at all, a device that claims
    // more than the room: no items, or as many as fit.
    log.heard.clear();
    count = -5;
    object_parameter_getcontextmenuitems(hidden->owner, &count, items.data(), nullptr, flags.data());
    EXPECT_EQ(count, 0);
    count = -5;
    object_parameter_getcontextmenuitems(&h.holder->ob, &count, items.data(), nullptr, flags.data());
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(log.heard.empty());
    log.offer = 300;
    object_parameter_getcontextmenuitems(gain->owner, &count, items.data(), nullptr, flags.data());
    EXPECT_EQ(count, 256);
    for (t_param_object *p : {gain, hidden}) object_obex_chuck(p->owner, gensym("_parameter"));
    s_menulog = nullptr;
}

} // namespace

}  // namespace unit_params_param_contextmenu_test
