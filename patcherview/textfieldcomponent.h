/*
 * The text area of a box in one view: it draws the box's text field (its
 * "paint" method) over the box's text area, inside the text margins.
 * Editing the text in place grows this component with an editor of its
 * own; until then it only draws, and takes clicks only where a locked
 * view lets a click edit.
 *
 * Ownership: a child of its box component, deleted with it.
 *
 * May include: the UI library, kivo/, patcherview/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_TEXTFIELDCOMPONENT_H
#define KIVO_PATCHERVIEW_TEXTFIELDCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/object.h"
#include "patcherview/zoom.h"

class BoxComponent;

class TextfieldComponent : public ZoomableComponent {
public:
    TextfieldComponent(BoxComponent *owner, t_object *textfield);

    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    juce::MouseCursor getMouseCursor() override { return juce::MouseCursor::IBeamCursor; }

    // An editor exists: never until in-box editing comes.
    bool isEditing() const { return false; }
    // Clicks reach this component only while editing, or in a locked view
    // when the text field edits on a click.
    void updateMouseInterception();
    // A text, colour or layout setting of the text field changed.
    void somethingChanged() { repaint(); }

    BoxComponent *boxComponent; // not owned: the parent
    t_object *textfield;        // not owned: the box's
    bool editWhenUnlocked = false;
};

#endif
