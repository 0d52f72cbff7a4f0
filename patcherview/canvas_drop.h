/*
 * What is dragged over one canvas and dropped on it: the snapped image of
 * the dragged item (the ghost), the alignment guides of snapping to
 * objects, and the frame that shows a drag of the canvas's own is active.
 *
 * Invariants:
 *   - a ghost exists only between a drag entering the canvas and its exit
 *     or drop; alignment guides only while a drag moves over it.
 *
 * Ownership: the canvas owns its drop target; the drop target owns the
 * ghost (a child of the canvas while shown). Guides are children of the
 * editing layer, which deletes what it still holds.
 *
 * Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_CANVAS_DROP_H
#define KIVO_PATCHERVIEW_CANVAS_DROP_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <memory>

class PatcherComponent;

class CanvasDropTarget {
public:
    using SourceDetails = juce::DragAndDropTarget::SourceDetails;

    explicit CanvasDropTarget(PatcherComponent &canvas);
    ~CanvasDropTarget();

    // The canvas's juce::DragAndDropTarget callbacks, called by the canvas.
    void itemDragEnter(const SourceDetails &details);
    void itemDragMove(const SourceDetails &details);
    void itemDragExit(const SourceDetails &details);
    void itemDropped(const SourceDetails &details);

    // Where the dragged item's image goes: the offset from the pointer,
    // snapped as a drop at (x, y) would be (component pixels).
    bool itemGetDragImageOffset(const juce::var &description, juce::Component *source, int x, int y,
                                juce::Point<int> &offset);
    // Snaps a drop position (component pixels) to the grid or to objects,
    // as the view's settings and the Command key say, showing the guides.
    void snapDragPosition(const juce::var &description, juce::Component *source, int &x, int &y);
    void getEffectiveSnapSettings(bool &toGrid, bool &toObjects);
    void freeAlignmentGuides();
    // A drag of the canvas's own (its boxes dragged out) is active: framed.
    void setDragAndDropActive(bool active);
    bool isDragAndDropActive() const { return dragAndDropActive; }
    // Draws the frame of an active drag over the content (g: the content's).
    void paintActiveFrame(juce::Graphics &g) const;

private:
    void updateDragGhost(const SourceDetails &details, bool entering);

    PatcherComponent &canvas;
    std::unique_ptr<juce::Component> dragGhost; // child of the canvas while a drag is over it
    bool dragAndDropActive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CanvasDropTarget)
};

#endif
