/*
 * The conflict window: the "resolveconflicts" editor (nobox), its locked
 * patcher and the "rcviewer" box in it, whose data view shows one row per
 * conflict of the owner patcher's collective (projects/xpcoll_merge.cpp).
 *
 * Invariants:
 * - Opening and refreshing compare the collective with the disk again
 *   ("initmerge"), which keeps the actions chosen for unchanged files.
 * - Row n (from 1) shows the n-th conflict in the collective's entry
 *   order; the rows are always 1 to r, so refreshing only adds or deletes
 *   at the end. A row past the conflicts shows nothing.
 * - One editor per owner, kept (not owned) in the owner's extension under
 *   "resolveconflicts_editor". The editor owns its window.
 * - The editor goes when its window or its owner goes. When the window
 *   goes first its rectangle is kept in the owner's extension
 *   ("resolveconflicts_editor_prefs", an "rcpreferences" the owner owns),
 *   and the next window opens there; else at 200 100 660 380.
 * - The editor holds a reference to the collective while it lives.
 *
 *   owner --"resolveconflicts"--> editor --owns--> window --holds--> rcviewer
 *     ^ attached                      ^ attached (free: keep rect, go)
 *
 * Main thread only.
 */
#include "projects/resolveconflicts.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/loading_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/datetime.h"
#include "kivo/jdataview.h"
#include "kivo/jpatcher.h"
#include "kivo/newobject.h"
#include "kivo/workspace.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_saving.h"
#include "prefs/translation.h"
#include "projects/xpcoll.h"
#include "ui/jcolor_internal.h"
#include "ui/jdataview_internal.h"

namespace kivo::projects::conflicts {
namespace {

using kivo::obex::as_method;

// Short form of gensym. Column names and class names are compared as symbol pointers.
t_symbol *sym(const char *s) { return gensym(s); }

// Entries of this file type show only the date in their cells; see time_and_size.
constexpr t_fourcc kILAX = KIVO_FOURCC('i', 'L', 'a', 'X');
// x, y, width and height of the first window when the owner has no kept rectangle. make_patcher
// also sizes the viewer from the last two values.
constexpr double kDefaultRect[4] = {200, 100, 660, 380};

// b comes first, so the box and the viewer are the same pointer in the reinterpret_casts. editor
// stays null until make_patcher pairs the box, and again once the editor has gone. While it is
// null, every data callback shows nothing.
struct t_rcviewer {
    t_jbox b;
    t_jdataview *dv; // owned
    double brgba[4], frgba[4], frgba2[4];
    double rowheight;
    t_object *editor; // the editor that made it; not owned
};

struct t_rceditor {
    t_object ob;
    t_object *window;    // owned; null once it is gone
    t_object *viewer;    // the window's
    t_object *owner;     // the patcher whose conflicts these are; not owned
    t_xpcoll *collective; // referenced while the editor lives
    // Kept so that resolveconflicts_show can put the view back at this rectangle after making it
    // visible.
    double rect[4];       // where the window opened
};

// Plain storage: the class has no new or free method. Its rect is written by keep_rect and read by
// editor_new.
struct t_rcpreferences {
    t_object ob;
    double rect[4];
};

t_class *s_viewer_class = nullptr;
t_class *s_editor_class = nullptr;
t_class *s_prefs_class = nullptr;

// The action texts: cells (index 0-2) and the menu's device and disk items
// for a newer and an older version. Made once, translated.
std::string s_cell[3];
std::string s_device_item[2], s_disk_item[2]; // [0] newer, [1] older

// Called once from resolveconflicts_initclass, before any cell is asked for. The index of s_cell
// matches menu_index, so a cell shows the text of the chosen menu item. Translations too long for
// the buffers are truncated by snprintf.
void make_texts() {
    char buf[256];
    s_cell[0] = str_tr("Choose...");
    std::snprintf(buf, sizeof buf, "\xE2\x86\x90 %s", str_tr("Use Device Version"));
    s_cell[1] = buf;
    std::snprintf(buf, sizeof buf, "%s \xE2\x86\x92", str_tr("Use Disk Version"));
    s_cell[2] = buf;
    for (int older = 0; older < 2; ++older) {
        const char *age = str_tr(older ? "Older" : "Newer");
        char inner[200];
        std::snprintf(inner, sizeof inner, str_tr("Use (%s) Device Version"), age);
        std::snprintf(buf, sizeof buf, "\xE2\x86\x90 %s", inner);
        s_device_item[older] = buf;
        std::snprintf(inner, sizeof inner, str_tr("Use (%s) Disk Version"), age);
        std::snprintf(buf, sizeof buf, "%s \xE2\x86\x92", inner);
        s_disk_item[older] = buf;
    }
}

// The class-name check makes a viewer without an editor, or with some other object there, count as
// unpaired.
t_rceditor *editor_of(t_rcviewer *x) {
    return x && x->editor && object_classname(x->editor) == sym("resolveconflicts")
               ? reinterpret_cast<t_rceditor *>(x->editor)
               : nullptr;
}

t_xpcoll *collective_of(t_rcviewer *x) {
    t_rceditor *ed = editor_of(x);
    return ed ? ed->collective : nullptr;
}

t_rcviewer *viewer_of(t_rceditor *x) { return x ? reinterpret_cast<t_rcviewer *>(x->viewer) : nullptr; }

// Row ids are the row numbers cast to pointers, so row 3 is (void *)3. They are never
// dereferenced, and 0 is never used as a row.
long row_number(void *rowid) { return static_cast<long>(reinterpret_cast<intptr_t>(rowid)); }
void *row_of(long n) { return reinterpret_cast<void *>(static_cast<intptr_t>(n)); }

long num_conflicts(t_xpcoll *c) {
    // Asked by message. The pointer-sized reply is read as the count, and no collective counts as
    // zero conflicts.
    return c ? static_cast<long>(reinterpret_cast<t_ptr_int>(object_method(c, sym("numconflicts")))) : 0;
}

// The n-th conflict (from 0) in entry order, or null.
t_xpcentry *nth_conflict(t_xpcoll *c, long n) {
    // Counts down only on conflicts. For entries [A conflict, B, C conflict] with n=1, A takes n
    // to 0 and C is returned. Each call scans from the start, so every cell lookup scans again.
    if (!c || n < 0) return nullptr;
    const long count = xpcoll_getnumentries(c);
    for (long i = 0; i < count; ++i) {
        t_xpcentry *e = xpcoll_getentryat(c, i);
        if (xpcentry_isconflict(e) && n-- == 0) return e;
    }
    return nullptr;
}

// Row n shows conflict n-1. A row number past the conflicts gives null.
t_xpcentry *entry_of(t_rcviewer *x, void *rowid) { return nth_conflict(collective_of(x), row_number(rowid) - 1); }

// "date - size" as the cells and "listconflicts" show it.
std::string time_and_size(uint64_t date, uint32_t size, t_fourcc type) {
    // Sizes below 1024 show as bytes, below 1048576 as KB, and otherwise as MB, all by integer
    // division. For example, 1536 gives " - 1 KB" and 3000000 gives " - 2 MB".
    t_datetime d{};
    systime_secondstodate(date, &d);
    char when[128] = "";
    sysdateformat_formatdatetime(&d, SYSDATEFORMAT_RELATIVE, nullptr, when, sizeof when);
    std::string out = when;
    if (type == kILAX) return out;
    char part[64];
    if (size < 1024)
        std::snprintf(part, sizeof part, str_tr(" - %ld bytes"), static_cast<long>(size));
    else if (size < 1048576)
        std::snprintf(part, sizeof part, str_tr(" - %ld KB"), static_cast<long>(size / 1024));
    else
        std::snprintf(part, sizeof part, str_tr(" - %ld MB"), static_cast<long>(size / 1048576));
    return out + part;
}

std::string device_text(t_xpcentry *e) { return time_and_size(e->moddate, e->size, e->type); }
std::string disk_text(t_xpcentry *e) { return time_and_size(e->diskmoddate, e->disksize, e->type); }

// Maps the merge action to a menu item: COLLECTIVE gives 1, DISK gives 2, and anything else, or no
// entry, gives 0.
long menu_index(t_xpcentry *e) {
    if (!e) return 0;
    return e->mergeaction == XPCENTRY_MERGE_COLLECTIVE ? 1 : e->mergeaction == XPCENTRY_MERGE_DISK ? 2 : 0;
}

// ---- the box's data-view messages

void rcv_getcelltext(t_rcviewer *x, t_symbol *col, void *rowid, char *text, long size) {
    // The text is cleared first, so unknown columns and rows past the conflicts draw empty. Longer
    // text is cut at size.
    if (!text || size <= 0) return;
    text[0] = 0;
    t_xpcentry *e = entry_of(x, rowid);
    if (!e) return;
    std::string s;
    if (col == sym("name")) s = e->name ? e->name->name : "";
    else if (col == sym("device")) s = device_text(e);
    else if (col == sym("disk")) s = disk_text(e);
    else if (col == sym("action")) s = s_cell[menu_index(e)];
    std::snprintf(text, static_cast<size_t>(size), "%s", s.c_str());
}

void rcv_getcellmenu(t_rcviewer *x, t_symbol *col, void *rowid, long *count, t_atom *items, char **enabled,
                     long *current) {
    // count is zeroed before anything is checked, so a refused call offers no menu. items must
    // have room for three atoms.
    if (count) *count = 0;
    t_xpcentry *e = entry_of(x, rowid);
    if (col != sym("action") || !e || !count || !items) return;
    // Equal dates make both flags false, so both items take the "Older" text. With moddate 100 and
    // diskmoddate 200, the device item reads Older and the disk item reads Newer.
    const bool device_newer = e->moddate > e->diskmoddate;
    const bool disk_newer = e->diskmoddate > e->moddate;
    atom_setsym(items, gensym(str_tr("No Action")));
    atom_setsym(items + 1, gensym(s_device_item[device_newer ? 0 : 1].c_str()));
    atom_setsym(items + 2, gensym(s_disk_item[disk_newer ? 0 : 1].c_str()));
    *count = 3;
    if (enabled) {
        // The enabled array is allocated here with every item on, and is handed out through
        // enabled.
        auto *on = static_cast<char *>(sysmem_newptr(3));
        if (on) std::memset(on, 1, 3);
        *enabled = on;
    }
    if (current) *current = menu_index(e);
}

void rcv_getcellvalue(t_rcviewer *x, t_symbol *col, void *rowid, long *count, t_atom *atoms) {
    // count is in and out: the caller's room comes in, and the number of atoms written goes out.
    // Only the action column has a value, its menu index.
    if (!count) return;
    t_xpcentry *e = entry_of(x, rowid);
    if (col != sym("action") || !e || !atoms || *count < 1) {
        *count = 0;
        return;
    }
    atom_setlong(atoms, menu_index(e));
    *count = 1;
}

// Every column is asked: the rows are light whatever the look, so their
// text takes the look's text colour for light lists; an action still to
// be chosen is red.
void rcv_getcelltextcolor(t_rcviewer *x, t_symbol *col, void *rowid, t_jrgba *c) {
    // The red applies only to the action column while its index is 0, which is also when
    // getcelltextstyle gives style 1.
    if (!c) return;
    t_xpcentry *e = entry_of(x, rowid);
    if (e && col == sym("action") && menu_index(e) == 0) *c = t_jrgba{1, 0, 0, 1};
    else *c = jcolor_named("kivowindow_posttext", t_jrgba{0, 0, 0, 1});
}

void rcv_getcelltextstyle(t_rcviewer *x, t_symbol *col, void *rowid, long *style, long *) {
    t_xpcentry *e = entry_of(x, rowid);
    // style is left as the caller set it unless the action is still undecided.
    if (style && e && col == sym("action") && menu_index(e) == 0) *style = 1;
}

void rcv_action_setvalue(t_rcviewer *x, t_symbol *, void *rowid, long argc, t_atom *argv) {
    t_xpcentry *e = entry_of(x, rowid);
    if (!e || argc < 1 || !argv) return;
    // Positions 0 to 2 map to NONE, COLLECTIVE and DISK, the reverse of menu_index. Any other item
    // is ignored. Only the changed row is redrawn.
    static const t_atom_long actions[3] = {XPCENTRY_MERGE_NONE, XPCENTRY_MERGE_COLLECTIVE, XPCENTRY_MERGE_DISK};
    const long item = static_cast<long>(atom_getlong(argv));
    if (item < 0 || item > 2) return;
    xpcentry_setmergeaction(e, actions[item]);
    if (x->dv) jdataview_redrawrow(x->dv, rowid);
}

void rcv_action_rowcomponent(t_rcviewer *, t_symbol *, void *, long *kind, long *options, t_symbol **) {
    // A menu of indices whose cell the box paints itself (its text colour).
    if (kind) *kind = 5;
    // The same 5 is written to both kind and options.
    if (options) *options = 5;
}

// Opens (or brings forward) the patcher of name in folder.
void open_file(const char *name, short folder, t_fourcc type) {
    // A folder of 0 counts as no location. A window already open for that file is reused rather
    // than loaded again.
    if (!name || !folder) return;
    t_object *p = jpatcher_windowalreadyopen(name, folder);
    if (!p) p = static_cast<t_object *>(fileload_unique(name, folder, type, 0));
    if (p) object_method(p, sym("vis"));
}

void rcv_doubleclick(t_rcviewer *x, t_symbol *col, void *rowid, long, long) {
    // The device column opens the copy in the collective's volume. The disk column opens the disk
    // file and also records it in the recent list. Other columns do nothing.
    t_xpcentry *e = entry_of(x, rowid);
    if (!e || !e->name) return;
    if (col == sym("device")) {
        open_file(e->name->name, xpcoll_getvol(e->collective), e->type);
    } else if (col == sym("disk")) {
        open_file(e->name->name, e->diskpath, e->type);
        recent_add(e->name->name, e->diskpath, e->type);
    }
}

// The data view appears and goes with each patcher view of the box, and the box is passed as its
// owner object.
void rcv_newpatcherview(t_rcviewer *x, t_object *view) { jdataview_patchervis(x->dv, view, &x->b.b_ob); }
void rcv_freepatcherview(t_rcviewer *x, t_object *view) { jdataview_patcherinvis(x->dv, view); }

long rcv_containersizechange(t_rcviewer *x, double *width, double *height, double cw, double ch) {
    t_rect r{};
    jbox_get_patching_rect(&x->b.b_ob, &r);
    // The box stretches from its own origin to the container's right and bottom edges. A box at
    // 0,0 in a 660 by 380 container becomes 660 by 380.
    if (width) *width = cw - r.x;
    if (height) *height = ch - r.y;
    return 1;
}

t_kivo_err rcv_notify(t_rcviewer *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

void apply_colours(t_rcviewer *x) { kivo::ui::jdataview_setrowcolours(x->dv, x->brgba, x->frgba, x->frgba2); }

// After the standard rgba setter stores the value, all three colours are pushed to the data view
// again. The setter's error is still returned.
t_kivo_err rcv_colour_set(t_rcviewer *x, t_object *attr, long argc, t_atom *argv) {
    const t_kivo_err e = jgraphics_attr_setrgba(&x->b.b_ob, attr, argc, argv);
    apply_colours(x);
    return e;
}

// Every column can be hidden and takes its text colour from getcelltextcolor. Only the action
// column also gets the menu component, the value setter and the style message.
void add_column(t_rcviewer *x, const char *name, const char *label, long width, long narrowest, long widest) {
    t_jcolumn *c = jdataview_addcolumn(x->dv, sym(name), nullptr);
    if (!c) return;
    jcolumn_setlabel(c, gensym(str_tr(label)));
    jcolumn_setwidth(c, width);
    jcolumn_setminwidth(c, narrowest);
    jcolumn_setmaxwidth(c, widest);
    jcolumn_sethideable(c, 1);
    jcolumn_setcelltextcolormsg(c, sym("getcelltextcolor"));
    if (std::strcmp(name, "action") == 0) {
        jcolumn_setrowcomponentmsg(c, sym("action_rowcomponent"));
        jcolumn_setvaluemsg(c, sym("action_setvalue"), nullptr, nullptr);
        jcolumn_setcelltextstylemsg(c, sym("getcelltextstyle"));
    }
}

void *rcviewer_new(t_symbol *, long argc, t_atom *argv) {
    // The box is made only from a dictionary argument, as make_patcher provides one.
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_rcviewer *>(object_alloc(s_viewer_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, 71, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    // Defaults are set before attr_dictionary_process, so values from the dictionary override
    // them. That is how make_patcher's rowheight of 22 reaches jdataview_setheight.
    x->rowheight = 14;
    const double white[4] = {1, 1, 1, 1}, frame[4] = {0.96, 0.96, 0.96, 1}, frame2[4] = {0.65, 0.67, 0.75, 1};
    std::memcpy(x->brgba, white, sizeof white);
    std::memcpy(x->frgba, frame, sizeof frame);
    std::memcpy(x->frgba2, frame2, sizeof frame2);
    attr_dictionary_process(x, d);

    // The data view is made after the attributes are read, so its font and row height follow them.
    // With the box as client, the column messages come to the rcv_ functions above.
    x->dv = jdataview_new();
    jdataview_setclient(x->dv, &x->b.b_ob);
    jdataview_setautosizeright(x->dv, 1);
    jdataview_setautosizebottom(x->dv, 1);
    jdataview_setheight(x->dv, static_cast<long>(x->rowheight));
    jdataview_setfontname(x->dv, jbox_get_fontname(&x->b.b_ob));
    jdataview_setfontsize(x->dv, jbox_get_fontsize(&x->b.b_ob));
    jdataview_setdragenabled(x->dv, 0);
    jdataview_setcanselectmultiple(x->dv, 1);
    // Left to right: name, device, action, disk.
    add_column(x, "name", "Name", 200, 35, 450);
    add_column(x, "device", "Device Version", 160, 35, 250);
    add_column(x, "action", "Action", 140, 35, 250);
    add_column(x, "disk", "Disk Version", 160, 35, 250);
    jdataview_setautosizerightcolumn(x->dv, 1);
    apply_colours(x);
    jbox_ready(&x->b);
    return x;
}

void rcviewer_free(t_rcviewer *x) {
    // The editor is cleared only if it still points at this box, so the editor never keeps a
    // pointer to a freed viewer.
    if (t_rceditor *ed = editor_of(x)) {
        if (ed->viewer == &x->b.b_ob) {
            object_detach_byptr(&ed->ob, &x->b.b_ob);
            ed->viewer = nullptr;
        }
    }
    if (x->dv) object_free(x->dv);
    x->dv = nullptr;
    jbox_free(&x->b);
}

// ---- the editor

void update_rows(t_rceditor *x) {
    // Brings the rows to ids 1 to n. With 2 rows and 5 conflicts, it adds 3, 4 and 5 and shows
    // each. With 5 rows and 2 conflicts, it deletes 5, 4 and 3. With equal counts it redraws every
    // row. Without a viewer or data view it returns before initmerge.
    t_rcviewer *v = viewer_of(x);
    if (!v || !v->dv) return;
    // Compared afresh: a disk file changed since shows up (or goes), while
    // the choices made here stay for the files that did not change.
    if (x->collective) object_method(x->collective, sym("initmerge"), nullptr);
    const long n = num_conflicts(x->collective);
    const long r = jdataview_getnumrows(v->dv);
    if (r < n) {
        for (long i = r + 1; i <= n; ++i) {
            jdataview_addrow(v->dv, row_of(i));
            jdataview_showrow(v->dv, row_of(i));
        }
    } else if (r > n) {
        for (long i = r; i > n; --i) jdataview_deleterow(v->dv, row_of(i));
    } else {
        for (long i = 1; i <= n; ++i) jdataview_redrawrow(v->dv, row_of(i));
    }
    jdataview_resort(v->dv);
}

// Null when the owner has nothing under that key, or holds an object of another class there.
t_rcpreferences *stored_prefs(t_object *owner) {
    t_object *o = nullptr;
    if (!owner || object_obex_lookup(owner, sym("resolveconflicts_editor_prefs"), &o) != KIVO_ERR_NONE || !o ||
        object_classname(o) != sym("rcpreferences"))
        return nullptr;
    return reinterpret_cast<t_rcpreferences *>(o);
}

// The window's rectangle on screen: its view's when it has one.
bool window_rect(t_object *window, t_rect &r) {
    // A width of 0 counts as no rectangle, and the window's own rect is tried next.
    if (!window) return false;
    if (t_object *view = jpatcher_get_firstview(window)) {
        if (object_attr_get_rect(view, sym("rect"), &r) == KIVO_ERR_NONE && r.width > 0) return true;
    }
    return object_attr_get_rect(window, sym("rect"), &r) == KIVO_ERR_NONE && r.width > 0;
}

void keep_rect(t_rceditor *x) {
    t_rect r{};
    // Nothing is kept without an owner or a readable rectangle. The first close makes the
    // rcpreferences object, and later closes overwrite its rect.
    if (!x->owner || !window_rect(x->window, r)) return;
    t_rcpreferences *p = stored_prefs(x->owner);
    if (!p) {
        p = static_cast<t_rcpreferences *>(object_alloc(s_prefs_class));
        if (!p) return;
        // The owner's extension owns it from now on.
        object_obex_store(x->owner, sym("resolveconflicts_editor_prefs"), &p->ob);
    }
    p->rect[0] = r.x, p->rect[1] = r.y, p->rect[2] = r.width, p->rect[3] = r.height;
}

void make_patcher(t_rceditor *x, const double rect[4]) {
    t_symbol *name = x->owner ? object_attr_getsym(x->owner, sym("name")) : nullptr;
    char title[512];
    // Without an owner, or with an empty name, the title uses "Untitled".
    std::snprintf(title, sizeof title, str_tr("%s Conflicts"), name && name->name[0] ? name->name : "Untitled");
    // A dictionary, so that a title with spaces stays whole.
    t_dictionary *d =
        dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor %.6f %.6f %.6f %.6f @presentation 0 @noedit 1",
                           rect[0], rect[1], rect[2], rect[3], 1.0, 1.0, 1.0, 1.0);
    // Without the dictionary, neither window nor viewer is made, and editor_new still returns the
    // editor.
    if (!d) return;
    dictionary_appendsym(d, sym("title"), gensym(title));
    dictionary_appendsym(d, sym("toolbarid"), sym("resolveconflictswindow"));
    x->window = jpatcher_new_lockedwindow(d);
    if (!x->window) return;
    if (object_attach_byptr(&x->ob, x->window) != 0) object_attach_byptr_register(&x->ob, x->window, sym("nobox"));

    // The viewer fills the window from 0,0. Its font size of 14 and row height of 22 override the
    // class defaults.
    t_dictionary *box = dictionary_sprintf("@kivoclass rcviewer @patching_rect %.6f %.6f %.6f %.6f "
                                           "@fontsize 14. @rowheight 22.",
                                           0.0, 0.0, rect[2], rect[3]);
    t_object *made = nullptr;
    if (box) {
        dictionary_appendsym(box, sym("fontname"), gensym(systemfontname()));
        t_dictionary *wrap = dictionary_new();
        dictionary_appenddictionary(wrap, sym("box"), &box->ob);
        made = newobject_fromdictionary(x->window, wrap);
        object_free(wrap);
    }
    if (made)
        if (t_object *o = jbox_get_object(made)) made = o;
    if (!made || object_classname(made) != sym("rcviewer")) {
        object_error(&x->ob, "could not make rcviewer");
        return;
    }
    x->viewer = made;
    // Until this pairing, editor_of on the new viewer gives null and its cells stay empty.
    reinterpret_cast<t_rcviewer *>(made)->editor = &x->ob;
    object_attach_byptr_register(&x->ob, made, sym("nobox"));
}

// The window's views name the editor as their owner (their toolbar's
// commands come here): they outlive it while the window goes, so they are
// told first.
void forget_views(t_rceditor *x) {
    // A view's owner is cleared only if it still names this editor.
    if (!x->window) return;
    if (t_object *view = jpatcher_get_firstview(x->window))
        if (object_attr_getobj(view, sym("owner")) == &x->ob) object_attr_setobj(view, sym("owner"), nullptr);
}

void *editor_new(t_object *owner) {
    auto *x = static_cast<t_rceditor *>(object_alloc(s_editor_class));
    if (!x) return nullptr;
    x->owner = owner;
    // The collective comes from the owner's "collective" attribute and may be null. Every use
    // below checks it.
    x->collective = reinterpret_cast<t_xpcoll *>(object_attr_getobj(owner, sym("collective")));
    if (x->collective) xpcoll_reference(x->collective);
    // Attaching to the owner is what lets editor_notify hear the owner's "free".
    object_attach_byptr_register(&x->ob, owner, sym("nobox"));
    double rect[4] = {kDefaultRect[0], kDefaultRect[1], kDefaultRect[2], kDefaultRect[3]};
    if (t_rcpreferences *p = stored_prefs(owner)) std::memcpy(rect, p->rect, sizeof rect);
    std::memcpy(x->rect, rect, sizeof rect);
    make_patcher(x, rect);
    return x;
}

void editor_free(t_rceditor *x) {
    // Order matters here. The editor removes its own key from the owner only if the key still maps
    // to this editor, then unpairs the viewer. It then detaches from the window before freeing it,
    // so neither rcviewer_free nor editor_notify acts on this half-freed editor.
    if (x->owner) {
        t_object *stored = nullptr;
        if (object_obex_lookup(x->owner, sym("resolveconflicts_editor"), &stored) == KIVO_ERR_NONE &&
            stored == &x->ob)
            object_obex_chuck(x->owner, sym("resolveconflicts_editor"));
        object_detach_byptr(&x->ob, x->owner);
        x->owner = nullptr;
    }
    if (x->viewer) {
        reinterpret_cast<t_rcviewer *>(x->viewer)->editor = nullptr;
        object_detach_byptr(&x->ob, x->viewer);
        x->viewer = nullptr;
    }
    if (t_object *w = x->window) {
        forget_views(x);
        object_detach_byptr(&x->ob, w);
        x->window = nullptr;
        object_free(w);
    }
    // Dropped without freeing: the owner's own reference outlives this.
    if (x->collective) xpcoll_release(x->collective);
    x->collective = nullptr;
}

t_kivo_err editor_notify(t_rceditor *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    // Only "free" from the window or the owner is acted on.
    if (msg != sym("free") || !sender) return KIVO_ERR_NONE;
    if (sender == x->window) {
        // The window is on its way out: keep where it was, let go of it,
        // and go.
        keep_rect(x);
        // The rectangle is read while the window still exists. Clearing window before object_free
        // means editor_free does not free the window a second time.
        forget_views(x);
        if (x->viewer) {
            reinterpret_cast<t_rcviewer *>(x->viewer)->editor = nullptr;
            object_detach_byptr(&x->ob, x->viewer);
            x->viewer = nullptr;
        }
        object_detach_byptr(&x->ob, x->window);
        x->window = nullptr;
        object_free(&x->ob);
    } else if (sender == x->owner) {
        // Clearing owner first makes editor_free skip the owner's extension and the detach. The
        // window is then freed by editor_free.
        object_detach_byptr(&x->ob, x->owner);
        x->owner = nullptr;
        object_free(&x->ob);
    }
    return KIVO_ERR_NONE;
}

// The first selected row's entry, or null.
t_xpcentry *first_selected(t_rceditor *x) {
    t_rcviewer *v = viewer_of(x);
    if (!v || !v->dv) return nullptr;
    // Only the first selected row is read, and the array is released here with std::free.
    void **rows = jdataview_getselectedrows(v->dv);
    if (!rows) return nullptr;
    t_xpcentry *e = rows[0] ? entry_of(v, rows[0]) : nullptr;
    std::free(rows);
    return e;
}

void answer(t_atom *rv, long v) {
    if (rv) atom_setlong(rv, v);
}

t_kivo_err cmd_listconflicts(t_rceditor *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // Posts one line per conflict, numbered from 1, with the same texts as the cells. Always
    // answers 0.
    const long n = num_conflicts(x->collective);
    for (long i = 0; i < n; ++i) {
        t_xpcentry *e = nth_conflict(x->collective, i);
        if (!e) break;
        post("conflict %ld: %s: device (%s), disk (%s)", i + 1, e->name ? e->name->name : "",
             device_text(e).c_str(), disk_text(e).c_str());
    }
    answer(rv, 0);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_refreshconflicts(t_rceditor *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // Refreshing compares with the disk again through update_rows.
    update_rows(x);
    answer(rv, 0);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_revealinfinder(t_rceditor *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_xpcentry *e = first_selected(x);
    // Answers -1 with no selection. A workspace object is made just for this call and freed
    // afterwards.
    answer(rv, e ? 0 : -1);
    if (!e || !e->name) return KIVO_ERR_NONE;
    auto *ws = static_cast<t_object *>(object_new(sym("nobox"), sym("workspace")));
    if (!ws) return KIVO_ERR_NONE;
    object_method(ws, sym("revealinfinder"), reinterpret_cast<void *>(static_cast<intptr_t>(e->diskpath)),
                  e->name->name);
    object_free(ws);
    return KIVO_ERR_NONE;
}

long en_always(t_rceditor *, t_symbol *) { return 1; }
// revealinfinder is enabled only while a row is selected.
long en_selected(t_rceditor *x, t_symbol *) { return first_selected(x) ? 1 : 0; }

long editor_updatecommand(t_rceditor *x, t_symbol *command, long *flag) {
    method m = nullptr;
    // A command without an enabler gives 0 and leaves flag unchanged. Otherwise flag becomes 1 and
    // the enabler's answer is returned.
    if (object_getenabler(&x->ob, command, &m) != KIVO_ERR_NONE || !m) return 0;
    if (flag) *flag = 1;
    return object_commandenabled(&x->ob, command);
}

void add_attr(t_class *c, t_object *a) {
    // An attribute the class refuses is freed here.
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

void init_viewer_class() {
    t_class *c = class_new("rcviewer", as_method(rcviewer_new), as_method(rcviewer_free), sizeof(t_rcviewer),
                           nullptr, AT_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    // Every data-view callback is AT_CANT and is called with C arguments by the data view.
    jbox_initclass(c, 0x42000);
    const struct {
        const char *name;
        method fn;
    } methods[] = {
        {"getcelltext", as_method(rcv_getcelltext)},
        {"getcellmenu", as_method(rcv_getcellmenu)},
        {"getcellvalue", as_method(rcv_getcellvalue)},
        {"getcelltextcolor", as_method(rcv_getcelltextcolor)},
        {"getcelltextstyle", as_method(rcv_getcelltextstyle)},
        {"action_setvalue", as_method(rcv_action_setvalue)},
        {"action_rowcomponent", as_method(rcv_action_rowcomponent)},
        {"doubleclick", as_method(rcv_doubleclick)},
        {"newpatcherview", as_method(rcv_newpatcherview)},
        {"freepatcherview", as_method(rcv_freepatcherview)},
        {"containersizechange", as_method(rcv_containersizechange)},
        {"notify", as_method(rcv_notify)},
    };
    for (const auto &m : methods) class_addmethod(c, m.fn, m.name, AT_CANT, 0);
    add_attr(c, attr_offset_new("dv", sym("object"), 514, nullptr, nullptr,
                                static_cast<long>(offsetof(t_rcviewer, dv))));
    const struct {
        const char *name;
        size_t offset;
        const char *deflt;
    } colours[] = {{"brgba", offsetof(t_rcviewer, brgba), "1. 1. 1. 1."},
                   {"frgba", offsetof(t_rcviewer, frgba), "0.96 0.96 0.96 1."},
                   {"frgba2", offsetof(t_rcviewer, frgba2), "0.65 0.67 0.75 1."}};
    // A colour attribute that fails to be made or added is skipped. Its style, paint and default
    // properties are set only for those that were added. The defaults match what rcviewer_new
    // writes.
    for (const auto &col : colours) {
        t_object *a = attr_offset_array_new(col.name, sym("float64"), 4, 0, nullptr, as_method(rcv_colour_set), 0,
                                            static_cast<long>(col.offset));
        if (!a || class_addattr(c, a) != KIVO_ERR_NONE) {
            if (a) object_free(a);
            continue;
        }
        class_attr_addattr_parse(c, col.name, "style", sym("symbol"), 0, "rgba");
        class_attr_addattr_parse(c, col.name, "paint", sym("long"), 0, "1");
        class_attr_addattr_parse(c, col.name, "default", sym("float64"), 0, col.deflt);
    }
    add_attr(c, attr_offset_new("rowheight", sym("float64"), 0, nullptr, nullptr,
                                static_cast<long>(offsetof(t_rcviewer, rowheight))));
    class_attr_addattr_parse(c, "rowheight", "default", sym("float64"), 0, "14");
    class_attr_addattr_parse(c, "patching_rect", "default", sym("float64"), 0, "0. 0. 200. 200.");
    class_register(sym("box"), c);
    s_viewer_class = c;
}

void init_editor_class() {
    t_class *c = class_new("resolveconflicts", as_method(editor_new), as_method(editor_free), sizeof(t_rceditor),
                           nullptr, AT_CANT, 0);
    class_addmethod(c, as_method(editor_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(editor_updatecommand), "updatecommand", AT_CANT, 0);
    struct Command {
        const char *name;
        t_kivo_err (*fn)(t_rceditor *, t_symbol *, long, t_atom *, t_atom *);
        long (*enabler)(t_rceditor *, t_symbol *);
    };
    static const Command commands[] = {
        {"revealinfinder", cmd_revealinfinder, en_selected},
        {"listconflicts", cmd_listconflicts, en_always},
        {"refreshconflicts", cmd_refreshconflicts, en_always},
    };
    // The command and enabler pointers are cast through void (*)() to the generic method type.
    for (const Command &cmd : commands)
        class_addcommand(c, reinterpret_cast<method>(reinterpret_cast<void (*)()>(cmd.fn)),
                         reinterpret_cast<method>(reinterpret_cast<void (*)()>(cmd.enabler)), nullptr,
                         sym(cmd.name));
    class_register(sym("nobox"), c);
    s_editor_class = c;

    c = class_new("rcpreferences", nullptr, nullptr, sizeof(t_rcpreferences), nullptr, 0, 0);
    class_register(sym("nobox"), c);
    s_prefs_class = c;
}

} // namespace
} // namespace kivo::projects::conflicts

namespace kc = kivo::projects::conflicts;

extern "C" {

// The editor class pointer is the guard. Texts are made before the classes, since cells read them.
void resolveconflicts_initclass(void) {
    if (kc::s_editor_class) return;
    kc::make_texts();
    kc::init_viewer_class();
    kc::init_editor_class();
}

// Null unless the owner holds an object of class resolveconflicts under that key.
t_object *resolveconflicts_geteditor(t_object *patcher) {
    t_object *o = nullptr;
    if (!patcher || object_obex_lookup(patcher, kc::sym("resolveconflicts_editor"), &o) != KIVO_ERR_NONE || !o ||
        object_classname(o) != kc::sym("resolveconflicts"))
        return nullptr;
    return o;
}

// Neither accessor checks the class, so pass them an object from resolveconflicts_geteditor.
t_object *resolveconflicts_getwindow(t_object *editor) {
    return editor ? reinterpret_cast<kc::t_rceditor *>(editor)->window : nullptr;
}

t_object *resolveconflicts_getviewer(t_object *editor) {
    return editor ? reinterpret_cast<kc::t_rceditor *>(editor)->viewer : nullptr;
}

void resolveconflicts_show(t_object *patcher) {
    if (!patcher) return;
    resolveconflicts_initclass();
    // An existing editor only brings its window forward. Either way, update_rows runs at the end,
    // so opening compares with the disk again.
    auto *x = reinterpret_cast<kc::t_rceditor *>(resolveconflicts_geteditor(patcher));
    if (x) {
        if (x->window) object_method(x->window, kc::sym("vis"));
    } else {
        x = static_cast<kc::t_rceditor *>(object_new(kc::sym("nobox"), kc::sym("resolveconflicts"), patcher));
        if (!x) return;
        // NOFREE keeps the owner's extension from freeing the editor, which frees itself when its
        // window or its owner goes.
        object_obex_storeflags(patcher, kc::sym("resolveconflicts_editor"), &x->ob, HASHTAB_FLAG_NOFREE);
        if (x->window) {
            object_method(x->window, kc::sym("vis"));
            if (t_object *view = jpatcher_get_firstview(x->window)) {
                // The view names the editor as owner so that its toolbar commands reach the
                // editor.
                object_attr_setobj(view, kc::sym("owner"), &x->ob);
                // The window system may have cascaded a new window.
                t_rect r{x->rect[0], x->rect[1], x->rect[2], x->rect[3]};
                object_attr_set_rect(view, kc::sym("rect"), &r);
            }
        }
    }
    kc::update_rows(x);
}

} // extern "C"
