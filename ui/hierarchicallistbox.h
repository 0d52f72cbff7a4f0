/*
 * A list box cut into sections: each section may show a header row (a
 * disclosure triangle, its name, an optional item count and a "Show More" /
 * "Show Less" switch) and, while it is open, its item rows, of which only a
 * default number are shown until the user asks for all.
 *
 * Invariants:
 * - The list box keeps no state of its own beyond the model pointer:
 *   sections, opening, showing all, counts and selection rules are asked of
 *   the model at every use. After the model changes its sections the owner
 *   calls updateContent() (setHeaderOpen and the toggles do it themselves).
 * - A section is an opaque pointer owned by the model and never
 *   dereferenced here; rows inside a section count from 0 and a header is
 *   row -1.
 * - Flat rows are found by walking the sections in the model's order, so a
 *   section whose pointer is null still maps correctly; only the answer of
 *   rowToSectionAndRow cannot tell it from "no section".
 *
 * C++ only; JUCE must be on the include path. Main thread only.
 */
#ifndef KIVO_UI_HIERARCHICALLISTBOX_H
#define KIVO_UI_HIERARCHICALLISTBOX_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"
#include "ui/sectionrows.h"

/* A section of a HierarchicalListBoxModel: the model's own pointer. */
typedef void *t_hlb_section;

/*
 * What a HierarchicalListBox shows and whom it tells. Every operation has a
 * default, so a subclass answers only what it needs. The operations are in
 * a fixed order that subclasses elsewhere rely on; add none in between.
 */
class KIVO_INTERNAL HierarchicalListBoxModel {
public:
    virtual ~HierarchicalListBoxModel() = default;

    virtual int getNumSections();
    virtual t_hlb_section getSectionAtIndex(int index);
    virtual bool sectionHeaderIsSelectable(t_hlb_section section);
    virtual bool isSectionOpen(t_hlb_section section);
    virtual void sectionSetOpen(t_hlb_section section, bool open);
    virtual bool sectionShowsAll(t_hlb_section section);
    virtual void sectionSetShowsAll(t_hlb_section section, bool showsAll);
    virtual bool isSectionHeaderVisible(t_hlb_section section);
    /* The keyboard selection moved past the first or last row and the list
       lets the top take it (getTopIsSelectable); the list is deselected. */
    virtual void topWasSelected();
    virtual int getNumRowsForSection(t_hlb_section section);
    /* Default: the section holds more rows than its default showing count
       (when that count is not 0). */
    virtual bool sectionShowsMoreOrLess(t_hlb_section section);
    virtual juce::String getSectionHeaderName(t_hlb_section section);
    /* 0 shows every row. */
    virtual int getSectionDefaultShowingItemCount(t_hlb_section section);
    virtual juce::String getSectionHeaderShowMoreText(t_hlb_section section);
    virtual bool getSectionHeaderShowItemCount(t_hlb_section section);
    virtual juce::Image getSectionHeaderIcon(t_hlb_section section);
    virtual juce::Font getSectionHeaderFont(t_hlb_section section);
    /* Fills icon, text and detail of item row; secondIcon may be null (the
       list box passes null). */
    virtual void getSectionItem(t_hlb_section section, int row, juce::Image &icon,
                                juce::Image *secondIcon, juce::String &text, juce::String &detail);
    virtual juce::Font getSectionItemFont(t_hlb_section section, int row);
    virtual void sectionOpeningChanged(t_hlb_section section);
    virtual void sectionShowingAllChanged(t_hlb_section section);
    virtual void sectionItemSelected(t_hlb_section section, int row);
    virtual void sectionItemClicked(t_hlb_section section, int row, const juce::MouseEvent &e);
    virtual void sectionItemDoubleClicked(t_hlb_section section, int row, const juce::MouseEvent &e);
    virtual void sectionHeaderSelected(t_hlb_section section);
    /* True when the model handled the click: the list box then neither
       opens nor closes the section nor toggles showing all. */
    virtual bool sectionHeaderClicked(t_hlb_section section, const juce::MouseEvent &e);
    virtual bool sectionHeaderDoubleClicked(t_hlb_section section, const juce::MouseEvent &e);
    virtual void selectedRowsChangedInSection(t_hlb_section section, int row);
    /* True when the model painted the row itself. */
    virtual bool paintSectionRowItem(t_hlb_section section, int row, juce::Graphics &g, int width,
                                     int height, bool selected);
    virtual bool paintSectionHeader(t_hlb_section section, juce::Graphics &g, int width, int height,
                                    bool selected);
    /* The list box passes false as the last argument; the default ignores it. */
    virtual void drawDisclosureTriangle(t_hlb_section section, juce::Graphics &g, int width,
                                        int height, bool open, bool selected, bool highlighted);
    /* Draws the switch text in the graphics' current font and colour. */
    virtual void drawMoreOrLess(t_hlb_section section, juce::Graphics &g, int width, int height);
    /* As juce::ListBoxModel::refreshComponentForRow, for item rows: the
       answer is owned by the list box, and existing is deleted by the model
       when it answers something else. */
    virtual juce::Component *refreshComponentForSectionRow(t_hlb_section section, int row,
                                                           bool selected, juce::Component *existing);
    virtual juce::Colour getSectionHeaderBackgroundColour(t_hlb_section section, bool selected);
    virtual juce::Colour getSectionHeaderTextColour(t_hlb_section section, bool selected);
    virtual juce::Colour getSectionItemTextColour(t_hlb_section section, int row, bool selected);
    virtual juce::Colour getSectionItemBackgroundColour(t_hlb_section section, int row, bool selected);
    /* Read once, when the list box is made. */
    virtual int getRowHeight();
    /* Keys other than the up and down arrows; true when handled. */
    virtual bool otherKeyPressed(const juce::KeyPress &key, int row);
    /* row is -1 and section null when the key came on a header or nowhere. */
    virtual void deleteKeyPressed(t_hlb_section section, int row);
    virtual void returnKeyPressed(t_hlb_section section, int row);
    virtual bool getSelectionIsCircular();
    /* True when moving past the ends clears the selection (a search field
       above the list, for instance, takes it over). */
    virtual bool getTopIsSelectable();
    /* Empty when the rows cannot be dragged. */
    virtual juce::String getSectionDragSourceDescription(t_hlb_section section,
                                                         const juce::SparseSet<int> &rows);
    virtual void paintBackground(juce::Graphics &g, int x, int y, int width, int height);
};

/*
 * The list box, its own juce::ListBoxModel, answering in section terms.
 * The model is not owned and must outlive the list box; it may be null (an
 * empty list).
 *
 * It also supplies the list-box model hooks that the UI library lacks
 * (otherKeyPressed, ignoreAllKeyPresses, paintBackground) by overriding
 * keyPressed and paint.
 */
class KIVO_INTERNAL HierarchicalListBox : public juce::ListBox, public juce::ListBoxModel {
public:
    HierarchicalListBox(const juce::String &name, HierarchicalListBoxModel *model);
    ~HierarchicalListBox() override;

    virtual HierarchicalListBoxModel *getModel();
    /* Move the keyboard selection to the next or previous selectable row,
       skipping headers that cannot be selected and wrapping or handing the
       selection to the top as the model asks. */
    virtual void selectNext();
    virtual void selectPrevious();

    /* Row layout. Out pointers may be null. A row outside every section
       answers a null section, row -1 and isHeader false. */
    void rowToSectionAndRow(int row, t_hlb_section *section, int *rowInSection, bool *isHeader);
    /* row is 0 when the section is not found. */
    void sectionAndRowToRow(t_hlb_section section, int rowInSection, int *row);
    /* The header (when visible) and the shown items of the section. */
    int sectionRowCount(t_hlb_section section);

    void setHeaderOpen(t_hlb_section section, bool open);
    void toggleHeaderOpen(t_hlb_section section);
    void toggleMoreOrLess(t_hlb_section section);
    void scrollToSectionHeader(t_hlb_section section);
    /* Each range of list rows mapped into rows of the section of the range's
       start; section is that of the last range (null for an empty set). */
    juce::SparseSet<int> transformRows(const juce::SparseSet<int> &rows, t_hlb_section *section);

    // juce::ListBoxModel
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent &e) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent &e) override;
    juce::Component *refreshComponentForRow(int row, bool selected, juce::Component *existing) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void deleteKeyPressed(int lastRowSelected) override;
    void returnKeyPressed(int lastRowSelected) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int> &rows) override;

    // The list-box model hooks the UI library does not have.
    /* The up and down arrows move the selection across sections; other keys
       go to the model. */
    virtual bool otherKeyPressed(const juce::KeyPress &key, int lastRowSelected);
    /* True makes the list box handle no key at all. */
    virtual bool ignoreAllKeyPresses();
    virtual void paintBackground(juce::Graphics &g, int x, int y, int width, int height);

    // juce::ListBox
    bool keyPressed(const juce::KeyPress &key) override;
    void paint(juce::Graphics &g) override;
    void colourChanged() override;

private:
    using Location = sectionrows::Location;
    /* True when row lies in a section; fills where. */
    bool locate(int row, Location &where);
    /* The item at row; an empty location (no section, row -1) for a header
       or a row outside the sections. */
    Location itemAt(int row);
    void paintHeader(t_hlb_section section, juce::Graphics &g, int width, int height, bool selected);
    void paintItem(t_hlb_section section, int row, juce::Graphics &g, int width, int height,
                   bool selected);

    HierarchicalListBoxModel *model; // not owned

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HierarchicalListBox)
};

#endif
