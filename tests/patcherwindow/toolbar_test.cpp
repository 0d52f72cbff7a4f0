// Patcher toolbars on a virtual X server: what each edge is filled with from
// a test interface, the item layout along the length, the pinned state read
// from the patcher, the edit menu's exclusions, captions, control values and
// the zoom menu against a real patcher view. A small frame stands in for the
// window frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "app/jmenu_internal.h"
#include "interface_json.h"
#include "kivo/attr.h"
#include "kivo/jaccess.h"
#include "kivo/jdesktop.h"
#include "kivo_test.h"
#include "patcherwindow/patchertoolbar.h"
#include "patcherwindow/patchertoolbaritem.h"
#include "patcherwindow/toolbarcontrol.h"
#include "tests/patcherview/pv_fixture.h"
#include "toolbar_frame.h"
#include "xtest_input.h"

namespace {

using kivo::test::S;
using kivo::test::pv::BoxSpec;
using kivo::test::pv::PatcherViewTest;
using kivo::test::pv::patcher_json;

// Colours use distinct pure values so the pixel checks below can tell each state apart. "LONGNAME"
// is a placeholder that SetUp replaces with a 300-character name before the text is parsed.
const char *kInterface = R"({"interface": {
  "colors": [
    {"id": "toolbar_background_active", "oncolor": [0.2, 0.2, 0.2, 1.0], "flags": 1},
    {"id": "toolbar_background_inactive", "oncolor": [0.3, 0.3, 0.3, 1.0], "flags": 1},
    {"id": "toolbar_enabled_on", "oncolor": [1.0, 0.0, 0.0, 1.0], "flags": 1},
    {"id": "toolbar_enabled_off", "oncolor": [0.0, 1.0, 0.0, 1.0], "flags": 1},
    {"id": "toolbar_disabled_active", "oncolor": [0.0, 0.0, 1.0, 1.0], "flags": 1},
    {"id": "toolbar_disabled_inactive", "oncolor": [1.0, 1.0, 0.0, 1.0], "flags": 1},
    {"id": "tb_pair", "oncolor": [1.0, 0.0, 1.0, 1.0], "offcolor": [0.0, 1.0, 1.0, 1.0]}
  ],
  "commands": [
    {"message": "tb_a", "label": "Alpha"},
    {"message": "tb_b", "label": "Beta"},
    {"message": "tb_c", "label": "Gamma"},
    {"message": "tb_lock", "label": "Lock Mode", "caption": "Lock", "downcaption": "Unlock"},
    {"message": "tb_icon", "label": "Icon", "icon": "tb_square.svg"},
    {"message": "tb_icondown", "label": "Icon Down", "icon": "tb_square.svg", "downicon": "tb_square.svg"},
    {"message": "tb_iconmenu", "label": "Icon Menu", "icon": "tb_square.svg", "flags": 256},
    {"message": "tb_iconglow", "label": "Icon Glow", "icon": "tb_square.svg", "flags": 128},
    {"message": "tb_iconpair", "label": "Icon Pair", "icon": "tb_square.svg", "color": "tb_pair"},
    {"message": "tb_iconmissing", "label": "Icon Missing", "icon": "tb_no_such_icon.svg"},
    {"message": "tb_drag", "label": "Drag Me", "flags": 1024}
  ],
  "menus": [{"id": "tb_menu", "label": "Things", "caption": "Things Menu", "defaultcommand": "tb_lock", "commands": ["tb_a"]},
            {"id": "tb_cmenu", "label": "Pressed", "defaultcommand": "tb_lock", "commands": ["tb_a"], "flags": 4}],
  "controls": [
    {"id": "viewzoommenu", "classname": "viewzoommenu", "label": "Zoom", "length": 64, "minlength": 64},
    {"id": "tb_noclass", "classname": "tb_no_such_class", "label": "Nothing", "length": 50, "minlength": 40},
    {"id": "tb_badlength", "classname": "tb_no_such_class", "length": -5, "minlength": 1000000}
  ],
  "commandgroups": [{"id": "permanent", "commands": ["tb_a"]}],
  "toolbars": [
    {"id": "plain", "commands": ["tb_a", "tb_b"]},
    {"id": "g_bottom", "commands": ["tb_a", "--", "tb_b", "tb_c"]},
    {"id": "g_top", "commands": ["tb_a", ":", "tb_b"]},
    {"id": "g_side", "commands": ["tb_a", "tb_b"]},
    {"id": "g_zoom", "commands": ["tb_a", "viewzoommenu", "tb_lock", "tb_menu"]},
    {"id": "g_bad", "commands": ["tb_unknown", "tb_noclass", "tb_badlength", "-", " ", "tb_b"]},
    {"id": "g_long", "commands": ["LONGNAME"]},
    {"id": "g_press", "commands": ["tb_cmenu", "tb_a", "tb_drag"]},
    {"id": "g_icons", "commands": ["tb_icon", "tb_icondown", "tb_iconmenu", "tb_iconglow", "tb_iconpair", "tb_iconmissing"]}
  ],
  "toolbargroups": [
    {"id": "grp2", "toolbar": "g_bottom", "toptoolbar": "g_top"},
    {"id": "grp4", "toolbar": "g_bottom", "toptoolbar": "g_top", "lefttoolbar": "g_side", "righttoolbar": "g_side"},
    {"id": "grpzoom", "toolbar": "g_zoom"},
    {"id": "grpbad", "toolbar": "no_such_toolbar", "toptoolbar": "g_bad", "lefttoolbar": ""},
    {"id": "grpempty"}
  ]
}})";

// The part of a window frame the toolbars use: four toolbars at its edges,
// a patcher view that is always the active one.
class FakeFrame : public kivo::test::ToolbarFrame {
public:
    // Defaults to a 600 by 400 frame in dynamic mode; tests that need another mode assign
    // `frame->mode` afterwards.
    explicit FakeFrame(t_object *v, int w = 600, int h = 400)
        : ToolbarFrame(v, w, h, PatcherToolbarComponent::toolbarModeDynamic) {}
};

// Collects item ids in toolbar order. Command items carry their position plus one and spacers
// carry negative ids, so in g_bottom "tb_a", "--", "tb_b", "tb_c" gives 1, -3, 3, 4.
std::vector<int> ids_of(PatcherToolbarComponent &t) {
    std::vector<int> out;
    for (int i = 0; i < t.getNumItems(); ++i) out.push_back(t.getItemId(i));
    return out;
}

// Returns the first item with `id`, or nullptr. Margin items share one id, so for them this finds
// only the leading one.
juce::ToolbarItemComponent *item_with_id(PatcherToolbarComponent &t, int id) {
    for (int i = 0; i < t.getNumItems(); ++i)
        if (t.getItemId(i) == id) return t.getItemComponent(i);
    return nullptr;
}

class Toolbars : public PatcherViewTest {
protected:
    // If the base fixture skipped the test there is no server to build on, so nothing else is set
    // up.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        std::string text = kInterface;
        const std::string longName(300, 'x');
        // The 8 is the length of "LONGNAME"; find() must succeed, which holds because the
        // placeholder is in kInterface.
        text.replace(text.find("LONGNAME"), 8, longName);
        // The model keeps the dictionary it reads.
        kivo::menus::model_reset();
        t_dictionary *d = interface_from_json(text.c_str());
        ASSERT_NE(d, nullptr);
        // A failing ASSERT here only leaves SetUp; gtest then reports the test as failed.
        ASSERT_EQ(jmenu_interface_fromdictionary(d), 0);
    }
    void TearDown() override {
        // The frame was built on `view`, so it is released before the base fixture tears down.
        frame.reset();
        PatcherViewTest::TearDown();
    }

    // A patcher whose views carry `toolbarid`, a view on it and the frame.
    void open(const char *toolbarid, const std::string &extra = "") {
        // `extra` is spliced into the patcher's top-level fields after "toolbarid", so it must
        // begin with a comma. Calling open again replaces p, view and the frame.
        p = load(patcher_json({BoxSpec{"obj-1", "+ 1", 100, 100, 60, 22}}, {},
                              std::string(",\"toolbarid\":\"") + toolbarid + "\"" + extra));
        ASSERT_NE(p, nullptr);
        view = make_view(p);
        ASSERT_NE(view, nullptr);
        // The frame is made last, after the view carries its toolbarid, so the toolbars fill from
        // it as they are built.
        frame = std::make_unique<FakeFrame>(view);
    }

    t_object *p = nullptr;
    t_object *view = nullptr;
    std::unique_ptr<FakeFrame> frame;
};

// ---- filling

TEST_F(Toolbars, EachEdgeTakesItsDefinition) {
    // Vertical toolbars carry this id at both ends.
    const int M = kToolbarMarginId;
    struct Case {
        const char *toolbarid;
        std::vector<int> ids[4]; // bottom, top, left, right
    } cases[] = {
        // A plain definition fills only the bottom.
        {"plain", {{1, 2}, {}, {}, {}}},
        // A group with only "toolbar" and "toptoolbar": the sides stay empty.
        {"grp2", {{1, -3, 3, 4}, {1, -4, 3}, {}, {}}},
        // Vertical toolbars start and end with a margin.
        {"grp4", {{1, -3, 3, 4}, {1, -4, 3}, {M, 1, 2, M}, {M, 1, 2, M}}},
        // Names of nothing, missing and empty entries, an empty group.
        {"no_such_group", {{}, {}, {}, {}}},
        {"grpbad", {{}, {1, 2, 3, -1, -2, 6}, {}, {}}},
        {"grpempty", {{}, {}, {}, {}}},
        {"", {{}, {}, {}, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.toolbarid);
        // Each case builds a fresh patcher, view and frame.
        open(c.toolbarid);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ids_of(frame->tb(i)), c.ids[i]);
            // The pin comes and goes with the items.
            EXPECT_EQ(frame->tb(i).getPinComponent() != nullptr, !c.ids[i].empty());
        }
        // Dropped here so the next case's open starts from no frame.
        frame.reset();
    }
}

TEST_F(Toolbars, ARefillFollowsTheViewsToolbarId) {
    // "plain" has no top toolbar, so the top starts empty.
    open("plain");
    EXPECT_EQ(ids_of(frame->tb(1)), std::vector<int>{});
    // Setting the attribute alone refills nothing; the toolbars are told through toolbarChanged.
    object_attr_setsym(view, S("toolbarid"), S("grp2"));
    for (int i = 0; i < 4; ++i) frame->tb(i).toolbarChanged();
    EXPECT_EQ(ids_of(frame->tb(1)), (std::vector<int>{1, -4, 3}));
    EXPECT_NE(frame->tb(1).getPinComponent(), nullptr);
    object_attr_setsym(view, S("toolbarid"), S("nothing_here"));
    // A name that matches no toolbar or group empties the toolbar and takes its pin away again.
    frame->tb(1).toolbarChanged();
    EXPECT_EQ(frame->tb(1).getNumItems(), 0);
    EXPECT_EQ(frame->tb(1).getPinComponent(), nullptr);
}

// ---- layout

TEST_F(Toolbars, ItemsKeepTheirLengthsAndSpacersTheirShare) {
    // In this frame the toolbars are 34 thick, and each expected size below follows from that.
    open("grp4");
    // Top: "tb_a", ":", "tb_b". The small spacer is a quarter of the
    // thickness and draws no bar.
    PatcherToolbarComponent &top = frame->tb(1);
    auto *a = item_with_id(top, 1), *gap = item_with_id(top, -4), *b = item_with_id(top, 3);
    ASSERT_TRUE(a && gap && b);
    EXPECT_EQ(a->getBounds(), juce::Rectangle<int>(0, 0, 34, 34));
    // A quarter of 34 is 8.5, so either 8 or 9 is accepted.
    EXPECT_NEAR(gap->getWidth(), 34 * 0.25, 0.5);
    EXPECT_EQ(b->getX(), a->getRight() + gap->getWidth());
    // Without a flexible spacer the last item keeps its own 29 and does not grow to fill the
    // length.
    EXPECT_EQ(b->getWidth(), 29) << "no stretching without a flexible spacer";

    // Bottom: "tb_a", "--", "tb_b", "tb_c": the first item 34, the others
    // 29, the flexible spacer takes the rest of the length less 2.
    PatcherToolbarComponent &bottom = frame->tb(0);
    auto *first = item_with_id(bottom, 1), *flex = item_with_id(bottom, -3), *second = item_with_id(bottom, 3),
         *third = item_with_id(bottom, 4);
    ASSERT_TRUE(first && flex && second && third);
    EXPECT_EQ(first->getWidth(), 34);
    EXPECT_EQ(second->getWidth(), 29);
    EXPECT_EQ(third->getWidth(), 29);
    // The flexible spacer absorbs the spare length, so the last item ends 2 pixels short of the
    // toolbar's end.
    EXPECT_EQ(third->getRight(), bottom.getWidth() - 2);

    // Left: margins of the thickness at both ends.
    PatcherToolbarComponent &left = frame->tb(2);
    auto *head = left.getItemComponent(0), *tail = left.getItemComponent(left.getNumItems() - 1);
    EXPECT_EQ(head->getItemId(), kToolbarMarginId);
    EXPECT_EQ(tail->getItemId(), kToolbarMarginId);
    EXPECT_EQ(head->getBounds(), juce::Rectangle<int>(0, 0, 34, 34));
    EXPECT_EQ(tail->getHeight(), 34);
    // The first real item starts at y 34, right after the 34-long margin.
    EXPECT_EQ(left.getItemComponent(1)->getBounds(), juce::Rectangle<int>(0, 34, 34, 34));
}

TEST_F(Toolbars, WhatDoesNotFitIsHiddenWithoutAnOverflowButton) {
    open("plain");
    PatcherToolbarComponent &bottom = frame->tb(0);
    // Two items at their least length need 2 × 27 = 54, which is more than 50, so only the first
    // is shown.
    bottom.setSize(50, 34); // less than two items at their least length (27)
    auto *a = item_with_id(bottom, 1), *b = item_with_id(bottom, 2);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->isVisible());
    EXPECT_FALSE(b->isVisible());
    // Any child that is neither an item nor the pin is taken as the overflow button, which must
    // stay hidden.
    for (juce::Component *child : bottom.getChildren()) {
        if (!dynamic_cast<juce::ToolbarItemComponent *>(child) && child != bottom.getPinComponent())
            EXPECT_FALSE(child->isVisible()) << "the overflow button never shows";
    }
    // 62 less the 2-pixel end inset leaves 60, which is enough once both items shrink towards 27.
    bottom.setSize(62, 34); // both fit when squeezed towards their least length
    EXPECT_TRUE(b->isVisible());
    EXPECT_LE(b->getRight(), 60);
    bottom.setSize(600, 34);
    EXPECT_TRUE(b->isVisible());
}

// ---- pinned state from the patcher

TEST_F(Toolbars, PinnedStateComesFromThePatcher) {
    // toptoolbarpinned 1 or any other non-zero value except 2 pins the top and 2 unpins it, while
    // 0 defers to toolbars_unpinned_last_save. There, bit 2 unpins the top and bit 8 the bottom.
    // So 15 unpins the bottom, and 100000 has its low four bits clear and unpins neither.
    struct Case {
        const char *extra;
        bool topPinned, bottomPinned;
    } cases[] = {
        {"", true, true},
        {",\"toptoolbarpinned\":2", false, true},
        {",\"toptoolbarpinned\":1,\"toolbars_unpinned_last_save\":15", true, false},
        // "last saved": bit 2 is the top toolbar, 8 the bottom one.
        {",\"toptoolbarpinned\":0,\"toolbars_unpinned_last_save\":2", false, true},
        {",\"toptoolbarpinned\":0,\"bottomtoolbarpinned\":0,\"toolbars_unpinned_last_save\":8", true, false},
        // Values out of range: other non-zero values pin; -1 holds every
        // bit; a bit set the patcher cannot hold is not a crash.
        {",\"toptoolbarpinned\":7", true, true},
        {",\"toptoolbarpinned\":-3,\"toolbars_unpinned_last_save\":-1", true, false},
        {",\"toptoolbarpinned\":\"x\",\"toolbars_unpinned_last_save\":100000", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extra);
        open("grp2", c.extra);
        // Index 1 is the top toolbar and index 0 the bottom, as in the filling cases.
        EXPECT_EQ(frame->tb(1).isPinned(), c.topPinned);
        EXPECT_EQ(frame->tb(0).isPinned(), c.bottomPinned);
        // In the frame's dynamic mode, whether a toolbar shows follows its pinned state.
        EXPECT_EQ(frame->tb(0).shouldToolbarBeShowing(), c.bottomPinned);
        EXPECT_EQ(frame->pinChanges, 0) << "reading the patcher notifies no one";
        frame.reset();
    }
}

TEST_F(Toolbars, PinningAllAndShowingByMode) {
    // Both filled toolbars start unpinned through the value 2.
    open("grp2", ",\"toptoolbarpinned\":2,\"bottomtoolbarpinned\":2");
    frame->tb(0).setAllToolbarsPinned(true);
    EXPECT_TRUE(frame->tb(0).isPinned());
    EXPECT_TRUE(frame->tb(1).isPinned());
    EXPECT_TRUE(frame->tb(2).isPinned()) << "stays pinned";
    // Only the two filled toolbars report a change; the empty sides were already pinned and stay
    // silent.
    EXPECT_EQ(frame->pinChanges, 2) << "toolbars without items ignore it";
    frame->tb(2).setToolbarPinned(false, true);
    EXPECT_TRUE(frame->tb(2).isPinned()) << "a toolbar without items cannot be unpinned";
    // The top is left unpinned so that the mode loop below shows the mode's effect alone.
    frame->tb(1).setToolbarPinned(false, true);
    const struct {
        PatcherToolbarComponent::PatcherToolbarMode mode;
        bool showing;
    } modes[] = {{PatcherToolbarComponent::toolbarModeHidden, false},
                 {PatcherToolbarComponent::toolbarModeFixed, true},
                 {PatcherToolbarComponent::toolbarModeDynamic, false}};
    for (auto m : modes) {
        frame->mode = m.mode;
        EXPECT_EQ(frame->tb(1).shouldToolbarBeShowing(), m.showing) << m.mode;
    }
}

TEST_F(Toolbars, AReleaseWithoutALockIsIgnored) {
    open("grp2");
    PatcherToolbarComponent &top = frame->tb(1);
    // A release with no lock held leaves the count at zero and does not make it negative.
    top.lockDynamicToolbar(false);
    EXPECT_EQ(top.getLockCount(), 0);
    top.lockDynamicToolbar(true);
    top.lockDynamicToolbar(true);
    top.lockDynamicToolbar(false);
    // Locks count up, so two locks and one release leave one held.
    EXPECT_EQ(top.getLockCount(), 1);
}

// ---- the edit menu

TEST_F(Toolbars, EditMenuRemovesAndAddsBackForThisPatcher) {
    open("plain");
    PatcherToolbarComponent &bottom = frame->tb(0);
    auto *alpha = bottom.getToolbarItemComponent(S("tb_a"));
    auto *beta = bottom.getToolbarItemComponent(S("tb_b"));
    ASSERT_TRUE(alpha && beta);
    // A permanent item offers no Remove, and nothing is excluded yet: no menu.
    EXPECT_TRUE(bottom.buildEditMenu(alpha).empty());
    EXPECT_TRUE(bottom.buildEditMenu(nullptr).empty());

    auto menu = bottom.buildEditMenu(beta);
    ASSERT_EQ(menu.texts, juce::StringArray({"Remove Beta from Toolbar"}));
    // Choosing result 5000 on Beta's menu excludes Beta for this patcher. The item stays in the
    // toolbar but is hidden.
    bottom.performEditMenuResult(menu, 5000);
    EXPECT_FALSE(bottom.getToolbarItemComponent(S("tb_b"))->isVisible()) << "excluded for this patcher";

    menu = bottom.buildEditMenu(bottom.getToolbarItemComponent(S("tb_a")));
    // Once something is excluded, any item's menu offers it back, here as the first entry.
    ASSERT_EQ(menu.texts, juce::StringArray({"Add Beta"}));
    bottom.performEditMenuResult(menu, 1);
    EXPECT_TRUE(bottom.getToolbarItemComponent(S("tb_b"))->isVisible());
    // Results that name nothing do nothing.
    bottom.performEditMenuResult(menu, 7);
    bottom.performEditMenuResult(menu, -1);
}

TEST_F(Toolbars, BadExclusionListsAreNoCrash) {
    // The lists mix numbers, a fraction, an empty string and unknown names with one real name,
    // tb_b. The toolbar still holds both items, because exclusion hides an item and does not
    // remove it.
    open("plain", ",\"toolbarexclusions\":[1,2.5,\"tb_b\",\"\"],\"toolbaradditions\":[-7,\"nothing\"]");
    PatcherToolbarComponent &bottom = frame->tb(0);
    ASSERT_EQ(bottom.getNumItems(), 2);
    EXPECT_TRUE(bottom.getToolbarItemComponent(S("tb_a"))->isVisible());
    (void)bottom.buildEditMenu(bottom.getToolbarItemComponent(S("tb_b")));
    // Building the menu and refreshing with these lists must not crash; nothing else is checked.
    bottom.updateToolbar();
}

// ---- items, captions and controls

// Icons are black on white: black takes the state's colour, white the
// background.
TEST_F(Toolbars, IconsTakeTheColourOfTheirState) {
    // A folder per process id keeps parallel runs from sharing icon files.
    const std::string folder = std::filesystem::temp_directory_path() / ("kivo_tbicons_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/tb_square.svg")
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
        << R"(<rect x="0" y="0" width="16" height="16" fill="#000000"/></svg>)";
    // The folder is added as a search path and the cache is rebuilt, so "tb_square.svg" resolves
    // by name when the items are built.
    ASSERT_EQ(path_addnamed(1, folder.c_str(), 0, 0), 0);
    path_buildcache();
    open("g_icons");
    PatcherToolbarComponent &bottom = frame->tb(0);
    // Reads a named colour from the loaded interface, so the expected values track kInterface.
    const auto colour = [](const char *name) {
        juce::Colour c;
        jcolor_getjucecolor(S(name), &c);
        return c;
    };
    const struct {
        const char *command;
        bool on, enabled;
        juce::Colour centre;
    } cases[] = {
        {"tb_icon", false, true, colour("toolbar_enabled_off")},
        {"tb_icon", true, true, colour("toolbar_enabled_on")},
        // The down icon is drawn in the off colour.
        {"tb_icondown", true, true, colour("toolbar_enabled_off")},
        {"tb_iconglow", true, true, colour("toolbar_enabled_on")},
        // The command's own colour pair replaces both.
        {"tb_iconpair", true, true, juce::Colour(0xffff00ff)},
        {"tb_iconpair", false, true, juce::Colour(0xff00ffff)},
        // Disabled, in a window that is not active.
        {"tb_icon", false, false, colour("toolbar_disabled_inactive")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.on ? " on" : " off") + (c.enabled ? "" : " disabled"));
        auto *item = bottom.getToolbarItemComponent(S(c.command));
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->hasIcon());
        item->setState(c.on);
        item->setEnabled(c.enabled);
        // 29 by 34 is a plain button's size in these toolbars, and the image starts fully
        // transparent.
        juce::Image image(juce::Image::ARGB, 29, 34, true);
        {
            // The Graphics lives in its own scope so painting is done before the pixels are read.
            juce::Graphics g(image);
            item->paintButtonArea(g, 29, 34, false, false);
        }
        // (14, 17) is the image's centre, inside the icon's square.
        EXPECT_EQ(image.getPixelAt(14, 17).getARGB(), c.centre.getARGB());
        EXPECT_EQ(image.getPixelAt(2, 2).getAlpha(), 0) << "only the icon's square is drawn";
    }
    // A command that leads to a menu gets a small triangle at the bottom.
    auto *menu = bottom.getToolbarItemComponent(S("tb_iconmenu"));
    menu->setEnabled(true);
    juce::Image image(juce::Image::ARGB, 29, 34, true);
    {
        juce::Graphics g(image);
        menu->paintButtonArea(g, 29, 34, false, false);
    }
    // Row 32 is near the bottom. The triangle covers the centre column there but not x 4.
    EXPECT_EQ(image.getPixelAt(14, 32).getARGB(), colour("toolbar_enabled_off").getARGB());
    EXPECT_EQ(image.getPixelAt(4, 32).getAlpha(), 0);
    // An icon file that cannot be found leaves the item with no icon instead of failing.
    EXPECT_FALSE(bottom.getToolbarItemComponent(S("tb_iconmissing"))->hasIcon());
    // The frame goes first. Then the search path and folder are removed, and the cache is rebuilt
    // so later tests do not see the folder.
    frame.reset();
    path_removenamed(folder.c_str());
    path_buildcache();
    std::filesystem::remove_all(folder);
}

TEST_F(Toolbars, CaptionsReadTheirCommandMenuOrControl) {
    t_atom av[4];
    atom_setsym(av, S("l"));
    atom_setsym(av + 1, S("patcher"));
    atom_setsym(av + 2, S("insertobj"));
    atom_setsym(av + 3, S("tb_lock"));
    // Sends definecommand with these four symbols to the app object, binding the key "l" to
    // tb_lock so the captions below can show it.
    object_method_typed(S("kivo")->thing, S("definecommand"), 4, av, nullptr);
    open("grpzoom");
    PatcherToolbarComponent &bottom = frame->tb(0);
    auto *lock = bottom.getToolbarItemComponent(S("tb_lock"));
    auto *menu = bottom.getToolbarItemComponent(S("tb_menu"));
    auto *zoom = bottom.getToolbarItemComponent(S("viewzoommenu"));
    auto *alpha = bottom.getToolbarItemComponent(S("tb_a"));
    ASSERT_TRUE(lock && menu && zoom && alpha);
    // U+2009, the thin space, is placed on both sides of the key inside the brackets.
    const juce::String thin = juce::String::charToString(0x2009);
    EXPECT_EQ(lock->getCaption(), "Lock  (" + thin + "l" + thin + ")");
    lock->setState(1);
    // With its state on, tb_lock shows its "downcaption".
    EXPECT_EQ(lock->getCaption(), "Unlock  (" + thin + "l" + thin + ")");
    // tb_menu has no key of its own; it shows the key of its default command, tb_lock.
    EXPECT_EQ(menu->getCaption(), "Things Menu  (" + thin + "l" + thin + ")") << "the key of the default command";
    EXPECT_EQ(zoom->getCaption(), "Zoom");
    EXPECT_EQ(alpha->getCaption(), "Alpha");
    EXPECT_EQ(alpha->getTooltip(), "") << "captions replace tooltips";
}

TEST_F(Toolbars, ItemSizesAndBadControls) {
    // Captures posted console messages so the test can check that an error was reported.
    kivo::test::PostCapture posts;
    open("grpbad");
    PatcherToolbarComponent &top = frame->tb(1);
    ASSERT_EQ(top.getNumItems(), 6);
    int preferred = 0, minimum = 0, maximum = 0;
    // An unknown name is an empty button; a control whose class does not
    // exist is an empty item sized by its definition, and says why.
    auto *unknown = top.getToolbarItemComponent(S("tb_unknown"));
    ASSERT_NE(unknown, nullptr);
    EXPECT_FALSE(unknown->hasIcon());
    EXPECT_TRUE(unknown->getToolbarItemSizes(34, false, preferred, minimum, maximum));
    // At thickness 34 an unknown button asks for 34, shrinks to 27 and grows to 37.
    EXPECT_EQ(std::vector<int>({preferred, minimum, maximum}), std::vector<int>({34, 27, 37}));
    auto *noclass = top.getToolbarItemComponent(S("tb_noclass"));
    ASSERT_NE(noclass, nullptr);
    EXPECT_EQ(noclass->getControlComponent(), nullptr);
    noclass->getToolbarItemSizes(34, false, preferred, minimum, maximum);
    // The definition's length 50 is both the preferred and the largest size, and its minlength 40
    // is the least.
    EXPECT_EQ(std::vector<int>({preferred, minimum, maximum}), std::vector<int>({50, 40, 50}));
    auto *badlength = top.getToolbarItemComponent(S("tb_badlength"));
    badlength->getToolbarItemSizes(34, false, preferred, minimum, maximum);
    // Length -5 and minlength 1000000 both end up as 1.
    EXPECT_EQ(std::vector<int>({preferred, minimum, maximum}), std::vector<int>({1, 1, 1}));
    bool said = false;
    // The error for the missing class names that class.
    for (const auto &e : posts.take()) said |= e.text.find("tb_no_such_class") != std::string::npos;
    EXPECT_TRUE(said);
    top.updateToolbar();
    // Clicking a button that names nothing says so and runs nothing.
    unknown->clicked();
    said = false;
    for (const auto &e : posts.take()) said |= e.text == "click, but no command object!";
    EXPECT_TRUE(said);

    // A 300-character item name is just another unknown name, a
    // 5,000-character toolbar id just another name of nothing.
    frame.reset();
    // The view's attribute is set directly and a new frame is built, because a frame fills only
    // from the toolbarid it finds when built.
    object_attr_setsym(view, S("toolbarid"), S("g_long"));
    frame = std::make_unique<FakeFrame>(view);
    // g_long holds a single unknown 300-character name, which becomes a plain item with id 1.
    EXPECT_EQ(ids_of(frame->tb(0)), std::vector<int>{1});
    frame.reset();
    object_attr_setsym(view, S("toolbarid"), gensym(std::string(5000, 'g').c_str()));
    frame = std::make_unique<FakeFrame>(view);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(frame->tb(i).getNumItems(), 0);
}

TEST_F(Toolbars, EditMenuOpensOnTheInnerSide) {
    open("grp4");
    const juce::Point<int> click(100, 200);
    const juce::Rectangle<int> bottom = frame->tb(0).getScreenBounds(), top = frame->tb(1).getScreenBounds(),
                               left = frame->tb(2).getScreenBounds(), right = frame->tb(3).getScreenBounds();
    // Each menu opens on the toolbar's inner edge. Horizontal toolbars keep the click's x, and
    // vertical ones keep its y; the left toolbar's rectangle is 50 wide and the right one's starts
    // 2 pixels inside its left edge.
    EXPECT_EQ(frame->tb(0).getEditMenuPosition(click), juce::Rectangle<int>(100, bottom.getY(), 1, 1));
    EXPECT_EQ(frame->tb(1).getEditMenuPosition(click), juce::Rectangle<int>(100, top.getBottom(), 1, 1));
    EXPECT_EQ(frame->tb(2).getEditMenuPosition(click), juce::Rectangle<int>(left.getRight(), 200, 50, 1));
    EXPECT_EQ(frame->tb(3).getEditMenuPosition(click).getPosition(), juce::Point<int>(right.getX() - 2, 200));
}

TEST_F(Toolbars, ControlValuesStayInRange) {
    open("grpzoom");
    auto *zoom = frame->tb(0).getToolbarItemComponent(S("viewzoommenu"));
    ASSERT_NE(zoom, nullptr);
    auto *control = dynamic_cast<ToolbarControlComponent *>(zoom->getControlComponent());
    ASSERT_NE(control, nullptr);
    // The control's bounds equal the item's local bounds.
    EXPECT_EQ(control->getBounds(), zoom->getLocalBounds()) << "the control covers its item";
    const struct {
        int in, stored;
    } cases[] = {{200, 127}, {-5, 0}, {64, 64}, {127, 127}, {0, 0}};
    for (auto c : cases) {
        control->setValue(c.in);
        EXPECT_EQ(control->getValue(), c.stored) << c.in;
    }
}

TEST_F(Toolbars, ZoomMenuSetsAndFollowsTheViewsZoom) {
    open("grpzoom");
    auto *item = frame->tb(0).getToolbarItemComponent(S("viewzoommenu"));
    ASSERT_NE(item, nullptr);
    auto *menu = dynamic_cast<ToolbarViewZoomMenuComponent *>(item->getControlComponent());
    ASSERT_NE(menu, nullptr);
    juce::StringArray labels;
    for (const MenuItem &m : menu->getMenuItems()) labels.add(m.label);
    EXPECT_EQ(labels.joinIntoString(" "), "25% 50% 75% 100% 125% 150% 200% 300% 400%");
    // Before any choice, the selection matches the new view's zoom of 1.0.
    EXPECT_EQ(menu->getSelectedValue(), 1.0);

    // menuResult counts entries from 1. "200%" is at index 6, so this passes 7.
    menu->menuResult(labels.indexOf("200%") + 1);
    // Lets the zoom change reach the view before it is read back.
    settle(view);
    EXPECT_DOUBLE_EQ(patcherview_get_zoomfactor(view), 2.0);

    // Zooming by other means moves the selection; a factor of no entry
    // leaves it.
    ASSERT_EQ(patcherview_set_zoomfactor(view, 1.5), 0);
    settle(view);
    EXPECT_EQ(menu->getSelectedValue(), 1.5);
    // 1.1 matches no entry, so the last selection, 1.5, stays.
    ASSERT_EQ(patcherview_set_zoomfactor(view, 1.1), 0);
    settle(view);
    EXPECT_EQ(menu->getSelectedValue(), 1.5);

    // Another window becomes active: the menu follows its view.
    t_object *p2 = load(patcher_json({BoxSpec{"obj-1", "+ 1", 10, 10, 60, 22}}, {}, ",\"toolbarid\":\"grpzoom\""));
    t_object *view2 = make_view(p2);
    ASSERT_EQ(patcherview_set_zoomfactor(view2, 3.0), 0);
    settle(view2);
    EXPECT_EQ(menu->getSelectedValue(), 1.5) << "another view's zoom is not this menu's";
    t_object *app = S("kivo")->thing;
    ASSERT_NE(app, nullptr);
    // The frame's view and the app's active window both move to view2. The attribute change is
    // what makes the menu re-read the zoom.
    frame->view = view2;
    object_attr_setobj(app, S("activewindow"), view2);
    EXPECT_EQ(menu->getSelectedValue(), 3.0);
    // After this, changes to the first view's zoom no longer reach the menu.
    object_attr_setobj(app, S("activewindow"), nullptr);
    ASSERT_EQ(patcherview_set_zoomfactor(view, 0.5), 0);
    settle(view);
    EXPECT_EQ(menu->getSelectedValue(), 3.0) << "the first view is no longer followed";
    // "25%" is at index 0, so the result is 1. It sets the zoom of the view the menu now follows.
    menu->menuResult(labels.indexOf("25%") + 1);
    settle(view2);
    EXPECT_DOUBLE_EQ(patcherview_get_zoomfactor(view2), 0.25);
    // The frame's view is put back before the test ends.
    frame->view = view;

    // Dismissed menus and entries that went away.
    menu->menuResult(0);
    EXPECT_EQ(menu->getSelectedValue(), 0.25);
    // 99 lies past the last entry, so the selection is cleared to index -1 and value 0.
    menu->menuResult(99);
    EXPECT_EQ(menu->getSelectedIndex(), -1);
    EXPECT_EQ(menu->getSelectedValue(), 0.0);
}

TEST_F(Toolbars, AValueMenuWithNothingSelectedDrawsItsArrowAtTheInset) {
    open("grpzoom");
    auto *item = frame->tb(0).getToolbarItemComponent(S("viewzoommenu"));
    auto *menu = dynamic_cast<ToolbarViewZoomMenuComponent *>(item->getControlComponent());
    ASSERT_NE(menu, nullptr);
    // With the menu cleared nothing is selected.
    menu->clearMenu();
    juce::Image image(juce::Image::ARGB, menu->getWidth(), menu->getHeight(), true);
    juce::Graphics g(image);
    menu->paintMenu(g, juce::Colours::white);
    // With no selected text, the arrow's x is expected at 8 + 8.
    EXPECT_FLOAT_EQ(menu->getArrowPosition().x, 8.0f + 8.0f);
}

} // namespace

// The interface file that ships: the patcher editor's group fills all four
// edges, and every button has an icon it can find.
TEST_F(Toolbars, ShippedToolbarsAreFilledAndHaveTheirIcons) {
    // The shipped icons are found through a search path, added before the interface is read so the
    // buttons can resolve their icons.
    const std::string icons = std::string(KIVO_SOURCE_DIR) + "/app/interfaces/toolbar-icons";
    ASSERT_EQ(path_addnamed(1, icons.c_str(), 0, 0), 0);
    path_buildcache();
    // Clears the test interface loaded by SetUp, so only the shipped file's definitions are
    // present.
    kivo::menus::model_reset();
    short path = 0;
    char name[KIVO_FILENAME_MAX];
    // Splits the file's path into the path id and file name that jmenu_interface_fromfile takes.
    ASSERT_EQ(path_frompathname(KIVO_SOURCE_DIR "/app/interfaces/kivointerface.json", &path, name), 0);
    ASSERT_EQ(jmenu_interface_fromfile(name, path), 0);
    open("patchereditor");
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // More than one item on each of the four edges.
        EXPECT_GT(frame->tb(i).getItemComponents().size(), 1u);
        for (PatcherToolbarItemComponent *item : frame->tb(i).getItemComponents()) {
            // Items with a control must have built its component, and all others must have found
            // an icon.
            if (item->getControl()) EXPECT_NE(item->getControlComponent(), nullptr) << item->getModelItem()->name->name;
            else EXPECT_TRUE(item->hasIcon()) << item->getModelItem()->name->name;
            EXPECT_TRUE(item->hasCaption()) << item->getModelItem()->name->name;
        }
    }
    // The frame goes before the search path is removed and the cache rebuilt.
    frame.reset();
    path_removenamed(icons.c_str());
    path_buildcache();
}

// ---- in a window: the refresh timer and captions

namespace {

class ToolbarWindows : public Toolbars {
protected:
    // The frame fills a real 600 by 400 window at (40, 40), so activation, timers and pointer
    // input act on it.
    void openInWindow(const char *toolbarid) {
        open(toolbarid);
        window = std::make_unique<juce::TopLevelWindow>("toolbars", true);
        window->setBounds(40, 40, 600, 400);
        window->addAndMakeVisible(*frame);
        frame->setBounds(window->getLocalBounds());
    }
    // Brings the window to the front until it is the active window (the
    // server has no window manager to hand out the focus).
    bool activate() {
        window->setVisible(true);
        // Up to 40 tries of 50 ms each, about two seconds, before giving up.
        for (int tries = 0; tries < 40 && !window->isActiveWindow(); ++tries) {
            window->toFront(true);
            pump(50);
        }
        return window->isActiveWindow();
    }
    void TearDown() override {
        // The frame is detached from the window before it is freed, so the window never holds a
        // freed child. The window goes after the frame.
        if (window) window->removeChildComponent(frame.get());
        frame.reset();
        window.reset();
        Toolbars::TearDown();
    }
    std::unique_ptr<juce::TopLevelWindow> window;
};

TEST_F(ToolbarWindows, RefreshRunsWhileTheWindowIsActive) {
    openInWindow("plain");
    PatcherToolbarComponent &bottom = frame->tb(0);
    // Before activate() the window has never been the active window.
    EXPECT_FALSE(bottom.isWindowActive()) << "not on the screen yet";
    ASSERT_TRUE(activate());
    EXPECT_TRUE(bottom.isWindowActive());
    // The refresh timer only starts once the window is active.
    bottom.updateTimer();
    EXPECT_TRUE(bottom.isRefreshTimerRunning());
    auto *beta = bottom.getToolbarItemComponent(S("tb_b"));
    ASSERT_NE(beta, nullptr);
    EXPECT_FALSE(beta->getToggleState());
    // The state is changed in the model only; the button sees it when the timer next refreshes.
    jmenu_command_setstate(S("tb_b"), 1);
    EXPECT_TRUE(pump_until([&] { return beta->getToggleState(); }, 1000)) << "the 333 ms refresh";

    // Hidden: one last refresh, then no timer.
    bottom.setVisible(false);
    jmenu_command_setstate(S("tb_b"), 0);
    bottom.updateTimer();
    EXPECT_FALSE(bottom.isRefreshTimerRunning());
    EXPECT_FALSE(beta->getToggleState());
}

TEST_F(ToolbarWindows, CaptionsWaitUnlessThePointerCameFromANeighbour) {
    openInWindow("plain");
    ASSERT_TRUE(activate());
    PatcherToolbarComponent &bottom = frame->tb(0);
    auto *alpha = bottom.getToolbarItemComponent(S("tb_a"));
    ASSERT_NE(alpha, nullptr);
    // The pointer is far from the item: a shown caption goes once it polls.
    juce::Desktop::setMousePosition({1500, 900});
    // An exit time of 0 means no neighbour was left recently, so the caption waits before showing.
    bottom.setLastCaptionExitTime(0);
    alpha->showCaption();
    ToolbarCaptionComponent *caption = alpha->getCaptionComponent();
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->getText(), "Alpha");
    EXPECT_FALSE(caption->isVisible());
    // After 300 ms the caption is still hidden.
    pump(300);
    EXPECT_FALSE(caption->isVisible()) << "500 ms after entering";
    // It shows within the next 400 ms.
    EXPECT_TRUE(pump_until([&] { return alpha->getCaptionComponent() && alpha->getCaptionComponent()->isVisible(); },
                           400));
    EXPECT_TRUE(pump_until([&] { return alpha->getCaptionComponent() == nullptr; }, 600))
        << "gone once the pointer is away from its item";

    // An exit time of now counts as just leaving a neighbour, so the next caption shows at once.
    bottom.setLastCaptionExitTime(juce::Time::currentTimeMillis());
    alpha->showCaption();
    ASSERT_NE(alpha->getCaptionComponent(), nullptr);
    EXPECT_TRUE(alpha->getCaptionComponent()->isVisible()) << "at once after leaving a neighbour";
    alpha->hideCaption();
    // hideCaption deletes the caption component instead of only hiding it.
    EXPECT_EQ(alpha->getCaptionComponent(), nullptr);
}

// While an item's menu is open its default command shows as checked, so the
// button looks pressed; closing the menu undoes both.
TEST_F(ToolbarWindows, AnItemsMenuPressesItsButtonWhileOpen) {
    openInWindow("grpzoom");
    ASSERT_TRUE(activate());
    auto *menu = frame->tb(0).getToolbarItemComponent(S("tb_menu"));
    auto *lock = frame->tb(0).getToolbarItemComponent(S("tb_lock"));
    ASSERT_TRUE(menu && lock);
    bool showing = false, pressed = false;
    // popupMenu below returns only once the menu closes, so this timer does the checks from inside
    // it and then closes every menu.
    struct Closer : juce::Timer {
        std::function<void()> fn;
        void timerCallback() override {
            // Stopped first so it runs just once.
            stopTimer();
            fn();
        }
    } closer;
    closer.fn = [&] {
        showing = menu->isMenuShowing();
        pressed = lock->getToggleState();
        jpopupmenu_closeall();
    };
    closer.startTimer(300);
    menu->popupMenu(view);
    EXPECT_TRUE(showing);
    EXPECT_TRUE(pressed) << "the default command's check state, refreshed at once";
    // After popupMenu returns, the menu is closed. The toolbar refresh then clears the default
    // command's checked state.
    EXPECT_FALSE(menu->isMenuShowing());
    frame->tb(0).updateToolbar();
    EXPECT_FALSE(lock->getToggleState());
}

// A command menu's button runs its default command on a quick click and
// opens its menu when held; the release after the menu is no click.
TEST_F(ToolbarWindows, HoldingACommandMenuOpensItsMenuInsteadOfClicking) {
    Display *dpy = kivo::test::xtest_open();
    // Real pointer events need the X test extension; without it the test is skipped.
    if (!dpy) GTEST_SKIP() << "no X test extension";
    openInWindow("g_press");
    ASSERT_TRUE(activate());
    auto *item = frame->tb(0).getToolbarItemComponent(S("tb_cmenu"));
    ASSERT_NE(item, nullptr);
    item->setEnabled(true);
    int clicks = 0;
    item->onClick = [&] { ++clicks; };
    const juce::Point<int> at = item->getScreenBounds().getCentre();

    kivo::test::xtest_move(dpy, at.x, at.y);
    pump(100);
    kivo::test::xtest_click(dpy);
    // A press and a quick release count as one click.
    EXPECT_TRUE(pump_until([&] { return clicks == 1; }, 1000)) << "a quick click";
    pump(100);

    // Held: after 600 ms the menu opens (and is closed here); the release
    // clicks nothing.
    struct Closer : juce::Timer {
        int closed = 0;
        void timerCallback() override {
            if (juce::PopupMenu::dismissAllActiveMenus()) ++closed;
        }
    } closer;
    kivo::test::xtest_button(dpy, true);
    // The button is held down until the item reports it is armed for a long press.
    EXPECT_TRUE(pump_until([&] { return item->isLongPressArmed(); }, 1000));
    closer.startTimer(100);
    // 900 ms covers the 600 ms hold plus the timer's next poll.
    pump(900);
    kivo::test::xtest_button(dpy, false);
    pump(200);
    closer.stopTimer();
    EXPECT_GE(closer.closed, 1) << "the menu opened";
    EXPECT_EQ(clicks, 1) << "no click after the menu";
    EXPECT_FALSE(item->isLongPressArmed());
    // After the release the item is neither armed nor down.
    EXPECT_FALSE(item->isDown());
    XCloseDisplay(dpy);
}

// Items of commands that allow it are dragged out of the toolbar with a
// description naming their model item; others are not.
TEST_F(ToolbarWindows, DraggableItemsStartADrag) {
    Display *dpy = kivo::test::xtest_open();
    if (!dpy) GTEST_SKIP() << "no X test extension";
    openInWindow("g_press");
    ASSERT_TRUE(activate());
    PatcherToolbarComponent &bottom = frame->tb(0);
    for (const char *name : {"tb_a", "tb_drag"}) {
        SCOPED_TRACE(name);
        auto *item = bottom.getToolbarItemComponent(S(name));
        ASSERT_NE(item, nullptr);
        item->setEnabled(true);
        const juce::Point<int> at = item->getScreenBounds().getCentre();
        kivo::test::xtest_move(dpy, at.x, at.y);
        pump(50);
        kivo::test::xtest_button(dpy, true);
        pump(50);
        // The pointer moves 40 pixels up in 5-pixel steps with the button held, which is enough to
        // start a drag for an item that allows one.
        for (int dy = 5; dy <= 40; dy += 5) {
            kivo::test::xtest_move(dpy, at.x, at.y - dy);
            pump(20);
        }
        // The drag state is read before the release ends any drag.
        const bool dragging = bottom.isDragAndDropActive();
        const juce::String description = bottom.getCurrentDragDescription().toString();
        kivo::test::xtest_button(dpy, false);
        pump(100);
        // tb_drag's command allows dragging; tb_a's does not.
        if (std::string(name) == "tb_drag") {
            EXPECT_TRUE(dragging);
            EXPECT_EQ(description, item->getDragSourceDescription());
            EXPECT_TRUE(description.isNotEmpty());
        } else {
            EXPECT_FALSE(dragging);
        }
    }
    XCloseDisplay(dpy);
}

// The pointer over a control shows its item's caption, as over a button.
TEST_F(ToolbarWindows, ControlsShowTheirItemsCaption) {
    Display *dpy = kivo::test::xtest_open();
    if (!dpy) GTEST_SKIP() << "no X test extension";
    openInWindow("grpzoom");
    ASSERT_TRUE(activate());
    auto *item = frame->tb(0).getToolbarItemComponent(S("viewzoommenu"));
    ASSERT_NE(item, nullptr);
    item->setEnabled(true);
    // The pointer is aimed at the control's centre, not at the item's own area.
    const juce::Point<int> at = item->getControlComponent()->getScreenBounds().getCentre();
    kivo::test::xtest_move(dpy, at.x, at.y);
    EXPECT_TRUE(pump_until([&] { return item->getCaptionComponent() && item->getCaptionComponent()->isVisible(); },
                           1500));
    if (item->getCaptionComponent()) EXPECT_EQ(item->getCaptionComponent()->getText(), "Zoom");
    // Moving the pointer far away must remove the caption within a second.
    kivo::test::xtest_move(dpy, 1500, 950);
    EXPECT_TRUE(pump_until([&] { return item->getCaptionComponent() == nullptr; }, 1000));
    XCloseDisplay(dpy);
}

TEST(ToolbarCaption, PlacedBySideAndKeptInsideTheBounds) {
    const juce::Rectangle<int> bounds(0, 0, 1000, 800);
    const juce::Rectangle<int> anchor(500, 400, 30, 30);
    // The caption's width is its text width plus 14.
    const int w = ToolbarCaptionComponent::captionFont().getStringWidth("Caption") + 14;
    const struct {
        int side;
        juce::Rectangle<int> anchor;
        juce::Point<int> at;
    } cases[] = {
        {0, anchor, {515 - w / 2, 374}},
        {1, anchor, {515 - w / 2, 430}},
        {2, anchor, {530, 402}},
        {3, anchor, {500 - w, 402}},
        // Near the right and bottom edges it is pushed inside.
        {1, {990, 790, 10, 10}, {1000 - w, 800 - 26}},
        {3, {2, 2, 10, 10}, {0, 0}},
    };
    for (const auto &c : cases) {
        ToolbarCaptionComponent caption(nullptr, "Caption", c.anchor, c.side, bounds, juce::Colours::white,
                                        juce::Colours::black, false);
        EXPECT_EQ(caption.getPosition(), c.at) << c.side;
        EXPECT_EQ(caption.getHeight(), 26);
    }
    // A longer text keeps the edge that faces the anchor.
    ToolbarCaptionComponent right(nullptr, "Caption", anchor, 2, bounds, juce::Colours::white, juce::Colours::black,
                                  false);
    // On the right side, a longer text keeps the left edge at the anchor's right, 530.
    right.setText("A much longer caption");
    EXPECT_EQ(right.getX(), 530);
    ToolbarCaptionComponent left(nullptr, "Caption", anchor, 3, bounds, juce::Colours::white, juce::Colours::black,
                                 false);
    left.setText("A much longer caption");
    // On the left side it keeps its right edge at the anchor's left, 500.
    EXPECT_EQ(left.getRight(), 500);
}

TEST_F(ToolbarWindows, CaptionObjectShowsHidesAndTakesItsBubbleAlong) {
    // The pointer is placed inside the anchors below (1490 to 1510), so the bubble is not removed
    // for lack of the pointer.
    juce::Desktop::setMousePosition({1500, 900});
    auto *caption = static_cast<t_object *>(object_new(S("nobox"), S("caption")));
    ASSERT_NE(caption, nullptr);
    using ShowFn = void (*)(t_object *, t_object *, double, double, double, double, const char *, t_jrgba *, t_jrgba *,
                            long, long);
    // The "show" method is looked up directly and called through this signature.
    auto show = reinterpret_cast<ShowFn>(object_method_direct_getmethod(caption, S("show")));
    ASSERT_NE(reinterpret_cast<void *>(show), nullptr);
    // Counts the desktop's top-level caption components, which are the bubbles on screen.
    const auto bubbles = [] {
        int n = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (dynamic_cast<ToolbarCaptionComponent *>(juce::Desktop::getInstance().getComponent(i))) ++n;
        return n;
    };
    // The anchor holds the pointer, so the bubble stays.
    show(caption, nullptr, 1490, 890, 20, 20, "Inlet 1", nullptr, nullptr, 1, 0);
    EXPECT_TRUE(pump_until([&] { return bubbles() == 1; }, 1000));
    show(caption, nullptr, 1490, 890, 20, 20, "Inlet 2", nullptr, nullptr, 9, 0);
    // A second show on the same object replaces its bubble, so the count stays at one.
    EXPECT_TRUE(pump_until([&] { return bubbles() == 1; }, 1000)) << "a second show replaces the first";
    object_free(caption);
    // Freeing the object removes its bubble at once.
    EXPECT_EQ(bubbles(), 0);

    caption = static_cast<t_object *>(object_new(S("nobox"), S("caption")));
    show(caption, nullptr, 1490, 890, 20, 20, "Outlet", nullptr, nullptr, 0, 1);
    EXPECT_TRUE(pump_until([&] { return bubbles() == 1; }, 1000));
    object_method(caption, S("hide"));
    // "hide" removes the bubble without freeing the object.
    EXPECT_EQ(bubbles(), 0);
    object_free(caption);
}

} // namespace
