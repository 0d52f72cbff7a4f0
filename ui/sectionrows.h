/*
 * The flat rows of a sectioned list, shared by the sectioned list box
 * (HierarchicalListBox) and the sectioned table (HierarchicalTableListBox).
 *
 * Invariants:
 * - A section takes 1 row for its header when the header is visible and,
 *   while it is open, its rows, limited to its default showing count
 *   (when that is above 0) unless it shows all. Its header is row -1.
 * - Nothing is cached: every answer walks the model's sections afresh, so
 *   a model may change its sections at any time as long as the list's
 *   updateContent() follows. Sections are opaque and never dereferenced.
 * - Counts the model gives below 0 count as 0, and totals stop at INT_MAX.
 * - The selection searches end after at most one wrap, so a list with no
 *   selectable row cannot loop.
 *
 * The model M is either list's model; both answer, under the same names:
 * getNumSections, getSectionAtIndex, isSectionHeaderVisible, isSectionOpen,
 * getNumRowsForSection, getSectionDefaultShowingItemCount, sectionShowsAll,
 * sectionHeaderIsSelectable and topWasSelected.
 *
 * C++ only; JUCE must be on the include path. Main thread only.
 */
#ifndef KIVO_UI_SECTIONROWS_H
#define KIVO_UI_SECTIONROWS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <climits>

namespace sectionrows {

/* Where a flat row lies: no section, row -1 and not a header outside. */
struct Location {
    void *section = nullptr;
    int rowInSection = -1;
    bool isHeader = false;
};

/* The header (when visible) and the shown rows of the section. */
template <class M>
int rowCount(M &m, void *section) {
    const int h = m.isSectionHeaderVisible(section) ? 1 : 0;
    if (!m.isSectionOpen(section)) return h;
    int n = std::max(0, m.getNumRowsForSection(section));
    const int d = m.getSectionDefaultShowingItemCount(section);
    if (d > 0 && !m.sectionShowsAll(section)) n = std::min(n, d);
    return n > INT_MAX - h ? INT_MAX : h + n;
}

template <class M>
int totalRows(M &m) {
    long long total = 0;
    const int count = m.getNumSections();
    for (int i = 0; i < count && total < INT_MAX; i++) total += rowCount(m, m.getSectionAtIndex(i));
    return (int)std::min<long long>(total, INT_MAX);
}

/* True when row lies in a section; fills where either way. */
template <class M>
bool locate(M &m, int row, Location &where) {
    where = Location();
    if (row < 0) return false;
    long long start = 0;
    const int count = m.getNumSections();
    for (int i = 0; i < count; i++) {
        void *section = m.getSectionAtIndex(i);
        const int n = rowCount(m, section);
        if (row < start + n) {
            const int h = m.isSectionHeaderVisible(section) ? 1 : 0;
            where.section = section;
            where.isHeader = h == 1 && row == start;
            where.rowInSection = (int)(row - start) - h;
            return true;
        }
        start += n;
    }
    return false;
}

/* The flat row of rowInSection (-1: the header) of section: false, and
   row 0, when the model has no such section. The row is not checked. */
template <class M>
bool flatRow(M &m, void *section, int rowInSection, int &row) {
    row = 0;
    long long start = 0;
    const int count = m.getNumSections();
    for (int i = 0; i < count; i++) {
        void *s = m.getSectionAtIndex(i);
        if (s == section) {
            const long long r = start + (m.isSectionHeaderVisible(s) ? 1 : 0) + rowInSection;
            row = (int)std::clamp<long long>(r, INT_MIN, INT_MAX);
            return true;
        }
        start += rowCount(m, s);
    }
    return false;
}

/* The first flat row of section (its header's, or its first row's when the
   header is hidden): false, and start 0, when the model has no such
   section; nothing is asked about a section the model does not have. */
template <class M>
bool sectionStart(M &m, void *section, int &start) {
    start = 0;
    long long at = 0;
    const int count = m.getNumSections();
    for (int i = 0; i < count; i++) {
        void *s = m.getSectionAtIndex(i);
        if (s == section) {
            start = (int)std::min<long long>(at, INT_MAX);
            return true;
        }
        at += rowCount(m, s);
    }
    return false;
}

/* As flatRow, and true only for a row the section shows: its visible
   header (-1) or one of its shown rows. */
template <class M>
bool shownRow(M &m, void *section, int rowInSection, int &row) {
    if (!flatRow(m, section, rowInSection, row)) return false;
    const int h = m.isSectionHeaderVisible(section) ? 1 : 0;
    return rowInSection >= -h && rowInSection < rowCount(m, section) - h;
}

/* Each range of flat rows mapped into rows of the section of the range's
   start; section is that of the last range (null for an empty set). */
template <class M>
juce::SparseSet<int> transform(M &m, const juce::SparseSet<int> &rows, void **section) {
    juce::SparseSet<int> answer;
    void *last = nullptr;
    for (int k = 0; k < rows.getNumRanges(); k++) {
        const juce::Range<int> range = rows.getRange(k);
        Location where;
        locate(m, range.getStart(), where);
        last = where.section;
        const int b = where.rowInSection;
        answer.addRange({b, std::max(b, b + range.getLength())});
    }
    if (section) *section = last;
    return answer;
}

template <class M>
bool rowIsSelectable(M &m, int row) {
    Location where;
    if (!locate(m, row, where)) return false;
    return !where.isHeader || m.sectionHeaderIsSelectable(where.section);
}

/* How the keyboard selection treats the ends of the list. */
struct SelectionRules {
    bool circular = false;      // wraps from the last row to the first and back
    bool topSelectable = false; // running off an end hands the selection to the top
};

/*
 * How the searches end. Each search visits candidates in one direction; on
 * running off the end it either hands the selection to the top (the model
 * then owns it, e.g. a search field above the list), stops (not circular),
 * or wraps once. Arriving back at the row it started from is a full round:
 * nothing else is selectable, so it stops there too. Together these bound
 * the search to two passes over the rows.
 */
template <class M>
void selectNext(M &m, juce::ListBox &list, SelectionRules rules) {
    const int n = totalRows(m);
    if (n == 0) return;
    const int current = list.getSelectedRow(0);
    bool wrapped = false;
    for (int i = current + 1;; i++) {
        if (i >= n) {
            if (!rules.circular) return;
            if (rules.topSelectable) {
                list.deselectAllRows();
                m.topWasSelected();
                return;
            }
            if (wrapped) return;
            wrapped = true;
            i = 0;
        }
        if (rowIsSelectable(m, i)) {
            list.selectRow(i, false, true);
            return;
        }
        if (i == current) return;
    }
}

template <class M>
void selectPrevious(M &m, juce::ListBox &list, SelectionRules rules) {
    const int n = totalRows(m);
    if (n == 0) return;
    const int current = list.getSelectedRow(0);
    if (current < 0 && !rules.circular) return;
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
                void *first = m.getSectionAtIndex(0);
                if (!m.isSectionHeaderVisible(first) || m.sectionHeaderIsSelectable(first))
                    i = 0;
                else
                    top = true;
            } else {
                i--;
            }
            if (top) {
                if (rules.topSelectable) {
                    list.deselectAllRows();
                    m.topWasSelected();
                    return;
                }
                if (!rules.circular || wrapped) return;
                wrapped = true;
                i = n - 1;
            }
        }
        step = true;
        if (rowIsSelectable(m, i)) {
            list.selectRow(i, false, true);
            return;
        }
        if (i == current) return;
    }
}

/* The vertical position that shows the section's header (its first row
   when the header is hidden) at the top: 0 when the list fits. */
template <class M>
double headerPosition(M &m, juce::ListBox &list, int numRows, void *section) {
    const int mRows = numRows - list.getNumRowsOnScreen();
    if (mRows < 1) return 0.0;
    int r = 0;
    sectionStart(m, section, r);
    return (double)r / (double)mRows;
}

/*
 * The key handling both lists add to the UI library's list box, which
 * handles navigation keys itself and drops every other key. Navigation
 * keys are offered to otherKeyPressed first (that is how the arrows skip
 * headers), Return, Delete and select-all keep the library's handling
 * when the last selected row is selected, and the rest go to
 * otherKeyPressed. The list's viewport passes unmodified navigation keys
 * up to the list, and keys that reach a focused row bubble up there too.
 * L is the list: it answers ignoreAllKeyPresses and otherKeyPressed.
 */
template <class L>
bool keyPressed(L &list, const juce::KeyPress &key) {
    if (list.ignoreAllKeyPresses()) return false;
    const int last = list.getLastRowSelected();
    const int code = key.getKeyCode();
    const bool navigation = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey ||
                            code == juce::KeyPress::pageUpKey || code == juce::KeyPress::pageDownKey ||
                            code == juce::KeyPress::homeKey || code == juce::KeyPress::endKey;
    if (navigation) return list.otherKeyPressed(key, last) || list.juce::ListBox::keyPressed(key);
    if (list.juce::ListBox::keyPressed(key)) return true;
    return list.otherKeyPressed(key, last);
}

} // namespace sectionrows

#endif
