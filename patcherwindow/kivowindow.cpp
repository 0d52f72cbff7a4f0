/*
 * The Kivo Console window.
 *
 * Invariants:
 * - one console window object at most (s_console), made on first use and
 *   freed by jkivowindow_shutdown; it owns the viewer, which owns the rows;
 * - a row is in the row list from kivoviewer_addrow until "clr", "cut" or a
 *   clear frees it; the data view holds a subset of the list (only-errors,
 *   the delete key) and lets go of a row before the row is freed;
 * - a row's order comes from a counter that only rises, so sorting by time
 *   is arrival order whatever was cleared in between;
 * - a row's object is live or null: object_consolepurge (any thread) nulls
 *   it under s_rows_mutex, and the main thread reads it under the same
 *   mutex; the row list changes only under it too.
 *
 * Window: closed --jkivowindow_show--> shown (view remembered, owner set)
 *         shown --"patcherview_invis"--> closed (rectangle and widths kept;
 *         "kivoatstartup" off unless quitting).
 *
 * Main thread only, except kivowindow_purge.
 */
#include "patcher/jpatcher.h"
#include "patcherwindow/kivowindow.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "app/startup.h"
#include "console/console_hooks.h"
#include "console/post_internal.h"
#include "files/loading_internal.h"
#include "windows/jwind_internal.h"
#include "kernel/attr_answers.h"
#include "kernel/obex_internal.h"
#include "kivo/files.h"
#include "kivo/fontpanel.h"
#include "kivo/jbox.h"
#include "kivo/jdrag.h"
#include "kivo/jaccess.h"
#include "kivo/jgraphics.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/newobject.h"
#include "kivo/path.h"
#include "kivo/stringobj.h"
#include "kivo/systemclip.h"
#include "kivo/systhread.h"
#include "patcher/patcher_model.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"

namespace {

using kivo::obex::as_method;

// A thin wrapper over gensym. The file compares symbols by pointer throughout (column names, class
// names, message names), so every name it tests must come through this same call.
t_symbol *kw_sym(const char *s) { return gensym(s); }

// The number of rows collected before they reach the data view in one call. kivoviewer_addrow
// flushes as soon as the count reaches this value, so batchcount runs from 0 to 127 and then drops
// back to 0. The batch array never holds more than kBatch entries.
constexpr long kBatch = 128;

// The data view's client. The colours are read once when the viewer is made. The rows list holds
// every row, including those hidden by only-errors. The batch holds rows that are in the list but
// not yet in the data view.
struct t_kivoviewer {
    t_object ob;
    t_jrgba rowcolor1, rowcolor2, errorbackground, warningtext, bugtext, selection, posttext, postobject,
        hovered, errortext;
    // Every console view shows this one data view, through the viewer box's newpatcherview and
    // freepatcherview methods.
    t_jdataview *dv; // owned
    double rowheight;
    // Read and changed only under s_rows_mutex, because kivowindow_purge walks it from any thread.
    std::vector<t_postrow *> *rows; // owned, with the rows
    // Rows waiting for viewer_flush, in arrival order. free_rows filters freed rows out of it, so
    // a flush never adds a freed row.
    void *batch[kBatch];
    long batchcount;
    // The row whose object name is drawn in the hover colour. It is cleared whenever rows are
    // freed, so paint never compares against a freed row.
    t_postrow *hover;
};

struct t_kivoviewerbox {
    t_jbox b;
};

// The single console object. It owns the viewer, the window's patcher and the drawers' patchers.
// It borrows the views it has attached to.
struct t_kivoconsole {
    t_object ob;
    t_kivoviewer *viewer;     // owned
    // Cleared by console_notify when the patcher announces it is being freed, and by
    // console_release before it frees the patcher.
    t_object *patcher;        // the window's patcher (owned), null once freed
    t_dictionary *colwidths;  // owned, may be null
    // Set to 1 when the window shows or a view is made for its patcher. Cleared when the window's
    // view goes invisible or the patcher is freed. jkivowindow_makeviewforpatcher uses it to send
    // "imbed" only once.
    char imbed;
    // Toggled by the showonlyerrors command. kivoviewer_addrow reads it to keep kind-0 rows out of
    // the view, and rebuild reads it to filter the whole list.
    char onlyerrors;
    // A settable attribute. When set, active_view prefers it over the window's own view.
    t_object *activeview;
    t_object *windowview;     // the console window's view while it shows
    std::vector<t_object *> *views; // console views (not owned)
    char freeing;                   // the quit's free: closing changes no preference
    std::vector<t_object *> *drawerpatchers; // the drawers' console patchers (owned)
    // font-panel client attributes
    t_symbol *fontname;
    char fontface;
    double fontsize;
    double fontcolor[4];
    char isfixedwidth;
};

// The four class pointers are filled in by jkivowindow_initclass. s_console_class is assigned last
// of the four.
t_class *s_row_class = nullptr;
t_class *s_viewer_class = nullptr;
t_class *s_box_class = nullptr;
t_class *s_console_class = nullptr;
t_kivoconsole *s_console = nullptr;

// Guards every row list and each row's object field: kivowindow_purge may run on any thread.
std::mutex s_rows_mutex;
// Pre-incremented in row_new, so the first row gets 1. Nothing resets it, not even clear_all, so
// order values stay unique for the whole run.
long s_order = 0;

// Set only by jkivowindow_setfont, and only when the name is non-empty.
t_symbol *s_fontname_pref = nullptr; // "Arial" until set
double s_fontsize_pref = 12;
// The window rectangle as x, y, width and height. It is updated when the window closes and through
// the rect preference. rect_set keeps width and height at 100 or more.
double s_rect[4] = {730, 100, 575, 480};

// The one place the font default is applied. Every font this file creates, and the data view's
// font, take their name from here.
t_symbol *font_name() { return s_fontname_pref ? s_fontname_pref : kw_sym("Arial"); }

const char *tr(const char *s) { return str_tr(s); }

// ---- fonts

double font_height(double size) {
    // Measures "Xg" to take in both a capital's height and a descender. When no font can be made,
    // the height falls back to 1.2 × size; for example, size 12 gives 14.4.
    t_jfont *f = jfont_create(font_name()->name, JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, size);
    double h = size * 1.2;
    if (f) {
        double w = 0;
        jfont_text_measure(f, "Xg", &w, &h);
        jfont_destroy(f);
    }
    return h;
}

// One and a half text heights, rounded. With the fallback at size 12: 14.4 × 1.5 = 21.6, which
// rounds to 22.
double row_height() { return std::round(1.5 * font_height(s_fontsize_pref)); }

// ---- rows

void row_free(t_postrow *r) {
    // The postrow class's free method. It releases only the text buffer; object_free releases the
    // row object itself.
    delete[] r->text;
    r->text = nullptr;
}

// Rows are made with object_alloc and the postrow class, which has no new method. The text is
// copied into a buffer the row owns, and a null text becomes an empty string.
t_postrow *row_new(t_object *o, t_symbol *refname, const char *text, long kind) {
    auto *r = static_cast<t_postrow *>(object_alloc(s_row_class));
    if (!r) return nullptr;
    const std::size_t n = text ? std::strlen(text) : 0;
    r->text = new char[n + 1];
    if (n) std::memcpy(r->text, text, n);
    r->text[n] = '\0';
    // Kinds 1, 2 and 3 get their own colours in row_colors; every other value is drawn as an
    // ordinary post.
    r->kind = static_cast<signed char>(kind);
    // Stays -1 until the row is first painted. kv_cellmoved hovers only when x < namewidth, so an
    // unpainted row never hovers.
    r->namewidth = -1;
    r->order = ++s_order;
    // A null refname becomes ps_, and ps_ is what the paint and row_line checks use to skip the
    // name.
    if (!refname) refname = ps_;
    // A row posted with the refname "jpatcher" is shown as "patcher".
    r->refname = refname == kw_sym("jpatcher") ? kw_sym("patcher") : refname;
    r->object = o;
    return r;
}

// Reads the object under the lock that kivowindow_purge takes when it nulls objects. A null row
// yields null.
t_object *row_object(t_postrow *r) {
    std::lock_guard<std::mutex> lock(s_rows_mutex);
    return r ? r->object : nullptr;
}

// A freed row must not stay the drain's open row.
void forget_open_row(t_postrow *r) {
    // The drain keeps an open row that later appends go to. Every path that frees a row clears it
    // here first, so an append never reaches freed memory.
    if (t_jkivowindow *core = kivo::console::jkivowindow_get())
        if (core->open_row == r) core->open_row = nullptr;
}

// The data view hands back opaque ids. Only ids whose class is "postrow" are treated as rows, and
// only while the viewer has a row list.
bool is_row(t_kivoviewer *v, void *id) {
    if (!v || !id || !v->rows) return false;
    return object_classname(static_cast<t_object *>(id)) == kw_sym("postrow");
}

t_postrow *as_row(void *id) { return static_cast<t_postrow *>(id); }

// ---- the viewer

t_kivoviewer *viewer_of(t_object *v) {
    // A non-null argument is taken to be a viewer. Null means the console's own viewer, which is
    // how the drain's WindowViewer always calls in.
    if (v) return reinterpret_cast<t_kivoviewer *>(v);
    return s_console ? s_console->viewer : nullptr;
}

// The fallback is stored first, so the colour keeps it when the named colour cannot be filled in.
void colour(const char *name, t_jrgba *c, t_jrgba fallback) {
    *c = fallback;
    jcolor_getcolor(kw_sym(name), c, nullptr);
}

// Nothing happens when the batch is empty, or when it is not forced and holds fewer than kBatch
// rows. For example, 5 batched rows stay put unforced; forced, all 5 are added in one call and the
// view scrolls to the fifth.
void viewer_flush(t_kivoviewer *v, bool force) {
    if (!v || v->batchcount == 0 || (!force && v->batchcount < kBatch)) return;
    jdataview_addrows(v->dv, v->batchcount, v->batch);
    jdataview_showrow(v->dv, v->batch[v->batchcount - 1]);
    v->batchcount = 0;
}

// The data view is cleared and freed before the rows, so it holds no row that is about to be
// freed. The list is swapped out under the lock, so purge sees an empty list while the rows are
// freed outside it.
void viewer_release(t_kivoviewer *v) {
    if (v->dv) {
        jdataview_clear(v->dv);
        object_free(v->dv);
        v->dv = nullptr;
    }
    if (v->rows) {
        std::vector<t_postrow *> rows;
        {
            std::lock_guard<std::mutex> lock(s_rows_mutex);
            rows.swap(*v->rows);
        }
        for (t_postrow *r : rows) {
            forget_open_row(r);
            object_free(r);
        }
        delete v->rows;
        v->rows = nullptr;
    }
}

// The hidden "order" column is numeric and sortable, with no clue or paint. "object" can be hidden
// and starts invisible. "message" is custom-painted and sends the enter, move and exit messages
// that drive the name hover.
void add_column(t_kivoviewer *v, const char *name, const char *label, long width, long lo, long hi, bool hidden) {
    t_jcolumn *c = hidden ? jdataview_addcolumn_hidden(v->dv, kw_sym(name), nullptr)
                          : jdataview_addcolumn(v->dv, kw_sym(name), nullptr);
    if (!c) return;
    jcolumn_setlabel(c, gensym(tr(label)));
    jcolumn_setwidth(c, width);
    jcolumn_setminwidth(c, lo);
    jcolumn_setmaxwidth(c, hi);
    if (!std::strcmp(name, "order")) {
        jcolumn_setnumeric(c, 1);
        jcolumn_setsortable(c, 1);
        return;
    }
    jcolumn_setcellcluemsg(c, kw_sym("cellclue"));
    if (!std::strcmp(name, "object")) {
        jcolumn_sethideable(c, 1);
        jcolumn_setvisible(c, 0);
    } else {
        jcolumn_setcustompaint(c, kw_sym("message_paint"));
        jcolumn_setcellentermsg(c, kw_sym("message_cellenter"));
        jcolumn_setcellmovedmsg(c, kw_sym("message_cellmoved"));
        jcolumn_setcellexitmsg(c, kw_sym("message_cellexit"));
    }
}

// This depends on v->rowheight already being final: the data view's row height is taken from it
// here and is not reread until jkivowindow_setfont.
void viewer_makedataview(t_kivoviewer *v) {
    v->dv = jdataview_new();
    if (!v->dv) return;
    jdataview_setusecharheightfont(v->dv, 1);
    jdataview_setclient(v->dv, &v->ob);
    jdataview_setautosizeright(v->dv, 1);
    jdataview_setautosizebottom(v->dv, 1);
    jdataview_setfontname(v->dv, font_name());
    jdataview_setfontsize(v->dv, s_fontsize_pref);
    jdataview_setheight(v->dv, static_cast<long>(v->rowheight));
    jdataview_setselectcolor(v->dv, &v->selection);
    jdataview_setdragenabled(v->dv, 0);
    jdataview_setcanselectmultiple(v->dv, 1);
    jdataview_setcolumnheadercluemsg(v->dv, kw_sym("columnclue"));
    // A header height of 0 hides the column header row.
    jdataview_setcolumnheaderheight(v->dv, 0);
    // The delete key lets the data view drop rows from its own display; the row list keeps them.
    jdataview_setenabledeletekey(v->dv, 1);
    jdataview_setusesystemfont(v->dv, 0);
    jdataview_setscrollvisible(v->dv, 1, 0);
    add_column(v, "object", "Object", 50, 35, 500, false);
    add_column(v, "message", "Message", 250, 35, 2000, false);
    add_column(v, "order", "Order", 0, 0, 0, true);
    jdataview_setautosizerightcolumn(v->dv, 1);
    jdataview_setrowcolor1(v->dv, &v->rowcolor1);
    jdataview_setrowcolor2(v->dv, &v->rowcolor2);
}

// Colours first, then the computed row height. A "rowheight" attribute in the creation dictionary
// can override that height before the data view is built, so the override takes effect.
void *viewer_new(t_symbol *, long argc, t_atom *argv) {
    auto *v = static_cast<t_kivoviewer *>(object_alloc(s_viewer_class));
    if (!v) return nullptr;
    colour("inspector_background", &v->rowcolor1, {1, 1, 1, 1});
    colour("refbar_stripe2", &v->rowcolor2, {0.94, 0.94, 0.94, 1});
    colour("kivowindow_errorbackground", &v->errorbackground, {1.0, 0.82, 0.82, 1});
    colour("kivowindow_warningtext", &v->warningtext, {0.62, 0.42, 0.0, 1});
    colour("kivowindow_bugtext", &v->bugtext, {0.55, 0.0, 0.55, 1});
    colour("kivowindow_selection_background", &v->selection, {0.72, 0.82, 0.96, 1});
    colour("kivowindow_posttext", &v->posttext, {0.0, 0.0, 0.0, 1});
    colour("kivowindow_postobject", &v->postobject, {0.35, 0.35, 0.35, 1});
    colour("toolbar_enabled_on", &v->hovered, {0.93, 0.79, 0.35, 1});
    colour("kivowindow_errortext", &v->errortext, {0.78, 0.0, 0.0, 1});
    v->rowheight = row_height();
    if (t_dictionary *d = object_dictionaryarg(argc, argv)) attr_dictionary_process(v, d);
    v->rows = new std::vector<t_postrow *>();
    viewer_makedataview(v);
    return v;
}

// ---- the viewer's data-view messages

void kv_getcelltext(t_kivoviewer *v, t_symbol *col, void *id, char *text, long size) {
    // The object column shows the refname and the message column shows the text. For any other
    // column the buffer is left untouched. snprintf cuts the text to the given size.
    if (!is_row(v, id) || !text || size <= 0) return;
    t_postrow *r = as_row(id);
    const char *src = col == kw_sym("object") ? r->refname->name : col == kw_sym("message") ? r->text : nullptr;
    if (!src) return;
    std::snprintf(text, static_cast<std::size_t>(size), "%s", src);
}

// On entry *count is the capacity of atoms; on return it is how many atoms were filled. Only the
// order column has a value, and anything else answers 0.
void kv_getcellvalue(t_kivoviewer *v, t_symbol *col, void *id, long *count, t_atom *atoms) {
    if (!count) return;
    if (!is_row(v, id) || !atoms || *count < 1 || col != kw_sym("order")) {
        *count = 0;
        return;
    }
    atom_setlong(atoms, as_row(id)->order);
    *count = 1;
}

// What a cell can show of a row's text: appends may grow a row without
// bound, and no window is wider than this many bytes of text. Cut at a
// character's first byte.
std::string shown_part(const char *text) {
    // Keeps 4096 bytes. When the byte at 4096 is a UTF-8 continuation byte (10xxxxxx), the cut
    // moves back to that character's lead byte. For example, a three-byte character starting at
    // 4095 makes the cut 4095, so the part kept is bytes 0 to 4094.
    constexpr std::size_t kShown = 4096;
    std::size_t n = std::strlen(text);
    if (n <= kShown) return text;
    n = kShown;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text, n);
}

// A tooltip appears only when the shown part of the text is wider than the cell less 4 px. The
// tooltip itself carries the full text, cut only to the buffer size.
void kv_getcelltooltip(t_kivoviewer *v, t_symbol *col, void *id, t_rect *cell, char *text, long size) {
    if (!is_row(v, id) || col != kw_sym("message") || !cell || !text || size <= 0) return;
    t_jfont *f = jfont_create(font_name()->name, JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL,
                              s_fontsize_pref);
    double w = 0, h = 0;
    if (f) jfont_text_measure(f, shown_part(as_row(id)->text).c_str(), &w, &h);
    jfont_destroy(f);
    if (w > cell->width - 4) std::snprintf(text, static_cast<std::size_t>(size), "%s", as_row(id)->text);
}

// Answers several data-view messages (getcellmenu, selected, notify) without doing anything.
void kv_nothing(t_kivoviewer *) {}

// The id is the row itself, so the row object is what is returned.
t_object *kv_getrowobject(t_kivoviewer *, t_symbol *, void *id) { return static_cast<t_object *>(id); }

// Does nothing for rows whose object has been purged. Otherwise it shows the object, passing the
// row's text in a string object that is freed straight after.
void show_row(t_postrow *r) {
    t_object *o = row_object(r);
    if (!o) return;
    t_string *s = string_new(r->text);
    object_show(1, &o, s);
    if (s) object_free(s);
}

void kv_doubleclick(t_kivoviewer *v, t_symbol *, void *id) {
    if (is_row(v, id)) show_row(as_row(id));
}

// Files dropped on the rows open, each found by name as a typed name is.
t_object *kv_dragreceiver(t_kivoviewer *v) { return reinterpret_cast<t_object *>(v); }

// Any drag with at least one item gets one "Open" action. Choosing it sends drag_open back to this
// viewer.
long kv_acceptsdrag(t_kivoviewer *v, t_jdrag *drag, t_object *) {
    if (!drag || jdrag_itemcount(drag) <= 0) return 0;
    jdrag_add(drag, reinterpret_cast<t_object *>(v), kw_sym("drag_open"), tr("Open"), nullptr);
    return 1;
}

void kv_dragdrop(t_kivoviewer *v, t_jdrag *drag, t_object *view, void *, t_ptr_int x, t_ptr_int y) {
    if (drag) jdrag_process_drop(drag, reinterpret_cast<t_object *>(v), view, static_cast<double>(x), static_cast<double>(y));
}

// Each item's string is copied into a 2048-byte buffer, cut if longer. Items with an empty string
// are skipped.
void kv_drag_open(t_kivoviewer *, t_jdrag *drag) {
    const long n = drag ? jdrag_itemcount(drag) : 0;
    for (long i = 0; i < n; ++i) {
        char name[2048] = "";
        std::snprintf(name, sizeof name, "%s", jdrag_getitemstring(drag, i, 0, 0));
        short path = 0;
        t_fourcc type = 0;
        char file[KIVO_PATH_MAX] = "";
        if (!name[0]) continue;
        // A whole path names its folder; a bare name is looked for on the
        // search path.
        if (name[0] == '/' && path_frompathname(name, &path, file) == 0)
            dropload(file, path);
        else if (locatefile_extended(name, &path, &type, nullptr, 0) == 0)
            dropload(name, path);
    }
}

// Column header clues are looked up under the class "kivowindow", keyed by the column's name.
void kv_columnclue(t_kivoviewer *, t_symbol *col, t_symbol **cls, t_symbol **key) {
    if (cls) *cls = kw_sym("kivowindow");
    if (key) *key = col;
}

// The clue texts must outlive the call: they are kept here until the next.
std::string s_clue_title, s_clue_text;

// The object column names the poster only while its object is still live, and is empty after a
// purge. The order column answers with a fixed class and key and sets *ismessage.
void kv_cellclue(t_kivoviewer *v, t_symbol *col, void *id, char **title, char **text, char *ismessage, char *) {
    if (!is_row(v, id) || !title || !text) return;
    t_postrow *r = as_row(id);
    if (col == kw_sym("object")) {
        s_clue_title = tr("Name of Object Posting Message");
        s_clue_text = row_object(r) ? r->refname->name : "";
    } else if (col == kw_sym("message")) {
        s_clue_title = tr("Message");
        s_clue_text = r->text;
    } else {
        s_clue_title = "kivowindow";
        s_clue_text = "ordercell";
        if (ismessage) *ismessage = 1;
    }
    *title = s_clue_title.data();
    *text = s_clue_text.data();
}

// Scales red, green and blue by 1 − by and keeps alpha. With by 0.12, the selection fallback
// {0.72, 0.82, 0.96} becomes {0.6336, 0.7216, 0.8448}.
t_jrgba darken(t_jrgba c, double by) {
    return {c.red * (1 - by), c.green * (1 - by), c.blue * (1 - by), c.alpha};
}

// Odd-indexed rows get the darker stripe. An unselected error row (kind 1) takes the error
// background with plain text; a selected one keeps the selection background and takes the error
// text colour. Warnings (2) and bugs (3) colour only the text and the name.
void row_colors(t_kivoviewer *v, t_postrow *r, long selected, long index, t_jrgba *bg, t_jrgba *text, t_jrgba *name) {
    const bool odd = (index & 1) != 0;
    if (selected)
        *bg = odd ? darken(v->selection, 0.12) : v->selection;
    else
        *bg = odd ? v->rowcolor2 : v->rowcolor1;
    switch (r->kind) {
    case 1:
        if (selected) {
            *text = v->errortext;
        } else {
            *bg = odd ? darken(v->errorbackground, 0.12) : v->errorbackground;
            *text = v->posttext;
        }
        *name = *text;
        break;
    case 2: *text = *name = v->warningtext; break;
    case 3: *text = *name = v->bugtext; break;
    default:
        *text = v->posttext;
        *name = v->postobject;
    }
}

// Fills the background, then draws the bold name with a bullet separator, then the message text
// just after it. Both are on one line, vertically centred, and indented by half a row height. The
// name's measured width is stored in the row for the hover hit test in kv_cellmoved.
void kv_message_paint(t_kivoviewer *v, t_object *view, t_symbol *, void *id, long selected, long index, double width,
                      double height) {
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g || !is_row(v, id)) return;
    t_postrow *r = as_row(id);
    t_jrgba bg, text, name;
    row_colors(v, r, selected, index, &bg, &text, &name);
    jgraphics_set_source_jrgba(g, &bg);
    jgraphics_rectangle(g, 0, 0, width, height);
    jgraphics_fill(g);
    const double x0 = 0.5 * v->rowheight;
    double namewidth = 0;
    const auto just = static_cast<t_jgraphics_text_justification>(JGRAPHICS_TEXT_JUSTIFICATION_LEFT |
                                                                  JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED);
    t_jtextlayout *layout = jtextlayout_create();
    if (!layout) return;
    // Rows with no name (ps_ or an empty refname) store namewidth 0, and their message starts at
    // the indent.
    if (r->refname != ps_ && r->refname->name[0]) {
        t_jfont *bold = jfont_create(font_name()->name, JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD,
                                     s_fontsize_pref);
        std::string label = std::string(r->refname->name) + "  \xE2\x80\xA2  ";
        // Caps the label at 1023 bytes before it is laid out.
        if (label.size() > 1023) label.resize(1023);
        jtextlayout_set(layout, label.c_str(), bold, x0, 0, std::max(1.0, width - x0), height, just,
                        JGRAPHICS_TEXTLAYOUT_NOWRAP);
        t_jrgba c = v->hover == r ? v->hovered : name;
        jtextlayout_settextcolor(layout, &c);
        double h = 0;
        long lines = 0;
        jtextlayout_measuretext(layout, 0, -1, 1, &namewidth, &h, &lines);
        r->namewidth = static_cast<long>(std::ceil(namewidth));
        jtextlayout_draw(layout, g);
        jfont_destroy(bold);
    } else {
        r->namewidth = 0;
    }
    t_jfont *plain = jfont_create(font_name()->name, JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL,
                                  s_fontsize_pref);
    const double tx = x0 + namewidth;
    // When the name fills the cell there is no room left, and the message text is not drawn.
    if (width - tx > 0) {
        jtextlayout_set(layout, shown_part(r->text).c_str(), plain, tx, 0, width - tx, height, just,
                        JGRAPHICS_TEXTLAYOUT_NOWRAP);
        jtextlayout_settextcolor(layout, &text);
        jtextlayout_draw(layout, g);
    }
    jfont_destroy(plain);
    jtextlayout_destroy(layout);
}

// Repaints only the message cells of the rows whose hover state changed: the old one and the new
// one.
void set_hover(t_kivoviewer *v, t_postrow *r) {
    if (v->hover == r) return;
    t_postrow *old = v->hover;
    v->hover = r;
    if (old) jdataview_redrawcell(v->dv, kw_sym("message"), old);
    if (r) jdataview_redrawcell(v->dv, kw_sym("message"), r);
}

// Serves both message_cellenter and message_cellmoved. The pointer hovers the name when 2 < x <
// namewidth; a namewidth of 0 or -1 never hovers.
void kv_cellmoved(t_kivoviewer *v, t_symbol *, void *id, double x, double) {
    if (!is_row(v, id)) return;
    t_postrow *r = as_row(id);
    set_hover(v, x > 2 && x < r->namewidth ? r : nullptr);
}

void kv_cellexit(t_kivoviewer *v, t_symbol *, void *, double, double) { set_hover(v, nullptr); }

// ---- the box

void *box_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_kivoviewerbox *>(object_alloc(s_box_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, 322, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void box_free(t_kivoviewerbox *x) { jbox_free(&x->b); }

// Null until the console and its viewer exist. The box methods, the commands and saveto all reach
// the data view through here.
t_jdataview *console_dv() { return s_console && s_console->viewer ? s_console->viewer->dv : nullptr; }

// Each patcher view that shows a viewer box is registered with the console's one data view, so
// every view lists the same rows.
void box_newpatcherview(t_kivoviewerbox *x, t_object *view) {
    if (t_jdataview *dv = console_dv()) jdataview_patchervis(dv, view, &x->b.b_ob);
}

void box_freepatcherview(t_kivoviewerbox *, t_object *view) {
    if (t_jdataview *dv = console_dv()) jdataview_patcherinvis(dv, view);
}

long box_containersizechange(t_kivoviewerbox *x, double *width, double *height, double cw, double ch) {
    return jdataview_containersizechange(&x->b.b_ob, width, height, 1, 1, cw, ch);
}

t_kivo_err box_notify(t_kivoviewerbox *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// ---- the console object

std::vector<t_postrow *> all_rows() {
    std::lock_guard<std::mutex> lock(s_rows_mutex);
    return s_console && s_console->viewer ? *s_console->viewer->rows : std::vector<t_postrow *>{};
}

// The view that commands act on: the attribute-set active view first, then the window's own view.
t_object *active_view(t_kivoconsole *x) {
    if (x->activeview) return x->activeview;
    return x->windowview;
}

// The data view returns a null-terminated array for the view. The caller frees it with free, which
// is done here after copying the rows out.
std::vector<t_postrow *> selected_rows(t_kivoconsole *x) {
    std::vector<t_postrow *> out;
    t_jdataview *dv = console_dv();
    t_object *view = active_view(x);
    if (!dv || !view) return out;
    void **sel = jdataview_getselectedrowsforview(dv, view);
    if (!sel) return out;
    for (long i = 0; sel[i]; ++i) out.push_back(as_row(sel[i]));
    std::free(sel);
    return out;
}

// Gives "name: text" when the row has a name, and the bare text otherwise. For example, refname
// "metro" with text "bang" gives "metro: bang".
std::string row_line(t_postrow *r) {
    std::string line;
    if (r->refname != ps_ && r->refname->name[0]) line = std::string(r->refname->name) + ": ";
    return line + r->text;
}

// Ends every row with a newline, including the last.
std::string text_of(const std::vector<t_postrow *> &rows) {
    std::string all;
    for (t_postrow *r : rows) all += row_line(r) + "\n";
    return all;
}

// Frees rows: out of the data view first, then out of the list.
void free_rows(t_kivoviewer *v, std::vector<t_postrow *> rows) {
    if (!v || rows.empty()) return;
    std::vector<void *> ids(rows.begin(), rows.end());
    jdataview_deleterows(v->dv, static_cast<long>(ids.size()), ids.data());
    {
        std::lock_guard<std::mutex> lock(s_rows_mutex);
        std::vector<t_postrow *> keep;
        keep.reserve(v->rows->size());
        std::sort(rows.begin(), rows.end());
        for (t_postrow *r : *v->rows)
            if (!std::binary_search(rows.begin(), rows.end(), r)) keep.push_back(r);
        v->rows->swap(keep);
    }
    long kept = 0;
    for (long i = 0; i < v->batchcount; ++i)
        if (!std::binary_search(rows.begin(), rows.end(), as_row(v->batch[i]))) v->batch[kept++] = v->batch[i];
    v->batchcount = kept;
    if (v->hover && std::binary_search(rows.begin(), rows.end(), v->hover)) v->hover = nullptr;
    for (t_postrow *r : rows) {
        forget_open_row(r);
        object_free(r);
    }
}

// The same release order as viewer_release, except that the data view and the list object stay
// alive for new rows.
void clear_all(t_kivoviewer *v) {
    if (!v) return;
    jdataview_clear(v->dv);
    std::vector<t_postrow *> rows;
    {
        std::lock_guard<std::mutex> lock(s_rows_mutex);
        rows.swap(*v->rows);
    }
    v->batchcount = 0;
    v->hover = nullptr;
    for (t_postrow *r : rows) {
        forget_open_row(r);
        object_free(r);
    }
}

// Clears the view and adds every listed row again, leaving out kind 0 when only errors are shown.
// The batch is dropped because every row in it is in the list and is added here. The view scrolls
// to the last row added.
void rebuild(t_kivoviewer *v, bool onlyerrors) {
    jdataview_clear(v->dv);
    v->batchcount = 0;
    std::vector<void *> ids;
    {
        std::lock_guard<std::mutex> lock(s_rows_mutex);
        ids.reserve(v->rows->size());
        for (t_postrow *r : *v->rows)
            if (!onlyerrors || r->kind != 0) ids.push_back(r);
    }
    if (!ids.empty()) {
        jdataview_addrows(v->dv, static_cast<long>(ids.size()), ids.data());
        jdataview_showrow(v->dv, ids.back());
    }
}

// Every command answers 1 through rv, except reveal and dialog, which answer -1 when nothing is
// selected.
void answer(t_atom *rv) {
    if (rv) atom_setlong(rv, 1);
}

// Joins the selected rows with newlines and no trailing newline, which differs from text_of. With
// nothing selected the clipboard is left as it was.
t_kivo_err cmd_copy(t_kivoconsole *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv);
    std::vector<t_postrow *> sel = selected_rows(x);
    if (sel.empty()) return KIVO_ERR_NONE;
    std::string text;
    for (std::size_t i = 0; i < sel.size(); ++i) text += (i ? "\n" : "") + row_line(sel[i]);
    systemclip_puttext(text.c_str(), static_cast<long>(text.size()));
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_clr(t_kivoconsole *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv);
    free_rows(x->viewer, selected_rows(x));
    return KIVO_ERR_NONE;
}

// Copies first and then frees, because copying reads the selection that clr frees.
t_kivo_err cmd_cut(t_kivoconsole *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    cmd_copy(x, s, ac, av, rv);
    return cmd_clr(x, s, ac, av, rv);
}

t_kivo_err cmd_selectall(t_kivoconsole *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv);
    if (t_object *view = active_view(x)) jdataview_selectallforview(console_dv(), view);
    return KIVO_ERR_NONE;
}

// "windsaveas" becomes "saveas" and anything else becomes "save". The message goes to the window
// only when it differs from the view.
t_kivo_err cmd_windsave(t_kivoconsole *x, t_symbol *s, long, t_atom *, t_atom *rv) {
    answer(rv);
    t_object *view = x->patcher ? jpatcher_get_firstview(x->patcher) : nullptr;
    t_object *wind = nullptr;
    if (view) object_method(view, kw_sym("getwind"), &wind);
    if (wind && wind != view)
        object_method(wind, s == kw_sym("windsaveas") ? kw_sym("saveas") : kw_sym("save"));
    return KIVO_ERR_NONE;
}

// Sorts the data view on the hidden order column. Because order only rises, this restores arrival
// order.
t_kivo_err cmd_sortbytime(t_kivoconsole *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv);
    if (t_jdataview *dv = console_dv()) {
        jdataview_sort(dv, kw_sym("order"), 1);
        jdataview_sortcolumn(dv, kw_sym("order"), 1);
    }
    (void)x;
    return KIVO_ERR_NONE;
}

// Rebuilding applies the new setting to rows already posted as well as to those that follow.
t_kivo_err cmd_showonlyerrors(t_kivoconsole *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv);
    x->onlyerrors = x->onlyerrors ? 0 : 1;
    if (x->viewer) rebuild(x->viewer, x->onlyerrors != 0);
    return KIVO_ERR_NONE;
}

// Exactly one row is selected and its object has not been purged.
t_postrow *single_live_row(t_kivoconsole *x) {
    std::vector<t_postrow *> sel = selected_rows(x);
    return sel.size() == 1 && row_object(sel[0]) ? sel[0] : nullptr;
}

t_kivo_err cmd_reveal(t_kivoconsole *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_postrow *r = single_live_row(x);
    if (rv) atom_setlong(rv, r ? 1 : -1);
    if (r) show_row(r);
    return KIVO_ERR_NONE;
}

// Asks a view for its root patcher view when it answers "rootpatcherview". Otherwise, or when the
// answer is null, it returns the view itself.
t_object *root_of(t_object *view) {
    t_object *root = nullptr;
    if (view && zgetfn(view, kw_sym("rootpatcherview"))) object_method(view, kw_sym("rootpatcherview"), &root);
    return root ? root : view;
}

// In the console's own window, or with no view, the first selected row's object is inspected
// directly. Elsewhere the root view is asked for its inspector, with that object's box when it has
// one and with no arguments when it does not.
t_kivo_err cmd_dialog(t_kivoconsole *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_object *view = active_view(x);
    t_object *root = root_of(view);
    std::vector<t_postrow *> sel = selected_rows(x);
    t_object *o = sel.empty() ? nullptr : row_object(sel[0]);
    if (rv) atom_setlong(rv, sel.empty() ? -1 : 1);
    if (!view || view == x->windowview || root == x->windowview) {
        if (o) object_inspect(1, &o);
        return KIVO_ERR_NONE;
    }
    t_object *box = nullptr;
    if (o) object_obex_lookup(o, kw_sym("#B"), &box);
    t_atom a;
    atom_setobj(&a, box);
    object_method_typed(root, kw_sym("inspector"), box ? 1 : 0, &a, nullptr);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_clearall(t_kivoconsole *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv);
    clear_all(x->viewer);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_closesidebar(t_kivoconsole *x, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv);
    if (t_object *root = root_of(active_view(x))) object_method(root, kw_sym("closesidebar"));
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_nothing(t_kivoconsole *, t_symbol *, long, t_atom *, t_atom *rv) {
    answer(rv);
    return KIVO_ERR_NONE;
}

long en_selected(t_kivoconsole *x, t_symbol *) { return selected_rows(x).empty() ? 0 : 1; }
long en_always(t_kivoconsole *, t_symbol *) { return 1; }
void set_check(t_symbol *command, long on) {
    if (t_jcommand *c = jcommand_lookup(command)) c->checked = on ? 1 : 0;
}

// Updates the menu check to match onlyerrors and always enables the command.
long en_onlyerrors(t_kivoconsole *x, t_symbol *s) {
    set_check(s, x->onlyerrors);
    return 1;
}
long en_reveal(t_kivoconsole *x, t_symbol *) { return single_live_row(x) ? 1 : 0; }
long en_dialog(t_kivoconsole *x, t_symbol *s) {
    t_object *view = active_view(x);
    if (view && view != x->windowview && root_of(view) != x->windowview) return 1;
    return en_reveal(x, s);
}
// Puts a check on the title command when the active view reports focus. The command is always
// enabled.
long en_title(t_kivoconsole *x, t_symbol *s) {
    long focus = 0;
    if (x->activeview && zgetfn(x->activeview, kw_sym("hasfocus")))
        focus = reinterpret_cast<t_ptr_int>(object_method(x->activeview, kw_sym("hasfocus")));
    set_check(s, focus ? 1 : 0);
    return 1;
}

// *handled is set to 0 only when the command has no enabler registered on the console. Otherwise
// the answer is the enabler's result.
long console_updatecommand(t_kivoconsole *x, t_symbol *command, long *handled) {
    if (handled) *handled = 1;
    method m = nullptr;
    if (object_getenabler(&x->ob, command, &m) != KIVO_ERR_NONE || !m) {
        if (handled) *handled = 0;
        return 0;
    }
    return object_commandenabled(&x->ob, command);
}

// Rows are taken in data-view order, so the only-errors filter and the sort carry into the file.
// Only when the data view gives no list is the full list used. The text goes to "<name>.tmp" and
// is renamed over the target, so an existing file is replaced only after a full write. The result
// is 0 on success and -1 otherwise.
long console_saveto(t_kivoconsole *, const char *name, long folder, long) {
    if (!name || !*name) return -1;
    std::vector<t_postrow *> rows;
    t_jdataview *dv = console_dv();
    if (void **shown = dv ? jdataview_getallrows(dv) : nullptr) {
        for (long i = 0; shown[i]; ++i) rows.push_back(as_row(shown[i]));
        std::free(shown);
    } else {
        rows = all_rows();
    }
    if (rows.empty()) return -1;
    char full[KIVO_PATH_MAX] = "";
    if (path_toabsolutesystempath(static_cast<short>(folder), name, full) != 0 || !full[0]) return -1;
    const std::string text = text_of(rows);
    const std::string tmp = std::string(full) + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) return -1;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), full) != 0) {
        std::remove(tmp.c_str());
        return -1;
    }
    return 0;
}

// One type, 'TEXT', in a sysmem buffer. *alloc = 1 tells the caller the array is its own to free.
void console_gettypelist(t_kivoconsole *, long *count, t_fourcc **types, char *alloc) {
    if (!count || !types) return;
    *types = reinterpret_cast<t_fourcc *>(sysmem_newptr(sizeof(t_fourcc)));
    if (!*types) {
        *count = 0;
        return;
    }
    (*types)[0] = KIVO_FOURCC('T', 'E', 'X', 'T');
    *count = 1;
    if (alloc) *alloc = 1;
}

void console_getdefext(t_kivoconsole *, char *ext) {
    if (ext) std::strcpy(ext, ".txt");
}

t_fourcc console_getdeftype(t_kivoconsole *) { return KIVO_FOURCC('T', 'E', 'X', 'T'); }

long console_caninspect(t_kivoconsole *) { return 1; }

// Each name must be a full path; it is split into a folder and a file name before loading. Empty
// or null names are skipped.
void console_dropfiles(t_kivoconsole *, long count, t_symbol **names) {
    for (long i = 0; names && i < count; ++i) {
        if (!names[i] || !names[i]->name[0]) continue;
        short path = 0;
        char name[KIVO_PATH_MAX] = "";
        if (path_frompathname(names[i]->name, &path, name) == 0) fileload(name, path);
    }
}

// An empty font name from the panel keeps the current name and changes only the size.
void console_fontinfochanged(t_kivoconsole *x) {
    t_symbol *name = nullptr;
    double size = 0;
    fontpanel_clientwindow_getfontinfo(&x->ob, &name, &size, nullptr);
    jkivowindow_setfont(&x->ob, name && name->name[0] ? name : nullptr, size);
}

// Removes the view from the list, detaches from it and clears any field that still points to it.
void forget_view(t_kivoconsole *x, t_object *view) {
    if (!x->views) return;
    auto it = std::find(x->views->begin(), x->views->end(), view);
    if (it != x->views->end()) x->views->erase(it);
    object_detach_byptr(&x->ob, view);
    if (x->windowview == view) x->windowview = nullptr;
    if (x->activeview == view) x->activeview = nullptr;
}

// Acts only for the console window's own view. A rectangle with positive size becomes the
// remembered rectangle and the patcher's defrect. The current column widths replace the saved
// ones. "kivoatstartup" is turned off unless the console is being freed or the app is quitting.
void console_patcherview_invis(t_kivoconsole *x, t_object *view) {
    if (!view || view != x->windowview) return;
    x->imbed = 0;
    t_rect r{};
    if (object_attr_get_rect(view, kw_sym("rect"), &r) == 0 && r.width > 0 && r.height > 0) {
        s_rect[0] = r.x;
        s_rect[1] = r.y;
        s_rect[2] = r.width;
        s_rect[3] = r.height;
        if (x->patcher) object_attr_set_rect(x->patcher, kw_sym("defrect"), &r);
    }
    if (t_jdataview *dv = console_dv()) {
        t_dictionary *d = nullptr;
        jdataview_savecolumnwidths(dv, &d);
        if (d) {
            if (x->colwidths) object_free(x->colwidths);
            x->colwidths = d;
        }
    }
    t_object *app = kivo_getobject();
    if (app && !x->freeing && !object_attr_getlong(app, kw_sym("quitting")))
        object_attr_setlong(app, kw_sym("kivoatstartup"), 0);
    forget_view(x, view);
}

// Only "free" notices matter here. A drawer patcher is dropped from its list. The window's patcher
// clears the patcher, the window view and imbed. Any other patcherview is forgotten.
t_kivo_err console_notify(t_kivoconsole *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (msg != kw_sym("free") || !sender) return KIVO_ERR_NONE;
    auto *o = static_cast<t_object *>(sender);
    if (x->drawerpatchers) {
        auto it = std::find(x->drawerpatchers->begin(), x->drawerpatchers->end(), o);
        if (it != x->drawerpatchers->end()) {
            x->drawerpatchers->erase(it);
            return KIVO_ERR_NONE;
        }
    }
    if (o == x->patcher) {
        x->patcher = nullptr;
        x->windowview = nullptr;
        x->imbed = 0;
    } else if (object_classname(o) == kw_sym("patcherview")) {
        forget_view(x, o);
    }
    return KIVO_ERR_NONE;
}

// Answers the box of the first selected row's object, and an error when there is no selection, no
// live object or no box.
t_kivo_err selectedboxes_get(t_kivoconsole *x, t_object *, long *ac, t_atom **av) {
    std::vector<t_postrow *> sel = selected_rows(x);
    t_object *o = sel.empty() ? nullptr : row_object(sel[0]);
    t_object *box = nullptr;
    if (o) object_obex_lookup(o, kw_sym("#B"), &box);
    if (!box) return KIVO_ERR_GENERIC;
    return kivo::attr::answer_obj(ac, av, box);
}

// Both kinds of patcher are detached before they are freed. The view list is detached and deleted
// only after they are gone. The viewer, which owns the data view and the rows, goes next, and the
// saved column widths last.
void console_release(t_kivoconsole *x) {
    // The patcher's views tell the console they go while it is freed: the
    // view list must still be there.
    x->freeing = 1;
    if (x->patcher) {
        t_object *p = x->patcher;
        x->patcher = nullptr;
        object_detach_byptr(&x->ob, p);
        object_free(p);
    }
    if (x->drawerpatchers) {
        std::vector<t_object *> left;
        left.swap(*x->drawerpatchers);
        for (t_object *p : left) {
            object_detach_byptr(&x->ob, p);
            object_free(p);
        }
        delete x->drawerpatchers;
        x->drawerpatchers = nullptr;
    }
    for (t_object *v : *x->views) object_detach_byptr(&x->ob, v);
    delete x->views;
    x->views = nullptr;
    if (x->viewer) object_free(x->viewer);
    x->viewer = nullptr;
    if (x->colwidths) object_free(x->colwidths);
    x->colwidths = nullptr;
}

// In a sidebar the title is lower-cased, so "Kivo Console" becomes "kivo console". The box
// dictionary is wrapped under "box" and spans the whole rectangle from the origin. The font panel
// is told the current font.
t_object *make_patcher(t_kivoconsole *x, const double rect[4], bool sidebar) {
    std::string title = tr("Kivo Console");
    if (sidebar)
        for (char &c : title) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Built as a dictionary, so any title is kept whole.
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor 0.999 0.999 0.999 1.0 "
                                         "@presentation 0 @noedit 1",
                                         rect[0], rect[1], rect[2], rect[3]);
    if (!d) return nullptr;
    dictionary_appendsym(d, kw_sym("title"), gensym(title.c_str()));
    dictionary_appendsym(d, kw_sym("toolbarid"), kw_sym(sidebar ? "kivoconsole" : "kivowindow"));
    dictionary_appendsym(d, kw_sym("defaultfocusbox"), kw_sym("thekivoviewer"));
    auto *p = jpatcher_new_lockedwindow(d);
    if (!p) return nullptr;
    t_dictionary *box = dictionary_sprintf("@kivoclass kivoviewerbox @patching_rect %.6f %.6f %.6f %.6f "
                                           "@fontsize %.2f @varname thekivoviewer",
                                           0.0, 0.0, rect[2], rect[3], s_fontsize_pref);
    if (box) {
        dictionary_appendsym(box, kw_sym("fontname"), font_name());
        t_dictionary *wrap = dictionary_new();
        dictionary_appenddictionary(wrap, kw_sym("box"), &box->ob);
        newobject_fromdictionary(p, wrap);
        object_free(wrap);
    }
    fontpanel_clientwindow_setfontinfo(&x->ob, font_name(), s_fontsize_pref, 0);
    return p;
}

// The saved column widths are read from "kivowindow.kivopref" when that file can be read. The
// viewer is created through object_new under the nobox namespace.
void *console_new() {
    auto *x = static_cast<t_kivoconsole *>(object_alloc(s_console_class));
    if (!x) return nullptr;
    x->views = new std::vector<t_object *>();
    x->drawerpatchers = new std::vector<t_object *>();
    t_dictionary *widths = nullptr;
    if (preferences_readdictionary("kivowindow.kivopref", &widths) == KIVO_ERR_NONE) x->colwidths = widths;
    x->viewer = static_cast<t_kivoviewer *>(object_new(kw_sym("nobox"), kw_sym("kivoviewer")));
    return x;
}

// Without a registered patcherview class, no window or view can be made.
bool have_views() { return class_findbyname(kw_sym("nobox"), kw_sym("patcherview")) != nullptr; }

// A view already in the list, or a null view, is ignored. A new view gets the console as its
// owner, and the console attaches to it so it hears when the view is freed.
void attach_view(t_kivoconsole *x, t_object *view) {
    if (!view || std::find(x->views->begin(), x->views->end(), view) != x->views->end()) return;
    object_attr_setobj(view, kw_sym("owner"), &x->ob);
    object_attach_byptr(&x->ob, view);
    x->views->push_back(view);
}

// ---- the drain's viewer

// Rows go to the window and, as before the window existed, to the
// standard streams: a user who starts Kivo from a terminal (and the walks
// that read its output) keeps seeing them there.
class WindowViewer final : public kivo::console::Viewer {
public:
    // Each row goes to both streams. The window's row handle is returned when one was made;
    // otherwise the stream's handle is returned, so appends still reach the standard streams.
    void *add_row(t_object *x, t_symbol *refname, const char *text, long kind) override {
        lastStream = stream->add_row(x, refname, text, kind);
        lastRow = kivoviewer_addrow(nullptr, x, refname, text, kind);
        return lastRow ? static_cast<void *>(lastRow) : lastStream;
    }
    // Only the last row posted can be appended to. The stream takes the text when the handle
    // matches either of the last handles, and the window row takes it only when it matches the
    // last window row. Appends to older rows are dropped.
    void append(void *row, const char *text) override {
        if (!row) return;
        if (row == lastRow || row == lastStream) stream->append(lastStream, text);
        if (row == lastRow && lastRow) kivoviewer_appendtorow(nullptr, lastRow, text);
    }
    // The flush is always forced, so rows are never left in the batch after the drain's pass.
    void flush() override {
        stream->flush();
        kivoviewer_flushrows(nullptr, 1);
    }
    // Leaves room in a frame (16 ms) for the paint that follows.
    double pass_budget() const override { return 8; }

private:
    std::unique_ptr<kivo::console::Viewer> stream = kivo::console::stdstream_viewer_new();
    t_postrow *lastRow = nullptr;
    void *lastStream = nullptr;
};

// ---- preferences

t_kivo_err rect_get(t_object *, t_object *, long *ac, t_atom **av) {
    double r[4];
    jkivowindow_getrect(r);
    return kivo::attr::answer_doubles(ac, av, r, 4);
}

// Takes exactly four finite numbers and raises width and height to at least 100. For example, {10,
// 20, 50, 300} becomes {10, 20, 100, 300}. An open window is not moved.
t_kivo_err rect_set(t_object *, t_object *, long ac, t_atom *av) {
    double r[4];
    if (!kivo::attr::read_finite_doubles(ac, av, r, 4)) return KIVO_ERR_GENERIC;
    r[2] = std::max(r[2], 100.0);
    r[3] = std::max(r[3], 100.0);
    for (int i = 0; i < 4; ++i) s_rect[i] = r[i];
    return KIVO_ERR_NONE;
}

t_kivo_err fontname_get(t_object *, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_sym(ac, av, font_name());
}

t_kivo_err fontname_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av || atom_gettype(av) != AT_SYM) return KIVO_ERR_GENERIC;
    t_symbol *s = atom_getsym(av);
    if (!s || !s->name[0]) return KIVO_ERR_GENERIC;
    jkivowindow_setfont(s_console ? &s_console->ob : nullptr, s, 0);
    return KIVO_ERR_NONE;
}

t_kivo_err fontsize_get(t_object *, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_float(ac, av, s_fontsize_pref);
}

// A size that is not finite, or is zero or less, is accepted without error but changes nothing.
t_kivo_err fontsize_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av || (atom_gettype(av) != AT_LONG && atom_gettype(av) != AT_FLOAT)) return KIVO_ERR_GENERIC;
    const double size = atom_getfloat(av);
    if (!std::isfinite(size) || size <= 0) return KIVO_ERR_NONE;
    jkivowindow_setfont(s_console ? &s_console->ob : nullptr, nullptr, size);
    return KIVO_ERR_NONE;
}

// ---- hooks

void hook_show() { jkivowindow_show(); }

// Runs on the main thread after jkivowindow_clearwindow defers it.
void clear_deferred(void *, t_symbol *, short, t_atom *) { jkivowindow_clearwindow(); }

} // namespace

// ---- the module's functions

void jkivowindow_initclass(void) {
    // s_console_class is assigned only after the other three classes, so a later call returns here
    // only once all four are registered.
    if (s_console_class) return;
    t_class *c = class_new("postrow", nullptr, as_method(row_free), sizeof(t_postrow), nullptr, 0);
    class_addmethod(c, as_method(kv_nothing), "notify", AT_CANT, 0);
    class_register(kw_sym("nobox"), c);
    s_row_class = c;

    c = class_new("kivoviewer", as_method(viewer_new), as_method(viewer_release), sizeof(t_kivoviewer), nullptr,
                  AT_GIMME, 0);
    class_addmethod(c, as_method(kv_getcelltext), "getcelltext", AT_CANT, 0);
    class_addmethod(c, as_method(kv_getcellvalue), "getcellvalue", AT_CANT, 0);
    class_addmethod(c, as_method(kv_getcelltooltip), "getcelltooltip", AT_CANT, 0);
    class_addmethod(c, as_method(kv_nothing), "getcellmenu", AT_CANT, 0);
    class_addmethod(c, as_method(kv_getrowobject), "getrowobject", AT_CANT, 0);
    class_addmethod(c, as_method(kv_nothing), "selected", AT_CANT, 0);
    class_addmethod(c, as_method(kv_doubleclick), "doubleclick", AT_CANT, 0);
    class_addmethod(c, as_method(kv_columnclue), "columnclue", AT_CANT, 0);
    class_addmethod(c, as_method(kv_dragreceiver), "dragreceiver", AT_CANT, 0);
    class_addmethod(c, as_method(kv_acceptsdrag), "acceptsdrag", AT_CANT, 0);
    class_addmethod(c, as_method(kv_dragdrop), "dragdrop", AT_CANT, 0);
    class_addmethod(c, as_method(kv_drag_open), "drag_open", AT_CANT, 0);
    class_addmethod(c, as_method(kv_cellclue), "cellclue", AT_CANT, 0);
    class_addmethod(c, as_method(kv_message_paint), "message_paint", AT_CANT, 0);
    // Entering a cell and moving in it share one handler, so the hover is right from the first
    // position.
    class_addmethod(c, as_method(kv_cellmoved), "message_cellenter", AT_CANT, 0);
    class_addmethod(c, as_method(kv_cellmoved), "message_cellmoved", AT_CANT, 0);
    class_addmethod(c, as_method(kv_cellexit), "message_cellexit", AT_CANT, 0);
    t_object *a = attr_offset_new("dv", kw_sym("object"), ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET, nullptr, nullptr,
                                  static_cast<long>(offsetof(t_kivoviewer, dv)));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    a = attr_offset_new("rowheight", kw_sym("float64"), 0, nullptr, nullptr,
                        static_cast<long>(offsetof(t_kivoviewer, rowheight)));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    // The default row height of 24 applies only when a value is given through attributes.
    // viewer_new otherwise computes the height from the font.
    class_attr_addattr_parse(c, "rowheight", "default", kw_sym("float64"), 0, "24");
    class_register(kw_sym("nobox"), c);
    s_viewer_class = c;

    c = class_new("kivoviewerbox", as_method(box_new), as_method(box_free), sizeof(t_kivoviewerbox), nullptr,
                  AT_GIMME, 0);
    // Asks for the creation dictionary that box_new requires.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x142000);
    class_addmethod(c, as_method(box_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(box_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(box_containersizechange), "containersizechange", AT_CANT, 0);
    class_addmethod(c, as_method(box_notify), "notify", AT_CANT, 0);
    class_attr_addattr_parse(c, "patching_rect", "default", kw_sym("float64"), 0, "0. 0. 200. 200.");
    class_register(kw_sym("box"), c);
    s_box_class = c;

    c = class_new("jkivowindow", as_method(console_new), as_method(console_release), sizeof(t_kivoconsole), nullptr,
                  0);
    class_addmethod(c, as_method(console_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(console_updatecommand), "updatecommand", AT_CANT, 0);
    class_addmethod(c, as_method(console_saveto), "saveto", AT_CANT, 0);
    class_addmethod(c, as_method(console_patcherview_invis), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(console_caninspect), "caninspect", AT_CANT, 0);
    class_addmethod(c, as_method(console_gettypelist), "gettypelist", AT_CANT, 0);
    class_addmethod(c, as_method(console_getdefext), "getdefext", AT_CANT, 0);
    class_addmethod(c, as_method(console_getdeftype), "getdeftype", AT_CANT, 0);
    class_addmethod(c, as_method(console_dropfiles), "dropfiles", AT_CANT, 0);
    class_addmethod(c, as_method(console_fontinfochanged), "fontinfochanged", AT_CANT, 0);
    fontpanel_clientwindow_initclass(c);
    // Each command name is paired with its handler and the enabler that updatecommand consults.
    struct Command {
        const char *name;
        t_kivo_err (*fn)(t_kivoconsole *, t_symbol *, long, t_atom *, t_atom *);
        long (*enabler)(t_kivoconsole *, t_symbol *);
    };
    static const Command commands[] = {
        {"cut", cmd_cut, en_selected},
        {"copy", cmd_copy, en_selected},
        {"clr", cmd_clr, en_selected},
        {"selectall", cmd_selectall, en_always},
        {"windsaveas", cmd_windsave, en_always},
        {"windsave", cmd_windsave, en_always},
        {"sortbytime", cmd_sortbytime, en_always},
        {"showonlyerrors", cmd_showonlyerrors, en_onlyerrors},
        {"reveal", cmd_reveal, en_reveal},
        {"dialog", cmd_dialog, en_dialog},
        {"kivoclearall", cmd_clearall, en_always},
        {"closesidebar", cmd_closesidebar, en_always},
        {"sidebarsearchbarenabler", cmd_nothing, en_always},
        {"titleenabler", cmd_nothing, en_title},
    };
    // The handlers are cast through a plain function pointer before being stored as the generic
    // method type.
    for (const Command &cmd : commands)
        class_addcommand(c, reinterpret_cast<method>(reinterpret_cast<void (*)()>(cmd.fn)),
                         reinterpret_cast<method>(reinterpret_cast<void (*)()>(cmd.enabler)), nullptr,
                         kw_sym(cmd.name));
    a = attribute_new("selectedboxes", kw_sym("object"), ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET,
                      as_method(selectedboxes_get), nullptr);
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    a = attr_offset_new("activeview", kw_sym("object"), 0, nullptr, nullptr,
                        static_cast<long>(offsetof(t_kivoconsole, activeview)));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    class_register(kw_sym("nobox"), c);
    s_console_class = c;

    // All three preferences are defined as hidden.
    const long hidden = 1;
    preferences_define("kivowindow_rect", "atom", "Kivo Window Location", "rect", "Windows", 0, as_method(rect_get),
                       as_method(rect_set), hidden);
    preferences_define("kivowindow_fontname", "symbol", "Kivo Window Font Name", "font", "Windows", 0,
                       as_method(fontname_get), as_method(fontname_set), hidden);
    preferences_define("kivowindow_fontsize", "long", "Kivo Window Font Size", nullptr, "Windows", 0,
                       as_method(fontsize_get), as_method(fontsize_set), hidden);
}

// Lets the console layer show the window and purge objects from rows without depending on this
// module.
void jkivowindow_register_hooks(void) {
    g_console_hooks.console_show = &hook_show;
    g_console_hooks.console_purge = &kivowindow_purge;
}

std::unique_ptr<kivo::console::Viewer> jkivowindow_viewer_new(void) { return std::make_unique<WindowViewer>(); }

// The first call registers the classes and makes the one console object. Later calls return that
// same object.
t_object *jkivowindow_getinstance(void) {
    if (!s_console) {
        jkivowindow_initclass();
        s_console = static_cast<t_kivoconsole *>(object_new(kw_sym("nobox"), kw_sym("jkivowindow")));
    }
    return s_console ? &s_console->ob : nullptr;
}

t_object *jkivowindow_peek(void) { return s_console ? &s_console->ob : nullptr; }

// The patcher is made once and kept while the window is closed. Column widths are restored before
// the first view exists. After "vis", a fresh view is put at the remembered rectangle. The view is
// then attached, the window is made uncounted, and "kivoatstartup" is turned on.
void jkivowindow_show(void) {
    kivo::console::jkivowindow_new();
    if (!have_views()) return;
    if (!jkivowindow_getinstance()) return;
    t_kivoconsole *x = s_console;
    if (!x->patcher) {
        x->patcher = make_patcher(x, s_rect, false);
        if (!x->patcher) return;
        // If a plain attach fails, the console attaches through the nobox registration instead.
        if (object_attach_byptr(&x->ob, x->patcher) != 0)
            object_attach_byptr_register(&x->ob, x->patcher, kw_sym("nobox"));
    }
    const bool fresh = !jpatcher_get_firstview(x->patcher);
    if (fresh && x->colwidths && console_dv()) jdataview_restorecolumnwidths(console_dv(), x->colwidths);
    object_method(x->patcher, kw_sym("vis"));
    t_object *view = jpatcher_get_firstview(x->patcher);
    if (!view) return;
    if (fresh) {
        // The window system may have cascaded a new window: it goes where
        // it was last.
        t_rect r{s_rect[0], s_rect[1], s_rect[2], s_rect[3]};
        object_attr_set_rect(view, kw_sym("rect"), &r);
        object_attr_setlong(view, kw_sym("listwindow"), 0);
    }
    x->imbed = 1;
    attach_view(x, view);
    x->windowview = view;
    t_object *wind = nullptr;
    object_method(view, kw_sym("getwind"), &wind);
    if (wind && wind != view) kivo::app::jwind_setuncounted(wind);
    if (t_object *app = kivo_getobject()) object_attr_setlong(app, kw_sym("kivoatstartup"), 1);
}

// A new patcherview is made for the patcher with two arguments: the patcher and the name, or an
// empty symbol when there is no name. For the console's own patcher, "imbed" is sent once until
// the window's view is closed.
t_object *jkivowindow_makeviewforpatcher(t_object *patcher, t_symbol *name) {
    if (!patcher || !jkivowindow_getinstance() || !have_views()) return nullptr;
    t_kivoconsole *x = s_console;
    t_atom av[2];
    atom_setobj(av, patcher);
    atom_setsym(av + 1, name ? name : kw_sym(""));
    auto *view = static_cast<t_object *>(object_new_typed(kw_sym("nobox"), kw_sym("patcherview"), 2, av));
    if (!view) return nullptr;
    if (patcher == x->patcher && !x->imbed) {
        jpatcher_patchernotify(patcher, kw_sym("imbed"));
        x->imbed = 1;
    }
    object_attr_setlong(view, kw_sym("listwindow"), 0);
    attach_view(x, view);
    return view;
}

// Each drawer gets its own patcher. That patcher is freed again when no view can be made for it,
// and otherwise is kept in drawerpatchers until it is freed.
t_object *jkivowindow_makeview(t_symbol *name, long sidebar) {
    if (!jkivowindow_getinstance() || !have_views()) return nullptr;
    t_object *p = make_patcher(s_console, s_rect, sidebar != 0);
    if (!p) return nullptr;
    t_object *view = jkivowindow_makeviewforpatcher(p, name);
    if (!view) {
        object_free(p);
        return nullptr;
    }
    // Closing the drawer's view may take the patcher with it: the console
    // hears of it and forgets it.
    if (object_attach_byptr(&s_console->ob, p) != 0) object_attach_byptr_register(&s_console->ob, p, kw_sym("nobox"));
    s_console->drawerpatchers->push_back(p);
    return view;
}

// Off the main thread the clear is deferred and runs later through clear_deferred.
void jkivowindow_clearwindow(void) {
    if (!systhread_ismainthread()) {
        defer(nullptr, clear_deferred, nullptr, 0, nullptr);
        return;
    }
    if (s_console) clear_all(s_console->viewer);
}

// The widths of a window still open at quit replace the saved ones before the preference file is
// written. s_console is cleared before the free, so console_dv, the commands and the purge see no
// console while it goes.
void jkivowindow_shutdown(void) {
    if (!s_console) return;
    t_kivoconsole *x = s_console;
    if (x->windowview) {
        // Still open at quit: its widths are the ones to keep.
        if (t_jdataview *dv = console_dv()) {
            t_dictionary *d = nullptr;
            jdataview_savecolumnwidths(dv, &d);
            if (d) {
                if (x->colwidths) object_free(x->colwidths);
                x->colwidths = d;
            }
        }
    }
    if (x->colwidths) preferences_writedictionary(x->colwidths, "kivowindow.kivopref");
    s_console = nullptr;
    object_free(&x->ob);
}

// The preferences change even when there is no console or data view. Otherwise the row height is
// recomputed and the data view takes the new font, size and height.
void jkivowindow_setfont(t_object *console, t_symbol *name, double size) {
    if (name && name->name[0]) s_fontname_pref = name;
    if (size > 0 && std::isfinite(size)) s_fontsize_pref = size;
    auto *x = reinterpret_cast<t_kivoconsole *>(console);
    if (!x || !x->viewer || !x->viewer->dv) return;
    t_kivoviewer *v = x->viewer;
    v->rowheight = row_height();
    jdataview_setfontname(v->dv, font_name());
    jdataview_setfontsize(v->dv, s_fontsize_pref);
    jdataview_setheight(v->dv, static_cast<long>(v->rowheight));
}

// A null viewer means the console's own, which is created on first post. Every row joins the list,
// but a kind-0 row stays out of the view while only errors are shown, so a rebuild can bring it
// back. The batch is flushed when it reaches kBatch.
t_postrow *kivoviewer_addrow(t_object *viewer, t_object *object, t_symbol *refname, const char *text, long kind) {
    if (!viewer && !s_console) jkivowindow_getinstance();
    t_kivoviewer *v = viewer_of(viewer);
    if (!v || !v->rows) return nullptr;
    t_postrow *r = row_new(object, refname, text, kind);
    if (!r) return nullptr;
    {
        std::lock_guard<std::mutex> lock(s_rows_mutex);
        v->rows->push_back(r);
    }
    if (s_console && s_console->onlyerrors && kind == 0) return r;
    v->batch[v->batchcount++] = r;
    if (v->batchcount >= kBatch) viewer_flush(v, true);
    return r;
}

// Forces a flush first so the row is in the data view before it is redrawn. The texts are joined
// with one space: "abc" and "def" give "abc def", and a null text gives "abc ".
void kivoviewer_appendtorow(t_object *viewer, t_postrow *row, const char *text) {
    t_kivoviewer *v = viewer_of(viewer);
    if (!v || !row) return;
    viewer_flush(v, true);
    const std::size_t a = std::strlen(row->text), b = text ? std::strlen(text) : 0;
    auto *joined = new char[a + 1 + b + 1];
    std::memcpy(joined, row->text, a);
    joined[a] = ' ';
    if (b) std::memcpy(joined + a + 1, text, b);
    joined[a + 1 + b] = '\0';
    delete[] row->text;
    row->text = joined;
    jdataview_redrawrow(v->dv, row);
}

void kivoviewer_flushrows(t_object *viewer, long force) { viewer_flush(viewer_of(viewer), force != 0); }

// Callable from any thread. It nulls every row reference to the object, so rows stay on screen but
// can no longer reveal or inspect it.
void kivowindow_purge(t_object *x) {
    if (!x) return;
    std::lock_guard<std::mutex> lock(s_rows_mutex);
    if (!s_console || !s_console->viewer || !s_console->viewer->rows) return;
    for (t_postrow *r : *s_console->viewer->rows)
        if (r->object == x) r->object = nullptr;
}

t_jdataview *jkivowindow_dataview(void) { return console_dv(); }

// Counts the whole list, including rows that only-errors hides.
long jkivowindow_rowcount(void) {
    std::lock_guard<std::mutex> lock(s_rows_mutex);
    return s_console && s_console->viewer ? static_cast<long>(s_console->viewer->rows->size()) : 0;
}

// Indexes the list in arrival order, not the data view's order. An index out of range gives null.
t_postrow *jkivowindow_row(long index) {
    std::lock_guard<std::mutex> lock(s_rows_mutex);
    if (!s_console || !s_console->viewer || index < 0 ||
        index >= static_cast<long>(s_console->viewer->rows->size()))
        return nullptr;
    return (*s_console->viewer->rows)[static_cast<std::size_t>(index)];
}

t_object *jkivowindow_patcher(void) { return s_console ? s_console->patcher : nullptr; }

t_object *jkivowindow_windowview(void) { return s_console ? s_console->windowview : nullptr; }

// Prefers the open window's live rectangle when its width and height are positive, and the
// remembered one otherwise.
void jkivowindow_getrect(double rect[4]) {
    double r[4] = {s_rect[0], s_rect[1], s_rect[2], s_rect[3]};
    t_rect vr{};
    if (s_console && s_console->windowview && object_attr_get_rect(s_console->windowview, kw_sym("rect"), &vr) == 0 &&
        vr.width > 0 && vr.height > 0) {
        r[0] = vr.x;
        r[1] = vr.y;
        r[2] = vr.width;
        r[3] = vr.height;
    }
    for (int i = 0; i < 4; ++i) rect[i] = r[i];
}

t_symbol *jkivowindow_fontname(void) { return font_name(); }

double jkivowindow_fontsize(void) { return s_fontsize_pref; }

// Only five colour names are answered. Any other name, or having no viewer, gives all zeros.
t_jrgba jkivowindow_color(const char *which) {
    t_kivoviewer *v = viewer_of(nullptr);
    if (!v || !which) return {0, 0, 0, 0};
    const std::string w = which;
    if (w == "errorbackground") return v->errorbackground;
    if (w == "rowcolor1") return v->rowcolor1;
    if (w == "rowcolor2") return v->rowcolor2;
    if (w == "selection") return v->selection;
    if (w == "posttext") return v->posttext;
    return {0, 0, 0, 0};
}
