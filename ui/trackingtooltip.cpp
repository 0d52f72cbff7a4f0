/*
 * The tracking tooltip window (see ui/trackingtooltip.h). The timer polls
 * the main pointer, as the UI library's own tooltip window does: moves are
 * seen as a changed position between ticks, clicks through the desktop's
 * global mouse listener.
 */
#include "ui/trackingtooltip.h"

#include "ui/canvas_services.h"

namespace {

// How often the pointer is looked at.
constexpr int kPollMs = 100;

} // namespace

bool &kivo::ui::specialHitTestModeFlag() {
    static bool on = false;
    return on;
}

// Polling and the global listener start only when the main pointer can hover; on a pointer that
// cannot, the timer never runs, so tips appear only through displayTip or trackMouse. `restStart`
// is set here so the first rest is counted from construction.
TrackingTooltipWindow::TrackingTooltipWindow(juce::Component *parent, int delayMs)
    : juce::Component("tooltip"), delay(delayMs) {
    setAlwaysOnTop(true);
    setOpaque(true);
    setAccessible(false);
    setInterceptsMouseClicks(false, false);
    if (parent) parent->addChildComponent(this);
    juce::Desktop &desktop = juce::Desktop::getInstance();
    if (desktop.getMainMouseSource().canHover()) {
        desktop.addGlobalMouseListener(this);
        listening = true;
        restStart = juce::Time::getMillisecondCounter();
        startTimer(kPollMs);
    }
}

// The timer stops first so no tick runs while the window is being torn down. The listener is
// removed only if the constructor added it.
TrackingTooltipWindow::~TrackingTooltipWindow() {
    stopTimer();
    hideTip();
    if (listening) juce::Desktop::getInstance().removeGlobalMouseListener(this);
}

// Hiding before the mode switch stops a tip shown under one mode's hiding rules from staying up
// under the other's.
void TrackingTooltipWindow::startTracking() {
    hideTip();
    tracking = true;
}

void TrackingTooltipWindow::stopTracking() {
    hideTip();
    tracking = false;
}

bool TrackingTooltipWindow::hideWhenMouseMoves() { return !tracking; }
bool TrackingTooltipWindow::hideWhenMouseIsClicked() { return !tracking; }

namespace {

// The component's tooltip; empty for a component that is no tooltip client.
juce::String tooltip_of(juce::Component *component) {
    auto *client = dynamic_cast<juce::TooltipClient *>(component);
    return client ? client->getTooltip() : juce::String();
}

} // namespace

bool TrackingTooltipWindow::HasTooltip(juce::Component *component) { return tooltip_of(component).isNotEmpty(); }

// The hit-test mode is on only around findComponentAt, and is switched off on every path before
// returning. From the hit component the search climbs to the nearest ancestor with a non-empty
// tooltip.
juce::Component *TrackingTooltipWindow::getTooltipComponent() {
    kivo::ui::setSpecialHitTestMode(true);
    juce::Desktop &desktop = juce::Desktop::getInstance();
    const juce::Point<int> pos = desktop.getMainMouseSource().getScreenPosition().roundToInt();
    juce::Component *c = desktop.findComponentAt(pos);
    while (c && !HasTooltip(c)) c = c->getParentComponent();
    kivo::ui::setSpecialHitTestMode(false);
    return c;
}

// An empty result means the timer shows nothing. That happens when the application is in the
// background or the component is blocked by a modal one.
juce::String TrackingTooltipWindow::tipFor(juce::Component &component) const {
    if (!juce::Process::isForegroundProcess()) return {};
    // A press starts a click or a drag; only a tracking caller wants tips then.
    if (!tracking && juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()) return {};
    if (component.isCurrentlyBlockedByAnotherModalComponent()) return {};
    return tooltip_of(&component);
}

// The tip goes at the pointer, not at the component. A component without a tooltip makes
// displayTip hide the window.
void TrackingTooltipWindow::trackMouse(juce::Component *component) {
    const juce::Point<int> pos =
        juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    displayTip(pos, tooltip_of(component));
    repaint();
}

// The window repaints only when the text changes. With a parent, the screen point is turned into
// parent coordinates and the tip is kept inside the parent. Without one, it is kept inside the
// pointer's display's user area, or all displays' bounds when no display holds the point.
void TrackingTooltipWindow::displayTip(juce::Point<int> screenPos, const juce::String &tip) {
    if (tip.isEmpty()) {
        hideTip();
        return;
    }
    if (tip != tipShowing) {
        tipShowing = tip;
        repaint();
    }
    juce::LookAndFeel &lf = getLookAndFeel();
    if (juce::Component *parent = getParentComponent()) {
        setBounds(lf.getTooltipBounds(tip, parent->getLocalPoint(nullptr, screenPos), parent->getLocalBounds()));
        setVisible(true);
    } else {
        juce::Rectangle<int> area = juce::Desktop::getInstance().getDisplays().getTotalBounds(true);
        if (const juce::Displays::Display *d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(screenPos))
            area = d->userArea;
        setBounds(lf.getTooltipBounds(tip, screenPos, area));
        setVisible(true);
        if (!isOnDesktop())
            addToDesktop(juce::ComponentPeer::windowHasDropShadow | juce::ComponentPeer::windowIsTemporary |
                         juce::ComponentPeer::windowIgnoresKeyPresses |
                         juce::ComponentPeer::windowIgnoresMouseClicks);
    }
    toFront(false);
    // Clearing `clicked` stops an earlier click from hiding the new tip. Storing `screenPos` makes
    // the next tick count a move only away from where the tip was placed.
    clicked = false;
    lastMousePos = screenPos;
}

void TrackingTooltipWindow::hideTip() {
    // Returning early on an already hidden window leaves `waitForMove` as it was. Setting it
    // blocks the timer from reshowing until a move is seen.
    if (!isVisible()) return;
    tipShowing = {};
    clicked = false;
    waitForMove = true;
    if (isOnDesktop()) removeFromDesktop();
    setVisible(false);
}

void TrackingTooltipWindow::paint(juce::Graphics &g) {
    getLookAndFeel().drawTooltip(g, tipShowing, getWidth(), getHeight());
}

void TrackingTooltipWindow::noteClick() {
    // `clicked` is marked only while a tip shows, but the rest restarts either way.
    if (isVisible()) clicked = true;
    restStart = juce::Time::getMillisecondCounter();
}

void TrackingTooltipWindow::mouseDown(const juce::MouseEvent &) { noteClick(); }

void TrackingTooltipWindow::mouseWheelMove(const juce::MouseEvent &, const juce::MouseWheelDetails &) {
    noteClick();
}

// For example, with the default 700 ms delay and 100 ms ticks, a pointer at rest from t = 0 passes
// the check at the tick where now minus restStart reaches 700. The unsigned subtraction keeps this
// right across a wrap of the millisecond counter.
void TrackingTooltipWindow::timerCallback() {
    const juce::Point<int> pos =
        juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    const juce::uint32 now = juce::Time::getMillisecondCounter();
    const bool moved = pos != lastMousePos;
    lastMousePos = pos;
    if (moved) {
        restStart = now;
        waitForMove = false;
    }
    const bool wasClicked = clicked;
    clicked = false;

    // While a tip is shown, the tick only decides whether to hide it. It never looks for a
    // different tip, so normal-mode text changes only after a hide and a fresh rest.
    if (isVisible()) {
        if ((moved && hideWhenMouseMoves()) || (wasClicked && hideWhenMouseIsClicked())) hideTip();
        return;
    }
    if (waitForMove || now - restStart < static_cast<juce::uint32>(delay)) return;
    juce::Component *c = getTooltipComponent();
    const juce::String tip = c ? tipFor(*c) : juce::String();
    if (tip.isNotEmpty()) displayTip(pos, tip);
}
