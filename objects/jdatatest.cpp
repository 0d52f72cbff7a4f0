/*
 * Two demonstration boxes of the data view, written as any client of it
 * is: the box is the client, makes its data view, adds columns and rows,
 * answers the client messages as methods of its class, and shows the view
 * in every patcher view it is shown in.
 *
 * "jdatatest": a fixed table with two sections, every cell editor kind,
 * custom painting, check boxes, sorting hooks and the scroll interface.
 * "fcb": a grid of floating-point numbers edited in cells and by messages.
 *
 * Invariants:
 * - A "jdatatest" row id is a small integer carried in the pointer; ids 1
 *   to 4 are the fixed rows and "addrow" hands out 5, 6, ..., never an id
 *   a section already holds.
 * - The check table has kDtChecks entries, shared by every "jdatatest";
 *   ids outside it read as unchecked and their changes are dropped.
 * - An "fcb" grid is rows x columns doubles, row-major, with a selection
 *   byte per cell; row ids are 1..rows and column names "c N", N from 0.
 *   Questions about cells outside the grid answer nothing.
 *
 * Main thread only.
 */
#include "objects/jdatatest_internal.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "boxes/boxgeom_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/jdataview.h"
#include "kivo/jgraphics.h"
#include "kivo/kivo.h"
#include "patcher/patcher_edit.h"

namespace {

using kivo::obex::as_method;

// Implements two box classes. Each owns a data view, registers itself as the view's client, and
// answers by name the cell questions the view sends back: text, value, colour, editability, row
// components, painting and sorting. "jdatatest" keeps most of its model in file-level state shared
// by all instances: the check marks, the two column-five values and the last sort record. Its row
// ids are plain integers cast to pointers by dt_rowid and back by dt_row. "fcb" keeps per-box
// tables of values and selection flags, which are resized together, and turns its "c N" column
// names back into grid positions in fcb_cell. Both boxes hand their data view to every patcher
// view through newpatcherview and freepatcherview.
t_symbol *dt_sym(const char *s) { return gensym(s); }

// Size of the shared check table. Row ids 0 to 49 have a check mark, and larger ids read as
// unchecked.
constexpr long kDtChecks = 50;

// Shared by every "jdatatest": the demonstration keeps one model.
char s_dtchecks[kDtChecks];
// Values of the column-five cells of rows 1 and 3, stored by value5.
t_atom_long s_dtrowone = 1, s_dtrowthree = 0;
// The last record given to sortdata. sort3 reads its direction from here.
t_jdataview_sortrec s_dtsortrec{};
// Flipped by every getcelleditable query on row 2.
bool s_dteditabletoggle = false;

void dt_checks_init() {
    // Ids whose remainder when divided by 5 is 1 or 3 start checked: 1, 3, 6, 8, 11 and so on.
    for (long i = 0; i < kDtChecks; ++i) s_dtchecks[i] = (i % 5 == 1 || i % 5 == 3) ? 1 : 0;
}

// A row id is a pointer holding the integer itself: dt_rowid(5) turned back with dt_row gives 5.
// No memory lies behind it.
long dt_row(void *rowid) { return static_cast<long>(reinterpret_cast<t_ptr_int>(rowid)); }
void *dt_rowid(long row) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(row)); }

bool dt_isnumber(const t_atom *a) { return atom_gettype(a) == AT_LONG || atom_gettype(a) == AT_FLOAT; }

// ---- jdatatest

struct t_jdatatest {
    t_jbox b;
    t_jdataview *dv; // owned
    void *outlet;
    // Starts at 4, the highest fixed row id.
    long rowcounter; // the last row id handed out
};

t_class *g_jdatatest_class = nullptr;

// A null name finds no column.
t_jcolumn *dt_column(t_jdatatest *x, t_symbol *name) { return name ? jdataview_getnamedcolumn(x->dv, name) : nullptr; }

// The column number used in cell text. Columns other than one and three give 0.
long dt_colnumber(t_symbol *col) {
    if (col == dt_sym("one")) return 1;
    if (col == dt_sym("three")) return 3;
    return 0;
}

// Column two shows twice the id, so row 3 shows "6". Other columns show the column number and the
// id, which is 0 outside 1 to 4. Column three row 2 shows "3--2", and column one of added row 5
// shows "1--0".
void jdatatest_getcelltext(t_jdatatest *, t_symbol *col, void *rowid, char *text, long size) {
    if (!text || size <= 0) return;
    const long id = dt_row(rowid);
    if (col == dt_sym("two")) {
        std::snprintf(text, static_cast<size_t>(size), "%ld", 2 * id);
        return;
    }
    std::snprintf(text, static_cast<size_t>(size), "%ld--%ld", dt_colnumber(col), id >= 1 && id <= 4 ? id : 0L);
}

void jdatatest_getcellvalue(t_jdatatest *, t_symbol *col, void *rowid, long *count, t_atom *atoms) {
    // The caller offers room for *count atoms. With no room, the answer is zero atoms.
    if (!count || !atoms || *count < 1) {
        if (count) *count = 0;
        return;
    }
    const long id = dt_row(rowid);
    if (col == dt_sym("two")) {
        atom_setlong(atoms, 2 * id);
        *count = 1;
    } else if (col == dt_sym("four")) {
        // Column four's value is the shared check mark, 0 outside the table.
        atom_setlong(atoms, id >= 0 && id < kDtChecks ? s_dtchecks[id] : 0);
        *count = 1;
    } else if (col == dt_sym("five") && (id == 1 || id == 3)) {
        atom_setlong(atoms, id == 1 ? s_dtrowone : s_dtrowthree);
        *count = 1;
    } else {
        *count = 0;
    }
}

void jdatatest_getcellcolor(t_jdatatest *, t_symbol *col, void *, long odd, t_jrgba *c) {
    if (!c) return;
    // Colour components on a 0 to 255 scale, converted to 0..1 below. Odd rows are 10% darker, so
    // column one's 198 becomes 0.9 × 198 / 255 ≈ 0.70 on an odd row.
    double r = 239, g = 211, b = 225;
    if (col == dt_sym("one")) r = g = b = 198;
    else if (col == dt_sym("two")) r = 215, g = 232, b = 137;
    else if (col == dt_sym("three")) r = 185, g = 206, b = 226;
    const double k = odd ? 0.9 : 1.0;
    *c = t_jrgba{k * r / 255.0, k * g / 255.0, k * b / 255.0, 1.0};
}

// Row 2 alternates, to show a cell whose editing is refused every other
// time.
long jdatatest_getcelleditable(t_jdatatest *, t_symbol *, void *rowid) {
    // Every row except row 2 is always editable.
    if (dt_row(rowid) != 2) return 1;
    // Each query flips the toggle. The first query after start sets it to true and refuses, and
    // the next one allows.
    s_dteditabletoggle = !s_dteditabletoggle;
    return s_dteditabletoggle ? 0 : 1;
}

void jdatatest_rowcomp5(t_jdatatest *, t_symbol *, void *rowid, long *kind, long *flags, t_symbol **) {
    const long id = dt_row(rowid);
    // The component kind equals the fixed row id, 1 to 4. Added rows get 0, and the flags are
    // always 0.
    if (kind) *kind = id >= 1 && id <= 4 ? id : 0;
    if (flags) *flags = 0;
}

void jdatatest_value5(t_jdatatest *, t_symbol *, void *rowid, long argc, t_atom *argv) {
    // Only rows 1 and 3 store what arrives; any other row just posts its id in hex.
    const long id = dt_row(rowid);
    if (id == 1) {
        post("row one value5");
        if (argc > 0 && argv) s_dtrowone = atom_getlong(argv);
    } else if (id == 3) {
        post("row three value5");
        if (argc > 0 && argv) s_dtrowthree = atom_getlong(argv);
    } else {
        post("some other value row %lx", static_cast<unsigned long>(id));
    }
}

// A check box cell's value arrives as the data view sends every cell
// value: a count and atoms.
void jdatatest_check4(t_jdatatest *, t_symbol *, void *rowid, long argc, t_atom *argv) {
    const long id = dt_row(rowid);
    if (argc < 1 || !argv || id < 0 || id >= kDtChecks) return;
    // Any nonzero first value, read as a long, checks the box. Ids outside the table were dropped
    // above.
    s_dtchecks[id] = atom_getlong(argv) ? 1 : 0;
}

// Fills a light rectangle inset 5 units from each edge, then strokes a black cross from corner to
// corner over the width by height area. A width of 100 and height of 20 give a 90 by 10 fill.
void jdatatest_paint3(t_jdatatest *, t_object *view, t_symbol *, void *, long, long, double width, double height) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return;
    jgraphics_set_source_rgba(g, 0.9, 0.9, 0.9, 1);
    jgraphics_rectangle(g, 5, 5, width - 10, height - 10);
    jgraphics_fill(g);
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_set_line_width(g, 1);
    jgraphics_set_line_cap(g, JGRAPHICS_LINE_CAP_SQUARE);
    jgraphics_move_to(g, 1, 1);
    jgraphics_line_to(g, width - 1, height - 1);
    jgraphics_move_to(g, width - 1, 1);
    jgraphics_line_to(g, 1, height - 1);
    jgraphics_stroke(g);
}

void jdatatest_sortdata(t_jdatatest *, t_symbol *, t_jdataview_sortrec *rec) {
    // Only stored here. sort3 later reads its direction, so a sort follows the last record
    // received.
    if (rec) s_dtsortrec = *rec;
}

// A comparator, called with the two row ids only.
long jdatatest_sort3(void *a, void *b) {
    const bool less = dt_row(a) < dt_row(b);
    // A forward value of 0 reverses the order. Ids 2 and 5 give 1 when forward is set, because 2 <
    // 5, and 0 when forward is 0.
    return (s_dtsortrec.forward == 0 ? !less : less) ? 1 : 0;
}

// Arguments by position: name, label, width, minimum width, maximum width, and the column to
// insert before. Missing or wrongly typed ones take defaults. With 5 columns the default name and
// label are "col 6", and the default widths are 100, 50 and 200.
void jdatatest_addcolumn(t_jdatatest *x, t_symbol *, long ac, t_atom *av) {
    char defname[64];
    std::snprintf(defname, sizeof defname, "col %ld", jdataview_getnumcolumns(x->dv) + 1);
    auto sym_at = [&](long i, t_symbol *def) {
        return i < ac && av && atom_gettype(av + i) == AT_SYM ? atom_getsym(av + i) : def;
    };
    auto long_at = [&](long i, long def) { return i < ac && av && dt_isnumber(av + i) ? atom_getlong(av + i) : def; };
    t_symbol *name = sym_at(0, dt_sym(defname));
    t_symbol *label = sym_at(1, dt_sym(defname));
    t_symbol *before = sym_at(5, nullptr);
    // Made hidden and shown only at the end, after its label and widths are set. A null result,
    // for example a refused name, changes nothing.
    t_jcolumn *c = jdataview_addcolumn_hidden(x->dv, name, before);
    if (!c) return;
    jcolumn_setlabel(c, label);
    jcolumn_setwidth(c, long_at(2, 100));
    jcolumn_setminwidth(c, long_at(3, 50));
    jcolumn_setmaxwidth(c, long_at(4, 200));
    jcolumn_setvisible(c, 1);
}

void jdatatest_addrow(t_jdatatest *x) {
    // The counter starts at the highest fixed id, so the first new row is
    // 5: a second row id 4 would break the row store's one-place-per-id.
    ++x->rowcounter;
    jdataview_addrow(x->dv, dt_rowid(x->rowcounter));
}

void jdatatest_colname(t_jdatatest *x, t_symbol *) {
    // Relabels column three whatever symbol arrives. jcolumn_update tells the view that the name
    // changed.
    if (t_jcolumn *c = dt_column(x, dt_sym("three"))) {
        jcolumn_setlabel(c, dt_sym("oof!"));
        jcolumn_update(c, dt_sym("columnnamechanged"));
    }
}

void jdatatest_deletecolumn(t_jdatatest *x, t_symbol *name) {
    t_jcolumn *c = dt_column(x, name);
    if (!c) return;
    // The data view lets go of a deleted column; its deleter frees it.
    jdataview_deletecolumn(x->dv, c);
    object_free(c);
}

// One handler serves each registered setter: visibility, dragging, sorting, hiding and width.
// Unknown column names are ignored.
template <void (*Set)(t_jcolumn *, long)>
void jdatatest_setcolumn(t_jdatatest *x, t_symbol *name, t_atom_long v) {
    if (t_jcolumn *c = dt_column(x, name)) Set(c, static_cast<long>(v));
}

// Accepted and ignored.
void jdatatest_setcolumnresizable(t_jdatatest *, t_symbol *, t_atom_long) {}

void jdatatest_editcell(t_jdatatest *x, t_symbol *col, t_atom_long row) {
    // The number is used directly as the row id, so row 2 means id 2.
    jdataview_editcell(x->dv, col, dt_rowid(static_cast<long>(row)));
}

void jdatatest_scrollstuff(t_jdatatest *x) {
    double rs = 0, re = 0, st = 0, sz = 0;
    // Each direction posts its four values only when its query returns 0.
    if (jdataview_gethorizscrollvalues(x->dv, &rs, &re, &st, &sz) == 0) post("horiz %.2f %.2f %.2f %.2f", rs, re, st, sz);
    if (jdataview_getvertscrollvalues(x->dv, &rs, &re, &st, &sz) == 0) post("vert %.2f %.2f %.2f %.2f", rs, re, st, sz);
}

void jdatatest_setscroll(t_jdatatest *x, double h, double v) {
    double rs = 0, re = 0, st = 0, sz = 0;
    // Keeps the size reported by the query and sets only the position. A failed query leaves that
    // direction alone.
    if (jdataview_gethorizscrollvalues(x->dv, &rs, &re, &st, &sz) == 0) jdataview_sethorizscrollvalues(x->dv, h, sz);
    if (jdataview_getvertscrollvalues(x->dv, &rs, &re, &st, &sz) == 0) jdataview_setvertscrollvalues(x->dv, v, sz);
}

void jdatatest_getdrawparams(t_jdatatest *, t_object *, t_jboxdrawparams *params) {
    if (!params) return;
    *params = t_jboxdrawparams{};
    params->d_inletheight = 3;
    params->d_outletheight = 3;
}

void jdatatest_bang(t_jdatatest *) { post("test"); }

long jdatatest_key(t_jdatatest *, t_object *, long, long, long) {
    post("key!");
    return 0;
}

void jdatatest_boxmouseenter(t_jdatatest *, t_object *box, t_object *) {
    // Box-listener callbacks, active because jdatatest_new registers with the patcher. Each one
    // posts the box address in hex.
    post("boxmouseenter %lx", static_cast<unsigned long>(reinterpret_cast<t_ptr_uint>(box)));
}
void jdatatest_boxmousemove(t_jdatatest *, t_object *box, t_object *) {
    post("boxmousemove %lx", static_cast<unsigned long>(reinterpret_cast<t_ptr_uint>(box)));
}
void jdatatest_boxmouseleave(t_jdatatest *, t_object *box, t_object *) {
    post("boxmouseleave %lx", static_cast<unsigned long>(reinterpret_cast<t_ptr_uint>(box)));
}

// Gives the data view to each new patcher view with the box as owner. freepatcherview takes it
// back.
void jdatatest_newpatcherview(t_jdatatest *x, t_object *view) { jdataview_patchervis(x->dv, view, &x->b.b_ob); }
void jdatatest_freepatcherview(t_jdatatest *x, t_object *view) { jdataview_patcherinvis(x->dv, view); }

// Adds a visible column, unlike addcolumn's hidden one. A null column skips the label.
t_jcolumn *dt_addcolumn(t_jdataview *dv, const char *name, const char *label) {
    t_jcolumn *c = jdataview_addcolumn(dv, dt_sym(name), nullptr);
    if (c) jcolumn_setlabel(c, dt_sym(label));
    return c;
}

void *jdatatest_new(t_symbol *, long argc, t_atom *argv) {
    // A box is made only from a dictionary argument list.
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_jdatatest *>(object_alloc(g_jdatatest_class));
    if (!x) return nullptr;
    constexpr long flags = JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_NOOUTLINE | JBOX_FLAG_DRAWINLAST | JBOX_FLAG_GROWBOTH |
                           JBOX_FLAG_CANHILITE; // 327
    // A nonzero result from jbox_new means failure, and the half-made object is freed.
    if (jbox_new(&x->b, flags, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    // The box itself receives the first inlet's messages.
    x->b.b_firstin = &x->b.b_ob;
    x->outlet = outlet_new(x, nullptr);
    x->rowcounter = 4;
    x->dv = jdataview_new();
    t_jdataview *dv = x->dv;
    // Making the box the client sends the view's cell questions to the methods registered in
    // jdatatest_initclass.
    jdataview_setclient(dv, &x->b.b_ob);
    jdataview_setcolumnheaderheight(dv, 40);
    dt_addcolumn(dv, "one", "one");
    // Column two is numeric and starts out sorted.
    if (t_jcolumn *c = dt_addcolumn(dv, "two", "two")) {
        jcolumn_setnumeric(c, 1);
        jcolumn_setinitiallysorted(c, 1);
    }
    if (t_jcolumn *c = dt_addcolumn(dv, "three", "three")) {
        // Column three is painted by paint3, cannot be sorted and can be hidden.
        jcolumn_setcustompaint(c, dt_sym("paint3"));
        jcolumn_setsortable(c, 0);
        jcolumn_sethideable(c, 1);
    }
    // check4 receives each change of a check box.
    if (t_jcolumn *c = dt_addcolumn(dv, "four", "checked?")) jcolumn_setcheckbox(c, dt_sym("check4"));
    if (t_jcolumn *c = dt_addcolumn(dv, "five", "five")) {
        // Column five's rows get components from rowcomp5, edits go to value5, and the column
        // cannot be dragged.
        jcolumn_setrowcomponentmsg(c, dt_sym("rowcomp5"));
        jcolumn_setvaluemsg(c, dt_sym("value5"), nullptr, nullptr);
        jcolumn_setdraggable(c, 0);
    }
    jdataview_setoverridefocus(dv, 1);
    // Two sections of two fixed rows each: ids 1 and 2, then 3 and 4.
    t_jdataview_section *one = jdataview_newsection(dv, "section one", nullptr, nullptr, 1, 1);
    t_jdataview_section *two = jdataview_newsection(dv, "section two", nullptr, nullptr, 1, 1);
    void *first[2] = {dt_rowid(1), dt_rowid(2)}, *second[2] = {dt_rowid(3), dt_rowid(4)};
    jdataview_addrowstosection(dv, one, 2, first);
    jdataview_addrowstosection(dv, two, 2, second);
    // Saved attributes are applied after the view is built.
    attr_dictionary_process(x, d);
    jpatcher_addboxlistener(x->b.b_patcher, &x->b.b_ob);
    jbox_ready(&x->b);
    return x;
}

void jdatatest_free(t_jdatatest *x) {
    // Stops listening before the data view and the box go away.
    jpatcher_removeboxlistener(x->b.b_patcher, &x->b.b_ob);
    if (x->dv) object_free(x->dv);
    x->dv = nullptr;
    jbox_free(&x->b);
}

// ---- fcb

struct t_fcb {
    t_jbox b;
    t_jdataview *dv; // owned
    void *outlet;
    // The grid shape. Row ids run from 1 to rows, and column names from "c 0" to "c columns-1".
    long rows, columns;
    std::vector<double> *cells;  // owned; rows x columns, row-major
    std::vector<char> *selected; // owned; same shape
};

t_class *g_fcb_class = nullptr;

// The grid cell of a column name and row id; false outside the grid.
bool fcb_cell(t_fcb *x, t_symbol *col, void *rowid, long &r, long &c) {
    // Skipping the first character of "c 7" and parsing the rest gives 7, since strtol skips the
    // space. Row id 3 becomes grid row 2.
    if (!col || !col->name[0]) return false;
    c = std::strtol(col->name + 1, nullptr, 10);
    r = dt_row(rowid) - 1;
    return r >= 0 && r < x->rows && c >= 0 && c < x->columns;
}

// Row-major order: with 10 columns, row 2 column 3 is index 23.
long fcb_index(t_fcb *x, long r, long c) { return r * x->columns + c; }

void fcb_addcolumnfor(t_fcb *x, long index) {
    char name[32];
    // The name matches what fcb_cell parses, so index 4 becomes "c 4".
    std::snprintf(name, sizeof name, "c %ld", index);
    t_jcolumn *c = jdataview_addcolumn(x->dv, dt_sym(name), nullptr);
    if (!c) return;
    jcolumn_setsortable(c, 0);
    jcolumn_sethideable(c, 0);
    jcolumn_setdraggable(c, 0);
    // Edits made in a cell come back through setcellvalue.
    jcolumn_setvaluemsg(c, dt_sym("setcellvalue"), nullptr, nullptr);
}

// New tables of the new shape, keeping the cells both shapes share.
void fcb_resize(t_fcb *x, long rows, long columns) {
    // Growing a 10 by 10 grid by one row makes 11 by 10 tables. Rows 0 to 9 are copied, and row 10
    // starts at zero and unselected.
    auto *cells = new std::vector<double>(static_cast<size_t>(rows * columns), 0.0);
    auto *selected = new std::vector<char>(static_cast<size_t>(rows * columns), 0);
    for (long r = 0; r < std::min(rows, x->rows); ++r)
        for (long c = 0; c < std::min(columns, x->columns); ++c) {
            (*cells)[r * columns + c] = (*x->cells)[fcb_index(x, r, c)];
            (*selected)[r * columns + c] = (*x->selected)[fcb_index(x, r, c)];
        }
    // The old tables are released only after copying.
    delete x->cells;
    delete x->selected;
    x->cells = cells;
    x->selected = selected;
    x->rows = rows;
    x->columns = columns;
}

void fcb_getcelltext(t_fcb *x, t_symbol *col, void *rowid, char *text, long size) {
    long r = 0, c = 0;
    if (!text || size <= 0 || !fcb_cell(x, col, rowid, r, c)) return;
    // Two decimals, so 20 shows as "20.00".
    std::snprintf(text, static_cast<size_t>(size), "%.2f", (*x->cells)[fcb_index(x, r, c)]);
}

void fcb_getcellvalue(t_fcb *, t_symbol *, void *, long *count, t_atom *atoms) {
    if (!count || !atoms || *count < 1) {
        if (count) *count = 0;
        return;
    }
    // Always answers the long 0, whatever the cell.
    atom_setlong(atoms, 0);
    *count = 1;
}

void fcb_setcellvalue(t_fcb *x, t_symbol *col, void *rowid, long argc, t_atom *argv) {
    long r = 0, c = 0;
    // Only float values are stored. Longs and symbols from an edit leave the cell as it was.
    if (argc < 1 || !argv || atom_gettype(argv) != AT_FLOAT || !fcb_cell(x, col, rowid, r, c)) return;
    (*x->cells)[fcb_index(x, r, c)] = atom_getfloat(argv);
}

void fcb_getcellcolor(t_fcb *x, t_symbol *col, void *rowid, long, t_jrgba *out) {
    if (!out) return;
    long r = 0, c = 0;
    const bool inside = fcb_cell(x, col, rowid, r, c);
    // A selected cell is drawn in a fixed grey, whatever its row.
    if (inside && (*x->selected)[fcb_index(x, r, c)]) {
        *out = t_jrgba{0.67, 0.67, 0.67, 1};
        return;
    }
    // Odd row ids are white (1.0) and even ones grey (0.8). Odd columns inside the grid lower the
    // red part: 1.0 becomes 0.9, and 0.8 becomes 0.7.
    const bool oddrow = dt_row(rowid) % 2 != 0;
    const double grey = oddrow ? 1.0 : 0.8;
    *out = t_jrgba{grey, grey, grey, 1};
    if (inside && c % 2 != 0) out->red = oddrow ? 0.9 : 0.7;
}

// Makes (r, c) the one selected cell, redrawing the rows whose look
// changes.
void fcb_select(t_fcb *x, long r, long c) {
    long oldrow = -1;
    // Clears every selected flag, remembering the row of the last one found.
    for (long i = 0; i < x->rows * x->columns; ++i) {
        if (!(*x->selected)[i]) continue;
        oldrow = i / x->columns;
        (*x->selected)[i] = 0;
    }
    (*x->selected)[fcb_index(x, r, c)] = 1;
    // The old row is redrawn only if it differs from the new one, and the new row is always
    // redrawn. Row id = grid row + 1.
    if (oldrow >= 0 && oldrow != r) jdataview_redrawrow(x->dv, dt_rowid(oldrow + 1));
    jdataview_redrawrow(x->dv, dt_rowid(r + 1));
}

void fcb_selected(t_fcb *x, t_symbol *col, void *rowid) {
    long r = 0, c = 0;
    // Cells reported outside the grid are ignored.
    if (fcb_cell(x, col, rowid, r, c)) fcb_select(x, r, c);
}

void fcb_setcell(t_fcb *x, t_symbol *s, long ac, t_atom *av) {
    // Needs exactly three atoms: a long row, a long column and any number. Row and column count
    // from 0 here, unlike row ids.
    if (ac != 3 || !av || atom_gettype(av) != AT_LONG || atom_gettype(av + 1) != AT_LONG || !dt_isnumber(av + 2)) {
        object_error(&x->b.b_ob, "%s: expects a row, a column and a value", s ? s->name : "setcell");
        return;
    }
    const long r = static_cast<long>(atom_getlong(av)), c = static_cast<long>(atom_getlong(av + 1));
    if (r < 0 || r >= x->rows || c < 0 || c >= x->columns) {
        object_error(&x->b.b_ob, "%s: no cell %ld %ld", s ? s->name : "setcell", r, c);
        return;
    }
    (*x->cells)[fcb_index(x, r, c)] = atom_getfloat(av + 2);
    jdataview_redrawrow(x->dv, dt_rowid(r + 1));
}

void fcb_list(t_fcb *x, t_symbol *s, long ac, t_atom *av) {
    // Three atoms set a cell, and two atoms read one out.
    if (ac == 3) {
        fcb_setcell(x, s, ac, av);
        return;
    }
    if (ac != 2 || !av || atom_gettype(av) != AT_LONG || atom_gettype(av + 1) != AT_LONG) {
        object_error(&x->b.b_ob, "list: expects a row and a column, or a row, a column and a value");
        return;
    }
    const long r = static_cast<long>(atom_getlong(av)), c = static_cast<long>(atom_getlong(av + 1));
    if (r < 0 || r >= x->rows || c < 0 || c >= x->columns) {
        object_error(&x->b.b_ob, "list: no cell %ld %ld", r, c);
        return;
    }
    // Outputs the row, column and value, then selects the cell. On a new box, "0 0" gives 0 0
    // 20.0.
    t_atom out[3];
    atom_setlong(out, r);
    atom_setlong(out + 1, c);
    atom_setfloat(out + 2, (*x->cells)[fcb_index(x, r, c)]);
    outlet_list(static_cast<t_outlet *>(x->outlet), nullptr, 3, out);
    fcb_select(x, r, c);
}

void fcb_addrow(t_fcb *x) {
    fcb_resize(x, x->rows + 1, x->columns);
    // The new row's id is the new row count, so a 10-row grid gets id 11.
    jdataview_addrow(x->dv, dt_rowid(x->rows));
}

void fcb_addcolumn(t_fcb *x) {
    fcb_resize(x, x->rows, x->columns + 1);
    // The new column's index is the old column count, so a 10-column grid gets "c 10".
    fcb_addcolumnfor(x, x->columns - 1);
}

void fcb_setscroll(t_fcb *x, t_atom_long vertical, t_atom_long horizontal) {
    double rs = 0, re = 0, st = 0, sz = 0;
    // Without a view showing the data view there is no scroll bar to set.
    const bool shown = jdataview_getvertscrollvalues(x->dv, &rs, &re, &st, &sz) == 0;
    // Visibility is set whatever the query returned. Only the posted text depends on the query.
    jdataview_setscrollvisible(x->dv, vertical ? 1 : 0, horizontal ? 1 : 0);
    post(shown ? "scroller call succeeded" : "scroller call problematic");
}

// Accepts deleterow, deletecolumn and bang, with no effect.
void fcb_nothing(t_fcb *) {}

void fcb_newpatcherview(t_fcb *x, t_object *view) { jdataview_patchervis(x->dv, view, &x->b.b_ob); }
void fcb_freepatcherview(t_fcb *x, t_object *view) { jdataview_patcherinvis(x->dv, view); }

void *fcb_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_fcb *>(object_alloc(g_fcb_class));
    if (!x) return nullptr;
    constexpr long flags = JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_NOOUTLINE | JBOX_FLAG_DRAWINLAST | JBOX_FLAG_GROWBOTH;
    if (jbox_new(&x->b, flags, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->outlet = outlet_new(x, nullptr);
    x->rows = 10;
    x->columns = 10;
    // Cells start at 20 + row × column, so row 3 column 4 holds 32.
    x->cells = new std::vector<double>(static_cast<size_t>(x->rows * x->columns));
    x->selected = new std::vector<char>(static_cast<size_t>(x->rows * x->columns), 0);
    for (long r = 0; r < x->rows; ++r)
        for (long c = 0; c < x->columns; ++c) (*x->cells)[fcb_index(x, r, c)] = 20.0 + static_cast<double>(r * c);
    x->dv = jdataview_new();
    jdataview_setclient(x->dv, &x->b.b_ob);
    jdataview_setcustomselectcolor(x->dv, 1);
    jdataview_setborderthickness(x->dv, 1);
    // Columns are added before rows, and the ten row ids 1 to 10 are added in one call.
    for (long c = 0; c < x->columns; ++c) fcb_addcolumnfor(x, c);
    std::vector<void *> ids;
    for (long r = 1; r <= x->rows; ++r) ids.push_back(dt_rowid(r));
    jdataview_addrows(x->dv, static_cast<long>(ids.size()), ids.data());
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void fcb_free(t_fcb *x) {
    // Frees the data view first, then the tables, then the box.
    if (x->dv) object_free(x->dv);
    x->dv = nullptr;
    delete x->cells;
    delete x->selected;
    x->cells = nullptr;
    x->selected = nullptr;
    jbox_free(&x->b);
}

// Both classes answer the same three view messages. notify goes to the box's own handler.
void dt_add_view_messages(t_class *c, method newview, method freeview) {
    class_addmethod(c, newview, "newpatcherview", AT_CANT, 0);
    class_addmethod(c, freeview, "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(jbox_notify), "notify", AT_CANT, 0);
}

} // namespace

void fcb_initclass(void) {
    // Returns early once registered, so jdatatest_initclass can call it every time.
    if (g_fcb_class) return;
    t_class *c = class_new("fcb", as_method(fcb_new), as_method(fcb_free), sizeof(t_fcb), nullptr, AT_GIMME, 0);
    if (!c) return;
    // Boxes of this class are made from a dictionary, as fcb_new requires.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x102000);
    dt_add_view_messages(c, as_method(fcb_newpatcherview), as_method(fcb_freepatcherview));
    class_addmethod(c, as_method(fcb_getcelltext), "getcelltext", AT_CANT, 0);
    class_addmethod(c, as_method(fcb_getcellvalue), "getcellvalue", AT_CANT, 0);
    class_addmethod(c, as_method(fcb_setcellvalue), "setcellvalue", AT_CANT, 0);
    class_addmethod(c, as_method(fcb_getcellcolor), "getcellcolor", AT_CANT, 0);
    class_addmethod(c, as_method(fcb_selected), "selected", AT_CANT, 0);
    class_addmethod(c, as_method(fcb_setcell), "setcell", AT_GIMME, 0);
    class_addmethod(c, as_method(fcb_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(fcb_addrow), "addrow", 0);
    class_addmethod(c, as_method(fcb_addcolumn), "addcolumn", 0);
    class_addmethod(c, as_method(fcb_setscroll), "setscroll", AT_LONG, AT_LONG, 0);
    class_addmethod(c, as_method(fcb_nothing), "deleterow", 0);
    class_addmethod(c, as_method(fcb_nothing), "deletecolumn", 0);
    class_addmethod(c, as_method(fcb_nothing), "bang", 0);
    // The default box is 200 by 200.
    class_attr_addattr_parse(c, "patching_rect", "default", dt_sym("float64"), 0, "0. 0. 200. 200.");
    class_register(dt_sym("box"), c);
    g_fcb_class = c;
}

void jdatatest_initclass(void) {
    if (g_jdatatest_class) return;
    // Runs once, before the class is made, since later calls return above.
    dt_checks_init();
    t_class *c = class_new("jdatatest", as_method(jdatatest_new), as_method(jdatatest_free), sizeof(t_jdatatest),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    // Boxes of this class are made from a dictionary, as jdatatest_new requires.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_FLAG_COLOR); // 8192
    dt_add_view_messages(c, as_method(jdatatest_newpatcherview), as_method(jdatatest_freepatcherview));
    class_addmethod(c, as_method(jdatatest_getcelltext), "getcelltext", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatest_getcellvalue), "getcellvalue", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatest_getcellcolor), "getcellcolor", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatest_getcelleditable), "getcelleditable", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatest_rowcomp5), "rowcomp5", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatest_value5), "value5", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatest_check4), "check4", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatest_paint3), "paint3", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatest_sortdata), "sortdata", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatest_sort3), "sort3", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatest_addcolumn), "addcolumn", AT_GIMME, 0);
    class_addmethod(c, as_method(jdatatest_addrow), "addrow", 0);
    class_addmethod(c, as_method(jdatatest_colname), "colname", AT_DEFSYM, 0);
    class_addmethod(c, as_method(jdatatest_deletecolumn), "deletecolumn", AT_SYM, 0);
    class_addmethod(c, as_method(jdatatest_setcolumn<jcolumn_setvisible>), "setcolumnvisible", AT_SYM, AT_LONG, 0);
    class_addmethod(c, as_method(jdatatest_setcolumn<jcolumn_setdraggable>), "setcolumndraggable", AT_SYM, AT_LONG,
                    0);
    class_addmethod(c, as_method(jdatatest_setcolumn<jcolumn_setsortable>), "setcolumnsortable", AT_SYM, AT_LONG, 0);
    class_addmethod(c, as_method(jdatatest_setcolumn<jcolumn_sethideable>), "setcolumnhideable", AT_SYM, AT_LONG, 0);
    class_addmethod(c, as_method(jdatatest_setcolumn<jcolumn_setwidth>), "setcolumnwidth", AT_SYM, AT_LONG, 0);
    class_addmethod(c, as_method(jdatatest_setcolumnresizable), "setcolumnresizable", AT_SYM, AT_LONG, 0);
    class_addmethod(c, as_method(jdatatest_editcell), "editcell", AT_SYM, AT_LONG, 0);
    class_addmethod(c, as_method(jdatatest_scrollstuff), "scrollstuff", 0);
    class_addmethod(c, as_method(jdatatest_setscroll), "setscroll", AT_FLOAT, AT_FLOAT, 0);
    class_addmethod(c, as_method(jdatatest_getdrawparams), "getdrawparams", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatest_bang), "bang", 0);
    class_addmethod(c, as_method(jdatatest_key), "key", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatest_boxmouseenter), "boxmouseenter", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatest_boxmousemove), "boxmousemove", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatest_boxmouseleave), "boxmouseleave", AT_CANT, 0);
    // The default box is 320 by 240.
    class_attr_addattr_parse(c, "patching_rect", "default", dt_sym("float64"), 0, "0. 0. 320. 240.");
    class_register(dt_sym("box"), c);
    g_jdatatest_class = c;
    // fcb is registered alongside, so one init call makes both classes.
    fcb_initclass();
}
