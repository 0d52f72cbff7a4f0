/*
 * The data view component: see dataviewcomponent.h.
 *
 * Everything shown is asked of the data view and its client at paint
 * time; the component keeps only what the list box needs between paints
 * (row height, cell font, the hovered cell, the type-ahead text). Header
 * columns carry the model's column ids, so a header column id is also the
 * column's identity in every client question.
 */
#include "patcherview/dataviewcomponent.h"

#include "kivo/atomarray.h"
#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/jdrag.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/post.h"
#include "kivo/stringobj.h"
#include "kivo/sysmem.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/datatablecomponent.h"
#include "patcherview/infobutton.h"
#include "patcherview/zoom.h"
#include "ui/characterheightfont.h"
#include "ui/jdataview_client.h"
#include "ui/jdataview_record.h"
#include "ui/ui_hooks.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Converts the program's colour, four doubles on a 0 to 1 scale, to the UI library's colour by
// narrowing each part to float; for example {1, 0.5, 0, 1} becomes opaque orange.
juce::Colour to_colour(const t_jrgba &c) {
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

// Rounds half away from zero (std::lround), so 2.5 gives 3 and -2.5 gives -3, then narrows to int.
// Every model double that becomes pixels here (row height, header height, auto-sized width) goes
// through it.
int round_int(double v) { return static_cast<int>(std::lround(v)); }

// The notifications a view knows, looked up once.
struct Notes {
    // Each field holds the interned symbol of one notification name, so handleNotification can
    // match an incoming message by comparing pointers instead of strings.
    t_symbol *update, *insetchanged, *numrowschanged, *columnadded, *columnadded_hidden, *columndeleted,
        *columnnamechanged, *rowheightchanged, *columnwidthchanged, *columnminmaxchanged, *hideablechanged,
        *visibilitychanged, *sortablechanged, *draggablechanged, *fontnamechanged, *fontsizechanged,
        *canselectchanged, *showrow, *selectcell, *onecellchanged, *columnchanged, *rowchanged, *cellschanged,
        *rowcolorchanged, *sortcolumn, *resort, *rowenabled, *cellenabled, *editcell, *keyfocuschanged,
        *borderchanged, *wantfree, *showallcolumns, *usecharheight, *columnheaderheightchanged;
    // Every field is interned from its own name except onecellchanged, whose symbol is
    // "1cellchanged".
    Notes()
        : update(gensym("update")), insetchanged(gensym("insetchanged")), numrowschanged(gensym("numrowschanged")),
          columnadded(gensym("columnadded")), columnadded_hidden(gensym("columnadded_hidden")),
          columndeleted(gensym("columndeleted")), columnnamechanged(gensym("columnnamechanged")),
          rowheightchanged(gensym("rowheightchanged")), columnwidthchanged(gensym("columnwidthchanged")),
          columnminmaxchanged(gensym("columnminmaxchanged")), hideablechanged(gensym("hideablechanged")),
          visibilitychanged(gensym("visibilitychanged")), sortablechanged(gensym("sortablechanged")),
          draggablechanged(gensym("draggablechanged")), fontnamechanged(gensym("fontnamechanged")),
          fontsizechanged(gensym("fontsizechanged")), canselectchanged(gensym("canselectchanged")),
          showrow(gensym("showrow")), selectcell(gensym("selectcell")), onecellchanged(gensym("1cellchanged")),
          columnchanged(gensym("columnchanged")), rowchanged(gensym("rowchanged")),
          cellschanged(gensym("cellschanged")), rowcolorchanged(gensym("rowcolorchanged")),
          sortcolumn(gensym("sortcolumn")), resort(gensym("resort")), rowenabled(gensym("rowenabled")),
          cellenabled(gensym("cellenabled")), editcell(gensym("editcell")),
          keyfocuschanged(gensym("keyfocuschanged")), borderchanged(gensym("borderchanged")),
          wantfree(gensym("wantfree")), showallcolumns(gensym("showallcolumns")),
          usecharheight(gensym("usecharheight")), columnheaderheightchanged(gensym("columnheaderheightchanged")) {}
};

const Notes &notes() {
    // A function-local static is built on the first call, and C++ makes that first build happen
    // once, so gensym runs once for the whole process rather than once per notification.
    static const Notes n;
    return n;
}

// The enable flag a "rowenabled" or "cellenabled" carries after its cell.
long enable_flag(void *data) { return static_cast<long *>(data)[3]; }

// The editor factory set by setCellEditorMaker, shared by every view in the process. While it is
// null, newCustomComponent makes nothing and refreshComponentForSectionCell gives the list box no
// component for any cell.
DataViewComponent::CellEditorMaker s_editor_maker = nullptr;

} // namespace

// ---- the click screen

DataViewClickScreenComponent::DataViewClickScreenComponent(DataViewComponent *v, t_object *o) : view(v), owner(o) {
    // Clicks on the screen itself are taken, but its children get none (the second argument is
    // false), so every click lands in mouseDown below.
    setInterceptsMouseClicks(true, false);
}

DataViewClickScreenComponent::~DataViewClickScreenComponent() {
    // The screen takes itself out of its parent so the parent keeps no pointer to a deleted child;
    // the view's unique_ptr is what deletes it.
    if (juce::Component *parent = getParentComponent()) parent->removeChildComponent(this);
}

void DataViewClickScreenComponent::mouseDown(const juce::MouseEvent &) {
    // The owner is only told that the screen was clicked, by the "clickinscreen" message; the
    // position and modifiers of the event are not passed on.
    if (owner) object_method(owner, gensym("clickinscreen"));
}

// ---- making and showing

DataViewComponent::DataViewComponent(t_jdataview *dv) : DragRecipient(nullptr), dataview(dv) {
    // The drag recipient base gets a null component in the initialiser list and is pointed at this
    // view here, in the body.
    setRecipientComponent(this);
    // The font name starts as the system font; patchervis sets it again, and a "fontnamechanged"
    // notification replaces it with the data view's own font name.
    fontName = ui_systemfontsym();
}

DataViewComponent::~DataViewComponent() {
    // patcherinvis runs first, while the list box still exists: it drops the canvas and header
    // listeners and closes any open pop-up editor.
    patcherinvis();
    // A view deleted by its box before the data view withdrew it must not
    // stay in the data view's list of views.
    if (dataview) kivo::ui::jdataview_detachview(dataview, this);
    // The click screen and info button go first, then the list box, whose rows hold the cell
    // editors, and last any children still attached.
    clickScreen.reset();
    infoButton.reset();
    listBox.reset();
    deleteAllChildren();
}

// Static, so the maker applies to every view, both existing and future, from the next editor made.
void DataViewComponent::setCellEditorMaker(CellEditorMaker maker) { s_editor_maker = maker; }

// The cell font is a plain font of fontHeight while plainFont is set, otherwise a
// CharacterHeightFont of the same name and height.
void DataViewComponent::makeCellFont() {
    // A null fontName becomes the empty name instead of being dereferenced.
    const juce::String name(fontName ? fontName->name : "");
    if (plainFont)
        cellFont = std::make_unique<juce::Font>(name, fontHeight, juce::Font::plain);
    else
        cellFont = std::make_unique<juce::Font>(kivo::ui::CharacterHeightFont(name, fontHeight, juce::Font::plain));
    // Cached layouts hold glyphs and widths measured with the old font, so every change of font
    // has to empty the cache.
    textCache.clear();
}

// Builds the list box when the view is shown in patcher view `pv`. Every method that tests listBox
// does nothing before this call, and the header listener added here is removed in patcherinvis.
void DataViewComponent::patchervis(t_object *pv) {
    patcherViewObject = pv;
    fontName = ui_systemfontsym();
    makeCellFont();
    listBox = std::make_unique<HierarchicalTableListBox>(juce::String(), this);
    addAndMakeVisible(listBox.get());
    // The list box groups focus for its children, and a click does not take keyboard focus;
    // sectionCellClicked takes focus itself when the table selects single rows.
    listBox->setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
    listBox->setMouseClickGrabsKeyboardFocus(false);
    listBox->setRowHeight(round_int(rowHeight));
    if (dataview) listBox->setHeaderHeight(round_int(dataview->columnheaderheight));
    listBox->getHeader().addListener(this);
    // The vertical bar is always allowed; the horizontal one is hidden when the data view
    // auto-sizes its right column, because that column takes up the spare width.
    listBox->getViewport()->setScrollBarsShown(true, !(dataview && dataview->autosizerightcolumn));
    if (dataview) listBox->setOutlineThickness(static_cast<int>(dataview->borderthickness));
    selectionIsCircular = false;
    topIsSelectable = false;
    juce::Component *c = nullptr;
    // The patcher view is asked for its canvas with "patchercomponent"; c stays null when pv is
    // null or the patcher view leaves it untouched.
    if (pv) object_method(pv, gensym("patchercomponent"), &c);
    canvas = c;
    // Listening to the canvas is what lets componentMovedOrResized resize the view with its
    // container.
    if (canvas) canvas->addComponentListener(this);
    if (dataview) context = dataview->context;
    // Called directly so the new list box gets its inset bounds now rather than at the next
    // resize.
    resized();
}

// Undoes the listeners that patchervis added but keeps the list box. obscuring(true) closes any
// pop-up editor that is open.
void DataViewComponent::patcherinvis() {
    if (canvas) canvas->removeComponentListener(this);
    canvas = nullptr;
    if (listBox) listBox->getHeader().removeListener(this);
    obscuring(true);
}

void DataViewComponent::obscuring(bool flag) {
    if (popupCell) {
        // popupCell is cleared before ownerClosing runs, so a call back into obscuring during the
        // close finds nothing and the editor is not told twice.
        DataTableComponent *cell = popupCell;
        popupCell = nullptr;
        cell->ownerClosing(flag);
    }
}

void DataViewComponent::lookAndFeelChanged() {
    // Only a view that follows the system font reacts to a look-and-feel change; other views keep
    // the font the data view set.
    if (!dataview || !dataview->usesystemfont) return;
    fontName = ui_systemfontsym();
    makeCellFont();
}

void DataViewComponent::resized() {
    if (!listBox) return;
    const int inset = dataview ? static_cast<int>(dataview->inset) : 0;
    // The list box fills the view less the inset on every side; for example an inset of 3 in a 200
    // by 100 view gives bounds (3, 3, 194, 94).
    listBox->setBounds(getLocalBounds().reduced(inset));
}

// With a data view present nothing is painted here: the list box covers the area inside the inset.
void DataViewComponent::paint(juce::Graphics &g) {
    // An orphaned view shows an empty table until its box deletes it.
    if (!dataview) g.fillAll(findColour(juce::ListBox::backgroundColourId));
}

void DataViewComponent::grabKeyboardFocus() {
    // The list box takes focus unless the data view sets overridefocus, in which case the view
    // itself takes it.
    if (listBox && !(dataview && dataview->overridefocus))
        listBox->grabKeyboardFocus();
    else
        juce::Component::grabKeyboardFocus();
}

// ---- helpers

t_symbol *DataViewComponent::colname(int columnId) {
    // A header column id is the model's column id, so the data view maps it straight to the
    // column's name; null once the data view is gone.
    return dataview ? jdataview_id2colname(dataview, columnId) : nullptr;
}

void *DataViewComponent::rowid(void *section, int row) {
    // Null for a missing data view or section, and for row -1, the value used where no row applies
    // (for example the type-ahead with nothing selected).
    if (!dataview || !section || row < 0) return nullptr;
    return jdataview_id2row(dataview, static_cast<t_jdataview_section *>(section), row);
}

// Translates model column properties into header property bits. A column is resizable only when
// minwidth < maxwidth, so min = max = 80 fixes its width, and sortedForwards is set only together
// with sortable.
int DataViewComponent::headerFlags(t_jcolumn *col) {
    int f = 0;
    if (!col->hidden) f |= juce::TableHeaderComponent::visible;
    if (col->minwidth < col->maxwidth) f |= juce::TableHeaderComponent::resizable;
    if (col->draggable) f |= juce::TableHeaderComponent::draggable;
    if (col->hideable) f |= juce::TableHeaderComponent::appearsOnColumnMenu;
    if (col->sortable) f |= juce::TableHeaderComponent::sortable;
    if (col->initiallysorted && col->sortable) f |= juce::TableHeaderComponent::sortedForwards;
    return f;
}

void DataViewComponent::addColumn(t_jcolumn *col) {
    if (!listBox || !col) return;
    juce::TableHeaderComponent &h = listBox->getHeader();
    // A column whose id is already in the header, visible or hidden, is not added again, so
    // "update" can pass every model column through here.
    if (h.getIndexOfColumnId(col->id, false) >= 0) return;
    // Placed right before the column it names, counting hidden columns too,
    // so that a hidden neighbour does not shift it.
    int index = -1;
    // With insertbefore the column goes at the header index of the named column. index stays -1,
    // which appends, when there is no such name, no such column, or that column is not in the
    // header.
    if (col->insertbefore && dataview)
        if (t_jcolumn *before = jdataview_getnamedcolumn(dataview, col->insertbefore))
            index = h.getIndexOfColumnId(before->id, false);
    // A column without a label gets an empty title.
    h.addColumn(juce::String::fromUTF8(col->label ? col->label->name : ""), col->id, static_cast<int>(col->width),
                static_cast<int>(col->minwidth), static_cast<int>(col->maxwidth), headerFlags(col), index);
}

// The UI library's header cannot change a column's limits or properties
// once added: the column is added again in its place, keeping its width
// and the sort.
void DataViewComponent::readdColumn(t_jcolumn *col) {
    if (!listBox || !col) return;
    juce::TableHeaderComponent &h = listBox->getHeader();
    const int index = h.getIndexOfColumnId(col->id, false);
    // A column that is not in the header is left alone rather than added.
    if (index < 0) return;
    // The current width is kept, but it is clamped to the new limits when they are consistent: min
    // 50 and max 120 turn a width of 200 into 120. When min > max the width is kept as it is.
    int width = h.getColumnWidth(col->id);
    // New limits hold at once: the header itself only applies them when the
    // user drags.
    if (col->minwidth <= col->maxwidth)
        width = static_cast<int>(juce::jlimit<long>(col->minwidth, col->maxwidth, width));
    // The sort is read before removal, because removing the sorted column also drops the header's
    // sort state.
    const bool sorted = h.getSortColumnId() == col->id, forwards = h.isSortedForwards();
    int flags = headerFlags(col) & ~(juce::TableHeaderComponent::sortedForwards);
    // Visibility comes from the header, not the model, so a column the user hid in this view stays
    // hidden.
    if (!h.isColumnVisible(col->id)) flags &= ~juce::TableHeaderComponent::visible;
    h.removeColumn(col->id);
    h.addColumn(juce::String::fromUTF8(col->label ? col->label->name : ""), col->id, width,
                static_cast<int>(col->minwidth), static_cast<int>(col->maxwidth), flags, index);
    if (sorted) h.setSortColumnId(col->id, forwards);
}

void DataViewComponent::updateContent() {
    if (!listBox) return;
    // The right column is sized before the rows are rebuilt, so the new rows are laid out with its
    // new width.
    autoSizeRightColumn();
    listBox->updateContent();
}

// Gives the last visible column what is left of the content width after the other visible columns,
// the inset and one pixel. Content 400, inset 2, columns 100 and 150: used 253, space 147; with
// min 50 and max 300 the last column becomes 147.
void DataViewComponent::autoSizeRightColumn() {
    if (!listBox || !dataview || !dataview->autosizerightcolumn) return;
    juce::TableHeaderComponent &h = listBox->getHeader();
    const int n = h.getNumColumns(true);
    if (n == 0) return;
    double used = static_cast<double>(dataview->inset) + 1;
    for (int i = 0; i < n - 1; ++i) used += h.getColumnWidth(h.getColumnIdOfIndex(i, true));
    const double space = listBox->getVisibleContentWidth() - used;
    // There is no spare width (the other columns already fill the content), so the last column
    // keeps its width.
    if (space <= 0) return;
    const int id = h.getColumnIdOfIndex(n - 1, true);
    t_jcolumn *col = jdataview_id2column(dataview, id);
    if (!col) return;
    const int w = h.getColumnWidth(id);
    const double m = static_cast<double>(col->minwidth), big = static_cast<double>(col->maxwidth);
    // Space at or past the maximum widens a narrower column to the maximum and leaves a column
    // already that wide as it is; space below the minimum changes nothing.
    if (space >= big) {
        if (w < big) h.setColumnWidth(id, static_cast<int>(big));
    } else if (space >= m) {
        h.setColumnWidth(id, round_int(space));
    }
}

// ---- the model's questions

int DataViewComponent::getNumSections() { return dataview ? static_cast<int>(jdataview_numsections(dataview)) : 0; }

void *DataViewComponent::getSectionAtIndex(int index) {
    return dataview ? jdataview_getnthsection(dataview, index) : nullptr;
}

bool DataViewComponent::isSectionOpen(void *s) {
    return dataview && jdataview_section_isopen(dataview, static_cast<t_jdataview_section *>(s));
}

bool DataViewComponent::isSectionHeaderVisible(void *s) {
    return dataview && jdataview_section_headervisible(dataview, static_cast<t_jdataview_section *>(s));
}

void DataViewComponent::sectionSetOpen(void *s, bool open) {
    if (dataview) jdataview_section_setopen(dataview, static_cast<t_jdataview_section *>(s), open ? 1 : 0);
}

// Every section shows all its rows.
bool DataViewComponent::sectionShowsAll(void *) { return true; }

int DataViewComponent::getNumRowsForSection(void *s) {
    return dataview ? static_cast<int>(jdataview_section_getnumrows(dataview, static_cast<t_jdataview_section *>(s)))
                    : 0;
}

juce::String DataViewComponent::getSectionHeaderName(void *s) {
    t_symbol *name = dataview ? jdataview_section_getname(dataview, static_cast<t_jdataview_section *>(s)) : nullptr;
    return name ? juce::String::fromUTF8(name->name) : juce::String();
}

juce::Image DataViewComponent::getSectionHeaderIcon(void *s) {
    t_object *icon = dataview ? jdataview_section_geticon(dataview, static_cast<t_jdataview_section *>(s)) : nullptr;
    return icon ? jgraphics_image_from_surface(reinterpret_cast<t_jsurface *>(icon)) : juce::Image();
}

int DataViewComponent::getSectionDefaultShowingItemCount(void *) { return 0; }

// Each section header draws a top outline and no bottom one.
void DataViewComponent::getSectionHeaderOutline(bool &top, bool &bottom) {
    top = true;
    bottom = false;
}

// Gradient unless the data view asks for solid header colours; a view without a data view uses the
// gradient.
bool DataViewComponent::sectionHeaderDrawsGradient(void *) { return !(dataview && dataview->headersolidcolor); }

juce::Colour DataViewComponent::getSectionHeaderBackgroundColour(void *, bool) {
    // Grey background and, below, black text are the fallbacks once the data view has gone.
    return dataview ? to_colour(dataview->headerbgcolor) : juce::Colours::grey;
}

juce::Colour DataViewComponent::getSectionHeaderTextColour(void *, bool) {
    return dataview ? to_colour(dataview->headertextcolor) : juce::Colours::black;
}

juce::Font DataViewComponent::getSectionHeaderFont(void *) {
    // A fixed 15 point system font, independent of the cell font and its size.
    return juce::Font(juce::String::fromUTF8(ui_systemfontname()), 15.0f, juce::Font::plain);
}

juce::Colour DataViewComponent::getSectionItemBackgroundColour(void *, int row, bool) {
    t_jrgba c = {1, 1, 1, 1};
    // No row id is passed, so only the parity decides (row & 1 is 0 for even rows, 1 for odd
    // ones); without a data view the colour stays opaque white.
    if (dataview) jdataview_getrowcolor(dataview, nullptr, row & 1, &c);
    return to_colour(c);
}

// ignoreKeys follows the data view's keyfocusable flag; see "keyfocuschanged".
bool DataViewComponent::ignoreAllKeyPresses() { return ignoreKeys; }

// A click below the rows clears the selection.
void DataViewComponent::backgroundClicked() { deselect(); }

// ---- painting

bool DataViewComponent::windowIsActive() {
    // Without a patcher view the window counts as active; otherwise the patcher view's "active"
    // attribute decides.
    return !patcherViewObject || object_attr_getlong(patcherViewObject, gensym("active")) != 0;
}

// Three cases, checked in order: a selected row without a custom select colour fills its band with
// the select colour; a table coloured by cell fills each visible column with its cell colour; any
// other row gets the gradient or its row colour.
void DataViewComponent::paintSectionRowBackground(juce::Graphics &g, void *section, int row, int width,
                                                  int height, bool selected) {
    if (!dataview) return;
    long t = 0, b = 0;
    jdataview_getrowinset(dataview, &t, &b);
    // The band leaves out the top and bottom row insets: height 20 with insets 1 and 1 gives y 1
    // and height 18.
    const juce::Rectangle<int> band(0, static_cast<int>(t), width, height - static_cast<int>(t + b));
    // Draws a one-pixel white line across x..x+w at the top when there is a top inset and at the
    // bottom when there is a bottom inset.
    auto whiteLines = [&](int x, int w) {
        g.setColour(juce::Colours::white);
        if (t) g.fillRect(x, 0, w, 1);
        if (b) g.fillRect(x, height - 1, w, 1);
    };
    if (selected && !dataview->customselectcolor) {
        juce::Colour c = to_colour(dataview->selectcolor);
        // The selection is dimmed to 80% alpha while the window is inactive.
        if (!windowIsActive()) c = c.withMultipliedAlpha(0.8f);
        if (dataview->usegradient)
            g.setGradientFill(juce::ColourGradient(c.brighter(0.5f), 0, 0, c, 0, static_cast<float>(height), false));
        else
            g.setColour(c);
        g.fillRect(band);
        // A selected row returns here, so it gets no white inset lines.
        return;
    }
    void *id = rowid(section, row);
    t_jrgba rc;
    if (jdataview_colorbycell(dataview)) {
        juce::TableHeaderComponent &h = listBox->getHeader();
        int right = 0;
        for (int i = 0, n = h.getNumColumns(true); i < n; ++i) {
            const int cid = h.getColumnIdOfIndex(i, true);
            // Visible columns are walked in header order; an id of 0 ends the walk, since the
            // header gives 0 for an index past its columns.
            if (cid == 0) break;
            // getColumnPosition takes the index among visible columns, matching the visible-only
            // ids above; right keeps the right edge of the last column painted.
            const juce::Rectangle<int> col = h.getColumnPosition(i);
            t_jrgba cc;
            jdataview_getcellcolor(dataview, colname(cid), id, row & 1, &cc);
            g.setColour(to_colour(cc));
            g.fillRect(col.getX(), band.getY(), col.getWidth(), band.getHeight());
            whiteLines(col.getX(), col.getWidth());
            right = col.getRight();
        }
        // Any width to the right of the last column is filled with the row colour so the band
        // reaches the edge of the row.
        if (right < width) {
            jdataview_getrowcolor(dataview, id, row & 1, &rc);
            g.setColour(to_colour(rc));
            g.fillRect(right, band.getY(), width - right, band.getHeight());
            whiteLines(right, width - right);
        }
        return;
    }
    if (dataview->usegradient) {
        // The gradient runs from rowcolor1 to rowcolor2 over one row's height and is the same for
        // every row, whatever its parity.
        g.setGradientFill(juce::ColourGradient(to_colour(dataview->rowcolor1), 0, 0, to_colour(dataview->rowcolor2), 0,
                                               static_cast<float>(height), false));
    } else {
        jdataview_getrowcolor(dataview, id, row & 1, &rc);
        g.setColour(to_colour(rc));
    }
    g.fillRect(band);
    whiteLines(0, width);
}

// A column with a custom paint message is painted by the client; any other column draws the data
// view's cell text. The grid and separator lines are drawn after either.
void DataViewComponent::paintSectionCell(juce::Graphics &g, void *section, int row, int columnId, int width,
                                         int height, bool selected) {
    if (!dataview) return;
    t_jcolumn *col = jdataview_id2column(dataview, columnId);
    if (!col) return;
    if (col->custompaintmsg) {
        customPaint(col->custompaintmsg, g, section, row, columnId, width, height, selected);
    } else {
        void *id = rowid(section, row);
        char text[2048];
        // The text is limited to 2048 bytes with its terminator. A non-zero return means no text
        // is drawn, but the grid and separator lines below still are.
        if (jdataview_getcelltext(dataview, col->name, id, text, sizeof text) == 0) {
            t_jrgba tc;
            jdataview_getcelltextcolor(dataview, col->name, id, &tc);
            long style = 0;
            jdataview_getcelltextstyle(dataview, col->name, id, &style);
            // The indent is asked for only when the column has indent spacing; otherwise the text
            // starts at the cell's left edge plus 4.
            const double indent = col->indentspacing != 0 ? jdataview_getcellindent(dataview, col->name, id) : 0;
            // Room for the info button is kept only in the hovered cell, and only while an info
            // button exists.
            const bool info = infoButton && hoverSection == section && hoverRow == row && hoverColumn == columnId;
            drawTextInCell(g, to_colour(tc), juce::String::fromUTF8(text), indent, width, height, style, info);
        }
    }
    if (dataview->drawgrid) {
        // The grid is a one-pixel line at 20% white on the right edge of each cell.
        g.setColour(juce::Colours::white.withAlpha(0.2f));
        g.fillRect(width - 1, 0, 1, height);
    }
    if (dataview->paintcellseparator) {
        // The separator is a one-pixel line at 20% black along the bottom of the cell.
        g.setColour(juce::Colours::black.withAlpha(0.2f));
        g.fillRect(0, height - 1, width, 1);
    }
}

/*
 * Cell texts are laid out once and kept: the UI library's own cache holds
 * 128 layouts, fewer than the cells of one screen of a wide table, so
 * while scrolling it would lay every cell out again on every frame. The
 * cache is cleared when the cell font changes and when it grows past its
 * bound (a cheap reset; the visible cells refill it at once).
 */
int DataViewComponent::drawTextInCell(juce::Graphics &g, juce::Colour colour, const juce::String &text,
                                      double indent, int width, int height, long style, bool withInfoButton) {
    // The font is built on first use if a paint comes before any font has been made.
    if (!cellFont) makeCellFont();
    // Text starts 4 pixels right of the indent: an indent of 10 gives x = 14.
    const int x = round_int(indent) + 4;
    // With the info button the right edge leaves half the height plus 7: width 150 and height 20
    // give 133, so with an indent of 10 the text gets w = 119.
    const double rightEdge = withInfoButton ? width - (0.5 * height + 7) : width;
    const int w = round_int(rightEdge) - x;
    // A layout depends on the text, style, available width and height, so the same text in cells
    // of equal size and style shares one entry.
    TextKey key{text, static_cast<int>(style), w, height};
    auto it = textCache.find(key);
    if (it == textCache.end()) {
        // Past 4096 entries the whole cache is emptied at once rather than evicting single
        // entries.
        if (textCache.size() > 4096) textCache.clear();
        juce::Font f(*cellFont);
        // A non-zero style replaces the cell font's style flags for this text, for example with
        // bold or italic.
        if (style) f.setStyleFlags(static_cast<int>(style));
        TextLayout layout;
        // The full, uncut width is stored and returned even when the drawn text is cut short to
        // fit.
        layout.width = f.getStringWidth(text);
        // A width of zero or less gets no glyphs. Otherwise the line is cut to fit w, ending in an
        // ellipsis (the true argument).
        if (w > 0)
            layout.glyphs.addCurtailedLineOfText(f, text, static_cast<float>(x), 0.0f, static_cast<float>(w), true);
        if (layout.glyphs.getNumGlyphs() > 0) {
            // The glyphs are centred vertically in the cell height and kept left-aligned within
            // x..x+w.
            layout.glyphs.justifyGlyphs(0, layout.glyphs.getNumGlyphs(), static_cast<float>(x), 0.0f,
                                        static_cast<float>(w), static_cast<float>(height),
                                        juce::Justification::centredLeft);
        }
        it = textCache.emplace(std::move(key), std::move(layout)).first;
    }
    g.setColour(colour);
    it->second.glyphs.draw(g);
    // Returns the text's natural width, not the width drawn.
    return it->second.width;
}

void DataViewComponent::customPaint(t_symbol *selector, juce::Graphics &g, void *section, int row, int columnId,
                                    int width, int height, bool selected) {
    // Client painting needs a patcher view to lend the graphics context to, so nothing is painted
    // without one.
    if (!dataview || !patcherViewObject) return;
    ZoomController *zc = getZoomController();
    // The context is scaled by the zoom: at zoom 2 a client's 10 units cover 20 pixels. Width and
    // height are passed to the client unscaled.
    const juce::AffineTransform t = zc ? juce::AffineTransform::scale(static_cast<float>(zc->getZoom()))
                                       : juce::AffineTransform();
    t_jgraphics *jg = jgraphics_create_internal(g, t, width, height);
    if (!jg) return;
    // The context is lent to the patcher view only for the client's paint call; it is cleared
    // before being destroyed, so the patcher view never holds a destroyed context.
    patcherview_set_jgraphics(patcherViewObject, jg);
    jdataview_clientpaintcell(dataview, selector, patcherViewObject, colname(columnId), rowid(section, row),
                              selected ? 1 : 0, row, width, height);
    patcherview_set_jgraphics(patcherViewObject, nullptr);
    jgraphics_destroy(jg);
}

// Fills the space below the last row with rows that carry on the alternation. With 5 rows of
// height 20, no scroll and y = 0, the first fill starts at 100 with row 5, which is odd and so
// gets rowcolor2.
void DataViewComponent::paintBackground(juce::Graphics &g, int x, int y, int width, int height) {
    if (!dataview || !listBox || rowHeight <= 0) return;
    const int rows = listBox->getNumRows();
    const int viewY = listBox->getViewport()->getViewPositionY();
    double top = y + rows * rowHeight - viewY;
    juce::Graphics::ScopedSaveState save(g);
    g.reduceClipRegion(x, y, width, height);
    // The gradient is set once and spans y to y + rowHeight, so each row drawn below uses that
    // same fill.
    if (dataview->usegradient)
        g.setGradientFill(juce::ColourGradient(to_colour(dataview->rowcolor1), 0, static_cast<float>(y),
                                               to_colour(dataview->rowcolor2), 0, static_cast<float>(y + rowHeight),
                                               false));
    // Rows are added until one reaches past the bottom of the area; the clip trims the last one.
    for (int r = rows; top < y + height; ++r, top += rowHeight) {
        if (!dataview->usegradient) g.setColour(to_colour((r & 1) ? dataview->rowcolor2 : dataview->rowcolor1));
        g.fillRect(juce::Rectangle<double>(x, top, width, rowHeight).toFloat());
    }
}

// ---- cell editors

DataTableComponent *DataViewComponent::newCustomComponent(long kind, long flags, t_symbol *options) {
    // Only the five editor kinds from check box to menu are made, and only when a maker is set.
    if (kind < kDataTableCheckBox || kind > kDataTableMenu || !s_editor_maker) return nullptr;
    DataTableComponent *c = s_editor_maker(*this, kind, flags, options);
    // The kind is stored so refreshComponentForSectionCell can tell when the client later answers
    // a different kind for the cell.
    if (c) c->kind = kind;
    // The disabled flag is applied once, here, when the editor is made.
    if (c && (flags & kDataTableDisabled)) c->setEnabled(false);
    return c;
}

juce::Component *DataViewComponent::refreshComponentForSectionCell(void *section, int row, int columnId,
                                                                   bool, juce::Component *existing) {
    // The list box asks this for each visible cell and hands over `existing`: every path either
    // returns it, deletes it, or deletes it and makes a replacement.
    auto *cell = dynamic_cast<DataTableComponent *>(existing);
    if (!dataview) {
        // An orphaned view keeps no editors.
        delete existing;
        return nullptr;
    }
    void *id = rowid(section, row);
    long kind = 0, flags = 0;
    // options keeps the empty symbol when the client sets none.
    t_symbol *options = gensym("");
    jdataview_getcellcomponent(dataview, colname(columnId), id, &kind, &flags, &options);
    // A cell whose kind is none (or unknown) is painted as text and keeps no editor.
    if (kind < kDataTableCheckBox || kind > kDataTableMenu) {
        delete existing;
        return nullptr;
    }
    bool wasEditing = false;
    if (cell) {
        // The editing state is read first so that a replacement editor can carry on editing
        // through edit() below.
        wasEditing = cell->isEditing();
        // An editor is made for one kind and set of flags: a cell that
        // changes either gets a new one.
        if (cell->getRowRef() != id || cell->kind != kind || cell->flags != static_cast<int>(flags)) {
            delete cell;
            cell = nullptr;
        }
    } else {
        // A component that is not a cell editor is deleted and replaced by a new editor.
        delete existing;
    }
    if (!cell) cell = newCustomComponent(kind, flags, options);
    if (!cell) return nullptr;
    if (listBox)
        if (juce::Component *rc = listBox->getSectionRowComponent(section, row))
            rc->setMouseClickGrabsKeyboardFocus(false);
    // setSectionRowAndColumn calls setState, so the editor reads its value here; its row ref is
    // set right after.
    cell->setSectionRowAndColumn(section, row, columnId);
    cell->setRowRef(id);
    if (wasEditing) cell->edit();
    return cell;
}

// ---- clicks and keys

void DataViewComponent::sectionCellClicked(void *section, int row, int columnId, const juce::MouseEvent &) {
    if (!dataview || !listBox) return;
    // With single selection a click selects the row and takes keyboard focus; with multiple
    // selection the row is not selected here.
    if (!dataview->canselectmultiple) {
        listBox->selectRowInSection(section, row, true, true);
        listBox->grabKeyboardFocus();
    }
    if (dataview) jdataview_selected(dataview, colname(columnId), rowid(section, row));
}

void DataViewComponent::sectionCellDoubleClicked(void *section, int row, int columnId, const juce::MouseEvent &) {
    if (dataview) jdataview_doubleclick(dataview, colname(columnId), rowid(section, row));
}

// Reached from an editor's notifyClicked with that editor's cell: selects the row and reports it,
// without taking focus.
void DataViewComponent::notifySectionCellClicked(void *section, int row, int columnId) {
    if (listBox) listBox->selectRowInSection(section, row, true, true);
    if (dataview) jdataview_selected(dataview, colname(columnId), rowid(section, row));
}

void DataViewComponent::notifySectionCellContextualClicked(void *section, int row, int columnId) {
    if (listBox) listBox->selectRowInSection(section, row, true, true);
    if (dataview) jdataview_contextualclick(dataview, colname(columnId), rowid(section, row));
}

void DataViewComponent::selectedRowsChangedInSection(void *section, int row) {
    // Row -1, a selection cleared, is not reported to the data view.
    if (dataview && row >= 0) jdataview_selectedrow(dataview, rowid(section, row));
}

void DataViewComponent::returnKeyPressedInSection(void *section, int row) {
    // Return counts only on a row that is selected.
    if (!dataview || !listBox || !listBox->isRowSelectedInSection(section, row)) return;
    // When the data view names a return key column, only that column's editor gets Return, whether
    // or not it acts on it.
    if (t_jcolumn *rk = dataview->returnkeycolumn) {
        if (auto *c = dynamic_cast<DataTableComponent *>(listBox->getSectionCellComponent(section, rk->id, row)))
            c->returnKeyPressed();
        return;
    }
    juce::TableHeaderComponent &h = listBox->getHeader();
    // Otherwise the visible columns are tried left to right, stopping at the first editor that
    // acts on Return.
    for (int i = 0, n = h.getNumColumns(true); i < n; ++i) {
        auto *c = dynamic_cast<DataTableComponent *>(
            listBox->getSectionCellComponent(section, h.getColumnIdOfIndex(i, true), row));
        if (c && c->returnKeyPressed()) return;
    }
}

void DataViewComponent::deleteKeyPressedInSection(void *, int) {
    // The row arguments are unused: the data view deletes all its selected rows, and only when its
    // delete key is enabled.
    if (dataview && dataview->enabledeletekey) jdataview_deleteselectedrows(dataview);
}

bool DataViewComponent::keyPressedWhenNothingSelected(const juce::KeyPress &key) {
    // Return with nothing selected is left unhandled; every other key goes to the type-ahead with
    // row -1.
    if (key == juce::KeyPress::returnKey) return false;
    return otherKeyPressedInSection(key, nullptr, -1);
}

bool DataViewComponent::otherKeyPressedInSection(const juce::KeyPress &key, void *, int row) {
    if (!dataview) return false;
    const juce::uint32 now = juce::Time::getMillisecondCounter();
    // A pause of more than a second starts a new search: "a" then "b" within a second search "ab",
    // but "c" after 1.5 s searches "c".
    if (now - lastKeyTime > 1000) {
        searchText.clear();
        jdataview_keynavigate(dataview, "");
    }
    // Tab is taken before lastKeyTime is updated, so it does not extend the search window.
    if (key == juce::KeyPress::tabKey) return true;
    // Space on a row is taken; with no row it falls through, adds nothing as whitespace, and
    // repeats the current search.
    if (key == juce::KeyPress::spaceKey && row >= 0) return true;
    const juce::juce_wchar ch = key.getTextCharacter();
    // Whitespace and keys without a character leave the text as it is but still refresh the time
    // and repeat the navigation.
    if (ch != 0 && !juce::CharacterFunctions::isWhitespace(ch)) searchText += juce::String::charToString(ch);
    lastKeyTime = now;
    jdataview_keynavigate(dataview, searchText.toRawUTF8());
    return false;
}

void DataViewComponent::sortOrderChanged(int columnId, bool forward) {
    if (!dataview) return;
    // The data view sorts first, then the list box is rebuilt in the new order.
    jdataview_sort(dataview, colname(columnId), forward ? 1 : 0);
    updateContent();
}

// ---- the header

void DataViewComponent::tableColumnsChanged(juce::TableHeaderComponent *h) {
    autoSizeRightColumn();
    if (!dataview || !h) return;
    // Every header column, hidden ones included (false), passes the header's visibility to its
    // model column.
    for (int i = 0; i < h->getNumColumns(false); ++i) {
        const int id = h->getColumnIdOfIndex(i, false);
        if (t_jcolumn *col = jdataview_id2column(dataview, id)) {
            jcolumn_setvisible(col, h->isColumnVisible(id) ? 1 : 0);
            if (!dataview) return; // a client freed the data view meanwhile
        }
    }
}

// Resizing or re-sorting columns may change the space left over, so the right column is sized
// again.
void DataViewComponent::tableColumnsResized(juce::TableHeaderComponent *) { autoSizeRightColumn(); }

void DataViewComponent::tableSortOrderChanged(juce::TableHeaderComponent *) { autoSizeRightColumn(); }

// ---- the canvas

void DataViewComponent::componentMovedOrResized(juce::Component &c, bool, bool wasResized) {
    // Only resizes of the canvas matter, and only while the data view exists.
    if (!wasResized || &c != canvas || !dataview) return;
    t_object *box = nullptr;
    // The enclosing box is found by walking up the parents; box stays null outside a box.
    if (auto *bc = findParentComponentOfClass<BoxComponent>()) box = bc->getObject();
    double w = getWidth(), h = getHeight();
    // The data view gets the view's size in w and h, its auto-size flags and the canvas size; a
    // non-zero return means w and h now hold the new size.
    if (jdataview_containersizechange(box, &w, &h, dataview->autosizeright, dataview->autosizebottom,
                                      canvas->getWidth(), canvas->getHeight())) {
        setSize(round_int(w), round_int(h));
        autoSizeRightColumn();
    }
}

// ---- hovering

void DataViewComponent::mouseEnteredSectionCell(void *section, int row, int columnId, const juce::MouseEvent &e) {
    // Records the hovered cell, which DataTableComponent::mouseEnter compares against to drop
    // repeat entries, tells the client, then shows an info button if the column asks for one.
    if (!dataview) return;
    hoverSection = section;
    hoverRow = row;
    hoverColumn = columnId;
    jdataview_cellenter(dataview, colname(columnId), rowid(section, row), e.position.x, e.position.y);
    // Checked again: cellenter reaches the client, and a "wantfree" arriving meanwhile leaves
    // dataview null.
    if (!dataview || !listBox) return;
    t_jcolumn *col = jdataview_id2column(dataview, columnId);
    if (!col || !col->showinfobutton || !windowIsActive()) return;
    if (auto *b = dynamic_cast<InfoButtonComponent *>(infoButton.get()))
        if (b->section == section && b->row == row && b->column == columnId) return;
    // Any earlier button is destroyed before the new one is made.
    infoButton.reset();
    const juce::Rectangle<int> cell = listBox->getSectionCellPosition(section, columnId, row, true);
    juce::Colour text = juce::Colours::black;
    getSectionCellTextColour(section, row, columnId, text);
    auto b = std::make_unique<InfoButtonComponent>(this, getSectionItemBackgroundColour(section, row, false), text);
    // The button's bounds are in screen coordinates: the cell's position in the list box plus the
    // list box's screen position plus 2 pixels.
    b->setBounds(getSectionCellInfoButtonRect(section, row, columnId, cell.getWidth(), cell.getHeight())
                     .translated(cell.getX() + listBox->getScreenX() + 2, cell.getY() + listBox->getScreenY() + 2));
    b->section = section;
    b->row = row;
    b->column = columnId;
    b->startTimer(200);
    infoButton = std::move(b);
    // The repaint lays the hovered cell's text out again with room for the button (the info flag
    // in paintSectionCell).
    repaint();
}

void DataViewComponent::mouseMovedInSectionCell(void *section, int row, int columnId, const juce::MouseEvent &e) {
    if (!dataview) return;
    // Moving into a different cell than the hovered one counts as entering it.
    if (section != hoverSection || row != hoverRow || columnId != hoverColumn)
        mouseEnteredSectionCell(section, row, columnId, e);
    // Checked again after entering, for the same reason as in mouseEnteredSectionCell.
    if (!dataview) return;
    jdataview_cellmove(dataview, colname(columnId), rowid(section, row), e.position.x, e.position.y);
}

void DataViewComponent::mouseExitedSectionCell(void *section, int row, int columnId, const juce::MouseEvent &e) {
    if (!dataview) return;
    jdataview_cellexit(dataview, colname(columnId), rowid(section, row), e.position.x, e.position.y);
    // The hover is cleared only after the client is told of the exit.
    hoverSection = nullptr;
    hoverRow = hoverColumn = -1;
    // The info button stays while the pointer is over it or its children, so moving onto the
    // button does not remove it.
    if (infoButton && !infoButton->isMouseOver(true)) infoButton.reset();
}

// A square of half the row height, 20% down the cell, starting just after the text but never
// closer than 4 pixels to the cell's right edge. Width 150, height 20, text 60, indent 0: x =
// min(136, 67) = 67, giving (67, 4, 10, 10).
juce::Rectangle<int> DataViewComponent::getSectionCellInfoButtonRect(void *section, int row, int columnId, int width,
                                                                     int height) {
    int textWidth = 0;
    double indent = 0;
    // Without a data view or a font, the text width and indent stay 0 and x becomes the smaller of
    // 7 and the right limit.
    if (dataview && cellFont) {
        void *id = rowid(section, row);
        t_symbol *name = colname(columnId);
        char text[2048];
        jdataview_getcelltext(dataview, name, id, text, sizeof text);
        long style = 0;
        jdataview_getcelltextstyle(dataview, name, id, &style);
        juce::Font f(*cellFont);
        if (style) f.setStyleFlags(static_cast<int>(style));
        textWidth = f.getStringWidth(juce::String::fromUTF8(text));
        indent = jdataview_getcellindent(dataview, name, id);
    }
    const int x = static_cast<int>(std::min(width - (0.5 * height + 4), textWidth + indent + 7));
    return {x, static_cast<int>(height * 0.2), static_cast<int>(0.5 * height), static_cast<int>(0.5 * height)};
}

juce::String DataViewComponent::getSectionCellTooltip(void *section, int row, int columnId) {
    if (!dataview || !listBox) return {};
    const juce::Rectangle<int> r = listBox->getSectionCellPosition(section, columnId, row, true);
    t_rect rect;
    // The cell's rectangle in list box coordinates is passed so the client can place its tooltip;
    // a non-zero answer means no tooltip.
    rect_from_juce_rectangle(&r, &rect);
    char text[2048];
    if (jdataview_getcelltooltip(dataview, colname(columnId), rowid(section, row), &rect, text, sizeof text) != 0)
        return {};
    return juce::String::fromUTF8(text);
}

// ---- drags

juce::var DataViewComponent::getSectionDragSourceDescription(void *section, const juce::SparseSet<int> &rows) {
    // Dragging needs the data view's drag flag; only the object of the first (lowest) selected row
    // is dragged.
    if (!dataview || !dataview->dragenabled || rows.isEmpty()) return {};
    t_object *obj = jdataview_getrowobject(dataview, rowid(section, rows[0]));
    if (!obj) return {};
    // A row object that answers "candrag" is asked, and zero cancels the drag; an object without
    // that method can always be dragged.
    if (method candrag = zgetfn(obj, gensym("candrag"))) {
        using CanDrag = long (*)(t_object *);
        // The method pointer is passed through a plain function pointer type so it can be called
        // with its real signature.
        if (!reinterpret_cast<CanDrag>(reinterpret_cast<void (*)()>(candrag))(obj)) return {};
    }
    t_jdrag *drag = jdrag_new();
    if (!drag) return {};
    jdrag_addsource(drag, obj, nullptr);
    // The drag is described to the list box by the jdrag's string form.
    return juce::String::fromUTF8(jdrag_tostring(drag));
}

t_object *DataViewComponent::getDragReceiver() { return dataview ? jdataview_getdragreceiver(dataview) : nullptr; }

// The patcher view is the reference for drags from this view.
t_object *DataViewComponent::getDragReference() { return patcherViewObject; }

int DataViewComponent::getColumnAutoSizeWidthForSection(void *, int columnId) {
    t_jcolumn *col = dataview ? jdataview_id2column(dataview, columnId) : nullptr;
    // The model width, or 100 when the column is missing or has width 0, is scaled by the zoom and
    // rounded: width 80 at zoom 1.5 gives 120.
    double w = col && col->width ? static_cast<double>(col->width) : 100.0;
    if (ZoomController *zc = getZoomController()) w = std::round(w * zc->getZoom());
    return static_cast<int>(w);
}

ZoomController *DataViewComponent::getZoomController() {
    if (!patcherViewObject) return nullptr;
    juce::Component *c = nullptr;
    // The patcher view's own component is asked for; only a zoomable one has a controller, so any
    // other component means no scaling.
    object_method(patcherViewObject, gensym("getcomponent"), &c);
    auto *z = dynamic_cast<ZoomableComponent *>(c);
    return z ? z->zoomController : nullptr;
}

// ---- notifications

void DataViewComponent::handleNotification(t_jdataview *dv, t_symbol *msg, void *data) {
    // Each branch may set u, which updates the content (including sizing the right column), and r,
    // which repaints the list box; both are applied once at the end.
    const Notes &n = notes();
    // "wantfree" is honoured whatever data view sends it, and before the check that all other
    // messages pass.
    if (msg == n.wantfree) {
        // freeing makes notifyEndChange do nothing from now on, even though editors may still
        // finish an edit.
        freeing = true;
        // The data view is going away: nothing may read it from now on.
        dataview = nullptr;
        textCache.clear();
        if (listBox) {
            listBox->getHeader().removeListener(this);
            // The rows are rebuilt with no data view, and refreshComponentForSectionCell then
            // deletes every editor.
            listBox->updateContent();
            listBox->repaint();
        }
        repaint();
        return;
    }
    // Messages from another data view, and anything after "wantfree", are ignored.
    if (!dataview || dv != dataview) return;
    bool u = false, r = false;
    juce::TableHeaderComponent *h = listBox ? &listBox->getHeader() : nullptr;
    // data means a column for column messages and a cell description for cell messages; each
    // branch reads only the one that fits its message.
    auto *col = static_cast<t_jcolumn *>(data);
    auto *cell = static_cast<t_celldesc *>(data);
    if (msg == n.update) {
        // "update" hands every model column to addColumn, which skips the ones already in the
        // header.
        for (long i = 0, k = jdataview_getnumcolumns(dataview); i < k; ++i) addColumn(jdataview_getnthcolumn(dataview, i));
        u = true;
    } else if (msg == n.insetchanged) {
        resized();
        u = true;
    } else if (msg == n.numrowschanged || msg == n.cellschanged || msg == n.rowcolorchanged) {
        u = r = true;
    } else if (msg == n.columnadded || msg == n.columnadded_hidden) {
        addColumn(col);
        // A column added hidden does not update the content.
        u = msg == n.columnadded;
    } else if (msg == n.columndeleted) {
        if (h && col) h->removeColumn(col->id);
        u = true;
    } else if (msg == n.columnnamechanged) {
        if (h && col) h->setColumnName(col->id, juce::String::fromUTF8(col->label ? col->label->name : ""));
        u = true;
    } else if (msg == n.rowheightchanged) {
        // The stored row height is also the one paintBackground uses for the empty rows below.
        rowHeight = dataview->height;
        if (listBox) listBox->setRowHeight(round_int(rowHeight));
        u = true;
    } else if (msg == n.columnwidthchanged) {
        if (h && col) h->setColumnWidth(col->id, static_cast<int>(col->width));
        u = true;
    } else if (msg == n.columnminmaxchanged || msg == n.hideablechanged || msg == n.sortablechanged ||
               msg == n.draggablechanged) {
        // Limits and properties can only change by replacing the column; no content update
        // follows.
        readdColumn(col);
    } else if (msg == n.visibilitychanged) {
        if (h && col) h->setColumnVisible(col->id, !col->hidden);
        u = true;
    } else if (msg == n.fontnamechanged) {
        fontName = dataview->fontname;
        makeCellFont();
        u = true;
    } else if (msg == n.fontsizechanged) {
        fontHeight = static_cast<float>(dataview->fontsize);
        makeCellFont();
        u = true;
    } else if (msg == n.canselectchanged) {
        if (listBox) listBox->setMultipleSelectionEnabled(dataview->canselectmultiple != 0);
    } else if (msg == n.showrow) {
        t_jdataview_section *s = nullptr;
        // The row id is turned into its section and row index; a null id gives -1 and nothing
        // scrolls.
        const long row = data ? jdataview_row2id(dataview, data, &s) : -1;
        if (listBox && s && row >= 0) listBox->scrollToEnsureSectionRowIsOnscreen(s, static_cast<int>(row));
    } else if (msg == n.selectcell) {
        if (listBox && cell && cell->section && cell->row >= 0)
            listBox->selectRowInSection(cell->section, static_cast<int>(cell->row), false, true);
    } else if (msg == n.onecellchanged) {
        refreshCell(cell);
    } else if (msg == n.columnchanged) {
        refreshColumn(cell);
    } else if (msg == n.rowchanged) {
        refreshRow(cell);
    } else if (msg == n.sortcolumn) {
        if (h && col) {
            // Sorting again by the same column and direction re-sorts in place; anything else sets
            // the header's sort column.
            const bool forward = col->forward != 0;
            if (h->getSortColumnId() == col->id && h->isSortedForwards() == forward)
                h->reSortTable();
            else
                h->setSortColumnId(col->id, forward);
        }
        u = true;
    } else if (msg == n.resort) {
        if (h) h->reSortTable();
        u = true;
    } else if (msg == n.rowenabled) {
        // "rowenabled" enables or disables every editor in the row with no update; "cellenabled"
        // changes one cell, then updates and repaints.
        enableCells(cell, enable_flag(data), true);
    } else if (msg == n.cellenabled) {
        enableCells(cell, enable_flag(data), false);
        u = r = true;
    } else if (msg == n.editcell) {
        editSectionCell(cell);
    } else if (msg == n.keyfocuschanged) {
        if (listBox) listBox->setWantsKeyboardFocus(dataview->keyfocusable != 0);
        // Keys are ignored exactly when the data view is not key focusable.
        ignoreKeys = !dataview->keyfocusable;
    } else if (msg == n.borderchanged) {
        if (listBox) {
            listBox->setOutlineThickness(static_cast<int>(dataview->borderthickness));
            // The border colour is set only when the data view has one; otherwise the list box
            // keeps its current outline colour.
            if (dataview->hasbordercolor)
                listBox->setColour(juce::ListBox::outlineColourId, to_colour(dataview->bordercolor));
        }
    } else if (msg == n.showallcolumns) {
        // The first view clears the model's flags; every view shows what its
        // own header hides.
        for (long i = 0, k = jdataview_getnumcolumns(dataview); i < k; ++i) {
            t_jcolumn *c = jdataview_getnthcolumn(dataview, i);
            if (!c) continue;
            // The model's hidden flag is cleared for each column, and then each header column that
            // is hidden is shown.
            c->hidden = 0;
            if (h && !h->isColumnVisible(c->id)) h->setColumnVisible(c->id, true);
        }
    } else if (msg == n.usecharheight) {
        // Switches the cell font to a CharacterHeightFont; no message here sets plainFont back to
        // true.
        plainFont = false;
        makeCellFont();
    } else if (msg == n.columnheaderheightchanged) {
        if (listBox) listBox->setHeaderHeight(round_int(dataview->columnheaderheight));
        resized();
        u = true;
    } else {
        // Unknown messages are posted to the console by name and change nothing.
        post("DataViewComponent::handleNotification: unknown notification [%s]", msg ? msg->name : "");
    }
    // Content is updated before the repaint, so the repaint shows the new rows.
    if (u) updateContent();
    if (r && listBox) listBox->repaint();
}

/*
 * Cell editors are refreshed through the list box: its rows own the
 * editors and ask refreshComponentForSectionCell for each visible cell when
 * their content is updated, so an editor is never replaced behind a row's
 * back. Rows off screen have no editors and are refreshed when they show.
 */
void DataViewComponent::refreshCell(t_celldesc *d) {
    // updateContent rebuilds the editors of the visible rows, and the repaint is limited to this
    // cell's rectangle.
    if (!listBox || !d || !d->section || d->row < 0) return;
    const int row = static_cast<int>(d->row), column = static_cast<int>(d->column);
    listBox->updateContent();
    listBox->repaint(listBox->getSectionCellPosition(d->section, column, row, true));
}

void DataViewComponent::refreshColumn(t_celldesc *d) {
    if (!listBox || !d || !d->section) return;
    const int column = static_cast<int>(d->column);
    listBox->updateContent();
    const juce::Rectangle<int> first = listBox->getSectionCellPosition(d->section, column, 0, true);
    // The repaint starts at the column's cell in row 0 and covers the list box's height downward.
    listBox->repaint(first.withHeight(listBox->getHeight()));
}

void DataViewComponent::refreshRow(t_celldesc *d) {
    if (!listBox || !d || !d->section || d->row < 0) return;
    juce::Component *rc = listBox->getSectionRowComponent(d->section, static_cast<int>(d->row));
    // A row without a component is off screen and is left to be refreshed when it shows.
    if (!rc) return;
    listBox->updateContent();
    rc->repaint();
}

// Only editors that exist now change; cells without an editor, and rows off screen, are not
// affected, and an editor made later is enabled unless its own flags carry kDataTableDisabled.
void DataViewComponent::enableCells(t_celldesc *d, long flag, bool wholeRow) {
    if (!listBox || !d || !d->section || d->row < 0) return;
    const int row = static_cast<int>(d->row);
    if (!wholeRow) {
        if (juce::Component *c = listBox->getSectionCellComponent(d->section, static_cast<int>(d->column), row))
            c->setEnabled(flag != 0);
        return;
    }
    juce::TableHeaderComponent &h = listBox->getHeader();
    for (int i = 0, n = h.getNumColumns(true); i < n; ++i)
        if (juce::Component *c = listBox->getSectionCellComponent(d->section, h.getColumnIdOfIndex(i, true), row))
            c->setEnabled(flag != 0);
}

void DataViewComponent::editSectionCell(t_celldesc *d) {
    if (!listBox || !d || !d->section || d->row < 0) return;
    const int row = static_cast<int>(d->row), column = static_cast<int>(d->column);
    auto *c = dynamic_cast<DataTableComponent *>(listBox->getSectionCellComponent(d->section, column, row));
    if (!c) {
        // A row off screen has no editor, so the list box scrolls to it and the cell is looked up
        // again.
        listBox->scrollToEnsureSectionRowIsOnscreen(d->section, row);
        c = dynamic_cast<DataTableComponent *>(listBox->getSectionCellComponent(d->section, column, row));
    }
    if (c) c->edit();
}

// ---- selection, columns and scrolling for the model

void **DataViewComponent::getSelection() {
    // Turns the list box's flat selected rows into client row ids, skipping section headers and
    // rows without an id; null when nothing is left.
    if (!listBox || !dataview) return nullptr;
    const juce::SparseSet<int> flat = listBox->getSelectedRows();
    std::vector<void *> ids;
    for (int i = 0; i < flat.size(); ++i) {
        void *section = nullptr;
        int row = -1;
        bool header = false;
        listBox->rowToSectionAndRow(flat[i], &section, row, header);
        if (header || !section || row < 0) continue;
        if (void *id = rowid(section, row)) ids.push_back(id);
    }
    if (ids.empty()) return nullptr;
    // One extra slot is allocated and zeroed by calloc, so the array ends with a null pointer: 3
    // ids take 4 slots. It is allocated with calloc and not kept by the view.
    auto **out = static_cast<void **>(std::calloc(ids.size() + 1, sizeof(void *)));
    if (!out) return nullptr;
    std::memcpy(out, ids.data(), ids.size() * sizeof(void *));
    return out;
}

void **DataViewComponent::getRowsForSection(void *section, long *count) {
    return dataview ? jdataview_section_getallrows(dataview, static_cast<t_jdataview_section *>(section), count)
                    : nullptr;
}

long DataViewComponent::selectedRowCount() { return listBox ? listBox->getNumSelectedRows() : 0; }

void DataViewComponent::selectAll() {
    // Selects every row from the first to the last; nothing happens when the list box is empty.
    if (listBox && listBox->getNumRows() > 0) listBox->selectRangeOfRows(0, listBox->getNumRows() - 1);
}

void DataViewComponent::deselect() {
    if (listBox) listBox->deselectAllRows();
}

void DataViewComponent::selectRow(void *id) {
    if (!listBox || !dataview || !id) return;
    t_jdataview_section *s = nullptr;
    const long row = jdataview_row2id(dataview, id, &s);
    if (s && row >= 0) listBox->selectRowInSection(s, static_cast<int>(row), false, true);
}

long DataViewComponent::getSortColumn() { return listBox ? listBox->getHeader().getSortColumnId() : 0; }

long DataViewComponent::getColumnIdOfIndex(long index, bool onlyVisible) {
    return listBox ? listBox->getHeader().getColumnIdOfIndex(static_cast<int>(index), onlyVisible) : 0;
}

long DataViewComponent::headerColumnCount() { return listBox ? listBox->getHeader().getNumColumns(false) : 0; }

long DataViewComponent::headerColumnId(long index) {
    // -1 for an index outside the header's columns, counting hidden ones.
    if (!listBox || index < 0 || index >= headerColumnCount()) return -1;
    return listBox->getHeader().getColumnIdOfIndex(static_cast<int>(index), false);
}

juce::ScrollBar *DataViewComponent::getHorizScrollBar() {
    return listBox ? &listBox->getViewport()->getHorizontalScrollBar() : nullptr;
}

juce::ScrollBar *DataViewComponent::getVertScrollBar() {
    return listBox ? &listBox->getViewport()->getVerticalScrollBar() : nullptr;
}

void DataViewComponent::setScrollVisible(bool vertical, bool horizontal) {
    if (listBox) listBox->getViewport()->setScrollBarsShown(vertical, horizontal);
}

bool DataViewComponent::getScrollValues(bool horizontal, double *rangestart, double *rangeend, double *start,
                                        double *size) {
    // Each out-pointer may be null; false only when there is no list box.
    juce::ScrollBar *sb = horizontal ? getHorizScrollBar() : getVertScrollBar();
    if (!sb) return false;
    if (rangestart) *rangestart = sb->getMinimumRangeLimit();
    if (rangeend) *rangeend = sb->getMaximumRangeLimit();
    if (start) *start = sb->getCurrentRangeStart();
    if (size) *size = sb->getCurrentRangeSize();
    return true;
}

void DataViewComponent::setScrollValues(bool horizontal, double start, double size) {
    if (juce::ScrollBar *sb = horizontal ? getHorizScrollBar() : getVertScrollBar())
        sb->setCurrentRange(start, size, juce::sendNotificationSync);
}

// The column is ignored: the list box only scrolls vertically to bring the row on screen.
void DataViewComponent::scrollToCell(void *id, t_jcolumn *) {
    if (!listBox || !dataview || !id) return;
    t_jdataview_section *s = nullptr;
    const long row = jdataview_row2id(dataview, id, &s);
    if (s && row >= 0) listBox->scrollToEnsureSectionRowIsOnscreen(s, static_cast<int>(row));
}

void DataViewComponent::scrollToSection(t_jdataview_section *s) {
    if (listBox && s) listBox->scrollToSectionHeader(s);
}

void DataViewComponent::appendColumnInfo(t_dictionary *d) {
    if (!listBox || !dataview || !d) return;
    juce::TableHeaderComponent &h = listBox->getHeader();
    for (int i = 0; i < h.getNumColumns(false); ++i) {
        const int id = h.getColumnIdOfIndex(i, false);
        // Each header column, in header order, is appended under its name with its width, or 0
        // when it is hidden; a column without a name is skipped.
        if (t_symbol *name = colname(id)) dictionary_appendlong(d, name, h.isColumnVisible(id) ? h.getColumnWidth(id) : 0);
    }
}

// ---- the text editor of the cell being edited

namespace {
juce::TextEditor *focused_text_editor() {
    return dynamic_cast<juce::TextEditor *>(juce::Component::getCurrentlyFocusedComponent());
}
} // namespace

juce::TextEditor *DataViewComponent::cellTextEditor() {
    juce::TextEditor *te = focused_text_editor();
    // The focused text editor counts as the cell's editor only while an edit cell is recorded and
    // that cell's component exists.
    if (!te || !listBox || editRow < 0 || editColumn < 0 || !editSection) return nullptr;
    if (!listBox->getSectionCellComponent(editSection, editColumn, editRow)) return nullptr;
    return te;
}

bool DataViewComponent::enableCellTextMenu(bool onlyIfEditing) {
    juce::TextEditor *te = cellTextEditor();
    // With onlyIfEditing the answer is whether a cell is being edited; otherwise it also needs a
    // non-empty selection, as cut and copy do.
    if (onlyIfEditing) return te != nullptr;
    return te && !te->getHighlightedRegion().isEmpty();
}

void DataViewComponent::cellCut() {
    if (juce::TextEditor *te = cellTextEditor()) te->cut();
}

void DataViewComponent::cellCopy() {
    if (juce::TextEditor *te = cellTextEditor()) te->copy();
}

void DataViewComponent::cellPaste() {
    if (juce::TextEditor *te = cellTextEditor()) te->paste();
}

// ---- relays for the cell editors

void DataViewComponent::getSectionCellText(void *section, int row, int columnId, char *buf, long size) {
    // The buffer is emptied first, so the caller gets an empty string when orphaned or when the
    // client writes nothing.
    if (buf && size > 0) buf[0] = 0;
    if (dataview && buf && size > 0) jdataview_getcelltext(dataview, colname(columnId), rowid(section, row), buf, size);
}

void DataViewComponent::getSectionCellTextColour(void *section, int row, int columnId, juce::Colour &colour) {
    if (!dataview) return;
    t_jrgba c;
    jdataview_getcelltextcolor(dataview, colname(columnId), rowid(section, row), &c);
    colour = to_colour(c);
}

void DataViewComponent::getSectionCellTextStyle(void *section, int row, int columnId, long &style) {
    style = 0;
    if (dataview) jdataview_getcelltextstyle(dataview, colname(columnId), rowid(section, row), &style);
}

double DataViewComponent::getSectionCellIndent(void *section, int row, int columnId) {
    return dataview ? jdataview_getcellindent(dataview, colname(columnId), rowid(section, row)) : 0;
}

void DataViewComponent::getSectionCellTextLength(void *section, int row, int columnId, int *length) {
    if (!dataview || !length) return;
    // *length goes in as the starting value and is written back only when the data view answers 0.
    long l = *length;
    if (jdataview_getcelltextlength(dataview, colname(columnId), rowid(section, row), &l) == 0)
        *length = static_cast<int>(l);
}

void DataViewComponent::getSectionCellUnitSyms(void *section, int row, int columnId, long *count, t_atom **units) {
    if (dataview) jdataview_getcellunitsyms(dataview, colname(columnId), rowid(section, row), count, units);
}

void DataViewComponent::getSectionCellValues(void *section, int row, int columnId, long *count, t_atom *values) {
    if (dataview) jdataview_getcellvalue(dataview, colname(columnId), rowid(section, row), count, values);
}

long DataViewComponent::getSectionCellIntegerValue(void *section, int row, int columnId) {
    t_atom values[16];
    long count = 16;
    // At most 16 atoms are read; the first becomes the result, and 0 stands for a failure or an
    // empty value.
    if (!dataview || jdataview_getcellvalue(dataview, colname(columnId), rowid(section, row), &count, values) != 0 ||
        count < 1)
        return 0;
    return static_cast<long>(atom_getlong(values));
}

double DataViewComponent::getSectionCellDoubleValue(void *section, int row, int columnId) {
    t_atom values[16];
    long count = 16;
    if (!dataview || jdataview_getcellvalue(dataview, colname(columnId), rowid(section, row), &count, values) != 0 ||
        count < 1)
        return 0;
    return atom_getfloat(values);
}

void DataViewComponent::setSectionCellIntegerValue(void *section, int row, int columnId, long value) {
    t_atom a;
    atom_setlong(&a, value);
    setSectionCellValues(section, row, columnId, 1, &a);
}

void DataViewComponent::setSectionCellDoubleValue(void *section, int row, int columnId, double value) {
    t_atom a;
    atom_setfloat(&a, value);
    setSectionCellValues(section, row, columnId, 1, &a);
}

void DataViewComponent::setSectionCellValues(void *section, int row, int columnId, long count, t_atom *values) {
    if (dataview) jdataview_setcellvalue(dataview, colname(columnId), rowid(section, row), count, values);
}

void DataViewComponent::setSectionCellTextValue(void *section, int row, int columnId, const char *text,
                                                bool asSymbol, bool asString) {
    if (!dataview) return;
    const char *t = text ? text : "";
    t_atom a;
    // Three forms: a string object, one symbol, or the text parsed into atoms, where "1 2 foo"
    // gives three atoms. A null text counts as empty.
    if (asString) {
        t_string *s = string_new(t);
        atom_setobj(&a, s);
        setSectionCellValues(section, row, columnId, 1, &a);
        // The string object is freed as soon as the value has been set.
        object_free(s);
    } else if (asSymbol) {
        atom_setsym(&a, gensym(t));
        setSectionCellValues(section, row, columnId, 1, &a);
    } else {
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, t);
        setSectionCellValues(section, row, columnId, ac, av);
        // The parsed atoms are freed with sysmem after use.
        if (av) sysmem_freeptr(av);
    }
}

bool DataViewComponent::canEditSectionCell(void *section, int row, int columnId) {
    return dataview && jdataview_getcelleditable(dataview, colname(columnId), rowid(section, row)) != 0;
}

void DataViewComponent::getSectionCellFileTypes(void *section, int row, int columnId, long *count, t_fourcc **types,
                                                char *allocated) {
    if (dataview) jdataview_getcellfiletypes(dataview, colname(columnId), rowid(section, row), count, types, allocated);
}

juce::String DataViewComponent::getSectionCellFilterVal(void *section, int row, int columnId) {
    t_symbol *s = dataview ? jdataview_getcellfilterval(dataview, colname(columnId), rowid(section, row)) : nullptr;
    return s ? juce::String::fromUTF8(s->name) : juce::String();
}

void DataViewComponent::getSectionCellDescription(void *section, int row, int columnId, char *text) {
    if (text) text[0] = 0;
    if (dataview && text) jdataview_getcelldescription(dataview, colname(columnId), rowid(section, row), text);
}

void DataViewComponent::getSectionCellMenu(void *section, int row, int columnId, long *count, t_atom *items,
                                           char **enabled, int *current) {
    if (!dataview) return;
    // current is in and out: it starts the data view's value at -1 when the caller passes none and
    // receives the data view's answer.
    long cur = current ? *current : -1;
    jdataview_getcellmenu(dataview, colname(columnId), rowid(section, row), count, items, enabled, &cur);
    if (current) *current = static_cast<int>(cur);
}

void DataViewComponent::getSectionCellIcon(void *section, int row, int columnId, t_jsurface **icon) {
    if (dataview) jdataview_getcellicon(dataview, colname(columnId), rowid(section, row), icon);
}

void DataViewComponent::getCellClue(void *section, int row, int columnId, char **text) {
    if (!dataview || !text) return;
    char *title = nullptr;
    char ismessage = 0, kind = 0;
    // Only the text is given back; the title and the two flags are discarded.
    jdataview_getcellclue(dataview, colname(columnId), rowid(section, row), &title, text, &ismessage, &kind);
}

void DataViewComponent::notifyBeginChange(void *section, int row, int columnId) {
    if (dataview) jdataview_begincellchange(dataview, colname(columnId), rowid(section, row));
}

void DataViewComponent::notifyEndChange(void *section, int row, int columnId) {
    // An end of change is dropped once the data view is going away or when the column has no name.
    if (freeing || !dataview) return;
    t_symbol *name = colname(columnId);
    if (!name) return;
    jdataview_endcellchange(dataview, name, rowid(section, row));
}

bool DataViewComponent::shouldDrawBottomLine(void *, int, int) { return dataview && dataview->paintcellseparator; }

void DataViewComponent::addClickScreen(t_object *owner) {
    // A new screen replaces any earlier one. It covers the view at its current size, in front of
    // the list box, and the view is made always-on-top.
    clickScreen = std::make_unique<DataViewClickScreenComponent>(this, owner);
    clickScreen->setBounds(0, 0, getWidth(), getHeight());
    addAndMakeVisible(clickScreen.get());
    clickScreen->toFront(false);
    setAlwaysOnTop(true);
}

// ---- made by the data view

namespace kivo::pv {

// The view is made on the heap and returned as the data view's peer; its destructor detaches it
// from the data view.
kivo::ui::DataViewPeer *dataview_make_view(t_jdataview *dv) { return new DataViewComponent(dv); }

} // namespace kivo::pv
