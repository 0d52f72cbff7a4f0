/*
 * The application's one tooltip window. Normally it shows the tooltip of
 * the component under the pointer once the pointer has rested for the
 * delay, and hides when the pointer moves or clicks. In tracking mode a
 * shown tip stays up through moves and clicks, and the caller names the
 * component whose tip it shows (trackMouse), so that a tip can follow a
 * drag.
 *
 * The UI library's own tooltip window offers no hook for the component
 * choice or for the hiding rules, so this is a small window of its own: a
 * component on the desktop (or in a parent), polled by a timer, painted
 * with the look and feel's tooltip routines.
 *
 *   normal  --startTracking (hides)-->  tracking
 *   tracking --stopTracking (hides)-->  normal
 *   hidden --rest for the delay over a tip (either mode)--> shown
 *   shown --move/click, only while hideWhenMouse...() is true--> hidden
 *
 * After a tip hides it is not shown again until the pointer has moved.
 *
 * Includes: the UI library, ui/canvas_services.h. Main thread.
 */
#ifndef KIVO_UI_TRACKINGTOOLTIP_H
#define KIVO_UI_TRACKINGTOOLTIP_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

class KIVO_INTERNAL TrackingTooltipWindow : public juce::Component, private juce::Timer {
public:
    // On the desktop when `parent` is null, else a hidden child of it (not
    // owned). The delay is how long the pointer must rest.
    explicit TrackingTooltipWindow(juce::Component *parent = nullptr, int delayMs = 700);
    ~TrackingTooltipWindow() override;

    // Both hide a shown tip, then set the mode.
    void startTracking();
    void stopTracking();
    // Set and read the mode without hiding.
    void setTracking(bool on) { tracking = on; }
    bool isTracking() const { return tracking; }

    // Shows the component's tooltip at the pointer; hides the window when
    // the component has none. The component is not owned.
    void trackMouse(juce::Component *component);
    // Shows a text at a screen position (hides for an empty text).
    void displayTip(juce::Point<int> screenPos, const juce::String &tip);
    void hideTip();
    const juce::String &getTipShowing() const { return tipShowing; }

    // The component under the main pointer whose tip would be shown, or
    // null; box components answer in their tooltip hit-test mode.
    virtual juce::Component *getTooltipComponent();
    // Whether a move or a click of the pointer hides a shown tip: exactly
    // when not tracking.
    virtual bool hideWhenMouseMoves();
    virtual bool hideWhenMouseIsClicked();

    // A tooltip client with a non-empty tooltip.
    static bool HasTooltip(juce::Component *component);

    void paint(juce::Graphics &g) override;
    // Global mouse listener: clicks and wheel turns can dismiss the tip.
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;

private:
    void timerCallback() override;
    // A click or wheel turn: the pointer's rest starts again.
    void noteClick();
    juce::String tipFor(juce::Component &component) const;

    int delay;
    bool tracking = false;
    juce::String tipShowing;
    juce::Point<int> lastMousePos;
    juce::uint32 restStart = 0; // when the pointer last moved or clicked
    bool clicked = false;       // since the last tick, while shown
    bool waitForMove = false;   // a tip was hidden; rest again elsewhere first
    bool listening = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TrackingTooltipWindow)
};

#endif
