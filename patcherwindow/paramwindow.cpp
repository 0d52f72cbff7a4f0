/*
 * The Parameters window: "param_hub_window" (the window object the hub
 * owns) and "param_hub_windata" (its list box, a data-view client whose
 * rows are the hub's parameter objects themselves).
 *
 * Invariants:
 * - A row id is a live parameter of the hub the list box is attached to;
 *   "param_remove" deletes the row before the parameter's memory can be
 *   reused, so an open cell editor never writes through a freed row.
 * - Every edit of a cell goes through the owner patcher's controller as one
 *   undoable "setparameterattr"; nothing is set on a parameter directly
 *   except the tool column's value reset, which sets the box's own value.
 * - s_pw_rect is the next window's rectangle; a window takes its view's
 *   rectangle into it when the view goes away.
 *
 * Main thread only.
 */
#include "patcher/jpatcher.h"
#include "patcherwindow/paramwindow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/classhelp.h"
#include "kivo/jboxmess.h"
#include "kivo/jdataview.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"
#include "kivo/msgtext.h"
#include "kivo/post.h"
#include "params/param_hub.h"
#include "params/param_load.h"
#include "params/param_values.h"
#include "patcher/patcher_services.h"
#include "prefs/translation.h"

namespace {

using kivo::classhelp::as_method;

// Names are interned by gensym, so equal texts give the same pointer; every column and message
// test in this file compares these pointers with ==.
t_symbol *pw_sym(const char *s) { return gensym(s); }

// Each class pointer is set once its class is registered; the init functions return early when it
// is already set.
t_class *s_pw_window_class = nullptr;
t_class *s_pw_windata_class = nullptr;

// The next window's rectangle as four numbers: pw_make_patcher uses all four as the patcher's
// defrect and elements 2 and 3 as the list box's width and height. pw_store_rect and
// paramwindow_setrect overwrite it.
double s_pw_rect[4] = {50, 100, 1050, 300};
// The sort the data view last announced: one for the process, as the
// comparator is called with the two rows only.
t_jdataview_sortrec s_pw_sortrec{};

// Text colour of a cell that param_object_display_enabled reports as disabled.
const t_jrgba kColorDisable{0.75, 0.75, 0.75, 1};
// Text colour of the long name of a row whose parameter_linknames is set.
const t_jrgba kColorLinked{0.2863, 0.7451, 1, 1};

// The index of a name is the attribute value it stands for: display, menus and conversion back
// from a chosen name all share these tables, so their order must not change.
const char *const kTypeNames[] = {"Float", "Int (0-255)", "Enum", "Blob", "File"};
const char *const kModNames[] = {"None", "Unipolar", "Bipolar", "Additive", "Absolute"};
const char *const kVisNames[] = {"Automated and Stored", "Stored Only", "Hidden"};
const char *const kUnitNames[] = {"Integer",   "Floating-point", "Milliseconds", "Frequency (Hertz)",
                                  "Loudness (Decibels)", "Percent", "Stereo Pan", "Semitones",
                                  "Midi Note Names", "Custom", "Native (Type-based)"};

// Maps an attribute value to its translated name; a value outside the table gives the empty
// symbol, e.g. a parameter_type of 7 against the five type names.
template <size_t N>
t_symbol *pw_display(const char *const (&names)[N], long v) {
    return v >= 0 && v < static_cast<long>(N) ? gensym_tr(names[v]) : gensym("");
}

// The reverse of pw_display: accepts the translated or the plain name, so a menu pick in either
// form maps back; e.g. "Enum" gives 2. A null symbol or a text found in neither form gives
// otherwise.
template <size_t N>
long pw_value_of(const char *const (&names)[N], t_symbol *s, long otherwise) {
    for (size_t i = 0; s && i < N; ++i)
        if (s == gensym_tr(names[i]) || s == gensym(names[i])) return static_cast<long>(i);
    return otherwise;
}

// Only Check changes how a column is set up (it becomes a check box); Text and Menu columns are
// built alike, with their editor chosen by the registered row-component kind.
enum class Cell { Check, Text, Menu };

// One entry per column of the data view. name is both the column's name and the parameter
// attribute it shows; prefix builds the "<prefix>_setvalue" and "<prefix>_rowcomponent" messages
// that windata_initclass registers.
struct ColumnSpec {
    const char *name;
    const char *prefix;
    // Translated when shown; an empty label gives a header without text.
    const char *label;
    Cell cell;
    long width;    // 0: the data view's default
    long maxwidth; // 0: the data view's default; -1: no maximum
    // fixed pins the column to width; numeric marks the column numeric and makes its empty cells
    // read 0; hidden columns start invisible; textcolor asks getcelltextcolor for the cell colour.
    bool fixed, numeric, hideable, hidden, textcolor;
};

// The table of the window's columns, in their order.
const ColumnSpec kColumns[] = {
    {"tool", "tool", "", Cell::Menu, 21, 0, true, false, false, false, false},
    {"parameter_order", "order", "#", Cell::Text, 30, 0, false, true, true, false, true},
    {"parameter_mapping_index", "mapping_index", "Map#", Cell::Text, 40, 0, false, true, true, true, false},
    {"parameter_linknames", "linknames", "L", Cell::Check, 20, 0, true, true, true, false, false},
    {"parameter_longname", "longname", "Name", Cell::Text, 100, 200, false, false, false, false, true},
    {"parameter_scriptname", "scriptname", "Scripting Name", Cell::Text, 100, 0, false, false, true, true, true},
    {"parameter_shortname", "shortname", "Short Name", Cell::Text, 80, 0, false, false, true, false, true},
    {"parameter_type", "type", "Type", Cell::Menu, 50, 0, false, false, true, false, true},
    {"parameter_range", "range", "Range", Cell::Text, 60, 0, false, false, true, false, true},
    {"parameter_modmode", "modmode", "Mod Mode", Cell::Menu, 80, 0, false, false, true, false, true},
    {"parameter_modrange", "modrange", "Mod Range", Cell::Text, 80, 0, false, false, true, false, true},
    {"parameter_invisible", "invisible", "Visibility", Cell::Menu, 70, 0, false, false, true, false, true},
    {"parameter_unitstyle", "unitstyle", "Unit Style", Cell::Menu, 70, 0, false, false, true, false, true},
    {"parameter_units", "units", "Custom Units", Cell::Text, 70, 0, false, false, true, true, true},
    {"parameter_exponent", "exponent", "Exponent", Cell::Text, 60, 0, false, false, true, false, true},
    {"parameter_steps", "steps", "Steps", Cell::Text, 0, 0, false, true, true, false, true},
    {"parameter_speedlim", "speedlim", "Speedlim", Cell::Text, 0, 0, false, true, true, false, true},
    {"parameter_defer", "defer", "D", Cell::Check, 20, 0, true, true, true, false, false},
    {"parameter_initial_enable", "initial_enable", "I", Cell::Check, 20, 0, true, true, true, false, false},
    {"parameter_initial", "initial", "Initial Value", Cell::Text, 80, 0, false, true, true, false, true},
    {"parameter_liveval", "liveval", "Lin Value", Cell::Text, 70, 0, false, true, true, true, true},
    {"parameter_kivoval", "kivoval", "Value", Cell::Text, 100, -1, false, true, true, false, true},
};

// The cells whose enabled state follows the parameter's display rules.
const char *const kEnabledCells[] = {
    "parameter_type",    "parameter_initial_enable", "parameter_initial",   "parameter_range",
    "parameter_unitstyle", "parameter_units",        "parameter_exponent",  "parameter_steps",
    "parameter_modmode", "parameter_modrange",       "parameter_liveval",   "parameter_speedlim",
    "parameter_defer",   "parameter_mapping_index",  "parameter_linknames", "parameter_invisible",
    "parameter_kivoval"};

// The window object: it owns the locked patcher whose one box is the list box, and listens to that
// patcher and to the hub holder.
struct t_param_hub_window {
    t_object ob;
    t_object *patcher;  // owned window patcher, or null once it is freed
    t_object *view;     // borrowed: its first view
    t_object *listbox;  // borrowed: the list box, a box of the patcher
    t_param_hub *hub;   // borrowed: the hub owns this window
    t_object *holder;   // borrowed: the hub holder
    // Set when pwin_free starts or when the patcher's free has been handled; pwin_notify ignores
    // every message after that.
    char freeing;
};

// The list box: a box whose data view rows are the hub's parameter objects, given as row ids.
struct t_param_hub_windata {
    t_jbox b;
    t_jdataview *dv;          // owned
    // brgba, frgba and selectcolor are attributes stored through windata_color_set.
    t_jrgba brgba;
    t_jrgba frgba;
    t_jrgba selectcolor;
    double rowheight;
    t_jtextlayout *toollayout; // owned; made on the first paint of the tool column
    t_object *hub;             // borrowed: the hub it is attached to, or null
};

// Every cell callback resolves its row id here: an id that is no longer a live parameter gives
// null, so the callback does nothing.
t_param_object *pw_row_param(void *rowid) {
    return param_object_is_live(rowid) ? static_cast<t_param_object *>(rowid) : nullptr;
}

// Float, Int and Enum are types 0 to 2 in kTypeNames; Blob and File take the other paths of the
// cell functions.
bool pw_is_numeric(const t_param_object *p) { return p->parameter_type >= 0 && p->parameter_type <= 2; }

// The four columns whose cells show a name from a table instead of the attribute's text.
bool is_menu_column(t_symbol *col) {
    return col == pw_sym("parameter_unitstyle") || col == pw_sym("parameter_type") ||
           col == pw_sym("parameter_modmode") || col == pw_sym("parameter_invisible");
}

// Callers pass only the four menu columns, so any column other than the first three reads as
// visibility.
t_symbol *menu_display(t_param_object *p, t_symbol *col) {
    if (col == pw_sym("parameter_unitstyle")) return pw_display(kUnitNames, p->parameter_unitstyle);
    if (col == pw_sym("parameter_type")) return pw_display(kTypeNames, p->parameter_type);
    if (col == pw_sym("parameter_modmode")) return pw_display(kModNames, p->parameter_modmode);
    return pw_display(kVisNames, p->parameter_invisible);
}

// The columns a Blob or File row shows.
bool shown_for_nonnumeric(const t_param_object *p, t_symbol *col) {
    // Every non-numeric row shows these six columns; a Blob row shows short name and visibility
    // too, a File row does not.
    static const char *const file_cols[] = {"parameter_longname",  "parameter_order",          "parameter_linknames",
                                            "parameter_kivoval",   "parameter_initial_enable", "parameter_initial"};
    for (const char *c : file_cols)
        if (col == gensym(c)) return true;
    return p->parameter_type == PARAM_TYPE_BLOB &&
           (col == pw_sym("parameter_shortname") || col == pw_sym("parameter_invisible"));
}

// For a parameter owned by a pattrstorage the count is that of the "slots" dictionary inside the
// "pattrstorage" entry, and 0 when either level is missing; any other owner counts the top-level
// entries.
long dictionary_entries(t_param_object *p, t_dictionary *d) {
    if (p->owner && object_classname(p->owner) == pw_sym("pattrstorage")) {
        t_dictionary *storage = nullptr, *slots = nullptr;
        if (dictionary_getdictionary(d, pw_sym("pattrstorage"), reinterpret_cast<t_object **>(&storage)) ||
            !storage ||
            dictionary_getdictionary(storage, pw_sym("slots"), reinterpret_cast<t_object **>(&slots)) || !slots)
            return 0;
        return static_cast<long>(dictionary_getentrycount(slots));
    }
    return static_cast<long>(dictionary_getentrycount(d));
}

// Gives the atom's object only when it is of class "dictionary"; a non-object atom, a null object
// or any other class gives null.
t_dictionary *as_dictionary(const t_atom *a) {
    if (atom_gettype(a) != AT_OBJ) return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(a));
    return o && object_classname(o) == pw_sym("dictionary") ? reinterpret_cast<t_dictionary *>(o) : nullptr;
}

// The attribute's atoms; the caller frees *av.
bool attr_atoms(t_param_object *p, t_symbol *col, long *ac, t_atom **av) {
    *ac = 0;
    *av = nullptr;
    // The out values are cleared first so that on failure the caller sees no atoms and has nothing
    // to free.
    return object_attr_getvalueof(&p->ob, col, ac, av) == KIVO_ERR_NONE;
}

// The atoms' plain text, or an empty string when there are none or atom_gettext fails; the buffer
// it allocates is freed here.
std::string atoms_text(long ac, t_atom *av) {
    if (ac <= 0 || !av) return {};
    char *text = nullptr;
    long size = 0;
    std::string out;
    if (atom_gettext(ac, av, &size, &text, KIVO_GETTEXT_PLAIN) == KIVO_ERR_NONE && text) out = text;
    if (text) sysmem_freeptr(text);
    return out;
}

// One gives the singular text; any other count uses the translated plural format, e.g. 0 gives "0
// entries".
std::string entries_text(long n) {
    if (n == 1) return str_tr("1 entry");
    char buf[64];
    std::snprintf(buf, sizeof buf, str_tr("%ld entries"), n);
    return buf;
}

// The text of a cell. The tool column has none, as it is painted. A numeric row shows table names
// in menu columns and attribute text elsewhere. A non-numeric row always shows its type name,
// shows nothing for a column it hides or when it has no owner, and otherwise shows "empty", a
// dictionary's entry count (a Blob holding three entries reads "3 entries") or the attribute text.
std::string cell_text(t_param_object *p, t_symbol *col) {
    if (col == pw_sym("tool")) return {};
    if (pw_is_numeric(p)) {
        if (is_menu_column(col)) return menu_display(p, col)->name;
        long ac = 0;
        t_atom *av = nullptr;
        attr_atoms(p, col, &ac, &av);
        std::string t = atoms_text(ac, av);
        if (av) sysmem_freeptr(av);
        return t;
    }
    if (col == pw_sym("parameter_type")) return menu_display(p, col)->name;
    if (!p->owner || !shown_for_nonnumeric(p, col)) return {};
    if (col == pw_sym("parameter_invisible")) return menu_display(p, col)->name;
    long ac = 0;
    t_atom *av = nullptr;
    attr_atoms(p, col, &ac, &av);
    std::string t;
    // No atoms, or a first atom that is a null object, reads as "empty".
    if (ac <= 0 || !av || (atom_gettype(av) == AT_OBJ && !atom_getobj(av)))
        t = str_tr("empty");
    else if (t_dictionary *d = as_dictionary(av))
        t = entries_text(dictionary_entries(p, d));
    else
        t = atoms_text(ac, av);
    if (av) sysmem_freeptr(av);
    return t;
}

// After pw_make_patcher the stored listbox is the box's inner object, which is the list box
// itself.
t_param_hub_windata *listbox_of(t_param_hub_window *x) {
    return x && x->listbox ? reinterpret_cast<t_param_hub_windata *>(x->listbox) : nullptr;
}

// Only the cells in kEnabledCells follow the display rules; columns not listed there, such as the
// long name, keep their state.
void pw_enable_cells(t_param_hub_windata *x, t_param_object *p) {
    for (const char *c : kEnabledCells)
        jdataview_enablecell(x->dv, gensym(c), p, param_object_display_enabled(p, gensym(c)));
}

// Used when an attribute that changes which cells are enabled has changed: the states are set
// again and the row redrawn.
void evaluate_row(t_param_hub_windata *x, t_param_object *p) {
    pw_enable_cells(x, p);
    jdataview_redrawrow(x->dv, p);
}

void pw_resort(t_param_hub_windata *x) { jdataview_resort(x->dv); }

// A sort column id of 0 or less means no column, which gives null, so it matches no attribute
// name.
t_symbol *sort_column_name(t_param_hub_windata *x) {
    const long id = jdataview_getsortcolumn(x->dv);
    return id > 0 ? jdataview_id2colname(x->dv, static_cast<int>(id)) : nullptr;
}

// ---- the list box: rows and notifications

void windata_addsomerows(t_param_hub_windata *x, long count, t_param_object **params) {
    // Nothing is done without a data view, a positive count and an array.
    if (!x->dv || count <= 0 || !params) return;
    std::vector<void *> rows;
    rows.reserve(static_cast<size_t>(count));
    // Pointers that are not live parameters are dropped before the rows are added.
    for (long i = 0; i < count; ++i)
        if (param_object_is_live(params[i])) rows.push_back(params[i]);
    jdataview_addrows(x->dv, static_cast<long>(rows.size()), rows.data());
    // Each cell's enabled state comes with its editor (the "_rowcomponent"
    // answers): telling the views cell by cell would refresh the whole
    // table once per cell.
    for (void *r : rows) {
        auto *p = static_cast<t_param_object *>(r);
        // A bogus row is disabled as a whole; other rows keep the state they were added with.
        if (p->parameter_bogus) jdataview_enablerow(x->dv, p, 0);
    }
}

// Messages from the attached hub are handled and end here; the data view's visibility change
// re-evaluates every row; anything else goes to jbox_notify.
void windata_notify(t_param_hub_windata *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (!x->dv) return;
    if (sender == x->hub && x->hub) {
        if (msg == pw_sym("param_add")) {
            t_param_object *p = pw_row_param(data);
            if (!p) return;
            // The new row is enabled unless bogus, gets its cell states, and the table is resorted
            // so that it lands in its place.
            jdataview_addrow(x->dv, p);
            jdataview_enablerow(x->dv, p, p->parameter_bogus ? 0 : 1);
            pw_enable_cells(x, p);
            pw_resort(x);
        } else if (msg == pw_sym("param_remove")) {
            // The hub tells of a freed parameter before its memory is
            // reused: the row (and any editor open on it) goes first.
            if (data) jdataview_deleterow(x->dv, data);
        } else if (msg == pw_sym("param_modify")) {
            // The modify record names the parameter, which may no longer be live; then nothing is
            // done.
            auto *rec = static_cast<t_param_hub_modify *>(data);
            t_param_object *p = rec ? pw_row_param(rec->parameter) : nullptr;
            if (!p) return;
            t_symbol *attr = rec->attrname;
            if (attr == pw_sym("parameter_bogus")) {
                // A freed box leaves its parameter as an orphan until the
                // hub prunes it: its row goes with the box, and comes back
                // if a successor box takes the parameter up again.
                const bool inview = jdataview_row2id(x->dv, p, nullptr) >= 0;
                // A freed or replaced parameter loses its row and nothing else is done, so no
                // resort follows.
                if (p->parameter_bogus == PARAM_BOGUS_FREED || p->parameter_bogus == PARAM_BOGUS_REPLACED) {
                    if (inview) jdataview_deleterow(x->dv, p);
                    return;
                }
                // An active parameter without a row gets it back, with cell states and a resort.
                if (!inview && p->parameter_bogus == PARAM_BOGUS_ACTIVE) {
                    jdataview_addrow(x->dv, p);
                    pw_enable_cells(x, p);
                    pw_resort(x);
                }
                // Any remaining bogus state only enables or disables the row.
                jdataview_enablerow(x->dv, p, p->parameter_bogus ? 0 : 1);
            } else if (attr == pw_sym("parameter_linknames")) {
                // Linking names changes only the long name's colour (see
                // windata_getcelltextcolor), so only that cell is redrawn.
                jdataview_redrawcell(x->dv, pw_sym("parameter_longname"), p);
            } else if (attr == pw_sym("parameter_type") || attr == pw_sym("parameter_modmode") ||
                       attr == pw_sym("parameter_initial_enable") || attr == pw_sym("parameter_unitstyle") ||
                       attr == pw_sym("parameter_invisible")) {
                // These attributes change the display rules, so the whole row's enabled states are
                // set again.
                evaluate_row(x, p);
            } else {
                // The attribute object's own name is used when the record has one; otherwise the
                // record's attribute name is the column.
                t_symbol *col = rec->attr ? static_cast<t_symbol *>(object_method(rec->attr, pw_sym("getname"))) : attr;
                if (col) jdataview_redrawcell(x->dv, col, p);
            }
            // A change in the column the table is sorted by can move the row, so the table is
            // resorted.
            if (attr && attr == sort_column_name(x)) pw_resort(x);
        } else if (msg == pw_sym("param_valuechanged")) {
            // Both value columns are redrawn whole.
            jdataview_redrawcolumn(x->dv, pw_sym("parameter_liveval"));
            jdataview_redrawcolumn(x->dv, pw_sym("parameter_kivoval"));
        } else if (msg == pw_sym("free")) {
            // The hub is going: detaching and clearing it means no later message from that pointer
            // is taken for the hub.
            object_detach_byptr(x, x->hub);
            x->hub = nullptr;
        }
        return;
    }
    if (sender == x->dv && msg == pw_sym("visibilitychanged")) {
        // Null-terminated, from the C allocator.
        void **rows = jdataview_getallrows(x->dv);
        for (long i = 0; rows && rows[i]; ++i)
            if (t_param_object *p = pw_row_param(rows[i])) evaluate_row(x, p);
        std::free(rows);
        return;
    }
    // Box messages such as those of the attributes are left to the box.
    jbox_notify(&x->b.b_ob, nullptr, msg, sender, data);
}

// Attaching the same hub again is a no-op; a null hub only detaches. When the plain attach fails,
// the registering form is used with the "nobox" name space.
void windata_attachhub(t_param_hub_windata *x, t_object *hub) {
    if (x->hub == hub) return;
    if (x->hub) object_detach_byptr(x, x->hub);
    x->hub = hub;
    if (hub && object_attach_byptr(x, hub) != 0) object_attach_byptr_register(x, hub, pw_sym("nobox"));
}

// ---- the list box: cells

void windata_getcelltext(t_param_hub_windata *, t_symbol *col, void *rowid, char *text, long size) {
    // The text is cut to fit size bytes by snprintf; a dead row or a missing buffer writes
    // nothing.
    t_param_object *p = pw_row_param(rowid);
    if (!p || !text || size <= 0) return;
    const std::string t = cell_text(p, col);
    std::snprintf(text, static_cast<size_t>(size), "%s", t.c_str());
}

// *count is the room on entry and the atoms written on return; no room gives 0 and writes nothing.
void windata_getcellvalue(t_param_hub_windata *, t_symbol *col, void *rowid, long *count, t_atom *atoms) {
    if (!count || !atoms || *count < 1) {
        if (count) *count = 0;
        return;
    }
    t_param_object *p = pw_row_param(rowid);
    const long room = *count;
    *count = 0;
    if (!p) return;
    t_jcolumn *c = nullptr;
    // A menu column gives its one displayed name.
    if (is_menu_column(col)) {
        atom_setsym(atoms, menu_display(p, col));
        *count = 1;
        return;
    }
    // The same rules as cell_text decide whether the column is shown for this row.
    const bool shown = pw_is_numeric(p) || (p->owner && shown_for_nonnumeric(p, col));
    if (shown && col != pw_sym("tool")) {
        long ac = 0;
        t_atom *av = nullptr;
        attr_atoms(p, col, &ac, &av);
        // A dictionary in a non-numeric row becomes one symbol with its entry count.
        if (!pw_is_numeric(p) && ac > 0 && av)
            if (t_dictionary *d = as_dictionary(av)) {
                char buf[64];
                std::snprintf(buf, sizeof buf, str_tr("%lld entries"),
                              static_cast<long long>(dictionary_entries(p, d)));
                atom_setsym(atoms, gensym(buf));
                *count = 1;
                sysmem_freeptr(av);
                return;
            }
        // At most room atoms are copied: a range of two atoms into a room of one keeps only the
        // first.
        const long n = std::min(ac, room);
        for (long i = 0; av && i < n; ++i) atoms[i] = av[i];
        *count = av ? n : 0;
        if (av) sysmem_freeptr(av);
    }
    // A cell with no value still gives one atom: 0 for a column marked numeric in kColumns,
    // otherwise the symbol "empty".
    if (*count == 0) {
        (void)c;
        bool numeric = false;
        for (const ColumnSpec &s : kColumns)
            if (col == gensym(s.name)) numeric = s.numeric;
        if (numeric)
            atom_setlong(atoms, 0);
        else
            atom_setsym(atoms, pw_sym("empty"));
        *count = 1;
    }
}

// One byte per entry from sysmem_newptr; the buffer is handed to the caller through *enabled, or
// freed by windata_getcellmenu when no pointer was given.
char *enable_bytes(std::initializer_list<char> bytes) {
    auto *b = static_cast<char *>(sysmem_newptr(static_cast<long>(bytes.size())));
    if (b) std::copy(bytes.begin(), bytes.end(), b);
    return b;
}

// Fills the menu items, their enabled bytes and the current index (-1 when the value is outside
// the table). A column with no menu, or a type column whose parameter_type_enable is 0, leaves
// *count at 0.
void windata_getcellmenu(t_param_hub_windata *, t_symbol *col, void *rowid, long *count, t_atom *items,
                         char **enabled, long *current) {
    if (count) *count = 0;
    t_param_object *p = pw_row_param(rowid);
    if (!p || !count || !items) return;
    auto fill = [&](const char *const *names, long n) {
        for (long i = 0; i < n; ++i) atom_setsym(items + i, gensym_tr(names[i]));
        *count = n;
    };
    char *bytes = nullptr;
    const bool numeric = pw_is_numeric(p);
    if (col == pw_sym("parameter_unitstyle")) {
        fill(kUnitNames, 11);
        bytes = enable_bytes({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
        if (current) *current = p->parameter_unitstyle >= 0 && p->parameter_unitstyle < 11 ? p->parameter_unitstyle : -1;
    } else if (col == pw_sym("parameter_type")) {
        // Blob can be chosen only when parameter_type_enable is above 1; File is never enabled.
        if (p->parameter_type_enable == 0) return;
        fill(kTypeNames, 5);
        bytes = enable_bytes({1, 1, 1, static_cast<char>(p->parameter_type_enable > 1 ? 1 : 0), 0});
        if (current) *current = p->parameter_type >= 0 && p->parameter_type < 5 ? p->parameter_type : -1;
    } else if (col == pw_sym("parameter_modmode")) {
        fill(kModNames, 5);
        // The middle three modes can be chosen only for a Float parameter; None and Absolute
        // always.
        const char f = p->parameter_type == PARAM_TYPE_FLOAT ? 1 : 0;
        bytes = enable_bytes({1, f, f, f, 1});
        if (current) *current = p->parameter_modmode >= 0 && p->parameter_modmode < 5 ? p->parameter_modmode : -1;
    } else if (col == pw_sym("parameter_invisible")) {
        fill(kVisNames, 3);
        // "Automated and Stored" can be chosen only for a numeric parameter.
        bytes = enable_bytes({static_cast<char>(numeric ? 1 : 0), 1, 1});
        if (current) *current = p->parameter_invisible >= 0 && p->parameter_invisible < 3 ? p->parameter_invisible : -1;
    } else if (col == pw_sym("tool")) {
        // Indexes 0, 2 and 3 are the actions windata_tool_setvalue performs; index 1 is a
        // separator.
        static const char *const tool[] = {"Reveal in Patcher", "-", "Set to Initial Value", "Update Initial Value"};
        fill(tool, 4);
        // The separator keeps its plain text instead of the translated one that fill wrote.
        atom_setsym(items + 1, pw_sym("-"));
        // Setting to the initial value needs a stored initial value with at least one atom;
        // updating it is disabled for a read-only parameter.
        const bool has_initial = p->initial_value && atomarray_getsize(p->initial_value) > 0;
        bytes = enable_bytes({1, 0, static_cast<char>(has_initial ? 1 : 0), static_cast<char>(p->readonly ? 0 : 1)});
        if (current) *current = -1;
    } else {
        return;
    }
    // Ownership of the bytes passes to the caller when it asked for them.
    if (enabled)
        *enabled = bytes;
    else if (bytes)
        sysmem_freeptr(bytes);
}

// A cell can be edited exactly when it is displayed enabled.
long windata_getcelleditable(t_param_hub_windata *, t_symbol *col, void *rowid) {
    t_param_object *p = pw_row_param(rowid);
    return p && param_object_display_enabled(p, col) ? 1 : 0;
}

// A disabled cell is grey and a linked long name is blue; otherwise *c is left as the caller set
// it.
void windata_getcelltextcolor(t_param_hub_windata *, t_symbol *col, void *rowid, t_jrgba *c) {
    t_param_object *p = pw_row_param(rowid);
    if (!p || !c) return;
    if (!param_object_display_enabled(p, col))
        *c = kColorDisable;
    else if (col == pw_sym("parameter_longname") && p->parameter_linknames)
        *c = kColorLinked;
}

// The row id is the parameter object itself.
t_object *windata_getrowobject(t_param_hub_windata *, void *rowid) { return static_cast<t_object *>(rowid); }

// Selecting a row shows the parameter's owner, if it can be made visible.
void windata_selectedrow(t_param_hub_windata *, void *rowid) {
    t_param_object *p = pw_row_param(rowid);
    if (!p || !p->owner) return;
    t_object *o = p->owner;
    object_show_ifvisible(1, &o, nullptr);
}

// The data view announces its sort here; only the record is kept, for windata_order_sort.
void windata_sortdata(t_param_hub_windata *, t_symbol *, t_jdataview_sortrec *rec) {
    if (rec) s_pw_sortrec = *rec;
}

// The order column's comparator uses the hub's order comparison, with the direction taken from the
// record windata_sortdata last stored, as the comparator gets only the two rows.
long windata_order_sort(void *a, void *b) {
    long r = param_hub_param_sort_byorder(a, b);
    return s_pw_sortrec.forward ? r : !r;
}

// The header clue is looked up under the class "paramswindow" with the column's name as key.
void windata_columnclue(t_param_hub_windata *, t_symbol *col, t_symbol **cls, t_symbol **key) {
    if (cls) *cls = pw_sym("paramswindow");
    if (key) *key = col;
}

void windata_cellclue(t_param_hub_windata *, t_symbol *col, void *, char **title, char **text, char *ismessage,
                      char *) {
    // The texts must outlive the call: kept here until the next.
    static std::string cls = "paramswindow", key;
    // key holds the column name, so the returned pointers stay valid after the call.
    if (!title || !text || !col) return;
    key = col->name;
    *title = cls.data();
    *text = key.data();
    if (ismessage) *ismessage = 1;
}

// Paints the tool column's circle, grey for a bogus row. The text layout is made on the first
// paint and reused, so the position it got from that first width is kept.
void windata_tool_paint(t_param_hub_windata *x, t_object *view, t_symbol *, void *rowid, long, long, double width,
                        double) {
    t_param_object *p = pw_row_param(rowid);
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!p || !g) return;
    const t_jrgba circle = p->parameter_bogus ? t_jrgba{0.5, 0.5, 0.5, 1} : t_jrgba{0.2392, 0.6431, 0.7098, 1};
    jgraphics_set_source_jrgba(g, &circle);
    // For the tool column's fixed width of 21 the circle starts at 2.5, 2.5 and spans 13 points.
    jgraphics_ellipse(g, width / 2 - 8, width / 2 - 8, 13, 13);
    jgraphics_fill(g);
    if (!x->toollayout) {
        x->toollayout = jtextlayout_withbgcolor(g, &circle);
        t_jfont *font = jfont_create("Arial", JGRAPHICS_FONT_SLANT_ITALIC, JGRAPHICS_FONT_WEIGHT_BOLD, 10);
        // The letter is placed from the same width as the circle: 5.5, 0.5 for a width of 21.
        jtextlayout_set(x->toollayout, "p", font, width / 2 - 5, width / 2 - 10, 20, 20,
                        static_cast<t_jgraphics_text_justification>(JGRAPHICS_TEXT_JUSTIFICATION_LEFT |
                                                                    JGRAPHICS_TEXT_JUSTIFICATION_TOP),
                        JGRAPHICS_TEXTLAYOUT_NOWRAP);
        const t_jrgba white{1, 1, 1, 1};
        jtextlayout_settextcolor(x->toollayout, &white);
        if (font) jfont_destroy(font);
    }
    jtextlayout_draw(x->toollayout, g);
}

// ---- the list box: edits

void pw_set_attr(t_param_object *p, t_symbol *attr, long ac, t_atom *av) {
    // Every edit goes through the controller of the patcher that holds the owner (found as "#P"),
    // keyed by the parameter's long name. Without owner, patcher or controller the edit is
    // dropped.
    if (!p || !p->owner) return;
    t_object *patcher = nullptr;
    if (object_obex_lookup(p->owner, pw_sym("#P"), &patcher) || !patcher) return;
    auto *controller = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
    if (!controller) return;
    jpatchercontroller_setparameterattr(controller, p->parameter_longname, attr, ac, av);
}

// How a cell's atoms become the attribute's value.
enum class Conv { Long, Float, Symbol, Atoms, Type, ModMode, Visibility, UnitStyle };

// Turns the edited atoms into one atom of the attribute's kind, except Atoms which passes the list
// through. A menu name that matches no entry gives 0, except unit style which gives 10, "Native
// (Type-based)".
void convert_and_set(void *rowid, const char *attrname, Conv conv, long ac, t_atom *av) {
    t_param_object *p = pw_row_param(rowid);
    if (!p) return;
    t_symbol *attr = gensym(attrname);
    const bool has = ac > 0 && av;
    t_atom a;
    // s is set only when the first atom is a symbol.
    t_symbol *s = has && atom_gettype(av) == AT_SYM ? atom_getsym(av) : nullptr;
    switch (conv) {
    case Conv::Long: atom_setlong(&a, has ? atom_getlong(av) : 0); break;
    case Conv::Float: atom_setfloat(&a, has ? atom_getfloat(av) : 0.0); break;
    case Conv::Symbol: atom_setsym(&a, has ? atom_getsym(av) : gensym("")); break;
    case Conv::Atoms: pw_set_attr(p, attr, has ? ac : 0, av); return;
    case Conv::Type: atom_setlong(&a, pw_value_of(kTypeNames, s, 0)); break;
    case Conv::ModMode: atom_setlong(&a, pw_value_of(kModNames, s, 0)); break;
    case Conv::Visibility: atom_setlong(&a, pw_value_of(kVisNames, s, 0)); break;
    case Conv::UnitStyle: atom_setlong(&a, pw_value_of(kUnitNames, s, 10)); break;
    }
    // A symbol whose text is a number comes from a typed cell: keep its
    // number where one is wanted.
    if ((conv == Conv::Long || conv == Conv::Float) && s) {
        // strtod reads the symbol's leading number: "12.7" gives 12 for a Long and 12.7 for a
        // Float; text that is not a number gives 0.
        double v = std::strtod(s->name, nullptr);
        if (conv == Conv::Long)
            atom_setlong(&a, static_cast<t_atom_long>(v));
        else
            atom_setfloat(&a, v);
    }
    pw_set_attr(p, attr, 1, &a);
}

// Builds windata_<prefix>_setvalue for each attribute; the names must match those built in
// windata_initdataview and registered by PW_ROW.
#define PW_SETTER(prefix, attrname, conv)                                                                   \
    void windata_##prefix##_setvalue(t_param_hub_windata *, t_symbol *, void *rowid, long ac, t_atom *av) { \
        convert_and_set(rowid, attrname, conv, ac, av);                                                   \
    }

PW_SETTER(order, "parameter_order", Conv::Long)
PW_SETTER(mapping_index, "parameter_mapping_index", Conv::Long)
PW_SETTER(linknames, "parameter_linknames", Conv::Long)
PW_SETTER(longname, "parameter_longname", Conv::Atoms)
PW_SETTER(scriptname, "parameter_scriptname", Conv::Atoms)
PW_SETTER(shortname, "parameter_shortname", Conv::Atoms)
PW_SETTER(type, "parameter_type", Conv::Type)
PW_SETTER(range, "parameter_range", Conv::Atoms)
PW_SETTER(modmode, "parameter_modmode", Conv::ModMode)
PW_SETTER(modrange, "parameter_modrange", Conv::Atoms)
PW_SETTER(invisible, "parameter_invisible", Conv::Visibility)
PW_SETTER(unitstyle, "parameter_unitstyle", Conv::UnitStyle)
PW_SETTER(units, "parameter_units", Conv::Symbol)
PW_SETTER(exponent, "parameter_exponent", Conv::Float)
PW_SETTER(steps, "parameter_steps", Conv::Long)
PW_SETTER(speedlim, "parameter_speedlim", Conv::Float)
PW_SETTER(defer, "parameter_defer", Conv::Long)
PW_SETTER(initial_enable, "parameter_initial_enable", Conv::Long)
PW_SETTER(initial, "parameter_initial", Conv::Atoms)
PW_SETTER(liveval, "parameter_liveval", Conv::Float)
PW_SETTER(kivoval, "parameter_kivoval", Conv::Atoms)
PW_SETTER(info, "parameter_info", Conv::Symbol)

#undef PW_SETTER

void windata_tool_setvalue(t_param_hub_windata *, t_symbol *, void *rowid, long ac, t_atom *av) {
    // The value is the index chosen in the tool menu: 0 reveals the owner's box (found as "#B"), 2
    // sets the owner's value to the stored initial value when initial values are enabled and one
    // is stored, and 3 copies the current value to the initial value, or first enables initial
    // values through the controller when they are off. Index 1, the separator, does nothing.
    t_param_object *p = pw_row_param(rowid);
    if (!p || !p->owner || ac < 1 || !av) return;
    const long action = static_cast<long>(atom_getlong(av));
    if (action == 0) {
        t_object *box = nullptr;
        if (!object_obex_lookup(p->owner, pw_sym("#B"), &box) && box) object_show(1, &box, nullptr);
    } else if (action == 2) {
        long n = 0;
        t_atom *init = nullptr;
        if (p->parameter_initial_enable && p->initial_value &&
            atomarray_getatoms(p->initial_value, &n, &init) == KIVO_ERR_NONE && n > 0)
            object_attr_setvalueof(p->owner, pw_sym("valueof"), n, init);
    } else if (action == 3) {
        if (p->parameter_initial_enable) {
            object_parameter_current_to_initial(p->owner);
        } else {
            t_atom on;
            atom_setlong(&on, 1);
            pw_set_attr(p, pw_sym("parameter_initial_enable"), 1, &on);
        }
    }
}

// Each column's cell editor: the table's kind, options 0 (the tool column
// is an index menu that its client paints).
// A cell that is not displayed enabled gets a disabled editor: the table
// keeps that when it makes the editor again (scrolling), which a change of
// the enabled state alone would not survive.
constexpr long kPwCellDisabled = 0x1000;

// Each column's editor kind and base flags are fixed where the method is registered; the disabled
// bit is added per cell from the display rules, and the options are always empty.
template <long Kind, long Flags>
void windata_rowcomponent(t_param_hub_windata *, t_symbol *col, void *rowid, long *kind, long *flags,
                          t_symbol **options) {
    t_param_object *p = pw_row_param(rowid);
    if (kind) *kind = Kind;
    if (flags) *flags = Flags | (p && col && !param_object_display_enabled(p, col) ? kPwCellDisabled : 0);
    if (options) *options = gensym("");
}

// ---- the list box: life

void windata_newpatcherview(t_param_hub_windata *x, t_object *view) {
    // The data view is shown in, and removed from, each patcher view the box gets or loses.
    if (x->dv) jdataview_patchervis(x->dv, view, &x->b.b_ob);
}
void windata_freepatcherview(t_param_hub_windata *x, t_object *view) {
    if (x->dv) jdataview_patcherinvis(x->dv, view);
}

// Makes one column per kColumns entry, in table order. A fixed column gets its width as minimum
// and maximum; a positive maxwidth caps the column, a negative one gives 100000; a zero leaves the
// default. For prefix "order" the messages are "order_setvalue" and "order_rowcomponent".
void windata_initdataview(t_param_hub_windata *x) {
    t_jdataview *dv = x->dv;
    for (const ColumnSpec &s : kColumns) {
        t_jcolumn *c = jdataview_addcolumn(dv, gensym(s.name), nullptr);
        if (!c) continue;
        jcolumn_setlabel(c, s.label[0] ? gensym_tr(s.label) : gensym(""));
        if (s.width) jcolumn_setwidth(c, s.width);
        if (s.fixed) {
            jcolumn_setminwidth(c, s.width);
            jcolumn_setmaxwidth(c, s.width);
        } else if (s.maxwidth > 0) {
            jcolumn_setmaxwidth(c, s.maxwidth);
        } else if (s.maxwidth < 0) {
            jcolumn_setmaxwidth(c, 100000);
        }
        jcolumn_setnumeric(c, s.numeric ? 1 : 0);
        jcolumn_sethideable(c, s.hideable ? 1 : 0);
        // Every column but the tool column can be sorted by.
        jcolumn_setsortable(c, std::strcmp(s.name, "tool") ? 1 : 0);
        char msg[64];
        std::snprintf(msg, sizeof msg, "%s_setvalue", s.prefix);
        // A check box's message is its value message.
        if (s.cell == Cell::Check) jcolumn_setcheckbox(c, gensym(msg));
        jcolumn_setvaluemsg(c, gensym(msg), nullptr, nullptr);
        std::snprintf(msg, sizeof msg, "%s_rowcomponent", s.prefix);
        jcolumn_setrowcomponentmsg(c, gensym(msg));
        jcolumn_setcellcluemsg(c, pw_sym("cellclue"));
        if (s.textcolor) jcolumn_setcelltextcolormsg(c, pw_sym("getcelltextcolor"));
        if (!std::strcmp(s.name, "tool")) jcolumn_setcustompaint(c, pw_sym("tool_paint"));
        // The order column sorts through windata_order_sort and is the one the table starts sorted
        // by.
        if (!std::strcmp(s.name, "parameter_order")) {
            jcolumn_setcustomsort(c, pw_sym("order_sort"));
            jcolumn_setinitiallysorted(c, 1);
        }
        // Hidden columns start invisible; the mapping index column is shown again by
        // pwin_showmapping.
        if (s.hidden) jcolumn_setvisible(c, 0);
    }
    jdataview_setautosizeright(dv, 1);
    jdataview_setautosizebottom(dv, 1);
    jdataview_setautosizerightcolumn(dv, 1);
    jdataview_setselectcolor(dv, &x->selectcolor);
    jdataview_setheight(dv, static_cast<long>(x->rowheight));
    jdataview_setcolumnheadercluemsg(dv, pw_sym("columnclue"));
}

// Needs a dictionary argument. The defaults are set before attr_dictionary_process so the
// dictionary's values win; the data view is made afterwards, so it takes the processed select
// colour and row height.
void *windata_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_param_hub_windata *>(object_alloc(s_pw_windata_class));
    if (!x) return nullptr;
    // A failed box set-up frees the object and gives null.
    if (jbox_new(&x->b, 71, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->brgba = {1, 1, 1, 1};
    x->frgba = {0.95, 0.95, 0.95, 1};
    x->selectcolor = {0.57, 0.54, 0.31, 1};
    x->rowheight = 18;
    attr_dictionary_process(x, d);
    x->dv = jdataview_new();
    if (x->dv) {
        jdataview_setclient(x->dv, &x->b.b_ob);
        windata_initdataview(x);
        // Attaching to the data view is what brings its "visibilitychanged" to windata_notify.
        object_attach_byptr_register(x, x->dv, pw_sym("nobox"));
    }
    jbox_ready(&x->b);
    return x;
}

// The hub and the data view are let go before the box itself, so neither calls into a freed box.
void windata_free(t_param_hub_windata *x) {
    if (x->hub) object_detach_byptr(x, x->hub);
    x->hub = nullptr;
    if (x->dv) {
        object_detach_byptr(x, x->dv);
        object_free(x->dv);
    }
    x->dv = nullptr;
    if (x->toollayout) jtextlayout_destroy(x->toollayout);
    x->toollayout = nullptr;
    jbox_free(&x->b);
}

// After storing the colour, a change of selectcolor is passed on to the data view, and the box is
// redrawn.
t_kivo_err windata_color_set(t_param_hub_windata *x, t_object *attr, long ac, t_atom *av) {
    jgraphics_attr_setrgba(&x->b.b_ob, attr, ac, av);
    if (x->dv && object_method(attr, pw_sym("getname")) == pw_sym("selectcolor"))
        jdataview_setselectcolor(x->dv, &x->selectcolor);
    jbox_redraw(&x->b);
    return KIVO_ERR_NONE;
}

// Registering twice is avoided through s_pw_windata_class.
void windata_initclass() {
    if (s_pw_windata_class) return;
    t_class *c = class_new("param_hub_windata", as_method(windata_new), as_method(windata_free),
                           sizeof(t_param_hub_windata), nullptr, AT_GIMME, 0);
    if (!c) return;
    // The class is made from a dictionary, which windata_new requires.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_FLAG_COLOR);
    struct {
        method m;
        const char *name;
    } const table[] = {
        {as_method(windata_newpatcherview), "newpatcherview"},
        {as_method(windata_freepatcherview), "freepatcherview"},
        {as_method(jdataview_containersizechange), "containersizechange"},
        {as_method(windata_notify), "notify"},
        {as_method(windata_getcelltext), "getcelltext"},
        {as_method(windata_getcellmenu), "getcellmenu"},
        {as_method(windata_getcellvalue), "getcellvalue"},
        {as_method(windata_getcelleditable), "getcelleditable"},
        {as_method(windata_getcelltextcolor), "getcelltextcolor"},
        {as_method(windata_getrowobject), "getrowobject"},
        {as_method(windata_selectedrow), "selectedrow"},
        {as_method(windata_order_sort), "order_sort"},
        {as_method(windata_sortdata), "sortdata"},
        {as_method(windata_columnclue), "columnclue"},
        {as_method(windata_cellclue), "cellclue"},
        {as_method(windata_tool_paint), "tool_paint"},
        {as_method(windata_addsomerows), "addsomerows"},
        {as_method(windata_attachhub), "attachhub"},
        {as_method(windata_tool_setvalue), "tool_setvalue"},
        {as_method(windata_rowcomponent<5, 13>), "tool_rowcomponent"},
#define PW_ROW(prefix, kind)                                                  \
    {as_method(windata_##prefix##_setvalue), #prefix "_setvalue"},           \
    {as_method(windata_rowcomponent<kind, 0>), #prefix "_rowcomponent"},
        PW_ROW(order, 2) PW_ROW(mapping_index, 2) PW_ROW(linknames, 1) PW_ROW(longname, 2)
        PW_ROW(scriptname, 2) PW_ROW(shortname, 2) PW_ROW(type, 5) PW_ROW(range, 2) PW_ROW(modmode, 5)
        PW_ROW(modrange, 2) PW_ROW(invisible, 5) PW_ROW(unitstyle, 5) PW_ROW(units, 2) PW_ROW(exponent, 2)
        PW_ROW(steps, 2) PW_ROW(speedlim, 2) PW_ROW(defer, 1) PW_ROW(initial_enable, 1) PW_ROW(initial, 2)
        PW_ROW(liveval, 2) PW_ROW(kivoval, 2) PW_ROW(info, 2)
#undef PW_ROW
    };
    // All methods take C arguments (AT_CANT): the data view and the window object call them
    // directly.
    for (const auto &e : table) class_addmethod(c, e.m, e.name, AT_CANT, 0);
    auto obj_attr = attr_offset_new("dv", pw_sym("object"), 514, nullptr, nullptr,
                                    static_cast<long>(offsetof(t_param_hub_windata, dv)));
    if (obj_attr && class_addattr(c, obj_attr) != KIVO_ERR_NONE) object_free(obj_attr);
    struct {
        const char *name;
        size_t offset;
        const char *def;
    } const colours[] = {{"brgba", offsetof(t_param_hub_windata, brgba), "1. 1. 1. 1."},
                         {"frgba", offsetof(t_param_hub_windata, frgba), "0.95 0.95 0.95 1."},
                         {"selectcolor", offsetof(t_param_hub_windata, selectcolor), nullptr}};
    // Each colour attribute has its own stored offset and windata_color_set as setter; selectcolor
    // gets no default here and keeps the one set in windata_new.
    for (const auto &col : colours) {
        t_object *a = attr_offset_array_new(col.name, pw_sym("float64"), 4, 0, nullptr, as_method(windata_color_set),
                                            0, static_cast<long>(col.offset));
        if (a && class_addattr(c, a) != KIVO_ERR_NONE) {
            object_free(a);
            continue;
        }
        if (col.def) class_attr_addattr_parse(c, col.name, "default", pw_sym("float64"), 0, col.def);
    }
    t_object *rh = attr_offset_new("rowheight", pw_sym("float64"), 0, nullptr, nullptr,
                                   static_cast<long>(offsetof(t_param_hub_windata, rowheight)));
    if (rh && class_addattr(c, rh) != KIVO_ERR_NONE) object_free(rh);
    class_attr_addattr_parse(c, "rowheight", "default", pw_sym("float64"), 0, "18");
    class_attr_addattr_parse(c, "patching_rect", "default", pw_sym("float64"), 0, "0. 0. 200. 200.");
    // Registered in the "box" name space, where pw_make_patcher's dictionary creates it by class
    // name.
    class_register(pw_sym("box"), c);
    s_pw_windata_class = c;
}

// ---- the window object

bool holds_own_hub(t_param_hub_window *x) { return x->holder && jpatcher_get_hubholder(x->holder) == x->holder; }

// Copies the view's rectangle into s_pw_rect, with width and height raised to at least 50: a width
// of 30 becomes 50. A view without a four-number rect leaves it as it was.
void pw_store_rect(t_param_hub_window *x, t_object *view) {
    if (!view) return;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(view, pw_sym("rect"), &ac, &av) == KIVO_ERR_NONE && ac >= 4 && av) {
        for (int i = 0; i < 4; ++i) s_pw_rect[i] = atom_getfloat(av + i);
        if (s_pw_rect[2] < 50) s_pw_rect[2] = 50;
        if (s_pw_rect[3] < 50) s_pw_rect[3] = 50;
    }
    if (av) sysmem_freeptr(av);
    (void)x;
}

// Windows alive: a deferred free finds out whether its window is still there.
std::vector<t_param_hub_window *> s_pw_live;

// Linear search in s_pw_live; pwin_new adds a window and pwin_free removes it.
bool pw_is_live(t_param_hub_window *x) { return std::find(s_pw_live.begin(), s_pw_live.end(), x) != s_pw_live.end(); }

// Runs after the patcher's own free is over; a window freed in the meantime is no longer in
// s_pw_live and is skipped.
void pwin_free_later(void *target, t_symbol *, short, t_atom *) {
    auto *x = static_cast<t_param_hub_window *>(target);
    if (pw_is_live(x)) object_free(x);
}

// The list box stops listening to the hub and the window stops listening to the holder.
void pwin_detach_all(t_param_hub_window *x) {
    if (t_param_hub_windata *lb = listbox_of(x)) windata_attachhub(lb, nullptr);
    if (x->holder) object_detach_byptr(x, x->holder);
    x->holder = nullptr;
}

// Ignores everything once freeing is set. The patcher's free stores the rectangle, drops all links
// and defers this object's free; the holder's free or its autosave change are handled too.
void pwin_notify(t_param_hub_window *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (x->freeing) return;
    if (sender && sender == x->patcher && msg == pw_sym("free")) {
        // The rectangle is read from the first view while the patcher still has it.
        pw_store_rect(x, jpatcher_get_firstview(x->patcher));
        object_detach_byptr(x, x->patcher);
        pwin_detach_all(x);
        x->patcher = nullptr;
        x->view = nullptr;
        x->listbox = nullptr;
        // The patcher is still telling its listeners: this object goes
        // once it is done. The hub forgets it now, so that the next
        // "show_window" opens a fresh window.
        if (param_hub_is_live(x->hub) && x->hub->window == &x->ob) {
            object_detach_byptr(x->hub, x);
            x->hub->window = nullptr;
        }
        // freeing stops this object from acting on any later message before the deferred free
        // runs.
        x->freeing = 1;
        defer_low(x, pwin_free_later, nullptr, 0, nullptr);
        return;
    }
    // A change of the holder's "autosavesnapshot" is passed on as "updateautosavesnapshotstate" to
    // this window's own listeners.
    if (sender && sender == x->holder && msg == pw_sym("attr_modified") && data &&
        object_method(data, pw_sym("getname")) == pw_sym("autosavesnapshot")) {
        object_notify(x, pw_sym("updateautosavesnapshotstate"), nullptr);
        return;
    }
    // A freed holder is forgotten, so later commands act only when holds_own_hub finds a holder.
    if (sender && sender == x->holder && msg == pw_sym("free")) {
        object_detach_byptr(x, x->holder);
        x->holder = nullptr;
    }
}

// The view goes before its patcher: its place is kept from here too.
void pwin_patcherview_invis(t_param_hub_window *x, t_object *view) { pw_store_rect(x, view); }

// Gives the list box object, or null once the patcher has gone.
void pwin_getviewer(t_param_hub_window *x, t_object **out) {
    if (out) *out = x->listbox;
}

t_object *pwin_getpatcherview(t_param_hub_window *x) {
    return x->patcher ? jpatcher_get_firstview(x->patcher) : nullptr;
}

// Always marks the command handled; whether it is enabled comes from the commands registered in
// pwin_initclass.
long pwin_updatecommand(t_param_hub_window *x, t_symbol *cmd, long *handled) {
    if (handled) *handled = 1;
    return object_commandenabled(&x->ob, cmd);
}

// Reads 0 unless the holder holds its own hub.
long pwin_getautosavesnapshotstate(t_param_hub_window *x) {
    return holds_own_hub(x) ? static_cast<long>(object_attr_getlong(x->holder, pw_sym("autosavesnapshot"))) : 0;
}

void pwin_setautosavesnapshotstate(t_param_hub_window *x, long v) {
    if (holds_own_hub(x)) object_attr_setlong(x->holder, pw_sym("autosavesnapshot"), v ? 1 : 0);
}

// Shows or hides the mapping index column, which starts hidden.
void pwin_showmapping(t_param_hub_window *x, long show) {
    t_param_hub_windata *lb = listbox_of(x);
    if (!lb || !lb->dv) return;
    if (t_jcolumn *c = jdataview_getnamedcolumn(lb->dv, pw_sym("parameter_mapping_index")))
        jcolumn_setvisible(c, show ? 1 : 0);
}

void pwin_addsomerows(t_param_hub_window *x, long count, t_param_object **params) {
    if (t_param_hub_windata *lb = listbox_of(x)) windata_addsomerows(lb, count, params);
}

// The snapshot commands act only when the holder holds its own hub, and report themselves enabled
// on the same test.
t_kivo_err pwcmd_snapshotpatcher(t_param_hub_window *x, t_symbol *, long, t_atom *, t_atom *) {
    if (holds_own_hub(x)) object_method(x->holder, pw_sym("snapshot"));
    return KIVO_ERR_NONE;
}
long pwcmd_holder_enabled(t_param_hub_window *x, t_symbol *) { return holds_own_hub(x) ? 1 : 0; }
t_kivo_err pwcmd_restore(t_param_hub_window *x, t_symbol *, long, t_atom *, t_atom *) {
    if (holds_own_hub(x)) object_method(x->holder, pw_sym("restore"));
    return KIVO_ERR_NONE;
}
long pwcmd_restore_enabled(t_param_hub_window *x, t_symbol *) {
    // Restoring also needs the holder's "restoreenabled" to give a non-null result.
    return holds_own_hub(x) && object_method(x->holder, pw_sym("restoreenabled")) ? 1 : 0;
}
t_kivo_err pwcmd_backtodefault(t_param_hub_window *x, t_symbol *, long, t_atom *, t_atom *) {
    if (holds_own_hub(x)) object_method(x->holder, pw_sym("backtodefault"));
    return KIVO_ERR_NONE;
}
// The toolbar's switch reads and writes the state through its own messages.
t_kivo_err pwcmd_nothing(t_param_hub_window *, t_symbol *, long, t_atom *, t_atom *) { return KIVO_ERR_NONE; }
// The switch is always enabled; pwcmd_nothing leaves the state to its own messages.
long pwcmd_always(t_param_hub_window *, t_symbol *) { return 1; }

// Makes the locked window patcher from s_pw_rect, with the title and toolbar id added as symbols,
// and builds the list box inside it at 0, 0 with the rectangle's width and height: with the
// default rectangle that is 1050 by 300. The window is attached to the patcher so that its free
// reaches pwin_notify.
t_object *pw_make_patcher(t_param_hub_window *x, t_symbol *title) {
    // Built as a dictionary: a long patcher name keeps the whole title.
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor 1. 1. 1. 1. @presentation 0 @noedit 1",
                                         s_pw_rect[0], s_pw_rect[1], s_pw_rect[2], s_pw_rect[3]);
    if (!d) return nullptr;
    dictionary_appendsym(d, pw_sym("title"), title);
    dictionary_appendsym(d, pw_sym("toolbarid"), pw_sym("parameterwindow"));
    auto *p = jpatcher_new_lockedwindow(d);
    if (!p) return nullptr;
    t_atom w;
    atom_setsym(&w, pw_sym("nomenu"));
    object_method_typed(p, pw_sym("window"), 1, &w, nullptr);
    atom_setsym(&w, pw_sym("exec"));
    object_method_typed(p, pw_sym("window"), 1, &w, nullptr);
    object_attach_byptr_register(x, p, pw_sym("nobox"));
    t_dictionary *box = dictionary_sprintf("@kivoclass param_hub_windata @patching_rect %.6f %.6f %.6f %.6f "
                                           "@fontname Arial @fontsize 12. @rowheight 18. "
                                           "@selectcolor 0.57 0.54 0.31 1.",
                                           0.0, 0.0, s_pw_rect[2], s_pw_rect[3]);
    if (box) {
        // newobject_fromdictionary takes the box description under the key "box".
        t_dictionary *wrap = dictionary_new();
        dictionary_appenddictionary(wrap, pw_sym("box"), &box->ob);
        x->listbox = newobject_fromdictionary(p, wrap);
        object_free(wrap);
    }
    // The box's inner object, when there is one, is kept as the list box.
    if (x->listbox) {
        t_object *inner = jbox_get_object(x->listbox);
        x->listbox = inner ? inner : x->listbox;
    }
    return p;
}

// Only for a live hub. The window enters s_pw_live right after allocation, so the object_free on a
// failed patcher removes it again. The holder comes from the hub's "getowner".
void *pwin_new(t_object *hub) {
    if (!hub || !param_hub_is_live(hub)) return nullptr;
    auto *x = static_cast<t_param_hub_window *>(object_alloc(s_pw_window_class));
    if (!x) return nullptr;
    s_pw_live.push_back(x);
    x->hub = reinterpret_cast<t_param_hub *>(hub);
    x->holder = static_cast<t_object *>(object_method(hub, pw_sym("getowner")));
    t_symbol *name = x->holder ? jpatcher_get_name(x->holder) : nullptr;
    char title[1024];
    // The fixed buffer cuts long texts; for a name over 512 characters the title is rebuilt
    // without a limit, so a 600-character name appears whole.
    std::snprintf(title, sizeof title, str_tr("Parameter Objects in %s"), name && name->name ? name->name : "");
    // The patcher's name may be long: the title is built without a limit.
    std::string full = title;
    if (name && name->name && std::strlen(name->name) > 512) {
        full = str_tr("Parameter Objects in %s");
        const size_t at = full.find("%s");
        if (at != std::string::npos) full.replace(at, 2, name->name);
    }
    x->patcher = pw_make_patcher(x, gensym(full.c_str()));
    if (!x->patcher) {
        object_free(x);
        return nullptr;
    }
    // The first view is looked up only after "vis"; it gets this window as its owner.
    object_method(x->patcher, pw_sym("vis"));
    x->view = jpatcher_get_firstview(x->patcher);
    if (x->view) object_attr_setobj(x->view, pw_sym("owner"), &x->ob);
    // The holder's messages (autosave change, free) reach pwin_notify, and the list box starts
    // taking the hub's parameter messages.
    if (x->holder) object_attach_byptr_register(x, x->holder, pw_sym("nobox"));
    if (t_param_hub_windata *lb = listbox_of(x)) windata_attachhub(lb, hub);
    return x;
}

// Leaving s_pw_live first makes a pending deferred free skip this window; freeing set before the
// patcher is freed makes pwin_notify ignore that patcher's "free".
void pwin_free(t_param_hub_window *x) {
    s_pw_live.erase(std::remove(s_pw_live.begin(), s_pw_live.end(), x), s_pw_live.end());
    x->freeing = 1;
    pwin_detach_all(x);
    if (x->patcher) {
        object_detach_byptr(x, x->patcher);
        t_object *p = x->patcher;
        // The pointer is cleared before the free, so nothing reached during it sees a patcher
        // being freed.
        x->patcher = nullptr;
        object_free(p);
    }
}

// Registered once, in the "nobox" name space; the constructor takes the hub as an object argument.
void pwin_initclass() {
    if (s_pw_window_class) return;
    t_class *c = class_new("param_hub_window", as_method(pwin_new), as_method(pwin_free),
                           sizeof(t_param_hub_window), nullptr, AT_OBJ, 0);
    if (!c) return;
    class_addmethod(c, as_method(pwin_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(pwin_getviewer), "getviewer", AT_CANT, 0);
    class_addmethod(c, as_method(pwin_getpatcherview), "getpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(pwin_updatecommand), "updatecommand", AT_CANT, 0);
    class_addmethod(c, as_method(pwin_getautosavesnapshotstate), "getautosavesnapshotstate", AT_CANT, 0);
    class_addmethod(c, as_method(pwin_setautosavesnapshotstate), "setautosavesnapshotstate", AT_CANT, 0);
    class_addmethod(c, as_method(pwin_patcherview_invis), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(pwin_showmapping), "showmappingcolumn", AT_CANT, 0);
    class_addmethod(c, as_method(pwin_addsomerows), "addsomerows", AT_CANT, 0);
    // Each toolbar command pairs its action with its enabled test.
    class_addcommand(c, as_method(pwcmd_snapshotpatcher), as_method(pwcmd_holder_enabled), nullptr,
                     pw_sym("snapshotpatcher"));
    class_addcommand(c, as_method(pwcmd_restore), as_method(pwcmd_restore_enabled), nullptr,
                     pw_sym("restorepatchersnapshot"));
    class_addcommand(c, as_method(pwcmd_backtodefault), as_method(pwcmd_holder_enabled), nullptr,
                     pw_sym("backtodefault"));
    class_addcommand(c, as_method(pwcmd_nothing), as_method(pwcmd_always), nullptr, pw_sym("autosavesnapshotenabler"));
    class_register(pw_sym("nobox"), c);
    s_pw_window_class = c;
}

} // namespace

// The list box class is registered first; both calls do nothing when their class already exists.
void paramwindow_initclasses(void) {
    windata_initclass();
    pwin_initclass();
}

// Copies out the rectangle the next window will use.
void paramwindow_getrect(double rect[4]) {
    for (int i = 0; i < 4; ++i) rect[i] = s_pw_rect[i];
}

// Sets the rectangle for the next window only; an open window keeps its own.
void paramwindow_setrect(const double rect[4]) {
    for (int i = 0; i < 4; ++i) s_pw_rect[i] = rect[i];
}

// Any object that is not a list box of this class, or a null one, gives null.
t_jdataview *paramwindow_dataview(t_object *listbox) {
    return listbox && object_classname(listbox) == pw_sym("param_hub_windata")
               ? reinterpret_cast<t_param_hub_windata *>(listbox)->dv
               : nullptr;
}
