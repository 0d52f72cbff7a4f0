/*
 * The base of the live editors a data view places in its cells (check
 * box, label, slider, colour, menu): which cell and client row an editor
 * shows, how it reports clicks and hovering to its view, and the routines
 * the editors share (value-menu placement, the up/down arrow glyph, the
 * clock that keeps the click closing a text editor from opening a menu).
 *
 * Ownership: an editor is made by its DataViewComponent (the owner, which
 * outlives it), handed to the table list box, which places it in its cell
 * and owns it from then on; the view deletes it when the cell's kind or
 * client row changes. An editor owns its mouse listener and its children.
 *
 * C++ only; JUCE must be on the include path. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_DATATABLECOMPONENT_H
#define KIVO_PATCHERVIEW_DATATABLECOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kivo/export.h"
#include "kivo/symbol.h"
#include "ui/leak_detector.h"

class DataViewComponent;
class DataTableComponent;

// Editor kinds a client answers for a cell; anything else is none.
enum DataTableKind { kDataTableNone = 0, kDataTableCheckBox, kDataTableLabel, kDataTableSlider, kDataTableColor,
                     kDataTableMenu };
// The flag, common to every kind, that makes a new editor disabled.
constexpr long kDataTableDisabled = 0x1000;

// Hears the mouse entering and leaving the editor and every child of it.
class KIVO_INTERNAL DataTableMouseListener : public juce::MouseListener {
public:
    explicit DataTableMouseListener(DataTableComponent *cell) : cell(cell) {}
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;

private:
    DataTableComponent *cell; // the editor that owns this listener
};

class KIVO_INTERNAL DataTableComponent : public juce::Component {
public:
    DataTableComponent(DataViewComponent &owner, long flags, t_symbol *options);
    ~DataTableComponent() override;

    virtual void initialize() {}
    // Reads the cell's current value from the owner and shows it.
    virtual void setState() = 0;
    virtual void notifyClicked();
    virtual void notifyDrag() {}
    virtual void notifyContextualClicked();
    // True when the editor acted on Return.
    virtual bool returnKeyPressed() { return false; }
    virtual void setRowRef(void *ref) { rowRef = ref; }
    virtual void *getRowRef() { return rowRef; }
    virtual void edit() {}
    virtual bool isEditing() { return false; }
    // True while the client paints the cell, so children draw nothing.
    virtual bool shouldNotPaint() { return false; }
    // The owner's view is going away or being covered: close any pop-up.
    virtual void ownerClosing(bool) {}

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    // The cell's bottom line, when the view draws one.
    void paint(juce::Graphics &g) override;
    void resized() override {}

    void setSectionRowAndColumn(void *section, int row, int column);
    // Moves a screen rectangle so that a menu shown on it puts item
    // `itemIndex` over the cell; -1 leaves it as it is.
    static void calculateScreenRect(juce::Rectangle<int> &rect, int itemIndex, int xOffset, int fontHeight,
                                    int headerCount);
    // The up/down arrow glyph at x, dimmed when disabled.
    void drawArrows(juce::Graphics &g, int x);
    void labelWentAway();
    bool labelJustWentAway() const;

    DataViewComponent &owner;
    void *section = nullptr;
    int row = -1;
    int column = -1;
    void *rowRef = nullptr; // the client's row, not owned
    int flags;
    long kind = kDataTableNone; // the kind the view made it for
    std::unique_ptr<DataTableMouseListener> mouseListener;
    juce::uint32 lastEditorDismissal;
    t_symbol *options;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DataTableComponent)
};

#endif
