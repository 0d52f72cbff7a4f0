/*
 * The cell editor base: see datatablecomponent.h.
 *
 * The mouse: the view's list box already follows the pointer from cell to
 * cell, over editors and their children too, so an editor's own reports
 * are kept to what the list box cannot tell apart: an entry counts only
 * for a cell the view does not already hold as hovered, and an exit only
 * when the pointer has left the editor's area (not when it moved onto one
 * of the editor's children).
 */
#include "patcherview/datatablecomponent.h"

#include "patcherview/dataviewcomponent.h"

void DataTableMouseListener::mouseEnter(const juce::MouseEvent &e) {
    if (e.eventComponent != cell) cell->mouseEnter(e.getEventRelativeTo(cell));
}

void DataTableMouseListener::mouseExit(const juce::MouseEvent &e) {
    if (e.eventComponent != cell) cell->mouseExit(e.getEventRelativeTo(cell));
}

DataTableComponent::DataTableComponent(DataViewComponent &o, long f, t_symbol *opts)
    : owner(o), flags(static_cast<int>(f)), mouseListener(std::make_unique<DataTableMouseListener>(this)),
      lastEditorDismissal(juce::Time::getApproximateMillisecondCounter()), options(opts ? opts : gensym("")) {
    addMouseListener(mouseListener.get(), true);
}

DataTableComponent::~DataTableComponent() {
    removeMouseListener(mouseListener.get());
    deleteAllChildren();
}

void DataTableComponent::notifyClicked() { owner.notifySectionCellClicked(section, row, column); }

void DataTableComponent::notifyContextualClicked() {
    owner.notifySectionCellContextualClicked(section, row, column);
}

void DataTableComponent::mouseEnter(const juce::MouseEvent &e) {
    if (owner.hoverSection == section && owner.hoverRow == row && owner.hoverColumn == column) return;
    owner.mouseEnteredSectionCell(section, row, column, e);
}

void DataTableComponent::mouseExit(const juce::MouseEvent &e) {
    if (getLocalBounds().contains(e.getEventRelativeTo(this).getPosition())) return;
    owner.mouseExitedSectionCell(section, row, column, e);
}

void DataTableComponent::paint(juce::Graphics &g) {
    if (owner.shouldDrawBottomLine(section, row, column)) g.fillRect(0, getHeight() - 1, getWidth(), 1);
}

void DataTableComponent::setSectionRowAndColumn(void *s, int r, int c) {
    section = s;
    row = r;
    column = c;
    setState();
}

void DataTableComponent::calculateScreenRect(juce::Rectangle<int> &rect, int itemIndex, int xOffset,
                                             int fontHeight, int headerCount) {
    if (itemIndex == -1) return;
    const int standard = static_cast<int>(1.6 * fontHeight);
    int itemWidth = 0, itemHeight = 0;
    juce::LookAndFeel::getDefaultLookAndFeel().getIdealPopupMenuItemSize("Foo", false, standard, itemWidth,
                                                                         itemHeight);
    rect.setX(rect.getX() + xOffset);
    rect.setY(rect.getY() +
              static_cast<int>(-(itemIndex * itemHeight) - (fontHeight * 0.5 * headerCount + 2)));
    rect.setHeight(1);
}

void DataTableComponent::drawArrows(juce::Graphics &g, int x) {
    const float h = static_cast<float>(getHeight());
    const float m = h * 0.5f;
    const float fx = static_cast<float>(x);
    juce::Path p;
    p.addTriangle(fx, m - 0.1f * h, fx + 0.26f * h, m - 0.1f * h, fx + 0.13f * h, m - 0.3f * h);
    p.addTriangle(fx, m + 0.1f * h, fx + 0.26f * h, m + 0.1f * h, fx + 0.13f * h, m + 0.3f * h);
    g.setColour(juce::Colours::white.withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
    g.fillPath(p);
}

void DataTableComponent::labelWentAway() { lastEditorDismissal = juce::Time::getApproximateMillisecondCounter(); }

bool DataTableComponent::labelJustWentAway() const {
    return juce::Time::getApproximateMillisecondCounter() - lastEditorDismissal < 50;
}
