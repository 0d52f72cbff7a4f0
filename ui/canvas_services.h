/*
 * What the toolkit's bubbles and tooltip window need of a patcher view's
 * canvas, without depending on the canvas itself: a view answers
 * "patchercomponent" with its canvas (a component written through the
 * message's pointer argument), and the canvas offers these services.
 *
 * Header-only on purpose: a test binary that compiles toolkit sources with
 * its own copy of the UI library gets its own, matching definitions.
 *
 * May include: the UI library, kivo/ (C interface). Main thread only.
 */
#ifndef KIVO_UI_CANVAS_SERVICES_H
#define KIVO_UI_CANVAS_SERVICES_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/object.h"

namespace kivo::ui {

class CanvasServices {
public:
    virtual ~CanvasServices() = default;

    // The component that shows `box` on this canvas, or null when the box
    // is not shown here. Owned by the canvas.
    virtual juce::Component *boxComponentFromBoxForToolkit(t_object *box) = 0;

    // The text colour of inlet and outlet assistance bubbles; bubbles made
    // before they know their canvas start with the default.
    virtual juce::Colour getAssistanceTextColor() const { return defaultAssistanceTextColor(); }
    static juce::Colour defaultAssistanceTextColor() { return juce::Colours::white; }

    // The services of the component a view answered "patchercomponent"
    // with, or null when it is none.
    static CanvasServices *of(void *canvasComponent) {
        return dynamic_cast<CanvasServices *>(static_cast<juce::Component *>(canvasComponent));
    }
};

// On: box components answer hit tests in their tooltip mode. Process-wide,
// switched on only around a search for the component under the pointer
// (the tooltip window's), so it needs no lock.
// One flag for the library and whatever links it: an inline function's
// static would be one flag per shared object.
KIVO_INTERNAL bool &specialHitTestModeFlag();
inline void setSpecialHitTestMode(bool on) { specialHitTestModeFlag() = on; }
inline bool isSpecialHitTestMode() { return specialHitTestModeFlag(); }

} // namespace kivo::ui

#endif
