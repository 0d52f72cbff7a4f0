/*
 * The information button: a small round "i" a data view puts over the
 * hovered cell of a column that asks for one. Resting the pointer on it
 * shows the cell's clue in a bubble.
 *
 * States: made (off the desktop) --200 ms--> shown; the bubble exists
 * only while the pointer is over the button.
 *
 * Ownership: the data view component owns the button (its infoButton) and
 * deletes it when the pointer leaves the cell; the button owns its bubble.
 * The owner outlives the button.
 *
 * C++ only; JUCE must be on the include path. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_INFOBUTTON_H
#define KIVO_PATCHERVIEW_INFOBUTTON_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kivo/export.h"
#include "ui/leak_detector.h"

class DataViewComponent;
class MyBubbleMessageComponent;

class KIVO_INTERNAL InfoButtonComponent : public juce::Component, public juce::Timer {
public:
    // Bounds are screen pixels; the button goes on the desktop at the
    // first timer tick.
    InfoButtonComponent(DataViewComponent *owner, juce::Colour letterColour, juce::Colour circleColour);
    ~InfoButtonComponent() override;

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &g) override;
    void timerCallback() override;
    // The cell's clue in a bubble under the button; nothing without a clue.
    void showBubble();
    // The text of the bubble shown, empty without one.
    juce::String getBubbleText() const;

    DataViewComponent *owner; // not owned
    juce::Colour letterColour, circleColour;
    void *section = nullptr;
    int row = -1, column = -1;
    std::unique_ptr<MyBubbleMessageComponent> bubble;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InfoButtonComponent)
};

#endif
