/*
 * The components of the small boxes: the round close button with a cross
 * (the "closebutton" box, the find bar's "Done", the completion list) and
 * the column of alphabet index tabs of the "rolodex" box.
 *
 * Invariants:
 * - A component made for a box holds the box as a borrowed pointer: the
 *   box outlives it (the patcher view deletes a box's contained component
 *   before the box goes).
 * - RolodexComponent's selected index is always 0..27.
 *
 * Includes: the UI library, kivo/ (C). Main thread only.
 */
#ifndef KIVO_UI_SMALLBOXES_H
#define KIVO_UI_SMALLBOXES_H

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include "kivo/object.h"

// Sends "click" to the close button box whose button was clicked.
class KIVO_INTERNAL CloseButtonBoxListener : public juce::Button::Listener {
public:
    explicit CloseButtonBoxListener(t_object *box) : box(box) {}
    void buttonClicked(juce::Button *) override;

private:
    t_object *box; // borrowed

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CloseButtonBoxListener)
};

// A filled circle with a white cross. It never takes the keyboard focus
// and is not brought to front by a click.
class KIVO_INTERNAL CloseButton : public juce::Button {
public:
    // With a box, a click also sends the box "click".
    explicit CloseButton(const juce::String &text = {}, t_object *box = nullptr);
    ~CloseButton() override;

    // The fill colours: normal, under the pointer, pressed.
    juce::Colour normalColour, overColour, downColour;

protected:
    void paintButton(juce::Graphics &g, bool isMouseOver, bool isButtonDown) override;

private:
    std::unique_ptr<CloseButtonBoxListener> boxListener; // owned, or null

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CloseButton)
};

// Index tabs "*", "A" to "Z" and "-", top to bottom, each 1/28 of the
// height. Pressing or dragging over a tab selects it and sets the box's
// "selectedtab".
class KIVO_INTERNAL RolodexComponent : public juce::Component {
public:
    static constexpr int numTabs = 28;

    // box: the rolodex box (borrowed), or null for a component on its own;
    // initialTab: the selection it starts with, told to nobody.
    explicit RolodexComponent(t_object *box, int initialTab = 0);
    ~RolodexComponent() override;

    // Selects `index` (clipped to 0..27): a different one is stored, set as
    // the box's "selectedtab" and repainted; the same one changes nothing.
    void setSelectedTab(int index);
    int getSelectedTab() const { return selected; }
    float getTabHeight() const { return tabHeight; }
    // The index under local y, clipped to the tabs; -1 without tabs.
    int tabAt(float y) const;

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override;

private:
    void drawTab(juce::Graphics &g, int index, juce::Rectangle<float> cell);

    t_object *box;          // borrowed, or null
    float tabHeight = 0;
    juce::Font font;
    juce::String letters{"*ABCDEFGHIJKLMNOPQRSTUVWXYZ-"};
    int selected = 0;
    bool hover = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RolodexComponent)
};

#endif
