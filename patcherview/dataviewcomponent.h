/*
 * A data view shown in one patcher view: a sectioned table whose rows,
 * columns, colours and texts come from the data view and its client, and
 * which turns what the user does (clicks, keys, hovering, header changes,
 * drags, cell edits) into the client's messages.
 *
 * States:
 *   made --patchervis--> shown --patcherinvis--> withdrawn --> deleted
 *                          |                                      ^
 *                          +--"wantfree"--> orphaned -------------+
 * Before patchervis there is no list box and every operation that needs
 * one does nothing or answers 0/null. Once the data view says "wantfree"
 * it is going away: the view drops its pointer and never reads or
 * messages it again (it paints nothing but its background).
 *
 * Ownership: the box's component owns this component (handed over with
 * "setcontainedcomponent"); this component owns its list box, cell font,
 * click screen and information button. The data view and the patcher view
 * are not owned; the data view keeps this component in its list of views
 * until patcherinvis or deletion, whichever comes first.
 *
 * C++ only; JUCE must be on the include path. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_DATAVIEWCOMPONENT_H
#define KIVO_PATCHERVIEW_DATAVIEWCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <unordered_map>

#include "kivo/export.h"
#include "kivo/jdataview.h"
#include "patcherview/dragdrop.h"
#include "ui/hierarchicaltablelistbox.h"
#include "ui/jdataview_internal.h"
#include "ui/leak_detector.h"

class DataTableComponent;
class DataViewComponent;
class ZoomController;

// Catches clicks around a cell's pop-up while it is open, and tells the
// pop-up's owner ("clickinscreen"). Removes itself from its parent when
// deleted.
class KIVO_INTERNAL DataViewClickScreenComponent : public juce::Component {
public:
    DataViewClickScreenComponent(DataViewComponent *view, t_object *owner);
    ~DataViewClickScreenComponent() override;
    void mouseDown(const juce::MouseEvent &e) override;

    DataViewComponent *view; // not owned
    t_object *owner;         // not owned

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DataViewClickScreenComponent)
};

class KIVO_INTERNAL DataViewComponent : public juce::Component,
                          public HierarchicalTableListBoxModel,
                          public juce::ComponentListener,
                          public juce::TableHeaderComponent::Listener,
                          public DragRecipient,
                          public kivo::ui::DataViewPeer {
public:
    explicit DataViewComponent(t_jdataview *dv);
    ~DataViewComponent() override;

    // The cell editors register the maker of editors of kinds 1-5; without
    // one no cell gets an editor.
    using CellEditorMaker = DataTableComponent *(*)(DataViewComponent &view, long kind, long flags,
                                                    t_symbol *options);
    static void setCellEditorMaker(CellEditorMaker maker);

    // ---- juce::Component
    void lookAndFeelChanged() override;
    void resized() override;
    void paint(juce::Graphics &g) override;
    // The list box takes the keys, unless the data view keeps them for
    // this component (overridefocus). Hides the UI library's own.
    void grabKeyboardFocus();

    // ---- HierarchicalTableListBoxModel
    int getNumRowsForSection(void *section) override;
    int getNumSections() override;
    void *getSectionAtIndex(int index) override;
    juce::Image getSectionHeaderIcon(void *section) override;
    bool isSectionOpen(void *section) override;
    void sectionSetOpen(void *section, bool open) override;
    bool sectionShowsAll(void *section) override;
    bool isSectionHeaderVisible(void *section) override;
    juce::String getSectionHeaderName(void *section) override;
    void paintSectionRowBackground(juce::Graphics &g, void *section, int row, int width, int height,
                                   bool selected) override;
    void paintSectionCell(juce::Graphics &g, void *section, int row, int columnId, int width, int height,
                          bool selected) override;
    juce::Colour getSectionItemBackgroundColour(void *section, int row, bool selected) override;
    int getSectionDefaultShowingItemCount(void *section) override;
    void getSectionHeaderOutline(bool &top, bool &bottom) override;
    bool sectionHeaderDrawsGradient(void *section) override;
    juce::Colour getSectionHeaderBackgroundColour(void *section, bool selected) override;
    juce::Colour getSectionHeaderTextColour(void *section, bool selected) override;
    juce::Font getSectionHeaderFont(void *section) override;
    void sectionCellClicked(void *section, int row, int columnId, const juce::MouseEvent &e) override;
    juce::String getSectionCellTooltip(void *section, int row, int columnId) override;
    void selectedRowsChangedInSection(void *section, int row) override;
    void sectionCellDoubleClicked(void *section, int row, int columnId, const juce::MouseEvent &e) override;
    void returnKeyPressedInSection(void *section, int row) override;
    bool otherKeyPressedInSection(const juce::KeyPress &key, void *section, int row) override;
    bool keyPressedWhenNothingSelected(const juce::KeyPress &key) override;
    bool ignoreAllKeyPresses() override;
    void sortOrderChanged(int columnId, bool forward) override;
    juce::Component *refreshComponentForSectionCell(void *section, int row, int columnId, bool selected,
                                                    juce::Component *existing) override;
    juce::var getSectionDragSourceDescription(void *section, const juce::SparseSet<int> &rows) override;
    int getColumnAutoSizeWidthForSection(void *section, int columnId) override;
    void deleteKeyPressedInSection(void *section, int row) override;
    void mouseEnteredSectionCell(void *section, int row, int columnId, const juce::MouseEvent &e) override;
    void mouseExitedSectionCell(void *section, int row, int columnId, const juce::MouseEvent &e) override;
    void mouseMovedInSectionCell(void *section, int row, int columnId, const juce::MouseEvent &e) override;
    void paintBackground(juce::Graphics &g, int x, int y, int width, int height) override;
    void backgroundClicked() override;

    // ---- juce::ComponentListener (the canvas)
    void componentMovedOrResized(juce::Component &c, bool wasMoved, bool wasResized) override;
    // ---- juce::TableHeaderComponent::Listener
    void tableColumnsChanged(juce::TableHeaderComponent *header) override;
    void tableColumnsResized(juce::TableHeaderComponent *header) override;
    void tableSortOrderChanged(juce::TableHeaderComponent *header) override;
    // ---- DragRecipient
    t_object *getDragReceiver() override;
    t_object *getDragReference() override;

    // ---- what the data view asks (kivo::ui::DataViewPeer)
    void handleNotification(t_jdataview *dv, t_symbol *msg, void *data) override;
    t_object *patcherView() const override { return patcherViewObject; }
    void *component() override { return static_cast<juce::Component *>(this); }
    bool isPlaced() override { return getParentComponent() != nullptr; }
    void patchervis(t_object *pv) override;
    void patcherinvis() override;
    void obscuring() override { obscuring(true); }
    void obscuring(bool flag);
    void **getSelection() override;
    long selectedRowCount() override;
    void selectNone() override { deselect(); }
    void selectAll() override;
    void selectRow(void *rowid) override;
    long sortColumnId() override { return getSortColumn(); }
    long headerColumnCount() override;
    long headerColumnId(long index) override;
    void setScrollVisible(bool vertical, bool horizontal) override;
    bool getScrollValues(bool horizontal, double *rangestart, double *rangeend, double *start,
                         double *size) override;
    void setScrollValues(bool horizontal, double start, double size) override;
    void scrollToCell(void *rowid, t_jcolumn *column) override;
    void scrollToSection(t_jdataview_section *s) override;
    bool enableCellTextMenu(bool onlyIfEditing) override;
    void cellCut() override;
    void cellCopy() override;
    void cellPaste() override;

    void deselect();
    long getSortColumn();
    long getColumnIdOfIndex(long index, bool onlyVisible);
    juce::ScrollBar *getHorizScrollBar();
    juce::ScrollBar *getVertScrollBar();
    void appendColumnInfo(t_dictionary *d);
    void **getRowsForSection(void *section, long *count);

    // ---- what cell editors ask: each relays to the client
    void getSectionCellText(void *section, int row, int columnId, char *buf, long size);
    void getSectionCellTextColour(void *section, int row, int columnId, juce::Colour &colour);
    void getSectionCellTextStyle(void *section, int row, int columnId, long &style);
    double getSectionCellIndent(void *section, int row, int columnId);
    void getSectionCellTextLength(void *section, int row, int columnId, int *length);
    void getSectionCellUnitSyms(void *section, int row, int columnId, long *count, t_atom **units);
    void getSectionCellValues(void *section, int row, int columnId, long *count, t_atom *values);
    long getSectionCellIntegerValue(void *section, int row, int columnId);
    double getSectionCellDoubleValue(void *section, int row, int columnId);
    void setSectionCellIntegerValue(void *section, int row, int columnId, long value);
    void setSectionCellDoubleValue(void *section, int row, int columnId, double value);
    void setSectionCellValues(void *section, int row, int columnId, long count, t_atom *values);
    void setSectionCellTextValue(void *section, int row, int columnId, const char *text, bool asSymbol,
                                 bool asString);
    bool canEditSectionCell(void *section, int row, int columnId);
    void getSectionCellFileTypes(void *section, int row, int columnId, long *count, t_fourcc **types,
                                 char *allocated);
    juce::String getSectionCellFilterVal(void *section, int row, int columnId);
    void getSectionCellDescription(void *section, int row, int columnId, char *text);
    void getSectionCellMenu(void *section, int row, int columnId, long *count, t_atom *items, char **enabled,
                            int *current);
    void getSectionCellIcon(void *section, int row, int columnId, t_jsurface **icon);
    void getCellClue(void *section, int row, int columnId, char **text);
    void notifyBeginChange(void *section, int row, int columnId);
    void notifyEndChange(void *section, int row, int columnId);
    void notifySectionCellClicked(void *section, int row, int columnId);
    void notifySectionCellContextualClicked(void *section, int row, int columnId);
    bool shouldDrawBottomLine(void *section, int row, int columnId);
    void customPaint(t_symbol *selector, juce::Graphics &g, void *section, int row, int columnId, int width,
                     int height, bool selected);
    // Draws a cell's text; answers its width.
    int drawTextInCell(juce::Graphics &g, juce::Colour colour, const juce::String &text, double indent,
                       int width, int height, long style, bool infoButton);
    ZoomController *getZoomController();
    void addClickScreen(t_object *owner);
    juce::Rectangle<int> getSectionCellInfoButtonRect(void *section, int row, int columnId, int width,
                                                      int height);

    void updateContent();
    void autoSizeRightColumn();

    t_jdataview *dataview;                 // the model; null once it said "wantfree"
    t_object *patcherViewObject = nullptr; // the patcher view shown in, not owned
    std::unique_ptr<HierarchicalTableListBox> listBox;
    std::unique_ptr<juce::Font> cellFont;
    void *context = nullptr;
    void *editSection = nullptr;
    int editColumn = -1, editRow = -1;
    double rowHeight = 18.0;
    float fontHeight = 14.0f;
    t_symbol *fontName;
    juce::Component *canvas = nullptr; // the patcher view's canvas, not owned
    int hoverRow = -1, hoverColumn = -1;
    void *hoverSection = nullptr;
    juce::uint32 lastKeyTime = 0;
    juce::String searchText;
    bool ignoreKeys = false;
    bool plainFont = true;
    bool freeing = false;
    bool menuShowing = false;
    std::unique_ptr<juce::Component> infoButton; // an InfoButtonComponent over the hovered cell, or none
    DataTableComponent *popupCell = nullptr;      // the editor whose pop-up is open, not owned
    std::unique_ptr<DataViewClickScreenComponent> clickScreen;

private:
    // A cell text laid out for one width, style and height.
    struct TextKey {
        juce::String text;
        int style, width, height;
        bool operator==(const TextKey &o) const {
            return style == o.style && width == o.width && height == o.height && text == o.text;
        }
    };
    struct TextKeyHash {
        size_t operator()(const TextKey &k) const {
            return static_cast<size_t>(k.text.hashCode64()) ^ (static_cast<size_t>(k.width) << 20) ^
                   (static_cast<size_t>(k.style) << 12) ^ static_cast<size_t>(k.height);
        }
    };
    struct TextLayout {
        juce::GlyphArrangement glyphs;
        int width = 0;
    };

    void makeCellFont();
    void addColumn(t_jcolumn *col);
    void readdColumn(t_jcolumn *col);
    int headerFlags(t_jcolumn *col);
    void refreshCell(t_celldesc *d);
    void refreshColumn(t_celldesc *d);
    void refreshRow(t_celldesc *d);
    void enableCells(t_celldesc *d, long flag, bool wholeRow);
    void editSectionCell(t_celldesc *d);
    DataTableComponent *newCustomComponent(long kind, long flags, t_symbol *options);
    t_symbol *colname(int columnId);
    void *rowid(void *section, int row);
    // False when the patcher view's window is not the active one.
    bool windowIsActive();
    // The focused text editor of the cell being edited, or null.
    juce::TextEditor *cellTextEditor();

    std::unordered_map<TextKey, TextLayout, TextKeyHash> textCache; // laid-out cell texts

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DataViewComponent)
};

#endif
