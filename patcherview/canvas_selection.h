/*
 * The selection of one canvas: the selected box components and cord
 * components, each in the order they were selected, with the sizing
 * handles of the selected boxes and the summary the menu enablers read.
 *
 * Invariants:
 *   - a component is selected exactly while it is in its set, and is
 *     taken out before it is deleted;
 *   - a selected box component that can be resized has its sizing handles
 *     in the canvas's editing layer once a batch of changes ends;
 *   - one change, however many items it touches, sends one
 *     "attr_modified" notification.
 *
 * Ownership: the canvas owns its selection; the selection owns the sizing
 * handles it puts in the editing layer, not the components it lists.
 *
 * Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_CANVAS_SELECTION_H
#define KIVO_PATCHERVIEW_CANVAS_SELECTION_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kivo/jgraphics.h"
#include "kivo/object.h"
#include "patcherview/patcherview_internal.h"
#include "patcherview/zoom.h"

class PatcherComponent;

// The selection summary the menu enablers read.
struct _pvselinfo {
    int64_t boxcount, linecount, hiddenboxes, hiddenlines, clickableboxes, usersetignoreclickboxes,
        backgroundboxes, coloredboxes, spare, infoboxes, fixwidthboxes, subpatcherboxes,
        presentationboxes, wiretaplines, monitorlines, breaklines, activewiretaplines, oneclass, editing,
        segmentedlines, disabledlines;
};

// One selection of a canvas: box components or cord components, in the
// order they were selected. Membership is hashed, so large selections
// cost the same per item as small ones.
class SelectedComponentSet {
public:
    SelectedComponentSet() = default;
    virtual ~SelectedComponentSet() = default;

    void setSelectedComponents(const std::vector<SelectableComponent *> &wanted);
    long setSelectedObjects(long count, t_atom *atoms);
    long getSelectedObjects(long *count, t_atom **atoms, long before, long after);
    void updateSelectionForView();
    void updateComponent(SelectableComponent *c);

    void addToSelection(SelectableComponent *c);
    void deselect(SelectableComponent *c);
    void deselectAll();
    bool isSelected(SelectableComponent *c) const { return members.count(c) != 0; }
    int getNumSelected() const { return static_cast<int>(items.size()); }
    SelectableComponent *getSelectedItem(int i) const { return items[static_cast<size_t>(i)]; }
    const std::vector<SelectableComponent *> &getItemArray() const { return items; }

    // Deletes the sizing handles of a box component now (before the
    // component itself is deleted).
    void forgetHandles(SelectableComponent *c);

    // The common tail of both hooks.
    void notifySelectionChanged(SelectableComponent *c);

    virtual void itemSelected(SelectableComponent *c);
    virtual void itemDeselected(SelectableComponent *c);

    PatcherComponent *patcherComponent = nullptr;

private:
    // Sends one "attr_modified" for the whole change, not one per item.
    void beginChange();
    void endChange();
    void noteChanged(SelectableComponent *c);
    void deselectSeveral(const std::vector<SelectableComponent *> &gone);
    void reconcileHandles();
    void removeHandlesOf(const std::unordered_set<SelectableComponent *> &boxes);
    void addHandlesFor(SelectableComponent *c);
    size_t selectionIndex(SelectableComponent *c) const;

    std::vector<SelectableComponent *> items;
    std::unordered_set<SelectableComponent *> members;
    int changeDepth = 0;
    bool changedBoxes = false, changedLines = false;
    // Boxes whose sizing handles are re-decided when the batch ends, and
    // how many handles each box was given (a hint that ends a walk early).
    std::unordered_set<SelectableComponent *> handlesDirty;
    std::vector<SelectableComponent *> handlesDirtyOrder;
    std::unordered_map<SelectableComponent *, int> handleCounts;
};

// The two selections of a canvas and what is asked of them together.
class CanvasSelection {
public:
    explicit CanvasSelection(PatcherComponent &canvas);

    SelectedComponentSet &boxes() { return selectedBoxes; }
    SelectedComponentSet &lines() { return selectedLines; }
    const SelectedComponentSet &boxes() const { return selectedBoxes; }
    const SelectedComponentSet &lines() const { return selectedLines; }

    long boxselectcount() const;
    long lineselectcount() const;
    // The colour of the selected boxes: 1 and *colour, 0 with none.
    short getColorOfSelection(t_jrgba *colour);
    void menu_selectioninfo(_pvselinfo *info);
    // What follows any change of the selection (type: "box" or "line").
    void notifySelectionChanged(t_symbol *type);
    // The selection as object atoms (see SelectedComponentSet).
    long getSelectedBoxes(long *count, t_atom **atoms, long before, long after);
    long getSelectedLines(long *count, t_atom **atoms);
    long setSelectedBoxes(long count, t_atom *atoms);
    long setSelectedLines(long count, t_atom *atoms);
    // Takes every box and cord out of the selection.
    void deselectAll() {
        selectedLines.deselectAll();
        selectedBoxes.deselectAll();
    }

private:
    PatcherComponent &canvas;
    SelectedComponentSet selectedBoxes;
    SelectedComponentSet selectedLines;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CanvasSelection)
};

// The canvas's selection changed: the colour panel may follow it.
KIVO_INTERNAL void colorpanel_notify_selection_changed(PatcherComponent *pc);

#endif
