/*
 * Where an auto-hiding toolbar lies and how it slides, the auto-hide lock
 * and the pin's place. The pointer tracking and the pin itself are made by
 * the frame (PatcherToolbarFrame::createToolbarPatcherListener and
 * createToolbarPin); this file is the toolbar's side of that work.
 */
#include "patcherwindow/patchertoolbar.h"

void PatcherToolbarComponent::showDynamicToolbar(bool animate) {
    if (showing || !isVisible() || !isWindowActive()) return;
    showing = true;
    updateToolbarBounds(animate ? 250 : 0);
}

void PatcherToolbarComponent::hideDynamicToolbar(bool animate) {
    if (!showing) return;
    const PatcherToolbarMode mode = frame->getToolbarMode();
    if (mode == toolbarModeFixed || (mode == toolbarModeDynamic && pinned) || lockCount != 0) return;
    showing = false;
    updateToolbarBounds(animate ? 250 : 0);
}

juce::Rectangle<int> PatcherToolbarComponent::getBoundsForDynamicLayout() const {
    const juce::Rectangle<int> r = frame->getBoundsForPatcherAndVisibleBars();
    const int t = getThickness();
    switch (position) {
    case bottom: return {r.getX(), r.getBottom() - (showing ? t : 0), r.getWidth(), t};
    case top: {
        int y = r.getY() - (showing ? 0 : t);
        if (!showing) y -= frame->getHeightOfTopBarsThatShouldHideWithTheTopPatcherToolbar();
        return {r.getX(), y, r.getWidth(), t};
    }
    case left: return {r.getX() - (showing ? 0 : t), r.getY(), t, r.getHeight()};
    case right: return {r.getRight() - (showing ? t : 0), r.getY(), t, r.getHeight()};
    }
    return getBounds();
}

void PatcherToolbarComponent::updateToolbarBounds(int durationMs) {
    const juce::Rectangle<int> b = getBoundsForDynamicLayout();
    if (durationMs < 1) setBounds(b);
    else juce::Desktop::getInstance().getAnimator().animateComponent(this, b, 1.0f, durationMs, false, 3.0, 0.0);
}

void PatcherToolbarComponent::lockDynamicToolbar(bool lock) {
    // A release without a lock would leave the count below zero and the
    // toolbar never hiding again.
    if (lock) ++lockCount;
    else if (lockCount > 0) --lockCount;
}

int PatcherToolbarComponent::findMidpointSpaceBetweenIcons() const {
    const bool vertical = isVerticalPosition();
    const int c = (vertical ? getHeight() : getWidth()) / 2;
    const juce::Point<int> centre = vertical ? juce::Point<int>(getWidth() / 2, c) : juce::Point<int>(c, getHeight() / 2);
    juce::Component *child = nullptr;
    for (int i = getNumItems(); --i >= 0;)
        if (juce::ToolbarItemComponent *tc = getItemComponent(i))
            if (tc->isVisible() && tc->getBounds().contains(centre)) {
                child = tc;
                break;
            }
    if (!child) return c;
    auto *tc = static_cast<juce::ToolbarItemComponent *>(child);
    const int lead = vertical ? child->getY() : child->getX();
    const int trail = vertical ? child->getBottom() : child->getRight();
    if (tc->getItemId() == kToolbarFlexibleSpacerId) return c;
    if (tc->getItemId() == kToolbarSpacerId) return (lead + trail) / 2;
    return c - lead < trail - c ? lead : trail;
}

void PatcherToolbarComponent::positionPin() {
    if (!pin) return;
    const int m = findMidpointSpaceBetweenIcons();
    switch (position) {
    case bottom: pin->setBounds(m - 7, 0, 14, 7); break;
    case top: pin->setBounds(m - 7, getHeight() - 7, 14, 7); break;
    case left: pin->setBounds(getWidth() - 7, m - 7, 7, 14); break;
    case right: pin->setBounds(0, m - 7, 7, 14); break;
    }
}
