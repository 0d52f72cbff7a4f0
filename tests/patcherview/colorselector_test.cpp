// The "colorselector" box in a view: its selector follows "color" without
// echoing it back, a pick in the selector becomes "color", and a panel set
// with "setpanel" hears every change, so that the box can drive the colour
// panel's owner.
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

// A neighbour of the unity build may have brought in Xlib, whose KeyPress
// macro breaks the UI library's headers.
#ifdef KeyPress
#undef KeyPress
#endif
#include "ui/colorpanel.h"
#include "ui/colourselector.h"

#include "pv_fixture.h"

namespace {

using kivo::test::as_method;
using kivo::test::pv::patcher_json;

std::vector<t_jrgba> g_panelheard;

struct PanelRecorder {
    t_object ob;
};

t_object *new_panel_recorder() {
    static t_class *k = [] {
        t_class *c = class_new("kvt_colorpanelrecorder", nullptr, nullptr, sizeof(PanelRecorder), nullptr, 0);
        using Changed = void (*)(PanelRecorder *, const t_jrgba *);
        Changed changed = [](PanelRecorder *, const t_jrgba *rgba) { g_panelheard.push_back(*rgba); };
        class_addmethod(c, as_method(changed), "colorchanged", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    g_panelheard.clear();
    return static_cast<t_object *>(object_alloc(k));
}

std::vector<double> color_of(t_object *box) {
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<double> out;
    if (object_attr_getvalueof(box, gensym("color"), &ac, &av) == KIVO_ERR_NONE)
        for (long i = 0; i < ac; ++i) out.push_back(atom_getfloat(av + i));
    if (av) sysmem_freeptr(av);
    return out;
}

void send_list(t_object *box, std::vector<double> values) {
    std::vector<t_atom> av(values.size());
    for (size_t i = 0; i < values.size(); ++i) atom_setfloat(&av[i], values[i]);
    object_method_typed(box, gensym("list"), static_cast<long>(av.size()), av.data(), nullptr);
}

class ColorSelectorBoxTest : public kivo::test::pv::PatcherViewTest {
protected:
    void TearDown() override {
        if (recorder) object_free(recorder);
        PatcherViewTest::TearDown();
    }
    ColourSelectorWithSwatches *selector_in(t_object *view, t_object *b) {
        juce::Component *c = nullptr;
        object_method(view, gensym("getcontainedcomponent"), b, &c);
        return dynamic_cast<ColourSelectorWithSwatches *>(c);
    }
    t_object *recorder = nullptr;
};

TEST_F(ColorSelectorBoxTest, ColourGoesBothWaysWithoutEcho) {
    t_object *p = load(patcher_json({{"obj-1", "", 10, 10, 300, 420, 1, 0, "", "colorselector"}}));
    ASSERT_NE(p, nullptr);
    t_object *b = box(p, "obj-1");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(object_classname(b), gensym("colorselector"));
    EXPECT_EQ(color_of(b), (std::vector<double>{1, 1, 1, 1}));
    t_object *view = make_view(p);
    ColourSelectorWithSwatches *sel = selector_in(view, b);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel->getCurrentColour(), juce::Colours::white);
    recorder = new_panel_recorder();
    object_method(b, gensym("setpanel"), recorder);

    // From the box to the selector: one notice to the panel, no echo.
    send_list(b, {1, 0, 0, 1});
    pump(30);
    EXPECT_EQ(color_of(b), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(sel->getCurrentColour(), juce::Colours::red);
    ASSERT_EQ(g_panelheard.size(), 1u);
    EXPECT_EQ(g_panelheard[0].red, 1.0);

    // Too few numbers change nothing.
    send_list(b, {0, 1});
    t_atom three[3];
    for (t_atom &a : three) atom_setfloat(&a, 0.5);
    object_attr_setvalueof(b, gensym("color"), 3, three);
    pump(10);
    EXPECT_EQ(color_of(b), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(g_panelheard.size(), 1u);

    // From the selector (a user's pick) to the box and on to the panel.
    sel->setCurrentColour(juce::Colour(0x800000ff), false);
    pump(30);
    const std::vector<double> c = color_of(b);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[2], 1.0);
    EXPECT_NEAR(c[3], 128 / 255.0, 1e-6);
    ASSERT_EQ(g_panelheard.size(), 2u);
    EXPECT_EQ(g_panelheard[1].blue, 1.0);
}

// Set as the panel, the colour panel hands the box's changes to its owner.
TEST_F(ColorSelectorBoxTest, DrivesTheColourPanelsOwner) {
    t_object *p = load(patcher_json({{"obj-1", "", 10, 10, 300, 420, 1, 0, "", "colorselector"}}));
    ASSERT_NE(p, nullptr);
    t_object *b = box(p, "obj-1");
    std::string heard;
    t_colorproxy *proxy = colorproxy_new(
        [](void *u, long kind, const t_jrgba *) { *static_cast<std::string *>(u) += std::to_string(kind); }, &heard);
    const t_jrgba white{1, 1, 1, 1};
    colorpanel_enable(proxy, &white, 0);
    object_method(b, gensym("setpanel"), colorpanel_getinstance());
    send_list(b, {0, 1, 0, 1});
    send_list(b, {0, 0.5, 0, 1});
    EXPECT_EQ(heard, "12") << "begin, then change";
    object_free(proxy);
    EXPECT_EQ(heard, "1234") << "a freed owner ends its change and lets go";
    object_method(b, gensym("setpanel"), nullptr);
}

} // namespace
