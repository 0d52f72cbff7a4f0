/*
 * The patcher view's canvas and box components, as far as the UI toolkit
 * reaches them: a view answers "patchercomponent" with its canvas (a
 * `PatcherComponent *` written through the message's pointer argument);
 * the canvas maps a box object to its component and names the colour of
 * assistance text; box components have a hit-test mode for tooltips.
 *
 * Header-only on purpose: a test binary that compiles toolkit sources with
 * its own copy of the UI library gets its own, matching definitions.
 *
 * May include: the UI library, kivo/ (C interface). Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_PATCHERCOMPONENT_H
#define KIVO_PATCHERVIEW_PATCHERCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/object.h"

// The canvas of one patcher view. Owned by its view.
class PatcherComponent : public juce::Component {
public:
    PatcherComponent() = default;
    ~PatcherComponent() override = default;

    // The component that shows `box` on this canvas, or null when the box
    // is not shown here. Owned by the canvas.
    virtual juce::Component *boxComponentFromBox(t_object *box) {
        (void)box;
        return nullptr;
    }

    // The text colour of inlet and outlet assistance bubbles; bubbles made
    // before they know their canvas start with the default.
    virtual juce::Colour getAssistanceTextColor() const { return defaultAssistanceTextColor(); }
    static juce::Colour defaultAssistanceTextColor() { return juce::Colours::white; }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherComponent)
};

// The component of one box.
class BoxComponent : public juce::Component {
public:
    BoxComponent() = default;
    ~BoxComponent() override = default;

    // On: box components answer hit tests in their tooltip mode. Process-
    // wide, switched on only around a search for the component under the
    // pointer (the tooltip window's), so it needs no lock.
    static void setSpecialHitTestMode(bool on) { specialHitTestMode() = on; }
    static bool isSpecialHitTestMode() { return specialHitTestMode(); }

private:
    static bool &specialHitTestMode() {
        static bool on = false;
        return on;
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BoxComponent)
};

#endif
