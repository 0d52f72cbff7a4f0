// The window bars and small boxes' components with this test's own copy of
// the UI library on a virtual X server: the find bar and its search field,
// the message bar, the close button and the index tabs. Geometry is read
// from bounds, painting from snapshots; events are delivered to the
// components directly and the loop pumped for the ones the library posts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "juce_ui.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "prefs/preferences.h"
#include "ui/findcomponent.h"
#include "ui/messagebar.h"
#include "ui/smallboxes.h"

namespace {

using kivo::test::ui::have_display;
using kivo::test::ui::pump;

::testing::Environment *const g_ui = ::testing::AddGlobalTestEnvironment(new kivo::test::ui::JuceEnvironment);

// Builds an event at (x, y) in c's coordinates, with c as both the event and the originating
// component. down holds only the left-button modifier. downAt is the press position and defaults
// to (0, 0). The event has a click count of 1 and no drag.
juce::MouseEvent mouse_at(juce::Component &c, float x, float y, bool down, juce::Point<float> downAt = {}) {
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y},
                            down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                            1.0f, 0, 0, 0, 0, &c, &c, now, downAt, now, 1, false);
}

// Press and release at one point with the press position equal, so the component sees a plain
// click and no drag.
void click(juce::Component &c, float x, float y) {
    c.mouseDown(mouse_at(c, x, y, true, {x, y}));
    c.mouseUp(mouse_at(c, x, y, false, {x, y}));
}

// Each channel must exceed 215: (230, 230, 230) passes, and (200, 255, 255) fails on red.
bool near_white(juce::Colour c) { return c.getRed() > 215 && c.getGreen() > 215 && c.getBlue() > 215; }

// ---- a find master that writes down what it is sent

struct Master {
    // Only the header: the master's methods write into the globals below.
    t_object ob;
};
// Every selector the master received, in order; new_master and the cases clear it.
std::vector<std::string> g_sent;
// The coordinates from the last result-label message.
long g_labelX = 0, g_labelY = 0;

t_object *new_master() {
    // The static initialiser builds and registers the class once per process; later calls only
    // clear the log and allocate.
    static t_class *k = [] {
        t_class *c = class_new("kvt_barsmaster", nullptr, nullptr, sizeof(Master), nullptr, 0);
        using Plain = void (*)(Master *);
// Each selector gets a captureless lambda, converted to a plain function pointer, that takes no
// arguments and logs its name.
#define KVT_RECORD(name)                                                                       \
    class_addmethod(c, kivo::test::as_method(static_cast<Plain>([](Master *) { g_sent.push_back(name); })), \
                    name, 0)
        KVT_RECORD("findtextchanged");
        KVT_RECORD("findreturnkeypressed");
        KVT_RECORD("finddoneclicked");
        KVT_RECORD("findselectallclicked");
        KVT_RECORD("findnextclicked");
        KVT_RECORD("findprevclicked");
#undef KVT_RECORD
        using Where = void (*)(Master *, long, long);
        // The comma operator logs the selector and stores both coordinates in one statement;
        // AT_CANT means the bar calls it directly with two longs.
        Where r1 = [](Master *, long x, long y) { g_sent.push_back("findresults1clicked"), g_labelX = x, g_labelY = y; };
        Where r2 = [](Master *, long x, long y) { g_sent.push_back("findresults2clicked"), g_labelX = x, g_labelY = y; };
        class_addmethod(c, kivo::test::as_method(r1), "findresults1clicked", AT_CANT, 0);
        class_addmethod(c, kivo::test::as_method(r2), "findresults2clicked", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    g_sent.clear();
    return static_cast<t_object *>(object_alloc(k));
}

class Bars : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
    }
};

// ---- the find bar

class FindBarTest : public Bars {
protected:
    void SetUp() override {
        Bars::SetUp();
        // A skipped test makes no bar and no master, which TearDown allows for.
        if (IsSkipped()) return;
        // true asks for the select-all button; a bar made with false drops it, as a later test
        // checks.
        bar = std::make_unique<FindComponent>(true);
        master = new_master();
        bar->setFindMaster(master);
    }
    void TearDown() override {
        bar.reset();
        // master is still null when SetUp was skipped.
        if (master) object_free(master);
    }
    // The bar width that leaves `rest` for the search field's rule.
    int width_for_rest(int rest) {
        // The bar is laid out at 1000 first, so the button widths summed below come from a layout.
        bar->setSize(1000, 26);
        const int buttons = bar->getSelectAllButton().getWidth() + bar->getNextButton().getWidth() +
                            bar->getPrevButton().getWidth() + bar->getDoneButton().getWidth();
        // 40 is what the bar takes beyond the buttons and the rest. For example, buttons summing
        // to 200 and rest 600 give a bar 840 wide.
        return rest + 40 + buttons;
    }
    std::unique_ptr<FindComponent> bar;
    t_object *master = nullptr;
};

TEST_F(FindBarTest, SearchFieldWidthFollowsTheRoomLeft) {
    struct Case {
        int rest, field;
    } cases[] = {{1200, 250}, {753, 250}, {752, 250}, {600, 200}, {301, 100}, {300, 100}, {299, 100}, {10, 100}};
    for (const Case &c : cases) {
        bar->setSize(width_for_rest(c.rest), 26);
        // Whatever the width, the field stays at (5, 3) and 20 high.
        EXPECT_EQ(bar->getSearchField().getBounds(), juce::Rectangle<int>(5, 3, c.field, 20)) << "rest " << c.rest;
    }
}

TEST_F(FindBarTest, ButtonsSitAfterTheFieldAndDoneAtTheRightEnd) {
    bar->setSize(900, 26);
    const int f = bar->getSearchField().getWidth();
    const int sa = bar->getSelectAllButton().getWidth(), prev = bar->getPrevButton().getWidth();
    // Each gap is 5. The field ends at f + 5, select-all starts at f + 10 and ends at f + 10 + sa,
    // Prev starts 5 later, and Next starts 5 after Prev.
    EXPECT_EQ(bar->getSelectAllButton().getBounds().getTopLeft(), juce::Point<int>(f + 10, 3));
    EXPECT_EQ(bar->getPrevButton().getBounds().getTopLeft(), juce::Point<int>(f + 15 + sa, 3));
    EXPECT_EQ(bar->getNextButton().getBounds().getTopLeft(), juce::Point<int>(f + 20 + sa + prev, 3));
    // Done is 13 by 13, 5 from the right edge and 7 down: x = 882 on a 900-wide bar.
    EXPECT_EQ(bar->getDoneButton().getBounds(), juce::Rectangle<int>(900 - 5 - 13, 7, 13, 13));
    EXPECT_EQ(bar->getPrevButton().getHeight(), 20);

    // The result labels hug the right end, the second one last.
    bar->setFindResult1Text("3 found");
    bar->setFindResult2Text("2 in subpatchers");
    auto &l1 = bar->getResult1Label(), &l2 = bar->getResult2Label();
    EXPECT_EQ(l2.getRight(), 900 - 5);
    EXPECT_EQ(l1.getRight(), l2.getX());
    EXPECT_EQ(l1.getY(), 2);
    // The label is its text width plus 26 (20 + 6).
    EXPECT_EQ(l2.getWidth(), l2.getFont().getStringWidth("2 in subpatchers") + 20 + 6);
}

TEST_F(FindBarTest, HidingSelectAllLeavesPrevAndNextInPlace) {
    bar->setSize(900, 26);
    const auto prev = bar->getPrevButton().getBounds(), next = bar->getNextButton().getBounds();
    bar->setSelectAllVisible(false);
    // Setting a new size and then the old one forces a fresh layout, since setting the same size
    // again would not lay the bar out.
    bar->setSize(901, 26);
    bar->setSize(900, 26);
    // Hidden means taken out of the bar, not just made invisible.
    EXPECT_EQ(bar->getSelectAllButton().getParentComponent(), nullptr);
    EXPECT_EQ(bar->getPrevButton().getBounds(), prev);
    EXPECT_EQ(bar->getNextButton().getBounds(), next);
    bar->setSelectAllVisible(true);
    EXPECT_EQ(bar->getSelectAllButton().getParentComponent(), bar.get());
    // Back between the field and "Prev".
    EXPECT_EQ(bar->getIndexOfChildComponent(&bar->getSelectAllButton()) + 1,
              bar->getIndexOfChildComponent(&bar->getPrevButton()));

    // A bar made without it deletes the button it never showed.
    FindComponent without(false);
    EXPECT_EQ(without.getSelectAllButton().getParentComponent(), nullptr);
}

TEST_F(FindBarTest, UserActionsReachTheMasterAsMessages) {
    bar->setSize(900, 26);
    juce::TextEditor &field = bar->getSearchField().getEditor();
    field.insertTextAtCaret("osc");
    // pump(20) lets the change notification the library posts arrive before the log is read.
    pump(20);
    EXPECT_EQ(g_sent, std::vector<std::string>{"findtextchanged"});
    EXPECT_EQ(bar->getFindText(), "osc");

    // Each action must produce exactly one message. Escape in the field counts as Done.
    struct Case {
        std::function<void()> act;
        const char *message;
    } cases[] = {
        {[&] { field.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)); }, "finddoneclicked"},
        {[&] { field.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)); }, "findreturnkeypressed"},
        {[&] { bar->getDoneButton().triggerClick(); }, "finddoneclicked"},
        {[&] { bar->getNextButton().triggerClick(); }, "findnextclicked"},
        {[&] { bar->getPrevButton().triggerClick(); }, "findprevclicked"},
        {[&] { bar->getSelectAllButton().triggerClick(); }, "findselectallclicked"},
    };
    for (const Case &c : cases) {
        // The log is cleared per case, so each expectation sees only its own action's messages.
        g_sent.clear();
        c.act();
        pump(20);
        EXPECT_EQ(g_sent, std::vector<std::string>{c.message}) << c.message;
    }

    // The master's own changes tell nobody.
    g_sent.clear();
    bar->setFindText("saw");
    bar->setFindFlags(5);
    pump(20);
    // Text and flags set from outside produce no message, even after pumping.
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(bar->getFindText(), "saw");
    EXPECT_EQ(bar->getFindFlags(), 5u);

    // Without a master every action is dropped.
    bar->setFindMaster(nullptr);
    bar->getNextButton().triggerClick();
    field.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    pump(20);
    // With the master removed, both a button click and a key press are dropped.
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(FindBarTest, FlagsStartAllSetAndEnablementLeavesDoneAndFieldAlone) {
    // The flags start with all sixteen low bits set.
    EXPECT_EQ(bar->getFindFlags(), 0xffffu);
    EXPECT_EQ(bar->getHeight(), 26);
    // Disabling covers select-all, Next and Prev only; Done and the field stay enabled.
    bar->setFindEnablement(false);
    EXPECT_FALSE(bar->getSelectAllButton().isEnabled());
    EXPECT_FALSE(bar->getNextButton().isEnabled());
    EXPECT_FALSE(bar->getPrevButton().isEnabled());
    EXPECT_TRUE(bar->getDoneButton().isEnabled());
    EXPECT_TRUE(bar->getSearchField().getEditor().isEnabled());
    bar->setFindEnablement(true);
    EXPECT_TRUE(bar->getNextButton().isEnabled());
}

TEST_F(FindBarTest, ResultLabelClickGivesTheMasterTheLabelsBottomLeftOnScreen) {
    juce::Component window;
    // The window is placed at (100, 200) so that screen coordinates differ from the label's local
    // ones.
    window.setBounds(100, 200, 900, 26);
    window.addToDesktop(0);
    window.addAndMakeVisible(*bar);
    bar->setBounds(0, 0, 900, 26);
    bar->setFindResult2Text("2 in subpatchers");
    auto &label = bar->getResult2Label();
    // The press alone sends the message; no release is needed.
    label.mouseDown(mouse_at(label, 3, 3, true));
    EXPECT_EQ(g_sent, std::vector<std::string>{"findresults2clicked"});
    EXPECT_EQ(g_labelX, label.getScreenX());
    // The y sent is the label's bottom edge on screen: its screen y plus its height.
    EXPECT_EQ(g_labelY, label.getScreenY() + label.getHeight());
    bar->getResult1Label().mouseDown(mouse_at(bar->getResult1Label(), 1, 1, true));
    EXPECT_EQ(g_sent.back(), "findresults1clicked");
    // The bar is detached because the local window dies at the end of the test while the bar lives
    // until TearDown.
    window.removeChildComponent(bar.get());
}

TEST_F(FindBarTest, ActivateSelectsTheTextAndFocusesTheField) {
    juce::Component window;
    window.setBounds(100, 200, 900, 26);
    window.addToDesktop(0);
    // The window is made visible and brought to the front, with the loop pumped, so that the field
    // can take keyboard focus.
    window.setVisible(true);
    window.addAndMakeVisible(*bar);
    bar->setBounds(0, 0, 900, 26);
    bar->setFindText("metro");
    bar->activateFind(false);
    // activateFind(false) must not select all five characters of "metro".
    EXPECT_FALSE(bar->getSearchField().getEditor().getHighlightedRegion().getLength() == 5);
    window.toFront(true);
    pump(50);
    // activateFind(true) selects the whole text and gives the field the focus.
    bar->activateFind(true);
    EXPECT_EQ(bar->getSearchField().getEditor().getHighlightedRegion(), juce::Range<int>(0, 5));
    EXPECT_TRUE(bar->getSearchField().getEditor().hasKeyboardFocus(false));
    window.removeChildComponent(bar.get());
}

// ---- the search field

TEST_F(FindBarTest, ClearButtonEmptiesTheFieldOnlyWhenReleasedInsideIt) {
    bar->setSize(900, 26);
    ClearableTextEditor &field = bar->getSearchField();
    // c is the field's vertical middle, where the clear box is centred.
    const int w = field.getWidth(), c = field.getHeight() / 2;
    EXPECT_FALSE(field.isClearButtonShown());
    bar->getSearchField().getEditor().insertTextAtCaret("line");
    pump(20);
    EXPECT_TRUE(field.isClearButtonShown());

    // Pressed in the box, released outside it: nothing.
    field.mouseDown(mouse_at(field, static_cast<float>(w - 12), static_cast<float>(c), true));
    field.mouseUp(mouse_at(field, static_cast<float>(w - 2), static_cast<float>(c), false));
    pump(20);
    EXPECT_EQ(bar->getFindText(), "line");

    // The box's edges: x from w - 18 up to w - 6, y from c - 6 up to c + 6.
    g_sent.clear();
    // w - 6 is past the box: its right edge is excluded, and the text stays.
    click(field, static_cast<float>(w - 6), static_cast<float>(c));
    pump(20);
    EXPECT_EQ(bar->getFindText(), "line");
    // The top-left corner (w - 18, c - 6) is inside the box and clears the field.
    click(field, static_cast<float>(w - 18), static_cast<float>(c - 6));
    pump(20);
    EXPECT_EQ(bar->getFindText(), "");
    // Clearing sends exactly one findtextchanged and hides the button.
    EXPECT_EQ(g_sent, std::vector<std::string>{"findtextchanged"});
    EXPECT_FALSE(field.isClearButtonShown());
}

TEST_F(FindBarTest, EmptyFieldPaintsNoClearButton) {
    ClearableTextEditor &field = bar->getSearchField();
    field.setBounds(0, 0, 200, 20);
    // A white background lets near_white tell the button apart from the empty field.
    field.setBackgroundColour(juce::Colours::white);
    const int w = 200, c = 10;
    // Each call takes a new snapshot and samples (188, 6), inside the clear button's area.
    auto at_button = [&] { return field.createComponentSnapshot(field.getLocalBounds()).getPixelAt(w - 12, c - 4); };
    EXPECT_TRUE(near_white(at_button()));
    // Text set without notification still makes the button paint.
    field.getEditor().setText("x", false);
    const juce::Colour shown = at_button();
    EXPECT_FALSE(near_white(shown)) << shown.toDisplayString(true);
}

TEST_F(Bars, SearchFieldGivesTheEditorTheRoomTheOptionsLeave) {
    ClearableTextEditor field(true);
    field.setHasClearButton(true);
    field.setHasMagnifyingGlass(true);
    field.setBounds(0, 0, 120, 22);
    // With both options at 120 wide, the editor starts at 18 and is 84 wide, so 18 is taken on
    // each side. At 30 wide the width stops at 0 instead of going negative.
    EXPECT_EQ(field.getEditor().getBounds(), juce::Rectangle<int>(18, 0, 84, 22));
    field.setBounds(0, 0, 30, 22);
    EXPECT_EQ(field.getEditor().getBounds(), juce::Rectangle<int>(18, 0, 0, 22));
    field.setHasMagnifyingGlass(false);
    field.setHasClearButton(false);
    // With both options off, the editor fills the field.
    EXPECT_EQ(field.getEditor().getBounds(), juce::Rectangle<int>(0, 0, 30, 22));
    // Unfocused: keyboard traversal passes it by.
    EXPECT_FALSE(field.getEditor().getWantsKeyboardFocus());
}

// ---- the message bar

struct Heard : MessageBarComponentListener {
    // Both listeners write into one shared log, so the order in which they are called shows in it.
    explicit Heard(std::string name, std::vector<std::string> &log) : name(std::move(name)), log(log) {}
    void messageBarClicked(MessageBarComponent *) override { log.push_back(name + " clicked"); }
    void messageBarClearButtonClicked(MessageBarComponent *) override { log.push_back(name + " clear"); }
    void messageBarLinkButtonClicked(MessageBarComponent *, juce::Button *b) override {
        // A button that is not a hyperlink is logged as "?".
        auto *link = dynamic_cast<juce::HyperlinkButton *>(b);
        log.push_back(name + " link " + (link ? link->getURL().toString(false).toStdString() : std::string("?")));
    }
    std::string name;
    std::vector<std::string> &log;
};

class MessageBarTest : public Bars {
protected:
    void SetUp() override {
        Bars::SetUp();
        if (IsSkipped()) return;
        bar = std::make_unique<MessageBarComponent>();
        bar->setSize(800, 26);
        bar->addListener(&first);
        bar->addListener(&second);
        // No test ever starts a browser.
        saved = KivoHyperlinkButton::setBrowserOpener([this](const juce::URL &u) { opened.push_back(u.toString(false)); });
    }
    void TearDown() override {
        // A skipped SetUp made no bar and saved no opener.
        if (IsSkipped()) return;
        KivoHyperlinkButton::setBrowserOpener(saved);
        bar.reset();
    }
    std::vector<std::string> log;
    Heard first{"first", log}, second{"second", log};
    std::unique_ptr<MessageBarComponent> bar;
    std::vector<juce::String> opened;
    KivoHyperlinkButton::BrowserOpener saved;
};

TEST_F(MessageBarTest, EmptyMessageShowsNothingWithOrWithoutALink) {
    EXPECT_EQ(bar->getHeight(), 26);
    // false means a message is shown. An empty message text gives true, even with a link or an id.
    EXPECT_FALSE(bar->setMessage("metro", "bad argument", "", "", nullptr, ""));
    EXPECT_TRUE(bar->setMessage("", "", "", "", nullptr, ""));
    EXPECT_TRUE(bar->setMessage("metro", "", "help", "kivo:showhelp", gensym("kvt_bar_never"), ""));
    EXPECT_EQ(bar->getLinkButton(), nullptr);
    EXPECT_EQ(bar->getCheckBox(), nullptr);
    EXPECT_EQ(bar->getTooltip(), "");
}

TEST_F(MessageBarTest, KivoLinkTellsTheListenersAndOpensNoBrowser) {
    EXPECT_FALSE(bar->setMessage("", "file not found", "Search", "kivo:showsearch", nullptr, ""));
    KivoHyperlinkButton *link = bar->getLinkButton();
    ASSERT_NE(link, nullptr);
    // Right of the message, one rule for every layout.
    EXPECT_EQ(link->getX(), bar->hyperLinkWidth() + 30);
    EXPECT_EQ(link->getHeight(), 26);
    bar->setSize(700, 26);
    EXPECT_EQ(link->getX(), bar->hyperLinkWidth() + 30);

    link->triggerClick();
    pump(20);
    EXPECT_TRUE(opened.empty());
    // Listeners are called last added first, and no browser opens for a kivo: link.
    EXPECT_EQ(log, (std::vector<std::string>{"second link kivo:showsearch", "first link kivo:showsearch"}));

    // An http address goes to the browser, and to the listeners too.
    log.clear();
    // An upper-case scheme still goes to the browser; the check on the opened address ignores
    // case.
    bar->setMessage("", "see the guide", "Guide", "HTTPS://example.org/guide", nullptr, "");
    bar->getLinkButton()->triggerClick();
    pump(20);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].containsIgnoreCase("example.org/guide"));
    // Both listeners heard the http link as well.
    EXPECT_EQ(log.size(), 2u);

    // A message without a link takes the old one away.
    bar->setMessage("", "plain", "", "", nullptr, "");
    EXPECT_EQ(bar->getLinkButton(), nullptr);
}

TEST_F(MessageBarTest, ClicksOnTheBarAndItsClearButton) {
    bar->setMessage("print", "hello", "", "", nullptr, "");
    // 10 from the right end, inside the clear square.
    const float clearX = 800 - 10;
    // Left of the clear square: the bar was clicked, last listener first.
    bar->mouseDown(mouse_at(*bar, 100, 10, true));
    bar->mouseUp(mouse_at(*bar, 100, 10, false));
    EXPECT_EQ(log, (std::vector<std::string>{"second clicked", "first clicked"}));

    // Each case presses at (clearX, 12), drags through its points and releases at the last one.
    // Only a release back over the square clears: x 790 and 785 count, 773 does not.
    struct Case {
        std::vector<juce::Point<float>> drags;
        bool cleared;
    } cases[] = {
        {{}, true},
        {{{clearX, 40}}, false},                   // dragged off and released there
        {{{clearX, 40}, {clearX - 5, 12}}, true},  // dragged off and back on
        {{{800 - 27, 12}}, false},                 // left of the square
    };
    for (const Case &c : cases) {
        log.clear();
        bar->mouseDown(mouse_at(*bar, clearX, 12, true));
        for (auto p : c.drags) bar->mouseDrag(mouse_at(*bar, p.x, p.y, true));
        // Without drags, the release is at the press point.
        const auto end = c.drags.empty() ? juce::Point<float>(clearX, 12) : c.drags.back();
        bar->mouseUp(mouse_at(*bar, end.x, end.y, false));
        const std::vector<std::string> expected =
            c.cleared ? std::vector<std::string>{"second clear", "first clear"} : std::vector<std::string>{};
        EXPECT_EQ(log, expected) << c.drags.size() << " drags";
    }
    // Removed listeners hear nothing more.
    log.clear();
    bar->removeListener(&second);
    // The bar reports the click on the press: after mouseDown alone, the log already holds it.
    bar->mouseDown(mouse_at(*bar, 50, 10, true));
    EXPECT_EQ(log, std::vector<std::string>{"first clicked"});
}

TEST_F(MessageBarTest, DontShowAgainIsRememberedInTheSimplePreferences) {
    t_symbol *id = gensym("kvt_bar_dontshow");
    t_dictionary *prefs = simpleprefs_dictionary();
    ASSERT_NE(prefs, nullptr);
    // The entry is removed so that the test starts with no stored answer for this id.
    dictionary_deleteentry(prefs, id);

    EXPECT_FALSE(bar->setMessage("", "a very long message", "", "", id, ""));
    CheckBoxToggleButton *box = bar->getCheckBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getButtonText(), "Don't show again");
    EXPECT_TRUE(box->isVisible());
    // Ticking the box stores 1 under the id in the simple preferences.
    box->triggerClick();
    pump(20);
    t_atom_long v = 0;
    EXPECT_EQ(dictionary_getlong(prefs, id, &v), 0);
    EXPECT_EQ(v, 1);
    // The message stays until it is replaced; the next one with the id
    // shows nothing.
    EXPECT_EQ(bar->getMessage(), "a very long message");
    // Once the id is ticked, setMessage returns true and makes no check box.
    EXPECT_TRUE(bar->setMessage("", "a very long message", "", "", id, ""));
    EXPECT_EQ(bar->getCheckBox(), nullptr);

    // Unticked again: shown again, and a narrow bar hides the check box.
    dictionary_appendlong(prefs, id, 0);
    EXPECT_FALSE(bar->setMessage("", "a very long message", "", "", id, "Hide this"));
    ASSERT_NE(bar->getCheckBox(), nullptr);
    EXPECT_EQ(bar->getCheckBox()->getButtonText(), "Hide this");
    bar->setSize(150, 26);
    // At 150 wide the check box is hidden.
    EXPECT_FALSE(bar->getCheckBox()->isVisible());
    // Removed so that the id stays out of the shared preferences.
    dictionary_deleteentry(prefs, id);
}

TEST_F(MessageBarTest, PaintsTheYellowGradientTheClearButtonAndTheBottomLine) {
    bar->setMessage("", "x", "", "", nullptr, "");
    const juce::Image shot = bar->createComponentSnapshot(bar->getLocalBounds());
    // The top row must be within 2 of (255, 242, 182); the bottom row, y 25, must be exactly (182,
    // 186, 192).
    const juce::Colour top = shot.getPixelAt(400, 0), line = shot.getPixelAt(400, 25);
    EXPECT_NEAR(top.getRed(), 255, 2);
    EXPECT_NEAR(top.getGreen(), 242, 2);
    EXPECT_NEAR(top.getBlue(), 182, 2);
    EXPECT_EQ(line, juce::Colour(182, 186, 192));
    // The clear button's circle: 12 across, its top left at (width - 19, 7).
    const juce::Colour circle = shot.getPixelAt(800 - 19 + 2, 7 + 6);
    EXPECT_LT(circle.getBlue(), 160) << circle.toDisplayString(true);
    EXPECT_GT(shot.getPixelAt(800 - 19 + 6, 7 + 6).getRed(), 180) << "the cross's middle";
}

// ---- the close button and the index tabs

TEST_F(Bars, CloseButtonDrawsItsCrossInsetByThreeTenths) {
    CloseButton b;
    b.setSize(13, 13);
    EXPECT_FALSE(b.getWantsKeyboardFocus());
    EXPECT_FALSE(b.getMouseClickGrabsKeyboardFocus());
    const juce::Image shot = b.createComponentSnapshot(b.getLocalBounds());
    // From (3.9, 3.9) to (9.1, 9.1), and from (9.1, 3.9) to (3.9, 9.1).
    for (auto p : {juce::Point<int>(4, 4), juce::Point<int>(6, 6), juce::Point<int>(8, 8), juce::Point<int>(8, 4),
                   juce::Point<int>(4, 8)})
        EXPECT_TRUE(near_white(shot.getPixelAt(p.x, p.y))) << p.toString();
    // Just past the ends, and off the lines.
    for (auto p : {juce::Point<int>(3, 3), juce::Point<int>(9, 9), juce::Point<int>(9, 3), juce::Point<int>(3, 9),
                   juce::Point<int>(2, 2), juce::Point<int>(10, 10), juce::Point<int>(6, 2)}) {
        const juce::Colour c = shot.getPixelAt(p.x, p.y);
        EXPECT_FALSE(near_white(c)) << p.toString();
        // Pixels off the cross keep the normal colour, within 40 in red.
        EXPECT_NEAR(c.getRed(), b.normalColour.getRed(), 40) << p.toString();
    }
    // Outside the circle nothing is painted.
    EXPECT_EQ(shot.getPixelAt(0, 0).getAlpha(), 0);
}

TEST_F(Bars, RolodexTabsAreATwentyEighthOfTheHeight) {
    RolodexComponent r(nullptr);
    r.setSize(40, 280);
    // 280 high divided by 28 tabs gives 10 per tab. Cell n covers y 10n up to 10n + 10, so y 15 is
    // cell 1 and y 279 is cell 27.
    EXPECT_FLOAT_EQ(r.getTabHeight(), 10.0f);
    click(r, 20, 15);
    EXPECT_EQ(r.getSelectedTab(), 1) << "\"A\"";
    click(r, 20, 279);
    EXPECT_EQ(r.getSelectedTab(), 27) << "\"-\"";
    // Past the column nothing changes; a drag selects as it goes.
    click(r, 20, 300);
    EXPECT_EQ(r.getSelectedTab(), 27);
    r.mouseDrag(mouse_at(r, 20, 35, true));
    // A drag alone selects: y 35 falls in cell 3.
    EXPECT_EQ(r.getSelectedTab(), 3);
    r.setSelectedTab(99);
    // An out-of-range tab is held to the last one, 27.
    EXPECT_EQ(r.getSelectedTab(), 27);

    RolodexComponent flat(nullptr);
    flat.setSize(40, 0);
    // At zero height the tab height is 0, and a click leaves tab 0 selected.
    EXPECT_EQ(flat.getTabHeight(), 0.0f);
    click(flat, 1, 0);
    EXPECT_EQ(flat.getSelectedTab(), 0);
}

TEST_F(Bars, RolodexPaintsTheSelectedTabLight) {
    // The second argument preselects tab 2, "B", whose cell runs from y 20 to 30.
    RolodexComponent r(nullptr, 2);
    r.setSize(40, 280);
    const juce::Image shot = r.createComponentSnapshot(r.getLocalBounds());
    // The tab shape of "B" (cell y 20 to 30) fills from x 0; "A"'s cell has
    // no shape and stays clear left of its letter.
    const juce::Colour tab = shot.getPixelAt(1, 25), plain = shot.getPixelAt(1, 15);
    EXPECT_GT(tab.getRed(), 200) << tab.toDisplayString(true);
    EXPECT_EQ(plain.getAlpha(), 0);
}

} // namespace
