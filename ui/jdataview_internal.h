/*
 * The data view's side of its views: what the model asks of a view, and
 * the hook through which the view layer makes one.
 *
 * A view is owned by its box's component in a patcher view, never by the
 * data view; the data view only keeps the list of views it broadcasts to.
 *
 * Used by: ui/jdataview.cpp, the data view component (later), tests.
 */
#ifndef KIVO_UI_JDATAVIEW_INTERNAL_H
#define KIVO_UI_JDATAVIEW_INTERNAL_H

#include "kivo/jdataview.h"

namespace kivo::ui {

// A viewer box's three colour attributes (red, green, blue, alpha) as its
// data view's alternating row colours and selection colour.
inline void jdataview_setrowcolours(t_jdataview *dv, const double row1[4], const double row2[4],
                                    const double select[4]) {
    if (!dv) return;
    t_jrgba c1{row1[0], row1[1], row1[2], row1[3]}, c2{row2[0], row2[1], row2[2], row2[3]},
        sel{select[0], select[1], select[2], select[3]};
    jdataview_setrowcolor1(dv, &c1);
    jdataview_setrowcolor2(dv, &c2);
    jdataview_setselectcolor(dv, &sel);
}

class DataViewPeer {
public:
    virtual ~DataViewPeer() = default;
    // Every model change, by name; the model then notifies the data view's
    // attached objects with the same message and data.
    virtual void handleNotification(t_jdataview *dv, t_symbol *msg, void *data) = 0;
    // The patcher view the view was made for.
    virtual t_object *patcherView() const = 0;
    // The component the box's component takes as its content (a
    // juce::Component), or null.
    virtual void *component() { return nullptr; }
    // False when no box component took the component (the box does not
    // show in that patcher view); the view is then dropped.
    virtual bool isPlaced() { return true; }
    virtual void patchervis(t_object *pv) { (void)pv; }
    virtual void patcherinvis() {}
    virtual void obscuring() {}
    // A null-terminated array (malloc) of the selected row ids, or null.
    virtual void **getSelection() { return nullptr; }
    virtual long selectedRowCount() { return 0; }
    virtual void selectNone() {}
    virtual void selectAll() {}
    virtual void selectRow(void *rowid) { (void)rowid; }
    virtual long sortColumnId() { return 0; }
    // The header's column ids in header order, hidden ones included; -1
    // past the end.
    virtual long headerColumnCount() { return 0; }
    virtual long headerColumnId(long index) { (void)index; return -1; }
    virtual void setScrollVisible(bool vertical, bool horizontal) { (void)vertical; (void)horizontal; }
    virtual bool getScrollValues(bool horizontal, double *rangestart, double *rangeend, double *start,
                                 double *size) {
        (void)horizontal, (void)rangestart, (void)rangeend, (void)start, (void)size;
        return false;
    }
    virtual void setScrollValues(bool horizontal, double start, double size) {
        (void)horizontal, (void)start, (void)size;
    }
    virtual void scrollToCell(void *rowid, t_jcolumn *column) { (void)rowid, (void)column; }
    virtual void scrollToSection(t_jdataview_section *s) { (void)s; }
    virtual bool enableCellTextMenu(bool flag) { (void)flag; return false; }
    virtual void cellCut() {}
    virtual void cellCopy() {}
    virtual void cellPaste() {}
};

// Set by the view layer at start-up; null until then, when no view can be
// shown and jdataview_patchervis answers -1.
using DataViewFactory = DataViewPeer *(*)(t_jdataview *dv);
KIVO_INTERNAL void jdataview_setviewfactory(DataViewFactory factory);

// Steps of showing a view after it is made and placed: bring it in line
// with the model, register it, apply the scroll bars and a pending sort.
KIVO_INTERNAL void jdataview_attachview(t_jdataview *dv, DataViewPeer *view);
// Withdraw a view (without asking its patcherinvis).
KIVO_INTERNAL void jdataview_detachview(t_jdataview *dv, DataViewPeer *view);
KIVO_INTERNAL long jdataview_numviews(t_jdataview *dv);

} // namespace kivo::ui

extern "C" {
KIVO_INTERNAL void jdataview_initclass(void);
}

#endif
