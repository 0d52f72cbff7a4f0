/*
 * The sectioned table list box, its header rows and the defaults of its
 * model.
 *
 * Invariants:
 * - Rows are mapped to sections, and the keyboard selection searches, as
 *   ui/sectionrows.h describes (shared with the sectioned list box).
 * - A header row has one component, in its first visible column, that
 *   covers the whole row; its other cells have none and paint nothing.
 * - The cell the mouse is in is the only state the list keeps: it is
 *   entered before it is moved in or left, and left before another is
 *   entered.
 */
#include "ui/hierarchicaltablelistbox.h"

#include <algorithm>
#include <climits>

#include "prefs/translation.h"
#include "ui/ui_hooks.h"

namespace {

// Where a header click stops meaning "open or close": the triangle's column.
constexpr int kHtlbDisclosureWidth = 17;
constexpr int kHtlbHeaderTextX = 26;
constexpr float kHtlbHeaderFontHeight = 15.0f;

juce::Font htlb_header_font() {
    return juce::Font(juce::String::fromUTF8(ui_systemfontname()), kHtlbHeaderFontHeight, juce::Font::bold);
}

} // namespace

//==============================================================================
// The model's defaults.

bool HierarchicalTableListBoxModel::sectionHeaderIsSelectable(void *) { return false; }
void HierarchicalTableListBoxModel::sectionSetShowsAll(void *, bool) {}
void HierarchicalTableListBoxModel::topWasSelected() {}
bool HierarchicalTableListBoxModel::sectionHeaderDrawsGradient(void *) { return false; }

bool HierarchicalTableListBoxModel::sectionShowsMoreOrLess(void *section) {
    const int d = getSectionDefaultShowingItemCount(section);
    return d > 0 && getNumRowsForSection(section) > d;
}

juce::String HierarchicalTableListBoxModel::getSectionHeaderName(void *) { return {}; }

juce::String HierarchicalTableListBoxModel::getSectionHeaderShowMoreText(void *section) {
    const int d = getSectionDefaultShowingItemCount(section);
    char text[64];
    if (sectionShowsAll(section)) {
        sprintf_tr(text, sizeof text, "Show First %d Results", d);
    } else {
        const int n = getNumRowsForSection(section);
        sprintf_tr(text, sizeof text, "Show %d More", d > 0 && n > d ? n - d : 0);
    }
    return juce::String::fromUTF8(text);
}

juce::Image HierarchicalTableListBoxModel::getSectionHeaderIcon(void *) { return {}; }
juce::Font HierarchicalTableListBoxModel::getSectionHeaderFont(void *) { return htlb_header_font(); }

juce::Component *HierarchicalTableListBoxModel::refreshComponentForSectionCell(void *, int, int, bool,
                                                                              juce::Component *existing) {
    delete existing;
    return nullptr;
}

void HierarchicalTableListBoxModel::sectionOpeningChanged(void *) {}
void HierarchicalTableListBoxModel::sectionShowsAllChanged(void *) {}
void HierarchicalTableListBoxModel::sectionHeaderSelected(void *) {}
void HierarchicalTableListBoxModel::sectionHeaderClicked(void *, const juce::MouseEvent &) {}
void HierarchicalTableListBoxModel::sectionHeaderDoubleClicked(void *, const juce::MouseEvent &) {}
void HierarchicalTableListBoxModel::sectionCellClicked(void *, int, int, const juce::MouseEvent &) {}
void HierarchicalTableListBoxModel::sectionCellDoubleClicked(void *, int, int, const juce::MouseEvent &) {}
void HierarchicalTableListBoxModel::backgroundClicked() {}
void HierarchicalTableListBoxModel::sortOrderChanged(int, bool) {}
juce::String HierarchicalTableListBoxModel::getSectionCellTooltip(void *, int, int) { return {}; }
juce::var HierarchicalTableListBoxModel::getSectionDragSourceDescription(void *, const juce::SparseSet<int> &) {
    return {};
}
void HierarchicalTableListBoxModel::mouseEnteredSectionCell(void *, int, int, const juce::MouseEvent &) {}
void HierarchicalTableListBoxModel::mouseExitedSectionCell(void *, int, int, const juce::MouseEvent &) {}
void HierarchicalTableListBoxModel::mouseMovedInSectionCell(void *, int, int, const juce::MouseEvent &) {}
void HierarchicalTableListBoxModel::paintBackground(juce::Graphics &, int, int, int, int) {}
void HierarchicalTableListBoxModel::returnKeyPressedInSection(void *, int) {}
void HierarchicalTableListBoxModel::deleteKeyPressedInSection(void *, int) {}
bool HierarchicalTableListBoxModel::otherKeyPressedInSection(const juce::KeyPress &, void *, int) { return false; }
bool HierarchicalTableListBoxModel::keyPressedWhenNothingSelected(const juce::KeyPress &) { return false; }
bool HierarchicalTableListBoxModel::ignoreAllKeyPresses() { return false; }
juce::Colour HierarchicalTableListBoxModel::getSectionHeaderBackgroundColour(void *, bool) {
    return juce::Colours::lightgrey;
}
juce::Colour HierarchicalTableListBoxModel::getSectionHeaderTextColour(void *, bool) {
    return juce::Colours::darkgrey;
}
juce::Colour HierarchicalTableListBoxModel::getSectionItemTextColour(void *, int, bool) {
    return juce::Colours::black;
}
juce::Colour HierarchicalTableListBoxModel::getSectionItemBackgroundColour(void *, int row, bool selected) {
    if (selected) return juce::Colours::lightblue;
    return (row & 1) ? juce::Colours::white : juce::Colours::whitesmoke;
}
void HierarchicalTableListBoxModel::getSectionHeaderOutline(bool &top, bool &bottom) { top = bottom = false; }
int HierarchicalTableListBoxModel::getRowHeight() { return 20; }
void HierarchicalTableListBoxModel::selectedRowsChangedInSection(void *, int) {}
int HierarchicalTableListBoxModel::getColumnAutoSizeWidthForSection(void *, int) { return 0; }

//==============================================================================
// Header rows.

HTLBSectionHeaderComponent::HTLBSectionHeaderComponent(int r, HierarchicalTableListBox *lb,
                                                       HierarchicalTableListBoxModel *m, void *s, bool sel)
    : row(r), listBox(lb), model(m), section(s), selected(sel), moreLessX(INT_MAX) {}

HTLBSectionHeaderComponent::~HTLBSectionHeaderComponent() = default;

void HTLBSectionHeaderComponent::update(int r, void *s, bool sel) {
    if (r == row && s == section && sel == selected) return;
    row = r;
    section = s;
    selected = sel;
    moreLessX = INT_MAX;
    repaint();
}

// The triangle's column opens and closes; the show-more text, right of its
// painted left edge, switches between some and all rows. Either call may
// rebuild the rows, so nothing here runs after it.
void HTLBSectionHeaderComponent::mouseDown(const juce::MouseEvent &e) {
    if (e.x <= kHtlbDisclosureWidth)
        listBox->toggleHeaderOpen(section);
    else if (model->sectionShowsMoreOrLess(section) && e.x > moreLessX)
        listBox->toggleMoreOrLess(section);
}

void HTLBSectionHeaderComponent::mouseDoubleClick(const juce::MouseEvent &) { listBox->toggleHeaderOpen(section); }

void HTLBSectionHeaderComponent::resized() {
    if (resizing) return;
    resizing = true;
    setSize(listBox->getWidth(), getHeight());
    resizing = false;
}

void HTLBSectionHeaderComponent::paint(juce::Graphics &g) {
    const int w = getWidth(), h = getHeight();
    const bool selectedLook = model->sectionHeaderIsSelectable(section) && selected;
    const juce::Colour background = model->getSectionHeaderBackgroundColour(section, selectedLook);
    if (model->sectionHeaderDrawsGradient(section)) {
        g.setGradientFill(juce::ColourGradient(
            model->getSectionItemBackgroundColour(section, 1, false).brighter(0.1f), 0.0f, 0.0f,
            model->getSectionItemBackgroundColour(section, 2, false).darker(0.1f), 0.0f, (float)h, false));
        g.fillRect(0, 0, w, h);
    } else {
        g.fillAll(background);
    }
    bool top = false, bottom = false;
    model->getSectionHeaderOutline(top, bottom);
    g.setColour(background);
    if (top) g.fillRect(0, 0, w, 1);
    if (bottom) g.fillRect(0, h - 1, w, 1);

    const bool open = model->isSectionOpen(section);
    const juce::Colour text = model->getSectionHeaderTextColour(section, selected);
    const float c = (float)h * 0.5f;
    juce::Path triangle;
    if (open)
        triangle.addTriangle(9.0f, c - 4.0f, 13.5f, c + 4.0f, 18.0f, c - 4.0f);
    else
        triangle.addTriangle(10.0f, c - 4.5f, 17.0f, c, 10.0f, c + 4.5f);
    g.setColour(text);
    g.fillPath(triangle);

    const juce::Font font = htlb_header_font();
    g.setFont(font);
    int x = kHtlbHeaderTextX;
    const juce::Image icon = model->getSectionHeaderIcon(section);
    if (icon.isValid()) {
        g.drawImage(icon, kHtlbHeaderTextX, 2, h - 4, h - 4, 0, 0, icon.getWidth(), icon.getHeight());
        x = h + 32;
    }
    g.setColour(text);
    g.drawText(model->getSectionHeaderName(section), x, 0, w - x, h - 1, juce::Justification::centredLeft, true);
    if (open && model->sectionShowsMoreOrLess(section)) {
        const juce::String more = model->getSectionHeaderShowMoreText(section);
        moreLessX = w - font.getStringWidth(more) - 5;
        g.drawText(more, moreLessX, 0, w - moreLessX, h, juce::Justification::centredLeft, true);
    }
}

//==============================================================================
// The mouse over cells: the UI library's table tells nothing of it, so a
// listener on the list and all its children follows the pointer.

class HierarchicalTableListBox::CellMouseListener : public juce::MouseListener {
public:
    explicit CellMouseListener(HierarchicalTableListBox &o) : owner(o) {}

    void mouseEnter(const juce::MouseEvent &e) override { follow(e, false, false); }
    void mouseMove(const juce::MouseEvent &e) override { follow(e, true, false); }
    void mouseExit(const juce::MouseEvent &e) override { follow(e, false, true); }

private:
    struct Cell {
        int row = -1, columnId = 0;
        bool operator==(const Cell &o) const { return row == o.row && columnId == o.columnId; }
        bool valid() const { return row >= 0 && columnId != 0; }
    };

    // The cell under p (in the list's coordinates): only over the rows'
    // visible area, not the column header or the scroll bars.
    Cell cellAt(juce::Point<int> p) const {
        Cell cell;
        const juce::Viewport *vp = owner.getViewport();
        const juce::Rectangle<int> rows(vp->getX(), vp->getY(), vp->getMaximumVisibleWidth(),
                                        vp->getMaximumVisibleHeight());
        if (!rows.contains(p)) return cell;
        cell.row = owner.getRowContainingPosition(p.x, p.y);
        const juce::TableHeaderComponent &header = owner.getHeader();
        cell.columnId = header.getColumnIdAtX(p.x - header.getX());
        if (!cell.valid()) cell = Cell();
        return cell;
    }

    juce::MouseEvent inCell(const juce::MouseEvent &e, Cell cell) const {
        const juce::MouseEvent local = e.getEventRelativeTo(&owner);
        const juce::Point<int> origin = owner.getCellPosition(cell.columnId, cell.row, true).getPosition();
        return local.withNewPosition(local.position - origin.toFloat());
    }

    // Every move ends as a move in the cell it reached, after leaving the
    // old cell and entering the new one when they differ.
    void follow(const juce::MouseEvent &e, bool moved, bool leaving) {
        const juce::Point<int> p = e.getEventRelativeTo(&owner).getPosition();
        Cell now = cellAt(p);
        // A child's exit with the pointer still on the list is followed by
        // the next child's enter; only leaving the list leaves the cell.
        if (leaving && !owner.getLocalBounds().contains(p)) now = Cell();
        juce::Component::SafePointer<juce::Component> alive(&owner);
        if (!(now == current)) {
            const Cell old = current;
            current = now;
            if (old.valid()) owner.mouseExitedCell(old.row, old.columnId, inCell(e, old));
            if (!alive) return;
            if (current.valid()) owner.mouseEnteredCell(current.row, current.columnId, inCell(e, current));
            if (!alive) return;
        }
        if (moved && current.valid()) owner.mouseMovedInCell(current.row, current.columnId, inCell(e, current));
    }

    HierarchicalTableListBox &owner;
    Cell current;
};

//==============================================================================

HierarchicalTableListBox::HierarchicalTableListBox(const juce::String &name, HierarchicalTableListBoxModel *m)
    : juce::TableListBox(name, nullptr), model(m) {
    setModel(this);
    if (model) setRowHeight(model->getRowHeight());
    // The base class ran its colourChanged before ours existed.
    getViewport()->setOpaque(false);
    cellMouse = std::make_unique<CellMouseListener>(*this);
    addMouseListener(cellMouse.get(), true);
}

HierarchicalTableListBox::~HierarchicalTableListBox() {
    removeMouseListener(cellMouse.get());
    // Our table-model half dies before the table half: let the table drop
    // its cells (the model's components and our headers) while both live.
    setModel(nullptr);
}

//==============================================================================
// Row layout.

bool HierarchicalTableListBox::locate(int row, sectionrows::Location &where) {
    where = sectionrows::Location();
    return model && sectionrows::locate(*model, row, where);
}

void HierarchicalTableListBox::rowToSectionAndRow(int flatRow, void **section, int &row, bool &isHeader) {
    sectionrows::Location where;
    locate(flatRow, where);
    if (section) *section = where.section;
    row = where.rowInSection;
    isHeader = where.isHeader;
}

// A section the model does not have takes no rows, and is not asked about.
int HierarchicalTableListBox::sectionRowCount(void *section) {
    int start = 0;
    if (!model || !sectionrows::sectionStart(*model, section, start)) return 0;
    return sectionrows::rowCount(*model, section);
}

void HierarchicalTableListBox::sectionAndRowToRow(void *section, int row, int &flatRow) {
    flatRow = 0;
    if (model) sectionrows::flatRow(*model, section, row, flatRow);
}

bool HierarchicalTableListBox::shownRow(void *section, int row, int &flatRow) {
    flatRow = 0;
    return model && sectionrows::shownRow(*model, section, row, flatRow);
}

int HierarchicalTableListBox::getNumRows() { return model ? sectionrows::totalRows(*model) : 0; }

//==============================================================================
// Section rows through the table's operations.

// The table fills a cell without a component of ours with a placeholder of
// its own; that is no cell component to a caller.
juce::Component *HierarchicalTableListBox::getSectionCellComponent(void *section, int columnId, int row) {
    int r = 0;
    if (!shownRow(section, row, r)) return nullptr;
    juce::Component *c = getCellComponent(columnId, r);
    return c && !c->getProperties().contains("_accessiblePlaceholder") ? c : nullptr;
}

juce::Rectangle<int> HierarchicalTableListBox::getSectionCellPosition(void *section, int columnId, int row,
                                                                      bool relativeToComponentTopLeft) {
    int r = 0;
    return shownRow(section, row, r) ? getCellPosition(columnId, r, relativeToComponentTopLeft)
                                     : juce::Rectangle<int>();
}

juce::Component *HierarchicalTableListBox::getSectionRowComponent(void *section, int row) {
    int r = 0;
    return shownRow(section, row, r) ? getComponentForRowNumber(r) : nullptr;
}

void HierarchicalTableListBox::selectRowInSection(void *section, int row, bool dontScroll,
                                                  bool deselectOthersFirst) {
    int r = 0;
    if (shownRow(section, row, r)) selectRow(r, dontScroll, deselectOthersFirst);
}

bool HierarchicalTableListBox::isRowSelectedInSection(void *section, int row) {
    int r = 0;
    return shownRow(section, row, r) && isRowSelected(r);
}

void HierarchicalTableListBox::scrollToEnsureSectionRowIsOnscreen(void *section, int row) {
    int r = 0;
    if (shownRow(section, row, r)) scrollToEnsureRowIsOnscreen(r);
}

void HierarchicalTableListBox::scrollToSectionHeader(void *section) {
    if (model) setVerticalPosition(sectionrows::headerPosition(*model, *this, getNumRows(), section));
}

void HierarchicalTableListBox::getSelectedRowsAndSection(juce::SparseSet<int> &rows, void **section) {
    if (!model) {
        rows.clear();
        if (section) *section = nullptr;
        return;
    }
    rows = sectionrows::transform(*model, getSelectedRows(), section);
}

void HierarchicalTableListBox::reportRowInSection(void *, int) {}

//==============================================================================
// Opening, showing all and the keyboard selection.

void HierarchicalTableListBox::toggleHeaderOpen(void *section) {
    int start = 0;
    if (!model || !sectionrows::sectionStart(*model, section, start)) return;
    model->sectionSetOpen(section, !model->isSectionOpen(section));
    model->sectionOpeningChanged(section);
    updateContent();
    repaint();
}

void HierarchicalTableListBox::toggleMoreOrLess(void *section) {
    int start = 0;
    if (!model || !sectionrows::sectionStart(*model, section, start)) return;
    model->sectionSetShowsAll(section, !model->sectionShowsAll(section));
    model->sectionShowsAllChanged(section);
    updateContent();
    repaint();
}

void HierarchicalTableListBox::selectNext() {
    if (model) sectionrows::selectNext(*model, *this, {model->selectionIsCircular, model->topIsSelectable});
}

void HierarchicalTableListBox::selectPrevious() {
    if (model) sectionrows::selectPrevious(*model, *this, {model->selectionIsCircular, model->topIsSelectable});
}

//==============================================================================
// The table model, in section terms.

void HierarchicalTableListBox::paintRowBackground(juce::Graphics &g, int row, int width, int height,
                                                  bool selected) {
    sectionrows::Location where;
    if (locate(row, where) && !where.isHeader)
        model->paintSectionRowBackground(g, where.section, where.rowInSection, width, height, selected);
}

void HierarchicalTableListBox::paintCell(juce::Graphics &g, int row, int columnId, int width, int height,
                                         bool selected) {
    sectionrows::Location where;
    if (locate(row, where) && !where.isHeader)
        model->paintSectionCell(g, where.section, where.rowInSection, columnId, width, height, selected);
}

/*
 * A header row's component sits in its first visible column and widens
 * itself over the row; rows are reused as the list scrolls, so a header
 * component handed back for a header is pointed at its new row rather
 * than made again, and one handed back for an item row is dropped (the
 * model never sees ours).
 */
juce::Component *HierarchicalTableListBox::refreshComponentForCell(int row, int columnId, bool selected,
                                                                   juce::Component *existing) {
    sectionrows::Location where;
    auto *header = dynamic_cast<HTLBSectionHeaderComponent *>(existing);
    if (!locate(row, where)) {
        delete existing;
        return nullptr;
    }
    if (!where.isHeader) {
        if (header) {
            delete header;
            existing = nullptr;
        }
        return model->refreshComponentForSectionCell(where.section, where.rowInSection, columnId, selected,
                                                     existing);
    }
    if (columnId != getHeader().getColumnIdOfIndex(0, true)) {
        delete existing;
        return nullptr;
    }
    if (header) {
        header->update(row, where.section, selected);
        return header;
    }
    delete existing;
    return new HTLBSectionHeaderComponent(row, this, model, where.section, selected);
}

void HierarchicalTableListBox::cellClicked(int row, int columnId, const juce::MouseEvent &e) {
    sectionrows::Location where;
    if (locate(row, where) && !where.isHeader)
        model->sectionCellClicked(where.section, where.rowInSection, columnId, e);
}

void HierarchicalTableListBox::cellDoubleClicked(int row, int columnId, const juce::MouseEvent &e) {
    sectionrows::Location where;
    if (locate(row, where) && !where.isHeader)
        model->sectionCellDoubleClicked(where.section, where.rowInSection, columnId, e);
}

void HierarchicalTableListBox::selectedRowsChanged(int lastRowSelected) {
    sectionrows::Location where;
    if (locate(lastRowSelected, where) && !where.isHeader)
        model->selectedRowsChangedInSection(where.section, where.rowInSection);
}

juce::String HierarchicalTableListBox::getCellTooltip(int row, int columnId) {
    sectionrows::Location where;
    if (!locate(row, where) || where.isHeader) return {};
    return model->getSectionCellTooltip(where.section, where.rowInSection, columnId);
}

void HierarchicalTableListBox::mouseEnteredCell(int row, int columnId, const juce::MouseEvent &e) {
    sectionrows::Location where;
    if (locate(row, where) && !where.isHeader)
        model->mouseEnteredSectionCell(where.section, where.rowInSection, columnId, e);
}

void HierarchicalTableListBox::mouseExitedCell(int row, int columnId, const juce::MouseEvent &e) {
    sectionrows::Location where;
    if (locate(row, where) && !where.isHeader && where.rowInSection >= 0)
        model->mouseExitedSectionCell(where.section, where.rowInSection, columnId, e);
}

void HierarchicalTableListBox::mouseMovedInCell(int row, int columnId, const juce::MouseEvent &e) {
    sectionrows::Location where;
    if (locate(row, where) && !where.isHeader && where.rowInSection >= 0)
        model->mouseMovedInSectionCell(where.section, where.rowInSection, columnId, e);
}

void HierarchicalTableListBox::returnKeyPressed(int lastRowSelected) {
    sectionrows::Location where;
    if (locate(lastRowSelected, where)) model->returnKeyPressedInSection(where.section, where.rowInSection);
}

void HierarchicalTableListBox::deleteKeyPressed(int lastRowSelected) {
    if (!model) return;
    sectionrows::Location where;
    if (locate(lastRowSelected, where))
        model->deleteKeyPressedInSection(where.section, where.rowInSection);
    else
        model->keyPressedWhenNothingSelected(juce::KeyPress(juce::KeyPress::deleteKey));
}

void HierarchicalTableListBox::backgroundClicked(const juce::MouseEvent &) {
    if (model) model->backgroundClicked();
}

void HierarchicalTableListBox::sortOrderChanged(int columnId, bool forward) {
    if (model) model->sortOrderChanged(columnId, forward);
}

int HierarchicalTableListBox::getColumnAutoSizeWidth(int columnId) {
    if (!model) return 0;
    int widest = 0;
    const int count = model->getNumSections();
    for (int i = 0; i < count; i++)
        widest = std::max(widest, model->getColumnAutoSizeWidthForSection(model->getSectionAtIndex(i), columnId));
    return widest;
}

juce::var HierarchicalTableListBox::getDragSourceDescription(const juce::SparseSet<int> &rows) {
    if (!model) return {};
    void *section = nullptr;
    const juce::SparseSet<int> inSection = sectionrows::transform(*model, rows, &section);
    return model->getSectionDragSourceDescription(section, inSection);
}

//==============================================================================
// Keys and the background.

bool HierarchicalTableListBox::otherKeyPressed(const juce::KeyPress &key, int lastSelectedRow) {
    if (!model) return false;
    sectionrows::Location where;
    if (!locate(lastSelectedRow, where)) return model->keyPressedWhenNothingSelected(key);
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey) {
        selectPrevious();
        return true;
    }
    if (code == juce::KeyPress::downKey) {
        selectNext();
        return true;
    }
    return model->otherKeyPressedInSection(key, where.section, where.rowInSection);
}

bool HierarchicalTableListBox::ignoreAllKeyPresses() { return model && model->ignoreAllKeyPresses(); }

// Select-all needs a selected row; without one the key is the model's, as
// every other key pressed with nothing selected is.
bool HierarchicalTableListBox::keyPressed(const juce::KeyPress &key) {
    if (key == juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0) && getNumSelectedRows() == 0 &&
        !ignoreAllKeyPresses())
        return otherKeyPressed(key, getLastRowSelected());
    return sectionrows::keyPressed(*this, key);
}

void HierarchicalTableListBox::paint(juce::Graphics &g) {
    juce::TableListBox::paint(g);
    const juce::Rectangle<int> area = getViewport()->getBounds();
    paintBackground(g, area.getX(), area.getY(), area.getWidth(), area.getHeight());
}

/*
 * The library's viewport fills itself with the background colour whenever
 * that colour is opaque, which would cover the model's background. Kept
 * transparent, it lets paint() above show through; the list box itself
 * still fills every pixel, so its opacity stays true.
 */
void HierarchicalTableListBox::colourChanged() {
    juce::TableListBox::colourChanged();
    getViewport()->setOpaque(false);
}

void HierarchicalTableListBox::paintBackground(juce::Graphics &g, int x, int y, int width, int height) {
    if (model) model->paintBackground(g, x, y, width, height);
}
