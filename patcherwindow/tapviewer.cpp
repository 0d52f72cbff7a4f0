/*
 * The Watchpoints window.
 *
 * Invariants:
 * - s_controller is the one controller, or null; it owns its window
 *   (freeing one frees the other) and is cleared whichever goes first.
 * - s_viewer is the most recently made viewer box, forgotten when freed.
 * - A row belongs to its viewer's row list from its making until its
 *   watchpoint says "free" or the viewer goes; the data view's row id is
 *   the row itself, and every client message checks that an id is still a
 *   row of the list, so a menu answered after its watchpoint went changes
 *   nothing.
 * - Every change a user makes to a watchpoint goes through its cord's
 *   "wiretap_info" inside one transaction of the cord's patcher, so it is
 *   one undo step; the watchpoint may be gone once the attribute is set.
 *
 * Main thread only.
 */
#include "patcher/jpatcher.h"
#include "patcherwindow/tapviewer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "kernel/attr_answers.h"
#include "kernel/kernel_hooks.h"
#include "kernel/msgdebug_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/jbox.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/newobject.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"

namespace {

using kivo::obex::as_method;

// Interns the name, so every message, column and attribute check in this file compares symbols by
// pointer.
t_symbol *tv_sym(const char *s) { return gensym(s); }

// ---- records

struct t_tapdisplay {
    // Comes first so the record can be registered, attached to its watchpoint and freed as an
    // object.
    t_object ob;
    t_wiretap *tap;        // the watchpoint (its cord owns it)
    t_object *viewer;      // the list box
    // Read once when the row is made and not updated afterwards; never null, because a missing
    // title becomes the empty symbol so the cell code can read its name directly.
    t_symbol *patchertitle;
};

// The "tapviewer" box is the data view's client, and each of its rows is a t_tapdisplay kept in
// rows.
struct t_tapviewer {
    t_jbox b;
    t_jdataview *dv; // owned
    // brgba and frgba become the data view's two alternating row colours; frgba2 is only kept as
    // an attribute.
    t_jrgba brgba, frgba, frgba2;
    // Read by tapviewer_new after the box attributes are processed and truncated to whole pixels
    // for the data view, so 21.0 becomes 21.
    double rowheight;
    // Freed in tapviewer_free: each row first, then the list with its free flag off so the rows
    // are not freed twice.
    t_linklist *rows; // owned, with its rows
};

struct t_tapcontroller {
    t_object ob;
    t_object *viewer;        // the list box in the window
    t_object *window;        // the window's patcher; owned; null once it went
    // Replaced by tv_keep_widths each time the view hides, and applied again when
    // tapcontroller_show opens a window that has no view yet.
    t_dictionary *colwidths; // owned; from "tapwindow.kivopref"
};

t_class *s_tapdisplay_class = nullptr;
t_class *s_tapviewer_class = nullptr;
t_class *s_tapcontroller_class = nullptr;
// Set by tapcontroller_show and cleared by tapcontroller_free or by the window's free
// notification, whichever runs first.
t_tapcontroller *s_controller = nullptr;
// Only this viewer receives rows for watchpoints added later, through tv_hook_added.
t_tapviewer *s_viewer = nullptr;
// The window's x, y, width and height. It is refreshed when the view hides or the window goes and
// can be set through the "tapwindow_rect" preference; tv_make_window and tv_make_viewer read it.
double s_taprect[4] = {300, 100, 380, 400};

// The entries of the number column's menu, including the separator at index 3.
constexpr long kNumberItems = 7;
// Indexed by flags & 3, where bit 1 is watch and bit 2 is break: flags 3 picks "break/watch" and
// flags 0 picks "none".
const char *const kActionItems[] = {"none", "watch", "break", "break/watch"};

// ---- rows

bool tv_is_row(t_tapviewer *x, void *rowid) {
    return x && rowid && x->rows && linklist_objptr2index(x->rows, rowid) >= 0;
}

// A row also counts as gone once its tap is cleared, which tapdisplay_notify does before the row
// leaves the list.
t_tapdisplay *tv_row(t_tapviewer *x, void *rowid) {
    if (!tv_is_row(x, rowid)) return nullptr;
    auto *r = static_cast<t_tapdisplay *>(rowid);
    return r->tap ? r : nullptr;
}

// Linear search; tapviewer_addwiretap uses it to keep at most one row per watchpoint.
t_tapdisplay *tv_row_of(t_tapviewer *x, t_wiretap *w) {
    if (!x || !x->rows || !w) return nullptr;
    const t_atom_long n = linklist_getsize(x->rows);
    for (t_atom_long i = 0; i < n; ++i) {
        auto *r = static_cast<t_tapdisplay *>(linklist_getindex(x->rows, i));
        if (r && r->tap == w) return r;
    }
    return nullptr;
}

// Takes the row out of the data view and out of the list without freeing it; the "free" path frees
// it later.
void tv_drop_row(t_tapviewer *x, t_tapdisplay *r) {
    if (x->dv) jdataview_deleterow(x->dv, r);
    linklist_chuckobject(x->rows, r);
}

// Runs from defer_low after the watchpoint's free notification has finished.
void tv_free_row_later(t_tapdisplay *r, t_symbol *, short, t_atom *) { object_free(&r->ob); }

// Ignores every sender except the row's own watchpoint, and ignores everything once the tap has
// been cleared.
t_kivo_err tapdisplay_notify(t_tapdisplay *r, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (!r->tap || sender != r->tap) return KIVO_ERR_NONE;
    auto *x = reinterpret_cast<t_tapviewer *>(r->viewer);
    if (msg == tv_sym("free")) {
        // The watchpoint is still telling its clients: the row leaves the
        // view now and is freed once the notification is over.
        r->tap = nullptr;
        if (x) tv_drop_row(x, r);
        defer_low(r, reinterpret_cast<t_deferfn>(tv_free_row_later), nullptr, 0, nullptr);
    } else if (msg == tv_sym("attr_modified") && data && x && x->dv) {
        t_symbol *name = attr_getname(static_cast<t_attr *>(data));
        // Only a new last message or new flags change what the row shows, so other attributes
        // cause no redraw.
        if (name == tv_sym("lastmessage") || name == tv_sym("flags")) jdataview_redrawrow(x->dv, r);
    }
    return KIVO_ERR_NONE;
}

void tapdisplay_free(t_tapdisplay *r) {
    // After a "free" notification the tap is already null, so a watchpoint that is going away is
    // not detached from.
    if (r->tap) object_detach_byptr(&r->ob, r->tap);
    r->tap = nullptr;
}

// Does nothing for a null viewer or watchpoint, or for a watchpoint that already has a row.
void tapviewer_addwiretap(t_tapviewer *x, t_wiretap *w) {
    if (!x || !w || tv_row_of(x, w)) return;
    auto *r = static_cast<t_tapdisplay *>(object_alloc(s_tapdisplay_class));
    if (!r) return;
    r->tap = w;
    r->viewer = &x->b.b_ob;
    t_symbol *title = w->patcher ? jpatcher_get_title(w->patcher) : nullptr;
    r->patchertitle = title ? title : tv_sym("");
    // The row is registered under a unique name before it attaches to the watchpoint, and only
    // then joins the list and the data view.
    object_register(tv_sym("nobox"), symbol_unique(), r);
    object_attach_byptr(&r->ob, w);
    linklist_append(x->rows, r);
    // Before the data view exists, rows only join the list; in tapviewer_new the data view is made
    // before any row is added.
    if (x->dv) jdataview_addrow(x->dv, r);
}

// ---- transactions through the cord

// Sets the cord's "wiretap_info" inside one named transaction of its
// patcher's controller; without a controller, directly.
void tv_set_wiretap_info(t_object *cord, t_object *patcher, const char *name, long id, long flags) {
    if (!cord) return;
    t_atom vals[2];
    // Removal sends id 0 and flags 0, while a change of action sends the watchpoint's own id with
    // the new flags.
    atom_setlong(vals, id);
    atom_setlong(vals + 1, flags);
    auto *ctl = patcher ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher)) : nullptr;
    if (!ctl) {
        object_attr_setvalueof(cord, tv_sym("wiretap_info"), 2, vals);
        return;
    }
    // The begin and end around the single setattr make the change one undo step, labelled with the
    // translated name.
    jpatchercontroller_begintransaction_localized(ctl, tv_sym(name));
    t_atom target;
    atom_setobj(&target, cord);
    jpatchercontroller_setattr(ctl, 1, &target, tv_sym("wiretap_info"), -1, 2, vals);
    jpatchercontroller_endtransaction(ctl);
}

// Walks the global watchpoint index until it returns null, so it finds only watchpoints that still
// exist.
bool tv_is_wiretap(t_wiretap *w) {
    for (long i = 0; t_wiretap *o = wiretap_getindex(i); ++i)
        if (o == w) return true;
    return false;
}

// Because it is deferred, the w it receives may already be freed, so the pointer is only compared
// against the live index before w is read.
void tv_remove_deferred(t_wiretap *w, t_symbol *, short, t_atom *) {
    // The watchpoint may have gone while this waited.
    if (!tv_is_wiretap(w)) return;
    tv_set_wiretap_info(w->cord, w->patcher, "Remove Watchpoint", 0, 0);
}

// ---- data view client messages

bool tv_col(t_symbol *col, const char *name) { return col == tv_sym(name); }

void tv_copy(char *text, long size, const char *s) {
    // Truncates to size - 1 characters plus a terminator, and treats a null source as an empty
    // one.
    if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "%s", s ? s : "");
}

void tv_getcelltext(t_tapviewer *x, t_symbol *col, void *rowid, char *text, long size) {
    t_tapdisplay *r = tv_row(x, rowid);
    if (!r || !text || size <= 0) return;
    // Cleared first so that a column not named below shows an empty cell.
    text[0] = 0;
    t_wiretap *w = r->tap;
    char num[32];
    if (tv_col(col, "number")) {
        std::snprintf(num, sizeof num, "%ld", w->id);
        tv_copy(text, size, num);
    } else if (tv_col(col, "action")) {
        tv_copy(text, size, str_tr(kActionItems[w->flags & 3]));
    } else if (tv_col(col, "classname")) {
        tv_copy(text, size, w->classname ? w->classname->name : "");
    } else if (tv_col(col, "patchername")) {
        tv_copy(text, size, r->patchertitle->name);
    } else if (tv_col(col, "value")) {
        wiretap_lastmessage_text(w, text, size);
    } else if (tv_col(col, "count")) {
        long count = 0;
        {
            // The hold covers only the read of the count; the value is formatted after the hold is
            // released.
            kivo::kernel::WiretapHold hold(w);
            count = w->count;
        }
        std::snprintf(num, sizeof num, "%ld", count);
        tv_copy(text, size, num);
    } else if (tv_col(col, "history")) {
        kivo::kernel::WiretapHold hold(w);
        // Text is capped at 256 bytes even when the buffer is larger: with a size of 1000, 256 is
        // passed.
        history_textrecent(w->history, 0, std::min(size, 256L), text);
    }
}

void tv_getcellvalue(t_tapviewer *x, t_symbol *col, void *rowid, long *count, t_atom *atoms) {
    if (!count) return;
    t_tapdisplay *r = tv_row(x, rowid);
    // Only the action column has a value; count arrives as the caller's capacity and goes back as
    // the number of atoms written, which is 0 or 1.
    if (!r || !atoms || *count < 1 || !tv_col(col, "action")) {
        *count = 0;
        return;
    }
    atom_setlong(atoms, r->tap->flags & 3);
    *count = 1;
}

void tv_getcellmenu(t_tapviewer *x, t_symbol *col, void *rowid, long *count, t_atom *items, char **enabled,
                    long *current) {
    if (!count || !items) return;
    *count = 0;
    t_tapdisplay *r = tv_row(x, rowid);
    if (!r) return;
    t_wiretap *w = r->tap;
    // Every entry starts enabled; the number menu disables some of them below, and the action menu
    // keeps all four.
    char on[kNumberItems] = {1, 1, 1, 1, 1, 1, 1};
    long n = 0;
    if (tv_col(col, "number")) {
        long held = 0;
        long historyon = 0;
        {
            kivo::kernel::WiretapHold hold(w);
            // The history length and the history flag are read under one hold, so the labels and
            // the enabled states agree.
            held = w->history ? w->history->count : 0;
            historyon = w->historyenabled;
        }
        const char *texts[kNumberItems] = {"Remove Watchpoint", "Show in Patcher", "Reset Count", "-",
                                           historyon ? "Disable History" : "Enable History", "Clear History",
                                           "Open History in Text Window"};
        n = kNumberItems;
        // Index 3 is the separator and stays untranslated; the other labels go through str_tr
        // before they are interned.
        for (long i = 0; i < n; ++i) atom_setsym(items + i, gensym(i == 3 ? "-" : str_tr(texts[i])));
        // Removing a watchpoint is disabled while g_msg_debug_intraceloop is set, and
        // tv_number_setvalue checks the same flag again.
        on[0] = g_msg_debug_intraceloop.load() ? 0 : 1;
        on[3] = 0;
        // "Clear History" and "Open History in Text Window" are enabled only while the history
        // holds entries.
        on[5] = on[6] = held > 0 ? 1 : 0;
        // A current value of -1 leaves every entry unchecked, since this menu is a list of
        // commands.
        if (current) *current = -1;
    } else if (tv_col(col, "action")) {
        n = 4;
        for (long i = 0; i < n; ++i) atom_setsym(items + i, gensym(str_tr(kActionItems[i])));
        if (current) *current = w->flags & 3;
    }
    *count = n;
    if (n > 0 && enabled) {
        // The data view frees the flags.
        *enabled = static_cast<char *>(sysmem_newptr(n));
        if (*enabled)
            for (long i = 0; i < n; ++i) (*enabled)[i] = on[i];
    }
}

// Row ids are the t_tapdisplay records themselves, so the row object is the id unchanged.
void *tv_getrowobject(t_tapviewer *, void *rowid) { return rowid; }
// Selection changes are accepted and ignored.
void tv_nothing(t_tapviewer *) {}

void tv_number_component(t_tapviewer *, t_symbol *, void *, long *kind, long *flags, t_symbol **) {
    if (kind) *kind = 5;
    if (flags) *flags = 13;
}

void tv_action_component(t_tapviewer *, t_symbol *, void *, long *kind, long *flags, t_symbol **) {
    if (kind) *kind = 5;
    if (flags) *flags = 9;
}

// Accepts a long or a float; a float is truncated through atom_getlong, so 2.0 chooses item 2.
bool tv_chosen(long argc, t_atom *argv, long &value) {
    if (argc < 1 || !argv || (atom_gettype(argv) != AT_LONG && atom_gettype(argv) != AT_FLOAT)) return false;
    value = static_cast<long>(atom_getlong(argv));
    return true;
}

// Item numbers are the indexes of the menu built in tv_getcellmenu; the separator at 3 and any
// unknown number fall to default and do nothing.
void tv_number_setvalue(t_tapviewer *x, t_symbol *, void *rowid, long argc, t_atom *argv) {
    t_tapdisplay *r = tv_row(x, rowid);
    long item = -1;
    if (!r || !tv_chosen(argc, argv, item)) return;
    t_wiretap *w = r->tap;
    switch (item) {
    case 0:
        if (!g_msg_debug_intraceloop.load())
            defer_sys_low(w, reinterpret_cast<t_deferfn>(tv_remove_deferred), nullptr, 0, nullptr);
        break;
    case 1:
        // Sends "vis" to the watchpoint's patcher to show it.
        if (w->patcher) object_method(w->patcher, tv_sym("vis"));
        break;
    case 2: {
        {
            kivo::kernel::WiretapHold hold(w);
            w->count = 0;
        }
        // Only the count cell is redrawn, since nothing else in the row depends on the count.
        if (x->dv) jdataview_redrawcell(x->dv, tv_sym("count"), r);
        break;
    }
    case 4: {
        kivo::kernel::WiretapHold hold(w);
        // The next call to tv_getcellmenu reads this flag to choose between "Enable History" and
        // "Disable History".
        w->historyenabled = w->historyenabled ? 0 : 1;
        break;
    }
    case 5: {
        {
            kivo::kernel::WiretapHold hold(w);
            history_clear(w->history);
        }
        // The whole row is redrawn because the history column shows the history's text.
        if (x->dv) jdataview_redrawrow(x->dv, r);
        break;
    }
    case 6: wiretap_history_open(w); break;
    default: break;
    }
}

void tv_action_setvalue(t_tapviewer *x, t_symbol *, void *rowid, long argc, t_atom *argv) {
    t_tapdisplay *r = tv_row(x, rowid);
    long flags = -1;
    // Values outside 0 to 3 are rejected, and choosing the action the watchpoint already has is a
    // no-op.
    if (!r || !tv_chosen(argc, argv, flags) || flags < 0 || flags > 3) return;
    t_wiretap *w = r->tap;
    if (flags == (w->flags & 3)) return;
    tv_set_wiretap_info(w->cord, w->patcher, "Modify Watchpoint", w->id, flags);
    // Setting the attribute may free the watchpoint and with it this row, so the row is looked up
    // again before the redraw.
    if (tv_row(x, r) && x->dv) jdataview_redrawrow(x->dv, r);
}

void tv_columnclue(t_tapviewer *, t_symbol *col, t_symbol **cls, t_symbol **key) {
    // Header hints are looked up under the "tapwindow" class, with the column name as the key.
    if (cls) *cls = tv_sym("tapwindow");
    if (key) *key = col;
}

// The number badge: a disc in the colour of the flags, a break dot for
// break/watch, and the number.
void tv_number_paint(t_tapviewer *x, t_object *view, t_symbol *, void *rowid, long, long, double, double height) {
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    t_tapdisplay *r = tv_row(x, rowid);
    if (!g || !r) return;
    // The watch bit decides the disc colour first: flags 1 or 3 give the watch colour, 2 gives the
    // break colour and 0 the neutral one.
    const long flags = r->tap->flags;
    // The disc is centred at (c, c): for a row 21 high, c is 10.5 and the 16-wide disc spans 2.5
    // to 18.5 on both axes.
    const double h = height, c = h / 2;
    const t_jrgba watch = {235 / 255.0, 161 / 255.0, 88 / 255.0, 1}, brk = {221 / 255.0, 70 / 255.0, 82 / 255.0, 1},
                  none = {204 / 255.0, 219 / 255.0, 204 / 255.0, 1};
    t_jrgba fill = (flags & 1) ? watch : (flags & 2) ? brk : none;
    jgraphics_set_line_width(g, 3);
    jgraphics_set_source_jrgba(g, &fill);
    jgraphics_ellipse(g, c - 8, c - 8, 16, 16);
    jgraphics_fill(g);
    if ((flags & 3) == 3) {
        t_jrgba dot = brk;
        // The dot is fully opaque while g_kivo_trace is set and partly transparent otherwise.
        dot.alpha = g_kivo_trace.load() ? 1.0 : 0.68;
        jgraphics_set_source_jrgba(g, &dot);
        jgraphics_ellipse(g, c - 5, c - 5, 9, 9);
        jgraphics_fill(g);
    }
    char num[32];
    std::snprintf(num, sizeof num, "%ld", r->tap->id);
    t_jfont *font = jfont_create(systemfontname(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD, 11.5);
    t_jtextlayout *layout = jtextlayout_create();
    if (font && layout) {
        // Any flag set means a coloured disc, so the number is drawn in white; with no flags it is
        // drawn in black on the neutral disc.
        const t_jrgba ink = flags ? t_jrgba{1, 1, 1, 1} : t_jrgba{0, 0, 0, 1};
        jtextlayout_set(layout, num, font, c - 4, c - 7, 20, 20,
                        static_cast<t_jgraphics_text_justification>(9), JGRAPHICS_TEXTLAYOUT_NOWRAP);
        jtextlayout_settextcolor(layout, &ink);
        jtextlayout_draw(layout, g);
    }
    // Each one is destroyed on its own, so a failure to create one does not leak the other.
    if (layout) jtextlayout_destroy(layout);
    if (font) jfont_destroy(font);
}

// ---- the list box

void tv_newpatcherview(t_tapviewer *x, t_object *view) { jdataview_patchervis(x->dv, view, &x->b.b_ob); }
void tv_freepatcherview(t_tapviewer *x, t_object *view) { jdataview_patcherinvis(x->dv, view); }

long tv_containersizechange(t_tapviewer *x, double *width, double *height, double canvaswidth,
                            double canvasheight) {
    // Sizing is left to the data view, which gets 1 for both of its flags along with the canvas
    // size.
    jdataview_containersizechange(&x->b.b_ob, width, height, 1, 1, canvaswidth, canvasheight);
    return 1;
}

t_kivo_err tv_notify(t_tapviewer *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

t_jcolumn *tv_add_column(t_tapviewer *x, const char *name, const char *label, long width, long narrowest,
                         long widest, bool hideable) {
    // The column name is the symbol that tv_getcelltext and the other cell methods compare
    // against.
    t_jcolumn *c = jdataview_addcolumn(x->dv, tv_sym(name), nullptr);
    if (!c) return nullptr;
    // An empty label stays empty rather than going through translation.
    jcolumn_setlabel(c, gensym(label[0] ? str_tr(label) : ""));
    jcolumn_setwidth(c, width);
    jcolumn_setminwidth(c, narrowest);
    jcolumn_setmaxwidth(c, widest);
    if (hideable) jcolumn_sethideable(c, 1);
    return c;
}

void tv_make_columns(t_tapviewer *x) {
    // The number column is exactly 22 wide, since its narrowest, widest and default widths are all
    // 22; it paints the badge and answers the command menu.
    if (t_jcolumn *c = tv_add_column(x, "number", "", 22, 22, 22, false)) {
        jcolumn_setcustompaint(c, tv_sym("number_paint"));
        jcolumn_setrowcomponentmsg(c, tv_sym("number_rowcomponent"));
        jcolumn_setvaluemsg(c, tv_sym("number_setvalue"), nullptr, nullptr);
    }
    // The action column's menu values go to tv_action_setvalue.
    if (t_jcolumn *c = tv_add_column(x, "action", "Action", 50, 40, 80, true)) {
        jcolumn_setrowcomponentmsg(c, tv_sym("action_rowcomponent"));
        jcolumn_setvaluemsg(c, tv_sym("action_setvalue"), nullptr, nullptr);
    }
    tv_add_column(x, "classname", "Sender", 75, 50, 150, true);
    tv_add_column(x, "patchername", "Patcher", 75, 50, 150, true);
    tv_add_column(x, "value", "Value", 75, 50, 250, false);
    tv_add_column(x, "count", "Count", 60, 30, 100, true);
    tv_add_column(x, "history", "History", 100, 30, 350, true);
}

void *tapviewer_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    // Only works with a dictionary argument, which the CLASS_FLAG_NEWDICTIONARY flag set in
    // tapviewer_initclass provides.
    if (!d) return nullptr;
    auto *x = static_cast<t_tapviewer *>(object_alloc(s_tapviewer_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, 71, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    // These defaults are set before attr_dictionary_process, so the box's attributes override
    // them; tv_make_viewer's "@rowheight 21." replaces 18, for example.
    x->rowheight = 18;
    x->brgba = {1, 1, 1, 1};
    x->frgba = {0.95, 0.95, 0.95, 1};
    x->frgba2 = {0.65, 0.67, 0.75, 1};
    x->rows = linklist_new();
    attr_dictionary_process(x, d);

    // The data view is made after the attributes are processed, so it takes the final row height,
    // font and colours.
    x->dv = jdataview_new();
    jdataview_setclient(x->dv, &x->b.b_ob);
    jdataview_setautosizeright(x->dv, 1);
    jdataview_setautosizebottom(x->dv, 1);
    jdataview_setheight(x->dv, static_cast<long>(x->rowheight));
    jdataview_setfontname(x->dv, jbox_get_fontname(&x->b.b_ob));
    jdataview_setfontsize(x->dv, jbox_get_fontsize(&x->b.b_ob));
    jdataview_setrowcolor1(x->dv, &x->brgba);
    jdataview_setrowcolor2(x->dv, &x->frgba);
    jdataview_setdragenabled(x->dv, 0);
    jdataview_setcolumnheadercluemsg(x->dv, tv_sym("columnclue"));
    tv_make_columns(x);
    // Fills the rows from the watchpoints that already exist; later ones arrive through
    // tv_hook_added.
    for (long i = 0; t_wiretap *w = wiretap_getindex(i); ++i) tapviewer_addwiretap(x, w);
    jbox_ready(&x->b);
    // Marked as the current viewer only once it is complete.
    s_viewer = x;
    return x;
}

void tapviewer_free(t_tapviewer *x) {
    // Both global references are cleared first, so hooks and the controller stop using this box.
    if (s_viewer == x) s_viewer = nullptr;
    if (s_controller && s_controller->viewer == &x->b.b_ob) s_controller->viewer = nullptr;
    // The data view goes before the rows, so it no longer holds the row ids when they are freed.
    if (x->dv) object_free(x->dv);
    x->dv = nullptr;
    if (x->rows) {
        const t_atom_long n = linklist_getsize(x->rows);
        for (t_atom_long i = 0; i < n; ++i)
            if (auto *r = static_cast<t_object *>(linklist_getindex(x->rows, i))) object_free(r);
        linklist_flags(x->rows, LINKLIST_FLAG_NOFREE);
        object_free(x->rows);
        x->rows = nullptr;
    }
    jbox_free(&x->b);
}

void tv_repaint_rows(t_tapviewer *x) {
    if (!x || !x->dv || !x->rows) return;
    const t_atom_long n = linklist_getsize(x->rows);
    for (t_atom_long i = 0; i < n; ++i) jdataview_redrawrow(x->dv, linklist_getindex(x->rows, i));
}

// ---- the controller

bool tv_view_rect(t_object *window, t_rect &r) {
    // Only a first view with a positive width and height counts, so a view with no size never
    // changes the stored rect.
    t_object *view = window ? jpatcher_get_firstview(window) : nullptr;
    return view && object_attr_get_rect(view, tv_sym("rect"), &r) == 0 && r.width > 0 && r.height > 0;
}

void tv_keep_rect(const t_rect &r) {
    s_taprect[0] = r.x;
    s_taprect[1] = r.y;
    s_taprect[2] = r.width;
    s_taprect[3] = r.height;
}

void tv_keep_widths(t_tapcontroller *x) {
    auto *v = reinterpret_cast<t_tapviewer *>(x->viewer);
    if (!v || !v->dv) return;
    t_dictionary *d = nullptr;
    // The stored dictionary is replaced only when the data view actually answers one.
    jdataview_savecolumnwidths(v->dv, &d);
    if (!d) return;
    if (x->colwidths) object_free(x->colwidths);
    x->colwidths = d;
}

// Runs when the window's view hides: it keeps the view's rect and the column widths, and writes
// the widths to "tapwindow.kivopref".
void tapcontroller_patcherview_invis(t_tapcontroller *x, t_object *view) {
    t_rect r{};
    if (view && object_attr_get_rect(view, tv_sym("rect"), &r) == 0 && r.width > 0 && r.height > 0) tv_keep_rect(r);
    tv_keep_widths(x);
    if (x->colwidths) preferences_writedictionary(x->colwidths, "tapwindow.kivopref");
}

void tapcontroller_deferred_free(t_tapcontroller *x, t_symbol *, short, t_atom *) { object_free(x); }

t_kivo_err tapcontroller_notify(t_tapcontroller *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    // Reacts only to the free notification of its own window.
    if (msg == tv_sym("free") && sender && sender == x->window) {
        t_rect r{};
        if (tv_view_rect(x->window, r)) tv_keep_rect(r);
        // The patcher is still telling its clients: the controller lets go
        // of it now and goes itself once that is done.
        x->window = nullptr;
        x->viewer = nullptr;
        if (s_controller == x) s_controller = nullptr;
        defer_low(x, reinterpret_cast<t_deferfn>(tapcontroller_deferred_free), nullptr, 0, nullptr);
    }
    return KIVO_ERR_NONE;
}

long tapcontroller_updatecommand(t_tapcontroller *, t_symbol *) { return 1; }

void tapcontroller_free(t_tapcontroller *x) {
    if (s_controller == x) s_controller = nullptr;
    if (t_object *w = x->window) {
        x->window = nullptr;
        object_detach_byptr(&x->ob, w);
        // The window field is cleared before the window is freed, so the window's free
        // notification no longer matches x->window and no second deferred free is queued.
        object_free(w);
    }
    x->viewer = nullptr;
    if (x->colwidths) object_free(x->colwidths);
    x->colwidths = nullptr;
}

t_object *tv_make_window() {
    // Built as a dictionary, so the title is kept whole.
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor %.6f %.6f %.6f %.6f @noedit 1 "
                                         "@presentation 0",
                                         s_taprect[0], s_taprect[1], s_taprect[2], s_taprect[3], 1.0, 1.0, 1.0, 1.0);
    if (!d) return nullptr;
    dictionary_appendsym(d, tv_sym("title"), gensym(str_tr("Watchpoints")));
    dictionary_appendsym(d, tv_sym("toolbarid"), gensym(""));
    auto *p = jpatcher_new_lockedwindow(d);
    if (!p) return nullptr;
    return p;
}

t_object *tv_make_viewer(t_object *window) {
    // The box fills the window from the origin with the stored width and height, and takes the
    // system font.
    t_dictionary *box = dictionary_sprintf("@kivoclass tapviewer @patching_rect %.6f %.6f %.6f %.6f "
                                           "@fontsize 14. @rowheight 21. @frgba .97 .97 .89 1.0 "
                                           "@brgba 1.0 1.0 1.0 1.0",
                                           0.0, 0.0, s_taprect[2], s_taprect[3]);
    if (!box) return nullptr;
    dictionary_appendsym(box, tv_sym("fontname"), gensym(systemfontname()));
    t_dictionary *wrap = dictionary_new();
    // newobject_fromdictionary expects the box's attributes under a "box" key.
    dictionary_appenddictionary(wrap, tv_sym("box"), &box->ob);
    t_object *made = newobject_fromdictionary(window, wrap);
    object_free(wrap);
    return made;
}

void *tapcontroller_new() {
    auto *x = static_cast<t_tapcontroller *>(object_alloc(s_tapcontroller_class));
    if (!x) return nullptr;
    x->window = tv_make_window();
    // A controller without a window is still returned; tapcontroller_show checks for the window
    // before it uses one.
    if (!x->window) return x;
    // If attaching fails, the controller registers itself under "nobox" and attaches again.
    if (object_attach_byptr(&x->ob, x->window) != 0) object_attach_byptr_register(&x->ob, x->window, tv_sym("nobox"));
    t_dictionary *widths = nullptr;
    // Saved column widths are optional; when none can be read, colwidths stays null and the data
    // view keeps its defaults.
    if (preferences_readdictionary("tapwindow.kivopref", &widths) == KIVO_ERR_NONE) x->colwidths = widths;
    x->viewer = tv_make_viewer(x->window);
    if (!x->viewer) object_error(&x->ob, "could not make tapviewer");
    return x;
}

// ---- the preference

t_kivo_err tv_rect_get(t_object *, t_object *, long *ac, t_atom **av) {
    double r[4];
    // Reads the live window's rect when the window is open and the stored one otherwise.
    tapcontroller_getrect(r);
    return kivo::attr::answer_doubles(ac, av, r, 4);
}

t_kivo_err tv_rect_set(t_object *, t_object *, long ac, t_atom *av) {
    double r[4];
    // Needs four finite numbers and a positive width and height, or nothing is changed and an
    // error is returned.
    if (!kivo::attr::read_finite_doubles(ac, av, r, 4)) return KIVO_ERR_GENERIC;
    if (r[2] <= 0 || r[3] <= 0) return KIVO_ERR_GENERIC;
    for (int i = 0; i < 4; ++i) s_taprect[i] = r[i];
    return KIVO_ERR_NONE;
}

// ---- hooks

void tv_hook_added(t_object *w) {
    // Only the most recently made viewer receives the new watchpoint; with no viewer the call is
    // dropped.
    if (s_viewer) tapviewer_addwiretap(s_viewer, reinterpret_cast<t_wiretap *>(w));
}

void tv_hook_redraw() {
    // Rows are repainted only while the Watchpoints window has a view.
    if (s_controller && s_controller->window && jpatcher_get_firstview(s_controller->window)) tv_repaint_rows(s_viewer);
}

} // namespace

void tapviewer_initclass(void) {
    // s_tapcontroller_class is assigned last, so a second call returns here once all three classes
    // are registered.
    if (s_tapcontroller_class) return;
    t_class *c = class_new("tapdisplay", nullptr, as_method(tapdisplay_free), sizeof(t_tapdisplay), nullptr, 0);
    class_addmethod(c, as_method(tapdisplay_notify), "notify", AT_CANT, 0);
    class_register(tv_sym("nobox"), c);
    s_tapdisplay_class = c;

    c = class_new("tapviewer", as_method(tapviewer_new), as_method(tapviewer_free), sizeof(t_tapviewer), nullptr,
                  AT_GIMME, 0);
    // Makes the box receive its dictionary as the argument that tapviewer_new requires.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x42000);
    class_addmethod(c, as_method(tv_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(tv_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(tv_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(tv_containersizechange), "containersizechange", AT_CANT, 0);
    class_addmethod(c, as_method(tv_getcelltext), "getcelltext", AT_CANT, 0);
    class_addmethod(c, as_method(tv_getcellvalue), "getcellvalue", AT_CANT, 0);
    class_addmethod(c, as_method(tv_getcellmenu), "getcellmenu", AT_CANT, 0);
    class_addmethod(c, as_method(tv_getrowobject), "getrowobject", AT_CANT, 0);
    class_addmethod(c, as_method(tv_nothing), "selected", AT_CANT, 0);
    class_addmethod(c, as_method(tv_number_paint), "number_paint", AT_CANT, 0);
    class_addmethod(c, as_method(tv_number_component), "number_rowcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(tv_number_setvalue), "number_setvalue", AT_CANT, 0);
    class_addmethod(c, as_method(tv_action_component), "action_rowcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(tv_action_setvalue), "action_setvalue", AT_CANT, 0);
    class_addmethod(c, as_method(tv_columnclue), "columnclue", AT_CANT, 0);
    t_object *a = attr_offset_new("dv", tv_sym("object"), 514, nullptr, nullptr,
                                  static_cast<long>(offsetof(t_tapviewer, dv)));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    struct Colour {
        const char *name, *def;
        long offset;
    };
    const Colour colours[] = {{"brgba", "1. 1. 1. 1.", static_cast<long>(offsetof(t_tapviewer, brgba))},
                              {"frgba", "0.95 0.95 0.95 1.", static_cast<long>(offsetof(t_tapviewer, frgba))},
                              {"frgba2", "0.65 0.67 0.75 1.", static_cast<long>(offsetof(t_tapviewer, frgba2))}};
    // Each colour becomes a four-float attribute set through jgraphics_attr_setrgba, with its own
    // default, repaint on change and rgba style.
    for (const Colour &col : colours) {
        a = attr_offset_array_new(col.name, tv_sym("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba), 0,
                                  col.offset);
        if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
        class_attr_addattr_parse(c, col.name, "default", tv_sym("float64"), 0, col.def);
        class_attr_addattr_parse(c, col.name, "paint", tv_sym("long"), 0, "1");
        class_attr_addattr_parse(c, col.name, "style", tv_sym("symbol"), 0, "rgba");
    }
    a = attr_offset_new("rowheight", tv_sym("float64"), 0, nullptr, nullptr,
                        static_cast<long>(offsetof(t_tapviewer, rowheight)));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    class_attr_addattr_parse(c, "rowheight", "default", tv_sym("float64"), 0, "18");
    class_attr_addattr_parse(c, "patching_rect", "default", tv_sym("float64"), 0, "0. 0. 200. 200.");
    class_register(tv_sym("box"), c);
    s_tapviewer_class = c;

    c = class_new("tapcontroller", as_method(tapcontroller_new), as_method(tapcontroller_free),
                  sizeof(t_tapcontroller), nullptr, 0);
    class_addmethod(c, as_method(tapcontroller_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(tapcontroller_patcherview_invis), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(tapcontroller_updatecommand), "updatecommand", AT_CANT, 0);
    class_register(tv_sym("nobox"), c);
    s_tapcontroller_class = c;

    // The window's location is a preference read and written through tv_rect_get and tv_rect_set.
    preferences_define("tapwindow_rect", "atom", "Wiretap Window Location", "rect", "Windows", 0,
                       as_method(tv_rect_get), as_method(tv_rect_set), 1);
    // The symbol "tapcontroller_show" carries the function's address in its thing field.
    tv_sym("tapcontroller_show")->thing = reinterpret_cast<t_object *>(&tapcontroller_show);
}

void tapviewer_register_hooks(void) {
    // The kernel calls these when a watchpoint is added and when rows need repainting.
    g_kernel_hooks.wiretap_added = &tv_hook_added;
    g_kernel_hooks.wiretap_redraw = &tv_hook_redraw;
}

void tapcontroller_show(void) {
    tapviewer_initclass();
    // Makes the controller, and with it the window, on first use.
    const bool fresh = !s_controller;
    if (fresh) s_controller = static_cast<t_tapcontroller *>(tapcontroller_new());
    if (!s_controller || !s_controller->window) return;
    t_tapcontroller *x = s_controller;
    // A window with no first view has not been shown yet; saved column widths are applied before
    // it is made visible.
    const bool noview = !jpatcher_get_firstview(x->window);
    if (noview && x->colwidths)
        if (t_jdataview *dv = tapviewer_getdataview(x->viewer)) jdataview_restorecolumnwidths(dv, x->colwidths);
    object_method(x->window, tv_sym("vis"));
    t_object *view = jpatcher_get_firstview(x->window);
    if (!view) return;
    // The view is owned by the controller, which gets its patcherview_invis and updatecommand
    // messages.
    object_attr_setobj(view, tv_sym("owner"), &x->ob);
    if (noview) {
        // The window system may have cascaded a new window: it goes where
        // it was last.
        t_rect r{s_taprect[0], s_taprect[1], s_taprect[2], s_taprect[3]};
        object_attr_set_rect(view, tv_sym("rect"), &r);
    }
}

t_object *tapcontroller_getwindow(void) { return s_controller ? s_controller->window : nullptr; }
t_object *tapcontroller_getviewer(void) { return s_controller ? s_controller->viewer : nullptr; }

t_jdataview *tapviewer_getdataview(t_object *viewer) {
    return viewer && object_class(viewer) == s_tapviewer_class ? reinterpret_cast<t_tapviewer *>(viewer)->dv
                                                                : nullptr;
}

void *tapviewer_rowof(t_wiretap *w) { return tv_row_of(s_viewer, w); }

// Freeing the controller also frees its window, and tapcontroller_free clears s_controller.
void tapcontroller_close(void) {
    if (s_controller) object_free(s_controller);
}

void tapcontroller_getrect(double rect[4]) {
    t_rect r{};
    if (s_controller && tv_view_rect(s_controller->window, r)) {
        rect[0] = r.x;
        rect[1] = r.y;
        rect[2] = r.width;
        rect[3] = r.height;
        return;
    }
    // Without an open window that has a sized view, the stored rect is answered.
    for (int i = 0; i < 4; ++i) rect[i] = s_taprect[i];
}

t_object *wiretap_history_open(t_wiretap *w) {
    if (!w) return nullptr;
    long length = 0;
    char *text = nullptr;
    {
        kivo::kernel::WiretapHold hold(w);
        // Answers null when the watchpoint has no history or an empty one, and the early return
        // also releases the hold.
        if (!w->history || !w->history->count) return nullptr;
        history_totext_count(w->history, 0, 0, &length, &text);
    }
    if (!text) return nullptr;
    auto *ed = static_cast<t_object *>(object_new(tv_sym("nobox"), tv_sym("jed"), nullptr, 0));
    if (ed) {
        // The title is the translated name followed by the sender's class name in parentheses.
        std::string title = std::string(str_tr("Wiretap History")) + " (" +
                            (w->classname ? w->classname->name : "") + ")";
        object_attr_setsym(ed, tv_sym("title"), gensym(title.c_str()));
        object_attr_setchar(ed, tv_sym("scratch"), 1);
        object_method(ed, tv_sym("settext"), text, tv_sym("utf-8"));
    }
    // The text is released here once the editor has been sent it; the editor is returned to the
    // caller.
    sysmem_freeptr(text);
    return ed;
}
