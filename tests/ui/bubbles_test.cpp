// Speech bubbles, popups and the tracking tooltip window, with this test's
// own copy of the UI library on a virtual X server. The placement rules
// are checked for given monitors; the rest is driven on screen: the
// pointer is moved and clicked through the X test extension, timers run by
// pumping the UI library's loop.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/mainthread_internal.h"
#include "juce_ui.h"
#include "kivo/kivo.h"
#include "patcher/patcher_model.h"
#include "ui/canvas_services.h"
#include "ui/bubbles.h"
#include "ui/trackingtooltip.h"

namespace {

using Rect = juce::Rectangle<int>;

using kivo::test::ui::have_display;
using kivo::test::ui::pump;

// The UI library, and a connection of our own to the X server through
// which the tests move and click the pointer.
class UiEnvironment : public kivo::test::ui::JuceEnvironment {
public:
    void SetUp() override {
        JuceEnvironment::SetUp();
        if (have_display()) display = XOpenDisplay(nullptr);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
        display = nullptr;
        JuceEnvironment::TearDown();
    }
    Display *display = nullptr;
};

UiEnvironment *g_ui = static_cast<UiEnvironment *>(::testing::AddGlobalTestEnvironment(new UiEnvironment));

// Pumps until `done` or `ms` have passed; the time it took, or -1.
int pump_until(const std::function<bool()> &done, int ms) {
    const juce::uint32 start = juce::Time::getMillisecondCounter();
    while (!done()) {
        const int spent = static_cast<int>(juce::Time::getMillisecondCounter() - start);
        if (spent >= ms) return -1;
        pump(10);
    }
    return static_cast<int>(juce::Time::getMillisecondCounter() - start);
}

void pointer_to(juce::Point<int> p) {
    XTestFakeMotionEvent(g_ui->display, -1, p.x, p.y, CurrentTime);
    XFlush(g_ui->display);
}

void click() {
    XTestFakeButtonEvent(g_ui->display, 1, True, CurrentTime);
    XTestFakeButtonEvent(g_ui->display, 1, False, CurrentTime);
    XFlush(g_ui->display);
}

// A component with a tooltip.
class Tipped : public juce::Component, public juce::SettableTooltipClient {
public:
    explicit Tipped(const juce::String &tip) { setTooltip(tip); }
};

// A top-level test window brought to the front, which makes this process
// the application in front.
class TestWindow : public juce::Component {
public:
    explicit TestWindow(Rect bounds) {
        setOpaque(true);
        setBounds(bounds);
        addToDesktop(0);
        setVisible(true);
        toFront(true);
    }
    ~TestWindow() override { removeFromDesktop(); }
    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::white); }
};

// ---- a patcher view: answers "patchercomponent" with its canvas

class FakeCanvas : public juce::Component, public kivo::ui::CanvasServices {
public:
    juce::Component *boxComponentFromBoxForToolkit(t_object *box) override {
        auto it = boxes.find(box);
        return it == boxes.end() ? nullptr : it->second;
    }
    std::map<t_object *, juce::Component *> boxes;
};

struct FakeView {
    t_object ob;
    juce::Component *canvas;
};
t_class *s_view_class = nullptr;
t_class *s_plain_class = nullptr;

void fakeview_patchercomponent(FakeView *x, juce::Component **out) {
    if (out) *out = x->canvas;
}

FakeView *new_view(juce::Component *canvas) {
    if (!s_view_class) {
        t_class *c = class_new("bubbletest_view", nullptr, nullptr, sizeof(FakeView), nullptr, 0);
        class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void (*)()>(fakeview_patchercomponent)),
                        "patchercomponent", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        s_view_class = c;
    }
    auto *v = static_cast<FakeView *>(object_alloc(s_view_class));
    v->canvas = canvas;
    return v;
}

// An object that is no view (and stands in for boxes).
t_object *new_plain() {
    if (!s_plain_class) {
        t_class *c = class_new("bubbletest_plain", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_register(gensym("nobox"), c);
        s_plain_class = c;
    }
    return static_cast<t_object *>(object_alloc(s_plain_class));
}

PopupComponent *popup_of(void *handle) { return static_cast<Popper *>(handle)->getComponent(); }

// A bubble with a fixed content size.
class FixedBubble : public MyBubbleComponent {
public:
    juce::Point<int> getContentSize() override { return {20, 10}; }
    void paintContent(juce::Graphics &, int, int) override {}
};

// ---- placement for given monitors (no display needed)

struct BesideCase {
    const char *what;
    Rect monitor, target;
    int side;
    juce::Point<int> tip;
    Rect body;
};

TEST(BubblePlacement, BesideATargetTakesTheSideWithMostRoom) {
    // Body 60 x 30 with 10 px extra height, arrow 10 px.
    const BesideCase cases[] = {
        {"centre of a square screen: all equal, below", {0, 0, 1000, 1000}, {450, 450, 100, 100}, 0, {500, 560},
         {470, 566, 60, 30}},
        {"centre of a wide screen: right", {0, 0, 1600, 1000}, {750, 450, 100, 100}, 1, {860, 500}, {866, 480, 60, 30}},
        {"right edge halfway down: left", {0, 0, 1600, 1000}, {1500, 450, 100, 100}, 3, {1490, 500},
         {1424, 480, 60, 30}},
        {"bottom edge: above", {0, 0, 1000, 1000}, {500, 900, 100, 100}, 2, {550, 890}, {520, 844, 60, 30}},
        {"second monitor's own edges count", {1000, 0, 1000, 1000}, {1900, 450, 100, 100}, 3, {1890, 500},
         {1824, 480, 60, 30}},
    };
    for (const BesideCase &c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = MyBubbleComponent::placeBesideTarget(c.target, c.monitor, 60, 30, 10, 10);
        EXPECT_EQ(p.side, c.side);
        EXPECT_EQ(p.tip, c.tip);
        EXPECT_EQ(p.body, c.body);
    }
    // The left placement: body 6 px from the tip, tip arrowLength from the target.
    const auto p = MyBubbleComponent::placeBesideTarget({1500, 450, 100, 100}, {0, 0, 1600, 1000}, 60, 30, 0, 10);
    EXPECT_EQ(p.tip.x - p.body.getRight(), 6);
    EXPECT_EQ(1500 - p.tip.x, 10);
}

TEST(BubblePlacement, AtAPointFollowsAreaHalvesMonitorEdgesAndBias) {
    const Rect monitor{0, 0, 1000, 800};
    struct Case {
        const char *what;
        int x, y;
        Rect area;
        int bias;
        int side;
        Rect body;
        juce::Point<int> tip;
    } cases[] = {
        // Upper half with room above: above; right half: right of the point.
        {"upper right", 600, 210, {400, 200, 400, 100}, 0, 1, {615, 162, 50, 30}, {605, 205}},
        // Lower half: below the area; left half with room to the left: left.
        {"lower left", 500, 290, {400, 200, 400, 100}, 0, 3, {435, 308, 50, 30}, {495, 295}},
        // No room above the area: below, even in the upper half.
        {"no room above", 600, 30, {400, 20, 400, 100}, 0, 1, {615, 128, 50, 30}, {605, 35}},
        // Below would leave the monitor: above.
        {"no room below", 600, 790, {400, 700, 400, 95}, 0, 1, {615, 662, 50, 30}, {605, 785}},
        // Left half but no room left of the point: right.
        {"no room left", 40, 250, {0, 200, 400, 100}, 0, 1, {55, 308, 50, 30}, {45, 255}},
        // Bias 1 prefers the right; -1 forces the left.
        {"bias right", 500, 290, {400, 200, 400, 100}, 1, 1, {515, 308, 50, 30}, {505, 295}},
        {"bias left", 600, 290, {400, 200, 400, 100}, -1, 3, {535, 308, 50, 30}, {595, 295}},
        // No room right of the point: left whatever the half.
        {"right edge", 980, 290, {600, 200, 400, 100}, 1, 3, {915, 308, 50, 30}, {975, 295}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = MyBubbleComponent::placeAtPoint(c.x, c.y, c.area, monitor, 50, 30, c.bias);
        EXPECT_EQ(p.side, c.side);
        EXPECT_EQ(p.body, c.body);
        EXPECT_EQ(p.tip, c.tip);
    }
}

TEST(BubblePlacement, CentredGoesUnderTheAreaUnlessTheMonitorEnds) {
    const Rect monitor{0, 0, 1000, 800};
    auto below = MyBubbleComponent::placeCentred(520, 300, {400, 200, 201, 100}, monitor, 51, 30);
    EXPECT_EQ(below.side, 0);
    EXPECT_EQ(below.body, Rect(475, 308, 51, 30)); // 400 + 100 - 25
    EXPECT_EQ(below.tip, juce::Point<int>(520, 300));
    auto above = MyBubbleComponent::placeCentred(520, 770, {400, 700, 200, 70}, monitor, 50, 30);
    EXPECT_EQ(above.side, 2);
    EXPECT_EQ(above.body, Rect(475, 662, 50, 30));
    EXPECT_EQ(above.tip, juce::Point<int>(520, 700));
}

// ---- on screen

class Bubbles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
        ASSERT_NE(g_ui->display, nullptr);
        pointer_to({5, 5});
    }
};

TEST_F(Bubbles, OutlineBoundsAndMinimumWidth) {
    FixedBubble b;
    b.setMinimumWidth(100);
    b.setShowArrow(true);
    const Rect monitor = MyBubbleComponent::monitorAreaFor(b.getScreenBounds().getCentre());
    const Rect target = Rect(0, 0, 40, 20).withCentre(monitor.getCentre());
    b.setPosition(target);
    // A 20-px content is widened to the 100-px minimum.
    EXPECT_EQ(b.getContentArea().getWidth(), 100);
    EXPECT_EQ(b.getContentArea().getHeight(), 26);
    // The bounds hold outline and tip with 3 px to spare; the content area
    // is in the component's own coordinates.
    const Rect bounds = b.getBounds();
    const juce::Rectangle<float> outline = b.getBubblePath().getBounds();
    EXPECT_NEAR(outline.getX(), 3.0f, 0.01f);
    EXPECT_NEAR(outline.getY(), 3.0f, 0.01f);
    EXPECT_EQ(bounds.getWidth(), juce::roundToInt(std::ceil(outline.getRight())) + 3);
    if (monitor.getWidth() > monitor.getHeight()) {
        // Wider than high: to the right, the tip (the outline's left end)
        // 10 px right of the target.
        EXPECT_EQ(bounds.getX() + 3, target.getRight() + 10);
        EXPECT_EQ(b.getContentArea().getX(), 3 + 6);
    } else {
        EXPECT_EQ(bounds.getY() + 3, target.getBottom() + 10);
    }

    // A circle around the tip (point placement) widens the bounds.
    b.setUseCircle(true, 20.0f, 3.0f, MyBubbleComponent::circleAtTip, true);
    b.setPosition(monitor.getCentreX(), monitor.getCentreY(), target);
    const juce::Rectangle<float> circle = b.getCirclePath().getBounds();
    EXPECT_NEAR(circle.getWidth(), 40.0f, 0.5f);
    EXPECT_TRUE(b.getLocalBounds().toFloat().contains(circle));
    // Beside a target the circle is dropped.
    b.setPosition(target);
    EXPECT_TRUE(b.getCirclePath().isEmpty());
}

TEST_F(Bubbles, BodyPaintsTheGreyGradientInsideTheOutlineOnly) {
    FixedBubble b;
    b.setMargins(16, 60, 0);
    b.setPosition(Rect(100, 100, 40, 20));
    const juce::Image shot = b.createComponentSnapshot(b.getLocalBounds(), true, 1.0f);
    const Rect content = b.getContentArea();
    // The middle of the content lies between the 45 % and 55 % stops.
    const juce::Colour middle = shot.getPixelAt(content.getCentreX(), content.getCentreY());
    EXPECT_EQ(middle.getRed(), middle.getBlue());
    EXPECT_GE(middle.getRed(), 56);
    EXPECT_LE(middle.getRed(), 92);
    // Light above, dark below.
    EXPECT_GT(shot.getPixelAt(content.getCentreX(), content.getY() + 4).getRed(), 120);
    EXPECT_LT(shot.getPixelAt(content.getCentreX(), content.getBottom() - 4).getRed(), 40);
    // Outside the outline (the padding) nothing is painted.
    EXPECT_EQ(shot.getPixelAt(0, 0).getAlpha(), 0);

    b.setShowBubble(false);
    const juce::Image none = b.createComponentSnapshot(b.getLocalBounds(), true, 1.0f);
    EXPECT_EQ(none.getPixelAt(content.getCentreX(), content.getCentreY()).getAlpha(), 0);
}

TEST_F(Bubbles, FollowsItsComponentAndGoesWithIt) {
    TestWindow window({100, 100, 500, 300});
    juce::Component box;
    box.setBounds(200, 120, 60, 20);
    window.addAndMakeVisible(box);
    pump(100);
    ASSERT_TRUE(juce::Process::isForegroundProcess());

    juce::Component::SafePointer<MyBubbleMessageComponent> bubble(new PopupComponent(&box));
    bubble->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    bubble->showAt(&box, "first");
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_EQ(bubble->getFollowedComponent(), &box);
    ASSERT_NE(bubble->getActivityIndicator(), nullptr);
    EXPECT_TRUE(bubble->getActivityIndicator()->isLit());
    const Rect before = bubble->getBounds();

    // Moving the box moves the bubble by as much.
    box.setTopLeftPosition(200, 160);
    EXPECT_EQ(bubble->getBounds(), before.translated(0, 40));

    // The indicator goes out after 175 ms.
    EXPECT_GE(pump_until([&] { return !bubble->getActivityIndicator()->isLit(); }, 1000), 0);

    // Hiding the box deletes the bubble at once.
    box.setVisible(false);
    EXPECT_EQ(bubble.getComponent(), nullptr);

    // So does deleting it.
    auto other = std::make_unique<juce::Component>();
    other->setBounds(200, 120, 60, 20);
    window.addAndMakeVisible(*other);
    bubble = new PopupComponent(other.get());
    bubble->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    bubble->showAt(other.get(), "second");
    ASSERT_NE(bubble.getComponent(), nullptr);
    other.reset();
    EXPECT_EQ(bubble.getComponent(), nullptr);
}

TEST_F(Bubbles, CoveredTargetIsPlacedButNotShown) {
    TestWindow window({100, 100, 500, 300});
    juce::Component box;
    box.setBounds(200, 120, 60, 20);
    window.addAndMakeVisible(box);
    TestWindow cover({290, 210, 100, 100}); // over the box's top-left corner
    pump(100);

    juce::Component::SafePointer<MyBubbleMessageComponent> bubble(new PopupComponent(&box));
    bubble->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    bubble->showAt(&box, "hidden");
    EXPECT_FALSE(bubble->isVisible());
    EXPECT_FALSE(bubble->getBounds().isEmpty());
    EXPECT_EQ(bubble->getText(), "hidden");
    delete bubble.getComponent();
}

TEST_F(Bubbles, FadeOutDeletesOnceAndASecondDeleteChangesNothing) {
    TestWindow window({100, 100, 500, 300});
    pump(50);
    juce::Component::SafePointer<MyBubbleMessageComponent> bubble(new PopupComponent(nullptr));
    bubble->setFadeTimes(0, 300);
    bubble->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    bubble->showAt(Rect(300, 200, 40, 20), "fading");
    ASSERT_TRUE(bubble->isVisible());

    const juce::uint32 start = juce::Time::getMillisecondCounter();
    bubble->deleteMe();
    ASSERT_NE(bubble.getComponent(), nullptr);
    EXPECT_TRUE(bubble->isFading());
    pump(180);
    ASSERT_NE(bubble.getComponent(), nullptr);
    EXPECT_LT(bubble->getOpacity(), 1.0);
    bubble->deleteMe(); // must not start the fade again
    pump_until([&] { return bubble.getComponent() == nullptr; }, 1000);
    const int took = static_cast<int>(juce::Time::getMillisecondCounter() - start);
    EXPECT_EQ(bubble.getComponent(), nullptr);
    EXPECT_GE(took, 280);
    EXPECT_LT(took, 460);

    // A hidden bubble goes at once.
    bubble = new PopupComponent(nullptr);
    bubble->deleteMe();
    EXPECT_EQ(bubble.getComponent(), nullptr);
}

TEST_F(Bubbles, PopupsLiveAboutOnePointSevenFiveSecondsUnlessHovered) {
    TestWindow window({100, 100, 600, 400});
    juce::Component boxA, boxB;
    boxA.setBounds(100, 40, 60, 20);
    boxB.setBounds(100, 300, 60, 20);
    window.addAndMakeVisible(boxA);
    window.addAndMakeVisible(boxB);
    FakeCanvas canvas;
    t_object *a = new_plain();
    t_object *b = new_plain();
    canvas.boxes[a] = &boxA;
    canvas.boxes[b] = &boxB;
    FakeView *view = new_view(&canvas);
    pump(100);

    void *ha = popup_new();
    void *hb = popup_new();
    // One popup held by the pointer resting on it.
    popup_show(hb, b, &view->ob, "held");
    PopupComponent *held = popup_of(hb);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->isVisible());
    pointer_to(held->getScreenBounds().getCentre());
    EXPECT_GE(pump_until([&] { return popup_of(hb) && popup_of(hb)->isMouseOverBubble(); }, 1000), 0);

    popup_show(ha, a, &view->ob, "one");
    PopupComponent *first = popup_of(ha);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->getFollowedComponent(), &boxA);
    // Again at once: the same bubble, a new text.
    popup_show(ha, a, &view->ob, "two");
    const juce::uint32 shown = juce::Time::getMillisecondCounter();
    EXPECT_EQ(popup_of(ha), first);
    EXPECT_EQ(first->getText(), "two");
    // Its arrow is 1 px from the box.
    const Rect boxOnScreen = boxA.getScreenBounds();
    const Rect popupBounds = first->getBounds();
    EXPECT_TRUE(popupBounds.getX() + 3 == boxOnScreen.getRight() + 1 ||
                popupBounds.getY() + 3 == boxOnScreen.getBottom() + 1)
        << "popup at " << popupBounds.toString() << ", box at " << boxOnScreen.toString();

    // The unhovered one fades from 1,500 ms and is gone at about 1,750 ms.
    pump(1300);
    ASSERT_NE(popup_of(ha), nullptr);
    EXPECT_EQ(popup_of(ha)->getOpacity(), 1.0);
    pump_until([&] { return popup_of(ha) == nullptr; }, 1500);
    const int life = static_cast<int>(juce::Time::getMillisecondCounter() - shown);
    EXPECT_EQ(popup_of(ha), nullptr);
    EXPECT_GE(life, 1600); // timers may fire a few milliseconds early
    EXPECT_LT(life, 2200);
    // The hovered one stays; leaving it restarts its full duration.
    ASSERT_NE(popup_of(hb), nullptr);
    pointer_to({5, 5});
    const juce::uint32 left = juce::Time::getMillisecondCounter();
    pump(1300);
    EXPECT_NE(popup_of(hb), nullptr);
    pump_until([&] { return popup_of(hb) == nullptr; }, 1500);
    EXPECT_EQ(popup_of(hb), nullptr);
    EXPECT_GE(static_cast<int>(juce::Time::getMillisecondCounter() - left), 1600);

    // Once gone, the next show makes a new bubble; free deletes it at once.
    popup_show(ha, a, &view->ob, "three");
    juce::Component::SafePointer<PopupComponent> again(popup_of(ha));
    ASSERT_NE(again.getComponent(), nullptr);
    popup_free(ha);
    EXPECT_EQ(again.getComponent(), nullptr);
    popup_free(hb);
    object_free(view);
    object_free(a);
    object_free(b);
}

TEST_F(Bubbles, PopupShowsNothingWithoutAViewThatKnowsTheBox) {
    TestWindow window({100, 100, 300, 200});
    juce::Component box;
    box.setBounds(20, 20, 60, 20);
    window.addAndMakeVisible(box);
    FakeCanvas canvas;
    t_object *known = new_plain();
    t_object *unknown = new_plain();
    canvas.boxes[known] = &box;
    FakeView *view = new_view(&canvas);
    FakeView *noCanvas = new_view(nullptr);
    t_object *foreign = new_plain();

    void *h = popup_new();
    popup_show(h, known, foreign, "foreign view");
    popup_show(h, known, &noCanvas->ob, "no canvas");
    popup_show(h, unknown, &view->ob, "box not on this canvas");
    popup_show(h, nullptr, &view->ob, "no box");
    popup_show(h, known, nullptr, "no view");
    EXPECT_EQ(popup_of(h), nullptr);
    popup_show(nullptr, known, &view->ob, "no handle");
    popup_show(h, known, &view->ob, nullptr); // no text: an empty bubble
    EXPECT_NE(popup_of(h), nullptr);
    popup_free(h);
    popup_free(nullptr);
    object_free(view);
    object_free(noCanvas);
    for (t_object *o : {known, unknown, foreign}) object_free(o);
}

// The print object's popup: its qelem runs on the library's loop and shows
// the last message beside its box in the patcher's first view.
TEST_F(Bubbles, PrintShowsItsLastMessageBesideItsBox) {
    TestWindow window({100, 100, 400, 200});
    juce::Component boxComponent;
    boxComponent.setBounds(40, 40, 60, 20);
    window.addAndMakeVisible(boxComponent);
    pump(100);

    t_object *patcher = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    ASSERT_NE(patcher, nullptr);
    t_object *box = newobject_sprintf(patcher, "@kivoclass newobj @text \"print pop @popup 1\" @patching_rect 10 10 60 20");
    ASSERT_NE(box, nullptr);
    t_object *print = jbox_get_object(box);
    ASSERT_NE(print, nullptr);
    FakeCanvas canvas;
    canvas.boxes[box] = &boxComponent;
    FakeView *view = new_view(&canvas);
    jpatcher_linkview(patcher, &view->ob);

    auto popup_at_box = [&]() -> PopupComponent * {
        juce::Desktop &desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto *p = dynamic_cast<PopupComponent *>(desktop.getComponent(i)))
                if (p->getBoxComponent() == &boxComponent) return p;
        return nullptr;
    };
    object_method(print, gensym("bang"));
    // Both loops turn: the library's runs the qelem, this one the bubble.
    EXPECT_GE(pump_until([&] {
                  kivo::app::mainpump_run_for(2);
                  return popup_at_box() != nullptr;
              },
                         2000),
              0);
    juce::Component::SafePointer<PopupComponent> shown(popup_at_box());
    ASSERT_NE(shown.getComponent(), nullptr);
    EXPECT_EQ(shown->getText(), "bang");
    EXPECT_TRUE(shown->isVisible());

    // Turning the popup off takes the bubble with it.
    object_attr_setlong(print, gensym("popup"), 0);
    EXPECT_EQ(shown.getComponent(), nullptr);

    jpatcher_unlinkview(patcher, &view->ob);
    object_free(view);
    object_free(patcher);
}

// ---- the tracking tooltip window

// A box component that records whether it was asked in tooltip mode.
class ModeRecordingBox : public juce::Component, public juce::SettableTooltipClient {
public:
    bool hitTest(int, int) override {
        askedInSpecialMode = askedInSpecialMode || kivo::ui::isSpecialHitTestMode();
        return true;
    }
    bool askedInSpecialMode = false;
};

class Tooltips : public Bubbles {};

// The library's own window behind the patcher view's functions: made on
// first use, the flag read back; starting and stopping switch it.
TEST_F(Tooltips, PatcherViewFunctionsDriveTheOneWindow) {
    patcherview_set_tooltip_tracking(1);
    EXPECT_EQ(patcherview_get_tooltip_tracking(), 1);
    patcherview_stop_tooltip_tracking();
    EXPECT_EQ(patcherview_get_tooltip_tracking(), 0);
    patcherview_start_tooltip_tracking();
    EXPECT_EQ(patcherview_get_tooltip_tracking(), 1);
    patcherview_track_tooltip_for_component(nullptr);
    patcherview_stop_tooltip_tracking();
    EXPECT_EQ(patcherview_get_tooltip_tracking(), 0);
}

TEST_F(Tooltips, ComponentUnderThePointerSkipsEmptyTipsAndUsesBoxMode) {
    TestWindow window({100, 100, 300, 200});
    Tipped outer("outer tip");
    outer.setBounds(10, 10, 200, 100);
    window.addAndMakeVisible(outer);
    Tipped empty("");
    empty.setBounds(10, 10, 80, 40);
    outer.addAndMakeVisible(empty);
    ModeRecordingBox box;
    box.setTooltip("box tip");
    box.setBounds(120, 10, 60, 30);
    outer.addAndMakeVisible(box);
    TrackingTooltipWindow tips(nullptr, 700);
    pump(100);

    EXPECT_FALSE(TrackingTooltipWindow::HasTooltip(&empty));
    EXPECT_FALSE(TrackingTooltipWindow::HasTooltip(&window));
    EXPECT_FALSE(TrackingTooltipWindow::HasTooltip(nullptr));
    EXPECT_TRUE(TrackingTooltipWindow::HasTooltip(&outer));

    pointer_to(empty.getScreenBounds().getCentre());
    pump(50);
    EXPECT_EQ(tips.getTooltipComponent(), &outer);
    pointer_to(box.getScreenBounds().getCentre());
    pump(50);
    EXPECT_EQ(tips.getTooltipComponent(), &box);
    EXPECT_TRUE(box.askedInSpecialMode);
    EXPECT_FALSE(kivo::ui::isSpecialHitTestMode());
    pointer_to({5, 5});
    pump(50);
    EXPECT_EQ(tips.getTooltipComponent(), nullptr);
}

TEST_F(Tooltips, ShowsAtRestHidesOnMoveAndClickUnlessTracking) {
    TestWindow window({100, 100, 300, 200});
    Tipped target("the tip");
    target.setBounds(20, 20, 200, 120);
    window.addAndMakeVisible(target);
    TrackingTooltipWindow tips(nullptr, 700);
    pump(100);
    const juce::Point<int> centre = target.getScreenBounds().getCentre();

    // Appears only after resting for the delay.
    pointer_to(centre);
    const int after = pump_until([&] { return tips.isVisible(); }, 2500);
    EXPECT_GE(after, 600);
    EXPECT_EQ(tips.getTipShowing(), "the tip");
    // Moving hides it.
    pointer_to(centre + juce::Point<int>(8, 0));
    EXPECT_GE(pump_until([&] { return !tips.isVisible(); }, 2000), 0);

    // Clicking hides a shown tip.
    tips.trackMouse(&target);
    ASSERT_TRUE(tips.isVisible());
    click();
    EXPECT_GE(pump_until([&] { return !tips.isVisible(); }, 2000), 0);

    // Tracking: the caller's tip stays up through moves and clicks.
    tips.startTracking();
    EXPECT_TRUE(tips.isTracking());
    EXPECT_FALSE(tips.hideWhenMouseMoves());
    EXPECT_FALSE(tips.hideWhenMouseIsClicked());
    tips.trackMouse(&target);
    ASSERT_TRUE(tips.isVisible());
    pointer_to(centre + juce::Point<int>(-30, 10));
    pump(250);
    click();
    pump(250);
    pointer_to(centre + juce::Point<int>(30, -10));
    pump(250);
    EXPECT_TRUE(tips.isVisible());
    EXPECT_EQ(tips.getTipShowing(), "the tip");

    // Stopping hides it at once.
    tips.stopTracking();
    EXPECT_FALSE(tips.isVisible());
    EXPECT_FALSE(tips.isTracking());
    EXPECT_TRUE(tips.hideWhenMouseMoves());

    // Setting the flag does not hide; a component without a tip hides.
    tips.trackMouse(&target);
    tips.setTracking(true);
    EXPECT_TRUE(tips.isVisible());
    tips.trackMouse(&window);
    EXPECT_FALSE(tips.isVisible());
    pointer_to({5, 5});
}

} // namespace
