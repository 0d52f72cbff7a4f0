/*
 * The sectioned list box and the defaults of its model.
 *
 * Invariants:
 * - Every flat row is mapped afresh by walking the model's sections; the
 *   list box caches nothing, so a model may change its sections at any
 *   time as long as updateContent() follows.
 * - The selection searches (selectNext, selectPrevious) end after at most
 *   one wrap, so a list with no selectable row cannot loop.
 * - Calls into the library are plain C (the system font's name, the
 *   translation of a text): no UI-library object crosses that boundary.
 */
#include "ui/hierarchicallistbox.h"

#include <algorithm>

#include "kivo/jpatcher.h"
#include "prefs/translation.h"
#include "ui/ui_hooks.h"

namespace {

// Where a header click stops meaning "open or close": the triangle's column.
constexpr int kDisclosureWidth = 17;
constexpr int kHeaderTextX = 26;
constexpr int kItemTextX = 36;
constexpr float kDefaultFontHeight = 13.0f;

juce::Font list_system_font(int style) {
    const char *name = ui_systemfontname();
    return juce::Font(juce::String::fromUTF8(name ? name : ""), kDefaultFontHeight, style);
}

juce::String translated(const char *text) { return juce::String::fromUTF8(str_tr(text)); }

} // namespace

//==============================================================================
// The model's defaults.

int HierarchicalListBoxModel::getNumSections() { return 0; }
t_hlb_section HierarchicalListBoxModel::getSectionAtIndex(int) { return nullptr; }
bool HierarchicalListBoxModel::sectionHeaderIsSelectable(t_hlb_section) { return false; }
bool HierarchicalListBoxModel::isSectionOpen(t_hlb_section) { return false; }
void HierarchicalListBoxModel::sectionSetOpen(t_hlb_section, bool) {}
bool HierarchicalListBoxModel::sectionShowsAll(t_hlb_section) { return false; }
void HierarchicalListBoxModel::sectionSetShowsAll(t_hlb_section, bool) {}
bool HierarchicalListBoxModel::isSectionHeaderVisible(t_hlb_section) { return false; }
void HierarchicalListBoxModel::topWasSelected() {}
int HierarchicalListBoxModel::getNumRowsForSection(t_hlb_section) { return 0; }

bool HierarchicalListBoxModel::sectionShowsMoreOrLess(t_hlb_section section) {
    const int d = getSectionDefaultShowingItemCount(section);
    return d != 0 && getNumRowsForSection(section) > d;
}

juce::String HierarchicalListBoxModel::getSectionHeaderName(t_hlb_section) { return {}; }
int HierarchicalListBoxModel::getSectionDefaultShowingItemCount(t_hlb_section) { return 20; }

juce::String HierarchicalListBoxModel::getSectionHeaderShowMoreText(t_hlb_section section) {
    return translated(sectionShowsAll(section) ? "Show Less" : "Show More");
}

bool HierarchicalListBoxModel::getSectionHeaderShowItemCount(t_hlb_section) { return true; }
juce::Image HierarchicalListBoxModel::getSectionHeaderIcon(t_hlb_section) { return {}; }
juce::Font HierarchicalListBoxModel::getSectionHeaderFont(t_hlb_section) {
    return list_system_font(juce::Font::bold);
}

void HierarchicalListBoxModel::getSectionItem(t_hlb_section, int, juce::Image &icon, juce::Image *,
                                              juce::String &text, juce::String &detail) {
    icon = juce::Image();
    text.clear();
    detail.clear();
}

juce::Font HierarchicalListBoxModel::getSectionItemFont(t_hlb_section, int) {
    return list_system_font(juce::Font::plain);
}

void HierarchicalListBoxModel::sectionOpeningChanged(t_hlb_section) {}
void HierarchicalListBoxModel::sectionShowingAllChanged(t_hlb_section) {}
void HierarchicalListBoxModel::sectionItemSelected(t_hlb_section, int) {}
void HierarchicalListBoxModel::sectionItemClicked(t_hlb_section, int, const juce::MouseEvent &) {}
void HierarchicalListBoxModel::sectionItemDoubleClicked(t_hlb_section, int, const juce::MouseEvent &) {}
void HierarchicalListBoxModel::sectionHeaderSelected(t_hlb_section) {}
bool HierarchicalListBoxModel::sectionHeaderClicked(t_hlb_section, const juce::MouseEvent &) { return false; }
bool HierarchicalListBoxModel::sectionHeaderDoubleClicked(t_hlb_section, const juce::MouseEvent &) {
    return false;
}
void HierarchicalListBoxModel::selectedRowsChangedInSection(t_hlb_section, int) {}
bool HierarchicalListBoxModel::paintSectionRowItem(t_hlb_section, int, juce::Graphics &, int, int, bool) {
    return false;
}
bool HierarchicalListBoxModel::paintSectionHeader(t_hlb_section, juce::Graphics &, int, int, bool) {
    return false;
}

void HierarchicalListBoxModel::drawDisclosureTriangle(t_hlb_section section, juce::Graphics &g, int,
                                                      int height, bool open, bool selected, bool) {
    const float m = (float)height * 0.5f;
    juce::Path p;
    if (open)
        p.addTriangle(9.0f, m - 4.0f, 13.5f, m + 4.0f, 18.0f, m - 4.0f);
    else
        p.addTriangle(10.0f, m - 4.5f, 17.0f, m, 10.0f, m + 4.5f);
    g.setColour(getSectionHeaderTextColour(section, selected));
    g.fillPath(p);
}

void HierarchicalListBoxModel::drawMoreOrLess(t_hlb_section section, juce::Graphics &g, int width,
                                              int height) {
    const juce::String t = getSectionHeaderShowMoreText(section);
    const int tw = g.getCurrentFont().getStringWidth(t);
    g.drawText(t, width - tw - 5, 0, tw + 5, height, juce::Justification::centredLeft, true);
}

juce::Component *HierarchicalListBoxModel::refreshComponentForSectionRow(t_hlb_section, int, bool,
                                                                         juce::Component *) {
    return nullptr;
}

juce::Colour HierarchicalListBoxModel::getSectionHeaderBackgroundColour(t_hlb_section, bool) {
    return juce::Colours::lightgrey;
}
juce::Colour HierarchicalListBoxModel::getSectionHeaderTextColour(t_hlb_section, bool) {
    return juce::Colours::darkgrey;
}
juce::Colour HierarchicalListBoxModel::getSectionItemTextColour(t_hlb_section, int, bool) {
    return juce::Colours::black;
}
juce::Colour HierarchicalListBoxModel::getSectionItemBackgroundColour(t_hlb_section, int row,
                                                                      bool selected) {
    if (selected) return juce::Colours::lightblue;
    return (row & 1) ? juce::Colours::white : juce::Colours::whitesmoke;
}

int HierarchicalListBoxModel::getRowHeight() { return 20; }
bool HierarchicalListBoxModel::otherKeyPressed(const juce::KeyPress &, int) { return false; }
void HierarchicalListBoxModel::deleteKeyPressed(t_hlb_section, int) {}
void HierarchicalListBoxModel::returnKeyPressed(t_hlb_section, int) {}
bool HierarchicalListBoxModel::getSelectionIsCircular() { return true; }
bool HierarchicalListBoxModel::getTopIsSelectable() { return false; }
juce::String HierarchicalListBoxModel::getSectionDragSourceDescription(t_hlb_section,
                                                                       const juce::SparseSet<int> &) {
    return {};
}
void HierarchicalListBoxModel::paintBackground(juce::Graphics &, int, int, int, int) {}

//==============================================================================

HierarchicalListBox::HierarchicalListBox(const juce::String &name, HierarchicalListBoxModel *m)
    : juce::ListBox(name, nullptr), model(m) {
    setModel(this);
    if (model) setRowHeight(model->getRowHeight());
    // The base class ran its colourChanged before ours existed.
    getViewport()->setOpaque(false);
}

HierarchicalListBox::~HierarchicalListBox() {
    // Our ListBoxModel half dies before the ListBox half: let the list
    // forget it first.
    setModel(nullptr);
}

HierarchicalListBoxModel *HierarchicalListBox::getModel() { return model; }

//==============================================================================
// Row layout.

int HierarchicalListBox::sectionRowCount(t_hlb_section section) {
    if (!model) return 0;
    const int h = model->isSectionHeaderVisible(section) ? 1 : 0;
    if (!model->isSectionOpen(section)) return h;
    int n = std::max(0, model->getNumRowsForSection(section));
    const int d = model->getSectionDefaultShowingItemCount(section);
    if (d != 0 && !model->sectionShowsAll(section)) n = std::min(n, d);
    return h + n;
}

int HierarchicalListBox::getNumRows() {
    if (!model) return 0;
    int total = 0;
    const int count = model->getNumSections();
    for (int i = 0; i < count; i++) total += sectionRowCount(model->getSectionAtIndex(i));
    return total;
}

bool HierarchicalListBox::locate(int row, Location &where) {
    where = Location();
    if (!model || row < 0) return false;
    int start = 0;
    const int count = model->getNumSections();
    for (int i = 0; i < count; i++) {
        t_hlb_section section = model->getSectionAtIndex(i);
        const int n = sectionRowCount(section);
        if (row < start + n) {
            const int h = model->isSectionHeaderVisible(section) ? 1 : 0;
            where.section = section;
            where.isHeader = h == 1 && row == start;
            where.rowInSection = row - start - h;
            return true;
        }
        start += n;
    }
    return false;
}

void HierarchicalListBox::rowToSectionAndRow(int row, t_hlb_section *section, int *rowInSection,
                                             bool *isHeader) {
    Location where;
    locate(row, where);
    if (section) *section = where.section;
    if (rowInSection) *rowInSection = where.rowInSection;
    if (isHeader) *isHeader = where.isHeader;
}

void HierarchicalListBox::sectionAndRowToRow(t_hlb_section section, int rowInSection, int *row) {
    int answer = 0;
    if (model) {
        int start = 0;
        const int count = model->getNumSections();
        for (int i = 0; i < count; i++) {
            t_hlb_section s = model->getSectionAtIndex(i);
            if (s == section) {
                answer = start + (model->isSectionHeaderVisible(s) ? 1 : 0) + rowInSection;
                break;
            }
            start += sectionRowCount(s);
        }
    }
    if (row) *row = answer;
}

//==============================================================================
// Opening and showing all.

void HierarchicalListBox::setHeaderOpen(t_hlb_section section, bool open) {
    if (!model) return;
    model->sectionSetOpen(section, open);
    model->sectionOpeningChanged(section);
    updateContent();
    repaint();
}

void HierarchicalListBox::toggleHeaderOpen(t_hlb_section section) {
    if (!model) return;
    setHeaderOpen(section, !model->isSectionOpen(section));
}

void HierarchicalListBox::toggleMoreOrLess(t_hlb_section section) {
    if (!model) return;
    model->sectionSetShowsAll(section, !model->sectionShowsAll(section));
    model->sectionShowingAllChanged(section);
    updateContent();
    repaint();
}

void HierarchicalListBox::scrollToSectionHeader(t_hlb_section section) {
    if (!model) return;
    const int m = getNumRows() - getNumRowsOnScreen();
    if (m < 1) {
        setVerticalPosition(0.0);
        return;
    }
    int r = 0;
    sectionAndRowToRow(section, model->isSectionHeaderVisible(section) ? -1 : 0, &r);
    setVerticalPosition((double)r / (double)m);
}

//==============================================================================
// Keyboard selection.

bool HierarchicalListBox::rowIsSelectable(int row) {
    Location where;
    if (!locate(row, where)) return false;
    return !where.isHeader || model->sectionHeaderIsSelectable(where.section);
}

/*
 * How the searches end. Each search visits candidates in one direction; on
 * running off the end it either hands the selection to the top (the model
 * then owns it, e.g. a search field above the list), stops (not circular),
 * or wraps once. Arriving back at the row it started from is a full round:
 * nothing else is selectable, so it stops there too. Together these bound
 * the search to two passes over the rows.
 */
void HierarchicalListBox::selectNext() {
    if (!model) return;
    const int n = getNumRows();
    if (n == 0) return;
    const int current = getSelectedRow(0);
    bool wrapped = false;
    for (int i = current + 1;; i++) {
        if (i >= n) {
            if (!model->getSelectionIsCircular()) return;
            if (model->getTopIsSelectable()) {
                deselectAllRows();
                model->topWasSelected();
                return;
            }
            if (wrapped) return;
            wrapped = true;
            i = 0;
        }
        if (rowIsSelectable(i)) {
            selectRow(i, false, true);
            return;
        }
        if (i == current) return;
    }
}

void HierarchicalListBox::selectPrevious() {
    if (!model) return;
    const int n = getNumRows();
    if (n == 0) return;
    const int current = getSelectedRow(0);
    if (current < 0 && !model->getSelectionIsCircular()) return;
    // With nothing selected the last row is the first candidate; otherwise
    // the search starts by stepping up from the selected row.
    int i = current < 0 ? n - 1 : current;
    bool step = current >= 0;
    bool wrapped = false;
    for (;;) {
        if (step) {
            bool top = false;
            if (i <= 0) {
                top = true;
            } else if (i == 1) {
                // Row 0 is the first section's header when it shows one; one
                // that cannot be selected belongs to the top.
                t_hlb_section first = model->getSectionAtIndex(0);
                if (!model->isSectionHeaderVisible(first) || model->sectionHeaderIsSelectable(first))
                    i = 0;
                else
                    top = true;
            } else {
                i--;
            }
            if (top) {
                if (model->getTopIsSelectable()) {
                    deselectAllRows();
                    model->topWasSelected();
                    return;
                }
                if (!model->getSelectionIsCircular() || wrapped) return;
                wrapped = true;
                i = n - 1;
            }
        }
        step = true;
        if (rowIsSelectable(i)) {
            selectRow(i, false, true);
            return;
        }
        if (i == current) return;
    }
}

juce::SparseSet<int> HierarchicalListBox::transformRows(const juce::SparseSet<int> &rows,
                                                        t_hlb_section *section) {
    juce::SparseSet<int> answer;
    t_hlb_section last = nullptr;
    for (int k = 0; k < rows.getNumRanges(); k++) {
        const juce::Range<int> range = rows.getRange(k);
        Location where;
        locate(range.getStart(), where);
        last = where.section;
        const int b = where.rowInSection;
        answer.addRange({b, std::max(b, b + range.getLength())});
    }
    if (section) *section = last;
    return answer;
}

//==============================================================================
// Painting.

void HierarchicalListBox::paintHeader(t_hlb_section s, juce::Graphics &g, int w, int h, bool selected) {
    if (model->paintSectionHeader(s, g, w, h, selected)) return;
    g.fillAll(model->getSectionHeaderBackgroundColour(s, selected && model->sectionHeaderIsSelectable(s)));
    const bool open = model->isSectionOpen(s);
    model->drawDisclosureTriangle(s, g, w, h, open, selected, false);
    g.setFont(model->getSectionHeaderFont(s));
    g.setColour(model->getSectionHeaderTextColour(s, selected));
    juce::String text = model->getSectionHeaderName(s);
    if (model->getSectionHeaderShowItemCount(s))
        text << " (" << model->getNumRowsForSection(s) << ")";
    g.drawText(text, kHeaderTextX, 0, w - kHeaderTextX, h, juce::Justification::centredLeft, true);
    if (open && model->sectionShowsMoreOrLess(s)) {
        const juce::Font &font = g.getCurrentFont();
        const int room = (w - kHeaderTextX) - font.getStringWidth(text);
        if (font.getStringWidth(model->getSectionHeaderShowMoreText(s)) < room)
            model->drawMoreOrLess(s, g, w, h);
    }
}

void HierarchicalListBox::paintItem(t_hlb_section s, int r, juce::Graphics &g, int w, int h,
                                    bool selected) {
    if (model->paintSectionRowItem(s, r, g, w, h, selected)) return;
    g.fillAll(model->getSectionItemBackgroundColour(s, r, selected));
    const juce::Font font = model->getSectionItemFont(s, r);
    g.setColour(model->getSectionItemTextColour(s, r, selected));
    juce::Image icon;
    juce::String text, detail;
    model->getSectionItem(s, r, icon, nullptr, text, detail);
    if (icon.isValid()) g.drawImageAt(icon, 16, 4);
    const juce::Font bold = font.boldened();
    g.setFont(bold);
    g.drawText(text, kItemTextX, 0, w - kItemTextX, h, juce::Justification::centredLeft, true);
    if (detail.isNotEmpty()) {
        const int x = kItemTextX + bold.getStringWidth(text);
        g.setFont(font);
        g.drawText(" " + detail, x, 0, w - x, h, juce::Justification::centredLeft, true);
    }
}

void HierarchicalListBox::paintListBoxItem(int row, juce::Graphics &g, int width, int height,
                                           bool selected) {
    Location where;
    if (!locate(row, where)) return;
    if (where.isHeader)
        paintHeader(where.section, g, width, height, selected);
    else
        paintItem(where.section, where.rowInSection, g, width, height, selected);
}

void HierarchicalListBox::paint(juce::Graphics &g) {
    juce::ListBox::paint(g);
    paintBackground(g, 0, 0, getWidth(), getHeight());
}

/*
 * The library's viewport fills itself with the background colour whenever
 * that colour is opaque, which would cover the model's background. Kept
 * transparent, it lets paint() above show through; the list box itself
 * still fills every pixel, so its opacity stays true.
 */
void HierarchicalListBox::colourChanged() {
    juce::ListBox::colourChanged();
    getViewport()->setOpaque(false);
}

void HierarchicalListBox::paintBackground(juce::Graphics &g, int x, int y, int width, int height) {
    if (model) model->paintBackground(g, x, y, width, height);
}

//==============================================================================
// Clicks, selection, components and drags, in section terms.

void HierarchicalListBox::listBoxItemClicked(int row, const juce::MouseEvent &e) {
    Location where;
    if (!locate(row, where)) return;
    if (!where.isHeader) {
        model->sectionItemClicked(where.section, where.rowInSection, e);
        return;
    }
    if (model->sectionHeaderClicked(where.section, e)) return;
    if (e.x <= kDisclosureWidth)
        toggleHeaderOpen(where.section);
    else if (model->sectionShowsMoreOrLess(where.section))
        toggleMoreOrLess(where.section);
}

void HierarchicalListBox::listBoxItemDoubleClicked(int row, const juce::MouseEvent &e) {
    Location where;
    if (!locate(row, where)) return;
    if (where.isHeader)
        toggleHeaderOpen(where.section);
    else
        model->sectionItemDoubleClicked(where.section, where.rowInSection, e);
}

juce::Component *HierarchicalListBox::refreshComponentForRow(int row, bool selected,
                                                            juce::Component *existing) {
    Location where;
    // Headers have no component, and neither has a row past the end: the
    // list box would otherwise hold the stale component of a row that went
    // away.
    if (!locate(row, where) || where.isHeader) {
        // The list box hands its row components over here and takes back
        // what is returned: one it is not given back is ours to free.
        delete existing;
        return nullptr;
    }
    return model->refreshComponentForSectionRow(where.section, where.rowInSection, selected, existing);
}

void HierarchicalListBox::selectedRowsChanged(int lastRowSelected) {
    Location where;
    if (!locate(lastRowSelected, where) || where.isHeader) return;
    model->selectedRowsChangedInSection(where.section, where.rowInSection);
}

HierarchicalListBox::Location HierarchicalListBox::itemAt(int row) {
    Location where;
    if (!locate(row, where) || where.isHeader) where = Location();
    return where;
}

void HierarchicalListBox::deleteKeyPressed(int lastRowSelected) {
    if (!model) return;
    const Location where = itemAt(lastRowSelected);
    model->deleteKeyPressed(where.section, where.rowInSection);
}

void HierarchicalListBox::returnKeyPressed(int lastRowSelected) {
    if (!model) return;
    const Location where = itemAt(lastRowSelected);
    model->returnKeyPressed(where.section, where.rowInSection);
}

juce::var HierarchicalListBox::getDragSourceDescription(const juce::SparseSet<int> &rows) {
    if (!model) return {};
    t_hlb_section section = nullptr;
    const juce::SparseSet<int> transformed = transformRows(rows, &section);
    return model->getSectionDragSourceDescription(section, transformed);
}

//==============================================================================
// Keys.

bool HierarchicalListBox::otherKeyPressed(const juce::KeyPress &key, int lastRowSelected) {
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey) {
        selectPrevious();
        return true;
    }
    if (code == juce::KeyPress::downKey) {
        selectNext();
        return true;
    }
    return model && model->otherKeyPressed(key, lastRowSelected);
}

bool HierarchicalListBox::ignoreAllKeyPresses() { return false; }

/*
 * The UI library's list box handles navigation keys itself and drops every
 * other key. Navigation keys are offered to otherKeyPressed first (that is
 * how the arrows skip headers), Return and Delete keep the library's
 * handling when the last selected row is selected, and the rest go to
 * otherKeyPressed. The list's viewport passes unmodified navigation keys up
 * to us, and keys that reach a focused row bubble up here too.
 */
bool HierarchicalListBox::keyPressed(const juce::KeyPress &key) {
    if (ignoreAllKeyPresses()) return false;
    const int last = getLastRowSelected();
    const int code = key.getKeyCode();
    const bool navigation = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey ||
                            code == juce::KeyPress::pageUpKey || code == juce::KeyPress::pageDownKey ||
                            code == juce::KeyPress::homeKey || code == juce::KeyPress::endKey;
    if (navigation) return otherKeyPressed(key, last) || juce::ListBox::keyPressed(key);
    // Return, Delete and Backspace on a selected row (and select-all when
    // several rows may be selected) are the library's; nothing else is.
    if (juce::ListBox::keyPressed(key)) return true;
    return otherKeyPressed(key, last);
}
