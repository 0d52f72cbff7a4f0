/*
 * Auto-hiding toolbars: where an unpinned toolbar lies, when it slides in
 * and out, the pointer tracking behind it, the auto-hide lock and the pin
 * (states in toolbar_autohide.h).
 *
 * The activation area. A hidden toolbar wakes from a band of twice the
 * activation margin centred on the patcher area's edge; a shown one stays
 * while the pointer is over it, over the bars below a top toolbar, or
 * within the margin of it. Both are the toolbar's dynamic bounds grown by
 * the margin, cut to the patcher area grown by the margin.
 */
#include "patcherwindow/toolbar_autohide.h"

#include <algorithm>

#include "kivo/jdesktop.h"
#include "kivo/jmenu.h"
#include "kivo/symbol.h"
#include "prefs/translation.h"

namespace {

// Length of a show or hide slide; updateToolbarBounds treats any duration below 1 as an immediate
// jump.
constexpr int kSlideMs = 250;
// Delay before a pending show; when it fires, the toolbar shows only if the pointer is still in
// the activation area.
constexpr int kShowDelayMs = 150;
// Delay before a scheduled hide; a pointer returning into the area while the toolbar shows stops
// it.
constexpr int kHideDelayMs = 400;

// Starts from the fallback, so the result is the fallback unless the named lookup writes a colour.
juce::Colour named_colour(const char *name, juce::Colour fallback) {
    juce::Colour c = fallback;
    jcolor_getjucecolor(gensym(name), &c);
    return c;
}

// The pin paints, captions and toggles only in dynamic mode.
bool dynamic_mode(const PatcherToolbarComponent &t) {
    return t.getFrame()->getToolbarMode() == PatcherToolbarComponent::toolbarModeDynamic;
}

// True when the focused component is `c` itself or any descendant, so a toolbar holding keyboard
// focus is not hidden.
bool focus_within(const juce::Component &c) {
    auto *focused = juce::Component::getCurrentlyFocusedComponent();
    return focused && (focused == &c || c.isParentOf(focused));
}

} // namespace

// ---- PatcherToolbarComponent: the auto-hide operations

juce::Rectangle<int> PatcherToolbarComponent::getBoundsForDynamicLayout() const {
    // Shown, the toolbar lies inside the patcher area's edge; hidden, just outside it. With R =
    // (0, 50, 800, 600) and t = 34, a bottom toolbar lies at y = 616 when showing and y = 650 when
    // hidden.
    const auto R = frame->getBoundsForPatcherAndVisibleBars();
    // Read from the current size, so the layout keeps whatever thickness the toolbar has.
    const int t = isVerticalPosition() ? getWidth() : getHeight();
    switch (position) {
    case bottom: return {R.getX(), R.getBottom() - (showing ? t : 0), R.getWidth(), t};
    case top: {
        int y = R.getY() - (showing ? 0 : t);
        // A hidden top toolbar also moves up past the bars that hide with it, so they go out of
        // view together.
        if (!showing) y -= frame->getHeightOfTopBarsThatShouldHideWithTheTopPatcherToolbar();
        return {R.getX(), y, R.getWidth(), t};
    }
    case left: return {R.getX() - (showing ? 0 : t), R.getY(), t, R.getHeight()};
    case right: return {R.getRight() - (showing ? t : 0), R.getY(), t, R.getHeight()};
    }
    // Reached only for a position outside the enum: the toolbar keeps its bounds.
    return getBounds();
}

void PatcherToolbarComponent::showDynamicToolbar(bool animate) {
    // `showing` is set before the bounds are taken because getBoundsForDynamicLayout reads it to
    // choose the target.
    if (showing || !isVisible() || !isWindowActive()) return;
    showing = true;
    updateToolbarBounds(animate ? kSlideMs : 0);
}

void PatcherToolbarComponent::hideDynamicToolbar(bool animate) {
    if (!showing) return;
    const auto mode = frame->getToolbarMode();
    // Fixed mode never hides, a pinned dynamic toolbar stays, and any outstanding lock keeps it;
    // hidden mode (0) can still hide.
    if (mode == toolbarModeFixed || (mode == toolbarModeDynamic && pinned) || lockCount != 0) return;
    showing = false;
    updateToolbarBounds(animate ? kSlideMs : 0);
}

void PatcherToolbarComponent::updateToolbarBounds(int durationMs) {
    const auto target = getBoundsForDynamicLayout();
    auto &animator = juce::Desktop::getInstance().getAnimator();
    if (durationMs < 1) {
        // A running slide is cancelled first so it cannot carry on toward an older target after
        // the jump.
        animator.cancelAnimation(this, false);
        setBounds(target);
        return;
    }
    // Alpha stays 1 and no proxy is used; a start speed of 3 and end speed of 0 make the slide
    // start fast and settle on the target.
    animator.animateComponent(this, target, 1.0f, durationMs, false, 3.0, 0.0);
}

// Hiding waits until every lock has been matched by a release.
void PatcherToolbarComponent::lockDynamicToolbar(bool lock) {
    // A release that no lock matches is ignored: a count below zero would
    // keep the toolbar in view for good.
    if (lock)
        ++lockCount;
    else if (lockCount > 0)
        --lockCount;
}

// Finds where along the length the pin goes. With width 400 the centre is 200; a button spanning
// 190..219 covers it, and since 10 < 19 the nearer edge, 190, is returned. A spacer gives its
// middle, while a flexible spacer or no item gives the centre.
int PatcherToolbarComponent::findMidpointSpaceBetweenIcons() const {
    const bool vertical = isVerticalPosition();
    const int c = (vertical ? getHeight() : getWidth()) / 2;
    const juce::Point<int> centre = vertical ? juce::Point<int>(getWidth() / 2, c) : juce::Point<int>(c, getHeight() / 2);
    // Items only: the pin itself may lie at the centre.
    juce::ToolbarItemComponent *item = nullptr;
    // Items are scanned from last to first, and the first visible one containing the centre wins.
    for (int i = getNumItems(); --i >= 0;)
        if (juce::ToolbarItemComponent *tc = getItemComponent(i))
            if (tc->isVisible() && tc->getBounds().contains(centre)) {
                item = tc;
                break;
            }
    if (!item) return c;
    const int lead = vertical ? item->getY() : item->getX();
    const int trail = vertical ? item->getBottom() : item->getRight();
    if (item->getItemId() == kToolbarFlexibleSpacerId) return c;
    if (item->getItemId() == kToolbarSpacerId) return (lead + trail) / 2;
    // The nearer edge of the item; on a tie the trailing edge.
    return c - lead < trail - c ? lead : trail;
}

// The 14 × 7 pin sits on the edge facing the patcher area, centred on the spot found between
// items; nothing happens without a pin.
void PatcherToolbarComponent::positionPin() {
    if (!pin) return;
    const int m = findMidpointSpaceBetweenIcons();
    switch (position) {
    case bottom: pin->setBounds(m - 7, 0, 14, 7); break;
    case top: pin->setBounds(m - 7, getHeight() - 7, 14, 7); break;
    case left: pin->setBounds(getWidth() - 7, m - 7, 7, 14); break;
    case right: pin->setBounds(0, m - 7, 7, 14); break;
    }
    // Kept above the items without taking keyboard focus.
    pin->toFront(false);
}

// ---- the pin

PatcherToolbarPinComponent::PatcherToolbarPinComponent(PatcherToolbarComponent &t) : toolbar(t) {
    // A click on the pin leaves keyboard focus where it was.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

// No caption outlives its pin.
PatcherToolbarPinComponent::~PatcherToolbarPinComponent() { hideCaption(); }

// The triangle points away from the patcher area: down for bottom, up for top, left for left; any
// other position gets the right-pointing one.
juce::Path PatcherToolbarPinComponent::triangleFor(int position, float w, float h) {
    juce::Path p;
    switch (position) {
    case PatcherToolbarComponent::bottom: p.addTriangle(w / 2, h, 0, 0, w, 0); break;
    case PatcherToolbarComponent::top: p.addTriangle(w / 2, 0, 0, h, w, h); break;
    case PatcherToolbarComponent::left: p.addTriangle(0, h / 2, w, 0, w, h); break;
    default: p.addTriangle(w, h / 2, 0, 0, 0, h); break;
    }
    return p;
}

void PatcherToolbarPinComponent::paint(juce::Graphics &g) {
    // Drawn only in dynamic mode while the pointer is over the toolbar: the "yellowpin" colour
    // under the pointer, else a brightened active background.
    if (!dynamic_mode(toolbar) || !toolbar.isMouseOverToolbar()) return;
    const juce::Colour colour =
        pointerOver ? named_colour("yellowpin", juce::Colour(0xffffd200))
                    : named_colour("toolbar_background_active", juce::Colour(0xff333333)).brighter(0.25f);
    g.setColour(colour);
    g.fillPath(triangleFor(toolbar.getPosition(), static_cast<float>(getWidth()), static_cast<float>(getHeight())));
}

void PatcherToolbarPinComponent::mouseEnter(const juce::MouseEvent &) {
    // `pointerOver` is tracked in every mode so paint is right if the mode changes; the caption
    // offers the opposite of the current state.
    pointerOver = true;
    if (!dynamic_mode(toolbar)) return;
    const char *text = toolbar.isPinned() ? "Unpin toolbar" : "Pin toolbar";
    caption = std::make_unique<ToolbarCaptionComponent>(
        this, juce::String::fromUTF8(str_tr(text)), getScreenBounds(), toolbar.getPosition(),
        toolbar.getFrame()->getFrameComponent().getScreenBounds(), named_colour("yellowpin", juce::Colour(0xffffd200)),
        named_colour("toolbar_background_active", juce::Colour(0xff333333)), toolbar.captionWouldBeOverTabs());
    caption->show(false);
    repaint();
}

void PatcherToolbarPinComponent::mouseExit(const juce::MouseEvent &) {
    pointerOver = false;
    if (dynamic_mode(toolbar)) repaint();
    hideCaption();
}

void PatcherToolbarPinComponent::mouseDown(const juce::MouseEvent &e) {
    // Alt-click sets every toolbar to the opposite of this one's state; a plain click changes this
    // toolbar only and notifies the frame so it gives or takes room.
    if (!dynamic_mode(toolbar)) return;
    hideCaption();
    if (e.mods.isAltDown())
        toolbar.setAllToolbarsPinned(!toolbar.isPinned());
    else
        toolbar.setToolbarPinned(!toolbar.isPinned(), true);
    repaint();
}

// ---- the pointer listener

PatcherToolbarPatcherComponentMouseListener::PatcherToolbarPatcherComponentMouseListener(PatcherToolbarComponent &t,
                                                                                         PatcherToolbarFrame &f)
    : toolbar(t), frame(f) {
    // Registers for events of the frame and all its children, and for its moves and resizes; the
    // destructor removes both.
    frame.getFrameComponent().addMouseListener(this, true);
    frame.getFrameComponent().addComponentListener(this);
}

PatcherToolbarPatcherComponentMouseListener::~PatcherToolbarPatcherComponentMouseListener() {
    // No pending show or hide fires once the listener is going.
    stopTimer();
    frame.getFrameComponent().removeMouseListener(this);
    frame.getFrameComponent().removeComponentListener(this);
}

juce::Rectangle<int> PatcherToolbarPatcherComponentMouseListener::getActivationArea() const {
    // Empty unless the toolbar is dynamic and unpinned. With margin 4, a hidden bottom toolbar at
    // (0, 650, 800, 34) grows to (-4, 646, 808, 42); the patcher area (0, 50, 800, 600) grows to
    // bottom 654; the intersection is the 8-pixel band 646..654.
    if (frame.getToolbarMode() != PatcherToolbarComponent::toolbarModeDynamic || toolbar.isPinned()) return {};
    const int m = toolbar.getActivationMargin();
    auto grow = [m](juce::Rectangle<int> r) {
        // Widths and heights are clamped at 0.
        return juce::Rectangle<int>(r.getX() - m, r.getY() - m, std::max(0, r.getWidth() + 2 * m),
                                    std::max(0, r.getHeight() + 2 * m));
    };
    auto A = grow(toolbar.getBoundsForDynamicLayout());
    // The area of a top toolbar extends down over the bars below it: all top bars while showing,
    // only those hiding with it while hidden.
    if (toolbar.getPosition() == PatcherToolbarComponent::top) {
        const int below = toolbar.isShowing() ? frame.getHeightOfAllTopBars()
                                              : frame.getHeightOfTopBarsThatShouldHideWithTheTopPatcherToolbar();
        const int bottom = A.getBottom() + below;
        // Keeps the bottom from rising above the top.
        A = A.withBottom(std::max(A.getY(), bottom));
    }
    const auto B = grow(frame.getBoundsForPatcherAndVisibleBars());
    return A.getIntersection(B);
}

bool PatcherToolbarPatcherComponentMouseListener::isScreenPositionInActivationArea(juce::Point<int> screen) const {
    const auto area = getActivationArea();
    if (area.isEmpty()) return false;
    // The area is in frame coordinates, so the screen point is converted first.
    return area.contains(frame.getFrameComponent().getLocalPoint(nullptr, screen));
}

void PatcherToolbarPatcherComponentMouseListener::activateIfPointIsInRange(juce::Point<int> screen,
                                                                           bool leftButtonDown) {
    // No decision is made while pinned, or while the window or toolbar is animating and its bounds
    // are in motion.
    if (toolbar.isPinned() || frame.isWindowAnimating()) return;
    if (juce::Desktop::getInstance().getAnimator().isAnimating(&toolbar)) return;
    const bool inside = isScreenPositionInActivationArea(screen);
    // Inside and showing: any pending hide is cancelled.
    if (inside && toolbar.isShowing()) {
        if (isTimerRunning()) stopTimer();
        return;
    }
    if (inside) {
        // Inside and hidden: a show is scheduled unless the left button is held or a timer already
        // runs.
        if (leftButtonDown || isTimerRunning()) return;
        pendingShow = true;
        startTimer(kShowDelayMs);
        return;
    }
    // Outside and showing: a hide is scheduled unless a timer runs or focus is in the toolbar or
    // top bars. Outside and hidden does nothing.
    if (!toolbar.isShowing() || isTimerRunning() || focus_within(toolbar) || frame.anyTopBarsHaveFocus()) return;
    pendingShow = false;
    startTimer(kHideDelayMs);
}

void PatcherToolbarPatcherComponentMouseListener::timerCallback() {
    // One-shot: `pendingShow` says whether this firing is a show or a hide.
    stopTimer();
    if (pendingShow) {
        const auto now = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
        // Re-checks the pointer's present position, so a quick pass through the band does not show
        // the toolbar.
        if (isScreenPositionInActivationArea(now)) toolbar.showDynamicToolbar(true);
        pendingShow = false;
        return;
    }
    // Goes through hideDynamicToolbar, which still refuses when fixed, pinned or locked.
    toolbar.hideDynamicToolbar(true);
}

void PatcherToolbarPatcherComponentMouseListener::mouseMove(const juce::MouseEvent &e) {
    // The left button state comes from the realtime modifiers rather than the event.
    activateIfPointIsInRange(e.getScreenPosition(),
                             (jkeyboard_getcurrentmodifiers_realtime() & eLeftButton) != 0);
}

void PatcherToolbarPatcherComponentMouseListener::trackOver(const juce::MouseEvent &e) {
    // The listener sees events for the whole frame, so the hover test converts through screen
    // coordinates.
    const auto p = toolbar.getLocalPoint(nullptr, e.getScreenPosition());
    toolbar.setMouseOverToolbar(toolbar.getLocalBounds().contains(p));
}

void PatcherToolbarPatcherComponentMouseListener::mouseEnter(const juce::MouseEvent &e) {
    // Entering also runs the move logic, so coming in from outside can start a show.
    trackOver(e);
    mouseMove(e);
}

void PatcherToolbarPatcherComponentMouseListener::mouseExit(const juce::MouseEvent &e) { trackOver(e); }

void PatcherToolbarPatcherComponentMouseListener::componentMovedOrResized(juce::Component &, bool, bool wasResized) {
    // A frame resize in dynamic mode hides the toolbar, except during the frame's own window
    // animation.
    if (wasResized && frame.getToolbarMode() == PatcherToolbarComponent::toolbarModeDynamic &&
        !frame.isWindowAnimating())
        toolbar.hideDynamicToolbar(true);
}
