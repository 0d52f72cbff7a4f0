/*
 * The sectioned list box and the defaults of its model.
 *
 * Invariants:
 * - Rows are mapped to sections, and the keyboard selection searches, as
 *   ui/sectionrows.h describes (shared with the sectioned table).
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
// Header text starts at this x, to the right of the default disclosure triangle, which spans x 9
// to 18 when open and x 10 to 17 when closed.
constexpr int kHeaderTextX = 26;
// Item text sits further in than header text; an item's icon is drawn with its left edge at x 16,
// so the text begins 20 pixels right of that edge.
constexpr int kItemTextX = 36;
// The default header and item fonts both use this height; paintItem draws the main text in a
// boldened copy of the item font.
constexpr float kDefaultFontHeight = 13.0f;

// A null system font name becomes an empty string before fromUTF8 sees it, so the library's answer
// is never dereferenced when it is null.
juce::Font list_system_font(int style) {
    const char *name = ui_systemfontname();
    return juce::Font(juce::String::fromUTF8(name ? name : ""), kDefaultFontHeight, style);
}

// str_tr's C result is read as UTF-8; here it only labels the "Show More" / "Show Less" switch.
juce::String translated(const char *text) { return juce::String::fromUTF8(str_tr(text)); }

} // namespace

//==============================================================================
// The model's defaults.

int HierarchicalListBoxModel::getNumSections() { return 0; }
// Together with getNumSections answering 0, these defaults make a model that overrides nothing an
// empty list: no sections, closed, no visible headers, no rows.
t_hlb_section HierarchicalListBoxModel::getSectionAtIndex(int) { return nullptr; }
bool HierarchicalListBoxModel::sectionHeaderIsSelectable(t_hlb_section) { return false; }
bool HierarchicalListBoxModel::isSectionOpen(t_hlb_section) { return false; }
void HierarchicalListBoxModel::sectionSetOpen(t_hlb_section, bool) {}
bool HierarchicalListBoxModel::sectionShowsAll(t_hlb_section) { return false; }
void HierarchicalListBoxModel::sectionSetShowsAll(t_hlb_section, bool) {}
bool HierarchicalListBoxModel::isSectionHeaderVisible(t_hlb_section) { return false; }
void HierarchicalListBoxModel::topWasSelected() {}
int HierarchicalListBoxModel::getNumRowsForSection(t_hlb_section) { return 0; }

// The switch is offered only when the default count actually hides rows: with the default of 20, a
// section of 25 rows gets it, one of 20 does not, and a default of 0 never does.
bool HierarchicalListBoxModel::sectionShowsMoreOrLess(t_hlb_section section) {
    const int d = getSectionDefaultShowingItemCount(section);
    return d != 0 && getNumRowsForSection(section) > d;
}

juce::String HierarchicalListBoxModel::getSectionHeaderName(t_hlb_section) { return {}; }
// Item rows shown per section until the user asks for all; sectionShowsMoreOrLess compares the
// section's row count against this.
int HierarchicalListBoxModel::getSectionDefaultShowingItemCount(t_hlb_section) { return 20; }

juce::String HierarchicalListBoxModel::getSectionHeaderShowMoreText(t_hlb_section section) {
    // The label names what a click would do: while all rows show, it offers to show less.
    return translated(sectionShowsAll(section) ? "Show Less" : "Show More");
}

bool HierarchicalListBoxModel::getSectionHeaderShowItemCount(t_hlb_section) { return true; }
juce::Image HierarchicalListBoxModel::getSectionHeaderIcon(t_hlb_section) { return {}; }
juce::Font HierarchicalListBoxModel::getSectionHeaderFont(t_hlb_section) {
    return list_system_font(juce::Font::bold);
}

void HierarchicalListBoxModel::getSectionItem(t_hlb_section, int, juce::Image &icon, juce::Image *,
                                              juce::String &text, juce::String &detail) {
    // Each out argument except secondIcon is reset, so a caller gets an invalid image and empty
    // strings rather than whatever the arguments held before.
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
    // m is the row's vertical centre. With height 20, m is 10: the open triangle has its base at y
    // 6 and points down to y 14, and the closed one spans y 5.5 to 14.5 and points right to x 17.
    const float m = (float)height * 0.5f;
    juce::Path p;
    if (open)
        p.addTriangle(9.0f, m - 4.0f, 13.5f, m + 4.0f, 18.0f, m - 4.0f);
    else
        p.addTriangle(10.0f, m - 4.5f, 17.0f, m, 10.0f, m + 4.5f);
    // The triangle uses the header text colour with the raw selected flag, as the text does, while
    // paintHeader picks the background with selected only when the header is selectable.
    g.setColour(getSectionHeaderTextColour(section, selected));
    g.fillPath(p);
}

void HierarchicalListBoxModel::drawMoreOrLess(t_hlb_section section, juce::Graphics &g, int width,
                                              int height) {
    const juce::String t = getSectionHeaderShowMoreText(section);
    const int tw = g.getCurrentFont().getStringWidth(t);
    // The switch is right-aligned by hand: with width 200 and text 60 px wide, the box runs from x
    // 135 to 200 and the left-justified text ends 5 px short of the edge.
    g.drawText(t, width - tw - 5, 0, tw + 5, height, juce::Justification::centredLeft, true);
}

juce::Component *HierarchicalListBoxModel::refreshComponentForSectionRow(t_hlb_section, int, bool,
                                                                         juce::Component *) {
    // Without a component the item row is drawn by paintItem alone.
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
    // The stripes follow the row inside its section, as paintItem passes it, so every section
    // starts with a whitesmoke row.
    return (row & 1) ? juce::Colours::white : juce::Colours::whitesmoke;
}

int HierarchicalListBoxModel::getRowHeight() { return 20; }
bool HierarchicalListBoxModel::otherKeyPressed(const juce::KeyPress &, int) { return false; }
void HierarchicalListBoxModel::deleteKeyPressed(t_hlb_section, int) {}
void HierarchicalListBoxModel::returnKeyPressed(t_hlb_section, int) {}
// The selection rules are read anew on every selectNext and selectPrevious call, so a model may
// change them at any time.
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
    // The base was built without a model; the list box itself is installed here and answers every
    // ListBoxModel call by translating flat rows into section terms.
    setModel(this);
    // With a null model the base's own row height stays.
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
    // A null model counts as an empty list here and in every method below; the counts come from
    // sectionrows walking the model's sections.
    return model ? sectionrows::rowCount(*model, section) : 0;
}

int HierarchicalListBox::getNumRows() { return model ? sectionrows::totalRows(*model) : 0; }

bool HierarchicalListBox::locate(int row, Location &where) {
    where = Location();
    return model && sectionrows::locate(*model, row, where);
}

void HierarchicalListBox::rowToSectionAndRow(int row, t_hlb_section *section, int *rowInSection,
                                             bool *isHeader) {
    Location where;
    // The answer of locate is not needed: on failure where stays reset, which gives the out
    // pointers the values for a row outside every section.
    locate(row, where);
    if (section) *section = where.section;
    if (rowInSection) *rowInSection = where.rowInSection;
    if (isHeader) *isHeader = where.isHeader;
}

void HierarchicalListBox::sectionAndRowToRow(t_hlb_section section, int rowInSection, int *row) {
    // answer stays 0 when there is no model or the section is not found, which a caller cannot
    // tell apart from flat row 0.
    int answer = 0;
    if (model) sectionrows::flatRow(*model, section, rowInSection, answer);
    if (row) *row = answer;
}

//==============================================================================
// Opening and showing all.

void HierarchicalListBox::setHeaderOpen(t_hlb_section section, bool open) {
    if (!model) return;
    // The new state is stored before the model is told, so sectionOpeningChanged already sees it;
    // updateContent then counts the rows again so the section's items appear or vanish.
    model->sectionSetOpen(section, open);
    model->sectionOpeningChanged(section);
    updateContent();
    repaint();
}

void HierarchicalListBox::toggleHeaderOpen(t_hlb_section section) {
    if (!model) return;
    // The current state comes from the model each time; the list box keeps none.
    setHeaderOpen(section, !model->isSectionOpen(section));
}

void HierarchicalListBox::toggleMoreOrLess(t_hlb_section section) {
    if (!model) return;
    // As with opening: store, notify, then recount so the hidden rows past the default count
    // appear or go.
    model->sectionSetShowsAll(section, !model->sectionShowsAll(section));
    model->sectionShowingAllChanged(section);
    updateContent();
    repaint();
}

void HierarchicalListBox::scrollToSectionHeader(t_hlb_section section) {
    if (!model) return;
    // The header's scroll position depends on the current row count, so it is worked out after any
    // opening or closing has been applied.
    setVerticalPosition(sectionrows::headerPosition(*model, *this, getNumRows(), section));
}

//==============================================================================
// Keyboard selection.

void HierarchicalListBox::selectNext() {
    if (model)
        sectionrows::selectNext(*model, *this, {model->getSelectionIsCircular(), model->getTopIsSelectable()});
}

void HierarchicalListBox::selectPrevious() {
    if (model)
        sectionrows::selectPrevious(*model, *this,
                                    {model->getSelectionIsCircular(), model->getTopIsSelectable()});
}

juce::SparseSet<int> HierarchicalListBox::transformRows(const juce::SparseSet<int> &rows,
                                                        t_hlb_section *section) {
    // Without a model the out section is still written, as null, as for an empty set.
    if (!model) {
        if (section) *section = nullptr;
        return {};
    }
    return sectionrows::transform(*model, rows, section);
}

//==============================================================================
// Painting.

void HierarchicalListBox::paintHeader(t_hlb_section s, juce::Graphics &g, int w, int h, bool selected) {
    // A model that paints the header itself skips all default drawing, the switch included.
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
    // The switch is drawn in the header font set above, and only when it fits beside the text:
    // with w 200 and text 100 px wide, room is 200 - 26 - 100 = 74, so a 70 px switch is drawn and
    // a 74 px one is not.
    if (open && model->sectionShowsMoreOrLess(s)) {
        const juce::Font &font = g.getCurrentFont();
        const int room = (w - kHeaderTextX) - font.getStringWidth(text);
        if (font.getStringWidth(model->getSectionHeaderShowMoreText(s)) < room)
            model->drawMoreOrLess(s, g, w, h);
    }
}

void HierarchicalListBox::paintItem(t_hlb_section s, int r, juce::Graphics &g, int w, int h,
                                    bool selected) {
    // A model that paints the item itself skips the background, icon and text drawn here.
    if (model->paintSectionRowItem(s, r, g, w, h, selected)) return;
    g.fillAll(model->getSectionItemBackgroundColour(s, r, selected));
    const juce::Font font = model->getSectionItemFont(s, r);
    g.setColour(model->getSectionItemTextColour(s, r, selected));
    juce::Image icon;
    juce::String text, detail;
    // No second icon is ever asked for.
    model->getSectionItem(s, r, icon, nullptr, text, detail);
    // The icon is drawn at its own size at (16, 4), not scaled to the row height.
    if (icon.isValid()) g.drawImageAt(icon, 16, 4);
    const juce::Font bold = font.boldened();
    g.setFont(bold);
    g.drawText(text, kItemTextX, 0, w - kItemTextX, h, juce::Justification::centredLeft, true);
    if (detail.isNotEmpty()) {
        // The detail follows the bold text directly, in the plain font after a space: bold text 30
        // px wide puts the detail at x 66.
        const int x = kItemTextX + bold.getStringWidth(text);
        g.setFont(font);
        g.drawText(" " + detail, x, 0, w - x, h, juce::Justification::centredLeft, true);
    }
}

void HierarchicalListBox::paintListBoxItem(int row, juce::Graphics &g, int width, int height,
                                           bool selected) {
    Location where;
    // A row that locate cannot place is left unpainted.
    if (!locate(row, where)) return;
    if (where.isHeader)
        paintHeader(where.section, g, width, height, selected);
    else
        paintItem(where.section, where.rowInSection, g, width, height, selected);
}

void HierarchicalListBox::paint(juce::Graphics &g) {
    // paint runs before the children are drawn, so the model's background lies over the base's
    // fill and under the viewport's rows.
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
    // With no model nothing is drawn here and the base's fill shows.
    if (model) model->paintBackground(g, x, y, width, height);
}

//==============================================================================
// Clicks, selection, components and drags, in section terms.

void HierarchicalListBox::listBoxItemClicked(int row, const juce::MouseEvent &e) {
    Location where;
    if (!locate(row, where)) return;
    if (!where.isHeader) {
        // Item clicks go straight to the model; only headers toggle anything.
        model->sectionItemClicked(where.section, where.rowInSection, e);
        return;
    }
    // The model can claim the click first. Otherwise a click at x <= 17 opens or closes the
    // section, and a click anywhere further right toggles showing all when the switch applies: x
    // 10 toggles opening, x 100 toggles Show More.
    if (model->sectionHeaderClicked(where.section, e)) return;
    if (e.x <= kDisclosureWidth)
        toggleHeaderOpen(where.section);
    else if (model->sectionShowsMoreOrLess(where.section))
        toggleMoreOrLess(where.section);
}

void HierarchicalListBox::listBoxItemDoubleClicked(int row, const juce::MouseEvent &e) {
    Location where;
    if (!locate(row, where)) return;
    // A double click on a header always toggles opening; the model's sectionHeaderDoubleClicked is
    // not asked.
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
    // existing goes to the model, which by the model's rule deletes it when it answers a different
    // component.
    return model->refreshComponentForSectionRow(where.section, where.rowInSection, selected, existing);
}

void HierarchicalListBox::selectedRowsChanged(int lastRowSelected) {
    Location where;
    // The model hears only of item rows; a header or unplaced row selection is not reported.
    if (!locate(lastRowSelected, where) || where.isHeader) return;
    model->selectedRowsChangedInSection(where.section, where.rowInSection);
}

HierarchicalListBox::Location HierarchicalListBox::itemAt(int row) {
    Location where;
    // Headers map to the empty location too, so delete and return on a header reach the model as a
    // null section and row -1.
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
    // Only the section of the last range is handed on with the mapped rows.
    const juce::SparseSet<int> transformed = transformRows(rows, &section);
    return model->getSectionDragSourceDescription(section, transformed);
}

//==============================================================================
// Keys.

bool HierarchicalListBox::otherKeyPressed(const juce::KeyPress &key, int lastRowSelected) {
    const int code = key.getKeyCode();
    // Up and down are always consumed here and never reach the model's otherKeyPressed; every
    // other key goes to the model, and is unhandled when there is none.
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

// Keys are handled by sectionrows::keyPressed with this list box, not by calling the base's
// keyPressed.
bool HierarchicalListBox::keyPressed(const juce::KeyPress &key) { return sectionrows::keyPressed(*this, key); }
