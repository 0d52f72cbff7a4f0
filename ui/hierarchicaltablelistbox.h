/*
 * A table list box cut into sections: each section may show a header row
 * (a disclosure triangle, an icon, its name and a switch between some and
 * all of its rows) spanning the whole row, and, while it is open, its rows
 * with one cell per table column.
 *
 * Invariants:
 * - The list box keeps no state of its own beyond the model pointer; flat
 *   rows map to sections as ui/sectionrows.h describes (shared with
 *   HierarchicalListBox). After the model changes its sections the owner
 *   calls updateContent() (the toggles do it themselves).
 * - A section is an opaque pointer owned by the model; rows inside a
 *   section count from 0 and a header is row -1.
 * - Operations naming a section and row act only on a row the section
 *   shows; anything else (an unknown section, a row out of range) is
 *   ignored or answers nothing.
 *
 * C++ only; JUCE must be on the include path. Main thread only.
 */
#ifndef KIVO_UI_HIERARCHICALTABLELISTBOX_H
#define KIVO_UI_HIERARCHICALTABLELISTBOX_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kivo/export.h"
#include "ui/leak_detector.h"
#include "ui/sectionrows.h"

/*
 * What a HierarchicalTableListBox shows and whom it tells. The operations
 * that shape the rows and paint them are the model's to answer; the others
 * default to nothing (false, empty).
 */
class KIVO_INTERNAL HierarchicalTableListBoxModel {
public:
    virtual ~HierarchicalTableListBoxModel() = default;

    virtual int getNumSections() = 0;
    virtual void *getSectionAtIndex(int index) = 0;
    virtual bool sectionHeaderIsSelectable(void *section);
    virtual bool isSectionOpen(void *section) = 0;
    virtual void sectionSetOpen(void *section, bool open) = 0;
    virtual bool sectionShowsAll(void *section) = 0;
    virtual void sectionSetShowsAll(void *section, bool showsAll);
    virtual bool isSectionHeaderVisible(void *section) = 0;
    /* The keyboard selection ran off an end while topIsSelectable is set;
       the list is deselected. */
    virtual void topWasSelected();
    virtual bool sectionHeaderDrawsGradient(void *section);
    virtual int getNumRowsForSection(void *section) = 0;
    /* Default: d is not 0 and the section holds more than d rows (d: the
       default showing count). */
    virtual bool sectionShowsMoreOrLess(void *section);
    virtual juce::String getSectionHeaderName(void *section);
    /* 0 shows every row. */
    virtual int getSectionDefaultShowingItemCount(void *section) = 0;
    /* Default: "Show First d Results" while showing all, else "Show k More"
       with the k rows hidden. */
    virtual juce::String getSectionHeaderShowMoreText(void *section);
    virtual juce::Image getSectionHeaderIcon(void *section);
    virtual juce::Font getSectionHeaderFont(void *section);
    virtual void paintSectionCell(juce::Graphics &g, void *section, int row, int columnId, int width,
                                  int height, bool selected) = 0;
    virtual void paintSectionRowBackground(juce::Graphics &g, void *section, int row, int width,
                                           int height, bool selected) = 0;
    /* As juce::TableListBoxModel::refreshComponentForCell: the answer is
       owned by the list box; existing is the model's to delete when it
       answers something else. Default: none (existing deleted). */
    virtual juce::Component *refreshComponentForSectionCell(void *section, int row, int columnId,
                                                            bool selected, juce::Component *existing);
    virtual void sectionOpeningChanged(void *section);
    virtual void sectionShowsAllChanged(void *section);
    virtual void sectionHeaderSelected(void *section);
    virtual void sectionHeaderClicked(void *section, const juce::MouseEvent &e);
    virtual void sectionHeaderDoubleClicked(void *section, const juce::MouseEvent &e);
    virtual void sectionCellClicked(void *section, int row, int columnId, const juce::MouseEvent &e);
    virtual void sectionCellDoubleClicked(void *section, int row, int columnId, const juce::MouseEvent &e);
    virtual void backgroundClicked();
    virtual void sortOrderChanged(int columnId, bool forward);
    virtual juce::String getSectionCellTooltip(void *section, int row, int columnId);
    /* A void or empty answer: the rows cannot be dragged. */
    virtual juce::var getSectionDragSourceDescription(void *section, const juce::SparseSet<int> &rows);
    /* The event's position is relative to the cell's top left. */
    virtual void mouseEnteredSectionCell(void *section, int row, int columnId, const juce::MouseEvent &e);
    virtual void mouseExitedSectionCell(void *section, int row, int columnId, const juce::MouseEvent &e);
    virtual void mouseMovedInSectionCell(void *section, int row, int columnId, const juce::MouseEvent &e);
    /* The empty area of the list, before the rows are painted over it. */
    virtual void paintBackground(juce::Graphics &g, int x, int y, int width, int height);
    virtual void returnKeyPressedInSection(void *section, int row);
    virtual void deleteKeyPressedInSection(void *section, int row);
    /* True when handled. */
    virtual bool otherKeyPressedInSection(const juce::KeyPress &key, void *section, int row);
    virtual bool keyPressedWhenNothingSelected(const juce::KeyPress &key);
    virtual bool ignoreAllKeyPresses();
    virtual juce::Colour getSectionHeaderBackgroundColour(void *section, bool selected);
    virtual juce::Colour getSectionHeaderTextColour(void *section, bool selected);
    virtual juce::Colour getSectionItemTextColour(void *section, int row, bool selected);
    virtual juce::Colour getSectionItemBackgroundColour(void *section, int row, bool selected);
    /* Where the header draws a line in its background colour. */
    virtual void getSectionHeaderOutline(bool &top, bool &bottom);
    /* Read once, when the list box is made. */
    virtual int getRowHeight();
    virtual void selectedRowsChangedInSection(void *section, int row);
    virtual int getColumnAutoSizeWidthForSection(void *section, int columnId);

    // Set by the owner.
    bool selectionIsCircular = false; // keyboard selection wraps at the ends
    bool topIsSelectable = false;     // running off an end hands the selection to the top
};

class HierarchicalTableListBox;

/*
 * The component of a header row: made for the row's first visible column,
 * it widens itself over the whole row. Owned by the table's row.
 */
class KIVO_INTERNAL HTLBSectionHeaderComponent : public juce::Component {
public:
    HTLBSectionHeaderComponent(int row, HierarchicalTableListBox *listBox,
                               HierarchicalTableListBoxModel *model, void *section, bool selected);
    ~HTLBSectionHeaderComponent() override;

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override;

    /* Points the component at another header row (rows are reused). */
    void update(int row, void *section, bool selected);
    void *getSection() const noexcept { return section; }
    int getMoreLessX() const noexcept { return moreLessX; }

private:
    int row;
    HierarchicalTableListBox *listBox;     // the owner of our row
    HierarchicalTableListBoxModel *model; // not owned
    void *section;
    bool selected;
    bool resizing = false;
    int moreLessX; // the show-more text's left edge once painted; INT_MAX before

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HTLBSectionHeaderComponent)
};

/*
 * The table list box, its own juce::TableListBoxModel, answering in
 * section terms. The model is not owned and must outlive the list box; it
 * may be null (an empty table).
 *
 * It supplies the list-box hooks the UI library lacks: keys
 * (otherKeyPressed, ignoreAllKeyPresses) by overriding keyPressed, the
 * background (paintBackground) by overriding paint, and the mouse entering,
 * moving in and leaving cells through a mouse listener on its rows.
 */
class KIVO_INTERNAL HierarchicalTableListBox : public juce::TableListBox, public juce::TableListBoxModel {
public:
    HierarchicalTableListBox(const juce::String &name, HierarchicalTableListBoxModel *model);
    ~HierarchicalTableListBox() override;

    HierarchicalTableListBoxModel *getSectionModel() const noexcept { return model; }

    virtual void paintBackground(juce::Graphics &g, int x, int y, int width, int height);
    int getNumRows() override;
    void selectedRowsChanged(int lastRowSelected) override;
    void deleteKeyPressed(int lastRowSelected) override;
    void returnKeyPressed(int lastRowSelected) override;
    void backgroundClicked(const juce::MouseEvent &e) override;
    /* The up and down arrows move the selection across sections; other keys
       go to the model. */
    virtual bool otherKeyPressed(const juce::KeyPress &key, int lastRowSelected);
    virtual bool ignoreAllKeyPresses();
    void paintRowBackground(juce::Graphics &g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics &g, int row, int columnId, int width, int height, bool selected) override;
    juce::Component *refreshComponentForCell(int row, int columnId, bool selected,
                                             juce::Component *existing) override;
    void cellClicked(int row, int columnId, const juce::MouseEvent &e) override;
    void cellDoubleClicked(int row, int columnId, const juce::MouseEvent &e) override;
    void sortOrderChanged(int columnId, bool forward) override;
    int getColumnAutoSizeWidth(int columnId) override;
    juce::String getCellTooltip(int row, int columnId) override;
    /* The mouse and its cell (row >= 0, a column id); the event's position
       is relative to the cell's top left. */
    virtual void mouseEnteredCell(int row, int columnId, const juce::MouseEvent &e);
    virtual void mouseExitedCell(int row, int columnId, const juce::MouseEvent &e);
    virtual void mouseMovedInCell(int row, int columnId, const juce::MouseEvent &e);
    juce::var getDragSourceDescription(const juce::SparseSet<int> &rows) override;

    /* Row layout. A flat row outside every section answers a null section,
       row -1 and isHeader false. */
    void rowToSectionAndRow(int flatRow, void **section, int &row, bool &isHeader);
    int sectionRowCount(void *section);
    /* flatRow is 0 when the section is not found; row -1 names the header. */
    void sectionAndRowToRow(void *section, int row, int &flatRow);

    juce::Component *getSectionCellComponent(void *section, int columnId, int row);
    juce::Rectangle<int> getSectionCellPosition(void *section, int columnId, int row,
                                                bool relativeToComponentTopLeft);
    juce::Component *getSectionRowComponent(void *section, int row);
    void selectRowInSection(void *section, int row, bool dontScroll, bool deselectOthersFirst);
    bool isRowSelectedInSection(void *section, int row);
    void scrollToEnsureSectionRowIsOnscreen(void *section, int row);
    void scrollToSectionHeader(void *section);
    /* The selected rows in section rows, each range in the section of its
       start; section is that of the last range (null for none). */
    void getSelectedRowsAndSection(juce::SparseSet<int> &rows, void **section);
    void toggleHeaderOpen(void *section);
    void toggleMoreOrLess(void *section);
    void selectPrevious();
    void selectNext();
    void reportRowInSection(void *section, int row);

    // juce::ListBox
    bool keyPressed(const juce::KeyPress &key) override;
    void paint(juce::Graphics &g) override;
    void colourChanged() override;

private:
    class CellMouseListener;
    bool locate(int row, sectionrows::Location &where);
    /* The flat row of a row the section shows; false for anything else. */
    bool shownRow(void *section, int row, int &flatRow);

    HierarchicalTableListBoxModel *model; // not owned
    std::unique_ptr<CellMouseListener> cellMouse;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HierarchicalTableListBox)
};

#endif
